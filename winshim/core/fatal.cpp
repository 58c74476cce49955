#include "core/fatal.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "core/program_name.h"
#include "core/trace.h"

namespace winshim::fatal {

namespace {

// How long the trace may take to be written out: the process must end even
// when another thread holds it.
constexpr unsigned kTraceWaitMs = 200;

void Put(const char *text) {
    size_t n = std::strlen(text);
    while (n > 0) {
        const ssize_t w = write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

[[noreturn]] void Uncaught() {
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc &) {
            Exit("out of memory");
        } catch (const std::system_error &s) {
            // Its what() is built when it is thrown; code().message() would
            // need memory now.  EAGAIN is what std::thread's start gives
            // when there is no memory for the thread's stack.
            if (s.code() == std::errc::resource_unavailable_try_again) Exit("cannot start a thread: ", s.what());
            Exit(s.what());
        } catch (const std::exception &x) {
            Exit("unexpected failure: ", x.what());
        } catch (...) {
        }
    }
    Exit("unexpected failure");
}

}  // namespace

void Exit(const char *part, const char *part2, const char *part3, const char *part4) {
    trace::TryWriteOut(kTraceWaitMs);
    Put(program_name::Get().c_str());
    Put(": ");
    for (const char *p : {part, part2, part3, part4}) {
        if (p) Put(p);
    }
    Put("\n");
    _exit(1);
}

void InstallHandlers() { std::set_terminate(Uncaught); }

}  // namespace winshim::fatal
