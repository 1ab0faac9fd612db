/*
 * /proc/net: the link, the namespace's tree under /proc/PID/net, and the
 * opens that hand the namespace to network sequence files.
 */
#include <qarno/ktest.h>
#include <qarno/completion.h>
#include <qarno/proc_net.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/signal.h>
#include <qarno/stat.h>
#include <net/net_namespace.h>
#include "proc_fixture.h"
#include "tests/ktest/exported.h"

using namespace proct;

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_net, link_tree_and_links_count)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char target[32] = "";
	KT_EXPECT_EQ(sys_readlink("/proc/net", target, sizeof(target)), 8l);
	KT_EXPECT_STREQ(target, "self/net");

	listing l;
	char want[512];
	snprintf(want, sizeof(want), ".@0:4 ..@1:4 pnp@2:8 packet@3:8 rpc@4:4 unix@5:8 snmp@6:8 netstat@7:8 sockstat@8:8 "
						  "icmp@9:8 udp@10:8 tcp@11:8 raw@12:8 udplite@13:8 mcfilter@14:8 igmp@15:8 "
						  "rt_cache@16:8 route@17:8 fib_triestat@18:8 fib_trie@19:8 arp@20:8 dev_mcast@21:8 "
						  "wireless@22:8 ptype@23:8 softnet_stat@24:8 dev@25:8 protocols@26:8 netlink@27:8 "
						  "netfilter@28:4 stat@29:4");
	KT_EXPECT_STREQ(list("/proc/net", l), want);
	KT_EXPECT_STREQ(list("/proc/1/net", l), want);
	KT_EXPECT_STREQ(list("/proc/self/net/stat", l), ".@0:4 ..@1:4 rt_cache@2:8 arp_cache@3:8");

	kstat st;
	KT_ASSERT_EQ(vfs_stat("/proc/self/net", &st), 0);
	KT_EXPECT_EQ(st.nlink, 5u); /* with "stat", "netfilter" and "rpc" */
	KT_EXPECT_EQ(st.mode, u32(S_IFDIR | 0555));
	KT_ASSERT_EQ(vfs_stat("/proc/1/net/stat", &st), 0);
	KT_EXPECT_EQ(st.mode, u32(S_IFDIR | 0555));
	KT_EXPECT_EQ(vfs_stat("/proc/1/net/nothing", &st), -ENOENT);

	/* A second directory in the tree is a second link. */
	proc_dir_entry *d = proc_net_mkdir(&init_net, "extra", init_net.proc_net);
	KT_ASSERT_TRUE(d);
	KT_ASSERT_EQ(vfs_stat("/proc/net/", &st), 0);
	KT_EXPECT_EQ(st.nlink, 6u);
	remove_proc_entry("extra", init_net.proc_net);
}

namespace {

net *shown_net;
int show_net(seq_file *m, void *)
{
	shown_net = static_cast<net *>(m->private_data);
	seq_puts(m, "one\n");
	return 0;
}
int open_single(inode *i, file *f) { return single_open_net(i, f, show_net); }
const file_operations single_net_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = open_single, .release = single_release_net};

struct iter_private {
	seq_net_private p;
	int rows;
};
net *iter_net;
void *iter_start(seq_file *m, loff_t *pos)
{
	auto *p = static_cast<iter_private *>(m->private_data);
	iter_net = p->p.net;
	return *pos < 2 ? &p->rows : nullptr;
}
void *iter_next(seq_file *m, void *, loff_t *pos)
{
	++*pos;
	return iter_start(m, pos);
}
void iter_stop(seq_file *, void *) {}
int iter_show(seq_file *m, void *v)
{
	seq_printf(m, "row %d\n", (*static_cast<int *>(v))++);
	return 0;
}
const seq_operations iter_ops = {.start = iter_start, .stop = iter_stop, .next = iter_next, .show = iter_show};
int open_iter(inode *i, file *f) { return seq_open_net(i, f, &iter_ops, sizeof(iter_private)); }
const file_operations iter_net_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = open_iter, .release = seq_release_net};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_net, sequence_files_learn_the_namespace)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	KT_ASSERT_TRUE(proc_create("single", 0444, init_net.proc_net, &single_net_fops));
	KT_ASSERT_TRUE(proc_create("iter", 0444, init_net.proc_net_stat, &iter_net_fops));
	/* Outside a namespace's tree there is no namespace to hand over. */
	KT_ASSERT_TRUE(proc_create("stray_net_file", 0444, nullptr, &single_net_fops));
	char text[64];
	KT_EXPECT_EQ(read_file("/proc/net/single", text, sizeof(text)), 4l);
	KT_EXPECT_STREQ(text, "one\n");
	KT_EXPECT_TRUE(shown_net == &init_net);
	KT_EXPECT_EQ(read_file("/proc/self/net/stat/iter", text, sizeof(text)), 12l);
	KT_EXPECT_STREQ(text, "row 0\nrow 1\n");
	KT_EXPECT_TRUE(iter_net == &init_net);
	KT_EXPECT_EQ(read_file("/proc/stray_net_file", text, sizeof(text)), long(-ENXIO));
	remove_proc_entry("single", init_net.proc_net);
	remove_proc_entry("iter", init_net.proc_net_stat);
	remove_proc_entry("stray_net_file", nullptr);
}

/* A network module opens its /proc/net files through these. */
KTEST(fs_proc_net, namespace_opens_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(seq_open_net),
		OFFERED(single_open_net),
		OFFERED(seq_release_net),
		OFFERED(single_release_net),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

namespace {

completion child_go;

int child_body(void *)
{
	wait_for_completion(&child_go);
	do_exit(0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_net, a_reaped_process_has_no_tree)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	init_completion(&child_go);
	long pid = kernel_thread(child_body, nullptr, SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	char path[32];
	snprintf(path, sizeof(path), "/proc/%ld/net", pid);
	file *dir = filp_open(path, O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(dir));
	complete(&child_go);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	listing l = {};
	l.left = 100;
	KT_EXPECT_EQ(dir->f_op->readdir(dir, &l, collect), -EINVAL);
	close(dir);
}
