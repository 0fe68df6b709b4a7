// Where a tutorial sound is looked for, and the hand-over to the player.
#include "tutorial/tutorialsound.h"

#include "host/fileutils.h"
#include "platform/folders.h"
#include "platform/sound.h"

Boolean TutorialSoundEnabled = False;
QString TutorialSoundFolder;

void PlayTutorialSound(const QString &file)
{
    if (!TutorialSoundEnabled)
        return;

    // The program's folder is the last resort and is not checked: a sound
    // that is missing there too is handed on and simply not heard.
    QString path = platform::executableFolder() + QLatin1Char('/') + file;
    if (!TutorialSoundFolder.isEmpty()) {
        const QString inSoundFolder = TutorialSoundFolder + QLatin1Char('/') + file;
        if (FileExists(inSoundFolder))
            path = inSoundFolder;
    }
    platform::playSound(path);
}
