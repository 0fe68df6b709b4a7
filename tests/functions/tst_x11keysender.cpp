// Real key typing: under a private X server a small window of this test has
// the focus, and the X11 sender types into it through XTest. The window
// records every key event, so the test sees what a user's application would:
// which keys, with which modifiers, in which order, and that no modifier is
// left held afterwards. A second run under openbox (CMakeLists.txt) types a
// chord the window manager takes.
#include "functions/clsCustomFunction.h"
#include "functions/clsSendKeyFunction.h"

#include "platform/keysender.h"

#include "windowmanager.h"
#include "xkbgroup.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

namespace {

class KeyLog : public QWidget {
public:
    // "+Control", "-F5", ... in the order the window received them.
    QStringList events;
    // "F5 ^" : each non-modifier press with the modifiers held.
    QStringList presses;
    QString text;

protected:
    bool event(QEvent *e) override
    {
        // Before QWidget's own handling, which would take Tab for focus changes.
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto *key = static_cast<QKeyEvent *>(e);
            const bool press = e->type() == QEvent::KeyPress;
            events.append((press ? QStringLiteral("+") : QStringLiteral("-")) + keyName(key->key()));
            if (press && !isModifier(key->key())) {
                presses.append(keyName(key->key()) + QLatin1Char(' ') + modifierText(key->modifiers()));
                text += key->text();
            }
            return true;
        }
        return QWidget::event(e);
    }

private:
    static bool isModifier(int key)
    {
        return key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Shift || key == Qt::Key_Meta;
    }
    static QString keyName(int key)
    {
        switch (key) {
        case Qt::Key_Control: return QStringLiteral("Control");
        case Qt::Key_Alt: return QStringLiteral("Alt");
        case Qt::Key_Shift: return QStringLiteral("Shift");
        default: return QKeySequence(key).toString(QKeySequence::PortableText);
        }
    }
    static QString modifierText(Qt::KeyboardModifiers modifiers)
    {
        QString out;
        if (modifiers & Qt::ControlModifier)
            out += QLatin1Char('^');
        if (modifiers & Qt::AltModifier)
            out += QLatin1Char('%');
        if (modifiers & Qt::ShiftModifier)
            out += QLatin1Char('+');
        return out;
    }
};

} // namespace

