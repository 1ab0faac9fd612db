/* 802.11 utilities against frames and radiotap headers that scapy built, and the rate and channel tables. */
#include <net/ieee80211_radiotap.h>
#include <qarno/byteorder.h>
#include <qarno/skbuff.h>
#include "tests/ktest/log_text.h"
#include "tests/net/wireless/registry_fixture.h"
#include "tests/net/wireless/wireless_vectors.h"

using namespace wlt;

namespace {

const u8 OWN[6] = { 0x02, 0, 0, 0, 0, 0xaa };
const u8 BSSID[6] = { 0x02, 0, 0, 0, 0, 0xbb };

skbuff *skb_of(const u8 *bytes, unsigned len, unsigned headroom = 64)
{
	// Room for headroom in front and 64 bytes behind the data. The reserve must precede skb_put,
	// as it only shifts the start of an empty buffer. The caller owns the result.
	skbuff *skb = alloc_skb(headroom + len + 64, GFP_KERNEL);
	skb_reserve(skb, int(headroom));
	memcpy(skb_put(skb, len), bytes, len);
	return skb;
}

/* An A-MSDU subframe: DA, SA, length, then an RFC 1042 header, IPv4's ethertype and the body. */
unsigned subframe(u8 *p, u8 last, const char *body, unsigned claim = 0)
{
	// Returns the bytes written, without padding: 14 for the header, 8 for SNAP and the body, so
	// "first!" gives 28. A nonzero claim replaces only the length field, which otherwise is 8 plus
	// the body, here 14.
	unsigned blen = unsigned(strlen(body));
	static const u8 snap[8] = { 0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x00 };
	memset(p, 0, 14);
	p[0] = 0x02;
	p[5] = last;
	p[6] = 0x02;
	// The source differs from the destination by 0x10 in its last byte, so mixed-up addresses
	// show: subframe 2 comes from 0x12.
	p[11] = u8(last + 0x10);
	u16 len = u16(claim ? claim : 8 + blen);
	// This length is big-endian, unlike the 802.11 header's own fields.
	p[12] = u8(len >> 8);
	p[13] = u8(len);
	memcpy(p + 14, snap, 8);
	memcpy(p + 22, body, blen);
	return 22 + blen;
}

} // namespace

KTEST(wireless_util, channel_numbers_and_frequencies_convert_both_ways)
{
	// A frequency of 0 means there is no such channel. At 2.4 GHz the step is 5 MHz from 2407,
	// with 14 set apart at 2484. At 5 GHz channel 36 is 5000 + 5 * 36 = 5180, but 184 counts from
	// 4000 and gives 4920. At 60 GHz channel 2 is 56160 + 2 * 2160 = 60480.
	struct {
		int chan;
		ieee80211_band band;
		int freq;
	} rows[] = {
		{ 1, IEEE80211_BAND_2GHZ, 2412 }, { 13, IEEE80211_BAND_2GHZ, 2472 }, { 14, IEEE80211_BAND_2GHZ, 2484 },
		{ 15, IEEE80211_BAND_2GHZ, 0 },   { 0, IEEE80211_BAND_2GHZ, 0 },    { -1, IEEE80211_BAND_5GHZ, 0 },
		{ 36, IEEE80211_BAND_5GHZ, 5180 }, { 184, IEEE80211_BAND_5GHZ, 4920 }, { 196, IEEE80211_BAND_5GHZ, 4980 },
		{ 165, IEEE80211_BAND_5GHZ, 5825 }, { 2, IEEE80211_BAND_60GHZ, 60480 }, { 4, IEEE80211_BAND_60GHZ, 64800 },
		{ 5, IEEE80211_BAND_60GHZ, 0 },
	};
	for (auto &r : rows)
		KT_EXPECT_EQ(ieee80211_channel_to_frequency(r.chan, r.band), r.freq);
	// No band is passed on the way back, so the frequency alone selects the formula: 4910 is (4910
	// - 4000) / 5 = 182. Frequencies that match no channel, below or above the 60 GHz ones, give
	// 0.
	struct {
		int freq, chan;
	} back[] = { { 2484, 14 }, { 2412, 1 }, { 4940, 188 }, { 4910, 182 }, { 5180, 36 }, { 58320, 1 },
		     { 64800, 4 }, { 57000, 0 }, { 70000, 0 } };
	for (auto &b : back)
		KT_EXPECT_EQ(ieee80211_frequency_to_channel(b.freq), b.chan);
}

