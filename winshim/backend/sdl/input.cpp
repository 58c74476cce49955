// Key and modifier translation.  See input.h.
#include "backend/sdl/input.h"

#include <windows.h>

#include "backend/backend.h"

namespace winshim::sdl {
namespace {

// F1 to F12 are consecutive virtual keys.
constexpr int kVkF1 = 0x70;
static_assert(kVkF1 + 3 == VK_F4 && kVkF1 + 9 == VK_F10);

int FromSymbol(SDL_Keycode sym) {
    if (sym >= SDLK_a && sym <= SDLK_z) return 'A' + (sym - SDLK_a);
    if (sym >= SDLK_0 && sym <= SDLK_9) return '0' + (sym - SDLK_0);
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return kVkF1 + (sym - SDLK_F1);
    switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_RETURN2:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_UP:
        return VK_UP;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
        return VK_MENU;
    default:
        return 0;
    }
}

// Only for keys FromSymbol has no name for.  A letter's place counts when
// the key types a letter of another alphabet, not punctuation (which on
// some Latin layouts sits where a US keyboard has a letter).
int FromPlace(SDL_Keycode sym, SDL_Scancode code) {
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) {
        bool other_alphabet = sym >= 0x80 && !(sym & SDLK_SCANCODE_MASK);
        return other_alphabet ? 'A' + (code - SDL_SCANCODE_A) : 0;
    }
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return '1' + (code - SDL_SCANCODE_1);
    if (code == SDL_SCANCODE_0) return '0';
    return 0;
}

}  // namespace

int VirtualKey(const SDL_Keysym &key) {
    int vk = FromSymbol(key.sym);
    return vk ? vk : FromPlace(key.sym, key.scancode);
}

unsigned ModifierBits(Uint16 mod) {
    unsigned bits = 0;
    if (mod & KMOD_SHIFT) bits |= backend::kShift;
    if (mod & KMOD_CTRL) bits |= backend::kCtrl;
    if (mod & KMOD_ALT) bits |= backend::kAlt;
    return bits;
}

}  // namespace winshim::sdl
