// The window's keys follow the terminal recorder's where a letter is safe
// (R, P, B, F, K, L, I, Space) and the desktop's where one is expected
// (Ctrl+N, Ctrl+O, Ctrl+W, Ctrl+Z, F1). A key cannot be held the way a
// button is, so Record, Play and the winding keys start on one press and
// stop on the next, as on the terminal.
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
const QString kStateKey = QStringLiteral("RecorderWindowState");
const QString kSplitKey = QStringLiteral("RecorderWindowSplit");
const QString kFileKey = QStringLiteral("RecorderWindowFile");

QIcon recordIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(210, 30, 30));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(6, 6, 20, 20));
    return QIcon(pixmap);
}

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
    m_chooseFile = [this] {
        return QFileDialog::getOpenFileName(this, tr("Open Dictation"), DictationFolder(), tr("Dictations (*.mkf)"));
    };
    m_chooseAttachment = [this] { return QFileDialog::getOpenFileName(this, tr("Attach a File to a Marker")); };
    buildWidgets();
    buildMenus();

    // The marker functions reach the desktop through the window, unless the
    // host was given a source of its own.
    m_markerSource = std::make_unique<desktop::DesktopMarkerSource>();
    m_markerSource->setAttachmentChooser([this](std::function<void(const QString &)> done) {
        // After the press that asked: the dialog runs its own event loop.
        QTimer::singleShot(0, this, [this, done] { done(m_chooseAttachment ? m_chooseAttachment() : QString()); });
    });
    if (!m_host.markerSource())
        m_host.setMarkerSource(m_markerSource.get());

    connect(&m_recorder, &Recorder::statusChanged, this, &RecorderWindow::updateStatus);
    connect(&m_recorder, &Recorder::transportChanged, this, &RecorderWindow::updateStatus);
    connect(&m_recorder, &Recorder::audioRecorded, this, [this](const QByteArray &pcm) {
        m_waveform->addRecorded(pcm, m_recorder.positionFrames(), m_recorder.mode() == RecordMode::Insert);
    });
    connect(&m_recorder, &Recorder::audioReplaced, m_waveform, &WaveformView::replaceAudio);
    connect(&m_host, &RecorderHost::message, this, &RecorderWindow::showMessage);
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
    m_desktop->setRaiseHandler([this] {
        showNormal();
        raise();
        activateWindow();
    });
    m_desktop->setQuitHandler([this] { close(); });
    m_desktop->start();

    restoreLayout();
    checkInputs();
    if (!m_inputProblem.isEmpty())
        showMessage(m_inputProblem);
    m_shownFile = m_recorder.isOpen() ? m_recorder.filePath() : QString();
    fileChanged();
    updateStatus();
    showDeviceStatus();
}

RecorderWindow::~RecorderWindow()
{
    m_host.setOpenFileHandler({});
    if (m_host.markerSource() == m_markerSource.get())
        m_host.setMarkerSource(nullptr);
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
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    m_fileName->setFont(big);
    m_position = new QLabel(top);
    m_position->setObjectName(QStringLiteral("position"));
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
    m_split->setSizes({ 340, 640 });

    // What the recorder says stays, whole, until the next message or a
    // click on it: a folder, a device's reason or a path must not be cut.
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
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
    m_keyStatus = new QLabel(keys.backend.isEmpty() ? tr("Keystrokes cannot be typed")
                                                    : tr("Keystrokes typed through %1").arg(keys.backend),
                             this);
    m_keyStatus->setObjectName(QStringLiteral("keySenderStatus"));
    m_keyStatus->setToolTip(keys.problem);
    statusBar()->addPermanentWidget(m_deviceStatus);
    statusBar()->addPermanentWidget(m_keyStatus);
}

QAction *RecorderWindow::addAction(QMenu *menu, const QString &name, const QString &text, const QKeySequence &key,
                                   std::function<void()> slot)
{
    auto *action = new QAction(text, this);
    action->setObjectName(name);
    if (!key.isEmpty())
        action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, std::move(slot));
    menu->addAction(action);
    QMainWindow::addAction(action); // the key works with the menu closed
    return action;
}

