// Peaks are kept as 8-bit magnitudes of 16-bit audio (files in another
// layout are read by their top byte), which is all a picture a few hundred
// pixels wide can show.
#include "recorderwindow/waveformview.h"

#include "mkfformat/mkfformat.h"
#include "recorder/recorder.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kBucketMs = 10;
// Each readSlice call reads at most 1 MiB, rounded down to whole frames: with 24-bit stereo
// (6-byte frames) that is 1048572 bytes, so a bucket never splits a frame across slices.
constexpr qint64 kSliceBytes = 1 << 20; // read per event-loop turn
constexpr qint64 kPictureEveryMs = 200; // the picture is drawn at most this often

// Any format not listed here, 16-bit PCM included, is read as 2 bytes a sample.
int bytesPerSampleOf(std::int32_t waveFormat)
{
    switch (waveFormat) {
    case MKF_WAVE_PCM_U8: return 1;
    case MKF_WAVE_PCM_S24: return 3;
    case MKF_WAVE_PCM_S32: return 4;
    default: return 2;
    }
}

// The magnitude of one sample, 0..255, from its most significant byte and
// the one below it.
int magnitude(const char *sample, int bytes)
{
    // 8-bit samples are unsigned around 128, so the distance from 128 is doubled to the 16-bit
    // scale: a byte of 200 gives 144.
    if (bytes == 1)
        return std::abs(int(quint8(sample[0])) - 128) * 2;
    // The top two bytes form a signed 16-bit value (the most significant byte is the last one),
    // and the shift by 7 maps it to 0..256, capped at 255. A 16-bit sample of 16384 (bytes 0x00,
    // 0x40) gives 64*256 = 16384, then 128.
    const int high = int(qint8(sample[bytes - 1])) * 256 + int(quint8(sample[bytes - 2]));
    return std::min(255, std::abs(high) >> 7);
}

} // namespace

