/*
 * Shows a grid's table view as a Qt table and keeps it in step with the data controller. SetView
 * puts a TGridItemModel under the table, and its signals lead back here: a reset runs Reread,
 * moved rows run Rows, PlaceStrips and Status. Rows finds the footer and the group rows, and the
 * width, strip, copy and status code all rely on what it left in footerRow_ and groupRows_. Focus
 * travels both ways between the table's current row and the controller's focused record, with
 * following_ breaking the circle. Two TRowStrip children lie over the viewport and paint the
 * footer and the current group's row through PaintRow.
 */
#include "qt/grid_widget.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>

#include "platform/numfmt.h"

namespace qtbackend {

namespace {

// Group rows show whether they are open with the style's arrows, as tall
// as the text so that they are easy to hit.
class GroupRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant open = index.data(TGridItemModel::ExpandedRole);
    // ExpandedRole gives an invalid value for rows that are not group rows, so these keep the
    // plain option. The arrow goes in column 0, the cell that spans the whole group row.
    if (!open.isValid() || index.column() != 0) return;
    QStyle* style = option->widget ? option->widget->style() : QApplication::style();
    option->icon = style->standardIcon(open.toBool() ? QStyle::SP_ArrowDown : QStyle::SP_ArrowRight);
    option->features |= QStyleOptionViewItem::HasDecoration;
    const int side = option->fontMetrics.height();
    option->decorationSize = QSize(side, side);
  }

 public:
  // The current cell of a selected row carries a frame, also while the
  // focus is elsewhere (in the find bar): the match found is seen.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // PaintRow clears State_Selected, so a row painted in a strip gets no frame even when it is
    // the current one.
    if (!view || index != view->currentIndex() || !(option.state & QStyle::State_Selected)) return;
    if (index.data(TGridItemModel::KindRole).toString() != QLatin1String("data")) return;
    painter->save();
    painter->setPen(QPen(option.palette.color(QPalette::HighlightedText), 2));
    painter->setBrush(Qt::NoBrush);
    // The pen is 2 wide and straddles the rectangle's edge, so the rectangle is drawn in to keep
    // the whole frame inside the cell. In a cell 100 wide the strokes cover pixels 0 to 1 and 97
    // to 98.
    painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
    painter->restore();
  }
};

QString Kind(const QAbstractItemModel& m, int row) { return m.index(row, 0).data(TGridItemModel::KindRole).toString(); }

// A cell's text on one line of a tab-separated row.
QString OneLine(QString text) {
  // Each character is replaced one for one, so a CR LF pair becomes two spaces. CopySelection
  // splits the copied text at tabs and newlines again and counts on none being left inside a cell.
  for (QChar& c : text)
    if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
  return text;
}

// Rows sampled for the widths: the first screenfuls and some spread over
// the rest; on a million rows measuring each would take seconds.
constexpr int kFirstRowsMeasured = 300, kSpreadRowsMeasured = 300, kGroupFootersMeasured = 3000;
// A column with more distinct texts than this is left to the width its sampled rows gave it.
constexpr size_t kDistinctTextsMeasured = 50000;

}  // namespace

TGridWidget::TGridWidget(vcl::TcxCustomGridTableView* view, QWidget* parent) : QTableView(parent) {
  setItemDelegate(new GroupRowDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setTabKeyNavigation(false);
  // By pixel, so that the last row ends where the footer's strip starts.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The pixel mode also makes a scroll bar's value a count of pixels, which scrollTo relies on
  // when it moves the vertical bar by a distance.
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // One height for every row: a million rows are laid out without asking
  // any of them.
  QHeaderView* rows = verticalHeader();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // The strips and their placing take this section size as the height of every row, so rows must
  // not be given heights of their own.
  rows->setDefaultSectionSize(fontMetrics().height() + 6);
  rows->setMinimumSectionSize(fontMetrics().height() + 6);
  rows->setFixedWidth(12);
  QHeaderView* columns = horizontalHeader();
  columns->setHighlightSections(false);
  columns->setSectionsMovable(false);
  columns->setStretchLastSection(false);
  columns->setSectionResizeMode(QHeaderView::Interactive);
  columns->setSectionsClickable(true);
  columns->setSortIndicatorShown(true);
  columns->setSortIndicator(-1, Qt::AscendingOrder);
  // The strips must exist before the lambdas below can run and before SetView, whose Reread places
  // them.
  footer_ = new TRowStrip(*this, false);
  group_ = new TRowStrip(*this, true);
  connect(columns, &QHeaderView::sectionClicked, this, [this](int c) { HeaderClicked(c); });
  connect(columns, &QHeaderView::sectionResized, this, [this](int c, int, int width) {
    // sizing_ is set while Widths applies its own widths, so a computed width is not stored as one
    // the user chose.
    if (!sizing_ && model_ && c < model_->columnCount()) userWidths_[ColumnName(c)] = width;
    footer_->update();
    group_->update();
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { PlaceStrips(); });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    footer_->update();
    group_->update();
  });
  SetView(view);
}

