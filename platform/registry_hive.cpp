/*
 * Holds one registry hive in memory and converts it to and from REGEDIT4 text. All keys sit in one
 * flat map under their full paths, in an order that puts a key's whole subtree directly behind it;
 * deleting and listing subkeys depend on that order. Parse cuts the text into lines, passes key
 * headers to CreateKey and value lines through Cursor and ParseData to SetValue, and collects
 * problems instead of stopping at the first. Serialize walks the map and writes each value in a
 * form that ParseData turns back into the same type and bytes. There is no locking here; Transact
 * in registry.cpp provides it.
 */
#include "platform/registry_hive.h"

#include <algorithm>
#include <cstdio>

namespace platform {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
// Hex lists are wrapped before this column, as the export format does.
constexpr size_t kWrapColumn = 76;

// ASCII lower case, with "\\" (a component's end) sorting before any character.
struct FoldTable {
  unsigned char map[256];
  constexpr FoldTable() : map() {
    for (int c = 0; c < 256; ++c) {
      map[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    // Without this, "a-b" would sort between "a" and "a\b", because '-' is below the backslash in
    // ASCII, and the subtree of "a" would no longer be one unbroken run.
    map[static_cast<unsigned char>('\\')] = 0;
  }
};
constexpr FoldTable kFold;

// Bytes from 0x80 up map to themselves, so names that differ only in the case of a non-ASCII
// letter stay different names.
inline unsigned char Fold(unsigned char c) { return kFold.map[c]; }

// The format is line based: a line feed inside a key path or a value name would split its line
// when the hive is read back, so the two validity checks refuse such characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Well-formed UTF-8 with no control characters.
bool IsPrintableText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (IsControl(c)) return false;
      ++i;
      continue;
    }
    int extra;
    uint32_t cp;
    // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 only code points
    // past U+10FFFF, so the ranges leave them out.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte needs `extra` more bytes after it; a sequence cut off by the end of the text
    // is refused before the loop below reads past it.
    if (i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Turns down overlong forms, surrogates, values past U+10FFFF and the control characters
    // U+0080 to U+009F. The bytes C2 85, for instance, give (2 << 6) | 5 = 0x85 and are refused.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// A REG_SZ that can be written as a quoted text and read back unchanged.
bool IsQuotableString(const std::string& data) {
  // ParseData adds one zero to every quoted text it reads. Data without a final zero would come
  // back a byte longer, so it is written as a hex list instead.
  if (data.empty() || data.back() != '\0') return false;
  std::string_view text(data.data(), data.size() - 1);
  if (text.find('\0') != std::string_view::npos) return false;
  return IsPrintableText(text);
}

// Escapes just the two characters that Cursor::Quoted accepts after a backslash, so C:\a is
// written as "C:\\a" and reads back unchanged.
void AppendQuoted(std::string* out, std::string_view text) {
  out->push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

// `line_start` is the offset in `out` at which the current line begins, so the name and type
// prefix already written count towards the width of the first line.
void AppendHexList(std::string* out, std::string_view bytes, size_t line_start) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    out->push_back(kDigits[b >> 4]);
    out->push_back(kDigits[b & 15]);
    if (i + 1 < bytes.size()) {
      out->push_back(',');
      if (out->size() - line_start >= kWrapColumn) {
        out->append("\\\n  ");
        // The two indent spaces belong to the new line. With them, 25 bytes of three characters
        // each make 77, the first width to reach 76, so a full continuation line carries 25 bytes.
        line_start = out->size() - 2;
      }
    }
  }
}

// The short forms are used only when reading them restores the exact data. A string that cannot be
// quoted or a dword that is not four bytes long falls through to the hex form, which keeps the
// type number and every byte.
void AppendValue(std::string* out, const RegValue& value) {
  size_t line_start = out->size();
  // The empty name is the key's default value, which the format writes as @.
  if (value.name.empty()) {
    out->push_back('@');
  } else {
    AppendQuoted(out, value.name);
  }
  out->push_back('=');
  if (value.type == kRegSz && IsQuotableString(value.data)) {
    AppendQuoted(out, std::string_view(value.data.data(), value.data.size() - 1));
  } else if (value.type == kRegDword && value.data.size() == 4) {
    uint32_t n = 0;
    // The data is little-endian, so the loop starts from the last byte: 2a 01 00 00 becomes
    // dword:0000012a.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value.data[i]);
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", n);
    out->append(text);
  } else {
    if (value.type == kRegBinary) {
      out->append("hex:");
    } else {
      char text[24];
      std::snprintf(text, sizeof text, "hex(%x):", value.type);
      out->append(text);
    }
    AppendHexList(out, value.data, line_start);
  }
  out->push_back('\n');
}

// A cursor over one logical line of the hive text.
struct Cursor {
  // A view, not a copy: the text it points into has to outlive the cursor.
  std::string_view s;
  size_t i = 0;
  bool AtEnd() const { return i >= s.size(); }
  void SkipSpace() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  // `i` never passes the end of the line, so substr cannot throw; at the end it yields an empty
  // text, which matches none of the words asked for.
  bool Take(std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
  bool TakeNoCase(std::string_view word) {
    // The loop below indexes without a check of its own, so the remaining length is settled first.
    if (s.size() - std::min(i, s.size()) < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
      if (Fold(static_cast<unsigned char>(s[i + k])) !=
          Fold(static_cast<unsigned char>(word[k]))) {
        return false;
      }
    }
    i += word.size();
    return true;
  }
  // A quoted text with \" and \\ escapes, the cursor on its opening quote.
  bool Quoted(std::string* out, std::string* why) {
    if (!Take("\"")) {
      *why = "a quoted text was expected";
      return false;
    }
    out->clear();
    while (i < s.size()) {
      char c = s[i++];
      if (c == '"') return true;
      if (c == '\\') {
        // Any other character after a backslash is an error rather than taken literally, since
        // AppendQuoted never writes one.
        if (i >= s.size() || (s[i] != '"' && s[i] != '\\')) {
          *why = "an unknown escape in a quoted text";
          return false;
        }
        c = s[i++];
      }
      out->push_back(c);
    }
    *why = "a quoted text is not closed";
    return false;
  }
  // Hex bytes separated by commas, up to the end of the line.
  bool HexList(std::string* out, std::string* why) {
    out->clear();
    // A list with no bytes is valid and leaves the data empty, which is how a value of size zero
    // is written.
    SkipSpace();
    while (!AtEnd()) {
      SkipSpace();
      int hi = i < s.size() ? HexDigit(s[i]) : -1;
      if (hi < 0) {
        *why = "a hex byte was expected";
        return false;
      }
      ++i;
      // The second digit is optional: "1,2" reads as the bytes 01 02.
      int lo = i < s.size() ? HexDigit(s[i]) : -1;
      int byte = hi;
      if (lo >= 0) {
        byte = hi * 16 + lo;
        ++i;
      }
      out->push_back(static_cast<char>(byte));
      SkipSpace();
      if (AtEnd()) break;
      if (!Take(",")) {
        *why = "a comma was expected between hex bytes";
        return false;
      }
    }
    return true;
  }
};

// Parses the part after "=" of a value line.
bool ParseData(Cursor* c, RegValue* value, std::string* why) {
  // On failure `value` may be partly filled, so the caller must drop it; Parse does.
  c->SkipSpace();
  if (c->i < c->s.size() && c->s[c->i] == '"') {
    std::string text;
    if (!c->Quoted(&text, why)) return false;
    value->type = kRegSz;
    value->data = std::move(text);
    value->data.push_back('\0');
  } else if (c->TakeNoCase("dword:")) {
    uint32_t n = 0;
    int digits = 0;
    // With more than eight digits the high ones are shifted out of `n`, but the count goes on and
    // the check after the loop refuses the value.
    while (!c->AtEnd() && HexDigit(c->s[c->i]) >= 0) {
      n = (n << 4) | static_cast<uint32_t>(HexDigit(c->s[c->i]));
      ++c->i;
      ++digits;
    }
    if (digits == 0 || digits > 8) {
      *why = "dword: needs one to eight hex digits";
      return false;
    }
    value->type = kRegDword;
    value->data.assign(4, '\0');
    // Stores the low byte first whatever the host's byte order: 0x12a becomes 2a 01 00 00, the
    // reverse of what AppendValue does.
    for (int k = 0; k < 4; ++k) value->data[k] = static_cast<char>((n >> (8 * k)) & 0xFF);
  } else if (c->TakeNoCase("hex:")) {
    value->type = kRegBinary;
    if (!c->HexList(&value->data, why)) return false;
  } else if (c->TakeNoCase("hex(")) {
    uint32_t type = 0;
    int digits = 0;
    while (!c->AtEnd() && HexDigit(c->s[c->i]) >= 0) {
      type = (type << 4) | static_cast<uint32_t>(HexDigit(c->s[c->i]));
      ++c->i;
      ++digits;
    }
    if (digits == 0 || digits > 8 || !c->Take("):")) {
      *why = "hex(type): is malformed";
      return false;
    }
    // Any type number is kept as it stands, so types without a short form here survive a read and
    // a rewrite.
    value->type = type;
    if (!c->HexList(&value->data, why)) return false;
  } else if (c->Take("-")) {
    *why = "a value deletion has no place in a hive";
    return false;
  } else {
    *why = "the value's data is not readable";
    return false;
  }
  c->SkipSpace();
  // Leftover text makes the whole value unreadable, so "dword:1 x" is reported and not half
  // accepted.
  if (!c->AtEnd()) {
    *why = "text follows the value";
    return false;
  }
  return true;
}

}  // namespace

bool RegPathLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Fold(static_cast<unsigned char>(a[i]));
    unsigned char y = Fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  // When one path begins the other, the shorter sorts first, which places a key ahead of its
  // subkeys.
  return a.size() < b.size();
}

// Uses the same folding as RegPathLess, so two names are equal here exactly when neither sorts
// before the other.
bool RegNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

RegHive::RegHive(std::string root_name) : m_rootName(std::move(root_name)) {
  // The root is an ordinary entry under the empty path and exists from the start; DeleteKey
  // refuses to remove it.
  m_keys.emplace(std::string(), RegHiveKey{});
}

bool RegHive::IsValidKeyPath(std::string_view path) {
  if (path.empty()) return true;
  if (path.front() == '\\' || path.back() == '\\') return false;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsControl(c)) return false;
    // Reading one character ahead stays in range because a backslash in last place was refused
    // above.
    if (c == '\\' && path[i + 1] == '\\') return false;
  }
  return true;
}

