/*
 * Turns the bytes of an .xlsx archive into a workbook. The package relationships lead to the
 * workbook part, whose own relationships lead to styles, shared strings and sheets, read in that
 * order because cells refer to the first two by index. Each part goes through an XmlSink that
 * gathers what it needs. A sheet is gathered into SheetPiece objects without touching the book,
 * and FillSheet then puts these in on the calling thread. Large sheets are gathered on several
 * threads; if that fails, the sheet is read again in one go, which gives the result or the error.
 */
#include "platform/xlsx/xlsx_reader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/civil_date.h"
#include "platform/base/parallel_blocks.h"
#include "platform/base/utf8.h"
#include "platform/xls/biff_format.h"
#include "platform/xlsx/xml_stream.h"
#include "platform/xlsx/zip_archive.h"

namespace xlsx {
namespace {

using xls::detail::CellData;
using xls::detail::Kind;

[[noreturn]] void Damaged(const std::string& what) { throw xls::FormatError("damaged .xlsx file: " + what); }
// For files that go past a cap or the grid rather than contradict themselves; callers get the same
// exception type as from Damaged.
[[noreturn]] void Refused(const std::string& what) { throw xls::FormatError("refused .xlsx file: " + what); }

bool EndsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

// The whole text must be the number: from_chars skips no spaces and takes no plus sign, so "", "
// 7" and "7x" give nullopt, as does a value too large for T.
template <class T>
std::optional<T> ParseInt(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Unlike ParseInt this drops outer spaces and leading plus signs, which from_chars would not take.
// The decimal mark is a point whatever the locale. "inf" and "nan" are accepted, so callers that
// need a finite number must check.
std::optional<double> ParseDouble(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '+')) s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool TrueAttr(std::string_view v) { return v == "1" || v == "true"; }

// "AB12" -> 0-based row and column; nullopt unless letters then digits.
// Past the grid is a refusal, not a parse failure.
struct Place {
  uint32_t row, col;
};
// Sets `beyond` only when a place is returned, so callers look at the result first. The caps on
// letters and digits keep the sums far from overflow and still let a reference just past the grid,
// such as XFE1 (column 16,385), be told from nonsense.
std::optional<Place> ParseCellRef(std::string_view s, bool& beyond) {
  size_t i = 0;
  uint64_t col = 0, row = 0;
  while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])) && i < 4)
    col = col * 26 + static_cast<uint64_t>((s[i] | 0x20) - 'a' + 1), ++i;
  const size_t letters = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - letters < 8) row = row * 10 + static_cast<uint64_t>(s[i] - '0'), ++i;
  if (letters == 0 || i == letters || i != s.size() || row == 0) return std::nullopt;
  beyond = col > kLimits.cols || row > kLimits.rows;
  return Place{static_cast<uint32_t>(row - 1), static_cast<uint32_t>(col - 1)};
}

