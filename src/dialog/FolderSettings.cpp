#include "FolderSettings.h"

#include "FolderModel.h"
#include "errors/ErrorTexts.h"
#include "platform/NativeFile.h"

#include <QCoreApplication>
#include <QSettings>

namespace FolderSettings {

namespace {

const char kLastFolder[] = "dialogueDossier/dernierDossier";
const char kShowHidden[] = "dialogueDossier/dossiersCaches";

// The standard per-user place is named after the organisation and the
// program; both are set once, unless the application already set them.
void nameTheStore()
{
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QString::fromLatin1(kApplicationTitle));
    if (QCoreApplication::applicationName().isEmpty())
        QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
}

} // namespace

QString lastFolder()
{
    nameTheStore();
    const QVariant value = QSettings().value(QLatin1String(kLastFolder));
    if (value.typeId() == QMetaType::QByteArray)
        return NativeFile::decodeName(value.toByteArray());
    return value.toString();
}

void setLastFolder(const QString &folder)
{
    nameTheStore();
    // A name holding bytes that are not text is kept as those bytes: text
    // settings would not carry them through a round trip.
    if (FolderModel::displayText(folder) == folder)
        QSettings().setValue(QLatin1String(kLastFolder), folder);
    else
        QSettings().setValue(QLatin1String(kLastFolder), NativeFile::encodeName(folder));
}

bool showHidden()
{
    nameTheStore();
    return QSettings().value(QLatin1String(kShowHidden), false).toBool();
}

void setShowHidden(bool show)
{
    nameTheStore();
    QSettings().setValue(QLatin1String(kShowHidden), show);
}

} // namespace FolderSettings
