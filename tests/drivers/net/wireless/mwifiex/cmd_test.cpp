/*
 * The mwifiex command machinery against the tests' chip: the start-up
 * sequence and its bytes, slots, routing by the sequence word, refused and
 * failed responses, the power-save handshake, and the command bytes the
 * station and micro-AP builders write (expected bytes written here from
 * the protocol's tables, not read back from the builders).
 */
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include "tests/drivers/net/wireless/mwifiex/chip_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using mwt::chip;
using mwt::cmdbuf;
using mwt::le16;
using mwt::le32;

KTEST(mwifiex_cmd, startup_sequence_and_its_bytes)
{
	u64 mark = ring_mark();
	chip c;
	KT_ASSERT_TRUE(c.start());
	KT_EXPECT_EQ(c.a()->hw_status, MWIFIEX_HW_STATUS_READY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WLAN FW is active\n"));
	KT_EXPECT_TRUE(c.m->fw_loaded);
	KT_EXPECT_EQ(c.m->last_poll_num, 100u); /* this function downloaded */

	static const u16 first[] = { 0x00a9, 0x0003, 0x00d9, 0x00e4, 0x00d6, 0x001e, 0x0083,
				     0x00df, 0x0028, 0x00e4, 0x0016, 0x00cd };
	static const u16 others[] = { 0x00d6, 0x001e, 0x0083, 0x00df, 0x0028, 0x0016, 0x00cd };
	u16 ids[40];
	int n = mwsim::cmd_ids(c.m, 0, ids, 40);
	KT_ASSERT_EQ(n, int(ARRAY_SIZE(first) + 2 * ARRAY_SIZE(others)));
	KT_EXPECT_MEMEQ(ids, first, sizeof(first));
	KT_EXPECT_MEMEQ(ids + ARRAY_SIZE(first), others, sizeof(others));
	KT_EXPECT_MEMEQ(ids + ARRAY_SIZE(first) + ARRAY_SIZE(others), others, sizeof(others));
	/* Sequence numbers run 1, 2, ... in the low byte. */
	for (int i = 0; i < n; i++)
		KT_EXPECT_EQ(c.m->cmds[i].seq & 0xff, (i + 1) & 0xff);
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);

	/* Hardware specification: 71 bytes, the interface's address (not yet known) at 16. */
	const mwsim::cmd_rec &hw = c.m->cmds[1];
	KT_EXPECT_EQ(hw.size, 71);
	static const u8 ff6[6] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	KT_EXPECT_MEMEQ(hw.bytes + 16, ff6, 6);
	/* Transmit buffer: set 2048; the answer (4096) is kept. */
	static const u8 txbuf[] = { 0xd9, 0x00, 16, 0, 3, 0x00, 0, 0, 0x01, 0x00, 0x00, 0x08, 0, 0, 0, 0 };
	KT_EXPECT_MEMEQ(c.m->cmds[2].bytes, txbuf, sizeof(txbuf));
	KT_EXPECT_EQ(c.a()->tx_buf_size, 4096);
	/* Power save, station: enable-automatic 0xff, bitmap 0x10, parameters TLV 0x0172 of 14 bytes. */
	static const u8 ps[] = { 0xe4, 0x00, 30, 0,    4, 0, 0, 0, 0xff, 0x00, 0x10, 0x00, 0x72, 0x01, 14,
				 0,    0,    0, 1,  0,    5, 0, 0, 0, 0,    0,    1,    0,    0xe8, 0x03 };
	KT_EXPECT_MEMEQ(c.m->cmds[3].bytes, ps, sizeof(ps));
	/* Automatic deep sleep: bitmap 0x01, TLV 0x0171 with idle time 100. */
	static const u8 ds[] = { 0xe4, 0x00, 18, 0, 10, 0, 0, 0, 0xff, 0x00, 0x01, 0x00, 0x71, 0x01, 2, 0, 100, 0 };
	KT_EXPECT_MEMEQ(c.m->cmds[9].bytes, ds, sizeof(ds));
	/* 802.11d on: SNMP set, object 9, 2 bytes, value 1; packet filter 0x0013. */
	static const u8 d11[] = { 0x16, 0, 16, 0, 11, 0, 0, 0, 1, 0, 9, 0, 2, 0, 1, 0 };
	KT_EXPECT_MEMEQ(c.m->cmds[10].bytes, d11, sizeof(d11));
	static const u8 filt[] = { 0x28, 0, 12, 0, 9, 0, 0, 0, 0x13, 0x00, 0, 0 };
	KT_EXPECT_MEMEQ(c.m->cmds[8].bytes, filt, sizeof(filt));
	/* The permanent address replaced the all-ones one. */
	KT_EXPECT_MEMEQ(c.p(0)->curr_addr, c.m->cfg.mac, 6);
}

