/*
 * Gathers a document into m_text, from a stream or from a string, and turns its tokens into
 * handler calls. Both ways in cut the text to the cap before they call Parse. The lexer is local
 * to Parse, so a handler must copy any token bytes it wants to keep.
 */
#include "app/news/html_parser.h"

#include <algorithm>

#include "app/news/html_lexer.h"
#include "foundation/buffer.h"
#include "foundation/buffered_stream.h"

namespace {

// Appends the chain's bytes to `out` while it stays within the cap.
void AppendCapped(const CBuffer* chain, std::string* out) {
  for (const CBuffer* segment = chain; segment != nullptr; segment = segment->Next()) {
    // Cannot wrap below zero, as `out` starts empty and never grows past the cap. A segment larger
    // than the room is cut, and the rest of its chain is skipped.
    const size_t room = CHTMLParser::kMaxDocumentSize - out->size();
    const size_t take = std::min<size_t>(room, segment->Length());
    out->append(reinterpret_cast<const char*>(segment->Data()), take);
    if (take < segment->Length()) return;
  }
}

}  // namespace

void CHTMLParser::ReadStream(CBufferedStream* stream) {
  if (stream == nullptr) return;
  std::string text;
  CBuffer* unread = stream->TakeUnread();
  AppendCapped(unread, &text);
  ReleaseChain(unread);
  while (text.size() < kMaxDocumentSize) {
    CBuffer* chain = nullptr;
    if (stream->GetChain(&chain) != 0 || chain == nullptr) break;
    AppendCapped(chain, &text);
    // Released whole even when the cap let only part of it in.
    ReleaseChain(chain);
  }
  m_text = std::move(text);
  Parse();
}

void CHTMLParser::ParseText(std::string_view text) {
  m_text.assign(text.substr(0, kMaxDocumentSize));
  Parse();
}

void CHTMLParser::Parse() {
  CHTMLLexer lexer(m_text.data(), m_text.size());
  CHTMLToken token;
  // The type is tested before the switch, so "/html" itself reaches no handler either.
  while (lexer.NextToken(&token) == 0 && token.type != kTokenEndHtml) {
    switch (token.type) {
      case kTokenText:
        OnText(token);
        break;
      case kTokenFont:
        OnFont(token);
        break;
      case kTokenAnchor:
        OnAnchor(token);
        break;
      case kTokenBold:
        OnBoldOn(token);
        break;
      case kTokenEndBold:
        OnBoldOff(token);
        break;
      case kTokenParagraph:
        OnParagraph(token);
        break;
      case kTokenEndParagraph:
        OnEndParagraph(token);
        break;
      default:
        OnOther(token);
        break;
    }
  }
}
