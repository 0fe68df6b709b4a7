// The recorder window: its widgets, what it shows of the recorder, and the
// dialogs its functions open. Its menus and actions are in
// recorderwindowactions.cpp.
#include "recorderwindow/recorderwindow.h"

#include "desktop/desktopmarkersource.h"
#include "desktop/recorderdesktop.h"
#include "devicecontrol/simulateddevice.h"
#include "functions/catalogue.h"
#include "host/log.h"
#include "host/settings.h"
#include "mkfformat/mkfformat.h"
#include "platform/files.h"
#include "platform/keysender.h"
#include "platform/messagebox.h"
#include "platform/windowhandles.h"
#include "recorder/audiodevice.h"
#include "recorder/dictationfiles.h"
#include "recorder/recordersettings.h"
#include "recorder/transportkeys.h"
#include "recorderwindow/dictationlist.h"
#include "recorderwindow/levelmeter.h"
#include "recorderwindow/markerlist.h"
#include "recorderwindow/settingsdialog.h"
#include "recorderwindow/waveformview.h"
#include "tutorial/simulatedpanel.h"
#include "tutorial/tutorialsound.h"
#include "tutorial/tutorialwindow.h"
#include "typist/markerdelivery.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace recorder;

namespace {

// Where the window keeps what it comes back with, in the settings store.
const QString kGeometryKey = QStringLiteral("RecorderWindowGeometry");
// The toolbars' and docks' state from saveState, kept as base64 like the geometry. The split key
// holds both splitters' states in one string, joined by a space.
const QString kStateKey = QStringLiteral("RecorderWindowState");
const QString kSplitKey = QStringLiteral("RecorderWindowSplit");
// The path of the file that was open when the window closed. fileToReopen hands it back only if it
// is still a file, still opens and is still a draft.
const QString kFileKey = QStringLiteral("RecorderWindowFile");

// Asks a Yes/No question with No passed as the preset answer. Only an explicit Yes gives true; any
// other answer counts as a refusal.
bool yes(const QString &title, const QString &text)
{
    return platform::askQuestion({ title, text, platform::MessageButtons::YesNo, platform::MessageIcon::Question,
                                   platform::MessageAnswer::No })
        == platform::MessageAnswer::Yes;
}

} // namespace

RecorderWindow::RecorderWindow(Recorder &recorder, RecorderHost &host, QWidget *parent)
    : QMainWindow(parent), m_recorder(recorder), m_host(host)
{
    setObjectName(QStringLiteral("RecorderWindow"));
    setWindowTitle(tr("dictkit recorder"));
    // The two choosers are called only through these members. openChosenFile and the attachment
    // chooser treat an unset chooser, or an empty path, as a cancelled choice.
    m_chooseFile = [this] {
        return QFileDialog::getOpenFileName(this, tr("Open Dictation"), DictationFolder(), tr("Dictations (*.mkf)"));
    };
    m_chooseAttachment = [this] { return QFileDialog::getOpenFileName(this, tr("Attach a File to a Marker")); };
    // The widgets must exist before the connections below. audioReplaced goes straight to
    // m_waveform, and the lambdas use the waveform and the lists.
    buildWidgets();
    buildMenus();

    // The marker functions reach the desktop through the window, unless the
    // host was given a source of its own.
    m_markerSource = std::make_unique<desktop::DesktopMarkerSource>();
    m_markerSource->setAttachmentChooser([this](std::function<void(const QString &)> done) {
        // After the press that asked: the dialog runs its own event loop.
        QTimer::singleShot(0, this, [this, done] { done(m_chooseAttachment ? m_chooseAttachment() : QString()); });
    });
    // The window's source goes to the host only if the host has none. The destructor takes it back
    // only if it is still this one, so a source set elsewhere stays.
    if (!m_host.markerSource())
        m_host.setMarkerSource(m_markerSource.get());

    connect(&m_recorder, &Recorder::statusChanged, this, &RecorderWindow::updateStatus);
    connect(&m_recorder, &Recorder::transportChanged, this, &RecorderWindow::updateStatus);
    // The waveform places the new samples at the recorder's current frame position. It inserts
    // them or writes over what is there, depending on the record mode.
    connect(&m_recorder, &Recorder::audioRecorded, this, [this](const QByteArray &pcm) {
        m_waveform->addRecorded(pcm, m_recorder.positionFrames(), m_recorder.mode() == RecordMode::Insert);
    });
    connect(&m_recorder, &Recorder::audioReplaced, m_waveform, &WaveformView::replaceAudio);
    connect(&m_host, &RecorderHost::message, this, &RecorderWindow::showMessage);
    // Caption and text are joined, so ("Battery", "low") shows as "Battery: low". An empty caption
    // shows the text alone.
    connect(&m_host, &RecorderHost::statusShown, this,
            [this](const QString &caption, const QString &text) { showMessage(caption.isEmpty() ? text : caption + QStringLiteral(": ") + text); });
    connect(&m_host, &RecorderHost::markersChanged, this, &RecorderWindow::reloadMarkers);
    connect(&m_host, &RecorderHost::deviceChanged, this, &RecorderWindow::showDeviceStatus);
    connect(&m_host, &RecorderHost::menuRequested, this, &RecorderWindow::popUpMenu);
    // "Display text box after creating": once the press that made the
    // marker has been handled, not in the middle of it.
    connect(&m_host, &RecorderHost::editMarkerText, this,
            [this](const QString &key) { QTimer::singleShot(0, this, [this, key] { editMarkerText(key); }); });
    // Open File on the hand control asks as the menu does.
    m_host.setOpenFileHandler([this] { openChosenFile(); });

    m_desktop = std::make_unique<desktop::RecorderDesktop>(m_recorder);
    connect(m_desktop.get(), &desktop::RecorderDesktop::message, this, &RecorderWindow::showMessage);
    // showNormal brings back a minimized or hidden window before raise and activateWindow put it
    // in front.
    m_desktop->setRaiseHandler([this] {
        showNormal();
        raise();
        activateWindow();
    });
    m_desktop->setQuitHandler([this] { close(); });
    m_desktop->start();

    // Needs the splitters built above, since it restores their saved states. It replaces the
    // starting sizes only when a saved layout is found.
    restoreLayout();
    checkInputs();
    if (!m_inputProblem.isEmpty())
        showMessage(m_inputProblem);
    // Set to the open file first, so the first updateStatus finds no change of file. Without this,
    // updateLists would run fileChanged a second time.
    m_shownFile = m_recorder.isOpen() ? m_recorder.filePath() : QString();
    fileChanged();
    updateStatus();
    showDeviceStatus();
}

