#include "foundation/memory_user.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

class CTestUser : public CMemoryUser {
 public:
  CTestUser(uint32_t frees, bool destroy_self = false)
      : CMemoryUser(frees), m_frees(frees), m_destroySelf(destroy_self) {
    Register();
  }
  ~CTestUser() override { Unregister(); }
  uint32_t FreeMemory() override {
    ++asked;
    uint32_t freed = m_frees;
    if (m_destroySelf) delete this;
    return freed;
  }
  int asked = 0;

 private:
  uint32_t m_frees;
  bool m_destroySelf;
};

TEST(CMemoryUserTest, ReleaseMemoryAsksEveryRegisteredUser) {
  EXPECT_EQ(0u, ReleaseMemory());
  EXPECT_EQ(0, MemoryUserCount());
  {
    CTestUser small(100), large(4000);
    EXPECT_EQ(2, MemoryUserCount());
    EXPECT_EQ(4000u, large.SizeHint());
    EXPECT_EQ(4100u, ReleaseMemory());
    EXPECT_EQ(1, small.asked);
    EXPECT_EQ(1, large.asked);
    // A user may go away while it is asked.
    new CTestUser(50, /*destroy_self=*/true);
    EXPECT_EQ(3, MemoryUserCount());
    EXPECT_EQ(4150u, ReleaseMemory());
    EXPECT_EQ(2, MemoryUserCount());
  }
  EXPECT_EQ(0, MemoryUserCount());
  EXPECT_EQ(0u, ReleaseMemory());
}

TEST(CMemoryUserTest, TotalSaturates) {
  CTestUser a(0xF0000000u), b(0xF0000000u);
  EXPECT_EQ(UINT32_MAX, ReleaseMemory());
}

// Users registered by the base constructor could be asked by another thread
// before their own part was built ("pure virtual method called").
TEST(CMemoryUserTest, UsersComeAndGoFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        CTestUser user(1);
        if (i % 100 == 0) ReleaseMemory();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, MemoryUserCount());
}

}  // namespace
