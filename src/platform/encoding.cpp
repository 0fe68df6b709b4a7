// Conversion through iconv, one character at a time only when the fast path
// (UTF-8 locales, or pure ASCII text) does not apply.
#include "platform/encoding.h"

#include <QList>

#include <iconv.h>
#include <langinfo.h>

#include <cstring>

namespace platform {

QByteArray toLocale8Bit(const QString &text)
{
    const char *codeset = nl_langinfo(CODESET);
    if (!codeset || !*codeset || std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)
        return text.toUtf8();

    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return text.toLatin1();

    iconv_t cd = iconv_open(codeset, "UTF-8");
    if (cd == iconv_t(-1))
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size());
    const QList<uint> points = text.toUcs4();
    for (uint point : points) {
        QByteArray in = QString::fromUcs4(reinterpret_cast<const char32_t *>(&point), 1).toUtf8();
        char buffer[16];
        char *inPtr = in.data();
        size_t inLeft = size_t(in.size());
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1) || inLeft != 0) {
            out += '?';
            iconv(cd, nullptr, nullptr, nullptr, nullptr); // reset the shift state
        } else {
            out.append(buffer, qsizetype(outPtr - buffer));
        }
    }
    char buffer[16];
    char *outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft); // final shift sequence, if any
    out.append(buffer, qsizetype(outPtr - buffer));
    iconv_close(cd);
    return out;
}

} // namespace platform
