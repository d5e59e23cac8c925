/*
 * Keeps one cached chart of the grid and paints it on demand. A Reset or Layout notice from the
 * grid's data controller only marks the cache stale and asks for a repaint. The next paint, save
 * or copy goes through Chart(), which rebuilds at most once for a run of notices. A build that
 * throws leaves an empty chart and its reason in refused_, which the paint shows instead of a
 * picture and the context menu uses to disable its commands.
 */
#include "app/chart_view.h"

#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>

#include "app/chart_paint.h"
#include "platform/grid.h"

namespace app {

ChartView::ChartView(vcl::TcxCustomGridTableView& view, std::function<vcl::TReportHeading()> heading, QWidget* parent)
    : QWidget(parent), view_(&view), heading_(std::move(heading)) {
  setObjectName(QStringLiteral("Chart"));
  setAccessibleName(QStringLiteral("图表"));
  setMinimumSize(320, 200);
  client_ = view.DataController()->AddClient([this](const vcl::TcxDataNotice& notice) {
    if (notice.Change == vcl::TcxDataChange::Reset || notice.Change == vcl::TcxDataChange::Layout) Changed();
  });
}

ChartView::~ChartView() {
  // The view is held weakly: when the grid went first there is no controller left to sign off
  // from.
  if (vcl::TcxCustomGridTableView* view = view_.Get()) view->DataController()->RemoveClient(client_);
}

void ChartView::Changed() {
  stale_ = true;
  update();
}

const ChartData& ChartView::Chart() {
  if (!stale_) return chart_;
  // Cleared before the build, so a build that throws is not repeated at every paint but only after
  // the next notice.
  stale_ = false;
  chart_ = {};
  refused_.clear();
  if (vcl::TcxCustomGridTableView* view = view_.Get()) {
    try {
      chart_ = BuildChart(*view, ChartColumnsOf(*view), heading_());
    } catch (const std::exception& e) {
      refused_ = e.what();
    }
  }
  return chart_;
}

void ChartView::paintEvent(QPaintEvent*) {
  const ChartData& chart = Chart();
  QPainter p(this);
  if (!refused_.empty()) {
    p.fillRect(rect(), Qt::white);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(refused_));
    return;
  }
  PaintChart(p, QRectF(rect()), chart);
}

void ChartView::Save(const std::string& file) { WriteChart(Chart(), file); }

void ChartView::CopyToClipboard() {
  QImage image(kDefaultChartSize, QImage::Format_RGB32);
  QPainter p(&image);
  PaintChart(p, QRectF(image.rect()), Chart());
  // Ends the painting before the image is handed on; a painter must not be active on a picture
  // others read.
  p.end();
  QGuiApplication::clipboard()->setImage(image);
}

void ChartView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* save = menu.addAction(QStringLiteral("另存为图片…"));
  QAction* copy = menu.addAction(QStringLiteral("复制图表"));
  const bool drawable = refused_.empty();
  save->setEnabled(drawable);
  copy->setEnabled(drawable);
  QAction* chosen = menu.exec(event->globalPos());
  if (chosen == copy) CopyToClipboard();
  // A dismissed menu gives a null action, which equals neither entry and leaves here, as does a
  // finished copy.
  if (chosen != save) return;
  const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("保存图表"), QStringLiteral("图表.png"),
                                                    QStringLiteral("PNG 图片 (*.png);;SVG 图形 (*.svg)"));
  if (file.isEmpty()) return;
  try {
    Save(file.toStdString());
  } catch (const std::exception& e) {
    QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("保存图表失败：") + QString::fromStdString(e.what()));
  }
}

}  // namespace app
