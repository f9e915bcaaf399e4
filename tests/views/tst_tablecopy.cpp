// Ctrl+C on a table: the selection as tab-separated lines, the header first
// when whole rows are selected, as a spreadsheet pastes it.
#include "views/CampaignLifetimeTable.h"
#include "views/HistoryView.h"
#include "views/ResultsTableView.h"
#include "views/TableCopy.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QTableWidget>
#include <QtTest>

namespace {

// Three rows of four columns, one cell with a tab and a line break in it.
void fill(QTableWidget &table)
{
    // The size has to be set before the items, because a table widget does not take an item
    // outside its rows and columns.
    table.setColumnCount(4);
    table.setRowCount(3);
    table.setHorizontalHeaderLabels({"Pixel", "Sweep", "Isc (mA)", "FF"});
    const QStringList cells{"1", "Forward", "20.01", "0.71", "2", "Reverse", "19.5", "0.70",
                            "3", "Forward", "a\tb\nc", "\u2014"};
    // The flat list is laid out row by row: entry 6, "19.5", goes to row 1, column 2. The table
    // takes ownership of the items.
    for (int k = 0; k < cells.size(); ++k)
        table.setItem(k / 4, k % 4, new QTableWidgetItem(cells[k]));
}

struct Cell
{
    int row;
    int column;
};

}  // namespace

// Lets a list of cells be a column of the test table. Like other such declarations it has to stand
// outside the namespace and before the type is used there.
Q_DECLARE_METATYPE(QVector<Cell>)

class TestTableCopy : public QObject
{
    Q_OBJECT

private slots:
    void selectionAsTabSeparatedText_data()
    {
        QTest::addColumn<QVector<int>>("rows");  // whole rows
        QTest::addColumn<QVector<Cell>>("cells");
        QTest::addColumn<int>("hidden");  // a hidden column, or -1
        QTest::addColumn<QString>("text");
        QTest::newRow("one whole row, with the header")
            << QVector<int>{1} << QVector<Cell>{} << -1 << "Pixel\tSweep\tIsc (mA)\tFF\n2\tReverse\t19.5\t0.70\n";
        // Row 2 is selected before row 0, yet row 0 comes first. The tab and the line break inside
        // a cell are copied as blanks, as otherwise "a b c" would spread over two columns and two
        // lines.
        QTest::newRow("rows in table order, whatever the order selected")
            << QVector<int>{2, 0} << QVector<Cell>{} << -1
            << "Pixel\tSweep\tIsc (mA)\tFF\n1\tForward\t20.01\t0.71\n3\tForward\ta b c\t\u2014\n";
        // Column 1 has no selected cell and drops out altogether. Column 0 is used by the first
        // line, so the second starts with a tab to keep 19.5 under 20.01.
        QTest::newRow("some cells: no header, a gap stays empty")
            << QVector<int>{} << QVector<Cell>{{0, 0}, {0, 2}, {1, 2}} << -1 << "1\t20.01\n\t19.5\n";
        QTest::newRow("one cell") << QVector<int>{} << QVector<Cell>{{1, 3}} << -1 << "0.70\n";
        // The row still counts as whole although one of its columns is hidden, so the header is
        // there, without "Sweep".
        QTest::newRow("a hidden column is left out")
            << QVector<int>{0} << QVector<Cell>{} << 1 << "Pixel\tIsc (mA)\tFF\n1\t20.01\t0.71\n";
        // Gives no text at all, not even a line end.
        QTest::newRow("nothing selected") << QVector<int>{} << QVector<Cell>{} << -1 << "";
    }

    void selectionAsTabSeparatedText()
    {
        QFETCH(QVector<int>, rows);
        QFETCH(QVector<Cell>, cells);
        QFETCH(int, hidden);
        QFETCH(QString, text);
        QTableWidget table;
        fill(table);
        // Each selection then adds to the ones before it. In the default mode a second selectRow
        // would replace the first.
        table.setSelectionMode(QAbstractItemView::MultiSelection);
        if (hidden >= 0)
            table.setColumnHidden(hidden, true);
        for (int row : rows)
            table.selectRow(row);
        for (const Cell &cell : cells)
            table.item(cell.row, cell.column)->setSelected(true);
        QCOMPARE(TableCopy::selectionText(&table), text);
    }

