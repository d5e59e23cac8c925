// The host's printing service: paginated reports of grids and spreadsheet
// books, to a printer or a PDF file, and page images for preview.
#pragma once
#include <memory>
#include <ostream>

#include "app/host.h"
#include "app/printing_layout.h"

class QImage;
class QPrinter;

namespace app {

std::unique_ptr<PrintService> MakePrintService(const HostSettings& settings, std::ostream& err);

// The report's pages as the settings lay them out (title, unit code, print
// time, a page per group), the same for the PDF, the printer and the
// preview.
printing::Document LayOutReport(const HostSettings& settings, vcl::TComponent* component, const std::string& unitCode,
                                const printing::PageGeometry& g);
// One page as an image at `dpi`, painted as the preview's page images are.
QImage PageImage(const printing::Document& doc, const printing::PageGeometry& g, int page, double dpi);
// Pages [first, last] (from 0; last -1: to the end) on a printer the user
// chose, set up for the report's page. Throws, naming the printer.
void PrintPages(QPrinter& printer, const printing::Document& doc, const printing::PageGeometry& g, int first, int last,
                std::ostream& err);

}  // namespace app
