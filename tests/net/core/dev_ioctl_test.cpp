/*
 * Interface requests: queries by name (alias labels included) and by
 * index, the changes under the configuration lock, the driver's own
 * requests, the privileges checked before any module is asked for, and
 * the interface listing of the families that register one.
 */
#include <qarno/ktest.h>
#include "tests/fs/module_ask.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/net/core/caller_scope.h"
#include "tests/net/core/netdev_fixture.h"
#include <net/net_namespace.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/if.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

using callert::kernel_ds;
using callert::without_caps;

namespace {

/* A registered test device "qio%d" whose driver may answer its own requests. */
struct io_dev {
	ndt::irqs_on irqs;
	net_device *dev;
	explicit io_dev(const net_device_ops *ops = nullptr)
	{
		dev = ndt::make("qio%d");
		if (ops)
			dev->netdev_ops = ops;
		static const unsigned char mac[6] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
		dev->mem_start = 0x1000;
		dev->mem_end = 0x1fff;
		dev->base_addr = 0x300;
		dev->irq = 9;
		dev->dma = 3;
		dev->if_port = 2;
		if (register_netdev(dev))
			dev = nullptr;
		else
			memcpy(dev->dev_addr, mac, 6);
	}
	~io_dev()
	{
		if (dev)
			ndt::destroy(dev);
	}
};

ifreq named(const char *name)
{
	ifreq ifr;
	memset(&ifr, 0xa5, sizeof(ifr));
	memset(ifr.ifr_name, 0, sizeof(ifr.ifr_name));
	strlcpy(ifr.ifr_name, name, sizeof(ifr.ifr_name));
	return ifr;
}

int req(unsigned cmd, ifreq *ifr) { return dev_ioctl(&init_net, cmd, ifr); }

/* Driver requests, recorded. */
int last_cmd;
int t_do_ioctl(net_device *, ifreq *ifr, int cmd)
{
	last_cmd = cmd;
	ifr->ifr_ifindex = 4242;
	return cmd == (int)SIOCSMIIREG ? -EIO : 0;
}
ifmap last_map;
int t_set_config(net_device *, ifmap *map)
{
	last_map = *map;
	return 0;
}
const net_device_ops ioctl_ops = [] {
	net_device_ops o = ndt::test_ops;
	o.ndo_do_ioctl = t_do_ioctl;
	o.ndo_set_config = t_set_config;
	return o;
}();

} // namespace

