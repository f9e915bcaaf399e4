/*
 * Turns the command line into a SimOptions value, driven by one table that also supplies the help
 * text. parse() looks each option up in specs() and hands its text to the entry's apply function,
 * which checks the value and stores it in a working copy. Small factories build the apply
 * functions for plain integers, fault counters and flags; the static parse functions handle values
 * with a structure of their own, such as durations and schedules. Rules that span several options
 * are tested once the whole line has been read, and only then does the caller's object change.
 */
#include "SimOptions.h"

#include "NumberText.h"

#include <QHostAddress>

#include <cmath>
#include <functional>

namespace smusim {

namespace {

// One row of the option table. apply receives the value as UTF-8 and returns false to refuse it,
// upon which parse() words the error message, so an apply function needs no text of its own.
struct OptionSpec {
    const char* name;
    const char* value_name; // nullptr: a flag
    const char* description;
    std::function<bool(SimOptions&, const QByteArray&)> apply;
};

// Both bounds are inclusive and *out keeps its value on refusal. The nine-digit limit of
// parseInteger() comes first, so 999999999 is the largest number that gets through whatever
// maximum is passed.
bool toInt(const QByteArray& text, int minimum, int maximum, int* out)
{
    int v = 0;
    if (!NumberText::parseInteger(text, &v) || v < minimum || v > maximum)
        return false;
    *out = v;
    return true;
}

// Builds an apply function for an integer member of SimOptions. The cast to T is unchecked, so the
// range given must fit the member's type.
template <typename T>
std::function<bool(SimOptions&, const QByteArray&)> integerInto(T SimOptions::*member, int minimum, int maximum)
{
    return [=](SimOptions& o, const QByteArray& text) {
        int v = 0;
        if (!toInt(text, minimum, maximum, &v))
            return false;
        o.*member = static_cast<T>(v);
        return true;
    };
}

// The counters sit one level down, in o.faults, where a pointer to a SimOptions member cannot
// reach; hence a factory separate from integerInto(). The pointer is applied to the options object
// passed in at call time, so the table holds no reference to a particular one.
std::function<bool(SimOptions&, const QByteArray&)> faultInto(int FaultOptions::*member, int minimum)
{
    return [=](SimOptions& o, const QByteArray& text) {
        return toInt(text, minimum, 1000000000, &(o.faults.*member));
    };
}

// The text is ignored because parse() has already refused a flag written with a value, such as
// "--dark=1".
std::function<bool(SimOptions&, const QByteArray&)> flag(std::function<void(SimOptions&)> set)
{
    return [=](SimOptions& o, const QByteArray&) {
        set(o);
        return true;
    };
}

// Reads "3,5:open,7:short" as 3 shorted, 5 open and 7 shorted. Blank items are skipped, so an
// empty list is accepted and means no bad pixels. A refusal can leave the list half filled, which
// does no harm as parse() then drops its working copy.
bool parseBadPixels(SimOptions& o, const QByteArray& text)
{
    // A repeated option replaces the earlier list instead of adding to it.
    o.bad_pixels.clear();
    for (const QByteArray& item : text.split(',')) {
        const QByteArray t = item.trimmed();
        if (t.isEmpty())
            continue;
        // Blanks are trimmed around the item but not around the colon: "5: open" yields the kind "
        // open" and is refused.
        const int colon = t.indexOf(':');
        const QByteArray number = colon < 0 ? t : t.left(colon);
        const QByteArray kind = colon < 0 ? QByteArray("short") : t.mid(colon + 1);
        int pixel = 0;
        if (!toInt(number, 1, 12, &pixel))
            return false;
        if (kind == "short")
            o.bad_pixels.insert(pixel, PixelFault::Short);
        else if (kind == "open")
            o.bad_pixels.insert(pixel, PixelFault::Open);
        else
            return false;
    }
    return true;
}

#ifdef _WIN32
const char kPtyLinkHelp[] = "not available on Windows: pseudo-terminals are POSIX-only";
#else
const char kPtyLinkHelp[] = "also make a symbolic link PATH to the pseudo-terminal (kept pointing at it, removed at exit)";
#endif

// Built on the first call and shared by parse() and helpText(), so a new row is both accepted and
// documented. Row order is the order of the help text. Names must be unique, since the lookup in
// parse() keeps the last match.
const QList<OptionSpec>& specs()
{
    static const QList<OptionSpec> all = {
        {"address", "ADDR", "IPv4 address to listen on (default 127.0.0.1; loopback only unless --allow-network)",
         [](SimOptions& o, const QByteArray& t) {
             QHostAddress a;
             // Takes numeric addresses only: "localhost" is not resolved and "::1" fails the IPv4
             // test.
             if (!a.setAddress(QString::fromLatin1(t)) || a.protocol() != QAbstractSocket::IPv4Protocol)
                 return false;
             o.address = a.toString();
             return true;
         }},
        {"allow-network", nullptr, "allow an --address that is not a loopback address",
         flag([](SimOptions& o) { o.allow_network = true; })},
        {"tcp-port", "PORT", "TCP command port (default 8888; 0 picks a free port)", integerInto(&SimOptions::tcp_port, 0, 65535)},
        {"udp-port", "PORT", "UDP discovery port (default 8889; 0 picks a free port)", integerInto(&SimOptions::udp_port, 0, 65535)},
        {"no-tcp", nullptr, "do not serve TCP", flag([](SimOptions& o) { o.tcp = false; })},
        {"no-udp", nullptr, "do not answer the discovery probe", flag([](SimOptions& o) { o.udp = false; })},
        {"no-pty", nullptr, "do not serve a pseudo-terminal", flag([](SimOptions& o) { o.pty = false; })},
        {"pty-link", "PATH", kPtyLinkHelp,
         [](SimOptions& o, const QByteArray& t) {
             o.pty_link = QString::fromLocal8Bit(t);
             return !t.isEmpty();
         }},
        {"log", "FILE", "write one JSON line per command received to FILE, flushed per line",
         [](SimOptions& o, const QByteArray& t) {
             o.log_file = QString::fromLocal8Bit(t);
             return !t.isEmpty();
         }},
        {"seed", "N", "seed of the pixel-to-pixel variation and of the noise (default 1)",
         [](SimOptions& o, const QByteArray& t) {
             bool ok = false;
             // The seed has 64 bits, more than parseInteger() with its nine digits could deliver.
             o.seed = t.toULongLong(&ok);
             return ok;
         }},
        {"dark", nullptr, "light off: no photocurrent", flag([](SimOptions& o) { o.dark = true; })},
        {"ageing", "DURATION",
         "each pixel's photocurrent decays as exp(-t/tau), tau within +-20 % of DURATION per pixel (from --seed), "
         "t from the start; DURATION as 90s, 10m, 2.5h, 1d",
         [](SimOptions& o, const QByteArray& t) { return SimOptions::parseDuration(t, &o.ageing) && o.ageing > 0.0; }},
        {"irradiance", "LIST",
         "irradiance fraction F from elapsed time T on, \"T:F,T:F,...\", e.g. \"0:1,60:0.5,120:1\" (full light before the first)",
         [](SimOptions& o, const QByteArray& t) { return SimOptions::parseIrradiance(t, &o.irradiance); }},
        {"lamp-drift", "PERCENT[,PERIOD]",
         "the light of every pixel and of the reference photodiode drifts down by up to PERCENT and back, as a "
         "cosine of period PERIOD (default 8h), full at the start",
         [](SimOptions& o, const QByteArray& t) { return SimOptions::parseLampDrift(t, &o.lamp_drift, &o.lamp_period); }},
        {"stable-pixel", "N", "pixel N (1-12) does not age: a stable reference cell", integerInto(&SimOptions::stable_pixel, 1, 12)},
        {"memory", "TAU[,AMPLITUDE]",
         "hysteretic cells: each pixel's internal state follows its voltage with time constant TAU (+-20 % per pixel, "
         "from --seed), and a lag of one open-circuit voltage moves AMPLITUDE of the photocurrent (default 0.3)",
         [](SimOptions& o, const QByteArray& t) { return SimOptions::parseMemory(t, &o.memory, &o.memory_amplitude); }},
        {"no-noise", nullptr, "exact readings: no noise and no voltage offset", flag([](SimOptions& o) { o.noise = false; })},
        {"sample-rate", "HZ", "samples per second; a reading takes 2^(osr+6) samples (default 0: instant)",
         [](SimOptions& o, const QByteArray& t) {
             double v = 0;
             if (!NumberText::parseDecimal(t, &v) || v < 0)
                 return false;
             // Zero is stored like any other rate and selects instant readings; only negative
             // rates are refused.
             o.sample_rate = v;
             return true;
         }},
        {"bad-pixels", "LIST", "pixels that are shorted or open, e.g. \"3,5:open,7:short\" (a bare number is shorted)", parseBadPixels},
        {"swap-channels", nullptr, "smu2 drives the pixels and smu1 sees the reference photodiode",
         flag([](SimOptions& o) { o.swap_channels = true; })},
        {"riser", "ID", "riser board identity reported by \"pixgateio get rbid\" (default 70: twelve pixels)",
         integerInto(&SimOptions::riser, 0, 255)},
        {"no-holder", nullptr, "no device holder: pin 15 reads 0 and no pixel is connected",
         flag([](SimOptions& o) { o.holder = false; })},
        {"no-board", nullptr, "no switch board: pins do nothing, rbid and pin reads give 0, the sweeping channel sees pixel 1",
         flag([](SimOptions& o) { o.board = false; })},
        {"board-number", "N", "serial number field: board number, 0-65535 (default 1234)", integerInto(&SimOptions::board_number, 0, 65535)},
        {"week", "N", "serial number field: week, 0-63 (default 5)", integerInto(&SimOptions::week, 0, 63)},
        {"year", "N", "serial number field: year minus 2000, 0-255 (default 23)", integerInto(&SimOptions::year, 0, 255)},
        {"model", "N", "serial number field: model code, 0-255 (default 1)", integerInto(&SimOptions::model, 0, 255)},
        {"product", "N", "serial number field: product code, 0-1023 (default 2)", integerInto(&SimOptions::product, 0, 1023)},
        {"product-id", "TEXT", "reply to \"product id\" (default V-750)",
         [](SimOptions& o, const QByteArray& t) {
             o.product_id = QString::fromUtf8(t);
             return true;
         }},
        {"drop-after", "N", "close the connection (hang up the pty) on command N+1 instead of running it",
         faultInto(&FaultOptions::drop_after, 0)},
        {"hang-after", "N", "from command N+1 on, run and answer nothing (still logged)", faultInto(&FaultOptions::hang_after, 0)},
        {"hang-ms", "MS", "a hang ends MS milliseconds after it began (default 0: never)", faultInto(&FaultOptions::hang_ms, 0)},
        {"garbage-after", "N", "from command N+1 on, replies are malformed", faultInto(&FaultOptions::garbage_after, 0)},
        {"fault-count", "K", "commands each fault affects (default 0: a drop happens once, hang and garbage last)",
         faultInto(&FaultOptions::fault_count, 0)},
        {"delay-ms", "MS", "send every reply MS milliseconds late", faultInto(&FaultOptions::delay_ms, 0)},
    };
    return all;
}

} // namespace

// Returns true both for a complete parse and for a help request, so the caller must look at *help
// before using *options, which a help request leaves untouched. Arguments are taken left to right:
// "--help" wins over errors that come after it, but an error before it is reported first. When a
// plain value option is repeated, the last one counts.
bool SimOptions::parse(const QStringList& arguments, SimOptions* options, bool* help, QString* error)
{
    *help = false;
    SimOptions o;
    for (int i = 0; i < arguments.size(); ++i) {
        QString arg = arguments.at(i);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            *help = true;
            return true;
        }
        if (!arg.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("unexpected argument \"%1\"").arg(arg);
            return false;
        }
        QString name = arg.mid(2);
        QString value;
        // Tells "--product-id=", which gives an empty value, from "--product-id", which takes the
        // next argument.
        bool has_inline_value = false;
        // The first "=" splits, so a value may contain more of them: "--log=a=b" names the file
        // "a=b".
        const int eq = name.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            has_inline_value = true;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : specs())
            if (name == QLatin1String(s.name))
                spec = &s;
        if (!spec) {
            *error = QStringLiteral("unknown option \"--%1\" (see --help)").arg(name);
            return false;
        }
        if (spec->value_name && !has_inline_value) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("option \"--%1\" needs a value %2").arg(name, QLatin1String(spec->value_name));
                return false;
            }
            // The next argument is consumed whatever it looks like: "--log --dark" logs to a file
            // named "--dark" and leaves the light on.
            value = arguments.at(++i);
        } else if (!spec->value_name && has_inline_value) {
            *error = QStringLiteral("option \"--%1\" takes no value").arg(name);
            return false;
        }
        if (!spec->apply(o, value.toUtf8())) {
            *error = QStringLiteral("bad value \"%1\" for \"--%2\"").arg(value, name);
            return false;
        }
    }
