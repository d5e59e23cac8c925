// The printing service drawn with Qt: the laid-out report
// (printing_layout.h) painted on a PDF writer, a printer or page images.
#include "app/printing.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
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

#include "app/chart_paint.h"
#include "app/printing_layout.h"
#include "app/printing_paint.h"
#include "platform/base/atomic_file.h"
#include "platform/text.h"

namespace app {

namespace printing {

namespace {

namespace fs = std::filesystem;

// Text pulled out of a PDF made with Noto CJK comes out as the wrong
// characters; this family extracts as what was drawn.
const char* const kFontFamily = "WenQuanYi Micro Hei";
// Read only when the font database does not already list the family, so a machine with the font
// installed properly never touches this path.
const char* const kFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A font with its glyphs cached per character. Cells are measured by adding
// advances and drawn as glyph runs, so no text is shaped at all: kerning is
// off and the table's texts (Chinese, digits, Latin) need no shaping. Text
// with characters outside the font or outside the BMP goes the painter's
// ordinary way.
class GlyphFont {
 public:
  // Builds the raw font from the font already bound to the device, so advances come out in that
  // device's units. Ascent and descent are divided back to points, because Text centres them in a
  // cell measured in points.
  GlyphFont(const QFont& font, QPaintDevice* device, double unitsPerPoint)
      : font_(font, device), raw_(QRawFont::fromFont(font_)), k_(unitsPerPoint) {
    QFontMetricsF metrics(font_, device);
    ascent_ = metrics.ascent() / k_;
    descent_ = metrics.descent() / k_;
    // A negative advance marks a slot not looked up yet. Zero cannot serve, since a character the
    // font lacks is stored with advance 0 and would be looked up again each time.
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
  // The returned reference stays good while further characters are looked up: the ASCII slots sit
  // in a fixed array, and an unordered_map keeps its elements in place when it grows.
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
    // The width is usable only when the result is true. A surrogate ends the measuring at once,
    // leaving a partial sum; a missing glyph above the space character only clears the flag, and
    // the loop goes on.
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
    // n goes in as the room in the index array and comes back as the number of glyphs found;
    // anything but one counts as a missing character.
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

 public:
  // Glyphs placed but not yet drawn, at device positions.
  QList<quint32> glyphs;
  // Runs parallel to glyphs: entry i places glyph i, so the two lists are always appended to and
  // cleared together.
  QList<QPointF> positions;
};

QFont MakeFont(const QString& family, double points, bool bold) {
  QFont f(family);
  f.setPointSizeF(points);
  f.setBold(bold);
  // Measure adds single advances, which equals the drawn width only when no pair of letters is
  // pulled together.
  f.setKerning(false);
  f.setHintingPreference(QFont::PreferNoHinting);  // the same advances on every device
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

}  // namespace

QString FontFamily() {
  // Only success is remembered. After a failure the next call goes through all the checks again,
  // so a font installed meanwhile is picked up.
  static bool found = false;
  const QString wanted = QString::fromLatin1(kFontFamily);
  if (found) return wanted;
  if (!QFontDatabase::families().contains(wanted)) {
    if (!fs::exists(kFontFile))
      Fail(std::string("打印需要中文字体 ") + kFontFamily + "，但找不到字体文件 " + kFontFile + "（请安装 fonts-wqy-microhei）");
    int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile));
    if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(wanted))
      Fail(std::string("无法加载中文字体文件 ") + kFontFile);
  }
  // Qt quietly substitutes another family for one it cannot use, so the family actually resolved
  // is compared with the one asked for.
  if (QFontInfo(QFont(wanted)).family() != wanted) Fail(std::string("中文字体 ") + kFontFamily + " 无法使用");
  found = true;
  return wanted;
}

// Holds the painter, document and geometry by reference, so all three must outlive it. The layout
// works in points and each drawing helper multiplies by k_ on the way out: a 600 dpi device gives
// 600 / 72 = 8.33 units a point. The painter must already be active, since its device is asked for
// the resolution. k_ and family_ are declared before the fonts because members are initialised in
// that order and the fonts use both.
struct PagePainter::Impl {
  Impl(QPainter& painter, const Document& doc, const PageGeometry& g)
      : p_(painter),
        doc_(doc),
        g_(g),
        k_(painter.device()->logicalDpiX() / 72.0),
        family_(FontFamily()),
        body_(MakeFont(family_, 8, false), painter.device(), k_),
        bold_(MakeFont(family_, 8, true), painter.device(), k_),
        title_(MakeFont(family_, 14, true), painter.device(), k_),
        gridPen_(QColor(0x9a, 0x9a, 0x9a), 0.4 * k_),
        rulePen_(QColor(0xd6, 0xd6, 0xd6), 0.3 * k_),
        darkPen_(QColor(0x40, 0x40, 0x40), 0.7 * k_),
        textPen_(Qt::black) {}

