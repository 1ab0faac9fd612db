/*
 * vo80211 command tests' fixture (wlnlt::): a recording radio driver
 * (`radio`: a device on the core's list with a 2.4 GHz band of four channels, the
 * last disabled, eight legacy rates and HT MCS 0-15, and a 5 GHz band of
 * two channels, the second a radar channel, four rates and no HT; every
 * operation the commands reach counts its calls, keeps what it was given
 * and answers `result`), interfaces on it (`iface`: a net device with its
 * wireless_dev, up unless asked), and a generic-netlink
 * client of the family (`client`, `req`: requests built attribute by
 * attribute, the reply kept, the acknowledgement's error returned).
 */
#pragma once

#include <net/genetlink.h>
#include <net/wireless.h>
#include <qarno/netdevice.h>
#include <qarno/etherdevice.h>
#include <qarno/irqflags.h>
#include <qarno/netif.h>
#include <qarno/kernel.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vo80211.h>
#include <qarno/workqueue.h>
#include "net/wireless/core.h"
#include "tests/net/netlink/netlink_fixture.h"
#include "tests/ktest/irqs_on.h"

namespace wlnlt {

constexpr u32 CIPHER_WEP40 = 0x000fac01, CIPHER_TKIP = 0x000fac02, CIPHER_CCMP = 0x000fac04,
	      CIPHER_WEP104 = 0x000fac05;

/* What the driver was asked, per radio. */
struct record {
	int result; /* what every operation answers */
	int start_ap, change_beacon, change_bss, set_mac_acl, radar, get_mesh_config, update_mesh_config;
	int scan, sched_scan_start, sched_scan_stop, auth, assoc, deauth, disassoc, connect, disconnect;
	int join_ibss, leave_ibss, set_pmksa, del_pmksa, flush_pmksa, external_auth, roc, cancel_roc;
	int mgmt_tx, mgmt_tx_cancel, set_power_mgmt, cqm_rssi, cqm_txe, bitrates, tdls_mgmt, tdls_oper;
	int probe_client, rekey, frame_register, stop_ap, join_mesh, leave_mesh;

	/* start_ap */
	int beacon_interval, dtim_period, hidden_ssid, n_acl, acl_policy;
	u32 auth_type, ap_freq;
	u8 ssid[33];
	int ssid_len;
	/* change_bss */
	bss_parameters bss;
	/* update_mesh_config and join_mesh */
	u32 mesh_mask;
	mesh_config mesh_cfg;
	u16 mesh_beacon_interval;
	u8 mesh_dtim_period;
	size_t mesh_ie_len;
	/* scan and sched_scan_start */
	scan_request *scan_req;
	u32 scan_freqs[8];
	int scan_n_channels, scan_n_ssids;
	u32 scan_flags, scan_rates[IEEE80211_NUM_BANDS];
	s32 rssi_thold;
	int n_match_sets;
	/* connect and ibss */
	u32 connect_auth_type, connect_flags;
	int connect_n_pairwise;
	u16 disconnect_reason;
	u16 ibss_beacon_interval;
	/* pmksa, external_auth */
	u8 pmkid[16];
	external_auth_params ext_auth;
	/* frames, channels, power */
	unsigned int mgmt_wait, roc_duration;
	size_t mgmt_len;
	bool mgmt_dont_wait;
	bool ps_enabled;
	s32 rssi_threshold;
	u32 rssi_hysteresis;
	bitrate_mask mask;
	gtk_rekey_data rekey_data;
	u64 cookie;

