// Text at the 8-bit boundary: the locale's own encoding (what nl_langinfo
// says for LC_CTYPE), with "?" for every character that encoding cannot show.
// Qt 6 always assumes UTF-8 on Unix, so this is done here rather than with
// QString::toLocal8Bit.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

QByteArray toLocale8Bit(const QString &text);

} // namespace platform
