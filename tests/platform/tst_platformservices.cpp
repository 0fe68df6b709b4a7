// Window handles and posted messages, the trash on the home volume, on
// another one and on one without a trash, exclusive temporary files, folders
// and the message box.
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/messagebox.h"
#include "platform/windowhandles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio_ext.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace platform;

namespace {

// Records, in arrival order, the lParam of every posted message numbered 0x700. Any
// PostedMessageEvent is accepted, so other numbers are swallowed without being recorded, and all
// other events go to QObject.
class Receiver : public QObject {
public:
    QList<qintptr> lParams;
    bool event(QEvent *e) override
    {
        if (e->type() == PostedMessageEvent::eventType()) {
            auto *m = static_cast<PostedMessageEvent *>(e);
            if (m->message() == 0x700)
                lParams << m->lParam();
            return true;
        }
        return QObject::event(e);
    }
};

// A failing QVERIFY here returns only from this helper, not from the calling test. The data is
// written out when f closes at the end of the scope.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

// The trash and folder tests use localAppDataFolder, which foldersFollowXdgAndTheExecutable
// expects to equal XDG_DATA_HOME. That test also sets the variable back from DICTKIT_TEST_HOME
// afterwards.
class TestPlatformServices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The same object always maps to the same non-zero handle, and null maps to 0. After the
    // object is deleted, its handle resolves to nullptr and posting to it returns false.
    void handlesAreStableAndDieWithTheirObject()
    {
        auto *receiver = new Receiver;
        const WindowHandle handle = windowHandle(receiver);
        QVERIFY(handle != 0);
        QCOMPARE(windowHandle(receiver), handle);
        QCOMPARE(windowFromHandle(handle), receiver);
        delete receiver;
        QCOMPARE(windowFromHandle(handle), nullptr);
        QVERIFY(!PostMessage(handle, 0x700, 0, 6));
        QCOMPARE(windowHandle(nullptr), WindowHandle(0));
    }

    // PostMessage only queues. The receiver sees nothing until processPendingMessages delivers the
    // queue, and then in posting order, 6 before 12.
    void postedMessagesArriveLaterInOrder()
    {
        Receiver receiver;
        const WindowHandle handle = windowHandle(&receiver);
        QVERIFY(PostMessage(handle, 0x700, 0, 6));
        QVERIFY(PostMessage(handle, 0x700, 0, 12));
        QVERIFY(receiver.lParams.isEmpty()); // posted, not sent
        processPendingMessages();
        QCOMPARE(receiver.lParams, QList<qintptr>({ 6, 12 }));
    }

    void trashOnTheHomeVolume()
    {
        // The home trash may not exist yet: it must be made, not replaced by
        // files and info folders in the current folder.
        QDir(localAppDataFolder() + QStringLiteral("/Trash")).removeRecursively();
        // The work folder is under the home folder, so the file lies on the home volume and its
        // trash is the one under localAppDataFolder.
        QTemporaryDir work(QDir::homePath() + QStringLiteral("/work-XXXXXX"));
        // The space and the non-ASCII letter check that the trashed file and its .trashinfo keep
        // the exact name.
        const QString path = work.filePath(QStringLiteral("old memo ü.txt"));
        writeFile(path, "keep me");
        QCOMPARE(moveToTrash(path), TrashOutcome::Trashed);
        QVERIFY(!QFile::exists(path));
        QFile trashed(localAppDataFolder() + QStringLiteral("/Trash/files/old memo ü.txt"));
        QVERIFY(trashed.open(QIODevice::ReadOnly));
        QCOMPARE(trashed.readAll(), QByteArray("keep me"));
        QVERIFY(QFile::exists(localAppDataFolder() + QStringLiteral("/Trash/info/old memo ü.txt.trashinfo")));
        QVERIFY(!QFile::exists(QDir::currentPath() + QStringLiteral("/files")));
        QCOMPARE(moveToTrash(path), TrashOutcome::Failed); // gone already
    }

