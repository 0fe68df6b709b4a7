// The edit list inside a dictation file: takes written row by row as they
// are recorded, the edit list kept in the file and mirrored by a piece table
// in memory, and the audio those make. Every number read from the file is
// checked before it is used: a list that does not hold together makes the
// audio read as damaged, never a read outside a take or an unbounded
// allocation.
#include "mkfformat/editlist.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mkf {

namespace {

std::int64_t frameBytes(File &file)
{
    std::int64_t sample = 0;
    switch (file.value(WaveFormat)) {
    case MKF_WAVE_PCM_U8: sample = 1; break;
    case MKF_WAVE_PCM_S16: sample = 2; break;
    case MKF_WAVE_PCM_S24: sample = 3; break;
    case MKF_WAVE_PCM_S32: sample = 4; break;
    default: sample = 1; break;
    }
    const std::int64_t channels = file.value(NumChannels);
    return channels >= 1 && channels <= 8 ? sample * channels : sample;
}

// Edits any file may have, however little audio it holds.
constexpr std::int64_t kEditsAnyFile = 10000;

// The most edits a recorder could have made over `stored` bytes of audio:
// each of its edits holds at least a block of sound from the microphone,
// counted here as 10 ms, and undo keeps the takes of the edits undone. A
// longer list (a million edits of a frame each) is no recorder's and would
// only cost every reader time.
std::int64_t mostEdits(File &file, std::int64_t stored)
{
    const std::int64_t rate = std::clamp<std::int64_t>(file.value(SampleRate), 1000, 384000);
    const std::int64_t per10ms = std::max<std::int64_t>(1, rate * frameBytes(file) / 100);
    return kEditsAnyFile + stored / per10ms;
}

// Why an edit that PieceTable::load refused does not fit, for people.
std::string whyNotFitting(const PieceTable &table, const AudioEdit &edit, std::size_t number)
{
    const std::string which = "edit " + std::to_string(number);
    if (edit.position < 0 || edit.removed < 0 || edit.takeOffset < 0 || edit.length < 0)
        return which + " has a negative position, length or offset";
    if (table.takeSize(edit.take) < 0)
        return which + " names take " + std::to_string(edit.take) + ", which the file does not have";
    if (edit.length > table.takeSize(edit.take) || edit.takeOffset > table.takeSize(edit.take) - edit.length)
        return which + " reaches outside its take";
    if (edit.position > table.size())
        return which + " begins past the end of the audio";
    return which + " makes the audio longer than any recording";
}

MkfStatus loadRecording(File &file, EditList &r)
{
    r.table = PieceTable();
    r.seqs.clear();
    r.damage.clear();
    auto damaged = [&r](std::string why) {
        r.damage = std::move(why);
        return MKF_DAMAGED;
    };
    std::int64_t version = 0;
    {
        Query q(file, "PRAGMA user_version");
        const int rc = q.step();
        if (rc != SQLITE_ROW)
            return statusFromSqlite(rc) == MKF_OK ? MKF_DAMAGED : statusFromSqlite(rc);
        version = q.integer(0);
    }
    const std::int64_t base = contentSize(file, kAudioContent);
    if (base < 0)
        return damaged("its audio has no size");
    if (version < 2)
        return r.table.reset(base) ? MKF_OK : damaged("its audio is larger than any recording");

    int rc;
    std::int64_t stored = base;
    {
        Query q(file, "SELECT id, size FROM takes ORDER BY id");
        if (!q)
            return MKF_DAMAGED;
        while ((rc = q.step()) == SQLITE_ROW) {
            // Take 0 is the audio before the first edit, never a stored take.
            if (q.type(0) != SQLITE_INTEGER || q.type(1) != SQLITE_INTEGER || q.integer(0) < 1
                || !r.table.setTakeSize(q.integer(0), q.integer(1)))
                return damaged("take " + std::string(q.text(0)) + " has a number or size out of range");
            stored = std::min(stored + q.integer(1), PieceTable::kMaxBytes * 64);
        }
        if (rc != SQLITE_DONE)
            return statusFromSqlite(rc);
    }
    std::int64_t inForce = -1;
    {
        Query q(file, "SELECT in_force FROM edit_state WHERE id = 1");
        if (!q)
            return MKF_DAMAGED;
        rc = q.step();
        if (rc == SQLITE_DONE)
            return damaged("it does not say how many of its edits are in force");
        if (rc != SQLITE_ROW)
            return statusFromSqlite(rc);
        if (q.type(0) != SQLITE_INTEGER)
            return damaged("the number of its edits in force is not a whole number");
        inForce = q.integer(0);
    }
    const std::int64_t most = mostEdits(file, stored);
    {
        // Counted before any is read, and only as far as the limit.
        Query q(file, "SELECT count(*) FROM (SELECT 1 FROM edits LIMIT ?1)");
        q.bind(1, most + 1);
        rc = q.step();
        if (rc != SQLITE_ROW)
            return statusFromSqlite(rc) == MKF_OK ? MKF_DAMAGED : statusFromSqlite(rc);
        if (q.integer(0) > most)
            return damaged("it has more than " + std::to_string(most) + " edits, more than its "
                           + std::to_string(stored / (std::clamp<std::int64_t>(file.value(SampleRate), 1000, 384000)
                                                      * frameBytes(file)))
                           + " s of audio could hold: no recorder makes such a list");
    }
    const std::int64_t frame = frameBytes(file);
    std::vector<AudioEdit> edits;
    {
        Query q(file, "SELECT seq, position, removed, take, take_offset, length FROM edits ORDER BY seq");
        if (!q)
            return MKF_DAMAGED;
        static const char *const columns[] = { "number", "position", "removal", "take", "take offset", "length" };
        while ((rc = q.step()) == SQLITE_ROW) {
            if (edits.size() % 4096 == 4095 && interruptRequested())
                return MKF_INTERRUPTED;
            const std::string which = "edit " + std::to_string(edits.size() + 1);
            for (int c = 0; c < 6; ++c)
                if (q.type(c) != SQLITE_INTEGER)
                    return damaged(which + ": its " + columns[c] + " is not a whole number");
            const AudioEdit edit { q.integer(1), q.integer(2), q.integer(3), q.integer(4), q.integer(5) };
            if (edit.take < 1)
                return damaged(which + " names take " + std::to_string(edit.take) + ", which no edit may name");
            for (const std::int64_t v : { edit.position, edit.removed, edit.takeOffset, edit.length })
                if (v % frame != 0)
                    return damaged(which + " is not whole frames of the audio (" + std::to_string(frame)
                                   + " bytes each)");
            r.seqs.push_back(q.integer(0));
            edits.push_back(edit);
        }
        if (rc != SQLITE_DONE)
            return statusFromSqlite(rc);
    }
    if (inForce < 0 || std::uint64_t(inForce) > edits.size())
        return damaged("it says " + std::to_string(inForce) + " edits are in force, but has "
                       + std::to_string(edits.size()));
    std::size_t failed = 0;
    if (!r.table.load(base, edits, std::size_t(inForce), &failed)) {
        // The audio as the edits before it make it, to say what is wrong.
        PieceTable partial;
        for (const auto &[take, size] : r.table.takeSizes())
            if (take != PieceTable::kBaseTake)
                partial.setTakeSize(take, size);
        const std::vector<AudioEdit> before(edits.begin(),
                                            edits.begin() + std::ptrdiff_t(std::min(failed, std::size_t(inForce))));
        partial.load(base, before, before.size());
        return damaged(failed < edits.size() ? whyNotFitting(partial, edits[failed], failed + 1)
                                              : std::string("its edit list does not hold together"));
    }
    return MKF_OK;
}

// The recording as the file holds it now, read again when another
// connection has changed the file or a failure has taken back changes.
MkfStatus state(File &file, EditList *&out)
{
    EditList &r = file.editList();
    out = &r;
    const std::int64_t version = file.dataVersion();
    const bool lost = file.lost() != MKF_OK;
    if (r.loaded && version == r.dataVersion && version >= 0 && (!lost || r.loadedAfterLoss))
        return r.status;
    r.invalidate();
    const MkfStatus status = loadRecording(file, r);
    if (status != MKF_OK && status != MKF_DAMAGED) {
        // Busy or failing to read: try again next time.
        r.table = PieceTable();
        r.seqs.clear();
        return status;
    }
    if (status != MKF_OK) {
        r.table = PieceTable();
        r.seqs.clear();
    }
    r.loaded = true;
    r.status = status;
    r.dataVersion = version;
    r.loadedAfterLoss = lost;
    return status;
}

bool hasEdits(const EditList &r) { return r.table.numEdits() + r.table.numUndone() > 0; }

// Takes or edits: anything an operation on plain audio has to forget.
bool hasRecording(const EditList &r) { return hasEdits(r) || r.table.takeSizes().size() > 1; }

bool wholeFrames(File &file, std::initializer_list<std::int64_t> values)
{
    const std::int64_t frame = frameBytes(file);
    return std::all_of(values.begin(), values.end(), [&](std::int64_t v) { return v >= 0 && v % frame == 0; });
}

// Reads pieces of takes where they lie, one row at a time through a blob
// handle kept open and moved from row to row: opening a handle compiles a
// statement, moving it only seeks, so that many small pieces cost little
// each. Rows are found through their indexes; each row must hold the bytes
// the take's layout says.
class TakeReader {
public:
    explicit TakeReader(File &file) : m_file(file) { }
    ~TakeReader()
    {
        sqlite3_blob_close(m_rows);
        sqlite3_blob_close(m_chunks);
    }
    TakeReader(const TakeReader &) = delete;
    TakeReader &operator=(const TakeReader &) = delete;

