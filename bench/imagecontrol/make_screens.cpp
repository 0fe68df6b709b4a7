// Makes screen-capture-like BMP files for the image conversion benchmark:
// a wallpaper photo with noise, windows with title bars, menus, text in a
// small repeated glyph set, buttons, icons and a chart. At 1920x1080 in each
// layout that capture tools write: 24-bit, 32-bit (alpha byte 0, as captures
// store it), 32-bit bit fields, 24-bit top-down, and a window capture in a
// V5 header with real alpha (a soft shadow around the window); at 3840x2160
// 24- and 32-bit; a 16x16 crop (where start-up is all there is); and flat UI
// captures with few colours, as an 8-bit paletted 640x480 and as a 24-bit
// 1920x1080. Deterministic: the same files on every run, so runs compare.
// Usage: make_screens OUTDIR
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each screen seeds its own generator, so every run draws the same pictures. next() xor-shifts the
// 64-bit state three times and returns the state's bits from bit 11 up, cut to 32 bits.
struct Rng {
    uint64_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 11);
    }
    // Both ends are included: range(2, 9) takes next() modulo 8 and adds 2.
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};

struct Rgb {
    uint8_t r, g, b;
};

class Screen {
public:
    // Pixels are row-major: (x, y) is at index y * width + x.
    Screen(int w, int h) : width(w), height(h), pixels(size_t(w) * h) { }

    void set(int x, int y, Rgb c)
    {
        // Points off the screen are dropped, so windows, shadows and text may run past the edges;
        // fill and frame rely on this.
        if (x >= 0 && y >= 0 && x < width && y < height)
            pixels[size_t(y) * width + x] = c;
    }
    void fill(int x0, int y0, int w, int h, Rgb c)
    {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                set(x, y, c);
    }
    void frame(int x0, int y0, int w, int h, Rgb c)
    {
        // Four one-pixel fills; each corner is drawn twice.
        fill(x0, y0, w, 1, c);
        fill(x0, y0 + h - 1, w, 1, c);
        fill(x0, y0, 1, h, c);
        fill(x0 + w - 1, y0, 1, h, c);
    }

    int width, height;
    std::vector<Rgb> pixels;
    // Indexed like pixels; only shadowed() fills it.
    std::vector<uint8_t> alpha;   // empty: opaque
    bool flat = false;            // no photo, no gradients: a UI of few colours
};

// 64 glyphs of 6x10 pixels, made once: text repeats its letters, as real text does.
std::vector<uint16_t> makeGlyphs(Rng &rng)
{
    std::vector<uint16_t> glyphs(64 * 10);
    for (auto &row : glyphs)
        row = uint16_t(rng.next() & 0x3F & rng.next());
    return glyphs;
}

void text(Screen &s, const std::vector<uint16_t> &glyphs, Rng &rng, int x0, int y0, int maxWidth, Rgb ink, int scale)
{
    int x = x0;
    // Each glyph advances 7*scale (6 wide plus a gap), and each word adds 5*scale more. A glyph
    // starts only while x is below x0 + maxWidth - 7*scale: with maxWidth 80 at scale 1, a single
    // word reaches at most 11 glyphs, at x0 through x0+70.
    while (x < x0 + maxWidth - 7 * scale) {
        const int word = rng.range(2, 9);
        for (int c = 0; c < word && x < x0 + maxWidth - 7 * scale; ++c) {
            const int g = rng.range(0, 63);
            for (int gy = 0; gy < 10; ++gy)
                for (int gx = 0; gx < 6; ++gx)
                    if (glyphs[size_t(g) * 10 + gy] & (1 << gx))
                        s.fill(x + gx * scale, y0 + gy * scale, scale, scale, ink);
            x += 7 * scale;
        }
        x += 5 * scale;
    }
}

void wallpaper(Screen &s, Rng &rng)
{
    // A single colour keeps flat screens within the 256 colours of the paletted layout.
    if (s.flat) {
        s.fill(0, 0, s.width, s.height, { 58, 110, 165 });
        return;
    }
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const double u = double(x) / s.width, v = double(y) / s.height;
            // wave lies in 0..1, and noise is next() % 13 - 6, so -6..6. The clamp keeps each
            // channel within 0..255 after the noise.
            const double wave = std::sin(u * 9.0 + std::cos(v * 7.0) * 2.0) * 0.5 + 0.5;
            const int noise = int(rng.next() % 13) - 6;
            auto clamp = [](int value) { return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); };
            s.set(x, y, { clamp(int(40 + 90 * wave * (1 - v)) + noise), clamp(int(70 + 80 * v + 40 * wave) + noise),
                          clamp(int(120 + 100 * u * wave) + noise) });
        }
    }
}

