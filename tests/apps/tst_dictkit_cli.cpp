// dictkit on the command line, run as a user runs it: the real binary in a
// child process with this test's private HOME and XDG folders. Each
// subcommand's main path, and bad input refused with a clear message on
// standard error, exit status 2 and nothing stored.
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "dictkitrun.h"

namespace {

// A simulated-device script for dictkit listen --simulate, written into dir;
// the path, or empty text when it could not be written.
QString writeScript(const QTemporaryDir &dir, const char *name, const char *steps)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    // A failed open or write gives empty text, which each caller checks with QVERIFY before it
    // runs listen.
    if (!file.open(QIODevice::WriteOnly) || file.write(steps) < 0)
        return QString();
    return path;
}

} // namespace

class TestDictkitCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Deletes the registry database and the log folder before each test, so storedValues() starts
    // empty and each test sees only what it stored itself.
    void init()
    {
        QFile::remove(platform::Registry::databasePath());
        QDir(logFolder()).removeRecursively();
    }

    // --help answers on every level of the command tree, found by walking the
    // commands each level lists; it prints to stdout and changes nothing.
    void helpOnEveryLevel()
    {
        // Breadth-first over the command tree: each entry is a space-separated command path,
        // starting with the empty path for the top level.
        QStringList pending { QString() };
        int levels = 0;
        while (!pending.isEmpty()) {
            const QString path = pending.takeFirst();
            // SkipEmptyParts turns the empty path into no arguments, so the first run is a plain
            // "dictkit --help".
            QStringList args = path.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const Run r = dictkit(args + QStringList { QStringLiteral("--help") });
            CHECK_OK(r);
            // Each help text must start with the usage line and leave stderr empty; a failure
            // message names the path that broke.
            QVERIFY2(r.out.startsWith(QStringLiteral("Usage: dictkit")), qPrintable(path + QLatin1Char('\n') + r.out));
            QVERIFY(r.err.isEmpty());
            for (const QString &line : r.out.split(QLatin1Char('\n')))
                QVERIFY2(line.size() <= 80, qPrintable(path + QStringLiteral(": a help line wider than 80 columns: ") + line));
            ++levels;
            // Only levels with subcommands have this section; at a leaf the walk stops for that
            // path.
            const qsizetype commands = r.out.indexOf(QStringLiteral("\nCommands:\n"));
            if (commands < 0)
                continue;
            // 11 is the length of "\nCommands:\n", and the list runs up to the next blank line.
            const QString list = r.out.mid(commands + 11, r.out.indexOf(QStringLiteral("\n\n"), commands + 11) - commands - 11);
            for (const QString &line : list.split(QLatin1Char('\n')))
                if (line.startsWith(QStringLiteral("  ")) && !line.startsWith(QStringLiteral("   ")))
                    pending << (path + QLatin1Char(' ') + line.trimmed().section(QLatin1Char(' '), 0, 0)).trimmed();
        }
        // More than 15 levels shows that the walk really went down the tree and did not stop at
        // the top.
        QVERIFY2(levels > 15, qPrintable(QString::number(levels)));
        // Asking for help must store nothing.
        QVERIFY(storedValues().isEmpty());
    }

    void commandLineMistakes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // Each mistake in the command line itself must exit with status 2, print nothing on stdout
        // and point to --help on stderr.
        QTest::newRow("no command") << QStringList {} << "a command is needed";
        QTest::newRow("unknown command") << QStringList { "frobnicate" } << "unknown command 'frobnicate'";
        QTest::newRow("unknown subcommand") << QStringList { "custom", "rename" } << "unknown command 'rename'";
        QTest::newRow("unknown option") << QStringList { "buttons", "--colour" } << "unknown option '--colour'";
        QTest::newRow("short option") << QStringList { "buttons", "-x" } << "unknown option '-x'";
        // "--lines" is the last word, so there is no value for it to take.
        QTest::newRow("missing value") << QStringList { "log", "tail", "--lines" } << "needs a value N";
        QTest::newRow("too few arguments") << QStringList { "assign", "REDO Button" } << "missing arguments";
        QTest::newRow("too many arguments") << QStringList { "urgent", "REDO Button", "3", "4" } << "too many arguments";
        // A flag written with =value is refused, not ignored.
        QTest::newRow("flag with value") << QStringList { "buttons", "--json=yes" } << "takes no value";
    }

    void commandLineMistakes()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run r = dictkit(args);
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("--help")), qPrintable(r.err));
    }

    void buttonsListsEveryButtonWithItsDefaults()
    {
        const Run plain = dictkit({ QStringLiteral("buttons") });
        CHECK_OK(plain);
        // Matches the REDO Button row: its settings name, its label "Send (EOL)", its default
        // function, id and constant, then further columns. Runs of spaces between columns are
        // allowed.
        QVERIFY(plain.out.contains(QRegularExpression(QStringLiteral("REDO Button +Send \\(EOL\\) +Send File \\(default\\) +11 BS_SEND_FILE +off +off +1"))));
        QVERIFY(plain.out.contains(QRegularExpression(QStringLiteral("Record_Button +Record +Record Audio \\(transport\\)"))));

        const Run json = dictkit({ QStringLiteral("buttons"), QStringLiteral("--json") });
        CHECK_OK(json);
        const QJsonArray rows = jsonArray(json);
        // 14 buttons, one JSON object each.
        QCOMPARE(rows.size(), 14);
        const QJsonObject jogUp = row(rows, QStringLiteral("button"), QStringLiteral("JogButtonUp"));
        // JogButtonUp's default function, compared letter for letter.
        QCOMPARE(jogUp.value(QStringLiteral("function")).toString(), QStringLiteral("Begining of File"));
        QCOMPARE(jogUp.value(QStringLiteral("id")).toInt(), 22);
        QCOMPARE(jogUp.value(QStringLiteral("default")).toBool(), true);
        QVERIFY(storedValues().isEmpty()); // looking stores nothing
    }

    void assignOptionAndUrgentAreStoredAndShown()
    {
        // Two assignments, two options and one urgent time, each run as its own process that must
        // exit with 0.
        CHECK_OK(dictkit({ QStringLiteral("assign"), QStringLiteral("REDO Button"), QStringLiteral("Undo Audio") }));
        CHECK_OK(dictkit({ QStringLiteral("assign"), QStringLiteral("SpeechmikeF3"),
                           QStringLiteral("Insert Marker & Capture Active or Full Screen") }));
        CHECK_OK(dictkit({ QStringLiteral("option"), QStringLiteral("REDO Button"), QStringLiteral("1"), QStringLiteral("on") }));
        CHECK_OK(dictkit({ QStringLiteral("option"), QStringLiteral("Record_Button"), QStringLiteral("2"), QStringLiteral("grey") }));
        CHECK_OK(dictkit({ QStringLiteral("urgent"), QStringLiteral("REDO Button"), QStringLiteral("7") }));

        // The keys the driver and the tutorial read.
        QCOMPARE(setting(QStringLiteral("REDO Button")), QStringLiteral("Undo Audio"));
        // An option is stored under the settings name with its number appended, and its state is
        // stored as a digit: "on" is stored as "1" here, and "grey" as "2" below.
        QCOMPARE(setting(QStringLiteral("REDO Button1")), QStringLiteral("1"));
        QCOMPARE(setting(QStringLiteral("Record_Button2")), QStringLiteral("2"));
        // Urgent seconds are stored under the settings name followed by "SendUrgentTime".
        QCOMPARE(setting(QStringLiteral("REDO ButtonSendUrgentTime")), QStringLiteral("7"));

        const QJsonArray rows = jsonArray(dictkit({ QStringLiteral("buttons"), QStringLiteral("--json") }));
        const QJsonObject redo = row(rows, QStringLiteral("button"), QStringLiteral("REDO Button"));
        // The id follows the assigned function: it is 8 now for Undo Audio, where the table showed
        // 11 for the default Send File.
        QCOMPARE(redo.value(QStringLiteral("id")).toInt(), 8);
        // The stored digits read back as state words.
        QCOMPARE(redo.value(QStringLiteral("option1")).toString(), QStringLiteral("on"));
        QCOMPARE(redo.value(QStringLiteral("urgent")).toInt(), 7);
        QCOMPARE(row(rows, QStringLiteral("button"), QStringLiteral("SpeechmikeF3")).value(QStringLiteral("id")).toInt(), 18);
        QCOMPARE(row(rows, QStringLiteral("button"), QStringLiteral("Record_Button")).value(QStringLiteral("option2")).toString(),
                 QStringLiteral("grey"));
    }

    // A damaged option shows as off, the state the driver acts on.
    void damagedOptionShowsAsOff()
    {
        // Written straight to the registry, past the command's own checks, so the store holds a
        // value the command itself would refuse.
        QVERIFY(platform::Registry::write(platform::RegistryRoot::CurrentUser, kSettingsKey, QStringLiteral("REDO Button1"),
                                          platform::RegistryValue::text(QStringLiteral("yes"))));
        const QJsonArray rows = jsonArray(dictkit({ QStringLiteral("buttons"), QStringLiteral("--json") }));
        // "yes" is not one of the stored states, so it shows as off.
        QCOMPARE(row(rows, QStringLiteral("button"), QStringLiteral("REDO Button")).value(QStringLiteral("option1")).toString(),
                 QStringLiteral("off"));
    }

    void badSettingsAreRefusedAndNothingIsStored_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("messages");
        // Each refusal names what was wrong and lists the valid choices, and suggests a near
        // spelling where one exists.
        QTest::newRow("unknown button") << QStringList { "assign", "REDO", "Send File" }
                                        << QStringList { "unknown button \"REDO\"", "Assignable buttons:", "\"REDO Button\"" };
        // A transport button cannot be assigned; the message lists the buttons that can be,
        // JogButtonUp among them.
        QTest::newRow("transport button") << QStringList { "assign", "Record_Button", "Send File" }
                                          << QStringList { "transport button", "\"JogButtonUp\"" };
        // Function names match only in their exact case, and the suggestion gives the stored
        // spelling.
        QTest::newRow("function in another case") << QStringList { "assign", "REDO Button", "send file" }
                                                   << QStringList { "unknown function \"send file\"", "\"Begining of File\"",
                                                                    "Did you mean \"Send File\"?" };
        // Only the stored spelling "Begining of File" is accepted; the other spelling is refused
        // and the list shows the stored one.
        QTest::newRow("function spelt right") << QStringList { "assign", "JogButtonUp", "Beginning of File" }
                                              << QStringList { "unknown function", "\"Begining of File\"" };
        // The function is named with a single ampersand, as in the assignment test, so a doubled
        // one names nothing.
        QTest::newRow("doubled ampersand") << QStringList { "assign", "SpeechmikeF1", "Insert Marker && Add Attachment" }
                                           << QStringList { "unknown function" };
        // A custom name is valid only once it has been defined, and none is defined here.
        QTest::newRow("custom name not defined") << QStringList { "assign", "SpeechmikeF1", "SendKeysCtrl + F5" }
                                                 << QStringList { "No custom functions are defined" };
        // STOP_Button has neither options nor urgent seconds; the message lists buttons that do,
        // RWButton among them.
        QTest::newRow("option of a button without options") << QStringList { "option", "STOP_Button", "1", "on" }
                                                             << QStringList { "\"STOP_Button\" has no options and no urgent seconds",
                                                                              "\"RWButton\"" };
        QTest::newRow("option of an unknown button") << QStringList { "option", "Nope", "1", "on" }
                                                     << QStringList { "unknown button \"Nope\"", "\"RWButton\"" };
        // A label that is cut short matches no button. The message offers both the settings name
        // and the label, and suggests the full label.
        QTest::newRow("label cut short") << QStringList { "assign", "Send", "Undo Audio" }
                                         << QStringList { "unknown button \"Send\"", "\"REDO Button\" or \"Send (EOL)\"",
                                                          "Did you mean \"Send (EOL)\"?" };
        QTest::newRow("label mistyped") << QStringList { "option", "Insrt", "1", "on" } << QStringList { "Did you mean \"Insert\"?" };
        QTest::newRow("settings name cut short") << QStringList { "urgent", "JogButtonPres", "3" }
                                                 << QStringList { "Did you mean \"JogButtonPress\"?" };
        QTest::newRow("transport label") << QStringList { "assign", "Play", "Send File" } << QStringList { "\"Play\" is a transport button" };
        QTest::newRow("nothing like a button") << QStringList { "assign", "Volume", "Send File" } << QStringList { "unknown button" };
        // Options are numbered 1 and 2 only.
        QTest::newRow("option 3") << QStringList { "option", "REDO Button", "3", "on" } << QStringList { "options 1 and 2" };
        QTest::newRow("option state") << QStringList { "option", "REDO Button", "1", "yes" } << QStringList { "on, off or grey" };
        // Urgent seconds must be a whole number from 0 to 9, so 10, -1 and 2.5 are all refused.
        QTest::newRow("urgent too long") << QStringList { "urgent", "REDO Button", "10" } << QStringList { "0 to 9" };
        QTest::newRow("urgent negative") << QStringList { "urgent", "REDO Button", "-1" } << QStringList { "0 to 9" };
        QTest::newRow("urgent fraction") << QStringList { "urgent", "REDO Button", "2.5" } << QStringList { "0 to 9" };
        // The detailed-log switch takes only on or off.
        QTest::newRow("detailed maybe") << QStringList { "log", "detailed", "maybe" } << QStringList { "neither on nor off" };
    }

    void badSettingsAreRefusedAndNothingIsStored()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, messages);
        // One value is stored first, so the check below shows that a refusal leaves an existing
        // store untouched, and not only an empty one.
        CHECK_OK(dictkit({ QStringLiteral("urgent"), QStringLiteral("REDO Button"), QStringLiteral("4") }));
        const QMap<QString, QString> before = storedValues();
        const Run r = dictkit(args);
        // Bad values are refused with status 2, just like mistakes on the command line.
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
        for (const QString &m : messages)
            QVERIFY2(r.err.contains(m), qPrintable(m + QStringLiteral(" not in:\n") + r.err));
        // Nothing written and nothing removed.
        QCOMPARE(storedValues(), before);
    }

    // The labels on the device and in the tutorial name the same buttons as
    // the settings names, in any case.
    void labelsNameTheButtons_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Labels resolve to settings names in any case, and "jog  PRESS" shows that extra blanks
        // between words are accepted.
        QTest::newRow("assign by label") << QStringList { "assign", "Send (EOL)", "Undo Audio" } << "REDO Button" << "Undo Audio";
        QTest::newRow("label in lower case") << QStringList { "assign", "f1", "Nil Function" } << "SpeechmikeF1" << "Nil Function";
        QTest::newRow("label of two words") << QStringList { "assign", "jog  PRESS", "Close File" } << "JogButtonPress" << "Close File";
        // The label Insert reaches the key InsertButtonFunction2 and Rewind reaches RWButton1: the
        // stored key is built from the settings name, not the label.
        QTest::newRow("option by label") << QStringList { "option", "Insert", "2", "grey" } << "InsertButtonFunction2" << "2";
        QTest::newRow("transport option by label") << QStringList { "option", "Rewind", "1", "on" } << "RWButton1" << "1";
        QTest::newRow("urgent by label") << QStringList { "urgent", "send (eol)", "6" } << "REDO ButtonSendUrgentTime" << "6";
    }

    void labelsNameTheButtons()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, key);
        QFETCH(QString, value);
        CHECK_OK(dictkit(args));
        // Exactly one key is stored, so using a label adds no key of its own.
        QCOMPARE(setting(key), value);
        QCOMPARE(storedValues().size(), 1);
    }

    // What an option does follows the function the button has, in the words
    // of the tutorial's check box.
    void optionsSayWhatTheyDo()
    {
        // Option 1 of a button assigned Send File is described by its caption.
        const Run sendOption = dictkit({ QStringLiteral("option"), QStringLiteral("Send (EOL)"), QStringLiteral("1"), QStringLiteral("on") });
        CHECK_OK(sendOption);
        QVERIFY2(sendOption.out.contains(QStringLiteral("option 1 is \"Send current file then automatically create a new file\"")),
                 qPrintable(sendOption.out));
        // Urgent seconds of 4 make the caption of option 2 say 4 sec.
        CHECK_OK(dictkit({ QStringLiteral("urgent"), QStringLiteral("REDO Button"), QStringLiteral("4") }));
        const Run urgentOption = dictkit({ QStringLiteral("option"), QStringLiteral("REDO Button"), QStringLiteral("2"), QStringLiteral("on"),
                                           QStringLiteral("--json") });
        CHECK_OK(urgentOption);
        // With --json the option command prints one object, and its caption field is read here.
        QCOMPARE(QJsonDocument::fromJson(urgentOption.out.toUtf8()).object().value(QStringLiteral("caption")).toString(),
                 QStringLiteral("Hold for 4 sec. to send as urgent"));
        // SpeechmikeF2 is named by its label F2. Its default function, Redo Audio, has no option
        // 1; the command still succeeds and says so.
        const Run none = dictkit({ QStringLiteral("option"), QStringLiteral("F2"), QStringLiteral("1"), QStringLiteral("on") });
        CHECK_OK(none);
        QVERIFY2(none.out.contains(QStringLiteral("\"Redo Audio\", the function of SpeechmikeF2 (F2), has no option 1")), qPrintable(none.out));

        // Assigning another function changes what the same option does.
        CHECK_OK(dictkit({ QStringLiteral("assign"), QStringLiteral("F2"), QStringLiteral("Send File") }));
        const Run table = dictkit({ QStringLiteral("buttons") });
        CHECK_OK(table);
        // Once F2 has Send File, the table lists both captions for it; its urgent time, never set
        // here, shows as 1 sec.
        QVERIFY2(table.out.contains(QStringLiteral("SpeechmikeF2 (F2): 1 \"Send current file then automatically create a new file\", "
                                                   "2 \"Hold for 1 sec. to send as urgent\"")),
                 qPrintable(table.out));
        const QJsonArray rows = jsonArray(dictkit({ QStringLiteral("buttons"), QStringLiteral("--json") }));
        QCOMPARE(row(rows, QStringLiteral("button"), QStringLiteral("SpeechmikeF2")).value(QStringLiteral("label")).toString(), QStringLiteral("F2"));
        // A button whose function has no option gives an empty caption.
        QCOMPARE(row(rows, QStringLiteral("button"), QStringLiteral("PLAY_Button")).value(QStringLiteral("option1Caption")).toString(),
                 QStringLiteral("Hold down to play"));
        QCOMPARE(row(rows, QStringLiteral("button"), QStringLiteral("UNDO Button")).value(QStringLiteral("option1Caption")).toString(), QString());
    }

    void customKeystrokeFromAddToRemove()
    {
        // The keys are typed in lower case without spaces, yet the function gets its own form of
        // name, "SendKeysCtrl + F5".
        const Run added = dictkit({ QStringLiteral("custom"), QStringLiteral("add-keys"), QStringLiteral("ctrl+f5"),
                                    QStringLiteral("--comment"), QStringLiteral("Refresh") });
        CHECK_OK(added);
        QVERIFY(added.out.contains(QStringLiteral("SendKeysCtrl + F5")));
        // Custom functions are numbered from 1 in the store, and the stored value is compared as
        // plain text.
        QCOMPARE(setting(QStringLiteral("CustomFunction1")), QStringLiteral("SendKeys 116 2"));

        // Loaded at start by the next run: assignable, and it resolves to -1.
        CHECK_OK(dictkit({ QStringLiteral("assign"), QStringLiteral("SpeechmikeF1"), QStringLiteral("SendKeysCtrl + F5") }));
        const QJsonObject f1 = row(jsonArray(dictkit({ QStringLiteral("buttons"), QStringLiteral("--json") })),
                                   QStringLiteral("button"), QStringLiteral("SpeechmikeF1"));
        // A custom function reports id -1.
        QCOMPARE(f1.value(QStringLiteral("id")).toInt(), -1);

        const QJsonArray list = jsonArray(dictkit({ QStringLiteral("custom"), QStringLiteral("list"), QStringLiteral("--json") }));
        // list --json gives one object per function, with its comment and the buttons assigned to
        // it.
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].toObject().value(QStringLiteral("comment")).toString(), QStringLiteral("Refresh"));
        QCOMPARE(list[0].toObject().value(QStringLiteral("buttons")).toArray(), QJsonArray { QStringLiteral("SpeechmikeF1") });
        // People read what it types and why, not the stored form.
        const Run listed = dictkit({ QStringLiteral("custom"), QStringLiteral("list") });
        QVERIFY2(listed.out.contains(QStringLiteral("types: Ctrl + F5")) && listed.out.contains(QStringLiteral("comment: Refresh")),
                 qPrintable(listed.out));
        // The stored form never appears in the plain list.
        QVERIFY2(!listed.out.contains(QStringLiteral("SendKeys 116")), qPrintable(listed.out));

        // Still assigned: removing it would leave the button doing nothing.
        const QMap<QString, QString> before = storedValues();
        // Refused while a button still uses it: exit status 2, the button named, and the store
        // unchanged.
        const Run refused = dictkit({ QStringLiteral("custom"), QStringLiteral("remove"), QStringLiteral("SendKeysCtrl + F5") });
        QCOMPARE(refused.code, 2);
        QVERIFY2(refused.err.contains(QStringLiteral("assigned to SpeechmikeF1")), qPrintable(refused.err));
        QCOMPARE(storedValues(), before);

        // --force removes it anyway; the count drops to 0, and both the function's value and its
        // comment are deleted.
        CHECK_OK(dictkit({ QStringLiteral("custom"), QStringLiteral("remove"), QStringLiteral("SendKeysCtrl + F5"),
                           QStringLiteral("--force") }));
        QCOMPARE(setting(QStringLiteral("CustomFunctionCount")), QStringLiteral("0"));
        QCOMPARE(setting(QStringLiteral("CustomFunction1")), QStringLiteral("(absent)"));
        QCOMPARE(setting(QStringLiteral("CustomFunction1Comment")), QStringLiteral("(absent)"));
    }

    void removingMovesTheLaterFunctionsUp()
    {
        QTemporaryDir dir;
        // An empty file is enough for add-program, which refuses a path that is neither a file nor
        // a program.
        const QString program = dir.filePath(QStringLiteral("tool"));
        QFile(program).open(QIODevice::WriteOnly);
        CHECK_OK(dictkit({ QStringLiteral("custom"), QStringLiteral("add-keys"), QStringLiteral("F9") }));
        CHECK_OK(dictkit({ QStringLiteral("custom"), QStringLiteral("add-program"), QStringLiteral("Tool"), program }));
        CHECK_OK(dictkit({ QStringLiteral("custom"), QStringLiteral("add-keys"), QStringLiteral("Shift + Alt + A"),
                           QStringLiteral("--comment"), QStringLiteral("third") }));
        // Removing the first of three moves the other two up one slot and deletes the third slot.
        CHECK_OK(dictkit({ QStringLiteral("custom"), QStringLiteral("remove"), QStringLiteral("SendKeysF9") }));
        QCOMPARE(setting(QStringLiteral("CustomFunctionCount")), QStringLiteral("2"));
        // The stored value joins the name and the path with '?', which is why
        // badCustomFunctionsAreRefused expects a '?' in either one to be refused.
        QCOMPARE(setting(QStringLiteral("CustomFunction1")), QStringLiteral("RunProgram Tool?") + program);
        QCOMPARE(setting(QStringLiteral("CustomFunction2")), QStringLiteral("SendKeys 65 5"));
        QCOMPARE(setting(QStringLiteral("CustomFunction2Comment")), QStringLiteral("third"));
        QCOMPARE(setting(QStringLiteral("CustomFunction3")), QStringLiteral("(absent)"));
        const Run list = dictkit({ QStringLiteral("custom"), QStringLiteral("list") });
        // "Shift + Alt + A" is named with its modifiers as "Alt + Shift + A".
        QVERIFY2(list.out.contains(QStringLiteral("1. RunProgram Tool")) && list.out.contains(QStringLiteral("2. SendKeysAlt + Shift + A")),
                 qPrintable(list.out));
        // The list shows the path after "starts:" and never the stored form with its '?'.
        QVERIFY2(list.out.contains(QStringLiteral("starts: ") + program) && !list.out.contains(QStringLiteral("Tool?")), qPrintable(list.out));
    }

    // Several users of one store at once: three shells each add 36 keystrokes
    // while a fourth removes functions stored before. Every command that
    // reports success must find its change stored, whatever the others did
    // between its read of the list and its write.
    void customFunctionsChangedByFourProcessesAtOnceAreAllKept()
    {
        // Six functions stored beforehand, for the fourth process to remove.
        const QStringList seeded { QStringLiteral("F1"), QStringLiteral("F2"), QStringLiteral("F3"), QStringLiteral("F4"),
                                   QStringLiteral("F5"), QStringLiteral("F6") };
        for (const QString &key : seeded)
            CHECK_OK(dictkit({ QStringLiteral("custom"), QStringLiteral("add-keys"), key }));

        // 26 letters and 10 digits give 36 keys for each modifier, so 108 names are expected in
        // all.
        QStringList keys;
        for (char c = 'A'; c <= 'Z'; ++c)
            keys << QString(QLatin1Char(c));
        for (char c = '0'; c <= '9'; ++c)
            keys << QString(QLatin1Char(c));
        QList<QStringList> scripts;
        QStringList expected;
        for (const QString &modifier : { QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("Shift") }) {
            QStringList args { QStringLiteral("add-keys") };
            for (const QString &key : keys) {
                args << modifier + QLatin1Char('+') + key;
                // Expected names follow the form the command gives, so "Ctrl+A" becomes
                // "SendKeysCtrl + A".
                expected << QStringLiteral("SendKeys%1 + %2").arg(modifier, key);
            }
            scripts << args;
        }
        // After the removals, none of the six seeded functions may be left.
        QStringList removals { QStringLiteral("remove") };
        for (const QString &key : seeded)
            removals << QStringLiteral("SendKeys") + key;
        scripts << removals;

        // Each shell runs its commands one after another and stops at the
        // first that fails.
        QList<QProcess *> shells;
        for (const QStringList &script : scripts) {
            auto *shell = new QProcess(this);
            // Output is merged, so a failing shell's message can be read from one channel for the
            // failure text.
            shell->setProcessChannelMode(QProcess::MergedChannels);
            shell->setStandardInputFile(QProcess::nullDevice());
            // $1 is the dictkit path and $2 the verb. After shift 2 the loop runs one dictkit
            // command per remaining argument and stops with status 1 at the first failure, echoing
            // which one failed; "sh" fills $0.
            shell->start(QStringLiteral("/bin/sh"),
                         QStringList { QStringLiteral("-c"),
                                       QStringLiteral("exe=$1; verb=$2; shift 2; for a; do \"$exe\" custom \"$verb\" \"$a\" "
                                                      ">/dev/null || { echo \"$verb $a failed\"; exit 1; }; done"),
                                       QStringLiteral("sh"), QStringLiteral(DICTKIT_EXE) }
                             + script);
            shells << shell;
        }
        for (QProcess *shell : shells) {
            // Each shell runs up to 36 commands in turn, so each gets up to 400 seconds.
            QVERIFY(shell->waitForFinished(400000));
            QVERIFY2(shell->exitStatus() == QProcess::NormalExit && shell->exitCode() == 0,
                     shell->readAll().constData());
        }

        QStringList stored;
        for (const QJsonValue &v : jsonArray(dictkit({ QStringLiteral("custom"), QStringLiteral("list"), QStringLiteral("--json") })))
            stored << v.toObject().value(QStringLiteral("name")).toString();
        // No add may be lost and every seeded function must be gone: exactly the 108 expected
        // names, with a stored count that agrees.
        QCOMPARE(stored.size(), expected.size());
        QCOMPARE(setting(QStringLiteral("CustomFunctionCount")), QString::number(expected.size()));
        // Sorted, because the stored order depends on how the processes interleaved.
        stored.sort();
        expected.sort();
        QCOMPARE(stored, expected);
    }

    void badCustomFunctionsAreRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // Each row exits with status 2, shows the given message and leaves the store as it was.
        QTest::newRow("unknown key") << QStringList { "custom", "add-keys", "Ctrl+Banana" } << "unknown key 'Banana'";
        QTest::newRow("modifiers only") << QStringList { "custom", "add-keys", "Ctrl+Alt+" } << "names no key";
        QTest::newRow("key that types nothing") << QStringList { "custom", "add-keys", "U Arrow" } << "cannot be typed";
        // Ctrl+F5 is stored before every row, so adding it again is a duplicate.
        QTest::newRow("duplicate") << QStringList { "custom", "add-keys", "Ctrl+F5" } << "exists already";
        QTest::newRow("name with ?") << QStringList { "custom", "add-program", "What?", "/bin/sh" } << "contains a '?'";
        QTest::newRow("path with ?") << QStringList { "custom", "add-program", "Odd", "/tmp/a?b" } << "contains a '?'";
        // Names with blanks at either end are refused, not trimmed.
        QTest::newRow("name with blanks around") << QStringList { "custom", "add-program", " Sh ", "/bin/sh" } << "blanks";
        // A path that does not exist and a bare name not found on PATH are both refused.
        QTest::newRow("missing program") << QStringList { "custom", "add-program", "Gone", "/no/such/program" }
                                         << "neither a file nor a program";
        QTest::newRow("program not on PATH") << QStringList { "custom", "add-program", "Gone", "no-such-program-here" }
                                             << "neither a file nor a program";
        // A newline in a comment is refused as a control character.
        QTest::newRow("comment with new line") << QStringList { "custom", "add-keys", "F6", "--comment", "a\nb" }
                                               << "control characters";
        // Removing an unknown name lists the functions that do exist, here the one stored before
        // the row.
        QTest::newRow("remove unknown") << QStringList { "custom", "remove", "SendKeysF12" }
                                        << "no custom function \"SendKeysF12\". Custom functions: \"SendKeysCtrl + F5\"";
    }

    void badCustomFunctionsAreRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        CHECK_OK(dictkit({ QStringLiteral("custom"), QStringLiteral("add-keys"), QStringLiteral("Ctrl+F5") }));
        const QMap<QString, QString> before = storedValues();
        const Run r = dictkit(args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(storedValues(), before);
    }

    void logPathDetailedAndTail()
    {
        // log path prints the log file inside logFolder().
        const Run path = dictkit({ QStringLiteral("log"), QStringLiteral("path") });
        CHECK_OK(path);
        QCOMPARE(path.out.trimmed(), logFolder() + QStringLiteral("/dictkit.txt"));
        QVERIFY(QFileInfo(logFolder()).isDir()); // made at start: the log never makes it

        // Off by default, since init cleared the store.
        QCOMPARE(dictkit({ QStringLiteral("log"), QStringLiteral("detailed") }).out.trimmed(), QStringLiteral("off"));
        CHECK_OK(dictkit({ QStringLiteral("log"), QStringLiteral("detailed"), QStringLiteral("on") }));
        // Turning it on stores (DetailedLog) as 1; turning it off later stores 0 rather than
        // deleting the value.
        QCOMPARE(storedValues().value(QStringLiteral("(DetailedLog)")), QStringLiteral("1"));
        CHECK_OK(dictkit({ QStringLiteral("assign"), QStringLiteral("JogButtonDown"), QStringLiteral("Close File") }));
        // Only the last line, the entry for the assign command just run, with no carriage return
        // left in it.
        const Run tail = dictkit({ QStringLiteral("log"), QStringLiteral("tail"), QStringLiteral("--lines"), QStringLiteral("1") });
        CHECK_OK(tail);
        QCOMPARE(tail.out.count(QLatin1Char('\n')), 1);
        QVERIFY2(tail.out.contains(QStringLiteral(" - dictkit: JogButtonDown assigned \"Close File\"")), qPrintable(tail.out));
        QVERIFY(!tail.out.contains(QLatin1Char('\r')));
        CHECK_OK(dictkit({ QStringLiteral("log"), QStringLiteral("detailed"), QStringLiteral("off") }));
        QCOMPARE(storedValues().value(QStringLiteral("(DetailedLog)")), QStringLiteral("0"));
    }

    // The log is written in the character set of the user's locale, which
    // the commands take from the environment without Qt's application
    // object: UTF-8 as it is, a character the locale lacks as '?'.
    void logIsWrittenInTheLocaleCharacterSet_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("written");
        // Under C.UTF-8 the name is written as its UTF-8 bytes; under C the character outside
        // ASCII becomes '?'.
        QTest::newRow("UTF-8") << QStringLiteral("C.UTF-8") << QByteArray("RunProgram \xC3\x84" "ditor");
        QTest::newRow("ASCII") << QStringLiteral("C") << QByteArray("RunProgram ?ditor");
    }

    void logIsWrittenInTheLocaleCharacterSet()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, written);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL overrides every other locale variable for the child process.
        env.insert(QStringLiteral("LC_ALL"), locale);
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        // /bin/true is passed as an existing program, so add-program accepts it and the log gets
        // the name.
        p.start(QStringLiteral(DICTKIT_EXE), { QStringLiteral("custom"), QStringLiteral("add-program"),
                                                QStringLiteral("\u00C4ditor"), QStringLiteral("/bin/true") });
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QFile log(logFolder() + QStringLiteral("/dictkit.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        // Compared as bytes, so the log's encoding itself is checked.
        QVERIFY2(text.contains("custom function added: " + written), text.constData());
    }

    // Asked for, the simulated device plays the bundled demo session; every
    // press is printed with the assignment stored for it.
    void listenPrintsEveryPressOfTheDemoSession()
    {
        // A custom function on F1 and option 2 of REDO Button are stored first, and both appear in
        // the expected lines.
        CHECK_OK(dictkit({ QStringLiteral("custom"), QStringLiteral("add-keys"), QStringLiteral("Ctrl+F5") }));
        CHECK_OK(dictkit({ QStringLiteral("assign"), QStringLiteral("SpeechmikeF1"), QStringLiteral("SendKeysCtrl + F5") }));
        CHECK_OK(dictkit({ QStringLiteral("option"), QStringLiteral("REDO Button"), QStringLiteral("2"), QStringLiteral("on") }));
        // Without a script, --simulate plays the demo session and says so on stderr.
        const Run r = dictkit({ QStringLiteral("listen"), QStringLiteral("--simulate") });
        CHECK_OK(r);
        QVERIFY2(r.err.contains(QStringLiteral("The simulated device plays its demo session")), qPrintable(r.err));
        // Each press line shows the assignment as stored, for example REDO Button with option2 on.
        const QStringList expected {
            QStringLiteral("device connected: 9400/00"),
            QStringLiteral("Record_Button: 3 BS_RECORD_READY"),
            QStringLiteral("PLAY_Button: 30 BS_FORCE_RECORD"),
            QStringLiteral("SpeechmikeF1: -1 BS_CUSTOM_BUTTON \"SendKeysCtrl + F5\""),
            QStringLiteral("JogButtonUp: 22 BS_BEGIN_FILE \"Begining of File\""),
            QStringLiteral("REDO Button: 11 BS_SEND_FILE \"Send File\"  option1 off, option2 on, urgent 1 s"),
            QStringLiteral("device disconnected: 9400/00"),
        };
        qsizetype at = 0;
        for (const QString &line : expected) {
            // Each line is searched from where the one before it was found, so the lines must come
            // in this order.
            const qsizetype found = r.out.indexOf(line, at);
            QVERIFY2(found >= 0, qPrintable(line + QStringLiteral(" missing or out of order in:\n") + r.out));
            at = found;
        }
    }

    void listenSimulatesAScriptAsJsonLines()
    {
        QTemporaryDir dir;
        // Lines starting with # are comments, so one connect and three presses give four events.
        const QString script = writeScript(dir, "session.script", "# a fixed-code model\nconnect DPM9610\npress 4\npress 0\npress 22\n");
        QVERIFY(!script.isEmpty());
        const Run r = dictkit({ QStringLiteral("listen"), QStringLiteral("--simulate"), script, QStringLiteral("--json") });
        CHECK_OK(r);
        QList<QJsonObject> events;
        for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
            // Every line on stdout must be a complete JSON object.
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
            events << doc.object();
        }
        QCOMPARE(events.size(), 4);
        QCOMPARE(events[0].value(QStringLiteral("model")).toString(), QStringLiteral("DPM9610"));
        QCOMPARE(events[1].value(QStringLiteral("id")).toInt(), 30); // fixed code: record always forces recording
        QCOMPARE(events[2].value(QStringLiteral("constant")).toString(), QStringLiteral("BS_FORCE_STOP"));
        QCOMPARE(events[3].value(QStringLiteral("button")).toString(), QStringLiteral("JogButtonPress"));
        QCOMPARE(events[3].value(QStringLiteral("function")).toString(), QStringLiteral("New File"));
    }

    void listenRefusesABadScript()
    {
        QTemporaryDir dir;
        const QString script = writeScript(dir, "bad.script", "connect 9400/00\npress four\n");
        QVERIFY(!script.isEmpty());
        const Run bad = dictkit({ QStringLiteral("listen"), QStringLiteral("--simulate"), script });
        QCOMPARE(bad.code, 2);
        QVERIFY2(bad.err.contains(QStringLiteral("line 2")), qPrintable(bad.err));
        QVERIFY(bad.out.isEmpty());
        // A script path that does not exist is a run failure with status 1, not a usage error.
        const Run missing = dictkit({ QStringLiteral("listen"), QStringLiteral("--simulate"), dir.filePath(QStringLiteral("none")) });
        QCOMPARE(missing.code, 1);
        QVERIFY2(missing.err.contains(QStringLiteral("no script file")), qPrintable(missing.err));
        // A script given without --simulate is refused with a hint to add it.
        const Run unasked = dictkit({ QStringLiteral("listen"), script });
        QCOMPARE(unasked.code, 2);
        QVERIFY2(unasked.err.contains(QStringLiteral("add --simulate")), qPrintable(unasked.err));
        // An unknown backend is refused with the list of valid ones, simulated among them.
        const Run backend = dictkit({ QStringLiteral("listen"), QStringLiteral("--backend"), QStringLiteral("carrier-pigeon") });
        QCOMPARE(backend.code, 2);
        QVERIFY2(backend.err.contains(QStringLiteral("Backends: ")) && backend.err.contains(QStringLiteral("simulated")), qPrintable(backend.err));
        QProcess forced;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The same check applies when the backend comes from the environment.
        env.insert(QStringLiteral("DICTKIT_DEVICE_BACKEND"), QStringLiteral("carrier-pigeon"));
        forced.setProcessEnvironment(env);
        forced.setStandardInputFile(QProcess::nullDevice());
        forced.start(QStringLiteral(DICTKIT_EXE), { QStringLiteral("listen") });
        QVERIFY(forced.waitForFinished(60000));
        QCOMPARE(forced.exitCode(), 2);
        const QString forcedErr = QString::fromUtf8(forced.readAllStandardError());
        QVERIFY2(forcedErr.contains(QStringLiteral("DICTKIT_DEVICE_BACKEND names no device backend \"carrier-pigeon\"")),
                 qPrintable(forcedErr));
    }

    // --perform starts the program of a custom function assigned to the
    // pressed button.
    void listenPerformsACustomFunction()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("mark"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The program records that it ran by creating "performed" next to itself.
        file.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/performed\"\n");
        file.close();
        // Owner read, write and execute, so it can be started directly.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString script = writeScript(dir, "f2.script", "connect 9400/00\npress 26\n");
        QVERIFY(!script.isEmpty());
        // Named Mark, so it is assigned as "RunProgram Mark".
        CHECK_OK(dictkit({ QStringLiteral("custom"), QStringLiteral("add-program"), QStringLiteral("Mark"), program }));
        CHECK_OK(dictkit({ QStringLiteral("assign"), QStringLiteral("SpeechmikeF2"), QStringLiteral("RunProgram Mark") }));

        const Run quiet = dictkit({ QStringLiteral("listen"), QStringLiteral("--simulate"), script });
        CHECK_OK(quiet);
        QVERIFY(quiet.out.contains(QStringLiteral("SpeechmikeF2: -1 BS_CUSTOM_BUTTON \"RunProgram Mark\"")));
        // Gives a wrongly started program time to leave its mark before checking that nothing ran
        // without --perform.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("performed"))));

        const Run performing = dictkit({ QStringLiteral("listen"), QStringLiteral("--simulate"), script, QStringLiteral("--perform") });
        CHECK_OK(performing);
        QVERIFY(performing.out.contains(QStringLiteral("performed \"RunProgram Mark\"")));
        // The program runs on its own, so the mark is polled for up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("performed"))), 10000);

        // The program is gone: said so on screen, as JSON and in the log,
        // never "performed".
        QVERIFY(QFile::remove(program));
        const Run gone = dictkit({ QStringLiteral("listen"), QStringLiteral("--simulate"), script, QStringLiteral("--perform") });
        CHECK_OK(gone);
        QVERIFY2(gone.out.contains(QStringLiteral("not started \"RunProgram Mark\": %1 does not exist").arg(program)),
                 qPrintable(describe(gone)));
        QVERIFY2(!gone.out.contains(QStringLiteral("performed")), qPrintable(gone.out));
        const Run json = dictkit({ QStringLiteral("listen"), QStringLiteral("--simulate"), script, QStringLiteral("--perform"),
                                   QStringLiteral("--json") });
        CHECK_OK(json);
        // Takes the first output line that contains "performed" as a quoted key and parses it as
        // an object.
        const QJsonObject performed = QJsonDocument::fromJson(json.out.split(QLatin1Char('\n')).filter(QStringLiteral("\"performed\"")).value(0).toUtf8()).object();
        QCOMPARE(performed.value(QStringLiteral("function")).toString(), QStringLiteral("RunProgram Mark"));
        // The default of true makes a missing done field fail the check as well.
        QCOMPARE(performed.value(QStringLiteral("done")).toBool(true), false);
        QVERIFY(performed.value(QStringLiteral("problem")).toString().endsWith(QStringLiteral("does not exist")));
        const Run log = dictkit({ QStringLiteral("log"), QStringLiteral("tail") });
        // The failure is also written to the log.
        QVERIFY2(log.out.contains(QStringLiteral("RunProgram Mark did nothing: %1 does not exist").arg(program)), qPrintable(log.out));
    }

    // Outside any graphical session, with no uinput to write, a keystroke
    // cannot be typed: listen says why and how to set one up instead of
    // claiming it performed.
    void listenWithoutDisplaySaysTheKeystrokeWasNotTyped()
    {
        // Skipped where uinput is writable, since the keystroke would then really be typed.
        if (QFileInfo(QStringLiteral("/dev/uinput")).isWritable())
            QSKIP("/dev/uinput is writable here: the keystroke would really be typed");
        QTemporaryDir dir;
        const QString script = writeScript(dir, "f1.script", "connect 9400/00\npress 24\n");
        QVERIFY(!script.isEmpty());
        CHECK_OK(dictkit({ QStringLiteral("custom"), QStringLiteral("add-keys"), QStringLiteral("Ctrl+F5") }));
        CHECK_OK(dictkit({ QStringLiteral("assign"), QStringLiteral("SpeechmikeF1"), QStringLiteral("SendKeysCtrl + F5") }));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removes every sign of a graphical session from the child's environment.
        for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE" })
            env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral(DICTKIT_EXE), { QStringLiteral("listen"), QStringLiteral("--simulate"), script, QStringLiteral("--perform") });
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // Stdout says the keystroke was not typed; stderr says why and names a rules file to set
        // up.
        QVERIFY2(out.contains(QStringLiteral("not typed \"SendKeysCtrl + F5\": nothing can type keys")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("performed")), qPrintable(out));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("Keystrokes cannot be typed: no graphical session")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("71-dictkit-uinput.rules")), qPrintable(err));
    }

    // A display that cannot be reached (a DISPLAY left from another ssh
    // session) is named on one line, with what to do, instead of Qt's abort.
    void tutorialWithoutAReachableDisplaySaysWhich_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("message");
        QTest::newRow("stale X display") << ":987" << "" << "cannot open the display \":987\" (DISPLAY)";
        QTest::newRow("stale X display in a Wayland session") << ":987" << "wayland-77" << "cannot open the display \":987\"";
        QTest::newRow("compositor gone") << "" << "wayland-77" << "cannot open the display \"wayland-77\" (WAYLAND_DISPLAY)";
        QTest::newRow("none at all") << "" << "" << "neither DISPLAY nor WAYLAND_DISPLAY is set";
    }

    void tutorialWithoutAReachableDisplaySaysWhich()
    {
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QString, message);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM would pick the platform by itself, so it is removed and only DISPLAY and
        // WAYLAND_DISPLAY decide.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        if (!wayland.isEmpty())
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral(DICTKIT_EXE), { QStringLiteral("tutorial") });
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // A normal exit with status 1, not an abort, and exactly one line on stderr with the hint
        // to use ssh -X.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(err.startsWith(QStringLiteral("dictkit tutorial: ")) && err.contains(message), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("ssh -X")), qPrintable(err));
        QCOMPARE(err.count(QLatin1Char('\n')), 1);
        // A failed start stores nothing.
        QVERIFY(storedValues().isEmpty());
    }

    // Without --simulate listen watches the real devices until Ctrl-C, and
    // says what it waits for while none is plugged in (none is, here).
    void listenWaitsForARealDevice()
    {
        QProcess p;
        // With no script, listen watches real devices, and none is plugged in here.
        p.start(QStringLiteral(DICTKIT_EXE), { QStringLiteral("listen") });
        QVERIFY(p.waitForStarted());
        QByteArray err;
        // Each poll adds whatever stderr holds so far, because readAllStandardError consumes it.
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError(), err.contains("Waiting for a hand control; plug one in, or use --simulate.")),
                                 20000);
        QVERIFY2(err.contains("Listening to hand controls and foot switches"), err.constData());
        ::kill(pid_t(p.processId()), SIGINT);
        // After SIGINT, listen ends with status 0, reports no button actions and has printed
        // nothing on stdout.
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        err += p.readAllStandardError();
        QVERIFY2(err.contains("Interrupted after 0 button actions."), err.constData());
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
    }

    void ctrlCEndsListeningCleanly()
    {
        QTemporaryDir dir;
        // Sixty seconds of waiting between the two presses keep listen running until the signal
        // arrives.
        const QString script = writeScript(dir, "long.script", "connect 9400/00\npress 4\nwait 60000\npress 0\n");
        QVERIFY(!script.isEmpty());
        CHECK_OK(dictkit({ QStringLiteral("log"), QStringLiteral("detailed"), QStringLiteral("on") }));
        QProcess p;
        p.start(QStringLiteral(DICTKIT_EXE), { QStringLiteral("listen"), QStringLiteral("--simulate"), script });
        QVERIFY(p.waitForStarted());
        // peek leaves the bytes unread; the signal is sent only once the first press has been
        // printed.
        QTRY_VERIFY_WITH_TIMEOUT((p.waitForReadyRead(100), p.peek(4096).contains("Record_Button")), 20000);
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // Only the first press is counted, and the later one is never reported.
        QVERIFY2(err.contains(QStringLiteral("Interrupted after 1 button action")), qPrintable(err));
        QVERIFY(!QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("STOP_Button")));
    }
};

QTEST_GUILESS_MAIN(TestDictkitCli)
#include "tst_dictkit_cli.moc"
