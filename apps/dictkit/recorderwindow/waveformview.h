// The recorder window's picture of the open dictation: the loudness of the
// whole file, the position as a line and the markers as flags. A click or a
// drag moves the position there. Zoomed in (Ctrl and the wheel, or the
// window's keys), it shows a part of the file that follows the position.
//
// The loudness is kept as one peak per 10 ms of audio, read from the file in
// slices between events, so that opening a two-hour dictation never holds
// up the window; what is being recorded is drawn as it comes, and an undo or
// redo reads again only the audio it changed. The picture is drawn into a
// pixmap when the peaks or the scale change (at most a few times a second
// while recording); the moving position repaints only the strips it leaves
// and enters.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class WaveformView : public QWidget {
    Q_OBJECT
public:
    struct Marker {
        qint64 ms;
        QString label;
    };

    explicit WaveformView(QWidget *parent = nullptr);

    // Reads the audio of the open dictation file (mkfformat key; 0: none)
    // afresh. The picture fills in as the slices are read.
    void load(std::int32_t key);
    bool isLoading() const { return m_readTimer.isActive(); }

    // Audio just recorded (16-bit, the file's channels), ending at end_frame:
    // drawn at once; inserted makes room for it instead of drawing over.
    void addRecorded(const QByteArray &pcm, qint64 end_frame, bool inserted);
    // old_frames of audio at frame became new_frames (an undo or redo): the
    // peaks of the new audio are read from the file and take the old ones'
    // place.
    void replaceAudio(qint64 frame, qint64 old_frames, qint64 new_frames);
    // The times the picture of the peaks was drawn, for tests.
    int pictureDraws() const { return m_pictureDraws; }

    void setPositionMs(qint64 ms);
    qint64 positionMs() const { return m_positionMs; }
    void setLengthMs(qint64 ms);
    void setMarkers(const QList<Marker> &markers);
    const QList<Marker> &markers() const { return m_markers; }

    // The peaks, one per 10 ms (0..255), for tests.
    const QByteArray &peaks() const { return m_peaks; }
    // Zoom: the picture shows 1/zoom of the file (1 to kMaxZoom), from
    // viewStartMs on; the part shown follows the position.
    static constexpr int kMaxZoom = 64;
    int zoom() const { return m_zoom; }
    void setZoom(int zoom);
    void zoomIn() { setZoom(m_zoom * 2); }
    void zoomOut() { setZoom(m_zoom / 2); }
    qint64 viewStartMs() const { return m_viewStartMs; }
    qint64 viewMs() const;

    // Where in the widget a time is drawn, and the time at an x.
    int xForMs(qint64 ms) const;
    qint64 msForX(int x) const;

    QSize sizeHint() const override { return { 640, 120 }; }
    QSize minimumSizeHint() const override { return { 200, 60 }; }

Q_SIGNALS:
    // The user clicked or dragged to this time.
    void seekRequested(qint64 ms);
    void zoomChanged(int zoom);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;

private:
    void readSlice();
    qint64 totalMs() const;
    qint64 bucketFrames() const;
    void peaksChanged();
    // The audio grew at the end or was recorded over in place: redrawn no
    // sooner than it shows.
    void audioGrew();
    void drawPicture();
    QRect positionStrip(qint64 ms) const;
    // Moves the part shown so that it holds ms; true when it moved.
    bool follow(qint64 ms, bool centre);

    std::int32_t m_key = 0;
    int m_sampleRate = 16000;
    int m_channels = 1;
    int m_bytesPerSample = 2;
    qint64 m_readOffset = 0; // bytes of the file's audio read so far
    qint64 m_audioBytes = 0;
    QByteArray m_peaks;
    quint8 m_bucketPeak = 0;     // the peak of the bucket being read
    qint64 m_bucketFrames = 0;   // frames of it read so far
    QTimer m_readTimer;

    qint64 m_positionMs = 0;
    qint64 m_lengthMs = 0;
    int m_zoom = 1;
    qint64 m_viewStartMs = 0;
    QList<Marker> m_markers;

    QPixmap m_picture;           // the peaks and the markers, without the position
    bool m_pictureStale = true;
    bool m_pictureOnlyGrew = false; // stale only by audio recorded at its place (not inserted)
    qint64 m_pictureDrawnAt = -1; // ms of m_sincePicture at the last draw
    QElapsedTimer m_sincePicture;
    QTimer m_pictureTimer;       // a draw put off while recording
    int m_pictureDraws = 0;
};
