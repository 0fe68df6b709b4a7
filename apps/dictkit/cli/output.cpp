// Standard output and standard error for the subcommands, in UTF-8, flushed
// after every write so that a question on standard error never overtakes the
// results printed before it.
#include "cli/output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <unistd.h>

namespace cli {

namespace {

// Every write is converted to UTF-8 and flushed at once, which keeps standard output and standard
// error in the order they were written.
void put(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

Output::Output(FILE *out, FILE *err) : m_out(out), m_err(err) { }

void Output::write(const QString &text) { put(m_out, text); }

void Output::line(const QString &text) { put(m_out, text + QLatin1Char('\n')); }

// QJsonDocument holds only an array or an object, so any other value is written wrapped in a
// one-element array: 5 becomes [5].
void Output::writeJson(const QJsonValue &value)
{
    QJsonDocument document;
    if (value.isArray())
        document.setArray(value.toArray());
    else if (value.isObject())
        document.setObject(value.toObject());
    else
        document.setArray(QJsonArray { value });
    put(m_out, QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
}

void Output::error(const QString &message)
{
    // A message that already starts with the command path, such as "dictkit file get: ...", is not
    // prefixed a second time.
    const QString text = message.startsWith(QLatin1String("dictkit")) ? message : QStringLiteral("dictkit: ") + message;
    put(m_err, text + QLatin1Char('\n'));
}

void Output::note(const QString &message) { put(m_err, message + QLatin1Char('\n')); }

bool Output::errorIsTerminal() const { return ::isatty(::fileno(m_err)) == 1; }

ProgressBar::ProgressBar(const Output &output, const QString &label)
    : m_err(output.errorStream()), m_enabled(output.errorIsTerminal()), m_label(label)
{
}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::setLabel(const QString &label)
{
    m_label = label;
    if (m_drawn)
        draw();
}

void ProgressBar::setPercent(int percent)
{
    // m_percent starts at -1, so the first call always draws, even for 0.
    percent = std::clamp(percent, 0, 100);
    if (percent == m_percent)
        return;
    m_percent = percent;
    draw();
}

void ProgressBar::draw()
{
    if (!m_enabled)
        return;
    constexpr int kWidth = 30;
    // Example: 42% gives 42 * 30 / 100 = 12 '#' and 18 '.', and the number is padded to three
    // characters, " 42".
    const int filled = std::max(m_percent, 0) * kWidth / 100;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(kWidth - filled, QLatin1Char('.'));
    // \r and "erase to end of line" redraw the bar in place.
    put(m_err, QStringLiteral("\r%1 [%2] %3%\x1b[K").arg(m_label, bar).arg(std::max(m_percent, 0), 3));
    m_drawn = true;
}

void ProgressBar::finish()
{
    // The line is wiped only if a bar was drawn, so a bar that was never shown leaves the terminal
    // as it was. The destructor relies on this.
    if (m_enabled && m_drawn)
        put(m_err, QStringLiteral("\r\x1b[K"));
    m_drawn = false;
}

} // namespace cli
