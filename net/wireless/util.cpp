/*
 * Stateless 802.11 helpers shared by the core and its drivers: channel
 * numbers and frequencies, header lengths, data-frame conversion between
 * 802.11 and Ethernet form, A-MSDU splitting, priorities, bit rates and
 * the mandatory-rate flags of a device's bands.
 */
#include "core.h"

#include <qarno/bug.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/math64.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>

// Converts frames between their 802.11 and Ethernet forms and derives radio values from tables and
// arithmetic. Received data frames go through ieee80211_data_to_8023, which rewrites the skb in
// place; ieee80211_amsdu_to_8023s can call it first and then cuts the result into separate
// Ethernet frames. Both receive paths ask snap_to_strip whether the encapsulation gives way to a
// plain ethertype, and ieee80211_data_from_8023 adds that encapsulation on the way out.
// ieee80211_set_bitrate_flags writes into the wiphy's own band tables, which the rate lookups then
// read.
constexpr u16 ETH_P_AARP = 0x80f3, ETH_P_IPX = 0x8137, ETH_P_IPV6 = 0x86dd;

// Six bytes that precede a two-byte ethertype in an 802.11 payload. ieee80211_data_from_8023
// writes this header for ordinary ethertypes and the next one for AARP and IPX; snap_to_strip
// follows the same split.
const unsigned char rfc1042_header[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};
const unsigned char bridge_tunnel_header[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0xf8};

// Returns MHz, or 0 when the band has no such channel. Channel 6 at 2 GHz gives 2407 + 30 = 2437.
int ieee80211_channel_to_frequency(int chan, ieee80211_band band)
{
	if (chan <= 0)
		return 0;
	switch (band) {
	case IEEE80211_BAND_2GHZ:
		// Channel 14 lies off the 5 MHz grid: the formula below would give 2477.
		if (chan == 14)
			return 2484;
		if (chan < 14)
			return 2407 + chan * 5;
		break;
	case IEEE80211_BAND_5GHZ:
		// These channels count from 4000 MHz: 184 is 4920, where the next formula would give 5920.
		if (chan >= 182 && chan <= 196)
			return 4000 + chan * 5;
		return 5000 + chan * 5;
	case IEEE80211_BAND_60GHZ:
		// Channels 1 to 4 are 2160 MHz apart, from 58320 to 64800.
		if (chan < 5)
			return 56160 + chan * 2160;
		break;
	default:
		break;
	}
	return 0;
}

// Inverse of ieee80211_channel_to_frequency without a band argument: the frequency range picks the
// formula, so the order of the tests matters. Division truncates, so 2437 and 2439 both give 6.
int ieee80211_frequency_to_channel(int freq)
{
	if (freq == 2484)
		return 14;
	if (freq < 2484)
		return (freq - 2407) / 5;
	// Has to precede the general 5 GHz case, which would turn 4920 into -16 instead of 184.
	if (freq >= 4910 && freq <= 4980)
		return (freq - 4000) / 5;
	if (freq <= 45000)
		return (freq - 5000) / 5;
	if (freq >= 58320 && freq <= 64800)
		return (freq - 56160) / 2160;
	return 0;
}

// Matches the centre frequency exactly, in MHz. The result points into the wiphy's own channel
// array, so a change made through it is seen by other users of that wiphy.
ieee80211_channel *__ieee80211_get_channel(wiphy *wiphy, int freq)
{
	for (int b = 0; b < IEEE80211_NUM_BANDS; b++) {
		supported_band *sband = wiphy->bands[b];
		if (!sband)
			continue;
		for (int i = 0; i < sband->n_channels; i++)
			if (sband->channels[i].center_freq == freq)
				return &sband->channels[i];
	}
	return nullptr;
}

