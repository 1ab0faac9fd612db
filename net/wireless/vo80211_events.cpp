/*
 * vo80211 events: what the core and the drivers report, as messages to
 * the family's groups or to one registered port. A message that cannot be
 * built is dropped whole; senders tell their callers nothing unless a
 * caller decides on the result (frames, external authentication).
 */
#include "vo80211.h"
#include "core.h"
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

namespace {

/* One event being built: the buffer and its header. */
struct event {
	skbuff *msg;
	void *hdr;
};

/* A started event message of cmd, or false with nothing held. */
bool ev_start(event *ev, size_t size, gfp_t gfp, u8 cmd)
{
	ev->msg = nlmsg_new(size, gfp);
	if (!ev->msg)
		return false;
	ev->hdr = vo80211hdr_put(ev->msg, 0, 0, 0, cmd);
	if (!ev->hdr) {
		nlmsg_free(ev->msg);
		return false;
	}
	return true;
}

void ev_drop(event *ev)
{
	genlmsg_cancel(ev->msg, ev->hdr);
	nlmsg_free(ev->msg);
}

void ev_multicast(event *ev, const genl_multicast_group *grp, gfp_t gfp)
{
	genlmsg_end(ev->msg, ev->hdr);
	genlmsg_multicast(ev->msg, 0, grp->id, gfp);
}

/* Ends and sends; false (message freed) when the end reports a negative length. */
bool ev_multicast_checked(event *ev, const genl_multicast_group *grp, gfp_t gfp)
{
	if (genlmsg_end(ev->msg, ev->hdr) < 0) {
		nlmsg_free(ev->msg);
		return false;
	}
	genlmsg_multicast(ev->msg, 0, grp->id, gfp);
	return true;
}

int ev_unicast(event *ev, u32 portid)
{
	genlmsg_end(ev->msg, ev->hdr);
	return genlmsg_unicast(nullptr, ev->msg, portid);
}

bool put_wiphy(skbuff *msg, cfg80211_rdev *rdev) { return !nla_put_u32(msg, VO80211_ATTR_WIPHY_INDEX, (u32)rdev->wiphy_idx); }

bool put_ifindex(skbuff *msg, const net_device *dev)
{
	return !nla_put_u32(msg, VO80211_ATTR_INTERFACE_INDEX, (u32)dev->ifindex);
}

/* W, I: the device and the interface. */
bool put_w_i(skbuff *msg, cfg80211_rdev *rdev, const net_device *dev) { return put_wiphy(msg, rdev) && put_ifindex(msg, dev); }

/* W, I? and D: the interface index only where there is a net device. */
bool put_w_i_d(skbuff *msg, cfg80211_rdev *rdev, wireless_dev *wdev)
{
	return put_wiphy(msg, rdev) && (!wdev->netdev || put_ifindex(msg, wdev->netdev)) &&
	       !nla_put_u64(msg, VO80211_ATTR_WDEV_ID, vo80211_wdev_id(wdev));
}

bool put_mac(skbuff *msg, const u8 *addr) { return !nla_put(msg, VO80211_ATTR_MAC_ADDRESS, ETH_ALEN, addr); }

bool put_bytes_if(skbuff *msg, int type, const u8 *data, size_t len)
{
	return !data || !len || !nla_put(msg, type, (int)len, data);
}

/* The scan message: what fits of the pending request after W, I?, D. */
void put_scan_request(skbuff *msg, cfg80211_rdev *rdev)
{
	scan_request *req = rdev->scan_req;
	if (WARN_ON(!req))
		return;
	nlattr *nest = nla_nest_start(msg, VO80211_ATTR_SCAN_SSIDS);
	if (!nest)
		return;
	/* A list cut short is closed on what it holds: open, its members would read as top-level attributes. */
	for (int i = 0; i < req->n_ssids; i++)
		if (nla_put(msg, i, req->ssids[i].ssid_len, req->ssids[i].ssid)) {
			nla_nest_end(msg, nest);
			return;
		}
	nla_nest_end(msg, nest);
	nest = nla_nest_start(msg, VO80211_ATTR_SCAN_FREQUENCIES);
	if (!nest)
		return;
	for (u32 i = 0; i < req->n_channels; i++)
		if (nla_put_u32(msg, (int)i, req->channels[i]->center_freq)) {
			nla_nest_end(msg, nest);
			return;
		}
	nla_nest_end(msg, nest);
	if (req->ie && nla_put(msg, VO80211_ATTR_INFORMATION_ELEMENTS, (int)req->ie_len, req->ie))
		return;
	if (req->flags)
		nla_put_u32(msg, VO80211_ATTR_SCAN_FLAGS, req->flags);
}

void send_scan_msg(cfg80211_rdev *rdev, wireless_dev *wdev, u8 cmd)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, GFP_KERNEL, cmd))
		return;
	if (!put_w_i_d(ev.msg, rdev, wdev)) {
		ev_drop(&ev);
		return;
	}
	/* A request that does not fit goes out with what did. */
	put_scan_request(ev.msg, rdev);
	ev_multicast(&ev, &vo80211_scan_mcgrp, GFP_KERNEL);
}

