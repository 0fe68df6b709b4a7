// dictkit log: where the log is, the detailed-log switch, and its last lines.
#include "commands/commands.h"

#include "cli/output.h"
#include "host/log.h"
#include "platform/registry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using namespace cli;

namespace {

// Prints where the log lives. With --json it also gives the folder and whether the file exists
// yet, so a script can tell a missing log from an empty one. Plain output is the bare path, ready
// to pass to another command.
int logPath(Invocation &call)
{
    const QString file = GetLogFileName();
    if (call.json()) {
        call.out().writeJson(QJsonObject { { QStringLiteral("file"), file },
                                           { QStringLiteral("folder"), GetLogFolder() },
                                           { QStringLiteral("exists"), QFileInfo::exists(file) } });
        return kExitOk;
    }
    call.out().line(file);
    return kExitOk;
}

int logDetailed(Invocation &call)
{
    // With no argument the switch is only read and reported. Wrapping the value in bool makes any
    // nonzero value read as on.
    if (call.arguments().isEmpty()) {
        const bool on = bool(IsDetailedLogOn());
        if (call.json())
            call.out().writeJson(QJsonObject { { QStringLiteral("detailed"), on } });
        else
            call.out().line(on ? QStringLiteral("on") : QStringLiteral("off"));
        return kExitOk;
    }
    // Only the exact words on and off are taken. Anything else, such as ON or 1, is a usage error
    // before the registry is touched.
    const QString word = call.argument(0);
    if (word != QLatin1String("on") && word != QLatin1String("off"))
        throw UsageError(QStringLiteral("'%1' is neither on nor off.").arg(word));
    // The switch is stored per user as an integer: 1 for on, 0 for off. A failed write ends the
    // command with the registry's own problem text, and nothing is logged.
    if (!platform::Registry::write(platform::RegistryRoot::CurrentUser, QString::fromLatin1(kDetailedLogKeyPath),
                                   QString::fromLatin1(kDetailedLogValueName),
                                   platform::RegistryValue::integer(word == QLatin1String("on") ? 1 : 0)))
        throw CommandError(QStringLiteral("the switch could not be stored: %1").arg(platform::Registry::problem()));
    // The change goes into the log itself only once it has been stored.
    WriteLog(QStringLiteral("dictkit: detailed log switched %1").arg(word));
    call.out().line(QStringLiteral("detailed log %1").arg(word));
    return kExitOk;
}

// The last count lines of the file, read from its end so that a log that
// has grown for years costs no more than a short one.
QStringList lastLines(QFile &file, int count)
{
    const qint64 size = file.size();
    qint64 start = size;
    QByteArray tail;
    constexpr qint64 kChunk = 64 * 1024;
    // Chunks of 64 KiB are prepended from the end until the text holds more than count newlines or
    // the file's start is reached. One newline more than count is needed because the last one
    // usually ends the final line and the first piece may be cut. Example: count 20 on a 100 KiB
    // file first reads bytes 36864 to 102400, and stops there if they hold 21 newlines.
    while (start > 0 && tail.count('\n') <= count) {
        const qint64 from = std::max<qint64>(0, start - kChunk);
        file.seek(from);
        tail.prepend(file.read(start - from));
        start = from;
    }
    QList<QByteArray> lines = tail.split('\n');
    // A file ending in a newline leaves an empty last piece after the split, and that piece is not
    // a line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (start > 0 && !lines.isEmpty())
        lines.removeFirst(); // a line cut by the chunk boundary
    QStringList result;
    // At most count lines are kept from the end; with count 0 the range is empty and nothing is
    // printed. Bytes are decoded with the local 8-bit codec, and a trailing carriage return is
    // dropped so CRLF lines print cleanly.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - count); i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        result << QString::fromLocal8Bit(line);
    }
    return result;
}

int logTail(Invocation &call)
{
    bool ok = true;
    // --lines defaults to 20. A non-number or a negative value is refused, quoting the text as it
    // was typed; 0 is allowed and gives no lines.
    const int count = call.value(QStringLiteral("lines"), QStringLiteral("20")).toInt(&ok);
    if (!ok || count < 0)
        throw UsageError(QStringLiteral("--lines wants a whole number of 0 or more, not '%1'.")
                             .arg(call.value(QStringLiteral("lines"))));
    QFile file(GetLogFileName());
    QStringList lines;
    // A log that does not exist yet is not an error: the output is simply empty, or an empty JSON
    // array with --json.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw CommandError(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        lines = lastLines(file, count);
    }
    if (call.json()) {
        call.out().writeJson(QJsonArray::fromStringList(lines));
        return kExitOk;
    }
    for (const QString &line : lines)
        call.out().line(line);
    return kExitOk;
}

} // namespace

Command logCommand()
{
    Command log { QStringLiteral("log"), {}, QStringLiteral("Where the log is, the detailed-log switch, the last lines."),
                  QStringLiteral("Every dictkit command shares one log file in "
                                 "$XDG_DATA_HOME/Murmelkast/MurmelkastManager. The detailed log traces every "
                                 "button press; it is a per-user switch that takes effect at the next line.") };
    log.add({ QStringLiteral("path"), {}, QStringLiteral("Print the path of the log file."), {}, { jsonOption() }, 0, 0,
              logPath });
    log.add({ QStringLiteral("detailed"), QStringLiteral("[on|off]"),
              QStringLiteral("Switch the detailed log on or off, or show whether it is on."), {}, { jsonOption() }, 0, 1,
              logDetailed });
    log.add({ QStringLiteral("tail"), {}, QStringLiteral("Print the last lines of the log."), {},
              { { QStringLiteral("lines"), QStringLiteral("N"), QStringLiteral("how many lines (default 20)") },
                jsonOption() },
              0, 0, logTail });
    return log;
}
