#pragma once

#include <QListWidget>
#include <QString>

// The folder dialog's short list of places, each holding its path under
// Qt::UserRole. Places are listed without touching the disk, then looked at
// on the reading threads: those gone are taken out, and those that have not
// answered within the deadline show as unavailable until they do.
class FolderPlacesList : public QListWidget
{
    Q_OBJECT

public:
    FolderPlacesList(const QString &home, int deadlineMs, QWidget *parent = nullptr);

    void fill();

private:
    // Looks at the place just added.
    void checkLast(const QString &path);
    void markUnanswered();

    QString m_home;
    int m_deadlineMs = 0;
};
