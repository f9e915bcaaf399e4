/*
 * Sets up the current-voltage plot with its second current axis, and floats the log switch and the
 * reset button over its top right corner. The legend is looked after just before each replot: it
 * is hidden while empty, otherwise wrapped into as many columns as its height needs and then moved
 * to a suitable corner. Code that changes the legend's entries therefore only has to ask for a
 * replot.
 */
#include "views/PlotView.h"

#include "util/KestovaWidgets.h"
#include "views/PlotViewBox.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QSpacerItem>
#include <QStyle>

#include <algorithm>

namespace {
const QColor kForeground(0x15, 0x16, 0x17);
constexpr int kRightAxisPenWidth = 2;
constexpr int kLegendOffset = 5;
const QColor kLegendBorder(83, 86, 90);
const QColor kLegendFill(235, 237, 245);
constexpr int kButtonInsetX = 75;
constexpr int kButtonInsetY = 5;
// Room between the floating controls and the plot's frame, which starts
// below them so that neither a frame line nor a tick label runs under them.
constexpr int kControlsClearance = 12;
}  // namespace

void PlotView::styleLegend(DoubleYPlot *graph)
{
    QCPLegend *legend = graph->legend;
    QCPLayoutInset *inset = graph->axisRect()->insetLayout();
    inset->setMargins(QMargins(kLegendOffset, kLegendOffset, kLegendOffset, kLegendOffset));
    // The legend is found among the inset's direct elements, as the alignment is set by index.
    inset->setInsetAlignment(inset->elements(false).indexOf(legend), Qt::AlignTop | Qt::AlignLeft);
    legend->setBorderPen(QPen(kLegendBorder));
    legend->setBrush(QBrush(kLegendFill));
    legend->setTextColor(kForeground);
    legend->setVisible(false);
}

PlotView::PlotView(QWidget *parent) : QGroupBox(parent)
{
    DoubleYPlot::setBackgroundOption(Qt::white);
    DoubleYPlot::setForegroundOption(kForeground);

    graph = new DoubleYPlot(QStringLiteral("Voltage"), QStringLiteral("V"),
                            QStringLiteral("Primary Current"), QStringLiteral("A"),
                            QStringLiteral("Secondary Current"), QStringLiteral("A"));
    QCPAxis *right = graph->getAxis(QStringLiteral("right"));
    const QPen right_pen(kForeground, kRightAxisPenWidth);
    right->setBasePen(right_pen);
    right->setTickPen(right_pen);
    right->setSubTickPen(right_pen);

    // No second current until a run measures one.
    right->setVisible(false);

    // The plot's own legend already lives inside the primary view's area.
    legend = graph->legend;
    styleLegend(graph);
    // An empty legend would show as a bare little box in the corner.
    connect(graph, &QCustomPlot::beforeReplot, this, [this] {
        legend->setVisible(legend->itemCount() > 0);
        if (legend->visible())
            placeLegend();
    });

    reset_btn = new BlueButton(QStringLiteral("Reset View"));
    log_check = new QCheckBox(QStringLiteral("Log |I|"));
    log_check->setChecked(false);
    // Sits above and to the right of the controls, holding them 5 pixels down and 75 pixels in
    // from the corner.
    spacer = new QSpacerItem(kButtonInsetX, kButtonInsetY);

    auto *layout = new QGridLayout(this);
    layout->addWidget(graph, 0, 0);
    auto *corner = new QGridLayout;
    corner->addItem(spacer, 0, 2);
    corner->addWidget(log_check, 1, 0);
    corner->addWidget(reset_btn, 1, 1);
    // Shares the plot's grid cell, which is what makes the controls float over it.
    layout->addLayout(corner, 0, 0, Qt::AlignTop | Qt::AlignRight);
    // Stacked above the plot, so that the controls are seen and get the mouse clicks.
    log_check->raise();
    reset_btn->raise();

    int spacing = corner->verticalSpacing();
    // A negative spacing means the layout has no single value, so the style is asked; its answer
    // may be negative too, hence the max() below.
    if (spacing < 0)
        spacing = style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, this);
    const int controls_bottom = kButtonInsetY + std::max(0, spacing)
                                + std::max(reset_btn->sizeHint().height(), log_check->sizeHint().height());
    // A floor under the automatic margins, which may still grow past it. With a spacing of 6 and a
    // button 24 high, the frame starts at least 5 + 6 + 24 + 12 = 47 pixels down.
    graph->axisRect()->setMinimumMargins(QMargins(0, controls_bottom + kControlsClearance, 0, 0));
}

