/*
 * Root mounting: root names over registered disks (two of them over
 * host-made partition tables), the root options, and the filesystem types tried in turn on
 * "/root" of rootfs, with the panics that end a failed root mount.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/ramfs.h>
#include <qarno/root_dev.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "init/do_mounts.h"
#include "sim/stop.h"
#include "tests/ktest/log_text.h"
#include "tests/block/disk_fixture.h"

namespace {

/* The option's handler on text kept in buf (the handlers keep pointers into it). */
int option(const char *name, char *buf)
{
	for (const boot_option *o = __setup_start; o < __setup_end; o++)
		if (!strcmp(o->text, name))
			return o->handler(buf);
	return -1;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, init_do_mounts, root_names_give_their_device_numbers)
{
	/* mtdblock0 (31:0) is the board flash's first partition, made at start-up. */
	diskt::tdisk disks[] = {
		diskt::added("sda", 8, 4, &part_img_mbr), /* partitions 1 and 2 within its minors */
		diskt::added("mmcblk0", 179, 8, nullptr),
		diskt::added("cciss/c0d0", 104, 16, nullptr),
		diskt::added("sdb", 65, 16, &part_img_gpt),
		diskt::added("sdc", 66, 4, &part_img_mbr, 0, GENHD_FL_EXT_DEVT), /* 4, 5 and 6 are 259:0, 1, 2 */
	};
	static const struct {
		const char *name;
		dev_t dev;
	} cases[] = {
		{ "/dev/mtdblock0", MKDEV(31, 0) },
		{ "8:1", MKDEV(8, 1) },
		{ "801", MKDEV(8, 1) }, /* the old encoding, hexadecimal */
		{ "1f00", MKDEV(31, 0) },
		{ "12345678", MKDEV(0x456, 0x12378) }, /* minor bits 19..8 from the top twelve */
		{ "801x", 0 },
		{ "4095:1048575", MKDEV(4095, 1048575) },
		{ "4096:0", 0 },
		{ "8:1048576", 0 },
		{ "/dev/sda", MKDEV(8, 0) },
		{ "/dev/sda1", MKDEV(8, 1) },
		{ "/dev/sda3", MKDEV(8, 3) }, /* within the disk's minors, though no table names it */
		{ "/dev/sda5", 0 },           /* past the disk's minors, and no such partition */
		{ "/dev/sda01", 0 },
		{ "/dev/sdc5", MKDEV(259, 1) }, /* past the minors, an existing partition */
		{ "/dev/mmcblk0p1", MKDEV(179, 1) },
		{ "/dev/mmcblk0", MKDEV(179, 0) },
		{ "/dev/mmcblk0p", 0 },
		{ "/dev/cciss/c0d0p2", MKDEV(104, 2) },
		{ "/dev/hda1", 0 },
		{ "/dev/123", 0 },
		{ "/dev/nfs", Root_NFS },
		{ "/dev/ram", Root_RAM0 },
		{ "/dev/abcdefghijklmnopqrstuvwxyz012345", 0 }, /* 32 characters */
		{ "mtdblock0", 0 },
		/* Identifiers as the tools wrote them, in either case, or their first characters. */
		{ "PARTUUID=11111111-2222-4333-8444-555555555555", MKDEV(65, 1) },
		{ "PARTUUID=A0B1C2D3-E4F5-4617-8899-AABBCCDDEEFF", MKDEV(65, 2) },
		{ "PARTUUID=fedcba98", MKDEV(65, 3) },
		{ "PARTUUID=11111111-2222-4333-8444-555555555555/PARTNROFF=2", MKDEV(65, 3) },
		{ "PARTUUID=11111111-2222-4333-8444-555555555555/PARTNROFF=3", 0 },
		{ "PARTUUID=12345678-02", MKDEV(8, 2) },
		{ "PARTUUID=12345678-01/PARTNROFF=1", MKDEV(8, 2) },
		{ "PARTUUID=12345678-05", MKDEV(259, 1) }, /* sda's table is cut at its minors: sdc's */
		{ "PARTUUID=00112233-01", 0 }, /* no partition carries it */
	};
	for (const auto &c : cases) {
		dev_t got = name_to_dev_t(c.name);
		KT_EXPECT_EQ(got, c.dev);
		if (got != c.dev)
			printk(KERN_ERR "  for root=%s\n", c.name);
	}
	for (auto &d : disks)
		diskt::remove(d);
	KT_EXPECT_EQ(name_to_dev_t("/dev/sda1"), 0u);
}

