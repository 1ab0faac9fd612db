/*
 * Making and removing mappings in an address space of the test's own:
 * a seeded mmap/munmap workload against a page model (the mappings are
 * the model's maximal runs, list and tree agree, every hole is exact, the
 * map-count limit refuses exactly the calls it should, the commit and the
 * page totals follow), the error table, mmap_min_addr, the file side
 * (sharer and deny-write counts, file references), brk, stack growth,
 * the overcommit policies, and exit.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>
#include <qarno/file.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/vmstat.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <qarno/uaccess.h>
#include "tests/arch/mm/process_fixture.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/fuzz.h"
#include "tests/ktest/o32_call.h"
#include "tests/ktest/test_cred.h"
#include "tests/kernel/sleep_fixture.h"
#include "vma_tree_check.h"

namespace {

constexpr unsigned long PG = 0x1000;
constexpr unsigned long page_align(unsigned long a) { return (a + PG - 1) & ~(PG - 1); }
constexpr unsigned long ERR(int e) { return (unsigned long)-e; }

/* A fresh address space, bottom-up from TASK_UNMAPPED_BASE, as the test task's own. */
struct user_mm {
	mm_struct *mm;
	mm_struct *old_mm, *old_active;

	user_mm()
	{
		task_struct *t = get_current();
		old_mm = t->mm;
		old_active = t->active_mm;
		mm = mm_alloc();
		mm->get_unmapped_area = arch_get_unmapped_area;
		mm->unmap_area = arch_unmap_area;
		mm->mmap_base = TASK_UNMAPPED_BASE;
		t->mm = t->active_mm = mm;
	}
	~user_mm()
	{
		get_current()->mm = old_mm;
		get_current()->active_mm = old_active;
		mmput(mm);
	}
	user_mm(const user_mm &) = delete;
	user_mm &operator=(const user_mm &) = delete;
};

unsigned long anon(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags = 0)
{
	return (unsigned long)sys_mmap_pgoff(addr, len, prot, MAP_PRIVATE | MAP_ANONYMOUS | flags, (unsigned long)-1, 0);
}

/* Capabilities taken away for a scope. */
struct without_caps {
	kernel_cap_t saved = test_cred().cap_effective;
	explicit without_caps(u32 mask) { test_cred().cap_effective.cap[0] &= ~mask; }
	~without_caps() { test_cred().cap_effective = saved; }
};

/* A setting changed for a scope. */
template <typename T> struct scoped_set {
	T *var;
	T saved;
	scoped_set(T *v, T value) : var(v), saved(*v) { *v = value; }
	~scoped_set() { *var = saved; }
};

/* List, tree, count and highest end agree; the tree is red-black with exact holes. */
bool tree_consistent(mm_struct *mm)
{
	vm_area_struct *prev = nullptr;
	rb_node *t = rb_first(&mm->mm_rb);
	int count = 0;
	for (vm_area_struct *v = mm->mmap; v; prev = v, v = v->vm_next, t = rb_next(t), count++)
		if (node_vma(t) != v || v->vm_prev != prev) {
			KT_EXPECT_EQ(node_vma(t), v);
			KT_EXPECT_EQ(v->vm_prev, prev);
			return false;
		}
	if (!KT_OP_(t, nullptr, "==", 0, 0, false) || !KT_OP_(mm->map_count, count, "==", 0, 0, false) ||
	    !KT_OP_(mm->highest_vm_end, prev ? prev->vm_end : 0, "==", 0, 0, false))
		return false;
	if (mm->mm_rb.node && !(mm->mm_rb.node->parent_color & 1)) {
		KT_EXPECT_TRUE(!"the root is red");
		return false;
	}
	unsigned long g;
	return check_subtree(mm->mm_rb.node, &g) >= 0;
}

/*
 * The page model of the workload: NP pages from W, each unmapped (0) or
 * mapped with a protection; below them a heap of heap_pages from H, its
 * break at brk_now.
 */
constexpr unsigned long W = 0x10000000, H = W - 32 * 0x1000;
constexpr unsigned NP = 160;
u8 model[NP];
unsigned long heap_pages, brk_now;
constexpr unsigned long HEAP_FLAGS = VM_READ | VM_WRITE | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_ACCOUNT;

unsigned long flags_of(u8 prot)
{
	unsigned long f = prot | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
	return (prot & PROT_WRITE) ? f | VM_ACCOUNT : f;
}

/* The mappings must be exactly the model's maximal runs of one protection. */
int model_runs()
{
	int n = 0;
	for (unsigned i = 0; i < NP; i++)
		n += model[i] && (i == 0 || model[i - 1] != model[i]);
	return n;
}

/* The mappings the model holds: its runs and the heap. */
int model_count() { return model_runs() + (heap_pages ? 1 : 0); }

bool matches_model(mm_struct *mm, long long committed0)
{
	vm_area_struct *v = mm->mmap;
	unsigned long mapped = heap_pages, writable = heap_pages;
	if (heap_pages) {
		if (!v || v->vm_start != H || v->vm_end != H + heap_pages * PG || v->vm_flags != HEAP_FLAGS) {
			printk(KERN_ERR "  want the heap %lx-%lx, have %lx-%lx flags %lx\n", H, H + heap_pages * PG,
			       v ? v->vm_start : 0, v ? v->vm_end : 0, v ? v->vm_flags : 0);
			return false;
		}
		v = v->vm_next;
	}
	for (unsigned i = 0; i < NP;) {
		if (!model[i]) {
			i++;
			continue;
		}
		unsigned j = i;
		while (j < NP && model[j] == model[i])
			j++;
		if (!v || v->vm_start != W + i * PG || v->vm_end != W + j * PG || v->vm_flags != flags_of(model[i]) ||
		    v->vm_pgoff != v->vm_start >> 12) {
			printk(KERN_ERR "  want %lx-%lx flags %lx, have %lx-%lx flags %lx pgoff %lx\n", W + i * PG,
			       W + j * PG, flags_of(model[i]), v ? v->vm_start : 0, v ? v->vm_end : 0, v ? v->vm_flags : 0,
			       v ? v->vm_pgoff : 0);
			return false;
		}
		mapped += j - i;
		if (model[i] & PROT_WRITE)
			writable += j - i;
		v = v->vm_next;
		i = j;
	}
	return KT_OP_(v, nullptr, "==", 0, 0, false) && KT_OP_(mm->total_vm, mapped, "==", 0, 0, false) &&
	       KT_OP_(vm_committed_as - committed0, (long long)writable, "==", 0, 0, false);
}

/* What the model says munmap of pages [a, b) meets: the count limit refuses a hole inside one mapping. */
bool munmap_refused(unsigned a, unsigned b, int limit)
{
	if (a == 0 || !model[a] || model[a - 1] != model[a])
		return false;
	unsigned e = a;
	while (e < NP && model[e] == model[a])
		e++;
	return b < e && model_count() >= limit;
}

bool overlaps(unsigned a, unsigned b)
{
	for (unsigned i = a; i < b; i++)
		if (model[i])
			return true;
	return false;
}

} // namespace

