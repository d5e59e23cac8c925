// Formula text: parser, canonical printer and evaluator. The BIFF8 token
// form is in formula_biff.cpp.
#include "platform/xls/formula.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>

namespace xls {
namespace formula_detail {

namespace {

// Built-in functions by BIFF8 index. Checked against [MS-XLS] 2.5.198.17 Ftab
// and the tables of xlrd and xlwt; argument limits are BIFF8's (30).
constexpr FunctionInfo kFunctions[] = {
    {"COUNT", 0, 1, 30, 'V', "R"},
    {"IF", 1, 2, 3, 'R', "Vrr"},
    {"ISNA", 2, 1, 1, 'V', "V"},
    {"ISERROR", 3, 1, 1, 'V', "V"},
    {"SUM", 4, 1, 30, 'V', "R"},
    {"AVERAGE", 5, 1, 30, 'V', "R"},
    {"MIN", 6, 1, 30, 'V', "R"},
    {"MAX", 7, 1, 30, 'V', "R"},
    {"ROW", 8, 0, 1, 'V', "R"},
    {"COLUMN", 9, 0, 1, 'V', "R"},
    {"NA", 10, 0, 0, 'V', ""},
    {"NPV", 11, 2, 30, 'V', "VR"},
    {"STDEV", 12, 1, 30, 'V', "R"},
    {"DOLLAR", 13, 1, 2, 'V', "V"},
    {"FIXED", 14, 1, 3, 'V', "V"},
    {"SIN", 15, 1, 1, 'V', "V"},
    {"COS", 16, 1, 1, 'V', "V"},
    {"TAN", 17, 1, 1, 'V', "V"},
    {"ATAN", 18, 1, 1, 'V', "V"},
    {"PI", 19, 0, 0, 'V', ""},
    {"SQRT", 20, 1, 1, 'V', "V"},
    {"EXP", 21, 1, 1, 'V', "V"},
    {"LN", 22, 1, 1, 'V', "V"},
    {"LOG10", 23, 1, 1, 'V', "V"},
    {"ABS", 24, 1, 1, 'V', "V"},
    {"INT", 25, 1, 1, 'V', "V"},
    {"SIGN", 26, 1, 1, 'V', "V"},
    {"ROUND", 27, 2, 2, 'V', "V"},
    {"LOOKUP", 28, 2, 3, 'V', "VR"},
    {"INDEX", 29, 2, 4, 'R', "RV"},
    {"REPT", 30, 2, 2, 'V', "V"},
    {"MID", 31, 3, 3, 'V', "V"},
    {"LEN", 32, 1, 1, 'V', "V"},
    {"VALUE", 33, 1, 1, 'V', "V"},
    {"TRUE", 34, 0, 0, 'V', ""},
    {"FALSE", 35, 0, 0, 'V', ""},
    {"AND", 36, 1, 30, 'V', "R"},
    {"OR", 37, 1, 30, 'V', "R"},
    {"NOT", 38, 1, 1, 'V', "V"},
    {"MOD", 39, 2, 2, 'V', "V"},
    {"VAR", 46, 1, 30, 'V', "R"},
    {"TEXT", 48, 2, 2, 'V', "V"},
    {"PV", 56, 3, 5, 'V', "V"},
    {"FV", 57, 3, 5, 'V', "V"},
    {"NPER", 58, 3, 5, 'V', "V"},
    {"PMT", 59, 3, 5, 'V', "V"},
    {"RATE", 60, 3, 6, 'V', "V"},
    {"IRR", 62, 1, 2, 'V', "RV"},
    {"RAND", 63, 0, 0, 'V', ""},
    {"MATCH", 64, 2, 3, 'V', "VRR"},
    {"DATE", 65, 3, 3, 'V', "V"},
    {"TIME", 66, 3, 3, 'V', "V"},
    {"DAY", 67, 1, 1, 'V', "V"},
    {"MONTH", 68, 1, 1, 'V', "V"},
    {"YEAR", 69, 1, 1, 'V', "V"},
    {"WEEKDAY", 70, 1, 2, 'V', "V"},
    {"HOUR", 71, 1, 1, 'V', "V"},
    {"MINUTE", 72, 1, 1, 'V', "V"},
    {"SECOND", 73, 1, 1, 'V', "V"},
    {"NOW", 74, 0, 0, 'V', ""},
    {"AREAS", 75, 1, 1, 'V', "R"},
    {"ROWS", 76, 1, 1, 'V', "R"},
    {"COLUMNS", 77, 1, 1, 'V', "R"},
    {"OFFSET", 78, 3, 5, 'R', "RV"},
    {"SEARCH", 82, 2, 3, 'V', "V"},
    {"TRANSPOSE", 83, 1, 1, 'A', "A"},
    {"TYPE", 86, 1, 1, 'V', "V"},
    {"ATAN2", 97, 2, 2, 'V', "V"},
    {"ASIN", 98, 1, 1, 'V', "V"},
    {"ACOS", 99, 1, 1, 'V', "V"},
    {"CHOOSE", 100, 2, 30, 'R', "Vr"},
    {"HLOOKUP", 101, 3, 4, 'V', "VRRV"},
    {"VLOOKUP", 102, 3, 4, 'V', "VRRV"},
    {"ISREF", 105, 1, 1, 'V', "R"},
    {"LOG", 109, 1, 2, 'V', "V"},
    {"CHAR", 111, 1, 1, 'V', "V"},
    {"LOWER", 112, 1, 1, 'V', "V"},
    {"UPPER", 113, 1, 1, 'V', "V"},
    {"PROPER", 114, 1, 1, 'V', "V"},
    {"LEFT", 115, 1, 2, 'V', "V"},
    {"RIGHT", 116, 1, 2, 'V', "V"},
    {"EXACT", 117, 2, 2, 'V', "V"},
    {"TRIM", 118, 1, 1, 'V', "V"},
    {"REPLACE", 119, 4, 4, 'V', "V"},
    {"SUBSTITUTE", 120, 3, 4, 'V', "V"},
    {"CODE", 121, 1, 1, 'V', "V"},
    {"FIND", 124, 2, 3, 'V', "V"},
    {"CELL", 125, 1, 2, 'V', "VR"},
    {"ISERR", 126, 1, 1, 'V', "V"},
    {"ISTEXT", 127, 1, 1, 'V', "V"},
    {"ISNUMBER", 128, 1, 1, 'V', "V"},
    {"ISBLANK", 129, 1, 1, 'V', "V"},
    {"T", 130, 1, 1, 'V', "R"},
    {"N", 131, 1, 1, 'V', "R"},
    {"DATEVALUE", 140, 1, 1, 'V', "V"},
    {"TIMEVALUE", 141, 1, 1, 'V', "V"},
    {"CLEAN", 162, 1, 1, 'V', "V"},
    {"COUNTA", 169, 1, 30, 'V', "R"},
    {"PRODUCT", 183, 1, 30, 'V', "R"},
    {"FACT", 184, 1, 1, 'V', "V"},
    {"ISNONTEXT", 190, 1, 1, 'V', "V"},
    {"TRUNC", 197, 1, 2, 'V', "V"},
    {"ISLOGICAL", 198, 1, 1, 'V', "V"},
    {"ROUNDUP", 212, 2, 2, 'V', "V"},
    {"ROUNDDOWN", 213, 2, 2, 'V', "V"},
    {"RANK", 216, 2, 3, 'V', "VRV"},
    {"DAYS360", 220, 2, 3, 'V', "V"},
    {"TODAY", 221, 0, 0, 'V', ""},
    {"MEDIAN", 227, 1, 30, 'V', "R"},
    {"SUMPRODUCT", 228, 1, 30, 'V', "A"},
    {"FLOOR", 285, 2, 2, 'V', "V"},
    {"CEILING", 288, 2, 2, 'V', "V"},
    {"CONCATENATE", 336, 1, 30, 'V', "V"},
    {"POWER", 337, 2, 2, 'V', "V"},
    {"RADIANS", 342, 1, 1, 'V', "V"},
    {"DEGREES", 343, 1, 1, 'V', "V"},
    {"SUBTOTAL", 344, 2, 30, 'V', "VR"},
    {"SUMIF", 345, 2, 3, 'V', "RVR"},
    {"COUNTIF", 346, 2, 2, 'V', "RV"},
    {"COUNTBLANK", 347, 1, 1, 'V', "R"},
    {"HYPERLINK", 359, 1, 2, 'V', "V"},
    {"AVERAGEA", 361, 1, 30, 'V', "R"},
    {"MAXA", 362, 1, 30, 'V', "R"},
    {"MINA", 363, 1, 30, 'V', "R"},
};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Characters of names, unquoted sheet names and references. Bytes >= 0x80
// are UTF-8 sequences: letters of other scripts.
bool IsWordChar(char c) {
  return IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

constexpr int kMaxRow = 1048575;  // the largest grid Excel has; BIFF8 checks its own
constexpr int kMaxCol = 16383;

// "$A$1" style; false when s is not a cell reference.
bool ParseCell(std::string_view s, RefPart& out) {
  size_t i = 0;
  out = RefPart{};
  if (i < s.size() && s[i] == '$') out.absCol = true, ++i;
  int col = 0, letters = 0;
  while (i < s.size() && IsAsciiLetter(s[i])) {
    col = col * 26 + (Upper(s[i]) - 'A' + 1);
    ++i;
    if (++letters > 3) return false;
  }
  if (letters == 0) return false;
  if (i < s.size() && s[i] == '$') out.absRow = true, ++i;
  int row = 0, digits = 0;
  while (i < s.size() && IsDigit(s[i])) {
    row = row * 10 + (s[i] - '0');
    ++i;
    if (++digits > 7) return false;
  }
  if (digits == 0 || i != s.size() || row < 1 || row - 1 > kMaxRow || col - 1 > kMaxCol) return false;
  out.row = row - 1;
  out.col = col - 1;
  return true;
}

}  // namespace

std::span<const FunctionInfo> Functions() { return kFunctions; }

int FindFunction(std::string_view name) {
  for (size_t i = 0; i < std::size(kFunctions); ++i)
    if (EqualsNoCase(name, kFunctions[i].name)) return int(i);
  return -1;
}

int FindFunctionById(uint16_t id) {
  for (size_t i = 0; i < std::size(kFunctions); ++i)
    if (kFunctions[i].id == id) return int(i);
  return -1;
}

bool SheetNameNeedsQuotes(std::string_view name) {
  if (name.empty()) return true;
  if (IsDigit(name[0]) || name[0] == '.') return true;
  for (char c : name)
    if (!IsWordChar(c) || c == '$') return true;
  RefPart p;
  if (ParseCell(name, p)) return true;  // "A1"!B2 would read as a reference
  if (EqualsNoCase(name, "TRUE") || EqualsNoCase(name, "FALSE")) return true;
  // R1C1-style names such as "R2C3" or "R" are references in that notation.
  size_t i = 0;
  auto letter = [&](char l) {
    if (i < name.size() && Upper(name[i]) == l) {
      ++i;
      while (i < name.size() && IsDigit(name[i])) ++i;
      return true;
    }
    return false;
  };
  bool r = letter('R');
  bool c = letter('C');
  if ((r || c) && i == name.size()) return true;
  return false;
}

std::string QuoteSheetName(std::string_view name) {
  if (!SheetNameNeedsQuotes(name)) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string CellName(int row, int col, bool absRow, bool absCol) {
  std::string letters;
  for (int c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), char('A' + (c - 1) % 26));
  std::string out;
  if (absCol) out += '$';
  out += letters;
  if (absRow) out += '$';
  out += std::to_string(row + 1);
  return out;
}

std::string NumberLiteral(double d) {
  // Plain digits for everyday magnitudes, exponent form for the rest; either
  // way the shortest digits that read back as the same double.
  char buf[400];
  double mag = std::fabs(d);
  bool plain = d == 0 || (mag >= 1e-6 && mag < 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d, plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string s(buf, res.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

std::string StringLiteral(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Parser: recursive descent, one function per precedence level.

struct ParseFailure {
  ErrorCode code;
  std::string message;
};

int NodeDepth(const Node& n) {
  int d = 0;
  for (const auto& k : n.kids) d = std::max(d, NodeDepth(*k));
  return d + 1;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::unique_ptr<Node> Run() {
    SkipSpace();
    if (AtEnd()) Fail(ErrorCode::Value, "empty formula");
    auto n = Expr();
    SkipSpace();
    if (!AtEnd()) Fail(ErrorCode::Value, "unexpected '" + std::string(1, s_[pos_]) + "' at " + std::to_string(pos_));
    return n;
  }

 private:
  [[noreturn]] void Fail(ErrorCode code, std::string message) { throw ParseFailure{code, std::move(message)}; }

  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  void SkipSpace() {
    while (!AtEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
  }

  // Guards the parser's own recursion and, through it, the tree's depth.
  struct DepthScope {
    explicit DepthScope(Parser& p) : p_(p) {
      if (++p_.depth_ > Formula::MaxDepth) p_.Fail(ErrorCode::Value, "formula nested too deeply");
    }
    ~DepthScope() { --p_.depth_; }
    Parser& p_;
  };

  static std::unique_ptr<Node> Make(Kind k) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    return n;
  }

  std::unique_ptr<Node> Expr() { return Level(0); }

  // Levels: 0 comparisons, 1 &, 2 + -, 3 * /, 4 ^, then % and unary.
  std::optional<Op> OpAt(int level) {
    SkipSpace();
    char c = Peek(), d = Peek(1);
    switch (level) {
      case 0:
        if (c == '=') return pos_ += 1, Op::EQ;
        if (c == '<' && d == '>') return pos_ += 2, Op::NE;
        if (c == '<' && d == '=') return pos_ += 2, Op::LE;
        if (c == '>' && d == '=') return pos_ += 2, Op::GE;
        if (c == '<') return pos_ += 1, Op::LT;
        if (c == '>') return pos_ += 1, Op::GT;
        return std::nullopt;
      case 1:
        if (c == '&') return pos_ += 1, Op::Concat;
        return std::nullopt;
      case 2:
        if (c == '+') return pos_ += 1, Op::Add;
        if (c == '-') return pos_ += 1, Op::Sub;
        return std::nullopt;
      case 3:
        if (c == '*') return pos_ += 1, Op::Mul;
        if (c == '/') return pos_ += 1, Op::Div;
        return std::nullopt;
      case 4:
        if (c == '^') return pos_ += 1, Op::Pow;
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::unique_ptr<Node> Level(int level) {
    if (level == 5) return Postfix();
    auto first = Level(level + 1);
    auto op = OpAt(level);
    if (!op) return first;
    auto chain = Make(Kind::Chain);
    chain->kids.push_back(std::move(first));
    while (op) {
      chain->ops.push_back(*op);
      chain->kids.push_back(Level(level + 1));
      op = OpAt(level);
    }
    return chain;
  }

  std::unique_ptr<Node> Postfix() {
    auto n = Unary();
    SkipSpace();
    while (Peek() == '%') {
      ++pos_;
      DepthScope guard(*this);
      auto p = Make(Kind::Percent);
      p->kids.push_back(std::move(n));
      n = std::move(p);
      SkipSpace();
    }
    return n;
  }

  std::unique_ptr<Node> Unary() {
    SkipSpace();
    char c = Peek();
    if (c == '-' || c == '+') {
      ++pos_;
      DepthScope guard(*this);
      auto n = Make(c == '-' ? Kind::Neg : Kind::Plus);
      n->kids.push_back(Unary());
      return n;
    }
    return Primary();
  }

  std::unique_ptr<Node> Primary() {
    SkipSpace();
    if (AtEnd()) Fail(ErrorCode::Value, "formula ends early");
    char c = Peek();
    if (c == '(') {
      ++pos_;
      DepthScope guard(*this);
      auto n = Make(Kind::Paren);
      n->kids.push_back(Expr());
      SkipSpace();
      if (Peek() != ')') Fail(ErrorCode::Value, "missing ')'");
      ++pos_;
      return n;
    }
    if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)))) return NumberToken();
    if (c == '"') return StringToken();
    if (c == '#') return ErrorToken();
    if (c == '\'') {
      std::string sheet = QuotedSheet();
      return SheetRef(std::move(sheet));
    }
    if (IsWordChar(c)) return WordToken();
    Fail(ErrorCode::Value, "unexpected '" + std::string(1, c) + "' at " + std::to_string(pos_));
  }

  std::unique_ptr<Node> NumberToken() {
    size_t start = pos_;
    while (IsDigit(Peek())) ++pos_;
    if (Peek() == '.') {
      ++pos_;
      while (IsDigit(Peek())) ++pos_;
    }
    if ((Peek() == 'e' || Peek() == 'E') &&
        (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
      pos_ += 2;
      while (IsDigit(Peek())) ++pos_;
    }
    if (IsAsciiLetter(Peek()) || Peek() == '_') Fail(ErrorCode::Value, "bad number at " + std::to_string(start));
    std::string num(s_.substr(start, pos_ - start));
    auto n = Make(Kind::Number);
    n->number = std::strtod(num.c_str(), nullptr);
    if (!std::isfinite(n->number)) Fail(ErrorCode::Value, "number out of range: " + num);
    return n;
  }

  std::unique_ptr<Node> StringToken() {
    ++pos_;
    auto n = Make(Kind::Text);
    for (;;) {
      if (AtEnd()) Fail(ErrorCode::Value, "unterminated string");
      char c = s_[pos_++];
      if (c == '"') {
        if (Peek() != '"') break;
        ++pos_;
      }
      n->text += c;
    }
    return n;
  }

  std::unique_ptr<Node> ErrorToken() {
    static const std::pair<const char*, ErrorCode> kErrors[] = {
        {"#NULL!", ErrorCode::Null}, {"#DIV/0!", ErrorCode::Div0}, {"#VALUE!", ErrorCode::Value},
        {"#REF!", ErrorCode::Ref},   {"#NAME?", ErrorCode::Name},  {"#NUM!", ErrorCode::Num},
        {"#N/A", ErrorCode::NA},
    };
    for (const auto& [text, code] : kErrors) {
      size_t len = std::strlen(text);
      if (EqualsNoCase(s_.substr(pos_, len), text)) {
        pos_ += len;
        auto n = Make(Kind::Error);
        n->error = code;
        return n;
      }
    }
    Fail(ErrorCode::Value, "unknown error literal at " + std::to_string(pos_));
  }

  std::string QuotedSheet() {
    ++pos_;
    std::string name;
    for (;;) {
      if (AtEnd()) Fail(ErrorCode::Value, "unterminated sheet name");
      char c = s_[pos_++];
      if (c == '\'') {
        if (Peek() != '\'') break;
        ++pos_;
      }
      name += c;
    }
    if (name.empty()) Fail(ErrorCode::Value, "empty sheet name");
    if (Peek() != '!') Fail(ErrorCode::Value, "expected '!' after sheet name");
    ++pos_;
    return name;
  }

  std::string_view Word() {
    size_t start = pos_;
    while (!AtEnd() && IsWordChar(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // A cell or area after "Sheet!" (or without a sheet when sheet is empty).
  std::unique_ptr<Node> SheetRef(std::string sheet, bool hasSheet = true) {
    std::string_view w = Word();
    auto n = Make(Kind::Ref);
    n->hasSheet = hasSheet;
    n->text = std::move(sheet);
    if (!ParseCell(w, n->a)) Fail(ErrorCode::Value, "expected a cell reference, got '" + std::string(w) + "'");
    AreaTail(*n);
    return n;
  }

  void AreaTail(Node& n) {
    size_t save = pos_;
    SkipSpace();
    if (Peek() != ':') {
      pos_ = save;
      return;
    }
    ++pos_;
    SkipSpace();
    std::string_view w = Word();
    RefPart b;
    if (!ParseCell(w, b)) Fail(ErrorCode::Value, "expected a cell reference after ':'");
    n.isArea = true;
    // Stored with a as the top-left corner, as Excel stores areas.
    RefPart a = n.a;
    n.a = RefPart{std::min(a.row, b.row), std::min(a.col, b.col), a.row <= b.row ? a.absRow : b.absRow,
                  a.col <= b.col ? a.absCol : b.absCol};
    n.b = RefPart{std::max(a.row, b.row), std::max(a.col, b.col), a.row <= b.row ? b.absRow : a.absRow,
                  a.col <= b.col ? b.absCol : a.absCol};
  }

  std::unique_ptr<Node> WordToken() {
    size_t start = pos_;
    std::string_view w = Word();
    if (Peek() == '!') {
      ++pos_;
      if (w.find('$') != std::string_view::npos) Fail(ErrorCode::Value, "bad sheet name");
      return SheetRef(std::string(w));
    }
    size_t afterWord = pos_;
    SkipSpace();
    if (Peek() == '(') {
      ++pos_;
      return Call(w, start);
    }
    pos_ = afterWord;
    if (EqualsNoCase(w, "TRUE") || EqualsNoCase(w, "FALSE")) {
      auto n = Make(Kind::Bool);
      n->boolean = EqualsNoCase(w, "TRUE");
      return n;
    }
    auto n = Make(Kind::Ref);
    if (ParseCell(w, n->a)) {
      AreaTail(*n);
      return n;
    }
    Fail(ErrorCode::Name, "unknown name '" + std::string(w) + "'");
  }

  std::unique_ptr<Node> Call(std::string_view name, size_t start) {
    DepthScope guard(*this);
    int f = FindFunction(name);
    if (f < 0) Fail(ErrorCode::Name, "unknown function '" + std::string(name) + "' at " + std::to_string(start));
    auto n = Make(Kind::Call);
    n->func = f;
    SkipSpace();
    if (Peek() == ')') {
      ++pos_;
    } else {
      for (;;) {
        SkipSpace();
        if (Peek() == ',' || Peek() == ')')
          n->kids.push_back(Make(Kind::Missing));
        else
          n->kids.push_back(Expr());
        SkipSpace();
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        if (Peek() == ')') {
          ++pos_;
          break;
        }
        Fail(ErrorCode::Value, "expected ',' or ')' in " + std::string(kFunctions[f].name));
      }
    }
    const FunctionInfo& info = kFunctions[f];
    int argc = int(n->kids.size());
    if (argc < info.minArgs || argc > info.maxArgs)
      Fail(ErrorCode::Value, std::string(info.name) + ": wrong number of arguments (" + std::to_string(argc) + ")");
    return n;
  }

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------
// Printer.

const char* OpText(Op op) {
  switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Pow: return "^";
    case Op::Concat: return "&";
    case Op::LT: return "<";
    case Op::LE: return "<=";
    case Op::EQ: return "=";
    case Op::GE: return ">=";
    case Op::GT: return ">";
    case Op::NE: return "<>";
  }
  return "?";
}

void Print(const Node& n, std::string& out) {
  switch (n.kind) {
    case Kind::Number: out += NumberLiteral(n.number); break;
    case Kind::Text: out += StringLiteral(n.text); break;
    case Kind::Bool: out += n.boolean ? "TRUE" : "FALSE"; break;
    case Kind::Error: out += ErrorText(n.error); break;
    case Kind::Missing: break;
    case Kind::Ref:
      if (n.hasSheet) out += QuoteSheetName(n.text) + "!";
      out += CellName(n.a.row, n.a.col, n.a.absRow, n.a.absCol);
      if (n.isArea) out += ":" + CellName(n.b.row, n.b.col, n.b.absRow, n.b.absCol);
      break;
    case Kind::Paren:
      out += '(';
      Print(*n.kids[0], out);
      out += ')';
      break;
    case Kind::Neg:
    case Kind::Plus:
      out += n.kind == Kind::Neg ? '-' : '+';
      Print(*n.kids[0], out);
      break;
    case Kind::Percent:
      Print(*n.kids[0], out);
      out += '%';
      break;
    case Kind::Chain:
      Print(*n.kids[0], out);
      for (size_t i = 0; i < n.ops.size(); ++i) {
        out += OpText(n.ops[i]);
        Print(*n.kids[i + 1], out);
      }
      break;
    case Kind::Call:
      out += kFunctions[n.func].name;
      out += '(';
      for (size_t i = 0; i < n.kids.size(); ++i) {
        if (i) out += ',';
        Print(*n.kids[i], out);
      }
      out += ')';
      break;
  }
}

}  // namespace
}  // namespace formula_detail

using namespace formula_detail;

Formula Formula::Parse(std::string_view text) {
  Formula f;
  f.text_ = std::string(text);
  try {
    Parser p(text);
    std::unique_ptr<Node> root = p.Run();
    if (NodeDepth(*root) > MaxDepth) throw ParseFailure{ErrorCode::Value, "formula nested too deeply"};
    f.root_ = std::move(root);
  } catch (const ParseFailure& e) {
    f.failure_ = e.code;
    f.problem_ = e.message;
  }
  return f;
}

std::string Formula::Normalized() const {
  if (!root_) return text_;
  std::string out;
  Print(*root_, out);
  return out;
}

// ---------------------------------------------------------------------------
// Numbers as decimal text.

namespace {

// d rounded to 15 significant digits, the precision Excel shows and rounds
// at: digits holds all 15 (trailing zeros kept), value = d1.d2d3... x 10^exponent.
struct Decimal15 {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

Decimal15 ToDecimal15(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", d);
  Decimal15 r;
  const char* p = buf;
  if (*p == '-') r.negative = true, ++p;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') r.digits += *p;
  if (*p == 'e') r.exponent = std::atoi(p + 1);
  return r;
}

double Round15(double d) {
  if (d == 0 || !std::isfinite(d)) return d;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", d);
  return std::strtod(buf, nullptr);
}

enum class RoundMode { HalfAway, Up, Down };

// Decimal rounding to n places after the point (n < 0: before it), done on
// the 15-digit decimal value so that 2.675 rounds to 2.68 as Excel shows.
double DecimalRound(double x, double places, RoundMode mode) {
  if (x == 0 || !std::isfinite(x)) return x;
  double t = std::trunc(places);
  int n = t > 400 ? 400 : t < -400 ? -400 : int(t);
  Decimal15 dec = ToDecimal15(x);
  int keep = dec.exponent + n + 1;  // significant digits that stay
  if (keep >= 15) return x;
  std::string kept = keep > 0 ? dec.digits.substr(0, size_t(keep)) : std::string();
  std::string rest = keep > 0 ? dec.digits.substr(size_t(keep)) : dec.digits;
  bool up = false;
  if (mode == RoundMode::HalfAway)
    up = keep >= 0 && rest[0] >= '5';
  else if (mode == RoundMode::Up)
    up = rest.find_first_not_of('0') != std::string::npos;
  if (up) {
    int i = int(kept.size()) - 1;
    for (; i >= 0 && kept[size_t(i)] == '9'; --i) kept[size_t(i)] = '0';
    if (i < 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[size_t(i)];
  }
  if (kept.empty()) return 0.0;
  std::string s = (dec.negative ? "-" : "") + kept + "e" + std::to_string(-n);
  return std::strtod(s.c_str(), nullptr);
}

}  // namespace

std::string NumberToText(double d) {
  if (std::isnan(d) || std::isinf(d)) return "#NUM!";
  if (d == 0) return "0";
  Decimal15 dec = ToDecimal15(d);
  std::string digits = dec.digits;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int e = dec.exponent;
  std::string out = dec.negative ? "-" : "";
  if (e >= 15 || e < -9) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += e < 0 ? "E-" : "E+";
    int ae = std::abs(e);
    if (ae < 10) out += '0';
    out += std::to_string(ae);
    return out;
  }
  if (e >= 0) {
    size_t intLen = size_t(e) + 1;
    if (digits.size() <= intLen) return out + digits + std::string(intLen - digits.size(), '0');
    return out + digits.substr(0, intLen) + "." + digits.substr(intLen);
  }
  return out + "0." + std::string(size_t(-e - 1), '0') + digits;
}

// ---------------------------------------------------------------------------
// Text helpers: UTF-8 code points, Excel's case-insensitive comparison.

namespace {

std::vector<char32_t> DecodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len > 0 && i + size_t(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((cc >> 6) != 2) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += size_t(len);
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Simple case mapping for Latin, Latin-1, Greek and Cyrillic; other scripts
// (CJK among them) have no case.
char32_t CaseMap(char32_t c, bool upper) {
  if (upper) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F))
      return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F))
    return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

std::string MapCase(std::string_view s, bool upper) {
  std::string out;
  for (char32_t c : DecodeUtf8(s)) AppendUtf8(out, CaseMap(c, upper));
  return out;
}

std::string Encode(const std::vector<char32_t>& cps, size_t from, size_t count) {
  std::string out;
  for (size_t i = from; i < cps.size() && i < from + count; ++i) AppendUtf8(out, cps[i]);
  return out;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  std::string fa = MapCase(a, false), fb = MapCase(b, false);
  return fa < fb ? -1 : fa > fb ? 1 : 0;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// Text that reads as a number: optional sign, digits with a decimal point
// and exponent, optional trailing '%', surrounding spaces.
std::optional<double> ParseNumberText(std::string_view s) {
  std::string t = Trim(s);
  bool percent = false;
  if (!t.empty() && t.back() == '%') {
    percent = true;
    t.pop_back();
    while (!t.empty() && t.back() == ' ') t.pop_back();
  }
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t mantissa = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++mantissa;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++mantissa;
  }
  if (mantissa == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double d = std::strtod(t.c_str(), nullptr);
  if (!std::isfinite(d)) return std::nullopt;
  return percent ? d / 100 : d;
}

// ---------------------------------------------------------------------------
// Coercions. Each returns an error code when the value cannot be converted.

using Err = std::optional<ErrorCode>;

Err ToNumber(const Value& v, double& out) {
  if (v.IsNumber()) return out = v.Number(), std::nullopt;
  if (v.IsEmpty()) return out = 0, std::nullopt;
  if (v.IsBool()) return out = v.Bool() ? 1 : 0, std::nullopt;
  if (v.IsError()) return v.Error();
  if (auto d = ParseNumberText(v.Text())) return out = *d, std::nullopt;
  return ErrorCode::Value;
}

Err ToText(const Value& v, std::string& out) {
  if (v.IsText()) return out = v.Text(), std::nullopt;
  if (v.IsEmpty()) return out.clear(), std::nullopt;
  if (v.IsNumber()) return out = NumberToText(v.Number()), std::nullopt;
  if (v.IsBool()) return out = v.Bool() ? "TRUE" : "FALSE", std::nullopt;
  return v.Error();
}

Err ToBool(const Value& v, bool& out) {
  if (v.IsBool()) return out = v.Bool(), std::nullopt;
  if (v.IsNumber()) return out = v.Number() != 0, std::nullopt;
  if (v.IsEmpty()) return out = false, std::nullopt;
  if (v.IsError()) return v.Error();
  if (EqualsNoCase(v.Text(), "TRUE")) return out = true, std::nullopt;
  if (EqualsNoCase(v.Text(), "FALSE")) return out = false, std::nullopt;
  return ErrorCode::Value;
}

Value Num(double d) {
  if (!std::isfinite(d)) return ErrorCode::Num;
  return d == 0 ? Value(0.0) : Value(d);  // no negative zero
}

// Excel's ordering: numbers < text < FALSE < TRUE; an empty cell takes the
// other side's type (0, "" or FALSE). Numbers compare at 15 digits, so that
// 0.1+0.2=0.3 holds as it does in Excel.
int Compare(const Value& a0, const Value& b0) {
  Value a = a0, b = b0;
  auto zeroLike = [](const Value& other) -> Value {
    if (other.IsText()) return Value(std::string());
    if (other.IsBool()) return Value(false);
    return Value(0.0);
  };
  if (a.IsEmpty() && b.IsEmpty()) return 0;
  if (a.IsEmpty()) a = zeroLike(b);
  if (b.IsEmpty()) b = zeroLike(a);
  auto rank = [](const Value& v) { return v.IsNumber() ? 0 : v.IsText() ? 1 : 2; };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) {
    double x = Round15(a.Number()), y = Round15(b.Number());
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (ra == 1) return CompareNoCase(a.Text(), b.Text());
  return int(a.Bool()) - int(b.Bool());
}

Value Arith(Op op, const Value& l, const Value& r) {
  double a, b;
  if (auto e = ToNumber(l, a)) return *e;
  if (auto e = ToNumber(r, b)) return *e;
  switch (op) {
    case Op::Add:
    case Op::Sub: {
      double s = op == Op::Add ? a + b : a - b;
      // Like Excel, a sum that cancels to within rounding noise is zero.
      if (s != 0 && std::fabs(s) <= std::max(std::fabs(a), std::fabs(b)) * 1e-15) s = 0;
      return Num(s);
    }
    case Op::Mul: return Num(a * b);
    case Op::Div:
      if (b == 0) return ErrorCode::Div0;
      return Num(a / b);
    case Op::Pow:
      if (a == 0 && b == 0) return ErrorCode::Num;
      if (a == 0 && b < 0) return ErrorCode::Div0;
      if (a < 0 && b != std::trunc(b)) return ErrorCode::Num;
      return Num(std::pow(a, b));
    default: return ErrorCode::Value;
  }
}

Value BinaryOp(Op op, const Value& l, const Value& r) {
  switch (op) {
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::Div:
    case Op::Pow: return Arith(op, l, r);
    case Op::Concat: {
      std::string a, b;
      if (auto e = ToText(l, a)) return *e;
      if (auto e = ToText(r, b)) return *e;
      return Value(a + b);
    }
    default: break;
  }
  if (l.IsError()) return l;
  if (r.IsError()) return r;
  int c = Compare(l, r);
  switch (op) {
    case Op::LT: return c < 0;
    case Op::LE: return c <= 0;
    case Op::EQ: return c == 0;
    case Op::GE: return c >= 0;
    case Op::GT: return c > 0;
    case Op::NE: return c != 0;
    default: return ErrorCode::Value;
  }
}

// SUMIF/COUNTIF criteria: a value, or text such as ">=10", "<>x", "a*".
class Criteria {
 public:
  explicit Criteria(const Value& c) {
    if (!c.IsText()) {
      op_ = Op::EQ;
      value_ = c.IsEmpty() ? Value(0.0) : c;
      return;
    }
    std::string_view s = c.Text();
    static const std::pair<const char*, Op> kOps[] = {{"<=", Op::LE}, {">=", Op::GE}, {"<>", Op::NE},
                                                      {"<", Op::LT},  {">", Op::GT},  {"=", Op::EQ}};
    op_ = Op::EQ;
    for (const auto& [text, op] : kOps) {
      if (s.substr(0, std::strlen(text)) == text) {
        op_ = op;
        s.remove_prefix(std::strlen(text));
        break;
      }
    }
    if (auto d = ParseNumberText(s))
      value_ = *d;
    else if (EqualsNoCase(s, "TRUE") || EqualsNoCase(s, "FALSE"))
      value_ = EqualsNoCase(s, "TRUE");
    else
      value_ = std::string(s);
  }

  bool Matches(const Value& cell) const {
    if (cell.IsError()) return false;
    if (value_.IsText()) {
      const std::string& pat = value_.Text();
      if (pat.empty()) {
        bool blank = cell.IsEmpty() || (cell.IsText() && cell.Text().empty());
        return op_ == Op::NE ? !blank : op_ == Op::EQ ? blank : false;
      }
      if (op_ == Op::EQ || op_ == Op::NE) {
        bool m = cell.IsText() && Wildcard(MapCase(pat, false), MapCase(cell.Text(), false));
        return op_ == Op::EQ ? m : !m;
      }
      if (!cell.IsText()) return false;
      return Holds(CompareNoCase(cell.Text(), pat));
    }
    if (value_.IsNumber()) {
      double d;
      if (cell.IsNumber())
        d = cell.Number();
      else if (cell.IsText() && ParseNumberText(cell.Text()) && (op_ == Op::EQ || op_ == Op::NE))
        d = *ParseNumberText(cell.Text());
      else
        return op_ == Op::NE;
      return Holds(Compare(Value(d), value_));
    }
    if (!cell.IsBool()) return op_ == Op::NE;
    return Holds(Compare(cell, value_));
  }

 private:
  bool Holds(int c) const {
    switch (op_) {
      case Op::LT: return c < 0;
      case Op::LE: return c <= 0;
      case Op::GE: return c >= 0;
      case Op::GT: return c > 0;
      case Op::NE: return c != 0;
      default: return c == 0;
    }
  }
  // '*' any run, '?' one character, '~' escapes the next one.
  static bool Wildcard(std::string_view pat, std::string_view text) {
    std::vector<char32_t> p = DecodeUtf8(pat), t = DecodeUtf8(text);
    size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
    while (ti < t.size()) {
      if (pi < p.size() && p[pi] == '*') {
        star = pi++;
        mark = ti;
      } else if (pi < p.size() && (p[pi] == '?' || (p[pi] == '~' && pi + 1 < p.size() && p[pi + 1] == t[ti]) ||
                                   (p[pi] != '~' && p[pi] == t[ti]))) {
        pi += p[pi] == '~' ? 2 : 1;
        ++ti;
      } else if (star != std::string::npos) {
        pi = star + 1;
        ti = ++mark;
      } else {
        return false;
      }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
  }

  Op op_;
  Value value_;
};

// ---------------------------------------------------------------------------
// Evaluator.

struct Area {
  int sheet, r1, c1, r2, c2;
  bool Single() const { return r1 == r2 && c1 == c2; }
};

// A value or, for references, the cells it names: functions such as SUM
// treat cells differently from values given directly.
struct Result {
  Value v;
  std::optional<Area> ref;
};

class Evaluator {
 public:
  Evaluator(const CellSource& src, int sheet) : src_(src), sheet_(sheet) {}

  Result Eval(const Node& n) {
    switch (n.kind) {
      case Kind::Number: return {Value(n.number), {}};
      case Kind::Text: return {Value(n.text), {}};
      case Kind::Bool: return {Value(n.boolean), {}};
      case Kind::Error: return {Value(n.error), {}};
      case Kind::Missing: return {Value(), {}};
      case Kind::Ref: {
        int sheet = n.hasSheet ? src_.SheetIndex(n.text) : sheet_;
        if (sheet < 0) return {Value(ErrorCode::Ref), {}};
        const RefPart& b = n.isArea ? n.b : n.a;
        return {Value(), Area{sheet, n.a.row, n.a.col, b.row, b.col}};
      }
      case Kind::Paren:
      case Kind::Plus: return Eval(*n.kids[0]);  // unary plus changes nothing, not even text
      case Kind::Neg:
      case Kind::Percent: {
        double d;
        if (auto e = ToNumber(Scalar(*n.kids[0]), d)) return {Value(*e), {}};
        return {Num(n.kind == Kind::Neg ? -d : d / 100), {}};
      }
      case Kind::Chain: {
        Value v = Scalar(*n.kids[0]);
        for (size_t i = 0; i < n.ops.size(); ++i) v = BinaryOp(n.ops[i], v, Scalar(*n.kids[i + 1]));
        return {v, {}};
      }
      case Kind::Call: return CallFunction(n);
    }
    return {Value(ErrorCode::Value), {}};
  }

  Value Deref(const Result& r) {
    if (!r.ref) return r.v;
    if (!r.ref->Single()) return ErrorCode::Value;
    return src_.Cell(r.ref->sheet, r.ref->r1, r.ref->c1);
  }

  Value Scalar(const Node& n) { return Deref(Eval(n)); }

 private:
  // Calls fn(value, fromRange) for each argument value, cells of references
  // one by one; stops when fn returns false.
  template <class Fn>
  void ForEachValue(const Node& call, Fn fn) {
    for (const auto& arg : call.kids) {
      Result r = Eval(*arg);
      if (!r.ref) {
        if (!fn(r.v, false)) return;
        continue;
      }
      const Area& a = *r.ref;
      for (int row = a.r1; row <= a.r2; ++row)
        for (int col = a.c1; col <= a.c2; ++col)
          if (!fn(src_.Cell(a.sheet, row, col), true)) return;
    }
  }

  // Numbers of SUM, AVERAGE, MIN, MAX, PRODUCT: in ranges only numbers
  // count; direct arguments coerce (text "3" is 3, TRUE is 1).
  Err Numbers(const Node& call, std::vector<double>& out) {
    Err err;
    ForEachValue(call, [&](const Value& v, bool fromRange) {
      if (v.IsError()) return err = v.Error(), false;
      if (fromRange) {
        if (v.IsNumber()) out.push_back(v.Number());
        return true;
      }
      double d;
      if (auto e = ToNumber(v, d)) return err = *e, false;
      out.push_back(d);
      return true;
    });
    return err;
  }

  Err Booleans(const Node& call, std::vector<bool>& out) {
    Err err;
    ForEachValue(call, [&](const Value& v, bool fromRange) {
      if (v.IsError()) return err = v.Error(), false;
      if (fromRange) {
        if (v.IsBool()) out.push_back(v.Bool());
        if (v.IsNumber()) out.push_back(v.Number() != 0);
        return true;
      }
      bool b;
      if (auto e = ToBool(v, b)) return err = *e, false;
      out.push_back(b);
      return true;
    });
    return err;
  }

  Err NumberArg(const Node& call, size_t i, double& out) { return ToNumber(Scalar(*call.kids[i]), out); }
  Err TextArg(const Node& call, size_t i, std::string& out) { return ToText(Scalar(*call.kids[i]), out); }

  std::optional<Area> RangeArg(const Node& call, size_t i) { return Eval(*call.kids[i]).ref; }

  Result CallFunction(const Node& n) {
    std::string_view name = kFunctions[n.func].name;
    size_t argc = n.kids.size();
    auto value = [](Value v) { return Result{std::move(v), {}}; };
    auto number = [&](auto fn) -> Result {
      double a;
      if (auto e = NumberArg(n, 0, a)) return value(*e);
      return value(fn(a));
    };
    auto number2 = [&](auto fn) -> Result {
      double a, b;
      if (auto e = NumberArg(n, 0, a)) return value(*e);
      if (auto e = NumberArg(n, 1, b)) return value(*e);
      return value(fn(a, b));
    };
    auto text = [&](auto fn) -> Result {
      std::string s;
      if (auto e = TextArg(n, 0, s)) return value(*e);
      return value(fn(s));
    };

    if (name == "IF") {
      bool cond;
      if (auto e = ToBool(Scalar(*n.kids[0]), cond)) return value(*e);
      if (cond) return Eval(*n.kids[1]);
      if (argc < 3) return value(false);
      return Eval(*n.kids[2]);
    }
    if (name == "SUM" || name == "AVERAGE" || name == "MIN" || name == "MAX" || name == "PRODUCT") {
      std::vector<double> xs;
      if (auto e = Numbers(n, xs)) return value(*e);
      if (name == "AVERAGE" && xs.empty()) return value(ErrorCode::Div0);
      if (xs.empty()) return value(0.0);
      double r = name == "PRODUCT" ? 1 : name == "MIN" || name == "MAX" ? xs[0] : 0;
      for (double x : xs) {
        if (name == "SUM" || name == "AVERAGE") r += x;
        if (name == "PRODUCT") r *= x;
        if (name == "MIN") r = std::min(r, x);
        if (name == "MAX") r = std::max(r, x);
      }
      return value(Num(name == "AVERAGE" ? r / double(xs.size()) : r));
    }
    if (name == "COUNT" || name == "COUNTA") {
      bool all = name == "COUNTA";
      double count = 0;
      ForEachValue(n, [&](const Value& v, bool fromRange) {
        double d;
        if (all ? !v.IsEmpty() : fromRange ? v.IsNumber() : !v.IsError() && !ToNumber(v, d)) ++count;
        return true;
      });
      return value(count);
    }
    if (name == "AND" || name == "OR") {
      std::vector<bool> bs;
      if (auto e = Booleans(n, bs)) return value(*e);
      if (bs.empty()) return value(ErrorCode::Value);
      bool isAnd = name == "AND";
      bool r = isAnd;
      for (bool b : bs) r = isAnd ? (r && b) : (r || b);
      return value(r);
    }
    if (name == "NOT") {
      bool b;
      if (auto e = ToBool(Scalar(*n.kids[0]), b)) return value(*e);
      return value(!b);
    }
    if (name == "TRUE" || name == "FALSE") return value(name == "TRUE");
    if (name == "ROUND" || name == "ROUNDUP" || name == "ROUNDDOWN") {
      RoundMode mode = name == "ROUND" ? RoundMode::HalfAway : name == "ROUNDUP" ? RoundMode::Up : RoundMode::Down;
      return number2([&](double x, double p) { return Num(DecimalRound(x, p, mode)); });
    }
    if (name == "TRUNC") {
      double x, p = 0;
      if (auto e = NumberArg(n, 0, x)) return value(*e);
      if (argc > 1)
        if (auto e = NumberArg(n, 1, p)) return value(*e);
      return value(Num(DecimalRound(x, p, RoundMode::Down)));
    }
    if (name == "ABS") return number([](double x) { return Num(std::fabs(x)); });
    if (name == "INT") return number([](double x) { return Num(std::floor(x)); });
    if (name == "SIGN") return number([](double x) { return Num(double((x > 0) - (x < 0))); });
    if (name == "SQRT") return number([](double x) { return x < 0 ? Value(ErrorCode::Num) : Num(std::sqrt(x)); });
    if (name == "MOD")
      return number2([](double a, double b) {
        if (b == 0) return Value(ErrorCode::Div0);
        return Num(a - b * std::floor(a / b));
      });
    if (name == "POWER") return number2([](double a, double b) { return Arith(Op::Pow, a, b); });
    if (name == "PI") return value(std::numbers::pi);
    if (name == "NA") return value(ErrorCode::NA);
    if (name == "LEN")
      return text([](const std::string& s) {
        double units = 0;
        for (char32_t c : DecodeUtf8(s)) units += c >= 0x10000 ? 2 : 1;  // Excel counts UTF-16 units
        return Value(units);
      });
    if (name == "UPPER" || name == "LOWER") {
      bool upper = name == "UPPER";
      return text([upper](const std::string& s) { return Value(MapCase(s, upper)); });
    }
    if (name == "TRIM")
      return text([](const std::string& s) {
        std::string out;
        for (char c : Trim(s))
          if (c != ' ' || out.back() != ' ') out += c;
        return Value(out);
      });
    if (name == "VALUE")
      return text([](const std::string& s) {
        auto d = ParseNumberText(s);
        return d ? Value(*d) : Value(ErrorCode::Value);
      });
    if (name == "LEFT" || name == "RIGHT" || name == "MID") {
      std::string s;
      if (auto e = TextArg(n, 0, s)) return value(*e);
      double start = 1, count = 1;
      if (name == "MID") {
        if (auto e = NumberArg(n, 1, start)) return value(*e);
        if (auto e = NumberArg(n, 2, count)) return value(*e);
        if (start < 1) return value(ErrorCode::Value);
      } else if (argc > 1) {
        if (auto e = NumberArg(n, 1, count)) return value(*e);
      }
      if (count < 0) return value(ErrorCode::Value);
      std::vector<char32_t> cps = DecodeUtf8(s);
      size_t len = cps.size();
      size_t c = count > double(len) ? len : size_t(count);
      if (name == "LEFT") return value(Encode(cps, 0, c));
      if (name == "RIGHT") return value(Encode(cps, len - c, c));
      size_t from = start - 1 > double(len) ? len : size_t(start - 1);
      return value(Encode(cps, from, c));
    }
    if (name == "CONCATENATE") {
      std::string out;
      for (size_t i = 0; i < argc; ++i) {
        std::string s;
        if (auto e = TextArg(n, i, s)) return value(*e);
        out += s;
      }
      return value(out);
    }
    if (name == "ISBLANK" || name == "ISNUMBER" || name == "ISTEXT" || name == "ISNONTEXT" || name == "ISLOGICAL" ||
        name == "ISERROR" || name == "ISERR" || name == "ISNA") {
      Value v = Scalar(*n.kids[0]);
      if (name == "ISBLANK") return value(v.IsEmpty());
      if (name == "ISNUMBER") return value(v.IsNumber());
      if (name == "ISTEXT") return value(v.IsText());
      if (name == "ISNONTEXT") return value(!v.IsText());
      if (name == "ISLOGICAL") return value(v.IsBool());
      if (name == "ISERROR") return value(v.IsError());
      if (name == "ISERR") return value(v.IsError() && v.Error() != ErrorCode::NA);
      return value(v.IsError() && v.Error() == ErrorCode::NA);
    }
    if (name == "SUMIF" || name == "COUNTIF") {
      std::optional<Area> range = RangeArg(n, 0);
      if (!range) return value(ErrorCode::Value);
      Value crit = Scalar(*n.kids[1]);
      if (crit.IsError()) return value(crit);
      Criteria criteria(crit);
      std::optional<Area> sum = range;
      if (argc > 2) {
        sum = RangeArg(n, 2);
        if (!sum) return value(ErrorCode::Value);
      }
      double total = 0;
      for (int row = range->r1; row <= range->r2; ++row) {
        for (int col = range->c1; col <= range->c2; ++col) {
          if (!criteria.Matches(src_.Cell(range->sheet, row, col))) continue;
          if (name == "COUNTIF") {
            ++total;
            continue;
          }
          // The sum range is the criteria range's shape from its own corner.
          Value v = src_.Cell(sum->sheet, sum->r1 + (row - range->r1), sum->c1 + (col - range->c1));
          if (v.IsError()) return value(v);
          if (v.IsNumber()) total += v.Number();
        }
      }
      return value(Num(total));
    }
    return value(ErrorCode::Name);  // known to BIFF8, not evaluated here
  }

  const CellSource& src_;
  int sheet_;
};

void CollectRefs(const Node& n, int sheet, const CellSource& src, std::vector<CellRange>& out) {
  if (n.kind == Kind::Ref) {
    int s = n.hasSheet ? src.SheetIndex(n.text) : sheet;
    if (s >= 0) {
      const RefPart& b = n.isArea ? n.b : n.a;
      out.push_back(CellRange{s, n.a.row, n.a.col, b.row, b.col});
    }
  }
  for (const auto& k : n.kids) CollectRefs(*k, sheet, src, out);
}

}  // namespace

Value Evaluate(const Formula& f, int sheet, const CellSource& src) {
  if (!f.Ok()) return f.FailureValue();
  Evaluator ev(src, sheet);
  Value v = ev.Scalar(*f.Root());
  if (v.IsEmpty()) return 0.0;  // a formula showing a blank cell shows 0
  return v;
}

std::vector<CellRange> Formula::Dependencies(int sheet, const CellSource& src) const {
  std::vector<CellRange> out;
  if (root_) CollectRefs(*root_, sheet, src, out);
  return out;
}

std::vector<CellRange> Dependencies(const Formula& f, int sheet, const CellSource& src) {
  return f.Dependencies(sheet, src);
}

bool EvalGuard::Enter(int sheet, int row, int col) {
  Key k{sheet, row, col};
  if (int(active_.size()) >= maxDepth_) return false;
  if (std::find(active_.begin(), active_.end(), k) != active_.end()) return false;
  active_.push_back(k);
  return true;
}

void EvalGuard::Leave(int sheet, int row, int col) {
  Key k{sheet, row, col};
  auto it = std::find(active_.rbegin(), active_.rend(), k);
  if (it != active_.rend()) active_.erase(std::next(it).base());
}

}  // namespace xls
