// The lines under an error box's first line that say which file or folder and
// why. Plain text work, shared by the decoders and the window.
#include "ErrorDetails.h"

#include "ErrorTexts.h"

#include <QDir>

namespace {

QString detailLines(const char *line, const QString &path, const QString &reason)
{
    QString details = QString::fromUtf8(line).arg(QDir::toNativeSeparators(path));
    if (!reason.isEmpty())
        details += QLatin1Char('\n') + QString::fromUtf8(ErrorTexts::kCauseLine).arg(reason);
    return details;
}

} // namespace

QString fileDetails(const QString &path, const QString &reason)
{
    return detailLines(ErrorTexts::kFileLine, path, reason);
}

QString folderDetails(const QString &path, const QString &reason)
{
    return detailLines(ErrorTexts::kFolderLine, path, reason);
}
