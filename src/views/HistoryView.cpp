/*
 * Builds the history window and moves values between its widgets and its callers. The constructor
 * creates and lays out every widget and makes just the connections that stay inside the window,
 * such as a date tick box enabling its date field. Callers read the filter, the selected runs and
 * the ticked pixels through the getters, then pass curves, figures and texts to the setters, which
 * replace what was shown before. The pixel list is state as well as display: setPixels reads the
 * ticks from it before it refills it. Selected rows are looked up directly in run_model, so the
 * view and the model must share one row order.
 */
#include "views/HistoryView.h"

#include "util/KestovaWidgets.h"
#include "views/HistoryRunModel.h"
#include "views/LegendKeyItem.h"
#include "views/PlotExport.h"
#include "views/PlotView.h"
#include "views/ScreenFit.h"
#include "views/TableCopy.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QSignalBlocker>

#include <algorithm>

namespace {

const QColor kForeground(0x15, 0x16, 0x17);
const QColor kErrorColour(0xAC, 0x1B, 0x2C);
constexpr int kPixelListWidth = 96;
// Rows of the figures table that stay visible however small the window's lower part is made.
constexpr int kFigureRows = 6;
const QSize kDefaultSize(1400, 860);

}  // namespace

// The order of steps matters in places: a table needs its model or headers before its columns can
// be sized, and the buttons must exist before setSelectionActionsEnabled is called at the end.
// Widgets created without a parent get one when the splitters and the outer layout take them in.
HistoryView::HistoryView(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Run History"));
    setWindowIcon(QIcon(QStringLiteral(":/kestova-icon")));
    setObjectName(QStringLiteral("HistoryView"));

    // Filter row.
    label_edit = new QLineEdit;
    label_edit->setPlaceholderText(QStringLiteral("part of the device label"));
    label_edit->setClearButtonEnabled(true);
    since_check = new QCheckBox(QStringLiteral("From"));
    // The dates start as the last month, but they bound nothing until their boxes are ticked;
    // since() and until() ignore an unticked field.
    since_edit = new QDateEdit(QDate::currentDate().addMonths(-1));
    until_check = new QCheckBox(QStringLiteral("To"));
    until_edit = new QDateEdit(QDate::currentDate());
    for (QDateEdit *edit : {since_edit, until_edit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setEnabled(false);
    }
    connect(since_check, &QCheckBox::toggled, since_edit, &QWidget::setEnabled);
    connect(until_check, &QCheckBox::toggled, until_edit, &QWidget::setEnabled);
    instrument_box = new QComboBox;
    instrument_box->setEditable(true);
    // Pressing Enter on typed text does not add it to the list, so the list holds only what
    // setInstruments gave it.
    instrument_box->setInsertPolicy(QComboBox::NoInsert);
    instrument_box->lineEdit()->setPlaceholderText(QStringLiteral("any instrument"));
    instrument_box->setMinimumContentsLength(16);
    count_label = new QLabel;

    auto *filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel(QStringLiteral("Label")));
    filter_row->addWidget(label_edit, 2);
    filter_row->addSpacing(12);
    filter_row->addWidget(since_check);
    filter_row->addWidget(since_edit);
    filter_row->addWidget(until_check);
    filter_row->addWidget(until_edit);
    filter_row->addSpacing(12);
    filter_row->addWidget(new QLabel(QStringLiteral("Instrument")));
    filter_row->addWidget(instrument_box, 1);
    filter_row->addSpacing(12);
    filter_row->addWidget(count_label);

    // Runs.
    run_model = new HistoryRunModel(this);
    runs_table = new QTableView;
    runs_table->setModel(run_model);
    runs_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    runs_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    runs_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    runs_table->verticalHeader()->setVisible(false);
    runs_table->verticalHeader()->setDefaultSectionSize(runs_table->fontMetrics().height() + 8);
    runs_table->setWordWrap(false);
    runs_table->horizontalHeader()->setHighlightSections(false);
    // Widths from the font, once: fitting the columns to their contents
    // measures every cell of a page at each new list, which holds the
    // window's thread longer than a frame.
    const QFontMetrics metrics = runs_table->fontMetrics();
    const int padding = metrics.averageCharWidth() + 8;
    // One sample per model column, in the model's column order, so a change of columns there needs
    // the same change here. The empty sample is skipped by the loop and sets no width.
    const QStringList widest{QStringLiteral("2026-12-31 23:59"), QString(), QStringLiteral("Pixels"),
                             QStringLiteral("completed"), QStringLiteral("192.168.100.100"),
                             QStringLiteral("Efficiency (%)")};
    // This sets the mode of every column, so it has to come before the label column is set to
    // stretch; the other way round it would undo the stretch.
    runs_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (int column = 0; column < widest.size(); ++column) {
        if (!widest[column].isEmpty())
            runs_table->setColumnWidth(column, metrics.horizontalAdvance(widest[column]) + padding);
    }
    runs_table->horizontalHeader()->setSectionResizeMode(HistoryRunModel::kLabel, QHeaderView::Stretch);
    TableCopy::enableCopy(runs_table);

    // Overlay.
    DoubleYPlot::setBackgroundOption(Qt::white);
    DoubleYPlot::setForegroundOption(kForeground);
    graph = new DoubleYPlot(QStringLiteral("Voltage"), QStringLiteral("V"), QStringLiteral("Primary Current"),
                            QStringLiteral("A"), QStringLiteral("Secondary Current"), QStringLiteral("A"));
    graph->setWindowTitle(QStringLiteral("Run History"));
    PlotView::styleLegend(graph);
    // message_label is still null here. The callback looks it up when it is called, so it must not
    // run before the constructor has created the label.
    PlotExport::addContextMenu(graph, [this](const QString &text, bool error) { setMessage(text, error); });

    log_check = new QCheckBox(QStringLiteral("Log |I|"));
    connect(log_check, &QCheckBox::toggled, graph, &DoubleYPlot::setLogCurrent);
    pixel_list = new QListWidget;
    pixel_list->setFixedWidth(kPixelListWidth);
    pixel_list->setToolTip(QStringLiteral("The pixels drawn from the selected runs"));

    auto *side = new QVBoxLayout;
    side->addWidget(log_check);
    side->addWidget(new QLabel(QStringLiteral("Pixels")));
    side->addWidget(pixel_list, 1);
    auto *plot_box = new QWidget;
    auto *plot_layout = new QHBoxLayout(plot_box);
    plot_layout->setContentsMargins(0, 0, 0, 0);
    plot_layout->addWidget(graph, 1);
    plot_layout->addLayout(side);

    // The run's name takes column 0 and moves the result columns one to the right; showFigures
    // passes the same offset of 1 to showLines.
    QStringList titles{QStringLiteral("Run")};
    titles << ResultsTableView::columnTitles();
    figures_table = new QTableWidget(0, titles.size());
    figures_table->setHorizontalHeaderLabels(titles);
    figures_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    figures_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    figures_table->verticalHeader()->setVisible(false);
    figures_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    figures_table->horizontalHeader()->setHighlightSections(false);
    figures_table->setWordWrap(false);
    // Header, six rows and the frame at top and bottom. With a 24 pixel header, 30 pixel rows and
    // a 1 pixel frame this gives 24 + 180 + 2 = 206. The header's height is asked for after its
    // labels are set, as it depends on them.
    figures_table->setMinimumHeight(figures_table->horizontalHeader()->sizeHint().height()
                                    + kFigureRows * figures_table->verticalHeader()->defaultSectionSize()
                                    + 2 * figures_table->frameWidth());
    TableCopy::enableCopy(figures_table);

    // Runs beside their curves; the figures below both, across the window,
    // so that every column shows.
    auto *top = new QSplitter(Qt::Horizontal);
    top->addWidget(runs_table);
    top->addWidget(plot_box);
    // The labels get room; the graph keeps the larger part of the height.
    top->setSizes({kDefaultSize.width() * 11 / 20, kDefaultSize.width() * 9 / 20});
    top->setChildrenCollapsible(false);
    auto *split = new QSplitter(Qt::Vertical);
    split->addWidget(top);
    split->addWidget(figures_table);
    // Extra height from enlarging the window is shared three to one between the upper part and the
    // figures.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);

    // Actions.
    lab_btn = new BlueButton(QStringLiteral("Lab Database…"));
    location_label = new QLabel;
    location_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    export_btn = new BlueButton(QStringLiteral("Export…"));
    show_files_btn = new BlueButton(QStringLiteral("Show Files"));
    delete_btn = new RedButton(QStringLiteral("Delete from History"));
    export_btn->setToolTip(QStringLiteral("Write the selected runs' data files into a folder"));
    show_files_btn->setToolTip(QStringLiteral("Open the folder the run was saved in"));
    delete_btn->setToolTip(QStringLiteral("Remove the selected runs from the history; their files stay"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(lab_btn);
    buttons->addWidget(location_label, 1);
    buttons->addWidget(export_btn);
    buttons->addWidget(show_files_btn);
    buttons->addWidget(delete_btn);
    message_label = new QLabel;
    message_label->setWordWrap(true);
    message_label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filter_row);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
    layout->addWidget(message_label);

    // Nothing is selected yet, so all three selection buttons start disabled, whatever the last
    // argument says.
    setSelectionActionsEnabled(false, false, true);
    ScreenFit::fit(this, kDefaultSize);
}

// Returned exactly as typed, spaces included, unlike instrumentText, which trims.
QString HistoryView::labelText() const
{
    return label_edit->text();
}

// The field keeps its date while unticked, so ticking the box again brings the earlier bound back.
QDate HistoryView::since() const
{
    return since_check->isChecked() ? since_edit->date() : QDate();
}

QDate HistoryView::until() const
{
    return until_check->isChecked() ? until_edit->date() : QDate();
}

QString HistoryView::instrumentText() const
{
    return instrument_box->currentText().trimmed();
}

// Refilling an editable box overwrites its text, so the text is saved first and put back last. The
// blocker keeps the box's own signals quiet, so a refill does not look like a change of the
// filter.
void HistoryView::setInstruments(const QStringList &instruments)
{
    const QString entered = instrument_box->currentText();
    const QSignalBlocker block(instrument_box);
    instrument_box->clear();
    instrument_box->addItems(instruments);
    // Adding items to an empty box selects the first one and copies it into the edit field.
    // Clearing the index also clears the text, which is why the entered text is restored after
    // this and not before.
    instrument_box->setCurrentIndex(-1);
    instrument_box->setEditText(entered);
}

// The selection model makes no promise of row order, as rows may be picked in any sequence with
// Ctrl, so the indexes are sorted by row. There is no proxy model between view and model, which
// lets a view row be used as a model row; a sorting proxy would need its indexes mapped first.
QStringList HistoryView::selectedRunIds() const
{
    QStringList out;
    QModelIndexList rows = runs_table->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : rows)
        out << run_model->row(index.row()).run_id;
    return out;
}

