#pragma once

#include <QtGlobal>

// The most resident memory this process has had so far, in bytes.
qint64 peakResidentBytes();

// Processor time this process has used so far, in seconds: in its own code
// (user) and in the kernel on its behalf (system), every thread counted.
struct ProcessTimes
{
    double user = 0;
    double system = 0;
};
ProcessTimes processTimes();
