/*
 * The address-space files of a program run in the test: the lines of
 * "maps" and the figures of "smaps" for areas of known content, and the
 * values "clear_refs" takes; "pagemap" of a page untouched, written and
 * swapped out.
 */
#include <qarno/completion.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include "tests/fs/exec_user_context.h"
#include "tests/ktest/console_text.h"
#include "tests/mm/swap_fixture.h"
#include "proc_fixture.h"

using namespace proct;

namespace {

constexpr u32 NR_MMAP = 4090;
constexpr u32 ANON = 0x2aaa0000, LOCKED = 0x2aab0000, THREAD_STACK = 0x2aac0000;

char maps[2048], smaps[8192], thread_maps[2048];
long second_tid;
completion second_go;
long maps_len, smaps_len, clear_results[6];
u64 before, after;

/*
 * A control file of the program: what a write of text returned, the text read back after it, and
 * whether the write used the administrator's privilege (only going below the floor does).
 */
struct control_case {
	const char *name, *text;
	long written;
	const char *reads;
	bool privileged;
};
const control_case controls[] = {
	{ "coredump_filter", "0x23\n", 5, "00000023\n", false },
	{ "coredump_filter", "x", -EINVAL, "00000023\n", false },
	{ "oom_score_adj", "1001", -EINVAL, "0\n", false },
	{ "oom_score_adj", "5", 1, "5\n", false },
	{ "oom_score_adj", "-1000", 5, "-1000\n", true },
	{ "oom_adj", "", 0, "-17\n", false },
	{ "oom_adj", "15", 2, "15\n", false },
	{ "oom_score_adj", "", 0, "1000\n", false },
};
long control_written[ARRAY_SIZE(controls)];
bool control_privileged[ARRAY_SIZE(controls)];
char control_read[ARRAY_SIZE(controls)][16];

/* What a refused old-scale write logged (it must say nothing), and the notice of the first stored one. */
long refused_written;
bool refused_warned, stored_warned;

void run_controls()
{
	char path[48];
	snprintf(path, sizeof(path), "/proc/%d/oom_adj", kthreadd_task->pid);
	size_t mark = log_mark();
	file *k = filp_open(path, O_WRONLY, 0);
	loff_t kpos = 0;
	refused_written = IS_ERR(k) ? PTR_ERR(k) : vfs_write(k, "-16", 3, &kpos);
	if (!IS_ERR(k))
		close(k);
	refused_warned = logged_since(mark, "oom_adj is deprecated");
	int me = get_current()->pid;
	char notice[160];
	snprintf(notice, sizeof(notice),
		 "%s (%d): /proc/%d/oom_adj is deprecated, please use /proc/%d/oom_score_adj instead.\n",
		 get_current()->comm, me, me, me);
	for (size_t i = 0; i < ARRAY_SIZE(controls); i++) {
		snprintf(path, sizeof(path), "/proc/self/%s", controls[i].name);
		if (*controls[i].text) {
			file *f = filp_open(path, O_WRONLY, 0);
			loff_t pos = 0;
			get_current()->flags &= ~PF_SUPERPRIV;
			control_written[i] =
				IS_ERR(f) ? PTR_ERR(f) : vfs_write(f, controls[i].text, strlen(controls[i].text), &pos);
			control_privileged[i] = get_current()->flags & PF_SUPERPRIV;
			if (!IS_ERR(f))
				close(f);
		}
		read_file(path, control_read[i], sizeof(control_read[i]));
	}
	stored_warned = logged_since(mark, notice);
}
long misaligned, beyond, far_beyond;
u64 swapped;
unsigned long swap_entry;

/* The pagemap entry of addr, or 0 when the read fails. */
u64 entry_of(u32 addr)
{
	file *f = filp_open("/proc/self/pagemap", O_RDONLY, 0);
	if (IS_ERR(f))
		return 0;
	u64 e = 0;
	loff_t pos = loff_t(addr >> 12) * 8;
	if (vfs_read(f, (char *)&e, 8, &pos) != 8)
		e = 0;
	pos = 4;
	misaligned = vfs_read(f, (char *)&e + 8 - 8, 8, &pos);
	pos = loff_t(0x80000000u >> 12) * 8;
	u64 spare;
	beyond = vfs_read(f, (char *)&spare, 8, &pos);
	/* Page 2^32 + the page of addr: far beyond, not addr's page again. */
	pos = (loff_t(1) << 35) + loff_t(addr >> 12) * 8;
	far_beyond = vfs_read(f, (char *)&spare, 8, &pos);
	close(f);
	return e;
}

int second_thread(void *)
{
	wait_for_completion(&second_go);
	do_exit(0);
}

void map_and_read(execctx::program &p)
{
	/* One private anonymous page, written once. */
	p.call(NR_MMAP, ANON, 4096, 3, 0x2 | 0x10 | 0x800, u32(-1), 0);
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	before = entry_of(ANON);
	u32 v = 7;
	execctx::user_access(ANON, &v, true);
	after = entry_of(ANON);
	run_controls();
	/* A locked page, written. */
	p.call(NR_MMAP, LOCKED, 4096, 3, 0x2 | 0x10 | 0x800 | 0x8000, u32(-1), 0);
	execctx::user_access(LOCKED, &v, true);
	/* A second thread whose user stack pointer lies in an area of its own. */
	p.call(NR_MMAP, THREAD_STACK, 4096, 3, 0x2 | 0x10 | 0x800, u32(-1), 0);
	init_completion(&second_go);
	task_struct *me = get_current();
	me->flags |= PF_KTHREAD; /* the new task starts in the function, not back in the program */
	second_tid = do_fork(CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_UNTRACED,
			     reinterpret_cast<unsigned long>(second_thread), 0, nullptr, nullptr);
	me->flags &= ~PF_KTHREAD;
	if (task_struct *t = second_tid > 0 ? find_task_by_vpid(int(second_tid)) : nullptr) {
		t->flags &= ~PF_KTHREAD; /* a thread of the program, whose map its files show */
		task_user_frame(t)->regs[29] = THREAD_STACK + 0x800;
	}
	char path[48];
	snprintf(path, sizeof(path), "/proc/self/task/%ld/maps", second_tid);
	read_file(path, thread_maps, sizeof(thread_maps));
	maps_len = read_file("/proc/self/maps", maps, sizeof(maps));
	complete(&second_go);
	smaps_len = read_file("/proc/self/smaps", smaps, sizeof(smaps), 100);
	static const char *const values[] = { "1", "2\n", " 3 ", "0", "4", "x" };
	for (size_t i = 0; i < ARRAY_SIZE(values); i++) {
		file *f = filp_open("/proc/self/clear_refs", O_WRONLY, 0);
		loff_t pos = 0;
		clear_results[i] = IS_ERR(f) ? PTR_ERR(f) : vfs_write(f, values[i], strlen(values[i]), &pos);
		if (!IS_ERR(f))
			close(f);
	}
	/* Last, the page goes out to swap. */
	lru_add_drain();
	swap_entry = swapt::swap_out(get_current()->mm, ANON);
	swapped = entry_of(ANON);
	set_addr_limit(old);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_task_mmu, maps_and_smaps_of_a_running_program)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	KT_ASSERT_EQ(swapt::make_area("/maps.swap", 16), 0);
	KT_ASSERT_EQ(swapt::swapon("/maps.swap"), 0l);
	KT_ASSERT_GT(execctx::run_as_program("/e/maps", map_and_read), 0);
	KT_EXPECT_EQ(swapt::swapoff("/maps.swap"), 0l);
	sys_unlink("/maps.swap");
	KT_ASSERT_GT(maps_len, 0l);

