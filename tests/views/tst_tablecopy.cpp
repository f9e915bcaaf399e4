// Ctrl+C on a table: the selection as tab-separated lines, the header first
// when whole rows are selected, as a spreadsheet pastes it.
#include "views/ResultsTableView.h"
#include "views/TableCopy.h"

#include <QApplication>
#include <QClipboard>
#include <QTableWidget>
#include <QtTest>

namespace {

// Three rows of four columns, one cell with a tab and a line break in it.
void fill(QTableWidget &table)
{
    table.setColumnCount(4);
    table.setRowCount(3);
    table.setHorizontalHeaderLabels({"Pixel", "Sweep", "Isc (mA)", "FF"});
    const QStringList cells{"1", "Forward", "20.01", "0.71", "2", "Reverse", "19.5", "0.70",
                            "3", "Forward", "a\tb\nc", "\u2014"};
    for (int k = 0; k < cells.size(); ++k)
        table.setItem(k / 4, k % 4, new QTableWidgetItem(cells[k]));
}

struct Cell
{
    int row;
    int column;
};

}  // namespace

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
        QTest::newRow("rows in table order, whatever the order selected")
            << QVector<int>{2, 0} << QVector<Cell>{} << -1
            << "Pixel\tSweep\tIsc (mA)\tFF\n1\tForward\t20.01\t0.71\n3\tForward\ta b c\t\u2014\n";
        QTest::newRow("some cells: no header, a gap stays empty")
            << QVector<int>{} << QVector<Cell>{{0, 0}, {0, 2}, {1, 2}} << -1 << "1\t20.01\n\t19.5\n";
        QTest::newRow("one cell") << QVector<int>{} << QVector<Cell>{{1, 3}} << -1 << "0.70\n";
        QTest::newRow("a hidden column is left out")
            << QVector<int>{0} << QVector<Cell>{} << 1 << "Pixel\tIsc (mA)\tFF\n1\t20.01\t0.71\n";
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
        view.table->setFocus();
        view.table->selectRow(1);
        QApplication::clipboard()->clear();
        QTest::keySequence(view.table, QKeySequence::Copy);
        const QStringList lines = QApplication::clipboard()->text().split('\n');
        QCOMPARE(lines.size(), 3);  // header, the row, and the last line's end
        QVERIFY2(lines[0].startsWith("Pixel\tSweep\tIsc (mA)\tVoc"), qPrintable(lines[0]));
        QCOMPARE(lines[1].section('\t', 0, 2), QStringLiteral("2\tReverse\t20"));
        QCOMPARE(lines[1].count('\t'), ResultsTableView::columnTitles().size() - 1);
    }
};

QTEST_MAIN(TestTableCopy)
#include "tst_tablecopy.moc"