#ifdef _WIN32
    // Stops with a message instead of silently ignoring the link, which PtyPort cannot place on
    // this platform.
    if (!o.pty_link.isEmpty()) {
        *error = QStringLiteral("no pseudo-terminal on Windows (POSIX only): the simulator serves TCP and UDP");
        return false;
    }
#endif
    // Tested after the loop so that --allow-network may stand before or after --address.
    if (!o.allow_network && !QHostAddress(o.address).isLoopback()) {
        *error = QStringLiteral("address %1 is not a loopback address; add --allow-network to listen on it").arg(o.address);
        return false;
    }
    *options = o;
    return true;
}

QString SimOptions::helpText()
{
    QString text = QStringLiteral(
        "Usage: smu-sim [options]\n"
        "\n"
        "A simulated two-channel source measure unit with a pixel-switching board.\n"
        "Serves the text protocol on TCP, answers the \"qorv\" discovery probe on UDP\n"
        "and serves the same protocol on a pseudo-terminal. Prints one line\n"
        "\"ready tcp=ADDR:PORT udp=ADDR:PORT pty=PATH\" when it listens (and\n"
        "\"pty PATH\" whenever the pseudo-terminal is replaced). Stops on SIGINT or\n"
        "SIGTERM.\n");
#ifdef _WIN32
    text += QStringLiteral("On Windows there is no pseudo-terminal (POSIX only), and Ctrl-C or\n"
                           "closing the console stops the simulator.\n");
#endif
    text += QStringLiteral("\nOptions:\n");
    for (const OptionSpec& s : specs()) {
        QString left = QStringLiteral("  --%1").arg(QLatin1String(s.name));
        if (s.value_name)
            left += QLatin1Char(' ') + QLatin1String(s.value_name);
        // leftJustified() pads but does not cut, so a long left part such as that of --lamp-drift
        // just pushes its description to the right.
        text += left.leftJustified(22) + QLatin1Char(' ') + QLatin1String(s.description) + QLatin1Char('\n');
    }
    // Added by hand because parse() handles --help itself and the table has no row for it.
    text += QStringLiteral("  --help").leftJustified(22) + QStringLiteral(" this text\n");
    return text;
}

