// One open dictation file: opening with its checks, the schema of a new file,
// values held until the save, the pending transaction and the save itself.
#include "mkfformat/mkffile.h"
#include "mkfformat/editlist.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace mkf {

namespace {

// The schema, stated here once. Frozen: the schema of version 1. A new
// version adds to it and raises kSchemaVersion; files of a version above ours
// are refused on open, files of a version below are brought up to ours by
// their first change.
const char *const kSchemaSql = R"sql(
CREATE TABLE file_values (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    file_number INTEGER NOT NULL, status INTEGER NOT NULL, percentage INTEGER NOT NULL,
    transcription_time INTEGER NOT NULL, player_position INTEGER NOT NULL,
    recorder_position INTEGER NOT NULL, record_time INTEGER NOT NULL, player_time INTEGER NOT NULL,
    priority INTEGER NOT NULL, sample_rate INTEGER NOT NULL, num_channels INTEGER NOT NULL,
    wave_format INTEGER NOT NULL);
CREATE TABLE fields (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, value TEXT NOT NULL);
CREATE TABLE private_fields (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,
    key_tag BLOB NOT NULL, nonce BLOB NOT NULL, sealed BLOB NOT NULL);
CREATE TABLE contents (id INTEGER PRIMARY KEY, size INTEGER NOT NULL);
CREATE TABLE chunks (id INTEGER PRIMARY KEY, content INTEGER NOT NULL, seq INTEGER NOT NULL, data BLOB NOT NULL);
CREATE UNIQUE INDEX chunks_by_content ON chunks (content, seq);
CREATE TABLE files (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, position INTEGER NOT NULL,
    content INTEGER NOT NULL);
CREATE TABLE markers (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, position INTEGER NOT NULL,
    data_type INTEGER NOT NULL, text TEXT NOT NULL, attachment INTEGER, attachment_text TEXT NOT NULL);
CREATE INDEX markers_by_position ON markers (position, id);
INSERT INTO contents (id, size) VALUES (1, 0);
)sql";

// Frozen: what version 2 adds, the recording (editlist.h). A take is an
// append-only byte stream whose bytes are rows of take_rows, each starting at
// byte `start` of the take and holding 1..kChunkSize bytes; the rows tile the
// take's size without gaps. An edit replaces the bytes [position, position +
// removed) of the audio by the bytes [take_offset, take_offset + length) of
// a take; edits apply in the order of seq. The first in_force of them are in
// force, the others were undone. The audio before the first edit is the
// audio content as stored, left alone while edits exist.
const char *const kSchemaV2Sql = R"sql(
CREATE TABLE takes (id INTEGER PRIMARY KEY, size INTEGER NOT NULL);
CREATE TABLE take_rows (id INTEGER PRIMARY KEY, take INTEGER NOT NULL, start INTEGER NOT NULL, data BLOB NOT NULL);
CREATE UNIQUE INDEX take_rows_by_start ON take_rows (take, start);
CREATE TABLE edits (seq INTEGER PRIMARY KEY, position INTEGER NOT NULL, removed INTEGER NOT NULL,
    take INTEGER NOT NULL, take_offset INTEGER NOT NULL, length INTEGER NOT NULL);
CREATE TABLE edit_state (id INTEGER PRIMARY KEY CHECK (id = 1), in_force INTEGER NOT NULL);
INSERT INTO edit_state (id, in_force) VALUES (1, 0);
)sql";

// FULL syncs the journal and the file, but the journal's removal, which is
// the commit, only reaches the disk with the folder: until then a power cut
// leaves a hot journal that rolls back a save already reported done.
constexpr const char *kSynchronous = "PRAGMA synchronous = EXTRA";


// Frozen: the column of each value.
const char *const kValueColumns[ValueCount] = {
    "file_number", "status", "percentage", "transcription_time", "player_position", "recorder_position",
    "record_time", "player_time", "priority", "sample_rate", "num_channels", "wave_format",
};

const char *const kSelectValues =
    "SELECT file_number, status, percentage, transcription_time, player_position, recorder_position,"
    " record_time, player_time, priority, sample_rate, num_channels, wave_format FROM file_values WHERE id = 1";

// Frozen: the indexes SQLite makes for the UNIQUE constraints above; their
// names are SQLite's, and the schema of each version has these.
const char *const kAutoIndexes[] = { "sqlite_autoindex_fields_1", "sqlite_autoindex_private_fields_1",
                                     "sqlite_autoindex_files_1", "sqlite_autoindex_markers_1" };

