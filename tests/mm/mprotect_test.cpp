/*
 * Protection changes, access advice and residency queries made by a
 * running program through the o32 entry, its loads and stores going
 * through its own page tables and the real fault path: the mapping list
 * after each split and merge, the faults the new rights give, the error
 * answers and the commit charge.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/signal.h>
#include "tests/ktest/notify_resume_hook.h"
#include "tests/ktest/signals.h"
#include "program_calls.h"

using namespace execctx;
using namespace progcalls;

namespace {

constexpr u32 R = PROT_READ, RWX = RW | PROT_EXEC;
constexpr u32 PROT_GROWSDOWN = 0x01000000, PROT_GROWSUP = 0x02000000;

constexpr char DATA_FILE[] = "/e/mprot.dat";

/* A string of the program's own, in a scratch page of its own. */
u32 user_string(u32 scratch, const char *s)
{
	user_write_block(reinterpret_cast<void *>(scratch), s, strlen(s) + 1);
	return scratch;
}

struct mprotect_seen {
	long split, back, fault_store_ok;
	regions three, one;
	int signo, code;
	u32 fault_addr, kept, after;
	long long charge_rw, charge_ro, charge_rw_again, charge_unmap;
	long errs[9];
	long hole;
	regions hole_list;
	long priv, shared;
	u32 priv_word, shared_word, file_word;
	long stack;
	u32 stack_start, stack_top;
	regions stack_list;
	long implied, not_implied, exec_refused;
	u32 implied_flags, not_implied_flags;
};
constinit mprotect_seen ms;

