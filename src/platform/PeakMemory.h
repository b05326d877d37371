#pragma once

#include <QtGlobal>

// The most resident memory this process has had so far, in bytes.
qint64 peakResidentBytes();
