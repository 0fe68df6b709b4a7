// Makes the tutorial's spoken explanations at build time: for every page,
// its title and description spoken by espeak-ng into the WAV file the page
// names, and the short silence custom functions name ("Blank.wav").
// Usage: dictkit_speakpages ESPEAK-NG FOLDER
#include "tutorial/tutorialpages.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <set>

namespace {

const char *const kSilence = "Blank.wav";

// What is said for a page: the title as a sentence, then the description,
// with the label-caption "&&" read as "and" and the Windows clipboard as the
// clipboard it is here.
QString spokenText(const TutorialPage &page)
{
    QString text = page.title + QStringLiteral(".\n\n") + page.description;
    text.replace(QStringLiteral("&&"), QStringLiteral(" and "));
    text.replace(QLatin1Char('&'), QStringLiteral(" and "));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("Windows clipboard"), QStringLiteral("clipboard"));
    return text;
}

bool writeSilence(const QString &path)
{
    constexpr quint32 rate = 22050, samples = rate / 10;
    QByteArray wav;
    QDataStream w(&wav, QIODevice::WriteOnly);
    w.setByteOrder(QDataStream::LittleEndian);
    w.writeRawData("RIFF", 4);
    w << quint32(36 + samples * 2);
    w.writeRawData("WAVEfmt ", 8);
    w << quint32(16) << quint16(1) << quint16(1) << rate << rate * 2 << quint16(2) << quint16(16);
    w.writeRawData("data", 4);
    w << quint32(samples * 2);
    wav.append(QByteArray(int(samples * 2), '\0'));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: dictkit_speakpages ESPEAK-NG FOLDER\n");
        return 2;
    }
    const QString espeak = args[1];
    const QDir folder(args[2]);
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "dictkit_speakpages: cannot make %s\n", qPrintable(folder.path()));
        return 1;
    }
    std::set<QString> done;
    for (int id = int(TutorialPageId::Opening); id <= int(TutorialPageId::LastEdit); ++id) {
        const TutorialPage &page = GetTutorialPage(TutorialPageId(id));
        // Pages that say nothing name the silence; pages that share a sound
        // (the pedals and the buttons they stand for) get the first one's.
        if (page.soundFile.isEmpty() || page.soundFile == QLatin1String(kSilence) || !done.insert(page.soundFile).second)
            continue;
        const QString target = folder.filePath(page.soundFile);
        const QString partial = target + QStringLiteral(".part");
        QProcess speak;
        speak.start(espeak, { QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"), QStringLiteral("160"),
                              QStringLiteral("-w"), partial, QStringLiteral("--stdin") });
        speak.write(spokenText(page).toUtf8());
        speak.closeWriteChannel();
        if (!speak.waitForFinished(120000) || speak.exitStatus() != QProcess::NormalExit || speak.exitCode() != 0) {
            std::fprintf(stderr, "dictkit_speakpages: espeak-ng failed for %s: %s\n", qPrintable(page.soundFile),
                         speak.readAllStandardError().constData());
            QFile::remove(partial);
            return 1;
        }
        QFile::remove(target);
        if (!QFile::rename(partial, target)) {
            std::fprintf(stderr, "dictkit_speakpages: cannot write %s\n", qPrintable(target));
            return 1;
        }
    }
    if (!writeSilence(folder.filePath(QString::fromLatin1(kSilence)))) {
        std::fprintf(stderr, "dictkit_speakpages: cannot write Blank.wav\n");
        return 1;
    }
    return 0;
}
