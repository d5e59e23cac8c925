#include "cell/CELL50Lib_TLB.h"

#include "platform/text.h"

using vcl::TOleValue;

TCell::~TCell() = default;

void TCell::InitControlData(vcl::TControlData& data) {
  data.ClassID = cell::CLASS_Cell;
  data.EventIID = cell::DIID__DCell2000Events;
  data.EventCount = 42;
  data.EventDispIDs.clear();
  for (int32_t id = 1; id <= 42; ++id) data.EventDispIDs.push_back(id);
}

vcl::IOleDispatch* TCell::DefaultInterface() {
  if (intf_) return intf_.Get();
  vcl::IOleDispatch* obj = OleObject();
  vcl::IOleDispatch* found = nullptr;
  const bool answered = obj && obj->QueryInterface(cell::DIID__DCell2000, &found);
  auto adopted = vcl::IntfPtr<vcl::IOleDispatch>::Adopt(found);
  if (!answered || !adopted) throw vcl::EPlatformError("Cell 控件不支持 _DCell2000 接口");
  intf_ = std::move(adopted);
  return intf_.Get();
}

// Each call holds its own reference for its duration.
TOleValue TCell::Call(int32_t dispid, const std::vector<TOleValue>& args) {
  auto intf = vcl::IntfPtr<vcl::IOleDispatch>::Share(DefaultInterface());
  return intf->Invoke(dispid, args);
}

int32_t TCell::CallInt(int32_t dispid, const std::vector<TOleValue>& args) {
  TOleValue r = Call(dispid, args);
  if (auto* i = std::get_if<int32_t>(&r)) return *i;
  throw vcl::EPlatformError("Cell 控件返回了非整数结果 (dispid " + std::to_string(dispid) + ")");
}

void TCell::Invalidate() { RefreshDisplay(); }

int32_t TCell::CurrentSheetIndex() { return CallInt(cell::dispid::CurrentSheetIndex, {}); }
void TCell::PreviewSheetPages(int32_t mode, int32_t sheet) { Call(cell::dispid::PreviewSheetPages, {mode, sheet}); }
void TCell::PrintSheetPages(int32_t mode, int32_t sheet) { Call(cell::dispid::PrintSheetPages, {mode, sheet}); }
void TCell::OpenFindPanel(int32_t mode) { Call(cell::dispid::OpenFindPanel, {mode}); }

int32_t TCell::SaveExcelCopy(const std::string& path) {
  TOleValue r = Call(cell::dispid::SaveExcelCopy, {base::Utf8ToUtf16(path)});
  auto* i = std::get_if<int32_t>(&r);
  return i ? *i : 0;
}

int32_t TCell::SheetTotal() { return CallInt(cell::dispid::SheetTotal, {}); }
int32_t TCell::ColumnTotal(int32_t sheet) { return CallInt(cell::dispid::ColumnTotal, {sheet}); }
int32_t TCell::RowTotal(int32_t sheet) { return CallInt(cell::dispid::RowTotal, {sheet}); }
int32_t TCell::FormulaFlag(int32_t col, int32_t row, int32_t sheet) { return CallInt(cell::dispid::FormulaFlag, {col, row, sheet}); }

std::string TCell::FormulaText(int32_t col, int32_t row, int32_t sheet) {
  TOleValue r = Call(cell::dispid::FormulaText, {col, row, sheet});
  if (auto* s = std::get_if<std::u16string>(&r)) return base::Utf16ToUtf8(*s);
  return {};
}

void TCell::RefreshDisplay() { Call(cell::dispid::RefreshDisplay, {}); }
