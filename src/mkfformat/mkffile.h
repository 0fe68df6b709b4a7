// The inside of mkfformat: one open dictation file (an SQLite connection with
// its prepared statements, its pending transaction and its values), the
// schema that every MKF file has, and the helpers the operations share.
//
// How changes are held until a save: the file's values (status, times, ...)
// are kept in memory and written by the save; every other change runs inside
// one SQLite transaction that the first change begins and SaveMKFFile commits
// (each change in a savepoint of its own, so a failing change takes back only
// itself). Closing without a save rolls the transaction back; a process killed
// in the middle leaves a hot journal that the next opener rolls back. The
// journal is SQLite's rollback journal, never WAL, and a save is reported only
// once its journal's removal is on the disk (synchronous EXTRA): a power cut
// right after cannot roll it back.
#pragma once

#include "mkfformat/mkfformat.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mkf {

// ---- Frozen: these constants are written into every dictation file. ----
inline constexpr std::int32_t kApplicationId = 0x4D4B4644; // "MKFD"
// 1: values, fields, private fields, contents, embedded files, markers.
// 2: adds the recording (takes and the edit list). The schema of each
// version is stated once, in mkffile.cpp.
inline constexpr std::int32_t kSchemaVersion = 2;
// Contents are stored as rows of this many bytes (the last one shorter).
inline constexpr std::int64_t kChunkSize = 256 * 1024;
// The audio is the content with this id; it exists in every file.
inline constexpr std::int64_t kAudioContent = 1;
// ---- end of frozen constants ----

// Limits on what one row may hold, so that a hostile file cannot make a
// read allocate without bound.
inline constexpr int kMaxRowBytes = 32 * 1024 * 1024;

// The file's values, one column each in the table file_values.
enum Value : int {
    FileNumber,
    Status,
    Percentage,
    TranscriptionTime,
    PlayerPosition,
    RecorderPosition,
    RecordTime,
    PlayerTime,
    Priority,
    SampleRate,
    NumChannels,
    WaveFormat,
    ValueCount
};

MkfStatus statusFromSqlite(int rc);

// The interrupt check callers set (SetInterruptCheck): true once they want
// the operation in progress to stop. Long loops ask it between steps; every
// connection's SQLite work asks it through a progress handler.
void setInterruptCheck(bool (*interrupted)());
bool interruptRequested();

class File;
class EditList; // editlist.h

// A cached prepared statement for one use: bound, stepped, and reset when
// it goes out of scope.
class Query {
public:
    Query(File &file, const char *sql);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    explicit operator bool() const { return m_stmt != nullptr; }
    MkfStatus status() const { return m_status; }

    Query &bind(int index, std::int64_t value);
    Query &bind(int index, std::string_view text);
    Query &bindBlob(int index, const void *data, std::size_t size);
    Query &bindNull(int index);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // step() expecting SQLITE_DONE: MKF_OK or the failure.
    MkfStatus run();

    std::int64_t integer(int column) const;
    std::string_view text(int column) const;
    std::string_view blob(int column) const;
    bool isNull(int column) const;
    // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_BLOB, SQLITE_FLOAT or SQLITE_NULL.
    int type(int column) const;

private:
    sqlite3_stmt *m_stmt = nullptr;
    MkfStatus m_status = MKF_OK;
};

enum class OpenMode { Full, Fast, Create };

class File {
public:
    // Opens or creates path; on failure the status says why, and file is
    // empty or holds the refused file only for its problem().
    // With keepReading the read its checks began goes on (as beginReading).
    static MkfStatus open(const char *path, OpenMode mode, std::unique_ptr<File> &file, bool keepReading = false);
    ~File();

    sqlite3 *db() const { return m_db; }
    const std::string &path() const { return m_path; }
    // Why the open failed, for people (empty when the status says all).
    const std::string &problem() const { return m_problem; }
    sqlite3_stmt *prepared(const char *sql, MkfStatus &status);
    MkfStatus exec(const char *sql);

    // Values: the pending value where one was set, otherwise the stored one
    // (read again whenever another connection has changed the file).
    std::int64_t value(Value which);
    MkfStatus setValue(Value which, std::int64_t value);

    // Every change but a value runs between beginChange and endChange.
    MkfStatus beginChange();
    MkfStatus endChange(MkfStatus status);

    MkfStatus save();
    MkfStatus compact();
    MkfStatus writeCompactCopy(const char *path);
    // MKF_DAMAGED where a compaction would lose a table (see mkffile.cpp).
    MkfStatus vacuumKeepsEveryTable();

    // One read transaction for the reads that follow (see BeginReading).
    MkfStatus beginReading();
    void endReading();

    // The marker keys in marker order, read once per change of the file.
    MkfStatus markerKeys(const std::vector<std::string> *&keys);

    // Changes when another connection has changed the file (-1: unknown).
    std::int64_t dataVersion();
    // The number of the transaction begun last; with inTransaction(), tells
    // whether something written earlier is still unsaved.
    std::uint64_t transaction() const { return m_transaction; }
    bool inTransaction() const { return m_inTransaction; }
    // Not MKF_OK once a failure has taken the unsaved changes with it.
    MkfStatus lost() const { return m_lost; }
    // The takes and edit list as last read (editlist.cpp).
    EditList &editList();

private:
    File();
    MkfStatus beginTransaction();
    MkfStatus create();
    MkfStatus check(OpenMode mode, bool keepReading);
    // Ends a reading and sets the file up for a write outside a transaction.
    MkfStatus readyToWrite();
    bool finishCommit();
    MkfStatus loadValues();
    MkfStatus checkTruncation();
    MkfStatus checkSchema(std::int64_t version);
    MkfStatus checkValueTypes(std::int64_t version);
    static int progress(void *file);
    void noteLostTransaction(int rc);