// Remembers the unticked pixels, not the ticked ones, so that a new pixel comes up ticked. With 1,
// 2 and 3 listed and 2 unticked, a new list of 2, 3 and 4 shows 2 unticked and the others ticked.
// A pixel that leaves the list is forgotten and is ticked when it returns.
void HistoryView::setPixels(const QVector<int> &pixels)
{
    QVector<int> unticked;
    for (int row = 0; row < pixel_list->count(); ++row) {
        if (pixel_list->item(row)->checkState() != Qt::Checked)
            unticked << pixel_list->item(row)->data(Qt::UserRole).toInt();
    }
    // Setting the check states would otherwise send itemChanged for each item during the refill.
    // Callers get no signal from this method and have to redraw the curves themselves.
    const QSignalBlocker block(pixel_list);
    pixel_list->clear();
    for (int pixel : pixels) {
        auto *item = new QListWidgetItem(QStringLiteral("Pixel %1").arg(pixel), pixel_list);
        // The number is stored beside the text, so the getters need not parse "Pixel 3".
        item->setData(Qt::UserRole, pixel);
        // Leaving out the selectable flag makes the tick the only state an item has.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(unticked.contains(pixel) ? Qt::Unchecked : Qt::Checked);
    }
}

QVector<int> HistoryView::checkedPixels() const
{
    QVector<int> out;
    for (int row = 0; row < pixel_list->count(); ++row) {
        if (pixel_list->item(row)->checkState() == Qt::Checked)
            out << pixel_list->item(row)->data(Qt::UserRole).toInt();
    }
    return out;
}

