/*
 * The benchmarks measured on the emulated processor, in guest instructions:
 * the emulator runs with a fixed time per instruction, so the Count
 * register's advance over a run gives the instructions it took. Printed as
 * "bench:" lines on the console, never judged. The runner leaves these
 * suites out of the test run; the benchmark step names them.
 */
#include <qarno/binfmts.h>
#include <qarno/blk_ioctl.h>
#include <qarno/completion.h>
#include <qarno/eventfd.h>
#include <qarno/eventpoll.h>
#include <qarno/file.h>
#include <qarno/futex.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/loop.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/mm.h>
#include <qarno/mtd/mtd.h>
#include <qarno/rmap.h>
#include <qarno/swap.h>
#include <qarno/uaccess.h>
#include <qarno/vmstat.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/thread_info.h>
#include <asm/time.h>
#include <asm/uasm.h>
#include "tests/arch/mm/process_fixture.h"
#include "tests/ktest/grace_period.h"
#include "tests/mm/address_space_fixture.h"
#include "tests/mm/clean_cache.h"
#include "tests/mm/swap_fixture.h"
#include "exec_prog.h"
#include "user_mode.h"
#include "tests/ktest/irqs_on.h"

namespace {

/* The emulator's instruction counting: 2^3 ns of virtual time per instruction. */
constexpr u32 NS_PER_INSN = 8;

void print_guest_rate(const char *op, u32 rounds, u32 count_delta)
{
	u64 ns = div_u64((u64)count_delta * 1000000000u, mips_hpt_frequency);
	u64 insns = div_u64(ns, NS_PER_INSN * rounds);
	u64 rate = ns ? div_u64((u64)rounds * 1000000000u, (u32)ns) : 0;
	printk(KERN_DEFAULT "bench: %u guest instructions per %s, %u per guest second\n", (u32)insns, op,
	       (u32)rate);
}

[[noreturn]] int exit_at_once(void *) { do_exit(0); }

} // namespace

KTEST(bench_guest, fork_exit_and_wait_of_a_kernel_task)
{
	constexpr u32 ROUNDS = 200;
	u32 reaped = 0;
	u32 start = read_c0_count();
	for (u32 i = 0; i < ROUNDS; i++) {
		long nr = kernel_thread(exit_at_once, nullptr, 18);
		if (nr <= 0)
			break;
		schedule();
		reaped += sys_wait4(nr, nullptr, 0, nullptr) == nr;
		if (i % 16 == 15)
			grace_period();
	}
	u32 delta = read_c0_count() - start;
	KT_EXPECT_EQ(reaped, ROUNDS);
	print_guest_rate("fork+exit+wait of a kernel task", ROUNDS, delta);
}

/* A process made, the static test program executed in it, run to its exit in user mode, and reaped. */
KTEST_AT(KT_STAGE_MOUNTS, bench_guest, fork_exec_exit_and_wait_of_a_static_program)
{
	KT_ASSERT_EQ(put_exec_prog(), 0);
	static const char *const argv[] = { "prog", "exit", nullptr };
	constexpr u32 ROUNDS = 50;
	u32 exited = 0;
	u32 start = read_c0_count();
	for (u32 i = 0; i < ROUNDS; i++) {
		exited += run_exec_prog(argv) == 7 << 8;
		if (i % 16 == 15)
			grace_period();
	}
	u32 delta = read_c0_count() - start;
	KT_EXPECT_EQ(exited, ROUNDS);
	print_guest_rate("fork+exec+exit+wait of a static program", ROUNDS, delta);
}

/*
 * The static program maps 16 MB of anonymous memory and writes one word
 * per page from user mode: each write takes the TLB refill, the fault
 * path and a zeroed page of its own. It reads the Count register itself
 * around the writes and leaves the advance in a file.
 */
