/* The simulation layer's internal interface. */
#pragma once

#include <qarno/types.h>
#include <asm/sim.h>

namespace sim {

/* The board's RAM: one host shared-memory object at both direct maps. */
constexpr unsigned long RAM_SIZE = 256ul << 20;
constexpr unsigned long RAM_CACHED = 0x80000000ul;
constexpr unsigned long RAM_UNCACHED = 0xa0000000ul;
void ram_init();
void ram_mark_booted();
void ram_unshare();
/* A write refused at addr: true when it was to a page still shared with the booted RAM, now the suite's own. */
bool ram_write_fault(unsigned long addr);
/* Zeroes [start, start + len) of the direct map; whole pages go back to the object's holes. */
void ram_clear(void *start, size_t len);
/* Whether the RAM page at this direct-map address holds data (not a hole). */
bool ram_page_written(unsigned long vaddr);
/* In a suite's process: the byte the booted RAM holds at this direct-map address (-1 elsewhere). */
int ram_booted_byte(unsigned long vaddr);

/* Processor */
void cp0_reset();
/* The DSP registers to their reset value, 0 (called by cp0_reset). */
void dsp_reset();
/* Test hooks: set a register as the hardware would show it (no write masks); the FPU's FIR. */
void cp0_poke(unsigned reg, unsigned sel, u32 value);
void cp1_set_fir(u32 value);

/* Board registers: a device model claims a physical range. */
struct mmio_device {
	const char *name;
	unsigned long base;
	unsigned long size;
	u32 (*read)(unsigned long offset, unsigned size);
	void (*write)(unsigned long offset, unsigned size, u32 value);
};
void devices_init();
/* A kernel page at vaddr maps device frame pfn (above RAM), or no longer does. */
void io_map(unsigned long vaddr, unsigned long pfn);
void io_unmap(unsigned long vaddr);

/* Virtual time, in nanoseconds since power-on; read at every look at a timer, so inline. */
extern u64 clock_now_ns;
inline u64 clock_ns() { return clock_now_ns; }
void clock_advance(u64 ns);

/* Console sink: everything the kernel prints reaches it. */
void console_write(const char *s, size_t n);
void console_set_verbose(bool on);
/* The text printed since boot (for boot-stage checks and crash reports). */
const char *console_boot_log(size_t *len);
/* In a suite's process: capture each test's output apart. */
void console_capture_begin();
const char *console_capture(size_t *len);

/* The host CPU time this process has used, ns: for benchmarks. */
u64 host_cpu_ns();

/* Fatal simulation errors: report through the console and stop. */
__attribute__((noreturn)) void fatal(const char *what, unsigned long value);

/* Test runner (after boot) */
struct options {
	bool verbose;
	int jobs;
	const char *dram_mb; /* the firmware's DRAM0_SIZE, when not the board's 256 */
	const char *boot_words; /* -b: words added to the firmware's BOOT_FLAGS */
	const char *wire_host;  /* -t CIDR: the TAP wire from power-on, the host at this address on it */
	const char *wire_peer;  /* -p WORDS: tests/peers/tap-peer's arguments, run on that wire from power-on */
	const char *values;     /* -x "NAME=VALUE ...": what the run told its peer, for the suites to compare with */
	bool poison;            /* -P: freed objects poisoned and held back (tests/ktest/slab_poison.h) */
	bool list;              /* -l: the suites' names, without booting */
	int nglobs;
	const char *globs[16];
};
extern options opts;
/* The value of NAME in -x's words, in buf; null when not given. */
const char *run_value(const char *name, char *buf, size_t size);
__attribute__((noreturn)) void runner_main();
/* The names of the suites the globs select, a line each, in table order. */
__attribute__((noreturn)) void runner_list();
bool runner_in_suite();
__attribute__((noreturn)) void runner_suite_halted();
void install_crash_handlers();

} // namespace sim
