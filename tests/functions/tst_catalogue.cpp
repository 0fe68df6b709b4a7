// The button function catalogue: every stored name to its id, the near
// misses that must not match, custom names before and after they are loaded,
// and what each configurable button resolves to with and without a stored
// assignment.
#include "functions/catalogue.h"

#include "functions/clsRunProgram.h"
#include "functions/clsSendKeyFunction.h"
#include "functions/customfunctions.h"
#include "host/settings.h"
#include "platform/registry.h"

#include <QFile>
#include <QTest>

// Lets shared custom-function pointers be used as a QTest column type.
Q_DECLARE_METATYPE(std::shared_ptr<clsCustomFunction>)

namespace {

// Builds a send-keys object and wraps it under the send-keys type code; the caller decides whether
// to add it to the collection.
std::shared_ptr<clsCustomFunction> sendKeys(qint16 key_code, qint16 shift_state)
{
    auto keys = std::make_shared<clsSendKeyFunction>();
    keys->key_code = key_code;
    keys->shift_state = shift_state;
    auto container = std::make_shared<clsCustomFunction>();
    // create pairs the type code with the object; a container forwards to its object only when the
    // two match.
    container->create(CUSTOM_FUNCTION_SEND_KEYS, keys);
    return container;
}

// The display text becomes the name after "RunProgram ", so "Notepad" gives "RunProgram Notepad";
// the program itself is never started in these tests.
std::shared_ptr<clsCustomFunction> runProgram(const QString &display_text)
{
    auto program = std::make_shared<clsRunProgram>();
    program->display_text = display_text;
    program->program_path = QStringLiteral("/bin/true");
    auto container = std::make_shared<clsCustomFunction>();
    container->create(CUSTOM_FUNCTION_RUN_PROGRAM, program);
    return container;
}

} // namespace

