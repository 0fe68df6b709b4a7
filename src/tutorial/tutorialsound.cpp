// Where a tutorial sound is looked for, and the hand-over to the player.
#include "tutorial/tutorialsound.h"

#include "host/fileutils.h"
#include "platform/folders.h"
#include "platform/sound.h"
#include "tutorial/tutorialpages.h"

#include <QDir>
#include <QFileInfo>

Boolean TutorialSoundEnabled = False;
QString TutorialSoundFolder;

void PlayTutorialSound(const QString &file)
{
    if (!TutorialSoundEnabled)
        return;

    // The program's folder is the last resort and is not checked: a sound
    // that is missing there too is handed on and simply not heard.
    QString path = platform::executableFolder() + QLatin1Char('/') + file;
    // With no sound folder set, only the program-folder path is used, so a missing sound is never
    // noticed here.
    if (!TutorialSoundFolder.isEmpty()) {
        const QString inSoundFolder = TutorialSoundFolder + QLatin1Char('/') + file;
        if (FileExists(inSoundFolder))
            path = inSoundFolder;
    }
    platform::playSound(path);
}

QString InstalledTutorialSoundFolder()
{
    const QDir program(platform::executableFolder());
    for (const char *relative : { "../share/dictkit/sounds", "../../share/dictkit/sounds" }) {
        const QString folder = QDir::cleanPath(program.filePath(QString::fromLatin1(relative)));
        // A candidate counts as the sound folder only when Instructions.wav is in it; the other
        // sounds are not checked here, since TutorialSoundProblem reports those.
        if (QFileInfo::exists(folder + QStringLiteral("/Instructions.wav")))
            return folder;
    }
    return QString();
}

QString TutorialSoundProblem()
{
    if (TutorialSoundFolder.isEmpty())
        return QStringLiteral("No spoken explanations were made with this build of dictkit: they are spoken by "
                              "espeak-ng at build time (install espeak-ng, as scripts/bootstrap does, and build again)");
    QStringList missing;
    // Walks every page from Opening to LastEdit by integer, so it needs the enum to stay
    // contiguous with LastEdit last.
    for (int id = int(TutorialPageId::Opening); id <= int(TutorialPageId::LastEdit); ++id) {
        const QString file = GetTutorialPage(TutorialPageId(id)).soundFile;
        // Pages without a sound are skipped, and a file shared by several pages is counted once.
        if (!file.isEmpty() && !missing.contains(file) && !QFileInfo(TutorialSoundFolder + QLatin1Char('/') + file).isFile())
            missing << file;
    }
    if (missing.isEmpty())
        return QString();
    // For example, with five missing files A to E the message reads "lacks 5 ... (A, B, C, ...)":
    // three names, then the ellipsis.
    return QStringLiteral("The sound folder %1 lacks %2 of the spoken explanations (%3%4)")
        .arg(TutorialSoundFolder)
        .arg(missing.size())
        .arg(missing.mid(0, 3).join(QStringLiteral(", ")), missing.size() > 3 ? QStringLiteral(", ...") : QString());
}
