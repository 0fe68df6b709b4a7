// The hidraw backend's log and notice sinks.
#include "devicecontrol/hidlog.h"

#include "devicecontrol/devicecontrol.h"

#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcHid, "dictkit.hid")

namespace devicecontrol {

namespace {

HidLogSink &logSink()
{
    static HidLogSink sink;
    return sink;
}

HidLogSink &noticeSink()
{
    static HidLogSink sink;
    return sink;
}

} // namespace

void hidLog(const QString &line)
{
    const QString text = QStringLiteral("hidraw: ") + line;
    if (const HidLogSink &sink = logSink())
        sink(text);
    else
        qCWarning(lcHid).noquote() << text;
}

// A line the user should see at once as well as in the log.
void hidNotice(const QString &line)
{
    hidLog(line);
    if (const HidLogSink &sink = noticeSink())
        sink(line);
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

HidLogSink setHidLogSink(HidLogSink sink)
{
    std::swap(logSink(), sink);
    return sink;
}

HidLogSink setHidNoticeSink(HidLogSink sink)
{
    std::swap(noticeSink(), sink);
    return sink;
}

} // namespace devicecontrol
