// The operations of mkfformat: the table of open files behind the file keys,
// argument checks, and each operation expressed on an open mkf::File.
#include "mkfformat/mkfformat.h"
#include "mkfformat/mkffile.h"
#include "mkfformat/editlist.h"

#include <sodium.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using mkf::Change;
using mkf::File;
using mkf::Query;

namespace {

// One lock for the whole library, created on first use. Every public operation that reaches the
// open-file table, the key or a File takes it. So calls on different files also run one at a time.
std::mutex &apiMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Owns each open File under its key. Erasing an entry runs that File's destructor.
std::map<MKFKey, std::unique_ptr<File>> &openFiles()
{
    static std::map<MKFKey, std::unique_ptr<File>> files;
    return files;
}

// The next key to try. It stays within 1..INT32_MAX and wraps back to 1 after INT32_MAX. It is
// only read and written under apiMutex.
MKFKey g_nextKey = 1;
// These are per thread, so each thread reads the outcome of its own last open. That is why
// MkfLastOpenStatus and MkfLastOpenReason need no lock.
thread_local MkfStatus t_lastOpenStatus = MKF_OK;
thread_local std::string t_lastOpenReason;

// Runs f on the open file of key under the library's lock; fail for key 0
// or a key that is not open.
template <class R, class F>
R withFile(MKFKey key, R fail, F &&f)
{
    // The lock stays held while f runs. f must not call a public operation that takes apiMutex
    // again: a std::mutex is not recursive.
    std::lock_guard lock(apiMutex());
    auto it = openFiles().find(key);
    // Key 0 always fails. openWith returns 0 for a failed open, and the key loop never hands out
    // 0.
    if (key == 0 || it == openFiles().end())
        return fail;
    // Whatever f returns is returned as R. Each lambda's result must convert to the type of the
    // fail value.
    return f(*it->second);
}

// Opens under the lock, so the search for a free key and the insertion cannot race with another
// open or close.
MKFKey openWith(const char *path, mkf::OpenMode mode, bool keepReading = false)
{
    std::lock_guard lock(apiMutex());
    std::unique_ptr<File> file;
    // Every open, failing or not, overwrites this thread's last status.
    t_lastOpenStatus = File::open(path, mode, file, keepReading);
    // A reason is kept only for a failed open that left the refused File behind. A success or a
    // bare failure clears it.
    t_lastOpenReason = t_lastOpenStatus != MKF_OK && file ? file->problem() : std::string();
    if (t_lastOpenStatus != MKF_OK)
        return 0;
    auto &files = openFiles();
    // Skips keys still in use. For example, after wrapping from INT32_MAX to 1 while key 1 is
    // open, it moves on to 2. Keys also stay positive, so 0 keeps meaning failure.
    while (g_nextKey <= 0 || files.count(g_nextKey))
        g_nextKey = g_nextKey == INT32_MAX ? 1 : g_nextKey + 1;
    const MKFKey key = g_nextKey;
    // Moves past the key just given out: key 7 leaves 8 as the next try, and INT32_MAX leaves 1.
    g_nextKey = key == INT32_MAX ? 1 : key + 1;
    // Ownership moves into the table; the local pointer is empty afterwards.
    files.emplace(key, std::move(file));
    return key;
}

// A null pointer fails. The text is checked only up to its first NUL, since the string_view is
// built from a C string. isName also refuses the empty string.
bool isText(const char *text) { return text && mkf::isValidUtf8(text); }
bool isName(const char *name) { return isText(name) && *name; }

// Saturates instead of wrapping. A stored 5000000000 is reported as 2147483647, and -5000000000 as
// INT32_MIN.
std::int32_t clamp32(std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }
std::int16_t clamp16(std::int64_t v) { return std::int16_t(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX)); }

// An unknown key reads as 0, the same as a stored 0.
std::int32_t getValue(MKFKey key, mkf::Value which)
{
    return withFile(key, std::int32_t(0), [&](File &f) { return clamp32(f.value(which)); });
}

// The key is looked up before the range check. An unknown key therefore gives MKF_NO_FILE even for
// a value out of range. A refused value leaves the pending value unchanged.
MkfStatus setValue(MKFKey key, mkf::Value which, std::int64_t value, std::int64_t min, std::int64_t max)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        return value < min || value > max ? MKF_BAD_ARGUMENT : f.setValue(which, value);
    });
}

// A count read with SELECT count(*), as the 16-bit counts of the interface.
std::int64_t count(File &f, const char *sql, std::string_view bound = {})
{
    // With an empty bound nothing is bound and ?1 stays NULL. No row or a failed step counts as 0.
    Query q(f, sql);
    if (!bound.empty())
        q.bindBlob(1, bound.data(), bound.size());
    return q.step() == SQLITE_ROW ? q.integer(0) : 0;
}

// The text in column 0 of the first row, copied out; 0 without a row.
std::int16_t textOut(Query &q, char *buffer, std::int32_t size)
{
    // Without a row the caller still gets an emptied buffer and the length copyOut reports for
    // nothing.
    if (q.step() != SQLITE_ROW)
        return mkf::copyOut({}, buffer, size);
    return mkf::copyOut(q.text(0), buffer, size);
}

// Used as a fail value of withFile. Arguments are evaluated before the lock is taken, so the
// buffer is emptied even for an unknown key. On success it is written over.
std::int16_t emptyOut(char *buffer, std::int32_t size) { return mkf::copyOut({}, buffer, size); }