// Backslashes are allowed in a value name, unlike in a key component, and so is the empty name of
// the default value.
bool RegHive::IsValidValueName(std::string_view name) {
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return IsControl(static_cast<unsigned char>(c)); });
}

RegHiveKey* RegHive::FindKey(std::string_view path) {
  auto it = m_keys.find(path);
  return it == m_keys.end() ? nullptr : &it->second;
}

const RegHiveKey* RegHive::FindKey(std::string_view path) const {
  auto it = m_keys.find(path);
  return it == m_keys.end() ? nullptr : &it->second;
}

// The path is not checked here: RegOpenKey and Parse call IsValidKeyPath first, and a new caller
// with outside input must do the same.
RegHiveKey* RegHive::CreateKey(std::string_view path) {
  if (RegHiveKey* key = FindKey(path)) return key;
  // Ancestors first, so that each keeps the case in which it already exists.
  std::string stored;
  size_t start = 0;
  // Each round handles one more component. If "Software" exists, "SOFTWARE\Foo\Bar" first finds it
  // and takes over its spelling, then adds "Software\Foo" and "Software\Foo\Bar". After the last
  // component `start` is one past the length, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view prefix = path.substr(0, end);
    auto it = m_keys.find(prefix);
    if (it != m_keys.end()) {
      stored = it->first;
    } else {
      if (!stored.empty()) stored.push_back('\\');
      stored.append(path.substr(start, end - start));
      it = m_keys.emplace(stored, RegHiveKey{stored, {}}).first;
    }
    start = end + 1;
  }
  return FindKey(path);
}

