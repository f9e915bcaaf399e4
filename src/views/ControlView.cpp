#include "views/ControlView.h"

#include "util/KestovaWidgets.h"
#include "views/PanelLayout.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

ControlView::ControlView(QWidget *parent) : QGroupBox(parent)
{
    start_btn = new GreenButton(QStringLiteral("Start"));
    spacer = new QLabel(QString());
    stop_btn = new RedButton(QStringLiteral("Abort"));
    save_settings_btn = new BlueButton(QStringLiteral("Save Settings"));
    delete_btn = new DeleteButton;
    profile_box = new QComboBox;
    profile_box->setEditable(false);

    auto *layout = new QGridLayout(this);
    PanelLayout::compact(layout);
    layout->addWidget(start_btn, 0, 1);
    layout->addWidget(spacer, 0, 2);
    layout->addWidget(stop_btn, 1, 1);
    layout->addWidget(save_settings_btn, 2, 1);
    layout->addWidget(delete_btn, 3, 0, Qt::AlignRight);
    layout->addWidget(profile_box, 3, 1);
    layout->setColumnStretch(1, 1);
}

void ControlView::setEnabled(bool enabled)
{
    setStartEnabled(enabled);
    save_settings_btn->setEnabled(enabled);
    delete_btn->setEnabled(enabled);
    profile_box->setEnabled(enabled);
}

void ControlView::setStartEnabled(bool enabled)
{
    start_btn->setEnabled(enabled);
}

QString ControlView::getProfile() const
{
    return profile_box->currentText();
}

void ControlView::setProfileBox(const QStringList &profile_list, const QString &profile_name)
{
    profile_box->clear();
    profile_box->addItems(profile_list);
    const int index = profile_box->findText(profile_name);
    if (index >= 0)
        profile_box->setCurrentIndex(index);
}
