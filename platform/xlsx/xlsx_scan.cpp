/*
 * Streams the cells of an .xlsx archive to a visitor without building a workbook. ScanWorkbook
 * first loads what the sheets depend on: the shared strings, and the sheets' part names found
 * through workbook.xml and its relationships. Each sheet is then inflated into one reused buffer
 * and fed to its own SheetScanner, which cuts the text after row ends, carries the remainder over
 * to the next piece and decodes the cells. Parsing is a text search for the few tags and
 * attributes needed, not a general XML parser. Bad input ends the pass with a FormatError, by
 * which time earlier cells may already have been visited.
 */
#include "platform/xlsx/xlsx_scan.h"

#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/utf8.h"
#include "platform/xlsx/sheet_limits.h"
#include "platform/xlsx/zip_archive.h"

namespace xlsx {

namespace {

using xls::FormatError;

// The whole of a small part.
std::string Read(const ZipArchive& zip, std::string_view name) {
  const ZipEntry* e = zip.Find(name);
  if (!e) throw FormatError("xlsx: no " + std::string(name));
  return zip.ReadAll(*e);
}

// ---- XML ----

// XML text with its entities and spreadsheets' _xHHHH_ escapes resolved.
std::string Unescape(std::string_view s) {
  std::string out;
  // Entities and escapes are longer than the characters they stand for, so the input's length is
  // room enough.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      const size_t semi = s.find(';', i);
      if (semi == std::string_view::npos) throw FormatError("xlsx: bad entity");
      const std::string_view name = s.substr(i + 1, semi - i - 1);
      if (name == "amp") out += '&';
      else if (name == "lt") out += '<';
      else if (name == "gt") out += '>';
      else if (name == "quot") out += '"';
      else if (name == "apos") out += '\'';
      else if (!name.empty() && name[0] == '#') {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        uint32_t cp = 0;
        // from_chars takes no base prefix, so the digits start after "#x" or after "#": "#x41" and
        // "#65" both give 'A'.
        const char* from = name.data() + (hex ? 2 : 1);
        if (std::from_chars(from, name.data() + name.size(), cp, hex ? 16 : 10).ec != std::errc())
          throw FormatError("xlsx: bad character reference");
        base::AppendCodePoint(out, cp);
      } else {
        throw FormatError("xlsx: unknown entity &" + std::string(name) + ";");
      }
      // The loop's own ++i then steps past the semicolon.
      i = semi;
    } else if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      uint32_t cp = 0;
      // All four characters must be hex digits, or the underscore stays as text. "_x005F_x0041_"
      // reads as "_x0041_": the first seven characters give '_', and the scan goes on after them,
      // where "x0041_" no longer begins with an underscore.
      if (std::from_chars(s.data() + i + 2, s.data() + i + 6, cp, 16).ptr == s.data() + i + 6) {
        base::AppendCodePoint(out, cp);
        i += 6;
      } else {
        out += '_';
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

// The value of attribute `name` in a start tag's text; npos-empty when absent.
bool Attribute(std::string_view tag, std::string_view name, std::string_view& value) {
  // A hit counts when blank space stands before it and an equals sign with a quote after it.
  // Looking for "r" in <row r="5"> thus passes over the r of "row". On success `value` is a view
  // into the tag with its entities still unresolved; on failure it is left as it was, which Rows
  // relies on for a cell without a type.
  for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    const size_t eq = at + name.size();
    if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n' && tag[at - 1] != '\r')) continue;
    if (eq + 1 >= tag.size() || tag[eq] != '=' || (tag[eq + 1] != '"' && tag[eq + 1] != '\'')) continue;
    // The closing quote must be the same character as the opening one, so the other kind may stand
    // inside the value.
    const size_t close = tag.find(tag[eq + 1], eq + 2);
    if (close == std::string_view::npos) return false;
    value = tag.substr(eq + 2, close - eq - 2);
    return true;
  }
  return false;
}

// Calls f(start tag text) for each element `name` in `xml`.
template <class F>
void ForEachTag(std::string_view xml, std::string_view name, F f) {
  for (size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    // The character after the name is checked too, so "sheet" does not match <sheets> and "t" does
    // not match a longer name. End tags do not match either, as a '/' follows their '<'.
    if (xml.compare(at + 1, name.size(), name) != 0) continue;
    const size_t after = at + 1 + name.size();
    if (after >= xml.size() || (xml[after] != ' ' && xml[after] != '>' && xml[after] != '/')) continue;
    const size_t end = xml.find('>', after);
    if (end == std::string_view::npos) throw FormatError("xlsx: unterminated tag");
    // The second argument is the offset just past the tag, from which the callback looks for the
    // matching end tag in the same text.
    f(xml.substr(at, end + 1 - at), end + 1);
  }
}

// The text of every <t> inside `xml` (a shared string's runs), unescaped.
std::string Texts(std::string_view xml) {
  // Formatted text is split into runs, which are joined here: <r><t>ab</t></r><r><t>c</t></r>
  // gives "abc". An empty <t/> adds nothing.
  std::string out;
  ForEachTag(xml, "t", [&](std::string_view tag, size_t from) {
    if (tag.ends_with("/>")) return;
    const size_t close = xml.find("</t>", from);
    if (close == std::string_view::npos) throw FormatError("xlsx: unterminated text");
    out += Unescape(xml.substr(from, close - from));
  });
  return out;
}

std::vector<std::string> SharedStrings(const ZipArchive& zip) {
  std::vector<std::string> out;
  // A workbook without this part has an empty list, and a cell that then refers to a shared string
  // is refused in Cell.
  if (!zip.Find("xl/sharedStrings.xml")) return out;
  const std::string xml = Read(zip, "xl/sharedStrings.xml");
  const std::string_view v(xml);
  ForEachTag(v, "si", [&](std::string_view tag, size_t from) {
    // An empty item still takes its place in the list, since cells refer to strings by position.
    if (tag.ends_with("/>")) return out.push_back({});
    const size_t close = v.find("</si>", from);
    if (close == std::string_view::npos) throw FormatError("xlsx: unterminated shared string");
    out.push_back(Texts(v.substr(from, close - from)));
  });
  return out;
}

// "BC12" -> row 11, column 54.
bool ParseRef(std::string_view r, uint32_t& row, uint32_t& col) {
  // Letters count in base 26 with A as 1: B is 2, then 2 * 26 + 3 = 55 for "BC", stored as column
  // 54. The bound on c stops the loop before a long run of letters can overflow it; a letter left
  // over then fails the number parse.
  size_t i = 0;
  uint32_t c = 0;
  while (i < r.size() && r[i] >= 'A' && r[i] <= 'Z' && c <= kLimits.cols) c = c * 26 + static_cast<uint32_t>(r[i++] - 'A' + 1);
  uint32_t n = 0;
  // The digits must reach the end of the text. Missing digits and a number too large for 32 bits
  // both leave n at 0, which is refused along with a written row 0.
  if (c == 0 || std::from_chars(r.data() + i, r.data() + r.size(), n).ptr != r.data() + r.size() || n == 0) return false;
  row = n - 1, col = c - 1;
  return true;
}

xls::ErrorCode ErrorOf(std::string_view text) {
  // Matches against the same texts xls::ErrorText gives, so reading follows its spelling exactly;
  // an error value outside this list stops the scan.
  for (auto e : {xls::ErrorCode::Null, xls::ErrorCode::Div0, xls::ErrorCode::Value, xls::ErrorCode::Ref,
                 xls::ErrorCode::Name, xls::ErrorCode::Num, xls::ErrorCode::NA})
    if (text == xls::ErrorText(e)) return e;
  throw FormatError("xlsx: unknown error value " + std::string(text));
}

// The cells of a sheet's <sheetData>, complete rows at a time.
class SheetScanner {
 public:
  // Columns, strings and visitor are kept by reference and must outlive the scanner. One scanner
  // serves one sheet, as the row position and the unfinished text carry over from one Feed to the
  // next.
  SheetScanner(size_t sheet, const std::vector<bool>& columns, const std::vector<std::string>& strings,
               const xls::CellVisitor& visit)
      : sheet_(sheet), columns_(columns), strings_(strings), visit_(visit) {}

