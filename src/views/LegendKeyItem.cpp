/*
 * Draws a legend entry from a stored pen and text instead of from a plottable, taking font, text
 * colour, icon size and padding from the parent legend.
 */
#include "views/LegendKeyItem.h"

LegendKeyItem::LegendKeyItem(QCPLegend *legend, const QPen &pen, const QString &text)
    : QCPAbstractLegendItem(legend), m_pen(pen), m_text(text)
{
}

void LegendKeyItem::draw(QCPPainter *painter)
{
    painter->setFont(mParentLegend->font());
    painter->setPen(QPen(mParentLegend->textColor()));
    const QSize icon = mParentLegend->iconSize();
    const QRect text_rect = painter->fontMetrics().boundingRect(0, 0, 0, icon.height(), Qt::TextDontClip, m_text);
    const int text_top = mRect.y() + qMax(0, (icon.height() - text_rect.height()) / 2);
    painter->drawText(mRect.x() + icon.width() + mParentLegend->iconTextPadding(), text_top, text_rect.width(),
                      text_rect.height(), Qt::TextDontClip, m_text);
    const int middle = mRect.y() + qMax(icon.height(), text_rect.height()) / 2;
    painter->setPen(m_pen);
    painter->drawLine(QLineF(mRect.x(), middle, mRect.x() + icon.width(), middle));
}

QSize LegendKeyItem::minimumOuterSizeHint() const
{
    const QSize icon = mParentLegend->iconSize();
    const QFontMetrics metrics(mParentLegend->font());
    // Measures the text just as draw does; if the two differed, the text could outgrow the space
    // the layout gives it.
    const QRect text_rect = metrics.boundingRect(0, 0, 0, icon.height(), Qt::TextDontClip, m_text);
    return QSize(icon.width() + mParentLegend->iconTextPadding() + text_rect.width() + mMargins.left()
                     + mMargins.right(),
                 qMax(text_rect.height(), icon.height()) + mMargins.top() + mMargins.bottom());
}
