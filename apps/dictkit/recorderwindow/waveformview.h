// The recorder window's picture of the open dictation: the loudness of the
// whole file, the position as a line and the markers as flags. A click or a
// drag moves the position there.
//
// The loudness is kept as one peak per 10 ms of audio, read from the file in
// slices between events, so that opening a two-hour dictation never holds
// up the window; what is being recorded is drawn as it comes, and the file
// is read again once the recording ends.
#pragma once

#include <QByteArray>
#include <QList>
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

    void setPositionMs(qint64 ms);
    qint64 positionMs() const { return m_positionMs; }
    void setLengthMs(qint64 ms);
    void setMarkers(const QList<Marker> &markers);
    const QList<Marker> &markers() const { return m_markers; }

    // The peaks, one per 10 ms (0..255), for tests.
    const QByteArray &peaks() const { return m_peaks; }
    // Where in the widget a time is drawn, and the time at an x.
    int xForMs(qint64 ms) const;
    qint64 msForX(int x) const;

    QSize sizeHint() const override { return { 640, 120 }; }
    QSize minimumSizeHint() const override { return { 200, 60 }; }

Q_SIGNALS:
    // The user clicked or dragged to this time.
    void seekRequested(qint64 ms);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void readSlice();
    qint64 totalMs() const;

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
    QList<Marker> m_markers;
};
