// The command pages. Each page is written straight into the browser's
// stream; texts that come from outside (the request, a record, the
// preferences) go in as StreamPrintf arguments, HTML-escaped, never as
// formats. What follows "<plaintext>" is shown as text by the browser and
// goes out as it is. Records that a listing shows are read into the entry's
// text before anything is written, so no wait for the browser falls between
// a record's look-up and its last use; the stored-response pages hold the
// record in use and the URL's read lock while they send.
#include "engine/commands/command_page.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/cache/cache_database.h"
#include "engine/cache/cache_decisions.h"
#include "engine/cache/ur_content.h"
#include "engine/cache/ur_database_content.h"
#include "engine/cache/ur_reference_mgr.h"
#include "engine/cache/url_lock.h"
#include "engine/command_host.h"
#include "engine/commands/command_page_sink.h"
#include "engine/http/http_header_table.h"
#include "engine/http/parsed_url.h"
#include "engine/net/dns_cache.h"
#include "engine/net/error_reply.h"
#include "engine/prefs/preferences.h"
#include "foundation/buffer.h"
#include "foundation/case_text.h"
#include "foundation/http_date.h"
#include "foundation/network.h"
#include "foundation/stream_printf.h"
#include "foundation/tcp_stream.h"
#include "objectstore/objects/odb_save_value.h"
#include "platform/socket_owner.h"

namespace {

constexpr char kCRLF[] = "\r\n";
constexpr char kExampleHost[] = "www.example.com";
constexpr char kExampleURL[] = "http://www.example.com/";
constexpr uint32_t kDumpBufferSize = 16384;

// A text built with StreamPrintf over several calls (a plain string empties
// itself at each Open).
class CPageText final : public CStreamString {
 public:
  void Open() override {}
};

// Takes GMT seconds and shifts them to local time before formatting; the list page uses it for the
// current time and for each record's expiry and last view.
CStreamString LocalDate(uint32_t time) {
  char text[kHTTPDateSize];
  FormatHTTPDate(text, AdjustTimeZone(static_cast<int32_t>(time)), 1);
  return CStreamString(text);
}

// Decimal "index" value; a negative or non-numeric one counts as 0.
int32_t ReadIndex(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Text after the digits is ignored: "20x" gives 20, while "x" and "-5" give 0. Larger numbers,
  // including those strtol had to clip, become 0x7FFFFFF0, 15 below the largest int32_t, so the
  // "index + 1" in Visit does not overflow at the first entry.
  if (end == text || value < 0) return 0;
  return value > 0x7FFFFFF0L ? 0x7FFFFFF0 : static_cast<int32_t>(value);
}

// One row of the testerror page: the name is matched against the query and shown as the link, the
// number goes to MakeErrorResponse, and the description stands beside the link.
struct TestError {
  const char* name;
  int error;
  const char* description;
};

#define VT_TEST_ERRORS(X)                                                            \
  X("NetworkConnectionErr", 1110, "Error when can't connect to remote network")      \
  X("ProxyHostUnavailable", 1116, "Error when can't connect to proxy")               \
  X("DNSUnavailableErr", 1114, "Error when DNS isn't working correctly")             \
  X("DNSUnknownHostErr", 1115, "Error when DNS can't resolve host name")             \
  X("ConnectionRefusedErr", 1111, "Error when remote server refuses our connection") \
  X("ServerBusyErr", 1117, "Error when remote server tells Vorn that it is busy")    \
  X("InvalidHTTPRequestErr", 1800, "Vorn Tallick received an invalid HTTP request")

constexpr TestError kTestErrors[] = {
#define VT_TEST_ERROR_ROW(name, error, description) {name, error, description},
    VT_TEST_ERRORS(VT_TEST_ERROR_ROW)
#undef VT_TEST_ERROR_ROW
};

// Is the peer of `browser` this program's own user on this machine?
bool IsOwnUser(CBufferedStream* browser) {
  auto* connection = dynamic_cast<CTcpStream*>(browser);
  // Each failure along the way answers no: a stream that is not TCP has no peer to ask about, and
  // an owner that cannot be found counts as a stranger.
  if (connection == nullptr) return false;
  uint32_t address = 0;
  uint32_t uid = 0;
  if (platform::GetPeerOwner(connection->Handle(), &address, &uid) != 0) return false;
  return (address >> 24) == 127 && uid == platform::CurrentUserId();
}

// Runs `walk` over the reference manager of the open cache database; nothing
// while none is open.
template <typename Walk>
void WithReferenceMgr(Walk walk) {
  CCacheDatabase* database = gCacheDatabase;
  if (database == nullptr || database->GetReferenceMgr() == nullptr) return;
  // Lives until the walk has returned, so the walk runs with this database as the current store.
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, database);
  walk(*database->GetReferenceMgr());
}

}  // namespace