/* W, I, frame to the mlme group. */
void send_mlme_frame(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, u8 cmd, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, cmd))
		return;
	if (!put_w_i(ev.msg, rdev, netdev) || nla_put(ev.msg, VO80211_ATTR_FRAME, (int)len, buf)) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void send_mlme_timeout(cfg80211_rdev *rdev, net_device *netdev, u8 cmd, const u8 *addr, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, cmd))
		return;
	if (!put_w_i(ev.msg, rdev, netdev) || nla_put_flag(ev.msg, VO80211_ATTR_TIMED_OUT) || !put_mac(ev.msg, addr)) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

/* W, I?, D, frequency, channel type 0, cookie, then the duration for the start. */
void send_remain_on_chan_event(u8 cmd, cfg80211_rdev *rdev, wireless_dev *wdev, u64 cookie,
			       ieee80211_channel *chan, unsigned int duration, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, cmd))
		return;
	if (!put_w_i_d(ev.msg, rdev, wdev) || nla_put_u32(ev.msg, VO80211_ATTR_FREQUENCY, chan->center_freq) ||
	    nla_put_u32(ev.msg, VO80211_ATTR_CHANNEL_TYPE, VO80211_CHAN_NO_HT) ||
	    nla_put_u64(ev.msg, VO80211_ATTR_COOKIE, cookie) ||
	    (cmd == VO80211_CMD_REMAIN_ON_CHANNEL && nla_put_u32(ev.msg, VO80211_ATTR_DURATION, duration))) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

/* W, I, then a cqm nest begun; the caller fills it and ends the event. */
bool start_cqm(event *ev, size_t size, cfg80211_rdev *rdev, net_device *netdev, const u8 *peer, gfp_t gfp,
	       nlattr **cqm)
{
	if (!ev_start(ev, size, gfp, VO80211_CMD_NOTIFY_CQM))
		return false;
	if (!put_w_i(ev->msg, rdev, netdev) || (peer && !put_mac(ev->msg, peer)) ||
	    !(*cqm = nla_nest_start(ev->msg, VO80211_ATTR_CQM))) {
		ev_drop(ev);
		return false;
	}
	return true;
}

bool unexpected_frame(net_device *dev, u8 cmd, const u8 *addr, gfp_t gfp)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	u32 nlportid = wdev->ap_unexpected_nlportid;
	if (!nlportid)
		return false;
	event ev;
	if (!ev_start(&ev, 100, gfp, cmd))
		return true;
	if (!put_w_i(ev.msg, rdev, dev) || !put_mac(ev.msg, addr)) {
		ev_drop(&ev);
		return true;
	}
	ev_unicast(&ev, nlportid);
	return true;
}

} // namespace

void vo80211_notify_dev_rename(cfg80211_rdev *rdev)
{
	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return;
	if (vo80211_send_wiphy(msg, 0, 0, 0, rdev) < 0) {
		nlmsg_free(msg);
		return;
	}
	genlmsg_multicast(msg, 0, vo80211_config_mcgrp.id, GFP_KERNEL);
}

void vo80211_send_scan_start(cfg80211_rdev *rdev, wireless_dev *wdev)
{
	send_scan_msg(rdev, wdev, VO80211_CMD_TRIGGER_SCAN);
}

void vo80211_send_scan_done(cfg80211_rdev *rdev, wireless_dev *wdev)
{
	send_scan_msg(rdev, wdev, VO80211_CMD_NEW_SCAN_RESULTS);
}

void vo80211_send_scan_aborted(cfg80211_rdev *rdev, wireless_dev *wdev)
{
	send_scan_msg(rdev, wdev, VO80211_CMD_SCAN_ABORTED);
}

