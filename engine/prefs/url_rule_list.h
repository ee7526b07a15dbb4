// The per-URL rules ("Dont Cache"): CURLRule is one rule, CURLRuleList the
// ordered list of them that the preferences hold and the Cache Control page
// edits.
//
// A rule is a pattern with an optional time (seconds; 0 when the rule has no
// "time" word; -1: a page under the rule never expires) and an optional exact
// flag. An exact rule matches one URL, the canonical text of its pattern
// (lower-cased host, default port dropped, "/" for an empty path); any other
// rule matches every URL that holds its pattern, ignoring case.
//
// Stored form: rules joined by the byte 0xFF, none after the last; a rule is
// its pattern, then optionally " time=<signed decimal>", then optionally
// " exct". A pattern therefore never holds a blank or 0xFF (nor a zero byte,
// which the registry text cannot carry): AddRule refuses such a rule, so that
// every rule in the list survives a save and a reload unchanged.
//
// Every operation holds the list's own lock (a CLock: lookups run on
// responder threads while the user interface may rebuild the list). Lookups
// answer a copy of the rule, never a pointer into the list.
#ifndef VT_ENGINE_PREFS_URL_RULE_LIST_H_
#define VT_ENGINE_PREFS_URL_RULE_LIST_H_

#include <cstdint>

#include "foundation/link_list.h"
#include "foundation/locked_list.h"
#include "foundation/stream_string.h"

class CURLRule : public CLinkNode {
 public:
  CURLRule() = default;
  CURLRule(const char* pattern, int32_t time, bool exact) : m_pattern(pattern), m_time(time), m_exact(exact ? 1 : 0) {}

  // True when `pattern` can be stored and read back unchanged: not empty,
  // no blank, no 0xFF, no zero byte.
  static bool IsStorablePattern(const CStreamString& pattern);

  CStreamString m_pattern;
  int32_t m_time = 0;
  uint32_t m_exact = 0;
};

// What FindMatch answers: a copy of the matching rule.
struct URLRuleMatch {
  CStreamString pattern;
  int32_t time = 0;
  bool exact = false;
};

class CURLRuleList : public CLockedList {
 public:
  CURLRuleList() = default;
  // Deletes every rule.
  ~CURLRuleList() override;

  // Adds the rules of a stored rule string at the tail; the list is not
  // emptied first. Words other than "time" and "exct" (case counts) are
  // ignored, rules with an empty pattern dropped. Never fails.
  void Parse(const char* text);
  // Writes the list as a rule string into `out` (replacing its text).
  void Format(CStreamString* out);
  // Appends `rule` at the tail; the list owns it from then on. A rule whose
  // pattern is not storable is deleted and false answered.
  bool AddRule(CURLRule* rule);
  // The first rule from the head that matches `url`; false when none does.
  // `match` may be null.
  bool FindMatch(const char* url, URLRuleMatch* match);
  // Deletes every rule.
  void RemoveAll();

  CURLRule* FirstRule() const { return static_cast<CURLRule*>(Head()); }
};

#endif  // VT_ENGINE_PREFS_URL_RULE_LIST_H_
