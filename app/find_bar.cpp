/*
 * Lets the user search a grid from a toolbar and moves the grid's current cell to the match.
 * FindNext turns the current index into a place, has FindInRows look for the next match and maps
 * the hit back to a model index. Because that index becomes the current one, it is also where the
 * next search starts, and the bar keeps no position of its own. Two free functions help a caller
 * decide when the bar is needed: one finds the grid on screen, the other tells whether an
 * operation opened a window.
 */
#include "app/find_bar.h"

#include <QtCore/QSet>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>

#include "app/grid_search.h"
#include "platform/grid.h"
#include "qt/grid_widget.h"
#include "qt/widget_mirror.h"

namespace app {

namespace {

using Model = qtbackend::TGridItemModel;

// Where the grid's current row stands among the rows the search walks.
FindPlace PlaceOf(const QModelIndex& current) {
  FindPlace place;
  // No current row leaves Kind::None, so the search starts at the top or, upwards, at the bottom.
  if (!current.isValid()) return place;
  const QString kind = current.data(Model::KindRole).toString();
  place.group = current.data(Model::GroupRole).toInt();
  place.record = current.data(Model::RecordRole).toInt();
  using K = FindPlace::Kind;
  // The exact name is the group's own row; names that go on after "group-" are rows below its
  // records. A kind matched by none of these tests stays None.
  if (kind == QLatin1String("group")) place.kind = K::Group;
  else if (kind == QLatin1String("data")) place.kind = K::Data;
  else if (kind.startsWith(QLatin1String("group-"))) place.kind = K::GroupEnd;  // its footer and splits
  else if (kind.startsWith(QLatin1String("footer"))) place.kind = K::End;
  return place;
}

// The model row of a group's row.
int GroupRow(const Model& model, const vcl::TcxDataController& dc, int group) {
  // In an open group the group's row stands directly above its first record: a first record in row
  // 5 means row 4. This saves the scan below, which closed and empty groups need.
  if (dc.GroupExpanded(group) && dc.GroupRecordCount(group) > 0) return model.RowOfRecord(dc.GroupRecord(group, 0)) - 1;
  for (int r = 0, n = model.rowCount(); r < n; ++r)
    if (model.Kind(r) == vcl::TGridRowKind::Group && model.index(r, 0).data(Model::GroupRole).toInt() == group) return r;
  return -1;
}

}  // namespace

FindBar::FindBar(QWidget& window) : QToolBar(QStringLiteral("查找"), &window) {
  setObjectName(QStringLiteral("FindBar"));
  setMovable(false);
  setFloatable(false);
  addWidget(new QLabel(QStringLiteral(" 查找内容："), this));
  text_ = new QLineEdit(this);
  text_->setObjectName(QStringLiteral("findText"));
  text_->setAccessibleName(QStringLiteral("查找内容"));
  text_->setClearButtonEnabled(true);
  text_->setMinimumWidth(220);
  addWidget(text_);
  up_ = new QRadioButton(QStringLiteral("向上"), this);
  down_ = new QRadioButton(QStringLiteral("向下"), this);
  // The button group makes the two directions exclude each other.
  auto* way = new QButtonGroup(this);
  way->addButton(up_);
  way->addButton(down_);
  down_->setChecked(true);
  addWidget(up_);
  addWidget(down_);
  whole_ = new QCheckBox(QStringLiteral("全字匹配"), this);
  whole_->setToolTip(QStringLiteral("单元格的全部文字与查找内容相同"));
  case_ = new QCheckBox(QStringLiteral("区分大小写"), this);
  addWidget(whole_);
  addWidget(case_);
  addAction(QStringLiteral("查找下一个"), this, [this] { FindNext(); })->setToolTip(QStringLiteral("查找下一个 (F3)"));
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("findMessage"));
  message_->setStyleSheet(QStringLiteral("color: #b00000; padding-left: 8px;"));
  addWidget(message_);
  // An empty widget that takes up the spare width and so pushes the close button to the far end.
  QWidget* gap = new QWidget(this);
  gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(gap);
  addAction(style()->standardIcon(QStyle::SP_TitleBarCloseButton), QStringLiteral("关闭查找 (Esc)"), this, [this] {
    hide();
    // Focus goes back to the grid so that the keyboard works there again. grid_ is a QPointer and
    // turns null when the grid is destroyed.
    if (grid_) grid_->setFocus();
  });