// The SQL of a schema entry as compared: blanks run together and dropped
// beside punctuation, and plain names unquoted (a table rebuilt by another
// tool and renamed into place reads 'CREATE TABLE "takes"'), so that only
// what the definition says counts. Text in single quotes is kept as it is.
std::string normalisedSql(std::string_view sql)
{
    auto isPunctuation = [](char c) { return c == '(' || c == ')' || c == ',' || c == ';' || c == '='; };
    auto isNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    std::string out;
    out.reserve(sql.size());
    bool blank = false;
    auto put = [&](std::string_view text) {
        if (blank && !out.empty() && !isPunctuation(out.back()) && !isPunctuation(text.front()))
            out += ' ';
        blank = false;
        out += text;
    };
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            blank = true;
            ++i;
        } else if (c == '\'' || c == '"') {
            std::size_t end = i + 1;
            while (end < sql.size() && sql[end] != c)
                ++end;
            const std::string_view inside = sql.substr(i + 1, end - i - 1);
            const bool plain = c == '"' && !inside.empty() && !(inside[0] >= '0' && inside[0] <= '9')
                && std::all_of(inside.begin(), inside.end(), isNameChar);
            put(plain ? inside : sql.substr(i, std::min(end + 1, sql.size()) - i));
            i = end + 1;
        } else {
            put(sql.substr(i, 1));
            ++i;
        }
    }
    return out;
}

struct SchemaEntry {
    std::string type;
    std::string name;
    std::string table;
    std::string sql; // normalised; empty for SQLite's own indexes
};

// The entries a schema's statements make, as sqlite_schema lists them.
void addSchemaEntries(std::vector<SchemaEntry> &entries, const char *schema)
{
    std::string_view rest(schema);
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string statement = normalisedSql(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::string_view words(statement);
        auto word = [&words] {
            const std::size_t cut = std::min(words.find_first_of(" ("), words.size());
            const std::string_view w = words.substr(0, cut);
            words = words.substr(std::min(cut + 1, words.size()));
            return std::string(w);
        };
        if (word() != "CREATE")
            continue;
        std::string type = word();
        if (type == "UNIQUE")
            type = word();
        SchemaEntry entry { type == "TABLE" ? "table" : "index", word(), {}, statement };
        if (entry.type == "index") {
            word(); // ON
            entry.table = word();
        } else {
            entry.table = entry.name;
        }
        entries.push_back(std::move(entry));
    }
}

const std::vector<SchemaEntry> &expectedSchema(std::int64_t version)
{
    static const std::array<std::vector<SchemaEntry>, 2> schemas = [] {
        std::vector<SchemaEntry> v1;
        addSchemaEntries(v1, kSchemaSql);
        for (const char *index : kAutoIndexes) {
            std::string table(index + std::strlen("sqlite_autoindex_"));
            table.resize(table.size() - 2);
            v1.push_back({ "index", index, table, {} });
        }
        std::vector<SchemaEntry> v2 = v1;
        addSchemaEntries(v2, kSchemaV2Sql);
        return std::array { v1, v2 };
    }();
    return schemas[version >= 2 ? 1 : 0];
}

std::atomic<bool (*)()> g_interruptCheck { nullptr };

// Long enough to ride out another process's short commit, short enough that
// a save on a file held open for writing elsewhere fails promptly (the
// driver's retry waits a second and tries once more).
constexpr int kBusyTimeoutMs = 200;

std::uint32_t readBigEndian(const unsigned char *p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

MkfStatus statusFromSqlite(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return MKF_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return MKF_BUSY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE: return MKF_DAMAGED;
    case SQLITE_FULL: return MKF_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return MKF_READ_ONLY;
    case SQLITE_TOOBIG: return MKF_TOO_LARGE;
    case SQLITE_IOERR: return MKF_IO_ERROR;
    case SQLITE_CANTOPEN: return MKF_CANNOT_OPEN;
    case SQLITE_INTERRUPT: return MKF_INTERRUPTED;
    case SQLITE_CONSTRAINT: return MKF_DAMAGED; // our own statements keep the constraints
    case SQLITE_ERROR: return MKF_DAMAGED;      // a statement that no longer fits the file
    default: return MKF_INTERNAL;
    }
}

void setInterruptCheck(bool (*interrupted)()) { g_interruptCheck = interrupted; }

bool interruptRequested()
{
    bool (*check)() = g_interruptCheck.load(std::memory_order_relaxed);
    return check && check();
}

// ---------------------------------------------------------------- Query

Query::Query(File &file, const char *sql) { m_stmt = file.prepared(sql, m_status); }