KTEST(mm_map, random_workload_against_a_page_model)
{
	user_mm u;
	constexpr int LIMIT = 12;
	scoped_set<int> limit(&sysctl_max_map_count, LIMIT);
	memset(model, 0, sizeof(model));
	heap_pages = 0;
	brk_now = H;
	u.mm->start_brk = u.mm->brk = u.mm->end_data = u.mm->start_data = H;
	get_current()->brk_randomized = 0;
	long long committed0 = vm_committed_as;
	static const u8 prots[] = { PROT_READ, PROT_READ | PROT_WRITE, PROT_READ | PROT_EXEC };
	fuzz_rng rng(0x5eed0203);
	int refused = 0, guarded = 0;
	for (int step = 0; step < 3000; step++) {
		unsigned a = rng.below(NP), b = a + 1 + rng.below(min(NP - a, 24u));
		bool ok;
		const char *what;
		unsigned op = rng.below(100);
		if (op < 15) {
			/* The heap grows up to W at most, and never to touch the mapping above it. */
			what = "brk";
			unsigned long want = rng.one_in(3) ? W - rng.below(PG) : H + rng.below(32 * PG), newp = page_align(want), oldp = page_align(brk_now);
			unsigned first = 0;
			while (first < NP && !model[first])
				first++;
			bool refuse = want > brk_now && newp != oldp &&
				      ((first < NP && newp + PG > W + first * PG) || model_count() > LIMIT);
			guarded += refuse && first < NP && newp + PG > W + first * PG;
			a = (unsigned)((brk_now - H) / PG); /* for the report: heap pages from H, before and asked */
			b = (unsigned)((want - H) / PG);
			unsigned long got = (unsigned long)o32_call(4045, (u32)want, 0, 0, 0, 0).after.r.gpr[2];
			ok = got == (refuse ? brk_now : want);
			if (!refuse) {
				brk_now = want;
				heap_pages = (newp - H) / PG;
			}
			refused += refuse;
		} else if (op < 60) {
			what = "mmap";
			u8 p = prots[rng.below(3)];
			bool refuse = model_count() > LIMIT || (overlaps(a, b) && munmap_refused(a, b, LIMIT));
			unsigned long got = anon(W + a * PG, (b - a) * PG - rng.below(PG), p, MAP_FIXED);
			ok = got == (refuse ? ERR(ENOMEM) : W + a * PG);
			if (!refuse)
				memset(model + a, p, b - a);
			refused += refuse;
		} else {
			what = "munmap";
			bool refuse = munmap_refused(a, b, LIMIT);
			long got = o32_call(4091, (u32)(W + a * PG), (u32)((b - a) * PG), 0, 0, 0).after.r.gpr[2];
			ok = got == (refuse ? ENOMEM : 0);
			if (!refuse)
				memset(model + a, 0, b - a);
			refused += refuse;
		}
		if (!ok || !tree_consistent(u.mm) || !matches_model(u.mm, committed0)) {
			KT_EXPECT_TRUE(ok);
			printk(KERN_ERR "  after step %d: %s of pages %u-%u\n", step, what, a, b);
			return;
		}
		unsigned long probe = W + rng.below(NP + 4) * PG;
		vm_area_struct *want = nullptr;
		for (vm_area_struct *v = u.mm->mmap; v && !want; v = v->vm_next)
			if (v->vm_end > probe)
				want = v;
		KT_ASSERT_EQ(find_vma(u.mm, probe), want);
	}
	/* The limit and the heap's guard page were met often enough to matter. */
	KT_EXPECT_TRUE(refused > 20);
	KT_EXPECT_TRUE(guarded > 5);
}

KTEST(mm_map, mmap_error_table)
{
	user_mm u;
	struct mcase {
		const char *what;
		unsigned long addr, len, prot, flags, pgoff;
		unsigned long want;
	};
	constexpr unsigned long PA = MAP_PRIVATE | MAP_ANONYMOUS, RW = PROT_READ | PROT_WRITE;
	static const mcase cases[] = {
		{ "length 0", 0, 0, RW, PA, 0, ERR(EINVAL) },
		{ "length wraps when rounded", 0, 0xfffff001, RW, PA, 0, ERR(ENOMEM) },
		{ "length above the user space", 0, 0x80000000, RW, PA, 0, ERR(ENOMEM) },
		{ "offset wraps", 0, PG, RW, PA, 0xffffffff, ERR(EOVERFLOW) },
		{ "huge pages", 0, PG, RW, PA | MAP_HUGETLB, 0, ERR(EINVAL) },
		{ "no type", 0, PG, RW, MAP_ANONYMOUS, 0, ERR(EINVAL) },
		{ "type 3", 0, PG, RW, MAP_ANONYMOUS | 3, 0, ERR(EINVAL) },
		{ "fixed, not aligned", 0x10000800, PG, RW, PA | MAP_FIXED, 0, ERR(EINVAL) },
		{ "fixed, past the user space", TASK_SIZE - PG, 2 * PG, RW, PA | MAP_FIXED, 0, ERR(EINVAL) },
		{ "fixed at 0", 0, PG, RW, PA | MAP_FIXED, 0, ERR(EPERM) },
		{ "no such descriptor", 0, PG, RW, MAP_PRIVATE, 0, ERR(EBADF) },
		{ "fixed at mmap_min_addr", 0x1000, PG, RW, PA | MAP_FIXED, 0, 0x1000 },
		{ "shared anonymous, at the base", 0, PG, RW, MAP_SHARED | MAP_ANONYMOUS, 0, TASK_UNMAPPED_BASE },
	};
	without_caps c(1u << CAP_SYS_RAWIO);
	for (const mcase &m : cases) {
		unsigned long got = (unsigned long)sys_mmap_pgoff(m.addr, m.len, m.prot, m.flags, 77, m.pgoff);
		if (got != m.want)
			KT_EXPECT_STREQ(m.what, "as the table says");
		KT_EXPECT_EQ(got, m.want);
	}
	/* Only the two that succeeded are mapped: a failure changes nothing. */
	KT_EXPECT_EQ(u.mm->map_count, 2);
	vm_area_struct *sh = find_vma(u.mm, TASK_UNMAPPED_BASE);
	KT_ASSERT_TRUE(sh != nullptr);
	KT_EXPECT_EQ(sh->vm_flags & (VM_SHARED | VM_MAYSHARE | VM_ACCOUNT), VM_SHARED | VM_MAYSHARE);
	KT_EXPECT_EQ(sh->vm_pgoff, 0ul);
	/* The fixed mapping at the minimum is private: accounted, offset from its address. */
	vm_area_struct *low = find_vma(u.mm, 0x1000);
	KT_EXPECT_EQ(low->vm_flags & VM_ACCOUNT, VM_ACCOUNT);
	KT_EXPECT_EQ(low->vm_pgoff, 1ul);
}

KTEST(mm_map, mmap_min_addr_applies_to_every_kind_of_mapping)
{
	user_mm u;
	{
		without_caps c(1u << CAP_SYS_RAWIO);
		{
			/* A hint below the minimum is raised to it. */
			scoped_set<unsigned long> raised(&mmap_min_addr, 0x8000), dac(&dac_mmap_min_addr, 0x8000);
			KT_EXPECT_EQ(anon(0x2000, PG, PROT_READ), 0x8000ul);
			/* A fixed one below it is refused, at page 0 too. */
			KT_EXPECT_EQ(anon(0x2000, PG, PROT_READ, MAP_FIXED), ERR(EPERM));
			KT_EXPECT_EQ(anon(0, PG, PROT_READ, MAP_FIXED), ERR(EPERM));
			KT_EXPECT_EQ(anon(0x9000, PG, PROT_READ, MAP_FIXED | MAP_GROWSDOWN), 0x9000ul);
			KT_EXPECT_EQ(expand_stack(find_vma(u.mm, 0x9000), 0x7000), -EPERM);
			KT_EXPECT_EQ(vm_munmap(0x8000, 2 * PG), 0);
		}
		KT_EXPECT_EQ(vm_brk(0, PG), ERR(EPERM));
		/* A stack above the minimum grows down to it and no further. */
		KT_ASSERT_EQ(anon(0x3000, PG, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_GROWSDOWN), 0x3000ul);
		vm_area_struct *stack = find_vma(u.mm, 0x3000);
		KT_EXPECT_EQ(stack->vm_flags & VM_GROWSDOWN, VM_GROWSDOWN);
		KT_EXPECT_EQ(expand_stack(stack, 0x1000), 0);
		KT_EXPECT_EQ(stack->vm_start, 0x1000ul);
		KT_EXPECT_EQ(expand_stack(stack, 0x0), -EPERM);
		KT_EXPECT_EQ(stack->vm_start, 0x1000ul);
	}
	/* With the raw-I/O capability page 0 may be mapped. */
	KT_EXPECT_EQ(vm_munmap(0x1000, 0x3000), 0);
	KT_EXPECT_EQ(anon(0, PG, PROT_READ, MAP_FIXED), 0ul);
	KT_EXPECT_EQ(find_vma(u.mm, 0)->vm_start, 0ul);
}

