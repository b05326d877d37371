#include "FolderDialog.h"

#include <QFileDialog>

namespace FolderDialog {

std::optional<QString> chooseFolder(QWidget *parent, const QString &prompt)
{
    const QString folder = QFileDialog::getExistingDirectory(parent, prompt);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

} // namespace FolderDialog
