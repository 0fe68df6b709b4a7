// What an attachment received in a dictation really is, and whether the
// typist's desktop may open it. A file comes from another machine under a
// name its sender chose: the name says what the sender wants it taken for,
// the bytes what a handler will do with it. Both are read, and what opens
// is named by its bytes: a program called "report.pdf" is still a program.
#pragma once

#include <QString>

namespace recorder {

enum class AttachmentRisk {
    // A document or picture that a viewer shows: opened without asking.
    None,
    // Something whose usual handler can run code it carries (an HTML page,
    // a document with macros or scripts), or whose bytes dictkit cannot
    // tell, or whose name claims a type that runs code: opened only when
    // the typist says so.
    Ask,
    // A program: an executable, a script, a desktop entry, a Java archive.
    // Never opened from a dictation.
    Program,
};

struct AttachmentType {
    QString description; // "a PDF document", "an ELF executable", ...
    QString extension;   // what a file of this type is named with, no dot: "pdf"
    AttachmentRisk risk = AttachmentRisk::None;
    // Why the risk is what it is, for the question or the refusal; empty
    // for None. "it runs scripts in the web browser", ...
    QString reason;
};

// Reads the file at path (the attachment as extracted) and judges it,
// together with givenName, the name the sender stored it under. A file
// that cannot be read is of unknown type (Ask).
AttachmentType IdentifyAttachment(const QString &path, const QString &givenName);

// A file name for the attachment that can be used as it is: the given
// name's base with anything but letters, digits, spaces, '-' and '_'
// replaced, cut to a sensible length, and the extension of its real type.
QString SafeAttachmentName(const QString &givenName, const AttachmentType &type);

} // namespace recorder
