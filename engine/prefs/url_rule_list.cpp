/*
 * Turns the stored rule text into a linked list and back, and looks up the rule that covers a URL.
 * Parse builds one rule at a time and hands it to AddRule, which takes ownership and keeps out
 * patterns that Format and a later Parse would not reproduce. Lookups walk from the head under the
 * list's lock and copy the answer out before releasing it, so list order decides which rule wins.
 */
#include "engine/prefs/url_rule_list.h"

#include <cstring>

#include "engine/http/decimal_value.h"
#include "engine/http/parsed_url.h"
#include "foundation/case_text.h"
#include "foundation/lock_guard.h"

namespace {

constexpr unsigned char kSeparator = 0xFF;

// Where char is signed the byte 0xFF reads as -1; the cast makes it 255 so that the comparison
// holds.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) == kSeparator; }

}  // namespace

bool CURLRule::IsStorablePattern(const CStreamString& pattern) {
  if (pattern.IsEmpty()) return false;
  for (uint32_t i = 0; i < pattern.Length(); ++i) {
    const char c = pattern.Data()[i];
    if (c == ' ' || c == '\0' || IsSeparator(c)) return false;
  }
  return true;
}

CURLRuleList::~CURLRuleList() { RemoveAll(); }

void CURLRuleList::Parse(const char* text) {
  if (text == nullptr) return;
  CLockGuard guard(*this);
  const char* p = text;
  while (*p != '\0') {
    CURLRule* rule = new CURLRule;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && !IsSeparator(*p)) ++p;
    rule->m_pattern.Append(start, static_cast<size_t>(p - start));
    if (*p == ' ') ++p;

    // Each pass uses up at least one character, even at a doubled blank, which gives an empty key
    // that matches no word. For "time=600 exct" the first pass yields "time" with "600", the
    // second "exct" with no value.
    while (*p != '\0' && !IsSeparator(*p)) {
      const char* key = p;
      while (*p != '\0' && *p != ' ' && *p != '=' && !IsSeparator(*p)) ++p;
      const size_t key_length = static_cast<size_t>(p - key);
      CStreamString value;
      if (*p == '=') {
        const char* value_start = ++p;
        while (*p != '\0' && *p != ' ' && !IsSeparator(*p)) ++p;
        value.Append(value_start, static_cast<size_t>(p - value_start));
      }
      if (*p == ' ') ++p;
      // Comparing the length first rules out words such as "timeout" and keeps memcmp inside the
      // text.
      if (key_length == 4 && std::memcmp(key, "time", 4) == 0) {
        rule->m_time = DecimalValue(value.c_str());
      } else if (key_length == 4 && std::memcmp(key, "exct", 4) == 0) {
        rule->m_exact = 1;
      }
    }
    if (IsSeparator(*p)) ++p;

    if (rule->m_pattern.IsEmpty()) {
      delete rule;
    } else {
      AddRule(rule);
    }
  }
}

void CURLRuleList::Format(CStreamString* out) {
  CLockGuard guard(*this);
  *out = "";
  for (CURLRule* rule = FirstRule(); rule != nullptr; rule = static_cast<CURLRule*>(rule->Next())) {
    if (rule != FirstRule()) *out += static_cast<char>(kSeparator);
    *out += rule->m_pattern;
    // Zero is left out because Parse gives a rule without the word the same 0.
    if (rule->m_time != 0) {
      CStreamString time;
      time.Format(" time=%d", static_cast<int>(rule->m_time));
      *out += time;
    }
    if (rule->m_exact != 0) *out += " exct";
  }
}

bool CURLRuleList::AddRule(CURLRule* rule) {
  if (rule == nullptr) return false;
  if (!CURLRule::IsStorablePattern(rule->m_pattern)) {
    delete rule;
    return false;
  }
  AddTail(rule);
  return true;
}

bool CURLRuleList::FindMatch(const char* url, URLRuleMatch* match) {
  if (url == nullptr) return false;
  CLockGuard guard(*this);
  for (CURLRule* rule = FirstRule(); rule != nullptr; rule = static_cast<CURLRule*>(rule->Next())) {
    bool matches;
    if (rule->m_exact != 0) {
      // Only the pattern is brought to canonical form. `url` is compared as given, so the caller
      // must pass canonical text: with ":80" left in, it misses an exact rule for the same page.
      const CParsedURL parsed(rule->m_pattern.c_str());
      matches = std::strcmp(url, parsed.GetCanonical()) == 0;
    } else {
      matches = StrCaseStr(url, rule->m_pattern.c_str()) != nullptr;
    }
    if (matches) {
      if (match != nullptr) {
        match->pattern = rule->m_pattern;
        match->time = rule->m_time;
        match->exact = rule->m_exact != 0;
      }
      return true;
    }
  }
  return false;
}

void CURLRuleList::RemoveAll() {
  CLockGuard guard(*this);
  while (CLinkNode* node = RemoveHead()) delete static_cast<CURLRule*>(node);
}