// The model, the delegate and the strips are children of this widget, and Qt deletes them with it.
TGridWidget::~TGridWidget() = default;

// Gives null for a hidden strip, which is also the case while the table itself is not on screen.
TRowStrip* TGridWidget::FooterStrip() const { return footer_->isVisible() ? footer_ : nullptr; }
TRowStrip* TGridWidget::GroupStrip() const { return group_->isVisible() ? group_ : nullptr; }

void TGridWidget::SetView(vcl::TcxCustomGridTableView* view) {
  // A model whose view has gone answers null, so SetView(nullptr) then returns here and keeps the
  // emptied model.
  if (model_ && model_->View() == view) return;
  TGridItemModel* old = model_;
  model_ = view ? new TGridItemModel(*view, this) : nullptr;
  setModel(model_);
  // The old model goes only after the table has taken the new one, so the table is never left with
  // a deleted model.
  delete old;
  verticalHeader()->setVisible(view && view->OptionsView.Indicator);
  if (!model_) {
    PlaceStrips();
    return;
  }
  model_->OnFocusChanged = [this] { FocusChanged(); };
  // Qt calls slots in the order they were connected. These come after setModel, so the table and
  // its headers have dealt with the change before the handlers here ask them for spans, sizes or
  // positions.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { Reread(); });
  const auto moved = [this] {
    Rows();
    PlaceStrips();
    Status();
  };
  connect(model_, &QAbstractItemModel::rowsInserted, this, moved);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, moved);
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] {
    footer_->update();
    group_->update();
  });
  Reread();
}

// The order matters: Rows finds the footer and group rows that Fit measures, Fit fills the widths
// that Widths hands out, and FocusChanged may scroll before PlaceStrips looks at the top row.
void TGridWidget::Reread() {
  Rows();
  Fit();
  Widths();
  SortIndicator();
  FocusChanged();
  PlaceStrips();
  Status();
}

// This is the key of userWidths_: the column's name, or its caption when there is no column object
// or the name is empty. The at() throws for a column out of range, so the second lookup needs no
// check.
QString TGridWidget::ColumnName(int column) const {
  const vcl::TcxGridColumn* c = model_->Columns().at(static_cast<size_t>(column)).Column;
  const std::string& name = c && !c->Name().empty() ? c->Name() : model_->Columns()[static_cast<size_t>(column)].Caption;
  return QString::fromStdString(name);
}

// Works out footerRow_, groupRows_ and the spans afresh. footerRow_ is the first of the unbroken
// run of footer rows at the end, or -1. groupRows_ holds the model rows of the groups in ascending
// order, and StatusText uses a position in it as the data controller's group number, so there must
// be one entry per group, in the controller's order.
void TGridWidget::Rows() {
  clearSpans();
  groupRows_.clear();
  footerRow_ = -1;
  if (!model_ || !model_->View()) return;
  const int rows = model_->rowCount();
  for (int r = rows - 1; r >= 0; --r) {
    const QString kind = Kind(*model_, r);
    if (kind != QLatin1String("footer") && kind != QLatin1String("footer-split")) break;
    footerRow_ = r;
  }
  const vcl::TcxDataController& dc = *model_->View()->DataController();
  if (dc.GroupCount() == 0) return;
  const int columns = model_->columnCount();
  for (int r = 0; r < rows;) {
    if (model_->Kind(r) == vcl::TGridRowKind::Group) {
      groupRows_.push_back(r);
      if (columns > 1) setSpan(r, 0, 1, columns);
      // An open group's records and footer follow its row.
      const int group = dc.GetRow(r).Group;
      // Skips the records instead of asking each row its kind. An open group at row 0 with 5
      // records moves on to row 6; if a group footer stands there, the other branch steps over it
      // to row 7.
      r += 1 + (dc.GroupExpanded(group) ? dc.GroupRecordCount(group) : 0);
    } else {
      ++r;
    }
  }
}