    // Reads exactly n bytes at offset of a take (take 0: the stored audio).
    MkfStatus read(std::int64_t take, std::int64_t offset, char *out, std::int64_t n)
    {
        const bool base = take == PieceTable::kBaseTake;
        const std::int64_t total = base ? contentSize(m_file, kAudioContent) : 0;
        if (base && (total < 0 || offset < 0 || n > total - offset))
            return MKF_DAMAGED;
        while (n > 0) {
            std::int64_t rowid = 0, start = 0, length = 0;
            if (base) {
                const std::int64_t seq = offset / kChunkSize;
                Query q(m_file, "SELECT id FROM chunks WHERE content = ?1 AND seq = ?2");
                q.bind(1, kAudioContent).bind(2, seq);
                const int rc = q.step();
                if (rc != SQLITE_ROW)
                    return rc == SQLITE_DONE ? MKF_DAMAGED : statusFromSqlite(rc);
                rowid = q.integer(0);
                start = seq * kChunkSize;
                length = std::min(kChunkSize, total - start);
            } else {
                Query q(m_file, "SELECT id, start, length(data) FROM take_rows WHERE take = ?1 AND start <= ?2"
                                " ORDER BY start DESC LIMIT 1");
                q.bind(1, take).bind(2, offset);
                const int rc = q.step();
                if (rc != SQLITE_ROW)
                    return rc == SQLITE_DONE ? MKF_DAMAGED : statusFromSqlite(rc);
                rowid = q.integer(0);
                start = q.integer(1);
                length = q.integer(2);
            }
            // A row must reach the offset (rows tile the take without gaps).
            if (length <= 0 || length > kChunkSize || offset - start >= length)
                return MKF_DAMAGED;
            const std::int64_t k = std::min(n, length - (offset - start));
            if (MkfStatus status = readRow(base ? m_chunks : m_rows, base ? "chunks" : "take_rows", rowid, length,
                                           offset - start, out, k);
                status != MKF_OK)
                return status;
            offset += k;
            out += k;
            n -= k;
        }
        return MKF_OK;
    }

private:
    MkfStatus readRow(sqlite3_blob *&blob, const char *table, std::int64_t rowid, std::int64_t length,
                      std::int64_t within, char *out, std::int64_t n)
    {
        const int moved = blob ? sqlite3_blob_reopen(blob, rowid)
                               : sqlite3_blob_open(m_file.db(), "main", table, "data", rowid, 0, &blob);
        if (moved != SQLITE_OK) {
            // A handle that failed to move cannot be used again.
            sqlite3_blob_close(blob);
            blob = nullptr;
            return statusFromSqlite(moved);
        }
        if (sqlite3_blob_bytes(blob) != length)
            return MKF_DAMAGED;
        return statusFromSqlite(sqlite3_blob_read(blob, out, int(n), int(within)));
    }

