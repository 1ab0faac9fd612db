/*
 * IPv4 header options: parsed and checked in received headers and in
 * the blocks applications set, written into outgoing headers (with the
 * addresses and times record route and time stamp ask for), stripped
 * from later fragments, reversed into a reply's options, and updated on
 * forwarding.
 *
 * Offsets in ip_options count from the start of the IPv4 header; an
 * application's bytes follow its record, with an implied header 20
 * bytes before them so that offsets mean the same.
 */
#include <net/icmp.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/route.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>

// Option bytes become offsets and flags in an ip_options, so that later steps need not walk the
// bytes again. ip_options_compile does this for a received header in place, or for application
// bytes behind a record that ip_options_get or ip_options_get_from_user allocates. It moves the
// record route and time stamp pointers past the slot to fill; ip_options_build and
// ip_forward_options find the slot just behind the pointer, and ip_options_undo steps back.
// Options begin 20 bytes into the header, so offset 0 means the option is absent.
// ip_options_rcv_srr chooses the next source-route hop, which ip_forward_options then records.
static inline void put_addr(u8 *p, __be32 addr) { memcpy(p, &addr, 4); }
// An address inside an option can start at any byte, so it is copied rather than read through a
// __be32 pointer.
static inline __be32 get_addr(const u8 *p)
{
	__be32 a;
	memcpy(&a, p, 4);
	return a;
}

__be32 inet_current_timestamp()
{
	timespec ts;
	getnstimeofday(&ts);
	// Milliseconds since midnight UTC: the seconds are cut to the day before the product, which
	// keeps it within 32 bits. 01:00:00.5 gives 3600 * 1000 + 500 = 3600500.
	u32 msecs = (u32)(ts.tv_sec % 86400) * MSEC_PER_SEC + (u32)(ts.tv_nsec / NSEC_PER_MSEC);
	return htonl(msecs);
}

// daddr is the final destination; with a source route the caller has put opt->faddr, the first
// hop, into the header instead. The header needs optlen bytes of room behind its fixed 20.
void ip_options_build(skbuff *skb, ip_options *opt, __be32 daddr, rtable *rt, int is_frag)
{
	u8 *iph = skb->network_header;
	IPCB(skb)->opt = *opt;
	memcpy(iph + sizeof(iphdr), ip_options_data(opt), opt->optlen);
	// From here on opt is the buffer's own copy, so clearing fields for a fragment leaves the
	// socket's record as it was.
	opt = &IPCB(skb)->opt;
	// The last slot is vacant, as ip_options_compile took the first hop out and moved the others
	// down. Hops A, B with final D: length 11, B at byte 3, D at 11 - 4 = 7.
	if (opt->srr)
		put_addr(iph + opt->srr + iph[opt->srr + 1] - 4, daddr);
	if (!is_frag) {
		// Pointers count from 1 and have already passed the slot. A record route pointer moved
		// from 4 to 8 gives 8 - 5 = 3, the first free byte. With address and time, 5 became 13:
		// the address goes to 13 - 9 = 4, the time to 13 - 5 = 8.
		if (opt->rr_needaddr)
			ip_rt_get_source(iph + opt->rr + iph[opt->rr + 2] - 5, skb, rt);
		if (opt->ts_needaddr)
			ip_rt_get_source(iph + opt->ts + iph[opt->ts + 2] - 9, skb, rt);
		if (opt->ts_needtime) {
			__be32 midtime = inet_current_timestamp();
			memcpy(iph + opt->ts + iph[opt->ts + 2] - 5, &midtime, 4);
		}
		return;
	}
	// No-ops of the same total length keep ihl and the offsets of the other options right.
	if (opt->rr) {
		memset(iph + opt->rr, IPOPT_NOOP, iph[opt->rr + 1]);
		opt->rr = 0;
		opt->rr_needaddr = 0;
	}
	if (opt->ts) {
		memset(iph + opt->ts, IPOPT_NOOP, iph[opt->ts + 1]);
		opt->ts = 0;
		opt->ts_needaddr = opt->ts_needtime = 0;
	}
}

