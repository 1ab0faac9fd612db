/*
 * Seeded random o32 system calls from unprivileged worker processes, and
 * from one root worker that sets the clock and its discipline.
 *
 *   fuzz run SECONDS SEED WORKERS      as root: the workers and their watch
 *   fuzz replay SEED WORKER GEN UNTIL [FROM]
 *                                      one worker's sequence again, calls
 *                                      FROM..UNTIL shown as they are made
 *   fuzz exit                          ends at once (a target for execve)
 *
 * Every argument comes from the worker's own generator, never from a
 * result, so a worker's seed and a call index name one sequence exactly.
 * The parent prints "fuzz: progress" lines, each worker's end, the last
 * calls of a worker that died by a fault signal or would not die, and
 * "fuzz: done" at the end. "fuzz: FAULT" lines are faults of the kernel.
 * The clock worker is worker 8 (CLOCK_WORKER) in every run and replay.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define FIRST_CALL 4000
#define PAGE 4096u

/*
 * Argument kinds: f descriptor, p buffer the kernel writes, r buffer it
 * reads, l length, s path, i small number or flags, x any word, a address
 * in the arena, m length of a mapping, d process id, g signal, u user or
 * group id, o file offset, n count, v I/O vector, t time-out, k ioctl
 * request, c fcntl command, w clock or timer kind.
 */
struct call_kind {
	const char *name;
	const char *args;
};
static const struct call_kind calls[] = {
#include "calls.h"
};
#define NCALLS (int)(sizeof(calls) / sizeof(calls[0]))

enum {
	NR_SYSCALL = 4000, NR_EXIT = 4001, NR_GETPID = 4020, NR_FORK = 4002, NR_EXECVE = 4011, NR_ALARM = 4027, NR_SIGACTION = 4067,
	NR_SSETMASK = 4069, NR_SETRLIMIT = 4075, NR_SETITIMER = 4104, NR_SIGRETURN = 4119, NR_CLONE = 4120,
	NR_SIGPROCMASK = 4126, NR_RT_SIGRETURN = 4193, NR_RT_SIGACTION = 4194, NR_RT_SIGPROCMASK = 4195,
	NR_SIGALTSTACK = 4206, NR_EXIT_GROUP = 4246, NR_SET_THREAD_AREA = 4283, NR_PRLIMIT = 4338,
	NR_STIME = 4025, NR_GETTIMEOFDAY = 4078, NR_SETTIMEOFDAY = 4079, NR_ADJTIMEX = 4124,
	NR_CLOCK_SETTIME = 4262, NR_CLOCK_GETTIME = 4263, NR_CLOCK_ADJTIME = 4341,
};

/* Fixed places, so that addresses in a replay are those of the run. */
#define SHARED_AT 0x48000000u
#define RO_AT 0x50000000u      /* one read-only page */
#define SCRATCH_AT 0x50001000u /* four writable pages, then an unmapped one */
#define SCRATCH_LEN (4 * PAGE)
#define ARENA_AT 0x60000000u   /* what the mapping calls may change */
#define ARENA_LEN 0x400000u

#define MAX_WORKERS 8
#define CLOCK_WORKER MAX_WORKERS /* the root worker's slot, after the others' */
#define RING 32
#define SLOT0 20 /* the worker's descriptors sit at 20, 21, ... */
#define STUCK_SECONDS 5
#define LOW_MEMORY_KB 48000

struct record {
	uint32_t index;
	uint16_t nr, done;
	uint32_t arg[7];
	int32_t v0;
	uint32_t err;
};

struct worker {
	volatile uint32_t calls; /* index of the call being made */
	volatile int32_t pid;
	uint32_t gen, seed;
	uint32_t clock; /* the clock worker: root, clock calls only */
	struct record ring[RING];
};

static struct worker *workers; /* MAX_WORKERS + 1: the clock worker's last */
static struct worker replay_worker;

/* The generator: xorshift32 from a mixed seed. */
static uint32_t rng;
static uint32_t mix(uint32_t x)
{
	x ^= x >> 16;
	x *= 0x7feb352du;
	x ^= x >> 15;
	x *= 0x846ca68bu;
	x ^= x >> 16;
	return x ? x : 0x9e3779b9u;
}
static uint32_t next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}
static uint32_t below(uint32_t n) { return (uint32_t)(((uint64_t)next() * n) >> 32); }
static int one_in(uint32_t n) { return below(n) == 0; }
static uint32_t pick(const uint32_t *set, uint32_t n) { return set[below(n)]; }
#define PICK(set) pick(set, sizeof(set) / sizeof(set[0]))

static uint32_t worker_seed(uint32_t seed, uint32_t k, uint32_t gen)
{
	return mix(seed ^ mix(k * 0x9e3779b9u + gen * 0x85ebca6bu + 1));
}

/* The o32 call itself: v0 and a3 as the kernel left them. A child of fork
 * or clone ends at once, before it touches the stack it may share. */
long fz_call(long nr, const uint32_t *args, uint32_t *err);
__asm__(
	"	.text\n"
	"	.set push\n"
	"	.set noreorder\n"
	"	.globl fz_call\n"
	"	.type fz_call, @function\n"
	"fz_call:\n"
	"	addiu $sp, $sp, -48\n"
	"	sw $ra, 44($sp)\n"
	"	sw $s0, 40($sp)\n"
	"	sw $s1, 36($sp)\n"
	"	move $s0, $a2\n"
	"	move $s1, $a0\n"
	"	lw $t0, 16($a1)\n"
	"	sw $t0, 16($sp)\n"
	"	lw $t0, 20($a1)\n"
	"	sw $t0, 20($sp)\n"
	"	lw $t0, 24($a1)\n"
	"	sw $t0, 24($sp)\n"
	"	lw $t0, 28($a1)\n"
	"	sw $t0, 28($sp)\n"
	"	move $v0, $a0\n"
	"	lw $a0, 0($a1)\n"
	"	lw $a2, 8($a1)\n"
	"	lw $a3, 12($a1)\n"
	"	lw $a1, 4($a1)\n"
	"	syscall\n"
	"	bnez $a3, 1f\n"
	"	nop\n"
	"	bnez $v0, 1f\n"
	"	nop\n"
	"	li $t0, 4002\n"
	"	beq $s1, $t0, 2f\n"
	"	nop\n"
	"	li $t0, 4120\n"
	"	bne $s1, $t0, 1f\n"
	"	nop\n"
	"2:	li $a0, 0\n"
	"	li $v0, 4001\n"
	"	syscall\n"
	"1:	sw $a3, 0($s0)\n"
	"	lw $s1, 36($sp)\n"
	"	lw $s0, 40($sp)\n"
	"	lw $ra, 44($sp)\n"
	"	jr $ra\n"
	"	addiu $sp, $sp, 48\n"
	"	.set pop\n");

