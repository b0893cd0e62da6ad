# Top-level driver: installs missing packages, configures CMake, builds host and firmware
# targets in one tree, then runs or tests.
BUILD ?= build
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc)
SHELL := /bin/bash

# CTest with a line only for each test that did not pass (its output follows) and the summary.
CTEST = set -o pipefail; cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(1) \
	| grep --line-buffered -vE '^ *[0-9]+/[0-9]+ Test +\#[0-9]+: .* +Passed +[0-9.]+ sec$$|^ +Start +[0-9]+: '
FUZZ_TIME ?= 600

.PHONY: all deps configure build run run-emu test test-host test-firmware fuzz bench clean

all: build

deps:
	@Tools/InstallDeps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# QEMU/OVMF in this terminal, booted into the setup launcher on a persistent variable store
# ($(BUILD)/run/OVMF_VARS.fd); Ctrl-A X leaves QEMU.
run: build
	@Tools/RunFirmware.py $(BUILD)

run-emu: build
	$(BUILD)/setup-emu boot --fv $(BUILD)/efi/Setup.fv

test: build
	@$(call CTEST,)

test-host: build
	@$(call CTEST,-LE firmware)

test-firmware: build
	@$(call CTEST,-L firmware)

fuzz: build
	@Tests/Fuzz/FuzzAll.sh $(BUILD) $(FUZZ_TIME)

# Benchmarks build in their own optimized tree without sanitizers.
bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DUEFI_SANITIZE=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BENCH_BUILD)/bench/*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