    File &m_file;
    sqlite3_blob *m_rows = nullptr;
    sqlite3_blob *m_chunks = nullptr;
};

MkfStatus readEdited(const EditList &r, File &file, std::int64_t offset, char *out, std::int64_t size,
                     std::int64_t &got)
{
    got = 0;
    MkfStatus status = MKF_OK;
    TakeReader reader(file);
    r.table.forEachPiece(offset, size, [&](std::int64_t take, std::int64_t takeOffset, std::int64_t length) {
        status = reader.read(take, takeOffset, out + got, length);
        if (status == MKF_OK)
            got += length;
        return status == MKF_OK;
    });
    return status;
}

// Passes the bytes [offset, offset + length) of a take to sink(data, n) in
// order, stepping through its rows with one statement: the way to copy much
// of the audio (a read at a time looks each row up).
template <class Sink>
MkfStatus streamTake(File &file, std::int64_t take, std::int64_t offset, std::int64_t length, Sink &&sink)
{
    const std::int64_t end = offset + length;
    std::int64_t pos = offset;
    auto fail = [](int rc) { return rc == SQLITE_DONE || rc == SQLITE_ROW ? MKF_DAMAGED : statusFromSqlite(rc); };
    if (take == PieceTable::kBaseTake) {
        const std::int64_t total = contentSize(file, kAudioContent);
        if (total < 0 || offset < 0 || length > total - offset)
            return MKF_DAMAGED;
        std::int64_t seq = offset / kChunkSize;
        Query q(file, "SELECT seq, data FROM chunks WHERE content = ?1 AND seq >= ?2 ORDER BY seq");
        q.bind(1, kAudioContent).bind(2, seq);
        for (; pos < end; ++seq) {
            if (interruptRequested())
                return MKF_INTERRUPTED;
            const int rc = q.step();
            if (rc != SQLITE_ROW || q.integer(0) != seq)
                return fail(rc);
            const std::string_view data = q.blob(1);
            if (std::int64_t(data.size()) != std::min(kChunkSize, total - seq * kChunkSize))
                return MKF_DAMAGED;
            const std::int64_t within = pos - seq * kChunkSize;
            const std::int64_t n = std::min(std::int64_t(data.size()) - within, end - pos);
            if (MkfStatus status = sink(data.data() + within, n); status != MKF_OK)
                return status;
            pos += n;
        }
        return MKF_OK;
    }
    std::int64_t expected = 0;
    {
        Query q(file, "SELECT start FROM take_rows WHERE take = ?1 AND start <= ?2 ORDER BY start DESC LIMIT 1");
        q.bind(1, take).bind(2, offset);
        const int rc = q.step();
        if (rc != SQLITE_ROW)
            return fail(rc);
        expected = q.integer(0);
    }
    Query q(file, "SELECT start, data FROM take_rows WHERE take = ?1 AND start >= ?2 ORDER BY start");
    q.bind(1, take).bind(2, expected);
    while (pos < end) {
        if (interruptRequested())
            return MKF_INTERRUPTED;
        const int rc = q.step();
        if (rc != SQLITE_ROW)
            return fail(rc);
        const std::int64_t start = q.integer(0);
        const std::string_view data = q.blob(1);
        const std::int64_t size = std::int64_t(data.size());
        // Rows follow each other without gaps, and the first holds offset.
        if (start != expected || size <= 0 || size > kChunkSize || pos - start >= size)
            return MKF_DAMAGED;
        const std::int64_t n = std::min(size - (pos - start), end - pos);
        if (MkfStatus status = sink(data.data() + (pos - start), n); status != MKF_OK)
            return status;
        pos += n;
        expected = start + size;
    }
    return MKF_OK;
}

// Passes the first `size` bytes of the audio the edits make to sink. A
// piece shorter than a row is read where it lies (streaming it would read
// its whole row), so that a list of many small pieces costs what its bytes
// and its pieces cost, never a row per piece.
template <class Sink>
MkfStatus renderEdited(const EditList &r, File &file, std::int64_t size, Sink &&sink)
{
    MkfStatus status = MKF_OK;
    std::string small;
    TakeReader reader(file);
    r.table.forEachPiece(0, size, [&](std::int64_t take, std::int64_t takeOffset, std::int64_t length) {
        if (interruptRequested()) {
            status = MKF_INTERRUPTED;
        } else if (length < kChunkSize / 4) {
            small.resize(std::size_t(length));
            status = reader.read(take, takeOffset, small.data(), length);
            if (status == MKF_OK)
                status = sink(small.data(), length);
        } else {
            status = streamTake(file, take, takeOffset, length, sink);
        }
        return status == MKF_OK;
    });
    return status;
}

// Stores the audio as r's edits make it (size bytes, read from file) as
// the rows of content in target, which may be file itself or another
// file: rows of kChunkSize numbered from 0.
MkfStatus storeEdited(const EditList &r, File &file, std::int64_t size, File &target, std::int64_t content)
{
    std::string chunk;
    chunk.reserve(std::size_t(kChunkSize));
    std::int64_t seq = 0;
    auto store = [&] {
        Query q(target, "INSERT INTO chunks (content, seq, data) VALUES (?1, ?2, ?3)");
        q.bind(1, content).bind(2, seq++).bindBlob(3, chunk.data(), chunk.size());
        const MkfStatus stored = q.run();
        chunk.clear(); // only now: the statement reads the bytes where they are
        return stored;
    };
    MkfStatus status = renderEdited(r, file, size, [&](const char *data, std::int64_t n) {
        while (n > 0) {
            const std::int64_t k = std::min(n, kChunkSize - std::int64_t(chunk.size()));
            chunk.append(data, std::size_t(k));
            data += k;
            n -= k;
            if (std::int64_t(chunk.size()) == kChunkSize) {
                if (MkfStatus stored = store(); stored != MKF_OK)
                    return stored;
            }
        }
        return MKF_OK;
    });
    if (status == MKF_OK && !chunk.empty())
        status = store();
    return status;
}

MkfStatus setEditsInForce(File &file, std::size_t inForce)
{
    Query q(file, "UPDATE edit_state SET in_force = ?1 WHERE id = 1");
    q.bind(1, std::int64_t(inForce));
    const MkfStatus status = q.run();
    return status == MKF_OK && sqlite3_changes(file.db()) != 1 ? MKF_DAMAGED : status;
}

// Drops the edits undone (redo can no longer bring them back).
MkfStatus forgetUndone(File &file, EditList &r)
{
    if (r.table.numUndone() == 0)
        return MKF_OK;
    Query q(file, "DELETE FROM edits WHERE seq >= ?1");
    q.bind(1, r.seqs[r.table.numEdits()]);
    return q.run();
}

// Ends a change of the recording; a failure leaves the memory of it unsure,
// so it is read again next time.
MkfStatus finish(Change &change, EditList &r, MkfStatus status)
{
    status = change.finish(status);
    if (status != MKF_OK)
        r.invalidate();
    return status;
}

} // namespace

