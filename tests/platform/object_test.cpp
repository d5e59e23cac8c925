// Ownership and free notification: who is told, in which order, and that
// nothing keeps a pointer to a destroyed component.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/object.h"

using namespace vcl;

namespace {

// Records its own going and what it is told; may fail when told.
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::vector<std::string>& log, std::string name, bool failWhenTold = false)
      : TComponent(owner), log_(log), failWhenTold_(failWhenTold) {
    SetName(std::move(name));
  }
  void BeforeDestruction() override {
    log_.push_back("free " + Name());
    TComponent::BeforeDestruction();
  }

 protected:
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op != TOperation::opRemove) return;
    log_.push_back(Name() + " told " + c->Name());
    if (failWhenTold_) throw std::runtime_error("notification fails");
  }

 private:
  std::vector<std::string>& log_;
  bool failWhenTold_;
};

TEST(Ownership, SubscribersAreToldBeforeOwnedComponentsGoLastFirst) {
  std::vector<std::string> log;
  auto* owner = new Probe(nullptr, log, "owner");
  new Probe(owner, log, "a");
  new Probe(owner, log, "b");
  Probe watcher(nullptr, log, "watcher");
  owner->FreeNotification(&watcher);
  TWeak<TComponent> weak(owner);
  TObject::Free(owner);
  EXPECT_FALSE(weak);
  EXPECT_EQ(log, (std::vector<std::string>{"free owner", "watcher told owner", "free b", "owner told b", "free a",
                                           "owner told a"}));
}

TEST(Ownership, ASubscriberThatFailsDoesNotKeepTheOthersFromBeingTold) {
  std::vector<std::string> log;
  auto* gone = new Probe(nullptr, log, "gone");
  auto* child = new Probe(gone, log, "child");
  TWeak<Probe> weakChild(child);
  TWeak<TComponent> weak(gone);
  Probe failing(nullptr, log, "failing", true);
  gone->FreeNotification(&failing);  // subscribed last: told first
  EXPECT_THROW(TObject::Free(gone), std::runtime_error);
  EXPECT_FALSE(weak);
  EXPECT_FALSE(weakChild);
  // `failing` leaves later without calling back into the destroyed one (ASan).
}

}  // namespace
