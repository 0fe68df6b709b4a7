// mkfformat: the dictation-file (MKF) format library. One header is the whole
// contract; it has no Qt and no other dependency that callers must see.
//
// An MKF file holds a dictation: audio with its wave parameters, times and
// positions, a status, a percentage complete and a priority, named text fields,
// private fields sealed under the library key, embedded files and markers that
// may carry an attachment. Callers reach one open file through a file key.
//
// Calling contract, shared by every operation:
// - File keys are 32-bit and never 0 for an open file. A call with key 0 or
//   with a key that is not open fails harmlessly: a status MKF_NO_FILE, a
//   count or value of 0, a text of length 0.
// - Statuses are 16-bit; MKF_OK (0) is success and each failure has a name.
// - Text in is UTF-8 (const char *, NUL-terminated). Text out goes into the
//   caller's buffer of `size` bytes; the call returns how many bytes it kept
//   (at most `size` and at most 32767, never splitting a UTF-8 sequence) and
//   adds a NUL after them when there is room. A missing value keeps 0 bytes.
// - Changes made after opening are held until SaveMKFFile, which applies them
//   all in one transaction; CloseMKFFile without a save discards them. A save
//   that finds the file busy in another process fails with MKF_BUSY and may be
//   tried again; nothing is lost by the failure.
// - Times and positions are milliseconds. Names of fields, private fields and
//   embedded files are listed from index 0; markers are numbered from 1.
// - Large contents (audio, attachments, embedded files) are copied in pieces:
//   no operation holds a whole content in memory.
// - Every operation may be called from any thread; calls are serialised.
#pragma once

#include <cstdint>

using MKFKey = std::int32_t;

// Results of the library. Their numbers are part of the interface: callers
// store and compare them, so they never change.
enum MkfStatus : std::int16_t {
    MKF_OK = 0,
    MKF_NO_FILE = 1,          // key 0, or a key that is not open
    MKF_BAD_ARGUMENT = 2,     // a null pointer, an empty or invalid text, a value out of range
    MKF_BAD_NAME = 3,         // an inner file name or marker key that is not a plain name
    MKF_NOT_FOUND = 4,        // no such field, private field, embedded file or marker
    MKF_EXISTS = 5,           // the file to create, or the marker key, already exists
    MKF_BUSY = 6,             // another process holds the file; try again later
    MKF_IO_ERROR = 7,         // reading or writing a file outside the dictation file failed
    MKF_DAMAGED = 8,          // the dictation file's contents are damaged
    MKF_NOT_OURS = 9,         // not a dictation file
    MKF_NEWER_VERSION = 10,   // a dictation file of a newer schema than this library knows
    MKF_AUDIO_FORMAT = 11,    // a WAV file this library does not understand, or audio it cannot export
    MKF_READ_ONLY = 12,       // the dictation file could only be opened for reading
    MKF_DISK_FULL = 13,
    MKF_TOO_LARGE = 14,       // a content or text beyond the library's limits
    MKF_FIELD_FILE = 15,      // a field file that cannot be read as one
    MKF_CRYPTO = 16,          // the sealing library could not be started
    MKF_CANNOT_OPEN = 17,     // the path names no file that can be opened or created
    MKF_INTERNAL = 18,        // anything else (a fault of the library)
    MKF_SEALED = 19,          // a private field of that name is sealed under another key, or damaged
    MKF_INTERRUPTED = 20,     // stopped because the interrupt check said so (see SetInterruptCheck)
};

// A short English description of a status, for logs and the command line.
const char *MkfStatusText(std::int16_t status);

// The status of the last open or create on this thread that returned key 0
// (MKF_OK after one that succeeded): tells "not ours" from "damaged" or "busy".
MkfStatus MkfLastOpenStatus();

// Why the last open or create on this thread that returned key 0 failed, in
// English for people, naming what is wrong (for a file that is not ours or
// damaged: "its table takes is not as dictkit defines it (a generated
// column)"); 0 bytes after one that succeeded, or when the status says all.
std::int16_t MkfLastOpenReason(char *buffer, std::int32_t size);