void RecorderWindow::buildMenus()
{
    m_fileMenu = menuBar()->addMenu(tr("&File"));
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    addAction(m_fileMenu, QStringLiteral("newFile"), tr("&New File"), QKeySequence::New, [this] {
        if (stopRecordingFor(tr("make a new file")))
            m_recorder.newFile();
    });
    addAction(m_fileMenu, QStringLiteral("open"), tr("&Open..."), QKeySequence::Open, [this] { openChosenFile(); });
    addAction(m_fileMenu, QStringLiteral("openNext"), tr("Open Ne&xt Draft"), QKeySequence(tr("Ctrl+Shift+O")), [this] {
        if (stopRecordingFor(tr("open the next draft")))
            m_recorder.openNextFile();
    });
    addAction(m_fileMenu, QStringLiteral("closeFile"), tr("&Close File"), QKeySequence(tr("Ctrl+W")), [this] {
        if (stopRecordingFor(tr("close the file")))
            m_recorder.closeFile();
    });
    m_fileMenu->addSeparator();
    addAction(m_fileMenu, QStringLiteral("send"), tr("&Send File"), QKeySequence(tr("Ctrl+Return")), [this] {
        if (stopRecordingFor(tr("send the file")))
            m_recorder.sendFile(false, false);
    });
    addAction(m_fileMenu, QStringLiteral("sendUrgent"), tr("Send File as &Urgent"), QKeySequence(tr("Ctrl+Shift+Return")),
              [this] {
                  if (stopRecordingFor(tr("send the file")))
                      m_recorder.sendFile(true, false);
              });
    m_fileMenu->addSeparator();
    QAction *typist = addAction(m_fileMenu, QStringLiteral("typist"), tr("Work as T&ypist"), QKeySequence(tr("Ctrl+T")),
                                [this] { setTypist(!m_recorder.isTypist()); });
    typist->setCheckable(true);
    addAction(m_fileMenu, QStringLiteral("openFromOutbox"), tr("Open from Out&box..."), QKeySequence(tr("Ctrl+Alt+O")), [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Open a Sent Dictation"), OutboxFolder(), tr("Dictations (*.mkf)"));
        if (path.isEmpty())
            return;
        setTypist(true);
        if (m_recorder.isTypist()) // not when the author kept recording
            openPath(path);
    });
    addAction(m_fileMenu, QStringLiteral("complete"), tr("Co&mplete..."), QKeySequence(tr("Ctrl+D")), [this] { completeFile(); });
    addAction(m_fileMenu, QStringLiteral("sendBack"), tr("Send B&ack"), QKeySequence(tr("Ctrl+B")), [this] {
        if (m_recorder.isOpen())
            m_recorder.sendBack();
        else
            showMessage(tr("no file is open to send back"));
    });
    m_fileMenu->addSeparator();
    addAction(m_fileMenu, QStringLiteral("deleteFile"), tr("Move File to &Trash..."), QKeySequence(tr("Ctrl+Delete")),
              [this] { deleteChosenFile(); });
    addAction(m_fileMenu, QStringLiteral("refreshFiles"), tr("&Refresh File List"), QKeySequence::Refresh,
              [this] { m_files->refresh(); });
    m_fileMenu->addSeparator();
    addAction(m_fileMenu, QStringLiteral("settings"), tr("Se&ttings..."), QKeySequence(tr("Ctrl+,")), [this] { showSettings(); });
    m_fileMenu->addSeparator();
    addAction(m_fileMenu, QStringLiteral("quit"), tr("&Quit"), QKeySequence(tr("Ctrl+Q")), [this] { close(); });

    QMenu *transport = menuBar()->addMenu(tr("&Transport"));
    transport->setObjectName(QStringLiteral("transportMenu"));
    auto *toolbar = findChild<QToolBar *>(QStringLiteral("transport"));
    const auto tool = [toolbar](QAction *a, const QIcon &icon, const QString &label = QString()) {
        a->setIcon(icon);
        if (!label.isEmpty())
            a->setIconText(label);
        toolbar->addAction(a);
        return a;
    };
    tool(addAction(transport, QStringLiteral("rewind"), tr("Re&wind"), QKeySequence(tr("B")), [this] { wind(false); }),
         style()->standardIcon(QStyle::SP_MediaSeekBackward));
    tool(addAction(transport, QStringLiteral("stop"), tr("&Stop"), QKeySequence(tr("Space")), [this] { stopTransport(); }),
         style()->standardIcon(QStyle::SP_MediaStop));
    tool(addAction(transport, QStringLiteral("play"), tr("&Play"), QKeySequence(tr("P")), [this] { play(); }),
         style()->standardIcon(QStyle::SP_MediaPlay));
    tool(addAction(transport, QStringLiteral("record"), tr("&Record"), QKeySequence(tr("R")), [this] { record(); }),
         recordIcon());
    tool(addAction(transport, QStringLiteral("forward"), tr("&Fast Forward"), QKeySequence(tr("F")), [this] { wind(true); }),
         style()->standardIcon(QStyle::SP_MediaSeekForward), tr("Forward"));
    transport->addSeparator();
    toolbar->addSeparator();
    QAction *mode = addAction(transport, QStringLiteral("cycleMode"), tr("Recording &Mode (Overwrite, Insert, Append)"),
                              QKeySequence(tr("Ins")), [this] { m_recorder.cycleMode(); });
    m_mode->setDefaultAction(mode);
    tool(addAction(transport, QStringLiteral("undo"), tr("&Undo Audio"), QKeySequence::Undo, [this] { m_recorder.undo(); }),
         style()->standardIcon(QStyle::SP_ArrowBack), tr("Undo"));
    QAction *redo = tool(addAction(transport, QStringLiteral("redo"), tr("Re&do Audio"), QKeySequence::Redo,
                                   [this] { m_recorder.redo(); }),
                         style()->standardIcon(QStyle::SP_ArrowForward), tr("Redo"));
    redo->setShortcuts({ QKeySequence(tr("Ctrl+Shift+Z")), QKeySequence(tr("Ctrl+Y")) });
    transport->addSeparator();
    addAction(transport, QStringLiteral("beginning"), tr("&Beginning of File"), QKeySequence(tr("Home")),
              [this] { m_recorder.toBeginning(); });
    addAction(transport, QStringLiteral("end"), tr("&End of File"), QKeySequence(tr("End")), [this] { m_recorder.toEnd(); });
    addAction(transport, QStringLiteral("lastEdit"), tr("&Last Record Edit"), QKeySequence(tr("L")),
              [this] { m_recorder.toLastEdit(); });
    transport->addSeparator();
    addAction(transport, QStringLiteral("slower"), tr("Play S&lower"), QKeySequence(tr("[")),
              [this] { m_recorder.changePlaybackSpeed(-1); });
    addAction(transport, QStringLiteral("faster"), tr("Play F&aster"), QKeySequence(tr("]")),
              [this] { m_recorder.changePlaybackSpeed(1); });
    addAction(transport, QStringLiteral("quieter"), tr("Volume Do&wn"), QKeySequence(tr("9")),
              [this] { m_recorder.changePlaybackVolume(-1); });
    addAction(transport, QStringLiteral("louder"), tr("Volume U&p"), QKeySequence(tr("0")),
              [this] { m_recorder.changePlaybackVolume(1); });
    QAction *zoomIn = addAction(transport, QStringLiteral("zoomIn"), tr("&Zoom In on the Audio"), QKeySequence(tr("+")),
                                [this] { m_waveform->zoomIn(); });
    zoomIn->setShortcuts({ QKeySequence(tr("+")), QKeySequence(tr("=")) });
    addAction(transport, QStringLiteral("zoomOut"), tr("Zoom &Out"), QKeySequence(tr("-")), [this] { m_waveform->zoomOut(); });
    transport->addSeparator();
    addAction(transport, QStringLiteral("nextInput"), tr("Change Microphone &Input"), QKeySequence(tr("I")),
              [this] { m_recorder.nextInput(); });
    for (int n = 1; n <= 3; ++n)
        addAction(transport, QStringLiteral("button%1").arg(n), tr("What the Hand Control's F%1 Does").arg(n),
                  QKeySequence(tr("Ctrl+F%1").arg(n)), [this, n] { performButtonKey(n); });

    m_markersMenu = menuBar()->addMenu(tr("&Markers"));
    m_markersMenu->setObjectName(QStringLiteral("markersMenu"));
    tool(addAction(m_markersMenu, QStringLiteral("blankMarker"), tr("Insert &Blank Marker"), QKeySequence(tr("K")),
                   [this] { performFunction(BS_INSERT_BLANK_MARKER_MODE); }),
         style()->standardIcon(QStyle::SP_DialogApplyButton), tr("Marker"));
    struct Kind {
        const char *name;
        const char *text;
        qint32 id;
    };
    static const Kind kinds[] = {
        { "markerClipboard", QT_TR_NOOP("Insert Marker && Paste &Clipboard"), BS_PASTE_CLIPBOARD_MODE },
        { "markerImage", QT_TR_NOOP("Insert Marker && Paste &Image"), BS_PASTE_CLIPBOARD_AS_IMAGE },
        { "markerRichText", QT_TR_NOOP("Insert Marker && Paste &Rich Text"), BS_COPY_TEXT_MODE_RICH },
        { "markerPlainText", QT_TR_NOOP("Insert Marker && Paste &Plain Text"), BS_COPY_TEXT_MODE_PLAIN },
        { "markerWindow", QT_TR_NOOP("Insert Marker && Capture Active &Window"), BS_PRINT_ACTIVE_WINDOW_MODE },
        { "markerScreen", QT_TR_NOOP("Insert Marker && Capture &Full Screen"), BS_PRINT_SCREEN_MODE },
        { "markerWindowOrScreen", QT_TR_NOOP("Insert Marker && Capture Active &or Full Screen"), BS_PRINT_ACTIVE_FULL_MODE },
        { "markerRegion", QT_TR_NOOP("Insert Marker && Capture Defined Screen Re&gion"), BS_PRINT_FIXED_REGION_MODE },
        { "markerAttachment", QT_TR_NOOP("Insert Marker && Add &Attachment..."), BS_ADD_ATTACHMENT_MODE },
    };
    int n = 1;
    for (const Kind &kind : kinds) {
        const qint32 id = kind.id;
        addAction(m_markersMenu, QString::fromLatin1(kind.name), tr(kind.text), QKeySequence(tr("Ctrl+%1").arg(n++)),
                  [this, id] { performFunction(qint16(id)); });
    }
    m_markersMenu->addSeparator();
    addAction(m_markersMenu, QStringLiteral("editMarker"), tr("&Edit Marker Text..."), QKeySequence(tr("F2")), [this] {
        if (!m_markers->currentKey().isEmpty())
            editMarkerText(m_markers->currentKey());
        else
            showMessage(tr("select a marker in the list first"));
    });
    addAction(m_markersMenu, QStringLiteral("deleteMarker"), tr("&Delete Marker..."), QKeySequence::Delete, [this] {
        if (!m_markers->currentKey().isEmpty())
            deleteMarker(m_markers->currentKey());
        else
            showMessage(tr("select a marker in the list first"));
    });
    addAction(m_markersMenu, QStringLiteral("openAttachment"), tr("Open Marker's &Attachment..."),
              QKeySequence(tr("Ctrl+Shift+A")), [this] { openAttachment(m_markers->currentKey()); });
    addAction(m_markersMenu, QStringLiteral("previousMarker"), tr("Go to Pre&vious Marker"), QKeySequence(tr("Ctrl+Left")),
              [this] {
                  const qint64 now = m_recorder.status().positionMs;
                  for (int i = m_markers->count() - 1; i >= 0; --i) {
                      if (m_markers->item(i)->data(MarkerList::PositionRole).toLongLong() < now) {
                          goToMarker(m_markers->item(i)->data(MarkerList::KeyRole).toString());
                          return;
                      }
                  }
                  showMessage(tr("no marker before the position"));
              });
    addAction(m_markersMenu, QStringLiteral("nextMarker"), tr("Go to Ne&xt Marker"), QKeySequence(tr("Ctrl+Right")), [this] {
        const qint64 now = m_recorder.status().positionMs;
        for (int i = 0; i < m_markers->count(); ++i) {
            if (m_markers->item(i)->data(MarkerList::PositionRole).toLongLong() > now) {
                goToMarker(m_markers->item(i)->data(MarkerList::KeyRole).toString());
                return;
            }
        }
        showMessage(tr("no marker after the position"));
    });

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    addAction(help, QStringLiteral("tutorial"), tr("Hand Control &Tutorial"), QKeySequence::HelpContents,
              [this] { showTutorial(); });
    addAction(help, QStringLiteral("keys"), tr("&Keys"), QKeySequence(), [this] { showKeys(); });
    addAction(help, QStringLiteral("about"), tr("&About dictkit"), QKeySequence(), [this] {
        platform::askQuestion({ tr("About dictkit"),
                                tr("dictkit %1: dictation with hand controls and foot switches.").arg(QCoreApplication::applicationVersion()),
                                platform::MessageButtons::Ok, platform::MessageIcon::Information, platform::MessageAnswer::Ok });
    });
}

