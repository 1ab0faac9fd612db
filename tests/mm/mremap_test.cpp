/*
 * Remapping and msync made by a running program through the o32 entry:
 * growing in place, shrinking, moving with the pages' contents, the
 * error answers, the commit charge and locked pages that go along, and
 * msync's checks of flags and range.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/vmstat.h>
#include "program_calls.h"

using namespace execctx;
using namespace progcalls;

namespace {

constexpr u32 NR_MREMAP = 4167, NR_MSYNC = 4144, NR_MLOCK_CALL = 4154;
constexpr u32 MAYMOVE = 1, FIXED = 2;
constexpr u32 MS_ASYNC = 1, MS_INVALIDATE = 2, MS_SYNC = 4;
constexpr u32 R = PROT_READ;

constexpr char DATA_FILE[] = "/e/mremap.dat";

mm_struct *mm() { return get_current()->mm; }

struct mremap_seen {
	u32 a;
	long grown;
	regions grown_list;
	long blocked;
	u32 b;
	long moved;
	u32 moved_words[2];
	regions old_place, new_place;
	long shrunk;
	regions shrunk_list;
	long fixed;
	u32 fixed_to, fixed_word;
	regions fixed_list;
	long errs[9];
	long long charge_moved;
	long locked_grow;
	unsigned long locked_vm_delta;
	long mlocked_delta;
	long syncs[9];
};
constinit mremap_seen rs;

void mremap_program(program &p)
{
	mremap_seen &s = rs;

	/* Free space above: grown in place. */
	u32 a = s.a = (u32)sys(p, NR_MMAP, 0, 4 * PG, RW, ANON, NOFD, 0);
	sys(p, NR_MUNMAP, a + 2 * PG, 2 * PG);
	store(a, 0xa0);
	s.grown = sys(p, NR_MREMAP, a, 2 * PG, 4 * PG, 0);
	s.grown_list = list(a, a + 4 * PG, VM_READ | VM_WRITE);

	/* Another mapping right above: only a move can grow it. */
	u32 b = s.b = (u32)sys(p, NR_MMAP, 0, 3 * PG, RW, ANON, NOFD, 0);
	sys(p, NR_MPROTECT, b + 2 * PG, PG, R);
	store(b, 0xb0);
	store(b + PG + 4, 0xb1);
	s.blocked = sys(p, NR_MREMAP, b, 2 * PG, 3 * PG, 0);
	long long c0 = vm_committed_as;
	s.moved = sys(p, NR_MREMAP, b, 2 * PG, 3 * PG, MAYMOVE);
	s.charge_moved = vm_committed_as - c0;
	u32 m = (u32)s.moved;
	s.moved_words[0] = load(m);
	s.moved_words[1] = load(m + PG + 4);
	s.old_place = list(b, b + 3 * PG, VM_READ | VM_WRITE);
	s.new_place = list(m, m + 3 * PG, VM_READ | VM_WRITE);

	/* Shrinking keeps the address and unmaps the tail. */
	s.shrunk = sys(p, NR_MREMAP, a, 4 * PG, PG, 0);
	s.shrunk_list = list(a, a + 4 * PG, VM_READ | VM_WRITE);

	/* Moved to a chosen place, over what was there. */
	u32 to = s.fixed_to = (u32)sys(p, NR_MMAP, 0, 2 * PG, R, ANON, NOFD, 0);
	s.fixed = sys(p, NR_MREMAP, a, PG, PG, MAYMOVE | FIXED, to);
	s.fixed_word = load(to);
	s.fixed_list = list(to, to + 2 * PG, VM_READ | VM_WRITE);

	/* A mapping that may not grow. */
	find_vma(mm(), m)->vm_flags |= VM_DONTEXPAND;
	const u32 errs[9][5] = {
		{ m, PG, PG, FIXED, 0 },           { m, PG, PG, 4, 0 },
		{ m + 4, PG, PG, 0, 0 },           { m, PG, 0, 0, 0 },
		{ m, 2 * PG, 2 * PG, MAYMOVE | FIXED, m + PG },
		{ 0x100000, PG, 2 * PG, MAYMOVE, 0 },
		{ m + 2 * PG, 2 * PG, 3 * PG, MAYMOVE, 0 },
		{ m, 3 * PG, 4 * PG, MAYMOVE, 0 },
		{ m, 2 * PG, PG, MAYMOVE | FIXED, 0x7fff8000 },
	};
	for (int i = 0; i < 9; i++)
		s.errs[i] = sys(p, NR_MREMAP, errs[i][0], errs[i][1], errs[i][2], errs[i][3], errs[i][4]);
	find_vma(mm(), m)->vm_flags &= ~VM_DONTEXPAND;

	/* A locked mapping moved to grow: the new pages are locked and faulted in. */
	sys(p, NR_MLOCK_CALL, m, 3 * PG);
	unsigned long vm0 = mm()->locked_vm;
	long ml0 = (long)global_page_state(NR_MLOCK);
	sys(p, NR_MMAP, m + 3 * PG, PG, R, ANON | MAP_FIXED, NOFD, 0);
	s.locked_grow = sys(p, NR_MREMAP, m, 3 * PG, 5 * PG, MAYMOVE);
	s.locked_vm_delta = mm()->locked_vm - vm0;
	s.mlocked_delta = (long)global_page_state(NR_MLOCK) - ml0;
	u32 locked_at = (u32)s.locked_grow;

	/* msync: flags, alignment, holes, and invalidation of locked pages. */
	u32 h = (u32)sys(p, NR_MMAP, 0, 3 * PG, RW, ANON, NOFD, 0);
	user_write_block(reinterpret_cast<void *>(h), DATA_FILE, sizeof(DATA_FILE));
	u32 fd = (u32)sys(p, NR_OPEN, h, 2 /* O_RDWR */, 0);
	sys(p, NR_MUNMAP, h + PG, PG);
	u32 shared = (u32)sys(p, NR_MMAP, 0, 2 * PG, RW, MAP_SHARED, fd, 0);
	store(shared, 0x5151);
	const u32 syncs[9][3] = {
		{ shared, 2 * PG, MS_SYNC },         { shared, 2 * PG, MS_ASYNC | MS_INVALIDATE },
		{ shared, 0, MS_SYNC },              { shared, PG, MS_ASYNC | MS_SYNC },
		{ shared, PG, 8 },                   { shared + 4, PG, MS_ASYNC },
		{ 0x100000, PG, MS_SYNC },           { h, 3 * PG, MS_ASYNC },
		{ locked_at, PG, MS_INVALIDATE },
	};
	for (int i = 0; i < 9; i++)
		s.syncs[i] = sys(p, NR_MSYNC, syncs[i][0], syncs[i][1], syncs[i][2]);
	sys(p, NR_CLOSE, fd);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, mm_mremap, resize_move_and_msync_as_a_program_sees_them)
{
	rs = {};
	KT_ASSERT_EQ(put_data_file(DATA_FILE, 0x3c), 0);
	KT_ASSERT_GT(run_as_program("/e/mremap", mremap_program), 0);
	const mremap_seen &s = rs;
	const u32 a = s.a, b = s.b, m = (u32)s.moved, RWF = VM_READ | VM_WRITE;

	KT_EXPECT_EQ(s.grown, (long)a);
	expect_regions(s.grown_list, { 1, { { a, a + 4 * PG, RWF } } });
	KT_EXPECT_EQ(s.blocked, (long)-ENOMEM);
	KT_EXPECT_NE(m, b);
	KT_EXPECT_EQ(m & (PG - 1), 0u);
	KT_EXPECT_EQ(s.moved_words[0], 0xb0u);
	KT_EXPECT_EQ(s.moved_words[1], 0xb1u);
	expect_regions(s.old_place, { 1, { { b + 2 * PG, b + 3 * PG, VM_READ } } });
	expect_regions(s.new_place, { 1, { { m, m + 3 * PG, RWF } } });
	/* The moved pages keep their charge; only the page added is charged. */
	KT_EXPECT_EQ(s.charge_moved, 1ll);

	KT_EXPECT_EQ(s.shrunk, (long)a);
	expect_regions(s.shrunk_list, { 1, { { a, a + PG, RWF } } });
	KT_EXPECT_EQ(s.fixed, (long)s.fixed_to);
	KT_EXPECT_EQ(s.fixed_word, 0xa0u);
	expect_regions(s.fixed_list, { 2, { { s.fixed_to, s.fixed_to + PG, RWF }, { s.fixed_to + PG, s.fixed_to + 2 * PG, VM_READ } } });

	const long errs[9] = { -EINVAL, -EINVAL, -EINVAL, -EINVAL, -EINVAL, -EFAULT, -EFAULT, -EFAULT, -EINVAL };
	for (int i = 0; i < 9; i++)
		KT_EXPECT_EQ(s.errs[i], errs[i]);

	KT_EXPECT_GT(s.locked_grow, 0l);
	KT_EXPECT_EQ(s.locked_vm_delta, 2ul);
	KT_EXPECT_EQ(s.mlocked_delta, 2l);

	const long syncs[9] = { 0, 0, 0, -EINVAL, -EINVAL, -EINVAL, -ENOMEM, -ENOMEM, -EBUSY };
	for (int i = 0; i < 9; i++)
		KT_EXPECT_EQ(s.syncs[i], syncs[i]);
}