/* The hardware-specification answer decides the bands; region codes outside the list become 0x10. */
KTEST(mwifiex_cmd, hardware_specification_bands_and_region)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_private *p = c.p(0);
	struct {
		u32 cap;
		u16 region;
		u8 fw_bands, config_bands, adhoc_band, channel, adhoc_11n;
		u16 region_kept;
	} rows[] = {
		{ 0x00000000, 0x31, 0x01, 0x01, 0x01, 6, 0, 0x10 },
		{ 0x00000100, 0x10, 0x01, 0x01, 0x01, 6, 0, 0x10 },
		{ 0x00000300, 0x20, 0x03, 0x03, 0x03, 6, 0, 0x20 },
		{ 0x00000b00, 0x30, 0x0b, 0x0b, 0x0b, 6, 1, 0x30 },
		{ 0x00000700, 0x32, 0x07, 0x07, 0x04, 36, 0, 0x32 },
		{ 0x00000f00, 0x40, 0x1f, 0x1f, 0x14, 36, 1, 0x40 },
		{ 0x00003f00, 0xff, 0x7f, 0x7f, 0x14, 36, 1, 0xff },
		{ 0x00000200, 0x33, 0x02, 0x02, 0x03, 6, 0, 0x10 },
	};
	for (auto &r : rows) {
		cmdbuf b;
		auto *hw = reinterpret_cast<mwifiex_hw_spec *>(b.b + 8);
		b.cmd()->command.set(0x8003);
		b.cmd()->size.set(71);
		hw->fw_cap_info.set(r.cap);
		hw->region_code.set(r.region);
		c.a()->adhoc_11n_enabled = 0;
		KT_EXPECT_EQ(mwifiex_ret_get_hw_spec(p, b.cmd()), 0);
		KT_EXPECT_EQ(c.a()->fw_bands, r.fw_bands);
		KT_EXPECT_EQ(c.a()->config_bands, r.config_bands);
		KT_EXPECT_EQ(c.a()->adhoc_start_band, r.adhoc_band);
		KT_EXPECT_EQ(p->adhoc_channel, r.channel);
		KT_EXPECT_EQ(c.a()->adhoc_11n_enabled, r.adhoc_11n);
		KT_EXPECT_EQ(c.a()->region_code, r.region_kept);
	}
	/* A short answer is refused, not read past. */
	cmdbuf b;
	b.cmd()->size.set(40);
	KT_EXPECT_EQ(mwifiex_ret_get_hw_spec(p, b.cmd()), -1);
}

/* The sequence word carries the issuer's number and type, and routes the response and its events back. */
KTEST(mwifiex_cmd, sequence_word_routes_to_the_issuer)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_private *uap = c.p(1);
	uap->bss_type = MWIFIEX_BSS_TYPE_UAP;
	uap->bss_role = MWIFIEX_BSS_ROLE_UAP;
	uap->bss_num = 1;
	KT_ASSERT_EQ(mwifiex_send_cmd_sync(uap, MW_CMD_UAP_BSS_START, MW_ACT_SET, 0, nullptr), 0);
	const mwsim::cmd_rec *r = mwsim::last_cmd(c.m, MW_CMD_UAP_BSS_START);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->size, 8);
	KT_EXPECT_EQ(r->seq & 0xff00, 0x1100);
	c.settle();
	KT_EXPECT_EQ(uap->bss_started, 1);
	KT_EXPECT_EQ(c.p(0)->bss_started, 0);
	/* BSS started and active went to the micro-AP interface. */
	KT_EXPECT_EQ(uap->media_connected, 1);
	KT_EXPECT_EQ(c.p(0)->media_connected, 0);
	KT_ASSERT_EQ(mwifiex_send_cmd_sync(uap, MW_CMD_UAP_BSS_STOP, MW_ACT_SET, 0, nullptr), 0);
	c.settle();
	KT_EXPECT_EQ(uap->bss_started, 0);
	KT_EXPECT_EQ(uap->media_connected, 0);
}

KTEST(mwifiex_cmd, twenty_slots_then_refusal)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	c.m->sw.timeout_cmd = 0xffff; /* nothing is answered: slots stay taken */
	u64 mark = ring_mark();
	for (int i = 0; i < MWIFIEX_NUM_OF_CMD_BUFFER; i++)
		KT_ASSERT_EQ(mwifiex_send_cmd_async(c.p(0), MW_CMD_RSSI_INFO, MW_ACT_GET, 0, nullptr), 0);
	KT_EXPECT_EQ(mwifiex_send_cmd_async(c.p(0), MW_CMD_RSSI_INFO, MW_ACT_GET, 0, nullptr), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "GET_CMD_NODE: cmd node not available\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "PREP_CMD: no free cmd node\n"));
	/* A refused preparation gives its slot back at once. */
	mwifiex_cancel_all_pending_cmd(c.a());
	KT_EXPECT_EQ(mwifiex_send_cmd_async(c.p(0), 0x0999, 0, 0, nullptr), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "PREP_CMD: unknown cmd- 0x999\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "PREP_CMD: cmd 0x999 preparation failed\n"));
	KT_EXPECT_EQ(mwifiex_send_cmd_async(c.p(0), MW_CMD_RSSI_INFO, MW_ACT_GET, 0, nullptr), 0);
}

KTEST(mwifiex_cmd, failed_and_invalid_responses)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	u64 mark = ring_mark();
	c.m->sw.error_cmd = MW_CMD_802_11_MAC_ADDRESS;
	c.m->sw.error_result = 2;
	KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), MW_CMD_802_11_MAC_ADDRESS, MW_ACT_GET, 0, nullptr), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "CMD_RESP: cmd 0x4d error, result=0x2\n"));
	c.m->sw.error_cmd = 0;
	c.m->sw.strip_resp_bit = true;
	KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), MW_CMD_802_11_MAC_ADDRESS, MW_ACT_GET, 0, nullptr), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "CMD_RESP: invalid cmd resp\n"));
	c.m->sw.strip_resp_bit = false;
	/* The slots came back: a good command goes through. */
	KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), MW_CMD_802_11_MAC_ADDRESS, MW_ACT_GET, 0, nullptr), 0);
	KT_EXPECT_EQ(c.a()->curr_cmd, nullptr);
	/* Pass-through: the caller's bytes as they are, the response copied back. */
	static mwifiex_ds_misc_cmd raw;
	memset(&raw, 0, sizeof(raw));
	static const u8 ver[] = { 0x97, 0x00, 137, 0 };
	memcpy(raw.cmd, ver, sizeof(ver));
	raw.len = 137;
	KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), 0, 0, 0, &raw), 0);
	KT_EXPECT_EQ(raw.len, 137u);
	KT_EXPECT_EQ(le16(raw.cmd), 0x8097);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(raw.cmd + 9), "mwifiex_sim 1.0 (test firmware)");
	raw.len = MWIFIEX_SIZE_OF_CMD_BUFFER + 1;
	KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), 0, 0, 0, &raw), -1);
	/* An answer whose size field claims 500 bytes more than arrived: what arrived is what counts. */
	c.m->sw.oversize_cmd = 0x0097;
	c.m->sw.oversize_by = 500;
	raw.len = 137;
	memcpy(raw.cmd, ver, sizeof(ver));
	KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), 0, 0, 0, &raw), 0);
	KT_EXPECT_EQ(raw.len, 137u);
	KT_EXPECT_EQ(le16(raw.cmd + 2), 137);
	c.m->sw.oversize_cmd = 0;
}

