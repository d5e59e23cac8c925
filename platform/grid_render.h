// A table view's rows as a person sees them (gridview.h), rendered as text
// for a terminal or as CSV for a spreadsheet, with the report's heading.
#pragma once
#include <iosfwd>
#include <string>

#include "platform/gridview.h"
#include "platform/report_heading.h"

namespace vcl {

// For the command line: a caption line, a separator, the rows with aligned
// columns (wide characters count two, numbers right-aligned, data indented
// under their group), the footer, a closing separator. Every text is shown
// as VisibleText; a column is at most kMaxTextColumnWidth wide and longer
// cells end in "…". Written as it goes.
// A long view is rendered on several threads that only read the grid
// (none may change it meanwhile); the text is the same.
constexpr int kMaxTextColumnWidth = 40;
struct TTextOptions {
  int Threads = 0;  // 0: as many as help for the view's length
  // Lines above the captions: the title, then its lines.
  const TReportHeading* Heading = nullptr;
};
std::string RenderText(const TcxCustomGridTableView& view);
void RenderText(const TcxCustomGridTableView& view, std::ostream& out, const TTextOptions& options = {});

struct TCsvOptions {
  // A UTF-8 byte-order mark first, so that a spreadsheet opening the file
  // reads it as UTF-8 rather than as the system's code page.
  bool ByteOrderMark = true;
  int Threads = 0;  // as for the text
  // After the captions' line, a "title" row and a "heading" row per line,
  // their text in the first column's field.
  const TReportHeading* Heading = nullptr;
};

// RFC 4180 CSV in UTF-8, CRLF line ends: "kind", the grouping column's
// caption when the view groups, then the visible column captions; then one
// line per row: its kind, the value of its group (on group, data and group
// footer rows), then its cells as shown (a group row's text in the first
// cell, the rest empty). A text field that a spreadsheet would run as a
// formula (one beginning with =, +, -, @, tab or CR, unless it reads as a
// plain number) is written behind an apostrophe. Written as it goes.
void RenderCsv(const TcxCustomGridTableView& view, std::ostream& out, const TCsvOptions& options = {});

}  // namespace vcl
