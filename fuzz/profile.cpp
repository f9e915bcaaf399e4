// Fuzz target: the profile reader on arbitrary bytes. A file is read whole or
// refused whole; what is read keeps the grammar's promises (keys lower case
// and trimmed, values trimmed), and writing it out again reads back the same.
#include "FuzzInput.h"

#include "util/FileFunctions.h"

using FileFunctions::ConfigReadResult;

namespace {

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

QString describe(const StoredProfile &profile)
{
    QString out;
    for (auto s = profile.cbegin(); s != profile.cend(); ++s) {
        out += QLatin1Char('[') + fuzz::shown(s.key()) + QLatin1Char(']');
        for (auto k = s->cbegin(); k != s->cend(); ++k)
            out += QLatin1Char(' ') + fuzz::shown(k.key()) + QLatin1Char('=') + fuzz::shown(k.value());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const ConfigReadResult result = FileFunctions::parseConfigText(bytes);

    if (result.status == ConfigReadResult::Status::Malformed) {
        FUZZ_EXPECT(result.sections.isEmpty() && !result.problem.isEmpty(), result.problem);
        return 0;
    }
    FUZZ_EXPECT(result.status == ConfigReadResult::Status::Ok, QStringLiteral("status"));

    for (auto s = result.sections.cbegin(); s != result.sections.cend(); ++s) {
        FUZZ_EXPECT(!s.key().isEmpty() && !hasLineBreak(s.key()), describe(result.sections));
        for (auto k = s->cbegin(); k != s->cend(); ++k) {
            const QString &key = k.key();
            FUZZ_EXPECT(!key.isEmpty() && key == key.trimmed() && key == key.toLower(), describe(result.sections));
            FUZZ_EXPECT(!key.contains(QLatin1Char('=')) && !key.contains(QLatin1Char(':')) && !hasLineBreak(key),
                        describe(result.sections));
            FUZZ_EXPECT(k.value() == k.value().trimmed() && !hasLineBreak(k.value()), describe(result.sections));
        }
    }

    // What was read, written out in the file format, reads back the same.
    QString again;
    for (auto s = result.sections.cbegin(); s != result.sections.cend(); ++s) {
        again += QLatin1Char('[') + s.key() + QStringLiteral("]\r\n");
        for (auto k = s->cbegin(); k != s->cend(); ++k)
            again += k.key() + QStringLiteral(" = ") + k.value() + QStringLiteral("\r\n");
        again += QStringLiteral("\r\n");
    }
    const ConfigReadResult reread = FileFunctions::parseConfigText(again.toUtf8());
    FUZZ_EXPECT(reread.status == ConfigReadResult::Status::Ok && reread.sections == result.sections,
                describe(result.sections) + QStringLiteral(" reread as ") + describe(reread.sections)
                    + QStringLiteral(" ") + reread.problem);
    return 0;
}
