# Short commands; the builds themselves are the CMake presets host and mips.
SHELL := /bin/bash
T ?=

.PHONY: all setup host mips image test run clean

all: image

setup:
	@scripts/setup

build/host/build.ninja: CMakeLists.txt CMakePresets.json | setup
	@cmake --preset host >/dev/null

build/mips/build.ninja: CMakeLists.txt CMakePresets.json | setup
	@cmake --preset mips >/dev/null

host: setup build/host/build.ninja
	@cmake --build --preset host

mips: setup build/mips/build.ninja
	@cmake --build --preset mips

image: mips

test: host mips
	@scripts/test $(if $(T),"$(T)")

run: mips
	@scripts/run-emulator build/mips/qarno-malta.elf

clean:
	rm -rf build