// Gives the position in groupRows_ of the last group row at or above this one. With group rows 0,
// 7 and 12, row 9 gives 1 and so does row 7 itself. Rows above the first group, the footer's rows
// and negative rows give -1.
int TGridWidget::GroupOfRow(int row) const {
  if (row < 0 || (footerRow_ >= 0 && row >= footerRow_)) return -1;
  auto it = std::upper_bound(groupRows_.begin(), groupRows_.end(), row);
  return it == groupRows_.begin() ? -1 : static_cast<int>(it - groupRows_.begin()) - 1;
}

// Finds for each column the width its contents need, starting from the larger of the header's hint
// and the designed width. With no view fitted_ stays empty, and Widths then does nothing.
void TGridWidget::Fit() {
  fitted_.clear();
  if (!model_ || !model_->View()) return;
  const int columns = model_->columnCount(), rows = model_->rowCount();
  // Room for the style's text margin plus one pixel on both sides, and 4 more: a style margin of 2
  // gives 2 * (2 + 1) + 4 = 10.
  const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 4;
  QHeaderView* header = horizontalHeader();
  for (int c = 0; c < columns; ++c) fitted_.push_back(std::max(header->sectionSizeHint(c), model_->DesignedWidth(c)));

  QFont font = this->font();
  QFontMetrics metrics(font);
  const auto measure = [&](int row) {
    if (model_->Kind(row) == vcl::TGridRowKind::Group) return;  // spans the columns
    const QVariant f = model_->index(row, 0).data(Qt::FontRole);
    const QFont wanted = f.isValid() ? f.value<QFont>() : this->font();
    // The metrics are rebuilt only when a row's font differs from the one measured last, as rows
    // in a run mostly share one.
    if (wanted != font) metrics = QFontMetrics(font = wanted);
    for (int c = 0; c < columns; ++c) {
      const QString text = model_->index(row, c).data().toString();
      if (!text.isEmpty()) fitted_[static_cast<size_t>(c)] = std::max(fitted_[static_cast<size_t>(c)], metrics.horizontalAdvance(text) + margin);
    }
  };
  const int body = footerRow_ >= 0 ? footerRow_ : rows;
  for (int r = 0; r < std::min(body, kFirstRowsMeasured); ++r) measure(r);
  // Spreads the samples evenly over the rest: with 1200 body rows they are 300, 303, 306 and so on
  // to 1197. The product is taken in 64 bits, because 10 million rows times 299 does not fit an
  // int.
  for (int i = 0; body > kFirstRowsMeasured && i < kSpreadRowsMeasured; ++i)
    measure(kFirstRowsMeasured + static_cast<int>(static_cast<int64_t>(body - kFirstRowsMeasured) * i / kSpreadRowsMeasured));
  // Each group's footer (the row before the next group's row), and the footer.
  const size_t groups = groupRows_.size();
  // The division rounds down, so 9000 groups give a step of 3 and 3000 footers, while 5999 groups
  // give a step of 1 and are all measured.
  const size_t step = std::max<size_t>(1, groups / kGroupFootersMeasured);
  for (size_t g = 0; g < groups; g += step) {
    const int last = (g + 1 < groups ? groupRows_[g + 1] : body) - 1;
    // For a closed group, last is the group's own row, and there is no footer to measure.
    if (last > groupRows_[g] && model_->Kind(last) == vcl::TGridRowKind::GroupFooter) measure(last);
  }
  for (int r = std::max(footerRow_, 0); footerRow_ >= 0 && r < rows; ++r) measure(r);
  // Every text a text column holds, once each.
  metrics = QFontMetrics(this->font());
  const vcl::TcxDataController& dc = *model_->View()->DataController();
  std::vector<std::string_view> texts;
  for (int c = 0; c < columns; ++c) {
    if (!dc.DistinctTexts(model_->Columns()[static_cast<size_t>(c)].Item, texts) || texts.size() > kDistinctTextsMeasured) continue;
    int& widest = fitted_[static_cast<size_t>(c)];
    for (std::string_view t : texts)
      if (!t.empty()) widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()))) + margin);
  }
}

