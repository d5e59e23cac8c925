// Formulas in BIFF8 token form (rgce): compiler from text and decompiler back
// to text. Token layouts follow the OpenOffice.org "Excel File Format"
// document and [MS-XLS] 2.5.198; function numbers are in the function table of
// formula_eval.cpp.
#include <cmath>
#include <cstring>

#include "platform/base/utf8.h"
#include "platform/xls/biff_format.h"
#include "platform/xls/formula.h"

namespace xls {

using namespace formula_detail;

namespace {

// Token class bits of the classified tokens (ptgRef 0x24 / 0x44 / 0x64 ...).
constexpr uint8_t kRef = 0x20, kVal = 0x40, kArr = 0x60;

// BIFF8 grid.
constexpr int kRows = int(biff::kMaxRows), kCols = int(biff::kMaxCols);

// The one UTF-8/UTF-16 conversion of the format library.
std::u16string ToUtf16(std::string_view s) { return base::Utf8ToUtf16(s); }
void AppendUtf8(std::string& out, char32_t cp) { base::AppendCodePoint(out, cp); }

// ---------------------------------------------------------------------------
// Compiler.

class Compiler {
 public:
  // Holds only a reference to the sheet names, so they must outlive the compiler.
  explicit Compiler(const SheetNames& sheets) : sheets_(sheets) {}

  // Moves the buffer out, so one Compiler serves one formula; a second Run would start from a
  // moved-from vector.
  std::vector<uint8_t> Run(const Node& root) {
    Emit(root, kVal);  // a cell formula's result is a value
    return std::move(out_);
  }

 private:
  void U8(unsigned v) { out_.push_back(uint8_t(v)); }
  // Low byte first, as BIFF stores every 16-bit field; Reader::U16 is the inverse.
  void U16(unsigned v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }

  static uint8_t OpToken(Op op) {
    switch (op) {
      case Op::Add: return 0x03;
      case Op::Sub: return 0x04;
      case Op::Mul: return 0x05;
      case Op::Div: return 0x06;
      case Op::Pow: return 0x07;
      case Op::Concat: return 0x08;
      case Op::LT: return 0x09;
      case Op::LE: return 0x0A;
      case Op::EQ: return 0x0B;
      case Op::GE: return 0x0C;
      case Op::GT: return 0x0D;
      case Op::NE: return 0x0E;
    }
    return 0x03;
  }

  // Row and column field of ptgRef and friends; the column word carries
  // bit 14 "column relative" and bit 15 "row relative".
  static void CheckGrid(const RefPart& p) {
    // Checked before any field is written, because ColField packs flags above the column number
    // and U16 keeps only 16 bits. A larger row or column would silently turn into another cell.
    if (p.row >= kRows || p.col >= kCols) throw FormulaError("reference outside the .xls grid: " +
                                                             CellName(p.row, p.col, false, false));
  }
  // The flags mark relative parts, the opposite sense of absCol and absRow. For $B3 the column is
  // 1 and absolute and the row is relative, giving 0x8001; for plain B3 it is 0xC001.
  static unsigned ColField(const RefPart& p) {
    return unsigned(p.col) | (p.absCol ? 0 : 0x4000u) | (p.absRow ? 0 : 0x8000u);
  }

  // The position found is written as the ixti. Names compare without case, and the first match
  // wins.
  int SheetIndex(const std::string& name) const {
    for (size_t i = 0; i < sheets_.names.size(); ++i)
      if (base::EqualsNoCase(sheets_.names[i], name)) return int(i);
    throw FormulaError("unknown sheet '" + name + "'");
  }

