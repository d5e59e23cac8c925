#include "platform/object.h"

#include <algorithm>
#include <exception>

namespace vcl {

void TObject::Free(TObject* obj) {
  if (!obj) return;
  std::exception_ptr failure;
  try {
    obj->BeforeDestruction();
  } catch (...) {
    failure = std::current_exception();
  }
  delete obj;
  if (failure) std::rethrow_exception(failure);
}

void ThrowIndexError(const char* what, int64_t index) {
  throw EPlatformError(std::string(what) + " out of bounds (" + std::to_string(index) + ")");
}

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent* TComponent::Components(int index) const {
  CheckIndex(index, ComponentCount(), "List index");
  return components_[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  for (TComponent* c : components_)
    if (c->Name() == name) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* c) {
  if (c->owner_) c->owner_->RemoveComponent(c);
  components_.push_back(c);
  c->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it == components_.end()) return;
  components_.erase(it);
  c->owner_ = nullptr;
  Notification(c, TOperation::opRemove);
}

void TComponent::FreeNotification(TComponent* subscriber) {
  if (!subscriber || subscriber == this) return;
  Subscribe(subscriber);
  if (std::find(subscriber->observing_.begin(), subscriber->observing_.end(), this) == subscriber->observing_.end())
    subscriber->observing_.push_back(this);
}
void TComponent::RemoveFreeNotification(TComponent* subscriber) {
  if (!subscriber) return;
  Unsubscribe(subscriber);
  std::erase(subscriber->observing_, this);
}

void TComponent::FreeNotify(TComponent* gone) {
  std::erase(observing_, gone);
  Notification(gone, TOperation::opRemove);
}

void TComponent::Subscribe(IFreeNotify* sink) {
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}
void TComponent::Unsubscribe(IFreeNotify* sink) { std::erase(sinks_, sink); }

void TComponent::Notification(TComponent*, TOperation) {}

// Subscribers first, then the owned components last-first. A subscriber
// may unsubscribe others while it is told, so take one at a time. Every
// subscriber is told even when one of them fails, or the rest would keep
// a pointer to a destroyed object; the first failure goes on afterwards.
void TComponent::TearDown() {
  if (torn_down_) return;
  torn_down_ = true;
  destroying_ = true;
  // Nobody we watch may call us back once we are gone.
  for (TComponent* watched : observing_) watched->Unsubscribe(this);
  observing_.clear();
  std::exception_ptr failure;
  while (!sinks_.empty()) {
    IFreeNotify* sink = sinks_.back();
    sinks_.pop_back();
    // Components that subscribed each other drop the reverse link too.
    try {
      sink->FreeNotify(this);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  while (!components_.empty()) {
    TComponent* c = components_.back();
    try {
      Free(c);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // Free() removed it from the list on its way out.
    if (!components_.empty() && components_.back() == c) components_.pop_back();
  }
  if (failure) std::rethrow_exception(failure);
}

void TComponent::BeforeDestruction() { TearDown(); }

TComponent::~TComponent() {
  // Reached without Free(): do the tear-down late rather than never.
  try {
    TearDown();
  } catch (...) {
  }
  if (owner_) owner_->RemoveComponent(this);
}

}  // namespace vcl
