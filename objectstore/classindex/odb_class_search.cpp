/*
 * Picks the index of a class entry that suits a select and walks the matching objects.
 * FindBySelect packs its arguments into a SearchContext on its stack and passes that through the
 * class walk to SearchClass. SearchClass asks ChooseOwner for the tree to use, and ChooseOwner
 * takes its scores from ChooseIndex. An index that serves the select is walked as a range from the
 * place Find answers; otherwise the identifier index is scanned and TestEntry matches the select
 * entry by entry. The current class and key tag are globals, so scopes set them around the calls
 * that depend on them.
 */
#include "objectstore/classindex/odb_class_search.h"

#include <vector>

#include "objectstore/classindex/odb_class_index.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/btree/odb_select.h"

// Pass 0 scores the descriptors with the ordered bit cleared. Pass 1 sets the bit and runs for an
// ordered and-select that pass 0 left short of the wanted score, or without a find when no score
// is wanted. The best score carries over, so pass 1 must beat pass 0 to change the choice. With
// wanted 3 and scores 0, 2, 3, descriptor 1 is taken and then replaced by 2; with wanted 0 the
// search stops at descriptor 1.
int COdbClassSearch::ChooseIndex(COdbClass* leaf, int entry, COdbClassSet* walked,
                                 COdbSelect* select, int* descriptor, int32_t* defining_class) {
  auto* and_select = dynamic_cast<COdbAndSelect*>(select);
  const uint32_t flags = select != nullptr ? select->GetFlags() : 0;
  const bool ordered = and_select != nullptr && (flags & kOdbSelectOrdered) != 0;
  const int wanted = and_select != nullptr ? and_select->GetWantedScore() : 0;
  int best = 0, candidate = -1;
  int32_t candidate_class = 0;
  bool found = false;
  *defining_class = 0;
  const OdbClassEntry& e = leaf->Entry(entry);
  // Only the reordering bit is put back: the other bits stay as the
  // key-select functions left them (a case-insensitive text index clears
  // the select's case rule so that it compares the way the index is
  // ordered).
  struct RestoreOrdered {
    COdbSelect* select;
    uint32_t flags;
    ~RestoreOrdered() {
      if (select == nullptr) return;
      select->SetFlags((select->GetFlags() & ~kOdbSelectOrdered) | (flags & kOdbSelectOrdered));
    }
  } restore{select, flags};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && !(ordered && (best < wanted || (!found && wanted == 0)))) break;
    if (select != nullptr) {
      select->SetFlags(pass == 0 ? (flags & ~kOdbSelectOrdered) : (flags | kOdbSelectOrdered));
    }
    for (int d = 0; d < e.index_count; ++d) {
      const OdbClassIndexDescriptor& desc = e.descriptors[d];
      if (walked != nullptr) {
        *defining_class = desc.defining_class;
        if (desc.defining_class == 0) continue;
      }
      COdbClassIDScope node_class(desc.index_class);
      COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, desc.key_tag);
      COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(desc.index_class);
      OdbKeySelectFunction function = info != nullptr ? info->GetKeySelectFunction() : nullptr;
      // The answer is cut to its low byte, so 256 would count as 0. Since best starts at 0 and a
      // score must exceed it, a descriptor scoring 0 is not chosen.
      const int score =
          function != nullptr ? static_cast<uint8_t>(function(kOdbRequestCanServe, select, nullptr))
                              : 0;
      if (score > best) {
        best = score;
        candidate = d;
        candidate_class = desc.defining_class;
        found = candidate_class != 0;
      }
      if (found && best >= wanted) break;
    }
  }
  if (!found) return 0;
  // The score reached becomes the wanted score, so a later choice with the same ordered select
  // stops at the first descriptor that equals it.
  if (ordered) and_select->SetWantedScore(static_cast<uint16_t>(best));
  if (walked != nullptr && walked->Contains(candidate_class)) return 0;
  *descriptor = candidate;
  *defining_class = candidate_class;
  return 1;
}

int32_t COdbClassSearch::IndexForSelect(int32_t class_id, COdbSelect* select, int* descriptor,
                                        int32_t* index_class, uint32_t* key_tag) {
  *descriptor = 0;
  *index_class = kOdbClassIDIndex;
  *key_tag = kOdbTagID;
  // Without a select the class id comes back unchecked, whether or not the class has an entry.
  if (select == nullptr) return class_id;
  int index = 0;
  COdbClass* leaf = COdbClassIndex::FindClassEntry(class_id, &index);
  if (leaf == nullptr) return 0;
  COdbRefPtr<COdbNodeBase> hold(leaf);
  int d = 0;
  int32_t defining = 0;
  if (ChooseIndex(leaf, index, nullptr, select, &d, &defining) == 0) return 0;
  *descriptor = d;
  *index_class = leaf->Entry(index).descriptors[d].index_class;
  *key_tag = leaf->Entry(index).descriptors[d].key_tag;
  return defining;
}

