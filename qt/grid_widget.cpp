#include "qt/grid_widget.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>

namespace qtbackend {

namespace {

// Group rows show whether they are open with the style's arrows.
class GroupRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant open = index.data(TGridItemModel::ExpandedRole);
    if (!open.isValid() || index.column() != 0) return;
    QStyle* style = option->widget ? option->widget->style() : QApplication::style();
    option->icon = style->standardIcon(open.toBool() ? QStyle::SP_ArrowDown : QStyle::SP_ArrowRight);
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->decorationSize = QSize(10, 10);
  }
};

}  // namespace

TGridWidget::TGridWidget(vcl::TcxCustomGridTableView* view, QWidget* parent) : QTableView(parent) {
  setItemDelegate(new GroupRowDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setTabKeyNavigation(false);
  // One height for every row: a million rows are laid out without asking
  // any of them.
  QHeaderView* rows = verticalHeader();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(fontMetrics().height() + 6);
  rows->setMinimumSectionSize(fontMetrics().height() + 6);
  rows->setFixedWidth(12);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setStretchLastSection(false);
  SetView(view);
}

TGridWidget::~TGridWidget() = default;

void TGridWidget::SetView(vcl::TcxCustomGridTableView* view) {
  if (model_ && model_->View() == view) return;
  TGridItemModel* old = model_;
  model_ = view ? new TGridItemModel(*view, this) : nullptr;
  setModel(model_);
  delete old;
  verticalHeader()->setVisible(view && view->OptionsView.Indicator);
  if (!model_) return;
  model_->OnFocusChanged = [this] { FocusChanged(); };
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { Reread(); });
  Reread();
}

void TGridWidget::Reread() {
  Spans();
  Widths();
  FocusChanged();
}

void TGridWidget::Spans() {
  clearSpans();
  if (!model_) return;
  const int columns = model_->columnCount();
  if (columns < 2 || !model_->View()) return;
  const vcl::TcxDataController& dc = *model_->View()->DataController();
  if (dc.GroupCount() == 0) return;
  const int rows = model_->rowCount();
  for (int r = 0; r < rows;) {
    if (model_->Kind(r) == vcl::TGridRowKind::Group) {
      setSpan(r, 0, 1, columns);
      // An open group's records and footer follow its row.
      const int group = dc.GetRow(r).Group;
      r += 1 + (dc.GroupExpanded(group) ? dc.GroupRecordCount(group) : 0);
    } else {
      ++r;
    }
  }
}

void TGridWidget::Widths() {
  if (!model_) return;
  const int columns = model_->columnCount();
  if (columns == 0) return;
  int designed = 0;
  for (int c = 0; c < columns; ++c) designed += std::max(model_->DesignedWidth(c), 1);
  const int room = viewport()->width();
  const bool spread = model_->View()->OptionsView.ColumnAutoWidth && room > 0;
  int used = 0;
  for (int c = 0; c < columns; ++c) {
    int w = std::max(model_->DesignedWidth(c), 1);
    if (spread) w = c + 1 < columns ? w * room / designed : std::max(room - used, 1);
    setColumnWidth(c, w);
    used += w;
  }
}

void TGridWidget::SelectRow(int row) {
  following_ = true;
  if (row < 0) {
    selectionModel()->clearSelection();
  } else {
    const QModelIndex i = model_->index(row, 0);
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(i);
  }
  following_ = false;
}

void TGridWidget::FocusChanged() {
  if (!model_ || !model_->View()) return;
  const int record = model_->View()->DataController()->GetFocusedRecordIndex();
  const QModelIndex current = currentIndex();
  if (current.isValid() && current.data(TGridItemModel::RecordRole).toInt() == record && record >= 0) return;
  SelectRow(model_->RowOfRecord(record));
}

void TGridWidget::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (following_ || !current.isValid() || !model_ || !model_->View()) return;
  const int record = current.data(TGridItemModel::RecordRole).toInt();
  vcl::TcxDataController& dc = *model_->View()->DataController();
  if (record >= 0 && record != dc.GetFocusedRecordIndex()) dc.ChangeFocusedRecordIndex(record);
}

void TGridWidget::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  if (model_ && model_->View() && model_->View()->OptionsView.ColumnAutoWidth) Widths();
}

void TGridWidget::keyPressEvent(QKeyEvent* event) {
  const QModelIndex current = currentIndex();
  if (model_ && current.isValid() && model_->Kind(current.row()) == vcl::TGridRowKind::Group) {
    const bool open = current.data(TGridItemModel::ExpandedRole).toBool();
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Plus || key == Qt::Key_Minus || (key == Qt::Key_Left && open) ||
        (key == Qt::Key_Right && !open)) {
      model_->ToggleGroup(current.row());  // the table moves the spans with the rows
      return;
    }
  }
  QTableView::keyPressEvent(event);
}

void TGridWidget::mousePressEvent(QMouseEvent* event) {
  QTableView::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex at = indexAt(event->position().toPoint());
  if (model_ && at.isValid() && model_->Kind(at.row()) == vcl::TGridRowKind::Group) {
    model_->ToggleGroup(at.row());
  }
}

}  // namespace qtbackend
