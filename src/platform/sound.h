// The sound player: plays a WAV file in the background the way the desktop's
// asynchronous sound call does. The call loads the file, queues it on the
// default audio output and returns at once; a new sound replaces the one
// playing; any failure (no audio device, no file, not a WAV) stays silent.
// Built on SDL2 audio. Under SDL_AUDIODRIVER=disk the samples go to the file
// that SDL_DISKAUDIOFILE names, which is how tests hear what was played.
// Call it from the UI thread only.
#pragma once

#include <QString>

#include <functional>

namespace platform {

using SoundPlayer = std::function<void(const QString &path)>;

// Starts playing the WAV file at path and returns without waiting. Whatever
// was playing stops first, even when the new file cannot be played.
// Reports nothing: a sound that cannot be played is simply not heard.
void playSound(const QString &path);

// Stops the sound that is playing, if any, and lets go of the audio output.
void stopSound();

// Replaces the player for the whole process (tests record the paths asked
// for); an empty player restores the SDL2 one.
void setSoundPlayer(SoundPlayer player);

} // namespace platform
