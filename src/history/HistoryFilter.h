// Which runs a history query returns: every condition given must hold. The
// label and the instrument match when they contain the text given, letter
// case ignored; the dates bound the start of the run.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

struct HistoryFilter
{
    QString label;       // part of the device label
    QDateTime since;     // started at or after; invalid for no bound
    QDateTime until;     // started at or before; invalid for no bound
    QString instrument;  // part of the instrument address
    QString campaign;    // exactly this campaign; empty for any run
};

Q_DECLARE_METATYPE(HistoryFilter)
