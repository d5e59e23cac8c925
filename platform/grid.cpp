// The grid's components: columns, views, levels and the grid control. The
// engine under them: grid_store (column stores), grid_summary (summaries),
// grid_controller (data controllers, groups, rows, clients).
#include "platform/grid.h"

#include <strings.h>

#include <algorithm>

namespace vcl {

// Several names share one type, so "Currency" and "float" both give Float. Case is ignored, and an
// empty name matches no entry and throws.
TcxValueType ValueTypeFromName(const std::string& name) {
  static const struct {
    const char* name;
    TcxValueType type;
  } names[] = {
      {"String", TcxValueType::String},     {"WideString", TcxValueType::String}, {"Integer", TcxValueType::Integer},
      {"Smallint", TcxValueType::Integer},  {"Largeint", TcxValueType::Integer},  {"Word", TcxValueType::Integer},
      {"Float", TcxValueType::Float},       {"Currency", TcxValueType::Float},    {"DateTime", TcxValueType::DateTime},
      {"Boolean", TcxValueType::Boolean},
  };
  for (const auto& n : names)
    if (strcasecmp(n.name, name.c_str()) == 0) return n.type;
  throw EPlatformError("Unknown value type '" + name + "'");
}

// ---- columns ----

TcxGridColumn::~TcxGridColumn() { SetGridView(nullptr); }

void TcxGridColumn::SetGridView(TcxCustomGridTableView* view) {
  if (view == view_) return;
  if (TcxCustomGridTableView* old = view_) {
    // Later columns move down one index, and the controller addresses items by that index: with A,
    // B and C, taking A out makes B item 0. So the controller is told, once the list is settled.
    std::erase(old->columns_, this);
    view_ = nullptr;
    // Summary items hold plain pointers, and this also runs from the column's destructor, so a
    // pointer left behind would dangle.
    if (TcxDataController* dc = old->controller_.get()) {
      // Summaries under a column that left show nothing.
      for (auto* items : {&dc->Summary().FooterSummaryItems, &dc->Summary().DefaultGroupSummaryItems})
        for (auto& item : *items)
          if (item.Column == this) item.Column = nullptr;
      dc->ColumnsChanged();
    }
  }
  if (view) {
    view_ = view;
    view->columns_.push_back(this);
    if (view->controller_) view->controller_->ColumnsChanged();
  }
}

int TcxGridColumn::Index() const {
  if (!view_) return -1;
  auto it = std::find(view_->columns_.begin(), view_->columns_.end(), this);
  return it == view_->columns_.end() ? -1 : static_cast<int>(it - view_->columns_.begin());
}

void TcxGridColumn::SetCaption(std::string c) {
  caption_ = std::move(c);
  LayoutChanged();
}

void TcxGridColumn::SetWidth(int w) {
  width_ = w;
  LayoutChanged();
}

void TcxGridColumn::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  LayoutChanged();
}

void TcxGridColumn::SetSortOrder(TcxDataSortOrder order) {
  if (order == sortOrder_) return;
  // This clears the column itself too, and the assignment below sets it again. The fields are
  // written directly, not through SetSortOrder, so the controller hears of one change. Setting
  // soNone leaves the other columns alone.
  if (view_ && order != TcxDataSortOrder::soNone)
    for (TcxGridColumn* c : view_->columns_) c->sortOrder_ = TcxDataSortOrder::soNone;
  sortOrder_ = order;
  if (view_ && view_->controller_) view_->controller_->SortChanged();
}

void TcxGridColumn::LayoutChanged() const {
  if (!view_) return;
  if (TcxGrid* grid = view_->Control())
    if (auto* m = grid->MirrorAs<IGridMirror>()) m->LayoutChanged();
}

void TcxGridColumn::SetGroupIndex(int g) {
  if (g == groupIndex_) return;
  groupIndex_ = g;
  if (view_ && view_->controller_) view_->controller_->ColumnsChanged();
}

// ---- views ----

TcxCustomGridView::~TcxCustomGridView() = default;

