// Opening a workbook file of either format, told apart by its content (a
// zip archive is .xlsx, anything else goes to the .xls reader), never by
// its name's extension.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/xls/workbook.h"

namespace xlsx {

// Throws xls::FormatError as the format's reader does.
xls::Workbook ParseAnyWorkbook(std::span<const uint8_t> bytes);
// Reads the file and parses it; std::system_error if it cannot be read.
xls::Workbook LoadAnyWorkbook(const std::string& path);

}  // namespace xlsx
