#include "engine/cache/search_query.h"

#include <cstring>

bool IsAsciiSpace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

namespace {

char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The reader over the query text; every step advances or reports the end.
class CQueryParser {
 public:
  explicit CQueryParser(const char* text) : m_at(text) {}

  std::unique_ptr<CQueryNode> ParseAll() {
    std::unique_ptr<CQueryNode> root = Clause();
    for (;;) {
      SkipSpace();
      if (*m_at == '\0') break;
      if (*m_at == ')') {  // no group takes it
        ++m_at;
        continue;
      }
      const int32_t op = Operator();
      std::unique_ptr<CQueryNode> clause = Clause();
      if (clause == nullptr) continue;
      root = root == nullptr ? std::move(clause) : Join(std::move(root), op, std::move(clause));
    }
    return root;
  }

 private:
  static std::unique_ptr<CQueryNode> Join(std::unique_ptr<CQueryNode> left, int32_t op,
                                          std::unique_ptr<CQueryNode> right) {
    auto node = std::make_unique<CQueryNode>();
    node->op = op;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
  }

  void SkipSpace() {
    while (*m_at != '\0' && IsAsciiSpace(static_cast<unsigned char>(*m_at))) ++m_at;
  }

  bool StartsWithWord(const char* word) const {
    const size_t n = std::strlen(word);
    for (size_t i = 0; i < n; ++i) {
      if (m_at[i] == '\0' || FoldAscii(m_at[i]) != FoldAscii(word[i])) return false;
    }
    return true;
  }

  // "AND " or "OR " (the words are stepped over, the blank is left), else an
  // implicit AND that consumes nothing.
  int32_t Operator() {
    if (StartsWithWord("AND ")) {
      m_at += 3;
      return kQueryAnd;
    }
    if (StartsWithWord("OR ")) {
      m_at += 2;
      return kQueryOr;
    }
    return kQueryAnd;
  }

  // A primary, an operator and a second primary, or the first one alone.
  std::unique_ptr<CQueryNode> Clause() {
    std::unique_ptr<CQueryNode> first = Primary();
    if (first == nullptr) return nullptr;
    SkipSpace();
    const char* before = m_at;
    const int32_t op = Operator();
    std::unique_ptr<CQueryNode> second = Primary();
    if (second == nullptr) {
      m_at = before;  // a word without a second primary is read again above
      return first;
    }
    return Join(std::move(first), op, std::move(second));
  }

  // None at the end of the text or at a ")" (which belongs to a group or is
  // passed over at the top level).
  std::unique_ptr<CQueryNode> Primary() {
    SkipSpace();
    if (*m_at == '\0' || *m_at == ')') return nullptr;
    if (*m_at == '(') {
      ++m_at;
      std::unique_ptr<CQueryNode> group = Clause();
      SkipSpace();
      if (*m_at == ')') ++m_at;
      return group != nullptr ? std::move(group) : std::make_unique<CQueryNode>();
    }
    auto node = std::make_unique<CQueryNode>();
    bool quoted = false;
    for (; *m_at != '\0'; ++m_at) {
      const char c = *m_at;
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (c == ')' || IsAsciiSpace(static_cast<unsigned char>(c)))) break;
      node->term.push_back(c);
    }
    return node;
  }

  const char* m_at;
};

}  // namespace

bool ContainsNoCase(const std::string& text, const std::string& term) {
  if (term.empty() || term.size() > text.size()) return false;
  const size_t last = text.size() - term.size();
  for (size_t at = 0; at <= last; ++at) {
    size_t i = 0;
    while (i < term.size() && FoldAscii(text[at + i]) == FoldAscii(term[i])) ++i;
    if (i == term.size()) return true;
  }
  return false;
}

CSearchQuery::CSearchQuery(const char* text) {
  if (text != nullptr) m_root = CQueryParser(text).ParseAll();
}

CSearchQuery::~CSearchQuery() = default;

std::string CQueryPrinter::Format() {
  m_output.clear();
  Walk(nullptr);
  return m_output;
}

bool CQueryPrinter::Match(CURContent* record, const CQueryNode* node, int depth) {
  if (node == nullptr) return true;
  if (node->IsTerm()) {
    m_output += '"' + node->term + '"';
    return true;
  }
  if (depth > 1) m_output += '(';
  Match(record, node->left.get(), depth + 1);
  m_output += ' ';
  m_output += node->op == kQueryAnd ? "AND " : node->op == kQueryOr ? "OR " : "? ";
  Match(record, node->right.get(), depth + 1);
  if (depth > 1) m_output += ')';
  return true;
}