class TestX11KeySender : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<KeyLog> m_window;

    void typeAndWait(const QString &keys, int expectedPresses)
    {
        m_window->events.clear();
        m_window->presses.clear();
        m_window->text.clear();
        platform::currentKeySender().sendKeys(keys);
        QTRY_COMPARE(m_window->presses.size(), expectedPresses);
        QTRY_COMPARE(QGuiApplication::queryKeyboardModifiers(), Qt::NoModifier);
        // Every key that went down came up again: the releases may still be
        // on their way when the server says no modifier is down.
        auto balanced = [this] {
            return m_window->events.filter(QRegularExpression(QStringLiteral("^\\+"))).size() * 2 == m_window->events.size();
        };
        QTRY_VERIFY2(balanced(), qPrintable(m_window->events.join(u' ')));
        QTest::qWait(50); // a stray event would arrive by now
        QVERIFY2(balanced(), qPrintable(m_window->events.join(u' ')));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under xvfb-run)");
        // Whatever session the tests were started from, keys go to this
        // test's X server.
        platform::setCurrentKeySender(platform::createX11KeySender());
        m_window = std::make_unique<KeyLog>();
        m_window->resize(200, 100);
        m_window->setFocusPolicy(Qt::StrongFocus);
        m_window->show();
        m_window->activateWindow();
        // A window manager under a loaded machine may take a while to map it.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get(), 20000));
        m_window->setFocus();
    }

    void cleanupTestCase()
    {
        m_window.reset();
        setLayouts(QStringLiteral("us"));
    }

    static void setLayouts(const QString &layouts)
    {
        QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), { QStringLiteral("-layout"), layouts }), 0);
    }

    void typesKeysWithModifiers_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("Ctrl F5") << "^{f5}" << QStringList { "F5 ^" }
                                 << QStringList { "+Control", "+F5", "-F5", "-Control" };
        QTest::newRow("Alt Shift a") << "%+a" << QStringList { "A %+" }
                                     << QStringList { "+Alt", "+Shift", "+A", "-A", "-Shift", "-Alt" };
        QTest::newRow("Delete then space") << "{delete} " << QStringList { "Del ", "Space " }
                                           << QStringList { "+Del", "-Del", "+Space", "-Space" };
        QTest::newRow("Ctrl alone") << "^" << QStringList {} << QStringList { "+Control", "-Control" };
        QTest::newRow("layout Shift for capitals and symbols")
            << "A!b" << QStringList { "A +", "! +", "B " }
            << QStringList { "+Shift", "+A", "-A", "-Shift", "+Shift", "+!", "-!", "-Shift", "+B", "-B" };
    }

    void typesKeysWithModifiers()
    {
        QFETCH(QString, keys);
        QFETCH(QStringList, presses);
        QFETCH(QStringList, events);
        m_window->events.clear();
        m_window->presses.clear();
        platform::currentKeySender().sendKeys(keys);
        QTRY_COMPARE(m_window->events.size(), events.size());
        QCOMPARE(m_window->events, events);
        QCOMPARE(m_window->presses, presses);
        QTRY_COMPARE(QGuiApplication::queryKeyboardModifiers(), Qt::NoModifier);
    }

    void everyKeyOfTheTableArrives_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("key");
        for (int f = 1; f <= 16; ++f)
            QTest::addRow("f%d", f) << QStringLiteral("{f%1}").arg(f) << QStringLiteral("F%1").arg(f);
        const std::pair<const char *, const char *> named[] = {
            { "{backspace}", "Backspace" }, { "{tab}", "Tab" }, { "{enter}", "Return" }, { "{esc}", "Esc" },
            { "{pgup}", "PgUp" }, { "{pgdn}", "PgDown" }, { "{end}", "End" }, { "{home}", "Home" },
            { "{left}", "Left" }, { "{prtsc}", "Print" }, { "{insert}", "Ins" }, { "{delete}", "Del" },
            { "{help}", "Help" }, { "{capslock}", "CapsLock" }, { "{numlock}", "NumLock" },
        };
        for (const auto &[keys, key] : named)
            QTest::newRow(keys) << QString::fromLatin1(keys) << QString::fromLatin1(key);
    }

    void everyKeyOfTheTableArrives()
    {
        QFETCH(QString, keys);
        QFETCH(QString, key);
        // The lock keys are typed twice so that they are left as they were.
        const bool lock = key.endsWith(QLatin1String("Lock"));
        typeAndWait(lock ? keys + keys : keys, lock ? 2 : 1);
        QCOMPARE(m_window->presses.first(), key + QLatin1Char(' '));
    }

    void characterMissingFromTheLayoutIsTyped()
    {
        typeAndWait(QStringLiteral("é€"), 2);
        QCOMPARE(m_window->text, QStringLiteral("é€"));
        // The borrowed keycode is given back: plain letters still type.
        typeAndWait(QStringLiteral("ab"), 2);
        QCOMPARE(m_window->text, QStringLiteral("ab"));
    }

    void customFunctionTypesIntoTheFocusedWindow()
    {
        auto keys = std::make_shared<clsSendKeyFunction>();
        keys->key_code = 116;
        keys->shift_state = SHIFT_FLAG_CTRL | SHIFT_FLAG_SHIFT;
        clsCustomFunction container;
        container.create(CUSTOM_FUNCTION_SEND_KEYS, keys);
        m_window->events.clear();
        m_window->presses.clear();
        QCOMPARE(container.performFunction(), False);
        QTRY_COMPARE(m_window->presses, QStringList { QStringLiteral("F5 ^+") });
        // Every release, not only the server's word that no modifier is
        // down: releases still queued here would land in the next test.
        QTRY_COMPARE(m_window->events, (QStringList { "+Control", "+Shift", "+F5", "-F5", "-Shift", "-Control" }));
    }

    // The window manager's chord: the switcher it opens closes when Alt
    // comes up, and the next keystroke reaches the window switched to.
    void altTabReachesTheWindowManager()
    {
        if (qEnvironmentVariableIsEmpty("DICTKIT_WINDOW_MANAGER"))
            QSKIP("needs a window manager (the run of this test under openbox)");
        KeyLog other;
        other.resize(200, 100);
        other.setFocusPolicy(Qt::StrongFocus);
        other.show();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        KeyLog *windows[2] = { m_window.get(), &other };
        for (int round = 0; round < 4; ++round) {
            KeyLog *to = windows[round % 2];
            to->text.clear();
            platform::currentKeySender().sendKeys(QStringLiteral("%{tab}"));
            QTRY_VERIFY2_WITH_TIMEOUT(to->isActiveWindow(), qPrintable(QStringLiteral("round %1").arg(round)), 3000);
            platform::currentKeySender().sendKeys(QStringLiteral("x"));
            QTRY_COMPARE_WITH_TIMEOUT(to->text, QStringLiteral("x"), 3000);
        }
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Keys are looked up in the layout the user has switched to, not in the
    // first of the mapping; a switch between two strings of one run is
    // followed. Layouts last: cleanupTestCase puts back the one layout.
    void typesInTheActiveLayout_data()
    {
        QTest::addColumn<QString>("layouts");
        QTest::addColumn<int>("group");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<QString>("text"); // Ctrl+Z's text is the control character
        const QString usde = QStringLiteral("us,de");
        QTest::newRow("us,de German: letters") << usde << 1 << "zyZ" << QStringList { "Z ", "Y ", "Z +" } << "zyZ";
        QTest::newRow("us,de German: Ctrl+Z") << usde << 1 << "^z" << QStringList { "Z ^" } << "\x1a";
        QTest::newRow("us,de German: [ behind AltGr") << usde << 1 << "[" << QStringList { "[ " } << "[";
        QTest::newRow("us,de switched to US") << usde << 0 << "zy^z" << QStringList { "Z ", "Y ", "Z ^" } << "zy\x1a";
        const QString deus = QStringLiteral("de,us");
        QTest::newRow("de,us US: letters and [") << deus << 1 << "zy[" << QStringList { "Z ", "Y ", "[ " } << "zy[";
        QTest::newRow("de,us switched to German") << deus << 0 << "zy^z" << QStringList { "Z ", "Y ", "Z ^" } << "zy\x1a";
    }

    void typesInTheActiveLayout()
    {
        QFETCH(QString, layouts);
        QFETCH(int, group);
        QFETCH(QString, keys);
        QFETCH(QStringList, presses);
        QFETCH(QString, text);
        if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            QSKIP("setxkbmap is not installed (package x11-xkb-utils)");
        setLayouts(layouts);
        QVERIFY(lockKeyboardGroup(group));
        typeAndWait(keys, int(presses.size()));
        QCOMPARE(m_window->presses, presses);
        QCOMPARE(m_window->text, text);
    }
};

int main(int argc, char **argv)
{
    // Started before the application connects: a toolkit reads what the
    // window manager offers once, when it connects.
    const WindowManager wm(qgetenv("DICTKIT_WINDOW_MANAGER"));
    if (wm.wanted() && !wm.up()) {
        std::fprintf(stderr, "the window manager %s did not start (package openbox)\n",
                     qgetenv("DICTKIT_WINDOW_MANAGER").constData());
        return 1;
    }
    QApplication app(argc, argv);
    TestX11KeySender test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_x11keysender.moc"
