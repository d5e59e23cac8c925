/*
 * Writes a workbook model as an .xlsx file: XML parts, each deflated and placed in a zip archive
 * that is built in memory as a list of byte pieces. SerializeWorkbookPieces makes the parts in
 * turn, and the shared strings must be numbered before the sheets, whose text cells refer to those
 * numbers. Small parts are built as whole strings; shared strings and sheets go through
 * DeflatedText, which compresses as it fills. A sheet's rows may be cut into blocks deflated on
 * several threads and joined into one stream with one checksum. Part names, relationship ids and
 * content types are generated separately and have to agree.
 */
#include "platform/xlsx/xlsx_writer.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>

#include "platform/base/parallel_blocks.h"
#include "platform/xls/value.h"

namespace xlsx {

using xls::detail::CellData;
using xls::detail::Kind;

namespace {

// ---- XML text ----

// Appends XML text to a string: markup as it is, data escaped.
class Xml {
 public:
  // Holds nothing but the reference, so several Xml objects may write to the same string in turn,
  // as SheetPart and SheetRows do. The string must outlive them.
  explicit Xml(std::string& out) : out_(out) {}
  Xml& operator<<(std::string_view markup) {
    out_ += markup;
    return *this;
  }
  Xml& Num(double v) {
    char buf[32];
    // to_chars without a precision gives the shortest text that reads back as the same double,
    // with a point whatever the locale; 32 characters are enough for it.
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    return *this;
  }
  Xml& Int(uint64_t v) {
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    return *this;
  }
  // Text content or an attribute's value (quoted with "). Characters XML
  // cannot hold (controls other than tab and line breaks) and a literal
  // "_xHHHH_" are written in the _xHHHH_ escape spreadsheets read back.
  Xml& Text(std::string_view s) {
    // Start of the stretch not yet copied. Plain characters are appended in runs: for "a<b" the
    // '<' appends "a" and "&lt;", and the "b" follows after the loop.
    size_t plain = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      const char* entity = nullptr;
      // Declared inside the loop because `entity` may point to it; it is used before the iteration
      // ends.
      char escape[8];
      switch (c) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '_':
          // Only the underscore that opens such a sequence is escaped: "_x0041_" becomes
          // "_x005F_x0041_". A reader turns the first seven characters back into '_' and leaves
          // the rest alone.
          if (IsEscapeAt(s, i)) entity = "_x005F_";
          break;
        default:
          if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            std::memcpy(escape, "_x00", 4);
            // The character is below 0x20, so its code fits two hex digits: 0x0B gives "_x000B_".
            // With the closing zero the text fills the eight bytes exactly.
            escape[4] = kHex[c >> 4], escape[5] = kHex[c & 15], escape[6] = '_', escape[7] = 0;
            entity = escape;
          }
      }
      if (!entity) continue;
      out_.append(s.data() + plain, i - plain);
      out_ += entity;
      plain = i + 1;
    }
    out_.append(s.data() + plain, s.size() - plain);
    return *this;
  }
  // "A1"-style reference of a 0-based cell.
  Xml& Ref(uint32_t row, uint32_t col) {
    Column(col);
    // Widened before adding 1, so the largest row number cannot wrap.
    return Int(uint64_t{row} + 1);
  }
  Xml& Column(uint32_t col) {
    char buf[4];
    int n = 0;
    // Letters count from 1 with no zero digit, hence the c - 1, and come out last letter first.
    // Column 54 starts as 55: 54 % 26 = 2 gives 'C', 54 / 26 = 2 remains, which gives 'B', and the
    // loop below writes "BC". Four letters reach column 475253, far past the sheet's last.
    for (uint32_t c = col + 1; c; c = (c - 1) / 26) buf[n++] = static_cast<char>('A' + (c - 1) % 26);
    while (n) out_ += buf[--n];
    return *this;
  }

 private:
  static bool IsEscapeAt(std::string_view s, size_t i) {
    // The length is tested first, so the reads behind it stay inside the text. Hex digits of
    // either case count, since readers accept both.
    if (i + 7 > s.size() || s[i + 1] != 'x' || s[i + 6] != '_') return false;
    for (size_t k = i + 2; k < i + 6; ++k)
      if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
    return true;
  }
  std::string& out_;
};

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// ---- deflate ----

