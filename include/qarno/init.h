/*
 * Start-up sections, initialisation calls and boot options.
 *
 * Code and data marked __init/__initdata/__initconst are freed just before
 * the first user program runs; nothing may keep a pointer into them.
 *
 * Initialisation calls and boot options are collected by the linker. Each
 * registration names its place in its table as three decimal digits (000,
 * 001, ...); the place becomes part of the section name and the linker
 * sorts each table by section name, so the tables keep their fixed order
 * whatever order the files are linked in.
 */
#pragma once

#include <qarno/compiler.h>

#define __init __attribute__((section(".init.text"), cold))
#define __initdata __attribute__((section(".init.data")))
#define __initconst __attribute__((section(".init.rodata")))

#define QARNO_STR2_(x) #x
#define QARNO_STR_(x) QARNO_STR2_(x)
#define QARNO_PLACE_OK_(pos) static_assert(sizeof(QARNO_STR_(pos)) == 4, "a table place is three digits")

/*
 * Initialisation calls: run once, in table order; the result is reported,
 * never fatal. pos is the call's place in its level's list, from 000:
 * arch_initcall(bmem_region_setup, 002). Tests register their own calls
 * from 900 on, after every call of the level.
 */
typedef int (*initcall_t)();

#define QARNO_INITCALL_(group, fn, pos)                                                        \
	QARNO_PLACE_OK_(pos);                                                                  \
	static constinit initcall_t __initcall_##fn##_##group##_##pos __used __aligned(4)      \
		__section(".initcall" #group ".init." #pos) = fn

#define early_initcall(fn, pos) QARNO_INITCALL_(early, fn, pos)
#define pure_initcall(fn, pos) QARNO_INITCALL_(0, fn, pos)
#define core_initcall(fn, pos) QARNO_INITCALL_(1, fn, pos)
#define postcore_initcall(fn, pos) QARNO_INITCALL_(2, fn, pos)
#define arch_initcall(fn, pos) QARNO_INITCALL_(3, fn, pos)
#define subsys_initcall(fn, pos) QARNO_INITCALL_(4, fn, pos)
#define fs_initcall(fn, pos) QARNO_INITCALL_(5, fn, pos)
/* After every fs-level call (the tests' too), before the device level: the initial RAM filesystem. */
#define rootfs_initcall(fn, pos) QARNO_INITCALL_(rootfs, fn, pos)
#define device_initcall(fn, pos) QARNO_INITCALL_(6, fn, pos)
#define late_initcall(fn, pos) QARNO_INITCALL_(7, fn, pos)
#define console_initcall(fn, pos)                                                             \
	QARNO_PLACE_OK_(pos);                                                                  \
	static constinit initcall_t __con_initcall_##fn##_##pos __used __aligned(4)            \
		__section(".con_initcall.init." #pos) = fn

/* The table's bounds, from the link script. */
extern "C" initcall_t __initcall_start[], __initcall0_start[], __initcall1_start[], __initcall2_start[],
	__initcall3_start[], __initcall4_start[], __initcall5_start[], __initcall6_start[], __initcall7_start[],
	__initcall_end[], __con_initcall_start[], __con_initcall_end[];

/*
 * Runs one call and reports what it left wrong (an error with initcall_debug,
 * interrupts left off, a changed preemption count), repairing the state;
 * returns the call's result unchanged. Resident: the module loader uses it.
 */
int do_one_initcall(initcall_t fn);
extern bool initcall_debug;

/*
 * Boot options. handler gets the text after the option's name (early
 * options: the value, or NULL for a word without '='); in the general pass
 * a non-zero result claims the word, in the early pass it is reported as
 * malformed. A NULL handler marks an obsolete option.
 */
struct boot_option {
	const char *text;
	int (*handler)(char *text);
	int early;
};
static_assert(sizeof(boot_option) == 12 && __builtin_offsetof(boot_option, handler) == 4 &&
		      __builtin_offsetof(boot_option, early) == 8,
	      "the option table is walked as an array");

#define QARNO_BOOT_OPTION_(text, fn, early, pos)                                               \
	QARNO_PLACE_OK_(pos);                                                                  \
	static constinit const boot_option __setup_##fn##_##pos __used __aligned(4)            \
		__section(".init.setup." #pos) = { text, fn, early }

/*
 * Places in the boot-option table (prefix matching depends on the order:
 * "rootfstype=" must be offered a word before "ro"; e = early):
 * 000 rdinit=  001 init=  002 loglevel e  003 quiet e  004 debug e
 * 005 reset_devices  006 rootdelay=  007 rootfstype=  008 rootflags=
 * 009 rootwait  010 root=  011 rw  012 ro  013 load_ramdisk=  014 noinitrd
 * 015 retain_initrd  016 lpj=  017 bmem e  018 nohash  019 nopm  020 nodsp
 * 021 nofpu  022 nowait  023 mem e  024 rd_size e  025 rd_start e
 * 026 rdhwr_noopt  027 noulri  028 nol2par  029 nol1par  030 raw_show_trace
 * 031 coherentio e  032 cca e  033 ntlb=  034 coredump_filter=  035 oops e
 * 036 keep_bootcon e  037 no_console_suspend  038 console=
 * 039 ignore_loglevel e  040 log_buf_len e  041 iomem=  042 reserve=
 * 043 no_file_caps  044 print-fatal-signals=  045 highres=  046 ntp_tick_adj=
 * 047 clock=  048 clocksource=  049 skew_tick e  050 threadirqs e
 * 051 irqpoll  052 irqfixup  053 noirqdebug  054 movablecore e
 * 055 kernelcore e  056 norandmaps  057 bootmem_debug e  058 memblock e
 * 059 slab_max_order=  060 noaliencache  061 dhash_entries=
 * 062 ihash_entries=  063 nfsroot=  064 elevator=  065 gpt  066 pci e
 * 067 video=  068 no-scroll  069 nomodeset  070 earlycon e
 * 071 sysfs.deprecated e  072 devtmpfs.mount=  073 max_loop=  074 netdev=
 * 075 ether=  076 thash_entries=  077 tcpmhash_entries=  078 uhash_entries=
 * 079 dhcpclass=  080 nfsaddrs=  081 ip=
 * Tests register their own options from 900 on.
 */
#define __setup(text, fn, pos) QARNO_BOOT_OPTION_(text, fn, 0, pos)
#define early_param(text, fn, pos) QARNO_BOOT_OPTION_(text, fn, 1, pos)

extern "C" const boot_option __setup_start[], __setup_end[];

/* The command line and its copies (each COMMAND_LINE_SIZE bytes or exact-size). */
constexpr size_t COMMAND_LINE_SIZE = 4096;
extern char boot_command_line[COMMAND_LINE_SIZE];
extern char *saved_command_line;
extern char *static_command_line;

/* The early pass: once, from setup_arch; later calls do nothing. */
void parse_early_param();
/* The early pass over a given line (cut up in place). */
void parse_early_options(char *cmdline);

/* Set by "reset_devices" for drivers loaded as modules (nothing in the image reads it). */
extern int reset_devices;
/* Set by "lpj="; non-zero skips the delay-loop calibration. */
extern unsigned long preset_lpj;
