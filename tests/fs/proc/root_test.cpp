/*
 * The "proc" filesystem: its options and their messages, one instance per
 * namespace, the root's link count, and the defaults of owner operations
 * an entry lacks.
 */
#include <qarno/ktest.h>
#include <qarno/cred.h>
#include <qarno/pid.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/stat.h>
#include "tests/ktest/log_text.h"
#include "proc_fixture.h"

using namespace proct;

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_root, options_are_checked_and_shared_by_every_mount_of_the_namespace)
{
	static const struct {
		const char *options;
		long err;
		const char *message; /* logged, or null for none */
	} cases[] = {
		{ "", 0, nullptr },
		{ ",,", 0, nullptr },
		{ "hidepid=3", -EINVAL, "proc: hidepid value must be between 0 and 2.\n" },
		{ "hidepid=x", -EINVAL, nullptr },
		{ "mode=1", -EINVAL, "proc: unrecognized mount option \"mode=1\" or missing value\n" },
		{ "gid", -EINVAL, "proc: unrecognized mount option \"gid\" or missing value\n" },
		{ "hidepid=", -EINVAL, "proc: unrecognized mount option \"hidepid=\" or missing value\n" },
	};
	for (const auto &c : cases) {
		u64 mark = ring_mark();
		mounted m(c.options);
		KT_EXPECT_EQ(m.err, c.err);
		size_t len;
		const char *log = ring_text_since(mark, &len);
		if (c.message)
			KT_EXPECT_TRUE(strstr(log, c.message));
		else
			KT_EXPECT_FALSE(strstr(log, "proc: "));
	}
	pid_ns *ns = task_active_pid_ns(get_current());
	KT_EXPECT_EQ(ns->hide_pid, 0);
	/* Options before a failing one stay applied. */
	{
		mounted m("gid=5,bogus");
		KT_EXPECT_EQ(m.err, -EINVAL);
		KT_EXPECT_EQ(ns->pid_gid, 5u);
	}
	mounted first;
	KT_ASSERT_EQ(first.err, 0l);
	path p;
	KT_ASSERT_EQ(kern_path("/proc", 0, &p), 0);
	super_block *sb = p.dentry->d_sb;
	KT_EXPECT_EQ(sb->s_magic, 0x9fa0ul);
	KT_EXPECT_EQ(sb->s_flags & 0x80aul, 0x80aul);
	KT_EXPECT_EQ(sb->s_fs_info, (void *)ns);
	/* The internal instance of process 1's namespace is this one. */
	KT_EXPECT_EQ((void *)ns->proc_mnt->mnt_sb, (void *)sb);
	char text[64];
	seq_file m = {};
	m.buf = text;
	m.size = sizeof(text);
	ns->pid_gid = 0;
	sb->s_op->show_options(&m, p.dentry);
	KT_EXPECT_EQ(m.count, 0u);
	ns->pid_gid = 7;
	ns->hide_pid = 2;
	sb->s_op->show_options(&m, p.dentry);
	text[m.count] = 0;
	KT_EXPECT_STREQ(text, ",gid=7,hidepid=2");
	/* A group without a mapping shows as the overflow group. */
	ns->pid_gid = 0xffffffffu;
	ns->hide_pid = 0;
	m.count = 0;
	sb->s_op->show_options(&m, p.dentry);
	text[m.count] = 0;
	char overflow[32];
	snprintf(overflow, sizeof(overflow), ",gid=%u", (unsigned)overflowgid);
	KT_EXPECT_STREQ(text, overflow);
	ns->pid_gid = 0;
	ns->hide_pid = 0;
	int flags = 0;
	char again[] = "hidepid=1";
	KT_EXPECT_EQ(sb->s_op->remount_fs(sb, &flags, again), 0);
	KT_EXPECT_EQ(ns->hide_pid, 1);
	char bad[] = "hidepid=9";
	KT_EXPECT_EQ(sb->s_op->remount_fs(sb, &flags, bad), -EINVAL);
	ns->hide_pid = 0;
	kstatfs st;
	KT_EXPECT_EQ(vfs_statfs(&p, &st), 0);
	KT_EXPECT_EQ(st.f_type, 0x9fa0l);
	KT_EXPECT_EQ(sb->s_blocksize, 1024ul);
	path_put(&p);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_root, the_root_counts_its_directories_and_the_processes)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kstat st;
	KT_ASSERT_EQ(vfs_stat("/proc", &st), 0);
	KT_EXPECT_EQ(st.ino, 1ull);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFDIR | 0555));
	KT_EXPECT_EQ(st.nlink, proc_root.nlink + unsigned(nr_processes()));
	proc_mkdir("gt_d", nullptr);
	KT_ASSERT_EQ(vfs_stat("/proc", &st), 0);
	KT_EXPECT_EQ(st.nlink, proc_root.nlink + unsigned(nr_processes()));
	remove_proc_entry("gt_d", nullptr);

	/* A tree entry named like a process number is found in the process's place. */
	KT_ASSERT_NOT_NULL(proc_create("1", 0400, nullptr, nullptr));
	KT_EXPECT_EQ(vfs_stat("/proc/1", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0400));
	remove_proc_entry("1", nullptr);
	KT_EXPECT_EQ(vfs_stat("/proc/1", &st), 0);
	KT_EXPECT_EQ(st.mode & S_IFMT, unsigned(S_IFDIR));

	/* The start-up entries, and the "mounts" link. */
	static const struct {
		const char *name;
		unsigned mode;
	} entries[] = {
		{ "/proc/fs", S_IFDIR | 0555 },	    { "/proc/fs/nfsd", S_IFDIR | 0555 }, { "/proc/sysvipc", S_IFDIR | 0555 },
		{ "/proc/driver", S_IFDIR | 0555 }, { "/proc/bus", S_IFDIR | 0555 },	 { "/proc/sys", S_IFDIR | 0555 },
	};
	for (const auto &e : entries) {
		KT_EXPECT_EQ(vfs_stat(e.name, &st), 0);
		KT_EXPECT_EQ(st.mode, e.mode);
	}
	KT_EXPECT_EQ(vfs_lstat("/proc/mounts", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFLNK | 0777));
	KT_EXPECT_EQ(st.size, 11ll);
	char target[16] = {};
	KT_EXPECT_EQ(sys_readlink("/proc/mounts", target, sizeof(target)), 11l);
	KT_EXPECT_STREQ(target, "self/mounts");
}