RecorderWindow::~RecorderWindow()
{
    // The handler captures this window, so it is cleared before the window goes away. After that,
    // Open File on the hand control no longer reaches a destroyed object.
    m_host.setOpenFileHandler({});
    if (m_host.markerSource() == m_markerSource.get())
        m_host.setMarkerSource(nullptr);
    // The tutorial window has no parent, so it is not deleted along with this window. It is
    // deleted here if it is still open.
    if (m_tutorial)
        delete m_tutorial.data();
}

// ---------------------------------------------------------------- building

void RecorderWindow::buildWidgets()
{
    // Left: the dictation folder.
    auto *left = new QWidget(this);
    m_folderLabel = new QLabel(left);
    m_folderLabel->setObjectName(QStringLiteral("folder"));
    m_folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path must not widen the list: it is cut, and whole in the tooltip.
    m_folderLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_files = new DictationList(left);
    connect(m_files, &DictationList::openRequested, this, &RecorderWindow::openPath);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_folderLabel);
    leftLayout->addWidget(m_files, 1);

    // Right, top: the open file, its position and mode, the level, the audio.
    auto *top = new QWidget(this);
    m_fileName = new QLabel(top);
    m_fileName->setObjectName(QStringLiteral("fileName"));
    QFont big = m_fileName->font();
    // 1.3 times the default size in bold: a 10 pt font becomes 13 pt.
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    m_fileName->setFont(big);
    m_position = new QLabel(top);
    m_position->setObjectName(QStringLiteral("position"));
    // A fixed-width font keeps the digits from shifting as the clock runs. It is set to the same
    // point size as the file name.
    QFont clock = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    clock.setPointSizeF(big.pointSizeF());
    m_position->setFont(clock);
    m_position->setToolTip(tr("Position / length"));
    m_mode = new QToolButton(top);
    m_mode->setObjectName(QStringLiteral("mode"));
    m_mode->setFont(clock);
    m_mode->setAutoRaise(true);
    m_state = new QLabel(top);
    m_state->setObjectName(QStringLiteral("state"));
    // The label is sized to the text "Fast forward" plus two spaces. State names no longer than
    // that change without resizing the row.
    m_state->setMinimumWidth(m_state->fontMetrics().horizontalAdvance(QStringLiteral("Fast forward  ")));
    m_level = new LevelMeter(top);

    auto *info = new QHBoxLayout;
    info->addWidget(m_fileName, 1);
    info->addWidget(m_state);
    info->addWidget(m_mode);
    info->addWidget(m_position);
    m_playback = new QLabel(top);
    m_playback->setObjectName(QStringLiteral("playback"));
    m_playback->setToolTip(tr("Playback speed and volume ([ and ] the speed, 9 and 0 the volume)"));
    info->addWidget(m_playback);
    auto *levelRow = new QHBoxLayout;
    m_levelLabel = new QLabel(tr("Input:"), top);
    levelRow->addWidget(m_levelLabel);
    levelRow->addWidget(m_level, 1);

    m_waveform = new WaveformView(top);
    // A click in the picture moves the recorder. The picture's cursor follows on the next
    // updateStatus tick.
    connect(m_waveform, &WaveformView::seekRequested, this, [this](qint64 ms) { m_recorder.setPositionMs(ms); });

    auto *transport = new QToolBar(top);
    transport->setObjectName(QStringLiteral("transport"));
    transport->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    transport->setIconSize(QSize(24, 24));
    transport->setMovable(false);
    transport->setFloatable(false);

    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addLayout(info);
    topLayout->addLayout(levelRow);
    topLayout->addWidget(m_waveform, 1);
    topLayout->addWidget(transport);

    // Right, below: the markers.
    auto *bottom = new QWidget(this);
    auto *markersLabel = new QLabel(tr("Markers"), bottom);
    m_markers = new MarkerList(bottom);
    m_markers->setContextMenuPolicy(Qt::CustomContextMenu);
    // Only the key is used. goToMarker reads the position afresh from the file rather than taking
    // the ms the row carried.
    connect(m_markers, &MarkerList::markerActivated, this, [this](const QString &key) { goToMarker(key); });
    connect(m_markers, &QWidget::customContextMenuRequested, this, &RecorderWindow::markerMenu);
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addWidget(markersLabel);
    bottomLayout->addWidget(m_markers, 1);

    m_rightSplit = new QSplitter(Qt::Vertical, this);
    m_rightSplit->setObjectName(QStringLiteral("rightSplit"));
    m_rightSplit->addWidget(top);
    m_rightSplit->addWidget(bottom);
    // Heights are shared 3:2 between audio and markers, and widths 2:5 between folder and right
    // side. Neither pane can be dragged down to nothing.
    m_rightSplit->setStretchFactor(0, 3);
    m_rightSplit->setStretchFactor(1, 2);
    m_rightSplit->setChildrenCollapsible(false);

    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setObjectName(QStringLiteral("mainSplit"));
    m_split->addWidget(left);
    m_split->addWidget(m_rightSplit);
    m_split->setStretchFactor(0, 2);
    m_split->setStretchFactor(1, 5);
    m_split->setChildrenCollapsible(false);
    // These are only the starting widths; restoreLayout replaces them when a saved split is found.
    m_split->setSizes({ 340, 640 });

    // What the recorder says stays, whole, until the next message or a
    // click on it: a folder, a device's reason or a path must not be cut.
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text, so a path or device reason containing "<" is shown as it is. The label stays
    // hidden until showMessage gets non-empty text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->hide();

    auto *central = new QWidget(this);
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->addWidget(m_split, 1);
    centralLayout->addWidget(m_message);
    setCentralWidget(central);

    m_deviceStatus = new QLabel(this);
    m_deviceStatus->setObjectName(QStringLiteral("deviceStatus"));
    // Which way a button's keystroke is typed; where none can, the tooltip
    // says what is missing and how to set it up.
    const platform::KeySenderStatus keys = platform::keySenderStatus();
    // An empty backend name means no way of typing keystrokes was found. In that case the tooltip
    // carries the problem text.
    m_keyStatus = new QLabel(keys.backend.isEmpty() ? tr("Keystrokes cannot be typed")
                                                    : tr("Keystrokes typed through %1").arg(keys.backend),
                             this);
    m_keyStatus->setObjectName(QStringLiteral("keySenderStatus"));
    m_keyStatus->setToolTip(keys.problem);
    statusBar()->addPermanentWidget(m_deviceStatus);
    statusBar()->addPermanentWidget(m_keyStatus);
}

