// The base of every plug-in window: the sixteen operations the host drives
// it through (in this fixed order, behind the form's own virtuals), the
// modified marker, the data-view discovery and the operations that act on
// the data view: print, preview, export, import and find.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/application.h"
#include "platform/bars.h"
#include "platform/controls.h"

namespace vcl {
class TSaveDialog;
}

// A component with this tag is never printed, previewed, exported,
// imported into or searched.
constexpr intptr_t ExcludedViewTag = 9999;

class TDllWindowForm : public vcl::TForm {
 public:
  explicit TDllWindowForm(vcl::TComponent* owner = nullptr);
  ~TDllWindowForm() override;

  // ---- the operation table (order is the contract with the host) ----
  virtual void SetModified(bool value);
  virtual bool GetModified();
  virtual void SetAuxValue(uint16_t value);
  virtual uint16_t GetAuxValue();
  virtual void Hook1();
  virtual bool SaveData();
  virtual bool SaveToExcel();
  virtual bool ImportData();
  virtual bool Hook2();
  virtual void Hook3();
  virtual void Print();
  virtual void PrintPreview();
  virtual void Find();
  virtual void Hook4();
  virtual void InitWindow();
  virtual void DoneWindow();
  // ---- end of the operation table ----

  // Set by the host; handed to its printing service and to the export.
  std::string UnitCode;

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

// The find step: a banded grid with more than 20 rows or a tree list gets
// the find dialog, a Cell control its own find panel.
bool SearchView(vcl::TComponent* c);

// The export of a grid as the component pack offers it (defined with the
// platform's grid export).
