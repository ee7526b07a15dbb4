/*
 * Moves the stored response between disk and memory and splits it into status, date and body. The
 * split runs the program's own HTTP response parser over an in-memory stream, then collects
 * whatever that parser left behind as the body. File paths go through ToNativePath before any file
 * call, and file failures are reported as kErrFile.
 */
#include "app/news/news_file.h"

#include <algorithm>

#include "engine/http/http_response.h"
#include "foundation/buffer.h"
#include "foundation/chain_stream.h"
#include "foundation/error_codes.h"
#include "foundation/file_ops.h"
#include "platform/file.h"
#include "platform/string_table.h"

namespace {

void AppendChain(const CBuffer* chain, std::string* out) {
  for (const CBuffer* segment = chain; segment != nullptr; segment = segment->Next()) {
    out->append(reinterpret_cast<const char*>(segment->Data()), segment->Length());
  }
}

}  // namespace

CNewsResponse ParseNewsResponse(std::string_view bytes) {
  CNewsResponse out;
  CChainStream stream;
  stream.Write(bytes.data(), bytes.size());
  stream.Flush();
  CHTTPResponse response;
  // On failure the caller gets the defaults: parsed false, status 0 and an empty body.
  if (response.Parse(&stream, /*take_body_start=*/true) != 0) return out;
  out.parsed = true;
  out.status = response.m_status;
  out.date = response.m_date;
  // The bytes that came in with the head first: a response without a status
  // line is all body start.
  AppendChain(response.m_bodyStart.get(), &out.body);
  // The order matters: bytes the parser took, then the stream's unread window, then the remaining
  // chains. Any other order would shuffle the body.
  CBuffer* unread = stream.TakeUnread();
  AppendChain(unread, &out.body);
  ReleaseChain(unread);
  for (;;) {
    CBuffer* chain = nullptr;
    if (stream.GetChain(&chain) != 0 || chain == nullptr) break;
    AppendChain(chain, &out.body);
    ReleaseChain(chain);
  }
  return out;
}

std::string NewsFilePath(std::string_view program_folder) {
  // Falls back to the literal name when the string table has no entry.
  const char* name = platform::FindString(kNewsFileNameId);
  return MakePath(program_folder, name != nullptr ? name : "news.htm");
}

int ReadNewsFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  platform::PlatFile file;
  if (file.Open(platform::ToNativePath(path), platform::PlatFile::kRead,
                platform::PlatFile::Disposition::kOpenExisting) != 0) {
    return kErrFile;
  }
  // The buffer has the full size allowed, so a longer file is cut there; resize then trims it to
  // the bytes read. *bytes was cleared at the start and is filled only on success.
  std::string text(kMaxNewsFileSize, '\0');
  size_t done = 0;
  if (file.Read(text.data(), text.size(), &done) != 0) return kErrFile;
  text.resize(done);
  *bytes = std::move(text);
  return 0;
}

int SaveNewsFile(const std::string& path, std::string_view bytes) {
  const std::string target = platform::ToNativePath(path);
  const std::string temporary = target + ".tmp";
  platform::PlatFile file;
  if (file.Open(temporary, platform::PlatFile::kWrite,
                platform::PlatFile::Disposition::kCreateAlways) != 0) {
    return kErrFile;
  }
  size_t done = 0;
  // A short write counts as a failure, and the sync comes before the rename so that the new
  // contents are flushed before they take over the real name.
  const bool written = file.Write(bytes.data(), bytes.size(), &done) == 0 &&
                       done == bytes.size() && file.Sync() == 0;
  // Close stands first so that it runs even after a failed write; the rename is reached only when
  // both went well.
  if (file.Close() != 0 || !written || platform::RenameReplace(temporary, target) != 0) {
    platform::DeletePath(temporary);
    return kErrFile;
  }
  return 0;
}
