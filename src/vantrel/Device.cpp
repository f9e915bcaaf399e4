/*
 * Opens instrument handles over serial or TCP, builds commands from selected words and runs them
 * as exchanges, either on the calling thread or on a background thread with a callback. Everything
 * a handle owns sits in Device::State, and its exchange mutex lets one command and its reply
 * finish before the next begins. sel() collects words, call() consumes them, and a DeviceDuplicate
 * keeps a fixed prefix for repeated calls. Background threads work on the State directly, so they
 * are joined before it is closed or destroyed.
 */
#include "vantrel/Device.h"

#include "vantrel/Log.h"
#include "vantrel/PreciseTimers.h"
#include "vantrel/SerialConnection.h"
#include "vantrel/SerialUtils.h"
#include "vantrel/SocketConnection.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace vantrel {

namespace {

// Guards g_factory, which handles may read while another thread replaces it.
std::mutex g_factory_mutex;
TransportFactory g_factory;

// An absent, zero or negative time means no pause.
void pause(std::optional<double> seconds)
{
    if (seconds && *seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(*seconds));
}

// Without a format name, or with one the table does not hold, the raw reply is passed on
// unformatted.
ReplyValue format(const std::optional<QString> &raw, const std::optional<QString> &name)
{
    if (!name)
        return ReplyValue::fromRaw(raw);
    const auto &table = formatters();
    const auto it = table.constFind(*name);
    if (it == table.constEnd())
        return ReplyValue::fromRaw(raw);
    return (*it)(raw);
}

// The flag is shared between the thread, which sets it as its last step, and joinFinished(), which
// reads it to find threads it can join without a long wait.
struct Background
{
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

}  // namespace

// Kept on the heap so that its address stays the same when the Device is moved; background threads
// hold a plain pointer to it.
struct Device::State
{
    std::vector<std::unique_ptr<Connection>> connections;
    CancelCheck cancel_check;
    Words current_selection;
    // The busy mark: held for the whole of every exchange on this handle.
    std::mutex exchange;
    // Atomic, so in_progress() can answer without waiting for the exchange mutex.
    std::atomic<bool> in_progress{false};
    // Guards the list of threads and nothing else. It is separate from the exchange mutex because
    // joinFinished() holds it while waiting for threads that may still need an exchange.
    std::mutex background_mutex;
    std::vector<Background> background;

    std::optional<QString> rawCommand(const QString &command, bool returns, std::optional<double> sleep_time)
    {
        // Called for each exchange, since a background command runs on a thread of its own.
        PreciseTimers::useOnThisThread();
        pause(sleep_time);
        if (connections.empty()) {
            qCCritical(lcVantrel, "Can't send command '%s'            because there are no open connections",
                       qUtf8Printable(command));
            return std::nullopt;
        }
        // Commands go through the first connection; further ones are not used here.
        Connection &first = *connections.front();
        first.write(command.toUtf8());
        // The read happens even when no reply is expected, but then it does not wait for one to
        // begin.
        return first.read(returns);
    }

    // One exchange under the busy mark; the mark is cleared on every path.
    ReplyValue exchangeFormatted(const QString &command, bool awaited, std::optional<double> sleep_time,
                                 const std::optional<QString> &formatName)
    {
        std::lock_guard<std::mutex> lock(exchange);
        in_progress = true;
        // Declared after the lock and therefore destroyed before it: the flag is cleared while the
        // mutex is still held, so it cannot wipe out the mark of the next exchange.
        struct Clear
        {
            std::atomic<bool> &flag;
            ~Clear() { flag = false; }
        } clear{in_progress};
        const auto raw = rawCommand(command, awaited, sleep_time);
        return awaited ? format(raw, formatName) : ReplyValue::fromRaw(raw);
    }

    // With all set, blocks until every background command has ended; otherwise removes just those
    // whose flag is set.
    void joinFinished(bool all)
    {
        std::lock_guard<std::mutex> lock(background_mutex);
        for (auto it = background.begin(); it != background.end();) {
            if (all || it->done->load()) {
                if (it->thread.joinable())
                    it->thread.join();
                // Erasing must follow the join, because destroying a joinable std::thread
                // terminates the program.
                it = background.erase(it);
            } else {
                ++it;
            }
        }
    }