void vo80211_send_sched_scan(cfg80211_rdev *rdev, net_device *netdev, u32 cmd)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, GFP_KERNEL, (u8)cmd))
		return;
	if (!put_w_i(ev.msg, rdev, netdev)) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_scan_mcgrp, GFP_KERNEL);
}

void vo80211_send_sched_scan_results(cfg80211_rdev *rdev, net_device *netdev)
{
	vo80211_send_sched_scan(rdev, netdev, VO80211_CMD_SCHED_SCAN_RESULTS);
}

void vo80211_send_reg_change_event(reg_request *request)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, GFP_KERNEL, VO80211_CMD_REGULATORY_CHANGE))
		return;
	skbuff *msg = ev.msg;
	const char *a = request->alpha2;
	u8 type = VO80211_REGDOM_TYPE_COUNTRY;
	if (a[0] == '0' && a[1] == '0')
		type = VO80211_REGDOM_TYPE_WORLD;
	else if (a[0] == '9' && a[1] == '9')
		type = VO80211_REGDOM_TYPE_CUSTOM_WORLD;
	else if ((a[0] == '9' && a[1] == '8') || request->intersect)
		type = VO80211_REGDOM_TYPE_INTERSECTION;
	const char alpha2[3] = { a[0], a[1], '\0' };
	if (nla_put_u8(msg, VO80211_ATTR_REGULATORY_INITIATOR, (u8)request->initiator) ||
	    nla_put_u8(msg, VO80211_ATTR_REGULATORY_TYPE, type) ||
	    (type == VO80211_REGDOM_TYPE_COUNTRY && nla_put(msg, VO80211_ATTR_REGULATORY_ALPHA2, 3, alpha2)) ||
	    (request->wiphy_idx != -1 && nla_put_u32(msg, VO80211_ATTR_WIPHY_INDEX, (u32)request->wiphy_idx))) {
		ev_drop(&ev);
		return;
	}
	genlmsg_end(msg, ev.hdr);
	rcu_read_lock();
	genlmsg_multicast_allns(msg, 0, vo80211_regulatory_mcgrp.id, GFP_ATOMIC);
	rcu_read_unlock();
}

void vo80211_send_beacon_hint_event(wiphy *wiphy, ieee80211_channel *channel_before,
				    ieee80211_channel *channel_after)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, GFP_ATOMIC, VO80211_CMD_REGULATORY_BEACON_HINT))
		return;
	skbuff *msg = ev.msg;
	nlattr *nl_freq;
	if (nla_put_u32(msg, VO80211_ATTR_WIPHY_INDEX, (u32)get_wiphy_idx(wiphy)))
		goto nla_put_failure;
	nl_freq = nla_nest_start(msg, VO80211_ATTR_FREQUENCY_BEFORE);
	if (!nl_freq || vo80211_msg_put_channel(msg, channel_before))
		goto nla_put_failure;
	nla_nest_end(msg, nl_freq);
	nl_freq = nla_nest_start(msg, VO80211_ATTR_FREQUENCY_AFTER);
	if (!nl_freq || vo80211_msg_put_channel(msg, channel_after))
		goto nla_put_failure;
	nla_nest_end(msg, nl_freq);
	genlmsg_end(msg, ev.hdr);
	rcu_read_lock();
	genlmsg_multicast_allns(msg, 0, vo80211_regulatory_mcgrp.id, GFP_ATOMIC);
	rcu_read_unlock();
	return;
nla_put_failure:
	ev_drop(&ev);
}

void vo80211_send_rx_auth(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp)
{
	send_mlme_frame(rdev, netdev, buf, len, VO80211_CMD_AUTHENTICATE, gfp);
}

void vo80211_send_rx_assoc(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp)
{
	send_mlme_frame(rdev, netdev, buf, len, VO80211_CMD_ASSOCIATE, gfp);
}

void vo80211_send_deauth(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp)
{
	send_mlme_frame(rdev, netdev, buf, len, VO80211_CMD_DEAUTHENTICATE, gfp);
}

void vo80211_send_disassoc(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp)
{
	send_mlme_frame(rdev, netdev, buf, len, VO80211_CMD_DISASSOCIATE, gfp);
}

