// Program start for custom functions. QProcess::startDetached executes the
// file itself (fork and exec, no /bin/sh), so the path can never be read as
// a command; xdg-open gets an absolute path, so it can never be taken for
// one of its options.
#include "platform/shell.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

thread_local QString t_lastFailure;

bool failed(const QString &why)
{
    t_lastFailure = why;
    return false;
}

} // namespace

bool startProgram(const QString &path)
{
    t_lastFailure.clear();
    if (path.isEmpty())
        return failed(QStringLiteral("no program is named"));

    QString program = path;
    const bool bare = !path.contains(QLatin1Char('/'));
    if (bare) {
        // A bare name, as a user would type it into a run box.
        const QString found = QStandardPaths::findExecutable(path);
        if (!found.isEmpty())
            program = found;
    }

    const QFileInfo file(program);
    if (!file.exists())
        return failed(bare && program == path ? QStringLiteral("there is no program \"%1\" on PATH or in the current folder").arg(path)
                                              : QStringLiteral("%1 does not exist").arg(file.absoluteFilePath()));
    if (file.isFile() && file.isExecutable())
        return QProcess::startDetached(file.absoluteFilePath(), {})
            || failed(QStringLiteral("%1 could not be executed (is it a program for this machine?)").arg(file.absoluteFilePath()));
    // A document, a folder, or a program file without its execute bit: the
    // desktop's default application opens it.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return failed(QStringLiteral("%1 is not an executable program, and there is no xdg-open to open it with")
                          .arg(file.absoluteFilePath()));
    return QProcess::startDetached(QStringLiteral("xdg-open"), { file.absoluteFilePath() })
        || failed(QStringLiteral("xdg-open could not be started for %1").arg(file.absoluteFilePath()));
}

QString lastProgramStartFailure() { return t_lastFailure; }

} // namespace platform
