// The printing service drawn with Qt: a grid's rows as a person sees them
// (TGridViewRows) or a spreadsheet book's used ranges, laid out once into
// pages and painted on a PDF writer, a printer or page images.
//
// Layout works in points on a landscape A4 page; each device converts with
// its own resolution, so the PDF and the preview images break pages alike.
#include "app/printing.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSaveFile>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGlyphRun>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPageLayout>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtGui/QRawFont>
#include <QtPrintSupport/QPrinter>
#include <QtPrintSupport/QPrinterInfo>

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/printing_layout.h"
#include "platform/controls.h"
#include "platform/grid.h"
#include "platform/gridview.h"
#include "platform/spreadsheet.h"
#include "platform/text.h"
#include "platform/xls/workbook.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// Text pulled out of a PDF made with Noto CJK comes out as the wrong
// characters; this family extracts as what was drawn.
const char* const kFontFamily = "WenQuanYi Micro Hei";
const char* const kFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// ---- the page, in points ----

struct PageGeometry {
  double width = 0, height = 0;
  double margin = 28;  // about 10 mm
  double titleTop() const { return margin; }
  static constexpr double kTitleHeight = 22, kInfoHeight = 14, kCaptionHeight = 18, kFootHeight = 14;
  double infoTop() const { return titleTop() + kTitleHeight; }
  double tableTop() const { return infoTop() + kInfoHeight + 4; }
  double bodyTop(bool captions) const { return tableTop() + (captions ? kCaptionHeight : 0); }
  double footTop() const { return height - margin - kFootHeight; }
  double bodyBottom() const { return footTop() - 6; }
  double left() const { return margin; }
  double usableWidth() const { return width - 2 * margin; }
};

PageGeometry LandscapeA4() {
  const QSizeF size = QPageSize(QPageSize::A4).size(QPageSize::Point);
  PageGeometry g;
  g.width = size.height();
  g.height = size.width();
  return g;
}

QPageLayout PageLayoutFor() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0), QPageLayout::Point);
}

// ---- what is laid out ----

enum class RowKind : uint8_t { Group, Data, GroupFooter, Footer, Sheet };

constexpr double kRowHeight = 14, kGroupHeight = 16, kTotalHeight = 16;
constexpr double kIndent = 10;  // per grouping level, as the grid indents its data rows
constexpr double kPad = 2.5;    // text inside a cell

double RowHeight(RowKind k) {
  switch (k) {
    case RowKind::Group: return kGroupHeight;
    case RowKind::Footer: return kTotalHeight;
    default: return kRowHeight;
  }
}

struct Column {
  QString caption;
  double x = 0, width = 0;  // from the table's left edge
  bool right = false;
};

// One grid view or one sheet: its columns and its rows' texts, converted once.
struct Table {
  QString subtitle;  // a sheet's name; empty for a grid
  bool captions = true;
  double indent = 0;  // room left of the columns for grouping levels
  std::vector<Column> columns;
  std::vector<RowKind> kinds;
  std::vector<uint8_t> levels;
  std::vector<uint32_t> firstText;  // row i's texts are texts[firstText[i] .. firstText[i+1])
  std::vector<QString> texts;
  std::vector<bool> rightCells;  // sheets: per text; grids align by column

  int Rows() const { return static_cast<int>(kinds.size()); }
  void BeginRow(RowKind k, int level) {
    kinds.push_back(k);
    levels.push_back(static_cast<uint8_t>(std::clamp(level, 0, 255)));
    firstText.push_back(static_cast<uint32_t>(texts.size()));
  }
  void EndRows() { firstText.push_back(static_cast<uint32_t>(texts.size())); }
  double Width() const { return columns.empty() ? indent : columns.back().x + columns.back().width; }
};

struct Page {
  int table = 0;
  int first = 0, end = 0;  // rows [first, end)
};

struct Document {
  QString family;  // the font
  QString title, unitCode, printTime;
  std::vector<Table> tables;
  std::vector<Page> pages;
};

