// Stands in for the main window around a main presenter, as the presenter
// tests need it: locks and unlocks the panels around a run, answers the
// search with the addresses a test chose and the riser lookup through the
// board code, keeps the title's unsaved mark, and reads the message box back
// line by line with each line's colour.
#pragma once

#include "models/IVMeasurement.h"
#include "presenters/MainPresenter.h"
#include "util/FindDevices.h"
#include "util/KestovaWidgets.h"
#include "views/MainView.h"

#include <QObject>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>

#include <functional>
#include <memory>

class StandInWindow : public QObject
{
public:
    struct Entry
    {
        QString text;
        QString colour;  // "AC1B2C" red, "000000" black
    };

    explicit StandInWindow(const QStringList &found) : addresses(found)
    {
        pool.setMaxThreadCount(1);
        presenter = std::make_unique<MainPresenter>(&view, &model, &pool);
        connect(presenter.get(), &MainPresenter::start_signal, this, [this] { presenter->setEnabled(false); });
        connect(presenter.get(), &MainPresenter::finish_signal, this, [this] { presenter->setEnabled(true); });
        connect(presenter.get(), &MainPresenter::refresh_signal, this, [this] {
            ++searches;
            presenter->setDeviceAddresses(addresses, failed_ports);
        });
        connect(presenter.get(), &MainPresenter::riser_signal, this,
                [this](const QString &address) { presenter->setRiserID(riser_lookup(address)); });
        connect(presenter.get(), &MainPresenter::unsaved_signal, this, [this] { title_marked = true; });
        connect(presenter.get(), &MainPresenter::saved_signal, this, [this] { title_marked = false; });
        // The main window's first search, once it is connected.
        presenter->getDeviceAddresses();
    }

    ~StandInWindow() override
    {
        model.setStop();
        pool.waitForDone();
    }

    QVector<Entry> entries() const
    {
        QVector<Entry> out;
        const QTextDocument *doc = view.message_box->document();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            if (block.text().isEmpty())
                continue;
            Entry entry;
            entry.text = block.text().mid(QStringLiteral("hh:mm: ").size());
            for (auto it = block.begin(); !it.atEnd(); ++it)
                entry.colour = it.fragment().charFormat().foreground().color().name().mid(1).toUpper();
            out << entry;
        }
        return out;
    }
    QStringList messages() const
    {
        QStringList out;
        for (const Entry &e : entries())
            out << e.text;
        return out;
    }
    bool hasMessage(const QString &text) const { return messages().contains(text); }

    MainView view;
    IVMeasurement model;
    QThreadPool pool;
    std::unique_ptr<MainPresenter> presenter;
    QStringList addresses;
    QStringList failed_ports;
    std::function<int(const QString &)> riser_lookup = [](const QString &address) {
        return FindDevices::getPixgateRiserID(address);
    };
    int searches = 0;
    bool title_marked = false;
};