// Length implied by the frame control field alone. A four-address QoS data frame gives 30 + 2 =
// 32, and the order bit adds the HT control field on QoS data frames. Management frames keep the
// default of 24.
unsigned int ieee80211_hdrlen(u16 fc)
{
	unsigned int hdrlen = 24;
	if (ieee80211_is_data(fc)) {
		if (ieee80211_has_a4(fc))
			hdrlen = 30;
		if (ieee80211_is_data_qos(fc)) {
			hdrlen += IEEE80211_QOS_CTL_LEN;
			if (ieee80211_has_order(fc))
				hdrlen += IEEE80211_HT_CTL_LEN;
		}
		return hdrlen;
	}
	if (ieee80211_is_ctl(fc)) {
		/* CTS and ACK carry one address, the others two. */
		if ((fc & 0xe0) == 0xc0)
			return 10;
		// RTS, for example, has 0xb4 in the low byte; masked with 0xe0 that is 0xa0, so it ends up
		// here.
		return 16;
	}
	return hdrlen;
}

// A result of 0 means the skb is too short for the header its frame control announces, so callers
// must test for it before using the length.
unsigned int ieee80211_get_hdrlen_from_skb(const skbuff *skb)
{
	// Ten bytes is the shortest length ieee80211_hdrlen can return.
	if (skb->len < 10)
		return 0;
	const auto *hdr = reinterpret_cast<const ieee80211_hdr *>(skb->data);
	unsigned int hdrlen = ieee80211_hdrlen(hdr->frame_control);
	if (hdrlen > skb->len)
		return 0;
	return hdrlen;
}

// Six fixed bytes plus six for each extension address: one address gives 12, two give 18. The
// flags byte is enough to decide, so a caller can read that byte first and fetch the rest once the
// length is known.
unsigned int ieee80211_get_mesh_hdrlen(const ieee80211s_hdr *meshhdr)
{
	switch (meshhdr->flags & MESH_FLAGS_AE) {
	case MESH_FLAGS_AE_A4:
		return 12;
	case MESH_FLAGS_AE_A5_A6:
		return 18;
	default:
		return 6;
	}
}

/* rfc1042_header or bridge_tunnel_header at payload, with an ethertype that keeps it: replace it. */
static bool snap_to_strip(const u8 *payload)
{
	// The ethertype is big-endian on the wire. The caller must supply eight readable bytes.
	u16 ethertype = u16(payload[6] << 8 | payload[7]);
	return (memcmp(payload, rfc1042_header, 6) == 0 && ethertype != ETH_P_AARP && ethertype != ETH_P_IPX) ||
	       memcmp(payload, bridge_tunnel_header, 6) == 0;
}