/* Paths, relative ones inside the worker's own directory. */
static char long_name[257], long_name2[258], long_path[4097], long_path2[4098];
static const char *paths[] = {
	".", "..", "/", "", "f", "d", "d/", "d/g", "d/../f", "./f", "l", "ll", "loop", "loop/x", "dang",
	"up/f", "up", "p", "n1", "n2", "d/n3", "l/x", "f/x", "////f", "d/./g/../../f", "/proc/self/fd/20",
	"/proc/self/cwd", "/proc/self/exe", "/proc/self/maps", "/proc/self/stat", "/proc/self/status",
	"/proc/meminfo", "/proc/1/status", "/proc/self/fd", "/proc/sys/kernel/hostname", "/proc/self/root/tmp",
	"/proc/self/cwd/f", "/sys/kernel", "/sys/class/tty", "/sys/devices", "/sys/class/tty/console/dev",
	"/dev/null", "/dev/zero", "/dev/full", "/dev/urandom", "/dev/tty", "/dev/ptmx", "/dev/pts/0",
	"/dev/console", "/dev/ttyS0", "/dev/tty1", "/dev/mem", "/tmp", "/init", "/bin/busybox",
	long_name, long_name2, long_path, long_path2,
	/* Shared by all workers: their calls meet on these. */
	"/tmp/fz/s", "/tmp/fz/s/f", "/tmp/fz/s/a", "/tmp/fz/s/b", "/tmp/fz/s/d", "/tmp/fz/s/d/a", "/tmp/fz/s/l",
};
#define NPATHS (uint32_t)(sizeof(paths) / sizeof(paths[0]))

static void make_long_paths(void)
{
	memset(long_name, 'n', 255);
	memset(long_name2, 'n', 256);
	for (int i = 0; i < 4095; i++)
		long_path[i] = i % 2 ? '/' : 'd';
	memcpy(long_path2, long_path, 4095);
	long_path2[4095] = 'd';
}

/* The worker's descriptors: what slot SLOT0 + i holds. */
enum { FD_FILE, FD_DIR, FD_PIPE_R, FD_PIPE_W, FD_NULL, FD_ZERO, FD_FULL, FD_URANDOM, FD_PTMX, FD_PTS,
       FD_PROC_STAT, FD_MEMINFO, FD_MAPS, FD_SYS, FD_PROC_DIR, FD_DEV_DIR, FD_EVENT, FD_EPOLL, FD_INOTIFY,
       FD_TIMER, FD_SIGNAL, FD_RANDOM, FD_HOSTNAME, FD_ROOT, FD_FD_DIR, FD_SHARED, FD_SHARED_DIR, NFDS };

static uint32_t self_pid, parent_pid;

static uint32_t edgy(void)
{
	static const uint32_t edges[] = { 0, 1, 2, 3, 7, 8, 15, 16, 31, 32, 63, 64, 127, 128, 255, 256,
					  4095, 4096, 4097, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff,
					  0x80000000, 0xffffffff, 0xfffffffe, 0xfffff000 };
	switch (below(4)) {
	case 0: return below(20);
	case 1: return PICK(edges);
	case 2: return 1u << below(32);
	default: return next();
	}
}

static uint32_t bad_pointer(void)
{
	static const uint32_t bad[] = { 0, 16, 0x00100000, 0x7ffff000, 0x80000000, 0x80001000, 0xa0000000,
					0xc0000000, 0xfffff000, 0xffffffff, SCRATCH_AT + SCRATCH_LEN - 1,
					SCRATCH_AT + SCRATCH_LEN, SCRATCH_AT + 1, SCRATCH_AT + 2, SCRATCH_AT + 3,
					RO_AT, ARENA_AT, ARENA_AT + ARENA_LEN - PAGE };
	return PICK(bad);
}

/* A buffer: mostly in the scratch pages, sometimes read-only, bad or misaligned. */
static uint32_t buffer(int kernel_reads)
{
	uint32_t r = below(100);
	if (r < 10)
		return bad_pointer();
	if (r < (kernel_reads ? 25u : 15u))
		return RO_AT + below(64) * 4;
	if (r < 20)
		return SCRATCH_AT + SCRATCH_LEN - 1 - below(16);
	if (r < 25)
		return SCRATCH_AT + below(SCRATCH_LEN);
	uint32_t p = SCRATCH_AT + below(SCRATCH_LEN / 8) * 8;
	if (kernel_reads) {
		uint32_t *w = (uint32_t *)(uintptr_t)p;
		w[0] = edgy();
		w[1] = edgy();
		/* As a signal mask it lets the timer through: a wait with it still ends. */
		w[0] &= ~(1u << (SIGALRM - 1));
	}
	return p;
}

static uint32_t length(void)
{
	static const uint32_t lens[] = { 0, 1, 2, 4, 8, 16, 64, PAGE - 1, PAGE, PAGE + 1, 2 * PAGE,
					 SCRATCH_LEN, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffff000, 0x10000000 };
	return one_in(4) ? below(200) : PICK(lens);
}

static uint32_t descriptor(void)
{
	static const uint32_t bad[] = { 0xffffffff, (uint32_t)-100, 1023, 1024, 65536, 0x7fffffff, 0x80000000,
					63, 19 };
	uint32_t r = below(100);
	if (r < 75)
		return SLOT0 + below(NFDS);
	if (r < 90)
		return below(SLOT0);
	return PICK(bad);
}

static uint32_t path(void)
{
	if (one_in(12))
		return one_in(2) ? bad_pointer() : RO_AT + PAGE - 1 - below(8);
	return (uint32_t)(uintptr_t)paths[below(NPATHS)];
}

static uint32_t arena_address(void)
{
	uint32_t r = below(100);
	if (r < 75)
		return ARENA_AT + below(ARENA_LEN / PAGE) * PAGE;
	if (r < 85)
		return ARENA_AT + below(ARENA_LEN);
	static const uint32_t bad[] = { 0, PAGE, 0x7ffff000, 0x80000000, 0xfffff000, ARENA_AT + ARENA_LEN };
	return PICK(bad);
}

static uint32_t map_length(void)
{
	static const uint32_t lens[] = { 0, 1, PAGE - 1, PAGE, PAGE + 1, 2 * PAGE, ARENA_LEN, ARENA_LEN + PAGE,
					 0x7fffffff, 0x80000000, 0xffffffff, 0xfffff000 };
	return one_in(2) ? below(64) * PAGE + (one_in(8) ? below(PAGE) : 0) : PICK(lens);
}