KTEST(init_do_mounts, an_invalid_partuuid_turns_rootwait_off)
{
	static char empty[1];
	KT_ASSERT_EQ(option("rootwait", empty), 1);
	KT_EXPECT_EQ(root_wait, 1);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(name_to_dev_t("PARTUUID="), 0u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "VFS: PARTUUID= is invalid.\n"
					       "Expected PARTUUID=<valid-uuid-id>[/PARTNROFF=%d]\n"
					       "Disabling rootwait; root= is invalid.\n"));
	KT_EXPECT_EQ(root_wait, 0);
	mark = ring_mark();
	KT_EXPECT_EQ(name_to_dev_t("PARTUUID=0011/PARTNROFF=x"), 0u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "VFS: PARTUUID= is invalid.\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "Disabling rootwait"));
	KT_EXPECT_EQ(name_to_dev_t("PARTUUID=0011/PARTNROFF=1x"), 0u);
	mark = ring_mark();
	KT_EXPECT_EQ(name_to_dev_t("PARTUUID=0011/PARTNROFF=2"), 0u);
	KT_EXPECT_FALSE(ring_logged_since(mark, "invalid"));
}

KTEST(init_do_mounts, root_options_are_kept_and_value_less_ones_refuse_a_value)
{
	static char root[80], delay[] = "0x10", tail[] = "x", empty[1];
	memset(root, 'r', sizeof(root) - 1);
	KT_EXPECT_EQ(option("root=", root), 1);
	KT_EXPECT_EQ(strlen(saved_root_name), 63u);
	KT_EXPECT_EQ(option("rootdelay=", delay), 1);
	KT_EXPECT_EQ(root_delay, 16);
	root_delay = 0;
	int flags = root_mountflags;
	KT_EXPECT_EQ(option("ro", tail), 0);
	KT_EXPECT_EQ(option("rw", tail), 0);
	KT_EXPECT_EQ(option("rootwait", tail), 0);
	KT_EXPECT_EQ(root_mountflags, flags);
	KT_EXPECT_EQ(option("ro", empty), 1);
	KT_EXPECT_EQ(root_mountflags, flags | int(MS_RDONLY));
	KT_EXPECT_EQ(option("rw", empty), 1);
	KT_EXPECT_EQ(root_mountflags, flags & ~int(MS_RDONLY));
	KT_EXPECT_EQ(option("noinitrd", tail), 1);
	KT_EXPECT_EQ(mount_initrd, 0);
	root_mountflags = flags;
	mount_initrd = 1;
	saved_root_name[0] = '\0';
}

namespace {

/* Filesystem kinds that need a device and answer the mount as named. */
dentry *accept_read_only(fs_type *t, int flags, const char *, void *data)
{
	if (!(flags & MS_RDONLY))
		return ERR_PTR<dentry>(-EACCES);
	return mount_nodev(t, flags, data, ramfs_fill_super);
}
dentry *not_this_fs(fs_type *, int, const char *, void *) { return ERR_PTR<dentry>(-EINVAL); }
dentry *no_device(fs_type *, int, const char *, void *) { return ERR_PTR<dentry>(-ENXIO); }
/* Refuses read-only as well; gives up after a few tries so that an endless retry still ends. */
int denied_tries;
dentry *always_denied(fs_type *, int, const char *, void *)
{
	return ERR_PTR<dentry>(++denied_tries > 4 ? -ENXIO : -EACCES);
}

fs_type ro_fs = { .name = "ktroot_ro", .fs_flags = FS_REQUIRES_DEV, .mount = accept_read_only, .kill_sb = kill_litter_super };
fs_type inval_fs = { .name = "ktroot_inval", .fs_flags = FS_REQUIRES_DEV, .mount = not_this_fs, .kill_sb = kill_litter_super };
fs_type inval2_fs = { .name = "ktroot_inval2", .fs_flags = FS_REQUIRES_DEV, .mount = not_this_fs, .kill_sb = kill_litter_super };
fs_type nxio_fs = { .name = "ktroot_nxio", .fs_flags = FS_REQUIRES_DEV, .mount = no_device, .kill_sb = kill_litter_super };
fs_type denied_fs = { .name = "ktroot_denied", .fs_flags = FS_REQUIRES_DEV, .mount = always_denied, .kill_sb = kill_litter_super };

struct root_types {
	root_types()
	{
		/* Start-up's disk kind would read the device: only the test's kinds answer here. */
		vfat = get_fs_type("vfat");
		if (vfat) {
			put_filesystem(vfat);
			unregister_filesystem(vfat);
		}
		register_filesystem(&inval_fs);
		register_filesystem(&inval2_fs);
		saved_dev = ROOT_DEV;
		ROOT_DEV = MKDEV(31, 0);
		root_device_name = "mtdblock0";
	}
	~root_types()
	{
		unregister_filesystem(&inval2_fs);
		unregister_filesystem(&inval_fs);
		if (vfat)
			register_filesystem(vfat);
		ROOT_DEV = saved_dev;
		root_fs_names = nullptr;
		root_device_name = nullptr;
	}
	dev_t saved_dev;
	fs_type *vfat;
};

void mount_rw_root(void *) { mount_block_root("/dev/root", 0); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, init_do_mounts, access_denied_retries_every_type_read_only)
{
	root_types t;
	KT_ASSERT_EQ(register_filesystem(&ro_fs), 0);
	static char names[] = "ktroot_inval,ktroot_ro";
	KT_ASSERT_EQ(option("rootfstype=", names), 1);
	u64 mark = ring_mark();
	mount_block_root("/dev/root", 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "VFS: Mounted root (ktroot_ro filesystem) readonly on device 0:"));
	stat st;
	KT_EXPECT_EQ(sys_newstat(".", &st), 0);
	KT_EXPECT_EQ(MAJOR(ROOT_DEV), 0u);
	KT_EXPECT_EQ(new_decode_dev(st.st_dev), ROOT_DEV);
	KT_EXPECT_EQ(sys_chdir("/"), 0);
	KT_EXPECT_EQ(sys_umount("/root", 0), 0);
	unregister_filesystem(&ro_fs);
}

