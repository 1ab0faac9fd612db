/*
 * The ZD1201's wireless-extensions handlers through the socket ioctl
 * path, checked against the RIDs the adapter model holds afterwards:
 * frequencies, thresholds, rates, keys, power, ESSID, the modes with
 * monitor mode's round trip, the scan report's events, the access-point
 * firmware's own requests, and a stick pulled while a request waits.
 */
#include <qarno/kthread.h>
#include <qarno/moduleparam.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include "drivers/net/wireless/zd1201.h"
#include "tests/drivers/net/wireless/zd1201_fixture.h"

using namespace zdt;

namespace {

// RID_KEY0 is the first of a run of key RIDs: the key with zero-based index n lives at RID_KEY0 +
// n, so the second key is at 0xFC25.
constexpr u16 RID_PORTTYPE = 0xFC00, RID_DESIREDSSID = 0xFC02, RID_CHANNEL = 0xFC03, RID_SLEEP = 0xFC0C,
	      RID_PMENABLED = 0xFC09, RID_PMEPS = 0xFC0A, RID_KEYID = 0xFC23, RID_KEY0 = 0xFC24, RID_WEPFLAGS = 0xFC28,
	      RID_AUTH = 0xFC2A, RID_MAXASSOC = 0xFC2B, RID_HOSTAUTH = 0xFC2E, RID_FRAG = 0xFC82, RID_RTS = 0xFC83,
	      RID_RATE = 0xFC84, RID_PROMISC = 0xFC85, RID_AUTHSTA = 0xFCE3, RID_TXRATE = 0xFD44;

// Goes through the parameter table between its start and stop symbols and hands val to the set
// operation of each entry whose full name, module prefix included, matches. A name that matches
// nothing changes nothing and reports nothing, and the result of the set operation is dropped.
void kernel_param_set(const char *name, const char *val)
{
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, name))
			kp->ops->set(val, kp);
}

} // namespace

KTEST(zd1201_wext, frequency_thresholds_and_rates)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	// With exponent 0 the mantissa is the channel itself. With exponent 1 or 6 it is read as MHz,
	// so 2472 with exponent 1 still gives channel 13. A frequency that belongs to no channel, such
	// as 2409 or 2500, is accepted and stored as channel 0.
	struct {
		s32 m;
		s16 e;
		u16 channel;
	} freqs[] = { { 11, 0, 11 }, { 2412, 6, 1 }, { 2484, 6, 14 }, { 2500, 6, 0 }, { 2472, 1, 13 }, { 2409, 6, 0 } };
	for (auto &f : freqs) {
		wext_request r = s.named();
		r.u.freq.m = f.m;
		r.u.freq.e = f.e;
		KT_EXPECT_EQ(s.req(SIOCSIWFREQ, &r), 0);
		KT_EXPECT_EQ(s.rid16(RID_CHANNEL), f.channel);
		// The request is built afresh before the read: set and get share the same union, so a
		// leftover value could pass for an answer.
		r = s.named();
		KT_EXPECT_EQ(s.req(SIOCGIWFREQ, &r), 0);
		KT_EXPECT_EQ(r.u.freq.m, s32(f.channel));
		KT_EXPECT_EQ(r.u.freq.e, 0);
	}

	// The rows run in order and a refused one must leave the RID as it was: 257 (odd), 254 (too
	// small) and 2502 (too large) all still find the 256 of the first row. Turning a threshold
	// off, by disabled or by fixed being false, stores 2500.
	struct {
		unsigned cmd;
		s32 value;
		bool fixed, disabled;
		int result;
		u16 rid, stored;
	} thresholds[] = {
		{ SIOCSIWFRAG, 256, true, false, 0, RID_FRAG, 256 },
		{ SIOCSIWFRAG, 257, true, false, -EINVAL, RID_FRAG, 256 },
		{ SIOCSIWFRAG, 254, true, false, -EINVAL, RID_FRAG, 256 },
		{ SIOCSIWFRAG, 2502, true, false, -EINVAL, RID_FRAG, 256 },
		{ SIOCSIWFRAG, 1000, true, true, 0, RID_FRAG, 2500 },
		{ SIOCSIWFRAG, 2500, true, false, 0, RID_FRAG, 2500 },
		{ SIOCSIWRTS, 2501, true, false, -EINVAL, RID_RTS, 2500 },
		{ SIOCSIWRTS, 2499, true, false, 0, RID_RTS, 2499 },
		{ SIOCSIWRTS, 100, false, false, 0, RID_RTS, 2500 },
		{ SIOCSIWRTS, 0, true, false, 0, RID_RTS, 0 },
	};
	for (auto &t : thresholds) {
		KT_EXPECT_EQ(s.set_param(t.cmd, t.value, t.fixed, t.disabled), t.result);
		KT_EXPECT_EQ(s.rid16(t.rid), t.stored);
		wext_request r = s.named();
		// Each of these get requests is numbered one above its set request. The value 2500 doubles
		// as "off", so it reads back as disabled even when it was set explicitly.
		KT_EXPECT_EQ(s.req(t.cmd + 1, &r), 0);
		KT_EXPECT_EQ(r.u.param.value, s32(t.stored));
		KT_EXPECT_EQ(r.u.param.disabled, t.stored == 2500);
		KT_EXPECT_EQ(r.u.param.fixed, 1);
	}

	// The mask has one bit per rate: 1 for 1 Mbit/s, 2 for 2, 4 for 5.5 and 8 for 11. A fixed rate
	// sets its own bit alone, while a rate that is not fixed is a ceiling and adds the slower
	// ones: 5500000 gives 4 + 2 + 1 = 7. A ceiling above 11 Mbit/s gives all four, 15.
	struct {
		s32 value;
		bool fixed;
		u16 mask;
	} rates[] = { { 1000000, false, 1 }, { 2000000, true, 2 }, { 2000000, false, 3 }, { 5500000, true, 4 },
		      { 5500000, false, 7 }, { 11000000, true, 8 }, { 54000000, false, 15 } };
	for (auto &r : rates) {
		KT_EXPECT_EQ(s.set_param(SIOCSIWRATE, r.value, r.fixed), 0);
		KT_EXPECT_EQ(s.rid16(RID_RATE), r.mask);
	}
	// The chip reports whole Mbit/s, so its 5 means 5.5 Mbit/s. A number outside the four known
	// ones reads as rate 0, not as an error.
	struct {
		u16 chip;
		s32 rate;
	} chip_rates[] = { { 1, 1000000 }, { 2, 2000000 }, { 5, 5500000 }, { 11, 11000000 }, { 7, 0 } };
	for (auto &c : chip_rates) {
		{
			guard<irqsave> g;
			sim::zd1201_model_set_rid(s.z, RID_TXRATE, &c.chip, 2);
		}
		wext_request r = s.named();
		KT_EXPECT_EQ(s.req(SIOCGIWRATE, &r), 0);
		KT_EXPECT_EQ(r.u.bitrate.value, c.rate);
		KT_EXPECT_EQ(r.u.bitrate.fixed, 0);
	}
}

