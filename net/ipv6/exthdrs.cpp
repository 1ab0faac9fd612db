/*
 * Walks over IPv6 extension headers: to the upper-layer header, to a
 * header of a given type, to an option inside an options header, and to
 * the end of the part every fragment must repeat. Headers outside the
 * linear data are copied out before they are read; the option and
 * fragmentable-part walks read only the linear data.
 */
#include <net/ipv6.h>
#include <qarno/errno.h>
#include <qarno/printk.h>

namespace {

/* Bytes from the network header to the end of the linear data. */
unsigned linear_from_network(const skbuff *skb) { return (unsigned)(skb->tail - skb->network_header); }

} // namespace

int ipv6_skip_exthdr(const skbuff *skb, int start, u8 *nexthdrp, __be16 *frag_offp)
{
	u8 nexthdr = *nexthdrp;
	*frag_offp = 0;
	while (ipv6_ext_hdr(nexthdr)) {
		if (nexthdr == NEXTHDR_NONE)
			return -1;
		ipv6_opt_hdr _hdr;
		const auto *hp = static_cast<const ipv6_opt_hdr *>(skb_header_pointer(skb, start, sizeof(_hdr), &_hdr));
		if (!hp)
			return -1;
		int hdrlen;
		if (nexthdr == NEXTHDR_FRAGMENT) {
			__be16 _frag_off;
			const auto *fp = static_cast<const __be16 *>(
				skb_header_pointer(skb, start + (int)__builtin_offsetof(frag_hdr, frag_off), sizeof(_frag_off), &_frag_off));
			if (!fp)
				return -1;
			*frag_offp = *fp;
			/* A later fragment: what follows is not a header of this packet. */
			if (ntohs(*frag_offp) & IP6_OFFSET)
				break;
			hdrlen = sizeof(frag_hdr);
		} else if (nexthdr == NEXTHDR_AUTH) {
			hdrlen = ipv6_authlen(hp);
		} else {
			hdrlen = ipv6_optlen(hp);
		}
		nexthdr = hp->nexthdr;
		start += hdrlen;
	}
	*nexthdrp = nexthdr;
	return start;
}

int ipv6_find_hdr(const skbuff *skb, unsigned *offset, int target, unsigned short *fragoff, int *flags)
{
	unsigned start = (unsigned)skb_network_offset(skb) + sizeof(ipv6hdr);
	u8 nexthdr = ipv6_hdr(skb)->nexthdr;
	if (fragoff)
		*fragoff = 0;
	if (*offset) {
		ipv6hdr _ip6;
		const auto *ip6 = static_cast<const ipv6hdr *>(skb_header_pointer(skb, (int)*offset, sizeof(_ip6), &_ip6));
		if (!ip6 || (ip6->priority_version >> 4) != 6) {
			printk(KERN_ERR "IPv6 header not found\n");
			return -EBADMSG;
		}
		start = *offset + sizeof(ipv6hdr);
		nexthdr = ip6->nexthdr;
	}

	bool found;
	do {
		found = nexthdr == target;
		if (!ipv6_ext_hdr(nexthdr) || nexthdr == NEXTHDR_NONE) {
			/* The upper-layer header asked for is found like any other. */
			if (target < 0 || found)
				break;
			return -ENOENT;
		}
		ipv6_opt_hdr _hdr;
		const auto *hp = static_cast<const ipv6_opt_hdr *>(skb_header_pointer(skb, (int)start, sizeof(_hdr), &_hdr));
		if (!hp)
			return -EBADMSG;

		if (nexthdr == NEXTHDR_ROUTING) {
			ipv6_rt_hdr _rh;
			const auto *rh = static_cast<const ipv6_rt_hdr *>(skb_header_pointer(skb, (int)start, sizeof(_rh), &_rh));
			if (!rh)
				return -EBADMSG;
			if (flags && (*flags & IP6_FH_F_SKIP_RH) && rh->segments_left == 0)
				found = false;
		}

		unsigned hdrlen;
		if (nexthdr == NEXTHDR_FRAGMENT) {
			if (flags)
				*flags |= IP6_FH_F_FRAG;
			__be16 _frag_off;
			const auto *fp = static_cast<const __be16 *>(skb_header_pointer(
				skb, (int)(start + __builtin_offsetof(frag_hdr, frag_off)), sizeof(_frag_off), &_frag_off));
			if (!fp)
				return -EBADMSG;
			unsigned short frag_off = ntohs(*fp) & IP6_OFFSET;
			if (frag_off) {
				/* Only the header right behind a later fragment's own can be named. */
				if (target < 0 && (!ipv6_ext_hdr(hp->nexthdr) || hp->nexthdr == NEXTHDR_NONE)) {
					if (fragoff)
						*fragoff = frag_off;
					return hp->nexthdr;
				}
				return -ENOENT;
			}
			hdrlen = sizeof(frag_hdr);
		} else if (nexthdr == NEXTHDR_AUTH) {
			if (flags && (*flags & IP6_FH_F_AUTH) && target < 0)
				break;
			hdrlen = (unsigned)ipv6_authlen(hp);
		} else {
			hdrlen = (unsigned)ipv6_optlen(hp);
		}
		if (!found) {
			nexthdr = hp->nexthdr;
			start += hdrlen;
		}
	} while (!found);

	*offset = start;
	return nexthdr;
}