// Why the open file's audio reads as damaged (its edit list does not hold
// together, or is not one a recorder makes), in English for people; 0 bytes
// while nothing is known to be wrong. The full open checks the edit list, so
// a file from elsewhere says it at once.
std::int16_t GetMKFDamage(MKFKey key, char *buffer, std::int32_t size);

// A function the library asks, several times a second in every long loop
// over a file's contents (reading, rendering, exporting, importing,
// embedding, compacting, the checks of an open), whether to stop: once it
// answers true the operation ends with MKF_INTERRUPTED, its change taken
// back. A save is never stopped. Process-wide; null (the default) never
// stops. The function may be called from any thread holding the library,
// so it must be quick and must not call the library.
MkfStatus SetInterruptCheck(bool (*interrupted)());

// ---------------------------------------------------------------- library

// The value MkfEnable expects.
inline constexpr std::int32_t MKF_ENABLE_VALUE = 0x4D4B46; // "MKF"

// Starts the library. Call once, first, with MKF_ENABLE_VALUE; other values
// give MKF_BAD_ARGUMENT. Operations called before it start the library
// themselves, so forgetting it is harmless. The sealing library starts with
// the first key set or private field sealed, opened or counted; an operation
// that needs it and cannot start it gives MKF_CRYPTO.
MkfStatus MkfEnable(std::int32_t enabling_value);

// Sets the process-wide library key under which private fields are sealed
// and opened. A private field sealed under another key gives no value.
MkfStatus SetKey(std::int32_t new_key);

// True once SetKey has been called in this process, or the key source
// asked; before that the key is 0.
bool IsKeySet();

// Where the key comes from while SetKey has not been called: source is
// asked once, the first time a private field is sealed, opened or counted
// (a file without private fields is counted without it), so that a program
// that meets no private field never looks the key up.
MkfStatus SetKeySource(std::int32_t (*source)());

// ---------------------------------------------------------------- files

// Opens an existing dictation file (the full open: checks the schema and the
// tables of fields, markers and embedded files, never audio or attachments).
// 0 when the path cannot be opened or is not a sound dictation file.
MKFKey OpenMKFFile(const char *path);

// OpenMKFFile, then reading as after BeginReading, under the lock the open's
// checks took: for showing a file, one lock from opening to EndReading.
MKFKey OpenMKFFileToRead(const char *path);

// Opens for a live update: checks the file is ours and reads its values only,
// so its cost does not grow with the file.
MKFKey FastOpenMKFFile(const char *path);

// Creates a new, empty dictation file and opens it. A path that already
// exists is never overwritten: 0, with MkfLastOpenStatus() MKF_EXISTS.
MKFKey CreateMKFFile(const char *path);

// Closes the file, discarding changes not saved. Key 0 does nothing.
void CloseMKFFile(MKFKey key);

// Applies every change since opening (or the last save) in one transaction.
MkfStatus SaveMKFFile(MKFKey key);

// Saves, then rebuilds the file without its free pages. A file whose tables
// a rebuild would not carry over (made by statements SQLite's rebuild does
// not take, which only another program writes) is left as it is:
// MKF_DAMAGED after the save.
MkfStatus SaveAndCompactMKFFile(MKFKey key);

// Saves, then writes the file without its free pages to path, which must
// not exist or be empty, and syncs it and its folder: a copy to hand on
// that is no larger than its contents, the file itself left as it is.
// MKF_DAMAGED, and no copy, where SaveAndCompactMKFFile refuses.
MkfStatus WriteCompactCopy(MKFKey key, const char *path);

// Saves, then writes to path (which must not exist or be empty) a new file
// with the same values, fields, embedded files and markers whose audio is
// the audio as the edits in force make it, as plain audio: none of the
// takes, edits or undone edits it was made of, and no free pages (a copy
// to hand on that holds nothing its audio does not). Synced with its
// folder. The file itself is left as it is. Other programs' tables stay
// behind.
MkfStatus WriteFinalCopy(MKFKey key, const char *path);