// Needs the result of ip_options_compile in skb's control area and MAX_IPOPTLEN bytes of room
// behind dopt. The options are laid out anew, so offsets come from the growing optlen and not from
// the received header. On -EINVAL dopt is only partly filled.
int ip_options_echo(ip_options *dopt, skbuff *skb)
{
	*dopt = {};
	const ip_options *sopt = &IPCB(skb)->opt;
	if (sopt->optlen == 0)
		return 0;
	u8 *sptr = skb->network_header;
	u8 *dptr = ip_options_data(dopt);

	if (sopt->rr) {
		unsigned optlen = sptr[sopt->rr + 1];
		unsigned soffset = sptr[sopt->rr + 2];
		dopt->rr = (u8)(dopt->optlen + sizeof(iphdr));
		memcpy(dptr, sptr + sopt->rr, optlen);
		// The reply reserves a further slot for ip_options_build to fill; a full list is copied
		// unchanged.
		if (sopt->rr_needaddr && soffset <= optlen) {
			if (soffset + 3 > optlen)
				return -EINVAL;
			dptr[2] = (u8)(soffset + 4);
			dopt->rr_needaddr = 1;
		}
		dptr += optlen;
		dopt->optlen = (u8)(dopt->optlen + optlen);
	}
	if (sopt->ts) {
		unsigned optlen = sptr[sopt->ts + 1];
		unsigned soffset = sptr[sopt->ts + 2];
		dopt->ts = (u8)(dopt->optlen + sizeof(iphdr));
		memcpy(dptr, sptr + sopt->ts, optlen);
		if (soffset <= optlen) {
			if (sopt->ts_needaddr) {
				if (soffset + 3 > optlen)
					return -EINVAL;
				dopt->ts_needaddr = 1;
				soffset += 4;
			}
			if (sopt->ts_needtime) {
				if (soffset + 3 > optlen)
					return -EINVAL;
				// With prespecified addresses, a time is reserved only if the next listed address
				// is not plain unicast to the routing table, as this host's own is not. Such a
				// slot takes 8 bytes, address and time.
				if ((dptr[3] & 0xF) != IPOPT_TS_PRESPEC) {
					dopt->ts_needtime = 1;
					soffset += 4;
				} else {
					dopt->ts_needtime = 0;
					if (soffset + 7 <= optlen) {
						__be32 addr = get_addr(dptr + soffset - 1);
						if (inet_addr_type(dev_net(skb_dst(skb)->dev), addr) != RTN_UNICAST) {
							dopt->ts_needtime = 1;
							soffset += 8;
						}
					}
				}
			}
			dptr[2] = (u8)soffset;
		}
		dptr += optlen;
		dopt->optlen = (u8)(dopt->optlen + optlen);
	}
	if (sopt->srr) {
		u8 *start = sptr + sopt->srr;
		unsigned optlen = start[1];
		unsigned soffset = start[2];
		if (soffset > optlen)
			soffset = optlen + 1;
		soffset -= 4;
		if (soffset > 3) {
			__be32 faddr = get_addr(start + soffset - 1);
			unsigned doffset = 0;
			// Copies the hops before faddr in reverse and leaves the last slot vacant for
			// ip_options_build. Length 11, pointer 12: the hop at byte 7 is faddr, the one at byte
			// 3 goes to dptr + 3, and doffset ends at 8, for an option of 8 + 3 = 11 bytes.
			for (soffset -= 4, doffset = 4; soffset > 3; soffset -= 4, doffset += 4)
				memcpy(dptr + doffset - 1, start + soffset - 1, 4);
			/* The source is the first listed hop: drop its copy (RFC 1812). */
			if (memcmp(&ip_hdr(skb)->saddr, start + soffset + 3, 4) == 0)
				doffset -= 4;
			// A route whose one recorded hop was the source itself leaves doffset 0, and the reply
			// gets no source route.
			if (doffset > 3) {
				__be32 spec_dst = fib_compute_spec_dst(skb);
				put_addr(start + doffset - 1, spec_dst);
				dopt->faddr = faddr;
				dptr[0] = start[0];
				dptr[1] = (u8)(doffset + 3);
				dptr[2] = 4;
				dptr += doffset + 3;
				dopt->srr = (u8)(dopt->optlen + sizeof(iphdr));
				dopt->optlen = (u8)(dopt->optlen + doffset + 3);
				dopt->is_strictroute = sopt->is_strictroute;
			}
		}
	}
	if (sopt->cipso) {
		unsigned optlen = sptr[sopt->cipso + 1];
		dopt->cipso = (u8)(dopt->optlen + sizeof(iphdr));
		memcpy(dptr, sptr + sopt->cipso, optlen);
		dptr += optlen;
		dopt->optlen = (u8)(dopt->optlen + optlen);
	}
	// ihl counts 32-bit words, so a length of 11 is padded to 12.
	while (dopt->optlen & 3) {
		*dptr++ = IPOPT_END;
		dopt->optlen++;
	}
	return 0;
}

