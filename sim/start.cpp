/*
 * The host program's entry. It makes the address space the board's: no
 * address randomisation, the layer's .bss mapped below the host stack,
 * nothing of the host's below 0xFF200000 except the kernel image, RAM at
 * both direct maps. Then it powers the machine on.
 */
#include "cfe.h"
#include "host.h"
#include "cfi_flash.h"
#include "emac.h"
#include "emac_tap.h"
#include "sim.h"
#include "sun_top.h"
#include "usb_ctrl.h"
#include "ehci.h"
#include "ohci.h"
#include "pci.h"
#include <qarno/string.h>

asm(".text\n"
    ".globl _start\n"
    "_start:\n"
    "	xor %ebp, %ebp\n"
    "	mov %esp, %eax\n"
    "	and $-16, %esp\n"
    "	sub $12, %esp\n"
    "	push %eax\n"
    "	call sim_start\n"
    "	hlt\n");

extern "C" char _text[], _end[], __sim_bss_start[], __sim_end[];

namespace sim {

options opts;

namespace {

/*
 * Address randomisation would make runs differ; start again without it.
 * Runs before the .bss is mapped: it keeps to the stack.
 */
void no_randomisation(char **argv, char **envp)
{
	long pers = host::sys(host::NR_personality, 0xffffffff);
	if (pers < 0 || (pers & host::ADDR_NO_RANDOMIZE))
		return;
	host::sys(host::NR_personality, pers | host::ADDR_NO_RANDOMIZE);
	host::sys(host::NR_execve, (long)"/proc/self/exe", (long)argv, (long)envp);
	/* Still here: run with randomisation rather than not at all. */
}

/* Before the .bss is mapped the console cannot be used: straight to standard error. */
__attribute__((noreturn)) void layout_fatal(const char *what, unsigned long value)
{
	char num[24];
	const char *parts[] = { "qarno-sim: ", what, " 0x", host::utoa(num + sizeof(num), value, 16), "\n" };
	for (const char *p : parts)
		host::puts(2, p);
	host::exit(2);
}

/* The host's guard gap below a stack, and what the boot may grow the first stack by. */
constexpr unsigned long STACK_GUARD = 1ul << 20, STACK_ROOM = 512ul << 10;

/*
 * The layer's .bss where it was linked. A stack too close above it (placed
 * at random when the run without randomisation could not be had, or pushed
 * down by huge arguments) or any host mapping in its way stops the program
 * here, rather than at random later.
 */
void map_sim_bss(unsigned long sp)
{
	unsigned long start = (unsigned long)__sim_bss_start, end = (unsigned long)__sim_end;
	if (sp < end + STACK_GUARD + STACK_ROOM)
		layout_fatal("the host stack lies too close above the simulation layer's memory: stack at", sp);
	void *p = host::mmap(start, end - start, host::PROT_READ | host::PROT_WRITE | host::PROT_EXEC,
			     host::MAP_PRIVATE | host::MAP_ANONYMOUS | host::MAP_FIXED_NOREPLACE, -1, 0);
	if ((unsigned long)p != start)
		layout_fatal("a host mapping is in the way of the simulation layer's memory at", start);
}

unsigned long parse_hex(const char *&p)
{
	unsigned long v = 0;
	for (;; p++) {
		char c = *p;
		unsigned d;
		if (c >= '0' && c <= '9')
			d = c - '0';
		else if (c >= 'a' && c <= 'f')
			d = c - 'a' + 10;
		else
			return v;
		v = v * 16 + d;
	}
}

bool ours(unsigned long start, unsigned long end)
{
	return (start >= (unsigned long)_text && end <= (unsigned long)_end) ||
	       start >= 0xff200000ul;
}

/* The host's own mappings (vDSO and the like) must not sit where the kernel maps. */
void clear_host_mappings()
{
	static char maps[16384];
	long fd = host::open("/proc/self/maps", 0);
	if (fd < 0)
		return;
	long n = 0, r;
	while (n < (long)sizeof(maps) - 1 && (r = host::read(fd, maps + n, sizeof(maps) - 1 - n)) > 0)
		n += r;
	host::close(fd);
	maps[n] = 0;
	for (const char *p = maps; *p;) {
		unsigned long start = parse_hex(p);
		p++;
		unsigned long end = parse_hex(p);
		if (!ours(start, end))
			host::munmap(start, end - start);
		while (*p && *p != '\n')
			p++;
		if (*p)
			p++;
	}
}

bool arg_is(const char *a, const char *b) { return strcmp(a, b) == 0; }

/* The board's boot flags, then these words. */
void add_boot_words(const char *words)
{
	static char flags[4096];
	strlcpy(flags, cfe_env_value("BOOT_FLAGS"), sizeof(flags));
	strlcat(flags, " ", sizeof(flags));
	if (strlcat(flags, words, sizeof(flags)) >= sizeof(flags) || !cfe_env_set("BOOT_FLAGS", flags))
		fatal("the boot flags do not fit, length", strlen(words));
}

constexpr const char usage[] =
	"usage: qarno-sim [OPTION]... [GLOB]...\n"
	"Boots the hosted kernel, then runs the test suites whose names match a GLOB\n"
	"(every suite when none is given; the bench_* suites only when a GLOB beginning\n"
	"with \"bench\" names them), each in a copy of the booted machine.\n"
	"  -l                 list the names of the suites the GLOBs select, and stop\n"
	"  -v                 the console on standard error\n"
	"  -P                 every freed object poisoned and held back, so that a stale\n"
	"                     use faults or names who freed it\n"
	"  -j N               at most N suites at once (default: the host's processors)\n"
	"  -m MB              the board's memory, the firmware's DRAM0_SIZE (default: 256)\n"
	"  -b 'WORDS'         words added to the firmware's BOOT_FLAGS\n"
	"  -t CIDR            the TAP wire from power-on, the host at CIDR on it\n"
	"  -p 'WORDS'         tests/peers/tap-peer WORDS, run on that wire from power-on\n"
	"  -x 'NAME=VALUE ...' the run's values, for its suites to compare with\n"
	"  -h, --help         this text\n";

/* The usage on standard output when asked for, else on standard error with a failing exit. */
__attribute__((noreturn)) void show_usage(bool asked, const char *why = nullptr, const char *arg = nullptr)
{
	int fd = asked ? 1 : 2;
	if (why) {
		const char *parts[] = { "qarno-sim: ", why, " '", arg, "'\n" };
		for (const char *p : parts)
			host::puts(fd, p);
	}
	host::puts(fd, usage);
	host::exit(asked ? 0 : 1);
}

void parse_args(int argc, char **argv)
{
	opts.jobs = host::cpu_count();
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		/* Each of these takes the next word as its value. */
		const char **value = arg_is(a, "-m") ? &opts.dram_mb
				     : arg_is(a, "-b") ? &opts.boot_words
				     : arg_is(a, "-t") ? &opts.wire_host
				     : arg_is(a, "-p") ? &opts.wire_peer
				     : arg_is(a, "-x") ? &opts.values
							: nullptr;
		if (arg_is(a, "-h") || arg_is(a, "--help")) {
			show_usage(true);
		} else if (arg_is(a, "-l")) {
			opts.list = true;
		} else if (arg_is(a, "-v")) {
			opts.verbose = true;
		} else if (arg_is(a, "-P")) {
			opts.poison = true;
		} else if ((value || arg_is(a, "-j")) && i + 1 >= argc) {
			show_usage(false, "a value is missing after", a);
		} else if (arg_is(a, "-j")) {
			int j = 0;
			const char *p = argv[++i];
			for (; *p >= '0' && *p <= '9'; p++)
				j = j * 10 + (*p - '0');
			if (*p || j <= 0)
				show_usage(false, "-j takes a count of suites, not", argv[i]);
			opts.jobs = j;
		} else if (value) {
			*value = argv[++i];
		} else if (a[0] == '-') {
			/* No suite's name begins so: a mistyped option must not run as a glob that matches nothing. */
			show_usage(false, "no such option", a);
		} else if (opts.nglobs < (int)(sizeof(opts.globs) / sizeof(opts.globs[0]))) {
			opts.globs[opts.nglobs++] = a;
		}
	}
}

} // namespace