bool RegHive::DeleteKey(std::string_view path) {
  if (path.empty()) return false;
  auto it = m_keys.find(path);
  if (it == m_keys.end()) return false;
  // Copied before the erase, which destroys the stored path. The added backslash keeps a sibling
  // such as "Foobar" from being deleted along with "Foo".
  std::string prefix = it->first + "\\";
  it = m_keys.erase(it);
  // The subtree follows the key without a gap, so the first path that does not match ends the
  // work.
  while (it != m_keys.end() && it->first.size() > prefix.size() &&
         RegNamesEqual(std::string_view(it->first).substr(0, prefix.size()), prefix)) {
    it = m_keys.erase(it);
  }
  return true;
}

std::vector<std::string> RegHive::SubKeyNames(std::string_view path) const {
  std::vector<std::string> names;
  auto it = m_keys.find(path);
  if (it == m_keys.end()) return names;
  // For the root the prefix is empty and matches every path, so the walk covers the entire map.
  std::string prefix = path.empty() ? std::string() : it->first + "\\";
  for (++it; it != m_keys.end(); ++it) {
    std::string_view p = it->first;
    if (p.size() <= prefix.size() || !RegNamesEqual(p.substr(0, prefix.size()), prefix)) break;
    std::string_view rest = p.substr(prefix.size());
    // Deeper keys are passed over: under "a", the path "a\b" gives "b", while "a\b\c" leaves "b\c"
    // and is skipped. No child is missed by this, because CreateKey adds every ancestor as an
    // entry of its own.
    if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
  }
  return names;
}

