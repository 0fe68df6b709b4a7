// File input and output of the image control: reading exactly what a header
// promises, and writing a file so that it is either complete or absent.
#pragma once

#include "imagecontrol/image.h"

#include <string>
#include <sys/uio.h>
#include <vector>

namespace imagecontrol {

// Reads length bytes at offset. Truncated when the file ends first,
// ReadFailed on an I/O error.
Status readFullyAt(int fd, void *buffer, uint64_t length, uint64_t offset);

// Where an encoder puts its bytes. write() fails with false and the sink
// remembers it; an encoder may stop at the first failure.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(const void *data, size_t size) = 0;
    // Several pieces at once (one system call for a file).
    virtual bool writePieces(const iovec *pieces, int count);
};

// Bytes gathered in memory, for tests and for callers that want them.
class MemorySink final : public Sink {
public:
    bool write(const void *data, size_t size) override;
    std::vector<uint8_t> bytes;
};

// A file written under a temporary name beside the destination and renamed
// onto it by commit(). Destroying it uncommitted removes the temporary file,
// so a destination is never left half-written, whatever stops the writer.
class AtomicFileSink final : public Sink {
public:
    AtomicFileSink() = default;
    ~AtomicFileSink() override;
    AtomicFileSink(const AtomicFileSink &) = delete;
    AtomicFileSink &operator=(const AtomicFileSink &) = delete;

    // Creates the temporary file beside destination; WriteFailed when the
    // folder cannot take it.
    Status open(const std::string &destination);
    bool write(const void *data, size_t size) override;
    bool writePieces(const iovec *pieces, int count) override;
    // Renames the file onto the destination; with durable set, first flushes
    // it to disk, so that even a power cut cannot leave an empty file under
    // the destination's name. Without replace an existing destination is
    // left alone and the commit fails.
    Status commit(bool durable = false, bool replace = true);

private:
    void discard();

    int m_fd = -1;
    bool m_failed = false;
    std::string m_temporary;
    std::string m_destination;
};

} // namespace imagecontrol
