// cMKFDriver: the file, its values, live updates, embedded files, fields and
// the locked-file questions, each a thin step over mkfformat.
#include "dictation/mkfdriver.h"

#include "dictation/fieldnames.h"
#include "host/log.h"
#include "mkfformat/mkfformat.h"
#include "platform/messagebox.h"
#include "platform/windowhandles.h"

#include <QFile>
#include <QThread>

namespace {

// Every text is read as at most 32000 characters, as the system counts them
// (UTF-16 units). In UTF-8 those take at most 3 bytes each, so a buffer of
// 96000 bytes always holds them.
constexpr int kTextCharacters = 32000;
// A character outside the 16-bit range takes two UTF-16 units and four UTF-8 bytes, so two bytes
// per unit: still within the three bytes each allowed here.
constexpr int kTextBufferSize = 3 * kTextCharacters;

// Paths go to the library in the file system's own encoding (QFile::encodeName), while names and
// values of fields and embedded files go as UTF-8 through textArg.
QByteArray pathArg(const QString &path) { return QFile::encodeName(path); }
QByteArray textArg(const QString &text) { return text.toUtf8(); }

template <class Read>
QString readText(Read read)
{
    // The read callback fills a 96000-byte buffer and the bytes are decoded as UTF-8. When the
    // result is longer than 32000 units and unit 32000 is a low surrogate, unit 31999 is the high
    // half of its pair, so the cut moves to 31999 and drops the whole pair rather than keeping a
    // lone high half.
    QString text = QString::fromUtf8(ReadFormatLibraryText(read, kTextBufferSize));
    // Never half of a surrogate pair.
    if (text.size() > kTextCharacters)
        text.truncate(text.at(kTextCharacters).isLowSurrogate() ? kTextCharacters - 1 : kTextCharacters);
    return text;
}

// Only MKF_OK gives True; every other status becomes False and its code is lost to the caller.
Boolean ok(qint16 status) { return Boolean(status == MKF_OK); }

// Only blanks, as the system trims names; tabs and line ends are the
// library's to refuse.
QString trimSpaces(const QString &text)
{
    // Two indices close in from both ends; "  a b  " gives "a b", and text of blanks only gives an
    // empty string because start meets end.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == u' ')
        ++start;
    while (end > start && text.at(end - 1) == u' ')
        --end;
    return text.mid(start, end - start);
}

// The library key for this station: a setting, so that an organisation can
// give all its stations one key; absent or not a number means 0.
qint32 defaultLibraryKey()
{
    // The registry value is read with 0 as its default. A value that toInt cannot read as a
    // number, such as text, also falls back to key 0.
    const QVariant value = GetRegistryValue(platform::RegistryRoot::CurrentUser, kLibraryKeyPath,
                                            kLibraryKeyValueName, 0);
    bool isNumber = false;
    const qint32 key = value.toInt(&isNumber);
    return isNumber ? key : 0;
}

} // namespace

// Always the empty string, so OurLockedFile holds exactly when the file's LockingUID field reads
// as empty text.
QString LockingIdentifier() { return QString(); }

// Every driver starts initialised: no file open, name empty, and the key source set if none was
// set yet.
cMKFDriver::cMKFDriver() { Initialise(); }

// ---------------------------------------------------------------- file and key

qint32 cMKFDriver::GetPrivateKey() const { return m_fileKey; }

// Passes the held handle to GetMKFFileKey and returns its answer, whereas GetPrivateKey returns
// the handle itself.
qint32 cMKFDriver::GetFileKey() { return GetMKFFileKey(m_fileKey); }

void cMKFDriver::Initialise()
{
    // The body runs once per object; a later call returns at once and leaves any open file, its
    // handle and its name as they are.
    if (m_initialised)
        return;
    m_fileKey = 0;
    m_fileName.clear();
    MkfEnable(MKF_ENABLE_VALUE);
    // The setting is read when a private field first needs it: most
    // commands and files have none, and the read is the first use of the
    // settings store, a millisecond of a short command's start-up.
    if (!IsKeySet())
        SetKeySource(defaultLibraryKey);
    m_initialised = True;
}