    void closeAll()
    {
        for (auto &c : connections)
            c->close();
    }
};

Device::Device(std::unique_ptr<State> state)
    : d(std::move(state))
{
}

// An installed factory replaces the built-in choice. Without one, a nonzero port opens a socket,
// port 0 with a name opens a serial port, and port 0 with an empty name leaves the handle without
// a connection.
Device::Device(const QString &addr, int port, double serial_timeout, double write_timeout)
    : d(std::make_unique<State>())
{
    TransportFactory factory;
    {
        // The factory is copied under the lock and called after it is released, so a factory may
        // itself build a Device or call setTransportFactory().
        std::lock_guard<std::mutex> lock(g_factory_mutex);
        factory = g_factory;
    }
    if (factory) {
        // A factory that returns null leaves the handle without a connection; there is no fallback
        // to the built-in transports.
        if (auto c = factory(addr, port, serial_timeout, write_timeout))
            d->connections.push_back(std::move(c));
        return;
    }
    if (port != 0)
        d->connections.push_back(std::make_unique<SocketConnection>(addr, port));
    else if (!addr.isEmpty())
        d->connections.push_back(std::make_unique<SerialConnection>(addr, serial_timeout, write_timeout));
}

Device::~Device()
{
    // A moved-from handle has no State and nothing to clean up.
    if (!d)
        return;
    // Joining comes first, because a running background command still uses the connections.
    d->joinFinished(true);
    d->closeAll();
}

Device::Device(Device &&other) noexcept = default;

Device &Device::operator=(Device &&other) noexcept
{
    // Without this test a self-assignment would join the threads and close the handle's own
    // connections.
    if (this != &other) {
        if (d) {
            d->joinFinished(true);
            d->closeAll();
        }
        d = std::move(other.d);
    }
    return *this;
}

// Affects handles built from now on; an empty factory brings back the built-in choice.
void Device::setTransportFactory(TransportFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factory_mutex);
    g_factory = std::move(factory);
}

// A given port name is opened at once, without listing or waiting. Otherwise the ports are listed
// repeatedly and the first one found is used.
Device Device::USB(const std::optional<QString> &com, double serial_timeout, double write_timeout, double give_up)
{
    if (com)
        return Device(*com, 0, serial_timeout, write_timeout);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QStringList ports = serial_ports();
        if (!ports.isEmpty())
            return Device(ports.first(), 0, serial_timeout, write_timeout);
        // Tested after the listing, so even a give_up of 0 looks once.
        if (clock.elapsed() / 1000.0 >= give_up)
            throw SerialError(QStringLiteral("No serial port found within %1 s.").arg(give_up));
        pause(kPortWaitInterval);
    }
}

Device Device::COM(int number, double serial_timeout, double write_timeout)
{
    return USB(QStringLiteral("COM%1").arg(number), serial_timeout, write_timeout);
}

Device Device::Network(const QString &address)
{
    return Device(address, kInstrumentPort);
}

Device Device::first(const std::optional<QString> &broadcast_address, double timeout, double give_up)
{
    QElapsedTimer clock;
    clock.start();
    QString last_failure;
    for (;;) {
        try {
            const QStringList ports = serial_ports();
            // Serial ports take precedence: the network is searched only when the listing is
            // empty.
            if (!ports.isEmpty())
                return USB(ports.first());
            // Handles are opened for all addresses found; the first is moved out and the others
            // close when the vector goes out of scope.
            auto found = discover(broadcast_address, timeout);
            if (!found.empty())
                return std::move(found.front());
        } catch (const Error &e) {
            // A failed attempt does not end the search; its message is kept for the final error.
            last_failure = e.message();
            qCInfo(lcVantrel, "No instrument yet: %s", e.what());
        }
        if (clock.elapsed() / 1000.0 >= give_up) {
            QString message = QStringLiteral("No instrument found within %1 s.").arg(give_up);
            if (!last_failure.isEmpty())
                message += QLatin1Char(' ') + last_failure;
            throw SerialError(message);
        }
        pause(kPortWaitInterval);
    }
}

std::vector<Device> Device::discover(const std::optional<QString> &broadcast_address, double timeout)
{
    std::vector<Device> devices;
    for (const QString &address : discoverAddresses(broadcast_address, timeout))
        devices.push_back(Network(address));
    return devices;
}

void Device::setCancelCheck(CancelCheck check)
{
    // Stored as well as passed on, so that add_connection() can give it to connections added
    // later.
    d->cancel_check = std::move(check);
    for (auto &c : d->connections)
        c->setCancelCheck(d->cancel_check);
}

void Device::add_connection(std::unique_ptr<Connection> connection)
{
    if (d->cancel_check)
        connection->setCancelCheck(d->cancel_check);
    d->connections.push_back(std::move(connection));
}

