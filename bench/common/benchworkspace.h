// What the benchmarks that make files share: a folder of the run's own under
// TMPDIR (or /tmp), removed with everything in it when the run ends, and the
// peak memory of the process.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class BenchWorkspace {
public:
    // The folder is prefix and the process id; subfolder, when given, is
    // made in it too.
    explicit BenchWorkspace(const std::string &prefix, const std::string &subfolder = std::string())
    {
        const char *tmp = std::getenv("TMPDIR");
        m_folder = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / (prefix + std::to_string(::getpid()));
        std::filesystem::create_directories(subfolder.empty() ? m_folder : m_folder / subfolder);
    }
    ~BenchWorkspace()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    BenchWorkspace(const BenchWorkspace &) = delete;
    BenchWorkspace &operator=(const BenchWorkspace &) = delete;

    const std::filesystem::path &folder() const { return m_folder; }
    std::string path(const std::string &name) const { return (m_folder / name).string(); }

private:
    std::filesystem::path m_folder;
};

// The most memory the process has held so far, in MB.
inline double peakRssMb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}