// Drops one leading slash, so "/dump?url=x" is kept as "dump?url=x" and WritePage can compare bare
// names; a null path becomes empty. HostFormURL and WriteFramedPage put the slash back.
CCommandPage::CCommandPage(const char* host, uint16_t port, const char* path,
                           CBufferedStream* output)
    : m_output(output),
      m_path(path != nullptr && *path == '/' ? path + 1 : (path != nullptr ? path : "")),
      m_host(host),
      m_port(port) {}

CCommandPage::~CCommandPage() = default;

int CCommandPage::Dispatch() {
  // Comes before WritePage, so a refused peer gets the fixed reply and its query is not even
  // parsed.
  if (!IsOwnUser(m_output)) {
    m_output->PutCString(kCommandForbiddenReply);
    m_output->Flush();
    return m_output->Error();
  }
  WritePage();
  return m_output->Error();
}

void CCommandPage::WritePage() {
  const int32_t question = m_path.Find('?');
  // The name is cut on a copy. m_path keeps its query, because HostFormURL needs the whole text to
  // name a page such as "a?b=1".
  CStreamString name = m_path;
  if (question >= 0) {
    name.SetLength(question);
    m_query = CStreamString(m_path.c_str() + question + 1);
  }

  if (StrCaseCmp(m_host.c_str(), CommandHost) != 0) {
    CStreamString cache_suffix(".cache.");
    cache_suffix += CommandHost;
    CStreamString notice_suffix(".disclaimer.");
    notice_suffix += CommandHost;
    CStreamString page_suffix(".");
    page_suffix += CommandHost;
    int32_t at;
    if ((at = m_host.FindNoCase(cache_suffix.c_str())) >= 0) {
      m_host.SetLength(at);
      WriteFramedPage();
    } else if ((at = m_host.FindNoCase(notice_suffix.c_str())) >= 0) {
      m_host.SetLength(at);
      WriteNoticePage();
    } else if ((at = m_host.FindNoCase(page_suffix.c_str())) >= 0) {
      m_host.SetLength(at);
      WriteStoredResponse(HostFormURL().c_str(), false, false);
    }
    return;
  }

  if (name == "listcache") {
    WriteCacheList();
  } else if (name == "preferences") {
    WritePreferencesPage();
  } else if (name == "dump") {
    WriteStoredResponse(CStreamString(GetQueryValue("url")).c_str(), true, false);
  } else if (name == "sendpage") {
    WriteStoredResponse(CStreamString(GetQueryValue("url")).c_str(), false, true);
  } else if (name == "lru") {
    WriteReferenceLists();
  } else if (name == "ravelquist") {
    WriteRavelquistPage();
  } else if (name == "testerror") {
    WriteTestError();
  } else if (name == "pageinfo") {
    WriteRecordPage();
  } else if (name == "networkdump") {
    WriteNetworkDump();
  } else {
    // An empty or unknown name ends here, so the bare command host shows the index.
    WriteIndexPage();
  }
}

// The result points into m_value, which the next call overwrites, so a caller that needs a value
// for longer copies it into its own string. A missing key gives an empty text, the same as an
// empty value.
const char* CCommandPage::GetQueryValue(const char* key) {
  m_value = "";
  CStreamString pattern(key);
  pattern += "=";
  const char* found = std::strstr(m_query.c_str(), pattern.c_str());
  if (found == nullptr) return m_value.c_str();
  bool quoted = false;
  for (const char* p = found + pattern.Length(); *p != '\0'; ++p) {
    if (*p == '\'') {
      quoted = !quoted;
      continue;
    }
    if (*p == ',' && !quoted) break;
    m_value += *p;
  }
  return m_value.c_str();
}