// Applies the widths: the user's where there is one, even below the fit, and the fitted width
// elsewhere. It needs a Fit made for the same number of columns and gives up when the sizes
// differ.
void TGridWidget::Widths() {
  if (!model_ || !model_->View()) return;
  const int columns = model_->columnCount();
  if (columns == 0 || fitted_.size() != static_cast<size_t>(columns)) return;
  std::vector<int> widths(fitted_);
  std::vector<bool> free(static_cast<size_t>(columns), true);
  int used = 0, weight = 0;
  for (int c = 0; c < columns; ++c) {
    const auto i = static_cast<size_t>(c);
    if (auto it = userWidths_.constFind(ColumnName(c)); it != userWidths_.constEnd()) {
      widths[i] = std::max(*it, 1);
      free[i] = false;
    } else {
      weight += std::max(model_->DesignedWidth(c), 1);
    }
    used += widths[i];
  }
  // Room left over goes to the columns the user did not size, by their
  // designed widths; none goes below its fit (the view scrolls sideways).
  const int room = viewport()->width();
  if (model_->View()->OptionsView.ColumnAutoWidth && room > used && weight > 0) {
    // The shares round down, and extra keeps what is left for the last free column so that the
    // columns fill the viewport exactly. With 100 pixels over and three columns of equal designed
    // width, each gets 33 and the last gets 34.
    int extra = room - used, last = -1;
    for (int c = 0; c < columns; ++c) {
      if (!free[static_cast<size_t>(c)]) continue;
      const int share = (room - used) * std::max(model_->DesignedWidth(c), 1) / weight;
      widths[static_cast<size_t>(c)] += share;
      extra -= share;
      last = c;
    }
    if (last >= 0) widths[static_cast<size_t>(last)] += extra;
  }
  // setColumnWidth emits sectionResized before it returns, so the flag has to be up around the
  // whole loop.
  sizing_ = true;
  for (int c = 0; c < columns; ++c) setColumnWidth(c, widths[static_cast<size_t>(c)]);
  sizing_ = false;
}

// Replaces the whole set of user widths: a column whose ColumnName is not in the map returns to
// its fitted width.
void TGridWidget::SetColumnWidths(const QMap<QString, int>& widths) {
  userWidths_ = widths;
  Widths();
}

void TGridWidget::SortIndicator() {
  QHeaderView* header = horizontalHeader();
  // Section -1 takes the arrow away. The header shows one arrow at a time, so with several sorted
  // columns the last visible one has it.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  if (!model_) return;
  const auto& columns = model_->Columns();
  for (size_t c = 0; c < columns.size(); ++c) {
    const vcl::TcxDataSortOrder order = columns[c].Column ? columns[c].Column->SortOrder() : vcl::TcxDataSortOrder::soNone;
    if (order != vcl::TcxDataSortOrder::soNone)
      header->setSortIndicator(static_cast<int>(c), order == vcl::TcxDataSortOrder::soAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
}

// Ascending, descending, then the report's own order again.
void TGridWidget::HeaderClicked(int column) {
  if (!model_ || !model_->View() || column < 0 || column >= model_->columnCount()) return;
  vcl::TcxGridColumn* c = model_->Columns()[static_cast<size_t>(column)].Column;
  if (c && c->Options.Sorting) {
    using O = vcl::TcxDataSortOrder;
    const O now = c->SortOrder();
    c->SetSortOrder(now == O::soNone ? O::soAscending : now == O::soAscending ? O::soDescending : O::soNone);
  }
  SortIndicator();  // the header flips its own arrow on a click
}

// Selects a row on behalf of the data controller; a negative row clears the selection. following_
// keeps currentChanged from sending the new current row back as a focus change. The caller makes
// sure that model_ is set.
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
  // When the user moved the current row, it already shows this record, and selecting it again
  // would reduce a selection of several rows to one. Rows without a record carry -1, so a focus of
  // -1 must not count as a match.
  if (current.isValid() && current.data(TGridItemModel::RecordRole).toInt() == record && record >= 0) return;
  SelectRow(model_->RowOfRecord(record));
}

void TGridWidget::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (following_ || !current.isValid() || !model_ || !model_->View()) return;
  const int record = current.data(TGridItemModel::RecordRole).toInt();
  vcl::TcxDataController& dc = *model_->View()->DataController();
  // Group rows and footers have record -1 and leave the focused record as it was.
  if (record >= 0 && record != dc.GetFocusedRecordIndex()) dc.ChangeFocusedRecordIndex(record);
}