void window(Screen &s, const std::vector<uint16_t> &glyphs, Rng &rng, int x0, int y0, int w, int h, int scale)
{
    const Rgb title = { uint8_t(rng.range(30, 90)), uint8_t(rng.range(60, 120)), uint8_t(rng.range(140, 220)) };
    // The shadow is drawn first, offset down and right; the window drawn over it leaves only a
    // strip of 6*scale below and to the right.
    s.fill(x0 + 6 * scale, y0 + 6 * scale, w, h, { 20, 20, 30 });                 // shadow
    s.fill(x0, y0, w, h, { 246, 246, 246 });
    s.fill(x0, y0, w, 28 * scale, title);
    text(s, glyphs, rng, x0 + 10 * scale, y0 + 9 * scale, w / 3, { 255, 255, 255 }, scale);
    // Three title-bar buttons run from the right edge; the first, rightmost one is red.
    for (int b = 0; b < 3; ++b)
        s.fill(x0 + w - (b + 1) * 26 * scale, y0 + 6 * scale, 18 * scale, 16 * scale, b == 0 ? Rgb { 220, 60, 50 } : Rgb { 200, 200, 210 });
    s.fill(x0, y0 + 28 * scale, w, 22 * scale, { 232, 232, 236 });                // menu bar
    text(s, glyphs, rng, x0 + 8 * scale, y0 + 34 * scale, w - 16 * scale, { 40, 40, 40 }, scale);
    s.frame(x0, y0, w, h, { 120, 120, 130 });

    int y = y0 + 60 * scale;
    // One window in three is a chart, which fills the client area and returns; the others get rows
    // down to near the bottom.
    const int kind = rng.range(0, 2);
    if (kind == 2) {   // a chart with a grid
        const int cw = w - 40 * scale, ch = h - 90 * scale;
        for (int gx = 0; gx < cw; gx += 40 * scale)
            s.fill(x0 + 20 * scale + gx, y, 1, ch, { 220, 220, 225 });
        for (int gy = 0; gy < ch; gy += 30 * scale)
            s.fill(x0 + 20 * scale, y + gy, cw, 1, { 220, 220, 225 });
        for (int bar = 0; bar * 30 * scale < cw - 30 * scale; ++bar) {
            const int bh = rng.range(ch / 8, ch - 10);
            // Bars stand on the baseline y+ch. The red channel is 60 + (bar*7 % 150), since %
            // binds as tightly as *, so it cycles between 60 and 209.
            s.fill(x0 + 30 * scale + bar * 30 * scale, y + ch - bh, 18 * scale, bh, { uint8_t(60 + bar * 7 % 150), 140, 200 });
        }
        return;
    }
    while (y < y0 + h - 30 * scale) {
        // One row in ten is buttons. Of the rest, one in eight is an icon with text, so 9/80 of
        // all rows; the others are plain text.
        if (rng.range(0, 9) == 0) {   // a row of buttons
            for (int b = 0; b < 4; ++b) {
                const int bx = x0 + 20 * scale + b * 110 * scale;
                // A button that would cross the window's right edge is not drawn, and neither is
                // any after it.
                if (bx + 100 * scale > x0 + w)
                    break;
                s.fill(bx, y, 100 * scale, 24 * scale, { 225, 228, 235 });
                s.frame(bx, y, 100 * scale, 24 * scale, { 150, 150, 160 });
                text(s, glyphs, rng, bx + 10 * scale, y + 7 * scale, 80 * scale, { 20, 20, 20 }, scale);
            }
            y += 34 * scale;
        } else if (rng.range(0, 7) == 0) {   // an icon and a line of text
            for (int iy = 0; iy < 32 * scale; ++iy)
                for (int ix = 0; ix < 32 * scale; ++ix)
                    s.set(x0 + 16 * scale + ix, y + iy, s.flat ? Rgb { 200, uint8_t(80 + iy / (8 * scale) * 30), 60 }
                                                               : Rgb { uint8_t(200 - ix * 3 / scale), uint8_t(80 + iy * 4 / scale), 60 });
            text(s, glyphs, rng, x0 + 60 * scale, y + 11 * scale, w - 80 * scale, { 30, 30, 30 }, scale);
            y += 40 * scale;
        } else {
            text(s, glyphs, rng, x0 + 16 * scale, y, rng.range(w / 3, w - 32 * scale), { 30, 30, 30 }, scale);
            y += 16 * scale;
        }
    }
}

// How a capture tool lays out the file.
enum class Layout { Rgb24, Rgb32, Bitfields32, TopDown24, V5Alpha32, Paletted8 };

