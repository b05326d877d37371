#pragma once

#include <QFont>

// Makes the Tahoma face available where the system doesn't register it.
void installInterfaceFont();

// Tahoma at 11 pixels, falling back to the system's sans-serif face.
inline QFont interfaceFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