bool COdbClassSearch::ChooseOwner(COdbClass* leaf, int entry, COdbSelect* select,
                                  COdbClass** owner, int* owner_entry, int* owner_descriptor,
                                  bool* served) {
  *served = false;
  if (leaf->Entry(entry).index_count == 0) return false;
  int d = 0;
  int32_t defining = 0;
  if (select != nullptr && ChooseIndex(leaf, entry, nullptr, select, &d, &defining) != 0) {
    // A tree marked for rebuild may lack objects, so it is passed over and the identifier index is
    // scanned instead.
    if (COdbClassIndex::FindOwner(leaf, entry, d, owner, owner_entry, owner_descriptor) &&
        (*owner)->Entry(*owner_entry).descriptors[*owner_descriptor].rebuild == 0) {
      *served = true;
      return true;
    }
  }
  *owner = leaf;
  *owner_entry = entry;
  *owner_descriptor = 0;
  return true;
}

namespace {

struct SearchContext {
  COdbSelect* select;
  int16_t b;
  OdbNodeVisitor function;
  intptr_t a;
  bool deep;
  COdbClassRestriction restriction;
};

struct EntryTest {
  SearchContext* context;
  COdbSelect* select;
};

// A non-zero answer ends the walk. An appended object therefore answers 0, while a lone first
// match answers its own address. An entry that yields no object is passed over.
intptr_t Deliver(SearchContext* c, COdbNodeBase* leaf, int index) {
  if (c->function != nullptr) return c->function(leaf, index, c->b, c->a);
  COdbPersist* object = leaf->GetEntryObject(index);
  if (object == nullptr) return 0;
  object->AddRef();
  if (c->a != 0) {
    reinterpret_cast<std::vector<COdbPersist*>*>(c->a)->push_back(object);
    return 0;
  }
  return reinterpret_cast<intptr_t>(object);
}

intptr_t TestEntry(COdbNodeBase* leaf, int index, intptr_t, intptr_t argument) {
  auto* test = reinterpret_cast<EntryTest*>(argument);
  int position = 0;
  if (test->select != nullptr &&
      test->select->Match(leaf, index, &position) != kOdbMatchAccepted) {
    return 0;
  }
  return Deliver(test->context, leaf, index);
}

intptr_t SearchClass(COdbNodeBase* node, int index, intptr_t, intptr_t argument) {
  auto* c = reinterpret_cast<SearchContext*>(argument);
  auto* leaf = static_cast<COdbClass*>(node);
  const int32_t class_id = leaf->Entry(index).class_id;
  COdbClass* owner = nullptr;
  int oe = 0, od = 0;
  bool served = false;
  if (!COdbClassSearch::ChooseOwner(leaf, index, c->select, &owner, &oe, &od, &served)) return 0;
  COdbRefPtr<COdbNodeBase> hold_owner(owner);
  COdbNodeBase* root = owner->GetIndexRoot(oe, od, false);
  // A missing tree means nothing to find here; 0 lets the class walk go on.
  if (root == nullptr) return 0;
  COdbRefPtr<COdbNodeBase> hold_root(root);
  const OdbClassIndexDescriptor& desc = owner->Entry(oe).descriptors[od];
  COdbObjectIDScope object_class(owner->Entry(oe).class_id);
  COdbSelect* use = c->select;
  // A shared tree holds other classes' objects: keep to this class.
  if (od != 0 && (owner != leaf || owner->GetUseCount(oe, od) > 1)) {
    use = c->restriction.For(c->select, class_id, false);
  }
  COdbClassIDScope node_class(desc.index_class);
  COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, desc.key_tag);
  intptr_t r = 0;
  if (served) {
    int at = 0;
    COdbNodeBase* place = root->Find(use, &at);
    if (place != nullptr) {
      r = place->ForEachInRange(at, use, c->function,
                                reinterpret_cast<std::vector<COdbPersist*>*>(c->a), c->b);
    }
  } else {
    EntryTest test{c, use};
    r = COdbNodeBase::ForEachEntry(root, nullptr, &TestEntry, reinterpret_cast<intptr_t>(&test));
  }
  // When an array is being filled the range walk's answer is dropped, because a non-zero value
  // here would end the class walk before the remaining classes were searched.
  if (c->function == nullptr && c->a != 0) return 0;
  return r;
}

}  // namespace

intptr_t COdbClassSearch::FindBySelect(int32_t class_id, COdbSelect* select, bool deep,
                                       OdbNodeVisitor function, intptr_t a, int16_t b) {
  SearchContext context{select, b, function, a, deep, {}};
  return COdbClassIndex::ForEachClass(class_id, 0, true, deep, &SearchClass,
                                      reinterpret_cast<intptr_t>(&context));
}
