// Formula evaluation with a spreadsheet's semantics: coercions, comparison,
// criteria of SUMIF and COUNTIF, the functions the engine implements.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>

#include "platform/base/decimal.h"
#include "platform/base/utf8.h"
#include "platform/xls/formula.h"

namespace xls {

using namespace formula_detail;

namespace {

// Tests ASCII digits only, independent of locale, and takes a plain char without the undefined
// behaviour std::isdigit has for negative values, which UTF-8 bytes can be.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Encode(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) base::AppendCodePoint(out, c);
  return out;
}

// ROUND's places as given: any number, taken towards zero.
double RoundAt(double x, double places, base::RoundMode mode) {
  // Returned before the cast below, since converting NaN to int is undefined.
  if (std::isnan(places)) return places;
  // Fractional places drop towards zero, so 1.9 acts as 1 and -1.9 as -1. The clamp to ±400 keeps
  // the int conversion defined for huge or infinite places; doubles only reach about 1e308, so
  // ±400 lies past their whole range.
  double t = std::trunc(places);
  return base::RoundDecimal15(x, t > 400 ? 400 : t < -400 ? -400 : int(t), mode);
}

// Folds both sides with MapCase and then compares bytes, so the order is that of the folded UTF-8
// and not a language's collation. Returns -1, 0 or 1.
int CompareNoCase(std::string_view a, std::string_view b) {
  std::string fa = base::MapCase(a, false), fb = base::MapCase(b, false);
  return fa < fb ? -1 : fa > fb ? 1 : 0;
}

// Strips only the space character at both ends; tabs and line breaks stay. Text of spaces alone
// gives an empty string, which the npos check has to catch before substr is reached.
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
  // Just one '%' is taken off: "50 %" becomes "50" and yields 0.5, while "5%%" leaves "5%" and
  // fails the full-length check further down.
  if (!t.empty() && t.back() == '%') {
    percent = true;
    t.pop_back();
    while (!t.empty() && t.back() == ' ') t.pop_back();
  }
  // The scan checks the grammar before strtod sees the text, because strtod alone would also take
  // "inf", "nan" and hex such as "0x10", or stop quietly at trailing junk.
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // Counts digits on both sides of the point, so ".5" and "5." are numbers, but "." or a lone sign
  // is not.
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
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are text.
    if (exp == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double d = std::strtod(t.c_str(), nullptr);
  // Digits that overflow, such as "1e999", come back from strtod as infinity and are treated as
  // text that is no number.
  if (!std::isfinite(d)) return std::nullopt;
  return percent ? d / 100 : d;
}

// ---------------------------------------------------------------------------
// Coercions. Each returns an error code when the value cannot be converted.

using Err = std::optional<ErrorCode>;

// A set result is the error and an empty one means success, so callers write `if (auto e = ...)
// return *e`. `out` is written only on success. The tests before the last conversion leave just
// text for ParseNumberText; text that does not parse gives #VALUE!.
Err ToNumber(const Value& v, double& out) {
  if (v.IsNumber()) return out = v.Number(), std::nullopt;
  if (v.IsEmpty()) return out = 0, std::nullopt;
  if (v.IsBool()) return out = v.Bool() ? 1 : 0, std::nullopt;
  if (v.IsError()) return v.Error();
  if (auto d = ParseNumberText(v.Text())) return out = *d, std::nullopt;
  return ErrorCode::Value;
}

// Anything but an error has a text form: an empty value gives "", a logical gives "TRUE" or
// "FALSE". What reaches the last line is an error and is passed on unchanged.
Err ToText(const Value& v, std::string& out) {
  if (v.IsText()) return out = v.Text(), std::nullopt;
  if (v.IsEmpty()) return out.clear(), std::nullopt;
  if (v.IsNumber()) return out = base::NumberToText(v.Number()), std::nullopt;
  if (v.IsBool()) return out = v.Bool() ? "TRUE" : "FALSE", std::nullopt;
  return v.Error();
}

// Any nonzero number is true and an empty value is false. Text has to spell TRUE or FALSE in
// either case; "1" gives #VALUE! although the number 1 is accepted.
Err ToBool(const Value& v, bool& out) {
  if (v.IsBool()) return out = v.Bool(), std::nullopt;
  if (v.IsNumber()) return out = v.Number() != 0, std::nullopt;
  if (v.IsEmpty()) return out = false, std::nullopt;
  if (v.IsError()) return v.Error();
  if (base::EqualsNoCase(v.Text(), "TRUE")) return out = true, std::nullopt;
  if (base::EqualsNoCase(v.Text(), "FALSE")) return out = false, std::nullopt;
  return ErrorCode::Value;
}

// The exit for computed numbers: overflow to infinity and NaN become #NUM!, so the arithmetic
// before it needs no checks of its own.
Value Num(double d) {
  if (!std::isfinite(d)) return ErrorCode::Num;
  return d == 0 ? Value(0.0) : Value(d);  // no negative zero
}

// Excel's ordering: numbers < text < FALSE < TRUE; an empty cell takes the
// other side's type (0, "" or FALSE). Numbers compare at 15 digits, so that
// 0.1+0.2=0.3 holds as it does in Excel.
int Compare(const Value& a0, const Value& b0) {
  // Copies, because an empty side is replaced below. Neither side may be an error: the ranking
  // would put it with the logicals and Bool() would be asked of it. BinaryOp and Criteria::Matches
  // turn errors away first.
  Value a = a0, b = b0;
  auto zeroLike = [](const Value& other) -> Value {
    if (other.IsText()) return Value(std::string());
    if (other.IsBool()) return Value(false);
    return Value(0.0);
  };
  // Both empty has to be settled here, since each replacement below takes its type from the other
  // side.
  if (a.IsEmpty() && b.IsEmpty()) return 0;
  if (a.IsEmpty()) a = zeroLike(b);
  if (b.IsEmpty()) b = zeroLike(a);
  auto rank = [](const Value& v) { return v.IsNumber() ? 0 : v.IsText() ? 1 : 2; };
  int ra = rank(a), rb = rank(b);
  // Different types never compare by content: the text "1" is greater than the number 99, and
  // FALSE is greater than any text.
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) {
    double x = base::Round15(a.Number()), y = base::Round15(b.Number());
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (ra == 1) return CompareNoCase(a.Text(), b.Text());
  return int(a.Bool()) - int(b.Bool());
}

// Converts the left operand first, so when both sides are errors the left one is the result. POWER
// calls this too, which keeps it in step with the ^ operator.
Value Arith(Op op, const Value& l, const Value& r) {
  double a, b;
  if (auto e = ToNumber(l, a)) return *e;
  if (auto e = ToNumber(r, b)) return *e;
  switch (op) {
    case Op::Add:
    case Op::Sub: {
      // Example: 0.30000000000000004 - 0.3 leaves about 5.6e-17. The limit is 0.3 * 1e-15 = 3e-16,
      // so the result becomes 0.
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
      // The special cases come before std::pow, which would give 1 for 0^0 and infinity for 0^-1.
      // Here they are #NUM! and #DIV/0!. A negative base with a fractional exponent, such as
      // (-8)^0.5, has no real result and is #NUM!.
      if (a == 0 && b == 0) return ErrorCode::Num;
      if (a == 0 && b < 0) return ErrorCode::Div0;
      if (a < 0 && b != std::trunc(b)) return ErrorCode::Num;
      return Num(std::pow(a, b));
    default: return ErrorCode::Value;
  }
}

// Arithmetic and concatenation convert their operands and report errors themselves. What gets past
// the first switch is a comparison, which converts nothing and therefore must filter errors before
// calling Compare.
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
  // The left error wins when both sides hold one, as it does in the other operators.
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
  // Splits the criterion once into an operator and a typed operand, so that Matches can run per
  // cell without parsing it again. The value must not be an error; SumIfCountIf returns those
  // before constructing this.
  explicit Criteria(const Value& c) {
    if (!c.IsText()) {
      op_ = Op::EQ;
      // A criterion taken from an empty cell means the number 0, not "blank": it matches cells
      // holding 0 and leaves empty cells out.
      if (c.IsEmpty())
        value_ = 0.0;
      else
        value_ = c;
      return;
    }
    std::string_view s = c.Text();
    // Two-character operators come first, because the loop takes the first prefix that fits: with
    // "<" ahead of "<=", the text "<=5" would become "less than" the text "=5".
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
    // The operand's type decides which cells can match: ">=10" compares with numbers, "=TRUE" with
    // logicals, and anything else is a text pattern. A bare "=" or an empty criterion leaves empty
    // text, which Matches treats as a test for blanks.
    if (auto d = ParseNumberText(s))
      value_ = *d;
    else if (base::EqualsNoCase(s, "TRUE") || base::EqualsNoCase(s, "FALSE"))
      value_ = base::EqualsNoCase(s, "TRUE");
    else {
      // Folded once here; Matches folds each cell the same way, and the two must stay alike for
      // the match to ignore case.
      lowered_ = base::MapCase(s, false);
      pattern_ = base::CodePoints(lowered_);
      value_ = std::string(s);
    }
  }

  bool Matches(const Value& cell) const {
    // Error cells match no criterion, not even "<>x". This also keeps errors away from Compare.
    if (cell.IsError()) return false;
    if (value_.IsText()) {
      const std::string& pat = value_.Text();
      // Empty text means blank: "=" or "" matches empty cells and cells with empty text, "<>"
      // matches the rest, and an ordering operator with no operand matches nothing.
      if (pat.empty()) {
        bool blank = cell.IsEmpty() || (cell.IsText() && cell.Text().empty());
        return op_ == Op::NE ? !blank : op_ == Op::EQ ? blank : false;
      }
      if (op_ == Op::EQ || op_ == Op::NE) {
        // Only text cells can fit a pattern, so for "<>x" numbers, logicals and empty cells all
        // count as different and match.
        bool m = cell.IsText() && Wildcard(pattern_, base::CodePoints(base::MapCase(cell.Text(), false)));
        return op_ == Op::EQ ? m : !m;
      }
      // Ordering criteria on text, such as ">m", look at text cells only and compare folded
      // strings; '*' and '?' are plain characters here.
      if (!cell.IsText()) return false;
      const std::string lowered = base::MapCase(cell.Text(), false);
      return Holds(lowered < lowered_ ? -1 : lowered > lowered_ ? 1 : 0);
    }
    if (value_.IsNumber()) {
      double d;
      // A text cell that reads as a number equals that number for "=" and "<>" only: the text "3"
      // matches the criterion 3 but not ">2". Cells that are not numeric, empty ones included,
      // match just "<>".
      std::optional<double> parsed;
      if (cell.IsNumber())
        d = cell.Number();
      else if (cell.IsText() && (op_ == Op::EQ || op_ == Op::NE) && (parsed = ParseNumberText(cell.Text())))
        d = *parsed;
      else
        return op_ == Op::NE;
      return Holds(Compare(Value(d), value_));
    }
    // A logical criterion never equals a number or text, so 1 does not match TRUE; such cells
    // satisfy only "<>TRUE".
    if (!cell.IsBool()) return op_ == Op::NE;
    return Holds(Compare(cell, value_));
  }

 private:
  // Turns a three-way result, the cell against the criterion, into the operator's answer. The
  // default branch is equality.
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
  static bool Wildcard(std::u32string_view p, std::u32string_view t) {
    // `star` is the position of the latest '*' in the pattern and `mark` the text position where
    // its run currently ends. Going back to the latest '*' is enough, as an earlier one need never
    // take more; this avoids recursion.
    size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
    while (ti < t.size()) {
      if (pi < p.size() && p[pi] == '*') {
        star = pi++;
        mark = ti;
      } else if (pi < p.size() && (p[pi] == '?' || (p[pi] == '~' && pi + 1 < p.size() && p[pi + 1] == t[ti]) ||
                                   (p[pi] != '~' && p[pi] == t[ti]))) {
        // An escape consumes two pattern characters for one of the text, so "~*" matches a literal
        // "*". A '~' is accepted above only when the character after it equals the text's.
        pi += p[pi] == '~' ? 2 : 1;
        ++ti;
      } else if (star != std::string::npos) {
        // Mismatch: let the last '*' swallow one more character and retry. For "a*c" against
        // "abcc" the run grows from "" to "b" and then to "bc", after which the final "c" fits.
        pi = star + 1;
        ti = ++mark;
      } else {
        return false;
      }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The text is used up, so what is left of the pattern may only be '*', skipped just above.
    return pi == p.size();
  }

  Op op_;
  Value value_;
  std::string lowered_;     // a text criterion without case
  std::u32string pattern_;  // its code points, for the wildcard match
};

}  // namespace

// ---------------------------------------------------------------------------
// Evaluator.

namespace formula_detail {

// A rectangle with both corners included, as the loops over it run to `<=`.
struct Area {
  int sheet, r1, c1, r2, c2;
  bool Single() const { return r1 == r2 && c1 == c2; }
  // Widened before the multiplication, so the product of rows and columns is computed in 64 bits.
  int64_t Cells() const { return int64_t(r2 - r1 + 1) * (c2 - c1 + 1); }
};

// A value or, for references, the cells it names: functions such as SUM
// treat cells differently from values given directly.
struct Result {
  // Stays empty when `ref` is set; Deref then fetches the value from the cell.
  Value v;
  std::optional<Area> ref;
};

// Walks the formula tree recursively. Eval leaves references unresolved so that a function can see
// the area; Scalar resolves to one value. Which of the two a function calls decides whether it can
// take a range. The cell source is held by reference and must outlive the evaluator.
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
        // For a reference with a sheet, the node's text is the sheet's name; a name the source
        // cannot resolve gives #REF!. References without one belong to the sheet the evaluator was
        // made for.
        int sheet = n.hasSheet ? src_.SheetIndex(n.text) : sheet_;
        if (sheet < 0) return {Value(ErrorCode::Ref), {}};
        // A single cell becomes an area whose two corners are the same.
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
        // Operators of one chain apply left to right, with one operand more than there are
        // operators: 1-2-3 goes 1, -1, -4. Later operands are still evaluated after an error, but
        // the first error is the one that comes out.
        Value v = Scalar(*n.kids[0]);
        for (size_t i = 0; i < n.ops.size(); ++i) v = BinaryOp(n.ops[i], v, Scalar(*n.kids[i + 1]));
        return {v, {}};
      }
      case Kind::Call: {
        // `func` is a position in the function table, as FindFunction returns it, not the BIFF8
        // number.
        const FunctionInfo& f = Functions()[size_t(n.func)];
        if (!f.evaluate) return {Value(ErrorCode::Name), {}};  // known to BIFF8, not evaluated here
        return f.evaluate(*this, n);
      }
    }
    return {Value(ErrorCode::Value), {}};
  }

  Value Deref(const Result& r) {
    if (!r.ref) return r.v;
    // Several cells where one value is needed give #VALUE!; no cell is picked by the formula's own
    // position.
    if (!r.ref->Single()) return ErrorCode::Value;
    return src_.Cell(r.ref->sheet, r.ref->r1, r.ref->c1);
  }

  Value Scalar(const Node& n) { return Deref(Eval(n)); }

  // What the functions below work with.
  const CellSource& Source() const { return src_; }

  // The part of `a` inside its sheet's used range; nullopt when that part
  // is empty. Every cell outside it is empty.
  std::optional<Area> Used(const Area& a) const {
    std::optional<CellRange> u = src_.UsedRange(a.sheet);
    if (!u) return std::nullopt;
    Area c{a.sheet, std::max(a.r1, u->row1), std::max(a.c1, u->col1), std::min(a.r2, u->row2), std::min(a.c2, u->col2)};
    // If the area and the used range do not overlap, the clipped corners cross. Areas returned
    // from here thus hold at least one cell.
    if (c.r1 > c.r2 || c.c1 > c.c2) return std::nullopt;
    return c;
  }

  // Calls fn(value, fromRange) for each argument value, the cells of
  // references one by one, row by row, leaving out empty cells (no caller
  // counts them); stops when fn returns false.
  template <class Fn>
  void ForEachValue(const Node& call, Fn fn) {
    for (const auto& arg : call.kids) {
      Result r = Eval(*arg);
      if (!r.ref) {
        // Direct arguments are passed on even when empty, unlike cells. An omitted argument
        // therefore counts as 0 in Numbers, and AVERAGE(3,) is 1.5.
        if (!fn(r.v, false)) return;
        continue;
      }
      std::optional<Area> a = Used(*r.ref);
      // Nothing used under this reference; the arguments after it still count.
      if (!a) continue;
      for (int row = a->r1; row <= a->r2; ++row)
        for (int col = a->c1; col <= a->c2; ++col) {
          Value v = src_.Cell(a->sheet, row, col);
          if (!v.IsEmpty() && !fn(v, true)) return;
        }
    }
  }

  // Numbers of SUM, AVERAGE, MIN, MAX, PRODUCT: in ranges only numbers
  // count; direct arguments coerce (text "3" is 3, TRUE is 1).
  Err Numbers(const Node& call, std::vector<double>& out) {
    // Set from inside the callback, whose `false` ends the walk, so the first error in argument
    // order is returned. `out` may by then hold some numbers, and callers drop it on error.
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

  // The same scheme for AND and OR: in ranges, logicals and numbers count and text is skipped,
  // while direct text that is not TRUE or FALSE is #VALUE!.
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

  // `i` must be a present argument, as nothing is checked here; functions with optional arguments
  // look at kids.size() first. Each call evaluates the argument anew.
  Err NumberArg(const Node& call, size_t i, double& out) { return ToNumber(Scalar(*call.kids[i]), out); }
  Err TextArg(const Node& call, size_t i, std::string& out) { return ToText(Scalar(*call.kids[i]), out); }

  // Gives nullopt when the argument evaluates to a value instead of a reference. The area is not
  // clipped to the used range.
  std::optional<Area> RangeArg(const Node& call, size_t i) { return Eval(*call.kids[i]).ref; }

 private:
  const CellSource& src_;
  int sheet_;
};

}  // namespace formula_detail

