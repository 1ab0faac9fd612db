/*
 * Copies between two running programs through the o32 entry: a target
 * that holds two known pages and waits, and a caller that reads and
 * writes them with its own segment cuts, meets the target's unmapped
 * page, and at last loses the right to attach.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include "tests/kernel/settle.h"
#include "program_calls.h"

using namespace execctx;
using namespace progcalls;

namespace {

constexpr u32 NR_READV = 4345, NR_WRITEV = 4346, NR_SETUID = 4023, NR_PAUSE = 4029;
constexpr u32 RA = 0x20000000; /* the target's two pages; the page above is unmapped */

u8 pattern(u32 i) { return (u8)(i * 7 + 1); }

volatile bool target_ready;
int target_pid;

void target_program(program &p)
{
	sys(p, NR_MMAP, RA, 2 * PG, RW, ANON | MAP_FIXED, NOFD, 0);
	for (u32 i = 0; i < 2 * PG; i += 4) {
		u32 w = pattern(i) | pattern(i + 1) << 8 | pattern(i + 2) << 16 | (u32)pattern(i + 3) << 24;
		store(RA + i, w);
	}
	target_ready = true;
	for (;;)
		p.call(NR_PAUSE);
}

struct pvm_seen {
	long split, empty, no_such, bad_flags, partial, fault_only, wrote, back, not_allowed;
	u8 split_bytes[10], back_bytes[6];
};
constinit pvm_seen ps;

/* A vector of the caller's own, made in its scratch page at v: n pairs from at. */
u32 vec(u32 at, const u32 *pairs, int n)
{
	for (int i = 0; i < 2 * n; i++)
		store(at + 4 * i, pairs[i]);
	return at;
}

void caller_program(program &p)
{
	pvm_seen &s = ps;
	const u32 pid = (u32)target_pid;
	u32 v = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	u32 buf = v + 0x800;

	/* 10 bytes across the target's page boundary into local pieces of 3 and 7: the second starts inside the first page. */
	const u32 local37[4] = { buf, 3, buf + 0x100, 7 }, remote10[2] = { RA + PG - 4, 10 };
	s.split = sys(p, NR_READV, pid, vec(v, local37, 2), 2, vec(v + 0x40, remote10, 1), 1, 0);
	for (u32 i = 0; i < 10; i++) {
		u32 at = i < 3 ? buf + i : buf + 0x100 + (i - 3);
		s.split_bytes[i] = (u8)(load(at & ~3u) >> (8 * (at & 3)));
	}

	/* Nothing asked of the local side: nobody is looked up. */
	const u32 none[2] = { buf, 0 };
	s.empty = sys(p, NR_READV, 0x7ffe, vec(v + 0x80, none, 1), 1, vec(v + 0x40, remote10, 1), 1, 0);
	s.no_such = sys(p, NR_READV, 0x7ffe, vec(v, local37, 2), 2, vec(v + 0x40, remote10, 1), 1, 0);
	s.bad_flags = sys(p, NR_READV, pid, vec(v, local37, 2), 2, vec(v + 0x40, remote10, 1), 1, 1);

	/* A segment reaching the unmapped page copies nothing of itself; the earlier one counts. */
	const u32 local16[2] = { buf, 16 }, remote_two[4] = { RA, 8, RA + 2 * PG - 4, 8 };
	s.partial = sys(p, NR_READV, pid, vec(v, local16, 1), 1, vec(v + 0x40, remote_two, 2), 2, 0);
	s.fault_only = sys(p, NR_READV, pid, vec(v, local16, 1), 1, vec(v + 0x48, remote_two + 2, 1), 1, 0);

	/* Written into the target, read back from it. */
	store(buf + 0x200, 0x44332211);
	store(buf + 0x204, 0x6655);
	const u32 local6[2] = { buf + 0x200, 6 }, remote6[2] = { RA + 101, 6 }, back6[2] = { buf + 0x300, 6 };
	s.wrote = sys(p, NR_WRITEV, pid, vec(v, local6, 1), 1, vec(v + 0x40, remote6, 1), 1, 0);
	s.back = sys(p, NR_READV, pid, vec(v, back6, 1), 1, vec(v + 0x40, remote6, 1), 1, 0);
	for (u32 i = 0; i < 6; i++)
		s.back_bytes[i] = (u8)(load((buf + 0x300 + i) & ~3u) >> (8 * ((buf + 0x300 + i) & 3)));

	/* Another user without privileges may not attach to the target. */
	sys(p, NR_SETUID, 2000);
	s.not_allowed = sys(p, NR_READV, pid, vec(v, local37, 2), 2, vec(v + 0x40, remote10, 1), 1, 0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, mm_process_vm, copies_between_two_programs)
{
	ps = {};
	target_ready = false;
	static detail::run_args target = { "/e/pvm_target", target_program, 0 };
	target_pid = start_program(&target);
	KT_ASSERT_GT(target_pid, 0);
	sleept::settle();
	KT_ASSERT_TRUE(target_ready);
	int caller = run_as_program("/e/pvm_caller", caller_program);
	sys_kill(target_pid, SIGKILL);
	sleept::settle();
	sys_wait4(target_pid, nullptr, 0, nullptr);
	KT_ASSERT_GT(caller, 0);
	const pvm_seen &s = ps;

	KT_EXPECT_EQ(s.split, 10l);
	for (u32 i = 0; i < 10; i++)
		KT_EXPECT_EQ(s.split_bytes[i], pattern(PG - 4 + i));
	KT_EXPECT_EQ(s.empty, 0l);
	KT_EXPECT_EQ(s.no_such, (long)-ESRCH);
	KT_EXPECT_EQ(s.bad_flags, (long)-EINVAL);
	KT_EXPECT_EQ(s.partial, 8l);
	KT_EXPECT_EQ(s.fault_only, (long)-EFAULT);
	KT_EXPECT_EQ(s.wrote, 6l);
	KT_EXPECT_EQ(s.back, 6l);
	const u8 want[6] = { 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 };
	for (u32 i = 0; i < 6; i++)
		KT_EXPECT_EQ(s.back_bytes[i], want[i]);
	KT_EXPECT_EQ(s.not_allowed, (long)-EPERM);
}
