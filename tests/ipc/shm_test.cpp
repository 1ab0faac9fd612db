/*
 * System V shared memory: creation and its limits, attaching with the
 * alignment rules, removal while attached, attachments across fork, the
 * control commands with their records, /proc/sysvipc/shm; and shared
 * anonymous mappings, which get a tmpfs object of their own.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/file.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/shmem_fs.h>
#include <qarno/syscalls.h>
#include <qarno/sysctl.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include <asm/pgtable.h>
#include "ipc_fixture.h"
#include "tests/fs/proc/proc_fixture.h"

using namespace ipct;

namespace {

constexpr unsigned long PG = 4096;
constexpr long KEY = 0x1234;

ipc_ids *shm_table() { return &init_ipc_ns.ids[IPC_SHM_IDS]; }

/* A fresh address space as the test task's own, and kernel buffers for the control records. */
struct user_mm {
	task_struct *t = get_current();
	mm_struct *mm, *old_mm = t->mm, *old_active = t->active_mm;
	unsigned long old_limit = get_addr_limit();
	user_mm()
	{
		mm = mm_alloc();
		mm->get_unmapped_area = arch_get_unmapped_area;
		mm->unmap_area = arch_unmap_area;
		mm->mmap_base = TASK_UNMAPPED_BASE;
		t->mm = t->active_mm = mm;
		set_addr_limit(KERNEL_ADDR_LIMIT);
	}
	~user_mm()
	{
		set_addr_limit(old_limit);
		t->mm = old_mm;
		t->active_mm = old_active;
		mmput(mm);
		flush_delayed_fput();
	}
	user_mm(const user_mm &) = delete;
	user_mm &operator=(const user_mm &) = delete;
};

long attach(long id, unsigned long addr, int flags)
{
	unsigned long got = 0;
	long err = do_shmat((int)id, addr, flags, &got, SHMLBA);
	return err ? err : (long)got;
}

shmid64_ds stat_of(long id)
{
	shmid64_ds ds = {};
	KT_EXPECT_EQ(sys_shmctl((int)id, IPC_STAT | IPC_64, &ds), 0l);
	return ds;
}

/* The page a write fault at addr of mm maps. */
page *written_page(mm_struct *mm, unsigned long addr)
{
	vm_area_struct *vma = find_vma(mm, addr);
	KT_EXPECT_EQ(handle_mm_fault(mm, vma, addr, FAULT_FLAG_WRITE) & VM_FAULT_ERROR, 0);
	return pfn_to_page(pte_pfn(*pte_offset(pgd_offset(mm, addr), addr)));
}

} // namespace

KTEST(ipc_shm, creation_checks_sizes_limits_and_keys)
{
	fixture f;
	user_mm u;
	ipc_namespace *ns = &init_ipc_ns;
	KT_EXPECT_EQ(ns->shm_ctlmax, 0x2000000ul);
	KT_EXPECT_EQ(ns->shm_ctlall, 0x200000ul);
	KT_EXPECT_EQ(ns->shm_ctlmni, 4096);
	const struct {
		s32 key;
		size_t size;
		int flags;
		long err;
	} refused[] = {
		{ IPC_PRIVATE, 0, 0600, -EINVAL },
		{ IPC_PRIVATE, 0x2000001, 0600, -EINVAL },
		{ IPC_PRIVATE, PG, SHM_HUGETLB | 0600, -EINVAL },
		{ KEY, PG, 0600, -ENOENT },
	};
	for (const auto &c : refused)
		KT_EXPECT_EQ(sys_shmget(c.key, c.size, c.flags), c.err);
	long id = sys_shmget(KEY, PG + 1, IPC_CREAT | 01640);
	KT_ASSERT_GE(id, 0l);
	KT_EXPECT_EQ(ns->shm_tot, 2ul);
	/* The key finds it for a size up to its own; exclusive creation does not. */
	KT_EXPECT_EQ(sys_shmget(KEY, PG + 1, 0), id);
	KT_EXPECT_EQ(sys_shmget(KEY, PG + 2, 0), -EINVAL);
	KT_EXPECT_EQ(sys_shmget(KEY, PG, IPC_CREAT | IPC_EXCL | 0600), -EEXIST);
	shmid64_ds ds = stat_of(id);
	KT_EXPECT_EQ(ds.shm_perm.key, (s32)KEY);
	KT_EXPECT_EQ(ds.shm_perm.mode, 0640u);
	KT_EXPECT_EQ(ds.shm_segsz, PG + 1);
	KT_EXPECT_EQ(ds.shm_cpid, get_current()->tgid);
	KT_EXPECT_EQ(ds.shm_lpid, 0);
	KT_EXPECT_EQ(ds.shm_atime, 0u);
	KT_EXPECT_EQ(ds.shm_ctime, (u32)get_seconds());
	/* More pages than shmall allows in all: no space. */
	unsigned long all = ns->shm_ctlall;
	ns->shm_ctlall = 3;
	KT_EXPECT_EQ(sys_shmget(IPC_PRIVATE, 2 * PG, 0600), -ENOSPC);
	KT_EXPECT_GE(sys_shmget(IPC_PRIVATE, PG, 0600), 0l);
	/* With shmmax raised to the top, the page count and the total must not wrap past shmall. */
	unsigned long max = ns->shm_ctlmax, tot = ns->shm_tot;
	ns->shm_ctlmax = ~0ul;
	ns->shm_ctlall = 0x80000;
	KT_EXPECT_EQ(sys_shmget(IPC_PRIVATE, 0xfffff001, SHM_NORESERVE | 0600), -ENOSPC);
	ns->shm_ctlall = ~0ul;
	ns->shm_tot = ~0ul - 1;
	KT_EXPECT_EQ(sys_shmget(IPC_PRIVATE, 2 * PG, 0600), -ENOSPC);
	ns->shm_tot = tot;
	ns->shm_ctlmax = max;
	ns->shm_ctlall = all;
	int mni = ns->shm_ctlmni;
	ns->shm_ctlmni = 2;
	KT_EXPECT_EQ(sys_shmget(IPC_PRIVATE, PG, 0600), -ENOSPC);
	ns->shm_ctlmni = mni;
}

