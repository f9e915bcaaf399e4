// A legend entry that stands for a group of curves rather than one: a short
// line in a colour and a line style, and its text ("Pixel 3" for every run's
// pixel 3 in red; a run's name beside its dashed line). The History window
// uses it when an overlay has more curves than one entry each could name.
#pragma once

#include <qcustomplot.h>

#include <QPen>
#include <QString>

class LegendKeyItem : public QCPAbstractLegendItem
{
    Q_OBJECT
public:
    LegendKeyItem(QCPLegend *legend, const QPen &pen, const QString &text);

    QPen pen() const { return m_pen; }
    QString text() const { return m_text; }

protected:
    void draw(QCPPainter *painter) override;
    QSize minimumOuterSizeHint() const override;

private:
    QPen m_pen;
    QString m_text;
};
