// Where dictkit's words go: results on standard output (plain lines, or one
// JSON document with --json), every error and question on standard error,
// and a progress bar on standard error for long work, drawn only when
// standard error is a terminal so that logs and pipes stay clean.
#pragma once

#include <QJsonValue>
#include <QString>

#include <cstdio>

namespace cli {

class Output {
public:
    // Streams default to the process's stdout and stderr; tests of the
    // framework may pass others.
    explicit Output(FILE *out = stdout, FILE *err = stderr);

    bool json() const { return m_json; }
    void setJson(bool json) { m_json = json; }

    // Text to standard output, as it is (add the newline yourself).
    void write(const QString &text);
    // One line to standard output.
    void line(const QString &text = QString());
    // A JSON document to standard output, indented, with a final newline.
    void writeJson(const QJsonValue &value);
    // A message to standard error, prefixed "dictkit: " unless it starts with
    // the program name already; a newline is added.
    void error(const QString &message);
    // A note to standard error (warnings that do not change the exit status).
    void note(const QString &message);

    // Whether standard error is a terminal (progress bars are drawn).
    bool errorIsTerminal() const;
    FILE *errorStream() const { return m_err; }

private:
    FILE *m_out;
    FILE *m_err;
    bool m_json = false;
};

// A one-line progress bar on standard error: "label [#####.....]  42%".
// Draws nothing when standard error is not a terminal. The bar is wiped when
// finished or destroyed, so that what follows starts on a clean line.
class ProgressBar {
public:
    ProgressBar(const Output &output, const QString &label);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // percent is clamped to 0..100; redraws only when the shown value changes.
    void setPercent(int percent);
    void setLabel(const QString &label);
    void finish();

private:
    void draw();

    FILE *m_err;
    bool m_enabled;
    bool m_drawn = false;
    QString m_label;
    int m_percent = -1;
};

} // namespace cli
