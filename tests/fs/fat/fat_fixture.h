/*
 * A FAT volume of fat_volumes.h on the host-file disk of sim/disk.h,
 * mounted as "vfat" from the node /fatdisk, and the host's fsck.fat run
 * read-only on the medium after the test's writes (hosted only).
 */
#pragma once

#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/mount.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "fs/fat/fat.h"
#include "sim/disk.h"
#include "sim/host.h"
#include "tests/fs/fat/fat_volumes.h"

namespace fatt {

constexpr int MAJ = 241;

/* The medium's 512-byte sector n, as the host reads it. */
inline void host_sector(int fd, u64 n, u8 *buf) { host::pread(fd, buf, 512, n << 9); }

struct volume {
	int fd;
	char path[32];
	sim::disk *d = nullptr;
	vfsmount *mnt = nullptr;
	long err = 0;
	unsigned long saved_flags;

	/* patch may change the medium before the disk is added; block_size is the disk's. */
	volume(const fat_volume &img, const char *options = nullptr, void (*patch)(int fd) = nullptr,
	       unsigned block_size = 512)
	{
		saved_flags = local_irq_save();
		local_irq_enable();
		fd = int(host::memfd_create("fatvol"));
		snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
		host::ftruncate(fd, u64(img.chunks) << 9);
		for (u32 k = 0; k < img.stored; k++)
			host::pwrite(fd, img.data + size_t(k) * 512, 512, u64(img.index[k]) << 9);
		if (patch)
			patch(fd);
		sim::disk_config cfg = { path, "sdfat", MAJ, 16, 0, block_size, 0, false, 0 };
		d = sim::disk_add(cfg);
		sys_mknod("/fatdisk", int(S_IFBLK | 0600), new_encode_dev(MKDEV(MAJ, 0)));
		mount(options);
	}
	void mount(const char *options = nullptr, int flags = 0)
	{
		char opts[256] = "";
		if (options)
			strlcpy(opts, options, sizeof(opts));
		mnt = vfs_kern_mount(get_fs_type("vfat"), flags, "/fatdisk", options ? opts : nullptr);
		err = IS_ERR(mnt) ? PTR_ERR(mnt) : 0;
		if (err)
			mnt = nullptr;
	}
	void unmount()
	{
		if (mnt)
			mntput(mnt);
		mnt = nullptr;
	}
	super_block *sb() const { return mnt->mnt_sb; }
	fat_sb_info *sbi() const { return FAT_SB(mnt->mnt_sb); }
	/* fsck.fat -n's exit status on the medium (0: no fault), its report in out. */
	int fsck(char *out, size_t len)
	{
		const char *argv[] = { fat_fsck_path, "-n", path, nullptr };
		const char *envp[] = { nullptr };
		int pipefd[2] = { -1, -1 };
		host::sys(host::NR_pipe, (long)pipefd);
		long pid = host::fork();
		if (pid == 0) {
			host::sys(host::NR_dup2, pipefd[1], 1);
			host::sys(host::NR_dup2, pipefd[1], 2);
			host::sys(host::NR_execve, (long)argv[0], (long)argv, (long)envp);
			host::exit(127);
		}
		host::close(pipefd[1]);
		memset(out, 0, len);
		size_t got = 0;
		long r;
		while (got < len - 1 && (r = host::read(pipefd[0], out + got, len - 1 - got)) > 0)
			got += size_t(r);
		host::close(pipefd[0]);
		int status = -1;
		host::wait4(pid, &status, 0);
		return status;
	}
	~volume()
	{
		unmount();
		sys_unlink("/fatdisk");
		if (d)
			sim::disk_remove(d);
		host::close(fd);
		local_irq_restore(saved_flags);
	}
};

/* An inode of the volume standing for a file of the image: its chain and size, no entry behind it. */
inline inode *file_inode_of(super_block *sb, const fat_volume_file &f)
{
	inode *i = new_inode(sb);
	if (!i)
		return nullptr;
	i->i_mode = S_IFREG | 0644;
	i->i_size = f.size;
	fat_inode_info *ei = FAT_I(i);
	ei->first_cluster = ei->logical_start = int(f.clusters[0]);
	ei->allocated_size = f.size;
	ei->entry_pos = 1000 + f.clusters[0];
	i->i_blocks = u64(f.nclusters) << (FAT_SB(sb)->cluster_shift - 9);
	return i;
}

} // namespace fatt
