// The custom function container and the process-wide collection: forwarding
// by type code (and nothing for a wrong or missing object), errors of the key
// sender absorbed by performFunction, and the lookups by name.
#include "functions/clsCustomFunction.h"
#include "functions/clsRunProgram.h"
#include "functions/clsSendKeyFunction.h"
#include "functions/customfunctions.h"

#include "platform/error.h"
#include "platform/keysender.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Ctrl with key code 116, named "SendKeysCtrl + F5" and typed as "^{f5}" in the tests below; its
// comment "Refresh" ends its description.
std::shared_ptr<clsSendKeyFunction> ctrlF5()
{
    auto keys = std::make_shared<clsSendKeyFunction>();
    keys->key_code = 116;
    keys->shift_state = SHIFT_FLAG_CTRL;
    keys->display_comment = QStringLiteral("Refresh");
    return keys;
}

// The default path points nowhere, so performing it starts nothing;
// performFunctionStartsTheProgram passes a real script instead.
std::shared_ptr<clsRunProgram> notepad(const QString &path = QStringLiteral("/nonexistent/notepad"))
{
    auto program = std::make_shared<clsRunProgram>();
    program->display_text = QStringLiteral("Notepad");
    program->program_path = path;
    program->display_comment = QStringLiteral("Editor");
    return program;
}

// Wraps any object under any type code, so mismatched pairs can be built as well as matching ones.
std::shared_ptr<clsCustomFunction> contain(qint32 type, const std::shared_ptr<CustomFunctionObject> &object)
{
    auto container = std::make_shared<clsCustomFunction>();
    container->create(type, object);
    return container;
}

} // namespace

class TestCustomFunctions : public QObject {
    Q_OBJECT

private:
    // Installed as the current key sender for every test, it records each keystring instead of
    // typing it.
    std::shared_ptr<platform::RecordingKeySender> m_sender;

private Q_SLOTS:
    void init()
    {
        // The collection is process-wide, so it is emptied before each test.
        CustomFunctions().Clear();
        // A new sender per test means sentStrings starts empty.
        m_sender = std::make_shared<platform::RecordingKeySender>();
        platform::setCurrentKeySender(m_sender);
    }
    // Clearing the current sender keeps a test's sender, or the X11 one installed below, from
    // reaching later code.
    void cleanup() { platform::setCurrentKeySender(nullptr); }

    // Forwarding happens only for code 0 with a send-keys object and code 1 with a run-program
    // object; any other code, a mismatch or a missing object forwards nothing.
    void forwardsToTheObjectItsTypeNames_data()
    {
        QTest::addColumn<qint32>("type");
        QTest::addColumn<QString>("object");
        QTest::addColumn<bool>("forwards");
        QTest::newRow("0 with send keys") << 0 << "keys" << true;
        QTest::newRow("1 with run program") << 1 << "program" << true;
        QTest::newRow("0 with run program") << 0 << "program" << false;
        QTest::newRow("1 with send keys") << 1 << "keys" << false;
        QTest::newRow("2 with send keys") << 2 << "keys" << false;
        QTest::newRow("2 with run program") << 2 << "program" << false;
        QTest::newRow("-1 with send keys") << -1 << "keys" << false;
        QTest::newRow("0 without object") << 0 << "none" << false;
        QTest::newRow("1 without object") << 1 << "none" << false;
    }