// ---------------------------------------------------------------- layout kept between runs

void RecorderWindow::restoreLayout()
{
    const QByteArray geometry = QByteArray::fromBase64(GetSettingValue(kGeometryKey, QString()).toLatin1());
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        resize(980, 620);
    const QByteArray state = QByteArray::fromBase64(GetSettingValue(kStateKey, QString()).toLatin1());
    if (!state.isEmpty())
        restoreState(state);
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
    SaveSettingValue(kSplitKey, QString::fromLatin1(m_split->saveState().toBase64() + ' ' + m_rightSplit->saveState().toBase64()));
}

QString RecorderWindow::fileToReopen()
{
    const QString path = GetSettingValue(kFileKey, QString());
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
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
        checkInputs();
        updateStatus();
    }
    return QMainWindow::event(event);
}

// ---------------------------------------------------------------- functions

void RecorderWindow::closeWithoutQuestions()
{
    m_noQuestions = true;
    close();
}

bool RecorderWindow::stopRecordingFor(const QString &what)
{
    if (m_recorder.state() != Transport::Recording && m_recorder.state() != Transport::RecordReady)
        return true;
    if (m_recorder.state() == Transport::Recording && !m_noQuestions
        && !yes(tr("Recording"), tr("A recording is running. Stop it to %1?\nEverything recorded so far is kept.").arg(what)))
        return false;
    m_recorder.stopRecording();
    m_recorder.stop();
    return true;
}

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
    const QString button = QStringLiteral("SpeechmikeF%1").arg(number);
    const QString fallback = number == 1 ? QStringLiteral("Undo Audio")
        : number == 2                    ? QStringLiteral("Redo Audio")
                                         : QStringLiteral("Insert Marker & Add Attachment");
    performFunction(qint16(ResolveButtonFunction(button, fallback)), button);
}