// Reads from here to EndReading share one lock on the file and see it as it
// was at the first of them, instead of locking and checking the file for
// each call: for showing many of its values at once. Other programs can read
// meanwhile; one that saves waits until EndReading (or its busy time runs
// out), so keep the span short. A change ends the reading first. Beginning
// twice, or inside a change, is harmless.
MkfStatus BeginReading(MKFKey key);
void EndReading(MKFKey key);

// ---------------------------------------------------------------- values

// The file's own identifying number, chosen at random when it was created.
std::int32_t GetMKFFileKey(MKFKey key);
MkfStatus SetMKFFileKey(MKFKey key, std::int32_t file_number);

// The dictation's status code; the library gives it no meaning.
std::int32_t GetStatus(MKFKey key);
MkfStatus SetStatus(MKFKey key, std::int32_t status);

std::int32_t GetPercentageComplete(MKFKey key);
MkfStatus SetPercentageComplete(MKFKey key, std::int32_t percentage); // 0..100

// Times and positions in milliseconds, 0 or more.
std::int32_t GetTranscriptionTime(MKFKey key); // the length of the dictation's audio
std::int32_t GetPlayerPosition(MKFKey key);
std::int32_t GetRecorderPosition(MKFKey key);
std::int32_t GetRecordTime(MKFKey key);
std::int32_t GetPlayerTime(MKFKey key);
MkfStatus SetTranscriptionTime(MKFKey key, std::int32_t milliseconds);
MkfStatus SetPlayerPosition(MKFKey key, std::int32_t milliseconds);
MkfStatus SetRecorderPosition(MKFKey key, std::int32_t milliseconds);
MkfStatus SetRecordTime(MKFKey key, std::int32_t milliseconds);
MkfStatus SetPlayerTime(MKFKey key, std::int32_t milliseconds);

// The priority; the library gives it no meaning.
std::int16_t GetPriority(MKFKey key);
MkfStatus SetPriority(MKFKey key, std::int16_t priority);

// ---------------------------------------------------------------- wave parameters

// Wave format codes: the sample layout of the stored audio (always PCM,
// little-endian, channels interleaved). Stored in files: frozen.
enum MkfWaveFormat : std::int32_t {
    MKF_WAVE_PCM_U8 = 1,
    MKF_WAVE_PCM_S16 = 2, // the default of a new file, with 16000 Hz mono
    MKF_WAVE_PCM_S24 = 3,
    MKF_WAVE_PCM_S32 = 4,
};

std::int32_t MKF_GetNumChannels(MKFKey key);
std::int32_t MKF_GetWaveFormat(MKFKey key);
std::int32_t MKF_GetSampleRate(MKFKey key);

// Sample rate 1000..384000, channels 1..8, a format above. They describe
// the stored audio bytes; changing them does not convert audio already there.
MkfStatus MKF_SetRecordWaveParams(MKFKey key, std::int32_t sample_rate, std::int32_t num_channels,
                                  std::int32_t wave_format);

// ---------------------------------------------------------------- outputs

// Files written outside the dictation file (extractions, WAV exports, field
// files, attachments) are written beside their target and renamed into place:
// a target is replaced whole or not at all, never written through a link, and
// a success is reported only once the file and its name are on the disk.
// What an output does with a target that exists already:
enum MkfExisting : std::int16_t {
    MKF_REPLACE_EXISTING = 0, // replace it
    MKF_KEEP_EXISTING = 1,    // keep it, also when it appears while the output is written: MKF_EXISTS
};

// ---------------------------------------------------------------- audio

// The audio operations below see the audio as the edit list makes it while a
// file has edits (see "recording"); WriteAudio, TruncateAudio and ImportWav
// first make that audio plain and forget edits and takes.

// Bytes of audio stored (0 for key 0, and for a damaged file).
std::int64_t GetAudioSize(MKFKey key);

// Writes size bytes at offset, which may be at most GetAudioSize (the audio
// grows at its end, never with a gap).
MkfStatus WriteAudio(MKFKey key, std::int64_t offset, const void *data, std::int32_t size);

// Reads up to size bytes from offset; *bytes_read says how many (0 at or
// past the end).
MkfStatus ReadAudio(MKFKey key, std::int64_t offset, void *buffer, std::int32_t size, std::int32_t *bytes_read);