  // Walks the tree in postfix order: operands are written first, then the token that consumes
  // them, so 1+2 becomes 1, 2, add. cls is the token class the consumer wants for this node's
  // result, and it is chosen on the way down because each reference or function token carries it
  // in its own number.
  void Emit(const Node& n, uint8_t cls) {
    // Operands of operators are values, or arrays inside an array argument.
    uint8_t operand = cls == kArr ? kArr : kVal;
    switch (n.kind) {
      case Kind::Number: {
        double d = n.number;
        // Whole numbers from 0 to 65535 fit the two-byte operand of ptgInt. Others, such as 65536
        // or 1.5, take the eight-byte double, and NaN also ends up there because it fails the
        // comparisons.
        if (d >= 0 && d <= 65535 && d == std::floor(d)) {
          U8(0x1E);  // ptgInt
          U16(unsigned(d));
        } else {
          U8(0x1F);  // ptgNum
          uint64_t bits;
          std::memcpy(&bits, &d, 8);
          for (int i = 0; i < 8; ++i) U8(unsigned(bits >> (8 * i)) & 0xFF);
        }
        return;
      }
      case Kind::Text: {
        std::u16string units = ToUtf16(n.text);
        // The count field is a single byte and counts UTF-16 units, not characters, so one
        // character outside the Basic Multilingual Plane uses up two of the 255.
        if (units.size() > 255) throw FormulaError("string constant longer than 255 characters");
        bool wide = false;
        // One unit above 0xFF switches the whole string to two bytes per unit. Text such as "é"
        // (0xE9) still fits the one-byte form.
        for (char16_t u : units) wide = wide || u > 0xFF;
        U8(0x17);  // ptgStr: count, flags (bit 0: UTF-16), characters
        U8(unsigned(units.size()));
        U8(wide ? 1 : 0);
        for (char16_t u : units) wide ? U16(u) : U8(u);
        return;
      }
      case Kind::Bool:
        U8(0x1D);
        U8(n.boolean ? 1 : 0);
        return;
      case Kind::Error:
        U8(0x1C);
        U8(unsigned(n.error));
        return;
      case Kind::Missing: U8(0x16); return;
      case Kind::Ref: {
        CheckGrid(n.a);
        if (n.isArea) CheckGrid(n.b);
        bool is3d = n.hasSheet;
        uint8_t base = n.isArea ? (is3d ? 0x1B : 0x05) : (is3d ? 0x1A : 0x04);
        // The class bits are simply or-ed in: a single cell wanted as a value is 0x04 | 0x40 =
        // 0x44, and a 3-D area wanted as a reference is 0x1B | 0x20 = 0x3B.
        U8(base | cls);
        if (is3d) U16(unsigned(SheetIndex(n.text)));  // ixti == sheet index
        if (n.isArea) {
          // Both rows come before both columns, not corner by corner. A1:B2 is written as 0, 1,
          // 0xC000, 0xC001.
          U16(unsigned(n.a.row));
          U16(unsigned(n.b.row));
          U16(ColField(n.a));
          U16(ColField(n.b));
        } else {
          U16(unsigned(n.a.row));
          U16(ColField(n.a));
        }
        return;
      }
      case Kind::Paren:
        // Parentheses pass cls on unchanged, unlike the operators below, so a range in parentheses
        // inside a reference argument keeps its reference class.
        Emit(*n.kids[0], cls);
        U8(0x15);
        return;
      case Kind::Neg:
      case Kind::Plus:
      case Kind::Percent:
        // An operator needs a value even inside a reference argument, so for -A1 there the cell is
        // written as 0x44, not 0x24.
        Emit(*n.kids[0], operand);
        U8(n.kind == Kind::Neg ? 0x13 : n.kind == Kind::Plus ? 0x12 : 0x14);
        return;
      case Kind::Chain:
        Emit(*n.kids[0], operand);
        // Each operator follows its right operand at once, which makes the chain left-associative:
        // 1-2-3 is written 1, 2, subtract, 3, subtract.
        for (size_t i = 0; i < n.ops.size(); ++i) {
          Emit(*n.kids[i + 1], operand);
          U8(OpToken(n.ops[i]));
        }
        return;
      case Kind::Call: {
        const FunctionInfo& f = Functions()[size_t(n.func)];
        size_t nargs = std::strlen(f.args);
        for (size_t i = 0; i < n.kids.size(); ++i) {
          // The last class letter covers all further arguments: with args "VR", the fifth argument
          // takes min(4, 1) = 1, so 'R'. An empty class string falls back to 'V'.
          char c = nargs ? f.args[std::min(i, nargs - 1)] : 'V';
          // IF and CHOOSE hand a reference argument through as their result,
          // so it takes the class the caller expects of the result.
          uint8_t argCls = c == 'r' ? cls : c == 'R' ? kRef : c == 'A' ? kArr : kVal;
          Emit(*n.kids[i], argCls);
        }
        // A function yields a reference only if it can return one and the caller wants one. With
        // ret 'R' it is kRef in a reference argument but kVal at the top of a cell formula; an
        // array context overrides both.
        uint8_t fnCls = cls == kArr ? kArr : (f.ret == 'R' && cls == kRef) ? kRef : kVal;
        if (f.minArgs == f.maxArgs) {
          U8(0x01 | fnCls);  // ptgFunc: fixed argument count
          U16(f.id);
        } else {
          U8(0x02 | fnCls);  // ptgFuncVar: count, then function number
          U8(unsigned(n.kids.size()));
          U16(f.id);
        }
        return;
      }
    }
  }

