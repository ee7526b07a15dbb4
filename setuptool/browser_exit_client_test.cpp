/*
 * Runs the exit requests against a fake DDE service and a fake clock, so the rounds of waiting can
 * be checked without real time passing. The fake counts down how many conversations each service
 * still accepts, records each poke as text, and keeps counts of open strings and conversations
 * that must be back at zero after a run. The clock's list of sleeps shows how often the loop went
 * round.
 */
#include "setuptool/browser_exit_client.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "setuptool/setup_test_util.h"

namespace {

using setuptool_test::FakeClock;

// A DDE world in which each named service answers a given number of
// conversations (-1: every one) before its browser is gone.
class FakeDde : public CDdeClient {
 public:
  std::map<std::string, int> answers;
  std::vector<std::string> pokes;  // "service/topic/item" of each transaction
  uint32_t filter_flags = 0;
  int live_strings = 0;
  int live_conversations = 0;
  bool fail_initialize = false;

  uint32_t Initialize(uint32_t flags) override {
    filter_flags = flags;
    // Any nonzero number stands for a started instance.
    return fail_initialize ? 0 : 7;
  }
  void Uninitialize(uint32_t) override {}
  uintptr_t CreateString(uint32_t, std::string_view text, int code_page) override {
    EXPECT_EQ(kDdeCodePageWinAnsi, code_page);
    m_strings.emplace_back(text);
    ++live_strings;
    // The handle is the 1-based position in m_strings, which leaves 0 free to mean no handle;
    // lookups subtract 1. Texts stay in the vector after FreeString, so positions never shift.
    return m_strings.size();
  }
  void FreeString(uint32_t, uintptr_t) override { --live_strings; }
  uintptr_t Connect(uint32_t, uintptr_t service, uintptr_t topic) override {
    std::string name = m_strings[service - 1];
    // A service missing from the map gets an entry of 0 and so never answers. The reference makes
    // the countdown last between calls, and -1 passes both tests unchanged.
    int& left = answers[name];
    if (left == 0) return 0;
    if (left > 0) --left;
    // Kept for ClientTransaction, because the fixed conversation number 99 does not tell which
    // service and topic it belongs to.
    m_conversation = name + "/" + m_strings[topic - 1];
    ++live_conversations;
    return 99;
  }
  bool ClientTransaction(uintptr_t conversation, uintptr_t item, uint32_t format, uint32_t type,
                         uint32_t timeout_ms) override {
    EXPECT_EQ(99u, conversation);
    EXPECT_EQ(kDdeClipboardText, format);
    EXPECT_EQ(kDdePoke, type);
    EXPECT_EQ(3000u, timeout_ms);
    pokes.push_back(m_conversation + "/" + m_strings[item - 1]);
    return false;  // the result is ignored
  }
  void Disconnect(uintptr_t) override { --live_conversations; }

 private:
  std::vector<std::string> m_strings;
  std::string m_conversation;
};

// A browser that accepted the request but never exited kept the tool asking
// for ever.
TEST(BrowserExitClientTest, AsksEachBrowserUntilItIsGoneOrGivenUp) {
  struct Case {
    const char* name;
    int explorer_answers;
    int netscape_answers;
    bool all_gone;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {"no service ends at once", 0, 0, true, {}},
      {"accepts once, then goes on after one round", 1, 0, true, {2000}},
      {"both browsers once each", 1, 1, true, {2000, 2000}},
      // 30 s of rounds: asked at 0, 2, ..., 30 s, then given up.
      {"never stops: given up at 30 s", -1, 0, false, std::vector<uint32_t>(15, 2000)},
  };
  for (const Case& c : cases) {
    FakeDde dde;
    dde.answers["IEXPLORE"] = c.explorer_answers;
    dde.answers["NETSCAPE"] = c.netscape_answers;
    FakeClock clock;
    EXPECT_EQ(c.all_gone, AskBrowsersToExit(dde, clock)) << c.name;
    // With both browsers answering once, each loop sleeps one round, which gives two entries of
    // 2000.
    EXPECT_EQ(c.sleeps, clock.sleeps()) << c.name;
    EXPECT_EQ(0, dde.live_strings) << c.name;
    EXPECT_EQ(0, dde.live_conversations) << c.name;
  }
}

TEST(BrowserExitClientTest, RequestExitPokesWwwExitAndMeansOnlyThatTheServiceAnswered) {
  FakeDde dde;
  dde.answers["IEXPLORE"] = 1;
  CBrowserExitClient client(dde, "IEXPLORE");
  EXPECT_EQ(kDdeFailExecutes | kDdeSkipRegistrations | kDdeSkipUnregistrations, dde.filter_flags);
  EXPECT_TRUE(client.RequestExit());
  EXPECT_FALSE(client.RequestExit());
  // The refused second request leaves no entry, since it ends before any transaction.
  EXPECT_EQ(std::vector<std::string>{"IEXPLORE/WWW_Exit/WWW_Exit"}, dde.pokes);

  FakeDde broken;
  broken.fail_initialize = true;
  // This service would accept every conversation, so the false answer below can come only from the
  // instance of 0.
  broken.answers["IEXPLORE"] = -1;
  CBrowserExitClient uninitialised(broken, "IEXPLORE");
  EXPECT_EQ(0u, uninitialised.instance());
  EXPECT_FALSE(uninitialised.RequestExit());
}

TEST(BrowserExitClientTest, ThePlatformHasNoDdeServiceSoTheLoopEndsAtOnce) {
  CNoDdeService dde;
  FakeClock clock;
  EXPECT_TRUE(AskBrowsersToExit(dde, clock));
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