KTEST(mm_map, fixed_mappings_replace_and_munmap_splits)
{
	user_mm u;
	constexpr unsigned long RW = PROT_READ | PROT_WRITE, A = 0x20000000;
	/* Adjacent alike mappings become one; a hole filled joins all three. */
	KT_ASSERT_EQ(anon(A, 4 * PG, RW, MAP_FIXED), A);
	KT_ASSERT_EQ(anon(A + 8 * PG, 4 * PG, RW, MAP_FIXED), A + 8 * PG);
	KT_EXPECT_EQ(u.mm->map_count, 2);
	KT_ASSERT_EQ(anon(A + 4 * PG, 4 * PG, RW, MAP_FIXED), A + 4 * PG);
	KT_EXPECT_EQ(u.mm->map_count, 1);
	KT_EXPECT_EQ(u.mm->mmap->vm_end, A + 12 * PG);
	/* A fixed mapping of another protection over the middle replaces it: three mappings. */
	KT_ASSERT_EQ(anon(A + 2 * PG, 2 * PG, PROT_READ, MAP_FIXED), A + 2 * PG);
	KT_EXPECT_EQ(u.mm->map_count, 3);
	vm_area_struct *mid = find_vma(u.mm, A + 2 * PG);
	KT_EXPECT_EQ(mid->vm_start, A + 2 * PG);
	KT_EXPECT_EQ(mid->vm_end, A + 4 * PG);
	KT_EXPECT_EQ(mid->vm_flags & VM_WRITE, 0ul);
	/* A hole in the middle at the count limit is refused and changes nothing. */
	{
		scoped_set<int> limit(&sysctl_max_map_count, 3);
		KT_EXPECT_EQ(vm_munmap(A + 6 * PG, PG), -ENOMEM);
		KT_EXPECT_EQ(u.mm->map_count, 3);
		/* Cutting a whole mapping's edge adds none: allowed. */
		KT_EXPECT_EQ(vm_munmap(A + 11 * PG, PG), 0);
	}
	KT_EXPECT_EQ(vm_munmap(A + 6 * PG, PG), 0);
	KT_EXPECT_EQ(u.mm->map_count, 4);
	/* Unmapping what is not mapped succeeds; bad ranges do not. */
	KT_EXPECT_EQ(vm_munmap(0x50000000, PG), 0);
	KT_EXPECT_EQ(vm_munmap(A + 1, PG), -EINVAL);
	KT_EXPECT_EQ(vm_munmap(A, 0), -EINVAL);
	KT_EXPECT_EQ(vm_munmap(TASK_SIZE - PG, 2 * PG), -EINVAL);
	KT_EXPECT_TRUE(tree_consistent(u.mm));
}

KTEST(mm_map, munmap_releases_the_pages_of_its_range_only)
{
	user_mm u;
	constexpr unsigned long A = 0x20000000;
	KT_ASSERT_EQ(anon(A, 3 * PG, PROT_READ | PROT_WRITE, MAP_FIXED), A);
	page *pages[3];
	vm_area_struct *vma = find_vma(u.mm, A);
	for (int i = 0; i < 3; i++) {
		KT_ASSERT_EQ(handle_mm_fault(u.mm, vma, A + i * PG, FAULT_FLAG_WRITE), 0);
		pte_t pte = *pte_offset(pgd_offset(u.mm, A), A + i * PG);
		pages[i] = pfn_to_page(pte_pfn(pte));
		get_page(pages[i]); /* the test's own, to see the mapping's go */
	}
	KT_EXPECT_EQ(vm_munmap(A + PG, PG), 0);
	KT_EXPECT_EQ(pages[0]->_count, 2);
	KT_EXPECT_EQ(pages[1]->_count, 1);
	KT_EXPECT_EQ(pages[2]->_count, 2);
	KT_EXPECT_FALSE(pte_present(*pte_offset(pgd_offset(u.mm, A), A + PG)));
	KT_EXPECT_TRUE(pte_present(*pte_offset(pgd_offset(u.mm, A), A)));
	for (page *p : pages)
		put_page(p);
}

namespace {

/* A file of the test's own, opened with mode, on a mount with mnt_flags. */
int mmap_answer;
unsigned mmap_calls;
unsigned long mmap_move_to; /* not 0: the operation moves the mapping's start there */
file *mmap_swap_to;        /* not null: the operation puts that file in the mapping instead */
int file_mmap(file *, vm_area_struct *vma)
{
	mmap_calls++;
	if (mmap_move_to)
		vma->vm_start = mmap_move_to;
	if (mmap_swap_to) {
		fput(vma->vm_file);
		vma->vm_file = get_file(mmap_swap_to);
	}
	return mmap_answer;
}

struct fake_file {
	super_block sb;
	inode ino;
	address_space as;
	vfsmount mnt;
	file f;
	file_operations fops;

	explicit fake_file(unsigned mode, int mnt_flags = 0, bool mmap_op = true)
	{
		sb = {};
		ino = {};
		as = {};
		mnt = {};
		f = {};
		fops = {};
		ino.i_sb = &sb;
		ino.i_mode = S_IFREG | 0644;
		INIT_LIST_HEAD(&as.i_mmap_nonlinear);
		mutex_init(&as.i_mmap_mutex);
		as.host = &ino;
		mnt.mnt_flags = mnt_flags;
		f.f_path.mnt = &mnt;
		f.f_inode = &ino;
		f.f_mapping = &as;
		f.f_mode = mode;
		f.f_count = 1;
		if (mmap_op)
			fops.mmap = file_mmap;
		f.f_op = &fops;
		mmap_answer = 0;
		mmap_calls = 0;
		mmap_move_to = 0;
		mmap_swap_to = nullptr;
	}
};

unsigned long map_file(fake_file &ff, unsigned long prot, unsigned long flags, unsigned long pgoff = 0)
{
	return vm_mmap_pgoff(&ff.f, 0, 4 * PG, prot, flags, pgoff);
}

} // namespace

KTEST(mm_map, file_mapping_checks)
{
	user_mm u;
	constexpr unsigned long R = PROT_READ, RW = PROT_READ | PROT_WRITE, RX = PROT_READ | PROT_EXEC;
	struct fcase {
		const char *what;
		unsigned mode;
		int mnt_flags;
		bool mmap_op;
		unsigned long prot, flags;
		unsigned long want_err;     /* 0: mapped */
		unsigned long set, clear;   /* flags the mapping must have and lack */
	};
	static const fcase cases[] = {
		{ "shared writable, opened read-only", FMODE_READ, 0, true, RW, MAP_SHARED, ERR(EACCES), 0, 0 },
		{ "shared read-only, opened read-only", FMODE_READ, 0, true, R, MAP_SHARED, 0, VM_MAYSHARE,
		  VM_SHARED | VM_MAYWRITE },
		{ "shared writable, opened read-write", FMODE_READ | FMODE_WRITE, 0, true, RW, MAP_SHARED, 0,
		  VM_SHARED | VM_MAYSHARE | VM_MAYWRITE, VM_ACCOUNT },
		{ "private, opened write-only", FMODE_WRITE, 0, true, R, MAP_PRIVATE, ERR(EACCES), 0, 0 },
		{ "private writable, opened read-only", FMODE_READ, 0, true, RW, MAP_PRIVATE, 0, VM_ACCOUNT | VM_MAYWRITE,
		  VM_SHARED },
		{ "execute on a no-exec mount", FMODE_READ, MNT_NOEXEC, true, RX, MAP_PRIVATE, ERR(EPERM), 0, 0 },
		{ "read on a no-exec mount", FMODE_READ, MNT_NOEXEC, true, R, MAP_PRIVATE, 0, 0, VM_MAYEXEC },
		{ "no mmap operation", FMODE_READ, 0, false, R, MAP_PRIVATE, ERR(ENODEV), 0, 0 },
		{ "bad type", FMODE_READ, 0, true, R, 3, ERR(EINVAL), 0, 0 },
		{ "grows down", FMODE_READ, 0, true, R, MAP_PRIVATE | MAP_GROWSDOWN, ERR(EINVAL), 0, 0 },
	};
	for (const fcase &c : cases) {
		fake_file ff(c.mode, c.mnt_flags, c.mmap_op);
		unsigned long got = map_file(ff, c.prot, c.flags);
		if (c.want_err) {
			if (got != c.want_err)
				KT_EXPECT_STREQ(c.what, "refused as the table says");
			KT_EXPECT_EQ(got, c.want_err);
			KT_EXPECT_EQ(ff.f.f_count, 1);
			KT_EXPECT_EQ(u.mm->map_count, 0);
			continue;
		}
		vm_area_struct *v = find_vma(u.mm, got);
		if (!v || v->vm_start != got || (v->vm_flags & c.set) != c.set || (v->vm_flags & c.clear)) {
			KT_EXPECT_STREQ(c.what, "mapped with the table's flags");
			continue;
		}
		KT_EXPECT_EQ(v->vm_file, &ff.f);
		KT_EXPECT_EQ(ff.f.f_count, 2);
		KT_EXPECT_EQ(mmap_calls, 1u);
		KT_EXPECT_EQ(vm_munmap(got, 4 * PG), 0);
		KT_EXPECT_EQ(ff.f.f_count, 1);
	}
}