// ---------------------------------------------------------------- layout kept between runs

void RecorderWindow::restoreLayout()
{
    // An empty or unusable saved geometry falls back to 980 x 620.
    const QByteArray geometry = QByteArray::fromBase64(GetSettingValue(kGeometryKey, QString()).toLatin1());
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        resize(980, 620);
    const QByteArray state = QByteArray::fromBase64(GetSettingValue(kStateKey, QString()).toLatin1());
    if (!state.isEmpty())
        restoreState(state);
    // The value must split into exactly two parts, main split and right split. Any other count
    // leaves both splitters at their starting sizes.
    const QStringList splits = GetSettingValue(kSplitKey, QString()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (splits.size() == 2) {
        m_split->restoreState(QByteArray::fromBase64(splits[0].toLatin1()));
        m_rightSplit->restoreState(QByteArray::fromBase64(splits[1].toLatin1()));
    }
}

void RecorderWindow::saveLayout()
{
    SaveSettingValue(kGeometryKey, QString::fromLatin1(saveGeometry().toBase64()));
    SaveSettingValue(kStateKey, QString::fromLatin1(saveState().toBase64()));
    // Base64 has no spaces, so the single space that joins the two states is where restoreLayout
    // splits them apart again.
    SaveSettingValue(kSplitKey, QString::fromLatin1(m_split->saveState().toBase64() + ' ' + m_rightSplit->saveState().toBase64()));
}

QString RecorderWindow::fileToReopen()
{
    const QString path = GetSettingValue(kFileKey, QString());
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    // A key of 0 means the file did not open. The key is opened only to read the file's state, and
    // it is closed again on both outcomes.
    const std::int32_t key = FastOpenMKFFile(QFile::encodeName(path).constData());
    if (key == 0)
        return QString();
    const bool draft = DescribeDictationState(GetStatus(key), GetPriority(key), GetPercentageComplete(key))
        == QLatin1String("draft");
    CloseMKFFile(key);
    return draft ? path : QString();
}

void RecorderWindow::closeEvent(QCloseEvent *event)
{
    // Declining to stop a running recording cancels the close.
    if (!stopRecordingFor(tr("close the window"))) {
        event->ignore();
        return;
    }
    // The file stays a draft at its position, and comes back next time.
    SaveSettingValue(kFileKey, m_recorder.filePath());
    m_recorder.closeFile();
    saveLayout();
    if (m_tutorial)
        m_tutorial->close();
    event->accept();
}

bool RecorderWindow::event(QEvent *event)
{
    // While the tutorial is open the recorder's driver posts presses here
    // instead of performing them; the tutorial's own driver shows them.
    if (event->type() == platform::PostedMessageEvent::eventType())
        return true;
    // A microphone plugged in, or the sound server started, while the
    // window was in the background.
    if (event->type() == QEvent::WindowActivate) {
        // Refreshes m_inputProblem when the window becomes active. refreshStatus makes the next
        // update rebuild the lists and actions even if nothing else changed.
        checkInputs();
        refreshStatus();
    }
    return QMainWindow::event(event);
}

// ---------------------------------------------------------------- functions

void RecorderWindow::closeWithoutQuestions()
{
    // The flag makes stopRecordingFor stop a running recording without asking. close() still goes
    // through closeEvent.
    m_noQuestions = true;
    close();
}

bool RecorderWindow::stopRecordingFor(const QString &what)
{
    // True at once when there is no recording to stop. When recording or ready to record, the
    // question is asked only while actually Recording and questions are allowed. RecordReady is
    // stopped without asking, and false comes back only when the user says no.
    if (m_recorder.state() != Transport::Recording && m_recorder.state() != Transport::RecordReady)
        return true;
    if (m_recorder.state() == Transport::Recording && !m_noQuestions
        && !yes(tr("Recording"), tr("A recording is running. Stop it to %1?\nEverything recorded so far is kept.").arg(what)))
        return false;
    // Recording is ended first, then the transport is stopped.
    m_recorder.stopRecording();
    m_recorder.stop();
    return true;
}

// The window's transport functions go through pressTransportKey, the same path as a transport key
// press.
void RecorderWindow::record() { pressTransportKey(m_recorder, TransportKey::Record); }

void RecorderWindow::stopTransport() { pressTransportKey(m_recorder, TransportKey::Stop); }

void RecorderWindow::play() { pressTransportKey(m_recorder, TransportKey::Play); }

void RecorderWindow::wind(bool forward)
{
    pressTransportKey(m_recorder, forward ? TransportKey::FastForward : TransportKey::Rewind);
}

void RecorderWindow::performFunction(qint16 function_id, const QString &button_name)
{
    ButtonOptions options;
    m_host.performFunction(function_id, options, button_name);
}

void RecorderWindow::performButtonKey(int number)
{
    // The number is appended to the button name, so 3 presses the button whose name ends in F3.
    m_host.pressButton(QStringLiteral("SpeechmikeF%1").arg(number));
}

void RecorderWindow::openChosenFile()
{
    const QString path = m_chooseFile ? m_chooseFile() : QString();
    if (!path.isEmpty())
        openPath(path);
}

void RecorderWindow::openPath(const QString &path)
{
    // Absolute paths are compared, so a relative and an absolute form of the open file count as
    // the same file, and nothing happens. Declining to stop a recording keeps the current file
    // open.
    if (QFileInfo(path).absoluteFilePath() == QFileInfo(m_recorder.filePath()).absoluteFilePath() && m_recorder.isOpen())
        return;
    if (stopRecordingFor(tr("open %1").arg(QFileInfo(path).fileName())))
        m_recorder.openFile(path);
}

void RecorderWindow::deleteChosenFile()
{
    // The open file is the one the user is in; the highlighted row only
    // without one.
    const QString path = m_recorder.isOpen() ? m_recorder.filePath() : m_files->currentPath();
    if (path.isEmpty()) {
        showMessage(tr("choose a file in the list first"));
        return;
    }
    const bool isOpen = QFileInfo(path).absoluteFilePath() == QFileInfo(m_recorder.filePath()).absoluteFilePath();
    if (!yes(tr("Move to Trash"), tr("Move %1 to the trash?%2")
                                      .arg(QFileInfo(path).fileName(),
                                           isOpen ? tr("\nIt is open: it will be closed first.") : QString())))
        return;
    if (isOpen) {
        if (!stopRecordingFor(tr("close the file")))
            return;
        m_recorder.closeFile();
    }
    // The outcome is not read. Success is judged by whether the path still exists afterwards, and
    // the list is refreshed either way.
    const platform::TrashOutcome outcome = platform::moveToTrash(path);
    if (QFileInfo::exists(path))
        showMessage(tr("%1 could not be moved to the trash").arg(QFileInfo(path).fileName()));
    else
        showMessage(tr("moved %1 to the trash").arg(QFileInfo(path).fileName()));
    Q_UNUSED(outcome);
    m_files->refresh();
}

void RecorderWindow::showSettings()
{
    RecorderSettingsDialog dialog(this);
    // A rejected dialog changes nothing. On acceptance the recorder, the status and the desktop
    // each reread their settings.
    if (dialog.exec() == QDialog::Accepted) {
        m_recorder.reloadSettings();
        refreshStatus(); // the folder may have changed
        m_desktop->reload();
    }
}

void RecorderWindow::showTutorial()
{
    // Only one tutorial at a time: a second request brings the open one to the front.
    if (m_tutorial) {
        m_tutorial->raise();
        m_tutorial->activateWindow();
        return;
    }
    // The spoken explanations are found where `dictkit tutorial` finds them.
    if (TutorialSoundFolder.isEmpty())
        TutorialSoundFolder = InstalledTutorialSoundFolder();
    m_tutorial = new TutorialWindow;
    m_tutorial->setAttribute(Qt::WA_DeleteOnClose);
    m_tutorial->startDevice();
    // The driver gets this window's handle and from then on posts presses here, where event()
    // drops them. The destroyed handler clears the handle only if the driver still has one set.
    if (DPMDriver *driver = m_host.driver())
        driver->SetDPMTutorialHandle(platform::windowHandle(this));
    connect(m_tutorial, &QObject::destroyed, this, [this] {
        if (DPMDriver *driver = m_host.driver(); driver && driver->tutorialWindow() != 0)
            driver->SetDPMTutorialHandle(0);
        showMessage(tr("tutorial closed: the hand control drives the recorder again"));
    });
    m_tutorial->show();
    showMessage(tr("the hand control's buttons show their pages in the tutorial until it is closed"));
}

void RecorderWindow::setTypist(bool typist)
{
    // The recorder closes the open file as it changes the role.
    if (typist != m_recorder.isTypist() && stopRecordingFor(typist ? tr("work as the typist") : tr("work as the author")))
        m_recorder.setTypist(typist);
    // Read back from the recorder, since the change can be refused at the stop-recording question.
    // The checkbox and the delivery object then follow the role the recorder actually has.
    typist = m_recorder.isTypist();
    if (QAction *a = action(QStringLiteral("typist")))
        a->setChecked(typist);
    if (typist && !m_delivery) {
        m_delivery = new MarkerDelivery(m_recorder, this);
        m_delivery->setOpenHint(tr("open it with Markers > Open Marker's Attachment, Ctrl+Shift+A"));
        m_delivery->setAsker([this](const QString &question, std::function<void(bool)> answer) {
            answer(yes(tr("Open Attachment"), question));
        });
        connect(m_delivery, &MarkerDelivery::delivered, this, [this](const QString &key, const QString &line) {
            showMessage(line);
            // Selects the row whose key matches the delivered marker. Nothing is selected if the
            // list does not have it.
            for (int i = 0; i < m_markers->count(); ++i)
                if (m_markers->item(i)->data(MarkerList::KeyRole).toString() == key)
                    m_markers->setCurrentRow(i);
        });
        connect(m_delivery, &MarkerDelivery::attachmentHandled, this,
                [this](const QString &, const QString &line) { showMessage(line); });
    } else if (!typist && m_delivery) {
        delete m_delivery;
        m_delivery = nullptr;
    }
    m_shownFolder.clear(); // the list shows the other folder now
    refreshStatus();
}

void RecorderWindow::openAttachment(const QString &key)
{
    // Three cases: not the typist, no marker chosen, or delivery opens the attachment.
    if (!m_delivery)
        showMessage(tr("attachments are opened while working as the typist"));
    else if (key.isEmpty())
        showMessage(tr("select a marker in the list first"));
    else
        m_delivery->openAttachment(key);
}

void RecorderWindow::completeFile()
{
    if (!m_recorder.isOpen()) {
        showMessage(tr("no file is open to complete"));
        return;
    }
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("completeDialog"));
    dialog.setWindowTitle(tr("Complete"));
    dialog.setLabelText(tr("A note for the file's typist history (empty: \"Completed\"):"));
    // The file is checked again after exec, because the dialog's own event loop lets the file be
    // closed while it is up.
    if (dialog.exec() == QDialog::Accepted && m_recorder.isOpen())
        m_recorder.completeFile(dialog.textValue());
}