void TGridWidget::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  Status();
}

// Gives the selected rows as sorted pairs of first and last row, both included, which neither
// overlap nor touch, so no row is copied or counted twice. The ranges 5-7, 0-2 and 3-3 come out as
// 0-3 and 5-7.
std::vector<std::pair<int, int>> TGridWidget::SelectedRanges() const {
  std::vector<std::pair<int, int>> ranges;
  if (!model_ || !selectionModel()) return ranges;
  for (const QItemSelectionRange& r : selectionModel()->selection()) ranges.emplace_back(r.top(), r.bottom());
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int, int>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  return merged;
}

// Builds a header line and then one line per selected row, with cells parted by tabs. An empty
// list of ranges covers the case of no model, so model_ is set from there on.
QString TGridWidget::SelectedText() const {
  const auto ranges = SelectedRanges();
  if (ranges.empty()) return {};
  const int columns = model_->columnCount();
  QStringList cells;
  for (int c = 0; c < columns; ++c) cells << OneLine(model_->headerData(c, Qt::Horizontal).toString());
  QString text = cells.join(u'\t') + u'\n';
  for (const auto& [first, last] : ranges)
    for (int r = first; r <= last; ++r) {
      cells.clear();
      // A group row has one text for all its columns and becomes a line with a single cell. From
      // footerRow_ on, rows are written cell by cell whatever their kind.
      if (model_->Kind(r) == vcl::TGridRowKind::Group && (footerRow_ < 0 || r < footerRow_)) {
        cells << OneLine(model_->index(r, 0).data().toString());
      } else {
        for (int c = 0; c < columns; ++c) cells << OneLine(model_->index(r, c).data().toString());
      }
      text += cells.join(u'\t') + u'\n';
    }
  return text;
}

void TGridWidget::CopySelection() const {
  const QString text = SelectedText();
  if (text.isEmpty()) return;
  // The same lines as an HTML table, which spreadsheets paste as cells too.
  QString html = QStringLiteral("<table>");
  // Skipping empty parts drops the piece after the last newline. A blank row of several columns
  // still holds its tabs and stays.
  const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
  const int columns = model_->columnCount();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QStringList cells = lines[i].split(u'\t');
    const QString tag = i == 0 ? QStringLiteral("th") : QStringLiteral("td");
    html += QStringLiteral("<tr>");
    for (const QString& cell : cells) {
      const QString span = cells.size() == 1 && columns > 1 ? QStringLiteral(" colspan=\"%1\"").arg(columns) : QString();
      // The three texts go into one arg call, which fills the places in a single pass, so a %1
      // inside a cell's own text is left as it is.
      html += QStringLiteral("<%1%2>%3</%1>").arg(tag, span, cell.toHtmlEscaped());
    }
    html += QStringLiteral("</tr>");
  }
  html += QStringLiteral("</table>");
  auto* mime = new QMimeData;
  mime->setText(text);
  mime->setHtml(html);
  // The clipboard takes ownership of the mime data.
  QGuiApplication::clipboard()->setMimeData(mime);
}

