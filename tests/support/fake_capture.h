// A stand-in for the program's capture module, for tests of the display
// alone: the block as the capture module would make it, the display's own
// trace buffer made for it as start-up makes it, and a QueueWaveBlock that
// takes the block back the way a device does.
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace fake_capture {

// Makes the block (filled with 0x80) and the zeroed trace buffer for a mono
// (stereo = 0) or stereo (1) device.
void Open(int stereo);
void Close();
// Marks the block recorded, as the device does when it is full.
void MarkDone();
// How often QueueWaveBlock was called since Open.
int QueueCalls();

}  // namespace fake_capture
