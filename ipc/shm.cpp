/*
 * System V shared memory: a segment is a tmpfs file on the internal
 * mount, attached as a shared mapping of a file of its own that shares
 * the segment's page cache. Attachment counting, removal and destruction
 * run under the table's semaphore held for writing, so a segment is never
 * destroyed while an attach holds it.
 */
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/shmem_fs.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include "../mm/internal.h"
#include "util.h"

namespace {

// One segment, from newseg until shm_destroy. Creation, through ipcget, makes the record and its
// tmpfs file; do_shmat wraps that file in an attachment file, and shm_open and shm_close then
// count the mappings. Whichever path drops the count to zero asks shm_may_destroy whether the
// segment goes too, so the table's entry, the file and the page total are given up together in
// shm_destroy.
struct shmid_kernel {
	ipc_object_perm shm_perm;
	file *shm_file;
	// Mappings of the segment plus do_shmat calls still in progress. While it is above zero the
	// record and shm_file stay valid, even after IPC_RMID.
	unsigned long shm_nattch;
	// Bytes as requested, not rounded; ns->shm_tot counts pages, so pages_of converts at both
	// creation and destruction and the two must agree.
	unsigned long shm_segsz;
	u32 shm_atim, shm_dtim, shm_ctim;
	int shm_cprid, shm_lprid;
	user_record *mlock_user; /* charged while locked */
	task_struct *shm_creator; /* cleared when it exits */
};

/* The private record of an attachment file. */
struct shm_file_data {
	// The segment is looked up again by id on each open and close of a mapping, rather than
	// through a stored pointer to its record.
	int id;
	ipc_namespace *ns;
	::file *file; /* the segment's */
	// Saved by shm_mmap before it installs shm_vm_ops, so that shm_fault can reach the real
	// handler.
	const vm_operations_struct *vm_ops; /* what the segment's file installed */
};

constexpr unsigned long SHMMIN = 1;

ipc_ids *shm_ids(ipc_namespace *ns) { return &ns->ids[IPC_SHM_IDS]; }
u32 now() { return (u32)get_seconds(); }
shm_file_data *shm_file_data_of(file *f) { return static_cast<shm_file_data *>(f->private_data); }
/* Rounded up without wrapping: a size within a page of 4 GB is a million pages, not none. */
unsigned long pages_of(unsigned long bytes) { return (bytes >> PAGE_SHIFT) + ((bytes & ~PAGE_MASK) != 0); }

shmid_kernel *shm_lock(ipc_namespace *ns, int id)
{
	ipc_object_perm *ipcp = ipc_lock(shm_ids(ns), id);
	return IS_ERR(ipcp) ? reinterpret_cast<shmid_kernel *>(ipcp) : container_of(ipcp, shmid_kernel, shm_perm);
}

shmid_kernel *shm_lock_check(ipc_namespace *ns, int id)
{
	ipc_object_perm *ipcp = ipc_lock_check(shm_ids(ns), id);
	return IS_ERR(ipcp) ? reinterpret_cast<shmid_kernel *>(ipcp) : container_of(ipcp, shmid_kernel, shm_perm);
}

/* The table's semaphore is held for writing. */
void shm_destroy(ipc_namespace *ns, shmid_kernel *shp)
{
	// The page total is reduced while shp is still held, since the size is read from it. ipc_rmid
	// then takes the segment out of the table before its file is unlocked and released, and the
	// record's own reference goes last because mlock_user and shm_file are read from it.
	ns->shm_tot -= pages_of(shp->shm_segsz);
	ipc_rmid(shm_ids(ns), &shp->shm_perm);
	file *f = shp->shm_file;
	shmem_lock(f, 0, shp->mlock_user);
	fput(f);
	ipc_rcu_putref(shp);
}

// Needs both no attachments and a reason to go: a namespace that forces removal, or an earlier
// IPC_RMID that set SHM_DEST. An unattached segment with neither persists until someone removes
// it.
bool shm_may_destroy(ipc_namespace *ns, const shmid_kernel *shp)
{
	return shp->shm_nattch == 0 && (ns->shm_rmid_forced || (shp->shm_perm.mode & SHM_DEST));
}

// Runs for a new mapping, called by shm_mmap, and when the memory manager duplicates or splits
// one. The lookup can't fail in a consistent table: the existing mapping, or do_shmat's temporary
// count, already keeps the segment.
void shm_open(vm_area_struct *vma)
{
	shm_file_data *sfd = shm_file_data_of(vma->vm_file);
	shmid_kernel *shp = shm_lock(sfd->ns, sfd->id);
	BUG_ON(IS_ERR(shp));
	shp->shm_atim = now();
	shp->shm_lprid = get_current()->tgid;
	shp->shm_nattch++;
}

void shm_close(vm_area_struct *vma)
{
	shm_file_data *sfd = shm_file_data_of(vma->vm_file);
	ipc_namespace *ns = sfd->ns;
	// Held for writing from before the decrement until after the destroy decision, as shm_destroy
	// requires. Callers that unmap hold mmap_sem here, so the order is mmap_sem first, then this
	// semaphore.
	down_write(&shm_ids(ns)->rw_mutex);
	shmid_kernel *shp = shm_lock(ns, sfd->id);
	BUG_ON(IS_ERR(shp));
	shp->shm_lprid = get_current()->tgid;
	shp->shm_dtim = now();
	shp->shm_nattch--;
	if (shm_may_destroy(ns, shp))
		shm_destroy(ns, shp);
	up_write(&shm_ids(ns)->rw_mutex);
}

int shm_fault(vm_area_struct *vma, vm_fault *vmf)
{
	// The segment's handler is given the attachment's vma unchanged. That works because do_shmat
	// builds the attachment file on the segment's own path and mapping.
	return shm_file_data_of(vma->vm_file)->vm_ops->fault(vma, vmf);
}

const vm_operations_struct shm_vm_ops = {
	.open = shm_open,
	.close = shm_close,
	.fault = shm_fault,
};

int shm_mmap(file *f, vm_area_struct *vma)
{
	shm_file_data *sfd = shm_file_data_of(f);
	int ret = sfd->file->f_op->mmap(sfd->file, vma);
	if (ret)
		return ret;
	// The order matters: the segment's mmap has just set vma->vm_ops, and saving it after the
	// replacement would make shm_fault call itself.
	sfd->vm_ops = vma->vm_ops;
	vma->vm_ops = &shm_vm_ops;
	// Mapping a file doesn't call the open operation for the first vma, so its attachment is
	// counted by hand. On the error return above nothing has been counted.
	shm_open(vma);
	return 0;
}

int shm_release(inode *, file *f)
{
	// Only the private record is freed. It holds no reference on the segment's file, whose
	// lifetime follows shm_nattch instead.
	kfree(shm_file_data_of(f));
	f->private_data = nullptr;
	return 0;
}

int shm_fsync(file *f, loff_t start, loff_t end, int datasync)
{
	file *seg = shm_file_data_of(f)->file;
	if (!seg->f_op->fsync)
		return -EINVAL;
	return seg->f_op->fsync(seg, start, end, datasync);
}

long shm_fallocate(file *f, int mode, loff_t offset, loff_t len)
{
	file *seg = shm_file_data_of(f)->file;
	if (!seg->f_op->fallocate)
		return -EOPNOTSUPP;
	return seg->f_op->fallocate(seg, mode, offset, len);
}

unsigned long shm_get_unmapped_area(file *f, unsigned long addr, unsigned long len, unsigned long pgoff,
				    unsigned long flags)
{
	file *seg = shm_file_data_of(f)->file;
	if (seg->f_op->get_unmapped_area)
		return seg->f_op->get_unmapped_area(seg, addr, len, pgoff, flags);
	// Falls back to the process's default placement when the segment's file has no preference of
	// its own.
	return get_current()->mm->get_unmapped_area(seg, addr, len, pgoff, flags);
}

loff_t shm_llseek(file *f, loff_t, int) { return f->f_pos; }

const file_operations shm_file_operations = {
	.llseek = shm_llseek,
	.mmap = shm_mmap,
	.release = shm_release,
	.fsync = shm_fsync,
	.get_unmapped_area = shm_get_unmapped_area,
	.fallocate = shm_fallocate,
};

int newseg(ipc_namespace *ns, ipc_params *params)
{
	s32 key = params->key;
	int shmflg = params->flg;
	// Undoes the cast to int made in sys_shmget: 3 GB arrives as a negative number and becomes
	// 0xC0000000 again here.
	unsigned long size = (unsigned)params->size;
	unsigned long numpages = pages_of(size);
	if (size < SHMMIN || size > ns->shm_ctlmax)
		return -EINVAL;
	// The first comparison catches a sum that wraps around, which would otherwise look small
	// enough to pass the limit.
	if (ns->shm_tot + numpages < ns->shm_tot || ns->shm_tot + numpages > ns->shm_ctlall)
		return -ENOSPC;
	auto *shp = static_cast<shmid_kernel *>(ipc_rcu_alloc(sizeof(shmid_kernel)));
	if (!shp)
		return -ENOMEM;
	shp->shm_perm.key = key;
	shp->shm_perm.mode = (u16)(shmflg & 0777);
	shp->mlock_user = nullptr;
	int error;
	if (shmflg & SHM_HUGETLB) {
		error = -EINVAL;
		goto no_file;
	}
	{
		// Four letters, eight hex digits and the terminator make exactly 13. The enclosing braces
		// keep f and id out of scope at no_file, because C++ forbids a goto past their
		// initialisation.
		char name[13];
		snprintf(name, sizeof(name), "SYSV%08x", (unsigned)key);
		unsigned long acctflag = 0;
		// SHM_NORESERVE is honoured only when overcommit isn't strict; under OVERCOMMIT_NEVER the
		// pages are accounted as usual.
		if ((shmflg & SHM_NORESERVE) && sysctl_overcommit_memory != OVERCOMMIT_NEVER)
			acctflag = VM_NORESERVE;
		file *f = shmem_file_setup(name, (loff_t)size, acctflag);
		if (IS_ERR(f)) {
			error = (int)PTR_ERR(f);
			goto no_file;
		}
		int id = ipc_addid(shm_ids(ns), &shp->shm_perm, ns->shm_ctlmni);
		if (id < 0) {
			error = id;
			// The table hasn't taken the segment, so the file is dropped here and the record at
			// no_file.
			fput(f);
			goto no_file;
		}
		shp->shm_cprid = get_current()->tgid;
		shp->shm_lprid = 0;
		shp->shm_atim = shp->shm_dtim = 0;
		shp->shm_ctim = now();
		shp->shm_segsz = size;
		shp->shm_nattch = 0;
		shp->shm_file = f;
		shp->shm_creator = get_current();
		file_inode(f)->i_ino = (unsigned long)shp->shm_perm.id;
		ns->shm_tot += numpages;
		return shp->shm_perm.id;
	}
no_file:
	ipc_rcu_putref(shp);
	return error;
}

int shm_security(ipc_object_perm *, int) { return 0; }

// Checks a segment found by key against the size asked for. Asking for less is fine, and a size of
// 0 passes for any existing segment.
int shm_more_checks(ipc_object_perm *ipcp, ipc_params *params)
{
	shmid_kernel *shp = container_of(ipcp, shmid_kernel, shm_perm);
	return shp->shm_segsz < (unsigned)params->size ? -EINVAL : 0;
}

const ipc_ops shm_ops = { newseg, shm_security, shm_more_checks };

void fill_shmid64(shmid_kernel *shp, shmid64_ds *out)
{
	// Clears padding and fields not set below; the whole structure is copied to the user and would
	// otherwise carry stale stack bytes.
	memset(out, 0, sizeof(*out));
	kernel_to_ipc64_perm(&shp->shm_perm, &out->shm_perm);
	out->shm_segsz = (u32)shp->shm_segsz;
	out->shm_atime = shp->shm_atim;
	out->shm_dtime = shp->shm_dtim;
	out->shm_ctime = shp->shm_ctim;
	out->shm_cpid = shp->shm_cprid;
	out->shm_lpid = shp->shm_lprid;
	out->shm_nattch = (u32)shp->shm_nattch;
}

long copy_shmid_to_user(void *buf, shmid64_ds *in, int version)
{
	if (version == IPC_64)
		return user_write_block(buf, in, sizeof(*in)) ? -EFAULT : 0;
	if (version != IPC_OLD)
		return -EINVAL;
	shmid_ds out = {};
	ipc64_perm_to_ipc_perm(&in->shm_perm, &out.shm_perm);
	out.shm_segsz = in->shm_segsz;
	out.shm_atime = in->shm_atime;
	out.shm_dtime = in->shm_dtime;
	out.shm_ctime = in->shm_ctime;
	out.shm_cpid = in->shm_cpid;
	out.shm_lpid = in->shm_lpid;
	// The old layout has 16 bits for the count, so 65537 attachments read back as 1.
	out.shm_nattch = (u16)in->shm_nattch;
	return user_write_block(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

long copy_shmid_from_user(shmid64_ds *out, void *buf, int version)
{
	if (version == IPC_64)
		return user_read_block(out, buf, sizeof(*out)) ? -EFAULT : 0;
	if (version != IPC_OLD)
		return -EINVAL;
	shmid_ds in;
	if (user_read_block(&in, buf, sizeof(in)))
		return -EFAULT;
	// The old layout supplies just the owner, group and mode, which are what IPC_SET changes; the
	// rest of out keeps the zeroes the caller gave it.
	out->shm_perm.uid = in.shm_perm.uid;
	out->shm_perm.gid = in.shm_perm.gid;
	out->shm_perm.mode = in.shm_perm.mode;
	return 0;
}

long copy_shminfo_to_user(void *buf, shminfo64 *in, int version)
{
	if (version == IPC_64)
		return user_write_block(buf, in, sizeof(*in)) ? -EFAULT : 0;
	if (version != IPC_OLD)
		return -EINVAL;
	shminfo out;
	// The old field is signed, so a larger limit is capped: 3 GB is reported as 2147483647 instead
	// of a negative number.
	out.shmmax = in->shmmax > 0x7fffffffu ? 0x7fffffff : (s32)in->shmmax;
	out.shmmin = (s32)in->shmmin;
	out.shmmni = (s32)in->shmmni;
	out.shmseg = (s32)in->shmseg;
	out.shmall = (s32)in->shmall;
	return user_write_block(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

/* Visits every segment in slot order; fn may destroy the one it is given. */
template <typename Fn> void for_each_segment(ipc_namespace *ns, Fn fn)
{
	ipc_ids *ids = shm_ids(ns);
	// A copy of the count taken at the start, so destroying segments on the way doesn't shorten
	// the walk. It also ends the loop after the last used slot: with two segments in slots 0 and
	// 5, slots past 5 aren't probed.
	int left = ids->in_use;
	for (int slot = 0; left > 0 && slot < IPCMNI; slot++) {
		auto *perm = static_cast<ipc_object_perm *>(idr_find(&ids->ipcs_idr, slot));
		if (!perm)
			continue;
		left--;
		fn(container_of(perm, shmid_kernel, shm_perm));
	}
}

long shmctl_info(ipc_namespace *ns, int cmd, int version, void *buf)
{
	long err;
	if (cmd == IPC_INFO) {
		shminfo64 info = {};
		info.shmmni = info.shmseg = (u32)ns->shm_ctlmni;
		info.shmmax = (u32)ns->shm_ctlmax;
		info.shmall = (u32)ns->shm_ctlall;
		info.shmmin = SHMMIN;
		err = copy_shminfo_to_user(buf, &info, version);
		if (err)
			return err;
	} else {
		shm_info info = {};
		down_read(&shm_ids(ns)->rw_mutex);
		info.used_ids = shm_ids(ns)->in_use;
		for_each_segment(ns, [&info](shmid_kernel *shp) {
			inode *i = file_inode(shp->shm_file);
			info.shm_rss += (u32)i->i_mapping->nrpages;
			info.shm_swp += (u32)SHMEM_I(i)->swapped;
		});
		info.shm_tot = (u32)ns->shm_tot;
		// Released before writing to the user's buffer. A page fault there may need mmap_sem,
		// which sys_shmdt holds while shm_close waits for this semaphore, and the opposite order
		// could deadlock.
		up_read(&shm_ids(ns)->rw_mutex);
		if (user_write_block(buf, &info, sizeof(info)))
			return -EFAULT;
	}
	down_read(&shm_ids(ns)->rw_mutex);
	int max_id = ipc_get_maxid(shm_ids(ns));
	up_read(&shm_ids(ns)->rw_mutex);
	// The result is the highest slot in use, for callers that go on to walk the slots with
	// SHM_STAT. An empty table gives a negative value, reported as 0.
	return max_id < 0 ? 0 : max_id;
}

long shmctl_stat(ipc_namespace *ns, int shmid, int cmd, int version, void *buf)
{
	// SHM_STAT takes a slot index, so its lookup skips the check of the full id and the call
	// returns the id it found. IPC_STAT takes the id itself and returns 0.
	shmid_kernel *shp = cmd == SHM_STAT ? shm_lock(ns, shmid) : shm_lock_check(ns, shmid);
	if (IS_ERR(shp))
		return PTR_ERR(shp);
	if (ipcperms(ns, &shp->shm_perm, S_IRUGO))
		return -EACCES;
	shmid64_ds tbuf;
	fill_shmid64(shp, &tbuf);
	long result = cmd == SHM_STAT ? shp->shm_perm.id : 0;
	long err = copy_shmid_to_user(buf, &tbuf, version);
	return err ? err : result;
}

long shmctl_lock(ipc_namespace *ns, int shmid, int cmd)
{
	shmid_kernel *shp = shm_lock_check(ns, shmid);
	if (IS_ERR(shp))
		return PTR_ERR(shp);
	const cred *c = current_cred();
	// Without the capability the caller must own or have created the segment, and locking further
	// needs a nonzero memlock limit. Unlocking is allowed with a limit of zero.
	if (!ns_capable(ns->user_ns, CAP_IPC_LOCK)) {
		if (c->euid != shp->shm_perm.uid && c->euid != shp->shm_perm.cuid)
			return -EPERM;
		if (cmd == SHM_LOCK && !task_rlimit(get_current(), RLIMIT_MEMLOCK))
			return -EPERM;
	}
	file *f = shp->shm_file;
	if (cmd == SHM_LOCK) {
		int err = shmem_lock(f, 1, c->user);
		// A repeated SHM_LOCK leaves the first user recorded, so the unlock is credited to the one
		// who was charged.
		if (!err && !(shp->shm_perm.mode & SHM_LOCKED)) {
			shp->shm_perm.mode |= SHM_LOCKED;
			shp->mlock_user = c->user;
		}
		return err;
	}
	if (!(shp->shm_perm.mode & SHM_LOCKED))
		return 0;
	shmem_lock(f, 0, shp->mlock_user);
	shp->shm_perm.mode &= ~SHM_LOCKED;
	shp->mlock_user = nullptr;
	// The extra reference keeps the file alive while its pages are made evictable again, even if
	// the segment is removed meanwhile; shp isn't touched after this point.
	get_file(f);
	shmem_unlock_mapping(f->f_mapping);
	fput(f);
	return 0;
}

/* IPC_SET and IPC_RMID: the owner's commands. */
long shmctl_down(ipc_namespace *ns, int shmid, int cmd, int version, void *buf)
{
	shmid64_ds shmid64 = {};
	if (cmd == IPC_SET) {
		// Read before ipcctl_pre_down takes the semaphore, so a fault on the user's page doesn't
		// happen under it.
		long err = copy_shmid_from_user(&shmid64, buf, version);
		if (err)
			return err;
	}
	ipc_ids *ids = shm_ids(ns);
	// On success this returns with the table's semaphore held for writing, released at the end of
	// the function. On failure it is no longer held, hence the plain return.
	ipc_object_perm *ipcp = ipcctl_pre_down(ns, ids, shmid, cmd, &shmid64.shm_perm, 0);
	if (IS_ERR(ipcp))
		return PTR_ERR(ipcp);
	shmid_kernel *shp = container_of(ipcp, shmid_kernel, shm_perm);
	long err = 0;
	if (cmd == IPC_RMID) {
		/* Attached: hidden from lookups by key at once, destroyed at the last detach. */
		if (shp->shm_nattch) {
			shp->shm_perm.mode |= SHM_DEST;
			// Only the key is given up. The id still finds the segment, so a process that knows it
			// can attach until the last detach.
			shp->shm_perm.key = IPC_PRIVATE;
		} else {
			shm_destroy(ns, shp);
		}
	} else if (!(err = ipc_update_perm(&shmid64.shm_perm, ipcp))) {
		shp->shm_ctim = now();
	}
	up_write(&ids->rw_mutex);
	return err;
}

/* Whether [addr, addr + size) meets a mapping. */
bool meets_a_mapping(mm_struct *mm, unsigned long addr, unsigned long size)
{
	// find_vma returns the first mapping that ends above addr, so only its start needs testing.
	// For addr 0x10000 and size 0x2000, a mapping starting at 0x12000 doesn't meet the range.
	vm_area_struct *vma = find_vma(mm, addr);
	return vma && vma->vm_start < addr + size;
}

/* Whether vma is an attachment (or a fragment of one) placed at its page offset from addr. */
bool is_attachment_at(const vm_area_struct *vma, unsigned long addr)
{
	// With 4 KB pages, a fragment starting at addr + 0x3000 matches if its page offset is 3. A
	// mapping that starts below addr gives a huge unsigned quotient and so doesn't match a normal
	// offset.
	return vma->vm_ops == &shm_vm_ops && (vma->vm_start - addr) / PAGE_SIZE == vma->vm_pgoff;
}

int sysvipc_shm_proc_show(seq_file *s, void *it)
{
	auto *shp = static_cast<shmid_kernel *>(it);
	inode *i = file_inode(shp->shm_file);
	unsigned long rss = i->i_mapping->nrpages << PAGE_SHIFT;
	unsigned long swp = SHMEM_I(i)->swapped << PAGE_SHIFT;
	return seq_printf(s, "%10d %10d  %4o %10lu %5u %5u  %5lu %5u %5u %5u %5u %10lu %10lu %10lu %10lu %10lu\n",
			  shp->shm_perm.key, shp->shm_perm.id, shp->shm_perm.mode, shp->shm_segsz,
			  (unsigned)shp->shm_cprid, (unsigned)shp->shm_lprid, shp->shm_nattch, shp->shm_perm.uid,
			  shp->shm_perm.gid, shp->shm_perm.cuid, shp->shm_perm.cgid, (unsigned long)shp->shm_atim,
			  (unsigned long)shp->shm_dtim, (unsigned long)shp->shm_ctim, rss, swp);
}

} // namespace

long sys_shmget(s32 key, size_t size, int shmflg)
{
	ipc_namespace *ns = current_ipc_ns();
	ipc_params params = { key, shmflg, (int)size };
	return ipcget(ns, shm_ids(ns), &shm_ops, &params);
}

// Returns 0 or an error and passes the address through raddr, since a high address returned
// directly could be taken for a negative error. raddr is meaningful only on success.
long do_shmat(int shmid, unsigned long shmaddr, int shmflg, unsigned long *raddr, unsigned long shmlba)
{
	if (shmid < 0)
		return -EINVAL;
	unsigned long addr = shmaddr, flags;
	if (addr) {
		// shmlba must be a power of two for this mask. With 0x1000, address 0x12345 is refused, or
		// becomes 0x12000 under SHM_RND.
		if (addr & (shmlba - 1)) {
			if (!(shmflg & SHM_RND))
				return -EINVAL;
			addr &= ~(shmlba - 1);
			/* A caller that named an address never gets a fixed mapping at 0 from the rounding. */
			if (!addr)
				return -EINVAL;
		}
		flags = MAP_SHARED | MAP_FIXED;
	} else {
		if (shmflg & SHM_REMAP)
			return -EINVAL;
		flags = MAP_SHARED;
	}
	unsigned long prot;
	short acc_mode;
	unsigned f_mode;
	if (shmflg & SHM_RDONLY) {
		prot = PROT_READ;
		// acc_mode asks for the right in all three permission classes, and ipcperms picks the
		// class that fits the caller.
		acc_mode = S_IRUGO;
		f_mode = FMODE_READ;
	} else {
		prot = PROT_READ | PROT_WRITE;
		acc_mode = S_IRUGO | S_IWUGO;
		f_mode = FMODE_READ | FMODE_WRITE;
	}
	if (shmflg & SHM_EXEC) {
		prot |= PROT_EXEC;
		acc_mode |= 0111;
	}
	ipc_namespace *ns = current_ipc_ns();
	shmid_kernel *shp = shm_lock_check(ns, shmid);
	if (IS_ERR(shp))
		return PTR_ERR(shp);
	if (ipcperms(ns, &shp->shm_perm, acc_mode))
		return -EACCES;
	/* The attachment count keeps the segment while this call sleeps. */
	path p = shp->shm_file->f_path;
	path_get(&p);
	// From 0, the count goes to 1 here, to 2 when shm_mmap opens the mapping, and back to 1 at
	// out_nattch. If mapping fails it returns to 0.
	shp->shm_nattch++;
	unsigned long size = (unsigned long)i_size_read(p.dentry->d_inode);
	long err = -ENOMEM;
	auto *sfd = static_cast<shm_file_data *>(kmalloc(sizeof(shm_file_data), GFP_KERNEL | __GFP_ZERO));
	if (!sfd) {
		path_put(&p);
		goto out_nattch;
	}
	{
		// On success the file takes over the path reference, so path_put appears only on the
		// failure paths.
		file *f = alloc_file(&p, f_mode, &shm_file_operations);
		if (IS_ERR(f)) {
			err = PTR_ERR(f);
			kfree(sfd);
			path_put(&p);
			goto out_nattch;
		}
		f->private_data = sfd;
		// Shares the segment's page cache, so every attachment sees the same pages.
		f->f_mapping = shp->shm_file->f_mapping;
		sfd->id = shp->shm_perm.id;
		sfd->ns = ns;
		sfd->file = shp->shm_file;
		mm_struct *mm = get_current()->mm;
		unsigned long populate = 0;
		down_write(&mm->mmap_sem);
		err = -EINVAL;
		/* Without SHM_REMAP nothing is mapped over, and the stack keeps at least 4 pages of room. */
		if (addr && !(shmflg & SHM_REMAP) &&
		    (meets_a_mapping(mm, addr, size) ||
		     (addr < mm->start_stack && addr > mm->start_stack - size - PAGE_SIZE * 5))) {
			up_write(&mm->mmap_sem);
		} else {
			addr = do_mmap_pgoff(f, addr, size, prot, flags, 0, &populate);
			*raddr = addr;
			err = IS_ERR_VALUE(addr) ? (long)addr : 0;
			up_write(&mm->mmap_sem);
			if (!err && populate)
				populate_range(mm, addr, populate);
		}
		// A successful mapping holds its own reference to f. Otherwise this is the last one, and
		// shm_release frees sfd.
		fput(f);
	}
// Reached on success and failure alike once the count was raised. An IPC_RMID that ran meanwhile
// saw the count and only marked the segment, so the destruction may fall to this call.
out_nattch:
	down_write(&shm_ids(ns)->rw_mutex);
	shp->shm_nattch--;
	if (shm_may_destroy(ns, shp))
		shm_destroy(ns, shp);
	up_write(&shm_ids(ns)->rw_mutex);
	return err;
}

long sys_shmdt(unsigned long shmaddr)
{
	mm_struct *mm = get_current()->mm;
	if (shmaddr & (PAGE_SIZE - 1))
		return -EINVAL;
	down_write(&mm->mmap_sem);
	vm_area_struct *vma = find_vma(mm, shmaddr);
	loff_t size = 0;
	long retval = -EINVAL;
	while (vma) {
		// Saved before unmapping, which frees vma. The size is read first for the same reason: the
		// unmap may close the last attachment and release the file.
		vm_area_struct *next = vma->vm_next;
		if (is_attachment_at(vma, shmaddr)) {
			size = i_size_read(file_inode(vma->vm_file));
			do_munmap(mm, vma->vm_start, vma->vm_end - vma->vm_start);
			retval = 0;
			vma = next;
			break;
		}
		vma = next;
	}
	/* Fragments of the same attachment, left by partial unmaps or protection changes. */
	size = (size + PAGE_SIZE - 1) & ~(loff_t)(PAGE_SIZE - 1);
	while (vma && (loff_t)(vma->vm_end - shmaddr) <= size) {
		vm_area_struct *next = vma->vm_next;
		if (is_attachment_at(vma, shmaddr))
			do_munmap(mm, vma->vm_start, vma->vm_end - vma->vm_start);
		vma = next;
	}
	up_write(&mm->mmap_sem);
	return retval;
}

long sys_shmctl(int shmid, int cmd, void *buf)
{
	if (cmd < 0 || shmid < 0)
		return -EINVAL;
	// Takes cmd by address because it may strip a version flag from it, so it has to run before
	// the switch.
	int version = ipc_parse_version(&cmd);
	ipc_namespace *ns = current_ipc_ns();
	switch (cmd) {
	case IPC_INFO:
	case SHM_INFO:
		return shmctl_info(ns, cmd, version, buf);
	case IPC_STAT:
	case SHM_STAT:
		return shmctl_stat(ns, shmid, cmd, version, buf);
	case SHM_LOCK:
	case SHM_UNLOCK:
		return shmctl_lock(ns, shmid, cmd);
	case IPC_SET:
	case IPC_RMID:
		return shmctl_down(ns, shmid, cmd, version, buf);
	}
	return -EINVAL;
}

void exit_shm(task_struct *tsk)
{
	ipc_namespace *ns = current_ipc_ns();
	if (!shm_ids(ns)->in_use)
		return;
	down_write(&shm_ids(ns)->rw_mutex);
	for_each_segment(ns, [ns, tsk](shmid_kernel *shp) {
		if (shp->shm_creator != tsk)
			return;
		// Cleared even when the segment survives: a later task at the same address can't be
		// mistaken for the creator, and shm_destroy_orphaned recognises the segment as orphaned.
		shp->shm_creator = nullptr;
		if (ns->shm_rmid_forced && shm_may_destroy(ns, shp))
			shm_destroy(ns, shp);
	});
	up_write(&shm_ids(ns)->rw_mutex);
}

// Sweeps up unattached segments whose creator had already exited, which exit_shm won't visit as
// their creator's again. Segments with a living creator are left to exit_shm.
void shm_destroy_orphaned(ipc_namespace *ns)
{
	down_write(&shm_ids(ns)->rw_mutex);
	for_each_segment(ns, [ns](shmid_kernel *shp) {
		if (!shp->shm_creator && shm_may_destroy(ns, shp))
			shm_destroy(ns, shp);
	});
	up_write(&shm_ids(ns)->rw_mutex);
}

// Matches newseg, which refuses SHM_HUGETLB.
bool is_file_shm_hugepages(file *) { return false; }

void shm_init()
{
	// The titles follow the column order and widths of the format in sysvipc_shm_proc_show; change
	// them together.
	ipc_init_proc_interface("sysvipc/shm",
				"       key      shmid perms       size  cpid  lpid nattch   uid   gid  cuid  cgid      atime      dtime      ctime        rss       swap\n",
				IPC_SHM_IDS, sysvipc_shm_proc_show);
}
