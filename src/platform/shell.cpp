// Program start for custom functions. QProcess::startDetached executes the
// file itself (fork and exec, no /bin/sh), so the path can never be read as
// a command; xdg-open gets an absolute path, so it can never be taken for
// one of its options.
#include "platform/shell.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

bool startProgram(const QString &path)
{
    if (path.isEmpty())
        return false;

    QString program = path;
    if (!path.contains(QLatin1Char('/'))) {
        // A bare name, as a user would type it into a run box.
        const QString found = QStandardPaths::findExecutable(path);
        if (!found.isEmpty())
            program = found;
    }

    const QFileInfo file(program);
    if (!file.exists())
        return false;
    if (file.isFile() && file.isExecutable())
        return QProcess::startDetached(file.absoluteFilePath(), {});
    return QProcess::startDetached(QStringLiteral("xdg-open"), { file.absoluteFilePath() });
}

} // namespace platform
