// The instrument handle. Words are selected in a chain and the final call
// composes them into one command, sends it over the first transport, reads
// the reply and formats it:
//
//     vantrel::Device dev("127.0.0.1", vantrel::kInstrumentPort);
//     dev["smu1"]["set"]["range"](1, vantrel::CallOptions::noResponse());
//     ReplyValue iv = dev["smu1"]["oneshot"](0.5);          // "smu1 oneshot 0.5"
//
// A handle is a scoped resource: the destructor waits for its background
// calls and closes every transport. Exchanges on one handle are serialised by
// a lock of its own.
#pragma once

#include "vantrel/Connection.h"
#include "vantrel/Constants.h"
#include "vantrel/Errors.h"
#include "vantrel/Formatters.h"
#include "vantrel/ReplyValue.h"
#include "vantrel/SerialInfo.h"
#include "vantrel/Word.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

class DeviceDuplicate;

using Callback = std::function<void(const ReplyValue &)>;

struct CallOptions
{
    // true: wait for the reply and format it; false: read without waiting and
    // return the raw text as a text value.
    bool response = true;
    // When set, the exchange runs on a new thread and the callback gets the
    // value there; the call itself returns absent at once.
    Callback callback;
    // Formatter for an awaited reply; absent or an unknown name gives the raw text.
    std::optional<QString> format = QStringLiteral("auto");
    // Seconds to pause before writing; absent means no pause.
    std::optional<double> sleep_time = kDefaultSleep;

    static CallOptions noResponse() { CallOptions o; o.response = false; return o; }
    static CallOptions withFormat(std::optional<QString> name) { CallOptions o; o.format = std::move(name); return o; }
    static CallOptions withCallback(Callback cb) { CallOptions o; o.callback = std::move(cb); return o; }
    CallOptions &setResponse(bool on) { response = on; return *this; }
    CallOptions &setFormat(std::optional<QString> name) { format = std::move(name); return *this; }
    CallOptions &setSleepTime(std::optional<double> seconds) { sleep_time = seconds; return *this; }
    CallOptions &setCallback(Callback cb) { callback = std::move(cb); return *this; }
};

// Opens the transport for (addr, port, serial_timeout, write_timeout) in place
// of the real ones; lets tests of upper layers give every new handle a fake.
using TransportFactory = std::function<std::unique_ptr<Connection>(
    const QString &addr, int port, double serial_timeout, double write_timeout)>;

class Device
{
public:
    // port != 0: TCP to addr:port; else a non-empty addr: serial port addr;
    // else no transport. Throws the transport's failure when it cannot open.
    explicit Device(const QString &addr = QString(), int port = 0,
                    double serial_timeout = kSerialTimeout, double write_timeout = kWriteTimeout);
    ~Device();
    Device(Device &&other) noexcept;
    Device &operator=(Device &&other) noexcept;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Named constructors.
    // Serial port `com`; without one, lists ports until one exists (giving up
    // with SerialError after `give_up` seconds) and takes the first.
    static Device USB(const std::optional<QString> &com = std::nullopt,
                      double serial_timeout = kSerialTimeout, double write_timeout = kWriteTimeout,
                      double give_up = kPortWaitTimeout);
    static Device COM(int number, double serial_timeout = kSerialTimeout,
                      double write_timeout = kWriteTimeout);       // "COM<number>"
    static Device Network(const QString &address);                 // TCP port 8888
    // USB on the first serial port, else the first instrument that answers
    // discovery; repeats until one is found or `give_up` seconds pass.
    static Device first(const std::optional<QString> &broadcast_address = std::nullopt,
                        double timeout = kDiscoveryTimeout, double give_up = kPortWaitTimeout);
    // One open handle per reply to the broadcast probe, in reply order. An
    // absent address means defaultBroadcastAddress().
    static std::vector<Device> discover(const std::optional<QString> &broadcast_address = std::nullopt,
                                        double timeout = kDiscoveryTimeout);
    // The sender addresses of the replies to the probe, in reply order; what
    // discover() opens its handles on.
    static QStringList discoverAddresses(const std::optional<QString> &broadcast_address = std::nullopt,
                                         double timeout = kDiscoveryTimeout);

    static void setTransportFactory(TransportFactory factory);  // empty: real transports

    // Handed to every transport of this handle, also those added later: a
    // wait for a reply that has not begun gives up with Cancelled once it
    // returns true (the engine's stop request).
    void setCancelCheck(CancelCheck check);

    void add_connection(std::unique_ptr<Connection> connection);
    Connection &connection() const;            // the first transport; throws Error without one
    const std::vector<std::unique_ptr<Connection>> &connections() const;
    void close();                              // closes every transport, list kept

    // Selection: appends a word and returns this handle, so selections chain.
    Device &operator[](const Word &word) { return sel(word); }
    Device &sel(const Word &word);
    Words current_selection() const;
    bool in_progress() const;

    // Call: appends the arguments, composes, empties the selection (also on
    // failure), exchanges and formats. The last argument may be CallOptions.
    template <typename... Args>
    ReplyValue operator()(Args &&...args)
    {
        Words words;
        CallOptions options;
        (collect(words, options, std::forward<Args>(args)), ...);
        return call(words, options);
    }
    ReplyValue call(const Words &arguments = {}, const CallOptions &options = {});

    // Raw exchange: pause, write, read with wait = returns. Absent without a
    // transport (one error line logged).
    std::optional<QString> command(const QString &command, bool returns = false,
                                   std::optional<double> sleep_time = kDefaultSleep);

    SerialInfo serial();                       // "serial", decoded
    DeviceDuplicate dup();

    static const QMap<QString, Formatter> &formatters() { return vantrel::formatters(); }

private:
    struct State;
    static void collect(Words &words, CallOptions &, const Word &w) { words.append(w); }
    static void collect(Words &, CallOptions &options, const CallOptions &o) { options = o; }
    Device(std::unique_ptr<State> state);
    std::unique_ptr<State> d;
    friend class DeviceDuplicate;
};

// A second handle on the same transport with a fixed command prefix; it never
// closes the handle it forwards to, which must outlive it.
class DeviceDuplicate
{
public:
    explicit DeviceDuplicate(Device &device);

    DeviceDuplicate &operator[](const Word &word) { return sel(word); }
    DeviceDuplicate &sel(const Word &word);

    template <typename... Args>
    ReplyValue operator()(Args &&...args)
    {
        Words words;
        CallOptions options;
        (Device::collect(words, options, std::forward<Args>(args)), ...);
        return call(words, options);
    }
    ReplyValue call(const Words &arguments = {}, const CallOptions &options = {});

    Device &device() const { return *device_; }
    const Words &command_base() const { return command_base_; }
    const Words &current_selection() const { return current_selection_; }

private:
    Device *device_;
    Words command_base_;
    Words current_selection_;
};

}  // namespace vantrel
