/*
 * Shows the places as list items and updates them as answers about the disk come in. fill() adds
 * an item for each place and has checkLast() start a look at the unchecked ones, then sets one
 * timer for the deadline. Until then an item keeps its mark under kUncheckedRole; an answer clears
 * it or removes the item, and markUnanswered() disables those still marked. The path under
 * Qt::UserRole links an answer to its item.
 */
#include "FolderPlacesList.h"

#include "DiskProbe.h"
#include "FolderModel.h"
#include "FolderPath.h"
#include "FolderPlaces.h"
#include "platform/NativeFile.h"

#include <QDir>
#include <QStyle>
#include <QTimer>

namespace {

const char kUnavailable[] = "%1 (indisponible)";
const char kUnavailableTip[] = "%1\u00a0: ce volume ne r\u00e9pond pas";

// Set on a place whose look has not answered yet.
constexpr int kUncheckedRole = Qt::UserRole + 1;

} // namespace

FolderPlacesList::FolderPlacesList(const QString &home, int deadlineMs, QWidget *parent)
    : QListWidget(parent)
    , m_home(home)
    , m_deadlineMs(deadlineMs)
{
}

void FolderPlacesList::fill()
{
    const QList<FolderPlace> places = folderPlaces(m_home);
    for (qsizetype i = 0; i < places.size(); ++i) {
        const FolderPlace &place = places.at(i);
        // Home first, the file system's roots last, the folders and volumes between.
        const QStyle::StandardPixmap icon = i == 0 ? QStyle::SP_DirHomeIcon
                                            : place.path == QDir::toNativeSeparators(QDir::rootPath())
                                                ? QStyle::SP_ComputerIcon
                                                : QStyle::SP_DirIcon;
        // Giving the list as parent appends the item, which is what lets checkLast() find it in
        // the last row.
        auto *item = new QListWidgetItem(style()->standardIcon(icon),
                                         FolderModel::displayText(place.label), this);
        item->setData(Qt::UserRole, place.path);
        item->setToolTip(FolderPath::shown(place.path));
        if (place.unchecked)
            checkLast(place.path);
    }
    // One deadline covers all the places of this fill. With the list as context, the timer does
    // nothing once the list is destroyed.
    QTimer::singleShot(m_deadlineMs, this, &FolderPlacesList::markUnanswered);
}

// Call it right after the item is added, before another takes the last row.
void FolderPlacesList::checkLast(const QString &path)
{
    QListWidgetItem *added = item(count() - 1);
    added->setData(kUncheckedRole, true);
    // Taken before the deadline can add its suffix, so that a late answer puts the plain label
    // back.
    const QString label = added->text();
    DiskProbe::run(QStringLiteral("kind:") + path, this,
                   [path] { return QVariant(int(NativeFile::pathKind(path))); },
                   [this, path, label](const QVariant &kind) {
                       // The item is searched for by path again, since removals may have shifted
                       // the rows since the look began.
                       for (int row = 0; row < count(); ++row) {
                           QListWidgetItem *place = item(row);
                           if (place->data(Qt::UserRole).toString() != path)
                               continue;
                           // Deleting an item also takes it out of the list, so the loop must end
                           // here: rows and count have changed.
                           if (kind.toInt() != int(NativeFile::PathKind::Folder)) {
                               // Gone, or not a folder: not a place.
                               delete place;
                               return;
                           }
                           // An answer after the deadline makes it available again.
                           place->setData(kUncheckedRole, false);
                           place->setText(label);
                           place->setToolTip(FolderPath::shown(path));
                           place->setFlags(place->flags() | Qt::ItemIsEnabled);
                           return;
                       }
                   });
}

void FolderPlacesList::markUnanswered()
{
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem *place = item(row);
        if (!place->data(kUncheckedRole).toBool())
            continue;
        // Clearing the mark keeps a later pass from adding the suffix twice: "photos" becomes
        // "photos (indisponible)" once.
        place->setData(kUncheckedRole, false);
        place->setText(QString::fromUtf8(kUnavailable).arg(place->text()));
        place->setToolTip(QString::fromUtf8(kUnavailableTip)
                              .arg(FolderPath::shown(place->data(Qt::UserRole).toString())));
        // A disabled item can't be chosen; the answer in checkLast() sets the flag again if the
        // folder turns up.
        place->setFlags(place->flags() & ~Qt::ItemIsEnabled);
    }
}
