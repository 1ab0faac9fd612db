/*
 * The address-space files of a process: "maps" (a line per area),
 * "smaps" (those lines with page figures and flag names) and
 * "clear_refs". A listing resumes after the last area shown, by address,
 * so areas coming and going between reads neither repeat nor skip lines.
 */
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pid.h>
#include <qarno/ptrace.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/swapops.h>
#include <qarno/uaccess.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include "internal.h"

constexpr u64 SEQ_END = 0xffffffff;

struct maps_private {
	::pid *pid;
	task_struct *task;
	mm_struct *mm;
	bool thread; /* stacks labelled as one thread sees them */
};

static void release_mm(maps_private *priv)
{
	if (priv->mm) {
		up_read(&priv->mm->mmap_sem);
		mmput(priv->mm);
		priv->mm = nullptr;
	}
}

static void *m_start(seq_file *m, loff_t *pos)
{
	auto *priv = static_cast<maps_private *>(m->private_data);
	priv->task = nullptr;
	priv->mm = nullptr;
	u64 last = m->version;
	if (last == SEQ_END)
		return nullptr;
	priv->task = get_pid_task(priv->pid, PIDTYPE_PID);
	if (!priv->task)
		return ERR_PTR<void>(-ESRCH);
	mm_struct *mm = mm_access(priv->task, PTRACE_MODE_READ);
	if (IS_ERR(mm))
		return ERR_PTR<void>(PTR_ERR(mm));
	if (!mm)
		return nullptr;
	down_read(&mm->mmap_sem);
	priv->mm = mm;
	vm_area_struct *vma = nullptr;
	if (last) {
		vma = find_vma(mm, (unsigned long)last);
		if (vma)
			vma = vma->vm_next;
	} else {
		loff_t l = *pos;
		for (vma = mm->mmap; vma && l > 0; l--)
			vma = vma->vm_next;
	}
	if (vma)
		return vma;
	m->version = SEQ_END;
	release_mm(priv);
	return nullptr;
}

static void *m_next(seq_file *m, void *v, loff_t *pos)
{
	auto *priv = static_cast<maps_private *>(m->private_data);
	(*pos)++;
	vm_area_struct *next = static_cast<vm_area_struct *>(v)->vm_next;
	if (!next) {
		m->version = SEQ_END;
		release_mm(priv);
	}
	return next;
}

static void m_stop(seq_file *m, void *)
{
	auto *priv = static_cast<maps_private *>(m->private_data);
	release_mm(priv);
	if (priv->task) {
		put_task_struct(priv->task);
		priv->task = nullptr;
	}
}

/* After a line that fit, the next read resumes behind its area. */
static void note_shown(seq_file *m, vm_area_struct *vma)
{
	if (m->count < m->size)
		m->version = vma->vm_start;
}

static void pad_to_name(seq_file *m, size_t start)
{
	size_t len = m->count - start;
	int pad = len < 49 ? int(49 - len) : 1;
	seq_printf(m, "%*c", pad, ' ');
}

static const char *special_name(maps_private *priv, vm_area_struct *vma, char *buf, size_t size)
{
	mm_struct *mm = vma->vm_mm;
	if (!mm)
		return "[vdso]";
	if (mm->context.vdso && vma->vm_start <= mm->context.vdso && mm->context.vdso < vma->vm_end)
		return "[vdso]";
	if (vma->vm_start <= mm->brk && vma->vm_end >= mm->start_brk)
		return "[heap]";
	pid_t tid = vm_is_stack(priv->task, vma, !priv->thread);
	if (!tid)
		return nullptr;
	if (priv->thread || (vma->vm_start <= mm->start_stack && vma->vm_end >= mm->start_stack))
		return "[stack]";
	snprintf(buf, size, "[stack:%d]", tid);
	return buf;
}