KTEST(wireless_util, header_lengths_match_the_frames_scapy_built)
{
	for (unsigned i = 0; i < wl_hdrlen_count; i++) {
		const wl_hdrlen_vector &v = wl_hdrlen_vectors[i];
		// Frame control is little-endian on the air; it is assembled by hand so that the value is
		// the same on any host.
		u16 fc = u16(v.frame[0] | v.frame[1] << 8);
		if (ieee80211_hdrlen(fc) != v.hdrlen)
			printk("vector %u fc %04x\n", i, fc);
		KT_EXPECT_EQ(ieee80211_hdrlen(fc), v.hdrlen);
		skbuff *skb = skb_of(v.frame, v.len);
		// A header that does not fit in the buffer is reported as 0, never as a length beyond the
		// data.
		KT_EXPECT_EQ(ieee80211_get_hdrlen_from_skb(skb), v.len >= v.hdrlen ? v.hdrlen : 0u);
		// One byte short of the full header is the closest case that must be refused.
		skb_trim(skb, v.hdrlen - 1);
		KT_EXPECT_EQ(ieee80211_get_hdrlen_from_skb(skb), 0u);
		kfree_skb(skb);
	}
	/* The four-address QoS data frame with the order bit. */
	KT_EXPECT_EQ(ieee80211_hdrlen(0x0388 | 0x8000), 36u);
	// The base is 6 bytes, and the low flag bits add addresses of 6 bytes each: one for flags 1,
	// which makes 12, and two for flags 2, which makes 18.
	ieee80211s_hdr mesh = {};
	KT_EXPECT_EQ(ieee80211_get_mesh_hdrlen(&mesh), 6u);
	mesh.flags = 1;
	KT_EXPECT_EQ(ieee80211_get_mesh_hdrlen(&mesh), 12u);
	mesh.flags = 2;
	KT_EXPECT_EQ(ieee80211_get_mesh_hdrlen(&mesh), 18u);
}

KTEST(wireless_util, data_frames_become_the_ethernet_frames_scapy_expects)
{
	for (unsigned i = 0; i < wl_to8023_count; i++) {
		const wl_8023_vector &v = wl_to8023_vectors[i];
		skbuff *skb = skb_of(v.frame, v.len);
		int r = ieee80211_data_to_8023(skb, OWN, v.iftype);
		// The bytes are compared only when the conversion succeeded, and the length is checked
		// first so that memcmp stays inside the buffer.
		bool same = r == v.result && (r || (skb->len == v.eth_len && memcmp(skb->data, v.eth, v.eth_len) == 0));
		if (!same)
			printk("vector %u: iftype %u result %d\n", i, v.iftype, r);
		KT_EXPECT_TRUE(same);
		kfree_skb(skb);
	}
}

KTEST(wireless_util, ethernet_frames_become_the_data_frames_scapy_expects)
{
	for (unsigned i = 0; i < wl_from8023_count; i++) {
		const wl_from8023_vector &v = wl_from8023_vectors[i];
		/* Too little headroom: the buffer head is reallocated. */
		skbuff *skb = skb_of(v.eth, v.len, i % 2 ? 64 : 4);
		// The IP header starts behind the 14 bytes of Ethernet header. The conversion has to keep
		// this pointer on the same byte of the packet, even when the buffer head moves.
		skb_set_network_header(skb, 14);
		u8 *ip = skb->network_header;
		int r = ieee80211_data_from_8023(skb, OWN, v.iftype, BSSID, v.qos);
		bool same = r == v.result &&
			    (r || (skb->len == v.frame_len && memcmp(skb->data, v.frame, v.frame_len) == 0));
		if (!same)
			printk("vector %u: iftype %u qos %d result %d len %u\n", i, v.iftype, v.qos, r, skb->len);
		KT_EXPECT_TRUE(same);
		// Odd vectors have 64 bytes of headroom, so the new header goes in front without moving
		// the data and the pointer stays equal. Even vectors may move to a new head, so only the
		// bytes it points at are compared for them.
		if (!r && i % 2)
			KT_EXPECT_TRUE(skb->network_header == ip);
		if (!r)
			KT_EXPECT_EQ(memcmp(skb->network_header, v.eth + 14, 4), 0);
		kfree_skb(skb);
	}
	// One byte less than an Ethernet header.
	u8 short_frame[13] = {};
	skbuff *skb = skb_of(short_frame, 13);
	KT_EXPECT_EQ(ieee80211_data_from_8023(skb, OWN, VO80211_IFTYPE_AP, BSSID, false), -EINVAL);
	kfree_skb(skb);
}