// Raw deflate (as zip holds it) of parts written one after the other: each
// part but the last ends on a byte boundary with its blocks open, so that
// parts deflated apart, on threads, join into one stream.
class Deflater {
 public:
  Deflater() {
    // Speed before size: the export is waited for, the file is small anyway.
    if (deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&z_); }
  // zlib's state belongs to this object and points back to z_, so a copy could not work on its
  // own.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void Add(std::string_view text, int flush = Z_NO_FLUSH) {
    // Finish passes an empty view whose pointer is null, and crc32_z answers a null pointer with
    // its start value. Without this test the checksum gathered so far would be lost.
    if (!text.empty()) crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(text.data()), text.size());
    size_ += text.size();
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = static_cast<uInt>(text.size());
    int rc;
    do {
      // There are at least 4096 free bytes before each call, and the buffer doubles when there are
      // not. This also gives a flush room for its marker, so that it is not written again and
      // again in small steps.
      if (out_.size() - used_ < 4096) out_.resize(std::max<size_t>(out_.size() * 2, 65536));
      z_.next_out = out_.data() + used_;
      z_.avail_out = static_cast<uInt>(std::min<size_t>(out_.size() - used_, std::numeric_limits<uInt>::max()));
      const uInt room = z_.avail_out;
      rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      used_ += room - z_.avail_out;
    } while (z_.avail_in > 0 || z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  // Ends the part: the last of a stream finishes it.
  std::vector<uint8_t> Finish(bool last) {
    // A sync flush pads to a byte boundary with an empty block and does not mark the stream's end,
    // so another part's bytes can follow directly. Z_FINISH writes the final block, which a stream
    // may have once, at its end.
    Add({}, last ? Z_FINISH : Z_SYNC_FLUSH);
    out_.resize(used_);
    // The buffer is given away here, so nothing may be added afterwards. The checksum and size
    // stay readable.
    return std::move(out_);
  }
  uLong Crc() const { return crc_; }
  uint64_t Size() const { return size_; }

 private:
  z_stream z_{};
  std::vector<uint8_t> out_;
  size_t used_ = 0;
  uLong crc_ = crc32_z(0, nullptr, 0);
  uint64_t size_ = 0;
};

// Text gathered in a buffer and deflated a buffer at a time.
class DeflatedText {
 public:
  // The extra room takes the row or string that carries the text past the limit, so that the
  // buffer seldom has to grow.
  DeflatedText() { text_.reserve(kBuffer + 4096); }
  std::string& Text() { return text_; }
  // Deflates what is gathered once it fills a buffer.
  void Flush() {
    // Called after each row or string. Since clear() empties the same string object, an Xml
    // writing to it stays valid across the call.
    if (text_.size() < kBuffer) return;
    z_.Add(text_);
    text_.clear();
  }
  std::vector<uint8_t> Finish(bool last) {
    // The text still gathered is handed over whatever its size. Crc and Size cover just the text
    // already handed over, so callers read them after this.
    z_.Add(text_);
    text_.clear();
    return z_.Finish(last);
  }
  uLong Crc() const { return z_.Crc(); }
  uint64_t Size() const { return z_.Size(); }

 private:
  static constexpr size_t kBuffer = 256 * 1024;
  std::string text_;
  Deflater z_;
};

// ---- zip ----

struct Entry {
  std::string name;
  uint32_t crc = 0;
  // Kept in 64 bits so that sums do not wrap; Put32 refuses what the format's 32-bit fields cannot
  // hold.
  uint64_t compressed = 0, size = 0;
  uint64_t offset = 0;  // of its local header
};

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  // Low byte first, as zip stores numbers. Bits above the sixteenth are dropped without notice, so
  // a caller checks the range where it matters.
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint64_t v) {
  // Sizes and offsets from 4 GiB up would need the zip64 records, which are not written here, so
  // the export stops instead of storing a truncated number.
  if (v > 0xFFFFFFFFu) throw std::length_error("workbook too large for a zip archive (over 4 GiB)");
  Put16(b, static_cast<uint32_t>(v & 0xFFFF));
  Put16(b, static_cast<uint32_t>(v >> 16));
}

