/*
 * Loads the entries of the compiled-in bundle through their ":/" paths and checks kind, size,
 * pixels or bytes. Qt Test runs the slots in declaration order, so initTestCase registers the
 * bundle before anything reads it, and the slot that unregisters it comes last and puts it back.
 * The icon is examined twice against the same size list: once as raw bytes and once through Qt's
 * own reader. The stylesheet is compared with its source on disk and then applied to the
 * application while a message handler gathers complaints in a shared list.
 */
#include "TestPaths.h"
#include "util/KestovaRC.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QPushButton>
#include <QResource>
#include <QSvgRenderer>
#include <QtEndian>
#include <QtTest>

// Every bundle name opens with the kind and size the rest of the program
// expects; the stylesheet comes back exactly as written.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bitmapsHaveTheirSizes_data();
    void bitmapsHaveTheirSizes();
    void iconHoldsSevenPngImages();
    void iconOffersEverySize();
    void taglineLogoIsTransparentOutsideTheCard();
    void blueLogoIsOneColourWithItsViewBox();
    void stylesheetReadsBackAsWritten();
    void stylesheetParsesWithoutWarnings();
    void cleanupRemovesTheBundle();
};

namespace {

// Must stay in ascending order: the raw icon test matches directory entry i with element i, and
// the reader test compares against a sorted list.
const QList<int> kIconSizes = {16, 24, 32, 48, 64, 128, 256};

// At file scope because a Qt message handler is a plain function and cannot carry a capture.
QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Warnings and anything graver are kept. Nothing is passed on to the previous handler, so
    // messages stay out of the test output while this one is installed.
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << message;
}

}  // namespace

void TestResources::initTestCase()
{
    KestovaRC::qInitResources();
    KestovaRC::qInitResources();  // a second registration is harmless
}

void TestResources::bitmapsHaveTheirSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    QTest::newRow("tagline logo") << ":/kestova-logo-tagline" << QByteArray("png") << QSize(630, 387);
    QTest::newRow("refresh icon") << ":/refresh-icon" << QByteArray("png") << QSize(20, 20);
    QTest::newRow("delete icon") << ":/delete-icon" << QByteArray("png") << QSize(20, 20);
    QTest::newRow("directory icon") << ":/directory-icon" << QByteArray("png") << QSize(16, 16);
    // Without a jump the reader decodes the first directory entry, so the seven-image icon counts
    // as 16 by 16 here.
    QTest::newRow("window icon") << ":/kestova-icon" << QByteArray("ico") << QSize(16, 16);
}

void TestResources::bitmapsHaveTheirSizes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QImageReader reader(name);
    // The names have no suffix, so the format is recognised from the content.
    QCOMPARE(reader.format(), format);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
}

void TestResources::iconHoldsSevenPngImages()
{
    QFile file(QStringLiteral(":/kestova-icon"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ico = file.readAll();
    // Neither reader checks bounds; the size checks below must come before the reads they cover.
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(ico.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(ico.constData() + at); };

    QVERIFY(ico.size() > 6);
    QCOMPARE(u16(0), quint16(0));
    QCOMPARE(u16(2), quint16(1));  // icon, not cursor
    QCOMPARE(int(u16(4)), kIconSizes.size());
    // Header plus directory is 6 + 16 * 7 = 118 bytes; a shorter file would make the entry reads
    // run past the end.
    QVERIFY(ico.size() >= 6 + 16 * kIconSizes.size());

    for (int i = 0; i < kIconSizes.size(); ++i) {
        const int entry = 6 + 16 * i;
        const int side = kIconSizes[i];
        // Width and height take one byte each, so the format writes 256 as 0.
        const int stored = side == 256 ? 0 : side;
        QCOMPARE(int(quint8(ico[entry])), stored);
        QCOMPARE(int(quint8(ico[entry + 1])), stored);
        QCOMPARE(u16(entry + 6), quint16(32));  // bits per pixel
        const quint32 length = u32(entry + 8);
        const quint32 offset = u32(entry + 12);
        QVERIFY(offset + length <= quint32(ico.size()));

        const QByteArray png = ico.mid(int(offset), int(length));
        // ICO also allows plain bitmap entries; the eight-byte PNG signature rules them out.
        QVERIFY2(png.startsWith("\x89PNG\r\n\x1a\n"), qPrintable(QString::number(side)));
        const QImage image = QImage::fromData(png, "PNG");
        QCOMPARE(image.size(), QSize(side, side));
        QVERIFY(image.hasAlphaChannel());
    }
}

void TestResources::iconOffersEverySize()
{
    QImageReader reader(QStringLiteral(":/kestova-icon"));
    QCOMPARE(reader.imageCount(), kIconSizes.size());
    QList<int> sides;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QCOMPARE(image.width(), image.height());
        sides << image.width();
    }
    // Order is left to the raw test. A doubled or missing size still fails, because the lists are
    // compared whole.
    std::sort(sides.begin(), sides.end());
    QCOMPARE(sides, kIconSizes);

    const QIcon icon(QStringLiteral(":/kestova-icon"));
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes().size(), kIconSizes.size());
}

