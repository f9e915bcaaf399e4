/*
 * Turns a failure into its kind, its message and a readable call stack. The raw return addresses
 * come from the stack that ThrowStacks holds for the exception or, when it has none, from the
 * stack of the code making the report. describe() turns them into text in two passes: addr2line,
 * on Linux with libstdc++, gives function, file and line, and Boost or the bare address fills what
 * is left. lines() then joins heading, stack and message for the output.
 */
#include "gui/FailureReport.h"

#include "gui/ExceptionKind.h"
#include "gui/ThrowStacks.h"

#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QVector>

#include <boost/stacktrace.hpp>

#if defined(__linux__) && defined(__GLIBCXX__)
// __GLIBCXX__ is defined by the libstdc++ headers, so this test has to follow the standard
// includes.
#define MIRETH_THROW_STACKS 1
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

// Caps the stack taken by currentStack(); recorded throw stacks have their own limit in
// ThrowStacks.
constexpr int kMaxFrames = 64;
// Applies to each module's run, not to the whole report: three modules that hang can take 30
// seconds and more.
constexpr int kSymboliseTimeoutMs = 10000;

using Frames = QVector<const void *>;

// The stack recorded when `object` was thrown on this thread; the newest one
// when the object is unknown. Empty when nothing fits.
Frames thrownStack(const void *object)
{
    Frames frames;
    const void *buffer[ThrowStacks::kMaxFrames];
    const int count = ThrowStacks::find(object, buffer);
    for (int i = 0; i < count; ++i)
        frames.append(buffer[i]);
    return frames;
}

Frames currentStack()
{
    Frames frames;
    // The 1 skips the innermost frame, this helper's own. Frames come innermost first, an order
    // describe() reverses.
    const boost::stacktrace::stacktrace trace(1, kMaxFrames);
    for (const boost::stacktrace::frame &frame : trace)
        frames.append(frame.address());
    return frames;
}

// What is known of one frame. Fields that stay empty are meaningful: describe() picks the wording
// by which of them are filled.
struct Location
{
    QString function;
    QString file;
    int line = 0;
    QString module;
};

#ifdef MIRETH_THROW_STACKS
// Carries the address into the dl_iterate_phdr callback and the answer back out.
struct ModuleHit
{
    const void *address;
    QString module;
    // Difference between an address in memory and the same address in the module's file; 0 for a
    // program linked at a fixed address.
    quintptr bias = 0;
    bool found = false;
};

// Called once per loaded module; a nonzero return ends the iteration, so the search stops at the
// first module that holds the address.
int findModule(dl_phdr_info *info, size_t, void *data)
{
    auto *hit = static_cast<ModuleHit *>(data);
    const auto address = reinterpret_cast<quintptr>(hit->address);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        // With a load address of 0x7f0000000000, p_vaddr 0x1000 and p_memsz 0x500, the segment
        // covers 0x7f0000001000 up to but not including 0x7f0000001500.
        const quintptr start = info->dlpi_addr + segment.p_vaddr;
        if (address >= start && address < start + segment.p_memsz) {
            // The main program has no name here; /proc/self/exe names it,
            // resolved now since addr2line would read its own.
            hit->module = (info->dlpi_name && info->dlpi_name[0])
                              ? QString::fromLocal8Bit(info->dlpi_name)
                              : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
            hit->bias = info->dlpi_addr;
            hit->found = true;
            return 1;
        }
    }
    return 0;
}

