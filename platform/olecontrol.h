// Hosting an automation control: the control's object answers calls by
// dispatch id, with positional arguments by value.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/controls.h"
#include "platform/intf.h"

namespace vcl {

// Automation arguments and results: nothing, a 32-bit integer or wide text.
using TOleValue = std::variant<std::monostate, int32_t, std::u16string>;

// A counted automation object (the control's dispatch interface).
class IOleDispatch {
 public:
  virtual bool QueryInterface(const TGUID& iid, IOleDispatch** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // Throws on failure (the call's error).
  virtual TOleValue Invoke(int32_t dispid, const std::vector<TOleValue>& args) = 0;

 protected:
  virtual ~IOleDispatch() = default;
};

// What a wrapper registers about its control class.
struct TControlData {
  TGUID ClassID{};
  TGUID EventIID{};
  int EventCount = 0;
  std::vector<int32_t> EventDispIDs;
};

class TOleControl : public TWinControl {
 public:
  explicit TOleControl(TComponent* owner = nullptr) : TWinControl(owner) {}
  ~TOleControl() override;

  // The hosted control's automation object (counted; the host or a test
  // installs it).
  void SetOleObject(IOleDispatch* obj) { ole_ = IntfPtr<IOleDispatch>::Share(obj); }
  IOleDispatch* OleObject() const { return ole_.Get(); }
  const TControlData& ControlData();

  virtual void Invalidate() {}

 protected:
  virtual void InitControlData(TControlData& data) = 0;

 private:
  IntfPtr<IOleDispatch> ole_;
  TControlData data_;
  bool dataReady_ = false;
};

inline TOleControl::~TOleControl() = default;

inline const TControlData& TOleControl::ControlData() {
  if (!dataReady_) {
    InitControlData(data_);
    dataReady_ = true;
  }
  return data_;
}

}  // namespace vcl
