// Only the settings a control changed are stored, so a value left alone
// keeps following its default (the folders under the data folder, the
// user's name) instead of being frozen at what the default was today.
#include "recorderwindow/settingsdialog.h"

#include "platform/messagebox.h"
#include "recorder/audiodevice.h"
#include "recorder/recordersettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace recorder;

namespace {

// Gives the value now in force for a key as text the controls can show: the listed keys come from
// their accessors rather than from the stored text, booleans become "1" or "0", and the playback
// speed becomes a rounded percent, so 1.25 reads "125" to match the speed box. Any other key is
// read as stored.
QString inForce(const QString &key)
{
    if (key == QLatin1String("DictationFolder"))
        return DictationFolder();
    if (key == QLatin1String("OutboxFolder"))
        return OutboxFolder();
    if (key == QLatin1String("ReturnFolder"))
        return ReturnFolder();
    if (key == QLatin1String("AuthorName"))
        return AuthorName();
    if (key == QLatin1String("TypistName"))
        return TypistName();
    if (key == QLatin1String("MarkerCue"))
        return MarkerCue() ? QStringLiteral("1") : QStringLiteral("0");
    if (key == QLatin1String("FileNamePattern"))
        return FileNamePattern();
    if (key == QLatin1String("SeekSpeed"))
        return QString::number(SeekSpeed());
    if (key == QLatin1String("AutoRewindSeconds"))
        return QString::number(AutoRewindSeconds());
    if (key == QLatin1String("PlaybackSpeed"))
        return QString::number(qRound(PlaybackSpeed() * 100));
    if (key == QLatin1String("AudibleWinding"))
        return AudibleWinding() ? QStringLiteral("1") : QStringLiteral("0");
    if (key == QLatin1String("SendAsWav"))
        return SendAsWav() ? QStringLiteral("1") : QStringLiteral("0");
    if (key == QLatin1String("KeepImagesNative"))
        return KeepImagesNative() ? QStringLiteral("1") : QStringLiteral("0");
    return RecorderSetting(key);
}

} // namespace

