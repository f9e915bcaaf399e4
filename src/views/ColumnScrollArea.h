// A scroll area for a column of panels: as wide as the column plus its
// scroll bar, so that nothing is cut off sideways, and only as tall as the
// screen allows; what does not fit scrolls. The main window's left column
// lives in one, so that every control can be reached on a laptop screen.
#pragma once

#include <QScrollArea>

class ColumnScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit ColumnScrollArea(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int columnWidth() const;
};
