// The spreadsheet book's mirror: each page of an imported workbook in a
// grid of cells.
#pragma once
#include "platform/spreadsheet.h"
#include "qt/widget_mirror.h"

class QTabWidget;

namespace qtbackend {

class TSpreadSheetMirror : public TRebuildingMirror {
 public:
  explicit TSpreadSheetMirror(vcl::TcxSpreadSheetBook& book);
  QTabWidget* Tabs() const;

 protected:
  void Rebuild() override;

 private:
  vcl::TcxSpreadSheetBook& book_;
};

}  // namespace qtbackend
