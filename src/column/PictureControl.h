#pragma once

#include <QWidget>

// One picture of the column.
class PictureControl : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
};