void RecorderWindow::showSimulatedPanel()
{
    // Set even when the panel already exists, so the device status says "simulated". The panel is
    // added below the message in the central layout that buildWidgets made as a QVBoxLayout.
    m_simulated = true;
    if (m_simulatedPanel)
        return;
    devicecontrol::SimulatedDevice &device = devicecontrol::SimulatedDevice::instance();
    m_simulatedPanel = new SimulatedPanel(device, centralWidget());
    static_cast<QVBoxLayout *>(centralWidget()->layout())->addWidget(m_simulatedPanel);
    if (!device.isConnected())
        device.connectDevice(QStringLiteral("9400/00"));
    m_simulatedPanel->refresh();
    showDeviceStatus();
}

// ---------------------------------------------------------------- markers

bool RecorderWindow::saveFile()
{
    const MkfStatus status = SaveMKFFile(m_recorder.file().GetPrivateKey());
    // On failure the library's text for the status is shown. The return value tells callers
    // whether the save worked.
    if (status != MKF_OK)
        showMessage(tr("the file could not be saved: %1").arg(QString::fromUtf8(MkfStatusText(status))));
    return status == MKF_OK;
}

void RecorderWindow::editMarkerText(const QString &key)
{
    const std::int32_t file = m_recorder.isOpen() ? m_recorder.file().GetPrivateKey() : 0;
    const QByteArray k = key.toUtf8();
    // A negative position means the key no longer names a marker in the file, for example after it
    // was deleted. In that case nothing is shown.
    if (file == 0 || GetMarkerPosition(file, k.constData()) < 0)
        return;
    QByteArray buffer(32000, '\0');
    // The buffer holds 32000 zero bytes. A negative length is clamped to 0 below, which gives an
    // empty starting text.
    const int length = GetMarkerText(file, k.constData(), buffer.data(), qint32(buffer.size()));
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("markerTextDialog"));
    dialog.setWindowTitle(tr("Marker Text"));
    dialog.setLabelText(tr("Text of the marker at %1:").arg(clockText(GetMarkerPosition(file, k.constData()))));
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    dialog.setTextValue(QString::fromUtf8(buffer.constData(), std::max(0, length)));
    if (dialog.exec() != QDialog::Accepted || !m_recorder.isOpen())
        return;
    // The list is read again only if the recorder accepted the new text.
    if (m_recorder.setMarkerText(key, dialog.textValue()))
        reloadMarkers();
}

