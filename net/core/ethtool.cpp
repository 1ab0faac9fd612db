/*
 * The ethtool interface: one SIOCETHTOOL request names a device and
 * carries a user buffer that starts with a command word. Each command
 * copies its record in or out whole and converts between it and the
 * driver's ethtool_ops; the core itself handles only the feature words,
 * the string-set names of the features and port identification.
 *
 * Every command runs under rtnl_lock, bracketed by the driver's begin and
 * complete; a change of the active features is announced afterwards, even
 * when the command failed.
 */
#include <net/net_namespace.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/ethtool.h>
#include <qarno/if.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include <qarno/wait.h>

/* An internal error number: the caller's buffer is too small. */
constexpr int EOVERFLOW_INTERNAL = 525;

// Reads only the carrier state. When a driver's get_link leads here, ethtool_get_link still
// requires the interface to be running before it reports a link.
u32 ethtool_op_get_link(net_device *dev) { return netif_carrier_ok(dev) ? 1 : 0; }

// Claims software stamps in both directions, whereas the fallback in ethtool_get_ts_info leaves
// out transmit. The index -1 says there is no hardware clock.
int ethtool_op_get_ts_info(net_device *, ethtool_ts_info *info)
{
	info->so_timestamping = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
	info->phc_index = -1;
	return 0;
}

// Replaces the table only while the device still points at the default one, so operations
// installed earlier win and a later call with another table changes nothing.
void netdev_set_default_ethtool_ops(net_device *dev, const ethtool_ops *ops)
{
	if (dev->ethtool_ops == &default_ethtool_ops)
		dev->ethtool_ops = ops;
}

// The caller must hold the rtnl lock. The driver's own result is returned, and cmd is left
// untouched when there is no get_settings.
int __ethtool_get_settings(net_device *dev, ethtool_cmd *cmd)
{
	ASSERT_RTNL();
	if (!dev->ethtool_ops->get_settings)
		return -EOPNOTSUPP;
	// Fields the driver does not fill stay zero. ethtool_dispatch copies this whole record to user
	// memory, so stale stack bytes would otherwise go with it.
	memset(cmd, 0, sizeof(*cmd));
	cmd->cmd = ETHTOOL_GSET;
	return dev->ethtool_ops->get_settings(dev, cmd);
}

