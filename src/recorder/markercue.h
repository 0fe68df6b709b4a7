// Markers met during playback: a typist hears a short cue where a marker
// lies and the front end then puts the marker's contents on the clipboard.
// The cue is mixed into the audio on its way to the speaker, so it sounds
// exactly at the marker whatever the playback speed, and a marker counts as
// reached when the speaker has played up to it, not when it was queued.
#pragma once

#include "recorder/audioformat.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <vector>

namespace recorder {

// The cue: a short two-tone chime in format, as 16-bit PCM.
QByteArray MarkerCueSound(const AudioFormat &format);

class MarkerCues {
public:
    // Playback begins at fromFrame of the file open under key: the markers
    // at or after it are the ones it can meet. With cue false nothing is
    // mixed in, but markers are still reached.
    void start(std::int32_t key, const AudioFormat &format, qint64 fromFrame, bool cue);
    // Playback stopped: what was queued and not heard is forgotten.
    void stop();

    // pcm holds the frames from frame on, about to go to the speaker: the
    // cue is mixed in at each marker among them (and carried into the next
    // pieces when it runs past this one). atEnd: pcm reaches the end of the
    // file, so a marker right at the end is met too.
    void feed(qint64 frame, QByteArray &pcm, bool atEnd);

    // The keys of the markers fed so far that lie at or before heardFrame,
    // in order of position, each given once per play-through: a marker
    // heard again after playback went back before it (an auto-rewind on
    // stop, a wind, a seek) sounds its cue but is not reached again.
    QStringList reached(qint64 heardFrame);
    // A new play-through: the markers reached so far are reached again
    // (another file, the end of the file, the beginning again).
    void newPlayThrough() { m_reachedKeys.clear(); }

private:
    struct Marker {
        qint64 frame;
        QString key;
    };
    void mix(qint64 frame, QByteArray &pcm);

    AudioFormat m_format;
    std::vector<Marker> m_markers; // by position, from the playback start on
    size_t m_nextToFeed = 0;
    std::deque<Marker> m_fed;      // queued for the speaker, not heard yet
    std::vector<qint64> m_cueStarts; // frames where a cue sounds, still to be mixed
    QByteArray m_cue;
    bool m_cueOn = false;
    QSet<QString> m_reachedKeys; // in this play-through
};

} // namespace recorder