	/* dump_survey: the entries, in position order */
	survey_info surveys[4];
	int n_surveys;
};

inline record *rec_of(wiphy *w) { return (record *)wiphy_priv(w); }

/* The operations; each counts, keeps and answers record::result. */
namespace ops {

inline int start_ap(wiphy *w, net_device *, ap_settings *s)
{
	record *r = rec_of(w);
	r->start_ap++;
	r->beacon_interval = s->beacon_interval;
	r->dtim_period = s->dtim_period;
	r->hidden_ssid = (int)s->hidden_ssid;
	r->auth_type = s->auth_type;
	r->ap_freq = s->chandef.chan ? s->chandef.chan->center_freq : 0;
	r->ssid_len = (int)s->ssid_len;
	memcpy(r->ssid, s->ssid, s->ssid_len);
	r->n_acl = s->acl ? s->acl->n_acl_entries : -1;
	return r->result;
}
inline int change_beacon(wiphy *w, net_device *, beacon_data *) { return rec_of(w)->change_beacon++, rec_of(w)->result; }
inline int stop_ap(wiphy *w, net_device *) { return rec_of(w)->stop_ap++, rec_of(w)->result; }
inline int change_bss(wiphy *w, net_device *, bss_parameters *p)
{
	rec_of(w)->change_bss++;
	rec_of(w)->bss = *p;
	return rec_of(w)->result;
}
inline int set_mac_acl(wiphy *w, net_device *, const mac_acl *acl)
{
	rec_of(w)->set_mac_acl++;
	rec_of(w)->n_acl = acl->n_acl_entries;
	rec_of(w)->acl_policy = (int)acl->acl_policy;
	return rec_of(w)->result;
}
inline int radar(wiphy *w, net_device *, chan_def *) { return rec_of(w)->radar++, rec_of(w)->result; }
inline int get_mesh_config(wiphy *w, net_device *, mesh_config *c)
{
	rec_of(w)->get_mesh_config++;
	*c = rec_of(w)->mesh_cfg;
	return rec_of(w)->result;
}
inline int update_mesh_config(wiphy *w, net_device *, u32 mask, const mesh_config *c)
{
	rec_of(w)->update_mesh_config++;
	rec_of(w)->mesh_mask = mask;
	rec_of(w)->mesh_cfg = *c;
	return rec_of(w)->result;
}
inline int join_mesh(wiphy *w, net_device *, const mesh_config *c, const mesh_setup *s)
{
	record *r = rec_of(w);
	r->join_mesh++;
	r->mesh_cfg = *c;
	r->mesh_beacon_interval = s->beacon_interval;
	r->mesh_dtim_period = s->dtim_period;
	r->mesh_ie_len = s->ie_len;
	return r->result;
}
inline int leave_mesh(wiphy *w, net_device *) { return rec_of(w)->leave_mesh++, rec_of(w)->result; }
inline int scan(wiphy *w, scan_request *req)
{
	record *r = rec_of(w);
	r->scan++;
	r->scan_n_channels = (int)req->n_channels;
	for (u32 i = 0; i < req->n_channels && i < 8; i++)
		r->scan_freqs[i] = req->channels[i]->center_freq;
	r->scan_n_ssids = req->n_ssids;
	r->scan_flags = req->flags;
	memcpy(r->scan_rates, req->rates, sizeof(r->scan_rates));
	if (!r->result)
		r->scan_req = req;
	return r->result;
}
inline int sched_scan_start(wiphy *w, net_device *, sched_scan_request *req)
{
	record *r = rec_of(w);
	r->sched_scan_start++;
	r->rssi_thold = req->rssi_thold;
	r->n_match_sets = req->n_match_sets;
	r->scan_n_channels = (int)req->n_channels;
	return r->result;
}
inline int sched_scan_stop(wiphy *w, net_device *) { return rec_of(w)->sched_scan_stop++, rec_of(w)->result; }
inline int auth(wiphy *w, net_device *, auth_request *) { return rec_of(w)->auth++, rec_of(w)->result; }
inline int assoc(wiphy *w, net_device *, assoc_request *) { return rec_of(w)->assoc++, rec_of(w)->result; }
inline int deauth(wiphy *w, net_device *, deauth_request *) { return rec_of(w)->deauth++, rec_of(w)->result; }
inline int disassoc(wiphy *w, net_device *, disassoc_request *) { return rec_of(w)->disassoc++, rec_of(w)->result; }
inline int connect(wiphy *w, net_device *, connect_params *p)
{
	record *r = rec_of(w);
	r->connect++;
	r->connect_auth_type = p->auth_type;
	r->connect_flags = p->flags;
	r->connect_n_pairwise = p->crypto.n_ciphers_pairwise;
	return r->result;
}
inline int disconnect(wiphy *w, net_device *, u16 reason)
{
	rec_of(w)->disconnect++;
	rec_of(w)->disconnect_reason = reason;
	return rec_of(w)->result;
}
inline int join_ibss(wiphy *w, net_device *, ibss_params *p)
{
	rec_of(w)->join_ibss++;
	rec_of(w)->ibss_beacon_interval = p->beacon_interval;
	return rec_of(w)->result;
}
inline int leave_ibss(wiphy *w, net_device *) { return rec_of(w)->leave_ibss++, rec_of(w)->result; }
inline int set_pmksa(wiphy *w, net_device *, pmksa *p)
{
	rec_of(w)->set_pmksa++;
	memcpy(rec_of(w)->pmkid, p->pmkid, 16);
	return rec_of(w)->result;
}
inline int del_pmksa(wiphy *w, net_device *, pmksa *) { return rec_of(w)->del_pmksa++, rec_of(w)->result; }
inline int flush_pmksa(wiphy *w, net_device *) { return rec_of(w)->flush_pmksa++, rec_of(w)->result; }
inline int external_auth(wiphy *w, net_device *, external_auth_params *p)
{
	rec_of(w)->external_auth++;
	rec_of(w)->ext_auth = *p;
	return rec_of(w)->result;
}
inline int roc(wiphy *w, wireless_dev *, ieee80211_channel *, unsigned int duration, u64 *cookie)
{
	rec_of(w)->roc++;
	rec_of(w)->roc_duration = duration;
	*cookie = rec_of(w)->cookie;
	return rec_of(w)->result;
}
inline int cancel_roc(wiphy *w, wireless_dev *, u64) { return rec_of(w)->cancel_roc++, rec_of(w)->result; }
inline int mgmt_tx(wiphy *w, wireless_dev *, ieee80211_channel *, bool, unsigned int wait, const u8 *, size_t len,
		   bool, bool dont_wait, u64 *cookie)
{
	record *r = rec_of(w);
	r->mgmt_tx++;
	r->mgmt_wait = wait;
	r->mgmt_len = len;
	r->mgmt_dont_wait = dont_wait;
	*cookie = r->cookie;
	return r->result;
}
inline int mgmt_tx_cancel(wiphy *w, wireless_dev *, u64) { return rec_of(w)->mgmt_tx_cancel++, rec_of(w)->result; }
inline int set_power_mgmt(wiphy *w, net_device *, bool enabled, int)
{
	rec_of(w)->set_power_mgmt++;
	rec_of(w)->ps_enabled = enabled;
	return rec_of(w)->result;
}
inline int cqm_rssi(wiphy *w, net_device *, s32 thold, u32 hyst)
{
	rec_of(w)->cqm_rssi++;
	rec_of(w)->rssi_threshold = thold;
	rec_of(w)->rssi_hysteresis = hyst;
	return rec_of(w)->result;
}
inline int cqm_txe(wiphy *w, net_device *, u32, u32, u32) { return rec_of(w)->cqm_txe++, rec_of(w)->result; }
inline int bitrate_mask_op(wiphy *w, net_device *, const u8 *, const bitrate_mask *m)
{
	rec_of(w)->bitrates++;
	rec_of(w)->mask = *m;
	return rec_of(w)->result;
}
inline int tdls_mgmt(wiphy *w, net_device *, u8 *, u8, u8, u16, const u8 *, size_t)
{
	return rec_of(w)->tdls_mgmt++, rec_of(w)->result;
}
inline int tdls_oper(wiphy *w, net_device *, u8 *, u32) { return rec_of(w)->tdls_oper++, rec_of(w)->result; }
inline int probe_client(wiphy *w, net_device *, const u8 *, u64 *cookie)
{
	rec_of(w)->probe_client++;
	*cookie = rec_of(w)->cookie;
	return rec_of(w)->result;
}
inline int rekey(wiphy *w, net_device *, gtk_rekey_data *d)
{
	rec_of(w)->rekey++;
	rec_of(w)->rekey_data = *d;
	return rec_of(w)->result;
}
inline void frame_register(wiphy *w, wireless_dev *, u16, bool) { rec_of(w)->frame_register++; }
inline int dump_survey(wiphy *w, net_device *, int idx, survey_info *info)
{
	record *r = rec_of(w);
	if (idx >= r->n_surveys)
		return -ENOENT;
	*info = r->surveys[idx];
	return 0;
}

} // namespace ops

inline const cfg80211_ops radio_ops = {
	.start_ap = ops::start_ap,
	.change_beacon = ops::change_beacon,
	.stop_ap = ops::stop_ap,
	.get_mesh_config = ops::get_mesh_config,
	.update_mesh_config = ops::update_mesh_config,
	.join_mesh = ops::join_mesh,
	.leave_mesh = ops::leave_mesh,
	.change_bss = ops::change_bss,
	.scan = ops::scan,
	.auth = ops::auth,
	.assoc = ops::assoc,
	.deauth = ops::deauth,
	.disassoc = ops::disassoc,
	.connect = ops::connect,
	.disconnect = ops::disconnect,
	.join_ibss = ops::join_ibss,
	.leave_ibss = ops::leave_ibss,
	.set_bitrate_mask = ops::bitrate_mask_op,
	.dump_survey = ops::dump_survey,
	.set_pmksa = ops::set_pmksa,
	.del_pmksa = ops::del_pmksa,
	.flush_pmksa = ops::flush_pmksa,
	.remain_on_channel = ops::roc,
	.cancel_remain_on_channel = ops::cancel_roc,
	.mgmt_tx = ops::mgmt_tx,
	.mgmt_tx_cancel_wait = ops::mgmt_tx_cancel,
	.set_power_mgmt = ops::set_power_mgmt,
	.set_cqm_rssi_config = ops::cqm_rssi,
	.set_cqm_txe_config = ops::cqm_txe,
	.mgmt_frame_register = ops::frame_register,
	.sched_scan_start = ops::sched_scan_start,
	.sched_scan_stop = ops::sched_scan_stop,
	.set_rekey_data = ops::rekey,
	.tdls_mgmt = ops::tdls_mgmt,
	.tdls_oper = ops::tdls_oper,
	.probe_client = ops::probe_client,
	.set_mac_acl = ops::set_mac_acl,
	.start_radar_detection = ops::radar,
	.external_auth = ops::external_auth,
};

/* The radio's bands, copied per radio (the core writes into channels). */
struct bands {
	ieee80211_channel ch24[4], ch5[2];
	supported_rate r24[8], r5[4];
	supported_band b24, b5;
};

inline const u32 radio_ciphers[] = { CIPHER_WEP40, CIPHER_WEP104, CIPHER_TKIP, CIPHER_CCMP };

/* Every management subtype both ways for every type. */
inline const mgmt_stypes radio_stypes[VO80211_IFTYPE_MAX + 1] = {
	{ 0xffff, 0xffff }, { 0xffff, 0xffff }, { 0xffff, 0xffff }, { 0xffff, 0xffff }, { 0xffff, 0xffff },
	{ 0xffff, 0xffff }, { 0xffff, 0xffff }, { 0xffff, 0xffff }, { 0xffff, 0xffff }, { 0xffff, 0xffff },
	{ 0xffff, 0xffff },
};

/*
 * A radio: the registry record as the core builds it, put on the device
 * list directly (its record in the driver area), so that only vo80211
 * and what it calls are under test.
 */
/* Interrupts on while a radio lives: bottom-half sections end with them on. */
using irqs_on = kt_irqs_on;

/* Up to four interfaces of any type on up to two channels. */
inline const iface_limit radio_limits[] = { { 4, 0x7fe } };
inline const iface_combination radio_combination = { radio_limits, 2, 4, 1, false, 0 };

struct radio {
	irqs_on on;
	cfg80211_rdev *rd = nullptr;
	wiphy *w = nullptr;
	bands *b = nullptr;
	int err = 0;
	char name[16];

