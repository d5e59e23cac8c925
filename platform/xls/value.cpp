#include "platform/xls/value.h"

namespace xls {

const char* ErrorText(ErrorCode e) {
  switch (e) {
    case ErrorCode::Null: return "#NULL!";
    case ErrorCode::Div0: return "#DIV/0!";
    case ErrorCode::Value: return "#VALUE!";
    case ErrorCode::Ref: return "#REF!";
    case ErrorCode::Name: return "#NAME?";
    case ErrorCode::Num: return "#NUM!";
    case ErrorCode::NA: return "#N/A";
  }
  return "#N/A";
}

}  // namespace xls