	char line[128];
	KT_EXPECT_STREQ(line_with(maps, "2aaa0000-", line, sizeof(line)), "2aaa0000-2aaa1000 rw-p 00000000 00:00 0 \n");
	/* A file mapping pads its path to column 49; the heap is named. */
	KT_EXPECT_STREQ(line_with(maps, "[heap]", line, sizeof(line)),
			"00412000-00413000 rwxp 00000000 00:00 0          [heap]\n");
	/* A thread's stack is named by the thread in the process's list and as its own in the thread's. */
	KT_ASSERT_GT(second_tid, 0l);
	char want_line[80];
	snprintf(want_line, sizeof(want_line), "2aac0000-2aac1000 rw-p 00000000 00:00 0          [stack:%ld]\n", second_tid);
	KT_EXPECT_STREQ(line_with(maps, "2aac0000-", line, sizeof(line)), want_line);
	KT_EXPECT_STREQ(line_with(thread_maps, "2aac0000-", line, sizeof(line)),
			"2aac0000-2aac1000 rw-p 00000000 00:00 0          [stack]\n");
	KT_EXPECT_TRUE(strstr(maps, " [stack]\n"));
	const char *prog = line_with(maps, "/e/maps", line, sizeof(line));
	KT_EXPECT_EQ(strchr(prog, '/') - prog, 49l);
	KT_ASSERT_GT(smaps_len, 0l);
	const char *block = strstr(smaps, "2aaa0000-2aaa1000 rw-p 00000000 00:00 0 \n");
	KT_ASSERT_NOT_NULL(block);
	static const char want_block[] =
		"2aaa0000-2aaa1000 rw-p 00000000 00:00 0 \n"
		"Size:                  4 kB\nRss:                   4 kB\nPss:                   4 kB\n"
		"Shared_Clean:          0 kB\nShared_Dirty:          0 kB\nPrivate_Clean:         0 kB\n"
		"Private_Dirty:         4 kB\nReferenced:            4 kB\nAnonymous:             4 kB\n"
		"AnonHugePages:         0 kB\nSwap:                  0 kB\nKernelPageSize:        4 kB\n"
		"MMUPageSize:           4 kB\nLocked:                0 kB\nVmFlags: rd wr mr mw me ac \n";
	KT_EXPECT_TRUE(!strncmp(block, want_block, sizeof(want_block) - 1));
	/* A locked area's Locked is its Pss. */
	block = strstr(smaps, "2aab0000-2aab1000 rw-p 00000000 00:00 0 \n");
	KT_ASSERT_NOT_NULL(block);
	KT_EXPECT_STREQ(line_with(block, "Pss:", line, sizeof(line)), "Pss:                   4 kB\n");
	KT_EXPECT_STREQ(line_with(block, "Locked:", line, sizeof(line)), "Locked:                4 kB\n");
	KT_EXPECT_STREQ(line_with(block, "VmFlags:", line, sizeof(line)), "VmFlags: rd wr mr mw me lo ac \n");
	/* Untouched, the page is not there; written, it is an anonymous frame. */
	KT_EXPECT_EQ(before, 0x0600000000000000ull);
	KT_EXPECT_EQ(after >> 55, 0x10cull);
	KT_EXPECT_NE(after & ((1ull << 55) - 1), 0ull);
	/* Swapped out: the area in the low 5 bits, the slot above them. */
	KT_ASSERT_NE(swap_entry, 0ul);
	KT_EXPECT_EQ(swapped, 0x4600000000000000ull | swp_type(swap_entry) | u64(swp_offset(swap_entry)) << 5);
	KT_EXPECT_EQ(misaligned, long(-EINVAL));
	KT_EXPECT_EQ(beyond, 0l);
	KT_EXPECT_EQ(far_beyond, 0l);
	for (size_t i = 0; i < ARRAY_SIZE(controls); i++) {
		KT_EXPECT_EQ(control_written[i], controls[i].written);
		KT_EXPECT_STREQ(control_read[i], controls[i].reads);
		KT_EXPECT_EQ(control_privileged[i], controls[i].privileged);
	}
	/* A kernel thread has no address space to adjust: refused, and the once-only notice is kept for a stored value. */
	KT_EXPECT_EQ(refused_written, long(-EINVAL));
	KT_EXPECT_FALSE(refused_warned);
	KT_EXPECT_TRUE(stored_warned);
	static const long want[] = { 1, 2, 3, -EINVAL, -EINVAL, -EINVAL };
	for (size_t i = 0; i < ARRAY_SIZE(want); i++)
		KT_EXPECT_EQ(clear_results[i], want[i]);
}

