// The grid control: levels, table views (unbound, banded, data-bound),
// columns, the data controller with grouping and summaries, and the rows a
// person sees.
//
// Views, levels and columns are components owned by the form, as the form
// designer makes them; the grid reaches its views through its levels.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/controls.h"
#include "platform/dataset.h"
#include "platform/listeners.h"
#include "platform/styles.h"
#include "platform/variant.h"

namespace vcl {

class TcxGrid;
class TcxGridLevel;
class TcxCustomGridTableView;
class TcxGridColumn;
class TcxDataController;

// ---- columns ----

// How a column stores its values: "String" (text), "Integer", "Float",
// "DateTime", "Boolean". Text handed to a typed column is converted on the
// way in; text that does not read as the type is an error.
enum class TcxValueType { String, Integer, Float, DateTime, Boolean };
TcxValueType ValueTypeFromName(const std::string& name);  // throws for unknown names

enum class TcxDataSortOrder { soNone, soAscending, soDescending };

class TcxGridColumn : public TComponent {
 public:
  explicit TcxGridColumn(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TcxGridColumn() override;

  TcxCustomGridTableView* GridView() const { return view_; }
  // Adds the column at the end of the view's columns (the data controller's
  // item index is the column's index in the view).
  void SetGridView(TcxCustomGridTableView* view);
  int Index() const;

  // What a grid shows of the column: each change reaches the grid's mirror.
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string c);
  int Width() const { return width_; }
  void SetWidth(int w);
  int MinWidth = 10;
  bool GetVisible() const { return visible_; }
  void SetVisible(bool v);
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int g);
  // The rows of the column's group stand in this order of its values (ties
  // and soNone: the order they were filled in). One column of a view sorts
  // at a time: sorting by this one unsorts the others.
  TcxDataSortOrder SortOrder() const { return sortOrder_; }
  void SetSortOrder(TcxDataSortOrder order);

  struct TDataBinding {
    std::string ValueType = "String";
    std::string FieldName;  // data-bound views only
  } DataBinding;
  TcxValueType ValueType() const { return ValueTypeFromName(DataBinding.ValueType); }
  // Display pattern for numbers ("0.00"); empty shows the general form.
  std::string DisplayFormat;

  struct TOptions {
    bool Editing = true, Filtering = true, Grouping = true, Sorting = true, Moving = true;
  } Options;

 private:
  friend class TcxCustomGridTableView;
  void LayoutChanged() const;
  TcxCustomGridTableView* view_ = nullptr;
  std::string caption_;
  int width_ = 64;
  bool visible_ = true;
  int groupIndex_ = -1;
  TcxDataSortOrder sortOrder_ = TcxDataSortOrder::soNone;
};

class TcxGridDBColumn : public TcxGridColumn {
 public:
  using TcxGridColumn::TcxGridColumn;
};

class TcxGridBandedColumn : public TcxGridColumn {
 public:
  using TcxGridColumn::TcxGridColumn;
  struct TPosition {
    int BandIndex = 0, ColIndex = 0, RowIndex = 0;
  } Position;
};

// ---- summaries ----

enum class TcxSummaryKind { skNone, skSum, skMin, skMax, skCount, skAverage };
// Group summaries stand in the group row (spGroup) or under their column in
// the group footer (spFooter).
enum class TcxSummaryPosition { spGroup, spFooter };

struct TcxSummaryItem {
  TcxGridColumn* Column = nullptr;  // an item bound to no column shows nothing
  TcxSummaryKind Kind = TcxSummaryKind::skSum;
  std::string Format;  // "0", "0.0", "0人", "0.0元"; empty = general
  TcxSummaryPosition Position = TcxSummaryPosition::spFooter;
};

class TcxDataSummary {
 public:
  std::vector<TcxSummaryItem> FooterSummaryItems;
  std::vector<TcxSummaryItem> DefaultGroupSummaryItems;

