/*
 * Buffers of a chosen layout for the socket-buffer tests: headroom, a
 * linear part, page fragments (each on a page of its own, at an odd page
 * offset) and one fragment-list member with its own linear part and
 * fragment. Data byte i holds pattern(i), wherever it lies.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>

namespace skbt {

constexpr u8 pattern(int i) { return (u8)(i * 7 + 3); }

struct layout {
	int headroom, linear;
	int frags[3]; /* sizes; 0 ends the list */
	int member_linear, member_frag; /* a fragment-list member when either is non-zero */
};

constexpr int FRAG_PAGE_OFFSET = 101;

inline page *frag_page(int base, int size)
{
	page *pg = alloc_page(GFP_KERNEL);
	u8 *p = static_cast<u8 *>(page_address(pg)) + FRAG_PAGE_OFFSET;
	for (int i = 0; i < size; i++)
		p[i] = pattern(base + i);
	return pg;
}

inline skbuff *build(int headroom, int linear, const int *frags, int nfrags, int base)
{
	skbuff *skb = alloc_skb(headroom + linear, GFP_KERNEL);
	skb_reserve(skb, headroom);
	u8 *p = skb_put(skb, linear);
	for (int i = 0; i < linear; i++)
		p[i] = pattern(base + i);
	int at = base + linear;
	for (int i = 0; i < nfrags; i++) {
		skb_add_rx_frag(skb, i, frag_page(at, frags[i]), FRAG_PAGE_OFFSET, frags[i], frags[i]);
		at += frags[i];
	}
	return skb;
}

inline skbuff *make(const layout &l)
{
	int nfrags = 0;
	while (nfrags < 3 && l.frags[nfrags])
		nfrags++;
	skbuff *skb = build(l.headroom, l.linear, l.frags, nfrags, 0);
	if (l.member_linear || l.member_frag) {
		int mf[1] = { l.member_frag };
		skbuff *m = build(0, l.member_linear, mf, l.member_frag ? 1 : 0, (int)skb->len);
		skb_shinfo(skb)->frag_list = m;
		skb->len += m->len;
		skb->data_len += m->len;
		skb->mem_charge += m->mem_charge;
	}
	return skb;
}

/* Whether the len bytes from offset read as the pattern at base. */
inline bool holds_pattern(const skbuff *skb, int offset, int len, int base)
{
	static u8 buf[8192];
	if (len > (int)sizeof(buf) || skb_copy_bits(skb, offset, buf, len))
		return false;
	for (int i = 0; i < len; i++)
		if (buf[i] != pattern(base + i))
			return false;
	return true;
}

} // namespace skbt
