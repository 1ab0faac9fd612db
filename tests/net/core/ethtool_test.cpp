/*
 * The ethtool interface through SIOCETHTOOL: the records each command
 * exchanges with a driver's operations, the privileges per command, the
 * feature words and legacy flags, the string sets, EEPROM ranges, and
 * port identification with the configuration lock released.
 */
#include <qarno/ktest.h>
#include "tests/kernel/sleep_fixture.h"
#include "tests/net/core/caller_scope.h"
#include "tests/net/core/netdev_fixture.h"
#include <net/net_namespace.h>
#include <qarno/capability.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/ethtool.h>
#include <qarno/if.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

using callert::kernel_ds;

namespace {

/* What the test driver's operations saw and answer. */
struct calls {
	// The counts are what t_begin and t_complete saw; begin_result is an answer, which a test sets
	// to make t_begin fail.
	int begins, completes, begin_result;
	int phys_states[16], nphys;
	// The driver's answer to ETHTOOL_ID_ACTIVE: 0 says it blinks by itself, and a positive number
	// asks the caller to switch it on and off that many times a second.
	int phys_active_result;
	u32 msglevel;
	int dump_calls;
} seen;

int t_get_settings(net_device *, ethtool_cmd *cmd)
{
	cmd->speed = 100;
	cmd->duplex = DUPLEX_FULL;
	return 0;
}
// Accepts one speed only, and not the 100 that t_get_settings reports, so writing back a record
// just read is refused.
int t_set_settings(net_device *, ethtool_cmd *cmd) { return cmd->speed == 10 ? 0 : -EINVAL; }
// The error for the other sets matters as well: it is how ETH_SS_TEST comes to be unsupported in
// the string tests.
int t_sset_count(net_device *, int sset) { return sset == ETH_SS_STATS ? 2 : -EOPNOTSUPP; }
void t_strings(net_device *, u32, u8 *data)
{
	memset(data, 0, 2 * ETH_GSTRING_LEN);
	strcpy(reinterpret_cast<char *>(data), "rx_frames");
	strcpy(reinterpret_cast<char *>(data) + ETH_GSTRING_LEN, "tx_frames");
}
void t_stats(net_device *, ethtool_stats *, u64 *data)
{
	data[0] = 11;
	// Does not fit in 32 bits, so a counter cut short on its way to the caller would read 0.
	data[1] = 0x100000000ull;
}
// Longer than 4096 bytes, so that a valid read can span more than one page-sized chunk.
int t_eeprom_len(net_device *) { return 5000; }
int t_get_eeprom(net_device *, ethtool_eeprom *ee, u8 *data)
{
	// Each byte depends on its absolute offset, not on its place in the chunk: offset 700 gives
	// 4900, or 0x24 in the low byte. The EEPROM test computes the same formula to check what
	// arrives.
	for (u32 i = 0; i < ee->len; i++)
		data[i] = (u8)((ee->offset + i) * 7);
	return 0;
}
int t_phys_id(net_device *, ethtool_phys_id_state state)
{
	// Calls after the sixteenth are still answered but no longer recorded, which keeps the index
	// inside the array.
	if (seen.nphys < 16)
		seen.phys_states[seen.nphys++] = state;
	return state == ETHTOOL_ID_ACTIVE ? seen.phys_active_result : 0;
}
int t_begin(net_device *)
{
	// Counted before the answer is given, so a failing begin shows up as a begin without a
	// complete.
	seen.begins++;
	return seen.begin_result;
}
void t_complete(net_device *) { seen.completes++; }
u32 t_get_msglevel(net_device *) { return seen.msglevel; }
void t_set_msglevel(net_device *, u32 v) { seen.msglevel = v; }
void t_ringparam(net_device *, ethtool_ringparam *r)
{
	r->rx_max_pending = 512;
	r->rx_pending = 128;
}
/* A dump of 8 bytes; the data operation writes only the length it is given. */
int t_dump_flag(net_device *, ethtool_dump *dump)
{
	// The length reported here is the driver's own. The data operation is later given a length
	// that may be smaller, and honours that one.
	dump->version = 3;
	dump->len = 8;
	return 0;
}
int t_dump_data(net_device *, ethtool_dump *dump, void *data)
{
	seen.dump_calls++;
	for (u32 i = 0; i < dump->len; i++)
		static_cast<u8 *>(data)[i] = (u8)(0xa0 + i);
	return 0;
}

// The absent operations matter too: driver information, link renegotiation, pause parameters and
// EEPROM writing are expected to fail as unsupported because nothing is set for them here.
const ethtool_ops test_ethtool_ops = {
	.get_settings = t_get_settings,
	.set_settings = t_set_settings,
	.get_msglevel = t_get_msglevel,
	.set_msglevel = t_set_msglevel,
	.get_link = ethtool_op_get_link,
	.get_eeprom_len = t_eeprom_len,
	.get_eeprom = t_get_eeprom,
	.get_ringparam = t_ringparam,
	.get_strings = t_strings,
	.set_phys_id = t_phys_id,
	.get_ethtool_stats = t_stats,
	.begin = t_begin,
	.complete = t_complete,
	.get_sset_count = t_sset_count,
	.get_dump_flag = t_dump_flag,
	.get_dump_data = t_dump_data,
	.get_ts_info = ethtool_op_get_ts_info,
};

/* A registered test device "qet%d" with the test operations. */
struct et_dev {
	// The first member, so it is in place before the constructor body registers the device and
	// goes away only after the destructor has destroyed it.
	ndt::irqs_on irqs;
	net_device *dev;
	et_dev()
	{
		// Clears what an earlier test left in the shared record, including a failing begin_result.
		seen = {};
		dev = ndt::make("qet%d");
		netdev_set_default_ethtool_ops(dev, &test_ethtool_ops);
		// TSO may be changed but starts off, which gives the feature test something to turn on.
		// LRO and UFO are in neither set and so cannot be turned on.
		dev->hw_features = NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_TSO;
		dev->features = NETIF_F_SG | NETIF_F_HW_CSUM;
		static const unsigned char perm[6] = { 0x02, 0, 0, 0, 0, 0x42 };
		// On failure dev stays null, so each test has to check it before use; the destructor skips
		// it then.
		if (register_netdev(dev)) {
			free_netdev(dev);
			dev = nullptr;
			return;
		}
		// Written after registration, so that it holds whatever registering may have stored there.
		memcpy(dev->perm_addr, perm, 6);
	}
	~et_dev()
	{
		if (dev)
			ndt::destroy(dev);
	}
};

// Takes the whole path of the ioctl, from looking the device up by name to the driver's
// operations. The record is passed as a user pointer although it lies in kernel memory, so the
// calling thread must have its address limit raised, which the tests do with kernel_ds.
int ethtool(net_device *dev, void *data)
{
	ifreq ifr = {};
	strlcpy(ifr.ifr_name, dev->name, IFNAMSIZ);
	ifr.ifr_data = data;
	return dev_ioctl(&init_net, SIOCETHTOOL, &ifr);
}

} // namespace

