/*
 * Shows tree lists and spreadsheet books in Qt widgets that are refilled from the model instead of
 * being patched. A state change queues one rebuild on the event loop, while Sync rebuilds at once.
 * The tree's items carry their nodes' addresses, so that the user's selecting and expanding finds
 * its way back to the model, and syncing_ keeps a refill's own signals from counting as such
 * input. A book gets a tab per page, whose table model goes back to the book for its cells.
 */
#include "qt/view_mirrors.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include "platform/application.h"

namespace qtbackend {

// The base's Sync calls StateChanged, which puts a rebuild off to the event loop; the direct call
// here has the widget filled before Sync returns.
void TRebuildingMirror::Sync() {
  TWidgetMirror::Sync();
  pending_ = false;
  Rebuild();
}

void TRebuildingMirror::StateChanged() {
  if (pending_ || !Widget()) return;
  pending_ = true;
  // Goes with the widget when the mirror goes first.
  QTimer::singleShot(0, Widget(), [this] {
    // Cleared before the rebuild, so that a change reported while it runs queues another pass
    // instead of being dropped.
    pending_ = false;
    Rebuild();
  });
}

// ---- tree lists ----

namespace {
// Column 0 of an item holds its node's address under this role, as an integer: Rebuild writes it
// and NodeOf reads it back.
constexpr int kNodeRole = Qt::UserRole + 1;

vcl::TcxTreeListNode* NodeOf(QTreeWidgetItem* item) {
  // Qt passes a null current item when the tree loses its last one.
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
  // clear, setExpanded and setCurrentItem emit the signals connected in the constructor; without
  // the flag a refill would write back to the model.
  syncing_ = true;
  w->clear();
  const int columns = tree_.GetColumnCount();
  w->setColumnCount(columns);
  QStringList captions;
  for (int c = 0; c < columns; ++c) captions << Q(tree_.GetColumn(c)->Caption());
  w->setHeaderLabels(captions);
  for (int c = 0; c < columns; ++c) {
    w->setColumnWidth(c, tree_.GetColumn(c)->Width());
    // A hidden column keeps its index, so column c here stays the tree's column c.
    w->setColumnHidden(c, !tree_.GetColumn(c)->GetVisible());
  }
  QTreeWidgetItem* current = nullptr;
  // Depth first, parents before children, as the tree's absolute order.
  std::function<void(vcl::TcxTreeListNode*, QTreeWidgetItem*)> add = [&](vcl::TcxTreeListNode* n,
                                                                          QTreeWidgetItem* into) {
    // Only the children of n get items, so the root passed in first shows no row itself.
    for (int i = 0; i < n->Count(); ++i) {
      vcl::TcxTreeListNode* child = n->Items(i);
      // Constructing an item with its parent also appends it there, which keeps siblings in model
      // order.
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
  if (nodes.GetCount() > 0) add(nodes.GetAbsoluteItem(0)->Parent(), nullptr);
  if (current) w->setCurrentItem(current);
  syncing_ = false;
}

// ---- spreadsheet books ----

namespace {

// One page's used range as a virtual table: cells are read when painted.
class SheetModel : public QAbstractTableModel {
 public:
  // The view is passed as parent, so the model is deleted with its tab's page.
  SheetModel(vcl::TcxSpreadSheetBook& book, int page, QObject* parent)
      : QAbstractTableModel(parent), book_(book), page_(page) {}
  // A cell has no rows below it, hence 0 for a valid parent. LastRow is an index: 9 means ten
  // rows.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : Sheet()->LastRow() + 1; }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : Sheet()->LastCol() + 1; }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return Q(Sheet()->CellText(i.column(), i.row()));
  }
  // Columns are lettered A, B, ... AA, as a spreadsheet's are.
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Vertical) return section + 1;
    QString name;
    // Letters count from 1 with no zero digit, hence the n - 1. Section 25 gives n = 26 and "Z";
    // section 27 gives n = 28, first "B", then n = 1 and "A" in front: "AB".
    for (int n = section + 1; n > 0; n = (n - 1) / 26) name.prepend(QChar('A' + (n - 1) % 26));
    return name;
  }

 private:
  vcl::TcxSSBookSheet* Sheet() const { return book_.GetPage(page_); }
  vcl::TcxSpreadSheetBook& book_;
  int page_;
};

}  // namespace

TSpreadSheetMirror::TSpreadSheetMirror(vcl::TcxSpreadSheetBook& book)
    : TRebuildingMirror(book, new QTabWidget), book_(book) {
  Tabs()->setTabPosition(QTabWidget::South);
}

QTabWidget* TSpreadSheetMirror::Tabs() const { return static_cast<QTabWidget*>(Widget()); }

void TSpreadSheetMirror::Rebuild() {
  QTabWidget* tabs = Tabs();
  const int current = tabs->currentIndex();
  // removeTab leaves the page widget alive, so it is deleted by hand.
  while (tabs->count() > 0) {
    QWidget* page = tabs->widget(0);
    tabs->removeTab(0);
    delete page;
  }
  for (int p = 0; p < book_.PageCount(); ++p) {
    auto* view = new QTableView;
    view->setModel(new SheetModel(book_, p, view));
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    tabs->addTab(view, Q(book_.GetPage(p)->Caption()));
  }
  // The index is -1 on the first build and may be past the end if pages went: tab 2 is not
  // restored in a book of two pages.
  if (current >= 0 && current < tabs->count()) tabs->setCurrentIndex(current);
}

}  // namespace qtbackend
