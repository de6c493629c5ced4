# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test clean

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

clean:
	@rm -rf $(BUILD_DIR)