	/* extra_flags and features on top of the default description. */
	explicit radio(u32 extra_flags = 0, u32 features = 0, u16 max_acl = 2)
	{
		static int next_idx = 40;
		rd = (cfg80211_rdev *)kmalloc(sizeof(cfg80211_rdev) + sizeof(record), GFP_KERNEL | __GFP_ZERO);
		b = (bands *)kmalloc(sizeof(bands), GFP_KERNEL | __GFP_ZERO);
		if (!rd || !b) {
			err = -ENOMEM;
			return;
		}
		rd->ops = &radio_ops;
		rd->wiphy_idx = next_idx++;
		mutex_init(&rd->mtx);
		mutex_init(&rd->devlist_mtx);
		mutex_init(&rd->sched_scan_mtx);
		INIT_LIST_HEAD(&rd->wdev_list);
		INIT_LIST_HEAD(&rd->beacon_registrations);
		INIT_LIST_HEAD(&rd->bss_list);
		INIT_WORK(&rd->scan_done_wk, __cfg80211_scan_done);
		INIT_WORK(&rd->sched_scan_results_wk, __cfg80211_sched_scan_results);
		w = &rd->wiphy;
		snprintf(name, sizeof(name), "phy%d", rd->wiphy_idx);
		w->dev.init_name = name;

		static const u16 f24[4] = { 2412, 2437, 2462, 2484 }, f5[2] = { 5180, 5260 };
		static const u16 rates24[8] = { 10, 20, 55, 110, 60, 120, 240, 540 }, rates5[4] = { 60, 120, 240, 540 };
		for (int i = 0; i < 4; i++)
			b->ch24[i].center_freq = f24[i];
		b->ch24[3].flags = IEEE80211_CHAN_DISABLED;
		for (int i = 0; i < 2; i++) {
			b->ch5[i].center_freq = f5[i];
			b->ch5[i].band = IEEE80211_BAND_5GHZ;
		}
		b->ch5[1].flags = IEEE80211_CHAN_RADAR;
		for (int i = 0; i < 8; i++)
			b->r24[i].bitrate = rates24[i];
		for (int i = 0; i < 4; i++)
			b->r5[i].bitrate = rates5[i];
		b->b24 = { b->ch24, b->r24, IEEE80211_BAND_2GHZ, 4, 8, {}, {} };
		b->b24.ht_cap.ht_supported = true;
		b->b24.ht_cap.mcs.rx_mask[0] = 0xff;
		b->b24.ht_cap.mcs.rx_mask[1] = 0xff;
		b->b5 = { b->ch5, b->r5, IEEE80211_BAND_5GHZ, 2, 4, {}, {} };
		w->bands[IEEE80211_BAND_2GHZ] = &b->b24;
		w->bands[IEEE80211_BAND_5GHZ] = &b->b5;

		static const u8 addr[ETH_ALEN] = { 0x02, 0, 0, 0, 0x10, 0 };
		memcpy(w->perm_addr, addr, ETH_ALEN);
		w->interface_modes = 1u << VO80211_IFTYPE_ADHOC | 1u << VO80211_IFTYPE_STATION | 1u << VO80211_IFTYPE_AP |
				     1u << VO80211_IFTYPE_MESH_POINT | 1u << VO80211_IFTYPE_P2P_CLIENT |
				     1u << VO80211_IFTYPE_P2P_GO;
		w->flags = WIPHY_FLAG_HAVE_AP_SME | WIPHY_FLAG_SUPPORTS_SCHED_SCAN | WIPHY_FLAG_OFFCHAN_TX |
			   WIPHY_FLAG_HAS_REMAIN_ON_CHANNEL | WIPHY_FLAG_REPORTS_OBSS | WIPHY_FLAG_SUPPORTS_TDLS |
			   extra_flags;
		w->features = features;
		w->signal_type = CFG80211_SIGNAL_TYPE_MBM;
		w->cipher_suites = radio_ciphers;
		w->n_cipher_suites = 4;
		w->max_scan_ssids = 4;
		w->max_scan_ie_len = 100;
		w->max_sched_scan_ssids = 2;
		w->max_match_sets = 2;
		w->max_sched_scan_ie_len = 50;
		w->max_acl_mac_addrs = max_acl;
		w->max_remain_on_channel_duration = 5000;
		w->mgmt_stypes = radio_stypes;
		w->iface_combinations = &radio_combination;
		w->n_iface_combinations = 1;
		w->retry_short = 7;
		w->retry_long = 4;
		w->frag_threshold = (u32)-1;
		w->rts_threshold = (u32)-1;
		rec_of(w)->cookie = 0x1122334455667788ull;
		mutex_lock(&cfg80211_mutex);
		list_add(&rd->list, &cfg80211_rdev_list);
		cfg80211_rdev_list_generation++;
		mutex_unlock(&cfg80211_mutex);
	}
	~radio()
	{
		if (rd && !err) {
			mutex_lock(&cfg80211_mutex);
			list_del(&rd->list);
			cfg80211_rdev_list_generation++;
			mutex_unlock(&cfg80211_mutex);
			/* The table's entries, as the device's release drops them. */
			cfg80211_internal_bss *bss, *tmp;
			list_for_each_entry_safe(bss, tmp, &rd->bss_list, list)
				cfg80211_put_bss(w, &bss->pub);
			while (!list_empty(&rd->beacon_registrations)) {
				list_head *r = rd->beacon_registrations.next;
				list_del(r);
				kfree(container_of(r, beacon_registration, list));
			}
		}
		kfree(rd);
		kfree(b);
	}
	radio(const radio &) = delete;
	radio &operator=(const radio &) = delete;

