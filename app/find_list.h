// CQFFindList is the Search page's history: the last search texts, most
// recent first, kept in the registry under HKCU string 179 + string 180
// ("Software\Brimwater\Vorn Tallick\Search") as REG_SZ values named by string
// 178 ("Find1", "Find2", ...).
//
// The constructor reads Find1, Find2, ... until a number has no value; Save
// writes the texts as Find1..FindN and leaves values with higher numbers as
// they are (the list only shrinks in memory). Registry failures are silent:
// the history is a convenience, never a reason to fail.
//
// Owned by the application (CProxyApp); the Search page replaces its texts
// at Apply and OK. Threads: the user-interface thread only.
#ifndef VT_APP_FIND_LIST_H_
#define VT_APP_FIND_LIST_H_

#include <string>
#include <vector>

class CQFFindList {
 public:
  CQFFindList();

  // Writes the texts under Find1..FindN.
  void Save() const;

  const std::vector<std::string>& Texts() const { return m_texts; }
  void SetTexts(std::vector<std::string> texts) { m_texts = std::move(texts); }

  // "Software\Brimwater\Vorn Tallick\Search".
  static std::string KeyPath();
  // "Find<number>".
  static std::string ValueName(int number);

 private:
  std::vector<std::string> m_texts;
};

#endif  // VT_APP_FIND_LIST_H_