Query::~Query()
{
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
}

Query &Query::bind(int index, std::int64_t value)
{
    if (m_stmt)
        sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

Query &Query::bind(int index, std::string_view text)
{
    if (m_stmt)
        sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    return *this;
}

Query &Query::bindBlob(int index, const void *data, std::size_t size)
{
    if (m_stmt)
        sqlite3_bind_blob64(m_stmt, index, size ? data : "", size, SQLITE_STATIC);
    return *this;
}

Query &Query::bindNull(int index)
{
    if (m_stmt)
        sqlite3_bind_null(m_stmt, index);
    return *this;
}

int Query::step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE; }

MkfStatus Query::run()
{
    if (!m_stmt)
        return m_status;
    const int rc = sqlite3_step(m_stmt);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? MKF_OK : statusFromSqlite(rc);
}

std::int64_t Query::integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

std::string_view Query::text(int column) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string_view(p, std::size_t(n)) : std::string_view();
}

std::string_view Query::blob(int column) const
{
    const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string_view(p, std::size_t(n)) : std::string_view();
}

bool Query::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

int Query::type(int column) const { return sqlite3_column_type(m_stmt, column); }

// ---------------------------------------------------------------- File

MkfStatus File::open(const char *path, OpenMode mode, std::unique_ptr<File> &result, bool keepReading)
{
    result.reset();
    if (!path || !*path)
        return MKF_BAD_ARGUMENT;

    if (mode == OpenMode::Create) {
        // O_EXCL: never take over a file that is already there.
        const int fd = ::open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno == EEXIST ? MKF_EXISTS : MKF_CANNOT_OPEN;
        ::close(fd);
    } else {
        struct stat st;
        if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            return MKF_CANNOT_OPEN;
    }

    std::unique_ptr<File> file(new File);
    file->m_path = path;
    // No mutex of SQLite's own: every call into a file holds the library's.
    const int common = SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path, &file->m_db, SQLITE_OPEN_READWRITE | common, nullptr);
    if (rc != SQLITE_OK && mode != OpenMode::Create) {
        sqlite3_close_v2(file->m_db);
        file->m_db = nullptr;
        rc = sqlite3_open_v2(path, &file->m_db, SQLITE_OPEN_READONLY | common, nullptr);
        file->m_readOnly = true;
    }
    if (rc != SQLITE_OK) {
        if (mode == OpenMode::Create)
            ::unlink(path);
        return MKF_CANNOT_OPEN;
    }

    sqlite3 *db = file->m_db;
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxRowBytes);
    // A file from elsewhere may carry triggers, views or schema functions
    // meant to run in our process; none of them may.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    file->exec("PRAGMA cell_size_check = ON");
    // Often enough to stop within a fraction of a second when asked.
    sqlite3_progress_handler(db, 20000, &File::progress, file.get());

    MkfStatus status = MKF_OK;
    if (mode == OpenMode::Create) {
        status = file->create();
        // A new file's name is in its folder, which SQLite never syncs.
        if (status == MKF_OK)
            status = syncFolderOf(path);
        if (status != MKF_OK) {
            file.reset();
            ::unlink(path);
            return status;
        }
    }
    status = file->check(mode, keepReading);
    if (status != MKF_OK) {
        result = std::move(file); // for its problem(); the caller closes it
        return status;
    }
    result = std::move(file);
    return MKF_OK;
}

File::File() = default;