// Turns an 802.11 data frame into an Ethernet frame in place and returns 0 or -1. The checks come
// before the first skb_pull, so a rejected skb is unchanged. With a 24-byte header and an
// encapsulated payload, 30 bytes are pulled and 12 pushed, which leaves the destination address at
// old offset 18 and the ethertype right behind both addresses.
int ieee80211_data_to_8023(skbuff *skb, const u8 *addr, u32 iftype)
{
	// The header is read through a plain pointer, so it must lie in the linear part, not merely be
	// counted in len.
	if (skb->len < 24 || skb_headlen(skb) < 24)
		return -1;
	auto *hdr = reinterpret_cast<ieee80211_hdr *>(skb->data);
	u16 fc = hdr->frame_control;
	if (!ieee80211_is_data_present(fc))
		return -1;
	unsigned int hdrlen = ieee80211_hdrlen(fc);
	if (skb->len < hdrlen || skb_headlen(skb) < hdrlen)
		return -1;

	// Copies are needed because the pushes at the end overwrite the old header: new bytes from
	// offset 18 on run into addr3 at 16 to 21.
	u8 dst[ETH_ALEN], src[ETH_ALEN];
	memcpy(dst, ieee80211_get_DA(hdr), ETH_ALEN);
	memcpy(src, ieee80211_get_SA(hdr), ETH_ALEN);

	ieee80211s_hdr meshdr;
	auto read_mesh_header = [&]() {
		// Fetches the flags alone, since they determine how long the mesh header is. skb_copy_bits
		// also reaches data outside the linear part.
		return skb_copy_bits(skb, int(hdrlen), &meshdr, sizeof(meshdr.flags)) == 0;
	};
	switch (fc & (IEEE80211_FCTL_TODS | IEEE80211_FCTL_FROMDS)) {
	case IEEE80211_FCTL_TODS:
		if (iftype != VO80211_IFTYPE_AP && iftype != VO80211_IFTYPE_AP_VLAN && iftype != VO80211_IFTYPE_P2P_GO)
			return -1;
		break;
	case IEEE80211_FCTL_TODS | IEEE80211_FCTL_FROMDS:
		if (iftype != VO80211_IFTYPE_WDS && iftype != VO80211_IFTYPE_MESH_POINT &&
		    iftype != VO80211_IFTYPE_AP_VLAN && iftype != VO80211_IFTYPE_STATION)
			return -1;
		if (iftype == VO80211_IFTYPE_MESH_POINT) {
			if (!read_mesh_header())
				return -1;
			if ((meshdr.flags & MESH_FLAGS_AE) == MESH_FLAGS_AE_A4)
				return -1;
			// With two extension addresses the true end points are in the mesh header and replace
			// those taken from the 802.11 header.
			if ((meshdr.flags & MESH_FLAGS_AE) == MESH_FLAGS_AE_A5_A6) {
				if (skb_copy_bits(skb, int(hdrlen), &meshdr, 18) < 0)
					return -1;
				memcpy(dst, meshdr.eaddr1, ETH_ALEN);
				memcpy(src, meshdr.eaddr2, ETH_ALEN);
			}
			// Moves the payload start past the mesh header; the encapsulation check below depends
			// on it.
			hdrlen += ieee80211_get_mesh_hdrlen(&meshdr);
		}
		break;
	case IEEE80211_FCTL_FROMDS:
		// The second half drops a station's own multicast frame when the access point relays it
		// back: the source equals our address.
		if ((iftype != VO80211_IFTYPE_STATION && iftype != VO80211_IFTYPE_P2P_CLIENT &&
		     iftype != VO80211_IFTYPE_MESH_POINT) ||
		    (is_multicast_ether_addr(dst) && ether_addr_equal(src, addr)))
			return -1;
		if (iftype == VO80211_IFTYPE_MESH_POINT) {
			if (!read_mesh_header())
				return -1;
			if ((meshdr.flags & MESH_FLAGS_AE) == MESH_FLAGS_AE_A5_A6)
				return -1;
			// A single extension address here names the true source; the destination stays as read
			// from the 802.11 header.
			if ((meshdr.flags & MESH_FLAGS_AE) == MESH_FLAGS_AE_A4) {
				if (skb_copy_bits(skb, int(hdrlen), &meshdr, 12) < 0)
					return -1;
				memcpy(src, meshdr.eaddr1, ETH_ALEN);
			}
			hdrlen += ieee80211_get_mesh_hdrlen(&meshdr);
		}
		break;
	default:
		if (iftype != VO80211_IFTYPE_ADHOC && iftype != VO80211_IFTYPE_STATION)
			return -1;
		break;
	}

	u8 payload[8];
	// Six bytes of encapsulation plus the ethertype must be present, so a shorter payload is
	// refused even if it carries no encapsulation.
	if (skb->len < hdrlen + 8 || skb_copy_bits(skb, int(hdrlen), payload, 8) < 0)
		return -1;
	if (snap_to_strip(payload)) {
		/* DA and SA go where the encapsulation ended; its ethertype stays. */
		skb_pull(skb, hdrlen + 6);
		// Pushes go to the front, so the source is written first to end up behind the destination.
		memcpy(skb_push(skb, ETH_ALEN), src, ETH_ALEN);
		memcpy(skb_push(skb, ETH_ALEN), dst, ETH_ALEN);
	} else {
		skb_pull(skb, hdrlen);
		// Taken before the pushes so that it counts the payload alone; this is the 802.3 form,
		// with a length in place of the ethertype.
		u16 len = htons(u16(skb->len));
		memcpy(skb_push(skb, 2), &len, 2);
		memcpy(skb_push(skb, ETH_ALEN), src, ETH_ALEN);
		memcpy(skb_push(skb, ETH_ALEN), dst, ETH_ALEN);
	}
	return 0;
}

