/*
 * The BSS table through vo80211: the get-scan dump's message for each
 * entry, the dump-interrupted mark on entries written after the table
 * changed, and a finished scan letting the next one in.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/workqueue.h>
#include "tests/ktest/log_text.h"
#include "tests/net/wireless/nlb_fixture.h"

using namespace wlnlt;

KTEST(vo80211_bss, a_finished_scan_lets_the_next_one_in)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	req first(c.family, VO80211_CMD_TRIGGER_SCAN);
	first.ifindex(sta);
	KT_ASSERT_EQ(c.call(first), 0l);
	// The driver does not finish the first scan by itself; it stays pending until the test reports
	// its end, so this second trigger reliably meets a busy device.
	req again(c.family, VO80211_CMD_TRIGGER_SCAN);
	again.ifindex(sta);
	KT_EXPECT_EQ(c.call(again), (long)-EBUSY);
	/* The driver reports the end; the device takes scans again. */
	cfg80211_scan_done(rd.rec().scan_req, false);
	// The end of a scan is handled on the cfg80211 workqueue. Without the flush, the checks below
	// could run while scan_req is still set.
	flush_workqueue(cfg80211_wq);
	KT_EXPECT_NULL(rd.rdev()->scan_req);
	KT_EXPECT_EQ(c.call(again), 0l);
	KT_EXPECT_EQ(rd.rec().scan_n_channels, 5);
	// The second scan is ended too, this time as aborted, and flushed so that no scan or queued
	// work is left when the radio goes away.
	cfg80211_scan_done(rd.rec().scan_req, true);
	flush_workqueue(cfg80211_wq);
}

namespace {

/* An SSID "net" and N empty-bodied 255-byte vendor elements, in buf (5 + N * 257 bytes). */
void ssid_and_vendor_elements(u8 *buf, int n)
{
	// The SSID element is id 0, length 3 and the three letters. Its first byte is zero, so it has
	// to be copied by size, not as a string. A hex escape runs on through every hex digit after
	// it; \x03 ends here only because n is not one.
	memcpy(buf, "\x00\x03net", 5);
	// Only the id and the length of each element are written, at 5, 262, 519 and so on. The bodies
	// keep what buf held, which is zeros for the static arrays passed in.
	for (int k = 0; k < n; k++) {
		buf[5 + k * 257] = 221;
		buf[6 + k * 257] = 255;
	}
}

// What keep_bss saves from the messages of one dump. It must start zeroed, since n is the next
// free slot. has_bssid tells a message without a BSSID from one whose BSSID is all zeros.
struct dumped {
	int n;
	u16 flags[8];
	u8 bssid[8][6];
	bool has_bssid[8];
	u32 freq[8];
};

void keep_bss(nlmsg_header *m, void *ctx)
{
	auto *d = (dumped *)ctx;
	// Messages past the eighth are dropped, so n stops at 8 and the arrays are not overrun.
	if (d->n >= 8)
		return;
	d->flags[d->n] = m->nlmsg_flags;
	const nlattr *bss = client::msg_attr(m, VO80211_ATTR_BSS);
	const nlattr *b = nested(bss, VO80211_BSS_BSSID);
	d->has_bssid[d->n] = b;
	if (b)
		memcpy(d->bssid[d->n], nla_data(b), 6);
	const nlattr *f = nested(bss, VO80211_BSS_FREQUENCY);
	d->freq[d->n] = f ? nla_get_u32(f) : 0;
	d->n++;
}

} // namespace