// Spreads designed widths over the page width (or only shrinks them).
void PlaceColumns(Table& t, const std::vector<double>& widths, double available, bool stretch) {
  double total = 0;
  for (double w : widths) total += w;
  double scale = total > 0 && (stretch || total > available) ? available / total : 1.0;
  double x = t.indent;
  for (size_t i = 0; i < widths.size(); ++i) {
    t.columns[i].x = x;
    t.columns[i].width = widths[i] * scale;
    x += t.columns[i].width;
  }
}

void Paginate(Document& doc, int tableIndex, const PageGeometry& g, const std::vector<bool>& keep) {
  const Table& t = doc.tables[static_cast<size_t>(tableIndex)];
  printing::Paginator pager(g.bodyBottom() - g.bodyTop(t.captions));
  for (int r = 0; r < t.Rows(); ++r) pager.Add(RowHeight(t.kinds[static_cast<size_t>(r)]), keep[static_cast<size_t>(r)]);
  const auto& starts = pager.Starts();
  for (size_t p = 0; p < starts.size(); ++p)
    doc.pages.push_back({tableIndex, starts[p], p + 1 < starts.size() ? starts[p + 1] : t.Rows()});
}

// One pass over the rows as shown: texts converted, kinds kept, breaks decided.
void LayOutGrid(Document& doc, const vcl::TcxCustomGridTableView& view, const PageGeometry& g) {
  const vcl::TGridViewRows rows(view);
  Table t;
  const auto& cols = rows.Columns();
  int maxLevel = 0;
  const int count = rows.Count();
  t.kinds.reserve(static_cast<size_t>(count));
  t.texts.reserve(static_cast<size_t>(count) * cols.size());
  std::vector<bool> keep;
  keep.reserve(static_cast<size_t>(count));
  vcl::TGridViewRow row;
  for (int r = 0; r < count; ++r) {
    rows.Get(r, row);
    switch (row.Kind) {
      case vcl::TGridRowKind::Group:
        t.BeginRow(RowKind::Group, row.Level);
        t.texts.push_back(Q(row.Text));
        break;
      case vcl::TGridRowKind::Data: t.BeginRow(RowKind::Data, row.Level); break;
      case vcl::TGridRowKind::GroupFooter: t.BeginRow(RowKind::GroupFooter, row.Level); break;
      case vcl::TGridRowKind::Footer: t.BeginRow(RowKind::Footer, 0); break;
    }
    for (const auto& cell : row.Cells) t.texts.push_back(cell.Text.empty() ? QString() : Q(cell.Text));
    maxLevel = std::max(maxLevel, row.Kind == vcl::TGridRowKind::Group ? row.Level + 1 : row.Level);
    keep.push_back(row.Kind == vcl::TGridRowKind::Group);
  }
  t.EndRows();
  t.indent = kIndent * maxLevel;
  std::vector<double> widths;
  for (const auto& c : cols) {
    t.columns.push_back({Q(c.Caption), 0, 0, c.Alignment == vcl::TGridAlignment::Right});
    widths.push_back(std::max(c.Width, 1));
  }
  PlaceColumns(t, widths, g.usableWidth() - t.indent, true);
  doc.tables.push_back(std::move(t));
  Paginate(doc, static_cast<int>(doc.tables.size()) - 1, g, keep);
}