// Strips at most one unit letter and multiplies: "2.5h" gives 2.5 * 3600 = 9000 and a bare "90"
// means seconds. Zero is accepted, so callers that need a positive time test for it themselves.
// Empty text, a lone "h" and "10 m" with its inner blank all fail in parseDecimal().
bool SimOptions::parseDuration(const QByteArray& text, double* seconds)
{
    QByteArray number = text.trimmed();
    double unit = 1.0;
    if (!number.isEmpty()) {
        switch (number.back()) {
        case 's':
            number.chop(1);
            break;
        case 'm':
            unit = 60.0;
            number.chop(1);
            break;
        case 'h':
            unit = 3600.0;
            number.chop(1);
            break;
        case 'd':
            unit = 86400.0;
            number.chop(1);
            break;
        // A digit or a point is left in place; an unknown letter, as in "5x", stays too and makes
        // parseDecimal() refuse the text.
        default:
            break;
        }
    }
    double value = 0.0;
    // The product is tested as well as the number: "1e308h" is finite until it is multiplied by
    // 3600.
    if (!NumberText::parseDecimal(number, &value) || !(value >= 0.0) || !std::isfinite(value * unit))
        return false;
    *seconds = value * unit;
    return true;
}

// "10m,0.2" gives a time constant of 600 s and an amplitude of 0.2; "10m" alone keeps the default
// amplitude. Neither output is written unless both parts are good.
bool SimOptions::parseMemory(const QByteArray& text, double* tau, double* amplitude)
{
    const QList<QByteArray> parts = text.split(',');
    double t = 0.0;
    double a = kDefaultMemoryAmplitude;
    // split() returns at least one part even for empty text, so at(0) is valid before anything
    // else is known.
    if (parts.size() > 2 || !parseDuration(parts.at(0), &t) || !(t > 0.0))
        return false;
    // A trailing comma, as in "10m,", makes an empty second part, which is refused and does not
    // fall back to the default.
    if (parts.size() == 2
        && (!NumberText::parseDecimal(parts.at(1).trimmed(), &a) || !(a > 0.0) || !(a <= 1.0)))
        return false;
    *tau = t;
    *amplitude = a;
    return true;
}

