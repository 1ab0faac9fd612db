/*
 * mwdt::chip: the tests' mwifiex chip (bus driver and firmware model)
 * added as a card, its firmware started, the station interface joined to
 * an 802.11n access point (AP) the way association leaves it, and the
 * receive handler of data_fixture.h on its network device. Interrupts are
 * on while a chip lives, so that the work queue, the bus's deliveries and
 * the timers run.
 */
#pragma once

#include <qarno/delay.h>
#include "tests/drivers/net/wireless/mwifiex/data_fixture.h"
#include <qarno/workqueue.h>
#include "tests/drivers/net/wireless/mwifiex_sim/model.h"
#include "tests/net/test_nic.h"

namespace mwdt {

/* An 802.3 frame with LLC/SNAP and TEST_PROTO, num in the first payload bytes; its length. */
inline unsigned snap_frame(u8 *buf, const u8 *dst, const u8 *src, u16 num, unsigned payload)
{
	memcpy(buf, dst, ETH_ALEN);
	memcpy(buf + 6, src, ETH_ALEN);
	unsigned body = 8 + payload;
	buf[12] = u8(body >> 8);
	buf[13] = u8(body);
	static constexpr u8 snap[8] = { 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, TEST_PROTO >> 8, TEST_PROTO & 0xff };
	memcpy(buf + 14, snap, 8);
	u8 *p = buf + 22;
	p[0] = u8(num >> 8);
	p[1] = u8(num);
	for (unsigned i = 2; i < payload; i++)
		p[i] = u8(i);
	return ETH_HLEN + body;
}

struct chip {
	testnic::irqs_on irqs;
	mwsim::model *m = nullptr;
	mwifiex_private *sta = nullptr;
	packet_type pt = {};

	chip()
	{
		bus = {};
		rx = {};
		/* No device of its own: the wireless device then hangs under none, as registration allows. */
		mwsim::put_firmware_file(mwsim::config().fw_name);
		m = mwsim::create();
		if (!m || mwsim::add(m) || mwsim::wait_ready(m))
			return;
		sta = mwsim::priv(m, MWIFIEX_BSS_ROLE_STA);
		if (!sta || !sta->netdev)
			return;
		/* Joined to the access point, as association leaves the interface. */
		sta->bss_mode = VO80211_IFTYPE_STATION;
		sta->media_connected = 1;
		memcpy(sta->curr_bss_params.bss_descriptor.mac_address, AP, ETH_ALEN);
		sta->curr_bss_params.bss_descriptor.bcn_ht_cap = ht_cap_elem + 2;
		m->adapter->config_bands |= BAND_GN;
		mwifiex_ralist_add(sta, AP);
		listen(&pt, sta->netdev);
	}

	~chip()
	{
		if (pt.func)
			unlisten(&pt);
		if (sta)
			sta->curr_bss_params.bss_descriptor.bcn_ht_cap = nullptr;
		mwsim::destroy(m);
		flush_scheduled_work();
	}
	chip(const chip &) = delete;

	bool ready() const { return sta && pt.func; }
	mwifiex_adapter *adapter() const { return m->adapter; }
	const u8 *own() const { return sta->curr_addr; }
	/* Lets ms of virtual time pass (timers, the work queue). */
	void pass(unsigned ms) { msleep(ms); }
};

} // namespace mwdt