void RecorderWindow::openChosenFile()
{
    const QString path = m_chooseFile ? m_chooseFile() : QString();
    if (!path.isEmpty())
        openPath(path);
}

void RecorderWindow::openPath(const QString &path)
{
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
    if (dialog.exec() == QDialog::Accepted) {
        updateStatus(); // the folder may have changed
        m_desktop->reload();
    }
}

void RecorderWindow::showKeys()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("keysDialog"));
    dialog.setWindowTitle(tr("Keys - dictkit recorder"));
    auto *table = new QTableWidget(&dialog);
    table->setColumnCount(2);
    table->setHorizontalHeaderLabels({ tr("Key"), tr("Function") });
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (QAction *a : actions()) {
        if (a->shortcut().isEmpty())
            continue;
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(a->shortcut().toString(QKeySequence::NativeText)));
        table->setItem(row, 1, new QTableWidgetItem(QString(a->text()).remove(QRegularExpression(QStringLiteral("&(?!&)")))));
    }
    table->resizeColumnsToContents();
    auto *note = new QLabel(tr("Record, Play, Rewind and Fast Forward start on one press and stop on the next. "
                               "Ctrl and the mouse wheel zoom the picture of the audio too."),
                            &dialog);
    note->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(table, 1);
    layout->addWidget(note);
    layout->addWidget(buttons);
    dialog.resize(520, 560);
    dialog.exec();
}