// A handle of 0 means no file. The open functions return 0 on failure, and MKF_CloseFile sets 0.
Boolean cMKFDriver::IsOpen() const { return Boolean(m_fileKey != 0); }

QString cMKFDriver::GetFilename() const { return m_fileName; }

Boolean cMKFDriver::SetMKFKey(qint32 new_key) { return ok(SetKey(new_key)); }

Boolean cMKFDriver::MKF_CreateFile(const QString &Filename) { return openWith(Filename, CreateMKFFile); }

Boolean cMKFDriver::MKF_OpenFile(const QString &Filename) { return openWith(Filename, OpenMKFFile); }

Boolean cMKFDriver::MKF_OpenFileToRead(const QString &Filename) { return openWith(Filename, OpenMKFFileToRead); }

Boolean cMKFDriver::openWith(const QString &Filename, qint32 (*open)(const char *))
{
    // Whatever was open is closed first, so a failed open leaves the driver with no file rather
    // than still on the previous one. The name is recorded only when a handle came back.
    MKF_CloseFile();
    m_fileKey = open(pathArg(Filename).constData());
    if (m_fileKey != 0)
        m_fileName = Filename;
    return IsOpen();
}

void cMKFDriver::MKF_CloseFile()
{
    // Called with the handle as it stands, 0 included. Afterwards the handle and name are reset,
    // so IsOpen answers False.
    CloseMKFFile(m_fileKey);
    m_fileKey = 0;
    m_fileName.clear();
}

Boolean cMKFDriver::MKF_SaveFile()
{
    qint16 status = SaveMKFFile(m_fileKey);
    // The retry happens only when a file is open. With handle 0, the first failure is returned
    // without the one-second wait, and only a second failure is logged.
    if (status != MKF_OK && m_fileKey != 0) {
        // Another process may hold the file for a moment: let the program's
        // pending messages run, wait a second, and try once more.
        platform::processPendingMessages();
        QThread::msleep(1000);
        platform::processPendingMessages();
        status = SaveMKFFile(m_fileKey);
        if (status != MKF_OK)
            WriteDetailedLog(QStringLiteral("MKF_SaveFile failed: %1").arg(QString::fromUtf8(MkfStatusText(status))));
    }
    return ok(status);
}

Boolean cMKFDriver::MKF_CompactFile(const QString &Filename)
{
    // Works on its own handle, independent of the driver's open file, and closes it whatever the
    // save returned.
    const MKFKey key = OpenMKFFile(pathArg(Filename).constData());
    if (key == 0)
        return False;
    const Boolean result = ok(SaveAndCompactMKFFile(key));
    CloseMKFFile(key);
    return result;
}

// ---------------------------------------------------------------- values

qint32 cMKFDriver::MKF_GetStatus() { return GetStatus(m_fileKey); }

Boolean cMKFDriver::MKF_SetPercentageComplete(qint32 new_status, qint32 file_key)
{
    // Methods taking file_key pass it through keyFor; those without it always act on the driver's
    // open file.
    return ok(SetPercentageComplete(keyFor(file_key), new_status));
}

qint32 cMKFDriver::MKF_GetPercentageComplete(qint32 file_key) { return GetPercentageComplete(keyFor(file_key)); }
qint32 cMKFDriver::MKF_GetTranscriptionTime(qint32 file_key) { return GetTranscriptionTime(keyFor(file_key)); }

qint16 cMKFDriver::MKF_SetTranscriptionTime(qint32 new_time, qint32 file_key)
{
    return SetTranscriptionTime(keyFor(file_key), new_time);
}

qint32 cMKFDriver::MKF_GetPlayerPosition(qint32 file_key) { return GetPlayerPosition(keyFor(file_key)); }

