/*
 * Runs the dialog the caller supplies, which must not be empty: calling an empty std::function
 * throws.
 */
#include "FolderPicker.h"

namespace FolderPicker {

std::optional<QString> choose(QWidget *parent, const QString &prompt, const QString &,
                              const OwnDialog &ownDialog)
{
    return ownDialog(parent, prompt);
}

} // namespace FolderPicker
