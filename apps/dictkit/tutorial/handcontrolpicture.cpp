// Drawing the hand microphone and the foot switch, and placing the push
// buttons where the buttons are on the device.
#include "tutorial/handcontrolpicture.h"

#include "handcontrol.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 560;
const QRect kBody(20, 10, 220, 540);
const QRect kFootSwitch(258, 330, 174, 220);

// Where each button sits on the microphone, by settings name.
struct Place {
    const char *name;
    QRect rect;
};
const Place kPlaces[] = {
    { "SpeechmikeF1", QRect(42, 80, 54, 32) },
    { "SpeechmikeF2", QRect(103, 80, 54, 32) },
    { "SpeechmikeF3", QRect(164, 80, 54, 32) },
    { "InsertButtonFunction", QRect(42, 126, 85, 32) },
    { "REDO Button", QRect(133, 126, 85, 32) },
    { "UNDO Button", QRect(42, 170, 176, 32) },
    { "JogButtonUp", QRect(90, 222, 80, 30) },
    { "JogButtonPress", QRect(90, 256, 80, 40) },
    { "JogButtonDown", QRect(90, 300, 80, 30) },
    { "Record_Button", QRect(42, 352, 85, 40) },
    { "STOP_Button", QRect(133, 352, 85, 40) },
    { "RWButton", QRect(42, 400, 85, 40) },
    { "FFButton", QRect(133, 400, 85, 40) },
    { "PLAY_Button", QRect(42, 448, 176, 44) },
};

} // namespace

HandControlPicture::HandControlPicture(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(kWidth, kHeight);
    m_group.setExclusive(true);
    // The selected button must stand out against the dark body.
    // A label that would not fit in bold (the narrow pedals) stays in its
    // normal weight and loses the padding instead.
    setStyleSheet(QStringLiteral("QPushButton:checked { background: #f2c14e; border: 2px solid #8a5a00; "
                                 "border-radius: 4px; font-weight: bold; }"
                                 "QPushButton[tight=\"true\"]:checked { font-weight: normal; padding: 0px; }"));
    for (const Place &p : kPlaces) {
        const HandControlButton *b = FindHandControlButton(QString::fromUtf8(p.name));
        if (!b)
            continue;
        QPushButton *button = addButton(QStringLiteral("button:") + b->name, b->label, p.rect);
        button->setToolTip(b->name);
        const QString name = b->name;
        connect(button, &QPushButton::clicked, this, [this, name] { Q_EMIT buttonClicked(name); });
    }
    struct Pedal { const char *key; const char *text; QRect rect; };
    const Pedal pedals[] = {
        { "overview", "Foot switch", QRect(kFootSwitch.x() + 10, kFootSwitch.y() + 10, 154, 30) },
        { "rewind", "Rewind", QRect(kFootSwitch.x() + 6, kFootSwitch.y() + 60, 52, 140) },
        { "play", "Play", QRect(kFootSwitch.x() + 61, kFootSwitch.y() + 60, 52, 140) },
        { "record", "Record", QRect(kFootSwitch.x() + 116, kFootSwitch.y() + 60, 52, 140) },
    };
    for (const Pedal &p : pedals) {
        const QString key = QString::fromUtf8(p.key);
        QPushButton *button = addButton(QStringLiteral("foot:") + key, QString::fromUtf8(p.text), p.rect);
        connect(button, &QPushButton::clicked, this, [this, key] { Q_EMIT pedalClicked(key); });
    }
}

QPushButton *HandControlPicture::addButton(const QString &key, const QString &text, const QRect &where)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(key);
    button->setCheckable(true);
    button->setGeometry(where);
    QFont bold = button->font();
    bold.setBold(true);
    // The border of the selection and a little air on either side.
    button->setProperty("tight", QFontMetrics(bold).horizontalAdvance(text) > where.width() - 2 * (2 + 3));
    button->setFocusPolicy(Qt::TabFocus);
    m_group.addButton(button);
    m_buttons.insert(key, button);
    return button;
}

QPushButton *HandControlPicture::buttonFor(const QString &name) const
{
    if (QPushButton *b = m_buttons.value(QStringLiteral("button:") + name))
        return b;
    return m_buttons.value(QStringLiteral("foot:") + name);
}

void HandControlPicture::setSelected(const QString &name)
{
    if (QPushButton *b = buttonFor(name)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group keeps one button down; lift it for "no selection".
    m_group.setExclusive(false);
    for (QPushButton *b : std::as_const(m_buttons))
        b->setChecked(false);
    m_group.setExclusive(true);
}

QSize HandControlPicture::sizeHint() const { return { kWidth, kHeight }; }

void HandControlPicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // The microphone: a dark body with a grille at its head.
    QLinearGradient body(kBody.topLeft(), kBody.topRight());
    body.setColorAt(0, QColor(58, 62, 70));
    body.setColorAt(0.5, QColor(88, 94, 104));
    body.setColorAt(1, QColor(50, 54, 62));
    p.setPen(QPen(QColor(30, 32, 36), 2));
    p.setBrush(body);
    p.drawRoundedRect(kBody, 60, 48);
    p.setBrush(QColor(40, 42, 48));
    p.drawRoundedRect(QRect(kBody.x() + 40, kBody.y() + 14, kBody.width() - 80, 46), 20, 20);
    p.setPen(QPen(QColor(120, 126, 136), 1));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 9; ++col)
            p.drawEllipse(QPoint(kBody.x() + 66 + col * 11, kBody.y() + 26 + row * 11), 2, 2);
    // The jog wheel behind its three buttons.
    p.setPen(QPen(QColor(30, 32, 36), 2));
    p.setBrush(QColor(70, 74, 82));
    p.drawEllipse(QPoint(130, 276), 62, 62);
    // A red ring marks record.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(200, 40, 40), 3));
    p.drawRoundedRect(QRect(39, 349, 91, 46), 8, 8);

    // The foot switch: a wedge with three pedals.
    QPainterPath wedge;
    wedge.addRoundedRect(kFootSwitch, 18, 18);
    p.setPen(QPen(QColor(30, 32, 36), 2));
    p.setBrush(QColor(64, 68, 76));
    p.drawPath(wedge);
}
