#include "winmm/device.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "core/bench_hooks.h"
#include "core/clock.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace winshim::winmm {

namespace {

using Steady = std::chrono::steady_clock;

// Of a gap between blocks the device keeps this much (see Resume).
constexpr uint64_t kHeldUs = 10000;
// How long a source waits for its sound server before a hand-over fails.
constexpr uint64_t kServerPatienceUs = 3000000;
// A polled source is polled this often while the block waits for sound
// that has not come (at first: see StarvedPoll), while nothing records, and
// while it is away.
constexpr uint64_t kStarvedPollUs = 4000;
constexpr uint64_t kIdlePollUs = 50000;
constexpr uint64_t kAwayPollUs = 250000;

// dwFlags of a header.  The structure is byte-packed, so its fields cannot
// be bound to references; the word is reached by its offset.  Every header
// the compiler or a heap places has it on a 4-byte boundary; an odd one
// falls back to the compiler's atomics, which x86 carries out the same.
DWORD *FlagsWord(WAVEHDR *header) {
    return reinterpret_cast<DWORD *>(reinterpret_cast<unsigned char *>(header) + offsetof(WAVEHDR, dwFlags));
}

bool Aligned(const DWORD *word) {
    return reinterpret_cast<uintptr_t>(word) % std::atomic_ref<DWORD>::required_alignment == 0;
}

DWORD LoadFlags(WAVEHDR *header) {
    DWORD *word = FlagsWord(header);
    if (Aligned(word)) return std::atomic_ref<DWORD>(*word).load(std::memory_order_relaxed);
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}

void StoreFlags(WAVEHDR *header, DWORD flags, std::memory_order order) {
    DWORD *word = FlagsWord(header);
    if (Aligned(word)) {
        std::atomic_ref<DWORD>(*word).store(flags, order);
    } else {
        __atomic_store_n(word, flags, order == std::memory_order_release ? __ATOMIC_RELEASE : __ATOMIC_RELAXED);
    }
}

}  // namespace

Device::Device(Source *source, const WAVEFORMATEX &format)
    : source_(source), format_(format), paced_(source->Paced()), runs_while_idle_(source->RunsWhileIdle()),
      polled_(!paced_ && source->Polled()) {}

Device::~Device() {
    Close();
    CloseTimers();
}

MMRESULT Device::Open() {
    MMRESULT r = source_->Open(format_, this);
    if (r != MMSYSERR_NOERROR) return r;
    if (!paced_) live_ = std::make_unique<LiveBuffer>(format_);
    open_ = true;
    r = StartPacing();
    if (r != MMSYSERR_NOERROR) {
        open_ = false;
        source_->Close();
    }
    return r;
}

MMRESULT Device::StartPacing() {
    listened_ = clock::ServesListeners();
    if (listened_) {
        // The clock may still hold a copy of run() for a moment after the
        // listener is removed, so the listener holds the device weakly.
        std::weak_ptr<Device> self = weak_from_this();
        clock::Listener listener;
        listener.due = [self] {
            auto d = self.lock();
            return d ? d->due_.load(std::memory_order_acquire) : UINT64_MAX;
        };
        listener.run = [self] {
            auto d = self.lock();
            if (!d) return;
            if (d->polled_) d->source_->Poll();
            uint64_t now = clock::Now();
            std::lock_guard<std::mutex> hold(d->mu_);
            d->PumpTo(now);
            d->Changed();
        };
        listener_ = clock::AddListener(std::move(listener));
    } else {
        pump_timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        pump_stop_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (pump_timer_ < 0 || pump_stop_ < 0) {
            CloseTimers();
            return MMSYSERR_NOMEM;
        }
        pump_ = std::thread(&Device::PumpThread, this);
    }
    return MMSYSERR_NOERROR;
}

void Device::StopPacing() {
    if (pump_.joinable()) pump_.join();
    CloseTimers();
    if (listener_ != 0) {
        clock::RemoveListener(listener_);
        listener_ = 0;
    }
}

