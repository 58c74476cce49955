#include "tests/support/fake_capture.h"

#include <cstring>
#include <vector>

#include "capture/capture.h"

WAVEINCAPSA DeviceCaps;
WORD StereoFlag = 0;
HWAVEIN WaveIn = NULL;
alignas(WAVE_HEADER_ALIGNMENT) WAVEHDR WaveHeader;
BYTE *SampleData = NULL;
DWORD SampleSize = 0;
HGLOBAL SampleMemory = NULL;
SHORT *TraceBuffer = NULL;
HLOCAL TraceMemory = NULL;

namespace {
std::vector<BYTE> g_block;
std::vector<SHORT> g_trace;
int g_queue_calls = 0;
}  // namespace

int InitWaveInput() { return 1; }
void CloseWaveInput() {}
void FreeTraceBuffer() {}

void QueueWaveBlock() {
    ++g_queue_calls;
    WaveHeader.dwFlags &= ~(DWORD)WHDR_DONE;
    WaveHeader.dwFlags |= WHDR_INQUEUE;
}

namespace fake_capture {

void Open(int stereo) {
    StereoFlag = (WORD)stereo;
    SampleSize = (DWORD)BLOCK_BYTES << StereoFlag;
    g_block.assign(SampleSize, 0x80);
    g_trace.assign(SampleSize, 0);
    SampleData = g_block.data();
    TraceBuffer = g_trace.data();
    std::memset(&WaveHeader, 0, sizeof WaveHeader);
    WaveHeader.lpData = (LPSTR)SampleData;
    WaveHeader.dwBufferLength = BLOCK_BYTES;
    WaveHeader.dwFlags = WHDR_PREPARED;
    g_queue_calls = 0;
}

void Close() {
    g_block.clear();
    g_trace.clear();
    SampleData = NULL;
    TraceBuffer = NULL;
    SampleSize = 0;
}

void MarkDone() {
    WaveHeader.dwBytesRecorded = BLOCK_BYTES;
    WaveHeader.dwFlags = (WaveHeader.dwFlags & ~(DWORD)WHDR_INQUEUE) | WHDR_DONE;
}

int QueueCalls() { return g_queue_calls; }

}  // namespace fake_capture
