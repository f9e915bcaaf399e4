#include "gui/ThrowStacks.h"

#include <boost/stacktrace/safe_dump_to.hpp>

#include <array>
#include <cstddef>

// Linux: this file's __cxa_throw comes first and calls the runtime's own.
// MinGW: the link wraps __cxa_throw (-Wl,--wrap=__cxa_throw, set where the
// library is defined). Microsoft's runtime needs neither: a handler runs
// before the stack unwinds, so the stack in a catch block holds the throw.
#if defined(__linux__) && defined(__GLIBCXX__)
#include <dlfcn.h>
#define MIRETH_THROW_INTERPOSE 1
#elif defined(__MINGW32__) && defined(__GLIBCXX__)
#define MIRETH_THROW_WRAP 1
#endif

namespace {

constexpr int kRecentThrows = 8;

struct ThrowRecord
{
    const void *object = nullptr;
    int count = 0;
    // One slot more for the null frame that ends a dump.
    std::array<const void *, ThrowStacks::kMaxFrames + 1> frames{};
};

struct ThrowHistory
{
    std::array<ThrowRecord, kRecentThrows> records;
    int next = 0;  // slot of the next record; the newest is next - 1
    int used = 0;
};

thread_local ThrowHistory t_history;

}  // namespace

int ThrowStacks::find(const void *object, const void *frames[kMaxFrames])
{
    const ThrowHistory &history = t_history;
    for (int i = 1; i <= history.used; ++i) {
        const ThrowRecord &record = history.records[(history.next - i + kRecentThrows) % kRecentThrows];
        if (object && record.object != object)
            continue;
        for (int k = 0; k < record.count; ++k)
            frames[k] = record.frames[k];
        return record.count;
    }
    return 0;
}

#if defined(MIRETH_THROW_INTERPOSE) || defined(MIRETH_THROW_WRAP)
namespace {

// Not inlined: the frames it skips are its own and the hook's.
[[gnu::noinline]] void recordThrow(void *object)
{
    ThrowHistory &history = t_history;
    ThrowRecord &record = history.records[std::size_t(history.next)];
    record.object = object;
    // The count includes the terminating null frame.
    const std::size_t stored = boost::stacktrace::safe_dump_to(2, record.frames.data(), sizeof(record.frames));
    record.count = stored > 0 ? int(stored) - 1 : 0;
    history.next = (history.next + 1) % kRecentThrows;
    if (history.used < kRecentThrows)
        ++history.used;
}

}  // namespace
#endif

#ifdef MIRETH_THROW_INTERPOSE
// Every throw expression calls this function. The compiler's own declaration
// types the second argument as void *; cxxabi.h is kept out of this file so the
// two declarations do not clash.
extern "C" [[noreturn]] void __cxa_throw(void *object, void *type, void (*destructor)(void *))
{
    using Throw = void (*)(void *, void *, void (*)(void *));
    static const Throw real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    recordThrow(object);
    real(object, type, destructor);
    __builtin_unreachable();
}
#endif

#ifdef MIRETH_THROW_WRAP
extern "C" [[noreturn]] void __real___cxa_throw(void *object, void *type, void (*destructor)(void *));

extern "C" [[noreturn]] void __wrap___cxa_throw(void *object, void *type, void (*destructor)(void *))
{
    recordThrow(object);
    __real___cxa_throw(object, type, destructor);
}
#endif