void vo80211_send_unprot_deauth(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp)
{
	send_mlme_frame(rdev, netdev, buf, len, VO80211_CMD_UNPROT_DEAUTHENTICATE, gfp);
}

void vo80211_send_unprot_disassoc(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp)
{
	send_mlme_frame(rdev, netdev, buf, len, VO80211_CMD_UNPROT_DISASSOCIATE, gfp);
}

void vo80211_send_auth_timeout(cfg80211_rdev *rdev, net_device *netdev, const u8 *addr, gfp_t gfp)
{
	send_mlme_timeout(rdev, netdev, VO80211_CMD_AUTHENTICATE, addr, gfp);
}

void vo80211_send_assoc_timeout(cfg80211_rdev *rdev, net_device *netdev, const u8 *addr, gfp_t gfp)
{
	send_mlme_timeout(rdev, netdev, VO80211_CMD_ASSOCIATE, addr, gfp);
}

void vo80211_send_connect_result(cfg80211_rdev *rdev, net_device *netdev, const u8 *bssid, const u8 *req_ie,
				 size_t req_ie_len, const u8 *resp_ie, size_t resp_ie_len, u16 status, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_CONNECT))
		return;
	if (!put_w_i(ev.msg, rdev, netdev) || (bssid && !put_mac(ev.msg, bssid)) ||
	    nla_put_u16(ev.msg, VO80211_ATTR_STATUS_CODE, status) ||
	    !put_bytes_if(ev.msg, VO80211_ATTR_REQUEST_ELEMENTS, req_ie, req_ie_len) ||
	    !put_bytes_if(ev.msg, VO80211_ATTR_RESPONSE_ELEMENTS, resp_ie, resp_ie_len)) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_send_roamed(cfg80211_rdev *rdev, net_device *netdev, const u8 *bssid, const u8 *req_ie,
			 size_t req_ie_len, const u8 *resp_ie, size_t resp_ie_len, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_ROAM))
		return;
	if (!put_w_i(ev.msg, rdev, netdev) || !put_mac(ev.msg, bssid) ||
	    !put_bytes_if(ev.msg, VO80211_ATTR_REQUEST_ELEMENTS, req_ie, req_ie_len) ||
	    !put_bytes_if(ev.msg, VO80211_ATTR_RESPONSE_ELEMENTS, resp_ie, resp_ie_len)) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_send_disconnected(cfg80211_rdev *rdev, net_device *netdev, u16 reason, const u8 *ie, size_t ie_len,
			       bool from_ap)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, GFP_KERNEL, VO80211_CMD_DISCONNECT))
		return;
	if (!put_w_i(ev.msg, rdev, netdev) ||
	    (from_ap && reason && nla_put_u16(ev.msg, VO80211_ATTR_REASON_CODE, reason)) ||
	    (from_ap && nla_put_flag(ev.msg, VO80211_ATTR_DISCONNECTED_BY_AP)) ||
	    !put_bytes_if(ev.msg, VO80211_ATTR_INFORMATION_ELEMENTS, ie, ie_len)) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, GFP_KERNEL);
}

void vo80211_send_ibss_bssid(cfg80211_rdev *rdev, net_device *netdev, const u8 *bssid, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_JOIN_IBSS))
		return;
	if (!put_w_i(ev.msg, rdev, netdev) || !put_mac(ev.msg, bssid)) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_send_new_peer_candidate(cfg80211_rdev *rdev, net_device *netdev, const u8 *macaddr, const u8 *ie,
				     u8 ie_len, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_NEW_PEER_CANDIDATE))
		return;
	if (!put_w_i(ev.msg, rdev, netdev) || !put_mac(ev.msg, macaddr) ||
	    (ie_len && ie && nla_put(ev.msg, VO80211_ATTR_INFORMATION_ELEMENTS, ie_len, ie))) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_michael_mic_failure(cfg80211_rdev *rdev, net_device *netdev, const u8 *addr, u32 key_type,
				 int key_id, const u8 *tsc, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_MICHAEL_MIC_FAILURE))
		return;
	if (!put_w_i(ev.msg, rdev, netdev) || (addr && !put_mac(ev.msg, addr)) ||
	    nla_put_u32(ev.msg, VO80211_ATTR_KEY_TYPE, key_type) ||
	    (key_id != -1 && nla_put_u8(ev.msg, VO80211_ATTR_KEY_INDEX, (u8)key_id)) ||
	    (tsc && nla_put(ev.msg, VO80211_ATTR_KEY_SEQUENCE, 6, tsc))) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_send_remain_on_channel(cfg80211_rdev *rdev, wireless_dev *wdev, u64 cookie, ieee80211_channel *chan,
				    unsigned int duration, gfp_t gfp)
{
	send_remain_on_chan_event(VO80211_CMD_REMAIN_ON_CHANNEL, rdev, wdev, cookie, chan, duration, gfp);
}