// Each control is registered in m_controls under the key of the setting it edits; load() at the
// end fills them all and takes the snapshot that later decides what changed.
RecorderSettingsDialog::RecorderSettingsDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RecorderSettingsDialog"));
    setWindowTitle(tr("Recorder Settings - dictkit"));

    auto *files = new QGroupBox(tr("Files"), this);
    auto *fileForm = new QFormLayout(files);
    addFolderRow(fileForm, QStringLiteral("DictationFolder"), tr("&Dictation folder:"));
    addFolderRow(fileForm, QStringLiteral("OutboxFolder"), tr("&Outbox (sent files):"));
    auto *pattern = new QLineEdit(files);
    // The tooltip lists the placeholders a file name pattern may use.
    pattern->setToolTip(tr("{author} {date} {time} {n}"));
    m_controls.insert(QStringLiteral("FileNamePattern"), pattern);
    fileForm->addRow(tr("New file &names:"), pattern);
    auto *author = new QLineEdit(files);
    m_controls.insert(QStringLiteral("AuthorName"), author);
    fileForm->addRow(tr("&Author:"), author);
    addFolderRow(fileForm, QStringLiteral("ReturnFolder"), tr("&Return folder (typed files):"));
    auto *typist = new QLineEdit(files);
    m_controls.insert(QStringLiteral("TypistName"), typist);
    fileForm->addRow(tr("T&ypist:"), typist);

    auto *audio = new QGroupBox(tr("Recording and playback"), this);
    auto *audioForm = new QFormLayout(audio);
    auto *input = new QComboBox(audio);
    input->setEditable(false);
    // The first item's data is an empty string, so an empty stored input selects the system's
    // default.
    input->addItem(tr("The system's default input"), QString());
    for (const QString &name : inputNames())
        input->addItem(name, name);
    m_controls.insert(QStringLiteral("AudioInput"), input);
    audioForm->addRow(tr("&Input:"), input);
    auto *seek = new QSpinBox(audio);
    seek->setRange(2, 30);
    seek->setSuffix(tr(" × real time"));
    m_controls.insert(QStringLiteral("SeekSpeed"), seek);
    audioForm->addRow(tr("&Seek speed:"), seek);
    auto *rewind = new QDoubleSpinBox(audio);
    rewind->setRange(0, 10);
    rewind->setDecimals(1);
    rewind->setSingleStep(0.5);
    rewind->setSuffix(tr(" s"));
    m_controls.insert(QStringLiteral("AutoRewindSeconds"), rewind);
    audioForm->addRow(tr("Auto-&rewind on stop:"), rewind);
    auto *speed = new QSpinBox(audio);
    // Percent, matching inForce(), which multiplies the stored speed by 100.
    speed->setRange(50, 200);
    speed->setSingleStep(10);
    speed->setSuffix(QStringLiteral(" %"));
    m_controls.insert(QStringLiteral("PlaybackSpeed"), speed);
    audioForm->addRow(tr("Playback s&peed:"), speed);

    auto *sounds = new QGroupBox(tr("Sounds"), this);
    auto *soundsLayout = new QVBoxLayout(sounds);
    auto *winding = new QCheckBox(tr("Play short &grains while winding"), sounds);
    m_controls.insert(QStringLiteral("AudibleWinding"), winding);
    soundsLayout->addWidget(winding);
    auto *cue = new QCheckBox(tr("Play a short &cue when playback reaches a marker"), sounds);
    m_controls.insert(QStringLiteral("MarkerCue"), cue);
    soundsLayout->addWidget(cue);

    auto *sending = new QGroupBox(tr("Sending"), this);
    auto *sendingLayout = new QVBoxLayout(sending);
    auto *wav = new QCheckBox(tr("Send a &WAV file instead of the dictation file"), sending);
    m_controls.insert(QStringLiteral("SendAsWav"), wav);
    sendingLayout->addWidget(wav);
    auto *native = new QCheckBox(tr("&Keep marker pictures as they are (do not compress them)"), sending);
    m_controls.insert(QStringLiteral("KeepImagesNative"), native);
    sendingLayout->addWidget(native);

    // Keys that reach the recorder while another window has the focus; a
    // key is pressed, not held, so winding stops at the next press.
    auto *keys = new QGroupBox(tr("Keys while other windows have the focus"), this);
    auto *keysForm = new QFormLayout(keys);
    // One row per global key setting; its key sequence edit is registered under the setting's
    // name.
    for (const GlobalKeySetting &key : GlobalKeySettings()) {
        auto *row = new QWidget(keys);
        auto *edit = new QKeySequenceEdit(row);
        // One key, not a sequence of them: what comes after the first is dropped.
        connect(edit, &QKeySequenceEdit::editingFinished, edit, [edit] {
            if (edit->keySequence().count() > 1)
                edit->setKeySequence(QKeySequence(edit->keySequence()[0]));
        });
        auto *none = new QPushButton(tr("None"), row);
        // Named after its setting so the tests can find each None button.
        none->setObjectName(key.setting + QStringLiteral("None"));
        // Clearing leaves an empty sequence, which value() reads as an empty string.
        connect(none, &QPushButton::clicked, edit, &QKeySequenceEdit::clear);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(edit, 1);
        h->addWidget(none);
        m_controls.insert(key.setting, edit);
        keysForm->addRow(tr("%1:").arg(key.what), row);
    }
    auto *keysNote = new QLabel(tr("Media keys and 'playerctl -p dictkit' reach the recorder too. On Wayland the desktop "
                                   "may ask to confirm these keys."),
                                keys);
    keysNote->setWordWrap(true);
    keysForm->addRow(keysNote);
    auto *notices = new QCheckBox(tr("&Notify me of new dictations (typist) and of dictations sent back (author)"), keys);
    m_controls.insert(QStringLiteral("Notifications"), notices);
    keysForm->addRow(notices);

    // Every control's object name is its setting key.
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it)
        it.value()->setObjectName(it.key());

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accepted calls this class's accept(), which stores the changes before closing.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &RecorderSettingsDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &RecorderSettingsDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(files);
    layout->addWidget(audio);
    layout->addWidget(sounds);
    layout->addWidget(sending);
    layout->addWidget(keys);
    layout->addWidget(m_buttons);
    // Must come after every control is in m_controls: load() only fills and snapshots the controls
    // registered so far.
    load();
}

// The line edit is what is registered and read; the row only lays it out beside a Choose button
// named after the key.
void RecorderSettingsDialog::addFolderRow(QFormLayout *form, const QString &key, const QString &label)
{
    auto *row = new QWidget(form->parentWidget());
    auto *line = new QLineEdit(row);
    auto *browse = new QPushButton(tr("Choose..."), row);
    browse->setObjectName(key + QStringLiteral("Browse"));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(line, 1);
    h->addWidget(browse);
    // The folder dialog opens at the folder typed now and is titled by the label without & and
    // colon, "&Dictation folder:" giving "Dictation folder"; cancelling returns an empty path and
    // leaves the text as it was.
    connect(browse, &QPushButton::clicked, this, [this, line, label] {
        const QString chosen = QFileDialog::getExistingDirectory(this, QString(label).remove(QLatin1Char('&')).remove(QLatin1Char(':')),
                                                                 line->text());
        if (!chosen.isEmpty())
            line->setText(chosen);
    });
    m_controls.insert(key, line);
    form->addRow(label, row);
    // addRow made a label for the row; making the line edit its buddy lets the label's mnemonic
    // focus the text rather than the row widget.
    if (auto *buddy = qobject_cast<QLabel *>(form->labelForField(row)))
        buddy->setBuddy(line);
}

