#pragma once

#include <QLabel>

// "n / N" on the banner strip while a column is being built: pictures
// placed out of pictures listed. Hidden when no pass runs.
class PassProgress : public QLabel
{
    Q_OBJECT

public:
    // Right of the buttons, on the line of the Exploration button.
    static constexpr QRect kPlace{431, 56, 160, 20};

    explicit PassProgress(QWidget *window);

    void showProgress(int placed, int total);
    void finish();
};
