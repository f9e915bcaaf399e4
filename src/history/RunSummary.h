// One line of the history's table of runs: what the History window and
// `mireth-cli history` show of a run without loading its points.
#pragma once

#include "history/RunRecord.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

struct RunSummary
{
    QString run_id;
    QDateTime started;
    QDateTime ended;
    RunState state = RunState::Unknown;
    QString device_label;
    int pixel_count = 0;
    QString address;
    std::optional<double> best_efficiency;  // %
    QString campaign;
    std::optional<int> campaign_round;
    bool unsent = false;  // kept here until the lab's database takes it
};

Q_DECLARE_METATYPE(RunSummary)
