#pragma once

#include "decode/DecodeOutcome.h"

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

// The text shown in place of a file whose decode ended with `outcome`,
// followed by the system's reason when there is one.
inline QString markFor(const DecodeOutcome &outcome)
{
    QString mark;
    switch (outcome.kind) {
    case DecodeOutcome::Kind::Gone:
        mark = QString::fromUtf8(kGone);
        break;
    case DecodeOutcome::Kind::NoMemory:
        mark = QString::fromUtf8(kNoMemory);
        break;
    case DecodeOutcome::Kind::Ok:
    case DecodeOutcome::Kind::Truncated:
    case DecodeOutcome::Kind::Unsupported:
    case DecodeOutcome::Kind::TooBig:
    case DecodeOutcome::Kind::IoError:
        mark = QString::fromUtf8(kBroken);
        break;
    }
    return outcome.cause.isEmpty() ? mark : mark + QStringLiteral("\u00a0: ") + outcome.cause;
}

// Accessible description of a picture.
inline constexpr char kPictureDescription[] = "Image %1 \u00d7 %2 pixels";
inline constexpr char kColumnName[] = "Images";

} // namespace ColumnTexts
