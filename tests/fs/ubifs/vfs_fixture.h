/*
 * A UBIFS volume prepared through a journal fixture (a host-made image,
 * maybe with crafted journal contents), its descriptor given up, and
 * mounted at /ub through mount(2) by its UBI name.
 */
#pragma once

#include <qarno/dcache.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/path.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/volume_fixture.h"

namespace ubifst {

constexpr const char *MNT = "/ub";

struct vfs_mount {
	volume &v;
	char name[16];
	bool mounted = false;

	explicit vfs_mount(volume &v) : v(v)
	{
		if (v.desc) {
			ubi_close_volume(v.desc);
			v.desc = nullptr;
		}
		snprintf(name, sizeof(name), "ubi%d_0", v.flash.num);
		sys_mkdir(MNT, 0755);
	}
	~vfs_mount()
	{
		unmount();
		sys_rmdir(MNT);
		/* The volume fixture reads and closes its own descriptor again. */
		v.desc = ubi_open_volume(v.flash.num, 0, UBI_READONLY);
		if (IS_ERR(v.desc))
			v.desc = nullptr;
	}
	vfs_mount(const vfs_mount &) = delete;

	long mount(unsigned long flags = 0, const char *opts = nullptr, const char *dev = nullptr)
	{
		static char page[4096];
		if (opts)
			strlcpy(page, opts, sizeof(page));
		long ret = do_mount(dev ? dev : name, MNT, "ubifs", flags, opts ? page : nullptr);
		mounted = ret == 0;
		return ret;
	}
	long remount(unsigned long flags, const char *opts = nullptr)
	{
		static char page[4096];
		if (opts)
			strlcpy(page, opts, sizeof(page));
		return do_mount(name, MNT, "ubifs", flags | 0x20 /* remount */, opts ? page : nullptr);
	}
	long unmount()
	{
		if (!mounted)
			return 0;
		mounted = false;
		long ret = sys_umount(MNT, 0);
		if (ret)
			printk(KERN_ERR "ubifst: umount: %ld\n", ret);
		return ret;
	}
	super_block *sb()
	{
		path p;
		if (kern_path(MNT, WALK_FOLLOW, &p))
			return nullptr;
		super_block *s = p.dentry->d_sb;
		path_put(&p);
		return s;
	}
	ubifs_fs_info *info()
	{
		super_block *s = sb();
		return s ? static_cast<ubifs_fs_info *>(s->s_fs_info) : nullptr;
	}
	/* A LEB's bytes as they are on the flash, read through a descriptor of its own. */
	const u8 *leb(int lnum)
	{
		static u8 bytes[ubivt::LEB];
		memset(bytes, 0, sizeof(bytes));
		ubi_volume_desc *d = ubi_open_volume(v.flash.num, 0, UBI_READONLY);
		if (!IS_ERR(d)) {
			ubi_leb_read(d, lnum, reinterpret_cast<char *>(bytes), 0, ubivt::LEB, 0);
			ubi_close_volume(d);
		}
		return bytes;
	}
};

} // namespace ubifst
