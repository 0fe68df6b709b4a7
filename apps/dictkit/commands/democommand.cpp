// dictkit demo: the main job in one command. It listens to the simulated hand
// control playing its demo session, then makes a dictation file, fills it
// (fields, audio, two screen captures on markers, an embedded note),
// describes it, re-encodes its marker images and compacts it, printing each
// step as the dictkit command a user would type for it.
#include "commands/commands.h"

#include "cli/output.h"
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

    out.line();
    out.line(QStringLiteral("The demo files are in %1.").arg(folder));
    return kExitOk;
}

} // namespace

Command demoCommand()
{
    return { QStringLiteral("demo"), QStringLiteral("[FOLDER]"),
             QStringLiteral("Run the demo: the simulated hand control, then a dictation file made, filled, described "
                            "and compacted."),
             QStringLiteral("Prints each step as the dictkit command that does it. The files go into FOLDER (made when "
                            "missing), or into a new folder in the temporary folder."),
             {}, 0, 1, demo };
}
