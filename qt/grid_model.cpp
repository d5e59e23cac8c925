/*
 * Serves a grid view's rows to Qt as a flat read-only table in which data rows, group rows and
 * footers are all top-level rows. Retake builds a snapshot of the rows, and data() reads it
 * through Row, which converts a row to Qt strings and caches it. Notices from the data controller
 * arrive in Notified and end in a reset, a repaint or a focus callback. Code that replaces the
 * snapshot or learns of changed values must also call Forget, or cached rows would show old texts.
 * Once the view is gone the model is empty and stays so.
 */
#include "qt/grid_model.h"

#include <QtGui/QBrush>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include <algorithm>

#include "platform/styles.h"

namespace qtbackend {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A colour of the platform (0x00BBGGRR, or a system colour with the top bit
// set); clDefault and clNone are no colour.
bool ToQColor(vcl::TColor c, QColor& out) {
  if (c == vcl::clDefault || c == vcl::clNone) return false;
  if (c & 0x80000000) {
    const QPalette p = QGuiApplication::palette();
    switch (c) {
      case vcl::clWindow: out = p.color(QPalette::Base); return true;
      case vcl::clWindowText: out = p.color(QPalette::Text); return true;
      case vcl::clBtnFace: out = p.color(QPalette::Button); return true;
      case vcl::clInfoBk: out = p.color(QPalette::ToolTipBase); return true;
      // A system colour not listed above counts as no colour, so the caller falls back to its
      // default.
      default: return false;
    }
  }
  // Red is the lowest byte: 0x000080FF gives red 255, green 128, blue 0.
  out = QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return true;
}

QFont ToQFont(const vcl::TFont& f) {
  QFont font(Q(f.Name));
  // Only a negative height is taken, as pixels: -12 gives 12 pixels. Zero or a positive one leaves
  // QFont's own size.
  if (f.Height < 0) font.setPixelSize(-f.Height);
  font.setBold(f.Bold);
  return font;
}

// The style a kind of row takes: the view's own content style, else its
// style sheet's.
const vcl::TcxStyle* StyleOf(const vcl::TcxViewStyles& styles, vcl::TGridRowKind kind) {
  const vcl::TcxCustomStyleSheet* sheet = styles.StyleSheet;
  switch (kind) {
    case vcl::TGridRowKind::Data: return styles.Content ? styles.Content : sheet ? sheet->Content : nullptr;
    case vcl::TGridRowKind::Group: return sheet ? sheet->Group : nullptr;
    // Group footers and the view's footer share one style.
    default: return sheet ? sheet->Footer : nullptr;
  }
}

}  // namespace

TGridItemModel::TGridItemModel(vcl::TcxCustomGridTableView& view, QObject* parent)
    : QAbstractItemModel(parent), view_(&view) {
  bold_.setBold(true);
  view.Subscribe(this);
  client_ = view.DataController()->AddClient([this](const vcl::TcxDataNotice& n) { Notified(n); });
  Reset();
}

TGridItemModel::~TGridItemModel() {
  // FreeNotify has already cleared view_ when the view went first; there is then nothing left to
  // unregister from.
  if (!view_) return;
  view_->DataController()->RemoveClient(client_);
  view_->Unsubscribe(this);
}

// Everything is emptied between the begin and end calls, so views that read again on the reset
// find no rows and no columns and never reach the dead view.
void TGridItemModel::FreeNotify(vcl::TComponent* gone) {
  if (gone != view_) return;
  beginResetModel();
  view_ = nullptr;
  rows_.reset();
  count_ = 0;
  captions_.clear();
  right_.clear();
  Forget();
  endResetModel();
}

namespace {
// A plain number as a person writes one: "12.5", "-3", "0.5", not "0012"
// (a code) nor "1e3".
bool PlainNumber(std::string_view t) {
  size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
  // Refuses an empty text, a lone "-" and a leading zero without a point after it: "0" and "-0.5"
  // pass, "-012" does not.
  if (i == t.size() || (t[i] == '0' && i + 1 < t.size() && t[i + 1] != '.')) return false;
  bool point = false, digits = false;
  for (; i < t.size(); ++i) {
    if (t[i] == '.' && !point) {
      point = true;
    } else if (t[i] >= '0' && t[i] <= '9') {
      digits = true;
    } else {
      return false;
    }
  }
  // A point alone is no number, but "5." and ".5" are.
  return digits;
}
}  // namespace

// Decides whether a text column is aligned right although its own alignment does not say so: each
// non-empty text looked at must be a plain number, and there must be at least one.
bool TGridItemModel::HoldsNumbers(const vcl::TGridViewColumn& column) const {
  if (column.ValueType != vcl::TcxValueType::String) return false;
  const vcl::TcxDataController& dc = *view_->DataController();
  std::vector<std::string_view> texts;
  if (!dc.DistinctTexts(column.Item, texts)) {
    // No dictionary: a sample of the records stands for them.
    const int records = dc.RecordCount(), step = std::max(1, records / 2000);
    // With 10000 records the step is 5 and 2000 are read; below 4000 records the step is 1 and
    // none is skipped.
    for (int r = 0; r < records; r += step)
      if (!dc.IsNullAt(r, column.Item)) texts.push_back(dc.TextAt(r, column.Item));
  }
  bool any = false;
  for (std::string_view t : texts) {
    if (t.empty()) continue;
    if (!PlainNumber(t)) return false;
    any = true;
  }
  return any;
}

void TGridItemModel::Notified(const vcl::TcxDataNotice& notice) {
  switch (notice.Change) {
    case vcl::TcxDataChange::Reset: Reset(); break;
    case vcl::TcxDataChange::Layout: Relayout(); break;
    case vcl::TcxDataChange::Cell: {
      // The record's row and every sum may show something else now.
      Forget();
      // The snapshot is kept and the whole table repainted, since sums in other rows may depend on
      // the cell. An empty table has no valid index to report.
      if (count_ > 0) emit dataChanged(index(0, 0), index(count_ - 1, columnCount() - 1));
      break;
    }
    case vcl::TcxDataChange::Focus:
      if (OnFocusChanged) OnFocusChanged();
      break;
  }
}

// The full reload. Only here are captions and alignments rebuilt, so a change of columns has to
// come this way and not through Relayout.
void TGridItemModel::Reset() {
  if (!view_) return;
  beginResetModel();
  Retake();
  captions_.clear();
  right_.clear();
  for (const auto& c : rows_->Columns()) {
    captions_.push_back(Q(c.Caption));
    right_.push_back(c.Alignment == vcl::TGridAlignment::Right || HoldsNumbers(c));
  }
  Forget();
  endResetModel();
}

// Opening a group in ToggleGroup can bring a layout notice back here; a reset between its begin
// and end calls would break the nesting Qt requires.
void TGridItemModel::Relayout() {
  if (toggling_ || !view_) return;  // ToggleGroup tells the views itself
  // Groups opened or closed elsewhere: which rows moved is not known, so
  // the views read everything again.
  beginResetModel();
  Retake();
  Forget();
  endResetModel();
}

void TGridItemModel::Retake() {
  rows_ = std::make_unique<vcl::TGridViewRows>(*view_);  // a snapshot of the rows as they stand now
  count_ = rows_->Count();
}

// Row numbers start at 0, so -1 matches no request and the slot is filled anew on its next use.
void TGridItemModel::Forget() {
  for (Shown& s : shown_) s.row = -1;
}

QModelIndex TGridItemModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || row >= count_ || column < 0 || column >= static_cast<int>(captions_.size())) return {};
  return createIndex(row, column);
}