// Each control is set by its type from the text inForce() gives.
void RecorderSettingsDialog::load()
{
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it) {
        const QString v = inForce(it.key());
        QWidget *w = it.value();
        if (auto *line = qobject_cast<QLineEdit *>(w)) {
            line->setText(v);
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            int index = combo->findData(v);
            // The missing input becomes its own item with the stored name as data, so value()
            // returns it unchanged and it does not count as a change.
            if (index < 0) {
                // An input chosen before that is not plugged in now: keep it.
                combo->addItem(tr("%1 (not found now)").arg(v), v);
                index = combo->count() - 1;
            }
            combo->setCurrentIndex(index);
        } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
            // Numbers arrive as text; a string that is not a number reads as 0 and is then clamped
            // to the box's minimum.
            spin->setValue(qRound(v.toDouble()));
        } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(w)) {
            dspin->setValue(v.toDouble());
        } else if (auto *check = qobject_cast<QCheckBox *>(w)) {
            // Any nonzero number checks the box; "0" or text that is not a number leaves it
            // unchecked.
            check->setChecked(v.toDouble() != 0);
        } else if (auto *keys = qobject_cast<QKeySequenceEdit *>(w)) {
            keys->setKeySequence(QKeySequence::fromString(v, QKeySequence::PortableText));
        }
    }
    // The snapshot is taken from the controls, not from the stored settings, so rounding, clamping
    // and trimming never count as a change: a stored seek speed of 40 loads as 30 and is saved
    // only if the user then sets another value.
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it)
        m_loaded.insert(it.key(), value(it.key()));
}

QString RecorderSettingsDialog::value(const QString &key) const
{
    QWidget *w = m_controls.value(key);
    // Trimmed, so spaces added around a name or folder are not a change and are never stored.
    if (auto *line = qobject_cast<QLineEdit *>(w))
        return line->text().trimmed();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentData().toString();
    if (auto *spin = qobject_cast<QSpinBox *>(w))
        return QString::number(spin->value());
    if (auto *dspin = qobject_cast<QDoubleSpinBox *>(w))
        return QString::number(dspin->value());
    if (auto *check = qobject_cast<QCheckBox *>(w))
        return check->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (auto *keys = qobject_cast<QKeySequenceEdit *>(w))
        return keys->keySequence().toString(QKeySequence::PortableText);
    // A key with no control reads as empty.
    return QString();
}

QStringList RecorderSettingsDialog::changedKeys() const
{
    QStringList keys;
    for (auto it = m_loaded.cbegin(); it != m_loaded.cend(); ++it)
        if (value(it.key()) != it.value())
            keys << it.key();
    return keys;
}

void RecorderSettingsDialog::accept()
{
    QStringList problems;
    // Each changed key is stored on its own; a refusal is collected and the key left out of the
    // snapshot, so it still counts as changed.
    for (const QString &key : changedKeys()) {
        const QString v = value(key);
        if (const QString problem = SetRecorderSetting(key, v); !problem.isEmpty()) {
            problems << problem;
            continue;
        }
        // A value given for this run only (--folder, --outbox) would hide
        // the one just stored: the user's choice now wins for this run too.
        if (RecorderSetting(key) != v)
            SetSessionSetting(key, v);
        // A stored key joins the snapshot: after a refusal a second OK retries only the refused
        // keys, and Cancel no longer asks about those already stored.
        m_loaded.insert(key, v);
    }
    if (!problems.isEmpty()) {
        platform::askQuestion({ windowTitle(), problems.join(QLatin1Char('\n')), platform::MessageButtons::Ok,
                                platform::MessageIcon::Warning, platform::MessageAnswer::Ok });
        // The dialog stays open so the refused values can be corrected.
        return;
    }
    QDialog::accept();
}

void RecorderSettingsDialog::reject()
{
    // Escape and Cancel both come here; with nothing changed the dialog closes without a question.
    if (!changedKeys().isEmpty()) {
        const platform::MessageAnswer answer = platform::askQuestion(
            { windowTitle(), tr("Discard the changes to the settings?"), platform::MessageButtons::YesNo,
              platform::MessageIcon::Question, platform::MessageAnswer::No });
        // No is the default, and any answer but Yes keeps the dialog open.
        if (answer != platform::MessageAnswer::Yes)
            return;
    }
    QDialog::reject();
}