    // Formatting and loop-mounting an 8 MiB ext4 image needs root. The test is skipped without
    // root, or when mkfs.ext4 or mount fails.
    void trashOnAnotherVolume()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a second volume needs root");
        QTemporaryDir scratch;
        const QString image = scratch.filePath(QStringLiteral("volume.img"));
        const QString mountPoint = scratch.filePath(QStringLiteral("volume"));
        QDir().mkpath(mountPoint);
        {
            QFile img(image);
            QVERIFY(img.open(QIODevice::WriteOnly));
            img.resize(8 * 1024 * 1024);
        }
        if (QProcess::execute(QStringLiteral("mkfs.ext4"), { QStringLiteral("-q"), image }) != 0
            || QProcess::execute(QStringLiteral("mount"), { QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint }) != 0)
            QSKIP("cannot mount a loop volume here");
        // The guard unmounts on every way out, including a failed QCOMPARE. Because it is declared
        // after scratch, it runs before scratch removes the image and the mount point.
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), { mountPoint }); });

        const QString path = mountPoint + QStringLiteral("/dictation.wav");
        writeFile(path, "audio");
        QCOMPARE(moveToTrash(path), TrashOutcome::Trashed);
        QVERIFY(!QFile::exists(path));
        // A file on another volume goes to a .Trash-<uid> folder at that volume's top, named by
        // the real user id, for example .Trash-1000 for uid 1000.
        const QString volumeTrash = mountPoint + QStringLiteral("/.Trash-") + QString::number(::getuid());
        QVERIFY(QFile::exists(volumeTrash + QStringLiteral("/files/dictation.wav")));
        QVERIFY(QFile::exists(volumeTrash + QStringLiteral("/info/dictation.wav.trashinfo")));
    }

    // A tmpfs (a common TEMP) has no trash: the file stays where it is, and
    // the answer says why, so that a caller may delete it instead.
    void trashOnAVolumeWithoutOne()
    {
        struct statfs volume {};
        // /dev/shm must be a tmpfs, which is checked by comparing statfs's f_type with
        // TMPFS_MAGIC. Otherwise the test is skipped.
        if (::statfs("/dev/shm", &volume) != 0 || volume.f_type != TMPFS_MAGIC)
            QSKIP("no tmpfs at /dev/shm");
        QTemporaryDir work(QStringLiteral("/dev/shm/dictkit-XXXXXX"));
        QVERIFY(work.isValid());
        const QString path = work.filePath(QStringLiteral("scratch.png"));
        writeFile(path, "pixels");
        QCOMPARE(moveToTrash(path), TrashOutcome::NoTrash);
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("pixels"));
    }

    // Fifty files made with one prefix must be distinct, empty, and named as the prefix, four
    // upper-case hex digits and .tmp, for example ~0A3F.tmp. A folder that does not exist yields
    // an empty path.
    void tempFilesAreNewEmptyAndUnique()
    {
        QTemporaryDir folder;
        QSet<QString> names;
        for (int i = 0; i < 50; ++i) {
            const QString path = createTempFile(folder.path(), QStringLiteral("~"));
            QVERIFY(!path.isEmpty());
            QVERIFY(QFileInfo(path).fileName().contains(QRegularExpression(QStringLiteral("^~[0-9A-F]{4}\\.tmp$"))));
            QCOMPARE(QFileInfo(path).size(), 0);
            names.insert(path);
        }
        QCOMPARE(names.size(), 50);
        QVERIFY(createTempFile(folder.filePath(QStringLiteral("missing")), QStringLiteral("~")).isEmpty());
    }

    // The harness must have set XDG_DATA_HOME to an absolute path. A relative value is ignored in
    // favour of ~/.local/share. The last line restores the test home so that later tests use it
    // again.
    void foldersFollowXdgAndTheExecutable()
    {
        QCOMPARE(localAppDataFolder(), qEnvironmentVariable("XDG_DATA_HOME"));
        // The name is the test executable's own name.
        QCOMPARE(applicationName(), QStringLiteral("tst_platformservices"));
        QCOMPARE(executableFolder(), QCoreApplication::applicationDirPath());
        qputenv("XDG_DATA_HOME", "relative/is/ignored");
        QCOMPARE(localAppDataFolder(), QDir::homePath() + QStringLiteral("/.local/share"));
        qputenv("XDG_DATA_HOME", qgetenv("DICTKIT_TEST_HOME") + "/.local/share");
    }

    // toLocale8Bit follows LC_CTYPE at the time of the call. Under C.UTF-8 it gives UTF-8. Under C
    // each character that cannot be encoded becomes one ?, so ü, ß and the emoji each give a
    // single ?, even though the emoji takes two UTF-16 units.
    void eightBitTextFollowsTheLocale()
    {
        const QString text = QStringLiteral("Grüße 😀 ok");
        QVERIFY(std::setlocale(LC_CTYPE, "C.UTF-8"));
        QCOMPARE(toLocale8Bit(text), text.toUtf8());
        QVERIFY(std::setlocale(LC_CTYPE, "C"));
        QCOMPARE(toLocale8Bit(text), QByteArray("Gr??e ? ok"));
        // An empty name restores the locale from the environment for later tests.
        std::setlocale(LC_CTYPE, "");
    }

    // With an answerer set, askQuestion hands it the whole question and returns its answer.
    // Resetting it to empty keeps later tests on the terminal or default path.
    void scriptedAnswererSeesTheWholeQuestion()
    {
        MessageQuestion seen;
        setMessageAnswerer([&](const MessageQuestion &q) { seen = q; return MessageAnswer::Cancel; });
        const MessageAnswer answer = askQuestion({ QStringLiteral("File Locked"), QStringLiteral("Open?"),
                                                   MessageButtons::YesNoCancel, MessageIcon::Question, MessageAnswer::No });
        QCOMPARE(answer, MessageAnswer::Cancel);
        QCOMPARE(seen.title, QStringLiteral("File Locked"));
        QCOMPARE(seen.defaultAnswer, MessageAnswer::No);
        setMessageAnswerer({});
    }

    // On a terminal (a pseudo-terminal standing in for the user's) the typed
    // line answers, by word or key in any case; an empty line or the end of
    // input takes the default; anything else asks again.
    void onATerminalTheTypedLineAnswers_data()
    {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<MessageAnswer>("answer");
        QTest::addColumn<int>("prompts");
        // Each row gives the bytes typed, the expected answer, and how many times the prompt must
        // be written to standard error.
        QTest::newRow("key") << QByteArray("y\n") << MessageAnswer::Yes << 1;
        QTest::newRow("word in capitals") << QByteArray("CANCEL\n") << MessageAnswer::Cancel << 1;
        QTest::newRow("empty line") << QByteArray("\n") << MessageAnswer::No << 1;
        QTest::newRow("unknown, then an answer") << QByteArray("maybe\nyes\n") << MessageAnswer::Yes << 2;
        // On a terminal, Ctrl-D (\x04) after "c" hands "c" over as a line without its end, and the
        // second Ctrl-D then ends the input.
        QTest::newRow("last line without its end") << QByteArray("c\x04\x04") << MessageAnswer::Cancel << 1;
        // A Ctrl-D on an empty line reads as end of input, so the default, No, answers.
        QTest::newRow("end of input") << QByteArray("\x04") << MessageAnswer::No << 1;
    }

    void onATerminalTheTypedLineAnswers()
    {
        QFETCH(QByteArray, typed);
        QFETCH(MessageAnswer, answer);
        QFETCH(int, prompts);
        // Bytes written to the master side arrive at the terminal side as typed input, with the
        // terminal's line handling, which is what turns \x04 into end of input.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(terminal >= 0);
        QTemporaryFile said;
        QVERIFY(said.open());
        // Standard input and standard error are saved, then replaced by the terminal and the
        // temporary file. askQuestion then reads the typed bytes, and its prompts land in the
        // file. stderr is flushed first so nothing buffered earlier lands there.
        const int savedIn = ::dup(STDIN_FILENO);
        const int savedErr = ::dup(STDERR_FILENO);
        std::fflush(stderr);
        ::dup2(terminal, STDIN_FILENO);
        ::dup2(int(said.handle()), STDERR_FILENO);
        // __fpurge drops anything stdio buffered from the previous stdin, and clearerr resets an
        // earlier end of file. The same is done after restoring, so later reads start clean.
        __fpurge(stdin);
        std::clearerr(stdin);
        // All input is written before asking, and the pseudo-terminal holds it until askQuestion
        // reads.
        QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
        const MessageAnswer got = askQuestion({ QStringLiteral("File Locked"), QStringLiteral("Open anyway?"),
                                                MessageButtons::YesNoCancel, MessageIcon::Question, MessageAnswer::No });
        std::fflush(stderr);
        ::dup2(savedIn, STDIN_FILENO);
        ::dup2(savedErr, STDERR_FILENO);
        __fpurge(stdin);
        std::clearerr(stdin);
        for (int fd : { savedIn, savedErr, terminal, master })
            ::close(fd);
        QCOMPARE(got, answer);
        said.seek(0);
        // No, the default here, is the one upper-case key in the prompt. The prompt must appear
        // once per question asked, for example twice when "maybe" is not understood.
        const QByteArray prompt("File Locked: Open anyway? [y/N/c] ");
        QCOMPARE(said.readAll(), prompt.repeated(prompts));
    }

    // With no answerer set and standard input not a terminal, askQuestion returns the default
    // button without reading anything.
    void withoutWindowOrTerminalTheDefaultButtonAnswers()
    {
        if (::isatty(STDIN_FILENO))
            QSKIP("standard input is a terminal");
        QCOMPARE(askQuestion({ QStringLiteral("t"), QStringLiteral("q"), MessageButtons::YesNo, MessageIcon::Question,
                               MessageAnswer::No }),
                 MessageAnswer::No);
    }
};

QTEST_GUILESS_MAIN(TestPlatformServices)
#include "tst_platformservices.moc"
