// The run-program function: its texts, save string and restore, and program
// start for real: a script that leaves a marker, paths a shell would read as
// commands, files that are not programs, and paths that name nothing.
#include "functions/clsRunProgram.h"

#include "platform/shell.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A shell script at path that writes its first argument (or "started") into
// marker.
void writeScript(const QString &path, const QString &marker, bool executable = true)
{
    QFile file(path);
    // QVERIFY inside a void helper returns only from the helper, so the calling test continues
    // after a failed write.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The marker path is placed inside single quotes in the script, so it must not itself contain
    // a single quote.
    file.write("#!/bin/sh\nprintf '%s' \"${1:-started}\" > '" + marker.toLocal8Bit() + "'\n");
    file.close();
    // Owner read and write only; the execute bit is added just for runnable scripts, and the
    // document test relies on it being absent.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    QVERIFY(file.setPermissions(permissions));
}

QString readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty string, so QTRY_COMPARE keeps polling until
    // the marker appears.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

} // namespace

class TestRunProgram : public QObject {
    Q_OBJECT

private:
    // Every file the tests create lives here and is removed along with the directory when the
    // object is destroyed.
    QTemporaryDir m_dir;
    // PATH and the working directory as found at start, put back in cleanupTestCase.
    QString m_savedPath;
    QString m_savedCurrent;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Time for a wrongly started program to leave its traces.
    static void settle() { QTest::qWait(300); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_savedPath = qEnvironmentVariable("PATH");
        m_savedCurrent = QDir::currentPath();
        // A shell reading of a path would run its commands here.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // The desktop's default application, as far as this test is concerned.
        QVERIFY(QDir().mkpath(path(QStringLiteral("bin"))));
        writeScript(path(QStringLiteral("bin/xdg-open")), path(QStringLiteral("opened")));
        // Prepending bin means this xdg-open, and the script of bareNameIsLookedUpInPath, are
        // found before any system program of the same name.
        qputenv("PATH", (path(QStringLiteral("bin")) + QLatin1Char(':') + m_savedPath).toLocal8Bit());
    }

    void cleanupTestCase()
    {
        qputenv("PATH", m_savedPath.toLocal8Bit());
        QDir::setCurrent(m_savedCurrent);
    }

    void init()
    {
        // A leftover marker would let a QTRY_COMPARE pass without anything having run, or make an
        // absence check fail, so each test starts without them.
        for (const char *name : { "marker", "opened", "pwned" })
            QFile::remove(path(QString::fromLatin1(name)));
    }

    void texts()
    {
        clsRunProgram program;
        program.display_text = QStringLiteral("Notepad");
        program.program_path = QStringLiteral("C:\\Windows\\notepad.exe");
        // The save string is "RunProgram", a blank, the display text, "?", then the path; restore
        // is given the part after "RunProgram " without the word.
        QCOMPARE(program.getSaveString(), QStringLiteral("RunProgram Notepad?C:\\Windows\\notepad.exe"));
        QCOMPARE(program.getName(), QStringLiteral("RunProgram Notepad"));
        QCOMPARE(program.GetTitle(), QStringLiteral("Run Program"));
        QCOMPARE(program.getAudioFile(), QStringLiteral("Blank.wav"));
        QCOMPARE(program.getDisplayText(), QStringLiteral("Notepad"));
        program.display_comment = QStringLiteral("Plain text");
        // The description joins the fixed sentence, the path and the comment with pairs of CRLF;
        // with an empty comment it ends on the two CRLFs.
        QCOMPARE(program.getDescription().toString(),
                 QStringLiteral("Pressing this button will run the designated application. \r\n\r\n"
                                "This function will run C:\\Windows\\notepad.exe\r\n\r\nPlain text"));
        program.display_comment.clear();
        QVERIFY(program.getDescription().toString().endsWith(QStringLiteral("notepad.exe\r\n\r\n")));
    }

    void restore_data()
    {
        QTest::addColumn<QString>("saveString");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("displayText");
        QTest::addColumn<QString>("programPath");
        // Rows start from display "old text", path "old path".
        QTest::newRow("both parts") << "Notepad?C:\\Windows\\notepad.exe" << true << "Notepad" << "C:\\Windows\\notepad.exe";
        // Without a '?' restore returns false, yet it has already stored the whole string as the
        // display text and left the path alone.
        QTest::newRow("no question mark") << "Notepad" << false << "Notepad" << "old path";
        // An empty string takes the same path: the display text becomes empty and the path stays.
        QTest::newRow("empty") << "" << false << "" << "old path";
        // Handed a full save string, restore keeps "RunProgram " in the display text, which shows
        // that the caller is expected to strip the word.
        QTest::newRow("save string keeps its word") << "RunProgram Notepad?/usr/bin/gedit" << true << "RunProgram Notepad"
                                                    << "/usr/bin/gedit";
        // The text before the first '?' is the display text and the text up to the next '?' is the
        // path; anything after that is dropped.
        QTest::newRow("question mark in the path cuts it") << "Query?/opt/app?mode=1" << true << "Query" << "/opt/app";
        QTest::newRow("question mark alone") << "?" << true << "" << "";
        // Neither part is trimmed.
        QTest::newRow("blanks kept") << " Spaced ? /a b " << true << " Spaced " << " /a b ";
    }