namespace {

// Feature bits run from 0 to 33. That is more than one 32-bit word holds, hence the splitting by
// 32 in ethtool_get_features and ethtool_set_features.
constexpr int NETDEV_FEATURE_COUNT = 34;

// The row number is the feature's bit number: tx-scatter-gather is bit 0, rx-checksum bit 29,
// rx-all bit 33. Moving or dropping a row would rename every feature after it. The rows have a
// fixed width, so __ethtool_get_strings can copy the table as one block.
constexpr char netdev_features_strings[NETDEV_FEATURE_COUNT][ETH_GSTRING_LEN] = {
	"tx-scatter-gather", "tx-checksum-ipv4", "", "tx-checksum-ip-generic", "tx-checksum-ipv6", "highdma",
	"tx-scatter-gather-fraglist", "tx-vlan-hw-insert", "rx-vlan-hw-parse", "rx-vlan-filter",
	"vlan-challenged", "tx-generic-segmentation", "tx-lockless", "netns-local", "rx-gro", "rx-lro",
	"tx-tcp-segmentation", "tx-udp-fragmentation", "tx-gso-robust", "tx-tcp-ecn-segmentation",
	"tx-tcp6-segmentation", "tx-fcoe-segmentation", "tx-gre-segmentation", "", "tx-checksum-fcoe-crc",
	"tx-checksum-sctp", "fcoe-mtu", "rx-ntuple-filter", "rx-hashing", "rx-checksum", "tx-nocache-copy",
	"loopback", "rx-fcs", "rx-all",
};

/* Features users can never change: VLAN-challenged, lockless, namespace-local. */
constexpr netdev_features_t NETIF_F_NEVER_CHANGE = netif_f(10) | netif_f(12) | netif_f(13);
// Bits 10, 12 and 13 are 0x400, 0x1000 and 0x2000, together 0x3400. The build stops if the
// numbering moves.
static_assert(NETIF_F_NEVER_CHANGE == 0x3400);
// The cast comes before the shift because a plain int cannot be shifted by 34. The result,
// 0x3ffffffff, has one bit for each row of the name table.
constexpr netdev_features_t NETIF_F_ETHTOOL_BITS = ((netdev_features_t)1 << NETDEV_FEATURE_COUNT) - 1;

/* The features one legacy command turns on or off. */
netdev_features_t ethtool_get_feature_mask(u32 eth_cmd)
{
	// The get and set forms of a command share one mask, so both speak of the same group. A
	// command that is not listed gives 0, which ethtool_set_one_feature turns into -EOPNOTSUPP.
	switch (eth_cmd) {
	case ETHTOOL_GTXCSUM:
	case ETHTOOL_STXCSUM:
		// By the name table these are the IPv4, generic IP, IPv6 and SCTP transmit checksums. The
		// FCoE CRC, bit 24, is not part of the group.
		return netif_f(1) | netif_f(3) | netif_f(4) | netif_f(25);
	case ETHTOOL_GRXCSUM:
	case ETHTOOL_SRXCSUM:
		return netif_f(29);
	case ETHTOOL_GSG:
	case ETHTOOL_SSG:
		return netif_f(0);
	case ETHTOOL_GTSO:
	case ETHTOOL_STSO:
		// Plain TCP segmentation together with its ECN and IPv6 variants.
		return netif_f(16) | netif_f(19) | netif_f(20);
	case ETHTOOL_GUFO:
	case ETHTOOL_SUFO:
		return netif_f(17);
	case ETHTOOL_GGSO:
	case ETHTOOL_SGSO:
		return netif_f(11);
	case ETHTOOL_GGRO:
	case ETHTOOL_SGRO:
		return netif_f(14);
	}
	return 0;
}

/* Copies n bytes in from user memory: 0 or -EFAULT. */
int from_user(void *to, const void *from, size_t n) { return user_read_block(to, from, n) ? -EFAULT : 0; }
// The counterpart of from_user. Any non-zero result of the block copy becomes -EFAULT, so callers
// can return the value as it is.
int to_user(void *to, const void *from, size_t n) { return user_write_block(to, from, n) ? -EFAULT : 0; }

// Reports the feature words in blocks behind a header. The caller's size field limits how many
// blocks are written, while the header gives the full number.
int ethtool_get_features(net_device *dev, char *useraddr)
{
	// The size sent back is the core's own word count, not the number of blocks copied, so a
	// caller with too small a buffer learns how many there are.
	ethtool_gfeatures cmd = { .cmd = ETHTOOL_GFEATURES, .size = ETHTOOL_DEV_FEATURE_WORDS };
	ethtool_get_features_block features[ETHTOOL_DEV_FEATURE_WORDS];
	for (u32 i = 0; i < ETHTOOL_DEV_FEATURE_WORDS; i++) {
		// Each pass takes the next 32 bits: with i = 1, feature bit 32 (rx-fcs) shows up as bit 0
		// of the second block.
		features[i].available = (u32)(dev->hw_features >> (32 * i));
		features[i].requested = (u32)(dev->wanted_features >> (32 * i));
		features[i].active = (u32)(dev->features >> (32 * i));
		features[i].never_changed = (u32)(NETIF_F_NEVER_CHANGE >> (32 * i));
	}
	u32 copy_size;
	// The caller's size has to be read before the header goes out, because the header copy below
	// overwrites that same field.
	if (user_read_value(copy_size, reinterpret_cast<u32 *>(useraddr + __builtin_offsetof(ethtool_gfeatures, size))))
		return -EFAULT;
	// A larger request is cut to what exists, which keeps the copy inside features. A size of 0 is
	// valid and brings back the header alone.
	if (copy_size > ETHTOOL_DEV_FEATURE_WORDS)
		copy_size = ETHTOOL_DEV_FEATURE_WORDS;
	if (to_user(useraddr, &cmd, sizeof(cmd)))
		return -EFAULT;
	return to_user(useraddr + sizeof(cmd), features, copy_size * sizeof(features[0]));
}

// Returns a negative error, 0, or positive ETHTOOL_F_ bits. The positive result means that the
// request was processed but not met in full.
int ethtool_set_features(net_device *dev, char *useraddr)
{
	ethtool_sfeatures cmd;
	ethtool_set_features_block features[ETHTOOL_DEV_FEATURE_WORDS];
	if (from_user(&cmd, useraddr, sizeof(cmd)))
		return -EFAULT;
	// The size must match exactly here, unlike in the get command, since both masks are built from
	// every word.
	if (cmd.size != ETHTOOL_DEV_FEATURE_WORDS)
		return -EINVAL;
	if (from_user(features, useraddr + sizeof(cmd), sizeof(features)))
		return -EFAULT;
	netdev_features_t valid = 0, wanted = 0;
	// Going from the highest word down puts word 0 in the low 32 bits: for two words, 1 in word 1
	// and 0x10 in word 0 give 0x100000010.
	for (int i = ETHTOOL_DEV_FEATURE_WORDS - 1; i >= 0; i--) {
		valid = valid << 32 | features[i].valid;
		wanted = wanted << 32 | features[i].requested;
	}
	// Bits past the name table, or ones that can never change, refuse the whole request before
	// anything on the device is touched.
	if (valid & (~NETIF_F_ETHTOOL_BITS | NETIF_F_NEVER_CHANGE))
		return -EINVAL;
	int ret = 0;
	// Known features that this device cannot switch are dropped and reported, not refused. If bits
	// 0 and 1 are requested and only bit 0 is in hw_features, bit 0 is still applied.
	if (valid & ~dev->hw_features) {
		valid &= dev->hw_features;
		ret |= ETHTOOL_F_UNSUPPORTED;
	}
	// Clearing first and then setting moves only the bits in valid; wishes recorded earlier for
	// other features survive.
	dev->wanted_features &= ~valid;
	dev->wanted_features |= wanted & valid;
	__netdev_update_features(dev);
	// The update may settle on something other than what was asked. A requested bit whose active
	// state still differs from the wanted one is reported through ETHTOOL_F_WISH.
	if ((dev->wanted_features ^ dev->features) & valid)
		ret |= ETHTOOL_F_WISH;
	return ret;
}

// The feature names belong to the core, so that set exists for every device. For the other sets
// the driver must offer both count and names, so a successful count also means that get_strings
// can be called.
int __ethtool_get_sset_count(net_device *dev, int sset)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (sset == ETH_SS_FEATURES)
		return NETDEV_FEATURE_COUNT;
	if (ops->get_sset_count && ops->get_strings)
		return ops->get_sset_count(dev, sset);
	return -EOPNOTSUPP;
}

// Does not test get_strings itself: call it only after __ethtool_get_sset_count has succeeded for
// the same set, with data holding ETH_GSTRING_LEN bytes per counted entry.
void __ethtool_get_strings(net_device *dev, u32 stringset, u8 *data)
{
	if (stringset == ETH_SS_FEATURES)
		memcpy(data, netdev_features_strings, sizeof(netdev_features_strings));
	else
		dev->ethtool_ops->get_strings(dev, stringset, data);
}

// Flag bits and feature bits share their positions, so masking is the whole conversion.
netdev_features_t ethtool_get_flags(net_device *dev) { return dev->features & ETH_ALL_FLAGS; }

} // namespace

/* The legacy flag word: bits outside it -EINVAL; an unchangeable changed bit -EINVAL or -EOPNOTSUPP. */
int __ethtool_set_flags(net_device *dev, u32 data)
{
	if (data & ~ETH_ALL_FLAGS)
		return -EINVAL;
	// Only bits that differ from the active state count as a request. Sending back the current
	// flags therefore succeeds even if some of them cannot be changed.
	netdev_features_t changed = (data ^ dev->features) & ETH_ALL_FLAGS;
	// -EINVAL means that the change mixes switchable and fixed bits; -EOPNOTSUPP means that none
	// of the changed bits can be switched.
	if (changed & ~dev->hw_features)
		return (changed & dev->hw_features) ? -EINVAL : -EOPNOTSUPP;
	dev->wanted_features = (dev->wanted_features & ~changed) | (data & changed);
	__netdev_update_features(dev);
	return 0;
}