void RecorderWindow::showTutorial()
{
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
    updateStatus();
}

void RecorderWindow::openAttachment(const QString &key)
{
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
    if (dialog.exec() == QDialog::Accepted && m_recorder.isOpen())
        m_recorder.completeFile(dialog.textValue());
}

void RecorderWindow::popUpMenu(Menu menu)
{
    QMenu *shown = menu == Menu::File ? m_fileMenu : m_markersMenu;
    // After the press that asked for it has been handled: the menu runs
    // its own event loop.
    QTimer::singleShot(0, this, [this, shown] {
        activateWindow();
        shown->popup(QCursor::pos());
    });
}

void RecorderWindow::showSimulatedPanel()
{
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

QAction *RecorderWindow::action(const QString &name) const { return findChild<QAction *>(name); }

// ---------------------------------------------------------------- markers

bool RecorderWindow::saveFile()
{
    const MkfStatus status = SaveMKFFile(m_recorder.file().GetPrivateKey());
    if (status != MKF_OK)
        showMessage(tr("the file could not be saved: %1").arg(QString::fromUtf8(MkfStatusText(status))));
    return status == MKF_OK;
}

void RecorderWindow::editMarkerText(const QString &key)
{
    const std::int32_t file = m_recorder.isOpen() ? m_recorder.file().GetPrivateKey() : 0;
    const QByteArray k = key.toUtf8();
    if (file == 0 || GetMarkerPosition(file, k.constData()) < 0)
        return;
    QByteArray buffer(32000, '\0');
    const int length = GetMarkerText(file, k.constData(), buffer.data(), qint32(buffer.size()));
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("markerTextDialog"));
    dialog.setWindowTitle(tr("Marker Text"));
    dialog.setLabelText(tr("Text of the marker at %1:").arg(clockText(GetMarkerPosition(file, k.constData()))));
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    dialog.setTextValue(QString::fromUtf8(buffer.constData(), std::max(0, length)));
    if (dialog.exec() != QDialog::Accepted || !m_recorder.isOpen())
        return;
    if (m_recorder.setMarkerText(key, dialog.textValue()))
        reloadMarkers();
}