KTEST(vo80211_bss, bss_dump_writes_each_entry_and_marks_entries_after_a_change_interrupted)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	/* Elements large enough that one entry fills a dump buffer: an SSID and five vendor elements. */
	static u8 ies[5 + 5 * 257];
	// This makes 5 + 5 * 257 = 1290 bytes, and a message carries them twice, as the elements and
	// as the beacon elements: 2580 bytes for one entry.
	ssid_and_vendor_elements(ies, 5);
	static const u8 zero[6] = {}, b1[6] = { 2, 0, 0, 0, 0, 1 }, b2[6] = { 2, 0, 0, 0, 0, 2 };
	// The middle entry has an all-zero BSSID and only the SSID element. Its message must come
	// without a BSSID attribute.
	const u8 *bssids[] = { b1, zero, b2 };
	for (int k = 0; k < 3; k++) {
		cfg80211_bss *b = cfg80211_inform_bss(rd.w, &rd.b->ch24[k], bssids[k], 0x1234, 0x1, 100, ies,
						      k == 1 ? 5 : sizeof(ies), -5000, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(b);
		// Drops the reference that cfg80211_inform_bss returned; the entry itself stays in the
		// table for the dump to find.
		cfg80211_put_bss(rd.w, b);
	}

	dumped d = {};
	c.on_message = keep_bss;
	c.ctx = &d;
	req r(c.family, VO80211_CMD_GET_SCAN, NLM_F_REQUEST | NLM_F_DUMP);
	r.ifindex(sta);
	KT_EXPECT_EQ(c.call(r), 0l);
	c.on_message = nullptr;
	KT_ASSERT_EQ(d.n, 3);
	KT_EXPECT_TRUE(d.has_bssid[0]);
	KT_EXPECT_MEMEQ(d.bssid[0], b1, 6);
	KT_EXPECT_FALSE(d.has_bssid[1]);
	KT_EXPECT_EQ(d.freq[2], 2462u);
	// Every message is part of a multi-part dump, and none is marked interrupted because the table
	// did not change meanwhile.
	for (int k = 0; k < 3; k++)
		KT_EXPECT_EQ(d.flags[k] & (NLM_F_MULTI | NLM_F_DUMP_INTR), NLM_F_MULTI);

	/* The whole message of one entry, attribute by attribute. */
	const nlmsg_header *m = c.reply;
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ(((const genlmsghdr *)nlmsg_data(m))->cmd, VO80211_CMD_NEW_SCAN_RESULTS);
	const nlattr *gen = client::msg_attr(m, VO80211_ATTR_GENERATION);
	KT_ASSERT_NOT_NULL(gen);
	KT_EXPECT_EQ(nla_get_u32(gen), rd.rdev()->bss_generation);
	const nlattr *bss = client::msg_attr(m, VO80211_ATTR_BSS);
	static const u16 order[] = { VO80211_BSS_BSSID, VO80211_BSS_TSF, VO80211_BSS_ELEMENTS,
				     VO80211_BSS_BEACON_ELEMENTS, VO80211_BSS_BEACON_INTERVAL, VO80211_BSS_CAPABILITY,
				     VO80211_BSS_FREQUENCY, VO80211_BSS_SEEN_MS_AGO, VO80211_BSS_SIGNAL_MBM };
	const nlattr *a = (const nlattr *)nla_data(bss);
	int rem = nla_len(bss);
	// Each attribute must be the next one expected, and rem must end at 0, so a missing, extra or
	// moved attribute fails the test.
	for (u16 t : order) {
		KT_ASSERT_TRUE(nla_ok(a, rem));
		KT_EXPECT_EQ(nla_type(a), (int)t);
		a = nla_next(a, &rem);
	}
	KT_EXPECT_EQ(rem, 0);
	KT_EXPECT_EQ(nla_get_u64(nested(bss, VO80211_BSS_TSF)), 0x1234ull);
	KT_EXPECT_EQ(nla_len(nested(bss, VO80211_BSS_ELEMENTS)), (int)sizeof(ies));
	KT_EXPECT_EQ(nla_get_u16(nested(bss, VO80211_BSS_CAPABILITY)), 1);
	KT_EXPECT_EQ((s32)nla_get_u32(nested(bss, VO80211_BSS_SIGNAL_MBM)), -5000);

	/* A new entry between two passes of a dump: what comes after it is marked. */
	struct changer {
		dumped d;
		radio *rd;
		int changed;
	} ch = {};
	ch.rd = &rd;
	c.ctx = &ch;
	c.on_message = [](nlmsg_header *m, void *ctx) {
		auto *x = (changer *)ctx;
		keep_bss(m, &x->d);
		// The table is changed once, on the first message. That message was already written, so it
		// stays unmarked, while the new entry comes out last with the mark. Only these two are
		// checked.
		if (!x->changed++) {
			static const u8 b3[6] = { 2, 0, 0, 0, 0, 3 };
			cfg80211_bss *b = cfg80211_inform_bss(x->rd->w, &x->rd->b->ch24[0], b3, 1, 0x1, 100, ies, 5,
							      -4000, GFP_KERNEL);
			cfg80211_put_bss(x->rd->w, b);
		}
	};
	req r2(c.family, VO80211_CMD_GET_SCAN, NLM_F_REQUEST | NLM_F_DUMP);
	r2.ifindex(sta);
	KT_EXPECT_EQ(c.call(r2), 0l);
	c.on_message = nullptr;
	KT_ASSERT_EQ(ch.d.n, 4);
	KT_EXPECT_EQ(ch.d.flags[0] & NLM_F_DUMP_INTR, 0);
	KT_EXPECT_EQ(ch.d.flags[3] & NLM_F_DUMP_INTR, NLM_F_DUMP_INTR);
}


KTEST(vo80211_bss, an_entry_no_message_can_hold_is_left_out_and_the_dump_goes_on)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	/* Over 2,000 bytes of elements, sent as both sets: more than a dump buffer holds. */
	static u8 big[5 + 8 * 257];
	// The elements take 5 + 8 * 257 = 2061 bytes, or 4122 when sent as both sets. Only the middle
	// entry gets them; its neighbours have the 5-byte SSID element, so the dump must get past it
	// to reach the third.
	ssid_and_vendor_elements(big, 8);
	const size_t big_len = sizeof(big);
	static const u8 b1[6] = { 2, 0, 0, 0, 0, 1 }, b2[6] = { 2, 0, 0, 0, 0, 2 }, b3[6] = { 2, 0, 0, 0, 0, 3 };
	const u8 *bssids[] = { b1, b2, b3 };
	for (int k = 0; k < 3; k++) {
		cfg80211_bss *b = cfg80211_inform_bss(rd.w, &rd.b->ch24[k], bssids[k], 0x1234, 0x1, 100, big,
						      k == 1 ? big_len : 5, -5000, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(b);
		cfg80211_put_bss(rd.w, b);
	}
	// Taken before the dump, so that the search below sees only log text written from here on.
	u64 mark = ring_mark();
	dumped d = {};
	c.on_message = keep_bss;
	c.ctx = &d;
	req r(c.family, VO80211_CMD_GET_SCAN, NLM_F_REQUEST | NLM_F_DUMP);
	r.ifindex(sta);
	KT_EXPECT_EQ(c.call(r), 0l);
	c.on_message = nullptr;
	// The dump returns 0 with two messages. The entry left out shows only in the skip counter and
	// the log line, whose count matches it.
	KT_ASSERT_EQ(d.n, 2);
	KT_EXPECT_MEMEQ(d.bssid[0], b1, 6);
	KT_EXPECT_MEMEQ(d.bssid[1], b3, 6);
	KT_EXPECT_EQ(rd.rdev()->bss_dump_skipped, 1u);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len),
				  "vo80211: BSS 02:00:00:00:00:02 too large for a dump message, left out (1 so far)\n"));
}