void CCommandPage::WriteHead() {
  // The second line end closes the head, which carries no fields. With no length given, an
  // HTTP/1.0 body runs until the connection closes, so the pages can be written without knowing
  // their size.
  StreamPrintf(m_output, "%s 200 OK%s%s", "HTTP/1.0", kCRLF, kCRLF);
}

void CCommandPage::WriteIndexPage() {
  WriteHead();
  StreamPrintf(m_output, "%s",
               "<HTML><TITLE>Vorn Tallick Command</TITLE><BODY><H1>Vorn Tallick Commands</H1>");
  StreamPrintf(m_output, "%s", "<DL>");
  // Links separate their parameters with commas, not ampersands, because GetQueryValue ends a
  // value at a comma.
  StreamPrintf(m_output,
               "<DT><A href=http://%s/listcache?filter=all,dump=false>List Whole Cache</A> "
               "<DD>list all URLs currently cached",
               CommandHost);
  StreamPrintf(m_output,
               "<DT><A href=http://%s/listcache?filter=html,dump=false>List HTML Cache</A> "
               "<DD>list html URLs currently cached",
               CommandHost);
  StreamPrintf(m_output,
               "<DT><A href=http://%s/ravelquist>Ravelquist</A> <DD>Show which pages will be "
               "fetched with Ravelquist",
               CommandHost);
  StreamPrintf(m_output,
               "<DT><A href=http://%s/preferences>Preferences</A> <DD>list the current "
               "VornTallick preference settings",
               CommandHost);
  StreamPrintf(m_output, "%s", "</DL></BODY></HTML>");
}

void CCommandPage::WriteCacheList() {
  const int32_t index = ReadIndex(GetQueryValue("index"));
  // m_dump and m_htmlOnly have to be set before the walk below: Visit reads the first to decide on
  // a dump link, and Skip the second to leave records out.
  m_dump = CStreamString(GetQueryValue("dump")) == "true" ? 1 : 0;
  const CStreamString dump_value = HtmlEscape(GetQueryValue("dump"));
  const CStreamString filter_text = GetQueryValue("filter");
  m_htmlOnly = filter_text == "html" ? 1 : 0;
  const CStreamString filter = HtmlEscape(filter_text.c_str());
  const CStreamString sort_text = GetQueryValue("sortby");
  // Zero means unsorted. sortby is set only to the fixed words here, so an unknown value in the
  // request turns into ALL in the page links instead of being repeated.
  uint32_t sort_key = 0;
  const char* sortby = "ALL";
  if (sort_text == "lastaccess") {
    sort_key = kTagLastHit;
    sortby = "lastaccess";
  } else if (sort_text == "hitcount") {
    sort_key = kTagHits;
    sortby = "hitcount";
  } else if (sort_text == "cacheexpires") {
    sort_key = kTagExpiry;
    sortby = "cacheexpires";
  }

  WriteHead();
  StreamPrintf(m_output, "%s", "<HTML><BODY><H1 align=center><U>Cache List</U></H1>");
  StreamPrintf(m_output, "%s", "<center><small><B>Sort by:</B> ");
  if (sort_key == 0) {
    StreamPrintf(m_output, "%s", "[None]");
  } else {
    StreamPrintf(m_output, "<A href=http://%s/listcache?filter=%s,sortby=ALL,dump=%s>[None]</A>",
                 CommandHost, filter.c_str(), dump_value.c_str());
  }
  struct SortChoice {
    uint32_t key;
    const char* value;
    const char* label;
  };
  static constexpr SortChoice kChoices[] = {{kTagLastHit, "lastaccess", "[Last Accessed]"},
                                            {kTagHits, "hitcount", "[Hit Count]"},
                                            {kTagExpiry, "cacheexpires", "[Cache Expires]"}};
  for (const SortChoice& choice : kChoices) {
    // The order in use is shown as plain text, and the others as links that keep the filter and
    // dump values.
    if (choice.key == sort_key) {
      StreamPrintf(m_output, ", %s", choice.label);
    } else {
      StreamPrintf(m_output, ", <A href=http://%s/listcache?filter=%s,sortby=%s,dump=%s>%s</A>",
                   CommandHost, filter.c_str(), choice.value, dump_value.c_str(), choice.label);
    }
  }
  StreamPrintf(m_output, "%s", "</small></center>");
  StreamPrintf(m_output, "<small><center><b>Current Time: </b>%s</center></small>",
               LocalDate(static_cast<uint32_t>(GmtNow())).c_str());
  StreamPrintf(m_output, "%s", "<DL>");

  // This page is its own visitor, with Skip and Visit as the callbacks. The result tells below
  // whether a further page may follow.
  const int32_t shown = ForEachPageRecord(index, kPageEntries, sort_key, *this);

  StreamPrintf(m_output, "%s", "<P ALIGN=CENTER><B>");
  // The start of the previous page can fall below zero when the index is smaller than
  // kPageEntries; ReadIndex turns such a value into 0, so the link still leads to the first page.
  if (index != 0) {
    StreamPrintf(m_output,
                 "<A href=http://%s/listcache?index=%d,filter=%s,sortby=%s>[Previous]</A>",
                 CommandHost, index - kPageEntries, filter.c_str(), sortby);
  }
  // A full page is the only sign that more may follow, so when the entries end exactly at a page's
  // end, the link leads to an empty list.
  if (shown == kPageEntries) {
    if (index != 0) StreamPrintf(m_output, "%s", " | ");
    StreamPrintf(m_output, "<A href=http://%s/listcache?index=%d,filter=%s,sortby=%s>[Next]</A>",
                 CommandHost, index + kPageEntries, filter.c_str(), sortby);
  }
  StreamPrintf(m_output, "%s", "</B></P>");
  StreamPrintf(m_output, "%s", "</small></DL></BODY></HTML>");
}

