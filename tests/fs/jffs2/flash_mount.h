/*
 * A JFFS2 mount over a RAM flash device for the mount, scan and operation
 * tests: the device (loaded from a host-made image or left erased) is
 * registered under a name, mounted at /jf through mount(2), and the tree
 * below it is read back through the VFS.
 */
#pragma once

#include <qarno/binfmts.h>
#include <qarno/crc32.h>
#include <qarno/dcache.h>
#include <qarno/dirent.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/mount.h>
#include <qarno/mtd/mtd.h>
#include <qarno/namei.h>
#include <qarno/path.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/task_work.h>
#include <qarno/syscalls.h>
#include <qarno/vmalloc.h>
#include "fs/jffs2/nodelist.h"
#include "tests/drivers/mtd/ram_mtd.h"
#include "tests/fs/jffs2/host_images.h"

namespace jfm {

constexpr const char *MNT = "/jf";

/* The filesystem mounted at mnt, or none. */
inline jffs2_fs_info *mounted_at(const char *mnt)
{
	path p;
	if (kern_path(mnt, WALK_FOLLOW, &p))
		return nullptr;
	jffs2_fs_info *c = jffs2_sb_info(p.dentry->d_sb);
	path_put(&p);
	return c;
}

/* Unmounts MNT if *mounted says a mount is there. */
inline long unmount_if(bool *mounted)
{
	if (!*mounted)
		return 0;
	*mounted = false;
	long ret = sys_umount(MNT, 0);
	if (ret)
		printk(KERN_ERR "jfm: umount: %ld\n", ret);
	return ret;
}

struct flash {
	ramtd::dev dev;
	bool registered = false;
	bool mounted = false;

	flash(u64 size, u32 erasesize) : dev(size, erasesize, "jffs2-test") {}
	~flash()
	{
		unmount();
		if (registered)
			del_mtd_device(&dev.mtd);
		sys_rmdir(MNT);
	}

	/* The image's bytes at the device's start; the rest stays erased. */
	void load(const jffs2_host_image &img)
	{
		for (u32 i = 0; i < img.stored; i++)
			dev.put(u64(img.index[i]) * 512, img.data + size_t(i) * 512, 512);
	}

	/* A clean marker at every block's start: every block free, as an erase leaves it. */
	void format()
	{
		jffs2_node_header h = jffs2_make_header(JFFS2_NODETYPE_CLEANMARKER, JFFS2_HEADER_SIZE);
		for (u64 ofs = 0; ofs < dev.mtd.size; ofs += dev.mtd.erasesize)
			dev.put(ofs, &h, sizeof(h));
	}

	long mount(unsigned long flags = 0, const char *opts = nullptr)
	{
		if (!registered) {
			if (add_mtd_device(&dev.mtd))
				return -ENODEV;
			registered = true;
			sys_mkdir(MNT, 0755);
		}
		/* Options as the mount call's page holds them: a copy the filesystem may cut up. */
		static char page[4096];
		if (opts)
			strlcpy(page, opts, sizeof(page));
		long ret = do_mount("mtd:jffs2-test", MNT, "jffs2", flags, opts ? page : nullptr);
		mounted = ret == 0;
		return ret;
	}
	long unmount() { return unmount_if(&mounted); }
	long remount(unsigned long flags = 0, const char *opts = nullptr)
	{
		long ret = unmount();
		return ret ? ret : mount(flags, opts);
	}
	jffs2_fs_info *info() const { return mounted_at(MNT); }
};

/* The last reference of a file dropped, its release run now. */
inline void close(file *f)
{
	fput(f);
	task_work_run();
	flush_delayed_fput();
}

/* "/jf" followed by rel; the last four results stay valid, for calls of two paths. */
inline const char *at(const char *rel)
{
	static char bufs[4][300];
	static unsigned next;
	char *buf = bufs[next++ % 4];
	strlcpy(buf, MNT, sizeof(bufs[0]));
	strlcat(buf, rel, sizeof(bufs[0]));
	return buf;
}

/* A copy of the inode's attributes under rel (the link itself for a symlink), or false. */
struct attrs {
	u16 mode;
	u32 uid, gid, nlink;
	loff_t size;
	dev_t rdev;
	char target[256];
};
inline bool stat_of(const char *rel, attrs *a)
{
	path p;
	if (kern_path(at(rel), 0, &p))
		return false;
	inode *i = p.dentry->d_inode;
	a->mode = i->i_mode;
	a->uid = i->i_uid;
	a->gid = i->i_gid;
	a->nlink = i->i_nlink;
	a->size = i->i_size;
	a->rdev = i->i_rdev;
	a->target[0] = 0;
	if (S_ISLNK(i->i_mode) && jffs2_inode_info(i)->target)
		strlcpy(a->target, reinterpret_cast<char *>(jffs2_inode_info(i)->target), sizeof(a->target));
	path_put(&p);
	return true;
}

/* The file's bytes into a vmalloc'ed buffer (the caller frees it); its length in *len, or -1. */
inline u8 *read_all(const char *rel, long *len)
{
	*len = -1;
	file *f = filp_open(at(rel), O_RDONLY, 0);
	if (IS_ERR(f))
		return nullptr;
	loff_t size = file_inode(f)->i_size;
	u8 *buf = static_cast<u8 *>(vmalloc(size_t(size) + 1));
	if (buf)
		*len = kernel_read(f, 0, reinterpret_cast<char *>(buf), (unsigned long)size);
	close(f);
	return buf;
}

/* zlib's CRC-32 (inverted in and out), to compare with the host's. */
inline u32 zcrc(const u8 *p, size_t len) { return crc32_le(~0u, p, len) ^ ~0u; }

inline long write_at(const char *rel, loff_t pos, const void *data, size_t len, unsigned flags = O_WRONLY | O_CREAT)
{
	file *f = filp_open(at(rel), flags, 0644);
	if (IS_ERR(f))
		return PTR_ERR(f);
	long ret = kernel_write(f, static_cast<const char *>(data), len, pos);
	close(f);
	return ret;
}

/* The names of a directory in readdir order with their positions, "name@pos " each. */
struct listing {
	char text[1024];
	size_t used;
};
inline int collect(void *buf, const char *name, int len, loff_t pos, u64, unsigned)
{
	auto *l = static_cast<listing *>(buf);
	int n = snprintf(l->text + l->used, sizeof(l->text) - l->used, "%.*s@%lld ", len, name, (long long)pos);
	l->used += size_t(n);
	return 0;
}
/* end, when given, gets the directory's file position once the listing is done. */
inline const char *list_dir(const char *rel, loff_t *end = nullptr)
{
	static listing l;
	l.used = 0;
	l.text[0] = 0;
	file *f = filp_open(at(rel), O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(f))
		return "(no directory)";
	vfs_readdir(f, collect, &l);
	if (end)
		*end = f->f_pos;
	close(f);
	return l.text;
}

} // namespace jfm
