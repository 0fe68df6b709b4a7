// Field files: the fields of a dictation as UTF-8 text, for exchange with
// other programs. The layout (frozen, since such files outlive us):
//
//   MKF-FIELDS 1
//   <name> TAB <value>      one line per field, in the dictation's order
//
// Backslash, tab, line feed and carriage return inside a name or value are
// written as \\ \t \n \r; no other escape exists. Lines end in LF (CR LF is
// read too).
#include "mkfformat/mkffile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace mkf {

namespace {

constexpr std::string_view kHeader = "MKF-FIELDS 1";
constexpr std::int64_t kMaxFieldFileBytes = 64 * 1024 * 1024;

// Appends text with only the four escapes; every other byte, UTF-8 included, passes unchanged, so
// "a<TAB>b" becomes "a\tb".
void escapeInto(std::string &out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

// Reverses escapeInto. A lone backslash at the end or any other escape, such as "\x", gives false,
// and the caller then refuses the whole file.
bool unescape(std::string_view text, std::string &out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

} // namespace

// Every line is parsed and checked before the change begins, so a file with any bad line leaves
// the dictation's fields untouched.
MkfStatus readFieldFile(File &file, const char *path)
{
    MkfStatus status;
    std::string text;
    std::size_t got = 0;
    {
        const SourceFile source(path, status);
        if (!source.isOpen())
            return status;
        struct stat st;
        // A failed fstat is reported as MKF_TOO_LARGE too; the cap keeps the whole text in memory
        // at once.
        if (::fstat(source.fd(), &st) != 0 || st.st_size > kMaxFieldFileBytes)
            return MKF_TOO_LARGE;
        text.resize(std::size_t(st.st_size));
        status = readFull(source.fd(), text.data(), text.size(), got);
    }
    if (status != MKF_OK)
        return status;
    // A file that shrank during the read keeps only the bytes actually read.
    text.resize(got);
    if (!isValidUtf8(text))
        return MKF_FIELD_FILE;

    // Read everything before changing anything.
    std::vector<std::pair<std::string, std::string>> fields;
    std::string_view rest = text;
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a line feed is still read.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first) {
            // A blank or missing first line is not the header, so such a file is refused.
            if (line != kHeader)
                return MKF_FIELD_FILE;
            first = false;
            continue;
        }
        // Blank lines after the header are skipped rather than refused.
        if (line.empty())
            continue;
        const std::size_t tab = line.find('\t');
        // Exactly one tab per line: a tab inside a name or value must be written as \t.
        if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos)
            return MKF_FIELD_FILE;
        std::string name, value;
        // An empty name is refused; an empty value is kept.
        if (!unescape(line.substr(0, tab), name) || !unescape(line.substr(tab + 1), value) || name.empty())
            return MKF_FIELD_FILE;
        fields.emplace_back(std::move(name), std::move(value));
    }
    // An empty file has no header and is refused.
    if (first)
        return MKF_FIELD_FILE;

    Change change(file);
    if (change.status() != MKF_OK)
        return change.status();
    for (const auto &[name, value] : fields) {
        // The first failing putField stops the loop, and its status is what finish is given.
        if ((status = putField(file, name, value)) != MKF_OK)
            break;
    }
    return change.finish(status);
}

MkfStatus writeFieldFile(File &file, const char *path)
{
    if (!path || !*path)
        return MKF_BAD_ARGUMENT;
    // The header line is written even when the dictation has no fields.
    std::string text(kHeader);
    text += '\n';
    {
        Query q(file, "SELECT name, value FROM fields ORDER BY id");
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            escapeInto(text, q.text(0));
            text += '\t';
            escapeInto(text, q.text(1));
            text += '\n';
        }
        // A read error before the output is opened means no file is created at all.
        if (rc != SQLITE_DONE)
            return statusFromSqlite(rc);
    }
    OutputFile out;
    MkfStatus status = out.open(path);
    if (status == MKF_OK)
        status = writeAll(out.fd(), text.data(), text.size());
    // Only a complete write is committed; otherwise the OutputFile's destructor removes the
    // temporary file and the target is never touched.
    return status == MKF_OK ? out.commit() : status;
}

} // namespace mkf