// A zip archive of deflated entries, in pieces.
class Archive {
 public:
  // `data`: the entry's deflated bytes in order.
  void Add(std::string name, uLong crc, uint64_t size, base::Pieces data) {
    // offset_ is still the end of the previous entry here, which is where this entry's local
    // header goes.
    Entry e{std::move(name), static_cast<uint32_t>(crc), 0, size, offset_};
    // The local header stands before the data and states its compressed length, so the pieces are
    // summed first.
    for (const auto& d : data) e.compressed += d.size();
    std::vector<uint8_t> h;
    Put32(h, 0x04034b50);
    Header(h, e);
    h.insert(h.end(), e.name.begin(), e.name.end());
    // A header takes 30 bytes plus the name. "[Content_Types].xml" has 19 characters, so the
    // second entry begins at 49 plus the first one's compressed size.
    offset_ += h.size() + e.compressed;
    pieces_.push_back(std::move(h));
    for (auto& d : data) pieces_.push_back(std::move(d));
    entries_.push_back(std::move(e));
  }
  void Add(std::string name, std::string_view text) {
    // For parts small enough to exist as one string: a single stream, finished at once.
    Deflater z;
    z.Add(text);
    const uLong crc = z.Crc();
    const uint64_t size = z.Size();
    base::Pieces data;
    data.push_back(z.Finish(true));
    Add(std::move(name), crc, size, std::move(data));
  }
  base::Pieces Finish() {
    // The central directory: one record per entry, repeating its local header's fields and adding
    // the header's offset. Readers find the entries through it.
    std::vector<uint8_t> c;
    for (const Entry& e : entries_) {
      Put32(c, 0x02014b50);
      Put16(c, 20);  // made by: zip 2.0
      Header(c, e);
      Put16(c, 0);   // comment
      Put16(c, 0);   // disk
      Put16(c, 0);   // internal attributes
      Put32(c, 0);   // external attributes
      Put32(c, e.offset);
      c.insert(c.end(), e.name.begin(), e.name.end());
    }
    // Measured before the end record is appended, because that record is not part of the
    // directory's size.
    const uint64_t size = c.size();
    Put32(c, 0x06054b50);
    Put16(c, 0);
    Put16(c, 0);
    // The end record counts entries in 16 bits, and Put16 would cut a larger count silently.
    if (entries_.size() > 0xFFFF) throw std::length_error("too many sheets for a zip archive");
    // The count is written twice, for this disk and for the whole archive, which are the same in a
    // single file.
    Put16(c, static_cast<uint32_t>(entries_.size()));
    Put16(c, static_cast<uint32_t>(entries_.size()));
    Put32(c, size);
    // After the last Add, offset_ is the end of the entries and so the place where the directory
    // starts.
    Put32(c, offset_);
    Put16(c, 0);
    pieces_.push_back(std::move(c));
    // The pieces are moved out, so this is the last call on an archive.
    return std::move(pieces_);
  }

 private:
  // What the local and the central header share, from "version needed".
  static void Header(std::vector<uint8_t>& b, const Entry& e) {
    // The order of these fields is fixed by the zip format and the same in both headers. Flags of
    // 0 also state that sizes and checksum stand here and not behind the data.
    Put16(b, 20);      // version needed: deflate
    Put16(b, 0);       // flags
    Put16(b, 8);       // deflated
    Put16(b, 0);       // time 00:00
    // Day in the low five bits, month in the next four, years since 1980 above them: 0 * 512 + 1 *
    // 32 + 1 = 0x21.
    Put16(b, 0x0021);  // date 1980-01-01: the same book, the same bytes
    Put32(b, e.crc);
    Put32(b, e.compressed);
    Put32(b, e.size);
    Put16(b, static_cast<uint32_t>(e.name.size()));
    Put16(b, 0);       // extra field
  }
  base::Pieces pieces_;
  std::vector<Entry> entries_;
  uint64_t offset_ = 0;
};

// ---- the parts ----

struct Strings {
  std::vector<uint32_t> index;  // shared string index per pool id, or kUnused
  std::vector<uint32_t> order;  // pool ids in shared string order
  // Counts each text cell, repeats included, for the part's `count` attribute.
  uint64_t uses = 0;
  static constexpr uint32_t kUnused = ~uint32_t{0};
};

// The texts cells use, numbered in order of first use.
Strings SharedStrings(const xls::Workbook& book) {
  // For text cells with pool ids 7, 2 and 7, index[7] becomes 0, index[2] becomes 1, `order` is
  // {7, 2} and `uses` is 3. Texts of the pool that no text cell refers to are not written.
  Strings s;
  s.index.assign(book.Strings().size(), Strings::kUnused);
  for (size_t i = 0; i < book.SheetCount(); ++i)
    for (const auto& row : book.GetSheet(i).Rows())
      for (const CellData& c : row.cells) {
        // A formula's cached text is not counted, as SheetRows writes it into the cell itself.
        if (c.kind != Kind::Text) continue;
        ++s.uses;
        uint32_t& slot = s.index[c.payload];
        if (slot == Strings::kUnused) {
          slot = static_cast<uint32_t>(s.order.size());
          s.order.push_back(static_cast<uint32_t>(c.payload));
        }
      }
  return s;
}

// A text as an element's content, kept whole where it starts or ends with blanks.
void TextElement(Xml& x, std::string_view tag, std::string_view text) {
  // The casts matter because isspace is undefined for negative values, which the bytes of UTF-8
  // text can be where char is signed.
  const bool blanks = !text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                                        std::isspace(static_cast<unsigned char>(text.back())));
  x << "<" << tag << (blanks ? " xml:space=\"preserve\">" : ">");
  x.Text(text) << "</" << tag << ">";
}

