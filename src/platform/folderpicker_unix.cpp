#include "FolderPicker.h"

#include "dialog/FolderDialog.h"

namespace FolderPicker {

std::optional<QString> choose(QWidget *parent, const QString &prompt)
{
    return FolderDialog::chooseFolder(parent, prompt);
}

} // namespace FolderPicker