  // Paints from the top down, with y carrying the lower edge of what has been drawn so far. Fills
  // and lines go straight to the painter, while ordinary text is only collected and drawn by
  // FlushText at the end. The index counts from 0, and one outside the document throws from at().
  void Paint(int pageIndex) {
    const Page& page = doc_.pages.at(static_cast<size_t>(pageIndex));
    if (page.chart && doc_.chart) {
      // The chart brings its own heading.
      PaintChart(p_, QRectF(g_.left() * k_, g_.titleTop() * k_, g_.usableWidth() * k_, (g_.bodyBottom() - g_.titleTop()) * k_),
                 *doc_.chart);
      Foot(pageIndex);
      // This branch returns early, so it needs its own flush; without it the page number would
      // stay in the lists and come out on the next page painted.
      FlushText();
      return;
    }
    const Table& t = doc_.tables[static_cast<size_t>(page.table)];
    Header(t);
    const double left = g_.left();
    double y = g_.tableTop();
    const double width = t.Width();
    if (t.captions) {
      Fill(left, y, width, PageGeometry::kCaptionHeight, QColor(0xe4, 0xe8, 0xf0));
      for (const Column& c : t.columns) Text(bold_, left + c.x, y, c.width, PageGeometry::kCaptionHeight, Q(c.caption), false, true);
      // The pen is set after the captions, not before, because Text may fall back to PainterText,
      // which leaves the text pen in the painter. The same order holds wherever lines follow text.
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
    // Draws the rules from the start of the current stretch down to `to`, but does not move the
    // start; the caller does that after a group row. An empty stretch draws nothing, as when two
    // group rows follow each other.
    auto rules = [&](double to) {
      if (to <= stretch) return;
      p_.setPen(t.captions ? gridPen_ : darkPen_);
      // The last column's right edge is left to the frame. Writing c + 1 < size, not c < size - 1,
      // keeps a table without columns from wrapping round to a huge unsigned count.
      for (size_t c = 0; c + 1 < t.columns.size(); ++c) VLine(left + t.columns[c].x + t.columns[c].width, stretch, to);
      // Where rows are indented under their groups, the first column's left edge is not the
      // frame's, so it needs a rule of its own.
      if (t.indent > 0 && !t.columns.empty()) VLine(left + t.columns[0].x, stretch, to);
    };
    // A negative value means no group runs over from the page before; otherwise it is the row
    // index of the group heading to repeat. The stretch then starts below that heading so that no
    // rule crosses it.
    if (page.continued >= 0) {
      y = GroupRow(t, page.continued, left, y, true);
      stretch = y;
    }
    if (!page.broughtForward.empty()) y = RunningRow(t, page.broughtForward, left, y);
    for (int r = page.first; r < page.end; ++r) {
      if (t.kinds[static_cast<size_t>(r)] == RowKind::Group) {
        // The stretch above is closed before the group row is painted, and a new one starts at the
        // row's lower edge.
        rules(y);
        y = Row(t, r, left, y);
        stretch = y;
      } else {
        y = Row(t, r, left, y);
      }
    }
    if (!page.carriedForward.empty()) y = RunningRow(t, page.carriedForward, left, y);
    // Closes the last stretch. It comes after the carried-forward row, so the rules run through
    // that row too, and before the no-data row, which spans the whole width and must not be
    // crossed.
    rules(y);
    if (page.first == page.end) {
      Text(body_, left, y, width, kRowHeight, QStringLiteral("（没有数据）"), false);
      y += kRowHeight;
    }
    const double bottom = y;
    const double frameTop = g_.tableTop();
    // The frame is drawn once the rows are down, because their fills start at the left edge and
    // reach the right one and would paint over it.
    p_.setPen(darkPen_);
    VLine(left, frameTop, bottom);
    VLine(left + width, frameTop, bottom);
    if (t.captions) {
      p_.setPen(gridPen_);
      // A column starting at 0 coincides with the frame's left side, already drawn in the darker
      // pen.
      for (const Column& c : t.columns)
        if (c.x > 0) VLine(left + c.x, frameTop, frameTop + PageGeometry::kCaptionHeight);
      p_.setPen(darkPen_);
    }
    HLine(left, left + width, bottom);
    Foot(pageIndex);
    FlushText();
  }

 private:
  // Puts the document's lines, and the sheet name if there is one, into a single centred line with
  // four spaces between them. If that grows wider than the page, Text shortens it like a cell.
  void Header(const Table& t) {
    const double left = g_.left(), w = g_.usableWidth();
    Text(title_, left, g_.titleTop(), w, PageGeometry::kTitleHeight, Q(doc_.title), false, true);
    QString info;
    for (const std::string& line : doc_.lines) {
      if (!info.isEmpty()) info += QStringLiteral("    ");
      info += Q(line);
    }
    if (!t.subtitle.empty()) info += QStringLiteral("    工作表：") + Q(t.subtitle);
    Text(body_, left, g_.infoTop(), w, PageGeometry::kInfoHeight, info, false, true);
  }

  void Foot(int pageIndex) {
    QString s = QStringLiteral("第 %1 页 / 共 %2 页").arg(pageIndex + 1).arg(doc_.pages.size());
    Text(body_, g_.left(), g_.footTop(), g_.usableWidth(), PageGeometry::kFootHeight, s, false, true);
    // The check of the totals, once, where they end.
    if (pageIndex + 1 == static_cast<int>(doc_.pages.size()) && !doc_.reconciled.empty())
      Text(body_, g_.left(), g_.footTop(), g_.usableWidth() / 2 - 60, PageGeometry::kFootHeight, Q(doc_.reconciled), false);
  }

  // A group row spans the columns; a collapsed group's row also shows its
  // sums under their columns, its text running up to the first of them.
  double GroupRow(const Table& t, int r, double left, double y, bool continued) {
    const int level = t.levels[static_cast<size_t>(r)];
    const double h = kGroupHeight;
    const std::string* texts = t.Texts(r);
    const size_t n = t.TextCount(r);
    const double width = t.Width();
    const double x = left + kIndent * level;
    Fill(x, y, left + width - x, h, QColor(0xee, 0xf1, 0xf6));
    double textEnd = left + width;
    for (size_t c = 1; c < n && c - 1 < t.columns.size(); ++c) {
      if (texts[c].empty()) continue;
      const Column& col = t.columns[c - 1];
      // Takes the leftmost column that has a sum. With sums in columns at x 200 and 320 the
      // group's text may run to left + 200; with no sums it has the full width.
      textEnd = std::min(textEnd, left + col.x);
      Text(bold_, left + col.x, y, col.width, h, Q(texts[c]), col.right);
    }
    // Drawn after the loop because only then is the right limit of the text known.
    if (n > 0) Text(bold_, x, y, textEnd - x, h, continued ? Q(texts[0]) + QString::fromUtf8(kContinued) : Q(texts[0]), false);
    p_.setPen(gridPen_);
    HLine(x, left + width, y + h);
    return y + h;
  }

  // "承上页" / "过次页": the group's sums so far, as a footer shows them.
  double RunningRow(const Table& t, const std::vector<std::string>& texts, double left, double y) {
    const double width = t.Width();
    Fill(left + t.indent, y, width - t.indent, kRowHeight, QColor(0xf7, 0xf7, 0xf7));
    for (size_t c = 0; c < texts.size() && c < t.columns.size(); ++c)
      if (!texts[c].empty()) Text(bold_, left + t.columns[c].x, y, t.columns[c].width, kRowHeight, Q(texts[c]), t.columns[c].right);
    p_.setPen(gridPen_);
    HLine(left + t.indent, left + width, y + kRowHeight);
    return y + kRowHeight;
  }

  // Paints one row of whatever kind: background first, then the cells, then the line below. Group
  // rows go to GroupRow, whose texts are numbered differently.
  double Row(const Table& t, int r, double left, double y) {
    const RowKind kind = t.kinds[static_cast<size_t>(r)];
    if (kind == RowKind::Group) return GroupRow(t, r, left, y, false);
    const double h = RowHeight(kind);
    const std::string* texts = t.Texts(r);
    const size_t n = t.TextCount(r);
    const double width = t.Width();
    switch (kind) {
      case RowKind::Footer:
        Fill(left, y, width, h, QColor(0xe4, 0xe8, 0xf0));
        p_.setPen(darkPen_);
        HLine(left, left + width, y);
        break;
      case RowKind::GroupFooter: Fill(left + t.indent, y, width - t.indent, h, QColor(0xf7, 0xf7, 0xf7)); break;
      default: break;
    }
    // Plain rows, sheet cells and split rows use the body font; the remaining kinds, such as
    // footers, are set in bold.
    GlyphFont& font = kind == RowKind::Data || kind == RowKind::Sheet || kind == RowKind::Split ? body_ : bold_;
    const uint32_t first = t.firstText[static_cast<size_t>(r)];
    for (size_t c = 0; c < n && c < t.columns.size(); ++c) {
      if (texts[c].empty()) continue;
      const Column& col = t.columns[c];
      // rightCells, when filled, has one entry for each text of the whole table, so the cell is
      // found by the row's first text plus the column. When it is empty the column's own alignment
      // applies.
      const bool right = t.rightCells.empty() ? col.right : t.rightCells[first + c];
      Text(font, left + col.x, y, col.width, h, Q(texts[c]), right);
    }
    p_.setPen(kind == RowKind::Sheet ? darkPen_ : kind == RowKind::GroupFooter ? gridPen_ : rulePen_);
    // Sheet rows and footers are ruled from the frame; the others start at the indent, leaving the
    // strip beside grouped rows open.
    HLine(kind == RowKind::Sheet || kind == RowKind::Footer ? left : left + t.indent, left + width, y + h);
    return y + h;
  }

  // Places a text in a cell given in points; nothing appears until FlushText, except for text that
  // goes through PainterText. A cell no wider than its two paddings gets no text. Centring takes
  // precedence over right alignment.
  void Text(GlyphFont& font, double x, double y, double w, double h, const QString& s, bool right, bool center = false) {
    if (s.isEmpty() || w <= 2 * kPad) return;
    const double room = (w - 2 * kPad) * k_;
    double tw;
    const bool plain = font.Measure(s, tw);
    if (!plain) return PainterText(font, x, y, w, h, s, right, center);
    // Too long for its cell: as much as fits, then an ellipsis.
    qsizetype n = s.size();
    bool cut = false;
    // The ellipsis is reserved before each character is accepted. With room 100, eight characters
    // of 15 and an ellipsis of 15, the fifth fits (60 + 15 + 15 = 90) and the sixth does not (75 +
    // 15 + 15 = 105), so five are kept and tw becomes 90.
    if (tw > room) {
      const double ellipsis = font.Lookup(0x2026).advance;
      double used = 0;
      n = 0;
      while (n < s.size() && used + font.Lookup(s[n].unicode()).advance + ellipsis <= room) used += font.Lookup(s[n++].unicode()).advance;
      tw = used + ellipsis;
      cut = true;
    }
    double pen = (center ? x + w / 2 : right ? x + w - kPad : x + kPad) * k_ - (center ? tw / 2 : right ? tw : 0);
    // Centres the box from ascent to descent in the cell. With h 20, ascent 8 and descent 2 the
    // baseline lies 13 below the top, leaving 5 free above and 5 below.
    const double baseline = (y + (h + font.Ascent() - font.Descent()) / 2) * k_;
    auto put = [&](char16_t u) {
      const GlyphFont::Glyph& g = font.Lookup(u);
      font.glyphs.push_back(g.index);
      font.positions.push_back(QPointF(pen, baseline));
      pen += g.advance;
    };
    for (qsizetype i = 0; i < n; ++i) put(s[i].unicode());
    if (cut) put(0x2026);
  }
  // The page's text goes out as one glyph run per font: a PDF then holds
  // a few text objects a page rather than one per cell, which is most of
  // what writing and compressing it costs. Nothing drawn later covers text.
  void FlushText() {
    // The glyph run is painted in the painter's current pen, which at this point is usually that
    // of the last line drawn.
    p_.setPen(textPen_);
    for (GlyphFont* font : {&body_, &bold_, &title_}) {
      if (font->glyphs.isEmpty()) continue;
      QGlyphRun run;
      run.setRawFont(font->Raw());
      run.setGlyphIndexes(font->glyphs);
      run.setPositions(font->positions);
      p_.drawGlyphRun(QPointF(0, 0), run);
      // The lists start empty for the next page; the fonts and their cached glyphs are kept.
      font->glyphs.clear();
      font->positions.clear();
    }
  }
  // For text the glyph cache cannot handle, such as characters beyond the BMP. Qt shapes it and
  // may take missing characters from other fonts.
  void PainterText(GlyphFont& font, double x, double y, double w, double h, const QString& s, bool right, bool center) {
    // Sends out the text collected so far first, so that texts reach the device in the order they
    // were placed.
    FlushText();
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
  QString family_;
  GlyphFont body_, bold_, title_;
  QPen gridPen_, rulePen_, darkPen_, textPen_;
};

PagePainter::PagePainter(QPainter& painter, const Document& doc, const PageGeometry& g) : impl_(std::make_unique<Impl>(painter, doc, g)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
PagePainter::~PagePainter() = default;
void PagePainter::Paint(int page) { impl_->Paint(page); }

// Suits a single page: each call builds the fonts and glyph caches afresh. The document must have
// been laid out for landscape A4, as its page breaks and column widths are taken as they stand.
void PaintPage(QPainter& painter, const Document& doc, int page) {
  static const PageGeometry g = LandscapeA4();
  PagePainter(painter, doc, g).Paint(page);
}

}  // namespace printing

namespace {

using printing::Document;
using printing::PageGeometry;
using printing::PagePainter;
namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Margins are zero because PageGeometry carries its own; adding a device margin would shift and
// shrink the page a second time.
QPageLayout PageLayoutFor() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0), QPageLayout::Point);
}

// Says how far long work has come, on stderr, once it has taken a second:
// "打印：120 / 348 页", rewritten in place, then a line end.
class Progress {
 public:
  Progress(std::ostream& err, const char* what, int total) : err_(err), what_(what), total_(total) { clock_.start(); }
  ~Progress() {
    if (shown_) err_ << '\n' << std::flush;
  }
  // Silent for the first second, then at most one update in 200 ms, though the last page always
  // gets through after that first second. At 10 ms a page the first count appears near page 100
  // and the next near page 120.
  void Done(int done) {
    const qint64 now = clock_.elapsed();
    if (now < 1000 || (shown_ && now - last_ < 200 && done < total_)) return;
    err_ << '\r' << what_ << "：" << done << " / " << total_ << " 页" << std::flush;
    shown_ = true;
    last_ = now;
  }

