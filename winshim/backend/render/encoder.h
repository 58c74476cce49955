// The render's encoder as the back end sees it: the encoder module
// (encoder_module.h) found beside the executable or where it is installed,
// loaded once, and one open video as an object.
#pragma once

#include <memory>
#include <string>

#include "backend/render/encoder_module.h"

namespace winshim::render {

// The container OUT's ending names (".mp4", ".mkv", ".webm", any case);
// false for another.
bool ContainerFor(const std::string &path, Container *container);

// Where the module is: beside the executable when it is there (a build
// tree), else in `installed_dir`, a folder relative to the executable's
// (the installed program's lib folder, "../lib/NAME") or absolute.  False
// with *error when the executable's own path cannot be read.
bool EncoderModulePath(const std::string &installed_dir, std::string *path, std::string *error);

// Loads the module at `path` and checks it (later calls keep the first);
// false with *error one line naming the module and why (dlopen's own
// words).  The module stays loaded until the process ends.
bool LoadEncoderModule(const std::string &path, std::string *error);

// One video being written, through the loaded module.
class Encoder {
public:
    // Opens the encoders and writes the container's header to `fd` (a new,
    // empty regular file open to read too; it stays the caller's).  nullptr
    // with *error one line when that fails, or when no module is loaded.
    static std::unique_ptr<Encoder> Open(int fd, const EncoderSettings &settings, std::string *error);
    ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // As in the module's table (encoder_module.h).
    bool AddPicture(const uint32_t *pixels, int stride, bool changed);
    bool AddSound(const float *frames, size_t count);
    bool Finish();
    std::string Error() const;
    EncoderTimes Times() const;

private:
    Encoder(const EncoderModule *module, EncoderHandle *handle) : module_(module), handle_(handle) {}
    const EncoderModule *module_;
    EncoderHandle *handle_;
};

}  // namespace winshim::render
