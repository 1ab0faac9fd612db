/*
 * Access advice and residency queries made by a running program through
 * the o32 entry: discarded pages read back as zeros, flag advice splits
 * and merges mappings, holes and refused advice give their errors, and
 * mincore reports a byte per page.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include "program_calls.h"

using namespace execctx;
using namespace progcalls;

namespace {

constexpr u32 NORMAL = 0, RANDOM = 1, SEQUENTIAL = 2, WILLNEED = 3, DONTNEED = 4, REMOVE = 9, DONTFORK = 10,
	      DOFORK = 11, MERGEABLE = 12, DONTDUMP = 16, DODUMP = 17;
constexpr unsigned long ADVISED = VM_SEQ_READ | VM_RAND_READ | VM_DONTCOPY | VM_DONTDUMP;

mm_struct *mm() { return get_current()->mm; }
/* The first three bytes of a user vector, as one word (its fourth byte 0). */
u32 bytes3(u32 addr) { return load(addr) & 0xffffff; }

constexpr char DATA_FILE[] = "/e/madv.dat";

struct madvise_seen {
	u32 a, vec;
	u32 resident_before, resident_after, short_vec, fresh, written, file_pages;
	long dontneed, core_errs[4];
	u32 zeroed, kept;
	regions split, merged;
	long flag_results[5];
	u32 flag_after[5];
	long errs[5], hole;
	regions hole_list;
	long refused[3];
	long remove_anon, remove_private, remove_shared, after_remove;
	long willneed_anon, willneed_file;
};
constinit madvise_seen ms;