static uint32_t process_id(void)
{
	static const uint32_t ids[] = { 0, 0xffffffff, 1, 2, 0x7fffffff, 0x80000000, 32768, 0xfffffffe };
	uint32_t r = below(100);
	if (r < 30)
		return self_pid;
	if (r < 45)
		return self_pid + 1 + below(4); /* a child, likely */
	if (r < 55)
		return parent_pid;
	if (r < 65)
		return below(200);
	return PICK(ids);
}

static uint32_t signal_number(void)
{
	/* Mostly signals the worker ignores or catches: a kill of itself ends it. */
	static const uint32_t sigs[] = { 0, SIGALRM, SIGCHLD, SIGWINCH, SIGURG, SIGPIPE, SIGCONT, SIGUSR1,
					 SIGUSR2, SIGHUP, 32, 33, 64, 65, 127, 128, 0xffffffff, SIGTERM };
	return one_in(10) ? below(130) : PICK(sigs);
}

static uint32_t user_id(void)
{
	static const uint32_t ids[] = { 0, 0xffffffff, 0xfffe, 0xffff, 0x10000, 1000, 1001, 1002, 1003 };
	return one_in(3) ? getuid() : PICK(ids);
}

static uint32_t offset(void)
{
	static const uint32_t offs[] = { 0, 1, 8, 512, PAGE - 1, PAGE, PAGE + 1, 0x10000, 0x7fffffff,
					 0x80000000, 0xffffffff, 0xfffff000 };
	return one_in(3) ? below(3 * PAGE) : PICK(offs);
}

static uint32_t count(void)
{
	static const uint32_t ns[] = { 0, 1, 2, 3, 8, 16, 64, 1024, 1025, 0x7fffffff, 0x80000000, 0xffffffff };
	return one_in(2) ? below(5) : PICK(ns);
}

/* An I/O vector in the scratch pages, of up to four entries over buffers. */
static uint32_t io_vector(void)
{
	if (one_in(8))
		return bad_pointer();
	uint32_t *v = (uint32_t *)(uintptr_t)(SCRATCH_AT + below(8) * 32);
	for (int i = 0; i < 4; i++) {
		v[2 * i] = one_in(6) ? bad_pointer() : SCRATCH_AT + 512 + below(SCRATCH_LEN - 1024);
		v[2 * i + 1] = one_in(6) ? length() : below(600);
	}
	return (uint32_t)(uintptr_t)v;
}

static uint32_t timeout(void)
{
	if (one_in(5))
		return one_in(2) ? 0 : bad_pointer();
	static const uint32_t secs[] = { 0, 0, 0, 1, 0xffffffff, 0x7fffffff };
	static const uint32_t nsecs[] = { 0, 1, 1000, 1000000, 999999999, 1000000000, 0xffffffff };
	uint32_t *t = (uint32_t *)(uintptr_t)(SCRATCH_AT + 256 + below(8) * 16);
	t[0] = PICK(secs);
	t[1] = PICK(nsecs);
	return (uint32_t)(uintptr_t)t;
}

static uint32_t ioctl_request(void)
{
	static const uint32_t reqs[] = {
		0x540d, 0x540e, 0x540f, 0x5410, 0x5401, 0x5402, 0x5403, 0x5404, 0x5405, 0x5406, 0x5407,
		0x40087468, 0x80087467, 0x467f, 0x667e, 0x667d, 0x80047476, 0x40047477, 0x5480, 0x5471,
		0x5472, 0x7416, 0x740d, 0x740e, 0x7400, 0x7401, 0x40045430, 0x80045431, 0x741d, 0x741a,
		0x741b, 0x741c, 0x5483, 0x4b3b, 0x4b3a, 0x4b33, 0x4b44, 0x4b45, 0x5600, 0x5601, 0x5602,
		0x5603, 0x5604, 0x5605, 0x5606, 0x5607, 0x5608, 0x540a, 0x5409, 0x5408, 0x5484, 0x5485,
		0x5486, 0x5487, 0x40045432, 0x80045436, 0x5420, 0x5421, 0x5422, 0x5425, 0x5426,
	};
	if (one_in(4)) {
		static const uint32_t types[] = { 'T', 't', 'V', 'K', 'f', 'F', 'P', 'X', 0x12 };
		return (below(4) << 29) | (below(64) << 16) | (PICK(types) << 8) | below(64);
	}
	return PICK(reqs);
}

static uint32_t argument(char kind)
{
	switch (kind) {
	case 'f': return descriptor();
	case 'p': return buffer(0);
	case 'r': return buffer(1);
	case 'l': return length();
	case 's': return path();
	case 'i': return one_in(4) ? next() : edgy() & (one_in(2) ? 0xff : 0xffffffff);
	case 'a': return arena_address();
	case 'm': return map_length();
	case 'd': return process_id();
	case 'g': return signal_number();
	case 'u': return user_id();
	case 'o': return offset();
	case 'n': return count();
	case 'v': return io_vector();
	case 't': return timeout();
	case 'k': return ioctl_request();
	case 'c': return one_in(5) ? edgy() : one_in(4) ? 1024 + below(16) : below(48);
	case 'w': return one_in(5) ? edgy() : below(12);
	default: return edgy();
	}
}

/* Calls that would only end the worker are drawn rarely. */
static int drawn_rarely(int nr)
{
	switch (nr) {
	case NR_EXIT:
	case NR_EXIT_GROUP: return one_in(4000);
	case NR_SIGRETURN:
	case NR_RT_SIGRETURN: return one_in(500);
	case NR_EXECVE: return one_in(300);
	default: return 1;
	}
}

static void execve_arguments(uint32_t *a)
{
	static const char *const argv_exit[] = { "fuzz", "exit", NULL };
	static const char *const targets[] = { "/proc/self/exe", "d", "f", "dang", "/dev/null", "p", "loop" };
	a[0] = one_in(6) ? path() : (uint32_t)(uintptr_t)targets[below(7)];
	if (strcmp((const char *)(uintptr_t)a[0], "/init") == 0)
		a[0] = (uint32_t)(uintptr_t)targets[0]; /* the shell script would start a second run */
	a[1] = one_in(4) ? buffer(1) : (uint32_t)(uintptr_t)argv_exit;
	a[2] = one_in(4) ? buffer(1) : 0;
	if (a[0] == (uint32_t)(uintptr_t)targets[0] && a[1] != (uint32_t)(uintptr_t)argv_exit)
		a[1] = (uint32_t)(uintptr_t)argv_exit; /* never a run of our own with arguments drawn */
}

