// Files outside the dictation file: sources read in pieces, and targets
// written beside themselves and renamed into place when complete.
#include "mkfformat/mkffile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mkf {

namespace {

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
    return MKF_OK;
}

OutputFile::~OutputFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temp.c_str());
    }
}

MkfStatus OutputFile::open(const std::string &target)
{
    if (target.empty() || target.back() == '/')
        return MKF_BAD_ARGUMENT;
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
    if (last == "." || last == "..")
        return MKF_BAD_ARGUMENT;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return MKF_IO_ERROR;
    m_target = target;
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
    const int rc = ::close(m_fd);
    m_fd = -1;
    // rename() replaces a link at the target rather than following it.
    if (rc != 0 || ::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        const MkfStatus status = errno == ENOSPC ? MKF_DISK_FULL : MKF_IO_ERROR;
        ::unlink(m_temp.c_str());
        return status;
    }
    return MKF_OK;
}

} // namespace mkf
