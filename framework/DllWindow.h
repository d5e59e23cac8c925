// The base of every plug-in window: the sixteen operations the host drives
// it through (framework/OperationTable.h), the modified marker, the
// data-view discovery and the operations that act on the data view: print,
// preview, export, import and find.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "framework/OperationTable.h"
#include "platform/application.h"
#include "platform/bars.h"
#include "platform/controls.h"

namespace vcl {
class TSaveDialog;
}

// A component with this tag is never printed, previewed, exported,
// imported into or searched.
constexpr intptr_t ExcludedViewTag = 9999;
inline bool Excluded(const vcl::TComponent* c) { return c->Tag() == ExcludedViewTag; }

class TDllWindowForm : public TDllWindowOperations {
 public:
  explicit TDllWindowForm(vcl::TComponent* owner = nullptr);
  ~TDllWindowForm() override;

  // ---- the operation table ----
  void SetModified(bool value) override;
  bool GetModified() override;
  void SetAuxValue(uint16_t value) override;
  uint16_t GetAuxValue() override;
  void Hook1() override;
  bool SaveData() override;
  bool SaveToExcel() override;
  bool ImportData() override;
  bool Hook2() override;
  void Hook3() override;
  void Print() override;
  void PrintPreview() override;
  void Find() override;
  void Hook4() override;
  void InitWindow() override;
  void DoneWindow() override;

  vcl::TdxBarManager* dxBarToolBar = nullptr;

  // The first data view inside a container (a tab sheet of exactly
  // TcxTabSheet, a form, a frame), depth first in creation order; null for
  // anything else.
  vcl::TComponent* FindDataView(vcl::TComponent* container) const;
  // Offers each owned component to `step`: first the view found inside it,
  // then the component itself, until the step accepts one.
  void WalkDataViews(const std::function<bool(vcl::TComponent*)>& step);

  vcl::TTimer* PreviewTimer() const { return previewTimer_; }
  void PreviewTimerTimer(vcl::TObject* sender);

  // The per-component steps of Print, PrintPreview and SaveToExcel.
  bool PrintComponent(vcl::TComponent* c);
  bool PreviewComponent(vcl::TComponent* c);
  bool ExportComponent(vcl::TComponent* c, vcl::TSaveDialog& dialog);

 protected:
  void FormCreate(vcl::TObject* sender);

 private:
  bool PrintOrPreview(vcl::TComponent* c, bool preview);
  void RunCellPrint(class TCell* cell, bool preview);
  void ExportCell(TCell* cell, const std::string& fileName);

  bool modified_ = false;
  uint16_t auxValue_ = 0;
  vcl::TTimer* previewTimer_ = nullptr;
};

// Gives the host's look-and-feel to what `component` owns.
void ApplyLookAndFeel(vcl::TComponent* component);

// The export of a grid as the component pack offers it (defined with the
// platform's grid export).
