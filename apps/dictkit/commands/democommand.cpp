// dictkit demo: the main job in one command. It listens to the simulated hand
// control playing its demo session, then makes a dictation file, fills it
// (fields, audio, two screen captures on markers, an embedded note),
// describes it, re-encodes its marker images and compacts it; the recorder
// takes a dictation and sends it, and a typist plays it on the foot switch,
// meets its markers, completes it and sends it back. Each step is printed as
// the dictkit command a user would type for it.
#include "commands/commands.h"

#include "cli/output.h"
#include "handcontrol.h"
#include "host/settings.h"
#include "listen.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>

using namespace cli;

namespace {

// Three seconds of something like speech: tone bursts with pauses between,
// 16 kHz mono 16-bit PCM.
void writeDictationWav(const QString &path)
{
    constexpr int kRate = 16000;
    constexpr int kSeconds = 3;
    QByteArray samples;
    QDataStream s(&samples, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    for (int i = 0; i < kRate * kSeconds; ++i) {
        const double t = double(i) / kRate;
        const double syllable = std::fmod(t, 0.4);
        const double envelope = syllable < 0.28 ? std::sin(M_PI * syllable / 0.28) : 0.0;
        const double pitch = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
        const double v = envelope * (0.6 * std::sin(2 * M_PI * pitch * t) + 0.3 * std::sin(2 * M_PI * 2.5 * pitch * t));
        s << qint16(v * 12000);
    }
    QByteArray wav;
    QDataStream w(&wav, QIODevice::WriteOnly);
    w.setByteOrder(QDataStream::LittleEndian);
    w.writeRawData("RIFF", 4);
    w << quint32(36 + samples.size());
    w.writeRawData("WAVEfmt ", 8);
    w << quint32(16) << quint16(1) << quint16(1) << quint32(kRate) << quint32(kRate * 2) << quint16(2) << quint16(16);
    w.writeRawData("data", 4);
    w << quint32(samples.size());
    wav += samples;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
        throw CommandError(QStringLiteral("cannot write %1").arg(path));
}

// A screen capture as the recorder takes them: a 24-bit bitmap of a window
// with a title bar, a form and a chart.
void writeScreenCapture(const QString &path)
{
    QImage image(1024, 640, QImage::Format_RGB888);
    image.fill(QColor(236, 239, 243));
    QPainter p(&image);
    p.fillRect(0, 0, 1024, 36, QColor(52, 84, 138));
    for (int row = 0; row < 8; ++row) {
        p.fillRect(40, 70 + row * 48, 160, 24, QColor(200, 205, 214));
        p.fillRect(220, 66 + row * 48, 340, 32, Qt::white);
        p.setPen(QColor(160, 166, 176));
        p.drawRect(220, 66 + row * 48, 340, 32);
    }
    for (int bar = 0; bar < 9; ++bar) {
        const int h = 60 + (bar * 37) % 220;
        p.fillRect(620 + bar * 40, 520 - h, 28, h, QColor::fromHsv(bar * 36, 160, 210));
    }
    p.end();
    if (!image.save(path, "BMP"))
        throw CommandError(QStringLiteral("cannot write %1").arg(path));
}

QString quoted(const QString &arg)
{
    static const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:+");
    for (const QChar c : arg)
        if (!plain.contains(c))
            return QLatin1Char('\'') + QString(arg).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    return arg;
}

void heading(Output &out, const QString &text)
{
    out.line();
    out.line(QStringLiteral("== %1").arg(text));
}

// One step, shown as the command that does it.
void run(Output &out, const QStringList &args)
{
    QStringList shown;
    for (const QString &a : args)
        shown << quoted(a);
    out.line(QStringLiteral("$ dictkit %1").arg(shown.join(QLatin1Char(' '))));
    const int status = runCommandLine(DictkitCommandTree(), args, out);
    out.setJson(false);
    if (status != kExitOk)
        throw CommandError(QStringLiteral("the demo stopped: 'dictkit %1' failed").arg(shown.join(QLatin1Char(' '))));
}

// The hand control's part of the dictation: hold Record for two seconds,
// wind back, insert, take the insert back, put a blank marker at the
// position and send the file.
constexpr const char *kRecorderScript = R"(# A dictation on a 9400/00, as dictkit demo plays it.
connect 9400/00
wait 300
# Record held for two seconds, then let go
press 4
wait 2000
press 5
# Rewind held a moment: about a second back
press 10
wait 180
press 11
# Insert mode, and eight tenths of a second inserted
press 6
press 4
wait 800
press 5
# Undo: the insert is taken back
press 16
press 17
# F3 (assigned Insert Blank Marker for the demo): a marker at the position
press 28
press 29
# Send (EOL): the file goes to the outbox
press 8
press 9
wait 300
)";

// The microphone and the speaker are files here (SDL's disk audio driver),
// so the demo runs the same on a machine without sound: the microphone
// "hears" the speech-like audio of step 2, over and over.
void useFilesForSound(const QString &folder)
{
    QFile wav(QStringLiteral("dictation.wav"));
    if (!wav.open(QIODevice::ReadOnly))
        throw CommandError(QStringLiteral("cannot read dictation.wav"));
    const QByteArray samples = wav.readAll().mid(44);
    QFile microphone(QStringLiteral("microphone.raw"));
    if (!microphone.open(QIODevice::WriteOnly))
        throw CommandError(QStringLiteral("cannot write microphone.raw"));
    for (int i = 0; i < 10; ++i)
        microphone.write(samples);
    microphone.close();
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILEIN", QFile::encodeName(folder + QStringLiteral("/microphone.raw")));
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(folder + QStringLiteral("/speaker.raw")));
}

