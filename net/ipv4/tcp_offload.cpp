/*
 * TCP's part of segmentation and receive merging: cutting one large
 * outgoing buffer into MSS-sized segments when the device cannot, and
 * merging consecutive received segments of one flow before TCP sees them.
 * IPv4's offload layer calls in with the data at the TCP header.
 */
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>

namespace {

constexpr u16 TCP_GSO_TYPES = SKB_GSO_TCPV4 | SKB_GSO_TCPV6 | SKB_GSO_DODGY | SKB_GSO_TCP_ECN | SKB_GSO_GRE;

/* The flag word's bits, as tcp_flag_word reads them. */
constexpr __be32 flag_bits(u8 flags) { return htonl((u32)flags << 16); }

/*
 * The pseudo-header length in th->check, which delta = ~old + new
 * replaces; in software mode the full checksum follows over the header
 * and the payload sum segmentation left in csum.
 */
void adjust_check(skbuff *skb, tcphdr *th, u32 delta, unsigned int thlen)
{
	th->check = (u16)~csum_fold((u32)th->check + delta);
	if (skb->ip_summed != CHECKSUM_PARTIAL)
		th->check = csum_fold(csum_partial(th, (int)thlen, skb->csum));
}

} // namespace

skbuff *tcp_tso_segment(skbuff *skb, netdev_features_t features)
{
	skbuff *segs = ERR_PTR<skbuff>(-EINVAL);

	if (!pskb_may_pull(skb, sizeof(tcphdr)))
		return segs;
	tcphdr *th = tcp_hdr(skb);
	unsigned int thlen = th->doff * 4u;
	if (thlen < sizeof(tcphdr) || !pskb_may_pull(skb, thlen))
		return segs;

	u32 oldlen = (u16)~skb->len;
	skb_pull(skb, thlen);

	skbuff_shared_info *sinfo = skb_shinfo(skb);
	unsigned int mss = sinfo->gso_size;
	if (skb->len <= mss)
		return segs;

	if (skb_gso_ok(skb, features | netif_f(NETIF_F_GSO_ROBUST_BIT))) {
		u16 type = sinfo->gso_type;
		if ((type & ~TCP_GSO_TYPES) || !(type & (SKB_GSO_TCPV4 | SKB_GSO_TCPV6)))
			return segs;
		sinfo->gso_segs = (u16)((skb->len + mss - 1) / mss);
		return nullptr;
	}

	segs = skb_segment(skb, features);
	if (IS_ERR(segs))
		return segs;

	u32 delta = htonl(oldlen + thlen + mss);
	skb = segs;
	th = tcp_hdr(skb);
	u32 seq = ntohl(th->seq);
	do {
		th->fin = 0;
		th->psh = 0;
		adjust_check(skb, th, delta, thlen);
		seq += mss;
		skb = skb->next;
		th = tcp_hdr(skb);
		th->seq = htonl(seq);
		th->cwr = 0;
	} while (skb->next);

	delta = htonl(oldlen + (u32)(skb->tail - skb->transport_header) + skb->data_len);
	adjust_check(skb, th, delta, thlen);
	return segs;
}

skbuff **tcp_gro_receive(skbuff **head, skbuff *skb)
{
	skbuff **pp = nullptr;
	skbuff *p = nullptr;
	unsigned int mss = 1;
	int flush = 1;
	unsigned int off = skb_gro_offset(skb);
	unsigned int hlen = off + sizeof(tcphdr);

	auto *th = static_cast<tcphdr *>(skb_gro_header_fast(skb, off));
	if (skb_gro_header_hard(skb, hlen)) {
		th = static_cast<tcphdr *>(skb_gro_header_slow(skb, hlen, off));
		if (!th)
			goto out;
	}
	{
		unsigned int thlen = th->doff * 4u;
		if (thlen < sizeof(tcphdr))
			goto out;
		hlen = off + thlen;
		if (skb_gro_header_hard(skb, hlen)) {
			th = static_cast<tcphdr *>(skb_gro_header_slow(skb, hlen, off));
			if (!th)
				goto out;
		}
		skb_gro_pull(skb, (int)thlen);

		unsigned int len = skb_gro_len(skb);
		__be32 flags = tcp_flag_word(th);
		tcphdr *th2 = nullptr;

		for (; (p = *head); head = &p->next) {
			if (!NAPI_GRO_CB(p)->same_flow)
				continue;
			th2 = tcp_hdr(p);
			if (th->source != th2->source || th->dest != th2->dest) {
				NAPI_GRO_CB(p)->same_flow = 0;
				continue;
			}
			break;
		}

		if (p) {
			u32 diff = (u32)NAPI_GRO_CB(p)->flush;
			diff |= flags & flag_bits(TCPHDR_CWR);
			diff |= (flags ^ tcp_flag_word(th2)) & ~flag_bits(TCPHDR_CWR | TCPHDR_FIN | TCPHDR_PSH);
			diff |= th->ack_seq ^ th2->ack_seq;
			for (unsigned int i = sizeof(tcphdr); i < thlen; i += 4) {
				__be32 a, b;
				__builtin_memcpy(&a, reinterpret_cast<u8 *>(th) + i, 4);
				__builtin_memcpy(&b, reinterpret_cast<u8 *>(th2) + i, 4);
				diff |= a ^ b;
			}
			mss = skb_shinfo(p)->gso_size;
			diff |= (len - 1) >= mss;
			diff |= (ntohl(th2->seq) + skb_gro_len(p)) ^ ntohl(th->seq);

			if (diff || skb_gro_receive(head, skb)) {
				mss = 1;
			} else {
				p = *head;
				th2 = tcp_hdr(p);
				tcp_flag_word(th2) |= flags & flag_bits(TCPHDR_FIN | TCPHDR_PSH);
			}
		}

		flush = len < mss;
		flush |= (flags & flag_bits(TCPHDR_URG | TCPHDR_PSH | TCPHDR_RST | TCPHDR_SYN | TCPHDR_FIN)) != 0;
		if (p && (!NAPI_GRO_CB(skb)->same_flow || flush))
			pp = head;
	}
out:
	NAPI_GRO_CB(skb)->flush |= flush;
	return pp;
}

bool tcp_gro_sum_ok(skbuff *skb, u32 pseudo)
{
	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		if (csum_fold(csum_add(skb->csum, pseudo)))
			return false;
		break;
	case CHECKSUM_NONE:
		if (csum_fold(skb_checksum(skb, (int)skb_gro_offset(skb), (int)skb_gro_len(skb), pseudo)))
			return false;
		break;
	default:
		return true;
	}
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	return true;
}

int tcp_gro_complete(skbuff *skb)
{
	tcphdr *th = tcp_hdr(skb);
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = __builtin_offsetof(tcphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb_shinfo(skb)->gso_segs = NAPI_GRO_CB(skb)->count;
	if (th->cwr)
		skb_shinfo(skb)->gso_type |= SKB_GSO_TCP_ECN;
	return 0;
}