 private:
  std::ostream& err_;
  const char* what_;
  int total_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  bool shown_ = false;
};

// Written whole or not at all (the platform's atomic write), so that a
// failed print leaves an earlier file alone. The name is used as the bytes
// given, never decoded: a name that is not UTF-8 is written as asked.
void WriteWhole(const std::string& path, const QByteArray& bytes, const std::string& what) {
  // Both kinds of failure leave as a runtime_error ready to show: a read-only target with its own
  // text, other system errors with the path and the system's reason.
  try {
    base::WriteFileAtomically(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  } catch (const base::ReadOnlyTarget& e) {
    Fail(e.what());
  } catch (const std::system_error& e) {
    Fail("无法写入" + what + " " + path + "：" + base::SystemErrorText(e.code().value()));
  }
}

// Paints every page on a paged device (a PDF writer or a printer).
// Pages [first, last] (from 0; last -1: to the end).
void PaintAll(QPagedPaintDevice& device, const Document& doc, const PageGeometry& g, const std::string& what, Progress& progress,
              int first = 0, int last = -1) {
  // Throws on the first failure, so a caller writing to memory never reaches the step that stores
  // the file.
  QPainter painter;
  if (!painter.begin(&device)) Fail("无法开始打印到" + what);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Made after begin, since it reads the device's resolution, and shared by all pages so that each
  // glyph is looked up once.
  PagePainter pages(painter, doc, g);
  if (last < 0 || last >= static_cast<int>(doc.pages.size())) last = static_cast<int>(doc.pages.size()) - 1;
  for (int i = first; i <= last; ++i) {
    // begin has already opened the first page, so a new one is asked for only between pages;
    // otherwise the output would start with a blank sheet.
    if (i > first && !device.newPage()) Fail("无法在" + what + "上开始新的一页");
    pages.Paint(i);
    progress.Done(i - first + 1);
  }
  // Ending explicitly lets a failure be reported; the painter's destructor would pass over it in
  // silence.
  if (!painter.end()) Fail("打印到" + what + "时出错");
}

// The PDF is built in memory, and the inner block destroys the writer and the buffer before the
// bytes are stored, so that they are complete by then.
void WritePdf(const std::string& path, const Document& doc, const PageGeometry& g, Progress& progress) {
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageLayout(PageLayoutFor());
    // Must be set before painting starts, because the painter's scale is taken from the resolution
    // at that moment.
    writer.setResolution(600);
    writer.setTitle(Q(doc.title));
    writer.setCreator(QStringLiteral("ticket-host"));
    PaintAll(writer, doc, g, "PDF 文件 " + path, progress);
  }
  WriteWhole(path, bytes, " PDF 文件");
}

std::string PageImageName(int page) {
  char name[32];
  // Pads to three digits at least: page 7 gives page-007.png and page 1000 gives page-1000.png.
  std::snprintf(name, sizeof name, "page-%03d.png", page);
  return name;
}

// One PNG per page; images left from a longer earlier preview are removed
// so that the folder shows this report only.
// A blank page image at `dpi`, and one page painted on it.
QImage BlankPage(const PageGeometry& g, double dpi) {
  // Adding 0.5 rounds to the nearest pixel: 842 points at 120 dpi are 1403.3, so 1403, and 595
  // points are 991.7, so 992.
  const int w = static_cast<int>(g.width / 72.0 * dpi + 0.5), h = static_cast<int>(g.height / 72.0 * dpi + 0.5);
  // The painter's scale comes from the image's stated density, so without this the page would be
  // drawn at the default resolution and not fill the image. 120 dpi becomes 4724 dots a metre.
  const int dotsPerMeter = static_cast<int>(dpi / 0.0254 + 0.5);
  QImage image(w, h, QImage::Format_RGB32);
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  return image;
}

void PaintOn(QImage& image, const Document& doc, const PageGeometry& g, int page) {
  // Also wipes the page before, as WritePageImages paints every page on the same image.
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  PagePainter pages(painter, doc, g);
  pages.Paint(page);
}

void WritePageImages(const fs::path& dir, const Document& doc, const PageGeometry& g, double dpi, Progress& progress) {
  QImage image = BlankPage(g, dpi);
  const int count = static_cast<int>(doc.pages.size());
  for (int i = 0; i < count; ++i) {
    PaintOn(image, doc, g, i);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    const fs::path file = dir / PageImageName(i + 1);
    if (!image.save(&buffer, "PNG")) Fail("无法写入预览页面 " + file.string());
    WriteWhole(file.string(), png, "预览页面");
    progress.Done(i + 1);
  }
  std::error_code ec;
  // Counts up from the first unused number and stops at the first file that is missing or cannot
  // be removed. After a five-page preview, a three-page one deletes page-004.png and page-005.png
  // and stops at page-006.png.
  for (int i = count + 1;; ++i) {
    const fs::path stale = dir / PageImageName(i);
    if (!fs::remove(stale, ec)) break;
  }
}

// Keeps its own copy of the settings, so later changes to the caller's do not reach it; the error
// stream is only referenced and must outlive the service.
class QtPrinting : public PrintService {
 public:
  QtPrinting(const HostSettings& settings, std::ostream& err) : settings_(settings), err_(err) {}