void mprotect_program(program &p)
{
	mprotect_seen &s = ms;
	constexpr unsigned long RIGHTS = VM_READ | VM_WRITE | VM_EXEC;

	/* The middle page of three: three mappings, then one again. */
	u32 a = (u32)sys(p, NR_MMAP, 0, 3 * PG, RW, ANON, NOFD, 0);
	store(a + PG, 0x11);
	s.split = sys(p, NR_MPROTECT, a + PG, PG, R);
	s.three = list(a, a + 3 * PG, RIGHTS);
	notify_resume_hook = keep_signals_queued;
	ktsig::reset();
	s.fault_store_ok = store(a + PG + 8, 0x22);
	siginfo info;
	s.signo = ktsig::take(&info);
	s.code = info.si_code;
	s.fault_addr = (u32)(unsigned long)info.si_addr;
	notify_resume_hook = nullptr;
	s.kept = load(a + PG);
	s.back = sys(p, NR_MPROTECT, a + PG, PG, RW);
	s.one = list(a, a + 3 * PG, RIGHTS);
	store(a + PG, 0x33);
	s.after = load(a + PG);
	sys(p, NR_MUNMAP, a, 3 * PG);

	/* A private mapping is charged the first time it may be written, once. */
	long long c0 = vm_committed_as;
	u32 b = (u32)sys(p, NR_MMAP, 0, 2 * PG, R, ANON, NOFD, 0);
	sys(p, NR_MPROTECT, b, 2 * PG, RW);
	s.charge_rw = vm_committed_as - c0;
	sys(p, NR_MPROTECT, b, 2 * PG, R);
	s.charge_ro = vm_committed_as - c0;
	sys(p, NR_MPROTECT, b, 2 * PG, RW);
	s.charge_rw_again = vm_committed_as - c0;
	sys(p, NR_MUNMAP, b, 2 * PG);
	s.charge_unmap = vm_committed_as - c0;

	/* The error table, over one mapping of three pages. */
	u32 c = (u32)sys(p, NR_MMAP, 0, 3 * PG, RW, ANON, NOFD, 0);
	const u32 errs[9][3] = {
		{ c + 4, PG, R },                               /* start not page aligned */
		{ 0x100000, 0, R },                             /* length 0: nothing asked, nothing checked */
		{ c, 0u - c, R },                               /* the end wraps */
		{ c, PG, R | 0x8 },                             /* an unknown bit */
		{ c, PG, R | PROT_GROWSDOWN | PROT_GROWSUP },   /* both directions */
		{ c, PG, R | PROT_GROWSUP },                    /* upwards growth */
		{ c, PG, R | PROT_GROWSDOWN },                  /* not a grows-down mapping */
		{ c - 0x100000, PG, R },                        /* nothing mapped there */
		{ c, PG, R | 0x10 },                            /* the semaphore bit is accepted */
	};
	for (int i = 0; i < 9; i++)
		s.errs[i] = sys(p, NR_MPROTECT, errs[i][0], errs[i][1], errs[i][2]);
	/* A hole: the part before it changes, the rest does not. */
	sys(p, NR_MPROTECT, c, PG, RW);
	sys(p, NR_MUNMAP, c + PG, PG);
	s.hole = sys(p, NR_MPROTECT, c, 3 * PG, R);
	s.hole_list = list(c, c + 3 * PG, RIGHTS);

	/* A file opened for reading: a private mapping may become writable (its writes copy), a shared one not. */
	u32 name = user_string(c + 2 * PG, DATA_FILE);
	u32 fd = (u32)sys(p, NR_OPEN, name, 0 /* O_RDONLY */, 0);
	u32 priv = (u32)sys(p, NR_MMAP, 0, PG, R, MAP_PRIVATE, fd, 0);
	u32 shared = (u32)sys(p, NR_MMAP, 0, PG, R, MAP_SHARED, fd, 0);
	load(priv); /* the cached page, mapped read-only */
	s.priv = sys(p, NR_MPROTECT, priv, PG, RW);
	s.shared = sys(p, NR_MPROTECT, shared, PG, RW);
	store(priv, 0x5a5a5a5a);
	s.priv_word = load(priv);
	s.shared_word = load(shared);
	sys(p, NR_CLOSE, fd);

	/* The stack grows down: the change reaches its start. */
	s.stack_start = (u32)find_vma(get_current()->mm, p.sp)->vm_start;
	s.stack_top = (p.sp & ~(PG - 1)) + PG;
	s.stack = sys(p, NR_MPROTECT, s.stack_top - PG, PG, RWX | PROT_GROWSDOWN);
	s.stack_list = list(s.stack_start, s.stack_top, RIGHTS);

	/* A personality where reading implies executing. */
	get_current()->personality |= 0x0400000;
	s.implied = sys(p, NR_MPROTECT, c, PG, R);
	s.implied_flags = (u32)(find_vma(get_current()->mm, c)->vm_flags & RIGHTS);
	/* Where executing may not be (a file on a mount without execution), reading stays reading. */
	vm_area_struct *third = find_vma(get_current()->mm, c + 2 * PG);
	third->vm_flags &= ~VM_MAYEXEC;
	s.not_implied = sys(p, NR_MPROTECT, c + 2 * PG, PG, R);
	s.not_implied_flags = (u32)(third->vm_flags & RIGHTS);
	s.exec_refused = sys(p, NR_MPROTECT, c + 2 * PG, PG, R | PROT_EXEC);
	get_current()->personality &= ~0x0400000;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, mm_mprotect, rights_split_merge_fault_and_charge_as_asked)
{
	ms = {};
	KT_ASSERT_EQ(put_data_file(DATA_FILE, 0xc3), 0);
	KT_ASSERT_GT(run_as_program("/e/mprot", mprotect_program), 0);
	const mprotect_seen &s = ms;

	KT_EXPECT_EQ(s.split, 0l);
	u32 a = s.three.r[0].start;
	expect_regions(s.three, { 3, { { a, a + PG, VM_READ | VM_WRITE }, { a + PG, a + 2 * PG, VM_READ },
				       { a + 2 * PG, a + 3 * PG, VM_READ | VM_WRITE } } });
	KT_EXPECT_FALSE(s.fault_store_ok);
	KT_EXPECT_EQ(s.signo, SIGSEGV);
	KT_EXPECT_EQ(s.code, SEGV_ACCERR);
	KT_EXPECT_EQ(s.fault_addr, a + PG + 8);
	KT_EXPECT_EQ(s.kept, 0x11u);
	KT_EXPECT_EQ(s.back, 0l);
	expect_regions(s.one, { 1, { { a, a + 3 * PG, VM_READ | VM_WRITE } } });
	KT_EXPECT_EQ(s.after, 0x33u);

	KT_EXPECT_EQ(s.charge_rw, 2ll);
	KT_EXPECT_EQ(s.charge_ro, 2ll);
	KT_EXPECT_EQ(s.charge_rw_again, 2ll);
	KT_EXPECT_EQ(s.charge_unmap, 0ll);

	const long want[9] = { -EINVAL, 0, -ENOMEM, -EINVAL, -EINVAL, -EINVAL, -EINVAL, -ENOMEM, 0 };
	for (int i = 0; i < 9; i++) {
		KT_EXPECT_EQ(s.errs[i], want[i]);
	}
	KT_EXPECT_EQ(s.hole, -(long)ENOMEM);
	u32 c = s.hole_list.r[0].start;
	expect_regions(s.hole_list, { 2, { { c, c + PG, VM_READ }, { c + 2 * PG, c + 3 * PG, VM_READ | VM_WRITE } } });

	KT_EXPECT_EQ(s.priv, 0l);
	KT_EXPECT_EQ(s.shared, -(long)EACCES);
	KT_EXPECT_EQ(s.priv_word, 0x5a5a5a5au);
	KT_EXPECT_EQ(s.shared_word, 0xc3c3c3c3u); /* the file's page was copied, not written */

	KT_EXPECT_EQ(s.stack, 0l);
	KT_EXPECT_LT(s.stack_start, s.stack_top - PG);
	expect_regions(s.stack_list, { 1, { { s.stack_start, s.stack_top, VM_READ | VM_WRITE | VM_EXEC } } });
	KT_EXPECT_EQ(s.implied, 0l);
	KT_EXPECT_EQ(s.implied_flags, (u32)(VM_READ | VM_EXEC));
	KT_EXPECT_EQ(s.not_implied, 0l);
	KT_EXPECT_EQ(s.not_implied_flags, (u32)VM_READ);
	KT_EXPECT_EQ(s.exec_refused, -(long)EACCES);
}
