/*
 * Turns the parser's tokens into formatted inserts at one cursor of a text edit. Render resets the
 * state, then ParseText calls the handlers, which share the body flag, the bold flag, the height
 * and the default format, so a token affects the text after it. Document text goes in through
 * Append, whose positions become the link ranges that LinkAt and ColourLink use; these hold until
 * the next Reset.
 */
#include "app/ui/news_renderer.h"

#include <QBrush>
#include <QFont>
#include <QFontDatabase>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

QString NewsDisplayText(std::string_view bytes) {
  const QString decoded = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QString out;
  out.reserve(decoded.size());
  for (qsizetype i = 0; i < decoded.size(); ++i) {
    const QChar c = decoded[i];
    if (c == u'\r') {
      // Only the CR is skipped; the LF is appended on the next turn, so "a\r\nb\rc" becomes three
      // lines, not four.
      if (i + 1 < decoded.size() && decoded[i + 1] == u'\n') continue;  // CR LF: one line end
      out.append(u'\n');
    } else if (c == u'\t' || c == u'\n' || !(c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))) {
      out.append(c);
    }
  }
  return out;
}

CNewsRenderer::CNewsRenderer(QTextEdit* edit) : m_edit(edit) {}

bool CNewsRenderer::IsSafeLinkTarget(std::string_view target) {
  auto starts_with_no_case = [&](std::string_view prefix) {
    if (target.size() <= prefix.size()) return false;  // a host must follow
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = target[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return target[prefix.size()] != '/';
  };
  if (!starts_with_no_case("http://") && !starts_with_no_case("https://")) return false;
  for (char c : target) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be refused as control
    // characters without this cast.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

void CNewsRenderer::Reset() {
  m_links.clear();
  m_bold = false;
  m_insideBody = false;
  m_edit->clear();
  m_edit->setCurrentCharFormat(QTextCharFormat());
  // Qt answers -1 for a font sized in pixels; 9 points, or 180 twips, then stand in.
  const double points = m_edit->font().pointSizeF() > 0 ? m_edit->font().pointSizeF() : 9.0;
  m_heightTwips = std::clamp(static_cast<int>(std::lround(points * kTwipsPerPoint)), kMinTwips,
                             kMaxTwips);
  m_defaultFormat = QTextCharFormat();
  m_defaultFormat.setFontPointSize(static_cast<double>(m_heightTwips) / kTwipsPerPoint);
  m_defaultFormat.setFontWeight(QFont::Normal);
  m_cursor = QTextCursor(m_edit->document());
  // The terminator goes in first and the cursor back to 0, so each insert pushes the terminator
  // down and lands before it, after the earlier text.
  m_cursor.insertText(QString::fromLatin1(kTerminator), m_defaultFormat);
  m_cursor.setPosition(0);
}

void CNewsRenderer::Render(std::string_view body) {
  Reset();
  ParseText(body);
  // This moves the edit's own cursor, not m_cursor, so that the view starts at the top.
  m_edit->moveCursor(QTextCursor::Start);
}

void CNewsRenderer::ShowPlainText(const QString& text) {
  Reset();
  Append(text, m_defaultFormat);
}

void CNewsRenderer::Append(const QString& text, const QTextCharFormat& format, int* start,
                           int* end) {
  if (start != nullptr) *start = m_cursor.position();
  m_cursor.insertText(text, format);
  if (end != nullptr) *end = m_cursor.position();
}

QTextCharFormat CNewsRenderer::TextFormat() const {
  QTextCharFormat format = m_defaultFormat;
  if (m_bold) format.setFontWeight(QFont::Bold);
  return format;
}

void CNewsRenderer::AppendPlain(std::string_view bytes) {
  const QString text = NewsDisplayText(bytes);
  if (!text.isEmpty()) Append(text, TextFormat());
}

const CNewsLink* CNewsRenderer::LinkAt(int position) const {
  // A position of -1, meaning no character, matches no link because ranges start at 0 or later.
  for (const CNewsLink& link : m_links) {
    if (position >= link.start && position < link.end) return &link;
  }
  return nullptr;
}

void CNewsRenderer::ColourLink(const CNewsLink& link, const QColor& colour) {
  QTextCursor cursor(m_edit->document());
  cursor.setPosition(link.start);
  cursor.setPosition(link.end, QTextCursor::KeepAnchor);
  QTextCharFormat format;
  format.setForeground(QBrush(colour));
  // Merging changes the foreground alone and keeps the link's underline and font.
  cursor.mergeCharFormat(format);
}

void CNewsRenderer::OnText(const CHTMLToken& token) {
  if (m_insideBody) AppendPlain(std::string_view(token.start, token.length));
}

void CNewsRenderer::OnFont(const CHTMLToken& token) {
  if (!m_insideBody || !token.font) return;
  const CFontAttributes& font = *token.font;
  if (font.size != CFontAttributes::kNoSize) {
    // From a height of 180, a relative size of 40 gives 400 twips, or 20 points; an absolute 40
    // gives 220, or 11 points. Relative sizes build on each other, and the clamped result is what
    // the next one starts from.
    const int twips = (font.relative ? m_heightTwips : 0) + font.size + kFontSizeTwips;
    m_heightTwips = std::clamp(twips, kMinTwips, kMaxTwips);
    m_defaultFormat.setFontPointSize(static_cast<double>(m_heightTwips) / kTwipsPerPoint);
  }
  for (const std::string& face : font.faces) {
    if (face.empty() || face.size() > static_cast<size_t>(kMaxFaceLength)) continue;
    const QString family = NewsDisplayText(face);
    // An unknown family is passed over; if none is found, the current one stays.
    if (!QFontDatabase::hasFamily(family)) continue;
    m_defaultFormat.setFontFamilies({family});
    break;
  }
  if (font.colour != CFontAttributes::kNoColour) {
    m_defaultFormat.setForeground(
        QBrush(QColor((font.colour >> 16) & 0xFF, (font.colour >> 8) & 0xFF, font.colour & 0xFF)));
  }
}

void CNewsRenderer::OnAnchor(const CHTMLToken& token) {
  if (!m_insideBody || !token.anchor) return;
  const CAnchorAttributes& anchor = *token.anchor;
  if (anchor.kind == CAnchorAttributes::kName) return;
  if (anchor.kind != CAnchorAttributes::kHref || !IsSafeLinkTarget(anchor.target)) {
    AppendPlain(anchor.link_text);
    return;
  }
  const QString text = NewsDisplayText(anchor.link_text);
  // An empty range could never be hit by LinkAt, so no link is listed.
  if (text.isEmpty()) return;
  // Built from the default format rather than TextFormat, so a link inside bold text is not bold.
  QTextCharFormat format = m_defaultFormat;
  format.setFontUnderline(true);
  format.setForeground(QBrush(LinkColour()));
  CNewsLink link;
  link.url = anchor.target;
  Append(text, format, &link.start, &link.end);
  m_links.push_back(std::move(link));
}

void CNewsRenderer::OnBoldOn(const CHTMLToken&) { m_bold = true; }

void CNewsRenderer::OnBoldOff(const CHTMLToken&) { m_bold = false; }

void CNewsRenderer::OnParagraph(const CHTMLToken&) {
  if (m_insideBody) Append(QStringLiteral("\n"), m_defaultFormat);
}

void CNewsRenderer::OnOther(const CHTMLToken& token) {
  // Text, fonts, anchors and paragraphs are ignored until this flag is set, so a document without
  // a body tag shows nothing.
  if (token.type == kTokenBody) m_insideBody = true;
  if (token.type == kTokenEndBody) m_insideBody = false;
}