void vo80211_send_remain_on_channel_cancel(cfg80211_rdev *rdev, wireless_dev *wdev, u64 cookie,
					   ieee80211_channel *chan, gfp_t gfp)
{
	send_remain_on_chan_event(VO80211_CMD_CANCEL_REMAIN_ON_CHANNEL, rdev, wdev, cookie, chan, 0, gfp);
}

void vo80211_send_sta_event(cfg80211_rdev *rdev, net_device *dev, const u8 *mac_addr, station_info *sinfo,
			    gfp_t gfp)
{
	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, gfp);
	if (!msg)
		return;
	if (vo80211_send_station(msg, 0, 0, 0, rdev, dev, mac_addr, sinfo) < 0) {
		nlmsg_free(msg);
		return;
	}
	genlmsg_multicast(msg, 0, vo80211_mlme_mcgrp.id, gfp);
}

void vo80211_send_sta_del_event(cfg80211_rdev *, net_device *dev, const u8 *mac_addr, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_DEL_STATION))
		return;
	if (!put_ifindex(ev.msg, dev) || !put_mac(ev.msg, mac_addr)) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_send_conn_failed_event(cfg80211_rdev *, net_device *dev, const u8 *mac_addr, u32 reason, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_GOODSIZE, gfp, VO80211_CMD_CONNECTION_FAILED))
		return;
	if (!put_ifindex(ev.msg, dev) || !put_mac(ev.msg, mac_addr) ||
	    nla_put_u32(ev.msg, VO80211_ATTR_CONNECTION_FAILURE_REASON, reason)) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

int vo80211_send_mgmt(cfg80211_rdev *rdev, wireless_dev *wdev, u32 nlportid, int freq, int sig_dbm, const u8 *buf,
		      size_t len, gfp_t gfp)
{
	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, gfp);
	if (!msg)
		return -ENOMEM;
	void *hdr = vo80211hdr_put(msg, 0, 0, 0, VO80211_CMD_FRAME);
	if (!hdr) {
		nlmsg_free(msg);
		return -ENOMEM;
	}
	if (!put_wiphy(msg, rdev) || (wdev->netdev && !put_ifindex(msg, wdev->netdev)) ||
	    nla_put_u32(msg, VO80211_ATTR_FREQUENCY, (u32)freq) ||
	    (sig_dbm && nla_put_u32(msg, VO80211_ATTR_RX_SIGNAL_DBM, (u32)sig_dbm)) ||
	    nla_put(msg, VO80211_ATTR_FRAME, (int)len, buf)) {
		genlmsg_cancel(msg, hdr);
		nlmsg_free(msg);
		return -ENOBUFS;
	}
	genlmsg_end(msg, hdr);
	int err = genlmsg_unicast(nullptr, msg, nlportid);
	return err > 0 ? 0 : err;
}

