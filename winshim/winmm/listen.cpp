// What the window menu's "Listen to" offers, built each time it opens from
// what the sound server has now.
//
//   Microphone               default
//   What the speakers play   monitor
//   (the demo signal, only while it is in use)
//   --------
//   each capture device      device:NAME
//   --------
//   each application playing app:NAME
//
// Where nothing live can be recorded (no sound server answers, or the
// clock is virtual and only paced sources can follow it) the live choices
// are greyed and no devices or applications are asked for.
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/codepage.h"
#include "winmm/sources.h"

namespace winshim::winmm {

namespace {

NameLister g_devices = nullptr;
NameLister g_applications = nullptr;

// A name as menu text: its own '&' shown, not taken for an access key.
std::string MenuText(const std::string &utf8) {
    std::string out;
    for (char c : Utf8ToAnsi(utf8)) {
        if (c == '&') out += '&';
        out += c;
    }
    return out;
}

}  // namespace

void RegisterDeviceLister(NameLister list) { g_devices = list; }
void RegisterApplicationLister(NameLister list) { g_applications = list; }

std::vector<ListenChoice> ListenChoices() {
    const std::string &in_use = InstalledValue();
    std::vector<std::string> devices, applications;
    bool live = g_devices && !clock::IsVirtual();
    if (live) {
        std::string why;
        devices = g_devices(&why);
        // No device and a reason: no sound server answered.
        if (devices.empty() && !why.empty()) live = false;
    }
    if (live && g_applications) {
        std::string why;
        applications = g_applications(&why);
    }
    std::vector<ListenChoice> out;
    auto add = [&](ListenChoice::Group group, const std::string &text, const std::string &value, bool enabled) {
        ListenChoice c;
        c.group = group;
        c.text = text;
        c.value = value;
        c.enabled = enabled;
        c.checked = value == in_use;
        out.push_back(c);
    };
    add(ListenChoice::Group::Main, "&Microphone", "default", live);
    add(ListenChoice::Group::Main, "What the &speakers play", "monitor", live);
    if (in_use == "demo") add(ListenChoice::Group::Main, "The &demo signal", "demo", true);
    for (const std::string &name : devices) {
        add(ListenChoice::Group::Device, MenuText(name), "device:" + name, true);
    }
    for (const std::string &name : applications) {
        add(ListenChoice::Group::Application, MenuText(name), "app:" + name, true);
    }
    return out;
}

}  // namespace winshim::winmm