/* An mmap operation that put another file in the mapping and then failed: that file's reference goes. */
KTEST(mm_map, a_failed_mmap_operation_drops_the_file_it_left_in_the_mapping)
{
	user_mm u;
	fake_file other(FMODE_READ);
	fake_file ff(FMODE_READ);
	mmap_swap_to = &other.f;
	mmap_answer = -EIO;
	KT_EXPECT_EQ(map_file(ff, PROT_READ, MAP_PRIVATE), ERR(EIO));
	KT_EXPECT_EQ(ff.f.f_count, 1);
	KT_EXPECT_EQ(other.f.f_count, 1);
	KT_EXPECT_EQ(u.mm->map_count, 0);
	mmap_swap_to = nullptr;
	mmap_answer = 0;
}

/* Under mandatory locking only another owner's record lock keeps a shared mapping out. */
KTEST(mm_map, a_shared_mapping_waits_for_no_lock_of_its_own)
{
	user_mm u;
	static const struct {
		const char *what;
		unsigned lock_flags; /* 0: no lock */
		bool own;
		unsigned mode;
		unsigned long want_err;
	} cases[] = {
		{ "no lock", 0, false, S_ISGID | 0644, 0 },
		{ "the caller's own record lock", FLK_POSIX, true, S_ISGID | 0644, 0 },
		{ "a whole-file lock of another", FLK_FLOCK, false, S_ISGID | 0644, 0 },
		{ "another owner's record lock", FLK_POSIX, false, S_ISGID | 0644, ERR(EAGAIN) },
		{ "another owner's record lock, advisory", FLK_POSIX, false, 0644, 0 },
	};
	for (const auto &c : cases) {
		fake_file ff(FMODE_READ | FMODE_WRITE);
		ff.sb.s_flags |= MS_MANDLOCK;
		ff.ino.i_mode = (u16)(S_IFREG | c.mode);
		file_lock fl = {};
		if (c.lock_flags) {
			fl.fl_flags = c.lock_flags;
			fl.fl_type = F_WRLCK;
			fl.fl_owner = c.own ? (void *)get_current()->files : (void *)&fl;
			fl.fl_end = OFFSET_MAX;
			ff.ino.i_flock = &fl;
		}
		unsigned long got = map_file(ff, PROT_READ | PROT_WRITE, MAP_SHARED);
		if (c.want_err ? got != c.want_err : IS_ERR_VALUE(got))
			KT_EXPECT_STREQ(c.what, "mapped or refused as the table says");
		if (c.want_err)
			KT_EXPECT_EQ(got, c.want_err);
		else if (!IS_ERR_VALUE(got))
			KT_EXPECT_EQ(vm_munmap(got, 4 * PG), 0);
		ff.ino.i_flock = nullptr;
	}
}

KTEST(mm_map, file_records_follow_the_mappings)
{
	user_mm u;
	fake_file ff(FMODE_READ | FMODE_WRITE);
	/* A shared writable mapping counts as a writer and puts the file in its tree. */
	unsigned long a = map_file(ff, PROT_READ | PROT_WRITE, MAP_SHARED, 8);
	KT_ASSERT_FALSE(IS_ERR_VALUE(a));
	KT_EXPECT_EQ(ff.as.i_mmap_writable, 1u);
	KT_EXPECT_TRUE(ff.as.i_mmap.node != nullptr);
	/* A hole splits it: two mappings, two writers, two file references, the offsets kept. */
	KT_EXPECT_EQ(vm_munmap(a + PG, PG), 0);
	KT_EXPECT_EQ(ff.as.i_mmap_writable, 2u);
	KT_EXPECT_EQ(ff.f.f_count, 3);
	KT_EXPECT_EQ(find_vma(u.mm, a + 2 * PG)->vm_pgoff, 10ul);
	KT_EXPECT_EQ(vm_munmap(a, 4 * PG), 0);
	KT_EXPECT_EQ(ff.as.i_mmap_writable, 0u);
	KT_EXPECT_TRUE(ff.as.i_mmap.node == nullptr);
	KT_EXPECT_EQ(ff.f.f_count, 1);

	/* Deny-write: refused while the file is open for writing, else the count is held negative. */
	ff.ino.i_writecount = 1;
	KT_EXPECT_EQ(map_file(ff, PROT_READ, MAP_PRIVATE | MAP_DENYWRITE), ERR(ETXTBSY));
	KT_EXPECT_EQ(ff.ino.i_writecount, 1);
	KT_EXPECT_EQ(ff.f.f_count, 1);
	ff.ino.i_writecount = 0;
	a = map_file(ff, PROT_READ, MAP_PRIVATE | MAP_DENYWRITE);
	KT_ASSERT_FALSE(IS_ERR_VALUE(a));
	KT_EXPECT_EQ(ff.ino.i_writecount, -1);
	KT_EXPECT_EQ(vm_munmap(a + PG, PG), 0); /* each part holds its own */
	KT_EXPECT_EQ(ff.ino.i_writecount, -2);
	KT_EXPECT_EQ(vm_munmap(a, 4 * PG), 0);
	KT_EXPECT_EQ(ff.ino.i_writecount, 0);
	KT_EXPECT_EQ(u.mm->map_count, 0);

	/* A nonlinear mapping sits on the file's list, not in its tree. */
	vm_area_struct nl = {};
	nl.vm_mm = u.mm;
	nl.vm_start = 0x20000000;
	nl.vm_end = 0x20000000 + PG;
	nl.vm_flags = VM_READ | VM_SHARED | VM_NONLINEAR;
	nl.vm_file = &ff.f;
	INIT_LIST_HEAD(&nl.anon_vma_chain);
	KT_ASSERT_EQ(insert_vm_struct(u.mm, &nl), 0);
	KT_EXPECT_EQ(ff.as.i_mmap_nonlinear.next, &nl.shared.nonlinear);
	KT_EXPECT_TRUE(ff.as.i_mmap.node == nullptr);
	KT_EXPECT_EQ(ff.as.i_mmap_writable, 1u);
	__vma_unlink(u.mm, &nl);
	unlink_file_vma(&nl);
	KT_EXPECT_TRUE(list_empty(&ff.as.i_mmap_nonlinear));
	KT_EXPECT_TRUE(list_empty(&nl.shared.nonlinear));
	KT_EXPECT_EQ(ff.as.i_mmap_writable, 0u);

	/* The file's mmap operation failing: its error, and nothing held. */
	mmap_answer = -ENOMEM;
	KT_EXPECT_EQ(map_file(ff, PROT_READ, MAP_PRIVATE | MAP_DENYWRITE), ERR(ENOMEM));
	KT_EXPECT_EQ(ff.ino.i_writecount, 0);
	KT_EXPECT_EQ(ff.f.f_count, 1);
	KT_EXPECT_EQ(u.mm->map_count, 0);
}

