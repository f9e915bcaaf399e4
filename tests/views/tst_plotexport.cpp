// "Export Plot…": the graph as PNG at the resolution asked, as SVG that an
// XML reader takes whole, and as PDF, each with the axis titles and legend.
#include "views/DoubleYPlot.h"
#include "views/PlotExport.h"
#include "views/PlotView.h"

#include <QFile>
#include <QSpinBox>
#include <QTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// The panel's graph with two pixels' curves and their legend entries.
void drawTwoPixels(PlotView &view)
{
    DoubleYPlot *graph = view.getGraph();
    for (int pixel : {1, 2}) {
        QCPCurve *curve = graph->main_view->addCurve(pixel == 1 ? Qt::red : Qt::blue);
        curve->setName(QStringLiteral("Pixel %1").arg(pixel));
        QVector<double> v, i;
        for (int k = 0; k <= 50; ++k) {
            v << k / 50.0;
            // The current starts near -0.02 times the pixel number and bends up steeply at the
            // end: at 1 V the exponential adds about 0.49.
            i << -0.02 * pixel + 1e-9 * std::exp(v.last() / 0.05);
        }
        graph->main_view->setCurveData(curve, v, i);
        // The legend takes over the entry made here, so it is not deleted by hand.
        view.getLegend()->addItem(new QCPPlottableLegendItem(view.getLegend(), curve));
    }
    // The view is not shown in these tests, so it gets its size here. The row "png as shown"
    // compares the picture with the graph's size that follows from it.
    view.resize(640, 480);
    graph->replotPending();
}

}  // namespace

