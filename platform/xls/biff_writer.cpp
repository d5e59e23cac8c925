/*
 * Turns a Workbook into the bytes of a BIFF8 .xls file in an OLE2 container.
 * SerializeWorkbookPieces first walks the cells to number the strings in use, compile formulas and
 * estimate the size; it then writes the global records and after them each sheet, patching the
 * sheet's start into its BOUNDSHEET record. Cells refer to strings, styles and formulas by number,
 * so those tables must be complete before the first cell is written. RecordWriter appends to one
 * buffer and can set finished buffers aside as pieces, while ContinuedRecord spreads a long record
 * over CONTINUE records. Large sheets are encoded in parts on threads and spliced back in row
 * order.
 */
#include "platform/xls/biff_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>

#include "platform/base/atomic_file.h"
#include "platform/base/parallel_blocks.h"
#include "platform/base/utf8.h"
#include "platform/xls/bytes.h"
#include "platform/xls/formula.h"
#include "platform/xls/ole2.h"

namespace xls {
namespace biff {

using detail::CellData;
using detail::Kind;

// ---- record plumbing ----

uint8_t* RecordWriter::Begin(uint16_t id, size_t bodySize) {
  if (bodySize > kMaxRecordBody) throw std::logic_error("record body over 8,224 bytes");
  size_t at = buf_.size();
  // The resize may move the buffer, so the pointer returned below holds only until the next
  // append.
  buf_.resize(at + kRecordHeader + bodySize);
  uint8_t* p = buf_.data() + at;
  PutU16(p, id);
  PutU16(p + 2, static_cast<uint16_t>(bodySize));
  return p + kRecordHeader;
}

// Finds a byte already written, whether it still lies in buf_ or in a finished piece. With base_
// 512 and done_ 1000, stream position 600 is byte 1112 of the output and so byte 112 of buf_;
// position 100 is byte 612 and is looked up in the pieces.
uint8_t* RecordWriter::At(size_t streamPos) {
  size_t at = base_ + streamPos;
  if (at >= done_) return buf_.data() + (at - done_);
  for (auto& piece : done_pieces_) {
    if (at < piece.size()) return piece.data() + at;
    at -= piece.size();
  }
  throw std::logic_error("a stream position beyond what is written");
}

void RecordWriter::Splice(base::Pieces&& parts) {
  // Counted before the move empties buf_. done_ must stay the sum of the piece sizes, as Pos() and
  // At() both rest on it.
  done_ += buf_.size();
  done_pieces_.push_back(std::move(buf_));
  for (auto& part : parts) {
    done_ += part.size();
    done_pieces_.push_back(std::move(part));
  }
  buf_ = {};
}

base::Pieces RecordWriter::TakePieces() {
  base::Pieces out = std::move(done_pieces_);
  // Goes last because buf_ holds what was written after the latest Splice. It is added even when
  // empty, so there is at least one piece.
  out.push_back(std::move(buf_));
  done_pieces_.clear();
  done_ = 0;
  buf_ = {};
  return out;
}

ContinuedRecord::ContinuedRecord(RecordWriter& w, uint16_t id) : w_(w), header_(w.Pos()) {
  // The length is not known yet: it is written as 0 and patched by Finish or NewContinue.
  uint8_t* p = w_.Begin(id, 0);
  (void)p;
}

void ContinuedRecord::Finish() {
  // The destructor calls this too, so a second call must do nothing.
  if (finished_) return;
  finished_ = true;
  PutU16(w_.At(header_) + 2, static_cast<uint16_t>(body_));
}

void ContinuedRecord::NewContinue() {
  // Closes the current record by patching its length, two bytes into the header. The header is
  // kept as a stream position and not as a pointer, since the buffer may have moved since it was
  // written.
  PutU16(w_.At(header_) + 2, static_cast<uint16_t>(body_));
  header_ = w_.Pos();
  w_.Begin(kContinue, 0);
  body_ = 0;
}

void ContinuedRecord::Reserve(size_t n) {
  // Exactly Room() bytes still go into the current record. `n` may not exceed kMaxRecordBody, as a
  // fresh CONTINUE has no more room than that.
  if (n > Room()) NewContinue();
}

void ContinuedRecord::Bytes(const uint8_t* p, size_t n) {
  auto& b = w_.buffer();
  b.insert(b.end(), p, p + n);
  // body_ must grow with the buffer: both Room() and the patched length come from it.
  body_ += n;
}

void ContinuedRecord::U16(uint16_t v) {
  uint8_t b[2];
  PutU16(b, v);
  // Keeps the value in one piece: with a single byte of room left, both bytes go into a CONTINUE.
  Reserve(2);
  Bytes(b, 2);
}

void ContinuedRecord::U32(uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  Reserve(4);
  Bytes(b, 4);
}

// Writes the head and as many characters as fit, then goes on in CONTINUE records that each begin
// with a flag byte. Into an empty record, 10,000 ASCII characters go as 3 bytes of head and 8,221
// characters, then a CONTINUE with 1 flag byte and the other 1,779.
void ContinuedRecord::String(std::string_view utf8, size_t* pos, size_t* recordPos) {
  // Plain ASCII goes out as it is; anything else through UTF-16.
  bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  const char16_t* u = nullptr;
  size_t n = utf8.size();
  if (!ascii) {
    scratch_ = base::Utf8ToUtf16(utf8);
    u = scratch_.data();
    n = scratch_.size();
  }
  // Latin-1 from the first unwritten character on: decides each piece.
  auto compressible = [&](size_t from) {
    if (ascii) return true;
    return std::all_of(u + from, u + n, [](char16_t c) { return c < 0x100; });
  };
  bool compressed = compressible(0);
  // Keep the header with at least its first character.
  Reserve(3 + (n ? (compressed ? 1 : 2) : 0));
  // Both positions are taken after Reserve, which may have started a new record and so changed
  // them.
  if (pos) *pos = w_.Pos();
  if (recordPos) *recordPos = header_;
  uint8_t head[3];
  PutU16(head, static_cast<uint16_t>(n));
  head[2] = compressed ? 0 : kStrHighByte;
  Bytes(head, 3);
  auto& b = w_.buffer();
  for (size_t done = 0;;) {
    const size_t width = compressed ? 1 : 2;
    // Rounds down to whole characters: 5 bytes of room take two 16-bit characters, and the odd
    // byte stays unused.
    size_t take = std::min(n - done, Room() / width);
    size_t at = b.size();
    b.resize(at + take * width);
    uint8_t* p = b.data() + at;
    if (ascii) {
      std::memcpy(p, utf8.data() + done, take);
    } else if (compressed) {
      for (size_t i = 0; i < take; ++i) p[i] = static_cast<uint8_t>(u[done + i]);
    } else {
      for (size_t i = 0; i < take; ++i) PutU16(p + 2 * i, u[done + i]);
    }
    body_ += take * width;
    done += take;
    // Leaving before NewContinue avoids a CONTINUE without characters; an empty string ends here
    // too, right after its head.
    if (done == n) break;
    NewContinue();
    // Only the rest counts, so a piece can turn narrow once the last character above 0xFF has gone
    // out. It cannot turn wide again, as the tail of a Latin-1 string is Latin-1 too.
    compressed = compressible(done);
    uint8_t flag = compressed ? 0 : kStrHighByte;
    Bytes(&flag, 1);
  }
}

// The records themselves are written in biff_writer_globals.cpp,
// biff_writer_cells.cpp and biff_writer_page.cpp.

}  // namespace biff

// ---- the workbook ----

namespace {

using namespace biff;

// The views in `custom` point at the format strings of the workbook's styles, so the workbook must
// outlive the table unchanged.
struct FormatTable {
  std::vector<uint16_t> styleFormat;  // format id per style
  std::vector<std::pair<uint16_t, std::string_view>> custom;
};

FormatTable BuildFormats(const Workbook& book) {
  // Built-ins whose meaning does not change with the locale of Excel.
  std::map<std::string_view, uint16_t> builtin;
  for (uint16_t id = 0; id <= 49; ++id) {
    if (id >= 23 && id <= 36) continue;
    // emplace keeps the lowest id when two built-ins have the same text; ids without a text are
    // passed over.
    if (const char* f = BuiltinFormat(id)) builtin.emplace(f, id);
  }
  FormatTable t;
  std::map<std::string_view, uint16_t> custom;
  for (size_t i = 0; i < book.StyleCount(); ++i) {
    std::string_view f = book.GetStyle(static_cast<uint16_t>(i)).numFormat;
    uint16_t id;
    if (auto b = builtin.find(f); b != builtin.end()) {
      id = b->second;
    } else if (auto c = custom.find(f); c != custom.end()) {
      id = c->second;
    } else {
      // The size is read before the insertion, so the first custom format gets kFirstCustomFormat
      // itself. Custom formats A, B, A get that id, the next one, and the first again.
      id = static_cast<uint16_t>(kFirstCustomFormat + custom.size());
      custom.emplace(f, id);
      t.custom.emplace_back(id, f);
    }
    t.styleFormat.push_back(id);
  }
  return t;
}

struct FontTable {
  std::vector<uint16_t> styleFont;  // font index per style
  std::vector<const Font*> fonts;   // distinct, the default style's first
};

// Gives each style the index of its font, comparing it with the distinct fonts found so far. The
// first style's font becomes fonts[0], which the serialiser writes four times, so the workbook
// needs at least one style. The second distinct font is the fifth FONT record and gets index 5,
// not 4.
FontTable BuildFonts(const Workbook& book) {
  FontTable t;
  for (size_t i = 0; i < book.StyleCount(); ++i) {
    const Font& f = book.GetStyle(static_cast<uint16_t>(i)).font;
    size_t k = 0;
    while (k < t.fonts.size() && !(*t.fonts[k] == f)) ++k;
    if (k == t.fonts.size()) t.fonts.push_back(&f);
    // Record k >= 1 is written after four copies of the default font, and
    // there is no index 4.
    t.styleFont.push_back(static_cast<uint16_t>(k == 0 ? 0 : k + kSkippedFontIndex));
  }
  return t;
}

// Per sheet, the compiled formulas by formula index.
using CompiledFormulas = std::vector<std::vector<std::vector<uint8_t>>>;

// Names a cell for error messages from zero-based numbers. Column letters have no zero digit,
// hence the n - 1: column 27 starts as n = 28, gives B, then n = 1 gives A, so row 0 becomes AB1.
std::string CellName(uint32_t row, uint32_t col) {
  std::string c;
  for (uint32_t n = col + 1; n; n = (n - 1) / 26) c.insert(c.begin(), static_cast<char>('A' + (n - 1) % 26));
  return c + std::to_string(row + 1);
}

// Rows [first, last) of a sheet, in blocks of 32 rows: their ROW records,
// then their cells, as Excel lays them out. A block's records refer to
// nothing outside it.
void WriteBlocks(RecordWriter& w, const Sheet& sheet, size_t first, size_t last, const std::vector<uint32_t>& sstIndex,
                 const std::vector<std::vector<uint8_t>>& rgces) {
  std::vector<uint16_t> xfs;
  std::vector<uint32_t> rks;
  const auto& rows = sheet.Rows();
  for (size_t block = first; block < last;) {
    // Blocks follow row numbers, not the count of rows present: of rows 30, 31 and 40, the first
    // two form one block and the third starts another.
    size_t end = block;
    while (end < last && rows[end].row / 32 == rows[block].row / 32) ++end;
    for (size_t r = block; r < end; ++r) {
      const auto& row = rows[r];
      // Columns here, hiding the row bounds of the same names. The end is one past the last cell:
      // cells in columns 2 and 5 give 2 and 6.
      uint16_t first = row.cells.empty() ? 0 : row.cells.front().col;
      uint16_t last = row.cells.empty() ? 0 : static_cast<uint16_t>(row.cells.back().col + 1);
      WriteRow(w, static_cast<uint16_t>(row.row), first, last, row.height, row.outline, row.hidden, row.collapsed);
    }
    for (size_t r = block; r < end; ++r) {
      const auto row = static_cast<uint16_t>(rows[r].row);
      const auto& cells = rows[r].cells;
      for (size_t i = 0; i < cells.size();) {
        const CellData& c = cells[i];
        // The first kFirstCellXf XF records are style XFs, so the workbook's style numbers are
        // shifted past them.
        const uint16_t xf = static_cast<uint16_t>(kFirstCellXf + c.style);
        // Runs of adjacent RK numbers or blanks share one record.
        auto runOf = [&](auto accept) {
          // Returns the index after the run. `accept` also collects the cell's values, so it must
          // be asked last, once the column is known to be adjacent; a cell it refuses must leave
          // nothing behind in the lists.
          size_t j = i + 1;
          while (j < cells.size() && cells[j].col == cells[j - 1].col + 1 && accept(cells[j])) ++j;
          return j;
        };
        switch (c.kind) {
          case Kind::Number: {
            const double v = std::bit_cast<double>(c.payload);
            uint32_t rk;
            // A value RK cannot hold exactly gets a NUMBER of its own and ends a run: 1, 2 and 1/3
            // side by side become a MULRK for two cells and a NUMBER.
            if (!EncodeRk(v, &rk)) {
              WriteNumber(w, row, c.col, xf, v);
              ++i;
              break;
            }
            xfs.assign(1, xf);
            rks.assign(1, rk);
            size_t j = runOf([&](const CellData& d) {
              uint32_t k;
              if (d.kind != Kind::Number || !EncodeRk(std::bit_cast<double>(d.payload), &k)) return false;
              xfs.push_back(static_cast<uint16_t>(kFirstCellXf + d.style));
              rks.push_back(k);
              return true;
            });
            if (j - i == 1) {
              WriteRk(w, row, c.col, xf, rk);
            } else {
              WriteMulRk(w, row, c.col, xfs, rks);
            }
            i = j;
            break;
          }
          case Kind::Text:
            // The payload is an index into the workbook's string pool; sstIndex turns it into the
            // number in the file's table.
            WriteLabelSst(w, row, c.col, xf, sstIndex[c.payload]);
            ++i;
            break;
          case Kind::Blank: {
            xfs.assign(1, xf);
            size_t j = runOf([&](const CellData& d) {
              if (d.kind != Kind::Blank) return false;
              xfs.push_back(static_cast<uint16_t>(kFirstCellXf + d.style));
              return true;
            });
            if (j - i == 1) {
              WriteBlank(w, row, c.col, xf);
            } else {
              WriteMulBlank(w, row, c.col, xfs);
            }
            i = j;
            break;
          }
          case Kind::Bool:
            WriteBoolErr(w, row, c.col, xf, static_cast<uint8_t>(c.payload), false);
            ++i;
            break;
          case Kind::Error:
            WriteBoolErr(w, row, c.col, xf, static_cast<uint8_t>(c.payload), true);
            ++i;
            break;
          case Kind::Formula: {
            const auto& f = sheet.FormulaAt(c.payload);
            try {
              WriteFormula(w, row, c.col, xf, f.cached, rgces[c.payload]);
            } catch (const FormulaError& e) {
              throw FormulaError(sheet.Name() + "!" + CellName(row, c.col) + ": " + e.what());
            }
            // Readers take a text result from the STRING right after its FORMULA, so nothing may
            // come between them. An empty text gets no STRING.
            if (f.cached.IsText() && !f.cached.Text().empty()) WriteString(w, f.cached.Text());
            ++i;
            break;
          }
        }
      }
    }
    block = end;
  }
}

// Where the rows of a sheet are cut into parts written side by side: at
// block starts, so that each part is whole blocks. One part for a sheet
// too small to gain from threads.
std::vector<size_t> PartStarts(const std::vector<detail::RowData>& rows) {
  constexpr size_t kRowsPerPart = 4096;
  const auto parts = static_cast<size_t>(base::BlockThreads(rows.size() / kRowsPerPart, 0, 8));
  // The result holds the start of each part and then the row count, so n parts give n + 1 entries,
  // and even a sheet without rows gives {0, 0}.
  std::vector<size_t> starts{0};
  for (size_t k = 1; k < parts; ++k) {
    // An even cut is moved on to the next block start: 10,000 rows without gaps in two parts are
    // cut at 5,000, which moves to 5,024 (157 * 32). The max keeps the starts rising when an
    // earlier cut moved past this one, and keeps `at - 1` valid.
    size_t at = std::max(starts.back() + 1, k * rows.size() / parts);
    while (at < rows.size() && rows[at].row / 32 == rows[at - 1].row / 32) ++at;
    if (at < rows.size()) starts.push_back(at);
  }
  starts.push_back(rows.size());
  return starts;
}

void WriteSheet(RecordWriter& w, const Workbook& book, size_t index, const std::vector<uint32_t>& sstIndex,
                const std::vector<std::vector<uint8_t>>& rgces) {
  const Sheet& sheet = book.GetSheet(index);
  WriteBof(w, kBofWorksheet);
  const PageSetup& page = sheet.Page();
  const int levels = sheet.MaxOutlineLevel();
  if (levels) WriteGuts(w, levels);
  if (levels || page.fitToWidth) WriteWsBool(w, levels > 0, page.fitToWidth);
  if (!page.footer.empty()) WriteFooter(w, page.footer);
  if (page != PageSetup{}) WriteSetup(w, page.landscape, page.fitToWidth);
  for (uint32_t c = 0; c < kMaxCols;) {
    // Neighbouring columns of equal width share one COLINFO; a run of width 0 gets none. Widths
    // 10, 10, 0, 12 give one record for columns 0 to 1 and one for column 3.
    uint16_t width = sheet.ColumnWidthUnits(c);
    uint32_t end = c;
    while (end + 1 < kMaxCols && sheet.ColumnWidthUnits(end + 1) == width) ++end;
    if (width) WriteColInfo(w, static_cast<uint16_t>(c), static_cast<uint16_t>(end), width);
    c = end + 1;
  }
  if (auto used = sheet.UsedRange()) {
    // DIMENSIONS takes ends one past the last used row and column.
    WriteDimensions(w, used->firstRow, used->lastRow + 1, static_cast<uint16_t>(used->firstCol),
                    static_cast<uint16_t>(used->lastCol + 1));
  } else {
    WriteDimensions(w, 0, 0, 0, 0);
  }

  const auto& rows = sheet.Rows();
  const std::vector<size_t> starts = PartStarts(rows);
  // Two entries are a single part, written straight into the main buffer.
  if (starts.size() <= 2) {
    WriteBlocks(w, sheet, 0, rows.size(), sstIndex, rgces);
  } else {
    // Large sheets: the parts are encoded on threads, then appended in order.
    const size_t n = starts.size() - 1;
    std::vector<std::vector<uint8_t>> parts(n);
    base::ParallelBlocks(n, static_cast<int>(n), [&](int, size_t k) {
      size_t cells = 0;
      for (size_t r = starts[k]; r < starts[k + 1]; ++r) cells += rows[r].cells.size();
      // Room for a ROW record (20 bytes) per row and a NUMBER (18 bytes) per cell. It is only a
      // guess to save reallocations: formulas may take more, and the vector then grows.
      parts[k].reserve(20 * (starts[k + 1] - starts[k]) + 18 * cells);
      // Each part has its own buffer and a writer with base 0. Its positions are therefore
      // relative to the part, which works only because the rows' records store no stream
      // positions.
      RecordWriter pw(parts[k], 0);
      WriteBlocks(pw, sheet, starts[k], starts[k + 1], sstIndex, rgces);
    });
    w.Splice(std::move(parts));
  }
  WriteWindow2(w, index == 0, page.frozenRows > 0);
  if (page.frozenRows) WritePane(w, static_cast<uint16_t>(page.frozenRows));
  WriteMergedCells(w, sheet.Merges());
  WriteEof(w);
}

}  // namespace

base::Pieces SerializeWorkbookPieces(const Workbook& book) {
  if (book.SheetCount() == 0) throw std::invalid_argument("a workbook needs at least one sheet");
  // Sheet counts and indexes go into 16-bit fields below.
  if (book.SheetCount() > 0xFFFF) throw std::length_error("too many sheets");

  // Shared strings: only those cells use, numbered in order of first use.
  const auto& pool = book.Strings();
  // The maximum marks a pool string that no cell has used yet.
  std::vector<uint32_t> sstIndex(pool.size(), std::numeric_limits<uint32_t>::max());
  std::vector<std::string_view> sst;
  uint32_t textCells = 0;
  size_t estimate = 8192, stringBytes = 0;
  bool anyFormula = false;
  SheetNames names;
  // All names are gathered before any formula is compiled, as a formula may refer to a later
  // sheet.
  for (size_t s = 0; s < book.SheetCount(); ++s) names.names.push_back(book.GetSheet(s).Name());
  CompiledFormulas rgces(book.SheetCount());
  for (size_t s = 0; s < book.SheetCount(); ++s) {
    const Sheet& sheet = book.GetSheet(s);
    if (!sheet.FitsIn(kBiff8Limits))
      throw std::length_error(sheet.Name() + ": more rows or columns than an .xls sheet holds");
    estimate += 256 + 16 * kMaxCols;
    for (const auto& row : sheet.Rows()) {
      estimate += 20 + 18 * row.cells.size();
      for (const CellData& c : row.cells) {
        if (c.kind == Kind::Text) {
          ++textCells;
          // Cells with pool strings 7, 3, 7 give string 7 the number 0 and string 3 the number 1;
          // textCells ends at 3 while the table holds two strings.
          uint32_t& slot = sstIndex[c.payload];
          if (slot == std::numeric_limits<uint32_t>::max()) {
            slot = static_cast<uint32_t>(sst.size());
            sst.push_back(pool.At(static_cast<uint32_t>(c.payload)));
            // An upper bound for the characters: UTF-16 never has more units than UTF-8 has bytes.
            stringBytes += 3 + 2 * sst.back().size();
          }
        } else if (c.kind == Kind::Formula) {
          anyFormula = true;
          auto& compiled = rgces[s];
          // Compiled formulas are stored under the sheet's own formula index, which need not rise
          // from cell to cell.
          if (compiled.size() <= c.payload) compiled.resize(c.payload + 1);
          const auto& f = sheet.FormulaAt(c.payload);
          try {
            compiled[c.payload] = CompileFormula(f.text, names);
          } catch (const FormulaError& e) {
            throw FormulaError(sheet.Name() + "!" + CellName(row.row, c.col) + ": " + e.what());
          }
          estimate += compiled[c.payload].size() + 16;
          if (f.cached.IsText()) estimate += 16 + 2 * f.cached.Text().size();
        }
      }
    }
  }
  estimate += stringBytes + stringBytes / kMaxRecordBody * 8 + 64 * book.StyleCount();

  std::vector<uint8_t> out;
  out.reserve(ole2::kHeaderSize + estimate + 4 * ole2::kSectorSize + estimate / 64);
  // Leaves space for the container's header in front, so that stream position 0 is the first byte
  // of the BOF record below.
  out.resize(ole2::kHeaderSize);
  RecordWriter w(out, ole2::kHeaderSize);

  WriteBof(w, kBofGlobals);
  WriteCodepage(w);
  WriteWindow1(w);
  WriteDateMode(w, book.date1904);
  FontTable fonts = BuildFonts(book);
  for (int i = 0; i < 4; ++i) WriteFont(w, *fonts.fonts[0]);
  for (size_t i = 1; i < fonts.fonts.size(); ++i) WriteFont(w, *fonts.fonts[i]);
  FormatTable formats = BuildFormats(book);
  for (const auto& [id, f] : formats.custom) WriteFormat(w, id, f);
  for (int i = 0; i < kFirstCellXf; ++i) WriteStyleXf(w);
  for (size_t i = 0; i < book.StyleCount(); ++i)
    WriteCellXf(w, fonts.styleFont[i], formats.styleFormat[i], book.GetStyle(static_cast<uint16_t>(i)));
  WriteStyle(w);
  std::vector<size_t> offsets;
  // The sheets' positions are not known yet, so the place of each offset field is kept for
  // patching.
  for (size_t s = 0; s < book.SheetCount(); ++s) offsets.push_back(WriteBoundSheet(w, book.GetSheet(s).Name()));
  // After the sheets, as Excel orders them: readers resolve the entries
  // against the sheets they have seen.
  // Print titles are formulas over their sheet too.
  bool anyTitles = false;
  for (size_t s = 0; s < book.SheetCount(); ++s) anyTitles = anyTitles || book.GetSheet(s).Page().titleRows;
  if (anyFormula || anyTitles) {
    WriteSupBook(w, static_cast<uint16_t>(book.SheetCount()));
    WriteExternSheet(w, static_cast<uint16_t>(book.SheetCount()));
  }
  for (size_t s = 0; s < book.SheetCount(); ++s)
    if (const auto& rows = book.GetSheet(s).Page().titleRows)
      WritePrintTitles(w, static_cast<uint16_t>(s), static_cast<uint16_t>(rows->first), static_cast<uint16_t>(rows->second));
  WriteSst(w, sst, textCells);
  WriteEof(w);

  for (size_t s = 0; s < book.SheetCount(); ++s) {
    // The offset field has 32 bits.
    if (w.Pos() > 0xFFFFFFFFu) throw std::length_error("workbook too large");
    // The patch must precede WriteSheet, since Pos() is now where the sheet's BOF will go. After a
    // large sheet was spliced, the field lies in a finished piece, which At() also reaches.
    PutU32(w.At(offsets[s]), static_cast<uint32_t>(w.Pos()));
    WriteSheet(w, book, s, sstIndex, rgces[s]);
  }
  base::Pieces pieces = w.TakePieces();
  ole2::FinishCompoundFile(pieces, "Workbook");
  return pieces;
}

std::vector<uint8_t> SerializeWorkbook(const Workbook& book) {
  base::Pieces pieces = SerializeWorkbookPieces(book);
  // A single piece is handed on without a copy; several are joined in order.
  if (pieces.size() == 1) return std::move(pieces[0]);
  size_t size = 0;
  for (const auto& p : pieces) size += p.size();
  std::vector<uint8_t> out;
  out.reserve(size);
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void SaveWorkbook(const Workbook& book, const std::string& path, const base::WrittenCheck& check) {
  // The workbook is serialised in full before the file function is called, so a formula or size
  // error leaves the target untouched.
  base::WriteFileAtomically(path, SerializeWorkbookPieces(book), check);
}

}  // namespace xls
