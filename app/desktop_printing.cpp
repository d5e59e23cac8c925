/*
 * Sends a laid-out report to a printer, to a PDF or into a modal preview window. A print request
 * goes to the file service when the settings name a PDF, and otherwise through the print dialog.
 * The document and its geometry are locals of the calling method and the windows only refer to
 * them, so a window must be finished before that method returns. In the preview, toolbar actions
 * end in Go or SetZoom, which update the page image and then bring the toolbar in line with it.
 * The zoom lives in one static string shared by successive previews and the public accessors.
 */
#include "app/desktop_printing.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "app/printing.h"
#include "app/printing_layout.h"
#include "app/printing_paint.h"
#include "platform/application.h"

namespace app {

namespace {

using printing::Document;
using printing::PageGeometry;

// The preview at 100 %: a page as large as on paper on a common screen.
constexpr double kPreviewDpi = 96;

// One page at a zoom: the page image the preview folder gets, made at the
// zoom's resolution, so that the window shows exactly those pixels.
class PageView : public QWidget {
 public:
  PageView(const Document& doc, const PageGeometry& g) : doc_(doc), g_(g) { Render(); }
  // Takes a zero-based page and does not check it; PreviewDialog::Go clamps the number first.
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
    // The resolution carries the zoom: 1.25 gives 96 * 1.25 = 120 dpi. A document without pages
    // gives a null image, so no page is asked for that does not exist.
    image_ = doc_.pages.empty() ? QImage() : PageImage(doc_, g_, page_, kPreviewDpi * zoom_);
    // The widget is exactly as large as the image, which is what the scroll area takes its scroll
    // range from.
    setFixedSize(image_.size());
    // Pages of equal size cause no resize, so the repaint has to be asked for.
    update();
  }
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
  // The callers lay the pages out with LandscapeA4, so the dialog starts from the same
  // orientation.
  printer.setPageOrientation(QPageLayout::Landscape);
  QPrintDialog dialog(&printer, parent);
  dialog.setWindowTitle(QStringLiteral("打印"));
  const int pages = static_cast<int>(doc.pages.size());
  // The dialog counts pages from 1; an empty document still gets the valid range 1 to 1.
  dialog.setMinMax(1, std::max(pages, 1));
  dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintToFile |
                    QAbstractPrintDialog::PrintShowPageSize);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Zero-based and inclusive at both ends; without a chosen range this is the whole document.
  int first = 0, last = pages - 1;
  // A fromPage of 0 means that no range was set. Pages 3 to 5 of 10 become first 2 and last 4, and
  // the status below counts 4 - 2 + 1 = 3 pages.
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
    first = std::clamp(printer.fromPage() - 1, 0, pages - 1);
    // The lower bound is first, not 0, so a range typed backwards, such as 4 to 2, prints page 4
    // alone.
    last = std::clamp(printer.toPage() - 1, first, pages - 1);
  }
  PrintPages(printer, doc, g, first, last, err);
  // An output file name is there only when printing to a file; otherwise the printer's name is
  // shown.
  const QString where = printer.outputFileName().isEmpty() ? QStringLiteral("打印机 ") + printer.printerName() : printer.outputFileName();
  // Reached only when PrintPages returned; an exception from it leaves the status bar without a
  // success message.
  vcl::ShowStatus("已打印 " + std::to_string(last - first + 1) + " 页到 " + where.toStdString());
  return true;
}

