// The small host window: every operation returns at once, results are False,
// and nothing passed by reference changes.
#include "host/main.h"

#include <QTest>

class TestHostWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each call gets values that would show a change. Every result must be False and every value
    // must come back as it was given.
    void operationsDoNothing()
    {
        Main host;
        QString name = QStringLiteral("/home/me/memo.mkf");
        QCOMPARE(host.OpenFile(name), False);
        QCOMPARE(name, QStringLiteral("/home/me/memo.mkf"));

        QCOMPARE(host.newFile(), False);
        qint32 prompt = 3;
        QString newName = QStringLiteral("new.mkf");
        // Passing pointers must leave both the prompt number and the name untouched.
        QCOMPARE(host.newFile(&prompt, &newName), False);
        QCOMPARE(prompt, 3);
        QCOMPARE(newName, QStringLiteral("new.mkf"));

        QString lanPaths = QStringLiteral("//server/share");
        QCOMPARE(host.SendFile(QStringLiteral("/out"), True, False, &lanPaths), False);
        QCOMPARE(lanPaths, QStringLiteral("//server/share"));
        QCOMPARE(host.PerformNewFileButton(), False);
        QCOMPARE(host.PerformSendFileButton(False, True), False);
        QCOMPARE(host.PerformSendFileButton(True, False), False);

        QString caption = QStringLiteral("c"), message = QStringLiteral("m"), picture = QStringLiteral("p");
        host.Showstatus(caption, message, picture);
        // The three texts given to Showstatus must come back unchanged.
        QCOMPARE(caption + message + picture, QStringLiteral("cmp"));
        host.LoadMkfMarkers();
        host.Close_File();
        host.UpdateParameters();
        host.UpdatePosition();
    }

    // Boolean takes two bytes, and True has all bits set (-1).
    void booleanIsSixteenBitsAllSetForTrue()
    {
        QCOMPARE(sizeof(Boolean), size_t(2));
        QCOMPARE(True.value(), qint16(-1));
        QCOMPARE(False.value(), qint16(0));
        // A raw 1 compares equal to True even though True holds -1, so the comparison is by truth
        // and not by bits.
        QCOMPARE(Boolean::fromRaw(1), True);
        QCOMPARE(!True, False);
    }
};

QTEST_GUILESS_MAIN(TestHostWindow)
#include "tst_hostwindow.moc"
