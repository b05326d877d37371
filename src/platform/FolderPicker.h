#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The folder picker users of each system expect: the system's own picker on
// Windows, the program's own dialog where the desktop has none we can rely on.
namespace FolderPicker {

// The program's own dialog, modal: the chosen folder, or nothing.
using OwnDialog = std::function<std::optional<QString>(QWidget *parent, const QString &prompt)>;

// Modal; the chosen folder, or nothing when the user cancels. Every picker
// opens on the parent of the folder chosen last (`lastFolder`), that folder
// selected, so that Return picks it again.
std::optional<QString> choose(QWidget *parent, const QString &prompt, const QString &lastFolder,
                              const OwnDialog &ownDialog);

} // namespace FolderPicker
