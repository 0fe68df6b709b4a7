// The picture of the hand control in the tutorial window: a drawn hand
// microphone with a real push button on each of its buttons, and a drawn
// foot switch with its pedals. Clicking one selects it; the window then shows
// its page. Each push button's object name is "button:" and the settings
// name ("button:REDO Button"); the pedals are "foot:overview", "foot:record",
// "foot:play" and "foot:rewind".
#pragma once

#include <QButtonGroup>
#include <QHash>
#include <QPushButton>
#include <QWidget>

class HandControlPicture : public QWidget {
    Q_OBJECT
public:
    explicit HandControlPicture(QWidget *parent = nullptr);

    // The on-screen button of a hand-control button or pedal, by the name
    // after the "button:" / "foot:" prefix; nullptr for an unknown one.
    QPushButton *buttonFor(const QString &name) const;

    // Shows which button is selected; an empty name clears the selection.
    void setSelected(const QString &name);

    QSize sizeHint() const override;

Q_SIGNALS:
    // A hand-control button was clicked on screen (its settings name).
    void buttonClicked(const QString &button_name);
    // A pedal of the foot switch: "overview", "record", "play", "rewind".
    void pedalClicked(const QString &pedal);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *addButton(const QString &key, const QString &text, const QRect &where);

    QButtonGroup m_group;
    QHash<QString, QPushButton *> m_buttons;
};
