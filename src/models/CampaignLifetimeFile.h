// A campaign's lifetimes as the file "LABEL Lifetimes.csv" gives them: a
// line per pixel (the reference cell has none) with its first, burn-in
// maximum and latest value of the lifetime figure, T95, T80, Ts95 and Ts80
// in hours, the share retained at 1000 h and its time at the maximum power
// point and open; after those, its time swept, at a fixed voltage and in
// outages, the sweep direction the figures come from and which figure they
// are. An empty field where a figure cannot be given yet. Rewritten whole
// after every round by the campaign; read by nobody but people and the
// report's tests.
#pragma once

#include "models/CampaignLifetime.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

class CampaignLifetimeFile
{
public:
    static QStringList headings();
    // A line of fields per pixel, in pixel order.
    static QVector<QStringList> lines(const CampaignLifetime &lifetime);
    // The whole file, CSV with a heading.
    static QByteArray text(const CampaignLifetime &lifetime);

    // How the "Sweep" column names the direction and the "Figure" column the figure.
    static QString sweepText(const CampaignLifetime::Pixel &pixel);
    static QString figureText(const CampaignLifetime &lifetime);

    static constexpr double kSecondsPerHour = 3600.0;
};
