// Files outside the dictation file: sources read in pieces, and targets
// written beside themselves and renamed into place when complete.
//
// An output is reported written only once it would survive a power cut: its
// data is synced before the rename (or the new name could point at an empty
// file, the old one gone) and its folder after it (or the rename itself could
// be lost). Where an existing target must be kept, the rename itself refuses
// to replace, so a file that appears while the output is written is kept too.
#include "mkfformat/mkffile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mkf {

OutputSyscalls &outputSyscalls()
{
    static OutputSyscalls calls { ::fdatasync, ::fsync, ::renameat2, ::link };
    return calls;
}

namespace {

MkfStatus writeFailure(int error) { return error == ENOSPC || error == EDQUOT ? MKF_DISK_FULL : MKF_IO_ERROR; }

// A rename replaces a link at the target rather than following it.
MkfStatus renameReplacing(const std::string &temp, const std::string &target)
{
    if (outputSyscalls().renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), 0) == 0)
        return MKF_OK;
    return writeFailure(errno);
}

// Renames temp to target unless target exists (MKF_EXISTS then, and temp is
// left). Some file systems refuse RENAME_NOREPLACE (NFS, FUSE file systems
// without it): a hard link cannot replace either. Where there are no hard
// links (FAT over FUSE, some shares) the name is claimed with O_EXCL and the
// file renamed over that claim; only someone who replaces a file that exists
// could come between.
MkfStatus renameKeeping(const std::string &temp, const std::string &target)
{
    const OutputSyscalls &sys = outputSyscalls();
    if (sys.renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return MKF_OK;
    if (errno == EEXIST)
        return MKF_EXISTS;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return writeFailure(errno);
    if (sys.link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
        return MKF_OK;
    }
    if (errno == EEXIST)
        return MKF_EXISTS;
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        return writeFailure(errno);
    const int claim = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (claim < 0)
        return errno == EEXIST ? MKF_EXISTS : writeFailure(errno);
    ::close(claim);
    if (sys.renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), 0) != 0) {
        const MkfStatus status = writeFailure(errno);
        ::unlink(target.c_str());
        return status;
    }
    return MKF_OK;
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder's entries durable. A file system that cannot sync a
// folder says EINVAL; there is nothing more to be done on it.
MkfStatus syncFolder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return MKF_IO_ERROR;
    const int rc = outputSyscalls().fsync(fd);
    const int error = errno;
    ::close(fd);
    return rc == 0 || error == EINVAL ? MKF_OK : MKF_IO_ERROR;
}

// The process's umask, read without changing it (umask() would change it for
// every thread for a moment).
mode_t currentUmask()
{
    FILE *status = std::fopen("/proc/self/status", "re");
    unsigned mask = 022;
    if (status) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1)
                break;
        }
        std::fclose(status);
    }
    return mode_t(mask);
}

} // namespace

MkfStatus syncFolderOf(const std::string &path) { return syncFolder(folderOf(path)); }

MkfStatus syncFileAndFolder(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return MKF_IO_ERROR;
    const bool synced = ::fdatasync(fd) == 0;
    ::close(fd);
    return synced ? syncFolderOf(path) : MKF_IO_ERROR;
}

int openSource(const char *path, MkfStatus &status)
{
    status = MKF_OK;
    if (!path || !*path) {
        status = MKF_BAD_ARGUMENT;
        return -1;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        status = errno == ENOENT ? MKF_NOT_FOUND : MKF_IO_ERROR;
        return -1;
    }
    // Only regular files: a device or a pipe might never end.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        status = MKF_IO_ERROR;
        return -1;
    }
    return fd;
}

SourceFile::~SourceFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

MkfStatus readFull(int fd, void *buffer, std::size_t size, std::size_t &got)
{
    got = 0;
    auto *p = static_cast<char *>(buffer);
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return MKF_IO_ERROR;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return MKF_OK;
}

MkfStatus writeAll(int fd, const void *data, std::size_t size)
{
    const auto *p = static_cast<const char *>(data);
    const std::size_t written = size;
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == ENOSPC ? MKF_DISK_FULL : MKF_IO_ERROR;
        }
        p += n;
        size -= std::size_t(n);
    }
    // Every output is synced before it counts as written. Handing each few
    // megabytes to the disk as soon as they are written lets it work while
    // the rest is read out of the dictation file, and the closing sync waits
    // for the last few only: a long recording's WAV is on the disk about as
    // soon as a copy would be. Not a regular file (a pipe): nothing to do.
    constexpr off_t kWritebackStep = off_t(8) << 20;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end > 0 && end / kWritebackStep != (end - off_t(written)) / kWritebackStep)
        ::sync_file_range(fd, 0, end / kWritebackStep * kWritebackStep, SYNC_FILE_RANGE_WRITE);
    return MKF_OK;
}

OutputFile::~OutputFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temp.c_str());
    }
}

MkfStatus OutputFile::open(const std::string &target, bool replace)
{
    if (target.empty() || target.back() == '/')
        return MKF_BAD_ARGUMENT;
    const std::string folder = folderOf(target);
    const std::string last = target.substr(target.rfind('/') + 1);
    if (last == "." || last == "..")
        return MKF_BAD_ARGUMENT;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return MKF_IO_ERROR;
    // Kept targets are looked for now as well, so that nothing is written
    // for nothing; the rename looks again.
    if (!replace && ::lstat(target.c_str(), &st) == 0)
        return MKF_EXISTS;
    m_folder = folder;
    m_target = target;
    m_replace = replace;
    m_temp = folder + "/.~mkf-XXXXXX";
    m_fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
    if (m_fd < 0)
        return MKF_IO_ERROR;
    // mkostemp makes the file private; give it the mode a new file gets.
    ::fchmod(m_fd, 0666 & ~currentUmask());
    return MKF_OK;
}

MkfStatus OutputFile::commit()
{
    if (m_fd < 0)
        return MKF_INTERNAL;
    int rc = outputSyscalls().fdatasync(m_fd);
    int error = errno;
    if (::close(m_fd) != 0 && rc == 0) {
        rc = -1;
        error = errno;
    }
    m_fd = -1;
    MkfStatus status = rc == 0 ? MKF_OK : writeFailure(error);
    if (status == MKF_OK)
        status = m_replace ? renameReplacing(m_temp, m_target) : renameKeeping(m_temp, m_target);
    if (status != MKF_OK) {
        ::unlink(m_temp.c_str());
        return status;
    }
    return syncFolder(m_folder);
}

} // namespace mkf
