// The History window's table of runs: one line per run (time, label, pixels,
// how it ended, instrument, best efficiency), fetched a page at a time as the
// user scrolls. It holds what it was given; whoever fills it answers
// more_signal with the next page.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

class HistoryRunModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Row
    {
        QString run_id;
        QDateTime started;
        QString label;
        QString campaign;  // the campaign's folder for a campaign's round
        int pixels = 0;
        QString state;  // "completed", "stopped", "failed", "unknown"
        QString instrument;
        std::optional<double> best_efficiency;  // %
        bool unsent = false;
    };

    enum Column { kStarted, kLabel, kPixels, kCompleted, kInstrument, kBestEfficiency, kColumnCount };

    explicit HistoryRunModel(QObject *parent = nullptr);

    // The first page of a new list, with the number of runs in the whole list.
    void reset(const QVector<Row> &rows, qint64 total);
    // The next page.
    void append(const QVector<Row> &rows);
    const Row &row(int index) const { return m_rows.at(index); }
    qint64 total() const { return m_total; }
    // Whether the model asked for a page that has not come yet.
    bool fetching() const { return m_fetching; }

    static QString timeText(const QDateTime &time);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    void more_signal(int offset);

private:
    QVector<Row> m_rows;
    qint64 m_total = 0;
    bool m_fetching = false;
};