KTEST(net_ethtool, records_pass_between_user_and_driver)
{
	kernel_ds ds;
	et_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	/* The table a device keeps once a driver has given its own. */
	netdev_set_default_ethtool_ops(d.dev, &default_ethtool_ops);
	KT_EXPECT_EQ(d.dev->ethtool_ops, &test_ethtool_ops);

	ethtool_cmd cmd;
	// A pattern that is not zero, so that the zero found in supported below must have been written
	// by the command.
	memset(&cmd, 0xee, sizeof(cmd));
	cmd.cmd = ETHTOOL_GSET;
	KT_EXPECT_EQ(ethtool(d.dev, &cmd), 0);
	KT_EXPECT_EQ(cmd.speed, 100);
	KT_EXPECT_EQ(cmd.duplex, DUPLEX_FULL);
	KT_EXPECT_EQ(cmd.supported, 0u); /* the record starts zeroed */
	// The record still holds the speed of 100 just read, which t_set_settings refuses. Its error
	// reaches the caller unchanged.
	cmd.cmd = ETHTOOL_SSET;
	KT_EXPECT_EQ(ethtool(d.dev, &cmd), -EINVAL);
	cmd.speed = 10;
	KT_EXPECT_EQ(ethtool(d.dev, &cmd), 0);

	ethtool_value v = { ETHTOOL_SMSGLVL, 0x55 };
	KT_EXPECT_EQ(ethtool(d.dev, &v), 0);
	v = { ETHTOOL_GMSGLVL, 0 };
	KT_EXPECT_EQ(ethtool(d.dev, &v), 0);
	KT_EXPECT_EQ(v.data, 0x55u);

	/* The link reads down while the device is, without asking the driver. */
	v = { ETHTOOL_GLINK, 7 };
	KT_EXPECT_EQ(ethtool(d.dev, &v), 0);
	KT_EXPECT_EQ(v.data, 0u);

	// The nines must not survive: fields the driver leaves alone come back as zero, not as what
	// the caller had there.
	ethtool_ringparam ring = { ETHTOOL_GRINGPARAM, 9, 9, 9, 9, 9, 9, 9, 9 };
	KT_EXPECT_EQ(ethtool(d.dev, &ring), 0);
	KT_EXPECT_EQ(ring.rx_max_pending, 512u);
	KT_EXPECT_EQ(ring.tx_pending, 0u);

	/* Driver information without get_drvinfo and without a parent device: unsupported. */
	static ethtool_drvinfo info;
	info.cmd = ETHTOOL_GDRVINFO;
	KT_EXPECT_EQ(ethtool(d.dev, &info), -EOPNOTSUPP);

	// Room for the header and two 64-bit counters, the number t_sset_count reports.
	static u8 stats[sizeof(ethtool_stats) + 16];
	ethtool_stats *st = reinterpret_cast<ethtool_stats *>(stats);
	st->cmd = ETHTOOL_GSTATS;
	KT_EXPECT_EQ(ethtool(d.dev, st), 0);
	KT_EXPECT_EQ(st->n_stats, 2u);
	KT_EXPECT_EQ(st->data[1], 0x100000000ull);

	/* The permanent address needs room for it. */
	static u8 perm[8 + 6];
	// The record is an 8-byte header followed by the address. A size of 5 is one byte short of the
	// address and is refused.
	ethtool_perm_addr *pa = reinterpret_cast<ethtool_perm_addr *>(perm);
	*pa = { ETHTOOL_GPERMADDR, 5 };
	KT_EXPECT_EQ(ethtool(d.dev, pa), -525);
	pa->size = 6;
	KT_EXPECT_EQ(ethtool(d.dev, pa), 0);
	static const u8 want_perm[6] = { 0x02, 0, 0, 0, 0, 0x42 };
	KT_EXPECT_MEMEQ(pa->data, want_perm, 6);

	ethtool_ts_info ts;
	memset(&ts, 0xee, sizeof(ts));
	ts.cmd = ETHTOOL_GET_TS_INFO;
	KT_EXPECT_EQ(ethtool(d.dev, &ts), 0);
	KT_EXPECT_EQ(ts.so_timestamping, 0x1au);
	KT_EXPECT_EQ(ts.phc_index, -1);
	KT_EXPECT_EQ(ts.rx_filters, 0u);

	/* Unknown commands, and operations the driver lacks. */
	static constexpr u32 unknown[] = { 0, 0x0d, 0x35, 0x36, 0x46 };
	for (u32 c : unknown) {
		v = { c, 0 };
		KT_EXPECT_EQ(ethtool(d.dev, &v), -EOPNOTSUPP);
	}
	// This command is known, but its operation is not set in the table; the caller gets the same
	// error as for an unknown one.
	v = { ETHTOOL_NWAY_RST, 0 };
	KT_EXPECT_EQ(ethtool(d.dev, &v), -EOPNOTSUPP);
	ethtool_pauseparam pp = { ETHTOOL_GPAUSEPARAM, 0, 0, 0 };
	KT_EXPECT_EQ(ethtool(d.dev, &pp), -EOPNOTSUPP);

	/* begin and complete bracket every command, failing ones too; a failing begin stops it. */
	KT_EXPECT_EQ(seen.begins, seen.completes + 0);
	// The two counts are equal at this point, so afterwards completes must still match this number
	// while begins is one higher.
	int begins = seen.begins;
	seen.begin_result = -EBUSY;
	v = { ETHTOOL_GMSGLVL, 0 };
	KT_EXPECT_EQ(ethtool(d.dev, &v), -EBUSY);
	KT_EXPECT_EQ(seen.begins, begins + 1);
	KT_EXPECT_EQ(seen.completes, begins);
	// Built by hand, because the helper takes the name from an existing device.
	ifreq ifr = {};
	strcpy(ifr.ifr_name, "nosuch3");
	ifr.ifr_data = &v;
	KT_EXPECT_EQ(dev_ioctl(&init_net, SIOCETHTOOL, &ifr), -ENODEV);
}