KTEST(net_dev_ioctl, queries_answer_for_the_device_before_the_alias_label)
{
	kernel_ds ds;
	io_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	char alias[IFNAMSIZ];
	snprintf(alias, sizeof(alias), "%s:1", d.dev->name);

	ifreq ifr = named(alias);
	KT_EXPECT_EQ(req(SIOCGIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ((unsigned short)ifr.ifr_flags, (unsigned short)dev_get_flags(d.dev));
	KT_EXPECT_STREQ(ifr.ifr_name, alias);

	/* The hardware address fills its bytes and leaves the rest of the record. */
	ifr = named(d.dev->name);
	KT_EXPECT_EQ(req(SIOCGIFHWADDR, &ifr), 0);
	KT_EXPECT_EQ(ifr.ifr_hwaddr.sa_family, ARPHRD_ETHER);
	static const unsigned char want_hw[14] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0xa5, 0xa5,
						   0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5 };
	KT_EXPECT_MEMEQ(ifr.ifr_hwaddr.sa_data, want_hw, 14);

	struct {
		unsigned cmd;
		int want;
	} ints[] = {
		{ SIOCGIFMTU, 1500 }, { SIOCGIFINDEX, d.dev->ifindex }, { SIOCGIFTXQLEN, 1000 }, { SIOCGIFMETRIC, 0 },
	};
	for (auto &c : ints) {
		ifr = named(d.dev->name);
		KT_EXPECT_EQ(req(c.cmd, &ifr), 0);
		KT_EXPECT_EQ(ifr.ifr_mtu, c.want);
	}
	ifr = named(d.dev->name);
	KT_EXPECT_EQ(req(SIOCGIFMAP, &ifr), 0);
	KT_EXPECT_EQ(ifr.ifr_map.mem_start, 0x1000u);
	KT_EXPECT_EQ(ifr.ifr_map.mem_end, 0x1fffu);
	KT_EXPECT_EQ(ifr.ifr_map.base_addr, 0x300);
	KT_EXPECT_EQ(ifr.ifr_map.irq, 9);
	KT_EXPECT_EQ(ifr.ifr_map.dma, 3);
	KT_EXPECT_EQ(ifr.ifr_map.port, 2);

	/* By index. */
	ifr = named("");
	ifr.ifr_ifindex = d.dev->ifindex;
	KT_EXPECT_EQ(req(SIOCGIFNAME, &ifr), 0);
	KT_EXPECT_STREQ(ifr.ifr_name, d.dev->name);
	ifr.ifr_ifindex = 0x7fff;
	KT_EXPECT_EQ(req(SIOCGIFNAME, &ifr), -ENODEV);

	/* Byte 15 of the name is forced to NUL: a 16-byte name names its first 15. */
	ifr = named(d.dev->name);
	ifr.ifr_name[IFNAMSIZ - 1] = 'x';
	memset(ifr.ifr_name + strlen(d.dev->name), 'y', IFNAMSIZ - 1 - strlen(d.dev->name));
	KT_EXPECT_EQ(req(SIOCGIFMTU, &ifr), -ENODEV);
	ifr = named("nosuch9");
	KT_EXPECT_EQ(req(SIOCGIFMTU, &ifr), -ENODEV);
	KT_EXPECT_EQ(dev_ioctl(&init_net, SIOCGIFMTU, nullptr), -EFAULT);
}

KTEST(net_dev_ioctl, changes_and_their_refusals)
{
	kernel_ds ds;
	io_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	ndt::recorder rec;
	ifreq ifr = named(d.dev->name);
	struct {
		unsigned cmd;
		int arg, want;
	} cases[] = {
		{ SIOCSIFMTU, 1400, 0 },   { SIOCSIFTXQLEN, -1, -EINVAL }, { SIOCSIFTXQLEN, 50, 0 },
		{ SIOCGIFSLAVE, 0, -EINVAL }, { SIOCSIFSLAVE, 0, -EINVAL }, { SIOCSIFMETRIC, 1, -EOPNOTSUPP },
		{ SIOCGIFADDR, 0, -ENOTTY }, { SIOCGIFMEM, 0, -ENOTTY },    { SIOCSIFMEM, 0, -ENOTTY },
		{ SIOCSIFLINK, 0, -ENOTTY }, { 0x89ff + 1, 0, -ENOTTY },    { SIOCSIFMAP, 0, -EOPNOTSUPP },
		{ SIOCDEVPRIVATE, 0, -EOPNOTSUPP }, { SIOCGMIIPHY, 0, -EOPNOTSUPP }, { SIOCIWFIRST, 0, -EOPNOTSUPP }, /* a wireless request on a device without wireless handlers */
	};
	for (auto &c : cases) {
		ifr = named(d.dev->name);
		ifr.ifr_mtu = c.arg;
		int got = req(c.cmd, &ifr);
		if (got != c.want)
			printk("request 0x%x\n", c.cmd);
		KT_EXPECT_EQ(got, c.want);
	}
	KT_EXPECT_EQ(d.dev->mtu, 1400u);
	KT_EXPECT_EQ(d.dev->tx_queue_len, 50ul);

	/* Flags come sign-extended from 16 bits: up, then down again. */
	ifr = named(d.dev->name);
	ifr.ifr_flags = (short)(IFF_UP | IFF_BROADCAST | IFF_MULTICAST);
	KT_EXPECT_EQ(req(SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_TRUE(netif_running(d.dev));
	ifr.ifr_flags = (short)(IFF_BROADCAST | IFF_MULTICAST);
	KT_EXPECT_EQ(req(SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_FALSE(netif_running(d.dev));
	KT_EXPECT_EQ(ndt::drv_of(d.dev)->opens, 1);

	/* Multicast addresses need family 0, and reprogram the filter. */
	static const unsigned char group[6] = { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x09 };
	ifr = named(d.dev->name);
	ifr.ifr_hwaddr.sa_family = AF_INET;
	memcpy(ifr.ifr_hwaddr.sa_data, group, 6);
	KT_EXPECT_EQ(req(SIOCADDMULTI, &ifr), -EINVAL);
	ifr.ifr_hwaddr.sa_family = AF_UNSPEC;
	int modes = ndt::drv_of(d.dev)->rx_modes;
	KT_EXPECT_EQ(req(SIOCADDMULTI, &ifr), 0);
	KT_EXPECT_EQ(netdev_mc_count(d.dev), 1);
	KT_EXPECT_EQ(req(SIOCDELMULTI, &ifr), 0);
	KT_EXPECT_EQ(netdev_mc_count(d.dev), 0);
	KT_EXPECT_EQ(req(SIOCDELMULTI, &ifr), -ENOENT);
	KT_EXPECT_EQ(modes, ndt::drv_of(d.dev)->rx_modes); /* the device is down: no filter to program */

	/* The broadcast address must be of the device's type, and its change is announced. */
	ifr = named(d.dev->name);
	ifr.ifr_hwaddr.sa_family = 2;
	KT_EXPECT_EQ(req(SIOCSIFHWBROADCAST, &ifr), -EINVAL);
	ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
	memset(ifr.ifr_hwaddr.sa_data, 0x7e, sizeof(ifr.ifr_hwaddr.sa_data));
	KT_EXPECT_EQ(req(SIOCSIFHWBROADCAST, &ifr), 0);
	static const unsigned char bcast[8] = { 0x7e, 0x7e, 0x7e, 0x7e, 0x7e, 0x7e, 0, 0 };
	KT_EXPECT_MEMEQ(d.dev->broadcast, bcast, 8);
	KT_EXPECT_EQ(rec.count(d.dev, NETDEV_CHANGEADDR), 1);

	/* A new name is copied back; the device answers to it. */
	ifr = named(d.dev->name);
	strcpy(ifr.ifr_newname, "qren7");
	KT_EXPECT_EQ(req(SIOCSIFNAME, &ifr), 0);
	KT_EXPECT_STREQ(d.dev->name, "qren7");
	ifr = named("qren7");
	KT_EXPECT_EQ(req(SIOCGIFMTU, &ifr), 0);
}

KTEST(net_dev_ioctl, driver_requests_reach_its_slots)
{
	kernel_ds ds;
	io_dev d(&ioctl_ops);
	KT_ASSERT_NOT_NULL(d.dev);
	struct {
		unsigned cmd;
		int want;
		bool copied_back;
	} cases[] = {
		{ SIOCDEVPRIVATE + 3, 0, true }, { SIOCGMIIPHY, 0, true },   { SIOCGMIIREG, 0, true },
		{ SIOCSMIIREG, -EIO, false },    { SIOCWANDEV, 0, true },    { SIOCBONDINFOQUERY, 0, false },
		{ SIOCBRADDIF, 0, false },       { SIOCBONDENSLAVE, 0, false },
	};
	for (auto &c : cases) {
		ifreq ifr = named(d.dev->name);
		ifr.ifr_ifindex = 1;
		last_cmd = 0;
		KT_EXPECT_EQ(req(c.cmd, &ifr), c.want);
		KT_EXPECT_EQ(last_cmd, (int)c.cmd);
		KT_EXPECT_EQ(ifr.ifr_ifindex, c.copied_back ? 4242 : 1);
	}

	/* Time-stamping settings are checked before the driver sees them. */
	struct {
		hwtstamp_config cfg;
		int want;
	} ts[] = {
		{ { 1, 0, 0 }, -EINVAL }, { { 0, 3, 0 }, -ERANGE }, { { 0, 0, 15 }, -ERANGE }, { { 0, -1, 0 }, -ERANGE },
		{ { 0, 2, 14 }, 0 },
	};
	for (auto &t : ts) {
		ifreq ifr = named(d.dev->name);
		ifr.ifr_data = &t.cfg;
		last_cmd = 0;
		KT_EXPECT_EQ(req(SIOCSHWTSTAMP, &ifr), t.want);
		KT_EXPECT_EQ(last_cmd, t.want ? 0 : (int)SIOCSHWTSTAMP);
	}

	ifreq ifr = named(d.dev->name);
	ifr.ifr_map = { 0x2000, 0x2fff, 0x280, 5, 1, 4 };
	KT_EXPECT_EQ(req(SIOCSIFMAP, &ifr), 0);
	KT_EXPECT_EQ(last_map.base_addr, 0x280);
	KT_EXPECT_EQ(last_map.port, 4);
}

namespace {

long set_mtu_of_missing(void *)
{
	set_addr_limit(KERNEL_ADDR_LIMIT);
	ifreq ifr = named("qmiss0");
	ifr.ifr_mtu = 1000;
	return req(SIOCSIFMTU, &ifr);
}

long get_mtu_of_missing(void *)
{
	set_addr_limit(KERNEL_ADDR_LIMIT);
	ifreq ifr = named("qmiss0");
	return req(SIOCGIFMTU, &ifr);
}

/* The thread's credentials for one run: the test's, with the capabilities given. */
cred thread_cred;
void threads_run_with(u32 caps)
{
	thread_cred = *init_task.cred;
	thread_cred.usage = 1000;
	thread_cred.cap_effective.cap[0] = caps;
	thread_cred.cap_effective.cap[1] = 0;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, net_dev_ioctl, privileges_come_before_module_loading)
{
	exec_recorder_install();
	sleept::settle();
	const cred *saved = init_task.cred;
	auto run = [&](long (*fn)(void *), u32 caps, int code) {
		threads_run_with(caps);
		init_task.cred = &thread_cred;
		modask::asked a = modask::run_with_modprobe_exiting(fn, code, 1);
		init_task.cred = saved;
		return a;
	};
	/* No capability: refused, and nothing asked. */
	modask::asked a = run(set_mtu_of_missing, 0, 0);
	KT_EXPECT_EQ(a.result, (long)-EPERM);
	KT_EXPECT_EQ(a.runs, 0);
	/* With it: the device's alias is asked for, then the device is missing. */
	a = run(set_mtu_of_missing, 1u << CAP_NET_ADMIN, 1);
	KT_EXPECT_EQ(a.result, (long)-ENODEV);
	KT_EXPECT_EQ(a.runs, 1);
	KT_EXPECT_STREQ(a.last, "netdev-qmiss0");
	/* A query asks the same way: with the module capability alone, for the bare name, with a warning. */
	u64 mark = ring_mark();
	a = run(get_mtu_of_missing, 1u << CAP_SYS_MODULE, 0);
	KT_EXPECT_EQ(a.result, (long)-ENODEV);
	KT_EXPECT_EQ(a.runs, 1);
	KT_EXPECT_STREQ(a.last, "qmiss0");
	KT_EXPECT_TRUE(ring_logged_since(mark, "Loading kernel module for a network device with CAP_SYS_MODULE "
					       "(deprecated).  Use CAP_NET_ADMIN and alias netdev-qmiss0 instead.\n"));
	/* Both: the alias first, the bare name when that failed. */
	a = run(get_mtu_of_missing, 1u << CAP_NET_ADMIN | 1u << CAP_SYS_MODULE, 1);
	KT_EXPECT_EQ(a.runs, 2);
	KT_EXPECT_STREQ(a.last, "qmiss0");

	/* The queue length and the map need the capability itself. */
	kernel_ds ds;
	io_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	without_caps no(CAP_NET_ADMIN);
	static constexpr unsigned admin[] = { SIOCSIFTXQLEN, SIOCSIFMAP, SIOCSIFMTU, SIOCSIFFLAGS, SIOCADDMULTI,
					      SIOCSIFNAME, SIOCGMIIPHY, SIOCSHWTSTAMP, SIOCBONDENSLAVE };
	for (unsigned cmd : admin) {
		ifreq ifr = named(d.dev->name);
		KT_EXPECT_EQ(req(cmd, &ifr), -EPERM);
	}
	ifreq ifr = named(d.dev->name);
	KT_EXPECT_EQ(req(SIOCGIFMTU, &ifr), 0);
}

namespace {

/* A family's listing: 8 bytes per device, written as the device's index twice. */
int listed;
int t_gifconf(net_device *dev, char *buf, int len)
{
	listed++;
	if (!buf)
		return 8;
	if (len < 8)
		return 0;
	int rec[2] = { dev->ifindex, dev->ifindex };
	return user_write_block(buf, rec, 8) ? -EFAULT : 8;
}

} // namespace

KTEST(net_dev_ioctl, the_interface_listing_asks_each_family)
{
	kernel_ds ds;
	io_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	KT_EXPECT_EQ(register_gifconf(41, t_gifconf), -EINVAL);
	KT_ASSERT_EQ(register_gifconf(40, t_gifconf), 0);
	int devices = 0;
	net_device *dev;
	for_each_netdev(&init_net, dev)
		devices++;

	ifconf ifc = { 12345, nullptr };
	listed = 0;
	KT_EXPECT_EQ(dev_ioctl(&init_net, SIOCGIFCONF, &ifc), 0);
	KT_EXPECT_EQ(ifc.ifc_len, 8 * devices);
	KT_EXPECT_EQ(listed, devices);

	static int buf[64];
	memset(buf, 0, sizeof(buf));
	ifc = { 8 * devices, reinterpret_cast<char *>(buf) };
	KT_EXPECT_EQ(dev_ioctl(&init_net, SIOCGIFCONF, &ifc), 0);
	KT_EXPECT_EQ(ifc.ifc_len, 8 * devices);
	KT_EXPECT_EQ(buf[0], init_net.loopback_dev->ifindex);
	KT_EXPECT_EQ(buf[2 * devices - 1], d.dev->ifindex);
	/* A short buffer takes what fits. */
	ifc = { 8 * devices - 1, reinterpret_cast<char *>(buf) };
	KT_EXPECT_EQ(dev_ioctl(&init_net, SIOCGIFCONF, &ifc), 0);
	KT_EXPECT_EQ(ifc.ifc_len, 8 * (devices - 1));
	KT_EXPECT_EQ(register_gifconf(40, nullptr), 0);
	ifc = { 100, reinterpret_cast<char *>(buf) };
	KT_EXPECT_EQ(dev_ioctl(&init_net, SIOCGIFCONF, &ifc), 0);
	KT_EXPECT_EQ(ifc.ifc_len, 0);
}

/* A protocol module lists its addresses; a module's own configuration issues requests. */
KTEST(net_dev_ioctl, what_protocols_call_is_exported)
{
	static const offered_symbol calls[] = {OFFERED(dev_ioctl), OFFERED(register_gifconf)};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
