/*
 * Checks a walk whose callback removes the nodes it visits, several threads changing one list at
 * once, and a list destroyed before its nodes.
 */
#include "foundation/locked_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "foundation/thread_test_util.h"

namespace {

class CLockedListTest : public ThreadSystemFixture {};

TEST_F(CLockedListTest, FindFirstRunsUnderTheLockAndMayRemoveItsNode) {
  CLockedList list;
  CLinkNode a, b, c;
  list.AddTail(&a);
  list.AddTail(&c);
  list.InsertBefore(&c, &b);
  struct Walk {
    CLockedList* list;
    int visited = 0;
    bool held = true;
  } walk{&list};
  CLinkNode* found = list.FindFirst(
      [](CLinkNode* node, void* arg, void*) -> int {
        auto* w = static_cast<Walk*>(arg);
        // The flag is ANDed with its old value, so one visit without the lock leaves it false for
        // good.
        w->held = w->held && w->list->IsHeldByCurrentThread();
        ++w->visited;
        w->list->Remove(node);  // the lock is recursive
        return 1;
      },
      &walk, nullptr);
  // The callback returns 1 on each visit and the walk still goes through a, b and c, so nonzero
  // means go on here; null says that no node ended it.
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(walk.visited, 3);
  EXPECT_TRUE(walk.held);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.OwnerForTesting(), nullptr);
}

TEST_F(CLockedListTest, ThreadsAddAndRemoveConcurrently) {
  CLockedList list;
  constexpr int kThreads = 4;
  constexpr int kNodes = 200;
  std::vector<std::unique_ptr<TestThreadHandle>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::make_unique<TestThreadHandle>([&](CTestThread*) {
      // Owned by the thread, so the nodes are gone before Join returns, while the list outlives
      // the threads.
      std::vector<CLinkNode> nodes(kNodes);
      for (int round = 0; round < 5; ++round) {
        for (CLinkNode& n : nodes) list.AddTail(&n);
        for (CLinkNode& n : nodes) EXPECT_EQ(list.Remove(&n), 1);
      }
      for (CLinkNode& n : nodes) list.AddHead(&n);
      // The nodes' destructors take them out through the locked Remove.
    }));
  }
  for (auto& t : threads) ASSERT_TRUE(t->Join());
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.RemoveHead(), nullptr);
}

TEST_F(CLockedListTest, DestroyedListLeavesItsNodesUnlisted) {
  // Declared outside the inner block so that the nodes outlive the list.
  CLinkNode a, b;
  {
    CLockedList list;
    list.AddTail(&a);
    list.InsertAfter(&a, &b);
  }
  EXPECT_EQ(a.List(), nullptr);
  EXPECT_EQ(b.List(), nullptr);
}

}  // namespace
