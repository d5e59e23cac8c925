// Counted interfaces in the manner of COM: interface ids, and one small
// smart pointer that holds one reference. Host services and automation
// controls are both reached through these.
#pragma once
#include <cstdint>
#include <utility>

namespace vcl {

struct TGUID {
  uint32_t D1;
  uint16_t D2, D3;
  uint8_t D4[8];
  bool operator==(const TGUID&) const = default;
};

// One counted reference to anything with AddRef and Release. Adopt takes
// over a reference that a call returned; Share takes a new one.
template <class T>
class IntfPtr {
 public:
  IntfPtr() = default;
  static IntfPtr Adopt(T* p) {
    IntfPtr r;
    r.p_ = p;
    return r;
  }
  static IntfPtr Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  IntfPtr(const IntfPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  IntfPtr(IntfPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  IntfPtr& operator=(IntfPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~IntfPtr() { Reset(); }
  void Reset() {
    if (T* p = p_) {
      p_ = nullptr;
      p->Release();
    }
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace vcl
