/*
 * Checks the parser against a table of good and bad texts, the look-up against both the real
 * system and a fake, and the host name with ample and tiny buffers. The fake counts its calls,
 * which lets a test prove that a look-up did not happen. The tests through the system need a
 * machine that resolves localhost.
 */
#include "platform/resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace platform {
namespace {

TEST(ResolverTest, DottedQuadIsExactlyFourNumbersUpTo255) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t address;
  } cases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"10.20.30.40", true, 0x0A141E28},
      {"1.2.3.4.example.com", false, 0},
      {"300.1.1.1", false, 0},
      {"-1.2.3.4", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.", false, 0},
      {".1.2.3.4", false, 0},
      {"1..2.3", false, 0},
      {"1.2.3.4 ", false, 0},
      {" 1.2.3.4", false, 0},
      {"1.2.3.0004", false, 0},
      {"01.2.3.4", false, 0},
      {"1.2.3.x", false, 0},
      {"example.com", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // A start value that no good case expects proves that the parser wrote the result, even for
    // 0.0.0.0.
    uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(c.ok, ParseDottedQuad(c.text, &address)) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(c.address, address) << c.text;
    }
  }
  // The null text is refused before the output pointer is used, so both may be null.
  EXPECT_FALSE(ParseDottedQuad(nullptr, nullptr));
}

TEST(ResolverTest, LocalhostResolvesThroughTheSystem) {
  std::vector<uint32_t> addresses;
  ASSERT_EQ(LookUpResult::kOk, LookUpHostIPv4("localhost", &addresses));
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(0x7Fu, addresses[0] >> 24) << "localhost is on the loopback net";
}

std::atomic<int> g_calls{0};

LookUpResult FakeLookUp(const char* name, std::vector<uint32_t>* addresses) {
  ++g_calls;
  if (std::string(name) == "busy.test") return LookUpResult::kTryAgain;
  if (std::string(name) != "two.test") return LookUpResult::kNotFound;
  addresses->push_back(0x0A000001);
  addresses->push_back(0x0A000002);
  return LookUpResult::kOk;
}

TEST(ResolverTest, InjectedLookUpReplacesTheSystemForItsScope) {
  std::vector<uint32_t> addresses;
  {
    ScopedResolverForTesting scope(FakeLookUp);
    EXPECT_EQ(LookUpResult::kOk, LookUpHostIPv4("two.test", &addresses));
    EXPECT_EQ((std::vector<uint32_t>{0x0A000001, 0x0A000002}), addresses);
    EXPECT_EQ(LookUpResult::kTryAgain, LookUpHostIPv4("busy.test", &addresses));
    // The system would find localhost, so kNotFound shows that the fake answered.
    EXPECT_EQ(LookUpResult::kNotFound, LookUpHostIPv4("localhost", &addresses));
    // g_calls is not reset between uses, so the check compares with the count just before the
    // call.
    int before = g_calls;
    EXPECT_EQ(LookUpResult::kNotFound, LookUpHostIPv4("", &addresses));
    EXPECT_EQ(before, g_calls) << "an empty name is not looked up";
  }
  addresses.clear();
  EXPECT_EQ(LookUpResult::kOk, LookUpHostIPv4("localhost", &addresses));
}

TEST(ResolverTest, HostNameIsTerminatedWhenTruncated) {
  char full[256];
  ASSERT_EQ(0, GetLocalHostName(full, sizeof full));
  EXPECT_GT(std::string(full).size(), 0u);
  // Two bytes hold one character and the terminator: a host named "box" comes back as "b" with
  // result 0.
  char small[2];
  ASSERT_EQ(0, GetLocalHostName(small, sizeof small));
  EXPECT_LE(std::string(small).size(), 1u);
}

}  // namespace
}  // namespace platform
