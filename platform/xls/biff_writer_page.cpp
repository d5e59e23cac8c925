// The records of a sheet's page setup and view: the outline's gutter and
// options, paper, footer, print titles, the window and frozen panes.
#include "platform/xls/biff_writer.h"

#include "platform/xls/bytes.h"

namespace xls {
namespace biff {

void WriteGuts(RecordWriter& w, int maxLevel) {
  uint8_t* p = w.Begin(kGuts, 8);
  PutU16(p, static_cast<uint16_t>(maxLevel ? 17 + 12 * maxLevel : 0));  // gutter width, pixels
  PutU16(p + 4, static_cast<uint16_t>(maxLevel ? maxLevel + 1 : 0));  // row levels shown
}

void WriteWsBool(RecordWriter& w, bool outlined, bool fitToPage) {
  // Page breaks shown, summary rows below and columns right; the outline's
  // symbols shown, and printing fitted to the pages SETUP asks for.
  PutU16(w.Begin(kWsBool, 2), static_cast<uint16_t>(0x00C1 | (outlined ? 0x0400 : 0) | (fitToPage ? 0x0100 : 0)));
}

void WriteSetup(RecordWriter& w, bool landscape, bool fitToWidth) {
  uint8_t* p = w.Begin(kSetup, 34);
  PutU16(p, 9);                       // A4
  PutU16(p + 2, 100);                 // scale, %
  PutU16(p + 4, 1);                   // first page number
  PutU16(p + 6, 1);                   // pages wide
  PutU16(p + 8, fitToWidth ? 0 : 1);  // pages tall: 0 is as many as it takes
  PutU16(p + 10, landscape ? 0 : 0x0002);  // orientation; paper, scale and copies are given
  PutU16(p + 12, 600);                // dpi
  PutU16(p + 14, 600);
  PutF64(p + 16, 0.5);                // header and footer margins, inches
  PutF64(p + 24, 0.5);
  PutU16(p + 32, 1);                  // copies
}

void WriteFooter(RecordWriter& w, std::string_view text) {
  ContinuedRecord r(w, kFooter);
  r.String(text);
}

void WritePrintTitles(RecordWriter& w, uint16_t sheet, uint16_t firstRow, uint16_t lastRow) {
  constexpr uint16_t kFormulaSize = 11;  // one ptgArea3d
  uint8_t* p = w.Begin(kName, 16 + kFormulaSize);
  PutU16(p, 0x0020);  // built-in
  p[3] = 1;           // the name is one code
  PutU16(p + 4, kFormulaSize);
  PutU16(p + 8, static_cast<uint16_t>(sheet + 1));  // local to the sheet, 1-based
  p[15] = kBuiltinPrintTitles;                     // after the string's flags byte (compressed)
  p[16] = 0x3B;                                    // ptgArea3d, reference class
  PutU16(p + 17, sheet);
  PutU16(p + 19, firstRow);
  PutU16(p + 21, lastRow);
  PutU16(p + 23, 0);       // whole rows: columns A..IV, absolute
  PutU16(p + 25, kMaxCols - 1);
}

void WriteWindow2(RecordWriter& w, bool selected, bool frozen) {
  uint8_t* p = w.Begin(kWindow2, 18);
  // Grid, headers, zeros, automatic grid colour, outline symbols; the first
  // sheet is also selected and shown; frozen panes without a split bar.
  PutU16(p, static_cast<uint16_t>((selected ? 0x06B6 : 0x00B6) | (frozen ? 0x0108 : 0)));
  PutU16(p + 6, 0x0040);
}

void WritePane(RecordWriter& w, uint16_t rows) {
  uint8_t* p = w.Begin(kPane, 10);
  PutU16(p + 2, rows);  // rows above the split
  PutU16(p + 4, rows);  // the first row of the lower pane
  p[8] = 2;             // the lower pane is active
}

}  // namespace biff
}  // namespace xls
