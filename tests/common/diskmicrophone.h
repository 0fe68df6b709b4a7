// A microphone for tests under SDL2's disk audio driver that says exactly
// what the test tells it, when the test tells it: SDL_DISKAUDIOFILEIN names
// a FIFO, and SDL's capture thread blocks reading it until the test speaks.
// With SDL_DISKAUDIODELAY=0 the test is the only clock, so a scripted
// recording captures the same bytes on every run.
//
// What SDL 2.26's disk driver does, which this relies on:
// - It opens the input file when the capture device opens and reads it one
//   device buffer at a time (AudioInput::bufferFrames() frames), sleeping
//   SDL_DISKAUDIODELAY ms before each buffer (unset: the buffer's own
//   duration, rounded down to whole ms). A buffer is delivered only when
//   it is complete, so speak whole buffers.
// - A buffer read while the device is paused is dropped. Speak only while
//   the input runs, and let it take what was said (read it, or wait for
//   SDL_GetQueuedAudioSize) before pausing it: then nothing is ever lost.
// - At the end of its input (here: endInput()) it gives silence for ever
//   at its pace, instantly with delay 0; it never reports the input lost.
// - SDL_CloseAudioDevice waits for the capture thread, which may be
//   blocked reading the FIFO: end the input before the AudioInput closes
//   (declare the microphone after it, so that it is destroyed first).
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QTest>

#include <SDL.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

class DiskMicrophone {
public:
    // Makes the FIFO at path and points SDL_DISKAUDIOFILEIN at it, for the
    // capture devices opened from now on.
    explicit DiskMicrophone(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        ::unlink(name.constData());
        if (::mkfifo(name.constData(), 0600) != 0)
            return;
        // Read and write, so that neither this open nor SDL's blocks on
        // the other side, and SDL sees no end of input until endInput().
        m_fd = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        qputenv("SDL_DISKAUDIOFILEIN", name);
    }
    ~DiskMicrophone() { endInput(); }
    DiskMicrophone(const DiskMicrophone &) = delete;
    DiskMicrophone &operator=(const DiskMicrophone &) = delete;

    bool isValid() const { return m_fd >= 0; }

    // Hands samples to SDL; false when they could not all be written within
    // a few seconds (nobody reads: the input is paused or not open, and the
    // FIFO's 64 KiB are full).
    bool speak(const QByteArray &samples)
    {
        qsizetype done = 0;
        QDeadlineTimer deadline(5000);
        while (m_fd >= 0 && done < samples.size() && !deadline.hasExpired()) {
            const ssize_t n = ::write(m_fd, samples.constData() + done, size_t(samples.size() - done));
            if (n > 0)
                done += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            else
                QTest::qWait(1);
        }
        return done == samples.size();
    }

    // Bytes spoken that SDL has not read yet.
    int unheard() const
    {
        int bytes = 0;
        return m_fd >= 0 && ::ioctl(m_fd, FIONREAD, &bytes) == 0 ? bytes : 0;
    }

    // The end of the input: SDL reads what is left, then silence.
    void endInput()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Tells the recorder, the way SDL does, that the open capture device with
// this id went away. The disk driver never loses its input by itself.
inline bool pushInputRemoved(quint32 deviceId)
{
    SDL_Event event {};
    event.adevice.type = SDL_AUDIODEVICEREMOVED;
    event.adevice.timestamp = SDL_GetTicks();
    event.adevice.which = deviceId;
    event.adevice.iscapture = 1;
    return SDL_PushEvent(&event) == 1;
}
