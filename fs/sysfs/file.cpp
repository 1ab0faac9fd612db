/*
 * sysfs attribute files: one page of text per open file, filled by the
 * object type's show and handed to its store; poll reports a change once
 * sysfs_notify has counted an event the file has not read yet.
 *
 * An open file: opened (buffer attached, needs a fill) -> filled (a
 * snapshot and the event it saw) -> refilled after a write, an event or a
 * read at offset 0 -> released. Callbacks run with an active reference
 * and without sysfs_mutex, so a removal waits for them.
 */
#include <qarno/attr.h>
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/guard.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/gfp.h>
#include <qarno/irqflags.h>
#include <qarno/kallsyms.h>
#include <qarno/kobject.h>
#include <qarno/list.h>
#include <qarno/module.h>
#include <qarno/pagemap.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include "sysfs.h"

/* The open state shared by every open file of one attribute. */
struct sysfs_open_dirent {
	// Changed with interrupts off, and the release that brings it to 0 detaches and frees the
	// struct.
	int refcnt;          /* [O] open buffers */
	int event;           /* [a] starts at 1 */
	wait_queue_head poll;
	list_head buffers;   /* [O] */
};

// State of one open file, kept in its private_data from open to release. The mutex serializes read
// and write on that file, which share the single page.
struct sysfs_buffer {
	size_t count;
	char *page;
	const ::sysfs_ops *ops;
	::mutex mutex;
	// Set at open, by a write and by a poll that saw a change; cleared when a show has succeeded.
	bool needs_read_fill;
	// The shared event count as it stood just before the last show; 0 until the first fill, since
	// the buffer is allocated zeroed.
	int event;
	list_head list;
};

/* The open-state lock: interrupts off, since notify may come from a handler. */
using sysfs_open_dirent_lock = guard<irqsave>;

static sysfs_dirent *sysfs_file_sd(const file *f) { return static_cast<sysfs_dirent *>(f->f_path.dentry->d_fsdata); }

// Takes a fresh snapshot of the attribute into the buffer's page. Called with buffer->mutex held.
// On an error needs_read_fill keeps its value, so a pending fill is tried again by the next read.
static int fill_read_buffer(file *f, sysfs_buffer *buffer)
{
	sysfs_dirent *attr_sd = sysfs_file_sd(f);
	kobject *kobj = attr_sd->s_parent->s_dir.kobj;
	if (!buffer->page)
		buffer->page = reinterpret_cast<char *>(get_zeroed_page(GFP_KERNEL));
	if (!buffer->page)
		return -ENOMEM;
	if (!sysfs_get_active(attr_sd))
		return -ENODEV;
	// Sampled before show, not after: if a notify arrives while show runs, the counts differ and
	// the next poll reports a change. Sampled afterwards, that event would be taken as already
	// read.
	buffer->event = __atomic_load_n(&attr_sd->s_attr.open->event, __ATOMIC_RELAXED);
	ssize_t count = buffer->ops->show(kobj, attr_sd->s_attr.attr, buffer->page);
	sysfs_put_active(attr_sd);
	/* A show must leave room for the terminating zero. */
	if (count >= ssize_t(PAGE_SIZE)) {
		// An oversized count is reported with the name of the show function and cut to PAGE_SIZE -
		// 1, so reads stay within the page.
		char sym[KSYM_SYMBOL_LEN];
		sprint_symbol(sym, reinterpret_cast<unsigned long>(buffer->ops->show));
		printk("fill_read_buffer: %s returned bad count\n", sym);
		count = PAGE_SIZE - 1;
	}
	if (count < 0)
		return int(count);
	buffer->needs_read_fill = false;
	buffer->count = size_t(count);
	return 0;
}

// Later reads continue in the snapshot. If show returned 5 bytes, a read of 3 moves *ppos to 3,
// the next returns the remaining 2 and the one after that returns 0. Seeking back to 0 runs show
// again.
static ssize_t sysfs_read_file(file *f, char *buf, size_t count, loff_t *ppos)
{
	auto *buffer = static_cast<sysfs_buffer *>(f->private_data);
	ssize_t retval = 0;
	mutex_lock(&buffer->mutex);
	if (buffer->needs_read_fill || *ppos == 0)
		retval = fill_read_buffer(f, buffer);
	if (retval == 0)
		retval = simple_read_from_buffer(buf, count, ppos, buffer->page, buffer->count);
	mutex_unlock(&buffer->mutex);
	return retval;
}

