#pragma once

#include <QJsonObject>
#include <QString>

// A folder change and the memory after it: the window's column of `folder`,
// then of `then`; the process's resident memory after each pass and, for a
// few seconds after the change, as the pool gives back what the new column
// doesn't need.
QJsonObject runSettle(const QString &folder, const QString &then, int workers);