  // Computed values (Null when the item shows nothing) and their texts.
  Variant FooterSummaryValue(int item) const;
  std::string FooterSummaryText(int item) const;
  // For group g (index into the data controller's groups).
  Variant GroupSummaryValue(int group, int item) const;
  std::string GroupSummaryText(int group, int item) const;
  // The pattern an item's sums are shown with, the same in every output:
  // its Format, except that a sum of a Float column whose pattern shows
  // one decimal ("0.0", "0.0元") shows two ("0.00", "0.00元") when any
  // value of that column carries 分 (CarriesFen), so that no sum hides 分
  // and the sums shown add up as shown.
  const std::string& FooterSummaryFormat(int item) const;
  const std::string& GroupSummaryFormat(int item) const;

 private:
  friend class TcxDataController;
  const TcxDataController* controller_ = nullptr;  // brings the values up to date
  std::vector<Variant> footer_;
  std::vector<std::vector<Variant>> groups_;  // [group][item]
  std::vector<std::string> footerFormats_, groupFormats_;
};

// An item's value as shown with `format` (by default the item's own).
std::string SummaryText(const TcxSummaryItem& item, const Variant& value, std::string_view format);
inline std::string SummaryText(const TcxSummaryItem& item, const Variant& value) { return SummaryText(item, value, item.Format); }

// ---- the data controller ----

// What the view shows, row by row.
enum class TcxRowKind { Group, Data, GroupFooter };
struct TcxViewRow {
  TcxRowKind Kind;
  int Level;   // grouping depth (0 for the outermost group)
  int Group;   // group index (all kinds)
  int Record;  // record index for data rows, -1 otherwise
};

// What the data controller tells its clients (the views that mirror it),
// once a change is complete.
enum class TcxDataChange {
  Reset,   // records, values, columns or grouping changed: read everything again
  Layout,  // the same records and values in other rows: groups opened or closed
  Cell,    // one value changed (Record, Item); the rows stand, summaries may differ
  Focus,   // the focused record changed (Record; -1 = none)
};
struct TcxDataNotice {
  TcxDataChange Change;
  int Record = -1;
  int Item = -1;
};

class TcxDataController {
 public:
  explicit TcxDataController(TcxCustomGridTableView& view);
  virtual ~TcxDataController();

  // Records. Unbound views store values themselves; a data-bound view reads
  // its dataset (see TcxDBDataController).
  virtual int RecordCount() const;
  virtual void SetRecordCount(int count);
  virtual Variant GetValue(int record, int item) const;
  // Text is converted to the column's value type; throws EPlatformError
  // when it does not read as that type. Null clears the cell.
  virtual void SetValue(int record, int item, const Variant& value);
  // The same for text, without building a Variant.
  virtual void SetText(int record, int item, std::string_view text);
  // The same for a field's text at its dataset's current record (the
  // fill's path): stores what writing `field.AsText()` stores, sharing a
  // text field's column with the dataset instead of copying the texts.
  virtual void SetText(int record, int item, const TField& field);
  std::string GetDisplayText(int record, int item) const;
  // The same into a buffer the caller reuses (renderers over many rows).
  void GetDisplayText(int record, int item, std::string& out) const;

  // Typed reads without a Variant per cell, for the rebuild and renderers.
  // The value type is what the item stores (a data-bound item: its field's).
  virtual TcxValueType ItemValueType(int item) const;
  virtual bool IsNullAt(int record, int item) const;
  // Numbers, dates (days) and booleans (0/1); 0 for Null.
  virtual double NumberAt(int record, int item) const;
  virtual int64_t IntegerAt(int record, int item) const;
  // Whether a Float item keeps its values as exact decimals (filled from a
  // decimal field, or given a decimal of more digits than a double shows):
  // its cells then show, sum and export as DecimalAt reads them, and
  // NumberAt is only the nearest double.
  virtual bool KeepsDecimals(int item) const;
  // The exact decimal of a cell of such an item; false for other items and
  // for Null.
  virtual bool DecimalAt(int record, int item, TBcd& out) const;
  // Text items only; valid until the next write.
  virtual std::string_view TextAt(int record, int item) const;
  // A hint that the record is read soon. Rows in group order jump across
  // memory, so renderers call this some rows ahead, in steps: depth 0
  // loads the cells (farthest ahead), 1 where their texts are, 2 the texts.
  virtual void Prefetch(int record, int depth = 0) const;

