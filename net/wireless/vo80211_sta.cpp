/*
 * vo80211 station and mesh-path commands: the station message (also the
 * new-station event) with its statistics and rate nests, the mesh-path
 * message, their dumps, and adding, changing and removing stations and
 * paths. Requests are judged against the interface type and the device's
 * abilities before anything reaches the driver.
 */
#include "vo80211.h"
#include "core.h"
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/netdevice.h>
#include <qarno/string.h>

namespace {

// Attributes are indexed by type number and the entry is null when the request left that one out.
// attr_bytes reads the payload without testing for null, so its callers check the attribute with
// attr first.
nlattr *attr(genl_info *info, int type) { return info->attrs[type]; }
u8 *attr_bytes(genl_info *info, int type) { return static_cast<u8 *>(nla_data(info->attrs[type])); }

constexpr u32 BIT(int n) { return 1u << n; }

/* The driver takes extended capabilities with an 8-bit length: more is refused, not cut. */
int get_ext_capab(genl_info *info, station_parameters *params)
{
	nlattr *a = attr(info, VO80211_ATTR_STATION_EXT_CAPABILITY);
	if (!a)
		return 0;
	// The limit is the largest value an 8-bit field holds: a length of 256 would be stored as 0 by
	// the cast below. The pointer leads into the request message, so params can be used only while
	// that message lives.
	if (nla_len(a) > 255)
		return -EINVAL;
	params->ext_capab = static_cast<const u8 *>(nla_data(a));
	params->ext_capab_len = u8(nla_len(a));
	return 0;
}

// Writes one rate as a nest of type attr_type. On failure the nest is left open, which is harmless
// only because vo80211_send_station cancels the whole message when put_sta_info reports false.
bool put_sta_rate(skbuff *msg, const rate_info *info, int attr_type)
{
	nlattr *rate = nla_nest_start(msg, attr_type);
	if (!rate)
		return false;
	// A result of zero means no rate could be worked out, and then neither bitrate attribute is
	// written, though the index and width flags below still are. A value of 8667 goes out in both
	// sizes; 70000 exceeds 0xffff and goes out only as the 32-bit one.
	u32 bitrate = cfg80211_calculate_bitrate(info);
	/* The 16-bit value only while it fits. */
	if (bitrate > 0 && nla_put_u32(msg, VO80211_RATE_INFO_BITRATE32, bitrate))
		return false;
	if (bitrate > 0 && bitrate <= 0xffff && nla_put_u16(msg, VO80211_RATE_INFO_BITRATE, (u16)bitrate))
		return false;
	// The two families exclude each other: the stream count is written only for VHT. A rate with
	// neither flag carries just its bitrate.
	if (info->flags & RATE_INFO_FLAGS_MCS) {
		if (nla_put_u8(msg, VO80211_RATE_INFO_MCS, info->mcs) ||
		    ((info->flags & RATE_INFO_FLAGS_40_MHZ_WIDTH) && nla_put_flag(msg, VO80211_RATE_INFO_40_MHZ)) ||
		    ((info->flags & RATE_INFO_FLAGS_SHORT_GI) && nla_put_flag(msg, VO80211_RATE_INFO_SHORT_GI)))
			return false;
	} else if (info->flags & RATE_INFO_FLAGS_VHT_MCS) {
		if (nla_put_u8(msg, VO80211_RATE_INFO_VHT_MCS, info->mcs) ||
		    nla_put_u8(msg, VO80211_RATE_INFO_VHT_NSS, info->nss) ||
		    ((info->flags & RATE_INFO_FLAGS_40_MHZ_WIDTH) && nla_put_flag(msg, VO80211_RATE_INFO_40_MHZ)) ||
		    ((info->flags & RATE_INFO_FLAGS_80_MHZ_WIDTH) && nla_put_flag(msg, VO80211_RATE_INFO_80_MHZ)) ||
		    ((info->flags & RATE_INFO_FLAGS_80P80_MHZ_WIDTH) && nla_put_flag(msg, VO80211_RATE_INFO_80P80_MHZ)) ||
		    ((info->flags & RATE_INFO_FLAGS_160_MHZ_WIDTH) && nla_put_flag(msg, VO80211_RATE_INFO_160_MHZ)) ||
		    ((info->flags & RATE_INFO_FLAGS_SHORT_GI) && nla_put_flag(msg, VO80211_RATE_INFO_SHORT_GI)))
			return false;
	}
	nla_nest_end(msg, rate);
	return true;
}

/* The station-info nest; false when something did not fit. */
bool put_sta_info(skbuff *msg, cfg80211_rdev *rdev, const station_info *s)
{
	nlattr *sinfoattr = nla_nest_start(msg, VO80211_ATTR_STATION_INFO);
	if (!sinfoattr)
		return false;
	// The driver sets a bit in filled for each value it supplied, and only those are sent. User
	// space therefore sees a missing attribute for an unknown value and not a misleading zero.
	u32 f = s->filled;
	// Signal values are sent only when the device reports them in units of dBm. With another
	// signal type the number has no fixed meaning, so both signal attributes stay out even if the
	// driver filled them.
	bool dbm = rdev->wiphy.signal_type == CFG80211_SIGNAL_TYPE_MBM;
	// Either width of byte counter produces the 32-bit attribute, cut to its low half: 5000000000
	// bytes appears there as 705032704. The 64-bit attribute follows only when the driver marked
	// the counter as 64 bits wide. Signal strengths are negative numbers sent as an unsigned byte,
	// so -60 travels as 196 and the reader must turn it back.
	if (((f & STATION_INFO_CONNECTED_TIME) && nla_put_u32(msg, VO80211_STA_INFO_CONNECTED_TIME, s->connected_time)) ||
	    ((f & STATION_INFO_INACTIVE_TIME) && nla_put_u32(msg, VO80211_STA_INFO_INACTIVE_TIME, s->inactive_time)) ||
	    ((f & (STATION_INFO_RX_BYTES | STATION_INFO_RX_BYTES64)) &&
	     nla_put_u32(msg, VO80211_STA_INFO_RX_BYTES, (u32)s->rx_bytes)) ||
	    ((f & (STATION_INFO_TX_BYTES | STATION_INFO_TX_BYTES64)) &&
	     nla_put_u32(msg, VO80211_STA_INFO_TX_BYTES, (u32)s->tx_bytes)) ||
	    ((f & STATION_INFO_RX_BYTES64) && nla_put_u64(msg, VO80211_STA_INFO_RX_BYTES64, s->rx_bytes)) ||
	    ((f & STATION_INFO_TX_BYTES64) && nla_put_u64(msg, VO80211_STA_INFO_TX_BYTES64, s->tx_bytes)) ||
	    ((f & STATION_INFO_LLID) && nla_put_u16(msg, VO80211_STA_INFO_LLID, s->llid)) ||
	    ((f & STATION_INFO_PLID) && nla_put_u16(msg, VO80211_STA_INFO_PLID, s->plid)) ||
	    ((f & STATION_INFO_PLINK_STATE) && nla_put_u8(msg, VO80211_STA_INFO_PEER_LINK_STATE, s->plink_state)) ||
	    ((f & STATION_INFO_SIGNAL) && dbm && nla_put_u8(msg, VO80211_STA_INFO_SIGNAL, (u8)s->signal)) ||
	    ((f & STATION_INFO_SIGNAL_AVG) && dbm && nla_put_u8(msg, VO80211_STA_INFO_SIGNAL_AVG, (u8)s->signal_avg)))
		return false;
	if ((f & STATION_INFO_TX_BITRATE) && !put_sta_rate(msg, &s->txrate, VO80211_STA_INFO_TX_BITRATE))
		return false;
	if ((f & STATION_INFO_RX_BITRATE) && !put_sta_rate(msg, &s->rxrate, VO80211_STA_INFO_RX_BITRATE))
		return false;
	if (((f & STATION_INFO_RX_PACKETS) && nla_put_u32(msg, VO80211_STA_INFO_RX_PACKETS, s->rx_packets)) ||
	    ((f & STATION_INFO_TX_PACKETS) && nla_put_u32(msg, VO80211_STA_INFO_TX_PACKETS, s->tx_packets)) ||
	    ((f & STATION_INFO_TX_RETRIES) && nla_put_u32(msg, VO80211_STA_INFO_TX_RETRIES, s->tx_retries)) ||
	    ((f & STATION_INFO_TX_FAILED) && nla_put_u32(msg, VO80211_STA_INFO_TX_FAILED, s->tx_failed)) ||
	    ((f & STATION_INFO_BEACON_LOSS_COUNT) &&
	     nla_put_u32(msg, VO80211_STA_INFO_BEACON_LOSS, s->beacon_loss_count)) ||
	    ((f & STATION_INFO_LOCAL_PM) && nla_put_u32(msg, VO80211_STA_INFO_LOCAL_PM, s->local_pm)) ||
	    ((f & STATION_INFO_PEER_PM) && nla_put_u32(msg, VO80211_STA_INFO_PEER_PM, s->peer_pm)) ||
	    ((f & STATION_INFO_NONPEER_PM) && nla_put_u32(msg, VO80211_STA_INFO_NONPEER_PM, s->nonpeer_pm)))
		return false;
	// The three protection and timing settings are flags, present or absent, while the DTIM period
	// and beacon interval are written whenever this nest is. The result of opening the nest is
	// tested first in the condition, before anything is put inside it.
	if (f & STATION_INFO_BSS_PARAM) {
		nlattr *bss_param = nla_nest_start(msg, VO80211_STA_INFO_BSS_PARAM);
		u8 bf = s->bss_param.flags;
		if (!bss_param ||
		    ((bf & BSS_PARAM_FLAGS_CTS_PROT) && nla_put_flag(msg, VO80211_BSS_PARAM_CTS_PROTECTION)) ||
		    ((bf & BSS_PARAM_FLAGS_SHORT_PREAMBLE) && nla_put_flag(msg, VO80211_BSS_PARAM_SHORT_PREAMBLE)) ||
		    ((bf & BSS_PARAM_FLAGS_SHORT_SLOT_TIME) && nla_put_flag(msg, VO80211_BSS_PARAM_SHORT_SLOT_TIME)) ||
		    nla_put_u8(msg, VO80211_BSS_PARAM_DTIM_PERIOD, s->bss_param.dtim_period) ||
		    nla_put_u16(msg, VO80211_BSS_PARAM_BEACON_INTERVAL, s->bss_param.beacon_interval))
			return false;
		nla_nest_end(msg, bss_param);
	}
	// The flags go out as the whole mask-and-set structure, so a reader can tell a flag that is
	// off from one the driver does not know. The time offset is signed and is sent as its two's
	// complement bits.
	if (((f & STATION_INFO_STA_FLAGS) &&
	     nla_put(msg, VO80211_STA_INFO_FLAGS, sizeof(vo80211_sta_flag_update), &s->sta_flags)) ||
	    ((f & STATION_INFO_T_OFFSET) && nla_put_u64(msg, VO80211_STA_INFO_T_OFFSET, (u64)s->t_offset)))
		return false;
	nla_nest_end(msg, sinfoattr);
	return true;
}

// Builds one mesh-path message, for a single reply or as a part of a dump. It returns a negative
// value when the message did not fit, after removing what it had begun, so earlier messages in the
// same buffer stay whole.
int vo80211_send_mpath(skbuff *msg, u32 portid, u32 seq, int flags, net_device *dev, const u8 *dst,
		       const u8 *next_hop, const mpath_info *pinfo)
{
	void *hdr = vo80211hdr_put(msg, portid, seq, flags, VO80211_CMD_NEW_STATION);
	if (!hdr)
		return -1;
	// Declared here without an initial value because the gotos below jump forward over the place
	// where it is set, and C++ forbids jumping past an initialised declaration.
	nlattr *pinfoattr;
	u32 f = pinfo->filled;
	if (nla_put_u32(msg, VO80211_ATTR_INTERFACE_INDEX, (u32)dev->ifindex) ||
	    nla_put(msg, VO80211_ATTR_MAC_ADDRESS, ETH_ALEN, dst) ||
	    nla_put(msg, VO80211_ATTR_MESH_PATH_NEXT_HOP, ETH_ALEN, next_hop) ||
	    nla_put_u32(msg, VO80211_ATTR_GENERATION, (u32)pinfo->generation))
		goto nla_put_failure;
	pinfoattr = nla_nest_start(msg, VO80211_ATTR_MESH_PATH_INFO);
	if (!pinfoattr)
		goto nla_put_failure;
	// As with stations, only the fields whose bit the driver set are written. The open nest needs
	// no cleanup of its own on failure, since cancelling the header cuts the message back to where
	// it began.
	if (((f & MPATH_INFO_FRAME_QLEN) && nla_put_u32(msg, VO80211_MPATH_INFO_QUEUE_LENGTH, pinfo->frame_qlen)) ||
	    ((f & MPATH_INFO_SN) && nla_put_u32(msg, VO80211_MPATH_INFO_SEQUENCE_NUMBER, pinfo->sn)) ||
	    ((f & MPATH_INFO_METRIC) && nla_put_u32(msg, VO80211_MPATH_INFO_METRIC, pinfo->metric)) ||
	    ((f & MPATH_INFO_EXPTIME) && nla_put_u32(msg, VO80211_MPATH_INFO_EXPIRY_TIME, pinfo->exptime)) ||
	    ((f & MPATH_INFO_FLAGS) && nla_put_u8(msg, VO80211_MPATH_INFO_FLAGS, pinfo->flags)) ||
	    ((f & MPATH_INFO_DISCOVERY_TIMEOUT) &&
	     nla_put_u32(msg, VO80211_MPATH_INFO_DISCOVERY_TIMEOUT, pinfo->discovery_timeout)) ||
	    ((f & MPATH_INFO_DISCOVERY_RETRIES) &&
	     nla_put_u8(msg, VO80211_MPATH_INFO_DISCOVERY_RETRIES, pinfo->discovery_retries)))
		goto nla_put_failure;
	nla_nest_end(msg, pinfoattr);
	return genlmsg_end(msg, hdr);
nla_put_failure:
	genlmsg_cancel(msg, hdr);
	return -EMSGSIZE;
}

/*
 * A dump over the driver's list from position word 1: fill asks the driver
 * for one entry and writes it (a negative errno, 1 when it did not fit).
 */
template <typename Fill>
int dump_positions(skbuff *skb, netlink_callback *cb, Fill fill)
{
	// The position survives between calls in the callback, because netlink calls the dump again
	// with a fresh buffer until nothing more is written.
	int idx = (int)cb->args[1], err = 0;
	for (;; idx++) {
		err = fill(idx);
		// The driver marks the end of its list with -ENOENT. That is success for the dump, so the
		// error is cleared and the length of what was written is returned.
		if (err == -ENOENT) {
			err = 0;
			break;
		}
		if (err)
			break;
	}
	// The saved index is that of the entry not yet sent. If entries 0 to 2 fit and 3 does not, 3
	// is stored and the next call asks the driver for it again. At the end of the list the next
	// call meets -ENOENT at once and returns an empty buffer, which ends the dump.
	cb->args[1] = idx;
	return err < 0 ? err : (int)skb->len;
}

// Turns either form of station flags into a mask of flags to touch and a set of their new values.
// The update form states both and wins if both forms are present; the plain nest lists only flags
// that are on. With neither, mask and set stay zero and no flag changes.
int parse_station_flags(genl_info *info, u32 iftype, station_parameters *params)
{
	nlattr *nla = attr(info, VO80211_ATTR_STATION_FLAGS_UPDATE);
	if (nla) {
		const auto *sta_flags = static_cast<const vo80211_sta_flag_update *>(nla_data(nla));
		params->sta_flags_mask = sta_flags->mask;
		params->sta_flags_set = sta_flags->set;
		// The reserved flag number is refused in either word. The other bits are not judged here:
		// the callers compare them with what the interface type permits.
		if ((params->sta_flags_mask | params->sta_flags_set) & BIT(VO80211_STA_FLAG_INVALID))
			return -EINVAL;
		return 0;
	}
	nla = attr(info, VO80211_ATTR_STATION_FLAGS);
	if (!nla)
		return 0;
	nlattr *flags[VO80211_STA_FLAG_MAX + 1];
	if (nla_parse_nested(flags, VO80211_STA_FLAG_MAX, nla, sta_flags_policy))
		return -EINVAL;
	// The plain nest cannot say which flags the sender knows about, so the mask is fixed by
	// interface type and a flag in the mask but not in the nest is switched off. On a station, a
	// nest holding only AUTHORIZED gives a mask of AUTHORIZED and TDLS_PEER with just AUTHORIZED
	// set. Types not listed, such as ad-hoc, can use only the update form.
	switch (iftype) {
	case VO80211_IFTYPE_STATION:
	case VO80211_IFTYPE_P2P_CLIENT:
		params->sta_flags_mask = BIT(VO80211_STA_FLAG_AUTHORIZED) | BIT(VO80211_STA_FLAG_TDLS_PEER);
		break;
	case VO80211_IFTYPE_AP:
	case VO80211_IFTYPE_AP_VLAN:
	case VO80211_IFTYPE_P2P_GO:
		params->sta_flags_mask = BIT(VO80211_STA_FLAG_AUTHORIZED) | BIT(VO80211_STA_FLAG_SHORT_PREAMBLE) |
					 BIT(VO80211_STA_FLAG_WME) | BIT(VO80211_STA_FLAG_MFP);
		break;
	case VO80211_IFTYPE_MESH_POINT:
		params->sta_flags_mask = BIT(VO80211_STA_FLAG_AUTHORIZED) | BIT(VO80211_STA_FLAG_MFP) |
					 BIT(VO80211_STA_FLAG_AUTHENTICATED);
		break;
	default:
		return -EINVAL;
	}
	for (int flag = 1; flag <= VO80211_STA_FLAG_MAX; flag++) {
		if (!flags[flag])
			continue;
		params->sta_flags_set |= BIT(flag);
		// The associated state can be given only through the update form, where the mask says
		// explicitly that it is meant.
		if (flag == VO80211_STA_FLAG_ASSOCIATED)
			return -EINVAL;
	}
	return 0;
}

/* The AP VLAN of station-vlan with a reference, null when absent, or an error pointer. */
net_device *get_vlan(genl_info *info, cfg80211_rdev *rdev)
{
	// On success the caller owns a reference to the device and must drop it with dev_put once the
	// driver has been called. The two failure cases after the lookup drop it here.
	nlattr *vlanattr = attr(info, VO80211_ATTR_STATION_VLAN);
	if (!vlanattr)
		return nullptr;
	net_device *v = dev_get_by_index(&init_net, (int)nla_get_u32(vlanattr));
	if (!v)
		return static_cast<net_device *>(ERR_PTR(-ENODEV));
	int ret;
	// The device must be a wireless interface of the same wiphy, or the driver would be handed an
	// interface it does not own. The null test comes first because an ordinary net device has no
	// wireless part.
	if (!v->ieee80211_ptr || v->ieee80211_ptr->wiphy != &rdev->wiphy)
		ret = -EINVAL;
	else if (!netif_running(v))
		ret = -ENETDOWN;
	else
		return v;
	dev_put(v);
	return static_cast<net_device *>(ERR_PTR(ret));
}

// Reads the power-save settings of a WME station. Without the nest it succeeds and changes
// nothing; with it, even an empty one, the values are marked to be applied. Both callers start
// from zeroed parameters, so a member left out counts as 0.
int parse_sta_wme(genl_info *info, station_parameters *params)
{
	nlattr *tb[VO80211_STA_WME_MAX + 1];
	nlattr *nla = attr(info, VO80211_ATTR_STATION_WME);
	if (!nla)
		return 0;
	int err = nla_parse_nested(tb, VO80211_STA_WME_MAX, nla, vo80211_sta_wme_policy);
	if (err)
		return err;
	if (tb[VO80211_STA_WME_UAPSD_QUEUES])
		params->uapsd_queues = nla_get_u8(tb[VO80211_STA_WME_UAPSD_QUEUES]);
	// One bit for each of the four access categories: 0x0f is accepted and 0x1f refused.
	if (params->uapsd_queues & ~0xfu)
		return -EINVAL;
	if (tb[VO80211_STA_WME_MAX_SP])
		params->max_sp = nla_get_u8(tb[VO80211_STA_WME_MAX_SP]);
	// The service period length is a two-bit field, so 0 to 3 are the only values.
	if (params->max_sp & ~0x3u)
		return -EINVAL;
	params->sta_modify_mask |= STATION_PARAM_APPLY_UAPSD;
	return 0;
}

// Sends the reply to get-station. The message belongs to this function until genlmsg_reply takes
// it over, so it is freed here only when building it failed.
int station_reply(genl_info *info, cfg80211_rdev *rdev, net_device *dev, const u8 *mac, station_info *sinfo)
{
	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	if (vo80211_send_station(msg, info->snd_portid, info->snd_seq, 0, rdev, dev, mac, sinfo) < 0) {
		nlmsg_free(msg);
		return -ENOBUFS;
	}
	return genlmsg_reply(msg, info);
}

} // namespace

