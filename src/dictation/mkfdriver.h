// cMKFDriver: the object through which the recorder works on one dictation
// file. It holds the key of the file it has open and wraps the operations of
// the format library mkfformat on it: open, create, close, save (with one
// retry), compaction, values, live updates of other files by path, embedded
// files, fields and private fields, the composed texts shown to the user, and
// the two questions asked before a locked or a completed file is opened.
//
// Operations with an optional file_key act on the driver's own file when it
// is omitted or 0. Results follow the library: a Boolean that is True on
// status 0, a status passed on unchanged, or a value read from the file.
#pragma once

#include "platform/types.h"

#include <QByteArray>
#include <QString>

// A text out of the format library through its caller's-buffer convention
// (at most size bytes, never a split UTF-8 sequence, the length written given
// back), as bytes. Most texts are short: they are read into a small buffer,
// and again into one of maxBytes only when that one came back full, so that
// a value of a few bytes does not take (and touch) a buffer for the longest.
template <typename Read>
QByteArray ReadFormatLibraryText(Read read, int maxBytes)
{
    char small[512];
    const int first = read(small, int(sizeof small));
    // A full UTF-8 sequence (at most 4 bytes) would still have fitted: nothing was cut.
    if (first <= int(sizeof small) - 4 || maxBytes <= int(sizeof small))
        return QByteArray(small, qBound(0, first, int(sizeof small)));
    QByteArray buffer(maxBytes, Qt::Uninitialized);
    buffer.truncate(qBound(0, read(buffer.data(), maxBytes), maxBytes));
    return buffer;
}

// The locking identifier of this station: empty text, so a file whose
// LockingUID is missing or empty counts as the station's own.
QString LockingIdentifier();

// Turns HTML numeric character references ("&#38;") back into characters;
// a reference without its ";" stays as it is, one that is not a number or
// not a character gives nothing.
QString DecodeCharacterReferences(const QString &text);

class cMKFDriver {
public:
    // Runs Initialise.
    cMKFDriver();
    // Releasing the driver does not close its file (only MKF_CloseFile,
    // MKF_OpenFile and MKF_CreateFile close it).
    ~cMKFDriver() = default;

    // ---- file and key
    qint32 GetPrivateKey() const;
    qint32 GetFileKey();
    // Once per driver: no file, empty file name, the library enabled, and the
    // library key read from the registry unless one was set already.
    void Initialise();
    Boolean IsOpen() const;
    // The path of the open file (recorded on open and create), empty without one.
    QString GetFilename() const;
    Boolean SetMKFKey(qint32 new_key);
    Boolean MKF_CreateFile(const QString &Filename);
    Boolean MKF_OpenFile(const QString &Filename);
    // MKF_OpenFile for showing the file: the reads until it is closed or
    // changed share the open's lock (OpenMKFFileToRead).
    Boolean MKF_OpenFileToRead(const QString &Filename);
    void MKF_CloseFile();
    // Saves; a failure with a file open is retried once, a second later.
    Boolean MKF_SaveFile();
    Boolean MKF_CompactFile(const QString &Filename);

    // ---- values of a file
    qint32 MKF_GetStatus();
    Boolean MKF_SetPercentageComplete(qint32 new_status, qint32 file_key = 0);
    qint32 MKF_GetPercentageComplete(qint32 file_key = 0);
    qint32 MKF_GetTranscriptionTime(qint32 file_key = 0);
    qint16 MKF_SetTranscriptionTime(qint32 new_time, qint32 file_key = 0);
    qint32 MKF_GetPlayerPosition(qint32 file_key = 0);
    qint16 MKF_SetPlayerPosition(qint32 new_time, qint32 file_key = 0);
    qint32 MKF_GetRecorderPosition();
    qint16 MKF_SetRecorderPosition(qint32 new_time);
    qint32 MKF_GetRecordTime();
    qint16 MKF_SetRecordTime(qint32 new_time);
    qint32 MKF_GetPlayerTime(qint32 file_key = 0);
    qint16 MKF_SetPlayerTime(qint32 new_time, qint32 file_key = 0);
    qint32 MKF_GetNumChannels();
    qint32 MKF_GetWaveFormat();
    qint32 MKF_GetSampleRate();
    qint16 MKF_SetRecordWaveParams(qint32 sample_rate, qint32 num_channels, qint32 wave_format);
    // priority keeps its low 16 bits for the library.
    qint16 MKF_SetPriority(qint32 priority);
    qint16 MkfGetNumMarkers();

