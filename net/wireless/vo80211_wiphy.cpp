/*
 * vo80211 commands on wireless devices and their interfaces: the device
 * message (new-wiphy) and its dump, device-wide radio settings, the
 * interface message and its dump, creating, changing and removing
 * interfaces, channels, and the few per-interface settings beside them.
 */
#include "vo80211.h"
#include "core.h"
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/netdevice.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

// Counts the types from 0 up to and including the maximum. A driver's management frame table must
// have this many entries, because put_frame_types reads one for each type.
constexpr int NUM_IFTYPES = VO80211_IFTYPE_MAX + 1;

/* The net device's private flag of a bridge port. */
constexpr unsigned int IFF_BRIDGE_PORT = 0x4000;

nlattr *attr(genl_info *info, int type) { return info->attrs[type]; }

// A false condition returns 0, the same as a successful write, so these calls can be chained with
// || and a nonzero result always means the message is full.
int put_flag_if(skbuff *msg, bool cond, int type) { return cond ? nla_put_flag(msg, type) : 0; }

/* One band member of wiphy-bands. */
int put_band(skbuff *msg, const supported_band *sband)
{
	// The HT and VHT parts appear only if the band supports them, so their absence tells user
	// space that the band lacks them. Failures return with nests still open; vo80211_send_wiphy
	// drops the whole message in that case.
	if (sband->ht_cap.ht_supported &&
	    (nla_put(msg, VO80211_BAND_HT_MCS_SET, sizeof(sband->ht_cap.mcs), &sband->ht_cap.mcs) ||
	     nla_put_u16(msg, VO80211_BAND_HT_CAPABILITIES, sband->ht_cap.cap) ||
	     nla_put_u8(msg, VO80211_BAND_HT_AMPDU_FACTOR, sband->ht_cap.ampdu_factor) ||
	     nla_put_u8(msg, VO80211_BAND_HT_AMPDU_DENSITY, sband->ht_cap.ampdu_density)))
		return -ENOBUFS;
	if (sband->vht_cap.vht_supported &&
	    (nla_put(msg, VO80211_BAND_VHT_MCS_SET, sizeof(sband->vht_cap.vht_mcs), &sband->vht_cap.vht_mcs) ||
	     nla_put_u32(msg, VO80211_BAND_VHT_CAPABILITIES, sband->vht_cap.cap)))
		return -ENOBUFS;
	nlattr *freqs = nla_nest_start(msg, VO80211_BAND_FREQUENCIES);
	if (!freqs)
		return -ENOBUFS;
	// The attribute type of each nest is the array index, starting at 0. The same holds for the
	// rates below.
	for (int i = 0; i < sband->n_channels; i++) {
		nlattr *freq = nla_nest_start(msg, i);
		if (!freq || vo80211_msg_put_channel(msg, &sband->channels[i]))
			return -ENOBUFS;
		nla_nest_end(msg, freq);
	}
	nla_nest_end(msg, freqs);
	nlattr *rates = nla_nest_start(msg, VO80211_BAND_RATES);
	if (!rates)
		return -ENOBUFS;
	for (int i = 0; i < sband->n_bitrates; i++) {
		nlattr *rate = nla_nest_start(msg, i);
		if (!rate)
			return -ENOBUFS;
		const supported_rate *r = &sband->bitrates[i];
		if (nla_put_u32(msg, VO80211_BITRATE_RATE, r->bitrate) ||
		    put_flag_if(msg, r->flags & IEEE80211_RATE_SHORT_PREAMBLE, VO80211_BITRATE_SHORT_PREAMBLE))
			return -ENOBUFS;
		nla_nest_end(msg, rate);
	}
	nla_nest_end(msg, rates);
	return 0;
}

/* The supported-commands list: each command whose condition holds, numbered from 1. */
int put_supported_commands(skbuff *msg, cfg80211_rdev *rdev)
{
	const cfg80211_ops *ops = rdev->ops;
	const wiphy *w = &rdev->wiphy;
	// The conditions are worked out afresh on each call from the driver's operations and device
	// flags. A command that depends on both is listed only when both agree, so user space is not
	// told of one the device cannot carry out.
	const struct {
		bool cond;
		u8 cmd;
	} cmds[] = {
		{ ops->add_virtual_intf != nullptr, VO80211_CMD_NEW_INTERFACE },
		{ ops->change_virtual_intf != nullptr, VO80211_CMD_SET_INTERFACE },
		{ ops->add_key != nullptr, VO80211_CMD_NEW_KEY },
		{ ops->start_ap != nullptr, VO80211_CMD_START_AP },
		{ ops->add_station != nullptr, VO80211_CMD_NEW_STATION },
		{ ops->add_mpath != nullptr, VO80211_CMD_NEW_MESH_PATH },
		{ ops->update_mesh_config != nullptr, VO80211_CMD_SET_MESH_CONFIG },
		{ ops->change_bss != nullptr, VO80211_CMD_SET_BSS },
		{ ops->auth != nullptr, VO80211_CMD_AUTHENTICATE },
		{ ops->assoc != nullptr, VO80211_CMD_ASSOCIATE },
		{ ops->deauth != nullptr, VO80211_CMD_DEAUTHENTICATE },
		{ ops->disassoc != nullptr, VO80211_CMD_DISASSOCIATE },
		{ ops->join_ibss != nullptr, VO80211_CMD_JOIN_IBSS },
		{ ops->join_mesh != nullptr, VO80211_CMD_JOIN_MESH },
		{ ops->set_pmksa != nullptr, VO80211_CMD_SET_PMKSA },
		{ ops->del_pmksa != nullptr, VO80211_CMD_DEL_PMKSA },
		{ ops->flush_pmksa != nullptr, VO80211_CMD_FLUSH_PMKSA },
		{ (w->flags & WIPHY_FLAG_HAS_REMAIN_ON_CHANNEL) && ops->remain_on_channel,
		  VO80211_CMD_REMAIN_ON_CHANNEL },
		{ ops->set_bitrate_mask != nullptr, VO80211_CMD_SET_TX_BITRATE_MASK },
		{ ops->mgmt_tx != nullptr, VO80211_CMD_FRAME },
		{ ops->mgmt_tx_cancel_wait != nullptr, VO80211_CMD_FRAME_WAIT_CANCEL },
		{ (w->flags & WIPHY_FLAG_NETNS_OK) != 0, VO80211_CMD_SET_WIPHY_NETNS },
		{ ops->set_monitor_channel || ops->start_ap || ops->join_mesh, VO80211_CMD_SET_CHANNEL },
		{ ops->set_wds_peer != nullptr, VO80211_CMD_SET_WDS_PEER },
		{ (w->flags & WIPHY_FLAG_SUPPORTS_TDLS) && ops->tdls_mgmt, VO80211_CMD_TDLS_MGMT },
		{ (w->flags & WIPHY_FLAG_SUPPORTS_TDLS) && ops->tdls_oper, VO80211_CMD_TDLS_OPER },
		{ (w->flags & WIPHY_FLAG_SUPPORTS_SCHED_SCAN) && ops->sched_scan_start, VO80211_CMD_START_SCHED_SCAN },
		{ ops->probe_client != nullptr, VO80211_CMD_PROBE_CLIENT },
		{ ops->set_noack_map != nullptr, VO80211_CMD_SET_NOACK_MAP },
		{ (w->flags & WIPHY_FLAG_REPORTS_OBSS) != 0, VO80211_CMD_REGISTER_BEACONS },
		{ ops->start_p2p_device != nullptr, VO80211_CMD_START_P2P_DEVICE },
		{ ops->set_mcast_rate != nullptr, VO80211_CMD_SET_MULTICAST_RATE },
		{ ops->connect || ops->auth, VO80211_CMD_CONNECT },
		{ ops->disconnect || ops->deauth, VO80211_CMD_DISCONNECT },
	};
	nlattr *nl_cmds = nla_nest_start(msg, VO80211_ATTR_SUPPORTED_COMMANDS);
	if (!nl_cmds)
		return -ENOBUFS;
	int i = 0;
	// The counter moves only when a command is written, because && skips the second half
	// otherwise. The list therefore has no gaps: if only the first and third conditions hold,
	// their commands get numbers 1 and 2.
	for (const auto &c : cmds)
		if (c.cond && nla_put_u32(msg, ++i, c.cmd))
			return -ENOBUFS;
	nla_nest_end(msg, nl_cmds);
	return 0;
}

