// The device panel: how pixels are switched (by the board or by hand) and
// which pixels are measured. Supplies and loads the DEVICE section; the
// riser board found for the instrument sets the mode and the pixels on offer.
#pragma once

#include "util/SettingsRecord.h"

#include <QGroupBox>
#include <QVector>

class MinOneSpinBox;
class QCheckBox;
class QComboBox;
class QLabel;

class DeviceView : public QGroupBox
{
    Q_OBJECT
public:
    static constexpr int kPixelCount = 12;

    explicit DeviceView(QWidget *parent = nullptr);

    SettingsSection getSettings() const;
    // False when switching or pixel_list is missing or unreadable; a failure
    // at pixel_list leaves the new mode applied.
    bool setSettings(const StoredSection &section);

    // Ticked pixel numbers in ascending order, disabled or hidden boxes included.
    IntList getPixelSelection() const;
    void pixelBoxClicked();
    void changeSwitchingType(int switch_type);
    // 0 (no riser) selects Manual; any other ID selects Automated and the
    // pixels that riser carries.
    void setRiserPixels(int riser_id);

    // The twelve pixel boxes, pixel 1 first.
    const QVector<QCheckBox *> &pixelBoxes() const { return m_pixel_boxes; }

    QComboBox *switch_box = nullptr;
    QLabel *pixel_auto_label = nullptr;
    QLabel *pixel_man_label = nullptr;
    MinOneSpinBox *pixel_spin = nullptr;
    QCheckBox *pixel_1_check = nullptr;
    QCheckBox *pixel_2_check = nullptr;
    QCheckBox *pixel_3_check = nullptr;
    QCheckBox *pixel_4_check = nullptr;
    QCheckBox *pixel_5_check = nullptr;
    QCheckBox *pixel_6_check = nullptr;
    QCheckBox *pixel_7_check = nullptr;
    QCheckBox *pixel_8_check = nullptr;
    QCheckBox *pixel_9_check = nullptr;
    QCheckBox *pixel_10_check = nullptr;
    QCheckBox *pixel_11_check = nullptr;
    QCheckBox *pixel_12_check = nullptr;

signals:
    void switch_signal(int switch_type);
    // Spelled out, not IntList: the type name in a signal is what the meta-type
    // system looks up.
    void pixel_signal(const QVector<int> &pixels);

private:
    void showForms(bool automated);

    QVector<QCheckBox *> m_pixel_boxes;
};