KTEST(net_ethtool, the_driver_info_of_a_parent_and_the_loopback_link)
{
	kernel_ds ds;
	ndt::irqs_on irqs;
	// Made without et_dev, so the device has no table of its own from the test and the driver
	// information has to come from the parent.
	net_device *dev = ndt::make("qpar%d");
	KT_ASSERT_NOT_NULL(dev);
	static device_driver drv = { .name = "qpardrv" };
	static device parent;
	parent.release = [](device *) {}; /* static: nothing to free */
	dev_set_name(&parent, "qparent.0");
	KT_ASSERT_EQ(device_register(&parent), 0);
	parent.driver = &drv;
	// The parent and its driver are in place before the device is registered under it.
	dev->dev.parent = &parent;
	KT_ASSERT_EQ(register_netdev(dev), 0);
	static ethtool_drvinfo info;
	// Filled so that the empty version string and the zero count below prove that the record was
	// cleared.
	memset(&info, 0xee, sizeof(info));
	info.cmd = ETHTOOL_GDRVINFO;
	KT_EXPECT_EQ(ethtool(dev, &info), 0);
	KT_EXPECT_STREQ(info.driver, "qpardrv");
	KT_EXPECT_STREQ(info.bus_info, "qparent.0");
	KT_EXPECT_EQ(info.version[0], 0);
	KT_EXPECT_EQ(info.n_stats, 0u);
	ndt::destroy(dev);
	// The driver was only written into the field, never bound, so it is taken out before the
	// parent is unregistered. The child device has to be gone before that as well.
	parent.driver = nullptr;
	device_unregister(&parent);

	/* "lo" up: its link is up. */
	net_device *lo = init_net.loopback_dev;
	ifreq ifr = {};
	strcpy(ifr.ifr_name, "lo");
	ifr.ifr_flags = (short)(IFF_UP | IFF_LOOPBACK);
	KT_ASSERT_EQ(dev_ioctl(&init_net, SIOCSIFFLAGS, &ifr), 0);
	ethtool_value v = { ETHTOOL_GLINK, 0 };
	KT_EXPECT_EQ(ethtool(lo, &v), 0);
	KT_EXPECT_EQ(v.data, 1u);
	// Takes the loopback device down again, so that it does not stay up for later tests.
	ifr.ifr_flags = (short)IFF_LOOPBACK;
	KT_EXPECT_EQ(dev_ioctl(&init_net, SIOCSIFFLAGS, &ifr), 0);
}

