// Serialising a Workbook as a BIFF8 .xls file, one function per record.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/atomic_file.h"
#include "platform/xls/bytes.h"  // EncodeRk, for the RK values WriteRk and WriteMulRk take
#include "platform/xls/workbook.h"

namespace xls {

// The whole .xls file (OLE2 container included). Throws FormulaError (with
// the cell named) when a formula does not compile.
std::vector<uint8_t> SerializeWorkbook(const Workbook& book);
// The same in pieces to be written one after the other, as large sheets'
// rows are encoded apart (uncopied).
base::Pieces SerializeWorkbookPieces(const Workbook& book);

// Writes atomically (base::WriteFileAtomically): on failure the old file is left
// as it was and std::system_error (or the serialiser's error, or what
// `check` throws) is thrown. `check`, when given, gets the file's bytes as
// read back from the disk before the file replaces the target.
void SaveWorkbook(const Workbook& book, const std::string& path, const base::WrittenCheck& check = {});

namespace biff {

// Appends records to `buf`, whose stream begins at `base` (the OLE2 header
// sits before it). Positions are stream offsets, as BOUNDSHEET wants them.
class RecordWriter {
 public:
  RecordWriter(std::vector<uint8_t>& buf, size_t base) : buf_(buf), base_(base) {}
  size_t Pos() const { return done_ + buf_.size() - base_; }
  // Writes the header and returns the zeroed body to fill (size <= 8,224).
  uint8_t* Begin(uint16_t id, size_t bodySize);
  uint8_t* At(size_t streamPos);
  std::vector<uint8_t>& buffer() { return buf_; }
  // Puts what `buf` holds and then `parts` (whole records each) behind the
  // writer as finished pieces, uncopied; writing goes on in `buf`, emptied.
  void Splice(base::Pieces&& parts);
  // The finished pieces, then what `buf` holds: the whole output in order.
  base::Pieces TakePieces();

 private:
  std::vector<uint8_t>& buf_;
  size_t base_;
  base::Pieces done_pieces_;
  size_t done_ = 0;  // bytes in done_pieces_
};

// A record that overflows into CONTINUE records. Strings are split between
// characters; each continued piece starts with its own flag byte and is
// compressed when all its characters fit in 8 bits.
class ContinuedRecord {
 public:
  ContinuedRecord(RecordWriter& w, uint16_t id);
  ~ContinuedRecord() { Finish(); }
  // Starts a CONTINUE unless `n` more bytes fit in the current record.
  void Reserve(size_t n);
  void Bytes(const uint8_t* p, size_t n);  // must fit after Reserve(n)
  void U16(uint16_t v);
  void U32(uint32_t v);
  // cch (2 bytes), flags, characters. Returns the stream position of the
  // string and of the record holding its start, for EXTSST.
  void String(std::string_view utf8, size_t* pos = nullptr, size_t* recordPos = nullptr);
  void Finish();

 private:
  void NewContinue();
  size_t Room() const { return kMaxRecordBody - body_; }
  RecordWriter& w_;
  size_t header_;  // stream position of the current record's header
  size_t body_ = 0;
  bool finished_ = false;
  std::u16string scratch_;
};

void WriteBof(RecordWriter& w, uint16_t type);
void WriteEof(RecordWriter& w);
void WriteCodepage(RecordWriter& w);
void WriteWindow1(RecordWriter& w);
void WriteDateMode(RecordWriter& w, bool date1904);
void WriteFont(RecordWriter& w, const Font& f);
void WriteFormat(RecordWriter& w, uint16_t id, std::string_view fmt);
void WriteStyleXf(RecordWriter& w);
void WriteCellXf(RecordWriter& w, uint16_t font, uint16_t format, const Style& s);
void WriteStyle(RecordWriter& w);
void WriteSupBook(RecordWriter& w, uint16_t sheets);
void WriteExternSheet(RecordWriter& w, uint16_t sheets);
// Returns the stream position of the offset field to patch later.
size_t WriteBoundSheet(RecordWriter& w, std::string_view name);
// Strings in SST order; `total` counts the LABELSST cells referring to them.
void WriteSst(RecordWriter& w, const std::vector<std::string_view>& strings, uint32_t total);
void WriteDimensions(RecordWriter& w, uint32_t firstRow, uint32_t lastRowPlus1, uint16_t firstCol, uint16_t lastColPlus1);
void WriteColInfo(RecordWriter& w, uint16_t first, uint16_t last, uint16_t width);
void WriteRow(RecordWriter& w, uint16_t row, uint16_t firstCol, uint16_t lastColPlus1, uint16_t heightTwips,
              uint8_t outline = 0, bool hidden = false, bool collapsed = false);
// The outline's gutter for rows up to `maxLevel`, and the sheet's options
// with the summary rows below their detail (written when rows are outlined).
void WriteGuts(RecordWriter& w, int maxLevel);
void WriteWsBool(RecordWriter& w, bool outlined = true, bool fitToPage = false);
// A4, landscape or portrait; with `fitToWidth` one page wide and as many
// tall as it takes (WSBOOL's fit flag makes it count).
void WriteSetup(RecordWriter& w, bool landscape, bool fitToWidth);
// The page footer, with the codes &P (this page) and &N (pages).
void WriteFooter(RecordWriter& w, std::string_view text);
// The built-in name Print_Titles of a sheet (its index is also its
// EXTERNSHEET entry): rows first..last printed at the top of every page.
void WritePrintTitles(RecordWriter& w, uint16_t sheet, uint16_t firstRow, uint16_t lastRow);
void WriteLabelSst(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, uint32_t sst);
void WriteNumber(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, double v);
void WriteRk(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, uint32_t rk);
// xf and rk values of consecutive columns from `first`.
void WriteMulRk(RecordWriter& w, uint16_t row, uint16_t first, std::span<const uint16_t> xf, std::span<const uint32_t> rk);
void WriteBlank(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf);
void WriteMulBlank(RecordWriter& w, uint16_t row, uint16_t first, std::span<const uint16_t> xf);
void WriteBoolErr(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, uint8_t value, bool isError);
// The cached result goes in the record; a text result also needs WriteString.
void WriteFormula(RecordWriter& w, uint16_t row, uint16_t col, uint16_t xf, const Value& cached,
                  std::span<const uint8_t> rgce);
void WriteString(RecordWriter& w, std::string_view text);
void WriteMergedCells(RecordWriter& w, std::span<const Range> ranges);
// `frozen`: the panes are fixed where PANE says.
void WriteWindow2(RecordWriter& w, bool selected, bool frozen = false);
// The rows above `rows` stay on screen while the rest scrolls.
void WritePane(RecordWriter& w, uint16_t rows);

}  // namespace biff
}  // namespace xls
