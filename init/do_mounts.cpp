/*
 * Mounting the real root, when the initial RAM filesystem holds no
 * "/init": the root options, root names turned into device numbers, the
 * filesystem types tried in turn, and the mounted root moved to "/".
 * Every failure but the network root's ends in a panic that lists the
 * partitions.
 */
#include <qarno/async.h>
#include <qarno/blkdev.h>
#include <qarno/ctype.h>
#include <qarno/delay.h>
#include <qarno/dcache.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/nfs_fs.h>
#include <qarno/printk.h>
#include <qarno/root_dev.h>
#include <qarno/sched.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <asm/page.h>
#include "do_mounts.h"

dev_t ROOT_DEV;
int root_mountflags = MS_RDONLY | MS_SILENT;

char saved_root_name[ROOT_NAME_SIZE] __initdata;
const char *root_device_name __initdata;
char *root_fs_names __initdata;
void *root_mount_data __initdata;
int root_wait __initdata;
int root_delay __initdata;
int mount_initrd __initdata = 1;

namespace {

constexpr unsigned long MS_MOVE = 0x2000;
int rd_doload __initdata; /* nothing reads it: there is no RAM-disk driver */

int __init root_dev_setup(char *line)
{
	strlcpy(saved_root_name, line, sizeof(saved_root_name));
	return 1;
}

int __init fs_names_setup(char *str)
{
	root_fs_names = str;
	return 1;
}

int __init root_data_setup(char *str)
{
	root_mount_data = str;
	return 1;
}

int __init root_delay_setup(char *str)
{
	root_delay = int(simple_strtoul(str, nullptr, 0));
	return 1;
}

int __init rootwait_setup(char *str)
{
	if (*str)
		return 0;
	root_wait = 1;
	return 1;
}

int __init readonly(char *str)
{
	if (*str)
		return 0;
	root_mountflags |= MS_RDONLY;
	return 1;
}

int __init readwrite(char *str)
{
	if (*str)
		return 0;
	root_mountflags &= ~MS_RDONLY;
	return 1;
}

int __init load_ramdisk(char *str)
{
	rd_doload = int(simple_strtol(str, nullptr, 0)) & 3;
	return 1;
}

int __init no_initrd(char *)
{
	mount_initrd = 0;
	return 1;
}

} // namespace

__setup("rootdelay=", root_delay_setup, 006);
__setup("rootfstype=", fs_names_setup, 007);
__setup("rootflags=", root_data_setup, 008);
__setup("rootwait", rootwait_setup, 009);
__setup("root=", root_dev_setup, 010);
__setup("rw", readwrite, 011);
__setup("ro", readonly, 012);
__setup("load_ramdisk=", load_ramdisk, 013);
__setup("noinitrd", no_initrd, 014);

namespace {

struct uuidcmp {
	const char *uuid;
	int len;
};

int match_dev_by_uuid(device *dev, void *data)
{
	const uuidcmp *cmp = static_cast<const uuidcmp *>(data);
	const hd_struct *part = dev_to_part(dev);
	return part->info && !strncasecmp(cmp->uuid, part->info->uuid, size_t(cmp->len));
}

/* The number of partition partno of the disk that holds the partition dev, 0 when it does not exist. */
dev_t part_of_same_disk(device *dev, int partno)
{
	hd_struct *part = disk_get_part(dev_to_disk(dev), partno);
	if (!part)
		return 0;
	dev_t res = part_devt(part);
	put_device(part_to_dev(part));
	return res;
}

/* "PARTUUID=<id>[/PARTNROFF=<n>]": the partition of that identifier, or the one n after it. */
dev_t __init devt_from_partuuid(const char *uuid_str)
{
	uuidcmp cmp = { uuid_str, int(strlen(uuid_str)) };
	int offset = 0;
	const char *slash = strchr(uuid_str, '/');
	if (slash) {
		char c = 0;
		if (sscanf(slash + 1, "PARTNROFF=%d%c", &offset, &c) != 1)
			goto invalid;
		cmp.len = int(slash - uuid_str);
	}
	if (!cmp.len)
		goto invalid;
	/* Until the disks' class is registered there is no partition to find. */
	if (!block_class.p)
		return 0;
	{
		device *dev = class_find_device(&block_class, nullptr, &cmp, match_dev_by_uuid);
		if (!dev)
			return 0;
		dev_t res = offset ? part_of_same_disk(dev, dev_to_part(dev)->partno + offset) : dev->devt;
		put_device(dev);
		return res;
	}

invalid:
	printk(KERN_ERR "VFS: PARTUUID= is invalid.\nExpected PARTUUID=<valid-uuid-id>[/PARTNROFF=%%d]\n");
	if (root_wait)
		printk(KERN_ERR "Disabling rootwait; root= is invalid.\n");
	root_wait = 0;
	return 0;
}

} // namespace