// "5,2h" gives a drift of 0.05 and a period of 7200 s: the option is in percent, the stored value
// a fraction from 0 to 1. A drift of zero is accepted, a period of zero is not.
bool SimOptions::parseLampDrift(const QByteArray& text, double* drift, double* period)
{
    constexpr double kPercent = 100.0;
    const QList<QByteArray> parts = text.split(',');
    double percent = 0.0;
    double p = kDefaultLampPeriod;
    if (parts.size() > 2 || !NumberText::parseDecimal(parts.at(0).trimmed(), &percent) || !(percent >= 0.0)
        || !(percent <= kPercent))
        return false;
    if (parts.size() == 2 && (!parseDuration(parts.at(1), &p) || !(p > 0.0)))
        return false;
    *drift = percent / kPercent;
    *period = p;
    return true;
}

// "0:1,1m:0.5" becomes the pairs (0, 1) and (60, 0.5), as the times go through parseDuration() and
// may carry units. Fractions above 1 are accepted. The list is built aside, so a bad item leaves
// the caller's schedule as it was.
bool SimOptions::parseIrradiance(const QByteArray& text, QVector<QPair<double, double>>* schedule)
{
    QVector<QPair<double, double>> out;
    for (const QByteArray& item : text.split(',')) {
        const QByteArray t = item.trimmed();
        if (t.isEmpty())
            continue;
        const int colon = t.indexOf(':');
        double at = 0.0;
        double fraction = 0.0;
        if (colon < 0 || !parseDuration(t.left(colon), &at) || !NumberText::parseDecimal(t.mid(colon + 1), &fraction)
            || !(fraction >= 0.0) || !std::isfinite(fraction))
            return false;
        // Equal times are refused too, so no moment has two fractions.
        if (!out.isEmpty() && at <= out.last().first)
            return false; // times must rise
        out.append({at, fraction});
    }
    // Text with nothing but blanks and commas is an error here, unlike in parseBadPixels().
    if (out.isEmpty())
        return false;
    *schedule = out;
    return true;
}

// Packs the fields into 48 bits, lowest first: board number 0-15, week 16-21, year 22-29, model
// 30-37, product 38-47. Board 1234, week 5, year 23, model 1 and product 2 give 550926353618.
quint64 SimOptions::serialNumber() const
{
    // The masks keep an oversized field out of its neighbour's bits. Each field is widened before
    // its shift because model and product reach past bit 31.
    return quint64(board_number & 0xFFFFu) | (quint64(week & 0x3Fu) << 16) | (quint64(year & 0xFFu) << 22)
        | (quint64(model & 0xFFu) << 30) | (quint64(product & 0x3FFu) << 38);
}

} // namespace smusim
