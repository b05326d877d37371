#pragma once

#include <QString>

// What the column says in place of a picture it can no longer show.
namespace ColumnTexts {

// The file can't be opened any more: removed, renamed, locked.
inline constexpr char kGone[] = "Fichier introuvable ou illisible";
// The file opens but its content no longer decodes.
inline constexpr char kBroken[] = "Image illisible";
// The file now holds a picture of another size than the one placed.
inline constexpr char kChanged[] = "Image modifi\u00e9e depuis l\u2019affichage";
// Memory ran out while decoding it again.
inline constexpr char kNoMemory[] = "M\u00e9moire insuffisante";

// The text shown in place of a file that failed to decode with `error`,
// followed by the system's `cause` when there is one.
inline QString markFor(const QString &error, const QString &cause = {})
{
    QString mark;
    if (error.startsWith(QLatin1String("Impossible d'ouvrir")))
        mark = QString::fromUtf8(kGone);
    else if (error.contains(QString::fromUtf8("m\u00e9moire"), Qt::CaseInsensitive))
        mark = QString::fromUtf8(kNoMemory);
    else
        mark = QString::fromUtf8(kBroken);
    return cause.isEmpty() ? mark : mark + QStringLiteral("\u00a0: ") + cause;
}

// Accessible description of a picture.
inline constexpr char kPictureDescription[] = "Image %1 \u00d7 %2 pixels";
inline constexpr char kColumnName[] = "Images";

} // namespace ColumnTexts