KTEST(net_ethtool, string_sets_give_the_feature_names)
{
	kernel_ds ds;
	et_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	// A header of three 32-bit words, then 34 names of 32 bytes each.
	static u8 buf[12 + 34 * 32];
	ethtool_gstrings *gs = reinterpret_cast<ethtool_gstrings *>(buf);
	memset(buf, 0xee, sizeof(buf));
	*gs = { ETHTOOL_GSTRINGS, ETH_SS_FEATURES, 0 };
	KT_EXPECT_EQ(ethtool(d.dev, gs), 0);
	KT_EXPECT_EQ(gs->len, 34u);
	auto name = [&](int i) { return reinterpret_cast<const char *>(gs->data + 32 * i); };
	KT_EXPECT_STREQ(name(0), "tx-scatter-gather");
	// A feature bit without a name still takes up a slot, here 2 and 23, so the position of a name
	// stays equal to its bit number.
	KT_EXPECT_STREQ(name(2), "");
	KT_EXPECT_STREQ(name(14), "rx-gro");
	KT_EXPECT_STREQ(name(23), "");
	KT_EXPECT_STREQ(name(33), "rx-all");
	// Compares the whole slot, since an empty string alone would leave 31 bytes of the 0xee
	// pattern unnoticed.
	static const u8 zeros[32] = {};
	KT_EXPECT_MEMEQ(gs->data + 32 * 2, zeros, 32);
	KT_EXPECT_EQ(buf[12 + 34 * 32 - 1], 0); /* the last name's padding is written */

	*gs = { ETHTOOL_GSTRINGS, ETH_SS_STATS, 0 };
	KT_EXPECT_EQ(ethtool(d.dev, gs), 0);
	KT_EXPECT_EQ(gs->len, 2u);
	KT_EXPECT_STREQ(name(1), "tx_frames");
	*gs = { ETHTOOL_GSTRINGS, ETH_SS_TEST, 0 };
	KT_EXPECT_EQ(ethtool(d.dev, gs), -EOPNOTSUPP);

	/* Set information keeps the sets that are known. */
	static u8 ibuf[16 + 8 * 4];
	ethtool_sset_info *si = reinterpret_cast<ethtool_sset_info *>(ibuf);
	memset(ibuf, 0xee, sizeof(ibuf));
	si->cmd = ETHTOOL_GSSET_INFO;
	si->reserved = 0;
	// Asks for three sets, of which the test set is not there. Its bit is cleared, and the lengths
	// of the others are packed in bit order without a gap: 2, then 34. The third word keeps its
	// pattern.
	si->sset_mask = 1u << ETH_SS_TEST | 1u << ETH_SS_STATS | 1u << ETH_SS_FEATURES;
	KT_EXPECT_EQ(ethtool(d.dev, si), 0);
	KT_EXPECT_EQ(si->sset_mask, (u64)(1u << ETH_SS_STATS | 1u << ETH_SS_FEATURES));
	KT_EXPECT_EQ(si->data[0], 2u);
	KT_EXPECT_EQ(si->data[1], 34u);
	KT_EXPECT_EQ(si->data[2], 0xeeeeeeeeu);
}