void SharedStringsPart(Archive& zip, const xls::Workbook& book, const Strings& s) {
  DeflatedText out;
  Xml x(out.Text());
  x << kDeclaration << "<sst xmlns=\"" << kMainNs << "\" count=\"";
  x.Int(s.uses) << "\" uniqueCount=\"";
  x.Int(s.order.size()) << "\">";
  // Written in the order of the numbers given out, since a string's number in the file is simply
  // its position.
  for (uint32_t id : s.order) {
    x << "<si>";
    TextElement(x, "t", book.Strings().At(id));
    x << "</si>";
    out.Flush();
  }
  x << "</sst>";
  base::Pieces data;
  // Finish comes before Crc and Size are read, as it hands over the last of the text they cover.
  data.push_back(out.Finish(true));
  zip.Add("xl/sharedStrings.xml", out.Crc(), out.Size(), std::move(data));
}

const char* HAlignName(xls::HAlign a) {
  // A null name tells StylesPart to leave the attribute out, which the format reads as general
  // alignment.
  switch (a) {
    case xls::HAlign::General: return nullptr;
    case xls::HAlign::Left: return "left";
    case xls::HAlign::Center: return "center";
    case xls::HAlign::Right: return "right";
    case xls::HAlign::Fill: return "fill";
    case xls::HAlign::Justify: return "justify";
    case xls::HAlign::CenterAcross: return "centerContinuous";
    case xls::HAlign::Distributed: return "distributed";
  }
  return nullptr;
}

const char* VAlignName(xls::VAlign a) {
  switch (a) {
    case xls::VAlign::Top: return "top";
    case xls::VAlign::Center: return "center";
    // Bottom is the format's default and is expressed by leaving the attribute out.
    case xls::VAlign::Bottom: return nullptr;
    case xls::VAlign::Justify: return "justify";
    case xls::VAlign::Distributed: return "distributed";
  }
  return nullptr;
}

// Number formats, fonts and one cell format per style of the book: style i
// of the book is cell format i of the file.
std::string StylesPart(const xls::Workbook& book) {
  std::vector<uint32_t> formatIds;
  std::map<std::string, uint32_t> custom;
  std::vector<const xls::Font*> fonts;
  std::vector<uint32_t> fontIds;
  for (size_t i = 0; i < book.StyleCount(); ++i) {
    const xls::Style& st = book.GetStyle(static_cast<uint16_t>(i));
    // Looks for the format's text among the built-in ids below 59; ending at 59 means it was not
    // found. The first id with the same text wins.
    uint32_t id = 0;
    while (id < 59 && !(xls::BuiltinFormat(static_cast<uint16_t>(id)) && st.numFormat == xls::BuiltinFormat(static_cast<uint16_t>(id)))) ++id;
    // Custom ids start at 164, above the range kept for built-in formats. The first two new texts
    // get 164 and 165. For a repeated text emplace returns the existing entry, so it keeps its id
    // and no number is skipped.
    if (id == 59) id = custom.emplace(st.numFormat, 164 + static_cast<uint32_t>(custom.size())).first->second;
    formatIds.push_back(id);
    // Equal fonts are shared through a linear search. The list holds pointers into the book's
    // styles, and the first style's font is number 0.
    size_t f = 0;
    while (f < fonts.size() && !(*fonts[f] == st.font)) ++f;
    if (f == fonts.size()) fonts.push_back(&st.font);
    fontIds.push_back(static_cast<uint32_t>(f));
  }
  std::string out;
  Xml x(out);
  x << kDeclaration << "<styleSheet xmlns=\"" << kMainNs << "\">";
  if (!custom.empty()) {
    std::vector<std::pair<uint32_t, const std::string*>> byId;
    // The map is ordered by text; sorting the pairs writes the formats by rising id.
    for (const auto& [text, id] : custom) byId.emplace_back(id, &text);
    std::sort(byId.begin(), byId.end());
    x << "<numFmts count=\"";
    x.Int(byId.size()) << "\">";
    for (const auto& [id, text] : byId) {
      x << "<numFmt numFmtId=\"";
      x.Int(id) << "\" formatCode=\"";
      x.Text(*text) << "\"/>";
    }
    x << "</numFmts>";
  }
  x << "<fonts count=\"";
  x.Int(fonts.size()) << "\">";
  for (const xls::Font* f : fonts) {
    x << "<font>" << (f->bold ? "<b/>" : "") << (f->italic ? "<i/>" : "") << "<sz val=\"";
    // The model's height is in twentieths of a point: 200 gives 10.
    x.Num(f->height / 20.0) << "\"/>";
    // An automatic colour is expressed by leaving the element out.
    if (f->colour != xls::biff::kColourAuto) {
      x << "<color indexed=\"";
      x.Int(f->colour) << "\"/>";
    }
    x << "<name val=\"";
    x.Text(f->name) << "\"/></font>";
  }
  // Spreadsheets reserve the first two fills for "none" and "gray125", so both are written
  // although the cell formats below refer just to fill 0.
  x << "</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
       "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
       "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
       "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"";
  // The count and the loop below cover the styles one for one, because SheetRows writes a cell's
  // style number unchanged as its format number.
  x.Int(book.StyleCount()) << "\">";
  for (size_t i = 0; i < book.StyleCount(); ++i) {
    const xls::Style& st = book.GetStyle(static_cast<uint16_t>(i));
    x << "<xf numFmtId=\"";
    x.Int(formatIds[i]) << "\" fontId=\"";
    x.Int(fontIds[i]) << "\" fillId=\"0\" borderId=\"0\" xfId=\"0\"";
    // Id 0 is the general format and font 0 the default style's, so neither needs to be marked as
    // applied.
    if (formatIds[i]) x << " applyNumberFormat=\"1\"";
    if (fontIds[i]) x << " applyFont=\"1\"";
    const char* h = HAlignName(st.hAlign);
    const char* v = VAlignName(st.vAlign);
    if (!h && !v && !st.wrap) {
      x << "/>";
      continue;
    }
    x << " applyAlignment=\"1\"><alignment";
    if (h) x << " horizontal=\"" << h << "\"";
    if (v) x << " vertical=\"" << v << "\"";
    if (st.wrap) x << " wrapText=\"1\"";
    x << "/></xf>";
  }
  x << "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>";
  return out;
}