dev_t name_to_dev_t(const char *name)
{
	char s[32];
	if (strncmp(name, "PARTUUID=", 9) == 0)
		return devt_from_partuuid(name + 9);

	if (strncmp(name, "/dev/", 5) != 0) {
		unsigned maj, min;
		if (sscanf(name, "%u:%u", &maj, &min) == 2)
			return maj < (1u << 12) && min <= MINORMASK ? MKDEV(maj, min) : 0;
		char *end;
		unsigned long old = simple_strtoul(name, &end, 16);
		if (end == name || *end)
			return 0;
		return new_decode_dev(u32(old));
	}
	name += 5;
	if (strcmp(name, "nfs") == 0)
		return Root_NFS;
	if (strcmp(name, "ram") == 0)
		return Root_RAM0;
	if (strlen(name) > 31)
		return 0;
	strlcpy(s, name, sizeof(s));
	for (char *p = s; *p; p++)
		if (*p == '/')
			*p = '!';
	dev_t res = blk_lookup_devt(s, 0);
	if (res)
		return res;

	/* A partition of a disk of that name: "sda1", or "mmcblk0p1" after a digit. */
	char *p = s + strlen(s);
	while (p > s && isdigit(p[-1]))
		p--;
	if (p == s || !*p || *p == '0')
		return 0;
	int part = int(simple_strtoul(p, nullptr, 10));
	*p = '\0';
	res = blk_lookup_devt(s, part);
	if (res)
		return res;
	if (p < s + 2 || !isdigit(p[-2]) || p[-1] != 'p')
		return 0;
	p[-1] = '\0';
	return blk_lookup_devt(s, part);
}

namespace {

int __init do_mount_root(const char *name, const char *fs, int flags, void *data)
{
	/* The options are the kernel's own text ("rootflags=", the network root's): a page of its own,
	 * as mount(2) copies a caller's, since the copy from user memory refuses the kernel's. */
	unsigned long page = 0;
	if (data) {
		page = get_zeroed_page(GFP_KERNEL);
		if (!page)
			return -ENOMEM;
		strlcpy(reinterpret_cast<char *>(page), static_cast<const char *>(data), PAGE_SIZE);
	}
	long err = do_mount(name, "/root", fs, (unsigned long)flags, reinterpret_cast<void *>(page));
	free_page(page);
	if (err)
		return int(err);
	sys_chdir("/root");
	super_block *sb = get_current()->fs->pwd.dentry->d_sb;
	ROOT_DEV = sb->s_dev;
	printk(KERN_INFO "VFS: Mounted root (%s filesystem)%s on device %u:%u.\n", sb->s_type->name,
	       sb->s_flags & MS_RDONLY ? " readonly" : "", MAJOR(ROOT_DEV), MINOR(ROOT_DEV));
	return 0;
}

/* The names in page, one after the other, each NUL-terminated; an empty name ends them. */
void __init get_fs_names(char *page)
{
	if (root_fs_names) {
		strlcpy(page, root_fs_names, PAGE_SIZE - 1);
		size_t n = strlen(page);
		page[n + 1] = '\0';
		for (size_t i = 0; i < n; i++)
			if (page[i] == ',')
				page[i] = '\0';
		return;
	}
	int len = get_filesystem_list(page);
	page[len] = '\0';
	char *out = page;
	for (char *line = page; *line; ) {
		char *next = strchr(line, '\n');
		if (next)
			*next++ = '\0';
		else
			next = line + strlen(line);
		/* lines of filesystems that need a device begin with a tab */
		if (*line == '\t') {
			size_t n = strlen(line + 1);
			memmove(out, line + 1, n + 1);
			out += n + 1;
		}
		line = next;
	}
	*out = '\0';
}

} // namespace