namespace {

// Switches a whole legacy group, any non-zero data meaning on. Unlike ethtool_set_features, it
// returns 0 even if the update leaves the active state different from the wish.
int ethtool_set_one_feature(net_device *dev, char *useraddr, u32 ethcmd)
{
	ethtool_value edata;
	if (from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	// One switchable member is enough for the command to work; members outside hw_features are
	// silently left alone.
	netdev_features_t mask = ethtool_get_feature_mask(ethcmd) & dev->hw_features;
	if (!mask)
		return -EOPNOTSUPP;
	if (edata.data)
		dev->wanted_features |= mask;
	else
		dev->wanted_features &= ~mask;
	__netdev_update_features(dev);
	return 0;
}

// Answers from the active features, not the wanted ones. One active member makes the group read as
// on: with only tx-checksum-ipv6 set, ETHTOOL_GTXCSUM gives 1.
int ethtool_get_one_feature(net_device *dev, char *useraddr, u32 ethcmd)
{
	ethtool_value edata = { .cmd = ethcmd, .data = !!(dev->features & ethtool_get_feature_mask(ethcmd)) };
	return to_user(useraddr, &edata, sizeof(edata));
}

// Combines the driver's own description with lengths gathered from its other operations. Those
// lengths are filled in after get_drvinfo and replace what it may have put there.
int ethtool_get_drvinfo(net_device *dev, char *useraddr)
{
	ethtool_drvinfo info;
	const ethtool_ops *ops = dev->ethtool_ops;
	memset(&info, 0, sizeof(info));
	info.cmd = ETHTOOL_GDRVINFO;
	if (ops->get_drvinfo) {
		ops->get_drvinfo(dev, &info);
	} else if (dev->dev.parent && dev->dev.parent->driver) {
		// Without get_drvinfo, the bus address and driver name come from the parent device.
		// strlcpy cuts long names and keeps them terminated; the text fields not set here stay
		// zero.
		strlcpy(info.bus_info, dev_name(dev->dev.parent), sizeof(info.bus_info));
		strlcpy(info.driver, dev->dev.parent->driver->name, sizeof(info.driver));
	} else {
		return -EOPNOTSUPP;
	}
	if (ops->get_sset_count) {
		// A negative count means that the driver lacks this set. The length then stays as it was,
		// and the command does not fail.
		int rc = ops->get_sset_count(dev, ETH_SS_TEST);
		if (rc >= 0)
			info.testinfo_len = rc;
		rc = ops->get_sset_count(dev, ETH_SS_STATS);
		if (rc >= 0)
			info.n_stats = rc;
		rc = ops->get_sset_count(dev, ETH_SS_PRIV_FLAGS);
		if (rc >= 0)
			info.n_priv_flags = rc;
	}
	if (ops->get_regs_len)
		info.regdump_len = ops->get_regs_len(dev);
	if (ops->get_eeprom_len)
		info.eedump_len = ops->get_eeprom_len(dev);
	return to_user(useraddr, &info, sizeof(info));
}

// Takes a mask of string sets, bit i standing for set i, and returns the mask of those that exist
// followed by their sizes.
int ethtool_get_sset_info(net_device *dev, char *useraddr)
{
	ethtool_sset_info info;
	if (from_user(&info, useraddr, sizeof(info)))
		return -EFAULT;
	u64 sset_mask = info.sset_mask;
	// An empty request succeeds without writing anything back.
	if (!sset_mask)
		return 0;
	// One slot for each bit of the 64-bit mask, so n can never pass the end.
	u32 info_buf[64];
	int n = 0;
	info.sset_mask = 0;
	for (int i = 0; i < 64; i++) {
		if (!(sset_mask & (1ull << i)))
			continue;
		int rc = __ethtool_get_sset_count(dev, i);
		if (rc >= 0) {
			info.sset_mask |= 1ull << i;
			// Sizes are packed without gaps. If sets 0, 2 and 3 are asked for and 2 does not
			// exist, the mask comes back with bits 0 and 3 and two sizes follow, so the caller
			// must pair them by the returned mask.
			info_buf[n++] = rc;
		}
	}
	info.cmd = ETHTOOL_GSSET_INFO;
	if (to_user(useraddr, &info, sizeof(info)))
		return -EFAULT;
	return to_user(useraddr + sizeof(info), info_buf, n * sizeof(u32));
}

/*
 * The classification record in, whole or in its short form; the bytes it
 * takes. The driver dispatches on the record's command: it gets the one the
 * privilege check saw, not a second read of the caller's memory.
 */
int read_rxnfc(ethtool_rxnfc *info, const char *useraddr, u32 cmd, bool short_form)
{
	size_t info_size = short_form ? ETHTOOL_RXNFC_SHORT : sizeof(*info);
	// After a short read the remaining fields are zero, so the driver does not see leftover stack
	// contents.
	memset(info, 0, sizeof(*info));
	if (from_user(info, useraddr, info_size))
		return -EFAULT;
	info->cmd = cmd;
	return (int)info_size;
}

// Serves several classification queries through one driver operation. Only ETHTOOL_GRXCLSRLALL
// brings an extra buffer, for the list of rule locations.
int ethtool_get_rxnfc(net_device *dev, u32 cmd, char *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxnfc)
		return -EOPNOTSUPP;
	ethtool_rxnfc info;
	// The size read is kept for the copy back, so a short-form caller has no more bytes written
	// than were read from it.
	int info_size = read_rxnfc(&info, useraddr, cmd, cmd == ETHTOOL_GRXFH);
	if (info_size < 0)
		return info_size;
	u32 *rule_buf = nullptr;
	if (cmd == ETHTOOL_GRXCLSRLALL) {
		/* The count comes from the caller: refuse what cannot be sized. */
		if (info.rule_cnt > 0) {
			// The limit is 0x0fffffff entries, or 1073741820 bytes, so the multiplication below
			// cannot wrap in 32 bits.
			if (info.rule_cnt > 0x3fffffffu / sizeof(u32))
				return -ENOMEM;
			// Zeroed because the list is copied out by count: slots that the driver leaves
			// unfilled must not carry old kernel memory.
			rule_buf = static_cast<u32 *>(kmalloc(info.rule_cnt * sizeof(u32), GFP_USER | __GFP_ZERO));
			if (!rule_buf)
				return -ENOMEM;
		}
	}
	// rule_buf is null for the other commands and for a count of 0. A positive result counts as
	// success and is turned into 0 below.
	int ret = ops->get_rxnfc(dev, &info, rule_buf);
	if (ret >= 0) {
		ret = -EFAULT;
		if (!to_user(useraddr, &info, info_size)) {
			ret = 0;
			// The list goes to the offset of rule_locs, which need not equal the size of the
			// record.
			if (rule_buf && to_user(useraddr + __builtin_offsetof(ethtool_rxnfc, rule_locs), rule_buf,
						info.rule_cnt * sizeof(u32)))
				ret = -EFAULT;
		}
	}
	// kfree accepts null, so the paths with and without a list share this exit.
	kfree(rule_buf);
	return ret;
}

// Passes one classification change to the driver. Nothing is copied back to the caller.
int ethtool_set_rxnfc(net_device *dev, u32 cmd, char *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->set_rxnfc)
		return -EOPNOTSUPP;
	ethtool_rxnfc info;
	int err = read_rxnfc(&info, useraddr, cmd, cmd == ETHTOOL_SRXFH);
	return err < 0 ? err : ops->set_rxnfc(dev, &info);
}

