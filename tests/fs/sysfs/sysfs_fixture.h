/*
 * sysfs tests' fixture: "sysfs" mounted on /sys for a scope (kernel
 * buffers allowed as user addresses), objects whose attribute callbacks
 * the tests steer, and the file helpers of the /proc tests.
 */
#pragma once

#include <qarno/completion.h>
#include <qarno/kobject.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include "fs/sysfs/sysfs.h"
#include "tests/fs/proc/proc_fixture.h"

namespace sysfst {

using proct::close;
using proct::list;
using proct::listing;
using proct::read_file;

/* Writes text to the file at path in one call: its result, or the open's error. */
inline long write_file(const char *path, const char *text)
{
	file *f = filp_open(path, O_WRONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
	long n = vfs_write(f, text, strlen(text), &pos);
	close(f);
	return n;
}

/* The mode bits of the file at path, or the lookup's error. */
inline int mode_of(const char *path)
{
	kstat st;
	int err = vfs_stat(path, &st);
	return err ? err : int(st.mode & 07777);
}

struct mounted {
	unsigned long old_limit = get_addr_limit();
	long err;
	mounted()
	{
		set_addr_limit(KERNEL_ADDR_LIMIT);
		sys_mkdir("/sys", 0755);
		err = do_mount("sysfs", "/sys", "sysfs", 0, nullptr);
	}
	~mounted()
	{
		if (!err)
			sys_umount("/sys", 0);
		set_addr_limit(old_limit);
	}
	mounted(const mounted &) = delete;
	mounted &operator=(const mounted &) = delete;
};

/* What the callbacks of sobj attributes do and saw. */
struct steer {
	ssize_t show_result;    /* 0: the text's length */
	const char *text;       /* written by show */
	int shows, stores;
	size_t stored_count;
	char stored[8];         /* the first bytes store saw */
	char stored_end;        /* the byte after the count */
	completion *entered, *gate; /* when set, show signals entered and waits for gate */
};
inline steer steering;

inline ssize_t sobj_show(kobject *, attribute *, char *buf)
{
	steering.shows++;
	if (steering.gate) {
		complete(steering.entered);
		wait_for_completion(steering.gate);
	}
	const char *t = steering.text ? steering.text : "";
	strcpy(buf, t);
	return steering.show_result ? steering.show_result : ssize_t(strlen(t));
}

inline ssize_t sobj_store(kobject *, attribute *, const char *buf, size_t count)
{
	steering.stores++;
	steering.stored_count = count;
	memcpy(steering.stored, buf, count < sizeof(steering.stored) ? count : sizeof(steering.stored));
	steering.stored_end = buf[count];
	return ssize_t(count);
}

inline const sysfs_ops sobj_ops = { .show = sobj_show, .store = sobj_store, .ns = nullptr };

inline void sobj_release(kobject *kobj) { kfree(kobj); }

inline kobj_type sobj_ktype = { .release = sobj_release, .sysfs_ops = &sobj_ops };

/* A new object of sobj_ktype named name under parent (the root for null), or null. */
inline kobject *sobj_add(kobject *parent, const char *name)
{
	auto *k = static_cast<kobject *>(kmalloc(sizeof(kobject), GFP_KERNEL | __GFP_ZERO));
	if (!k)
		return nullptr;
	if (kobject_init_and_add(k, &sobj_ktype, parent, "%s", name)) {
		kobject_put(k);
		return nullptr;
	}
	return k;
}

} // namespace sysfst