/* tx-frame-types or rx-frame-types: per interface type, one frame-type per subtype bit. */
int put_frame_types(skbuff *msg, int type, const mgmt_stypes *mgmt_stypes, bool tx)
{
	nlattr *nl_ftypes = nla_nest_start(msg, type);
	if (!nl_ftypes)
		return -ENOBUFS;
	// Each interface type gets a nest, even an empty one, so a type without any frame types is
	// still visible as such.
	for (int ift = 0; ift < NUM_IFTYPES; ift++) {
		nlattr *nl_ift = nla_nest_start(msg, ift);
		if (!nl_ift)
			return -ENOBUFS;
		u16 stypes = tx ? mgmt_stypes[ift].tx : mgmt_stypes[ift].rx;
		// The bit position is the frame subtype, and shifting it by 4 puts it where the frame
		// control field has it. Bit 4 becomes 0x40, a probe request, and bit 11 becomes 0xb0, an
		// authentication frame. The loop ends as soon as no higher bits remain.
		for (int i = 0; stypes; i++, stypes >>= 1)
			if ((stypes & 1) && nla_put_u16(msg, VO80211_ATTR_FRAME_TYPE, (u16)(i << 4)))
				return -ENOBUFS;
		nla_nest_end(msg, nl_ift);
	}
	nla_nest_end(msg, nl_ftypes);
	return 0;
}

// Lists which mixes of interfaces may run at once. Combinations and the limits inside them are
// numbered from 1, unlike bands and channels, which start at 0.
int put_combinations(skbuff *msg, const wiphy *w)
{
	nlattr *nl_combis = nla_nest_start(msg, VO80211_ATTR_INTERFACE_COMBINATIONS);
	if (!nl_combis)
		return -ENOBUFS;
	for (int i = 0; i < w->n_iface_combinations; i++) {
		const iface_combination *c = &w->iface_combinations[i];
		nlattr *nl_combi = nla_nest_start(msg, i + 1);
		// If the outer nest failed, the inner one is not tried and is null as well, so the single
		// test below covers both.
		nlattr *nl_limits = nl_combi ? nla_nest_start(msg, VO80211_COMB_LIMITS) : nullptr;
		if (!nl_limits)
			return -ENOBUFS;
		for (int j = 0; j < c->n_limits; j++) {
			nlattr *nl_limit = nla_nest_start(msg, j + 1);
			if (!nl_limit || nla_put_u32(msg, VO80211_LIMIT_MAX, c->limits[j].max) ||
			    vo80211_put_iftypes(msg, VO80211_LIMIT_TYPES, c->limits[j].types))
				return -ENOBUFS;
			nla_nest_end(msg, nl_limit);
		}
		nla_nest_end(msg, nl_limits);
		if (put_flag_if(msg, c->beacon_int_infra_match, VO80211_COMB_BEACON_INTERVAL_MATCH) ||
		    nla_put_u32(msg, VO80211_COMB_NUM_CHANNELS, c->num_different_channels) ||
		    nla_put_u32(msg, VO80211_COMB_MAX_INTERFACES, c->max_interfaces))
			return -ENOBUFS;
		nla_nest_end(msg, nl_combi);
	}
	nla_nest_end(msg, nl_combis);
	return 0;
}

