/*
 * sysfs binary files: raw reads and writes at any offset, passed to the
 * owner's callbacks at most a page at a time, and mappings whose
 * operations are wrapped so that removing the file can tear them down:
 * afterwards a touch of the mapping gives SIGBUS.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/dcache.h>
#include <qarno/file.h>
#include <qarno/kobject.h>
#include <qarno/list.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "sysfs.h"

/* Guards every binary node's list of open buffers against the unmapping at removal. */
static constinit DEFINE_MUTEX(sysfs_bin_lock);

// One per open of a binary file, made by open and freed by release. The mutex guards the page and
// the two mapping fields; the list link is guarded by sysfs_bin_lock instead.
struct bin_buffer {
	::mutex mutex;
	void *buffer; /* a page */
	// Set by the first successful mmap; needed because a saved vm_ops may itself be null.
	bool mmapped;
	const vm_operations_struct *vm_ops; /* the owner's, saved when wrapped */
	::file *file;
	list_head list; /* [B] */
};

static sysfs_dirent *bin_sd(const file *f) { return static_cast<sysfs_dirent *>(f->f_path.dentry->d_fsdata); }

/* The count clamped to a page and, for a sized file, to its end; -1: past the end. */
static ssize_t bin_clamp(file *f, size_t count, loff_t offs)
{
	size_t n = count < PAGE_SIZE ? count : PAGE_SIZE;
	int size = int(i_size_read(file_inode(f)));
	// Size 0 means no known end, so only the page limit applies.
	if (size) {
		if (offs > size)
			return -1;
		// With size 100, offset 90 and count 50, n becomes 10. An offset of exactly 100 gives 0,
		// not -1, so the callback still runs with a zero count.
		if (offs + loff_t(n) > size)
			n = size_t(size - offs);
	}
	return ssize_t(n);
}

/* What every call on an open binary file works on. */
struct bin_call {
	bin_buffer *bb;
	sysfs_dirent *sd;
	bin_attr *attr;
	kobject *kobj;
	explicit bin_call(file *f)
		: bb(static_cast<bin_buffer *>(f->private_data)), sd(bin_sd(f)), attr(sd->s_bin_attr.bin_attr),
		  kobj(sd->s_parent->s_dir.kobj)
	{
	}
};

// The owner fills the shared page under the mutex, the result moves to a private buffer, and user
// memory is touched only after unlocking. A user copy can fault and need the memory map's lock,
// which is already held when mmap takes this mutex; copying under the mutex would reverse that
// order.
static ssize_t read(file *f, char *userbuf, size_t bytes, loff_t *off)
{
	if (!bytes)
		return 0;
	bin_call c(f);
	auto [bb, attr_sd, attr, kobj] = c;
	loff_t offs = *off;
	ssize_t count = bin_clamp(f, bytes, offs);
	if (count < 0)
		return 0;
	char *temp = static_cast<char *>(kmalloc(count ? size_t(count) : 1, GFP_KERNEL));
	if (!temp)
		return -ENOMEM;
	mutex_lock(&bb->mutex);
	// The active reference keeps the owner's callback and object usable; removal waits until it is
	// dropped.
	if (!sysfs_get_active(attr_sd)) {
		count = -ENODEV;
	} else {
		count = attr->read ? attr->read(f, kobj, attr, static_cast<char *>(bb->buffer), offs, size_t(count))
				   : -EIO;
		sysfs_put_active(attr_sd);
		if (count > 0)
			memcpy(temp, bb->buffer, size_t(count));
	}
	mutex_unlock(&bb->mutex);
	if (count > 0) {
		// The position moves only when the copy succeeded, by what the callback returned rather
		// than by what was asked for.
		if (user_write_block(userbuf, temp, size_t(count)))
			count = -EFAULT;
		else
			*off = offs + count;
	}
	kfree(temp);
	return count;
}