RegValue* RegHive::FindValue(RegHiveKey* key, std::string_view name) {
  auto it = key->values.find(name);
  return it == key->values.end() ? nullptr : &it->second;
}

const RegValue* RegHive::FindValue(const RegHiveKey* key, std::string_view name) {
  auto it = key->values.find(name);
  return it == key->values.end() ? nullptr : &it->second;
}

void RegHive::SetValue(RegHiveKey* key, std::string_view name, uint32_t type,
                       std::string data) {
  auto& values = key->values;
  // A hive reads back in name order, so most new names go at the end.
  auto it = !values.empty() && RegPathLess()(values.rbegin()->first, name)
                ? values.end()
                : values.lower_bound(name);
  // An existing value changes its type and data but keeps the spelling of its name from when it
  // was first set.
  if (it != values.end() && RegNamesEqual(it->first, name)) {
    it->second.type = type;
    it->second.data = std::move(data);
    return;
  }
  std::string stored(name);
  values.emplace_hint(it, stored, RegValue{stored, type, std::move(data)});
}

bool RegHive::DeleteValue(RegHiveKey* key, std::string_view name) {
  auto it = key->values.find(name);
  if (it == key->values.end()) return false;
  key->values.erase(it);
  return true;
}

size_t RegHive::ValueCount() const {
  size_t n = 0;
  for (const auto& entry : m_keys) n += entry.second.values.size();
  return n;
}

std::string RegHive::Serialize() const {
  std::string out;
  out.reserve(4096);
  out.append(kHeader);
  out.append("\n\n");
  for (const auto& [path, key] : m_keys) {
    // A root without values needs no header, since the constructor makes it again. Other empty
    // keys are written, because the header is the only trace of them.
    if (path.empty() && key.values.empty()) continue;
    out.push_back('[');
    out.append(m_rootName);
    if (!path.empty()) {
      out.push_back('\\');
      out.append(path);
    }
    out.append("]\n");
    for (const auto& entry : key.values) AppendValue(&out, entry.second);
    out.push_back('\n');
  }
  return out;
}

