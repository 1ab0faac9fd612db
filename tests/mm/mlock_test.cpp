/*
 * Memory locking made by a running program through the o32 entry: the
 * mappings split and merged at the locked range's pages, the locked-page
 * count of the address space and the mlocked pages of the zones, the
 * limit and the privilege, and locking of mappings made later.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/vmstat.h>
#include "tests/ktest/test_cred.h"
#include "program_calls.h"

using namespace execctx;
using namespace progcalls;

namespace {

constexpr u32 NR_MLOCK_CALL = 4154, NR_MUNLOCK = 4155, NR_MLOCKALL = 4156, NR_MUNLOCKALL = 4157;
constexpr u32 CURRENT = 1, FUTURE = 2;
constexpr u32 L = VM_LOCKED;

mm_struct *mm() { return get_current()->mm; }
long mlocked() { return (long)global_page_state(NR_MLOCK); }

void set_memlock_limit(unsigned long bytes) { get_current()->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = bytes; }

struct mlock_seen {
	long lock, unlock_middle, unlock_all;
	regions locked, split, merged;
	unsigned long locked_vm[3];
	long mlocked[3];
	u32 kept;
	long errs[5];
	long io;
	u32 io_flags;
	long limit[4];
	long zero[4];
	long future, future_map_locked, future_resident, future_locked_vm, after_munlockall;
	u32 future_def, after_def;
	long now, current_locked_vm, current_total_vm, special_vm;
};
constinit mlock_seen ls;

void mlock_program(program &p)
{
	mlock_seen &s = ls;
	kernel_cap_t saved_caps = test_cred().cap_effective;
	unsigned long saved_limit = get_current()->signal->rlim[RLIMIT_MEMLOCK].rlim_cur;
	set_memlock_limit(RLIM_INFINITY);

	/* 32 bytes across a page boundary lock both pages; one was touched before, one was not. */
	u32 a = (u32)sys(p, NR_MMAP, 0, 4 * PG, RW, ANON, NOFD, 0);
	store(a + PG, 0x1234);
	unsigned long vm0 = mm()->locked_vm;
	long ml0 = mlocked();
	s.lock = sys(p, NR_MLOCK_CALL, a + 2 * PG - 16, 32);
	s.locked = list(a, a + 4 * PG, L);
	s.locked_vm[0] = mm()->locked_vm - vm0;
	s.mlocked[0] = mlocked() - ml0;
	s.kept = load(a + PG);
	s.unlock_middle = sys(p, NR_MUNLOCK, a + 2 * PG, PG);
	s.split = list(a, a + 4 * PG, L);
	s.locked_vm[1] = mm()->locked_vm - vm0;
	s.mlocked[1] = mlocked() - ml0;
	s.unlock_all = sys(p, NR_MUNLOCK, a, 4 * PG);
	s.merged = list(a, a + 4 * PG, L);
	s.locked_vm[2] = mm()->locked_vm - vm0;
	s.mlocked[2] = mlocked() - ml0;

	/* Bad flags, a hole in the range, nothing mapped, and the unlocking calls over a hole. */
	sys(p, NR_MUNMAP, a + 2 * PG, PG);
	s.errs[0] = sys(p, NR_MLOCKALL, 0);
	s.errs[1] = sys(p, NR_MLOCKALL, 4);
	s.errs[2] = sys(p, NR_MLOCK_CALL, a, 4 * PG);
	s.errs[3] = sys(p, NR_MLOCK_CALL, 0x100000, PG);
	s.errs[4] = sys(p, NR_MUNLOCK, a, 4 * PG);

	/* A device's mapping takes the call and stays as it was. */
	vm_area_struct *va = find_vma(mm(), a + 3 * PG);
	va->vm_flags |= VM_IO;
	s.io = sys(p, NR_MLOCK_CALL, a + 3 * PG, PG);
	s.io_flags = (u32)(va->vm_flags & L);
	va->vm_flags &= ~VM_IO;
	sys(p, NR_MUNLOCK, a, 4 * PG);
	sys(p, NR_MUNMAP, a, 4 * PG);

	/* Without the privilege: the limit counts pages already locked. */
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_IPC_LOCK);
	u32 b = (u32)sys(p, NR_MMAP, 0, 3 * PG, RW, ANON, NOFD, 0);
	set_memlock_limit(mm()->locked_vm * PG + 2 * PG);
	s.limit[0] = sys(p, NR_MLOCK_CALL, b, 3 * PG);
	s.limit[1] = sys(p, NR_MLOCK_CALL, b, 2 * PG);
	s.limit[2] = sys(p, NR_MLOCK_CALL, b + 2 * PG, PG);
	s.limit[3] = sys(p, NR_MLOCKALL, CURRENT);
	/* A zero limit: no locking at all, but unlocking still works. */
	set_memlock_limit(0);
	s.zero[0] = sys(p, NR_MLOCK_CALL, b, PG);
	s.zero[1] = sys(p, NR_MLOCKALL, FUTURE);
	s.zero[2] = sys(p, NR_MUNLOCK, b, 3 * PG);
	s.zero[3] = sys(p, NR_MUNLOCKALL);
	test_cred().cap_effective = saved_caps;
	set_memlock_limit(RLIM_INFINITY);

	/* Locking the future changes no mapping now; the next one is locked and faulted in. */
	ml0 = mlocked();
	vm0 = mm()->locked_vm;
	s.future = sys(p, NR_MLOCKALL, FUTURE);
	s.future_def = (u32)(mm()->def_flags & L);
	u32 c = (u32)sys(p, NR_MMAP, 0, 2 * PG, RW, ANON, NOFD, 0);
	s.future_map_locked = (long)(find_vma(mm(), c)->vm_flags & L) | (long)(find_vma(mm(), b)->vm_flags & L) << 1;
	s.future_resident = mlocked() - ml0;
	s.future_locked_vm = (long)(mm()->locked_vm - vm0);
	s.after_munlockall = sys(p, NR_MUNLOCKALL);
	s.after_def = (u32)(mm()->def_flags & L) | (u32)(find_vma(mm(), c)->vm_flags & L);

	/* Locking what is mapped now: every ordinary mapping. */
	s.now = sys(p, NR_MLOCKALL, CURRENT);
	s.current_locked_vm = (long)mm()->locked_vm;
	s.current_total_vm = (long)mm()->total_vm;
	for (vm_area_struct *v = mm()->mmap; v; v = v->vm_next)
		if (v->vm_flags & VM_SPECIAL)
			s.special_vm += (long)((v->vm_end - v->vm_start) / PG);
	sys(p, NR_MUNLOCKALL);
	get_current()->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = saved_limit;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, mm_mlock, locking_splits_counts_and_limits_as_a_program_sees_them)
{
	ls = {};
	KT_ASSERT_GT(run_as_program("/e/mlock", mlock_program), 0);
	const mlock_seen &s = ls;
	const u32 a = s.locked.r[0].start;

	KT_EXPECT_EQ(s.lock, 0l);
	expect_regions(s.locked, { 3, { { a, a + PG, 0 }, { a + PG, a + 3 * PG, L }, { a + 3 * PG, a + 4 * PG, 0 } } });
	KT_EXPECT_EQ(s.locked_vm[0], 2ul);
	KT_EXPECT_EQ(s.mlocked[0], 2l);
	KT_EXPECT_EQ(s.kept, 0x1234u);
	KT_EXPECT_EQ(s.unlock_middle, 0l);
	expect_regions(s.split, { 3, { { a, a + PG, 0 }, { a + PG, a + 2 * PG, L }, { a + 2 * PG, a + 4 * PG, 0 } } });
	KT_EXPECT_EQ(s.locked_vm[1], 1ul);
	KT_EXPECT_EQ(s.mlocked[1], 1l);
	KT_EXPECT_EQ(s.unlock_all, 0l);
	expect_regions(s.merged, { 1, { { a, a + 4 * PG, 0 } } });
	KT_EXPECT_EQ(s.locked_vm[2], 0ul);
	KT_EXPECT_EQ(s.mlocked[2], 0l);

	const long errs[5] = { -EINVAL, -EINVAL, -ENOMEM, -ENOMEM, -ENOMEM };
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(s.errs[i], errs[i]);
	KT_EXPECT_EQ(s.io, 0l);
	KT_EXPECT_EQ(s.io_flags, 0u);

	const long limit[4] = { -ENOMEM, 0, -ENOMEM, -ENOMEM };
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(s.limit[i], limit[i]);
	const long zero[4] = { -EPERM, -EPERM, 0, 0 };
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(s.zero[i], zero[i]);

	KT_EXPECT_EQ(s.future, 0l);
	KT_EXPECT_EQ(s.future_def, L);
	KT_EXPECT_EQ(s.future_map_locked, (long)L);
	KT_EXPECT_EQ(s.future_resident, 2l);
	KT_EXPECT_EQ(s.future_locked_vm, 2l);
	KT_EXPECT_EQ(s.after_munlockall, 0l);
	KT_EXPECT_EQ(s.after_def, 0u);
	KT_EXPECT_EQ(s.now, 0l);
	/* A special mapping (the signal return page) stays unlocked. */
	KT_EXPECT_GT(s.current_locked_vm, 2l);
	KT_EXPECT_EQ(s.current_locked_vm, s.current_total_vm - s.special_vm);
}