std::string QuotedSheet(std::string_view name) {
  std::string t = "'";
  // Inside the quotes an apostrophe is doubled: It's becomes 'It''s'. Quoting each name avoids
  // having to decide which ones need it.
  for (char c : name) t += c == '\'' ? std::string("''") : std::string(1, c);
  return t + "'";
}

std::string WorkbookPart(const xls::Workbook& book) {
  std::string out;
  Xml x(out);
  x << kDeclaration << "<workbook xmlns=\"" << kMainNs << "\" xmlns:r=\"" << kRelNs << "\">";
  if (book.date1904) x << "<workbookPr date1904=\"1\"/>";
  x << "<bookViews><workbookView/></bookViews><sheets>";
  for (size_t i = 0; i < book.SheetCount(); ++i) {
    x << "<sheet name=\"";
    x.Text(book.GetSheet(i).Name()) << "\" sheetId=\"";
    // Sheet ids and relationship ids count from 1. WorkbookRels must give the same rId to the same
    // sheet, or the names would lead to other sheets' parts.
    x.Int(i + 1) << "\" r:id=\"rId";
    x.Int(i + 1) << "\"/>";
  }
  x << "</sheets>";
  bool titles = false;
  for (size_t i = 0; i < book.SheetCount(); ++i) {
    const auto& rows = book.GetSheet(i).Page().titleRows;
    if (!rows) continue;
    // The enclosing element is opened at the first sheet with title rows, so that a book without
    // any gets no empty list.
    if (!titles) x << "<definedNames>";
    titles = true;
    x << "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"";
    // This number is the sheet's position from 0, unlike the sheetId above.
    x.Int(i) << "\">";
    // The name is quoted for the formula first and escaped for XML second. Rows 0 to 1 of a sheet
    // named Data give 'Data'!$1:$2.
    x.Text(QuotedSheet(book.GetSheet(i).Name())) << "!$";
    x.Int(uint64_t{rows->first} + 1) << ":$";
    x.Int(uint64_t{rows->second} + 1) << "</definedName>";
  }
  if (titles) x << "</definedNames>";
  x << "</workbook>";
  return out;
}

std::string WorkbookRels(const xls::Workbook& book) {
  std::string out;
  Xml x(out);
  x << kDeclaration << "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const std::string_view kType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  for (size_t i = 0; i < book.SheetCount(); ++i) {
    x << "<Relationship Id=\"rId";
    x.Int(i + 1) << "\" Type=\"" << kType << "worksheet\" Target=\"worksheets/sheet";
    x.Int(i + 1) << ".xml\"/>";
  }
  const uint64_t n = book.SheetCount();
  // Styles and shared strings take the two ids after the sheets: with three sheets they are rId4
  // and rId5.
  x << "<Relationship Id=\"rId";
  x.Int(n + 1) << "\" Type=\"" << kType << "styles\" Target=\"styles.xml\"/><Relationship Id=\"rId";
  x.Int(n + 2) << "\" Type=\"" << kType << "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
  return out;
}