/* The counters a mapping adds when made are the ones its unmapping takes away. */
KTEST(mm_map, mapping_counters_come_back_to_zero)
{
	struct ccase {
		const char *what;
		bool file;
		unsigned long prot, flags;
		unsigned long shared, exec, stack; /* pages of each, of 4 mapped */
	};
	static const ccase cases[] = {
		{ "private anonymous", false, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0, 0 },
		{ "shared anonymous", false, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, 4, 0, 0 },
		{ "stack", false, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_GROWSDOWN, 0, 0, 4 },
		{ "file text", true, PROT_READ | PROT_EXEC, MAP_PRIVATE, 4, 4, 0 },
	};
	for (const ccase &c : cases) {
		user_mm u;
		fake_file ff(FMODE_READ);
		unsigned long a = c.file ? map_file(ff, c.prot, c.flags)
					 : (unsigned long)sys_mmap_pgoff(0, 4 * PG, c.prot, c.flags, (unsigned long)-1, 0);
		KT_ASSERT_FALSE(IS_ERR_VALUE(a));
		mm_struct *m = u.mm;
		if (m->total_vm != 4 || m->shared_vm != c.shared || m->exec_vm != c.exec || m->stack_vm != c.stack)
			KT_EXPECT_STREQ(c.what, "counted as the table says");
		KT_EXPECT_EQ(vm_munmap(a, 4 * PG), 0);
		if (m->total_vm || m->shared_vm || m->exec_vm || m->stack_vm)
			KT_EXPECT_STREQ(c.what, "all counters back at 0");
		KT_EXPECT_EQ(m->shared_vm, 0ul);
	}
}

KTEST(mm_map, exit_releases_every_mapping)
{
	fake_file ff(FMODE_READ | FMODE_WRITE);
	long long committed0 = vm_committed_as;
	page *pg;
	{
		user_mm u;
		KT_ASSERT_FALSE(IS_ERR_VALUE(map_file(ff, PROT_READ | PROT_WRITE, MAP_SHARED)));
		KT_ASSERT_FALSE(IS_ERR_VALUE(map_file(ff, PROT_READ, MAP_PRIVATE | MAP_DENYWRITE)));
		unsigned long a = anon(0, 8 * PG, PROT_READ | PROT_WRITE);
		KT_ASSERT_FALSE(IS_ERR_VALUE(a));
		KT_ASSERT_EQ(handle_mm_fault(u.mm, find_vma(u.mm, a), a, FAULT_FLAG_WRITE), 0);
		pg = pfn_to_page(pte_pfn(*pte_offset(pgd_offset(u.mm, a), a)));
		get_page(pg);
		KT_EXPECT_EQ(vm_committed_as - committed0, 8ll);
		KT_EXPECT_EQ(ff.f.f_count, 3);
	}
	KT_EXPECT_EQ(vm_committed_as, committed0);
	KT_EXPECT_EQ(ff.f.f_count, 1);
	KT_EXPECT_EQ(ff.ino.i_writecount, 0);
	KT_EXPECT_EQ(ff.as.i_mmap_writable, 0u);
	KT_EXPECT_EQ(pg->_count, 1);
	put_page(pg);
}

KTEST(mm_map, brk_moves_the_break_or_keeps_it)
{
	user_mm u;
	mm_struct *mm = u.mm;
	constexpr unsigned long DATA = 0x00410000, HEAP = 0x00412000;
	mm->start_data = DATA;
	mm->end_data = HEAP - 0x800;
	mm->start_brk = mm->brk = HEAP;
	get_current()->brk_randomized = 0;
	auto brk = [](unsigned long b) { return (unsigned long)o32_call(4045, (u32)b, 0, 0, 0, 0).after.r.gpr[2]; };

	KT_EXPECT_EQ(brk(0), HEAP);            /* below the data's end: the break stays */
	KT_EXPECT_EQ(brk(HEAP + 0x2800), HEAP + 0x2800);
	vm_area_struct *heap = find_vma(mm, HEAP);
	KT_ASSERT_TRUE(heap != nullptr);
	KT_EXPECT_EQ(heap->vm_start, HEAP);
	KT_EXPECT_EQ(heap->vm_end, HEAP + 0x3000);
	KT_EXPECT_EQ(heap->vm_flags, VM_READ | VM_WRITE | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_ACCOUNT);
	KT_EXPECT_EQ(brk(HEAP + 0x5000), HEAP + 0x5000); /* grows the same mapping */
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT_EQ(heap->vm_end, HEAP + 0x5000);
	KT_EXPECT_EQ(brk(HEAP + 0x4800), HEAP + 0x4800); /* within the last page: nothing unmapped */
	KT_EXPECT_EQ(heap->vm_end, HEAP + 0x5000);
	KT_EXPECT_EQ(brk(HEAP + 0x1000), HEAP + 0x1000);
	KT_EXPECT_EQ(heap->vm_end, HEAP + 0x1000);
	KT_EXPECT_EQ(mm->total_vm, 1ul);

	/* One page stays free below the next mapping. */
	constexpr unsigned long NEXT = HEAP + 0x10000;
	KT_ASSERT_EQ(anon(NEXT, PG, PROT_READ, MAP_FIXED), NEXT);
	KT_EXPECT_EQ(brk(NEXT - PG + 1), HEAP + 0x1000);
	KT_EXPECT_EQ(brk(NEXT - PG), NEXT - PG);

	/* The data limit counts the data and the heap together. */
	rlimit saved = get_current()->signal->rlim[RLIMIT_DATA];
	get_current()->signal->rlim[RLIMIT_DATA].rlim_cur = 0x4000 + (mm->end_data - mm->start_data);
	KT_EXPECT_EQ(brk(HEAP + 0x4000), HEAP + 0x4000);
	KT_EXPECT_EQ(brk(HEAP + 0x4001), HEAP + 0x4000);
	get_current()->signal->rlim[RLIMIT_DATA] = saved;
	KT_EXPECT_TRUE(tree_consistent(mm));
}

/* The first byte of the page at addr, faulted in for writing. */
u8 *faulted_byte(mm_struct *mm, unsigned long addr)
{
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma || vma->vm_start > addr || handle_mm_fault(mm, vma, addr, FAULT_FLAG_WRITE))
		return nullptr;
	pte_t pte = *pte_offset(pgd_offset(mm, addr), addr);
	return static_cast<u8 *>(page_address(pfn_to_page(pte_pfn(pte))));
}

/* A move into an empty 4 MB slot takes a page table, counted as every other is; teardown gives them all back. */
KTEST(mm_map, mremap_counts_the_page_table_its_move_takes)
{
	unsigned long before = global_page_state(NR_PAGETABLE);
	{
		user_mm u;
		constexpr unsigned long A = 0x20000000, B = 0x20800000;
		KT_ASSERT_EQ(anon(A, PG, PROT_READ | PROT_WRITE, MAP_FIXED), A);
		u8 *p = faulted_byte(u.mm, A);
		KT_ASSERT_NOT_NULL(p);
		*p = 0x5a;
		KT_ASSERT_EQ(sys_mremap(A, PG, PG, 3, B), (long)B);
		KT_EXPECT_EQ(global_page_state(NR_PAGETABLE) - before, u.mm->nr_ptes);
		p = faulted_byte(u.mm, B);
		KT_ASSERT_NOT_NULL(p);
		KT_EXPECT_EQ(*p, 0x5a);
	}
	KT_EXPECT_EQ(global_page_state(NR_PAGETABLE), before);
}

KTEST(mm_map, brk_back_to_the_heap_start_empties_it_and_regrows_zeroed)
{
	user_mm u;
	mm_struct *mm = u.mm;
	constexpr unsigned long HEAP = 0x00412000;
	mm->start_data = 0x00410000;
	mm->end_data = HEAP - 0x800;
	mm->start_brk = mm->brk = HEAP;
	get_current()->brk_randomized = 0;
	auto brk = [](unsigned long b) { return (unsigned long)o32_call(4045, (u32)b, 0, 0, 0, 0).after.r.gpr[2]; };

	KT_ASSERT_EQ(brk(HEAP + 2 * PG), HEAP + 2 * PG);
	u8 *old = faulted_byte(mm, HEAP + PG);
	KT_ASSERT_NOT_NULL(old);
	memset(old, 0xa5, PG);
	KT_EXPECT_EQ(brk(HEAP), HEAP);
	KT_EXPECT_EQ(brk(0), HEAP);
	KT_EXPECT_EQ(mm->map_count, 0);
	KT_EXPECT_NULL(find_vma(mm, HEAP));
	KT_EXPECT_EQ(mm->total_vm, 0ul);

	KT_ASSERT_EQ(brk(HEAP + 2 * PG), HEAP + 2 * PG);
	u8 *fresh = faulted_byte(mm, HEAP + PG);
	KT_ASSERT_NOT_NULL(fresh);
	KT_EXPECT_TRUE(memchr_inv(fresh, 0, PG) == nullptr);
	KT_EXPECT_TRUE(tree_consistent(mm));
}

