// Painting a laid-out report (printing_layout.h) with Qt. The PDF writer,
// the printer, the preview images and the desktop's preview window all
// paint pages through this one painter, so they show the same document.
#pragma once
#include <memory>

class QPainter;
class QString;

namespace app::printing {

struct Document;
struct PageGeometry;

class PagePainter {
 public:
  // The painter must be active on its device; the device's resolution
  // turns the layout's points into device units. Needs a QGuiApplication
  // (fonts) and keeps references to `doc` and `g`.
  PagePainter(QPainter& painter, const Document& doc, const PageGeometry& g);
  ~PagePainter();
  // Paints page `page` (from 0) on the painter's device as it stands; the
  // caller clears the device and starts new pages.
  void Paint(int page);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The CJK family every drawing of the report uses (WenQuanYi Micro Hei),
// registered from its file when fontconfig does not list it. Throws
// std::runtime_error when it cannot be had.
QString FontFamily();

// One page of a landscape A4 document, for a painter used once (say, a
// preview window's paint event).
void PaintPage(QPainter& painter, const Document& doc, int page);

}  // namespace app::printing