KTEST(net_ethtool, features_change_only_where_the_device_lets_them)
{
	kernel_ds ds;
	et_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	// Declared after the device, so it stops recording before the device is destroyed.
	ndt::recorder rec;
	net_device *dev = d.dev;

	static u8 gbuf[8 + 2 * 16];
	ethtool_gfeatures *gf = reinterpret_cast<ethtool_gfeatures *>(gbuf);
	*gf = { ETHTOOL_GFEATURES, 2 };
	KT_EXPECT_EQ(ethtool(dev, gf), 0);
	// The 34 feature bits take two 32-bit blocks, and a request to change features must come with
	// both: the size of 1 below is refused.
	KT_EXPECT_EQ(gf->size, 2u);
	KT_EXPECT_EQ(gf->features[0].available, (u32)dev->hw_features);
	KT_EXPECT_EQ(gf->features[0].active, (u32)dev->features);
	KT_EXPECT_EQ(gf->features[0].never_changed, 0x3400u);
	KT_EXPECT_EQ(gf->features[1].never_changed, 0u);

	static u8 sbuf[8 + 2 * 8];
	ethtool_sfeatures *sf = reinterpret_cast<ethtool_sfeatures *>(sbuf);
	*sf = { ETHTOOL_SFEATURES, 1 };
	KT_EXPECT_EQ(ethtool(dev, sf), -EINVAL);
	/* Asking for a feature the device cannot change: bit 0, nothing else moves. */
	netdev_features_t before = dev->features, wanted = dev->wanted_features;
	*sf = { ETHTOOL_SFEATURES, 2 };
	// In each block the first word selects the bits to change and the second gives their new
	// values.
	sf->features[0] = { (u32)NETIF_F_LRO, (u32)NETIF_F_LRO };
	sf->features[1] = { 0, 0 };
	// A positive flag and not an error: the request was well formed, but part of it was left out.
	KT_EXPECT_EQ(ethtool(dev, sf), ETHTOOL_F_UNSUPPORTED);
	KT_EXPECT_EQ(dev->features, before);
	KT_EXPECT_EQ(dev->wanted_features, wanted);
	/* A never-changed bit, or one past the 34, is refused. */
	sf->features[0] = { (u32)NETIF_F_LLTX, 0 };
	KT_EXPECT_EQ(ethtool(dev, sf), -EINVAL);
	sf->features[0] = { 0, 0 };
	// Bit 2 of the second block is 32 + 2 = 34, the first one past the valid bits 0 to 33.
	sf->features[1] = { 1u << 2, 0 };
	KT_EXPECT_EQ(ethtool(dev, sf), -EINVAL);
	/* TSO turns on, and the change is announced once. */
	sf->features[0] = { (u32)NETIF_F_TSO, (u32)NETIF_F_TSO };
	sf->features[1] = { 0, 0 };
	KT_EXPECT_EQ(ethtool(dev, sf), 0);
	KT_EXPECT_TRUE(dev->features & NETIF_F_TSO);
	// One in total, so the refused requests before this one announced nothing.
	KT_EXPECT_EQ(rec.count(dev, NETDEV_FEAT_CHANGE), 1);
	/* Scatter-gather off takes segmentation with it: the wish for TSO is not granted. */
	sf->features[0] = { (u32)(NETIF_F_SG | NETIF_F_TSO), (u32)NETIF_F_TSO };
	// Both bits are selected but only TSO is asked for. As it cannot stay on without
	// scatter-gather, the result differs from the request, and the flag says so.
	KT_EXPECT_EQ(ethtool(dev, sf), ETHTOOL_F_WISH);
	KT_EXPECT_FALSE(dev->features & (NETIF_F_SG | NETIF_F_TSO));

	/* The one-feature commands. */
	ethtool_value v = { ETHTOOL_SSG, 1 };
	KT_EXPECT_EQ(ethtool(dev, &v), 0);
	v = { ETHTOOL_GSG, 0 };
	KT_EXPECT_EQ(ethtool(dev, &v), 0);
	KT_EXPECT_EQ(v.data, 1u);
	v = { ETHTOOL_SUFO, 1 };
	KT_EXPECT_EQ(ethtool(dev, &v), -EOPNOTSUPP);
	v = { ETHTOOL_GTXCSUM, 0 };
	KT_EXPECT_EQ(ethtool(dev, &v), 0);
	KT_EXPECT_EQ(v.data, 1u);

	/* Legacy flags: LRO cannot change here, and nothing else may be named. */
	wanted = dev->wanted_features;
	// The old command reports a feature that cannot change as an error, where ETHTOOL_SFEATURES
	// returned a flag. The wish must not be remembered either.
	v = { ETHTOOL_SFLAGS, 1u << 15 };
	KT_EXPECT_EQ(ethtool(dev, &v), -EOPNOTSUPP);
	KT_EXPECT_EQ(dev->wanted_features, wanted);
	v = { ETHTOOL_SFLAGS, 1u << 0 };
	KT_EXPECT_EQ(ethtool(dev, &v), -EINVAL);
	// LRO is already off, so there is nothing to change and the call succeeds.
	v = { ETHTOOL_SFLAGS, 0 };
	KT_EXPECT_EQ(ethtool(dev, &v), 0);
	v = { ETHTOOL_GFLAGS, 7 };
	KT_EXPECT_EQ(ethtool(dev, &v), 0);
	KT_EXPECT_EQ(v.data, 0u);
}