void LayOutSheet(Document& doc, vcl::TcxSpreadSheetBook& book, int index, const PageGeometry& g) {
  vcl::TcxSSBookSheet* sheet = book.GetPage(index);
  const int lastCol = sheet->LastCol(), lastRow = sheet->LastRow();
  if (lastCol < 0 || lastRow < 0) return;
  const xls::Sheet& stored = book.Workbook().GetSheet(static_cast<size_t>(index));
  Table t;
  t.subtitle = Q(sheet->Caption());
  t.captions = false;
  const size_t ncols = static_cast<size_t>(lastCol) + 1;
  t.columns.resize(ncols);
  // Columns the sheet gives a width keep it; the others fit their longest
  // text, counted in terminal columns (a Chinese character is two), so
  // that nothing is measured twice.
  std::vector<double> storedChars(ncols);
  std::vector<int> longest(ncols, 0);
  for (size_t c = 0; c < ncols; ++c) storedChars[c] = stored.ColumnWidth(static_cast<uint32_t>(c));
  std::vector<bool> keep;
  for (int r = 0; r <= lastRow; ++r) {
    t.BeginRow(RowKind::Sheet, 0);
    for (int c = 0; c <= lastCol; ++c) {
      std::string text = sheet->CellText(c, r);
      t.texts.push_back(text.empty() ? QString() : Q(text));
      if (!text.empty()) longest[static_cast<size_t>(c)] = std::max(longest[static_cast<size_t>(c)], vcl::DisplayWidth(text));
      // Numbers stand right and text left, cell by cell, as in the sheet.
      bool number = false;
      if (!text.empty()) {
        const vcl::Variant::Kind k = sheet->CellValue(c, r).kind();
        number = k == vcl::Variant::Kind::Integer || k == vcl::Variant::Kind::Float;
      }
      t.rightCells.push_back(number);
    }
    keep.push_back(false);
  }
  t.EndRows();
  constexpr double kPointsPerChar = 5.0, kPointsPerColumn = 4.2, kDefaultChars = 8.43, kWidest = 240;
  std::vector<double> widths(ncols);
  for (size_t c = 0; c < ncols; ++c)
    widths[c] = storedChars[c] > 0 ? storedChars[c] * kPointsPerChar
                                    : std::clamp(longest[c] * kPointsPerColumn + 2 * kPad + 1, kDefaultChars * kPointsPerChar, kWidest);
  PlaceColumns(t, widths, g.usableWidth(), false);
  doc.tables.push_back(std::move(t));
  Paginate(doc, static_cast<int>(doc.tables.size()) - 1, g, keep);
}

// ---- drawing ----

// A font with its glyphs cached per character. Cells are measured by adding
// advances and drawn as glyph runs, so no text is shaped at all: kerning is
// off and the table's texts (Chinese, digits, Latin) need no shaping. Text
// with characters outside the font or outside the BMP goes the painter's
// ordinary way.
class GlyphFont {
 public:
  GlyphFont(const QFont& font, QPaintDevice* device, double unitsPerPoint)
      : font_(font, device), raw_(QRawFont::fromFont(font_)), k_(unitsPerPoint) {
    QFontMetricsF metrics(font_, device);
    ascent_ = metrics.ascent() / k_;
    descent_ = metrics.descent() / k_;
    for (Glyph& g : ascii_) g.advance = -1;
  }
  const QFont& Font() const { return font_; }
  const QRawFont& Raw() const { return raw_; }
  double Ascent() const { return ascent_; }
  double Descent() const { return descent_; }

  struct Glyph {
    quint32 index = 0;  // 0: the font lacks it
    double advance = 0;  // device units
  };
  const Glyph& Lookup(char16_t u) {
    if (u < 128) {
      Glyph& g = ascii_[u];
      if (g.advance < 0) g = Make(u);
      return g;
    }
    auto it = other_.find(u);
    if (it == other_.end()) it = other_.emplace(u, Make(u)).first;
    return it->second;
  }
  // Device units; false when the text needs the painter's own text path.
  bool Measure(const QString& s, double& width) {
    width = 0;
    bool plain = true;
    for (QChar c : s) {
      if (c.isSurrogate()) return false;
      const Glyph& g = Lookup(c.unicode());
      if (g.index == 0 && c.unicode() > 0x20) plain = false;
      width += g.advance;
    }
    return plain;
  }

 private:
  Glyph Make(char16_t u) {
    const QChar c(u);
    Glyph g;
    int n = 1;
    raw_.glyphIndexesForChars(&c, 1, &g.index, &n);
    if (n != 1) g.index = 0;
    QPointF advance;
    if (g.index && raw_.advancesForGlyphIndexes(&g.index, &advance, 1)) g.advance = advance.x();
    return g;
  }
  QFont font_;
  QRawFont raw_;
  double k_;
  double ascent_ = 0, descent_ = 0;
  std::array<Glyph, 128> ascii_;
  std::unordered_map<char16_t, Glyph> other_;
};