MMRESULT Device::Rebind(Source *next) {
    Source *const old = source_;
    if (!next || next == old) return MMSYSERR_NOERROR;
    const uint64_t now = clock::Now();
    bool started;
    {
        std::lock_guard<std::mutex> hold(mu_);
        if (!open_ || closing_) return MMSYSERR_INVALHANDLE;
        PumpTo(now);      // what the old source owes up to now is its own
        closing_ = true;  // the pump ends, and nothing is delivered meanwhile
        Changed();
        started = started_;
    }
    room_.notify_all();
    StopPacing();
    if (started) old->Stop();
    old->Close();
    auto bind = [&](Source *source) {
        MMRESULT r = source->Open(format_, this);
        std::lock_guard<std::mutex> hold(mu_);
        if (r == MMSYSERR_NOERROR) {
            source_ = source;
            paced_ = source->Paced();
            runs_while_idle_ = source->RunsWhileIdle();
            polled_ = !paced_ && source->Polled();
            live_ = paced_ ? nullptr : std::make_unique<LiveBuffer>(format_);
            // A new timeline, from where the block being filled is now.
            anchored_ = false;
            dry_ = false;
            exhausted_ = false;
            starved_ = false;
            starved_since_us_ = UINT64_MAX;
            absent_ = waiting_ = fail_next_ = false;
            closing_ = false;
            if (Recording()) Resume(clock::Now());
        }
        return r;
    };
    MMRESULT r = bind(next);
    if (r != MMSYSERR_NOERROR && bind(old) != MMSYSERR_NOERROR) {
        // Neither opens: the device is as good as unplugged.
        std::lock_guard<std::mutex> hold(mu_);
        closing_ = false;
        open_ = false;
        absent_ = true;
        fail_next_ = true;
        ReturnAll(true);
        return r;
    }
    if (StartPacing() != MMSYSERR_NOERROR) {
        std::lock_guard<std::mutex> hold(mu_);
        absent_ = true;
        fail_next_ = true;
        ReturnAll(true);
        return MMSYSERR_NOMEM;
    }
    if (started) source_->Start();
    std::lock_guard<std::mutex> hold(mu_);
    Changed();
    return r;
}

void Device::CloseTimers() {
    if (pump_timer_ >= 0) close(pump_timer_);
    if (pump_stop_ >= 0) close(pump_stop_);
    pump_timer_ = pump_stop_ = -1;
}

void Device::Close() {
    {
        std::lock_guard<std::mutex> hold(mu_);
        if (!open_ || closing_) return;
        closing_ = true;
        Changed();
    }
    room_.notify_all();
    StopPacing();
    source_->Close();
}

bool Device::Recording() const { return open_ && !closing_ && started_ && !queue_.empty() && !absent_; }

// Bytes the source owes at time t, counted from the anchor without rounding
// on the way, so that no error accumulates however long it records.  Only
// whole frames fall due: what is skipped or recorded always ends on a frame
// boundary, so that a recording never starts inside a frame (on the right
// channel's sample of a stereo frame).
uint64_t Device::BytesDue(uint64_t t) const {
    if (live_) return live_->Due(t);
    if (t <= origin_us_) return origin_bytes_;
    unsigned __int128 bytes = static_cast<unsigned __int128>(t - origin_us_) * format_.nAvgBytesPerSec / 1000000u;
    const uint64_t align = format_.nBlockAlign ? format_.nBlockAlign : 1;
    return origin_bytes_ + static_cast<uint64_t>(bytes) / align * align;
}

// The first microsecond at which BytesDue reaches `bytes`: the moment the
// whole frame holding that byte is due.
uint64_t Device::TimeOfByte(uint64_t bytes) const {
    if (live_) return live_->TimeOf(bytes);
    if (bytes <= origin_bytes_) return origin_us_;
    const uint64_t align = format_.nBlockAlign ? format_.nBlockAlign : 1;
    const uint64_t owed = (bytes - origin_bytes_ + align - 1) / align * align;
    unsigned __int128 scaled = static_cast<unsigned __int128>(owed) * 1000000u;
    unsigned __int128 us = (scaled + format_.nAvgBytesPerSec - 1) / format_.nAvgBytesPerSec;
    unsigned __int128 t = us + origin_us_;
    return t >= UINT64_MAX ? UINT64_MAX - 1 : static_cast<uint64_t>(t);
}

