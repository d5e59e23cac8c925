// For the host's side of the interfaces: a reference count on an object
// that the host owns and keeps alive. Release never frees; the count tells
// whether every reference handed out has come back.
#pragma once
#include "host/Interfaces.h"

namespace host {

template <class I>
class Counted : public I {
 public:
  HRESULT QueryInterface(const TGUID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  int refs = 0;
};

}  // namespace host