QFont MakeFont(const QString& family, double points, bool bold) {
  QFont f(family);
  f.setPointSizeF(points);
  f.setBold(bold);
  f.setKerning(false);
  f.setHintingPreference(QFont::PreferNoHinting);  // the same advances on every device
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

// The CJK family, registered from its file when fontconfig does not list it.
QString FontFamily() {
  const QString wanted = QString::fromLatin1(kFontFamily);
  if (!QFontDatabase::families().contains(wanted)) {
    if (!fs::exists(kFontFile))
      Fail(std::string("打印需要中文字体 ") + kFontFamily + "，但找不到字体文件 " + kFontFile + "（请安装 fonts-wqy-microhei）");
    int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile));
    if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(wanted))
      Fail(std::string("无法加载中文字体文件 ") + kFontFile);
  }
  if (QFontInfo(QFont(wanted)).family() != wanted) Fail(std::string("中文字体 ") + kFontFamily + " 无法使用");
  return wanted;
}

class PagePainter {
 public:
  PagePainter(QPainter& painter, QPaintDevice* device, const Document& doc, const PageGeometry& g)
      : p_(painter),
        doc_(doc),
        g_(g),
        k_(device->logicalDpiX() / 72.0),
        body_(MakeFont(doc.family, 8, false), device, k_),
        bold_(MakeFont(doc.family, 8, true), device, k_),
        title_(MakeFont(doc.family, 14, true), device, k_),
        gridPen_(QColor(0x9a, 0x9a, 0x9a), 0.4 * k_),
        rulePen_(QColor(0xd6, 0xd6, 0xd6), 0.3 * k_),
        darkPen_(QColor(0x40, 0x40, 0x40), 0.7 * k_),
        textPen_(Qt::black) {}

  void Paint(int pageIndex) {
    const Page& page = doc_.pages[static_cast<size_t>(pageIndex)];
    const Table& t = doc_.tables[static_cast<size_t>(page.table)];
    Header(t);
    const double left = g_.left();
    double y = g_.tableTop();
    const double width = t.Width();
    if (t.captions) {
      Fill(left, y, width, PageGeometry::kCaptionHeight, QColor(0xe4, 0xe8, 0xf0));
      for (const Column& c : t.columns) Text(bold_, left + c.x, y, c.width, PageGeometry::kCaptionHeight, c.caption, false, true);
      p_.setPen(darkPen_);
      HLine(left, left + width, y);
      HLine(left, left + width, y + PageGeometry::kCaptionHeight);
      y += PageGeometry::kCaptionHeight;
    } else {
      p_.setPen(darkPen_);
      HLine(left, left + width, y);
    }
    // Column rules run down each stretch between group rows in one line
    // each, not per cell; group rows span the columns.
    double stretch = y;
    auto rules = [&](double to) {
      if (to <= stretch) return;
      p_.setPen(t.captions ? gridPen_ : darkPen_);
      for (size_t c = 0; c + 1 < t.columns.size(); ++c) VLine(left + t.columns[c].x + t.columns[c].width, stretch, to);
      if (t.indent > 0 && !t.columns.empty()) VLine(left + t.columns[0].x, stretch, to);
    };
    for (int r = page.first; r < page.end; ++r) {
      if (t.kinds[static_cast<size_t>(r)] == RowKind::Group) {
        rules(y);
        y = Row(t, r, left, y);
        stretch = y;
      } else {
        y = Row(t, r, left, y);
      }
    }
    rules(y);
    if (page.first == page.end) {
      Text(body_, left, y, width, kRowHeight, QStringLiteral("（没有数据）"), false);
      y += kRowHeight;
    }
    const double bottom = y;
    const double frameTop = g_.tableTop();
    p_.setPen(darkPen_);
    VLine(left, frameTop, bottom);
    VLine(left + width, frameTop, bottom);
    if (t.captions) {
      p_.setPen(gridPen_);
      for (const Column& c : t.columns)
        if (c.x > 0) VLine(left + c.x, frameTop, frameTop + PageGeometry::kCaptionHeight);
      p_.setPen(darkPen_);
    }
    HLine(left, left + width, bottom);
    Foot(pageIndex);
  }

 private:
  void Header(const Table& t) {
    const double left = g_.left(), w = g_.usableWidth();
    Text(title_, left, g_.titleTop(), w, PageGeometry::kTitleHeight, doc_.title, false, true);
    QString info = QStringLiteral("单位：") + doc_.unitCode;
    if (!t.subtitle.isEmpty()) info += QStringLiteral("    工作表：") + t.subtitle;
    Text(body_, left, g_.infoTop(), w, PageGeometry::kInfoHeight, info, false);
    Text(body_, left, g_.infoTop(), w, PageGeometry::kInfoHeight, QStringLiteral("打印时间：") + doc_.printTime, true);
  }

