// The About window: logo, application name and version, what the application
// is for, and the credits for the toolkit, libraries and icon sets. Built once
// and hidden; showing it again shows the same window.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QSvgWidget;

class AboutDialog : public QWidget
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);

    QSvgWidget *svg_logo = nullptr;
    QLabel *title_text = nullptr;
    QLabel *about_text = nullptr;
    QLabel *attribution_text = nullptr;
    QPushButton *license_button = nullptr;
    QPushButton *close_button = nullptr;
};