Connection &Device::connection() const
{
    // Throws here, whereas a command sent without a connection is logged and yields an absent
    // reply.
    if (d->connections.empty())
        throw Error(QStringLiteral("The instrument handle has no open connection."));
    return *d->connections.front();
}

const std::vector<std::unique_ptr<Connection>> &Device::connections() const
{
    return d->connections;
}

void Device::close()
{
    d->closeAll();
}

// Words add up until the next call() takes them; returning the handle allows chaining.
Device &Device::sel(const Word &word)
{
    d->current_selection.append(word);
    return *this;
}

Words Device::current_selection() const
{
    return d->current_selection;
}

bool Device::in_progress() const
{
    return d->in_progress;
}

ReplyValue Device::call(const Words &arguments, const CallOptions &options)
{
    // The selection is taken and cleared before anything is sent, so a failed exchange does not
    // leave its words in front of the next command.
    Words words = d->current_selection;
    d->current_selection.clear();
    words += arguments;
    const QString command = Word::compose(words);

    if (options.callback) {
        // Removes finished threads on each background call, so the list does not grow with the
        // number of commands.
        d->joinFinished(false);
        auto done = std::make_shared<std::atomic<bool>>(false);
        State *state = d.get();
        const Callback callback = options.callback;
        const std::optional<QString> formatName = options.format;
        std::thread thread([state, command, callback, formatName, done] {
            // An exception leaving a thread function would terminate the program, so
            // std::exception failures, including those thrown by the callback, are logged.
            try {
                const ReplyValue value = state->exchangeFormatted(command, true, kDefaultSleep, formatName);
                // Runs on the background thread after the exchange mutex has been released, so the
                // callback can start a blocking exchange on the same handle.
                callback(value);
            } catch (const std::exception &e) {
                qCCritical(lcVantrel, "Background command '%s' failed: %s", qUtf8Printable(command), e.what());
            }
            *done = true;
        });
        std::lock_guard<std::mutex> lock(d->background_mutex);
        d->background.push_back({std::move(thread), done});
        // Returned at once as an empty placeholder; the reply goes to the callback.
        return ReplyValue();
    }

    const bool awaited = options.response;
    return d->exchangeFormatted(command, awaited, options.sleep_time, options.format);
}

// Sends the text as given and returns the reply unformatted. The pending selection is neither used
// nor cleared, unlike in call().
std::optional<QString> Device::command(const QString &command, bool returns, std::optional<double> sleep_time)
{
    std::lock_guard<std::mutex> lock(d->exchange);
    d->in_progress = true;
    struct Clear
    {
        std::atomic<bool> &flag;
        ~Clear() { flag = false; }
    } clear{d->in_progress};
    return d->rawCommand(command, returns, sleep_time);
}

SerialInfo Device::serial()
{
    // Asks for no formatter, because SerialInfo::fromText() needs the plain reply text.
    const ReplyValue reply = call({QStringLiteral("serial")}, CallOptions::withFormat(std::nullopt));
    if (!reply.isText())
        throw ConversionError(QStringLiteral("The instrument did not send its serial number."));
    return SerialInfo::fromText(reply.text());
}

DeviceDuplicate Device::dup()
{
    return DeviceDuplicate(*this);
}

// Takes over the device's pending selection as its fixed prefix and clears it there. It keeps a
// pointer to the Device, which must therefore stay alive and in place while the duplicate is used.
DeviceDuplicate::DeviceDuplicate(Device &device)
    : device_(&device)
    , command_base_(device.d->current_selection)
{
    device.d->current_selection.clear();
}

DeviceDuplicate &DeviceDuplicate::sel(const Word &word)
{
    current_selection_.append(word);
    return *this;
}

ReplyValue DeviceDuplicate::call(const Words &arguments, const CallOptions &options)
{
    // Words left pending on the device would otherwise be put in front of the duplicate's prefix
    // by Device::call().
    device_->d->current_selection.clear();
    const Words prefix = command_base_ + current_selection_;
    // The duplicate's own selection lasts for one call, while command_base_ stays for the next.
    current_selection_.clear();
    Words words;
    // The prefix is joined into a single word ahead of the arguments; an empty one is left out so
    // that no empty word is composed into the command.
    if (!prefix.isEmpty())
        words.append(Word::compose(prefix));
    words += arguments;
    return device_->call(words, options);
}

}  // namespace vantrel