QString TGridWidget::StatusText() const {
  if (!model_ || !model_->View()) return {};
  const vcl::TcxDataController& dc = *model_->View()->DataController();
  const int groups = dc.GroupCount();
  // Counts the data rows that can be seen: all records without grouping, otherwise those of open
  // groups. An open group of 10 and a closed one of 5 give 10.
  int64_t shown = groups == 0 ? dc.RecordCount() : 0;
  for (int g = 0; g < groups; ++g)
    if (dc.GroupExpanded(g)) shown += dc.GroupRecordCount(g);
  QString text = QStringLiteral("共 %1 行").arg(shown);

  // The summed columns, in the footer's order: each footer sum under a
  // visible column, and the group sum of the same column where there is one.
  struct Summed {
    int item;
    const vcl::TcxSummaryItem* footer;
    int footerItem;
    int groupItem;
    vcl::TKahanSum sum;
    bool decimals;  // a column of exact decimals: summed exactly
    vcl::TBcdSum exact;
    void Add(const vcl::TcxDataController& dc, int record) {
      vcl::TBcd d;
      if (decimals && dc.DecimalAt(record, item, d))
        exact.Add(d);
      else
        sum.Add(dc.NumberAt(record, item));
    }
    void Add(const vcl::Variant& v) {
      if (v.kind() == vcl::Variant::Kind::Decimal)
        exact.Add(v.AsDecimal());
      else
        sum.Add(v.ToNumber());
    }
  };
  std::vector<Summed> summed;
  const vcl::TcxDataSummary& summary = dc.Summary();
  for (size_t k = 0; k < summary.FooterSummaryItems.size(); ++k) {
    const auto& f = summary.FooterSummaryItems[k];
    const auto& columns = model_->Columns();
    auto column = std::find_if(columns.begin(), columns.end(), [&f](const auto& c) { return c.Column == f.Column; });
    // The test for a null Column is needed because the search above would match it with a visible
    // column that has no column object.
    if (!f.Column || f.Kind != vcl::TcxSummaryKind::skSum || column == columns.end()) continue;
    // The first group sum on the same column is taken; -1 makes addGroup read the group's records
    // instead.
    int groupItem = -1;
    for (size_t j = 0; j < summary.DefaultGroupSummaryItems.size() && groupItem < 0; ++j) {
      const auto& g = summary.DefaultGroupSummaryItems[j];
      if (g.Column == f.Column && g.Kind == vcl::TcxSummaryKind::skSum) groupItem = static_cast<int>(j);
    }
    summed.push_back({column->Item, &f, static_cast<int>(k), groupItem, {}, dc.KeepsDecimals(column->Item), {}});
  }

  int64_t lines = 0;
  const auto addRecord = [&](int record) {
    ++lines;
    for (auto& s : summed) s.Add(dc, record);
  };
  // A whole group counts through its sums, so that Ctrl+A on a million
  // lines reads a few hundred figures.
  const auto addGroup = [&](int g) {
    const int count = dc.GroupRecordCount(g);
    for (auto& s : summed) {
      const vcl::Variant v = s.groupItem >= 0 ? summary.GroupSummaryValue(g, s.groupItem) : vcl::Variant();
      if (!v.IsNull()) {
        s.Add(v);
      } else {
        for (int i = 0; i < count; ++i) s.Add(dc, dc.GroupRecord(g, i));
      }
    }
    lines += count;
  };
  const int body = footerRow_ >= 0 ? footerRow_ : model_->rowCount();
  for (auto [first, last] : SelectedRanges()) {
    // Cuts footer rows off the range. One that lies wholly in the footer ends up with last below
    // first and adds nothing.
    last = std::min(last, body - 1);
    if (groups == 0) {
      for (int r = first; r <= last; ++r) addRecord(dc.GetRow(r).Record);
      continue;
    }
    // GroupOfRow gives -1 for a range that starts above the first group or in the footer, and the
    // walk then begins at group 0. The checks inside pass over groups outside the range.
    for (int g = std::max(GroupOfRow(first), 0); g < static_cast<int>(groupRows_.size()) && groupRows_[static_cast<size_t>(g)] <= last; ++g) {
      const int row = groupRows_[static_cast<size_t>(g)];
      if (!dc.GroupExpanded(g)) {
        if (row >= first) addGroup(g);  // a closed group's row stands for its lines
        continue;
      }
      const int count = dc.GroupRecordCount(g);
      // The records of an open group stand in the rows right after its own. For a group at row 7
      // with 4 records they are rows 8 to 11, and a range of 9 to 10 adds records 1 and 2. The
      // group's row alone gives from 8 and to 7 and adds nothing, and its footer is not counted.
      const int from = std::max(first, row + 1), to = std::min(last, row + count);
      if (from > to) continue;
      if (from == row + 1 && to == row + count) {
        addGroup(g);
      } else {
        for (int r = from; r <= to; ++r) addRecord(dc.GroupRecord(g, r - row - 1));
      }
    }
  }
  if (lines == 0) return text;
  text += QStringLiteral("　已选 %1 行").arg(lines);
  for (const auto& s : summed) {
    // In the footer's own pattern: two decimals where the run carries 分.
    const std::string& format = summary.FooterSummaryFormat(s.footerItem);
    // The exact sum is shown when the column keeps decimals and the sum reports itself exact;
    // otherwise the floating sum is formatted with the same pattern.
    const std::string figure = s.decimals && s.exact.Exact() ? vcl::FormatBcd(format, s.exact.Value()) : vcl::FormatFloat(format, s.sum.Value());
    text += QStringLiteral("　%1 %2").arg(QString::fromStdString(s.footer->Column->Caption()), QString::fromStdString(figure));
  }
  return text;
}

