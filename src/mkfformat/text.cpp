// Text rules of the library: UTF-8 checks, what makes a plain inner file name
// (and which names SQLite keeps beside a file), what makes a marker key, and
// copying text out into a caller's buffer.
#include "mkfformat/mkffile.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace mkf {

namespace {

// The code point starting at text[i] and its length; length 0 when the
// bytes there are not well-formed UTF-8 (overlong forms and surrogates too).
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t &cp)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    std::size_t length;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// Names that SQLite, or this library, gives a meaning of their own beside
// another file. SQLite takes "<db>-journal" for a hot journal and rolls it
// into <db> at the next open; "<db>-wal" and "<db>-shm" are a write-ahead log
// and its index, "<db>-mj" and hex digits a super-journal that journals point
// to; outputs are written under ".~mkf-" names before they are renamed into
// place. Extracted beside a dictation file, an inner file of such a name could
// rewrite it, so none of them is plain, whatever it follows. Letter case and
// trailing dots and blanks are ignored, as FAT volumes and SMB shares ignore
// them when they look a name up.
bool isSidecarName(std::string_view name)
{
    std::string folded(name);
    while (!folded.empty() && (folded.back() == '.' || folded.back() == ' '))
        folded.pop_back();
    for (char &c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    const std::string_view n = folded;
    for (const std::string_view suffix : { "-journal", "-wal", "-shm" }) {
        if (n.size() >= suffix.size() && n.substr(n.size() - suffix.size()) == suffix)
            return true;
    }
    const std::size_t mj = n.rfind("-mj");
    if (mj != std::string_view::npos && mj + 3 < n.size()
        && std::all_of(n.begin() + std::ptrdiff_t(mj + 3), n.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return true;
    return n.substr(0, 6) == ".~mkf-";
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t n = decodeUtf8(text, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

bool isPlainName(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name == ".")
        return false;
    if (name.find("..") != std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp;
        const std::size_t n = decodeUtf8(name, i, cp);
        if (n == 0)
            return false;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '/' || cp == '\\')
            return false;
        i += n;
    }
    return !isSidecarName(name);
}

bool isMarkerKey(std::string_view key)
{
    if (key.empty() || key.size() > 64)
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '{' || c == '}';
    });
}

namespace {

std::size_t copyOutUpTo(std::string_view text, char *buffer, std::int32_t size, std::size_t limit)
{
    if (!buffer || size <= 0)
        return 0;
    std::size_t keep = std::min<std::size_t>({ text.size(), std::size_t(size), limit });
    if (keep < text.size()) {
        // Never end inside a UTF-8 sequence: step back over continuation bytes
        // to the start of the cut character.
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
            --keep;
    }
    if (keep > 0)
        std::memcpy(buffer, text.data(), keep);
    if (keep < std::size_t(size))
        buffer[keep] = '\0';
    return keep;
}

} // namespace

std::int16_t copyOut(std::string_view text, char *buffer, std::int32_t size)
{
    return std::int16_t(copyOutUpTo(text, buffer, size, 32767));
}

std::int32_t copyOutLong(std::string_view text, char *buffer, std::int32_t size)
{
    return std::int32_t(copyOutUpTo(text, buffer, size, std::size_t(size > 0 ? size : 0)));
}

} // namespace mkf
