// The records of a sheet's cells: its dimensions, column widths, ROW
// records, the cell records (formulas and their text results among them)
// and merged ranges.
#include "platform/xls/biff_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/xls/bytes.h"
#include "platform/xls/formula.h"

namespace xls {
namespace biff {

void WriteDimensions(RecordWriter& w, uint32_t firstRow, uint32_t lastRowPlus1, uint16_t firstCol, uint16_t lastColPlus1) {
  uint8_t* p = w.Begin(kDimensions, 14);
  PutU32(p, firstRow);
  PutU32(p + 4, lastRowPlus1);
  PutU16(p + 8, firstCol);
  PutU16(p + 10, lastColPlus1);
}

void WriteColInfo(RecordWriter& w, uint16_t first, uint16_t last, uint16_t width) {
  uint8_t* p = w.Begin(kColInfo, 12);
  PutU16(p, first);
  PutU16(p + 2, last);
  PutU16(p + 4, width);
  PutU16(p + 6, kFirstCellXf);
}

void WriteRow(RecordWriter& w, uint16_t row, uint16_t firstCol, uint16_t lastColPlus1, uint16_t heightTwips,
              uint8_t outline, bool hidden, bool collapsed) {
  uint8_t* p = w.Begin(kRow, 16);
  PutU16(p, row);
  PutU16(p + 2, firstCol);
  PutU16(p + 4, lastColPlus1);
  PutU16(p + 6, heightTwips ? heightTwips : 0x00FF);
  // Bits 0-2 the outline level, bit 4 a folded group's summary row, bit 5
  // hidden; bit 8 is always set; bit 6 says the height was set by hand.
  PutU32(p + 12, 0x0100 | (heightTwips ? 0x0040 : 0) | (outline & 7) | (collapsed ? 0x0010 : 0) | (hidden ? 0x0020 : 0));
}

namespace {
inline uint8_t* CellHeader(RecordWriter& w, uint16_t id, size_t body, uint16_t row, uint16_t col, uint16_t xf) {
  uint8_t* p = w.Begin(id, body);
  PutU16(p, row);
  PutU16(p + 2, col);
  PutU16(p + 4, xf);
  return p + 6;
}
}  // namespace

void WriteLabelSst(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, uint32_t sst) {
  PutU32(CellHeader(w, kLabelSst, 10, row, col, xf), sst);
}

void WriteNumber(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, double v) {
  PutF64(CellHeader(w, kNumber, 14, row, col, xf), v);
}

void WriteRk(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, uint32_t rk) {
  PutU32(CellHeader(w, kRk, 10, row, col, xf), rk);
}

void WriteMulRk(RecordWriter& w, uint16_t row, uint16_t first, std::span<const uint16_t> xf, std::span<const uint32_t> rk) {
  const size_t n = xf.size();
  uint8_t* p = w.Begin(kMulRk, 6 + 6 * n);
  PutU16(p, row);
  PutU16(p + 2, first);
  for (size_t i = 0; i < n; ++i) {
    PutU16(p + 4 + 6 * i, xf[i]);
    PutU32(p + 6 + 6 * i, rk[i]);
  }
  PutU16(p + 4 + 6 * n, static_cast<uint16_t>(first + n - 1));
}

void WriteBlank(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf) { CellHeader(w, kBlank, 6, row, col, xf); }

void WriteMulBlank(RecordWriter& w, uint16_t row, uint16_t first, std::span<const uint16_t> xf) {
  const size_t n = xf.size();
  uint8_t* p = w.Begin(kMulBlank, 6 + 2 * n);
  PutU16(p, row);
  PutU16(p + 2, first);
  for (size_t i = 0; i < n; ++i) PutU16(p + 4 + 2 * i, xf[i]);
  PutU16(p + 4 + 2 * n, static_cast<uint16_t>(first + n - 1));
}

void WriteBoolErr(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, uint8_t value, bool isError) {
  uint8_t* p = CellHeader(w, kBoolErr, 8, row, col, xf);
  p[0] = value;
  p[1] = isError ? 1 : 0;
}

void WriteFormula(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, const Value& cached,
                  std::span<const uint8_t> rgce) {
  // Cell header (6), result (8), flags (2), reserved (4), token size (2), tokens.
  if (rgce.size() > kMaxRecordBody - 22) throw FormulaError("formula too long for one record");
  uint8_t* p = CellHeader(w, kFormula, 22 + rgce.size(), row, col, xf);
  uint16_t flags = 0;
  if (cached.IsNumber()) {
    PutF64(p, cached.Number());
  } else {
    // A marker in the first byte, 0xFFFF in the last two: not a number.
    if (cached.IsText()) {
      p[0] = cached.Text().empty() ? kFmlaEmpty : kFmlaString;
    } else if (cached.IsBool()) {
      p[0] = kFmlaBool, p[2] = cached.Bool() ? 1 : 0;
    } else if (cached.IsError()) {
      p[0] = kFmlaError, p[2] = static_cast<uint8_t>(cached.Error());
    } else {
      // Never computed: say 0 and have Excel calculate it when opening.
      PutF64(p, 0);
      flags = 0x0001;
    }
    if (!cached.IsEmpty()) PutU16(p + 6, 0xFFFF);
  }
  PutU16(p + 8, flags);
  PutU16(p + 14, static_cast<uint16_t>(rgce.size()));
  if (!rgce.empty()) std::memcpy(p + 16, rgce.data(), rgce.size());
}

void WriteString(RecordWriter& w, std::string_view text) {
  ContinuedRecord r(w, kString);
  r.String(text);
}

void WriteMergedCells(RecordWriter& w, std::span<const Range> ranges) {
  for (size_t at = 0; at < ranges.size(); at += kMaxMergesPerRecord) {
    size_t n = std::min(kMaxMergesPerRecord, ranges.size() - at);
    uint8_t* p = w.Begin(kMergedCells, 2 + 8 * n);
    PutU16(p, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) {
      const Range& r = ranges[at + i];
      PutU16(p + 2 + 8 * i, static_cast<uint16_t>(r.firstRow));
      PutU16(p + 4 + 8 * i, static_cast<uint16_t>(r.lastRow));
      PutU16(p + 6 + 8 * i, static_cast<uint16_t>(r.firstCol));
      PutU16(p + 8 + 8 * i, static_cast<uint16_t>(r.lastCol));
    }
  }
}

}  // namespace biff
}  // namespace xls