// stat follows symbolic links, so a link to a folder counts as a folder.
bool isFolder(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The content goes into a file beside the target and is renamed into place only by commit. An
// early return on a failed open or write never reaches the rename, so the target is left as it
// was.
MkfStatus extractContent(File &f, std::int64_t content, const std::string &target, MkfExisting existing = MKF_REPLACE_EXISTING)
{
    mkf::OutputFile out;
    if (MkfStatus status = out.open(target, existing != MKF_KEEP_EXISTING); status != MKF_OK)
        return status;
    if (MkfStatus status = mkf::writeContentToFd(f, content, out.fd()); status != MKF_OK)
        return status;
    return out.commit();
}

// The content of an embedded file, or -1.
std::int64_t embeddedContent(File &f, std::string_view name)
{
    // Gives -1 both for no such name and for a step that failed.
    Query q(f, "SELECT content FROM files WHERE name = ?1");
    q.bind(1, name);
    return q.step() == SQLITE_ROW ? q.integer(0) : -1;
}

// The attachment of a marker: -1 for no such marker, 0 for none.
std::int64_t attachmentOf(File &f, std::string_view markerKey)
{
    // -1 is kept for a missing marker, so callers can tell "no marker" from "no attachment".
    Query q(f, "SELECT attachment FROM markers WHERE key = ?1");
    q.bind(1, markerKey);
    if (q.step() != SQLITE_ROW)
        return -1;
    // A NULL attachment and a negative one in a damaged file both read as 0, meaning none. For
    // example, -3 reads as 0 and nothing is ever dropped for it.
    return q.isNull(0) ? 0 : std::max<std::int64_t>(q.integer(0), 0);
}

// Callers pass the result to change.finish. An MKF_DAMAGED here therefore takes back the row
// change that came before it in the same change.
MkfStatus dropContent(File &f, std::int64_t content)
{
    // Two rows of a damaged file may point at the audio or at one content;
    // the audio is never dropped for them.
    if (content <= 0)
        return MKF_OK;
    if (content == mkf::kAudioContent)
        return MKF_DAMAGED;
    return mkf::deleteContent(f, content);
}

// The texts of fields and private fields, kept with the 16-bit length of the
// fixed operations (at most 32767 bytes) or the 32-bit one of their twins.
template <class Length>
Length keepText(std::string_view text, char *buffer, std::int32_t size)
{
    // Chosen at compile time: a 2-byte Length uses the 16-bit copy, any other uses the 32-bit one.
    if constexpr (sizeof(Length) == sizeof(std::int16_t))
        return mkf::copyOut(text, buffer, size);
    else
        return mkf::copyOutLong(text, buffer, size);
}

template <class Length>
Length firstText(Query &q, char *buffer, std::int32_t size)
{
    // No row, or a failed step, copies out the empty text.
    return keepText<Length>(q.step() == SQLITE_ROW ? q.text(0) : std::string_view(), buffer, size);
}

template <class Length>
Length fieldName(MKFKey key, std::int32_t index, char *buffer, std::int32_t size)
{
    // The fail value empties the buffer before the lock is taken. A negative index is answered the
    // same way without a query.
    return withFile(key, keepText<Length>({}, buffer, size), [&](File &f) {
        if (index < 0)
            return keepText<Length>({}, buffer, size);
        // Fields are numbered in id order: index 0 is the field with the smallest id. An offset
        // past the last field gives no row and so an empty name.
        Query q(f, "SELECT name FROM fields ORDER BY id LIMIT 1 OFFSET ?1");
        q.bind(1, index);
        return firstText<Length>(q, buffer, size);
    });
}

template <class Length>
Length fieldValue(MKFKey key, const char *name, char *buffer, std::int32_t size)
{
    // A null, empty or invalid name reads as an empty value rather than an error.
    return withFile(key, keepText<Length>({}, buffer, size), [&](File &f) {
        if (!isName(name))
            return keepText<Length>({}, buffer, size);
        Query q(f, "SELECT value FROM fields WHERE name = ?1");
        q.bind(1, std::string_view(name));
        return firstText<Length>(q, buffer, size);
    });
}

template <class Length>
Length privateFieldName(MKFKey key, std::int32_t index, char *buffer, std::int32_t size)
{
    // Only rows sealed under the key tag in force are numbered. Fields under another key are
    // skipped, matching the count GetNumMKFPrivateFields gives, so indexes from 0 to that count
    // minus 1 each name a field.
    return withFile(key, keepText<Length>({}, buffer, size), [&](File &f) {
        if (index < 0)
            return keepText<Length>({}, buffer, size);
        const std::string tag = mkf::keyTag();
        Query q(f, "SELECT name FROM private_fields WHERE key_tag = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
        q.bindBlob(1, tag.data(), tag.size()).bind(2, index);
        return firstText<Length>(q, buffer, size);
    });
}

template <class Length>
Length privateFieldValue(MKFKey key, const char *name, char *buffer, std::int32_t size)
{
    return withFile(key, keepText<Length>({}, buffer, size), [&](File &f) {
        if (!isName(name))
            return keepText<Length>({}, buffer, size);
        // The first row of the name sealed under the key in force; the key
        // is looked up only once such a field is there.
        Query q(f, "SELECT key_tag, nonce, sealed FROM private_fields WHERE +name = ?1");
        q.bind(1, std::string_view(name));
        bool found = false;
        // The loop stops on the first row whose tag matches, so columns 1 and 2 are read from that
        // row below. When no row matches, !found short-circuits before they are read.
        while (!found && q.step() == SQLITE_ROW)
            found = q.blob(0) == mkf::keyTag();
        std::string value;
        if (!found || !mkf::unseal(name, q.blob(1), q.blob(2), value))
            return keepText<Length>({}, buffer, size);
        const Length kept = keepText<Length>(value, buffer, size);
        // The opened value is wiped before the string is freed. Only the copy in the caller's
        // buffer remains.
        sodium_memzero(value.data(), value.size());
        return kept;
    });
}

// Whether the private field name exists, and if so whether it opens under
// the key in force.
MkfStatus privateFieldState(File &f, std::string_view name, MkfPrivateFieldState &state)
{
    // With no row of the name the loop does not run, and the result is MKF_OK with ABSENT.
    state = MKF_PRIVATE_ABSENT;
    // The table is read row by row, not through the index on names: in a
    // damaged file the index may have lost the row, and a protected field
    // the lookup misses would be written over as if it were not there.
    // Every row of the name must open for the field to count as open.
    Query q(f, "SELECT key_tag, nonce, sealed FROM private_fields WHERE +name = ?1");
    q.bind(1, name);
    int rc = SQLITE_ROW;
    // The order of the rows does not matter. Rows (open, sealed) give OPEN then SEALED. Rows
    // (sealed, open) give SEALED, and OPEN is never set over it, because OPEN only replaces
    // ABSENT.
    while ((rc = q.step()) == SQLITE_ROW) {
        // The sealing library is started only once a row of the name is found, so a file without
        // one needs none. If it cannot start, the state goes back to ABSENT with MKF_CRYPTO.
        if (!mkf::startSodium()) {
            state = MKF_PRIVATE_ABSENT;
            return MKF_CRYPTO;
        }
        std::string value;
        const bool opens = q.blob(0) == mkf::keyTag() && mkf::unseal(name, q.blob(1), q.blob(2), value);
        // Wiped whether the row opened or not.
        sodium_memzero(value.data(), value.size());
        if (!opens)
            state = MKF_PRIVATE_SEALED;
        else if (state == MKF_PRIVATE_ABSENT)
            state = MKF_PRIVATE_OPEN;
    }
    if (rc != SQLITE_DONE) {
        state = MKF_PRIVATE_ABSENT;
        // If the statement could not be prepared, the Query's own status says why. Otherwise the
        // step's SQLite code is converted.
        return q ? mkf::statusFromSqlite(rc) : q.status();
    }
    return MKF_OK;
}

// Seals value under name; one of that name that does not open under the key
// in force is written over only when overSealed says so.
MkfStatus putPrivateField(File &f, const char *name, const char *value, bool overSealed)
{
    // Checked before the Change, so a bad argument begins no transaction.
    if (!isName(name) || !isText(value))
        return MKF_BAD_ARGUMENT;
    // From here every return goes through change.finish. An early return without it would end the
    // change as MKF_INTERNAL.
    Change change(f);
    if (change.status() != MKF_OK)
        return change.status();
    MkfPrivateFieldState state = MKF_PRIVATE_ABSENT;
    if (MkfStatus status = privateFieldState(f, name, state); status != MKF_OK)
        return change.finish(status);
    // Add refuses to overwrite a field it cannot open; Replace writes over it.
    if (state == MKF_PRIVATE_SEALED && !overSealed)
        return change.finish(MKF_SEALED);
    std::string nonce;
    const std::string sealed = mkf::seal(name, value, nonce);
    const std::string tag = mkf::keyTag();
    // A field that is there is updated where it is, found as the state was:
    // the insert's conflict test goes through the index, which a damaged
    // file may lack, and would add a second field of the name.
    Query q(f, state == MKF_PRIVATE_ABSENT
                   ? "INSERT INTO private_fields (name, key_tag, nonce, sealed) VALUES (?1, ?2, ?3, ?4)"
                     " ON CONFLICT (name) DO UPDATE SET key_tag = excluded.key_tag, nonce = excluded.nonce,"
                     " sealed = excluded.sealed"
                   : "UPDATE private_fields SET key_tag = ?2, nonce = ?3, sealed = ?4 WHERE +name = ?1");
    q.bind(1, std::string_view(name))
        .bindBlob(2, tag.data(), tag.size())
        .bindBlob(3, nonce.data(), nonce.size())
        .bindBlob(4, sealed.data(), sealed.size());
    // A failing write ends only this change's savepoint, and earlier unsaved changes stay pending.
    return change.finish(q.run());
}

} // namespace

// Takes any 16-bit number. Codes not listed, negative ones included, give "unknown status". The
// returned texts are string literals, so they never need freeing.
const char *MkfStatusText(std::int16_t status)
{
    switch (status) {
    case MKF_OK: return "success";
    case MKF_NO_FILE: return "no such open dictation file";
    case MKF_BAD_ARGUMENT: return "invalid argument";
    case MKF_BAD_NAME: return "not a plain name";
    case MKF_NOT_FOUND: return "not found";
    case MKF_EXISTS: return "already exists";
    case MKF_BUSY: return "the dictation file is busy in another process";
    case MKF_IO_ERROR: return "reading or writing a file failed";
    case MKF_DAMAGED: return "the dictation file is damaged";
    case MKF_NOT_OURS: return "not a dictation file";
    case MKF_NEWER_VERSION: return "a dictation file of a newer version";
    case MKF_AUDIO_FORMAT: return "audio format not supported";
    case MKF_READ_ONLY: return "the dictation file is read-only";
    case MKF_DISK_FULL: return "the disk is full";
    case MKF_TOO_LARGE: return "too large";
    case MKF_FIELD_FILE: return "not a field file";
    case MKF_CRYPTO: return "the sealing library could not start";
    case MKF_CANNOT_OPEN: return "the file cannot be opened";
    case MKF_INTERNAL: return "internal error";
    case MKF_SEALED: return "a private field of that name is sealed under another key, or damaged";
    case MKF_INTERRUPTED: return "interrupted";
    }
    return "unknown status";
}

// Reads this thread's own record, so no lock is needed.
MkfStatus MkfLastOpenStatus() { return t_lastOpenStatus; }

// The reason is empty unless the last failed open on this thread kept its refused file.
std::int16_t MkfLastOpenReason(char *buffer, std::int32_t size) { return mkf::copyOut(t_lastOpenReason, buffer, size); }

// The status of checkRecording is not passed on; only its text is reported. For an unknown key the
// buffer is emptied and 0 or the empty length is returned.
std::int16_t GetMKFDamage(MKFKey key, char *buffer, std::int32_t size)
{
    return withFile(key, emptyOut(buffer, size), [&](File &f) {
        std::string damage;
        mkf::checkRecording(f, damage);
        return mkf::copyOut(damage, buffer, size);
    });
}

// Takes no lock and always succeeds.
MkfStatus SetInterruptCheck(bool (*interrupted)())
{
    mkf::setInterruptCheck(interrupted);
    return MKF_OK;
}

// ---------------------------------------------------------------- library

MkfStatus MkfEnable(std::int32_t enabling_value)
{
    // The value is checked before the lock, so a wrong value never waits on another thread.
    if (enabling_value != MKF_ENABLE_VALUE)
        return MKF_BAD_ARGUMENT;
    std::lock_guard lock(apiMutex());
    // The sealing library starts at the first private field or key set:
    // asking the processor what it offers costs a short command's start-up
    // tens of microseconds on a virtual machine, and most need no sealing.
    if (sqlite3_initialize() != SQLITE_OK)
        return MKF_CRYPTO;
    return MKF_OK;
}

MkfStatus SetKey(std::int32_t new_key)
{
    // The library is started first, so a key is never set while sealing cannot run.
    std::lock_guard lock(apiMutex());
    if (!mkf::startSodium())
        return MKF_CRYPTO;
    mkf::setLibraryKey(new_key);
    return MKF_OK;
}

// Unlike SetKey, this does not start the sealing library.
MkfStatus SetKeySource(std::int32_t (*source)())
{
    std::lock_guard lock(apiMutex());
    mkf::setLibraryKeySource(source);
    return MKF_OK;
}

bool IsKeySet()
{
    std::lock_guard lock(apiMutex());
    return mkf::libraryKeySet();
}

// ---------------------------------------------------------------- files

MKFKey OpenMKFFile(const char *path) { return openWith(path, mkf::OpenMode::Full); }
// Leaves the read transaction that the open's checks began still running, until EndReading.
MKFKey OpenMKFFileToRead(const char *path) { return openWith(path, mkf::OpenMode::Full, true); }
MKFKey FastOpenMKFFile(const char *path) { return openWith(path, mkf::OpenMode::Fast); }
MKFKey CreateMKFFile(const char *path) { return openWith(path, mkf::OpenMode::Create); }

// The pointer is declared before the lock guard, so it is destroyed after the guard. The File's
// destructor, with its rollback of unsaved changes, runs after the lock is released. An unknown
// key does nothing.
void CloseMKFFile(MKFKey key)
{
    std::unique_ptr<File> file;
    std::lock_guard lock(apiMutex());
    auto it = openFiles().find(key);
    if (it == openFiles().end())
        return;
    file = std::move(it->second);
    openFiles().erase(it);
}

MkfStatus SaveMKFFile(MKFKey key)
{
    return withFile(key, MKF_NO_FILE, [](File &f) { return f.save(); });
}

MkfStatus SaveAndCompactMKFFile(MKFKey key)
{
    return withFile(key, MKF_NO_FILE, [](File &f) { return f.compact(); });
}

// The key is tested before the path, so an unknown key gives MKF_NO_FILE even with no path.
MkfStatus WriteCompactCopy(MKFKey key, const char *path)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!path || !*path)
            return MKF_BAD_ARGUMENT;
        return f.writeCompactCopy(path);
    });
}

