/* /sys/class/net: the attribute texts, the write paths, the statistics and the queue directories. */
#include <qarno/bitops.h>
#include <qarno/capability.h>
#include <qarno/ktest.h>
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/test_cred.h"
#include "netdev_fixture.h"

using namespace ndt;

namespace {

struct sysfs_dev {
	sysfst::mounted m;
	net_device *d = make("ndt%d");
	char path[96];
	char text[128];
	sysfs_dev()
	{
		if (register_netdev(d)) {
			free_netdev(d);
			d = nullptr;
		}
	}
	~sysfs_dev()
	{
		if (d)
			destroy(d);
	}
	const char *at(const char *file)
	{
		snprintf(path, sizeof(path), "/sys/class/net/%s/%s", d->name, file);
		return path;
	}
	/* The file's text, or its error as text. */
	const char *read(const char *file)
	{
		long n = sysfst::read_file(at(file), text, sizeof(text) - 1);
		if (n < 0)
			snprintf(text, sizeof(text), "error %ld", n);
		else
			text[n] = 0;
		return text;
	}
	long write(const char *file, const char *value) { return sysfst::write_file(at(file), value); }
};

int mtu_asked;
int t_change_mtu(net_device *dev, int mtu)
{
	mtu_asked = mtu;
	dev->mtu = mtu;
	return 0;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, net_sysfs, attributes_show_their_values)
{
	irqs_on on;
	sysfs_dev s;
	KT_ASSERT_EQ(s.m.err, 0l);
	KT_ASSERT_NOT_NULL(s.d);
	net_device *d = s.d;
	memcpy(d->dev_addr, "\x00\x1b\x21\x0a\xbc\xde", 6);
	d->dev_id = 0x12;
	char index[16];
	snprintf(index, sizeof(index), "%d\n", d->ifindex);

	const struct {
		const char *file, *text;
		int mode;
	} files[] = {
		{"addr_assign_type", "0\n", 0444}, {"addr_len", "6\n", 0444},
		{"dev_id", "0x12\n", 0444},        {"ifalias", "", 0644},
		{"iflink", index, 0444},           {"ifindex", index, 0444},
		{"type", "1\n", 0444},             {"link_mode", "0\n", 0444},
		{"address", "00:1b:21:0a:bc:de\n", 0444},
		{"broadcast", "ff:ff:ff:ff:ff:ff\n", 0444},
		{"carrier", "error -22", 0644},    {"speed", "error -22", 0444},
		{"duplex", "error -22", 0444},     {"dormant", "error -22", 0444},
		{"operstate", "down\n", 0444},     {"mtu", "1500\n", 0644},
		{"flags", "0x1002\n", 0644},       {"tx_queue_len", "1000\n", 0644},
		{"netdev_group", "0\n", 0644},     {"statistics/rx_packets", "0\n", 0444},
		{"queues/tx-0/tx_timeout", "0", 0444},
		{"queues/tx-0/byte_queue_limits/limit_max", "1879048192\n", 0644},
		{"queues/tx-0/byte_queue_limits/inflight", "0\n", 0444},
	};
	for (auto &f : files) {
		KT_EXPECT_STREQ(s.read(f.file), f.text);
		KT_EXPECT_EQ(sysfst::mode_of(s.at(f.file)), f.mode);
	}
	char uevent[64];
	snprintf(uevent, sizeof(uevent), "INTERFACE=%s\nIFINDEX=%d\n", d->name, d->ifindex);
	KT_EXPECT_NOT_NULL(strstr(s.read("uevent"), uevent));

	/* Running: the link-state files answer. */
	set_bit(__LINK_STATE_START, &d->state);
	d->operstate = IF_OPER_UP;
	KT_EXPECT_STREQ(s.read("carrier"), "1\n");
	KT_EXPECT_STREQ(s.read("dormant"), "0\n");
	KT_EXPECT_STREQ(s.read("operstate"), "up\n");
	/* No settings to read from this driver. */
	KT_EXPECT_STREQ(s.read("speed"), "error -22");
	d->operstate = 7;
	KT_EXPECT_STREQ(s.read("operstate"), "error -22");
	d->operstate = IF_OPER_UP;
	clear_bit(__LINK_STATE_START, &d->state);

	/* Counters are 64 bits wide, and the core's drops count in. */
	d->stats.tx_bytes = 4000000000ul;
	d->rx_dropped = 3;
	d->stats.rx_dropped = 2;
	KT_EXPECT_STREQ(s.read("statistics/tx_bytes"), "4000000000\n");
	KT_EXPECT_STREQ(s.read("statistics/rx_dropped"), "5\n");

	static const char *const stats[] = {
		"rx_packets", "tx_packets", "rx_bytes", "tx_bytes", "rx_errors", "tx_errors", "rx_dropped", "tx_dropped",
		"multicast", "collisions", "rx_length_errors", "rx_over_errors", "rx_crc_errors", "rx_frame_errors",
		"rx_fifo_errors", "rx_missed_errors", "tx_aborted_errors", "tx_carrier_errors", "tx_fifo_errors",
		"tx_heartbeat_errors", "tx_window_errors", "rx_compressed", "tx_compressed",
	};
	unsigned long *counters = &d->stats.rx_packets;
	for (unsigned i = 0; i < ARRAY_SIZE(stats); i++) {
		char name[40], want[16];
		counters[i] = 100 + i;
		snprintf(name, sizeof(name), "statistics/%s", stats[i]);
		snprintf(want, sizeof(want), "%u\n", 100 + i + (i == 6 ? 3 : 0));
		KT_EXPECT_STREQ(s.read(name), want);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, net_sysfs, writes_parse_any_base_and_need_the_privilege)
{
	irqs_on on;
	static net_device_ops ops;
	ops = ndt::test_ops;
	ops.ndo_change_mtu = t_change_mtu;
	sysfs_dev s;
	KT_ASSERT_EQ(s.m.err, 0l);
	KT_ASSERT_NOT_NULL(s.d);
	net_device *d = s.d;
	d->netdev_ops = &ops;

	KT_EXPECT_EQ(s.write("mtu", "1400"), 4l);
	KT_EXPECT_EQ(mtu_asked, 1400);
	KT_EXPECT_EQ(s.write("tx_queue_len", "0x20\n"), 5l);
	KT_EXPECT_EQ(d->tx_queue_len, 32ul);
	KT_EXPECT_EQ(s.write("netdev_group", "010"), 3l);
	KT_EXPECT_EQ(d->group, 8);
	KT_EXPECT_EQ(s.write("mtu", "12x"), (long)-EINVAL);
	/* Not running: no carrier to change. */
	KT_EXPECT_EQ(s.write("carrier", "1"), (long)-EINVAL);

	KT_EXPECT_EQ(s.write("ifalias", "eth-up\n"), 7l);
	KT_EXPECT_STREQ(d->ifalias, "eth-up");
	KT_EXPECT_STREQ(s.read("ifalias"), "eth-up\n");

	KT_EXPECT_EQ(s.write("queues/tx-0/byte_queue_limits/limit_max", "max"), 3l);
	KT_EXPECT_EQ(d->_tx[0].dql.max_limit, 1879048192u);
	KT_EXPECT_EQ(s.write("queues/tx-0/byte_queue_limits/limit_max", "1879048193"), (long)-EINVAL);
	KT_EXPECT_EQ(s.write("queues/tx-0/byte_queue_limits/limit_min", "1500"), 4l);
	KT_EXPECT_EQ(d->_tx[0].dql.min_limit, 1500u);
	KT_EXPECT_EQ(s.write("queues/tx-0/byte_queue_limits/hold_time", "250"), 3l);
	KT_EXPECT_STREQ(s.read("queues/tx-0/byte_queue_limits/hold_time"), "250\n");
	KT_EXPECT_EQ(s.write("queues/tx-0/tx_timeout", "1"), (long)-EACCES);

	kernel_cap_t saved = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_NET_ADMIN);
	KT_EXPECT_EQ(s.write("mtu", "1300"), (long)-EPERM);
	KT_EXPECT_EQ(s.write("ifalias", "x"), (long)-EPERM);
	test_cred().cap_effective = saved;
	KT_EXPECT_EQ(mtu_asked, 1400);
}

KTEST_AT(KT_STAGE_MOUNTS, net_sysfs, a_device_leaving_refuses_reads_and_writes)
{
	irqs_on on;
	sysfs_dev s;
	KT_ASSERT_EQ(s.m.err, 0l);
	KT_ASSERT_NOT_NULL(s.d);
	net_device *d = s.d;
	char dir[48];
	snprintf(dir, sizeof(dir), "/sys/class/net/%s", d->name);
	/* What an open file sees once the device is being unregistered. */
	d->reg_state = NETREG_UNREGISTERING;
	KT_EXPECT_STREQ(s.read("mtu"), "error -22");
	KT_EXPECT_STREQ(s.read("statistics/rx_bytes"), "error -22");
	KT_EXPECT_EQ(s.write("mtu", "1400"), (long)-ENODEV);
	KT_EXPECT_EQ(d->mtu, 1500u);
	d->reg_state = NETREG_REGISTERED;
	destroy(d);
	s.d = nullptr;
	KT_EXPECT_EQ(sysfst::mode_of(dir), -ENOENT);
}

KTEST_AT(KT_STAGE_MOUNTS, net_sysfs, each_transmit_queue_has_a_directory)
{
	irqs_on on;
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	net_device *d = make("ndt%d", 4);
	KT_ASSERT_EQ(register_netdev(d), 0);
	char path[64];
	for (int i = 0; i < 4; i++) {
		snprintf(path, sizeof(path), "/sys/class/net/%s/queues/tx-%d/byte_queue_limits", d->name, i);
		KT_EXPECT_EQ(sysfst::mode_of(path), 0755);
	}
	/* Fewer queues in use: the directories above go, highest first. */
	rtnl_lock();
	KT_EXPECT_EQ(netdev_queue_update_kobjects(d, 4, 2), 0);
	d->real_num_tx_queues = 2;
	rtnl_unlock();
	snprintf(path, sizeof(path), "/sys/class/net/%s/queues/tx-2", d->name);
	KT_EXPECT_EQ(sysfst::mode_of(path), -ENOENT);
	snprintf(path, sizeof(path), "/sys/class/net/%s/queues/tx-1", d->name);
	KT_EXPECT_EQ(sysfst::mode_of(path), 0755);
	destroy(d);
}

KTEST(net_sysfs, class_files_of_a_module_can_be_added)
{
	static const offered_symbol calls[] = {OFFERED(netdev_class_create_file), OFFERED(netdev_class_remove_file)};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
