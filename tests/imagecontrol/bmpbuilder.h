// Builds BMP files of every kind the reader takes, from a QImage, so that
// tests can hand the same pixels to our reader and to Qt's: palettes of 1, 4
// and 8 bits, RLE4 and RLE8, 16- and 32-bit bit fields, 24 and 32 bits, the
// core, info, V2 to V5 headers, bottom-up and top-down rows.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

struct BmpKind {
    int bits = 24;
    quint32 compression = 0;      // 0 RGB, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha
    int headerSize = 40;          // 12, 40, 52, 56, 108, 124
    bool topDown = false;
    // Red, green, blue, alpha: for bit fields, and written into the mask
    // fields of V3 and later headers whatever the compression.
    quint32 masks[4] = { 0, 0, 0, 0 };
};

// The image's pixels as the kind stores them. For palettes the image must
// have at most 2^bits colours; channels of bit fields are rounded to their
// masks' widths. The fourth byte of 32-bit BI_RGB pixels holds the image's
// alpha, whether or not the header declares it.
QByteArray buildBmp(const QImage &image, const BmpKind &kind);

// The pixels a correct reader gives for buildBmp(image, kind), as RGBA8888:
// channels of narrow bit fields scaled back to 8 bits, alpha where the header
// declares it (32-bit BI_RGB: only an alpha mask of 0xFF000000 in a V3 or
// later header), else 255.
QImage expectedPixels(const QImage &image, const BmpKind &kind);
