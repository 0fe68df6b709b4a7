// Every input the custom-function fuzz target keeps runs through its checks
// here too, so that what fuzzing found stays fixed.
#include "customfunction_check.h"

#include <QDir>
#include <QTest>

class TestCustomFunctionFuzzInputs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void corpus_data()
    {
        QTest::addColumn<QString>("path");
        const QDir corpus(qEnvironmentVariable("DICTKIT_SOURCE_DIR") + QStringLiteral("/fuzz/functions/corpus"));
        const QStringList names = corpus.entryList(QDir::Files);
        QVERIFY(!names.isEmpty());
        for (const QString &name : names)
            QTest::newRow(qPrintable(name)) << corpus.filePath(name);
    }

    void corpus()
    {
        QFETCH(QString, path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        checkCustomFunctionInput(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
    }
};

QTEST_GUILESS_MAIN(TestCustomFunctionFuzzInputs)
#include "tst_customfunctionfuzzinputs.moc"
