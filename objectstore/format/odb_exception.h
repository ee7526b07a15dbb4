// The object store's exceptions, a small stand-in for the framework's own:
// CMemoryException when memory is exhausted, CFileException for every other
// failure. A file exception carries the system's error number (errno) or one
// of the store's four-character codes (objectstore/odb_four_cc.h) in
// m_osError, and a cause derived from it. The failure routines below are the
// only places that throw them, so every store error records where it was
// raised.
//
// Exceptions are values: throw and catch by reference; any thread.
#ifndef VT_OBJECTSTORE_FORMAT_ODB_EXCEPTION_H_
#define VT_OBJECTSTORE_FORMAT_ODB_EXCEPTION_H_

#include <cstdint>
#include <exception>
#include <string>

// Where a failure is raised: the file and line of the throwing call, filled
// in by default arguments (the compiler's builtins, which both compilers
// of the project provide).
struct OdbWhere {
  static constexpr OdbWhere Here(const char* file = __builtin_FILE(),
                                 uint32_t line = __builtin_LINE()) {
    return OdbWhere{file, line};
  }
  const char* file;
  uint32_t line;
};

class CException : public std::exception {
 public:
  // Where the failure was raised (file and line of the throwing call).
  const char* m_file = "";
  uint32_t m_line = 0;

 protected:
  CException() = default;
};

class CMemoryException : public CException {
 public:
  const char* what() const noexcept override { return "out of memory"; }
};

class CFileException : public CException {
 public:
  // The cause, derived from the error number as the framework did it.
  enum Cause : int {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };

  CFileException(int cause, int32_t os_error) : m_cause(cause), m_osError(os_error) {}

  // The cause for an errno value; the store's own codes give genericException.
  static int OsErrorToCause(int32_t os_error);

  const char* what() const noexcept override;

  int m_cause;
  // errno, or a store code ("~cps", "unkn", -84, ...).
  int32_t m_osError;
  // The name of the failed call ("File read failed!"); messages only.
  const char* m_label = "";

 private:
  mutable std::string m_text;
};

// Raises CMemoryException when `pointer` is null.
void ThrowIfNull(const void* pointer,
                 OdbWhere where = OdbWhere::Here());

// Code 12 (ENOMEM) raises CMemoryException; any other code raises
// CFileException carrying it. `label` names the failed call.
[[noreturn]] void ThrowOSError(int32_t code, const char* label,
                               OdbWhere where = OdbWhere::Here());

// Nothing for 0; otherwise ThrowOSError(code, "OS Error!"). This is how the
// store raises its own codes.
void ThrowIfOSError(int32_t code, OdbWhere where = OdbWhere::Here());

// The store's memory exception (allocation failures, the counted allocator).
[[noreturn]] void ThrowMemoryException(
    OdbWhere where = OdbWhere::Here());

#endif  // VT_OBJECTSTORE_FORMAT_ODB_EXCEPTION_H_