namespace {

constexpr char COW_FILE[] = "/e/mlock_cow.dat";

/*
 * A file page mapped unlocked through a shared mapping and locked through
 * a read-only private one, with no limit on locking; the file, the shared
 * mapping and the limit go back at the end.
 */
struct file_page_locked_twice {
	program &p;
	unsigned long saved_limit;
	u32 fd, shared, priv;
	long ml0, after_lock;

	file_page_locked_twice(program &prog, const char *name, size_t size) : p(prog)
	{
		saved_limit = get_current()->signal->rlim[RLIMIT_MEMLOCK].rlim_cur;
		set_memlock_limit(RLIM_INFINITY);
		u32 scratch = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
		user_write_block(reinterpret_cast<void *>(scratch), name, size);
		fd = (u32)sys(p, NR_OPEN, scratch, 2 /* O_RDWR */, 0);
		shared = (u32)sys(p, NR_MMAP, 0, PG, RW, MAP_SHARED, fd, 0);
		load(shared);
		priv = (u32)sys(p, NR_MMAP, 0, PG, PROT_READ, MAP_PRIVATE, fd, 0);
		ml0 = mlocked();
		sys(p, NR_MLOCK_CALL, priv, PG);
		after_lock = mlocked() - ml0;
	}
	long mlocked_since() const { return mlocked() - ml0; }
	~file_page_locked_twice()
	{
		sys(p, NR_MUNMAP, shared, PG);
		sys(p, NR_CLOSE, fd);
		get_current()->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = saved_limit;
	}
};

struct cow_seen {
	long mprotect, after_lock, after_copy, after_unlock;
	u32 shared_sees, private_sees;
};
constinit cow_seen cs;

/*
 * The locked read-only private mapping made writable and written: the
 * copy is the locked mapping's, and the file page it leaves stops being
 * mlocked.
 */
void cow_program(program &p)
{
	cow_seen &s = cs;
	file_page_locked_twice t(p, COW_FILE, sizeof(COW_FILE));
	s.after_lock = t.after_lock;
	s.mprotect = sys(p, NR_MPROTECT, t.priv, PG, RW);
	store(t.priv, 0x11223344);
	s.after_copy = t.mlocked_since();
	s.shared_sees = load(t.shared);
	s.private_sees = load(t.priv);
	sys(p, NR_MUNLOCK, t.priv, PG);
	s.after_unlock = t.mlocked_since();
	sys(p, NR_MUNMAP, t.priv, PG);
}


constexpr char SHARED_FILE[] = "/e/mlock_unmap.dat";

struct unmap_seen {
	long after_lock, after_unmap;
};
constinit unmap_seen us;

/* The locked mapping goes while the shared one keeps the page. */
void unmap_program(program &p)
{
	file_page_locked_twice t(p, SHARED_FILE, sizeof(SHARED_FILE));
	us.after_lock = t.after_lock;
	sys(p, NR_MUNMAP, t.priv, PG);
	us.after_unmap = t.mlocked_since();
}

} // namespace

