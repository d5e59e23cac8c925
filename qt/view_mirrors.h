// The mirrors of the data views that are no grid: tree lists, and the
// spreadsheet book's pages (an imported workbook shows in grids of cells).
#pragma once
#include "platform/spreadsheet.h"
#include "platform/treelist.h"
#include "qt/widget_mirror.h"

class QTabWidget;
class QTreeWidget;

namespace qtbackend {

// Changes come in bursts (a node per call while a tree is filled): the
// widget is built again once, when the burst is over.
class TRebuildingMirror : public TWidgetMirror {
 public:
  using TWidgetMirror::TWidgetMirror;
  void Sync() override;
  void StateChanged() override;

 protected:
  virtual void Rebuild() = 0;

 private:
  bool pending_ = false;
};

class TTreeListMirror : public TRebuildingMirror {
 public:
  explicit TTreeListMirror(vcl::TcxTreeList& tree);
  QTreeWidget* Tree() const;

 protected:
  void Rebuild() override;

 private:
  vcl::TcxTreeList& tree_;
};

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
