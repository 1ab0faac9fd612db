/*
 * The ULE decoder: SNDUs (a 2-byte length with the destination-absent
 * bit, a 2-byte type, an optional destination address, extension
 * headers, the payload and a CRC-32) packed into the 184-byte payloads of
 * a PID's TS cells, a payload-unit start with a pointer field marking
 * where the first SNDU of a cell begins. Any error drops the SNDU being
 * assembled and waits for the next payload-unit start. Every length the
 * SNDU claims is checked against the bytes it has before it is used.
 */
#include <qarno/byteorder.h>
#include <qarno/crc32.h>
#include <qarno/etherdevice.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "dvb_net_internal.h"

namespace {

constexpr u8 TS_SYNC = 0x47;
constexpr u8 TS_TEI = 0x80;
constexpr u8 TS_SC = 0xc0;
constexpr u8 TS_PUSI = 0x40;
constexpr int TS_SZ = 188;

constexpr u8 ULE_TEST = 0;
constexpr u8 ULE_BRIDGED = 1;
/* Room in front of an SNDU's data: an Ethernet header and one more address. */
constexpr unsigned ULE_HEADROOM = ETH_HLEN + ETH_ALEN;

u16 be16_at(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }

/* What the extension headers come to: their total length, or -1 to drop the SNDU. */
int handle_ule_extensions(dvb_net_priv *p)
{
	skbuff *skb = p->ule_skb;
	const u8 *end = skb->data + skb->len;
	int total = 0;
	p->ule_next_hdr = skb->data;
	while (p->ule_sndu_type < ETH_P_802_3_MIN && !p->ule_bridged) {
		unsigned hlen = (p->ule_sndu_type >> 8) & 0x7;
		u8 htype = p->ule_sndu_type & 0xff;
		if (hlen == 0) {
			if (htype != ULE_BRIDGED)
				return -1; /* a test SNDU, or a mandatory header nobody knows */
			/* The bridged frame's own Ethernet header must be there. */
			if (end - p->ule_next_hdr < ETH_HLEN) {
				p->net->stats.rx_errors++;
				p->net->stats.rx_length_errors++;
				return -1;
			}
			u16 type = be16_at(p->ule_next_hdr + 2 * ETH_ALEN);
			if (type < ETH_P_802_3_MIN) {
				int framelen = p->ule_sndu_len - (int)((p->ule_next_hdr + ETH_HLEN) - skb->data);
				if (framelen != type)
					return -1;
			}
			p->ule_bridged = 1;
			unsigned at = (p->ule_dbit ? 2 : 3) * ETH_ALEN;
			if (end - p->ule_next_hdr >= (long)at + 2)
				p->ule_sndu_type = be16_at(p->ule_next_hdr + at);
		} else {
			unsigned ext_len = hlen << 1;
			if ((unsigned)(end - p->ule_next_hdr) < ext_len) {
				p->net->stats.rx_errors++;
				p->net->stats.rx_length_errors++;
				return -1;
			}
			p->ule_next_hdr += ext_len;
			/* The header's last two bytes are the next type. */
			p->ule_sndu_type = be16_at(p->ule_next_hdr - 2);
			total += (int)ext_len;
		}
	}
	return total;
}

/* Whether an SNDU to this destination is for us in the interface's receive mode. */
bool ule_accepts(dvb_net_priv *p, const u8 *dest)
{
	static constexpr u8 bc_addr[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	if (p->rx_mode == RX_MODE_PROMISC)
		return true;
	if (dest[0] & 0x01) {
		if (!memcmp(dest, bc_addr, ETH_ALEN))
			return true;
		if (p->rx_mode == RX_MODE_MULTI) {
			for (int i = 0; i < p->multi_num; i++)
				if (!memcmp(dest, p->multi_macs[i], ETH_ALEN))
					return true;
			return false;
		}
		return p->rx_mode == RX_MODE_ALL_MULTI;
	}
	return !memcmp(dest, p->net->dev_addr, ETH_ALEN);
}

/* A complete SNDU with its CRC checked and removed goes up as an Ethernet frame, or is dropped. */
void ule_deliver(dvb_net_priv *p)
{
	net_device *dev = p->net;
	skbuff *skb = p->ule_skb;
	u8 dest_addr[ETH_ALEN] = {};

	if (!p->ule_dbit) {
		if (skb->len < ETH_ALEN) {
			dev->stats.rx_errors++;
			dev->stats.rx_length_errors++;
			kfree_skb(skb);
			return;
		}
		if (!ule_accepts(p, skb->data)) {
			kfree_skb(skb);
			return;
		}
		memcpy(dest_addr, skb->data, ETH_ALEN);
		skb_pull(skb, ETH_ALEN);
	}

	if (p->ule_sndu_type < ETH_P_802_3_MIN) {
		int l = handle_ule_extensions(p);
		if (l < 0) {
			kfree_skb(skb);
			return;
		}
		skb_pull(skb, (unsigned)l);
	}

	if (!p->ule_bridged) {
		ethhdr *ethh = reinterpret_cast<ethhdr *>(skb_push(skb, ETH_HLEN));
		memcpy(ethh->h_dest, dest_addr, ETH_ALEN);
		memset(ethh->h_source, 0, ETH_ALEN);
		ethh->h_proto = htons(p->ule_sndu_type);
	}
	p->ule_bridged = 0;

	skb->protocol = dvb_net_eth_type_trans(skb, dev);
	dev->stats.rx_packets++;
	dev->stats.rx_bytes += skb->len;
	netif_rx(skb);
}

void drop_partial(dvb_net_priv *p)
{
	if (p->ule_skb) {
		kfree_skb(p->ule_skb);
		p->ule_skb = nullptr;
		p->net->stats.rx_errors++;
		p->net->stats.rx_frame_errors++;
	}
}

void dvb_net_ule(net_device *dev, const u8 *buf, size_t buf_len)
{
	dvb_net_priv *priv = dvb_net_priv_of(dev);
	const u8 *from_where = nullptr;
	int ts_remain = 0;
	bool new_ts = true;

	for (const u8 *ts = buf, *ts_end = buf + buf_len; ts + TS_SZ <= ts_end;) {
		if (new_ts) {
			if (ts[0] != TS_SYNC || (ts[1] & TS_TEI) || (ts[3] & TS_SC)) {
				printk(KERN_WARNING "%lu: Invalid TS cell: SYNC %#x, TEI %u, SC %#x.\n", priv->ts_count,
				       ts[0], (ts[1] & TS_TEI) >> 7, (ts[3] & TS_SC) >> 6);
				drop_partial(priv);
				reset_ule(priv);
				priv->need_pusi = 1;
				ts += TS_SZ;
				priv->ts_count++;
				continue;
			}
			ts_remain = 184;
			from_where = ts + 4;
		}

		if (priv->need_pusi) {
			if (!(ts[1] & TS_PUSI)) {
				ts += TS_SZ;
				priv->ts_count++;
				continue;
			}
			priv->tscc = ts[3] & 0x0f;
			if (ts[4] > ts_remain) {
				printk(KERN_ERR "%lu: Invalid ULE packet (pointer field %d)\n", priv->ts_count, ts[4]);
				ts += TS_SZ;
				priv->ts_count++;
				continue;
			}
			from_where = &ts[5] + ts[4];
			ts_remain -= 1 + ts[4];
		}

		if (new_ts) {
			if ((ts[3] & 0x0f) == priv->tscc) {
				priv->tscc = (priv->tscc + 1) & 0x0f;
			} else {
				printk(KERN_WARNING "%lu: TS discontinuity: got %#x, expected %#x.\n", priv->ts_count,
				       ts[3] & 0x0f, priv->tscc);
				drop_partial(priv);
				reset_ule(priv);
				priv->need_pusi = 1;
				continue;
			}
			if (ts[1] & TS_PUSI) {
				if (!priv->need_pusi) {
					if (!(*from_where < ts_remain - 1) || *from_where != priv->ule_sndu_remain) {
						printk(KERN_WARNING "%lu: Invalid pointer field: %u.\n", priv->ts_count, *from_where);
						bool had = priv->ule_skb != nullptr;
						if (priv->ule_skb)
							kfree_skb(priv->ule_skb);
						if (had || priv->ule_sndu_remain) {
							dev->stats.rx_errors++;
							dev->stats.rx_frame_errors++;
						}
						reset_ule(priv);
						priv->need_pusi = 1;
						continue;
					}
					from_where += 1;
					ts_remain -= 1;
				} else {
					priv->need_pusi = 0;
				}
				if (priv->ule_sndu_remain > 183) {
					dev->stats.rx_errors++;
					dev->stats.rx_length_errors++;
					printk(KERN_WARNING "%lu: Expected %d more SNDU bytes, but got PUSI (pf %d, ts_remain %d).  "
					       "Flushing incomplete payload.\n",
					       priv->ts_count, priv->ule_sndu_remain, ts[4], ts_remain);
					kfree_skb(priv->ule_skb);
					reset_ule(priv);
					from_where += ts[4];
					ts_remain -= ts[4];
				}
			}
		}

		if (!priv->ule_skb) {
			if (ts_remain < 2) {
				printk(KERN_WARNING "Invalid payload packing: only %d bytes left in TS.  Resyncing.\n", ts_remain);
				priv->ule_sndu_len = 0;
				priv->need_pusi = 1;
				new_ts = true;
				ts += TS_SZ;
				priv->ts_count++;
				continue;
			}
			if (!priv->ule_sndu_len) {
				priv->ule_sndu_len = be16_at(from_where);
				priv->ule_dbit = (priv->ule_sndu_len & 0x8000) ? 1 : 0;
				priv->ule_sndu_len &= 0x7fff;
				if (priv->ule_sndu_len < 5) {
					printk(KERN_WARNING "%lu: Invalid ULE SNDU length %u. Resyncing.\n", priv->ts_count,
					       priv->ule_sndu_len);
					dev->stats.rx_errors++;
					dev->stats.rx_length_errors++;
					priv->ule_sndu_len = 0;
					priv->need_pusi = 1;
					new_ts = true;
					ts += TS_SZ;
					priv->ts_count++;
					continue;
				}
				ts_remain -= 2;
				from_where += 2;
				/* Until the type is read, what is missing counts the type too. */
				priv->ule_sndu_remain = priv->ule_sndu_len + 2;
			}
			if (ts_remain < 2 && !(priv->ule_sndu_type_1 && ts_remain == 1)) {
				if (ts_remain == 1) {
					priv->ule_sndu_remain--;
					priv->ule_sndu_type = (u16)(from_where[0] << 8);
					priv->ule_sndu_type_1 = 1;
				}
				new_ts = true;
				ts += TS_SZ;
				priv->ts_count++;
				continue;
			}
			if (priv->ule_sndu_type_1) {
				priv->ule_sndu_type_1 = 0;
				priv->ule_sndu_type |= from_where[0];
				from_where += 1;
				ts_remain -= 1;
			} else {
				priv->ule_sndu_type = be16_at(from_where);
				from_where += 2;
				ts_remain -= 2;
			}

			priv->ule_skb = __netdev_alloc_skb(dev, priv->ule_sndu_len + ULE_HEADROOM, GFP_ATOMIC);
			if (!priv->ule_skb) {
				printk(KERN_NOTICE "%s: Memory squeeze, dropping packet.\n", dev->name);
				dev->stats.rx_dropped++;
				/* The rest of this SNDU is not waited for: the next one starts at a payload-unit start. */
				reset_ule(priv);
				priv->need_pusi = 1;
				return;
			}
			priv->ule_sndu_remain = priv->ule_sndu_len;
			skb_reserve(priv->ule_skb, ULE_HEADROOM);
		}

		int how_much = min(priv->ule_sndu_remain, ts_remain);
		memcpy(skb_put(priv->ule_skb, (unsigned)how_much), from_where, (size_t)how_much);
		priv->ule_sndu_remain -= how_much;
		ts_remain -= how_much;
		from_where += how_much;

		if (priv->ule_sndu_remain > 0) {
			new_ts = true;
			ts += TS_SZ;
			priv->ts_count++;
			continue;
		}

		skbuff *skb = priv->ule_skb;
		u8 hdr[4] = { (u8)((priv->ule_sndu_len >> 8) | (priv->ule_dbit ? 0x80 : 0)), (u8)priv->ule_sndu_len,
			      (u8)(priv->ule_sndu_type >> 8), (u8)priv->ule_sndu_type };
		u32 ule_crc = crc32_be(~0u, hdr, sizeof(hdr));
		ule_crc = crc32_be(ule_crc, skb->data, skb->len - 4);
		const u8 *tail = skb->data + skb->len;
		u32 expected_crc = (u32)tail[-4] << 24 | (u32)tail[-3] << 16 | (u32)tail[-2] << 8 | tail[-1];
		if (ule_crc != expected_crc) {
			printk(KERN_WARNING "%lu: CRC32 check FAILED: %08x / %08x, SNDU len %d type %#x, ts_remain %d, next 2: %x.\n",
			       priv->ts_count, ule_crc, expected_crc, priv->ule_sndu_len, priv->ule_sndu_type, ts_remain,
			       ts_remain > 2 ? be16_at(from_where) : 0);
			dev->stats.rx_errors++;
			dev->stats.rx_crc_errors++;
			kfree_skb(skb);
		} else {
			skb_trim(skb, skb->len - 4);
			ule_deliver(priv);
		}
		reset_ule(priv);

		if (ts_remain >= 2 && be16_at(from_where) != 0xffff) {
			/* The next SNDU starts right behind this one. */
			new_ts = false;
			priv->ule_sndu_type_1 = 0;
			priv->ule_sndu_len = 0;
		} else {
			new_ts = true;
			ts += TS_SZ;
			priv->ts_count++;
			priv->need_pusi = 1;
			priv->ule_sndu_type_1 = 0;
			priv->ule_sndu_len = 0;
		}
	}
}

} // namespace

void reset_ule(dvb_net_priv *p)
{
	p->ule_skb = nullptr;
	p->ule_next_hdr = nullptr;
	p->ule_sndu_len = 0;
	p->ule_sndu_type = 0;
	p->ule_sndu_type_1 = 0;
	p->ule_sndu_remain = 0;
	p->ule_dbit = 0xff;
	p->ule_bridged = 0;
}

int dvb_net_ts_callback(const u8 *buffer1, size_t buffer1_len, const u8 *buffer2, size_t, dmx_ts_feed *feed, int)
{
	net_device *dev = static_cast<net_device *>(feed->priv);
	if (buffer2)
		printk(KERN_WARNING "buffer2 not NULL: %p.\n", buffer2);
	if (buffer1_len > 32768)
		printk(KERN_WARNING "length > 32k: %zu.\n", buffer1_len);
	dvb_net_ule(dev, buffer1, buffer1_len);
	return 0;
}