KTEST(wireless_util, an_amsdu_splits_into_frames_and_an_overrun_yields_none)
{
	static u8 buf[128];
	unsigned n = subframe(buf, 1, "first!");
	// Each subframe but the last is padded to a multiple of four. The first is 28 bytes here, so
	// nothing is added, but a body of another length would need it.
	while (n % 4)
		buf[n++] = 0;
	n += subframe(buf + n, 2, "second body");
	skbuff_queue list;
	skb_queue_head_init(&list);
	// The call takes over the buffer made here; the test frees only the frames it takes from the
	// list.
	ieee80211_amsdu_to_8023s(skb_of(buf, n), &list, OWN, VO80211_IFTYPE_STATION, 0, false);
	KT_ASSERT_EQ(skb_queue_len(&list), 2u);
	skbuff *a = __skb_dequeue(&list), *b = __skb_dequeue(&list);
	// The 8 bytes of SNAP are gone and their ethertype has moved into the Ethernet header, which
	// leaves 14 bytes plus the body.
	KT_EXPECT_EQ(a->len, 14u + 6);
	KT_EXPECT_EQ(a->data[5], 1);
	KT_EXPECT_EQ(a->data[12], 0x08);
	KT_EXPECT_EQ(memcmp(a->data + 14, "first!", 6), 0);
	KT_EXPECT_EQ(b->len, 14u + 11);
	KT_EXPECT_EQ(b->data[11], 0x12);
	KT_EXPECT_EQ(memcmp(b->data + 14, "second body", 11), 0);
	kfree_skb(a);
	kfree_skb(b);

	/* The second subframe claims more than is left. */
	n = subframe(buf, 1, "first!");
	while (n % 4)
		buf[n++] = 0;
	// The length field says 60, but only 8 + 11 = 19 bytes follow the subframe header. The first
	// subframe is sound, yet it must not be delivered either. The list is empty again by now, so
	// it can be reused.
	n += subframe(buf + n, 2, "second body", 60);
	ieee80211_amsdu_to_8023s(skb_of(buf, n), &list, OWN, VO80211_IFTYPE_STATION, 0, false);
	KT_EXPECT_EQ(skb_queue_len(&list), 0u);
}