void RecorderWindow::deleteMarker(const QString &key)
{
    const std::int32_t file = m_recorder.isOpen() ? m_recorder.file().GetPrivateKey() : 0;
    const QByteArray k = key.toUtf8();
    if (file == 0 || GetMarkerPosition(file, k.constData()) < 0)
        return;
    const QString kind = MarkerList::kindName(GetMarkerDataType(file, k.constData())).toLower();
    if (!yes(tr("Delete Marker"), tr("Delete the %1 marker at %2 with everything it holds?")
                                      .arg(kind, clockText(GetMarkerPosition(file, k.constData())))))
        return;
    if (RemoveMarker(file, k.constData()) != MKF_OK) {
        showMessage(tr("the marker could not be deleted"));
        return;
    }
    saveFile();
    reloadMarkers();
    showMessage(tr("marker deleted"));
}

void RecorderWindow::goToMarker(const QString &key)
{
    const std::int32_t file = m_recorder.isOpen() ? m_recorder.file().GetPrivateKey() : 0;
    const std::int32_t ms = file ? GetMarkerPosition(file, key.toUtf8().constData()) : -1;
    if (ms < 0 || !m_recorder.setPositionMs(ms))
        return;
    for (int i = 0; i < m_markers->count(); ++i)
        if (m_markers->item(i)->data(MarkerList::KeyRole).toString() == key)
            m_markers->setCurrentRow(i);
}

void RecorderWindow::markerMenu(const QPoint &pos)
{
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
    menu.exec(m_markers->viewport()->mapToGlobal(pos));
}

void RecorderWindow::reloadMarkers()
{
    const std::int32_t key = m_recorder.isOpen() ? m_recorder.file().GetPrivateKey() : 0;
    m_markers->reload(key);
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
    m_waveform->load(key);
    reloadMarkers();
    const QString file = m_recorder.filePath();
    m_fileName->setText(file.isEmpty() ? tr("No file open") : QFileInfo(file).completeBaseName());
    m_fileName->setToolTip(file);
    setWindowTitle(file.isEmpty() ? tr("dictkit recorder") : tr("%1 - dictkit recorder").arg(QFileInfo(file).completeBaseName()));
}

