/*
 * Builds the About window once, in its constructor: the widgets are created first, then placed in
 * a two-column grid with the logo on the left and texts and buttons on the right. After that the
 * only action wired here is the Close button.
 */
#include "views/AboutView.h"

#include "util/Identity.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSvgRenderer>
#include <QSvgWidget>

namespace {

constexpr int kLogoColumnMinimum = 300;
constexpr int kTextColumnMinimum = 400;

}  // namespace

// Qt::Window makes this a separate window even with a parent, which still owns it.
AboutDialog::AboutDialog(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(QIcon(QStringLiteral(":/kestova-icon")));

    svg_logo = new QSvgWidget(QStringLiteral(":/kestova-logo-blue-svg"), this);
    // Scaled to fit, never stretched out of shape.
    svg_logo->renderer()->setAspectRatioMode(Qt::KeepAspectRatio);

    // The name is read once, so the application name must be set before this window is
    // constructed.
    title_text = new QLabel(QCoreApplication::applicationName() + QStringLiteral(" v") + APP_VERSION.text(), this);
    QFont title_font = title_text->font();
    title_font.setWeight(QFont::DemiBold);
    title_text->setFont(title_font);
    // The sheet sets only the size; the weight comes from the font set above.
    title_text->setStyleSheet(QStringLiteral("font-size: 18pt;"));

    about_text = new QLabel(QStringLiteral("Application for performing current-voltage measurements using the "
                                           "Kestova Source Measure Unit."),
                            this);
    // Without wrapping, the label would ask for the width of the whole sentence on one line.
    about_text->setWordWrap(true);

    attribution_text = new QLabel(
        QStringLiteral("Built with the Qt 5 toolkit (Qt Core, GUI, Widgets, SVG, Network and Serial Port), the "
                       "QCustomPlot plotting library and Boost.Stacktrace. Menu icons from Phosphor Icons and "
                       "Material Design Icons. See the software license for the legal notices of these works."),
        this);
    attribution_text->setWordWrap(true);

    license_button = new QPushButton(QStringLiteral("License"), this);
    close_button = new QPushButton(QStringLiteral("Close"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(license_button);
    buttons->addWidget(close_button);

    auto *layout = new QGridLayout(this);
    // The logo spans the three text rows; the buttons sit below them in row 3.
    layout->addWidget(svg_logo, 0, 0, 3, 1);
    layout->addWidget(title_text, 0, 1);
    layout->addWidget(about_text, 1, 1);
    layout->addWidget(attribution_text, 2, 1);
    layout->addLayout(buttons, 3, 1, Qt::AlignRight);
    // Extra width goes to the text column, while the minimum widths keep both columns readable.
    layout->setColumnStretch(1, 1);
    layout->setColumnMinimumWidth(0, kLogoColumnMinimum);
    layout->setColumnMinimumWidth(1, kTextColumnMinimum);

    // Closing only hides the window, since it is not set to delete itself on close.
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
}
