// The per-user registry on SQLite. One connection per thread stays open
// between calls; it is reopened when the file is replaced or removed, and no
// value is ever cached above SQLite's own page cache, which SQLite itself
// invalidates when another process commits. Reads inside a RegistrySnapshot
// share one read transaction; the file is checked for replacement when it
// begins, not at every read. Every write, single or inside
// update(), takes the write lock before it reads anything, so a busy
// database is waited for instead of refused and no write is lost.
#include "platform/registry.h"

#include "platform/folders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtEndian>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Frozen: these mark a registry database as ours and give its schema.
constexpr int kApplicationId = 0x4D4B5247; // "MKRG"
constexpr int kSchemaVersion = 1;
constexpr const char *kSchema =
    "CREATE TABLE registry_value ("
    " id INTEGER PRIMARY KEY,"
    " root INTEGER NOT NULL,"
    " key_path TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE (root, key_path, name));";

constexpr qint64 kBusyTimeoutNs = 5'000'000'000;

// Waits for a lock another connection holds, for up to five seconds in all.
// SQLite's own timeout sleeps ever longer between tries (up to 100 ms), and
// a connection that waits to commit holds off everyone else while it sleeps:
// under load, waiters then starve each other. Short sleeps of varying length
// keep every waiter's turn near.
int waitWhileBusy(void *since, int attempt)
{
    QElapsedTimer &timer = *static_cast<QElapsedTimer *>(since);
    if (attempt == 0)
        timer.start();
    if (timer.nsecsElapsed() >= kBusyTimeoutNs)
        return 0;
    ::usleep(100 + QRandomGenerator::global()->bounded(900u));
    return 1;
}

thread_local QString g_problem;

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

