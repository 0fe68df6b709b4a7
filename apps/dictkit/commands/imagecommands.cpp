// dictkit image convert: re-encode an image file as PNG, JPEG or BMP with the
// image converter the marker compaction uses.
#include "commands/commands.h"

#include "cli/output.h"
#include "images/imagexdriver.h"

#include <QFileInfo>
#include <QJsonObject>

using namespace cli;

namespace {

// The format is judged by the suffix, case-insensitively: "a.JPEG" gives "jpg", and an unknown or
// missing suffix gives an empty string.
QString formatOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return QStringLiteral("png");
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    if (suffix == QLatin1String("bmp"))
        return QStringLiteral("bmp");
    return QString();
}

// --format is lower-cased and "jpeg" folded into "jpg" before it is validated. It is validated
// only when given; otherwise the output's suffix decides.
int convert(Invocation &call)
{
    const QString in = call.argument(0);
    const QString out = call.argument(1);
    QString format = call.value(QStringLiteral("format")).toLower();
    if (format == QLatin1String("jpeg"))
        format = QStringLiteral("jpg");
    if (call.isSet(QStringLiteral("format")) && format != QLatin1String("png") && format != QLatin1String("jpg")
        && format != QLatin1String("bmp"))
        throw UsageError(QStringLiteral("--format is png, jpg or bmp, not '%1'.").arg(call.value(QStringLiteral("format"))));
    if (format.isEmpty())
        format = formatOf(out);
    if (format.isEmpty())
        throw UsageError(QStringLiteral("cannot tell the format from \"%1\"; name it .png, .jpg or .bmp, or pass --format.").arg(out));
    if (!QFileInfo(in).isFile())
        throw CommandError(QStringLiteral("no such file: %1").arg(in));
    // A missing output has an empty canonical path, so this stops only an output that already
    // exists and is the input file.
    if (QFileInfo(in).canonicalFilePath() == QFileInfo(out).canonicalFilePath())
        throw UsageError(QStringLiteral("the output would replace the input; name another file."));

    // The shared converter has to be Initialise'd before any Convert call.
    ImageXDriver &images = ImageXDriver::instance();
    if (!images.Initialise())
        throw CommandError(QStringLiteral("the image control could not be started"));
    const Boolean ok = format == QLatin1String("png") ? images.ConvertToPng(in, out)
                     : format == QLatin1String("jpg") ? images.ConvertToJpg(in, out)
                                                      : images.ConvertToBmp(in, out);
    if (!ok) {
        // The failure text comes from the image control's last status, or a fixed phrase when
        // there is no control.
        const char *why = images.imageControl() ? imagecontrol::statusText(images.imageControl()->lastStatus()) : "no image control";
        throw CommandError(QStringLiteral("cannot convert %1 to %2: %3").arg(in, out, QString::fromUtf8(why)));
    }
    // Both sizes are read only after a successful conversion, so the output exists by then.
    const qint64 before = QFileInfo(in).size();
    const qint64 after = QFileInfo(out).size();
    if (call.json())
        call.out().writeJson(QJsonObject { { QStringLiteral("input"), in }, { QStringLiteral("output"), out },
                                           { QStringLiteral("format"), format }, { QStringLiteral("inputSize"), before },
                                           { QStringLiteral("outputSize"), after } });
    else
        call.out().line(QStringLiteral("%1 (%2 bytes) -> %3 (%4 bytes, %5)").arg(in).arg(before).arg(out).arg(after).arg(format));
    return kExitOk;
}

} // namespace

// The only subcommand takes exactly two arguments, IN and OUT; functions is set to false on this
// command.
Command imageCommand()
{
    Command image { QStringLiteral("image"), {}, QStringLiteral("Convert images between PNG, JPEG and BMP.") };
    image.functions = false;
    image.add({ QStringLiteral("convert"), QStringLiteral("IN OUT"),
                QStringLiteral("Convert an image file (PNG, JPEG or BMP) to PNG, JPEG or BMP."),
                QStringLiteral("The format follows OUT's extension unless --format names it. Example:\n"
                               "  dictkit image convert capture.bmp capture.png"),
                { { QStringLiteral("format"), QStringLiteral("png|jpg|bmp"), QStringLiteral("the format to write") },
                  jsonOption() },
                2, 2, convert });
    return image;
}