QModelIndex TGridItemModel::parent(const QModelIndex&) const { return {}; }

int TGridItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int TGridItemModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

const std::vector<vcl::TGridViewColumn>& TGridItemModel::Columns() const {
  static const std::vector<vcl::TGridViewColumn> none;
  return rows_ ? rows_->Columns() : none;
}

// Needs a living view, as rows_ is null after FreeNotify; a column out of range makes at() throw.
int TGridItemModel::DesignedWidth(int column) const {
  return rows_->Columns().at(static_cast<size_t>(column)).Width;
}

vcl::TGridRowKind TGridItemModel::Kind(int row) const {
  if (!view_) return vcl::TGridRowKind::Data;
  const vcl::TcxDataController& dc = *view_->DataController();
  // The view's footer comes after the controller's own rows: with 10 of them, row 10 is the
  // footer.
  if (row >= dc.GetRowCount()) return vcl::TGridRowKind::Footer;
  switch (dc.GetRow(row).Kind) {
    case vcl::TcxRowKind::Group: return vcl::TGridRowKind::Group;
    case vcl::TcxRowKind::GroupFooter: return vcl::TGridRowKind::GroupFooter;
    default: return vcl::TGridRowKind::Data;
  }
}

int TGridItemModel::RowOfRecord(int record) const {
  if (record < 0 || !view_) return -1;
  const vcl::TcxDataController& dc = *view_->DataController();
  const int rows = dc.GetRowCount();
  // A linear search; a record without a row at present, as in a closed group, gives -1.
  for (int r = 0; r < rows; ++r)
    if (dc.GetRow(r).Record == record) return r;
  return -1;
}