// The buttons a script presses, lent to the demo: each does what the demo
// needs (the function given, or the one it has on a new installation)
// whatever the user has assigned it, and the user's own choices come back
// when the part is over, also when it stops half-way.
class LentButtons {
public:
    LentButtons(Output &out, std::initializer_list<std::pair<const char *, QString>> buttons) : m_out(out)
    {
        for (const auto &[name, function] : buttons) {
            const HandControlButton *button = FindButtonByUserName(QString::fromLatin1(name));
            if (!button)
                throw CommandError(QStringLiteral("no button %1").arg(QString::fromLatin1(name)));
            const QString wanted = function.isEmpty() ? button->defaultFunction : function;
            const QString before = AssignedFunction(*button);
            if (before == wanted)
                continue;
            run(out, { QStringLiteral("assign"), button->name, wanted });
            m_before.push_back({ button->name, before });
        }
    }
    ~LentButtons() { giveBack(); }
    LentButtons(const LentButtons &) = delete;
    LentButtons &operator=(const LentButtons &) = delete;

    void giveBack()
    {
        for (const auto &[button, before] : m_before) {
            SaveSettingValue(button, before);
            m_out.line(QStringLiteral("(%1 is \"%2\" again)").arg(button, before));
        }
        m_before.clear();
    }

private:
    Output &m_out;
    std::vector<std::pair<QString, QString>> m_before;
};

