// The clipboard keeps what a marker holds in every form a paste target may
// ask for: rich text goes with its plain words, so that an editor without
// formatting still gets the text. Playback only ever announces an
// attachment; opening one is the typist's own act.
#include "typist/markerdelivery.h"

#include "mkfformat/mkfformat.h"
#include "dictation/markersource.h"
#include "recorder/recorder.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

using recorder::AttachmentRisk;
using recorder::AttachmentType;

namespace {

// A text's first words for a status line.
QString excerpt(const QString &text)
{
    // simplified() turns every run of whitespace, newlines included, into one space and trims the
    // ends, so a multi-line text fits on one status line. Past 60 characters it keeps 57 and adds
    // three dots: a 100-character text becomes 57 + "..." = 60 characters, then goes in quotes.
    QString line = text.simplified();
    if (line.size() > 60)
        line = line.left(57) + QStringLiteral("...");
    return QStringLiteral("\"%1\"").arg(line);
}

// QGuiApplication::clipboard() needs a QGuiApplication. In a run that has only a QCoreApplication
// the cast fails and null is returned, and every caller reads null as "no display".
QClipboard *clipboard()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// Execute on a folder is what lets its owner enter it; group and others get nothing.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

} // namespace

MarkerDelivery::MarkerDelivery(recorder::Recorder &recorder, QObject *parent)
    : QObject(parent), m_recorder(recorder), m_open(clipboard() != nullptr)
{
    // Every marker the recorder reaches goes through deliver(); the line it returns is dropped
    // here, because listeners get it from delivered().
    connect(&m_recorder, &recorder::Recorder::markerReached, this, [this](const QString &key) { deliver(key); });
}

MarkerDelivery::~MarkerDelivery() = default;

void MarkerDelivery::setAttachmentFolder(const QString &folder)
{
    m_folder = folder;
    // Dropping the private temporary folder removes it from disk, and the cache is cleared because
    // its paths point into the old folder; the numbering in m_written carries on.
    m_private.reset();
    m_inspected.clear();
}

QString MarkerDelivery::folder()
{
    if (!m_folder.isEmpty()) {
        // A folder given by the caller is created if missing and narrowed to owner-only on every
        // call. If either step fails, the empty result makes inspect() write nothing.
        if (!QDir().mkpath(m_folder) || !QFile::setPermissions(m_folder, kOwnerOnly))
            return QString();
        return m_folder;
    }
    if (!m_private) {
        // The user's runtime folder is private and in memory; the temporary
        // folder is where there is none. QTemporaryDir makes it owner-only.
        QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (base.isEmpty() || !QFileInfo(base).isDir())
            base = QDir::tempPath();
        // The private folder is made on first need and kept for the object's life; QTemporaryDir
        // replaces the Xs with random characters. If creating it fails, it is not tried again, and
        // every later call returns empty.
        m_private = std::make_unique<QTemporaryDir>(base + QStringLiteral("/dictkit-attachments-XXXXXX"));
    }
    return m_private->isValid() ? m_private->path() : QString();
}

const MarkerDelivery::Written *MarkerDelivery::inspect(const QString &key)
{
    // Entries are keyed by marker key alone, so the whole cache is dropped when the recorder's
    // file changes; otherwise the same key in another dictation would hit a stale entry.
    if (m_inspectedFile != m_recorder.filePath()) {
        m_inspectedFile = m_recorder.filePath();
        m_inspected.clear();
    }
    // A cached entry is reused when nothing was kept (a program) or its file is still there. If
    // the file was deleted, the attachment is written out again into a new folder.
    if (const auto it = m_inspected.constFind(key); it != m_inspected.cend() && (it->path.isEmpty() || QFileInfo::exists(it->path)))
        return &*it;
    const std::optional<recorder::MarkerContent> content = m_recorder.markerContent(key);
    const QString base = folder();
    if (!content || content->kind != recorder::MarkerContent::Kind::File || base.isEmpty())
        return nullptr;
    // A folder of its own for each one written: names never meet.
    const QString where = QDir(base).filePath(QString::number(++m_written));
    const QString extracted = m_recorder.extractAttachment(key, where);
    if (extracted.isEmpty())
        return nullptr;
    Written written;
    // The name the sender gave is the marker's text; when that is empty, the extracted file's own
    // name stands in.
    written.givenName = content->text.isEmpty() ? QFileInfo(extracted).fileName() : content->text;
    written.type = recorder::IdentifyAttachment(extracted, written.givenName);
    // A program is still cached, with an empty path, so its type can be announced and refused
    // again without writing it out each time.
    if (written.type.risk == AttachmentRisk::Program) {
        // Never opened: not kept either.
        QDir(where).removeRecursively();
    } else {
        written.path = QDir(where).filePath(recorder::SafeAttachmentName(written.givenName, written.type));
        // The file is renamed only when the safe name differs. If that name is taken or the rename
        // fails, the folder is removed and nothing is cached, so the next call tries again in a
        // fresh numbered folder.
        if (written.path != extracted && (QFile::exists(written.path) || !QFile::rename(extracted, written.path))) {
            QDir(where).removeRecursively();
            return nullptr;
        }
    }
    // The pointer is into the hash, and the next clear or insert can invalidate it; callers that
    // keep the entry must copy it.
    return &*m_inspected.insert(key, written);
}

AttachmentType MarkerDelivery::attachmentType(const QString &key)
{
    const Written *written = inspect(key);
    return written ? written->type : AttachmentType {};
}