namespace {

// A writer killed before its journal's first sync leaves a journal whose
// header is still zero: SQLite wrote nothing into the file yet, takes such
// a journal for not hot and leaves it beside the file for good. It is
// removed at a clean close, while this connection holds the write lock, so
// that it is never another writer's journal in the making (a journal that
// was hot has been rolled back and removed by SQLite when the lock was
// taken).
void removeStaleJournal(sqlite3 *db, const std::string &path)
{
    const std::string journal = path + "-journal";
    if (::access(journal.c_str(), F_OK) != 0)
        return;
    // A file busy with another writer keeps its journal; closing never waits.
    sqlite3_busy_timeout(db, 0);
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return;
    const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        unsigned char header[28] = {};
        const ssize_t got = ::read(fd, header, sizeof header);
        ::close(fd);
        // SQLite's own test: a journal is hot only if its first byte is not 0.
        if (got == 0 || (got > 0 && header[0] == 0))
            ::unlink(journal.c_str());
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace

File::~File()
{
    ++m_uninterruptible;
    for (auto &[sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (m_db && !m_readOnly)
        removeStaleJournal(m_db, m_path);
    sqlite3_close_v2(m_db);
}

MkfStatus File::create()
{
    // The page size must be chosen before the first table exists.
    MkfStatus status = readyToWrite();
    if (status == MKF_OK)
        status = exec("PRAGMA page_size = 4096");
    if (status == MKF_OK)
        status = exec("PRAGMA journal_mode = DELETE");
    if (status != MKF_OK)
        return status;
    if ((status = exec("BEGIN IMMEDIATE")) != MKF_OK)
        return status;
    std::random_device random;
    std::int64_t fileNumber = std::int64_t(random() & 0x7fffffff);
    if (fileNumber == 0)
        fileNumber = 1;
    const std::string values = "INSERT INTO file_values VALUES (1, " + std::to_string(fileNumber)
        + ", 0, 0, 0, 0, 0, 0, 0, 0, 16000, 1, " + std::to_string(int(MKF_WAVE_PCM_S16)) + ")";
    const std::string header = "PRAGMA application_id = " + std::to_string(kApplicationId)
        + "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
    for (const std::string &sql : { std::string(kSchemaSql), std::string(kSchemaV2Sql), values, header }) {
        if ((status = exec(sql.c_str())) != MKF_OK) {
            exec("ROLLBACK");
            return status;
        }
    }
    return exec("COMMIT");
}

MkfStatus File::check(OpenMode mode, bool keepReading)
{
    // The checks read under one lock rather than taking it for each; the
    // first read also rolls back what a killed writer left behind.
    if (MkfStatus status = beginReading(); status != MKF_OK)
        return status;
    struct EndReading {
        File &file;
        bool keep = false;
        ~EndReading()
        {
            if (!keep)
                file.endReading();
        }
    } endReading { *this };
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
    {
        Query q(*this, "PRAGMA application_id");
        if (!q)
            return q.status() == MKF_DAMAGED ? MKF_NOT_OURS : q.status();
        const int rc = q.step();
        if (rc != SQLITE_ROW)
            return (rc & 0xff) == SQLITE_NOTADB ? MKF_NOT_OURS : statusFromSqlite(rc);
        applicationId = q.integer(0);
    }
    if (applicationId != kApplicationId)
        return MKF_NOT_OURS;
    // Set here, not at the connection's start: the setting reads the
    // schema, which inside the checks' read costs no lock of its own.
    exec("PRAGMA cache_size = -8192");
    {
        Query q(*this, "PRAGMA user_version");
        if (q.step() != SQLITE_ROW)
            return MKF_DAMAGED;
        version = q.integer(0);
    }
    if (version > kSchemaVersion)
        return MKF_NEWER_VERSION;
    if (version < 1)
        return MKF_DAMAGED;
    if (MkfStatus status = checkTruncation(); status != MKF_OK)
        return status;
    bool wal = false;
    {
        Query q(*this, "PRAGMA journal_mode");
        wal = q.step() == SQLITE_ROW && q.text(0) == "wal";
    }
    // Ours are rollback-journal files; one switched to WAL by some other
    // tool is switched back while nobody else has it open.
    if (wal && !m_readOnly) {
        // The journal mode cannot change inside a transaction; the change
        // writes the file.
        if (readyToWrite() == MKF_OK)
            exec("PRAGMA journal_mode = DELETE");
        if (MkfStatus status = beginReading(); status != MKF_OK)
            return status;
    }
    if (MkfStatus status = checkSchema(version); status != MKF_OK)
        return status;
    if (MkfStatus status = loadValues(); status != MKF_OK)
        return status;
    if (mode == OpenMode::Fast) {
        endReading.keep = keepReading;
        return MKF_OK;
    }

    // The full open reads the small tables through once, so a file whose
    // lists are damaged is refused here rather than half-read later, and
    // reads the edit list, so a recording that does not hold together is
    // known (GetMKFDamage) before anything plays it. Audio, attachments and
    // embedded files' bytes (the chunks) are not touched.
    if (MkfStatus status = checkValueTypes(version); status != MKF_OK)
        return status;
    const char *const checks[] = {
        "SELECT count(*) = 1 FROM contents WHERE id = 1",
        "SELECT count(*) = 0 FROM files WHERE content NOT IN (SELECT id FROM contents) OR content = 1",
        ("SELECT count(*) = 0 FROM markers WHERE attachment IS NOT NULL"
         " AND (attachment NOT IN (SELECT id FROM contents) OR attachment = 1)"),
    };
    // One statement for all of them: each statement compiled costs a
    // command's start-up more than its reading does.
    static const std::string all = [&checks] {
        std::string sql = "SELECT 1";
        for (const char *check : checks)
            sql += std::string(" AND (") + check + ")";
        return sql;
    }();
    {
        Query q(*this, all.c_str());
        if (!q)
            return MKF_DAMAGED;
        const int rc = q.step();
        if (rc != SQLITE_ROW) {
            const MkfStatus status = statusFromSqlite(rc);
            return status == MKF_BUSY || status == MKF_INTERRUPTED ? status : MKF_DAMAGED;
        }
        if (q.integer(0) != 1) {
            m_problem = "its embedded files or attachments name contents it does not have";
            return MKF_DAMAGED;
        }
    }
    std::string damage;
    if (MkfStatus status = checkRecording(*this, damage); status != MKF_OK && status != MKF_DAMAGED)
        return status;
    endReading.keep = keepReading;
    return MKF_OK;
}

MkfStatus File::checkSchema(std::int64_t version)
{
    // Every table and index exactly as the file's version defines it, and
    // nothing else: a table rebuilt with a generated column, an index on an
    // expression, a partial index or the planner's statistics would run
    // another program's expressions (or steer our statements) at each read
    // and write. Triggers and views are off, but are not ours either.
    const std::vector<SchemaEntry> &expected = expectedSchema(version);
    std::vector<bool> seen(expected.size(), false);
    Query q(*this, "SELECT type, name, tbl_name, sql FROM sqlite_schema");
    if (!q)
        return q.status() == MKF_DAMAGED ? MKF_NOT_OURS : q.status();
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        const std::string_view type = q.text(0), name = q.text(1);
        const auto it = std::find_if(expected.begin(), expected.end(),
                                     [&](const SchemaEntry &e) { return e.name == name; });
        if (it == expected.end()) {
            m_problem = std::string(type == "index" ? "it has an " : "it has a ") + std::string(type) + " "
                + std::string(name) + " that dictkit does not make";
            return MKF_NOT_OURS;
        }
        seen[std::size_t(it - expected.begin())] = true;
        if (type != it->type) {
            m_problem = "it has no " + it->type + " " + it->name + " (a " + std::string(type) + " of that name instead)";
            return MKF_DAMAGED;
        }
        if (type == it->type && q.text(2) == it->table && (q.isNull(3) ? std::string() : normalisedSql(q.text(3))) == it->sql)
            continue;
        m_problem = "its " + std::string(type) + " " + std::string(name) + " is not as dictkit defines it";
        if (type == "table") {
            Query generated(*this, "SELECT count(*) FROM pragma_table_xinfo(?1) WHERE hidden IN (2, 3)");
            generated.bind(1, name);
            if (generated.step() == SQLITE_ROW && generated.integer(0) > 0)
                m_problem += " (it has a generated column)";
        }
        return MKF_NOT_OURS;
    }
    if (rc != SQLITE_DONE) {
        const MkfStatus status = statusFromSqlite(rc);
        return status == MKF_DAMAGED ? MKF_NOT_OURS : status;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!seen[i]) {
            m_problem = (expected[i].type == "index" ? "it has no index " : "it has no table ") + expected[i].name;
            return MKF_DAMAGED;
        }
    }
    return MKF_OK;
}

MkfStatus File::checkValueTypes(std::int64_t version)
{
    // Columns hold what their declared type says: a number stored as text
    // reads as 0 and would play as if it were sound. The tables of the
    // contents' bytes are checked through their indexes, which hold every
    // number column, without reading the bytes; the edit list as it is read.
    // (A sealed value of another type is a private field that does not
    // open, which is kept as such.)
    static const char *const v1Checks[][2] = {
        { "fields", "SELECT 1 FROM fields WHERE typeof(name) <> 'text' OR typeof(value) <> 'text'" },
        { "private_fields", "SELECT 1 FROM private_fields WHERE typeof(name) <> 'text'" },
        { "contents", "SELECT 1 FROM contents WHERE typeof(size) <> 'integer'" },
        { "chunks", "SELECT 1 FROM chunks INDEXED BY chunks_by_content WHERE typeof(content) <> 'integer'"
                    " OR typeof(seq) <> 'integer'" },
        { "files", "SELECT 1 FROM files WHERE typeof(name) <> 'text' OR typeof(position) <> 'integer'"
                   " OR typeof(content) <> 'integer'" },
        { "markers", "SELECT 1 FROM markers WHERE typeof(key) <> 'text' OR typeof(position) <> 'integer'"
                     " OR typeof(data_type) <> 'integer' OR typeof(text) <> 'text'"
                     " OR typeof(attachment) NOT IN ('integer', 'null') OR typeof(attachment_text) <> 'text'" },
    };
    static const char *const v2Checks[][2] = {
        { "takes", "SELECT 1 FROM takes WHERE typeof(size) <> 'integer'" },
        { "take_rows", "SELECT 1 FROM take_rows INDEXED BY take_rows_by_start WHERE typeof(take) <> 'integer'"
                       " OR typeof(start) <> 'integer'" },
        { "edit_state", "SELECT 1 FROM edit_state WHERE typeof(in_force) <> 'integer'" },
    };
    // One statement: the name of the first table with a value of another type.
    static const auto statement = [](bool v2) {
        std::string sql = "SELECT name FROM (";
        const char *unionAll = "";
        auto add = [&](const char *const check[2]) {
            sql += unionAll + std::string("SELECT '") + check[0] + "' AS name WHERE EXISTS (" + check[1] + ")";
            unionAll = " UNION ALL ";
        };
        for (const auto &check : v1Checks)
            add(check);
        if (v2)
            for (const auto &check : v2Checks)
                add(check);
        return sql + ") LIMIT 1";
    };
    static const std::string v1 = statement(false), v2 = statement(true);
    Query q(*this, version >= 2 ? v2.c_str() : v1.c_str());
    if (!q)
        return MKF_DAMAGED;
    const int rc = q.step();
    if (rc == SQLITE_DONE)
        return MKF_OK;
    if (rc != SQLITE_ROW) {
        const MkfStatus status = statusFromSqlite(rc);
        return status == MKF_BUSY || status == MKF_INTERRUPTED ? status : MKF_DAMAGED;
    }
    m_problem = "its table " + std::string(q.text(0)) + " holds a value of another type than the column's";
    return MKF_DAMAGED;
}

int File::progress(void *file)
{
    return static_cast<File *>(file)->m_uninterruptible == 0 && interruptRequested() ? 1 : 0;
}

MkfStatus File::checkTruncation()
{
    // SQLite reads pages past the end of a cut-off file as zeros; the size
    // the header records tells such a file apart without reading it all.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return MKF_CANNOT_OPEN;
    unsigned char header[100];
    std::size_t got = 0;
    const MkfStatus status = readFull(fd, header, sizeof header, got);
    struct stat st;
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (status != MKF_OK || !stated)
        return MKF_IO_ERROR;
    if (got < sizeof header)
        return MKF_DAMAGED;
    std::uint32_t pageSize = readBigEndian(header + 16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    const std::uint32_t changeCounter = readBigEndian(header + 24, 4);
    const std::uint32_t pages = readBigEndian(header + 28, 4);
    const std::uint32_t validFor = readBigEndian(header + 92, 4);
    if (changeCounter == validFor && pages > 0 && std::int64_t(pages) * pageSize > std::int64_t(st.st_size))
        return MKF_DAMAGED;
    return MKF_OK;
}

sqlite3_stmt *File::prepared(const char *sql, MkfStatus &status)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        status = MKF_OK;
        return it->second;
    }
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        status = rc == SQLITE_OK ? MKF_INTERNAL : statusFromSqlite(rc);
        return nullptr;
    }
    m_statements.emplace(sql, stmt);
    status = MKF_OK;
    return stmt;
}

