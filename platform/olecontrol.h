// Hosting an automation control: the control's object answers calls by
// dispatch id, with positional arguments by value.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/controls.h"

namespace vcl {

struct TOleGUID {
  uint32_t D1;
  uint16_t D2, D3;
  uint8_t D4[8];
  bool operator==(const TOleGUID&) const = default;
};

// Automation arguments and results: nothing, a 32-bit integer or wide text.
using TOleValue = std::variant<std::monostate, int32_t, std::u16string>;

// A counted automation object (the control's dispatch interface).
class IOleDispatch {
 public:
  virtual bool QueryInterface(const TOleGUID& iid, IOleDispatch** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // Throws on failure (the call's error).
  virtual TOleValue Invoke(int32_t dispid, const std::vector<TOleValue>& args) = 0;

 protected:
  virtual ~IOleDispatch() = default;
};

// What a wrapper registers about its control class.
struct TControlData {
  TOleGUID ClassID{};
  TOleGUID EventIID{};
  int EventCount = 0;
  std::vector<int32_t> EventDispIDs;
};

class TOleControl : public TWinControl {
 public:
  explicit TOleControl(TComponent* owner = nullptr) : TWinControl(owner) {}
  ~TOleControl() override;

  // The hosted control's automation object (counted; the host or a test
  // installs it).
  void SetOleObject(IOleDispatch* obj);
  IOleDispatch* OleObject() const { return ole_; }
  const TControlData& ControlData();

  virtual void Invalidate() {}

 protected:
  virtual void InitControlData(TControlData& data) = 0;

 private:
  IOleDispatch* ole_ = nullptr;
  TControlData data_;
  bool dataReady_ = false;
};

inline TOleControl::~TOleControl() {
  if (ole_) ole_->Release();
}

inline void TOleControl::SetOleObject(IOleDispatch* obj) {
  if (obj) obj->AddRef();
  if (ole_) ole_->Release();
  ole_ = obj;
}

inline const TControlData& TOleControl::ControlData() {
  if (!dataReady_) {
    InitControlData(data_);
    dataReady_ = true;
  }
  return data_;
}

}  // namespace vcl