// ---------------------------------------------------------------- the audio

std::int64_t audioSize(File &file, MkfStatus &status)
{
    EditList *r = nullptr;
    status = state(file, r);
    if (status != MKF_OK)
        return 0;
    if (!hasEdits(*r)) {
        const std::int64_t size = contentSize(file, kAudioContent);
        status = size < 0 ? MKF_DAMAGED : MKF_OK;
        return std::max<std::int64_t>(size, 0);
    }
    return r->table.size();
}

MkfStatus readAudioAt(File &file, std::int64_t offset, void *buffer, std::int64_t size, std::int64_t &got)
{
    got = 0;
    if (offset < 0 || size < 0 || (size > 0 && !buffer))
        return MKF_BAD_ARGUMENT;
    EditList *r = nullptr;
    if (MkfStatus status = state(file, r); status != MKF_OK)
        return status;
    if (!hasEdits(*r))
        return readContentAt(file, kAudioContent, offset, buffer, size, got);
    return readEdited(*r, file, offset, static_cast<char *>(buffer), size, got);
}

MkfStatus writeAudioToFd(File &file, int fd)
{
    EditList *r = nullptr;
    if (MkfStatus status = state(file, r); status != MKF_OK)
        return status;
    if (!hasEdits(*r))
        return writeContentToFd(file, kAudioContent, fd);
    // Rows are about a second each: gathered into chunks, the output takes
    // a few large writes instead of one a row.
    std::string out;
    out.reserve(std::size_t(kChunkSize));
    MkfStatus status = renderEdited(*r, file, r->table.size(), [&](const char *data, std::int64_t n) {
        if (std::int64_t(out.size()) + n > kChunkSize) {
            if (MkfStatus written = writeAll(fd, out.data(), out.size()); written != MKF_OK)
                return written;
            out.clear();
        }
        if (n >= kChunkSize)
            return writeAll(fd, data, std::size_t(n));
        out.append(data, std::size_t(n));
        return MKF_OK;
    });
    if (status == MKF_OK && !out.empty())
        status = writeAll(fd, out.data(), out.size());
    return status;
}