int ipv6_find_tlv(const skbuff *skb, int offset, int type)
{
	const u8 *nh = skb->network_header;
	int packet_len = (int)linear_from_network(skb);
	if (offset < 0 || offset + (int)sizeof(ipv6_opt_hdr) > packet_len)
		return -1;
	int len = ipv6_optlen(reinterpret_cast<const ipv6_opt_hdr *>(nh + offset));
	if (offset + len > packet_len)
		return -1;
	offset += sizeof(ipv6_opt_hdr);
	len -= sizeof(ipv6_opt_hdr);
	while (len > 0) {
		int opttype = nh[offset];
		if (opttype == type)
			return offset;
		int optlen = 1;
		if (opttype != IPV6_TLV_PAD1) {
			/* The length byte must itself lie inside the header. */
			if (len < 2)
				return -1;
			optlen = nh[offset + 1] + 2;
			if (optlen > len)
				return -1;
		}
		offset += optlen;
		len -= optlen;
	}
	return -1;
}

int ip6_find_1stfragopt(skbuff *skb, u8 **nexthdr)
{
	/* Headers are summed in 32 bits: a chain may claim more than a packet can hold. */
	unsigned packet_len = linear_from_network(skb);
	if (packet_len < sizeof(ipv6hdr))
		return -EINVAL;
	u8 *nh = skb->network_header;
	unsigned offset = sizeof(ipv6hdr);
	bool found_rhdr = false;
	*nexthdr = &ipv6_hdr(skb)->nexthdr;
	for (;;) {
		switch (**nexthdr) {
		case NEXTHDR_HOP:
			break;
		case NEXTHDR_ROUTING:
			found_rhdr = true;
			break;
		case NEXTHDR_DEST:
			/* After a routing header only a home-address option keeps it unfragmentable. */
			if (ipv6_find_tlv(skb, (int)offset, IPV6_TLV_HAO) >= 0)
				break;
			if (found_rhdr)
				return (int)offset;
			break;
		default:
			return (int)offset;
		}
		if (offset + sizeof(ipv6_opt_hdr) > packet_len)
			return -EINVAL;
		auto *exthdr = reinterpret_cast<ipv6_opt_hdr *>(nh + offset);
		offset += (unsigned)ipv6_optlen(exthdr);
		if (offset > packet_len || offset > 0xFFFF)
			return -EINVAL;
		*nexthdr = &exthdr->nexthdr;
	}
}
