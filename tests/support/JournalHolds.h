// Whether a run's journal was closed, is still in place and holds exactly
// the points of `result` pixel by pixel, nothing else: what a journaled run
// must leave however it ended. A mismatch fails the calling test.
#pragma once

#include "models/ResultRecord.h"
#include "util/DataSaver.h"
#include "util/RunJournal.h"

#include <QFileInfo>
#include <QtTest>

inline void verifyJournalHolds(const RunJournal &journal, const ResultRecord &result, int points)
{
    QVERIFY(!journal.isOpen());
    QVERIFY(QFileInfo::exists(journal.path()));
    const RunJournal::Contents contents = RunJournal::read(journal.path());
    QCOMPARE(contents.status, RunJournal::Contents::Status::Ok);
    QCOMPARE(contents.points, points);
    QCOMPARE(contents.skipped_lines, 0);
    const DataSaver::ResultColumns expected = DataSaver::resultColumns(result);
    QCOMPARE(contents.pixels.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(contents.pixels.at(i).pixel, expected.at(i).pixel);
        QCOMPARE(contents.pixels.at(i).columns, expected.at(i).columns);
    }
}
