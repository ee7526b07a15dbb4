#include "engine/prefetch/prefetch_queue.h"

#include <atomic>
#include <cstring>

#include "engine/cache/ur_content.h"
#include "engine/fetch/page_request.h"
#include "engine/http/parsed_url.h"
#include "engine/prefetch/prefetch_request.h"
#include "engine/prefs/preferences.h"
#include "foundation/lock.h"
#include "foundation/lock_guard.h"
#include "foundation/ref_counted.h"
#include "foundation/stream_printf.h"
#include "foundation/sync_semaphore.h"
#include "foundation/thread.h"
#include "foundation/thread_system.h"

namespace {

// Made on first use and never destroyed: jobs may be queued and the agents
// may wait while the program ends.
struct CQueueState {
  CLock lock;
  CLinkList jobs GUARDED_BY(lock);
  CSyncSemaphore queued{0};
  std::atomic<int32_t> pendingBlind{0};
  std::atomic<bool> stopping{false};
};

CQueueState& State() {
  static CQueueState* state = new CQueueState;
  return *state;
}

std::atomic<BusyCountFunction> gBusyCount{nullptr};

int32_t BusyCount() {
  BusyCountFunction function = gBusyCount.load();
  return function != nullptr ? function() : 0;
}

uint32_t MaxBlindPrefetch() {
  return gPreferences != nullptr ? gPreferences->m_maxBlindPrefetch.load() : 20u;
}

CPrefetchItem* ItemOf(CLinkNode* node) {
  return static_cast<CPrefetchItem*>(node);
}

}  // namespace

void SetPrefetchBusyCount(BusyCountFunction function) {
  gBusyCount.store(function);
}

