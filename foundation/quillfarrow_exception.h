// The framework's exceptions: CQuillfarrowException carries one number, is
// thrown by value and caught by reference. Kinds: CInterruptThread (5), thrown
// by a thread's next framework wait once it was interrupted;
// CTerminationException (6), which ends a thread quietly; the network layer
// adds CNoNetworkException (4) and throws the base with 2.
#ifndef VT_FOUNDATION_QUILLFARROW_EXCEPTION_H_
#define VT_FOUNDATION_QUILLFARROW_EXCEPTION_H_

#include <cstdint>

class CQuillfarrowException {
 public:
  explicit CQuillfarrowException(int32_t number) : m_number(number) {}
  CQuillfarrowException(const CQuillfarrowException&) = default;
  CQuillfarrowException& operator=(const CQuillfarrowException&) = default;
  virtual ~CQuillfarrowException();

  int32_t Number() const { return m_number; }

 private:
  int32_t m_number;
};

class CInterruptThread : public CQuillfarrowException {
 public:
  static constexpr int32_t kNumber = 5;
  CInterruptThread() : CQuillfarrowException(kNumber) {}
};

class CTerminationException : public CQuillfarrowException {
 public:
  static constexpr int32_t kNumber = 6;
  CTerminationException() : CQuillfarrowException(kNumber) {}
};

// A heap copy of a C string (null for null); free it with delete[].
char* StrDup(const char* text);

#endif  // VT_FOUNDATION_QUILLFARROW_EXCEPTION_H_
