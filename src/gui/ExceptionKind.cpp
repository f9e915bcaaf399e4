/*
 * Names the type of the exception being handled. With the Itanium-style C++ ABI, current() asks
 * the runtime for the type and demangles its name. With Microsoft's runtime it finds the exception
 * record, lets thrownTypeName() follow the throw information to the decorated name, and passes
 * that to fromDecoratedName(), which parses it with DecoratedName. When no name can be reached,
 * the result is the fixed "unknown exception" text.
 */
#include "gui/ExceptionKind.h"

#include <QHash>
#include <QStringList>

#include <boost/core/demangle.hpp>

#include <exception>
#include <optional>
#include <typeinfo>

#if defined(__GLIBCXX__) || (defined(_LIBCPP_VERSION) && !defined(_MSC_VER))
// The library macros tested above are defined by the standard headers, so this block has to stay
// below the includes. With neither kind defined, current() returns the unknown text.
#define MIRETH_CXXABI_KIND 1
#include <cxxabi.h>
#elif defined(_MSC_VER)
#define MIRETH_MSVC_KIND 1
#include <windows.h>
#endif

namespace {

const QString kUnknown = QStringLiteral("unknown exception");

// The throw information of Microsoft's C++ runtime. Its references are
// 32-bit: offsets from the module base on 64-bit Windows, addresses on
// 32-bit Windows (base 0).
struct ThrowInfo
{
    // These structs are laid over the runtime's memory, so field order and widths must not change.
    // The three fields before catchable_types are not read, but they place it at offset 12.
    std::uint32_t attributes;
    std::int32_t unwind;
    std::int32_t forward_compat;
    std::int32_t catchable_types;
};

struct CatchableTypeArray
{
    std::int32_t count;
    // Declared with one element, though count gives the real length. Only the first entry is read
    // here, once count is known to be at least 1.
    std::int32_t types[1];  // the thrown type first, then its bases
};

struct CatchableType
{
    std::uint32_t properties;
    std::int32_t type;  // its TypeDescriptor
};

struct TypeDescriptor
{
    // Two pointer-sized fields put name at offset 16 on 64-bit and 8 on 32-bit.
    const void *vftable;
    void *spare;
    char name[1];  // decorated, zero-terminated
};

template <typename T>
const T *at(std::uintptr_t base, std::int32_t reference)
{
    // Zero means no reference; without this test it would turn into a pointer to the module base
    // itself.
    if (reference == 0)
        return nullptr;
    // The cast to unsigned prevents sign extension: a reference with its top bit set must count
    // upwards from the base, not below it.
    return reinterpret_cast<const T *>(base + static_cast<std::uint32_t>(reference));
}

// Decorated names: a letter per fundamental type, "V"/"U"/"T"/"W4" and a
// scoped name for classes, structs, unions and enums, "P" for pointers.
class DecoratedName
{
public:
    // Keeps the pointer without copying, so the zero-terminated text must outlive the reader.
    explicit DecoratedName(const char *text) : m_p(text) {}

    // Reads one type at the cursor and moves past it, calling itself for what a pointer points to.
    // "PEBD" goes P, E skipped, B for const, D for char, and gives "const char *". After a failure
    // the cursor may stand anywhere, so the reader is not to be used further.
    std::optional<QString> type()
    {
        static const QHash<char, QString> kBasic = {
            {'C', QStringLiteral("signed char")}, {'D', QStringLiteral("char")},
            {'E', QStringLiteral("unsigned char")}, {'F', QStringLiteral("short")},
            {'G', QStringLiteral("unsigned short")}, {'H', QStringLiteral("int")},
            {'I', QStringLiteral("unsigned int")}, {'J', QStringLiteral("long")},
            {'K', QStringLiteral("unsigned long")}, {'M', QStringLiteral("float")},
            {'N', QStringLiteral("double")}, {'O', QStringLiteral("long double")}};
        static const QHash<char, QString> kExtended = {
            {'J', QStringLiteral("__int64")}, {'K', QStringLiteral("unsigned __int64")},
            {'N', QStringLiteral("bool")}, {'W', QStringLiteral("wchar_t")}};
        const char c = *m_p;
        if (c == '\0')
            return std::nullopt;
        ++m_p;
        if (kBasic.contains(c))
            return kBasic.value(c);
        // The underscore opens a second table in which letters change meaning: "N" is double, but
        // "_N" is bool.
        if (c == '_') {
            const char e = *m_p;
            if (e == '\0' || !kExtended.contains(e))
                return std::nullopt;
            ++m_p;
            return kExtended.value(e);
        }
        if (c == 'V' || c == 'U' || c == 'T')
            return scopedName();
        if (c == 'W' && *m_p == '4') {
            ++m_p;
            return scopedName();
        }
        if (c == 'P' || c == 'Q') {
            // Qualifiers run from A to D, so an E here cannot be mistaken for one.
            if (*m_p == 'E')  // a 64-bit pointer
                ++m_p;
            const char qualifier = *m_p;
            if (qualifier < 'A' || qualifier > 'D')
                return std::nullopt;
            ++m_p;
            const std::optional<QString> pointee = type();
            if (!pointee)
                return std::nullopt;
            QString text = *pointee;
            if (qualifier == 'B' || qualifier == 'D')
                text.prepend(QStringLiteral("const "));
            if (qualifier == 'C' || qualifier == 'D')
                text.prepend(QStringLiteral("volatile "));
            return text + QStringLiteral(" *");
        }
        return std::nullopt;
    }

