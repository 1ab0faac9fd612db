/* The chip's micro-AP on the tests' radio medium (uap_air.h). */
#include "tests/drivers/net/wireless/mwifiex/uap_air.h"
#include <net/ieee80211.h>
#include <net/wireless.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace mwair {

namespace {

constexpr unsigned HDR = 24, SNAP = 8;
link *the_link; /* the chip's air_priv belongs to whoever chains after */

/* A station's frame to the source: its association joins the micro-AP, its data goes to the core. */
void hook(wlradio::medium *, wlradio::source *s, const u8 *f, size_t len)
{
	link *l = the_link;
	if (!l || l->src != s || len < HDR)
		return;
	u16 fc = u16(f[0] | f[1] << 8);
	const u8 *sta = f + 10;
	if (ieee80211_is_mgmt(fc)) {
		u16 st = fc & IEEE80211_FCTL_STYPE;
		if (st == IEEE80211_STYPE_ASSOC_REQ && len >= HDR + 4)
			mwsim::sta_join(l->m, sta, f + HDR + 4, unsigned(len - HDR - 4));
		else if ((st == IEEE80211_STYPE_DEAUTH || st == IEEE80211_STYPE_DISASSOC))
			mwsim::sta_leave(l->m, sta);
		return;
	}
	if (!ieee80211_is_data(fc) || !(fc & IEEE80211_FCTL_TODS) || len < HDR + SNAP ||
	    memcmp(f + HDR, rfc1042_header, 6))
		return;
	static u8 frame[mwsim::MAX_FRAME];
	size_t plen = len - HDR - 6; /* the EtherType and the payload */
	if (12 + plen > sizeof(frame))
		return;
	memcpy(frame, f + 16, ETH_ALEN); /* destination: address 3 */
	memcpy(frame + 6, sta, ETH_ALEN);
	memcpy(frame + 12, f + HDR + 6, plen);
	l->to_core++;
	mwsim::rx_data(l->m, MWIFIEX_BSS_TYPE_UAP, 0, frame, unsigned(12 + plen));
}

/* A frame the core sent on the micro-AP interface: to the stations, from the BSS. */
void tx_data(mwsim::model *m, u8 bss_type, u8 bss_num, const u8 *f, unsigned len)
{
	link *l = the_link;
	if (bss_type != MWIFIEX_BSS_TYPE_UAP) {
		if (l && l->chained && l->chained->tx_data)
			l->chained->tx_data(m, bss_type, bss_num, f, len);
		return;
	}
	if (!l || !l->src || len < 14)
		return;
	static u8 buf[mwsim::MAX_FRAME + HDR + SNAP];
	if (HDR + 6 + (len - 12) > sizeof(buf))
		return;
	memset(buf, 0, HDR);
	u16 fc = IEEE80211_FTYPE_DATA | IEEE80211_FCTL_FROMDS;
	buf[0] = u8(fc);
	buf[1] = u8(fc >> 8);
	memcpy(buf + 4, f, ETH_ALEN);           /* the station */
	memcpy(buf + 10, l->src->bssid, ETH_ALEN);
	memcpy(buf + 16, f + 6, ETH_ALEN);      /* the sender behind the AP */
	memcpy(buf + HDR, rfc1042_header, 6);
	memcpy(buf + HDR + 6, f + 12, len - 12);
	l->to_air++;
	wlradio::source_send(l->air, l->src, buf, HDR + 6 + (len - 12));
}

void tx_mgmt(mwsim::model *m, u8 bss_type, u8 bss_num, const u8 *f, unsigned len)
{
	link *l = the_link;
	if (l && l->chained && l->chained->tx_mgmt)
		l->chained->tx_mgmt(m, bss_type, bss_num, f, len);
}

const mwsim::air_ops ops = { tx_data, tx_mgmt };

/* Every 50 ms: a BSS the firmware started gets its source, a stopped one loses it. */
void watch(work_item *w)
{
	link *l = container_of(to_delayed_work(w), link, work);
	if (l->stopping)
		return;
	mwsim::model *m = l->m;
	if (m->uap_started && !l->src && m->adapter && m->uap_ssid_len) {
		char ssid[33];
		memcpy(ssid, m->uap_ssid, m->uap_ssid_len);
		ssid[m->uap_ssid_len] = 0;
		int freq = ieee80211_channel_to_frequency(m->uap_channel ? m->uap_channel : 6, IEEE80211_BAND_2GHZ);
		l->src = wlradio::add_source(l->air, m->cfg.mac, u16(freq), ssid, -4000);
		if (l->src)
			l->src->hook = hook;
	} else if (!m->uap_started && l->src) {
		l->src->freq = 0; /* heard by no radio any more */
		l->src->hook = nullptr;
		l->src = nullptr;
	}
	schedule_delayed_work(&l->work, msecs_to_jiffies(50));
}

} // namespace

link *attach(mwsim::model *m, wlradio::medium *air)
{
	link *l = static_cast<link *>(kmalloc(sizeof(link), GFP_KERNEL | __GFP_ZERO));
	if (!l)
		return nullptr;
	l->m = m;
	l->air = air;
	l->chained = m->air;
	m->air = &ops;
	the_link = l;
	INIT_DELAYED_WORK(&l->work, watch);
	schedule_delayed_work(&l->work, msecs_to_jiffies(50));
	return l;
}

void detach(link *l)
{
	l->stopping = true;
	cancel_delayed_work_sync(&l->work);
	if (l->src)
		l->src->hook = nullptr;
	l->m->air = l->chained;
	the_link = nullptr;
	kfree(l);
}

} // namespace mwair