KTEST(ipc_shm, a_segment_is_a_tmpfs_file_named_after_its_key)
{
	fixture f;
	user_mm u;
	long id = sys_shmget(KEY, 3 * PG, IPC_CREAT | 0600);
	KT_ASSERT_GE(id, 0l);
	long a = attach(id, 0, 0);
	KT_ASSERT_GE(a, 0l);
	vm_area_struct *vma = find_vma(u.mm, (unsigned long)a);
	KT_ASSERT_NOT_NULL(vma);
	KT_EXPECT_EQ(vma->vm_end - vma->vm_start, 3 * PG);
	KT_EXPECT_EQ(vma->vm_flags & (VM_SHARED | VM_WRITE), VM_SHARED | VM_WRITE);
	inode *i = file_inode(vma->vm_file);
	KT_EXPECT_EQ(i->i_sb, shm_mnt->mnt_sb);
	KT_EXPECT_EQ(i->i_ino, (unsigned long)id);
	KT_EXPECT_EQ(i->i_size, 3 * 4096ll);
	static char buf[64];
	path p = vma->vm_file->f_path;
	KT_EXPECT_STREQ(d_path(&p, buf, sizeof(buf)), "/SYSV00001234 (deleted)");
	/* A write through the mapping lands in the segment's page cache. */
	page *pg = written_page(u.mm, (unsigned long)a + PG);
	KT_EXPECT_EQ(find_get_page(i->i_mapping, 1), pg);
	page_cache_release(pg);
	KT_EXPECT_EQ(sys_shmdt((unsigned long)a), 0l);
}

