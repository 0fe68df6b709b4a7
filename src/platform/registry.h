// The per-user registry: typed values under a root and a key path, kept in
// one SQLite database at $XDG_CONFIG_HOME/Murmelkast/registry.db.
//
// Every read goes to the database (only the connection is kept open, never a
// value), so a value written by another process is seen at the next read.
// Writes are transactions and safe with several processes at once; a change
// that reads before it writes runs in update(), so that no other process can
// write between its read and its write. A database
// that is damaged or not ours is never overwritten or deleted: reads find
// nothing, writes fail, and problem() says why so that the caller can log it.
//
// Several reads that belong together (everything one button press needs)
// run inside a RegistrySnapshot: one read transaction, so they see one state
// of the store and pay for the locking once instead of at every read.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

enum class RegistryRoot : int {
    ClassesRoot = 0,
    CurrentUser = 1, // the only root that is stored; the others read as absent
    LocalMachine = 2,
    Users = 3,
    CurrentConfig = 5,
};

// Value types, numbered as the registry of the system's original platform
// numbers them. Frozen: the numbers are stored in the database.
enum class RegistryType : int {
    Text = 1,
    ExpandableText = 2,
    Bytes = 3,
    Integer32 = 4,
    MultiText = 7,
};

struct RegistryValue {
    RegistryType type = RegistryType::Text;
    QByteArray data; // text as UTF-8; multi-text parts joined by NUL; integer as 4 bytes little-endian

    static RegistryValue text(const QString &value);
    static RegistryValue expandableText(const QString &value);
    static RegistryValue multiText(const QStringList &parts);
    static RegistryValue integer(qint32 value);
    static RegistryValue bytes(const QByteArray &value);

    QString toText() const;          // Text, ExpandableText; MultiText with its NULs kept
    QStringList toMultiText() const; // MultiText parts
    qint32 toInteger() const;        // Integer32 (0 for fewer than four bytes)
};

enum class RegistryStatus {
    Ok,          // the value was found
    Absent,      // no such value, no such key, no database yet, or another root
    Unavailable, // the database is damaged, not ours, or cannot be read
};

struct RegistryRead {
    RegistryStatus status = RegistryStatus::Absent;
    RegistryValue value;
};

class Registry {
public:
    // Where the database lives; derived from the environment at every call.
    static QString databasePath();

    static RegistryRead read(RegistryRoot root, const QString &keyPath, const QString &valueName);

    // Writes one value in its own transaction, creating the database and its
    // folder on the first write. False when the database is damaged or not
    // ours, when the root is not CurrentUser, or when the write fails.
    static bool write(RegistryRoot root, const QString &keyPath, const QString &valueName,
                      const RegistryValue &value);

    // Removes one value; True also when it did not exist.
    static bool remove(RegistryRoot root, const QString &keyPath, const QString &valueName);

    // Runs change as one transaction. The database is locked for writing
    // before change runs (another process holding it is waited for up to five
    // seconds), so every read, write and remove this thread makes inside
    // change sees and replaces what is stored with nothing written in
    // between by anyone else. Committed when change returns true; when it
    // returns false, throws, or any write or remove inside it fails, the
    // store is left as it was. True when committed; otherwise problem() says
    // why, unless change itself declined. An update inside another joins it:
    // when the inner one fails, the outer one is rolled back as a whole.
    static bool update(const std::function<bool()> &change);

    // The value names under one key, in the order they were first written.
    static QStringList valueNames(RegistryRoot root, const QString &keyPath);

    // Key paths may be written with "/" or "\"; both name the same key.
    static QString normalizeKeyPath(const QString &keyPath);

    // The most recent problem with the database ("not ours", "damaged", ...),
    // empty when the last operation found none.
    static QString problem();
};

// While a snapshot lives, the reads this thread makes (read, valueNames) run
// in one read transaction, begun at the first of them: they all see the store
// as it was then, and the file is locked and checked once. Nothing outlives
// the snapshot: the next one sees whatever was written in between, by this
// process or another. A write or update inside a snapshot ends its read
// transaction first (the write sees the latest store, as always) and the
// reads after it begin another. Snapshots nest; the outermost one ends the
// transaction. Keep them short: while one is open another process can write
// but not commit.
class RegistrySnapshot {
public:
    RegistrySnapshot();
    ~RegistrySnapshot();
    RegistrySnapshot(const RegistrySnapshot &) = delete;
    RegistrySnapshot &operator=(const RegistrySnapshot &) = delete;

    // Ends the snapshot before its scope does (once; later calls do nothing).
    void end();

private:
    bool m_open = true;
};

} // namespace platform
