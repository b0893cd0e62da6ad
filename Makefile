# Top-level driver: installs missing packages, configures CMake, builds host and firmware
# targets in one tree, then runs or tests.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_TIME ?= 600

.PHONY: all deps configure build run test test-host test-firmware fuzz bench clean

all: build

deps:
	@Tools/InstallDeps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/setup-emu boot

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-host: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE firmware

test-firmware: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L firmware

fuzz: build
	@Tests/Fuzz/FuzzAll.sh $(BUILD) $(FUZZ_TIME)

bench: build
	cmake --build $(BUILD) --target benchmarks
	@for b in $(BUILD)/bench/*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD)