KTEST(wireless_util, bit_rates_of_legacy_ht_vht_and_60ghz_rates)
{
	kt_expect_warning("cfg80211_calculate_bitrate");
	// The fields are flags, MCS index, legacy rate and stream count; results are in 100 kbit/s.
	// MCS 15 at 40 MHz with the short guard interval is 300 Mbit/s, so 3000. The 866.67 Mbit/s row
	// shows that results are rounded to the nearest unit: 8667.
	struct {
		rate_info r;
		u32 want;
	} rows[] = {
		{ { RATE_INFO_FLAGS_MCS | RATE_INFO_FLAGS_40_MHZ_WIDTH | RATE_INFO_FLAGS_SHORT_GI, 15, 0, 0 }, 3000 },
		{ { RATE_INFO_FLAGS_MCS, 7, 0, 0 }, 650 },
		{ { RATE_INFO_FLAGS_MCS, 0, 0, 0 }, 65 },
		{ { RATE_INFO_FLAGS_VHT_MCS | RATE_INFO_FLAGS_80_MHZ_WIDTH, 9, 0, 2 }, 7800 },
		{ { RATE_INFO_FLAGS_VHT_MCS | RATE_INFO_FLAGS_160_MHZ_WIDTH | RATE_INFO_FLAGS_SHORT_GI, 9, 0, 1 }, 8667 },
		{ { RATE_INFO_FLAGS_VHT_MCS, 8, 0, 1 }, 780 },
		/* Past 32 bits of bit/s. */
		{ { RATE_INFO_FLAGS_VHT_MCS | RATE_INFO_FLAGS_160_MHZ_WIDTH, 9, 0, 8 }, 62400 },
		{ { RATE_INFO_FLAGS_VHT_MCS | RATE_INFO_FLAGS_80P80_MHZ_WIDTH | RATE_INFO_FLAGS_SHORT_GI, 9, 0, 8 }, 69333 },
		{ { 0, 0, 540, 0 }, 540 },
		{ { RATE_INFO_FLAGS_60G, 1, 0, 0 }, 3850 },
	};
	for (auto &row : rows)
		KT_EXPECT_EQ(cfg80211_calculate_bitrate(&row.r), row.want);
	// Taken before the refused rate, so that only warnings from the two calls below are counted.
	u64 mark = ring_mark();
	rate_info bad = { RATE_INFO_FLAGS_MCS, 32, 0, 0 };
	KT_EXPECT_EQ(cfg80211_calculate_bitrate(&bad), 0u);
	KT_EXPECT_EQ(cfg80211_calculate_bitrate(&bad), 0u);
	// Both calls return 0, but the warning is logged for just one of them.
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at"), 1);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_util, rate_masks_and_response_rates_of_a_band)
{
	// Declared before the radio, so interrupts are still on when the radio's destructor flushes
	// the workqueue.
	irqs_on on;
	radio r;
	u32 mask = 0;
	// Rate elements count in 500 kbit/s, and the top bit only marks a basic rate. 0x82 is 2, or 1
	// Mbit/s at index 0; 0x0c is 12, or 6 Mbit/s at index 4; 0x6c is 108, or 54 Mbit/s at index
	// 11.
	static const u8 rates[] = { 0x82, 0x0c, 0x6c };
	KT_EXPECT_EQ(ieee80211_get_ratemask(&r.b2, rates, 3, &mask), 0);
	KT_EXPECT_EQ(mask, (1u << 0) | (1u << 4) | (1u << 11));
	// 3 * 500 kbit/s is 1.5 Mbit/s, which the band lacks; one unknown rate refuses the list.
	static const u8 unknown[] = { 0x03 };
	KT_EXPECT_EQ(ieee80211_get_ratemask(&r.b2, unknown, 1, &mask), -EINVAL);
	KT_EXPECT_EQ(ieee80211_get_ratemask(&r.b2, rates, 0, &mask), -EINVAL);
	KT_EXPECT_EQ(ieee80211_get_ratemask(nullptr, rates, 1, &mask), -EINVAL);
	/* Basic rates 1, 2 and 11 Mbit/s: the best not above 5.5 is 2. */
	u32 basic = 1 << 0 | 1 << 1 | 1 << 3;
	KT_EXPECT_EQ(ieee80211_get_response_rate(&r.b2, basic, 55)->bitrate, 20);
	KT_EXPECT_EQ(ieee80211_get_response_rate(&r.b2, basic, 540)->bitrate, 110);
	// The only basic rate is index 5, 9 Mbit/s, which is above the 1 Mbit/s asked for. With no
	// basic rate low enough, the band's first rate is the answer.
	KT_EXPECT_EQ(ieee80211_get_response_rate(&r.b2, 1 << 5, 10)->bitrate, 10);
}

KTEST(wireless_util, p2p_attributes_run_across_elements)
{
	/* Attribute 3 of 5 bytes, split over two P2P elements; a non-P2P element between. */
	static const u8 ies[] = {
		0xdd, 0x09, 0x50, 0x6f, 0x9a, 0x09, 0x02, 0x01, 0x00, 0x07, 0x03,
		0xdd, 0x05, 0x00, 0x50, 0xf2, 0x01, 0x00,
		0xdd, 0x0a, 0x50, 0x6f, 0x9a, 0x09, 0x05, 0x00, 'a', 'b', 'c', 'd',
	};
	u8 buf[8] = {};
	/* The header of attribute 3 is split: id in the first element, its length across both. */
	static const u8 ies2[] = {
		0xdd, 0x06, 0x50, 0x6f, 0x9a, 0x09, 0x03, 0x05,
		0xdd, 0x0a, 0x50, 0x6f, 0x9a, 0x09, 0x00, 'h', 'e', 'l', 'l', 'o',
	};
	// The first element ends with id 3 and the low length byte 5; the second continues with the
	// high byte 0 and then the five data bytes.
	KT_EXPECT_EQ(cfg80211_get_p2p_attr(ies2, sizeof(ies2), 3, buf, sizeof(buf)), 5);
	KT_EXPECT_EQ(memcmp(buf, "hello", 5), 0);
	// The result is the attribute's full length even when the buffer is smaller, so a caller has
	// to compare it with its buffer size.
	KT_EXPECT_EQ(cfg80211_get_p2p_attr(ies2, sizeof(ies2), 3, buf, 2), 5);
	KT_EXPECT_EQ(cfg80211_get_p2p_attr(ies2, sizeof(ies2), 9, buf, sizeof(buf)), -ENOENT);
	// With the last byte missing, the second element claims 10 bytes and has 9. Malformed elements
	// give -EILSEQ, while -ENOENT is kept for a well-formed list without the attribute.
	KT_EXPECT_EQ(cfg80211_get_p2p_attr(ies2, sizeof(ies2) - 1, 9, buf, sizeof(buf)), -EILSEQ);
	/* Attribute 2 (1 byte) and then 7 whose data is cut short by the end. */
	KT_EXPECT_EQ(cfg80211_get_p2p_attr(ies, 11, 2, buf, sizeof(buf)), 1);
	KT_EXPECT_EQ(buf[0], 0x07);
	// Attribute 2 takes four bytes and leaves a lone 0x03, an attribute header without its length,
	// so the search ends as malformed and not as not found.
	KT_EXPECT_EQ(cfg80211_get_p2p_attr(ies, 11, 7, buf, sizeof(buf)), -EILSEQ);
}

KTEST(wireless_util, radiotap_fields_are_found_where_scapy_put_them)
{
	for (unsigned i = 0; i < wl_radiotap_count; i++) {
		const wl_radiotap_vector &v = wl_radiotap_vectors[i];
		static u8 hdr[64];
		memcpy(hdr, v.header, v.len);
		ieee80211_radiotap_iterator it;
		KT_ASSERT_EQ(ieee80211_radiotap_iterator_init(&it, reinterpret_cast<ieee80211_radiotap_header *>(hdr),
							      int(v.len), nullptr),
			     0);
		int n = 0, ret;
		while ((ret = ieee80211_radiotap_iterator_next(&it)) == 0 && n < v.n_fields) {
			const wl_radiotap_field &f = v.fields[n++];
			u64 value = 0;
			// Radiotap values are little-endian, so the bytes are taken from the highest down:
			// 0x6c, 0x09 becomes 0x096c. Of a field longer than 8 bytes only the first 8 are
			// compared.
			for (int b = f.size < 8 ? f.size - 1 : 7; b >= 0; b--)
				value = value << 8 | it.this_arg[b];
			if (it.this_arg_index != f.index || it.this_arg_size != f.size || value != f.value)
				printk("vector %u field %d: index %d size %d\n", i, n - 1, it.this_arg_index, it.this_arg_size);
			KT_EXPECT_EQ(it.this_arg_index, f.index);
			KT_EXPECT_EQ(it.this_arg_size, f.size);
			KT_EXPECT_EQ(value, f.value);
		}
		KT_EXPECT_EQ(n, v.n_fields);
		if (n == v.n_fields)
			KT_EXPECT_EQ(ieee80211_radiotap_iterator_next(&it), -ENOENT);
	}
	/* Refusals: another version, a length beyond what the caller has, present words past the length. */
	static u8 hdr[64];
	const wl_radiotap_vector &v = wl_radiotap_vectors[1];
	memcpy(hdr, v.header, v.len);
	auto *rh = reinterpret_cast<ieee80211_radiotap_header *>(hdr);
	ieee80211_radiotap_iterator it;
	// The header claims one byte more than the caller says it has.
	KT_EXPECT_EQ(ieee80211_radiotap_iterator_init(&it, rh, int(v.len) - 1, nullptr), -EINVAL);
	hdr[0] = 1;
	KT_EXPECT_EQ(ieee80211_radiotap_iterator_init(&it, rh, int(v.len), nullptr), -EINVAL);
	// The version is put back so that the next refusal can come only from the present words.
	hdr[0] = 0;
	hdr[11] |= 0x80; /* the second present word chains a third */
	// Byte 2 is the low byte of the length. Four fixed bytes and two present words make 12, so the
	// third word would start right at the end.
	hdr[2] = 12;
	KT_EXPECT_EQ(ieee80211_radiotap_iterator_init(&it, rh, 12, nullptr), -EINVAL);
	/* A field that would run past the header. */
	memcpy(hdr, wl_radiotap_vectors[0].header, wl_radiotap_vectors[0].len);
	hdr[2] = 12;
	// Init accepts this header, since its present words fit; the overrun is found only on stepping
	// to the field.
	KT_ASSERT_EQ(ieee80211_radiotap_iterator_init(&it, rh, 12, nullptr), 0);
	KT_EXPECT_EQ(ieee80211_radiotap_iterator_next(&it), -EINVAL);
}

KTEST(wireless_util, radiotap_field_18_ends_the_walk_before_later_words)
{
	/*
	 * Field 18 has no size: nothing after it can be placed. Word 0 has 18,
	 * 29 (back to radiotap) and 31; word 1 has TSFT at offset 16.
	 */
	static u8 hdr[24] = { 0, 0, 24, 0, 0x00, 0x00, 0x04, 0xa0, 0x01, 0, 0, 0, 0, 0, 0, 0,
			      1, 2, 3, 4, 5, 6, 7, 8 };
	// Bytes 4 to 7 form the word 0xa0040000, which is bits 18, 29 and 31. The words end at 12, and
	// TSFT's 8-byte alignment would place it at 16.
	ieee80211_radiotap_iterator it;
	KT_ASSERT_EQ(ieee80211_radiotap_iterator_init(&it, reinterpret_cast<ieee80211_radiotap_header *>(hdr),
						      int(sizeof(hdr)), nullptr),
		     0);
	int ret = ieee80211_radiotap_iterator_next(&it);
	// If a field is returned all the same, it must at least lie inside the header; the check after
	// this still fails the test.
	if (ret == 0)
		KT_EXPECT_TRUE(it.this_arg >= hdr && it.this_arg + it.this_arg_size <= hdr + sizeof(hdr));
	KT_EXPECT_EQ(ret, -ENOENT);
}

KTEST(wireless_util, priorities_come_from_the_buffer_or_the_ip_header)
{
	// The priority is the top three bits of the traffic class. For IPv4 that is 0xa0 >> 5 = 5.
	// IPv6 has the class across the first two bytes: 0x6e, 0x00 gives 0xe0, so 7.
	static u8 ip4[20] = { 0x45, 0xa0 };
	static u8 ip6[40] = { 0x6e, 0x00 };
	skbuff *skb = skb_of(ip4, sizeof(ip4));
	skb_reset_network_header(skb);
	skb->protocol = htons(0x0800);
	KT_EXPECT_EQ(cfg80211_classify8021d(skb), 5u);
	// A buffer priority from 256 to 263 names the class directly and wins over the IP header: 258
	// - 256 = 2.
	skb->priority = 258;
	KT_EXPECT_EQ(cfg80211_classify8021d(skb), 2u);
	kfree_skb(skb);
	skb = skb_of(ip6, sizeof(ip6));
	skb_reset_network_header(skb);
	skb->protocol = htons(0x86dd);
	KT_EXPECT_EQ(cfg80211_classify8021d(skb), 7u);
	// ARP has no priority field, so the class is 0 although the bytes are still those of the IPv6
	// header.
	skb->protocol = htons(0x0806);
	KT_EXPECT_EQ(cfg80211_classify8021d(skb), 0u);
	kfree_skb(skb);
}
