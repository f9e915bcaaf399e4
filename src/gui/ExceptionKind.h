// The kind (the type's name) of the exception being handled, for the crash
// report: read from the C++ runtime's record of the exception in flight, with
// GCC's and Clang's runtimes (Linux and MinGW) and with Microsoft's, whose
// exception record carries the thrown type's decorated name. Used by
// FailureReport.
#pragma once

#include <QString>

#include <cstdint>

namespace ExceptionKind {

// "std::runtime_error", "int", ...; "unknown exception" when the runtime does
// not tell. Call from inside a catch block.
QString current();

// The readable form of a decorated type name of Microsoft's compiler:
// ".?AVruntime_error@std@@" gives "std::runtime_error", ".H" gives "int".
// A name it cannot read is returned as it is.
QString fromDecoratedName(const char *decorated);

// The decorated name of the thrown type, from the throw information that
// Microsoft's runtime attaches to a C++ exception record (its third
// parameter; the fourth is the module base that the information's offsets
// count from, 0 where they are addresses). Null when there is none.
const char *thrownTypeName(const void *throw_info, std::uintptr_t image_base);

}  // namespace ExceptionKind