KTEST(net_ethtool, eeprom_reads_stay_inside_the_eeprom)
{
	kernel_ds ds;
	et_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	static u8 buf[16 + 4200];
	ethtool_eeprom *ee = reinterpret_cast<ethtool_eeprom *>(buf);
	// The ranges probe each edge: no length; 0xfffffff0 + 0x20, which wraps to 0x10; 4990 + 11 =
	// 5001, one past the end; and 1 + 0xffffffff, which wraps to 0. The valid ones end exactly at
	// 5000 or cross a chunk boundary.
	struct {
		u32 offset, len;
		int want;
	} cases[] = {
		{ 0, 0, -EINVAL }, { 0xfffffff0u, 0x20, -EINVAL }, { 4990, 11, -EINVAL }, { 1, 0xffffffffu, -EINVAL },
		{ 4990, 10, 0 },   { 700, 4200, 0 },
	};
	for (auto &c : cases) {
		memset(buf, 0, sizeof(buf));
		*ee = { ETHTOOL_GEEPROM, 0, c.offset, c.len };
		KT_EXPECT_EQ(ethtool(d.dev, ee), c.want);
		if (c.want)
			continue;
		/* The header comes back with the range transferred; across the page-sized chunks too. */
		KT_EXPECT_EQ(ee->offset, c.offset);
		KT_EXPECT_EQ(ee->len, c.len);
		// Gathers all bytes into one expectation, so that a bad read fails once and not up to 4200
		// times.
		bool ok = true;
		for (u32 i = 0; i < c.len; i++)
			ok &= ee->data[i] == (u8)((c.offset + i) * 7);
		KT_EXPECT_TRUE(ok);
	}
	ethtool_eeprom set = { ETHTOOL_SEEPROM, 0, 0, 4 };
	KT_EXPECT_EQ(ethtool(d.dev, &set), -EOPNOTSUPP);
}

KTEST(net_ethtool, dump_data_is_bounded_by_the_driver_length)
{
	kernel_ds ds;
	et_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	static u8 buf[16 + 32];
	ethtool_dump *dump = reinterpret_cast<ethtool_dump *>(buf);
	/* The caller's length, and what comes back: the smaller of it and the driver's 8. */
	static const struct {
		u32 user_len, want_len;
	} cases[] = { { 32, 8 }, { 5, 5 }, { 0, 0 } };
	for (auto &c : cases) {
		memset(buf, 0x55, sizeof(buf));
		*dump = { ETHTOOL_GET_DUMP_DATA, 0, 0, c.user_len };
		// The driver is asked for its data even when the caller's length is 0, so the count must
		// rise in each case.
		int calls = seen.dump_calls;
		KT_EXPECT_EQ(ethtool(d.dev, dump), 0);
		KT_EXPECT_EQ(seen.dump_calls, calls + 1);
		KT_EXPECT_EQ(dump->cmd, (u32)ETHTOOL_GET_DUMP_DATA);
		KT_EXPECT_EQ(dump->len, c.want_len);
		bool ok = true;
		// Checks the whole buffer: what lies past the returned length must still hold the 0x55
		// pattern.
		for (u32 i = 0; i < 32; i++)
			ok &= dump->data[i] == (i < c.want_len ? (u8)(0xa0 + i) : 0x55);
		KT_EXPECT_TRUE(ok);
	}

	/* A driver that writes its whole dump whatever length it is told gets room for it. */
	static ethtool_ops ops = test_ethtool_ops;
	// Static, because a lambda has to be without captures to serve as a function pointer in the
	// table.
	static bool unbuffered;
	unbuffered = false;
	ops.get_dump_data = [](net_device *, ethtool_dump *, void *data) {
		if (!data) {
			unbuffered = true;
			return 0;
		}
		memset(data, 0xa7, 8);
		return 0;
	};
	d.dev->ethtool_ops = &ops;
	static constexpr u32 user_lens[] = { 0, 5 };
	for (u32 user_len : user_lens) {
		memset(buf, 0x55, sizeof(buf));
		*dump = { ETHTOOL_GET_DUMP_DATA, 0, 0, user_len };
		KT_EXPECT_EQ(ethtool(d.dev, dump), 0);
		KT_EXPECT_EQ(dump->len, user_len);
		// The driver wrote 8 bytes, but the one just behind the caller's length must be untouched:
		// data[5] for a length of 5, and data[0] for 0.
		KT_EXPECT_EQ(dump->data[user_len], 0x55);
		KT_EXPECT_EQ(dump->data[0], user_len ? 0xa7 : 0x55);
	}
	KT_EXPECT_FALSE(unbuffered);
	d.dev->ethtool_ops = &test_ethtool_ops;
}