// Replaces the Ethernet header with an 802.11 one and, where needed, an encapsulation header. addr
// is used for the access point types, bssid for the station and ad-hoc types. The skb is not freed
// on error, and after -ENOMEM its front has already been pulled, so it no longer starts with an
// Ethernet header.
int ieee80211_data_from_8023(skbuff *skb, const u8 *addr, u32 iftype, const u8 *bssid, bool qos)
{
	if (skb->len < ETH_HLEN)
		return -EINVAL;
	// Zeroed because fields not set below go out as they are, including the two QoS control bytes
	// when hdrlen is 26.
	ieee80211_hdr hdr = {};
	u16 fc = IEEE80211_FTYPE_DATA | IEEE80211_STYPE_DATA;
	// These point into the skb, so the addresses must be copied into hdr before the buffer is
	// pulled or reallocated.
	const u8 *da = skb->data, *sa = skb->data + ETH_ALEN;
	u16 ethertype = u16(skb->data[12] << 8 | skb->data[13]);
	switch (iftype) {
	case VO80211_IFTYPE_AP:
	case VO80211_IFTYPE_AP_VLAN:
	case VO80211_IFTYPE_P2P_GO:
		fc |= IEEE80211_FCTL_FROMDS;
		memcpy(hdr.addr1, da, ETH_ALEN);
		memcpy(hdr.addr2, addr, ETH_ALEN);
		memcpy(hdr.addr3, sa, ETH_ALEN);
		break;
	case VO80211_IFTYPE_STATION:
	case VO80211_IFTYPE_P2P_CLIENT:
		fc |= IEEE80211_FCTL_TODS;
		memcpy(hdr.addr1, bssid, ETH_ALEN);
		memcpy(hdr.addr2, sa, ETH_ALEN);
		memcpy(hdr.addr3, da, ETH_ALEN);
		break;
	case VO80211_IFTYPE_ADHOC:
		memcpy(hdr.addr1, da, ETH_ALEN);
		memcpy(hdr.addr2, sa, ETH_ALEN);
		memcpy(hdr.addr3, bssid, ETH_ALEN);
		break;
	default:
		return -EOPNOTSUPP;
	}
	unsigned int hdrlen = 24;
	if (qos) {
		fc |= IEEE80211_STYPE_QOS_DATA;
		hdrlen = 26;
	}
	hdr.frame_control = fc;

	const u8 *encaps = nullptr;
	int encaps_len = 0, skip_header_bytes = ETH_HLEN;
	// With an encapsulation header 12 bytes are skipped instead of 14, so the ethertype stays and
	// follows the new header. A small value is an 802.3 length: it is dropped and nothing is
	// added.
	if (ethertype == ETH_P_AARP || ethertype == ETH_P_IPX) {
		encaps = bridge_tunnel_header;
		encaps_len = 6;
		skip_header_bytes -= 2;
	} else if (ethertype > 0x600) {
		encaps = rfc1042_header;
		encaps_len = 6;
		skip_header_bytes -= 2;
	}

	u8 *mac = skb->mac_header, *nh = skb->network_header, *th = skb->transport_header;
	// Kept as offsets because pskb_expand_head may replace the buffer and leave the old pointers
	// stale.
	long mac_off = mac ? mac - skb->data : 0, nh_off = nh ? nh - skb->data : 0, th_off = th ? th - skb->data : 0;
	skb_pull(skb, skip_header_bytes);
	// Measured after the pull, which adds to the headroom. With 16 bytes at first and 12 pulled,
	// 24 + 6 - 28 asks for 2 more.
	int head_need = int(hdrlen) + encaps_len - int(skb_headroom(skb));
	// A cloned or shared buffer needs a private copy even with enough headroom, since the header
	// is written into it.
	if (head_need > 0 || skb_cloned(skb) || skb_shared(skb)) {
		head_need = head_need > 0 ? head_need : 0;
		if (pskb_expand_head(skb, head_need, 0, GFP_ATOMIC))
			return -ENOMEM;
	}
	if (encaps)
		memcpy(skb_push(skb, encaps_len), encaps, encaps_len);
	memcpy(skb_push(skb, hdrlen), &hdr, hdrlen);
	/* The header positions keep naming the bytes they named. */
	long moved = long(hdrlen) + encaps_len - skip_header_bytes;
	// For a plain IPv4 frame moved is 24 + 6 - 12 = 18, so a network header at offset 14 ends up
	// at 32, right behind the ethertype.
	if (mac)
		skb->mac_header = skb->data + moved + mac_off;
	if (nh)
		skb->network_header = skb->data + moved + nh_off;
	if (th)
		skb->transport_header = skb->data + moved + th_off;
	return 0;
}

