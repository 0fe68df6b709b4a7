// The open dictation's audio as the recorder records into it: audio in
// frames, the recording in progress (its mode, where it began, its take),
// and the markers that follow the audio, over the edit list the format
// library keeps in the file (mkf::EditList). Audio is recorded into takes
// of the dictation file and placed by edits, so that overwrite, insert,
// append, undo and redo never rewrite audio and cost the same on a
// two-minute and a two-hour dictation. Everything recorded is saved into the
// file as it comes, at least once a second, so a crash loses at most the last
// second.
#pragma once

#include "recorder/audioformat.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace recorder {

enum class RecordMode { Overwrite, Insert, Append };

// "OVR", "INS", "APP".
QString modeShortName(RecordMode mode);
// "Overwrite", "Insert", "Append".
QString modeName(RecordMode mode);

class DictationAudio {
public:
    // key: an open dictation file (mkfformat). A file without audio takes
    // format as its wave parameters; one with audio keeps its own.
    DictationAudio(std::int32_t key, const AudioFormat &format);

    std::int32_t key() const { return m_key; }
    const AudioFormat &format() const { return m_format; }
    // False when the file's stored audio is in a layout the recorder does
    // not record (not 16-bit): it can be played but not recorded into.
    bool canRecord() const { return m_canRecord; }

    qint64 lengthFrames() const;
    // Appends up to frames frames from frame on to out; the frames read.
    // Fewer than asked short of the end is a failure, said in error.
    qint64 read(qint64 frame, qint64 frames, QByteArray &out, QString *error = nullptr) const;

    // A recording: begins at frame (ignored in Append mode, which records at
    // the end). Audio handed to append() goes into a new take; the edit that
    // places it is made with the first audio, so a recording that captured
    // nothing leaves no edit. Returns false with a reason on failure.
    bool begin(RecordMode mode, qint64 frame, QString *error);
    bool append(const char *data, qint64 bytes, QString *error);
    // The frame where the next recorded audio would go.
    qint64 recordFrame() const { return m_start + m_recorded; }
    bool isRecording() const { return m_active; }
    qint64 recordedFrames() const { return m_recorded; }
    void end();

    // Markers behind audio inserted into the dictation move on with the audio
    // they mark (ShiftMarkers): while recording, at each block; undo takes
    // them back and redo forward again. A marker where audio is inserted
    // stays there, before the new audio; markers in audio an undo takes out
    // come to where it was, and redo puts them back where they were in it
    // (the markers an undo gathered are remembered while the recording is
    // open; after a reopen redo moves only those behind the audio). Audio
    // added at the end moves no marker: one placed beyond the end waits
    // there for the audio to reach it.
    bool undo();
    bool redo();
    int undoCount() const;
    int redoCount() const;
    // Where the last edit in force begins and ends; -1 when there is none.
    qint64 lastEditFrame() const;
    qint64 lastEditEndFrame() const;

    // Commits everything to the file; false with a reason when it could not
    // (and the format's status in status when given).
    bool save(QString *error, std::int16_t *status = nullptr);

private:
    // The audio grew by frames at frame (or lost -frames from there): the
    // markers after it follow.
    void shiftMarkers(qint64 frame, qint64 frames);

    // Markers an undo brought to where its audio began: their key, where
    // they were and where they came to. One list for each undo that redo
    // can bring back, the latest last.
    struct GatheredMarker {
        QByteArray key;
        std::int32_t fromMs;
        std::int32_t toMs;
    };
    std::vector<std::vector<GatheredMarker>> m_gathered;

    std::int32_t m_key;
    AudioFormat m_format;
    bool m_canRecord = true;

    bool m_active = false;
    RecordMode m_mode = RecordMode::Overwrite;
    qint64 m_start = 0;        // frame the recording began at
    qint64 m_lengthBefore = 0; // frames of the dictation when it began
    qint64 m_recorded = 0;     // frames recorded so far
    std::int64_t m_take = -1;  // the take, made with the first audio
};

} // namespace recorder