  const SheetNames& sheets_;
  std::vector<uint8_t> out_;
};

// ---------------------------------------------------------------------------
// Decompiler: a stack of text fragments with the precedence of their top
// operator, so parentheses are added only where the tree needs them.

enum Prec { kUnion = -1, kCmp = 0, kConcat = 1, kAdd = 2, kMul = 3, kPow = 4, kPercent = 5, kUnary = 6,
            kIsect = 7, kRange = 8, kAtom = 9 };

struct Item {
  std::string text;
  int prec;
};

// Little-endian cursor over the token bytes. Every read goes through Need first, which keeps pos_
// from passing the end of the span.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  bool Done() const { return pos_ >= b_.size(); }
  size_t Pos() const { return pos_; }
  // Compares with the bytes that are left instead of adding n to pos_, so a huge n cannot wrap
  // round. The subtraction itself cannot underflow, since pos_ never exceeds the size.
  void Need(size_t n) const {
    if (b_.size() - pos_ < n) throw FormulaError("formula tokens cut short at byte " + std::to_string(pos_));
  }
  unsigned U8() {
    Need(1);
    return b_[pos_++];
  }
  unsigned U16() {
    Need(2);
    unsigned v = unsigned(b_[pos_]) | (unsigned(b_[pos_ + 1]) << 8);
    pos_ += 2;
    return v;
  }
  // Assembles the bits by shifting, so the result does not depend on the byte order of the host.
  double F64() {
    Need(8);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(b_[pos_ + size_t(i)]) << (8 * i);
    pos_ += 8;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  void Skip(size_t n) {
    Need(n);
    pos_ += n;
  }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

// Runs the postfix tokens on a stack of texts: operands push, operators and functions pop their
// inputs and push the combined text. For 1, 2, 3, multiply, add the stack goes from "1", "2", "3"
// to "1", "2*3" and then "1+2*3". The constructor arguments are kept by reference and must outlive
// the object.
class Decompiler {
 public:
  Decompiler(const SheetNames& sheets, const std::vector<int>& ixti, const DecompileOptions& opt)
      : sheets_(sheets), ixti_(ixti), opt_(opt) {}

  std::string Run(std::span<const uint8_t> rgce) {
    if (rgce.empty()) throw FormulaError("empty formula");
    Reader r(rgce);
    while (!r.Done()) Token(r);
    // Operands left over mean that some token never consumed them, and an empty stack means that
    // only hint tokens were present. Either way there is no single text to return.
    if (stack_.size() != 1) throw FormulaError("formula tokens do not form one expression");
    return stack_.back().text;
  }

 private:
  Item Pop() {
    if (stack_.empty()) throw FormulaError("formula token without its operands");
    Item it = std::move(stack_.back());
    stack_.pop_back();
    return it;
  }
  void Push(std::string text, int prec) { stack_.push_back(Item{std::move(text), prec}); }

  static std::string Wrap(const Item& it, bool paren) { return paren ? "(" + it.text + ")" : it.text; }

  void Binary(const char* op, int prec) {
    // The right operand was pushed last, so it comes off first.
    Item b = Pop(), a = Pop();
    // Equal precedence needs parentheses on the right side only. Tokens a, b, c, subtract,
    // subtract give a-(b-c), while a, b, subtract, c, subtract give a-b-c. An operand that had its
    // own ptgParen arrives as kAtom and is not wrapped twice.
    Push(Wrap(a, a.prec < prec) + op + Wrap(b, b.prec <= prec), prec);
  }

  std::string Cell(unsigned row, unsigned colField) const {
    // Only the low byte is the column. The flag bits mean relative, hence the negations for the
    // absolute parameters of CellName.
    return CellName(int(row), int(colField & 0xFF), !(colField & 0x8000), !(colField & 0x4000));
  }

  // Shared-formula offsets: relative parts are signed offsets from the
  // formula's own cell, wrapping round the grid as Excel does.
  std::string RelCell(unsigned row, unsigned colField) const {
    bool rowRel = colField & 0x8000, colRel = colField & 0x4000;
    // The second addition of kRows brings a negative remainder back into the grid. From row 0, a
    // stored 0xFFFF is offset -1, giving -1 + 65536 = 65535, the last row.
    int r = rowRel ? ((opt_.baseRow + int16_t(row)) % kRows + kRows) % kRows : int(row);
    // Column offsets are signed bytes: from column 0, 0xFF is -1 and wraps to 255, column IV.
    int c = colRel ? ((opt_.baseCol + int8_t(colField & 0xFF)) % kCols + kCols) % kCols : int(colField & 0xFF);
    return CellName(r, c, !rowRel, !colRel);
  }

  // "Sheet!" for an EXTERNSHEET index, or nullopt when it names no sheet.
  bool SheetPrefix(unsigned ixti, std::string& out) const {
    // Two lookups, each with its own bounds check: the ixti into the map, then the mapped value
    // into the names. out is left untouched on failure.
    if (ixti >= ixti_.size()) return false;
    int s = ixti_[ixti];
    if (s < 0 || size_t(s) >= sheets_.names.size()) return false;
    out = QuoteSheetName(sheets_.names[size_t(s)]) + "!";
    return true;
  }

  static std::string Latin1OrUtf16(Reader& r, unsigned cch, bool wide) {
    std::string out;
    for (unsigned i = 0; i < cch; ++i) {
      char32_t u = wide ? r.U16() : r.U8();
      // cch counts 16-bit units, so the test on i + 1 keeps the peek from taking bytes of the next
      // token when the string ends in a high half.
      if (wide && u >= 0xD800 && u <= 0xDBFF && i + 1 < cch) {
        // A surrogate pair: peek at the low half.
        char32_t lo = r.U16();
        ++i;
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          continue;
        }
        // The high half had no partner. It becomes U+FFFD, and the unit just read is not lost but
        // goes through the checks below as a character of its own.
        AppendUtf8(out, 0xFFFD);
        u = lo;
      }
      if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
      AppendUtf8(out, u);
    }
    return out;
  }

  // The arguments are the top argc entries with the first one deepest, so they are read in place
  // from the bottom up and dropped together afterwards. argc may be 0, which gives "NAME()".
  void Call(const FunctionInfo& f, unsigned argc) {
    if (stack_.size() < argc) throw FormulaError(std::string(f.name) + " without its arguments");
    std::string text = std::string(f.name) + "(";
    for (size_t i = stack_.size() - argc; i < stack_.size(); ++i) {
      if (i != stack_.size() - argc) text += ',';
      // A union holds a bare comma, which would read as an argument separator: one union argument
      // must become F((A1,B1)), not F(A1,B1).
      text += Wrap(stack_[i], stack_[i].prec == kUnion);
    }
    stack_.resize(stack_.size() - argc);
    Push(text + ")", kAtom);
  }

  // Handles one token and must consume exactly its operand bytes, because nothing else marks where
  // the next token starts. Branches that discard the content therefore still read or skip all of
  // it.
  void Token(Reader& r) {
    unsigned op = r.U8();
    if (op < 0x20) {
      switch (op) {
        case 0x01: throw FormulaError("shared formula");
        case 0x02: throw FormulaError("table formula");
        case 0x03: return Binary("+", kAdd);
        case 0x04: return Binary("-", kAdd);
        case 0x05: return Binary("*", kMul);
        case 0x06: return Binary("/", kMul);
        case 0x07: return Binary("^", kPow);
        case 0x08: return Binary("&", kConcat);
        case 0x09: return Binary("<", kCmp);
        case 0x0A: return Binary("<=", kCmp);
        case 0x0B: return Binary("=", kCmp);
        case 0x0C: return Binary(">=", kCmp);
        case 0x0D: return Binary(">", kCmp);
        case 0x0E: return Binary("<>", kCmp);
        case 0x0F: return Binary(" ", kIsect);
        case 0x10: return Binary(",", kUnion);
        case 0x11: return Binary(":", kRange);
        case 0x12:
        case 0x13: {
          Item a = Pop();
          // Unary signs bind tighter than ^ and %, so negating a^b gives -(a^b), while the power
          // of a negated a is written -a^b without parentheses.
          return Push((op == 0x12 ? "+" : "-") + Wrap(a, a.prec < kUnary), kUnary);
        }
        case 0x14: {
          Item a = Pop();
          return Push(Wrap(a, a.prec < kPercent) + "%", kPercent);
        }
        case 0x15: {
          Item a = Pop();
          return Push("(" + a.text + ")", kAtom);
        }
        // An omitted argument is an empty text, which Call turns into two adjacent commas or a
        // trailing one, as in IF(A1,).
        case 0x16: return Push("", kAtom);
        case 0x17: {
          unsigned cch = r.U8();
          unsigned flags = r.U8();
          return Push(StringLiteral(Latin1OrUtf16(r, cch, flags & 1)), kAtom);
        }
        case 0x19: return Attr(r);
        case 0x1C: {
          unsigned code = r.U8();
          switch (code) {
            case 0x00: case 0x07: case 0x0F: case 0x17: case 0x1D: case 0x24: case 0x2A:
              return Push(ErrorText(ErrorCode(code)), kAtom);
          }
          throw FormulaError("unknown error code " + std::to_string(code));
        }
        case 0x1D: return Push(r.U8() ? "TRUE" : "FALSE", kAtom);
        case 0x1E: return Push(std::to_string(r.U16()), kAtom);
        case 0x1F: {
          double d = r.F64();
          if (!std::isfinite(d)) throw FormulaError("number token is not finite");
          // A negative literal starts with a minus sign and so ranks as a unary expression.
          // Arithmetic operators leave it bare, and only the tighter-binding reference operators
          // would wrap it.
          return Push(NumberLiteral(d), d < 0 ? kUnary : kAtom);
        }
      }
      throw FormulaError("unsupported formula token 0x" + Hex(op));
    }
    // Must come before the masking below, which drops the high bit: 0x84 would otherwise pass for
    // a cell reference.
    if (op >= 0x80) throw FormulaError("unsupported formula token 0x" + Hex(op));
    // Folds the three classes into one case: 0x24, 0x44 and 0x64 all become 0x24. The class has no
    // counterpart in the text.
    unsigned base = (op & 0x1F) | 0x20;  // the reference-class number of a classified token
    switch (base) {
      case 0x20: throw FormulaError("array constant in formula");
      case 0x21: {
        unsigned id = r.U16();
        int f = FindFunctionById(uint16_t(id));
        if (f < 0) throw FormulaError("unknown function number " + std::to_string(id));
        const FunctionInfo& info = Functions()[size_t(f)];
        if (info.minArgs != info.maxArgs)
          throw FormulaError(std::string(info.name) + " takes a variable argument count");
        return Call(info, unsigned(info.minArgs));
      }
      case 0x22: {
        unsigned argc = r.U8() & 0x7F;  // bit 7: prompt for arguments
        unsigned id = r.U16() & 0x7FFF;  // bit 15: command-equivalent
        // Function number 255 is not looked up in the table; its name is on the stack as the first
        // operand.
        if (id == 0xFF) return AddIn(argc);
        int f = FindFunctionById(uint16_t(id));
        if (f < 0) throw FormulaError("unknown function number " + std::to_string(id));
        return Call(Functions()[size_t(f)], argc);
      }
      case 0x23: {
        unsigned index = r.U16();
        r.Skip(2);
        // The stored index starts at 1, so 0 names nothing. An empty entry is treated like one
        // that is not there.
        if (opt_.names && index >= 1 && index <= opt_.names->size() && !(*opt_.names)[index - 1].empty())
          return Push((*opt_.names)[index - 1], kAtom);
        return Push("#NAME?", kAtom);
      }
      case 0x24: {
        unsigned row = r.U16(), col = r.U16();
        return Push(Cell(row, col), kAtom);
      }
      case 0x25: {
        unsigned r1 = r.U16(), r2 = r.U16(), c1 = r.U16(), c2 = r.U16();
        return Push(Cell(r1, c1) + ":" + Cell(r2, c2), kAtom);
      }
      // ptgMem*: a hint for the subexpression that follows, which itself
      // yields the operand; only the header is skipped.
      case 0x26:
      case 0x27:
      case 0x28: r.Skip(6); return;
      case 0x29:
      case 0x2E:
      case 0x2F: r.Skip(2); return;
      // Deleted references keep the operand size of the live ones, 4 bytes for a cell and 8 for an
      // area; the contents no longer matter.
      case 0x2A: r.Skip(4); return Push("#REF!", kAtom);
      case 0x2B: r.Skip(8); return Push("#REF!", kAtom);
      case 0x2C: {
        unsigned row = r.U16(), col = r.U16();
        if (opt_.baseRow < 0 || opt_.baseCol < 0) return Push("#REF!", kAtom);
        return Push(RelCell(row, col), kAtom);
      }
      case 0x2D: {
        unsigned r1 = r.U16(), r2 = r.U16(), c1 = r.U16(), c2 = r.U16();
        if (opt_.baseRow < 0 || opt_.baseCol < 0) return Push("#REF!", kAtom);
        return Push(RelCell(r1, c1) + ":" + RelCell(r2, c2), kAtom);
      }
      case 0x39: r.Skip(6); return Push("#NAME?", kAtom);
      case 0x3A: {
        unsigned ixti = r.U16(), row = r.U16(), col = r.U16();
        std::string sheet;
        // Tested only after all the fields are read, so an unknown sheet still leaves the reader
        // at the next token.
        if (!SheetPrefix(ixti, sheet)) return Push("#REF!", kAtom);
        return Push(sheet + Cell(row, col), kAtom);
      }
      case 0x3B: {
        unsigned ixti = r.U16(), r1 = r.U16(), r2 = r.U16(), c1 = r.U16(), c2 = r.U16();
        std::string sheet;
        if (!SheetPrefix(ixti, sheet)) return Push("#REF!", kAtom);
        return Push(sheet + Cell(r1, c1) + ":" + Cell(r2, c2), kAtom);
      }
      case 0x3C: r.Skip(6); return Push("#REF!", kAtom);
      case 0x3D: r.Skip(10); return Push("#REF!", kAtom);
    }
    throw FormulaError("unsupported formula token 0x" + Hex(op));
  }

  // ptgAttr: control-flow and layout hints the text form does not need,
  // except tAttrSum, which is SUM of the operand on the stack.
  void Attr(Reader& r) {
    unsigned grbit = r.U8();
    switch (grbit) {
      case 0x04: {  // tAttrChoose: jump table of cases + 1 offsets
        unsigned cases = r.U16();
        // The offsets number one more than the cases, two bytes each: 3 cases skip 8 bytes.
        r.Skip(2 * (size_t(cases) + 1));
        return;
      }
      case 0x10: {
        r.Skip(2);
        Item a = Pop();
        return Push("SUM(" + Wrap(a, a.prec == kUnion) + ")", kAtom);
      }
      case 0x01:  // tAttrSemi (volatile)
      case 0x02:  // tAttrIf
      case 0x08:  // tAttrGoto
      case 0x20:  // tAttrBaxcel (assignment in macros)
      case 0x21:
      case 0x40:  // tAttrSpace
      case 0x41:  // tAttrSpace, volatile
        r.Skip(2);
        return;
    }
    throw FormulaError("unknown ptgAttr 0x" + Hex(grbit));
  }

  // Add-in and macro functions: the first operand names the function.
  void AddIn(unsigned argc) {
    if (argc == 0 || stack_.size() < argc) throw FormulaError("add-in function without its name");
    Item name = stack_[stack_.size() - argc];
    // "#NAME?" is what an unresolved name or an external name token pushes, and an empty text is
    // an omitted argument. Neither can serve as a function name.
    if (name.text == "#NAME?" || name.text.empty()) throw FormulaError("add-in function");
    // A stand-alone entry so that Call can be reused; Call reads only its name. The name is a raw
    // pointer into fname, which has to live until Call returns.
    FunctionInfo f{"", 0xFF, 0, 30, 'V', "V", false, nullptr};
    std::string fname = name.text;
    f.name = fname.c_str();
    // Removes the name from beneath its arguments, so argc 3 with G, x, y on the stack becomes
    // Call with 2 and yields G(x,y).
    stack_.erase(stack_.end() - argc);
    Call(f, argc - 1);
  }

  static std::string Hex(unsigned v) {
    const char* d = "0123456789ABCDEF";
    return std::string{d[(v >> 4) & 15], d[v & 15]};
  }

  const SheetNames& sheets_;
  const std::vector<int>& ixti_;
  const DecompileOptions& opt_;
  std::vector<Item> stack_;
};

}  // namespace

// Parse reports failure through Ok(), which is turned into an exception here. The compiler walks
// nodes owned by f, so f must stay alive until Run returns.
std::vector<uint8_t> CompileFormula(std::string_view text, const SheetNames& sheets) {
  Formula f = Formula::Parse(text);
  if (!f.Ok()) throw FormulaError(f.Problem());
  return Compiler(sheets).Run(*f.Root());
}

std::string DecompileFormula(std::span<const uint8_t> rgce, const SheetNames& sheets,
                             const std::vector<int>& ixtiToSheet) {
  // With default options there is no base cell and no name list, so offset references become #REF!
  // and defined names #NAME?.
  return DecompileFormula(rgce, sheets, ixtiToSheet, DecompileOptions{});
}

std::string DecompileFormula(std::span<const uint8_t> rgce, const SheetNames& sheets,
                             const std::vector<int>& ixtiToSheet, const DecompileOptions& options) {
  return Decompiler(sheets, ixtiToSheet, options).Run(rgce);
}

}  // namespace xls
