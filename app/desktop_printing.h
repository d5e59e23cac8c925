// Printing on the desktop: the print dialog (the CUPS printers, copies,
// page range) and a preview window that paints the very pages the PDF
// gets (first, previous, page n / m, next, last; zoom steps, fit to the
// width or the whole page; print from the preview), inside the screen's
// available area. With the pdf setting the pages go to that file, as on
// the command line. After printing the status bar says how many pages went
// where.
#pragma once
#include <iosfwd>
#include <memory>
#include <string>

#include "app/host.h"

class QWidget;

namespace app {

std::unique_ptr<PrintService> MakeDesktopPrinting(const HostSettings& settings, std::ostream& err, QWidget& parent);

// The zoom the next preview opens with, the last preview's: a factor
// ("1.25" for 125 %), "fit-width" or "fit-page". For keeping it between
// runs; a text that is none of these opens at 100 %.
std::string PreviewZoom();
void SetPreviewZoom(const std::string& zoom);

}  // namespace app