/* The firmware's sleep: confirm, sleep; a command then wakes the card first and goes once it is awake. */
KTEST(mwifiex_cmd, power_save_handshake)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_adapter *a = c.a();
	u16 seq = a->seq_num;
	mwsim::sleep(c.m);
	c.settle();
	KT_EXPECT_TRUE(c.m->sleep_cfm_seen);
	KT_EXPECT_EQ(c.m->sleep_cfm_seq & 0xff, seq & 0xff);
	KT_EXPECT_TRUE(c.m->asleep);
	KT_EXPECT_EQ(a->ps_state, PS_STATE_SLEEP);
	KT_EXPECT_EQ(a->pm_wakeup_card_req, 1);
	u32 before = c.m->cmd_total;
	KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), MW_CMD_RSSI_INFO, MW_ACT_GET, 0, nullptr), 0);
	KT_EXPECT_EQ(c.m->wakeups, 1u);
	KT_EXPECT_EQ(c.m->cmd_total, before + 1);
	KT_EXPECT_EQ(a->ps_state, PS_STATE_AWAKE);
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);

	/* A failed confirm leaves the card awake. */
	c.m->sw.error_cmd = MW_CMD_802_11_PS_MODE_ENH;
	u64 mark = ring_mark();
	mwsim::sleep(c.m);
	c.settle();
	KT_EXPECT_TRUE(ring_logged_since(mark, "sleep confirm cmd failed\n"));
	KT_EXPECT_EQ(a->ps_state, PS_STATE_AWAKE);
	KT_EXPECT_EQ(a->pm_wakeup_card_req, 0);
}

/* A sleep announced while a command is out waits for its response. */
KTEST(mwifiex_cmd, sleep_waits_for_the_command_in_flight)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_adapter *a = c.a();
	c.m->sw.timeout_cmd = MW_CMD_RSSI_INFO;
	KT_ASSERT_EQ(mwifiex_send_cmd_async(c.p(0), MW_CMD_RSSI_INFO, MW_ACT_GET, 0, nullptr), 0);
	c.settle();
	KT_ASSERT_NOT_NULL(a->curr_cmd);
	mwsim::sleep(c.m);
	c.settle();
	KT_EXPECT_EQ(a->ps_state, PS_STATE_PRE_SLEEP);
	KT_EXPECT_FALSE(c.m->sleep_cfm_seen);
	/* The late answer arrives: then the confirm goes out. */
	c.m->sw.timeout_cmd = 0;
	c.m->cmd_outstanding = false;
	const mwsim::cmd_rec *r = mwsim::last_cmd(c.m, MW_CMD_RSSI_INFO);
	KT_ASSERT_NOT_NULL(r);
	u8 resp[40] = {};
	memcpy(resp, r->bytes, r->len);
	resp[1] |= 0x80;
	skbuff *skb = alloc_skb(sizeof(resp), GFP_KERNEL);
	KT_ASSERT_NOT_NULL(skb);
	memcpy(skb_put(skb, sizeof(resp)), resp, sizeof(resp));
	mwsim::deliver(c.m, 1, skb);
	c.settle();
	KT_EXPECT_TRUE(c.m->sleep_cfm_seen);
	KT_EXPECT_EQ(a->ps_state, PS_STATE_SLEEP);
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);
}