std::string ContentTypes(const xls::Workbook& book) {
  std::string out;
  Xml x(out);
  const std::string_view kMl = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  // Relationship parts are covered by the default for their extension; the other parts are named
  // one by one, and these names must match those given to Archive::Add.
  x << kDeclaration << "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    << "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    << "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    << "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" << kMl << "sheet.main+xml\"/>"
    << "<Override PartName=\"/xl/styles.xml\" ContentType=\"" << kMl << "styles+xml\"/>"
    << "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" << kMl << "sharedStrings+xml\"/>";
  for (size_t i = 0; i < book.SheetCount(); ++i) {
    x << "<Override PartName=\"/xl/worksheets/sheet";
    x.Int(i + 1) << ".xml\" ContentType=\"" << kMl << "worksheet+xml\"/>";
  }
  x << "</Types>";
  return out;
}

constexpr std::string_view kRootRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";

// ---- worksheets ----

// What stands before the rows: outline and fit settings, the used range,
// the frozen pane, the row format, the column widths.
void SheetHead(Xml& x, const xls::Sheet& sheet, bool selected) {
  // The format fixes the order of a worksheet's elements, so the blocks below cannot be
  // rearranged: sheetPr, dimension, sheetViews, sheetFormatPr, cols, sheetData. The last is left
  // open for SheetRows to fill and SheetTail to close.
  const xls::PageSetup& page = sheet.Page();
  const int levels = sheet.MaxOutlineLevel();
  x << kDeclaration << "<worksheet xmlns=\"" << kMainNs << "\" xmlns:r=\"" << kRelNs << "\">";
  if (levels || page.fitToWidth) {
    x << "<sheetPr>";
    if (levels) x << "<outlinePr summaryBelow=\"1\" summaryRight=\"1\"/>";
    if (page.fitToWidth) x << "<pageSetUpPr fitToPage=\"1\"/>";
    x << "</sheetPr>";
  }
  x << "<dimension ref=\"";
  if (const auto used = sheet.UsedRange()) {
    x.Ref(used->firstRow, used->firstCol);
    // A range of one cell is written as that cell alone, without a colon.
    if (used->lastRow != used->firstRow || used->lastCol != used->firstCol) {
      x << ":";
      x.Ref(used->lastRow, used->lastCol);
    }
  } else {
    // A sheet without a used range still states one, A1.
    x << "A1";
  }
  x << "\"/><sheetViews><sheetView workbookViewId=\"0\"" << (selected ? " tabSelected=\"1\"" : "") << ">";
  if (page.frozenRows) {
    x << "<pane ySplit=\"";
    // The first row below the frozen ones has the 0-based index frozenRows: with one frozen row
    // the lower pane starts at A2.
    x.Int(page.frozenRows) << "\" topLeftCell=\"";
    x.Ref(page.frozenRows, 0) << "\" activePane=\"bottomLeft\" state=\"frozen\"/><selection pane=\"bottomLeft\"/>";
  }
  x << "</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"12.75\"";
  if (levels) {
    x << " outlineLevelRow=\"";
    x.Int(static_cast<uint64_t>(levels)) << "\"";
  }
  x << "/>";
  bool cols = false;
  // Neighbouring columns of equal width are written as one range. Widths of 2560, 2560, 0 and 1280
  // units give columns 1 to 2 with width 10 and column 4 with width 5; a width of 0 writes
  // nothing.
  for (uint32_t c = 0; c < sheet.WidthColumns();) {
    const uint16_t width = sheet.ColumnWidthUnits(c);
    uint32_t end = c;
    while (end + 1 < sheet.WidthColumns() && sheet.ColumnWidthUnits(end + 1) == width) ++end;
    if (width) {
      // Opened at the first width found, as <cols> may not be empty.
      if (!cols) x << "<cols>";
      cols = true;
      x << "<col min=\"";
      x.Int(c + 1) << "\" max=\"";
      x.Int(end + 1) << "\" width=\"";
      x.Num(width / 256.0) << "\" customWidth=\"1\"/>";
    }
    c = end + 1;
  }
  if (cols) x << "</cols>";
  x << "<sheetData>";
}

