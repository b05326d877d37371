#pragma once

#include <QString>

// Paths as people type them in the dialog's path field.
namespace FolderPath {

// `text` made absolute: a leading "~" stands for `home`, a relative path
// starts at `base`; ".", ".." and repeated separators are folded. '/' as
// separator, no trailing one except at the root.
QString expand(const QString &text, const QString &home, const QString &base);

struct Resolution
{
    enum Outcome { Folder, Missing, NotAFolder } outcome = Missing;
    // The folder's exact path when outcome is Folder.
    QString path;
};

// What `text` names on disk. A name typed as it is shown, with U+FFFD for
// bytes that are not text, stands for the one folder there that shows so.
Resolution resolve(const QString &text, const QString &home, const QString &base);

// `path` as the field shows it: the system's separators, U+FFFD for bytes
// that are not text.
QString shown(const QString &path);

} // namespace FolderPath