// Writes the body of the device message. It stops at the first attribute that does not fit and
// cleans up nothing, leaving that to vo80211_send_wiphy, which holds the header needed to cancel.
int send_wiphy_attrs(skbuff *msg, cfg80211_rdev *rdev)
{
	wiphy *w = &rdev->wiphy;
	if (nla_put_u32(msg, VO80211_ATTR_WIPHY_INDEX, (u32)rdev->wiphy_idx) ||
	    nla_put_string(msg, VO80211_ATTR_WIPHY_NAME, wiphy_name(w)) ||
	    nla_put_u32(msg, VO80211_ATTR_GENERATION, (u32)cfg80211_rdev_list_generation) ||
	    nla_put_u8(msg, VO80211_ATTR_RETRY_SHORT, w->retry_short) ||
	    nla_put_u8(msg, VO80211_ATTR_RETRY_LONG, w->retry_long) ||
	    nla_put_u32(msg, VO80211_ATTR_FRAGMENTATION_THRESHOLD, w->frag_threshold) ||
	    nla_put_u32(msg, VO80211_ATTR_RTS_THRESHOLD, w->rts_threshold) ||
	    nla_put_u8(msg, VO80211_ATTR_COVERAGE_CLASS, w->coverage_class) ||
	    nla_put_u8(msg, VO80211_ATTR_MAX_SCAN_SSIDS, w->max_scan_ssids) ||
	    nla_put_u8(msg, VO80211_ATTR_MAX_SCHED_SCAN_SSIDS, w->max_sched_scan_ssids) ||
	    nla_put_u16(msg, VO80211_ATTR_MAX_SCAN_IE_LENGTH, w->max_scan_ie_len) ||
	    nla_put_u16(msg, VO80211_ATTR_MAX_SCHED_SCAN_IE_LENGTH, w->max_sched_scan_ie_len) ||
	    nla_put_u8(msg, VO80211_ATTR_MAX_MATCH_SETS, w->max_match_sets))
		return -EMSGSIZE;
	if (put_flag_if(msg, w->flags & WIPHY_FLAG_IBSS_RSN, VO80211_ATTR_SUPPORTS_PEER_GROUP_KEYS) ||
	    put_flag_if(msg, w->flags & WIPHY_FLAG_MESH_AUTH, VO80211_ATTR_SUPPORTS_MESH_AUTH) ||
	    put_flag_if(msg, w->flags & WIPHY_FLAG_AP_UAPSD, VO80211_ATTR_SUPPORTS_AP_UAPSD) ||
	    put_flag_if(msg, w->flags & WIPHY_FLAG_SUPPORTS_FW_ROAM, VO80211_ATTR_SUPPORTS_ROAMING) ||
	    put_flag_if(msg, w->flags & WIPHY_FLAG_SUPPORTS_TDLS, VO80211_ATTR_SUPPORTS_TDLS) ||
	    put_flag_if(msg, w->flags & WIPHY_FLAG_TDLS_EXTERNAL_SETUP, VO80211_ATTR_TDLS_EXTERNAL_SETUP))
		return -EMSGSIZE;
	// The suites are sent as one block of 32-bit numbers, so the reader gets the count from the
	// length: four suites make 16 bytes.
	if (nla_put(msg, VO80211_ATTR_CIPHER_SUITES, (int)(sizeof(u32) * w->n_cipher_suites), w->cipher_suites) ||
	    nla_put_u8(msg, VO80211_ATTR_MAX_PMKIDS, w->max_num_pmkids) ||
	    put_flag_if(msg, w->flags & WIPHY_FLAG_CONTROL_PORT_PROTOCOL, VO80211_ATTR_CONTROL_PORT_ETHERTYPE) ||
	    nla_put_u32(msg, VO80211_ATTR_AVAILABLE_ANTENNAS_TX, w->available_antennas_tx) ||
	    nla_put_u32(msg, VO80211_ATTR_AVAILABLE_ANTENNAS_RX, w->available_antennas_rx))
		return -EMSGSIZE;
	if ((w->flags & WIPHY_FLAG_AP_PROBE_RESP_OFFLOAD) &&
	    nla_put_u32(msg, VO80211_ATTR_PROBE_RESPONSE_OFFLOAD, w->probe_resp_offload))
		return -EMSGSIZE;
	// Asking the driver for the antennas in use may fail, and that is no error for the message:
	// the two attributes are left out and the rest goes on.
	if ((w->available_antennas_tx || w->available_antennas_rx) && rdev->ops->get_antenna) {
		u32 tx_ant = 0, rx_ant = 0;
		if (rdev->ops->get_antenna(w, &tx_ant, &rx_ant) == 0 &&
		    (nla_put_u32(msg, VO80211_ATTR_ANTENNA_TX, tx_ant) || nla_put_u32(msg, VO80211_ATTR_ANTENNA_RX, rx_ant)))
			return -EMSGSIZE;
	}
	if (vo80211_put_iftypes(msg, VO80211_ATTR_SUPPORTED_INTERFACE_TYPES, w->interface_modes))
		return -EMSGSIZE;
	nlattr *nl_bands = nla_nest_start(msg, VO80211_ATTR_WIPHY_BANDS);
	if (!nl_bands)
		return -EMSGSIZE;
	// The nest number is the band number itself, so a device without the first band starts with a
	// higher number. Absent bands are null and must be skipped before put_band reads them.
	for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
		if (!w->bands[band])
			continue;
		nlattr *nl_band = nla_nest_start(msg, band);
		if (!nl_band || put_band(msg, w->bands[band]))
			return -EMSGSIZE;
		nla_nest_end(msg, nl_band);
	}
	nla_nest_end(msg, nl_bands);
	if (put_supported_commands(msg, rdev))
		return -EMSGSIZE;
	if (rdev->ops->remain_on_channel && (w->flags & WIPHY_FLAG_HAS_REMAIN_ON_CHANNEL) &&
	    nla_put_u32(msg, VO80211_ATTR_MAX_REMAIN_ON_CHANNEL_DURATION, w->max_remain_on_channel_duration))
		return -EMSGSIZE;
	if (put_flag_if(msg, w->flags & WIPHY_FLAG_OFFCHAN_TX, VO80211_ATTR_OFFCHANNEL_TX_OK))
		return -EMSGSIZE;
	// A driver may supply no frame table at all, in which case both lists are left out.
	if (w->mgmt_stypes && (put_frame_types(msg, VO80211_ATTR_TX_FRAME_TYPES, w->mgmt_stypes, true) ||
			       put_frame_types(msg, VO80211_ATTR_RX_FRAME_TYPES, w->mgmt_stypes, false)))
		return -EMSGSIZE;
	if (vo80211_put_iftypes(msg, VO80211_ATTR_SOFTWARE_INTERFACE_TYPES, w->software_iftypes) ||
	    put_combinations(msg, w))
		return -EMSGSIZE;
	if ((w->flags & WIPHY_FLAG_HAVE_AP_SME) && nla_put_u32(msg, VO80211_ATTR_AP_SME_CAPABILITIES, w->ap_sme_capa))
		return -EMSGSIZE;
	if (nla_put_u32(msg, VO80211_ATTR_FEATURE_FLAGS, w->features))
		return -EMSGSIZE;
	if (w->ht_capa_mod_mask &&
	    nla_put(msg, VO80211_ATTR_HT_CAPABILITY_MASK, (int)sizeof(ieee80211_ht_cap), w->ht_capa_mod_mask))
		return -EMSGSIZE;
	// The length of the access list is reported only for devices that handle client association
	// themselves and only when it is not zero.
	if ((w->flags & WIPHY_FLAG_HAVE_AP_SME) && w->max_acl_mac_addrs &&
	    nla_put_u32(msg, VO80211_ATTR_MAX_ACL_MAC_ADDRESSES, w->max_acl_mac_addrs))
		return -EMSGSIZE;
	return 0;
}

// Used for the reply to a single get-wiphy, which has to hold one whole device message.
// vo80211_dump_wiphy raises its buffer to the same size when one device does not fit, so the two
// figures belong together.
int get_wiphy_msg_size() { return 4096; }

/* The channel type a 20 or 40 MHz definition stands for. */
u32 chandef_channel_type(const chan_def *chandef)
{
	// Callers must pass a width of at most 40 MHz, because everything but the two 20 MHz widths is
	// taken as 40. The side of the second channel follows from the centre: control channel 2437
	// with centre 2447 is HT40PLUS, and with centre 2427 HT40MINUS.
	switch (chandef->width) {
	case VO80211_CHAN_WIDTH_20_NOHT:
		return VO80211_CHAN_NO_HT;
	case VO80211_CHAN_WIDTH_20:
		return VO80211_CHAN_HT20;
	default:
		return chandef->chan->center_freq < chandef->center_freq1 ? VO80211_CHAN_HT40PLUS
									  : VO80211_CHAN_HT40MINUS;
	}
}

int parse_monitor_flags(nlattr *nla, u32 *mntrflags)
{
	*mntrflags = 0;
	// A missing attribute is an error here, which vo80211_new_interface relies on: it passes null
	// for types other than monitor and hands the driver no flags when this fails.
	if (!nla)
		return -EINVAL;
	nlattr *flags[VO80211_MNTR_FLAG_MAX + 1];
	if (nla_parse_nested(flags, VO80211_MNTR_FLAG_MAX, nla, mntr_flags_policy))
		return -EINVAL;
	// Flag number n becomes bit n, so bit 0 is never set.
	for (int flag = 1; flag <= VO80211_MNTR_FLAG_MAX; flag++)
		if (flags[flag])
			*mntrflags |= 1u << flag;
	return 0;
}

/* four-address use for type: allowed, or -EOPNOTSUPP. */
int valid_4addr(cfg80211_rdev *rdev, net_device *netdev, int iftype, bool use_4addr)
{
	// Turning four-address mode off is refused with -EBUSY while the interface is a bridge port,
	// since a bridge forwards frames of other hosts and needs the extra address. A new interface
	// has no net device yet, so its caller passes null and the test is skipped.
	if (!use_4addr) {
		if (netdev && (netdev->priv_flags & IFF_BRIDGE_PORT))
			return -EBUSY;
		return 0;
	}
	switch (iftype) {
	case VO80211_IFTYPE_AP_VLAN:
		if (rdev->wiphy.flags & WIPHY_FLAG_4ADDR_AP)
			return 0;
		break;
	case VO80211_IFTYPE_STATION:
		if (rdev->wiphy.flags & WIPHY_FLAG_4ADDR_STATION)
			return 0;
		break;
	default:
		break;
	}
	return -EOPNOTSUPP;
}

} // namespace

// Writes a set of interface types as a nest of flags, where the attribute number is the type. A
// mask of 0x000c gives flags 2 and 3, and a mask of 0 gives an empty nest.
int vo80211_put_iftypes(skbuff *msg, int attr_type, u16 ifmodes)
{
	nlattr *nl_modes = nla_nest_start(msg, attr_type);
	if (!nl_modes)
		return -ENOBUFS;
	for (int i = 0; ifmodes; i++, ifmodes >>= 1)
		if ((ifmodes & 1) && nla_put_flag(msg, i))
			return -ENOBUFS;
	nla_nest_end(msg, nl_modes);
	return 0;
}