// What stands after the rows: merged ranges and how the sheet prints.
void SheetTail(Xml& x, const xls::Sheet& sheet) {
  // Here too the order is fixed: merged ranges, margins, page setup, then the footer.
  x << "</sheetData>";
  if (!sheet.Merges().empty()) {
    x << "<mergeCells count=\"";
    x.Int(sheet.Merges().size()) << "\">";
    for (const xls::Range& m : sheet.Merges()) {
      x << "<mergeCell ref=\"";
      x.Ref(m.firstRow, m.firstCol) << ":";
      x.Ref(m.lastRow, m.lastCol) << "\"/>";
    }
    x << "</mergeCells>";
  }
  const xls::PageSetup& page = sheet.Page();
  x << "<pageMargins left=\"0.75\" right=\"0.75\" top=\"1\" bottom=\"1\" header=\"0.5\" footer=\"0.5\"/>";
  // The element is left out when the sheet's page settings equal a default PageSetup.
  if (page != xls::PageSetup{}) {
    x << "<pageSetup paperSize=\"9\" orientation=\"" << (page.landscape ? "landscape" : "portrait") << "\"";
    // A height of 0 leaves the number of pages downwards open, so just the width is fitted to one
    // page.
    if (page.fitToWidth) x << " fitToWidth=\"1\" fitToHeight=\"0\"";
    x << "/>";
  }
  if (!page.footer.empty()) {
    // A footer without a section code stands in the middle, as the .xls
    // format reads it; here the code is written out, as readers expect.
    const std::string_view f = page.footer;
    // "&LTotal" already names its section and stays as it is, while "Total" becomes "&CTotal". The
    // added code is written as markup, so its ampersand is already escaped; the footer's own text
    // goes through Text.
    const bool section = f.size() >= 2 && f[0] == '&' && (f[1] == 'L' || f[1] == 'C' || f[1] == 'R');
    x << "<headerFooter><oddFooter>" << (section ? "" : "&amp;C");
    x.Text(f) << "</oddFooter></headerFooter>";
  }
  x << "</worksheet>";
}

// Rows [first, last) of a sheet.
void SheetRows(DeflatedText& out, const xls::Sheet& sheet, size_t first, size_t last, const Strings& strings) {
  const auto& rows = sheet.Rows();
  // The index runs over the rows the model stores; the number in the file comes from row.row, so
  // gaps between rows are kept.
  for (size_t r = first; r < last; ++r) {
    Xml x(out.Text());
    const auto& row = rows[r];
    const uint64_t number = uint64_t{row.row} + 1;
    x << "<row r=\"";
    x.Int(number) << "\"";
    // Height 0 means none was set. Others are in twentieths of a point: 255 gives 12.75.
    if (row.height) {
      x << " ht=\"";
      x.Num(row.height / 20.0) << "\" customHeight=\"1\"";
    }
    if (row.hidden) x << " hidden=\"1\"";
    if (row.outline) {
      x << " outlineLevel=\"";
      x.Int(row.outline) << "\"";
    }
    if (row.collapsed) x << " collapsed=\"1\"";
    x << ">";
    for (const CellData& c : row.cells) {
      x << "<c r=\"";
      x.Column(c.col).Int(number) << "\"";
      // Style 0 is the format a cell has without the attribute.
      if (c.style) {
        x << " s=\"";
        x.Int(c.style) << "\"";
      }
      switch (c.kind) {
        // `continue` goes to the next cell, because this element has closed itself; the other
        // cases break and reach the end tag below the switch.
        case Kind::Blank: x << "/>"; continue;
        case Kind::Number:
          x << "><v>";
          // The payload holds the bits of the double, not a converted integer.
          x.Num(std::bit_cast<double>(c.payload)) << "</v>";
          break;
        case Kind::Text:
          x << " t=\"s\"><v>";
          // Translates the pool id into the number SharedStrings gave it. It has been through this
          // same cell, so the slot is filled.
          x.Int(strings.index[c.payload]) << "</v>";
          break;
        case Kind::Bool: x << " t=\"b\"><v>" << (c.payload ? "1" : "0") << "</v>"; break;
        case Kind::Error: x << " t=\"e\"><v>" << xls::ErrorText(static_cast<xls::ErrorCode>(c.payload)) << "</v>"; break;
        case Kind::Formula: {
          const auto& f = sheet.FormulaAt(c.payload);
          const xls::Value& v = f.cached;
          // The type describes the cached value. Text is marked "str" because it stands in the
          // cell itself, where "s" would mean a shared string number; a number or an empty value
          // needs no type.
          x << (v.IsText() ? " t=\"str\"" : v.IsBool() ? " t=\"b\"" : v.IsError() ? " t=\"e\"" : "") << "><f>";
          x.Text(f.text) << "</f>";
          // A formula without a cached value is written with its text alone.
          if (!v.IsEmpty()) {
            x << "<v>";
            if (v.IsNumber()) x.Num(v.Number());
            else if (v.IsText()) x.Text(v.Text());
            else if (v.IsBool()) x << (v.Bool() ? "1" : "0");
            else x << xls::ErrorText(v.Error());
            x << "</v>";
          }
          break;
        }
      }
      x << "</c>";
    }
    x << "</row>";
    out.Flush();
  }
}