// When the front block will be full, UINT64_MAX when nothing is waited for
// (a live source's writer paused: its next bytes set the time again).
uint64_t Device::NextDue() const {
    if (polled_ && open_ && !closing_) {
        const uint64_t now = clock::Now();
        if (absent_) {
            const uint64_t poll = now + kAwayPollUs;
            return waiting_ ? std::min(poll, absent_at_us_ + kServerPatienceUs) : poll;
        }
        if (!Recording()) return now + kIdlePollUs;
        if (starved_ || !live_->Anchored()) return now + StarvedPoll(now);
    }
    if (absent_ && waiting_ && open_ && !closing_) return absent_at_us_ + kServerPatienceUs;
    if (exhausted_ || starved_ || !Recording()) return UINT64_MAX;
    const QueuedBlock &front = queue_.front();
    return TimeOfByte(produced_ + (front.length - filled_));
}

// How long after `now` a polled source whose sound has not come is asked
// again: kStarvedPollUs while it has been waited for only that long (a
// fragment a little late), then half the time it has been waited for, and
// at most a block's time, so that a server that pauses costs the thread a
// wake a block, as recording does, and what it sends again is recorded at
// most a block late.  Recording (a block is queued).
uint64_t Device::StarvedPoll(uint64_t now) const {
    const uint64_t since = std::min(starved_since_us_, now);
    const uint64_t rate = format_.nAvgBytesPerSec ? format_.nAvgBytesPerSec : 1;
    const uint64_t block_us = std::max<uint64_t>(uint64_t{queue_.front().length} * 1000000 / rate, kStarvedPollUs);
    return std::clamp<uint64_t>((now - since) / 2, kStarvedPollUs, block_us);
}

void Device::Changed() {
    if (listened_) {
        due_.store(NextDue(), std::memory_order_release);
    } else if (closing_) {
        const uint64_t one = 1;
        if (pump_stop_ >= 0 && write(pump_stop_, &one, sizeof one) < 0) {
            // The counter cannot overflow from one write; nothing to do.
        }
    } else if (pump_timer_ >= 0) {
        SetPumpTimer(clock::Now());
    }
}

// Real time: the pump's timer at its next wake, or stopped when nothing is
// waited for.  Before a long wait the pump wakes a millisecond early while
// lead_ holds (see PumpThread).  A moment already past fires at once.
void Device::SetPumpTimer(uint64_t now) {
    constexpr uint64_t kLeadUs = 1000;
    uint64_t due = NextDue();
    itimerspec when{};
    if (due != UINT64_MAX) {
        if (lead_ && due > now + 5 * kLeadUs) due -= kLeadUs;
        // The platform clock runs on the steady clock, which is CLOCK_MONOTONIC.
        const uint64_t wait_us = due > now ? due - now : 0;
        const auto at = Steady::now().time_since_epoch() + std::chrono::microseconds(wait_us);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at).count();
        when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;  // 0 would stop it
    }
    timerfd_settime(pump_timer_, TFD_TIMER_ABSTIME, &when, nullptr);
}

// Recording starts (again): a source that runs while idle has moved on by
// the bytes nobody took; one that does not starts its timeline here.
//
// Like a sound card, which keeps recording into its own buffer while the
// driver has no block to copy to, a device whose queue ran dry while started
// keeps the last kHeldUs of what it recorded since: the block queued next
// begins with them and is done that much sooner.  So a program that draws a
// block and only then hands it back loses no sound and no frame rate to the
// moment that takes.  After a longer gap only the last kHeldUs are kept; a
// device stopped, reset or just started keeps nothing.
void Device::Resume(uint64_t now) {
    uint64_t from = now;  // the moment the new recording is taken to begin
    if (live_) {
        // The timeline has run on meanwhile.  The bytes kept are counted
        // back from now: its rate may have been set again since.
        PassIdle(now, dry_);
        dry_ = false;
        // Sound is waited for from now (StarvedPoll).
        if (starved_ || !live_->Anchored()) starved_since_us_ = now;
        return;
    }
    if (dry_) {
        dry_ = false;
        from = std::max(now > kHeldUs ? now - kHeldUs : 0, dry_at_us_);
    }
    if (runs_while_idle_ && anchored_) {
        uint64_t due = BytesDue(from);
        if (due > produced_ && !exhausted_) {
            source_->Skip(static_cast<size_t>(due - produced_));
            produced_ = due;
        }
        return;
    }
    anchored_ = true;
    origin_us_ = from;
    origin_bytes_ = produced_;
}

