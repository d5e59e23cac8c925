// The printed report without any drawing: a grid's rows as a person sees
// them (TGridViewRows) or a spreadsheet book's used ranges, laid out once
// into pages of a document. The PDF, the printer, the page images and the
// desktop's preview all paint this same document (printing_paint.h).
//
// Everything is in points on a landscape A4 page; each device converts
// with its own resolution, so every output breaks its pages alike.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/chart.h"

namespace vcl {
class TComponent;
}

namespace app::printing {

struct PageGeometry {
  double width = 0, height = 0;
  double margin = 28;  // about 10 mm
  static constexpr double kTitleHeight = 22, kInfoHeight = 14, kCaptionHeight = 18, kFootHeight = 14;
  double titleTop() const { return margin; }
  double infoTop() const { return titleTop() + kTitleHeight; }
  double tableTop() const { return infoTop() + kInfoHeight + 4; }
  double bodyTop(bool captions) const { return tableTop() + (captions ? kCaptionHeight : 0); }
  double footTop() const { return height - margin - kFootHeight; }
  double bodyBottom() const { return footTop() - 6; }
  double left() const { return margin; }
  double usableWidth() const { return width - 2 * margin; }
};
PageGeometry LandscapeA4();

// Split: a footer's part for one value of the split column.
enum class RowKind : uint8_t { Group, Data, GroupFooter, Footer, Split, Sheet };

constexpr double kRowHeight = 14, kGroupHeight = 16, kTotalHeight = 16;
constexpr double kIndent = 10;  // per grouping level, as the grid indents its data rows
constexpr double kPad = 2.5;    // text inside a cell
double RowHeight(RowKind k);

// The marks of a page that starts or ends inside a group.
inline constexpr const char* kContinued = "（续）";
inline constexpr const char* kBroughtForward = "承上页";
inline constexpr const char* kCarriedForward = "过次页";

struct Column {
  std::string caption;
  double x = 0, width = 0;  // from the table's left edge
  bool right = false;
};

// One grid view or one sheet: its columns and its rows' texts.
struct Table {
  std::string subtitle;  // a sheet's name; empty for a grid
  bool captions = true;
  double indent = 0;  // room left of the columns for grouping levels
  std::vector<Column> columns;
  std::vector<RowKind> kinds;
  std::vector<uint8_t> levels;
  // Row i's texts are texts[firstText[i] .. firstText[i+1]): a cell per
  // column; a group row's text first, then, for a collapsed group, its
  // sums per column.
  std::vector<uint32_t> firstText;
  std::vector<std::string> texts;
  std::vector<bool> rightCells;  // sheets: per text; grids align by column

  int Rows() const { return static_cast<int>(kinds.size()); }
  size_t TextCount(int row) const { return firstText[static_cast<size_t>(row) + 1] - firstText[static_cast<size_t>(row)]; }
  const std::string* Texts(int row) const { return texts.data() + firstText[static_cast<size_t>(row)]; }
  void BeginRow(RowKind k, int level);
  void EndRows() { firstText.push_back(static_cast<uint32_t>(texts.size())); }
  double Width() const { return columns.empty() ? indent : columns.back().x + columns.back().width; }
};

struct Page {
  int table = 0;
  int first = 0, end = 0;  // rows [first, end)
  // A page that starts inside a group repeats that group's row, marked
  // "（续）", under the captions: the row index, or -1.
  int continued = -1;
  // Running sums of the group, one text per column, when groups start
  // pages: "承上页" at the head of a continuation page, "过次页" at the foot
  // of a page the group goes on from. Empty when there is none.
  std::vector<std::string> broughtForward, carriedForward;
  // The page shows the document's chart instead of rows.
  bool chart = false;
};

struct Document {
  std::string title;
  std::vector<std::string> lines;  // under the title: period, filter, unit, print time
  std::string reconciled;           // what the totals were checked against, on the last page
  std::vector<Table> tables;
  std::vector<Page> pages;
  // A summary (every group folded to its line) ends with the run's chart
  // on a page of its own.
  std::optional<ChartData> chart;
};

struct LayoutOptions {
  std::string title;  // a book's; empty: its form's caption (a grid's title is in its report description)
  std::string unitCode;
  std::string printTime;
  bool groupPerPage = false;  // each group starts a page, with running sums
};

// Lays a grid control (its active table view) or a spreadsheet book out
// into pages; a grid whose groups are all folded ends with a page of its
// chart, when it has sums to chart. Throws std::runtime_error for anything
// else, and for a grid whose totals (or chart) do not add up (nothing is
// printed then).
Document LayOut(vcl::TComponent* component, const LayoutOptions& options, const PageGeometry& g);

// Decides where each page starts. A row is never split: one taller than a
// page gets a page of its own. No page ends on a row that keeps with the
// next (a group row) or before one that keeps with the previous (a
// footer) where another break fits; a page holding nothing but such rows
// breaks where it is full, as there is no better place. A page that starts
// at a row pays that row's start height on top (a repeated group row), a
// page that ends before a row pays its end height (a running-sum row).
class Paginator {
 public:
  struct Row {
    double height = 0;
    bool keepWithNext = false, keepWithPrevious = false;
    bool breakBefore = false;  // always starts a page (not the first)
    double startExtra = 0, endExtra = 0;
  };
  explicit Paginator(double pageHeight) : page_(pageHeight) {}
  void Add(const Row& row);
  void Add(double height, bool keepWithNext) { Add(Row{height, keepWithNext}); }
  // The first row of each page; one empty page when no row was added.
  const std::vector<int>& Starts() const;
  int Rows() const { return static_cast<int>(rows_.size()); }

 private:
  double page_;
  std::vector<Row> rows_;
  mutable std::vector<int> starts_;
  mutable bool done_ = false;
};

}  // namespace app::printing