KTEST(zd1201_wext, keys_and_power)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	// Fourteen characters, one more than the longest key allowed (13), so that the same buffer
	// serves both the length that is refused and the 5-byte key.
	char key[16] = "abcdefghijklmn";
	auto set_key = [&](u16 flags, u16 len) {
		wext_request r = s.named();
		r.u.encoding.pointer = key;
		r.u.encoding.length = len;
		r.u.encoding.flags = flags;
		return s.req(SIOCSIWENCODE, &r);
	};
	/* Index 5: refused before anything reaches the chip. */
	unsigned keyid_writes = s.writes(RID_KEYID);
	KT_EXPECT_EQ(set_key(5, 5), -EINVAL);
	KT_EXPECT_EQ(s.writes(RID_KEYID), keyid_writes);
	KT_EXPECT_EQ(set_key(1, 14), -EINVAL);

	/* Key 2 of 5 bytes, restricted: (5 + 3) / 2 = 4 words, the key on RID 0xFC25. */
	KT_EXPECT_EQ(set_key(2 | IW_ENCODE_RESTRICTED, 5), 0);
	// Requests count keys from 1 and the chip from 0: key 2 is stored as index 1, and the read
	// below turns it back into 2.
	KT_EXPECT_EQ(s.rid16(RID_KEYID), 1);
	sim::zd1201_logged_rid k = s.last_write(RID_KEY0 + 1);
	// The 5-byte key is padded with a zero to an even 6 bytes, yet reading it back must give the
	// length 5 that was set.
	KT_EXPECT_EQ(k.len, 6);
	KT_EXPECT_MEMEQ(k.data, "abcde\0", 6);
	KT_EXPECT_EQ(s.rid16(RID_WEPFLAGS), 3);
	KT_EXPECT_EQ(s.rid16(RID_AUTH), 2);
	char out[64] = {};
	wext_request r = s.named();
	r.u.encoding.pointer = out;
	r.u.encoding.length = sizeof(out);
	KT_EXPECT_EQ(s.req(SIOCGIWENCODE, &r), 0);
	KT_EXPECT_EQ(r.u.encoding.flags, IW_ENCODE_RESTRICTED | 2);
	KT_EXPECT_EQ(r.u.encoding.length, 5);
	KT_EXPECT_MEMEQ(out, "abcde", 5);
	/* Index 0 takes the chip's current key; off and open. */
	KT_EXPECT_EQ(set_key(IW_ENCODE_DISABLED, 0), 0);
	KT_EXPECT_EQ(s.rid16(RID_WEPFLAGS), 0);
	KT_EXPECT_EQ(s.rid16(RID_AUTH), 1);
	// Switching encryption off with no key bytes writes an empty record to the current key's RID.
	// The current index stays at 1, so the flags read back still name key 2.
	KT_EXPECT_EQ(s.last_write(RID_KEY0 + 1).len, 0);
	r = s.named();
	r.u.encoding.pointer = out;
	r.u.encoding.length = sizeof(out);
	KT_EXPECT_EQ(s.req(SIOCGIWENCODE, &r), 0);
	KT_EXPECT_EQ(r.u.encoding.flags, IW_ENCODE_DISABLED | IW_ENCODE_OPEN | 2);

	// A timeout becomes a level from 0 to 4, in quarters of the chip's sleep duration: 250 * 4 /
	// 500 = 2, while 5000 gives 40 and is cut to 4, and -50 ends at 0. The duration is therefore
	// put on the chip before each request. The enabled flag and the level carry over between rows,
	// which is what the refused rows check.
	struct {
		s32 value;
		bool disabled;
		u16 flags;
		u16 duration; /* what the chip holds before */
		int result;
		u16 enabled, level, sleep;
	} power[] = {
		{ 500, false, IW_POWER_PERIOD, 100, 0, 1, 0, 500 },
		{ 250, false, IW_POWER_TIMEOUT, 500, 0, 1, 2, 500 },
		{ 5000, false, IW_POWER_TIMEOUT, 500, 0, 1, 4, 500 },
		{ -50, false, IW_POWER_TIMEOUT, 500, 0, 1, 0, 500 },
		/* The chip's duration 0 would divide by zero. */
		{ 250, false, IW_POWER_TIMEOUT, 0, -EINVAL, 1, 0, 0 },
		{ 250, false, 0, 0, -EINVAL, 1, 0, 0 },
		{ 0, true, 0, 300, 0, 0, 0, 300 },
	};
	for (auto &p : power) {
		{
			guard<irqsave> g;
			sim::zd1201_model_set_rid(s.z, RID_SLEEP, &p.duration, 2);
		}
		KT_EXPECT_EQ(s.set_param(SIOCSIWPOWER, p.value, false, p.disabled, p.flags), p.result);
		KT_EXPECT_EQ(s.rid16(RID_PMENABLED), p.enabled);
		KT_EXPECT_EQ(s.rid16(RID_PMEPS), p.level);
		KT_EXPECT_EQ(s.rid16(RID_SLEEP), p.sleep);
	}
	u16 on = 1, level = 2, sleep = 400;
	{
		guard<irqsave> g;
		sim::zd1201_model_set_rid(s.z, RID_PMENABLED, &on, 2);
		sim::zd1201_model_set_rid(s.z, RID_PMEPS, &level, 2);
		sim::zd1201_model_set_rid(s.z, RID_SLEEP, &sleep, 2);
	}
	// The reverse of the conversion above: level 2 with a sleep duration of 400 is a timeout of 2
	// * 400 / 4 = 200, and the period is the duration itself. Asking for neither gives value 0 and
	// the unicast flag.
	struct {
		u16 flags_in;
		s32 value;
		u16 flags;
	} got[] = { { IW_POWER_PERIOD, 400, IW_POWER_PERIOD }, { IW_POWER_TIMEOUT, 200, IW_POWER_TIMEOUT },
		    { IW_POWER_ALL_R, 0, IW_POWER_UNICAST_R } };
	for (auto &g : got) {
		r = s.named();
		r.u.power.flags = g.flags_in;
		KT_EXPECT_EQ(s.req(SIOCGIWPOWER, &r), 0);
		KT_EXPECT_EQ(r.u.power.value, g.value);
		KT_EXPECT_EQ(r.u.power.flags, g.flags);
		KT_EXPECT_EQ(r.u.power.disabled, 0);
	}
}