const char *run_value(const char *name, char *buf, size_t size)
{
	size_t len = strlen(name);
	for (const char *p = opts.values; p && *p;) {
		while (*p == ' ')
			p++;
		const char *end = p;
		while (*end && *end != ' ')
			end++;
		if ((size_t)(end - p) > len && !memcmp(p, name, len) && p[len] == '=') {
			size_t n = (size_t)(end - p) - len - 1;
			if (n >= size)
				return nullptr;
			memcpy(buf, p + len + 1, n);
			buf[n] = 0;
			return buf;
		}
		p = end;
	}
	return nullptr;
}

} // namespace sim

using namespace sim;

extern "C" __attribute__((noreturn, used)) void sim_start(long *sp)
{
	int argc = (int)sp[0];
	char **argv = (char **)(sp + 1);
	no_randomisation(argv, argv + argc + 1);
	map_sim_bss((unsigned long)sp);
	clear_host_mappings();
	parse_args(argc, argv);
	if (opts.list)
		runner_list();
	console_set_verbose(opts.verbose);
	install_crash_handlers();
	ram_init();
	devices_init();
	cp0_reset();
	sun_top_reset();
	cfi_flash_setup(nullptr);
	usb_ctrl_reset();
	ohci_sim_reset();
	ehci_sim_reset();
	pci_reset();
	cfe_reset();
	emac_reset();
	if (opts.dram_mb)
		cfe_env_set("DRAM0_SIZE", opts.dram_mb);
	if (opts.boot_words)
		add_boot_words(opts.boot_words);
	if (opts.wire_host || opts.wire_peer) {
		int err = emac_tap_power_on(opts.wire_host, opts.wire_peer);
		if (err)
			fatal("cannot put the TAP wire on at power-on, error", (unsigned long)-err);
	}
	/* The boot firmware's hand-over: its handle, its entry and the seal. */
	sim_kernel_entry(CFE_FW_HANDLE, 0, (u32)(uintptr_t)&sim_cfe_entry, 0x43464531);
}
