// Which file a tutorial sound is played from: the tutorial sound folder when
// the file is there, the program's folder otherwise, nothing while sound is
// off. The player is replaced by one that records the paths it is given.
#include "tutorial/tutorialsound.h"

#include "platform/folders.h"
#include "platform/sound.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks which path PlayTutorialSound hands to the sound player, depending on the global
// TutorialSoundEnabled flag and TutorialSoundFolder. init swaps in a player that appends each path
// it receives to m_played. cleanup restores the default player and resets both globals, so every
// test starts with sound off and no folder set. pathChosen builds a fresh temporary folder for
// each data row and compares the recorded paths with the single expected path, or with none.
class TestTutorialSound : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_played.clear();
        // The lambda captures this, and cleanup clears it so that it does not outlive the test
        // object.
        platform::setSoundPlayer([this](const QString &path) { m_played << path; });
    }

    void cleanup()
    {
        platform::setSoundPlayer({});
        TutorialSoundEnabled = False;
        TutorialSoundFolder.clear();
    }

    void startsSilent()
    {
        // These defaults hold only if nothing set them earlier or cleanup has reset them.
        QCOMPARE(TutorialSoundEnabled, False);
        QVERIFY(TutorialSoundFolder.isEmpty());
        PlayTutorialSound(QStringLiteral("Instructions.wav"));
        QVERIFY(m_played.isEmpty());
    }

    void pathChosen_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("folder"); // what the sound folder holds
        QTest::addColumn<QString>("expected"); // "sound folder", "program folder" or "nothing"

        QTest::newRow("no sound folder") << true << "unset" << "program folder";
        QTest::newRow("file in the sound folder") << true << "has the file" << "sound folder";
        QTest::newRow("file missing there") << true << "lacks the file" << "program folder";
        // A directory that has the file's name does not count as the file, so the program folder
        // is still chosen.
        QTest::newRow("only a folder of that name") << true << "has a folder of that name" << "program folder";
        QTest::newRow("sound folder missing") << true << "does not exist" << "program folder";
        QTest::newRow("off, file in the sound folder") << false << "has the file" << "nothing";
        QTest::newRow("off, no sound folder") << false << "unset" << "nothing";
    }

    void pathChosen()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, folder);
        QFETCH(QString, expected);

        const QString file = QStringLiteral("Insert_Marker_add_ Attachment.wav");
        QTemporaryDir sounds;
        QVERIFY(sounds.isValid());
        if (folder == QLatin1String("has the file")) {
            QFile wav(sounds.filePath(file));
            // Opening for writing creates an empty file, and only its presence matters here.
            QVERIFY(wav.open(QIODevice::WriteOnly));
        } else if (folder == QLatin1String("lacks the file")) {
            QFile other(sounds.filePath(QStringLiteral("Record.wav")));
            QVERIFY(other.open(QIODevice::WriteOnly));
        } else if (folder == QLatin1String("has a folder of that name")) {
            QVERIFY(QDir(sounds.path()).mkdir(file));
        }

        TutorialSoundEnabled = enabled ? True : False;
        // "absent" is never created, so the folder is set but does not exist.
        if (folder == QLatin1String("does not exist"))
            TutorialSoundFolder = sounds.filePath(QStringLiteral("absent"));
        else if (folder != QLatin1String("unset"))
            TutorialSoundFolder = sounds.path();

        PlayTutorialSound(file);

        // An empty want means that no path may be played. Otherwise the expected path is the
        // folder joined to the file name with '/'.
        QStringList want;
        if (expected == QLatin1String("sound folder"))
            want << sounds.path() + QLatin1Char('/') + file;
        else if (expected == QLatin1String("program folder"))
            want << platform::executableFolder() + QLatin1Char('/') + file;
        QCOMPARE(m_played, want);
    }

private:
    QStringList m_played;
};

QTEST_MAIN(TestTutorialSound)
#include "tst_tutorialsound.moc"