int CCommandPage::Skip(CURContent& record) {
  // 1 leaves the record out. Without the html filter every record is listed, whatever its content
  // type.
  return m_htmlOnly != 0 && record.GetContentType() != kContentHTML ? 1 : 0;
}

void CCommandPage::Visit(CURContent& record, int32_t index) {
  // Everything of the record is read before the first byte goes out.
  const CParsedURL url(record.GetURL());
  const char* title = record.GetTitle();
  const CStreamString shown_title = HtmlEscape(*title != '\0' ? title : "No Title", true);
  const CStreamString host = HtmlEscape(url.GetHost());
  const CStreamString path = HtmlEscape(url.GetPath());
  const CStreamString whole = HtmlEscape(record.GetURL());
  CPageText entry;
  StreamPrintf(&entry, "<dt><small><b>%d. %s</b> <a href=\"http://%s.cache.%s:%d%s\">[%s]</a>",
               index + 1, shown_title.c_str(), host.c_str(), CommandHost,
               static_cast<int>(url.GetPort()), path.c_str(), whole.c_str());
  StreamPrintf(&entry, "<dd><i>%d bytes, %d hits, expires %s, viewed %s%s",
               static_cast<int>(record.GetSize()), static_cast<int>(record.GetHits()),
               LocalDate(record.GetExpiryTime()).c_str(), LocalDate(record.GetLastAccess()).c_str(),
               record.IsValid() ? "" : " (CONTENT INVALID)");
  // The key is printed as a signed number, so 0xFFFFFFFE appears as -2. WriteRecordPage reads it
  // back through a 64-bit integer and keeps the low 32 bits, which gives 0xFFFFFFFE again.
  StreamPrintf(&entry, ", <a href=\"http://%s/pageinfo?object=%d\">[info]</a>", CommandHost,
               static_cast<int>(record.GetKey()));
  if (m_dump != 0) {
    StreamPrintf(&entry, ", <a href=\"http://%s/dump?url=%s\">[dump]</a>", CommandHost,
                 whole.c_str());
  }
  StreamPrintf(&entry, "%s", "</i></small>");
  // The finished entry goes out as bytes with its length, so a percent sign in a title or URL is
  // not taken as a format.
  m_output->Write(entry.Data(), entry.Length());
}

void CCommandPage::WriteReferenceLists() {
  WriteHead();
  StreamPrintf(m_output, "%s", "Frequent List<OL>");
  // Each of the two calls looks the database up anew. With none open the headings still appear,
  // over empty lists.
  WithReferenceMgr([this](CURReferenceMgr& manager) { manager.ListFrequent(*this); });
  StreamPrintf(m_output, "%s", "</OL>First Time List<OL>");
  WithReferenceMgr([this](CURReferenceMgr& manager) { manager.ListFirstTime(*this); });
  StreamPrintf(m_output, "%s", "</OL></BODY></HTML>");
}