MkfStatus writeFinalCopy(File &file, const char *path)
{
    if (MkfStatus status = file.save(); status != MKF_OK)
        return status;
    // One look at the file for the whole copy.
    if (MkfStatus status = file.beginReading(); status != MKF_OK)
        return status;
    struct EndReading {
        File &file;
        ~EndReading() { file.endReading(); }
    } endReading { file };
    EditList *r = nullptr;
    if (MkfStatus status = state(file, r); status != MKF_OK)
        return status;
    MkfStatus status = MKF_OK;
    const std::int64_t size = audioSize(file, status);
    if (status != MKF_OK)
        return status;

    struct stat st {};
    if (::stat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode) || st.st_size != 0)
            return MKF_EXISTS;
        ::unlink(path);
    }
    std::unique_ptr<File> copy;
    if ((status = File::open(path, OpenMode::Create, copy)) != MKF_OK)
        return status;
    bool done = false;
    struct RemoveUnlessDone {
        std::unique_ptr<File> &copy;
        const char *path;
        bool &done;
        ~RemoveUnlessDone()
        {
            if (!done) {
                copy.reset();
                ::unlink(path);
            }
        }
    } removeUnlessDone { copy, path, done };

    // A new file nobody else knows of yet: no journal, no syncs until the
    // end, where the whole file is synced once.
    for (const char *sql : { "PRAGMA main.journal_mode = OFF", "PRAGMA main.synchronous = OFF" })
        if ((status = copy->exec(sql)) != MKF_OK)
            return status;
    {
        Query attach(*copy, "ATTACH ?1 AS source");
        attach.bind(1, std::string_view(file.path()));
        if ((status = attach.run()) != MKF_OK)
            return status;
    }
    struct Detach {
        std::unique_ptr<File> &copy;
        ~Detach()
        {
            if (copy)
                copy->exec("DETACH source");
        }
    } detach { copy };
    // Deferred: an immediate one would want the write lock of the file
    // copied too, which its own connection may hold.
    if ((status = copy->exec("BEGIN")) != MKF_OK)
        return status;
    // Named columns: a table another program rebuilt may order them otherwise.
    // Every content but the audio goes as it is; the audio as the edits
    // in force make it, and nothing of takes, edits or free pages.
    const char *const statements[] = {
        "DELETE FROM main.file_values",
        "INSERT INTO main.file_values (id, file_number, status, percentage, transcription_time, player_position,"
        " recorder_position, record_time, player_time, priority, sample_rate, num_channels, wave_format)"
        " SELECT id, file_number, status, percentage, transcription_time, player_position, recorder_position,"
        " record_time, player_time, priority, sample_rate, num_channels, wave_format FROM source.file_values",
        "INSERT INTO main.fields (id, name, value) SELECT id, name, value FROM source.fields",
        "INSERT INTO main.private_fields (id, name, key_tag, nonce, sealed)"
        " SELECT id, name, key_tag, nonce, sealed FROM source.private_fields",
        "INSERT INTO main.contents (id, size) SELECT id, size FROM source.contents WHERE id <> 1",
        "INSERT INTO main.chunks (content, seq, data)"
        " SELECT content, seq, data FROM source.chunks WHERE content <> 1 ORDER BY content, seq",
        "INSERT INTO main.files (id, name, position, content) SELECT id, name, position, content FROM source.files",
        "INSERT INTO main.markers (id, key, position, data_type, text, attachment, attachment_text)"
        " SELECT id, key, position, data_type, text, attachment, attachment_text FROM source.markers",
    };
    for (const char *sql : statements)
        if ((status = copy->exec(sql)) != MKF_OK)
            return status;
    {
        Query q(*copy, "UPDATE main.contents SET size = ?1 WHERE id = 1");
        q.bind(1, size);
        if ((status = q.run()) != MKF_OK)
            return status;
    }
    if (!hasEdits(*r)) {
        status = copy->exec("INSERT INTO main.chunks (content, seq, data)"
                            " SELECT content, seq, data FROM source.chunks WHERE content = 1 ORDER BY seq");
    } else {
        status = storeEdited(*r, file, size, *copy, kAudioContent);
    }
    if (status == MKF_OK)
        status = copy->exec("COMMIT");
    if (status != MKF_OK)
        return status;
    copy.reset();
    if ((status = syncFileAndFolder(path)) != MKF_OK)
        return status;
    done = true;
    return MKF_OK;
}

