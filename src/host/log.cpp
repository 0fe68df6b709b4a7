// The log writes each line with one open, one write and one close. The file
// is opened with O_APPEND and the whole line goes out in a single write(2), so
// lines of two processes appending at once never tear or interleave.
#include "host/log.h"

#include "host/settingtext.h"
#include "platform/encoding.h"
#include "platform/folders.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QSet>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString &logFolder()
{
    static QString folder;
    return folder;
}

// The locale's long time form without its time-zone field, which the general
// date form of the system's original platform never showed. The zone leaves
// with what only sets it apart: brackets around it ("H:mm:ss (t)"), and the
// blanks and comma between it and the rest ("HH:mm:ss, t", "t HH:mm:ss").
// Text in quotes is literal and stays, whatever letters it holds.
QString longTimeFormat(const QLocale &locale)
{
    static const QString opening = QStringLiteral("([\uFF08"), closing = QStringLiteral(")]\uFF09");
    const auto isSeparator = [](QChar c) { return c.isSpace() || c == QLatin1Char(','); };
    QString format = locale.timeFormat(QLocale::LongFormat);
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        if (format[i] == QLatin1Char('\'')) {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (quoted || format[i] != QLatin1Char('t')) {
            ++i;
            continue;
        }
        qsizetype begin = i, end = i;
        while (end < format.size() && format[end] == QLatin1Char('t'))
            ++end;
        if (begin > 0 && end < format.size() && opening.indexOf(format[begin - 1]) >= 0
            && opening.indexOf(format[begin - 1]) == closing.indexOf(format[end])) {
            --begin;
            ++end;
        }
        while (begin > 0 && isSeparator(format[begin - 1]))
            --begin;
        while (end < format.size() && isSeparator(format[end]))
            ++end;
        // Between two fields one blank still has to part them.
        const QString between = begin > 0 && end < format.size() ? QStringLiteral(" ") : QString();
        format.replace(begin, end - begin, between);
        i = begin + between.size();
    }
    return format;
}

} // namespace

QString FormatLogLine(const QDateTime &when, const QString &message, const QLocale &locale)
{
    QString stamp = locale.toString(when.date(), QLocale::ShortFormat);
    // Midnight is judged on whole seconds, as the time is shown: a line at
    // 00:00:00.500 would otherwise carry a time of 00:00:00.
    const QTime time = when.time();
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        stamp += QLatin1Char(' ') + locale.toString(time, longTimeFormat(locale));
    return stamp + QStringLiteral(" - ") + message + QStringLiteral("\r\n");
}

void WriteLog(const QString &message)
{
    const QByteArray line = platform::toLocale8Bit(FormatLogLine(QDateTime::currentDateTime(), message));
    const QByteArray path = QFile::encodeName(GetLogFileName());
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
}

void WriteDetailedLog(const QString &message)
{
    if (IsDetailedLogOn())
        WriteLog(message);
}

Boolean IsDetailedLogOn()
{
    const QVariant value = GetRegistryValue(platform::RegistryRoot::CurrentUser,
                                            QString::fromLatin1(kDetailedLogKeyPath),
                                            QString::fromLatin1(kDetailedLogValueName), QString());
    if (value.typeId() == QMetaType::Int)
        return value.toInt() == 1;
    if (value.typeId() == QMetaType::QString) {
        const std::optional<double> number = ParseSettingNumber(value.toString());
        return Boolean(number && *number == 1.0);
    }
    return False;
}

void SetLogFolder(const QString &folder) { logFolder() = folder; }

QString GetLogFolder()
{
    return logFolder().isEmpty() ? platform::executableFolder() : logFolder();
}

QString GetLogFileName()
{
    QString folder = GetLogFolder();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + platform::applicationName() + QStringLiteral(".txt");
}

QVariant GetRegistryValue(platform::RegistryRoot root, const QString &key_path, const QString &value_name,
                          const QVariant &default_value)
{
    using platform::RegistryType;
    const platform::RegistryRead read = platform::Registry::read(root, key_path, value_name);
    if (read.status == platform::RegistryStatus::Unavailable)
        NoteRegistryProblem(platform::Registry::problem());
    if (read.status != platform::RegistryStatus::Ok)
        return default_value;
    switch (read.value.type) {
    case RegistryType::Text:
    case RegistryType::ExpandableText:
    case RegistryType::MultiText:
        return read.value.toText();
    case RegistryType::Integer32:
        return read.value.toInteger();
    case RegistryType::Bytes:
        return read.value.data;
    }
    return default_value;
}

void NoteRegistryProblem(const QString &problem)
{
    static QSet<QString> noted;
    if (problem.isEmpty() || noted.contains(problem))
        return;
    noted.insert(problem);
    WriteLog(QStringLiteral("Registry: ") + problem);
}
