// CAddressPropertiesDlg is the modal "Address Properties" dialog: it edits
// one per-URL rule (its location, exact flag and cache life) for the Cache
// Control page.
//
// The rule is the caller's and must outlive the dialog; it changes only at
// OK, and only when the location can be stored: an empty location gets
// "Please enter location name.", one holding a blank "A location cannot
// contain blanks." (the stored rule string separates words by blanks), each
// with the focus back in the field and the dialog left open. Leading and
// trailing blanks are dropped first. A location left as it was keeps the
// rule's bytes; a typed one is stored as UTF-8. With no cache life chosen
// (the rule's time is not one of the choices, e.g. 600 seconds) the time
// stays as it was.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_ADDRESS_PROPERTIES_DLG_H_
#define VT_APP_UI_ADDRESS_PROPERTIES_DLG_H_

#include <QDialog>

class CMessageBoxes;
class CURLRule;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;

class CAddressPropertiesDlg final : public QDialog {
  Q_OBJECT

 public:
  // The longest location the field takes.
  static constexpr int kMaxAddressLength = 256;

  // REQUIRES: `rule` and `boxes` outlive the dialog.
  CAddressPropertiesDlg(CURLRule* rule, CMessageBoxes* boxes, QWidget* parent = nullptr);

  void accept() override;

  QLineEdit* AddressField() const { return m_address; }
  QCheckBox* ExactField() const { return m_exact; }
  QComboBox* CacheLifeField() const { return m_cacheLife; }
  QDialogButtonBox* Buttons() const { return m_buttons; }

 private:
  CURLRule* m_rule;
  CMessageBoxes* m_boxes;
  QString m_shownPattern;
  QLineEdit* m_address = nullptr;
  QCheckBox* m_exact = nullptr;
  QComboBox* m_cacheLife = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
};

#endif  // VT_APP_UI_ADDRESS_PROPERTIES_DLG_H_