// Text as the format escapes it: _xHHHH_ is the character HHHH (the way
// control characters are stored), _x005F_ a literal underscore.
std::string Unescape(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      auto code = std::string_view(s).substr(i + 2, 4);
      uint32_t v = 0;
      auto [end, ec] = std::from_chars(code.data(), code.data() + 4, v, 16);
      if (ec == std::errc() && end == code.data() + 4) {
        const char16_t unit = static_cast<char16_t>(v);
        base::AppendUtf16AsUtf8(out, &unit, 1);
        // With the loop's own ++i this passes all seven characters of the escape. In _x005F_x000D_
        // the first escape gives an underscore, and the x000D_ left over no longer starts with one
        // in the input, so it stays as text.
        i += 6;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

xls::ErrorCode ErrorFromText(std::string_view s) {
  for (auto e : {xls::ErrorCode::Null, xls::ErrorCode::Div0, xls::ErrorCode::Value, xls::ErrorCode::Ref,
                 xls::ErrorCode::Name, xls::ErrorCode::Num, xls::ErrorCode::NA})
    if (s == xls::ErrorText(e)) return e;
  return xls::ErrorCode::NA;  // errors Excel added later (#SPILL!, #CALC!) have no code in the model
}

// An ISO 8601 date and time (t="d" cells) as a serial of the book's system.
std::optional<double> IsoDateSerial(std::string_view s, bool date1904) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double sec = 0;
  auto num = [&](size_t at, size_t len, int& out) {
    auto v = at + len <= s.size() ? ParseInt<int>(s.substr(at, len)) : std::nullopt;
    return v ? (out = *v, true) : false;
  };
  if (!(num(0, 4, y) && s.size() >= 10 && s[4] == '-' && num(5, 2, mo) && s[7] == '-' && num(8, 2, d))) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  if (s.size() > 10) {
    if (s.size() < 19 || s[10] != 'T' || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':') return std::nullopt;
    std::string_view rest = s.substr(17);
    // The Z goes without any shift of the time, as a serial carries no time zone.
    if (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
    auto v = ParseDouble(rest);
    if (!v) return std::nullopt;
    sec = *v;
  }
  const int64_t days = base::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // Counting from 1899-12-30 makes the 1900 system's serials right from 1 March 1900 on, which is
  // 61.
  const int64_t epoch = date1904 ? base::DaysFromCivil(1904, 1, 1) : base::DaysFromCivil(1899, 12, 30);
  double serial = static_cast<double>(days - epoch);
  // 1900-01-01 lies 2 days after the epoch and becomes 1, and 1900-02-28 becomes 59, while
  // 1900-03-01 stays 61; that leaves 60 for the day that never was.
  if (!date1904 && serial < 61) serial -= 1;  // before the 29 February 1900 the 1900 system counts
  // The time is a fraction of a day: 2024-01-01T12:00:00 is 45292 + 43200 / 86400 = 45292.5.
  return serial + (h * 3600 + mi * 60 + sec) / 86400.0;
}

// ---- package parts ----

// A part name from a relationship's target, against the folder of the
// part that holds it; nullopt when it climbs out of the package.
std::optional<std::string> ResolvePart(std::string_view folder, std::string_view target) {
  // A leading slash counts from the package root and ignores the folder. Otherwise the two are
  // joined and tidied below: folder xl/worksheets/ with target ../drawings/a.xml gives
  // xl/drawings/a.xml, as the two dots take worksheets off again.
  std::string joined = target.starts_with("/") ? std::string(target.substr(1)) : std::string(folder) + std::string(target);
  std::vector<std::string_view> parts;
  std::string_view j = joined;
  size_t start = 0;
  for (size_t i = 0; i <= j.size(); ++i) {
    if (i < j.size() && j[i] != '/') continue;
    std::string_view seg = j.substr(start, i - start);
    start = i + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.push_back(seg);
    }
  }
  std::string out;
  for (auto p : parts) out += (out.empty() ? "" : "/") + std::string(p);
  return out;
}

// Keeps the trailing slash, so that ResolvePart can join folder and target directly, and gives an
// empty folder for a part at the root.
std::string FolderOf(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// The relationships part of a part: xl/workbook.xml -> xl/_rels/workbook.xml.rels.
std::string RelsOf(std::string_view part) {
  const std::string folder = FolderOf(part);
  return folder + "_rels/" + std::string(part.substr(folder.size())) + ".rels";
}

class Package {
 public:
  explicit Package(std::span<const uint8_t> bytes) : zip_(bytes) {}

  // Exact names first; the packaging rules compare names without case.
  const ZipEntry* Find(std::string_view name) const {
    if (const ZipEntry* e = zip_.Find(name)) return e;
    for (const auto& e : zip_.Entries())
      if (base::EqualsNoCase(e.name, name)) return &e;
    return nullptr;
  }
  ZipArchive::Reader Open(const ZipEntry& e) const { return zip_.Open(e); }
  void Parse(const ZipEntry& e, XmlSink& sink) const {
    ZipArchive::Reader r = zip_.Open(e);
    ParseXml(r, sink, e.name);
  }

 private:
  ZipArchive zip_;
};

struct Relationship {
  std::string type, target;  // target resolved to a part name
};

class RelsSink : public XmlSink {
 public:
  explicit RelsSink(std::string folder) : folder_(std::move(folder)) {}
  void Start(std::string_view name, const XmlAttrs& a) override {
    if (name != "Relationship" || a.Get("TargetMode") == "External") return;
    // A target that climbs out of the package is skipped as if the entry were absent; a repeated
    // Id keeps the later entry.
    if (auto part = ResolvePart(folder_, a.Get("Target"))) rels[std::string(a.Get("Id"))] = {std::string(a.Get("Type")), *part};
  }
  void End(std::string_view) override {}
  std::map<std::string, Relationship> rels;

 private:
  std::string folder_;
};

// An empty part name stands for the package itself. A part without relationships gives an empty
// map and no error; ParseWorkbook complains later if a sheet's id is not in it.
std::map<std::string, Relationship> ReadRels(const Package& pkg, std::string_view part) {
  RelsSink sink(FolderOf(part));
  if (const ZipEntry* e = pkg.Find(part.empty() ? "_rels/.rels" : RelsOf(part))) pkg.Parse(*e, sink);
  return std::move(sink.rels);
}

// ---- workbook.xml ----

struct SheetRef {
  std::string name, rel;
};

class WorkbookSink : public XmlSink {
 public:
  void Start(std::string_view name, const XmlAttrs& a) override {
    if (name == "workbookPr") {
      date1904 = TrueAttr(a.Get("date1904"));
    } else if (name == "sheet") {
      if (sheets.size() == kMaxSheets) Refused("more than " + std::to_string(kMaxSheets) + " sheets");
      sheets.push_back({std::string(a.Get("name")), std::string(a.Get("id"))});
    }
  }
  void End(std::string_view) override {}
  bool date1904 = false;
  std::vector<SheetRef> sheets;
};

// ---- sharedStrings.xml ----

// The text of a string item (<si>, <is>): its <t> pieces, runs included,
// phonetic guides (<rPh>) left out.
class StringItem {
 public:
  void Start(std::string_view name) {
    if (name == "rPh") ++phonetic_;
    if (name == "t" && phonetic_ == 0) inText_ = true;
  }
  void End(std::string_view name) {
    if (name == "rPh") --phonetic_;
    if (name == "t") inText_ = false;
  }
  void Text(std::string_view s) {
    if (inText_) text_.append(s);
  }
  std::string Take() {
    // Unescaping waits until the item is whole, since the parser may hand over text in pieces and
    // an escape could be split between two of them.
    std::string s = Unescape(text_);
    text_.clear();
    phonetic_ = 0, inText_ = false;
    return s;
  }

 private:
  std::string text_;
  int phonetic_ = 0;
  bool inText_ = false;
};

// Pool ids must equal positions in the file, because a cell of type s stores its index as the id.
// So empty items and duplicates are appended too, and nothing else may enter the pool before this
// part is read.
class SharedStringsSink : public XmlSink {
 public:
  explicit SharedStringsSink(xls::detail::StringPool& pool) : pool_(pool) {}
  void Start(std::string_view name, const XmlAttrs&) override {
    if (name == "si") inItem_ = true;
    if (inItem_) item_.Start(name);
  }
  void End(std::string_view name) override {
    if (!inItem_) return;
    item_.End(name);
    if (name != "si") return;
    if (pool_.size() == kMaxStrings) Refused("more than " + std::to_string(kMaxStrings) + " shared strings");
    pool_.Append(item_.Take());
    inItem_ = false;
  }
  void Text(std::string_view s) override {
    if (inItem_) item_.Text(s);
  }

 private:
  xls::detail::StringPool& pool_;
  StringItem item_;
  bool inItem_ = false;
};

// ---- styles.xml ----

class StylesSink : public XmlSink {
 public:
  void Start(std::string_view name, const XmlAttrs& a) override {
    if (name == "numFmts" || name == "fonts" || name == "cellXfs" || name == "cellStyleXfs" || name == "dxfs") {
      // The section tells apart elements that share a name: xf stands in both cellStyleXfs and
      // cellXfs, and font inside dxfs too. Only numFmts, fonts and cellXfs are read; the other two
      // are tracked so that their contents match nothing.
      section_ = std::string(name);
    } else if (name == "numFmt" && section_ == "numFmts") {
      if (auto id = ParseInt<uint32_t>(a.Get("numFmtId"))) formats[*id] = std::string(a.Get("formatCode"));
    } else if (section_ == "fonts") {
      if (name == "font") fonts.emplace_back();
      if (fonts.empty()) return;
      xls::Font& f = fonts.back();
      // A bare b element means on; only a val attribute can switch it off.
      if (name == "b") f.bold = !a.Has("val") || TrueAttr(a.Get("val"));
      if (name == "i") f.italic = !a.Has("val") || TrueAttr(a.Get("val"));
      if (name == "name") f.name = std::string(a.Get("val"));
      // Points to twips: 10.5 becomes 210. A size outside 1 to 409 leaves the default of 200.
      if (name == "sz")
        if (auto sz = ParseDouble(a.Get("val")); sz && *sz >= 1 && *sz <= 409) f.height = static_cast<uint16_t>(std::lround(*sz * 20));
      if (name == "color")
        if (auto ix = ParseInt<uint16_t>(a.Get("indexed")); ix && *ix < 64) f.colour = *ix;
    } else if (section_ == "cellXfs") {
      if (name == "xf") {
        if (xfs.size() == kMaxCellFormats) Refused("more than " + std::to_string(kMaxCellFormats) + " cell formats");
        Xf x;
        x.format = ParseInt<uint32_t>(a.Get("numFmtId")).value_or(0);
        x.font = ParseInt<uint32_t>(a.Get("fontId")).value_or(0);
        xfs.push_back(x);
      } else if (name == "alignment" && !xfs.empty()) {
        static constexpr std::pair<std::string_view, xls::HAlign> kH[] = {
            {"left", xls::HAlign::Left}, {"center", xls::HAlign::Center}, {"right", xls::HAlign::Right},
            {"fill", xls::HAlign::Fill}, {"justify", xls::HAlign::Justify}, {"centerContinuous", xls::HAlign::CenterAcross},
            {"distributed", xls::HAlign::Distributed}};
        static constexpr std::pair<std::string_view, xls::VAlign> kV[] = {
            {"top", xls::VAlign::Top}, {"center", xls::VAlign::Center}, {"justify", xls::VAlign::Justify},
            {"distributed", xls::VAlign::Distributed}};
        for (auto [text, h] : kH)
          if (a.Get("horizontal") == text) xfs.back().h = h;
        for (auto [text, v] : kV)
          if (a.Get("vertical") == text) xfs.back().v = v;
        xfs.back().wrap = TrueAttr(a.Get("wrapText"));
      }
    }
  }
  void End(std::string_view name) override {
    if (name == section_) section_.clear();
  }

  struct Xf {
    uint32_t format = 0, font = 0;
    xls::HAlign h = xls::HAlign::General;
    xls::VAlign v = xls::VAlign::Bottom;
    bool wrap = false;
  };
  std::map<uint32_t, std::string> formats;
  std::vector<xls::Font> fonts;
  std::vector<Xf> xfs;

 private:
  std::string section_;
};

// The cell formats as model styles, equal ones once; returns the style of
// each cell format (cell format 0 is the default style).
std::vector<uint16_t> BuildStyles(xls::Workbook& book, const StylesSink& st) {
  auto key = [](const xls::Style& s) {
    return std::tuple(s.numFormat, s.font.name, s.font.height, s.font.bold, s.font.italic, s.font.colour, s.hAlign,
                      s.vAlign, s.wrap);
  };
  std::map<decltype(key(xls::Style{})), uint16_t> seen;
  std::vector<uint16_t> styleOf;
  for (size_t i = 0; i < st.xfs.size(); ++i) {
    const auto& x = st.xfs[i];
    xls::Style s;
    // The file's own codes win over the built-in ones of the same id; with neither, General stays.
    if (auto f = st.formats.find(x.format); f != st.formats.end()) {
      s.numFormat = f->second;
    } else if (const char* b = x.format <= 0xFFFF ? xls::BuiltinFormat(static_cast<uint16_t>(x.format)) : nullptr) {
      s.numFormat = b;
    }
    if (x.font < st.fonts.size()) s.font = st.fonts[x.font];
    if (s.font.name.empty()) s.font.name = "Calibri";
    s.hAlign = x.h, s.vAlign = x.v, s.wrap = x.wrap;
    // Format 0 goes into slot 0 without a look-up, as cells without a style use index 0. For
    // formats A, B, A only B is appended, and the third gets 0 again.
    if (i == 0) {
      xls::SheetBuilder::SetDefaultStyleRaw(book, s);
      seen.emplace(key(s), 0);
      styleOf.push_back(0);
      continue;
    }
    auto [it, added] = seen.emplace(key(s), 0);
    if (added) it->second = xls::SheetBuilder::AppendStyle(book, s);
    styleOf.push_back(it->second);
  }
  return styleOf;
}

// ---- a worksheet ----

// What a stretch of a sheet's XML holds, in file order, before it goes
// into the sheet. Stretches are read on threads of their own, so texts
// and formulas are numbered within the stretch until they go in.
struct SheetPiece {
  // Shared string ids come from 32-bit numbers, so the top bit cannot clash with one. FillSheet
  // swaps marked payloads for pool ids.
  static constexpr uint64_t kOwnText = uint64_t{1} << 63;  // a text payload: index into texts
  struct Formula {
    std::string text;
    std::string sharedIndex;  // a shared formula's si; its master has the text
    // The cell as it would be without its formula: value, style and column.
    CellData cached;
    uint32_t row, col;
  };
  struct Outline {
    uint32_t row;
    int level;
    bool hidden, collapsed;
  };
  std::vector<std::pair<uint32_t, CellData>> cells;
  std::vector<std::string> texts;
  std::vector<Formula> formulas;
  std::vector<std::pair<uint32_t, uint16_t>> heights;
  std::vector<Outline> outlines;
  struct Widths {
    uint32_t first, last;  // 0-based columns, inclusive
    uint16_t units;        // 1/256 characters
  };
  std::vector<Widths> widths;
  std::vector<xls::Range> merges;
};

// A stretch that cannot be read without the one before (a row without a
// number as its first row): the sheet is then read in one go.
struct NeedsWholeSheet {};

// Gathers one stretch, or a whole sheet, into `piece`. The state of a cell lasts from its start
// tag to its end tag: StartCell resets it, StartInCell points capture_ at the string that Text
// fills, and EndCell turns it into a stored cell. Nothing goes into the book here, so several
// sinks can run at once; what they share they only read, apart from the atomic cell counter.
class SheetSink : public XmlSink {
 public:
  // `first`: the stretch starts the sheet, so a row without a number is row 1.
  SheetSink(std::string_view sheetName, bool date1904, const std::vector<uint16_t>& styleOf, size_t sharedStrings,
            std::atomic<size_t>& cellsRead, bool first)
      : name_(sheetName), date1904_(date1904), styleOf_(styleOf), sharedStrings_(sharedStrings),
        cellsRead_(cellsRead), rowKnown_(first) {}

  SheetPiece piece;

  void Start(std::string_view name, const XmlAttrs& a) override {
    if (inCell_) return StartInCell(name, a);
    if (name == "c") {
      StartCell(a);
    } else if (name == "row") {
      StartRow(a);
    } else if (name == "col") {
      const auto first = ParseInt<uint32_t>(a.Get("min")), last = ParseInt<uint32_t>(a.Get("max"));
      const auto width = ParseDouble(a.Get("width"));
      if (!first || !last || !width || *first < 1 || *width < 0 || *width > 255) return;
      // The cap of 255 keeps this within 16 bits: 255 * 256 = 65,280. An entry for columns 2 to 4
      // of width 10 becomes 0-based columns 1 to 3 with 2,560 units.
      const auto units = static_cast<uint16_t>(std::lround(*width * 256));
      if (*first <= *last && *first <= kLimits.cols) piece.widths.push_back({*first - 1, std::min(*last, kLimits.cols) - 1, units});
    } else if (name == "mergeCell") {
      const std::string_view ref = a.Get("ref");
      const size_t colon = ref.find(':');
      bool beyond1 = false, beyond2 = false;
      auto p1 = ParseCellRef(ref.substr(0, colon), beyond1);
      auto p2 = colon == std::string_view::npos ? p1 : ParseCellRef(ref.substr(colon + 1), beyond2);
      // An unusable range is dropped and the sheet still read. B2:D5 passes as rows 1 to 4 and
      // columns 1 to 3.
      if (!p1 || !p2 || beyond1 || beyond2 || p1->row > p2->row || p1->col > p2->col) return;
      piece.merges.push_back(xls::Range{p1->row, p2->row, p1->col, p2->col});
    }
  }

  void End(std::string_view name) override {
    if (!inCell_) return;
    if (name == "c") return EndCell();
    if (inInline_) {
      item_.End(name);
      if (name == "is") inInline_ = false;
    }
    // Stops the capture, so that white space between the elements of a cell does not land in its
    // value or formula.
    if (name == "v" || name == "f") capture_ = nullptr;
  }

  void Text(std::string_view s) override {
    if (capture_) capture_->append(s);
    if (inInline_) item_.Text(s);
  }

  // Must be called once more at the end of a stretch, or the cells since the last full batch stay
  // uncounted.
  void Flush() { cellsRead_ += std::exchange(unCounted_, 0); }

 private:
  [[noreturn]] void Beyond(std::string_view ref) {
    Refused("sheet '" + name_ + "' has cell " + std::string(ref.substr(0, 20)) +
            " beyond the 1,048,576 rows and 16,384 columns of a sheet");
  }

  void StartRow(const XmlAttrs& a) {
    std::string_view r, ht, custom, level, hidden, collapsed;
    a.ForEach([&](std::string_view n, std::string_view v) {
      if (n == "r") r = v;
      else if (n == "ht") ht = v;
      else if (n == "customHeight") custom = v;
      else if (n == "outlineLevel") level = v;
      else if (n == "hidden") hidden = v;
      else if (n == "collapsed") collapsed = v;
    });
    if (!r.empty()) {
      const auto n = ParseInt<uint64_t>(r);
      if (!n || *n == 0) Damaged("sheet '" + name_ + "' has a row numbered '" + std::string(r.substr(0, 20)) + "'");
      if (*n > kLimits.rows) Beyond("row " + std::to_string(*n));
      row_ = static_cast<uint32_t>(*n - 1);
    } else {
      // A stretch cut from the middle cannot know how many rows came before it. Once one row has a
      // number, later ones without can count on from it.
      if (!rowKnown_) throw NeedsWholeSheet{};
      row_ = rowSeen_ ? row_ + 1 : 0;
      if (row_ >= kLimits.rows) Beyond("row " + std::to_string(row_ + 1));
    }
    rowSeen_ = rowKnown_ = true;
    nextCol_ = 0;
    // A height counts only when marked as custom; 15 points become 300 twips.
    if (TrueAttr(custom))
      if (auto h = ParseDouble(ht); h && *h > 0 && *h <= 409) piece.heights.emplace_back(row_, static_cast<uint16_t>(std::lround(*h * 20)));
    // Levels are clamped below because Sheet::SetRowOutlineLevel throws beyond 7. A row with
    // nothing set leaves no entry.
    const int outline = ParseInt<int>(level).value_or(0);
    if (outline > 0 || TrueAttr(hidden) || TrueAttr(collapsed))
      piece.outlines.push_back({row_, std::clamp(outline, 0, 7), TrueAttr(hidden), TrueAttr(collapsed)});
  }

  void StartCell(const XmlAttrs& a) {
    inCell_ = true;
    std::string_view ref, s, t = "n";
    a.ForEach([&](std::string_view n, std::string_view v) {
      if (n == "r") ref = v;
      else if (n == "s") s = v;
      else if (n == "t") t = v;
    });
    if (!ref.empty()) {
      bool beyond = false;
      auto p = ParseCellRef(ref, beyond);
      if (!p) Damaged("sheet '" + name_ + "' has a cell named '" + std::string(ref.substr(0, 20)) + "'");
      if (beyond) Beyond(ref);
      cellRow_ = p->row, cellCol_ = p->col;
    } else {
      if (!rowKnown_) throw NeedsWholeSheet{};
      if (nextCol_ >= kLimits.cols) Beyond("in row " + std::to_string(row_ + 1) + " past column 16,384");
      cellRow_ = row_, cellCol_ = nextCol_;
    }
    // Where a cell without a reference goes next: after C5 that is column D of the row being read.
    nextCol_ = cellCol_ + 1;
    const uint32_t xf = s.empty() ? 0 : ParseInt<uint32_t>(s).value_or(0);
    // An index without a cell format, also in a file without styles, falls back to the default
    // style.
    style_ = xf < styleOf_.size() ? styleOf_[xf] : 0;
    type_ = t;  // a copy: expat's attributes go with the start tag
    value_.clear(), formula_.clear(), sharedIndex_.clear();
    hasValue_ = hasFormula_ = false;
  }

  void StartInCell(std::string_view name, const XmlAttrs& a) {
    if (inInline_) return item_.Start(name);
    if (name == "v") {
      hasValue_ = true;
      capture_ = &value_;
    } else if (name == "f") {
      hasFormula_ = true;
      capture_ = &formula_;
      // A follower has this index and usually no text of its own; FillSheet derives the text from
      // the master.
      if (a.Get("t") == "shared") sharedIndex_ = a.Get("si");
    } else if (name == "is") {
      inInline_ = true;
      hasValue_ = true;
    }
  }

  void EndCell() {
    inCell_ = false;
    capture_ = nullptr;
    // Counted in batches, so that parallel sinks rarely touch the shared counter. The check is on
    // the total of all sinks and sheets so far, blank cells included.
    if (++unCounted_ == 4096) {
      Flush();
      if (cellsRead_ > kMaxCells) Refused("more than " + std::to_string(kMaxCells) + " cells");
    }
    // The column fits 16 bits, as StartCell has refused anything past 16,384.
    CellData c{0, static_cast<uint16_t>(cellCol_), style_, Kind::Blank};
    StoreValue(c);
    if (hasFormula_ && (!formula_.empty() || !sharedIndex_.empty())) {
      // c goes in as the cached result before the next line turns it into the formula cell; the
      // other way round the value would be lost.
      piece.formulas.push_back({std::move(formula_), std::move(sharedIndex_), c, cellRow_, cellCol_});
      c.kind = Kind::Formula, c.payload = piece.formulas.size() - 1;
    } else if (c.kind == Kind::Blank && style_ == 0) {
      return;  // nothing to keep: no value, no format
    }
    piece.cells.emplace_back(cellRow_, c);
  }

  std::string Where() const {
    return "sheet '" + name_ + "' cell " + std::to_string(cellRow_ + 1) + ":" + std::to_string(cellCol_ + 1);
  }

  void OwnText(CellData& c, std::string text) {
    piece.texts.push_back(std::move(text));
    c.kind = Kind::Text, c.payload = SheetPiece::kOwnText | (piece.texts.size() - 1);
  }

  // The cell's value by its type; Blank when it has none.
  void StoreValue(CellData& c) {
    // Comes before the hasValue_ test, so an inline cell without content becomes an empty text and
    // not a blank.
    if (type_ == "inlineStr") return OwnText(c, item_.Take());
    if (!hasValue_) return;
    if (type_ == "n") {
      if (value_.empty()) return;
      auto v = ParseDouble(value_);
      if (!v) Damaged(Where() + " holds '" + value_.substr(0, 40) + "' as a number");
      // ParseDouble lets inf and nan through. The model holds no such numbers; Sheet::SetNumber
      // makes them #NUM! too.
      if (std::isfinite(*v)) {
        c.kind = Kind::Number, c.payload = std::bit_cast<uint64_t>(*v);
      } else {
        c.kind = Kind::Error, c.payload = static_cast<uint8_t>(xls::ErrorCode::Num);
      }
    } else if (type_ == "s") {
      const auto i = ParseInt<uint32_t>(value_);
      // Checked here because FillSheet takes the index over as a pool id without looking at it
      // again.
      if (!i || *i >= sharedStrings_) Damaged(Where() + " refers to a shared string that does not exist");
      c.kind = Kind::Text, c.payload = *i;
    } else if (type_ == "str") {
      OwnText(c, Unescape(value_));
    } else if (type_ == "b") {
      c.kind = Kind::Bool, c.payload = TrueAttr(value_);
    } else if (type_ == "e") {
      c.kind = Kind::Error, c.payload = static_cast<uint8_t>(ErrorFromText(value_));
    } else if (type_ == "d") {
      // A date that cannot be read becomes #VALUE! and does not stop the load, unlike a bad
      // number.
      if (auto serial = IsoDateSerial(value_, date1904_)) {
        c.kind = Kind::Number, c.payload = std::bit_cast<uint64_t>(*serial);
      } else {
        c.kind = Kind::Error, c.payload = static_cast<uint8_t>(xls::ErrorCode::Value);
      }
    } else {
      Damaged(Where() + " has the unknown type '" + type_.substr(0, 20) + "'");
    }
  }

  std::string name_;
  bool date1904_;
  const std::vector<uint16_t>& styleOf_;
  size_t sharedStrings_;
  std::atomic<size_t>& cellsRead_;
  size_t unCounted_ = 0;

  uint32_t row_ = 0, nextCol_ = 0;
  bool rowKnown_, rowSeen_ = false;
  // The cell being read.
  bool inCell_ = false, inInline_ = false;
  uint32_t cellRow_ = 0, cellCol_ = 0;
  uint16_t style_ = 0;
  std::string type_, value_, formula_, sharedIndex_;
  bool hasValue_ = false, hasFormula_ = false;
  std::string* capture_ = nullptr;
  StringItem item_;
};

using SheetSinkMaker = std::function<SheetSink(bool first)>;

// Column widths as the <col> entries give them, a later entry winning
// where they overlap. Each column is set once, however many entries cover
// it: `next` leads from a column to the first one at or after it that no
// later entry has set.
void SetWidths(xls::Sheet& sheet, const std::vector<SheetPiece::Widths>& widths) {
  if (widths.empty()) return;
  uint32_t end = 0;
  for (const auto& w : widths) end = std::max(end, w.last + 1);
  // One entry more than there are columns, as a stop: next[end] stays end, so the walk halts there
  // when the columns before it are set.
  std::vector<uint32_t> next(end + 1);
  std::iota(next.begin(), next.end(), 0);
  // Follows the links to a column that points to itself and shortens the path on the way, so that
  // later look-ups stay quick.
  auto unset = [&](uint32_t c) {
    while (next[c] != c) c = next[c] = next[next[c]];
    return c;
  };
  // Goes from the last entry back, so that the winner sets a column first. With 0 to 9 followed by
  // 3 to 5 in the file, columns 3 to 5 are set first; the older entry then sets 0 to 2, jumps from
  // 3 to 6 and goes on to 9.
  for (auto w = widths.rbegin(); w != widths.rend(); ++w)
    for (uint32_t c = unset(w->first); c <= w->last; c = unset(c)) {
      xls::SheetBuilder::SetColumnWidthUnits(sheet, c, w->units);
      next[c] = c + 1;
    }
}

// Puts the stretches into the sheet in file order: own texts into the
// book's pool, shared formulas resolved against their masters.
void FillSheet(xls::Workbook& book, xls::Sheet& sheet, std::vector<SheetPiece>& pieces) {
  auto& pool = xls::SheetBuilder::Strings(book);
  struct Master {
    std::string text;
    uint32_t row, col;
  };
  std::unordered_map<std::string, Master> masters;  // by si; kept past their stretch
  std::vector<std::pair<uint32_t, CellData>> late;
  std::vector<std::pair<uint32_t, uint16_t>> heights;
  std::vector<SheetPiece::Outline> outlines;
  std::vector<SheetPiece::Widths> widths;
  for (SheetPiece& p : pieces) {
    // Texts enter the pool on this one thread, in file order. The id of a shared string lacks the
    // mark and stays as it is.
    auto own = [&](CellData& c) {
      if (c.kind == Kind::Text && (c.payload & SheetPiece::kOwnText)) c.payload = pool.Append(p.texts[c.payload & ~SheetPiece::kOwnText]);
    };
    widths.insert(widths.end(), p.widths.begin(), p.widths.end());
    for (const auto& m : p.merges) xls::SheetBuilder::AddMerge(sheet, m);
    heights.insert(heights.end(), p.heights.begin(), p.heights.end());
    outlines.insert(outlines.end(), p.outlines.begin(), p.outlines.end());
    for (auto& [row, c] : p.cells) {
      own(c);
      if (c.kind == Kind::Formula) {
        SheetPiece::Formula& f = p.formulas[c.payload];
        // Must come before ToCell below, which needs the pool's id for a text and not the
        // stretch's index.
        own(f.cached);
        std::string text = std::move(f.text);
        if (!f.sharedIndex.empty()) {
          if (!text.empty()) {
            // Copied, as the master cell keeps its formula too. A later master with the same index
            // replaces the earlier one.
            masters[f.sharedIndex] = {text, f.row, f.col};
          } else if (auto m = masters.find(f.sharedIndex); m != masters.end()) {
            // A master in C2 with A2*2 is moved by 3 rows and 0 columns for a cell in C5, giving
            // A5*2.
            text = ShiftFormula(m->second.text, int64_t{f.row} - m->second.row, int64_t{f.col} - m->second.col);
          }
        }
        // Still empty when no master with this index came earlier in the file.
        if (text.empty()) {
          c = f.cached;  // its value only, as the file caches it
          if (c.kind == Kind::Blank && c.style == 0) continue;
        } else {
          c.payload = xls::SheetBuilder::AddFormula(sheet, {std::move(text), sheet.ToCell(f.cached).value});
        }
      }
      if (!xls::SheetBuilder::TryAppend(sheet, row, c)) late.emplace_back(row, c);
    }
    // Frees each stretch once it is in, so that the pieces and the sheet are not both held in
    // full.
    p = SheetPiece{};
  }
  // Cells out of order and heights go in together at the end, since putting each into the sorted
  // rows on its own would move the rows after it again and again.
  xls::SheetBuilder::Finish(sheet, late, heights);
  SetWidths(sheet, widths);
  for (const auto& o : outlines) {
    sheet.SetRowOutlineLevel(o.row, o.level);
    sheet.SetRowHidden(o.row, o.hidden);
    sheet.SetRowCollapsed(o.row, o.collapsed);
  }
}

// Parts this size and up are read on several threads.
constexpr uint64_t kParallelFrom = uint64_t{4} << 20;

// A large sheet is parsed in stretches of rows on threads of their own
// while the part still inflates: the rows of <sheetData> are cut at row
// start tags. A cut can only be wrong where the XML is unusual (a comment
// or CDATA holding a row tag, rows without numbers), and then a stretch
// fails to parse: the whole part is read again in one go, which decides.
class SheetStretches {
 public:
  // A stretch is at least 1 MiB: 4 MiB over 8 threads would be 512 KiB each and is raised to 1
  // MiB, while 40 MiB gives 5 MiB.
  SheetStretches(const SheetSinkMaker& make, size_t threads, uint64_t size)
      : make_(make), stretch_(std::max<uint64_t>(kParallelFrom / 4, size / threads)) {}

  // Reads the part; false when it must be read in one go.
  bool Read(const Package& pkg, const ZipEntry& entry, std::vector<SheetPiece>& out) {
    part_ = entry.name;
    std::string& xml = xml_;
    // Full size at once: workers hold views into this buffer while more is inflated behind them,
    // so it must never be reallocated.
    xml.assign(entry.size, '\0');
    ZipArchive::Reader r = pkg.Open(entry);
    size_t have = 0;
    for (size_t n; (n = r.Read(reinterpret_cast<uint8_t*>(xml.data()) + have, std::min<size_t>(1 << 20, xml.size() - have))) > 0;) {
      have += n;
      if (!Cut(std::string_view(xml).substr(0, have))) break;
    }
    const std::string_view doc(xml);
    const size_t end = rowTag_.empty() ? std::string_view::npos : doc.rfind("</" + prefix_ + "sheetData>");
    // Rows must have been found, their closing tag must stand after the last cut, and the entry
    // must have given as many bytes as it declared.
    bool ok = !rowTag_.empty() && end != std::string_view::npos && end >= last_ && have == xml.size();
    if (ok) Dispatch(doc, last_, end);
    // The part without its rows, still well formed: up to the opening sheetData tag, then from the
    // closing one. Column widths and merged ranges are found here.
    const std::string_view around[] = {doc.substr(0, dataBegin_), ok ? doc.substr(end) : std::string_view()};
    // The front slot puts this piece first in `out`. Adding to the front of a deque leaves the
    // workers' references valid, but it must follow the last Dispatch, which knows the first
    // stretch by the number of slots.
    Parse(slots_.emplace_front(), around, false);
    workers_.clear();  // joins
    // The flags may be read only now that the workers have ended.
    for (Slot& s : slots_) ok = ok && !s.failed;
    if (!ok) return false;
    for (Slot& s : slots_) out.push_back(std::move(s.piece));
    return true;
  }

 private:
  struct Slot {
    SheetPiece piece;
    bool failed = false;
  };

  void Parse(Slot& slot, std::span<const std::string_view> doc, bool first) {
    // An exception must not leave a thread, and its message can go: the reading in one go raises
    // it again if the file is at fault.
    try {
      SheetSink s = make_(first);
      ParseXml(doc, s, part_);
      s.Flush();
      slot.piece = std::move(s.piece);
    } catch (...) {
      slot.failed = true;
    }
  }

  // Starts a thread on [from, to) of the rows.
  void Dispatch(std::string_view doc, size_t from, size_t to) {
    Slot& slot = slots_.emplace_back();
    const bool first = slots_.size() == 1;
    workers_.emplace_back([this, &slot, doc, from, to, first] {
      // At the depth the rows have in the part, for the same nesting cap.
      const std::string_view rows[] = {"<worksheet><sheetData>", doc.substr(from, to - from), "</sheetData></worksheet>"};
      Parse(slot, rows, first);
    });
  }

  // Looks for the layout, then for cuts in what has come so far; false
  // when the part has no rows to cut.
  bool Cut(std::string_view doc) {
    if (rowTag_.empty()) {
      const size_t open = doc.find("sheetData");
      // Waits for more input, and gives up once 1 MiB has come without the tag.
      if (open == std::string_view::npos) return doc.size() < (size_t{1} << 20);  // the head is small
      const size_t lt = doc.rfind('<', open), gt = doc.find('>', open);
      if (lt == std::string_view::npos || gt == std::string_view::npos) return gt == std::string_view::npos;
      // Rows are searched for under the prefix found here: with x:sheetData it is x: and the rows
      // are x:row.
      prefix_ = std::string(doc.substr(lt + 1, open - lt - 1));
      // A self-closing sheetData has no rows, and a quote or space in the prefix shows that the
      // word was not a tag name.
      if (prefix_.find_first_of("<>/ \"'!?") != std::string::npos || doc[gt - 1] == '/') return false;
      rowTag_ = "<" + prefix_ + "row";
      dataBegin_ = last_ = gt + 1;
      next_ = last_ + stretch_;
    }
    while (next_ + rowTag_.size() < doc.size()) {
      size_t p = next_;
      for (; (p = doc.find(rowTag_, p)) != std::string_view::npos && p + rowTag_.size() < doc.size(); ++p) {
        // The character after the name tells row from longer names such as rowBreaks.
        const char after = doc[p + rowTag_.size()];
        if (after == ' ' || after == '>' || after == '/' || after == '\t' || after == '\n' || after == '\r') break;
      }
      if (p == std::string_view::npos || p + rowTag_.size() >= doc.size()) {
        // A row tag may be split between two reads, so the last few bytes are searched again: for
        // a tag text of 4 characters the search goes on 4 bytes before the present end.
        next_ = doc.size() - rowTag_.size();  // look on from here when more has come
        break;
      }
      // Cuts just before a row's start tag, so that a stretch holds whole rows.
      Dispatch(doc, last_, p);
      last_ = p, next_ = p + stretch_;
    }
    return true;
  }

  const SheetSinkMaker& make_;
  uint64_t stretch_;
  std::string xml_;  // the part, inflated; declared before the workers, which read it, so it outlives them
  std::string part_, prefix_, rowTag_;
  size_t dataBegin_ = 0, last_ = 0, next_ = 0;
  std::deque<Slot> slots_;  // stable: the workers write into their slots
  std::vector<std::jthread> workers_;
};

void ReadSheet(const Package& pkg, const ZipEntry& entry, xls::Workbook& book, xls::Sheet& sheet,
               const std::vector<uint16_t>& styleOf, size_t sharedStrings, std::atomic<size_t>& cells) {
  const SheetSinkMaker make = [&](bool first) { return SheetSink(sheet.Name(), book.date1904, styleOf, sharedStrings, cells, first); };
  std::vector<SheetPiece> pieces;
  // Stretches are handed to the threads as the entry inflates; as many
  // threads as the scheduler's policy gives stretches of at least 1 MiB.
  const auto threads = static_cast<size_t>(base::BlockThreads(entry.size / (kParallelFrom / 4), 0, 8));
  if (entry.size >= kParallelFrom && threads >= 2) {
    // Sheets are read one after another, so nothing else adds to the counter meanwhile. It is put
    // back after a failed attempt, whose cells would otherwise count twice.
    const size_t before = cells;
    if (SheetStretches(make, threads, entry.size).Read(pkg, entry, pieces)) {
      // The sinks check only at full batches; this takes in what their last Flush added.
      if (cells > kMaxCells) Refused("more than " + std::to_string(kMaxCells) + " cells");
      return FillSheet(book, sheet, pieces);
    }
    cells = before;
    pieces.clear();
  }
  SheetSink s = make(true);
  pkg.Parse(entry, s);
  s.Flush();
  pieces.push_back(std::move(s.piece));
  FillSheet(book, sheet, pieces);
}

// Compares the end of the type alone, as its beginning differs between the transitional and strict
// forms of the format. Of several matches the one whose id sorts first is taken.
const Relationship* FindRel(const std::map<std::string, Relationship>& rels, std::string_view typeTail) {
  for (const auto& [id, r] : rels)
    if (EndsWith(r.type, typeTail)) return &r;
  return nullptr;
}

}  // namespace

xls::Workbook ParseWorkbook(std::span<const uint8_t> bytes) {
  Package pkg(bytes);
  std::string bookPart = "xl/workbook.xml";
  const auto packageRels = ReadRels(pkg, "");
  // The usual name stands in when the package names no workbook part.
  if (const Relationship* r = FindRel(packageRels, "/officeDocument")) bookPart = r->target;
  const ZipEntry* bookEntry = pkg.Find(bookPart);
  if (!bookEntry) throw xls::FormatError("not an .xlsx workbook: the archive has no workbook part ('" + bookPart + "')");
  WorkbookSink wb;
  pkg.Parse(*bookEntry, wb);
  const auto rels = ReadRels(pkg, bookPart);

  xls::Workbook book(kLimits);
  book.date1904 = wb.date1904;
  StylesSink styles;
  if (const Relationship* r = FindRel(rels, "/styles"))
    if (const ZipEntry* e = pkg.Find(r->target)) pkg.Parse(*e, styles);
  const std::vector<uint16_t> styleOf = BuildStyles(book, styles);
  if (const Relationship* r = FindRel(rels, "/sharedStrings"))
    if (const ZipEntry* e = pkg.Find(r->target)) {
      SharedStringsSink sink(xls::SheetBuilder::Strings(book));
      pkg.Parse(*e, sink);
    }
  // Taken before the first sheet is read: FillSheet appends inline texts to the same pool, and
  // cells must not reach those by a shared string index.
  const size_t sharedStrings = book.Strings().size();

  // One counter for the whole book, so that the cap holds over its sheets together.
  std::atomic<size_t> cells = 0;
  for (const SheetRef& s : wb.sheets) {
    auto r = rels.find(s.rel);
    if (r == rels.end()) Damaged("sheet '" + s.name + "' has no part");
    if (!EndsWith(r->second.type, "/worksheet")) continue;  // chart, macro and dialog sheets
    const ZipEntry* e = pkg.Find(r->second.target);
    if (!e) Damaged("sheet '" + s.name + "' names a part the archive lacks ('" + r->second.target + "')");
    ReadSheet(pkg, *e, book, xls::SheetBuilder::AddSheet(book, s.name), styleOf, sharedStrings, cells);
  }
  if (book.SheetCount() == 0) Damaged("the workbook names no worksheet");
  return book;
}

}  // namespace xlsx