// Saves the drawn graph into a temporary folder and reads the bytes back with a reader of their
// own kind: QImage for PNG, an XML reader for SVG, and for PDF a look at the header and length.
// The folder goes when its QTemporaryDir does, so rows do not see each other's files. Exports that
// must be refused and the resolution dialog have tests of their own.
class TestPlotExport : public QObject
{
    Q_OBJECT

private slots:
    // An empty QSize() as the size asks for the graph as shown, and as the pixels it expects just
    // that size. Otherwise a PNG measures size times scale: 300 x 200 at 1.5 gives 450 x 300. The
    // name in capitals shows that the case of the suffix does not matter.
    void writesEachFormat_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("pixels");  // PNG only
        QTest::newRow("png as shown") << "plot.png" << QSize() << 1.0 << QSize();
        QTest::newRow("png 800x600 at 2") << "plot.png" << QSize(800, 600) << 2.0 << QSize(1600, 1200);
        QTest::newRow("png, suffix in capitals") << "PLOT.PNG" << QSize(300, 200) << 1.5 << QSize(450, 300);
        QTest::newRow("svg") << "plot.svg" << QSize(800, 600) << 1.0 << QSize();
        QTest::newRow("pdf") << "plot.pdf" << QSize(800, 600) << 1.0 << QSize();
    }

    void writesEachFormat()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(double, scale);
        QFETCH(QSize, pixels);
        QTemporaryDir dir;
        PlotView view;
        drawTwoPixels(view);
        const QString path = dir.filePath(name);
        QString error;
        QVERIFY2(PlotExport::save(view.getGraph(), path, size, scale, &error), qPrintable(error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // formatOf returns an optional. It is read without a check because save has already
        // succeeded with the same path.
        switch (*PlotExport::formatOf(path)) {
        case PlotExport::Format::Png: {
            QImage image;
            QVERIFY(image.loadFromData(bytes, "PNG"));
            QCOMPARE(image.size(), pixels.isValid() ? pixels : view.getGraph()->size());
            // Not a blank picture: the curves' colours are in it.
            bool red = false;
            // Both loops end at the first hit. Pixel 1 is drawn in pure red (255, 0, 0), and the
            // limits leave some room for softened edges.
            for (int y = 0; y < image.height() && !red; ++y) {
                for (int x = 0; x < image.width() && !red; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    red = c.red() > 200 && c.green() < 60 && c.blue() < 60;
                }
            }
            QVERIFY(red);
            break;
        }
        case PlotExport::Format::Svg: {
            QXmlStreamReader xml(bytes);
            int elements = 0;
            QString text;
            // The loop ends at the end of the document or at the first error, and hasError() below
            // tells the two apart. Text is gathered from all elements, so a label is found
            // whichever element holds it.
            while (!xml.atEnd()) {
                if (xml.readNext() == QXmlStreamReader::StartElement)
                    ++elements;
                else if (xml.isCharacters())
                    text += xml.text();
            }
            QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
            QVERIFY(elements > 10);
            QVERIFY(bytes.contains("<svg"));
            {
                // The physical size is the chosen size on a 96 dpi screen.
                QXmlStreamReader head(bytes);
                // The body is empty on purpose: the condition itself moves the reader on and stops
                // at the svg element, whose attributes are then read.
                while (!head.atEnd() && !(head.readNext() == QXmlStreamReader::StartElement
                                          && head.name() == QLatin1String("svg"))) {
                }
                const QString width = head.attributes().value(QLatin1String("width")).toString();
                QVERIFY2(width.endsWith(QLatin1String("mm")), qPrintable(width));
                // Cuts off the "mm" and compares the number: 800 pixels are 800 x 25.4 / 96 =
                // 211.7 mm, and less than half a millimetre of rounding is allowed.
                QVERIFY2(qAbs(width.chopped(2).toDouble() - size.width() * 25.4 / 96.0) < 0.5, qPrintable(width));
            }
            // The labels can be found only if the SVG keeps them as characters and not as drawn
            // outlines.
            for (const char *shown : {"Voltage", "Primary Current", "Pixel 1", "Pixel 2"})
                QVERIFY2(text.contains(QLatin1String(shown)), shown);
            // No second current was measured: no empty axis for it.
            QVERIFY(!text.contains(QLatin1String("Secondary Current")));
            break;
        }
        case PlotExport::Format::Pdf:
            // The PDF is not parsed; the header and the length rule out an empty or foreign file.
            QVERIFY(bytes.startsWith("%PDF"));
            QVERIFY(bytes.size() > 1000);
            break;
        }
    }

    // The error column holds a part of the message, so the words around it may change. At a scale
    // of 50 the 800 x 600 picture would be 40000 x 30000 pixels.
    void refusesWhatItCannotWrite_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("error");
        QTest::newRow("no known suffix") << "plot.jpg" << 1.0 << "must end in .png, .svg or .pdf";
        QTest::newRow("far too large") << "plot.png" << 50.0 << "larger than";
        QTest::newRow("folder missing") << "no/such/folder/plot.png" << 1.0 << "cannot be written";
    }

    void refusesWhatItCannotWrite()
    {
        QFETCH(QString, name);
        QFETCH(double, scale);
        QFETCH(QString, error);
        QTemporaryDir dir;
        PlotView view;
        drawTwoPixels(view);
        QString got;
        // The size is the same in all rows, so the refusal comes from the name or the scale.
        QVERIFY(!PlotExport::save(view.getGraph(), dir.filePath(name), QSize(800, 600), scale, &got));
        QVERIFY2(got.contains(error), qPrintable(got));
    }

    // The resolution dialog is wide enough for its title ("PNG Resolution")
    // beside the title bar's buttons, starts at the size shown and gives
    // back what was chosen.
    void pngDialogShowsItsTitleWhole()
    {
        QString title;
        int width = 0;
        QSize offered;
        double scale = 0.0;
        QTimer answer;
        // askPngResolution does not return while its dialog is open, so the answer has to come
        // from a timer that fires meanwhile. Ticks that find no dialog yet are passed over.
        connect(&answer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            title = dialog->windowTitle();
            width = dialog->width();
            // A QDoubleSpinBox is not a QSpinBox, so the scale is found in a list of its own. The
            // first whole-number box is taken as the width and the second as the height.
            const QList<QSpinBox *> spins = dialog->findChildren<QSpinBox *>();
            const QList<QDoubleSpinBox *> scales = dialog->findChildren<QDoubleSpinBox *>();
            if (spins.size() == 2 && scales.size() == 1) {
                offered = QSize(spins[0]->value(), spins[1]->value());
                scale = scales[0]->value();
                // Only the width is changed, so the result must be 1200 x 480, with the height and
                // the scale as offered.
                spins[0]->setValue(1200);
            }
            // Accepted even when the boxes were not as expected: the call then returns and the
            // test fails at the checks below instead of hanging.
            dialog->accept();
        });
        answer.start(20);
        const std::optional<PlotExport::PngResolution> chosen = PlotExport::askPngResolution(QSize(640, 480), nullptr);
        answer.stop();
        QVERIFY(chosen);
        QCOMPARE(title, QStringLiteral("PNG Resolution"));
        QCOMPARE(offered, QSize(640, 480));
        QCOMPARE(scale, 2.0);
        QCOMPARE(chosen->size, QSize(1200, 480));
        QCOMPARE(chosen->scale, 2.0);
        // A title bar writes in the dialog's font, bold; its buttons (close,
        // maximise, minimise) and the icon take a square each of about twice
        // the text's height.
        QFont title_font = QApplication::font();
        title_font.setBold(true);
        const QFontMetrics metrics(title_font);
        // Four squares, three buttons and the icon, each twice the text's height. With a text
        // height of 15 this adds 4 x 2 x 15 = 120 pixels to the width of the title.
        const int needed = metrics.horizontalAdvance(title) + 4 * 2 * metrics.height();
        QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
    }
};

QTEST_MAIN(TestPlotExport)
#include "tst_plotexport.moc"
