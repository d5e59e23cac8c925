// The grid export: writes a grid as the user sees it to an .xls or .xlsx
// workbook.
#pragma once
#include <chrono>
#include <string>

namespace vcl {

class TcxGrid;

// fileName: the workbook to write (atomically: a failed export leaves the
//   file that was there untouched).
// expand:   true writes every group expanded, whatever the screen shows;
//           false writes the groups as they stand (collapsed ones as their
//           group row only).
// saveAll:  true writes every record; false only the focused one.
// useNativeFormat: true writes numbers as numbers with the column's or
//           summary's number format; false writes every cell as the text
//           shown.
// unitCode: when not empty, "单位：<unitCode>" is among the heading lines.
// Above the column captions stands the report's heading (ReportHeading:
// the title, what the report covers, the unit).
// ext:      the extension given to fileName when it has none ("xls").
// The file's extension says the format: ".xlsx" Office Open XML, ".xls"
//   BIFF8, and any other the format of `ext`. A sheet holds as many rows
//   as its format does (65,536 or 1,048,576); the rows go on in sheets
//   named "<caption> (2)" and so on, each with the heading and captions,
//   and with the group row of the agency it continues marked "（续）".
// openAfterExport: must be false; this platform has no program to open
//           the file with, so true raises EPlatformError and writes nothing.
// The unit line and the column captions are written also when the view
// shows no rows.
//
// In a spreadsheet the export behaves as the grid does: columns as wide as
// their widest text, bold captions; a group footer's and the footer's sums
// are SUBTOTAL(9, …) formulas over the rows they add, with the grid's
// values cached, and the rows carry outline levels, so that groups fold,
// an edited line updates its sums and a column's sum counts no subtotal
// twice. Before the file replaces the target, it is read back (an .xls by
// the platform's reader, an .xlsx by a scan of its inflated sheets) and
// every sum compared with the grid's: a difference
// is an EPlatformError and the old file stays. On success the backend's
// status line says "已导出 <lines> 行到 <the file
// written>（已校验 …）".
struct TGridExportOptions;
void ExportGrid4ToExcel(const std::string& fileName, TcxGrid* grid, bool expand, bool saveAll, bool useNativeFormat,
                        const std::string& unitCode, const std::string& ext, bool openAfterExport,
                        const TGridExportOptions& options);
void ExportGrid4ToExcel(const std::string& fileName, TcxGrid* grid, bool expand, bool saveAll, bool useNativeFormat,
                        const std::string& unitCode, const std::string& ext, bool openAfterExport);

// How an export runs, beside what it writes: every caller takes the
// defaults; tests and benchmarks ask for others.
struct TGridExportOptions {
  // Exports that take longer than this show their rows written through the
  // backend's progress line (TBackend::ShowProgress), at most five times a
  // second, and end it.
  std::chrono::milliseconds ProgressAfter{1000};
  // How many threads at most read a large grid's cells (0: as many as the
  // machine has, up to 8; 1: the export's own thread only).
  int Threads = 0;
};

// The same check on a file written earlier, against the grid as it stands
// (EPlatformError naming the first cell that differs).
void CheckGridExport(const std::string& fileName, TcxGrid* grid, bool expand, bool saveAll, bool useNativeFormat,
                     const std::string& unitCode);

}  // namespace vcl