void RecorderWindow::deleteMarker(const QString &key)
{
    const std::int32_t file = m_recorder.isOpen() ? m_recorder.file().GetPrivateKey() : 0;
    const QByteArray k = key.toUtf8();
    if (file == 0 || GetMarkerPosition(file, k.constData()) < 0)
        return;
    // The kind name is lowercased to fit the question, as in "Delete the photo marker at ...".
    const QString kind = MarkerList::kindName(GetMarkerDataType(file, k.constData())).toLower();
    if (!yes(tr("Delete Marker"), tr("Delete the %1 marker at %2 with everything it holds?")
                                      .arg(kind, clockText(GetMarkerPosition(file, k.constData())))))
        return;
    if (RemoveMarker(file, k.constData()) != MKF_OK) {
        showMessage(tr("the marker could not be deleted"));
        return;
    }
    // The removal is written to disk before the list and picture are read again.
    saveFile();
    reloadMarkers();
    showMessage(tr("marker deleted"));
}

void RecorderWindow::goToMarker(const QString &key)
{
    const std::int32_t file = m_recorder.isOpen() ? m_recorder.file().GetPrivateKey() : 0;
    // With no file the position is -1, so nothing moves. The row is selected only once the
    // recorder has accepted the position.
    const std::int32_t ms = file ? GetMarkerPosition(file, key.toUtf8().constData()) : -1;
    if (ms < 0 || !m_recorder.setPositionMs(ms))
        return;
    for (int i = 0; i < m_markers->count(); ++i)
        if (m_markers->item(i)->data(MarkerList::KeyRole).toString() == key)
            m_markers->setCurrentRow(i);
}