namespace {

ssize_t one_byte(file *, char *buf, size_t, loff_t *pos)
{
	if (*pos)
		return 0;
	buf[0] = '!';
	++*pos;
	return 1;
}

constinit const file_operations bare_fops = { .read = one_byte };

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_root, an_owner_without_an_operation_gets_its_default)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	KT_ASSERT_NOT_NULL(proc_create("gt_bare", 0600, nullptr, &bare_fops));
	file *f = filp_open("/proc/gt_bare", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x5401, 0), -ENOTTY);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN | POLLOUT | POLLRDNORM);
	KT_EXPECT_EQ(f->f_op->mmap(f, nullptr), -EIO);
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_write(f, "x", 1, &pos), -EIO);
	KT_EXPECT_EQ(vfs_llseek(f, 3, SEEK_SET), 3ll);
	char c = 0;
	pos = 0;
	KT_EXPECT_EQ(vfs_read(f, &c, 1, &pos), 1);
	KT_EXPECT_EQ(c, '!');
	/* Once the entry is removed the defaults are the removed results. */
	remove_proc_entry("gt_bare", nullptr);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN | POLLOUT | POLLRDNORM);
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x5401, 0), -ENOTTY);
	pos = 0;
	KT_EXPECT_EQ(vfs_read(f, &c, 1, &pos), -EIO);
	close(f);
}