/* Station command bytes. */
KTEST(mwifiex_cmd, station_command_bytes)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_private *p = c.p(0);
	u64 mark = ring_mark();
	{
		cmdbuf b;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11_SNMP_MIB, MW_ACT_GET, 5, nullptr, b.cmd()), 0);
		KT_EXPECT_EQ(b.size(), 142);
		KT_EXPECT_EQ(le16(b.b + 10), 5);
		KT_EXPECT_EQ(le16(b.b + 12), 128);
	}
	{
		cmdbuf b;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_MAC_CONTROL, MW_ACT_GET, 0, nullptr, b.cmd()), -1);
		KT_EXPECT_TRUE(ring_logged_since(mark, "mac_control: only support set cmd\n"));
	}
	{
		/* Domain information: no sub-band gives the action alone; two give country and triplets. */
		cmdbuf b;
		c.a()->domain_reg.no_of_triplet = 0;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11D_DOMAIN_INFO, MW_ACT_SET, 0, nullptr, b.cmd()), 0);
		KT_EXPECT_EQ(b.size(), 10);
		mwifiex_802_11d_domain_reg &d = c.a()->domain_reg;
		memcpy(d.country_code, "DE ", 3);
		d.no_of_triplet = 2;
		d.triplet[0] = { 1, 13, 20 };
		d.triplet[1] = { 36, 4, 23 };
		cmdbuf b2;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11D_DOMAIN_INFO, MW_ACT_SET, 0, nullptr, b2.cmd()), 0);
		static const u8 want[] = { 1, 0, 0x07, 0, 9, 0, 'D', 'E', ' ', 1, 13, 20, 36, 4, 23 };
		KT_EXPECT_EQ(b2.size(), 23);
		KT_EXPECT_MEMEQ(b2.b + 8, want, sizeof(want));
	}
	{
		/* The four WEP keys: one of length 10 fails the whole command, naming it. */
		cmdbuf b;
		p->wep_key[0].key_length = 5;
		p->wep_key[1].key_length = 10;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11_KEY_MATERIAL, MW_ACT_SET, 0, nullptr, b.cmd()), -1);
		KT_EXPECT_TRUE(ring_logged_since(mark, "key2 Length = 10 is incorrect\n"));
		p->wep_key[1].key_length = 13;
		memcpy(p->wep_key[1].key_material, "0123456789abc", 13);
		p->wep_key_curr_index = 1;
		cmdbuf b2;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11_KEY_MATERIAL, MW_ACT_SET, 0, nullptr, b2.cmd()), 0);
		KT_EXPECT_EQ(b2.size(), 10 + 17 + 25);
		static const u8 k1[] = { 0x00, 0x01, 21, 0, 0, 0, 0x07, 0, 13, 0, 1, 1, '0', '1' };
		KT_EXPECT_MEMEQ(b2.b + 10 + 17, k1, sizeof(k1));
		memset(p->wep_key, 0, sizeof(p->wep_key));
	}
	{
		/* A pairwise AES key; on a micro-AP the station's address follows. */
		mwifiex_ds_encrypt_key k = {};
		k.key_len = 16;
		k.key_index = MWIFIEX_KEY_INDEX_UNICAST;
		memset(k.key_material, 0xaa, 16);
		memcpy(k.mac_addr, "\x02\x00\x00\x00\x00\x07", 6);
		cmdbuf b;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11_KEY_MATERIAL, MW_ACT_SET, 1, &k, b.cmd()), 0);
		static const u8 aes[] = { 0x00, 0x01, 22, 0, 2, 0, 0x06, 0, 16, 0, 0xaa };
		KT_EXPECT_EQ(b.size(), 36);
		KT_EXPECT_MEMEQ(b.b + 10, aes, sizeof(aes));
		p->bss_role = MWIFIEX_BSS_ROLE_UAP;
		cmdbuf b2;
		k.key_index = 0;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11_KEY_MATERIAL, MW_ACT_SET, 1, &k, b2.cmd()), 0);
		KT_EXPECT_EQ(b2.size(), 46);
		KT_EXPECT_EQ(le16(b2.b + 16), 0x05); /* enabled, group */
		static const u8 sta[] = { 0x20, 0x01, 6, 0, 2, 0, 0, 0, 0, 7 };
		KT_EXPECT_MEMEQ(b2.b + 36, sta, sizeof(sta));
		p->bss_role = MWIFIEX_BSS_ROLE_STA;
		/* A key length no cipher has: nothing written, refused when sent. */
		k.key_len = 7;
		cmdbuf b3;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11_KEY_MATERIAL, MW_ACT_SET, 1, &k, b3.cmd()), 0);
		KT_EXPECT_EQ(b3.size(), 0);
	}
	{
		/* Subscribe event: both thresholds, then a bitwise set with nothing in it. */
		mwifiex_ds_misc_subsc_evt ev = { 2, 0x11, { 70, 1 }, { 30, 1 } };
		cmdbuf b;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11_SUBSCRIBE_EVENT, 0, 0, &ev, b.cmd()), 0);
		static const u8 want[] = { 2, 0, 0x11, 0, 0x04, 0x01, 2, 0, 70, 1, 0x16, 0x01, 2, 0, 30, 1 };
		KT_EXPECT_EQ(b.size(), 24);
		KT_EXPECT_MEMEQ(b.b + 8, want, sizeof(want));
		ev.events = 0;
		cmdbuf b2;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11_SUBSCRIBE_EVENT, 0, 0, &ev, b2.cmd()), -EINVAL);
	}
	{
		/* Host sleep: activation, and a configuration carrying the ARP filter. */
		cmdbuf b;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11_HS_CFG_ENH, 0, 0, nullptr, b.cmd()), 0);
		static const u8 act[] = { 0xe5, 0, 16, 0, 0, 0, 0, 0, 2, 0, 1, 0 };
		KT_EXPECT_MEMEQ(b.b, act, sizeof(act));
		KT_EXPECT_EQ(b.size(), 16);
		c.a()->arp_filter_size = 4;
		memcpy(c.a()->arp_filter, "\x01\x02\x03\x04", 4);
		mwifiex_hs_config_param hs = { 0x0000000f, 0x10, 0x20 };
		cmdbuf b2;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_802_11_HS_CFG_ENH, 0, 0, &hs, b2.cmd()), 0);
		static const u8 cfg[] = { 1, 0, 0x0f, 0, 0, 0, 0x10, 0x20, 1, 2, 3, 4 };
		KT_EXPECT_EQ(b2.size(), 20);
		KT_EXPECT_MEMEQ(b2.b + 8, cfg, sizeof(cfg));
		hs.conditions = 0xffffffff;
		cmdbuf b3;
		mwifiex_sta_prepare_cmd(p, MW_CMD_802_11_HS_CFG_ENH, 0, 0, &hs, b3.cmd());
		KT_EXPECT_EQ(b3.size(), 16);
		c.a()->arp_filter_size = 0;
	}
	{
		/* Transmit rate configuration: scope TLV with ten bitmaps, drop TLV. */
		u16 bm[10] = { 0x000f, 0x00ff, 0x0001 };
		cmdbuf b;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_TX_RATE_CFG, MW_ACT_SET, 0, bm, b.cmd()), 0);
		KT_EXPECT_EQ(b.size(), 44);
		static const u8 head[] = { 1, 0, 0, 0, 0x53, 0x01, 20, 0, 0x0f, 0, 0xff, 0, 0x01, 0 };
		KT_EXPECT_MEMEQ(b.b + 8, head, sizeof(head));
		static const u8 tail[] = { 0x52, 0x01, 4, 0, 0, 0, 0, 0 };
		KT_EXPECT_MEMEQ(b.b + 36, tail, sizeof(tail));
	}
	{
		cmdbuf b;
		p->bss_mode = VO80211_IFTYPE_AP;
		KT_EXPECT_EQ(mwifiex_sta_prepare_cmd(p, MW_CMD_SET_BSS_MODE, MW_ACT_SET, 0, nullptr, b.cmd()), 0);
		KT_EXPECT_EQ(b.size(), 9);
		KT_EXPECT_EQ(b.b[8], 2);
		p->bss_mode = 0;
	}
}