	record &rec() const { return *rec_of(w); }
	int idx() const { return rd->wiphy_idx; }
	cfg80211_rdev *rdev() const { return rd; }
};

/*
 * An interface of a radio on a registered net device, up unless asked.
 * The device is registered before it points at its wireless_dev, so the
 * core's notifier leaves the interface to the test.
 */
struct iface {
	radio &r;
	net_device *dev = nullptr;
	wireless_dev *wd = nullptr;
	int err = 0;

	static int drop(skbuff *skb, net_device *)
	{
		kfree_skb(skb);
		return NETDEV_TX_OK;
	}

	iface(radio &rad, u32 type, bool up = true) : r(rad)
	{
		static u8 next = 1;
		dev = alloc_netdev(sizeof(wireless_dev), "wlt%d", ether_setup);
		if (!dev) {
			err = -ENOMEM;
			return;
		}
		static const net_device_ops nops = { .ndo_start_xmit = drop };
		dev->netdev_ops = &nops;
		wd = (wireless_dev *)netdev_priv(dev);
		const u8 addr[ETH_ALEN] = { 0x02, 0, 0, 0, 0x20, next++ };
		memcpy(dev->dev_addr, addr, ETH_ALEN);
		err = register_netdev(dev);
		if (err)
			return;
		wd->wiphy = r.w;
		wd->iftype = type;
		wd->netdev = dev;
		mutex_init(&wd->mtx);
		INIT_LIST_HEAD(&wd->mgmt_registrations);
		INIT_LIST_HEAD(&wd->event_list);
		wd->ps_timeout = -1;
		wd->wext.default_key = -1;
		wd->wext.default_mgmt_key = -1;
		mutex_lock(&r.rd->devlist_mtx);
		wd->identifier = ++r.rd->wdev_id;
		list_add(&wd->list, &r.rd->wdev_list);
		r.rd->devlist_generation++;
		mutex_unlock(&r.rd->devlist_mtx);
		dev->ieee80211_ptr = wd;
		if (up) {
			dev->flags |= IFF_UP;
			set_bit(__LINK_STATE_START, &dev->state);
		}
	}
	~iface()
	{
		if (!dev)
			return;
		if (!err) {
			finish_scans();
			mutex_lock(&r.rd->devlist_mtx);
			list_del(&wd->list);
			r.rd->devlist_generation++;
			mutex_unlock(&r.rd->devlist_mtx);
			while (!list_empty(&wd->mgmt_registrations)) {
				list_head *m = wd->mgmt_registrations.next;
				list_del(m);
				kfree(container_of(m, mgmt_registration, list));
			}
			dev->ieee80211_ptr = nullptr;
			dev->flags &= ~IFF_UP;
			clear_bit(__LINK_STATE_START, &dev->state);
			unregister_netdev(dev);
		}
		free_netdev(dev);
	}
	iface(const iface &) = delete;
	iface &operator=(const iface &) = delete;