void RecorderWindow::markerMenu(const QPoint &pos)
{
    // Only a right-click on a row opens the menu. The attachment entry is there only while working
    // as the typist.
    QListWidgetItem *item = m_markers->itemAt(pos);
    if (!item)
        return;
    const QString key = item->data(MarkerList::KeyRole).toString();
    QMenu menu(this);
    menu.addAction(tr("&Go to Marker"), this, [this, key] { goToMarker(key); });
    menu.addAction(tr("&Edit Text..."), this, [this, key] { editMarkerText(key); });
    menu.addAction(tr("&Delete..."), this, [this, key] { deleteMarker(key); });
    if (m_delivery)
        menu.addAction(tr("Open &Attachment..."), this, [this, key] { openAttachment(key); });
    // The menu request gives viewport coordinates, so they are mapped from the viewport to place
    // the menu.
    menu.exec(m_markers->viewport()->mapToGlobal(pos));
}

void RecorderWindow::reloadMarkers()
{
    const std::int32_t key = m_recorder.isOpen() ? m_recorder.file().GetPrivateKey() : 0;
    m_markers->reload(key);
    // The picture's marks are built from the freshly loaded rows: each row's position and its
    // tooltip. The marks therefore keep the list's order.
    QList<WaveformView::Marker> marks;
    for (int i = 0; i < m_markers->count(); ++i) {
        const QListWidgetItem *item = m_markers->item(i);
        marks.append({ item->data(MarkerList::PositionRole).toLongLong(), item->toolTip() });
    }
    m_waveform->setMarkers(marks);
}