    void forwardsToTheObjectItsTypeNames()
    {
        QFETCH(qint32, type);
        QFETCH(QString, object);
        QFETCH(bool, forwards);
        // Stays null for the rows without an object.
        std::shared_ptr<CustomFunctionObject> wrapped;
        if (object == QLatin1String("keys"))
            wrapped = ctrlF5();
        else if (object == QLatin1String("program"))
            wrapped = notepad();
        const std::shared_ptr<clsCustomFunction> container = contain(type, wrapped);
        // getType and getClassObj return what create received, even for a mismatch.
        QCOMPARE(container->getType(), type);
        QCOMPARE(container->getClassObj(), wrapped);

        // Sentinels show whether getFunctionDescription writes its out parameters.
        QString title = QStringLiteral("untouched");
        QString description = QStringLiteral("untouched");
        QString audio = QStringLiteral("untouched");
        // In every row the return value is empty; the description travels only through the three
        // out parameters.
        QCOMPARE(container->getFunctionDescription(title, description, audio), QString());
        // performFunction gives False whether or not it acted, so its result cannot tell success;
        // this call is the one whose sent keys are checked at the end.
        QCOMPARE(container->performFunction(), False);
        QCOMPARE(container->DisplayCustomHandControlButtonDisplay(nullptr), False);

        // Without forwarding every getter is empty, the setter leaves the object alone, the out
        // parameters keep their sentinels and nothing is sent.
        if (!forwards) {
            QCOMPARE(container->getName(), QString());
            QCOMPARE(container->getDisplayText(), QString());
            QCOMPARE(container->getSaveString(), QString());
            QCOMPARE(container->getDisplayComment(), QString());
            container->setDisplayComment(QStringLiteral("changed"));
            if (wrapped)
                QVERIFY(wrapped->display_comment != QLatin1String("changed"));
            QCOMPARE(title, QStringLiteral("untouched"));
            QCOMPARE(description, QStringLiteral("untouched"));
            QCOMPARE(audio, QStringLiteral("untouched"));
            QVERIFY(m_sender->sentStrings().isEmpty());
            return;
        }

        // With forwarding each getter returns the object's own answer and the setter writes
        // through to the object.
        QCOMPARE(container->getName(), wrapped->getName());
        QCOMPARE(container->getDisplayText(), wrapped->getDisplayText());
        QCOMPARE(container->getSaveString(), wrapped->getSaveString());
        QCOMPARE(title, wrapped->GetTitle());
        QCOMPARE(description, wrapped->getDescription().toString());
        QCOMPARE(container->getDisplayComment(), wrapped->display_comment);
        container->setDisplayComment(QStringLiteral("changed"));
        QCOMPARE(wrapped->display_comment, QStringLiteral("changed"));
        // Both object types report the same audio file.
        QCOMPARE(audio, QStringLiteral("Blank.wav"));
        // Only the send-keys object types anything; its name and keys are the ones it was built with.
        if (type == CUSTOM_FUNCTION_SEND_KEYS) {
            QCOMPARE(container->getName(), QStringLiteral("SendKeysCtrl + F5"));
            QCOMPARE(m_sender->sentStrings(), QStringList { QStringLiteral("^{f5}") });
        } else {
            QCOMPARE(container->getName(), QStringLiteral("RunProgram Notepad"));
            QVERIFY(m_sender->sentStrings().isEmpty());
        }
    }

    void neverCreatedContainerAnswersEmpty()
    {
        // A container never given an object answers like a mismatched one.
        clsCustomFunction container;
        QCOMPARE(container.getClassObj(), nullptr);
        QCOMPARE(container.getName(), QString());
        QCOMPARE(container.getSaveString(), QString());
        QCOMPARE(container.performFunction(), False);
    }