// Shortens the audio to size bytes (a larger size is MKF_BAD_ARGUMENT).
MkfStatus TruncateAudio(MKFKey key, std::int64_t size);

// Replaces the audio with the samples of a PCM WAV file (8, 16, 24 or 32
// bits, 1 to 8 channels), sets the wave parameters, and sets the record and
// transcription times to its length. Anything else is MKF_AUDIO_FORMAT and
// leaves the file as it was.
MkfStatus ImportWav(MKFKey key, const char *wav_path);

// Writes the audio as a PCM WAV file at wav_path (see MkfExisting).
MkfStatus ExportWav(MKFKey key, const char *wav_path, MkfExisting existing = MKF_REPLACE_EXISTING);

// ---------------------------------------------------------------- fields

// Fields are listed in the order they were first added; adding a field that
// exists replaces its value and keeps its place. Names are non-empty.
std::int16_t GetNumMKFFields(MKFKey key);
std::int16_t GetMKFFieldName(MKFKey key, std::int32_t index, char *buffer, std::int32_t size);
std::int16_t ReadMKFField(MKFKey key, const char *name, char *buffer, std::int32_t size);
MkfStatus AddMKFField(MKFKey key, const char *name, const char *value);
MkfStatus RemoveMKFField(MKFKey key, const char *name);

// Private fields: as fields, but their values are sealed under the library
// key. Counts, names and values cover only the private fields sealed under
// the key in force. One sealed under another key, or damaged, gives no value,
// but it is known to exist (GetMKFPrivateFieldState): adding or removing one
// of its name fails with MKF_SEALED and keeps it; only ReplaceMKFPrivateField
// writes over it.
std::int32_t GetNumMKFPrivateFields(MKFKey key);
std::int16_t GetMKFPrivateFieldName(MKFKey key, std::int32_t index, char *buffer, std::int32_t size);
std::int16_t ReadMKFPrivateField(MKFKey key, const char *name, char *buffer, std::int32_t size);
MkfStatus AddMKFPrivateField(MKFKey key, const char *name, const char *value);
MkfStatus RemoveMKFPrivateField(MKFKey key, const char *name);

enum MkfPrivateFieldState : std::int16_t {
    MKF_PRIVATE_ABSENT = 0,
    MKF_PRIVATE_OPEN = 1,   // opens under the library key in force
    MKF_PRIVATE_SEALED = 2, // exists, but sealed under another key or damaged: it has no value to read
};

// Whether a private field of that name exists and opens. MKF_PRIVATE_ABSENT
// for key 0 or a name that is not valid; a file that cannot be read at that
// moment answers MKF_PRIVATE_SEALED, so that protection never fails open.
std::int16_t GetMKFPrivateFieldState(MKFKey key, const char *name);

// As AddMKFPrivateField, but writes over a private field of that name that
// is sealed under another key or damaged: for a user who has said so.
MkfStatus ReplaceMKFPrivateField(MKFKey key, const char *name, const char *value);

// The names and values above with a 32-bit length, for callers that keep
// texts by characters: a 16-bit length stops at 32767 bytes, fewer than
// 32000 characters of most scripts. Otherwise as the calling contract says
// (at most size bytes, never splitting a UTF-8 sequence).
std::int32_t GetMKFFieldNameLong(MKFKey key, std::int32_t index, char *buffer, std::int32_t size);
std::int32_t ReadMKFFieldLong(MKFKey key, const char *name, char *buffer, std::int32_t size);
std::int32_t GetMKFPrivateFieldNameLong(MKFKey key, std::int32_t index, char *buffer, std::int32_t size);
std::int32_t ReadMKFPrivateFieldLong(MKFKey key, const char *name, char *buffer, std::int32_t size);

// Field files: the fields of a dictation as a UTF-8 text file, one field a
// line. Reading adds or replaces each field it holds (others are kept) and
// changes nothing when the file is not a sound field file (MKF_FIELD_FILE).
// Writing replaces the field file as a whole.
MkfStatus ReadMKFFieldFile(MKFKey key, const char *field_file_path);
MkfStatus WriteMKFFieldFile(MKFKey key, const char *field_file_path);

// ---------------------------------------------------------------- embedded files