/* One subframe of an A-MSDU as an Ethernet frame. */
static void amsdu_subframe_to_8023(skbuff *frame, const u8 *dst, const u8 *src)
{
	// Shorter subframes cannot hold the encapsulation and an ethertype, so they take the length
	// form.
	if (frame->len >= 8 && snap_to_strip(frame->data)) {
		skb_pull(frame, 6);
		memcpy(skb_push(frame, ETH_ALEN), src, ETH_ALEN);
		memcpy(skb_push(frame, ETH_ALEN), dst, ETH_ALEN);
	} else {
		u16 len = htons(u16(frame->len));
		memcpy(skb_push(frame, 2), &len, 2);
		memcpy(skb_push(frame, ETH_ALEN), src, ETH_ALEN);
		memcpy(skb_push(frame, ETH_ALEN), dst, ETH_ALEN);
	}
}

// Consumes the skb: it becomes the last frame or is freed. Frames collect in a private queue and
// reach list after the whole aggregate has parsed, so a malformed one adds nothing.
void ieee80211_amsdu_to_8023s(skbuff *skb, skbuff_queue *list, const u8 *addr, u32 iftype,
			      unsigned int extra_headroom, bool has_80211_header)
{
	if (has_80211_header) {
		if (ieee80211_data_to_8023(skb, addr, iftype) < 0)
			goto out;
		skb_pull(skb, ETH_HLEN);
	}
	// Makes the data linear, so the loop can read headers and copy bodies through plain pointers.
	if (!pskb_may_pull(skb, skb->len))
		goto out;

	{
		skbuff_queue produced;
		skb_queue_head_init(&produced);
		while (skb != nullptr) {
			if (skb->len < ETH_HLEN)
				goto purge;
			const auto *eth = reinterpret_cast<const ethhdr *>(skb->data);
			// In a subframe h_proto holds the body length, not an ethertype.
			unsigned int subframe_len = ETH_HLEN + ntohs(eth->h_proto);
			unsigned int remaining = skb->len;
			if (subframe_len > remaining)
				goto purge;
			u8 dst[ETH_ALEN], src[ETH_ALEN];
			memcpy(dst, eth->h_dest, ETH_ALEN);
			memcpy(src, eth->h_source, ETH_ALEN);
			// Subframes start on four-byte boundaries: a length of 61 needs 3 bytes of padding.
			// The unsigned wrap does not affect the low two bits.
			unsigned int padding = (4 - subframe_len) & 0x3;
			// Accepts a final subframe with or without its padding.
			bool last = remaining <= subframe_len + padding;
			skbuff *frame;
			// The last subframe reuses the incoming skb, which saves a copy; the trim cuts off
			// trailing padding.
			if (last) {
				frame = skb;
				skb = nullptr;
				skb_pull(frame, ETH_HLEN);
				skb_trim(frame, subframe_len - ETH_HLEN);
			} else {
				// Rounds the request up to four and adds 16, enough for the 14-byte Ethernet
				// header pushed later. A request of 10 gives 28.
				unsigned int hlen = ((extra_headroom + 3) & ~3u) + 16;
				frame = alloc_skb(hlen + subframe_len, GFP_ATOMIC);
				if (!frame)
					goto purge;
				skb_reserve(frame, int(hlen));
				memcpy(skb_put(frame, subframe_len - ETH_HLEN), skb->data + ETH_HLEN, subframe_len - ETH_HLEN);
				skb_pull(skb, subframe_len + padding);
			}
			// skb is null once the last subframe has taken it over, and that frame already carries
			// the right values.
			frame->dev = (skb ? skb : frame)->dev;
			frame->priority = (skb ? skb : frame)->priority;
			skb_reset_network_header(frame);
			amsdu_subframe_to_8023(frame, dst, src);
			__skb_queue_tail(&produced, frame);
		}
		while (skbuff *f = __skb_dequeue(&produced))
			__skb_queue_tail(list, f);
		return;
	purge:
		__skb_queue_purge(&produced);
	}
out:
	if (skb)
		kfree_skb(skb);
}