qint16 cMKFDriver::MKF_SetPlayerPosition(qint32 new_time, qint32 file_key)
{
    return SetPlayerPosition(keyFor(file_key), new_time);
}

qint32 cMKFDriver::MKF_GetRecorderPosition() { return GetRecorderPosition(m_fileKey); }
qint16 cMKFDriver::MKF_SetRecorderPosition(qint32 new_time) { return SetRecorderPosition(m_fileKey, new_time); }
qint32 cMKFDriver::MKF_GetRecordTime() { return GetRecordTime(m_fileKey); }
qint16 cMKFDriver::MKF_SetRecordTime(qint32 new_time) { return SetRecordTime(m_fileKey, new_time); }
qint32 cMKFDriver::MKF_GetPlayerTime(qint32 file_key) { return GetPlayerTime(keyFor(file_key)); }

qint16 cMKFDriver::MKF_SetPlayerTime(qint32 new_time, qint32 file_key)
{
    return SetPlayerTime(keyFor(file_key), new_time);
}

qint32 cMKFDriver::MKF_GetNumChannels() { return ::MKF_GetNumChannels(m_fileKey); }
qint32 cMKFDriver::MKF_GetWaveFormat() { return ::MKF_GetWaveFormat(m_fileKey); }
qint32 cMKFDriver::MKF_GetSampleRate() { return ::MKF_GetSampleRate(m_fileKey); }

qint16 cMKFDriver::MKF_SetRecordWaveParams(qint32 sample_rate, qint32 num_channels, qint32 wave_format)
{
    return ::MKF_SetRecordWaveParams(m_fileKey, sample_rate, num_channels, wave_format);
}

// The priority is narrowed to 16 bits, so a value outside -32768..32767 wraps; 65537, for example,
// arrives as 1.
qint16 cMKFDriver::MKF_SetPriority(qint32 priority) { return SetPriority(m_fileKey, static_cast<qint16>(priority)); }

qint16 cMKFDriver::MkfGetNumMarkers() { return GetNumMarkers(m_fileKey); }

// ---------------------------------------------------------------- live updates

namespace {

// Opens the file fast, applies the update, saves and closes: True when the
// save succeeded. The setters' own statuses are not looked at.
template <class Update>
Boolean liveUpdate(const QString &Filename, Update update)
{
    // Each live update opens its own handle with the fast open and never touches the driver's open
    // file or m_fileKey.
    const MKFKey key = FastOpenMKFFile(pathArg(Filename).constData());
    if (key == 0)
        return False;
    update(key);
    const qint16 status = SaveMKFFile(key);
    CloseMKFFile(key);
    return ok(status);
}

} // namespace

Boolean cMKFDriver::MKF_SetLivePercentageComplete(const QString &Filename, qint32 new_status)
{
    return liveUpdate(Filename, [&](MKFKey key) { SetPercentageComplete(key, new_status); });
}

Boolean cMKFDriver::MKF_SetLiveRecordTime(const QString &Filename, qint32 new_time, qint32 new_transcription_time)
{
    // Both times are set before the single save, so one save writes them together.
    return liveUpdate(Filename, [&](MKFKey key) {
        SetRecordTime(key, new_time);
        SetTranscriptionTime(key, new_transcription_time);
    });
}

Boolean cMKFDriver::MKF_SetLivePlayerTime(const QString &Filename, qint32 new_time)
{
    return liveUpdate(Filename, [&](MKFKey key) { SetPlayerTime(key, new_time); });
}

qint32 cMKFDriver::GetMkfAudioLength(const QString &file_path)
{
    // Returns the transcription time. A file that cannot be opened also gives 0, indistinguishable
    // from a length of 0.
    const MKFKey key = FastOpenMKFFile(pathArg(file_path).constData());
    if (key == 0)
        return 0;
    const qint32 length = GetTranscriptionTime(key);
    CloseMKFFile(key);
    return length;
}