// Builds one station message from the driver's statistics. Single replies and dumps share it; a
// dump passes NLM_F_MULTI and many messages follow one another in one buffer. The association
// request elements are put beside the statistics nest, not inside it.
int vo80211_send_station(skbuff *msg, u32 portid, u32 seq, int flags, cfg80211_rdev *rdev, net_device *dev,
			 const u8 *mac_addr, station_info *sinfo)
{
	void *hdr = vo80211hdr_put(msg, portid, seq, flags, VO80211_CMD_NEW_STATION);
	if (!hdr)
		return -1;
	if (nla_put_u32(msg, VO80211_ATTR_INTERFACE_INDEX, (u32)dev->ifindex) ||
	    nla_put(msg, VO80211_ATTR_MAC_ADDRESS, ETH_ALEN, mac_addr) ||
	    nla_put_u32(msg, VO80211_ATTR_GENERATION, (u32)sinfo->generation) || !put_sta_info(msg, rdev, sinfo) ||
	    ((sinfo->filled & STATION_INFO_ASSOC_REQ_IES) &&
	     nla_put(msg, VO80211_ATTR_INFORMATION_ELEMENTS, (int)sinfo->assoc_req_ies_len, sinfo->assoc_req_ies))) {
		// Cancelling removes the half-written message, including a nest that put_sta_info or
		// put_sta_rate left open.
		genlmsg_cancel(msg, hdr);
		return -EMSGSIZE;
	}
	return genlmsg_end(msg, hdr);
}

