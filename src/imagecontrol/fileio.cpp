// Reading exact byte ranges, and writing files through a temporary name.
#include "imagecontrol/fileio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imagecontrol {

// Calls pread until length bytes have arrived, each call asking for at most 1 GiB, so a 3 GiB
// range needs at least three calls. pread leaves the descriptor's file position alone. EINTR is
// retried, and a read of zero bytes before the range is complete gives Truncated.
Status readFullyAt(int fd, void *buffer, uint64_t length, uint64_t offset)
{
    auto *out = static_cast<uint8_t *>(buffer);
    while (length > 0) {
        const size_t chunk = length > (size_t(1) << 30) ? (size_t(1) << 30) : size_t(length);
        const ssize_t got = ::pread(fd, out, chunk, off_t(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Status::ReadFailed;
        }
        if (got == 0)
            return Status::Truncated;
        out += got;
        offset += uint64_t(got);
        length -= uint64_t(got);
    }
    return Status::Ok;
}

// Writes the pieces in order through write and stops at the first failure.
bool Sink::writePieces(const iovec *pieces, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!write(pieces[i].iov_base, pieces[i].iov_len))
            return false;
    }
    return true;
}

bool MemorySink::write(const void *data, size_t size)
{
    const auto *begin = static_cast<const uint8_t *>(data);
    bytes.insert(bytes.end(), begin, begin + size);
    return true;
}

AtomicFileSink::~AtomicFileSink()
{
    // An uncommitted temporary file is removed.
    discard();
}

void AtomicFileSink::discard()
{
    // Only a still-open temporary is closed and unlinked; m_fd is -1 afterwards, so a second call
    // does nothing.
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temporary.c_str());
    }
    m_fd = -1;
}

Status AtomicFileSink::open(const std::string &destination)
{
    // Opening again drops whatever temporary an earlier open left.
    discard();
    if (destination.empty() || destination.back() == '/')
        return Status::BadArgument;
    const size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    // A hidden name in the same folder, so that the rename stays on one
    // volume. Created with mode 0666 for the umask to narrow, as any new file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t random = 0;
        // When getrandom fails, the pid and attempt number still give each attempt a different
        // name.
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            random = uint64_t(::getpid()) * 1000003u + uint64_t(attempt);
        char suffix[20];
        // The suffix is a dot and 12 hex digits, 14 bytes with the terminator, within the 20-byte
        // buffer.
        std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFull));
        const std::string temporary = folder + "." + name + suffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_failed = false;
            m_temporary = temporary;
            m_destination = destination;
            return Status::Ok;
        }
        // Only a name clash (EEXIST) tries another name; any other error ends at once.
        if (errno != EEXIST)
            break;
    }
    return Status::WriteFailed;
}

bool AtomicFileSink::write(const void *data, size_t size)
{
    const iovec piece { const_cast<void *>(data), size };
    return writePieces(&piece, 1);
}

// Works on a copy of the pieces because a partial writev moves into them. For pieces of 10 and 20
// bytes and a writev that writes 15, the first is skipped and the second starts 5 bytes in with 15
// left. A failure sets m_failed, which makes every later write and commit fail.
bool AtomicFileSink::writePieces(const iovec *pieces, int count)
{
    if (m_fd < 0 || m_failed)
        return false;
    std::vector<iovec> rest(pieces, pieces + count);
    size_t first = 0;
    while (first < rest.size()) {
        // writev takes at most IOV_MAX pieces per call.
        const int batch = int(std::min<size_t>(rest.size() - first, IOV_MAX));
        const ssize_t written = ::writev(m_fd, rest.data() + first, batch);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_failed = true;
            return false;
        }
        size_t done = size_t(written);
        while (first < rest.size() && done >= rest[first].iov_len) {
            done -= rest[first].iov_len;
            ++first;
        }
        if (first < rest.size()) {
            rest[first].iov_base = static_cast<uint8_t *>(rest[first].iov_base) + done;
            rest[first].iov_len -= done;
        }
    }
    return true;
}

// With durable, the data is synced before close. With replace false, RENAME_NOREPLACE makes an
// existing destination fail the commit. Every failure removes the temporary file.
Status AtomicFileSink::commit(bool durable, bool replace)
{
    if (m_fd < 0 || m_failed) {
        discard();
        return Status::WriteFailed;
    }
    if ((durable && ::fdatasync(m_fd) != 0) || ::close(m_fd) != 0) {
        // The descriptor is not reused after a failed close, so discard will not close or unlink
        // it again.
        m_fd = -1;
        ::unlink(m_temporary.c_str());
        return Status::WriteFailed;
    }
    // m_fd is cleared before the rename, so that neither discard nor the destructor unlinks
    // anything afterwards.
    m_fd = -1;
    const int renamed = replace ? ::rename(m_temporary.c_str(), m_destination.c_str())
                                : ::renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_destination.c_str(), RENAME_NOREPLACE);
    if (renamed != 0) {
        ::unlink(m_temporary.c_str());
        return Status::WriteFailed;
    }
    return Status::Ok;
}

} // namespace imagecontrol
