// dictkit file fields, get, set, remove, comments: a dictation file's fields
// and private (sealed) fields, and the comments and typist history.
#include "commands/filecommands.h"

#include "cli/output.h"
#include "dictation/fieldnames.h"
#include "dictationfile.h"
#include "mkfformat/mkfformat.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

using namespace cli;

namespace filecommand {

namespace {

// A private field sealed under another library key (another organisation's
// station) or damaged has no value here, but it is there: it is never read as
// empty nor written over unless the user says --force.
bool isSealed(const DictationFile &file, const QString &name)
{
    // Asks the library for the private field's state by its UTF-8 name, through the file's key;
    // only MKF_PRIVATE_SEALED counts as sealed.
    return GetMKFPrivateFieldState(file.key(), utf8(name).constData()) == MKF_PRIVATE_SEALED;
}

QString sealedText(const DictationFile &file, const QString &name)
{
    return QStringLiteral("the private field \"%1\" of %2 is sealed under another library key, or damaged")
        .arg(name, file.path());
}

} // namespace

// Linear scan over the public or the private names, by index, comparing each with QString ==, so
// the match is exact and case-sensitive.
bool hasField(cMKFDriver &d, const QString &name, bool priv)
{
    const qint32 count = priv ? d.MKF_GetNumPrivateFields() : d.MKF_GetNumFields();
    for (qint32 i = 0; i < count; ++i)
        if ((priv ? d.MKF_GetPrivateFieldName(i) : d.MKF_GetFieldName(i)) == name)
            return true;
    return false;
}

// One pass fills both the JSON object and the text lines. Because insert replaces, a name listed
// twice keeps only its last value in JSON but prints twice as text.
int fields(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Show, call.out());
    cMKFDriver &d = file.driver();
    const bool priv = isPrivate(call);
    const qint32 count = priv ? d.MKF_GetNumPrivateFields() : d.MKF_GetNumFields();
    QJsonObject all;
    QStringList lines;
    for (qint32 i = 0; i < count; ++i) {
        const QString name = priv ? d.MKF_GetPrivateFieldName(i) : d.MKF_GetFieldName(i);
        const QString value = priv ? d.MKF_GetPrivateFieldValue(name) : d.MKF_GetFieldValue(name);
        all.insert(name, value);
        lines << QStringLiteral("%1=%2").arg(name, value);
    }
    if (call.json())
        call.out().writeJson(all);
    else
        for (const QString &l : lines)
            call.out().line(l);
    return kExitOk;
}

int get(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Show, call.out());
    const QString name = call.argument(1);
    const bool priv = isPrivate(call);
    // Sealed is tested before existence, so a sealed private field gets the sealed message rather
    // than "has no field".
    if (priv && isSealed(file, name))
        throw CommandError(sealedText(file, name) + QStringLiteral("; it cannot be read here."));
    if (!hasField(file.driver(), name, priv))
        throw CommandError(QStringLiteral("%1 has no %2field \"%3\"").arg(file.path(), priv ? QStringLiteral("private ") : QString(), name));
    const QString value = priv ? file.driver().MKF_GetPrivateFieldValue(name) : file.driver().MKF_GetFieldValue(name);
    if (call.json())
        call.out().writeJson(QJsonObject { { name, value } });
    else
        call.out().line(value);
    return kExitOk;
}

// Every argument check runs before openForChange, so a usage error never opens the file for
// writing.
int set(Invocation &call)
{
    const QString name = call.argument(1);
    if (name.isEmpty())
        throw UsageError(QStringLiteral("a field needs a name."));
    const bool priv = isPrivate(call);
    const bool force = call.isSet(QStringLiteral("force"));
    if (force && !priv)
        throw UsageError(QStringLiteral("--force replaces a private field; it goes with --private."));
    // Every read gives back at most this much: a longer value would be cut
    // for whoever reads it, without a word.
    const QString value = call.argument(2);
    // The limit counts QString characters (UTF-16 units), not UTF-8 bytes. With kMaxFieldText at
    // N, a name or value of N+1 characters is refused.
    for (const auto &[what, text] : { std::pair { QStringLiteral("name"), name }, std::pair { QStringLiteral("value"), value } })
        if (text.size() > kMaxFieldText)
            throw UsageError(QStringLiteral("the %1 has %2 characters; a field's %1 can have at most %3, as longer ones "
                                            "cannot be read back whole.")
                                 .arg(what).arg(text.size()).arg(kMaxFieldText));
    DictationFile file = openForChange(call);
    // Without --force a sealed private field is never written over. With --force the Replace call
    // below is used instead of Add.
    if (priv && !force && isSealed(file, name))
        throw CommandError(sealedText(file, name) + QStringLiteral("; it was left as it was (--force replaces it)."));
    const QByteArray n = utf8(name), v = utf8(value);
    // --force implies --private (checked above), so the three cases are: replace a private field,
    // add a private field, or add a public field.
    file.check(force ? ReplaceMKFPrivateField(file.key(), n.constData(), v.constData())
                   : priv ? AddMKFPrivateField(file.key(), n.constData(), v.constData())
                          : AddMKFField(file.key(), n.constData(), v.constData()),
               QStringLiteral("cannot set the field \"%1\"").arg(name));
    file.save();
    call.out().line(QStringLiteral("%1: %2 set").arg(file.path(), name));
    return kExitOk;
}

int removeField(Invocation &call)
{
    // Here the file is opened for change before the sealed and existence checks, unlike set, where
    // the checks come first.
    DictationFile file = openForChange(call);
    const QString name = call.argument(1);
    const bool priv = isPrivate(call);
    if (priv && isSealed(file, name))
        throw CommandError(sealedText(file, name) + QStringLiteral("; it was left as it was."));
    if (!hasField(file.driver(), name, priv))
        throw CommandError(QStringLiteral("%1 has no %2field \"%3\"").arg(file.path(), priv ? QStringLiteral("private ") : QString(), name));
    // Removal goes through the driver by name. The file is saved only when check has passed.
    file.check(priv ? file.driver().MKF_RemovePrivateField(name) : file.driver().MKF_RemoveField(name),
               QStringLiteral("cannot remove \"%1\"").arg(name));
    file.save();
    call.out().line(QStringLiteral("%1: %2 removed").arg(file.path(), name));
    return kExitOk;
}

// JSON gives the comments text raw, with the authorTimeRequired flag beside it. Text mode shows
// the same text with CRLF turned into LF.
int comments(Invocation &call)
{
    DictationFile file(call.argument(0), DictationFile::Purpose::Show, call.out());
    const QString text = file.driver().GetComments();
    if (call.json()) {
        call.out().writeJson(QJsonObject { { QStringLiteral("comments"), text },
                                           { QStringLiteral("authorTimeRequired"), file.driver().GetAuthorTimeRequired() } });
        return kExitOk;
    }
    if (text.isEmpty())
        call.out().line(QStringLiteral("(no comments and no typist history)"));
    else
        call.out().write(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    return kExitOk;
}

} // namespace filecommand
