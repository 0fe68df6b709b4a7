// The bytes are asked first, from the most telling signature to the
// least: a program's magic number, then the containers (ZIP, the Office
// compound file) by what they hold, then text by its first words. The name
// comes last and can only make the verdict stricter, never milder.
#include "recorder/attachmenttype.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace recorder {

namespace {

// Only the first 64 KiB are read for signatures and the text checks; whole-file searches go
// through fileContains in 1 MiB pieces instead.
constexpr qint64 kHeadBytes = 64 * 1024;
constexpr qint64 kScanPiece = 1024 * 1024;
// A ZIP's directory above this is not read: dictkit cannot tell the file.
constexpr qint64 kMaxZipDirectory = 32 * 1024 * 1024;

// Builds a verdict: description and reason are UTF-8, the extension Latin-1, and by default the
// risk is None with an empty reason.
AttachmentType type(const char *description, const char *extension, AttachmentRisk risk = AttachmentRisk::None,
                    const char *reason = "")
{
    return { QString::fromUtf8(description), QString::fromLatin1(extension), risk, QString::fromUtf8(reason) };
}

// Every program verdict carries the Program risk and the same reason, whatever the kind of
// program.
AttachmentType program(const char *description, const char *extension)
{
    return type(description, extension, AttachmentRisk::Program, "it is a program: it runs code when opened");
}

// Reads little-endian as ZIP stores its numbers; a read past the end gives 0 instead of failing,
// so a cut-off header reads as zeros. Bytes 0x34 0x12 at at give 0x1234.
quint16 u16(const QByteArray &b, qint64 at)
{
    if (at < 0 || at + 2 > b.size())
        return 0;
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

quint32 u32(const QByteArray &b, qint64 at)
{
    if (at < 0 || at + 4 > b.size())
        return 0;
    // The low half comes first: bytes 01 00 02 00 give 0x00020001.
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}

// Whether any of needles occurs in the file, read a piece at a time (the
// pieces overlap by the longest needle, so none is missed at a seam).
bool fileContains(QFile &file, std::initializer_list<QByteArray> needles, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    // The longest needle sets the overlap kept between pieces: for "/JavaScript" (11 bytes) the
    // last 10 bytes of each piece lead the next, so a needle cut at a seam is still found whole.
    qsizetype longest = 0;
    for (const QByteArray &n : needles)
        longest = std::max(longest, n.size());
    if (!file.seek(0))
        return false;
    QByteArray carry;
    while (true) {
        QByteArray piece = carry + file.read(kScanPiece);
        // When read adds nothing, the end of the file or a read error is reached and nothing was
        // found; an empty file gives false at once.
        if (piece.size() == carry.size())
            return false;
        for (const QByteArray &n : needles) {
            // In the case-insensitive mode both the piece and the needle are lowercased again for
            // every piece.
            const bool found = cs == Qt::CaseSensitive ? piece.contains(n) : piece.toLower().contains(n.toLower());
            if (found)
                return true;
        }
        carry = piece.right(longest - 1);
    }
}

// Spreads each ASCII letter into a UTF-16 little-endian unit, a zero byte after each, as compound
// files write their stream names: "VBA" becomes V 0 B 0 A 0.
QByteArray utf16le(const char *latin)
{
    QByteArray out;
    for (const char *c = latin; *c; ++c)
        out.append(*c).append('\0');
    return out;
}

// The names of a ZIP archive's members, from its central directory; false
// when it cannot be read (damaged, ZIP64, too large).
bool zipMembers(QFile &file, QStringList &names, QList<quint32> &offsets)
{
    // The end record is 22 bytes plus a comment of at most 65535 bytes, so only that tail is
    // searched; a smaller file is read whole.
    const qint64 size = file.size();
    const qint64 tailSize = std::min<qint64>(size, 65535 + 22);
    if (!file.seek(size - tailSize))
        return false;
    const QByteArray tail = file.read(tailSize);
    // The last match in the tail is taken as the end record; it must have all 22 bytes after it.
    const qsizetype end = tail.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (end < 0 || end + 22 > tail.size())
        return false;
    const quint32 dirSize = u32(tail, end + 12);
    const quint32 dirOffset = u32(tail, end + 16);
    // An all-ones size or offset is how ZIP64 marks values kept elsewhere, so such archives are
    // refused, as is a directory over 32 MiB or one reaching past the file's end.
    if (dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF || dirSize > kMaxZipDirectory || qint64(dirOffset) + dirSize > size)
        return false;
    if (!file.seek(dirOffset))
        return false;
    const QByteArray dir = file.read(dirSize);
    qint64 at = 0;
    // Each central entry is 46 fixed bytes, then name, extra field and comment, whose lengths sit
    // at 28, 30 and 32; 42 holds the member's local header offset. The walk stops at the first
    // record without the signature, and the names found so far still count.
    while (at + 46 <= dir.size() && dir.mid(at, 4) == QByteArrayLiteral("PK\x01\x02")) {
        const quint16 nameLength = u16(dir, at + 28);
        const qint64 next = at + 46 + nameLength + u16(dir, at + 30) + u16(dir, at + 32);
        // An entry that runs past the directory makes the whole archive unreadable rather than
        // leaving a shortened list.
        if (next > dir.size())
            return false;
        names << QString::fromUtf8(dir.mid(at + 46, nameLength));
        offsets << u32(dir, at + 42);
        at = next;
    }
    return true;
}

// A stored (uncompressed) member's first bytes, as ODF keeps "mimetype".
QByteArray storedMember(QFile &file, quint32 offset, int bytes)
{
    if (!file.seek(offset))
        return QByteArray();
    const QByteArray header = file.read(30);
    // Only a stored member, method 0 at offset 8, is read; a compressed one gives an empty array,
    // which never starts with the OpenDocument prefix.
    if (header.size() < 30 || !header.startsWith(QByteArrayLiteral("PK\x03\x04")) || u16(header, 8) != 0)
        return QByteArray();
    // The data begins after 30 fixed bytes plus the local name and extra field, whose lengths are
    // read from this header, not from the central directory.
    if (!file.seek(qint64(offset) + 30 + u16(header, 26) + u16(header, 28)))
        return QByteArray();
    // At most bytes, capped by the size at offset 18: a 39-byte mimetype asked for with 100 gives
    // 39 bytes.
    return file.read(std::min<qint64>(bytes, u32(header, 18)));
}

AttachmentType identifyZip(QFile &file)
{
    QStringList names;
    QList<quint32> offsets;
    if (!zipMembers(file, names, offsets))
        return type("a ZIP archive that cannot be read", "zip", AttachmentRisk::Ask,
                    "dictkit cannot tell what it holds");
    const auto has = [&](const QString &name) { return names.contains(name, Qt::CaseInsensitive); };
    const auto any = [&](const auto &test) { return std::any_of(names.begin(), names.end(), test); };
    // The checks run from the strictest verdict down: an archive holding both an Android manifest
    // and Office parts is called an app.
    if (has(QStringLiteral("AndroidManifest.xml")) || has(QStringLiteral("classes.dex")))
        return program("an Android app", "apk");
    // One .class entry is enough for a JAR, even without a manifest.
    if (has(QStringLiteral("META-INF/MANIFEST.MF"))
        || any([](const QString &n) { return n.endsWith(QLatin1String(".class"), Qt::CaseInsensitive); }))
        return program("a Java program (JAR)", "jar");
    // Here the folders decide: xl/ gives Excel, then ppt/ gives PowerPoint, and anything else is
    // taken as Word.
    if (has(QStringLiteral("[Content_Types].xml"))) {
        // Macro parts are found by name anywhere in the archive, so "xl/vbaProject.bin" or an
        // activeX folder both count.
        const bool macros = any([](const QString &n) {
            return n.contains(QLatin1String("vbaProject"), Qt::CaseInsensitive)
                || n.contains(QLatin1String("activeX"), Qt::CaseInsensitive);
        });
        const auto under = [&](const char *folder) {
            return any([folder](const QString &n) { return n.startsWith(QLatin1String(folder), Qt::CaseInsensitive); });
        };
        const char *why = "a document with macros can run them when opened";
        if (under("xl/"))
            return macros ? type("an Excel workbook with macros", "xlsm", AttachmentRisk::Ask, why)
                          : type("an Excel workbook", "xlsx");
        if (under("ppt/"))
            return macros ? type("a PowerPoint presentation with macros", "pptm", AttachmentRisk::Ask, why)
                          : type("a PowerPoint presentation", "pptx");
        return macros ? type("a Word document with macros", "docm", AttachmentRisk::Ask, why)
                      : type("a Word document", "docx");
    }
    // indexOf is case-sensitive, unlike has(), and offsets matches names index for index, so
    // offsets[at] is this member's local header.
    if (const qsizetype at = names.indexOf(QStringLiteral("mimetype")); at >= 0) {
        const QByteArray mime = storedMember(file, offsets[at], 100);
        if (mime.startsWith("application/vnd.oasis.opendocument.")) {
            const bool scripts = any([](const QString &n) {
                return n.startsWith(QLatin1String("Basic/"), Qt::CaseInsensitive)
                    || n.startsWith(QLatin1String("Scripts/"), Qt::CaseInsensitive);
            });
            // The part after the prefix picks the extension: "spreadsheet" gives ods, and any kind
            // not listed, text included, gives odt.
            const QByteArray kind = mime.mid(int(std::strlen("application/vnd.oasis.opendocument.")));
            const char *extension = kind.startsWith("spreadsheet") ? "ods"
                : kind.startsWith("presentation")                  ? "odp"
                : kind.startsWith("graphics")                      ? "odg"
                                                                   : "odt";
            if (scripts)
                return type("an OpenDocument file with macros", extension, AttachmentRisk::Ask,
                            "a document with macros can run them when opened");
            return type("an OpenDocument file", extension);
        }
    }
    // No mimetype, or one that is not OpenDocument, leaves a plain archive with no risk; its name
    // can still raise the risk later.
    return type("a ZIP archive", "zip");
}

AttachmentType identifyCompoundFile(QFile &file)
{
    const auto holds = [&](const char *stream) { return fileContains(file, { utf16le(stream) }); };
    // The macro search reads the whole file for any of three names, and each holds() below reads
    // it again.
    const bool macros = fileContains(file, { utf16le("_VBA_PROJECT"), utf16le("Macros"), utf16le("VBA") });
    const char *why = "a document with macros can run them when opened";
    // Word is tested before Excel, so a file holding both stream names is called a Word document.
    if (holds("WordDocument"))
        return macros ? type("a Word 97-2003 document with macros", "doc", AttachmentRisk::Ask, why)
                      : type("a Word 97-2003 document", "doc");
    if (holds("Workbook") || holds("Book"))
        return macros ? type("an Excel 97-2003 workbook with macros", "xls", AttachmentRisk::Ask, why)
                      : type("an Excel 97-2003 workbook", "xls");
    if (holds("PowerPoint Document"))
        return macros ? type("a PowerPoint 97-2003 presentation with macros", "ppt", AttachmentRisk::Ask, why)
                      : type("a PowerPoint 97-2003 presentation", "ppt");
    // Installers (MSI) and other programs' stores share the container.
    return type("a compound file that is no Office document (perhaps an installer)", "bin", AttachmentRisk::Ask,
                "dictkit cannot tell what it does");
}

// Text: no NUL and valid UTF-8 in the first piece.
bool isText(const QByteArray &head)
{
    // A NUL in the head means binary, so UTF-16 text is not counted as text either.
    if (head.contains('\0'))
        return false;
    // The last four bytes of the head are left out, so a character cut at the 64 KiB edge is no
    // error; bytes among them are never checked, whether or not the file goes on.
    QStringDecoder decoder(QStringDecoder::Utf8);
    // A multi-byte character cut at the end of the piece is not an error.
    const QString text = decoder.decode(head.left(head.size() - 4));
    // decode runs only for its effect on hasError; the decoded text is dropped.
    Q_UNUSED(text);
    return !decoder.hasError();
}

AttachmentType identifyText(const QByteArray &head)
{
    QByteArray text = head;
    // A UTF-8 byte order mark is dropped so that "#!" and the first line are seen at the very
    // start.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QByteArray lower = text.toLower();
    // start is lowercased and trimmed, so "#!" after leading blank lines still counts as a script.
    const QByteArray start = lower.trimmed();
    if (start.startsWith("#!"))
        return program("a script (it starts with #!)", "txt");
    // A desktop entry's group comes after its comments and blank lines.
    for (const QByteArray &line : lower.split('\n')) {
        // Only the first line that is neither blank nor a comment decides; any other line there
        // ends the search.
        const QByteArray l = line.trimmed();
        if (l.isEmpty() || l.startsWith('#'))
            continue;
        if (l == "[desktop entry]")
            return program("a desktop entry (a launcher that runs a command)", "desktop");
        if (l == "[internetshortcut]")
            return program("an internet shortcut", "url");
        break;
    }
    // Judged over the whole head: a <script tag, a javascript: link or an on...= attribute inside
    // a tag, such as <img onload=...>.
    const bool script = lower.contains("<script") || lower.contains("javascript:")
        || QRegularExpression(QStringLiteral("<[^>]*\\son[a-z]+\\s*="))
               .match(QString::fromUtf8(lower))
               .hasMatch();
    // An SVG with <html anywhere in the head is judged as HTML below.
    if (lower.contains("<svg") && !lower.contains("<html"))
        return script ? type("an SVG image with scripts", "svg", AttachmentRisk::Ask, "its scripts run in the web browser")
                      : type("an SVG image", "svg");
    // Any of these tags anywhere makes it HTML with Ask, whether or not scripts were found.
    for (const char *tag : { "<!doctype html", "<html", "<head", "<body", "<iframe", "<frameset", "<script" })
        if (lower.contains(tag))
            return type("an HTML page", "html", AttachmentRisk::Ask, "a web page can run scripts in the web browser");
    if (start.startsWith("{\\rtf"))
        return type("an RTF document", "rtf");
    if (start.startsWith("<?xml"))
        return type("an XML document", "xml");
    // Empty only after the byte order mark is dropped; a file of blanks alone is plain text.
    if (text.isEmpty())
        return type("an empty file", "txt");
    return type("plain text", "txt");
}

AttachmentType identifyContent(QFile &file)
{
    // Read from the current position, the start just after opening; the later searches seek on
    // their own.
    const QByteArray head = file.read(kHeadBytes);
    const auto starts = [&](const QByteArray &magic) { return head.startsWith(magic); };
    // Program signatures come first, so no later check can give an executable a milder verdict.
    if (starts("\x7F" "ELF"))
        return program("an ELF executable (a Linux program or library)", "elf");
    if (starts("MZ"))
        return program("a Windows program (EXE or DLL)", "exe");
    if (starts("\xCA\xFE\xBA\xBE"))
        return program("a Java class or macOS program", "class");
    for (const char *macho : { "\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF", "\xCE\xFA\xED\xFE", "\xCF\xFA\xED\xFE" })
        if (starts(QByteArray(macho, 4)))
            return program("a macOS program", "macho");
    // The signature holds zero bytes, so its length is given; a C string would end at the first
    // zero.
    if (starts(QByteArray("\x4C\x00\x00\x00\x01\x14\x02\x00", 8)))
        return program("a Windows shortcut (it can run any program)", "lnk");
    if (starts("%PDF-")) {
        // "/JS" also matches inside "/JavaScript"; the whole PDF is searched, not only its head.
        if (fileContains(file, { "/JavaScript", "/JS", "/Launch" }))
            return type("a PDF document with scripts or launch actions", "pdf", AttachmentRisk::Ask,
                        "its scripts or launch actions can run when it is opened");
        return type("a PDF document", "pdf");
    }
    if (starts("\x89PNG\r\n\x1A\n"))
        return type("a PNG image", "png");
    if (starts("\xFF\xD8\xFF"))
        return type("a JPEG image", "jpg");
    if (starts("GIF87a") || starts("GIF89a"))
        return type("a GIF image", "gif");
    // "BM" alone is two letters any text may begin with: the header's size too.
    if (starts("BM") && u32(head, 14) >= 12 && u32(head, 14) <= 124)
        return type("a BMP image", "bmp");
    // The zero bytes belong to the signatures, so the length is given explicitly.
    if (starts(QByteArray("II*\0", 4)) || starts(QByteArray("MM\0*", 4)))
        return type("a TIFF image", "tif");
    if (starts("RIFF") && head.mid(8, 4) == "WEBP")
        return type("a WebP image", "webp");
    if (starts("RIFF") && head.mid(8, 4) == "WAVE")
        return type("a WAV recording", "wav");
    if (starts("OggS"))
        return type("an Ogg recording", "ogg");
    if (starts("fLaC"))
        return type("a FLAC recording", "flac");
    if (starts("ID3"))
        return type("an MP3 recording", "mp3");
    // The second form is an archive that starts with its end record, an empty one; zipMembers then
    // finds no members and it is a plain ZIP.
    if (starts("PK\x03\x04") || starts("PK\x05\x06"))
        return identifyZip(file);
    if (starts("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return identifyCompoundFile(file);
    // What is left and free of NUL and bad UTF-8 goes to the text checks; everything else asks.
    if (isText(head))
        return identifyText(head);
    return type("data of a type dictkit does not know", "bin", AttachmentRisk::Ask, "dictkit cannot tell what it does");
}

struct NamedType {
    const char *extension;
    const char *what;
};

// Names that claim a type whose handler runs code. The list is what
// desktops and their handlers run or script; the name alone never makes a
// file safe, it only makes the question come.
constexpr NamedType kCodeNames[] = {
    { "desktop", "a desktop entry" }, { "sh", "a shell script" },     { "bash", "a shell script" },
    { "zsh", "a shell script" },      { "csh", "a shell script" },    { "command", "a shell script" },
    { "py", "a Python script" },      { "pl", "a Perl script" },      { "rb", "a Ruby script" },
    { "php", "a PHP script" },        { "js", "a JavaScript file" },  { "jse", "a JavaScript file" },
    { "mjs", "a JavaScript file" },   { "jar", "a Java program" },    { "class", "a Java class" },
    { "exe", "a Windows program" },   { "com", "a Windows program" }, { "scr", "a Windows program" },
    { "msi", "a Windows installer" }, { "bat", "a batch file" },      { "cmd", "a batch file" },
    { "ps1", "a PowerShell script" }, { "vbs", "a VBScript file" },   { "vbe", "a VBScript file" },
    { "wsf", "a Windows script" },    { "hta", "an HTML application" }, { "lnk", "a Windows shortcut" },
    { "url", "an internet shortcut" }, { "reg", "a registry file" },  { "appimage", "a Linux program" },
    { "run", "a Linux installer" },   { "bin", "a program" },         { "elf", "a Linux program" },
    { "so", "a Linux library" },      { "deb", "a Debian package" },  { "rpm", "an RPM package" },
    { "apk", "an Android app" },      { "html", "an HTML page" },     { "htm", "an HTML page" },
    { "xhtml", "an HTML page" },      { "shtml", "an HTML page" },    { "mht", "a web archive" },
    { "mhtml", "a web archive" },     { "svg", "an SVG image" },      { "svgz", "an SVG image" },
    { "docm", "a Word document with macros" }, { "dotm", "a Word template with macros" },
    { "xlsm", "an Excel workbook with macros" }, { "xltm", "an Excel template with macros" },
    { "xlam", "an Excel add-in" },    { "pptm", "a PowerPoint presentation with macros" },
    { "potm", "a PowerPoint template with macros" }, { "ppsm", "a PowerPoint show with macros" },
};

} // namespace

// An unreadable file asks; otherwise content decides first, and the given name can only turn None
// into Ask, never lower a verdict.
AttachmentType IdentifyAttachment(const QString &path, const QString &givenName)
{
    QFile file(path);
    AttachmentType found = file.open(QIODevice::ReadOnly)
        ? identifyContent(file)
        : type("a file that cannot be read", "bin", AttachmentRisk::Ask, "dictkit cannot tell what it does");
    if (found.risk != AttachmentRisk::None)
        return found;
    // Harmless bytes under a name that claims code: the sender meant it to
    // run, or a handler chosen by the name would try.
    const QString suffix = QFileInfo(givenName).suffix().toLower();
    // A name matching the detected type keeps it: "logo.svg" holding a script-free SVG stays None
    // though svg is in the list, while plain text named "notes.sh" becomes Ask.
    if (suffix == found.extension)
        return found;
    for (const NamedType &named : kCodeNames)
        if (suffix == QLatin1String(named.extension)) {
            found.risk = AttachmentRisk::Ask;
            // For "notes.sh" this reads: its name calls it a shell script (.sh), which runs code.
            found.reason = QStringLiteral("its name calls it %1 (.%2), which runs code").arg(QString::fromUtf8(named.what), suffix);
            break;
        }
    return found;
}

// Keeps only letters, digits, blanks, hyphens and underscores of the given base name and always
// ends it with the detected extension, so the given suffix never chooses the type.
QString SafeAttachmentName(const QString &givenName, const AttachmentType &type)
{
    // Only the last part of a path, in either separator: it came from another machine.
    QString base = QFileInfo(QString(givenName).replace(QLatin1Char('\\'), QLatin1Char('/'))).completeBaseName();
    // completeBaseName drops only the last suffix: "report.pdf.exe" leaves "report.pdf", whose dot
    // becomes "_".
    QString safe;
    for (const QChar c : base)
        safe += c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_') ? c : QLatin1Char('_');
    // Blanks are trimmed only at the ends, then the name is cut to 80 characters.
    safe = safe.trimmed().left(80);
    // An empty name, or one starting with "-", gets "attachment" in front: "-rf" becomes
    // "attachment-rf".
    if (safe.isEmpty() || safe.startsWith(QLatin1Char('-')))
        safe.prepend(QStringLiteral("attachment"));
    // "..\x\Bad name!.exe" holding plain text becomes "../x/Bad name!.exe", then "Bad name!", then
    // "Bad name_.txt".
    return safe + QLatin1Char('.') + (type.extension.isEmpty() ? QStringLiteral("bin") : type.extension);
}

} // namespace recorder
