/*
 * devpts: the single instance and its mount options, the owners and
 * modes of new nodes, the shown options, and the numbers with their
 * limits under /proc/sys/kernel/pty.
 */
#include <qarno/capability.h>
#include <qarno/devpts_fs.h>
#include <qarno/errno.h>
#include <qarno/seq_file.h>
#include <qarno/stat.h>
#include "tests/drivers/tty/pty_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/log_text.h"

using namespace ptyt;

namespace {

const char *shown_options()
{
	static char text[64];
	dentry *root = devpts_mnt->mnt_sb->s_root;
	seq_file m = {};
	m.buf = text;
	m.size = sizeof(text) - 1;
	KT_EXPECT_EQ(root->d_sb->s_op->show_options(&m, root), 0);
	text[m.count] = 0;
	return text;
}

/* The owner, group and mode of the next node, made by a caller with the filesystem ids id. */
struct node {
	u32 uid, gid;
	unsigned mode;
};
node next_node(pty_tree &p, u32 id)
{
	treet::caller c(id, 1u << CAP_DAC_OVERRIDE); /* the test's ptmx node took the umask */
	long m = p.open("ptmx");
	KT_EXPECT_GE(m, 0l);
	kstat st = {};
	char name[16];
	snprintf(name, sizeof(name), "pts/%d", p.get_int(m, TIOCGPTN));
	KT_EXPECT_EQ(vfs_stat(name, &st), 0);
	p.close(m);
	return { st.uid, st.gid, st.mode };
}

long write_sysctl(const char *path, const char *text)
{
	file *f = filp_open(path, O_WRONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
	long r = vfs_write(f, text, strlen(text), &pos);
	proct::close(f);
	return r;
}

} // namespace

KTEST(fs_devpts, one_instance_made_at_boot_is_what_every_mount_shows)
{
	KT_ASSERT_NOT_NULL(devpts_mnt);
	super_block *sb = devpts_mnt->mnt_sb;
	KT_EXPECT_EQ(sb->s_magic, DEVPTS_SUPER_MAGIC);
	KT_EXPECT_EQ(sb->s_blocksize, 1024ul);
	KT_EXPECT_EQ(sb->s_root->d_inode->i_ino, 1ul);
	KT_EXPECT_EQ(sb->s_root->d_inode->i_mode, S_IFDIR | 0755);
	KT_EXPECT_STREQ(shown_options(), ",mode=600");
	pty_tree p;
	KT_ASSERT_EQ(p.mounted, 0l);
	path at;
	KT_ASSERT_EQ(kern_path("pts", WALK_FOLLOW, &at), 0);
	KT_EXPECT_EQ(at.dentry->d_sb, sb);
	path_put(&at);
}

KTEST(fs_devpts, options_set_the_owner_and_mode_of_later_nodes_and_a_plain_mount_resets_them)
{
	pty_tree p("uid=1000,gid=5,mode=620");
	KT_ASSERT_EQ(p.mounted, 0l);
	KT_EXPECT_STREQ(shown_options(), ",uid=1000,gid=5,mode=620");
	node n = next_node(p, 42);
	KT_EXPECT_EQ(n.uid, 1000u);
	KT_EXPECT_EQ(n.gid, 5u);
	KT_EXPECT_EQ(n.mode, unsigned(S_IFCHR | 0620));

	/* Only the mode, and a mode keeps its permission bits only. */
	KT_EXPECT_EQ(p.mount(",mode=101777", MS_REMOUNT_), 0l);
	KT_EXPECT_STREQ(shown_options(), ",mode=1777");
	/* A second mount is the same instance, and its options apply to it. */
	call(NR_MKDIR, filet::user_string("b"), 0755);
	KT_EXPECT_EQ(p.mount(nullptr, 0, "b"), 0l);
	KT_EXPECT_STREQ(shown_options(), ",mode=600");
	n = next_node(p, 42);
	KT_EXPECT_EQ(n.uid, 42u);
	KT_EXPECT_EQ(n.gid, 42u);
	KT_EXPECT_EQ(n.mode, unsigned(S_IFCHR | 0600));
	path at;
	KT_ASSERT_EQ(kern_path("b", WALK_FOLLOW, &at), 0);
	KT_EXPECT_EQ(at.dentry->d_sb, devpts_mnt->mnt_sb);
	path_put(&at);
	KT_EXPECT_EQ(call(NR_UMOUNT, filet::user_string("b")), 0l);
}

KTEST(fs_devpts, options_it_cannot_take_fail_the_mount)
{
	pty_tree p;
	KT_ASSERT_EQ(p.mounted, 0l);
	/* A known item with a value it refuses fails quietly; anything else not understood is reported. */
	static const struct {
		const char *options;
		bool reported;
	} cases[] = {
		{ "uid=4294967295", false }, /* the id that means none */
		{ "gid=4294967295", false },
		{ "uid=-1", true },
		{ "uid=x", true },
		{ "mode=9", true },
		{ "mode=600,newinstance", true },
		{ "ptmxmode=666", true },
		{ "bogus", true },
	};
	for (const auto &c : cases) {
		u64 mark = ring_mark();
		KT_EXPECT_EQ(p.mount(c.options, MS_REMOUNT_), -EINVAL);
		size_t len;
		KT_EXPECT_EQ(strstr(ring_text_since(mark, &len), "devpts: called with bogus options\n") != nullptr,
			     c.reported);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_devpts, the_pty_limit_refuses_new_pairs_and_freed_numbers_come_back_lowest_first)
{
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	char text[32];
	KT_EXPECT_EQ(proct::read_file("/proc/sys/kernel/pty/max", text, sizeof(text)), 5l);
	KT_EXPECT_STREQ(text, "4096\n");
	KT_EXPECT_EQ(proct::read_file("/proc/sys/kernel/pty/reserve", text, sizeof(text)), 5l);
	KT_EXPECT_STREQ(text, "1024\n");
	KT_EXPECT_EQ(write_sysctl("/proc/sys/kernel/pty/nr", "5\n"), -EACCES);
	static const char *const refused[] = { "2147483648\n", "-1\n" };
	for (const char *r : refused)
		KT_EXPECT_EQ(write_sysctl("/proc/sys/kernel/pty/max", r), -EINVAL);
	KT_EXPECT_EQ(pty_limit, 4096);
	KT_EXPECT_EQ(write_sysctl("/proc/sys/kernel/pty/max", "2\n"), 2l);
	/* Opened here: the tree below hides /proc. */
	file *nr = filp_open("/proc/sys/kernel/pty/nr", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(nr));
	{
		pty_tree p;
		KT_ASSERT_EQ(p.mounted, 0l);
		long m0 = p.open("ptmx"), m1 = p.open("ptmx");
		KT_EXPECT_EQ(p.get_int(m0, TIOCGPTN), 0);
		KT_EXPECT_EQ(p.get_int(m1, TIOCGPTN), 1);
		KT_EXPECT_EQ(p.open("ptmx"), -ENOSPC);
		loff_t pos = 0;
		memset(text, 0, sizeof(text));
		KT_EXPECT_EQ(vfs_read(nr, text, sizeof(text) - 1, &pos), 2l);
		KT_EXPECT_STREQ(text, "2\n");
		/* A refused open leaves nothing behind. */
		KT_EXPECT_EQ(pty_count, 2);

		p.close(m0);
		long again = p.open("ptmx");
		KT_EXPECT_EQ(p.get_int(again, TIOCGPTN), 0);
		pty_limit = 4096;
		long m2 = p.open("ptmx");
		KT_EXPECT_EQ(p.get_int(m2, TIOCGPTN), 2);
	}
	proct::close(nr);
}