// One addr2line run per module resolves all of that module's frames.
void resolveWithAddr2line(const Frames &frames, QVector<Location> &locations)
{
    // Holds positions in frames rather than addresses, so that each answer can be written to the
    // same position in locations.
    QHash<QString, QVector<int>> by_module;
    QHash<QString, quintptr> bias;
    for (int i = 0; i < frames.size(); ++i) {
        ModuleHit hit{frames[i], {}, 0, false};
        dl_iterate_phdr(findModule, &hit);
        if (!hit.found)
            continue;
        by_module[hit.module].append(i);
        bias[hit.module] = hit.bias;
        locations[i].module = QFileInfo(hit.module).fileName();
    }
    for (auto it = by_module.cbegin(); it != by_module.cend(); ++it) {
        // -f prints the function on a line before the file and line number, which makes two output
        // lines per address; -C demangles the names.
        QStringList args{QStringLiteral("-C"), QStringLiteral("-f"), QStringLiteral("-e"), it.key()};
        for (int index : it.value()) {
            // A return address points after the call; step back into it.
            const quintptr offset = reinterpret_cast<quintptr>(frames[index]) - bias[it.key()] - 1;
            // With a bias of 0x7f0000000000, the return address 0x7f0000001235 is passed as
            // 0x1234.
            args << QStringLiteral("0x%1").arg(offset, 0, 16);
        }
        QProcess addr2line;
        addr2line.start(QStringLiteral("addr2line"), args, QIODevice::ReadOnly);
        // Also false when addr2line cannot be started. The module's frames then keep just the
        // module name, and the next module is still tried.
        if (!addr2line.waitForFinished(kSymboliseTimeoutMs)) {
            addr2line.kill();
            addr2line.waitForFinished(1000);
            continue;
        }
        const QStringList out = QString::fromLocal8Bit(addr2line.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (int k = 0; k < it.value().size() && 2 * k + 1 < out.size(); ++k) {
            Location &location = locations[it.value()[k]];
            const QString function = out[2 * k].trimmed();
            const QString place = out[2 * k + 1].trimmed();
            if (function != QLatin1String("??"))
                location.function = function;
            // The last colon is the one before the number, as the path may hold others.
            // "/src/a.cpp:42 (discriminator 3)" gives "/src/a.cpp" and 42.
            const int colon = place.lastIndexOf(QLatin1Char(':'));
            if (colon > 0 && !place.startsWith(QLatin1String("??"))) {
                location.file = place.left(colon);
                location.line = place.mid(colon + 1).section(QLatin1Char(' '), 0, 0).toInt();
            }
        }
    }
}
#endif

QStringList describe(const Frames &frames)
{
    QVector<Location> locations(frames.size());
#ifdef MIRETH_THROW_STACKS
    resolveWithAddr2line(frames, locations);
#endif
    QStringList lines;
    // Outermost call first.
    for (int i = frames.size() - 1; i >= 0; --i) {
        Location &location = locations[i];
        if (location.function.isEmpty())
            location.function = QString::fromStdString(boost::stacktrace::frame(frames[i]).name());
        // Last resort, so that a frame always has something to show.
        if (location.function.isEmpty())
            location.function = QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(frames[i]), 0, 16);
        QString line = QStringLiteral("  in ") + location.function;
        if (!location.file.isEmpty())
            line += QStringLiteral(" at %1:%2").arg(location.file).arg(location.line);
        else if (!location.module.isEmpty())
            line += QStringLiteral(" (%1)").arg(location.module);
        lines << line + QLatin1Char('\n');
    }
    return lines;
}

}  // namespace

FailureReport FailureReport::fromCurrentException(const void *object)
{
    FailureReport report;
    report.kind = ExceptionKind::current();
    // Rethrowing is how the current exception's type is matched and its message reached. It needs
    // an exception in flight: a bare throw without one calls std::terminate.
    try {
        throw;
    } catch (const std::exception &e) {
        report.message = QString::fromUtf8(e.what());
        // An address given by the caller takes precedence.
        if (!object)
            object = &e;
    } catch (...) {
    }
    // The object outlives the inner handler, as the caller is still handling the same exception,
    // so its address remains valid here.
    Frames frames = thrownStack(object);
    if (frames.isEmpty())
        frames = currentStack();
    report.stack = describe(frames);
    return report;
}

FailureReport FailureReport::fromHere(const QString &kind, const QString &message)
{
    FailureReport report;
    report.kind = kind;
    report.message = message;
    report.stack = describe(currentStack());
    return report;
}

QStringList FailureReport::lines() const
{
    QStringList all{QStringLiteral("Call stack (outermost call first):\n")};
    all << stack;
    // Gives "std::runtime_error: port closed", or the kind alone when the message is empty.
    all << (message.isEmpty() ? kind : kind + QStringLiteral(": ") + message) + QLatin1Char('\n');
    return all;
}
