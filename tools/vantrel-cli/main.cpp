// vantrel-cli: send one command to an instrument, read its serial number,
// search the network or list serial ports, through the same vantrel package
// the application uses.
#include "CliOutput.h"

#include "vantrel/Device.h"
#include "vantrel/SerialUtils.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace vantrel;

namespace {

// Exit codes, one per failure kind.
enum Exit {
    // Scripts can depend on these values, and kMainHelp repeats them as plain text, so a change
    // here has to be made there too.
    kOk = 0,
    kOtherFailure = 1,
    kUsage = 2,
    kSerialFailure = 3,
    kConnectionFailure = 4,
    kSocketFailure = 5,
    kDecodeFailure = 6,
    kConversionFailure = 7,
};

const char kMainHelp[] =
    "Usage: vantrel-cli COMMAND [ARGS...]\n"
    "Talks to a Kestova source measure unit over USB (serial) or Ethernet.\n"
    "\n"
    "Commands:\n"
    "  send ADDRESS WORD... [options]  send one command and print the reply\n"
    "  serial ADDRESS                  print the instrument's serial number fields\n"
    "  discover [options]              list the instruments that answer on the network\n"
    "  ports                           list the serial ports that can be opened\n"
    "\n"
    "ADDRESS is a serial port (COM3, /dev/ttyUSB0) or a network address (TCP port 8888).\n"
    "Run 'vantrel-cli COMMAND --help' for the options of a command.\n"
    "\n"
    "Exit status: 0 success, 1 other failure, 2 usage, 3 serial port, 4 connection,\n"
    "5 socket, 6 reply decoding, 7 reply conversion.\n";

// Nothing ties this text to the parsing loop in send; an option added to one has to be added to
// the other by hand.
const char kSendHelp[] =
    "Usage: vantrel-cli send ADDRESS WORD... [options]\n"
    "Composes one command from the words and typed arguments, in the order given,\n"
    "sends it, and prints the reply as one JSON line {\"kind\": K, \"value\": V},\n"
    "K one of absent, number, list, table, text, texts.\n"
    "\n"
    "Typed arguments (appended where they appear):\n"
    "  --num X            a real number, sent in its shortest form (1e-05, 2.0)\n"
    "  --int N            a whole number\n"
    "  --bool true|false  sent as True or False\n"
    "Options:\n"
    "  --format NAME      reply format: auto (default), strip, array, matrix, number, none\n"
    "  --format-none      no formatting: the raw reply text\n"
    "  --no-response      do not wait for a reply; print the raw text read as text\n"
    "  --sleep SECONDS    pause before sending (default 0.001); 'none' for no pause\n"
    "\n"
    "Example: vantrel-cli send 192.168.0.20 smu1 set range --int 1 --no-response\n";

const char kSerialHelp[] =
    "Usage: vantrel-cli serial ADDRESS\n"
    "Prints the five fields of the instrument's serial number as one JSON object:\n"
    "board_number, week, year (minus 2000), model, product.\n";

// The default of 0.1 is only text here. discover takes the real one from kDiscoveryTimeout.
const char kDiscoverHelp[] =
    "Usage: vantrel-cli discover [--broadcast ADDR] [--timeout S]\n"
    "Broadcasts the search probe and prints the address of every instrument that\n"
    "answers, one a line, in reply order.\n"
    "  --broadcast ADDR   where the probe goes (default: MIRETH_BROADCAST_ADDRESS, else\n"
    "                     255.255.255.255)\n"
    "  --timeout S        seconds to wait after the probe or the last reply (default 0.1)\n";

const char kPortsHelp[] =
    "Usage: vantrel-cli ports\n"
    "Lists the serial ports that can be opened now, one a line\n"
    "(MIRETH_SERIAL_PORTS, when set, replaces the ports tried).\n";

// Thrown by the argument readers and the commands, and caught in main, which prints the message
// and returns kUsage. It shares no base with vantrel's Error, so the two catch clauses there
// cannot take each other's exceptions.
struct UsageError
{
    QString message;
};

// UTF-8 on every system: on Windows a text stream would otherwise write the
// ANSI code page, which holds neither every reply nor every argument.
class Utf8Stream : public QTextStream
{
public:
    explicit Utf8Stream(FILE *file) : QTextStream(file) { setCodec("UTF-8"); }
};

QTextStream &out()
{
    static Utf8Stream stream(stdout);
    return stream;
}

// No code flushes this stream by hand: its text goes out at the latest when the static is
// destroyed at exit.
QTextStream &err()
{
    static Utf8Stream stream(stderr);
    return stream;
}

#ifdef _WIN32
// The code page to put back. It is a global because an atexit callback takes no arguments.
UINT g_console_output_cp = 0;

void restoreConsoleOutput()
{
    SetConsoleOutputCP(g_console_output_cp);
}
#endif

// A Windows console shows the UTF-8 as meant; its own code page comes back at
// exit, since the console outlives the process.
void showUtf8InConsole()
{
#ifdef _WIN32
    if (GetConsoleWindow() == nullptr)
        return;
    g_console_output_cp = GetConsoleOutputCP();
    // The restore is registered only after a real change; a page that is already UTF-8, or a
    // refused switch, leaves nothing to undo.
    if (g_console_output_cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restoreConsoleOutput);
#endif
}

// Looks at every argument, not just the first, so "send COM3 reset --help" prints the help and
// sends nothing.
bool wantsHelp(const QStringList &args)
{
    return args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"));
}

double readDouble(const QString &option, const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        throw UsageError{QStringLiteral("%1 needs a number, not \"%2\"").arg(option, text)};
    return value;
}

// A COMn name or a device path is a serial port; anything else a network address.
Device open(const QString &address)
{
    // The pattern is anchored at both ends and ignores case: com12 is a serial port, while a host
    // called COM3.lan goes to the network.
    static const QRegularExpression comName(QStringLiteral("\\A(\\\\\\.\\\\)?COM[0-9]+\\z"),
                                            QRegularExpression::CaseInsensitiveOption);
    const bool serial = comName.match(address).hasMatch() || address.startsWith(QLatin1Char('/'));
    // The address is passed on unchanged and a network device gets kInstrumentPort, so a port
    // written into the address, as in host:9000, is not split off here.
    return serial ? Device(address, 0) : Device(address, kInstrumentPort);
}

// Moves the caller's loop index onto the value, so the loop's own increment then steps past it:
// with --num at 1, the value is read at 2 and the loop goes on at 3. The value is taken whatever
// it looks like, which lets --num -5 work. An option in last place throws.
QString takeValue(const QStringList &args, int &i)
{
    if (i + 1 >= args.size())
        throw UsageError{QStringLiteral("%1 needs a value").arg(args.at(i))};
    return args.at(++i);
}

// ADDRESS has to come first; after it, words and options may be mixed. Plain words and typed
// arguments go into one list in the order given, while the other options only set fields of
// CallOptions. So "COM3 smu1 set range --int 1 --no-response" yields the words smu1, set, range
// and the integer 1, with response false. Parsing ends before the Device is made, so a usage error
// never reaches the instrument.
int send(const QStringList &args)
{
    if (wantsHelp(args)) {
        out() << kSendHelp;
        return kOk;
    }
    if (args.isEmpty())
        throw UsageError{QStringLiteral("send needs an ADDRESS")};
    const QString address = args.first();
    Words words;
    CallOptions options;
    for (int i = 1; i < args.size(); ++i) {
        // Bound before takeValue moves i, so it still names the option in the messages below.
        const QString &a = args.at(i);
        if (a == QLatin1String("--num")) {
            words << Word(readDouble(a, takeValue(args, i)));
        } else if (a == QLatin1String("--int")) {
            bool ok = false;
            const QString text = takeValue(args, i);
            // A fraction such as 1.5, or a number beyond 64 bits, clears ok just as letters do.
            const qlonglong value = text.toLongLong(&ok);
            if (!ok)
                throw UsageError{QStringLiteral("--int needs a whole number, not \"%1\"").arg(text)};
            words << Word(static_cast<long long>(value));
        } else if (a == QLatin1String("--bool")) {
            const QString text = takeValue(args, i).toLower();
            if (text != QLatin1String("true") && text != QLatin1String("false"))
                throw UsageError{QStringLiteral("--bool needs true or false")};
            // The check above leaves only two possible texts, so one comparison gives the value.
            // TRUE and True pass as well, being lowered first.
            words << Word(text == QLatin1String("true"));
        } else if (a == QLatin1String("--format")) {
            options.format = takeValue(args, i);
        } else if (a == QLatin1String("--format-none")) {
            // An empty optional, not the same as --format none, which passes the text "none". Both
            // options write this field, so the later one on the command line wins.
            options.format = std::nullopt;
        } else if (a == QLatin1String("--no-response")) {
            options.response = false;
        } else if (a == QLatin1String("--sleep")) {
            const QString text = takeValue(args, i);
            // "none" empties the optional, while 0 is passed on as a number. The second branch
            // names the optional type because nullopt and a plain double have no common type for
            // the conditional.
            options.sleep_time = text == QLatin1String("none") ? std::nullopt
                                                                 : std::optional<double>(readDouble(a, text));
        } else if (a.startsWith(QLatin1String("--"))) {
            // Only two dashes mark an option, so a text such as -1 falls through and is sent as a
            // word.
            throw UsageError{QStringLiteral("unknown option %1").arg(a)};
        } else {
            words << Word(a);
        }
    }
    // Tested after the loop, since options such as --sleep use up arguments without adding a word.
    if (words.isEmpty())
        throw UsageError{QStringLiteral("send needs at least one WORD")};
    Device dev = open(address);
    // The reply is printed only once call has returned, so an Error thrown here leaves stdout
    // empty.
    const ReplyValue reply = dev.call(words, options);
    out() << cli::replyJson(reply) << '\n';
    return kOk;
}

int serial(const QStringList &args)
{
    if (wantsHelp(args)) {
        out() << kSerialHelp;
        return kOk;
    }
    if (args.size() != 1)
        throw UsageError{QStringLiteral("serial needs exactly one ADDRESS")};
    Device dev = open(args.first());
    out() << cli::serialJson(dev.serial()) << '\n';
    return kOk;
}

int discover(const QStringList &args)
{
    if (wantsHelp(args)) {
        out() << kDiscoverHelp;
        return kOk;
    }
    // Stays empty unless --broadcast is given, which leaves the choice of address to
    // discoverAddresses; the fallbacks named in kDiscoverHelp are not applied here.
    std::optional<QString> broadcast;
    double timeout = kDiscoveryTimeout;
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--broadcast"))
            broadcast = takeValue(args, i);
        else if (args.at(i) == QLatin1String("--timeout"))
            timeout = readDouble(args.at(i), takeValue(args, i));
        else
            throw UsageError{QStringLiteral("unknown argument %1").arg(args.at(i))};
    }
    // An empty result prints nothing and still exits with 0, so a script has to test the output,
    // not the status.
    for (const QString &address : Device::discoverAddresses(broadcast, timeout))
        out() << address << '\n';
    return kOk;
}

