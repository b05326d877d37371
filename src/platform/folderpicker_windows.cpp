#include "FolderPicker.h"

#include <QDir>
#include <QFileDialog>

namespace FolderPicker {

// The shell's own folder picker (IFileDialog with FOS_PICKFOLDERS, through
// Qt's native dialog): its path field, places and history are what Windows
// users know. It opens on the folder chosen last time.
std::optional<QString> choose(QWidget *parent, const QString &prompt, const QString &lastFolder,
                              const OwnDialog &)
{
    const QString &start = lastFolder;
    const QString folder = QFileDialog::getExistingDirectory(
        parent, prompt, start.isEmpty() ? QDir::homePath() : start, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return std::nullopt;
    // Backslashes, as the shell gives them, and none at the end but at a
    // drive's root.
    QString chosen = QDir::toNativeSeparators(folder);
    if (chosen.size() > 3 && chosen.endsWith(u'\\'))
        chosen.chop(1);
    return chosen;
}

} // namespace FolderPicker