// Returns a priority from 0 to 7; a tagged value of 263 gives 7. Otherwise the top three bits of
// the IP traffic class decide, which needs network_header to be set. IPv4 with a TOS byte of 0xb8
// gives 5.
unsigned int cfg80211_classify8021d(skbuff *skb)
{
	/* A priority set with the 802.1d tag wins. */
	if (skb->priority >= 256 && skb->priority <= 263)
		return skb->priority - 256;
	switch (ntohs(skb->protocol)) {
	case ETH_P_IP: {
		u8 tos;
		if (skb_copy_bits(skb, int(skb->network_header - skb->data) + 1, &tos, 1) < 0)
			return 0;
		return (tos & 0xfc) >> 5;
	}
	case ETH_P_IPV6: {
		u8 b[2];
		if (skb_copy_bits(skb, int(skb->network_header - skb->data), b, 2) < 0)
			return 0;
		// The traffic class straddles two bytes: 0x6b and 0x80 give 0xb8.
		u8 tclass = u8((b[0] & 0x0f) << 4 | b[1] >> 4);
		return (tclass & 0xfc) >> 5;
	}
	default:
		return 0;
	}
}

// Bits per second for one stream, by channel width (20, 40, 80, 160 MHz) and MCS. The 0 marks MCS
// 9 at 20 MHz, which then yields a bitrate of 0.
static const u32 vht_base[4][10] = {
	{ 6500000, 13000000, 19500000, 26000000, 39000000, 52000000, 58500000, 65000000, 78000000, 0 },
	{ 13500000, 27000000, 40500000, 54000000, 81000000, 108000000, 121500000, 135000000, 162000000, 180000000 },
	{ 29300000, 58500000, 87800000, 117000000, 175500000, 234000000, 263300000, 292500000, 351000000, 390000000 },
	{ 58500000, 117000000, 175500000, 234000000, 351000000, 468000000, 526500000, 585000000, 702000000, 780000000 },
};

static const u32 rates_60g[32] = {
	275, 3850, 7700, 9625, 11550, 12512, 15400, 19250, 23100, 25025, 30800,
	38500, 46200, 6930, 8662, 13860, 17325, 20790, 27720, 34650, 41580, 45045,
	51975, 62370, 67568, 6260, 8340, 11120, 12510, 16680, 22240, 25030,
};

