// The send-keystroke function: both key tables row by row, the modifier
// pieces, the texts built from them, save strings and their restores, and
// what reaches the key sender (through a recording sender).
#include "functions/clsSendKeyFunction.h"

#include "platform/error.h"
#include "platform/keysender.h"

#include <QTest>

class TestSendKeyFunction : public QObject {
    Q_OBJECT

private:
    // A new recorder per test, installed in init and removed in cleanup, so no recordings carry
    // over between tests.
    std::shared_ptr<platform::RecordingKeySender> m_sender;

    // What sendKeystring hands to the sender for this key.
    QString keyString(qint16 key_code, qint16 shift_state)
    {
        clsSendKeyFunction keys;
        keys.key_code = key_code;
        keys.shift_state = shift_state;
        // Clearing first makes entry 0 this call's string; if nothing was sent the placeholder is
        // returned, which matches no expected token, not even an empty one, so an empty token
        // proves an empty string was sent.
        m_sender->clear();
        keys.sendKeystring();
        return m_sender->sentStrings().value(0, QStringLiteral("<nothing sent>"));
    }

private Q_SLOTS:
    void init()
    {
        m_sender = std::make_shared<platform::RecordingKeySender>();
        platform::setCurrentKeySender(m_sender);
    }
    void cleanup() { platform::setCurrentKeySender(nullptr); }

    void keyTable_data()
    {
        QTest::addColumn<qint16>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("token");
        // A letter's code is its uppercase ASCII value, named in uppercase and typed in lowercase:
        // 65 is "A" with token "a".
        for (char c = 'A'; c <= 'Z'; ++c)
            QTest::addRow("letter %c", c) << qint16(c) << QString(QChar(c)) << QString(QChar(c).toLower());
        for (char c = '0'; c <= '9'; ++c)
            QTest::addRow("digit %c", c) << qint16(c) << QString(QChar(c)) << QString(QChar(c));
        // Function keys run from 112 for F1 to 127 for F16.
        for (int f = 1; f <= 16; ++f)
            QTest::addRow("F%d", f) << qint16(111 + f) << QStringLiteral("F%1").arg(f) << QStringLiteral("{f%1}").arg(f);
        // Keypad digits are codes 96 to 105, named "[NUM] n" and typed as the plain digit.
        for (int n = 0; n <= 9; ++n)
            QTest::addRow("keypad %d", n) << qint16(96 + n) << QStringLiteral("[NUM] %1").arg(n) << QString::number(n);

        // A row with a name but an empty token is shown to the user yet types nothing; codes 16,
        // 17 and 18 have neither. Code 46's token keeps its trailing blank, and the space bar is
        // braced as "{ }".
        const struct {
            qint16 code;
            const char *name;
            const char *token;
        } singles[] = {
            { 3, "Cancel", "" }, { 8, "BACKSPACE", "{backspace}" }, { 9, "TAB", "{tab}" }, { 12, "CLEAR", "" },
            { 13, "ENTER", "{enter}" }, { 16, "", "" }, { 17, "", "" }, { 18, "", "" }, { 19, "PAUSE", "" },
            { 20, "CAPS LOCK", "{capslock}" }, { 27, "ESC", "{esc}" }, { 32, "SPACEBAR", "{ }" },
            { 33, "PAGE UP", "{pgup}" }, { 34, "PAGE DOWN", "{pgdn}" }, { 35, "END", "{end}" },
            { 36, "HOME", "{home}" }, { 37, "L Arrow", "{left}" }, { 38, "U Arrow", "" }, { 39, "R Arrow", "" },
            { 40, "D Arrow", "" }, { 41, "SELECT", "" }, { 42, "PRINT SCREEN", "{prtsc}" }, { 43, "EXECUTE", "" },
            { 44, "SNAPSHOT", "" }, { 45, "INSERT", "{insert}" }, { 46, "DELETE", "{delete} " },
            { 47, "HELP", "{help}" }, { 106, "[NUM] *", "*" }, { 107, "[NUM] +", "+" },
            { 108, "[NUM] ENTER", "{enter}" }, { 109, "[NUM] -", "-" }, { 110, "[NUM] .", "." },
            { 111, "[NUM] /", "/" }, { 144, "NUM LOCK", "{numlock}" }, { 186, ";", ";" }, { 187, "=", "=" },
            { 188, ",", "," }, { 189, "-", "-" }, { 190, ".", "." }, { 191, "/", "/" }, { 192, "\x60", "\x60" },
            { 219, "[", "[" }, { 220, "\\", "\\" }, { 221, "]", "]" }, { 222, "'", "'" },
        };
        for (const auto &row : singles)
            QTest::addRow("code %d", row.code) << row.code << QString::fromLatin1(row.name) << QString::fromLatin1(row.token);

        // Codes in the gaps between table entries, just beyond its ends, and the qint16 extremes
        // all give "N/A" and an empty token.
        for (const qint16 code : { 0, 1, 2, 4, 5, 58, 64, 91, 95, 128, 143, 145, 185, 193, 218, 223, 255, 256, -1,
                                   -32768, 32767 })
            QTest::addRow("code %d, not in the table", code) << code << QStringLiteral("N/A") << QString();
    }