KTEST_AT(KT_STAGE_MOUNTS, init_do_mounts, failed_root_mounts_panic_after_the_partitions)
{
	root_types t;
	/* A disk of a major beyond 255, over the tool's MBR image: its first partitions with their identifiers. */
	diskt::tdisk d = diskt::added("sdp", 300, 16, &part_img_mbr);
	/* After the board flash's block devices, which start-up made. */
	static const char listing[] = "1f00          122880 mtdblock0  (driver?)\n"
				      "1f01          131072 mtdblock1  (driver?)\n"
				      "1f02            4096 mtdblock2  (driver?)\n"
				      "12c:00000       8192 sdp  (driver?)\n"
				      "  12c:00001       1024 sdp1 12345678-01\n"
				      "  12c:00002       1024 sdp2 12345678-02\n";
	static const struct {
		char names[40]; /* "rootfstype=", or empty for the registered kinds */
		fs_type *extra; /* a kind registered for the case */
		const char *before, *after; /* what comes before the partitions, and right after */
	} cases[] = {
		{ "ktroot_inval,ktroot_inval2", nullptr, "List of all partitions:\n",
		  "No filesystem could mount root, tried:  ktroot_inval ktroot_inval2\n" },
		{ "ktroot_inval,ktroot_nxio,ktroot_inval2", &nxio_fs,
		  "VFS: Cannot open root device \"mtdblock0\" or unknown-block(31,0): error -6\n"
		  "Please append a correct \"root=\" boot option; here are the available partitions:\n",
		  "" },
		/* Denied read-write, then read-only: the read-only refusal is the error. */
		{ "ktroot_inval,ktroot_denied", &denied_fs,
		  "VFS: Cannot open root device \"mtdblock0\" or unknown-block(31,0): error -13\n"
		  "Please append a correct \"root=\" boot option; here are the available partitions:\n",
		  "" },
		/* Every kind that needs a device, in registration order; none that does not. */
		{ "", nullptr, "List of all partitions:\n",
		  "No filesystem could mount root, tried:  ktroot_inval ktroot_inval2\n" },
	};
	for (const auto &c : cases) {
		static char names[40];
		strlcpy(names, c.names, sizeof(names));
		root_fs_names = names[0] ? names : nullptr;
		if (c.extra)
			KT_ASSERT_EQ(register_filesystem(c.extra), 0);
		denied_tries = 0;
		u64 mark = ring_mark();
		unsigned long flags = local_irq_save();
		KT_EXPECT_EQ(sim::run_until_stop(mount_rw_root, nullptr), sim::STOP_RESET);
		local_irq_restore(flags);
		static char said[1024];
		snprintf(said, sizeof(said), "%s%s", c.before, listing);
		KT_EXPECT_TRUE(ring_logged_since(mark, said));
		KT_EXPECT_TRUE(ring_logged_since(mark, c.after));
		KT_EXPECT_TRUE(ring_logged_since(mark, "Kernel panic - not syncing: VFS: Unable to mount root fs on "
						       "unknown-block(31,0)"));
		if (c.extra)
			unregister_filesystem(c.extra);
		KT_EXPECT_EQ(denied_tries, c.extra == &denied_fs ? 2 : 0);
		if (ktest_current.failed)
			printk(KERN_ERR "  with rootfstype=%s\n", c.names);
	}
	diskt::remove(d);
}