// Overwrites the options without the copy bit in skb's own header, so it must run after the first
// fragment has taken its copy.
void ip_options_fragment(skbuff *skb)
{
	u8 *optptr = skb->network_header + sizeof(iphdr);
	ip_options *opt = &IPCB(skb)->opt;
	int l = opt->optlen;
	while (l > 0) {
		switch (*optptr) {
		case IPOPT_END:
			return;
		case IPOPT_NOOP:
			l--;
			optptr++;
			continue;
		}
		int optlen = optptr[1];
		if (optlen < 2 || optlen > l)
			return;
		if (!(*optptr & IPOPT_COPY))
			memset(optptr, IPOPT_NOOP, optlen);
		l -= optlen;
		optptr += optlen;
	}
	// Record route and time stamp lack the copy bit and are no-ops now; a kept offset would point
	// later writers into them.
	opt->ts = 0;
	opt->rr = 0;
	opt->rr_needaddr = 0;
	opt->ts_needaddr = 0;
	opt->ts_needtime = 0;
}

// With skb, the options are changed in place in the received header and a bad one is answered by
// ICMP; without it, the bytes follow opt and the caller just gets -EINVAL. opt->optlen must be set
// and the offsets zero, as a nonzero offset counts as a duplicate.
int ip_options_compile(net *ns, ip_options *opt, skbuff *skb)
{
	u8 *optptr, *iph;
	u8 *pp_ptr = nullptr;
	rtable *rt = nullptr;
	bool spec_dst_known = false;
	__be32 spec_dst = 0;

	if (skb) {
		rt = skb_rtable(skb);
		iph = skb->network_header;
		optptr = iph + sizeof(iphdr);
	} else {
		optptr = ip_options_data(opt);
		iph = optptr - sizeof(iphdr);
	}
	auto privileged = [ns] { return ns_capable(ns->user_ns, CAP_NET_RAW); };
	auto this_host = [&] {
		// Looked up at most once, and only for a slot that needs it. Both uses stand behind rt,
		// which implies an skb.
		if (!spec_dst_known) {
			spec_dst = fib_compute_spec_dst(skb);
			spec_dst_known = true;
		}
		return spec_dst;
	};

	int l;
	for (l = opt->optlen; l > 0;) {
		switch (*optptr) {
		case IPOPT_END:
			for (optptr++, l--; l > 0; optptr++, l--) {
				if (*optptr != IPOPT_END) {
					*optptr = IPOPT_END;
					opt->is_changed = 1;
				}
			}
			goto eol;
		case IPOPT_NOOP:
			l--;
			optptr++;
			continue;
		}
		if (l < 2) {
			pp_ptr = optptr;
			goto error;
		}
		int optlen = optptr[1];
		if (optlen < 2 || optlen > l) {
			pp_ptr = optptr;
			goto error;
		}
		switch (*optptr) {
		case IPOPT_SSRR:
		case IPOPT_LSRR:
			if (optlen < 3) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] < 4) {
				pp_ptr = optptr + 2;
				goto error;
			}
			if (opt->srr) {
				pp_ptr = optptr;
				goto error;
			}
			// An application's route must be unused and hold whole addresses: length 7, 11, 15 and
			// so on. The first hop moves to faddr, and the rest shift down to free the last slot.
			if (!skb) {
				if (optptr[2] != 4 || optlen < 7 || ((optlen - 3) & 3))
					return -EINVAL;
				opt->faddr = get_addr(optptr + 3);
				if (optlen > 7)
					memmove(optptr + 3, optptr + 7, optlen - 7);
			}
			opt->is_strictroute = (optptr[0] == IPOPT_SSRR);
			opt->srr = (u8)(optptr - iph);
			break;
		case IPOPT_RR:
			if (opt->rr) {
				pp_ptr = optptr;
				goto error;
			}
			if (optlen < 3) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] < 4) {
				pp_ptr = optptr + 2;
				goto error;
			}
			// A pointer beyond the length means a full list, which is no error; otherwise 4 bytes
			// must be left.
			if (optptr[2] <= optlen) {
				if (optptr[2] + 3 > optlen) {
					pp_ptr = optptr + 2;
					goto error;
				}
				// If the packet travels on, ip_forward_options replaces this address by the
				// outgoing route's source.
				if (rt) {
					put_addr(optptr + optptr[2] - 1, this_host());
					opt->is_changed = 1;
				}
				optptr[2] = (u8)(optptr[2] + 4);
				opt->rr_needaddr = 1;
			}
			opt->rr = (u8)(optptr - iph);
			break;
		case IPOPT_TIMESTAMP:
			if (opt->ts) {
				pp_ptr = optptr;
				goto error;
			}
			if (optlen < 4) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] < 5) {
				pp_ptr = optptr + 2;
				goto error;
			}
			if (optptr[2] <= optlen) {
				u8 *timeptr = nullptr;
				if (optptr[2] + 3 > optlen) {
					pp_ptr = optptr + 2;
					goto error;
				}
				switch (optptr[3] & 0xF) {
				case IPOPT_TS_TSONLY:
					if (skb)
						timeptr = optptr + optptr[2] - 1;
					opt->ts_needtime = 1;
					optptr[2] = (u8)(optptr[2] + 4);
					break;
				case IPOPT_TS_TSANDADDR:
					if (optptr[2] + 7 > optlen) {
						pp_ptr = optptr + 2;
						goto error;
					}
					if (rt) {
						put_addr(optptr + optptr[2] - 1, this_host());
						timeptr = optptr + optptr[2] + 3;
					}
					opt->ts_needaddr = 1;
					opt->ts_needtime = 1;
					optptr[2] = (u8)(optptr[2] + 8);
					break;
				case IPOPT_TS_PRESPEC:
					if (optptr[2] + 7 > optlen) {
						pp_ptr = optptr + 2;
						goto error;
					}
					// The next listed address is another host's, so neither the time nor the
					// pointer changes.
					if (inet_addr_type(ns, get_addr(optptr + optptr[2] - 1)) == RTN_UNICAST)
						break;
					if (skb)
						timeptr = optptr + optptr[2] + 3;
					opt->ts_needtime = 1;
					optptr[2] = (u8)(optptr[2] + 8);
					break;
				default:
					if (!skb && !privileged()) {
						pp_ptr = optptr + 3;
						goto error;
					}
					break;
				}
				if (timeptr) {
					__be32 midtime = inet_current_timestamp();
					memcpy(timeptr, &midtime, 4);
					opt->is_changed = 1;
				}
			} else if ((optptr[3] & 0xF) != IPOPT_TS_PRESPEC) {
				// No room left: the upper four bits count the hosts that could not stamp. 0x21
				// becomes 0x31, and a count of 15 can go no higher.
				unsigned overflow = optptr[3] >> 4;
				if (overflow == 15) {
					pp_ptr = optptr + 3;
					goto error;
				}
				if (skb) {
					optptr[3] = (u8)((optptr[3] & 0xF) | ((overflow + 1) << 4));
					opt->is_changed = 1;
				}
			}
			opt->ts = (u8)(optptr - iph);
			break;
		case IPOPT_RA:
			if (optlen < 4) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] == 0 && optptr[3] == 0)
				opt->router_alert = (u8)(optptr - iph);
			break;
		case IPOPT_CIPSO:
			if ((!skb && !privileged()) || opt->cipso) {
				pp_ptr = optptr;
				goto error;
			}
			opt->cipso = (u8)(optptr - iph);
			if (optlen < 8) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (get_addr(optptr + 2) == 0) {
				pp_ptr = optptr + 2;
				goto error;
			}
			/*
			 * Every tag is at least its type and length byte: a shorter
			 * length would never move the walk on, and a lone last byte
			 * has its length outside the option.
			 */
			for (int t = 6; t < optlen;) {
				if (optlen - t < 2) {
					pp_ptr = optptr + t;
					goto error;
				}
				int tlen = optptr[t + 1];
				if (tlen < 2 || tlen > optlen - t) {
					pp_ptr = optptr + t + 1;
					goto error;
				}
				t += tlen;
			}
			break;
		case IPOPT_SEC:
		case IPOPT_SID:
		default:
			if (!skb && !privileged()) {
				pp_ptr = optptr;
				goto error;
			}
			break;
		}
		l -= optlen;
		optptr += optlen;
	}

