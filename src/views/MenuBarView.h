// The main window's menu bar: "&File" (instrument search, the stability
// campaign window, run history, plot export, exit) and "&Help"
// (manual, update check and its start-up setting, licence, About). The
// presenter connects to the actions; the view only builds them.
#pragma once

#include <QColor>
#include <QIcon>
#include <QMenuBar>

class QAction;
class QMenu;

class MenuBar : public QMenuBar
{
    Q_OBJECT
public:
    explicit MenuBar(QWidget *parent = nullptr);

    QMenu *file_menu = nullptr;
    QMenu *help_menu = nullptr;

    QAction *search_action = nullptr;
    QAction *campaign_action = nullptr;
    QAction *spo_action = nullptr;
    QAction *history_action = nullptr;
    QAction *export_plot_action = nullptr;
    QAction *exit_action = nullptr;
    QAction *manual_action = nullptr;
    QAction *update_action = nullptr;
    QAction *start_up_action = nullptr;
    QAction *license_action = nullptr;
    QAction *about_action = nullptr;

    // The colour the search icon keeps; every other icon takes the palette's
    // button-text colour.
    static QColor defaultIconColour();

    // An icon from the menu glyphs (":/menu-icons/<name>.svg"), drawn in colour.
    static QIcon glyphIcon(const QString &name, const QColor &colour);
};