    void keyTable()
    {
        QFETCH(qint16, code);
        QFETCH(QString, name);
        QFETCH(QString, token);
        QCOMPARE(GetKeyName(code), name);
        QCOMPARE(GetSendKeysToken(code), token);
        // The key sender accepts everything the table hands it.
        QCOMPARE(keyString(code, 0), token);
    }

    void modifierPieces_data()
    {
        // Bit 1 is Shift, bit 2 Ctrl, bit 4 Alt; the text names them in the order Ctrl, Alt,
        // Shift, each followed by " + ", and the prefix uses ^, % and +.
        QTest::addColumn<qint16>("shiftState");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("none") << qint16(0) << "" << "";
        QTest::newRow("Shift") << qint16(1) << "Shift + " << "+";
        QTest::newRow("Ctrl") << qint16(2) << "Ctrl + " << "^";
        QTest::newRow("Ctrl Shift") << qint16(3) << "Ctrl + Shift + " << "^+";
        QTest::newRow("Alt") << qint16(4) << "Alt + " << "%";
        QTest::newRow("Alt Shift") << qint16(5) << "Alt + Shift + " << "%+";
        QTest::newRow("Ctrl Alt") << qint16(6) << "Ctrl + Alt + " << "^%";
        QTest::newRow("all three") << qint16(7) << "Ctrl + Alt + Shift + " << "^%+";
        // Only the low three bits are read; -1 has every bit set in two's complement, so it gives
        // all three modifiers.
        QTest::newRow("other bits ignored") << qint16(8 | 16 | 256) << "" << "";
        QTest::newRow("other bits with Ctrl") << qint16(8 | 2) << "Ctrl + " << "^";
        QTest::newRow("all bits set") << qint16(-1) << "Ctrl + Alt + Shift + " << "^%+";
    }

    void modifierPieces()
    {
        QFETCH(qint16, shiftState);
        QFETCH(QString, text);
        QFETCH(QString, prefix);
        QCOMPARE(GetShiftText(shiftState), text);
        QCOMPARE(GetShiftPrefix(shiftState), prefix);
    }

    void functionTexts_data()
    {
        QTest::addColumn<qint16>("code");
        QTest::addColumn<qint16>("shiftState");
        QTest::addColumn<QString>("displayText");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("saveString");
        // Display text is the modifier text plus the key name, the keys are the prefix plus the
        // token, and the save string is "SendKeys", the code and the state in decimal.
        QTest::newRow("Ctrl F5") << qint16(116) << qint16(2) << "Ctrl + F5" << "^{f5}" << "SendKeys 116 2";
        QTest::newRow("Alt Shift A") << qint16(65) << qint16(5) << "Alt + Shift + A" << "%+a" << "SendKeys 65 5";
        QTest::newRow("plain A") << qint16(65) << qint16(0) << "A" << "a" << "SendKeys 65 0";
        // The Ctrl key has an empty name and token, so the display text ends in "Ctrl + " and the
        // sender receives only the prefix "^".
        QTest::newRow("Ctrl key alone") << qint16(17) << qint16(2) << "Ctrl + " << "^" << "SendKeys 17 2";
        QTest::newRow("up arrow types nothing") << qint16(38) << qint16(0) << "U Arrow" << "" << "SendKeys 38 0";
        QTest::newRow("delete with its blank") << qint16(46) << qint16(0) << "DELETE" << "{delete} " << "SendKeys 46 0";
        QTest::newRow("keypad plus") << qint16(107) << qint16(2) << "Ctrl + [NUM] +" << "^+" << "SendKeys 107 2";
        QTest::newRow("F16 all modifiers") << qint16(127) << qint16(7) << "Ctrl + Alt + Shift + F16" << "^%+{f16}"
                                           << "SendKeys 127 7";
        QTest::newRow("space bar") << qint16(32) << qint16(1) << "Shift + SPACEBAR" << "+{ }" << "SendKeys 32 1";
        // An unknown code shows as "N/A" and contributes no token, so only the modifier prefix "%"
        // is sent.
        QTest::newRow("unknown code") << qint16(91) << qint16(4) << "Alt + N/A" << "%" << "SendKeys 91 4";
        QTest::newRow("negative numbers") << qint16(-5) << qint16(-1) << "Ctrl + Alt + Shift + N/A" << "^%+"
                                          << "SendKeys -5 -1";
    }