MkfStatus WriteFinalCopy(MKFKey key, const char *path)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!path || !*path)
            return MKF_BAD_ARGUMENT;
        return mkf::writeFinalCopy(f, path);
    });
}

MkfStatus BeginReading(MKFKey key)
{
    return withFile(key, MKF_NO_FILE, [](File &f) { return f.beginReading(); });
}

// The 0 is only there to satisfy withFile's return type; nothing is reported.
void EndReading(MKFKey key)
{
    withFile(key, 0, [](File &f) {
        f.endReading();
        return 0;
    });
}

// ---------------------------------------------------------------- values

std::int32_t GetMKFFileKey(MKFKey key) { return getValue(key, mkf::FileNumber); }
// The file key and status take any 32-bit number. The percentage takes 0 to 100. Each time below
// takes 0 to INT32_MAX, so negatives are refused.
MkfStatus SetMKFFileKey(MKFKey key, std::int32_t n) { return setValue(key, mkf::FileNumber, n, INT32_MIN, INT32_MAX); }
std::int32_t GetStatus(MKFKey key) { return getValue(key, mkf::Status); }
MkfStatus SetStatus(MKFKey key, std::int32_t s) { return setValue(key, mkf::Status, s, INT32_MIN, INT32_MAX); }
std::int32_t GetPercentageComplete(MKFKey key) { return getValue(key, mkf::Percentage); }
MkfStatus SetPercentageComplete(MKFKey key, std::int32_t p) { return setValue(key, mkf::Percentage, p, 0, 100); }
std::int32_t GetTranscriptionTime(MKFKey key) { return getValue(key, mkf::TranscriptionTime); }
std::int32_t GetPlayerPosition(MKFKey key) { return getValue(key, mkf::PlayerPosition); }
std::int32_t GetRecorderPosition(MKFKey key) { return getValue(key, mkf::RecorderPosition); }
std::int32_t GetRecordTime(MKFKey key) { return getValue(key, mkf::RecordTime); }
std::int32_t GetPlayerTime(MKFKey key) { return getValue(key, mkf::PlayerTime); }
MkfStatus SetTranscriptionTime(MKFKey key, std::int32_t ms) { return setValue(key, mkf::TranscriptionTime, ms, 0, INT32_MAX); }
MkfStatus SetPlayerPosition(MKFKey key, std::int32_t ms) { return setValue(key, mkf::PlayerPosition, ms, 0, INT32_MAX); }
MkfStatus SetRecorderPosition(MKFKey key, std::int32_t ms) { return setValue(key, mkf::RecorderPosition, ms, 0, INT32_MAX); }
MkfStatus SetRecordTime(MKFKey key, std::int32_t ms) { return setValue(key, mkf::RecordTime, ms, 0, INT32_MAX); }
MkfStatus SetPlayerTime(MKFKey key, std::int32_t ms) { return setValue(key, mkf::PlayerTime, ms, 0, INT32_MAX); }

