/*
 * Exercises the in-memory hive on its own, without any file. The tests either build a hive with
 * CreateKey and SetValue and look at the text from Serialize, or hand text to Parse and look at
 * the keys, values and reported lines. Round trips tie the two halves together: text written by
 * one hive must read back without a problem in another and come out the same.
 */
#include "platform/registry_hive.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace platform {
namespace {

// A REG_SZ counts its terminating zero as data, so stored and expected texts both need it
// appended.
std::string Sz(std::string text) {
  text.push_back('\0');
  return text;
}

TEST(RegHiveTest, SerializesInTheExportFormat) {
  RegHive hive("HKEY_CURRENT_USER");
  RegHiveKey* key = hive.CreateKey("Software\\Brimwater\\Vorn Tallick\\Preferences");
  RegHive::SetValue(key, "", kRegSz, Sz("default"));
  // Dword data is little-endian while the text shows the high digit first: bytes a0 86 01 00 are
  // 0x000186a0, or 100000. The length is given because the last byte is a zero.
  RegHive::SetValue(key, "Max Image Size", kRegDword, std::string("\xa0\x86\x01\x00", 4));
  RegHive::SetValue(key, "Quote \"and\" \\", kRegSz, Sz("C:\\dir \"x\""));
  RegHive::SetValue(key, "Config", kRegBinary, std::string("\x01\x00\xff", 3));
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape. A lone 0xFF is not valid UTF-8, which forces the hex(1): form.
  RegHive::SetValue(key, "Dont Cache", kRegSz, Sz("a\xff" "b"));
  RegHive::SetValue(key, "Multi", kRegMultiSz, std::string("a\0\0", 3));
  EXPECT_EQ(
      "REGEDIT4\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Brimwater]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Brimwater\\Vorn Tallick]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Brimwater\\Vorn Tallick\\Preferences]\n"
      "@=\"default\"\n"
      "\"Config\"=hex:01,00,ff\n"
      "\"Dont Cache\"=hex(1):61,ff,62,00\n"
      "\"Max Image Size\"=dword:000186a0\n"
      "\"Multi\"=hex(7):61,00,00\n"
      "\"Quote \\\"and\\\" \\\\\"=\"C:\\\\dir \\\"x\\\"\"\n"
      "\n",
      hive.Serialize());
}

// Every byte of every value survives a write and a read, whatever its type.
TEST(RegHiveTest, RoundTripKeepsEveryByte) {
  // Quoted text stands for exactly one closing zero, so no data, one zero alone, no zero, a zero
  // inside and two zeros must all stay distinct. The two-byte dword cannot fill eight digits and
  // has to travel as hex with its type number.
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
  } cases[] = {
      {"plain", kRegSz, Sz("127.0.0.1:2400")},
      {"empty text", kRegSz, Sz("")},
      {"no data", kRegSz, ""},
      {"no terminator", kRegSz, "abc"},
      {"inner zero", kRegSz, std::string("a\0b\0", 4)},
      {"two zeros", kRegSz, std::string("ab\0\0", 4)},
      {"ff separators", kRegSz, Sz("one\xfftwo\xff")},
      {"utf-8", kRegSz, Sz("Caf\xc3\xa9 \xe2\x82\xac")},
      {"bad utf-8", kRegSz, Sz("\xc3(")},
      {"control", kRegSz, Sz("line\nbreak\ttab")},
      {"dword", kRegDword, std::string("\x01\x02\x03\x04", 4)},
      {"short dword", kRegDword, std::string("\x01\x02", 2)},
      {"empty binary", kRegBinary, ""},
      {"long binary", kRegBinary, std::string(300, '\xab')},
      {"expand", kRegExpandSz, Sz("%HOME%")},
      {"odd type", 0x12345, "xyz"},
      {"[brackets] = and ; semicolon", kRegSz, Sz("]=;@")},
      {"", kRegSz, Sz("the default value")},
  };
  RegHive hive("HKEY_LOCAL_MACHINE");
  // A bracket inside the key name means the reader cannot end the header at the first ] it meets.
  RegHiveKey* key = hive.CreateKey("Software\\Test ]key[");
  for (const Case& c : cases) RegHive::SetValue(key, c.name, c.type, c.data);
  std::string text = hive.Serialize();