namespace {

constexpr u32 NR_OPEN = 4005, NR_REMAP_FILE_PAGES = 4251;
char nonlinear_smaps[4096];
u32 nonlinear_at;

/*
 * A shared mapping of a two-page file rearranged: file page 1 shown at
 * the first address, file page 0 left for the fault at the second.
 */
void rearrange_and_read(execctx::program &p)
{
	u32 name = p.call(NR_MMAP, 0, 4096, 3, 0x2 | 0x800, u32(-1), 0);
	user_write_block(reinterpret_cast<void *>(name), "/e/two_pages", 13);
	u32 fd = p.call(NR_OPEN, name, 2, 0);
	nonlinear_at = p.call(NR_MMAP, 0, 2 * 4096, 3, 0x1, fd, 0);
	p.call(NR_REMAP_FILE_PAGES, nonlinear_at, 4096, 0, 1, 0);
	p.call(NR_REMAP_FILE_PAGES, nonlinear_at + 4096, 4096, 0, 0, 0x20000);
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	read_file("/proc/self/smaps", nonlinear_smaps, sizeof(nonlinear_smaps), 100);
	set_addr_limit(old);
}

} // namespace

/* In a rearranged mapping, a page away from its linear place and an entry naming a file page are Nonlinear, never Swap. */
KTEST_AT(KT_STAGE_MOUNTS, fs_proc_task_mmu, smaps_of_a_rearranged_file_mapping)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static char pages[2 * 4096];
	KT_ASSERT_EQ(execfx::put_file("/e/two_pages", pages, sizeof(pages), 0644), 0);
	KT_ASSERT_GT(execctx::run_as_program("/e/nonlinear", rearrange_and_read), 0);
	char start[16];
	snprintf(start, sizeof(start), "%08x-", nonlinear_at);
	const char *block = strstr(nonlinear_smaps, start);
	KT_ASSERT_NOT_NULL(block);
	char line[128];
	KT_EXPECT_STREQ(line_with(block, "Swap:", line, sizeof(line)), "Swap:                  0 kB\n");
	KT_EXPECT_STREQ(line_with(block, "Nonlinear:", line, sizeof(line)), "Nonlinear:             8 kB\n");
	sys_unlink("/e/two_pages");
}

