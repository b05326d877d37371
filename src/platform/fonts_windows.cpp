#include "Fonts.h"

void installInterfaceFont()
{
    // Tahoma is part of every Windows installation.
}