const TGridItemModel::Shown& TGridItemModel::Row(int row) const {
  // Each row has one possible slot, its number modulo the cache size, so rows a whole cache size
  // apart displace each other. The returned reference is good only until the slot is refilled.
  Shown& s = shown_[static_cast<size_t>(row) % shown_.size()];
  if (s.row == row) return s;
  rows_->Get(row, buffer_);
  s.row = row;
  s.kind = buffer_.Kind;
  s.level = buffer_.Level;
  s.group = buffer_.Group;
  s.record = buffer_.Record;
  if (buffer_.Kind == vcl::TGridRowKind::Group) {
    // A group row holds a single text, whatever the number of columns; data() shows it in column
    // 0.
    s.texts.assign(1, Q(buffer_.Text));
  } else {
    s.texts.resize(buffer_.Cells.size());
    for (size_t c = 0; c < buffer_.Cells.size(); ++c) {
      const std::string& t = buffer_.Cells[c].Text;
      s.texts[c] = t.empty() ? QString() : Q(t);
    }
  }
  return s;
}

QVariant TGridItemModel::Style(const Shown& row, int role) const {
  const vcl::TcxStyle* style = StyleOf(view_->Styles, row.kind);
  const bool strong = row.kind != vcl::TGridRowKind::Data;
  QColor color;
  switch (role) {
    case Qt::BackgroundRole:
      if (style && ToQColor(style->Color, color)) return QBrush(color);
      // Group and footer rows without a colour of their own still stand out from the data. An
      // empty result leaves the choice to Qt.
      if (strong) return QGuiApplication::palette().brush(QPalette::AlternateBase);
      return {};
    case Qt::ForegroundRole:
      if (style && ToQColor(style->TextColor, color)) return QBrush(color);
      return {};
    case Qt::FontRole: {
      if (style && style->AssignedFont) {
        QFont f = ToQFont(style->Font);
        // Group and footer rows stay bold even when their style's font is not.
        if (strong) f.setBold(true);
        return f;
      }
      if (strong) return bold_;
      return {};
    }
    default: return {};
  }
}