/* Response handling: domain triplet bounds, the fixed-rate switch, the EEPROM count, reconfigured buffers. */
KTEST(mwifiex_cmd, response_handlers)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_private *p = c.p(0);
	u64 mark = ring_mark();
	static const int counts[] = { 83, 84 };
	for (int n : counts) {
		cmdbuf b;
		b.cmd()->size.set(u16(14 + 3 + 3 * n));
		b.b[8] = 1;
		b.b[10] = 0x07;
		b.b[12] = u8(3 + 3 * n);
		b.b[13] = u8((3 + 3 * n) >> 8);
		KT_EXPECT_EQ(mwifiex_process_sta_cmdresp(p, MW_CMD_802_11D_DOMAIN_INFO, b.cmd()), n == 83 ? 0 : -1);
	}
	KT_EXPECT_TRUE(ring_logged_since(mark, "11D: invalid number of triplets 84 returned\n"));
	{
		/* A domain TLV shorter than its country string counts -1 triplets, 255 as a byte. */
		cmdbuf b;
		b.cmd()->size.set(14);
		b.b[8] = 1;
		b.b[10] = 0x07;
		KT_EXPECT_EQ(mwifiex_process_sta_cmdresp(p, MW_CMD_802_11D_DOMAIN_INFO, b.cmd()), -1);
		KT_EXPECT_TRUE(ring_logged_since(mark, "11D: invalid number of triplets 255 returned\n"));
	}
	{
		/* One non-zero bitmap: fixed rate, and a rate query goes out. */
		cmdbuf b;
		b.cmd()->size.set(44);
		b.b[12] = 0x53;
		b.b[13] = 0x01;
		b.b[14] = 20;
		b.b[18] = 0x10;
		u32 before = c.m->cmd_total;
		KT_EXPECT_EQ(mwifiex_process_sta_cmdresp(p, MW_CMD_TX_RATE_CFG, b.cmd()), 0);
		KT_EXPECT_EQ(p->is_data_rate_auto, 0);
		KT_EXPECT_EQ(p->rate_bitmap[1], 0x10);
		c.settle();
		KT_EXPECT_EQ(c.m->cmd_total, before + 1);
		KT_EXPECT_EQ(mwsim::cmd_back(c.m, 0)->id, MW_CMD_802_11_TX_RATE_QUERY);
		/* The query's answer: index 7, legacy, is 12 Mb/s (24 units). */
		KT_EXPECT_EQ(p->data_rate, 24u);
	}
	{
		mwifiex_ds_read_eeprom ee = {};
		ee.byte_count = 4;
		cmdbuf b;
		b.cmd()->size.set(14 + 8);
		b.b[12] = 8;
		mwifiex_cmd_node node = {};
		node.data_buf = &ee;
		c.a()->curr_cmd = &node;
		KT_EXPECT_EQ(mwifiex_process_sta_cmdresp(p, MW_CMD_802_11_EEPROM_ACCESS, b.cmd()), -1);
		KT_EXPECT_EQ(ee.byte_count, 0);
		c.a()->curr_cmd = nullptr;
	}
	{
		cmdbuf b;
		b.cmd()->size.set(16);
		b.b[10] = 0x7f;
		b.b[11] = 0x0e;
		KT_EXPECT_EQ(mwifiex_process_sta_cmdresp(p, MW_CMD_RECONFIGURE_TX_BUFF, b.cmd()), 0);
		KT_EXPECT_EQ(c.a()->tx_buf_size, 0x0e00);
		KT_EXPECT_EQ(c.a()->curr_tx_buf_size, 0x0e00);
	}
}

/* The scan-delay tick: after 9 idle ticks the held scan command goes first; at 50 ticks the scan is dropped. */
KTEST(mwifiex_cmd, scan_delay_ticks)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_adapter *a = c.a();
	mwifiex_private *p = c.p(0);
	/* A held command, built as any other, put where the scan code keeps its commands. */
	auto hold = [&]() {
		mwifiex_cmd_node *n = list_first_entry(&a->cmd_free_q, mwifiex_cmd_node, list);
		list_del(&n->list);
		n->priv = p;
		n->cmd_skb = n->skb;
		memset(skb_put(n->cmd_skb, MWIFIEX_CMD_INIT_SIZE), 0, MWIFIEX_CMD_INIT_SIZE);
		mwifiex_sta_prepare_cmd(p, MW_CMD_RSSI_INFO, MW_ACT_GET, 0, nullptr, reinterpret_cast<host_cmd *>(n->cmd_skb->data));
		list_add_tail(&n->list, &a->scan_pending_q);
		a->scan_processing = 1;
		return n;
	};
	auto free_count = [&]() {
		int k = 0;
		mwifiex_cmd_node *n;
		list_for_each_entry(n, &a->cmd_free_q, list)
			k++;
		return k;
	};
	int free0 = free_count();
	mwifiex_cmd_node *n = hold();
	/* Frames queued since the last tick: wait another 20 ms. */
	a->empty_tx_q_cnt = 5;
	a->scan_delay_cnt = 3;
	a->rx_pkts_queued_while_scan = 1;
	scan_delay_timer_fn(reinterpret_cast<unsigned long>(p));
	KT_EXPECT_EQ(a->empty_tx_q_cnt, 0);
	KT_EXPECT_EQ(a->scan_delay_cnt, 4);
	KT_EXPECT_EQ(a->rx_pkts_queued_while_scan, 0);
	KT_EXPECT_TRUE(timer_pending(&p->scan_delay_timer));
	del_timer_sync(&p->scan_delay_timer);
	/* An idle tick below 9 counts; the ninth moves the command to the head of the queue. */
	scan_delay_timer_fn(reinterpret_cast<unsigned long>(p));
	KT_EXPECT_EQ(a->empty_tx_q_cnt, 1);
	del_timer_sync(&p->scan_delay_timer);
	a->empty_tx_q_cnt = 9;
	u32 before = c.m->cmd_total;
	scan_delay_timer_fn(reinterpret_cast<unsigned long>(p));
	KT_EXPECT_EQ(a->scan_delay_cnt, 0);
	KT_EXPECT_TRUE(list_empty(&a->scan_pending_q));
	c.settle();
	KT_EXPECT_EQ(c.m->cmd_total, before + 1);
	KT_EXPECT_EQ(mwsim::cmd_back(c.m, 0)->id, MW_CMD_RSSI_INFO);
	KT_EXPECT_EQ(free_count(), free0);
	(void)n;
	/* Fifty ticks: the held command is dropped and the scan ends; nobody counted as waiting is woken. */
	mwifiex_cmd_node *held = hold();
	held->wait_q_enabled = 1;
	held->condition = &a->scan_wait;
	a->scan_delay_cnt = MWIFIEX_MAX_SCAN_DELAY_CNT;
	scan_delay_timer_fn(reinterpret_cast<unsigned long>(p));
	KT_EXPECT_TRUE(list_empty(&a->scan_pending_q));
	KT_EXPECT_EQ(a->scan_processing, 0u);
	KT_EXPECT_EQ(a->scan_delay_cnt, 0);
	KT_EXPECT_EQ(free_count(), free0);
	KT_EXPECT_EQ(a->cmd_pending, 0);
}