void recorderPart(Output &out)
{
    const QString folder = QDir::currentPath();
    useFilesForSound(folder);
    out.line(QStringLiteral("$ export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN=microphone.raw SDL_DISKAUDIOFILE=speaker.raw"));
    QFile script(QStringLiteral("dictation.script"));
    if (!script.open(QIODevice::WriteOnly) || script.write(kRecorderScript) < 0)
        throw CommandError(QStringLiteral("cannot write dictation.script"));
    script.close();
    out.line(QStringLiteral("(made dictation.script: the presses of the hand control, one step a line)"));

    // Insert, Undo and Send (EOL) as on a new installation, F3 for a blank
    // marker, whatever the user has assigned them, for this part only.
    LentButtons lent(out, { { "InsertButtonFunction", {} }, { "UNDO Button", {} },
                            { "SpeechmikeF3", QStringLiteral("Insert Blank Marker") }, { "REDO Button", {} } });
    // The letter starts from a file that holds a screen capture of the form
    // it is about, on a marker at 1.5 s; the dictation is recorded into it.
    // The outbox and the return folder stand for the office's share, which
    // its administrator makes: dictkit never makes them itself.
    for (const char *name : { "dictations", "outbox", "returned" })
        if (!QDir().mkpath(QString::fromLatin1(name)))
            throw CommandError(QStringLiteral("cannot make the folder %1").arg(QString::fromLatin1(name)));
    out.line(QStringLiteral("$ mkdir dictations outbox returned"));
    run(out, { QStringLiteral("file"), QStringLiteral("create"), QStringLiteral("dictations/letter.mkf") });
    run(out, { QStringLiteral("file"), QStringLiteral("attach"), QStringLiteral("dictations/letter.mkf"),
               QStringLiteral("capture.bmp"), QStringLiteral("--position"), QStringLiteral("1500"), QStringLiteral("--text"),
               QStringLiteral("The form") });
    run(out, { QStringLiteral("record"), QStringLiteral("--no-window"), QStringLiteral("--simulate"),
               QStringLiteral("dictation.script"), QStringLiteral("--folder"), QStringLiteral("dictations"),
               QStringLiteral("--outbox"), QStringLiteral("outbox"), QStringLiteral("dictations/letter.mkf") });
    lent.giveBack(); // said before the sent file is shown
    run(out, { QStringLiteral("file"), QStringLiteral("info"), QStringLiteral("outbox/letter.mkf") });
    run(out, { QStringLiteral("file"), QStringLiteral("markers"), QStringLiteral("outbox/letter.mkf") });
}

// The typist's foot switch: the play pedal held to the end of the letter,
// then the fourth pedal, which sends a typed file back (completing it).
constexpr const char *kTypistScript = R"(# The typist's foot switch (ACC2330), as dictkit demo plays it.
connect ACC2330
wait 300
# The play pedal held: the letter plays to its end, a cue at each marker
press 2
wait 3000
press 3
# The fourth pedal (end of letter): complete, and send back
press 8
press 9
wait 300
)";

void typistPart(Output &out)
{
    QFile script(QStringLiteral("typist.script"));
    if (!script.open(QIODevice::WriteOnly) || script.write(kTypistScript) < 0)
        throw CommandError(QStringLiteral("cannot write typist.script"));
    script.close();
    out.line(QStringLiteral("(made typist.script: the presses of the typist's foot switch)"));
    // The fourth pedal sends as Send (EOL) does on a new installation.
    LentButtons lent(out, { { "REDO Button", {} } });
    run(out, { QStringLiteral("record"), QStringLiteral("--no-window"), QStringLiteral("--typist"), QStringLiteral("--simulate"),
               QStringLiteral("typist.script"), QStringLiteral("--outbox"), QStringLiteral("outbox"), QStringLiteral("--return"),
               QStringLiteral("returned") });
    lent.giveBack();
    out.line(QStringLiteral("(speaker.raw holds what the typist heard, the cues at the markers included)"));
    run(out, { QStringLiteral("file"), QStringLiteral("info"), QStringLiteral("returned/letter.mkf") });
    run(out, { QStringLiteral("file"), QStringLiteral("comments"), QStringLiteral("returned/letter.mkf") });
}