void TGridWidget::Status() {
  if (OnStatus) OnStatus(StatusText());
}

void TGridWidget::FillContextMenu(QMenu& menu) {
  QAction* copy = menu.addAction(QStringLiteral("复制"), this, [this] { CopySelection(); });
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(selectionModel() && selectionModel()->hasSelection());
  const bool grouped = model_ && model_->View() && model_->View()->DataController()->GroupCount() > 0;
  // The view is tested again when the action runs, because it may have gone while the menu was
  // open.
  const auto all = [this](bool open) {
    if (!model_ || !model_->View()) return;
    vcl::TcxDataController& dc = *model_->View()->DataController();
    open ? dc.FullExpand() : dc.FullCollapse();
  };
  menu.addAction(QStringLiteral("全部展开"), this, [all] { all(true); })->setEnabled(grouped);
  menu.addAction(QStringLiteral("全部折叠"), this, [all] { all(false); })->setEnabled(grouped);
  if (OnContextMenu) {
    menu.addSeparator();
    OnContextMenu(menu);
  }
}

void TGridWidget::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  FillContextMenu(menu);
  menu.exec(event->globalPos());
}

void TGridWidget::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // Without automatic widths the viewport's width plays no part in Widths, so a resize leaves the
  // columns alone.
  if (model_ && model_->View() && model_->View()->OptionsView.ColumnAutoWidth) Widths();
}

void TGridWidget::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    return;
  }
  const QModelIndex current = currentIndex();
  if (model_ && current.isValid() && model_->Kind(current.row()) == vcl::TGridRowKind::Group) {
    const bool open = current.data(TGridItemModel::ExpandedRole).toBool();
    const int key = event->key();
    // Left acts on an open group and Right on a closed one; in the other state the key goes on to
    // the table's own handling.
    if (key == Qt::Key_Space || key == Qt::Key_Plus || key == Qt::Key_Minus || (key == Qt::Key_Left && open) ||
        (key == Qt::Key_Right && !open)) {
      model_->ToggleGroup(current.row());  // the table moves the spans with the rows
      return;
    }
  }
  QTableView::keyPressEvent(event);
}