/* On USB: commands behind the type word, the command endpoint free at once, no automatic deep sleep. */
KTEST(mwifiex_cmd, usb_framing_and_start_up)
{
	mwsim::config cfg;
	cfg.iface_type = MWIFIEX_USB;
	chip c(cfg);
	KT_ASSERT_TRUE(c.start());
	KT_EXPECT_EQ(c.a()->hw_status, MWIFIEX_HW_STATUS_READY);
	static const u16 first[] = { 0x00a9, 0x0003, 0x00d9, 0x00e4, 0x00d6, 0x001e, 0x0083,
				     0x00df, 0x0028, 0x0016, 0x00cd };
	u16 ids[40];
	int n = mwsim::cmd_ids(c.m, 0, ids, 40);
	KT_ASSERT_GE(n, int(ARRAY_SIZE(first)));
	KT_EXPECT_MEMEQ(ids, first, sizeof(first));
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);
	KT_EXPECT_EQ(c.a()->cmd_sent, 0);
	KT_EXPECT_EQ(c.a()->data_sent, 0);
	/* The sleep confirm goes behind the type word too. */
	mwsim::sleep(c.m);
	c.settle();
	KT_EXPECT_TRUE(c.m->sleep_cfm_seen);
	KT_EXPECT_EQ(c.a()->ps_state, PS_STATE_SLEEP);
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);
}

namespace {

/* A synchronous issuer on its own thread, its record answered into, the signal that ends its wait. */
struct issuer {
	mwifiex_private *priv;
	u16 mode;
	int ret;
	completion done;
} iss;

int issuer_thread(void *)
{
	allow_signal(SIGKILL);
	iss.ret = mwifiex_send_cmd_sync(iss.priv, MW_CMD_P2P_MODE_CFG, MW_ACT_GET, 0, &iss.mode);
	complete(&iss.done);
	return 0;
}

/* fn on a thread of its own, running; done to be completed by it. */
task_struct *start_issuer(int (*fn)(void *), completion *done)
{
	init_completion(done);
	task_struct *th = kthread_create(fn, nullptr, "mwcmd");
	if (!IS_ERR(th))
		wake_up_process(th);
	return th;
}

/*
 * The firmware's late answer to the P2P-mode command it was sent: mode
 * 0x5555 and result, handled here by the card's interrupt; settled unless
 * told not.
 */
bool answer_p2p_mode(chip &c, bool settle = true, u8 result = 0)
{
	const mwsim::cmd_rec *r = mwsim::last_cmd(c.m, MW_CMD_P2P_MODE_CFG);
	if (!r)
		return false;
	u8 resp[12] = {};
	memcpy(resp, r->bytes, sizeof(resp));
	resp[1] |= 0x80;
	resp[6] = result;
	resp[10] = resp[11] = 0x55;
	c.m->cmd_outstanding = false;
	skbuff *skb = alloc_skb(sizeof(resp), GFP_KERNEL);
	if (!skb)
		return false;
	memcpy(skb_put(skb, sizeof(resp)), resp, sizeof(resp));
	mwsim::deliver(c.m, mwsim::P_RESP, skb);
	return !settle || c.settle();
}

} // namespace

/* An issuer gone on a signal leaves nothing for its command's answer to write into. */
KTEST(mwifiex_cmd, an_interrupted_synchronous_command_answers_into_nothing)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_adapter *a = c.a();
	c.m->sw.timeout_cmd = MW_CMD_P2P_MODE_CFG;
	u64 mark = ring_mark();

	/* Signalled before the main process ran: the command is never sent. */
	u32 before = c.m->cmd_total;
	iss.mode = 0xaaaa;
	set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	int ret = mwifiex_send_cmd_sync(c.p(0), MW_CMD_P2P_MODE_CFG, MW_ACT_GET, 0, &iss.mode);
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	KT_EXPECT_EQ(ret, -ERESTARTSYS);
	KT_ASSERT_TRUE(c.settle());
	if (c.m->cmd_total != before)
		KT_EXPECT_TRUE(answer_p2p_mode(c));
	KT_EXPECT_EQ(c.m->cmd_total, before);
	KT_EXPECT_EQ(iss.mode, 0xaaaa);
	KT_EXPECT_EQ(a->cmd_pending, 0);

	/* Signalled while the firmware holds it: the answer is dropped. */
	iss.priv = c.p(0);
	iss.mode = 0xaaaa;
	task_struct *th = start_issuer(issuer_thread, &iss.done);
	KT_ASSERT_FALSE(IS_ERR(th));
	msleep(10);
	KT_ASSERT_TRUE(c.settle());
	KT_ASSERT_NOT_NULL(a->curr_cmd);
	send_sig(SIGKILL, th, 1);
	wait_for_completion(&iss.done);
	KT_EXPECT_EQ(iss.ret, -ERESTARTSYS);
	KT_EXPECT_TRUE(answer_p2p_mode(c));
	KT_EXPECT_EQ(iss.mode, 0xaaaa);
	KT_EXPECT_TRUE(ring_logged_since(mark, "CMD_RESP: 0x80eb been canceled\n"));
	KT_EXPECT_NULL(a->curr_cmd);
	KT_EXPECT_EQ(a->cmd_pending, 0);
	/* Its slot came back: every slot takes a command again. */
	c.m->sw.timeout_cmd = 0;
	KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), MW_CMD_RSSI_INFO, MW_ACT_GET, 0, nullptr), 0);
}

