// What a save path knows of the result it has just saved, handed to the run
// history as it is: cheap to copy on the GUI thread (the points stay shared)
// and made into a RunRecord later, on the history's own thread. Used by the
// window's recorder and by mireth-cli measure and spo.
#pragma once

#include "history/RunRecord.h"
#include "util/DataSaver.h"
#include "util/SettingsRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

struct SavedRun
{
    // Longest results or settings file kept with a run; a larger one is not
    // one the application wrote.
    static constexpr qint64 kMaxKeptFileBytes = 1 << 20;

    DataSaver::ResultColumns result;  // as saved
    SettingsRecord run;               // the record the run was measured with
    SettingsSection saving;           // the folder and label of the save
    SettingsSection analysis;         // pixel area and irradiance of the save
    QStringList written_files;        // DataSaver::Report::written_files
    QDateTime started;
    QDateTime ended;
    RunState state = RunState::Unknown;
    std::optional<int> riser_id;
    std::optional<InstrumentSerial> serial;
    QString campaign;
    std::optional<int> campaign_round;
    QString run_id;  // a new id when empty

    // A result just saved by DataSaver (`written_files` as its report has
    // them), measured from `started` until now.
    static SavedRun ofSave(const DataSaver::ResultColumns &result, const SettingsRecord &run, const SettingsSection &saving,
                           const SettingsSection &analysis, const QStringList &written_files,
                           const QDateTime &started, RunState state);

    // The record: figures worked out as the results file has them, the
    // results and settings files read back as written.
    RunRecord toRecord() const;

    // A campaign's round that went through (models' CampaignRound, or
    // anything with its fields), as a completed run of that campaign.
    template <class Round>
    static SavedRun campaignRound(const Round &round);
};

template <class Round>
SavedRun SavedRun::campaignRound(const Round &round)
{
    SavedRun saved;
    saved.result = DataSaver::resultColumns(round.result);
    saved.run = round.run;
    saved.saving = round.saving;
    saved.analysis = round.analysis;
    saved.written_files = round.written_files;
    saved.started = round.started;
    saved.ended = round.ended;
    saved.state = RunState::Completed;
    saved.campaign = round.campaign;
    saved.campaign_round = round.round;
    return saved;
}
