// Replays the inputs a fuzz target keeps in the repository (its corpus and
// findings) through the target's own entry point and checks, built with the
// project's compiler and sanitizers: an input that once passed must keep
// passing as the code under it changes. The folders come from
// FUZZ_REPLAY_FOLDERS (relative to the source tree, separated by ':'); a
// target signals a broken check by aborting, so each input is named before
// it runs.
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

class TestFuzzReplay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replay_data()
    {
        QTest::addColumn<QString>("path");
        const QString source = qEnvironmentVariable("DICTKIT_SOURCE_DIR");
        const QStringList folders = qEnvironmentVariable("FUZZ_REPLAY_FOLDERS").split(':', Qt::SkipEmptyParts);
        QVERIFY2(!folders.isEmpty(), "FUZZ_REPLAY_FOLDERS names no folder");
        for (const QString &folder : folders) {
            int found = 0;
            QDirIterator it(source + '/' + folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QTest::newRow(qPrintable(folder + '/' + it.fileName())) << path;
                ++found;
            }
            QVERIFY2(found > 0, qPrintable("no inputs in " + folder));
        }
    }

    void replay()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray input = file.readAll();
        qInfo("%s", qPrintable(path));
        QCOMPARE(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size())), 0);
    }
};

QTEST_GUILESS_MAIN(TestFuzzReplay)
#include "replay.moc"