/*
 * The lowest break allowed is the end of the data, or the heap's start
 * when the break is randomised: a move there exactly empties the heap,
 * a byte below it is refused.
 */
KTEST(mm_map, brk_down_to_exactly_the_lowest_break_allowed)
{
	constexpr unsigned long DATA_END = 0x00411800, HEAP = 0x00412000, RANDOM_HEAP = 0x00432000;
	const struct {
		bool randomised;
		unsigned long start_brk, lowest;
	} cases[] = { { false, HEAP, DATA_END }, { true, RANDOM_HEAP, RANDOM_HEAP } };
	auto brk = [](unsigned long b) { return (unsigned long)o32_call(4045, (u32)b, 0, 0, 0, 0).after.r.gpr[2]; };
	for (const auto &c : cases) {
		user_mm u;
		mm_struct *mm = u.mm;
		mm->start_data = 0x00410000;
		mm->end_data = DATA_END;
		mm->start_brk = mm->brk = c.start_brk;
		get_current()->brk_randomized = c.randomised;
		KT_ASSERT_EQ(brk(c.start_brk + 2 * PG), c.start_brk + 2 * PG);
		KT_EXPECT_EQ(brk(c.lowest - 1), c.start_brk + 2 * PG);
		if (c.randomised)
			KT_EXPECT_EQ(brk(DATA_END), c.start_brk + 2 * PG);
		KT_EXPECT_EQ(brk(c.lowest), c.lowest);
		KT_EXPECT_NULL(find_vma(mm, c.start_brk));
		KT_EXPECT_EQ(mm->total_vm, 0ul);
		get_current()->brk_randomized = 0;
	}
}

/* A length that is not a page multiple: its last page goes whole. */
KTEST(mm_map, munmap_of_a_partial_page_unmaps_the_whole_page)
{
	user_mm u;
	constexpr unsigned long A = 0x20000000;
	KT_ASSERT_EQ(anon(A, 4 * PG, PROT_READ | PROT_WRITE, MAP_FIXED), A);
	auto munmap = [](unsigned long a, unsigned long len) {
		sim::syscall_result r = o32_call(4091, (u32)a, (u32)len, 0, 0, 0);
		return r.after.r.gpr[7] ? -(long)r.after.r.gpr[2] : (long)r.after.r.gpr[2];
	};
	KT_EXPECT_EQ(munmap(A + PG, PG + 1), 0);
	vm_area_struct *first = find_vma(u.mm, A);
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_EQ(first->vm_end, A + PG);
	KT_ASSERT_NOT_NULL(first->vm_next);
	KT_EXPECT_EQ(first->vm_next->vm_start, A + 3 * PG);
	KT_EXPECT_EQ(munmap(A + 3 * PG, 1), 0);
	KT_EXPECT_EQ(first->vm_next, nullptr);
	KT_EXPECT_EQ(u.mm->total_vm, 1ul);
	KT_EXPECT_EQ(munmap(A + 1, PG), -EINVAL);
	KT_EXPECT_TRUE(tree_consistent(u.mm));
}

KTEST(mm_map, stacks_grow_down_within_their_limits)
{
	user_mm u;
	constexpr unsigned long TOP = 0x7f000000;
	KT_ASSERT_EQ(anon(TOP - 4 * PG, 4 * PG, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_GROWSDOWN), TOP - 4 * PG);
	vm_area_struct *stack = find_vma(u.mm, TOP - PG);
	long long committed0 = vm_committed_as;
	KT_EXPECT_EQ(find_extend_vma(u.mm, TOP - 6 * PG + 12), stack);
	KT_EXPECT_EQ(stack->vm_start, TOP - 6 * PG);
	KT_EXPECT_EQ(stack->vm_pgoff, (TOP >> 12) - 6);
	KT_EXPECT_EQ(u.mm->total_vm, 6ul);
	KT_EXPECT_EQ(u.mm->stack_vm, 6ul);
	KT_EXPECT_EQ(vm_committed_as - committed0, 2ll);
	KT_EXPECT_TRUE(tree_consistent(u.mm));

	/* Not beyond the stack limit. */
	unsigned long &limit = get_current()->signal->rlim[RLIMIT_STACK].rlim_cur;
	scoped_set<unsigned long> lim(&limit, 8 * PG);
	KT_EXPECT_EQ(expand_stack(stack, TOP - 8 * PG), 0);
	KT_EXPECT_EQ(expand_stack(stack, TOP - 9 * PG), -ENOMEM);
	KT_EXPECT_EQ(stack->vm_start, TOP - 8 * PG);

	/* Not into an abutting mapping that is no stack; an abutting stack is no obstacle. */
	limit = 64 * PG;
	KT_ASSERT_EQ(anon(TOP - 12 * PG, 2 * PG, PROT_READ, MAP_FIXED), TOP - 12 * PG);
	KT_EXPECT_EQ(expand_stack(stack, TOP - 10 * PG), -ENOMEM);
	KT_EXPECT_NULL(find_extend_vma(u.mm, TOP - 10 * PG));
	KT_EXPECT_EQ(expand_stack(stack, TOP - 9 * PG), 0);
	KT_EXPECT_EQ(vm_munmap(TOP - 12 * PG, 2 * PG), 0);
	KT_ASSERT_EQ(anon(TOP - 12 * PG, 2 * PG, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_GROWSDOWN), TOP - 12 * PG);
	KT_EXPECT_EQ(expand_stack(stack, TOP - 10 * PG), 0);
	KT_EXPECT_EQ(stack->vm_start, TOP - 10 * PG);
	KT_EXPECT_TRUE(tree_consistent(u.mm));
}

/*
 * An access that grows a locked stack leaves the pages it grew by resident
 * too, but for the lowest, which stays the guard page.
 */
KTEST(mm_map, a_locked_stack_grown_by_an_access_faults_its_new_pages_in)
{
	user_mm u;
	constexpr unsigned long TOP = 0x7f000000;
	KT_ASSERT_EQ(anon(TOP - 2 * PG, 2 * PG, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_GROWSDOWN | MAP_LOCKED),
		     TOP - 2 * PG);
	vm_area_struct *stack = find_vma(u.mm, TOP - PG);
	KT_EXPECT_EQ(u.mm->rss_stat[MM_ANONPAGES], 1l);
	KT_EXPECT_EQ(find_extend_vma(u.mm, TOP - 5 * PG + 8), stack);
	KT_EXPECT_EQ(stack->vm_start, TOP - 5 * PG);
	KT_EXPECT_EQ(u.mm->locked_vm, 5ul);
	KT_EXPECT_EQ(u.mm->rss_stat[MM_ANONPAGES], 3l);
}

/*
 * A reverse walk reads a family's anon_vma tree under its rwsem: a stack
 * growing, or a mapping changing bounds, waits for the walk to finish.
 */
KTEST(mm_map, bounds_change_only_while_no_reverse_walk_reads_the_anon_vma_tree)
{
	user_mm u;
	constexpr unsigned long TOP = 0x7f000000;
	KT_ASSERT_EQ(anon(TOP - 4 * PG, 4 * PG, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_GROWSDOWN), TOP - 4 * PG);
	static vm_area_struct *stack;
	stack = find_vma(u.mm, TOP - PG);
	KT_ASSERT_EQ(anon_vma_prepare(stack), 0);
	rw_semaphore *family = &stack->anon_vma->root->rwsem;
	static long (*const changes[])(void *) = {
		[](void *) -> long { return expand_stack(stack, TOP - 6 * PG); },
		[](void *) -> long { return vma_adjust(stack, stack->vm_start, TOP - PG, stack->vm_pgoff, nullptr); },
	};
	const unsigned long start_after[] = { TOP - 6 * PG, TOP - 6 * PG }, end_after[] = { TOP, TOP - PG };
	for (int i = 0; i < 2; i++) {
		unsigned long start = stack->vm_start, end = stack->vm_end;
		down_read(family);
		sleept::thread *t = sleept::spawn(changes[i]);
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_FALSE(t->done);
		KT_EXPECT_EQ(stack->vm_start, start);
		KT_EXPECT_EQ(stack->vm_end, end);
		up_read(family);
		sleept::settle();
		KT_EXPECT_TRUE(t->done);
		KT_EXPECT_EQ(t->result, 0l);
		KT_EXPECT_EQ(stack->vm_start, start_after[i]);
		KT_EXPECT_EQ(stack->vm_end, end_after[i]);
	}
	KT_EXPECT_TRUE(tree_consistent(u.mm));
}