	wireless_dev *wdev() const { return wd; }
	int ifindex() const { return dev->ifindex; }

	/* Ends the scans the test left with the driver, as the driver would. */
	void finish_scans()
	{
		if (r.rd->scan_req && r.rd->scan_req->wdev == wd) {
			cfg80211_scan_done(r.rd->scan_req, true);
			flush_workqueue(cfg80211_wq);
		}
		mutex_lock(&r.rd->sched_scan_mtx);
		if (r.rd->sched_scan_req && r.rd->sched_scan_req->dev == dev)
			__cfg80211_stop_sched_scan(r.rd, true);
		mutex_unlock(&r.rd->sched_scan_mtx);
	}
};

/* Request and reply buffers: too large for the board's kernel stack. */
alignas(4) inline unsigned char req_buf[4096];
alignas(4) inline unsigned char reply_buf[16384];
alignas(4) inline unsigned char last_reply[4096];

/* A request, built attribute by attribute into req_buf. */
struct req {
	size_t len;
	size_t nests[4];
	int depth = 0;

	req(u16 family, u8 cmd, u16 flags = NLM_F_REQUEST | NLM_F_ACK)
	{
		auto *nlh = (nlmsg_header *)req_buf;
		memset(req_buf, 0, sizeof(req_buf));
		nlh->nlmsg_type = family;
		nlh->nlmsg_flags = flags;
		nlh->nlmsg_seq = 1;
		auto *g = (genlmsghdr *)(req_buf + NLMSG_HDRLEN);
		g->cmd = cmd;
		g->version = VO80211_GENL_VERSION;
		len = NLMSG_HDRLEN + GENL_HDRLEN;
	}
	req &put(int type, const void *data, int n)
	{
		auto *a = (nlattr *)(req_buf + len);
		a->nla_type = (u16)type;
		a->nla_len = (u16)(NLA_HDRLEN + n);
		if (n)
			memcpy(req_buf + len + NLA_HDRLEN, data, (size_t)n);
		len += (size_t)NLA_ALIGN(NLA_HDRLEN + n);
		return *this;
	}
	req &u8_(int type, u8 v) { return put(type, &v, 1); }
	req &u16_(int type, u16 v) { return put(type, &v, 2); }
	req &u32_(int type, u32 v) { return put(type, &v, 4); }
	req &u64_(int type, u64 v) { return put(type, &v, 8); }
	req &flag(int type) { return put(type, nullptr, 0); }
	req &ifindex(const iface &i) { return u32_(VO80211_ATTR_INTERFACE_INDEX, (u32)i.ifindex()); }
	req &nest(int type)
	{
		nests[depth++] = len;
		return put(type, nullptr, 0);
	}
	req &end()
	{
		size_t at = nests[--depth];
		((nlattr *)(req_buf + at))->nla_len = (u16)(len - at);
		return *this;
	}
};

/* A socket of the generic protocol with the family's id. */
struct client {
	int fd;
	u16 family = 0;
	nlmsg_header *reply = nullptr; /* the last message other than the acknowledgement, in last_reply */

