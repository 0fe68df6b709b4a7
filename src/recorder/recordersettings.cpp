// Recorder settings live under the same key path as the button settings
// (section "Defaults" of the program), so one `dictkit` shares them across
// every command and the tutorial.
#include "recorder/recordersettings.h"

#include "functions/buttonoptions.h"
#include "host/settings.h"
#include "platform/folders.h"

#include <QDir>
#include <QKeySequence>
#include <QHash>

#include <algorithm>
#include <optional>

namespace recorder {

namespace {

// A leaf folder under the platform's local app data folder, inside a folder named for the settings
// app; this is the fallback for the folder settings.
QString dataFolder(const QString &leaf)
{
    return QDir(platform::localAppDataFolder()).filePath(GetSettingsAppName() + QLatin1Char('/') + leaf);
}

// The USER environment variable, or Author when it is unset or empty.
QString userName()
{
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QStringLiteral("Author") : user;
}

std::optional<double> number(const QString &key)
{
    return ParseSettingNumber(RecorderSetting(key));
}

// Reads a numeric setting. A value that does not parse, or lies outside low..high, gives the
// catalogue's default instead, and low when even that does not parse. For instance, SeekSpeed
// stored as 50 against the range 2..30 reads as its default 6. The key must be in the catalogue,
// because its entry is dereferenced.
double clampedNumber(const QString &key, double low, double high)
{
    const std::optional<double> value = number(key);
    const double fallback = ParseSettingNumber(FindRecorderSetting(key)->defaultValue).value_or(low);
    // Written as a negated in-range test so that a NaN value also counts as out of range.
    if (!value || !(*value >= low && *value <= high))
        return fallback;
    return *value;
}

// Any parsed nonzero number is on. A value that does not parse falls back to the catalogue
// default, and to off when that does not parse either.
bool flag(const QString &key)
{
    const std::optional<double> value = number(key);
    return value ? *value != 0 : ParseSettingNumber(FindRecorderSetting(key)->defaultValue).value_or(0) != 0;
}

struct Range {
    double low;
    double high;
};

// Parses X,Y,WIDTH,HEIGHT as exactly four comma-separated integers, each 0..65535, with spaces
// allowed around them and width and height nonzero. So 0,0,800,600 gives QRect(0,0,800,600), while
// 10,10,0,5 and 1,2,3 give nothing.
std::optional<QRect> parseRegion(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || v[i] < 0 || v[i] > 65535)
            return std::nullopt;
    }
    if (v[2] == 0 || v[3] == 0)
        return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

// The accepted range of each numeric setting, as SetRecorderSetting checks it; keys not listed,
// such as the folders or CaptureRegion, get no range check here.
std::optional<Range> numericRange(const QString &key)
{
    static const QList<QPair<QString, Range>> ranges {
        { QStringLiteral("SampleRate"), { 8000, 48000 } },   { QStringLiteral("Channels"), { 1, 2 } },
        { QStringLiteral("SeekSpeed"), { 2, 30 } },          { QStringLiteral("AudibleWinding"), { -1, 1 } },
        { QStringLiteral("AutoRewindSeconds"), { 0, 10 } },  { QStringLiteral("PlaybackSpeed"), { 50, 200 } },
        { QStringLiteral("PlaybackVolume"), { 0, 100 } },
        { QStringLiteral("SendAsWav"), { -1, 1 } },          { QStringLiteral("KeepImagesNative"), { -1, 1 } },
        { QStringLiteral("MarkerCue"), { -1, 1 } },          { QStringLiteral("Notifications"), { -1, 1 } },
    };
    for (const auto &r : ranges)
        if (r.first == key)
            return r.second;
    return std::nullopt;
}

} // namespace