// Each call hands its own bytes to store from the start of the page, whatever *ppos is, so one
// value has to arrive in one write.
static ssize_t sysfs_write_file(file *f, const char *buf, size_t count, loff_t *ppos)
{
	auto *buffer = static_cast<sysfs_buffer *>(f->private_data);
	ssize_t len;
	mutex_lock(&buffer->mutex);
	if (!buffer->page)
		buffer->page = reinterpret_cast<char *>(get_zeroed_page(GFP_KERNEL));
	if (!buffer->page) {
		len = -ENOMEM;
		goto out;
	}
	// Keeps a byte for the terminating zero. With 4096-byte pages a write of 5000 passes 4095
	// bytes on, and the caller sees a short count.
	if (count >= PAGE_SIZE)
		count = PAGE_SIZE - 1;
	// Set before the copy, because even a copy that fails part way may have overwritten the
	// snapshot in the page.
	buffer->needs_read_fill = true;
	if (user_read_block(buffer->page, buf, count)) {
		len = -EFAULT;
		goto out;
	}
	/* The text handed to store is always terminated. */
	buffer->page[count] = 0;
	len = 0;
	// An empty write returns 0 without calling store.
	if (count) {
		sysfs_dirent *attr_sd = sysfs_file_sd(f);
		if (!sysfs_get_active(attr_sd)) {
			len = -ENODEV;
			goto out;
		}
		len = buffer->ops->store(attr_sd->s_parent->s_dir.kobj, attr_sd->s_attr.attr, buffer->page, count);
		sysfs_put_active(attr_sd);
	}
	if (len > 0)
		*ppos += len;
out:
	mutex_unlock(&buffer->mutex);
	return len;
}

// Links the buffer to the attribute's shared open state, creating that state for the first opener.
// The allocation may sleep, so it happens outside the lock and the loop then looks again: the
// first pass finds nothing and allocates, the second installs the new struct and raises refcnt
// from 0 to 1.
static int sysfs_get_open_dirent(sysfs_dirent *sd, sysfs_buffer *buffer)
{
	sysfs_open_dirent *new_od = nullptr;
	for (;;) {
		{
			sysfs_open_dirent_lock g;
			if (!sd->s_attr.open && new_od) {
				sd->s_attr.open = new_od;
				new_od = nullptr;
			}
			if (sysfs_open_dirent *od = sd->s_attr.open) {
				od->refcnt++;
				list_add_tail(&buffer->list, &od->buffers);
				break;
			}
		}
		new_od = static_cast<sysfs_open_dirent *>(kmalloc(sizeof(*new_od), GFP_KERNEL));
		if (!new_od)
			return -ENOMEM;
		new_od->refcnt = 0;
		// Differs from the 0 in a new buffer, so a poll before the first read reports a change.
		new_od->event = 1;
		init_waitqueue_head(&new_od->poll);
		INIT_LIST_HEAD(&new_od->buffers);
	}
	/* Another opener installed one meanwhile. */
	kfree(new_od);
	return 0;
}

// Undoes sysfs_get_open_dirent. The last user clears s_attr.open under the lock, so a notify can
// no longer find the struct by the time it is freed; for earlier users od becomes null and kfree
// does nothing.
static void sysfs_put_open_dirent(sysfs_dirent *sd, sysfs_buffer *buffer)
{
	sysfs_open_dirent *od;
	{
		sysfs_open_dirent_lock g;
		od = sd->s_attr.open;
		list_del(&buffer->list);
		if (--od->refcnt)
			od = nullptr;
		else
			sd->s_attr.open = nullptr;
	}
	kfree(od);
}

