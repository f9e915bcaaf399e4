// The application as a user meets it before measuring: what the first start
// finds, settings profiles saved, loaded and deleted, and the update check.
#include "E2eSupport.h"

#include "presenters/MainPresenter.h"
#include "util/Defaults.h"
#include "views/ControlView.h"
#include "views/DeviceView.h"
#include "views/MenuBarView.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextCodec>

using namespace e2e;

namespace {

// Each role has its own loopback address, so the simulator, the address without an instrument and
// the update server cannot answer for one another.
const QString kSimAddress = QStringLiteral("127.0.0.130");
// Nothing listens here: searches find no instrument.
const QByteArray kNoInstrument = "127.0.0.131";
const QHostAddress kUpdateServerAddress(QStringLiteral("127.0.0.132"));

// The update server: answers every GET with one status and body.
class UpdateServer : public QObject
{
public:
    UpdateServer()
    {
        // Requests are handled on the thread that runs the test, so the server answers only while
        // an event loop turns, as it does in the waiting macros of updateCheck().
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting clients, so the loop takes
            // sockets until it gets null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    // TCP may deliver the request in pieces. They are joined per socket, and the
                    // first use of a key starts from an empty array.
                    m_pending[socket] += socket->readAll();
                    // A blank line ends an HTTP header, and a GET carries nothing after it that
                    // matters here.
                    if (!m_pending[socket].contains("\r\n\r\n"))
                        return;
                    // The entry goes before the reply is sent, so the hash keeps no key for an
                    // answered socket that is about to be deleted.
                    m_pending.remove(socket);
                    // Counts complete request headers, not connections or pieces received, so a
                    // test can compare it with an exact number.
                    ++requests;
                    // The length is taken from the bytes of the body, so a body with zero bytes in
                    // it, such as the UTF-16 row, arrives whole.
                    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " Answer\r\nContent-Length: "
                                       + QByteArray::number(body.size())
                                       + "\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + body;
                    socket->write(reply);
                    // Closes only after the queued reply has been written, which matches the
                    // "Connection: close" announced in the header.
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free port. url() therefore gives a usable address only
        // once listening() is true.
        m_server.listen(kUpdateServerAddress, 0);
    }
    bool listening() const { return m_server.isListening(); }
    QByteArray url() const
    {
        return "http://" + kUpdateServerAddress.toString().toLatin1() + ':' + QByteArray::number(m_server.serverPort())
               + "/latest.txt";
    }