    void performFunctionAbsorbsSenderErrors()
    {
        const std::shared_ptr<clsSendKeyFunction> keys = ctrlF5();
        const std::shared_ptr<clsCustomFunction> container = contain(CUSTOM_FUNCTION_SEND_KEYS, keys);
        // The recording sender fails from now on; performFunction still returns False instead of
        // passing an exception on.
        m_sender->setFailure(QStringLiteral("the keyboard is gone"));
        QCOMPARE(container->performFunction(), False);

        // The real X11 sender without a display: the error reaches
        // sendKeystring's caller but not performFunction's, and the program
        // can still learn it.
        platform::setCurrentKeySender(platform::createX11KeySender());
        // DISPLAY is saved so it can be put back; if it was unset, it stays unset.
        const QByteArray saved = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        // Called directly, sendKeystring throws platform::PlatformError.
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, keys->sendKeystring());
        QCOMPARE(container->performFunction(), False);
        // The message naming the missing display is kept for lastKeySendFailure, and printed if
        // the check fails.
        QVERIFY2(platform::lastKeySendFailure().contains(QStringLiteral("No X display")),
                 qPrintable(platform::lastKeySendFailure()));
        if (!saved.isNull())
            qputenv("DISPLAY", saved);
    }

    void performFunctionStartsTheProgram()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The script writes a marker file beside itself, found through dirname "$0", so the result
        // does not depend on the working directory.
        const QString script = dir.filePath(QStringLiteral("start.sh"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho started > \"$(dirname \"$0\")/marker\"\n");
        file.close();
        // Owner execute permission lets the script be started directly by its path.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const std::shared_ptr<clsCustomFunction> container = contain(CUSTOM_FUNCTION_RUN_PROGRAM, notepad(script));
        // False here too, even though the program starts.
        QCOMPARE(container->performFunction(), False);
        // The program runs on its own, so QTRY_VERIFY polls until the marker appears or the
        // timeout ends.
        QTRY_VERIFY(QFile::exists(dir.filePath(QStringLiteral("marker"))));
    }

    void emptyCollection()
    {
        // Indices count from 1, so 0 from FindCustomFunction means no match.
        QCOMPARE(GetCustomFunctionCount(), qint16(0));
        QCOMPARE(FindCustomFunction(QStringLiteral("SendKeysCtrl + F5")), qint16(0));
        QCOMPARE(FindCustomFunction(QString()), qint16(0));
        QCOMPARE(IsCustomFunction(QStringLiteral("RunProgram Notepad")), False);
        QString title = QStringLiteral("t"), description = QStringLiteral("d"), audio = QStringLiteral("a");
        // A failed lookup returns False and leaves the out parameters unchanged.
        QCOMPARE(GetCustomFunctionDescription(QStringLiteral("RunProgram Notepad"), title, description, audio), False);
        QCOMPARE(title, QStringLiteral("t"));
        QCOMPARE(description, QStringLiteral("d"));
        QCOMPARE(audio, QStringLiteral("a"));
        // Item answers null for index 0 and for any index past the count.
        QCOMPARE(CustomFunctions().Item(0), nullptr);
        QCOMPARE(CustomFunctions().Item(1), nullptr);
    }

    void lookupsByName()
    {
        const auto first = contain(CUSTOM_FUNCTION_SEND_KEYS, ctrlF5());
        const auto program = contain(CUSTOM_FUNCTION_RUN_PROGRAM, notepad());
        // A second function with the same name as the first.
        const auto sameName = contain(CUSTOM_FUNCTION_SEND_KEYS, ctrlF5());
        CustomFunctions().Add(first);
        CustomFunctions().Add(program);
        CustomFunctions().Add(sameName);
        QCOMPARE(GetCustomFunctionCount(), qint16(3));
        // Item keeps insertion order, with the first added at index 1.
        QCOMPARE(CustomFunctions().Item(1), first);
        QCOMPARE(CustomFunctions().Item(3), sameName);
        QCOMPARE(CustomFunctions().Item(4), nullptr);

        // The lower index wins between equal names; comparison is exact.
        QCOMPARE(FindCustomFunction(QStringLiteral("SendKeysCtrl + F5")), qint16(1));
        QCOMPARE(FindCustomFunction(QStringLiteral("RunProgram Notepad")), qint16(2));
        QCOMPARE(FindCustomFunction(QStringLiteral("RunProgram notepad")), qint16(0));
        QCOMPARE(FindCustomFunction(QStringLiteral("RunProgramNotepad")), qint16(0));
        QCOMPARE(IsCustomFunction(QStringLiteral("RunProgram Notepad")), True);
        QCOMPARE(IsCustomFunction(QStringLiteral("SendKeysCtrl+F5")), False);

        QString title, description, audio;
        // The run-program description is a fixed sentence, then the path, a blank line written as
        // "\r\n\r\n", and the display comment.
        QCOMPARE(GetCustomFunctionDescription(QStringLiteral("RunProgram Notepad"), title, description, audio), True);
        QCOMPARE(title, QStringLiteral("Run Program"));
        QVERIFY(description.startsWith(QStringLiteral("Pressing this button will run the designated application. ")));
        QVERIFY(description.endsWith(QStringLiteral("/nonexistent/notepad\r\n\r\nEditor")));
        QCOMPARE(audio, QStringLiteral("Blank.wav"));
        QCOMPARE(GetCustomFunctionDescription(QStringLiteral("SendKeysCtrl + F5"), title, description, audio), True);
        QCOMPARE(title, QStringLiteral("Send Key Sequence"));
        // The send-keys description likewise ends with the key text, a blank line and its comment.
        QVERIFY(description.endsWith(QStringLiteral("Ctrl + F5\r\n\r\nRefresh")));

        // Removing index 1 moves the later entries down one, so the program becomes 1 and the
        // duplicate send-keys function 2.
        CustomFunctions().Remove(1);
        QCOMPARE(GetCustomFunctionCount(), qint16(2));
        QCOMPARE(FindCustomFunction(QStringLiteral("RunProgram Notepad")), qint16(1));
        QCOMPARE(FindCustomFunction(QStringLiteral("SendKeysCtrl + F5")), qint16(2));
    }

    void entryOfAnUnknownTypeIsNeverFound()
    {
        CustomFunctions().Add(contain(2, notepad()));
        QCOMPARE(GetCustomFunctionCount(), qint16(1));
        // The entry is counted, but with an unknown type code it answers an empty name, so no
        // lookup by its object's name finds it.
        QCOMPARE(IsCustomFunction(QStringLiteral("RunProgram Notepad")), False);
    }
};

QTEST_GUILESS_MAIN(TestCustomFunctions)
#include "tst_customfunctions.moc"
