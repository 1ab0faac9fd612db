# Short commands; the builds themselves are the CMake presets host,
# host-ubsan (the hosted build trapping on undefined behaviour) and mips.
SHELL := /bin/bash
T ?=

.PHONY: all setup host-deps host host-ubsan hosted mips mips-poison test run debug fuzz clean

all: mips

setup:
	@scripts/setup

build/host/build.ninja: CMakeLists.txt CMakePresets.json | setup
	@cmake --preset host >/dev/null

build/host-ubsan/build.ninja: CMakeLists.txt CMakePresets.json | setup
	@cmake --preset host-ubsan >/dev/null

build/mips/build.ninja: CMakeLists.txt CMakePresets.json | setup
	@cmake --preset mips >/dev/null

# host-ubsan links the host build's dependency library and test objects:
# they are built first, so that the two hosted builds can then run side by
# side.
host-deps: setup build/host/build.ninja
	@set -o pipefail; cmake --build --preset host --target qarno_deps ktests -- --quiet | \
		{ grep -v '^ninja: no work to do' || true; }

host: host-deps
	@cmake --build --preset host

host-ubsan: host-deps build/host-ubsan/build.ninja
	@cmake --build --preset host-ubsan

hosted:
	@$(MAKE) --no-print-directory -j2 host host-ubsan

mips: setup build/mips/build.ninja
	@cmake --build --preset mips

# The poisoned image (tests/emul/poison) as build/mips/poison/qarno-malta.elf,
# beside links to the rest of the build: an emulator test given that path
# boots it with the images and modules it needs.
mips-poison: mips
	@cmake --build --preset mips --target qarno-malta-poison.elf
	@mkdir -p build/mips/poison && cd build/mips/poison && \
		for f in ../*; do [ "$$f" = ../poison ] || ln -sfn "$$f" .; done && \
		ln -sfn ../qarno-malta-poison.elf qarno-malta.elf

# Set-up, the builds the tests need and the tests, side by side (scripts/test).
test:
	@scripts/test $(if $(T),"$(T)")

# The run needs the malta image and its external image only: not the test
# images, modules and test data of the whole mips build.
run: setup build/mips/build.ninja
	@cmake --build --preset mips --target qarno-malta.elf run_initrd
	@scripts/run-emulator build/mips/qarno-malta.elf -initrd build/mips/run-initrd.cpio

# The run's image held at the reset vector until a debugger attaches to the
# emulator's stub on 127.0.0.1:$(GDB_PORT) and continues.
GDB_PORT ?= 1234
debug: setup build/mips/build.ninja
	@cmake --build --preset mips --target qarno-malta.elf run_initrd
	@echo "Waiting for the debugger on 127.0.0.1:$(GDB_PORT); attach from another terminal with:"
	@echo "  cd $(CURDIR) && GDB_PORT=$(GDB_PORT) gdb-multiarch -x scripts/malta.gdb"
	@scripts/run-emulator --gdb $(GDB_PORT) --wait build/mips/qarno-malta.elf -initrd build/mips/run-initrd.cpio

# A long fuzzing run: FUZZ='SECONDS SEED WORKERS' (scripts/fuzz's words;
# FUZZ='replay ...' replays one worker).
FUZZ ?=
fuzz: mips
	@scripts/fuzz $(FUZZ)

clean:
	rm -rf build
