// The tree list's mirror: its nodes in a QTreeWidget.
#pragma once
#include "platform/treelist.h"
#include "qt/widget_mirror.h"

class QTreeWidget;

namespace qtbackend {

class TTreeListMirror : public TRebuildingMirror {
 public:
  explicit TTreeListMirror(vcl::TcxTreeList& tree);
  QTreeWidget* Tree() const;

 protected:
  void Rebuild() override;

 private:
  vcl::TcxTreeList& tree_;
};

}  // namespace qtbackend
