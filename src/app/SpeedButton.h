#pragma once

#include <QToolButton>

// A flat button of the banner. It looks like any raised-on-hover tool
// button, and shows a clear frame while it has the keyboard focus, which
// the flat look would otherwise hide. Return and Enter press it, as Space
// does, as buttons do on Windows and in GTK.
class SpeedButton : public QToolButton
{
    Q_OBJECT

public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