// The next `count` bytes of the source into `out` (or passed by when it is
// null): how many there were.  A paced source that gives fewer has run out
// for good; a live one has sent no more yet.
size_t Device::Pull(uint8_t *out, size_t count) {
    size_t got;
    if (live_) {
        got = static_cast<size_t>(std::min<uint64_t>(count, live_->Waiting()));
        live_->Take(out, got);
        if (got < count) starved_ = true;
        if (got > 0) room_.notify_all();
    } else if (out) {
        got = source_->Produce(out, count);
        if (got < count) exhausted_ = true;
    } else {
        source_->Skip(count);
        got = count;
    }
    produced_ += got;
    return got;
}

// A live source's sound that nobody records moves on with the timeline,
// but for the last kHeldUs of it when `keep` (which a block queued next
// begins with).
void Device::PassIdle(uint64_t now, bool keep) {
    if (!live_) return;
    const uint64_t align = format_.nBlockAlign ? format_.nBlockAlign : 1;
    const uint64_t held = keep ? format_.nAvgBytesPerSec * kHeldUs / 1000000 / align * align : 0;
    const uint64_t due = BytesDue(now);
    const uint64_t to = std::min(due > held ? due - held : 0, live_->Arrived());
    if (to > produced_) Pull(nullptr, static_cast<size_t>(to - produced_));
}

void Device::PumpTo(uint64_t now) {
    GiveUpWaiting(now);
    if (exhausted_ || starved_ || !Recording()) return;
    const uint64_t due = BytesDue(now);
    while (due > produced_ && !queue_.empty()) {
        QueuedBlock &front = queue_.front();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(front.length - filled_, due - produced_));
        const size_t got = Pull(front.data + filled_, want);
        filled_ += static_cast<DWORD>(got);
        if (got < want) {
            if (starved_since_us_ == UINT64_MAX) starved_since_us_ = now;
            return;
        }
        if (filled_ == front.length) {
            WAVEHDR *header = front.header;
            queue_.pop_front();
            Complete(header, filled_);
            filled_ = 0;
            if (queue_.empty()) {
                dry_ = true;  // on the timeline, not at this (later) wake
                dry_at_us_ = TimeOfByte(produced_);
            }
        }
    }
}

// Hands a block back.  Its bytes are written; the release store makes them
// visible to whoever sees the done bit with an acquire load.
void Device::Complete(WAVEHDR *header, DWORD recorded) {
    header->dwBytesRecorded = recorded;
    DWORD flags = LoadFlags(header);
    StoreFlags(header, (flags | WHDR_DONE) & ~static_cast<DWORD>(WHDR_INQUEUE), std::memory_order_release);
    bench::BlockDone(header);
    // The thread polling for it takes its timer now rather than at the
    // timer's tolerance.
    clock::Wake();
}

// Hands back every queued block, the one being recorded with what it holds.
// With `silence`, what no block recorded is silence: a program that draws
// a whole block whatever it recorded draws the sound, then a flat line,
// never what the block held from its last recording.
void Device::ReturnAll(bool silence) {
    DWORD recorded = filled_;
    const int quiet = format_.wBitsPerSample == 8 ? 0x80 : 0;
    while (!queue_.empty()) {
        const QueuedBlock block = queue_.front();
        queue_.pop_front();
        if (silence && block.data && block.length > recorded) {
            std::memset(block.data + recorded, quiet, block.length - recorded);
        }
        Complete(block.header, recorded);
        recorded = 0;
    }
    filled_ = 0;
}

// A server waited for longer than kServerPatienceUs: as if the device had
// gone, the blocks come back and the next hand-over fails; recording goes
// on when the server is back.
void Device::GiveUpWaiting(uint64_t now) {
    if (!absent_ || !waiting_ || now < absent_at_us_ + kServerPatienceUs) return;
    waiting_ = false;
    fail_next_ = true;
    ReturnAll(true);
    clock::Wake();
}

