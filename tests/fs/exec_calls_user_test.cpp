/*
 * A program executed through the o32 entry goes on making the calls of a
 * running program from its own context: getpid, brk, mmap and munmap,
 * with user copies reaching the results through its page tables and the
 * real fault path.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include "tests/fs/exec_user_context.h"
#include "tests/ktest/test_cred.h"

using namespace execctx;

namespace {

constexpr u32 NR_GETPID = 4020, NR_BRK = 4045, NR_MMAP = 4090, NR_MUNMAP = 4091;
/* The image's bss ends at 0x00412100. */
constexpr u32 BREAK = 0x00413000;

struct outcome {
	u32 pid, brk0, brk_up, brk_over, brk_down;
	bool heap_store, heap_gone;
	u32 map, map_err, zero_read, map_count, split_count;
	bool split_hole, split_tail;
	u32 page0, page0_err, page1;
};
constinit outcome seen;

/* The program's own store and load; what it no longer maps is checked with a kernel read, which signals nothing. */
bool store(u32 addr, u32 v) { return user_access(addr, &v, true); }
bool load(u32 addr, u32 *v) { return user_access(addr, v, false); }
bool unmapped(u32 addr)
{
	u32 v;
	return user_read_value(v, reinterpret_cast<const u32 *>(addr)) == -EFAULT;
}

void calls(program &p)
{
	outcome &o = seen;
	o.pid = p.call(NR_GETPID);

	o.brk0 = p.call(NR_BRK, 0);
	o.brk_up = p.call(NR_BRK, BREAK + 0x2000);
	o.heap_store = store(BREAK + 0x1ffc, 0xb0a0);
	/* Into the stack's neighbourhood: refused, the break stays. */
	o.brk_over = p.call(NR_BRK, p.sp);
	o.brk_down = p.call(NR_BRK, BREAK);
	o.heap_gone = unmapped(BREAK + 0x1ffc);

	mm_struct *mm = get_current()->mm;
	o.map = p.call(NR_MMAP, 0, 0x3000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, (u32)-1, 0);
	o.map_err = p.failed;
	o.zero_read = 1;
	load(o.map + 0x1000, &o.zero_read);
	store(o.map + 0x2000, 0x2000);
	o.map_count = (u32)mm->map_count;
	p.call(NR_MUNMAP, o.map + 0x1000, 0x1000);
	o.split_count = (u32)mm->map_count;
	o.split_hole = unmapped(o.map + 0x1000);
	u32 v = 0;
	o.split_tail = load(o.map + 0x2000, &v) && v == 0x2000;
	p.call(NR_MUNMAP, o.map, 0x3000);

	/* Without the raw-I/O capability a fixed mapping of page 0 is refused, one at the minimum is not. */
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_RAWIO);
	o.page0 = p.call(NR_MMAP, 0, 0x1000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, (u32)-1, 0);
	o.page0_err = p.failed;
	o.page1 = p.call(NR_MMAP, 0x1000, 0x1000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, (u32)-1, 0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_exec_calls, the_started_program_calls_getpid_brk_mmap_and_munmap)
{
	seen = {};
	int pid = run_as_program("/e/calls", calls);
	KT_ASSERT_GT(pid, 0);
	KT_EXPECT_EQ(seen.pid, (u32)pid);

	KT_EXPECT_EQ(seen.brk0, BREAK);
	KT_EXPECT_EQ(seen.brk_up, BREAK + 0x2000);
	KT_EXPECT_TRUE(seen.heap_store);
	KT_EXPECT_EQ(seen.brk_over, BREAK + 0x2000);
	KT_EXPECT_EQ(seen.brk_down, BREAK);
	KT_EXPECT_TRUE(seen.heap_gone);

	KT_EXPECT_EQ(seen.map_err, 0u);
	KT_EXPECT_EQ(seen.map & 0xfff, 0u);
	KT_EXPECT_EQ(seen.zero_read, 0u);
	KT_EXPECT_EQ(seen.split_count, seen.map_count + 1);
	KT_EXPECT_TRUE(seen.split_hole);
	KT_EXPECT_TRUE(seen.split_tail);

	KT_EXPECT_EQ(seen.page0_err, 1u);
	KT_EXPECT_EQ(seen.page0, (u32)EPERM);
	KT_EXPECT_EQ(seen.page1, 0x1000u);
}