int vo80211_msg_put_channel(skbuff *msg, const ieee80211_channel *chan)
{
	// The flags state restrictions, so a channel with none of them carries only its frequency and
	// power. Power is stored in whole dBm and sent in hundredths: 20 becomes 2000.
	if (nla_put_u32(msg, VO80211_FREQUENCY_MHZ, chan->center_freq) ||
	    put_flag_if(msg, chan->flags & IEEE80211_CHAN_DISABLED, VO80211_FREQUENCY_DISABLED) ||
	    put_flag_if(msg, chan->flags & IEEE80211_CHAN_PASSIVE_SCAN, VO80211_FREQUENCY_PASSIVE_SCAN) ||
	    put_flag_if(msg, chan->flags & IEEE80211_CHAN_NO_IBSS, VO80211_FREQUENCY_NO_IBSS) ||
	    put_flag_if(msg, chan->flags & IEEE80211_CHAN_RADAR, VO80211_FREQUENCY_RADAR) ||
	    nla_put_u32(msg, VO80211_FREQUENCY_MAX_POWER, (u32)(chan->max_power * 100)))
		return -ENOBUFS;
	return 0;
}

int vo80211_send_wiphy(skbuff *msg, u32 portid, u32 seq, int flags, cfg80211_rdev *rdev)
{
	void *hdr = vo80211hdr_put(msg, portid, seq, flags, VO80211_CMD_NEW_WIPHY);
	if (!hdr)
		return -EMSGSIZE;
	// send_wiphy_attrs may stop anywhere, even several nests deep. Cancelling the header removes
	// all of it, so in a dump the buffer ends after the last complete device.
	if (send_wiphy_attrs(msg, rdev)) {
		genlmsg_cancel(msg, hdr);
		return -EMSGSIZE;
	}
	return genlmsg_end(msg, hdr);
}

int vo80211_send_chandef(skbuff *msg, const chan_def *chandef)
{
	// An invalid definition is only reported in the log and is still written, so a caller must
	// have a non-null channel in it: the next statement reads its frequency.
	WARN_ON(!cfg80211_chandef_valid(chandef));
	if (nla_put_u32(msg, VO80211_ATTR_FREQUENCY, chandef->chan->center_freq))
		return -ENOBUFS;
	// The older channel type can express widths up to 40 MHz, so wider channels omit it. The
	// comparison depends on the width constants being ordered with the two 20 MHz forms and 40 MHz
	// first.
	if (chandef->width <= VO80211_CHAN_WIDTH_40 &&
	    nla_put_u32(msg, VO80211_ATTR_CHANNEL_TYPE, chandef_channel_type(chandef)))
		return -ENOBUFS;
	if (nla_put_u32(msg, VO80211_ATTR_CHANNEL_WIDTH, chandef->width) ||
	    nla_put_u32(msg, VO80211_ATTR_CENTER_FREQUENCY_1, chandef->center_freq1))
		return -ENOBUFS;
	// A second centre frequency of zero means there is none.
	if (chandef->center_freq2 && nla_put_u32(msg, VO80211_ATTR_CENTER_FREQUENCY_2, chandef->center_freq2))
		return -ENOBUFS;
	return 0;
}

int vo80211_send_iface(skbuff *msg, u32 portid, u32 seq, int flags, cfg80211_rdev *rdev, wireless_dev *wdev)
{
	// Null for an interface without a net device, as a P2P device is. The index and name are then
	// left out and the address comes from the wireless part, so the wdev id is what identifies it.
	net_device *dev = wdev->netdev;
	void *hdr = vo80211hdr_put(msg, portid, seq, flags, VO80211_CMD_NEW_INTERFACE);
	if (!hdr)
		return -EMSGSIZE;
	if (dev && (nla_put_u32(msg, VO80211_ATTR_INTERFACE_INDEX, (u32)dev->ifindex) ||
		    nla_put_string(msg, VO80211_ATTR_INTERFACE_NAME, dev->name)))
		goto nla_put_failure;
	// The generation mixes the device's own interface counter with the counter of the device list,
	// so that a change in either shows. With 5 and 3 the value is 5 ^ (3 << 2), that is 5 ^ 12 =
	// 9.
	if (nla_put_u32(msg, VO80211_ATTR_WIPHY_INDEX, (u32)rdev->wiphy_idx) ||
	    nla_put_u32(msg, VO80211_ATTR_INTERFACE_TYPE, (u32)wdev->iftype) ||
	    nla_put_u64(msg, VO80211_ATTR_WDEV_ID, vo80211_wdev_id(wdev)) ||
	    nla_put(msg, VO80211_ATTR_MAC_ADDRESS, ETH_ALEN, dev ? dev->dev_addr : wdev->address) ||
	    nla_put_u32(msg, VO80211_ATTR_GENERATION,
			rdev->devlist_generation ^ ((u32)cfg80211_rdev_list_generation << 2)))
		goto nla_put_failure;
	if (rdev->ops->get_channel) {
		chan_def chandef = {};
		// A driver that cannot name a channel, for example because none is set, leaves the channel
		// out of the message. Only a channel that is known but does not fit makes the message
		// fail.
		if (rdev->ops->get_channel(&rdev->wiphy, wdev, &chandef) == 0 && vo80211_send_chandef(msg, &chandef))
			goto nla_put_failure;
	}
	if (wdev->ssid_len && nla_put(msg, VO80211_ATTR_SSID, wdev->ssid_len, wdev->ssid))
		goto nla_put_failure;
	return genlmsg_end(msg, hdr);
nla_put_failure:
	genlmsg_cancel(msg, hdr);
	return -EMSGSIZE;
}

