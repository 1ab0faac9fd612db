/*
 * Descriptor tables: allocation of the lowest free descriptor, growth,
 * the lookups by descriptor, dup and its companions, close-on-exec, and
 * the tables' copy at fork and release at exit.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/syscalls.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/fault.h>

// Maps small integers to open files for each files_struct. Readers load files->fdt once and index
// it under RCU. Writers claim a bit in open_fds first and fill the pointer slot later, so a set
// bit with a null slot means a descriptor that is reserved but not yet installed. When a
// descriptor lies past the end, a larger table is built, filled and published in place of the old
// one, which is freed after a grace period. No lock guards the tables: kernel code is not
// preempted and runs on one processor, so a stretch without sleeping is undisturbed, and whatever
// was read before a sleep must be read again after it.
constinit int sysctl_nr_open = 1024 * 1024;
constinit int sysctl_nr_open_min = NR_OPEN_DEFAULT;
/* The largest multiple of 32 whose pointer array size fits in 32 bits. */
constinit int sysctl_nr_open_max = 0x3fffffe0;

// Uses its own embedded arrays, like a table fresh from dup_fd. It is not slab memory, so its
// count must not reach 0: put_files_struct would then pass it to kmem_cache_free.
constinit files_struct init_files = {
	.count = 1,
	.fdt = &init_files.fdtab,
	.fdtab = {
		.max_fds = NR_OPEN_DEFAULT,
		.fd = &init_files.fd_array[0],
		.close_on_exec = init_files.close_on_exec_init,
		.open_fds = init_files.open_fds_init,
		.rcu = {},
		.next = nullptr,
	},
	.next_fd = 0,
	.close_on_exec_init = {},
	.open_fds_init = {},
	.fd_array = {},
};

constinit kmem_cache *files_cachep;

/* Tables with vmalloc'd arrays wait here for the work item: vfree sleeps, a grace period's callback may not. */
static constinit fdtable *fdtable_defer_list;
static void free_fdtable_work(work_item *);
static constinit DECLARE_WORK(fdtable_defer_work, free_fdtable_work);

static bool is_vmalloc_addr(const void *p)
{
	unsigned long a = (unsigned long)p;
	return a >= VMALLOC_START && a <= VMALLOC_END;
}

/* kmalloc up to 32 KB, vmalloc beyond it or when kmalloc fails. */
static void *alloc_fdmem(size_t size)
{
	if (size <= 32768) {
		// With 4-byte pointers, 32768 bytes hold 8192 slots, so a table of 16384 goes straight to
		// vmalloc. The warning is suppressed because a failure here still has the fallback below.
		void *p = kmalloc(size, GFP_KERNEL | __GFP_NOWARN);
		if (p)
			return p;
	}
	return vmalloc(size);
}

static void free_fdmem(void *p)
{
	if (is_vmalloc_addr(p))
		vfree(p);
	else
		kfree(p);
}

// close_on_exec is not freed separately, since it points into the open_fds allocation. The table
// embedded in a files_struct must not come here.
static void __free_fdtable(fdtable *fdt)
{
	free_fdmem(fdt->fd);
	free_fdmem(fdt->open_fds);
	kfree(fdt);
}

static void free_fdtable_work(work_item *)
{
	fdtable *list;
	{
		// The whole list is detached with interrupts off, as the grace period callback adds to it.
		// The freeing runs after the guard is gone, because vfree may sleep.
		guard<irqsave> g;
		list = fdtable_defer_list;
		fdtable_defer_list = nullptr;
	}
	while (list) {
		fdtable *next = list->next;
		__free_fdtable(list);
		list = next;
	}
}

static void free_fdtable_rcu(rcu_callback *head)
{
	fdtable *fdt = container_of(head, fdtable, rcu);
	// A table of the default size is the one embedded in files_struct and goes away with it;
	// expand_fdtable does not queue it.
	BUG_ON(fdt->max_fds <= NR_OPEN_DEFAULT);
	if (!is_vmalloc_addr(fdt->fd) && !is_vmalloc_addr(fdt->open_fds)) {
		kfree(fdt->fd);
		kfree(fdt->open_fds);
		kfree(fdt);
		return;
	}
	{
		guard<irqsave> g;
		fdt->next = fdtable_defer_list;
		fdtable_defer_list = fdt;
	}
	// One run of the work takes everything queued so far, so several tables linked before it runs
	// need no run of their own.
	schedule_work(&fdtable_defer_work);
}