QString sqliteProblem(sqlite3 *db, const char *what)
{
    return QStringLiteral("registry %1 failed: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db)));
}

class Connection {
public:
    ~Connection() { close(); }

    void close()
    {
        for (sqlite3_stmt *s : { m_select, m_upsert, m_delete, m_names, m_beginRead, m_endRead })
            sqlite3_finalize(s);
        m_select = m_upsert = m_delete = m_names = m_beginRead = m_endRead = nullptr;
        m_readOpen = false;
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
        m_path.clear();
        m_writable = false;
    }

    // Opens the database at path if it exists. With create, the file and its
    // folder are made and the schema set up. Returns the status of the file.
    RegistryStatus open(const QString &path, bool create)
    {
        if (m_inTransaction || m_readOpen)
            return RegistryStatus::Ok; // the transaction's database, whatever happens to the path meanwhile
        struct stat st {};
        const QByteArray native = QFile::encodeName(path);
        const bool exists = ::stat(native.constData(), &st) == 0;
        if (m_db && (!exists || st.st_ino != m_inode || st.st_dev != m_device || path != m_path))
            close();
        if (m_db && (m_writable || !create))
            return RegistryStatus::Ok;
        if (m_db)
            close(); // opened read-only before; reopen for writing
        if (!exists && !create)
            return RegistryStatus::Absent;
        if (!exists && !QDir().mkpath(QFileInfo(path).absolutePath())) {
            g_problem = QStringLiteral("cannot create the folder of %1").arg(path);
            return RegistryStatus::Unavailable;
        }

        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
        int rc = sqlite3_open_v2(native.constData(), &m_db, flags, nullptr);
        m_writable = rc == SQLITE_OK;
        if (rc != SQLITE_OK && !create) {
            sqlite3_close(m_db);
            m_db = nullptr;
            rc = sqlite3_open_v2(native.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        }
        if (rc != SQLITE_OK) {
            g_problem = QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errstr(rc)));
            close();
            return RegistryStatus::Unavailable;
        }
        sqlite3_busy_handler(m_db, waitWhileBusy, &m_busySince);
        sqlite3_extended_result_codes(m_db, 1);
        // The registry is a few pages; SQLite's default cache would set aside
        // (and touch) 20 pages' worth of memory at the first read, a cost
        // every command pays at start-up.
        sqlite3_exec(m_db, "PRAGMA cache_size = 8", nullptr, nullptr, nullptr);

        const RegistryStatus status = checkOrCreateSchema(path, create);
        if (status != RegistryStatus::Ok) {
            close();
            return status;
        }
        if (::stat(native.constData(), &st) == 0) {
            m_inode = st.st_ino;
            m_device = st.st_dev;
        }
        m_path = path;
        return RegistryStatus::Ok;
    }

    sqlite3 *db() const { return m_db; }

    bool inTransaction() const { return m_inTransaction; }

    // Takes the write lock at once (BEGIN IMMEDIATE): a transaction that
    // read first and asked for the lock only at its first write could be
    // refused without waiting, or write over what another process wrote
    // after the read.
    bool begin(const QString &path)
    {
        endRead(); // a write always starts from the latest store
        if (open(path, true) != RegistryStatus::Ok)
            return false;
        if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            g_problem = sqliteProblem(m_db, "update");
            return false;
        }
        m_inTransaction = true;
        m_failed = false;
        m_firstProblem.clear();
        return true;
    }

    // A write or remove inside the transaction failed: it can only be rolled back.
    void fail()
    {
        if (!m_failed)
            m_firstProblem = g_problem;
        m_failed = true;
    }

    // Commits when asked to and nothing failed, else rolls back. True when committed.
    bool end(bool commit)
    {
        m_inTransaction = false;
        if (commit && !m_failed) {
            if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
                return true;
            g_problem = sqliteProblem(m_db, "commit");
        } else if (m_failed) {
            g_problem = m_firstProblem;
        }
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    // Snapshots: depth of the RegistrySnapshot objects alive on this thread.
    void enterSnapshot() { ++m_snapshots; }
    void leaveSnapshot()
    {
        if (--m_snapshots == 0)
            endRead();
    }

    // Opens the database for a read: inside a snapshot, once, in a read
    // transaction that later reads of the snapshot join without checking the
    // file again.
    RegistryStatus openForRead()
    {
        // Inside the transaction the file is not looked at again, nor its
        // path worked out: a command's many reads of one state pay for that once.
        if (m_readOpen || m_inTransaction)
            return RegistryStatus::Ok;
        const RegistryStatus status = open(Registry::databasePath(), false);
        if (status != RegistryStatus::Ok || m_snapshots == 0)
            return status;
        // The shared lock is taken by the first read, not by BEGIN itself;
        // when BEGIN cannot run, the reads go on one by one.
        sqlite3_stmt *s = prepared(m_beginRead, "BEGIN");
        m_readOpen = s && sqlite3_step(s) == SQLITE_DONE;
        if (s)
            sqlite3_reset(s);
        return RegistryStatus::Ok;
    }

    void endRead()
    {
        if (!m_readOpen)
            return;
        m_readOpen = false;
        sqlite3_stmt *s = prepared(m_endRead, "COMMIT");
        if (!s || sqlite3_step(s) != SQLITE_DONE)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (s)
            sqlite3_reset(s);
    }

    sqlite3_stmt *select() { return prepared(m_select, "SELECT type, data FROM registry_value WHERE root = ?1 AND key_path = ?2 AND name = ?3"); }
    sqlite3_stmt *upsert()
    {
        return prepared(m_upsert,
                        "INSERT INTO registry_value (root, key_path, name, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
                        " ON CONFLICT (root, key_path, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    }
    sqlite3_stmt *remove() { return prepared(m_delete, "DELETE FROM registry_value WHERE root = ?1 AND key_path = ?2 AND name = ?3"); }
    sqlite3_stmt *names() { return prepared(m_names, "SELECT name FROM registry_value WHERE root = ?1 AND key_path = ?2 ORDER BY id"); }

private:
    sqlite3_stmt *prepared(sqlite3_stmt *&slot, const char *sql)
    {
        if (!slot && sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
            g_problem = QStringLiteral("the registry database is damaged: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db)));
            sqlite3_finalize(slot);
            slot = nullptr;
        }
        if (slot) {
            sqlite3_reset(slot);
            sqlite3_clear_bindings(slot);
        }
        return slot;
    }

    RegistryStatus checkOrCreateSchema(const QString &path, bool create)
    {
        // The marks are read in one statement, and before a setup under the
        // write lock, so that another process setting up the same new
        // database at this moment is seen before or after, never half-way.
        if (create && sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            g_problem = (sqlite3_errcode(m_db) & 0xFF) == SQLITE_BUSY
                ? sqliteProblem(m_db, "open")
                : QStringLiteral("%1 is damaged or not a database; it is left untouched").arg(path);
            return RegistryStatus::Unavailable;
        }
        auto rollback = qScopeGuard([&] {
            if (create)
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        });
        int appId = 0, version = 0, tables = 0;
        {
            Statement s;
            if (sqlite3_prepare_v2(m_db,
                                   "SELECT (SELECT application_id FROM pragma_application_id),"
                                   " (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_schema)",
                                   -1, &s.stmt, nullptr)
                    != SQLITE_OK
                || sqlite3_step(s.stmt) != SQLITE_ROW) {
                g_problem = QStringLiteral("%1 is damaged or not a database; it is left untouched").arg(path);
                return RegistryStatus::Unavailable;
            }
            appId = sqlite3_column_int(s.stmt, 0);
            version = sqlite3_column_int(s.stmt, 1);
            tables = sqlite3_column_int(s.stmt, 2);
        }
        if (appId == kApplicationId && version == kSchemaVersion)
            return RegistryStatus::Ok;
        if (appId == kApplicationId && version > kSchemaVersion) {
            g_problem = QStringLiteral("%1 was written by a newer version (schema %2)").arg(path).arg(version);
            return RegistryStatus::Unavailable;
        }
        if (appId != 0 || version != 0 || tables != 0) {
            g_problem = QStringLiteral("%1 is not a registry database of ours; it is left untouched").arg(path);
            return RegistryStatus::Unavailable;
        }
        // An empty database: it becomes ours on the first write.
        if (!create)
            return RegistryStatus::Absent;
        const QByteArray setup = QByteArray(kSchema) + "PRAGMA application_id = " + QByteArray::number(kApplicationId)
            + ";PRAGMA user_version = " + QByteArray::number(kSchemaVersion) + ";COMMIT;";
        char *error = nullptr;
        if (sqlite3_exec(m_db, setup.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            g_problem = QStringLiteral("cannot set up %1: %2").arg(path, QString::fromUtf8(error ? error : "unknown error"));
            sqlite3_free(error);
            return RegistryStatus::Unavailable;
        }
        rollback.dismiss();
        return RegistryStatus::Ok;
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_select = nullptr;
    sqlite3_stmt *m_upsert = nullptr;
    sqlite3_stmt *m_delete = nullptr;
    sqlite3_stmt *m_names = nullptr;
    sqlite3_stmt *m_beginRead = nullptr;
    sqlite3_stmt *m_endRead = nullptr;
    int m_snapshots = 0;
    bool m_readOpen = false; // the read transaction of the snapshot has begun
    QString m_path;
    ino_t m_inode = 0;
    dev_t m_device = 0;
    bool m_writable = false;
    QElapsedTimer m_busySince;
    bool m_inTransaction = false;
    bool m_failed = false;
    QString m_firstProblem;
};

Connection &connection()
{
    thread_local Connection c;
    return c;
}

void bindKey(sqlite3_stmt *s, RegistryRoot root, const QByteArray &keyPath, const QByteArray &name)
{
    sqlite3_bind_int(s, 1, static_cast<int>(root));
    sqlite3_bind_text(s, 2, keyPath.constData(), int(keyPath.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
}

// Only the current user's values are stored; a write elsewhere fails, and
// with it the transaction it belongs to.
bool refuseOtherRoot()
{
    g_problem = QStringLiteral("only the current user's values are stored");
    if (connection().inTransaction())
        connection().fail();
    return false;
}

} // namespace

RegistryValue RegistryValue::text(const QString &value) { return { RegistryType::Text, value.toUtf8() }; }
RegistryValue RegistryValue::expandableText(const QString &value) { return { RegistryType::ExpandableText, value.toUtf8() }; }
RegistryValue RegistryValue::multiText(const QStringList &parts) { return { RegistryType::MultiText, parts.join(QChar(0)).toUtf8() }; }
RegistryValue RegistryValue::bytes(const QByteArray &value) { return { RegistryType::Bytes, value }; }

RegistryValue RegistryValue::integer(qint32 value)
{
    QByteArray data(4, '\0');
    qToLittleEndian(value, data.data());
    return { RegistryType::Integer32, data };
}

QString RegistryValue::toText() const { return QString::fromUtf8(data); }
QStringList RegistryValue::toMultiText() const { return toText().split(QChar(0)); }
qint32 RegistryValue::toInteger() const { return data.size() >= 4 ? qFromLittleEndian<qint32>(data.constData()) : 0; }

QString Registry::databasePath()
{
    return configFolder() + QStringLiteral("/Murmelkast/registry.db");
}

QString Registry::normalizeKeyPath(const QString &keyPath)
{
    // Most key paths are written normalized already; they pass as they are.
    if (!keyPath.contains(QLatin1Char('\\')) && !keyPath.startsWith(QLatin1Char('/')) && !keyPath.endsWith(QLatin1Char('/'))
        && !keyPath.contains(QLatin1String("//")))
        return keyPath;
    QString path = keyPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('/'));
}

RegistryRead Registry::read(RegistryRoot root, const QString &keyPath, const QString &valueName)
{
    g_problem.clear();
    if (root != RegistryRoot::CurrentUser)
        return {};
    Connection &c = connection();
    const RegistryStatus status = c.openForRead();
    if (status != RegistryStatus::Ok)
        return { status, {} };
    sqlite3_stmt *s = c.select();
    if (!s)
        return { RegistryStatus::Unavailable, {} };
    bindKey(s, root, normalizeKeyPath(keyPath).toUtf8(), valueName.toUtf8());
    RegistryRead result;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        result.status = RegistryStatus::Ok;
        result.value.type = static_cast<RegistryType>(sqlite3_column_int(s, 0));
        const void *blob = sqlite3_column_blob(s, 1);
        result.value.data = QByteArray(static_cast<const char *>(blob), sqlite3_column_bytes(s, 1));
    } else if (rc != SQLITE_DONE) {
        g_problem = sqliteProblem(c.db(), "read");
        result.status = RegistryStatus::Unavailable;
    }
    sqlite3_reset(s);
    return result;
}

bool Registry::write(RegistryRoot root, const QString &keyPath, const QString &valueName, const RegistryValue &value)
{
    g_problem.clear();
    if (root != RegistryRoot::CurrentUser)
        return refuseOtherRoot();
    return update([&] {
        sqlite3_stmt *s = connection().upsert();
        if (!s)
            return false;
        bindKey(s, root, normalizeKeyPath(keyPath).toUtf8(), valueName.toUtf8());
        sqlite3_bind_int(s, 4, static_cast<int>(value.type));
        sqlite3_bind_blob(s, 5, value.data.constData(), int(value.data.size()), SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(s) == SQLITE_DONE;
        if (!ok)
            g_problem = sqliteProblem(connection().db(), "write");
        sqlite3_reset(s);
        return ok;
    });
}

bool Registry::remove(RegistryRoot root, const QString &keyPath, const QString &valueName)
{
    g_problem.clear();
    if (root != RegistryRoot::CurrentUser)
        return refuseOtherRoot();
    // Without a database there is nothing to remove, and nothing is created.
    const RegistryStatus status = connection().open(databasePath(), false);
    if (status == RegistryStatus::Absent)
        return true;
    if (status != RegistryStatus::Ok)
        return false;
    return update([&] {
        sqlite3_stmt *s = connection().remove();
        if (!s)
            return false;
        bindKey(s, root, normalizeKeyPath(keyPath).toUtf8(), valueName.toUtf8());
        const bool ok = sqlite3_step(s) == SQLITE_DONE;
        if (!ok)
            g_problem = sqliteProblem(connection().db(), "remove");
        sqlite3_reset(s);
        return ok;
    });
}

bool Registry::update(const std::function<bool()> &change)
{
    Connection &c = connection();
    if (c.inTransaction()) {
        const bool ok = change();
        if (!ok)
            c.fail();
        return ok;
    }
    g_problem.clear();
    if (!c.begin(databasePath()))
        return false;
    bool ok = false;
    try {
        ok = change();
    } catch (...) {
        c.end(false);
        throw;
    }
    return c.end(ok);
}

QStringList Registry::valueNames(RegistryRoot root, const QString &keyPath)
{
    g_problem.clear();
    QStringList names;
    if (root != RegistryRoot::CurrentUser)
        return names;
    Connection &c = connection();
    if (c.openForRead() != RegistryStatus::Ok)
        return names;
    sqlite3_stmt *s = c.names();
    if (!s)
        return names;
    const QByteArray key = normalizeKeyPath(keyPath).toUtf8();
    sqlite3_bind_int(s, 1, static_cast<int>(root));
    sqlite3_bind_text(s, 2, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_reset(s);
    return names;
}

QString Registry::problem() { return g_problem; }

RegistrySnapshot::RegistrySnapshot() { connection().enterSnapshot(); }

RegistrySnapshot::~RegistrySnapshot() { end(); }

void RegistrySnapshot::end()
{
    if (!m_open)
        return;
    m_open = false;
    connection().leaveSnapshot();
}

} // namespace platform