  // Complete rows are read where they lie; only a row cut between two
  // pieces is copied.
  void Feed(std::string_view piece) {
    if (pending_.empty()) {
      // Up to the last row end in the piece the text can be parsed in place; the 6 is the length
      // of "</row>". What follows is copied, because the caller reuses its buffer for the next
      // piece.
      const size_t end = piece.rfind("</row>");
      if (end != std::string_view::npos) Rows(piece.substr(0, end + 6));
      pending_.assign(end == std::string_view::npos ? piece : piece.substr(end + 6));
      return;
    }
    const size_t first = piece.find("</row>");
    if (first == std::string_view::npos) {
      pending_ += piece;
      return;
    }
    pending_ += piece.substr(0, first + 6);
    Rows(pending_);
    pending_.clear();
    // With pending_ now empty this call takes the branch above, so the recursion goes one level
    // deep.
    Feed(piece.substr(first + 6));
  }

 private:
  // The end of the tag starting at p: its '>'.
  static const char* TagEnd(const char* p, const char* end) {
    while (p < end && *p != '>') ++p;
    if (p == end) throw FormatError("xlsx: unterminated tag");
    return p;
  }

  // Walks the tags in order and reacts to row and cell starts, passing over the others. The
  // position lives in row_ and col_, because the file may leave out the references of rows and
  // cells.
  void Rows(std::string_view xml) {
    const char* p = xml.data();
    const char* const end = p + xml.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)))) != nullptr) {
      const char* close = TagEnd(p, end);
      const std::string_view tag(p, static_cast<size_t>(close + 1 - p));
      p = close + 1;
      std::string_view v;
      // A tag ends with '>', so the character after "<row" exists. Testing it keeps longer names
      // out, as the test below keeps <cols> from being taken for a cell.
      if (tag.starts_with("<row") && (tag[4] == ' ' || tag[4] == '>' || tag[4] == '/')) {
        uint32_t n = 0;
        // A row without a usable number follows the one before it: after r="5" (row_ 4) the next
        // is row_ 5.
        if (Attribute(tag, "r", v) && std::from_chars(v.data(), v.data() + v.size(), n).ec == std::errc() && n > 0)
          row_ = n - 1;
        else
          ++row_;
        col_ = 0;
        continue;
      }
      if (!(tag.starts_with("<c") && (tag[2] == ' ' || tag[2] == '>' || tag[2] == '/'))) continue;
      uint32_t row = row_, col = col_;
      if (Attribute(tag, "r", v) && !ParseRef(v, row, col)) throw FormatError("xlsx: bad cell reference " + std::string(v));
      // A cell without a reference stands right of the one before it: after C7 (column 2) the next
      // is column 3.
      col_ = col + 1;
      std::string_view body;
      if (!tag.ends_with("/>")) {
        // The cell's end: the first "</c>" (values and formulas hold no '<').
        const char* from = p;
        while (!(p + 4 <= end && p[0] == '<' && p[1] == '/' && p[2] == 'c' && p[3] == '>')) {
          if (p + 4 > end) throw FormatError("xlsx: unterminated cell");
          ++p;
        }
        body = std::string_view(from, static_cast<size_t>(p - from));
        p += 4;
      }
      // Cells of columns not asked for are dropped before their values are decoded, though their
      // references have been checked and have moved col_.
      if (col >= columns_.size() || !columns_[col]) continue;
      std::string_view type;
      Attribute(tag, "t", type);
      visit_(sheet_, row, col, Cell(type, body));
    }
  }

  // Turns a cell's type attribute and inner text into a value. The formula is taken first and is
  // independent of the type, so a formula without a cached value keeps its text and leaves the
  // value as a new cell has it.
  xls::Cell Cell(std::string_view type, std::string_view body) const {
    xls::Cell cell;
    std::string value;
    bool hasValue = false;
    ForEachTag(body, "f", [&](std::string_view tag, size_t from) {
      // A self-closing <f/> carries no text, so the cell's formula stays unset.
      if (tag.ends_with("/>")) return;
      const size_t close = body.find("</f>", from);
      if (close == std::string_view::npos) throw FormatError("xlsx: unterminated formula");
      cell.formula = Unescape(body.substr(from, close - from));
    });
    ForEachTag(body, "v", [&](std::string_view tag, size_t from) {
      if (tag.ends_with("/>")) return;
      const size_t close = body.find("</v>", from);
      if (close == std::string_view::npos) throw FormatError("xlsx: unterminated value");
      value = Unescape(body.substr(from, close - from));
      hasValue = true;
    });
    if (type == "inlineStr") {
      cell.value = Texts(body);
    } else if (!hasValue) {
    } else if (type == "s") {
      size_t i = 0;
      // The value is a position in the shared string list and must lie inside it.
      if (std::from_chars(value.data(), value.data() + value.size(), i).ec != std::errc() || i >= strings_.size())
        throw FormatError("xlsx: unknown shared string " + value);
      cell.value = strings_[i];
    } else if (type == "str") {
      cell.value = value;
    } else if (type == "b") {
      cell.value = value == "1" || value == "true";
    } else if (type == "e") {
      cell.value = ErrorOf(value);
    } else {
      double d = 0;
      // Types not named above, and cells without a type, are read as numbers, and the parse has to
      // use up the whole text.
      if (std::from_chars(value.data(), value.data() + value.size(), d).ptr != value.data() + value.size())
        throw FormatError("xlsx: bad number " + value);
      cell.value = d;
    }
    return cell;
  }

  size_t sheet_;
  const std::vector<bool>& columns_;
  const std::vector<std::string>& strings_;
  const xls::CellVisitor& visit_;
  std::string pending_;
  // The start value wraps to 0 at the first ++row_, so a first row without a number becomes row 0.
  uint32_t row_ = ~uint32_t{0}, col_ = 0;
};