int vo80211_get_wiphy(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	skbuff *msg = nlmsg_new(get_wiphy_msg_size(), GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	// Until genlmsg_reply takes the message over, it has to be freed here on failure.
	if (vo80211_send_wiphy(msg, info->snd_portid, info->snd_seq, 0, rdev) < 0) {
		nlmsg_free(msg);
		return -ENOBUFS;
	}
	return genlmsg_reply(msg, info);
}

// The callback's first word counts the devices already sent. The list mutex keeps the list still
// during one call but not between calls, so the position is a count and not a pointer.
int vo80211_dump_wiphy(skbuff *skb, netlink_callback *cb)
{
	int idx = 0, start = (int)cb->args[0];
	mutex_lock(&cfg80211_mutex);
	for (list_head *l = cfg80211_rdev_list.next; l != &cfg80211_rdev_list; l = l->next) {
		cfg80211_rdev *rdev = container_of(l, cfg80211_rdev, list);
		// The index is raised before the comparison, so from here on it counts the current device
		// as handled.
		if (++idx <= start)
			continue;
		int ret = vo80211_send_wiphy(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLM_F_MULTI, rdev);
		if (ret < 0) {
			/* An empty buffer that still cannot hold one device: ask for a larger one. */
			if ((ret == -ENOBUFS || ret == -EMSGSIZE) && !skb->len && cb->min_dump_alloc < 4096) {
				// The position is left unwritten on this path, so the next call begins with the
				// same device. Returning a positive number keeps the dump going, and the size test
				// lets this happen only while the buffer minimum is still below 4096, which
				// prevents an endless retry.
				cb->min_dump_alloc = 4096;
				mutex_unlock(&cfg80211_mutex);
				return 1;
			}
			// The current device was counted but not sent, so it is taken off again. If the third
			// device does not fit, 2 is stored and the next call starts with the third.
			idx--;
			break;
		}
	}
	mutex_unlock(&cfg80211_mutex);
	cb->args[0] = idx;
	return (int)skb->len;
}

// Applies several independent device settings in a fixed order: name, queues, channel, power,
// antennas, then limits and thresholds. The first failure ends the command, and settings applied
// before it remain in force.
int vo80211_set_wiphy(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = nullptr;
	net_device *netdev = nullptr;
	wireless_dev *wdev = nullptr;
	int result = 0;

	mutex_lock(&cfg80211_mutex);
	if (attr(info, VO80211_ATTR_INTERFACE_INDEX)) {
		netdev = dev_get_by_index(&init_net, (int)nla_get_u32(attr(info, VO80211_ATTR_INTERFACE_INDEX)));
		// A net device that exists but is not wireless is released and treated as if none had been
		// found. From here on a non-null netdev means both a held reference and a wireless
		// interface.
		if (netdev && netdev->ieee80211_ptr) {
			rdev = wiphy_to_dev(netdev->ieee80211_ptr->wiphy);
		} else if (netdev) {
			dev_put(netdev);
			netdev = nullptr;
		}
	}
	if (!netdev) {
		// Without an interface the device is found from the other attributes. An error return here
		// has only the global mutex to release, since no reference is held and the device is not
		// yet locked.
		rdev = __cfg80211_rdev_from_attrs(&init_net, info->attrs);
		if (IS_ERR(rdev)) {
			mutex_unlock(&cfg80211_mutex);
			return (int)PTR_ERR(rdev);
		}
		wdev = nullptr;
	} else {
		wdev = netdev->ieee80211_ptr;
	}
	// The device lock is taken while the list mutex is still held, so the device cannot go away in
	// between. The rename needs the list mutex too, as names must differ across all devices; after
	// it the global lock can go.
	mutex_lock(&rdev->mtx);
	if (attr(info, VO80211_ATTR_WIPHY_NAME))
		result = cfg80211_dev_rename(rdev, static_cast<char *>(nla_data(attr(info, VO80211_ATTR_WIPHY_NAME))));
	mutex_unlock(&cfg80211_mutex);
	if (result)
		goto bad_res;

	if (attr(info, VO80211_ATTR_TX_QUEUE_PARAMS)) {
		if (!rdev->ops->set_txq_params) {
			result = -EOPNOTSUPP;
			goto bad_res;
		}
		// Queue parameters belong to an interface, so a request that named only the device cannot
		// set them. The interface must also be an access point or group owner and be up.
		if (!netdev) {
			result = -EINVAL;
			goto bad_res;
		}
		if (netdev->ieee80211_ptr->iftype != VO80211_IFTYPE_AP &&
		    netdev->ieee80211_ptr->iftype != VO80211_IFTYPE_P2P_GO) {
			result = -EINVAL;
			goto bad_res;
		}
		if (!netif_running(netdev)) {
			result = -ENETDOWN;
			goto bad_res;
		}
		nlattr *nl_txq_params;
		int rem_txq_params;
		// Each entry goes to the driver as soon as it is parsed. A bad third entry therefore fails
		// the command after the first two have taken effect.
		nla_for_each_nested(nl_txq_params, attr(info, VO80211_ATTR_TX_QUEUE_PARAMS), rem_txq_params)
		{
			nlattr *tb[VO80211_TXQ_MAX + 1];
			result = nla_parse_nested(tb, VO80211_TXQ_MAX, nl_txq_params, txq_params_policy);
			if (result)
				goto bad_res;
			// All five members are required, and the access category is a number from 0 to 3. The
			// presence tests come first because the last condition reads the category.
			if (!tb[VO80211_TXQ_AC] || !tb[VO80211_TXQ_TXOP] || !tb[VO80211_TXQ_CWMIN] ||
			    !tb[VO80211_TXQ_CWMAX] || !tb[VO80211_TXQ_AIFS] || nla_get_u8(tb[VO80211_TXQ_AC]) > 3) {
				result = -EINVAL;
				goto bad_res;
			}
			::txq_params txq_params = {
				.ac = nla_get_u8(tb[VO80211_TXQ_AC]),
				.txop = nla_get_u16(tb[VO80211_TXQ_TXOP]),
				.cwmin = nla_get_u16(tb[VO80211_TXQ_CWMIN]),
				.cwmax = nla_get_u16(tb[VO80211_TXQ_CWMAX]),
				.aifs = nla_get_u8(tb[VO80211_TXQ_AIFS]),
			};
			result = rdev->ops->set_txq_params(&rdev->wiphy, netdev, &txq_params);
			if (result)
				goto bad_res;
		}
	}

	if (attr(info, VO80211_ATTR_FREQUENCY)) {
		wireless_dev *chan_wdev = wdev;
		// An interface type that has no channel of its own to set is replaced by null, which
		// __vo80211_set_channel takes as a request for the monitor channel.
		if (chan_wdev && chan_wdev->iftype != VO80211_IFTYPE_AP && chan_wdev->iftype != VO80211_IFTYPE_MONITOR &&
		    chan_wdev->iftype != VO80211_IFTYPE_MESH_POINT && chan_wdev->iftype != VO80211_IFTYPE_P2P_GO)
			chan_wdev = nullptr;
		result = __vo80211_set_channel(rdev, chan_wdev, info);
		if (result)
			goto bad_res;
	}

	if (attr(info, VO80211_ATTR_TX_POWER_SETTING)) {
		// Null stands for the whole device. The interface is passed on only if the driver can hold
		// a separate power for each one.
		wireless_dev *txp_wdev = (rdev->wiphy.features & WIPHY_FEATURE_PER_IF_TX_POWER) ? wdev : nullptr;
		if (!rdev->ops->set_tx_power) {
			result = -EOPNOTSUPP;
			goto bad_res;
		}
		u32 type = nla_get_u32(attr(info, VO80211_ATTR_TX_POWER_SETTING));
		int mbm = 0;
		// Automatic power needs no level and passes 0; the other settings must name one. The level
		// is signed, so a value below 0 dBm survives the cast.
		if (type != VO80211_TX_POWER_AUTOMATIC) {
			if (!attr(info, VO80211_ATTR_TX_POWER_LEVEL)) {
				result = -EINVAL;
				goto bad_res;
			}
			mbm = (int)nla_get_u32(attr(info, VO80211_ATTR_TX_POWER_LEVEL));
		}
		result = rdev->ops->set_tx_power(&rdev->wiphy, txp_wdev, type, mbm);
		if (result)
			goto bad_res;
	}

	// Both masks are needed; a request with only one of them changes nothing and raises no error.
	if (attr(info, VO80211_ATTR_ANTENNA_TX) && attr(info, VO80211_ATTR_ANTENNA_RX)) {
		if ((!rdev->wiphy.available_antennas_tx && !rdev->wiphy.available_antennas_rx) ||
		    !rdev->ops->set_antenna) {
			result = -EOPNOTSUPP;
			goto bad_res;
		}
		u32 tx_ant = nla_get_u32(attr(info, VO80211_ATTR_ANTENNA_TX));
		u32 rx_ant = nla_get_u32(attr(info, VO80211_ATTR_ANTENNA_RX));
		/* All ones means every antenna there is. */
		if ((~tx_ant && (tx_ant & ~rdev->wiphy.available_antennas_tx)) ||
		    (~rx_ant && (rx_ant & ~rdev->wiphy.available_antennas_rx))) {
			result = -EINVAL;
			goto bad_res;
		}
		// Cuts an all-ones mask down to the antennas present. With 0x3 available, 0xffffffff
		// becomes 0x3, while 0x5 was already refused above because of its bit 0x4.
		tx_ant &= rdev->wiphy.available_antennas_tx;
		rx_ant &= rdev->wiphy.available_antennas_rx;
		result = rdev->ops->set_antenna(&rdev->wiphy, tx_ant, rx_ant);
		if (result)
			goto bad_res;
	}

	{
		// The enclosing block gives these initialised variables their own scope, because the gotos
		// above may not jump past them to the label. Values are only collected and checked at
		// first, so a bad one leaves the device untouched by this step.
		u8 retry_short = 0, retry_long = 0, coverage_class = 0;
		u32 frag_threshold = 0, rts_threshold = 0, changed = 0;
		if (attr(info, VO80211_ATTR_RETRY_SHORT)) {
			retry_short = nla_get_u8(attr(info, VO80211_ATTR_RETRY_SHORT));
			// Zero attempts would mean never sending at all, so the lowest limit is 1. The long
			// retry limit has the same rule.
			if (retry_short == 0) {
				result = -EINVAL;
				goto bad_res;
			}
			changed |= WIPHY_PARAM_RETRY_SHORT;
		}
		if (attr(info, VO80211_ATTR_RETRY_LONG)) {
			retry_long = nla_get_u8(attr(info, VO80211_ATTR_RETRY_LONG));
			if (retry_long == 0) {
				result = -EINVAL;
				goto bad_res;
			}
			changed |= WIPHY_PARAM_RETRY_LONG;
		}
		if (attr(info, VO80211_ATTR_FRAGMENTATION_THRESHOLD)) {
			frag_threshold = nla_get_u32(attr(info, VO80211_ATTR_FRAGMENTATION_THRESHOLD));
			// The smallest threshold is 256. An odd value is rounded down, so 1001 becomes 1000,
			// but all ones is kept as it is, since clearing its low bit would turn the special
			// value into an ordinary number.
			if (frag_threshold < 256) {
				result = -EINVAL;
				goto bad_res;
			}
			/* Fragments are of even length. */
			if (frag_threshold != (u32)-1)
				frag_threshold &= ~0x1u;
			changed |= WIPHY_PARAM_FRAG_THRESHOLD;
		}
		if (attr(info, VO80211_ATTR_RTS_THRESHOLD)) {
			rts_threshold = nla_get_u32(attr(info, VO80211_ATTR_RTS_THRESHOLD));
			changed |= WIPHY_PARAM_RTS_THRESHOLD;
		}
		if (attr(info, VO80211_ATTR_COVERAGE_CLASS)) {
			coverage_class = nla_get_u8(attr(info, VO80211_ATTR_COVERAGE_CLASS));
			changed |= WIPHY_PARAM_COVERAGE_CLASS;
		}
		if (changed) {
			if (!rdev->ops->set_wiphy_params) {
				result = -EOPNOTSUPP;
				goto bad_res;
			}
			wiphy *w = &rdev->wiphy;
			// The driver is given only the bits that changed and reads the values from the wiphy,
			// so they have to be stored before the call. The old ones are kept to undo that if the
			// driver refuses.
			u8 old_retry_short = w->retry_short, old_retry_long = w->retry_long,
			   old_coverage_class = w->coverage_class;
			u32 old_frag_threshold = w->frag_threshold, old_rts_threshold = w->rts_threshold;
			if (changed & WIPHY_PARAM_RETRY_SHORT)
				w->retry_short = retry_short;
			if (changed & WIPHY_PARAM_RETRY_LONG)
				w->retry_long = retry_long;
			if (changed & WIPHY_PARAM_FRAG_THRESHOLD)
				w->frag_threshold = frag_threshold;
			if (changed & WIPHY_PARAM_RTS_THRESHOLD)
				w->rts_threshold = rts_threshold;
			if (changed & WIPHY_PARAM_COVERAGE_CLASS)
				w->coverage_class = coverage_class;
			result = rdev->ops->set_wiphy_params(w, changed);
			if (result) {
				// All five are restored without looking at the changed bits; for those not
				// changed, the old value equals the current one.
				w->retry_short = old_retry_short;
				w->retry_long = old_retry_long;
				w->frag_threshold = old_frag_threshold;
				w->rts_threshold = old_rts_threshold;
				w->coverage_class = old_coverage_class;
			}
		}
	}
bad_res:
	// Success passes through here as well, with result 0. The reference, if one was taken, is
	// dropped after the lock is released.
	mutex_unlock(&rdev->mtx);
	if (netdev)
		dev_put(netdev);
	return result;
}

int vo80211_get_interface(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	// The second pointer is the wireless device here and not a net device, so that interfaces
	// without a net device can be asked about too.
	wireless_dev *wdev = static_cast<wireless_dev *>(info->user_ptr[1]);
	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	if (vo80211_send_iface(msg, info->snd_portid, info->snd_seq, 0, rdev, wdev) < 0) {
		nlmsg_free(msg);
		return -ENOBUFS;
	}
	return genlmsg_reply(msg, info);
}

int vo80211_dump_interface(skbuff *skb, netlink_callback *cb)
{
	// The position has two parts, the device and the interface within it. Having stopped at
	// interface 2 of device 1, the next call skips device 0 and the first two interfaces of device
	// 1.
	int wp_idx = 0, wp_start = (int)cb->args[0], if_start = (int)cb->args[1];
	int if_idx = 0;
	mutex_lock(&cfg80211_mutex);
	for (list_head *l = cfg80211_rdev_list.next; l != &cfg80211_rdev_list; l = l->next, wp_idx++) {
		cfg80211_rdev *rdev = container_of(l, cfg80211_rdev, list);
		if (wp_idx < wp_start)
			continue;
		// The interface count starts again for each device. The saved start applies only to the
		// device the last call stopped in; later devices are listed from their first interface.
		if_idx = 0;
		mutex_lock(&rdev->devlist_mtx);
		for (list_head *w = rdev->wdev_list.next; w != &rdev->wdev_list; w = w->next, if_idx++) {
			if (wp_idx == wp_start && if_idx < if_start)
				continue;
			wireless_dev *wdev = container_of(w, wireless_dev, list);
			if (vo80211_send_iface(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLM_F_MULTI, rdev,
					       wdev) < 0) {
				// The interface list lock is released before the jump, as the label releases only
				// the global mutex. Both counters then point at the interface that did not fit.
				mutex_unlock(&rdev->devlist_mtx);
				goto out;
			}
		}
		mutex_unlock(&rdev->devlist_mtx);
	}
out:
	mutex_unlock(&cfg80211_mutex);
	cb->args[0] = wp_idx;
	cb->args[1] = if_idx;
	return (int)skb->len;
}

int vo80211_new_interface(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	vif_params params = {};
	u32 flags;
	int type = VO80211_IFTYPE_UNSPECIFIED;

	if (!attr(info, VO80211_ATTR_INTERFACE_NAME))
		return -EINVAL;
	if (attr(info, VO80211_ATTR_INTERFACE_TYPE)) {
		u32 t = nla_get_u32(attr(info, VO80211_ATTR_INTERFACE_TYPE));
		if (t > VO80211_IFTYPE_MAX)
			return -EINVAL;
		type = (int)t;
	}
	// The modes the device supports are a bit mask by type number, which is why the type had to be
	// checked against the maximum before being used as a shift.
	if (!rdev->ops->add_virtual_intf || !(rdev->wiphy.interface_modes & (1 << type)))
		return -EOPNOTSUPP;
	// Only a P2P device takes its address from the request. For other types an address in the
	// request is not looked at.
	if (type == VO80211_IFTYPE_P2P_DEVICE && attr(info, VO80211_ATTR_MAC_ADDRESS)) {
		memcpy(params.macaddr, nla_data(attr(info, VO80211_ATTR_MAC_ADDRESS)), ETH_ALEN);
		if (!is_valid_ether_addr(params.macaddr))
			return -EADDRNOTAVAIL;
	}
	if (attr(info, VO80211_ATTR_FOUR_ADDRESS)) {
		params.use_4addr = nla_get_u8(attr(info, VO80211_ATTR_FOUR_ADDRESS)) != 0;
		int err = valid_4addr(rdev, nullptr, type, params.use_4addr);
		if (err)
			return err;
	}
	// The reply is allocated before the interface is created, so running out of memory here leaves
	// no new interface behind that the caller was never told about.
	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	int err = parse_monitor_flags(type == VO80211_IFTYPE_MONITOR ? attr(info, VO80211_ATTR_MONITOR_FLAGS) : nullptr,
				      &flags);
	wireless_dev *wdev = rdev->ops->add_virtual_intf(&rdev->wiphy,
							 static_cast<char *>(nla_data(attr(info, VO80211_ATTR_INTERFACE_NAME))),
							 type, err ? nullptr : &flags, &params);
	if (IS_ERR(wdev)) {
		nlmsg_free(msg);
		return (int)PTR_ERR(wdev);
	}
	// The mesh ID shares the SSID buffer, with its own length field beside it. The static_assert
	// holds the two maximum lengths equal, so the buffer stays large enough if either constant is
	// changed.
	if (type == VO80211_IFTYPE_MESH_POINT && attr(info, VO80211_ATTR_MESH_ID)) {
		mutex_lock(&wdev->mtx);
		static_assert(IEEE80211_MAX_SSID_LEN == IEEE80211_MAX_MESH_ID_LEN);
		wdev->mesh_id_up_len = (u8)nla_len(attr(info, VO80211_ATTR_MESH_ID));
		memcpy(wdev->ssid, nla_data(attr(info, VO80211_ATTR_MESH_ID)), wdev->mesh_id_up_len);
		mutex_unlock(&wdev->mtx);
	}
	if (type == VO80211_IFTYPE_P2P_DEVICE) {
		/* Without a net device nothing else registers it. */
		mutex_init(&wdev->mtx);
		INIT_LIST_HEAD(&wdev->event_list);
		INIT_LIST_HEAD(&wdev->mgmt_registrations);
		// The list, the id counter and the generation change together under one lock, so a dump
		// cannot see an interface without its id. The counter is raised before use, so ids are not
		// handed out twice, and the new generation shows readers that the list changed.
		mutex_lock(&rdev->devlist_mtx);
		wdev->identifier = ++rdev->wdev_id;
		list_add(&wdev->list, &rdev->wdev_list);
		rdev->devlist_generation++;
		mutex_unlock(&rdev->devlist_mtx);
	}
	if (vo80211_send_iface(msg, info->snd_portid, info->snd_seq, 0, rdev, wdev) < 0) {
		nlmsg_free(msg);
		return -ENOBUFS;
	}
	return genlmsg_reply(msg, info);
}

// Changes type, four-address mode and monitor flags in a single driver call. The requested type is
// settled first, because the later checks are made against the new type and not the present one.
int vo80211_set_interface(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	vif_params params = {};
	int otype = dev->ieee80211_ptr->iftype, ntype = otype;
	u32 flags = 0, *flagsp = nullptr;
	bool change = false;
	int err;

	if (attr(info, VO80211_ATTR_INTERFACE_TYPE)) {
		u32 t = nla_get_u32(attr(info, VO80211_ATTR_INTERFACE_TYPE));
		if (t > VO80211_IFTYPE_MAX)
			return -EINVAL;
		ntype = (int)t;
		change = otype != ntype;
	}
	if (attr(info, VO80211_ATTR_MESH_ID)) {
		wireless_dev *wdev = dev->ieee80211_ptr;
		if (ntype != VO80211_IFTYPE_MESH_POINT)
			return -EINVAL;
		// The ID can be changed only while the interface is down. It is stored here without the
		// driver, so a request that carries nothing else ends successfully at the change test
		// below.
		if (netif_running(dev))
			return -EBUSY;
		mutex_lock(&wdev->mtx);
		wdev->mesh_id_up_len = (u8)nla_len(attr(info, VO80211_ATTR_MESH_ID));
		memcpy(wdev->ssid, nla_data(attr(info, VO80211_ATTR_MESH_ID)), wdev->mesh_id_up_len);
		mutex_unlock(&wdev->mtx);
	}
	if (attr(info, VO80211_ATTR_FOUR_ADDRESS)) {
		params.use_4addr = nla_get_u8(attr(info, VO80211_ATTR_FOUR_ADDRESS)) != 0;
		change = true;
		err = valid_4addr(rdev, dev, ntype, params.use_4addr);
		if (err)
			return err;
	} else {
		// Minus one tells the driver to leave four-address mode alone, which 0 could not do, since
		// 0 means to switch it off.
		params.use_4addr = -1;
	}
	// The flags pointer stays null unless flags were sent, so the driver can tell no flags given
	// from all flags off.
	if (attr(info, VO80211_ATTR_MONITOR_FLAGS)) {
		if (ntype != VO80211_IFTYPE_MONITOR)
			return -EINVAL;
		if (parse_monitor_flags(attr(info, VO80211_ATTR_MONITOR_FLAGS), &flags))
			return -EINVAL;
		flagsp = &flags;
		change = true;
	}
	// Monitor flags and four-address mode cannot be asked for together.
	if (flagsp && params.use_4addr > 0)
		return -EINVAL;
	if (!change)
		return 0;
	err = cfg80211_change_iface(rdev, dev, ntype, flagsp, &params);
	// The interface's own record follows only after the driver has agreed, so it does not get
	// ahead of the real state.
	if (!err && params.use_4addr != -1)
		dev->ieee80211_ptr->use_4addr = params.use_4addr;
	return err;
}

int vo80211_del_interface(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	wireless_dev *wdev = static_cast<wireless_dev *>(info->user_ptr[1]);
	if (!rdev->ops->del_virtual_intf)
		return -EOPNOTSUPP;
	/* The driver frees an interface without net device: the frame must not look at it after. */
	if (!wdev->netdev)
		info->user_ptr[1] = nullptr;
	return rdev->ops->del_virtual_intf(&rdev->wiphy, wdev);
}

// Builds a channel definition from one of three forms: a frequency alone, a frequency with the
// older channel type, or a frequency with a width and centres. If both a type and a width are
// sent, the type is used and the width ignored.
int vo80211_parse_chandef(cfg80211_rdev *rdev, genl_info *info, chan_def *chandef)
{
	if (!attr(info, VO80211_ATTR_FREQUENCY))
		return -EINVAL;
	u32 control_freq = nla_get_u32(attr(info, VO80211_ATTR_FREQUENCY));
	chandef->chan = ieee80211_get_channel(&rdev->wiphy, (int)control_freq);
	// These defaults describe a plain 20 MHz channel centred on the control frequency, which is
	// the result when nothing more is given.
	chandef->width = VO80211_CHAN_WIDTH_20_NOHT;
	chandef->center_freq1 = control_freq;
	chandef->center_freq2 = 0;
	// The lookup gives null for a frequency the device does not have. Nothing below may run then,
	// since building and checking the definition need the channel.
	if (!chandef->chan || (chandef->chan->flags & IEEE80211_CHAN_DISABLED))
		return -EINVAL;
	if (attr(info, VO80211_ATTR_CHANNEL_TYPE)) {
		u32 chantype = nla_get_u32(attr(info, VO80211_ATTR_CHANNEL_TYPE));
		if (chantype > VO80211_CHAN_HT40PLUS)
			return -EINVAL;
		cfg80211_chandef_create(chandef, chandef->chan, chantype);
	} else if (attr(info, VO80211_ATTR_CHANNEL_WIDTH)) {
		// The width and centres are taken as sent and judged together below. An 80 MHz channel on
		// 5180 needs a first centre of 5210; left out, it would stay at 5180 and fail the validity
		// check.
		chandef->width = nla_get_u32(attr(info, VO80211_ATTR_CHANNEL_WIDTH));
		if (attr(info, VO80211_ATTR_CENTER_FREQUENCY_1))
			chandef->center_freq1 = nla_get_u32(attr(info, VO80211_ATTR_CENTER_FREQUENCY_1));
		if (attr(info, VO80211_ATTR_CENTER_FREQUENCY_2))
			chandef->center_freq2 = nla_get_u32(attr(info, VO80211_ATTR_CENTER_FREQUENCY_2));
	}
	if (!cfg80211_chandef_valid(chandef) || !cfg80211_chandef_usable(&rdev->wiphy, chandef, IEEE80211_CHAN_DISABLED))
		return -EINVAL;
	return 0;
}

int __vo80211_set_channel(cfg80211_rdev *rdev, wireless_dev *wdev, genl_info *info)
{
	// No interface means the monitor channel. The types let through here are those whose channel
	// is chosen locally; the others get theirs from the network they join.
	u32 iftype = wdev ? wdev->iftype : (u32)VO80211_IFTYPE_MONITOR;
	if (iftype != VO80211_IFTYPE_AP && iftype != VO80211_IFTYPE_MONITOR && iftype != VO80211_IFTYPE_MESH_POINT &&
	    iftype != VO80211_IFTYPE_P2P_GO)
		return -EOPNOTSUPP;
	chan_def chandef;
	// The definition is not initialised because vo80211_parse_chandef fills it completely before
	// it returns 0. Parsing needs no lock and is done before one is taken.
	if (vo80211_parse_chandef(rdev, info, &chandef))
		return -EINVAL;
	int result;
	mutex_lock(&rdev->devlist_mtx);
	switch (iftype) {
	case VO80211_IFTYPE_AP:
	case VO80211_IFTYPE_P2P_GO:
		// A beacon interval other than zero means the access point is already running, and its
		// channel cannot be changed under it.
		if (wdev->beacon_interval) {
			result = -EBUSY;
			break;
		}
		if (!cfg80211_reg_can_beacon(&rdev->wiphy, &chandef)) {
			result = -EINVAL;
			break;
		}
		// Only recorded: no driver operation is called for an access point here. The beaconing
		// check above comes first, so a channel where beacons are forbidden is not stored.
		wdev->preset_chandef = chandef;
		result = 0;
		break;
	case VO80211_IFTYPE_MESH_POINT:
		result = cfg80211_set_mesh_channel(rdev, wdev, &chandef);
		break;
	// Only monitor is left, given the type test at the top. It is also the case without an
	// interface, so wdev may be null and is not used.
	default:
		result = cfg80211_set_monitor_channel(rdev, &chandef);
		break;
	}
	mutex_unlock(&rdev->devlist_mtx);
	return result;
}

int vo80211_set_channel(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *netdev = static_cast<net_device *>(info->user_ptr[1]);
	return __vo80211_set_channel(rdev, netdev->ieee80211_ptr, info);
}

int vo80211_set_wds_peer(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	if (!attr(info, VO80211_ATTR_MAC_ADDRESS))
		return -EINVAL;
	// The peer can be set only while the interface is down. This is tested before support, so a
	// running interface gets -EBUSY whatever its type.
	if (netif_running(dev))
		return -EBUSY;
	if (!rdev->ops->set_wds_peer || dev->ieee80211_ptr->iftype != VO80211_IFTYPE_WDS)
		return -EOPNOTSUPP;
	return rdev->ops->set_wds_peer(&rdev->wiphy, dev,
				       static_cast<const u8 *>(nla_data(attr(info, VO80211_ATTR_MAC_ADDRESS))));
}

int vo80211_set_noack_map(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	if (!attr(info, VO80211_ATTR_NOACK_MAP))
		return -EINVAL;
	if (!rdev->ops->set_noack_map)
		return -EOPNOTSUPP;
	return rdev->ops->set_noack_map(&rdev->wiphy, dev, nla_get_u16(attr(info, VO80211_ATTR_NOACK_MAP)));
}

// Finds the same rate in each band, since its place in the table may differ between them. Entries
// are the index plus 1, so 0 can mean that the band lacks the rate: with bitrates 10, 20, 55 and
// 110, a value of 55 gives 3. One band that has it is enough for success.
bool vo80211_parse_mcast_rate(cfg80211_rdev *rdev, int mcast_rate[3], int rateval)
{
	bool found = false;
	for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
		// Cleared before the null test, so an absent band also reports 0 and the caller's array is
		// fully set. The array must have room for each band.
		mcast_rate[band] = 0;
		const supported_band *sband = rdev->wiphy.bands[band];
		if (!sband)
			continue;
		for (int i = 0; i < sband->n_bitrates; i++) {
			if (sband->bitrates[i].bitrate == rateval) {
				mcast_rate[band] = i + 1;
				found = true;
				break;
			}
		}
	}
	return found;
}

