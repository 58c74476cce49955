/*
 * Defines the capture globals and functions over a plain byte vector, with no device behind them.
 * Open leaves the header prepared, MarkDone turns it to done, and QueueWaveBlock turns it back to
 * queued.
 */
#include "tests/support/fake_capture.h"

#include <cstring>
#include <vector>

#include "capture/capture.h"
#include "display/display.h"

WAVEINCAPSA DeviceCaps;
WORD StereoFlag = 0;
HWAVEIN WaveIn = NULL;
alignas(WAVE_HEADER_ALIGNMENT) WAVEHDR WaveHeader;
BYTE *SampleData = NULL;
DWORD SampleSize = 0;
HGLOBAL SampleMemory = NULL;

namespace {
std::vector<BYTE> g_block;
int g_queue_calls = 0;
}  // namespace

int InitWaveInput() { return 1; }
void CloseWaveInput() {}

void QueueWaveBlock() {
    ++g_queue_calls;
    // Only the done and queued bits change, so WHDR_PREPARED from Open survives each round.
    WaveHeader.dwFlags &= ~(DWORD)WHDR_DONE;
    WaveHeader.dwFlags |= WHDR_INQUEUE;
}

namespace fake_capture {

void Open(int stereo) {
    StereoFlag = (WORD)stereo;
    // The flag is the shift count: 0 keeps BLOCK_BYTES, 1 doubles it.
    SampleSize = (DWORD)BLOCK_BYTES << StereoFlag;
    g_block.assign(SampleSize, 0x80);
    // Borrowed from g_block, as is lpData below; resizing the vector could leave both dangling.
    SampleData = g_block.data();
    CreateTraceBuffer();
    std::memset(&WaveHeader, 0, sizeof WaveHeader);
    WaveHeader.lpData = (LPSTR)SampleData;
    WaveHeader.dwBufferLength = BLOCK_BYTES;
    WaveHeader.dwFlags = WHDR_PREPARED;
    g_queue_calls = 0;
}

void Close() {
    FreeTraceBuffer();
    g_block.clear();
    SampleData = NULL;
    SampleSize = 0;
}

void MarkDone() {
    WaveHeader.dwBytesRecorded = BLOCK_BYTES;
    WaveHeader.dwFlags = (WaveHeader.dwFlags & ~(DWORD)WHDR_INQUEUE) | WHDR_DONE;
}

int QueueCalls() { return g_queue_calls; }

}  // namespace fake_capture