// The catalogue of recorder settings: each key with its default value and help text, built once on
// first use. An empty default is handled by whatever reads that setting.
const QList<SettingInfo> &RecorderSettings()
{
    static const QList<SettingInfo> settings {
        { QStringLiteral("DictationFolder"), QString(), QStringLiteral("folder of your dictations (drafts)") },
        { QStringLiteral("OutboxFolder"), QString(),
          QStringLiteral("folder sent files are placed in, typically a share the typists watch") },
        { QStringLiteral("FileNamePattern"), QStringLiteral("{date}-{n}"),
          QStringLiteral("name of a new file: {author} {date} {time} {n}") },
        { QStringLiteral("AuthorName"), QString(), QStringLiteral("your name, written into every file you send") },
        { QStringLiteral("AudioInput"), QString(), QStringLiteral("the input to record from; empty: the default") },
        { QStringLiteral("SampleRate"), QStringLiteral("16000"), QStringLiteral("samples a second, 8000..48000") },
        { QStringLiteral("Channels"), QStringLiteral("1"), QStringLiteral("1 (mono) or 2 (stereo)") },
        { QStringLiteral("SeekSpeed"), QStringLiteral("6"), QStringLiteral("rewind and fast forward speed, times real time (2..30)") },
        { QStringLiteral("AudibleWinding"), QStringLiteral("1"), QStringLiteral("play short grains while winding (1 on, 0 off)") },
        { QStringLiteral("AutoRewindSeconds"), QStringLiteral("2"),
          QStringLiteral("seconds playback steps back when it stops (0..10)") },
        { QStringLiteral("PlaybackSpeed"), QStringLiteral("100"), QStringLiteral("playback speed in percent, pitch kept (50..200)") },
        { QStringLiteral("PlaybackVolume"), QStringLiteral("100"), QStringLiteral("playback volume in percent (0..100)") },
        { QStringLiteral("SendAsWav"), QStringLiteral("0"), QStringLiteral("send a WAV file instead of the dictation file (1 on, 0 off)") },
        { QStringLiteral("KeepImagesNative"), QStringLiteral("0"),
          QStringLiteral("keep marker bitmaps as they are when sending instead of compressing them (1 on, 0 off)") },
        { QStringLiteral("CaptureRegion"), QStringLiteral("0,0,800,600"),
          QStringLiteral("the screen region a defined-region marker captures: X,Y,WIDTH,HEIGHT in pixels") },
        { QStringLiteral("MarkerCue"), QStringLiteral("1"),
          QStringLiteral("play a short cue when playback reaches a marker (1 on, 0 off)") },
        { QStringLiteral("TypistName"), QString(), QStringLiteral("your name as a typist, written into the history of files you complete") },
        { QStringLiteral("ReturnFolder"), QString(),
          QStringLiteral("folder a typist sends completed files back to, typically a share the authors watch") },
        { QStringLiteral("GlobalKeyRewind"), QStringLiteral("F9"),
          QStringLiteral("key that rewinds while another window has focus (again: stops), e.g. F9 or Ctrl+Alt+B; empty: none") },
        { QStringLiteral("GlobalKeyPlay"), QStringLiteral("F10"),
          QStringLiteral("key that plays while another window has focus (again: stops); empty: none") },
        { QStringLiteral("GlobalKeyForward"), QStringLiteral("F11"),
          QStringLiteral("key that winds on while another window has focus (again: stops); empty: none") },
        { QStringLiteral("GlobalKeyStop"), QStringLiteral("F12"),
          QStringLiteral("key that stops while another window has focus; empty: none") },
        { QStringLiteral("GlobalKeyRecord"), QString(),
          QStringLiteral("key that records while another window has focus (again: stops); empty: none") },
        { QStringLiteral("Notifications"), QStringLiteral("1"),
          QStringLiteral("desktop notices of new dictations in the outbox (typist) and of dictations sent back (author) (1 on, 0 off)") },
    };
    return settings;
}

// Looks a key up in the catalogue. The returned pointer points into the static list, so it stays
// valid, and it is null for an unknown key.
const SettingInfo *FindRecorderSetting(const QString &key)
{
    const auto &all = RecorderSettings();
    auto it = std::find_if(all.begin(), all.end(), [&](const SettingInfo &s) { return s.key == key; });
    return it == all.end() ? nullptr : &*it;
}

// Overrides for this process only, kept in a function-local static; they are never saved and win
// over the stored value until cleared.
QHash<QString, QString> &sessionSettings()
{
    static QHash<QString, QString> settings;
    return settings;
}