void TestResources::taglineLogoIsTransparentOutsideTheCard()
{
    const QImage image = QImage(QStringLiteral(":/kestova-logo-tagline")).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
    // For the 630 by 387 picture this is pixel (315, 193).
    QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
}

void TestResources::blueLogoIsOneColourWithItsViewBox()
{
    QSvgRenderer svg(QStringLiteral(":/kestova-logo-blue-svg"));
    QVERIFY(svg.isValid());
    QCOMPARE(svg.viewBoxF(), QRectF(0, 0, 300, 165));

    // Every fully covered pixel is the brand blue; edges only fade its alpha.
    QImage image(600, 330, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, which would otherwise be counted as drawn. Its 600 by
    // 330 size is twice the view box, so the logo is not distorted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 255) {
                ++drawn;
                QCOMPARE(p, qRgb(0x39, 0x49, 0x9C));
            }
        }
    }
    // Keeps an empty drawing from passing the colour check unnoticed; the image has 198000 pixels
    // in all.
    QVERIFY(drawn > 10000);
}

void TestResources::stylesheetReadsBackAsWritten()
{
    QFile bundled(QStringLiteral(":/kestova-stylesheet"));
    QVERIFY(bundled.open(QIODevice::ReadOnly));
    const QByteArray text = bundled.readAll();

    QFile source(QStringLiteral(MIRETH_SOURCE_DIR "/resources/kestova.qss"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    // Both files are opened without text translation, so CR LF pairs are compared byte for byte.
    QCOMPARE(text, source.readAll());

    // Stored compressed, read back plain.
    QCOMPARE(QResource(QStringLiteral(":/kestova-stylesheet")).compressionAlgorithm(),
             QResource::ZlibCompression);
    QVERIFY(text.startsWith("QMainWindow"));

    // ASCII with CR LF line ends only.
    QVERIFY(text.endsWith("\r\n"));
    // Equal counts mean that no LF stands without a CR before it; the next line says the same of
    // CR.
    QCOMPARE(text.count('\n'), text.count("\r\n"));
    QCOMPARE(text.count('\r'), text.count("\r\n"));
    for (const char c : text)
        QVERIFY(uchar(c) < 0x80);
}

void TestResources::stylesheetParsesWithoutWarnings()
{
    QFile file(QStringLiteral(":/kestova-stylesheet"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    qApp->setStyleSheet(QString::fromLatin1(file.readAll()));
    QPushButton button(QStringLiteral("Start"));
    // Makes the button take its style now, though it is never shown, so that messages arrive while
    // the handler is installed.
    button.ensurePolished();
    qInstallMessageHandler(previous);
    // The sheet belongs to the whole application and would otherwise affect later slots.
    qApp->setStyleSheet(QString());
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
}

void TestResources::cleanupRemovesTheBundle()
{
    // One removal is enough even though initTestCase registered the bundle twice.
    KestovaRC::qCleanupResources();
    QVERIFY(!QFile::exists(QStringLiteral(":/kestova-stylesheet")));
    KestovaRC::qInitResources();
    QVERIFY(QFile::exists(QStringLiteral(":/kestova-stylesheet")));
}

// Widgets and icons need a full application object.
QTEST_MAIN(TestResources)
#include "tst_resources.moc"