MkfStatus File::exec(const char *sql)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return statusFromSqlite(rc);
}

std::int64_t File::dataVersion()
{
    Query q(*this, "PRAGMA data_version");
    return q.step() == SQLITE_ROW ? q.integer(0) : -1;
}

MkfStatus File::loadValues()
{
    Query q(*this, kSelectValues);
    if (!q)
        return MKF_DAMAGED;
    const int rc = q.step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? MKF_DAMAGED : statusFromSqlite(rc);
    for (int i = 0; i < ValueCount; ++i) {
        if (q.type(i) != SQLITE_INTEGER) {
            m_problem = std::string("its value ") + kValueColumns[i] + " is not a whole number";
            return MKF_DAMAGED;
        }
    }
    for (int i = 0; i < ValueCount; ++i) {
        if (!(m_dirty & (1u << i)))
            m_values[i] = q.integer(i);
    }
    m_valuesVersion = dataVersion();
    return MKF_OK;
}

std::int64_t File::value(Value which)
{
    if (!(m_dirty & (1u << which)) && !m_inTransaction && dataVersion() != m_valuesVersion)
        loadValues();
    return m_values[which];
}

MkfStatus File::setValue(Value which, std::int64_t value)
{
    if (m_readOnly)
        return MKF_READ_ONLY;
    m_values[which] = value;
    m_dirty |= 1u << which;
    // The edit list is whole frames of the wave parameters: checked again
    // under new ones.
    if ((which == WaveFormat || which == NumChannels) && m_editList)
        m_editList->invalidate();
    return MKF_OK;
}