int ports(const QStringList &args)
{
    if (wantsHelp(args)) {
        out() << kPortsHelp;
        return kOk;
    }
    if (!args.isEmpty())
        throw UsageError{QStringLiteral("ports takes no arguments")};
    // As with discover, finding no port is a success with empty output.
    for (const QString &name : serial_ports())
        out() << name << '\n';
    return kOk;
}

// The texts must match the kinds of vantrel's errors exactly, case included. A kind not listed
// here ends as kOtherFailure, so a new one needs both a line here and a value in Exit.
int exitCodeFor(const Error &e)
{
    const QByteArray kind(e.kind());
    if (kind == "serial")
        return kSerialFailure;
    if (kind == "connection")
        return kConnectionFailure;
    if (kind == "socket")
        return kSocketFailure;
    if (kind == "decode")
        return kDecodeFailure;
    if (kind == "conversion")
        return kConversionFailure;
    return kOtherFailure;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Must come before the first use of out() or err(). Exit work runs in reverse order, so
    // streams created later are flushed and destroyed first, and their last text still reaches the
    // console as UTF-8 before the old code page returns.
    showUtf8InConsole();
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        out() << kMainHelp;
        // The same help is printed in both cases, but a missing command counts as a usage error
        // and exits with 2, while a request for help exits with 0.
        return args.isEmpty() ? kUsage : kOk;
    }
    // Takes the command off the list, so each command function sees only its own arguments, with
    // index 0 as the first.
    const QString command = args.takeFirst();
    int status = kOk;
    // The commands return kOk or throw; the clauses below turn what they throw into a message and
    // an exit code.
    try {
        if (command == QLatin1String("send"))
            status = send(args);
        else if (command == QLatin1String("serial"))
            status = serial(args);
        else if (command == QLatin1String("discover"))
            status = discover(args);
        else if (command == QLatin1String("ports"))
            status = ports(args);
        else
            throw UsageError{QStringLiteral("unknown command %1").arg(command)};
    } catch (const UsageError &e) {
        // out() is buffered, so it is flushed first: results already written then come ahead of
        // the error message when both streams go to one place.
        out().flush();
        err() << "vantrel-cli: " << e.message << "\nRun 'vantrel-cli --help' for usage.\n";
        return kUsage;
    } catch (const Error &e) {
        out().flush();
        err() << "vantrel-cli: " << e.kind() << " error: " << e.message() << '\n';
        return exitCodeFor(e);
    }
    out().flush();
    return status;
}
