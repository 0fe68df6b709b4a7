// The layout mapping: which key positions and modifiers type each press of a
// key string under US, German and French layouts, as the portal and uinput
// senders press them. Positions are named by the keys of a US keyboard, so
// "z" on a German layout reads "Y".
#include "inputcodes.h"
#include "platform/error.h"
#include "platform/keysender_layout.h"

#include <QTemporaryDir>
#include <QTest>

using platform::KeyChord;
using platform::KeyLayout;

namespace {

// "Ctrl+F5", "AltGr+Q", "keysym 0xe9"; presses joined by ", ".
QString describe(const std::vector<KeyChord> &chords)
{
    QStringList out;
    for (const KeyChord &chord : chords) {
        QStringList keys;
        for (const quint16 held : chord.held)
            keys << inputCodeName(held);
        if (chord.key)
            keys << inputCodeName(chord.key);
        else if (chord.keysym)
            keys << QStringLiteral("keysym 0x%1").arg(chord.keysym, 0, 16);
        out << keys.join(QLatin1Char('+'));
    }
    return out.join(QStringLiteral(", "));
}

KeyLayout layoutNamed(const QString &name) { return KeyLayout::fromNames({ {}, QStringLiteral("pc105"), name, {}, {} }); }

std::vector<KeyChord> map(const KeyLayout &layout, const QString &keys)
{
    return layout.chords(keys, platform::parseKeyString(keys), true, QStringLiteral("the test"));
}

} // namespace

class TestKeyLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keysOfEachLayout_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("chords");
        // Letters move with the layout.
        QTest::newRow("us z") << "us" << "z" << "Z";
        QTest::newRow("de z") << "de" << "z" << "Y";
        QTest::newRow("de y") << "de" << "y" << "Z";
        QTest::newRow("fr a") << "fr" << "a" << "Q";
        QTest::newRow("fr q") << "fr" << "q" << "A";
        QTest::newRow("fr w") << "fr" << "w" << "Z";
        QTest::newRow("fr m") << "fr" << "m" << "Semicolon";
        // The level a character sits on brings its modifier along.
        QTest::newRow("us capital") << "us" << "A" << "Shift+A";
        QTest::newRow("de capital") << "de" << "Z" << "Shift+Y";
        QTest::newRow("fr digit is shifted") << "fr" << "1" << "Shift+1";
        QTest::newRow("fr e acute") << "fr" << "é" << "2";
        QTest::newRow("de umlaut") << "de" << "ü" << "LeftBrace";
        QTest::newRow("de at sign") << "de" << "@" << "AltGr+Q";
        QTest::newRow("fr at sign") << "fr" << "@" << "AltGr+0";
        QTest::newRow("de euro") << "de" << "€" << "AltGr+E";
        QTest::newRow("us plus") << "us" << "{+}" << "Shift+Equal";
        QTest::newRow("de plus") << "de" << "{+}" << "RightBrace";
        // The function's own strings, whatever the layout.
        QTest::newRow("us Ctrl F5") << "us" << "^{f5}" << "Ctrl+F5";
        QTest::newRow("fr Ctrl F5") << "fr" << "^{f5}" << "Ctrl+F5";
        QTest::newRow("us Alt Shift a") << "us" << "%+a" << "Alt+Shift+A";
        QTest::newRow("fr Alt Shift a") << "fr" << "%+a" << "Alt+Shift+Q";
        QTest::newRow("Delete then space") << "de" << "{delete} " << "Delete, Space";
        QTest::newRow("Ctrl alone") << "us" << "^" << "Ctrl";
        // Shift written and Shift needed are one key.
        QTest::newRow("Shift once") << "us" << "+A" << "Shift+A";
        QTest::newRow("Alt with AltGr") << "de" << "%@" << "Alt+AltGr+Q";
        QTest::newRow("new line") << "fr" << "a\n" << "Q, Enter";
        // Characters the layout has no key for: their keysyms.
        QTest::newRow("us e acute") << "us" << "é" << "keysym 0xe9";
        QTest::newRow("de e acute") << "de" << "é" << "keysym 0xe9";
        QTest::newRow("us euro") << "us" << "€" << "keysym 0x20ac";
        QTest::newRow("Ctrl with a missing one") << "us" << "^é" << "Ctrl+keysym 0xe9";
    }

    void keysOfEachLayout()
    {
        QFETCH(QString, layout);
        QFETCH(QString, keys);
        QFETCH(QString, chords);
        QCOMPARE(describe(map(layoutNamed(layout), keys)), chords);
    }

    void missingCharacterFailsWhereOnlyKeysCanBePressed()
    {
        const KeyLayout german = layoutNamed(QStringLiteral("de"));
        const QString keys = QStringLiteral("ab\u00e9");
        try {
            german.chords(keys, platform::parseKeyString(keys), false, QStringLiteral("uinput (/dev/uinput)"));
            QFAIL("a character the layout lacks was accepted");
        } catch (const platform::PlatformError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("\"é\" (U+00E9)")), qPrintable(error.message()));
            QVERIFY2(error.message().contains(QStringLiteral("German")), qPrintable(error.message()));
            QVERIFY2(error.message().contains(QStringLiteral("uinput")), qPrintable(error.message()));
        }
    }

    void layoutOfTheMachineComesFromItsKeyboardFile()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("keyboard")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# KEYBOARD CONFIGURATION FILE\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"fr\"\nXKBVARIANT=\"\"\n"
                   "XKBOPTIONS=\"\"\n\nBACKSPACE=\"guess\"\n");
        file.close();
        qunsetenv("XKB_DEFAULT_LAYOUT");
        const KeyLayout french = KeyLayout::fromSystem(file.fileName());
        QCOMPARE(french.name(), QStringLiteral("French"));
        QCOMPARE(describe(map(french, QStringLiteral("a"))), QStringLiteral("Q"));

        // The variables libxkbcommon reads win over the file.
        qputenv("XKB_DEFAULT_LAYOUT", "de");
        QCOMPARE(describe(map(KeyLayout::fromSystem(file.fileName()), QStringLiteral("z"))), QStringLiteral("Y"));
        qunsetenv("XKB_DEFAULT_LAYOUT");
        // No file and no variables: US.
        QCOMPARE(describe(map(KeyLayout::fromSystem(dir.filePath(QStringLiteral("none"))), QStringLiteral("z"))),
                 QStringLiteral("Z"));
    }

    void keymapHandedOnReadsTheSame()
    {
        // A compositor hands its keymap as text; read back, it types alike.
        const KeyLayout german = layoutNamed(QStringLiteral("de"));
        const KeyLayout again = KeyLayout::fromKeymap(german.keymapText());
        QCOMPARE(describe(map(again, QStringLiteral("zy@"))), QStringLiteral("Y, Z, AltGr+Q"));
        QCOMPARE(again.name(), QStringLiteral("German"));
    }
};

QTEST_GUILESS_MAIN(TestKeyLayout)
#include "tst_keylayout.moc"