static void show_map_vma(seq_file *m, vm_area_struct *vma)
{
	auto *priv = static_cast<maps_private *>(m->private_data);
	unsigned long flags = vma->vm_flags;
	file *f = vma->vm_file;
	dev_t dev = 0;
	unsigned long ino = 0;
	unsigned long long pgoff = 0;
	if (f) {
		inode *i = file_inode(f);
		dev = i->i_sb->s_dev;
		ino = i->i_ino;
		pgoff = (unsigned long long)vma->vm_pgoff << PAGE_SHIFT;
	}
	unsigned long start = vma->vm_start;
	/* The guard page of a stack is not shown. */
	if ((flags & VM_GROWSDOWN) && !(vma->vm_prev && vma->vm_prev->vm_end == start &&
					(vma->vm_prev->vm_flags & VM_GROWSDOWN)))
		start += PAGE_SIZE;
	size_t line = m->count;
	seq_printf(m, "%08lx-%08lx %c%c%c%c %08llx %02x:%02x %lu ", start, vma->vm_end, flags & VM_READ ? 'r' : '-',
		   flags & VM_WRITE ? 'w' : '-', flags & VM_EXEC ? 'x' : '-', flags & VM_MAYSHARE ? 's' : 'p', pgoff,
		   MAJOR(dev), MINOR(dev), ino);
	if (f) {
		pad_to_name(m, line);
		seq_path(m, &f->f_path, "\n");
	} else {
		char buf[24];
		if (const char *name = special_name(priv, vma, buf, sizeof(buf))) {
			pad_to_name(m, line);
			seq_puts(m, name);
		}
	}
	seq_putc(m, '\n');
}

static int show_map(seq_file *m, void *v)
{
	auto *vma = static_cast<vm_area_struct *>(v);
	show_map_vma(m, vma);
	note_shown(m, vma);
	return 0;
}

struct mem_size_stats {
	vm_area_struct *vma;
	unsigned long resident, shared_clean, shared_dirty, private_clean, private_dirty, referenced, anonymous,
		swap, nonlinear;
	u64 pss;
};

constexpr unsigned PSS_SHIFT = 12;

static bool page_is_anon(const page *p) { return (unsigned long)p->mapping & 1; }

static int smaps_pte(pte_t *ptep, unsigned long addr, unsigned long, mm_walk *walk)
{
	auto *mss = static_cast<mem_size_stats *>(walk->private_);
	pte_t pte = *ptep;
	unsigned long linear = ((addr - mss->vma->vm_start) >> PAGE_SHIFT) + mss->vma->vm_pgoff;
	if (!pte_present(pte)) {
		/* A nonlinear mapping's entry names a file page, not a slot. */
		if (pte_file(pte)) {
			if (pte_to_pgoff(pte) != linear)
				mss->nonlinear += PAGE_SIZE;
		} else if (!pte_none(pte)) {
			mss->swap += PAGE_SIZE;
		}
		return 0;
	}
	page *p = vm_normal_page(mss->vma, addr, pte);
	if (!p)
		return 0;
	if (page_is_anon(p))
		mss->anonymous += PAGE_SIZE;
	if (!page_is_anon(p) && p->index != linear)
		mss->nonlinear += PAGE_SIZE;
	mss->resident += PAGE_SIZE;
	if (pte_young(pte) || test_page_bit(p, PG_referenced))
		mss->referenced += PAGE_SIZE;
	bool dirty = pte_dirty(pte) || PageDirty(p);
	int mapcount = p->_mapcount + 1;
	if (mapcount >= 2) {
		(dirty ? mss->shared_dirty : mss->shared_clean) += PAGE_SIZE;
		mss->pss += (u64(PAGE_SIZE) << PSS_SHIFT) / unsigned(mapcount);
	} else {
		(dirty ? mss->private_dirty : mss->private_clean) += PAGE_SIZE;
		mss->pss += u64(PAGE_SIZE) << PSS_SHIFT;
	}
	return 0;
}

