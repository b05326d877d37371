#pragma once

#include <QJsonObject>
#include <QString>

// The library's own speed on the JPEG files of `folder`: each file read and
// decoded by libjpeg-turbo alone into RGB32 rows, on `workers` threads
// (0: one per core), every thread reusing its buffers from file to file.
// What the pass over the same folder is quoted against.
QJsonObject runLimit(const QString &folder, int workers);
