// The Cell report control's wrapper: its eleven operations by dispatch id,
// text converted to wide text at the call.
#pragma once
#include <string>

#include "platform/olecontrol.h"

namespace cell {

// {01E85C96-0576-423C-AA35-4DE078412088}
constexpr vcl::TGUID CLASS_Cell{0x01E85C96, 0x0576, 0x423C, {0xAA, 0x35, 0x4D, 0xE0, 0x78, 0x41, 0x20, 0x88}};
// {A8B053A1-ACBB-47B1-9ECC-5A286BBB7B20}
constexpr vcl::TGUID DIID__DCell2000{0xA8B053A1, 0xACBB, 0x47B1, {0x9E, 0xCC, 0x5A, 0x28, 0x6B, 0xBB, 0x7B, 0x20}};
// {F53A643C-65AE-4147-9AAC-1E289474D747}
constexpr vcl::TGUID DIID__DCell2000Events{0xF53A643C, 0x65AE, 0x4147, {0x9A, 0xAC, 0x1E, 0x28, 0x94, 0x74, 0xD7, 0x47}};

namespace dispid {
constexpr int32_t CurrentSheetIndex = 111;
constexpr int32_t PreviewSheetPages = 132;
constexpr int32_t PrintSheetPages = 133;
constexpr int32_t OpenFindPanel = 221;
constexpr int32_t SaveExcelCopy = 129;
constexpr int32_t SheetTotal = 228;
constexpr int32_t ColumnTotal = 38;
constexpr int32_t RowTotal = 40;
constexpr int32_t FormulaFlag = 121;
constexpr int32_t FormulaText = 327;
constexpr int32_t RefreshDisplay = 265;
}  // namespace dispid

}  // namespace cell

class TCell : public vcl::TOleControl {
 public:
  explicit TCell(vcl::TComponent* owner = nullptr) : TOleControl(owner) {}
  ~TCell() override;

  void Invalidate() override;

  int32_t CurrentSheetIndex();
  void PreviewSheetPages(int32_t mode, int32_t sheet);
  void PrintSheetPages(int32_t mode, int32_t sheet);
  void OpenFindPanel(int32_t mode);
  int32_t SaveExcelCopy(const std::string& path);
  int32_t SheetTotal();
  int32_t ColumnTotal(int32_t sheet);
  int32_t RowTotal(int32_t sheet);
  int32_t FormulaFlag(int32_t col, int32_t row, int32_t sheet);
  std::string FormulaText(int32_t col, int32_t row, int32_t sheet);
  void RefreshDisplay();

 protected:
  void InitControlData(vcl::TControlData& data) override;

 private:
  vcl::TOleValue Call(int32_t dispid, const std::vector<vcl::TOleValue>& args);
  int32_t CallInt(int32_t dispid, const std::vector<vcl::TOleValue>& args);
  vcl::IOleDispatch* DefaultInterface();
  vcl::IntfPtr<vcl::IOleDispatch> intf_;  // _DCell2000, kept until destroyed
};
