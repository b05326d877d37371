#include "Fonts.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>

void installInterfaceFont()
{
    // Tahoma is part of every Windows installation. Wine ships its own copy,
    // but Debian's build looks for its fonts beside the data folder rather
    // than in it, where the fonts-wine package puts them: GDI then lists no
    // Tahoma, and Qt, which knows only the families GDI lists, falls back to
    // a serif face. Wine names its data folder to every program it runs.
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        return;
    QString dataDir = qEnvironmentVariable("WINEDATADIR");
    if (dataDir.isEmpty())
        return;
    // An NT path: "\??\Z:\usr\share\wine".
    if (dataDir.startsWith(QLatin1String("\\??\\")))
        dataDir.remove(0, 4);
    const QDir fonts(QDir::fromNativeSeparators(dataDir) + QLatin1String("/fonts"));
    bool loaded = false;
    for (const char *face : {"tahoma.ttf", "tahomabd.ttf"}) {
        const QString path = fonts.filePath(QString::fromLatin1(face));
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
            loaded = true;
    }
    // Qt's default face is the dialogs' alias, which Wine maps to Tahoma in
    // its registry but Qt doesn't read: message boxes would stay serif.
    if (loaded) {
        QFont::insertSubstitution(QStringLiteral("MS Shell Dlg"), QStringLiteral("Tahoma"));
        QFont::insertSubstitution(QStringLiteral("MS Shell Dlg 2"), QStringLiteral("Tahoma"));
    }
}