// ---------------------------------------------------------------- embedded files

qint16 cMKFDriver::MKF_ExtractAllFiles(const QString &destination_path)
{
    return ExtractAllMKFFiles(m_fileKey, pathArg(destination_path).constData());
}

qint16 cMKFDriver::MKF_GetNumFiles() { return GetNumMKFFiles(m_fileKey); }

QString cMKFDriver::MKF_GetFileName(qint32 index)
{
    return readText([&](char *buffer, int size) { return GetMKFFileName(m_fileKey, index, buffer, size); });
}

Boolean cMKFDriver::MKF_ExtractFile(const QString &Filename, const QString &destination_path)
{
    // The embedded file's name goes as UTF-8 text and the destination as a path, each in its own
    // encoding.
    return ok(ExtractMKFFile(m_fileKey, textArg(Filename).constData(), pathArg(destination_path).constData()));
}

Boolean cMKFDriver::MKF_AddFile(const QString &source_path, const QString &target_filename, qint32 file_key)
{
    // Only spaces are trimmed from both names, so " a.doc " is stored as "a.doc"; tabs stay for
    // the library to judge.
    return ok(AddMKFFile(keyFor(file_key), pathArg(trimSpaces(source_path)).constData(),
                         textArg(trimSpaces(target_filename)).constData()));
}

Boolean cMKFDriver::MKF_RemoveFile(const QString &Filename)
{
    return ok(RemoveMKFFile(m_fileKey, textArg(Filename).constData()));
}

qint32 cMKFDriver::MKF_GetFilePosition(const QString &Filename)
{
    return GetMKFFilePosition(m_fileKey, textArg(Filename).constData());
}

// ---------------------------------------------------------------- locking and completion

Boolean cMKFDriver::OurLockedFile() { return Boolean(MKF_GetFieldValue(kFieldLockingUid) == LockingIdentifier()); }

qint32 cMKFDriver::AskToOpenLockedFile(const QString &Filename)
{
    // The file's name after its last separator; "\" as on the system's
    // original platform, "/" as here.
    const qsizetype separator = qMax(Filename.lastIndexOf(u'\\'), Filename.lastIndexOf(u'/'));
    const QString name = Filename.mid(separator + 1);

    platform::MessageQuestion first;
    first.title = QStringLiteral("File Locked ") + name;
    first.text = QStringLiteral("This file is currently in use. Do you want to open the file anyway?");
    first.buttons = platform::MessageButtons::YesNo;
    first.icon = platform::MessageIcon::Question;
    first.defaultAnswer = platform::MessageAnswer::No;
    // Any answer but Yes, including closing the box, means do not open: 0.
    if (platform::askQuestion(first) != platform::MessageAnswer::Yes)
        return 0;

    platform::MessageQuestion second;
    second.title = QStringLiteral("File Locked");
    second.text = QStringLiteral("Do you want to take control of the file? Click 'Yes' to take control or 'No' to make a copy");
    second.buttons = platform::MessageButtons::YesNoCancel;
    second.icon = platform::MessageIcon::Question;
    second.defaultAnswer = platform::MessageAnswer::No;
    // Yes (take control) gives 2, No (make a copy) gives 1, and Cancel or any other answer gives
    // 0.
    switch (platform::askQuestion(second)) {
    case platform::MessageAnswer::Yes: return 2;
    case platform::MessageAnswer::No: return 1;
    default: return 0;
    }
}

Boolean cMKFDriver::AskToOpenCompletedFile()
{
    platform::MessageQuestion question;
    question.title = QStringLiteral("File Locked");
    question.text = QStringLiteral(
        "This file is completed. If you open it you will have to re-complete it. Do you really want to open it?");
    question.buttons = platform::MessageButtons::YesNo;
    question.icon = platform::MessageIcon::Question;
    // Unlike the locked-file questions, which default to No, this one defaults to Yes.
    question.defaultAnswer = platform::MessageAnswer::Yes;
    return Boolean(platform::askQuestion(question) == platform::MessageAnswer::Yes);
}

