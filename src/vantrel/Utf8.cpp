/*
 * Decodes a whole byte array in one pass and rejects it on any error.
 */
#include "vantrel/Utf8.h"

#include <QTextCodec>

namespace vantrel {

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QTextCodec *codec = QTextCodec::codecForMib(106);  // UTF-8
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches a character cut off at the end.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

}  // namespace vantrel
