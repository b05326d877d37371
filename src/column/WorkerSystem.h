#pragma once

// Makes the calling worker thread yield to the UI thread: decoding may take
// every idle cycle, but painting and scrolling come first.
void lowerWorkerPriority();