namespace {

// What the next preview opens with: the last one's zoom.
std::string& StoredZoom() {
  // Kept as text, because a fit mode has to be worked out again for the next window's size and a
  // number could not say that.
  static std::string zoom = "1";
  return zoom;
}

// These values are exact in binary, so a factor read back from its text, such as "1.25", equals
// its step when SetZoom looks it up.
constexpr double kZoomSteps[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
const QString kFitWidth = QStringLiteral("fit-width"), kFitPage = QStringLiteral("fit-page");

// The preview window: a toolbar over a scroll area with one PageView. It keeps references to the
// document, the geometry and the message stream, which must outlive it.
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
    const int count = PageCount();
    first_ = bar->addAction(QStringLiteral("首页"), this, [this] { Go(0); });
    prev_ = bar->addAction(QStringLiteral("上一页"), this, [this] { Go(view_->Page() - 1); });
    page_ = new QSpinBox(this);
    page_->setObjectName(QStringLiteral("page"));
    page_->setAccessibleName(QStringLiteral("页码"));
    // The default value 0 moves to 1 here and emits valueChanged. The signal is connected below,
    // so that Go does not run before view_ exists.
    page_->setRange(1, std::max(count, 1));
    page_->setSuffix(QStringLiteral(" / %1").arg(count));
    // Typing 12 would otherwise go to page 1 first and render it on the way.
    page_->setKeyboardTracking(false);
    connect(page_, &QSpinBox::valueChanged, this, [this](int n) { Go(n - 1); });
    bar->addWidget(page_);
    next_ = bar->addAction(QStringLiteral("下一页"), this, [this] { Go(view_->Page() + 1); });
    last_ = bar->addAction(QStringLiteral("末页"), this, [this] { Go(PageCount() - 1); });
    first_->setShortcut(Qt::Key_Home);
    prev_->setShortcut(Qt::Key_PageUp);
    next_->setShortcut(Qt::Key_PageDown);
    last_->setShortcut(Qt::Key_End);
    bar->addSeparator();
    zoom_ = new QComboBox(this);
    zoom_->setObjectName(QStringLiteral("zoom"));
    zoom_->setAccessibleName(QStringLiteral("缩放"));
    for (double z : kZoomSteps) zoom_->addItem(Percent(z), z);
    // activated comes from the user's choice only, so the setCurrentIndex call in SetZoom does not
    // lead back here.
    connect(zoom_, &QComboBox::activated, this, [this](int i) { SetZoom(QString::number(zoom_->itemData(i).toDouble())); });
    bar->addWidget(zoom_);
    fitWidth_ = bar->addAction(QStringLiteral("适合宽度"), this, [this] { SetZoom(kFitWidth); });
    fitPage_ = bar->addAction(QStringLiteral("适合页面"), this, [this] { SetZoom(kFitPage); });
    // A click toggles a checkable action by itself; SetZoom sets both marks afterwards, so
    // clicking the active mode again leaves it checked.
    fitWidth_->setCheckable(true);
    fitPage_->setCheckable(true);
    bar->addSeparator();
    bar->addAction(QStringLiteral("打印"), this, [this] {
      // Only a finished print closes the preview; cancelling the print dialog returns to it.
      if (PrintWithDialog(doc_, g_, this, err_)) accept();
    });
    bar->addAction(QStringLiteral("关闭"), this, &QDialog::reject);

    view_ = new PageView(doc_, g_);
    scroll_ = new QScrollArea(this);
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll_->setBackgroundRole(QPalette::Dark);
    // The scroll area takes ownership of the view, which was created without a parent.
    scroll_->setWidget(view_);
    layout->addWidget(scroll_, 1);
    // Sized before the zoom is applied, since a fit depends on the room. The frame is unknown
    // until the window is shown, so showEvent does this again with its margins.
    FitIntoScreen(QSize(1000, 720), {});
    // The keys page through, rather than edit the page box.
    scroll_->setFocus();
    // The view already stands on page 0; this call sets the page box and the buttons to match.
    Go(0);
    SetZoom(QString::fromStdString(StoredZoom()));
  }
  PageView& View() const { return *view_; }
  int PageCount() const { return static_cast<int>(doc_.pages.size()); }
  // Moves to a zero-based page. Callers pass the current page plus or minus one unchecked: on the
  // last of 3 pages, next asks for 3 and is clamped to 2. An empty document stays at 0.
  void Go(int page) {
    const int count = PageCount();
    page = std::clamp(page, 0, std::max(count - 1, 0));
    if (page != view_->Page() || view_->Image().isNull()) view_->SetPage(page);
    // Without the blocker setValue would emit valueChanged and enter Go a second time. It holds
    // until the method returns.
    const QSignalBlocker quiet(page_);
    page_->setValue(page + 1);
    first_->setEnabled(page > 0);
    prev_->setEnabled(page > 0);
    next_->setEnabled(page + 1 < count);
    last_->setEnabled(page + 1 < count);
  }
  // A factor ("1.25"), "fit-width" or "fit-page"; anything else is 100 %.
  void SetZoom(const QString& zoom) {
    // Set before FitFactor is called, which reads fit_ to tell the two modes apart.
    fit_ = zoom == kFitWidth || zoom == kFitPage ? zoom : QString();
    double factor = fit_.isEmpty() ? zoom.toDouble() : FitFactor();
    // Text that is no number parses as 0 and falls back to 1.0. Written as a negated test so that
    // NaN, which fails every comparison, ends there too. Computed fit factors pass the same
    // limits.
    if (!(factor >= 0.1 && factor <= 8)) factor = 1.0;
    view_->SetZoom(factor);
    // A fit is stored by its name, not by the factor it gave in this window.
    StoredZoom() = (fit_.isEmpty() ? QString::number(factor) : fit_).toStdString();
    fitWidth_->setChecked(fit_ == kFitWidth);
    fitPage_->setChecked(fit_ == kFitPage);
    // A factor between the steps, such as 1.1, is not found and gives -1, as a fit does. With no
    // current item the box shows the placeholder, which carries the real percentage.
    const int step = fit_.isEmpty() ? zoom_->findData(factor) : -1;
    zoom_->setCurrentIndex(step);
    zoom_->setPlaceholderText(Percent(factor));
  }

 protected:
  // Once shown, the window's frame is known and counts as well.
  void showEvent(QShowEvent* event) override {
    QDialog::showEvent(event);
    const QRect outer = frameGeometry(), inner = geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    // A null margin means there is no frame to allow for, and the geometry set earlier stays.
    if (!frame.isNull()) FitIntoScreen(size(), frame);
  }
  void resizeEvent(QResizeEvent* event) override {
    QDialog::resizeEvent(event);
    // A fixed factor ignores the window's size. SetZoom resizes only the view inside the scroll
    // area, not the dialog, so this does not call itself.
    if (!fit_.isEmpty()) SetZoom(fit_);
  }

