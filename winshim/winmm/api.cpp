// The waveIn* calls: injected failures first, then the argument checks in
// the platform's order and with its codes, then the device; one trace line
// as each call returns.
//
// There is one device, device 0 (WAVE_MAPPER reaches it too), behind the
// installed source; with none installed the system has no device.  It can
// be open once at a time.  Only CALLBACK_NULL is accepted: the device
// reports finished blocks through their done bits alone, and a program that
// asks for a window, thread, function or event callback is refused with
// MMSYSERR_INVALFLAG rather than left waiting for messages that never come.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/faults.h"
#include "core/handles.h"
#include "core/trace.h"
#include "winmm/caps.h"
#include "winmm/device.h"
#include "winmm/source.h"

namespace winshim::winmm {

namespace {

constexpr WORD kManufacturerId = 0x00FF;
constexpr WORD kProductId = 0x0001;

constexpr DWORD kWaveMapped = 0x0004;       // WAVE_MAPPED
constexpr DWORD kWaveFormatDirect = 0x0008;  // WAVE_FORMAT_DIRECT
constexpr DWORD kKnownOpenFlags = WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | kWaveMapped | kWaveFormatDirect |
                                  CALLBACK_TYPEMASK;

// The smallest part of the format the program passes: a PCMWAVEFORMAT (16
// bytes) cast to WAVEFORMATEX is the usual thing, so cbSize is never read.
constexpr size_t kPcmFormatBytes = 16;

constexpr UINT kNarrowHeaderBytes = 32;

struct OpenDevice {
    std::shared_ptr<Device> device;
    unsigned long number;  // its label, hwavein(N), counted from 1
};

HandleTable<OpenDevice> g_handles(TAG_WAVEIN);
uintptr_t g_device0 = 0;  // the handle device 0 is open as, 0 when closed
unsigned long g_next_number = 1;
bool g_exit_hook = false;

uintptr_t Value(HWAVEIN h) { return reinterpret_cast<uintptr_t>(h); }

OpenDevice *Find(HWAVEIN h) { return g_handles.Get(Value(h)); }

std::string Label(HWAVEIN h) {
    if (!h) return "NULL";
    if (OpenDevice *d = Find(h)) return "hwavein(" + std::to_string(d->number) + ")";
    char buf[32];
    std::snprintf(buf, sizeof buf, "invalid(0x%lx)", static_cast<unsigned long>(Value(h)));
    return buf;
}

std::string LabelIfTraced(HWAVEIN h) { return trace::On(trace::WINMM) ? Label(h) : std::string(); }

const char *Ptr(const void *p) { return p ? "&" : "NULL"; }

std::string OpenFlags(DWORD flags) {
    static const char *const kCallbacks[8] = {"CALLBACK_NULL",  "CALLBACK_WINDOW", "CALLBACK_THREAD",
                                              "CALLBACK_FUNCTION", nullptr,        "CALLBACK_EVENT",
                                              nullptr,           nullptr};
    std::string out;
    const DWORD type = flags & CALLBACK_TYPEMASK;
    DWORD rest = flags & ~static_cast<DWORD>(CALLBACK_TYPEMASK);
    if (const char *name = kCallbacks[type >> 16]) {
        out = name;
    } else {
        rest |= type;
    }
    static const trace::FlagName kFlags[] = {{WAVE_FORMAT_QUERY, "WAVE_FORMAT_QUERY"},
                                             {WAVE_ALLOWSYNC, "WAVE_ALLOWSYNC"},
                                             {kWaveMapped, "WAVE_MAPPED"},
                                             {kWaveFormatDirect, "WAVE_FORMAT_DIRECT"}};
    if (rest) {
        if (!out.empty()) out += '|';
        out += trace::Flags(rest, kFlags, sizeof kFlags / sizeof kFlags[0], "0");
    }
    return out;
}

bool IsDevice0(UINT_PTR id) {
    return id == 0 || id == WAVE_MAPPER || id == static_cast<UINT_PTR>(-1);
}

// A PCM format the device can record in: the platform's own rules, then
// whether the source can give it.  *out is the format as the device keeps it.
bool FormatOk(Source *source, const WAVEFORMATEX *pwfx, WAVEFORMATEX *out) {
    WAVEFORMATEX &f = *out;
    std::memcpy(&f, pwfx, kPcmFormatBytes);
    f.cbSize = 0;
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.nChannels != 1 && f.nChannels != 2) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
    if (f.nSamplesPerSec == 0) return false;
    if (static_cast<uint64_t>(f.nAvgBytesPerSec) != static_cast<uint64_t>(f.nSamplesPerSec) * f.nBlockAlign) {
        return false;
    }
    return source->Supports(f);
}

// The header's size as the program passes it: sizeof(WAVEHDR), which is 48
// bytes with our 64-bit pointers, or 32, the header's size where pointers
// are 32 bits, which programs written for that platform pass as a number.
// Either way the header is our structure; the number is only checked.
bool HeaderArgsOk(const WAVEHDR *pwh, UINT cbwh) {
    return pwh && (cbwh == sizeof(WAVEHDR) || cbwh == kNarrowHeaderBytes);
}

MMRESULT Traced1(const char *name, const std::string &label, MMRESULT r) {
    WS_TRACE(WINMM, "%s(%s) = %u", name, label.c_str(), r);
    return r;
}

MMRESULT TracedHeader(const char *name, HWAVEIN h, LPWAVEHDR pwh, UINT cbwh, MMRESULT r) {
    WS_TRACE(WINMM, "%s(%s, %s, %u) = %u", name, Label(h).c_str(), Ptr(pwh), cbwh, r);
    return r;
}

}  // namespace