int vo80211_get_station(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	// Zeroed so that no bit of filled is set unless the driver sets it; otherwise put_sta_info
	// would send stack contents as statistics.
	station_info sinfo = {};
	if (!attr(info, VO80211_ATTR_MAC_ADDRESS))
		return -EINVAL;
	u8 *mac_addr = attr_bytes(info, VO80211_ATTR_MAC_ADDRESS);
	if (!rdev->ops->get_station)
		return -EOPNOTSUPP;
	int err = rdev->ops->get_station(&rdev->wiphy, dev, mac_addr, &sinfo);
	if (err)
		return err;
	return station_reply(info, rdev, dev, mac_addr, &sinfo);
}

int vo80211_dump_station(skbuff *skb, netlink_callback *cb)
{
	cfg80211_rdev *rdev;
	net_device *netdev;
	// A successful prepare must be paired with vo80211_finish_netdev_dump. That is why an
	// unsupported operation below sets err and falls through to the end, and does not return
	// directly.
	int err = vo80211_prepare_netdev_dump(skb, cb, &rdev, &netdev);
	if (err)
		return err;
	if (!rdev->ops->dump_station) {
		err = -EOPNOTSUPP;
	} else {
		err = dump_positions(skb, cb, [&](int idx) {
			// Cleared for each index, so that a value filled for one station cannot appear in the
			// message of the next.
			station_info sinfo = {};
			u8 mac_addr[ETH_ALEN];
			int e = rdev->ops->dump_station(&rdev->wiphy, netdev, idx, mac_addr, &sinfo);
			if (e)
				return e;
			if (vo80211_send_station(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLM_F_MULTI, rdev,
						 netdev, mac_addr, &sinfo) < 0)
				return 1;
			return 0;
		});
	}
	vo80211_finish_netdev_dump(rdev);
	return err;
}