KTEST(net_ethtool, commands_that_change_need_the_capability)
{
	kernel_ds ds;
	et_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	// Made after the device and so undone before it, which means that registering and destroying
	// it run with the capability in place.
	callert::without_caps no(CAP_NET_ADMIN);
	ethtool_cmd cmd = {};
	cmd.cmd = ETHTOOL_GSET;
	KT_EXPECT_EQ(ethtool(d.dev, &cmd), 0);
	cmd.cmd = ETHTOOL_SSET;
	// A speed the driver would accept, so the refusal can only come from the missing capability.
	cmd.speed = 10;
	KT_EXPECT_EQ(ethtool(d.dev, &cmd), -EPERM);
	// Some of these only read, and 0x0d is no known command: with the capability it gives
	// -EOPNOTSUPP, so the privilege check comes first. The small record is enough for all of them,
	// as they are refused before more of it is needed.
	static constexpr u32 privileged[] = { ETHTOOL_SMSGLVL, ETHTOOL_GWOL, ETHTOOL_GREGS, ETHTOOL_GEEPROM,
					      ETHTOOL_PHYS_ID, ETHTOOL_SSG, ETHTOOL_TEST, 0x0d };
	for (u32 c : privileged) {
		ethtool_value v = { c, 0 };
		KT_EXPECT_EQ(ethtool(d.dev, &v), -EPERM);
	}
	ethtool_value v = { ETHTOOL_GMSGLVL, 0 };
	KT_EXPECT_EQ(ethtool(d.dev, &v), 0);
	KT_EXPECT_EQ(seen.nphys, 0);
}

KTEST(net_ethtool, classification_rule_lists_are_sized_safely)
{
	kernel_ds ds;
	et_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	static ethtool_ops ops = test_ethtool_ops;
	static u32 rules_seen, cmd_seen;
	ops.get_rxnfc = [](net_device *, ethtool_rxnfc *info, u32 *locs) {
		rules_seen = info->rule_cnt;
		cmd_seen = info->cmd;
		// The list is there only for the command that returns all rules; the short form calls with
		// a null pointer.
		if (locs)
			for (u32 i = 0; i < info->rule_cnt; i++)
				locs[i] = 100 + i;
		info->data = 4;
		return 0;
	};
	d.dev->ethtool_ops = &ops;
	static u8 buf[sizeof(ethtool_rxnfc) + 16];
	ethtool_rxnfc *nfc = reinterpret_cast<ethtool_rxnfc *>(buf);
	memset(buf, 0, sizeof(buf));
	nfc->cmd = ETHTOOL_GRXCLSRLALL;
	// The full product is 0x100000004. If it were cut to 32 bits, the driver would be told of more
	// than a billion entries for a list with room for one.
	nfc->rule_cnt = 0x40000001; /* times 4 wraps to 4 */
	KT_EXPECT_EQ(ethtool(d.dev, nfc), -ENOMEM);
	nfc->rule_cnt = 3;
	KT_EXPECT_EQ(ethtool(d.dev, nfc), 0);
	KT_EXPECT_EQ(rules_seen, 3u);
	KT_EXPECT_EQ(nfc->rule_locs[0], 100u);
	KT_EXPECT_EQ(nfc->rule_locs[2], 102u);
	/* The short form moves only command, flow type and data. */
	memset(buf, 0, sizeof(buf));
	nfc->cmd = ETHTOOL_GRXFH;
	// Must travel in neither direction: the driver sees 0 in its place, and the caller's 9 is
	// still there afterwards.
	nfc->rule_cnt = 9;
	KT_EXPECT_EQ(ethtool(d.dev, nfc), 0);
	KT_EXPECT_EQ(rules_seen, 0u);
	KT_EXPECT_EQ(nfc->data, 4ull);
	KT_EXPECT_EQ(nfc->rule_cnt, 9u);
	KT_EXPECT_EQ(cmd_seen, (u32)ETHTOOL_GRXFH);

	/* A second thread rewrites the command after it was checked: the driver still gets the checked one. */
	static ethtool_rxnfc *flip;
	flip = nfc;
	// The begin operation runs after the command was first read from the caller and before the
	// driver's operation, so changing the record here gives the effect of a second thread without
	// needing one.
	ops.begin = [](net_device *) {
		flip->cmd = ETHTOOL_SRXCLSRLINS;
		return 0;
	};
	memset(buf, 0, sizeof(buf));
	nfc->cmd = ETHTOOL_GRXCLSRULE;
	KT_EXPECT_EQ(ethtool(d.dev, nfc), 0);
	KT_EXPECT_EQ(cmd_seen, (u32)ETHTOOL_GRXCLSRULE);
	// The record copied back carries the checked command and so replaces the one written by begin.
	KT_EXPECT_EQ(nfc->cmd, (u32)ETHTOOL_GRXCLSRULE);
	d.dev->ethtool_ops = &test_ethtool_ops;
}

