#pragma once

// The window's own texts, UTF-8.
namespace FormTexts {

inline constexpr char kCaption[] = "Lumivane \u2014 2025-2026, l\u2019\u00e9quipe Lumivane";
inline constexpr char kFolderPrompt[] = "S\u00e9lectionnez un r\u00e9pertoire pour la recherche des images";
// Either may be followed by the system's own words, on the next line.
inline constexpr char kBrowserFailure[] = "Impossible de lancer InternetExplorer.";
inline constexpr char kBrowserPageFailure[]
    = "Le navigateur n\u2019a pas pu afficher la page d\u2019aide.";
// Followed by the paths looked at, one a line.
inline constexpr char kHelpPageMissing[] = "La page d\u2019aide est introuvable\u00a0:";
// %1: the kind of picture, as its usual file suffix; %2: its media type.
inline constexpr char kNoPaintProgram[]
    = "Aucun programme de dessin install\u00e9 n\u2019ouvre les images %1 (%2). Installez-en un, "
      "par exemple avec \u00ab\u00a0sudo apt install kolourpaint\u00a0\u00bb.";
// The same on Windows, where Paint is the one paint program and comes back
// as an optional feature of the system.
inline constexpr char kNoMSPaint[]
    = "Impossible de d\u00e9marrer Paint pour ouvrir les images %1 (%2). Pour remettre Paint, "
      "ouvrez Param\u00e8tres > Applications > Fonctionnalit\u00e9s facultatives > Ajouter une "
      "fonctionnalit\u00e9 et choisissez \u00ab\u00a0Microsoft Paint\u00a0\u00bb, ou installez "
      "Paint depuis le Microsoft Store.";

// On the banner's line once the sandboxed decoders can't start.
inline constexpr char kDecodingInWindow[]
    = "D\u00e9codeurs isol\u00e9s indisponibles\u00a0: les images sont d\u00e9cod\u00e9es dans la fen\u00eatre";

} // namespace FormTexts