KTEST(ipc_shm, attach_addresses_follow_the_alignment_rules)
{
	fixture f;
	user_mm u;
	long id = sys_shmget(IPC_PRIVATE, 2 * PG, 0600);
	KT_ASSERT_GE(id, 0l);
	const unsigned long base = 0x20000000;
	const struct {
		const char *what;
		unsigned long addr;
		int flags;
		long want;
	} cases[] = {
		{ "page aligned, not to SHMLBA", base + PG, 0, -EINVAL },
		{ "rounded down to SHMLBA", base + PG, SHM_RND, (long)base },
		{ "over the first attachment", base, 0, -EINVAL },
		{ "over it with SHM_REMAP", base + PG, SHM_RND | SHM_REMAP, (long)base },
		{ "SHM_REMAP without an address", 0, SHM_REMAP, -EINVAL },
		/* Rounding never makes the address 0, fixed. */
		{ "rounded down to 0", PG, SHM_RND, -EINVAL },
		{ "rounded down to 0, remapping", 0x3000, SHM_RND | SHM_REMAP, -EINVAL },
	};
	for (const auto &c : cases) {
		long got = attach(id, c.addr, c.flags);
		if (got != c.want)
			KT_EXPECT_STREQ(c.what, "as the table says");
		KT_EXPECT_EQ(got, c.want);
	}
	KT_EXPECT_EQ(attach(-1, base + SHMLBA, 0), -EINVAL);
	/* The remapping attachment replaced the first. */
	KT_EXPECT_EQ(stat_of(id).shm_nattch, 1u);
	/* Detach takes the start of an attachment only. */
	KT_EXPECT_EQ(sys_shmdt(base + 1), -EINVAL);
	KT_EXPECT_EQ(sys_shmdt(base + PG), -EINVAL);
	KT_EXPECT_EQ(sys_shmdt(base), 0l);
	KT_EXPECT_EQ(sys_shmdt(base), -EINVAL);
	KT_EXPECT_EQ(stat_of(id).shm_nattch, 0u);
	/* Read-only attachments map read-only; a fragment left by a partial unmap goes with the detach. */
	long a = attach(id, base, SHM_RDONLY);
	KT_ASSERT_EQ(a, (long)base);
	KT_EXPECT_EQ(find_vma(u.mm, base)->vm_flags & (VM_READ | VM_WRITE), VM_READ);
	KT_EXPECT_EQ(vm_munmap(base, PG), 0);
	KT_EXPECT_EQ(sys_shmdt(base + PG), -EINVAL); /* its offset is 1 page: it is not an attachment's start */
	KT_EXPECT_EQ(sys_shmdt(base), 0l);
	KT_EXPECT_NULL(find_vma(u.mm, base));
}

KTEST(ipc_shm, removal_while_attached_hides_the_key_and_waits_for_the_last_detach)
{
	fixture f;
	user_mm u;
	ipc_namespace *ns = &init_ipc_ns;
	unsigned long tot = ns->shm_tot;
	long id = sys_shmget(KEY, PG, IPC_CREAT | 0600);
	KT_ASSERT_GE(id, 0l);
	long a = attach(id, 0, 0);
	KT_ASSERT_GE(a, 0l);
	page *pg = written_page(u.mm, (unsigned long)a);
	static_cast<u32 *>(page_address(pg))[0] = 0xfeedf00d;
	KT_EXPECT_EQ(sys_shmctl((int)id, IPC_RMID, nullptr), 0l);
	shmid64_ds ds = stat_of(id);
	KT_EXPECT_EQ(ds.shm_perm.key, 0);
	KT_EXPECT_EQ(ds.shm_perm.mode, (u32)(SHM_DEST | 0600));
	/* The key names a new segment now, while the old one is still mapped. */
	long again = sys_shmget(KEY, PG, IPC_CREAT | 0600);
	KT_ASSERT_GE(again, 0l);
	KT_EXPECT_NE(again, id);
	KT_EXPECT_EQ(written_page(u.mm, (unsigned long)a), pg);
	KT_EXPECT_EQ(static_cast<u32 *>(page_address(pg))[0], 0xfeedf00du);
	KT_EXPECT_EQ(shm_table()->in_use, 2);
	KT_EXPECT_EQ(sys_shmdt((unsigned long)a), 0l);
	KT_EXPECT_EQ(shm_table()->in_use, 1);
	KT_EXPECT_EQ(sys_shmctl((int)id, IPC_STAT | IPC_64, &ds), -EINVAL);
	KT_EXPECT_EQ(ns->shm_tot, tot + 1);
	/* Unattached: removal destroys at once. */
	KT_EXPECT_EQ(sys_shmctl((int)again, IPC_RMID, nullptr), 0l);
	KT_EXPECT_EQ(shm_table()->in_use, 0);
	KT_EXPECT_EQ(ns->shm_tot, tot);
}