std::int16_t GetPriority(MKFKey key)
{
    return withFile(key, std::int16_t(0), [](File &f) { return clamp16(f.value(mkf::Priority)); });
}

// Every int16 passes the range check, so only an unknown key fails.
MkfStatus SetPriority(MKFKey key, std::int16_t priority)
{
    return setValue(key, mkf::Priority, priority, INT16_MIN, INT16_MAX);
}

std::int32_t MKF_GetNumChannels(MKFKey key) { return getValue(key, mkf::NumChannels); }
std::int32_t MKF_GetWaveFormat(MKFKey key) { return getValue(key, mkf::WaveFormat); }
std::int32_t MKF_GetSampleRate(MKFKey key) { return getValue(key, mkf::SampleRate); }

MkfStatus MKF_SetRecordWaveParams(MKFKey key, std::int32_t sample_rate, std::int32_t num_channels,
                                  std::int32_t wave_format)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        // All three are checked before any is set, so a refused call changes none of them.
        // Accepted ranges are 1000 to 384000 samples per second and 1 to 8 channels.
        if (sample_rate < 1000 || sample_rate > 384000 || num_channels < 1 || num_channels > 8
            || wave_format < MKF_WAVE_PCM_U8 || wave_format > MKF_WAVE_PCM_S32)
            return MKF_BAD_ARGUMENT;
        f.setValue(mkf::SampleRate, sample_rate);
        f.setValue(mkf::NumChannels, num_channels);
        return f.setValue(mkf::WaveFormat, wave_format);
    });
}

// ---------------------------------------------------------------- audio

std::int64_t GetAudioSize(MKFKey key)
{
    // The status from audioSize is not passed on. An unknown key gives 0.
    return withFile(key, std::int64_t(0), [](File &f) {
        MkfStatus status = MKF_OK;
        return mkf::audioSize(f, status);
    });
}

MkfStatus WriteAudio(MKFKey key, std::int64_t offset, const void *data, std::int32_t size)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        // A size of 0 with null data is accepted. Checks come before the Change, so a refused call
        // begins no transaction.
        if (size < 0 || (size > 0 && !data) || offset < 0)
            return MKF_BAD_ARGUMENT;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        // The write runs only when this first step succeeds. Either failure ends the change with
        // that status.
        MkfStatus status = mkf::makeAudioPlain(f);
        if (status == MKF_OK)
            status = mkf::writeContentAt(f, mkf::kAudioContent, offset, data, size);
        return change.finish(status);
    });
}

MkfStatus ReadAudio(MKFKey key, std::int64_t offset, void *buffer, std::int32_t size, std::int32_t *bytes_read)
{
    // Zeroed before the lock, so the caller sees 0 read on every failure, an unknown key included.
    // A null bytes_read is then refused inside.
    if (bytes_read)
        *bytes_read = 0;
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!bytes_read || size < 0 || (size > 0 && !buffer) || offset < 0)
            return MKF_BAD_ARGUMENT;
        std::int64_t got = 0;
        const MkfStatus status = mkf::readAudioAt(f, offset, buffer, size, got);
        *bytes_read = std::int32_t(got);
        return status;
    });
}

MkfStatus TruncateAudio(MKFKey key, std::int64_t size)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        MkfStatus status = MKF_OK;
        // Only shortening is allowed. With 1000 bytes of audio, 1200 gives MKF_BAD_ARGUMENT, while
        // 1000 or less goes ahead. If the size cannot be read, that failure is returned instead.
        if (size < 0 || size > mkf::audioSize(f, status))
            return status == MKF_OK ? MKF_BAD_ARGUMENT : status;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        status = mkf::makeAudioPlain(f, size);
        if (status == MKF_OK)
            status = mkf::truncateContent(f, mkf::kAudioContent, size);
        return change.finish(status);
    });
}

MkfStatus ImportWav(MKFKey key, const char *wav_path)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) { return mkf::importWav(f, wav_path); });
}

MkfStatus ExportWav(MKFKey key, const char *wav_path, MkfExisting existing)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) { return mkf::exportWav(f, wav_path, existing != MKF_KEEP_EXISTING); });
}

// ---------------------------------------------------------------- fields

std::int16_t GetNumMKFFields(MKFKey key)
{
    return withFile(key, std::int16_t(0), [](File &f) {
        // A failed count reads as 0, and a count above 32767 is reported as 32767.
        return clamp16(std::max<std::int64_t>(count(f, "SELECT count(*) FROM fields"), 0));
    });
}

std::int16_t GetMKFFieldName(MKFKey key, std::int32_t index, char *buffer, std::int32_t size)
{
    return fieldName<std::int16_t>(key, index, buffer, size);
}

std::int32_t GetMKFFieldNameLong(MKFKey key, std::int32_t index, char *buffer, std::int32_t size)
{
    return fieldName<std::int32_t>(key, index, buffer, size);
}

std::int16_t ReadMKFField(MKFKey key, const char *name, char *buffer, std::int32_t size)
{
    return fieldValue<std::int16_t>(key, name, buffer, size);
}