bool writeBmp(const Screen &s, const std::string &path, Layout layout)
{
    const int bits = layout == Layout::Paletted8 ? 8 : (layout == Layout::Rgb24 || layout == Layout::TopDown24) ? 24 : 32;
    std::vector<Rgb> palette;
    std::vector<uint8_t> indices;
    if (layout == Layout::Paletted8) {
        indices.resize(s.pixels.size());
        for (size_t i = 0; i < s.pixels.size(); ++i) {
            const Rgb c = s.pixels[i];
            // The palette is built in first-seen order by linear search; each pixel's index is its
            // colour's place in the palette. More than 256 colours fails before any file is
            // opened.
            size_t k = 0;
            while (k < palette.size() && (palette[k].r != c.r || palette[k].g != c.g || palette[k].b != c.b))
                ++k;
            if (k == palette.size()) {
                if (palette.size() == 256) {
                    std::fprintf(stderr, "make_screens: more than 256 colours for %s\n", path.c_str());
                    return false;
                }
                palette.push_back(c);
            }
            indices[i] = uint8_t(k);
        }
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const int bytes = bits / 8;
    // Each row is padded to a multiple of 4 bytes: a width of 5 at 24 bits is 15 bytes, rounded up
    // to 16.
    const uint32_t stride = (uint32_t(s.width) * bytes + 3) & ~3u;
    const uint32_t imageSize = stride * uint32_t(s.height);
    // 124 is the size of a V5 info header and 40 the size of the basic one; the 14-byte file
    // header comes before either.
    const uint32_t infoSize = layout == Layout::V5Alpha32 ? 124 : 40;
    // After a 40-byte header, bit fields need three 4-byte masks, and a palette needs 4 bytes per
    // colour.
    const uint32_t extra = layout == Layout::Bitfields32 ? 12 : layout == Layout::Paletted8 ? 4 * uint32_t(palette.size()) : 0;
    const uint32_t offset = 14 + infoSize + extra;
    std::vector<uint8_t> header(offset, 0);
    // All BMP fields are little-endian.
    auto put32 = [&](uint32_t at, uint32_t v) { for (int i = 0; i < 4; ++i) header[at + i] = uint8_t(v >> (8 * i)); };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, offset + imageSize);
    put32(10, offset);
    put32(14, infoSize);
    put32(18, uint32_t(s.width));
    // A negative height marks rows stored top row first; the row loop below follows the same
    // choice.
    put32(22, layout == Layout::TopDown24 ? uint32_t(-s.height) : uint32_t(s.height));
    header[26] = 1;
    header[28] = uint8_t(bits);
    // Compression 3 means bit fields, which take the masks written at 54; 0 means plain RGB.
    put32(30, layout == Layout::Bitfields32 || layout == Layout::V5Alpha32 ? 3 : 0);
    put32(34, imageSize);
    if (layout == Layout::Bitfields32 || layout == Layout::V5Alpha32) {
        put32(54, 0x00FF0000);
        put32(58, 0x0000FF00);
        put32(62, 0x000000FF);
    }
    if (layout == Layout::V5Alpha32) {
        put32(66, 0xFF000000);
        put32(70, 0x73524742);   // 'sRGB'
        put32(14 + 108, 4);      // rendering intent: pictures
    }
    if (layout == Layout::Paletted8) {
        put32(46, uint32_t(palette.size()));
        for (size_t k = 0; k < palette.size(); ++k) {
            // Palette entries are stored blue, green, red, with the fourth byte left at zero.
            header[54 + 4 * k] = palette[k].b;
            header[55 + 4 * k] = palette[k].g;
            header[56 + 4 * k] = palette[k].r;
        }
    }
    std::fwrite(header.data(), 1, header.size(), f);
    std::vector<uint8_t> row(stride, 0);
    for (int i = 0; i < s.height; ++i) {
        // Bottom-up is the default: the first row in the file is the screen's last.
        const int y = layout == Layout::TopDown24 ? i : s.height - 1 - i;
        for (int x = 0; x < s.width; ++x) {
            const size_t at = size_t(y) * s.width + x;
            if (layout == Layout::Paletted8) {
                row[size_t(x)] = indices[at];
                continue;
            }
            const Rgb c = s.pixels[at];
            uint8_t *p = row.data() + size_t(x) * bytes;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            if (bytes == 4)
                p[3] = layout == Layout::V5Alpha32 && !s.alpha.empty() ? s.alpha[at] : 0;
        }
        std::fwrite(row.data(), 1, stride, f);
    }
    return std::fclose(f) == 0;
}