// Also serves to ask for the table size: a caller that sends size 0 gets the device's size and no
// table.
int ethtool_get_rxfh_indir(net_device *dev, char *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxfh_indir_size || !ops->get_rxfh_indir)
		return -EOPNOTSUPP;
	u32 dev_size = ops->get_rxfh_indir_size(dev);
	if (dev_size == 0)
		return -EOPNOTSUPP;
	char *size_at = useraddr + __builtin_offsetof(ethtool_rxfh_indir, size);
	u32 user_size;
	if (from_user(&user_size, size_at, sizeof(user_size)))
		return -EFAULT;
	// Written before the caller's size is judged, so that a caller refused with -EINVAL still
	// learns the right one.
	if (to_user(size_at, &dev_size, sizeof(dev_size)))
		return -EFAULT;
	if (user_size == 0)
		return 0;
	if (user_size != dev_size)
		return -EINVAL;
	u32 *indir = static_cast<u32 *>(kmalloc(dev_size * sizeof(u32), GFP_USER | __GFP_ZERO));
	if (!indir)
		return -ENOMEM;
	int ret = ops->get_rxfh_indir(dev, indir);
	if (!ret)
		ret = to_user(useraddr + sizeof(ethtool_rxfh_indir), indir, dev_size * sizeof(u32));
	kfree(indir);
	return ret;
}

// Installs a receive indirection table, given by the caller or, for size 0, generated here.
// get_rxnfc is required too, because the ring count bounds the entries.
int ethtool_set_rxfh_indir(net_device *dev, char *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxfh_indir_size || !ops->set_rxfh_indir || !ops->get_rxnfc)
		return -EOPNOTSUPP;
	u32 dev_size = ops->get_rxfh_indir_size(dev);
	if (dev_size == 0)
		return -EOPNOTSUPP;
	u32 user_size;
	if (from_user(&user_size, useraddr + __builtin_offsetof(ethtool_rxfh_indir, size), sizeof(user_size)))
		return -EFAULT;
	if (user_size != 0 && user_size != dev_size)
		return -EINVAL;
	u32 *indir = static_cast<u32 *>(kmalloc(dev_size * sizeof(u32), GFP_USER | __GFP_ZERO));
	if (!indir)
		return -ENOMEM;
	ethtool_rxnfc rx_rings;
	memset(&rx_rings, 0, sizeof(rx_rings));
	rx_rings.cmd = ETHTOOL_GRXRINGS;
	// The record is built here, not by the caller; on success its data field holds the number of
	// receive rings.
	int ret = ops->get_rxnfc(dev, &rx_rings, nullptr);
	if (ret)
		goto out;
	if (user_size == 0) {
		// Spreads the entries evenly over the rings: 8 entries on 3 rings become 0, 1, 2, 0, 1, 2,
		// 0, 1. The test for zero rings avoids a division by zero.
		for (u32 i = 0; i < dev_size; i++)
			indir[i] = rx_rings.data ? (u32)(i % rx_rings.data) : 0;
	} else {
		ret = from_user(indir, useraddr + sizeof(ethtool_rxfh_indir), dev_size * sizeof(u32));
		if (ret)
			goto out;
		// The whole table is checked before the driver sees any of it. With 4 rings the valid
		// entries are 0 to 3; with no rings every table is refused.
		for (u32 i = 0; i < dev_size; i++) {
			if (indir[i] >= rx_rings.data) {
				ret = -EINVAL;
				goto out;
			}
		}
	}
	ret = ops->set_rxfh_indir(dev, indir);
out:
	kfree(indir);
	return ret;
}

// Dumps the device registers behind a header that carries the length. The header is read first
// because the caller's length may shorten the copy.
int ethtool_get_regs(net_device *dev, char *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_regs || !ops->get_regs_len)
		return -EOPNOTSUPP;
	ethtool_regs regs;
	if (from_user(&regs, useraddr, sizeof(regs)))
		return -EFAULT;
	int reglen = ops->get_regs_len(dev);
	if (reglen < 0)
		return reglen;
	// This trims the length, not the buffer: for a caller with 100 bytes and a device with 256,
	// the buffer still has 256.
	if (regs.len > (u32)reglen)
		regs.len = reglen;
	// A device reporting length 0 gets a null buffer but is still called, so the header can be
	// filled. vzalloc clears the memory and does not need it physically contiguous.
	void *regbuf = reglen ? vzalloc(reglen) : nullptr;
	if (reglen && !regbuf)
		return -ENOMEM;
	ops->get_regs(dev, &regs, regbuf);
	int ret = to_user(useraddr, &regs, sizeof(regs));
	if (!ret && regbuf)
		ret = to_user(useraddr + sizeof(regs), regbuf, regs.len);
	vfree(regbuf);
	return ret;
}

// The data word travels both ways: the driver receives its address and may change it, and the
// caller gets the result back only on success.
int ethtool_reset(net_device *dev, char *useraddr)
{
	if (!dev->ethtool_ops->reset)
		return -EOPNOTSUPP;
	ethtool_value reset;
	if (from_user(&reset, useraddr, sizeof(reset)))
		return -EFAULT;
	int ret = dev->ethtool_ops->reset(dev, &reset.data);
	if (ret)
		return ret;
	return to_user(useraddr, &reset, sizeof(reset));
}

int ethtool_nway_reset(net_device *dev)
{
	if (!dev->ethtool_ops->nway_reset)
		return -EOPNOTSUPP;
	return dev->ethtool_ops->nway_reset(dev);
}

int ethtool_get_link(net_device *dev, char *useraddr)
{
	if (!dev->ethtool_ops->get_link)
		return -EOPNOTSUPP;
	// An interface that is not running reports no link without asking the driver, and the &&
	// reduces any non-zero answer to 1.
	ethtool_value edata = { .cmd = ETHTOOL_GLINK, .data = netif_running(dev) && dev->ethtool_ops->get_link(dev) };
	return to_user(useraddr, &edata, sizeof(edata));
}

/* A non-empty range that neither wraps nor passes the EEPROM's end. */
bool eeprom_range_ok(const ethtool_eeprom &ee, u32 total_len)
{
	// The sum is 32 bits wide: offset 0xfffffff0 with length 0x20 wraps to 0x10, which is not
	// above the offset and is refused. A range ending exactly at total_len passes.
	return ee.len && ee.offset + ee.len > ee.offset && ee.offset + ee.len <= total_len;
}