namespace {

/* A second synchronous issuer: the MAC address query. */
struct {
	mwifiex_private *priv;
	int ret;
	completion done;
} mac_iss;

int mac_issuer_thread(void *)
{
	mac_iss.ret = mwifiex_send_cmd_sync(mac_iss.priv, MW_CMD_802_11_MAC_ADDRESS, MW_ACT_GET, 0, nullptr);
	complete(&mac_iss.done);
	return 0;
}

} // namespace

/* What completes a waiter's command stays the waiter's while its slot is reused before it runs. */
KTEST(mwifiex_cmd, a_waiter_keeps_its_answer_when_its_slot_is_reused_before_it_runs)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_adapter *a = c.a();
	c.m->sw.timeout_cmd = MW_CMD_P2P_MODE_CFG;

	/* Its slot the only free one: the next issuer, gone at once on a signal, takes it before the waiter runs. */
	LIST_HEAD(held);
	{
		guard<irqsave> g;
		while (!list_is_last(a->cmd_free_q.next, &a->cmd_free_q))
			list_move(a->cmd_free_q.next, &held);
	}
	iss.priv = c.p(0);
	iss.mode = 0xaaaa;
	task_struct *th = start_issuer(issuer_thread, &iss.done);
	KT_ASSERT_FALSE(IS_ERR(th));
	msleep(10);
	KT_ASSERT_TRUE(c.settle());
	KT_ASSERT_NOT_NULL(a->curr_cmd);
	KT_ASSERT_TRUE(answer_p2p_mode(c, false));
	set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	int ret = mwifiex_send_cmd_sync(c.p(0), MW_CMD_RSSI_INFO, MW_ACT_GET, 0, nullptr);
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	KT_EXPECT_EQ(ret, -ERESTARTSYS);
	bool woke = wait_for_completion_timeout(&iss.done, msecs_to_jiffies(1000));
	KT_EXPECT_TRUE(woke);
	if (!woke) {
		send_sig(SIGKILL, th, 1);
		wait_for_completion(&iss.done);
	}
	KT_EXPECT_EQ(iss.ret, 0);
	KT_EXPECT_EQ(iss.mode, 0x5555);
	{
		guard<irqsave> g;
		list_splice_tail_init(&held, &a->cmd_free_q);
	}
	KT_ASSERT_TRUE(c.settle());

	/* A failed command, and the next waiter's command done before either waiter runs: each its own status. */
	th = start_issuer(issuer_thread, &iss.done);
	KT_ASSERT_FALSE(IS_ERR(th));
	msleep(10);
	KT_ASSERT_TRUE(c.settle());
	KT_ASSERT_NOT_NULL(a->curr_cmd);
	mac_iss.priv = c.p(0);
	task_struct *second = start_issuer(mac_issuer_thread, &mac_iss.done);
	KT_ASSERT_FALSE(IS_ERR(second));
	msleep(10);
	KT_ASSERT_TRUE(is_command_pending(a));
	KT_ASSERT_TRUE(answer_p2p_mode(c, false, 2));
	wait_for_completion(&iss.done);
	wait_for_completion(&mac_iss.done);
	KT_EXPECT_EQ(iss.ret, -1);
	KT_EXPECT_EQ(mac_iss.ret, 0);
	c.m->sw.timeout_cmd = 0;
	KT_EXPECT_EQ(a->cmd_pending, 0);
	KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), MW_CMD_RSSI_INFO, MW_ACT_GET, 0, nullptr), 0);
}

namespace {

struct {
	mwifiex_private *priv;
	int ret;
	completion done;
} init_iss;

int init_issuer_thread(void *)
{
	init_iss.ret = mwifiex_sta_init_cmd(init_iss.priv, false);
	complete(&init_iss.done);
	return 0;
}

/* The firmware's late answer, result 0, to the held command of that id: its own bytes with the response bit. */
bool answer_held(chip &c, u16 id)
{
	const mwsim::cmd_rec *r = mwsim::last_cmd(c.m, id);
	static u8 resp[64];
	if (!r || r->len > sizeof(resp))
		return false;
	memcpy(resp, r->bytes, r->len);
	resp[1] |= 0x80;
	c.m->cmd_outstanding = false;
	c.m->sw.timeout_cmd = 0;
	skbuff *skb = alloc_skb(r->len, GFP_KERNEL);
	if (!skb)
		return false;
	memcpy(skb_put(skb, r->len), resp, r->len);
	mwsim::deliver(c.m, mwsim::P_RESP, skb);
	return true;
}

} // namespace

