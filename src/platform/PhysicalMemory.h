#pragma once

#include <QtGlobal>

// Installed physical memory in bytes; 0 when the system won't say.
qint64 physicalMemoryBytes();