KTEST(ipc_shm, after_fork_both_processes_are_attached_and_share_the_pages)
{
	fixture f;
	user_mm parent;
	long id = sys_shmget(IPC_PRIVATE, PG, 0600);
	KT_ASSERT_GE(id, 0l);
	long a = attach(id, 0, 0);
	KT_ASSERT_GE(a, 0l);
	page *pg = written_page(parent.mm, (unsigned long)a);
	/* A shared anonymous mapping beside it: one object for both processes too. */
	unsigned long anon = (unsigned long)sys_mmap_pgoff(0, 2 * PG, PROT_READ | PROT_WRITE,
							   MAP_SHARED | MAP_ANONYMOUS, (unsigned long)-1, 0);
	KT_ASSERT_FALSE(IS_ERR_VALUE(anon));
	vm_area_struct *avma = find_vma(parent.mm, anon);
	KT_ASSERT_NOT_NULL(avma->vm_file);
	static char buf[64];
	path p = avma->vm_file->f_path;
	KT_EXPECT_STREQ(d_path(&p, buf, sizeof(buf)), "/dev/zero (deleted)");
	page *apg = written_page(parent.mm, anon + PG);

	mm_struct *child = dup_mm(get_current());
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(stat_of(id).shm_nattch, 2u);
	KT_EXPECT_EQ(written_page(child, (unsigned long)a), pg);
	KT_EXPECT_EQ(written_page(child, anon + PG), apg);
	/* The parent detaches; the child's attachment keeps the removed segment. */
	KT_EXPECT_EQ(sys_shmctl((int)id, IPC_RMID, nullptr), 0l);
	KT_EXPECT_EQ(sys_shmdt((unsigned long)a), 0l);
	KT_EXPECT_EQ(stat_of(id).shm_nattch, 1u);
	KT_EXPECT_EQ(shm_table()->in_use, 1);
	mmput(child);
	KT_EXPECT_EQ(shm_table()->in_use, 0);
}

KTEST(ipc_shm, control_records_and_limits)
{
	fixture f;
	user_mm u;
	long id = sys_shmget(KEY, 2 * PG, IPC_CREAT | 0644);
	KT_ASSERT_GE(id, 0l);
	long a = attach(id, 0, 0);
	KT_ASSERT_GE(a, 0l);
	written_page(u.mm, (unsigned long)a);
	shminfo64 info64;
	KT_EXPECT_EQ(sys_shmctl(0, IPC_INFO | IPC_64, &info64), 0l); /* the highest slot in use */
	KT_EXPECT_EQ(info64.shmmax, 0x2000000u);
	KT_EXPECT_EQ(info64.shmmin, 1u);
	KT_EXPECT_EQ(info64.shmmni, 4096u);
	KT_EXPECT_EQ(info64.shmseg, 4096u);
	KT_EXPECT_EQ(info64.shmall, 0x200000u);
	unsigned long max = init_ipc_ns.shm_ctlmax;
	init_ipc_ns.shm_ctlmax = 0x90000000;
	shminfo info;
	KT_EXPECT_EQ(sys_shmctl(0, IPC_INFO, &info), 0l);
	KT_EXPECT_EQ(info.shmmax, 0x7fffffff);
	init_ipc_ns.shm_ctlmax = max;
	shm_info usage;
	KT_EXPECT_EQ(sys_shmctl(0, SHM_INFO, &usage), 0l);
	KT_EXPECT_EQ(usage.used_ids, 1);
	KT_EXPECT_EQ(usage.shm_tot, 2u);
	KT_EXPECT_EQ(usage.shm_rss, 1u);
	KT_EXPECT_EQ(usage.shm_swp, 0u);
	/* SHM_STAT takes a slot and answers the identifier; the old record has 16-bit counts. */
	shmid_ds old;
	KT_EXPECT_EQ(sys_shmctl(0, SHM_STAT, &old), id);
	KT_EXPECT_EQ(old.shm_segsz, 2 * PG);
	KT_EXPECT_EQ(old.shm_nattch, 1);
	KT_EXPECT_EQ(old.shm_perm.key, (s32)KEY);
	KT_EXPECT_EQ(old.shm_lpid, get_current()->tgid);
	KT_EXPECT_EQ(old.shm_atime, (u32)get_seconds());
	KT_EXPECT_EQ(sys_shmctl((int)id, 99, &old), -EINVAL);
	KT_EXPECT_EQ(sys_shmctl(-1, IPC_STAT, &old), -EINVAL);

	/* IPC_SET changes owner and permissions only. */
	shmid64_ds set = {};
	set.shm_perm.uid = 7;
	set.shm_perm.gid = 8;
	set.shm_perm.mode = 0177600;
	set.shm_segsz = 1;
	KT_EXPECT_EQ(sys_shmctl((int)id, IPC_SET | IPC_64, &set), 0l);
	shmid64_ds ds = stat_of(id);
	KT_EXPECT_EQ(ds.shm_perm.uid, 7u);
	KT_EXPECT_EQ(ds.shm_perm.gid, 8u);
	KT_EXPECT_EQ(ds.shm_perm.mode, 0600u);
	KT_EXPECT_EQ(ds.shm_segsz, 2 * PG);

	/* Locking charges the caller's user once and marks the segment; unlocking gives it back. */
	user_record *user = current_cred()->user;
	unsigned long locked = user->locked_shm;
	KT_EXPECT_EQ(sys_shmctl((int)id, SHM_LOCK, nullptr), 0l);
	KT_EXPECT_EQ(sys_shmctl((int)id, SHM_LOCK, nullptr), 0l);
	KT_EXPECT_EQ(user->locked_shm, locked + 2);
	KT_EXPECT_EQ(stat_of(id).shm_perm.mode, (u32)(SHM_LOCKED | 0600));
	file *seg = find_vma(u.mm, (unsigned long)a)->vm_file;
	KT_EXPECT_TRUE(mapping_unevictable(seg->f_mapping));
	KT_EXPECT_EQ(sys_shmctl((int)id, SHM_UNLOCK, nullptr), 0l);
	KT_EXPECT_EQ(user->locked_shm, locked);
	KT_EXPECT_FALSE(mapping_unevictable(seg->f_mapping));
	KT_EXPECT_EQ(stat_of(id).shm_perm.mode, 0600u);

	/* Someone else: neither the owner (7) nor the creator (0), without the capabilities. */
	fixture::become(9, 9);
	KT_EXPECT_EQ(sys_shmctl((int)id, SHM_LOCK, nullptr), -EPERM);
	KT_EXPECT_EQ(sys_shmctl((int)id, IPC_RMID, nullptr), -EPERM);
	KT_EXPECT_EQ(sys_shmctl((int)id, IPC_STAT | IPC_64, &ds), -EACCES);
	KT_EXPECT_EQ(attach(id, 0, SHM_RDONLY), -EACCES);
	KT_EXPECT_EQ(sys_shmdt((unsigned long)a), 0l);
}