// The sheets' part names in the workbook's order: workbook.xml's sheets
// through its relationships.
std::vector<std::string> SheetParts(const ZipArchive& zip) {
  const std::string rels = Read(zip, "xl/_rels/workbook.xml.rels");
  // std::less<> lets the map be searched with a string_view without building a string.
  std::map<std::string, std::string, std::less<>> targets;
  ForEachTag(rels, "Relationship", [&](std::string_view tag, size_t) {
    std::string_view id, target;
    if (!Attribute(tag, "Id", id) || !Attribute(tag, "Target", target)) return;
    const std::string t = Unescape(target);
    // A target is relative to xl/ unless it starts with a slash: "worksheets/sheet1.xml" and
    // "/xl/worksheets/sheet1.xml" both become "xl/worksheets/sheet1.xml", the form in which the
    // archive is searched.
    targets[std::string(id)] = t.starts_with("/") ? t.substr(1) : "xl/" + t;
  });
  std::vector<std::string> out;
  const std::string workbook = Read(zip, "xl/workbook.xml");
  ForEachTag(workbook, "sheet", [&](std::string_view tag, size_t) {
    std::string_view id;
    if (!Attribute(tag, "r:id", id)) throw FormatError("xlsx: a sheet without its part");
    auto it = targets.find(id);
    if (it == targets.end()) throw FormatError("xlsx: a sheet's part is missing");
    out.push_back(it->second);
  });
  return out;
}

}  // namespace

size_t ScanWorkbook(std::span<const uint8_t> bytes, const std::vector<bool>& columns, const xls::CellVisitor& visit) {
  const ZipArchive zip(bytes);
  const std::vector<std::string> strings = SharedStrings(zip);
  const std::vector<std::string> parts = SheetParts(zip);
  // One 256 KiB buffer serves all sheets. It may be overwritten after each Feed, which keeps a
  // copy of any text it still needs.
  std::vector<uint8_t> buf(1 << 18);
  for (size_t s = 0; s < parts.size(); ++s) {
    const ZipEntry* e = zip.Find(parts[s]);
    if (!e) throw FormatError("xlsx: no " + parts[s]);
    // The sheet number given to the visitor is the position in workbook.xml, starting at 0.
    SheetScanner scanner(s, columns, strings, visit);
    ZipArchive::Reader in = zip.Open(*e);
    for (size_t n; (n = in.Read(buf.data(), buf.size())) > 0;) scanner.Feed({reinterpret_cast<const char*>(buf.data()), n});
  }
  return parts.size();
}

}  // namespace xlsx