namespace {

// Passed in a variable because the thread's single argument carries the seconds.
net_device *phys_dev;
long identify(void *seconds)
{
	// The address limit belongs to the thread, so the kernel_ds of the test does not help here;
	// the record below is on this thread's kernel stack.
	set_addr_limit(KERNEL_ADDR_LIMIT);
	ethtool_value v = { ETHTOOL_PHYS_ID, (u32)(unsigned long)seconds };
	return ethtool(phys_dev, &v);
}

} // namespace

KTEST(net_ethtool, identification_runs_one_at_a_time_without_the_lock)
{
	kernel_ds ds;
	et_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	phys_dev = d.dev;

	/* The driver blinks by itself: the request sleeps its seconds, with the lock free. */
	int refs = netdev_refcnt_read(d.dev);
	seen.phys_active_result = 0;
	sleept::thread *t = sleept::spawn(identify, reinterpret_cast<void *>(5));
	KT_ASSERT_FALSE(t->done);
	ethtool_value v = { ETHTOOL_PHYS_ID, 1 };
	// Refused at once and not queued behind the running request.
	KT_EXPECT_EQ(ethtool(d.dev, &v), -EBUSY);
	v = { ETHTOOL_GMSGLVL, 0 };
	KT_EXPECT_EQ(ethtool(d.dev, &v), 0); /* the lock is not held meanwhile */
	// A signal ends the sleep early, but the request still counts as a success and still sends the
	// driver ETHTOOL_ID_INACTIVE.
	sleept::signal(t);
	sleept::settle();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0l);
	KT_EXPECT_EQ(seen.nphys, 2);
	KT_EXPECT_EQ(seen.phys_states[0], ETHTOOL_ID_ACTIVE);
	KT_EXPECT_EQ(seen.phys_states[1], ETHTOOL_ID_INACTIVE);

	/* Seconds whose jiffies do not fit: until interrupted, not for a wrapped time. */
	seen.nphys = 0;
	// At 1000 jiffies a second this makes 3,000,000,000, more than a signed 32-bit number holds. A
	// wrapped time could end the sleep at once, which the three jiffies below would show.
	t = sleept::spawn(identify, reinterpret_cast<void *>(3000000ul));
	for (int i = 0; i < 3; i++)
		sleept::next_jiffy();
	KT_EXPECT_FALSE(t->done);
	sleept::signal(t);
	sleept::settle();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(seen.nphys, 2);

	/* One cycle a second for a second: on, off, then back to normal. */
	seen.nphys = 0;
	// Now the caller does the blinking. One cycle is one ON and one OFF, so with the two framing
	// states the driver is called four times.
	seen.phys_active_result = 1;
	unsigned long start = jiffies;
	t = sleept::spawn(identify, reinterpret_cast<void *>(1));
	// Steps from timer to timer until the thread is done, so the test need not know how the second
	// is divided up.
	while (!t->done)
		sleept::next_timer();
	KT_EXPECT_EQ(t->result, 0l);
	static constexpr int want[] = { ETHTOOL_ID_ACTIVE, ETHTOOL_ID_ON, ETHTOOL_ID_OFF, ETHTOOL_ID_INACTIVE };
	KT_EXPECT_EQ(seen.nphys, 4);
	KT_EXPECT_MEMEQ(seen.phys_states, want, sizeof(want));
	KT_EXPECT_GE(jiffies - start, 1000ul);
	KT_EXPECT_EQ(netdev_refcnt_read(d.dev), refs);
}