// Returns units of 100 kbit/s. MCS 15 at 40 MHz with short guard interval is 13500000 * 10 * 2 =
// 270000000, then 300000000, giving 3000.
u32 cfg80211_calculate_bitrate(const rate_info *rate)
{
	if (rate->flags & RATE_INFO_FLAGS_60G) {
		if (WARN_ON_ONCE(rate->mcs >= 32))
			return 0;
		return rates_60g[rate->mcs];
	}
	/* Eight VHT streams at 160 MHz pass 4 Gbit/s. */
	u64 bitrate;
	if (rate->flags & RATE_INFO_FLAGS_MCS) {
		if (WARN_ON_ONCE(rate->mcs >= 32))
			return 0;
		static const u8 mult[8] = { 1, 2, 3, 4, 6, 8, 9, 10 };
		u32 base = rate->flags & RATE_INFO_FLAGS_40_MHZ_WIDTH ? 13500000 : 6500000;
		bitrate = u64(base) * mult[rate->mcs & 7] * u32((rate->mcs >> 3) + 1);
	} else if (rate->flags & RATE_INFO_FLAGS_VHT_MCS) {
		if (WARN_ON_ONCE(rate->mcs >= 10))
			return 0;
		int idx = 0;
		if (rate->flags & (RATE_INFO_FLAGS_160_MHZ_WIDTH | RATE_INFO_FLAGS_80P80_MHZ_WIDTH))
			idx = 3;
		else if (rate->flags & RATE_INFO_FLAGS_80_MHZ_WIDTH)
			idx = 2;
		else if (rate->flags & RATE_INFO_FLAGS_40_MHZ_WIDTH)
			idx = 1;
		bitrate = u64(vht_base[idx][rate->mcs]) * rate->nss;
	} else {
		return rate->legacy;
	}
	// A short guard interval raises the rate by 10/9.
	if (rate->flags & RATE_INFO_FLAGS_SHORT_GI)
		bitrate = div_u64(bitrate, 9) * 10;
	return u32(div_u64(bitrate + 50000, 100000));
}

static void set_mandatory_flags_band(supported_band *sband, int band)
{
	// Counts down the mandatory rates still to be found, so a leftover value shows an incomplete
	// table.
	int want;
	switch (band) {
	case IEEE80211_BAND_5GHZ:
		want = 3;
		for (int i = 0; i < sband->n_bitrates; i++) {
			u16 r = sband->bitrates[i].bitrate;
			if (r == 60 || r == 120 || r == 240) {
				sband->bitrates[i].flags |= IEEE80211_RATE_MANDATORY_A;
				want--;
			}
		}
		WARN_ON(want);
		break;
	case IEEE80211_BAND_2GHZ:
		want = 7;
		for (int i = 0; i < sband->n_bitrates; i++) {
			supported_rate *r = &sband->bitrates[i];
			if (r->bitrate == 10) {
				r->flags |= IEEE80211_RATE_MANDATORY_B | IEEE80211_RATE_MANDATORY_G;
				want--;
			}
			if (r->bitrate == 20 || r->bitrate == 55 || r->bitrate == 110 || r->bitrate == 60 ||
			    r->bitrate == 120 || r->bitrate == 240) {
				r->flags |= IEEE80211_RATE_MANDATORY_G;
				want--;
			}
			if (r->bitrate != 10 && r->bitrate != 20 && r->bitrate != 55 && r->bitrate != 110)
				r->flags |= IEEE80211_RATE_ERP_G;
		}
		// Accepts a full set (0), the four 802.11b rates alone (3) or just 1 Mbit/s (6).
		WARN_ON(want != 0 && want != 3 && want != 6);
		break;
	case IEEE80211_BAND_60GHZ:
		/* 60 GHz has no legacy rates: MCS 1-4 are its mandatory ones. */
		WARN_ON(!sband->ht_cap.ht_supported);
		WARN_ON((sband->ht_cap.mcs.rx_mask[0] & 0x1e) != 0x1e);
		break;
	default:
		break;
	}
}

void ieee80211_set_bitrate_flags(wiphy *wiphy)
{
	for (int band = 0; band < IEEE80211_NUM_BANDS; band++)
		if (wiphy->bands[band])
			set_mandatory_flags_band(wiphy->bands[band], band);
}

// Picks the last basic rate not above bitrate, which is the highest one if the table ascends: with
// 60, 120 and 240 basic, 180 gives 120. Without a match the first entry is returned, basic or not,
// so the band needs at least one rate.
const supported_rate *ieee80211_get_response_rate(const supported_band *sband, u32 basic_rates, int bitrate)
{
	const supported_rate *result = &sband->bitrates[0];
	for (int i = 0; i < sband->n_bitrates; i++) {
		if (!(basic_rates & (1u << i)))
			continue;
		if (sband->bitrates[i].bitrate > bitrate)
			continue;
		result = &sband->bitrates[i];
	}
	return result;
}