// ---------------------------------------------------------------- what the window shows

void RecorderWindow::fileChanged()
{
    const std::int32_t key = m_recorder.isOpen() ? m_recorder.file().GetPrivateKey() : 0;
    // A key of 0 clears the picture and the markers. The title uses the complete base name, so
    // "/d/report.v2.mkf" shows as "report.v2".
    m_waveform->load(key);
    reloadMarkers();
    const QString file = m_recorder.filePath();
    m_fileName->setText(file.isEmpty() ? tr("No file open") : QFileInfo(file).completeBaseName());
    m_fileName->setToolTip(file);
    setWindowTitle(file.isEmpty() ? tr("dictkit recorder") : tr("%1 - dictkit recorder").arg(QFileInfo(file).completeBaseName()));
}

void RecorderWindow::refreshStatus()
{
    // Clearing the last shown set makes the next updateStatus differ from it, so the lists and
    // actions are rebuilt.
    m_shownActions.reset();
    updateStatus();
}

// Runs on every tick (25 a second while recording or playing): only what
// moves is touched here, and a label only when its text changes, so a
// running recorder costs the window a repaint of the clock, the meter and
// the picture's tail, not a relayout.
void RecorderWindow::updateStatus()
{
    const RecorderStatus s = m_recorder.status();
    // Only these fields rebuild lists and actions. A change of position, level, speed or volume
    // alone does not.
    const Shown shown{ m_recorder.isOpen() ? s.file : QString(), s.state, s.mode, m_recorder.isTypist(), s.undoCount,
                       s.redoCount };
    if (shown != m_shownActions) {
        m_shownActions = shown;
        updateLists(s);
        updateActions(s);
    }
    const QString position = QStringLiteral("%1 / %2").arg(clockText(s.positionMs), clockText(s.lengthMs));
    if (position != m_shownPosition) {
        // A label of a fixed size changes its text without laying the
        // window out again; it is sized anew only when its text grows.
        const bool resized = position.size() != m_shownPosition.size();
        m_shownPosition = position;
        m_position->setText(position);
        if (resized)
            m_position->setFixedSize(m_position->sizeHint());
        // The list fits its columns to their contents at every change: its
        // length follows the clock by the second (exactly at every change of
        // state, updateLists).
        if (s.lengthMs / 1000 != m_shownListSeconds) {
            // The list is updated by whole seconds: 61500 ms and 61999 ms both count as 61, so no
            // update happens between them.
            m_shownListSeconds = s.lengthMs / 1000;
            m_files->setOpenFile(shown.file, s.lengthMs);
        }
    }
    // A speed of 1.25 shows as "speed 125 %".
    const QString playback = tr("speed %1 %  vol %2 %").arg(qRound(s.speed * 100)).arg(s.volume);
    if (playback != m_shownPlayback) {
        m_shownPlayback = playback;
        m_playback->setText(playback);
    }
    // The meter shows the input only while recording, and 0 otherwise.
    m_level->setLevel(s.state == Transport::Recording ? s.level : 0);
    m_waveform->setLengthMs(s.lengthMs);
    m_waveform->setPositionMs(s.positionMs);
}

