// The key-string parser every sender shares, the strings it rejects, and the
// X11 sender's answer when there is no display to type on.
#include "platform/error.h"
#include "platform/keysender.h"

#include <QTest>

namespace {

// One press as "modifiers:key": "^%+:{f5}", ":a", "^:" for Ctrl alone.
QStringList describe(const std::vector<platform::KeyStroke> &presses)
{
    // Each KeyStroke adds exactly one entry, so the list length equals the number of presses, and
    // an empty vector gives an empty list, as the "empty" row expects.
    QStringList out;
    for (const platform::KeyStroke &press : presses) {
        QString text;
        // Modifiers are always written in the order Ctrl, Alt, Shift, whatever order the input
        // used, so "+^%x" compares equal to "^%+:x".
        if (press.modifiers & platform::ControlModifier)
            text += QLatin1Char('^');
        if (press.modifiers & platform::AltModifier)
            text += QLatin1Char('%');
        if (press.modifiers & platform::ShiftModifier)
            text += QLatin1Char('+');
        // The colon is written even when no key follows, so a press of modifiers alone, such as
        // "^", shows as "^:".
        text += QLatin1Char(':');
        // A special key takes precedence over the character; a press with neither adds nothing
        // after the colon. specialKeyName gives one canonical name per key, which is why the alias
        // rows expect "{esc}" for "{escape}" and "{backspace}" for "{bs}".
        if (press.special != platform::SpecialKey::NoKey)
            text += QLatin1Char('{') + platform::specialKeyName(press.special) + QLatin1Char('}');
        else if (press.character)
            text += QString::fromUcs4(&press.character, 1);
        out.append(text);
    }
    return out;
}

} // namespace