std::int32_t ReadMKFFieldLong(MKFKey key, const char *name, char *buffer, std::int32_t size)
{
    return fieldValue<std::int32_t>(key, name, buffer, size);
}

// The upsert keeps the row of an existing name and changes only its value. The field therefore
// keeps its place in the id order GetMKFFieldName uses. It begins no change itself; AddMKFField
// wraps it in one.
MkfStatus mkf::putField(File &f, std::string_view name, std::string_view value)
{
    Query q(f, "INSERT INTO fields (name, value) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET value = excluded.value");
    q.bind(1, name).bind(2, value);
    return q.run();
}

MkfStatus AddMKFField(MKFKey key, const char *name, const char *value)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!isName(name) || !isText(value))
            return MKF_BAD_ARGUMENT;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        return change.finish(mkf::putField(f, name, value));
    });
}

MkfStatus RemoveMKFField(MKFKey key, const char *name)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!isName(name))
            return MKF_BAD_ARGUMENT;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        Query q(f, "DELETE FROM fields WHERE name = ?1");
        q.bind(1, std::string_view(name));
        MkfStatus status = q.run();
        // sqlite3_changes gives the rows deleted by that statement on this connection. 0 means no
        // field of the name, and finishing with MKF_NOT_FOUND takes back the empty change.
        if (status == MKF_OK && sqlite3_changes(f.db()) == 0)
            status = MKF_NOT_FOUND;
        return change.finish(status);
    });
}

// ---------------------------------------------------------------- private fields

std::int32_t GetNumMKFPrivateFields(MKFKey key)
{
    return withFile(key, std::int32_t(0), [](File &f) {
        // Most files have none: those are counted without the key.
        if (count(f, "SELECT EXISTS (SELECT 1 FROM private_fields)") <= 0)
            return std::int32_t(0);
        // Only rows under the key tag in force are counted: the same filter privateFieldName
        // numbers with.
        return clamp32(std::max<std::int64_t>(
            count(f, "SELECT count(*) FROM private_fields WHERE key_tag = ?1", mkf::keyTag()), 0));
    });
}

std::int16_t GetMKFPrivateFieldName(MKFKey key, std::int32_t index, char *buffer, std::int32_t size)
{
    return privateFieldName<std::int16_t>(key, index, buffer, size);
}

std::int32_t GetMKFPrivateFieldNameLong(MKFKey key, std::int32_t index, char *buffer, std::int32_t size)
{
    return privateFieldName<std::int32_t>(key, index, buffer, size);
}

std::int16_t ReadMKFPrivateField(MKFKey key, const char *name, char *buffer, std::int32_t size)
{
    return privateFieldValue<std::int16_t>(key, name, buffer, size);
}

std::int32_t ReadMKFPrivateFieldLong(MKFKey key, const char *name, char *buffer, std::int32_t size)
{
    return privateFieldValue<std::int32_t>(key, name, buffer, size);
}

MkfStatus AddMKFPrivateField(MKFKey key, const char *name, const char *value)
{
    // overSealed false: a field of the name that does not open under the key in force is refused
    // with MKF_SEALED.
    return withFile(key, MKF_NO_FILE, [&](File &f) { return putPrivateField(f, name, value, false); });
}

MkfStatus ReplaceMKFPrivateField(MKFKey key, const char *name, const char *value)
{
    // overSealed true: such a field is written over under the key in force.
    return withFile(key, MKF_NO_FILE, [&](File &f) { return putPrivateField(f, name, value, true); });
}

MkfStatus RemoveMKFPrivateField(MKFKey key, const char *name)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!isName(name))
            return MKF_BAD_ARGUMENT;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        MkfPrivateFieldState state = MKF_PRIVATE_ABSENT;
        if (MkfStatus status = privateFieldState(f, name, state); status != MKF_OK)
            return change.finish(status);
        // The field is removed only when every row of the name opens. Otherwise a sealed field
        // gives MKF_SEALED and an absent one gives MKF_NOT_FOUND.
        if (state != MKF_PRIVATE_OPEN)
            return change.finish(state == MKF_PRIVATE_SEALED ? MKF_SEALED : MKF_NOT_FOUND);
        // +name reads row by row like the state check did, and deletes every row of the name,
        // duplicates included.
        Query q(f, "DELETE FROM private_fields WHERE +name = ?1");
        q.bind(1, std::string_view(name));
        return change.finish(q.run());
    });
}

std::int16_t GetMKFPrivateFieldState(MKFKey key, const char *name)
{
    return withFile(key, std::int16_t(MKF_PRIVATE_ABSENT), [&](File &f) {
        if (!isName(name))
            return std::int16_t(MKF_PRIVATE_ABSENT);
        MkfPrivateFieldState state = MKF_PRIVATE_ABSENT;
        // A failure to read the state, such as MKF_CRYPTO, is reported as MKF_PRIVATE_SEALED, not
        // as absent.
        return std::int16_t(privateFieldState(f, name, state) == MKF_OK ? state : MKF_PRIVATE_SEALED);
    });
}

MkfStatus ReadMKFFieldFile(MKFKey key, const char *field_file_path)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) { return mkf::readFieldFile(f, field_file_path); });
}

MkfStatus WriteMKFFieldFile(MKFKey key, const char *field_file_path)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) { return mkf::writeFieldFile(f, field_file_path); });
}

// ---------------------------------------------------------------- embedded files

bool IsPlainMKFFileName(const char *name) { return name && mkf::isPlainName(name); }

MkfStatus AddMKFFile(MKFKey key, const char *source_path, const char *inner_name)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        // New names must be plain names. RemoveMKFFile and the other lookups accept any non-empty
        // name, so a stored name that is not plain can still be found and removed.
        if (!IsPlainMKFFileName(inner_name))
            return MKF_BAD_NAME;
        MkfStatus status;
        // The source is opened before the Change, so a missing source begins no transaction. It is
        // closed on every return.
        const mkf::SourceFile source(source_path, status);
        if (!source.isOpen())
            return status;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        // Read before the new content is written. 0 or more means a file of this name is being
        // replaced.
        const std::int64_t old = embeddedContent(f, inner_name);
        std::int64_t content = 0;
        status = mkf::newContentFromFd(f, source.fd(), content);
        // The file's place comes from the recorder position, pending or stored, with a negative
        // one read as 0. Both new and replacing files take it.
        const std::int64_t position = std::max<std::int64_t>(f.value(mkf::RecorderPosition), 0);
        // The row is pointed at the new content first, then the old content is dropped. If the
        // drop fails, for example because the old content is the audio, the whole change is taken
        // back, new content included.
        if (status == MKF_OK && old >= 0) {
            Query q(f, "UPDATE files SET content = ?1, position = ?2 WHERE name = ?3");
            q.bind(1, content).bind(2, position).bind(3, std::string_view(inner_name));
            status = q.run();
            if (status == MKF_OK)
                status = dropContent(f, old);
        } else if (status == MKF_OK) {
            Query q(f, "INSERT INTO files (name, position, content) VALUES (?1, ?2, ?3)");
            q.bind(1, std::string_view(inner_name)).bind(2, position).bind(3, content);
            status = q.run();
        }
        return change.finish(status);
    });
}