// The mirror of read: user data is fetched into a private buffer before the mutex is taken, for
// the same lock order. The position advances by the count the owner accepted.
static ssize_t write(file *f, const char *userbuf, size_t bytes, loff_t *off)
{
	if (!bytes)
		return 0;
	bin_call c(f);
	auto [bb, attr_sd, attr, kobj] = c;
	loff_t offs = *off;
	ssize_t count = bin_clamp(f, bytes, offs);
	if (count < 0)
		return 0;
	char *temp = static_cast<char *>(kmalloc(count ? size_t(count) : 1, GFP_KERNEL));
	if (!temp)
		return -ENOMEM;
	if (user_read_block(temp, userbuf, size_t(count))) {
		kfree(temp);
		return -EFAULT;
	}
	mutex_lock(&bb->mutex);
	memcpy(bb->buffer, temp, size_t(count));
	if (!sysfs_get_active(attr_sd)) {
		count = -ENODEV;
	} else {
		count = attr->write ? attr->write(f, kobj, attr, static_cast<char *>(bb->buffer), offs, size_t(count))
				    : -EIO;
		sysfs_put_active(attr_sd);
	}
	mutex_unlock(&bb->mutex);
	if (count > 0)
		*off = offs + count;
	kfree(temp);
	return count;
}

/* The saved operations, with an active reference held; null when none or the file is gone. */
static const vm_operations_struct *bin_enter(vm_area_struct *vma, sysfs_dirent **psd)
{
	auto *bb = static_cast<bin_buffer *>(vma->vm_file->private_data);
	*psd = bin_sd(vma->vm_file);
	// On success the caller must drop the reference through *psd; on null it holds none.
	if (!bb->vm_ops || !sysfs_get_active(*psd))
		return nullptr;
	return bb->vm_ops;
}

static void bin_vma_open(vm_area_struct *vma)
{
	sysfs_dirent *sd;
	if (const vm_operations_struct *ops = bin_enter(vma, &sd)) {
		if (ops->open)
			ops->open(vma);
		sysfs_put_active(sd);
	}
}

static int bin_fault(vm_area_struct *vma, vm_fault *vmf)
{
	sysfs_dirent *sd;
	const vm_operations_struct *ops = bin_enter(vma, &sd);
	if (!ops)
		return VM_FAULT_SIGBUS;
	// An owner without a fault handler has no page to offer, so the access ends in SIGBUS.
	int ret = ops->fault ? ops->fault(vma, vmf) : VM_FAULT_SIGBUS;
	sysfs_put_active(sd);
	return ret;
}

static int bin_page_mkwrite(vm_area_struct *vma, vm_fault *vmf)
{
	sysfs_dirent *sd;
	const vm_operations_struct *ops = bin_enter(vma, &sd);
	if (!ops)
		return VM_FAULT_SIGBUS;
	int ret = 0;
	if (ops->page_mkwrite)
		ret = ops->page_mkwrite(vma, vmf);
	else
		file_update_time(vma->vm_file);
	sysfs_put_active(sd);
	return ret;
}

static int bin_access(vm_area_struct *vma, unsigned long addr, void *buf, int len, int write)
{
	sysfs_dirent *sd;
	const vm_operations_struct *ops = bin_enter(vma, &sd);
	if (!ops)
		return -EINVAL;
	int ret = ops->access ? ops->access(vma, addr, buf, len, write) : -EINVAL;
	sysfs_put_active(sd);
	return ret;
}

// Installed by mmap in place of the owner's table. Each entry goes through bin_enter, so the
// owner's code is not entered after removal.
static constinit const vm_operations_struct bin_vm_ops = {
	.open = bin_vma_open,
	.fault = bin_fault,
	.page_mkwrite = bin_page_mkwrite,
	.access = bin_access,
};