/* A file page stops being mlocked when its one locking mapping copies it away, and when that mapping goes. */
KTEST_AT(KT_STAGE_MOUNTS, mm_mlock, a_file_page_stays_mlocked_only_while_a_mapping_locks_it)
{
	cs = {};
	us = {};
	KT_ASSERT_EQ(put_data_file(COW_FILE, 0x5a), 0);
	KT_ASSERT_GT(run_as_program("/e/mlock_cow", cow_program), 0);
	KT_EXPECT_EQ(cs.after_lock, 1l);
	KT_EXPECT_EQ(cs.mprotect, 0l);
	/* The copy is mlocked, the file page no longer. */
	KT_EXPECT_EQ(cs.after_copy, 1l);
	KT_EXPECT_EQ(cs.shared_sees, 0x5a5a5a5au);
	KT_EXPECT_EQ(cs.private_sees, 0x11223344u);
	KT_EXPECT_EQ(cs.after_unlock, 0l);

	KT_ASSERT_EQ(put_data_file(SHARED_FILE, 0x5a), 0);
	KT_ASSERT_GT(run_as_program("/e/mlock_unmap", unmap_program), 0);
	KT_EXPECT_EQ(us.after_lock, 1l);
	/* The shared mapping still maps the page, but nothing locks it any more. */
	KT_EXPECT_EQ(us.after_unmap, 0l);
}

