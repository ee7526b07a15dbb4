/*
 * Checks the formatter from two sides: the text it produces and the calls it makes. The text tests
 * print into a CStreamString and compare its bytes, going through PrintUnchecked where the
 * compiler would reject the format or cannot see it. The call tests print into CRecordingStream,
 * whose log shows the order of Open, writes and Close and which write was made to fail.
 */
#include "foundation/stream_printf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>

#include "foundation/stream_string.h"
#include "foundation/test_util.h"
#include "platform/string_table.h"

namespace {

// Built from the length, so zero bytes inside the text would take part in a comparison.
std::string Str(const CStreamString& s) { return std::string(s.Data(), s.Length()); }

// StreamPrintf without the compiler's format check, for formats that printf
// would not accept or that come from the string table.
int PrintUnchecked(CCharStream* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int rc = VStreamPrintf(stream, format, args);
  va_end(args);
  return rc;
}

// A stream that records its calls and fails the n-th write (PutChar or Write).
class CRecordingStream : public CCharStream {
 public:
  // The default fail_at of -1 matches no write, because m_writes counts up from 0.
  explicit CRecordingStream(int fail_at = -1, int error = kErrReset) : m_failAt(fail_at), m_error(error) {}
  void Open() override { log += "[open]"; }
  int PutChar(int c) override { return Count(std::string(1, static_cast<char>(c))); }
  int Write(const void* buffer, size_t count) override {
    // The angle brackets tell a Write from a PutChar in the log: the format "a%s" with "xy" gives
    // a<xy>.
    return Count("<" + std::string(static_cast<const char*>(buffer), count) + ">");
  }
  int Close() override {
    log += "[close]";
    return close_result;
  }
  int GetChar() override { return kEnd; }
  void UngetChar(int) override {}

  std::string log;
  int close_result = 0;

 private:
  // PutChar and Write share one counter, so fail_at is an index over both kinds. A failing write
  // logs [fail] in place of its bytes.
  int Count(const std::string& what) {
    if (m_writes++ == m_failAt) {
      log += "[fail]";
      return m_error;
    }
    log += what;
    return 0;
  }
  int m_failAt;
  int m_error;
  int m_writes = 0;
};

TEST(StreamPrintfTest, EscapesAreReadFromTheFormat) {
  struct Case {
    const char* format;
    std::string out;
  } cases[] = {
      {"plain text", "plain text"},
      {"\\x41", "A"},
      {"\\x4a\\x4A", "JJ"},
      {"\\x0D\\x0A\\x0D\\x0A", "\r\n\r\n"},
      {"\\xff", "\xFF"},
      {"a\\nb", "a\nb"},
      {"\\\\", "\\"},
      {"say \\\"hi\\\"", "say \"hi\""},
      {"\\q", "q"},
      {"%%", ""},
      {"%q%z|", "|"},
      {"ab%", "ab"},
      {"ab\\", "ab"},
      {"ab\\x4", "ab"},
      {"ab\\x", "ab"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The old text must be gone afterwards, which shows that printing replaces the content and
    // does not append.
    CStreamString s("old text");
    // The formats here hold no conversions, so no arguments are read.
    EXPECT_VT_OK(PrintUnchecked(&s, c.format)) << c.format;
    EXPECT_EQ(c.out, Str(s)) << "format: " << c.format;
  }
}

TEST(StreamPrintfTest, FourConversionsTakeTheirRealTypes) {
  CStreamString s;
  const char* const kNull = nullptr;
  ASSERT_VT_OK(PrintUnchecked(&s, "%s|%d|%X|%c|%s|", "text", -12, 0xBEEFu, 'Z', kNull));
  EXPECT_EQ("text|-12|BEEF|Z||", Str(s));
  // %c keeps the low byte: 0x141 & 0xFF is 0x41, the letter A.
  ASSERT_VT_OK(StreamPrintf(&s, "%d %d %X %c", INT_MIN, INT_MAX, 0xFFFFFFFFu, 0x141));
  EXPECT_EQ("-2147483648 2147483647 FFFFFFFF A", Str(s));
  // An unknown conversion writes nothing and takes no argument.
  ASSERT_VT_OK(PrintUnchecked(&s, "%ld%q%d", 5));
  // %l is dropped, the d after it is an ordinary byte, %q is dropped, and %d still finds the 5.
  EXPECT_EQ("d5", Str(s));
}

TEST(StreamPrintfTest, OutsideTextAsAnArgumentIsWrittenUnchanged) {
  const char* outside = "GET /100%25\\x41%s%d\\n HTTP/1.0";
  CStreamString s;
  ASSERT_VT_OK(StreamPrintf(s, "%s", outside));
  EXPECT_EQ(outside, Str(s));
}

TEST(StreamPrintfTest, OpensWritesInOrderAndCloses) {
  CRecordingStream stream;
  ASSERT_VT_OK(StreamPrintf(stream, "a%sb%dc%c\\x41", "xy", 7, 'q'));
  EXPECT_EQ("[open]a<xy>b<7>cqA[close]", stream.log);
}

// With fail_at 3 the writes are a (0), <xy> (1), b (2) and the number (3), which fails, so the c
// is not attempted.
TEST(StreamPrintfTest, StopsAtTheFirstWriteErrorAndCloses) {
  struct Case {
    int fail_at;
    const char* log;
  } cases[] = {
      {0, "[open][fail][close]"},
      {1, "[open]a[fail][close]"},
      {3, "[open]a<xy>b[fail][close]"},
  };
  for (const Case& c : cases) {
    CRecordingStream stream(c.fail_at, kErrReset);
    EXPECT_VT_ERROR(kErrReset, StreamPrintf(stream, "a%sb%dc", "xy", 7));
    EXPECT_EQ(c.log, stream.log);
  }
  // Here the writes succeed, so the error from Close becomes the result.
  CRecordingStream closing;
  closing.close_result = kErrShortWrite;
  EXPECT_VT_ERROR(kErrShortWrite, StreamPrintf(closing, "ok"));
}

TEST(StreamPrintfTest, ErrorPageResourcesBecomeRepliesWithLineEnds) {
  const char* page = platform::FindString(1008);
  ASSERT_NE(nullptr, page);
  CStreamString s;
  ASSERT_VT_OK(StreamPrintf(s, "%s ", "HTTP/1.0"));
  // The page needs a string of its own, because printing it into s would first empty s and lose
  // the status line's start.
  CStreamString body;
  ASSERT_VT_OK(PrintUnchecked(&body, page, "www.example.org"));
  s += body;
  EXPECT_EQ(0, Str(s).find("HTTP/1.0 503 Service Temporarily Unavailable\r\n\r\n<HTML>"));
  EXPECT_NE(std::string::npos, Str(s).find("find the web site <B>www.example.org</B>."));
}

}  // namespace