/* EEPROM transfers in page-sized chunks behind the header; total is the device's EEPROM length. */
int ethtool_get_any_eeprom(net_device *dev, char *useraddr, int (*getter)(net_device *, ethtool_eeprom *, u8 *),
			   u32 total_len)
{
	ethtool_eeprom eeprom;
	if (from_user(&eeprom, useraddr, sizeof(eeprom)))
		return -EFAULT;
	if (!eeprom_range_ok(eeprom, total_len))
		return -EINVAL;
	u8 *data = static_cast<u8 *>(kmalloc(4096, GFP_USER));
	if (!data)
		return -ENOMEM;
	u32 bytes_remaining = eeprom.len;
	char *userbuf = useraddr + sizeof(eeprom);
	int ret = 0;
	while (bytes_remaining > 0) {
		// The header is reused as the request for each chunk. A read of 10000 bytes from offset 0
		// becomes 4096 at 0, 4096 at 4096 and 1808 at 8192.
		eeprom.len = bytes_remaining < 4096 ? bytes_remaining : 4096;
		ret = getter(dev, &eeprom, data);
		if (ret)
			break;
		if (to_user(userbuf, data, eeprom.len)) {
			ret = -EFAULT;
			break;
		}
		userbuf += eeprom.len;
		eeprom.offset += eeprom.len;
		bytes_remaining -= eeprom.len;
	}
	// Turns the header back into an account of the whole transfer: the bytes delivered and the
	// original offset. If the third chunk of that read fails, it says 8192 bytes from offset 0.
	eeprom.len = userbuf - (useraddr + sizeof(eeprom));
	eeprom.offset -= eeprom.len;
	// Sent after a failure as well, so the caller can tell how much of its buffer is filled.
	if (to_user(useraddr, &eeprom, sizeof(eeprom)))
		ret = -EFAULT;
	kfree(data);
	return ret;
}

int ethtool_get_eeprom(net_device *dev, char *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_eeprom || !ops->get_eeprom_len)
		return -EOPNOTSUPP;
	return ethtool_get_any_eeprom(dev, useraddr, ops->get_eeprom, ops->get_eeprom_len(dev));
}

// Writes in the same chunks as the read. The header is not sent back, and chunks the driver has
// already taken are not undone when a later one fails.
int ethtool_set_eeprom(net_device *dev, char *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->set_eeprom || !ops->get_eeprom_len)
		return -EOPNOTSUPP;
	ethtool_eeprom eeprom;
	if (from_user(&eeprom, useraddr, sizeof(eeprom)))
		return -EFAULT;
	if (!eeprom_range_ok(eeprom, ops->get_eeprom_len(dev)))
		return -EINVAL;
	u8 *data = static_cast<u8 *>(kmalloc(4096, GFP_USER));
	if (!data)
		return -ENOMEM;
	u32 bytes_remaining = eeprom.len;
	char *userbuf = useraddr + sizeof(eeprom);
	int ret = 0;
	while (bytes_remaining > 0) {
		eeprom.len = bytes_remaining < 4096 ? bytes_remaining : 4096;
		// Each chunk is copied in completely before the driver is called, so a bad user address
		// never leads to a write of a partly filled chunk.
		if (from_user(data, userbuf, eeprom.len)) {
			ret = -EFAULT;
			break;
		}
		ret = ops->set_eeprom(dev, &eeprom, data);
		if (ret)
			break;
		userbuf += eeprom.len;
		eeprom.offset += eeprom.len;
		bytes_remaining -= eeprom.len;
	}
	kfree(data);
	return ret;
}

/*
 * A header whose count field says how many elem-byte entries follow it:
 * count entries are filled and copied out behind the header.
 */
template <typename H, typename Fill>
int counted_out(char *useraddr, H &hdr, u32 H::*count, int n, size_t elem, Fill fill)
{
	// Set before fill runs, because the driver receives this same header and can read the count
	// from it.
	hdr.*count = n;
	// The extra byte keeps the request above zero when the set is empty.
	u8 *data = static_cast<u8 *>(kmalloc(n * elem + 1, GFP_USER));
	if (!data)
		return -ENOMEM;
	// The header goes out only after this, so changes the driver makes to it reach the caller.
	fill(data);
	int ret = to_user(useraddr, &hdr, sizeof(hdr));
	if (!ret)
		ret = to_user(useraddr + sizeof(hdr), data, (hdr.*count) * elem);
	kfree(data);
	return ret;
}

/* Self-test results and statistics: one 64-bit value per entry of the driver's string set. */
template <typename H>
int ethtool_get_u64s(net_device *dev, char *useraddr, int sset, u32 H::*count, void (*op)(net_device *, H *, u64 *))
{
	if (!op || !dev->ethtool_ops->get_sset_count)
		return -EOPNOTSUPP;
	// Taken from the driver, never from the caller. The count the caller sent is overwritten in
	// counted_out, so its buffer must already have room for n values.
	int n = dev->ethtool_ops->get_sset_count(dev, sset);
	if (n < 0)
		return n;
	H hdr;
	if (from_user(&hdr, useraddr, sizeof(hdr)))
		return -EFAULT;
	// The lambda holds hdr by reference, so the driver works on the very object that counted_out
	// sends back.
	return counted_out(useraddr, hdr, count, n, sizeof(u64),
			   [&](u8 *data) { op(dev, &hdr, reinterpret_cast<u64 *>(data)); });
}

int ethtool_get_strings(net_device *dev, char *useraddr)
{
	ethtool_gstrings gstrings;
	if (from_user(&gstrings, useraddr, sizeof(gstrings)))
		return -EFAULT;
	// Comes first because it also establishes that __ethtool_get_strings may be called for this
	// set.
	int count = __ethtool_get_sset_count(dev, gstrings.string_set);
	if (count < 0)
		return count;
	return counted_out(useraddr, gstrings, &ethtool_gstrings::len, count, ETH_GSTRING_LEN,
			   [&](u8 *data) { __ethtool_get_strings(dev, gstrings.string_set, data); });
}

/* One identification at a time, over all devices. */
constinit bool phys_id_busy;