void TGridWidget::mousePressEvent(QMouseEvent* event) {
  // The table handles the press first, so the clicked row is selected before opening or closing
  // the group moves the rows below it.
  QTableView::mousePressEvent(event);
  // A plain click opens or closes a group; with Shift or Ctrl it only
  // selects.
  if (event->button() != Qt::LeftButton || (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) return;
  const QModelIndex at = indexAt(event->position().toPoint());
  if (model_ && at.isValid() && model_->Kind(at.row()) == vcl::TGridRowKind::Group) {
    model_->ToggleGroup(at.row());
  }
}

void TGridWidget::scrollTo(const QModelIndex& index, ScrollHint hint) {
  QTableView::scrollTo(index, hint);
  if (!model_ || !index.isValid()) return;
  // Not under the strips: the footer's at the bottom, the group row's at
  // the top.
  const int row = index.row(), height = rowHeight(row);
  QScrollBar* bar = verticalScrollBar();
  if (footerRow_ >= 0 && row < footerRow_) {
    // The limit is the top of the footer's strip when it stands at the bottom. In a viewport 400
    // high with two footer rows of 20 it is 360, and a row ending at 380 scrolls 20 further.
    const int limit = viewport()->height() - (model_->rowCount() - footerRow_) * height;
    const int bottom = rowViewportPosition(row) + height;
    if (bottom > limit) bar->setValue(bar->value() + bottom - limit);
  }
  const int g = GroupOfRow(row);
  // Read only now, since the step above may have moved the rows.
  const int top = rowViewportPosition(row);
  // Leaves one row's height free for the group's strip: with rows of 20, a row at 5 is moved down
  // 15. A group's own row needs no such room, because no strip is shown while it is the top row.
  if (g >= 0 && groupRows_[static_cast<size_t>(g)] != row && top < height) bar->setValue(bar->value() - (height - top));
}

void TGridWidget::updateGeometries() {
  QTableView::updateGeometries();
  PlaceStrips();
}

void TGridWidget::PlaceStrips() {
  if (!footer_ || !group_) return;  // the table is still being made
  // The strips are children of the table, not of its viewport, so the viewport's offset is added
  // to positions measured inside it.
  const QRect area = viewport()->geometry();
  const int height = verticalHeader()->defaultSectionSize();
  // footerRow_ may be left from a longer list until Rows has run again, so it is checked against
  // the present row count.
  if (model_ && footerRow_ >= 0 && footerRow_ < model_->rowCount()) {
    // Where the footer's rows stand, or the bottom when they are below it.
    const int count = model_->rowCount() - footerRow_;
    // With a viewport 400 high and two footer rows of 20, a footer at 900 is held at 360, while
    // one at 100 under a short list stays at 100. The inner max keeps the upper bound from falling
    // below 0, which clamp does not allow.
    const int y = std::clamp(rowViewportPosition(footerRow_), 0, std::max(area.height() - count * height, 0));
    footer_->setGeometry(area.left(), area.top() + y, area.width(), std::min(count * height, area.height()));
    footer_->Show(footerRow_, count);
  } else {
    footer_->Show(-1, 0);
  }
  const int top = model_ ? rowAt(0) : -1;
  const int g = GroupOfRow(top);
  // The strip stands in for a group row that has scrolled off the top; while that row is itself
  // the top one, the strip stays hidden.
  if (g >= 0 && groupRows_[static_cast<size_t>(g)] != top) {
    group_->setGeometry(area.left(), area.top(), area.width(), height);
    group_->Show(groupRows_[static_cast<size_t>(g)], 1);
  } else {
    group_->Show(-1, 0);
  }
}

// Paints one model row at height y of a strip with the table's own delegate. The horizontal places
// come from the table's columns, so a strip follows sideways scrolling and resizing once it is
// repainted.
void TGridWidget::PaintRow(QPainter& painter, int row, int y) const {
  const int columns = model_->columnCount();
  if (columns == 0) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
  const int height = rowHeight(row);
  const QColor line(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
  if (model_->Kind(row) == vcl::TGridRowKind::Group && (footerRow_ < 0 || row < footerRow_)) {
    const int left = columnViewportPosition(0);
    option.rect = QRect(left, y, columnViewportPosition(columns - 1) + columnWidth(columns - 1) - left, height);
    itemDelegate()->paint(&painter, option, model_->index(row, 0));
    return;
  }
  painter.setPen(line);
  for (int c = 0; c < columns; ++c) {
    option.rect = QRect(columnViewportPosition(c), y, columnWidth(c), height);
    itemDelegate()->paint(&painter, option, model_->index(row, c));
    // The table draws its grid lines itself and not through the delegate, so a strip has to add
    // the column lines.
    painter.drawLine(option.rect.topRight(), option.rect.bottomRight());
  }
}

TRowStrip::TRowStrip(TGridWidget& grid, bool top) : QWidget(&grid), grid_(grid), top_(top) {
  setAutoFillBackground(false);
  hide();
}

// Takes the first model row and the number of rows to paint; a negative row hides the strip. The
// update is needed because another row may be shown at the same place and size.
void TRowStrip::Show(int row, int count) {
  row_ = row;
  count_ = count;
  if (row < 0) {
    hide();
    return;
  }
  raise();
  show();
  update();
}

void TRowStrip::paintEvent(QPaintEvent*) {
  if (row_ < 0 || !grid_.Model()) return;
  QPainter painter(this);
  // The strip has no background of its own, and without this fill the table's rows would show
  // through.
  painter.fillRect(rect(), grid_.palette().base());
  const int height = grid_.verticalHeader()->defaultSectionSize();
  for (int i = 0; i < count_; ++i) grid_.PaintRow(painter, row_ + i, i * height);
  // A line parts the strip from the rows that scroll under it.
  painter.setPen(grid_.palette().color(QPalette::Mid));
  const int y = top_ ? height - 1 : 0;
  painter.drawLine(0, y, width(), y);
}

void TRowStrip::mousePressEvent(QMouseEvent* event) {
  // The group's strip takes the user to the group's row.
  if (top_ && row_ >= 0 && grid_.Model()) grid_.QTableView::scrollTo(grid_.Model()->index(row_, 0), QAbstractItemView::PositionAtTop);
  // An ignored press would pass to the parent, which is the table, so it is accepted here for both
  // strips. After the group's strip has scrolled its row to the top, PlaceStrips runs from the
  // scroll bar's signal and hides that strip.
  event->accept();
}

}  // namespace qtbackend