// ---------------------------------------------------------------- fields

qint16 cMKFDriver::MKF_GetNumFields(qint32 file_key) { return GetNumMKFFields(keyFor(file_key)); }

QString cMKFDriver::MKF_GetFieldName(qint32 index, qint32 file_key)
{
    // The key is worked out once, before the read callback captures it by reference.
    const MKFKey key = keyFor(file_key);
    return readText([&](char *buffer, int size) { return GetMKFFieldNameLong(key, index, buffer, size); });
}

QString cMKFDriver::MKF_GetFieldValue(const QString &field_name, qint32 file_key)
{
    const MKFKey key = keyFor(file_key);
    // The name is encoded once, outside the callback, so its bytes stay alive for the whole read.
    const QByteArray name = textArg(field_name);
    return readText([&](char *buffer, int size) { return ReadMKFFieldLong(key, name.constData(), buffer, size); });
}

Boolean cMKFDriver::MKF_AddField(const QString &field_name, const QString &field_value, qint32 file_key)
{
    return ok(AddMKFField(keyFor(file_key), textArg(field_name).constData(), textArg(field_value).constData()));
}

qint16 cMKFDriver::MKF_RemoveField(const QString &field_name)
{
    return RemoveMKFField(m_fileKey, textArg(field_name).constData());
}

qint32 cMKFDriver::MKF_GetNumPrivateFields() { return GetNumMKFPrivateFields(m_fileKey); }

QString cMKFDriver::MKF_GetPrivateFieldName(qint32 index, qint32 file_key)
{
    const MKFKey key = keyFor(file_key);
    return readText([&](char *buffer, int size) { return GetMKFPrivateFieldNameLong(key, index, buffer, size); });
}

QString cMKFDriver::MKF_GetPrivateFieldValue(const QString &PrivateField_name, qint32 file_key)
{
    const MKFKey key = keyFor(file_key);
    const QByteArray name = textArg(PrivateField_name);
    return readText([&](char *buffer, int size) { return ReadMKFPrivateFieldLong(key, name.constData(), buffer, size); });
}

Boolean cMKFDriver::MKF_AddPrivateField(const QString &PrivateField_name, const QString &PrivateField_value,
                                        qint32 file_key)
{
    return ok(AddMKFPrivateField(keyFor(file_key), textArg(PrivateField_name).constData(),
                                 textArg(PrivateField_value).constData()));
}

qint16 cMKFDriver::MKF_RemovePrivateField(const QString &PrivateField_name, qint32 file_key)
{
    return RemoveMKFPrivateField(keyFor(file_key), textArg(PrivateField_name).constData());
}

Boolean cMKFDriver::ReadMKFFieldsFromFile(const QString &Filename)
{
    return ok(ReadMKFFieldFile(m_fileKey, pathArg(Filename).constData()));
}

Boolean cMKFDriver::WriteMKFFieldsToFile(const QString &Filename)
{
    return ok(WriteMKFFieldFile(m_fileKey, pathArg(Filename).constData()));
}

QString cMKFDriver::matterOf(const QString &Filename)
{
    // The full open, not the fast one: the answer is about the file's fields.
    const MKFKey key = OpenMKFFile(pathArg(Filename).constData());
    if (key == 0)
        return QString();
    const QString matter = MKF_GetFieldValue(kFieldMatter, key);
    CloseMKFFile(key);
    return matter;
}

Boolean cMKFDriver::FileIsEducationMode(const QString &Filename)
{
    return Boolean(matterOf(Filename) == kEducationMode);
}

Boolean cMKFDriver::FileIsPresentationMode(const QString &Filename)
{
    const QString matter = matterOf(Filename);
    // A file in Training Mode counts as presentation mode too.
    return Boolean(matter == kPresentationMode || matter == kTrainingMode);
}