MkfStatus forgetRecording(File &file)
{
    // Inside a change the file is of our schema, so the tables are there.
    const char *const statements[] = {
        "DELETE FROM take_rows",
        "DELETE FROM takes",
        "DELETE FROM edits",
    };
    for (const char *sql : statements) {
        Query q(file, sql);
        if (MkfStatus status = q.run(); status != MKF_OK)
            return status;
    }
    // Written whole, so that a file that had lost the row has it again.
    Query q(file, "INSERT OR REPLACE INTO edit_state (id, in_force) VALUES (1, 0)");
    const MkfStatus status = q.run();
    file.editList().invalidate();
    return status;
}

MkfStatus makeAudioPlain(File &file, std::int64_t keep)
{
    EditList *r = nullptr;
    if (MkfStatus status = state(file, r); status != MKF_OK)
        return status;
    if (!hasRecording(*r))
        return MKF_OK;
    if (r->table.numEdits() == 0)
        return forgetRecording(file);

    // The audio is written as a content of its own (it is made of the stored
    // audio among others), which then takes the stored audio's place.
    const std::int64_t size = keep < 0 ? r->table.size() : std::min(keep, r->table.size());
    std::int64_t content = 0;
    {
        Query q(file, "INSERT INTO contents (size) VALUES (?1)");
        q.bind(1, size);
        if (MkfStatus status = q.run(); status != MKF_OK)
            return status;
        content = sqlite3_last_insert_rowid(file.db());
    }
    MkfStatus status = storeEdited(*r, file, size, file, content);
    if (status != MKF_OK)
        return status;
    const char *const swap[] = {
        "DELETE FROM chunks WHERE content = 1",
        "UPDATE chunks SET content = 1 WHERE content = ?1",
        "UPDATE contents SET size = (SELECT size FROM contents WHERE id = ?1) WHERE id = 1",
        "DELETE FROM contents WHERE id = ?1",
    };
    for (const char *sql : swap) {
        Query q(file, sql);
        if (std::strstr(sql, "?1"))
            q.bind(1, content);
        if ((status = q.run()) != MKF_OK)
            return status;
    }
    return forgetRecording(file);
}

// ---------------------------------------------------------------- takes

MkfStatus newTake(File &file, std::int64_t &take)
{
    take = 0;
    Change change(file);
    if (change.status() != MKF_OK)
        return change.status();
    EditList *r = nullptr;
    MkfStatus status = state(file, r);
    if (status == MKF_OK) {
        Query q(file, "INSERT INTO takes (size) VALUES (0)");
        status = q.run();
    }
    if (status == MKF_OK) {
        take = sqlite3_last_insert_rowid(file.db());
        if (take < 1)
            status = MKF_DAMAGED;
        else if (!r->table.setTakeSize(take, 0))
            status = MKF_TOO_LARGE;
    }
    status = finish(change, *r, status);
    if (status != MKF_OK)
        take = 0;
    return status;
}