KTEST(zd1201_wext, identity_essid_and_access_point)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	wext_request r = s.named();
	KT_EXPECT_EQ(s.req(SIOCGIWNAME, &r), 0);
	KT_EXPECT_STREQ(r.u.name, "IEEE 802.11b");
	char text[64] = {};
	r = s.named();
	r.u.data.pointer = text;
	r.u.data.length = sizeof(text);
	KT_EXPECT_EQ(s.req(SIOCGIWNICKN, &r), 0);
	KT_EXPECT_EQ(r.u.data.length, 6);
	KT_EXPECT_EQ(r.u.data.flags, 1);
	KT_EXPECT_MEMEQ(text, "zd1201", 6);

	static wext_range range;
	r = s.named();
	r.u.data.pointer = &range;
	r.u.data.length = sizeof(range);
	KT_EXPECT_EQ(s.req(SIOCGIWRANGE, &r), 0);
	KT_EXPECT_EQ(r.u.data.length, sizeof(range));
	KT_EXPECT_EQ(range.we_version_compiled, 22);
	KT_EXPECT_EQ(range.we_version_source, 22);
	KT_EXPECT_EQ(range.max_qual.qual, 128);
	KT_EXPECT_EQ(range.max_qual.updated, 7);
	KT_EXPECT_EQ(range.num_encoding_sizes, 2);
	KT_EXPECT_EQ(range.encoding_size[1], 13);
	KT_EXPECT_EQ(range.max_encoding_tokens, 4);
	KT_EXPECT_EQ(range.num_bitrates, 4);
	KT_EXPECT_EQ(range.bitrate[2], 5500000);
	KT_EXPECT_EQ(range.max_rts, 2500);
	KT_EXPECT_EQ(range.min_frag, 256);
	KT_EXPECT_EQ(range.max_frag, 2500);

	/* Joined: the BSSID, and the signal level in the statistics. */
	r = s.named();
	KT_EXPECT_EQ(s.req(SIOCGIWAP, &r), 0);
	KT_EXPECT_MEMEQ(r.u.ap_addr.sa_data, AP_BSSID, 6);
	wext_stats *st = s.dev->wireless_handlers->get_wireless_stats(s.dev);
	KT_EXPECT_EQ(st->qual.level, 200);
	KT_EXPECT_EQ(st->qual.updated, 2);

	/* A new ESSID joins it: the record on the chip, the MAC restarted, the link up. */
	sim::zd1201_model_add_bss(s.z, bss(AP2_BSSID, "second", 11));
	KT_EXPECT_EQ(s.set_essid("second"), 0);
	s.settle();
	sim::zd1201_logged_rid w = s.last_write(RID_DESIREDSSID);
	// The record has a fixed size whatever the name: a 2-byte length, low byte first, then 32
	// bytes for the text. That makes 34 bytes, beginning 6, 0 and "second".
	KT_EXPECT_EQ(w.len, 34);
	KT_EXPECT_MEMEQ(w.data, "\6\0second", 8);
	r = s.named();
	KT_EXPECT_EQ(s.req(SIOCGIWAP, &r), 0);
	KT_EXPECT_MEMEQ(r.u.ap_addr.sa_data, AP2_BSSID, 6);
	r = s.named();
	r.u.essid.pointer = text;
	r.u.essid.length = sizeof(text);
	KT_EXPECT_EQ(s.req(SIOCGIWESSID, &r), 0);
	KT_EXPECT_EQ(r.u.essid.length, 6);
	KT_EXPECT_EQ(r.u.essid.flags, 1);
	KT_EXPECT_MEMEQ(text, "second", 6);
	/* An empty ESSID is one NUL byte. */
	KT_EXPECT_EQ(s.set_essid(""), 0);
	KT_EXPECT_EQ(s.last_write(RID_DESIREDSSID).data[0], 1);
}