static fdtable *alloc_fdtable(unsigned nr)
{
	/* 256 times a power of two: the pointer array grows in steps of 1 KB times a power of two. */
	unsigned k = fls(nr / 256);
	// The capacity exceeds nr: 255 gives fls(0) = 0 and 256 slots, 256 gives fls(1) = 1 and 512,
	// 1000 gives fls(3) = 2 and 1024.
	unsigned long cap = 256ul << k;
	// The limit caps the size, rounded up to whole bitmap words: with a limit of 600, nr = 550
	// asks for 1024 and gets 631 & ~31 = 608. The result may therefore be too small for nr if the
	// limit has dropped meanwhile, and callers must check max_fds.
	if (cap > (unsigned long)sysctl_nr_open)
		cap = ((unsigned long)sysctl_nr_open + 31) & ~31ul;
	fdtable *fdt = static_cast<fdtable *>(kmalloc(sizeof(fdtable), GFP_KERNEL));
	if (!fdt)
		return nullptr;
	fdt->max_fds = (unsigned)cap;
	fdt->fd = static_cast<file **>(alloc_fdmem(cap * sizeof(file *)));
	if (!fdt->fd)
		goto out_fdt;
	{
		// Each bitmap takes cap / 8 bytes: for 1024 slots the block is 256 bytes and close_on_exec
		// starts at byte 128.
		size_t bits = cap / 4 < 64 ? 64 : cap / 4; /* both bitmaps, the close-on-exec one second */
		char *data = static_cast<char *>(alloc_fdmem(bits));
		if (!data)
			goto out_arr;
		fdt->open_fds = reinterpret_cast<unsigned long *>(data);
		fdt->close_on_exec = reinterpret_cast<unsigned long *>(data + cap / 8);
	}
	fdt->next = nullptr;
	return fdt;
out_arr:
	free_fdmem(fdt->fd);
out_fdt:
	kfree(fdt);
	return nullptr;
}

/* Copies the old table's contents into a larger one; the rest is zeroed. */
static void copy_fdtable(fdtable *nfdt, const fdtable *ofdt)
{
	size_t cpy = ofdt->max_fds * sizeof(file *), set = (nfdt->max_fds - ofdt->max_fds) * sizeof(file *);
	memcpy(nfdt->fd, ofdt->fd, cpy);
	memset(reinterpret_cast<char *>(nfdt->fd) + cpy, 0, set);
	cpy = ofdt->max_fds / 8;
	set = (nfdt->max_fds - ofdt->max_fds) / 8;
	memcpy(nfdt->open_fds, ofdt->open_fds, cpy);
	memset(reinterpret_cast<char *>(nfdt->open_fds) + cpy, 0, set);
	memcpy(nfdt->close_on_exec, ofdt->close_on_exec, cpy);
	memset(reinterpret_cast<char *>(nfdt->close_on_exec) + cpy, 0, set);
}

/* 1 when the table was grown (the caller searches again), or an error. */
static int expand_fdtable(files_struct *files, unsigned nr)
{
	// Nothing read from the old table is kept across this call, which may sleep.
	fdtable *nfdt = alloc_fdtable(nr);
	if (!nfdt)
		return -ENOMEM;
	// expand_files compared nr with the limit before the allocation; the limit may have been
	// lowered since, leaving the new table too short.
	if (nr >= nfdt->max_fds) {
		__free_fdtable(nfdt);
		return -EMFILE;
	}
	fdtable *cur = files_fdtable(files);
	// Another task sharing the files may have grown the table during the allocation. The new one
	// is then dropped, and the result is still 1 so that the caller looks at the table afresh.
	if (nr >= cur->max_fds) {
		copy_fdtable(nfdt, cur);
		// The contents are copied before the pointer is published, so a reader sees either the old
		// table or a complete new one. The old one stays readable until the grace period ends.
		rcu_assign_pointer(files->fdt, nfdt);
		if (cur->max_fds > NR_OPEN_DEFAULT)
			call_rcu_sched(&cur->rcu, free_fdtable_rcu);
	} else {
		__free_fdtable(nfdt);
	}
	return 1;
}

/* 0 when nr fits already, 1 after growth, or an error. */
static int expand_files(files_struct *files, unsigned nr)
{
	if (nr < files_fdtable(files)->max_fds)
		return 0;
	if (nr >= (unsigned)sysctl_nr_open)
		return -EMFILE;
	return expand_fdtable(files, nr);
}

static void __set_close_on_exec(unsigned fd, fdtable *fdt) { __set_bit(fd, fdt->close_on_exec); }
static void __clear_close_on_exec(unsigned fd, fdtable *fdt) { __clear_bit(fd, fdt->close_on_exec); }