// The read timer has no interval, so while it runs readSlice runs on each turn of the event loop.
// The single-shot picture timer only asks for a repaint, and paintEvent then decides whether to
// draw. m_sincePicture is started here so that m_pictureDrawnAt can be compared with it.
WaveformView::WaveformView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("waveform"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolTip(tr("Click to move the position"));
    m_readTimer.setInterval(0);
    connect(&m_readTimer, &QTimer::timeout, this, &WaveformView::readSlice);
    m_pictureTimer.setSingleShot(true);
    connect(&m_pictureTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_sincePicture.start();
}

// At least one frame, so that a low sample rate never makes a bucket of zero frames: at 50 Hz,
// 50*10/1000 is 0, which becomes 1.
qint64 WaveformView::bucketFrames() const { return std::max(1, m_sampleRate * kBucketMs / 1000); }

// Clears the only-grew flag, so the next paint redraws within the plain 200 ms limit and not the
// slower limit for growing audio.
void WaveformView::peaksChanged()
{
    m_pictureStale = true;
    m_pictureOnlyGrew = false;
    update();
}

// The flag is checked before the picture is marked stale: a picture that is already stale for
// another reason keeps the plain limit and is not slowed down.
void WaveformView::audioGrew()
{
    if (!m_pictureStale)
        m_pictureOnlyGrew = true;
    m_pictureStale = true;
    // A redraw already waits for its time: nothing to repaint before.
    if (!m_pictureTimer.isActive())
        update();
}

void WaveformView::load(std::int32_t key)
{
    // Stops any read in progress before the state it uses is reset. With key 0 the format fields
    // keep their old values, the peaks stay empty and the picture says that no file is open.
    m_readTimer.stop();
    m_key = key;
    m_peaks.clear();
    m_readOffset = 0;
    m_bucketPeak = 0;
    m_bucketFrames = 0;
    m_audioBytes = 0;
    if (key != 0) {
        m_sampleRate = std::max(1, int(MKF_GetSampleRate(key)));
        m_channels = std::max(1, int(MKF_GetNumChannels(key)));
        m_bytesPerSample = bytesPerSampleOf(MKF_GetWaveFormat(key));
        m_audioBytes = std::max<std::int64_t>(0, GetAudioSize(key));
        // Reserves one peak per bucket: an hour of 16 kHz mono 16-bit audio is 115200000 bytes,
        // divided by 2 and then by 160, which is 360000, plus 1.
        m_peaks.reserve(m_audioBytes / (m_bytesPerSample * m_channels) / (m_sampleRate * kBucketMs / 1000) + 1);
        if (m_audioBytes > 0)
            m_readTimer.start();
    }
    peaksChanged();
}

// The bucket in progress, m_bucketPeak and m_bucketFrames, carries over from one slice to the
// next. Each frame adds the loudest of its channels, and a peak is appended every bucketFrames
// frames.
void WaveformView::readSlice()
{
    const int frameBytes = m_bytesPerSample * m_channels;
    const qint64 bucketFrames = std::max(1, m_sampleRate * kBucketMs / 1000);
    QByteArray buffer(int(std::min(kSliceBytes / frameBytes * frameBytes, m_audioBytes - m_readOffset)), Qt::Uninitialized);
    std::int32_t got = 0;
    // An empty buffer, a failed read or a read that returns nothing ends the reading. The partial
    // bucket is still appended, so the tail of the file shows.
    if (buffer.isEmpty() || ReadAudio(m_key, m_readOffset, buffer.data(), std::int32_t(buffer.size()), &got) != MKF_OK
        || got <= 0) {
        m_readTimer.stop();
        if (m_bucketFrames > 0)
            m_peaks.append(char(m_bucketPeak));
        peaksChanged();
        return;
    }
    m_readOffset += got;
    for (int at = 0; at + frameBytes <= got; at += frameBytes) {
        for (int c = 0; c < m_channels; ++c)
            m_bucketPeak = quint8(std::max<int>(m_bucketPeak, magnitude(buffer.constData() + at + c * m_bytesPerSample,
                                                                      m_bytesPerSample)));
        if (++m_bucketFrames == bucketFrames) {
            m_peaks.append(char(m_bucketPeak));
            m_bucketPeak = 0;
            m_bucketFrames = 0;
        }
    }
    // At the end of the audio the last partial bucket counts too: 1.005 s at 16 kHz gives 100 full
    // buckets and one of 80 frames, so 101 peaks.
    if (m_readOffset >= m_audioBytes) {
        m_readTimer.stop();
        if (m_bucketFrames > 0)
            m_peaks.append(char(m_bucketPeak));
    }
    peaksChanged();
}

void WaveformView::replaceAudio(qint64 frame, qint64 old_frames, qint64 new_frames)
{
    if (m_key == 0)
        return;
    // While the file is still being read, m_readOffset and the partial bucket belong to the audio
    // as it was before the change, so reading starts over.
    if (m_readTimer.isActive()) {
        load(m_key); // still being read: read from the start, as it is now
        return;
    }
    const int frameBytes = m_bytesPerSample * m_channels;
    const qint64 bucket = bucketFrames();
    const qint64 length = std::max<std::int64_t>(0, GetAudioSize(m_key)) / frameBytes;
    const qint64 first = std::max<qint64>(0, frame) / bucket;
    // Worked through with 160-frame buckets, frame 1000, old 500 and new 200: first is 6 and
    // oldEnd is (1659)/160 = 10. from is 960, and to is 1359/160*160 = 1280. So two fresh peaks
    // (frames 960 to 1279) replace the four old peaks 6 to 9.
    const qint64 oldEnd = std::min<qint64>(m_peaks.size(), (frame + old_frames + bucket - 1) / bucket);
    // Whole buckets from the one the change begins in to the one it ends in.
    const qint64 from = first * bucket;
    const qint64 to = std::min(length, (frame + new_frames + bucket - 1) / bucket * bucket);
    QByteArray fresh;
    fresh.reserve((to - from) / bucket + 1);
    int peak = 0;
    qint64 inBucket = 0;
    QByteArray buffer;
    for (qint64 at = from; at < to;) {
        // The audio is read a slice at a time. Reading stops early on failure, and at moves on by
        // the whole frames that came.
        const qint64 want = std::min<qint64>(kSliceBytes / frameBytes, to - at);
        buffer.resize(want * frameBytes);
        std::int32_t got = 0;
        if (ReadAudio(m_key, at * frameBytes, buffer.data(), std::int32_t(buffer.size()), &got) != MKF_OK || got <= 0)
            break;
        for (int i = 0; i + frameBytes <= got; i += frameBytes) {
            for (int c = 0; c < m_channels; ++c)
                peak = std::max(peak, magnitude(buffer.constData() + i + c * m_bytesPerSample, m_bytesPerSample));
            if (++inBucket == bucket) {
                fresh.append(char(peak));
                peak = 0;
                inBucket = 0;
            }
        }
        at += got / frameBytes;
    }
    if (inBucket > 0)
        fresh.append(char(peak));
    // Pads with silent peaks when the change begins past the known peaks, so that replace gets an
    // index inside the array.
    if (first > m_peaks.size())
        m_peaks.append(QByteArray(first - m_peaks.size(), 0));
    m_peaks.replace(first, std::max<qint64>(0, oldEnd - first), fresh);
    m_audioBytes = length * frameBytes;
    peaksChanged();
}

void WaveformView::addRecorded(const QByteArray &pcm, qint64 end_frame, bool inserted)
{
    // The reader will reach this audio in the file by itself, so drawing it here as well would
    // count it twice.
    if (m_readTimer.isActive())
        return; // the file is being read: the recording is in it already
    // The recorder records 16-bit audio.
    const int frameBytes = 2 * m_channels;
    const qint64 bucketFrames = std::max(1, m_sampleRate * kBucketMs / 1000);
    const qint64 frames = pcm.size() / frameBytes;
    if (frames <= 0)
        return;
    const qint64 frame = std::max<qint64>(0, end_frame - frames);
    const qint64 first = frame / bucketFrames;
    // Worked through with 160-frame buckets and 320 frames ending at frame 1000: frame is 680,
    // first is 4 and count is 6-4 = 2. Frames 960 to 999 would fall in bucket 2, so the min below
    // folds them into the last bucket, 1.
    const qint64 count = std::max<qint64>(1, (frame + frames) / bucketFrames - first);
    QByteArray fresh(count, 0);
    for (qint64 i = 0; i < frames; ++i) {
        const qint64 bucket = std::min(count - 1, (frame + i) / bucketFrames - first);
        for (int c = 0; c < m_channels; ++c) {
            const int m = magnitude(pcm.constData() + i * frameBytes + c * 2, 2);
            fresh[bucket] = char(std::max<int>(quint8(fresh[bucket]), m));
        }
    }
    if (first > m_peaks.size())
        m_peaks.append(QByteArray(first - m_peaks.size(), 0));
    // Inserting shifts every later peak, so the whole picture changes (peaksChanged). Overwriting
    // replaces at most count peaks and appends past the end, which only adds columns in place
    // (audioGrew, which may be put off).
    if (inserted)
        m_peaks.insert(first, fresh);
    else
        m_peaks.replace(first, std::min<qint64>(count, m_peaks.size() - first), fresh);
    if (inserted)
        peaksChanged();
    else
        audioGrew();
}

void WaveformView::setPositionMs(qint64 ms)
{
    if (ms == m_positionMs)
        return;
    // When the part shown has to move, the whole picture is redrawn. Otherwise only the strips of
    // the old and the new line are repainted, and nothing is repainted when both are the same
    // strip.
    if (follow(ms, false)) {
        m_positionMs = ms;
        peaksChanged();
        return;
    }
    const QRect before = positionStrip(m_positionMs);
    m_positionMs = ms;
    const QRect after = positionStrip(m_positionMs);
    if (before != after) {
        update(before);
        update(after);
    }
}

// A strip 5 px wide, centred on x, covers the 2 px pen of the position line.
QRect WaveformView::positionStrip(qint64 ms) const { return QRect(xForMs(ms) - 2, 0, 5, height()); }

// At zoom 4 a 60 s file shows 15 s. The minimum of 1 keeps xForMs and msForX from dividing by
// zero.
qint64 WaveformView::viewMs() const { return std::max<qint64>(1, totalMs() / m_zoom); }

bool WaveformView::follow(qint64 ms, bool centre)
{
    const qint64 view = viewMs();
    qint64 start = m_viewStartMs;
    if (centre)
        start = ms - view / 2;
    else if (ms < start || ms > start + view)
        start = ms - view / 10; // a page on, with a little of what came before
    start = std::clamp<qint64>(start, 0, std::max<qint64>(0, totalMs() - view));
    if (start == m_viewStartMs)
        return false;
    m_viewStartMs = start;
    return true;
}

void WaveformView::setZoom(int zoom)
{
    // Doubling from 64 stays at 64, and halving 1 gives 0 and then 1, so zooming past either end
    // changes nothing and emits nothing.
    zoom = std::clamp(zoom, 1, kMaxZoom);
    if (zoom == m_zoom)
        return;
    m_zoom = zoom;
    follow(m_positionMs, true);
    peaksChanged();
    Q_EMIT zoomChanged(m_zoom);
}

void WaveformView::setLengthMs(qint64 ms)
{
    if (ms == m_lengthMs)
        return;
    const qint64 scale = totalMs();
    m_lengthMs = ms;
    // totalMs can stay the same when the peaks already reach past the new length, and then nothing
    // is redrawn.
    if (totalMs() != scale) {
        if (follow(m_positionMs, false))
            peaksChanged();
        else
            audioGrew();
    }
}

void WaveformView::setMarkers(const QList<Marker> &markers)
{
    m_markers = markers;
    peaksChanged();
}

// The largest of the set length, the time the peaks cover and 1 ms: 300 peaks with a length of
// 2000 ms give 3000 ms.
qint64 WaveformView::totalMs() const { return std::max<qint64>({ m_lengthMs, qint64(m_peaks.size()) * kBucketMs, 1 }); }

int WaveformView::xForMs(qint64 ms) const
{
    const int w = std::max(1, width() - 1);
    // Times outside the view are pinned to an edge. With width 601 and a 15000 ms view from 18500,
    // a time of 26000 ms gives 7500*600/15000, which is x = 300.
    return int(std::clamp<qint64>(ms - m_viewStartMs, 0, viewMs()) * w / viewMs());
}

qint64 WaveformView::msForX(int x) const
{
    const int w = std::max(1, width() - 1);
    // Clamped to the set length, so a click can never seek past the file's length even where the
    // peaks reach further.
    return std::clamp<qint64>(m_viewStartMs + qint64(x) * viewMs() / w, 0, std::max<qint64>(m_lengthMs, 0));
}

void WaveformView::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    const bool resized = m_picture.size() != size() * ratio;
    if (m_pictureStale || resized) {
        // While the audio grows the picture is drawn a few times a second,
        // not at every repaint of the position.
        // Audio that only grew or was recorded over changes the picture by
        // a column at most once a column's worth of it has come: on a long
        // dictation (seconds a column) not for many ticks.
        const qint64 every = m_pictureOnlyGrew ? std::max(kPictureEveryMs, viewMs() / std::max(1, width())) : kPictureEveryMs;
        const qint64 now = m_sincePicture.elapsed();
        // Until then the old pixmap is shown. The timer is restarted only when none is running or
        // the one running would fire later than needed.
        if (resized || m_pictureDrawnAt < 0 || now - m_pictureDrawnAt >= every) {
            drawPicture();
            m_pictureDrawnAt = now;
        } else if (const int wait = int(every - (now - m_pictureDrawnAt));
                   !m_pictureTimer.isActive() || m_pictureTimer.remainingTime() > wait) {
            m_pictureTimer.start(wait);
        }
    }
    QPainter p(this);
    // The position line is drawn over the pixmap on every paint, which is why the pixmap can be
    // kept while the position moves.
    p.drawPixmap(0, 0, m_picture);
    // The position.
    const int x = xForMs(m_positionMs);
    p.setPen(QPen(QColor(200, 0, 0), 2));
    p.drawLine(x, 0, x, height());
}