/* An interface's start-up sequence ends only when the firmware has answered its last command too. */
KTEST(mwifiex_cmd, start_up_sequence_waits_for_its_last_answer)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	KT_ASSERT_TRUE(c.settle());
	u32 before = c.m->cmd_total;
	c.m->sw.timeout_cmd = MW_CMD_11N_CFG;
	init_iss.priv = c.p(0);
	task_struct *th = start_issuer(init_issuer_thread, &init_iss.done);
	KT_ASSERT_FALSE(IS_ERR(th));
	/* Station, not the first: rate, power, coalescing, A-MSDU, MAC control, 802.11d, 802.11n configuration. */
	for (int i = 0; i < 5000 && c.m->cmd_total < before + 7; i++)
		msleep(1);
	KT_ASSERT_EQ(c.m->cmd_total, before + 7);
	KT_ASSERT_TRUE(c.settle());
	KT_ASSERT_NOT_NULL(c.a()->curr_cmd);
	static const u16 seq[] = { 0x00d6, 0x001e, 0x0083, 0x00df, 0x0028, 0x0016, 0x00cd };
	u16 ids[8];
	KT_ASSERT_EQ(mwsim::cmd_ids(c.m, before, ids, 8), 7);
	KT_EXPECT_MEMEQ(ids, seq, sizeof(seq));
	bool ended_early = wait_for_completion_timeout(&init_iss.done, msecs_to_jiffies(100));
	KT_EXPECT_FALSE(ended_early);

	KT_ASSERT_TRUE(answer_held(c, MW_CMD_11N_CFG));
	if (!ended_early)
		wait_for_completion(&init_iss.done);
	KT_EXPECT_EQ(init_iss.ret, MWIFIEX_EINPROGRESS);
	KT_ASSERT_TRUE(c.settle());
	KT_EXPECT_NULL(c.a()->curr_cmd);
	KT_EXPECT_EQ(c.a()->cmd_pending, 0);
}

/* A refused synchronous command leaves no wait behind: the next asynchronous one returns at once. */
KTEST(mwifiex_cmd, a_refused_synchronous_command_leaves_no_wait_behind)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	KT_ASSERT_TRUE(c.settle());
	mwifiex_adapter *a = c.a();
	enum { SUSPENDED, IN_RESET, NO_SLOT };
	static const struct {
		int why;
		const char *text;
	} cases[] = {
		{ SUSPENDED, "PREP_CMD: device in suspended state\n" },
		{ IN_RESET, "PREP_CMD: FW in reset state\n" },
		{ NO_SLOT, "PREP_CMD: no free cmd node\n" },
	};
	for (const auto &t : cases) {
		u64 mark = ring_mark();
		LIST_HEAD(held);
		int old_status = a->hw_status;
		if (t.why == SUSPENDED)
			a->is_suspended = 1;
		else if (t.why == IN_RESET)
			a->hw_status = MWIFIEX_HW_STATUS_RESET;
		else {
			guard<irqsave> g;
			list_splice_init(&a->cmd_free_q, &held);
		}
		KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), MW_CMD_MAC_CONTROL, MW_ACT_SET, 0, &c.p(0)->curr_pkt_filter), -1);
		KT_EXPECT_TRUE(ring_logged_since(mark, t.text));
		a->is_suspended = 0;
		a->hw_status = old_status;
		{
			guard<irqsave> g;
			list_splice_tail_init(&held, &a->cmd_free_q);
		}
		/* The firmware holds the answer: a command that waited would end only by the 10 s timer. */
		c.m->sw.timeout_cmd = MW_CMD_MAC_CONTROL;
		KT_EXPECT_EQ(mwifiex_send_cmd_async(c.p(0), MW_CMD_MAC_CONTROL, MW_ACT_SET, 0, &c.p(0)->curr_pkt_filter), 0);
		KT_EXPECT_EQ(a->cmd_pending, 0);
		KT_ASSERT_TRUE(c.settle());
		KT_ASSERT_NOT_NULL(a->curr_cmd);
		KT_EXPECT_TRUE(answer_held(c, MW_CMD_MAC_CONTROL));
		KT_ASSERT_TRUE(c.settle());
		KT_EXPECT_NULL(a->curr_cmd);
	}
}

/* What a bus driver module calls links, and the firmware function it starts and stops by command. */
KTEST(mwifiex_cmd, bus_driver_calls_and_the_firmware_function)
{
	static const offered_symbol calls[] = { OFFERED(mwifiex_add_card), OFFERED(mwifiex_remove_card),
						OFFERED(mwifiex_get_priv), OFFERED(mwifiex_main_process),
						OFFERED(mwifiex_init_shutdown_fw), OFFERED(mwifiex_handle_rx_packet),
						OFFERED(mwifiex_write_data_complete),
						OFFERED(mwifiex_process_sleep_confirm_resp),
						OFFERED(mwifiex_process_hs_config) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");

	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_adapter *a = c.a();
	static const struct {
		u32 func;
		int ret;
		u16 sent; /* 0: nothing sent */
		int hw_status;
	} cases[] = {
		{ MWIFIEX_FUNC_SHUTDOWN, 0, MW_CMD_FUNC_SHUTDOWN, MWIFIEX_HW_STATUS_RESET },
		{ 3, -1, 0, MWIFIEX_HW_STATUS_RESET },
		{ 0, -1, 0, MWIFIEX_HW_STATUS_RESET },
		{ MWIFIEX_FUNC_INIT, 0, MW_CMD_FUNC_INIT, MWIFIEX_HW_STATUS_READY },
	};
	for (const auto &t : cases) {
		u64 mark = ring_mark();
		u32 before = c.m->cmd_total;
		KT_EXPECT_EQ(mwifiex_init_shutdown_fw(c.p(0), t.func), t.ret);
		KT_ASSERT_TRUE(c.settle());
		KT_EXPECT_EQ(c.m->cmd_total, before + (t.sent ? 1 : 0));
		if (t.sent) {
			const u8 *b = c.last(t.sent);
			KT_ASSERT_NOT_NULL(b);
			KT_EXPECT_EQ(le16(b + 2), 8);
		} else {
			KT_EXPECT_TRUE(ring_logged_since(mark, "unsupported parameter\n"));
		}
		KT_EXPECT_EQ(a->hw_status, t.hw_status);
		KT_EXPECT_EQ(a->cmd_pending, 0);
	}
	/* The bus driver's removal: the firmware shut down by command, then the card removed. */
	KT_EXPECT_EQ(mwifiex_init_shutdown_fw(c.p(0), MWIFIEX_FUNC_SHUTDOWN), 0);
	KT_EXPECT_EQ(a->hw_status, MWIFIEX_HW_STATUS_RESET);
}
