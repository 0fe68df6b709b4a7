// A host's tutorial window for tests: the eight controls the controller
// borrows, wired the way a host wires them (clicks and scroll changes passed
// on), and the host's selection cycle.
#pragma once

#include "tutorial/tutinterface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QWidget>

struct TutorialWindow {
    QWidget window;
    QFrame *display = new QFrame(&window);
    QLabel *title = new QLabel(&window);
    QLabel *description = new QLabel(&window);
    QCheckBox *option1 = new QCheckBox(&window);
    QCheckBox *option2 = new QCheckBox(&window);
    QScrollBar *scroll = new QScrollBar(Qt::Vertical, &window);
    QLineEdit *txtUrgent = new QLineEdit(&window);
    QComboBox *buttonList = new QComboBox(&window);
    TutInterface tut;

    TutorialWindow()
    {
        scroll->setRange(-100, 100);
        QObject::connect(option1, &QCheckBox::clicked, [this] { tut.Option1_click(); });
        QObject::connect(option2, &QCheckBox::clicked, [this] { tut.Option2_click(); });
        QObject::connect(scroll, &QScrollBar::valueChanged, [this] { tut.Urgent_Change(); });
        tut.Initialise(display, title, description, option1, option2, scroll, txtUrgent, buttonList);
        window.show();
    }

    // What the host does when a button is pressed or clicked on screen.
    Boolean select(const QString &button, const QString &function_name)
    {
        tut.ResetDisplay();
        buttonList->clear();
        buttonList->addItem(function_name);
        buttonList->setVisible(true);
        return tut.DisplayCurrentButton(button);
    }

    // Marks the option boxes so that a page that touches them shows.
    void markOptionsUntouched()
    {
        option1->setText(QStringLiteral("untouched"));
        option2->setText(QStringLiteral("untouched"));
    }
};