// The active reference covers just the open itself. Read, write and poll each take their own, so a
// file left open does not hold up removal of the attribute.
static int sysfs_open_file(inode *i, file *f)
{
	sysfs_dirent *attr_sd = sysfs_file_sd(f);
	kobject *kobj = attr_sd->s_parent->s_dir.kobj;
	if (!sysfs_get_active(attr_sd))
		return -ENODEV;
	int error = -EACCES;
	const ::sysfs_ops *ops = kobj->ktype ? kobj->ktype->sysfs_ops : nullptr;
	sysfs_buffer *buffer;
	if (!ops) {
		WARN(1, "missing sysfs attribute operations for kobject: %s\n", kobject_name(kobj));
		goto err_out;
	}
	// Each requested direction needs both a permission bit in the inode and the matching
	// operation. A 0444 attribute opened for writing gets -EACCES here even if a store exists.
	if ((f->f_mode & FMODE_WRITE) && (!(i->i_mode & 0222) || !ops->store))
		goto err_out;
	if ((f->f_mode & FMODE_READ) && (!(i->i_mode & 0444) || !ops->show))
		goto err_out;
	error = -ENOMEM;
	buffer = static_cast<sysfs_buffer *>(kmalloc(sizeof(sysfs_buffer), GFP_KERNEL | __GFP_ZERO));
	if (!buffer)
		goto err_out;
	__mutex_init(&buffer->mutex, "&buffer->mutex", nullptr);
	// Makes the first read call show even when it starts at a nonzero offset.
	buffer->needs_read_fill = true;
	buffer->ops = ops;
	f->private_data = buffer;
	error = sysfs_get_open_dirent(attr_sd, buffer);
	if (error) {
		kfree(buffer);
		goto err_out;
	}
	sysfs_put_active(attr_sd);
	return 0;
err_out:
	sysfs_put_active(attr_sd);
	return error;
}

// Needs no active reference, so it also works after the attribute was removed. The page is null if
// the file was neither read nor written.
static int sysfs_release(inode *, file *f)
{
	auto *buffer = static_cast<sysfs_buffer *>(f->private_data);
	sysfs_put_open_dirent(sysfs_file_sd(f), buffer);
	if (buffer->page)
		free_page(reinterpret_cast<unsigned long>(buffer->page));
	kfree(buffer);
	return 0;
}

constexpr unsigned CHANGED_POLLMASK = DEFAULT_POLLMASK | POLLERR | POLLPRI;

static unsigned sysfs_poll(file *f, poll_table *wait)
{
	auto *buffer = static_cast<sysfs_buffer *>(f->private_data);
	sysfs_dirent *attr_sd = sysfs_file_sd(f);
	// A removed attribute counts as changed, so a poller wakes up and its next read gets -ENODEV.
	if (!sysfs_get_active(attr_sd)) {
		buffer->needs_read_fill = true;
		return CHANGED_POLLMASK;
	}
	sysfs_open_dirent *od = attr_sd->s_attr.open;
	// od remains valid after the active reference is dropped, because this open file is counted in
	// its refcnt. Queueing before the comparison means that an event arriving in between still
	// wakes the poller.
	poll_wait(f, &od->poll, wait);
	sysfs_put_active(attr_sd);
	if (buffer->event != __atomic_load_n(&od->event, __ATOMIC_RELAXED)) {
		buffer->needs_read_fill = true;
		return CHANGED_POLLMASK;
	}
	return DEFAULT_POLLMASK;
}

// Takes no mutex, unlike sysfs_notify. With no file open there is nobody to tell and nothing is
// counted; a later opener starts with an unread event anyway.
void sysfs_notify_dirent(sysfs_dirent *sd)
{
	if (sysfs_type(sd) != SYSFS_KOBJ_ATTR)
		return;
	sysfs_open_dirent_lock g;
	if (sysfs_open_dirent *od = sd->s_attr.open) {
		// Counted before the wake-up, so a woken poller finds the new value.
		__atomic_add_fetch(&od->event, 1, __ATOMIC_RELAXED);
		wake_up_interruptible(&od->poll);
	}
}

// A null dir looks for attr in the object's own directory. With a null attr the result is the
// directory itself, which sysfs_notify_dirent ignores by its type.
void sysfs_notify(kobject *k, const char *dir, const char *attr)
{
	mutex_lock(&sysfs_mutex);
	sysfs_dirent *sd = k->sd;
	if (sd && dir)
		sd = sysfs_find_dirent(sd, nullptr, dir);
	if (sd && attr)
		sd = sysfs_find_dirent(sd, nullptr, attr);
	if (sd)
		sysfs_notify_dirent(sd);
	mutex_unlock(&sysfs_mutex);
}

constinit const file_operations sysfs_file_operations = {
	.llseek = generic_file_llseek,
	.read = sysfs_read_file,
	.write = sysfs_write_file,
	.poll = sysfs_poll,
	.open = sysfs_open_file,
	.release = sysfs_release,
};