  // Updates: values written between BeginUpdate and EndUpdate rebuild the
  // groups, summaries and rows once, at the outermost EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return updateDepth_ > 0; }
  // Rebuilds now (also done on demand when something changed).
  void Refresh();

  // Groups: by the visible-or-not column with GroupIndex 0 (one level),
  // in pinyin order of their values; records in data order inside, or in
  // the order of the sorted column's values (text in pinyin order, or as
  // numbers when every text of the column reads as one; empty first
  // ascending), ties in data order. Without grouping the rows follow the
  // sorted column the same way.
  int GroupCount() const;
  Variant GroupValue(int group) const;
  int GroupRecordCount(int group) const;
  int GroupRecord(int group, int i) const;
  bool GroupExpanded(int group) const;
  void SetGroupExpanded(int group, bool expanded);
  void FullExpand();
  void FullCollapse();
  // Groups open expanded after each rebuild unless this is false.
  bool ExpandGroupsOnRefresh = true;

  // Rows of the view: group rows, data rows of expanded groups, the group
  // footers of expanded groups (when the view shows them). Without
  // grouping every record is a data row.
  int GetRowCount() const;
  TcxViewRow GetRow(int row) const;

  // Focus (record index, -1 = none).
  int GetFocusedRecordIndex() const { return focused_; }
  virtual void ChangeFocusedRecordIndex(int record);

  TcxDataSummary& Summary() { return summary_; }
  const TcxDataSummary& Summary() const { return summary_; }

  // Clients hear of every change after it is made. Changes between
  // BeginUpdate and EndUpdate are told once, at the outermost EndUpdate: a
  // Reset when any record, value or column changed, else a Layout when
  // groups opened or closed, else a Focus when the focus moved (a Reset
  // covers the focus). A value written into the grouping column moves
  // records between groups: a Reset.
  int AddClient(std::function<void(const TcxDataNotice&)> client);
  void RemoveClient(int id);

  // Called by the view when its columns change.
  void ColumnsChanged();
  // Called by a column when its sort order changes: the records move
  // within their groups (a Layout notice).
  void SortChanged();
  // The distinct texts a text item holds, each once, when the item keeps
  // them in a dictionary (an unbound view's text column; a text that was
  // overwritten may still be among them); false, and `out` empty,
  // otherwise. Cheap where distinct values are few: a reader measuring
  // or classifying a million cells reads these instead.
  bool DistinctTexts(int item, std::vector<std::string_view>& out) const;
  // Called by the view when a component it watches goes.
  virtual void FreeNotified(TComponent*) {}

  // Builds now whatever the readers would otherwise build on first use
  // (rows, groups, sums, the stores' following of a dataset, the fields of
  // the items). Until the next change, every const reader then only reads,
  // so several threads may read the controller side by side.
  virtual void Settle();

 protected:
  void Invalidate();
  // Tells the clients now, or at the outermost EndUpdate.
  void Changed(const TcxDataNotice& notice);
  void EnsureBuilt() const;
  void EnsureSummaries() const;
  void CheckItem(int item) const;
  void CheckRecord(int record) const;
  TcxCustomGridTableView& view_;
  int focused_ = -1;
  uint64_t generation_ = 0;  // counts changes; caches compare it

 private:
  friend class TcxDataSummary;
  void Rebuild();
  void ComputeSummaries();
  void BuildGroups(int item, int count);
  void SortRecords();
  bool Unbound() const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  void SyncStores();
  void CellChanged(int record, int item);
  void ExpandAll(bool expanded);
  TcxDataSummary summary_;
  int updateDepth_ = 0;
  unsigned pending_ = 0;  // changes made inside an update, one bit per TcxDataChange
  TListeners<const TcxDataNotice&> clients_;
  friend struct Impl;
};