KTEST_AT(KT_STAGE_MOUNTS, bench_guest, page_faults_of_a_user_program_touching_16_mb_of_fresh_anonymous_memory)
{
	constexpr u32 PAGES = (16u << 20) >> PAGE_SHIFT;
	static const char *const argv[] = { "prog", "touch", nullptr };
	KT_ASSERT_EQ(put_exec_prog(), 0);
	unsigned long faults = vm_event_states[PGFAULT];
	KT_ASSERT_EQ(run_exec_prog(argv), 50 << 8);
	KT_EXPECT_GE(vm_event_states[PGFAULT] - faults, (unsigned long)PAGES);
	file *f = filp_open("/e/touch_count", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	u32 delta = 0;
	int n = kernel_read(f, 0, reinterpret_cast<char *>(&delta), sizeof(delta));
	fput(f);
	KT_ASSERT_EQ(n, (int)sizeof(delta));
	print_guest_rate("page fault of a user program on fresh anonymous memory", PAGES, delta);
}

namespace {

constexpr unsigned v0 = 2, a0 = 4, a1 = 5, t0 = 8, t1 = 9, t2 = 10, s0 = 16, fp = 30;
constexpr u32 HANDLER = 0x400;  /* page offsets: the handler's code, */
constexpr u32 DELIVERED = 0x800; /* the count of its runs */

} // namespace

/*
 * A user program sends its own process SIGUSR1 through the system-call
 * entry, round after round; each return to user mode enters the handler,
 * which counts its run and returns through sigreturn.
 */
KTEST(bench_guest, kill_of_the_own_process_and_delivery_to_its_handler)
{
	constexpr u32 ROUNDS = 300;
	task_struct *me = get_current();
	memset(user_page, 0, sizeof(user_page));
	u32 *p = user_page;
	li(&p, fp, USER_VA);
	li(&p, s0, ROUNDS);
	u32 *loop = p;
	li(&p, a0, (u32)me->pid);
	li(&p, a1, SIGUSR1);
	li(&p, v0, 4037); /* kill */
	uasm_i_syscall(&p, 0);
	uasm_i_addiu(&p, s0, s0, -1);
	uasm_i_bnez(&p, s0, (int)(loop - (p + 1)) * 4);
	uasm_i_nop(&p);
	*p++ = BREAK;
	p = user_page + HANDLER / 4;
	uasm_i_lw(&p, t0, DELIVERED, fp);
	uasm_i_addiu(&p, t0, t0, 1);
	uasm_i_sw(&p, t0, DELIVERED, fp);
	li(&p, v0, 4119); /* sigreturn */
	uasm_i_syscall(&p, 0);

	k_sigaction saved = me->sighand->action[SIGUSR1 - 1];
	me->sighand->action[SIGUSR1 - 1] = { SA_NODEFER, USER_VA + HANDLER, {} };
	/* The program runs on a thread record of its own: the signal's pending flag must land there. */
	void *stack = me->stack;
	me->stack = user_thread();
	u32 start = read_c0_count();
	bool ran = run_user(0);
	u32 delta = read_c0_count() - start;
	me->stack = stack;
	me->sighand->action[SIGUSR1 - 1] = saved;
	KT_ASSERT_TRUE(ran);
	KT_EXPECT_EQ(user_page[DELIVERED / 4], ROUNDS);
	KT_EXPECT_EQ(ktest_user_regs[s0], 0u);
	print_guest_rate("signal sent and delivered to a user handler", ROUNDS, delta);
}

/*
 * getpid from user mode, sixteen calls to a loop turn: the figure is the
 * entry, the call and the exit, plus the one instruction setting v0.
 */
KTEST(bench_guest, getpid_round_trip_through_the_o32_entry)
{
	constexpr u32 UNROLL = 16, LOOPS = 64;
	memset(user_page, 0, sizeof(user_page));
	u32 *p = user_page;
	li(&p, s0, LOOPS);
	u32 *loop = p;
	for (u32 i = 0; i < UNROLL; i++) {
		li(&p, v0, 4020); /* getpid */
		uasm_i_syscall(&p, 0);
	}
	uasm_i_addiu(&p, s0, s0, -1);
	uasm_i_bnez(&p, s0, (int)(loop - (p + 1)) * 4);
	uasm_i_nop(&p);
	*p++ = BREAK;

	u32 start = read_c0_count();
	bool ran = run_user(0);
	u32 delta = read_c0_count() - start;
	KT_ASSERT_TRUE(ran);
	KT_EXPECT_EQ(ktest_user_regs[s0], 0u);
	KT_EXPECT_EQ(ktest_user_regs[v0], (u32)get_current()->tgid);
	print_guest_rate("o32 getpid round trip", UNROLL * LOOPS, delta);
}

/*
 * Misaligned loads from user mode in a task that asked for their
 * emulation: sixteen LW from an odd address to a loop turn, each an
 * address error emulated a byte at a time.
 */
KTEST(bench_guest, emulated_misaligned_load_from_user_mode)
{
	constexpr u32 UNROLL = 16, LOOPS = 32;
	memset(user_page, 0, sizeof(user_page));
	user_page[0x800 / 4] = 0x44332211;
	user_page[0x804 / 4] = 0x88776655;
	u32 *p = user_page;
	li(&p, fp, USER_VA);
	li(&p, s0, LOOPS);
	u32 *loop = p;
	for (u32 i = 0; i < UNROLL; i++)
		uasm_i_lw(&p, t0, 0x801, fp);
	uasm_i_addiu(&p, s0, s0, -1);
	uasm_i_bnez(&p, s0, (int)(loop - (p + 1)) * 4);
	uasm_i_nop(&p);
	*p++ = BREAK;

	u32 start = read_c0_count();
	bool ran = run_user(1ul << TIF_FIXADE);
	u32 delta = read_c0_count() - start;
	KT_ASSERT_TRUE(ran);
	KT_EXPECT_EQ(ktest_user_regs[t0], 0x55443322u);
	KT_EXPECT_EQ(ktest_user_regs[s0], 0u);
	print_guest_rate("emulated misaligned user load", UNROLL * LOOPS, delta);
}

/*
 * An FP addition emulated: the processor's FPU is hidden from the kernel
 * for the test, so each ADD.S of the program (one to a trap, an integer
 * instruction after it) takes the coprocessor-unusable trap to the
 * emulator.
 */
KTEST(bench_guest, emulated_fpu_add_from_user_mode)
{
	constexpr u32 UNROLL = 16, LOOPS = 32;
	constexpr u32 ADD_S_F0_F2_F4 = 0x46041000, MTC1_T0_F2 = 0x44881000, MTC1_T0_F4 = 0x44882000;
	constexpr u32 MFC1_T1_F0 = 0x44090000;
	memset(user_page, 0, sizeof(user_page));
	u32 *p = user_page;
	li(&p, s0, LOOPS);
	li(&p, t0, 0x3f800000); /* 1.0 */
	*p++ = MTC1_T0_F2;
	*p++ = MTC1_T0_F4;
	uasm_i_addiu(&p, t0, t0, 0);
	u32 *loop = p;
	for (u32 i = 0; i < UNROLL; i++) {
		*p++ = ADD_S_F0_F2_F4;
		uasm_i_addiu(&p, t2, t2, 1);
	}
	uasm_i_addiu(&p, s0, s0, -1);
	uasm_i_bnez(&p, s0, (int)(loop - (p + 1)) * 4);
	uasm_i_nop(&p);
	*p++ = MFC1_T1_F0;
	uasm_i_addiu(&p, t0, t0, 0);
	*p++ = BREAK;

	cpuinfo_mips &c = cpu_data[0];
	const u32 options = c.options;
	const unsigned long pflags = get_current()->flags;
	c.options &= ~MIPS_CPU_FPU;
	u32 start = read_c0_count();
	bool ran = run_user(0);
	u32 delta = read_c0_count() - start;
	c.options = options;
	get_current()->flags = pflags;
	KT_ASSERT_TRUE(ran);
	KT_EXPECT_EQ(ktest_user_regs[t1], 0x40000000u); /* 2.0 */
	KT_EXPECT_EQ(ktest_user_regs[t2], UNROLL * LOOPS);
	print_guest_rate("emulated FPU add from user mode", UNROLL * LOOPS, delta);
}

namespace {

struct ping_pong {
	completion ping, pong;
	u32 rounds;
};

[[noreturn]] int pong_side(void *arg)
{
	auto *pp = static_cast<ping_pong *>(arg);
	for (u32 i = 0; i < pp->rounds; i++) {
		wait_for_completion(&pp->ping);
		complete(&pp->pong);
	}
	do_exit(0);
}

/* The process's pages in [base, base + size) and their tables go back: the pages whose first word was not their address. */
u32 release_user_pages(test_process &p, unsigned long base, unsigned long size)
{
	u32 unlike = 0;
	lru_add_drain();
	for (unsigned long addr = base; addr < base + size; addr += PGDIR_SIZE) {
		pgd_t *slot = p.pgd + pgd_index(addr);
		if (pgd_none(*slot))
			continue;
		pte_t *table = (pte_t *)*slot;
		for (unsigned i = 0; i < PTRS_PER_PTE; i++) {
			if (!pte_present(table[i]))
				continue;
			page *pg = pfn_to_page(pte_pfn(table[i]));
			unlike += *(const u32 *)page_address(pg) != (u32)(addr + i * PAGE_SIZE);
			table[i] = 0;
			page_remove_rmap(pg);
			put_page(pg);
		}
		*slot = (pgd_t)invalid_pte_table;
		dec_zone_page_state(virt_to_page(table), NR_PAGETABLE);
		free_pages((unsigned long)table, 0);
	}
	return unlike;
}

} // namespace

/*
 * Two kernel tasks hand a completion back and forth: each round is two
 * switches through schedule, each after a wake-up. Printed per switch.
 */
KTEST(bench_guest, switch_between_two_tasks_on_a_completion_each_way)
{
	constexpr u32 ROUNDS = 500;
	static ping_pong pp;
	init_completion(&pp.ping);
	init_completion(&pp.pong);
	pp.rounds = ROUNDS;
	int nr = kernel_thread(pong_side, &pp, SIGCHLD);
	KT_ASSERT_GT(nr, 0);
	/* The other side runs up to its first wait. */
	complete(&pp.ping);
	wait_for_completion(&pp.pong);
	u32 start = read_c0_count();
	for (u32 i = 1; i < ROUNDS; i++) {
		complete(&pp.ping);
		wait_for_completion(&pp.pong);
	}
	u32 delta = read_c0_count() - start;
	KT_EXPECT_EQ(sys_wait4(nr, nullptr, 0, nullptr), nr);
	print_guest_rate("switch between two tasks, woken by a completion", 2 * (ROUNDS - 1), delta);
}

/*
 * Kernel writes into a fresh anonymous mapping of 16 MB, one word per
 * page: each takes the TLB refill, the fault path's slow exit and a
 * zeroed page of its own.
 */
KTEST(bench_guest, page_faults_touching_16_mb_of_fresh_anonymous_memory)
{
	constexpr unsigned long BASE = 0x00400000, SIZE = 16ul << 20, PAGES = SIZE >> PAGE_SHIFT;
	test_process p(0x21, VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE);
	p.vmas[0].vm_end = BASE + SIZE;
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	unsigned long faults = vm_event_states[PGFAULT];
	u32 written = 0;
	u32 start = read_c0_count();
	for (unsigned long addr = BASE; addr < BASE + SIZE; addr += PAGE_SIZE)
		written += user_write_value((u32)addr, (u32 *)addr) == 0;
	u32 delta = read_c0_count() - start;
	set_addr_limit(old_limit);
	KT_EXPECT_EQ(written, (u32)PAGES);
	KT_EXPECT_EQ(vm_event_states[PGFAULT] - faults, PAGES);
	print_guest_rate("page fault on fresh anonymous memory", PAGES, delta);

	KT_EXPECT_EQ(release_user_pages(p, BASE, SIZE), 0u);
}

/*
 * Direct reclaim of 16 MB of clean page-cache pages, call after call until
 * none is left: the LRU scan, the reference check, removal from the cache
 * and the free, per page.
 */
KTEST(bench_guest, direct_reclaim_of_clean_page_cache_pages)
{
	constexpr unsigned long PAGES = 4096;
	clean_cache c;
	KT_ASSERT_TRUE(c.fill(PAGES));
	u32 delta = c.timed_reclaim_all([] { return read_c0_count(); });
	KT_EXPECT_EQ(c.mapping.nrpages, 0ul);
	print_guest_rate("clean page-cache page reclaimed", PAGES, delta);
}

namespace {

struct futex_ping_pong {
	u32 *ping, *pong;
	u32 rounds;
};

/* Sleeps until *word is no longer 0, then clears it. */
void futex_take(u32 *word)
{
	u32 v;
	while (user_read_value(v, word) == 0 && v == 0)
		do_futex(word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, nullptr, nullptr, 0, 0);
	user_write_value(0u, word);
}

void futex_give(u32 *word)
{
	user_write_value(1u, word);
	do_futex(word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0, 0);
}

[[noreturn]] int futex_pong_side(void *arg)
{
	auto *pp = static_cast<futex_ping_pong *>(arg);
	for (u32 i = 0; i < pp->rounds; i++) {
		futex_take(pp->ping);
		futex_give(pp->pong);
	}
	do_exit(0);
}

} // namespace

/*
 * Two tasks of one address space hand a private futex word back and forth:
 * each handover is a wake of a sleeping waiter, a switch to it and its
 * wait's return. Printed per handover.
 */
KTEST(bench_guest, futex_wake_and_wait_between_two_threads)
{
	constexpr unsigned long BASE = 0x00400000;
	constexpr u32 ROUNDS = 500;
	test_process p(0x22, VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE);
	p.mm.mm_users = p.mm.mm_count = 1;
	static futex_ping_pong pp;
	pp = { (u32 *)BASE, (u32 *)(BASE + 4), ROUNDS };
	KT_ASSERT_EQ(user_write_value(0u, pp.ping), 0);
	KT_ASSERT_EQ(user_write_value(0u, pp.pong), 0);
	int nr = kernel_thread(futex_pong_side, &pp, SIGCHLD);
	KT_ASSERT_GT(nr, 0);
	futex_give(pp.ping);
	futex_take(pp.pong);
	u32 start = read_c0_count();
	for (u32 i = 1; i < ROUNDS; i++) {
		futex_give(pp.ping);
		futex_take(pp.pong);
	}
	u32 delta = read_c0_count() - start;
	KT_EXPECT_EQ(sys_wait4(nr, nullptr, 0, nullptr), nr);
	KT_EXPECT_EQ(p.mm.mm_users, 1);
	print_guest_rate("futex wake and wait between two threads", 2 * (ROUNDS - 1), delta);
	(void)release_user_pages(p, BASE, PAGE_SIZE);
}

/*
 * One anonymous page sent to swap and brought back, over and over: into
 * the swap cache with a slot, its entry in place of the page, written to
 * the slot and dropped (by hand, as reclaim does it), then a write fault
 * that reads it back with the free slots of its window and takes it
 * over. Printed per round trip.
 */
KTEST(bench_guest, swap_out_and_in_of_an_anonymous_page)
{
	kt_irqs_on irqs;
	constexpr unsigned long BASE = 0x00400000;
	constexpr u32 ROUNDS = 200;
	const char *path = "/bench-swap";
	KT_ASSERT_EQ(swapt::make_area(path, 256), 0);
	KT_ASSERT_EQ(swapt::swapon(path), 0l);
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	vm_area_struct *v = ast::add_vma(mm, BASE, BASE + PAGE_SIZE, VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE);
	KT_ASSERT_NOT_NULL(v);
	KT_ASSERT_EQ(handle_mm_fault(mm, v, BASE, FAULT_FLAG_WRITE), 0);
	lru_add_drain();
	u32 back = 0;
	u32 start = read_c0_count();
	for (u32 i = 0; i < ROUNDS; i++) {
		unsigned long e = swapt::swap_out(mm, BASE);
		back += e && handle_mm_fault(mm, v, BASE, FAULT_FLAG_WRITE) == (VM_FAULT_MAJOR | VM_FAULT_WRITE);
	}
	u32 delta = read_c0_count() - start;
	KT_EXPECT_EQ(back, ROUNDS);
	print_guest_rate("swap-out and swap-in of an anonymous page", ROUNDS, delta);
	mmput(mm);
	KT_EXPECT_EQ(swapt::swapoff(path), 0l);
	sys_unlink(path);
}

namespace {

constexpr size_t LOOP_BENCH_BYTES = 4 << 20, LOOP_BENCH_CHUNK = 64 << 10;

void print_byte_rate(const char *op, u64 bytes, u32 count_delta)
{
	u64 ns = div_u64((u64)count_delta * 1000000000u, mips_hpt_frequency);
	u64 rate = ns ? div64_u64(bytes * 1000000000u, ns) : 0;
	printk(KERN_DEFAULT "bench: %s: %llu bytes per guest second\n", op, (unsigned long long)rate);
}

/* The instructions' count of LOOP_BENCH_BYTES read or written at fd in chunks from offset 0; 0 on a short transfer. */
u32 timed_transfer(unsigned fd, bool write, char *buf)
{
	u32 start = read_c0_count();
	for (size_t off = 0; off < LOOP_BENCH_BYTES; off += LOOP_BENCH_CHUNK) {
		long n = write ? sys_pwrite64(fd, buf, LOOP_BENCH_CHUNK, loff_t(off))
			       : sys_pread64(fd, buf, LOOP_BENCH_CHUNK, loff_t(off));
		if (n != long(LOOP_BENCH_CHUNK))
			return 0;
	}
	if (write && sys_fsync(fd))
		return 0;
	return read_c0_count() - start;
}

} // namespace

/*
 * Sequential reads and writes of 4 MB through a loop device over a file of
 * the root, in 64 kB calls, beside a read of the same file through its own
 * page cache: the device's cost is its block cache, the bios and the worker
 * thread's copies. The device's pages are cold on the read; the write ends
 * with the fsync that sends the pages through the worker.
 */
KTEST(bench_guest, sequential_reads_and_writes_through_a_loop_device)
{
	static char buf[LOOP_BENCH_CHUNK];
	const char *path = "/bench-loop", *node = "/bench-loop0";
	long f = sys_open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
	KT_ASSERT_GE(f, 0l);
	unsigned file_fd = unsigned(f);
	memset(buf, 0x5a, sizeof(buf));
	KT_ASSERT_NE(timed_transfer(file_fd, true, buf), 0u);
	KT_ASSERT_EQ(sys_mknod(node, int(S_IFBLK | 0600), new_encode_dev(MKDEV(LOOP_MAJOR, 0))), 0l);
	long d = sys_open(node, O_RDWR, 0);
	KT_ASSERT_GE(d, 0l);
	unsigned dev_fd = unsigned(d);
	KT_ASSERT_EQ(sys_ioctl(dev_fd, LOOP_SET_FD, file_fd), 0l);
	u32 cache = timed_transfer(file_fd, false, buf);
	u32 read = timed_transfer(dev_fd, false, buf);
	KT_EXPECT_EQ(buf[0], char(0x5a));
	u32 written = timed_transfer(dev_fd, true, buf);
	KT_EXPECT_NE(cache, 0u);
	KT_EXPECT_NE(read, 0u);
	KT_EXPECT_NE(written, 0u);
	print_byte_rate("sequential read of a file through its page cache", LOOP_BENCH_BYTES, cache);
	print_byte_rate("sequential read through a loop device", LOOP_BENCH_BYTES, read);
	print_byte_rate("sequential write through a loop device, with fsync", LOOP_BENCH_BYTES, written);
	KT_EXPECT_EQ(sys_ioctl(dev_fd, LOOP_CLR_FD, 0), 0l);
	sys_close(dev_fd);
	sys_close(file_fd);
	sys_unlink(node);
	sys_unlink(path);
}

namespace {


/* The instructions' count of reading all of node from its start into buf in LOOP_BENCH_CHUNK calls; 0 on a short read. */
u32 timed_sequential_read(const char *node, char *buf, u64 bytes, bool drop_cache)
{
	long fd = sys_open(node, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	u32 start = 0, delta = 0;
	if (drop_cache && sys_ioctl(unsigned(fd), BLKFLSBUF, 0))
		goto out;
	start = read_c0_count();
	for (u64 off = 0; off < bytes; off += LOOP_BENCH_CHUNK)
		if (sys_read(unsigned(fd), buf + off, LOOP_BENCH_CHUNK) != long(LOOP_BENCH_CHUNK))
			goto out;
	delta = read_c0_count() - start;
out:
	sys_close(unsigned(fd));
	return delta;
}

} // namespace

/*
 * Sequential reads of the kernel's flash partition in 64 kB calls, through
 * its block device (page cache dropped first, so the flash is read) and its
 * character device. Read only: the flash holds the board's own data. Both
 * ways must give the same bytes.
 */
KTEST_AT(KT_STAGE_MOUNTS, bench_guest, sequential_reads_of_the_flash_through_mtdblock_and_mtdchar)
{
	mtd_info *mtd = get_mtd_device_nm("kernel");
	KT_ASSERT_FALSE(IS_ERR(mtd));
	int index = mtd->index;
	u64 bytes = mtd->size;
	put_mtd_device(mtd);
	KT_ASSERT_EQ(bytes % LOOP_BENCH_CHUNK, 0ull);
	const char *blk = "/bench-mtdblock", *chr = "/bench-mtd";
	KT_ASSERT_EQ(sys_mknod(blk, int(S_IFBLK | 0600), new_encode_dev(MKDEV(MTD_BLOCK_MAJOR, index))), 0l);
	KT_ASSERT_EQ(sys_mknod(chr, int(S_IFCHR | 0600), new_encode_dev(MKDEV(MTD_CHAR_MAJOR, 2 * index))), 0l);
	char *by_block = static_cast<char *>(vmalloc(bytes)), *by_char = static_cast<char *>(vmalloc(bytes));
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	u32 block = 0, chardev = 0;
	if (by_block && by_char) {
		memset(by_block, 0x11, bytes);
		memset(by_char, 0x22, bytes);
		block = timed_sequential_read(blk, by_block, bytes, true);
		chardev = timed_sequential_read(chr, by_char, bytes, false);
	}
	set_addr_limit(old_limit);
	KT_EXPECT_NE(block, 0u);
	KT_EXPECT_NE(chardev, 0u);
	if (block && chardev)
		KT_EXPECT_MEMEQ(by_block, by_char, bytes);
	print_byte_rate("sequential read of the flash through mtdblock", bytes, block);
	print_byte_rate("sequential read of the flash through its character device", bytes, chardev);
	vfree(by_char);
	vfree(by_block);
	sys_unlink(chr);
	sys_unlink(blk);
}

/*
 * epoll_wait over a set of 1,000 eventfds of which one is readable: the
 * cost follows the ready items, not the watched ones. Kernel buffers stand
 * for the user records.
 */
KTEST_AT(KT_STAGE_MOUNTS, bench_guest, epoll_wait_finding_one_ready_descriptor_among_1000)
{
	constexpr int WATCHED = 1000;
	constexpr u32 ROUNDS = 200;
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	static int fds[WATCHED];
	long ep = sys_epoll_create1(0);
	KT_ASSERT_GE(ep, 0l);
	int made = 0;
	for (; made < WATCHED; made++) {
		fds[made] = (int)sys_eventfd2(made == WATCHED / 2 ? 1 : 0, EFD_NONBLOCK);
		epoll_event ev = { POLLIN, 0, (u64)made };
		if (fds[made] < 0 || sys_epoll_ctl((int)ep, EPOLL_CTL_ADD, fds[made], &ev))
			break;
	}
	KT_EXPECT_EQ(made, WATCHED);
	epoll_event out[16];
	u32 reported = 0;
	u32 start = read_c0_count();
	for (u32 i = 0; i < ROUNDS; i++)
		reported += sys_epoll_wait((int)ep, out, 16, 0) == 1 && out[0].data == WATCHED / 2;
	u32 delta = read_c0_count() - start;
	KT_EXPECT_EQ(reported, ROUNDS);
	print_guest_rate("epoll_wait with one ready descriptor among 1000 watched", ROUNDS, delta);
	for (int i = 0; i < made; i++)
		sys_close((unsigned)fds[i]);
	sys_close((unsigned)ep);
	/* The files go now, not inside a later test that counts dentries. */
	task_work_run();
	flush_delayed_fput();
	set_addr_limit(old_limit);
}