// Changes an existing station. The attributes are gathered first, then the interface type decides
// which are allowed, and only a request that passes reaches the driver. A disallowed attribute
// fails the whole request; it is not ignored.
int vo80211_set_station(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	station_parameters params = {};
	// Zero would look like a real interval or link state, so these two start at values that stand
	// for not given. The interval keeps its -1, since a request that carries one is refused
	// further down.
	params.listen_interval = -1;
	params.plink_state = 0xff;
	u8 *mac_addr;
	int err;

	// The association ID is fixed when the station is added. The listen interval is refused below
	// for the same request type.
	if (attr(info, VO80211_ATTR_STATION_AID))
		return -EINVAL;
	if (!attr(info, VO80211_ATTR_MAC_ADDRESS))
		return -EINVAL;
	mac_addr = attr_bytes(info, VO80211_ATTR_MAC_ADDRESS);
	if (attr(info, VO80211_ATTR_STATION_SUPPORTED_RATES)) {
		params.supported_rates = attr_bytes(info, VO80211_ATTR_STATION_SUPPORTED_RATES);
		params.supported_rates_len = (u8)nla_len(attr(info, VO80211_ATTR_STATION_SUPPORTED_RATES));
	}
	if (attr(info, VO80211_ATTR_STATION_CAPABILITY)) {
		params.capability = nla_get_u16(attr(info, VO80211_ATTR_STATION_CAPABILITY));
		params.sta_modify_mask |= STATION_PARAM_APPLY_CAPABILITY;
	}
	if (int err = get_ext_capab(info, &params))
		return err;
	if (attr(info, VO80211_ATTR_STATION_LISTEN_INTERVAL))
		return -EINVAL;
	if (!rdev->ops->change_station)
		return -EOPNOTSUPP;
	u32 iftype = dev->ieee80211_ptr->iftype;
	if (parse_station_flags(info, iftype, &params))
		return -EINVAL;
	if (attr(info, VO80211_ATTR_STATION_PEER_LINK_ACTION))
		params.plink_action = nla_get_u8(attr(info, VO80211_ATTR_STATION_PEER_LINK_ACTION));
	if (attr(info, VO80211_ATTR_STATION_PEER_LINK_STATE))
		params.plink_state = nla_get_u8(attr(info, VO80211_ATTR_STATION_PEER_LINK_STATE));
	if (attr(info, VO80211_ATTR_LOCAL_MESH_POWER_MODE)) {
		nlattr *pm = attr(info, VO80211_ATTR_LOCAL_MESH_POWER_MODE);
		// The length is tested before the 32-bit read, which would otherwise run past a shorter
		// attribute.
		if (vo80211_attr_short(pm, VO80211_MESH_POWER_MODE_LEN))
			return -EINVAL;
		u32 pm_mode = nla_get_u32(pm);
		if (pm_mode < 1 || pm_mode > 3)
			return -EINVAL;
		params.local_pm = pm_mode;
	}
	// Remembered as given or not, apart from their values, because the rules below turn on the
	// presence of the attribute. Only a mesh interface accepts either of these two.
	bool pm_given = attr(info, VO80211_ATTR_LOCAL_MESH_POWER_MODE) != nullptr;
	bool plink_action_given = attr(info, VO80211_ATTR_STATION_PEER_LINK_ACTION) != nullptr;
	switch (iftype) {
	case VO80211_IFTYPE_ADHOC:
		// On an ad-hoc interface AUTHORIZED is the one flag that can change. The mask is tested,
		// not the set, so switching another flag off is refused as well.
		if (plink_action_given || pm_given || attr(info, VO80211_ATTR_HT_CAPABILITY) ||
		    attr(info, VO80211_ATTR_VHT_CAPABILITY) || (params.sta_flags_mask & ~BIT(VO80211_STA_FLAG_AUTHORIZED)))
			return -EINVAL;
		break;
	case VO80211_IFTYPE_STATION:
	case VO80211_IFTYPE_P2P_CLIENT:
		/* A TDLS peer cannot be made one here. */
		params.sta_flags_mask &= ~BIT(VO80211_STA_FLAG_TDLS_PEER);
		if (attr(info, VO80211_ATTR_HT_CAPABILITY))
			params.ht_capa = reinterpret_cast<const ieee80211_ht_cap *>(attr_bytes(info, VO80211_ATTR_HT_CAPABILITY));
		if (attr(info, VO80211_ATTR_VHT_CAPABILITY))
			params.vht_capa =
				reinterpret_cast<const ieee80211_vht_cap *>(attr_bytes(info, VO80211_ATTR_VHT_CAPABILITY));
		err = parse_sta_wme(info, &params);
		if (err)
			return err;
		// The TDLS bit had to leave the mask before this test: parse_station_flags puts it there
		// for each plain flags nest on a station, and left in place it would make all such
		// requests fail here.
		if (plink_action_given || pm_given ||
		    (params.sta_flags_mask & ~(BIT(VO80211_STA_FLAG_AUTHORIZED) | BIT(VO80211_STA_FLAG_WME))))
			return -EINVAL;
		break;
	case VO80211_IFTYPE_AP:
	case VO80211_IFTYPE_AP_VLAN:
	case VO80211_IFTYPE_P2P_GO:
		if (plink_action_given)
			return -EINVAL;
		if (pm_given || (params.sta_flags_set & BIT(VO80211_STA_FLAG_TDLS_PEER)))
			return -EINVAL;
		params.sta_flags_mask &= ~BIT(VO80211_STA_FLAG_TDLS_PEER);
		if (params.sta_flags_mask & ~(BIT(VO80211_STA_FLAG_AUTHORIZED) | BIT(VO80211_STA_FLAG_SHORT_PREAMBLE) |
					      BIT(VO80211_STA_FLAG_WME) | BIT(VO80211_STA_FLAG_MFP) |
					      BIT(VO80211_STA_FLAG_AUTHENTICATED) | BIT(VO80211_STA_FLAG_ASSOCIATED)))
			return -EINVAL;
		// The authentication and association states can be set from outside only if the driver
		// says it tracks the full client state.
		if (!(rdev->wiphy.features & WIPHY_FEATURE_FULL_AP_CLIENT_STATE) &&
		    (params.sta_flags_mask & (BIT(VO80211_STA_FLAG_AUTHENTICATED) | BIT(VO80211_STA_FLAG_ASSOCIATED))))
			return -EINVAL;
		// Rates and capabilities of a station on an access point are taken from new-station and
		// cannot be altered afterwards.
		if (params.supported_rates || attr(info, VO80211_ATTR_STATION_CAPABILITY) ||
		    attr(info, VO80211_ATTR_STATION_EXT_CAPABILITY) || attr(info, VO80211_ATTR_HT_CAPABILITY) ||
		    attr(info, VO80211_ATTR_VHT_CAPABILITY))
			return -EINVAL;
		// Taken as the last step of this case, since it may return a held device. A check that
		// returns early after it would leak the reference, so new checks belong above.
		params.vlan = get_vlan(info, rdev);
		if (IS_ERR(params.vlan))
			return (int)PTR_ERR(params.vlan);
		break;
	case VO80211_IFTYPE_MESH_POINT:
		if (attr(info, VO80211_ATTR_STATION_VLAN) || params.supported_rates ||
		    attr(info, VO80211_ATTR_STATION_CAPABILITY) || attr(info, VO80211_ATTR_STATION_EXT_CAPABILITY) ||
		    attr(info, VO80211_ATTR_HT_CAPABILITY) || attr(info, VO80211_ATTR_VHT_CAPABILITY))
			return -EINVAL;
		if (params.sta_flags_mask & ~(BIT(VO80211_STA_FLAG_AUTHORIZED) | BIT(VO80211_STA_FLAG_MFP) |
					      BIT(VO80211_STA_FLAG_AUTHENTICATED)))
			return -EINVAL;
		break;
	default:
		return -EOPNOTSUPP;
	}
	// The parameters hold pointers into the request, valid for this call only. The VLAN reference
	// is dropped whether or not the driver accepted the change.
	err = rdev->ops->change_station(&rdev->wiphy, dev, mac_addr, &params);
	if (params.vlan)
		dev_put(params.vlan);
	return err;
}

