# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test lint bench bench-process crash-test load-test clean asan-build test-asan test-asan-unit fuzz-smoke

all: build

setup:
	@scripts/setup

configure: setup
	@test -f $(BUILD_DIR)/build.ninja || cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	@$(BUILD_DIR)/src/app/corvane

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j2 --timeout 300

# clang-tidy with .clang-tidy (the naming rule) on every translation unit of
# src/, tests/ and bench/; any finding fails, and a summary closes the output.
# Needs only a configured build folder (compile_commands.json), no build.
# LINT_FILES narrows the run to the units whose path matches the regex.
LINT_FILES ?=

lint: configure
	@scripts/lint $(BUILD_DIR) $(if $(LINT_FILES),'$(LINT_FILES)')

# Every benchmark binary in turn, each printing its table. Timings are read,
# never asserted, so this stays out of `make test`.
bench: build
	@scripts/setup --bench
	@set -e; for b in $(BUILD_DIR)/bench/*_bench; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then echo "== $$b"; "$$b"; fi; \
	done

# Whole-process benchmarks of the real binary (start-up, idle memory, a chat
# turn, photo ingestion), each beside a baseline from the same run; minutes
# long. They hold the port lock while the binary runs.
bench-process: build
	@scripts/setup --bench
	@bench/process/run.sh $(BUILD_DIR)

# The address and undefined-behaviour sanitizers (clang), in their own build
# folder. Every report ends the test with a stack; LeakSanitizer works here
# (checked as root in the container), so a leak fails too. The only
# suppressions are proven system-library leaks (tests/lsan_suppressions.txt).
# The end-to-end tests pass these variables on to the binary they start. The
# browser tests are left out; test-asan-unit runs the unit tests alone.
ASAN_BUILD_DIR ?= build-asan
SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan_suppressions.txt

asan-build:
	@scripts/setup --sanitize
	@test -f $(ASAN_BUILD_DIR)/build.ninja || CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCORVANE_SANITIZE="address;undefined" $(CMAKE_FLAGS)
	@cmake --build $(ASAN_BUILD_DIR)

test-asan: asan-build
	@cd $(ASAN_BUILD_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j2 --timeout 600 -LE browser

test-asan-unit: asan-build
	@cd $(ASAN_BUILD_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j2 --timeout 600 -LE 'e2e|browser'

# The real binary killed with SIGKILL at random moments (300 journal turns,
# 100 inbox photos), then checked; minutes long, so not part of `make test`.
# Like every run of the binary, it needs port 8083 to itself.
crash-test: build
	@$(BUILD_DIR)/tests/crash/crash_test

# wrk and 20 concurrent chat turns against the real binary on loopback.
load-test: build
	@scripts/setup --load
	@$(BUILD_DIR)/tests/load/load_test

# libFuzzer (clang, with ASan and UBSan) on every parser of outside input,
# in its own build folder: each target in tests/fuzz runs 20 s on its seeds;
# any crash, hang, leak or sanitizer report fails. About five minutes plus the
# first build, so it is not part of `make test`.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 20

fuzz-smoke: setup
	@test -f $(FUZZ_BUILD_DIR)/build.ninja || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja \
	  -DCORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_C_FLAGS_FUZZ="-O1 -gline-tables-only" \
	  -DCMAKE_CXX_FLAGS_FUZZ="-O1 -gline-tables-only" $(CMAKE_FLAGS)
	@cmake --build $(FUZZ_BUILD_DIR) --target fuzz_targets -j2
	@tests/fuzz/run_smoke $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

clean:
	@rm -rf $(BUILD_DIR)