namespace {

constexpr u32 SPAN = 0x2b000000, SPAN_TABLES = 3;
bool smaps_left_resched, clear_refs_left_resched;
long span_clear_result;

/* Whether a reschedule asked for before op, with the file open, is still pending after it. */
bool resched_left_after(const char *path, int flags, long (*op)(file *))
{
	file *f = filp_open(path, flags, 0);
	if (IS_ERR(f))
		return true;
	current_thread_info()->flags |= _TIF_NEED_RESCHED;
	op(f);
	bool left = need_resched();
	current_thread_info()->flags &= ~_TIF_NEED_RESCHED;
	close(f);
	return left;
}

long read_span_smaps(file *f)
{
	loff_t pos = 0;
	long n = 0, r;
	while ((r = vfs_read(f, smaps + n, 100, &pos)) > 0 && n + 100 < long(sizeof(smaps)) - 1)
		n += r;
	smaps[n] = 0;
	return n;
}
long clear_span_refs(file *f)
{
	loff_t pos = 0;
	return span_clear_result = vfs_write(f, "1", 1, &pos);
}

/* An area over three page tables, a page written in each. */
void walk_a_long_area(execctx::program &p)
{
	p.call(NR_MMAP, SPAN, SPAN_TABLES << 22, 3, 0x2 | 0x10 | 0x800, u32(-1), 0);
	for (u32 i = 0; i < SPAN_TABLES; i++) {
		u32 v = i;
		execctx::user_access(SPAN + (i << 22), &v, true);
	}
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	smaps_left_resched = resched_left_after("/proc/self/smaps", O_RDONLY, read_span_smaps);
	clear_refs_left_resched = resched_left_after("/proc/self/clear_refs", O_WRONLY, clear_span_refs);
	set_addr_limit(old);
}

} // namespace

/* Walking a long area's page tables gives the processor up on the way, in "smaps" and in "clear_refs". */
KTEST_AT(KT_STAGE_MOUNTS, fs_proc_task_mmu, page_table_walks_yield_between_tables)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	KT_ASSERT_GT(execctx::run_as_program("/e/span", walk_a_long_area), 0);
	char start[16], line[128];
	snprintf(start, sizeof(start), "%08x-", SPAN);
	const char *block = strstr(smaps, start);
	KT_ASSERT_NOT_NULL(block);
	KT_EXPECT_STREQ(line_with(block, "Rss:", line, sizeof(line)), "Rss:                  12 kB\n");
	KT_EXPECT_FALSE(smaps_left_resched);
	KT_EXPECT_EQ(span_clear_result, 1l);
	KT_EXPECT_FALSE(clear_refs_left_resched);
}

