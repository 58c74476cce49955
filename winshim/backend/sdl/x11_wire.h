// A connection to the local X server that speaks the protocol itself, for
// the few requests presenting through MIT-SHM needs (x11_present.h).  Xlib
// costs system calls a put beyond the one write a request needs: a poll
// before the write and a read after it.  Here a put is one send().
//
// Only a server on this machine is spoken to (MIT-SHM needs one): DISPLAY
// ":N", ":N.S" or "unix:N", its socket the abstract one first and then the
// file, as Xlib connects.  The cookie is the MIT-MAGIC-COOKIE-1 that libXau
// finds for the display, as Xlib would; with none, the server is asked
// without one (it may allow the user by its own rules).
//
// Requests are written in the client's byte order, announced as such.
// Sequence numbers are kept 64 bits wide: the server's 16 bits are widened
// against the last request sent, as no more than 65535 are ever waited for.
#pragma once

#include <cstdint>
#include <string>

namespace winshim::sdl::x11wire {

struct VisualInfo {
    uint32_t id = 0;
    int depth = 0;
    int bits_per_pixel = 0;  // of images of that depth (the server's formats)
    uint32_t red = 0, green = 0, blue = 0;
    bool lsb_first = false;  // the server's image byte order
};

// The display number of a local display's name (":N", ":N.S", "unix:N"),
// or "" for any other.
std::string LocalDisplayNumber(const char *display);

// Connects to the display DISPLAY names; false when it is not a local one,
// cannot be reached or refuses us.  Close sends what is queued, and closes.
bool Open();
void Close();
bool Opened();

// A new resource id for this connection (0 when none is left).
uint32_t NewId();

// The extension's major opcode and first event (a round trip); false when
// the server has not got it.
bool QueryExtension(const char *name, uint8_t *major, uint8_t *first_event);

// The visual of `window` (a round trip), described from the server's list
// of screens; false when the window is gone.
bool WindowVisual(uint32_t window, VisualInfo *out);

// Requests, queued until Flush (or a round trip) sends them.  Each returns
// its sequence number.
uint64_t CreateGC(uint32_t gc, uint32_t drawable);
uint64_t FreeGC(uint32_t gc);
uint64_t ShmAttach(uint8_t major, uint32_t seg, int shmid, bool read_only);
uint64_t ShmDetach(uint8_t major, uint32_t seg);
// The part (x, y, width, height) of an image total_w × total_h, ZPixmap,
// `depth` deep, in segment `seg` from byte 0, put at the same place of
// `drawable`.  With `completion`, the server says when it has read it.
uint64_t ShmPutImage(uint8_t major, uint32_t drawable, uint32_t gc, int total_w, int total_h, int x, int y, int width,
                     int height, int depth, uint32_t seg, bool completion);

// Sends what is queued: one send().  False once the connection is lost.
bool Flush();
// Takes, without waiting, what the server has sent: one recv() when it
// brought less than a buffer's worth.
void Poll();
// Sends what is queued and waits until the server has done all of it.
// False when the connection is lost (or the server did not answer in ten
// seconds, when it is given up).
bool Sync();
// How many errors the server has sent on this connection.
uint64_t Errors();

}  // namespace winshim::sdl::x11wire
