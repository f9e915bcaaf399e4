#include "views/ColumnScrollArea.h"

#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {
// Enough for the top panel and a scroll bar with room to move.
constexpr int kMinimumHeight = 160;
}  // namespace

ColumnScrollArea::ColumnScrollArea(QWidget *parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

int ColumnScrollArea::columnWidth() const
{
    const int column = widget() ? std::max(widget()->minimumSizeHint().width(), widget()->sizeHint().width()) : 0;
    // The scroll bar's room is kept whether it shows or not, so that the
    // panels do not jump sideways when it comes and goes.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return column + bar + 2 * frameWidth();
}

QSize ColumnScrollArea::sizeHint() const
{
    const int height = widget() ? widget()->sizeHint().height() + 2 * frameWidth() : kMinimumHeight;
    return QSize(columnWidth(), height);
}

QSize ColumnScrollArea::minimumSizeHint() const
{
    return QSize(columnWidth(), kMinimumHeight);
}