    sqlite3 *m_db = nullptr;
    std::string m_path;
    bool m_readOnly = false;
    bool m_inTransaction = false;
    bool m_reading = false; // a read transaction begun by beginReading
    bool m_syncSet = false;  // synchronous set for writing (readyToWrite)
    int m_uninterruptible = 0; // inside a save: the interrupt check is not asked
    std::string m_problem;
    std::uint64_t m_transaction = 0;
    MkfStatus m_lost = MKF_OK; // a failure that took pending changes with it
    std::unordered_map<std::string, sqlite3_stmt *> m_statements;

    std::array<std::int64_t, ValueCount> m_values {};
    std::uint32_t m_dirty = 0;
    std::int64_t m_valuesVersion = -1;

    std::vector<std::string> m_markerKeys;
    bool m_markerKeysValid = false;
    std::int64_t m_markerKeysVersion = -1;

    std::unique_ptr<EditList> m_editList;
};

// A change scope: begins on construction, ends with finish() (or with a
// failure when left without it).
class Change {
public:
    explicit Change(File &file) : m_file(file), m_status(file.beginChange()) { }
    ~Change()
    {
        if (!m_finished && m_status == MKF_OK)
            m_file.endChange(MKF_INTERNAL);
    }
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;

    MkfStatus status() const { return m_status; }
    MkfStatus finish(MkfStatus status)
    {
        m_finished = true;
        return m_status == MKF_OK ? m_file.endChange(status) : m_status;
    }

private:
    File &m_file;
    MkfStatus m_status;
    bool m_finished = false;
};

// ---- text ----
bool isValidUtf8(std::string_view text);
bool isPlainName(std::string_view name);
bool isMarkerKey(std::string_view key);
// Copies text into the caller's buffer as the contract says; the length kept.
std::int16_t copyOut(std::string_view text, char *buffer, std::int32_t size);
// The same without the 16-bit limit of 32767 bytes, for the 32-bit lengths.
std::int32_t copyOutLong(std::string_view text, char *buffer, std::int32_t size);

// ---- outside files ----
// Opens a regular file for reading; -1 (and status) when it cannot be.
int openSource(const char *path, MkfStatus &status);

// A source file opened with openSource and closed when it goes, on every path.
class SourceFile {
public:
    SourceFile(const char *path, MkfStatus &status) : m_fd(openSource(path, status)) { }
    ~SourceFile();
    SourceFile(const SourceFile &) = delete;
    SourceFile &operator=(const SourceFile &) = delete;
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    int m_fd;
};
MkfStatus readFull(int fd, void *buffer, std::size_t size, std::size_t &got);
MkfStatus writeAll(int fd, const void *data, std::size_t size);

// Makes the name of a new file at path durable (syncs its folder).
MkfStatus syncFolderOf(const std::string &path);
// Syncs the file at path, then its folder: a copy written whole, and named.
MkfStatus syncFileAndFolder(const std::string &path);

// The system calls by which outputs reach the disk, in one table that a test
// can swap to fail or watch them (renameat2 with flags 0 is a plain rename).
struct OutputSyscalls {
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*renameat2)(int from_folder, const char *from, int to_folder, const char *to, unsigned flags);
    int (*link)(const char *from, const char *to);
};
OutputSyscalls &outputSyscalls();

// A file written beside its target and renamed over it once complete, so a
// target is replaced whole or not at all and never written through a link.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Without replace, a target that exists (now, or by the time of the
    // commit) is kept and the result is MKF_EXISTS.
    MkfStatus open(const std::string &target, bool replace = true);
    int fd() const { return m_fd; }
    // Syncs the data, renames it into place and syncs the folder: MKF_OK
    // only once all three are done.
    MkfStatus commit();

private:
    std::string m_folder;
    std::string m_target;
    std::string m_temp;
    bool m_replace = true;
    int m_fd = -1;
};

// ---- contents (chunked byte streams) ----
std::int64_t contentSize(File &file, std::int64_t content); // -1 when missing
MkfStatus newContentFromFd(File &file, int fd, std::int64_t &content);
MkfStatus appendContentFromFd(File &file, std::int64_t content, int fd, std::int64_t limit, std::int64_t &added);
MkfStatus writeContentToFd(File &file, std::int64_t content, int fd);
MkfStatus deleteContent(File &file, std::int64_t content);
MkfStatus writeContentAt(File &file, std::int64_t content, std::int64_t offset, const void *data, std::int64_t size);
MkfStatus readContentAt(File &file, std::int64_t content, std::int64_t offset, void *buffer, std::int64_t size,
                        std::int64_t &got);
MkfStatus truncateContent(File &file, std::int64_t content, std::int64_t size);

// ---- the library key and sealing ----
// The sealing library starts at the first need (startSodium may be asked
// any time, to report MKF_CRYPTO); while it cannot, keyTag is empty, seal
// gives nothing and unseal fails.
bool startSodium();
void setLibraryKey(std::int32_t key);
void setLibraryKeySource(std::int32_t (*source)());
bool libraryKeySet();
// The tag stored beside a sealed value: tells which key sealed it.
std::string keyTag();
std::string seal(std::string_view name, std::string_view value, std::string &nonce);
bool unseal(std::string_view name, std::string_view nonce, std::string_view sealed, std::string &value);

// ---- WAV and field files ----
MkfStatus importWav(File &file, const char *path);
MkfStatus exportWav(File &file, const char *path, bool replace);
MkfStatus readFieldFile(File &file, const char *path);
MkfStatus writeFieldFile(File &file, const char *path);
MkfStatus putField(File &file, std::string_view name, std::string_view value);

} // namespace mkf