MkfStatus ExtractMKFFile(MKFKey key, const char *inner_name, const char *destination, MkfExisting existing)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!IsPlainMKFFileName(inner_name))
            return MKF_BAD_NAME;
        if (!destination || !*destination)
            return MKF_BAD_ARGUMENT;
        // A missing name is reported before the destination is looked at.
        const std::int64_t content = embeddedContent(f, inner_name);
        if (content < 0)
            return MKF_NOT_FOUND;
        std::string target = destination;
        // A folder destination gets the inner name added: "out" and "out/" with "a.txt" both give
        // "out/a.txt", never two slashes.
        if (isFolder(destination)) {
            if (target.back() != '/')
                target += '/';
            target += inner_name;
        }
        return extractContent(f, content, target, existing);
    });
}

MkfStatus ExtractAllMKFFiles(MKFKey key, const char *folder, MkfExisting existing)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!folder || !*folder)
            return MKF_BAD_ARGUMENT;
        if (!isFolder(folder))
            return MKF_IO_ERROR;
        // All names and contents are read first. The statement is reset when the block closes,
        // before any extraction runs queries of its own.
        std::vector<std::pair<std::string, std::int64_t>> files;
        {
            Query q(f, "SELECT name, content FROM files ORDER BY id");
            int rc;
            while ((rc = q.step()) == SQLITE_ROW)
                files.emplace_back(std::string(q.text(0)), q.integer(1));
            // A failed read stops before any file is written.
            if (rc != SQLITE_DONE)
                return mkf::statusFromSqlite(rc);
        }
        std::string prefix = folder;
        if (prefix.back() != '/')
            prefix += '/';
        // What is skipped (the first reason) is said once the rest is written.
        MkfStatus skipped = MKF_OK;
        // For example, with names a, then one that is not plain, then c existing while kept: a is
        // written, the other is skipped as MKF_BAD_NAME, c is kept, and MKF_BAD_NAME is returned
        // as the first reason. Any other failure returns at once, leaving files already written in
        // place.
        for (const auto &[name, content] : files) {
            // Names come from the file and are checked like the caller's own.
            if (!mkf::isPlainName(name)) {
                skipped = skipped == MKF_OK ? MKF_BAD_NAME : skipped;
                continue;
            }
            const MkfStatus status = extractContent(f, content, prefix + name, existing);
            if (status == MKF_EXISTS)
                skipped = skipped == MKF_OK ? MKF_EXISTS : skipped;
            else if (status != MKF_OK)
                return status;
        }
        return skipped;
    });
}

MkfStatus RemoveMKFFile(MKFKey key, const char *inner_name)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        // Unlike AddMKFFile, an invalid name here gives MKF_BAD_NAME, not MKF_BAD_ARGUMENT.
        if (!isName(inner_name))
            return MKF_BAD_NAME;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        // Looked up inside the change so the row and its content go together. If the content drop
        // fails, the row's deletion is taken back as well.
        const std::int64_t content = embeddedContent(f, inner_name);
        if (content < 0)
            return change.finish(MKF_NOT_FOUND);
        Query q(f, "DELETE FROM files WHERE name = ?1");
        q.bind(1, std::string_view(inner_name));
        MkfStatus status = q.run();
        if (status == MKF_OK)
            status = dropContent(f, content);
        return change.finish(status);
    });
}

std::int16_t GetNumMKFFiles(MKFKey key)
{
    return withFile(key, std::int16_t(0), [](File &f) {
        return clamp16(std::max<std::int64_t>(count(f, "SELECT count(*) FROM files"), 0));
    });
}

std::int16_t GetMKFFileName(MKFKey key, std::int32_t index, char *buffer, std::int32_t size)
{
    return withFile(key, emptyOut(buffer, size), [&](File &f) {
        // A negative index gives an empty name. So does an index past the last file, through
        // textOut.
        if (index < 0)
            return emptyOut(buffer, size);
        Query q(f, "SELECT name FROM files ORDER BY id LIMIT 1 OFFSET ?1");
        q.bind(1, index);
        return textOut(q, buffer, size);
    });
}

std::int32_t GetMKFFilePosition(MKFKey key, const char *inner_name)
{
    // -1 stands for an unknown key, a bad name or no such file. A stored position beyond 32 bits
    // is saturated.
    return withFile(key, std::int32_t(-1), [&](File &f) {
        if (!isName(inner_name))
            return std::int32_t(-1);
        Query q(f, "SELECT position FROM files WHERE name = ?1");
        q.bind(1, std::string_view(inner_name));
        return q.step() == SQLITE_ROW ? clamp32(q.integer(0)) : std::int32_t(-1);
    });
}

MkfStatus SetMKFFilePosition(MKFKey key, const char *inner_name, std::int32_t milliseconds)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!isName(inner_name) || milliseconds < 0)
            return MKF_BAD_ARGUMENT;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        Query q(f, "UPDATE files SET position = ?1 WHERE name = ?2");
        q.bind(1, milliseconds).bind(2, std::string_view(inner_name));
        MkfStatus status = q.run();
        // No row matched the name, so nothing changed and the result is MKF_NOT_FOUND.
        if (status == MKF_OK && sqlite3_changes(f.db()) == 0)
            status = MKF_NOT_FOUND;
        return change.finish(status);
    });
}

std::int64_t GetMKFFileSize(MKFKey key, const char *inner_name)
{
    return withFile(key, std::int64_t(-1), [&](File &f) {
        if (!isName(inner_name))
            return std::int64_t(-1);
        const std::int64_t content = embeddedContent(f, inner_name);
        // contentSize also gives -1 when the content row is missing.
        return content < 0 ? std::int64_t(-1) : mkf::contentSize(f, content);
    });
}

// ---------------------------------------------------------------- markers

std::int16_t GetNumMarkers(MKFKey key)
{
    return withFile(key, std::int16_t(0), [](File &f) {
        const std::vector<std::string> *keys = nullptr;
        // The keys come from the File's cache of marker keys. If they cannot be read the count is
        // 0, and above 32767 it is reported as 32767.
        return f.markerKeys(keys) == MKF_OK ? clamp16(std::int64_t(keys->size())) : std::int16_t(0);
    });
}

std::int16_t GetMarkerKey(MKFKey key, std::int32_t marker_number, char *buffer, std::int32_t size)
{
    return withFile(key, emptyOut(buffer, size), [&](File &f) {
        const std::vector<std::string> *keys = nullptr;
        // Markers are numbered from 1: number 1 is the first key. 0, negatives and numbers past
        // the count give an empty key.
        if (f.markerKeys(keys) != MKF_OK || marker_number < 1 || std::size_t(marker_number) > keys->size())
            return emptyOut(buffer, size);
        return mkf::copyOut((*keys)[std::size_t(marker_number) - 1], buffer, size);
    });
}

