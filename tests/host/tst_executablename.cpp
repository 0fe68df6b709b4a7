// The settings and the log are named after the program for the whole run,
// also when its executable is removed, replaced (an upgrade, a rebuild) or
// moved while it runs, as happens under a long `dictkit listen`. The test runs
// a copy of itself as that program and changes the copy's file under it.
#include "host/log.h"
#include "host/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstdio>

namespace {

// The program: for each line on standard input, one line with the names it
// would use now.
int runReporter()
{
    QTextStream in(stdin);
    QString request;
    while (in.readLineInto(&request)) {
        std::printf("%s|%s|%s\n", qPrintable(GetSettingsAppName()), qPrintable(GetLogFileName()),
                    qPrintable(GetSettingsKeyPath()));
        std::fflush(stdout);
    }
    return 0;
}

QString ask(QProcess &program)
{
    program.write("names\n");
    if (!program.waitForReadyRead(30000))
        return QStringLiteral("(no answer)");
    return QString::fromLocal8Bit(program.readLine()).chopped(1);
}

} // namespace

class TestExecutableName : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesOutliveTheExecutable_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("namedBefore");
        QTest::newRow("removed after the first use") << "remove" << true;
        QTest::newRow("removed before the first use") << "remove" << false;
        QTest::newRow("replaced after the first use") << "replace" << true;
        QTest::newRow("replaced before the first use") << "replace" << false;
        QTest::newRow("moved after the first use") << "move" << true;
    }

    void namesOutliveTheExecutable()
    {
        QFETCH(QString, change);
        QFETCH(bool, namedBefore);
        QTemporaryDir dir;
        const QString executable = dir.filePath(QStringLiteral("recorder"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), executable));
        QVERIFY(QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString expected = QStringLiteral("recorder|%1/recorder.txt|Software/VB and VBA Program Settings/recorder/Defaults")
                                     .arg(dir.path());

        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(executable, { QStringLiteral("--report-names") });
        QVERIFY(program.waitForStarted());
        if (namedBefore)
            QCOMPARE(ask(program), expected);

        if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(executable));
        } else if (change == QLatin1String("replace")) {
            QFile build(executable + QStringLiteral(".new"));
            QVERIFY(build.open(QIODevice::WriteOnly));
            build.write("#!/bin/sh\n# the next build\n");
            build.close();
            QVERIFY(std::rename(QFile::encodeName(build.fileName()).constData(), QFile::encodeName(executable).constData()) == 0);
        } else {
            QVERIFY(QFile::rename(executable, dir.filePath(QStringLiteral("recorder-old"))));
        }
        QCOMPARE(ask(program), expected);

        program.closeWriteChannel();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--report-names") == 0)
        return runReporter();
    TestExecutableName test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_executablename.moc"