QVariant TGridItemModel::data(const QModelIndex& index, int role) const {
  // After FreeNotify count_ is 0, so an old index stops here and the code below may use view_
  // without a test.
  if (!index.isValid() || index.row() >= count_) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      const Shown& r = Row(index.row());
      if (r.kind == vcl::TGridRowKind::Group) return column == 0 ? r.texts[0] : QString();
      return r.texts[static_cast<size_t>(column)];
    }
    case Qt::TextAlignmentRole: {
      // Kind asks the controller directly, so alignment alone does not make Row fetch and convert
      // the texts.
      if (Kind(index.row()) == vcl::TGridRowKind::Group) return int(Qt::AlignLeft | Qt::AlignVCenter);
      const bool right = right_[static_cast<size_t>(column)];
      return int((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
    case Qt::FontRole: return Style(Row(index.row()), role);
    case KindRole: return QString::fromLatin1(vcl::GridRowKindName(Row(index.row()).kind));
    case LevelRole: return Row(index.row()).level;
    case GroupRole: return Row(index.row()).group;
    case RecordRole: return Row(index.row()).record;
    case ExpandedRole: {
      const Shown& r = Row(index.row());
      if (r.kind != vcl::TGridRowKind::Group) return {};
      return view_->DataController()->GroupExpanded(r.group);
    }
    default: return {};
  }
}

QVariant TGridItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) {
    // The base class would number the rows from 1; the empty value leaves them without numbers.
    if (role == Qt::DisplayRole) return QVariant();
    return QAbstractItemModel::headerData(section, orientation, role);
  }
  // captions_ is emptied together with view_, so this check also covers a view that is gone.
  if (section < 0 || section >= static_cast<int>(captions_.size())) return {};
  const vcl::TcxCustomStyleSheet* sheet = view_->Styles.StyleSheet;
  const vcl::TcxStyle* header = sheet ? sheet->Header : nullptr;
  QColor color;
  switch (role) {
    case Qt::DisplayRole: return captions_[static_cast<size_t>(section)];
    case Qt::TextAlignmentRole: return int(Qt::AlignCenter);
    case Qt::BackgroundRole:
      if (header && ToQColor(header->Color, color)) return QBrush(color);
      return {};
    case Qt::ForegroundRole:
      if (header && ToQColor(header->TextColor, color)) return QBrush(color);
      return {};
    case Qt::FontRole:
      if (header && header->AssignedFont) return ToQFont(header->Font);
      return {};
    default: return {};
  }
}

Qt::ItemFlags TGridItemModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;  // the report's grid is read-only
}

// Reports exactly which rows come or go, so that views can keep their selection and scroll
// position, which a reset would lose.
void TGridItemModel::ToggleGroup(int row) {
  if (row < 0 || row >= count_ || Kind(row) != vcl::TGridRowKind::Group) return;
  vcl::TcxDataController& dc = *view_->DataController();
  const int group = dc.GetRow(row).Group;
  toggling_ = true;
  try {
    if (dc.GroupExpanded(group)) {
      // The group's rows are those up to the next group row or the footer.
      int end = row + 1;
      while (end < count_ && Kind(end) != vcl::TGridRowKind::Group && Kind(end) != vcl::TGridRowKind::Footer) ++end;
      // With the group at row 4 and the next group at row 8, rows 5 to 7 go. Qt accepts no empty
      // range, so a group without rows sends no signal.
      if (end > row + 1) beginRemoveRows({}, row + 1, end - 1);
      dc.SetGroupExpanded(group, false);
      Retake();
      // Must come before endRemoveRows: the rows below have new numbers, and views may read them
      // as soon as the signal is out.
      Forget();
      if (end > row + 1) endRemoveRows();
    } else {
      dc.SetGroupExpanded(group, true);
      const int before = count_;
      Retake();
      const int added = count_ - before;
      // The number of new rows is known only after opening, yet Qt must hear of them before
      // rowCount grows. So the old count is put back for the announcement: 20 rows becoming 23
      // gives added 3, announced while count_ is 20, then raised to 23.
      count_ = before;
      if (added > 0) beginInsertRows({}, row + 1, row + added);
      count_ += added;
      Forget();
      if (added > 0) endInsertRows();
    }
    // The group row itself shows its other state.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  } catch (...) {
    // Left set, the flag would make Relayout ignore all later layout notices.
    toggling_ = false;
    throw;
  }
  toggling_ = false;
}

}  // namespace qtbackend