 private:
  static QString Percent(double factor) { return QStringLiteral("%1%").arg(qRound(factor * 100)); }

  // The factor at which the page's width (beside the vertical scroll bar
  // a longer page needs) or the whole page fits the scroll area's room.
  double FitFactor() const {
    // The room as if no scroll bars were shown; measured with them, a fit could switch between two
    // sizes as the bars come and go.
    const QSize room = scroll_->maximumViewportSize() - QSize(2, 2);  // a pixel each side for rounding
    const double perPoint = kPreviewDpi / 72.0;
    // At 4/3 pixels a point, a page 842 points wide takes about 1122.7 pixels at 100 %. With 998
    // pixels of room and a 16 pixel bar the factor is 982 / 1122.7, about 0.87.
    if (fit_ == kFitWidth) return (room.width() - scroll_->verticalScrollBar()->sizeHint().width()) / (g_.width * perPoint);
    // The smaller factor wins, so neither side of the page runs over.
    return std::min(room.width() / (g_.width * perPoint), room.height() / (g_.height * perPoint));
  }

  // The wanted size, within the available area of the screen the parent
  // is on (the window's frame around it), centred over the parent.
  void FitIntoScreen(QSize wanted, const QMargins& frame) {
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen) return resize(wanted);
    const QRect room = screen->availableGeometry() - frame;
    // Each side is limited by itself: 1000 x 720 in a room of 1366 x 700 becomes 1000 x 700.
    QRect r(QPoint(), wanted.boundedTo(room.size()));
    r.moveCenter(parentWidget() ? parentWidget()->window()->frameGeometry().center() : room.center());
    // QRect::right() is left + width - 1, hence the + 1: in a room from 0 to 1919 a width of 1000
    // may start at 920 at most. The size was bounded first, so the upper limit cannot fall below
    // the lower one.
    r.moveLeft(std::clamp(r.left(), room.left(), room.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), room.top(), room.bottom() - r.height() + 1));
    setGeometry(r);
  }

  const Document& doc_;
  const PageGeometry& g_;
  std::ostream& err_;
  // These widgets and actions belong to their Qt parents; nothing here deletes them.
  PageView* view_;
  QScrollArea* scroll_;
  QSpinBox* page_;
  QComboBox* zoom_;
  QAction *first_, *prev_, *next_, *last_, *fitWidth_, *fitPage_;
  QString fit_;  // empty: a factor
};

// The last line that has text, without its line break: "a\nb\n" gives "b". Empty text or line
// breaks alone give an empty string.
std::string LastLine(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Holds its own copy of the settings but only references to the stream and the parent window,
// which must outlive it.
class DesktopPrinting : public PrintService {
 public:
  DesktopPrinting(const HostSettings& settings, std::ostream& err, QWidget& parent)
      : settings_(settings), err_(err), parent_(parent), files_(MakePrintService(settings, said_)) {}

  void Print(vcl::TComponent* component, const std::string& unitCode, const std::string& formName) override {
    // A PDF named in the settings is printed to, as on the command line;
    // what that says goes to the status bar as well.
    if (!settings_.pdfFile.empty()) {
      // Emptied for each job, or the text of the job before would be reported again.
      said_.str({});
      try {
        files_->Print(component, unitCode, formName);
      } catch (...) {
        // What was said before the failure still reaches the message stream; the exception then
        // goes on to the caller.
        err_ << said_.str();
        throw;
      }
      const std::string said = said_.str();
      err_ << said;
      vcl::ShowStatus(LastLine(said));
      return;
    }
    const PageGeometry g = printing::LandscapeA4();
    const Document doc = LayOutReport(settings_, component, unitCode, g);
    // The result is dropped: cancelling the dialog is a normal end, not an error.
    PrintWithDialog(doc, g, &parent_, err_);
  }

  void Preview(vcl::TComponent* component, const std::string& unitCode, const std::string&) override {
    const PageGeometry g = printing::LandscapeA4();
    const Document doc = LayOutReport(settings_, component, unitCode, g);
    // Declared after doc and g and so destroyed before them, as its references need.
    PreviewDialog dialog(doc, g, &parent_, err_);
    dialog.exec();
  }

 private:
  HostSettings settings_;
  std::ostream& err_;
  QWidget& parent_;
  std::ostringstream said_;  // what the file printing says, declared before it
  std::unique_ptr<PrintService> files_;
};

}  // namespace

std::string PreviewZoom() { return StoredZoom(); }
// The text is taken unchecked; SetZoom checks it when the next preview opens. A preview already
// open does not change.
void SetPreviewZoom(const std::string& zoom) { StoredZoom() = zoom; }

std::unique_ptr<PrintService> MakeDesktopPrinting(const HostSettings& settings, std::ostream& err, QWidget& parent) {
  return std::make_unique<DesktopPrinting>(settings, err, parent);
}

}  // namespace app
