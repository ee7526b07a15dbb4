/*
 * Checks which exception type each failure routine throws, and that a file exception carries the
 * right number, cause, location and text.
 */
#include "objectstore/format/odb_exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "objectstore/format/odb_four_cc.h"

namespace {

TEST(CFileExceptionTest, CausesFollowTheErrorNumber) {
  struct Case {
    int32_t error;
    int cause;
  } cases[] = {
      {ENOENT, CFileException::fileNotFound},   {EACCES, CFileException::accessDenied},
      {EAGAIN, CFileException::sharingViolation}, {ENOSPC, CFileException::diskFull},
      {EIO, CFileException::hardIO},            {EMFILE, CFileException::tooManyOpenFiles},
      {kOdbErrCompat, CFileException::genericException},
      {kOdbErrNoFormat, CFileException::genericException},
  };
  for (const Case& c : cases) {
    try {
      ThrowOSError(c.error, "File open failed!");
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << "nothing thrown";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_osError, c.error);
      EXPECT_EQ(e.m_cause, c.cause) << c.error;
    }
  }
}

TEST(CFileExceptionTest, RecordsWhereItWasRaised) {
  // The throwing call must stay exactly two lines below this one; a line inserted between them
  // makes the expected number wrong.
  const uint32_t line = __LINE__ + 2;
  try {
    ThrowIfOSError(kOdbErrUnknown);
    FAIL();
  } catch (const CFileException& e) {
    EXPECT_NE(std::string(e.m_file).find("odb_exception_test.cpp"), std::string::npos) << e.m_file;
    EXPECT_EQ(e.m_line, line);
    // A store code appears in the message as its four characters in quotes, not as a number.
    EXPECT_NE(std::string(e.what()).find("'unkn'"), std::string::npos) << e.what();
  }
}

TEST(CFileExceptionTest, MemoryAndSuccessCodes) {
  // ENOMEM changes the exception's type even when it is raised with a file call's label.
  EXPECT_THROW(ThrowOSError(ENOMEM, "File read failed!"), CMemoryException);
  EXPECT_THROW(ThrowIfNull(nullptr), CMemoryException);
  EXPECT_NO_THROW(ThrowIfOSError(0));
  EXPECT_NO_THROW(ThrowIfNull(this));
}

}  // namespace
