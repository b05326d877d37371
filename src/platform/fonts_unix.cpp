/*
 * Registers the first loadable Tahoma file with Qt, for this process only, unless the family is
 * already known.
 */
#include "Fonts.h"

#include <QFile>
#include <QFontDatabase>

void installInterfaceFont()
{
    // Debian's fonts-wine ships a Tahoma-compatible face outside fontconfig's folders.
    static const char *const candidates[] = {
        "/usr/share/wine/fonts/tahoma.ttf",
        "/usr/share/fonts/truetype/wine/tahoma.ttf",
        "/usr/share/fonts/truetype/msttcorefonts/tahoma.ttf",
    };
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        return;
    for (const char *candidate : candidates) {
        const QString path = QString::fromLatin1(candidate);
        // addApplicationFont() gives -1 for a file it can't load, so a damaged one falls through
        // to the next.
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
            return;
    }
}