int demo(Invocation &call)
{
    Output &out = call.out();
    QString folder = call.argument(0);
    std::unique_ptr<QTemporaryDir> made;
    if (folder.isEmpty()) {
        made = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/dictkit-demo-XXXXXX"));
        made->setAutoRemove(false);
        if (!made->isValid())
            throw CommandError(QStringLiteral("cannot make a folder for the demo files"));
        folder = made->path();
    } else if (QFileInfo::exists(folder + QStringLiteral("/memo.mkf"))) {
        throw UsageError(QStringLiteral("%1 holds a memo.mkf already; name an empty folder.").arg(folder));
    } else if (!QDir().mkpath(folder)) {
        throw CommandError(QStringLiteral("cannot make the folder %1").arg(folder));
    }
    folder = QDir(folder).absolutePath();

    heading(out, QStringLiteral("1. A hand control: the simulated device plays its demo session"));
    out.line(QStringLiteral("$ dictkit listen --backend simulated"));
    ListenRequest listen;
    listen.scriptText = BundledDemoScript();
    RunListen(out, listen);

    heading(out, QStringLiteral("2. A dictation file, made and filled"));
    QDir::setCurrent(folder);
    out.line(QStringLiteral("$ cd %1").arg(quoted(folder)));
    writeDictationWav(QStringLiteral("dictation.wav"));
    writeScreenCapture(QStringLiteral("capture.bmp"));
    {
        QFile notes(QStringLiteral("notes.txt"));
        if (!notes.open(QIODevice::WriteOnly))
            throw CommandError(QStringLiteral("cannot write notes.txt"));
        notes.write("Patient letter, second draft.\nCopy to the ward office.\n");
    }
    out.line(QStringLiteral("(made dictation.wav: 3 s of speech-like audio, capture.bmp: a 1024x640 screen capture, notes.txt)"));
    run(out, { QStringLiteral("file"), QStringLiteral("create"), QStringLiteral("memo.mkf") });
    run(out, { QStringLiteral("file"), QStringLiteral("set"), QStringLiteral("memo.mkf"), QStringLiteral("F_Comments"),
               QStringLiteral("Please type this letter &#38; send it back today.") });
    run(out, { QStringLiteral("file"), QStringLiteral("set"), QStringLiteral("memo.mkf"), QStringLiteral("T_Requred"),
               QStringLiteral("95") });
    run(out, { QStringLiteral("file"), QStringLiteral("import-wav"), QStringLiteral("memo.mkf"), QStringLiteral("dictation.wav") });
    run(out, { QStringLiteral("file"), QStringLiteral("attach"), QStringLiteral("memo.mkf"), QStringLiteral("capture.bmp"),
               QStringLiteral("--position"), QStringLiteral("1200"), QStringLiteral("--text"), QStringLiteral("The form") });
    run(out, { QStringLiteral("file"), QStringLiteral("attach"), QStringLiteral("memo.mkf"), QStringLiteral("capture.bmp"),
               QStringLiteral("--position"), QStringLiteral("2400"), QStringLiteral("--convert"), QStringLiteral("JPG"),
               QStringLiteral("--text"), QStringLiteral("The chart") });
    run(out, { QStringLiteral("file"), QStringLiteral("add-file"), QStringLiteral("memo.mkf"), QStringLiteral("notes.txt") });

    heading(out, QStringLiteral("3. What is in it"));
    run(out, { QStringLiteral("file"), QStringLiteral("info"), QStringLiteral("memo.mkf") });
    run(out, { QStringLiteral("file"), QStringLiteral("comments"), QStringLiteral("memo.mkf") });
    run(out, { QStringLiteral("file"), QStringLiteral("markers"), QStringLiteral("memo.mkf") });
    run(out, { QStringLiteral("file"), QStringLiteral("files"), QStringLiteral("memo.mkf") });

    heading(out, QStringLiteral("4. Compacted: marker images re-encoded, free space given back"));
    run(out, { QStringLiteral("file"), QStringLiteral("compact-images"), QStringLiteral("memo.mkf") });
    run(out, { QStringLiteral("file"), QStringLiteral("compact"), QStringLiteral("memo.mkf") });
    run(out, { QStringLiteral("file"), QStringLiteral("markers"), QStringLiteral("memo.mkf") });

    heading(out, QStringLiteral("5. The recorder: a short dictation with the hand control"));
    recorderPart(out);

    heading(out, QStringLiteral("6. The typist: the letter from the outbox on the foot switch, completed, sent back"));
    typistPart(out);

    out.line();
    out.line(QStringLiteral("The demo files are in %1.").arg(folder));
    return kExitOk;
}

} // namespace

Command demoCommand()
{
    return { QStringLiteral("demo"), QStringLiteral("[FOLDER]"),
             QStringLiteral("Run the demo: the simulated hand control, then a dictation file made, filled, described "
                            "and compacted, then one dictated, sent, typed and sent back."),
             QStringLiteral("Prints each step as the dictkit command that does it. The files go into FOLDER (made when "
                            "missing), or into a new folder in the temporary folder."),
             {}, 0, 1, demo };
}