namespace {

constexpr u32 NR_REMAP_FILE_PAGES = 4251;
constexpr char PAGES_FILE[] = "/e/fremap.dat";

/* A two-page file whose pages read 0x0a0a0a0a and 0x0b0b0b0b. */
int put_pages_file()
{
	execfx::mkdir("/e");
	u8 *b = static_cast<u8 *>(vmalloc(2 * PG));
	if (!b)
		return -ENOMEM;
	memset(b, 0x0a, PG);
	memset(b + PG, 0x0b, PG);
	int err = execfx::put_file(PAGES_FILE, b, 2 * PG, 0644);
	vfree(b);
	return err;
}

struct fremap_seen {
	long moved, same, errs[4];
	u32 words[2], through, linear_flags, nonlinear_flags;
};
constinit fremap_seen fs_;

void fremap_program(program &p)
{
	fremap_seen &s = fs_;
	u32 scratch = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	user_write_block(reinterpret_cast<void *>(scratch), PAGES_FILE, sizeof(PAGES_FILE));
	u32 fd = (u32)sys(p, NR_OPEN, scratch, 2 /* O_RDWR */, 0);
	u32 shared = (u32)sys(p, NR_MMAP, 0, 2 * PG, RW, MAP_SHARED, fd, 0);
	u32 linear = (u32)sys(p, NR_MMAP, 0, 2 * PG, RW, MAP_SHARED, fd, 0);
	u32 priv = (u32)sys(p, NR_MMAP, 0, 2 * PG, RW, MAP_PRIVATE, fd, 0);

	/* The file page a linear mapping already shows there: nothing changes. */
	s.same = sys(p, NR_REMAP_FILE_PAGES, linear + PG, PG, 0, 1, 0);
	s.linear_flags = (u32)(find_vma(mm(), linear)->vm_flags & VM_NONLINEAR);
	/* The second file page at the first address too; a store there reaches that file page. */
	s.moved = sys(p, NR_REMAP_FILE_PAGES, shared, PG, 0, 1, 0);
	s.nonlinear_flags = (u32)(find_vma(mm(), shared)->vm_flags & VM_NONLINEAR);
	s.words[0] = load(shared);
	s.words[1] = load(shared + PG);
	store(shared + 8, 0x12345678);
	s.through = load(linear + PG + 8);

	const u32 errs[4][5] = {
		{ priv, PG, 0, 1, 0 }, { shared, PG, PROT_READ, 1, 0 }, { shared + PG, 2 * PG, 0, 0, 0 }, { shared, PG, 0, 1u << 28, 0 },
	};
	for (int i = 0; i < 4; i++)
		s.errs[i] = sys(p, NR_REMAP_FILE_PAGES, errs[i][0], errs[i][1], errs[i][2], errs[i][3], errs[i][4]);
	sys(p, NR_CLOSE, fd);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, mm_mremap, file_pages_rearranged_in_a_shared_mapping)
{
	fs_ = {};
	KT_ASSERT_EQ(put_pages_file(), 0);
	KT_ASSERT_GT(run_as_program("/e/fremap", fremap_program), 0);
	const fremap_seen &s = fs_;
	KT_EXPECT_EQ(s.same, 0l);
	KT_EXPECT_EQ(s.linear_flags, 0u);
	KT_EXPECT_EQ(s.moved, 0l);
	KT_EXPECT_EQ(s.nonlinear_flags, (u32)VM_NONLINEAR);
	KT_EXPECT_EQ(s.words[0], 0x0b0b0b0bu);
	KT_EXPECT_EQ(s.words[1], 0x0b0b0b0bu);
	KT_EXPECT_EQ(s.through, 0x12345678u);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(s.errs[i], (long)-EINVAL);
}