QString MarkerDelivery::deliver(const QString &key)
{
    using Kind = recorder::MarkerContent::Kind;
    const std::int32_t file = m_recorder.file().GetPrivateKey();
    const QString where = QStringLiteral("marker at %1").arg(recorder::clockText(GetMarkerPosition(file, key.toUtf8().constData())));
    const std::optional<recorder::MarkerContent> content = m_recorder.markerContent(key);
    QClipboard *board = clipboard();
    const QString noDisplay = QStringLiteral(" (not on the clipboard: this run has no display)");
    QString line;
    if (!content) {
        line = QStringLiteral("%1: it cannot be read").arg(where);
    } else {
        switch (content->kind) {
        case Kind::Blank:
            line = where + QStringLiteral(" (a blank marker)");
            break;
        case Kind::Text:
            if (board)
                board->setText(content->text);
            // The multi-argument arg() fills %1 to %3 in one pass, so a "%" inside the marker's
            // text is not substituted again.
            line = QStringLiteral("%1: text %2%3").arg(where, excerpt(content->text), board ? QStringLiteral(" on the clipboard") : noDisplay);
            break;
        case Kind::RichText:
            if (board) {
                // The clipboard takes ownership of the QMimeData. HTML and plain text both go in,
                // so a target without formatting still gets the words.
                auto *mime = new QMimeData;
                mime->setHtml(QString::fromUtf8(content->data));
                mime->setText(content->text);
                board->setMimeData(mime);
            }
            line = QStringLiteral("%1: rich text %2%3").arg(where, excerpt(content->text), board ? QStringLiteral(" on the clipboard") : noDisplay);
            break;
        case Kind::Bitmap: {
            // fromData detects the format from the bytes. A null image puts nothing on the
            // clipboard, but the caption is still added below.
            const QImage image = QImage::fromData(content->data);
            if (image.isNull()) {
                line = QStringLiteral("%1: an image that cannot be read").arg(where);
                break;
            }
            if (board)
                board->setImage(image);
            // For example: "marker at …: image 1920x1080 on the clipboard".
            line = QStringLiteral("%1: image %2x%3%4")
                       .arg(where)
                       .arg(image.width())
                       .arg(image.height())
                       .arg(board ? QStringLiteral(" on the clipboard") : noDisplay);
            break;
        }
        case Kind::File: {
            const Written *written = inspect(key);
            if (!written) {
                line = QStringLiteral("%1: the attachment %2 could not be written out").arg(where, excerpt(content->text));
                break;
            }
            // This is set for every attachment written out, including a program that will be
            // refused.
            m_lastAttachment = key;
            line = QStringLiteral("%1: attachment %2, %3").arg(where, excerpt(written->givenName), written->type.description);
            if (written->type.risk == AttachmentRisk::Program)
                line += QStringLiteral(" (%1; dictkit does not open it)").arg(written->type.reason);
            else if (!m_openHint.isEmpty())
                line += QStringLiteral(" (%1)").arg(m_openHint);
            break;
        }
        }
        // Only an image's text is appended as a caption; text and rich-text markers already show
        // their text in the excerpt.
        if (!content->text.isEmpty() && content->kind == Kind::Bitmap)
            line += QStringLiteral(" (%1)").arg(excerpt(content->text));
    }
    // Emitted for every outcome, unreadable markers included.
    Q_EMIT delivered(key, line);
    return line;
}

void MarkerDelivery::openAttachment(const QString &key)
{
    // With no open file, nothing is inspected, and the answer is that there is nothing to open.
    const Written *found = m_recorder.isOpen() ? inspect(key) : nullptr;
    if (!found) {
        Q_EMIT attachmentHandled(key, QStringLiteral("that marker has no attachment to open"), QString());
        return;
    }
    // The entry is copied because the pointer can go stale while the question is open: a later
    // inspect() may clear or grow m_inspected. The answer callback captures this copy.
    const Written written = *found;
    const QString what = QStringLiteral("%1 is %2").arg(excerpt(written.givenName), written.type.description);
    switch (written.type.risk) {
    case AttachmentRisk::Program:
        Q_EMIT attachmentHandled(key, QStringLiteral("not opened: %1, and %2; dictkit never opens one").arg(what, written.type.reason),
                                 QString());
        return;
    case AttachmentRisk::Ask:
        if (!m_ask) {
            Q_EMIT attachmentHandled(key, QStringLiteral("not opened: %1, and %2").arg(what, written.type.reason), QString());
            return;
        }
        m_ask(QStringLiteral("The attachment %1, and %2. Open it anyway?").arg(what, written.type.reason),
              [self = QPointer<MarkerDelivery>(this), key, written](bool yes) {
                  if (self)
                      self->finishOpening(key, written, yes);
              });
        return;
    case AttachmentRisk::None:
        finishOpening(key, written, true);
        return;
    }
}

void MarkerDelivery::finishOpening(const QString &key, const Written &written, bool yes)
{
    // Messages name the file as written under its safe name, not the name its sender gave.
    const QString name = QFileInfo(written.path).fileName();
    if (!yes) {
        Q_EMIT attachmentHandled(key, QStringLiteral("not opened: %1").arg(excerpt(written.givenName)), QString());
        return;
    }
    // The file may have been removed from the folder between inspection and the typist's answer.
    if (!QFileInfo::exists(written.path)) {
        Q_EMIT attachmentHandled(key, QStringLiteral("the attachment %1 is gone from %2").arg(name, written.path), QString());
        return;
    }
    // When opening is off or the desktop refuses, the message and the signal still carry the path,
    // so the user can open the file by hand.
    if (m_open && QDesktopServices::openUrl(QUrl::fromLocalFile(written.path))) {
        Q_EMIT attachmentHandled(key, QStringLiteral("opened %1 (%2)").arg(name, written.type.description), written.path);
        return;
    }
    Q_EMIT attachmentHandled(key, QStringLiteral("attachment %1 (%2) is in %3").arg(name, written.type.description, written.path),
                             written.path);
}
