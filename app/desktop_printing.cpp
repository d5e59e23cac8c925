#include "app/desktop_printing.h"

#include <QtGui/QPainter>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "app/printing.h"
#include "app/printing_layout.h"
#include "app/printing_paint.h"

namespace app {

namespace {

using printing::Document;
using printing::PageGeometry;

// One page at a zoom: the page image the preview folder gets, made at the
// zoom's resolution, so that the window shows exactly those pixels.
class PageView : public QWidget {
 public:
  PageView(const Document& doc, const PageGeometry& g) : doc_(doc), g_(g) { Render(); }
  void SetPage(int page) {
    page_ = page;
    Render();
  }
  void SetZoom(double zoom) {
    zoom_ = zoom;
    Render();
  }
  int Page() const { return page_; }
  double Zoom() const { return zoom_; }
  const QImage& Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(0, 0, image_);
  }

 private:
  void Render() {
    image_ = doc_.pages.empty() ? QImage() : PageImage(doc_, g_, page_, kScreenDpi * zoom_);
    setFixedSize(image_.size());
    update();
  }
  static constexpr double kScreenDpi = 96;
  const Document& doc_;
  const PageGeometry& g_;
  int page_ = 0;
  double zoom_ = 1.0;
  QImage image_;
};

}  // namespace

// The print dialog over the document's pages; false when the user
// cancelled. A print that fails throws, and the window's Print logs it.
bool PrintWithDialog(const Document& doc, const PageGeometry& g, QWidget* parent, std::ostream& err) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Landscape);
  QPrintDialog dialog(&printer, parent);
  dialog.setWindowTitle(QStringLiteral("打印"));
  const int pages = static_cast<int>(doc.pages.size());
  dialog.setMinMax(1, std::max(pages, 1));
  dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintToFile |
                    QAbstractPrintDialog::PrintShowPageSize);
  if (dialog.exec() != QDialog::Accepted) return false;
  int first = 0, last = pages - 1;
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
    first = std::clamp(printer.fromPage() - 1, 0, pages - 1);
    last = std::clamp(printer.toPage() - 1, first, pages - 1);
  }
  PrintPages(printer, doc, g, first, last, err);
  return true;
}

namespace {

class PreviewDialog : public QDialog {
 public:
  PreviewDialog(const Document& doc, const PageGeometry& g, QWidget* parent, std::ostream& err)
      : QDialog(parent), doc_(doc), g_(g), err_(err) {
    // The title the plug-in's preview timer looks for.
    setWindowTitle(QStringLiteral("打印预览"));
    setObjectName(QStringLiteral("PrintPreview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    layout->addWidget(bar);
    prev_ = bar->addAction(QStringLiteral("上一页"), this, [this] { Go(view_->Page() - 1); });
    next_ = bar->addAction(QStringLiteral("下一页"), this, [this] { Go(view_->Page() + 1); });
    prev_->setShortcut(Qt::Key_PageUp);
    next_->setShortcut(Qt::Key_PageDown);
    page_ = new QLabel(this);
    page_->setObjectName(QStringLiteral("page"));
    bar->addWidget(page_);
    bar->addSeparator();
    zoom_ = new QComboBox(this);
    zoom_->setObjectName(QStringLiteral("zoom"));
    for (int z : {50, 75, 100, 125, 150, 200}) zoom_->addItem(QStringLiteral("%1%").arg(z), z / 100.0);
    zoom_->setCurrentIndex(2);
    connect(zoom_, &QComboBox::currentIndexChanged, this, [this](int i) { view_->SetZoom(zoom_->itemData(i).toDouble()); });
    bar->addWidget(zoom_);
    bar->addSeparator();
    bar->addAction(QStringLiteral("打印"), this, [this] {
      if (PrintWithDialog(doc_, g_, this, err_)) accept();
    });
    bar->addAction(QStringLiteral("关闭"), this, &QDialog::reject);

    view_ = new PageView(doc_, g_);
    auto* scroll = new QScrollArea(this);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll->setBackgroundRole(QPalette::Dark);
    scroll->setWidget(view_);
    layout->addWidget(scroll, 1);
    resize(1000, 720);
    Go(0);
  }
  PageView& View() const { return *view_; }
  void Go(int page) {
    const int count = static_cast<int>(doc_.pages.size());
    page = std::clamp(page, 0, std::max(count - 1, 0));
    view_->SetPage(page);
    page_->setText(QStringLiteral(" 第 %1 页 / 共 %2 页 ").arg(page + 1).arg(count));
    prev_->setEnabled(page > 0);
    next_->setEnabled(page + 1 < count);
  }

 private:
  const Document& doc_;
  const PageGeometry& g_;
  std::ostream& err_;
  PageView* view_;
  QLabel* page_;
  QComboBox* zoom_;
  QAction *prev_, *next_;
};

class DesktopPrinting : public PrintService {
 public:
  DesktopPrinting(const HostSettings& settings, std::ostream& err, QWidget& parent)
      : settings_(settings), err_(err), parent_(parent), files_(MakePrintService(settings, err)) {}

  void Print(vcl::TComponent* component, const std::string& unitCode, const std::string& formName) override {
    // A PDF named in the settings is printed to, as on the command line.
    if (!settings_.pdfFile.empty()) return files_->Print(component, unitCode, formName);
    const PageGeometry g = printing::LandscapeA4();
    const Document doc = LayOutReport(settings_, component, unitCode, g);
    PrintWithDialog(doc, g, &parent_, err_);
  }

  void Preview(vcl::TComponent* component, const std::string& unitCode, const std::string&) override {
    const PageGeometry g = printing::LandscapeA4();
    const Document doc = LayOutReport(settings_, component, unitCode, g);
    PreviewDialog dialog(doc, g, &parent_, err_);
    dialog.exec();
  }

 private:
  HostSettings settings_;
  std::ostream& err_;
  QWidget& parent_;
  std::unique_ptr<PrintService> files_;
};

}  // namespace

std::unique_ptr<PrintService> MakeDesktopPrinting(const HostSettings& settings, std::ostream& err, QWidget& parent) {
  return std::make_unique<DesktopPrinting>(settings, err, parent);
}

}  // namespace app