void __init mount_block_root(const char *name, int flags)
{
	char *fs_names = reinterpret_cast<char *>(__get_free_page(GFP_KERNEL | __GFP_NOTRACK));
	char b[BDEVNAME_SIZE];
	if (!fs_names)
		panic("VFS: Unable to mount root fs on %s", __bdevname(ROOT_DEV, b));
	get_fs_names(fs_names);
retry:
	for (char *p = fs_names; *p; p += strlen(p) + 1) {
		int err = do_mount_root(name, p, flags, root_mount_data);
		switch (err) {
		case 0:
			free_page((unsigned long)fs_names);
			return;
		case -EACCES:
			/* Refused read-only too: trying again would never end. */
			if (flags & MS_RDONLY)
				break;
			flags |= MS_RDONLY;
			goto retry;
		case -EINVAL:
			continue;
		}
		printk("VFS: Cannot open root device \"%s\" or %s: error %d\n", root_device_name,
		       __bdevname(ROOT_DEV, b), err);
		printk("Please append a correct \"root=\" boot option; here are the available partitions:\n");
		printk_all_partitions();
		panic("VFS: Unable to mount root fs on %s", b);
	}
	printk("List of all partitions:\n");
	printk_all_partitions();
	printk("No filesystem could mount root, tried: ");
	for (char *p = fs_names; *p; p += strlen(p) + 1)
		printk(KERN_CONT " %s", p);
	printk(KERN_CONT "\n");
	panic("VFS: Unable to mount root fs on %s", __bdevname(ROOT_DEV, b));
}

namespace {

/* Makes the node name for dev, after removing any old one. */
void __init create_dev(const char *name, dev_t dev)
{
	sys_unlink(name);
	sys_mknod(name, int(S_IFBLK | 0600), new_encode_dev(dev));
}

/* Only the node of the first RAM disk: there is no RAM-disk driver to load one. */
int __init initrd_load()
{
	if (mount_initrd)
		create_dev("/dev/ram", Root_RAM0);
	sys_unlink("/initrd.image");
	return 0;
}

/* Between the tries of a network root, in seconds. */
constexpr int nfs_retry_delays[] = { 5, 10, 20, 30, 30 };

bool __init mount_nfs_root()
{
	char *root_dev, *root_data;
	if (nfs_root_data(&root_dev, &root_data) != 0)
		return false;
	for (int tries = 0;; tries++) {
		if (do_mount_root(root_dev, "nfs", root_mountflags, root_data) == 0)
			return true;
		if (tries == ARRAY_SIZE(nfs_retry_delays))
			return false;
		msleep(unsigned(nfs_retry_delays[tries]) * 1000);
	}
}

void __init mount_root()
{
	if (ROOT_DEV == Root_NFS) {
		if (mount_nfs_root())
			return;
		printk(KERN_ERR "VFS: Unable to mount root fs via NFS, trying floppy.\n");
		ROOT_DEV = Root_FD0;
	}
	create_dev("/dev/root", ROOT_DEV);
	mount_block_root("/dev/root", root_mountflags);
}

} // namespace

void __init prepare_namespace()
{
	if (root_delay) {
		printk(KERN_INFO "Waiting %dsec before mounting root device...\n", root_delay);
		msleep(unsigned(root_delay) * 1000);
	}
	wait_for_device_probe();

	if (saved_root_name[0]) {
		root_device_name = saved_root_name;
		if (!strncmp(root_device_name, "mtd", 3) || !strncmp(root_device_name, "ubi", 3)) {
			mount_block_root(root_device_name, root_mountflags);
			goto out;
		}
		ROOT_DEV = name_to_dev_t(root_device_name);
		if (strncmp(root_device_name, "/dev/", 5) == 0)
			root_device_name += 5;
	}

	initrd_load();

	if (ROOT_DEV == 0 && root_wait) {
		printk(KERN_INFO "Waiting for root device %s...\n", saved_root_name);
		while (driver_probe_done() != 0 || (ROOT_DEV = name_to_dev_t(saved_root_name)) == 0)
			msleep(100);
		async_synchronize_full();
	}

	mount_root();
out:
	devtmpfs_mount("dev");
	sys_mount(".", "/", nullptr, MS_MOVE, nullptr);
	sys_chroot(".");
}
