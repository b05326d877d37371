#pragma once

#include <QString>

// What the folder dialog remembers between runs, in the user's own settings.
namespace FolderSettings {

// The folder last chosen, exact bytes kept; empty the first time.
QString lastFolder();
void setLastFolder(const QString &folder);

bool showHidden();
void setShowHidden(bool show);

} // namespace FolderSettings
