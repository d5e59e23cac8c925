// Objects, components, ownership and free notification.
//
// Ownership is not parenthood: a component's owner destroys it and lists it
// in Components() in creation order; a control's parent only places it on
// screen. Destroy objects with Free(): it runs the tear-down (subscribers are
// told, owned components go last-first) while the whole object is still
// alive, then deletes it.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace vcl {

// The general exception class of the platform is std::exception; this one
// carries the platform's own failures.
class EPlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one shape of the platform's index checks: throws EPlatformError
// "<what> out of bounds (<index>)" unless 0 <= index < count.
[[noreturn]] void ThrowIndexError(const char* what, int64_t index);
inline void CheckIndex(int64_t index, int64_t count, const char* what) {
  if (index < 0 || index >= count) [[unlikely]]
    ThrowIndexError(what, index);
}

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // Tear-down that runs before the C++ destructors, with the object whole.
  // May throw: Free() still reclaims the object and then lets the exception
  // out, which is how a "destructor that raises" looks on this platform.
  virtual void BeforeDestruction() {}

  // Destroys the object; nothing happens for nullptr.
  static void Free(TObject* obj);
};

// Free() as a free function for any object pointer, nulling the pointer first.
template <class T>
void FreeAndNil(T*& p) {
  T* q = p;
  p = nullptr;
  TObject::Free(q);
}

struct FreeDeleter {
  void operator()(TObject* o) const { TObject::Free(o); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// Class tests: exactly this class, or this class or one derived from it.
template <class T, class U>
bool IsExactly(const U* obj) {
  return obj != nullptr && typeid(*obj) == typeid(T);
}
template <class T, class U>
bool Is(const U* obj) {
  return dynamic_cast<const T*>(obj) != nullptr;
}

class TComponent;

enum class TOperation { opInsert, opRemove };

// Anything that refers to a component without owning it subscribes and is
// told when the component goes.
class IFreeNotify {
 public:
  virtual void FreeNotify(TComponent* gone) = 0;

 protected:
  ~IFreeNotify() = default;
};

class TComponent : public TObject, private IFreeNotify {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  void BeforeDestruction() override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t tag) { tag_ = tag; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  // Searches owned components by name (not recursively), like FindComponent.
  TComponent* FindComponent(const std::string& name) const;

  // Moves a component between owners (the owner's list keeps creation order
  // for everything else).
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);

  // VCL style: `subscriber` gets Notification(this, opRemove) when this goes.
  void FreeNotification(TComponent* subscriber);
  void RemoveFreeNotification(TComponent* subscriber);
  // Plain sinks (weak references, dialogs that are no components).
  void Subscribe(IFreeNotify* sink);
  void Unsubscribe(IFreeNotify* sink);

  bool Destroying() const { return destroying_; }

 protected:
  virtual void Notification(TComponent* component, TOperation op);

 private:
  void FreeNotify(TComponent* gone) override;
  void TearDown();

  TComponent* owner_ = nullptr;
  std::string name_;
  intptr_t tag_ = 0;
  std::vector<TComponent*> components_;
  std::vector<IFreeNotify*> sinks_;
  std::vector<TComponent*> observing_;  // components this one subscribed to
  bool destroying_ = false;
  bool torn_down_ = false;
};

// A reference to a component that it does not own; becomes null when the
// component is destroyed.
template <class T>
class TWeak final : private IFreeNotify {
 public:
  TWeak() = default;
  explicit TWeak(T* p) { Reset(p); }
  TWeak(const TWeak& o) { Reset(o.ptr_); }
  TWeak& operator=(const TWeak& o) {
    Reset(o.ptr_);
    return *this;
  }
  TWeak& operator=(T* p) {
    Reset(p);
    return *this;
  }
  ~TWeak() { Reset(nullptr); }

  void Reset(T* p) {
    if (p == ptr_) return;
    if (ptr_) static_cast<TComponent*>(ptr_)->Unsubscribe(this);
    ptr_ = p;
    if (ptr_) static_cast<TComponent*>(ptr_)->Subscribe(this);
  }
  T* Get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  void FreeNotify(TComponent* gone) override {
    if (static_cast<TComponent*>(ptr_) == gone) ptr_ = nullptr;
  }
  T* ptr_ = nullptr;
};

}  // namespace vcl