  void Print(vcl::TComponent* component, const std::string& unitCode, const std::string&) override {
    EnsureGui();
    const PageGeometry g = printing::LandscapeA4();
    Document doc = LayOut(component, unitCode, g);
    // A PDF file name takes precedence over any printer. The inner block ends the progress line
    // before the closing message is written.
    if (!settings_.pdfFile.empty()) {
      {
        Progress progress(err_, "打印", static_cast<int>(doc.pages.size()));
        WritePdf(settings_.pdfFile, doc, g, progress);
      }
      err_ << "已打印 " << doc.pages.size() << " 页到 " << settings_.pdfFile << '\n';
      return;
    }
    QPrinterInfo info = settings_.printer.empty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(Q(settings_.printer));
    if (info.isNull()) {
      if (settings_.printer.empty()) Fail("没有默认打印机；请在设置里指定 printer，或用 --pdf 打印到文件");
      std::string known;
      for (const QString& name : QPrinterInfo::availablePrinterNames()) known += (known.empty() ? "" : "、") + Utf8(name);
      Fail("找不到打印机“" + settings_.printer + "”" + (known.empty() ? "（没有可用的打印机）" : "（可用的打印机：" + known + "）"));
    }
    QPrinter printer(info, QPrinter::HighResolution);
    // Puts the origin at the corner of the paper instead of the printable area, which is where the
    // layout counts from.
    printer.setFullPage(true);
    printer.setPageLayout(PageLayoutFor());
    printer.setDocName(Q(doc.title));
    {
      Progress progress(err_, "打印", static_cast<int>(doc.pages.size()));
      PaintAll(printer, doc, g, "打印机 " + Utf8(info.printerName()), progress);
    }
    err_ << "已送往打印机 " << Utf8(info.printerName()) << "（" << doc.pages.size() << " 页）\n";
  }