// True when name may be an embedded file's inner name: a plain file name of
// 1..255 bytes of UTF-8 without "/", "\", "..", or control characters, and
// none that SQLite or this library gives a meaning beside another file (one
// ending in "-journal", "-wal", "-shm" or "-mj" and hex digits, or beginning
// ".~mkf-"; in any letter case, trailing dots and blanks ignored).
bool IsPlainMKFFileName(const char *name);

// Embeds the file at source_path under inner_name (refused with MKF_BAD_NAME
// unless plain), replacing an embedded file of that name. Its position is
// the recorder position at the time.
MkfStatus AddMKFFile(MKFKey key, const char *source_path, const char *inner_name);

// Writes the embedded file to destination: into it under the inner name when
// destination is an existing folder, otherwise to that path (see
// MkfExisting); nothing is written anywhere else.
MkfStatus ExtractMKFFile(MKFKey key, const char *inner_name, const char *destination,
                         MkfExisting existing = MKF_REPLACE_EXISTING);

// Writes every embedded file into folder. A stored name that is not plain, or
// a kept target, is skipped and the status is MKF_BAD_NAME or MKF_EXISTS (the
// first reason met) once the others are written.
MkfStatus ExtractAllMKFFiles(MKFKey key, const char *folder, MkfExisting existing = MKF_REPLACE_EXISTING);

MkfStatus RemoveMKFFile(MKFKey key, const char *inner_name);
std::int16_t GetNumMKFFiles(MKFKey key);
std::int16_t GetMKFFileName(MKFKey key, std::int32_t index, char *buffer, std::int32_t size);

// The position (milliseconds into the dictation) the file belongs to; -1
// when there is no such file.
std::int32_t GetMKFFilePosition(MKFKey key, const char *inner_name);
MkfStatus SetMKFFilePosition(MKFKey key, const char *inner_name, std::int32_t milliseconds);

// Bytes of an embedded file; -1 when there is no such file.
std::int64_t GetMKFFileSize(MKFKey key, const char *inner_name);

// ---------------------------------------------------------------- markers

// Marker data types. Stored in files: frozen. Other positive types may be
// given to attachments; the library gives them no meaning.
enum MkfMarkerDataType : std::int16_t {
    MKF_MARKER_NONE = 0,   // a marker without an attachment
    MKF_MARKER_TEXT = 1,   // a text marker (its text is the content)
    MKF_MARKER_FILE = 2,   // an attachment of any other kind of bytes
    MKF_MARKER_BITMAP = 3,
    MKF_MARKER_JPEG = 4,
    MKF_MARKER_PNG = 5,
};

// Markers are numbered 1..GetNumMarkers in order of position (markers at
// one position in the order they were added) and addressed by their key, a
// text that never changes while the marker exists.
std::int16_t GetNumMarkers(MKFKey key);
std::int16_t GetMarkerKey(MKFKey key, std::int32_t marker_number, char *buffer, std::int32_t size);

// Adds a marker at position (milliseconds) with a data type that is not an
// attachment's (MKF_MARKER_NONE or MKF_MARKER_TEXT) and a text. marker_key
// may name the key (letters, digits, "-", "_", ".", "{", "}", 1..64 bytes);
// null or empty makes a new one. The key is written to key_out when given.
MkfStatus AddMarker(MKFKey key, std::int32_t position, std::int16_t data_type, const char *text,
                    const char *marker_key = nullptr, char *key_out = nullptr, std::int32_t key_out_size = 0);
MkfStatus RemoveMarker(MKFKey key, const char *marker_key);

// -1 when there is no such marker.
std::int32_t GetMarkerPosition(MKFKey key, const char *marker_key);
std::int16_t GetMarkerText(MKFKey key, const char *marker_key, char *buffer, std::int32_t size);
MkfStatus SetMarkerText(MKFKey key, const char *marker_key, const char *text);
// Moves one marker to position (milliseconds, >= 0).
MkfStatus SetMarkerPosition(MKFKey key, const char *marker_key, std::int32_t position);

