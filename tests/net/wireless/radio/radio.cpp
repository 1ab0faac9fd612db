/* The tests' radios and their medium (contract in radio.h). */
#include "tests/net/wireless/radio/radio.h"
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace wlradio {

namespace {

constexpr u16 ETH_P_EAPOL = 0x888e;
constexpr unsigned TIMEOUT_MS = 300;     /* an unanswered authentication or association */
constexpr unsigned BEACON_LOSS_MS = 400; /* a vanished access point: four beacons missed */
constexpr int HDR = 24, SNAP = 8;
constexpr size_t MAX_FRAME = 2400;

/* 1, 2, 5.5, 11, 6, 9, 12, 18, 24, 36, 48, 54 Mbit/s. */
constexpr u16 bitrates[N_RATES] = { 10, 20, 55, 110, 60, 90, 120, 180, 240, 360, 480, 540 };
constexpr u32 ciphers[] = { WLAN_CIPHER_SUITE_WEP40, WLAN_CIPHER_SUITE_WEP104, WLAN_CIPHER_SUITE_TKIP,
			    WLAN_CIPHER_SUITE_CCMP, WLAN_CIPHER_SUITE_AES_CMAC };

constexpr u16 ALL_STYPES = 0xffff;
/* Per interface type, in type order: what user space may send and ask to receive. */
constexpr u16 AP_RX = 1 << 0 | 1 << 2 | 1 << 4 | 1 << 10 | 1 << 11 | 1 << 12 | 1 << 13;
constexpr mgmt_stypes stypes[VO80211_IFTYPE_MAX + 1] = {
	{}, { ALL_STYPES, 1 << 13 }, { ALL_STYPES, 1 << 13 | 1 << 4 }, { ALL_STYPES, AP_RX }, {}, {}, {},
	{ ALL_STYPES, 1 << 13 }, { ALL_STYPES, 1 << 13 }, { ALL_STYPES, AP_RX }, {},
};

struct iface {
	wireless_dev wdev;
	radio *r;
};

struct air_frame {
	list_head list;
	medium *m;
	int from;      /* radio index, or -1 - source index */
	u16 freq;
	size_t len;
	u8 data[];
};

iface *iface_of(net_device *dev) { return static_cast<iface *>(netdev_priv(dev)); }
radio *radio_of_wiphy(wiphy *w) { return *static_cast<radio **>(wiphy_priv(w)); }

u64 tsf_now() { return u64(jiffies - INITIAL_JIFFIES) * 1000; }

u8 *put_mgmt_header(u8 *p, u16 stype, const u8 *da, const u8 *sa, const u8 *bssid)
{
	auto *h = reinterpret_cast<ieee80211_hdr_3addr *>(p);
	memset(h, 0, HDR);
	h->frame_control = IEEE80211_FTYPE_MGMT | stype;
	memcpy(h->addr1, da, ETH_ALEN);
	memcpy(h->addr2, sa, ETH_ALEN);
	memcpy(h->addr3, bssid, ETH_ALEN);
	return p + HDR;
}

u8 *put_ie(u8 *p, u8 id, const void *body, u8 len)
{
	p[0] = id;
	p[1] = len;
	memcpy(p + 2, body, len);
	return p + 2 + len;
}

u8 *put_rates(u8 *p)
{
	static constexpr u8 r[8] = { 0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24 };
	return put_ie(p, WLAN_EID_SUPP_RATES, r, sizeof(r));
}

u8 *put_u16(u8 *p, u16 v)
{
	p[0] = u8(v);
	p[1] = u8(v >> 8);
	return p + 2;
}

const u8 *own_addr(radio *r) { return r->ndev->dev_addr; }

/* The air */

void send_frame(medium *m, int from, u16 freq, const u8 *buf, size_t len)
{
	if (m->in_air >= m->air_limit) {
		m->lost++;
		return;
	}
	auto *f = static_cast<air_frame *>(kmalloc(sizeof(air_frame) + len, GFP_ATOMIC));
	if (!f) {
		m->lost++;
		return;
	}
	f->m = m;
	f->from = from;
	f->freq = freq;
	f->len = len;
	memcpy(f->data, buf, len);
	{
		guard<irqsave> g;
		list_add_tail(&f->list, &m->air);
		m->in_air++;
	}
	queue_delayed_work(system_wq, &m->deliver_work, m->delay);
}

void radio_send(radio *r, const u8 *buf, size_t len)
{
	if (r->vanished || !r->freq)
		return;
	r->tx_frames++;
	send_frame(r->m, r->index, r->freq, buf, len);
}

s32 signal_at(medium *m, int from, radio *to)
{
	if (from < 0)
		return m->sources[-1 - from].signal;
	return m->signal[from][to->index];
}

/* Beacons and probe responses */

size_t source_frame(const source *s, u16 stype, const u8 *da, bool with_ssid, u8 *buf)
{
	u8 *p = put_mgmt_header(buf, stype, da, s->bssid, s->bssid);
	u64 tsf = tsf_now();
	memcpy(p, &tsf, 8);
	p = put_u16(p + 8, s->beacon_int);
	p = put_u16(p, s->capability);
	p = put_ie(p, WLAN_EID_SSID, s->ssid, with_ssid ? s->ssid_len : 0);
	p = put_rates(p);
	u8 chan = u8(ieee80211_frequency_to_channel(s->freq));
	p = put_ie(p, WLAN_EID_DS_PARAMS, &chan, 1);
	memcpy(p, s->extra_ies, s->extra_len);
	return size_t(p + s->extra_len - buf);
}

/* An access point radio's probe response: its beacon as a probe response, with the probe-response elements. */
size_t ap_frame(const radio *ap, u16 stype, const u8 *da, u8 *buf)
{
	size_t len = ap->beacon_len;
	if (len < 36 || len + ap->proberesp_ies_len > MAX_FRAME)
		return 0;
	memcpy(buf, ap->beacon, len);
	auto *h = reinterpret_cast<ieee80211_hdr_3addr *>(buf);
	h->frame_control = IEEE80211_FTYPE_MGMT | stype;
	memcpy(h->addr1, da, ETH_ALEN);
	u64 tsf = tsf_now();
	memcpy(buf + HDR, &tsf, 8);
	if (stype == IEEE80211_STYPE_PROBE_RESP) {
		memcpy(buf + len, ap->proberesp_ies, ap->proberesp_ies_len);
		len += ap->proberesp_ies_len;
	}
	return len;
}

bool ssid_wanted(const scan_request *req, const u8 *ssid, u8 len)
{
	for (int i = 0; i < req->n_ssids; i++)
		if (req->ssids[i].ssid_len == 0 ||
		    (req->ssids[i].ssid_len == len && memcmp(req->ssids[i].ssid, ssid, len) == 0))
			return true;
	return false;
}

bool ssid_asked(const scan_request *req, const u8 *ssid, u8 len)
{
	for (int i = 0; i < req->n_ssids; i++)
		if (req->ssids[i].ssid_len == len && len && memcmp(req->ssids[i].ssid, ssid, len) == 0)
			return true;
	return false;
}

void hear_bss(radio *r, ieee80211_channel *chan, u8 *frame, size_t len, s32 signal)
{
	cfg80211_bss *bss = cfg80211_inform_bss_frame(r->wiphy, chan, reinterpret_cast<ieee80211_mgmt *>(frame), len,
						      signal, GFP_KERNEL);
	cfg80211_put_bss(r->wiphy, bss);
}

/* What a radio hears while it listens on chan during a scan: every network's beacon, and probe answers. */
void scan_channel(radio *r, ieee80211_channel *chan, const scan_request *req, u8 *buf)
{
	medium *m = r->m;
	static constexpr u8 bcast[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	bool active = req->n_ssids > 0 && !(chan->flags & IEEE80211_CHAN_PASSIVE_SCAN);
	for (int i = 0; i < m->n_sources; i++) {
		source *s = &m->sources[i];
		if (s->freq != chan->center_freq)
			continue;
		size_t len = source_frame(s, IEEE80211_STYPE_BEACON, bcast, !s->hidden, buf);
		hear_bss(r, chan, buf, len, s->signal);
		bool answer = s->hidden ? ssid_asked(req, s->ssid, s->ssid_len) : ssid_wanted(req, s->ssid, s->ssid_len);
		if (active && answer) {
			len = source_frame(s, IEEE80211_STYPE_PROBE_RESP, own_addr(r), true, buf);
			hear_bss(r, chan, buf, len, s->signal);
		}
	}
	for (int i = 0; i < m->n_radios; i++) {
		radio *ap = m->radios[i];
		if (!ap || ap == r || !ap->ap_running || ap->vanished || ap->freq != chan->center_freq)
			continue;
		size_t len = ap_frame(ap, active ? IEEE80211_STYPE_PROBE_RESP : IEEE80211_STYPE_BEACON, own_addr(r), buf);
		if (len)
			hear_bss(r, chan, buf, len, m->signal[ap->index][r->index]);
	}
}

void scan_step(work_item *w)
{
	radio *r = container_of(to_delayed_work(w), radio, scan_work);
	scan_request *req = r->scan;
	if (!req)
		return;
	u8 *buf = static_cast<u8 *>(kmalloc(MAX_FRAME, GFP_KERNEL));
	u16 home = r->freq;
	while (r->scan_pos < req->n_channels && !r->vanished) {
		ieee80211_channel *chan = req->channels[r->scan_pos++];
		if (buf)
			scan_channel(r, chan, req, buf);
		if (r->cfg.scan_dwell_ms && r->scan_pos < req->n_channels) {
			kfree(buf);
			queue_delayed_work(system_wq, &r->scan_work, msecs_to_jiffies(r->cfg.scan_dwell_ms));
			return;
		}
	}
	kfree(buf);
	r->freq = home;
	r->scan = nullptr;
	cfg80211_scan_done(req, r->vanished);
}

/* Station side */

void send_auth(radio *r, u16 alg, u16 transaction, u16 status, const u8 *da)
{
	u8 buf[HDR + 6];
	const u8 *bssid = r->ap_running ? own_addr(r) : da;
	u8 *p = put_mgmt_header(buf, IEEE80211_STYPE_AUTH, da, own_addr(r), bssid);
	p = put_u16(p, alg);
	p = put_u16(p, transaction);
	put_u16(p, status);
	radio_send(r, buf, sizeof(buf));
}

void send_deauth(radio *r, const u8 *da, const u8 *bssid, u16 reason, u16 stype = IEEE80211_STYPE_DEAUTH)
{
	u8 buf[HDR + 2];
	put_u16(put_mgmt_header(buf, stype, da, own_addr(r), bssid), reason);
	radio_send(r, buf, sizeof(buf));
}

void send_assoc_req(radio *r, const u8 *ie, size_t ie_len)
{
	u8 *buf = static_cast<u8 *>(kmalloc(MAX_FRAME, GFP_KERNEL));
	if (!buf)
		return;
	u8 *p = put_mgmt_header(buf, IEEE80211_STYPE_ASSOC_REQ, r->bssid, own_addr(r), r->bssid);
	u16 capa = WLAN_CAPABILITY_ESS | (r->privacy ? WLAN_CAPABILITY_PRIVACY : 0);
	p = put_u16(p, capa);
	p = put_u16(p, 10);
	u8 *ies = p;
	p = put_ie(p, WLAN_EID_SSID, r->ssid, r->ssid_len);
	p = put_rates(p);
	if (ie_len > size_t(MAX_IES - (p - ies)))
		ie_len = 0;
	memcpy(p, ie, ie_len);
	p += ie_len;
	r->req_ies_len = int(p - ies);
	memcpy(r->req_ies, ies, r->req_ies_len);
	radio_send(r, buf, size_t(p - buf));
	kfree(buf);
}

void start_timeout(radio *r) { queue_delayed_work(system_wq, &r->timeout_work, msecs_to_jiffies(TIMEOUT_MS)); }

void drop_assoc_bss(radio *r)
{
	if (r->assoc_bss) {
		cfg80211_put_bss(r->wiphy, r->assoc_bss);
		r->assoc_bss = nullptr;
	}
}

void timeout_fn(work_item *w)
{
	radio *r = container_of(to_delayed_work(w), radio, timeout_work);
	int state = r->state;
	if (state != radio::AUTHENTICATING && state != radio::ASSOCIATING)
		return;
	r->state = radio::IDLE;
	if (r->cfg.sme == sme_kind::connect) {
		cfg80211_connect_result(r->ndev, r->bssid, nullptr, 0, nullptr, 0, WLAN_STATUS_UNSPECIFIED_FAILURE,
					GFP_KERNEL);
	} else if (state == radio::AUTHENTICATING) {
		cfg80211_send_auth_timeout(r->ndev, r->bssid);
	} else {
		cfg80211_send_assoc_timeout(r->ndev, r->bssid);
		drop_assoc_bss(r);
	}
}

void loss_fn(work_item *w)
{
	radio *r = container_of(to_delayed_work(w), radio, loss_work);
	if (r->state != radio::ASSOCIATED)
		return;
	r->state = radio::IDLE;
	r->port_open = false;
	if (r->cfg.sme == sme_kind::connect) {
		cfg80211_disconnected(r->ndev, WLAN_REASON_DISASSOC_DUE_TO_INACTIVITY, nullptr, 0, GFP_KERNEL);
		return;
	}
	/* The MLME hears of it as a deauthentication from the access point. */
	u8 buf[HDR + 2];
	put_u16(put_mgmt_header(buf, IEEE80211_STYPE_DEAUTH, own_addr(r), r->bssid, r->bssid),
		WLAN_REASON_DISASSOC_DUE_TO_INACTIVITY);
	cfg80211_send_deauth(r->ndev, buf, sizeof(buf));
}

void sta_rx_auth(radio *r, const u8 *f, size_t len)
{
	if (len < HDR + 6 || r->state != radio::AUTHENTICATING || !ether_addr_equal(f + 16, r->bssid))
		return;
	cancel_delayed_work(&r->timeout_work);
	u16 status = u16(f[28] | f[29] << 8);
	if (r->cfg.sme == sme_kind::mlme) {
		r->state = radio::IDLE;
		cfg80211_send_rx_auth(r->ndev, f, len);
		return;
	}
	if (status != WLAN_STATUS_SUCCESS) {
		r->state = radio::IDLE;
		cfg80211_connect_result(r->ndev, r->bssid, nullptr, 0, nullptr, 0, status, GFP_KERNEL);
		return;
	}
	r->state = radio::ASSOCIATING;
	/* The connect request's elements were kept in req_ies. */
	u8 ies[MAX_IES];
	int n = r->req_ies_len;
	memcpy(ies, r->req_ies, n);
	send_assoc_req(r, ies, n);
	start_timeout(r);
}

void sta_rx_assoc_resp(radio *r, const u8 *f, size_t len)
{
	if (len < HDR + 6 || r->state != radio::ASSOCIATING || !ether_addr_equal(f + 16, r->bssid))
		return;
	cancel_delayed_work(&r->timeout_work);
	u16 status = u16(f[26] | f[27] << 8);
	r->state = status == WLAN_STATUS_SUCCESS ? radio::ASSOCIATED : radio::IDLE;
	r->port_open = r->state == radio::ASSOCIATED && !r->privacy;
	if (r->cfg.sme == sme_kind::mlme) {
		/* The report takes the association's reference. */
		cfg80211_bss *bss = r->assoc_bss;
		r->assoc_bss = nullptr;
		cfg80211_send_rx_assoc(r->ndev, bss, f, len);
		return;
	}
	cfg80211_connect_result(r->ndev, r->bssid, r->req_ies, size_t(r->req_ies_len), f + 30, len - 30, status,
				GFP_KERNEL);
}

void sta_rx_deauth(radio *r, const u8 *f, size_t len, bool disassoc)
{
	if (len < HDR + 2 || !ether_addr_equal(f + 16, r->bssid) || r->state == radio::IDLE)
		return;
	cancel_delayed_work(&r->timeout_work);
	bool was_associated = r->state == radio::ASSOCIATED;
	r->state = radio::IDLE;
	r->port_open = false;
	if (r->cfg.sme == sme_kind::mlme) {
		if (disassoc)
			cfg80211_send_disassoc(r->ndev, f, len);
		else
			cfg80211_send_deauth(r->ndev, f, len);
		return;
	}
	u16 reason = u16(f[24] | f[25] << 8);
	if (was_associated)
		cfg80211_disconnected(r->ndev, reason, nullptr, 0, GFP_KERNEL);
	else
		cfg80211_connect_result(r->ndev, r->bssid, nullptr, 0, nullptr, 0, WLAN_STATUS_UNSPECIFIED_FAILURE,
					GFP_KERNEL);
}

/* Access point side */

station *find_station(radio *r, const u8 *addr)
{
	for (station &s : r->stations)
		if (s.used && ether_addr_equal(s.addr, addr))
			return &s;
	return nullptr;
}

station *new_station(radio *r, const u8 *addr)
{
	station *s = find_station(r, addr);
	if (s)
		return s;
	for (station &n : r->stations)
		if (!n.used) {
			n = {};
			n.used = true;
			memcpy(n.addr, addr, ETH_ALEN);
			return &n;
		}
	return nullptr;
}

void forget_station(radio *r, station *s)
{
	bool was = s->associated;
	u8 addr[ETH_ALEN];
	memcpy(addr, s->addr, ETH_ALEN);
	*s = {};
	if (was)
		cfg80211_del_sta(r->ndev, addr, GFP_KERNEL);
}

void ap_rx_auth(radio *r, const u8 *f, size_t len)
{
	if (len < HDR + 6 || !ether_addr_equal(f + 16, own_addr(r)))
		return;
	u16 alg = u16(f[24] | f[25] << 8);
	station *s = new_station(r, f + 10);
	u16 status = !s ? WLAN_STATUS_UNSPECIFIED_FAILURE
			: alg == WLAN_AUTH_OPEN ? WLAN_STATUS_SUCCESS : WLAN_STATUS_NOT_SUPPORTED_AUTH_ALG;
	send_auth(r, alg, 2, status, f + 10);
}

void ap_rx_assoc_req(radio *r, const u8 *f, size_t len)
{
	/* A reassociation names the access point it leaves before its elements. */
	bool re = (f[0] & IEEE80211_FCTL_STYPE) == IEEE80211_STYPE_REASSOC_REQ;
	size_t fixed = HDR + (re ? 10 : 4);
	if (len < fixed || !ether_addr_equal(f + 16, own_addr(r)))
		return;
	station *s = find_station(r, f + 10);
	u16 status = s ? WLAN_STATUS_SUCCESS : WLAN_STATUS_UNSPECIFIED_FAILURE;
	u8 buf[HDR + 6 + 10];
	u8 *p = put_mgmt_header(buf, re ? IEEE80211_STYPE_REASSOC_RESP : IEEE80211_STYPE_ASSOC_RESP, f + 10, own_addr(r),
				own_addr(r));
	p = put_u16(p, WLAN_CAPABILITY_ESS | (r->ap_privacy ? WLAN_CAPABILITY_PRIVACY : 0));
	p = put_u16(p, status);
	u16 aid = s ? u16(1 + (s - r->stations)) : 0;
	p = put_u16(p, aid | 0xc000);
	p = put_rates(p);
	radio_send(r, buf, size_t(p - buf));
	if (!s)
		return;
	bool fresh = !s->associated;
	s->associated = true;
	s->authorized = !r->ap_privacy;
	s->aid = aid;
	s->since = jiffies;
	station_info sinfo = {};
	sinfo.filled = STATION_INFO_ASSOC_REQ_IES;
	sinfo.assoc_req_ies = f + fixed;
	sinfo.assoc_req_ies_len = len - fixed;
	if (fresh)
		cfg80211_new_sta(r->ndev, s->addr, &sinfo, GFP_KERNEL);
}

/* Data frames */

void deliver_up(radio *r, const u8 *da, const u8 *sa, const u8 *payload, size_t len)
{
	skbuff *skb = netdev_alloc_skb(r->ndev, unsigned(len + ETH_HLEN + 2));
	if (!skb) {
		r->dropped++;
		return;
	}
	skb_reserve(skb, 2);
	u8 *p = skb_put(skb, unsigned(len + 12));
	memcpy(p, da, ETH_ALEN);
	memcpy(p + 6, sa, ETH_ALEN);
	memcpy(p + 12, payload, len);
	skb->protocol = eth_type_trans(skb, r->ndev);
	r->ndev->stats.rx_packets++;
	r->ndev->stats.rx_bytes += skb->len;
	r->rx_frames++;
	netif_rx_ni(skb);
}

u16 ethertype_of(const u8 *snap) { return u16(snap[6] << 8 | snap[7]); }

void send_data(radio *r, u16 fc, const u8 *a1, const u8 *a2, const u8 *a3, const u8 *ethertype_and_payload,
	       size_t len)
{
	u8 *buf = static_cast<u8 *>(kmalloc(HDR + SNAP - 2 + len, GFP_ATOMIC));
	if (!buf) {
		r->dropped++;
		return;
	}
	auto *h = reinterpret_cast<ieee80211_hdr_3addr *>(buf);
	memset(h, 0, HDR);
	h->frame_control = fc;
	memcpy(h->addr1, a1, ETH_ALEN);
	memcpy(h->addr2, a2, ETH_ALEN);
	memcpy(h->addr3, a3, ETH_ALEN);
	memcpy(buf + HDR, rfc1042_header, 6);
	memcpy(buf + HDR + 6, ethertype_and_payload, len);
	radio_send(r, buf, HDR + 6 + len);
	kfree(buf);
}

void rx_data(radio *r, const u8 *f, size_t len)
{
	if (len < HDR + SNAP || memcmp(f + HDR, rfc1042_header, 6))
		return;
	u16 fc = u16(f[0] | f[1] << 8);
	bool eapol = ethertype_of(f + HDR) == ETH_P_EAPOL;
	const u8 *a1 = f + 4, *a2 = f + 10, *a3 = f + 16;
	const u8 *payload = f + HDR + 6;
	size_t plen = len - HDR - 6;
	if (r->ap_running) {
		if (!(fc & IEEE80211_FCTL_TODS) || !ether_addr_equal(a1, own_addr(r)))
			return;
		station *s = find_station(r, a2);
		if (!s || !s->associated || (!s->authorized && !eapol)) {
			r->dropped++;
			return;
		}
		s->rx_packets++;
		station *to = find_station(r, a3);
		if (to && to->associated) {
			/* Between two of its stations. */
			send_data(r, IEEE80211_FTYPE_DATA | IEEE80211_FCTL_FROMDS, a3, own_addr(r), a2, payload, plen);
			return;
		}
		if (is_multicast_ether_addr(a3))
			send_data(r, IEEE80211_FTYPE_DATA | IEEE80211_FCTL_FROMDS, a3, own_addr(r), a2, payload, plen);
		deliver_up(r, a3, a2, payload, plen);
		return;
	}
	if (r->ibss_joined) {
		/* A cell: neither DS bit, the cell's BSSID third. */
		if ((fc & (IEEE80211_FCTL_TODS | IEEE80211_FCTL_FROMDS)) || !ether_addr_equal(a3, r->bssid))
			return;
		deliver_up(r, a1, a2, payload, plen);
		return;
	}
	if (r->state != radio::ASSOCIATED || !(fc & IEEE80211_FCTL_FROMDS) || !ether_addr_equal(a2, r->bssid))
		return;
	if (!ether_addr_equal(a1, own_addr(r)) && !is_multicast_ether_addr(a1))
		return;
	if (!r->port_open && !eapol) {
		r->dropped++;
		return;
	}
	deliver_up(r, a1, a3, payload, plen);
}

void radio_rx(radio *r, const u8 *f, size_t len, s32 signal)
{
	if (len < HDR)
		return;
	u16 fc = u16(f[0] | f[1] << 8);
	const u8 *da = f + 4;
	if (!ether_addr_equal(da, own_addr(r)) && !is_multicast_ether_addr(da))
		return;
	if (ieee80211_is_data(fc)) {
		rx_data(r, f, len);
		return;
	}
	if (!ieee80211_is_mgmt(fc))
		return;
	u16 stype = fc & IEEE80211_FCTL_STYPE;
	if (r->ap_running) {
		switch (stype) {
		case IEEE80211_STYPE_AUTH:
			ap_rx_auth(r, f, len);
			return;
		case IEEE80211_STYPE_ASSOC_REQ:
		case IEEE80211_STYPE_REASSOC_REQ:
			ap_rx_assoc_req(r, f, len);
			return;
		case IEEE80211_STYPE_DEAUTH:
		case IEEE80211_STYPE_DISASSOC:
			if (station *s = find_station(r, f + 10))
				forget_station(r, s);
			return;
		}
	} else {
		switch (stype) {
		case IEEE80211_STYPE_AUTH:
			sta_rx_auth(r, f, len);
			return;
		case IEEE80211_STYPE_ASSOC_RESP:
		case IEEE80211_STYPE_REASSOC_RESP:
			sta_rx_assoc_resp(r, f, len);
			return;
		case IEEE80211_STYPE_DEAUTH:
			sta_rx_deauth(r, f, len, false);
			return;
		case IEEE80211_STYPE_DISASSOC:
			sta_rx_deauth(r, f, len, true);
			return;
		}
	}
	/* Anything else goes to the sockets that asked for it. */
	cfg80211_rx_mgmt(r->ndev->ieee80211_ptr, r->freq, signal, f, len, GFP_KERNEL);
}

/* A beacon source answers what is sent to it. */
void source_rx(medium *m, int idx, const u8 *f, size_t len)
{
	source *s = &m->sources[idx];
	if (len < HDR || !ether_addr_equal(f + 4, s->bssid))
		return;
	if (s->hook)
		s->hook(m, s, f, len);
	u16 fc = u16(f[0] | f[1] << 8);
	if (!ieee80211_is_mgmt(fc) || s->mute)
		return;
	u8 buf[HDR + 16];
	const u8 *sta = f + 10;
	switch (fc & IEEE80211_FCTL_STYPE) {
	case IEEE80211_STYPE_AUTH: {
		if (len < HDR + 6)
			return;
		s->auths++;
		u16 alg = u16(f[24] | f[25] << 8);
		s->last_auth_alg = alg;
		int idx = alg == WLAN_AUTH_LEAP ? 3 : alg < 3 ? alg : -1;
		u16 status = idx >= 0 ? s->auth_status[idx] : WLAN_STATUS_NOT_SUPPORTED_AUTH_ALG;
		u8 *p = put_mgmt_header(buf, IEEE80211_STYPE_AUTH, sta, s->bssid, s->bssid);
		p = put_u16(p, alg);
		p = put_u16(p, 2);
		put_u16(p, status);
		send_frame(m, -1 - idx, s->freq, buf, HDR + 6);
		return;
	}
	case IEEE80211_STYPE_ASSOC_REQ:
	case IEEE80211_STYPE_REASSOC_REQ: {
		s->assocs++;
		u8 *p = put_mgmt_header(buf, IEEE80211_STYPE_ASSOC_RESP, sta, s->bssid, s->bssid);
		p = put_u16(p, s->capability);
		p = put_u16(p, s->assoc_status);
		p = put_u16(p, 0xc001);
		p = put_rates(p);
		send_frame(m, -1 - idx, s->freq, buf, size_t(p - buf));
		return;
	}
	}
}

void deliver_fn(work_item *w)
{
	medium *m = container_of(to_delayed_work(w), medium, deliver_work);
	for (;;) {
		air_frame *f;
		{
			guard<irqsave> g;
			if (list_empty(&m->air))
				return;
			f = list_first_entry(&m->air, air_frame, list);
			list_del(&f->list);
			m->in_air--;
		}
		for (int i = 0; i < m->n_radios; i++) {
			radio *r = m->radios[i];
			if (r && i != f->from && !r->vanished && r->freq == f->freq)
				radio_rx(r, f->data, f->len, signal_at(m, f->from, r));
		}
		for (int i = 0; i < m->n_sources; i++)
			if (-1 - i != f->from && m->sources[i].freq == f->freq)
				source_rx(m, i, f->data, f->len);
		kfree(f);
	}
}

/* Driver operations */

int op_scan(wiphy *w, scan_request *req)
{
	radio *r = radio_of_wiphy(w);
	if (r->scan)
		return -EBUSY;
	if (r->vanished)
		return -ENODEV;
	r->scan = req;
	r->scan_pos = 0;
	memcpy(r->scan_rates, req->rates, sizeof(r->scan_rates));
	r->scans++;
	queue_delayed_work(system_wq, &r->scan_work, 0);
	return 0;
}

/* Starts joining bss: authentication first. */
void begin_join(radio *r, cfg80211_bss *bss, u16 alg)
{
	memcpy(r->bssid, bss->bssid, ETH_ALEN);
	r->freq = bss->channel->center_freq;
	r->auth_alg = alg;
	r->state = radio::AUTHENTICATING;
	send_auth(r, alg, 1, 0, r->bssid);
	start_timeout(r);
}

void note_join_key(radio *r, const u8 *key, u8 len)
{
	r->join_key_len = key && len <= sizeof(r->join_key) ? len : 0;
	if (r->join_key_len)
		memcpy(r->join_key, key, len);
}

int op_connect(wiphy *w, net_device *dev, connect_params *sme)
{
	radio *r = radio_of_wiphy(w);
	if (r->state != radio::IDLE)
		return -EALREADY;
	cfg80211_bss *bss = cfg80211_get_bss(w, sme->channel, sme->bssid, sme->ssid, sme->ssid_len,
					     WLAN_CAPABILITY_ESS, WLAN_CAPABILITY_ESS);
	if (!bss)
		return -ENOENT;
	r->ssid_len = u8(sme->ssid_len);
	memcpy(r->ssid, sme->ssid, sme->ssid_len);
	r->privacy = sme->privacy || sme->crypto.wpa_versions;
	note_join_key(r, sme->key, sme->key_len);
	/* A static WEP key needs no handshake. */
	if (sme->key_len)
		r->privacy = false;
	size_t n = sme->ie_len <= size_t(MAX_IES - 64) ? sme->ie_len : 0;
	memcpy(r->req_ies, sme->ie, n);
	r->req_ies_len = int(n);
	u16 alg = sme->auth_type == VO80211_AUTHTYPE_SHARED_KEY ? WLAN_AUTH_SHARED_KEY : WLAN_AUTH_OPEN;
	begin_join(r, bss, alg);
	cfg80211_put_bss(w, bss);
	(void)dev;
	return 0;
}

int op_disconnect(wiphy *w, net_device *, u16 reason)
{
	radio *r = radio_of_wiphy(w);
	cancel_delayed_work(&r->timeout_work);
	if (r->state != radio::IDLE)
		send_deauth(r, r->bssid, r->bssid, reason);
	r->state = radio::IDLE;
	r->port_open = false;
	return 0;
}

int op_auth(wiphy *w, net_device *, auth_request *req)
{
	radio *r = radio_of_wiphy(w);
	static constexpr u16 algs[] = { WLAN_AUTH_OPEN, WLAN_AUTH_SHARED_KEY, WLAN_AUTH_FT, WLAN_AUTH_LEAP };
	if (req->auth_type >= 4)
		return -EOPNOTSUPP;
	note_join_key(r, req->key, req->key_len);
	begin_join(r, req->bss, algs[req->auth_type]);
	return 0;
}

int op_assoc(wiphy *w, net_device *, assoc_request *req)
{
	radio *r = radio_of_wiphy(w);
	if (!ether_addr_equal(req->bss->bssid, r->bssid))
		return -ENOLINK;
	const u8 *ssid = req->bss->ies ? cfg80211_find_ie(WLAN_EID_SSID, req->bss->ies->data, req->bss->ies->len) : nullptr;
	r->ssid_len = ssid && ssid[1] <= IEEE80211_MAX_SSID_LEN ? ssid[1] : 0;
	if (r->ssid_len)
		memcpy(r->ssid, ssid + 2, r->ssid_len);
	r->privacy = req->crypto.wpa_versions != 0;
	drop_assoc_bss(r);
	/* The association owns the reference from here on. */
	r->assoc_bss = req->bss;
	r->state = radio::ASSOCIATING;
	send_assoc_req(r, req->ie, req->ie_len);
	start_timeout(r);
	return 0;
}

int op_deauth(wiphy *w, net_device *dev, deauth_request *req)
{
	radio *r = radio_of_wiphy(w);
	if (int err = r->deauth_error) {
		r->deauth_error = 0;
		return err;
	}
	cancel_delayed_work(&r->timeout_work);
	drop_assoc_bss(r);
	if (!req->local_state_change)
		send_deauth(r, req->bssid, req->bssid, req->reason_code);
	r->state = radio::IDLE;
	r->port_open = false;
	/* As sent: the MLME takes it as a local deauthentication. */
	u8 buf[HDR + 2];
	put_u16(put_mgmt_header(buf, IEEE80211_STYPE_DEAUTH, req->bssid, own_addr(r), req->bssid), req->reason_code);
	__cfg80211_send_deauth(dev, buf, sizeof(buf));
	return 0;
}

int op_disassoc(wiphy *w, net_device *dev, disassoc_request *req)
{
	radio *r = radio_of_wiphy(w);
	if (!req->local_state_change)
		send_deauth(r, req->bss->bssid, req->bss->bssid, req->reason_code, IEEE80211_STYPE_DISASSOC);
	r->state = radio::IDLE;
	r->port_open = false;
	u8 buf[HDR + 2];
	put_u16(put_mgmt_header(buf, IEEE80211_STYPE_DISASSOC, req->bss->bssid, own_addr(r), req->bss->bssid),
		req->reason_code);
	__cfg80211_send_disassoc(dev, buf, sizeof(buf));
	return 0;
}

int copy_beacon(radio *r, const beacon_data *b)
{
	if (!b->head)
		return r->beacon ? 0 : -EINVAL;
	size_t len = b->head_len + b->tail_len;
	if (len < 36 || len > MAX_FRAME - 256 || b->proberesp_ies_len > 256)
		return -EINVAL;
	u8 *beacon = static_cast<u8 *>(kmalloc(len, GFP_KERNEL));
	u8 *pr = static_cast<u8 *>(kmalloc(b->proberesp_ies_len + 1, GFP_KERNEL));
	if (!beacon || !pr) {
		kfree(beacon);
		kfree(pr);
		return -ENOMEM;
	}
	memcpy(beacon, b->head, b->head_len);
	memcpy(beacon + b->head_len, b->tail, b->tail_len);
	memcpy(pr, b->proberesp_ies, b->proberesp_ies_len);
	kfree(r->beacon);
	kfree(r->proberesp_ies);
	r->beacon = beacon;
	r->beacon_len = len;
	r->proberesp_ies = pr;
	r->proberesp_ies_len = b->proberesp_ies_len;
	return 0;
}

int op_start_ap(wiphy *w, net_device *, ap_settings *s)
{
	radio *r = radio_of_wiphy(w);
	if (r->ap_running)
		return -EBUSY;
	if (!s->chandef.chan)
		return -EINVAL;
	int err = copy_beacon(r, &s->beacon);
	if (err)
		return err;
	r->freq = s->chandef.chan->center_freq;
	r->ap_privacy = s->privacy || s->crypto.wpa_versions;
	r->ssid_len = u8(s->ssid_len <= IEEE80211_MAX_SSID_LEN ? s->ssid_len : 0);
	memcpy(r->ssid, s->ssid, r->ssid_len);
	r->ap_running = true;
	return 0;
}

int op_change_beacon(wiphy *w, net_device *, beacon_data *b)
{
	radio *r = radio_of_wiphy(w);
	return r->ap_running ? copy_beacon(r, b) : -ENOTCONN;
}

int op_stop_ap(wiphy *w, net_device *)
{
	radio *r = radio_of_wiphy(w);
	for (station &s : r->stations)
		if (s.used)
			s = {};
	r->ap_running = false;
	return 0;
}

int op_del_station(wiphy *w, net_device *, u8 *mac)
{
	radio *r = radio_of_wiphy(w);
	for (station &s : r->stations) {
		if (!s.used || (mac && !ether_addr_equal(s.addr, mac)))
			continue;
		if (s.associated)
			send_deauth(r, s.addr, own_addr(r), WLAN_REASON_PREV_AUTH_NOT_VALID);
		forget_station(r, &s);
	}
	return 0;
}

int op_change_station(wiphy *w, net_device *, u8 *mac, station_parameters *p)
{
	radio *r = radio_of_wiphy(w);
	u32 bit = 1u << VO80211_STA_FLAG_AUTHORIZED;
	if (!r->ap_running) {
		/* A station's supplicant opens the port to its access point. */
		if (r->state != radio::ASSOCIATED || !ether_addr_equal(mac, r->bssid))
			return -ENOENT;
		if (p->sta_flags_mask & bit)
			r->port_open = p->sta_flags_set & bit;
		return 0;
	}
	station *s = find_station(r, mac);
	if (!s)
		return -ENOENT;
	if (p->sta_flags_mask & bit)
		s->authorized = p->sta_flags_set & bit;
	return 0;
}

void fill_sinfo(radio *r, const station *s, station_info *sinfo)
{
	sinfo->filled = STATION_INFO_INACTIVE_TIME | STATION_INFO_SIGNAL | STATION_INFO_TX_BITRATE |
			STATION_INFO_RX_PACKETS | STATION_INFO_TX_PACKETS | STATION_INFO_CONNECTED_TIME;
	sinfo->inactive_time = 0;
	sinfo->signal = -40;
	sinfo->txrate.legacy = 540;
	sinfo->rx_packets = s ? s->rx_packets : r->rx_frames;
	sinfo->tx_packets = s ? s->tx_packets : r->tx_frames;
	sinfo->connected_time = s ? u32((jiffies - s->since) / HZ) : 0;
}

int op_get_station(wiphy *w, net_device *, u8 *mac, station_info *sinfo)
{
	radio *r = radio_of_wiphy(w);
	if (r->ap_running) {
		station *s = find_station(r, mac);
		if (!s || !s->associated)
			return -ENOENT;
		fill_sinfo(r, s, sinfo);
		return 0;
	}
	if (r->state != radio::ASSOCIATED || !ether_addr_equal(mac, r->bssid))
		return -ENOENT;
	fill_sinfo(r, nullptr, sinfo);
	return 0;
}

int op_dump_station(wiphy *w, net_device *, int idx, u8 *mac, station_info *sinfo)
{
	radio *r = radio_of_wiphy(w);
	if (!r->ap_running) {
		if (idx || r->state != radio::ASSOCIATED)
			return -ENOENT;
		memcpy(mac, r->bssid, ETH_ALEN);
		fill_sinfo(r, nullptr, sinfo);
		return 0;
	}
	for (station &s : r->stations) {
		if (!s.used || !s.associated || idx--)
			continue;
		memcpy(mac, s.addr, ETH_ALEN);
		fill_sinfo(r, &s, sinfo);
		return 0;
	}
	return -ENOENT;
}

int op_add_key(wiphy *w, net_device *, u8, bool pairwise, const u8 *mac, key_params *)
{
	radio *r = radio_of_wiphy(w);
	r->key_installs++;
	if (!pairwise)
		return 0;
	/* No cipher runs: an installed pairwise key only opens the port. */
	if (r->ap_running) {
		station *s = mac ? find_station(r, mac) : nullptr;
		if (s)
			s->authorized = true;
	} else {
		r->port_open = true;
	}
	return 0;
}

/* No cipher counts frames: every key's sequence is zero. */
int op_get_key(wiphy *, net_device *, u8, bool, const u8 *, void *cookie, void (*callback)(void *, key_params *))
{
	static const u8 seq[6] = {};
	key_params k = {};
	k.seq = seq;
	k.seq_len = sizeof(seq);
	callback(cookie, &k);
	return 0;
}

int op_del_key(wiphy *, net_device *, u8, bool, const u8 *) { return 0; }
int op_set_default_key(wiphy *, net_device *, u8, bool, bool) { return 0; }
int op_set_default_mgmt_key(wiphy *, net_device *, u8) { return 0; }

int op_change_iface(wiphy *, net_device *dev, u32 type, u32 *, vif_params *)
{
	dev->ieee80211_ptr->iftype = type;
	return 0;
}

int op_join_ibss(wiphy *w, net_device *dev, ibss_params *p)
{
	radio *r = radio_of_wiphy(w);
	if (!p->chandef.chan)
		return -EINVAL;
	r->freq = p->chandef.chan->center_freq;
	u8 bssid[ETH_ALEN];
	radio *peer = nullptr;
	/* A cell of that SSID on the channel already: joined rather than started. */
	for (int i = 0; i < r->m->n_radios && !peer; i++) {
		radio *o = r->m->radios[i];
		if (o && o != r && o->ibss_joined && !o->vanished && o->freq == r->freq && o->ssid_len == p->ssid_len &&
		    !memcmp(o->ssid, p->ssid, p->ssid_len))
			peer = o;
	}
	if (p->bssid) {
		memcpy(bssid, p->bssid, ETH_ALEN);
	} else if (peer) {
		memcpy(bssid, peer->bssid, ETH_ALEN);
	} else {
		memcpy(bssid, own_addr(r), ETH_ALEN);
		bssid[0] = (bssid[0] & 0xfe) | 0x02;
	}
	/* Its own beacon is the cell's first entry in the table. */
	u8 ies[2 + IEEE80211_MAX_SSID_LEN];
	u8 *end = put_ie(ies, WLAN_EID_SSID, p->ssid, p->ssid_len);
	cfg80211_bss *bss = cfg80211_inform_bss(w, p->chandef.chan, bssid, tsf_now(), WLAN_CAPABILITY_IBSS,
						p->beacon_interval ? p->beacon_interval : 100, ies, size_t(end - ies),
						-3000, GFP_KERNEL);
	cfg80211_put_bss(w, bss);
	memcpy(r->bssid, bssid, ETH_ALEN);
	r->ssid_len = p->ssid_len <= IEEE80211_MAX_SSID_LEN ? p->ssid_len : 0;
	memcpy(r->ssid, p->ssid, r->ssid_len);
	r->ibss_joined = true;
	cfg80211_ibss_joined(dev, bssid, GFP_KERNEL);
	return 0;
}

int op_leave_ibss(wiphy *w, net_device *)
{
	radio *r = radio_of_wiphy(w);
	/* The cell is gone with its last member. */
	cfg80211_bss *bss = cfg80211_get_bss(w, nullptr, r->bssid, nullptr, 0, WLAN_CAPABILITY_IBSS, WLAN_CAPABILITY_IBSS);
	if (bss) {
		cfg80211_unlink_bss(w, bss);
		cfg80211_put_bss(w, bss);
	}
	r->ibss_joined = false;
	return 0;
}

int op_join_mesh(wiphy *w, net_device *, const mesh_config *, const mesh_setup *setup)
{
	radio *r = radio_of_wiphy(w);
	if (setup->chandef.chan)
		r->freq = setup->chandef.chan->center_freq;
	r->mesh_joined = true;
	return 0;
}

int op_leave_mesh(wiphy *w, net_device *)
{
	radio_of_wiphy(w)->mesh_joined = false;
	return 0;
}

int op_mgmt_tx(wiphy *w, wireless_dev *wdev, ieee80211_channel *chan, bool, unsigned int, const u8 *buf, size_t len,
	       bool, bool dont_wait_for_ack, u64 *cookie)
{
	radio *r = radio_of_wiphy(w);
	static u64 next_cookie = 1;
	u16 home = r->freq;
	if (chan)
		r->freq = chan->center_freq;
	radio_send(r, buf, len);
	r->freq = home;
	*cookie = next_cookie++;
	if (!dont_wait_for_ack)
		cfg80211_mgmt_tx_status(wdev, *cookie, buf, len, true, GFP_KERNEL);
	return 0;
}

void op_mgmt_frame_register(wiphy *w, wireless_dev *, u16 frame_type, bool reg)
{
	radio *r = radio_of_wiphy(w);
	u16 bit = u16(1 << ((frame_type & IEEE80211_FCTL_STYPE) >> 4));
	if (reg)
		r->registered_frames |= bit;
	else
		r->registered_frames &= u16(~bit);
}

int op_set_power_mgmt(wiphy *, net_device *, bool, int) { return 0; }
/* Settings an access point daemon makes that the simulated air has no use for. */
int op_change_bss(wiphy *, net_device *, bss_parameters *) { return 0; }
int op_set_txq_params(wiphy *, net_device *, txq_params *) { return 0; }
int op_set_wiphy_params(wiphy *, u32) { return 0; }

int op_get_tx_power(wiphy *, wireless_dev *, int *dbm)
{
	*dbm = 20;
	return 0;
}

int op_get_channel(wiphy *w, wireless_dev *, chan_def *chandef)
{
	radio *r = radio_of_wiphy(w);
	ieee80211_channel *c = r->freq ? ieee80211_get_channel(w, r->freq) : nullptr;
	if (!c)
		return -ENODATA;
	cfg80211_chandef_create(chandef, c, VO80211_CHAN_NO_HT);
	return 0;
}

/* Interfaces user space adds beside a radio's own; they share its radio. */
constexpr int MAX_EXTRA = 2;
net_device *extras[MAX_RADIOS][MAX_EXTRA];
void radio_setup(net_device *dev);

/* RTNL held: new-interface asks for it. */
wireless_dev *op_add_iface(wiphy *w, const char *name, u32 type, u32 *, vif_params *)
{
	radio *r = radio_of_wiphy(w);
	net_device **slot = nullptr;
	for (net_device *&e : extras[r->index])
		if (!e) {
			slot = &e;
			break;
		}
	if (!slot)
		return static_cast<wireless_dev *>(ERR_PTR(-ENOSPC));
	net_device *ndev = alloc_netdev(sizeof(iface), name, radio_setup);
	if (!ndev)
		return static_cast<wireless_dev *>(ERR_PTR(-ENOMEM));
	iface *ifc = iface_of(ndev);
	ifc->r = r;
	ifc->wdev.wiphy = w;
	ifc->wdev.iftype = type;
	ifc->wdev.netdev = ndev;
	ndev->ieee80211_ptr = &ifc->wdev;
	memcpy(ndev->dev_addr, w->perm_addr, ETH_ALEN);
	ndev->dev_addr[5] = u8(slot - extras[r->index] + 1);
	int err = register_netdevice(ndev);
	if (err) {
		free_netdev(ndev);
		return static_cast<wireless_dev *>(ERR_PTR(err));
	}
	*slot = ndev;
	return &ifc->wdev;
}

/* Only added interfaces go; the radio's own stays with the radio. */
int op_del_iface(wiphy *w, wireless_dev *wdev)
{
	for (net_device *&e : extras[radio_of_wiphy(w)->index])
		if (e && e == wdev->netdev) {
			e->destructor = free_netdev;
			unregister_netdevice(e);
			e = nullptr;
			return 0;
		}
	return -EINVAL;
}

#define COMMON_OPS                                                                                     \
	.add_virtual_intf = op_add_iface, .del_virtual_intf = op_del_iface,                             \
	.change_virtual_intf = op_change_iface, .add_key = op_add_key, .get_key = op_get_key,           \
	.del_key = op_del_key,                                                                          \
	.set_default_key = op_set_default_key, .set_default_mgmt_key = op_set_default_mgmt_key,         \
	.start_ap = op_start_ap, .change_beacon = op_change_beacon, .stop_ap = op_stop_ap,              \
	.del_station = op_del_station, .change_station = op_change_station,                             \
	.get_station = op_get_station, .dump_station = op_dump_station, .join_mesh = op_join_mesh,      \
	.leave_mesh = op_leave_mesh, .change_bss = op_change_bss, .set_txq_params = op_set_txq_params,         \
	.scan = op_scan

const cfg80211_ops connect_ops = {
	COMMON_OPS,
	.connect = op_connect,
	.disconnect = op_disconnect,
	.join_ibss = op_join_ibss,
	.leave_ibss = op_leave_ibss,
	.set_wiphy_params = op_set_wiphy_params,
	.get_tx_power = op_get_tx_power,
	.mgmt_tx = op_mgmt_tx,
	.set_power_mgmt = op_set_power_mgmt,
	.mgmt_frame_register = op_mgmt_frame_register,
	.get_channel = op_get_channel,
};

const cfg80211_ops mlme_ops = {
	COMMON_OPS,
	.auth = op_auth,
	.assoc = op_assoc,
	.deauth = op_deauth,
	.disassoc = op_disassoc,
	.join_ibss = op_join_ibss,
	.leave_ibss = op_leave_ibss,
	.set_wiphy_params = op_set_wiphy_params,
	.get_tx_power = op_get_tx_power,
	.mgmt_tx = op_mgmt_tx,
	.set_power_mgmt = op_set_power_mgmt,
	.mgmt_frame_register = op_mgmt_frame_register,
	.get_channel = op_get_channel,
};

/* The interface */

int ndo_open(net_device *dev)
{
	radio *r = iface_of(dev)->r;
	if (!r->queue_full)
		netif_start_queue(dev);
	return 0;
}

int ndo_stop(net_device *dev)
{
	netif_stop_queue(dev);
	return 0;
}

int ndo_xmit(skbuff *skb, net_device *dev)
{
	radio *r = iface_of(dev)->r;
	if (r->queue_full) {
		r->queue_refusals++;
		netif_stop_queue(dev);
		return NETDEV_TX_BUSY;
	}
	u8 *frame = skb->len >= ETH_HLEN && skb->len <= MAX_FRAME ? static_cast<u8 *>(kmalloc(skb->len, GFP_ATOMIC))
								   : nullptr;
	if (!frame || skb_copy_bits(skb, 0, frame, int(skb->len))) {
		kfree(frame);
		r->dropped++;
		dev_kfree_skb_any(skb);
		return NETDEV_TX_OK;
	}
	const u8 *da = frame, *sa = frame + 6;
	bool eapol = u16(frame[12] << 8 | frame[13]) == ETH_P_EAPOL;
	size_t plen = skb->len - 12;
	if (r->ap_running) {
		station *s = find_station(r, da);
		if (is_multicast_ether_addr(da) || (s && s->associated && (s->authorized || eapol))) {
			if (s)
				s->tx_packets++;
			send_data(r, IEEE80211_FTYPE_DATA | IEEE80211_FCTL_FROMDS, da, own_addr(r), sa, frame + 12, plen);
		} else {
			r->dropped++;
		}
	} else if (r->ibss_joined) {
		send_data(r, IEEE80211_FTYPE_DATA, da, sa, r->bssid, frame + 12, plen);
	} else if (r->state == radio::ASSOCIATED && (r->port_open || eapol)) {
		send_data(r, IEEE80211_FTYPE_DATA | IEEE80211_FCTL_TODS, r->bssid, sa, da, frame + 12, plen);
	} else {
		r->dropped++;
	}
	dev->stats.tx_packets++;
	dev->stats.tx_bytes += skb->len;
	kfree(frame);
	dev_kfree_skb_any(skb);
	return NETDEV_TX_OK;
}

const net_device_ops radio_netdev_ops = {
	.ndo_open = ndo_open,
	.ndo_stop = ndo_stop,
	.ndo_start_xmit = ndo_xmit,
};

void radio_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &radio_netdev_ops;
}

void init_band(radio *r)
{
	for (int i = 0; i < N_CHANNELS; i++) {
		r->channels[i] = {};
		r->channels[i].band = IEEE80211_BAND_2GHZ;
		r->channels[i].center_freq = u16(2412 + 5 * i);
		r->channels[i].hw_value = u16(i + 1);
		r->channels[i].max_power = 20;
	}
	for (int i = 0; i < N_RATES; i++) {
		r->rates[i] = {};
		r->rates[i].bitrate = bitrates[i];
		r->rates[i].hw_value = u16(i);
	}
	r->band = {};
	r->band.channels = r->channels;
	r->band.bitrates = r->rates;
	r->band.n_channels = N_CHANNELS;
	r->band.n_bitrates = N_RATES;
	r->band.band = IEEE80211_BAND_2GHZ;
}

} // namespace

void source_send(medium *m, source *s, const u8 *buf, size_t len)
{
	send_frame(m, -1 - int(s - m->sources), s->freq, buf, len);
}


radio *radio_of(net_device *dev)
{
	if (!dev || dev->netdev_ops != &radio_netdev_ops)
		return nullptr;
	return iface_of(dev)->r;
}

medium *medium_create()
{
	auto *m = static_cast<medium *>(kmalloc(sizeof(medium), GFP_KERNEL | __GFP_ZERO));
	if (!m)
		return nullptr;
	INIT_LIST_HEAD(&m->air);
	INIT_DELAYED_WORK(&m->deliver_work, deliver_fn);
	m->delay = 1;
	m->air_limit = 256;
	for (auto &row : m->signal)
		for (s32 &s : row)
			s = -4000;
	return m;
}

void medium_destroy(medium *m)
{
	for (int i = 0; i < m->n_radios; i++)
		if (m->radios[i])
			remove_radio(m->radios[i]);
	cancel_delayed_work_sync(&m->deliver_work);
	air_frame *f, *t;
	list_for_each_entry_safe(f, t, &m->air, list)
		kfree(f);
	kfree(m);
}

source *add_source(medium *m, const u8 *bssid, u16 freq, const char *ssid, s32 signal_mbm)
{
	if (m->n_sources >= MAX_SOURCES)
		return nullptr;
	source *s = &m->sources[m->n_sources++];
	*s = {};
	memcpy(s->bssid, bssid, ETH_ALEN);
	s->freq = freq;
	s->signal = signal_mbm;
	s->capability = WLAN_CAPABILITY_ESS;
	s->beacon_int = 100;
	size_t n = strlen(ssid);
	s->ssid_len = u8(n <= IEEE80211_MAX_SSID_LEN ? n : IEEE80211_MAX_SSID_LEN);
	memcpy(s->ssid, ssid, s->ssid_len);
	s->auth_status[1] = s->auth_status[2] = s->auth_status[3] = WLAN_STATUS_NOT_SUPPORTED_AUTH_ALG;
	return s;
}

radio *add_radio(medium *m, const radio_config &cfg, int *errp)
{
	int err = -ENOSPC, idx = m->n_radios;
	radio *r = nullptr;
	wiphy *w = nullptr;
	net_device *ndev = nullptr;
	if (idx >= MAX_RADIOS)
		goto fail;
	err = -ENOMEM;
	r = static_cast<radio *>(kmalloc(sizeof(radio), GFP_KERNEL | __GFP_ZERO));
	if (!r)
		goto fail;
	r->m = m;
	r->index = idx;
	r->cfg = cfg;
	INIT_DELAYED_WORK(&r->scan_work, scan_step);
	INIT_DELAYED_WORK(&r->timeout_work, timeout_fn);
	INIT_DELAYED_WORK(&r->loss_work, loss_fn);
	init_band(r);
	w = wiphy_new(cfg.sme == sme_kind::connect ? &connect_ops : &mlme_ops, sizeof(radio *));
	if (!w)
		goto fail;
	*static_cast<radio **>(wiphy_priv(w)) = r;
	r->wiphy = w;
	w->perm_addr[0] = 0x02;
	w->perm_addr[4] = u8(idx);
	w->interface_modes = 1 << VO80211_IFTYPE_STATION | 1 << VO80211_IFTYPE_AP | 1 << VO80211_IFTYPE_ADHOC |
			     1 << VO80211_IFTYPE_MESH_POINT;
	w->bands[IEEE80211_BAND_2GHZ] = &r->band;
	w->signal_type = CFG80211_SIGNAL_TYPE_MBM;
	w->mgmt_stypes = stypes;
	w->max_scan_ssids = 4;
	w->max_scan_ie_len = 512;
	w->cipher_suites = ciphers;
	w->n_cipher_suites = sizeof(ciphers) / sizeof(ciphers[0]);
	w->flags |= WIPHY_FLAG_HAVE_AP_SME | WIPHY_FLAG_MESH_AUTH | WIPHY_FLAG_NETNS_OK;
	w->max_remain_on_channel_duration = 5000;
	err = wiphy_register(w);
	if (err)
		goto fail;
	if (cfg.country)
		regulatory_hint(w, cfg.country);
	err = -ENOMEM;
	ndev = alloc_netdev(sizeof(iface), "wlan%d", radio_setup);
	if (!ndev)
		goto unregister;
	{
		iface *ifc = iface_of(ndev);
		ifc->r = r;
		ifc->wdev.wiphy = w;
		ifc->wdev.iftype = VO80211_IFTYPE_STATION;
		ifc->wdev.netdev = ndev;
		ndev->ieee80211_ptr = &ifc->wdev;
		memcpy(ndev->dev_addr, w->perm_addr, ETH_ALEN);
		memcpy(ndev->perm_addr, w->perm_addr, ETH_ALEN);
	}
	r->ndev = ndev;
	err = register_netdev(ndev);
	if (err)
		goto free_netdev;
	m->radios[idx] = r;
	m->n_radios = idx + 1;
	if (cfg.up) {
		rtnl_lock();
		dev_open(ndev);
		rtnl_unlock();
	}
	return r;
free_netdev:
	free_netdev(ndev);
unregister:
	wiphy_unregister(w);
fail:
	if (w)
		wiphy_free(w);
	kfree(r);
	if (errp)
		*errp = err;
	return nullptr;
}

void remove_radio(radio *r)
{
	medium *m = r->m;
	r->vanished = true;
	cancel_delayed_work_sync(&r->scan_work);
	if (r->scan) {
		/* Finished as aborted: the core's work frees the request. */
		cfg80211_scan_done(r->scan, true);
		r->scan = nullptr;
	}
	cancel_delayed_work_sync(&r->timeout_work);
	cancel_delayed_work_sync(&r->loss_work);
	for (net_device *&e : extras[r->index])
		if (e) {
			unregister_netdev(e);
			free_netdev(e);
			e = nullptr;
		}
	unregister_netdev(r->ndev);
	drop_assoc_bss(r);
	free_netdev(r->ndev);
	wiphy_unregister(r->wiphy);
	wiphy_free(r->wiphy);
	kfree(r->beacon);
	kfree(r->proberesp_ies);
	m->radios[r->index] = nullptr;
	kfree(r);
}

void vanish(radio *r, bool gone)
{
	r->vanished = gone;
	if (!gone)
		return;
	medium *m = r->m;
	for (int i = 0; i < m->n_radios; i++) {
		radio *sta = m->radios[i];
		if (sta && sta != r && sta->state == radio::ASSOCIATED && r->ap_running &&
		    ether_addr_equal(sta->bssid, own_addr(r)))
			queue_delayed_work(system_wq, &sta->loss_work, msecs_to_jiffies(BEACON_LOSS_MS));
	}
}

void set_queue_full(radio *r, bool full)
{
	r->queue_full = full;
	if (!full && netif_running(r->ndev))
		netif_wake_queue(r->ndev);
}

bool settle(medium *m, unsigned int ms)
{
	unsigned long end = jiffies + msecs_to_jiffies(ms);
	for (;;) {
		bool busy = m->in_air > 0 || delayed_work_pending(&m->deliver_work);
		for (int i = 0; i < m->n_radios && !busy; i++) {
			radio *r = m->radios[i];
			busy = r && (r->scan || delayed_work_pending(&r->timeout_work) ||
				     delayed_work_pending(&r->loss_work) || r->state == radio::AUTHENTICATING ||
				     r->state == radio::ASSOCIATING);
		}
		if (!busy)
			return true;
		if (time_after(jiffies, end))
			return false;
		msleep(1);
	}
}

} // namespace wlradio