namespace {

constexpr char SHORT_FILE[] = "/e/mlock_short.dat";

struct short_seen {
	long lock, mlocked;
	u32 flags;
};
constinit short_seen ss;

/* Three pages mapped over a two-page file: the third cannot be faulted in. */
void short_file_program(program &p)
{
	unsigned long saved_limit = get_current()->signal->rlim[RLIMIT_MEMLOCK].rlim_cur;
	set_memlock_limit(RLIM_INFINITY);
	u32 scratch = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	user_write_block(reinterpret_cast<void *>(scratch), SHORT_FILE, sizeof(SHORT_FILE));
	u32 fd = (u32)sys(p, NR_OPEN, scratch, 0 /* O_RDONLY */, 0);
	u32 m = (u32)sys(p, NR_MMAP, 0, 3 * PG, PROT_READ, MAP_SHARED, fd, 0);
	long ml0 = mlocked();
	ss.lock = sys(p, NR_MLOCK_CALL, m, 3 * PG);
	ss.mlocked = mlocked() - ml0;
	ss.flags = (u32)(find_vma(mm(), m)->vm_flags & L);
	sys(p, NR_MUNMAP, m, 3 * PG);
	sys(p, NR_CLOSE, fd);
	get_current()->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = saved_limit;
}

} // namespace

/* A page beyond the end of the file fails the faulting-in as -ENOMEM; the locking itself stays. */
KTEST_AT(KT_STAGE_MOUNTS, mm_mlock, a_page_that_cannot_be_faulted_in_fails_with_enomem_and_stays_locked)
{
	ss = {};
	KT_ASSERT_EQ(put_data_file(SHORT_FILE, 0x5a), 0);
	KT_ASSERT_GT(run_as_program("/e/mlock_short", short_file_program), 0);
	KT_EXPECT_EQ(ss.lock, (long)-ENOMEM);
	KT_EXPECT_EQ(ss.mlocked, 2l);
	KT_EXPECT_EQ(ss.flags, L);
}