EditList &File::editList()
{
    if (!m_editList)
        m_editList = std::make_unique<EditList>();
    return *m_editList;
}

MkfStatus File::beginReading()
{
    if (m_inTransaction || m_reading)
        return MKF_OK;
    // Deferred: the shared lock is taken by the first read and kept.
    if (MkfStatus status = exec("BEGIN DEFERRED"); status != MKF_OK)
        return status;
    m_reading = true;
    return MKF_OK;
}

void File::endReading()
{
    if (!m_reading)
        return;
    m_reading = false;
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
}

MkfStatus File::readyToWrite()
{
    endReading();
    // Set at the first write, not at the open: the setting reads the schema
    // (a lock of its own for a file only looked at) and cannot change
    // inside a transaction, where the checks run.
    if (!m_syncSet) {
        if (MkfStatus status = exec(kSynchronous); status != MKF_OK)
            return status;
        m_syncSet = true;
    }
    return MKF_OK;
}

MkfStatus File::beginTransaction()
{
    // A change takes the file for writing from its start; what was read
    // before it may be stale by then, which the values' version check sees.
    if (MkfStatus status = readyToWrite(); status != MKF_OK)
        return status;
    if (MkfStatus status = exec("BEGIN IMMEDIATE"); status != MKF_OK)
        return status;
    m_inTransaction = true;
    ++m_transaction;
    // A file of an older schema is brought up to ours inside the first
    // transaction that changes it: the save writes the new version, a close
    // without a save leaves the file as it was.
    std::int64_t version = 0;
    {
        Query q(*this, "PRAGMA user_version");
        if (q.step() != SQLITE_ROW)
            version = -1;
        else
            version = q.integer(0);
    }
    MkfStatus status = version < 1 || version > kSchemaVersion ? MKF_DAMAGED : MKF_OK;
    if (status == MKF_OK && version < 2)
        status = exec(kSchemaV2Sql);
    if (status == MKF_OK && version < kSchemaVersion)
        status = exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    if (status != MKF_OK) {
        exec("ROLLBACK");
        m_inTransaction = false;
    }
    return status;
}

