// The wave-input device and its one recording block.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#define BLOCK_BYTES 512          // bytes the device records per block

extern WAVEINCAPSA DeviceCaps;   // what device 0 reported at start-up
extern WORD StereoFlag;          // the device's channel count minus 1
extern HWAVEIN WaveIn;           // null until opened and after release
// The block's header; bit WHDR_DONE = recorded.  The platform packs WAVEHDR
// to 1 byte, so the header is aligned here: the frame tick reads its flags
// atomically, which needs them on a 4-byte boundary (display/frame.cpp).
#define WAVE_HEADER_ALIGNMENT 8
alignas(WAVE_HEADER_ALIGNMENT) extern WAVEHDR WaveHeader;

// The sample block as the display sees it: BLOCK_BYTES << StereoFlag bytes
// of 8-bit unsigned PCM (0x80 the zero line, stereo interleaved left/right),
// of which the device writes the first BLOCK_BYTES per recording.
extern BYTE *SampleData;
extern DWORD SampleSize;
extern HGLOBAL SampleMemory;

// Start-up, in two steps around the display's trace buffer, which is sized
// by the block: InitWaveInput asks device 0 what it can do and makes the
// block for its channel count; OpenWaveInput opens the device in the
// recording format and prepares the block.  Each gives 0, or 1 after
// telling the user what failed.
int InitWaveInput();
int OpenWaveInput();
void QueueWaveBlock();
void CloseWaveInput();
// Gives the block memory back, for a start-up that stops before the device
// is opened; CloseWaveInput does it for an opened one.
void FreeSampleBlock();
