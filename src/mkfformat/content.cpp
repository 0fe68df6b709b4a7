// Contents: byte streams (audio, attachments, embedded files) stored as rows
// of kChunkSize bytes, so that each is written and read in pieces and none is
// ever held in memory whole. Every read checks the rows against the recorded
// size, since a file from elsewhere may hold anything.
#include "mkfformat/mkffile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mkf {

namespace {

// A missing row where the recorded size says one must exist means MKF_DAMAGED, not "not found".
MkfStatus chunkRow(File &file, std::int64_t content, std::int64_t seq, std::int64_t &rowid)
{
    Query q(file, "SELECT id FROM chunks WHERE content = ?1 AND seq = ?2");
    q.bind(1, content).bind(2, seq);
    const int rc = q.step();
    if (rc == SQLITE_ROW) {
        rowid = q.integer(0);
        return MKF_OK;
    }
    return rc == SQLITE_DONE ? MKF_DAMAGED : statusFromSqlite(rc);
}

MkfStatus setSize(File &file, std::int64_t content, std::int64_t size)
{
    Query q(file, "UPDATE contents SET size = ?1 WHERE id = ?2");
    q.bind(1, size).bind(2, content);
    return q.run();
}

// Reads or writes part of one chunk in place; the chunk must hold exactly
// `length` bytes.
MkfStatus chunkIo(File &file, std::int64_t rowid, std::int64_t length, bool write, void *data, std::int64_t n,
                  std::int64_t within)
{
    sqlite3_blob *blob = nullptr;
    // A handle left by a failed open is still closed. sqlite3_blob_close on null does nothing.
    int rc = sqlite3_blob_open(file.db(), "main", "chunks", "data", rowid, write ? 1 : 0, &blob);
    if (rc != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return statusFromSqlite(rc);
    }
    // A row of the wrong length would make the offsets wrong, and blob I/O cannot resize a row.
    if (sqlite3_blob_bytes(blob) != length) {
        sqlite3_blob_close(blob);
        return MKF_DAMAGED;
    }
    rc = write ? sqlite3_blob_write(blob, data, int(n), int(within)) : sqlite3_blob_read(blob, data, int(n), int(within));
    // A write error can first show up at close. The I/O error takes precedence, and the close
    // result is used only when the I/O succeeded.
    const int closed = sqlite3_blob_close(blob);
    if (rc == SQLITE_OK)
        rc = closed;
    return statusFromSqlite(rc);
}

} // namespace

// Both a missing row and a negative stored size give -1, and every caller treats -1 as
// MKF_DAMAGED.
std::int64_t contentSize(File &file, std::int64_t content)
{
    Query q(file, "SELECT size FROM contents WHERE id = ?1");
    q.bind(1, content);
    if (q.step() != SQLITE_ROW)
        return -1;
    const std::int64_t size = q.integer(0);
    return size >= 0 ? size : -1;
}

// The row starts at size 0, so the append begins at seq 0. content holds the new id as soon as the
// row exists, even when the append then fails.
MkfStatus newContentFromFd(File &file, int fd, std::int64_t &content)
{
    {
        Query q(file, "INSERT INTO contents (size) VALUES (0)");
        if (MkfStatus status = q.run(); status != MKF_OK)
            return status;
        content = sqlite3_last_insert_rowid(file.db());
    }
    std::int64_t added = 0;
    return appendContentFromFd(file, content, fd, INT64_MAX, added);
}