  void Foot(int pageIndex) {
    QString s = QStringLiteral("第 %1 页 / 共 %2 页").arg(pageIndex + 1).arg(doc_.pages.size());
    Text(body_, g_.left(), g_.footTop(), g_.usableWidth(), PageGeometry::kFootHeight, s, false, true);
  }

  double Row(const Table& t, int r, double left, double y) {
    const RowKind kind = t.kinds[static_cast<size_t>(r)];
    const int level = t.levels[static_cast<size_t>(r)];
    const double h = RowHeight(kind);
    const QString* texts = t.texts.data() + t.firstText[static_cast<size_t>(r)];
    const size_t n = t.firstText[static_cast<size_t>(r) + 1] - t.firstText[static_cast<size_t>(r)];
    const double width = t.Width();
    switch (kind) {
      case RowKind::Group: {
        const double x = left + kIndent * level;
        Fill(x, y, left + width - x, h, QColor(0xee, 0xf1, 0xf6));
        if (n > 0) Text(bold_, x, y, left + width - x, h, texts[0], false);
        p_.setPen(gridPen_);
        HLine(x, left + width, y + h);
        return y + h;
      }
      case RowKind::Footer:
        Fill(left, y, width, h, QColor(0xe4, 0xe8, 0xf0));
        p_.setPen(darkPen_);
        HLine(left, left + width, y);
        break;
      case RowKind::GroupFooter: Fill(left + t.indent, y, width - t.indent, h, QColor(0xf7, 0xf7, 0xf7)); break;
      default: break;
    }
    GlyphFont& font = kind == RowKind::Data || kind == RowKind::Sheet ? body_ : bold_;
    for (size_t c = 0; c < n && c < t.columns.size(); ++c) {
      if (texts[c].isEmpty()) continue;
      const Column& col = t.columns[c];
      const bool right = t.rightCells.empty() ? col.right : t.rightCells[t.firstText[static_cast<size_t>(r)] + c];
      Text(font, left + col.x, y, col.width, h, texts[c], right);
    }
    p_.setPen(kind == RowKind::Sheet ? darkPen_ : kind == RowKind::GroupFooter ? gridPen_ : rulePen_);
    HLine(kind == RowKind::Sheet || kind == RowKind::Footer ? left : left + t.indent, left + width, y + h);
    return y + h;
  }

