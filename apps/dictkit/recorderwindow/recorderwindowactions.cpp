// The recorder window's menus, its actions and their keys, and what the
// actions offer in each state of the recorder. The keys follow the terminal
// recorder's where a letter is safe (R, P, B, F, K, L, I, Space) and the
// desktop's where one is expected (Ctrl+N, Ctrl+O, Ctrl+W, Ctrl+Z, F1). A
// key cannot be held the way a button is, so Record, Play and the winding
// keys start on one press and stop on the next, as on the terminal.
#include "recorderwindow/recorderwindow.h"

#include "functions/catalogue.h"
#include "platform/messagebox.h"
#include "recorder/dictationfiles.h"
#include "recorder/recordersettings.h"
#include "recorderwindow/dictationlist.h"
#include "recorderwindow/levelmeter.h"
#include "recorderwindow/markerlist.h"
#include "recorderwindow/waveformview.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace recorder;

namespace {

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

} // namespace

// ---------------------------------------------------------------- menus

QAction *RecorderWindow::addAction(QMenu *menu, const QString &name, const QString &text, const QKeySequence &key,
                                   std::function<void()> slot)
{
    // The action is a child of the window, which is what lets action() find it by object name and
    // showKeys() list it; the object name is what the tests look it up by.
    auto *action = new QAction(text, this);
    action->setObjectName(name);
    // An empty sequence sets no shortcut at all; Keys and About pass one, so they stay out of the
    // Keys table, which skips actions without a shortcut.
    if (!key.isEmpty())
        action->setShortcut(key);
    // The key fires only while this window is the active one, so a press in the tutorial or
    // another top-level window does not drive the recorder.
    action->setShortcutContext(Qt::WindowShortcut);
    // With the window as context the connection is dropped when the window is destroyed.
    connect(action, &QAction::triggered, this, std::move(slot));
    menu->addAction(action);
    QMainWindow::addAction(action); // the key works with the menu closed
    return action;
}