// ---- views ----

class TcxCustomGridView : public TComponent {
 public:
  explicit TcxCustomGridView(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TcxCustomGridView() override;
  TcxGrid* Control() const { return grid_.Get(); }
  TcxViewStyles Styles;

 private:
  friend class TcxGridLevel;
  friend class TcxGrid;
  TWeak<TcxGrid> grid_;
};

struct TcxCellClick {
  int Record;
  TcxGridColumn* Column;
};

class TcxCustomGridTableView : public TcxCustomGridView {
 public:
  explicit TcxCustomGridTableView(TComponent* owner = nullptr);
  ~TcxCustomGridTableView() override;
  void BeforeDestruction() override;

  int GetColumnCount() const { return static_cast<int>(columns_.size()); }
  TcxGridColumn* GetColumn(int i) const;
  // A new column at the end of the view, owned by the view's owner, showing
  // values of `valueType` under `caption`: the column kind of this view
  // (banded on a banded view, data-bound on a data-bound one).
  TcxGridColumn* CreateColumn(const std::string& caption = {}, const std::string& valueType = "String");
  // Visible columns in view order.
  std::vector<TcxGridColumn*> VisibleColumns() const;
  // The column that groups, or null.
  TcxGridColumn* GroupingColumn() const;

  TcxDataController* DataController() const { return controller_.get(); }
  void BeginUpdate() { controller_->BeginUpdate(); }
  void EndUpdate() { controller_->EndUpdate(); }

  struct TOptionsData {
    bool Deleting = true, DeletingConfirmation = true, Editing = true, Inserting = true;
  } OptionsData;
  struct TOptionsSelection {
    bool CellSelect = true;
  } OptionsSelection;
  enum class TGroupFooters { gfInvisible, gfVisibleWhenExpanded, gfAlwaysVisible };
  struct TOptionsView {
    bool ColumnAutoWidth = false;
    bool Footer = false;
    TGroupFooters GroupFooters = TGroupFooters::gfInvisible;
    bool Indicator = false;
    bool GroupByBox = true;
  } OptionsView;

  // What a report says of these rows in every output (screen, paper, text,
  // CSV, workbook), beside the rows themselves. Set by whoever runs the
  // report: the plug-in says what the rows cover and by which column sums
  // may be split; the host gives its title and whether to split.
  struct TReportDescription {
    // The report's title; empty: the caption of the grid level that shows
    // the view.
    std::string Title;
    // What the rows cover (a run's period and filter), under the title.
    std::vector<std::string> Lines;
    // Footers' sums split by the values of this column (say, a payment
    // type) while Active. The column is found by identity among the view's
    // columns, so one that has gone splits nothing.
    struct TFooterSplit {
      TcxGridColumn* Column = nullptr;
      bool Active = false;
    } FooterSplit;
  } Report;

  // User actions, as the toolkit reports them.
  void CellClick(int record, TcxGridColumn* column);
  void KeyDown(int& key, unsigned shift);
  void KeyUp(int& key, unsigned shift);
  std::function<void(TcxCustomGridTableView* sender, const TcxCellClick& click)> OnCellClick;
  std::function<void(TObject* sender, int& key, unsigned shift)> OnKeyDown;
  std::function<void(TObject* sender, int& key, unsigned shift)> OnKeyUp;

 protected:
  void SetController(std::unique_ptr<TcxDataController> c) { controller_ = std::move(c); }
  void Notification(TComponent* c, TOperation op) override;
  virtual TcxGridColumn* NewColumn(TComponent* owner) const { return new TcxGridColumn(owner); }

 private:
  friend class TcxGridColumn;
  std::vector<TcxGridColumn*> columns_;
  std::unique_ptr<TcxDataController> controller_;
};

class TcxGridTableView : public TcxCustomGridTableView {
 public:
  using TcxCustomGridTableView::TcxCustomGridTableView;
};

class TcxGridBandedTableView : public TcxGridTableView {
 public:
  using TcxGridTableView::TcxGridTableView;
  struct TBand {
    std::string Caption;
    int Width = 0;
  };
  std::vector<TBand> Bands;
  TcxGridBandedColumn* GetColumn(int i) const;

