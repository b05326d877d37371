#pragma once

#include <QJsonObject>
#include <QString>

// A column that follows its folder. The pass over `folder` with and
// without the folder watched, `rounds` times each, alternating; then, in a
// folder of its own, pictures saved again in another colour, a block at a
// time as a paint program writes: how long after the last write the
// column shows the new pixels.
QJsonObject runWatch(const QString &folder, int rounds, int workers);
