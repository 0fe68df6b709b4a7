// Replays the import fuzz target's corpus (WAV files and field files of every
// shape it found) through the same checks, with the project's own compiler
// and sanitizers.
#include "importcheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestMkfImportInputs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replay_data()
    {
        QTest::addColumn<QString>("input");
        const QDir folder(qEnvironmentVariable("DICTKIT_SOURCE_DIR") + QStringLiteral("/fuzz/mkfformat/corpus-imports"));
        const QStringList names = folder.entryList(QDir::Files, QDir::Name);
        QVERIFY2(!names.isEmpty(), qPrintable(folder.path()));
        for (const QString &name : names)
            QTest::newRow(qPrintable(name)) << folder.filePath(name);
    }

    void replay()
    {
        QFETCH(QString, input);
        QFile f(input);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        QTemporaryDir scratch;
        CheckImports(reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size()),
                     QFile::encodeName(scratch.path()).constData());
    }
};

QTEST_GUILESS_MAIN(TestMkfImportInputs)
#include "tst_mkfimportinputs.moc"
