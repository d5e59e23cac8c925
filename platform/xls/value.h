// A cell value as a workbook stores it: empty, number, text, boolean or error.
#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace xls {

// Excel's error codes as BOOLERR and formula results carry them.
enum class ErrorCode : uint8_t {
  Null = 0x00,   // #NULL!
  Div0 = 0x07,   // #DIV/0!
  Value = 0x0F,  // #VALUE!
  Ref = 0x17,    // #REF!
  Name = 0x1D,   // #NAME?
  Num = 0x24,    // #NUM!
  NA = 0x2A,     // #N/A
};

const char* ErrorText(ErrorCode e);  // "#DIV/0!" and so on

struct Empty {
  bool operator==(const Empty&) const = default;
};

// Text is UTF-8.
class Value {
 public:
  Value() = default;
  Value(double n) : v_(n) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(bool b) : v_(b) {}
  Value(ErrorCode e) : v_(e) {}

  bool IsEmpty() const { return std::holds_alternative<Empty>(v_); }
  bool IsNumber() const { return std::holds_alternative<double>(v_); }
  bool IsText() const { return std::holds_alternative<std::string>(v_); }
  bool IsBool() const { return std::holds_alternative<bool>(v_); }
  bool IsError() const { return std::holds_alternative<ErrorCode>(v_); }

  double Number() const { return std::get<double>(v_); }
  const std::string& Text() const { return std::get<std::string>(v_); }
  bool Bool() const { return std::get<bool>(v_); }
  ErrorCode Error() const { return std::get<ErrorCode>(v_); }

  bool operator==(const Value&) const = default;

 private:
  std::variant<Empty, double, std::string, bool, ErrorCode> v_;
};

}  // namespace xls