KTEST(zd1201_wext, modes_and_monitor_round_trip)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	// This name is what the return from monitor mode at the end must put back on the chip.
	KT_EXPECT_EQ(s.set_essid("qarno-ap"), 0);
	// A refused mode must change nothing, so the rows for modes 3 and 4 expect the port type 3 and
	// the mode 8 left by the row before them.
	struct {
		u32 mode;
		int result;
		u16 port;
		u32 reported;
	} modes[] = { { 1, 0, 0, 1 }, { 2, 0, 1, 2 }, { 8, 0, 3, 8 }, { 3, -EINVAL, 3, 8 }, { 4, -EINVAL, 3, 8 },
		      { 2, 0, 1, 2 } };
	for (auto &m : modes) {
		KT_EXPECT_EQ(s.set_mode(m.mode), m.result);
		KT_EXPECT_EQ(s.rid16(RID_PORTTYPE), m.port);
		// 99 is no mode, so a read that succeeds without filling in its answer is caught.
		u32 got = 99;
		KT_EXPECT_EQ(s.get_mode(&got), 0);
		KT_EXPECT_EQ(got, m.reported);
	}
	// Port types put on the chip behind the driver's back: the mode is worked out from the RID at
	// each read, and a port type with no matching mode, such as 5, reads as 0.
	u16 chip_ports[] = { 2, 6, 5 };
	u32 reported[] = { 4, 3, 0 };
	for (unsigned i = 0; i < 3; i++) {
		{
			guard<irqsave> g;
			sim::zd1201_model_set_rid(s.z, RID_PORTTYPE, &chip_ports[i], 2);
		}
		u32 got = 99;
		KT_EXPECT_EQ(s.get_mode(&got), 0);
		KT_EXPECT_EQ(got, reported[i]);
	}

	/* Monitor: 802.11 frames, the five-byte ESSID, promiscuous reception at enable. */
	KT_EXPECT_EQ(s.set_mode(6), 0);
	KT_EXPECT_EQ(s.dev->type, 801);
	sim::zd1201_logged_rid w = s.last_write(RID_DESIREDSSID);
	KT_EXPECT_MEMEQ(w.data, "\5\0\0\x2d\x2a\x23\0", 7);
	KT_EXPECT_EQ(s.rid16(RID_PORTTYPE), 3);
	KT_EXPECT_EQ(s.rid16(RID_PROMISC), 1);
	u32 got = 0;
	// Monitor mode uses port type 3, the same as mode 8 above, so the port type alone cannot give
	// this answer: the driver has to tell the two apart by something else.
	KT_EXPECT_EQ(s.get_mode(&got), 0);
	KT_EXPECT_EQ(got, 6u);
	/* Nothing is sent in monitor mode. */
	unsigned long dropped = s.dev->stats.tx_dropped;
	unsigned from_host = s.z->frames_from_host;
	skbuff *skb = __netdev_alloc_skb(s.dev, 60, GFP_KERNEL);
	memset(skb_put(skb, 60), 0x5a, 60);
	// The transmit routine is called directly, past the queue. Its OK means that the driver has
	// taken the buffer, not that it was sent; the drop shows in the counter alone.
	KT_EXPECT_EQ(s.dev->netdev_ops->ndo_start_xmit(skb, s.dev), NETDEV_TX_OK);
	s.settle();
	KT_EXPECT_EQ(s.dev->stats.tx_dropped, dropped + 1);
	KT_EXPECT_EQ(s.z->frames_from_host, from_host);
	/* A frame arrives as 802.11: frame control, length as duration, addresses, sequence, then the body. */
	{
		catcher c(s.dev);
		u8 x[100], p[20];
		for (unsigned i = 0; i < sizeof(p); i++)
			p[i] = u8(0x30 + i);
		// The body length of 20 covers 8 bytes of LLC/SNAP header and the 12 payload bytes; with
		// the 24-byte 802.11 header the frame is 44 bytes long. In the expected header the length
		// stands high byte first (0x00, 0x14), but the sequence 0x0450 low byte first (0x50,
		// 0x04).
		unsigned n = rx_transfer(x, STA_MAC, AP2_BSSID, p, 12, 0x0450, 0x0208, 20);
		s.inject(x, n);
		s.settle();
		KT_ASSERT_EQ(c.n, 1);
		KT_EXPECT_EQ(c.lens[0], 44u);
		static const u8 head[24] = { 0x08, 0x02, 0x00, 0x14, 0x02, 0x5a, 0x44, 0x12, 0x01, 0x07, 0x02, 0xa0,
					     0x0b, 0x5e, 0x55, 0x01, 0x02, 0xa0, 0x0b, 0x5e, 0x55, 0x02, 0x50, 0x04 };
		KT_EXPECT_MEMEQ(c.frames[0], head, 24);
		KT_EXPECT_MEMEQ(c.frames[0] + 24, "\xAA\xAA\x03\0\0\0\x88\xb5", 8);
		KT_EXPECT_MEMEQ(c.frames[0] + 32, p, 12);
		/* D = 20: dropped in monitor mode too. */
		s.inject(x + n - 21, 21);
		s.settle();
		KT_EXPECT_EQ(c.n, 1);
	}
	/* Back to managed: promiscuous off, Ethernet, the stored ESSID on the chip again. */
	KT_EXPECT_EQ(s.set_mode(2), 0);
	KT_EXPECT_EQ(s.dev->type, ARPHRD_ETHER);
	KT_EXPECT_EQ(s.rid16(RID_PROMISC), 0);
	w = s.last_write(RID_DESIREDSSID);
	KT_EXPECT_EQ(w.len, 34);
	KT_EXPECT_MEMEQ(w.data, "\x8\0qarno-ap", 10);
	KT_EXPECT_EQ(s.rid16(RID_PORTTYPE), 1);
}