KTEST(mm_map, overcommit_policies)
{
	user_mm u;
	constexpr unsigned long RW = PROT_READ | PROT_WRITE;
	scoped_set<int> policy(&sysctl_overcommit_memory, OVERCOMMIT_NEVER);
	scoped_set<int> ratio(&sysctl_overcommit_ratio, 50);
	without_caps c(1u << CAP_SYS_ADMIN);
	/* Objects of shared mappings that earlier tests unmapped give their charges back first. */
	flush_delayed_fput();
	/* Half of RAM, less the administrator's 1/32, less what is committed already: the last page that fits. */
	unsigned long allowed = totalram_pages * 50 / 100;
	allowed -= allowed / 32;
	unsigned long room = (unsigned long)((long long)allowed - vm_committed_as - 1);
	KT_EXPECT_EQ(anon(0, (room + 1) * PG, RW), ERR(ENOMEM));
	KT_EXPECT_EQ(anon(0, (room + 1) * PG, RW, MAP_NORESERVE), ERR(ENOMEM)); /* no escape under this policy */
	unsigned long a = anon(0, room * PG, RW);
	KT_ASSERT_FALSE(IS_ERR_VALUE(a));
	KT_EXPECT_EQ(vm_munmap(a, room * PG), 0);
	/* A shared mapping is charged by its tmpfs object, not by the mapping; a read-only one is not charged. */
	a = (unsigned long)sys_mmap_pgoff(0, (room + 1) * PG, RW, MAP_SHARED | MAP_ANONYMOUS, (unsigned long)-1, 0);
	KT_EXPECT_EQ(a, ERR(ENOMEM));
	a = (unsigned long)sys_mmap_pgoff(0, room * PG, RW, MAP_SHARED | MAP_ANONYMOUS, (unsigned long)-1, 0);
	KT_ASSERT_FALSE(IS_ERR_VALUE(a));
	KT_EXPECT_EQ(find_vma(u.mm, a)->vm_flags & VM_ACCOUNT, 0ul);
	KT_EXPECT_EQ(vm_munmap(a, room * PG), 0);
	flush_delayed_fput(); /* the last fput of the object gives the charge back */
	a = anon(0, (room + 1) * PG, PROT_READ);
	KT_ASSERT_FALSE(IS_ERR_VALUE(a));
	/* The process's own 1/32 share comes off for it. */
	unsigned long own = u.mm->total_vm / 32;
	KT_EXPECT_EQ(anon(0, (room - own + 1) * PG, RW), ERR(ENOMEM));
	KT_EXPECT_FALSE(IS_ERR_VALUE(anon(0, (room - own) * PG, RW)));
	KT_EXPECT_EQ(vm_munmap(0, TASK_SIZE), 0);

	/* Always: anything goes. Heuristic: not more than could be freed. */
	sysctl_overcommit_memory = OVERCOMMIT_ALWAYS;
	a = anon(0, 0x40000000, RW);
	KT_EXPECT_FALSE(IS_ERR_VALUE(a));
	KT_EXPECT_EQ(vm_munmap(a, 0x40000000), 0);
	sysctl_overcommit_memory = OVERCOMMIT_GUESS;
	KT_EXPECT_EQ(anon(0, 0x40000000, RW), ERR(ENOMEM));
	a = anon(0, 0x40000000, RW, MAP_NORESERVE);
	KT_EXPECT_FALSE(IS_ERR_VALUE(a));
	KT_EXPECT_EQ(find_vma(u.mm, a)->vm_flags & (VM_ACCOUNT | VM_NORESERVE), VM_NORESERVE);
}

KTEST(mm_map, strict_policy_a_large_address_space_gets_no_room_not_all_of_it)
{
	user_mm u;
	scoped_set<int> policy(&sysctl_overcommit_memory, OVERCOMMIT_NEVER);
	scoped_set<int> ratio(&sysctl_overcommit_ratio, 1);
	unsigned long allowed = totalram_pages / 100;
	/* Uncharged pages whose 1/32 share is more than the whole allowance. */
	unsigned long big = 32 * (allowed + 16);
	KT_ASSERT_FALSE(IS_ERR_VALUE(anon(0, big * PG, PROT_READ)));
	KT_EXPECT_EQ(anon(0, PG, PROT_READ | PROT_WRITE), ERR(ENOMEM));
}

namespace {

bool present(mm_struct *mm, unsigned long addr)
{
	pgd_t *slot = pgd_offset(mm, addr);
	return !pgd_none(*slot) && pte_present(*pte_offset(slot, addr));
}

} // namespace

KTEST(mm_map, populate_faults_the_range_in_unless_told_not_to_block)
{
	user_mm u;
	unsigned long a = anon(0, 3 * PG, PROT_READ | PROT_WRITE, MAP_POPULATE);
	KT_ASSERT_FALSE(IS_ERR_VALUE(a));
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_TRUE(present(u.mm, a + i * PG));
		KT_EXPECT_TRUE(pte_write(*pte_offset(pgd_offset(u.mm, a), a + i * PG)));
	}
	unsigned long b = anon(0, 2 * PG, PROT_READ | PROT_WRITE, MAP_POPULATE | MAP_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR_VALUE(b));
	KT_EXPECT_FALSE(present(u.mm, b));
	KT_EXPECT_FALSE(present(u.mm, b + PG));
}

KTEST(mm_map, an_mmap_operation_moving_the_mapping)
{
	kt_expect_warning("mmap_region");
	user_mm u;
	fake_file ff(FMODE_READ);
	constexpr unsigned long A = 0x20000000;
	/* Within its own range: used, with a warning. */
	mmap_move_to = A + PG;
	size_t mark = log_mark();
	KT_EXPECT_EQ(vm_mmap_pgoff(&ff.f, A, 4 * PG, PROT_READ, MAP_PRIVATE | MAP_FIXED, 0), A + PG);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/mm/mmap:1519 "));
	KT_EXPECT_EQ(find_vma(u.mm, A)->vm_start, A + PG);
	KT_EXPECT_TRUE(tree_consistent(u.mm));
	KT_EXPECT_EQ(vm_munmap(A, 4 * PG), 0);
	/* Onto another mapping: refused, and the other mapping stays as it was. */
	KT_ASSERT_EQ(anon(A - 2 * PG, 2 * PG, PROT_READ, MAP_FIXED), A - 2 * PG);
	mmap_move_to = A - PG;
	KT_EXPECT_EQ(vm_mmap_pgoff(&ff.f, A, 4 * PG, PROT_READ, MAP_PRIVATE | MAP_FIXED, 0), ERR(EINVAL));
	KT_EXPECT_EQ(u.mm->map_count, 1);
	KT_EXPECT_EQ(u.mm->mmap->vm_end, A);
	KT_EXPECT_EQ(ff.f.f_count, 1);
	KT_EXPECT_TRUE(tree_consistent(u.mm));
}

KTEST(mm_map, a_page_table_count_left_at_exit_is_reported)
{
	kt_expect_warning("exit_mmap");
	size_t mark;
	{
		user_mm u;
		constexpr unsigned long A = 0x20000000;
		KT_ASSERT_EQ(anon(A, PG, PROT_READ | PROT_WRITE, MAP_FIXED), A);
		KT_ASSERT_EQ(handle_mm_fault(u.mm, find_vma(u.mm, A), A, FAULT_FLAG_WRITE), 0);
		u.mm->nr_ptes++; /* a table the count claims but nothing holds */
		mark = log_mark();
	}
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/mm/mmap:2711 "));
}