MkfStatus File::beginChange()
{
    if (m_readOnly)
        return MKF_READ_ONLY;
    if (m_lost != MKF_OK)
        return m_lost;
    if (!m_inTransaction) {
        if (MkfStatus status = beginTransaction(); status != MKF_OK)
            return status;
    }
    m_markerKeysValid = false;
    return exec("SAVEPOINT change");
}

MkfStatus File::endChange(MkfStatus status)
{
    ++m_uninterruptible;
    struct Restore {
        int &count;
        ~Restore() { --count; }
    } restore { m_uninterruptible };
    m_markerKeysValid = false;
    if (status == MKF_OK) {
        const int rc = sqlite3_exec(m_db, "RELEASE change", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            return MKF_OK;
        noteLostTransaction(rc);
        return statusFromSqlite(rc);
    }
    const int rc = sqlite3_exec(m_db, "ROLLBACK TO change; RELEASE change", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        noteLostTransaction(rc);
    if (sqlite3_get_autocommit(m_db))
        noteLostTransaction(SQLITE_IOERR);
    return status;
}

void File::noteLostTransaction(int rc)
{
    // After some failures (disk full, I/O errors) SQLite rolls back the whole
    // transaction; the changes held before are gone, and a later save must
    // not pretend otherwise.
    if (m_inTransaction && sqlite3_get_autocommit(m_db)) {
        m_inTransaction = false;
        m_lost = statusFromSqlite(rc) == MKF_OK ? MKF_IO_ERROR : statusFromSqlite(rc);
    }
}

MkfStatus File::save()
{
    // A save asked for is finished: stopping it half-way would only cost
    // the changes it was about to keep.
    ++m_uninterruptible;
    struct Restore {
        int &count;
        ~Restore() { --count; }
    } restore { m_uninterruptible };
    if (m_lost != MKF_OK)
        return m_lost;
    if (!m_inTransaction && m_dirty == 0)
        return MKF_OK;
    if (m_readOnly)
        return MKF_READ_ONLY;
    if (!m_inTransaction) {
        if (MkfStatus status = beginTransaction(); status != MKF_OK)
            return status;
    }
    if (m_editList) {
        if (MkfStatus status = packAppendedRows(*this); status != MKF_OK)
            return status;
    }
    if (m_dirty) {
        std::string sql = "UPDATE file_values SET ";
        bool first = true;
        for (int i = 0; i < ValueCount; ++i) {
            if (m_dirty & (1u << i)) {
                sql += (first ? "" : ", ") + std::string(kValueColumns[i]) + " = " + std::to_string(m_values[i]);
                first = false;
            }
        }
        sql += " WHERE id = 1";
        const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            noteLostTransaction(rc);
            return statusFromSqlite(rc);
        }
    }
    const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && !(rc == SQLITE_IOERR_DELETE && finishCommit())) {
        // A busy commit keeps the transaction for the next try.
        noteLostTransaction(rc);
        return statusFromSqlite(rc);
    }
    m_inTransaction = false;
    m_dirty = 0;
    m_valuesVersion = dataVersion();
    return MKF_OK;
}