/* Event records of the report, walked: command and length of each. */
struct event_walk {
	// p is the next unread record and end is one past the report. The walk ends with p equal to
	// end only if the records fill the report exactly, which the test checks afterwards.
	const u8 *p, *end;
	bool next(u16 *cmd, u16 *len, const u8 **data)
	{
		if (end - p < 4)
			return false;
		*len = u16(p[0] | p[1] << 8);
		*cmd = u16(p[2] | p[3] << 8);
		*data = p + 4;
		// A length below the 4-byte header would let the walk stand still or step back into a
		// header, and one beyond the remaining bytes would carry p past end.
		if (*len < 4 || *len > end - p)
			return false;
		p += *len;
		return true;
	}
};

KTEST(zd1201_wext, scan_report)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	sim::zd1201_bss b = bss(AP2_BSSID, "second", 11, 0x11, 100, 210);
	// Rates are in units of 500 kbit/s with the top bit as a flag: 0x82 is 2 units, 1000000 bit/s,
	// and 0x84 is 4 units, 2000000. The rest of the array is cleared because each nonzero entry
	// adds a 12-byte rate event.
	static const u8 rates2[] = { 0x82, 0x84 };
	memset(b.rates, 0, sizeof(b.rates));
	memcpy(b.rates, rates2, 2);
	sim::zd1201_model_add_bss(s.z, b);
	static u8 buf[4096];
	wext_request r = s.named();
	KT_EXPECT_EQ(s.req(SIOCSIWSCAN, &r), 0);
	r = s.named();
	r.u.data.pointer = buf;
	r.u.data.length = sizeof(buf);
	KT_ASSERT_EQ(s.req(SIOCGIWSCAN, &r), 0);
	/* Per network: address 20, ESSID 8 + its length, mode 8, frequency 12, a rate 12 each, encoding 8, quality 8. */
	unsigned first = 20 + 16 + 8 + 12 + 4 * 12 + 8 + 8, second = 20 + 14 + 8 + 12 + 2 * 12 + 8 + 8;
	KT_EXPECT_EQ(r.u.data.length, first + second);
	static const u8 group2[] = {
		20, 0, 0x15, 0x8b, 1, 0, 0x02, 0xa0, 0x0b, 0x5e, 0x55, 0x02, 0, 0, 0, 0, 0, 0, 0, 0,
		14, 0, 0x1b, 0x8b, 6, 0, 1, 0, 's', 'e', 'c', 'o', 'n', 'd',
		8, 0, 0x07, 0x8b, 3, 0, 0, 0,
		12, 0, 0x05, 0x8b, 11, 0, 0, 0, 0, 0, 0, 0,
		12, 0, 0x21, 0x8b, 0x40, 0x42, 0x0f, 0, 0, 0, 0, 0,
		12, 0, 0x21, 0x8b, 0x80, 0x84, 0x1e, 0, 0, 0, 0, 0,
		8, 0, 0x2b, 0x8b, 0, 0, 0, 0,
		8, 0, 0x01, 0x8c, 100, 0xc4, 0xb1, 7,
	};
	static_assert(sizeof(group2) == 20 + 14 + 8 + 12 + 2 * 12 + 8 + 8);
	KT_EXPECT_MEMEQ(buf + first, group2, sizeof(group2));
	/* The first group: its address, and an ESS without privacy. */
	KT_EXPECT_MEMEQ(buf + 6, AP_BSSID, 6);
	KT_EXPECT_MEMEQ(buf + 20 + 8, "qarno-ap", 8);

	/* A hostile report: an SSID length of 200 and a record cut short. */
	static u8 resp[3000];
	memset(resp, 0, sizeof(resp));
	resp[2] = 0x01;
	resp[3] = 0xF1;
	u8 *rec = resp + 8;
	memcpy(rec + 6, AP2_BSSID, 6);
	// The ESSID field holds 32 bytes, so the claimed 200 has to be cut to 32 when the event is
	// built.
	rec[16] = 200;
	memset(rec + 18, 'x', 32);
	// An 8-byte head, one whole 62-byte record and 30 bytes of a second: 100 bytes, of which only
	// the first record may produce events.
	unsigned plen = 8 + 62 + 30;
	static u8 chunks[3000];
	unsigned pos = 0;
	// Splits the answer into chunks of up to 60 bytes, each behind a 4-byte head with its type and
	// length. The 100 bytes become 60 and 40; the first chunk fills 64 bytes and the last is sent
	// short with 44, so pos ends at 108.
	for (unsigned off = 0; off < plen;) {
		unsigned n = plen - off < 60 ? plen - off : 60;
		memset(chunks + pos, 0, 64);
		chunks[pos] = 2;
		chunks[pos + 2] = u8(n);
		memcpy(chunks + pos + 4, resp + off, n);
		off += n;
		pos += off < plen ? 64 : 4 + n;
	}
	{
		guard<irqsave> g;
		s.z->inquiry_raw = chunks;
		s.z->inquiry_raw_len = pos;
	}
	r = s.named();
	r.u.data.pointer = buf;
	r.u.data.length = sizeof(buf);
	KT_ASSERT_EQ(s.req(SIOCGIWSCAN, &r), 0);
	event_walk w = { buf, buf + r.u.data.length };
	u16 cmd, len;
	const u8 *data;
	unsigned aps = 0;
	while (w.next(&cmd, &len, &data)) {
		aps += cmd == SIOCGIWAP;
		if (cmd == SIOCGIWESSID)
			KT_EXPECT_EQ(len, 8 + 32);
	}
	KT_EXPECT_EQ(aps, 1u);
	KT_EXPECT_EQ(w.p, buf + r.u.data.length);
	/* A chunk that claims more than it carries wakes no one: the next answer is taken instead. */
	chunks[2] = 200;
	s.inject(chunks, 64);
	s.settle();
	r = s.named();
	r.u.data.pointer = buf;
	r.u.data.length = sizeof(buf);
	KT_EXPECT_EQ(s.req(SIOCGIWSCAN, &r), 0);
	KT_EXPECT_EQ(r.u.data.length, first + second);
}