// ---------------------------------------------------------------------------
// The functions the engine implements, one evaluator each; the table below
// gives every built-in function its BIFF8 number and arguments.

namespace {

Result Of(Value v) { return Result{std::move(v), {}}; }

// Shared front of the one-number functions: converts the first argument, returns its error if
// there is one, and otherwise wraps the Value that `fn` computes. TwoNumbers and OneText follow
// the same pattern.
template <class Fn>
Result OneNumber(Evaluator& ev, const Node& n, Fn fn) {
  double a;
  if (auto e = ev.NumberArg(n, 0, a)) return Of(*e);
  return Of(fn(a));
}

template <class Fn>
Result TwoNumbers(Evaluator& ev, const Node& n, Fn fn) {
  double a, b;
  // Arguments convert in order, so the first one's error is the result when both fail.
  if (auto e = ev.NumberArg(n, 0, a)) return Of(*e);
  if (auto e = ev.NumberArg(n, 1, b)) return Of(*e);
  return Of(fn(a, b));
}

template <class Fn>
Result OneText(Evaluator& ev, const Node& n, Fn fn) {
  std::string s;
  if (auto e = ev.TextArg(n, 0, s)) return Of(*e);
  return Of(fn(s));
}

enum class Aggregation { Sum, Average, Min, Max, Product };

Value Aggregate(Aggregation kind, const std::vector<double>& xs) {
  // No numbers at all: an average would divide by zero, while the other aggregates give 0. Both
  // checks must precede the read of xs[0] below.
  if (kind == Aggregation::Average && xs.empty()) return ErrorCode::Div0;
  if (xs.empty()) return 0.0;
  // Each fold starts from a value that does not disturb it: 1 for a product, 0 for a sum, and the
  // first number for MIN and MAX, so that MIN of 5 and 7 is not 0.
  double r = kind == Aggregation::Product ? 1 : kind == Aggregation::Min || kind == Aggregation::Max ? xs[0] : 0;
  for (double x : xs) {
    switch (kind) {
      case Aggregation::Sum:
      case Aggregation::Average: r += x; break;
      case Aggregation::Product: r *= x; break;
      case Aggregation::Min: r = std::min(r, x); break;
      case Aggregation::Max: r = std::max(r, x); break;
    }
  }
  return Num(kind == Aggregation::Average ? r / double(xs.size()) : r);
}

template <Aggregation kind>
Result AggregateOf(Evaluator& ev, const Node& n) {
  std::vector<double> xs;
  if (auto e = ev.Numbers(n, xs)) return Of(*e);
  return Of(Aggregate(kind, xs));
}

// SUBTOTAL(kind, reference, ...): the aggregate `kind` names over the
// cells of the references, leaving out cells that hold a SUBTOTAL. Kinds
// 1-6 and 9; the statistical ones and 101-111 (which leave out hidden
// rows, which a book here does not know) are not evaluated.
Result Subtotal(Evaluator& ev, const Node& n) {
  double kind;
  if (auto e = ev.NumberArg(n, 0, kind)) return Of(*e);
  enum Counting { kCount, kCountA, kAggregate, kUnknown };
  // Indexed by kind minus one, so the order of entries is the numbering: kind 9 reads entry 8, the
  // sum.
  static constexpr std::pair<Counting, Aggregation> kKinds[] = {
      {kAggregate, Aggregation::Average}, {kCount, {}}, {kCountA, {}}, {kAggregate, Aggregation::Max},
      {kAggregate, Aggregation::Min}, {kAggregate, Aggregation::Product}, {kUnknown, {}}, {kUnknown, {}},
      {kAggregate, Aggregation::Sum}, {kUnknown, {}}, {kUnknown, {}}};
  // A fractional kind is cut, so 9.7 means 9. Numbers outside both ranges are #VALUE!, while valid
  // kinds that are not evaluated give #NAME? below.
  const double k = std::trunc(kind);
  if (!(k >= 1 && k <= 11) && !(k >= 101 && k <= 111)) return Of(ErrorCode::Value);
  const auto [counting, aggregation] = k <= 11 ? kKinds[int(k) - 1] : std::pair{kUnknown, Aggregation{}};
  if (counting == kUnknown) return Of(ErrorCode::Name);
  const CellSource& src = ev.Source();
  std::vector<double> xs;
  double count = 0;
  for (size_t i = 1; i < n.kids.size(); ++i) {
    Result r = ev.Eval(*n.kids[i]);
    // Only references are allowed after the kind. A direct value is refused with #VALUE!, unless
    // it is an error, which is passed on.
    if (!r.ref) return Of(r.v.IsError() ? r.v : Value(ErrorCode::Value));
    std::optional<Area> a = ev.Used(*r.ref);
    if (!a) continue;
    for (int row = a->r1; row <= a->r2; ++row)
      for (int col = a->c1; col <= a->c2; ++col) {
        // Keeps subtotals from being added twice: with 1 and 2 above a SUBTOTAL showing 3, an
        // outer sum over all three cells gives 3, not 6. The check comes before Cell, so the value
        // of such a cell is not asked for here.
        if (src.HoldsSubtotal(a->sheet, row, col)) continue;
        const Value v = src.Cell(a->sheet, row, col);
        if (v.IsEmpty()) continue;
        if (counting != kAggregate) {
          // Adds 0 or 1. Kind 3 takes every non-empty cell, errors included; kind 2 takes numbers
          // only. Errors end the calculation just for the aggregates.
          count += counting == kCountA || v.IsNumber();
        } else if (v.IsError()) {
          return Of(v);
        } else if (v.IsNumber()) {
          xs.push_back(v.Number());
        }
      }
  }
  if (counting != kAggregate) return Of(count);
  return Of(Aggregate(aggregation, xs));
}

Result If(Evaluator& ev, const Node& n) {
  bool cond;
  if (auto e = ToBool(ev.Scalar(*n.kids[0]), cond)) return Of(*e);
  // Eval and not Scalar, so a chosen branch can stay a reference and SUM(IF(A1,B1:B3,C1)) still
  // receives the range. The branch not taken is never evaluated, and its errors do not show.
  if (cond) return ev.Eval(*n.kids[1]);
  if (n.kids.size() < 3) return Of(false);
  return ev.Eval(*n.kids[2]);
}

template <bool all>
Result Count(Evaluator& ev, const Node& n) {
  double count = 0;
  ev.ForEachValue(n, [&](const Value& v, bool fromRange) {
    double d;
    // COUNTA takes whatever is not empty, errors included. COUNT takes only numbers from cells,
    // but direct arguments that convert: COUNT(1,"2","x") is 2. Errors are never passed on, so the
    // callback always returns true.
    if (all ? !v.IsEmpty() : fromRange ? v.IsNumber() : !v.IsError() && !ToNumber(v, d)) ++count;
    return true;
  });
  return Of(count);
}

template <bool isAnd>
Result AndOr(Evaluator& ev, const Node& n) {
  std::vector<bool> bs;
  if (auto e = ev.Booleans(n, bs)) return Of(*e);
  // Happens when the ranges hold only text or empty cells: there is nothing to decide on.
  if (bs.empty()) return Of(ErrorCode::Value);
  // Starts from the neutral value, true for AND and false for OR. All arguments have been
  // evaluated by now, so an error after a deciding value still wins.
  bool r = isAnd;
  for (bool b : bs) r = isAnd ? (r && b) : (r || b);
  return Of(r);
}

Result Not(Evaluator& ev, const Node& n) {
  bool b;
  if (auto e = ToBool(ev.Scalar(*n.kids[0]), b)) return Of(*e);
  return Of(!b);
}

template <bool v>
Result Constant(Evaluator&, const Node&) {
  return Of(v);
}

template <base::RoundMode mode>
Result Round(Evaluator& ev, const Node& n) {
  return TwoNumbers(ev, n, [](double x, double p) { return Num(RoundAt(x, p, mode)); });
}

Result Trunc(Evaluator& ev, const Node& n) {
  double x, p = 0;
  if (auto e = ev.NumberArg(n, 0, x)) return Of(*e);
  // The number of places is optional and stays 0 when absent, so TRUNC(-1.5) is -1.
  if (n.kids.size() > 1)
    if (auto e = ev.NumberArg(n, 1, p)) return Of(*e);
  return Of(Num(RoundAt(x, p, base::RoundMode::Down)));
}

Result Abs(Evaluator& ev, const Node& n) {
  return OneNumber(ev, n, [](double x) { return Num(std::fabs(x)); });
}
// Rounds towards minus infinity, so INT(-1.5) is -2, where TRUNC gives -1.
Result Int(Evaluator& ev, const Node& n) {
  return OneNumber(ev, n, [](double x) { return Num(std::floor(x)); });
}
Result Sign(Evaluator& ev, const Node& n) {
  return OneNumber(ev, n, [](double x) { return Num(double((x > 0) - (x < 0))); });
}
Result Sqrt(Evaluator& ev, const Node& n) {
  return OneNumber(ev, n, [](double x) { return x < 0 ? Value(ErrorCode::Num) : Num(std::sqrt(x)); });
}
Result Mod(Evaluator& ev, const Node& n) {
  return TwoNumbers(ev, n, [](double a, double b) {
    if (b == 0) return Value(ErrorCode::Div0);
    // The result takes the divisor's sign, unlike std::fmod: MOD(-3,2) is -3 - 2*(-2) = 1 and
    // MOD(3,-2) is 3 - (-2)*(-2) = -1.
    return Num(a - b * std::floor(a / b));
  });
}
Result Power(Evaluator& ev, const Node& n) {
  return TwoNumbers(ev, n, [](double a, double b) { return Arith(Op::Pow, a, b); });
}
Result Pi(Evaluator&, const Node&) { return Of(std::numbers::pi); }
Result Na(Evaluator&, const Node&) { return Of(ErrorCode::NA); }

Result Len(Evaluator& ev, const Node& n) {
  return OneText(ev, n, [](const std::string& s) { return Value(double(base::Utf16Length(s))); });  // UTF-16 units
}

template <bool upper>
Result ChangeCase(Evaluator& ev, const Node& n) {
  return OneText(ev, n, [](const std::string& s) { return Value(base::MapCase(s, upper)); });
}

Result TrimSpaces(Evaluator& ev, const Node& n) {
  return OneText(ev, n, [](const std::string& s) {
    std::string out;
    // Trim has removed leading spaces, so the first character is never a space and out.back() is
    // not reached while `out` is empty. Inner runs shrink to one space: "  a   b " becomes "a b".
    for (char c : Trim(s))
      if (c != ' ' || out.back() != ' ') out += c;
    return Value(out);
  });
}

Result ValueOfText(Evaluator& ev, const Node& n) {
  // The argument passes through text first, so a logical is not read as 1 or 0: TRUE becomes
  // "TRUE", which is no number, and gives #VALUE!.
  return OneText(ev, n, [](const std::string& s) {
    auto d = ParseNumberText(s);
    return d ? Value(*d) : Value(ErrorCode::Value);
  });
}

enum class Part { Left, Right, Mid };

template <Part part>
Result Substring(Evaluator& ev, const Node& n) {
  std::string s;
  if (auto e = ev.TextArg(n, 0, s)) return Of(*e);
  // LEFT and RIGHT take one character when no count is given. MID reads both values from its
  // arguments.
  double start = 1, count = 1;
  if (part == Part::Mid) {
    if (auto e = ev.NumberArg(n, 1, start)) return Of(*e);
    if (auto e = ev.NumberArg(n, 2, count)) return Of(*e);
    if (start < 1) return Of(ErrorCode::Value);
  } else if (n.kids.size() > 1) {
    if (auto e = ev.NumberArg(n, 1, count)) return Of(*e);
  }
  if (count < 0) return Of(ErrorCode::Value);
  const std::u32string cps = base::CodePoints(s);
  size_t len = cps.size();
  // Clamped while still a double, because converting one beyond size_t's range is undefined. With
  // c at most len, `len - c` for RIGHT cannot wrap around.
  size_t c = count > double(len) ? len : size_t(count);
  const std::u32string_view all = cps;
  if (part == Part::Left) return Of(Encode(all.substr(0, c)));
  if (part == Part::Right) return Of(Encode(all.substr(len - c, c)));
  // MID counts from 1: for ("abcd",2,2) `from` is 1 and the result is "bc". A start past the end
  // is clamped to the length and gives empty text, where substr would otherwise throw.
  size_t from = start - 1 > double(len) ? len : size_t(start - 1);
  return Of(Encode(all.substr(from, c)));
}

Result Concatenate(Evaluator& ev, const Node& n) {
  std::string out;
  for (size_t i = 0; i < n.kids.size(); ++i) {
    std::string s;
    if (auto e = ev.TextArg(n, i, s)) return Of(*e);
    out += s;
  }
  return Of(out);
}

// ISBLANK, ISNUMBER and the rest: a test of the argument's value.
template <bool (*test)(const Value&)>
Result Is(Evaluator& ev, const Node& n) {
  // The value goes to the test unconverted, so an error is answered with TRUE or FALSE and is not
  // passed on. A reference to several cells reaches the test as #VALUE!.
  return Of(test(ev.Scalar(*n.kids[0])));
}
bool TestBlank(const Value& v) { return v.IsEmpty(); }
bool TestNumber(const Value& v) { return v.IsNumber(); }
bool TestText(const Value& v) { return v.IsText(); }
bool TestNonText(const Value& v) { return !v.IsText(); }
bool TestLogical(const Value& v) { return v.IsBool(); }
bool TestError(const Value& v) { return v.IsError(); }
bool TestErr(const Value& v) { return v.IsError() && v.Error() != ErrorCode::NA; }
bool TestNa(const Value& v) { return v.IsError() && v.Error() == ErrorCode::NA; }

// Walks the criteria range, tests each cell, and counts it or adds the cell at the same offset in
// the sum range. Without a third argument the criteria cells themselves are summed.
template <bool count>
Result SumIfCountIf(Evaluator& ev, const Node& n) {
  std::optional<Area> range = ev.RangeArg(n, 0);
  if (!range) return Of(ErrorCode::Value);
  Value crit = ev.Scalar(*n.kids[1]);
  if (crit.IsError()) return Of(crit);
  Criteria criteria(crit);
  std::optional<Area> sum = range;
  if (n.kids.size() > 2) {
    sum = ev.RangeArg(n, 2);
    if (!sum) return Of(ErrorCode::Value);
  }
  // The sum range is the criteria range's shape from its own corner.
  const int dr = sum->r1 - range->r1, dc = sum->c1 - range->c1;
  // Cells outside the used ranges are empty and all match, or not, as
  // an empty cell does; only the used part is walked.
  const bool blankMatches = criteria.Matches(Value());
  // Enough when blanks do not match, as every cell outside the used part then fails the criterion.
  std::optional<Area> walk = ev.Used(*range);
  if (blankMatches && !count) {
    // Where the criteria cells are empty, the sum cells still count.
    Area shape{sum->sheet, sum->r1, sum->c1, range->r2 + dr, range->c2 + dc};
    if (std::optional<Area> s = ev.Used(shape)) {
      // The used sum cells moved back onto the criteria range. Example in rows from 0: criteria
      // rows 4-13, sum from row 0, so dr is -4; with rows 0-7 used, the walk starts as 4-7, the
      // used sum rows 0-7 map back to 4-11, and the walk becomes 4-11.
      Area back{range->sheet, s->r1 - dr, s->c1 - dc, s->r2 - dr, s->c2 - dc};
      walk = !walk ? back
                   : Area{range->sheet, std::min(walk->r1, back.r1), std::min(walk->c1, back.c1),
                          std::max(walk->r2, back.r2), std::max(walk->c2, back.c2)};
    }
  }
  // Blank cells that are not walked are counted by subtraction: for ten cells of which three are
  // in the used part, COUNTIF with "<>x" starts at 7 and the loop decides the other three.
  double total = count && blankMatches ? double(range->Cells() - (walk ? walk->Cells() : 0)) : 0;
  if (!walk) return Of(Num(total));
  const CellSource& src = ev.Source();
  for (int row = walk->r1; row <= walk->r2; ++row) {
    for (int col = walk->c1; col <= walk->c2; ++col) {
      if (!criteria.Matches(src.Cell(range->sheet, row, col))) continue;
      if (count) {
        ++total;
        continue;
      }
      Value v = src.Cell(sum->sheet, row + dr, col + dc);
      // Only errors beside a matching criteria cell end the sum; those in rows that do not match
      // go unnoticed. Text and logicals in the sum range add nothing.
      if (v.IsError()) return Of(v);
      if (v.IsNumber()) total += v.Number();
    }
  }
  return Of(Num(total));
}

using base::RoundMode;
// Makes the seventh field readable in the rows that set it. Volatile functions can change their
// result without a change in their arguments.
constexpr bool kVolatile = true;

// Built-in functions by BIFF8 index. Checked against [MS-XLS] 2.5.198.17 Ftab
// and the tables of xlrd and xlwt; argument limits are BIFF8's (30). Those
// without an evaluator are read and written, and evaluate to #NAME?.
constexpr FunctionInfo kFunctions[] = {
    {"COUNT", 0, 1, 30, 'V', "R", false, Count<false>},
    {"IF", 1, 2, 3, 'R', "Vrr", false, If},
    {"ISNA", 2, 1, 1, 'V', "V", false, Is<TestNa>},
    {"ISERROR", 3, 1, 1, 'V', "V", false, Is<TestError>},
    {"SUM", 4, 1, 30, 'V', "R", false, AggregateOf<Aggregation::Sum>},
    {"AVERAGE", 5, 1, 30, 'V', "R", false, AggregateOf<Aggregation::Average>},
    {"MIN", 6, 1, 30, 'V', "R", false, AggregateOf<Aggregation::Min>},
    {"MAX", 7, 1, 30, 'V', "R", false, AggregateOf<Aggregation::Max>},
    {"ROW", 8, 0, 1, 'V', "R", false, nullptr},
    {"COLUMN", 9, 0, 1, 'V', "R", false, nullptr},
    {"NA", 10, 0, 0, 'V', "", false, Na},
    {"NPV", 11, 2, 30, 'V', "VR", false, nullptr},
    {"STDEV", 12, 1, 30, 'V', "R", false, nullptr},
    {"DOLLAR", 13, 1, 2, 'V', "V", false, nullptr},
    {"FIXED", 14, 1, 3, 'V', "V", false, nullptr},
    {"SIN", 15, 1, 1, 'V', "V", false, nullptr},
    {"COS", 16, 1, 1, 'V', "V", false, nullptr},
    {"TAN", 17, 1, 1, 'V', "V", false, nullptr},
    {"ATAN", 18, 1, 1, 'V', "V", false, nullptr},
    {"PI", 19, 0, 0, 'V', "", false, Pi},
    {"SQRT", 20, 1, 1, 'V', "V", false, Sqrt},
    {"EXP", 21, 1, 1, 'V', "V", false, nullptr},
    {"LN", 22, 1, 1, 'V', "V", false, nullptr},
    {"LOG10", 23, 1, 1, 'V', "V", false, nullptr},
    {"ABS", 24, 1, 1, 'V', "V", false, Abs},
    {"INT", 25, 1, 1, 'V', "V", false, Int},
    {"SIGN", 26, 1, 1, 'V', "V", false, Sign},
    {"ROUND", 27, 2, 2, 'V', "V", false, Round<RoundMode::HalfAway>},
    {"LOOKUP", 28, 2, 3, 'V', "VR", false, nullptr},
    {"INDEX", 29, 2, 4, 'R', "RV", false, nullptr},
    {"REPT", 30, 2, 2, 'V', "V", false, nullptr},
    {"MID", 31, 3, 3, 'V', "V", false, Substring<Part::Mid>},
    {"LEN", 32, 1, 1, 'V', "V", false, Len},
    {"VALUE", 33, 1, 1, 'V', "V", false, ValueOfText},
    {"TRUE", 34, 0, 0, 'V', "", false, Constant<true>},
    {"FALSE", 35, 0, 0, 'V', "", false, Constant<false>},
    {"AND", 36, 1, 30, 'V', "R", false, AndOr<true>},
    {"OR", 37, 1, 30, 'V', "R", false, AndOr<false>},
    {"NOT", 38, 1, 1, 'V', "V", false, Not},
    {"MOD", 39, 2, 2, 'V', "V", false, Mod},
    {"VAR", 46, 1, 30, 'V', "R", false, nullptr},
    {"TEXT", 48, 2, 2, 'V', "V", false, nullptr},
    {"PV", 56, 3, 5, 'V', "V", false, nullptr},
    {"FV", 57, 3, 5, 'V', "V", false, nullptr},
    {"NPER", 58, 3, 5, 'V', "V", false, nullptr},
    {"PMT", 59, 3, 5, 'V', "V", false, nullptr},
    {"RATE", 60, 3, 6, 'V', "V", false, nullptr},
    {"IRR", 62, 1, 2, 'V', "RV", false, nullptr},
    {"RAND", 63, 0, 0, 'V', "", kVolatile, nullptr},
    {"MATCH", 64, 2, 3, 'V', "VRR", false, nullptr},
    {"DATE", 65, 3, 3, 'V', "V", false, nullptr},
    {"TIME", 66, 3, 3, 'V', "V", false, nullptr},
    {"DAY", 67, 1, 1, 'V', "V", false, nullptr},
    {"MONTH", 68, 1, 1, 'V', "V", false, nullptr},
    {"YEAR", 69, 1, 1, 'V', "V", false, nullptr},
    {"WEEKDAY", 70, 1, 2, 'V', "V", false, nullptr},
    {"HOUR", 71, 1, 1, 'V', "V", false, nullptr},
    {"MINUTE", 72, 1, 1, 'V', "V", false, nullptr},
    {"SECOND", 73, 1, 1, 'V', "V", false, nullptr},
    {"NOW", 74, 0, 0, 'V', "", kVolatile, nullptr},
    {"AREAS", 75, 1, 1, 'V', "R", false, nullptr},
    {"ROWS", 76, 1, 1, 'V', "R", false, nullptr},
    {"COLUMNS", 77, 1, 1, 'V', "R", false, nullptr},
    {"OFFSET", 78, 3, 5, 'R', "RV", kVolatile, nullptr},
    {"SEARCH", 82, 2, 3, 'V', "V", false, nullptr},
    {"TRANSPOSE", 83, 1, 1, 'A', "A", false, nullptr},
    {"TYPE", 86, 1, 1, 'V', "V", false, nullptr},
    {"ATAN2", 97, 2, 2, 'V', "V", false, nullptr},
    {"ASIN", 98, 1, 1, 'V', "V", false, nullptr},
    {"ACOS", 99, 1, 1, 'V', "V", false, nullptr},
    {"CHOOSE", 100, 2, 30, 'R', "Vr", false, nullptr},
    {"HLOOKUP", 101, 3, 4, 'V', "VRRV", false, nullptr},
    {"VLOOKUP", 102, 3, 4, 'V', "VRRV", false, nullptr},
    {"ISREF", 105, 1, 1, 'V', "R", false, nullptr},
    {"LOG", 109, 1, 2, 'V', "V", false, nullptr},
    {"CHAR", 111, 1, 1, 'V', "V", false, nullptr},
    {"LOWER", 112, 1, 1, 'V', "V", false, ChangeCase<false>},
    {"UPPER", 113, 1, 1, 'V', "V", false, ChangeCase<true>},
    {"PROPER", 114, 1, 1, 'V', "V", false, nullptr},
    {"LEFT", 115, 1, 2, 'V', "V", false, Substring<Part::Left>},
    {"RIGHT", 116, 1, 2, 'V', "V", false, Substring<Part::Right>},
    {"EXACT", 117, 2, 2, 'V', "V", false, nullptr},
    {"TRIM", 118, 1, 1, 'V', "V", false, TrimSpaces},
    {"REPLACE", 119, 4, 4, 'V', "V", false, nullptr},
    {"SUBSTITUTE", 120, 3, 4, 'V', "V", false, nullptr},
    {"CODE", 121, 1, 1, 'V', "V", false, nullptr},
    {"FIND", 124, 2, 3, 'V', "V", false, nullptr},
    {"CELL", 125, 1, 2, 'V', "VR", kVolatile, nullptr},
    {"ISERR", 126, 1, 1, 'V', "V", false, Is<TestErr>},
    {"ISTEXT", 127, 1, 1, 'V', "V", false, Is<TestText>},
    {"ISNUMBER", 128, 1, 1, 'V', "V", false, Is<TestNumber>},
    {"ISBLANK", 129, 1, 1, 'V', "V", false, Is<TestBlank>},
    {"T", 130, 1, 1, 'V', "R", false, nullptr},
    {"N", 131, 1, 1, 'V', "R", false, nullptr},
    {"DATEVALUE", 140, 1, 1, 'V', "V", false, nullptr},
    {"TIMEVALUE", 141, 1, 1, 'V', "V", false, nullptr},
    {"CLEAN", 162, 1, 1, 'V', "V", false, nullptr},
    {"COUNTA", 169, 1, 30, 'V', "R", false, Count<true>},
    {"PRODUCT", 183, 1, 30, 'V', "R", false, AggregateOf<Aggregation::Product>},
    {"FACT", 184, 1, 1, 'V', "V", false, nullptr},
    {"ISNONTEXT", 190, 1, 1, 'V', "V", false, Is<TestNonText>},
    {"TRUNC", 197, 1, 2, 'V', "V", false, Trunc},
    {"ISLOGICAL", 198, 1, 1, 'V', "V", false, Is<TestLogical>},
    {"ROUNDUP", 212, 2, 2, 'V', "V", false, Round<RoundMode::Up>},
    {"ROUNDDOWN", 213, 2, 2, 'V', "V", false, Round<RoundMode::Down>},
    {"RANK", 216, 2, 3, 'V', "VRV", false, nullptr},
    {"DAYS360", 220, 2, 3, 'V', "V", false, nullptr},
    {"TODAY", 221, 0, 0, 'V', "", kVolatile, nullptr},
    {"MEDIAN", 227, 1, 30, 'V', "R", false, nullptr},
    {"SUMPRODUCT", 228, 1, 30, 'V', "A", false, nullptr},
    {"FLOOR", 285, 2, 2, 'V', "V", false, nullptr},
    {"CEILING", 288, 2, 2, 'V', "V", false, nullptr},
    {"CONCATENATE", 336, 1, 30, 'V', "V", false, Concatenate},
    {"POWER", 337, 2, 2, 'V', "V", false, Power},
    {"RADIANS", 342, 1, 1, 'V', "V", false, nullptr},
    {"DEGREES", 343, 1, 1, 'V', "V", false, nullptr},
    {"SUBTOTAL", 344, 2, 30, 'V', "VR", false, Subtotal},
    {"SUMIF", 345, 2, 3, 'V', "RVR", false, SumIfCountIf<false>},
    {"COUNTIF", 346, 2, 2, 'V', "RV", false, SumIfCountIf<true>},
    {"COUNTBLANK", 347, 1, 1, 'V', "R", false, nullptr},
    {"HYPERLINK", 359, 1, 2, 'V', "V", false, nullptr},
    {"AVERAGEA", 361, 1, 30, 'V', "R", false, nullptr},
    {"MAXA", 362, 1, 30, 'V', "R", false, nullptr},
    {"MINA", 363, 1, 30, 'V', "R", false, nullptr},
};

}  // namespace

