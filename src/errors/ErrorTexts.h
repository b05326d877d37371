#pragma once

// Caption of every message box the program shows, and the name its
// settings are kept under.
inline constexpr char kApplicationTitle[] = "Lumivane";

// What the error boxes say beyond the messages of the failures themselves.
namespace ErrorTexts {

// An error that is not one of the program's own: its first line.
inline constexpr char kUnexpected[] = "Une erreur inattendue s\u2019est produite";
inline constexpr char kOutOfMemory[] = "M\u00e9moire insuffisante";

// Lines under a failure's message, in its box.
inline constexpr char kFileLine[] = "Fichier\u00a0: %1";
inline constexpr char kFolderLine[] = "Dossier\u00a0: %1";
inline constexpr char kCauseLine[] = "Cause\u00a0: %1";
inline constexpr char kEmptyFile[] = "le fichier est vide";

// Further failures of the same pass, while its box is still open.
inline constexpr char kOthersOne[] = "Un autre fichier n\u2019a pas pu \u00eatre affich\u00e9.";
inline constexpr char kOthersMany[] = "%1 autres fichiers n\u2019ont pas pu \u00eatre affich\u00e9s.";

// A folder that could not be listed, or only in part.
inline constexpr char kFolderUnreadable[] = "Impossible de lire le dossier \"%1\". %2";
inline constexpr char kFolderCutShort[]
    = "La lecture du dossier \"%1\" s\u2019est interrompue. %2";
inline constexpr char kFolderKept[]
    = "Les images trouv\u00e9es avant l\u2019erreur sont affich\u00e9es.";

// A path that shows no folder: typed in the folder dialog's path field, or
// handed from outside (command line, drop).
inline constexpr char kPathMissing[] = "Ce dossier n\u2019existe pas.";
inline constexpr char kPathNotAFolder[] = "Ce chemin ne m\u00e8ne pas \u00e0 un dossier.";

} // namespace ErrorTexts
