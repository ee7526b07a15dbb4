/*
 * Turns error numbers into causes, messages and thrown exceptions. ThrowIfOSError hands any
 * non-zero code to ThrowOSError, which sends ENOMEM on to ThrowMemoryException and throws the rest
 * as file exceptions. The caller's location is passed along the whole chain.
 */
#include "objectstore/format/odb_exception.h"

#include <cerrno>

#include "objectstore/format/odb_four_cc.h"

// Several numbers share a cause, for example EROFS and EISDIR both give accessDenied, so the exact
// number must be read from m_osError.
int CFileException::OsErrorToCause(int32_t os_error) {
  switch (os_error) {
    case 0:
      return none;
    case ENOENT:
      return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return badPath;
    case EMFILE:
    case ENFILE:
      return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return accessDenied;
    case EBADF:
      return invalidFile;
    case ESPIPE:
    case EOVERFLOW:
      return badSeek;
    case EIO:
      return hardIO;
    case EAGAIN:
      return sharingViolation;
    case ENOLCK:
    case EDEADLK:
      return lockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return diskFull;
    default:
      return genericException;
  }
}

const char* CFileException::what() const noexcept {
  // The text is built on the first call and kept in the exception, so the returned pointer stays
  // valid after the call. Later changes to m_label or m_osError don't show in it.
  if (m_text.empty()) {
    const char* store_text = OdbErrorText(m_osError);
    m_text = std::string(m_label[0] ? m_label : "store file error") + " (";
    if (store_text) {
      m_text += "'" + OdbFourCCText(static_cast<uint32_t>(m_osError)) + "': " + store_text;
    } else {
      m_text += "error " + std::to_string(m_osError);
    }
    m_text += ")";
  }
  return m_text.c_str();
}

void ThrowMemoryException(OdbWhere where) {
  CMemoryException e;
  e.m_file = where.file;
  e.m_line = where.line;
  throw e;
}

void ThrowIfNull(const void* pointer, OdbWhere where) {
  if (pointer == nullptr) ThrowMemoryException(where);
}

void ThrowOSError(int32_t code, const char* label, OdbWhere where) {
  if (code == ENOMEM) ThrowMemoryException(where);
  CFileException e(CFileException::OsErrorToCause(code), code);
  // The label's pointer is stored, not its text, so it must outlive the exception. Null becomes an
  // empty string because what() reads the first character.
  e.m_label = label ? label : "";
  e.m_file = where.file;
  e.m_line = where.line;
  throw e;
}

void ThrowIfOSError(int32_t code, OdbWhere where) {
  if (code != 0) ThrowOSError(code, "OS Error!", where);
}