// Each point goes through its own curve's axes, because the two views share the screen area but
// not the current scale. Only data points count, not the line drawn between them.
int PlotView::pointsUnder(const QRect &area) const
{
    int count = 0;
    for (const PlotViewBox *view : {graph->main_view, graph->right_axis}) {
        for (const QCPCurve *curve : view->curves()) {
            const QCPAxis *key_axis = curve->keyAxis();
            const QCPAxis *value_axis = curve->valueAxis();
            for (const QCPCurveData &point : *curve->data()) {
                const QPointF at(key_axis->coordToPixel(point.key), value_axis->coordToPixel(point.value));
                if (area.contains(at.toPoint()))
                    ++count;
            }
        }
    }
    return count;
}

void PlotView::fitLegend()
{
    // A grid in columns may hold empty cells: they are no entries.
    int count = 0;
    int tallest = 0;
    for (int k = 0; k < legend->elementCount(); ++k) {
        if (QCPLayoutElement *entry = legend->elementAt(k)) {
            ++count;
            tallest = std::max(tallest, entry->minimumOuterSizeHint().height());
        }
    }
    const QMargins margins = legend->margins();
    // The height left for entries once the gap to the frame and the legend's own margins are taken
    // off, both at top and bottom.
    const int room = graph->axisRect()->height() - 2 * kLegendOffset - margins.top() - margins.bottom();
    const int spacing = legend->rowSpacing();
    // Rows have one gap fewer than their number, so one spacing is added to the room before
    // dividing. With room 100, entries 18 high and spacing 3, 103 / 21 gives 4 rows; five would
    // need 102. The max() calls avoid a division by zero and a result of no rows.
    const int fit = std::max(1, (room + spacing) / std::max(1, tallest + spacing));
    int wrap = 0;  // one column
    if (fit < count) {
        // Both divisions round up. Nine entries with room for 8 need 2 columns, and the wrap
        // becomes 5, so they split 5 and 4 instead of 8 and 1.
        const int columns = (count + fit - 1) / fit;
        wrap = (count + columns - 1) / columns;
    }
    // Rearranges the entries only when something changed, as this runs at each replot. The wrap is
    // set first because the rearranging uses it; with rows filled first it is the number of rows
    // in a column.
    if (legend->wrap() != wrap || legend->fillOrder() != QCPLayoutGrid::foRowsFirst) {
        legend->setWrap(wrap);
        legend->setFillOrder(QCPLayoutGrid::foRowsFirst, true);
    }
}

void PlotView::placeLegend()
{
    // Comes first because the number of columns decides the legend's size, which is measured
    // below.
    fitLegend();
    QCPLayoutInset *inset = graph->axisRect()->insetLayout();
    const int index = inset->elements(false).indexOf(legend);
    Qt::Alignment corner = Qt::AlignTop | Qt::AlignLeft;
    // On the linear scale the top left is free of I-V curves. On the log
    // scale a plateau of |I| runs along the top, so the legend takes the
    // corner that hides the fewest points (the top left when it ties).
    if (graph->logCurrent()) {
        const QRect area = graph->axisRect()->rect().marginsRemoved(
            QMargins(kLegendOffset, kLegendOffset, kLegendOffset, kLegendOffset));
        const QSize size = legend->minimumOuterSizeHint();
        // -1 marks that no corner has been tried yet. The strict comparison keeps the earlier
        // corner on a tie: counts of 12, 0, 5 and 0 choose the bottom left.
        int fewest = -1;
        for (const Qt::Alignment candidate :
             {Qt::AlignTop | Qt::AlignLeft, Qt::AlignBottom | Qt::AlignLeft, Qt::AlignTop | Qt::AlignRight,
              Qt::AlignBottom | Qt::AlignRight}) {
            QRect box(QPoint(), size);
            box.moveTop(candidate & Qt::AlignTop ? area.top() : area.bottom() - size.height());
            box.moveLeft(candidate & Qt::AlignLeft ? area.left() : area.right() - size.width());
            const int hidden = pointsUnder(box);
            if (fewest < 0 || hidden < fewest) {
                fewest = hidden;
                corner = candidate;
            }
        }
    }
    if (inset->insetAlignment(index) != corner)
        inset->setInsetAlignment(index, corner);
}

void PlotView::changeEvent(QEvent *event)
{
    QGroupBox::changeEvent(event);
    // The plot is live exactly while this box is disabled. The event also arrives when a parent
    // widget is disabled or enabled.
    if (event->type() == QEvent::EnabledChange)
        graph->setLive(!isEnabled());
}

void PlotView::setSecondaryShown(bool shown)
{
    graph->yAxis2->setVisible(shown);
    graph->requestReplot();
}

void PlotView::clearPlot()
{
    graph->main_view->clear();
    graph->right_axis->clear();
    // With no entries left, the handler run before the replot hides the legend.
    legend->clearItems();
    graph->requestReplot();
}