void CCommandPage::WriteRavelquistPage() {
  WriteHead();
  StreamPrintf(m_output, "%s", "Pages to Ravelquist:<DL>");
  WithReferenceMgr([this](CURReferenceMgr& manager) { manager.ListRavelquist(*this); });
  StreamPrintf(m_output, "%s", "</OL></BODY></HTML>");
}

void CCommandPage::WritePreferencesPage() {
  WriteHead();
  StreamPrintf(m_output, "%s", "<HTML><BODY><H1 align=center><U>Preferences</U></H1>");
  StreamPrintf(m_output, "%s", "<OL>");
  // Without preferences the page is still complete, only with an empty list. The values are loaded
  // one by one, so a change made meanwhile may show in some lines and not in others.
  if (gPreferences != nullptr) {
    const CPreferences& p = *gPreferences;
    // The two text settings are escaped before they go into the page; the other lines print fixed
    // words or numbers.
    const CStreamString listener = HtmlEscape(p.m_listenerAddress.Get().c_str());
    const CStreamString proxy = HtmlEscape(p.m_networkProxy.c_str());
    StreamPrintf(m_output, "<LI><b>Network Enabled:</b> %s\\n",
                 p.m_networkEnabled.load() != 0 ? "true" : "false");
    StreamPrintf(m_output, "<LI><b>VT Listener port:</b> %s\\n", listener.c_str());
    StreamPrintf(m_output, "<LI><b>Ravelquist:</b> %s\\n",
                 p.m_ravelquist.load() != 0 ? "on" : "off");
    StreamPrintf(m_output, "<LI><b>Blind Prefetch:</b> %s\\n",
                 p.m_blindPrefetch.load() != 0 ? "on" : "off");
    // Kept in seconds and shown in whole minutes; the division drops the rest, so 90 shows as 1.
    // The sizes below are cut to whole megabytes and kilobytes in the same way.
    StreamPrintf(m_output, "<LI><b>Minimum Cache TTL:</b> %d minutes\\n",
                 static_cast<int>(p.m_minimumCacheLife.load() / 60));
    StreamPrintf(m_output, "<LI><b>Use Network Proxy:</b> %s\\n",
                 p.m_useNetworkProxy.load() != 0 ? "true" : "false");
    StreamPrintf(m_output, "<LI><b>Network Proxy:</b> %s\\n", proxy.c_str());
    StreamPrintf(m_output, "<LI><b>Database size:</b> %d meg\\n",
                 static_cast<int>(p.m_databaseSize.load() / 1048576));
    StreamPrintf(m_output, "<LI><b>DNS Refresh:</b> %d minutes\\n",
                 static_cast<int>(p.m_dnsCacheLife.load() / 60));
    StreamPrintf(m_output, "<LI><b>Maximum cache page size:</b> %dk\\n",
                 static_cast<int>(p.m_maxImageSize.load() / 1024));
    StreamPrintf(m_output, "<LI><b>Maximum blind prefetch pages:</b> %d\\n",
                 static_cast<int>(p.m_maxBlindPrefetch.load()));
    StreamPrintf(m_output, "<LI><b>Maximum background threads:</b> %d\\n",
                 static_cast<int>(p.m_maxRefreshThreads.load()));
    StreamPrintf(m_output, "<LI><b>Maximum smart prefetch pages:</b> %d\\n",
                 static_cast<int>(p.m_maxRavelquist.load()));
  }
  StreamPrintf(m_output, "%s", "</OL></BODY></HTML>");
}

void CCommandPage::WriteRecordPage() {
  // Read as atoi would, without its overflow: the low 32 bits of the number.
  const int32_t key = static_cast<int32_t>(
      static_cast<uint32_t>(std::strtoll(GetQueryValue("object"), nullptr, 10)));
  CPageText text;
  {
    // The inner block ends the reference to the record before the first byte is written, so a slow
    // browser does not keep the record alive. The dump is collected in text for that reason.
    COdbRefPtr<CURDatabaseContent> record = FindPageRecord(static_cast<uint32_t>(key), nullptr);
    if (record) {
      record->Dump(text);
    } else {
      StreamPrintf(&text, "INVALID object ID %X (%d)\\n", static_cast<unsigned>(key),
                   static_cast<int>(key));
    }
  }
  WriteHead();
  StreamPrintf(m_output, "<HTML><TITLE>Cache Info For %d</TITLE><BODY><plaintext>",
               static_cast<int>(key));
  m_output->Write(text.Data(), text.Length());
}

