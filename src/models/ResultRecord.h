// The result of a run: pixel number to that pixel's point lists, in the order
// the pixels were measured. Held by the presenter for saving and plotting.
#pragma once

#include "models/PointLists.h"

#include <QMap>
#include <QMetaType>
#include <QVector>

class ResultRecord
{
public:
    // A pixel set again keeps its first place and takes the new lists.
    void set(int pixel, const PointLists &lists);
    bool contains(int pixel) const { return m_lists.contains(pixel); }
    PointLists value(int pixel) const { return m_lists.value(pixel); }
    const QVector<int> &pixels() const { return m_pixels; }  // measuring order
    int size() const { return m_pixels.size(); }
    bool isEmpty() const { return m_pixels.isEmpty(); }

    bool operator==(const ResultRecord &other) const;
    bool operator!=(const ResultRecord &other) const { return !(*this == other); }

private:
    QVector<int> m_pixels;
    QMap<int, PointLists> m_lists;
};

Q_DECLARE_METATYPE(ResultRecord)