KTEST(zd1201_wext, access_point_firmware)
{
	// The parameter must be set before the stick is plugged in, since it decides which image the
	// probe loads. It is put back after the bind so that later tests get the station firmware.
	kernel_param_set("zd1201.ap", "1");
	put_firmware("zd1201-ap.fw", "ZD1201AP", 1500);
	stick s(false);
	// With the station image gone, the bind can succeed only by loading the access-point one.
	remove_firmware("zd1201.fw");
	KT_ASSERT_NOT_NULL(s.plug());
	kernel_param_set("zd1201.ap", "0");
	KT_EXPECT_TRUE(s.z->fw_ap);
	KT_EXPECT_EQ(s.z->fw_bytes, 1500u);
	KT_EXPECT_EQ(s.last_write(RID_PORTTYPE).data[0], 6);
	KT_EXPECT_EQ(s.set_mode(3), 0);
	KT_EXPECT_EQ(s.set_mode(2), -EINVAL);
	u32 mode = 0;
	KT_EXPECT_EQ(s.get_mode(&mode), 0);
	KT_EXPECT_EQ(mode, 3u);
	static u8 buf[4096];
	wext_request r = s.named();
	r.u.data.pointer = buf;
	r.u.data.length = sizeof(buf);
	KT_EXPECT_EQ(s.req(SIOCGIWSCAN, &r), -EOPNOTSUPP);
	/* Open: its own SSID. */
	KT_EXPECT_EQ(s.set_essid("qarno-box"), 0);
	// The access point's own name goes to RID 0xFC04, not to the RID for the network a station
	// wants to join.
	KT_EXPECT_MEMEQ(s.last_write(0xFC04).data, "\x9\0qarno-box", 11);

	r = s.named();
	r.u.param.value = 1;
	KT_EXPECT_EQ(s.req(SIOCIWFIRSTPRIV, &r), 0);
	KT_EXPECT_EQ(s.rid16(RID_HOSTAUTH), 1);
	r = s.named();
	KT_EXPECT_EQ(s.req(SIOCIWFIRSTPRIV + 1, &r), 0);
	KT_EXPECT_EQ(r.u.param.value, 1);
	r = s.named();
	r.u.param.value = 5;
	KT_EXPECT_EQ(s.req(SIOCIWFIRSTPRIV + 4, &r), 0);
	KT_EXPECT_EQ(s.rid16(RID_MAXASSOC), 5);
	r = s.named();
	KT_EXPECT_EQ(s.req(SIOCIWFIRSTPRIV + 5, &r), 0);
	KT_EXPECT_EQ(r.u.param.value, 5);
	r = s.named();
	memcpy(r.u.addr.sa_data, STA_MAC, 6);
	KT_EXPECT_EQ(s.req(SIOCIWFIRSTPRIV + 2, &r), 0);
	// The request carries only the address; the record sent to the chip adds 4 zero bytes to its
	// 6.
	sim::zd1201_logged_rid a = s.last_write(RID_AUTHSTA);
	KT_EXPECT_EQ(a.len, 10);
	KT_EXPECT_MEMEQ(a.data, STA_MAC, 6);
	KT_EXPECT_MEMEQ(a.data + 6, "\0\0\0\0", 4);
}

