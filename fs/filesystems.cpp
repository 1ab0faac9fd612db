/*
 * The registered filesystem kinds: a singly linked list in registration
 * order, looked up by name (loading "fs-NAME" when none is there),
 * listed in /proc/filesystems and by sysfs(2). The list is changed and
 * read without sleeping in between, which needs no lock on one processor.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/file.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/bootmem.h>
#include <qarno/module.h>
#include <qarno/proc_fs.h>
#include <qarno/rcupdate.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

static constinit fs_type *file_systems;

void get_filesystem(fs_type *fs) { try_module_get(fs->owner); }

void put_filesystem(fs_type *fs) { module_put(fs->owner); }

/* The link that points at the kind named by the len bytes, or the list's final null link. */
static fs_type **find_filesystem(const char *name, unsigned len)
{
	fs_type **p;
	for (p = &file_systems; *p; p = &(*p)->next)
		if (strlen((*p)->name) == len && !strncmp((*p)->name, name, len))
			break;
	return p;
}

int register_filesystem(fs_type *fs)
{
	BUG_ON(strchr(fs->name, '.'));
	if (fs->next)
		return -EBUSY;
	fs_type **p = find_filesystem(fs->name, strlen(fs->name));
	if (*p)
		return -EBUSY;
	*p = fs;
	return 0;
}

int unregister_filesystem(fs_type *fs)
{
	for (fs_type **p = &file_systems; *p; p = &(*p)->next)
		if (*p == fs) {
			*p = fs->next;
			fs->next = nullptr;
			/* Walkers that read the list without sleeping are done with it after this. */
			synchronize_sched();
			return 0;
		}
	return -EINVAL;
}

static fs_type *__get_fs_type(const char *name, unsigned len)
{
	fs_type *fs = *find_filesystem(name, len);
	if (fs && !try_module_get(fs->owner))
		fs = nullptr;
	return fs;
}

fs_type *get_fs_type(const char *name)
{
	const char *dot = strchr(name, '.');
	unsigned len = dot ? unsigned(dot - name) : strlen(name);
	fs_type *fs = __get_fs_type(name, len);
	if (!fs && request_module("fs-%.*s", int(len), name) == 0)
		fs = __get_fs_type(name, len);
	if (dot && fs && !(fs->fs_flags & FS_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}

int get_filesystem_list(char *buf)
{
	int len = 0;
	for (fs_type *p = file_systems; p && len < int(PAGE_SIZE) - 80; p = p->next)
		len += scnprintf(buf + len, PAGE_SIZE - len, "%s\t%s\n", (p->fs_flags & FS_REQUIRES_DEV) ? "" : "nodev", p->name);
	return len;
}

int filesystems_proc_show(seq_file *m, void *)
{
	for (fs_type *p = file_systems; p; p = p->next)
		seq_printf(m, "%s\t%s\n", (p->fs_flags & FS_REQUIRES_DEV) ? "" : "nodev", p->name);
	return 0;
}

static int filesystems_proc_open(inode *, file *f) { return single_open(f, filesystems_proc_show, nullptr); }

static constinit const file_operations filesystems_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = filesystems_proc_open,
	.release = single_release,
};

static int __init proc_filesystems_init()
{
	proc_create("filesystems", 0, nullptr, &filesystems_proc_fops);
	return 0;
}
device_initcall(proc_filesystems_init, 120);

static int fs_index(const char *uname)
{
	char *name = strndup_user(uname, PAGE_SIZE);
	if (IS_ERR(name))
		return PTR_ERR(name);
	int err = -EINVAL, index = 0;
	for (fs_type *p = file_systems; p; p = p->next, index++)
		if (!strcmp(p->name, name)) {
			err = index;
			break;
		}
	kfree(name);
	return err;
}

static int fs_name(unsigned index, char *buf)
{
	fs_type *p = file_systems;
	for (; p && index; p = p->next, index--)
		;
	if (!p || !try_module_get(p->owner))
		return -EINVAL;
	size_t len = strlen(p->name) + 1;
	int res = user_write_block(buf, p->name, len) ? -EFAULT : 0;
	put_filesystem(p);
	return res;
}

static int fs_maxindex()
{
	int index = 0;
	for (fs_type *p = file_systems; p; p = p->next)
		index++;
	return index;
}

long sys_sysfs(int option, unsigned long arg1, unsigned long arg2)
{
	switch (option) {
	case 1:
		return fs_index(reinterpret_cast<const char *>(arg1));
	case 2:
		return fs_name(arg1, reinterpret_cast<char *>(arg2));
	case 3:
		return fs_maxindex();
	default:
		return -EINVAL;
	}
}
