/*
 * Internet checksums over socket-buffer data, wherever its bytes lie, and
 * the updates of a transport checksum when a covered value changes.
 */
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "skbuff_internal.h"

u32 skb_checksum(const skbuff *skb, int offset, int len, u32 csum)
{
	int left = skb_walk(skb, offset, len, 0, [&](const u8 *p, int n, int pos) {
		csum = csum_block_add(csum, csum_partial(p, n, 0), pos);
	});
	BUG_ON(left);
	return csum;
}

u32 skb_copy_and_csum_bits(const skbuff *skb, int offset, u8 *to, int len, u32 csum)
{
	int left = skb_walk(skb, offset, len, 0, [&](const u8 *p, int n, int pos) {
		csum = csum_block_add(csum, csum_partial_copy_nocheck(p, to + pos, n, 0), pos);
	});
	BUG_ON(left);
	return csum;
}

void skb_copy_and_csum_dev(const skbuff *skb, u8 *to)
{
	int csstart = skb->ip_summed == CHECKSUM_PARTIAL ? skb_checksum_start_offset(skb) : (int)skb_headlen(skb);
	BUG_ON(csstart > (int)skb_headlen(skb));
	memcpy(to, skb->data, csstart);
	u32 csum = 0;
	if (csstart != (int)skb->len)
		csum = skb_copy_and_csum_bits(skb, csstart, to + csstart, (int)skb->len - csstart, 0);
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		u16 folded = csum_fold(csum);
		memcpy(to + csstart + skb->csum_offset, &folded, sizeof(folded));
	}
}

bool skb_partial_csum_set(skbuff *skb, u16 start, u16 off)
{
	unsigned int headlen = skb_headlen(skb);
	if (unlikely(start > headlen) || unlikely((int)start + off > (int)headlen - 2)) {
		if (net_ratelimit())
			printk(KERN_WARNING "skbuff: bad partial csum: csum=%u/%u len=%u\n", start, off, headlen);
		return false;
	}
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = (u16)(skb_headroom(skb) + start);
	skb->csum_offset = off;
	return true;
}

namespace {

/* The one rule of both widths: diff holds the old words complemented, then the new ones. */
void csum_replace(u16 *sum, skbuff *skb, const __be32 *diff, int bytes, int pseudohdr)
{
	if (skb->ip_summed != CHECKSUM_PARTIAL) {
		*sum = csum_fold(csum_partial(diff, bytes, ~(u32)*sum));
		if (skb->ip_summed == CHECKSUM_COMPLETE && pseudohdr)
			skb->csum = ~csum_partial(diff, bytes, ~skb->csum);
	} else if (pseudohdr) {
		*sum = (u16)~csum_fold(csum_partial(diff, bytes, *sum));
	}
}

} // namespace

void inet_proto_csum_replace4(u16 *sum, skbuff *skb, __be32 from, __be32 to, int pseudohdr)
{
	const __be32 diff[] = { ~from, to };
	csum_replace(sum, skb, diff, sizeof(diff), pseudohdr);
}

void inet_proto_csum_replace16(u16 *sum, skbuff *skb, const __be32 *from, const __be32 *to, int pseudohdr)
{
	const __be32 diff[] = { ~from[0], ~from[1], ~from[2], ~from[3], to[0], to[1], to[2], to[3] };
	csum_replace(sum, skb, diff, sizeof(diff), pseudohdr);
}