    void functionTexts()
    {
        QFETCH(qint16, code);
        QFETCH(qint16, shiftState);
        QFETCH(QString, displayText);
        QFETCH(QString, keys);
        QFETCH(QString, saveString);
        clsSendKeyFunction function;
        function.key_code = code;
        function.shift_state = shiftState;
        QCOMPARE(function.getDisplayText(), displayText);
        // getName puts the display text directly after "SendKeys", with no blank between them.
        QCOMPARE(function.getName(), QStringLiteral("SendKeys") + displayText);
        QCOMPARE(function.getSaveString(), saveString);
        QCOMPARE(keyString(code, shiftState), keys);
        QCOMPARE(function.GetTitle(), QStringLiteral("Send Key Sequence"));
        QCOMPARE(function.getAudioFile(), QStringLiteral("Blank.wav"));

        clsSendKeyFunction restored;
        // Each save string built above restores to the same code and state, so the two functions
        // round-trip.
        QCOMPARE(restored.restore(saveString), True);
        QCOMPARE(restored.key_code, code);
        QCOMPARE(restored.shift_state, shiftState);
    }

    void restore_data()
    {
        QTest::addColumn<QString>("saveString");
        QTest::addColumn<bool>("result");
        QTest::addColumn<qint16>("code");
        QTest::addColumn<qint16>("shiftState");
        // Rows start from key 7, modifiers 6, so that what stays untouched shows.
        QTest::newRow("F9 Ctrl Shift") << "SendKeys 120 3" << true << qint16(120) << qint16(3);
        // The string is split on single blanks and only pieces 1 and 2 are read, so piece 0 and
        // anything after piece 2 are ignored.
        QTest::newRow("extra pieces ignored") << "SendKeys 65 0 whatever else" << true << qint16(65) << qint16(0);
        QTest::newRow("first word not looked at") << "Anything 66 1" << true << qint16(66) << qint16(1);
        // Numbers are read as decimals and rounded half to even: 66.5 becomes 66 and 2.5 becomes
        // 2.
        QTest::newRow("fraction rounds half to even") << "SendKeys 66.5 2.5" << true << qint16(66) << qint16(2);
        // The key is stored before the shift state is checked, so a failure in piece 2 keeps the
        // new key, while a failure in piece 1 changes nothing.
        QTest::newRow("shift state missing, key kept") << "SendKeys 120" << false << qint16(120) << qint16(6);
        // Two blanks split into "SendKeys", "", "120" and "3", so piece 1 is empty and fails
        // before anything is stored.
        QTest::newRow("two blanks: piece 1 empty") << "SendKeys  120 3" << false << qint16(7) << qint16(6);
        QTest::newRow("trailing blank: piece 2 empty") << "SendKeys 120 " << false << qint16(120) << qint16(6);
        QTest::newRow("shift state not a number") << "SendKeys 65 x" << false << qint16(65) << qint16(6);
        QTest::newRow("key not a number") << "SendKeys F5 2" << false << qint16(7) << qint16(6);
        // 40000 is above the qint16 maximum of 32767, so it is rejected and the key is left
        // untouched.
        QTest::newRow("key beyond 16 bits") << "SendKeys 40000 2" << false << qint16(7) << qint16(6);
        QTest::newRow("word only") << "SendKeys" << false << qint16(7) << qint16(6);
        QTest::newRow("empty") << "" << false << qint16(7) << qint16(6);
        // A tab is not a separator: the whole string is one piece and piece 1 is missing.
        QTest::newRow("tab instead of blank") << "SendKeys\t65\t0" << false << qint16(7) << qint16(6);
    }

    void restore()
    {
        QFETCH(QString, saveString);
        QFETCH(bool, result);
        QFETCH(qint16, code);
        QFETCH(qint16, shiftState);
        clsSendKeyFunction function;
        function.key_code = 7;
        function.shift_state = 6;
        QCOMPARE(function.restore(saveString), Boolean(result));
        QCOMPARE(function.key_code, code);
        QCOMPARE(function.shift_state, shiftState);
    }

    void description()
    {
        clsSendKeyFunction function;
        function.key_code = 116;
        function.shift_state = 2;
        function.display_comment = QStringLiteral("Refresh");
        // The fixed sentence, the key's display text and the comment are joined with pairs of
        // CRLF, as in the run-program description.
        QCOMPARE(function.getDescription().toString(),
                 QStringLiteral("Pressing this button will send the designated sequence of keystrokes to the current "
                                "active application\r\n\r\nThis function is set to Ctrl + F5\r\n\r\nRefresh"));
        function.display_comment.clear();
        QVERIFY(function.getDescription().toString().endsWith(QStringLiteral("Ctrl + F5\r\n\r\n")));
    }

    void sendKeystringPassesOnSenderErrors()
    {
        clsSendKeyFunction function;
        function.key_code = 116;
        m_sender->setFailure(QStringLiteral("no display"));
        // sendKeystring lets the sender's PlatformError through uncaught, and the failing recorder
        // keeps nothing.
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, function.sendKeystring());
        QVERIFY(m_sender->sentStrings().isEmpty());
    }

    void everyKeyWithEveryModifierIsAccepted()
    {
        // The table and the key sender agree: nothing a user can assign is a
        // string the sender rejects.
        for (int code = -1; code <= 256; ++code)
            for (qint16 state = 0; state <= 7; ++state)
                keyString(qint16(code), state);
    }
};

QTEST_GUILESS_MAIN(TestSendKeyFunction)
#include "tst_sendkeyfunction.moc"