// Resolves a setting: a session override first, then the stored value with the catalogue default,
// or an empty default for a key not in the catalogue.
QString RecorderSetting(const QString &key)
{
    if (const auto it = sessionSettings().constFind(key); it != sessionSettings().constEnd())
        return *it;
    const SettingInfo *info = FindRecorderSetting(key);
    return GetSettingValue(key, info ? info->defaultValue : QString());
}

void SetSessionSetting(const QString &key, const QString &value) { sessionSettings().insert(key, value); }

// After this, every setting reads its stored value again.
void ClearSessionSettings() { sessionSettings().clear(); }

// Checks and saves a setting, returning an empty string on success or a message saying why the
// value was refused. The checks run in order: known key, numeric range, a single global key, a
// region, then absolute folders. Saving leaves any session override in place, and that override
// still wins when the setting is read.
QString SetRecorderSetting(const QString &key, const QString &value)
{
    const SettingInfo *info = FindRecorderSetting(key);
    if (!info)
        return QStringLiteral("no recorder setting \"%1\"").arg(key);
    if (const std::optional<Range> range = numericRange(key)) {
        const std::optional<double> n = ParseSettingNumber(value);
        if (!n || *n < range->low || *n > range->high)
            return QStringLiteral("%1 takes a number from %2 to %3").arg(key).arg(range->low).arg(range->high);
    }
    if (key.startsWith(QLatin1String("GlobalKey")))
        if (const QString problem = CheckGlobalKey(value); !problem.isEmpty())
            return QStringLiteral("%1: %2").arg(key, problem);
    if (key == QLatin1String("CaptureRegion") && !parseRegion(value))
        return QStringLiteral("%1 takes X,Y,WIDTH,HEIGHT in pixels, for instance 0,0,800,600").arg(key);
    // An empty folder is accepted, and the folder readers then use their data folder.
    if ((key == QLatin1String("DictationFolder") || key == QLatin1String("OutboxFolder")
         || key == QLatin1String("ReturnFolder"))
        && !value.isEmpty()
        && QDir::isRelativePath(value))
        return QStringLiteral("%1 takes an absolute folder").arg(key);
    SaveSettingValue(key, value);
    return QString();
}

// An empty or relative value gives the Dictations folder under the app data; OutboxFolder and
// ReturnFolder follow the same rule.
QString DictationFolder()
{
    const QString folder = RecorderSetting(QStringLiteral("DictationFolder"));
    return folder.isEmpty() || QDir::isRelativePath(folder) ? dataFolder(QStringLiteral("Dictations")) : folder;
}

QString OutboxFolder()
{
    const QString folder = RecorderSetting(QStringLiteral("OutboxFolder"));
    return folder.isEmpty() || QDir::isRelativePath(folder) ? dataFolder(QStringLiteral("Outbox")) : folder;
}

QString ReturnFolder()
{
    const QString folder = RecorderSetting(QStringLiteral("ReturnFolder"));
    return folder.isEmpty() || QDir::isRelativePath(folder) ? dataFolder(QStringLiteral("Returned")) : folder;
}

QString FileNamePattern()
{
    const QString pattern = RecorderSetting(QStringLiteral("FileNamePattern"));
    // An empty stored pattern falls back to the catalogue default {date}-{n}.
    return pattern.isEmpty() ? FindRecorderSetting(QStringLiteral("FileNamePattern"))->defaultValue : pattern;
}

QString AuthorName()
{
    const QString name = RecorderSetting(QStringLiteral("AuthorName"));
    return name.isEmpty() ? userName() : name;
}

// Like AuthorName, but with Typist as the last fallback.
QString TypistName()
{
    const QString name = RecorderSetting(QStringLiteral("TypistName"));
    if (!name.isEmpty())
        return name;
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QStringLiteral("Typist") : user;
}

QString AudioInputName() { return RecorderSetting(QStringLiteral("AudioInput")); }

// Each field is read through clampedNumber, so an out-of-range stored rate such as 96000 gives the
// default 16000.
AudioFormat RecordingFormat()
{
    AudioFormat format;
    format.sampleRate = int(clampedNumber(QStringLiteral("SampleRate"), 8000, 48000));
    format.channels = int(clampedNumber(QStringLiteral("Channels"), 1, 2));
    return format;
}