// Makes a port identify itself for the given number of seconds, 0 meaning until a signal arrives.
// The driver's answer to ETHTOOL_ID_ACTIVE picks the method: 0 if it does the blinking itself, a
// positive number for the on-off cycles per second that the core must drive.
int ethtool_phys_id(net_device *dev, char *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->set_phys_id)
		return -EOPNOTSUPP;
	// Tested with the rtnl lock held, and the flag is set before that lock is dropped, so two
	// requests cannot both get past this point.
	if (phys_id_busy)
		return -EBUSY;
	ethtool_value id;
	if (from_user(&id, useraddr, sizeof(id)))
		return -EFAULT;
	int rc = ops->set_phys_id(dev, ETHTOOL_ID_ACTIVE);
	if (rc < 0)
		return rc;
	/* The waits below drop the lock: the device is held and the flag keeps others out. */
	phys_id_busy = true;
	dev_hold(dev);
	rtnl_unlock();
	if (rc == 0) {
		/* Seconds past what the clock counts mean until interrupted, not a wrapped product. */
		bool forever = id.data == 0 || id.data >= MAX_SCHEDULE_TIMEOUT / HZ;
		// The driver does the blinking; the core only sleeps out the time, and a signal ends the
		// sleep early.
		schedule_timeout_interruptible(forever ? MAX_SCHEDULE_TIMEOUT : (long)(id.data * HZ));
	} else {
		// Each cycle has an on half and an off half. With rc = 2, n is 4 and each half lasts HZ /
		// 4; for 3 seconds count starts at 12 and the outer loop runs three times.
		int n = rc * 2;
		long interval = HZ / n;
		// Widened before multiplying, so that a large number of seconds does not wrap at 32 bits.
		u64 count = (u64)id.data * n;
		do {
			int i = n;
			do {
				// The lock covers only the driver call and is released before the sleep, so other
				// network configuration can go on between blinks.
				rtnl_lock();
				// n is even, so each second starts with on: for n = 4, i runs 4, 3, 2, 1 and gives
				// on, off, on, off.
				rc = ops->set_phys_id(dev, (i & 1) ? ETHTOOL_ID_OFF : ETHTOOL_ID_ON);
				rtnl_unlock();
				if (rc)
					break;
				schedule_timeout_interruptible(interval);
			} while (!signal_pending(current) && --i != 0);
		} while (!signal_pending(current) && (id.data == 0 || (count -= n) != 0));
	}
	// Taken again for the rest of the command: phys_id_busy is changed only under this lock, and
	// the caller's complete step expects it held.
	rtnl_lock();
	dev_put(dev);
	phys_id_busy = false;
	ops->set_phys_id(dev, ETHTOOL_ID_INACTIVE);
	// A signal is a normal way to end and is not an error in itself. The result of the final
	// ETHTOOL_ID_INACTIVE call is ignored.
	return rc;
}

int ethtool_get_perm_addr(net_device *dev, char *useraddr)
{
	ethtool_perm_addr epaddr;
	if (from_user(&epaddr, useraddr, sizeof(epaddr)))
		return -EFAULT;
	// Too small a buffer is refused, while a larger one is trimmed: with room for 32 bytes and a
	// 6-byte address, size comes back as 6 and 6 bytes follow.
	if (epaddr.size < dev->addr_len)
		return -EOVERFLOW_INTERNAL;
	epaddr.size = dev->addr_len;
	if (to_user(useraddr, &epaddr, sizeof(epaddr)))
		return -EFAULT;
	return to_user(useraddr + sizeof(epaddr), dev->perm_addr, epaddr.size);
}

// The actor may be a driver operation, hence the null test, or a core function such as
// get_flags_actor.
int ethtool_get_value(net_device *dev, char *useraddr, u32 cmd, u32 (*actor)(net_device *))
{
	if (!actor)
		return -EOPNOTSUPP;
	ethtool_value edata = { .cmd = cmd, .data = actor(dev) };
	return to_user(useraddr, &edata, sizeof(edata));
}

// Gives ethtool_get_flags the signature that ethtool_get_value expects.
u32 get_flags_actor(net_device *dev) { return (u32)ethtool_get_flags(dev); }

int ethtool_flash_device(net_device *dev, char *useraddr)
{
	if (!dev->ethtool_ops->flash_device)
		return -EOPNOTSUPP;
	ethtool_flash efl;
	if (from_user(&efl, useraddr, sizeof(efl)))
		return -EFAULT;
	// The caller may fill the whole array without a terminator; this guarantees that the driver
	// gets a bounded string.
	efl.data[ETHTOOL_FLASH_MAX_FILENAME - 1] = 0;
	return dev->ethtool_ops->flash_device(dev, &efl);
}

// Works in two steps: the driver first tells the size of its dump, then fills a buffer of that
// size, of which the caller receives as much as it has room for.
int ethtool_get_dump_data(net_device *dev, char *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_dump_data || !ops->get_dump_flag)
		return -EOPNOTSUPP;
	ethtool_dump dump, tmp;
	if (from_user(&dump, useraddr, sizeof(dump)))
		return -EFAULT;
	memset(&tmp, 0, sizeof(tmp));
	tmp.cmd = ETHTOOL_GET_DUMP_FLAG;
	// Uses a separate record, so the caller's own header stays intact for the real request.
	int ret = ops->get_dump_flag(dev, &tmp);
	if (ret)
		return ret;
	// With a dump of 1000 bytes and a caller offering 600, the buffer has 1000 bytes, the driver
	// is told 600 and 600 are copied out.
	u32 len = tmp.len < dump.len ? tmp.len : dump.len;
	dump.len = len;
	/*
	 * The buffer holds the driver's whole dump, which it may write whatever
	 * length it is told; the caller gets what fits. An empty dump still goes
	 * through the driver and brings the header back.
	 */
	void *data = tmp.len ? vzalloc(tmp.len) : nullptr;
	if (tmp.len && !data)
		return -ENOMEM;
	ret = ops->get_dump_data(dev, &dump, data);
	if (!ret) {
		ret = to_user(useraddr, &dump, sizeof(dump));
		if (!ret)
			ret = to_user(useraddr + sizeof(dump), data, len);
	}
	vfree(data);
	return ret;
}

int ethtool_get_ts_info(net_device *dev, char *useraddr)
{
	ethtool_ts_info info;
	memset(&info, 0, sizeof(info));
	info.cmd = ETHTOOL_GET_TS_INFO;
	int err = 0;
	if (dev->ethtool_ops->get_ts_info) {
		err = dev->ethtool_ops->get_ts_info(dev, &info);
	} else {
		// The answer for a driver without the operation: receive stamps made in software, no claim
		// about transmit stamps and no hardware clock.
		info.so_timestamping = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
		info.phc_index = -1;
	}
	if (err)
		return err;
	return to_user(useraddr, &info, sizeof(info));
}