void CloseAllDevices() {
    if (g_device0 == 0) return;
    if (OpenDevice *d = g_handles.Remove(g_device0)) {
        d->device->Close();
        delete d;
    }
    g_device0 = 0;
}

Device *OpenDevice0() {
    OpenDevice *d = g_device0 ? g_handles.Get(g_device0) : nullptr;
    return d ? d->device.get() : nullptr;
}

void ResetForTests() {
    CloseAllDevices();
    g_next_number = 1;
}

}  // namespace winshim::winmm

using namespace winshim;
using winshim::winmm::OpenDevice;

UINT WINAPI waveInGetNumDevs(void) {
    uint32_t code = 0;
    UINT n = 0;
    if (!WS_DRAW_FAULT("waveInGetNumDevs", &code)) n = winmm::InstalledSource() ? 1 : 0;
    WS_TRACE(WINMM, "waveInGetNumDevs() = %u", n);
    return n;
}

MMRESULT WINAPI waveInGetDevCapsA(UINT_PTR uDeviceID, LPWAVEINCAPSA pwic, UINT cbwic) {
    uint32_t code = 0;
    MMRESULT r = MMSYSERR_NOERROR;
    winmm::Source *source = winmm::InstalledSource();
    if (WS_DRAW_FAULT("waveInGetDevCapsA", &code)) {
        r = code;
    } else if (!pwic) {
        r = MMSYSERR_INVALPARAM;
    } else if (!winmm::IsDevice0(uDeviceID) || !source) {
        r = MMSYSERR_BADDEVICEID;
    } else {
        winmm::Caps caps = winmm::ApplyCapsOverride(source->Capabilities());
        WAVEINCAPSA c;
        std::memset(&c, 0, sizeof c);
        c.wMid = winmm::kManufacturerId;
        c.wPid = winmm::kProductId;
        c.vDriverVersion = caps.version;
        std::strncpy(c.szPname, caps.name.c_str(), MAXPNAMELEN - 1);
        c.dwFormats = caps.formats;
        c.wChannels = caps.channels;
        std::memcpy(pwic, &c, std::min<size_t>(cbwic, sizeof c));
    }
    WS_TRACE(WINMM, "waveInGetDevCapsA(%llu, %s, %u) = %u", static_cast<unsigned long long>(uDeviceID), winmm::Ptr(pwic),
             cbwic, r);
    return r;
}

MMRESULT WINAPI waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                           DWORD_PTR dwInstance, DWORD fdwOpen) {
    uint32_t code = 0;
    MMRESULT r = MMSYSERR_NOERROR;
    winmm::Source *source = winmm::InstalledSource();
    WAVEFORMATEX format{};
    if (WS_DRAW_FAULT("waveInOpen", &code)) {
        r = code;
    } else if (!pwfx) {
        r = MMSYSERR_INVALPARAM;
    } else if (!winmm::IsDevice0(uDeviceID) || !source) {
        r = MMSYSERR_BADDEVICEID;
    } else if ((fdwOpen & ~winmm::kKnownOpenFlags) != 0 || (fdwOpen & CALLBACK_TYPEMASK) != CALLBACK_NULL) {
        r = MMSYSERR_INVALFLAG;
    } else if (!winmm::FormatOk(source, pwfx, &format)) {
        r = WAVERR_BADFORMAT;
    } else if (fdwOpen & WAVE_FORMAT_QUERY) {
        r = MMSYSERR_NOERROR;
    } else if (!phwi) {
        r = MMSYSERR_INVALPARAM;
    } else if (winmm::g_device0 != 0) {
        r = MMSYSERR_ALLOCATED;
    } else {
        auto device = std::make_shared<winmm::Device>(source, format);
        r = device->Open();
        if (r == MMSYSERR_NOERROR) {
            if (!winmm::g_exit_hook) {
                // Devices opened and never closed are closed (their pumps
                // joined) before the statics they use go away.
                std::atexit(winmm::CloseAllDevices);
                winmm::g_exit_hook = true;
            }
            auto *open = new OpenDevice{std::move(device), winmm::g_next_number++};
            winmm::g_device0 = winmm::g_handles.Add(open);
            *phwi = reinterpret_cast<HWAVEIN>(winmm::g_device0);
        }
    }
    WS_TRACE(WINMM, "waveInOpen(%s, %u, %s, %llu, %llu, %s) = %u", winmm::Ptr(phwi), uDeviceID, winmm::Ptr(pwfx),
             static_cast<unsigned long long>(dwCallback), static_cast<unsigned long long>(dwInstance),
             winmm::OpenFlags(fdwOpen).c_str(), r);
    return r;
}