KTEST(mm_map, copy_vma_places_a_copy_or_grows_a_neighbour)
{
	user_mm u;
	constexpr unsigned long A = 0x20000000, FAR = 0x30000000;
	KT_ASSERT_EQ(anon(A, 4 * PG, PROT_READ | PROT_WRITE, MAP_FIXED), A);
	vm_area_struct *v = find_vma(u.mm, A);
	bool need = true;
	/* Never faulted, no file: the copy's offset follows its new address. */
	vm_area_struct *c = copy_vma(&v, FAR, 2 * PG, v->vm_pgoff, &need);
	KT_ASSERT_TRUE(c != nullptr && c != v);
	KT_EXPECT_EQ(c->vm_start, FAR);
	KT_EXPECT_EQ(c->vm_end, FAR + 2 * PG);
	KT_EXPECT_EQ(c->vm_pgoff, FAR >> 12);
	KT_EXPECT_FALSE(need);
	KT_EXPECT_EQ(u.mm->map_count, 2);
	/* Right after the source: the source itself grows, and stays the caller's record. */
	vm_area_struct *src = v;
	c = copy_vma(&v, A + 4 * PG, PG, 0, &need);
	KT_EXPECT_EQ(c, src);
	KT_EXPECT_EQ(v, src);
	KT_EXPECT_EQ(v->vm_end, A + 5 * PG);
	KT_EXPECT_TRUE(need);
	/* Onto a mapping: none. */
	KT_EXPECT_NULL(copy_vma(&v, A + PG, PG, 0, &need));
	KT_EXPECT_TRUE(tree_consistent(u.mm));

	/* A file mapping's copy keeps the offset given and holds the file and a writer count of its own. */
	fake_file ff(FMODE_READ | FMODE_WRITE);
	unsigned long f = map_file(ff, PROT_READ | PROT_WRITE, MAP_SHARED, 3);
	KT_ASSERT_FALSE(IS_ERR_VALUE(f));
	v = find_vma(u.mm, f);
	c = copy_vma(&v, FAR + 16 * PG, 2 * PG, 5, &need);
	KT_ASSERT_TRUE(c != nullptr);
	KT_EXPECT_EQ(c->vm_pgoff, 5ul);
	KT_EXPECT_EQ(c->vm_file, &ff.f);
	KT_EXPECT_EQ(ff.f.f_count, 3);
	KT_EXPECT_EQ(ff.as.i_mmap_writable, 2u);
	KT_EXPECT_EQ(vm_munmap(0, TASK_SIZE), 0);
	KT_EXPECT_EQ(ff.f.f_count, 1);
	KT_EXPECT_EQ(ff.as.i_mmap_writable, 0u);
}

KTEST(mm_map, inserting_an_accounted_mapping_charges_it)
{
	user_mm u;
	scoped_set<int> policy(&sysctl_overcommit_memory, OVERCOMMIT_NEVER);
	long long committed0 = vm_committed_as;
	auto *v = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
	*v = {};
	INIT_LIST_HEAD(&v->anon_vma_chain);
	v->vm_mm = u.mm;
	v->vm_start = 0x20000000;
	v->vm_end = 0x20000000 + 4 * PG;
	v->vm_flags = VM_READ | VM_WRITE | VM_ACCOUNT;
	KT_ASSERT_EQ(insert_vm_struct(u.mm, v), 0);
	KT_EXPECT_EQ(vm_committed_as - committed0, 4ll);
	KT_EXPECT_EQ(v->vm_pgoff, 0x20000ul);
	/* More than the strict policy allows: refused, nothing charged or linked. */
	auto *big = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
	*big = *v;
	big->vm_start = 0x30000000;
	big->vm_end = 0x30000000 + totalram_pages * PG;
	KT_EXPECT_EQ(insert_vm_struct(u.mm, big), -ENOMEM);
	KT_EXPECT_EQ(vm_committed_as - committed0, 4ll);
	KT_EXPECT_EQ(u.mm->map_count, 1);
	kmem_cache_free(vm_area_cachep, big);
}

KTEST(mm_map, unmapped_memory_is_gone_from_the_tlb_too)
{
	/* A process of the fixture's, running on the simulated MMU; only its own mappings are unmapped. */
	test_process p(0x44, VM_READ | VM_WRITE);
	init_rwsem(&p.mm.mmap_sem);
	p.mm.get_unmapped_area = arch_get_unmapped_area;
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	constexpr unsigned long A = 0x01000000;
	KT_ASSERT_EQ(anon(A, 2 * PG, PROT_READ | PROT_WRITE, MAP_FIXED), A);
	char buf[4] = {};
	KT_EXPECT_EQ(user_write_block((void *)(A + PG + 8), "abcd", 4), 0u);
	KT_EXPECT_EQ(user_read_block(buf, (const void *)(A + PG + 8), 4), 0u);
	KT_EXPECT_MEMEQ(buf, "abcd", 4);
	KT_EXPECT_EQ(vm_munmap(A, 2 * PG), 0);
	/* The translation the copies left in the TLB must not outlive the mapping. */
	KT_EXPECT_EQ(user_read_block(buf, (const void *)(A + PG + 8), 4), 4u);
	/* A new mapping there starts zeroed. */
	KT_ASSERT_EQ(anon(A, 2 * PG, PROT_READ | PROT_WRITE, MAP_FIXED), A);
	KT_EXPECT_EQ(user_read_block(buf, (const void *)(A + PG + 8), 4), 0u);
	KT_EXPECT_MEMEQ(buf, "\0\0\0\0", 4);
	KT_EXPECT_EQ(vm_munmap(A, 2 * PG), 0);
	set_addr_limit(old_limit);
}

KTEST(mm_map, a_stack_is_the_one_the_saved_stack_pointer_is_in)
{
	user_mm u;
	constexpr unsigned long A = 0x20000000;
	KT_ASSERT_EQ(anon(A, 2 * PG, PROT_READ | PROT_WRITE, MAP_FIXED), A);
	vm_area_struct *v = find_vma(u.mm, A);
	task_struct *t = get_current();
	u32 &sp = task_user_frame(t)->regs[29];
	u32 saved = sp;
	static const struct {
		u32 sp;
		bool owns;
	} cases[] = { { A, true }, { A + 2 * PG, true }, { A + PG + 4, true }, { A - 4, false }, { A + 2 * PG + 4, false } };
	for (const auto &c : cases) {
		sp = c.sp;
		KT_EXPECT_EQ(vm_is_stack(t, v, 1), c.owns ? t->pid : 0);
	}
	sp = saved;
}

KTEST(mm_map, a_page_table_goes_with_the_last_mapping_it_serves)
{
	user_mm u;
	constexpr unsigned long A = 0x20000000, B = 0x20100000, C = 0x20400000; /* A and B share a table */
	static const unsigned long at[] = { A, B, C };
	for (unsigned long x : at) {
		KT_ASSERT_EQ(anon(x, PG, PROT_READ | PROT_WRITE, MAP_FIXED), x);
		KT_ASSERT_EQ(handle_mm_fault(u.mm, find_vma(u.mm, x), x, FAULT_FLAG_WRITE), 0);
	}
	KT_EXPECT_EQ(u.mm->nr_ptes, 2ul);
	unsigned long tables = global_page_state(NR_PAGETABLE);
	KT_EXPECT_EQ(vm_munmap(A, PG), 0);
	KT_EXPECT_EQ(u.mm->nr_ptes, 2ul);
	KT_EXPECT_TRUE(present(u.mm, B));
	KT_EXPECT_EQ(vm_munmap(B, PG), 0);
	KT_EXPECT_EQ(u.mm->nr_ptes, 1ul);
	KT_EXPECT_EQ(global_page_state(NR_PAGETABLE), tables - 1);
	KT_EXPECT_TRUE(pgd_none(*pgd_offset(u.mm, A)));
	KT_EXPECT_TRUE(present(u.mm, C));
	KT_EXPECT_EQ(u.mm->rss_stat[MM_ANONPAGES], 1l);
}