/* Each entry of one page table, then the processor for whoever waits: a large area holds many tables. */
static int walk_table_then_yield(pgd_t *slot, unsigned long addr, unsigned long end, mm_walk *walk,
				 int (*entry)(pte_t *, unsigned long, unsigned long, mm_walk *))
{
	if (pgd_bad(*slot)) {
		pmd_clear_bad(slot);
	} else {
		pte_t *ptep = pte_offset(slot, addr);
		for (unsigned long a = addr; a != end; a += PAGE_SIZE, ptep++)
			entry(ptep, a, a + PAGE_SIZE, walk);
	}
	_cond_resched();
	return 0;
}

static int smaps_pte_range(pgd_t *slot, unsigned long addr, unsigned long end, mm_walk *walk)
{
	return walk_table_then_yield(slot, addr, end, walk, smaps_pte);
}

static const char vm_flag_names[32][3] = {
	"rd", "wr", "ex", "sh", "mr", "mw", "me", "ms", "gd", "??", "pf", "dw", "??", "lo", "io", "sr",
	"rr", "dc", "de", "??", "ac", "nr", "ht", "nl", "ar", "??", "dd", "??", "mm", "hg", "nh", "mg",
};

static int show_smap(seq_file *m, void *v)
{
	auto *vma = static_cast<vm_area_struct *>(v);
	mem_size_stats mss = {};
	mss.vma = vma;
	if (vma->vm_mm) {
		mm_walk walk = {};
		walk.pmd_entry = smaps_pte_range;
		walk.mm = vma->vm_mm;
		walk.private_ = &mss;
		walk_page_range(vma->vm_start, vma->vm_end, &walk);
	}
	show_map_vma(m, vma);
	unsigned long pss_kb = (unsigned long)(mss.pss >> (10 + PSS_SHIFT));
	seq_printf(m,
		   "Size:           %8lu kB\nRss:            %8lu kB\nPss:            %8lu kB\n"
		   "Shared_Clean:   %8lu kB\nShared_Dirty:   %8lu kB\nPrivate_Clean:  %8lu kB\n"
		   "Private_Dirty:  %8lu kB\nReferenced:     %8lu kB\nAnonymous:      %8lu kB\n"
		   "AnonHugePages:  %8lu kB\nSwap:           %8lu kB\nKernelPageSize: %8lu kB\n"
		   "MMUPageSize:    %8lu kB\nLocked:         %8lu kB\n",
		   (vma->vm_end - vma->vm_start) >> 10, mss.resident >> 10, pss_kb, mss.shared_clean >> 10,
		   mss.shared_dirty >> 10, mss.private_clean >> 10, mss.private_dirty >> 10, mss.referenced >> 10,
		   mss.anonymous >> 10, 0ul, mss.swap >> 10, PAGE_SIZE >> 10, PAGE_SIZE >> 10,
		   vma->vm_flags & VM_LOCKED ? pss_kb : 0ul);
	if (vma->vm_flags & VM_NONLINEAR)
		seq_printf(m, "Nonlinear:      %8lu kB\n", mss.nonlinear >> 10);
	seq_puts(m, "VmFlags: ");
	for (unsigned i = 0; i < 32; i++)
		if (vma->vm_flags & (1ul << i))
			seq_printf(m, "%c%c ", vm_flag_names[i][0], vm_flag_names[i][1]);
	seq_putc(m, '\n');
	note_shown(m, vma);
	return 0;
}

static const seq_operations proc_pid_maps_op = { .start = m_start, .stop = m_stop, .next = m_next, .show = show_map };
static const seq_operations proc_pid_smaps_op = {
	.start = m_start, .stop = m_stop, .next = m_next, .show = show_smap
};

static int do_maps_open(inode *i, file *f, const seq_operations *ops, bool thread)
{
	auto *priv = static_cast<maps_private *>(__seq_open_private(f, ops, sizeof(maps_private)));
	if (!priv)
		return -ENOMEM;
	priv->pid = PROC_I(i)->pid;
	priv->thread = thread;
	return 0;
}

