/*
 * The system summary and the per-process control call as a program sees
 * them: sizes in bytes or pages, the uptime's rounding, and prctl's
 * options with their argument checks.
 */
#include <qarno/binfmts.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include <qarno/prctl.h>
#include <qarno/sysinfo.h>
#include <qarno/timekeeping.h>
#include "sys_fixture.h"

using namespace syst;

namespace {

// Filled in while the program runs and checked by the test afterwards. rec holds the 64-byte
// record as sixteen 32-bit words; before and after bracket the call, so the uptime can be checked
// as a range.
struct info_seen {
	long ok, fault;
	u32 rec[16];
	timespec before, after;
};
constinit info_seen is;

void info_program(program &p)
{
	u32 v = scratch(p);
	get_monotonic_boottime(&is.before);
	is.ok = sys(p, NR_SYSINFO, v);
	get_monotonic_boottime(&is.after);
	for (int i = 0; i < 16; i++)
		is.rec[i] = load(v + 4 * i);
	// Only 8 bytes lie between this address and the kernel's half at 0x80000000, so the 64-byte
	// record cannot fit and the call must give -EFAULT.
	is.fault = sys(p, NR_SYSINFO, 0x7ffffff8);
}

// Whole seconds, with any fraction rounded up: 12 s and 1 ns gives 13, exactly 12 s gives 12.
long up(const timespec &t) { return t.tv_sec + (t.tv_nsec ? 1 : 0); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sys_info, sysinfo_in_bytes_below_4_gb)
{
	is = {};
	KT_ASSERT_GT(run_as_program("/e/info", info_program), 0);
	KT_EXPECT_EQ(is.ok, 0);
	KT_EXPECT_EQ(is.fault, -EFAULT);
	KT_EXPECT_GE((long)is.rec[0], up(is.before));
	KT_EXPECT_LE((long)is.rec[0], up(is.after));
	KT_EXPECT_EQ(is.rec[4], (u32)(totalram_pages * PAGE_SIZE));
	KT_EXPECT_LE(is.rec[5], is.rec[4]);
	KT_EXPECT_GT(is.rec[5], 0u);
	KT_EXPECT_EQ(is.rec[6], 0u);  /* shared */
	KT_EXPECT_EQ(is.rec[8], 0u);  /* no swap */
	KT_EXPECT_EQ(is.rec[9], 0u);
	// procs is the low 16 bits of this word; the upper half is padding and must read as zero.
	KT_EXPECT_GT(is.rec[10] & 0xffff, 1u); /* procs, the program among them */
	KT_EXPECT_EQ(is.rec[10] >> 16, 0u);
	KT_EXPECT_EQ(is.rec[13], 1u); /* mem_unit */
	KT_EXPECT_EQ(is.rec[14] | is.rec[15], 0u);
}

// 0xfffff pages of 4096 bytes are 0xfffff000 bytes, which still fits in 32 bits, so mem_unit is 1.
// One page more is 2^32 bytes, which does not fit: the total stays 0x100000 and mem_unit becomes
// 4096. procs keeps 16 bits, so 0x10003 threads read as 3.
KTEST(kernel_sys_info, sizes_stay_in_pages_from_4_gb_and_procs_wrap)
{
	unsigned long pages = totalram_pages;
	int threads = nr_threads;
	sysinfo s;
	/* One page under 4 GB in bytes, then exactly 4 GB. */
	totalram_pages = 0xfffff;
	do_sysinfo(&s);
	// Copied out now because the second do_sysinfo overwrites s.
	u32 below = s.mem_unit, below_total = (u32)s.totalram;
	totalram_pages = 0x100000;
	nr_threads = 0x10003;
	do_sysinfo(&s);
	// The real totals go back before the first check, so nothing after this point works with the
	// faked ones.
	totalram_pages = pages;
	nr_threads = threads;
	KT_EXPECT_EQ(below, 1u);
	KT_EXPECT_EQ(below_total, 0xfffff000u);
	KT_EXPECT_EQ(s.mem_unit, 4096u);
	KT_EXPECT_EQ(s.totalram, 0x100000ul);
	KT_EXPECT_EQ(s.procs, 3);
}

namespace {

// r[i] is compared with want[i] in the test, so a call added or moved in prctl_program needs the
// same change there.
struct prctl_seen {
	long r[24];
	u32 pdeath, name[4], subreaper;
	long slack_default;
};
constinit prctl_seen pc;

void prctl_program(program &p)
{
	prctl_seen &s = pc;
	u32 v = scratch(p);
	// Twenty characters, more than a task name holds. It is written at 0x100 and read back at
	// 0x200, so the untruncated source cannot pass for the result.
	const char long_name[] = "abcdefghijklmnopqrst";
	user_write_block(reinterpret_cast<void *>(v + 0x100), long_name, sizeof(long_name));
	long *r = s.r;
	r[0] = sys(p, NR_PRCTL, PR_SET_PDEATHSIG, 129);
	r[1] = sys(p, NR_PRCTL, PR_SET_PDEATHSIG, 9);
	r[2] = sys(p, NR_PRCTL, PR_GET_PDEATHSIG, v);
	s.pdeath = load(v);
	r[3] = sys(p, NR_PRCTL, PR_SET_NAME, v + 0x100);
	r[4] = sys(p, NR_PRCTL, PR_GET_NAME, v + 0x200);
	for (int i = 0; i < 4; i++)
		s.name[i] = load(v + 0x200 + 4 * i);
	r[5] = sys(p, NR_PRCTL, PR_SET_DUMPABLE, 2);
	r[6] = sys(p, NR_PRCTL, PR_SET_DUMPABLE, 0);
	r[7] = sys(p, NR_PRCTL, PR_GET_DUMPABLE);
	r[8] = sys(p, NR_PRCTL, PR_SET_TIMING, 1);
	r[9] = sys(p, NR_PRCTL, PR_SET_TIMERSLACK, 7);
	r[10] = sys(p, NR_PRCTL, PR_GET_TIMERSLACK);
	// A slack of 0 restores the task's default, so the difference stored next must be 0.
	sys(p, NR_PRCTL, PR_SET_TIMERSLACK, 0);
	s.slack_default = sys(p, NR_PRCTL, PR_GET_TIMERSLACK) - (long)get_current()->default_timer_slack_ns;
	// The policy reads 2 before it is set, then 1 and 0 as set. Policy 3 is refused, and so is the
	// clearing form (0) with a nonzero argument.
	r[11] = sys(p, NR_PRCTL, PR_MCE_KILL_GET);
	r[12] = sys(p, NR_PRCTL, PR_MCE_KILL, 1, 1);
	r[13] = sys(p, NR_PRCTL, PR_MCE_KILL_GET);
	r[14] = sys(p, NR_PRCTL, PR_MCE_KILL, 1, 0);
	r[15] = sys(p, NR_PRCTL, PR_MCE_KILL_GET);
	r[16] = sys(p, NR_PRCTL, PR_MCE_KILL, 1, 3);
	r[17] = sys(p, NR_PRCTL, PR_MCE_KILL, 0, 1);
	// Any nonzero value sets the flag: 5 reads back as 1.
	r[18] = sys(p, NR_PRCTL, PR_SET_CHILD_SUBREAPER, 5);
	sys(p, NR_PRCTL, PR_GET_CHILD_SUBREAPER, v);
	s.subreaper = load(v);
	// The stray third argument gets -EINVAL; the same call without it succeeds, and the flag then
	// reads 1.
	r[19] = sys(p, NR_PRCTL, PR_SET_NO_NEW_PRIVS, 1, 1);
	r[20] = sys(p, NR_PRCTL, PR_SET_NO_NEW_PRIVS, 1);
	r[21] = sys(p, NR_PRCTL, PR_GET_NO_NEW_PRIVS);
	r[22] = sys(p, NR_PRCTL, 1000);
	r[23] = sys(p, NR_PRCTL, PR_GET_PDEATHSIG, BAD);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sys_info, prctl_options_and_their_argument_checks)
{
	pc = {};
	KT_ASSERT_GT(run_as_program("/e/prctl", prctl_program), 0);
	const long want[24] = { -EINVAL, 0, 0, 0, 0, -EINVAL, 0, 0, -EINVAL, 0, 7, 2, 0, 1, 0, 0,
				-EINVAL, -EINVAL, 0, -EINVAL, 0, 1, -EINVAL, -EFAULT };
	for (int i = 0; i < 24; i++)
		KT_EXPECT_EQ(pc.r[i], want[i]);
	KT_EXPECT_EQ(pc.pdeath, 9u);
	/* The first 15 characters and a NUL. */
	KT_EXPECT_MEMEQ(reinterpret_cast<const char *>(pc.name), "abcdefghijklmno", 16);
	KT_EXPECT_EQ(pc.subreaper, 1u);
	KT_EXPECT_EQ(pc.slack_default, 0);
}