void WaveformView::resizeEvent(QResizeEvent *event)
{
    m_pictureStale = true;
    QWidget::resizeEvent(event);
}

void WaveformView::drawPicture()
{
    ++m_pictureDraws;
    m_pictureStale = false;
    m_pictureOnlyGrew = false;
    const qreal ratio = devicePixelRatioF();
    m_picture = QPixmap(size() * ratio);
    m_picture.setDevicePixelRatio(ratio);
    QPainter p(&m_picture);
    const QPalette &pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Base));
    const int h = height();
    const int mid = h / 2;
    const int w = width();
    p.setPen(pal.color(QPalette::Mid));
    p.drawLine(0, mid, w, mid);

    // Each column shows the loudest bucket that falls into it.
    if (!m_peaks.isEmpty()) {
        const qint64 first = m_viewStartMs / kBucketMs;
        // At zoom 1 the whole file, by the larger of the peaks and the length, is spread over the
        // width; zoomed in, only the buckets in view. With 6000 buckets over 600 px, column 5
        // takes buckets 50 to 59.
        const qint64 buckets = m_zoom == 1 ? std::max<qint64>(m_peaks.size(), totalMs() / kBucketMs)
                                           : std::max<qint64>(1, viewMs() / kBucketMs);
        const QColor wave = pal.color(QPalette::Highlight);
        p.setPen(wave);
        for (int x = 0; x < w; ++x) {
            const qint64 from = first + qint64(x) * buckets / w;
            // At least one bucket a column, so with fewer buckets than pixels the same bucket is
            // drawn in several columns.
            const qint64 to = std::max(from + 1, first + qint64(x + 1) * buckets / w);
            // Past the last peak the rest of the width stays blank, for audio that has not been
            // read or recorded yet.
            if (from >= m_peaks.size())
                break;
            int peak = 0;
            for (qint64 b = from; b < std::min<qint64>(to, m_peaks.size()); ++b)
                peak = std::max<int>(peak, quint8(m_peaks[b]));
            // peak 255 reaches mid-2, leaving a margin. Silence still draws a line of 1 px either
            // side of the middle.
            const int half = std::max(1, peak * (mid - 2) / 255);
            p.drawLine(x, mid - half, x, mid + half);
        }
    }

    // Markers: a flag on a line from the top.
    const QColor flag(230, 140, 0);
    for (const Marker &m : m_markers) {
        // xForMs would pin a marker outside the view to an edge, which is why those are skipped.
        if (m.ms < m_viewStartMs || m.ms > m_viewStartMs + viewMs())
            continue; // outside the part shown
        const int x = xForMs(m.ms);
        p.setPen(flag);
        p.drawLine(x, 0, x, h);
        QPainterPath path;
        path.moveTo(x, 0);
        path.lineTo(x + 7, 4);
        path.lineTo(x, 8);
        path.closeSubpath();
        p.fillPath(path, flag);
    }

    p.setPen(pal.color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    if (m_key == 0) {
        p.setPen(pal.color(QPalette::PlaceholderText));
        p.drawText(rect(), Qt::AlignCenter, tr("No file open"));
    }
}

