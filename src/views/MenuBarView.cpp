/*
 * Builds the File and Help menus once, in the constructor, and leaves the actions in public
 * members for others to connect. Each entry goes through one helper that sets its text, icon and
 * status tip. Icons are drawn from SVG glyphs in the program's resources and recoloured, so the
 * resources have to be registered before the first glyph is asked for.
 */
#include "views/MenuBarView.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

// Generated from resources/menu-icons/menu-icons.qrc; declared at global
// scope because Q_INIT_RESOURCE cannot be used inside a namespace.
static void initMenuIcons()
{
    // Registers the icons by hand, which Qt needs when resources are linked in from a static
    // library; unregistered, the glyphs would not be found and the entries would have no icons.
    Q_INIT_RESOURCE(menu_icons);
}

namespace {

// One pixmap is drawn per size, so that QIcon can pick a close match instead of stretching a small
// one.
const int kIconSizes[] = {16, 20, 24, 32, 48, 64};

QAction *addEntry(QMenu *menu, const QString &text, const QIcon &icon, const QString &status_tip)
{
    // The menu is the action's parent and deletes it; addAction() alone would not take ownership.
    auto *action = new QAction(icon, text, menu);
    action->setStatusTip(status_tip);
    menu->addAction(action);
    return action;
}

}  // namespace

MenuBar::MenuBar(QWidget *parent)
    : QMenuBar(parent)
{
    initMenuIcons();
    // Read once, so these icons keep the colour the palette had when the menu bar was built.
    const QColor colour = QApplication::palette().color(QPalette::ButtonText);

    file_menu = addMenu(QStringLiteral("&File"));
    search_action = addEntry(file_menu, QStringLiteral("&Search for Source Measure Units"),
                             glyphIcon(QStringLiteral("refresh"), defaultIconColour()),
                             QStringLiteral("Search for connected Source Measure Units over USB and Ethernet."));
    search_action->setShortcut(QKeySequence::Refresh);
    file_menu->addSeparator();
    campaign_action = addEntry(file_menu, QStringLiteral("Stability &Campaign…"), QIcon(),
                               QStringLiteral("Sweep and hold pixels for hours or weeks, and follow their lifetimes."));
    campaign_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    spo_action = addEntry(file_menu, QStringLiteral("Stabilised &Power Output…"), QIcon(),
                          QStringLiteral("Sweep each pixel, then hold it at its maximum power until it stops drifting."));
    history_action = addEntry(file_menu, QStringLiteral("Run &History…"), QIcon(),
                              QStringLiteral("Browse, compare and export the recorded runs"));
    history_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    export_plot_action = addEntry(file_menu, QStringLiteral("&Export Plot…"), QIcon(),
                                  QStringLiteral("Save the plot as a PNG, SVG or PDF file"));
    export_plot_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    file_menu->addSeparator();
    exit_action = addEntry(file_menu, QStringLiteral("E&xit"), glyphIcon(QStringLiteral("close-thick"), colour),
                           QStringLiteral("Exit application"));
    // Standard keys are looked up per platform; Windows has none for Quit, so the entry shows no
    // shortcut there.
    exit_action->setShortcut(QKeySequence::Quit);

    help_menu = addMenu(QStringLiteral("&Help"));
    manual_action = addEntry(help_menu, QStringLiteral("&User Manual"),
                             glyphIcon(QStringLiteral("help-circle-outline"), colour),
                             QStringLiteral("Open a browser to view the user manual"));
    help_menu->addSeparator();
    update_action = addEntry(help_menu, QStringLiteral("Check for updates"),
                             glyphIcon(QStringLiteral("arrows-clockwise-bold"), colour),
                             QStringLiteral("Check for updates to the software"));
    start_up_action = addEntry(help_menu, QStringLiteral("Check for updates on startup"), QIcon(),
                               QStringLiteral("Set the software to automatically check for updates on startup"));
    // Starts unchecked; whoever holds the setting has to put the tick in place.
    start_up_action->setCheckable(true);
    help_menu->addSeparator();
    license_action = addEntry(help_menu, QStringLiteral("&View License"),
                              glyphIcon(QStringLiteral("note-text-outline"), colour),
                              QStringLiteral("View the software license"));
    about_action = addEntry(help_menu, QStringLiteral("&About"), glyphIcon(QStringLiteral("information-outline"), colour),
                            QStringLiteral("View software information"));
}

QColor MenuBar::defaultIconColour()
{
    return QColor(50, 50, 50);
}

// Draws the glyph at each size and then uses its opacity as a stencil for the colour, so the
// colours in the SVG itself do not matter.
QIcon MenuBar::glyphIcon(const QString &name, const QColor &colour)
{
    QSvgRenderer renderer(QStringLiteral(":/menu-icons/%1.svg").arg(name));
    QIcon icon;
    // A missing or unreadable glyph gives an empty icon, and the menu entry then shows its text
    // alone.
    if (!renderer.isValid())
        return icon;
    for (int size : kIconSizes) {
        QPixmap pixmap(size, size);
        // A new pixmap's content is undefined. It has to start transparent, because the
        // recolouring below keeps whatever opacity it finds.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        // Keep the glyph's shape, take the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The fill is weighted by the opacity already there: a half-covered edge pixel gets the
        // colour at half strength, and an empty one stays empty.
        painter.fillRect(pixmap.rect(), colour);
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