KTEST_AT(KT_STAGE_MOUNTS, ipc_shm, the_proc_file_shows_sizes_and_pages_in_bytes)
{
	fixture f;
	user_mm u;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static char text[1024], want[1024];
	long id = sys_shmget(KEY, 3 * PG + 5, IPC_CREAT | 0640);
	KT_ASSERT_GE(id, 0l);
	long a = attach(id, 0, 0);
	KT_ASSERT_GE(a, 0l);
	written_page(u.mm, (unsigned long)a);
	written_page(u.mm, (unsigned long)a + 2 * PG);
	u32 t = (u32)get_seconds();
	int pid = get_current()->tgid;
	snprintf(want, sizeof(want),
		 "       key      shmid perms       size  cpid  lpid nattch   uid   gid  cuid  cgid      atime      dtime      ctime        rss       swap\n"
		 "      4660 %10ld   640      12293 %5d %5d      1     0     0     0     0 %10u          0 %10u       8192          0\n",
		 id, pid, pid, t, t);
	KT_EXPECT_GT(proct::read_file("/proc/sysvipc/shm", text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(text, want);
	KT_EXPECT_EQ(sys_shmdt((unsigned long)a), 0l);
}

KTEST(ipc_shm, forced_removal_takes_segments_whose_creator_left)
{
	fixture f;
	user_mm u;
	long kept = sys_shmget(IPC_PRIVATE, PG, 0600), orphan = sys_shmget(IPC_PRIVATE, PG, 0600);
	KT_ASSERT_GE(kept, 0l);
	KT_ASSERT_GE(orphan, 0l);
	long a = attach(kept, 0, 0);
	KT_ASSERT_GE(a, 0l);
	/* The creator exits: nothing happens without forced removal. */
	exit_shm(get_current());
	KT_EXPECT_EQ(shm_table()->in_use, 2);
	/* Turning forced removal on takes the orphan that nothing holds. */
	ctl_table *t = ipc_sysctl_table();
	while (strcmp(t->procname, "shm_rmid_forced"))
		t++;
	static char one[] = "1\n";
	size_t len = 2;
	loff_t pos = 0;
	KT_EXPECT_EQ(t->proc_handler(t, 1, one, &len, &pos), 0);
	KT_EXPECT_EQ(init_ipc_ns.shm_rmid_forced, 1);
	/* The attached one stays until its last detach. */
	KT_EXPECT_EQ(shm_table()->in_use, 1);
	KT_EXPECT_EQ(sys_shmdt((unsigned long)a), 0l);
	KT_EXPECT_EQ(shm_table()->in_use, 0);
	init_ipc_ns.shm_rmid_forced = 0;
}
