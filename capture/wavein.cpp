// The wave-input device: device 0, opened in 8-bit PCM at 11,025 samples
// per second, mono or stereo as it reports, with one recording block that
// is handed back to the device after every drawn frame.
#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>
#include <string.h>

#include "app/shell.h"
#include "capture/capture.h"

#define SAMPLE_RATE 11025
#define BITS_PER_SAMPLE 8

WAVEINCAPSA DeviceCaps;
WORD StereoFlag = 0;
HWAVEIN WaveIn = NULL;
alignas(WAVE_HEADER_ALIGNMENT) WAVEHDR WaveHeader;
BYTE *SampleData = NULL;
DWORD SampleSize = 0;
HGLOBAL SampleMemory = NULL;

static PCMWAVEFORMAT RecordingFormat;

static void ShowWaveMessage(const char *text, const char *caption) {
    MessageBoxA(NULL, text, caption, MB_OK);
}

// A device that reports no channel is taken as mono and one with more than
// two as stereo (it records its first two), so that the block size and the
// format always agree.
static WORD StereoFlagFor(WORD channels) { return channels >= 2 ? 1 : 0; }

static void FillRecordingFormat() {
    WORD channels = (WORD)(StereoFlag + 1);
    RecordingFormat.wf.wFormatTag = WAVE_FORMAT_PCM;
    RecordingFormat.wf.nChannels = channels;
    RecordingFormat.wf.nSamplesPerSec = SAMPLE_RATE;
    RecordingFormat.wf.nAvgBytesPerSec = (DWORD)SAMPLE_RATE << StereoFlag;
    RecordingFormat.wf.nBlockAlign = channels;
    RecordingFormat.wBitsPerSample = BITS_PER_SAMPLE;
}

// The block: SampleSize bytes of movable global memory, locked for the whole
// run and filled with the zero line.
static int CreateSampleBlock() {
    SampleMemory = GlobalAlloc(GMEM_MOVEABLE, SampleSize);
    if (SampleMemory == NULL) return 1;
    SampleData = (BYTE *)GlobalLock(SampleMemory);
    if (SampleData == NULL) return 1;
    memset(SampleData, 0x80, SampleSize);
    return 0;
}

void FreeSampleBlock() {
    if (SampleMemory == NULL) return;
    GlobalUnlock(SampleMemory);
    GlobalFree(SampleMemory);
    SampleMemory = NULL;
    SampleData = NULL;
}

int InitWaveInput() {
    if (waveInGetDevCapsA(0, &DeviceCaps, sizeof DeviceCaps) != MMSYSERR_NOERROR) {
        ShowWaveMessage("Wave device driver was not installed or another error.", "Wave device error");
        return 1;
    }
    DeviceCaps.szPname[MAXPNAMELEN - 1] = '\0';  // the name is shown as a C string
    StereoFlag = StereoFlagFor(DeviceCaps.wChannels);
    FillRecordingFormat();

    SampleSize = (DWORD)BLOCK_BYTES << StereoFlag;
    if (CreateSampleBlock() != 0) {
        ShowWaveMessage("Not enough memory.", "Wave device error");
        return 1;
    }
    return 0;
}

int OpenWaveInput() {
    MMRESULT r = waveInOpen(&WaveIn, 0, (LPCWAVEFORMATEX)&RecordingFormat, 0, 0, CALLBACK_NULL);
    if (r != MMSYSERR_NOERROR) {
        snprintf(TextBuffer, TEXT_BUFFER_SIZE, "Could not open device(%xH)", r);
        ShowWaveMessage(TextBuffer, "Wave device error");
        return 1;
    }

    memset(&WaveHeader, 0, sizeof WaveHeader);
    WaveHeader.lpData = (LPSTR)SampleData;
    WaveHeader.dwBufferLength = BLOCK_BYTES;
    r = waveInPrepareHeader(WaveIn, &WaveHeader, sizeof WaveHeader);
    if (r != MMSYSERR_NOERROR) {
        snprintf(TextBuffer, TEXT_BUFFER_SIZE, "Wave device error.(1-%d)", (int)r);
        ShowWaveMessage(TextBuffer, r == MMSYSERR_NOMEM ? "Not enough memory." : "Device error.");
        return 1;
    }
    return 0;
}

// Hands the block to the device and starts recording.  The block stays
// prepared from start-up to the end, and its flags are left as the device
// returned them.
void QueueWaveBlock() {
    MMRESULT r = waveInAddBuffer(WaveIn, &WaveHeader, sizeof WaveHeader);
    if (r != MMSYSERR_NOERROR) {
        snprintf(TextBuffer, TEXT_BUFFER_SIZE, "Wave device error.(2-%d)", (int)r);
        ShowWaveMessage(TextBuffer, "Device error.");
        return;
    }
    r = waveInStart(WaveIn);
    if (r != MMSYSERR_NOERROR) {
        snprintf(TextBuffer, TEXT_BUFFER_SIZE, "Wave device error.(2-%d)", (int)r);
        ShowWaveMessage(TextBuffer, "Sampling error.");
    }
}

// Stops the device, takes the block back and frees it, and closes the
// device.  The cleared flags keep any later tick from finding a done block.
void CloseWaveInput() {
    if (WaveIn == NULL) return;
    waveInReset(WaveIn);
    waveInUnprepareHeader(WaveIn, &WaveHeader, sizeof WaveHeader);
    FreeSampleBlock();
    waveInClose(WaveIn);
    WaveIn = NULL;
    WaveHeader.dwFlags = 0;
}
