// The input level meter of the recorder window: the microphone's peak as a
// bar, green, then yellow, red near full scale, with the highest peak of
// the last moment held as a line so a short shout is seen.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class LevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeter(QWidget *parent = nullptr);

    // The peak of the last block, 0..1.
    void setLevel(float level);
    float level() const { return m_level; }

    QSize sizeHint() const override { return { 160, 14 }; }
    QSize minimumSizeHint() const override { return { 60, 10 }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void releaseHeld();

    float m_level = 0;
    float m_held = 0;
    QElapsedTimer m_heldSince;
    QTimer m_release;
};