void CCommandPage::WriteStoredResponse(const char* url_text, bool as_text, bool sandbox) {
  if (*url_text == '\0') return;
  const CParsedURL url(url_text);
  // Taken before the look-up and kept until the function returns, so that no other request for
  // this URL rewrites the record while it is being sent. As the lock is declared before the
  // record, the reference goes first and the lock last.
  CURLReadLock lock(url.GetKey());
  COdbRefPtr<CURDatabaseContent> record = FindPageRecord(url.GetKey(), nullptr);
  // Another URL of the same key is not this page.
  if (record && !record->IsURL(url.GetCanonical())) record = nullptr;
  bool sent = false;
  if (record) {
    // as_text wins when both flags are set; with neither, the stored response goes out unchanged.
    CCommandPageSink sink(m_output, as_text   ? CCommandPageSink::Form::kAsText
                                    : sandbox ? CCommandPageSink::Form::kSandboxed
                                              : CCommandPageSink::Form::kUnchanged);
    record->SetInUse(1);
    try {
      SendFromCache(*record, &sink);
    } catch (...) {
      record->SetInUse(0);
      throw;
    }
    record->SetInUse(0);
    // Asks the sink instead of assuming success: once a head is out, a 404 page would land in the
    // middle of the response, and if none went out the browser still needs an answer.
    sent = sink.WroteHead();
  }
  // A text dump that finds nothing sends nothing, not even a head.
  if (!sent && !as_text) WriteNotCachedPage(url.GetCanonical());
}

void CCommandPage::WriteNotCachedPage(const char* canonical) {
  const CStreamString title(1002u);
  const CStreamString paragraph(1003u);
  const CStreamString shown = HtmlEscape(canonical);
  StreamPrintf(m_output, "%s %d Document Not Found%s", "HTTP/1.0", 404, kCRLF);
  StreamPrintf(m_output, "%s", kCRLF);
  StreamPrintf(m_output, "<HTML><HEAD><TITLE>%s</TITLE></HEAD>", title.c_str());
  StreamPrintf(m_output, "<BODY><H1>%s</H1>", title.c_str());
  // The loaded text serves as the format, so text 1003 must have conversions for exactly two
  // strings; both receive the escaped URL.
  StreamPrintf(m_output, paragraph.c_str(), shown.c_str(), shown.c_str());
  StreamPrintf(m_output, "%s", "</BODY></HTML>");
}

void CCommandPage::WriteNetworkDump() {
  const CStreamString value = GetQueryValue("url");
  if (value.IsEmpty()) {
    StreamPrintf(m_output,
                 "HTTP/1.0 400 Bad%s%s<HTML><BODY>You need to specify a url to the 'networkdump' "
                 "command. For example, 'networkdump?url=%s'.",
                 kCRLF, kCRLF, kExampleHost);
    return;
  }
  const CParsedURL url(value.c_str());
  const CStreamString host = HtmlEscape(url.GetHost());
  uint32_t address = 0;
  // The name is resolved before a stream is made, so a host without an address gets its own
  // message, apart from the one for a failed connection.
  if (LookupHostCached(url.GetHost(), &address) != 0) {
    StreamPrintf(m_output,
                 "HTTP/1.0 503 Bad%s%s<HTML><BODY>The host '<B>%s</B>' does not have a valid IP "
                 "address.",
                 kCRLF, kCRLF, host.c_str());
    return;
  }
  // Owned here, so each return below also destroys the server stream.
  std::unique_ptr<CTcpStream> server;
  if (gNetwork != nullptr) {
    server.reset(gNetwork->CreateStream(kDumpBufferSize, kDumpBufferSize, platform::kNoSocket));
    server->SetAddress(address, url.GetPort());
  }
  // The null test must come first. With no network object there is no stream, and the browser gets
  // the same answer as after a failed connect.
  if (server == nullptr || server->Connect() != 0) {
    StreamPrintf(m_output,
                 "HTTP/1.0 503 Bad%s%s<HTML><BODY>Couldn't connect to host '<B>%s</B>' on port "
                 "<B>%d</B>.",
                 kCRLF, kCRLF, host.c_str(), static_cast<int>(url.GetPort()));
    return;
  }
  // The path goes to the server as the request's own bytes, not as a format.
  StreamPrintf(server.get(), "GET %s HTTP/1.0%s", url.GetPath(), kCRLF);
  // The empty line ends the request, which has no header fields. Nothing reaches the server before
  // the Flush that follows.
  StreamPrintf(server.get(), "%s", kCRLF);
  server->Flush();
  // Sent only once the connection stands. From here on the status is 200, and a later failure can
  // only cut the text short; the server's own status line and headers appear as part of that text.
  WriteHead();
  StreamPrintf(m_output, "%s", "<plaintext>");
  for (;;) {
    CBuffer* chain = nullptr;
    if (server->GetChain(&chain) != 0 || chain == nullptr) break;
    const int error = m_output->PutChain(chain);
    // Released before the error is looked at, so leaving the loop does not leak the chain. Each
    // piece is flushed at once and shows up as it arrives; an error on the browser's side also
    // stops the reading from the server.
    ReleaseChain(chain);
    if (error != 0 || m_output->Flush() != 0) break;
  }
}

