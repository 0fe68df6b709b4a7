// The split of the program into the executable and its desktop module: a
// command loads the window, sound and desktop-input libraries only when it
// runs in the module, the module's commands work through the executable, and
// the executable's list of module commands matches the commands themselves.
#include "commands/commands.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// The shared libraries the dynamic loader mapped while dictkit ran args,
// by file name; exit status in *code.
QSet<QString> loadedLibraries(const QStringList &args, int *code, QString *out)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral(DICTKIT_EXE), args);
    if (!p.waitForFinished(120000))
        p.kill();
    p.waitForFinished();
    *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    *out = QString::fromUtf8(p.readAllStandardOutput());
    QSet<QString> names;
    for (const QString &line : QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(QLatin1String("file="));
        if (at < 0 || !line.contains(QLatin1String("generating link map")))
            continue;
        const QString path = line.mid(at + 5).section(QLatin1Char(' '), 0, 0);
        names.insert(path.section(QLatin1Char('/'), -1));
    }
    return names;
}

// By the start of their file names.
const QStringList kDesktopLibraries { QStringLiteral("libQt6Widgets."), QStringLiteral("libQt6Gui."),
                                      QStringLiteral("libSDL2-2.0."), QStringLiteral("libX11."),
                                      QStringLiteral("libwayland-client."), QStringLiteral("libQt6DBus."),
                                      QStringLiteral("libgio-2.0.") };

} // namespace

class TestDictkitStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void desktopLibrariesOnlyForModuleCommands_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<QString>("says");
        QTest::newRow("help") << QStringList { QStringLiteral("--help") } << false << QStringLiteral("Usage: dictkit");
        QTest::newRow("buttons") << QStringList { QStringLiteral("buttons") } << false << QStringLiteral("REDO Button");
        QTest::newRow("custom list") << QStringList { QStringLiteral("custom"), QStringLiteral("list") } << false << QString();
        QTest::newRow("image convert help") << QStringList { QStringLiteral("image"), QStringLiteral("convert"), QStringLiteral("--help") }
                                            << false << QStringLiteral("Usage: dictkit image convert");
        QTest::newRow("tutorial help") << QStringList { QStringLiteral("tutorial"), QStringLiteral("--help") } << true
                                       << QStringLiteral("Usage: dictkit tutorial");
        QTest::newRow("setting") << QStringList { QStringLiteral("setting") } << true << QStringLiteral("DictationFolder");
    }

    void desktopLibrariesOnlyForModuleCommands()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, desktop);
        QFETCH(QString, says);
        int code = -1;
        QString out;
        const QSet<QString> loaded = loadedLibraries(args, &code, &out);
        QCOMPARE(code, 0);
        QVERIFY2(out.contains(says), qPrintable(out));
        QVERIFY(!loaded.isEmpty());
        for (const QString &library : kDesktopLibraries) {
            bool found = false;
            for (const QString &name : loaded)
                found = found || name.startsWith(library);
            if (library == QLatin1String("libgio-2.0.") || library == QLatin1String("libQt6DBus."))
                QVERIFY2(!found || desktop, qPrintable(library)); // the module may or may not reach these
            else
                QVERIFY2(found == desktop, qPrintable(library + (found ? QStringLiteral(" loaded") : QStringLiteral(" not loaded"))));
        }
    }

    // libspng (reading PNG) and libudev (watching for devices) are loaded by
    // the work that uses them, not by every start of the program.
    void readersLoadedOnlyWhenUsed_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("spng");
        QVERIFY(m_dir.isValid());
        const QString memo = m_dir.filePath(QStringLiteral("memo.mkf"));
        const QString bmp = m_dir.filePath(QStringLiteral("small.bmp"));
        QTest::newRow("help") << QStringList { QStringLiteral("--help") } << false;
        QTest::newRow("buttons") << QStringList { QStringLiteral("buttons") } << false;
        QTest::newRow("file create") << QStringList { QStringLiteral("file"), QStringLiteral("create"), memo } << false;
        QTest::newRow("file info") << QStringList { QStringLiteral("file"), QStringLiteral("info"), memo } << false;
        QTest::newRow("image convert") << QStringList { QStringLiteral("image"), QStringLiteral("convert"), bmp,
                                                        m_dir.filePath(QStringLiteral("small.png")) }
                                       << true;
    }

    void readersLoadedOnlyWhenUsed()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, spng);
        if (QFile bmp(m_dir.filePath(QStringLiteral("small.bmp"))); !bmp.exists()) {
            // 2x2 pixels, 24 bits, rows padded to 4 bytes.
            const QByteArray pixels = QByteArray::fromHex("0000ff00ff000000ff0000ffffff0000");
            QByteArray file = QByteArray::fromHex("424d") + QByteArray::fromHex("46000000") + QByteArray(4, '\0')
                + QByteArray::fromHex("36000000") + QByteArray::fromHex("28000000") + QByteArray::fromHex("02000000")
                + QByteArray::fromHex("02000000") + QByteArray::fromHex("0100") + QByteArray::fromHex("1800")
                + QByteArray(4, '\0') + QByteArray::fromHex("10000000") + QByteArray(16, '\0');
            QVERIFY(bmp.open(QIODevice::WriteOnly) && bmp.write(file + pixels) == file.size() + pixels.size());
        }
        int code = -1;
        QString out;
        const QSet<QString> loaded = loadedLibraries(args, &code, &out);
        QCOMPARE(code, 0);
        QVERIFY(!loaded.isEmpty());
        const auto has = [&](const char *prefix) {
            return std::any_of(loaded.cbegin(), loaded.cend(), [&](const QString &n) { return n.startsWith(QLatin1String(prefix)); });
        };
        QCOMPARE(has("libspng."), spng);
        QVERIFY(!has("libudev."));
    }

    // The executable lists the module's commands by name and summary; the
    // module's real commands must say the same, and each must be listed.
    void desktopEntriesMatchTheRealCommands()
    {
        const cli::Command listed = DictkitCommandTree();
        QStringList entries;
        for (const cli::Command &c : listed.children) {
            if (c.desktop) {
                entries << c.name;
                QVERIFY(!c.run);
            }
        }
        QStringList real;
        for (const cli::Command &command : DesktopCommands()) {
            real << command.name;
            const cli::Command *entry = listed.child(command.name);
            QVERIFY2(entry && entry->desktop, qPrintable(command.name + QStringLiteral(" is not listed as a desktop command")));
            QCOMPARE(entry->summary, command.summary);
        }
        QCOMPARE(entries, real);

        UseDesktopCommands(DesktopCommands);
        const cli::Command full = DictkitCommandTree();
        UseDesktopCommands(nullptr);
        for (const QString &name : std::as_const(real)) {
            QVERIFY(full.child(name)->run);
            QVERIFY(!full.child(name)->desktop);
        }
        QCOMPARE(full.children.size(), listed.children.size());
    }

    // A command line that starts with a command's name gets a root with that
    // command alone, the same as in the whole tree; any other first word
    // (help, the version, a mistake) the whole tree.
    void theFirstWordBuildsItsCommandAlone()
    {
        const cli::Command full = DictkitCommandTree();
        QVERIFY(full.children.size() > 10);
        for (const cli::Command &command : full.children) {
            const cli::Command one = DictkitCommandTree(command.name);
            QCOMPARE(one.children.size(), size_t(1));
            const cli::Command &alone = one.children.front();
            QCOMPARE(alone.name, command.name);
            QCOMPARE(alone.summary, command.summary);
            QCOMPARE(alone.events, command.events);
            QCOMPARE(alone.desktop, command.desktop);
            QCOMPARE(alone.children.size(), command.children.size());
            QCOMPARE(one.options.size(), full.options.size());
        }
        for (const QString &other : { QString(), QStringLiteral("--help"), QStringLiteral("--version"), QStringLiteral("buton") })
            QCOMPARE(DictkitCommandTree(other).children.size(), full.children.size());
        // Only the commands that wait on events get Qt's application object.
        QVERIFY(full.child(QStringLiteral("listen"))->events);
        QVERIFY(!full.child(QStringLiteral("file"))->events);
        QVERIFY(!full.child(QStringLiteral("buttons"))->events);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestDictkitStartup)
#include "tst_dictkit_startup.moc"