// Needs the window's widgets to exist before it runs: the QToolBar named "transport" is looked up
// by name and m_mode is used at once, and the lambdas reach m_files, m_waveform and m_markers when
// triggered. The menus are filled in the order File, Transport, Markers, Help, which is also the
// order of the rows in the Keys table.
void RecorderWindow::buildMenus()
{
    m_fileMenu = menuBar()->addMenu(tr("&File"));
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    addAction(m_fileMenu, QStringLiteral("newFile"), tr("&New File"), QKeySequence::New, [this] {
        // Each action that would leave the current file asks stopRecordingFor() first; a false
        // answer means the user kept recording and nothing else happens.
        if (stopRecordingFor(tr("make a new file")))
            m_recorder.newFile();
    });
    addAction(m_fileMenu, QStringLiteral("open"), tr("&Open..."), QKeySequence::Open, [this] { openChosenFile(); });
    // Keys wrapped in tr() can be changed by a translation; the standard sequences (New, Open,
    // Undo, Refresh, ...) follow the platform instead.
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
    // Checkable so the menu can show the role; the slot flips from m_recorder.isTypist() rather
    // than from the check mark.
    QAction *typist = addAction(m_fileMenu, QStringLiteral("typist"), tr("Work as T&ypist"), QKeySequence(tr("Ctrl+T")),
                                [this] { setTypist(!m_recorder.isTypist()); });
    typist->setCheckable(true);
    addAction(m_fileMenu, QStringLiteral("openFromOutbox"), tr("Open from Out&box..."), QKeySequence(tr("Ctrl+Alt+O")), [this] {
        // An empty path means the dialog was cancelled; the role is switched only once a file was
        // chosen.
        const QString path = QFileDialog::getOpenFileName(this, tr("Open a Sent Dictation"), OutboxFolder(), tr("Dictations (*.mkf)"));
        if (path.isEmpty())
            return;
        setTypist(true);
        if (m_recorder.isTypist()) // not when the author kept recording
            openPath(path);
    });
    addAction(m_fileMenu, QStringLiteral("complete"), tr("Co&mplete..."), QKeySequence(tr("Ctrl+D")), [this] { completeFile(); });
    addAction(m_fileMenu, QStringLiteral("sendBack"), tr("Send B&ack"), QKeySequence(tr("Ctrl+B")), [this] {
        // Without an open file this only reports why nothing was sent back.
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
    // The toolbar is made with the widgets; tool() puts an action on it with its icon and, when
    // given, a shorter label for the button, and hands the action back so it can be changed
    // further, as Redo is below.
    auto *toolbar = findChild<QToolBar *>(QStringLiteral("transport"));
    const auto tool = [toolbar](QAction *a, const QIcon &icon, const QString &label = QString()) {
        a->setIcon(icon);
        if (!label.isEmpty())
            a->setIconText(label);
        toolbar->addAction(a);
        return a;
    };
    // The order of the tool() calls is the order of the toolbar's buttons: Rewind, Stop, Play,
    // Record, Forward, then after the separator Undo, Redo and the blank marker.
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
    // Not put on the toolbar by tool(): the mode button takes the action as its default, so a
    // click on it cycles the mode and the button follows the action's enabled state.
    QAction *mode = addAction(transport, QStringLiteral("cycleMode"), tr("Recording &Mode (Overwrite, Insert, Append)"),
                              QKeySequence(tr("Ins")), [this] { m_recorder.cycleMode(); });
    m_mode->setDefaultAction(mode);
    tool(addAction(transport, QStringLiteral("undo"), tr("&Undo Audio"), QKeySequence::Undo, [this] { m_recorder.undo(); }),
         style()->standardIcon(QStyle::SP_ArrowBack), tr("Undo"));
    QAction *redo = tool(addAction(transport, QStringLiteral("redo"), tr("Re&do Audio"), QKeySequence::Redo,
                                   [this] { m_recorder.redo(); }),
                         style()->standardIcon(QStyle::SP_ArrowForward), tr("Redo"));
    // This replaces the Redo sequence given above; the first of the two, Ctrl+Shift+Z, is the one
    // shortcut() returns and the Keys table shows.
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
    // Both + and = zoom in, so the key works with or without Shift where the two share a key; the
    // Keys table lists only +.
    zoomIn->setShortcuts({ QKeySequence(tr("+")), QKeySequence(tr("=")) });
    addAction(transport, QStringLiteral("zoomOut"), tr("Zoom &Out"), QKeySequence(tr("-")), [this] { m_waveform->zoomOut(); });
    transport->addSeparator();
    addAction(transport, QStringLiteral("nextInput"), tr("Change Microphone &Input"), QKeySequence(tr("I")),
              [this] { m_recorder.nextInput(); });
    // Ctrl+F1 to Ctrl+F3 stand in for the hand control's F1 to F3; n is captured by value so each
    // action keeps its own number.
    for (int n = 1; n <= 3; ++n)
        addAction(transport, QStringLiteral("button%1").arg(n), tr("What the Hand Control's F%1 Does").arg(n),
                  QKeySequence(tr("Ctrl+F%1").arg(n)), [this, n] { performButtonKey(n); });

    m_markersMenu = menuBar()->addMenu(tr("&Markers"));
    m_markersMenu->setObjectName(QStringLiteral("markersMenu"));
    tool(addAction(m_markersMenu, QStringLiteral("blankMarker"), tr("Insert &Blank Marker"), QKeySequence(tr("K")),
                   [this] { performFunction(BS_INSERT_BLANK_MARKER_MODE); }),
         style()->standardIcon(QStyle::SP_DialogApplyButton), tr("Marker"));
    // One row per Insert Marker action: object name, menu text marked for translation by
    // QT_TR_NOOP and translated by tr() below, and the function's id; "&&" shows as one ampersand
    // in the menu.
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
    // The nine kinds take Ctrl+1 to Ctrl+9 in table order: the clipboard gets Ctrl+1, Add
    // Attachment Ctrl+9.
    int n = 1;
    for (const Kind &kind : kinds) {
        // The id is captured by value and narrowed to the qint16 that performFunction takes.
        const qint32 id = kind.id;
        addAction(m_markersMenu, QString::fromLatin1(kind.name), tr(kind.text), QKeySequence(tr("Ctrl+%1").arg(n++)),
                  [this, id] { performFunction(qint16(id)); });
    }
    m_markersMenu->addSeparator();
    addAction(m_markersMenu, QStringLiteral("editMarker"), tr("&Edit Marker Text..."), QKeySequence(tr("F2")), [this] {
        // An empty current key means no marker is selected in the list.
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
    // Goes by the positions stored in the list's rows: the first row from the end whose position
    // is strictly before now is chosen. With markers at 1000, 5000 and 9000 ms listed in that
    // order and the position at 5000, this goes to 1000 and Next Marker to 9000; a marker exactly
    // at the position is never chosen.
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
    // The mirror of Previous Marker: the first row from the top strictly after the position wins;
    // with none, the position stays and only a message is shown.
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
    // About only informs: it has one Ok button and its answer is not used.
    addAction(help, QStringLiteral("about"), tr("&About dictkit"), QKeySequence(), [this] {
        platform::askQuestion({ tr("About dictkit"),
                                tr("dictkit %1: dictation with hand controls and foot switches.").arg(QCoreApplication::applicationVersion()),
                                platform::MessageButtons::Ok, platform::MessageIcon::Information, platform::MessageAnswer::Ok });
    });
}

void RecorderWindow::popUpMenu(Menu menu)
{
    // Any menu other than File shows the Markers menu.
    QMenu *shown = menu == Menu::File ? m_fileMenu : m_markersMenu;
    // After the press that asked for it has been handled: the menu runs
    // its own event loop.
    QTimer::singleShot(0, this, [this, shown] {
        // The press may come from the hand control while another window has the focus, so the
        // window is activated before the menu opens at the mouse.
        activateWindow();
        shown->popup(QCursor::pos());
    });
}

// Searches all the window's descendants by object name; every action made by addAction is a child
// of the window, so each name given there resolves here.
QAction *RecorderWindow::action(const QString &name) const { return findChild<QAction *>(name); }

void RecorderWindow::showKeys()
{
    // A modal dialog on the stack: the table, note and buttons are its children and go with it
    // when exec() returns.
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("keysDialog"));
    dialog.setWindowTitle(tr("Keys - dictkit recorder"));
    auto *table = new QTableWidget(&dialog);
    table->setColumnCount(2);
    table->setHorizontalHeaderLabels({ tr("Key"), tr("Function") });
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // actions() holds every action made by addAction, in the order made; those without a key are
    // left out, and only each action's first key is listed.
    for (QAction *a : actions()) {
        if (a->shortcut().isEmpty())
            continue;
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(a->shortcut().toString(QKeySequence::NativeText)));
        // Removes each mnemonic & but keeps the one shown for &&: "Insert Marker && Paste
        // &Clipboard" becomes "Insert Marker & Paste Clipboard".
        table->setItem(row, 1, new QTableWidgetItem(QString(a->text()).remove(QRegularExpression(QStringLiteral("&(?!&)")))));
    }
    table->resizeColumnsToContents();
    auto *note = new QLabel(tr("Record, Play, Rewind and Fast Forward start on one press and stop on the next. "
                               "Ctrl and the mouse wheel zoom the picture of the audio too."),
                            &dialog);
    note->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // Close has the reject role, so the button and Escape both end exec().
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(table, 1);
    layout->addWidget(note);
    layout->addWidget(buttons);
    dialog.resize(520, 560);
    dialog.exec();
}

// ---------------------------------------------------------------- what the actions offer

void RecorderWindow::updateActions(const RecorderStatus &s)
{
    const bool typist = m_recorder.isTypist();
    const bool recording = s.state == Transport::Recording;
    // What would change the audio is offered only when the recorder allows
    // it, and says why not (a typist's window).
    const QString locked = m_recorder.audioLockedReason();
    // An empty reason clears the tooltip, which lets Qt fall back to the action's text; Record's
    // tooltip is set again below.
    for (const char *name : { "record", "undo", "redo", "cycleMode" })
        if (QAction *a = action(QString::fromLatin1(name)))
            a->setToolTip(locked);
    // Cycling the mode depends only on the lock, not on an open file.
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
    // Recording, playing and record-ready each have their own colour; every other state uses the
    // window's normal text colour.
    statePalette.setColor(QPalette::WindowText, recording                         ? QColor(200, 0, 0)
                                                : s.state == Transport::Playing   ? QColor(0, 130, 50)
                                                : s.state == Transport::RecordReady ? QColor(200, 100, 0)
                                                                                  : palette().color(QPalette::WindowText));
    m_state->setPalette(statePalette);

    const bool open = m_recorder.isOpen();
    // Each of these needs an open file; Record, New File, Open and the settings are not in the
    // list and are not greyed by having no file.
    for (const char *name : { "closeFile", "send", "sendUrgent", "play", "rewind", "forward", "beginning", "end", "lastEdit",
                              "blankMarker", "editMarker", "deleteMarker", "previousMarker", "nextMarker" })
        if (QAction *a = action(QString::fromLatin1(name)))
            a->setEnabled(open);
    // Undo and Redo also need something to undo or redo and no recording running; a count of 0 or
    // less greys them.
    if (QAction *a = action(QStringLiteral("undo")))
        a->setEnabled(open && s.undoCount > 0 && !recording && locked.isEmpty());
    if (QAction *a = action(QStringLiteral("redo")))
        a->setEnabled(open && s.redoCount > 0 && !recording && locked.isEmpty());
    if (QAction *a = action(QStringLiteral("record"))) {
        a->setText(recording ? tr("Stop &Recording") : tr("&Record"));
        // Without a microphone Record is greyed, and its tooltip says why;
        // in a typist's window it says why the audio cannot change.
        a->setEnabled(locked.isEmpty() && (recording || m_inputProblem.isEmpty()));
        // The tooltip takes the lock's reason first; without one, the action's own text when there
        // is no input problem (read after the setText above, so "Stop Recording" while recording),
        // otherwise the input problem.
        a->setToolTip(!locked.isEmpty() ? locked : m_inputProblem.isEmpty() ? a->text().remove(QLatin1Char('&')) : m_inputProblem);
    }
    // The typist's own actions also need an open file; in the author's role they are greyed.
    for (const char *name : { "complete", "sendBack", "openAttachment" })
        if (QAction *a = action(QString::fromLatin1(name)))
            a->setEnabled(open && typist);
    // Send keeps its key and slot in both roles; only the text tells the typist what it does.
    if (QAction *a = action(QStringLiteral("send")))
        a->setText(typist ? tr("&Send File Back (Completed)") : tr("&Send File"));
    if (QAction *a = action(QStringLiteral("play")))
        a->setText(s.state == Transport::Playing ? tr("Stop &Playing") : tr("&Play"));
}
