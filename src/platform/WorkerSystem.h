#pragma once

// What the decoding threads ask of the operating system.

// Makes the calling worker thread yield to the UI thread: decoding may take
// every idle cycle, but painting and scrolling come first.
void lowerWorkerPriority();

// Pixel buffers come and go by the hundred megabytes; once freed they must go
// back to the system, not linger in the allocator's free lists.
void returnFreedPixelsToSystem();