 protected:
  TcxGridColumn* NewColumn(TComponent* owner) const override { return new TcxGridBandedColumn(owner); }
};

// A data controller over a data source's dataset.
class TcxDBDataController : public TcxDataController {
 public:
  explicit TcxDBDataController(TcxCustomGridTableView& view) : TcxDataController(view) {}
  ~TcxDBDataController() override;
  TDataSource* DataSource() const { return sourceRef_.Get(); }
  void SetDataSource(TDataSource* ds);
  TDataSet* DataSet() const { return DataSource() ? DataSource()->DataSet() : nullptr; }

  int RecordCount() const override;
  void SetRecordCount(int count) override;  // not allowed: throws
  Variant GetValue(int record, int item) const override;
  void SetValue(int record, int item, const Variant& value) override;  // not allowed: throws
  void SetText(int record, int item, std::string_view text) override;  // not allowed: throws
  void SetText(int record, int item, const TField& field) override;    // not allowed: throws
  TcxValueType ItemValueType(int item) const override;
  bool IsNullAt(int record, int item) const override;
  double NumberAt(int record, int item) const override;
  int64_t IntegerAt(int record, int item) const override;
  bool KeepsDecimals(int item) const override;  // decimal fields
  bool DecimalAt(int record, int item, TBcd& out) const override;
  std::string_view TextAt(int record, int item) const override;
  void Prefetch(int record, int depth) const override;
  // Focusing a record moves the dataset's cursor to it.
  void ChangeFocusedRecordIndex(int record) override;
  void FreeNotified(TComponent* c) override;
  void Settle() override;

 private:
  void SourceChanged();
  void Detach();
  // The dataset field of each item (-1: none), resolved once per change.
  int FieldOf(int item) const;
  TDataSource* source_ = nullptr;  // identity only: compared, never used after it goes
  TWeak<TDataSource> sourceRef_;
  int listener_ = 0;
  mutable std::vector<int> fields_;
  mutable uint64_t fieldsGeneration_ = ~uint64_t{0};
  mutable const TDataSet* fieldsDataSet_ = nullptr;
};

class TcxGridDBTableView : public TcxGridTableView {
 public:
  explicit TcxGridDBTableView(TComponent* owner = nullptr);
  TcxDBDataController* DataController() const { return static_cast<TcxDBDataController*>(TcxCustomGridTableView::DataController()); }

 protected:
  TcxGridColumn* NewColumn(TComponent* owner) const override { return new TcxGridDBColumn(owner); }
};

// ---- levels and the grid ----

class TcxGridLevel : public TComponent {
 public:
  explicit TcxGridLevel(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TcxGridLevel() override;
  TcxGrid* Grid() const { return grid_.Get(); }
  TcxCustomGridView* GridView() const { return view_.Get(); }
  void SetGridView(TcxCustomGridView* v);
  std::string Caption;

 private:
  friend class TcxGrid;
  TWeak<TcxGrid> grid_;
  TWeak<TcxCustomGridView> view_;
};

class TcxGrid : public TWinControl {
 public:
  explicit TcxGrid(TComponent* owner = nullptr) : TWinControl(owner) {}
  ~TcxGrid() override;

  // Levels in order; the first is the active one unless set otherwise.
  void AddLevel(TcxGridLevel* level);
  int LevelCount() const;
  TcxGridLevel* Levels(int i) const;
  TcxGridLevel* ActiveLevel() const;
  void SetActiveLevel(TcxGridLevel* l);
  // The active level's view, or null.
  TcxCustomGridView* ActiveView() const;

  TcxLookAndFeel LookAndFeel;

 private:
  std::vector<TWeak<TcxGridLevel>> levels_;
  TWeak<TcxGridLevel> active_;
};

}  // namespace vcl
