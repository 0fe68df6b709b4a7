// One SDL2 audio output, opened at the first sound and kept for the next one
// while the WAV format stays the same. SDL's own thread pulls the queued
// samples, so a call here only loads and queues and never waits for the
// sound to end.
#include "platform/sound.h"

#include <QFile>

#include <SDL.h>

namespace platform {

namespace {

class SdlOutput {
public:
    SdlOutput() = default;
    SdlOutput(const SdlOutput &) = delete;
    SdlOutput &operator=(const SdlOutput &) = delete;

    ~SdlOutput()
    {
        close();
        if (m_initialised)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    void play(const QString &path)
    {
        SDL_AudioSpec wav {};
        Uint8 *samples = nullptr;
        Uint32 length = 0;
        if (path.isEmpty() || !initialise()
            || !SDL_LoadWAV(QFile::encodeName(path).constData(), &wav, &samples, &length)) {
            // The new sound replaces the old one even when it cannot be
            // played itself.
            if (m_device != 0)
                SDL_ClearQueuedAudio(m_device);
            return;
        }

        if (m_device != 0 && !sameFormat(wav))
            close();
        if (m_device == 0)
            open(wav);
        if (m_device != 0) {
            // Locked, so that SDL's thread finds either the old sound or the
            // new one, never the gap between them.
            SDL_LockAudioDevice(m_device);
            SDL_ClearQueuedAudio(m_device);
            const bool queued = SDL_QueueAudio(m_device, samples, length) == 0;
            SDL_UnlockAudioDevice(m_device);
            if (queued)
                SDL_PauseAudioDevice(m_device, 0);
        }
        SDL_FreeWAV(samples);
    }

    void close()
    {
        if (m_device != 0)
            SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }

private:
    bool initialise()
    {
        // A machine without sound may gain it later (a headset plugged in),
        // so a failed start is tried again at the next sound.
        if (!m_initialised) {
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            m_initialised = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        }
        return m_initialised;
    }

    bool sameFormat(const SDL_AudioSpec &wav) const
    {
        return wav.freq == m_format.freq && wav.format == m_format.format && wav.channels == m_format.channels;
    }

    void open(const SDL_AudioSpec &wav)
    {
        SDL_AudioSpec wanted = wav;
        wanted.callback = nullptr; // samples are queued, not pulled from us
        wanted.userdata = nullptr;
        // No changes allowed: SDL converts to whatever the output takes, so
        // the queued bytes are always in the WAV's own format.
        m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
        if (m_device != 0)
            m_format = wanted;
    }

    bool m_initialised = false;
    SDL_AudioDeviceID m_device = 0;
    SDL_AudioSpec m_format {};
};

SdlOutput &output()
{
    static SdlOutput instance;
    return instance;
}

SoundPlayer &installedPlayer()
{
    static SoundPlayer player;
    return player;
}

} // namespace

void playSound(const QString &path)
{
    if (installedPlayer())
        installedPlayer()(path);
    else
        output().play(path);
}

void stopSound()
{
    output().close();
}

void setSoundPlayer(SoundPlayer player)
{
    installedPlayer() = std::move(player);
}

} // namespace platform