class TestKeyString : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("presses");
        QTest::newRow("Ctrl F5") << "^{f5}" << QStringList { "^:{f5}" };
        QTest::newRow("Alt Shift a") << "%+a" << QStringList { "%+:a" };
        QTest::newRow("delete then space") << "{delete} " << QStringList { ":{delete}", ": " };
        // A modifier binds to the single key after it, so "^ab" gives a Ctrl press of a followed
        // by a plain b.
        QTest::newRow("modifier applies to the next key only") << "^ab" << QStringList { "^:a", ":b" };
        QTest::newRow("modifiers in any order") << "+^%x" << QStringList { "^%+:x" };
        // Repeating a modifier sets the same bit again, so it collapses into one Ctrl rather than
        // adding a second press.
        QTest::newRow("modifier repeated") << "^^x" << QStringList { "^:x" };
        QTest::newRow("Ctrl alone") << "^" << QStringList { "^:" };
        QTest::newRow("all modifiers alone") << "^%+" << QStringList { "^%+:" };
        QTest::newRow("empty") << "" << QStringList {};
        QTest::newRow("braced space") << "+{ }" << QStringList { "+: " };
        QTest::newRow("names ignore case") << "{F5}{ENTER}{PgUp}" << QStringList { ":{f5}", ":{enter}", ":{pgup}" };
        QTest::newRow("F16") << "{f16}" << QStringList { ":{f16}" };
        // Braces around a symbol make it a literal character, so "{+}" types a plus instead of
        // holding Shift.
        QTest::newRow("braced plus is a character") << "{+}" << QStringList { ":+" };
        // "{{}" is a brace character in braces and "{}}" is the closing brace character, so the
        // string gives two presses.
        QTest::newRow("braced braces") << "{{}{}}" << QStringList { ":{", ":}" };
        QTest::newRow("braced caret with Ctrl") << "^{^}" << QStringList { "^:^" };
        QTest::newRow("other characters type themselves") << "~(a)" << QStringList { ":~", ":(", ":a", ":)" };
        QTest::newRow("capital letter") << "A" << QStringList { ":A" };
        QTest::newRow("non-ASCII") << QStringLiteral("é") << QStringList { QStringLiteral(":é") };
        // A character outside the BMP is still a single press with one code point, which is why
        // describe uses fromUcs4 rather than a UTF-16 unit.
        QTest::newRow("outside the BMP") << QStringLiteral("^\U0001F600") << QStringList { QStringLiteral("^:\U0001F600") };
        QTest::newRow("aliases") << "{esc}{escape}{bs}{del}{ins}" << QStringList { ":{esc}", ":{esc}", ":{backspace}",
                                                                                    ":{delete}", ":{insert}" };
    }

    void parse()
    {
        QFETCH(QString, keys);
        QFETCH(QStringList, presses);
        QCOMPARE(describe(platform::parseKeyString(keys)), presses);
    }

    // F1 to F16 plus the named keys, each parsed alone in braces; every name must come back
    // unchanged, so none of these names is an alias.
    void everyNameOfTheKeyTableIsKnown()
    {
        QStringList names;
        for (int f = 1; f <= 16; ++f)
            names << QStringLiteral("f%1").arg(f);
        names << "backspace" << "tab" << "enter" << "capslock" << "esc" << "pgup" << "pgdn" << "end" << "home"
              << "left" << "prtsc" << "insert" << "delete" << "help" << "numlock";
        for (const QString &name : names) {
            const QStringList presses = describe(platform::parseKeyString(QLatin1Char('{') + name + QLatin1Char('}')));
            QCOMPARE(presses, QStringList { QStringLiteral(":{%1}").arg(name) });
        }
    }

    // The last two rows show that an error anywhere rejects the whole string, even after a key
    // that parsed successfully.
    void rejected_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("unknown name") << "{foo}";
        QTest::newRow("F17") << "{f17}";
        QTest::newRow("F0") << "{f0}";
        QTest::newRow("repeat count") << "{left 3}";
        QTest::newRow("unclosed") << "{f5";
        QTest::newRow("lone brace") << "{";
        QTest::newRow("empty braces") << "{}";
        QTest::newRow("unclosed after a good key") << "a{enter";
        QTest::newRow("bad name after a good key") << "^{f5}{nope}";
    }

    void rejected()
    {
        QFETCH(QString, keys);
        // Passes only if a PlatformError is thrown; returning normally fails the row.
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, platform::parseKeyString(keys));

        // The recording sender rejects the same strings and keeps nothing of them.
        platform::RecordingKeySender recorder;
        // The recording sender parses before it records, so a rejected string leaves both the raw
        // strings and the presses empty.
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, recorder.sendKeys(keys));
        QVERIFY(recorder.sentStrings().isEmpty());
        QVERIFY(recorder.sentPresses().empty());
    }

    void x11SenderWithoutDisplay()
    {
        const QByteArray saved = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        // Creating the sender succeeds without a display; the missing display only surfaces as an
        // exception from sendKeys.
        const std::shared_ptr<platform::KeySender> sender = platform::createX11KeySender();
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, sender->sendKeys(QStringLiteral("^{f5}")));
        // A bad string is rejected before the display is looked for.
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, sender->sendKeys(QStringLiteral("{nope}")));
        // Nothing to type needs no display.
        sender->sendKeys(QString());
        if (!saved.isNull())
            qputenv("DISPLAY", saved);
    }

    void currentSenderCanBeReplacedAndRestored()
    {
        auto recorder = std::make_shared<platform::RecordingKeySender>();
        // Installs the process-wide sender that currentKeySender returns from then on.
        platform::setCurrentKeySender(recorder);
        platform::currentKeySender().sendKeys(QStringLiteral("%+a"));
        QCOMPARE(recorder->sentStrings(), QStringList { QStringLiteral("%+a") });
        QCOMPARE(describe(recorder->sentPresses()), QStringList { QStringLiteral("%+:a") });

        // setCurrentKeySender returns the sender it replaces; after passing nullptr,
        // currentKeySender returns some other sender, and never the recorder.
        const std::shared_ptr<platform::KeySender> previous = platform::setCurrentKeySender(nullptr);
        QCOMPARE(previous.get(), recorder.get());
        // currentKeySender returns a reference, so identity is checked by comparing addresses.
        QVERIFY(&platform::currentKeySender() != recorder.get());
    }

    void lastFailureTellsWhatTheProcessSenderDid()
    {
        auto recorder = std::make_shared<platform::RecordingKeySender>();
        platform::setCurrentKeySender(recorder);
        // The recorder throws with this message on its next send, and lastKeySendFailure keeps the
        // message after the throw.
        recorder->setFailure(QStringLiteral("the keyboard is gone"));
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, platform::currentKeySender().sendKeys(QStringLiteral("a")));
        QCOMPARE(platform::lastKeySendFailure(), QStringLiteral("the keyboard is gone"));
        // A string that cannot be read fails before the sender is asked.
        recorder->setFailure(QString());
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, platform::currentKeySender().sendKeys(QStringLiteral("{nope}")));
        // The parse error message names the string that could not be read.
        QVERIFY(platform::lastKeySendFailure().contains(QStringLiteral("{nope}")));
        QVERIFY(recorder->sentStrings().isEmpty());
        // A typed string clears it.
        platform::currentKeySender().sendKeys(QStringLiteral("^{f5}"));
        // A successful send resets lastKeySendFailure to an empty string.
        QCOMPARE(platform::lastKeySendFailure(), QString());
        // keySenderStatus reports the name of the installed sender as its backend.
        QCOMPARE(platform::keySenderStatus().backend, recorder->name());
        platform::setCurrentKeySender(nullptr);
    }
};

// Runs the test object under a QCoreApplication, so no GUI platform is needed.
QTEST_GUILESS_MAIN(TestKeyString)
#include "tst_keystring.moc"