  void Preview(vcl::TComponent* component, const std::string& unitCode, const std::string&) override {
    if (settings_.previewDir.empty()) Fail("没有设置预览目录（preview-dir 或 --preview）");
    const fs::path dir(settings_.previewDir);
    std::error_code ec;
    // The error is not acted on here: what counts is whether a directory exists afterwards, and
    // the code only adds the reason to the message.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) Fail("无法使用预览目录 " + settings_.previewDir + (ec ? "：" + ec.message() : ""));
    EnsureGui();
    const PageGeometry g = printing::LandscapeA4();
    Document doc = LayOut(component, unitCode, g);
    // With a PDF file set, the preview writes its PDF there and only the images go to the preview
    // folder.
    const std::string pdf = settings_.pdfFile.empty() ? (dir / "preview.pdf").string() : settings_.pdfFile;
    {
      // The PDF and the images: each page twice.
      Progress progress(err_, "预览", static_cast<int>(doc.pages.size()));
      WritePdf(pdf, doc, g, progress);
    }
    {
      Progress progress(err_, "预览图片", static_cast<int>(doc.pages.size()));
      WritePageImages(dir, doc, g, 120, progress);
    }
    err_ << "预览：" << doc.pages.size() << " 页，图片 " << (dir / PageImageName(1)).string();
    if (doc.pages.size() > 1) err_ << " … " << PageImageName(static_cast<int>(doc.pages.size()));
    err_ << "，PDF " << pdf << '\n';
  }

