# Korvane: `make run` builds and starts the program, `make test` builds and
# runs every test.  Both install what the machine lacks first (make deps).

BUILD     ?= build
ASAN      ?= build-asan
FUZZBUILD ?= build-fuzz
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
FUZZ_SECONDS ?= 600

.PHONY: all deps configure build run test test-asan bench fuzz fuzz-smoke clean

all: build

deps:
	@tools/deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ ! -x $(BUILD)/korvane ]; then \
	  echo "$(BUILD)/korvane is not built: the program needs winshim's window system, which is not there yet"; \
	  exit 1; fi
	./$(BUILD)/korvane

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every test again with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DKORVANE_SANITIZE=address,undefined -DKORVANE_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(ASAN) -j $(JOBS)
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.5; done

# libFuzzer targets (clang).  `make fuzz` runs each for FUZZ_SECONDS.
$(FUZZBUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -G Ninja -DKORVANE_FUZZ=ON \
	  -DKORVANE_SANITIZE=address,undefined -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF $(CMAKE_ARGS)

fuzz: $(FUZZBUILD)/build.ninja
	cmake --build $(FUZZBUILD) -j $(JOBS)
	tests/fuzz/run.sh $(FUZZBUILD) $(FUZZ_SECONDS)

fuzz-smoke: FUZZ_SECONDS = 60
fuzz-smoke: fuzz

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZBUILD)