// Finds the namespace tag that lookups of attr must use. A directory without namespaces yields 0
// and a null tag; one with namespaces requires the type's ns operation.
int sysfs_attr_ns(kobject *kobj, const attribute *attr, const void **pns)
{
	sysfs_dirent *dir_sd = kobj->sd;
	*pns = nullptr;
	if (!dir_sd) {
		WARN(1, "sysfs: kobject %s without dirent\n", kobject_name(kobj));
		return -ENOENT;
	}
	if (!sysfs_ns_type(dir_sd))
		return 0;
	const ::sysfs_ops *ops = kobj->ktype ? kobj->ktype->sysfs_ops : nullptr;
	if (ops && ops->ns) {
		*pns = ops->ns(kobj, attr);
		return 0;
	}
	WARN(1, "missing sysfs namespace attribute operation for kobject: %s\n", kobject_name(kobj));
	return -EINVAL;
}

int sysfs_add_file_mode(sysfs_dirent *dir_sd, const attribute *attr, u16 type, u16 amode)
{
	const void *ns = nullptr;
	if (dir_sd->s_dir.kobj) {
		int error = sysfs_attr_ns(dir_sd->s_dir.kobj, attr, &ns);
		if (error)
			return error;
	}
	// Keeps the permission bits and forces a regular file, so 0644 becomes S_IFREG | 0644.
	sysfs_dirent *sd = sysfs_new_dirent(attr->name, u16((amode & 07777) | S_IFREG), type);
	if (!sd)
		return -ENOMEM;
	sd->s_ns = ns;
	sd->s_attr.attr = const_cast<attribute *>(attr);
	sysfs_addrm_cxt acxt;
	sysfs_addrm_start(&acxt, dir_sd);
	int rc = sysfs_add_one(&acxt, sd);
	sysfs_addrm_finish(&acxt);
	// If the entry could not be added, for instance because the name is taken, the reference from
	// sysfs_new_dirent is dropped here.
	if (rc)
		sysfs_put(sd);
	return rc;
}

int sysfs_add_file(sysfs_dirent *dir_sd, const attribute *attr, u16 type)
{
	return sysfs_add_file_mode(dir_sd, attr, type, attr->mode);
}

int sysfs_hash_and_remove(sysfs_dirent *dir_sd, const void *ns, const char *name)
{
	if (!dir_sd) {
		WARN(1, "sysfs: can not remove '%s', no directory\n", name);
		return -ENOENT;
	}
	sysfs_addrm_cxt acxt;
	sysfs_addrm_start(&acxt, dir_sd);
	sysfs_dirent *sd = sysfs_find_dirent(dir_sd, ns, name);
	if (sd)
		sysfs_remove_one(&acxt, sd);
	sysfs_addrm_finish(&acxt);
	// sd is just compared with null, not followed, since the entry may be gone after
	// sysfs_addrm_finish.
	return sd ? 0 : -ENOENT;
}

int sysfs_create_file(kobject *kobj, const attribute *attr)
{
	BUG_ON(!kobj || !kobj->sd || !attr);
	return sysfs_add_file(kobj->sd, attr, SYSFS_KOBJ_ATTR);
}

int sysfs_create_files(kobject *kobj, const attribute **ptr)
{
	int err = 0, i;
	// i is incremented once more after a failure. If ptr[1] fails, i ends at 2 and the rollback
	// starts at 0.
	for (i = 0; ptr[i] && !err; i++)
		err = sysfs_create_file(kobj, ptr[i]);
	/* The failing entry was never added: a duplicate's older file stays. */
	if (err)
		for (i -= 2; i >= 0; i--)
			sysfs_remove_file(kobj, ptr[i]);
	return err;
}

void sysfs_remove_file(kobject *kobj, const attribute *attr)
{
	const void *ns;
	if (sysfs_attr_ns(kobj, attr, &ns))
		return;
	sysfs_hash_and_remove(kobj->sd, ns, attr->name);
}

void sysfs_remove_files(kobject *kobj, const attribute **ptr)
{
	for (int i = 0; ptr[i]; i++)
		sysfs_remove_file(kobj, ptr[i]);
}

int sysfs_add_file_to_group(kobject *kobj, const attribute *attr, const char *group)
{
	// Both branches yield a referenced directory, so one sysfs_put serves either case.
	sysfs_dirent *dir_sd = group ? sysfs_get_dirent(kobj->sd, nullptr, group) : sysfs_get(kobj->sd);
	if (!dir_sd)
		return -ENOENT;
	int error = sysfs_add_file(dir_sd, attr, SYSFS_KOBJ_ATTR);
	sysfs_put(dir_sd);
	return error;
}