// A line that cannot be read costs only itself, or the values below it if it is a key header;
// everything else is kept. A repeated key header continues the existing key, and a repeated value
// name overwrites the earlier data. Transact treats any returned problem as damage and saves a
// repaired copy, so a new check here also decides which hives get rewritten.
std::vector<RegHive::Problem> RegHive::Parse(std::string_view text) {
  std::vector<Problem> problems;
  auto problem = [&](int line, std::string what) {
    problems.push_back(Problem{line, std::move(what)});
  };

  // Split into lines, dropping a CR before each LF (a hive edited elsewhere).
  std::vector<std::string_view> lines;
  // A line feed at the very end does not produce an extra empty line, and a last line without one
  // is still taken.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }

  bool header_seen = false;
  RegHiveKey* key = nullptr;
  bool skipping = false;  // values under an unreadable key header
  for (size_t n = 0; n < lines.size(); ++n) {
    int line_number = static_cast<int>(n + 1);
    Cursor c{lines[n]};
    c.SkipSpace();
    // Blank lines and ; comments are not stored, so they disappear when the hive is next saved.
    if (c.AtEnd() || c.s[c.i] == ';') continue;
    if (!header_seen) {
      header_seen = true;
      if (c.s.substr(c.i) == kHeader) continue;
      problem(line_number, "the first line is not REGEDIT4");
      // If the first line already looks like a key or a value, it is still parsed below, so a hive
      // that lost just its header loses no data.
      if (c.s[c.i] != '[' && c.s[c.i] != '"' && c.s[c.i] != '@') continue;
    }
    if (std::string_view(c.s).find('\0') != std::string_view::npos) {
      problem(line_number, "a line holds a zero byte");
      continue;
    }
    char first = c.s[c.i];
    if (first == '[') {
      // Searches from the end because a key name may itself contain a bracket:
      // "[HKEY_CURRENT_USER\a]b]" names the key "a]b".
      size_t close = c.s.rfind(']');
      std::string_view after = close == std::string_view::npos ? "" : c.s.substr(close + 1);
      bool trailing_ok = std::all_of(after.begin(), after.end(),
                                     [](char ch) { return ch == ' ' || ch == '\t'; });
      // Reset before any check, so that the values below a bad header cannot land in the previous
      // key. `skipping` then keeps each of them from being reported as well.
      key = nullptr;
      skipping = true;
      if (close == std::string_view::npos || close <= c.i || !trailing_ok) {
        problem(line_number, "a key header is not closed by ]");
        continue;
      }
      std::string_view name = c.s.substr(c.i + 1, close - c.i - 1);
      if (!name.empty() && name[0] == '-') {
        problem(line_number, "a key deletion has no place in a hive");
        continue;
      }
      std::string_view path;
      if (RegNamesEqual(name, m_rootName)) {
        path = "";
      } else if (name.size() > m_rootName.size() &&
                 RegNamesEqual(name.substr(0, m_rootName.size()), m_rootName) &&
                 name[m_rootName.size()] == '\\') {
        path = name.substr(m_rootName.size() + 1);
      } else {
        problem(line_number, "the key is not under " + m_rootName);
        continue;
      }
      if (!IsValidKeyPath(path)) {
        problem(line_number, "the key path is malformed");
        continue;
      }
      key = CreateKey(path);
      skipping = false;
      continue;
    }
    if (first == '"' || first == '@') {
      // A hex list may go on over lines that end in a backslash.
      std::string joined;
      std::string_view logical = c.s;
      // Only a hex list can end this way: a complete quoted text ends in its quote.
      while (!logical.empty() && logical.back() == '\\' && n + 1 < lines.size()) {
        if (joined.empty()) joined.assign(logical);
        joined.pop_back();
        // Advancing `n` here keeps the outer loop from reading the continuation as a line of its
        // own; a problem is still reported under the number of the first line.
        std::string_view next = lines[++n];
        size_t lead = next.find_first_not_of(" \t");
        joined.append(lead == std::string_view::npos ? std::string_view() : next.substr(lead));
        // Taken again in each round because the append may have moved the buffer of `joined`.
        logical = joined;
      }
      // The start offset still holds, since joining only changes the text at its end.
      Cursor v{logical, c.i};
      RegValue value;
      std::string why;
      bool ok;
      if (v.Take("@")) {
        ok = true;
      } else {
        ok = v.Quoted(&value.name, &why);
      }
      if (ok && !IsValidValueName(value.name)) {
        ok = false;
        why = "the value name holds a control character";
      }
      if (ok) {
        v.SkipSpace();
        ok = v.Take("=");
        if (!ok) why = "= was expected after the value name";
      }
      if (ok) ok = ParseData(&v, &value, &why);
      if (!ok) {
        problem(line_number, why);
        continue;
      }
      // Checked after the data has been parsed, so a malformed value is reported even where no key
      // could receive it.
      if (key == nullptr) {
        if (!skipping) problem(line_number, "a value comes before any key header");
        continue;
      }
      SetValue(key, value.name, value.type, std::move(value.data));
      continue;
    }
    problem(line_number, "the line is not a key header or a value");
  }
  // Also reached when the text has nothing but blank lines and comments.
  if (!header_seen) {
    // An empty file: a hive cut off before anything was written.
    problem(1, "the file is empty");
  }
  return problems;
}

}  // namespace platform
