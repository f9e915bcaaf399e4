/*
 * Writes a plot to a PNG, SVG or PDF file and runs the dialogs that lead up to it. The file name's
 * suffix decides the format throughout, both for which questions are asked and for which writer is
 * used. The usual path is from the context menu or a direct call to the file chooser, then the
 * resolution dialog for a PNG, then the writer, and last one line to the caller's report function.
 * Cancelling either dialog ends the export without a report.
 */
#include "views/PlotExport.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QSvgGenerator>

namespace {

// These limits bound the dialog's width and height before scaling. save() checks the scaled side
// separately: 10000 at scale 2 is exactly the 20000 allowed, while 10000 at scale 3 is refused.
constexpr int kMinSide = 100;
constexpr int kMaxSide = 10000;
constexpr double kDefaultScale = 2.0;

// The size an SVG declares: the pixels chosen, as a screen shows them.
constexpr int kScreenDpi = 96;
// Wide enough for the title bar to show "PNG Resolution" whole.
constexpr int kPngDialogMinimumWidth = 340;

// Each filter has to end in one "*.suffix" and a closing bracket, because ask() cuts the suffix
// out of this text.
const QString kPngFilter = QStringLiteral("PNG image (*.png)");
const QString kSvgFilter = QStringLiteral("SVG drawing (*.svg)");
const QString kPdfFilter = QStringLiteral("PDF document (*.pdf)");

bool saveSvg(QCustomPlot *plot, const QString &path, const QSize &size, QString *error)
{
    QSvgGenerator generator;
    generator.setFileName(path);
    generator.setSize(size);
    generator.setResolution(kScreenDpi);
    // The view box equals the size in pixels, so one unit of the drawing is one pixel of the size
    // chosen.
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setTitle(plot->windowTitle());
    QCPPainter painter;
    // Starting the painter opens the file, so a path that cannot be written fails here.
    if (!painter.begin(&generator)) {
        *error = QStringLiteral("the SVG file cannot be written");
        return false;
    }
    plot->toPainter(&painter, size.width(), size.height());
    // The generator writes the document when painting ends, so this has to come before the file is
    // checked.
    painter.end();
    // QSvgGenerator reports no write failure of its own.
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0) {
        *error = QStringLiteral("the SVG file cannot be written");
        return false;
    }
    return true;
}

// The PNG's resolution: width and height as the plot is laid out, and a
// scale that multiplies both (2 for a sharp picture on a slide).
class PngDialog : public QDialog
{
public:
    PngDialog(const QSize &shown, QWidget *parent) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("PNG Resolution"));
        setMinimumWidth(kPngDialogMinimumWidth);
        width_spin = new QSpinBox;
        height_spin = new QSpinBox;
        for (QSpinBox *spin : {width_spin, height_spin}) {
            spin->setRange(kMinSide, kMaxSide);
            spin->setSuffix(QStringLiteral(" px"));
        }
        // Clamped to the spin box's range: a plot shown 80 pixels wide starts at 100.
        width_spin->setValue(qBound(kMinSide, shown.width(), kMaxSide));
        height_spin->setValue(qBound(kMinSide, shown.height(), kMaxSide));
        scale_spin = new QDoubleSpinBox;
        scale_spin->setRange(0.25, PlotExport::kMaxScale);
        scale_spin->setDecimals(2);
        scale_spin->setSingleStep(0.5);
        scale_spin->setValue(kDefaultScale);
        result_label = new QLabel;
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // The form layout makes the dialog the parent of the fields and buttons, which are deleted
        // with it.
        auto *form = new QFormLayout(this);
        form->addRow(QStringLiteral("Width"), width_spin);
        form->addRow(QStringLiteral("Height"), height_spin);
        form->addRow(QStringLiteral("Scale"), scale_spin);
        form->addRow(QStringLiteral("Image"), result_label);
        form->addRow(buttons);
        // Shows the size the file will have: 800 by 600 at scale 2 reads 1600 × 1200.
        const auto update = [this] {
            result_label->setText(QStringLiteral("%1 × %2 pixels")
                                      .arg(qRound(width_spin->value() * scale_spin->value()))
                                      .arg(qRound(height_spin->value() * scale_spin->value())));
        };
        connect(width_spin, qOverload<int>(&QSpinBox::valueChanged), this, update);
        connect(height_spin, qOverload<int>(&QSpinBox::valueChanged), this, update);
        connect(scale_spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, update);
        // The starting values were set before the signals were connected, so the label is filled
        // once by hand.
        update();
    }

    QSpinBox *width_spin;
    QSpinBox *height_spin;
    QDoubleSpinBox *scale_spin;
    QLabel *result_label;
};

}  // namespace

std::optional<PlotExport::Format> PlotExport::formatOf(const QString &path)
{
    // Only the part after the last dot counts: "run.2.PNG" is a PNG, and "run.2" has no known
    // format.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return Format::Png;
    if (suffix == QLatin1String("svg"))
        return Format::Svg;
    if (suffix == QLatin1String("pdf"))
        return Format::Pdf;
    return std::nullopt;
}

