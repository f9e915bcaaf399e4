// Tick generator for an axis whose title carries an SI prefix: the ticks are
// placed on the real values and labelled in the prefixed unit (0.0005 A reads
// 500 on a "(μA)" axis). Used by DoubleYPlot.
#pragma once

#include <qcustomplot.h>

#include <QString>

class PrefixedAxisTicker : public QCPAxisTicker
{
public:
    // The SI prefix for a visible range and the factor its tick values are
    // divided by: a range reaching 2.5e-4 gives "μ" and 1e-6.
    struct Prefix
    {
        QString symbol;
        double scale = 1.0;
    };
    static Prefix prefixFor(const QCPRange &range);

    void setScale(double scale) { m_scale = scale; }
    double scale() const { return m_scale; }

protected:
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar, int precision) override;

private:
    double m_scale = 1.0;
};
