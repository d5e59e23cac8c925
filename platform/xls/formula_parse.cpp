// Formula text: the parser and the canonical printer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/base/utf8.h"
#include "platform/xls/formula.h"

namespace xls {
namespace formula_detail {

namespace {

// Changes ASCII letters only and ignores the locale; bytes of UTF-8 sequences pass through
// untouched.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Characters of names, unquoted sheet names and references. Bytes >= 0x80
// are UTF-8 sequences: letters of other scripts.
bool IsWordChar(char c) {
  // '$' counts as a word character so that "$A$1" is read as one word; code that wants a sheet
  // name has to turn it away itself. The cast below matters where char is signed, because a byte
  // such as 0xC3 would then be negative and fail the comparison.
  return IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Both limits are zero-based, so the last cell allowed is row 1048576 in column XFD.
constexpr int kMaxRow = 1048575;  // the largest grid Excel has; BIFF8 checks its own
constexpr int kMaxCol = 16383;

// "$A$1" style; false when s is not a cell reference.
bool ParseCell(std::string_view s, RefPart& out) {
  size_t i = 0;
  // Clears what an earlier attempt left behind. After a false return out may still hold a '$'
  // flag, so callers must not use it then.
  out = RefPart{};
  if (i < s.size() && s[i] == '$') out.absCol = true, ++i;
  int col = 0, letters = 0;
  while (i < s.size() && IsAsciiLetter(s[i])) {
    // Letters count in base 26 with digits 1 to 26 and no zero: "AB" is 1 * 26 + 2 = 28, stored as
    // column 27. The limit of three letters keeps col at 18278 or less, so it can't overflow.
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
    // Seven digits are enough for the largest row and keep the int far from overflow.
    if (++digits > 7) return false;
  }
  // The whole word must be used up, so "A1B" is no cell, and row 0 is refused because rows in text
  // start at 1.
  if (digits == 0 || i != s.size() || row < 1 || row - 1 > kMaxRow || col - 1 > kMaxCol) return false;
  out.row = row - 1;
  out.col = col - 1;
  return true;
}

}  // namespace

// Tells whether a bare name would be misread or rejected when the printed formula is parsed again.
// Answering true too often only costs a pair of quotes; a wrong false would change the meaning of
// the text.
bool SheetNameNeedsQuotes(std::string_view name) {
  if (name.empty()) return true;
  if (IsDigit(name[0]) || name[0] == '.') return true;
  // '$' is a word character, yet WordToken refuses it in an unquoted sheet name, so it forces
  // quotes here.
  for (char c : name)
    if (!IsWordChar(c) || c == '$') return true;
  RefPart p;
  if (ParseCell(name, p)) return true;  // "A1"!B2 would read as a reference
  if (base::EqualsNoCase(name, "TRUE") || base::EqualsNoCase(name, "FALSE")) return true;
  // R1C1-style names such as "R2C3" or "R" are references in that notation.
  size_t i = 0;
  // Takes the letter l and the digits after it, moving the shared index i. For "R2C3" the R call
  // stops at index 2 and the C call at 4, the end of the name, so it needs quotes; "Rate" stops at
  // 1 and does not.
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

namespace {
// s between quotes q, a quote inside written twice: 'My ''Sheet''', "a""b".
std::string Quoted(std::string_view s, char q) {
  std::string out(1, q);
  for (char c : s) {
    // Writes the extra quote before the character itself; Unquote folds the pair back into one.
    if (c == q) out += q;
    out += c;
  }
  out += q;
  return out;
}
}  // namespace

std::string QuoteSheetName(std::string_view name) {
  if (!SheetNameNeedsQuotes(name)) return std::string(name);
  return Quoted(name, '\'');
}

std::string CellName(int row, int col, bool absRow, bool absCol) {
  std::string letters;
  // Letters come out last one first, hence the insert at the front. Column 27 starts with c = 28:
  // 27 % 26 = 1 gives B, then c = 27 / 26 = 1 gives A, so the result is "AB". Subtracting 1 each
  // time accounts for the missing zero digit.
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
  // Zero needs its own test because it lies below the lower bound. 1e20 is written out in full,
  // while 1e21 becomes "1E+21".
  bool plain = d == 0 || (mag >= 1e-6 && mag < 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d, plain ? std::chars_format::fixed : std::chars_format::scientific);
  // to_chars writes no terminating zero, so the length has to come from res.ptr.
  std::string s(buf, res.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

std::string StringLiteral(std::string_view s) { return Quoted(s, '"'); }

namespace {

// ---------------------------------------------------------------------------
// Parser: recursive descent, one function per precedence level.

struct ParseFailure {
  // Formula::Parse catches the exception and copies both fields into the Formula it returns.
  ErrorCode code;
  std::string message;
};

// A leaf counts as 1. Parse needs this second measure because Level builds Chain nodes without a
// DepthScope: "(1+2)" raises the parser's counter to 1 only, but its tree of Paren, Chain and
// Number is 3 deep.
int NodeDepth(const Node& n) {
  int d = 0;
  for (const auto& k : n.kids) d = std::max(d, NodeDepth(*k));
  return d + 1;
}

// Each method reads from pos_ and leaves it just behind what it consumed. Errors leave through
// Fail as a ParseFailure, so no method returns a null node. One object parses one text, since
// nothing resets pos_.
class Parser {
 public:
  // Only a view is kept, so the text must outlive the parser.
  explicit Parser(std::string_view s) : s_(s) {}

  std::unique_ptr<Node> Run() {
    SkipSpace();
    if (AtEnd()) Fail(ErrorCode::Value, "empty formula");
    auto n = Expr();
    SkipSpace();
    // Expr stops at the first thing it can't continue with, so leftovers are an error: "1 2"
    // reports '2' at 2.
    if (!AtEnd()) Fail(ErrorCode::Value, "unexpected '" + std::string(1, s_[pos_]) + "' at " + std::to_string(pos_));
    return n;
  }

 private:
  [[noreturn]] void Fail(ErrorCode code, std::string message) { throw ParseFailure{code, std::move(message)}; }

  bool AtEnd() const { return pos_ >= s_.size(); }
  // Past the end this gives '\0', which matches no token, so lookahead needs no bounds check of
  // its own.
  char Peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  void SkipSpace() {
    while (!AtEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
  }

  // Guards the parser's own recursion and, through it, the tree's depth.
  struct DepthScope {
    explicit DepthScope(Parser& p) : p_(p) {
      // If this throws, the destructor doesn't run and depth_ stays raised; that has no effect,
      // because the exception ends the parse.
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
    // An operator is consumed only if it belongs to the level asked for; otherwise pos_ stays in
    // front of it and an outer level picks it up.
    SkipSpace();
    char c = Peek(), d = Peek(1);
    switch (level) {
      case 0:
        if (c == '=') return pos_ += 1, Op::EQ;
        // The two-character operators must be tried before '<' and '>' alone, or "<=" would be
        // read as LT with a stray '=' behind it.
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

  // Operands come from the next tighter level, and operators of one level are collected in one
  // flat node: "1-2+3" becomes a Chain with kids 1, 2, 3 and ops Sub, Add. In "1+2*3" the second
  // kid is a Chain of its own. A Chain has one more kid than it has ops.
  std::unique_ptr<Node> Level(int level) {
    if (level == 5) return Postfix();
    auto first = Level(level + 1);
    auto op = OpAt(level);
    // Without an operator the operand is passed up as it is, so a lone number isn't wrapped in a
    // Chain for each level.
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
    // Signs are read first and so bind tighter than '%' and '^': "-5%" is Percent around Neg, and
    // "-2^2" is a Chain whose first kid is Neg of 2, as in Excel.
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
      // The recursion lets signs pile up, as in "--1", and the guard stays held through it, so
      // each sign counts towards the depth limit.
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
      // Brackets get a node of their own because Print adds none; dropping it would turn "(1+2)*3"
      // into "1+2*3".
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
    // Digits were handled above, so a word never starts with one.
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
      // Skips the 'e' and the character after it, either a sign or the first digit. The test above
      // made sure that a digit follows; in "1E" nothing is skipped and the check below rejects the
      // E.
      pos_ += 2;
      while (IsDigit(Peek())) ++pos_;
    }
    if (IsAsciiLetter(Peek()) || Peek() == '_') Fail(ErrorCode::Value, "bad number at " + std::to_string(start));
    // strtod needs a terminated string, which a view into the formula doesn't give.
    std::string num(s_.substr(start, pos_ - start));
    auto n = Make(Kind::Number);
    n->number = std::strtod(num.c_str(), nullptr);
    // "1e999" reads as infinity and is refused here.
    if (!std::isfinite(n->number)) Fail(ErrorCode::Value, "number out of range: " + num);
    return n;
  }

  // The text between the quote at pos_ and its closing one, a doubled
  // quote read as one (as Quoted writes it).
  std::string Unquote(const char* unterminated) {
    // The opening character decides which quote closes, so the same loop serves strings and sheet
    // names.
    const char q = s_[pos_++];
    std::string out;
    for (;;) {
      if (AtEnd()) Fail(ErrorCode::Value, unterminated);
      char c = s_[pos_++];
      if (c == q) {
        // A quote followed by another one stands for itself and reading goes on; any other quote
        // ends the text.
        if (Peek() != q) break;
        ++pos_;
      }
      out += c;
    }
    return out;
  }

  std::unique_ptr<Node> StringToken() {
    auto n = Make(Kind::Text);
    n->text = Unquote("unterminated string");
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
      // substr clips at the end of the text, so a shorter remainder simply doesn't match.
      if (base::EqualsNoCase(s_.substr(pos_, len), text)) {
        pos_ += len;
        auto n = Make(Kind::Error);
        n->error = code;
        return n;
      }
    }
    Fail(ErrorCode::Value, "unknown error literal at " + std::to_string(pos_));
  }

  std::string QuotedSheet() {
    std::string name = Unquote("unterminated sheet name");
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
    // Word may return an empty view, for instance in "Sheet1!"; ParseCell turns that down because
    // it finds no letters.
    std::string_view w = Word();
    auto n = Make(Kind::Ref);
    n->hasSheet = hasSheet;
    n->text = std::move(sheet);
    if (!ParseCell(w, n->a)) Fail(ErrorCode::Value, "expected a cell reference, got '" + std::string(w) + "'");
    AreaTail(*n);
    return n;
  }

  void AreaTail(Node& n) {
    // Spaces are skipped only to look for ':'. Without one the position goes back, so the
    // reference ends right after its own text.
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
    // Each '$' flag moves with the row or column it was written on, separately for the two axes.
    // "$B5:A$9" becomes A5 and $B$9: column A brings its relative flag to the first corner, column
    // B its absolute one to the second.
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
    // This has to come before the cell test, because a function name can look like a cell: LOG10
    // is also column LOG, row 10. It also lets "TRUE()" be a call while plain "TRUE" is a Bool.
    if (Peek() == '(') {
      ++pos_;
      return Call(w, start);
    }
    pos_ = afterWord;
    if (base::EqualsNoCase(w, "TRUE") || base::EqualsNoCase(w, "FALSE")) {
      auto n = Make(Kind::Bool);
      n->boolean = base::EqualsNoCase(w, "TRUE");
      return n;
    }
    auto n = Make(Kind::Ref);
    if (ParseCell(w, n->a)) {
      AreaTail(*n);
      return n;
    }
    // An unknown word gets the Name code, unlike syntax errors, which get Value.
    Fail(ErrorCode::Name, "unknown name '" + std::string(w) + "'");
  }

  std::unique_ptr<Node> Call(std::string_view name, size_t start) {
    DepthScope guard(*this);
    int f = FindFunction(name);
    if (f < 0) Fail(ErrorCode::Name, "unknown function '" + std::string(name) + "' at " + std::to_string(start));
    auto n = Make(Kind::Call);
    n->func = f;
    SkipSpace();
    // An empty list needs its own branch. The loop below would record one Missing argument for
    // "NOW()", and the count check would then fail, since NOW takes none.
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
        // After a comma another argument always follows, if only a Missing one: "IF(A1,,2)" has
        // three kids and "SUM(1,)" has two. Missing arguments count towards the limits checked
        // below.
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        if (Peek() == ')') {
          ++pos_;
          break;
        }
        Fail(ErrorCode::Value, "expected ',' or ')' in " + std::string(Functions()[f].name));
      }
    }
    const FunctionInfo& info = Functions()[f];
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

// Writes no spaces and adds no brackets; grouping comes from the Paren nodes the parser kept.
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
        // ops[i] stands between kids[i] and kids[i + 1].
        Print(*n.kids[i + 1], out);
      }
      break;
    case Kind::Call:
      out += Functions()[n.func].name;
      out += '(';
      for (size_t i = 0; i < n.kids.size(); ++i) {
        // A Missing argument prints nothing, so the commas alone keep its place, as in
        // "IF(A1,,2)".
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
    // Checked before root_ is set, so a tree that is too deep never reaches the Formula; code that
    // recurses over the tree, such as Print, can rely on MaxDepth.
    if (NodeDepth(*root) > MaxDepth) throw ParseFailure{ErrorCode::Value, "formula nested too deeply"};
    f.root_ = std::move(root);
  } catch (const ParseFailure& e) {
    // root_ stays null on failure, and the text is kept either way.
    f.failure_ = e.code;
    f.problem_ = e.message;
  }
  return f;
}

std::string Formula::Normalized() const {
  // A formula that didn't parse gives its original text back. One that did is rebuilt from the
  // tree, so "sum( a1 , 2 )" becomes "SUM(A1,2)".
  if (!root_) return text_;
  std::string out;
  Print(*root_, out);
  return out;
}

}  // namespace xls
