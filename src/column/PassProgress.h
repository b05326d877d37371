#pragma once

#include <QLabel>

// The line on the banner strip that tells what the window is busy with:
// "n / N" while a column is being built (pictures placed out of pictures
// listed), a mark while a folder is being listed, and at the end of a pass
// how many files could not be shown. Hidden when there is nothing to say.
class PassProgress : public QLabel
{
    Q_OBJECT

public:
    // Right of the buttons, on the line of the Exploration button.
    static constexpr QRect kPlace{431, 56, 520, 20};

    explicit PassProgress(QWidget *window);

    void showProgress(int placed, int total);
    // The folder is being listed; `slow` once it has not answered for a while.
    void showReading(bool slow);
    // The pass is over: hidden, or the count of files it could not show.
    void finish(int failures = 0);
    // Something the user should know about the window's state, said once
    // and kept: shown beside what the line shows, and alone when it is idle.
    void showNotice(const QString &notice);

private:
    void showText(const QString &text, const QString &toolTip);

    QString m_notice;
};