    void copyKeysPutTheResultsOnTheClipboard()
    {
        ResultsTableView view;
        FiguresOfMerit figures;
        figures.isc = 0.02;
        figures.fill_factor = 0.7;
        view.setLines({{1, FiguresOfMerit::Sweep::Forward, figures}, {2, FiguresOfMerit::Sweep::Reverse, figures}});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The key press is handled by the widget that has the focus, so the window has to be shown
        // and the table focused first.
        view.table->setFocus();
        view.table->selectRow(1);
        // Empties the clipboard, so that text left from earlier cannot pass for the copy.
        QApplication::clipboard()->clear();
        QTest::keySequence(view.table, QKeySequence::Copy);
        const QStringList lines = QApplication::clipboard()->text().split('\n');
        QCOMPARE(lines.size(), 3);  // header, the row, and the last line's end
        QVERIFY2(lines[0].startsWith("Pixel\tSweep\tIsc (mA)\tVoc"), qPrintable(lines[0]));
        // The figure is held in SI units and copied in the heading's: 0.02 A becomes 20 mA.
        QCOMPARE(lines[1].section('\t', 0, 2), QStringLiteral("2\tReverse\t20"));
        // One tab fewer than there are columns. Figures that were not set leave an empty field, so
        // later columns stay under their headings.
        QCOMPARE(lines[1].count('\t'), ResultsTableView::columnTitles().size() - 1);
    }

    // One unit per figure in every table, whatever the values: the results
    // table, the History window's figures and the campaign's lifetimes. What
    // Ctrl+C copies is every digit in the heading's unit, nothing where a
    // figure is missing.
    void eachFigureHasOneUnitInEveryTable_data()
    {
        QTest::addColumn<QString>("figure");
        QTest::addColumn<QString>("heading");  // results and History tables
        QTest::addColumn<QString>("lifetime");  // lifetime table; empty: not there
        QTest::addColumn<double>("small");      // SI values of two pixels, far apart
        QTest::addColumn<double>("large");
        QTest::addColumn<double>("unit");  // in SI
        // In mA the copied cells have to be -0.002345678 and -12.3456789: one unit for both,
        // although they lie more than three powers of ten apart.
        QTest::newRow("Isc") << "isc" << "Isc (mA)" << "Isc\n(mA)" << -2.345678e-6 << -0.0123456789 << 1e-3;
        QTest::newRow("Voc") << "voc" << "Voc (V)" << "Voc\n(V)" << 0.0123456789 << 1.0123456789 << 1.0;
        QTest::newRow("Pmax") << "pmax" << "Pmax (mW)" << "" << 1.5e-6 << 0.0123456789 << 1e-3;
        // In kilo-ohms 950 becomes 0.95 and 2.5e7 becomes 25000. The empty lifetime heading ends
        // this row before the lifetime table.
        QTest::newRow("Rsh") << "rsh" << "Rsh (k\u03a9)" << "" << 950.0 << 2.5e7 << 1e3;
    }

