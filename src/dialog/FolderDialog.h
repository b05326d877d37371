#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace FolderDialog {

// Modal folder picker showing `prompt`; the chosen folder, or nothing on cancel.
std::optional<QString> chooseFolder(QWidget *parent, const QString &prompt);

} // namespace FolderDialog
