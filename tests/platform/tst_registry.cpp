// The per-user registry: typed values, key paths, a database that appears,
// disappears or is not ours, a database that must never be overwritten, and
// changes that read before they write, made by several processes at once.
// The test runs copies of itself as those processes.
#include "platform/registry.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <stdexcept>
#include <thread>

#include <sqlite3.h>

using namespace platform;

namespace {

// The counter lives under one key and one value name, "n", that every writer process and the final
// check read and write.
const QString kCounterKey = QStringLiteral("Software/Counter");
// With 4 writers each adding 1 sixty times, the finished counter must be 4 × 60 = 240.
constexpr int kWriters = 4;
constexpr int kIncrements = 60;

// A missing counter reads through here too, so the final count of 240 holds only if an absent
// value gives 0.
qint32 counter()
{
    return Registry::read(RegistryRoot::CurrentUser, kCounterKey, QStringLiteral("n")).value.toInteger();
}

// One of the processes: adds 1 to the shared counter, each time reading it
// and writing it back in one update, and writes a value of its own between
// the updates. Exits 1 at the first change that does not reach the store.
int runWriter(int writer)
{
    for (int i = 0; i < kIncrements; ++i) {
        // The read in counter() and the write of counter() + 1 share one update, so no other
        // process's increment can fall between them; if two writers both read n and both wrote n +
        // 1, the total would end below 240.
        if (!Registry::update([] {
                return Registry::write(RegistryRoot::CurrentUser, kCounterKey, QStringLiteral("n"), RegistryValue::integer(counter() + 1));
            })
            || !Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/Writer%1").arg(writer), QString::number(i),
                                RegistryValue::integer(i))) {
            // The parent forwards this process's channels, so the problem text shows in the test's
            // own output.
            qWarning("writer %d, step %d: %s", writer, i, qPrintable(Registry::problem()));
            // The parent treats any exit code other than 0 as a failed test, and stops this writer
            // at its first failed step.
            return 1;
        }
    }
    return 0;
}

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT

private:
    // Each test asks the registry itself where its file is, so planted or checked files sit where
    // the registry looks.
    static QString dbPath() { return Registry::databasePath(); }

    // An unreadable or missing file gives an empty digest, so a file that vanished would not match
    // one that was read.
    static QByteArray digest(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    // Builds a database straight through SQLite, past the registry, creating the folder first
    // because sqlite3_open does not create directories.
    static void plantSqliteFile(const char *sql)
    {
        QDir().mkpath(QFileInfo(dbPath()).absolutePath());
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

private Q_SLOTS:
    // Runs before every test function and removes the whole folder, not just the file, so each
    // test starts with no database; readingNeverCreatesTheDatabase needs the folder gone too.
    void init()
    {
        QDir(QFileInfo(dbPath()).absolutePath()).removeRecursively();
    }

    void databaseLivesUnderXdgConfigHome()
    {
        // The expected path is fixed relative to XDG_CONFIG_HOME as the environment gives it.
        QCOMPARE(dbPath(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Murmelkast/registry.db"));
    }

    void readingNeverCreatesTheDatabase()
    {
        const RegistryRead read = Registry::read(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"));
        // A missing database reads as Absent, not Unavailable, and the folder itself must still
        // not exist afterwards.
        QCOMPARE(read.status, RegistryStatus::Absent);
        QVERIFY(!QFileInfo::exists(QFileInfo(dbPath()).absolutePath()));
    }

    void firstWriteCreatesFolderAndDatabase()
    {
        // The folder was removed by init(), so this write has to create the folder as well as the
        // file.
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"),
                                RegistryValue::text(QStringLiteral("1"))));
        QVERIFY(QFileInfo::exists(dbPath()));
    }

    void typedValuesRoundTrip_data()
    {
        // The type column is an int because the enum is stored as its number and cast back in the
        // test.
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("text") << int(RegistryType::Text) << RegistryValue::text(QStringLiteral("Grüße, 日本")).data;
        // Empty data stores and reads back as empty, not as absent.
        QTest::newRow("empty text") << int(RegistryType::Text) << QByteArray();
        // The %HOME% text must come back unexpanded, byte for byte.
        QTest::newRow("expandable") << int(RegistryType::ExpandableText) << RegistryValue::expandableText(QStringLiteral("%HOME%/x")).data;
        QTest::newRow("multi") << int(RegistryType::MultiText) << RegistryValue::multiText({ QStringLiteral("a"), QStringLiteral("b c") }).data;
        QTest::newRow("integer") << int(RegistryType::Integer32) << RegistryValue::integer(-7).data;
        // The explicit length 3 keeps the leading NUL; without it the literal would read as empty.
        QTest::newRow("bytes with NUL") << int(RegistryType::Bytes) << QByteArray("\x00\x01\xff", 3);
    }

    void typedValuesRoundTrip()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, data);
        // The value is built from type and raw bytes, so the round trip compares stored bytes
        // rather than what an accessor makes of them.
        const RegistryValue value { RegistryType(type), data };
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/Typed"), QStringLiteral("v"), value));
        const RegistryRead read = Registry::read(RegistryRoot::CurrentUser, QStringLiteral("Software/Typed"), QStringLiteral("v"));
        QCOMPARE(read.status, RegistryStatus::Ok);
        QCOMPARE(int(read.value.type), type);
        QCOMPARE(read.value.data, data);
    }

    void valueAccessors()
    {
        QCOMPARE(RegistryValue::integer(-7).toInteger(), -7);
        // toText joins the items with a NUL between them: {"a","b"} gives "a", NUL, "b";
        // toMultiText splits that back into two items.
        QCOMPARE(RegistryValue::multiText({ QStringLiteral("a"), QStringLiteral("b") }).toText(), QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        QCOMPARE(RegistryValue::multiText({ QStringLiteral("a"), QStringLiteral("b") }).toMultiText(),
                 QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
    }

    void keyPathsWithEitherSeparatorNameTheSameKey()
    {
        // Written with backslashes and "Name"; every read form below (slashes, doubled or outer
        // separators, other case, "name") must find the same key and value.
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software\\Murmelkast\\Key"), QStringLiteral("Name"),
                                RegistryValue::integer(1)));
        for (const QString &path : { QStringLiteral("Software/Murmelkast/Key"), QStringLiteral("/Software//Murmelkast/Key/"),
                                     QStringLiteral("software\\murmelkast\\KEY") }) {
            const RegistryRead read = Registry::read(RegistryRoot::CurrentUser, path, QStringLiteral("name"));
            QVERIFY2(read.status == RegistryStatus::Ok, qPrintable(path));
            QCOMPARE(read.value.toInteger(), 1);
        }
    }

    void otherRootsReadAsAbsentAndRefuseWrites()
    {
        // Only CurrentUser has storage: a LocalMachine write fails, and a LocalMachine read stays
        // Absent even though CurrentUser holds the same key and name.
        QVERIFY(!Registry::write(RegistryRoot::LocalMachine, QStringLiteral("Software/X"), QStringLiteral("v"), RegistryValue::integer(1)));
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"), RegistryValue::integer(1)));
        QCOMPARE(Registry::read(RegistryRoot::LocalMachine, QStringLiteral("Software/X"), QStringLiteral("v")).status, RegistryStatus::Absent);
    }

    void overwriteReplacesTypeAndValue()
    {
        const QString key = QStringLiteral("Software/X");
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("v"), RegistryValue::integer(5)));
        // A second write under the same name replaces the Integer32 value with Text, type
        // included.
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("v"), RegistryValue::text(QStringLiteral("five"))));
        const RegistryRead read = Registry::read(RegistryRoot::CurrentUser, key, QStringLiteral("v"));
        QCOMPARE(read.value.type, RegistryType::Text);
        QCOMPARE(read.value.toText(), QStringLiteral("five"));
        QVERIFY(Registry::remove(RegistryRoot::CurrentUser, key, QStringLiteral("v")));
        QCOMPARE(Registry::read(RegistryRoot::CurrentUser, key, QStringLiteral("v")).status, RegistryStatus::Absent);
    }

    void valueNamesKeepTheirFirstWriteOrder()
    {
        const QString key = QStringLiteral("Software/Names");
        // First writes happen in the order b, a, c.
        for (const char *name : { "b", "a", "c" })
            QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QString::fromLatin1(name), RegistryValue::integer(0)));
        // Rewriting b must not move it to the end of the list.
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("b"), RegistryValue::integer(1)));
        QCOMPARE(Registry::valueNames(RegistryRoot::CurrentUser, key), QStringList({ QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c") }));
    }

    // The connection stays open between calls; a database removed or replaced
    // behind its back must not keep answering from the old file.
    void databaseRemovedOrReplacedIsSeenAtOnce()
    {
        const QString key = QStringLiteral("Software/X");
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("v"), RegistryValue::integer(1)));
        // The file is deleted while the registry may still hold it open.
        QVERIFY(QFile::remove(dbPath()));
        // The read must report Absent rather than the old value 1.
        QCOMPARE(Registry::read(RegistryRoot::CurrentUser, key, QStringLiteral("v")).status, RegistryStatus::Absent);
        // This write recreates the file, and the read after it must give 2, not the earlier 1.
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("v"), RegistryValue::integer(2)));
        QCOMPARE(Registry::read(RegistryRoot::CurrentUser, key, QStringLiteral("v")).value.toInteger(), 2);
    }

    void foreignDatabasesAreNeverTouched_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("sql");
        // 46 bytes of plain text repeated 200 times gives 9200 bytes with no SQLite header at all.
        QTest::newRow("garbage") << QByteArray("this is not a database at all, just some text\n").repeated(200) << QByteArray();
        // The explicit length keeps the embedded NULs: SQLite's header string followed by 3 bytes,
        // far short of a full 100-byte header.
        QTest::newRow("truncated header") << QByteArray("SQLite format 3\0\x10\0", 19) << QByteArray();
        // A valid SQLite database whose only table is unrelated to the registry.
        QTest::newRow("someone else's database") << QByteArray() << QByteArray("CREATE TABLE notes(x); INSERT INTO notes VALUES (1);");
        // A valid SQLite database with its application_id and user_version set by the row; the
        // registry must still refuse it.
        QTest::newRow("newer schema of ours") << QByteArray()
            << QByteArray("PRAGMA application_id = 1296779847; PRAGMA user_version = 99; CREATE TABLE future(x);");
    }

    void foreignDatabasesAreNeverTouched()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, sql);
        // An empty sql column selects the raw-file path; otherwise the file is made by SQLite.
        if (sql.isEmpty()) {
            QDir().mkpath(QFileInfo(dbPath()).absolutePath());
            QFile f(dbPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The QFile closes at the end of this block, so the content is on disk before the
            // digest is taken.
            f.write(content);
        } else {
            plantSqliteFile(sql.constData());
        }
        const QByteArray before = digest(dbPath());

        const RegistryRead read = Registry::read(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"));
        // A file that exists but is not usable reads as Unavailable, which differs from the Absent
        // of a missing or empty file.
        QCOMPARE(read.status, RegistryStatus::Unavailable);
        QVERIFY(!Registry::problem().isEmpty());
        QVERIFY(!Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"), RegistryValue::integer(1)));
        QVERIFY(!Registry::problem().isEmpty());
        // Remove is refused as well, so none of the three calls may change the file.
        QVERIFY(!Registry::remove(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v")));

        // Equal digests show that not a byte was written: no schema, no repair and no truncation.
        QCOMPARE(digest(dbPath()), before);
    }

    // The processes start together on a missing database, so that they also
    // meet while it is being set up.
    void updatesFromSeveralProcessesLoseNothing()
    {
        QList<QProcess *> writers;
        for (int w = 1; w <= kWriters; ++w) {
            // Each process is parented to the test object, so it is deleted along with it.
            auto *p = new QProcess(this);
            p->setProcessChannelMode(QProcess::ForwardedChannels);
            // The test starts its own binary again; main() sees "--writer" and a number and runs
            // runWriter instead of the tests. init() has removed the folder, so the writers start
            // on a missing database.
            p->start(QCoreApplication::applicationFilePath(), { QStringLiteral("--writer"), QString::number(w) });
            writers << p;
        }
        for (QProcess *p : writers) {
            // Waits up to 120 s for each writer.
            QVERIFY(p->waitForFinished(120000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
        // Any update lost between a read and its write would leave this below 4 × 60 = 240.
        QCOMPARE(counter(), kWriters * kIncrements);
        for (int w = 1; w <= kWriters; ++w)
            QCOMPARE(Registry::valueNames(RegistryRoot::CurrentUser, QStringLiteral("Software/Writer%1").arg(w)).size(), kIncrements);
    }

    void updateCommitsAllOrNothing_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("committed");
        // Each ending string is matched inside the change lambda below.
        QTest::newRow("change done") << "done" << true;
        QTest::newRow("change declined") << "decline" << false;
        // The lambda still returns true here, yet the update must fail because one write inside it
        // was refused.
        QTest::newRow("a write refused") << "refused write" << false;
        // The outer change returns true, but a nested update that returns false must roll back the
        // outer one too.
        QTest::newRow("a nested update declined") << "nested decline" << false;
        // The exception must pass out of update() unchanged, and nothing may commit.
        QTest::newRow("change threw") << "throw" << false;
    }

    void updateCommitsAllOrNothing()
    {
        QFETCH(QString, ending);
        QFETCH(bool, committed);
        const QString key = QStringLiteral("Software/Update");
        // The starting state is kept = 1 and removed = 2, with no added.
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("kept"), RegistryValue::integer(1)));
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("removed"), RegistryValue::integer(2)));
        // The results of these writes are ignored here; only update() decides whether they commit.
        const auto change = [&] {
            Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("kept"), RegistryValue::integer(10));
            Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("added"), RegistryValue::integer(11));
            Registry::remove(RegistryRoot::CurrentUser, key, QStringLiteral("removed"));
            if (ending == QLatin1String("refused write"))
                Registry::write(RegistryRoot::LocalMachine, key, QStringLiteral("elsewhere"), RegistryValue::integer(0));
            if (ending == QLatin1String("nested decline"))
                Registry::update([] { return false; });
            if (ending == QLatin1String("throw"))
                throw std::runtime_error("stop");
            return ending != QLatin1String("decline");
        };
        bool result = false;
        bool threw = false;
        try {
            // Only runtime_error is caught, so update() must rethrow the change's exception rather
            // than swallow it or replace it.
            result = Registry::update(change);
        } catch (const std::runtime_error &) {
            threw = true;
        }
        QCOMPARE(threw, ending == QLatin1String("throw"));
        QCOMPARE(result, committed);
        const auto value = [&](const char *name) {
            const RegistryRead r = Registry::read(RegistryRoot::CurrentUser, key, QString::fromLatin1(name));
            // Any status other than Ok maps to -1, so an absent value can be compared like a
            // number.
            return r.status == RegistryStatus::Ok ? r.value.toInteger() : -1;
        };
        // Committed gives kept 10, added 11 and removed absent; anything else must leave 1, absent
        // and 2.
        QCOMPARE(value("kept"), committed ? 10 : 1);
        QCOMPARE(value("added"), committed ? 11 : -1);
        QCOMPARE(value("removed"), committed ? -1 : 2);
        // The connection is free again: a plain write after it stands alone.
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("after"), RegistryValue::integer(3)));
        // Reads back 3, showing the write committed by itself outside any update.
        QCOMPARE(value("after"), 3);
    }

    // A process holding the write lock longer than the wait makes an update
    // fail, and say why, instead of writing over it later.
    void updateOfALockedDatabaseFailsAndSaysWhy()
    {
        // The file must exist first so that the second connection opens the registry's own
        // database.
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"), RegistryValue::integer(1)));
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &other), SQLITE_OK);
        // BEGIN IMMEDIATE takes SQLite's write lock at once and holds it until the ROLLBACK below.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        bool ran = false;
        QVERIFY(!Registry::update([&] { return ran = true; }));
        // The change never ran, so it never read a state it could not commit.
        QVERIFY(!ran);
        // Checks that the problem text says "locked".
        QVERIFY2(Registry::problem().contains(QStringLiteral("locked")), qPrintable(Registry::problem()));
        // Once the lock is released, the next update succeeds, so the failed one left the
        // registry's connection usable.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QVERIFY(Registry::update([] {
            return Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"), RegistryValue::integer(2));
        }));
    }

    // A snapshot's reads see one state of the store, whatever another writer
    // does meanwhile; the writer commits as soon as the snapshot ends, and
    // the next read sees its value.
    void snapshotReadsSeeOneStateAndHoldNothingAfter()
    {
        const QString key = QStringLiteral("Software/Snapshot");
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("v"), RegistryValue::integer(1)));
        const auto value = [&] { return Registry::read(RegistryRoot::CurrentUser, key, QStringLiteral("v")).value.toInteger(); };
        bool written = false;
        // The thread is declared outside the block so it can be joined after the snapshot has
        // ended.
        std::thread writer;
        {
            // The snapshot lasts until the end of this block, and its destructor ends it.
            RegistrySnapshot snapshot;
            QCOMPARE(value(), 1);
            // Another connection, as another process would have: it waits for the snapshot.
            writer = std::thread([&] { written = Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("v"), RegistryValue::integer(2)); });
            // 200 ms gives the thread time to try its write; the reads after it must still see 1.
            QTest::qWait(200);
            QCOMPARE(value(), 1);
            // Value names are read from the same state as the values.
            QCOMPARE(Registry::valueNames(RegistryRoot::CurrentUser, key), QStringList { QStringLiteral("v") });
        }
        // written must be true, so the writer waited out the snapshot, more than 200 ms, rather
        // than failing.
        writer.join();
        QVERIFY(written);
        QCOMPARE(value(), 2);
    }

    // Writes inside a snapshot reach the store and the reads after them;
    // an inner snapshot ending leaves the outer one open.
    void writesInsideASnapshot()
    {
        const QString key = QStringLiteral("Software/Snapshot");
        const auto value = [&](const char *name) {
            return Registry::read(RegistryRoot::CurrentUser, key, QString::fromLatin1(name)).value.toInteger();
        };
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("a"), RegistryValue::integer(1)));
        // The outer snapshot stays open until end() is called below, not until the function
        // returns.
        RegistrySnapshot outer;
        QCOMPARE(value("a"), 1);
        // Inside a snapshot, this process's own write shows at once: 1 becomes 5.
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("a"), RegistryValue::integer(5)));
        QCOMPARE(value("a"), 5);
        {
            RegistrySnapshot inner;
            // Nested in two snapshots, the update reads a = 5 and writes b = 6.
            QVERIFY(Registry::update([&] {
                return Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("b"), RegistryValue::integer(value("a") + 1));
            }));
            QVERIFY(Registry::remove(RegistryRoot::CurrentUser, key, QStringLiteral("a")));
        }
        // The inner snapshot has ended but the outer is still open; the update and the remove are
        // both seen.
        QCOMPARE(value("b"), 6);
        QCOMPARE(Registry::read(RegistryRoot::CurrentUser, key, QStringLiteral("a")).status, RegistryStatus::Absent);
        // end() releases the outer snapshot early, so the other thread's write below need not wait
        // for it.
        outer.end();
        bool written = false;
        // The thread is joined at once, so if the snapshot were still held, this write would have
        // to wait or fail.
        std::thread([&] { written = Registry::write(RegistryRoot::CurrentUser, key, QStringLiteral("c"), RegistryValue::integer(7)); }).join();
        QVERIFY(written);
        QCOMPARE(value("c"), 7);
    }

    void emptyFileBecomesOursOnFirstWrite()
    {
        QDir().mkpath(QFileInfo(dbPath()).absolutePath());
        QFile f(dbPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Unlike the foreign files, this reads as Absent rather than Unavailable.
        QCOMPARE(Registry::read(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v")).status, RegistryStatus::Absent);
        QVERIFY(Registry::write(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v"), RegistryValue::integer(3)));
        QCOMPARE(Registry::read(RegistryRoot::CurrentUser, QStringLiteral("Software/X"), QStringLiteral("v")).value.toInteger(), 3);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Exactly "--writer" and a number turns the binary into a writer process; every other command
    // line goes to QTest, which parses its own options.
    if (argc == 3 && qstrcmp(argv[1], "--writer") == 0)
        return runWriter(QByteArray(argv[2]).toInt());
    TestRegistry test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_registry.moc"