bool Device::IsQueued(const WAVEHDR *header) {
    std::lock_guard<std::mutex> hold(mu_);
    return std::any_of(queue_.begin(), queue_.end(), [&](const QueuedBlock &b) { return b.header == header; });
}

bool Device::HasQueued() {
    std::lock_guard<std::mutex> hold(mu_);
    return !queue_.empty();
}

MMRESULT Device::AddBuffer(WAVEHDR *header) {
    const uint64_t now = clock::Now();  // before the lock: the virtual clock takes its own
    std::lock_guard<std::mutex> hold(mu_);
    for (const QueuedBlock &b : queue_) {
        if (b.header == header) return WAVERR_STILLPLAYING;
    }
    PumpTo(now);
    if (fail_next_) {
        fail_next_ = false;
        return MMSYSERR_NODRIVER;
    }
    bench::BlockTaken(header);
    header->dwBytesRecorded = 0;
    StoreFlags(header, (LoadFlags(header) | WHDR_INQUEUE) & ~static_cast<DWORD>(WHDR_DONE), std::memory_order_relaxed);
    const bool was = Recording();
    queue_.push_back(QueuedBlock{header, reinterpret_cast<uint8_t *>(header->lpData), header->dwBufferLength});
    if (!was && Recording()) Resume(now);
    Changed();
    return MMSYSERR_NOERROR;
}

MMRESULT Device::Start() {
    const uint64_t now = clock::Now();
    {
        std::lock_guard<std::mutex> hold(mu_);
        if (started_) return MMSYSERR_NOERROR;
        started_ = true;
        if (Recording()) Resume(now);
        Changed();
    }
    source_->Start();
    return MMSYSERR_NOERROR;
}

// Pauses.  As on the platform, the block being recorded comes back with
// what it holds, if it holds anything; blocks not yet begun stay queued.
MMRESULT Device::Stop() {
    const uint64_t now = clock::Now();
    {
        std::lock_guard<std::mutex> hold(mu_);
        if (!started_) return MMSYSERR_NOERROR;
        PumpTo(now);
        started_ = false;
        dry_ = false;
        if (!queue_.empty() && filled_ > 0) {
            WAVEHDR *header = queue_.front().header;
            queue_.pop_front();
            Complete(header, filled_);
            filled_ = 0;
        }
        Changed();
    }
    source_->Stop();
    return MMSYSERR_NOERROR;
}

MMRESULT Device::Reset() {
    const uint64_t now = clock::Now();
    bool was_started;
    {
        std::lock_guard<std::mutex> hold(mu_);
        PumpTo(now);
        was_started = started_;
        started_ = false;
        dry_ = false;
        ReturnAll();
        Changed();
    }
    if (was_started) source_->Stop();
    return MMSYSERR_NOERROR;
}

void Device::Deliver(const uint8_t *bytes, size_t count) { Offer(bytes, count); }

// Bytes from a live source's thread.  They wait in the buffer until the
// timeline reaches them; the timeline only moves on here when nobody
// records (PassIdle).  Where they end a pause of the writer, the front
// block falls due again, and a thread that runs the device's listener
// sleeping meanwhile is woken to take the new time.
size_t Device::Offer(const uint8_t *bytes, size_t count) {
    const uint64_t now = clock::Now();  // before the lock: the virtual clock takes its own
    std::lock_guard<std::mutex> hold(mu_);
    if (!live_ || !open_ || closing_ || absent_) return count;  // dropped
    if (!Recording()) PassIdle(now, true);
    const uint64_t before = NextDue();
    const size_t taken = live_->Arrive(bytes, count, now);
    if (taken > 0) {
        starved_ = false;
        starved_since_us_ = UINT64_MAX;
    }
    Changed();
    if (listened_ && NextDue() < before) clock::Wake();
    return taken;
}