// Keeps the rule that no descriptor below next_fd is free: with 0 to 4 open and next_fd 5,
// releasing 1 lowers next_fd to 1.
static void __put_unused_fd(files_struct *files, unsigned fd)
{
	__clear_bit(fd, files_fdtable(files)->open_fds);
	if ((int)fd < files->next_fd)
		files->next_fd = fd;
}

// Reserves the lowest free descriptor in [start, end) and returns it with its slot still null. The
// caller must follow with fd_install, or with put_unused_fd to give it back.
int __alloc_fd(files_struct *files, unsigned start, unsigned end, unsigned flags)
{
	unsigned fd;
	fdtable *fdt;
	for (;;) {
		fdt = files_fdtable(files);
		fd = start;
		if ((int)fd < files->next_fd)
			fd = files->next_fd;
		// A full bitmap makes the search return max_fds, which then leads expand_files to grow the
		// table.
		if (fd < fdt->max_fds)
			fd = find_next_zero_bit(fdt->open_fds, fdt->max_fds, fd);
		if (fd >= end)
			return -EMFILE;
		// After growth the loop starts over, since the table is a new one and the descriptor may
		// have been taken during a sleep. A result of 0 means nothing slept, so fdt and fd still
		// hold for the lines after the loop.
		int error = expand_files(files, fd);
		if (error < 0)
			return error;
		if (!error)
			break;
	}
	// The hint moves only if the search covered everything from next_fd on. With next_fd 3 and
	// start 10, descriptors 3 to 9 may be free, so next_fd stays 3.
	if ((int)start <= files->next_fd)
		files->next_fd = fd + 1;
	__set_bit(fd, fdt->open_fds);
	if (flags & O_CLOEXEC)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	if (fdt->fd[fd]) {
		printk(KERN_WARNING "alloc_fd: slot %d not NULL!\n", fd);
		rcu_assign_pointer(fdt->fd[fd], nullptr);
	}
	return fd;
}

int get_unused_fd_flags(unsigned flags)
{
	return __alloc_fd(get_current()->files, 0, task_rlimit(get_current(), RLIMIT_NOFILE), flags);
}

void put_unused_fd(unsigned fd) { __put_unused_fd(get_current()->files, fd); }

// The table takes over the caller's reference to f; no new one is taken. The descriptor must be
// reserved and its slot empty.
void __fd_install(files_struct *files, unsigned fd, file *f)
{
	fdtable *fdt = files_fdtable(files);
	BUG_ON(fdt->fd[fd] != nullptr);
	rcu_assign_pointer(fdt->fd[fd], f);
}

void fd_install(unsigned fd, file *f) { __fd_install(get_current()->files, fd, f); }

int __close_fd(files_struct *files, unsigned fd)
{
	fdtable *fdt = files_fdtable(files);
	if (fd >= fdt->max_fds || !fdt->fd[fd])
		return -EBADF;
	file *f = fdt->fd[fd];
	// The slot and bits are cleared before filp_close, so the descriptor is gone and reusable even
	// when filp_close returns an error. A reserved descriptor with a null slot was refused above
	// with -EBADF and stays reserved.
	rcu_assign_pointer(fdt->fd[fd], nullptr);
	__clear_close_on_exec(fd, fdt);
	__put_unused_fd(files, fd);
	return filp_close(f, files);
}

// fd is not compared with max_fds here, so the caller must pass one that lies within the table.
void set_close_on_exec(unsigned fd, int flag)
{
	fdtable *fdt = files_fdtable(get_current()->files);
	if (flag)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
}

bool get_close_on_exec(unsigned fd)
{
	fdtable *fdt = files_fdtable(get_current()->files);
	return fd < fdt->max_fds && test_bit(fd, fdt->close_on_exec);
}

// The caller must have run expand_files for fd, as the slot is indexed without a check, and must
// not sleep between looking up f and calling this. next_fd needs no change: taking a descriptor
// cannot create a free one below it.
static int do_dup2(files_struct *files, file *f, unsigned fd, unsigned flags)
{
	fdtable *fdt = files_fdtable(files);
	file *tofree = fdt->fd[fd];
	/* Reserved by an open that has not installed it yet. */
	if (!tofree && test_bit(fd, fdt->open_fds))
		return -EBUSY;
	// The table's reference comes before the old file is closed. If the slot already held f, the
	// count goes up and down again instead of touching 0.
	get_file(f);
	rcu_assign_pointer(fdt->fd[fd], f);
	__set_bit(fd, fdt->open_fds);
	if (flags & O_CLOEXEC)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	if (tofree)
		filp_close(tofree, files);
	return fd;
}

