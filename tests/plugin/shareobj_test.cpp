// The owning hashed list.
#include <gtest/gtest.h>

#include "shared/ShareObj.h"

using namespace vcl;

namespace {

// Records its own destruction; may refuse it.
class Tracked : public TObject {
 public:
  Tracked(std::vector<int>& log, int id, bool throws = false) : log_(log), id_(id), throws_(throws) {}
  void BeforeDestruction() override {
    log_.push_back(id_);
    if (throws_) throw std::runtime_error("destructor raises");
  }

 private:
  std::vector<int>& log_;
  int id_;
  bool throws_;
};

TEST(ObjectHashedList, OutOfRangeIndexesChangeNothing) {
  std::vector<int> freed;
  TObjectHashedList list;
  list.AddObject("a", new Tracked(freed, 1));
  EXPECT_NO_THROW(list.FreeAndDelete(-1));
  EXPECT_NO_THROW(list.FreeAndDelete(1));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_TRUE(freed.empty());
}

TEST(ObjectHashedList, ClearAndDestroyFreeLastFirstIncludingEntriesWithoutObject) {
  for (bool destroy : {false, true}) {
    std::vector<int> freed;
    auto* list = new TObjectHashedList();
    list->AddObject("a", new Tracked(freed, 1));
    list->Add("no object");
    list->AddObject("b", new Tracked(freed, 2));
    list->AddObject("c", new Tracked(freed, 3));
    if (destroy) {
      delete list;
    } else {
      list->Clear();
      EXPECT_EQ(list->Count(), 0);
      delete list;
    }
    EXPECT_EQ(freed, (std::vector<int>{3, 2, 1})) << (destroy ? "destroy" : "clear");
  }
}

TEST(ObjectHashedList, ARaisingDestructorIsSwallowedAndTheEntryStillGoes) {
  std::vector<int> freed;
  TObjectHashedList list;
  list.AddObject("a", new Tracked(freed, 1));
  list.AddObject("b", new Tracked(freed, 2, true));
  list.AddObject("c", new Tracked(freed, 3));
  EXPECT_NO_THROW(list.FreeAndDelete(1));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf("b"), -1);
  list.AddObject("d", new Tracked(freed, 4, true));
  EXPECT_NO_THROW(list.Clear());  // goes on past the raising one
  EXPECT_EQ(freed, (std::vector<int>{2, 4, 3, 1}));
}

TEST(ObjectHashedList, BaseDeleteLeavesTheObjectAlive) {
  std::vector<int> freed;
  auto* obj = new Tracked(freed, 1);
  {
    TObjectHashedList list;
    list.AddObject("a", obj);
    list.Delete(0);
  }
  EXPECT_TRUE(freed.empty());
  TObject::Free(obj);
  EXPECT_EQ(freed, std::vector<int>{1});
}

TEST(ObjectHashedList, LooksUpByHashIgnoringCase) {
  TObjectHashedList list;
  list.Add("Alpha=1");
  list.Add("beta=2");
  EXPECT_EQ(list.IndexOf("ALPHA=1"), 0);
  EXPECT_EQ(list.IndexOfName("BETA"), 1);
  list.Delete(0);
  EXPECT_EQ(list.IndexOfName("beta"), 0);
}

}  // namespace