    void eachFigureHasOneUnitInEveryTable()
    {
        QFETCH(QString, figure);
        QFETCH(QString, heading);
        QFETCH(QString, lifetime);
        QFETCH(double, small);
        QFETCH(double, large);
        QFETCH(double, unit);
        // Every digit, in the heading's unit; nothing for the missing figure.
        const auto copiedRight = [&](const QStringList &copied) {
            // The size is checked first, so the indexing after it stays within the list. The
            // numbers are compared with a relative tolerance, which works because none of them is
            // zero.
            return copied.size() == 3 && qFuzzyCompare(copied[0].toDouble(), small / unit)
                   && qFuzzyCompare(copied[1].toDouble(), large / unit) && copied[2].isEmpty();
        };
        // Sets one figure and leaves the others missing. A name that is none of the first three
        // falls through to rsh.
        const auto figuresWith = [&](std::optional<double> value) {
            FiguresOfMerit f;
            if (figure == "isc")
                f.isc = value;
            else if (figure == "voc")
                f.voc = value;
            else if (figure == "pmax")
                f.pmax = value;
            else
                f.rsh = value;
            return f;
        };
        const QVector<ResultsTableView::Line> lines{{1, FiguresOfMerit::Sweep::Forward, figuresWith(small)},
                                                    {2, FiguresOfMerit::Sweep::Forward, figuresWith(large)},
                                                    {3, FiguresOfMerit::Sweep::Forward, figuresWith(std::nullopt)}};
        // The column's cells: shown, copied.
        const auto column = [](QAbstractItemView *view, int index, int first_row = 0) {
            // Selects the cells of a single column, so no row is whole and the copied text has no
            // header line.
            view->clearSelection();
            for (int row = first_row; row < view->model()->rowCount(); ++row)
                view->selectionModel()->select(view->model()->index(row, index), QItemSelectionModel::Select);
            // Two values and an empty cell give "x\ny\n\n", which splits into four parts. Dropping
            // the last leaves three, with the empty one kept for the missing figure.
            QStringList parts = TableCopy::selectionText(view).split('\n');
            parts.removeLast();  // after the last line's end
            return parts;
        };

        ResultsTableView results;
        results.setLines(lines);
        results.table->setSelectionMode(QAbstractItemView::MultiSelection);
        HistoryView history;
        QVector<HistoryView::FiguresLine> history_lines;
        for (const ResultsTableView::Line &line : lines)
            history_lines << HistoryView::FiguresLine{QStringLiteral("Cell"), line};
        history.showFigures(history_lines);
        history.figures_table->setSelectionMode(QAbstractItemView::MultiSelection);
        // Gives -1 when no column has this heading; the check after it stops the test before that
        // is used as a column.
        const int index = ResultsTableView::columnTitles().indexOf(heading);
        QVERIFY2(index >= 0, qPrintable(ResultsTableView::columnTitles().join(", ")));
        for (QTableWidget *table : {results.table, history.figures_table}) {
            // The History table has one more column in front, so the same figure sits one further
            // right.
            const int shift = table == history.figures_table ? 1 : 0;
            QCOMPARE(table->horizontalHeaderItem(index + shift)->text(), heading);
            // The same with one value only: the unit does not move.
            const QStringList copied = column(table, index + shift);
            QVERIFY2(copiedRight(copied), qPrintable(copied.join(" | ")));
            // The missing figure is shown with a mark in the table but copied as nothing.
            QCOMPARE(table->item(2, index + shift)->text(), ResultsTableView::kMissing);
        }
        // Only the small value is left. A unit chosen by size would now turn -0.0000023 A into
        // microamperes and change the heading.
        results.setLines({lines[0]});
        QCOMPARE(results.table->horizontalHeaderItem(index)->text(), heading);

        if (lifetime.isEmpty())
            return;
        CampaignLifetimeTable table;
        QVector<CampaignLifetimeTable::Line> rows(3);
        for (int k = 0; k < 3; ++k) {
            rows[k].pixel = k + 1;
            // Only one of the two figures is set in these lines, so this picks the one under test.
            // In the third line both are missing and the value stays empty.
            const std::optional<double> value = lines[k].figures.voc ? lines[k].figures.voc : lines[k].figures.isc;
            if (figure == "voc")
                rows[k].voc = value;
            else
                rows[k].isc = value;
        }
        table.setLines(rows);
        table.setSelectionMode(QAbstractItemView::MultiSelection);
        const int at = figure == "voc" ? CampaignLifetimeTable::kVoc : CampaignLifetimeTable::kCurrent;
        QCOMPARE(table.horizontalHeaderItem(at)->text(), lifetime);
        const QStringList copied = column(&table, at);
        QVERIFY2(copiedRight(copied), qPrintable(copied.join(" | ")));
    }

    // An empty lifetime table keeps its columns as wide as their headings.
    void emptyLifetimeTableKeepsItsHeadingsReadable()
    {
        CampaignLifetimeTable table;
        table.resize(300, 200);
        // With no lines there is no cell content to take a width from, so the headings alone have
        // to determine it.
        table.setLines({});
        const QFontMetrics metrics = table.horizontalHeader()->fontMetrics();
        for (int column = 0; column < table.columnCount(); ++column) {
            int widest = 0;
            // Headings may be broken into lines. For "Isc\n(mA)" the wider of the two parts
            // counts, not their sum.
            for (const QString &part : table.horizontalHeaderItem(column)->text().split('\n'))
                widest = std::max(widest, metrics.horizontalAdvance(part));
            QVERIFY2(table.columnWidth(column) >= widest, qPrintable(table.horizontalHeaderItem(column)->text()));
        }
    }
};

QTEST_MAIN(TestTableCopy)
#include "tst_tablecopy.moc"