static void clone_arguments(uint32_t *a)
{
	const uint32_t CLONE_VM = 0x100, CLONE_SIGHAND = 0x800, CLONE_VFORK = 0x4000, CLONE_THREAD = 0x10000;
	a[0] = (next() | (one_in(2) ? SIGCHLD : 0)) & ~(CLONE_VM | CLONE_SIGHAND | CLONE_VFORK | CLONE_THREAD);
	if (one_in(4))
		a[0] = (a[0] & 0xff) | CLONE_VM | CLONE_VFORK; /* shares the stack: the child ends at once */
	a[1] = 0;
}

/* The next call of the sequence: its number and arguments. */
static int draw(uint32_t *a)
{
	int i;
	do
		i = below(NCALLS);
	while (!drawn_rarely(FIRST_CALL + i));
	const char *k = calls[i].args;
	for (int j = 0; j < 7; j++)
		a[j] = k[j] ? argument(k[j]) : (one_in(8) ? edgy() : 0);
	if (FIRST_CALL + i == NR_EXECVE)
		execve_arguments(a);
	if (FIRST_CALL + i == NR_CLONE)
		clone_arguments(a);
	if (FIRST_CALL + i == NR_SYSCALL) {
		/* The indirect call: never to one that would fork or end the worker behind our back. */
		a[0] = one_in(4) ? edgy() : FIRST_CALL + below(NCALLS);
		if (a[0] == NR_SYSCALL || a[0] == NR_EXIT || a[0] == NR_FORK || a[0] == NR_EXECVE || a[0] == NR_CLONE ||
		    a[0] == NR_EXIT_GROUP || a[0] == NR_SIGRETURN || a[0] == NR_RT_SIGRETURN)
			a[0] = NR_GETPID;
	}
	return FIRST_CALL + i;
}

/* The worker's own arrangements: signal handling, its timer, descriptors. */
static void on_alarm(int sig) { (void)sig; }

static uintptr_t thread_pointer;
/* Every signal ignored but the timer's, the child's and those of faults. */
static void catch_signals(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	for (int sig = 1; sig < NSIG; sig++) {
		if (sig == SIGKILL || sig == SIGSTOP)
			continue;
		if (sig == SIGALRM)
			sa.sa_handler = on_alarm;
		else if (sig == SIGCHLD || sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE ||
			 sig == SIGSYS || sig == SIGABRT)
			sa.sa_handler = SIG_DFL;
		else
			sa.sa_handler = SIG_IGN;
		syscall(NR_RT_SIGACTION, sig, &sa, NULL, NSIG / 8);
	}
}

/* Blocking calls end within a twentieth of a second: the timer interrupts them. */
static void arm_timer(void)
{
	struct itimerval it = { { 0, 50000 }, { 0, 50000 } };
	setitimer(ITIMER_REAL, &it, NULL);
}

static void set_thread_pointer(uintptr_t tp) { syscall(NR_SET_THREAD_AREA, tp); }

/* After a call that changed what the worker relies on, put it back. */
static void restore(int nr)
{
	sigset_t none;
	switch (nr) {
	case NR_SET_THREAD_AREA: set_thread_pointer(thread_pointer); break;
	case NR_SIGACTION:
	case NR_RT_SIGACTION: catch_signals(); break;
	case NR_SSETMASK:
	case NR_SIGPROCMASK:
	case NR_RT_SIGPROCMASK:
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, NULL);
		break;
	case NR_SIGALTSTACK: {
		stack_t off = { .ss_flags = SS_DISABLE };
		sigaltstack(&off, NULL);
		break;
	}
	case NR_ALARM:
	case NR_SETITIMER: arm_timer(); break;
	case NR_SETRLIMIT:
	case NR_PRLIMIT:
		for (int r = 0; r < RLIM_NLIMITS; r++) {
			struct rlimit l;
			if (getrlimit(r, &l) == 0 && l.rlim_cur != l.rlim_max) {
				l.rlim_cur = l.rlim_max;
				setrlimit(r, &l);
			}
		}
		break;
	}
}

static int open_sys_file(void)
{
	static const char *const candidates[] = { "/sys/class/tty/console/dev", "/sys/kernel/uevent_seqnum",
						  "/sys/devices/system/cpu/online", "/sys/class/tty/tty0/dev" };
	for (unsigned i = 0; i < 4; i++) {
		int fd = open(candidates[i], O_RDONLY);
		if (fd >= 0)
			return fd;
	}
	return -1;
}

static int open_pts(int ptmx)
{
	unsigned n;
	int unlock = 0;
	char name[32];
	if (ptmx < 0 || ioctl(ptmx, 0x40045430, &n) < 0)
		return -1;
	ioctl(ptmx, 0x80045431, &unlock);
	snprintf(name, sizeof(name), "/dev/pts/%u", n);
	return open(name, O_RDWR | O_NOCTTY);
}

/* Every slot closed and opened again: the calls may have closed or changed them. */
static void open_descriptors(void)
{
	int fd[NFDS], p[2] = { -1, -1 };
	for (int i = 0; i < NFDS; i++)
		close(SLOT0 + i);
	pipe2(p, O_NONBLOCK);
	fd[FD_FILE] = open("f", O_RDWR | O_CREAT, 0644);
	fd[FD_DIR] = open(".", O_RDONLY | O_DIRECTORY);
	fd[FD_PIPE_R] = p[0];
	fd[FD_PIPE_W] = p[1];
	fd[FD_NULL] = open("/dev/null", O_RDWR);
	fd[FD_ZERO] = open("/dev/zero", O_RDWR);
	fd[FD_FULL] = open("/dev/full", O_RDWR);
	fd[FD_URANDOM] = open("/dev/urandom", O_RDWR);
	fd[FD_PTMX] = open("/dev/ptmx", O_RDWR | O_NOCTTY);
	fd[FD_PTS] = open_pts(fd[FD_PTMX]);
	fd[FD_PROC_STAT] = open("/proc/self/stat", O_RDONLY);
	fd[FD_MEMINFO] = open("/proc/meminfo", O_RDONLY);
	fd[FD_MAPS] = open("/proc/self/maps", O_RDONLY);
	fd[FD_SYS] = open_sys_file();
	fd[FD_PROC_DIR] = open("/proc", O_RDONLY | O_DIRECTORY);
	fd[FD_DEV_DIR] = open("/dev", O_RDONLY | O_DIRECTORY);
	fd[FD_EVENT] = (int)syscall(4325, 0, 0);
	fd[FD_EPOLL] = (int)syscall(4326, 0);
	fd[FD_INOTIFY] = (int)syscall(4329, 0);
	fd[FD_TIMER] = (int)syscall(4321, CLOCK_MONOTONIC, 0);
	sigset_t m;
	sigemptyset(&m);
	sigaddset(&m, SIGUSR1);
	fd[FD_SIGNAL] = (int)syscall(4324, -1, &m, 16, 0);
	fd[FD_RANDOM] = open("/dev/random", O_RDONLY | O_NONBLOCK);
	fd[FD_HOSTNAME] = open("/proc/sys/kernel/hostname", O_RDONLY);
	fd[FD_ROOT] = open("/", O_RDONLY | O_DIRECTORY);
	fd[FD_FD_DIR] = open("/proc/self/fd", O_RDONLY | O_DIRECTORY);
	fd[FD_SHARED] = open("/tmp/fz/s/f", O_RDWR);
	fd[FD_SHARED_DIR] = open("/tmp/fz/s", O_RDONLY | O_DIRECTORY);
	for (int i = 0; i < NFDS; i++)
		if (fd[i] >= 0 && fd[i] != SLOT0 + i) {
			dup2(fd[i], SLOT0 + i);
			close(fd[i]);
		}
}