KTEST(zd1201_wext, station_firmware_refuses_the_private_requests)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	static const unsigned cmds[] = { SIOCIWFIRSTPRIV, SIOCIWFIRSTPRIV + 1, SIOCIWFIRSTPRIV + 2, SIOCIWFIRSTPRIV + 4,
					 SIOCIWFIRSTPRIV + 5 };
	for (unsigned cmd : cmds) {
		wext_request r = s.named();
		KT_EXPECT_EQ(s.req(cmd, &r), -EOPNOTSUPP);
	}
	KT_EXPECT_EQ(s.writes(RID_HOSTAUTH), 0u);
}

namespace {

// result starts at 1, which is neither success nor a negative error, so the test can tell a read
// still waiting from one that has returned.
struct waiter {
	zd1201::zd1201_priv *zd;
	short value;
	int result = 1;
};

int read_rate(void *arg)
{
	auto *w = static_cast<waiter *>(arg);
	// The lock is held for the whole wait. Unregistering the interface needs the same lock, so a
	// read that never gave up would block the removal of the stick for good.
	rtnl_lock();
	w->result = zd1201::zd1201_getconfig16(w->zd, RID_TXRATE, &w->value);
	rtnl_unlock();
	return 0;
}

} // namespace

/* The stick goes while a RID read waits for an answer that never comes: the read fails, the interface goes. */
KTEST(zd1201_wext, pulled_while_a_request_waits)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	{
		guard<irqsave> g;
		s.z->silent = true;
	}
	static waiter w;
	// The object is static so that it outlives the test's stack frame if the thread is still
	// waiting, and it is therefore reset before use.
	w = { zd1201::priv(s.dev), 0, 1 };
	task_struct *t = kthread_create(read_rate, &w, "zdwait");
	KT_ASSERT_FALSE(IS_ERR(t));
	wake_up_process(t);
	s.settle(50);
	// Proves that the read is really waiting when the stick goes; otherwise the error below could
	// come from a read begun after the removal.
	KT_EXPECT_EQ(w.result, 1);
	{
		guard<irqsave> g;
		s.z->gone = true;
	}
	s.settle(5);
	s.unplug();
	for (int i = 0; i < 1000 && w.result == 1; i++)
		msleep(1);
	KT_EXPECT_EQ(w.result, -EIO);
	rtnl_lock();
	KT_EXPECT_NULL(__dev_get_by_name(&init_net, "wlan0"));
	rtnl_unlock();
}

