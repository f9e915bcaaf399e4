// The grid spacing the left-column panels share. The six panels and a
// readable message box have to fit the window's minimum height (960 pixels,
// menu bar included), which the toolkit's default margins overrun.
#pragma once

#include <QGridLayout>

namespace PanelLayout {

constexpr int kMargin = 7;
constexpr int kRowSpacing = 4;
constexpr int kColumnSpacing = 8;

inline void compact(QGridLayout *layout)
{
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setVerticalSpacing(kRowSpacing);
    layout->setHorizontalSpacing(kColumnSpacing);
}

}  // namespace PanelLayout