// Where a sheet's rows are cut into parts deflated side by side; one part
// for a sheet too small to gain from threads.
std::vector<size_t> PartStarts(size_t rows) {
  constexpr size_t kRowsPerPart = 4096;
  const auto parts = static_cast<size_t>(base::BlockThreads(rows / kRowsPerPart, 0, 8));
  std::vector<size_t> starts;
  // Multiplying before dividing makes the blocks meet without gaps and the last one end exactly at
  // `rows`: 10000 rows in 3 parts start at 0, 3333 and 6666, and the closing entry is 10000. At
  // least one part is needed for the division.
  for (size_t k = 0; k <= parts; ++k) starts.push_back(k * rows / parts);
  return starts;
}

void SheetPart(Archive& zip, const xls::Workbook& book, size_t index, const Strings& strings) {
  const xls::Sheet& sheet = book.GetSheet(index);
  // Looking at the last row is enough as long as the model keeps its rows in rising order.
  if (!sheet.Rows().empty() && sheet.Rows().back().row >= kLimits.rows)
    throw std::length_error(sheet.Name() + ": more rows than an .xlsx sheet holds");
  const std::vector<size_t> starts = PartStarts(sheet.Rows().size());
  const size_t n = starts.size() - 1;
  struct Part {
    base::Pieces data;
    uLong crc = 0;
    uint64_t size = 0;
  };
  std::vector<Part> parts(n);
  // Builds and deflates one block. The book and the string numbers are only read, and a block
  // writes to its own slot of `parts`, so the threads need no lock.
  auto deflatePart = [&](size_t k) {
    DeflatedText out;
    Xml x(out.Text());
    // The first block carries the sheet's head and the last its tail; with a single block it is
    // the same one. The first sheet is the selected tab.
    if (k == 0) SheetHead(x, sheet, index == 0);
    SheetRows(out, sheet, starts[k], starts[k + 1], strings);
    if (k + 1 == n) SheetTail(x, sheet);
    // Just the last block ends the deflate stream. Finish has to run before the checksum and size
    // below are read.
    parts[k].data.push_back(out.Finish(k + 1 == n));
    parts[k].crc = out.Crc();
    parts[k].size = out.Size();
  };
  base::ParallelBlocks(n, static_cast<int>(n), [&](int, size_t k) { deflatePart(k); });
  uLong crc = parts[0].crc;
  uint64_t size = parts[0].size;
  base::Pieces data = std::move(parts[0].data);
  for (size_t k = 1; k < n; ++k) {
    // Joins two checksums without going over the text again, for which zlib needs the length of
    // the second text before compression. Blocks must be joined in row order, as their bytes are.
    crc = crc32_combine64(crc, parts[k].crc, static_cast<z_off64_t>(parts[k].size));
    size += parts[k].size;
    for (auto& d : parts[k].data) data.push_back(std::move(d));
  }
  // The number in the name counts from 1, as in WorkbookRels and ContentTypes.
  zip.Add("xl/worksheets/sheet" + std::to_string(index + 1) + ".xml", crc, size, std::move(data));
}

}  // namespace

base::Pieces SerializeWorkbookPieces(const xls::Workbook& book) {
  if (book.SheetCount() == 0) throw std::invalid_argument("a workbook needs at least one sheet");
  Archive zip;
  zip.Add("[Content_Types].xml", ContentTypes(book));
  zip.Add("_rels/.rels", kRootRels);
  zip.Add("xl/workbook.xml", WorkbookPart(book));
  zip.Add("xl/_rels/workbook.xml.rels", WorkbookRels(book));
  zip.Add("xl/styles.xml", StylesPart(book));
  // Has to come before the sheets, which look up their string numbers in it.
  const Strings strings = SharedStrings(book);
  // Written even when no cell holds text, because the relationships and content types name this
  // part regardless.
  SharedStringsPart(zip, book, strings);
  for (size_t i = 0; i < book.SheetCount(); ++i) SheetPart(zip, book, i, strings);
  return zip.Finish();
}

void SaveWorkbook(const xls::Workbook& book, const std::string& path, const base::WrittenCheck& check) {
  // The archive is complete before the file function is called, so a book that cannot be
  // serialized throws before anything is done at `path`.
  base::WriteFileAtomically(path, SerializeWorkbookPieces(book), check);
}

}  // namespace xlsx