/* An answer to the read too short to carry its status, RID and length is refused like a wrong one. */
KTEST(zd1201_wext, rid_read_answered_short)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	// The status is at bytes 4 and 5, the RID at 6 and 7 and the length at 8 and 9, so 9 bytes
	// stop in the middle of the length, one byte short of a complete head. One byte carries the
	// type alone.
	static const unsigned lens[] = { 1, 9 };
	for (unsigned len : lens) {
		unsigned before;
		{
			guard<irqsave> g;
			// Silenced before the thread starts, or the model's own answer could complete the read
			// before the short one arrives.
			s.z->silent = true;
			before = s.z->ncmd;
		}
		static waiter w;
		w = { zd1201::priv(s.dev), 0, 1 };
		task_struct *t = kthread_create(read_rate, &w, "zdshort");
		KT_ASSERT_FALSE(IS_ERR(t));
		wake_up_process(t);
		bool asked = false;
		// Waits until the model has logged a new access command, because an answer injected before
		// the read is under way would not be taken as its answer. The guard is taken after the
		// sleep, as sleeping with interrupts off is not allowed.
		for (int i = 0; i < 5000 && !asked; i++) {
			msleep(1);
			guard<irqsave> g;
			asked = s.z->ncmd > before && s.z->cmd_log[s.z->ncmd - 1].cmd == 0x0021;
		}
		KT_ASSERT_TRUE(asked);
		/* A command response (type 0) of len bytes; its status would say the access succeeded. */
		static u8 answer[9] = { 0, 0, 0, 0, 0x00, 0x01, 0x44, 0xFD, 6 };
		KT_EXPECT_TRUE(s.inject(answer, len));
		for (int i = 0; i < 5000 && w.result == 1; i++)
			msleep(1);
		// Not the -EIO of a stick that has gone: an answer did arrive and was refused.
		KT_EXPECT_EQ(w.result, -EINVAL);
		guard<irqsave> g;
		s.z->silent = false;
	}
}
