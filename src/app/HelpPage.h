#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class Platform;
class QWidget;

// Where the help page is looked for: the folder the program was started
// from, then the copies an installation puts in place.
namespace HelpPage {

inline constexpr char kFileName[] = "Lumivane.html";

// Folders that may hold an installed copy, best first: the installation's
// data folder found from the program's own, the system's, and the
// program's own folder (where the build and the Windows packages put it).
QStringList installedFolders();

// The page in `startFolder` (its path written as the start folder followed
// by "/Lumivane.html") when it is there, else the first installed copy.
// Nothing when none exists; `tried` then lists every path looked at.
std::optional<QString> find(const QString &startFolder, const QStringList &installed,
                            QStringList *tried = nullptr);

// Shows the page found from `startFolder` in the browser. Whatever goes wrong
// is told in a box over `window`: no page, a browser that can't be started,
// or one that fails later, with the system's own words when it gives any.
void open(QWidget *window, Platform &platform, const QString &startFolder);

} // namespace HelpPage