eol:
	return 0;

error:
	// The offset of the bad byte goes in the top byte of the ICMP field: for the pointer of a
	// first option, 20 + 2 = 22.
	if (skb)
		icmp_send(skb, ICMP_PARAMETERPROB, 0, htonl((u32)(pp_ptr - iph) << 24));
	return -EINVAL;
}

// Works in place and moves pointers back, so it may run once per compiled record, and on a copy if
// the original is still in use.
void ip_options_undo(ip_options *opt)
{
	u8 *base = ip_options_data(opt) - sizeof(iphdr);
	if (opt->srr) {
		u8 *optptr = base + opt->srr;
		memmove(optptr + 7, optptr + 3, optptr[1] - 7);
		put_addr(optptr + 3, opt->faddr);
	}
	if (opt->rr_needaddr) {
		u8 *optptr = base + opt->rr;
		optptr[2] = (u8)(optptr[2] - 4);
		memset(optptr + optptr[2] - 1, 0, 4);
	}
	if (opt->ts) {
		u8 *optptr = base + opt->ts;
		// The time is the later half of a slot and goes first: 13 to 9 clears bytes 8 to 11, then
		// 9 to 5 clears the address. A prespecified address is stepped over but kept, as the
		// application gave it.
		if (opt->ts_needtime) {
			optptr[2] = (u8)(optptr[2] - 4);
			memset(optptr + optptr[2] - 1, 0, 4);
			if ((optptr[3] & 0xF) == IPOPT_TS_PRESPEC)
				optptr[2] = (u8)(optptr[2] - 4);
		}
		if (opt->ts_needaddr) {
			optptr[2] = (u8)(optptr[2] - 4);
			memset(optptr + optptr[2] - 1, 0, 4);
		}
	}
}

