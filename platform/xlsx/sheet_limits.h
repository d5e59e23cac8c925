// The size of an .xlsx sheet: what the writer holds a book to and what the
// reader builds its book with, so a workbook read from an .xlsx takes cells
// anywhere the format allows.
#pragma once
#include "platform/xls/workbook.h"

namespace xlsx {

// 1,048,576 rows by 16,384 columns.
inline constexpr xls::SheetLimits kLimits{1048576, 16384};

}  // namespace xlsx
