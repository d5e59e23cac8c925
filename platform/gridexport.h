// The grid export: writes a grid as the user sees it to an .xls workbook.
#pragma once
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
// unitCode: when not empty, the first row holds it as the report's unit
//           line above the column captions.
// ext:      the extension given to fileName when it has none ("xls").
// openAfterExport: must be false; this platform has no program to open
//           the file with, so true raises EPlatformError and writes nothing.
// The unit line and the column captions are written also when the view
// shows no rows.
void ExportGrid4ToExcel(const std::string& fileName, TcxGrid* grid, bool expand, bool saveAll, bool useNativeFormat,
                        const std::string& unitCode, const std::string& ext, bool openAfterExport);

}  // namespace vcl
