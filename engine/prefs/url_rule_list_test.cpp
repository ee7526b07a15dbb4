/*
 * Checks the rule list through its text form and through lookups. A table of stored strings is
 * parsed, compared rule by rule and formatted again, which also pins down what is dropped or
 * normalised on the way. Separate tests cover appending, refused patterns and the order in which
 * rules match.
 */
#include "engine/prefs/url_rule_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "|" stands for the separator byte 0xFF in these tables.
std::string Stored(std::string text) {
  for (char& c : text) {
    if (c == '|') c = static_cast<char>(0xFF);
  }
  return text;
}

// A plain copy of a rule's three values, so that whole lists can be compared with == and printed
// on failure.
struct RuleView {
  std::string pattern;
  int32_t time;
  bool exact;
  bool operator==(const RuleView&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RuleView.
void PrintTo(const RuleView& rule, std::ostream* os) {
  *os << "{" << rule.pattern << ", " << rule.time << ", " << rule.exact << "}";
}

// Walks the nodes without taking the list's lock, which works here because each list stays on one
// thread.
std::vector<RuleView> Rules(CURLRuleList& list) {
  std::vector<RuleView> rules;
  for (CURLRule* rule = list.FirstRule(); rule != nullptr; rule = static_cast<CURLRule*>(rule->Next())) {
    rules.push_back({rule->m_pattern.c_str(), rule->m_time, rule->m_exact != 0});
  }
  return rules;
}

struct ParseCase {
  const char* stored;
  std::vector<RuleView> rules;
  const char* formatted;  // what Format writes back
};

class CURLRuleListParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(CURLRuleListParseTest, ParsesAndFormats) {
  const ParseCase& c = GetParam();
  CURLRuleList list;
  list.Parse(Stored(c.stored).c_str());
  EXPECT_EQ(c.rules, Rules(list)) << c.stored;
  // Starts with text in it to show that Format replaces and does not append, even for an empty
  // list.
  CStreamString out("old text");
  list.Format(&out);
  EXPECT_EQ(Stored(c.formatted), out.c_str()) << c.stored;
}

// In "p  time=7" the first blank ends the pattern and the second makes an empty word that is
// ignored. In " time=7|q" the pattern ends at once, so the first rule is dropped along with its
// time and only q remains. A time too large for 32 bits is held at 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Table, CURLRuleListParseTest,
    testing::Values(
        ParseCase{"", {}, ""},
        ParseCase{"ads.example", {{"ads.example", 0, false}}, "ads.example"},
        ParseCase{"a|b time=-1|http://h/p time=600 exct",
                  {{"a", 0, false}, {"b", -1, false}, {"http://h/p", 600, true}},
                  "a|b time=-1|http://h/p time=600 exct"},
        // A zero time is not written back.
        ParseCase{"x time=0 exct", {{"x", 0, true}}, "x exct"},
        // Separators with nothing between them make no rule.
        ParseCase{"a||b|", {{"a", 0, false}, {"b", 0, false}}, "a|b"},
        ParseCase{"|", {}, ""},
        // Keywords are case-sensitive; unknown words and bad values are ignored.
        ParseCase{"p TIME=5 EXCT", {{"p", 0, false}}, "p"},
        ParseCase{"p size=9 time=12abc", {{"p", 12, false}}, "p time=12"},
        ParseCase{"p time= exct", {{"p", 0, true}}, "p exct"},
        ParseCase{"p time=99999999999", {{"p", 2147483647, false}}, "p time=2147483647"},
        ParseCase{"p  time=7", {{"p", 7, false}}, "p time=7"},
        ParseCase{" time=7|q", {{"q", 0, false}}, "q"}));

TEST(CURLRuleListTest, ParseAppends) {
  CURLRuleList list;
  list.Parse("a");
  list.Parse("b");
  EXPECT_EQ((std::vector<RuleView>{{"a", 0, false}, {"b", 0, false}}), Rules(list));
  list.RemoveAll();
  EXPECT_TRUE(Rules(list).empty());
}

TEST(CURLRuleListTest, AddRuleRefusesPatternsThatCannotBeStored) {
  // Regression: "a b" was stored verbatim and came back as "a", matching far more URLs.
  CURLRuleList list;
  // The explicit length 3 keeps the zero byte in the last pattern; without it the string would end
  // after "a".
  for (const std::string& pattern : {std::string("a b"), std::string(""), Stored("a|b"), std::string("a\0b", 3)}) {
    CURLRule* rule = new CURLRule;
    // Append with a size is used because the rule's constructor takes a C string, which cannot
    // carry the zero byte. A refused rule is deleted by AddRule, so the test must not free it.
    rule->m_pattern.Append(pattern.data(), pattern.size());
    EXPECT_FALSE(list.AddRule(rule)) << pattern;
  }
  // A tab is allowed, since Parse ends a pattern only at a blank, the separator or the end of the
  // text.
  EXPECT_TRUE(list.AddRule(new CURLRule("ok\tpattern", 5, false)));
  CStreamString out;
  list.Format(&out);
  CURLRuleList reloaded;
  reloaded.Parse(out.c_str());
  EXPECT_EQ(Rules(list), Rules(reloaded));
}

struct MatchCase {
  const char* url;
  const char* matched;  // pattern of the first matching rule, or null
};

TEST(CURLRuleListTest, FindMatchTakesTheFirstMatchFromTheHead) {
  CURLRuleList list;
  list.Parse(Stored("http://Exact.Example/Page time=60 exct|ADS|example time=-1").c_str());
  const MatchCase cases[] = {
      {"http://exact.example/Page", "http://Exact.Example/Page"},
      {"http://exact.example/page", "example"},        // exact compares the path with case
      {"http://exact.example:80/Page", "example"},     // exact compares the canonical text only
      {"http://www.ads.org/x", "ADS"},                  // substring, any case, in the host
      {"http://h.org/banner/Ads/1.gif", "ADS"},         // ... or in the path
      {"http://other.org/", nullptr},
  };
  for (const MatchCase& c : cases) {
    URLRuleMatch match;
    const bool found = list.FindMatch(c.url, &match);
    EXPECT_EQ(c.matched != nullptr, found) << c.url;
    if (found && c.matched != nullptr) {
      EXPECT_STREQ(c.matched, match.pattern.c_str()) << c.url;
    }
  }
  URLRuleMatch match;
  // The rule matches through its lower-cased host, while the copied pattern keeps the capitals it
  // was stored with.
  ASSERT_TRUE(list.FindMatch("http://exact.example/Page", &match));
  EXPECT_EQ(60, match.time);
  EXPECT_TRUE(match.exact);
  ASSERT_TRUE(list.FindMatch("http://example.org/", &match));
  EXPECT_EQ(-1, match.time);
  EXPECT_FALSE(list.FindMatch("http://other.org/", nullptr));
}

}  // namespace