 private:
  Document LayOut(vcl::TComponent* component, const std::string& unitCode, const PageGeometry& g) {
    return LayOutReport(settings_, component, unitCode, g);
  }

  // Painting needs the GUI application the host made at start-up.
  static void EnsureGui() {
    // The cast also yields null when there is no application at all, so that case and a
    // console-only application both end here.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) Fail("没有 Qt 图形应用对象，无法打印（主程序应在启动时创建）");
  }

  HostSettings settings_;
  std::ostream& err_;
};

}  // namespace

printing::Document LayOutReport(const HostSettings& settings, vcl::TComponent* component, const std::string& unitCode,
                                const printing::PageGeometry& g) {
  printing::LayoutOptions options;
  options.title = settings.title;
  options.unitCode = unitCode;
  // Read once for the whole document, so all its pages show the same time.
  options.printTime = vcl::FormatDateTime(vcl::Now());
  options.groupPerPage = settings.pagePerGroup;
  return printing::LayOut(component, options, g);
}

// `page` counts from 0, and `g` must be the geometry the document was laid out with.
QImage PageImage(const printing::Document& doc, const printing::PageGeometry& g, int page, double dpi) {
  QImage image = BlankPage(g, dpi);
  PaintOn(image, doc, g, page);
  return image;
}

void PrintPages(QPrinter& printer, const printing::Document& doc, const printing::PageGeometry& g, int first, int last,
                std::ostream& err) {
  // These settings replace the page setup the printer came with, because the document is already
  // broken into pages for this layout.
  printer.setFullPage(true);
  printer.setPageLayout(PageLayoutFor());
  printer.setDocName(Q(doc.title));
  const std::string where = printer.outputFormat() == QPrinter::PdfFormat ? "PDF 文件 " + Utf8(printer.outputFileName())
                                                                          : "打印机 " + Utf8(printer.printerName());
  // A negative last stands for the final page: with 10 pages, first 2 and last -1 the count is 9 -
  // 2 + 1 = 8.
  Progress progress(err, "打印", (last < 0 ? static_cast<int>(doc.pages.size()) - 1 : last) - first + 1);
  PaintAll(printer, doc, g, where, progress, first, last);
}

std::unique_ptr<PrintService> MakePrintService(const HostSettings& settings, std::ostream& err) {
  return std::make_unique<QtPrinting>(settings, err);
}

}  // namespace app