int vo80211_new_station(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	station_parameters params = {};
	int err;

	// A new station needs all four attributes, the address, listen interval, rates and association
	// ID, unlike set-station, which needs only the address and refuses two of the others.
	if (!attr(info, VO80211_ATTR_MAC_ADDRESS) || !attr(info, VO80211_ATTR_STATION_LISTEN_INTERVAL) ||
	    !attr(info, VO80211_ATTR_STATION_SUPPORTED_RATES) || !attr(info, VO80211_ATTR_STATION_AID))
		return -EINVAL;
	u8 *mac_addr = attr_bytes(info, VO80211_ATTR_MAC_ADDRESS);
	params.supported_rates = attr_bytes(info, VO80211_ATTR_STATION_SUPPORTED_RATES);
	params.supported_rates_len = (u8)nla_len(attr(info, VO80211_ATTR_STATION_SUPPORTED_RATES));
	params.listen_interval = nla_get_u16(attr(info, VO80211_ATTR_STATION_LISTEN_INTERVAL));
	params.aid = nla_get_u16(attr(info, VO80211_ATTR_STATION_AID));
	// Association IDs run from 1 to 2007 in the 802.11 standard, so 0 and 2008 are both refused.
	if (!params.aid || params.aid > 2007)
		return -EINVAL;
	if (attr(info, VO80211_ATTR_STATION_CAPABILITY)) {
		params.capability = nla_get_u16(attr(info, VO80211_ATTR_STATION_CAPABILITY));
		params.sta_modify_mask |= STATION_PARAM_APPLY_CAPABILITY;
	}
	if (int err = get_ext_capab(info, &params))
		return err;
	if (attr(info, VO80211_ATTR_HT_CAPABILITY))
		params.ht_capa = reinterpret_cast<const ieee80211_ht_cap *>(attr_bytes(info, VO80211_ATTR_HT_CAPABILITY));
	if (attr(info, VO80211_ATTR_VHT_CAPABILITY))
		params.vht_capa = reinterpret_cast<const ieee80211_vht_cap *>(attr_bytes(info, VO80211_ATTR_VHT_CAPABILITY));
	if (attr(info, VO80211_ATTR_STATION_PEER_LINK_ACTION))
		params.plink_action = nla_get_u8(attr(info, VO80211_ATTR_STATION_PEER_LINK_ACTION));
	if (!rdev->ops->add_station)
		return -EOPNOTSUPP;
	u32 iftype = dev->ieee80211_ptr->iftype;
	if (parse_station_flags(info, iftype, &params))
		return -EINVAL;
	switch (iftype) {
	case VO80211_IFTYPE_STATION:
		/* Only TDLS peers are added to a station. */
		if ((params.sta_flags_mask & BIT(VO80211_STA_FLAG_ASSOCIATED)) ||
		    !(params.sta_flags_set & BIT(VO80211_STA_FLAG_TDLS_PEER)))
			return -EINVAL;
		// The device must support TDLS and also leave the link setup to user space; if it does the
		// setup itself, there is no peer for user space to add.
		if (!(rdev->wiphy.flags & WIPHY_FLAG_SUPPORTS_TDLS) || !(rdev->wiphy.flags & WIPHY_FLAG_TDLS_EXTERNAL_SETUP))
			return -EOPNOTSUPP;
		break;
	case VO80211_IFTYPE_AP:
	case VO80211_IFTYPE_AP_VLAN:
	case VO80211_IFTYPE_P2P_GO:
		// The power-save nest counts only when the device supports it as an access point and the
		// station is a WME one. In other cases it is passed over without an error.
		if ((rdev->wiphy.flags & WIPHY_FLAG_AP_UAPSD) && (params.sta_flags_set & BIT(VO80211_STA_FLAG_WME))) {
			err = parse_sta_wme(info, &params);
			if (err)
				return err;
		}
		if (params.sta_flags_set & BIT(VO80211_STA_FLAG_TDLS_PEER))
			return -EINVAL;
		params.sta_flags_mask &= ~BIT(VO80211_STA_FLAG_TDLS_PEER);
		if (!(rdev->wiphy.features & WIPHY_FEATURE_FULL_AP_CLIENT_STATE) &&
		    (params.sta_flags_mask & (BIT(VO80211_STA_FLAG_AUTHENTICATED) | BIT(VO80211_STA_FLAG_ASSOCIATED))))
			return -EINVAL;
		// Last in this case for the same reason as in set-station: nothing between here and the
		// dev_put below may return while the reference is held.
		params.vlan = get_vlan(info, rdev);
		if (IS_ERR(params.vlan))
			return (int)PTR_ERR(params.vlan);
		break;
	case VO80211_IFTYPE_MESH_POINT:
		if ((params.sta_flags_mask & BIT(VO80211_STA_FLAG_ASSOCIATED)) ||
		    (params.sta_flags_set & BIT(VO80211_STA_FLAG_TDLS_PEER)))
			return -EINVAL;
		break;
	default:
		return -EOPNOTSUPP;
	}
	err = rdev->ops->add_station(&rdev->wiphy, dev, mac_addr, &params);
	if (params.vlan)
		dev_put(params.vlan);
	return err;
}

