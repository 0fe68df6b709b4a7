// Conversions in a process that may start no more threads. The encoders share
// their work with helper threads on large images; when the system refuses a
// thread the conversion must still finish, on the threads it has, and not end
// the process. The refusal is made by standing in for pthread_create, which
// the C++ runtime calls for every std::thread: a process at its thread limit
// cannot be arranged for a test that may run as root.
#include "imagecontrol/imagecontrol.h"
#include "imagecontrol/picture.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <vector>

namespace {

std::atomic<bool> g_refuse { false };
std::atomic<int> g_refused { 0 };

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) noexcept
{
    if (g_refuse) {
        ++g_refused;
        return EAGAIN;
    }
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real ? real(thread, attr, start, arg) : EAGAIN;
}

using namespace imagecontrol;

class TestThreadsRefused : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void convertsWithoutHelpers_data();
    void convertsWithoutHelpers();
};

void TestThreadsRefused::convertsWithoutHelpers_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("PNG") << kFormatPng;
    QTest::newRow("JPEG") << kFormatJpeg;
}

void TestThreadsRefused::convertsWithoutHelpers()
{
    QFETCH(int, format);
    if (usableCores() < 2)
        QSKIP("one core: the encoders start no helper threads to refuse");

    // Large enough for every encoder to share its work: over a megabyte of
    // filtered rows and of deflate input, and many JPEG strips.
    constexpr uint32_t kSide = 1024;
    Image image;
    QCOMPARE(makeImage(kSide, kSide, PixelFormat::Rgb, image), Status::Ok);
    uint8_t *pixels = image.pixels.data();
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            uint8_t *p = pixels + (size_t(y) * kSide + x) * 3;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t((x * 7) ^ (y * 13));
        }
    }
    std::vector<uint8_t> expected(pixels, pixels + size_t(kSide) * kSide * 3);
    Picture picture = Picture::fromImage(std::move(image));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string path = folder.filePath(QStringLiteral("out")).toStdString();
    g_refused = 0;
    g_refuse = true;
    const Status saved = savePicture(picture, path, format, SaveOptions {});
    g_refuse = false;
    QCOMPARE(saved, Status::Ok);
    QVERIFY2(g_refused > 0, "the encoder asked for no helper thread: the case is not exercised");

    Picture loaded;
    QCOMPARE(loadPicture(path, Limits {}, loaded), Status::Ok);
    QCOMPARE(loaded.width(), kSide);
    QCOMPARE(loaded.height(), kSide);
    if (format == kFormatPng) {
        std::vector<uint8_t> rgba;
        QCOMPARE(readRgba(loaded, rgba), Status::Ok);
        QCOMPARE(rgba.size(), size_t(kSide) * kSide * 4);
        for (size_t i = 0; i < size_t(kSide) * kSide; ++i) {
            if (std::memcmp(&rgba[i * 4], &expected[i * 3], 3) != 0 || rgba[i * 4 + 3] != 255)
                QFAIL(qPrintable(QStringLiteral("pixel %1 differs after the round trip").arg(i)));
        }
    }
}

QTEST_GUILESS_MAIN(TestThreadsRefused)
#include "tst_threadsrefused.moc"