void sysfs_remove_file_from_group(kobject *kobj, const attribute *attr, const char *group)
{
	sysfs_dirent *dir_sd = group ? sysfs_get_dirent(kobj->sd, nullptr, group) : sysfs_get(kobj->sd);
	if (dir_sd) {
		sysfs_hash_and_remove(dir_sd, nullptr, attr->name);
		sysfs_put(dir_sd);
	}
}

int sysfs_chmod_file(kobject *kobj, const attribute *attr, u16 mode)
{
	const void *ns;
	int rc = sysfs_attr_ns(kobj, attr, &ns);
	if (rc)
		return rc;
	mutex_lock(&sysfs_mutex);
	rc = -ENOENT;
	if (sysfs_dirent *sd = sysfs_find_dirent(kobj->sd, ns, attr->name)) {
		attr_change newattrs = {};
		// The file type comes from the existing entry; a caller can change the permission bits
		// alone.
		newattrs.mode = u16((mode & 07777) | (sd->s_mode & S_IFMT));
		newattrs.valid = ATTR_MODE;
		rc = sysfs_sd_setattr(sd, &newattrs);
	}
	mutex_unlock(&sysfs_mutex);
	return rc;
}

/* One deferred request; the object and the module stay referenced until it ran. */
struct sysfs_schedule_callback_struct {
	list_head workq_list;
	kobject *kobj;
	void (*func)(void *);
	void *data;
	module *owner;
	work_item work;
};

static constinit workqueue *sysfs_workqueue;
static constinit DEFINE_MUTEX(sysfs_workq_mutex);
static constinit LIST_HEAD(sysfs_workq);

static void sysfs_schedule_callback_work(work_item *work)
{
	auto *ss = container_of(work, sysfs_schedule_callback_struct, work);
	// Runs without sysfs_workq_mutex while the request is still listed. A new request for the same
	// object gets -EAGAIN meanwhile, and func may itself schedule work for another object.
	ss->func(ss->data);
	kobject_put(ss->kobj);
	module_put(ss->owner);
	mutex_lock(&sysfs_workq_mutex);
	// Unlinked before the kfree, so the search in sysfs_schedule_callback cannot step onto freed
	// memory.
	list_del(&ss->workq_list);
	mutex_unlock(&sysfs_workq_mutex);
	kfree(ss);
}

// Runs func(data) later from a workqueue, with at most one request pending per object. Returns
// -EAGAIN if one is already listed and -ENODEV if the module cannot be referenced.
int sysfs_schedule_callback(kobject *kobj, void (*func)(void *), void *data, module *owner)
{
	if (!try_module_get(owner))
		return -ENODEV;
	/* Held until the request is listed: two callers for one object cannot both find none pending. */
	mutex_lock(&sysfs_workq_mutex);
	int error = -EAGAIN;
	sysfs_schedule_callback_struct *ss;
	list_for_each_entry(ss, &sysfs_workq, workq_list)
		if (ss->kobj == kobj)
			goto out_put;
	error = -ENOMEM;
	// Created on first use and then kept. The mutex prevents two first callers from each creating
	// one.
	if (!sysfs_workqueue)
		sysfs_workqueue = alloc_workqueue("sysfsd", WQ_UNBOUND | WQ_MEM_RECLAIM, 1);
	if (!sysfs_workqueue)
		goto out_put;
	ss = static_cast<sysfs_schedule_callback_struct *>(kmalloc(sizeof(*ss), GFP_KERNEL));
	if (!ss)
		goto out_put;
	// Taken after the last step that can fail, so out_put has just the module reference to give
	// back.
	kobject_get(kobj);
	ss->kobj = kobj;
	ss->func = func;
	ss->data = data;
	ss->owner = owner;
	INIT_WORK(&ss->work, sysfs_schedule_callback_work);
	list_add_tail(&ss->workq_list, &sysfs_workq);
	queue_work(sysfs_workqueue, &ss->work);
	mutex_unlock(&sysfs_workq_mutex);
	return 0;
out_put:
	mutex_unlock(&sysfs_workq_mutex);
	module_put(owner);
	return error;
}
