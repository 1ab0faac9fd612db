/*
 * /proc/sys/net: the "net/core" entries with their defaults and bounds,
 * and the rights the namespace's administrators and group 0 get.
 */
#include <qarno/capability.h>
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include <qarno/net_utils.h>
#include <qarno/sysctl.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/test_cred.h"

using namespace proct;
using sysfst::write_file;

namespace {

const char *read_text(const char *path)
{
	static char text[64];
	long n = read_file(path, text, sizeof(text));
	return n < 0 ? "(error)" : text;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, net_sysctl_core, entries_show_their_defaults)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const struct {
		const char *name, *text;
	} cases[] = {
		{ "wmem_max", "163840\n" },
		{ "rmem_max", "163840\n" },
		{ "wmem_default", "163840\n" },
		{ "rmem_default", "163840\n" },
		{ "dev_weight", "64\n" },
		{ "netdev_max_backlog", "1000\n" },
		{ "netdev_tstamp_prequeue", "1\n" },
		{ "message_cost", "5\n" },
		{ "message_burst", "10\n" },
		{ "optmem_max", "10240\n" },
		{ "netdev_budget", "300\n" },
		{ "warnings", "1\n" },
		{ "somaxconn", "128\n" },
	};
	char path[64];
	for (const auto &c : cases) {
		snprintf(path, sizeof(path), "/proc/sys/net/core/%s", c.name);
		KT_EXPECT_STREQ(read_text(path), c.text);
		kstat st;
		KT_EXPECT_EQ(vfs_stat(path, &st), 0);
		KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0644));
	}
}

KTEST_AT(KT_STAGE_MOUNTS, net_sysctl_core, writes_keep_the_bounds)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	/* The buffer sizes must stay positive; the option memory may be 0. */
	KT_EXPECT_EQ(write_file("/proc/sys/net/core/wmem_max", "0\n"), (long)-EINVAL);
	KT_EXPECT_EQ(sysctl_wmem_max, 163840);
	KT_EXPECT_EQ(write_file("/proc/sys/net/core/rmem_default", "-5\n"), (long)-EINVAL);
	KT_EXPECT_EQ(write_file("/proc/sys/net/core/wmem_max", "4096\n"), 5l);
	KT_EXPECT_EQ(sysctl_wmem_max, 4096);
	KT_EXPECT_EQ(write_file("/proc/sys/net/core/optmem_max", "0\n"), 2l);
	KT_EXPECT_EQ(sysctl_optmem_max, 0);
	/* message_cost is seconds of the rate limit's jiffies. */
	KT_EXPECT_EQ(write_file("/proc/sys/net/core/message_cost", "2\n"), 2l);
	KT_EXPECT_EQ(net_ratelimit_state.interval, 2 * HZ);
	KT_EXPECT_EQ(write_file("/proc/sys/net/core/somaxconn", "16\n"), 3l);
	KT_EXPECT_EQ(init_net.core.sysctl_somaxconn, 16);
}

KTEST_AT(KT_STAGE_MOUNTS, net_sysctl_core, group_0_and_administrators_get_more_rights)
{
	static int value = 3;
	static ctl_table table[] = {
		{ .procname = "grp", .data = &value, .maxlen = sizeof(int), .mode = 0664, .child = nullptr,
		  .proc_handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr, .extra2 = nullptr },
		{ .procname = "own", .data = &value, .maxlen = sizeof(int), .mode = 0644, .child = nullptr,
		  .proc_handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr, .extra2 = nullptr },
		{},
	};
	ctl_table_header *h = register_net_sysctl(&init_net, "net/gt_perm", table);
	KT_ASSERT_NOT_NULL(h);
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	cred &c = test_cred();
	cred saved = c;
	c.cap_effective.cap[0] &= ~(1u << CAP_NET_ADMIN);
	/* id, group (real and effective), then whether each entry can be written */
	static const struct {
		u32 uid, gid;
		long grp, own;
	} cases[] = {
		{ 1000, 0, 2, -EACCES },
		{ 1000, 100, -EACCES, -EACCES },
		{ 0, 100, 2, 2 },
	};
	for (const auto &k : cases) {
		c.uid = c.euid = c.fsuid = k.uid;
		c.gid = c.egid = c.fsgid = k.gid;
		KT_EXPECT_EQ(write_file("/proc/sys/net/gt_perm/grp", "7\n"), k.grp);
		KT_EXPECT_EQ(write_file("/proc/sys/net/gt_perm/own", "7\n"), k.own);
	}
	/* The capability alone gives the owner's rights. */
	c.uid = c.euid = c.fsuid = 1000;
	c.gid = c.egid = c.fsgid = 100;
	c.cap_effective.cap[0] |= 1u << CAP_NET_ADMIN;
	KT_EXPECT_EQ(write_file("/proc/sys/net/gt_perm/own", "7\n"), 2l);
	c = saved;
	unregister_net_sysctl_table(h);
}