// The journal's removal is what commits a save: the file holds the new
// pages, synced, before SQLite removes it. A share's client (SMB through
// FUSE) refuses the removal for a moment while it still holds the journal
// just closed; SQLite then reports the commit failed and leaves the journal
// hot, to roll the save back at the next look. This connection still has
// the file locked, so the journal is nobody else's: removed here, tried
// again for up to two seconds, the save stands. False when it stays.
bool File::finishCommit()
{
    const std::string journal = m_path + "-journal";
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (::unlink(journal.c_str()) == 0 || errno == ENOENT)
            return syncFolderOf(m_path) == MKF_OK;
        ::usleep(50000);
    }
    return false;
}

MkfStatus File::compact()
{
    if (MkfStatus status = save(); status != MKF_OK)
        return status;
    if (m_readOnly)
        return MKF_READ_ONLY;
    // VACUUM cannot run inside a transaction, and writes the whole file.
    if (MkfStatus status = readyToWrite(); status != MKF_OK)
        return status;
    if (MkfStatus status = vacuumKeepsEveryTable(); status != MKF_OK)
        return status;
    // A file without free pages is compact already; a rebuild would only
    // write it all again. One that cannot be written is refused all the
    // same, as a compaction always was.
    if (sqlite3_db_readonly(m_db, "main") == 0) {
        Query q(*this, "PRAGMA freelist_count");
        if (q && q.step() == SQLITE_ROW && q.integer(0) == 0)
            return MKF_OK;
    }
    return exec("VACUUM");
}

MkfStatus File::vacuumKeepsEveryTable()
{
    // VACUUM, and VACUUM INTO, rebuild a table only from a statement that
    // begins "CRE" in capitals (SQLite's guard against statements planted in
    // a schema), and never a virtual one. Any other spelling reads the same
    // everywhere else, so such a file opens and works, and a compaction
    // would leave the table and its rows behind without a word.
    Query q(*this, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"
                   " AND (substr(sql, 1, 3) IS NOT 'CRE' OR coalesce(rootpage, 1) <= 0)");
    const int rc = q.step();
    if (rc != SQLITE_ROW)
        return q ? statusFromSqlite(rc) : q.status();
    return q.integer(0) == 0 ? MKF_OK : MKF_DAMAGED;
}

MkfStatus File::writeCompactCopy(const char *path)
{
    if (MkfStatus status = save(); status != MKF_OK)
        return status;
    endReading(); // VACUUM cannot run inside a transaction
    MkfStatus status = vacuumKeepsEveryTable();
    if (status != MKF_OK)
        return status;
    {
        Query q(*this, "VACUUM INTO ?1");
        if (!q)
            return q.status();
        q.bind(1, std::string_view(path));
        status = q.run();
    }
    if (status != MKF_OK)
        return status;
    // The copy is on disk, its name in its folder, before anyone is told.
    return syncFileAndFolder(path);
}

MkfStatus File::markerKeys(const std::vector<std::string> *&keys)
{
    const std::int64_t version = dataVersion();
    if (!m_markerKeysValid || version != m_markerKeysVersion) {
        m_markerKeys.clear();
        Query q(*this, "SELECT key FROM markers ORDER BY position, id");
        if (!q)
            return q.status();
        int rc;
        while ((rc = q.step()) == SQLITE_ROW)
            m_markerKeys.emplace_back(q.text(0));
        if (rc != SQLITE_DONE) {
            m_markerKeys.clear();
            return statusFromSqlite(rc);
        }
        m_markerKeysValid = true;
        m_markerKeysVersion = version;
    }
    keys = &m_markerKeys;
    return MKF_OK;
}

} // namespace mkf
