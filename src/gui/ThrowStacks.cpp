#include "gui/ThrowStacks.h"

#include <boost/stacktrace/safe_dump_to.hpp>

#include <array>
#include <cstddef>

#if defined(__linux__) && defined(__GLIBCXX__)
#include <dlfcn.h>
#define MIRETH_THROW_STACKS 1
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

#ifdef MIRETH_THROW_STACKS
// Every throw expression calls this function. The compiler's own declaration
// types the second argument as void *; cxxabi.h is kept out of this file so the
// two declarations do not clash.
extern "C" [[noreturn]] void __cxa_throw(void *object, void *type, void (*destructor)(void *))
{
    using Throw = void (*)(void *, void *, void (*)(void *));
    static const Throw real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    ThrowHistory &history = t_history;
    ThrowRecord &record = history.records[std::size_t(history.next)];
    record.object = object;
    // Skips this function; the count includes the terminating null frame.
    const std::size_t stored = boost::stacktrace::safe_dump_to(1, record.frames.data(), sizeof(record.frames));
    record.count = stored > 0 ? int(stored) - 1 : 0;
    history.next = (history.next + 1) % kRecentThrows;
    if (history.used < kRecentThrows)
        ++history.used;
    real(object, type, destructor);
    __builtin_unreachable();
}
#endif