// Rows carry on from seq size / kChunkSize: for a size of 3 × kChunkSize, the first new row is seq
// 3. The loop stops at limit, at a read of 0 bytes, or after a short read. The size is written
// once, at the end.
MkfStatus appendContentFromFd(File &file, std::int64_t content, int fd, std::int64_t limit, std::int64_t &added)
{
    added = 0;
    const std::int64_t size = contentSize(file, content);
    if (size < 0)
        return MKF_DAMAGED;
    if (size % kChunkSize != 0)
        return MKF_INTERNAL; // only whole chunks are appended to
    std::vector<char> buffer(kChunkSize);
    std::int64_t seq = size / kChunkSize;
    while (added < limit) {
        if (interruptRequested())
            return MKF_INTERRUPTED;
        const std::size_t want = std::size_t(std::min<std::int64_t>(kChunkSize, limit - added));
        std::size_t got = 0;
        if (MkfStatus status = readFull(fd, buffer.data(), want, got); status != MKF_OK)
            return status;
        if (got == 0)
            break;
        Query q(file, "INSERT INTO chunks (content, seq, data) VALUES (?1, ?2, ?3)");
        q.bind(1, content).bind(2, seq++).bindBlob(3, buffer.data(), got);
        if (MkfStatus status = q.run(); status != MKF_OK)
            return status;
        added += std::int64_t(got);
        if (got < want)
            break;
    }
    return setSize(file, content, size + added);
}

// Rows must run 0, 1, 2… and each must be full except the last. For a size of kChunkSize + 10, row
// 0 holds kChunkSize bytes and row 1 holds 10. The final total check catches rows missing at the
// tail.
MkfStatus writeContentToFd(File &file, std::int64_t content, int fd)
{
    const std::int64_t size = contentSize(file, content);
    if (size < 0)
        return MKF_DAMAGED;
    Query q(file, "SELECT seq, data FROM chunks WHERE content = ?1 ORDER BY seq");
    q.bind(1, content);
    std::int64_t total = 0;
    std::int64_t expected = 0;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        if (interruptRequested())
            return MKF_INTERRUPTED;
        const std::string_view data = q.blob(1);
        if (q.integer(0) != expected++ || std::int64_t(data.size()) != std::min(kChunkSize, size - total))
            return MKF_DAMAGED;
        if (MkfStatus status = writeAll(fd, data.data(), data.size()); status != MKF_OK)
            return status;
        total += std::int64_t(data.size());
    }
    if (rc != SQLITE_DONE)
        return statusFromSqlite(rc);
    return total == size ? MKF_OK : MKF_DAMAGED;
}

// Chunks go first, then the contents row that they belong to.
MkfStatus deleteContent(File &file, std::int64_t content)
{
    {
        Query q(file, "DELETE FROM chunks WHERE content = ?1");
        q.bind(1, content);
        if (MkfStatus status = q.run(); status != MKF_OK)
            return status;
    }
    Query q(file, "DELETE FROM contents WHERE id = ?1");
    q.bind(1, content);
    return q.run();
}

// offset may equal total but not exceed it, so writes never leave a gap. Only the last chunk can
// be short, and only that one can grow.
MkfStatus writeContentAt(File &file, std::int64_t content, std::int64_t offset, const void *data, std::int64_t size)
{
    std::int64_t total = contentSize(file, content);
    if (total < 0)
        return MKF_DAMAGED;
    if (offset < 0 || offset > total || size < 0 || (size > 0 && !data))
        return MKF_BAD_ARGUMENT;
    const auto *p = static_cast<const char *>(data);
    std::int64_t pos = offset;
    std::int64_t remaining = size;
    while (remaining > 0) {
        const std::int64_t seq = pos / kChunkSize;
        const std::int64_t within = pos % kChunkSize;
        const std::int64_t n = std::min(kChunkSize - within, remaining);
        const std::int64_t chunkStart = seq * kChunkSize;
        const std::int64_t existing = total > chunkStart ? std::min(kChunkSize, total - chunkStart) : 0;
        MkfStatus status = MKF_OK;
        // The write lies wholly inside existing bytes, so it goes into the blob in place. The
        // const_cast only fits chunkIo's shared pointer type; the write side does not modify the
        // data.
        if (existing > 0 && within + n <= existing) {
            std::int64_t rowid = 0;
            status = chunkRow(file, content, seq, rowid);
            if (status == MKF_OK)
                status = chunkIo(file, rowid, existing, true, const_cast<char *>(p), n, within);
        } else if (existing > 0) {
            // The write runs past the end of the last chunk: rebuild it longer.
            Query read(file, "SELECT id, data FROM chunks WHERE content = ?1 AND seq = ?2");
            read.bind(1, content).bind(2, seq);
            const int rc = read.step();
            if (rc != SQLITE_ROW)
                return rc == SQLITE_DONE ? MKF_DAMAGED : statusFromSqlite(rc);
            const std::string_view old = read.blob(1);
            if (std::int64_t(old.size()) != existing)
                return MKF_DAMAGED;
            std::string chunk(old.substr(0, std::size_t(within)));
            chunk.append(p, std::size_t(n));
            const std::int64_t rowid = read.integer(0);
            Query update(file, "UPDATE chunks SET data = ?1 WHERE id = ?2");
            update.bindBlob(1, chunk.data(), chunk.size()).bind(2, rowid);
            status = update.run();
        } else {
            Query insert(file, "INSERT INTO chunks (content, seq, data) VALUES (?1, ?2, ?3)");
            insert.bind(1, content).bind(2, seq).bindBlob(3, p, std::size_t(n));
            status = insert.run();
        }
        if (status != MKF_OK)
            return status;
        pos += n;
        p += n;
        remaining -= n;
        // The size is saved once, after every chunk is written.
        total = std::max(total, pos);
    }
    return setSize(file, content, total);
}

