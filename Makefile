# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test bench clean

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

# Every benchmark binary in turn, each printing its table. Timings are read,
# never asserted, so this stays out of `make test`.
bench: build
	@scripts/setup --bench
	@set -e; for b in $(BUILD_DIR)/bench/*_bench; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then echo "== $$b"; "$$b"; fi; \
	done

clean:
	@rm -rf $(BUILD_DIR)