// A null f closes fd instead. Otherwise the caller keeps its own reference, as do_dup2 takes one
// for the table, and success returns fd.
int replace_fd(unsigned fd, file *f, unsigned flags)
{
	files_struct *files = get_current()->files;
	if (!f)
		return __close_fd(files, fd);
	if (fd >= task_rlimit(get_current(), RLIMIT_NOFILE))
		return -EBADF;
	int err = expand_files(files, fd);
	if (err < 0)
		return err;
	return do_dup2(files, f, fd, flags);
}

// Takes no reference: the result holds only inside an RCU read section or while nothing can close
// the descriptor. The size and the array come from the same loaded table, so a replacement in
// between cannot mismatch them.
file *fcheck_files(files_struct *files, unsigned fd)
{
	fdtable *fdt = rcu_dereference(files->fdt);
	return fd < fdt->max_fds ? rcu_dereference(fdt->fd[fd]) : nullptr;
}

/* A reference unless the record is already on its way out (count 0). */
static bool get_file_unless_zero(file *f)
{
	int c = __atomic_load_n(&f->f_count, __ATOMIC_RELAXED);
	// A failed exchange reloads c with the current count, so the loop ends if that has become 0.
	while (c)
		if (__atomic_compare_exchange_n(&f->f_count, &c, c + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return true;
	return false;
}

// Files whose mode has a bit of mask are refused. The read section keeps the record's memory in
// place, since it too is freed after a grace period, so its count can be tested even if the last
// reference has just gone.
static file *__fget(unsigned fd, unsigned mask)
{
	files_struct *files = get_current()->files;
	rcu_read_lock();
	file *f = fcheck_files(files, fd);
	if (f && ((f->f_mode & mask) || !get_file_unless_zero(f)))
		f = nullptr;
	rcu_read_unlock();
	return f;
}

file *fget(unsigned fd) { return __fget(fd, FMODE_PATH); }
file *fget_raw(unsigned fd) { return __fget(fd, 0); }

// On success the caller owns a reference. A descriptor that is not open gives -EBADF, one with
// other operations -EINVAL, and the reference is put back in that case.
file *fget_of_kind(int fd, const file_operations *fops)
{
	file *f = fget((unsigned)fd);
	if (!f)
		return ERR_PTR<file>(-EBADF);
	if (f->f_op != fops) {
		fput(f);
		return ERR_PTR<file>(-EINVAL);
	}
	return f;
}

static file *__fget_light(unsigned fd, unsigned mask, int *fput_needed)
{
	files_struct *files = get_current()->files;
	*fput_needed = 0;
	// With a count of 1 no other task can close the descriptor, so the table's own reference is
	// enough until the current task closes it. A shared table needs a real reference, and
	// *fput_needed tells the caller to drop it.
	if (__atomic_load_n(&files->count, __ATOMIC_RELAXED) == 1) {
		file *f = fcheck_files(files, fd);
		return f && !(f->f_mode & mask) ? f : nullptr;
	}
	file *f = __fget(fd, mask);
	if (f)
		*fput_needed = 1;
	return f;
}

file *fget_light(unsigned fd, int *fput_needed) { return __fget_light(fd, FMODE_PATH, fput_needed); }
file *fget_raw_light(unsigned fd, int *fput_needed) { return __fget_light(fd, 0, fput_needed); }

int f_dupfd(unsigned from, file *f, unsigned flags)
{
	unsigned long limit = task_rlimit(get_current(), RLIMIT_NOFILE);
	if (from >= limit)
		return -EINVAL;
	int fd = __alloc_fd(get_current()->files, from, limit, flags);
	if (fd >= 0) {
		// The new slot needs a reference of its own, as the caller keeps the one behind f. It is
		// taken only once a descriptor has been obtained, so failure has nothing to undo.
		get_file(f);
		fd_install(fd, f);
	}
	return fd;
}

long sys_dup3(unsigned oldfd, unsigned newfd, int flags)
{
	files_struct *files = get_current()->files;
	if (flags & ~O_CLOEXEC)
		return -EINVAL;
	if (oldfd == newfd)
		return -EINVAL;
	if (newfd >= task_rlimit(get_current(), RLIMIT_NOFILE))
		return -EBADF;
	// Growth comes before the lookup because it may sleep, and a sibling could close oldfd
	// meanwhile. From the lookup to get_file in do_dup2 nothing sleeps, so f needs no reference
	// here. The growth error is reported after the check of oldfd, with -EMFILE turned into -EBADF
	// for a newfd out of range.
	int err = expand_files(files, newfd);
	file *f = fcheck_files(files, oldfd);
	if (!f)
		return -EBADF;
	if (err < 0)
		return err == -EMFILE ? -EBADF : err;
	return do_dup2(files, f, newfd, flags);
}

long sys_dup2(unsigned oldfd, unsigned newfd)
{
	// Equal descriptors succeed here if open, with the close-on-exec bit untouched, whereas
	// sys_dup3 answers -EINVAL.
	if (oldfd == newfd)
		return fcheck_files(get_current()->files, oldfd) ? (long)oldfd : -EBADF;
	return sys_dup3(oldfd, newfd, 0);
}

long sys_dup(unsigned fildes)
{
	file *f = fget_raw(fildes);
	if (!f)
		return -EBADF;
	int fd = get_unused_fd();
	if (fd < 0) {
		fput(f);
		return fd;
	}
	// The reference from fget_raw passes to the table, so only the failure path above drops it.
	fd_install(fd, f);
	return fd;
}

/* Descriptors to copy: whole words up to the last open one, at least 32. */
static unsigned count_open_files(const fdtable *fdt)
{
	unsigned words = fdt->max_fds / BITS_PER_LONG;
	while (words > 1 && !fdt->open_fds[words - 1])
		words--;
	return words * BITS_PER_LONG;
}

files_struct *dup_fd(files_struct *oldf, int *errorp)
{
	*errorp = -ENOMEM;
	files_struct *newf = static_cast<files_struct *>(kmem_cache_alloc(files_cachep, GFP_KERNEL));
	if (!newf)
		return nullptr;
	newf->count = 1;
	// The parent's hint could be wrong here, since descriptors it has reserved become free in the
	// copy. Starting at 0 costs just a longer first search.
	newf->next_fd = 0;
	fdtable *new_fdt = &newf->fdtab;
	new_fdt->max_fds = NR_OPEN_DEFAULT;
	new_fdt->close_on_exec = newf->close_on_exec_init;
	new_fdt->open_fds = newf->open_fds_init;
	new_fdt->fd = &newf->fd_array[0];
	new_fdt->next = nullptr;

	fdtable *old_fdt = files_fdtable(oldf);
	unsigned open_files = count_open_files(old_fdt);
	// The copy is sized by what is open, not by the parent's capacity: a parent with 1024 slots
	// and 40 as its highest descriptor counts 64, and alloc_fdtable(63) gives 256. The test is
	// repeated because the count may have risen during the allocation; a table that is now too
	// small is freed at the top of the loop.
	while (open_files > new_fdt->max_fds) {
		if (new_fdt != &newf->fdtab)
			__free_fdtable(new_fdt);
		new_fdt = alloc_fdtable(open_files - 1);
		if (!new_fdt)
			goto out_release;
		if (new_fdt->max_fds < open_files) {
			__free_fdtable(new_fdt);
			*errorp = -EMFILE;
			goto out_release;
		}
		/* The allocation may have slept while the old table grew. */
		old_fdt = files_fdtable(oldf);
		open_files = count_open_files(old_fdt);
	}
	memcpy(new_fdt->open_fds, old_fdt->open_fds, open_files / 8);
	memcpy(new_fdt->close_on_exec, old_fdt->close_on_exec, open_files / 8);
	for (unsigned i = 0; i < open_files; i++) {
		file *f = old_fdt->fd[i];
		if (f)
			get_file(f);
		else
			__clear_bit(i, new_fdt->open_fds); /* reserved by a sibling's unfinished open: free here */
		new_fdt->fd[i] = f;
	}
	{
		size_t size = (new_fdt->max_fds - open_files) * sizeof(file *);
		// The memory came uncleared, and __fd_install requires empty slots. With 256 slots and 64
		// copied, this clears 192 pointers and 24 bytes of each bitmap.
		memset(&new_fdt->fd[open_files], 0, size);
		size = (new_fdt->max_fds - open_files) / 8;
		memset(reinterpret_cast<char *>(new_fdt->open_fds) + open_files / 8, 0, size);
		memset(reinterpret_cast<char *>(new_fdt->close_on_exec) + open_files / 8, 0, size);
	}
	rcu_assign_pointer(newf->fdt, new_fdt);
	return newf;

out_release:
	kmem_cache_free(files_cachep, newf);
	return nullptr;
}

int copy_files(unsigned long clone_flags, task_struct *tsk)
{
	files_struct *oldf = get_current()->files;
	if (!oldf)
		return 0;
	// Sharing only raises the count; tsk->files is not written, so it must already hold the
	// parent's pointer.
	if (clone_flags & CLONE_FILES) {
		__atomic_fetch_add(&oldf->count, 1, __ATOMIC_RELAXED);
		return 0;
	}
	int error;
	files_struct *newf = dup_fd(oldf, &error);
	if (!newf)
		return error;
	tsk->files = newf;
	return 0;
}

// Pair a non-null result with put_files_struct. While the extra count is held, __fget_light takes
// full references.
files_struct *get_files_struct(task_struct *task)
{
	files_struct *files = task->files;
	if (files)
		__atomic_fetch_add(&files->count, 1, __ATOMIC_RELAXED);
	return files;
}

static void close_files(files_struct *files)
{
	fdtable *fdt = files_fdtable(files);
	for (unsigned j = 0; j < fdt->max_fds; j += BITS_PER_LONG) {
		unsigned long set = fdt->open_fds[j / BITS_PER_LONG];
		// Bit k of the word at j is descriptor j + k: a word of 0x5 at j = 32 closes 32 and 34.
		// Reserved descriptors have a null slot and are passed over.
		for (unsigned i = j; set; i++, set >>= 1) {
			if (!(set & 1))
				continue;
			file *f = __atomic_exchange_n(&fdt->fd[i], nullptr, __ATOMIC_ACQ_REL);
			if (f) {
				filp_close(f, files);
				_cond_resched();
			}
		}
	}
}

void put_files_struct(files_struct *files)
{
	if (__atomic_sub_fetch(&files->count, 1, __ATOMIC_ACQ_REL))
		return;
	close_files(files);
	/* The last user is gone: no lookup can be reading a replaced table, only the current one. */
	fdtable *fdt = files_fdtable(files);
	if (fdt != &files->fdtab)
		__free_fdtable(fdt);
	kmem_cache_free(files_cachep, files);
}

void reset_files_struct(files_struct *files)
{
	task_struct *tsk = get_current();
	files_struct *old = tsk->files;
	// The new table, whose reference the task takes over, is in place before the old one is
	// released, as closing its files may sleep.
	tsk->files = files;
	put_files_struct(old);
}

void exit_files(task_struct *tsk)
{
	files_struct *files = tsk->files;
	if (files) {
		// Cleared first, so that get_files_struct finds null and cannot revive a structure being
		// torn down.
		tsk->files = nullptr;
		put_files_struct(files);
	}
}

void do_close_on_exec(files_struct *files)
{
	for (unsigned i = 0;; i++) {
		fdtable *fdt = files_fdtable(files); /* closing may sleep and the table grow */
		unsigned fd = i * BITS_PER_LONG;
		if (fd >= fdt->max_fds)
			break;
		unsigned long set = fdt->close_on_exec[i];
		if (!set)
			continue;
		// The word is cleared as a whole, and the saved copy in set drives the closing, so bits
		// set while filp_close sleeps are not mistaken for the old ones.
		fdt->close_on_exec[i] = 0;
		for (; set; fd++, set >>= 1) {
			if (!(set & 1))
				continue;
			file *f = fdt->fd[fd];
			if (!f)
				continue;
			rcu_assign_pointer(fdt->fd[fd], nullptr);
			__put_unused_fd(files, fd);
			filp_close(f, files);
			_cond_resched();
			// The next slot must be read from the table now in force.
			fdt = files_fdtable(files);
		}
	}
}

// Calls f for the open descriptors from n upwards and stops at the first nonzero result, which it
// returns. The table is fetched again after each call, as f may sleep; no reference is taken on
// the file it is given.
int iterate_fd(files_struct *files, unsigned n, int (*f)(const void *, file *, unsigned), const void *arg)
{
	if (!files)
		return 0;
	for (fdtable *fdt = files_fdtable(files); n < fdt->max_fds; n++, fdt = files_fdtable(files)) {
		file *file = fdt->fd[n];
		if (!file)
			continue;
		int res = f(arg, file, n);
		if (res)
			return res;
	}
	return 0;
}

void files_defer_init()
{
	fdtable_defer_list = nullptr;
	// At 4 bytes a pointer this makes an array of 0xffffff80 bytes.
	sysctl_nr_open_max = 0x3fffffe0;
}
