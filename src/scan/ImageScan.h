#pragma once

#include <QString>
#include <QStringList>

// The full path of every picture file directly in `folder`, kind by kind in
// the order bmp, jpg, gif, png, tif, ico.
QStringList listImageFiles(const QString &folder);