void CCommandPage::WriteTestError() {
  const CStreamString name = GetQueryValue("error");
  for (const TestError& row : kTestErrors) {
    if (name != row.name) continue;
    const CParsedURL url(kExampleURL);
    CStreamString proxy;
    if (gPreferences != nullptr) proxy = gPreferences->m_networkProxy;
    // The reply is sent as it was made, without WriteHead in front of it. It is built for the
    // fixed example URL and the configured proxy, or an empty proxy text when there are no
    // preferences.
    CBuffer* reply =
        MakeErrorResponse(url, row.error, proxy.c_str(), ProxySettingPort(proxy.c_str()));
    m_output->PutChain(reply);
    ReleaseChain(reply);
    return;
  }
  // Reached when the query has no error name or an unknown one; the page then lists every name
  // that would work.
  WriteHead();
  StreamPrintf(m_output, "%s",
               "<HTML><TITLE>Test Error Responses</TITLE><BODY><H1>Test Error Responses</H1>");
  StreamPrintf(m_output, "%s", "<DL>");
  for (const TestError& row : kTestErrors) {
    StreamPrintf(m_output, "<DT><A href=http://%s/testerror?error=%s>%s</A> <DD>%s", CommandHost,
                 row.name, row.name, row.description);
  }
  StreamPrintf(m_output, "%s", "</DL></BODY></HTML>");
}

CStreamString CCommandPage::HostFormURL() const {
  CStreamString text;
  text.Format("%s:%d/", m_host.c_str(), static_cast<int>(m_port));
  text += m_path.c_str();
  return text;
}

void CCommandPage::WriteFramedPage() {
  // Only the value 1 asks for the frame with the notice; with any other value, or without
  // preferences, the stored page is sent directly.
  if (gPreferences == nullptr || gPreferences->m_warnCachedPages.load() != 1) {
    WriteStoredResponse(HostFormURL().c_str(), false, false);
    return;
  }
  const CStreamString host = HtmlEscape(m_host.c_str());
  const CStreamString path = HtmlEscape(("/" + std::string(m_path.View())).c_str());
  WriteHead();
  StreamPrintf(m_output, "%s", "<html><FRAMESET ROWS=\"50,*\">");
  StreamPrintf(m_output,
               "<FRAME SRC=\"http://%s.disclaimer.%s:%d%s\" NAME=\"cache\" SCROLLING=\"NO\" "
               "NORESIZE>",
               host.c_str(), CommandHost, static_cast<int>(m_port), path.c_str());
  // This frame uses the plain suffix, which leads to WriteStoredResponse. With ".cache." it would
  // call up this frame page again inside itself, without end.
  StreamPrintf(m_output, "<FRAME SRC=\"http://%s.%s:%d%s\" NAME=\"page\">", host.c_str(),
               CommandHost, static_cast<int>(m_port), path.c_str());
  StreamPrintf(m_output, "%s", "</FRAMESET></html>");
}

void CCommandPage::WriteNoticePage() {
  const CParsedURL url(HostFormURL().c_str());
  const CStreamString notice(1004u);
  const CStreamString shown = HtmlEscape(url.GetCanonical());
  WriteHead();
  // Text 1004 is the format here and must take exactly one string, the escaped URL of the page
  // shown in the frame below.
  StreamPrintf(m_output, notice.c_str(), shown.c_str());
}
