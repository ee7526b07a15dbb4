/*
 * Checks the intrusive list with small named nodes, comparing the names from head to tail with an
 * expected string. Most tests change a list and then call Order, which also verifies the back
 * links, the count and each node's list pointer. The remaining ones cover lifetimes: a list
 * destroyed before its nodes, nodes destroyed while listed, and callbacks that remove or delete
 * the node they are given.
 */
#include "foundation/link_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Item : CLinkNode {
  explicit Item(char n) : name(n) {}
  char name;
};

// The names from head to tail, checked against the walk from tail to head
// and against the count, so a broken back link shows up too.
std::string Order(const CLinkList& list) {
  std::string forward, backward;
  for (CLinkNode* n = list.Head(); n != nullptr; n = n->Next()) {
    EXPECT_EQ(&list, n->List());
    forward += static_cast<Item*>(n)->name;
  }
  // Each name goes in at the front, so a sound backward walk spells the same string as the forward
  // one.
  for (CLinkNode* n = list.Tail(); n != nullptr; n = n->Prev())
    backward.insert(backward.begin(), static_cast<Item*>(n)->name);
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(static_cast<int32_t>(forward.size()), list.Count());
  EXPECT_EQ(forward.empty(), list.IsEmpty());
  return forward;
}

class CLinkListTest : public ::testing::Test {
 protected:
  Item a{'a'}, b{'b'}, c{'c'}, d{'d'};
  // Declared after the items, so it is destroyed first and unlinks whatever a test left in it; the
  // items' destructors then find no list.
  CLinkList list;
};

TEST_F(CLinkListTest, InsertionsLinkBothWays) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so each case gets its list
    // and items as arguments.
    void (*build)(CLinkList&, Item&, Item&, Item&, Item&);
    const char* order;
  } cases[] = {
      {"tails", [](CLinkList& l, Item& a, Item& b, Item& c, Item&) {
         l.AddTail(&a); l.AddTail(&b); l.AddTail(&c); }, "abc"},
      {"heads", [](CLinkList& l, Item& a, Item& b, Item& c, Item&) {
         l.AddHead(&a); l.AddHead(&b); l.AddHead(&c); }, "cba"},
      {"after tail", [](CLinkList& l, Item& a, Item& b, Item&, Item&) {
         l.AddTail(&a); l.InsertAfter(&a, &b); }, "ab"},
      {"after middle", [](CLinkList& l, Item& a, Item& b, Item& c, Item&) {
         l.AddTail(&a); l.AddTail(&c); l.InsertAfter(&a, &b); }, "abc"},
      {"before head", [](CLinkList& l, Item& a, Item& b, Item&, Item&) {
         l.AddTail(&b); l.InsertBefore(&b, &a); }, "ab"},
      {"before middle", [](CLinkList& l, Item& a, Item& b, Item& c, Item& d) {
         // Both inserts go before d, so the later one lands nearer to it: "ad", then "abd", then
         // "abcd".
         l.AddTail(&a); l.AddTail(&d); l.InsertBefore(&d, &b); l.InsertBefore(&d, &c); }, "abcd"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CLinkList l;
    // Here the items are declared after the list and die first, so each one takes itself out of
    // `l`.
    Item a('a'), b('b'), c('c'), d('d');
    k.build(l, a, b, c, d);
    EXPECT_EQ(k.order, Order(l));
  }
}

TEST_F(CLinkListTest, RemoveRelinksNeighboursAndKeepsTheNodesOwnLinks) {
  for (Item* node : {&a, &b, &c, &d}) list.AddTail(node);
  EXPECT_EQ(1, list.Remove(&b));
  EXPECT_EQ("acd", Order(list));
  EXPECT_EQ(nullptr, b.List());
  // b still points at its former neighbours although they now link past it, so only List() tells
  // that it is out.
  EXPECT_EQ(&c, b.Next());
  EXPECT_EQ(&a, b.Prev());
  EXPECT_EQ(0, list.Remove(&b));
  EXPECT_EQ("acd", Order(list));

  // d is the tail, so this takes the branch that moves m_tail back to c.
  EXPECT_EQ(1, list.Remove(&d));
  EXPECT_EQ("ac", Order(list));
  EXPECT_EQ(&a, list.RemoveHead());
  EXPECT_EQ("c", Order(list));
  // c is the only node left, so this removal must clear both head and tail.
  EXPECT_EQ(&c, list.RemoveHead());
  EXPECT_EQ("", Order(list));
  EXPECT_EQ(nullptr, list.RemoveHead());
  EXPECT_EQ(0, list.Count());
  EXPECT_EQ(nullptr, list.Tail());

  // A removed node can be listed again.
  list.AddTail(&b);
  list.AddHead(&a);
  // b still carried links to a and c from its removal; both walks agree only because linking
  // overwrote them.
  EXPECT_EQ("ab", Order(list));
}

