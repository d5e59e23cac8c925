/*
 * Shows a workbook as one table view per page, with the page tabs at the bottom. Rebuild throws
 * the old views away and makes a new view and model for each page. A model holds only the book and
 * a page number and asks the book for the sheet at each call, so it copies no cells.
 */
#include "qt/spreadsheet_mirror.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTabWidget>
#include <QTableView>

#include "platform/application.h"

namespace qtbackend {

namespace {

// One page's used range as a virtual table: cells are read when painted.
class SheetModel : public QAbstractTableModel {
 public:
  SheetModel(vcl::TcxSpreadSheetBook& book, int page, QObject* parent)
      : QAbstractTableModel(parent), book_(book), page_(page) {}
  // A valid parent is a cell, and the cells of a flat table have no children.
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
    // Letters come out last first, and n - 1 is used because no letter stands for zero: section 27
    // starts at n = 28 and gives B, then n = 1 gives A, so AB.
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
  while (tabs->count() > 0) {
    QWidget* page = tabs->widget(0);
    tabs->removeTab(0);
    // removeTab only detaches the page; deleting the view also frees its model, which is its
    // child.
    delete page;
  }
  for (int p = 0; p < book_.PageCount(); ++p) {
    auto* view = new QTableView;
    view->setModel(new SheetModel(book_, p, view));
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    tabs->addTab(view, Q(book_.GetPage(p)->Caption()));
  }
  // Keeps the user on the same page number unless the book now has fewer pages.
  if (current >= 0 && current < tabs->count()) tabs->setCurrentIndex(current);
}

}  // namespace qtbackend
