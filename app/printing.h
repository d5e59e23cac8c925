// The host's printing service: paginated reports of grids and spreadsheet
// books, to a printer or a PDF file, and page images for preview.
#pragma once
#include <memory>
#include <ostream>

#include "app/host.h"

namespace app {

std::unique_ptr<PrintService> MakePrintService(const HostSettings& settings, std::ostream& err);

}  // namespace app