    void restore()
    {
        QFETCH(QString, saveString);
        QFETCH(bool, result);
        QFETCH(QString, displayText);
        QFETCH(QString, programPath);
        clsRunProgram program;
        program.display_text = QStringLiteral("old text");
        program.program_path = QStringLiteral("old path");
        // restore returns the project's Boolean type, so the bool column is converted before
        // comparing.
        QCOMPARE(program.restore(saveString), Boolean(result));
        QCOMPARE(program.display_text, displayText);
        QCOMPARE(program.program_path, programPath);
    }

    void startsTheProgram()
    {
        writeScript(path(QStringLiteral("start.sh")), path(QStringLiteral("marker")));
        clsRunProgram program;
        program.program_path = path(QStringLiteral("start.sh"));
        program.RunProgram();
        // RunProgram does not wait for the program, so the marker is polled for.
        QTRY_COMPARE(readFile(path(QStringLiteral("marker"))), QStringLiteral("started"));
    }

    // Each name holds shell syntax; the file is a real script with that name, and it must run as
    // one file while the commands in its name never run.
    void pathIsOneFileNeverACommand_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("blanks") << "my program";
        QTest::newRow("semicolon") << "prog; touch pwned";
        QTest::newRow("command substitution") << "prog $(touch pwned)";
        QTest::newRow("backticks") << "prog `touch pwned`";
        QTest::newRow("quotes") << "it's \"quoted\"";
        QTest::newRow("pipe and redirection") << "a | touch pwned > x";
    }

    void pathIsOneFileNeverACommand()
    {
        QFETCH(QString, name);
        const QString file = path(name);
        writeScript(file, path(QStringLiteral("marker")));
        QVERIFY(platform::startProgram(file));
        QTRY_COMPARE(readFile(path(QStringLiteral("marker"))), QStringLiteral("started"));
        // Waits after the script has run so that any command also taken from the name would have
        // had time to create "pwned".
        settle();
        QVERIFY(!QFile::exists(path(QStringLiteral("pwned"))));
        QFile::remove(file);
    }

    void pathThatNamesNothingStartsNothing_data()
    {
        QTest::addColumn<QString>("programPath");
        QTest::newRow("empty") << "";
        QTest::newRow("missing file") << "/nonexistent/program";
        QTest::newRow("command after a real program") << "/bin/true; touch pwned";
        QTest::newRow("command substitution") << "$(touch pwned)";
        QTest::newRow("and-list") << "true && touch pwned";
        // A Windows path names no file here, so it is rejected like any other missing file.
        QTest::newRow("windows path") << "C:\\Windows\\notepad.exe";
    }

    void pathThatNamesNothingStartsNothing()
    {
        QFETCH(QString, programPath);
        // startProgram reports failure, and RunProgram on the same path neither starts a shell
        // command nor hands the path to the default application, hence the "opened" check.
        QVERIFY(!platform::startProgram(programPath));
        clsRunProgram program;
        program.program_path = programPath;
        program.RunProgram(); // silent
        settle();
        QVERIFY(!QFile::exists(path(QStringLiteral("pwned"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("opened"))));
    }

    void fileThatIsNotAProgramOpensWithTheDefaultApplication()
    {
        // A script without the execute bit is a document: it is opened, not run.
        writeScript(path(QStringLiteral("notes.sh")), path(QStringLiteral("marker")), false);
        QVERIFY(platform::startProgram(path(QStringLiteral("notes.sh"))));
        // Without the execute bit the file goes to xdg-open, which receives its full path.
        QTRY_COMPARE(readFile(path(QStringLiteral("opened"))), path(QStringLiteral("notes.sh")));
        settle();
        QVERIFY(!QFile::exists(path(QStringLiteral("marker"))));
    }

    void relativeDocumentIsOpenedByItsAbsolutePath()
    {
        // A name starting with "-" must reach xdg-open as a file, not an option.
        QFile file(path(QStringLiteral("-v")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The relative name resolves against the working directory set in initTestCase and reaches
        // xdg-open as an absolute path beginning with "/".
        QVERIFY(platform::startProgram(QStringLiteral("-v")));
        QTRY_COMPARE(readFile(path(QStringLiteral("opened"))), path(QStringLiteral("-v")));
    }

    void bareNameIsLookedUpInPath()
    {
        // The bin directory was put first on PATH in initTestCase, so the bare name is found
        // there.
        writeScript(path(QStringLiteral("bin/dictkit-test-program")), path(QStringLiteral("marker")));
        QVERIFY(platform::startProgram(QStringLiteral("dictkit-test-program")));
        QTRY_COMPARE(readFile(path(QStringLiteral("marker"))), QStringLiteral("started"));
    }
};

QTEST_GUILESS_MAIN(TestRunProgram)
#include "tst_runprogram.moc"