static int pid_maps_open(inode *i, file *f) { return do_maps_open(i, f, &proc_pid_maps_op, false); }
static int tid_maps_open(inode *i, file *f) { return do_maps_open(i, f, &proc_pid_maps_op, true); }
static int pid_smaps_open(inode *i, file *f) { return do_maps_open(i, f, &proc_pid_smaps_op, false); }
static int tid_smaps_open(inode *i, file *f) { return do_maps_open(i, f, &proc_pid_smaps_op, true); }

#define MAPS_FOPS(NAME, OPEN)                                                                                     \
	constinit const file_operations NAME = {                                                                  \
		.llseek = seq_lseek, .read = seq_read, .open = OPEN, .release = seq_release_private,              \
	}

MAPS_FOPS(proc_pid_maps_operations, pid_maps_open);
MAPS_FOPS(proc_tid_maps_operations, tid_maps_open);
MAPS_FOPS(proc_pid_smaps_operations, pid_smaps_open);
MAPS_FOPS(proc_tid_smaps_operations, tid_smaps_open);

enum clear_refs_types { CLEAR_REFS_ALL = 1, CLEAR_REFS_ANON, CLEAR_REFS_MAPPED, CLEAR_REFS_LAST };

static int clear_refs_pte(pte_t *ptep, unsigned long addr, unsigned long, mm_walk *walk)
{
	auto *vma = static_cast<vm_area_struct *>(walk->private_);
	pte_t pte = *ptep;
	if (!pte_present(pte))
		return 0;
	page *p = vm_normal_page(vma, addr, pte);
	if (!p)
		return 0;
	set_pte_at(vma->vm_mm, addr, ptep, pte_mkold(pte));
	clear_page_bit(p, PG_referenced);
	return 0;
}

static int clear_refs_pte_range(pgd_t *slot, unsigned long addr, unsigned long end, mm_walk *walk)
{
	return walk_table_then_yield(slot, addr, end, walk, clear_refs_pte);
}

static ssize_t clear_refs_write(file *f, const char *buf, size_t count, loff_t *)
{
	char buffer[13] = {};
	if (count > sizeof(buffer) - 1)
		count = sizeof(buffer) - 1;
	if (user_read_block(buffer, buf, count))
		return -EFAULT;
	int type;
	int err = kstrtoint(strim(buffer), 10, &type);
	if (err)
		return err;
	if (type < CLEAR_REFS_ALL || type >= CLEAR_REFS_LAST)
		return -EINVAL;
	task_struct *task = get_proc_task(file_inode(f));
	if (!task)
		return -ESRCH;
	if (mm_struct *mm = get_task_mm(task)) {
		down_read(&mm->mmap_sem);
		for (vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
			if ((type == CLEAR_REFS_ANON && vma->vm_file) || (type == CLEAR_REFS_MAPPED && !vma->vm_file))
				continue;
			mm_walk walk = {};
			walk.pmd_entry = clear_refs_pte_range;
			walk.mm = mm;
			walk.private_ = vma;
			walk_page_range(vma->vm_start, vma->vm_end, &walk);
		}
		flush_tlb_mm(mm);
		up_read(&mm->mmap_sem);
		mmput(mm);
	}
	put_task_struct(task);
	return ssize_t(count);
}

constinit const file_operations proc_clear_refs_operations = {
	.llseek = noop_llseek,
	.write = clear_refs_write,
};

/* One 64-bit entry per page: frame, page shift 12, and the file, swap and present bits. */
constexpr u64 PM_PAGE_SHIFT = u64(PAGE_SHIFT) << 55;
constexpr u64 PM_PRESENT = 1ull << 63, PM_SWAP = 1ull << 62, PM_FILE = 1ull << 61;
constexpr u64 PM_NOT_PRESENT = PM_PAGE_SHIFT;
/* A swapped page's frame: the area in the low 5 bits, the slot above. */
constexpr unsigned PM_SWAP_TYPE_BITS = 5;
constexpr unsigned PAGEMAP_ENTRIES = 1024;
constexpr unsigned long PAGEMAP_WALK = 4ul << 20;

struct pagemapread {
	unsigned pos;
	u64 *buffer;
	vm_area_struct *vma;
};