TEST_F(CLinkListTest, DestroyingTheListLeavesItsNodesAliveAndUnlisted) {
  auto other = std::make_unique<CLinkList>();
  other->AddTail(&a);
  other->AddTail(&b);
  other.reset();
  EXPECT_EQ(nullptr, a.List());
  EXPECT_EQ(nullptr, b.List());
  // Adding a again needs its list pointer to be null, which debug builds assert in Link.
  list.AddTail(&a);
  EXPECT_EQ("a", Order(list));
}

TEST_F(CLinkListTest, DestroyingAListedNodeRemovesItFirst) {
  list.AddTail(&a);
  {
    // Leaves scope while it sits between a and b, so its destructor has to join those two.
    Item temporary('t');
    list.AddTail(&temporary);
    list.AddTail(&b);
    EXPECT_EQ("atb", Order(list));
  }
  EXPECT_EQ("ab", Order(list));
}

TEST_F(CLinkListTest, FindFirstReturnsTheFirstMatchAndPassesItsArguments) {
  for (Item* node : {&a, &b, &c, &d}) list.AddTail(node);
  char wanted_a = 'c', wanted_b = 'b';
  auto is_either = [](CLinkNode* node, void* x, void* y) -> int {
    char name = static_cast<Item*>(node)->name;
    return name == *static_cast<char*>(x) || name == *static_cast<char*>(y) ? 0 : 1;
  };
  // Both b and c match, and b wins because the list order decides, not the order of the arguments.
  // It matches through the second argument only, so that one must arrive too.
  EXPECT_EQ(&b, list.FindFirst(is_either, &wanted_a, &wanted_b));
  char none = 'z';
  EXPECT_EQ(nullptr, list.FindFirst(is_either, &none, &none));
  // The predicate's true is turned into the 0 that FindFirst stops on.
  EXPECT_EQ(&d, list.FindFirstIf([](CLinkNode* n) { return static_cast<Item*>(n)->name == 'd'; }));
  CLinkList empty;
  EXPECT_EQ(nullptr, empty.FindFirstIf([](CLinkNode*) { return true; }));
}

TEST_F(CLinkListTest, FindFirstCallbacksMayRemoveOrDestroyTheirNode) {
  for (Item* node : {&a, &b, &c}) list.AddTail(node);
  std::string visited;
  EXPECT_EQ(nullptr, list.FindFirstIf([&](CLinkNode* n) {
    visited += static_cast<Item*>(n)->name;
    list.Remove(n);
    // Answering false keeps the walk going, so it must get past nodes that are no longer listed.
    return false;
  }));
  EXPECT_EQ("abc", visited);
  EXPECT_EQ("", Order(list));

  // The list does not own these heap nodes; the callback below deletes them.
  for (int i = 0; i < 3; ++i) list.AddTail(new Item('x'));
  int destroyed = 0;
  EXPECT_EQ(nullptr, list.FindFirstIf([&](CLinkNode* n) {
    // The virtual destructor unlinks the node from the list during the walk, which goes on with
    // the next pointer read beforehand.
    delete n;
    ++destroyed;
    return false;
  }));
  EXPECT_EQ(3, destroyed);
  EXPECT_EQ("", Order(list));
}

// A list that counts calls, as a locked list overrides the same slots.
class CCountingList : public CLinkList {
 public:
  int Remove(CLinkNode* node) override {
    ++removes;
    return CLinkList::Remove(node);
  }
  int removes = 0;
};

TEST(CLinkNodeTest, ANodeLeavesItsListThroughTheListsOwnRemove) {
  CCountingList list;
  {
    Item a('a');
    list.AddTail(&a);
  }
  // The count comes from the node's destructor, which calls Remove virtually. Had it called
  // CLinkList::Remove directly, the node would still be unlinked but the count would stay 0.
  EXPECT_EQ(1, list.removes);
  EXPECT_EQ(0, list.Count());
}

TEST(CPayloadNodeTest, CarriesItsOwner) {
  struct Owner {
    int id = 5;
    // The node stores a pointer to the Owner that contains it, so the Owner must stay at the same
    // address.
    CPayloadNode<Owner> node{this};
  } owner;
  CLinkList list;
  list.AddTail(&owner.node);
  // The list hands back plain CLinkNode pointers; the downcast is valid because the node added was
  // a CPayloadNode<Owner>.
  EXPECT_EQ(5, static_cast<CPayloadNode<Owner>*>(list.Head())->Payload()->id);
}

}  // namespace