int vo80211_del_station(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	// The address is optional, and the driver receives null when none is given.
	u8 *mac_addr = attr(info, VO80211_ATTR_MAC_ADDRESS) ? attr_bytes(info, VO80211_ATTR_MAC_ADDRESS) : nullptr;
	u32 iftype = dev->ieee80211_ptr->iftype;
	// Only interface types that serve several stations are accepted. A managed station interface
	// is refused here even though new-station lets it add TDLS peers.
	if (iftype != VO80211_IFTYPE_AP && iftype != VO80211_IFTYPE_AP_VLAN && iftype != VO80211_IFTYPE_MESH_POINT &&
	    iftype != VO80211_IFTYPE_P2P_GO)
		return -EINVAL;
	if (!rdev->ops->del_station)
		return -EOPNOTSUPP;
	return rdev->ops->del_station(&rdev->wiphy, dev, mac_addr);
}

int vo80211_get_mpath(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	mpath_info pinfo = {};
	u8 next_hop[ETH_ALEN] = {};
	if (!attr(info, VO80211_ATTR_MAC_ADDRESS))
		return -EINVAL;
	u8 *dst = attr_bytes(info, VO80211_ATTR_MAC_ADDRESS);
	// The operation exists once for the whole device, so the interface type must be tested as
	// well: a driver with mesh support also runs interfaces that have no mesh paths.
	if (!rdev->ops->get_mpath || dev->ieee80211_ptr->iftype != VO80211_IFTYPE_MESH_POINT)
		return -EOPNOTSUPP;
	int err = rdev->ops->get_mpath(&rdev->wiphy, dev, dst, next_hop, &pinfo);
	if (err)
		return err;
	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	if (vo80211_send_mpath(msg, info->snd_portid, info->snd_seq, 0, dev, dst, next_hop, &pinfo) < 0) {
		nlmsg_free(msg);
		return -ENOBUFS;
	}
	return genlmsg_reply(msg, info);
}

