/*
 * Copies a tree list into a QTreeWidget and carries focus and expansion back. Rebuild clears the
 * widget and adds an item for each node, storing the node's address in the item; the signal
 * handlers use that address to reach the node the user acted on. syncing_ is set for the whole
 * rebuild, so the signals it causes leave the nodes alone.
 */
#include "qt/treelist_mirror.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "platform/application.h"

namespace qtbackend {

namespace {
constexpr int kNodeRole = Qt::UserRole + 1;

// Gives null for no item, which is what currentItemChanged passes when nothing is current.
vcl::TcxTreeListNode* NodeOf(QTreeWidgetItem* item) {
  return item ? reinterpret_cast<vcl::TcxTreeListNode*>(item->data(0, kNodeRole).value<quintptr>()) : nullptr;
}
}  // namespace

TTreeListMirror::TTreeListMirror(vcl::TcxTreeList& tree) : TRebuildingMirror(tree, new QTreeWidget), tree_(tree) {
  QTreeWidget* w = Tree();
  w->setUniformRowHeights(true);
  vcl::TWeak<vcl::TcxTreeList> weak(&tree);
  // The nodes are rebuilt with the widget, so an item's node is live.
  QObject::connect(w, &QTreeWidget::currentItemChanged, [this, weak](QTreeWidgetItem* item) {
    if (syncing_ || !weak) return;
    if (vcl::TcxTreeListNode* n = NodeOf(item)) Dispatch([&] { n->SetFocused(true); });
  });
  QObject::connect(w, &QTreeWidget::itemExpanded, [this](QTreeWidgetItem* item) {
    if (auto* n = NodeOf(item); n && !syncing_) n->Expanded = true;
  });
  QObject::connect(w, &QTreeWidget::itemCollapsed, [this](QTreeWidgetItem* item) {
    if (auto* n = NodeOf(item); n && !syncing_) n->Expanded = false;
  });
}

QTreeWidget* TTreeListMirror::Tree() const { return static_cast<QTreeWidget*>(Widget()); }

void TTreeListMirror::Rebuild() {
  QTreeWidget* w = Tree();
  syncing_ = true;
  w->clear();
  const int columns = tree_.GetColumnCount();
  w->setColumnCount(columns);
  QStringList captions;
  for (int c = 0; c < columns; ++c) captions << Q(tree_.GetColumn(c)->Caption());
  w->setHeaderLabels(captions);
  for (int c = 0; c < columns; ++c) {
    w->setColumnWidth(c, tree_.GetColumn(c)->Width());
    w->setColumnHidden(c, !tree_.GetColumn(c)->GetVisible());
  }
  QTreeWidgetItem* current = nullptr;
  // Depth first, parents before children, as the tree's absolute order.
  std::function<void(vcl::TcxTreeListNode*, QTreeWidgetItem*)> add = [&](vcl::TcxTreeListNode* n,
                                                                          QTreeWidgetItem* into) {
    for (int i = 0; i < n->Count(); ++i) {
      vcl::TcxTreeListNode* child = n->Items(i);
      // A null parent means top level, where the item must be given the widget itself.
      auto* item = into ? new QTreeWidgetItem(into) : new QTreeWidgetItem(w);
      item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(child)));
      for (int c = 0; c < columns; ++c) item->setText(c, Q(child->GetValue(c).ToText()));
      if (child->Focused()) current = item;
      add(child, item);
      item->setExpanded(child->Expanded);
    }
  };
  // The first node is a top-level one; its parent is the tree's root.
  const vcl::TcxTreeListNodes& nodes = tree_.Nodes();
  // An empty tree has no first node to ask for its parent, so nothing is added.
  if (nodes.GetCount() > 0) add(nodes.GetAbsoluteItem(0)->Parent(), nullptr);
  // Done before syncing_ drops, or making the item current would call SetFocused on a node that
  // already has the focus.
  if (current) w->setCurrentItem(current);
  syncing_ = false;
}

}  // namespace qtbackend