// A read at or past the end succeeds with got 0. Otherwise it is clipped: with total 100, offset
// 90 and size 50, end is 100 and got is 10.
MkfStatus readContentAt(File &file, std::int64_t content, std::int64_t offset, void *buffer, std::int64_t size,
                        std::int64_t &got)
{
    got = 0;
    const std::int64_t total = contentSize(file, content);
    if (total < 0)
        return MKF_DAMAGED;
    if (offset < 0 || size < 0 || (size > 0 && !buffer))
        return MKF_BAD_ARGUMENT;
    const std::int64_t end = offset >= total ? offset : std::min(total, offset + size);
    auto *p = static_cast<char *>(buffer);
    for (std::int64_t pos = offset; pos < end;) {
        const std::int64_t seq = pos / kChunkSize;
        const std::int64_t within = pos % kChunkSize;
        const std::int64_t n = std::min(kChunkSize - within, end - pos);
        // The length this chunk must have, given the recorded size, which chunkIo checks against
        // the row.
        const std::int64_t existing = std::min(kChunkSize, total - seq * kChunkSize);
        std::int64_t rowid = 0;
        MkfStatus status = chunkRow(file, content, seq, rowid);
        if (status == MKF_OK)
            status = chunkIo(file, rowid, existing, false, p, n, within);
        if (status != MKF_OK)
            return status;
        pos += n;
        p += n;
        got += n;
    }
    return MKF_OK;
}

// Truncation only shrinks. keep is the number of rows that stay, rounded up: a size of K + 10
// keeps rows 0 and 1, deletes seq 2 and above, and then cuts row 1 to 10 bytes. A size of 0
// deletes every row.
MkfStatus truncateContent(File &file, std::int64_t content, std::int64_t size)
{
    const std::int64_t total = contentSize(file, content);
    if (total < 0)
        return MKF_DAMAGED;
    if (size < 0 || size > total)
        return MKF_BAD_ARGUMENT;
    const std::int64_t keep = (size + kChunkSize - 1) / kChunkSize;
    {
        Query q(file, "DELETE FROM chunks WHERE content = ?1 AND seq >= ?2");
        q.bind(1, content).bind(2, keep);
        if (MkfStatus status = q.run(); status != MKF_OK)
            return status;
    }
    if (size % kChunkSize != 0) {
        // SQL substr counts from 1, so a length of size % kChunkSize keeps exactly the leading
        // bytes.
        Query q(file, "UPDATE chunks SET data = substr(data, 1, ?1) WHERE content = ?2 AND seq = ?3");
        q.bind(1, size % kChunkSize).bind(2, content).bind(3, size / kChunkSize);
        if (MkfStatus status = q.run(); status != MKF_OK)
            return status;
    }
    return setSize(file, content, size);
}

} // namespace mkf