void vo80211_send_mgmt_tx_status(cfg80211_rdev *rdev, wireless_dev *wdev, u64 cookie, const u8 *buf, size_t len,
				 bool ack, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_FRAME_TX_STATUS))
		return;
	if (!put_wiphy(ev.msg, rdev) || (wdev->netdev && !put_ifindex(ev.msg, wdev->netdev)) ||
	    nla_put(ev.msg, VO80211_ATTR_FRAME, (int)len, buf) || nla_put_u64(ev.msg, VO80211_ATTR_COOKIE, cookie) ||
	    (ack && nla_put_flag(ev.msg, VO80211_ATTR_ACK))) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_send_cqm_rssi_notify(cfg80211_rdev *rdev, net_device *netdev, u32 rssi_event, gfp_t gfp)
{
	event ev;
	nlattr *cqm;
	if (!start_cqm(&ev, NLMSG_DEFAULT_SIZE, rdev, netdev, nullptr, gfp, &cqm))
		return;
	if (nla_put_u32(ev.msg, VO80211_CQM_RSSI_THRESHOLD_EVENT, rssi_event)) {
		ev_drop(&ev);
		return;
	}
	nla_nest_end(ev.msg, cqm);
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_send_cqm_txe_notify(cfg80211_rdev *rdev, net_device *netdev, const u8 *peer, u32 num_packets,
				 u32 rate, u32 intvl, gfp_t gfp)
{
	event ev;
	nlattr *cqm;
	if (!start_cqm(&ev, NLMSG_GOODSIZE, rdev, netdev, peer, gfp, &cqm))
		return;
	if (nla_put_u32(ev.msg, VO80211_CQM_TXE_PACKETS, num_packets) ||
	    nla_put_u32(ev.msg, VO80211_CQM_TXE_RATE, rate) || nla_put_u32(ev.msg, VO80211_CQM_TXE_INTERVAL, intvl)) {
		ev_drop(&ev);
		return;
	}
	nla_nest_end(ev.msg, cqm);
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_send_cqm_pktloss_notify(cfg80211_rdev *rdev, net_device *netdev, const u8 *peer, u32 num_packets,
				     gfp_t gfp)
{
	event ev;
	nlattr *cqm;
	if (!start_cqm(&ev, NLMSG_DEFAULT_SIZE, rdev, netdev, peer, gfp, &cqm))
		return;
	if (nla_put_u32(ev.msg, VO80211_CQM_PACKET_LOSS_EVENT, num_packets)) {
		ev_drop(&ev);
		return;
	}
	nla_nest_end(ev.msg, cqm);
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_gtk_rekey_notify(cfg80211_rdev *rdev, net_device *netdev, const u8 *bssid, const u8 *replay_ctr,
			      gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_SET_REKEY_OFFLOAD))
		return;
	nlattr *rekey_attr;
	if (!put_w_i(ev.msg, rdev, netdev) || !put_mac(ev.msg, bssid) ||
	    !(rekey_attr = nla_nest_start(ev.msg, VO80211_ATTR_REKEY_DATA)) ||
	    nla_put(ev.msg, VO80211_REKEY_DATA_REPLAY_CTR, VO80211_REPLAY_CTR_LEN, replay_ctr)) {
		ev_drop(&ev);
		return;
	}
	nla_nest_end(ev.msg, rekey_attr);
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_pmksa_candidate_notify(cfg80211_rdev *rdev, net_device *netdev, int index, const u8 *bssid,
				    bool preauth, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_PMKSA_CANDIDATE))
		return;
	nlattr *attr;
	if (!put_w_i(ev.msg, rdev, netdev) || !(attr = nla_nest_start(ev.msg, VO80211_ATTR_PMKSA_CANDIDATE)) ||
	    nla_put_u32(ev.msg, VO80211_PMKSA_CANDIDATE_INDEX, (u32)index) ||
	    nla_put(ev.msg, VO80211_PMKSA_CANDIDATE_BSSID, ETH_ALEN, bssid) ||
	    (preauth && nla_put_flag(ev.msg, VO80211_PMKSA_CANDIDATE_PREAUTH))) {
		ev_drop(&ev);
		return;
	}
	nla_nest_end(ev.msg, attr);
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_ch_switch_notify(cfg80211_rdev *, net_device *dev, chan_def *chandef, gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_CHANNEL_SWITCH_NOTIFY))
		return;
	if (!put_ifindex(ev.msg, dev) || vo80211_send_chandef(ev.msg, chandef)) {
		ev_drop(&ev);
		return;
	}
	ev_multicast(&ev, &vo80211_mlme_mcgrp, gfp);
}

void vo80211_radar_notify(cfg80211_rdev *rdev, chan_def *chandef, radar_event event_type, net_device *netdev,
			  gfp_t gfp)
{
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_RADAR_DETECT))
		return;
	if (!put_wiphy(ev.msg, rdev) ||
	    (netdev && (!put_ifindex(ev.msg, netdev) ||
			nla_put_u64(ev.msg, VO80211_ATTR_WDEV_ID, vo80211_wdev_id(netdev->ieee80211_ptr)))) ||
	    nla_put_u32(ev.msg, VO80211_ATTR_RADAR_EVENT, event_type) || vo80211_send_chandef(ev.msg, chandef)) {
		ev_drop(&ev);
		return;
	}
	ev_multicast_checked(&ev, &vo80211_mlme_mcgrp, gfp);
}

