# Korvane: `make run` builds and starts the program, `make test` builds and
# runs every test.  Each target first installs the packages it needs that
# the machine lacks (tools/deps.sh): building and running need only the
# first tier, `make test` the second, and the targets continuous
# integration runs (.ci/run) the third.

BUILD     ?= build
ASAN      ?= build-asan
TSAN      ?= build-tsan
FUZZBUILD ?= build-fuzz
WINBUILD  ?= build/windows
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
# Warnings are errors in every build configured here, as in CI;
# `make WERROR=OFF` for one that only warns.
WERROR    ?= ON
FUZZ_SECONDS ?= 600

.PHONY: FORCE
.PHONY: all deps deps-test deps-ci program configure configure-test build run test test-asan test-audio test-tsan test-xvfb bench bench-audio bench-xvfb fuzz fuzz-smoke clean
.PHONY: windows check-windows test-wine
.PHONY: bench-program
.PHONY: memcheck soak soak-ci
.PHONY: check-format

# The program and its desktop icons (what make install puts in place), so
# that `make && sudo make install` builds nothing as root.
all: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target korvane korvane_icons

# The packages, tier by tier (tools/deps.sh says what each holds).
deps:
	@tools/deps.sh
deps-test:
	@tools/deps.sh --test
deps-ci:
	@tools/deps.sh --ci

# A build directory is configured again whenever the arguments it would be
# configured with differ from last time's: DIR/configure-args holds them and
# is rewritten only when they change (an existing build/ takes a new
# CMAKE_ARGS, not only a missing one).  build.ninja is touched after cmake,
# which leaves it alone when nothing in it changed.
remember_args = mkdir -p $(dir $(1)) && printf '%s\n' '$(2)' | cmp -s - $(1) || printf '%s\n' '$(2)' > $(1)

BUILD_ARGS = $(strip -DKORVANE_WERROR=$(WERROR) $(CMAKE_ARGS))
$(BUILD)/configure-args: FORCE
	@$(call remember_args,$@,$(BUILD_ARGS))

$(BUILD)/build.ninja: $(BUILD)/configure-args | deps
	cmake -S . -B $(BUILD) -G Ninja $(BUILD_ARGS)
	@touch $@

configure: $(BUILD)/build.ninja

# The program alone, at build/korvane.
program: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target korvane

# Everything: the program, its tools, the tests and the benchmarks.  A build
# directory configured before their packages were there (build/left-out
# lists what it left out) is configured again.
configure-test: deps-test configure
	@if [ -e $(BUILD)/left-out ]; then cmake $(BUILD); fi

build: configure-test
	cmake --build $(BUILD) -j $(JOBS)

run: program
	./$(BUILD)/korvane

# The README's pictures: docs/pictures/*.script played on the headless
# screen with the demo signal, shot and cut to docs/pictures/*.png.
.PHONY: pictures
pictures: program
	tools/pictures.sh $(BUILD)/korvane docs/pictures

# Into the desktop: the program, its .desktop file, AppStream metainfo, icons
# and manual page under PREFIX (and DESTDIR); uninstall takes out exactly
# that, by the list install leaves in PREFIX/share/korvane/installed.
PREFIX ?= /usr/local
.PHONY: install uninstall test-install
install: all
	DESTDIR="$(DESTDIR)" tools/install.sh install $(BUILD) $(PREFIX)

uninstall:
	DESTDIR="$(DESTDIR)" tools/install.sh uninstall $(PREFIX)

# The Debian package, built by dpkg-buildpackage from debian/ in a copy of
# the tree: $(BUILD)/deb/korvane_VERSION_ARCH.deb, checked by lintian.
# `apt install ./build/deb/korvane_*.deb` installs it.
.PHONY: deb test-deb
deb:
	@tools/deps.sh --deb
	tools/deb.sh $(BUILD)/deb $(JOBS)

# The package installed with apt, its files, the program run, and removed
# again without a trace (as root, or with sudo).
test-deb: deb
	tools/check_deb.sh $(BUILD)/deb