// A capture of one window with its shadow, as window-capture tools write
// it: the screen inside, a black shadow fading to transparent around it.
void shadowed(Screen &s)
{
    // At 1080 high the margin is 90 pixels and the fade 67. dx and dy are how far a pixel lies
    // outside the inner rectangle; pixels inside keep their picture.
    const int margin = s.height / 12, fade = margin * 3 / 4;
    s.alpha.assign(s.pixels.size(), 255);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const int dx = std::max({ margin - x, x - (s.width - 1 - margin), 0 });
            const int dy = std::max({ margin - y, y - (s.height - 1 - margin), 0 });
            if (dx == 0 && dy == 0)
                continue;
            const double d = std::sqrt(double(dx) * dx + double(dy) * dy);
            const size_t at = size_t(y) * s.width + x;
            s.pixels[at] = { 0, 0, 0 };
            // Opacity starts near 110 at the inner edge and falls off quadratically to 0 at the
            // fade distance: d=33 gives 110*(1-33/67)^2 ≈ 28. Beyond the fade, pixels are fully
            // transparent.
            s.alpha[at] = uint8_t(d >= fade ? 0 : 110 * (1 - d / fade) * (1 - d / fade));
        }
    }
}

// Bounds are not checked: the rectangle must lie inside the source. The 16x16 crop at (1900, 400)
// does, within 1920x1080.
Screen crop(const Screen &from, int x0, int y0, int w, int h)
{
    Screen s(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s.pixels[size_t(y) * w + x] = from.pixels[size_t(y0 + y) * from.width + x0 + x];
    return s;
}

Screen makeScreen(int w, int h, bool flat = false)
{
    // The seed depends on width and flatness, so each screen is different but the same on every
    // run.
    Rng rng { 0x9E3779B97F4A7C15ull ^ uint64_t(w) ^ (flat ? 0xF1A7u : 0u) };
    const auto glyphs = makeGlyphs(rng);
    // 4K screens draw everything at double size, so they look like the 1920-wide screen at twice
    // the resolution.
    const int scale = w >= 3840 ? 2 : 1;
    Screen s(w, h);
    s.flat = flat;
    wallpaper(s, rng);
    // Windows cover most of the screen, as they do while someone works.
    const int count = 7;
    for (int i = 0; i < count; ++i) {
        const int ww = rng.range(w / 4, w * 2 / 3), wh = rng.range(h / 3, h * 3 / 4);
        // The upper bounds keep each window and its shadow on the screen, above the 40*scale task
        // bar. Later windows are drawn over earlier ones.
        window(s, glyphs, rng, rng.range(0, w - ww - 8 * scale), rng.range(0, h - wh - 48 * scale), ww, wh, scale);
    }
    // The task bar is drawn after the windows, so it covers any window that reaches it.
    s.fill(0, h - 40 * scale, w, 40 * scale, { 32, 36, 48 });   // task bar
    for (int i = 0; i < 12; ++i)
        s.fill(8 * scale + i * 48 * scale, h - 34 * scale, 28 * scale, 28 * scale, { uint8_t(90 + i * 13), 120, uint8_t(200 - i * 9) });
    text(s, glyphs, rng, w - 200 * scale, h - 26 * scale, 180 * scale, { 230, 230, 230 }, scale);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: make_screens OUTDIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    auto write = [&](const Screen &s, Layout layout, const std::string &name) {
        // For example, "screen-1920x1080-24.bmp"; the crop becomes "screen-16x16-24.bmp".
        const std::string path = dir + "/screen-" + std::to_string(s.width) + "x" + std::to_string(s.height) + "-" + name + ".bmp";
        if (!writeBmp(s, path, layout)) {
            std::fprintf(stderr, "make_screens: cannot write %s\n", path.c_str());
            return false;
        }
        std::printf("%s\n", path.c_str());
        return true;
    };
    bool ok = true;
    {
        Screen s = makeScreen(1920, 1080);
        // The crop and all opaque layouts are written before shadowed(), which blackens the
        // margins of s and must therefore come last.
        ok = ok && write(crop(s, 1900, 400, 16, 16), Layout::Rgb24, "24");
        ok = ok && write(s, Layout::Rgb24, "24") && write(s, Layout::Rgb32, "32") && write(s, Layout::Bitfields32, "32-bitfields")
            && write(s, Layout::TopDown24, "24-topdown");
        shadowed(s);
        ok = ok && write(s, Layout::V5Alpha32, "32-v5-alpha");
    }
    {
        const Screen s = makeScreen(3840, 2160);
        ok = ok && write(s, Layout::Rgb24, "24") && write(s, Layout::Rgb32, "32");
    }
    // Because of &&, the first failed write stops all later ones, and the exit status is 1; a
    // wrong argument count gives 2.
    ok = ok && write(makeScreen(640, 480, true), Layout::Paletted8, "8-paletted")
        && write(makeScreen(1920, 1080, true), Layout::Rgb24, "24-ui");
    return ok ? 0 : 1;
}
