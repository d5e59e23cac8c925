// Spreadsheet formulas: text parser, evaluator with Excel's semantics, and the
// BIFF8 token form (rgce) the .xls reader and writer store.
//
// Text is always without the leading '='. References are A1 style with "$"
// for absolute parts, optionally behind a sheet name (Sheet2!A1,
// 'My Sheet'!A1:B2). Rows and columns are 0-based in every API below.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/decimal.h"  // base::NumberToText, the text of a number in a formula
#include "platform/xls/value.h"

namespace xls {

struct FormulaError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Sheet names by index for 3-D references; ixti == sheet index on write, so
// the writer's EXTERNSHEET must hold one entry per sheet, in sheet order.
struct SheetNames {
  std::vector<std::string> names;
};

// Text -> BIFF8 rgce bytes. Throws FormulaError on a syntax error, an unknown
// function or sheet, a reference outside BIFF8's 65536 x 256 grid, or a string
// longer than 255 characters.
std::vector<uint8_t> CompileFormula(std::string_view text, const SheetNames& sheets);

struct DecompileOptions {
  // The formula's own cell; ptgRefN/ptgAreaN offsets resolve against it.
  // Without it (-1) they decompile to #REF!.
  int baseRow = -1;
  int baseCol = -1;
  // Defined names by NAME record index (0-based; ptgName holds index + 1).
  // A ptgName without an entry decompiles to #NAME?.
  const std::vector<std::string>* names = nullptr;
};

// rgce -> text. ixtiToSheet maps an EXTERNSHEET index to a sheet index (-1
// unknown); a 3-D reference that does not map to a sheet becomes #REF!.
// Never reads out of bounds on bad bytes: throws FormulaError instead. Also
// throws for ptgExp/ptgTbl (shared formula or table: use the cached value),
// ptgArray, and unknown tokens or function ids.
std::string DecompileFormula(std::span<const uint8_t> rgce, const SheetNames& sheets,
                             const std::vector<int>& ixtiToSheet);
std::string DecompileFormula(std::span<const uint8_t> rgce, const SheetNames& sheets,
                             const std::vector<int>& ixtiToSheet, const DecompileOptions& options);

// A rectangle of cells, inclusive. sheet is a sheet index.
struct CellRange {
  int sheet = 0;
  int row1 = 0, col1 = 0, row2 = 0, col2 = 0;
  bool operator==(const CellRange&) const = default;
};

// The book gives cell values; ranges are walked through it.
struct CellSource {
  virtual ~CellSource() = default;
  virtual Value Cell(int sheet, int row, int col) const = 0;
  // -1 when no sheet has that name (the reference evaluates to #REF!).
  virtual int SheetIndex(std::string_view name) const = 0;
  // The smallest range of the sheet holding every cell that is not empty,
  // nullopt when there is none. Ranges are walked over it only, so that a
  // whole sheet costs what its cells cost. By default every cell may hold
  // a value.
  virtual std::optional<CellRange> UsedRange(int sheet) const;
  // True when the cell holds a formula calling SUBTOTAL: SUBTOTAL leaves
  // such cells out (the sums of inner groups are not counted twice).
  virtual bool HoldsSubtotal(int sheet, int row, int col) const;
};

// The parsed tree, shared by the evaluator and the BIFF8 compiler.
namespace formula_detail {
enum class Op : uint8_t { Add, Sub, Mul, Div, Pow, Concat, LT, LE, EQ, GE, GT, NE };
enum class Kind : uint8_t { Number, Text, Bool, Error, Missing, Ref, Paren, Neg, Plus, Percent, Chain, Call };

struct RefPart {
  int row = 0, col = 0;
  bool absRow = false, absCol = false;
};

// Operators of one precedence level form one Chain node (kids[0] ops[0]
// kids[1] ...), so long sums stay shallow.
struct Node {
  Kind kind = Kind::Missing;
  double number = 0;
  std::string text;  // Text: the string; Ref: the sheet name if hasSheet
  bool boolean = false;
  ErrorCode error = ErrorCode::Value;
  bool hasSheet = false;
  bool isArea = false;
  RefPart a, b;  // b only for areas; a is the top-left corner
  int func = -1;  // index into Functions()
  std::vector<Op> ops;
  std::vector<std::unique_ptr<Node>> kids;
};

class Evaluator;  // formula_eval.cpp
struct Result;

// Excel's built-in sheet functions as BIFF8 numbers them, with how the
// engine evaluates each: one table (formula_eval.cpp) for the parser, the
// evaluator, the BIFF8 compiler and decompiler. ret and args are token
// classes: 'V' value, 'R' reference, 'A' array, 'r' a reference handed
// through as the result (IF, CHOOSE); the last argument class repeats.
struct FunctionInfo {
  const char* name;
  uint16_t id;
  int8_t minArgs, maxArgs;
  char ret;
  const char* args;
  bool isVolatile;  // its value changes without any cell changing (NOW, RAND)
  Result (*evaluate)(Evaluator&, const Node& call);  // nullptr: not evaluated, #NAME?
};
std::span<const FunctionInfo> Functions();
int FindFunction(std::string_view name);  // case-insensitive; -1 if unknown
int FindFunctionById(uint16_t id);        // -1 if unknown
bool SheetNameNeedsQuotes(std::string_view name);
std::string QuoteSheetName(std::string_view name);  // quoted only when needed
std::string CellName(int row, int col, bool absRow, bool absCol);  // "$A$1"
std::string NumberLiteral(double d);  // shortest text that reads back exactly
std::string StringLiteral(std::string_view s);  // "a""b"
}  // namespace formula_detail

// A parsed formula, cheap to copy and reusable across evaluations.
class Formula {
 public:
  // Never throws. A syntax error, an unknown function or name, or nesting
  // deeper than MaxDepth leaves the formula not Ok; it keeps its text and
  // evaluates to FailureValue().
  static Formula Parse(std::string_view text);

