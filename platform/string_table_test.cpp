/*
 * Pins the exact bytes of selected texts, the presence of a list of ids, and the truncation and
 * override rules of the lookups. The tests share one process-wide table and override map, so a
 * test that sets an override has to remove it before it ends.
 */
#include "platform/string_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Texts must match byte for byte, down to the two trailing spaces of 248. In 1013 the doubled
// backslash means that the table holds the four characters \x0D, not a carriage return; turning
// them into one is left to the code that prints the text.
TEST(StringTableTest, HoldsTheTextsExactly) {
  struct Case {
    uint32_t id;
    const char* text;
  } cases[] = {
      {104, "Brimwater Vorn Tallick"},
      {179, "Software\\Brimwater\\Vorn Tallick"},
      {182, "\\Preferences"},
      {212, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Vorn Tallick.exe"},
      {178, "Find%d"},
      {186, " (error = %ld)."},
      {248, "Vorn Tallick may close all open browsers so that Vorn Tallick can deactivate itself.  "},
      {57643, "news.htm"},
      {57665, "5 Minutes"},
      {1013,
       "500 REQUEST ERROR\\x0D\\x0A\\x0D\\x0A<HTML><HEAD><TITLE>Illegal HTTP request</TITLE></HEAD><BODY><H1>HTTP "
       "Request Error</H1><HR SIZE=3><P>Vorn Tallick recieved an illegal HTTP request from your web browser."
       "</BODY></HTML>"},
  };
  for (const Case& c : cases) {
    const char* text = platform::FindString(c.id);
    ASSERT_NE(nullptr, text) << c.id;
    EXPECT_STREQ(c.text, text) << c.id;
  }
  // Real line feeds inside the error pages, as stored.
  EXPECT_NE(nullptr, std::strstr(platform::FindString(1005), "<B>%s</B\n\n>. That internet host"));
  // The closing tags and the line feed make 7 + 7 + 1 = 15 bytes, so this checks that the text
  // ends in exactly that line feed.
  const std::string busy = platform::FindString(1010);
  EXPECT_EQ("</BODY></HTML>\n", busy.substr(busy.size() - 15));
}

// An empty text fails as well as a missing one, because LoadString returns 0 for both and a caller
// could not tell them apart. EXPECT rather than ASSERT lets one run report all the absent ids.
TEST(StringTableTest, EveryResourceTheProgramLoadsExists) {
  const uint32_t ids[] = {1,     2,     102,   104,   105,   106,   107,   108,   110,   112,   113,   114,
                          115,   116,   117,   155,   178,   179,   180,   181,   182,   186,   187,   189,
                          190,   191,   192,   193,   194,   195,   196,   197,   198,   199,   200,   201,
                          202,   206,   207,   208,   209,   210,   211,   212,   213,   214,   233,   234,
                          235,   236,   238,   242,   243,   244,   246,   247,   248,   1000,  1002,  1003,
                          1004,  1005,  1006,  1007,  1008,  1009,  1010,  1011,  1013,  57636, 57638, 57639,
                          57640, 57641, 57642, 57643, 57646, 57647, 57648, 57650, 57651, 57652, 57653, 57654,
                          57655, 57656, 57657, 57658, 57659, 57660, 57661, 57662, 57663, 57664, 57665};
  for (uint32_t id : ids) {
    const char* text = platform::FindString(id);
    EXPECT_TRUE(text != nullptr && *text != '\0') << "string " << id;
  }
}

TEST(StringTableTest, LoadStringCopiesWithinTheBuffer) {
  char buffer[8];
  // The filler makes a forgotten terminator show up, as no zero is there by chance.
  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(7, platform::LoadString(104, buffer, sizeof(buffer)));
  EXPECT_STREQ("Brimwat", buffer);
  // 0x30000 | 115 is 0x30073; the cast to 16 bits leaves 0x73, which is 115 again.
  EXPECT_EQ(3, platform::LoadString(0x30000 | 115, buffer, sizeof(buffer))) << "only the low 16 bits count";
  EXPECT_STREQ("Yes", buffer);
  // The buffer still holds "Yes" here, so an unknown id has to clear it.
  EXPECT_EQ(0, platform::LoadString(9, buffer, sizeof(buffer)));
  EXPECT_STREQ("", buffer);
  // Size 1 has room for the terminator alone.
  EXPECT_EQ(0, platform::LoadString(104, buffer, 1));
  EXPECT_STREQ("", buffer);
  // Size 0 returns before the lookup and writes nothing, not even a zero.
  EXPECT_EQ(0, platform::LoadString(104, buffer, 0));
  EXPECT_EQ(nullptr, platform::FindString(9));
}

TEST(StringTableTest, TestsCanOverrideAResource) {
  platform::SetStringForTesting(104, "override");
  EXPECT_STREQ("override", platform::FindString(104));
  // Erasing the override uncovers the compiled text, which was never changed.
  platform::SetStringForTesting(104, nullptr);
  EXPECT_STREQ("Brimwater Vorn Tallick", platform::FindString(104));
}

}  // namespace
