// A recording fake SMU for the engine tests: a scripted link whose responder
// answers like a two-channel instrument with a switch board (currents from a
// function of the set voltage, "[]" above the selected range, an error flag,
// the riser pin). Every handle the engine opens gets a transport on the link.
#pragma once

#include "models/IVMeasurement.h"
#include "vantrel/Device.h"
#include "vantrel/FakeConnection.h"
#include "vantrel/TextForm.h"

#include <QStringList>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

struct FakeSmu
{
    static constexpr double kFullScale[6] = {INFINITY, 0.2, 0.02, 0.002, 0.0002, 0.00002};

    std::shared_ptr<vantrel::FakeLink> link = std::make_shared<vantrel::FakeLink>();
    std::mutex mutex;
    // Current of channel 1 / 2 at a voltage.
    std::function<double(double)> current[3] = {
        nullptr, [](double v) { return v * 1e-3; }, [](double) { return 1e-6; }};
    int range[3] = {0, 1, 1};
    double voltage[3] = {0, 0, 0};
    bool error[3] = {false, false, false};
    QString pin15 = QStringLiteral("1\n");
    // Optional override: a reply for a command, or nothing for the model's.
    std::function<std::optional<QString>(const QString &)> script;
    QStringList opened_addresses;

    FakeSmu()
    {
        link->setResponder([this](const QString &command) { return respond(command); });
    }

    void attach(IVMeasurement &engine)
    {
        engine.setDeviceFactory([this](const QString &address, int port) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                opened_addresses << QStringLiteral("%1:%2").arg(address).arg(port);
            }
            vantrel::Device device;
            device.add_connection(link->connect());
            return device;
        });
    }

    QStringList commands() const { return link->commands(); }

    std::optional<QString> respond(const QString &command)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (script) {
            if (auto reply = script(command))
                return reply;
        }
        const QStringList w = command.split(' ');
        if (w.value(0) == "pixgateio") {
            if (command == "pixgateio get value pin 15")
                return pin15;
            if (command == "pixgateio get rbid")
                return QStringLiteral("[65]\n");
            return std::nullopt;
        }
        const int ch = w.value(0) == "smu1" ? 1 : w.value(0) == "smu2" ? 2 : 0;
        if (!ch)
            return std::nullopt;
        if (w.value(1) == "set" && w.value(2) == "range")
            range[ch] = w.value(3).toInt();
        else if (w.value(1) == "set" && w.value(2) == "voltage")
            voltage[ch] = w.value(3).toDouble();
        else if (w.value(1) == "get" && w.value(2) == "error")
            return error[ch] ? QStringLiteral("true") + QChar(0) : QStringLiteral("false\n");
        else if (w.value(1) == "oneshot") {
            voltage[ch] = w.value(2).toDouble();
            const double i = current[ch](voltage[ch]);
            if (std::fabs(i) > kFullScale[range[ch]] * 1.1)
                return QStringLiteral("[]\n");
            return QStringLiteral("[%1,%2]\n").arg(vantrel::textForm(voltage[ch]), vantrel::textForm(i));
        } else if (w.value(1) == "measurei") {
            const double i = current[ch](voltage[ch]);
            if (std::fabs(i) > kFullScale[range[ch]] * 1.1)
                return QStringLiteral("[]\n");
            return QStringLiteral("[%1]\n").arg(vantrel::textForm(i));
        }
        return std::nullopt;
    }
};