void madvise_program(program &p)
{
	madvise_seen &s = ms;
	/* A scratch page for the vectors and the file name. */
	u32 v = s.vec = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	user_write_block(reinterpret_cast<void *>(v + 0x800), DATA_FILE, sizeof(DATA_FILE));

	/* Discarded anonymous pages read back as zeros; mincore sees them go. Executable: no neighbour merges with it. */
	u32 a = s.a = (u32)sys(p, NR_MMAP, 0, 3 * PG, RW | PROT_EXEC, ANON, NOFD, 0);
	store(a, 0x1234);
	store(a + PG, 0x5678);
	sys(p, NR_MINCORE, a, 3 * PG, v);
	s.resident_before = bytes3(v);
	s.dontneed = sys(p, NR_MADVISE, a, PG, DONTNEED);
	sys(p, NR_MINCORE, a, 3 * PG, v);
	s.resident_after = bytes3(v);
	s.zeroed = load(a);
	s.kept = load(a + PG);
	/* A length in the middle of a page counts that page; nothing more is written. */
	store(v, 0xeeeeeeee);
	sys(p, NR_MINCORE, a + PG, PG + 1, v);
	s.short_vec = load(v);
	store(a + 2 * PG, 1);
	sys(p, NR_MINCORE, a + 2 * PG, PG, v);
	s.written = bytes3(v) & 0xff;
	u32 fresh = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	sys(p, NR_MINCORE, fresh, PG, v);
	s.fresh = bytes3(v) & 0xff;
	u32 fd = (u32)sys(p, NR_OPEN, v + 0x800, 2 /* O_RDWR */, 0);
	u32 priv = (u32)sys(p, NR_MMAP, 0, 2 * PG, PROT_READ, MAP_PRIVATE, fd, 0);
	sys(p, NR_MINCORE, priv, 2 * PG, v);
	s.file_pages = bytes3(v) & 0xffff; /* in the page cache, never touched */
	s.core_errs[0] = sys(p, NR_MINCORE, a + 4, PG, v);
	s.core_errs[1] = sys(p, NR_MINCORE, a - 0x100000, PG, v);
	s.core_errs[2] = sys(p, NR_MINCORE, a, PG, 0x80000000);
	s.core_errs[3] = sys(p, NR_MINCORE, 0x7ffff000, 2 * PG, v);

	/* Flag advice on the middle page: three mappings, then one again. */
	s.flag_results[0] = sys(p, NR_MADVISE, a + PG, PG, DONTFORK);
	s.split = list(a, a + 3 * PG, ADVISED);
	sys(p, NR_MADVISE, a + PG, PG, DOFORK);
	s.merged = list(a, a + 3 * PG, ADVISED);
	const u32 sequence[4] = { RANDOM, SEQUENTIAL, NORMAL, DONTDUMP };
	for (int i = 0; i < 4; i++) {
		s.flag_results[i + 1] = sys(p, NR_MADVISE, a, 3 * PG, sequence[i]);
		s.flag_after[i] = (u32)(find_vma(mm(), a)->vm_flags & ADVISED);
	}
	sys(p, NR_MADVISE, a, 3 * PG, DODUMP);
	s.flag_after[4] = (u32)(find_vma(mm(), a)->vm_flags & ADVISED);

	const u32 errs[5][3] = {
		{ a, PG, MERGEABLE }, { a, PG, 5 }, { a + 4, PG, NORMAL }, { 0x100000, 0, NORMAL }, { a, 0u - a, NORMAL },
	};
	for (int i = 0; i < 5; i++)
		s.errs[i] = sys(p, NR_MADVISE, errs[i][0], errs[i][1], errs[i][2]);

	/* Advice the mapping refuses. */
	vm_area_struct *va = find_vma(mm(), a);
	const struct { unsigned long flag; u32 advice; } refused[3] = {
		{ VM_LOCKED, DONTNEED }, { VM_IO, DOFORK }, { VM_IO, DODUMP },
	};
	for (int i = 0; i < 3; i++) {
		va->vm_flags |= refused[i].flag;
		s.refused[i] = sys(p, NR_MADVISE, a, PG, refused[i].advice);
		va->vm_flags &= ~refused[i].flag;
	}

	/* Hole punching needs a shared writable file mapping; this filesystem cannot punch. */
	u32 shared = (u32)sys(p, NR_MMAP, 0, 2 * PG, RW, MAP_SHARED, fd, 0);
	s.remove_anon = sys(p, NR_MADVISE, a, PG, REMOVE);
	s.remove_private = sys(p, NR_MADVISE, priv, PG, REMOVE);
	s.remove_shared = sys(p, NR_MADVISE, shared, PG, REMOVE);
	s.after_remove = sys(p, NR_MADVISE, shared, PG, RANDOM);
	s.willneed_anon = sys(p, NR_MADVISE, a, 3 * PG, WILLNEED);
	s.willneed_file = sys(p, NR_MADVISE, priv, 2 * PG, WILLNEED);

	/* A hole: the mapped parts take the advice, the call reports the hole. */
	sys(p, NR_MUNMAP, a + PG, PG);
	s.hole = sys(p, NR_MADVISE, a, 3 * PG, DONTFORK);
	s.hole_list = list(a, a + 3 * PG, ADVISED);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, mm_madvise, advice_and_residency_as_a_program_sees_them)
{
	ms = {};
	KT_ASSERT_EQ(put_data_file(DATA_FILE, 0x5c), 0);
	KT_ASSERT_GT(run_as_program("/e/madv", madvise_program), 0);
	const madvise_seen &s = ms;
	const u32 a = s.a;

	KT_EXPECT_EQ(s.resident_before, 0x000101u);
	KT_EXPECT_EQ(s.dontneed, 0l);
	KT_EXPECT_EQ(s.resident_after, 0x000100u);
	KT_EXPECT_EQ(s.zeroed, 0u);
	KT_EXPECT_EQ(s.kept, 0x5678u);
	KT_EXPECT_EQ(s.short_vec, 0xeeee0001u);
	KT_EXPECT_EQ(s.written, 1u);
	KT_EXPECT_EQ(s.fresh, 0u);
	KT_EXPECT_EQ(s.file_pages, 0x0101u);
	const long core_want[4] = { -EINVAL, -ENOMEM, -EFAULT, -ENOMEM };
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(s.core_errs[i], core_want[i]);

	expect_regions(s.split, { 3, { { a, a + PG, 0 }, { a + PG, a + 2 * PG, (u32)VM_DONTCOPY },
				       { a + 2 * PG, a + 3 * PG, 0 } } });
	expect_regions(s.merged, { 1, { { a, a + 3 * PG, 0 } } });
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(s.flag_results[i], 0l);
	const u32 flags_want[5] = { (u32)VM_RAND_READ, (u32)VM_SEQ_READ, 0, (u32)VM_DONTDUMP, 0 };
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(s.flag_after[i], flags_want[i]);

	const long errs_want[5] = { -EINVAL, -EINVAL, -EINVAL, 0, -EINVAL };
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(s.errs[i], errs_want[i]);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(s.refused[i], -(long)EINVAL);

	KT_EXPECT_EQ(s.remove_anon, -(long)EINVAL);
	KT_EXPECT_EQ(s.remove_private, -(long)EACCES);
	KT_EXPECT_EQ(s.remove_shared, -(long)EOPNOTSUPP);
	KT_EXPECT_EQ(s.after_remove, 0l);
	KT_EXPECT_EQ(s.willneed_anon, 0l);
	KT_EXPECT_EQ(s.willneed_file, 0l);

	KT_EXPECT_EQ(s.hole, -(long)ENOMEM);
	expect_regions(s.hole_list,
		       { 2, { { a, a + PG, (u32)VM_DONTCOPY }, { a + 2 * PG, a + 3 * PG, (u32)VM_DONTCOPY } } });
}