// Zeroed because ip_options_compile takes a nonzero offset for a duplicate, and rounded up to
// leave room for the padding.
static ip_options_rec *ip_options_get_alloc(int optlen)
{
	return static_cast<ip_options_rec *>(kmalloc(sizeof(ip_options_rec) + ((optlen + 3) & ~3), GFP_KERNEL | __GFP_ZERO));
}

// Takes over opt: it is freed on failure, else it replaces *optp, whose old record is freed at
// once, so nobody may still be reading that one. Length 0 gives an empty record, not a null
// pointer.
static int ip_options_get_finish(net *ns, ip_options_rec **optp, ip_options_rec *opt, int optlen)
{
	while (optlen & 3)
		opt->data[optlen++] = IPOPT_END;
	opt->opt.optlen = (u8)optlen;
	if (optlen && ip_options_compile(ns, &opt->opt, nullptr)) {
		kfree(opt);
		return -EINVAL;
	}
	kfree(*optp);
	*optp = opt;
	return 0;
}

int ip_options_get(net *ns, ip_options_rec **optp, const unsigned char *data, int optlen)
{
	if (optlen < 0 || optlen > (int)MAX_IPOPTLEN)
		return -EINVAL;
	ip_options_rec *opt = ip_options_get_alloc(optlen);
	if (!opt)
		return -ENOMEM;
	if (optlen)
		memcpy(opt->data, data, optlen);
	return ip_options_get_finish(ns, optp, opt, optlen);
}

int ip_options_get_from_user(net *ns, ip_options_rec **optp, const void *data, int optlen)
{
	if (optlen < 0 || optlen > (int)MAX_IPOPTLEN)
		return -EINVAL;
	ip_options_rec *opt = ip_options_get_alloc(optlen);
	if (!opt)
		return -ENOMEM;
	if (optlen && user_read_block(opt->data, data, optlen)) {
		kfree(opt);
		return -EFAULT;
	}
	return ip_options_get_finish(ns, optp, opt, optlen);
}