int ieee80211_get_ratemask(const supported_band *sband, const u8 *rates, unsigned int n_rates, u32 *mask)
{
	if (!sband)
		return -EINVAL;
	if (n_rates == 0 || n_rates > 32)
		return -EINVAL;
	*mask = 0;
	for (unsigned int i = 0; i < n_rates; i++) {
		// Rates arrive in 500 kbit/s units with a flag in the top bit: 0x8c gives 12 * 5 = 60. One
		// unknown rate fails the call, leaving a partial mask.
		int rate = (rates[i] & 0x7f) * 5;
		bool found = false;
		for (int j = 0; j < sband->n_bitrates; j++) {
			if (sband->bitrates[j].bitrate == rate) {
				found = true;
				*mask |= 1u << j;
				break;
			}
		}
		if (!found)
			return -EINVAL;
	}
	return 0;
}

// Returns the attribute's full length even if buf is smaller, so a result above bufsize means
// truncation. -ENOENT means the attribute is absent, -EILSEQ that the data is malformed.
int cfg80211_get_p2p_attr(const u8 *ies, unsigned int len, u8 attr, u8 *buf, unsigned int bufsize)
{
	/* The attribute stream may run across consecutive P2P vendor elements. */
	int desired_len = -1, copied = 0;
	// This, desired_attr and the partial header outlive one element, so an attribute can resume in
	// the next.
	unsigned int attr_remaining = 0;
	bool desired_attr = false;
	u8 hdr[3];
	unsigned int hdr_have = 0;

	while (len > 0) {
		if (len < 2 || ies[1] > len - 2)
			return -EILSEQ;
		unsigned int iedatalen = ies[1];
		const u8 *iedata = ies + 2;
		ies += iedatalen + 2;
		len -= iedatalen + 2;
		if (iedata[-2] != WLAN_EID_VENDOR_SPECIFIC || iedatalen < 4 || iedata[0] != 0x50 ||
		    iedata[1] != 0x6f || iedata[2] != 0x9a || iedata[3] != WLAN_OUI_TYPE_WFA_P2P)
			continue;
		iedata += 4;
		iedatalen -= 4;
		while (iedatalen > 0) {
			if (attr_remaining == 0) {
				/* A header may itself be cut between two elements. */
				while (hdr_have < 3 && iedatalen > 0) {
					hdr[hdr_have++] = *iedata++;
					iedatalen--;
				}
				if (hdr_have < 3)
					break;
				hdr_have = 0;
				// The length is little-endian: bytes 0x02, 0x01 mean 258.
				attr_remaining = unsigned(hdr[1] | hdr[2] << 8);
				desired_attr = hdr[0] == attr;
				if (desired_attr) {
					desired_len = int(attr_remaining);
					copied = 0;
				}
				// An empty attribute has no data chunk to trigger the return below.
				if (desired_attr && attr_remaining == 0)
					return 0;
				continue;
			}
			unsigned int take = min(iedatalen, attr_remaining);
			if (desired_attr) {
				// copied also counts bytes that did not fit, so room falls to 0. Ten bytes
				// arriving as 4 and 6 with bufsize 6 store 4, then 2, and return 10.
				unsigned int room = bufsize > unsigned(copied) ? bufsize - unsigned(copied) : 0;
				memcpy(buf + copied, iedata, min(take, room));
				copied += int(take);
			}
			iedata += take;
			iedatalen -= take;
			attr_remaining -= take;
			if (desired_attr && attr_remaining == 0)
				return desired_len;
		}
	}
	// The stream ended inside an attribute or its header.
	if (attr_remaining || hdr_have)
		return -EILSEQ;
	return -ENOENT;
}

// The result points into the entry's element data rather than a copy, so it must not outlive that
// data.
const u8 *ieee80211_bss_get_ie(cfg80211_bss *bss, u8 ie)
{
	const bss_element_set *ies = bss->ies;
	if (!ies)
		return nullptr;
	return cfg80211_find_ie(ie, ies->data, ies->len);
}