# Install and uninstall into temporary DESTDIRs, with both validators.
test-install: deps-ci configure
	cmake --build $(BUILD) -j $(JOBS) --target korvane korvane_icons
	tools/check_install.sh $(BUILD)

# Every test but the real-window ones (label xvfb), which run only on a
# private X server, by test-xvfb (on a desktop they would drive the user's
# own windows), and the real-capture ones (label audio), which run only
# against private sound servers, by test-audio.  ctest's own output goes to
# build/Testing/test.log; tools/test_digest.sh prints a line a failing
# test, the failing tests' output, what was skipped and why, and a
# summary.  The tests run away from the desktop they are started on, as
# on a CI machine: no display, and sound servers' addresses that lead
# nowhere, so that none records the user's microphone, opens a window on
# the user's screen or wakes the user's sound server.
away_from_desktop = env -u DISPLAY -u WAYLAND_DISPLAY PULSE_SERVER=unix:/nonexistent/korvane-tests \
	PIPEWIRE_REMOTE=korvane-tests-none
test: build
	@$(away_from_desktop) tools/test_digest.sh --not-run audio,"a private sound server","make test-audio" \
	  --not-run xvfb,"a private X server","make test-xvfb" -- --test-dir $(BUILD) -j $(JOBS) -LE 'xvfb|audio'

# Runs a command with a private PulseAudio daemon (tests/pulse/) started for
# it and stopped by its pid after it, whether the command passes, fails or
# is interrupted.
with_pulse = dir=$$(mktemp -d /tmp/korvane-pulse.XXXXXX) || exit 1; \
	trap 'tests/pulse/stop.sh "$$dir"' EXIT; trap 'exit 130' INT TERM; \
	env=$$(tests/pulse/start.sh "$$dir") || exit 1; \
	eval "$$env"; $(1)

# The same with a private PipeWire stack (tests/pipewire/: pipewire,
# wireplumber and pipewire-pulse on a D-Bus session bus of its own);
# $(2) is start.sh's option, --no-pulse for one without pipewire-pulse.
with_pipewire = dir=$$(mktemp -d /tmp/korvane-pw.XXXXXX) || exit 1; \
	trap 'tests/pipewire/stop.sh "$$dir"' EXIT; trap 'exit 130' INT TERM; \
	env=$$(tests/pipewire/start.sh "$$dir" $(2)) || exit 1; \
	eval "$$env"; $(1)

# The real-capture tests (ctest label `audio`) against each private server:
# PulseAudio, then PipeWire with its PulseAudio service (every case again),
# then PipeWire without it (what SDL's pipewire driver is chosen for).
# `make test-audio BUILD=build-asan` runs them from the sanitizer build.
# A server accepts clients only so fast: a score of test processes
# connecting at once would be refused, so these run a few at a time.
# A case that fails runs once more: twice now, on a loaded machine, three
# recordings of the private server's sine source got nothing for 8 s and
# more (PulseAudio once, PipeWire once); the second time, one started a
# moment later recorded at once.  Once, a whole private server's sine
# source stopped for good (PipeWire without pipewire-pulse, under ASan):
# every case after it failed both times.  That was PipeWire's own test
# source, which its private stack no longer uses (tests/pipewire/start.sh
# says why); the cases a server failed still run once more on a fresh
# server of the same kind.  A fault of ours that shows every time still
# fails.
AUDIO_JOBS ?= 6
audio_ctest = ctest --test-dir $(BUILD) -L audio --output-on-failure -j $(AUDIO_JOBS) --repeat until-pass:2
# $(1): with_pulse or with_pipewire; $(2): more ctest options; $(3): the
# server's options.  Each server in a subshell of its own, whose exit stops
# it; an interrupted run is not run again.
audio_section = ( $(call $(1),$(audio_ctest) $(2),$(3)) ) || { s=$$?; [ $$s -ne 130 ] || exit 130; \
	echo "== the cases that failed, on a fresh server"; ( $(call $(1),$(audio_ctest) $(2) --rerun-failed,$(3)) ); }