namespace {

constexpr u32 STRINGS = 0x2c000000, UNMAPPED = 0x50000000;

/* A command line and environment placed by the test: where they lie, and the text "cmdline" gave. */
struct cmdline_case {
	u32 arg_start, arg_end, env_start, env_end;
	long len;
	char text[16];
};
/* At STRINGS: "abcd=ef\0gh\0"; at +16: "ab\0cd". */
cmdline_case cmdlines[] = {
	/* Arguments rewritten over their NUL run on into the environment, to its first NUL. */
	{ STRINGS, STRINGS + 4, STRINGS + 4, STRINGS + 11, 7, "abcd=ef" },
	/* Rewritten, but with a NUL inside: the text ends there. */
	{ STRINGS + 16, STRINGS + 21, STRINGS + 4, STRINGS + 11, 2, "ab" },
	/* Ending in a NUL: given as it is. */
	{ STRINGS + 4, STRINGS + 11, STRINGS, STRINGS + 4, 7, "=ef" },
};
long cmdline_got[ARRAY_SIZE(cmdlines)];
char cmdline_text[ARRAY_SIZE(cmdlines)][16];

/* Reads of "environ" (the 7 bytes "=ef\0gh\0") at a position: the result and the position after. */
struct environ_case {
	loff_t pos;
	long result;
	loff_t after;
};
const environ_case environs[] = {
	{ 0, 7, 7 }, { 5, 2, 7 }, { 7, 0, 7 }, { 1ll << 32, 0, 1ll << 32 }, { (1ll << 32) + 2, 0, (1ll << 32) + 2 },
};
long environ_got[ARRAY_SIZE(environs)];
loff_t environ_after[ARRAY_SIZE(environs)];

long mem_read_head, mem_written, mem_read_back, mem_unmapped, mem_at_end;
char mem_head[8], mem_back[4];
loff_t mem_pos_after_end;

long read_at(file *f, char *buf, size_t n, loff_t pos, loff_t *after = nullptr)
{
	long r = vfs_read(f, buf, n, &pos);
	if (after)
		*after = pos;
	return r;
}

void strings_and_memory(execctx::program &p)
{
	p.call(NR_MMAP, STRINGS, 4096, 3, 0x2 | 0x10 | 0x800, u32(-1), 0);
	static const char bytes[24] = "abcd=ef\0gh\0\0\0\0\0\0ab\0cd";
	user_write_block(reinterpret_cast<void *>(STRINGS), bytes, sizeof(bytes));
	mm_struct *mm = get_current()->mm;
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	for (size_t i = 0; i < ARRAY_SIZE(cmdlines); i++) {
		const cmdline_case &c = cmdlines[i];
		mm->arg_start = c.arg_start;
		mm->arg_end = c.arg_end;
		mm->env_start = c.env_start;
		mm->env_end = c.env_end;
		cmdline_got[i] = read_file("/proc/self/cmdline", cmdline_text[i], sizeof(cmdline_text[i]));
	}
	mm->env_start = STRINGS + 4;
	mm->env_end = STRINGS + 11;
	if (file *f = filp_open("/proc/self/environ", O_RDONLY, 0); !IS_ERR(f)) {
		char buf[64];
		for (size_t i = 0; i < ARRAY_SIZE(environs); i++)
			environ_got[i] = read_at(f, buf, sizeof(buf), environs[i].pos, &environ_after[i]);
		close(f);
	}
	if (file *f = filp_open("/proc/self/mem", O_RDWR, 0); !IS_ERR(f)) {
		mem_read_head = read_at(f, mem_head, 4, STRINGS);
		loff_t pos = STRINGS + 30;
		mem_written = vfs_write(f, "zz", 2, &pos);
		mem_read_back = read_at(f, mem_back, 2, STRINGS + 30);
		mem_unmapped = read_at(f, mem_back, 2, UNMAPPED);
		/* Only the bytes before the end of the mapping. */
		char tail[8];
		mem_at_end = read_at(f, tail, sizeof(tail), STRINGS + 4092, &mem_pos_after_end);
		close(f);
	}
	set_addr_limit(old);
}

} // namespace

/* "cmdline", "environ" and "mem" of a program whose strings the test placed. */
KTEST_AT(KT_STAGE_MOUNTS, fs_proc_task_mmu, command_line_environment_and_memory_of_a_program)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	KT_ASSERT_GT(execctx::run_as_program("/e/strings", strings_and_memory), 0);
	for (size_t i = 0; i < ARRAY_SIZE(cmdlines); i++) {
		KT_EXPECT_EQ(cmdline_got[i], cmdlines[i].len);
		KT_EXPECT_STREQ(cmdline_text[i], cmdlines[i].text);
	}
	/* The whole position counts: 4 GB past the start is past the end, not the start again. */
	for (size_t i = 0; i < ARRAY_SIZE(environs); i++) {
		KT_EXPECT_EQ(environ_got[i], environs[i].result);
		KT_EXPECT_EQ(environ_after[i], environs[i].after);
	}
	KT_EXPECT_EQ(mem_read_head, 4l);
	KT_EXPECT_TRUE(!memcmp(mem_head, "abcd", 4));
	KT_EXPECT_EQ(mem_written, 2l);
	KT_EXPECT_EQ(mem_read_back, 2l);
	KT_EXPECT_TRUE(!memcmp(mem_back, "zz", 2));
	KT_EXPECT_EQ(mem_unmapped, long(-EIO));
	KT_EXPECT_EQ(mem_at_end, 4l);
	KT_EXPECT_EQ(mem_pos_after_end, loff_t(STRINGS + 4096));
}