int vo80211_set_mcast_rate(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	int nla_rate[IEEE80211_NUM_BANDS] = {};
	int iftype = dev->ieee80211_ptr->iftype;
	// Only ad-hoc and mesh interfaces have a multicast rate to set here. The array passed on is
	// local, so it lasts only for the length of the driver call.
	if ((iftype != VO80211_IFTYPE_ADHOC && iftype != VO80211_IFTYPE_MESH_POINT) || !rdev->ops->set_mcast_rate)
		return -EOPNOTSUPP;
	if (!attr(info, VO80211_ATTR_MULTICAST_RATE))
		return -EINVAL;
	if (!vo80211_parse_mcast_rate(rdev, nla_rate, (int)nla_get_u32(attr(info, VO80211_ATTR_MULTICAST_RATE))))
		return -EINVAL;
	return rdev->ops->set_mcast_rate(&rdev->wiphy, dev, nla_rate);
}

int vo80211_wiphy_netns(skbuff *, genl_info *info)
{
	if (!attr(info, VO80211_ATTR_PROCESS_ID))
		return -EINVAL;
	// The lookup gives a held reference or an error pointer. It serves to refuse an unknown
	// process, and the reference is given back straight away.
	net *netns = get_net_ns_by_pid((int)nla_get_u32(attr(info, VO80211_ATTR_PROCESS_ID)));
	if (IS_ERR(netns))
		return (int)PTR_ERR(netns);
	/* One namespace: the device is already where it is asked to go. */
	put_net(netns);
	return 0;
}