MkfStatus AddMarker(MKFKey key, std::int32_t position, std::int16_t data_type, const char *text,
                    const char *marker_key, char *key_out, std::int32_t key_out_size)
{
    // Emptied before the lock, so every failure leaves it empty. The new key is copied out only
    // after the change has finished successfully.
    emptyOut(key_out, key_out_size);
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        // Only the two data types without an attachment are accepted. The text may be empty but
        // must be valid UTF-8 and not null.
        if (position < 0 || (data_type != MKF_MARKER_NONE && data_type != MKF_MARKER_TEXT) || !isText(text))
            return MKF_BAD_ARGUMENT;
        std::string newKey = marker_key ? marker_key : "";
        // A null or empty key asks for a generated one. A key given by the caller must have the
        // marker key form.
        if (!newKey.empty() && !mkf::isMarkerKey(newKey))
            return MKF_BAD_NAME;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        // A caller's key that is already used is refused, never replaced.
        if (!newKey.empty() && attachmentOf(f, newKey) >= 0)
            return change.finish(MKF_EXISTS);
        // The sealing library is needed only for random keys, so a caller's own key works without
        // it.
        if (newKey.empty() && !mkf::startSodium())
            return change.finish(MKF_CRYPTO);
        // Runs only for a generated key, since a caller's key has already passed the check above.
        // Each try is 8 random bytes as 16 hex digits plus the NUL that fits hex's 17 bytes. It
        // tries again while that key is taken.
        while (newKey.empty() || attachmentOf(f, newKey) >= 0) {
            unsigned char random[8];
            randombytes_buf(random, sizeof random);
            char hex[sizeof random * 2 + 1];
            sodium_bin2hex(hex, sizeof hex, random, sizeof random);
            newKey = hex;
        }
        // A new marker has no attachment: NULL, which attachmentOf reads as 0.
        Query q(f, "INSERT INTO markers (key, position, data_type, text, attachment, attachment_text)"
                   " VALUES (?1, ?2, ?3, ?4, NULL, '')");
        q.bind(1, newKey).bind(2, position).bind(3, data_type).bind(4, std::string_view(text));
        // The status is taken after finish, so a failed end of the change also leaves key_out
        // empty.
        const MkfStatus status = change.finish(q.run());
        if (status == MKF_OK)
            mkf::copyOut(newKey, key_out, key_out_size);
        return status;
    });
}

MkfStatus RemoveMarker(MKFKey key, const char *marker_key)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        // Any non-empty name is accepted, not only the marker key form, so every stored key can be
        // removed.
        if (!isName(marker_key))
            return MKF_BAD_ARGUMENT;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        // Read before the row is deleted. The attachment, if any, is dropped after the delete in
        // the same change; 0 drops nothing.
        const std::int64_t attachment = attachmentOf(f, marker_key);
        if (attachment < 0)
            return change.finish(MKF_NOT_FOUND);
        Query q(f, "DELETE FROM markers WHERE key = ?1");
        q.bind(1, std::string_view(marker_key));
        MkfStatus status = q.run();
        if (status == MKF_OK)
            status = dropContent(f, attachment);
        return change.finish(status);
    });
}

std::int32_t GetMarkerPosition(MKFKey key, const char *marker_key)
{
    return withFile(key, std::int32_t(-1), [&](File &f) {
        if (!isName(marker_key))
            return std::int32_t(-1);
        Query q(f, "SELECT position FROM markers WHERE key = ?1");
        q.bind(1, std::string_view(marker_key));
        // -1 for an unknown key, bad key or missing marker. A larger stored position is saturated.
        return q.step() == SQLITE_ROW ? clamp32(q.integer(0)) : std::int32_t(-1);
    });
}

std::int16_t GetMarkerText(MKFKey key, const char *marker_key, char *buffer, std::int32_t size)
{
    return withFile(key, emptyOut(buffer, size), [&](File &f) {
        if (!isName(marker_key))
            return emptyOut(buffer, size);
        Query q(f, "SELECT text FROM markers WHERE key = ?1");
        q.bind(1, std::string_view(marker_key));
        // A missing marker gives an empty text, the same as a marker whose text is empty.
        return textOut(q, buffer, size);
    });
}

MkfStatus SetMarkerText(MKFKey key, const char *marker_key, const char *text)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!isName(marker_key) || !isText(text))
            return MKF_BAD_ARGUMENT;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        Query q(f, "UPDATE markers SET text = ?1 WHERE key = ?2");
        q.bind(1, std::string_view(text)).bind(2, std::string_view(marker_key));
        MkfStatus status = q.run();
        // No marker of the key matched, so the result is MKF_NOT_FOUND.
        if (status == MKF_OK && sqlite3_changes(f.db()) == 0)
            status = MKF_NOT_FOUND;
        return change.finish(status);
    });
}

MkfStatus SetMarkerPosition(MKFKey key, const char *marker_key, std::int32_t position)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!isName(marker_key) || position < 0)
            return MKF_BAD_ARGUMENT;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        Query q(f, "UPDATE markers SET position = ?1 WHERE key = ?2");
        // A negative position is refused above; only the named marker moves, and the others keep
        // their places.
        q.bind(1, std::int64_t(position)).bind(2, std::string_view(marker_key));
        MkfStatus status = q.run();
        if (status == MKF_OK && sqlite3_changes(f.db()) == 0)
            status = MKF_NOT_FOUND;
        return change.finish(status);
    });
}

MkfStatus ShiftMarkers(MKFKey key, std::int32_t after, std::int32_t delta)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (after < 0)
            return MKF_BAD_ARGUMENT;
        // A shift of 0 succeeds without beginning a change.
        if (delta == 0)
            return MKF_OK;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        // Read row by row ("+position"), not through the index on positions:
        // in a damaged file that index may miss a marker, which would then
        // silently stay behind. SQLite finds such damage as it updates.
        Query q(f, "UPDATE markers SET position = min(max(?1, position + ?2), 2147483647) WHERE +position > ?1");
        // Markers after `after` move by delta but stay within `after` to INT32_MAX. With
        // after=1000 and delta=-500, 3000 becomes 2500 and 1200 stops at 1000. With delta=+10,
        // 2147483640 stops at 2147483647. A marker exactly at `after` does not move. The values
        // are bound as 64-bit, so the sum does not overflow.
        q.bind(1, std::int64_t(after)).bind(2, std::int64_t(delta));
        return change.finish(q.run());
    });
}

std::int16_t GetMarkerDataType(MKFKey key, const char *marker_key)
{
    return withFile(key, std::int16_t(-1), [&](File &f) {
        if (!isName(marker_key))
            return std::int16_t(-1);
        Query q(f, "SELECT data_type FROM markers WHERE key = ?1");
        q.bind(1, std::string_view(marker_key));
        // -1 for an unknown key, bad key or missing marker.
        return q.step() == SQLITE_ROW ? clamp16(q.integer(0)) : std::int16_t(-1);
    });
}