    bool atEnd() const { return *m_p == '\0'; }

private:
    // "name@inner@outer@@" is outer::inner::name; templates and special
    // names are not read.
    std::optional<QString> scopedName()
    {
        QStringList parts;
        for (;;) {
            if (*m_p == '@') {
                ++m_p;
                break;
            }
            // Scopes come innermost first, hence the prepend: "runtime_error@std@@" collects
            // runtime_error, then puts std before it. The second "@" in a row ends the name.
            const char *start = m_p;
            while (*m_p != '\0' && *m_p != '@')
                ++m_p;
            if (*m_p != '@' || m_p == start || *start == '?' || *start == '$')
                return std::nullopt;
            parts.prepend(QString::fromLatin1(start, static_cast<int>(m_p - start)));
            ++m_p;
        }
        if (parts.isEmpty())
            return std::nullopt;
        return parts.join(QStringLiteral("::"));
    }

    const char *m_p;
};

}  // namespace

namespace ExceptionKind {

QString fromDecoratedName(const char *decorated)
{
    if (!decorated)
        return kUnknown;
    const QString as_is = QString::fromLatin1(decorated);
    if (decorated[0] != '.')
        return as_is;
    const char *p = decorated + 1;
    // An enum such as ".?AW4Color@@" passes here too, leaving "W4Color@@" for the reader.
    if (p[0] == '?' && p[1] == 'A')  // classes: ".?AV...", ".?AU..."
        p += 2;
    DecoratedName name(p);
    const std::optional<QString> type = name.type();
    // Text left over after a complete type means the name was not fully understood, so the whole
    // input is returned, leading dot included.
    return type && name.atEnd() ? *type : as_is;
}

// Follows throw information, type array, first entry and descriptor, stopping with null at the
// first missing link. The result points into the descriptor itself and is not a copy.
const char *thrownTypeName(const void *throw_info, std::uintptr_t image_base)
{
    const auto *info = static_cast<const ThrowInfo *>(throw_info);
    if (!info)
        return nullptr;
    const auto *types = at<CatchableTypeArray>(image_base, info->catchable_types);
    if (!types || types->count < 1)
        return nullptr;
    const auto *thrown = at<CatchableType>(image_base, types->types[0]);
    if (!thrown)
        return nullptr;
    const auto *descriptor = at<TypeDescriptor>(image_base, thrown->type);
    return descriptor ? descriptor->name : nullptr;
}

QString current()
{
#if defined(MIRETH_CXXABI_KIND)
    // The runtime gives null when no exception is being handled, and control then falls to the
    // unknown text at the end.
    if (const std::type_info *type = abi::__cxa_current_exception_type())
        return QString::fromStdString(boost::core::demangle(type->name()));
#elif defined(MIRETH_MSVC_KIND)
    // A C++ exception's record: code "msc", then the thrown object, its throw
    // information and (64-bit) the module base.
    constexpr DWORD kCppExceptionCode = 0xE06D7363;
    // Held in a local so that the exception record stays alive while it is read below.
    const std::exception_ptr pending = std::current_exception();
    // The runtime keeps the pending exception as a shared exception record;
    // the pointer's first word points at it.
    const auto *record = pending ? *reinterpret_cast<const EXCEPTION_RECORD *const *>(&pending) : nullptr;
    // The code is tested before the parameters are interpreted, since other exceptions give them
    // other meanings. Index 2 needs three parameters; index 3, the base, is read only when there
    // is a fourth.
    if (record && record->ExceptionCode == kCppExceptionCode && record->NumberParameters >= 3) {
        const std::uintptr_t base = record->NumberParameters >= 4 ? record->ExceptionInformation[3] : 0;
        const auto *info = reinterpret_cast<const void *>(record->ExceptionInformation[2]);
        if (const char *name = thrownTypeName(info, base))
            return fromDecoratedName(name);
    }
#endif
    return kUnknown;
}

}  // namespace ExceptionKind