int vo80211_start_p2p_device(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	wireless_dev *wdev = static_cast<wireless_dev *>(info->user_ptr[1]);
	if (wdev->iftype != VO80211_IFTYPE_P2P_DEVICE || !rdev->ops->start_p2p_device)
		return -EOPNOTSUPP;
	// Starting twice succeeds without doing anything, so the open count below rises only once for
	// each interface.
	if (wdev->p2p_started)
		return 0;
	// The lock covers the check against the allowed interface combinations and is dropped before
	// the driver is called.
	mutex_lock(&rdev->devlist_mtx);
	int err = cfg80211_can_add_interface(rdev, wdev->iftype);
	mutex_unlock(&rdev->devlist_mtx);
	if (err)
		return err;
	err = rdev->ops->start_p2p_device(&rdev->wiphy, wdev);
	if (err)
		return err;
	// Marked as started and counted only after the driver succeeded, so a failed start leaves
	// nothing to undo. The count is shared by the device's interfaces and is changed under the
	// list lock.
	wdev->p2p_started = true;
	mutex_lock(&rdev->devlist_mtx);
	rdev->opencount++;
	mutex_unlock(&rdev->devlist_mtx);
	return 0;
}

int vo80211_stop_p2p_device(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	wireless_dev *wdev = static_cast<wireless_dev *>(info->user_ptr[1]);
	if (wdev->iftype != VO80211_IFTYPE_P2P_DEVICE || !rdev->ops->stop_p2p_device)
		return -EOPNOTSUPP;
	// Both locks are held across the stop, taken in this order and released in reverse. Code that
	// needs the two together must take them in the same order or risk a deadlock.
	mutex_lock(&rdev->devlist_mtx);
	mutex_lock(&rdev->sched_scan_mtx);
	cfg80211_stop_p2p_device(rdev, wdev);
	mutex_unlock(&rdev->sched_scan_mtx);
	mutex_unlock(&rdev->devlist_mtx);
	return 0;
}