  void Text(GlyphFont& font, double x, double y, double w, double h, const QString& s, bool right, bool center = false) {
    if (s.isEmpty()) return;
    const double room = (w - 2 * kPad) * k_;
    double tw;
    const bool plain = font.Measure(s, tw);
    if (!plain) return PainterText(font, x, y, w, h, s, right, center);
    // Too long for its cell: as much as fits, then an ellipsis.
    qsizetype n = s.size();
    bool cut = false;
    if (tw > room) {
      const double ellipsis = font.Lookup(0x2026).advance;
      double used = 0;
      n = 0;
      while (n < s.size() && used + font.Lookup(s[n].unicode()).advance + ellipsis <= room) used += font.Lookup(s[n++].unicode()).advance;
      tw = used + ellipsis;
      cut = true;
    }
    glyphs_.clear();
    positions_.clear();
    double pen = 0;
    auto put = [&](char16_t u) {
      const GlyphFont::Glyph& g = font.Lookup(u);
      glyphs_.push_back(g.index);
      positions_.push_back(QPointF(pen, 0));
      pen += g.advance;
    };
    for (qsizetype i = 0; i < n; ++i) put(s[i].unicode());
    if (cut) put(0x2026);
    const double tx = (center ? x + w / 2 : right ? x + w - kPad : x + kPad) * k_ - (center ? tw / 2 : right ? tw : 0);
    const double baseline = (y + (h + font.Ascent() - font.Descent()) / 2) * k_;
    QGlyphRun run;
    run.setRawFont(font.Raw());
    run.setGlyphIndexes(glyphs_);
    run.setPositions(positions_);
    p_.setPen(textPen_);
    p_.drawGlyphRun(QPointF(tx, baseline), run);
  }
  void PainterText(GlyphFont& font, double x, double y, double w, double h, const QString& s, bool right, bool center) {
    p_.setFont(font.Font());
    p_.setPen(textPen_);
    const int align = (center ? Qt::AlignHCenter : right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    p_.drawText(QRectF((x + kPad) * k_, y * k_, (w - 2 * kPad) * k_, h * k_), align, s);
  }
  void Fill(double x, double y, double w, double h, const QColor& c) { p_.fillRect(QRectF(x * k_, y * k_, w * k_, h * k_), c); }
  void HLine(double x1, double x2, double y) { p_.drawLine(QPointF(x1 * k_, y * k_), QPointF(x2 * k_, y * k_)); }
  void VLine(double x, double y1, double y2) { p_.drawLine(QPointF(x * k_, y1 * k_), QPointF(x * k_, y2 * k_)); }

  QPainter& p_;
  const Document& doc_;
  const PageGeometry& g_;
  double k_;
  GlyphFont body_, bold_, title_;
  QList<quint32> glyphs_;
  QList<QPointF> positions_;
  QPen gridPen_, rulePen_, darkPen_, textPen_;
};

// Paints every page on a paged device (a PDF writer or a printer).
void PaintAll(QPagedPaintDevice& device, const Document& doc, const PageGeometry& g, const std::string& what) {
  QPainter painter;
  if (!painter.begin(&device)) Fail("无法开始打印到" + what);
  painter.setRenderHint(QPainter::Antialiasing, false);
  PagePainter pages(painter, &device, doc, g);
  for (int i = 0; i < static_cast<int>(doc.pages.size()); ++i) {
    if (i > 0 && !device.newPage()) Fail("无法在" + what + "上开始新的一页");
    pages.Paint(i);
  }
  if (!painter.end()) Fail("打印到" + what + "时出错");
}

// Written whole or not at all: a failed print leaves an earlier file alone.
void WritePdf(const std::string& path, const Document& doc, const PageGeometry& g) {
  QSaveFile file(Q(path));
  if (!file.open(QIODevice::WriteOnly)) Fail("无法写入 PDF 文件 " + path + "：" + Utf8(file.errorString()));
  {
    QPdfWriter writer(&file);
    writer.setPageLayout(PageLayoutFor());
    writer.setResolution(600);
    writer.setTitle(doc.title);
    writer.setCreator(QStringLiteral("ticket-host"));
    PaintAll(writer, doc, g, "PDF 文件 " + path);
  }
  if (!file.commit()) Fail("无法写入 PDF 文件 " + path + "：" + Utf8(file.errorString()));
}

std::string PageImageName(int page) {
  char name[32];
  std::snprintf(name, sizeof name, "page-%03d.png", page);
  return name;
}

// One PNG per page; images left from a longer earlier preview are removed
// so that the folder shows this report only.
void WritePageImages(const fs::path& dir, const Document& doc, const PageGeometry& g, double dpi) {
  const int w = static_cast<int>(g.width / 72.0 * dpi + 0.5), h = static_cast<int>(g.height / 72.0 * dpi + 0.5);
  const int dotsPerMeter = static_cast<int>(dpi / 0.0254 + 0.5);
  QImage image(w, h, QImage::Format_RGB32);
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  const int count = static_cast<int>(doc.pages.size());
  for (int i = 0; i < count; ++i) {
    image.fill(Qt::white);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.setRenderHint(QPainter::TextAntialiasing, true);
      PagePainter pages(painter, &image, doc, g);
      pages.Paint(i);
    }
    const fs::path file = dir / PageImageName(i + 1);
    if (!image.save(Q(file.string()), "PNG")) Fail("无法写入预览页面 " + file.string());
  }
  std::error_code ec;
  for (int i = count + 1;; ++i) {
    const fs::path stale = dir / PageImageName(i);
    if (!fs::remove(stale, ec)) break;
  }
}

// ---- the service ----

const vcl::TForm* OwnerForm(const vcl::TComponent* c) {
  for (const vcl::TComponent* o = c ? c->Owner() : nullptr; o; o = o->Owner())
    if (auto* f = dynamic_cast<const vcl::TForm*>(o)) return f;
  return nullptr;
}