  static constexpr int MaxDepth = 256;

  bool Ok() const { return root_ != nullptr; }
  // The text as given.
  const std::string& Text() const { return text_; }
  // Canonical text: upper-case names, no spaces, parentheses as written.
  // The original text when not Ok.
  std::string Normalized() const;
  // Why parsing failed; empty when Ok.
  const std::string& Problem() const { return problem_; }
  // #NAME? for an unknown function or name, #VALUE! for a syntax error.
  ErrorCode FailureValue() const { return failure_; }

  // Every reference in the formula, ranges as their bounds, resolved against
  // the formula's own sheet; references to unknown sheets are left out.
  std::vector<CellRange> Dependencies(int sheet, const CellSource& src) const;
  // True when the formula calls the function `name` (any case) anywhere.
  bool Calls(std::string_view name) const;

  const formula_detail::Node* Root() const { return root_.get(); }

 private:
  std::string text_;
  std::string problem_;
  ErrorCode failure_ = ErrorCode::Value;
  std::shared_ptr<const formula_detail::Node> root_;
};

// Evaluates with Excel's semantics (see formula_eval.cpp for the coercions). sheet
// is the formula's own sheet, used by references without a sheet name. A
// multi-cell range where one value is needed gives #VALUE! (no implicit
// intersection). Functions the compiler knows but the evaluator does not
// implement give #NAME?.
Value Evaluate(const Formula& f, int sheet, const CellSource& src);

// Every reference in the formula, for recalculation order. Same as
// f.Dependencies(sheet, src).
std::vector<CellRange> Dependencies(const Formula& f, int sheet, const CellSource& src);

// For a book that evaluates formula cells on demand from CellSource::Cell:
// Enter() before evaluating a formula cell, Leave() after. Enter() returns
// false for a cell already being evaluated (a circular reference) or when
// maxDepth cells are already nested; the book then returns CycleValue() for
// that cell instead of recursing. Evaluating in Dependencies() order keeps
// the nesting shallow.
class EvalGuard {
 public:
  explicit EvalGuard(int maxDepth = 1024) : maxDepth_(maxDepth) {}
  bool Enter(int sheet, int row, int col);
  void Leave(int sheet, int row, int col);
  static Value CycleValue() { return Value(ErrorCode::Ref); }

 private:
  struct Key {
    int sheet, row, col;
    bool operator==(const Key&) const = default;
  };
  std::vector<Key> active_;
  int maxDepth_;
};

}  // namespace xls