static int mmap(file *f, vm_area_struct *vma)
{
	bin_call c(f);
	auto [bb, attr_sd, attr, kobj] = c;
	mutex_lock(&bb->mutex);
	int rc = -ENODEV;
	// The reference is held across the owner's mmap and the wrapping, so removal cannot finish in
	// between and miss this mapping.
	if (!sysfs_get_active(attr_sd))
		goto out_unlock;
	rc = -EINVAL;
	if (!attr->mmap)
		goto out_put;
	rc = attr->mmap(f, kobj, attr, vma);
	if (rc)
		goto out_put;
	/* The callback substituted another file: nothing of ours to wrap. */
	if (vma->vm_file != f)
		goto out_put;
	rc = -EINVAL;
	// One saved vm_ops serves all mappings of this open file, so a later mapping with a different
	// table is refused.
	if (bb->mmapped && bb->vm_ops != vma->vm_ops)
		goto out_put;
	/* A close cannot be wrapped: it would not run once the file is removed. */
	if (vma->vm_ops && vma->vm_ops->close)
		goto out_put;
	rc = 0;
	bb->mmapped = true;
	// Saved before being replaced: the wrappers find the owner's operations only through this
	// field.
	bb->vm_ops = vma->vm_ops;
	vma->vm_ops = &bin_vm_ops;
out_put:
	sysfs_put_active(attr_sd);
out_unlock:
	mutex_unlock(&bb->mutex);
	return rc;
}

static int open(inode *, file *f)
{
	sysfs_dirent *attr_sd = bin_sd(f);
	bin_attr *attr = attr_sd->s_bin_attr.bin_attr;
	if (!sysfs_get_active(attr_sd))
		return -ENODEV;
	int error = -EACCES;
	bin_buffer *bb = nullptr;
	// A writable open needs a write or an mmap callback, since a mapping is another way to store;
	// reading is treated likewise.
	if ((f->f_mode & FMODE_WRITE) && !(attr->write || attr->mmap))
		goto err_out;
	if ((f->f_mode & FMODE_READ) && !(attr->read || attr->mmap))
		goto err_out;
	error = -ENOMEM;
	bb = static_cast<bin_buffer *>(kmalloc(sizeof(*bb), GFP_KERNEL | __GFP_ZERO));
	if (!bb)
		goto err_out;
	bb->buffer = kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!bb->buffer) {
		kfree(bb);
		goto err_out;
	}
	__mutex_init(&bb->mutex, "&bb->mutex", nullptr);
	bb->file = f;
	f->private_data = bb;
	mutex_lock(&sysfs_bin_lock);
	// Listed last, once bb->file is set, because unmap_bin_file follows that pointer for each
	// listed buffer.
	list_add(&bb->list, &attr_sd->s_bin_attr.buffers);
	mutex_unlock(&sysfs_bin_lock);
	error = 0;
err_out:
	// Success comes through here too. An open file holds no active reference, so removal waits for
	// running callbacks but not for closes.
	sysfs_put_active(attr_sd);
	return error;
}

static int release(inode *, file *f)
{
	auto *bb = static_cast<bin_buffer *>(f->private_data);
	mutex_lock(&sysfs_bin_lock);
	// Unlisted before being freed, so that unmap_bin_file cannot meet a dead buffer.
	list_del(&bb->list);
	mutex_unlock(&sysfs_bin_lock);
	kfree(bb->buffer);
	kfree(bb);
	return 0;
}

constinit const file_operations bin_fops = {
	.llseek = generic_file_llseek,
	.read = read,
	.write = write,
	.mmap = mmap,
	.open = open,
	.release = release,
};

// Called after deactivation, when bin_enter already fails; a touch after the unmapping therefore
// faults into SIGBUS instead of restoring the page.
void unmap_bin_file(sysfs_dirent *attr_sd)
{
	mutex_lock(&sysfs_bin_lock);
	bin_buffer *bb;
	list_for_each_entry(bb, &attr_sd->s_bin_attr.buffers, list) {
		inode *i = file_inode(bb->file);
		// Start 0 and length 0 cover the whole file, and the last argument drops private copies as
		// well.
		unmap_mapping_range(i->i_mapping, 0, 0, 1);
	}
	mutex_unlock(&sysfs_bin_lock);
}

int sysfs_create_bin_file(kobject *kobj, const bin_attr *attr)
{
	BUG_ON(!kobj || !kobj->sd || !attr);
	return sysfs_add_file(kobj->sd, &attr->attr, SYSFS_KOBJ_BIN_ATTR);
}

void sysfs_remove_bin_file(kobject *kobj, const bin_attr *attr)
{
	sysfs_hash_and_remove(kobj->sd, nullptr, attr->attr.name);
}
