/*
 * Compares the name and text lookups with strings written out by hand, not drawn from the macro
 * table, so a change to a table entry has to be repeated here.
 */
#include "engine/engine_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EngineErrorsTest, EachNumberHasOneNameAndText) {
  // Regression: 1110-1115 were listed twice, and 1112 read "send failed" here and "peer closed"
  // there.
  struct Case {
    int number;
    const char* name;
    const char* text;
  };
  // 1009 is not in the engine's table, so its row goes through the fallback to the foundation's
  // lookups.
  const Case cases[] = {
      {901, "kErrAbandoned", "exchange abandoned, nothing sent"},
      {1110, "kErrUnreachable", "host unreachable"},
      {1111, "kErrRefused", "connection refused"},
      {1112, "kErrPeerClosed", "peer closed the connection"},
      {1114, "kErrNameServiceDown", "name service unavailable"},
      {1115, "kErrHostNotFound", "host not found"},
      {1116, "kErrProxyUnreachable", "network or AOL proxy unreachable"},
      {1117, "kErrServerBusy", "server busy"},
      {1502, "kErrStoredCopyInvalid", "stored copy became invalid while being sent"},
      {1800, "kErrBadRequest", "bad request or method"},
      {1803, "kErrHeadTooLarge", "message head too large"},
      {1804, "kErrNotModified", "not modified"},
      {1009, "kErrEndOfData", "end of data"},
  };
  for (const Case& c : cases) {
    // Stops the test on a null name, which the std::string comparison below could not take.
    ASSERT_NE(nullptr, EngineErrorName(c.number)) << c.number;
    EXPECT_EQ(std::string(c.name), EngineErrorName(c.number)) << c.number;
    EXPECT_STREQ(c.text, EngineErrorText(c.number)) << c.number;
  }
  // 1113 lies in a gap of the tables: the name is null, yet the text is still a printable string.
  EXPECT_EQ(nullptr, EngineErrorName(1113));
  EXPECT_STREQ("unknown error", EngineErrorText(1113));
}

}  // namespace