void RecorderWindow::updateStatus()
{
    const RecorderStatus s = m_recorder.status();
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
        const qint64 buckets = s.lengthMs / 10;
        if (!m_waveform->isLoading() && std::abs(m_waveform->peaks().size() - buckets) > 2)
            m_waveform->load(m_recorder.isOpen() ? m_recorder.file().GetPrivateKey() : 0);
        reloadMarkers();
    }
    if (s.state != m_shownState) {
        if (m_shownState == Transport::Recording || s.state == Transport::Stopped)
            m_files->refreshSoon();
        m_shownState = s.state;
        if (!recording && m_recorder.isOpen() && GetNumMarkers(m_recorder.file().GetPrivateKey()) != m_markers->count())
            reloadMarkers();
    }
    m_files->setOpenFile(file, s.lengthMs);

    m_position->setText(QStringLiteral("%1 / %2").arg(clockText(s.positionMs), clockText(s.lengthMs)));
    m_playback->setText(tr("speed %1 %  vol %2 %").arg(qRound(s.speed * 100)).arg(s.volume));
    // What would change the audio is offered only when the recorder allows
    // it, and says why not (a typist's window).
    const QString locked = m_recorder.audioLockedReason();
    for (const char *name : { "record", "undo", "redo", "cycleMode" })
        if (QAction *a = action(QString::fromLatin1(name)))
            a->setToolTip(locked);
    if (QAction *a = action(QStringLiteral("cycleMode")))
        a->setEnabled(locked.isEmpty());
    // The typist plays: a recording mode and a microphone are the author's.
    m_mode->setVisible(!typist);
    m_level->setVisible(!typist);
    m_levelLabel->setVisible(!typist);
    m_mode->setText(modeShortName(s.mode));
    m_mode->setToolTip(locked.isEmpty() ? tr("Recording mode: %1 (Ins changes it)").arg(modeName(s.mode)) : locked);
    m_state->setText(transportName(s.state));
    QPalette statePalette = m_state->palette();
    statePalette.setColor(QPalette::WindowText, recording                         ? QColor(200, 0, 0)
                                                : s.state == Transport::Playing   ? QColor(0, 130, 50)
                                                : s.state == Transport::RecordReady ? QColor(200, 100, 0)
                                                                                  : palette().color(QPalette::WindowText));
    m_state->setPalette(statePalette);
    m_level->setLevel(recording ? s.level : 0);
    m_waveform->setLengthMs(s.lengthMs);
    m_waveform->setPositionMs(s.positionMs);

    const bool open = m_recorder.isOpen();
    for (const char *name : { "closeFile", "send", "sendUrgent", "play", "rewind", "forward", "beginning", "end", "lastEdit",
                              "blankMarker", "editMarker", "deleteMarker", "previousMarker", "nextMarker" })
        if (QAction *a = action(QString::fromLatin1(name)))
            a->setEnabled(open);
    if (QAction *a = action(QStringLiteral("undo")))
        a->setEnabled(open && s.undoCount > 0 && !recording && locked.isEmpty());
    if (QAction *a = action(QStringLiteral("redo")))
        a->setEnabled(open && s.redoCount > 0 && !recording && locked.isEmpty());
    if (QAction *a = action(QStringLiteral("record"))) {
        a->setText(recording ? tr("Stop &Recording") : tr("&Record"));
        // Without a microphone Record is greyed, and its tooltip says why;
        // in a typist's window it says why the audio cannot change.
        a->setEnabled(locked.isEmpty() && (recording || m_inputProblem.isEmpty()));
        a->setToolTip(!locked.isEmpty() ? locked : m_inputProblem.isEmpty() ? a->text().remove(QLatin1Char('&')) : m_inputProblem);
    }
    for (const char *name : { "complete", "sendBack", "openAttachment" })
        if (QAction *a = action(QString::fromLatin1(name)))
            a->setEnabled(open && typist);
    if (QAction *a = action(QStringLiteral("send")))
        a->setText(typist ? tr("&Send File Back (Completed)") : tr("&Send File"));
    if (QAction *a = action(QStringLiteral("play")))
        a->setText(s.state == Transport::Playing ? tr("Stop &Playing") : tr("&Play"));
}

void RecorderWindow::showDeviceStatus()
{
    const QString model = m_host.deviceModel();
    QString text;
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
    m_message->setVisible(!text.isEmpty());
}