MMRESULT WINAPI waveInClose(HWAVEIN hwi) {
    uint32_t code = 0;
    std::string label = winmm::LabelIfTraced(hwi);  // before the handle goes
    MMRESULT r = MMSYSERR_NOERROR;
    OpenDevice *d = nullptr;
    if (WS_DRAW_FAULT("waveInClose", &code)) {
        r = code;
    } else if (!(d = winmm::Find(hwi))) {
        r = MMSYSERR_INVALHANDLE;
    } else if (d->device->HasQueued()) {
        r = WAVERR_STILLPLAYING;
    } else {
        d->device->Close();
        winmm::g_handles.Remove(winmm::Value(hwi));
        winmm::g_device0 = 0;
        delete d;
    }
    return winmm::Traced1("waveInClose", label, r);
}

MMRESULT WINAPI waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    uint32_t code = 0;
    MMRESULT r = MMSYSERR_NOERROR;
    OpenDevice *d = nullptr;
    if (WS_DRAW_FAULT("waveInPrepareHeader", &code)) {
        r = code;
    } else if (!(d = winmm::Find(hwi))) {
        r = MMSYSERR_INVALHANDLE;
    } else if (!winmm::HeaderArgsOk(pwh, cbwh) || !pwh->lpData || pwh->dwBufferLength == 0) {
        r = MMSYSERR_INVALPARAM;
    } else if (d->device->IsQueued(pwh)) {
        r = WAVERR_STILLPLAYING;
    } else {
        pwh->dwFlags |= WHDR_PREPARED;
    }
    return winmm::TracedHeader("waveInPrepareHeader", hwi, pwh, cbwh, r);
}

MMRESULT WINAPI waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    uint32_t code = 0;
    MMRESULT r = MMSYSERR_NOERROR;
    OpenDevice *d = nullptr;
    if (WS_DRAW_FAULT("waveInUnprepareHeader", &code)) {
        r = code;
    } else if (!(d = winmm::Find(hwi))) {
        r = MMSYSERR_INVALHANDLE;
    } else if (!winmm::HeaderArgsOk(pwh, cbwh)) {
        r = MMSYSERR_INVALPARAM;
    } else if (d->device->IsQueued(pwh)) {
        r = WAVERR_STILLPLAYING;
    } else {
        pwh->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
    }
    return winmm::TracedHeader("waveInUnprepareHeader", hwi, pwh, cbwh, r);
}

MMRESULT WINAPI waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    uint32_t code = 0;
    MMRESULT r = MMSYSERR_NOERROR;
    OpenDevice *d = nullptr;
    if (WS_DRAW_FAULT("waveInAddBuffer", &code)) {
        r = code;
    } else if (!(d = winmm::Find(hwi))) {
        r = MMSYSERR_INVALHANDLE;
    } else if (!winmm::HeaderArgsOk(pwh, cbwh) || !pwh->lpData || pwh->dwBufferLength == 0) {
        r = MMSYSERR_INVALPARAM;
    } else if (!(pwh->dwFlags & WHDR_PREPARED)) {
        r = WAVERR_UNPREPARED;
    } else {
        r = d->device->AddBuffer(pwh);
    }
    return winmm::TracedHeader("waveInAddBuffer", hwi, pwh, cbwh, r);
}

namespace {

template <MMRESULT (winmm::Device::*Call)()>
MMRESULT DeviceCall(const char *name, HWAVEIN hwi, bool fault, uint32_t code) {
    MMRESULT r = MMSYSERR_NOERROR;
    OpenDevice *d = nullptr;
    if (fault) {
        r = code;
    } else if (!(d = winmm::Find(hwi))) {
        r = MMSYSERR_INVALHANDLE;
    } else {
        r = (d->device.get()->*Call)();
    }
    return winmm::Traced1(name, winmm::LabelIfTraced(hwi), r);
}

}  // namespace

MMRESULT WINAPI waveInStart(HWAVEIN hwi) {
    uint32_t code = 0;
    bool fault = WS_DRAW_FAULT("waveInStart", &code);
    return DeviceCall<&winmm::Device::Start>("waveInStart", hwi, fault, code);
}

MMRESULT WINAPI waveInStop(HWAVEIN hwi) {
    uint32_t code = 0;
    bool fault = WS_DRAW_FAULT("waveInStop", &code);
    return DeviceCall<&winmm::Device::Stop>("waveInStop", hwi, fault, code);
}

MMRESULT WINAPI waveInReset(HWAVEIN hwi) {
    uint32_t code = 0;
    bool fault = WS_DRAW_FAULT("waveInReset", &code);
    return DeviceCall<&winmm::Device::Reset>("waveInReset", hwi, fault, code);
}
