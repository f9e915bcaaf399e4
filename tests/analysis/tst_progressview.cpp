// The control panel's run progress: hidden when no run is going on, the bar
// with the steps, the pixel under way and the time left in words.
#include "views/ControlView.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <cmath>

class TestProgressView : public QObject
{
    Q_OBJECT

private slots:
    // This slot needs a shown view, while the two text tests call static functions of ControlView
    // and build no widget.
    void hiddenUntilShownAndAfterwards();
    void pixelText_data();
    void pixelText();
    void timeLeftText_data();
    void timeLeftText();
};

void TestProgressView::hiddenUntilShownAndAfterwards()
{
    ControlView view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!view.progress_widget->isVisible());
    // Taken before any progress is shown, so that the comparison after hideProgress() proves that
    // the hidden widget gives its space back.
    const int idle_height = view.sizeHint().height();

    // Step 30 of 132, third of 12 pixels, pixel number 3, 135.4 seconds left. That is two minutes
    // and 15.4 seconds, and the fraction does not appear in the label.
    view.showProgress(30, 132, 3, 12, 3, 135.4);
    QVERIFY(view.progress_widget->isVisible());
    QCOMPARE(view.progress_bar->maximum(), 132);
    QCOMPARE(view.progress_bar->value(), 30);
    QVERIFY(!view.progress_bar->isTextVisible());
    QCOMPARE(view.pixel_label->text(), QString("Pixel 3 of 12"));
    QCOMPARE(view.time_left_label->text(), QString("2:15 left"));
    // Locking the panel for the run leaves the progress alone.
    view.setEnabled(false);
    QVERIFY(view.progress_widget->isVisible());
    // Disabling a parent widget in Qt also disables its children, so the bar stays enabled only if
    // it is kept out of that lock.
    QVERIFY(view.progress_bar->isEnabled());

    view.hideProgress();
    view.setEnabled(true);
    QVERIFY(!view.progress_widget->isVisible());
    QCOMPARE(view.sizeHint().height(), idle_height);

    // Before the first pixel is announced: no pixel, no estimate yet.
    view.showProgress(0, 0, 0, 0, 0, -1.0);
    QCOMPARE(view.pixel_label->text(), QString());
    QCOMPARE(view.time_left_label->text(), QString("-:-- left"));
    QCOMPARE(view.progress_bar->value(), 0);
}

void TestProgressView::pixelText_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pixel");
    QTest::addColumn<QString>("text");
    QTest::newRow("twelve pixels") << 3 << 12 << 3 << "Pixel 3 of 12";
    // The first of two chosen pixels is pixel 5. Position and number differ, so the number is
    // added in brackets; in the row above both are 3 and it is left out.
    QTest::newRow("a chosen few") << 1 << 2 << 5 << "Pixel 1 of 2 (pixel 5)";
}

void TestProgressView::pixelText()
{
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(int, pixel);
    QFETCH(QString, text);
    QCOMPARE(ControlView::pixelText(index, count, pixel), text);
}

void TestProgressView::timeLeftText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("seconds") << 3.4 << "0:03 left";
    QTest::newRow("minutes") << 247.0 << "4:07 left";
    // 3909 s is 3600 + 5 * 60 + 9. Once there are hours, the minutes are padded to two digits;
    // without hours they are not, as in 4:07.
    QTest::newRow("hours") << 3909.0 << "1:05:09 left";
    QTest::newRow("done") << 0.0 << "0:00 left";
    QTest::newRow("not known") << -1.0 << "-:-- left";
    // Each ordered comparison with NaN is false, so a check for negative seconds alone would miss
    // it. The cast is needed because NAN is a float and a row must hold exactly the column's type.
    QTest::newRow("not a number") << double(NAN) << "-:-- left";
}

void TestProgressView::timeLeftText()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(ControlView::timeLeftText(seconds), text);
}

QTEST_MAIN(TestProgressView)
#include "tst_progressview.moc"