// Asks for the plugged module's EEPROM length first, since it is the bound for the range check,
// then shares the chunked read with the device EEPROM.
int ethtool_get_module_eeprom(net_device *dev, char *useraddr)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_module_info || !ops->get_module_eeprom)
		return -EOPNOTSUPP;
	ethtool_modinfo modinfo;
	memset(&modinfo, 0, sizeof(modinfo));
	modinfo.cmd = ETHTOOL_GMODULEINFO;
	int ret = ops->get_module_info(dev, &modinfo);
	if (ret)
		return ret;
	return ethtool_get_any_eeprom(dev, useraddr, ops->get_module_eeprom, modinfo.eeprom_len);
}

/* The plain records: read whole by a get operation, or passed whole to a set operation. */
template <typename R, typename Op> int plain_get(net_device *dev, char *useraddr, u32 cmd, Op op)
{
	if (!op)
		return -EOPNOTSUPP;
	R rec;
	// Whatever the driver leaves unset reaches the caller as zero, not as stack contents.
	memset(&rec, 0, sizeof(rec));
	rec.cmd = cmd;
	// Some get operations return nothing and others an error. The choice must be made at compile
	// time, because a void result cannot initialise err.
	if constexpr (__is_same(decltype(op(dev, &rec)), void)) {
		op(dev, &rec);
	} else {
		if (int err = op(dev, &rec))
			return err;
	}
	return to_user(useraddr, &rec, sizeof(rec));
}

// The record type is deduced from the operation's parameter, which is why the set commands in
// ethtool_dispatch name no type while the get commands must.
template <typename R> int plain_set(net_device *dev, char *useraddr, int (*op)(net_device *, R *))
{
	if (!op)
		return -EOPNOTSUPP;
	R rec;
	if (from_user(&rec, useraddr, sizeof(rec)))
		return -EFAULT;
	return op(dev, &rec);
}