namespace formula_detail {

// The position in this span is what a call node stores. It equals the BIFF8 number only up to MOD
// at 39: VAR sits at position 40 and has number 46.
std::span<const FunctionInfo> Functions() { return kFunctions; }

// Returns a position in the table, not a BIFF8 number, or -1 for an unknown name. Callers must
// check for -1 before indexing.
int FindFunction(std::string_view name) {
  for (size_t i = 0; i < std::size(kFunctions); ++i)
    if (base::EqualsNoCase(name, kFunctions[i].name)) return int(i);
  return -1;
}

// Searches by number because the numbers have gaps and cannot index the table.
int FindFunctionById(uint16_t id) {
  for (size_t i = 0; i < std::size(kFunctions); ++i)
    if (kFunctions[i].id == id) return int(i);
  return -1;
}

}  // namespace formula_detail

namespace {

// Collects references from the whole tree, both branches of an IF included, since which one is
// taken depends on cell values. Ranges come out unclipped and may repeat; references to sheets
// that do not resolve are left out.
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

// The default for sources that do not track this: SUBTOTAL then includes every cell in its
// references.
bool CellSource::HoldsSubtotal(int, int, int) const { return false; }

namespace {
bool CallsFunction(const Node& n, int func) {
  // The kind is tested first, because `func` has a meaning only on call nodes.
  if (n.kind == Kind::Call && n.func == func) return true;
  for (const auto& k : n.kids)
    if (CallsFunction(*k, func)) return true;
  return false;
}
}  // namespace

bool Formula::Calls(std::string_view name) const {
  const int func = FindFunction(name);
  // A formula without a tree and a name missing from the table both give false; the check on func
  // keeps -1 from being searched for.
  return root_ && func >= 0 && CallsFunction(*root_, func);
}

// The default limits nothing, so every cell of a reference is visited, even for whole columns. A
// source that overrides this with its real extent shortens those walks, but cells outside what it
// returns are taken to be empty.
std::optional<CellRange> CellSource::UsedRange(int sheet) const {
  return CellRange{sheet, 0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
}

Value Evaluate(const Formula& f, int sheet, const CellSource& src) {
  // A formula that is not Ok has a value of its own and is never walked, so Root() is dereferenced
  // only after this check.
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

// `active_` is the chain of cells now being evaluated. False means the chain is at its depth limit
// or the cell is already in it, a circular reference; nothing is recorded then. Call Leave only
// after a true result: after a refused cycle it would remove the outer entry of the same cell.
bool EvalGuard::Enter(int sheet, int row, int col) {
  Key k{sheet, row, col};
  if (int(active_.size()) >= maxDepth_) return false;
  if (std::find(active_.begin(), active_.end(), k) != active_.end()) return false;
  active_.push_back(k);
  return true;
}

void EvalGuard::Leave(int sheet, int row, int col) {
  Key k{sheet, row, col};
  // Searched from the back, as the cell entered last is normally the one left first. A cell that
  // is not in the chain is ignored.
  auto it = std::find(active_.rbegin(), active_.rend(), k);
  // A reverse iterator's base() points one element past the one it denotes, so it is advanced once
  // to make erase hit the found element.
  if (it != active_.rend()) active_.erase(std::next(it).base());
}

}  // namespace xls