double SeekSpeed() { return clampedNumber(QStringLiteral("SeekSpeed"), 2, 30); }
bool AudibleWinding() { return flag(QStringLiteral("AudibleWinding")); }
double AutoRewindSeconds() { return clampedNumber(QStringLiteral("AutoRewindSeconds"), 0, 10); }
// Stored as a percent and returned as a factor: 150 gives 1.5, and an out-of-range value gives the
// default 100, that is 1.0.
double PlaybackSpeed() { return clampedNumber(QStringLiteral("PlaybackSpeed"), 50, 200) / 100.0; }
int PlaybackVolume() { return int(clampedNumber(QStringLiteral("PlaybackVolume"), 0, 100)); }
bool SendAsWav() { return flag(QStringLiteral("SendAsWav")); }
bool KeepImagesNative() { return flag(QStringLiteral("KeepImagesNative")); }
bool MarkerCue() { return flag(QStringLiteral("MarkerCue")); }
bool NotificationsWanted() { return flag(QStringLiteral("Notifications")); }

// One entry per transport key in a fixed order, each holding the setting name, the transport key,
// the trimmed key text and a label.
QList<GlobalKeySetting> GlobalKeySettings()
{
    const auto entry = [](const char *setting, TransportKey key, const char *what) {
        QString keys = RecorderSetting(QString::fromLatin1(setting)).trimmed();
        if (!CheckGlobalKey(keys).isEmpty())
            keys.clear(); // a value that does not read as one key takes none
        return GlobalKeySetting { QString::fromLatin1(setting), key, keys, QString::fromLatin1(what) };
    };
    return { entry("GlobalKeyRewind", TransportKey::Rewind, "Rewind"), entry("GlobalKeyPlay", TransportKey::Play, "Play"),
             entry("GlobalKeyForward", TransportKey::FastForward, "Fast forward"),
             entry("GlobalKeyStop", TransportKey::Stop, "Stop"), entry("GlobalKeyRecord", TransportKey::Record, "Record") };
}

// Returns an empty string when text is acceptable and the reason otherwise; empty or blank text
// means no key and is accepted. The text is read as a portable key sequence and must hold exactly
// one key combination, so Ctrl+A, B or an unknown key name is refused.
QString CheckGlobalKey(const QString &text)
{
    const QString keys = text.trimmed();
    if (keys.isEmpty())
        return QString();
    const QKeySequence sequence = QKeySequence::fromString(keys, QKeySequence::PortableText);
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown || sequence[0].key() == 0)
        return QStringLiteral("\"%1\" is not one key (write it as F9, Ctrl+Alt+P, Media Play)").arg(keys);
    // A plain character taken from every program would stop the user
    // typing it anywhere: it needs Ctrl, Alt or Meta with it.
    const QKeyCombination combination = sequence[0];
    // Character keys run from Qt::Key_Space to Qt::Key_ydiaeresis. So P alone is refused and
    // Ctrl+P is accepted, while F9 lies outside the range and needs no modifier.
    const bool character = combination.key() >= Qt::Key_Space && combination.key() <= Qt::Key_ydiaeresis;
    if (character && !(combination.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return QStringLiteral("%1 alone would be taken from every program: add Ctrl, Alt or Meta").arg(keys);
    return QString();
}

// The stored region, or the catalogue's default region when the stored text does not parse; the
// default text must parse, because it is dereferenced.
QRect CaptureRegion()
{
    const QString key = QStringLiteral("CaptureRegion");
    return parseRegion(RecorderSetting(key)).value_or(*parseRegion(FindRecorderSetting(key)->defaultValue));
}

namespace {

// Whether option n of the RWButton button's stored options is on; RewindThenPlay reads option 1
// and RewindToLastEdit reads option 2.
bool rewindOption(qint16 n)
{
    return IsButtonOptionOn(ReadButtonOption(QStringLiteral("RWButton"), n));
}

} // namespace

bool RewindThenPlay() { return rewindOption(1); }

bool RewindToLastEdit() { return rewindOption(2); }

} // namespace recorder