    // ---- live updates of a file named by path (fast open, set, save, close)
    Boolean MKF_SetLivePercentageComplete(const QString &Filename, qint32 new_status);
    Boolean MKF_SetLiveRecordTime(const QString &Filename, qint32 new_time, qint32 new_transcription_time);
    Boolean MKF_SetLivePlayerTime(const QString &Filename, qint32 new_time);
    // The transcription time of the file at file_path; 0 when it cannot be opened.
    qint32 GetMkfAudioLength(const QString &file_path);

    // ---- embedded files of the driver's file
    qint16 MKF_ExtractAllFiles(const QString &destination_path);
    qint16 MKF_GetNumFiles();
    QString MKF_GetFileName(qint32 index);
    Boolean MKF_ExtractFile(const QString &Filename, const QString &destination_path);
    // Both texts are trimmed of leading and trailing spaces first.
    Boolean MKF_AddFile(const QString &source_path, const QString &target_filename, qint32 file_key = 0);
    Boolean MKF_RemoveFile(const QString &Filename);
    qint32 MKF_GetFilePosition(const QString &Filename);

    // ---- locking and completion
    Boolean OurLockedFile();
    // 0 do not open, 1 open a copy, 2 take control of the file.
    qint32 AskToOpenLockedFile(const QString &Filename);
    Boolean AskToOpenCompletedFile();

    // ---- fields (names and values come back with at most 32000 characters)
    qint16 MKF_GetNumFields(qint32 file_key = 0);
    QString MKF_GetFieldName(qint32 index, qint32 file_key = 0);
    QString MKF_GetFieldValue(const QString &field_name, qint32 file_key = 0);
    Boolean MKF_AddField(const QString &field_name, const QString &field_value, qint32 file_key = 0);
    qint16 MKF_RemoveField(const QString &field_name);
    qint32 MKF_GetNumPrivateFields();
    QString MKF_GetPrivateFieldName(qint32 index, qint32 file_key = 0);
    QString MKF_GetPrivateFieldValue(const QString &PrivateField_name, qint32 file_key = 0);
    Boolean MKF_AddPrivateField(const QString &PrivateField_name, const QString &PrivateField_value,
                                qint32 file_key = 0);
    qint16 MKF_RemovePrivateField(const QString &PrivateField_name, qint32 file_key = 0);
    Boolean ReadMKFFieldsFromFile(const QString &Filename);
    Boolean WriteMKFFieldsToFile(const QString &Filename);
    // Both open Filename on their own; the driver's file is not touched.
    Boolean FileIsEducationMode(const QString &Filename);
    Boolean FileIsPresentationMode(const QString &Filename);

    // ---- composed texts of the driver's file
    QString GetComments();
    // "mm:ss" from T_Requred; empty when it is missing, not a number or negative.
    QString GetAuthorTimeRequired();
    QString GetProtectedContentPassword();
    // True when that password is not empty, or when it cannot be unsealed
    // (sealed under another library key, or damaged).
    Boolean GetContentProtected();

private:
    qint32 keyFor(qint32 file_key) const { return file_key != 0 ? file_key : m_fileKey; }
    // Closes the file open, then opens Filename with the library's open.
    Boolean openWith(const QString &Filename, qint32 (*open)(const char *));
    QString matterOf(const QString &Filename);

    qint32 m_fileKey = 0;
    QString m_fileName;
    Boolean m_initialised = False;
};
