/*
 * A version-2 mount of tests/peers/nfs2-peer (a server written from RFC 1094
 * that works on a directory of the host) over the MAC model's TAP wire:
 * the names the box's calls create, rename and remove on the server, as
 * the server logs them, and the silly rename of a file unlinked while open.
 */
#include "tests/net/ipv4/tap_fixture.h"
#include "fs/nfs/internal.h"

#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/nfs_fs.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>

namespace {

constexpr const char *MNT = "/nfs2";

/* The peer's next line that starts with prefix (the calls between are skipped), or null at its end. */
const char *next_call(const char *prefix)
{
	static char buf[512];
	while (sim::emac_tap_peer_line(buf, sizeof(buf)) >= 0)
		if (!strncmp(buf, prefix, strlen(prefix)))
			return buf;
	return nullptr;
}

/* The word after the handle of a logged call ("NFS2 RENAME 0x... OLD NEW"): its arguments. */
const char *args_of(const char *call)
{
	const char *p = call ? strstr(call, " 0x") : nullptr;
	if (!p)
		return "";
	p = strchr(p + 1, ' ');
	return p ? p + 1 : "";
}

void close_file(file *f)
{
	fput(f);
	task_work_run();
	flush_delayed_fput();
}

} // namespace

KTEST_LONG(nfs2_tap, a_version_2_mount_makes_and_removes_names_on_the_server)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *args[] = { "serve", "-", "40", "10.9.0.1", nullptr };
	long pid = tapt::start_ready(args, "nfs2-peer");
	KT_ASSERT_GT(pid, 0);
	static char dir[256], devname[300];
	KT_ASSERT_GE(sim::emac_tap_peer_line(dir, sizeof(dir)), 0);
	snprintf(devname, sizeof(devname), "10.9.0.1:%s", dir);
	local_irq_enable();

	sys_mkdir(MNT, 0755);
	static char opts[] = "vers=2,udp,nolock,addr=10.9.0.1";
	long err = do_mount(devname, MNT, "nfs", 0, opts);
	KT_EXPECT_EQ(err, 0);
	if (err) {
		local_irq_disable();
		sim::emac_tap_peer_stop(pid);
		tapt::wire_down(dev);
		return;
	}
	KT_EXPECT_NOT_NULL(next_call("MOUNT1 MNT"));

	/* mkdir and create send the mode with its type bits, as version 2 does */
	KT_EXPECT_EQ(sys_mkdir("/nfs2/d", 0755), 0);
	KT_EXPECT_STREQ(args_of(next_call("NFS2 MKDIR")), "d mode 40755");
	file *f = filp_open("/nfs2/f", O_CREAT | O_WRONLY, 0640);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_STREQ(args_of(next_call("NFS2 CREATE")), "f mode 100640");
	close_file(f);
	KT_EXPECT_EQ(sys_symlink("../target", "/nfs2/l"), 0);
	KT_EXPECT_STREQ(args_of(next_call("NFS2 SYMLINK")), "l ../target");
	/* the new link reads back without asking the server */
	char target[32] = {};
	KT_EXPECT_EQ(sys_readlink("/nfs2/l", target, sizeof(target)), 9);
	KT_EXPECT_STREQ(target, "../target");
	KT_EXPECT_EQ(sys_rename("/nfs2/f", "/nfs2/g"), 0);
	KT_EXPECT_STREQ(args_of(next_call("NFS2 RENAME")), "f g");
	stat st = {};
	KT_EXPECT_EQ(sys_newstat("/nfs2/g", &st), 0);
	KT_EXPECT_EQ(st.st_mode, 0100640u);
	KT_EXPECT_EQ(sys_newstat("/nfs2/f", &st), -ENOENT);

	/* unlinked while open: renamed to .nfs<file id><counter>, removed at the last close */
	f = filp_open("/nfs2/g", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	u64 fileid = NFS_FILEID(file_inode(f));
	KT_EXPECT_EQ(sys_unlink("/nfs2/g"), 0);
	const char *rename = args_of(next_call("NFS2 RENAME"));
	static char want[64], silly[64];
	snprintf(want, sizeof(want), "g .nfs%016llx", (unsigned long long)fileid);
	KT_EXPECT_EQ(strncmp(rename, want, strlen(want)), 0);
	KT_EXPECT_EQ(strlen(rename), 2u + 28);
	strlcpy(silly, rename + 2, sizeof(silly));
	KT_EXPECT_EQ(sys_newstat("/nfs2/g", &st), -ENOENT);
	inode *root = file_inode(f)->i_sb->s_root->d_inode;
	close_file(f);
	/* the REMOVE is asynchronous: the machine runs until it has been answered */
	for (int i = 0; i < 200 && __atomic_load_n(&NFS_I(root)->silly_count, __ATOMIC_SEQ_CST) != 1; i++)
		msleep(10);
	const char *removed = args_of(next_call("NFS2 REMOVE"));
	KT_EXPECT_STREQ(removed, silly);

	/* a reader of the directory holds the deferred REMOVE back until it is done */
	file *g = filp_open("/nfs2/h", O_CREAT | O_WRONLY, 0600);
	KT_ASSERT_FALSE(IS_ERR(g));
	/* the next silly name is taken already: the counter moves on past it */
	unsigned counter = (unsigned)simple_strtoul(silly + 20, nullptr, 16);
	static char taken[64];
	snprintf(taken, sizeof(taken), "/nfs2/.nfs%016llx%08x", (unsigned long long)NFS_FILEID(file_inode(g)),
		 counter + 1);
	file *t = filp_open(taken, O_CREAT | O_WRONLY, 0600);
	KT_ASSERT_FALSE(IS_ERR(t));
	close_file(t);
	KT_EXPECT_EQ(sys_unlink("/nfs2/h"), 0);
	rename = args_of(next_call("NFS2 RENAME"));
	snprintf(want, sizeof(want), "h .nfs%016llx%08x", (unsigned long long)NFS_FILEID(file_inode(g)), counter + 2);
	KT_EXPECT_STREQ(rename, want);
	strlcpy(silly, rename + 2, sizeof(silly));
	/* the silly name itself cannot go while the file is open */
	static char silly_path[64];
	snprintf(silly_path, sizeof(silly_path), "/nfs2/%s", silly);
	KT_EXPECT_EQ(sys_unlink(silly_path), -EBUSY);
	nfs_block_sillyrename(root->i_sb->s_root);
	close_file(g);
	msleep(50);
	KT_EXPECT_EQ(NFS_I(root)->silly_count, 0);
	KT_EXPECT_FALSE(hlist_empty(&NFS_I(root)->silly_list));
	nfs_unblock_sillyrename(root->i_sb->s_root);
	for (int i = 0; i < 200 && __atomic_load_n(&NFS_I(root)->silly_count, __ATOMIC_SEQ_CST) != 1; i++)
		msleep(10);
	KT_EXPECT_TRUE(hlist_empty(&NFS_I(root)->silly_list));
	KT_EXPECT_STREQ(args_of(next_call("NFS2 REMOVE")), silly);

	/* version 2 has no MKNOD: a FIFO goes as a character device without a number */
	KT_EXPECT_EQ(sys_mknod("/nfs2/p", S_IFIFO | 0640, 0), 0);
	KT_EXPECT_STREQ(args_of(next_call("NFS2 CREATE")), "p mode 20640");
	KT_EXPECT_EQ(sys_newstat("/nfs2/p", &st), 0);
	KT_EXPECT_EQ(st.st_mode, 010640u);
	KT_EXPECT_EQ(sys_unlink("/nfs2/p"), 0);

	KT_EXPECT_EQ(sys_unlink(taken), 0);
	KT_EXPECT_EQ(sys_rmdir("/nfs2/d"), 0);
	KT_EXPECT_STREQ(args_of(next_call("NFS2 RMDIR")), "d");
	KT_EXPECT_EQ(sys_umount(MNT, 0), 0);
	local_irq_disable();
	sim::emac_tap_peer_stop(pid);
	tapt::wire_down(dev);
}
