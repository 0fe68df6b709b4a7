// dictkit record: the dictation recorder. With a display it shows the
// recorder window (recorderwindow/); `--no-window`, or no display to reach,
// runs it on a terminal: one status line (file, mode, state, position and
// length, input level), driven by the hand control and by keys, one key a
// function, for machines without a display and for scripts (keys may come
// from a pipe).
#include "commands/commands.h"

#include "cli/interrupt.h"
#include "cli/output.h"
#include "desktop/desktopmarkersource.h"
#include "desktop/recorderdesktop.h"
#include "device/dpmdriver.h"
#include "devicecontrol/simulateddevice.h"
#include "devicecontrol/simulatedscript.h"
#include "functions/catalogue.h"
#include "host/settings.h"
#include "recorder/audiodevice.h"
#include "recorder/recorder.h"
#include "recorder/recorderhost.h"
#include "recorder/recordersettings.h"
#include "recorder/transportkeys.h"
#include "recorderwindow/recorderwindow.h"
#include "typist/markerdelivery.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <utility>

#include <termios.h>
#include <unistd.h>

using namespace cli;
using recorder::Recorder;
using recorder::RecorderHost;
using recorder::Transport;

namespace {

// One row of the key table: key is the byte read from the terminal, what is its help text. The
// table feeds only keyHelp and menuKeys. The actions live in TerminalRecorder::key, so a new row
// also needs a case there, or the key is listed but does nothing.
struct KeyBinding {
    char key;
    const char *what;
};

// One key a function. A terminal tells no key releases, so the keys that
// are held on the hand control start on one press and stop on the next.
constexpr KeyBinding kKeys[] = {
    { 'r', "Record: start, or stop when recording" },
    { ' ', "Stop (a recording pauses in record ready; again: stopped)" },
    { 'p', "Play: start, or stop when playing" },
    { 'b', "Rewind: start winding back, again to stop" },
    { 'f', "Fast forward: start winding on, again to stop" },
    { '[', "Play slower (10 % a press, down to 50 %; remembered)" },
    { ']', "Play faster (up to 200 %)" },
    { '9', "Volume down (10 % a press; remembered)" },
    { '0', "Volume up (up to 100 %)" },
    { 'm', "Recording Mode: Overwrite, Insert, Append" },
    { 'u', "Undo Audio" },
    { 'y', "Redo Audio" },
    { 'k', "Insert Blank Marker" },
    { 'K', "Insert Blank Marker, then type its text" },
    { 'v', "Insert Marker & Paste Clipboard" },
    { 'g', "Insert Marker & Paste Image" },
    { 'w', "Insert Marker & Capture Active Window" },
    { 'W', "Insert Marker & Capture Full Screen" },
    { 'R', "Insert Marker & Capture Defined Screen Region (setting CaptureRegion)" },
    { 'T', "Insert Marker & Paste Rich Text (the selected text)" },
    { 't', "Insert Marker & Paste Plain Text (the selected text)" },
    { 'x', "Insert Marker & Add Attachment: type the file's path" },
    { 'F', "Display File Menu: its keys" },
    { 'M', "Display Marker Menu: its keys" },
    { 'a', "Beginning of File (also Home)" },
    { 'e', "End of File (also End)" },
    { 'l', "Last Record Edit" },
    { 'n', "New File" },
    { 'o', "Open File: type a name, or Enter for the next draft" },
    { 'c', "Close File (kept as a draft)" },
    { 's', "Send File" },
    { 'S', "Send File as urgent (typist: s and S send the file back, completed)" },
    { 'C', "typist: Complete: type a note for the history, or Enter" },
    { 'O', "typist: open the last attachment announced (asks if it runs code)" },
    { 'Y', "Work as Typist / Work as Author (the open file is closed first)" },
    { 'i', "Change Microphone Input" },
    { '1', "what F1 is assigned to (custom functions too; also the F1 key)" },
    { '2', "what F2 is assigned to (also F2)" },
    { '3', "what F3 is assigned to (also F3)" },
    { '?', "list the keys" },
    { 'q', "quit (the file stays a draft)" },
};

// Builds the key list shown by ? and in the command's help. Each key is left-justified in five
// columns, with the space bar spelled out, so r becomes "  r      Record: ..." and the texts line
// up.
QString keyHelp()
{
    QStringList lines;
    for (const KeyBinding &k : kKeys)
        lines << QStringLiteral("  %1  %2").arg(k.key == ' ' ? QStringLiteral("space") : QString(QLatin1Char(k.key)), -5)
                     .arg(QString::fromUtf8(k.what));
    return lines.join(QLatin1Char('\n'));
}

// The keys of the File and Markers menus, for Display File Menu and
// Display Marker Menu on a terminal.
QString menuKeys(recorder::Menu menu)
{
    // The menus' keys are fixed strings. Lines follow the order of these letters, not the order of
    // kKeys, and a letter without a row in kKeys is skipped without a word.
    const QByteArray keys = menu == recorder::Menu::File ? QByteArray("nocsSC") : QByteArray("kKvgwWRTtx");
    QStringList lines { menu == recorder::Menu::File ? QStringLiteral("File menu:") : QStringLiteral("Markers menu:") };
    for (const char c : keys)
        for (const KeyBinding &k : kKeys)
            if (k.key == c)
                lines << QStringLiteral("  %1  %2").arg(QLatin1Char(c)).arg(QString::fromUtf8(k.what));
    return lines.join(QLatin1Char('\n'));
}

// Turns an input level into ten characters, rounding to the nearest tenth and clamping. For
// example, 0.36 gives int(4.1) = 4, so "####......"; levels above 1 show ten hashes and negative
// ones none.
QString meter(float level)
{
    const int bars = std::clamp(int(level * 10 + 0.5f), 0, 10);
    return QString(bars, QLatin1Char('#')) + QString(10 - bars, QLatin1Char('.'));
}

// The terminal put into single-key mode while the recorder runs, and back.
class RawTerminal {
public:
    // Stays inactive when stdin is not a terminal (a pipe, a file) or its settings cannot be read,
    // so piped keys still work and nothing is put back later. Clearing ICANON and ECHO hands each
    // key over at once without showing it; VMIN 1 and VTIME 0 make a read wait for at least one
    // byte.
    RawTerminal()
    {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios raw = m_saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // m_active becomes true only once the new settings were accepted, and restore relies on
        // that before writing m_saved back.
        m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() { restore(); }
    // Can be called more than once: after the first call m_active is false and nothing happens. So
    // the explicit call at the end of record and the destructor never both write.
    void restore()
    {
        if (m_active)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
        m_active = false;
    }
    // Puts single-key mode back after restore, starting again from the saved settings. It does
    // nothing when already active or when stdin is not a terminal.
    void raw()
    {
        if (m_active || !::isatty(STDIN_FILENO))
            return;
        termios raw = m_saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    bool isActive() const { return m_active; }

private:
    // The terminal's settings from before single-key mode; they stay zeroed when stdin is not a
    // terminal.
    termios m_saved {};
    bool m_active = false;
};

// Runs the recorder on a terminal: bytes from stdin become key presses or prompt text, and the
// recorder's status and the host's messages become output. Output takes one of three forms, fixed
// at construction: JSON events; one status line redrawn in place on an interactive terminal; or
// plain lines when the file, mode or state changes. At most one prompt is open at a time, held in
// m_typing, m_typed, m_answer and m_typingNote, and at Enter these decide what the typed line is
// for.
class TerminalRecorder {
public:
    TerminalRecorder(Output &output, Recorder &recorder, RecorderHost &host, QEventLoop &loop)
        : m_out(output), m_recorder(recorder), m_host(host), m_loop(loop)
    {
        // Redrawing in place needs a terminal on stdout; JSON output is never redrawn, even on a
        // terminal.
        m_interactive = ::isatty(STDOUT_FILENO) && !output.json();
        // Each connection has the event loop as its context object, so the lambdas run in that
        // loop's thread and are cut off when the loop is destroyed.
        QObject::connect(&m_recorder, &Recorder::statusChanged, &m_loop, [this] { drawStatus(); });
        QObject::connect(&m_host, &RecorderHost::message, &m_loop, [this](const QString &text) { say(text); });
        // A request from the host to open a file becomes the terminal's file-name prompt.
        m_host.setOpenFileHandler([this] { askForFile(); });
        QObject::connect(&m_host, &RecorderHost::menuRequested, &m_loop,
                         [this](recorder::Menu menu) { say(menuKeys(menu)); });
        QObject::connect(&m_host, &RecorderHost::editMarkerText, &m_loop, [this](const QString &key) {
            // Enter with nothing typed, or Esc, gives an empty text and leaves the marker blank.
            // The text is announced only when the recorder accepted it for that marker key.
            ask(QStringLiteral("text for the marker (Enter: leave it blank): "), [this, key](const QString &text) {
                if (!text.isEmpty() && m_recorder.setMarkerText(key, text))
                    say(QStringLiteral("marker text: %1").arg(text));
            });
        });
    }

    // Asks for one line on the terminal; answer gets it (trimmed) at Enter.
    void ask(const QString &prompt, std::function<void(const QString &)> answer)
    {
        // Clearing m_typingNote and installing answer makes typed() hand the line to answer rather
        // than open a file or complete. A second ask before Enter replaces the first answer.
        m_typing = true;
        m_typed.clear();
        m_typingNote = false;
        m_answer = std::move(answer);
        if (m_interactive) {
            // "\r\033[K" goes back to the line's start and clears it, so the prompt takes the
            // status line's place.
            std::fprintf(stdout, "\r\033[K%s", prompt.toLocal8Bit().constData());
            std::fflush(stdout);
        }
    }

    // Keys are read from here on: not while the device and the file are
    // still being opened, when a key would find no file yet.
    void startReadingKeys()
    {
        // From now on, whenever stdin has bytes to read, readKeys runs inside the loop; before
        // this call no notifier exists.
        m_stdin = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(m_stdin.get(), &QSocketNotifier::activated, &m_loop, [this] { readKeys(); });
    }

    // The status line joins the file's name, the mode (TYP for a typist), the state padded to 12
    // characters so the fields after it keep their columns, position and length as clock text, and
    // the input meter.
    void drawStatus(bool force = false)
    {
        const recorder::RecorderStatus s = m_recorder.status();
        const QString file = s.file.isEmpty() ? QStringLiteral("(no file)") : QFileInfo(s.file).fileName();
        const QString line = QStringLiteral("%1  %2  %3  %4 / %5  in [%6]")
                                 .arg(file, m_recorder.isTypist() ? QStringLiteral("TYP") : recorder::modeShortName(s.mode),
                                      recorder::transportName(s.state).leftJustified(12))
                                 .arg(recorder::clockText(s.positionMs), recorder::clockText(s.lengthMs), meter(s.level));
        // JSON output is printed only when the file, mode or state changed, or when force is set
        // after a message. Position and level, which change by themselves, never cause a line
        // alone.
        if (m_out.json()) {
            if (line == m_lastLine && !force)
                return;
            // Only the parts that change by themselves are left out, so a
            // script sees every change of state without a flood of lines.
            const QString key = file + recorder::modeShortName(s.mode) + recorder::transportName(s.state);
            if (key == m_lastKey && !force)
                return;
            m_lastKey = key;
            m_lastLine = line;
            m_out.line(QString::fromUtf8(QJsonDocument(QJsonObject {
                { QStringLiteral("event"), QStringLiteral("status") }, { QStringLiteral("file"), s.file },
                { QStringLiteral("mode"), recorder::modeShortName(s.mode) },
                { QStringLiteral("state"), recorder::transportName(s.state) }, { QStringLiteral("positionMs"), s.positionMs },
                { QStringLiteral("lengthMs"), s.lengthMs } }).toJson(QJsonDocument::Compact)));
            std::fflush(stdout); // a script reads the lines as they come
            return;
        }
        if (m_interactive) {
            // On an interactive terminal any change, the clock or the meter included, redraws the
            // one line over itself.
            if (line == m_lastLine && !force)
                return;
            m_lastLine = line;
            std::fprintf(stdout, "\r\033[K%s", line.toLocal8Bit().constData());
            std::fflush(stdout);
            return;
        }
        // Plain output, as into a pipe or a file, follows the same rule as JSON: a new line only
        // when the file, mode or state changed.
        const QString key = file + recorder::modeShortName(s.mode) + recorder::transportName(s.state);
        if (key == m_lastKey && !force)
            return;
        m_lastKey = key;
        m_out.line(line);
        std::fflush(stdout);
    }

    void say(const QString &text)
    {
        // With JSON each message is one compact object per line with event "message", flushed at
        // once.
        if (m_out.json()) {
            m_out.line(QString::fromUtf8(QJsonDocument(QJsonObject { { QStringLiteral("event"), QStringLiteral("message") },
                                                                     { QStringLiteral("text"), text } })
                                             .toJson(QJsonDocument::Compact)));
            std::fflush(stdout);
            return;
        }
        if (m_interactive) {
            // The message replaces the status line and ends with a newline so it stays on screen;
            // then the status is drawn again under it. Clearing m_lastLine together with force
            // makes that redraw happen even when the status text is unchanged.
            std::fprintf(stdout, "\r\033[K%s\n", text.toLocal8Bit().constData());
            m_lastLine.clear();
            drawStatus(true);
            return;
        }
        m_out.line(text);
        std::fflush(stdout);
    }

    // The typist gets each marker's contents as playback reaches it, and
    // opens an attachment with O; the author neither.
    void followRole()
    {
        // m_delivery exists exactly while the recorder works as the typist. When the two already
        // agree nothing is rebuilt, so this can be called after every role change.
        if (m_recorder.isTypist() == bool(m_delivery))
            return;
        if (!m_recorder.isTypist()) {
            m_delivery.reset();
            return;
        }
        m_delivery = std::make_unique<MarkerDelivery>(m_recorder);
        m_delivery->setOpenHint(QStringLiteral("press O to open it"));
        // When the delivery asks about an attachment, the question is shown and a y/N prompt
        // opened. Only a reply starting with y or Y says yes; Enter or Esc give an empty reply,
        // and so no.
        m_delivery->setAsker([this](const QString &question, std::function<void(bool)> answer) {
            say(question);
            ask(QStringLiteral("open it? (y/N) "),
                [answer](const QString &reply) { answer(reply.startsWith(QLatin1Char('y'), Qt::CaseInsensitive)); });
        });
        QObject::connect(m_delivery.get(), &MarkerDelivery::delivered, &m_loop,
                         [this](const QString &, const QString &line) { say(line); });
        QObject::connect(m_delivery.get(), &MarkerDelivery::attachmentHandled, &m_loop,
                         [this](const QString &, const QString &line) { say(line); });
    }

    bool endOfInput() const { return m_eof; }
    // A scripted session goes on when the keys run out.
    void keepAfterEndOfInput() { m_keepAfterEof = true; }

private:
    void readKeys()
    {
        char buffer[64];
        // Reads up to 64 bytes at a time; a longer run of piped or pasted keys is read over
        // several wake-ups of the notifier.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero or fewer bytes means stdin ended or failed. The notifier is switched off so the
        // loop is not woken again for it, and an Esc still waiting is settled first. Without a
        // script, the session then winds down through finishAtEndOfInput.
        if (n <= 0) {
            m_stdin->setEnabled(false);
            m_eof = true;
            if (!m_escape.isEmpty())
                escapeEnded();
            if (!m_keepAfterEof)
                finishAtEndOfInput();
            return;
        }
        for (ssize_t i = 0; i < n; ++i)
            byte(buffer[i]);
        // An Esc with nothing after it is the Esc key; a sequence's bytes
        // come together, so a short wait tells the two apart.
        if (!m_escape.isEmpty())
            QTimer::singleShot(30, &m_loop, [this, at = m_escapeCount] {
                // The timer remembers which Esc it was started for. If a new Esc began within the
                // 30 ms, m_escapeCount differs and the timer does nothing. A lone Esc byte still
                // waiting at that point is the Esc key, which cancels an open prompt.
                if (at == m_escapeCount && !m_escape.isEmpty())
                    escapeEnded();
            });
    }

    // Piped keys have run out: what they started goes on to its end (a
    // recording until Ctrl-C or a stop on the hand control, playback to
    // the end of the file), then the recorder quits.
    void finishAtEndOfInput()
    {
        // Recording, playing and both winding directions count as running; in any other state the
        // loop quits at once.
        const auto running = [](Transport state) {
            return state == Transport::Recording || state == Transport::Playing || state == Transport::Rewinding
                || state == Transport::FastForwarding;
        };
        if (!running(m_recorder.state())) {
            m_loop.quit();
            return;
        }
        if (m_recorder.state() == Transport::Recording)
            say(QStringLiteral("end of the keys: recording on until Ctrl-C"));
        // Otherwise the loop quits at the first change to a state that is not running. Example:
        // printf 'n r' makes a file, starts recording, then ends the input, so recording goes on
        // until Ctrl-C or a stop on the hand control.
        QObject::connect(&m_recorder, &Recorder::transportChanged, &m_loop, [this, running](Transport state) {
            if (!running(state))
                m_loop.quit();
        });
    }

    // Keys come as bytes; the keys that send escape sequences (Home, the
    // arrows, F1...) are read as one key each, never as their bytes.
    void byte(char c)
    {
        // Byte 27 is Esc: it opens a sequence instead of being a key, and m_escapeCount numbers it
        // for the timer in readKeys. Other bytes go to the open prompt, or to key when there is
        // none.
        if (m_escape.isEmpty()) {
            if (c == 27) {
                m_escape.append(c);
                ++m_escapeCount;
                return;
            }
            if (m_typing)
                typed(c);
            else
                key(c);
            return;
        }
        m_escape.append(c);
        const QByteArray &e = m_escape;
        // The second byte decides: [ starts a CSI sequence and O an SS3 one. Anything else, such
        // as Alt held with a letter, is dropped whole, also while typing.
        if (e.size() == 2) {
            if (c == '[' || c == 'O')
                return; // CSI or SS3: more to come
            m_escape.clear(); // Alt and a key, or Esc twice: nothing
            return;
        }
        // An SS3 sequence ends at its third byte.
        if (e[1] == 'O') { // SS3: one final byte
            sequence(e);
            return;
        }
        // CSI: parameters and intermediates, then a final byte; the Linux
        // console's F1..F5 are "ESC [ [" and one letter.
        if (e.size() == 3 && c == '[')
            return;
        // The four-byte "ESC [ [" form ends with its letter, whatever that letter is.
        if (e.size() == 4 && e[2] == '[') {
            sequence(e);
            return;
        }
        // A CSI sequence ends at its first byte from 0x40 to 0x7e. In "ESC [ 1 1 ~" the digits
        // wait and ~ ends it, while "ESC [ A" ends at A. Past 16 bytes without an end, the bytes
        // are thrown away.
        if (c >= 0x40 && c <= 0x7e)
            sequence(e);
        else if (e.size() > 16)
            m_escape.clear(); // not a sequence this reads
    }

    void escapeEnded()
    {
        // Only a lone Esc cancels, and only an open prompt. An unfinished sequence such as "ESC ["
        // is dropped, and outside a prompt Esc does nothing.
        const bool bareEscape = m_escape == QByteArray(1, char(27));
        m_escape.clear();
        if (bareEscape && m_typing)
            cancelTyping();
    }

    // e arrives by value because byte() passes m_escape itself, which is cleared on the next line;
    // a reference would compare an empty array.
    void sequence(QByteArray e)
    {
        m_escape.clear();
        // Several byte forms map to the same letter, and each letter is the one listed in kKeys,
        // so a sequence takes exactly the path of its letter through key().
        static const std::pair<const char *, char> kSequences[] = {
            { "\033[1~", 'a' }, { "\033[7~", 'a' }, { "\033[H", 'a' }, { "\033OH", 'a' },
            { "\033[4~", 'e' }, { "\033[8~", 'e' }, { "\033[F", 'e' }, { "\033OF", 'e' },
            { "\033OP", '1' }, { "\033[11~", '1' }, { "\033[[A", '1' },
            { "\033OQ", '2' }, { "\033[12~", '2' }, { "\033[[B", '2' },
            { "\033OR", '3' }, { "\033[13~", '3' }, { "\033[[C", '3' },
        };
        if (m_typing)
            return; // a prompt takes text; the keys that name functions do nothing there
        for (const auto &[bytes, k] : kSequences)
            if (e == bytes) {
                key(k);
                return;
            }
        // Every other key of that kind (arrows, Insert, Delete, F4...) names
        // no function here.
    }

    void cancelTyping()
    {
        m_typing = false;
        m_typingNote = false;
        m_typed.clear();
        if (m_interactive)
            std::fputc('\n', stdout);
        // An ask prompt gets its answer called with an empty text. std::exchange empties m_answer
        // before the call, so an answer that opens a new prompt keeps that prompt's m_answer. The
        // file and note prompts have no answer; they say cancelled instead and open or complete
        // nothing.
        if (m_answer) {
            // An empty answer is "none": no text, no attachment.
            std::exchange(m_answer, nullptr)(QString());
            return;
        }
        say(QStringLiteral("cancelled"));
    }

    void typed(char c)
    {
        // Enter ends the line. m_typing is cleared before the line is used, so whatever runs next
        // may open another prompt. The line is decoded from local 8-bit and trimmed, then goes to
        // the ask answer if there is one, else to Complete when m_typingNote was set, else it
        // names a file.
        if (c == '\n' || c == '\r') {
            m_typing = false;
            if (m_interactive)
                std::fputc('\n', stdout);
            const QString name = QString::fromLocal8Bit(m_typed).trimmed();
            m_typed.clear();
            if (m_answer) {
                std::exchange(m_answer, nullptr)(name);
                return;
            }
            if (std::exchange(m_typingNote, false)) {
                m_recorder.completeFile(name);
                return;
            }
            const QString folder = m_recorder.isTypist() ? recorder::OutboxFolder() : recorder::DictationFolder();
            // An empty file name opens the next file: the next draft for the author, or the
            // outbox's next sent file for the typist.
            if (name.isEmpty()) {
                m_recorder.openNextFile();
                return;
            }
            // A bare name is looked for in the dictation folder (the typist's: the outbox).
            const QString path = QFileInfo(name).isAbsolute() || QFileInfo::exists(name)
                ? name
                : folder + QLatin1Char('/') + (name.endsWith(QLatin1String(".mkf")) ? name : name + QStringLiteral(".mkf"));
            // A name that is absolute, or that exists relative to the current folder, is used as
            // it stands. Otherwise it is put in the folder, with .mkf added once. Example: as the
            // author, memo opens DictationFolder()/memo.mkf, and memo.mkf opens the same file.
            m_recorder.openFile(path);
            return;
        }
        // Backspace (127 or 8) removes the last byte and erases one character on screen; on an
        // empty line it does nothing. Other control bytes below 32 are dropped.
        if ((c == 127 || c == 8) && !m_typed.isEmpty()) {
            m_typed.chop(1);
            if (m_interactive)
                std::fputs("\b \b", stdout);
        } else if (c >= 32) {
            m_typed.append(c);
            if (m_interactive)
                std::fputc(c, stdout);
        }
        std::fflush(stdout);
    }

    void askForFile()
    {
        // m_answer is emptied so that Enter treats the line as a file name. The prompt names the
        // folder where a bare name is looked for.
        m_typing = true;
        m_typed.clear();
        m_answer = nullptr;
        if (m_interactive) {
            if (m_recorder.isTypist())
                std::fprintf(stdout, "\r\033[Kopen (a name in %s, or Enter for the next sent file): ",
                             recorder::OutboxFolder().toLocal8Bit().constData());
            else
                std::fprintf(stdout, "\r\033[Kopen (a name in %s, or Enter for the next draft): ",
                             recorder::DictationFolder().toLocal8Bit().constData());
            std::fflush(stdout);
        }
    }

    void askForNote()
    {
        // Complete needs an open file; without one it only says so and no prompt opens.
        if (!m_recorder.isOpen()) {
            say(QStringLiteral("no file is open to complete"));
            return;
        }
        m_typing = true;
        // m_typingNote sends the line to completeFile at Enter; Esc clears it through
        // cancelTyping.
        m_typingNote = true;
        m_answer = nullptr;
        m_typed.clear();
        if (m_interactive) {
            std::fprintf(stdout, "\r\033[Kcomplete: a note for the typist history (Enter: \"Completed\", Esc: cancel): ");
            std::fflush(stdout);
        }
    }

    void switchRole()
    {
        const bool typist = !m_recorder.isTypist();
        // The switch itself: the recorder's role is set, followRole builds or drops the marker
        // delivery to match, and the user is told what o and n now do.
        const auto change = [this, typist] {
            m_recorder.setTypist(typist);
            followRole();
            say(typist ? QStringLiteral("working as the typist: o opens a sent file of the outbox")
                       : QStringLiteral("working as the author: n makes a new file, o opens a draft"));
        };
        // Outside a recording the switch happens at once. During one it waits for a y reply, and
        // the recording is stopped before the role changes. Any other reply, Enter or Esc leaves
        // both as they are.
        if (m_recorder.state() != Transport::Recording) {
            change();
            return;
        }
        ask(QStringLiteral("a recording is running: stop it and close the file? (y/N) "), [this, change](const QString &reply) {
            if (!reply.startsWith(QLatin1Char('y'), Qt::CaseInsensitive))
                return;
            m_recorder.stopRecording();
            change();
        });
    }

    void openAttachment()
    {
        // Without a delivery the recorder is not working as the typist. With one, the last
        // attachment announced during playback is opened; before any is announced, the user is
        // told to play to one.
        if (!m_delivery)
            say(QStringLiteral("attachments are opened while working as the typist"));
        else if (m_delivery->lastAttachment().isEmpty())
            say(QStringLiteral("no attachment announced yet: play to a marker with one"));
        else
            m_delivery->openAttachment(m_delivery->lastAttachment());
    }

    // Keys without a case do nothing. Every key, known or not, ends with drawStatus, which prints
    // only when something shown changed.
    void key(char c)
    {
        switch (c) {
        // The five transport keys go through pressTransportKey, one call per byte, since a
        // terminal reports no key releases.
        case 'r': pressTransportKey(m_recorder, recorder::TransportKey::Record); break;
        case ' ': pressTransportKey(m_recorder, recorder::TransportKey::Stop); break;
        case 'p': pressTransportKey(m_recorder, recorder::TransportKey::Play); break;
        case 'b': pressTransportKey(m_recorder, recorder::TransportKey::Rewind); break;
        case 'f': pressTransportKey(m_recorder, recorder::TransportKey::FastForward); break;
        case '[': m_recorder.changePlaybackSpeed(-1); break;
        case ']': m_recorder.changePlaybackSpeed(1); break;
        case '9': m_recorder.changePlaybackVolume(-1); break;
        case '0': m_recorder.changePlaybackVolume(1); break;
        case 'm': m_recorder.cycleMode(); break;
        case 'u': m_recorder.undo(); break;
        case 'y': m_recorder.redo(); break;
        case 'k': m_recorder.insertBlankMarker(); break;
        case 'K': {
            ButtonOptions o;
            o.Option1 = True; // "Display text box after creating"
            m_host.performFunction(BS_INSERT_BLANK_MARKER_MODE, o);
            break;
        }
        // The marker functions and the two menus go through the host's performFunction with
        // default options; only K sets an option.
        case 'v': m_host.performFunction(BS_PASTE_CLIPBOARD_MODE, ButtonOptions {}); break;
        case 'g': m_host.performFunction(BS_PASTE_CLIPBOARD_AS_IMAGE, ButtonOptions {}); break;
        case 'w': m_host.performFunction(BS_PRINT_ACTIVE_WINDOW_MODE, ButtonOptions {}); break;
        case 'W': m_host.performFunction(BS_PRINT_SCREEN_MODE, ButtonOptions {}); break;
        case 'R': m_host.performFunction(BS_PRINT_FIXED_REGION_MODE, ButtonOptions {}); break;
        case 'T': m_host.performFunction(BS_COPY_TEXT_MODE_RICH, ButtonOptions {}); break;
        case 't': m_host.performFunction(BS_COPY_TEXT_MODE_PLAIN, ButtonOptions {}); break;
        case 'x': m_host.performFunction(BS_ADD_ATTACHMENT_MODE, ButtonOptions {}); break;
        case 'F': m_host.performFunction(BS_DISPLAY_FILE_MENU, ButtonOptions {}); break;
        case 'M': m_host.performFunction(BS_DISPLAY_MARKER_MENU, ButtonOptions {}); break;
        case 'a': m_recorder.toBeginning(); break;
        case 'e': m_recorder.toEnd(); break;
        case 'l': m_recorder.toLastEdit(); break;
        case 'n': m_recorder.newFile(); break;
        case 'o': askForFile(); break;
        case 'c': m_recorder.closeFile(); break;
        case 's': m_recorder.sendFile(false, false); break;
        case 'S': m_recorder.sendFile(true, false); break;
        case 'C': askForNote(); break;
        case 'O': openAttachment(); break;
        case 'Y': switchRole(); break;
        case 'i': m_recorder.nextInput(); break;
        case '1':
        case '2':
        // 1 to 3 press the host's button named by a fixed prefix and the digit, so whatever
        // function is assigned to that button runs.
        case '3': m_host.pressButton(QStringLiteral("SpeechmikeF%1").arg(QLatin1Char(c))); break;
        case '?': say(QStringLiteral("keys:\n") + keyHelp()); break;
        // q and Ctrl-D (byte 4 in single-key mode) only end the loop; record() closes the file
        // after it.
        case 'q':
        case 4: // Ctrl-D
            m_loop.quit();
            break;
        default:
            break;
        }
        drawStatus();
    }

    Output &m_out;
    Recorder &m_recorder;
    RecorderHost &m_host;
    QEventLoop &m_loop;
    // Created by startReadingKeys and null until then; readKeys is only reached through it.
    std::unique_ptr<QSocketNotifier> m_stdin;
    bool m_interactive = false;
    // Set when stdin ends; endOfInput reports it.
    bool m_eof = false;
    // Set for a script: the end of the keys then ends nothing, because the script decides when the
    // session ends.
    bool m_keepAfterEof = false;
    // While true, plain bytes go to typed() instead of key().
    bool m_typing = false;
    bool m_typingNote = false; // what is typed is the note of Complete, not a file name
    QByteArray m_escape;       // an escape sequence read so far
    quint64 m_escapeCount = 0; // escape sequences begun, to tell a bare Esc
    // The prompt's raw bytes, decoded only at Enter.
    QByteArray m_typed;
    std::function<void(const QString &)> m_answer; // empty: the typed line names a file to open
    std::unique_ptr<MarkerDelivery> m_delivery;     // the typist's
    // The last status line and the last file, mode and state printed; drawStatus compares against
    // them to skip repeats.
    QString m_lastLine;
    QString m_lastKey;
};

int listInputs(Invocation &call)
{
    QString error;
    // Audio must be started before inputs can be listed; a failure to start ends the command.
    if (!recorder::startAudio(&error))
        throw CommandError(QStringLiteral("no audio: %1").arg(error));
    const QStringList names = recorder::inputNames();
    // Without a server the list is ALSA's at best, and the recorder cannot
    // use the inputs a desktop has: that is a failure, said in words.
    const bool serverMissing = recorder::soundServerMissing();
    // A missing sound server is reported even when inputs were found; an empty list is the other
    // failure.
    const QString problem = serverMissing ? QStringLiteral("no sound server answered (PulseAudio or PipeWire)")
        : names.isEmpty()                 ? QStringLiteral("no audio input found")
                                          : QString();
    // JSON gives the driver, the inputs and the chosen input, plus problem only on failure.
    if (call.json()) {
        QJsonObject listed { { QStringLiteral("driver"), recorder::audioDriverName() },
                             { QStringLiteral("inputs"), QJsonArray::fromStringList(names) },
                             { QStringLiteral("chosen"), recorder::AudioInputName() } };
        if (!problem.isEmpty())
            listed.insert(QStringLiteral("problem"), problem);
        call.out().writeJson(listed);
    } else {
        call.out().line(QStringLiteral("audio inputs (%1):").arg(recorder::audioDriverName()));
        for (const QString &name : names)
            call.out().line(QStringLiteral("  %1%2").arg(name, name == recorder::AudioInputName() ? QStringLiteral("  (chosen)") : QString()));
        if (names.isEmpty())
            call.out().line(QStringLiteral("  (none)"));
        // The hint on choosing an input is printed only when the list is usable.
        if (problem.isEmpty())
            call.out().line(QStringLiteral("Choose one with: dictkit setting AudioInput \"NAME\""));
    }
    // The error is thrown after the listing, so what was found is still shown while the exit
    // reports failure.
    if (!problem.isEmpty())
        throw CommandError(problem);
    return kExitOk;
}

// The recorder window until it is closed (or Ctrl-C, SIGTERM). With a
// script, the window closes once the script has played and what it started
// has run; --screenshot saves a picture of the window first.
int recordInWindow(Invocation &call, const std::optional<devicecontrol::ParsedScript> &script)
{
    Recorder rec;
    RecorderHost host(rec);
    RecorderWindow window(rec, host);
    // The role is set first, because the choice of what to open below depends on it.
    window.setTypist(call.isSet(QStringLiteral("typist")));
    rec.recoverHandOff();
    // The window gives the marker functions the desktop (an attachment is
    // chosen in a file dialog over it).
    DPMDriver driver;
    // A failed attach does not stop the window; the note about it comes after the window is shown.
    const bool attached = host.attach(driver);

    // The author comes back to the draft the window was closed on; the
    // typist to the outbox's next sent file.
    const QString reopen = rec.isTypist() ? QString() : RecorderWindow::fileToReopen();
    if (!call.arguments().isEmpty()) {
        const QString path = call.argument(0);
        // A FILE argument that exists is opened. A typist only opens, so a missing file goes to
        // openFile too, while for the author it becomes a new file at its absolute path. Without
        // FILE, the author gets the reopened draft if there is one, and the typist the outbox's
        // next file.
        if (QFileInfo::exists(path) || rec.isTypist())
            rec.openFile(path);
        else
            rec.newFile(QFileInfo(path).absoluteFilePath());
    } else if (!reopen.isEmpty()) {
        rec.openFile(reopen);
    } else if (rec.isTypist()) {
        rec.openNextFile();
    }
    if (script)
        window.showSimulatedPanel();
    window.show();
    if (!attached)
        call.out().note(QStringLiteral("no hand control: the device control could not be started (see 'dictkit log "
                                       "tail'); the keys and menus still work"));
    // A signal to end (Ctrl-C, SIGTERM at logout) saves and quits: nobody is
    // there to answer a question.
    InterruptWatcher interrupt([&window] { window.closeWithoutQuestions(); });

    const QString screenshot = call.value(QStringLiteral("screenshot"));
    std::unique_ptr<devicecontrol::ScriptPlayer> player;
    // finish grabs the window before closing it, since the picture is of the window. A failed save
    // is reported, but the window closes anyway.
    const std::function<void()> finish = [&] {
        if (!screenshot.isEmpty() && !window.grab().save(screenshot))
            call.out().error(QStringLiteral("the picture could not be saved to %1").arg(screenshot));
        window.close();
    };
    if (script) {
        player = std::make_unique<devicecontrol::ScriptPlayer>(devicecontrol::SimulatedDevice::instance(), script->steps);
        // When the script ends, a 300 ms pause follows. If playback is running then, the window
        // waits for the transport to leave Playing and closes 300 ms after that.
        QObject::connect(player.get(), &devicecontrol::ScriptPlayer::finished, &window, [&] {
            QTimer::singleShot(300, &window, [&] {
                if (rec.state() != Transport::Playing)
                    finish();
                else
                    QObject::connect(&rec, &Recorder::transportChanged, &window, [&](Transport state) {
                        if (state != Transport::Playing)
                            QTimer::singleShot(300, &window, finish);
                    });
            });
        });
        player->start();
    }
    // The application's exit status decides the result. After it returns, the file is closed and
    // the device driver shut down.
    const int status = QApplication::exec();
    rec.closeFile();
    driver.DPMDeinitialise();
    return status == 0 ? kExitOk : kExitFailure;
}

int record(Invocation &call)
{
    // --list-inputs is handled before any other option and opens no recorder.
    if (call.isSet(QStringLiteral("list-inputs")))
        return listInputs(call);
    // A Gui application is also made for the terminal recorder's markers:
    // the window is shown unless the terminal was asked for.
    const bool inWindow = qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr
        && !call.isSet(QStringLiteral("no-window")) && !call.out().json();
    // The window needs a widget application, and --no-window or --json each choose the terminal. A
    // fallback nobody asked for is noted, so the user knows why no window appeared.
    if (!inWindow && !call.isSet(QStringLiteral("no-window")) && !call.out().json())
        call.out().note(QStringLiteral("no display to show the recorder window on: recording on this terminal."));
    // --screenshot works only in the window with a --simulate script, because the picture is taken
    // when the script has finished.
    if (call.isSet(QStringLiteral("screenshot")) && !(inWindow && call.isSet(QStringLiteral("simulate"))))
        throw UsageError(QStringLiteral("--screenshot is taken of the window when a --simulate script has played."));

    // Each of --folder, --outbox and --return becomes a session setting for this run, with its
    // path made absolute against the current folder. For example, --folder notes run from /tmp
    // gives /tmp/notes.
    for (const auto &[option, key] : { std::pair { "folder", "DictationFolder" }, std::pair { "outbox", "OutboxFolder" },
                                       std::pair { "return", "ReturnFolder" } }) {
        if (!call.isSet(QString::fromLatin1(option)))
            continue;
        const QString folder = QFileInfo(call.value(QString::fromLatin1(option))).absoluteFilePath();
        recorder::SetSessionSetting(QString::fromLatin1(key), folder);
    }

    std::optional<devicecontrol::ParsedScript> script;
    // An empty script path or an invalid script is a usage error; a script file that does not
    // exist is a command error.
    if (call.isSet(QStringLiteral("simulate"))) {
        const QString path = call.value(QStringLiteral("simulate"));
        if (path.isEmpty())
            throw UsageError(QStringLiteral("--simulate needs a script file."));
        if (!QFile::exists(path))
            throw CommandError(QStringLiteral("no script file %1").arg(path));
        script = devicecontrol::parseScriptFile(path);
        if (!script->ok())
            throw UsageError(QStringLiteral("the script %1 is not valid: %2").arg(path, script->error));
        // The simulated backend is selected here, before either path attaches the driver.
        devicecontrol::selectBackend(QString::fromLatin1(devicecontrol::kSimulatedBackendName));
    }

    QString audioError;
    // Audio starts before the paths split, so both the window and the terminal recorder have it.
    if (!recorder::startAudio(&audioError))
        throw CommandError(QStringLiteral("no audio: %1").arg(audioError));
    if (inWindow)
        return recordInWindow(call, script);

    Recorder rec;
    rec.setTypist(call.isSet(QStringLiteral("typist")));
    rec.recoverHandOff();
    RecorderHost host(rec);
    QEventLoop loop;
    TerminalRecorder terminal(call.out(), rec, host, loop);
    // followRole runs right away, so a --typist session has marker delivery from the start.
    terminal.followRole();
    // From here on, RawTerminal's destructor puts the terminal back on any way out of this
    // function; the explicit restore below does it before the last newline.
    RawTerminal rawTerminal;
    // Ctrl-C or SIGTERM only quits the loop, so the cleanup after loop.exec still runs.
    InterruptWatcher interrupt([&loop] { loop.quit(); });

    // The marker functions reach the desktop when there is one: main() makes
    // a Gui application for `record` when a display answers.
    std::unique_ptr<desktop::DesktopMarkerSource> markerSource;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        markerSource = std::make_unique<desktop::DesktopMarkerSource>();
        // A marker function that needs a file to attach asks for it on the terminal; Enter gives
        // an empty path, which the prompt calls none.
        markerSource->setAttachmentChooser([&terminal](std::function<void(const QString &)> chosen) {
            terminal.ask(QStringLiteral("attach which file (Enter: none)? "), std::move(chosen));
        });
        host.setMarkerSource(markerSource.get());
    }

    // Media keys, global keys and notices of the hand-off, as in the window.
    desktop::RecorderDesktop onDesktop(rec);
    QObject::connect(&onDesktop, &desktop::RecorderDesktop::message, &loop, [&terminal](const QString &text) { terminal.say(text); });
    // The desktop side's messages go through say, and it can also end the loop.
    onDesktop.setQuitHandler([&loop] { loop.quit(); });
    onDesktop.start();

    DPMDriver driver;
    // Without the hand control the keys still drive everything, so this is only a message.
    if (!host.attach(driver))
        terminal.say(QStringLiteral("no hand control: the device control could not be started (see 'dictkit log tail'); "
                                    "the keys still work"));

    // FILE is opened or made as in the window, but an author without FILE starts with no file
    // open.
    if (!call.arguments().isEmpty()) {
        const QString path = call.argument(0);
        if (QFileInfo::exists(path) || rec.isTypist())
            rec.openFile(path);
        else
            rec.newFile(QFileInfo(path).absoluteFilePath());
    } else if (rec.isTypist()) {
        rec.openNextFile(); // the outbox's next sent file, urgent first
    }

    std::unique_ptr<devicecontrol::ScriptPlayer> player;
    if (script) {
        // With a script the session is the script's: keys still work, and the
        // recorder ends when the script has played (and what it started has run).
        terminal.keepAfterEndOfInput();
        // keepAfterEndOfInput was set first, so the end of stdin does not end a scripted session.
        // After the script, a 100 ms pause leads to the same wait for playback to stop before the
        // loop quits.
        player = std::make_unique<devicecontrol::ScriptPlayer>(devicecontrol::SimulatedDevice::instance(), script->steps);
        QObject::connect(player.get(), &devicecontrol::ScriptPlayer::finished, &loop, [&] {
            QTimer::singleShot(100, &loop, [&] {
                if (rec.state() != Transport::Playing)
                    loop.quit();
                else
                    QObject::connect(&rec, &Recorder::transportChanged, &loop, [&](Transport state) {
                        if (state != Transport::Playing)
                            loop.quit();
                    });
            });
        });
        player->start();
    } else if (!call.out().json()) {
        terminal.say(QStringLiteral("dictkit recorder: press ? for the keys, q to quit."));
    }
    // The first status line is drawn before any key is read and shows the file just opened.
    terminal.drawStatus();
    terminal.startReadingKeys();
    loop.exec();

    // After the loop the file is closed, the driver shut down and the terminal given back its own
    // mode. On an interactive terminal a newline follows, so the shell prompt does not land on the
    // status line. The terminal path always exits with success.
    rec.closeFile();
    driver.DPMDeinitialise();
    rawTerminal.restore();
    if (::isatty(STDOUT_FILENO) && !call.out().json())
        std::fputc('\n', stdout);
    return kExitOk;
}

} // namespace

// The help text embeds keyHelp, so the key list in the command's help and the one shown by ? both
// come from kKeys.
Command recordCommand()
{
    return { QStringLiteral("record"), QStringLiteral("[FILE]"),
             QStringLiteral("Dictate: record, play, wind, edit and send with the hand control and the keys."),
             QStringLiteral("The dictation recorder. The hand control (and a foot switch) drive it as the tutorial pages "
                            "describe. With a display it opens the recorder window (its menus and keys do every "
                            "function; Help > Keys lists them); --no-window, or no display, runs it on this terminal, "
                            "where every function also has a key:\n")
                 + keyHelp()
                 + QStringLiteral("\nFILE is opened, or made when it does not exist; without it, Record makes a new file in "
                                  "the dictation folder when \"Create a new file if no file is already open\" is set for "
                                  "Record, and New File always does. Recordings are saved into the file as they are made. "
                                  "Settings (folders, audio, seek speed, auto-rewind, playback speed): 'dictkit setting'.\n"
                                  "With --typist FILE is opened, and without it the outbox's next sent file (urgent ones "
                                  "first); a typist does not record.\n"
                                  "Examples:\n  dictkit record\n  dictkit record --no-window\n  dictkit record --list-inputs\n"
                                  "  dictkit record --no-window --typist\n"
                                  "  printf 'n r' | dictkit record --no-window\n"
                                  "    (a new file, recording until Ctrl-C)\n"
                                  "When piped keys run out, what they started goes on: a recording until Ctrl-C (or a "
                                  "stop on the hand control), playback to the end of the file; then the recorder quits."),
             { { QStringLiteral("no-window"), QString(), QStringLiteral("run on the terminal: a status line and keys") },
               { QStringLiteral("screenshot"), QStringLiteral("PNG"),
                 QStringLiteral("with --simulate in the window: save a picture of the window when the script has played") },
               { QStringLiteral("list-inputs"), QString(), QStringLiteral("list the audio inputs and end") },
               { QStringLiteral("simulate"), QStringLiteral("SCRIPT"),
                 QStringLiteral("drive the recorder with the simulated device playing this script") },
               { QStringLiteral("folder"), QStringLiteral("DIR"),
                 QStringLiteral("the dictation folder for this run (the setting DictationFolder is kept)") },
               { QStringLiteral("outbox"), QStringLiteral("DIR"),
                 QStringLiteral("the outbox for this run (the setting OutboxFolder is kept)") },
               { QStringLiteral("typist"), QString(),
                 QStringLiteral("as the typist: play sent files from the outbox (the foot switch plays while held), a "
                                "marker's contents go on the clipboard as playback reaches it, C completes the file, s "
                                "sends it back") },
               { QStringLiteral("return"), QStringLiteral("DIR"),
                 QStringLiteral("the folder completed files are sent back to for this run (the setting ReturnFolder is "
                                "kept)") },
               jsonOption() },
             0, 1, record };
}