void WaveformView::mousePressEvent(QMouseEvent *event)
{
    // The widget only asks to seek; the line moves once setPositionMs is called. Mouse tracking is
    // off, so moves arrive only while a button is held.
    if (event->button() == Qt::LeftButton && m_key != 0)
        Q_EMIT seekRequested(msForX(int(event->position().x())));
}

void WaveformView::mouseMoveEvent(QMouseEvent *event)
{
    if ((event->buttons() & Qt::LeftButton) && m_key != 0)
        Q_EMIT seekRequested(msForX(int(event->position().x())));
}

void WaveformView::wheelEvent(QWheelEvent *event)
{
    // Without Ctrl, or with only a horizontal turn, the wheel goes to the base class, which passes
    // it on to the parent.
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    if (event->angleDelta().y() > 0)
        zoomIn();
    else
        zoomOut();
    event->accept();
}

bool WaveformView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // Over a marker: its time and text; elsewhere the time under the mouse.
        const auto *help = static_cast<QHelpEvent *>(event);
        const int x = help->pos().x();
        QString text;
        // Of the markers within 4 px of the mouse, the last in the list gives the text. With no
        // marker there and no file open the text stays empty, and QToolTip hides the tip.
        for (const Marker &m : m_markers) {
            if (m.ms >= m_viewStartMs && m.ms <= m_viewStartMs + viewMs() && std::abs(xForMs(m.ms) - x) <= 4)
                text = tr("Marker at %1%2").arg(recorder::clockText(m.ms), m.label.isEmpty() ? QString() : QStringLiteral(": ") + m.label);
        }
        if (text.isEmpty() && m_key != 0)
            text = tr("%1: click to move the position here").arg(recorder::clockText(msForX(x)));
        QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}