MkfStatus appendToTake(File &file, std::int64_t take, const void *data, std::int64_t size)
{
    if (size < 0 || (size > 0 && !data) || !wholeFrames(file, { size }))
        return MKF_BAD_ARGUMENT;
    EditList *r = nullptr;
    if (MkfStatus status = state(file, r); status != MKF_OK)
        return status;
    if (take < 1 || r->table.takeSize(take) < 0)
        return MKF_NOT_FOUND;
    if (size == 0)
        return MKF_OK;
    Change change(file);
    if (change.status() != MKF_OK)
        return change.status();
    MkfStatus status = state(file, r);
    const std::int64_t before = status == MKF_OK ? r->table.takeSize(take) : 0;
    if (status == MKF_OK && before < 0)
        status = MKF_NOT_FOUND;
    if (status == MKF_OK && size > PieceTable::kMaxBytes - before)
        status = MKF_TOO_LARGE;
    const auto *p = static_cast<const char *>(data);
    std::int64_t end = before;
    while (status == MKF_OK && end < before + size) {
        const std::int64_t n = std::min(kChunkSize, before + size - end);
        Query q(file, "INSERT INTO take_rows (take, start, data) VALUES (?1, ?2, ?3)");
        q.bind(1, take).bind(2, end).bindBlob(3, p, std::size_t(n));
        status = q.run();
        end += n;
        p += n;
    }
    if (status == MKF_OK) {
        Query q(file, "UPDATE takes SET size = ?1 WHERE id = ?2");
        q.bind(1, end).bind(2, take);
        status = q.run();
    }
    if (status == MKF_OK && !r->table.setTakeSize(take, end))
        status = MKF_INTERNAL;
    status = finish(change, *r, status);
    if (status == MKF_OK) {
        if (r->appendedIn != file.transaction()) {
            r->appendedFrom.clear();
            r->appendedIn = file.transaction();
        }
        r->appendedFrom.emplace(take, before);
    }
    return status;
}

MkfStatus packAppendedRows(File &file)
{
    EditList &r = file.editList();
    if (r.appendedFrom.empty() || r.appendedIn != file.transaction() || !file.inTransaction()) {
        r.appendedFrom.clear();
        return MKF_OK;
    }
    Change change(file);
    if (change.status() != MKF_OK)
        return change.status();
    MkfStatus status = MKF_OK;
    std::string packed;
    for (const auto &[take, from] : r.appendedFrom) {
        struct Row {
            std::int64_t id, start, length;
        };
        std::vector<Row> rows;
        {
            Query q(file, "SELECT id, start, length(data) FROM take_rows WHERE take = ?1 AND start >= ?2 ORDER BY start");
            q.bind(1, take).bind(2, from);
            int rc;
            while ((rc = q.step()) == SQLITE_ROW)
                rows.push_back({ q.integer(0), q.integer(1), q.integer(2) });
            if (rc != SQLITE_DONE)
                status = statusFromSqlite(rc);
        }
        // Runs of rows that follow each other, packed while they fit in a
        // chunk. Rows that do not follow each other (only in a file made
        // elsewhere) are left as they are.
        for (std::size_t i = 0; status == MKF_OK && i < rows.size();) {
            std::size_t j = i + 1;
            std::int64_t length = rows[i].length;
            while (j < rows.size() && rows[j].start == rows[i].start + length && rows[j].length > 0
                   && length + rows[j].length <= kChunkSize)
                length += rows[j++].length;
            if (j - i > 1) {
                packed.clear();
                for (std::size_t k = i; status == MKF_OK && k < j; ++k) {
                    Query q(file, "SELECT data FROM take_rows WHERE id = ?1");
                    q.bind(1, rows[k].id);
                    const int rc = q.step();
                    if (rc != SQLITE_ROW)
                        status = rc == SQLITE_DONE ? MKF_DAMAGED : statusFromSqlite(rc);
                    else
                        packed.append(q.blob(0));
                    if (status == MKF_OK) {
                        Query remove(file, "DELETE FROM take_rows WHERE id = ?1");
                        remove.bind(1, rows[k].id);
                        status = remove.run();
                    }
                }
                if (status == MKF_OK && std::int64_t(packed.size()) != length)
                    status = MKF_DAMAGED;
                if (status == MKF_OK) {
                    Query q(file, "INSERT INTO take_rows (take, start, data) VALUES (?1, ?2, ?3)");
                    q.bind(1, take).bind(2, rows[i].start).bindBlob(3, packed.data(), packed.size());
                    status = q.run();
                }
            }
            i = j;
        }
    }
    status = change.finish(status);
    // Nothing is lost by a failure: the rows stay as appended.
    if (status == MKF_OK)
        r.appendedFrom.clear();
    return status == MKF_DAMAGED ? MKF_OK : status;
}

// ---------------------------------------------------------------- edits