MkfStatus AddAttachmentFromFile(MKFKey key, const char *marker_key, std::int16_t data_type, const char *path,
                                const char *attachment_text)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        // A null text counts as empty. Only data types from MKF_MARKER_FILE upward are accepted
        // here.
        const char *text = attachment_text ? attachment_text : "";
        if (!isName(marker_key) || data_type < MKF_MARKER_FILE || !isText(text))
            return MKF_BAD_ARGUMENT;
        MkfStatus status;
        // Opened before the Change, so a missing source begins no transaction.
        const mkf::SourceFile source(path, status);
        if (!source.isOpen())
            return status;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        // -1 means no such marker. 0 means it has no attachment, so dropContent later drops
        // nothing.
        const std::int64_t old = attachmentOf(f, marker_key);
        if (old < 0)
            return change.finish(MKF_NOT_FOUND);
        std::int64_t content = 0;
        status = mkf::newContentFromFd(f, source.fd(), content);
        // The new content is written and the marker pointed at it before the old one is dropped.
        // Any failure finishes the change with that status and takes all of it back.
        if (status == MKF_OK) {
            Query q(f, "UPDATE markers SET data_type = ?1, attachment = ?2, attachment_text = ?3 WHERE key = ?4");
            q.bind(1, data_type).bind(2, content).bind(3, std::string_view(text)).bind(4, std::string_view(marker_key));
            status = q.run();
        }
        if (status == MKF_OK)
            status = dropContent(f, old);
        return change.finish(status);
    });
}

MkfStatus ExtractAttachment(MKFKey key, const char *marker_key, const char *path)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!isName(marker_key) || !path || !*path)
            return MKF_BAD_ARGUMENT;
        const std::int64_t attachment = attachmentOf(f, marker_key);
        // No attachment gives MKF_NOT_FOUND. An attachment pointing at the audio gives
        // MKF_DAMAGED, so the audio is never written out through a marker. The target is replaced
        // if it exists.
        if (attachment <= 0 || attachment == mkf::kAudioContent)
            return attachment == mkf::kAudioContent ? MKF_DAMAGED : MKF_NOT_FOUND;
        return extractContent(f, attachment, path);
    });
}

MkfStatus RemoveAttachment(MKFKey key, const char *marker_key)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        if (!isName(marker_key))
            return MKF_BAD_ARGUMENT;
        Change change(f);
        if (change.status() != MKF_OK)
            return change.status();
        const std::int64_t attachment = attachmentOf(f, marker_key);
        // A missing marker (-1) and a marker without an attachment (0) both give MKF_NOT_FOUND.
        if (attachment <= 0)
            return change.finish(MKF_NOT_FOUND);
        Query q(f, "UPDATE markers SET data_type = 0, attachment = NULL, attachment_text = '' WHERE key = ?1");
        q.bind(1, std::string_view(marker_key));
        MkfStatus status = q.run();
        if (status == MKF_OK)
            status = dropContent(f, attachment);
        return change.finish(status);
    });
}

std::int64_t GetAttachmentSize(MKFKey key, const char *marker_key)
{
    return withFile(key, std::int64_t(-1), [&](File &f) {
        if (!isName(marker_key))
            return std::int64_t(-1);
        const std::int64_t attachment = attachmentOf(f, marker_key);
        // -1 when there is no marker or no attachment.
        return attachment <= 0 ? std::int64_t(-1) : mkf::contentSize(f, attachment);
    });
}

std::int16_t GetAttachmentText(MKFKey key, const char *marker_key, char *buffer, std::int32_t size)
{
    return withFile(key, emptyOut(buffer, size), [&](File &f) {
        if (!isName(marker_key))
            return emptyOut(buffer, size);
        Query q(f, "SELECT attachment_text FROM markers WHERE key = ?1");
        q.bind(1, std::string_view(marker_key));
        // A missing marker gives an empty text, like an empty attachment text.
        return textOut(q, buffer, size);
    });
}

// ---------------------------------------------------------------- recording

namespace {

// A number of the piece table as the file holds it; fail for a damaged list.
template <class R, class F>
R fromTable(MKFKey key, R fail, F &&f)
{
    return withFile(key, fail, [&](File &file) {
        const mkf::PieceTable *table = nullptr;
        // If the piece table cannot be read, the fail value is returned and f never runs. f's
        // result is converted to R.
        return mkf::recordingTable(file, table) == MKF_OK ? R(f(*table)) : fail;
    });
}

} // namespace

MkfStatus NewTake(MKFKey key, std::int64_t *take)
{
    // Zeroed before the lock so the caller's take reads 0 on every failure. A null pointer is
    // refused inside.
    if (take)
        *take = 0;
    return withFile(key, MKF_NO_FILE, [&](File &f) { return take ? mkf::newTake(f, *take) : MKF_BAD_ARGUMENT; });
}

MkfStatus AppendToTake(MKFKey key, std::int64_t take, const void *data, std::int32_t size)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) { return mkf::appendToTake(f, take, data, size); });
}

std::int64_t GetTakeSize(MKFKey key, std::int64_t take)
{
    return fromTable(key, std::int64_t(-1), [&](const mkf::PieceTable &t) {
        // The base take is reported as -1 rather than with a size.
        return take == mkf::PieceTable::kBaseTake ? -1 : t.takeSize(take);
    });
}

MkfStatus ApplyEdit(MKFKey key, std::int64_t position, std::int64_t removed, std::int64_t take,
                    std::int64_t take_offset, std::int64_t length)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) {
        // The five numbers are passed as one edit, in this order: position, removed, take, take
        // offset, length.
        return mkf::applyEdit(f, { position, removed, take, take_offset, length });
    });
}

MkfStatus ResizeLastEdit(MKFKey key, std::int64_t removed, std::int64_t length)
{
    return withFile(key, MKF_NO_FILE, [&](File &f) { return mkf::resizeLastEdit(f, removed, length); });
}

MkfStatus UndoEdit(MKFKey key)
{
    return withFile(key, MKF_NO_FILE, [](File &f) { return mkf::undoEdit(f); });
}

MkfStatus RedoEdit(MKFKey key)
{
    return withFile(key, MKF_NO_FILE, [](File &f) { return mkf::redoEdit(f); });
}

std::int32_t GetNumEdits(MKFKey key)
{
    // The count of edits is saturated to 32 bits; a list that cannot be read gives 0.
    return fromTable(key, std::int32_t(0), [](const mkf::PieceTable &t) { return clamp32(std::int64_t(t.numEdits())); });
}

std::int32_t GetNumUndoneEdits(MKFKey key)
{
    // Saturated the same way; 0 when the list cannot be read.
    return fromTable(key, std::int32_t(0), [](const mkf::PieceTable &t) { return clamp32(std::int64_t(t.numUndone())); });
}

std::int64_t GetLastEditPosition(MKFKey key)
{
    return fromTable(key, std::int64_t(-1), [](const mkf::PieceTable &t) {
        // The last edit is the one at numEdits() - 1. With no edits the result is -1.
        return t.numEdits() == 0 ? -1 : t.edits()[t.numEdits() - 1].position;
    });
}

std::int64_t GetLastEditEnd(MKFKey key)
{
    return fromTable(key, std::int64_t(-1), [](const mkf::PieceTable &t) {
        if (t.numEdits() == 0)
            return std::int64_t(-1);
        const mkf::AudioEdit &e = t.edits()[t.numEdits() - 1];
        // The end is the edit's position plus its length: position 48000 and length 16000 give
        // 64000.
        return e.position + e.length;
    });
}
