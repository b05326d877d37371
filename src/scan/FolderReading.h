#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QThreadPool;

// Threads for reading folders: they wait on the disk, never on the pictures
// being decoded. The pool is never torn down, so a read stuck on a dead
// network mount can't hold up closing the program.
QThreadPool *folderReadingPool();

// listImageFiles() on a reading thread, while this thread's event loop goes
// on without user input: the window keeps painting through a big folder or
// a slow disk, and nothing it is asked meanwhile runs half-way through.
// Nothing when the program quits first.
std::optional<QStringList> listImageFilesAside(const QString &folder);