// For operations that cannot report failure: once the value has been read, the command succeeds.
int ethtool_set_value_void(net_device *dev, char *useraddr, void (*actor)(net_device *, u32))
{
	if (!actor)
		return -EOPNOTSUPP;
	ethtool_value edata;
	if (from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	actor(dev, edata.data);
	return 0;
}

// Serves both __ethtool_set_flags and the driver's private flags; the actor's result becomes the
// command's result.
int ethtool_set_value(net_device *dev, char *useraddr, int (*actor)(net_device *, u32))
{
	if (!actor)
		return -EOPNOTSUPP;
	ethtool_value edata;
	if (from_user(&edata, useraddr, sizeof(edata)))
		return -EFAULT;
	return actor(dev, edata.data);
}

/* Commands a user without the network-administration capability may give. */
bool unprivileged(u32 ethcmd)
{
	// The list names what is open, so a command added elsewhere stays privileged until it is added
	// here. Some reads are left out on purpose of this rule, among them ETHTOOL_GREGS,
	// ETHTOOL_GEEPROM and ETHTOOL_GWOL.
	switch (ethcmd) {
	case ETHTOOL_GSET:
	case ETHTOOL_GDRVINFO:
	case ETHTOOL_GMSGLVL:
	case ETHTOOL_GLINK:
	case ETHTOOL_GCOALESCE:
	case ETHTOOL_GRINGPARAM:
	case ETHTOOL_GPAUSEPARAM:
	case ETHTOOL_GRXCSUM:
	case ETHTOOL_GTXCSUM:
	case ETHTOOL_GSG:
	case ETHTOOL_GSSET_INFO:
	case ETHTOOL_GSTRINGS:
	case ETHTOOL_GSTATS:
	case ETHTOOL_GTSO:
	case ETHTOOL_GPERMADDR:
	case ETHTOOL_GUFO:
	case ETHTOOL_GGSO:
	case ETHTOOL_GGRO:
	case ETHTOOL_GFLAGS:
	case ETHTOOL_GPFLAGS:
	case ETHTOOL_GRXFH:
	case ETHTOOL_GRXRINGS:
	case ETHTOOL_GRXCLSRLCNT:
	case ETHTOOL_GRXCLSRULE:
	case ETHTOOL_GRXCLSRLALL:
	case ETHTOOL_GRXFHINDIR:
	case ETHTOOL_GFEATURES:
	case ETHTOOL_GCHANNELS:
	case ETHTOOL_GET_TS_INFO:
	case ETHTOOL_GEEE:
		return true;
	}
	return false;
}

// Maps the command to its handler. Optional driver operations are passed on even when null, since
// the helpers that take them answer -EOPNOTSUPP.
int ethtool_dispatch(net_device *dev, char *useraddr, u32 ethcmd)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	switch (ethcmd) {
	case ETHTOOL_GSET: {
		if (!ops->get_settings)
			return -EOPNOTSUPP;
		ethtool_cmd cmd;
		if (int err = __ethtool_get_settings(dev, &cmd))
			return err;
		return to_user(useraddr, &cmd, sizeof(cmd));
	}
	case ETHTOOL_SSET: return plain_set(dev, useraddr, ops->set_settings);
	case ETHTOOL_GDRVINFO: return ethtool_get_drvinfo(dev, useraddr);
	case ETHTOOL_GREGS: return ethtool_get_regs(dev, useraddr);
	case ETHTOOL_GWOL: return plain_get<ethtool_wolinfo>(dev, useraddr, ethcmd, ops->get_wol);
	case ETHTOOL_SWOL: return plain_set(dev, useraddr, ops->set_wol);
	case ETHTOOL_GMSGLVL: return ethtool_get_value(dev, useraddr, ethcmd, ops->get_msglevel);
	case ETHTOOL_SMSGLVL: return ethtool_set_value_void(dev, useraddr, ops->set_msglevel);
	case ETHTOOL_NWAY_RST: return ethtool_nway_reset(dev);
	case ETHTOOL_GLINK: return ethtool_get_link(dev, useraddr);
	case ETHTOOL_GEEPROM: return ethtool_get_eeprom(dev, useraddr);
	case ETHTOOL_SEEPROM: return ethtool_set_eeprom(dev, useraddr);
	case ETHTOOL_GCOALESCE: return plain_get<ethtool_coalesce>(dev, useraddr, ethcmd, ops->get_coalesce);
	case ETHTOOL_SCOALESCE: return plain_set(dev, useraddr, ops->set_coalesce);
	case ETHTOOL_GRINGPARAM: return plain_get<ethtool_ringparam>(dev, useraddr, ethcmd, ops->get_ringparam);
	case ETHTOOL_SRINGPARAM: return plain_set(dev, useraddr, ops->set_ringparam);
	case ETHTOOL_GPAUSEPARAM: return plain_get<ethtool_pauseparam>(dev, useraddr, ethcmd, ops->get_pauseparam);
	case ETHTOOL_SPAUSEPARAM: return plain_set(dev, useraddr, ops->set_pauseparam);
	case ETHTOOL_TEST: return ethtool_get_u64s(dev, useraddr, ETH_SS_TEST, &ethtool_test::len, ops->self_test);
	case ETHTOOL_GSTRINGS: return ethtool_get_strings(dev, useraddr);
	case ETHTOOL_PHYS_ID: return ethtool_phys_id(dev, useraddr);
	case ETHTOOL_GSTATS:
		return ethtool_get_u64s(dev, useraddr, ETH_SS_STATS, &ethtool_stats::n_stats, ops->get_ethtool_stats);
	case ETHTOOL_GPERMADDR: return ethtool_get_perm_addr(dev, useraddr);
	// The flag word is handled by core functions, so these two commands need no driver operation;
	// the private flags below do.
	case ETHTOOL_GFLAGS: return ethtool_get_value(dev, useraddr, ethcmd, get_flags_actor);
	case ETHTOOL_SFLAGS: return ethtool_set_value(dev, useraddr, __ethtool_set_flags);
	case ETHTOOL_GPFLAGS: return ethtool_get_value(dev, useraddr, ethcmd, ops->get_priv_flags);
	case ETHTOOL_SPFLAGS: return ethtool_set_value(dev, useraddr, ops->set_priv_flags);
	case ETHTOOL_GRXFH:
	case ETHTOOL_GRXRINGS:
	case ETHTOOL_GRXCLSRLCNT:
	case ETHTOOL_GRXCLSRULE:
	case ETHTOOL_GRXCLSRLALL:
		// The command is passed along because it decides the record's size and is what the driver
		// dispatches on.
		return ethtool_get_rxnfc(dev, ethcmd, useraddr);
	case ETHTOOL_SRXFH:
	case ETHTOOL_SRXCLSRLDEL:
	case ETHTOOL_SRXCLSRLINS:
		return ethtool_set_rxnfc(dev, ethcmd, useraddr);
	case ETHTOOL_FLASHDEV: return ethtool_flash_device(dev, useraddr);
	case ETHTOOL_RESET: return ethtool_reset(dev, useraddr);
	case ETHTOOL_GSSET_INFO: return ethtool_get_sset_info(dev, useraddr);
	case ETHTOOL_GRXFHINDIR: return ethtool_get_rxfh_indir(dev, useraddr);
	case ETHTOOL_SRXFHINDIR: return ethtool_set_rxfh_indir(dev, useraddr);
	case ETHTOOL_GFEATURES: return ethtool_get_features(dev, useraddr);
	case ETHTOOL_SFEATURES: return ethtool_set_features(dev, useraddr);
	case ETHTOOL_GTXCSUM:
	case ETHTOOL_GRXCSUM:
	case ETHTOOL_GSG:
	case ETHTOOL_GTSO:
	case ETHTOOL_GUFO:
	case ETHTOOL_GGSO:
	case ETHTOOL_GGRO:
		return ethtool_get_one_feature(dev, useraddr, ethcmd);
	case ETHTOOL_STXCSUM:
	case ETHTOOL_SRXCSUM:
	case ETHTOOL_SSG:
	case ETHTOOL_STSO:
	case ETHTOOL_SUFO:
	case ETHTOOL_SGSO:
	case ETHTOOL_SGRO:
		return ethtool_set_one_feature(dev, useraddr, ethcmd);
	case ETHTOOL_GCHANNELS: return plain_get<ethtool_channels>(dev, useraddr, ethcmd, ops->get_channels);
	case ETHTOOL_SCHANNELS: return plain_set(dev, useraddr, ops->set_channels);
	case ETHTOOL_SET_DUMP: return plain_set(dev, useraddr, ops->set_dump);
	case ETHTOOL_GET_DUMP_FLAG: return plain_get<ethtool_dump>(dev, useraddr, ethcmd, ops->get_dump_flag);
	case ETHTOOL_GET_DUMP_DATA: return ethtool_get_dump_data(dev, useraddr);
	case ETHTOOL_GET_TS_INFO: return ethtool_get_ts_info(dev, useraddr);
	case ETHTOOL_GMODULEINFO: return plain_get<ethtool_modinfo>(dev, useraddr, ethcmd, ops->get_module_info);
	case ETHTOOL_GMODULEEEPROM: return ethtool_get_module_eeprom(dev, useraddr);
	case ETHTOOL_GEEE: return plain_get<ethtool_eee>(dev, useraddr, ethcmd, ops->get_eee);
	case ETHTOOL_SEEE: return plain_set(dev, useraddr, ops->set_eee);
	}
	// Reached by unknown commands from privileged callers; others have already been refused with
	// -EPERM in dev_ethtool.
	return -EOPNOTSUPP;
}

} // namespace

int dev_ethtool(net *ns, ifreq *ifr)
{
	// This lookup takes no reference: the pointer is good only while the rtnl lock is held, which
	// is why ethtool_phys_id takes its own before unlocking.
	net_device *dev = __dev_get_by_name(ns, ifr->ifr_name);
	char *useraddr = static_cast<char *>(ifr->ifr_data);
	if (!dev || !netif_device_present(dev))
		return -ENODEV;
	u32 ethcmd;
	// The permission check and the dispatch both use this one copy, so changing user memory in
	// between cannot swap the command.
	if (from_user(&ethcmd, useraddr, sizeof(ethcmd)))
		return -EFAULT;
	// The capability is checked in the user namespace that owns this network namespace, not in the
	// initial one.
	if (!unprivileged(ethcmd) && !ns_capable(ns->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	// A negative result ends the request without calling complete; once begin has succeeded,
	// complete runs whatever the command returns.
	if (dev->ethtool_ops->begin) {
		int rc = dev->ethtool_ops->begin(dev);
		if (rc < 0)
			return rc;
	}
	// Remembered after begin and compared after complete, so a change made by the command or by
	// complete is noticed, but not one made by begin.
	netdev_features_t old_features = dev->features;
	int rc = ethtool_dispatch(dev, useraddr, ethcmd);
	if (dev->ethtool_ops->complete)
		dev->ethtool_ops->complete(dev);
	if (old_features != dev->features)
		netdev_features_change(dev);
	return rc;
}
