// What SDL's Wayland video is given as its Vulkan loader (wayland_present.h):
// a shared object of its own (no sanitizer in it), that answers
// the one question SDL asks of a loader when a window is made for Vulkan
// (which instance extensions there are: the surface and the Wayland
// surface), so that SDL makes its wl_surface bare, with no EGL surface and
// no GL driver behind it.  The window's pixels are then put into that
// surface through wl_shm.  Nothing ever asks it for an instance: every
// other name is answered with nothing.
#include <stddef.h>
#include <stdint.h>

// An extension's properties as the loader hands them out: its name in 256
// bytes, then its version.
typedef struct {
    char name[256];
    uint32_t version;
} ExtensionProperties;

enum { kSuccess = 0, kIncomplete = 5 };

static const char *const kExtensions[] = {"VK_KHR_surface", "VK_KHR_wayland_surface"};
enum { kExtensionCount = 2 };

static int Same(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static int32_t EnumerateInstanceExtensions(const char *layer, uint32_t *count, ExtensionProperties *out) {
    (void)layer;
    if (!out) {
        *count = kExtensionCount;
        return kSuccess;
    }
    uint32_t n = *count < kExtensionCount ? *count : kExtensionCount;
    for (uint32_t i = 0; i < n; ++i) {
        size_t k = 0;
        for (; kExtensions[i][k] && k + 1 < sizeof out[i].name; ++k) out[i].name[k] = kExtensions[i][k];
        for (; k < sizeof out[i].name; ++k) out[i].name[k] = 0;
        out[i].version = 1;
    }
    *count = n;
    return n < kExtensionCount ? kIncomplete : kSuccess;
}

__attribute__((visibility("default"))) void *vkGetInstanceProcAddr(void *instance, const char *name) {
    if (!instance && name && Same(name, "vkEnumerateInstanceExtensionProperties")) {
        return (void *)EnumerateInstanceExtensions;
    }
    return NULL;
}