  connect(text_, &QLineEdit::returnPressed, this, [this] { FindNext(); });
  // A "not found" message speaks of the old text, so it goes as soon as the user edits it.
  connect(text_, &QLineEdit::textEdited, message_, &QLabel::clear);
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] {
    hide();
    if (grid_) grid_->setFocus();
  });
  // Esc closes the bar only while the focus is inside it; elsewhere in the window the key keeps
  // its other uses.
  esc->setContext(Qt::WidgetWithChildrenShortcut);
  // Anywhere in the window: once the bar has a grid, F3 goes on searching
  // (and shows the bar again when it was closed).
  auto again = [this](bool reverse) {
    // Before the first Open, after the grid is gone or without a text, F3 does nothing and does
    // not show the bar.
    if (!grid_ || text_->text().isEmpty()) return;
    show();
    FindNext(reverse);
  };
  (new QShortcut(QKeySequence(Qt::Key_F3), &window, [again] { again(false); }))->setContext(Qt::ApplicationShortcut);
  (new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), &window, [again] { again(true); }))->setContext(Qt::ApplicationShortcut);
}

void FindBar::Open(qtbackend::TGridWidget& grid) {
  grid_ = &grid;
  message_->clear();
  show();
  text_->setFocus();
  text_->selectAll();
}

bool FindBar::FindNext(bool reverse) {
  message_->clear();
  // Each link may be missing: a destroyed grid, one without a model, a model without a view. The
  // search then ends quietly, without the "not found" message.
  Model* model = grid_ ? grid_->Model() : nullptr;
  vcl::TcxCustomGridTableView* view = model ? model->View() : nullptr;
  if (!view || text_->text().isEmpty()) return false;
  FindOptions options;
  // Unequal means down: with 向下 checked, F3 gives true != false and goes down, Shift+F3 gives true
  // != true and goes up. With 向上 checked both turn round.
  options.down = down_->isChecked() != reverse;
  options.wholeCell = whole_->isChecked();
  options.matchCase = case_->isChecked();
  FindHit hit;
  if (!FindInRows(*view, text_->text().toStdString(), options, PlaceOf(grid_->currentIndex()), hit)) {
    message_->setText(QStringLiteral("找不到 “%1”").arg(text_->text()));
    return false;
  }
  vcl::TcxDataController& dc = *view->DataController();
  QModelIndex at;
  if (hit.record >= 0) {
    // The group has to be open before RowOfRecord is asked below, since the search also finds
    // records in closed groups.
    if (hit.group >= 0 && !dc.GroupExpanded(hit.group)) dc.SetGroupExpanded(hit.group, true);
    dc.ChangeFocusedRecordIndex(hit.record);
    at = model->index(model->RowOfRecord(hit.record), hit.column);
  } else {
    at = model->index(GroupRow(*model, dc, hit.group), 0);
  }
  // GroupRow answers -1 when it finds no row, which makes the index invalid.
  if (!at.isValid()) return false;
  // The whole row is selected, while the current index keeps the column of the match.
  grid_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  grid_->scrollTo(at);
  return true;
}

// Goes through the owned components in order and returns the first visible grid widget that has a
// model.
qtbackend::TGridWidget* ShownGrid(vcl::TComponent& window) {
  for (int i = 0, n = window.ComponentCount(); i < n; ++i) {
    auto* grid = dynamic_cast<vcl::TcxGrid*>(window.Components(i));
    QWidget* shown = grid ? qtbackend::WidgetOf(grid) : nullptr;
    if (!shown || !shown->isVisible()) continue;
    auto* widget = dynamic_cast<qtbackend::TGridWidget*>(shown);
    // The control's widget may be the grid itself or a container around it, so its child tables
    // are tried as well.
    for (QTableView* inside : shown->findChildren<QTableView*>())
      if (!widget) widget = dynamic_cast<qtbackend::TGridWidget*>(inside);
    if (widget && widget->Model()) return widget;
  }
  return nullptr;
}

bool OpensAWindow(const std::function<void()>& operation) {
  // Pointers to the windows visible beforehand. They are only compared, never followed, so a
  // window destroyed by the operation does no harm here.
  QSet<QWidget*> before;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) before.insert(w);
  operation();
  // A find dialog that was already open is in the set before, so its title is what counts. A
  // window that opened and closed again within the operation is not reported.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && (!before.contains(w) || w->windowTitle() == QStringLiteral("查找"))) return true;
  return false;
}

}  // namespace app