# Without pipewire-pulse: choosing the driver, the sine source as `default`
# and by name, `monitor` saying why it finds none, and PipeWire itself
# restarting under `default` (SDL 2.26's pipewire driver does not say when
# its server dies; the platform notices it).
AUDIO_NO_PULSE = SdlCaptureDriver|SdlCaptureDefault|SdlCaptureCaps|SdlCaptureChoice|korvane_device_loss
test-audio: deps-ci build
	@echo "== PulseAudio"; $(call audio_section,with_pulse)
	@echo "== PipeWire"; $(call audio_section,with_pipewire)
	@echo "== PipeWire without pipewire-pulse"; $(call audio_section,with_pipewire,-R '$(AUDIO_NO_PULSE)',--no-pulse)

# Capture through SDL from the private daemon: CPU, delivery gaps, opening.
bench-audio: deps-ci build
	@$(call with_pulse,$(BUILD)/bench/bench_sdl_capture)

# A private virtual X server with no window manager, for one command.
xvfb_run = xvfb-run -a -s "-screen 0 1280x1024x24" $(1)

# The tests of real windows (ctest label `xvfb`) on a private X server.
# `make test-xvfb BUILD=build-asan` runs them from the sanitizer build.
test-xvfb: deps-ci build
	@$(call xvfb_run,tools/test_digest.sh -- --test-dir $(BUILD) -L xvfb -j $(JOBS))

# Presenting pictures through SDL on the private X server: CPU per frame,
# memory, and whether OpenGL was loaded.
bench-xvfb: deps-ci build
	@$(call xvfb_run,$(BUILD)/bench/bench_present)

# The whole program in real windows on the private X server
# (bench/program_bench.py): CPU and memory per mode, start-up, latency,
# idle, and side by side with cava.  Minutes long, so not in CI.
# `make bench-program BENCH=idle` runs one of them.
BENCH ?= all
bench-program: deps-ci build
	@tools/deps.sh --bench
	@$(call xvfb_run,bench/program_bench.py $(BUILD)/korvane $(BENCH))

# The program as a native Wayland client of weston beside the same program
# on X11, at once (bench/wayland_bench.py; its own private X servers).
.PHONY: bench-wayland
bench-wayland: deps-ci build
	@bench/wayland_bench.py $(BUILD)/korvane

# Every test again with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps-ci
	cmake -S . -B $(ASAN) -G Ninja -DKORVANE_SANITIZE=address,undefined -DKORVANE_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(ASAN) -j $(JOBS)
	@$(away_from_desktop) tools/test_digest.sh --not-run audio,"a private sound server","make test-audio BUILD=$(ASAN)" \
	  --not-run xvfb,"a private X server","make test-xvfb BUILD=$(ASAN)" -- --test-dir $(ASAN) -j $(JOBS) -LE 'xvfb|audio'

# The wave-input tests with ThreadSanitizer: the device's pump thread and
# live deliveries against the program's thread polling the done bit; and
# the program's capture module on it; and the timer and clock tests:
# timers, the modal loop and dialogs' timers, the clock read from several
# threads, ticks polling a block the pump fills in real time.
TSAN_TESTS = ^winmm\.|^CaptureTest\.|^Clock\.|^User/(Timers|Modal)\.|^User\.(Timers|ThreadTimers|RealTime)|^Dialog\..*Timer
test-tsan: deps-ci
	cmake -S . -B $(TSAN) -G Ninja -DKORVANE_SANITIZE=thread -DKORVANE_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(TSAN) -j $(JOBS) --target winmm_test capture_test core_test user_test dialog_test
	ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# build/korvane under valgrind's memcheck for ten seconds of virtual time,
# every mode and both dialogs: no error, nothing definitely lost.
memcheck: deps-ci program
	tests/memcheck/run.sh $(BUILD)/korvane

