/*
 * A static user program for the emulator tests, started through execve:
 * no C library, raw o32 system calls. argv[1] picks what it does:
 *   "exit"  exits with 7 at once;
 *   "again" fills the callee-saved and temporary registers and executes
 *           itself as "regs" through execve, which must not return;
 *   "regs"  exits with 8 when it started with every register but sp (and
 *           the kernel's k0 and k1) zero, 9 when one was not;
 *   "full"  maps two anonymous pages, touches both, forks; the child
 *           writes the first page (a copy on write) and exits with 20
 *           when it saw its parent's bytes; the parent waits for it and
 *           exits with 42 when the child's status and its own unchanged
 *           bytes are right; when mmap fails it does the same on two
 *           pages of its bss and exits with 43;
 *   "touch" maps 16 MB of anonymous memory, writes one word per page,
 *           writes the Count register's advance over the writes (4
 *           bytes) to the new file TOUCH_COUNT_PATH and exits with 50;
 *           51 when the mmap failed, 52 when the file could not be
 *           written;
 *   "die N" blocks signal N, sends it to itself and unblocks it; 60
 *           when it lived on, 61 when the block or the send failed.
 * Run with no argument as process 1 (the boot's /init), it exits with 7
 * only when its descriptors are the console's, 0-2 open for reading and
 * writing and 3 not, and with 70 when not.
 * Other exit codes say which step failed: 11 the touched
 * bytes, 12 fork, 13 wait, 14 the child's status (30 + the signal number
 * when it was killed), 15 the parent's bytes after the child's write.
 */

#define NR_exit 4001
#define NR_fork 4002
#define NR_mmap 4090
#define NR_execve 4011
#define NR_wait4 4114
#define NR_write 4004
#define NR_open 4005
#define NR_close 4006
#define NR_getpid 4020
#define NR_kill 4037
#define NR_fcntl 4055
#define NR_rt_sigprocmask 4195

#define TOUCH_COUNT_PATH "/e/touch_count"
#define TOUCH_SIZE (16ul << 20)

static long sys(long nr, long a, long b, long c)
{
	register long v0 __asm__("$2") = nr;
	register long a0 __asm__("$4") = a;
	register long a1 __asm__("$5") = b;
	register long a2 __asm__("$6") = c;
	register long a3 __asm__("$7");
	__asm__ volatile("syscall"
			 : "+r"(v0), "=r"(a3), "+r"(a0), "+r"(a1), "+r"(a2)
			 :
			 : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo",
			   "memory");
	return a3 ? -v0 : v0;
}

/* mmap's fifth and sixth arguments go on the stack, above the four words of argument space. */
static long sys_mmap(long addr, long len, long prot, long flags, long fd, long off)
{
	register long v0 __asm__("$2") = NR_mmap;
	register long a0 __asm__("$4") = addr;
	register long a1 __asm__("$5") = len;
	register long a2 __asm__("$6") = prot;
	register long a3 __asm__("$7") = flags;
	__asm__ volatile("addiu $29, $29, -32\n\t"
			 "sw %6, 16($29)\n\t"
			 "sw %7, 20($29)\n\t"
			 "syscall\n\t"
			 "addiu $29, $29, 32"
			 : "+r"(v0), "+r"(a3), "+r"(a0), "+r"(a1), "+r"(a2)
			 : "r"(0), "r"(fd), "r"(off)
			 : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo",
			   "memory");
	return a3 ? -v0 : v0;
}

static void __attribute__((noreturn)) leave(int code)
{
	for (;;)
		sys(NR_exit, code, 0, 0);
}