class TestCatalogue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Removing the settings database leaves no stored assignment from an earlier row.
        QFile::remove(platform::Registry::databasePath());
        // CustomFunctions() is shared by the whole process, so entries added by one row would
        // otherwise still resolve in the next.
        CustomFunctions().Clear();
    }

    void everyBuiltInNameGivesItsId_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint32>("id");
        // Written out here rather than read from the table, so that a typo in
        // the table cannot agree with itself.
        const std::pair<const char *, qint32> names[] = {
            { "Nil Function", 0 },
            { "Record Audio", 2 },
            { "Play Audio", 4 },
            { "Recording Mode", 5 },
            { "RewindAudio", 6 },
            { "FForwardAudio", 7 },
            { "Undo Audio", 8 },
            { "Redo Audio", 9 },
            { "Stop Audio", 10 },
            { "Send File", 11 },
            { "New File", 12 },
            { "Insert Blank Marker", 13 },
            { "Insert Marker & Paste Clipboard", 14 },
            { "Insert Marker & Paste Image", 15 },
            { "Insert Marker & Capture Active Window", 16 },
            { "Insert Marker & Capture Full Screen", 17 },
            { "Insert Marker & Capture Active or Full Screen", 18 },
            { "Insert Marker & Paste Rich Text", 19 },
            { "Insert Marker & Paste Plain Text", 20 },
            { "Insert Marker & Add Attachment", 21 },
            { "Begining of File", 22 },
            { "End of File", 23 },
            { "Last Record Edit", 24 },
            { "Close File", 25 },
            { "Insert Marker & Capture Defined Screen Region", 27 },
            { "Display File Menu", 28 },
            { "Display Marker Menu", 29 },
            { "Open File", 31 },
            { "Change Microphone Input", 32 },
        };
        // Each name also serves as its row's label.
        for (const auto &[name, id] : names)
            QTest::newRow(name) << QString::fromLatin1(name) << id;
    }

    void everyBuiltInNameGivesItsId()
    {
        QFETCH(QString, name);
        QFETCH(qint32, id);
        QCOMPARE(GetFunctionId(name), id);
        // Every name that resolves here must also be listed as a built-in, so the list and the
        // lookup stay in step.
        QVERIFY(BuiltInFunctionNames().contains(name));
    }

    void tableHasTwentyNineNamesAndFourUnnamedIds()
    {
        const QStringList names = BuiltInFunctionNames();
        QCOMPARE(names.size(), 29);
        // Equal sizes of the list and the set show that no name is listed twice.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 29);
        for (const FunctionEntry &entry : FunctionTable()) {
            const bool unnamed = entry.id == BS_CUSTOM_BUTTON || entry.id == BS_FORCE_STOP
                || entry.id == BS_RECORD_READY || entry.id == BS_FORCE_PLAY || entry.id == BS_FORCE_RECORD;
            // An entry has a null name exactly when its id is one of these five, so those ids are
            // reached some other way: BS_CUSTOM_BUTTON only through loaded custom names.
            QCOMPARE(entry.name == nullptr, unnamed);
            // No stored name can reach an id the device driver issues itself.
            if (unnamed && entry.id != BS_CUSTOM_BUTTON)
                for (const QString &name : names)
                    QVERIFY(GetFunctionId(name) != entry.id);
        }
        // FunctionConstantName maps an id to the text of its constant; ids the table does not
        // hold, such as 33 and -2, give an empty string.
        QCOMPARE(FunctionConstantName(-1), QStringLiteral("BS_CUSTOM_BUTTON"));
        QCOMPARE(FunctionConstantName(22), QStringLiteral("BS_BEGIN_FILE"));
        QCOMPARE(FunctionConstantName(32), QStringLiteral("BS_TOGGLE_VIZ_MIC"));
        QCOMPARE(FunctionConstantName(33), QString());
        QCOMPARE(FunctionConstantName(-2), QString());
    }

    void nearMissesGiveIgnore_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("lower case") << "nil function";
        QTest::newRow("upper case") << "RECORD AUDIO";
        QTest::newRow("trailing blank") << "Stop Audio ";
        QTest::newRow("leading blank") << " Stop Audio";
        QTest::newRow("blank inside RewindAudio") << "Rewind Audio";
        QTest::newRow("correct spelling of Begining") << "Beginning of File";
        QTest::newRow("doubled ampersand") << "Insert Marker && Add Attachment";
        QTest::newRow("two blanks after ampersand") << "Insert Marker &  Add Attachment";
        QTest::newRow("word instead of ampersand") << "Insert Marker and Add Attachment";
        QTest::newRow("constant name") << "BS_RECORD";
        QTest::newRow("number") << "2";
    }

    // Comparison is exact and case-sensitive with no trimming: only the table's own spelling
    // matches, and anything else, constant names and numbers included, gives BS_IGNORE.
    void nearMissesGiveIgnore()
    {
        QFETCH(QString, name);
        QCOMPARE(GetFunctionId(name), BS_IGNORE);
    }

    void customNamesResolveOnlyWhileLoaded_data()
    {
        QTest::addColumn<std::shared_ptr<clsCustomFunction>>("function");
        QTest::addColumn<QString>("name");
        // The name is "SendKeys" followed by the key text, here "Ctrl + F5"; a lone modifier key
        // leaves nothing after "Ctrl + ", and that trailing blank stays part of the name.
        QTest::newRow("send keys") << sendKeys(116, SHIFT_FLAG_CTRL) << "SendKeysCtrl + F5";
        QTest::newRow("send keys, modifier alone") << sendKeys(17, SHIFT_FLAG_CTRL) << "SendKeysCtrl + ";
        QTest::newRow("run program") << runProgram(QStringLiteral("Notepad")) << "RunProgram Notepad";
    }

    void customNamesResolveOnlyWhileLoaded()
    {
        QFETCH(std::shared_ptr<clsCustomFunction>, function);
        QFETCH(QString, name);
        // init emptied the collection, so the name is unknown until Add.
        QCOMPARE(GetFunctionId(name), BS_IGNORE);
        CustomFunctions().Add(function);
        // Every loaded custom name resolves to the single id BS_CUSTOM_BUTTON, not to an id of its
        // own.
        QCOMPARE(GetFunctionId(name), BS_CUSTOM_BUTTON);
        // Exact comparison applies to custom names too.
        QCOMPARE(GetFunctionId(name.toLower()), BS_IGNORE);
        QCOMPARE(GetFunctionId(name + QLatin1Char(' ')), BS_IGNORE);
    }

    void configurableButtonsFallBackToTheirDefaults_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("defaultName");
        QTest::addColumn<qint32>("id");
        QTest::newRow("InsertButtonFunction") << "InsertButtonFunction" << "Recording Mode" << 5;
        QTest::newRow("REDO Button") << "REDO Button" << "Send File" << 11;
        QTest::newRow("UNDO Button") << "UNDO Button" << "Undo Audio" << 8;
        QTest::newRow("SpeechmikeF1") << "SpeechmikeF1" << "Undo Audio" << 8;
        QTest::newRow("SpeechmikeF2") << "SpeechmikeF2" << "Redo Audio" << 9;
        QTest::newRow("SpeechmikeF3") << "SpeechmikeF3" << "Insert Marker & Add Attachment" << 21;
        QTest::newRow("JogButtonPress") << "JogButtonPress" << "New File" << 12;
        QTest::newRow("JogButtonDown") << "JogButtonDown" << "End of File" << 23;
        QTest::newRow("JogButtonUp") << "JogButtonUp" << "Begining of File" << 22;
    }

    // With nothing stored, resolution falls back to the default name passed in, which each row
    // first checks against the button's entry in ConfigurableButtons.
    void configurableButtonsFallBackToTheirDefaults()
    {
        QFETCH(QString, button);
        QFETCH(QString, defaultName);
        QFETCH(qint32, id);
        // Without this flag a button missing from the table would skip the loop and pass
        // unchecked.
        bool listed = false;
        for (const ConfigurableButton &entry : ConfigurableButtons()) {
            if (button == QLatin1String(entry.button_name)) {
                listed = true;
                QCOMPARE(QString::fromLatin1(entry.default_function), defaultName);
            }
        }
        QVERIFY(listed);
        // init removed the database, so this takes the default path: "Send File", for example,
        // gives 11.
        QCOMPARE(ResolveButtonFunction(button, defaultName), id);
    }

    void storedAssignmentWinsOverTheDefault_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<qint32>("id");
        // A stored text replaces the default completely and is resolved by its name.
        QTest::newRow("built-in name") << "Stop Audio" << 10;
        QTest::newRow("blanks around, trimmed by the store") << "   Play Audio  " << 4;
        // Only the blank is trimmed: any other white space makes another name.
        QTest::newRow("tab after") << "Play Audio\t" << 0;
        QTest::newRow("line break before") << "\r\nPlay Audio" << 0;
        QTest::newRow("no-break space after") << QStringLiteral("Play Audio\u00A0") << 0;
        // An unmatched stored text resolves to 0 rather than falling back to the default.
        QTest::newRow("misspelt: no fallback to the default") << "Play audio" << 0;
        QTest::newRow("empty: no fallback to the default") << "" << 0;
        // A custom name counts only while loaded, and none is loaded in these rows.
        QTest::newRow("custom name not loaded") << "SendKeysCtrl + F5" << 0;
    }

    void storedAssignmentWinsOverTheDefault()
    {
        QFETCH(QString, stored);
        QFETCH(qint32, id);
        // The inner blank of "REDO Button" is part of the key.
        SaveSettingValue(QStringLiteral("REDO Button"), stored);
        QCOMPARE(ResolveButtonFunction(QStringLiteral("REDO Button"), QStringLiteral("Send File")), id);
        // Without the inner blank the key differs, nothing is stored under it, and the default
        // Send File applies.
        QCOMPARE(ResolveButtonFunction(QStringLiteral("REDOButton"), QStringLiteral("Send File")), BS_SEND_FILE);
    }

    void storedCustomNameResolvesOnceLoaded()
    {
        SaveSettingValue(QStringLiteral("SpeechmikeF1"), QStringLiteral("RunProgram Notepad"));
        // Resolution happens on each call, so a stored custom name gives BS_IGNORE before its
        // function is loaded and BS_CUSTOM_BUTTON once it is added.
        QCOMPARE(ResolveButtonFunction(QStringLiteral("SpeechmikeF1"), QStringLiteral("Undo Audio")), BS_IGNORE);
        CustomFunctions().Add(runProgram(QStringLiteral("Notepad")));
        QCOMPARE(ResolveButtonFunction(QStringLiteral("SpeechmikeF1"), QStringLiteral("Undo Audio")), BS_CUSTOM_BUTTON);
    }
};


// QTEST_GUILESS_MAIN builds main around a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
