#pragma once

#include <QJsonObject>
#include <QString>

// The libraries' own speed on the JPEG and PNG files of `folder`: each file
// read and decoded by libjpeg-turbo or libspng alone, on `workers` threads
// (0: one per core). What the pass over the same folder is quoted against.
// Without `keep`, every thread reuses one buffer from file to file. With it,
// each picture gets fresh pixels, kept until they would pass `budgetBytes`
// (0: the column's default budget); then the oldest kept pixels are reused,
// as the pass does. User, system and wall time are reported.
QJsonObject runLimit(const QString &folder, int workers, bool keep = false, qint64 budgetBytes = 0);