void cfg80211_probe_status(net_device *dev, const u8 *addr, u64 cookie, bool acked, gfp_t gfp)
{
	cfg80211_rdev *rdev = wiphy_to_dev(dev->ieee80211_ptr->wiphy);
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_PROBE_CLIENT))
		return;
	if (!put_w_i(ev.msg, rdev, dev) || !put_mac(ev.msg, addr) || nla_put_u64(ev.msg, VO80211_ATTR_COOKIE, cookie) ||
	    (acked && nla_put_flag(ev.msg, VO80211_ATTR_ACK))) {
		ev_drop(&ev);
		return;
	}
	ev_multicast_checked(&ev, &vo80211_mlme_mcgrp, gfp);
}

void cfg80211_tdls_oper_request(net_device *dev, const u8 *peer, u32 oper, u16 reason_code, gfp_t gfp)
{
	cfg80211_rdev *rdev = wiphy_to_dev(dev->ieee80211_ptr->wiphy);
	event ev;
	if (!ev_start(&ev, NLMSG_DEFAULT_SIZE, gfp, VO80211_CMD_TDLS_OPER))
		return;
	if (!put_w_i(ev.msg, rdev, dev) || nla_put_u8(ev.msg, VO80211_ATTR_TDLS_OPERATION, (u8)oper) ||
	    !put_mac(ev.msg, peer) || (reason_code && nla_put_u16(ev.msg, VO80211_ATTR_REASON_CODE, reason_code))) {
		ev_drop(&ev);
		return;
	}
	ev_multicast_checked(&ev, &vo80211_mlme_mcgrp, gfp);
}

void cfg80211_report_obss_beacon(wiphy *wiphy, const u8 *frame, size_t len, int freq, int sig_dbm)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	guard<bh_disabled> g;
	for (list_head *l = rdev->beacon_registrations.next; l != &rdev->beacon_registrations; l = l->next) {
		beacon_registration *reg = container_of(l, beacon_registration, list);
		event ev;
		if (!ev_start(&ev, len + 100, GFP_ATOMIC, VO80211_CMD_FRAME))
			break;
		if (!put_wiphy(ev.msg, rdev) || (freq && nla_put_u32(ev.msg, VO80211_ATTR_FREQUENCY, (u32)freq)) ||
		    (sig_dbm && nla_put_u32(ev.msg, VO80211_ATTR_RX_SIGNAL_DBM, (u32)sig_dbm)) ||
		    nla_put(ev.msg, VO80211_ATTR_FRAME, (int)len, frame)) {
			ev_drop(&ev);
			break;
		}
		ev_unicast(&ev, reg->nlportid);
	}
}

int cfg80211_external_auth_request(net_device *dev, external_auth_params *params, gfp_t gfp)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	if (!rdev->ext_auth_owner_nlportid || rdev->ext_auth_owner_wdev != wdev)
		return -EINVAL;
	event ev;
	ev.msg = nlmsg_new(NLMSG_DEFAULT_SIZE, gfp);
	if (!ev.msg)
		return -ENOMEM;
	ev.hdr = vo80211hdr_put(ev.msg, 0, 0, 0, VO80211_CMD_EXTERNAL_AUTH);
	if (!ev.hdr || !put_w_i(ev.msg, rdev, dev) ||
	    nla_put_u32(ev.msg, VO80211_ATTR_AKM_SUITES, params->key_mgmt_suite) ||
	    nla_put_u32(ev.msg, VO80211_ATTR_EXTERNAL_AUTH_ACTION, params->action) ||
	    nla_put(ev.msg, VO80211_ATTR_BSSID, ETH_ALEN, params->bssid) ||
	    nla_put(ev.msg, VO80211_ATTR_SSID, params->ssid_len, params->ssid)) {
		nlmsg_free(ev.msg);
		return -ENOBUFS;
	}
	ev_unicast(&ev, rdev->ext_auth_owner_nlportid);
	return 0;
}

bool vo80211_unexpected_frame(net_device *dev, const u8 *addr, gfp_t gfp)
{
	return unexpected_frame(dev, VO80211_CMD_UNEXPECTED_FRAME, addr, gfp);
}

bool vo80211_unexpected_4addr_frame(net_device *dev, const u8 *addr, gfp_t gfp)
{
	return unexpected_frame(dev, VO80211_CMD_UNEXPECTED_4ADDR_FRAME, addr, gfp);
}