	client()
	{
		fd = (int)nlt::nl_socket(NETLINK_GENERIC, SOCK_DGRAM);
		nlt::nl_bind(fd, 0);
		family = resolve(VO80211_GENL_NAME);
	}
	~client() { nlt::nl_close(fd); }
	client(const client &) = delete;
	client &operator=(const client &) = delete;

	u32 portid() const { return nlt::nl_portid(fd); }

	u16 resolve(const char *name)
	{
		req r(GENL_ID_CTRL, CTRL_CMD_GETFAMILY);
		((genlmsghdr *)(req_buf + NLMSG_HDRLEN))->version = 1;
		r.put(CTRL_ATTR_FAMILY_NAME, name, (int)strlen(name) + 1);
		if (call(r) || !reply)
			return 0;
		const nlattr *id = attr(CTRL_ATTR_FAMILY_ID);
		return id ? nla_get_u16(id) : 0;
	}

	/* Sends the request; the acknowledgement's error (0 when none came, as for a dump's end). */
	long call(req &r)
	{
		auto *nlh = (nlmsg_header *)req_buf;
		nlh->nlmsg_len = (u32)r.len;
		reply = nullptr;
		if (nlt::nl_send(fd, req_buf, r.len) != (long)r.len)
			return -1000;
		for (;;) {
			long got = nlt::nl_recv(fd, reply_buf, sizeof(reply_buf));
			if (got < (long)NLMSG_HDRLEN)
				return 0;
			int rem = (int)got;
			for (auto *m = (nlmsg_header *)reply_buf; nlmsg_ok(m, rem); m = nlmsg_next(m, &rem)) {
				if (m->nlmsg_type == NLMSG_ERROR)
					return *(int *)nlmsg_data(m);
				if (m->nlmsg_type == NLMSG_DONE)
					return *(int *)nlmsg_data(m);
				size_t n = m->nlmsg_len < sizeof(last_reply) ? m->nlmsg_len : sizeof(last_reply);
				memcpy(last_reply, m, n);
				reply = (nlmsg_header *)last_reply;
				if (on_message)
					on_message(m, ctx);
			}
		}
	}
	/* Each message of a dump or reply is handed here as it comes. */
	void (*on_message)(nlmsg_header *m, void *ctx) = nullptr;
	void *ctx = nullptr;

	u8 cmd() const { return reply ? ((genlmsghdr *)nlmsg_data(reply))->cmd : 0; }
	/* An attribute of the last reply. */
	const nlattr *attr(int type) const { return reply ? msg_attr(reply, type) : nullptr; }

	static const nlattr *msg_attr(const nlmsg_header *m, int type)
	{
		const u8 *at = (const u8 *)m + NLMSG_HDRLEN + GENL_HDRLEN;
		return nla_find((const nlattr *)at, (int)m->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN, type);
	}
};

/* An attribute inside a nest. */
inline const nlattr *nested(const nlattr *nest, int type)
{
	return nest ? nla_find((const nlattr *)nla_data(nest), nla_len(nest), type) : nullptr;
}

} // namespace wlnlt