int vo80211_dump_mpath(skbuff *skb, netlink_callback *cb)
{
	cfg80211_rdev *rdev;
	net_device *netdev;
	int err = vo80211_prepare_netdev_dump(skb, cb, &rdev, &netdev);
	if (err)
		return err;
	if (!rdev->ops->dump_mpath || netdev->ieee80211_ptr->iftype != VO80211_IFTYPE_MESH_POINT) {
		err = -EOPNOTSUPP;
	} else {
		// Each index gives one path through the same stepping as the station dump. The two address
		// buffers start unset and are read only after the driver has returned 0 and so filled
		// them.
		err = dump_positions(skb, cb, [&](int idx) {
			mpath_info pinfo = {};
			u8 dst[ETH_ALEN], next_hop[ETH_ALEN];
			int e = rdev->ops->dump_mpath(&rdev->wiphy, netdev, idx, dst, next_hop, &pinfo);
			if (e)
				return e;
			if (vo80211_send_mpath(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLM_F_MULTI, netdev,
					       dst, next_hop, &pinfo) < 0)
				return 1;
			return 0;
		});
	}
	vo80211_finish_netdev_dump(rdev);
	return err;
}

namespace {

/* set-mesh-path and new-mesh-path: destination and next hop, then the driver's operation. */
int mpath_change(genl_info *info, int (*cfg80211_ops::*op)(wiphy *, net_device *, u8 *, u8 *))
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	if (!attr(info, VO80211_ATTR_MAC_ADDRESS) || !attr(info, VO80211_ATTR_MESH_PATH_NEXT_HOP))
		return -EINVAL;
	/* Validation guarantees four bytes of the six read. */
	if (vo80211_attr_short(attr(info, VO80211_ATTR_MESH_PATH_NEXT_HOP), VO80211_MESH_NEXT_HOP_LEN))
		return -EINVAL;
	// The member pointer selects one entry of the driver's table, so one body serves both
	// commands. A null entry means the driver lacks the operation and must be caught before the
	// call.
	if (!(rdev->ops->*op) || dev->ieee80211_ptr->iftype != VO80211_IFTYPE_MESH_POINT)
		return -EOPNOTSUPP;
	return (rdev->ops->*op)(&rdev->wiphy, dev, attr_bytes(info, VO80211_ATTR_MAC_ADDRESS),
				attr_bytes(info, VO80211_ATTR_MESH_PATH_NEXT_HOP));
}

} // namespace

int vo80211_set_mpath(skbuff *, genl_info *info) { return mpath_change(info, &cfg80211_ops::change_mpath); }

int vo80211_new_mpath(skbuff *, genl_info *info) { return mpath_change(info, &cfg80211_ops::add_mpath); }

int vo80211_del_mpath(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	// Without an address the driver gets null as the destination.
	u8 *dst = attr(info, VO80211_ATTR_MAC_ADDRESS) ? attr_bytes(info, VO80211_ATTR_MAC_ADDRESS) : nullptr;
	if (!rdev->ops->del_mpath)
		return -EOPNOTSUPP;
	return rdev->ops->del_mpath(&rdev->wiphy, dev, dst);
}