  RegHive back("HKEY_LOCAL_MACHINE");
  EXPECT_TRUE(back.Parse(text).empty()) << text;
  const RegHiveKey* read = back.FindKey("software\\test ]KEY[");
  ASSERT_NE(read, nullptr);
  for (const Case& c : cases) {
    const RegValue* v = RegHive::FindValue(read, c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(c.type, v->type) << c.name;
    EXPECT_EQ(c.data, v->data) << c.name;
  }
  EXPECT_EQ(text, back.Serialize());
}

TEST(RegHiveTest, NamesIgnoreCaseAndKeepTheFirstSpelling) {
  RegHive hive("HKEY_LOCAL_MACHINE");
  hive.CreateKey("SOFTWARE\\Microsoft");
  // The first two components match existing keys, so the new path takes their spelling and only
  // Windows comes from this call.
  RegHiveKey* key = hive.CreateKey("Software\\microsoft\\Windows");
  EXPECT_EQ("SOFTWARE\\Microsoft\\Windows", key->path);
  RegHive::SetValue(key, "SystemRoot", kRegSz, Sz("x"));
  RegHive::SetValue(key, "SYSTEMROOT", kRegSz, Sz("y"));
  ASSERT_EQ(1u, key->values.size());
  EXPECT_EQ("SystemRoot", key->values.begin()->second.name);
  EXPECT_EQ(Sz("y"), key->values.begin()->second.data);
  EXPECT_EQ(hive.FindKey("software\\MICROSOFT\\windows"), key);
  EXPECT_EQ(nullptr, hive.FindKey("Software\\Micro"));
}

TEST(RegHiveTest, DeleteKeyTakesItsSubtreeAndNotItsNeighbours) {
  RegHive hive("HKEY_CURRENT_USER");
  // Space sorts before the backslash, so in plain byte order a\b c would stand between a\b and
  // a\b\c and split the subtree. Comparing by component keeps it together, and a\bc shares only
  // leading letters with it.
  for (const char* path : {"a\\b", "a\\b\\c", "a\\b\\c\\d", "a\\bc", "a\\b c", "a\\c"}) {
    hive.CreateKey(path);
  }
  EXPECT_EQ((std::vector<std::string>{"b", "b c", "bc", "c"}), hive.SubKeyNames("a"));
  EXPECT_TRUE(hive.DeleteKey("A\\B"));
  EXPECT_EQ(nullptr, hive.FindKey("a\\b\\c\\d"));
  EXPECT_EQ(nullptr, hive.FindKey("a\\b\\c"));
  EXPECT_NE(nullptr, hive.FindKey("a\\bc"));
  EXPECT_NE(nullptr, hive.FindKey("a\\b c"));
  EXPECT_NE(nullptr, hive.FindKey("a\\c"));
  EXPECT_FALSE(hive.DeleteKey("a\\b"));
  EXPECT_FALSE(hive.DeleteKey("")) << "the root stays";
}

TEST(RegHiveTest, KeyPathRule) {
  for (const char* good : {"", "a", "a\\b", "Software\\Vorn Tallick.exe", "x]y"}) {
    EXPECT_TRUE(RegHive::IsValidKeyPath(good)) << good;
  }
  for (const char* bad : {"\\a", "a\\", "a\\\\b", "a\nb", "a\tb"}) {
    EXPECT_FALSE(RegHive::IsValidKeyPath(bad)) << bad;
  }
}

// A hive edited by hand: every readable line is kept, each unreadable one is
// named with its line number.
TEST(RegHiveTest, ParseKeepsWhatItCanAndNamesTheRest) {
  // Line numbers count physical lines: the hex value on 9 and 10 is one value, yet the next bad
  // line is still 11. The short hex(4): on 19 is sound, as the dword type does not force four
  // bytes.
  const char* text =
      "REGEDIT4\r\n"                                     // 1 (CR LF is fine)
      "\n"                                               // 2
      "; a comment\n"                                    // 3
      "[HKEY_CURRENT_USER\\Software\\Good]\n"            // 4
      "\"kept\"=dword:0000002a\n"                        // 5
      "\"broken\"=dword:xyz\n"                           // 6
      "\"unclosed=\"text\n"                              // 7
      "just some words\n"                                // 8
      "\"hexed\"=hex:01,02,\\\n"                         // 9
      "  03,04\n"                                        // 10
      "\"bad hex\"=hex:01,zz\n"                          // 11
      "[HKEY_LOCAL_MACHINE\\Software\\Elsewhere]\n"      // 12
      "\"lost with its key\"=\"x\"\n"                    // 13
      "[HKEY_CURRENT_USER\\Software\\Unclosed\n"         // 14
      "[HKEY_CURRENT_USER\\Software\\Second]\n"          // 15
      "@=\"default\"\n"                                  // 16
      "\"deleted\"=-\n"                                  // 17
      "\"escape\"=\"a\\qb\"\n"                           // 18
      "\"short\"=hex(4):01,02\n";                        // 19
  RegHive hive("HKEY_CURRENT_USER");
  std::vector<RegHive::Problem> problems = hive.Parse(text);
  std::vector<int> lines;
  for (const auto& p : problems) lines.push_back(p.line);
  EXPECT_EQ((std::vector<int>{6, 7, 8, 11, 12, 14, 17, 18}), lines);

  const RegHiveKey* good = hive.FindKey("Software\\Good");
  ASSERT_NE(good, nullptr);
  ASSERT_NE(RegHive::FindValue(good, "kept"), nullptr);
  EXPECT_EQ(std::string("\x2a\0\0\0", 4), RegHive::FindValue(good, "kept")->data);
  ASSERT_NE(RegHive::FindValue(good, "hexed"), nullptr);
  EXPECT_EQ("\x01\x02\x03\x04", RegHive::FindValue(good, "hexed")->data);
  // Just kept and hexed: a value that fails to read leaves no half-filled entry behind.
  EXPECT_EQ(2u, good->values.size());
  const RegHiveKey* second = hive.FindKey("Software\\Second");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(2u, second->values.size());
  EXPECT_EQ(nullptr, hive.FindKey("Software\\Elsewhere"));
}

TEST(RegHiveTest, MissingHeaderOrEmptyFileIsDamage) {
  RegHive a("HKEY_USERS");
  auto problems = a.Parse("[HKEY_USERS\\x]\n\"v\"=\"1\"\n");
  ASSERT_EQ(1u, problems.size());
  EXPECT_EQ(1, problems[0].line);
  EXPECT_NE(nullptr, RegHive::FindValue(a.FindKey("x"), "v")) << "the rest is still read";

  RegHive b("HKEY_USERS");
  EXPECT_EQ(1u, b.Parse("").size());
  RegHive c("HKEY_USERS");
  // Nine bytes of header line and three zeros: the run of zeros counts as one bad line, not three.
  EXPECT_EQ(1u, c.Parse(std::string("REGEDIT4\n\0\0\0", 12)).size());
}

// Whatever a hand edit leaves, the kept part writes out as a hive that reads
// back cleanly and writes out the same again.
TEST(RegHiveTest, AnyTextParsesIntoAHiveThatRoundTrips) {
  // Pieces of correct syntax mixed with bytes that break it, so random joins can come close to
  // real lines. The zero byte needs the counted constructor, as a plain literal would give an
  // empty string.
  const std::string fragments[] = {
      "REGEDIT4\n", "[HKEY_CURRENT_USER\\", "[hkey_current_user]", "]", "\n", "\r\n",
      "Software", "\\", "\"", "@", "=", "dword:", "hex:", "hex(7):", "hex(", "):", "01,",
      "ff", ",\\\n  ", "\\\"", "\\\\", "a", "B", " ", "\t", ";", "-", "\xff", "\xc3\xa9",
      std::string(1, '\0'), "0000002a", "zz", "[", "[-HKEY_CURRENT_USER\\x]",
  };
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      size_t pick = random() % (sizeof fragments / sizeof fragments[0]);
      text += fragments[pick];
    }
    RegHive hive("HKEY_CURRENT_USER");
    // The problems are ignored because random text is expected to be damaged; what matters is that
    // the hive it leaves can be written and read without any.
    hive.Parse(text);
    std::string once = hive.Serialize();
    RegHive again("HKEY_CURRENT_USER");
    std::vector<RegHive::Problem> problems = again.Parse(once);
    ASSERT_TRUE(problems.empty()) << "input: " << text << "\noutput: " << once << "\nline "
                                  << problems[0].line << ": " << problems[0].what;
    ASSERT_EQ(once, again.Serialize()) << text;
  }
}

}  // namespace
}  // namespace platform