static int add_to_pagemap(u64 entry, pagemapread *pm)
{
	pm->buffer[pm->pos++] = entry;
	return pm->pos >= PAGEMAP_ENTRIES ? 1 : 0;
}

static int pagemap_pte_hole(unsigned long start, unsigned long end, mm_walk *walk)
{
	auto *pm = static_cast<pagemapread *>(walk->private_);
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE)
		if (int err = add_to_pagemap(PM_NOT_PRESENT, pm))
			return err;
	return 0;
}

static int pagemap_pte(pte_t *ptep, unsigned long addr, unsigned long, mm_walk *walk)
{
	auto *pm = static_cast<pagemapread *>(walk->private_);
	if (!pm->vma || addr >= pm->vma->vm_end)
		pm->vma = find_vma(walk->mm, addr);
	u64 entry = PM_NOT_PRESENT;
	pte_t pte = *ptep;
	if (!pm->vma || addr < pm->vma->vm_start) {
		/* Before the next area: nothing there. */
	} else if (pte_present(pte)) {
		entry = PM_PRESENT | PM_PAGE_SHIFT | pte_pfn(pte);
		page *p = vm_normal_page(pm->vma, addr, pte);
		if (p && !page_is_anon(p))
			entry |= PM_FILE;
	} else if (!pte_none(pte) && !pte_file(pte)) {
		unsigned long swap = pte_to_swp_entry(pte);
		entry = PM_SWAP | PM_PAGE_SHIFT | swp_type(swap) | u64(swp_offset(swap)) << PM_SWAP_TYPE_BITS;
	}
	return add_to_pagemap(entry, pm);
}

static ssize_t pagemap_read(file *f, char *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_proc_task(file_inode(f));
	if (!task)
		return -ESRCH;
	ssize_t ret = -EINVAL;
	if ((*ppos % 8) || (count % 8))
		goto out_task;
	ret = 0;
	if (!count)
		goto out_task;
	{
		pagemapread pm = {};
		pm.buffer = static_cast<u64 *>(kmalloc(PAGEMAP_ENTRIES * 8, GFP_KERNEL));
		ret = -ENOMEM;
		if (!pm.buffer)
			goto out_task;
		mm_struct *mm = mm_access(task, PTRACE_MODE_READ);
		ret = 0;
		if (IS_ERR(mm)) {
			ret = int(PTR_ERR(mm));
		} else if (mm) {
			/* In 64 bits: a far position must not wrap onto a low page. */
			u64 svpfn = u64(*ppos) / 8;
			unsigned long end = mm->task_size;
			unsigned long start = svpfn > end >> PAGE_SHIFT ? end : (unsigned long)svpfn << PAGE_SHIFT;
			mm_walk walk = {};
			walk.pte_entry = pagemap_pte;
			walk.pte_hole = pagemap_pte_hole;
			walk.mm = mm;
			walk.private_ = &pm;
			while (count && start < end) {
				pm.pos = 0;
				pm.vma = nullptr;
				unsigned long step = (start + PAGEMAP_WALK) & ~(PAGEMAP_WALK - 1);
				if (step < start || step > end)
					step = end;
				down_read(&mm->mmap_sem);
				int err = walk_page_range(start, step, &walk);
				up_read(&mm->mmap_sem);
				start = step;
				size_t len = pm.pos * 8 < count ? pm.pos * 8 : count;
				if (user_write_block(buf, pm.buffer, len)) {
					ret = -EFAULT;
					break;
				}
				ret += ssize_t(len);
				buf += len;
				count -= len;
				if (err < 0) {
					ret = err;
					break;
				}
				if (err > 0) /* the buffer filled: go on after what it holds */
					start = (unsigned long)((*ppos + ret) / 8) << PAGE_SHIFT;
			}
			if (ret > 0)
				*ppos += ret;
			mmput(mm);
		}
		kfree(pm.buffer);
	}
out_task:
	put_task_struct(task);
	return ret;
}

constinit const file_operations proc_pagemap_operations = {
	.llseek = mem_lseek,
	.read = pagemap_read,
};