static void make_files(void)
{
	int fd = open("f", O_RDWR | O_CREAT | O_TRUNC, 0644);
	static const char text[] = "the first line\nthe second line\n";
	if (fd >= 0) {
		for (int i = 0; i < 64; i++)
			write(fd, text, sizeof(text) - 1);
		close(fd);
	}
	mkdir("d", 0755);
	mkdir("d/g", 0755);
	symlink("f", "l");
	symlink("l", "ll");
	symlink("loop", "loop");
	symlink("nowhere", "dang");
	symlink("..", "up");
	mknod("p", S_IFIFO | 0644, 0);
}

static void map_areas(void)
{
	void *ro = mmap((void *)RO_AT, PAGE + SCRATCH_LEN, PROT_READ | PROT_WRITE,
			MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	void *arena = mmap((void *)ARENA_AT, ARENA_LEN / 16, PROT_READ | PROT_WRITE,
			   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	if (ro == MAP_FAILED || arena == MAP_FAILED) {
		printf("fuzz: cannot map the worker's areas\n");
		_exit(3);
	}
	/* As a signal mask, its words let the timer's signal through. */
	memset(ro, 'A', PAGE);
	mprotect(ro, PAGE, PROT_READ);
}

/* The worker's uid and gid, and what it may use. */
static void limit(int which, rlim_t n)
{
	struct rlimit l = { n, n };
	setrlimit(which, &l);
}

static int drop_privileges(uint32_t k)
{
	uid_t id = 1000 + k;
	limit(RLIMIT_NOFILE, 64);
	limit(RLIMIT_NPROC, 16);
	/* Eight workers together stay within the board's memory, out of the out-of-memory killer's way. */
	limit(RLIMIT_AS, 24u << 20);
	limit(RLIMIT_FSIZE, 256u << 10);
	limit(RLIMIT_CORE, 0);
	limit(RLIMIT_MEMLOCK, 0);
	if (setgroups(0, NULL) || setgid(id) || setuid(id))
		return -1;
	/* No capability may survive the change of user. */
	struct { uint32_t version; int pid; } head = { 0x20080522, 0 };
	struct { uint32_t effective, permitted, inheritable; } data[2];
	memset(data, 0, sizeof(data));
	syscall(4205, &head, data);
	memset(data, 0xff, sizeof(data));
	if (syscall(4204, &head, data) != 0 || data[0].effective || data[0].permitted || data[1].effective ||
	    data[1].permitted || getuid() == 0 || geteuid() == 0)
		return -1;
	return 0;
}

/* The directory the worker works in, made for it. */
static void work_dir(char *buf, size_t len, const char *kind, uint32_t k, uint32_t gen)
{
	snprintf(buf, len, "/tmp/fz/%s%u.%u", kind, k, gen);
	mkdir("/tmp/fz", 0755);
	mkdir(buf, 0755);
	chown(buf, 1000 + k, 1000 + k);
}

/* The path of the table at that address, if it is one. */
static const char *known_path(uint32_t addr)
{
	for (uint32_t i = 0; i < NPATHS; i++)
		if ((uint32_t)(uintptr_t)paths[i] == addr)
			return paths[i];
	return NULL;
}

static void show_call(const struct record *r)
{
	const struct call_kind *c = &calls[r->nr - FIRST_CALL];
	int n = (int)strlen(c->args);
	printf("  #%u %u %s(", r->index, r->nr, c->name);
	for (int i = 0; i < n; i++) {
		const char *known = c->args[i] == 's' ? known_path(r->arg[i]) : NULL;
		if (known)
			printf("%s\"%.40s%s\"", i ? ", " : "", known, strlen(known) > 40 ? "..." : "");
		else
			printf("%s%#x", i ? ", " : "", r->arg[i]);
	}
	if (!r->done)
		printf(") unfinished\n");
	else if (r->err)
		printf(") = -%d\n", r->v0);
	else
		printf(") = %#x\n", (uint32_t)r->v0);
}

/*
 * The clock worker's calls: the wall clock set near a midnight (or an edge
 * of the time range) and the discipline given random records, leap-second
 * requests among them, with pauses so that the tick reaches the second it
 * was asked to insert or delete. Its records sit in the scratch pages.
 */
static uint32_t near_midnight(void)
{
	static const uint32_t days[] = { 17167, 17532, 24855, 1, 0 }; /* 2017, 2018, 2038, 1970 */
	uint32_t r = below(100);
	if (r < 5)
		return 0x7fffffffu - below(3);
	if (r < 8)
		return 0x80000000u + below(3);
	return PICK(days) * 86400u - 1 - below(3);
}

static uint32_t clock_time(int micro)
{
	uint32_t *t = (uint32_t *)(uintptr_t)(SCRATCH_AT + 1024 + below(4) * 16);
	static const uint32_t fractions[] = { 0, 1, 999999, 1000000, 999999999, 1000000000, 0xffffffff };
	t[0] = near_midnight();
	t[1] = one_in(4) ? PICK(fractions) : below(micro ? 1000000 : 1000000000);
	return one_in(20) ? bad_pointer() : (uint32_t)(uintptr_t)t;
}

static uint32_t timex_record(void)
{
	static const uint32_t modes[] = { ADJ_OFFSET, ADJ_FREQUENCY, ADJ_MAXERROR, ADJ_ESTERROR, ADJ_STATUS,
					  ADJ_TIMECONST, ADJ_TAI, ADJ_SETOFFSET, ADJ_MICRO, ADJ_NANO, ADJ_TICK };
	static const uint32_t statuses[] = { STA_INS, STA_DEL, STA_PLL, STA_PLL | STA_INS, STA_PLL | STA_DEL,
					     STA_PLL | STA_FLL, STA_PLL | STA_NANO, STA_UNSYNC, STA_FREQHOLD, 0 };
	if (one_in(20))
		return bad_pointer();
	struct timex *t = (struct timex *)(uintptr_t)(SCRATCH_AT + 2048);
	memset(t, 0, sizeof(*t));
	if (one_in(3)) {
		/* A daemon announcing a leap second, as ntpd does before the midnight. */
		t->modes = ADJ_STATUS | (one_in(2) ? ADJ_MAXERROR | ADJ_ESTERROR : 0);
		t->status = (one_in(2) ? STA_INS : STA_DEL) | (one_in(2) ? STA_PLL : 0);
		return (uint32_t)(uintptr_t)t;
	}
	if (one_in(5)) {
		/* The largest slew the loop takes, on the longest or shortest tick: the tick steers hard. */
		t->modes = ADJ_STATUS | ADJ_OFFSET | ADJ_TIMECONST | ADJ_NANO | ADJ_TICK;
		t->status = STA_PLL | STA_NANO;
		t->offset = one_in(2) ? 500000000 : -500000000;
		t->constant = 0;
		t->tick = t->offset > 0 ? 11000 : 9000;
		return (uint32_t)(uintptr_t)t;
	}
	if (one_in(8)) {
		t->modes = one_in(2) ? 0x8001 : 0xa001; /* adjtime's single shot, or its query */
	} else {
		for (int n = below(5); n > 0; n--)
			t->modes |= PICK(modes);
		if (one_in(10))
			t->modes = edgy();
	}
	t->offset = one_in(3) ? (int32_t)edgy() : (int32_t)below(1000001) - 500000;
	t->freq = one_in(3) ? (int32_t)edgy() : (int32_t)below(1000u << 16) - (500 << 16);
	t->maxerror = one_in(2) ? below(1000) : edgy();
	t->esterror = one_in(2) ? below(1000) : edgy();
	t->status = one_in(5) ? edgy() : PICK(statuses);
	t->constant = one_in(4) ? (int32_t)edgy() : (int32_t)below(14) - 1;
	t->tick = one_in(4) ? edgy() : 8900 + below(2201);
	t->time.tv_sec = one_in(3) ? (int32_t)edgy() : (int32_t)below(5) - 2;
	t->time.tv_usec = one_in(3) ? (int32_t)edgy() : (int32_t)below(1000000);
	return (uint32_t)(uintptr_t)t;
}

static uint32_t clock_id(void) { return one_in(8) ? edgy() : one_in(4) ? 1 : 0; }

static int draw_clock(uint32_t *a)
{
	memset(a, 0, 8 * sizeof(*a));
	switch (below(20)) {
	case 0:
	case 1:
		a[0] = clock_time(1);
		a[1] = one_in(8) ? buffer(1) : 0;
		return NR_SETTIMEOFDAY;
	case 2:
		a[0] = clock_id();
		a[1] = clock_time(0);
		return NR_CLOCK_SETTIME;
	case 3:
		a[0] = clock_time(0);
		return NR_STIME;
	case 4:
	case 5:
		a[0] = clock_id();
		a[1] = timex_record();
		return NR_CLOCK_ADJTIME;
	case 6:
	case 7:
		a[0] = one_in(2) ? 0 : 1;
		a[1] = buffer(0);
		return one_in(2) ? NR_CLOCK_GETTIME : NR_GETTIMEOFDAY;
	default:
		a[0] = timex_record();
		return NR_ADJTIMEX;
	}
}

/* The discipline as a run starts it: a replay begins where the run did. */
static void reset_clock_discipline(void)
{
	struct timex t = { .modes = ADJ_STATUS | ADJ_TICK | ADJ_FREQUENCY | ADJ_TIMECONST | ADJ_MAXERROR | ADJ_ESTERROR,
			   .status = STA_UNSYNC, .tick = 10000, .constant = 2, .maxerror = 16000000,
			   .esterror = 16000000 };
	struct timex shot = { .modes = 0x8001 };
	adjtimex(&t);
	adjtimex(&shot);
}

/* Makes the worker's calls 0 .. until - 1 (forever when until is 0). */
static void fuzz_loop(struct worker *w, uint32_t until, uint32_t show_from, int show)
{
	rng = w->seed;
	for (uint32_t idx = 0; !until || idx < until; idx++) {
		struct record *r = &w->ring[idx % RING];
		uint32_t a[8] = { 0 };
		int clock = w->clock;
		int nr = clock ? draw_clock(a) : draw(a);
		r->done = 0;
		r->index = idx;
		r->nr = (uint16_t)nr;
		memcpy(r->arg, a, sizeof(r->arg));
		w->calls = idx;
		if (show && idx >= show_from) {
			show_call(r);
			fflush(stdout);
		}
		uint32_t err;
		long v0 = fz_call(nr, a, &err);
		r->v0 = (int32_t)v0;
		r->err = err;
		r->done = 1;
		if (show && idx >= show_from)
			show_call(r);
		restore(nr == NR_SYSCALL ? (int)a[0] : nr);
		if (clock) {
			/* Time for the tick to reach a midnight just set up: 2 to 4 s after a setting. */
			uint32_t ms = nr == NR_SETTIMEOFDAY || nr == NR_CLOCK_SETTIME || nr == NR_STIME
					      ? 2000 + below(2000)
					      : below(400);
			struct timespec pause = { ms / 1000, (ms % 1000) * 1000000 };
			while (nanosleep(&pause, &pause) && errno == EINTR)
				;
		}
		if (idx % 64 == 63)
			while (waitpid(-1, NULL, WNOHANG) > 0)
				;
		if (!clock && idx % 512 == 511)
			open_descriptors();
	}
}

/* The clock worker keeps root and needs no files: its calls take only records. */
static void start_clock_worker(struct worker *w, int replay)
{
	self_pid = getpid();
	parent_pid = getppid();
	setsid();
	w->clock = 1;
	limit(RLIMIT_NPROC, 16);
	limit(RLIMIT_CORE, 0);
	if (chdir("/tmp/fz"))
		_exit(3);
	map_areas();
	catch_signals();
	arm_timer();
	reset_clock_discipline();
	if (!replay) {
		close(0);
		close(1);
		close(2);
	}
}

static void start_worker(struct worker *w, uint32_t k, int replay)
{
	char dir[64];
	if (k == CLOCK_WORKER) {
		start_clock_worker(w, replay);
		return;
	}
	self_pid = getpid();
	parent_pid = getppid();
	setsid();
	work_dir(dir, sizeof(dir), replay ? "r" : "w", k, w->gen);
	if (drop_privileges(k)) {
		printf("fuzz: FAULT worker %u kept privileges (uid %d euid %d)\n", k, getuid(), geteuid());
		_exit(4);
	}
	if (chdir(dir)) {
		printf("fuzz: worker %u has no directory %s\n", k, dir);
		_exit(3);
	}
	__asm__ volatile(".set push\n.set mips32r2\nrdhwr %0, $29\n.set pop" : "=r"(thread_pointer));
	map_areas();
	make_files();
	catch_signals();
	arm_timer();
	if (!replay) {
		close(0);
		close(1);
		close(2);
	}
	open_descriptors();
}

/* The directory and file every worker may change, made by root. */
static void shared_files(void)
{
	static const char text[] = "a file every worker writes, truncates and maps\n";
	mkdir("/tmp/fz", 0755);
	mkdir("/tmp/fz/s", 0777);
	chmod("/tmp/fz/s", 0777);
	int fd = open("/tmp/fz/s/f", O_RDWR | O_CREAT, 0666);
	if (fd >= 0) {
		fchmod(fd, 0666);
		for (int i = 0; i < 128; i++)
			write(fd, text, sizeof(text) - 1);
		close(fd);
	}
}

/* The parent's side. */
static struct worker *shared_workers(void)
{
	void *p = mmap((void *)SHARED_AT, (MAX_WORKERS + 1) * sizeof(struct worker), PROT_READ | PROT_WRITE,
		       MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	if (p == MAP_FAILED) {
		printf("fuzz: no shared memory\n");
		exit(2);
	}
	return p;
}

static uint32_t run_seed;

static void spawn(uint32_t k)
{
	struct worker *w = &workers[k];
	w->seed = worker_seed(run_seed, k, w->gen);
	w->calls = 0;
	w->clock = 0;
	memset(w->ring, 0, sizeof(w->ring));
	pid_t pid = fork();
	if (pid == 0) {
		start_worker(w, k, 0);
		fuzz_loop(w, 0, 0, 0);
		_exit(0);
	}
	w->pid = pid;
}

static void show_ring(uint32_t k)
{
	struct worker *w = &workers[k];
	printf("fuzz: worker %u gen %u last calls (replay: fuzz replay %u %u %u %u):\n", k, w->gen, run_seed, k,
	       w->gen, w->calls + 1);
	for (uint32_t i = w->calls >= RING ? w->calls - RING + 1 : 0; i <= w->calls; i++)
		if (w->ring[i % RING].index == i)
			show_call(&w->ring[i % RING]);
}

/*
 * Removes a directory however deep the workers made it: each directory
 * that will not go is moved up to the top and emptied there in turn, so
 * no path grows long and no recursion deepens.
 */
static void remove_tree(const char *dir)
{
	int top = open(dir, O_RDONLY | O_DIRECTORY);
	unsigned moved = 0;
	for (int again = 1; top >= 0 && again;) {
		again = 0;
		/* The duplicate shares top's position: each pass reads from the start. */
		lseek(top, 0, SEEK_SET);
		int fd = dup(top);
		DIR *d = fd >= 0 ? fdopendir(fd) : NULL;
		struct dirent *e;
		while (d && (e = readdir(d))) {
			char up[32];
			if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
				continue;
			if (!unlinkat(top, e->d_name, 0) || !unlinkat(top, e->d_name, AT_REMOVEDIR))
				continue;
			int sub = openat(top, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
			if (sub >= 0) {
				/* Its entries come up a level, under names of their own. */
				DIR *sd = fdopendir(sub);
				struct dirent *se;
				while (sd && (se = readdir(sd))) {
					if (!strcmp(se->d_name, ".") || !strcmp(se->d_name, ".."))
						continue;
					snprintf(up, sizeof(up), ".up%u", moved++);
					if (renameat(sub, se->d_name, top, up))
						unlinkat(sub, se->d_name, 0);
				}
				if (sd)
					closedir(sd);
				else
					close(sub);
				again = 1;
			}
		}
		if (d)
			closedir(d);
		else if (fd >= 0)
			close(fd);
	}
	if (top >= 0)
		close(top);
	rmdir(dir);
}

/* MemFree of /proc/meminfo, in kB; -1 when unknown. */
static long free_memory(void)
{
	char buf[2048];
	long kb = -1;
	int fd = open("/proc/meminfo", O_RDONLY);
	ssize_t n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
	if (fd >= 0)
		close(fd);
	if (n > 0) {
		buf[n] = 0;
		const char *p = strstr(buf, "MemFree:");
		if (p)
			sscanf(p + 8, "%ld", &kb);
	}
	return kb;
}

/* The unfinished call was one that sends a signal or returns from a handler. */
static int signalled_itself(const struct worker *w)
{
	const struct record *r = &w->ring[w->calls % RING];
	static const int senders[] = { 4037, 4236, 4266, 4198, 4332, NR_SIGRETURN, NR_RT_SIGRETURN };
	for (unsigned i = 0; i < sizeof(senders) / sizeof(senders[0]); i++)
		if (r->nr == senders[i] && !r->done)
			return 1;
	return 0;
}

static int ended(uint32_t k, int status, int killed)
{
	struct worker *w = &workers[k];
	char dir[64];
	if (WIFSIGNALED(status)) {
		int sig = WTERMSIG(status);
		printf("fuzz: worker %u gen %u ended by signal %d at call %u\n", k, w->gen, sig, w->calls);
		if (!killed && !signalled_itself(w) && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGSYS))
			show_ring(k);
	} else if (WIFEXITED(status)) {
		printf("fuzz: worker %u gen %u exited with %d at call %u\n", k, w->gen, WEXITSTATUS(status), w->calls);
	} else {
		printf("fuzz: worker %u gen %u ended with status %#x at call %u\n", k, w->gen, status, w->calls);
	}
	snprintf(dir, sizeof(dir), "/tmp/fz/w%u.%u", k, w->gen);
	remove_tree(dir);
	w->pid = 0;
	w->gen++;
	return WIFEXITED(status) && WEXITSTATUS(status) == 4;
}

/* The clock worker is set back and forth: the run's own times are monotonic. */
static time_t monotonic_seconds(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec;
}

/* The workers of a run: 0 .. n - 1, then the clock worker. */
static uint32_t next_worker(uint32_t k, uint32_t n) { return k + 1 < n ? k + 1 : k < CLOCK_WORKER ? CLOCK_WORKER : CLOCK_WORKER + 1; }
#define EACH_WORKER(k, n) for (uint32_t k = (n) ? 0 : CLOCK_WORKER; k <= CLOCK_WORKER; k = next_worker(k, n))

static int run(uint32_t seconds, uint32_t nworkers)
{
	uint32_t last_calls[MAX_WORKERS + 1] = { 0 }, total[MAX_WORKERS + 1] = { 0 };
	time_t quiet_since[MAX_WORKERS + 1], killed_at[MAX_WORKERS + 1] = { 0 };
	int faults = 0, lost[MAX_WORKERS + 1] = { 0 };
	time_t start = monotonic_seconds(), last_line = start;

	setvbuf(stdout, NULL, _IONBF, 0);
	if (nworkers > MAX_WORKERS)
		nworkers = MAX_WORKERS;
	make_long_paths();
	workers = shared_workers();
	shared_files();
	printf("fuzz: seed %u, %u workers and the clock worker, %u s\n", run_seed, nworkers, seconds);
	EACH_WORKER(k, nworkers) {
		spawn(k);
		quiet_since[k] = start;
	}
	while (monotonic_seconds() - start < (time_t)seconds) {
		int status;
		pid_t pid;
		usleep(200000);
		time_t now = monotonic_seconds();
		while ((pid = waitpid(-1, &status, WNOHANG | WUNTRACED | __WALL)) > 0)
			EACH_WORKER(k, nworkers)
				/* Signal 127's end reads as a stop (status 0x7f): only a process still there stopped. */
				if (workers[k].pid == pid && WIFSTOPPED(status) && kill(pid, 0) == 0) {
					kill(pid, SIGCONT);
				} else if (workers[k].pid == pid) {
					total[k] += workers[k].calls;
					faults += ended(k, status, killed_at[k] != 0);
					killed_at[k] = 0;
					spawn(k);
					last_calls[k] = 0;
					quiet_since[k] = now;
				}
		EACH_WORKER(k, nworkers) {
			struct worker *w = &workers[k];
			if (lost[k] || !w->pid)
				continue;
			if (w->calls != last_calls[k]) {
				last_calls[k] = w->calls;
				quiet_since[k] = now;
			} else if (killed_at[k] && now - killed_at[k] >= STUCK_SECONDS && kill(w->pid, 0) == 0) {
				printf("fuzz: FAULT worker %u (pid %d) does not die: stuck in the kernel\n", k, w->pid);
				show_ring(k);
				lost[k] = 1;
				faults++;
			} else if (!killed_at[k] && now - quiet_since[k] >= STUCK_SECONDS) {
				const struct record *r = &w->ring[w->calls % RING];
				printf("fuzz: worker %u gen %u stuck %d s in %s: killed\n", k, w->gen, STUCK_SECONDS,
				       calls[r->nr - FIRST_CALL].name);
				show_ring(k);
				kill(w->pid, SIGKILL);
				killed_at[k] = now;
			}
		}
		/* The workers' files stay in memory: a full memory is theirs, not the kernel's fault. */
		long kb = free_memory();
		if (kb >= 0 && kb < LOW_MEMORY_KB) {
			printf("fuzz: memory low (%ld kB free): the workers start again\n", kb);
			EACH_WORKER(k, nworkers)
				if (workers[k].pid && !lost[k] && !killed_at[k]) {
					kill(workers[k].pid, SIGKILL);
					killed_at[k] = now;
				}
		}
		if (now - last_line >= 5) {
			uint32_t all = 0;
			last_line = now;
			printf("fuzz: progress %ld s,", (long)(now - start));
			EACH_WORKER(k, nworkers) {
				all += total[k] + workers[k].calls;
				printf(" w%u %u.%u", k, workers[k].gen, workers[k].calls);
			}
			printf(", %u calls\n", all);
		}
	}
	EACH_WORKER(k, nworkers)
		if (workers[k].pid && !lost[k])
			kill(workers[k].pid, SIGKILL);
	uint32_t all = 0;
	EACH_WORKER(k, nworkers) {
		int status;
		if (workers[k].pid && !lost[k] && waitpid(workers[k].pid, &status, __WALL) > 0)
			total[k] += workers[k].calls;
		all += total[k];
	}
	remove_tree("/tmp/fz");
	if (access("/tmp/fz", F_OK) == 0)
		printf("fuzz: /tmp/fz could not be removed\n");
	printf("fuzz: done, %u calls, %d faults\n", all, faults);
	return faults != 0;
}

static int replay(uint32_t seed, uint32_t k, uint32_t gen, uint32_t until, uint32_t from)
{
	setvbuf(stdout, NULL, _IONBF, 0);
	make_long_paths();
	replay_worker.gen = gen;
	replay_worker.seed = worker_seed(seed, k, gen);
	shared_files();
	/* The console stays at a slot no call is drawn for. */
	dup2(1, 60);
	close(1);
	stdout = fdopen(60, "w");
	setvbuf(stdout, NULL, _IONBF, 0);
	start_worker(&replay_worker, k, 1);
	close(0);
	close(2);
	fuzz_loop(&replay_worker, until, from, 1);
	printf("fuzz: replay done\n");
	return 0;
}

int main(int argc, char **argv)
{
	if (argc >= 2 && !strcmp(argv[1], "exit"))
		return 0;
	if (argc == 5 && !strcmp(argv[1], "run")) {
		run_seed = (uint32_t)strtoul(argv[3], NULL, 0);
		return run((uint32_t)strtoul(argv[2], NULL, 0), (uint32_t)strtoul(argv[4], NULL, 0));
	}
	if ((argc == 6 || argc == 7) && !strcmp(argv[1], "replay"))
		return replay((uint32_t)strtoul(argv[2], NULL, 0), (uint32_t)strtoul(argv[3], NULL, 0),
			      (uint32_t)strtoul(argv[4], NULL, 0), (uint32_t)strtoul(argv[5], NULL, 0),
			      argc == 7 ? (uint32_t)strtoul(argv[6], NULL, 0) : 0);
	fprintf(stderr, "usage: fuzz run SECONDS SEED WORKERS | fuzz replay SEED WORKER GEN UNTIL [FROM]\n");
	return 2;
}
