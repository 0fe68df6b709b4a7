// The bar's colours change at fixed fractions of full scale: what matters
// to the user is only whether the voice is too quiet, fine, or clipping.
#include "recorderwindow/levelmeter.h"

#include <QPainter>

#include <algorithm>

namespace {
constexpr int kHoldMs = 1500;
}

LevelMeter::LevelMeter(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("levelMeter"));
    setToolTip(tr("Input level"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_release.setSingleShot(true);
    m_release.setInterval(kHoldMs);
    connect(&m_release, &QTimer::timeout, this, &LevelMeter::releaseHeld);
}

void LevelMeter::setLevel(float level)
{
    level = std::clamp(level, 0.0f, 1.0f);
    if (level >= m_held) {
        m_held = level;
        m_heldSince.start();
        if (level > 0)
            m_release.start();
    }
    if (level == m_level)
        return;
    m_level = level;
    update();
}

void LevelMeter::releaseHeld()
{
    // The held peak goes once it is old, even when no level comes any more.
    if (m_heldSince.isValid() && m_heldSince.elapsed() < kHoldMs) {
        m_release.start(int(kHoldMs - m_heldSince.elapsed()));
        return;
    }
    m_held = m_level;
    m_heldSince.start();
    update();
}

void LevelMeter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, palette().color(QPalette::Base));
    const int w = r.width();
    const int filled = int(m_level * float(w));
    const struct {
        float to;
        QColor colour;
    } zones[] = { { 0.7f, QColor(40, 170, 60) }, { 0.9f, QColor(220, 190, 0) }, { 1.0f, QColor(210, 30, 30) } };
    float from = 0;
    for (const auto &z : zones) {
        const int x0 = int(from * float(w));
        const int x1 = std::min(filled, int(z.to * float(w)));
        if (x1 > x0)
            p.fillRect(QRect(r.left() + x0, r.top() + 1, x1 - x0, r.height() - 1), z.colour);
        from = z.to;
    }
    if (m_held > 0) {
        const int x = r.left() + int(m_held * float(w));
        p.setPen(palette().color(QPalette::Text));
        p.drawLine(x, r.top(), x, r.bottom());
    }
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r);
}
