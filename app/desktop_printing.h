// Printing on the desktop: the print dialog (the CUPS printers, copies,
// page range) and a preview window that paints the very pages the PDF
// gets (zoom, page n / m, next and previous, print from the preview).
// With the pdf setting the pages go to that file, as on the command line.
#pragma once
#include <iosfwd>
#include <memory>

#include "app/host.h"

class QWidget;

namespace app {

std::unique_ptr<PrintService> MakeDesktopPrinting(const HostSettings& settings, std::ostream& err, QWidget& parent);

}  // namespace app
