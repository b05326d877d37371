#pragma once

#include <QString>

#include <optional>

class QWidget;

// The folder picker users of each system expect: our own dialog where the
// desktop has none we can rely on, the system's own picker on Windows.
namespace FolderPicker {

// Modal; the chosen folder, or nothing when the user cancels.
std::optional<QString> choose(QWidget *parent, const QString &prompt);

} // namespace FolderPicker