class QtPrinting : public PrintService {
 public:
  QtPrinting(const HostSettings& settings, std::ostream& err) : settings_(settings), err_(err) {}

  void Print(vcl::TComponent* component, const std::string& unitCode, const std::string&) override {
    EnsureGui();
    const PageGeometry g = LandscapeA4();
    Document doc = LayOut(component, unitCode, g);
    if (!settings_.pdfFile.empty()) {
      WritePdf(settings_.pdfFile, doc, g);
      err_ << "已打印到 " << settings_.pdfFile << "（" << doc.pages.size() << " 页）\n";
      return;
    }
    QPrinterInfo info = settings_.printer.empty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(Q(settings_.printer));
    if (info.isNull()) {
      if (settings_.printer.empty()) Fail("没有默认打印机；请在设置里指定 printer，或用 --pdf 打印到文件");
      Fail("找不到打印机“" + settings_.printer + "”");
    }
    QPrinter printer(info, QPrinter::HighResolution);
    printer.setFullPage(true);
    printer.setPageLayout(PageLayoutFor());
    printer.setDocName(doc.title);
    PaintAll(printer, doc, g, "打印机 " + Utf8(info.printerName()));
    err_ << "已送往打印机 " << Utf8(info.printerName()) << "（" << doc.pages.size() << " 页）\n";
  }

  void Preview(vcl::TComponent* component, const std::string& unitCode, const std::string&) override {
    if (settings_.previewDir.empty()) Fail("没有设置预览目录（preview-dir 或 --preview）");
    const fs::path dir(settings_.previewDir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) Fail("无法使用预览目录 " + settings_.previewDir + (ec ? "：" + ec.message() : ""));
    EnsureGui();
    const PageGeometry g = LandscapeA4();
    Document doc = LayOut(component, unitCode, g);
    const std::string pdf = settings_.pdfFile.empty() ? (dir / "preview.pdf").string() : settings_.pdfFile;
    WritePdf(pdf, doc, g);
    WritePageImages(dir, doc, g, 120);
    err_ << "预览：" << doc.pages.size() << " 页，图片 " << (dir / PageImageName(1)).string();
    if (doc.pages.size() > 1) err_ << " … " << PageImageName(static_cast<int>(doc.pages.size()));
    err_ << "，PDF " << pdf << '\n';
  }

 private:
  Document LayOut(vcl::TComponent* component, const std::string& unitCode, const PageGeometry& g) {
    if (!component) Fail("没有要打印的内容");
    Document doc;
    doc.family = FontFamily();
    std::string title = settings_.title;
    if (title.empty()) {
      if (const vcl::TForm* form = OwnerForm(component)) title = form->Caption();
    }
    doc.title = Q(title.empty() ? "报表" : title);
    doc.unitCode = Q(unitCode);
    doc.printTime = Q(vcl::FormatDateTime(vcl::Now()));
    if (auto* grid = dynamic_cast<vcl::TcxGrid*>(component)) {
      auto* view = dynamic_cast<vcl::TcxCustomGridTableView*>(grid->ActiveView());
      if (!view) Fail("表格 " + grid->Name() + " 没有可打印的表格视图");
      LayOutGrid(doc, *view, g);
    } else if (auto* book = dynamic_cast<vcl::TcxSpreadSheetBook*>(component)) {
      for (int i = 0; i < book->PageCount(); ++i) LayOutSheet(doc, *book, i, g);
      if (doc.pages.empty()) {
        doc.tables.emplace_back();
        doc.tables.back().captions = false;
        doc.pages.push_back({0, 0, 0});
      }
    } else {
      Fail("不能打印组件 " + component->Name() + "：只能打印表格和电子表格");
    }
    return doc;
  }

  // Painting needs the GUI application the host made at start-up.
  static void EnsureGui() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) Fail("没有 Qt 图形应用对象，无法打印（主程序应在启动时创建）");
  }

  HostSettings settings_;
  std::ostream& err_;
};

}  // namespace

std::unique_ptr<PrintService> MakePrintService(const HostSettings& settings, std::ostream& err) {
  return std::make_unique<QtPrinting>(settings, err);
}

}  // namespace app