bool PlotExport::save(QCustomPlot *plot, const QString &path, QSize size, double scale, QString *error)
{
    // Gives the code below somewhere to write when the caller passes no error string.
    QString ignored;
    if (!error)
        error = &ignored;
    const std::optional<Format> format = formatOf(path);
    if (!format) {
        *error = QStringLiteral("the file name must end in .png, .svg or .pdf");
        return false;
    }
    // A size counts as empty when either side is zero or less, and then both sides come from the
    // plot.
    if (size.isEmpty())
        size = plot->size();
    // Written as a negation so that a scale that is not a number is refused too. The check comes
    // before the format is looked at, so it holds for SVG and PDF as well, although only the PNG
    // writer uses the scale.
    if (!(scale > 0.0) || scale > kMaxScale || size.width() * scale > kMaxPngSide
        || size.height() * scale > kMaxPngSide) {
        *error = QStringLiteral("the picture would be larger than %1 pixels a side").arg(kMaxPngSide);
        return false;
    }
    bool written = false;
    switch (*format) {
    case Format::Png:
        written = plot->savePng(path, size.width(), size.height(), scale);
        break;
    case Format::Pdf:
        // Cosmetic pens, which stay one pixel wide at any zoom, are turned into ordinary pens of
        // width 1, so the lines scale with the page.
        written = plot->savePdf(path, size.width(), size.height(), QCP::epNoCosmetic, QString(), plot->windowTitle());
        break;
    case Format::Svg:
        // Returns directly because saveSvg() fills in its own error text; the other two formats
        // share the message below.
        return saveSvg(plot, path, size, error);
    }
    if (!written)
        *error = QStringLiteral("%1 cannot be written").arg(QDir::toNativeSeparators(path));
    return written;
}

std::optional<PlotExport::Choice> PlotExport::ask(QCustomPlot *plot, QWidget *parent)
{
    QString filter = kPngFilter;
    // The last argument goes in as the filter preselected and comes back as the one the user
    // chose.
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Export Plot"), QDir::homePath(),
                                                kPngFilter + QStringLiteral(";;") + kSvgFilter
                                                    + QStringLiteral(";;") + kPdfFilter,
                                                &filter);
    if (path.isEmpty())
        return std::nullopt;
    if (!formatOf(path)) {
        // The suffix of the filter chosen: "(*.svg)" gives ".svg".
        const int star = filter.lastIndexOf(QLatin1String("*."));
        // In "SVG drawing (*.svg)" the star is at 13 and the length is 19, so this takes 19 - 13 -
        // 2 = 4 characters from 14: ".svg". It is added, not swapped in: "run.2" becomes
        // "run.2.svg".
        path += filter.mid(star + 1, filter.size() - star - 2);
    }
    Choice choice;
    choice.path = path;
    choice.size = plot->size();
    // Goes by the finished path, not the filter, so a typed "plot.pdf" is a PDF even with the PNG
    // filter selected. SVG and PDF keep the default scale of 1.
    if (formatOf(path) == Format::Png) {
        const std::optional<PngResolution> resolution = askPngResolution(plot->size(), parent);
        if (!resolution)
            return std::nullopt;
        choice.size = resolution->size;
        choice.scale = resolution->scale;
    }
    return choice;
}

std::optional<PlotExport::PngResolution> PlotExport::askPngResolution(const QSize &shown, QWidget *parent)
{
    PngDialog dialog(shown, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    PngResolution resolution;
    // The fields can still be read after exec() because the dialog lives until this function
    // returns.
    resolution.size = QSize(dialog.width_spin->value(), dialog.height_spin->value());
    resolution.scale = dialog.scale_spin->value();
    return resolution;
}

void PlotExport::exportWithDialogs(QCustomPlot *plot, QWidget *parent,
                                   const std::function<void(const QString &, bool)> &report)
{
    // No choice means the user cancelled, so there is nothing to report.
    const std::optional<Choice> choice = ask(plot, parent);
    if (!choice)
        return;
    QString error;
    if (save(plot, choice->path, choice->size, choice->scale, &error))
        report(QStringLiteral("Plot exported to %1").arg(QDir::toNativeSeparators(choice->path)), false);
    else
        report(QStringLiteral("Plot not exported: %1.").arg(error), true);
}

void PlotExport::addContextMenu(QCustomPlot *plot, const std::function<void(const QString &, bool)> &report)
{
    plot->setContextMenuPolicy(Qt::CustomContextMenu);
    // The lambda holds its own copy of the report function, since it runs long after this call has
    // returned. With the plot as context object, the connection ends when the plot is destroyed.
    QObject::connect(plot, &QWidget::customContextMenuRequested, plot, [plot, report](const QPoint &at) {
        QMenu menu(plot);
        QAction *export_action = menu.addAction(QStringLiteral("Export Plot…"));
        // The click position is relative to the plot, while a menu opens at screen coordinates.
        // Closing the menu without a choice returns null, which matches no action.
        if (menu.exec(plot->mapToGlobal(at)) == export_action)
            exportWithDialogs(plot, plot->window(), report);
    });
}