# One million frames on the headless screen in virtual time, half on a
# stereo and half on a mono device, every mode and both dialogs: objects,
# memory blocks and heap counted as they go (tests/soak/soak.cpp).  CI runs
# a tenth of it.
soak: build
	tests/soak/run.sh $(BUILD)/tests/soak 500000

soak-ci: build
	tests/soak/run.sh $(BUILD)/tests/soak 50000

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.5; done

# libFuzzer targets (clang).  `make fuzz` runs each for FUZZ_SECONDS;
# `make fuzz-smoke` (CI) the fast ones for a third of it, so that the slow
# one (fuzz_sound_file) has the cores for the rest of the same minute.
FUZZ_ARGS = $(strip -DKORVANE_FUZZ=ON -DKORVANE_SANITIZE=address,undefined -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF \
  -DKORVANE_WERROR=$(WERROR) $(CMAKE_ARGS))
$(FUZZBUILD)/configure-args: FORCE
	@$(call remember_args,$@,$(FUZZ_ARGS))

$(FUZZBUILD)/build.ninja: $(FUZZBUILD)/configure-args | deps-ci
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -G Ninja $(FUZZ_ARGS)
	@touch $@

fuzz: $(FUZZBUILD)/build.ninja
	cmake --build $(FUZZBUILD) -j $(JOBS)
	tests/fuzz/run.sh $(FUZZBUILD) $(FUZZ_SECONDS) $(FUZZ_FAST_SECONDS)

FUZZ_FAST_SECONDS ?= $(FUZZ_SECONDS)
fuzz-smoke: FUZZ_SECONDS = 60
fuzz-smoke: FUZZ_FAST_SECONDS = 20
fuzz-smoke: fuzz

# The 32-bit Windows program, cross-compiled with MinGW-w64 from the same
# sources against the real user32, gdi32 and winmm: $(WINBUILD)/korvane.exe.
WIN_ARGS = $(strip -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DKORVANE_WERROR=$(WERROR) $(CMAKE_ARGS))
$(WINBUILD)/configure-args: FORCE
	@$(call remember_args,$@,$(WIN_ARGS))

$(WINBUILD)/build.ninja: $(WINBUILD)/configure-args | deps-ci
	cmake -S . -B $(WINBUILD) -G Ninja $(WIN_ARGS)
	@touch $@

windows: deps-ci $(WINBUILD)/build.ninja
	cmake --build $(WINBUILD) -j $(JOBS)

# korvane.exe is a 32-bit GUI executable importing only system DLLs, and
# holds the resources the Linux build has, byte for byte: windres made its
# resources from res/korvane.rc, tools/rc the Linux build's.
check-windows: windows configure
	cmake --build $(BUILD) -j $(JOBS) --target compare_resources
	@tests/windows/check_pe.sh $(WINBUILD)
	@tests/windows/check_resources.sh $(WINBUILD) $(BUILD)/tests/compare_resources

# korvane.exe on 32-bit Wine (installed on first use by tools/deps.sh --wine),
# on a private X server, recording from the private sound server.
# Its spectrum numerics and the pixels of the program's frames and of single
# lines are checked against the Linux build's.
test-wine: windows configure-test
	cmake --build $(WINBUILD) -j $(JOBS) --target transform_bits frame_pixels
	cmake --build $(BUILD) -j $(JOBS) --target transform_bits frame_pixels compare_pixels
	@tools/deps.sh --wine
	@$(call with_pulse,$(call xvfb_run,tests/windows/wine_test.sh $(WINBUILD) $(BUILD)/tests))

# The C and C++ lines changed since the commit in .clang-format-base,
# against .clang-format (tools/check_format.sh); FORMAT_BASE=COMMIT checks
# the lines changed since another, e.g. FORMAT_BASE=HEAD for uncommitted work.
FORMAT_BASE ?=
check-format:
	@tools/deps.sh --format
	@tools/check_format.sh $(FORMAT_BASE)

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZBUILD)