TcxCustomGridTableView::TcxCustomGridTableView(TComponent* owner)
    : TcxCustomGridView(owner), controller_(std::make_unique<TcxDataController>(*this)) {}

TcxCustomGridTableView::~TcxCustomGridTableView() {
  // A column's destructor calls SetGridView(nullptr), which would reach into the view it still
  // points to. With view_ null it returns at once, even after the view is gone.
  for (TcxGridColumn* c : columns_) c->view_ = nullptr;
  columns_.clear();
  if (auto* db = dynamic_cast<TcxDBDataController*>(controller_.get())) db->SetDataSource(nullptr);
}

// Columns that outlive the view (owned elsewhere) are only let go.
void TcxCustomGridTableView::BeforeDestruction() {
  if (auto* db = dynamic_cast<TcxDBDataController*>(controller_.get())) db->SetDataSource(nullptr);
  for (TcxGridColumn* c : columns_) c->view_ = nullptr;
  columns_.clear();
  TcxCustomGridView::BeforeDestruction();
}

TcxGridColumn* TcxCustomGridTableView::GetColumn(int i) const {
  CheckIndex(i, GetColumnCount(), "Column index");
  return columns_[static_cast<size_t>(i)];
}

TcxGridColumn* TcxCustomGridTableView::CreateColumn(const std::string& caption, const std::string& valueType) {
  TcxGridColumn* c = NewColumn(Owner());
  c->SetCaption(caption);
  c->DataBinding.ValueType = valueType;
  // Joining the view comes last, so the value type is already in place when the controller's
  // ColumnsChanged runs.
  c->SetGridView(this);
  return c;
}

std::vector<TcxGridColumn*> TcxCustomGridTableView::VisibleColumns() const {
  std::vector<TcxGridColumn*> out;
  for (TcxGridColumn* c : columns_)
    if (c->GetVisible()) out.push_back(c);
  return out;
}

TcxGridColumn* TcxCustomGridTableView::GroupingColumn() const {
  // Index 0 alone groups: -1 means ungrouped, and 1 or more is passed over. Hidden columns count
  // too, and of two columns at 0 the earlier one wins.
  for (TcxGridColumn* c : columns_)
    if (c->GroupIndex() == 0) return c;
  return nullptr;
}

void TcxCustomGridTableView::Notification(TComponent* c, TOperation op) {
  TcxCustomGridView::Notification(c, op);
  if (op == TOperation::opRemove && controller_) controller_->FreeNotified(c);
}

void TcxCustomGridTableView::CellClick(int record, TcxGridColumn* column) {
  // The focus moves before the handler runs, so the handler can work from the clicked record. A
  // negative record leaves the focus alone but is still reported.
  if (record >= 0) controller_->ChangeFocusedRecordIndex(record);
  if (OnCellClick) OnCellClick(this, TcxCellClick{record, column});
}

namespace {
constexpr int VK_UP = 0x26, VK_DOWN = 0x28;
}

// Up and down move the focus over the data rows, unless the handler took
// the key (set it to 0).
void TcxCustomGridTableView::KeyDown(int& key, unsigned shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
  if (key != VK_UP && key != VK_DOWN) return;
  TcxDataController& dc = *controller_;
  int rows = dc.GetRowCount();
  int at = -1;
  if (dc.GetFocusedRecordIndex() >= 0)
    for (int i = 0; i < rows; ++i) {
      TcxViewRow r = dc.GetRow(i);
      if (r.Kind == TcxRowKind::Data && r.Record == dc.GetFocusedRecordIndex()) {
        at = i;
        break;
      }
    }
  int step = key == VK_DOWN ? 1 : -1;
  // With no focused row on view (at is -1, as when its group is collapsed), Down begins at the
  // first row and Up at the last. Otherwise the search starts one row on and passes over group
  // rows and footers: from row 2 of Group, Data, Data, GroupFooter, Group, Data, Down lands on row
  // 5. Running off either end leaves the focus where it was.
  for (int i = at < 0 ? (step > 0 ? 0 : rows - 1) : at + step; i >= 0 && i < rows; i += step) {
    TcxViewRow r = dc.GetRow(i);
    if (r.Kind == TcxRowKind::Data) {
      dc.ChangeFocusedRecordIndex(r.Record);
      return;
    }
  }
}