QVector<int> HistoryView::offeredPixels() const
{
    QVector<int> out;
    for (int row = 0; row < pixel_list->count(); ++row)
        out << pixel_list->item(row)->data(Qt::UserRole).toInt();
    return out;
}

// Replaces the whole overlay. Each curve goes on the left axis, and its second channel, if any, on
// the right axis against the same voltages, dashed in the same colour and without a legend entry.
// Entries come from the groups when there are any, otherwise from the curves if there are at most
// 12.
void HistoryView::showCurves(const QVector<Curve> &curves, const QVector<LegendEntry> &groups)
{
    graph->main_view->clear();
    graph->right_axis->clear();
    graph->legend->clearItems();
    for (const Curve &curve : curves) {
        QCPCurve *primary = graph->main_view->addCurve(curve.colour, curve.style);
        primary->setName(curve.name);
        graph->main_view->setCurveData(primary, curve.voltage, curve.current);
        if (!curve.secondary.isEmpty()) {
            QCPCurve *secondary = graph->right_axis->addCurve(curve.colour, Qt::DashLine);
            graph->right_axis->setCurveData(secondary, curve.voltage, curve.secondary);
        }
        // Beyond 12 ungrouped curves no entry is added at all, and the legend is hidden further
        // down because it is empty.
        if (groups.isEmpty() && curves.size() <= kMaxLegendEntries)
            graph->legend->addItem(new QCPPlottableLegendItem(graph->legend, primary));
    }
    for (const LegendEntry &group : groups) {
        // Starts from a drawn curve's pen so that the key matches the curves in width and other
        // pen settings; only colour and style are the group's. Without curves a plain pen serves.
        QPen pen = graph->main_view->curves().isEmpty() ? QPen(group.colour) : graph->main_view->curves().first()->pen();
        pen.setColor(group.colour);
        pen.setStyle(group.style);
        graph->legend->addItem(new LegendKeyItem(graph->legend, pen, group.name));
    }
    // A long legend in columns of even length, so that it stays within the plot.
    const int entries = groups.isEmpty() ? std::min<int>(curves.size(), kMaxLegendEntries) : groups.size();
    // Both divisions round up. 15 groups need (15 + 11) / 12 = 2 columns, and (15 + 1) / 2 = 8
    // entries each, so the columns hold 8 and 7. The lower limit of 1 prevents a division by zero
    // in the next line when there are no entries.
    const int columns = std::max(1, (entries + kMaxLegendEntries - 1) / kMaxLegendEntries);
    graph->legend->setWrap((entries + columns - 1) / columns);
    // A new wrap does not move entries already in the legend; passing true here lays them out
    // again.
    graph->legend->setFillOrder(QCPLayoutGrid::foRowsFirst, true);
    graph->legend->setVisible(graph->legend->itemCount() > 0);
    // The right axis only when a run measured the second channel.
    bool secondary = false;
    for (const Curve &curve : curves)
        secondary = secondary || !curve.secondary.isEmpty();
    graph->yAxis2->setVisible(secondary);
    graph->main_view->enableAutoRange();
    graph->right_axis->enableAutoRange(Qt::Vertical);
    graph->requestReplot();
}

