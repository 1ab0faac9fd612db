/*
 * A host-made FAT image on a host-file disk (hosted only), mounted as
 * "vfat" at /fat through a block node, with the host's mtools and
 * fsck.fat run over the same file once the kernel has let go of it.
 * Interrupts are on for the scope, as the buffer cache's waits need.
 */
#pragma once

#include <qarno/binfmts.h>
#include <qarno/dcache.h>
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/path.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <qarno/vmalloc.h>
#include "fs/fat/fat_media.h"
#include "sim/disk.h"
#include "sim/host.h"
#include "tests/fs/fat/fat_images.h"

namespace fatm {

constexpr const char *MNT = "/fat", *NODE = "/fatdev";
constexpr int MAJ = 243;

struct volume {
	int fd = -1;
	char path[32];
	sim::disk *d = nullptr;
	bool mounted = false;
	unsigned long saved_flags;

	explicit volume(const fat_image &img)
	{
		saved_flags = local_irq_save();
		local_irq_enable();
		fd = int(host::memfd_create("fatdisk"));
		snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
		host::ftruncate(fd, u64(img.sectors) << 9);
		for (u32 i = 0; i < img.stored; i++)
			host::pwrite(fd, img.data + size_t(i) * 512, 512, u64(img.index[i]) << 9);
		sim::disk_config cfg = { path, "sdfat", MAJ, 1, 0, 512, 0, false, 0 };
		d = sim::disk_add(cfg);
		sys_mknod(NODE, int(S_IFBLK | 0600), new_encode_dev(MKDEV(MAJ, 0)));
		sys_mkdir(MNT, 0755);
	}
	~volume()
	{
		unmount();
		sys_unlink(NODE);
		sys_rmdir(MNT);
		if (d)
			sim::disk_remove(d);
		host::close(fd);
		local_irq_restore(saved_flags);
	}
	long mount(unsigned long flags = 0, const char *opts = "utf8,tz=UTC")
	{
		static char page[4096];
		strlcpy(page, opts, sizeof(page));
		long ret = do_mount(NODE, MNT, "vfat", flags, page);
		mounted = ret == 0;
		return ret;
	}
	long unmount()
	{
		if (!mounted)
			return 0;
		mounted = false;
		flush_delayed_fput();
		return sys_umount(MNT, 0);
	}
};

/* "/fat/" followed by rel; the last four results stay valid. */
inline const char *at(const char *rel)
{
	static char bufs[4][600];
	static unsigned next;
	char *buf = bufs[next++ % 4];
	snprintf(buf, sizeof(bufs[0]), "%s/%s", MNT, rel);
	return buf;
}

inline void close(file *f)
{
	fput(f);
	task_work_run();
	flush_delayed_fput();
}

/* What a host program printed on its standard output, or null when it failed or could not run. */
inline const char *run(const char *const *argv)
{
	static char out[16384];
	const char *envp[] = { "TZ=UTC", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1", nullptr };
	int pipefd[2] = { -1, -1 };
	if (host::sys(host::NR_pipe, (long)pipefd) < 0)
		return nullptr;
	long pid = host::fork();
	if (pid == 0) {
		host::sys(host::NR_dup2, pipefd[1], 1);
		host::sys(host::NR_dup2, pipefd[1], 2);
		host::sys(host::NR_execve, (long)argv[0], (long)argv, (long)envp);
		host::exit(127);
	}
	host::close(pipefd[1]);
	memset(out, 0, sizeof out);
	size_t got = 0;
	long r;
	while (got < sizeof out - 1 && (r = host::read(pipefd[0], out + got, sizeof out - 1 - got)) > 0)
		got += size_t(r);
	host::close(pipefd[0]);
	int status = -1;
	if (pid < 0 || host::wait4(pid, &status, 0) != pid || status != 0) {
		printk(KERN_INFO "host %s said: %s\n", argv[0], out);
		return nullptr;
	}
	return out;
}

/* mdir -a of a directory of the volume ("" the root). */
inline const char *mdir(const volume &v, const char *dir)
{
	static char where[600];
	snprintf(where, sizeof where, "::/%s", dir);
	const char *argv[] = { fat_tool_mdir, "-a", "-i", v.path, where, nullptr };
	return run(argv);
}

/* mcopy of the host file open at src_fd to this path of the volume: whether it worked. */
inline bool mcopy_to(const volume &v, int src_fd, const char *dest)
{
	char from[32], where[600];
	snprintf(from, sizeof from, "/proc/self/fd/%d", src_fd);
	snprintf(where, sizeof where, "::/%s", dest);
	const char *argv[] = { fat_tool_mcopy, "-i", v.path, from, where, nullptr };
	return run(argv) != nullptr;
}

/* fsck.fat -n: its report when it found nothing to mend, else null. */
inline const char *fsck(const volume &v)
{
	const char *argv[] = { fat_tool_fsck, "-n", v.path, nullptr };
	return run(argv);
}

inline const char *mtype(const volume &v, const char *file)
{
	static char where[600];
	snprintf(where, sizeof where, "::/%s", file);
	const char *argv[] = { fat_tool_mtype, "-i", v.path, where, nullptr };
	return run(argv);
}

inline const char *mattrib(const volume &v, const char *file)
{
	static char where[600];
	snprintf(where, sizeof where, "::/%s", file);
	const char *argv[] = { fat_tool_mattrib, "-i", v.path, where, nullptr };
	return run(argv);
}

/* The names of a directory, one per line, in readdir order. */
struct listing {
	char text[8192];
	size_t used;
	int count;
};
inline int collect(void *buf, const char *name, int len, loff_t, u64, unsigned)
{
	auto *l = static_cast<listing *>(buf);
	int n = snprintf(l->text + l->used, sizeof(l->text) - l->used, "%.*s\n", len, name);
	l->used += size_t(n);
	l->count++;
	return 0;
}
inline listing *list_dir(const char *rel)
{
	static listing l;
	l.used = 0;
	l.count = 0;
	l.text[0] = 0;
	file *f = filp_open(at(rel), O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(f))
		return nullptr;
	vfs_readdir(f, collect, &l);
	close(f);
	return &l;
}

/* Whether the listing has this name on a line of its own. */
inline bool has_line(const char *text, const char *name)
{
	size_t n = strlen(name);
	for (const char *p = text; (p = strstr(p, name)); p++)
		if ((p == text || p[-1] == '\n') && p[n] == '\n')
			return true;
	return false;
}

struct attrs {
	u16 mode;
	unsigned nlink;
	loff_t size;
	time_t mtime;
	unsigned long ino;
	u32 uid, gid;
};
inline bool stat_of(const char *rel, attrs *a)
{
	path p;
	if (kern_path(at(rel), WALK_FOLLOW, &p))
		return false;
	inode *i = p.dentry->d_inode;
	*a = { i->i_mode, i->i_nlink, i->i_size, i->i_mtime.tv_sec, i->i_ino, i->i_uid, i->i_gid };
	path_put(&p);
	return true;
}

/* The file's bytes into a vmalloc'ed buffer; its length in *len, or -1. */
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

/* A new file with these bytes: 0 or the error. */
inline long write_file(const char *rel, const void *data, size_t len)
{
	file *f = filp_open(at(rel), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (IS_ERR(f))
		return PTR_ERR(f);
	ssize_t n = kernel_write(f, static_cast<const char *>(data), len, 0);
	close(f);
	return n == ssize_t(len) ? 0 : n < 0 ? n : -EIO;
}

/* The byte offset of a FAT12/16 image's root directory, from its boot sector. */
inline u64 root_dir_offset(const volume &v)
{
	fat_boot_record b;
	host::pread(v.fd, &b, sizeof b, 0);
	return u64(b.reserved_sectors.get() + b.nr_fats * b.sectors_per_fat16.get()) * 512;
}

/* The byte offset of a FAT12/16 image's first free root entry. */
inline u64 first_free_root_entry(const volume &v)
{
	u8 first = 1;
	for (u64 off = root_dir_offset(v);; off += 32) {
		host::pread(v.fd, &first, 1, off);
		if (!first)
			return off;
	}
}

/* The byte offset of the FAT12/16 root's short entry of this 8.3 name (11 bytes, padded), or 0. */
inline u64 root_entry_of(const volume &v, const char *name11)
{
	fat_dir_entry de;
	for (u64 off = root_dir_offset(v);; off += 32) {
		host::pread(v.fd, &de, sizeof de, off);
		if (!de.name[0])
			return 0;
		if (!memcmp(de.name, name11, FAT_SHORT_NAME) && de.attr != ATTR_LONG_NAME)
			return off;
	}
}

/* Entry cluster of every copy of a FAT16 image's table set to value. */
inline void put_fat16_entry(const volume &v, u32 cluster, u16 value)
{
	fat_boot_record b;
	host::pread(v.fd, &b, sizeof b, 0);
	u8 le[2] = { u8(value), u8(value >> 8) };
	for (unsigned k = 0; k < b.nr_fats; k++)
		host::pwrite(v.fd, le, 2, (u64(b.reserved_sectors.get()) + k * b.sectors_per_fat16.get()) * 512 + 2 * cluster);
}

/* A short entry of an archived file at byte off of the medium. */
inline void put_short(const volume &v, u64 off, const char *name11, u8 lcase)
{
	fat_dir_entry de = {};
	memcpy(de.name, name11, FAT_SHORT_NAME);
	de.attr = ATTR_ARCH;
	de.case_bits = lcase;
	de.mdate.set(0x0021);
	host::pwrite(v.fd, &de, sizeof de, off);
}

/* A long-name slot at byte off holding n (up to 13) units, padded after them. */
inline void put_slot_units(const volume &v, u64 off, u8 id, const u16 *units, int n, u8 checksum)
{
	vfat_name_slot s = {};
	s.seq = id;
	s.attr = ATTR_LONG_NAME;
	s.checksum = checksum;
	u16 u[13];
	for (int k = 0; k < 13; k++)
		u[k] = k < n ? units[k] : k == n ? 0 : 0xffff;
	for (int k = 0; k < 5; k++)
		s.units1_5[2 * k] = u8(u[k]), s.units1_5[2 * k + 1] = u8(u[k] >> 8);
	for (int k = 0; k < 6; k++)
		s.units6_11[2 * k] = u8(u[5 + k]), s.units6_11[2 * k + 1] = u8(u[5 + k] >> 8);
	for (int k = 0; k < 2; k++)
		s.units12_13[2 * k] = u8(u[11 + k]), s.units12_13[2 * k + 1] = u8(u[11 + k] >> 8);
	host::pwrite(v.fd, &s, sizeof s, off);
}

/* The same with units given as ASCII text. */
inline void put_slot(const volume &v, u64 off, u8 id, const char *units, u8 checksum)
{
	u16 u[13];
	int n = int(strlen(units));
	for (int k = 0; k < n && k < 13; k++)
		u[k] = u8(units[k]);
	put_slot_units(v, off, id, u, n, checksum);
}

} // namespace fatm