    // Status and body are read when a reply is built, so a test may set them after construction
    // but before the request.
    int status = 200;
    QByteArray body;
    int requests = 0;

private:
    QTcpServer m_server;
    // Bytes received so far from sockets whose header is not complete yet.
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// Turns box positions into pixel numbers: the box at index 0 is pixel 1.
QList<int> enabledPixels(const DeviceView *device)
{
    QList<int> pixels;
    for (int i = 0; i < device->pixelBoxes().size(); ++i) {
        if (device->pixelBoxes()[i]->isEnabled())
            pixels << i + 1;
    }
    return pixels;
}

// Both ends are included: range(1, 4) gives 1, 2, 3, 4. A last below first gives an empty list.
QList<int> range(int first, int last)
{
    QList<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers << n;
    return numbers;
}

QString profilePath(const QString &name)
{
    return FileFunctions::configFolder(QStringLiteral("Mireth")) + QLatin1Char('/') + name + QStringLiteral(".ini");
}

// The file is opened without text translation, so "\r\n" line ends stay visible to the caller. A
// file that cannot be opened gives an empty text, which then fails the caller's search for its
// lines.
QString profileText(const QString &name)
{
    QFile file(profilePath(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Clicks through the Help menu to one of its entries.
void chooseFromHelpMenu(MainWindow &window, QAction *entry)
{
    MenuBar *bar = window.menu_bar;
    QMenu *help = bar->help_menu;
    // The click goes to the middle of the menu's title, as a user's would, instead of triggering
    // the action directly.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(help->menuAction()).center());
    QTRY_VERIFY_WITH_TIMEOUT(help->isVisible(), 10000);
    QTest::mouseClick(help, Qt::LeftButton, Qt::NoModifier, help->actionGeometry(entry).center());
}

}  // namespace

// Each test puts its environment in place before it builds the MainWindow, because the window
// already looks for instruments while it starts. Objects the window relies on, such as the
// simulator or the update server, are declared before it and so outlive it.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before every test function and every data row. The profile test depends on
    // it: it expects "Last Used" to be the sole entry at the start.
    void init() { forgetEverything(); }

    // The first start finds the USB and the network instrument; the riser on
    // the first one decides the switching mode and the pixels on offer.
    void startupFindsBothInstrumentsAndTheRiser_data()
    {
        QTest::addColumn<QStringList>("sim_options");
        QTest::addColumn<QString>("switching");
        QTest::addColumn<QList<int>>("offered");

        // Each row gives the simulator's options, the switching mode expected and the pixel boxes
        // expected to be enabled.
        QTest::newRow("riser with twelve pixels") << QStringList{} << "Automated" << range(1, 12);
        QTest::newRow("riser with four pixels") << QStringList{"--riser", "69"} << "Automated" << range(1, 4);
        // Without the board the boxes are hidden but stay enabled, so the expected list is still 1
        // to 12.
        QTest::newRow("no switch board") << QStringList{"--no-board"} << "Manual" << range(1, 12);
    }

    void startupFindsBothInstrumentsAndTheRiser()
    {
        QFETCH(QStringList, sim_options);
        QFETCH(QString, switching);
        QFETCH(QList<int>, offered);

        QTemporaryDir folder;
        // The folder is declared first, so it is removed only after the simulator working in it is
        // gone.
        SimProcess sim(kSimAddress, folder.path());
        QVERIFY(sim.start(sim_options));
        useInstrument(sim);
        User user;

        MainWindow window;
        SystemView *system = window.main_view->system_widget;
        DeviceView *device = window.main_view->device_widget;

        QCOMPARE(window.windowTitle(), QStringLiteral("Kestova Mireth 4.0.4"));
        // Order matters here: the serial link comes before the network address, and the first
        // entry is the one selected.
        QCOMPARE(entries(system->address_box), (QStringList{sim.ptyLink(), kSimAddress}));
        QCOMPARE(system->address_box->currentText(), sim.ptyLink());
        QVERIFY(window.main_view->control_widget->start_btn->isEnabled());

        QCOMPARE(device->switch_box->currentText(), switching);
        const bool automated = switching == QLatin1String("Automated");
        QCOMPARE(device->pixel_auto_label->isVisible(), automated);
        QCOMPARE(device->pixel_man_label->isVisible(), !automated);
        QCOMPARE(device->pixel_spin->isVisible(), !automated);
        for (QCheckBox *box : device->pixelBoxes())
            QCOMPARE(box->isVisible(), automated);
        // A widget's enabled state does not depend on its visibility, so this check also holds in
        // the manual row, where the boxes are hidden.
        QCOMPARE(enabledPixels(device), offered);
        // Second channel only where pixels are switched by hand.
        QCOMPARE(window.main_view->secondary_widget->isEnabled(), !automated);

        // The riser was read over the serial line; picking the network
        // instrument reads it over TCP, with the same outcome.
        auto riserReads = [&sim](const QString &transport) {
            int n = 0;
            for (const QJsonObject &entry : sim.log()) {
                // The comparison adds 1 for a riser query that came over the wanted transport and
                // 0 for any other entry.
                n += command(entry) == QLatin1String("pixgateio get rbid")
                     && entry.value(QStringLiteral("transport")).toString() == transport;
            }
            return n;
        };
        QVERIFY(riserReads(QStringLiteral("serial")) >= 1);
        // Must come before the network instrument is picked: zero TCP reads here show that the
        // reads counted after the pick were caused by it.
        QCOMPARE(riserReads(QStringLiteral("tcp")), 0);
        QVERIFY(pick(system->address_box, kSimAddress));
        QVERIFY(riserReads(QStringLiteral("tcp")) >= 1);
        QCOMPARE(device->switch_box->currentText(), switching);
        QCOMPARE(enabledPixels(device), offered);

        QCOMPARE(errorLines(window), QStringList());
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // A profile saved under a name comes back as it was saved, survives a
    // refused overwrite, and goes only when the deletion is confirmed.
    void profileSaveLoadDeleteRoundTrip()
    {
        // No instrument is needed for profiles, so the search is pointed at the silent address
        // before the window starts.
        qputenv("MIRETH_BROADCAST_ADDRESS", kNoInstrument);
        qputenv("MIRETH_SERIAL_PORTS", QByteArray());
        User user;
        MainWindow window;
        MainView *view = window.main_view;
        ControlView *control = view->control_widget;
        SettingsView *sweep = view->settings_widget;
        DeviceView *device = view->device_widget;
        SaveView *save = view->save_widget;

        QCOMPARE(entries(control->profile_box), QStringList{QStringLiteral("Last Used")});
        QVERIFY(QFileInfo::exists(profilePath(QStringLiteral("Last Used"))));

        // The user's settings for one kind of cell.
        typeInto(sweep->end_v_spin, QStringLiteral("0.8"));
        click(sweep->hysteresis_yes);
        // The click takes pixel 4 out of the selection, which is why the saved list below is [1,
        // 2, 3].
        click(device->pixel_4_check);
        typeInto(save->device_line, QStringLiteral("Batch 7"));
        // Confirms that the typed value was taken, so a later mismatch points at saving and not at
        // typing.
        QCOMPARE(sweep->end_v_spin->value(), 0.8);

        // The answer is planned before the click, because the click opens the dialog and the next
        // line already expects it to be answered.
        user.plan(QStringLiteral("Set Profile Name"), User::type(QStringLiteral("Cell A")));
        click(control->save_settings_btn);
        QCOMPARE(user.pending(), 0);
        QCOMPARE(entries(control->profile_box), (QStringList{QStringLiteral("Last Used"), QStringLiteral("Cell A")}));
        QCOMPARE(control->profile_box->currentText(), QStringLiteral("Cell A"));
        const QString saved = profileText(QStringLiteral("Cell A"));
        // The line end is part of each text, so a longer value such as 0.85 would not pass for
        // 0.8.
        for (const char *line : {"end_v = 0.8\r\n", "hysteresis = 1\r\n", "pixel_list = [1, 2, 3]\r\n",
                                 "device_name = Batch 7\r\n"}) {
            QVERIFY2(saved.contains(QLatin1String(line)), qPrintable(saved));
        }

        // Saving again under the same name, the overwrite refused: unchanged.
        typeInto(sweep->end_v_spin, QStringLiteral("0.3"));
        user.plan(QStringLiteral("Set Profile Name"), User::type(QStringLiteral("Cell A")));
        // Two dialogs follow one click, first the name and then the overwrite question, and each
        // needs its own planned answer.
        user.plan(QStringLiteral("Overwrite Profile?"), User::press(QMessageBox::No));
        click(control->save_settings_btn);
        QCOMPARE(user.pending(), 0);
        // The whole file is compared. The end voltage now on the panel is 0.3, so an overwrite
        // despite the refusal would show.
        QCOMPARE(profileText(QStringLiteral("Cell A")), saved);

        // Other values in the panels, then the profile picked from the box.
        click(sweep->hysteresis_no);
        typeInto(save->device_line, QStringLiteral("Other"));
        QVERIFY(pick(control->profile_box, QStringLiteral("Last Used")));
        // Neither 0.8 nor 0.3 was stored under "Last Used": the panels must drop what was typed
        // here and take the profile's own values.
        QCOMPARE(sweep->end_v_spin->value(), 1.0);
        QVERIFY(sweep->hysteresis_no->isChecked());
        QCOMPARE(save->device_line->text(), QStringLiteral("Device 1"));
        QVERIFY(pick(control->profile_box, QStringLiteral("Cell A")));
        // The value is 0.8 and not 0.3, so loading confirms as well that the refused overwrite
        // left the profile alone.
        QCOMPARE(sweep->end_v_spin->value(), 0.8);
        QVERIFY(sweep->hysteresis_yes->isChecked());
        QCOMPARE(device->getPixelSelection(), (IntList{1, 2, 3}));
        QCOMPARE(save->device_line->text(), QStringLiteral("Batch 7"));

        // Deleting: first declined, then confirmed.
        user.plan(QStringLiteral("Delete Profile?"), User::press(QMessageBox::No));
        click(control->delete_btn);
        QVERIFY(QFileInfo::exists(profilePath(QStringLiteral("Cell A"))));
        // The box went back to "Last Used": the user picks the profile again.
        QVERIFY(pick(control->profile_box, QStringLiteral("Cell A")));
        user.plan(QStringLiteral("Delete Profile?"), User::press(QMessageBox::Yes));
        click(control->delete_btn);
        QCOMPARE(user.pending(), 0);
        // The question must name the profile, so the user sees which one is about to go.
        QVERIFY2(user.seen.last().text.endsWith(QLatin1String("Cell A")), qPrintable(user.seen.last().text));
        QVERIFY(!QFileInfo::exists(profilePath(QStringLiteral("Cell A"))));
        QCOMPARE(entries(control->profile_box), QStringList{QStringLiteral("Last Used")});
        QCOMPARE(control->profile_box->currentText(), QStringLiteral("Last Used"));
        // Deleting loads nothing: the panels keep the deleted profile's values.
        QCOMPARE(sweep->end_v_spin->value(), 0.8);

        QCOMPARE(errorLines(window), QStringList());
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // "Check for updates" from the Help menu against a server on loopback.
    void updateCheck_data()
    {
        // Status and body are what the server sends; line and link are the message expected and
        // whether it carries a link to the downloads page.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("link");

        // This is the version shown in the window title, so nothing newer is on offer.
        QTest::newRow("same version") << 200 << QByteArray("4.0.4") << "Software is up to date." << false;
        // An odd number of bytes: not UTF-16, so read as UTF-8.
        QTest::newRow("newer version")
            << 200 << QByteArray("4.1.0") << "Version 4.1.0 available, click to visit the downloads page." << true;
        // The length is given explicitly because these are raw bytes: the mark of little-endian
        // UTF-16.
        QByteArray utf16("\xff\xfe", 2);
        // Each ASCII character becomes its own byte followed by a zero byte, low byte first.
        // "v4.0.5" has 6 characters, so the body is 2 + 12 = 14 bytes, an even number.
        for (char c : QByteArray("v4.0.5"))
            utf16 += QByteArray(1, c) + QByteArray(1, '\0');
        QTest::newRow("newer, UTF-16 with a v")
            << 200 << utf16 << "Version 4.0.5 available, click to visit the downloads page." << true;
        // The number is higher than the running version, but the beta suffix keeps it from being
        // offered. The body also ends in a line break, which must not disturb the reading.
        QTest::newRow("newer beta is not offered") << 200 << QByteArray("4.1.0-beta.2\n") << "Software is up to date."
                                                   << false;
        // The body names a newer version on purpose: with status 500 it must be ignored.
        QTest::newRow("server error") << 500 << QByteArray("4.1.0")
                                      << "Error: Unable to check if software update is available" << false;
    }

    void updateCheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        QFETCH(bool, link);

        UpdateServer server;
        QVERIFY(server.listening());
        server.status = status;
        server.body = body;
        // The address contains the port picked when the server began to listen, so it can be set
        // only now, and before the window exists.
        qputenv("MIRETH_UPDATE_URL", server.url());
        qputenv("MIRETH_BROADCAST_ADDRESS", kNoInstrument);
        qputenv("MIRETH_SERIAL_PORTS", QByteArray());
        User user;
        MainWindow window;
        QCOMPARE(server.requests, 0);  // not at a first start

        chooseFromHelpMenu(window, window.menu_bar->update_action);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests, 1, 30000);
        // The request is counted before its reply reaches the application, so the message needs a
        // wait of its own.
        QTRY_VERIFY2_WITH_TIMEOUT(messageLines(window).contains(line), qPrintable(messages(window)), 30000);
        // Holds for the server error row too: a failed update check is reported in the messages
        // without counting as an error line.
        QCOMPARE(errorLines(window), QStringList());

        // The link's target is not part of the plain text, so the check needs the HTML.
        const QString html = window.main_view->message_box->toHtml();
        QCOMPARE(html.contains(QStringLiteral("href=\"%1\"").arg(QLatin1String(DOWNLOAD_PAGE))), link);
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }
};

E2E_MAIN(TestStartup)

#include "tst_e2e_startup.moc"