// The table starts with no rows and none are added here, so this relies on showLines to create
// them before the run names are set. The offset of 1 keeps column 0 free for those names.
void HistoryView::showFigures(const QVector<FiguresLine> &lines)
{
    QVector<ResultsTableView::Line> figures;
    for (const FiguresLine &line : lines)
        figures << line.line;
    ResultsTableView::showLines(figures_table, figures, 1);
    for (int row = 0; row < lines.size(); ++row) {
        auto *item = new QTableWidgetItem(lines[row].run);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        figures_table->setItem(row, 0, item);
    }
}

void HistoryView::setMessage(const QString &text, bool error)
{
    QPalette palette = message_label->palette();
    // The normal colour is read from the Text role, which is never changed here. WindowText may
    // still hold the red of an earlier error.
    palette.setColor(QPalette::WindowText, error ? kErrorColour : palette.color(QPalette::Text));
    message_label->setPalette(palette);
    message_label->setText(text);
}

QString HistoryView::message() const
{
    return message_label->text();
}

void HistoryView::setLocationText(const QString &text)
{
    location_label->setText(text);
}

void HistoryView::setCountText(const QString &text)
{
    count_label->setText(text);
}

// Export takes any number of runs, Show Files exactly one, and Delete also needs a history that
// can be written to. Lab Database is left alone, so it stays usable without a selection.
void HistoryView::setSelectionActionsEnabled(bool runs_selected, bool one_run, bool writable)
{
    export_btn->setEnabled(runs_selected);
    show_files_btn->setEnabled(one_run);
    delete_btn->setEnabled(runs_selected && writable);
}

// Only asks; the caller does the deleting. The count just chooses the wording, and any answer but
// Yes counts as a refusal.
bool HistoryView::confirmDelete(int runs)
{
    const QString text = runs == 1
                             ? QStringLiteral("Delete the selected run from the history? Its files stay where they are.")
                             : QStringLiteral("Delete the %1 selected runs from the history? Their files stay where they are.")
                                   .arg(runs);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Delete from History"), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// The dialog opens at the home folder the first time and then at the last folder chosen, for as
// long as this window object lives. Cancelling returns an empty string and keeps the remembered
// folder.
QString HistoryView::chooseExportFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Export Runs"), m_export_folder.isEmpty() ? QDir::homePath() : m_export_folder);
    if (!folder.isEmpty())
        m_export_folder = folder;
    return folder;
}