bool SameOrigin(const CParsedURL& a, const CParsedURL& b) {
  const char* host_a = a.GetHost() != nullptr ? a.GetHost() : "";
  const char* host_b = b.GetHost() != nullptr ? b.GetHost() : "";
  if (a.GetPort() != b.GetPort() || std::strlen(host_a) != std::strlen(host_b)) return false;
  for (size_t i = 0; host_a[i] != '\0'; ++i) {
    char x = host_a[i];
    char y = host_b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// --- CPrefetchItem ---

CPrefetchItem::CPrefetchItem(int32_t kind, CParsedURL* url, const char* cookie,
                             const char* user_agent)
    : m_kind(kind),
      m_url(url),
      m_cookie(cookie != nullptr ? cookie : ""),
      m_userAgent(user_agent != nullptr ? user_agent : "") {
  if (m_kind == kPrefetchLink) CPrefetchQueue::PendingBlindChanged(1);
}

CPrefetchItem::~CPrefetchItem() {
  CPrefetchQueue::Unqueue(this);
  if (m_kind == kPrefetchLink) CPrefetchQueue::PendingBlindChanged(-1);
}

void CPrefetchItem::OnInlineImage(CParsedURL* url) {
  if (m_kind != kPrefetchRavelquist) {
    delete url;
    return;
  }
  // The page's cookie goes only to the page's own host and port.
  const char* cookie = SameOrigin(*url, *m_url) ? m_cookie.c_str() : "";
  CPrefetchQueue::AddFirst(url, cookie, m_userAgent.c_str());
}

void CPrefetchItem::OnLink(CParsedURL* url) {
  delete url;
}

void CPrefetchItem::Execute() {
  if (!m_url->IsHTTP()) return;
  if (m_kind != kPrefetchImage) {
    while (BusyCount() > 0) CurrentThread()->Sleep(kPrefetchHoldBackMs);
  }
  CPageRequest page(m_url.get(), this);
  StreamPrintf(&page, "%s", "Cache Agent prefetching page\n");
  CURContent* record = page.GetRecord();
  const int32_t last_modified =
      record != nullptr ? static_cast<int32_t>(record->GetLastModified()) : 0;
  auto request = RefPtr<CPrefetchRequest>::Adopt(
      new CPrefetchRequest(*m_url, last_modified, m_cookie.c_str(), m_userAgent.c_str()));
  if (request->GetParseResult() == 0) page.Serve(request.get(), 0);
}

// --- CPrefetchQueue ---

void CPrefetchQueue::PendingBlindChanged(int32_t delta) {
  State().pendingBlind.fetch_add(delta);
}

int32_t CPrefetchQueue::PendingBlindCount() {
  return State().pendingBlind.load();
}

void CPrefetchQueue::SetStopping(bool stopping) {
  State().stopping.store(stopping);
}

bool CPrefetchQueue::IsStopping() {
  return State().stopping.load();
}

void CPrefetchQueue::Unqueue(CPrefetchItem* item) {
  CQueueState& state = State();
  CLockGuard guard(state.lock);
  if (item->List() == &state.jobs) state.jobs.Remove(item);
}

void CPrefetchQueue::AddFirst(CParsedURL* url, const char* cookie, const char* user_agent) {
  CQueueState& state = State();
  {
    CLockGuard guard(state.lock);
    if (state.jobs.Count() >= kMaxQueuedJobs) {
      delete url;
      return;
    }
    state.jobs.AddHead(new CPrefetchItem(kPrefetchImage, url, cookie, user_agent));
  }
  state.queued.Release();
}

void CPrefetchQueue::AddBlindPrefetch(CParsedURL* url, const char* cookie,
                                      const char* user_agent) {
  CQueueState& state = State();
  {
    CLockGuard guard(state.lock);
    if (state.pendingBlind.load() >= static_cast<int64_t>(MaxBlindPrefetch()) ||
        state.jobs.Count() >= kMaxQueuedJobs) {
      delete url;
      return;
    }
    state.jobs.AddTail(new CPrefetchItem(kPrefetchLink, url, cookie, user_agent));
  }
  state.queued.Release();
}

void CPrefetchQueue::AddRavelquist(CParsedURL* url, const char* cookie, const char* user_agent) {
  CQueueState& state = State();
  {
    CLockGuard guard(state.lock);
    CLinkNode* after = nullptr;
    for (CLinkNode* node = state.jobs.Head(); node != nullptr; node = node->Next()) {
      CPrefetchItem* item = ItemOf(node);
      if (item->GetKind() == kPrefetchRavelquist &&
          std::strcmp(item->GetURL().GetCanonical(), url->GetCanonical()) == 0) {
        delete url;  // already waiting
        return;
      }
      if (after == nullptr && item->GetKind() != kPrefetchImage) after = node;
    }
    auto* item = new CPrefetchItem(kPrefetchRavelquist, url, cookie, user_agent);
    if (after != nullptr) {
      state.jobs.InsertAfter(after, item);
    } else {
      state.jobs.AddTail(item);
    }
  }
  state.queued.Release();
}

void CPrefetchQueue::DropBlindPrefetches() {
  CQueueState& state = State();
  CLockGuard guard(state.lock);
  while (state.jobs.Tail() != nullptr && ItemOf(state.jobs.Tail())->GetKind() == kPrefetchLink) {
    CPrefetchItem* item = ItemOf(state.jobs.Tail());
    state.jobs.Remove(item);
    delete item;
  }
}

void CPrefetchQueue::DropAllButRavelquist() {
  CQueueState& state = State();
  CLockGuard guard(state.lock);
  for (CLinkNode* node = state.jobs.Head(); node != nullptr;) {
    CLinkNode* next = node->Next();
    if (ItemOf(node)->GetKind() != kPrefetchRavelquist) {
      state.jobs.Remove(node);
      delete ItemOf(node);
    }
    node = next;
  }
}

CPrefetchItem* CPrefetchQueue::WaitAndPop() {
  CQueueState& state = State();
  for (;;) {
    if (state.stopping.load()) return nullptr;
    state.queued.Wait(-1);
    if (state.stopping.load()) return nullptr;
    CLockGuard guard(state.lock);
    if (CLinkNode* head = state.jobs.RemoveHead()) return ItemOf(head);
  }
}

std::vector<std::string> CPrefetchQueue::DescribeForTesting() {
  CQueueState& state = State();
  CLockGuard guard(state.lock);
  std::vector<std::string> jobs;
  for (CLinkNode* node = state.jobs.Head(); node != nullptr; node = node->Next()) {
    const CPrefetchItem* item = ItemOf(node);
    jobs.push_back(std::to_string(item->GetKind()) + " " + item->GetURL().GetCanonical() + " " +
                   item->GetCookie());
  }
  return jobs;
}

void CPrefetchQueue::ClearForTesting() {
  CQueueState& state = State();
  CLockGuard guard(state.lock);
  while (CLinkNode* node = state.jobs.RemoveHead()) delete ItemOf(node);
}