MkfStatus applyEdit(File &file, const AudioEdit &edit)
{
    if (!wholeFrames(file, { edit.position, edit.removed, edit.takeOffset, edit.length }))
        return MKF_BAD_ARGUMENT;
    Change change(file);
    if (change.status() != MKF_OK)
        return change.status();
    EditList *r = nullptr;
    MkfStatus status = state(file, r);
    if (status != MKF_OK)
        return finish(change, *r, status);
    if (edit.take < 1 || r->table.takeSize(edit.take) < 0)
        return finish(change, *r, MKF_NOT_FOUND);
    // The first edit takes the audio as stored as its base.
    if (!hasEdits(*r) && !r->table.reset(contentSize(file, kAudioContent)))
        return finish(change, *r, MKF_DAMAGED);
    if (!r->table.fits(edit))
        return finish(change, *r, MKF_BAD_ARGUMENT);
    if (r->table.numEdits() >= PieceTable::kMaxEdits)
        return finish(change, *r, MKF_TOO_LARGE);

    const std::size_t inForce = r->table.numEdits();
    status = forgetUndone(file, *r);
    const std::int64_t seq = inForce == 0 ? 1 : r->seqs[inForce - 1] + 1;
    if (status == MKF_OK && seq <= (inForce == 0 ? 0 : r->seqs[inForce - 1]))
        status = MKF_DAMAGED;
    if (status == MKF_OK) {
        Query q(file, "INSERT INTO edits (seq, position, removed, take, take_offset, length)"
                      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        q.bind(1, seq).bind(2, edit.position).bind(3, edit.removed).bind(4, edit.take);
        q.bind(5, edit.takeOffset).bind(6, edit.length);
        status = q.run();
    }
    if (status == MKF_OK)
        status = setEditsInForce(file, inForce + 1);
    if (status == MKF_OK) {
        r->table.apply(edit);
        r->seqs.resize(inForce);
        r->seqs.push_back(seq);
    }
    return finish(change, *r, status);
}

MkfStatus resizeLastEdit(File &file, std::int64_t removed, std::int64_t length)
{
    if (!wholeFrames(file, { removed, length }))
        return MKF_BAD_ARGUMENT;
    EditList *r = nullptr;
    if (MkfStatus status = state(file, r); status != MKF_OK)
        return status;
    if (r->table.numEdits() == 0)
        return MKF_NOT_FOUND;
    Change change(file);
    if (change.status() != MKF_OK)
        return change.status();
    MkfStatus status = state(file, r);
    if (status == MKF_OK && r->table.numEdits() == 0)
        status = MKF_NOT_FOUND;
    if (status != MKF_OK)
        return finish(change, *r, status);
    const std::size_t inForce = r->table.numEdits();
    status = forgetUndone(file, *r);
    if (status == MKF_OK) {
        Query q(file, "UPDATE edits SET removed = ?1, length = ?2 WHERE seq = ?3");
        q.bind(1, removed).bind(2, length).bind(3, r->seqs[inForce - 1]);
        status = q.run();
    }
    if (status == MKF_OK && !r->table.resizeLast(removed, length))
        status = MKF_BAD_ARGUMENT;
    if (status == MKF_OK)
        r->seqs.resize(inForce);
    return finish(change, *r, status);
}

MkfStatus undoEdit(File &file)
{
    EditList *r = nullptr;
    if (MkfStatus status = state(file, r); status != MKF_OK)
        return status;
    if (r->table.numEdits() == 0)
        return MKF_NOT_FOUND;
    Change change(file);
    if (change.status() != MKF_OK)
        return change.status();
    MkfStatus status = state(file, r);
    if (status == MKF_OK && r->table.numEdits() == 0)
        status = MKF_NOT_FOUND;
    if (status == MKF_OK)
        status = setEditsInForce(file, r->table.numEdits() - 1);
    if (status == MKF_OK)
        r->table.undo();
    return finish(change, *r, status);
}

MkfStatus redoEdit(File &file)
{
    EditList *r = nullptr;
    if (MkfStatus status = state(file, r); status != MKF_OK)
        return status;
    if (r->table.numUndone() == 0)
        return MKF_NOT_FOUND;
    Change change(file);
    if (change.status() != MKF_OK)
        return change.status();
    MkfStatus status = state(file, r);
    if (status == MKF_OK && r->table.numUndone() == 0)
        status = MKF_NOT_FOUND;
    if (status == MKF_OK)
        status = setEditsInForce(file, r->table.numEdits() + 1);
    // An edit that does not fit where it is redone: a list not made here.
    if (status == MKF_OK && !r->table.redo())
        status = MKF_DAMAGED;
    return finish(change, *r, status);
}

MkfStatus checkRecording(File &file, std::string &damage)
{
    EditList *r = nullptr;
    const MkfStatus status = state(file, r);
    damage = status != MKF_DAMAGED ? std::string() : r->damage.empty() ? "its recording cannot be read" : r->damage;
    return status;
}

MkfStatus recordingTable(File &file, const PieceTable *&table)
{
    EditList *r = nullptr;
    const MkfStatus status = state(file, r);
    table = &r->table;
    return status;
}

} // namespace mkf