void ip_forward_options(skbuff *skb)
{
	ip_options *opt = &IPCB(skb)->opt;
	rtable *rt = skb_rtable(skb);
	u8 *raw = skb->network_header;

	if (opt->rr_needaddr) {
		u8 *optptr = raw + opt->rr;
		ip_rt_get_source(optptr + optptr[2] - 5, skb, rt);
		opt->is_changed = 1;
	}
	if (opt->srr_is_hit) {
		u8 *optptr = raw + opt->srr;
		int srrptr, srrspace;
		// Looks for the hop ip_options_rcv_srr chose, which may lie some slots on when this host
		// was listed several times in a row.
		for (srrptr = optptr[2], srrspace = optptr[1]; srrptr <= srrspace; srrptr += 4) {
			if (srrptr + 3 > srrspace)
				break;
			if (memcmp(&opt->nexthop, optptr + srrptr - 1, 4) == 0)
				break;
		}
		if (srrptr + 3 <= srrspace) {
			opt->is_changed = 1;
			ip_hdr(skb)->daddr = opt->nexthop;
			ip_rt_get_source(optptr + srrptr - 1, skb, rt);
			optptr[2] = (u8)(srrptr + 4);
		} else if (net_ratelimit()) {
			pr_crit("IPv4: %s(): Argh! Destination lost!\n", __func__);
		}
		if (opt->ts_needaddr) {
			optptr = raw + opt->ts;
			ip_rt_get_source(optptr + optptr[2] - 9, skb, rt);
			opt->is_changed = 1;
		}
	}
	// The mark may also stem from ip_options_compile or ip_options_rcv_srr, whose header changes
	// get their checksum here.
	if (opt->is_changed) {
		opt->is_changed = 0;
		ip_send_check(ip_hdr(skb));
	}
}

int ip_options_rcv_srr(skbuff *skb)
{
	ip_options *opt = &IPCB(skb)->opt;
	iphdr *iph = ip_hdr(skb);
	rtable *rt = skb_rtable(skb);
	if (!rt)
		return 0;
	if (skb->pkt_type != PACKET_HOST)
		return -EINVAL;
	if (rt->rt_type == RTN_UNICAST) {
		if (!opt->is_strictroute)
			return 0;
		// Byte 16 of the header is the destination address: a strict route may not pass through a
		// host it does not list.
		icmp_send(skb, ICMP_PARAMETERPROB, 0, htonl(16u << 24));
		return -EINVAL;
	}
	if (rt->rt_type != RTN_LOCAL)
		return -EINVAL;

	u8 *optptr = skb->network_header + opt->srr;
	int srrptr, srrspace;
	__be32 nexthop = 0;
	for (srrptr = optptr[2], srrspace = optptr[1]; srrptr <= srrspace; srrptr += 4) {
		if (srrptr + 3 > srrspace) {
			icmp_send(skb, ICMP_PARAMETERPROB, 0, htonl((u32)(opt->srr + 2) << 24));
			return -EINVAL;
		}
		nexthop = get_addr(optptr + srrptr - 1);
		unsigned long orefdst = skb->dst_ref;
		// The old route is set aside so that the lookup can attach its own; on failure it is put
		// back, and on success its reference, if counted, is dropped.
		skb->dst_ref = 0;
		int err = ip_route_input(skb, nexthop, iph->saddr, iph->tos, skb->dev);
		rtable *rt2 = skb_rtable(skb);
		if (err || (rt2->rt_type != RTN_UNICAST && rt2->rt_type != RTN_LOCAL)) {
			skb_dst_drop(skb);
			skb->dst_ref = orefdst;
			return -EINVAL;
		}
		if (orefdst && !(orefdst & SKB_DST_NOREF))
			dst_release(reinterpret_cast<dst_cache_entry *>(orefdst));
		if (rt2->rt_type != RTN_LOCAL)
			break;
		/* This host is the next hop too: on to the next slot. */
		iph->daddr = nexthop;
		opt->is_changed = 1;
	}
	// Still inside the list means the loop stopped at a hop elsewhere. Past the end, the packet is
	// for this host.
	if (srrptr <= srrspace) {
		opt->srr_is_hit = 1;
		opt->nexthop = nexthop;
		opt->is_changed = 1;
	}
	return 0;
}
