#pragma once

#include <QString>

// The lines under a failure's message: which file or folder, and the
// system's reason when there is one.
QString fileDetails(const QString &path, const QString &reason);
QString folderDetails(const QString &path, const QString &reason);