static int same(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

static int status;
static char bss_pages[3 * 4096];
static const char self[] = "/e/prog";
static const char *const regs_argv[] = { "prog", "regs", 0 };
static const char *const no_env[] = { 0 };

/* execve with the registers a program may leave behind all non-zero. */
static void exec_dirty(void)
{
	register long v0 __asm__("$2") = NR_execve;
	register long a0 __asm__("$4") = (long)self;
	register long a1 __asm__("$5") = (long)regs_argv;
	register long a2 __asm__("$6") = (long)no_env;
	__asm__ volatile("li $16, 0x16\n\tli $17, 0x17\n\tli $18, 0x18\n\tli $19, 0x19\n\t"
			 "li $20, 0x20\n\tli $21, 0x21\n\tli $22, 0x22\n\tli $23, 0x23\n\t"
			 "li $30, 0x30\n\tli $8, 0x8\n\tli $24, 0x24\n\tli $3, 0x3\n\t"
			 "syscall"
			 : "+r"(v0), "+r"(a0), "+r"(a1), "+r"(a2)
			 :
			 : "$1", "$3", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$16", "$17", "$18",
			   "$19", "$20", "$21", "$22", "$23", "$24", "$25", "$30", "hi", "lo", "memory");
}

static unsigned long count_register(void)
{
	unsigned long c;
	__asm__ volatile("rdhwr %0, $2" : "=r"(c));
	return c;
}

/* The advance leaves through a file: an exit status holds a byte. */
static void __attribute__((noreturn)) touch(void)
{
	volatile unsigned long *p = (volatile unsigned long *)sys_mmap(0, TOUCH_SIZE, 3, 0x802, -1, 0);
	if ((unsigned long)p >= 0xfffff001ul)
		leave(51);
	unsigned long start = count_register();
	for (unsigned long off = 0; off < TOUCH_SIZE / sizeof(*p); off += 4096 / sizeof(*p))
		p[off] = off;
	unsigned long delta = count_register() - start;
	long fd = sys(NR_open, (long)TOUCH_COUNT_PATH, 0x301 /* O_WRONLY | O_CREAT | O_TRUNC */, 0644);
	if (fd < 0 || sys(NR_write, fd, (long)&delta, sizeof(delta)) != sizeof(delta))
		leave(52);
	sys(NR_close, fd, 0, 0);
	leave(50);
}

/* The set's size goes in a3. */
static long sigprocmask(long how, const unsigned long *set)
{
	register long v0 __asm__("$2") = NR_rt_sigprocmask;
	register long a0 __asm__("$4") = how;
	register long a1 __asm__("$5") = (long)set;
	register long a2 __asm__("$6") = 0;
	register long a3 __asm__("$7") = 16;
	__asm__ volatile("syscall"
			 : "+r"(v0), "+r"(a3), "+r"(a0), "+r"(a1), "+r"(a2)
			 :
			 : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo",
			   "memory");
	return a3 ? -v0 : v0;
}

static int console_fds_only(void)
{
	for (long fd = 0; fd < 3; fd++)
		if ((sys(NR_fcntl, fd, 3 /* F_GETFL */, 0) & 3) != 2 /* O_RDWR */)
			return 0;
	return sys(NR_fcntl, 3, 3, 0) == -9 /* EBADF */;
}

static int number(const char *s)
{
	int n = 0;
	while (*s >= '0' && *s <= '9')
		n = n * 10 + (*s++ - '0');
	return n;
}

static void __attribute__((noreturn)) die_by(int sig)
{
	unsigned long set[4] = { 0, 0, 0, 0 };
	set[(sig - 1) / 32] = 1ul << ((sig - 1) % 32);
	if (sigprocmask(1 /* SIG_BLOCK */, set) || sys(NR_kill, sys(NR_getpid, 0, 0, 0), sig, 0))
		leave(61);
	sigprocmask(2 /* SIG_UNBLOCK */, set);
	leave(60);
}

void __attribute__((noreturn, used)) start_c(long *sp, long dirty)
{
	long argc = sp[0];
	char **argv = (char **)(sp + 1);
	if (argc < 2 && sys(NR_getpid, 0, 0, 0) == 1)
		leave(console_fds_only() ? 7 : 70);
	if (argc < 2 || same(argv[1], "exit"))
		leave(7);
	if (same(argv[1], "regs"))
		leave(dirty ? 9 : 8);
	if (same(argv[1], "again")) {
		exec_dirty();
		leave(16);
	}
	if (same(argv[1], "touch"))
		touch();
	if (same(argv[1], "die") && argc > 2)
		die_by(number(argv[2]));
	volatile char *p = (volatile char *)sys_mmap(0, 8192, 3, 0x802, -1, 0);
	int done = 42;
	/* Address 0 is never a new mapping's (the minimum mapping address). */
	if (!p || (unsigned long)p >= 0xfffff001ul) {
		p = (volatile char *)(((unsigned long)bss_pages + 4095) & ~4095ul);
		done = 43;
	}
	p[0] = 1;
	p[4096] = 2;
	if (p[0] != 1 || p[4096] != 2)
		leave(11);
	long pid = sys(NR_fork, 0, 0, 0);
	if (pid < 0)
		leave(12);
	if (pid == 0) {
		p[0] = 3;
		leave(p[0] == 3 && p[4096] == 2 ? 20 : 21);
	}
	if (sys(NR_wait4, pid, (long)&status, 0) != pid)
		leave(13);
	if (status & 0x7f)
		leave(30 + (status & 0x7f));
	if (status != 20 << 8)
		leave(14);
	if (p[0] != 1)
		leave(15);
	leave(done);
}

/* a1 = every register at entry but sp, k0 and k1 ORed together. */
__asm__(".text\n"
	".globl __start\n"
	".set noreorder\n"
	".set noat\n"
	"__start:\n"
	"	or $1, $1, $2\n	or $1, $1, $3\n	or $1, $1, $4\n	or $1, $1, $5\n"
	"	or $1, $1, $6\n	or $1, $1, $7\n	or $1, $1, $8\n	or $1, $1, $9\n"
	"	or $1, $1, $10\n	or $1, $1, $11\n	or $1, $1, $12\n	or $1, $1, $13\n"
	"	or $1, $1, $14\n	or $1, $1, $15\n	or $1, $1, $16\n	or $1, $1, $17\n"
	"	or $1, $1, $18\n	or $1, $1, $19\n	or $1, $1, $20\n	or $1, $1, $21\n"
	"	or $1, $1, $22\n	or $1, $1, $23\n	or $1, $1, $24\n	or $1, $1, $25\n"
	"	or $1, $1, $28\n	or $1, $1, $30\n	or $1, $1, $31\n"
	"	move $5, $1\n"
	".set at\n"
	"	move $4, $29\n"
	"	addiu $29, $29, -16\n"
	"	jal start_c\n"
	"	nop\n"
	".set reorder\n");