void RecorderWindow::updateLists(const RecorderStatus &s)
{
    const bool typist = m_recorder.isTypist();
    const QString folder = typist ? OutboxFolder() : DictationFolder();
    if (folder != m_shownFolder) {
        m_shownFolder = folder;
        m_files->setFolder(folder);
        m_folderLabel->setText(typist ? tr("Sent dictations in %1").arg(folder) : tr("Dictations in %1").arg(folder));
        m_folderLabel->setToolTip(folder);
    }
    const QString file = m_recorder.isOpen() ? s.file : QString();
    const bool recording = s.state == Transport::Recording;
    // Packs both counts into one number that changes when either one does: undo 3, redo 1 gives
    // 300001.
    const int edits = s.undoCount * 100000 + s.redoCount;
    if (file != m_shownFile) {
        m_shownFile = file;
        m_shownEdits = edits;
        fileChanged();
        m_files->refreshSoon(); // a new file, a sent one
    } else if (!recording && (edits != m_shownEdits || m_shownState == Transport::Recording)) {
        // A recording ended, or an undo or redo: the picture has what changed
        // already (drawn as recorded, or read again by audioReplaced); the
        // markers move with audio put in or taken out. Only a picture that
        // missed the recording (it was still being read) is read again.
        m_shownEdits = edits;
        // One peak per 10 ms: 12340 ms expects 1234 peaks. The picture is reloaded only when it is
        // not already loading and is off by more than two.
        const qint64 buckets = s.lengthMs / 10;
        if (!m_waveform->isLoading() && std::abs(m_waveform->peaks().size() - buckets) > 2)
            m_waveform->load(m_recorder.isOpen() ? m_recorder.file().GetPrivateKey() : 0);
        reloadMarkers();
    }
    // m_shownState is updated only here, after the branch above has read it. That is how "a
    // recording just ended" is still seen there.
    if (s.state != m_shownState) {
        if (m_shownState == Transport::Recording || s.state == Transport::Stopped)
            m_files->refreshSoon();
        m_shownState = s.state;
        // A different marker count after a change of state makes the list be read again, but not
        // during a recording.
        if (!recording && m_recorder.isOpen() && GetNumMarkers(m_recorder.file().GetPrivateKey()) != m_markers->count())
            reloadMarkers();
    }
    // The exact length goes to the list on every rebuild. The per-second updates are in
    // updateStatus.
    m_files->setOpenFile(file, s.lengthMs);
}

void RecorderWindow::showDeviceStatus()
{
    const QString model = m_host.deviceModel();
    QString text;
    // No driver or no device control comes first. Otherwise an empty model name means no hand
    // control is connected.
    if (!m_host.driver() || !m_host.driver()->control())
        text = tr("No device control: the keys and menus still work");
    else if (!model.isEmpty())
        text = m_simulated ? tr("%1 connected (simulated)").arg(model) : tr("%1 connected").arg(model);
    else
        text = tr("No hand control connected");
    m_deviceStatus->setText(text);
    if (m_simulatedPanel)
        m_simulatedPanel->refresh();
}

void RecorderWindow::checkInputs()
{
    // Any listed input clears the problem. With none, the text names the audio driver when there
    // is one.
    if (!inputNames().isEmpty()) {
        m_inputProblem.clear();
        return;
    }
    const QString driver = audioDriverName();
    m_inputProblem = driver.isEmpty()
        ? tr("No microphone: no audio system could be started. Start the sound server or plug a microphone in.")
        : tr("No microphone: the audio system (%1) lists no input. Start the sound server or plug a microphone in.")
              .arg(driver);
}

void RecorderWindow::showMessage(const QString &text)
{
    m_message->setText(text);
    m_message->setToolTip(text);
    // Empty text hides the message row, and any other text shows it.
    m_message->setVisible(!text.isEmpty());
}