void TcxCustomGridTableView::KeyUp(int& key, unsigned shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

TcxGridBandedColumn* TcxGridBandedTableView::GetColumn(int i) const {
  return dynamic_cast<TcxGridBandedColumn*>(TcxGridTableView::GetColumn(i));
}

TcxGridDBTableView::TcxGridDBTableView(TComponent* owner) : TcxGridTableView(owner) {
  // The base constructor has already made a plain controller, which this replaces. This class's
  // DataController() casts without a check and relies on the replacement.
  SetController(std::make_unique<TcxDBDataController>(*this));
}

// ---- levels and the grid ----

TcxGridLevel::~TcxGridLevel() {
  // A level of another grid may have taken the view over meanwhile, so the view's link is cleared
  // only while it still names this level's grid.
  if (TcxCustomGridView* v = view_.Get())
    if (v->grid_.Get() == grid_.Get()) v->grid_ = nullptr;
}

void TcxGridLevel::SetGridView(TcxCustomGridView* v) {
  if (v == view_.Get()) return;
  if (TcxCustomGridView* old = view_.Get())
    if (old->grid_.Get() == grid_.Get()) old->grid_ = nullptr;
  view_ = v;
  // A level not yet in a grid leaves the new view's link alone. AddLevel sets it later, so the two
  // calls work in either order.
  if (v && grid_) v->grid_ = grid_.Get();
}

TcxGrid::~TcxGrid() {
  for (auto& l : levels_)
    if (TcxGridLevel* level = l.Get()) {
      if (TcxCustomGridView* v = level->view_.Get())
        if (v->grid_.Get() == this) v->grid_ = nullptr;
      level->grid_ = nullptr;
    }
}

void TcxGrid::AddLevel(TcxGridLevel* level) {
  if (!level || level->grid_.Get() == this) return;
  if (TcxGrid* old = level->grid_.Get()) {
    std::erase_if(old->levels_, [level](const TWeak<TcxGridLevel>& l) { return l.Get() == level; });
    if (TcxCustomGridView* v = level->view_.Get())
      if (v->grid_.Get() == old) v->grid_ = nullptr;
  }
  levels_.emplace_back(level);
  level->grid_ = this;
  if (TcxCustomGridView* v = level->view_.Get()) v->grid_ = this;
  if (auto* m = MirrorAs<IGridMirror>()) m->LayoutChanged();
}

void TcxGrid::SetActiveLevel(TcxGridLevel* l) {
  active_ = l;
  if (auto* m = MirrorAs<IGridMirror>()) m->LayoutChanged();
}

int TcxGrid::LevelCount() const {
  return static_cast<int>(std::count_if(levels_.begin(), levels_.end(), [](const auto& l) { return l.Get() != nullptr; }));
}

// Levels that went are skipped: the list holds weak references.
TcxGridLevel* TcxGrid::Levels(int i) const {
  int k = 0;
  // The null test stands before k++, so k counts living levels only: with a gone level, A and B in
  // the list, Levels(0) is A and Levels(1) is B. An index that is negative or too high falls
  // through to the error.
  for (const auto& l : levels_)
    if (l.Get() && k++ == i) return l.Get();
  ThrowIndexError("Level index", i);
}

TcxGridLevel* TcxGrid::ActiveLevel() const {
  // SetActiveLevel takes a level without checking its grid, and AddLevel may move one away later,
  // so membership is tested here. Failing that, the first living level stands in.
  if (TcxGridLevel* a = active_.Get())
    if (a->Grid() == this) return a;
  for (const auto& l : levels_)
    if (l.Get()) return l.Get();
  return nullptr;
}

TcxCustomGridView* TcxGrid::ActiveView() const {
  TcxGridLevel* l = ActiveLevel();
  return l ? l->GridView() : nullptr;
}

}  // namespace vcl
