// A table drawn on a report page: headings in bold over a rule, rows of
// cells with their text wrapped to the column, an optional sample (a pixel's
// line and marker) before a row's first cell. Laid out for the painter it is
// drawn with; columns share the width by the fractions given.
#pragma once

#include <QPainter>
#include <QRectF>
#include <QStringList>
#include <QVector>

#include <functional>

class QCPPainter;

class ReportTable
{
public:
    using Sample = std::function<void(QCPPainter *painter, const QRectF &area)>;

    // `widths`: each column's share of the width (they are scaled to add up to 1).
    ReportTable(const QStringList &headings, const QVector<double> &widths);

    void addRow(const QStringList &cells, const Sample &sample = Sample());
    int rowCount() const { return m_rows.size(); }

    // Draws the table from the top of `area`; returns the height it took.
    double draw(QCPPainter *painter, const QRectF &area) const;

    static constexpr double kPadding = 3.0;
    static constexpr double kSampleWidth = 28.0;

private:
    struct Row
    {
        QStringList cells;
        Sample sample;
    };
    double rowHeight(QPainter *painter, const QStringList &cells, const QVector<double> &widths,
                     double first_indent) const;

    QStringList m_headings;
    QVector<double> m_widths;
    QVector<Row> m_rows;
};