// Moves every marker after position `after` (milliseconds; a marker at
// `after` itself stays) by delta milliseconds, but never to before `after`:
// what audio inserted at `after` (delta > 0) or taken out from there
// (delta < 0, the markers in what was taken out coming to `after`) does to
// the markers of the audio behind it. One change, saved with the others.
MkfStatus ShiftMarkers(MKFKey key, std::int32_t after, std::int32_t delta);

// The marker's data type: its attachment's type while it has one; -1 when
// there is no such marker.
std::int16_t GetMarkerDataType(MKFKey key, const char *marker_key);

// Gives the marker an attachment of data_type (MKF_MARKER_FILE or above)
// read from path, replacing any attachment it had, with a text kept beside
// the attachment (the marker's own text is left alone).
MkfStatus AddAttachmentFromFile(MKFKey key, const char *marker_key, std::int16_t data_type, const char *path,
                                const char *attachment_text);

// Writes the attachment to path (replacing it as a whole). MKF_NOT_FOUND for
// a marker without attachment.
MkfStatus ExtractAttachment(MKFKey key, const char *marker_key, const char *path);

// Removes the attachment; the marker's data type becomes MKF_MARKER_NONE.
MkfStatus RemoveAttachment(MKFKey key, const char *marker_key);

// Bytes of the attachment; -1 without one.
std::int64_t GetAttachmentSize(MKFKey key, const char *marker_key);
std::int16_t GetAttachmentText(MKFKey key, const char *marker_key, char *buffer, std::int32_t size);

// ---------------------------------------------------------------- recording: takes and the edit list

// What the microphone gives goes into takes: append-only byte streams that are never
// rewritten. The dictation's audio is an edit list over them: each edit replaces the
// bytes [position, position + removed) of the audio by the bytes
// [take_offset, take_offset + length) of a take (a removal running past the end of the
// audio removes what is there, so an overwrite may grow the audio). Undo takes back the
// last edit in force, redo applies it again, and a new edit forgets the edits undone. A
// file without edits has its audio as stored (WriteAudio, ImportWav); the first edit
// takes that audio as its base. Positions, lengths and offsets are bytes of audio and
// must be whole frames of the file's wave parameters (else MKF_BAD_ARGUMENT).
// While a file has edits, GetAudioSize, ReadAudio and ExportWav give the audio as the
// edits in force make it; WriteAudio, TruncateAudio and ImportWav first make that audio
// plain and forget edits and takes. All of this is held until SaveMKFFile like every
// other change, and kept in the file: the history survives close and reopen. An edit,
// undo, redo, resize and a read at any position cost the same on a long recording as on
// a short one. A file whose stored edit list does not hold together is MKF_DAMAGED for
// every audio operation.
MkfStatus NewTake(MKFKey key, std::int64_t *take);
// Appends size bytes to the take's end. MKF_NOT_FOUND for no such take.
MkfStatus AppendToTake(MKFKey key, std::int64_t take, const void *data, std::int32_t size);
std::int64_t GetTakeSize(MKFKey key, std::int64_t take); // -1: no such take
// MKF_NOT_FOUND for no such take; MKF_BAD_ARGUMENT for a position past the end of
// the audio or a range outside the take.
MkfStatus ApplyEdit(MKFKey key, std::int64_t position, std::int64_t removed, std::int64_t take,
                    std::int64_t take_offset, std::int64_t length);
// The last edit in force grows while its take is being recorded: new removed and
// length (the position, take and offset stay); it forgets the edits undone, as a new
// edit does. MKF_NOT_FOUND when no edit is in force.
MkfStatus ResizeLastEdit(MKFKey key, std::int64_t removed, std::int64_t length);
MkfStatus UndoEdit(MKFKey key); // MKF_NOT_FOUND when nothing is in force
MkfStatus RedoEdit(MKFKey key); // MKF_NOT_FOUND when nothing was undone
std::int32_t GetNumEdits(MKFKey key);       // edits in force
std::int32_t GetNumUndoneEdits(MKFKey key); // edits redo can bring back
// The position of the last edit in force, and the end of what it put there
// (position + length); -1 when no edit is in force.
std::int64_t GetLastEditPosition(MKFKey key);
std::int64_t GetLastEditEnd(MKFKey key);
