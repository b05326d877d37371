#pragma once

#include <QByteArray>
#include <QList>
#include <QMimeType>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QProcessEnvironment;

// Installed programs as freedesktop.org desktop entries describe them: which
// ones edit raster pictures of a given type, and the command that opens a
// file in one of them. The command is an argument list, for starting without
// a shell.
namespace DesktopEntries {

struct Entry
{
    // The desktop file ID ("org.kde.kolourpaint.desktop") and where it lies.
    QString id;
    QString filePath;
    QString type;
    QString name;
    QString icon;
    QString exec;
    QString tryExec;
    QStringList mimeTypes;
    QStringList categories;
    QStringList onlyShowIn;
    QStringList notShowIn;
    bool hidden = false;
    bool noDisplay = false;
    bool terminal = false;
};

// The "Desktop Entry" group of a desktop file; nothing when there is none.
// The French name is taken when there is one.
std::optional<Entry> parse(const QByteArray &content);

// The Exec value cut into arguments by its quoting rules. Field codes are
// left in place, marked: an argument that was quoted comes back with
// `quoted` set, and field codes are never expanded inside one.
struct ExecArgument
{
    QString text;
    bool quoted = false;
};
std::optional<QList<ExecArgument>> splitExec(const QString &exec);

// The command that opens `path` with `entry`: %f, %F, %u and %U give the
// path as one argument, exactly as it is (a local path is what %u and %U
// get too: it is a valid value for them, and it carries any byte of the name
// where a URL would need each byte re-encoded); %i gives "--icon" and the
// icon, %c the name, %k the desktop file's path, %% a '%'; other codes are
// dropped. Without any file code the path goes last. Nothing when the Exec
// value is broken.
std::optional<QStringList> command(const Entry &entry, const QString &path);

// True when `entry` opens pictures of `type`: one of its MIME types is
// `type`, an alias or a parent of it, or "image/*".
bool accepts(const Entry &entry, const QMimeType &type);

// True when `entry` belongs in the menus of `desktops` (the current desktop
// names, as in XDG_CURRENT_DESKTOP): neither hidden nor kept from display,
// and allowed there by OnlyShowIn and NotShowIn.
bool isShown(const Entry &entry, const QStringList &desktops);

// The folders holding desktop entries, most important first: the user's
// data folder, then each system data folder, with Flatpak's exported
// entries, the user's before the system's.
QStringList applicationFolders(const QProcessEnvironment &environment);

// The desktop names of the session, from XDG_CURRENT_DESKTOP.
QStringList currentDesktops(const QProcessEnvironment &environment);

// Every shown entry in `folders` that edits raster pictures of `type` and
// whose program `programExists` finds, in the order found: folder by
// folder, by ID within a folder. An entry shadows those with its ID in
// later folders, even when it is hidden itself.
QList<Entry> rasterEditors(const QStringList &folders, const QMimeType &type,
                           const QStringList &desktops,
                           const std::function<bool(const QString &program)> &programExists);

// The type of the picture at `path`: by its content, as the decoder sees
// it, else by its name.
QMimeType pictureType(const QString &path);

} // namespace DesktopEntries
