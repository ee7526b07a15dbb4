// CNewsRenderer draws a news document's body into a QTextEdit: the markup
// parser's handlers become QTextCursor inserts with a QTextCharFormat, so
// downloaded text never reaches a rich-text parser of Qt (no script, image,
// table or outside resource). What it shows:
//   - text inside "body", bold between "b" and "/b", UTF-8 with invalid
//     sequences as U+FFFD, control characters other than TAB, CR and LF
//     dropped; "p" starts a new line;
//   - "font" changes the format of all later text (points = twips / 20,
//     height size + 180 twips, or the current height + size + 180 for "+",
//     clamped to 6-72 pt; the first face of at most 31 characters that the
//     system has);
//   - an "href" anchor whose target is an absolute http:// or https:// URL
//     without blanks or control characters: its text underlined in blue,
//     listed with its character range; every other anchor's text is plain
//     text, and a "name" anchor shows nothing.
// Each Render starts afresh: empty document and link list, bold off, the
// default format, outside body.
//
// Ownership: the renderer draws into the edit it was given, which outlives
// it. Threads: the user-interface thread only.
#ifndef VT_APP_UI_NEWS_RENDERER_H_
#define VT_APP_UI_NEWS_RENDERER_H_

#include <QColor>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <string>
#include <string_view>
#include <vector>

#include "app/news/html_parser.h"

class QTextEdit;

// One link of the shown document: its target and the character range
// [start, end) of its text.
struct CNewsLink {
  std::string url;
  int start = 0;
  int end = 0;
};

class CNewsRenderer : public CHTMLParser {
 public:
  static constexpr int kTwipsPerPoint = 20;
  static constexpr int kMinTwips = 6 * kTwipsPerPoint;
  static constexpr int kMaxTwips = 72 * kTwipsPerPoint;
  static constexpr int kFontSizeTwips = 180;
  static constexpr int kMaxFaceLength = 31;
  // The text after the document: room below the last line.
  static constexpr char kTerminator[] = "\n\n\n\n";

  explicit CNewsRenderer(QTextEdit* edit);

  // Replaces what the edit shows by `body` rendered.
  void Render(std::string_view body);
  // The edit shows `text` alone, as plain text (no links).
  void ShowPlainText(const QString& text);

  const std::vector<CNewsLink>& Links() const { return m_links; }
  // The link whose range holds character `position`, or null.
  const CNewsLink* LinkAt(int position) const;
  // Colours the link's text (red while pressed, blue otherwise).
  void ColourLink(const CNewsLink& link, const QColor& colour);

  // Whether `target` may become a link.
  static bool IsSafeLinkTarget(std::string_view target);
  // The blue of links.
  static QColor LinkColour() { return QColor(0, 0, 255); }

 protected:
  void OnText(const CHTMLToken& token) override;
  void OnFont(const CHTMLToken& token) override;
  void OnAnchor(const CHTMLToken& token) override;
  void OnBoldOn(const CHTMLToken& token) override;
  void OnBoldOff(const CHTMLToken& token) override;
  void OnParagraph(const CHTMLToken& token) override;
  void OnOther(const CHTMLToken& token) override;

 private:
  // Empties the edit down to the terminator, with the cursor before it.
  void Reset();
  // Inserts `text` before the terminator; answers its range.
  void Append(const QString& text, const QTextCharFormat& format, int* start = nullptr,
              int* end = nullptr);
  void AppendPlain(std::string_view bytes);
  QTextCharFormat TextFormat() const;

  QTextEdit* const m_edit;
  QTextCursor m_cursor;
  QTextCharFormat m_defaultFormat;
  int m_heightTwips = 0;
  bool m_bold = false;
  bool m_insideBody = false;
  std::vector<CNewsLink> m_links;
};

// The bytes as shown text: UTF-8 (invalid sequences U+FFFD), CR LF and CR
// as line feeds, control characters other than TAB and LF dropped.
QString NewsDisplayText(std::string_view bytes);

#endif  // VT_APP_UI_NEWS_RENDERER_H_
