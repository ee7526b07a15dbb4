// The two small interfaces through which the tray window and the hidden
// window call the application back.
#ifndef VT_APP_TRAY_OWNER_H_
#define VT_APP_TRAY_OWNER_H_

class CTrayOwner {
 public:
  virtual ~CTrayOwner() = default;
  virtual void OnTrayExit() = 0;
  virtual void OnTrayOpen() = 0;
  virtual void OnTraySearch() = 0;
  virtual void OnTrayHelp() = 0;
};

class CInstanceOwner {
 public:
  virtual ~CInstanceOwner() = default;
  virtual void ActivateInstance() = 0;
};

#endif  // VT_APP_TRAY_OWNER_H_