// A writer held back waits here for the timeline to take some of what
// waits: as blocks are recorded, or, while nobody records, as the
// timeline passes the sound by.
void Device::WaitForRoom(int timeout_ms) {
    using namespace std::chrono;
    constexpr auto kIdleStep = milliseconds(10);
    const auto until = Steady::now() + milliseconds(timeout_ms);
    std::unique_lock<std::mutex> hold(mu_, std::defer_lock);
    for (;;) {
        const uint64_t now = clock::Now();
        hold.lock();
        if (!live_ || !open_ || closing_ || absent_) return;
        if (!Recording()) PassIdle(now, true);
        if (live_->Room() > 0) return;
        const bool idle = !Recording();
        const auto left = until - Steady::now();
        if (left <= Steady::duration::zero()) return;
        room_.wait_for(hold, idle ? std::min<Steady::duration>(left, kIdleStep) : left);
        hold.unlock();
    }
}

// The device has gone.  As a driver does when its hardware is pulled, every
// queued block comes back at once, the one being recorded with what it
// holds (and silence after it), so that a program waiting on a done bit
// learns of the loss from its next waveInAddBuffer, which fails once,
// instead of waiting for ever.  Later hand-overs are kept until the device
// is back (Restored).  Called from the source's
// own thread, which may hold its delivery lock: that lock is always taken
// before this device's (as in Deliver), never after.
void Device::Lost() {
    const uint64_t now = clock::Now();
    {
        std::lock_guard<std::mutex> hold(mu_);
        PumpTo(now);
        absent_ = true;
        waiting_ = false;
        fail_next_ = true;
        ReturnAll(true);
        Changed();
    }
    room_.notify_all();
}

// The server has gone: the blocks stay queued and nothing completes; the
// device's wake at absent_at_us_ + kServerPatienceUs gives up waiting.
void Device::Suspended() {
    const uint64_t now = clock::Now();
    {
        std::lock_guard<std::mutex> hold(mu_);
        PumpTo(now);
        if (absent_) return;
        absent_ = true;
        waiting_ = true;
        absent_at_us_ = now;
        Changed();
    }
    room_.notify_all();
}

void Device::Restored() {
    const uint64_t now = clock::Now();
    std::lock_guard<std::mutex> hold(mu_);
    if (!absent_) return;
    const uint64_t before = NextDue();
    absent_ = false;
    waiting_ = false;
    dry_ = false;
    if (Recording()) Resume(now);
    Changed();
    if (listened_ && NextDue() < before) clock::Wake();
}

// Asleep until the front block is full.  Before a long wait it first wakes
// a millisecond early to take the bytes already due, so that at the due time
// only the last millisecond's bytes are left to make and the block is handed
// back at once; a source that makes a whole block in less than kLeadWorthUs
// (a file, a test pattern) is not woken early: the block is made at its due
// time, which delays it by less than the early wake would cost.  What a
// block costs is measured as the pump goes.  The kernel's default timer
// slack (50 us) would make every wake that much later, so the pump asks for
// none.  The timer it sleeps on is set by whoever changes what is due, the
// pump itself after each wake included; the lock is not held while asleep.
void Device::PumpThread() {
    constexpr uint64_t kLeadWorthUs = 100;
    // Bytes too few to time a source by (well under a millisecond of any format).
    constexpr uint64_t kFewBytes = 64;
    prctl(PR_SET_TIMERSLACK, 1UL);
    std::unique_lock<std::mutex> hold(mu_);
    while (!closing_) {
        if (polled_) {
            hold.unlock();
            source_->Poll();
            hold.lock();
            if (closing_) break;
        }
        const uint64_t now = clock::Now();  // real time: reads the steady clock, no lock
        const uint64_t before = produced_;
        PumpTo(now);
        const uint64_t made = produced_ - before;
        if (made >= kFewBytes && !queue_.empty()) {
            // The next block at the rate these bytes took.
            const unsigned __int128 block_us =
                static_cast<unsigned __int128>(clock::Now() - now) * queue_.front().length / made;
            lead_ = block_us >= kLeadWorthUs;
        }
        SetPumpTimer(now);
        hold.unlock();
        pollfd fds[2] = {{pump_timer_, POLLIN, 0}, {pump_stop_, POLLIN, 0}};
        while (poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        uint64_t expirations;
        if (read(pump_timer_, &expirations, sizeof expirations) < 0) {
            // Not expired: woken to stop, or by a timer set again meanwhile.
        }
        hold.lock();
    }
}

}  // namespace winshim::winmm
