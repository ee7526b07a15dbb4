// A query of the Search page: a small boolean formula of search terms, read
// from the user's text left to right without precedence. Two terms side by
// side mean AND; "AND " and "OR " (any case, the blank required) join
// clauses; a group "( ... )" holds at most two terms and one operator;
// quotation marks toggle quoting (blanks and ")" then belong to the term) and
// are dropped. So "a OR b c" is ("a" OR "b") AND "c", and "ANDROID" is a
// term. A ")" that no group takes is passed over, so that every text is read
// to its end. Characters are classified and case is folded in ASCII, never
// through the process locale.
//
// CSearchQuery owns its tree; each kind of query supplies Match (the search
// criteria test records, the printer writes the query back as text).
// Threads: one thread per query object.
#ifndef VT_ENGINE_CACHE_SEARCH_QUERY_H_
#define VT_ENGINE_CACHE_SEARCH_QUERY_H_

#include <cstdint>
#include <memory>
#include <string>

class CURContent;

inline constexpr int32_t kQueryOr = 0;
inline constexpr int32_t kQueryAnd = 1;

// One node: a term (no children), or an operator over two children. A node
// with an empty term and no children matches every page.
struct CQueryNode {
  std::string term;
  int32_t op = kQueryAnd;
  std::unique_ptr<CQueryNode> left;
  std::unique_ptr<CQueryNode> right;

  bool IsTerm() const { return left == nullptr && right == nullptr; }
};

class CSearchQuery {
 public:
  // Parses `text` (null or empty: no tree).
  explicit CSearchQuery(const char* text);
  virtual ~CSearchQuery();
  CSearchQuery(const CSearchQuery&) = delete;
  CSearchQuery& operator=(const CSearchQuery&) = delete;

  // Match on the root at depth 1; true without a tree.
  bool Walk(CURContent* record) { return Match(record, m_root.get(), 1); }
  // Evaluates (or prints) `node` at `depth`; true for no node.
  virtual bool Match(CURContent* record, const CQueryNode* node, int depth) = 0;

  const CQueryNode* Root() const { return m_root.get(); }

 private:
  std::unique_ptr<CQueryNode> m_root;
};

// Prints a query back: a term in quotation marks; an operator node as its
// left child, a blank, "AND " or "OR " ("? " for any other), its right child,
// in parentheses below the top level.
class CQueryPrinter final : public CSearchQuery {
 public:
  explicit CQueryPrinter(const char* text) : CSearchQuery(text) {}
  // The normalised text of the query.
  std::string Format();
  bool Match(CURContent* record, const CQueryNode* node, int depth) override;

 private:
  std::string m_output;
};

// ASCII helpers shared by the parser and the full-text test.
bool IsAsciiSpace(int c);
// Whether `term` occurs in `text`, ASCII case ignored (an empty term never).
bool ContainsNoCase(const std::string& text, const std::string& term);

#endif  // VT_ENGINE_CACHE_SEARCH_QUERY_H_
