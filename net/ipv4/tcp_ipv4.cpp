/*
 * TCP over IPv4: every received segment finds its socket here (full,
 * TIME-WAIT or listener) or is answered with a reset; active opens,
 * ICMP errors, the replies that belong to no full socket, checksums over
 * the pseudo-header and the protocol records.
 *
 * Receive runs in NET_RX. On this uniprocessor the socket's spin lock is
 * bottom-half exclusion, which NET_RX already has: only whether a task
 * owns the socket decides between processing now and the backlog.
 */
#include <net/icmp.h>
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_sock.h>
#include <net/inet_timewait_sock.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/request_sock.h>
#include <net/route.h>
#include <net/secure_seq.h>
#include <net/tcp.h>
#include <net/xfrm.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/in.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/net.h>
#include <qarno/netfilter.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/netif.h>
#include <qarno/string.h>

/* Segments the driver did not vouch for are summed in full only when this short. */
constexpr unsigned TCP_SHORT_CSUM_LEN = 76;

/* The sum still owed over the whole segment: non-zero is a bad checksum. */
static u16 tcp_checksum_complete(skbuff *skb)
{
	return !skb_csum_unnecessary(skb) && __skb_checksum_complete(skb);
}

/* Sets up the receive sum; non-zero when the segment already fails it. */
static int tcp_v4_checksum_init(skbuff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	// The device has summed the segment; it is good if that sum and the pseudo-header fold to
	// zero. A mismatch is not final here: the sum is set up afresh and software decides.
	if (skb->ip_summed == CHECKSUM_COMPLETE &&
	    !csum_tcpudp_magic(iph->saddr, iph->daddr, skb->len, IPPROTO_TCP, skb->csum)) {
		skb->ip_summed = CHECKSUM_UNNECESSARY;
		return 0;
	}
	if (skb_csum_unnecessary(skb))
		return 0;
	// The pseudo-header sum is the starting value. A longer segment returns 0 with its check still
	// open, and tcp_checksum_complete has to finish it before the contents count.
	skb->csum = csum_tcpudp_nofold(iph->saddr, iph->daddr, skb->len, IPPROTO_TCP, 0);
	if (skb->len <= TCP_SHORT_CSUM_LEN)
		return __skb_checksum_complete(skb);
	return 0;
}

/* The pseudo-header sum of a TCP segment of len bytes, folded. */
static u16 tcp_v4_check(unsigned len, __be32 saddr, __be32 daddr, u32 base)
{
	return csum_tcpudp_magic(saddr, daddr, len, IPPROTO_TCP, base);
}

/* The socket early demultiplexing attached, with its reference. */
static sock *skb_steal_sock(skbuff *skb)
{
	sock *sk = skb->sk;
	if (sk) {
		// The destructor would drop the reference along with the segment; clearing it passes that
		// reference to the caller.
		skb->destructor = nullptr;
		skb->sk = nullptr;
	}
	return sk;
}

/* Checksums */

void __tcp_v4_send_check(skbuff *skb, __be32 saddr, __be32 daddr)
{
	tcphdr *th = tcp_hdr(skb);
	// For CHECKSUM_PARTIAL the device adds up the segment: check holds the uncomplemented
	// pseudo-header sum, and csum_start and csum_offset say where to begin and where to store.
	// Otherwise skb->csum already covers the payload and only the header is added.
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		th->check = (u16)~csum_tcpudp_magic(saddr, daddr, skb->len, IPPROTO_TCP, 0);
		skb->csum_start = (u16)(skb->transport_header - skb->head);
		skb->csum_offset = __builtin_offsetof(tcphdr, check);
	} else {
		th->check = csum_tcpudp_magic(saddr, daddr, skb->len, IPPROTO_TCP,
					      csum_partial(th, th->doff << 2, skb->csum));
	}
}

void tcp_v4_send_check(sock *sk, skbuff *skb)
{
	__tcp_v4_send_check(skb, inet_sk(sk)->inet_saddr, sk->peer_addr);
}

// Prepares a large packet for segmentation by seeding its checksum as if a device were to finish
// it. The header pointers are taken after the pull, which may move the data.
int tcp_v4_gso_send_check(skbuff *skb)
{
	if (!pskb_may_pull(skb, sizeof(tcphdr)))
		return -EINVAL;
	const iphdr *iph = ip_hdr(skb);
	tcphdr *th = tcp_hdr(skb);
	th->check = 0;
	skb->ip_summed = CHECKSUM_PARTIAL;
	__tcp_v4_send_check(skb, iph->saddr, iph->daddr);
	return 0;
}

skbuff **tcp4_gro_receive(skbuff **head, skbuff *skb)
{
	const iphdr *iph = static_cast<const iphdr *>(skb_gro_network_header(skb));
	if (!tcp_gro_sum_ok(skb, csum_tcpudp_nofold(iph->saddr, iph->daddr, skb_gro_len(skb), IPPROTO_TCP, 0))) {
		// A segment that fails its sum is not merged; it travels on alone and meets the normal
		// check in tcp_v4_rcv.
		NAPI_GRO_CB(skb)->flush = 1;
		return nullptr;
	}
	return tcp_gro_receive(head, skb);
}

int tcp4_gro_complete(skbuff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	tcphdr *th = tcp_hdr(skb);
	// Merging changed the length, which is part of the pseudo-header, so the seed is computed
	// again from the transport header to the end.
	th->check = (u16)~tcp_v4_check(skb->len - skb_transport_offset(skb), iph->saddr, iph->daddr, 0);
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
	return tcp_gro_complete(skb);
}

/* Replies that belong to no full socket */

void tcp_v4_send_reset(sock *sk, skbuff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	// A reset is never answered with a reset, or two hosts could go on forever.
	if (th->rst)
		return;
	// Without a route there is no way to reply, and only a segment delivered to a local address
	// gets an answer.
	if (!skb_dst(skb) || skb_rtable(skb)->rt_type != RTN_LOCAL)
		return;
	tcphdr rep = {};
	rep.dest = th->source;
	rep.source = th->dest;
	rep.doff = sizeof(tcphdr) / 4;
	rep.rst = 1;
	// The peer must recognise the reset. It gets the sequence number its own ACK expects or,
	// lacking an ACK, an acknowledgement of all the segment occupied: a bare SYN with seq 1000 and
	// a 20-byte header gives 1000 + 1 + 0 + 20 - 20 = 1001.
	if (th->ack) {
		rep.seq = th->ack_seq;
	} else {
		rep.ack = 1;
		rep.ack_seq = htonl(ntohl(th->seq) + th->syn + th->fin + skb->len - (th->doff << 2));
	}
	const iphdr *iph = ip_hdr(skb);
	ip_reply_params arg = {};
	arg.base = &rep;
	arg.len = sizeof(rep);
	arg.csum = csum_tcpudp_nofold(iph->daddr, iph->saddr, sizeof(rep), IPPROTO_TCP, 0);
	// The offset counts 16-bit words, hence the halving.
	arg.csumoffset = __builtin_offsetof(tcphdr, check) / 2;
	// A transparent socket may answer from an address that is not ours, so the source check is
	// switched off for it.
	arg.flags = sk && inet_sk(sk)->transparent ? IP_REPLY_ARG_NOSRCCHECK : 0;
	if (sk)
		arg.bound_dev_if = sk->bound_ifindex;
	arg.tos = iph->tos;
	net *ns = dev_net(skb_dst(skb)->dev);
	ip_send_unicast_reply(ns, skb, iph->saddr, iph->daddr, &arg, sizeof(rep));
	TCP_INC_STATS(ns, tcp_mib::OutSegs);
	TCP_INC_STATS(ns, tcp_mib::OutRsts);
}

// Builds a bare ACK from the arguments alone, for connections without a full socket. Ports and
// addresses are the segment's, swapped. win goes out as given, so the caller must have scaled it
// down already.
void tcp_v4_send_ack(skbuff *skb, u32 seq, u32 ack, u32 win, u32 tsval, u32 tsecr, int oif, u8 reply_flags, u8 tos)
{
	const tcphdr *th = tcp_hdr(skb);
	if (!skb_dst(skb))
		return;
	struct {
		tcphdr th;
		__be32 opt[3];
	} rep = {};
	unsigned len = sizeof(tcphdr);
	// Two NOPs pad the 10-byte option to 12, making the header 32 bytes and doff 8. A tsecr of 0
	// leaves the option out.
	if (tsecr) {
		rep.opt[0] = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_TIMESTAMP << 8) |
				   TCPOLEN_TIMESTAMP);
		rep.opt[1] = htonl(tsval);
		rep.opt[2] = htonl(tsecr);
		len += 12;
	}
	rep.th.dest = th->source;
	rep.th.source = th->dest;
	rep.th.doff = (u16)(len / 4);
	rep.th.seq = htonl(seq);
	rep.th.ack_seq = htonl(ack);
	rep.th.ack = 1;
	rep.th.window = htons((u16)win);
	const iphdr *iph = ip_hdr(skb);
	ip_reply_params arg = {};
	arg.base = &rep;
	arg.len = len;
	arg.csum = csum_tcpudp_nofold(iph->daddr, iph->saddr, len, IPPROTO_TCP, 0);
	arg.csumoffset = __builtin_offsetof(tcphdr, check) / 2;
	arg.flags = reply_flags;
	arg.bound_dev_if = oif;
	arg.tos = tos;
	net *ns = dev_net(skb_dst(skb)->dev);
	ip_send_unicast_reply(ns, skb, iph->saddr, iph->daddr, &arg, len);
	TCP_INC_STATS(ns, tcp_mib::OutSegs);
}

// Answers from the numbers saved in the TIME-WAIT entry, then drops the caller's reference to it.
// The window is scaled here: 65536 with a shift of 7 is sent as 512.
static void tcp_v4_timewait_ack(inet_timewait_sock *tw, skbuff *skb)
{
	tcp_timewait_sock *tcptw = tcp_twsk(tw_to_sk(tw));
	tcp_v4_send_ack(skb, tcptw->tw_snd_nxt, tcptw->tw_rcv_nxt, tcptw->tw_rcv_wnd >> tw->tw_rcv_wscale,
			tcp_time_stamp() + tcptw->tw_ts_offset, tcptw->tw_ts_recent, tw->bound_ifindex,
			tw->tw_transparent ? IP_REPLY_ARG_NOSRCCHECK : 0, tw->tw_tos);
	inet_twsk_put(tw);
}

/* Receive */

void inet_sk_rx_dst_set(sock *sk, const skbuff *skb)
{
	dst_cache_entry *dst = skb_dst(skb);
	// The socket holds its own reference. The interface is stored beside the route because the
	// route is reused only for segments arriving there.
	dst_hold(dst);
	sk->rx_dst = dst;
	inet_sk(sk)->rx_dst_ifindex = skb->iif;
}

// Looks for the connection ahead of the normal receive path so that its cached route can be
// reused. Anything odd is passed over silently, since tcp_v4_rcv repeats the checks. A socket
// found travels in skb->sk with its reference until skb_steal_sock takes it.
void tcp_v4_early_demux(skbuff *skb)
{
	if (skb->pkt_type != PACKET_HOST)
		return;
	if (!pskb_may_pull(skb, skb_transport_offset(skb) + sizeof(tcphdr)))
		return;
	const iphdr *iph = ip_hdr(skb);
	const tcphdr *th = tcp_hdr(skb);
	if (th->doff < sizeof(tcphdr) / 4)
		return;
	sock *sk = __inet_lookup_established(dev_net(skb->dev), &tcp_hashinfo, iph->saddr, th->source, iph->daddr,
					     ntohs(th->dest), skb->iif);
	if (!sk)
		return;
	skb->sk = sk;
	skb->destructor = sock_edemux;
	// A TIME-WAIT entry is not a full socket and has no cached route to read.
	if (sk->state != TCP_TIME_WAIT) {
		dst_cache_entry *dst = sk->rx_dst;
		if (dst)
			dst = dst->ops->check(dst, 0);
		// The route is attached without a reference, so code that queues the segment must first
		// take one, as tcp_prequeue does with skb_dst_keep.
		if (dst && inet_sk(sk)->rx_dst_ifindex == skb->iif)
			skb_dst_set_noref(skb, dst);
	}
}

/* Hands a segment to the reading task's prequeue; true when it took it. */
static bool tcp_prequeue(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	if (sysctl_tcp_low_latency || !tp->reader.task)
		return false;
	// A bare ACK holds nothing for the reader, so with an empty prequeue it is processed at once.
	if (skb->len <= (unsigned)(tcp_hdr(skb)->doff << 2) && skb_queue_len(&tp->reader.prequeue) == 0)
		return false;
	skb_dst_keep(skb);
	__skb_queue_tail(&tp->reader.prequeue, skb);
	tp->reader.memory += skb->mem_charge;
	// Past rcvbuf the whole prequeue, this segment included, is processed on the spot, which
	// bounds its memory.
	if (tp->reader.memory > sk->rcvbuf) {
		skbuff *skb1;
		while ((skb1 = __skb_dequeue(&tp->reader.prequeue)) != nullptr) {
			sk_backlog_rcv(sk, skb1);
			NET_INC_STATS(sock_net(sk), ext_mib::TCPPrequeueDropped);
		}
		tp->reader.memory = 0;
	} else if (skb_queue_len(&tp->reader.prequeue) == 1) {
		// Only the first segment wakes the reader; later ones find it already called. As the
		// reader may be slow, the delayed-ACK timer is set to three quarters of the minimum RTO,
		// so an ACK goes out before a time-out of that length.
		__wake_up_sync_key(sk_sleep(sk), WAKE_INTERRUPTIBLE, 1,
				   reinterpret_cast<void *>((unsigned long)(POLLIN | POLLRDNORM | POLLRDBAND)));
		if (!inet_csk_ack_scheduled(sk))
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, (3 * tcp_rto_min(sk)) / 4, TCP_RTO_MAX);
	}
	return true;
}

/* The socket a listener's segment continues with: a request's child, an established one, or the listener. */
static sock *tcp_v4_hnd_req(sock *sk, skbuff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	const iphdr *iph = ip_hdr(skb);
	request_sock **prev;
	request_sock *req = inet_csk_search_req(sk, &prev, th->source, iph->saddr, iph->daddr);
	if (req)
		return tcp_check_req(sk, skb, req, prev, false);
	sock *nsk = __inet_lookup_established(sock_net(sk), &tcp_hashinfo, iph->saddr, th->source, iph->daddr,
					      ntohs(th->dest), skb->iif);
	// The connection may have been established after the listener was looked up, for instance
	// while this segment waited in the backlog.
	if (nsk) {
		if (nsk->state != TCP_TIME_WAIT) {
			return nsk;
		}
		// The lookup's reference is returned, and null makes the caller discard the segment.
		inet_twsk_put(inet_twsk(nsk));
		return nullptr;
	}
	// With no request pending, a segment without SYN may be the answer to a SYN cookie.
	if (!th->syn)
		sk = cookie_v4_check(sk, skb, &IPCB(skb)->opt);
	return sk;
}

// Processes one segment, either straight from tcp_v4_rcv or later from the backlog or prequeue. It
// takes the segment over and returns 0 in each case; a reset asked for by the state machine is
// sent from here.
int tcp_v4_do_rcv(sock *sk, skbuff *skb)
{
	if (sk->state == TCP_ESTABLISHED) {
		dst_cache_entry *dst = sk->rx_dst;
		// The cached route serves one interface and only while its own check passes; otherwise the
		// socket gives up its reference.
		if (dst && (inet_sk(sk)->rx_dst_ifindex != skb->iif || !dst->ops->check(dst, 0))) {
			dst_release(dst);
			sk->rx_dst = nullptr;
		}
		if (tcp_rcv_established(sk, skb, tcp_hdr(skb), skb->len))
			goto reset;
		return 0;
	}
	// The established path above takes the segment as it is; in the other states the sum must be
	// complete before the segment can change anything.
	if (skb->len < (unsigned)(tcp_hdr(skb)->doff << 2) || tcp_checksum_complete(skb))
		goto csum_err;
	if (sk->state == TCP_LISTEN) {
		sock *nsk = tcp_v4_hnd_req(sk, skb);
		if (!nsk)
			goto discard;
		if (nsk != sk) {
			if (tcp_child_process(sk, nsk, skb)) {
				sk = nsk;
				goto reset;
			}
			return 0;
		}
	}
	if (tcp_rcv_state_process(sk, skb, tcp_hdr(skb), skb->len))
		goto reset;
	return 0;
reset:
	tcp_v4_send_reset(sk, skb);
discard:
	kfree_skb(skb);
	return 0;
csum_err:
	TCP_INC_STATS(sock_net(sk), tcp_mib::InErrs);
	goto discard;
}

// Checks the header, fills the control block, finds the socket and hands the segment on. The
// lookup returns a reference, which has to be dropped on the way out: with sock_put for a full
// socket, with inet_twsk_put for a TIME-WAIT entry.
int tcp_v4_rcv(skbuff *skb)
{
	const tcphdr *th;
	const iphdr *iph;
	sock *sk;
	int ret;
	net *ns;

	if (skb->pkt_type != PACKET_HOST)
		goto discard_it;
	ns = dev_net(skb->dev);
	TCP_INC_STATS(ns, tcp_mib::InSegs);
	if (!pskb_may_pull(skb, sizeof(tcphdr)))
		goto discard_it;
	th = tcp_hdr(skb);
	if (th->doff < sizeof(tcphdr) / 4)
		goto bad_packet;
	// doff counts 32-bit words: a value of 8 means 32 bytes, 12 of them options.
	if (!pskb_may_pull(skb, th->doff * 4u))
		goto discard_it;
	if (tcp_v4_checksum_init(skb))
		goto bad_packet;

	// Both pointers are taken again, because pulling data may have moved the headers.
	th = tcp_hdr(skb);
	iph = ip_hdr(skb);
	{
		tcp_seg_cb *cb = TCP_SEG_CB(skb);
		cb->seq = ntohl(th->seq);
		// SYN and FIN take one sequence number each: 1460 bytes and a FIN from seq 1000 end at
		// 2461.
		cb->seg_end = cb->seq + th->syn + th->fin + skb->len - th->doff * 4u;
		cb->ack_seq = ntohl(th->ack_seq);
		cb->sent_time = 0;
		cb->ip_dsfield = iph->tos;
		cb->sack_tags = 0;
		cb->tcp_flags = reinterpret_cast<const u8 *>(th)[13];
	}

	sk = skb_steal_sock(skb);
	if (!sk) {
		int dif = skb_rtable(skb)->rt_iif ? skb_rtable(skb)->rt_iif : skb->iif;
		sk = __inet_lookup_established(ns, &tcp_hashinfo, iph->saddr, th->source, iph->daddr, ntohs(th->dest),
					       dif);
		// Listeners are searched only after the exact match, so an existing connection has
		// priority.
		if (!sk)
			sk = __inet_lookup_listener(ns, &tcp_hashinfo, iph->saddr, th->source, iph->daddr,
						    ntohs(th->dest), dif);
	}
	if (!sk)
		goto no_tcp_socket;

process:
	// This test comes first because the checks below read fields that a TIME-WAIT entry lacks.
	if (sk->state == TCP_TIME_WAIT)
		goto do_time_wait;
	if (iph->ttl < inet_sk(sk)->min_ttl) {
		NET_INC_STATS(ns, ext_mib::TCPMinTTLDrop);
		goto discard_and_relse;
	}
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb))
		goto discard_and_relse;
	nf_reset(skb);
	if (sk_filter(sk, skb))
		goto discard_and_relse;
	// A queued segment could outlive its device, so the pointer is cleared; later steps go by iif.
	skb->dev = nullptr;

	ret = 0;
	// A free socket is served now, unless a waiting reader's prequeue takes the segment. An owned
	// one gets it in the backlog, limited by both buffers together, for the owning task to
	// process.
	if (!sk->owned) {
		if (!tcp_prequeue(sk, skb))
			ret = tcp_v4_do_rcv(sk, skb);
	} else if (sk_add_backlog(sk, skb, (unsigned)(sk->rcvbuf + sk->sndbuf))) {
		NET_INC_STATS(ns, ext_mib::TCPBacklogDrop);
		goto discard_and_relse;
	}
	sock_put(sk);
	return ret;

no_tcp_socket:
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb))
		goto discard_it;
	// A damaged segment must not cause a reset, since its ports may be wrong.
	if (skb->len < (unsigned)(th->doff << 2) || tcp_checksum_complete(skb))
		goto bad_packet;
	tcp_v4_send_reset(nullptr, skb);
	goto discard_it;

bad_packet:
	TCP_INC_STATS(dev_net(skb->dev), tcp_mib::InErrs);
discard_it:
	kfree_skb(skb);
	return 0;

discard_and_relse:
	sock_put(sk);
	goto discard_it;

do_time_wait: {
	inet_timewait_sock *tw = inet_twsk(sk);
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
		inet_twsk_put(tw);
		goto discard_it;
	}
	if (skb->len < (unsigned)(th->doff << 2) || tcp_checksum_complete(skb)) {
		inet_twsk_put(tw);
		goto bad_packet;
	}
	switch (tcp_timewait_state_process(tw, skb, th)) {
	// A new SYN may reuse the address pair. If a listener exists, the old entry is removed first
	// and the segment starts over with the listener; if not, the SYN is answered with an ACK like
	// other stray segments.
	case TCP_TW_SYN: {
		sock *sk2 = __inet_lookup_listener(ns, &tcp_hashinfo, iph->saddr, th->source, iph->daddr,
						   ntohs(th->dest), skb->iif);
		if (sk2) {
			inet_twsk_deschedule(tw, &tcp_death_row);
			inet_twsk_put(tw);
			sk = sk2;
			goto process;
		}
	}
		[[fallthrough]];
	case TCP_TW_ACK:
		tcp_v4_timewait_ack(tw, skb);
		break;
	case TCP_TW_RST:
		goto no_tcp_socket;
	case TCP_TW_SUCCESS:
		break;
	}
	goto discard_it;
}
}

/* Active open */

int tcp_v4_connect(sock *sk, sockaddr *uaddr, int addr_len)
{
	auto *usin = reinterpret_cast<sockaddr_in *>(uaddr);
	inet_sock *inet = inet_sk(sk);
	tcp_sock *tp = tcp_sk(sk);
	if (addr_len < (int)sizeof(sockaddr_in))
		return -EINVAL;
	if (usin->sin_family != AF_INET)
		return -EAFNOSUPPORT;

	__be32 daddr = usin->sin_addr.s_addr, nexthop = daddr;
	ip_options_rec *inet_opt = inet->inet_opt;
	// With a source route, packets go first to the option's hop, so that address is routed while
	// daddr remains the peer.
	if (inet_opt && inet_opt->opt.srr) {
		if (!daddr)
			return -EINVAL;
		nexthop = inet_opt->opt.faddr;
	}

	__be16 orig_sport = inet->inet_sport, orig_dport = usin->sin_port;
	ipv4_flow_key *fl4 = &inet->cork.fl;
	u8 tos = (u8)((inet->tos & 0x1E) | (sock_flag(sk, SKF_LOCALROUTE) ? 1 : 0));
	/* connect runs in process context: the lookup may wait for IPsec states. */
	u8 flags = (u8)((inet->transparent ? FLOWI_FLAG_ANYSRC : 0) | FLOWI_FLAG_CAN_SLEEP);
	net *ns = sock_net(sk);
	__be32 saddr = inet->inet_saddr;
	rtable *rt;
	// This lookup only settles missing addresses and its route is released. The route that is kept
	// comes from the second lookup, with both addresses filled in.
	if (!nexthop || !saddr) {
		flowi4_init_output(fl4, sk->bound_ifindex, sk->mark, tos, RT_SCOPE_UNIVERSE, IPPROTO_TCP, flags, nexthop,
				   saddr, orig_dport, orig_sport);
		rt = __ip_route_output_key(ns, fl4);
		if (IS_ERR(rt))
			goto route_err;
		nexthop = fl4->daddr;
		saddr = fl4->saddr;
		ip_rt_put(rt);
	}
	flowi4_init_output(fl4, sk->bound_ifindex, sk->mark, tos, RT_SCOPE_UNIVERSE, IPPROTO_TCP, flags, nexthop, saddr,
			   orig_dport, orig_sport);
	rt = ip_route_output_flow(ns, fl4, sk);
	if (IS_ERR(rt))
		goto route_err;
	if (rt->rt_flags & (RTCF_MULTICAST | RTCF_BROADCAST)) {
		ip_rt_put(rt);
		return -ENETUNREACH;
	}

	// A destination of zero has been replaced by the lookup, so the peer address is read back from
	// the flow.
	if (!inet_opt || !inet_opt->opt.srr)
		daddr = fl4->daddr;
	if (!inet->inet_saddr)
		inet->inet_saddr = fl4->saddr;
	sk->local_addr = inet->inet_saddr;

	// A remembered time stamp applies only to the former peer. Zeroing write_seq makes the code
	// below draw a new initial sequence number; in repair mode the value is kept.
	if (tp->peer_opts.ts_recent_time && sk->peer_addr != daddr) {
		tp->peer_opts.ts_recent = 0;
		tp->peer_opts.ts_recent_time = 0;
		if (!tp->repair)
			tp->write_seq = 0;
	}
	if (tcp_death_row.sysctl_tw_recycle && !tp->peer_opts.ts_recent_time && fl4->daddr == daddr)
		tcp_fetch_timewait_stamp(sk, &rt->dst);

	sk->peer_port = usin->sin_port;
	sk->peer_addr = daddr;
	inet_csk(sk)->icsk_ext_hdr_len = inet_opt ? inet_opt->opt.optlen : 0;
	tp->peer_opts.peer_mss_clamp = TCP_MSS_DEFAULT;

	/* Hashing takes the state with it: from here on a failure must unhash and free the port. */
	tcp_set_state(sk, TCP_SYN_SENT);
	{
		int err = inet_hash_connect(&tcp_death_row, sk);
		if (err)
			goto failure_rt;
		// Hashing may have chosen the source port. The route was looked up without it, and
		// policies can select by port, so the lookup is repeated.
		if (inet->inet_sport != orig_sport || sk->peer_port != orig_dport) {
			ip_rt_put(rt);
			fl4->uli.ports.sport = inet->inet_sport;
			fl4->uli.ports.dport = sk->peer_port;
			rt = ip_route_output_flow(ns, fl4, sk);
			if (IS_ERR(rt)) {
				err = (int)PTR_ERR(rt);
				// rt is an error pointer here, which the failure path must not release.
				rt = nullptr;
				goto failure;
			}
		}
		sk->route_gso_type = SKB_GSO_TCPV4;
		sk_setup_caps(sk, &rt->dst);
		// The socket has taken the route over; clearing rt keeps the failure path from releasing
		// it as well.
		rt = nullptr;

		if (!tp->write_seq && !tp->repair)
			tp->write_seq = secure_tcp_sequence_number(inet->inet_saddr, sk->peer_addr, inet->inet_sport,
								   usin->sin_port);
		inet->inet_id = (u16)(tp->write_seq ^ jiffies);

		err = tcp_connect(sk);
		if (err)
			goto failure;
		return 0;

	failure_rt:
	failure:
		tcp_set_state(sk, TCP_CLOSE);
		if (rt)
			ip_rt_put(rt);
		sk->route_caps = 0;
		sk->peer_port = 0;
		return err;
	}

route_err: {
	int err = (int)PTR_ERR(rt);
	if (err == -ENETUNREACH)
		IP_INC_STATS(ns, ip_mib::OutNoRoutes);
	return err;
}
}

/* ICMP errors */

void tcp_v4_mtu_reduced(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	// tcp_v4_err stored this value, perhaps while a task owned the socket; in that case this runs
	// later.
	u32 mtu = tcp_sk(sk)->mtu_info;
	dst_cache_entry *dst = inet_csk_update_pmtu(sk, mtu);
	if (!dst)
		return;
	if (mtu < dst_mtu(dst) && ip_dont_fragment(sk, dst))
		sk->err_soft = EMSGSIZE;
	mtu = dst_mtu(dst);
	// Segments are only ever shrunk here: if the cookie is 1500 and the route now says 1400, the
	// MSS is recomputed and what was too large is sent again without waiting for the timer.
	if (inet->pmtudisc != IP_PMTUDISC_DONT && inet_csk(sk)->icsk_pmtu_cookie > mtu) {
		tcp_sync_mss(sk, mtu);
		tcp_simple_retransmit(sk);
	}
}

static void do_redirect(skbuff *skb, sock *sk)
{
	dst_cache_entry *dst = __sk_dst_check(sk, 0);
	if (dst)
		dst->ops->redirect(dst, sk, skb);
}

// The ICMP message quotes a segment we sent, so its source is our end and the lookup swaps the two
// sides. Only the first 8 bytes of the TCP header are checked to be there: ports and sequence
// number may be read, nothing after them. Past the TIME-WAIT test, each path must leave through
// out, which drops the lookup's reference.
void tcp_v4_err(skbuff *icmp_skb, u32 info)
{
	const iphdr *iph = reinterpret_cast<const iphdr *>(icmp_skb->data);
	const int type = icmp_hdr(icmp_skb)->type;
	const int code = icmp_hdr(icmp_skb)->code;
	net *ns = dev_net(icmp_skb->dev);
	if (icmp_skb->len < (unsigned)(iph->ihl << 2) + 8) {
		ICMP_INC_STATS(ns, icmp_mib::InErrors);
		return;
	}
	const tcphdr *th = reinterpret_cast<const tcphdr *>(icmp_skb->data + (iph->ihl << 2));
	sock *sk = inet_lookup(ns, &tcp_hashinfo, iph->daddr, th->dest, iph->saddr, th->source,
			       icmp_skb->iif);
	if (!sk) {
		ICMP_INC_STATS(ns, icmp_mib::InErrors);
		return;
	}
	if (sk->state == TCP_TIME_WAIT) {
		inet_twsk_put(inet_twsk(sk));
		return;
	}

	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	inet_sock *inet = inet_sk(sk);
	request_sock *fastopen = sk->fastopen_rsk;
	u32 seq = ntohl(th->seq);
	// While a Fast Open request is pending, the range begins at the SYN-ACK's initial sequence
	// number.
	u32 snd_una = fastopen ? tcp_rsk(fastopen)->snt_isn : tp->snd_una;
	u32 seq_end_ok = tp->snd_nxt;
	int err;
	if (sk->owned && !(type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED))
		NET_INC_STATS(ns, ext_mib::LockDroppedIcmps);
	if (sk->state == TCP_CLOSE)
		goto out;
	if (iph->ttl < inet->min_ttl) {
		NET_INC_STATS(ns, ext_mib::TCPMinTTLDrop);
		goto out;
	}
	// The error must quote something in flight: with snd_una 5000 and snd_nxt 8000, a seq of 4000
	// is ignored. A listener has no such range; its check is made below against the request.
	if (sk->state != TCP_LISTEN && !between(seq, snd_una, seq_end_ok)) {
		NET_INC_STATS(ns, ext_mib::OutOfWindowIcmps);
		goto out;
	}

	switch (type) {
	case ICMP_REDIRECT:
		do_redirect(icmp_skb, sk);
		goto out;
	case ICMP_SOURCE_QUENCH:
		goto out;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		break;
	case ICMP_DEST_UNREACH:
		if (code > NR_ICMP_UNREACH)
			goto out;
		if (code == ICMP_FRAG_NEEDED) {
			/* A listener has no path of its own, and its SYN-ACKs are far below any MTU. */
			if (sk->state == TCP_LISTEN)
				goto out;
			tp->mtu_info = info;
			if (!sk->owned) {
				tcp_v4_mtu_reduced(sk);
			} else if (!test_and_set_bit(TCP_MTU_REDUCED_DEFERRED, &tp->tsq_flags)) {
				// The reference keeps the socket alive until the deferred work is done. It is
				// taken only when the bit was clear, so repeated errors do not add more.
				sock_hold(sk);
			}
			goto out;
		}
		err = icmp_err_convert[code].errno_;
		/* A path that comes back during back-off should not wait out the whole back-off. */
		if ((code == ICMP_NET_UNREACH || code == ICMP_HOST_UNREACH) && seq == tp->snd_una &&
		    icsk->icsk_retransmits && icsk->icsk_backoff && !sk->owned) {
			// Undoes one doubling. With a base of 300 ticks and back-off going from 3 to 2, the
			// RTO falls from 2400 to 1200. If the head segment was sent 500 ticks ago, the timer
			// gets the remaining 700; if no time remains, it is retransmitted now. srtt is stored
			// times eight, hence the shift.
			icsk->icsk_backoff--;
			u32 base = tp->srtt ? (tp->srtt >> 3) + tp->rttvar : TCP_TIMEOUT_INIT;
			icsk->icsk_rto = min(shl_sat(base, icsk->icsk_backoff), TCP_RTO_MAX);
			skbuff *skb = tcp_write_queue_head(sk);
			if (!skb)
				goto out;
			u32 elapsed = tcp_time_stamp() - TCP_SEG_CB(skb)->sent_time;
			u32 remaining = icsk->icsk_rto - min(icsk->icsk_rto, elapsed);
			if (remaining)
				inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, remaining, TCP_RTO_MAX);
			else
				tcp_retransmit_timer(sk);
		}
		break;
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	default:
		goto out;
	}

	if (fastopen && !fastopen->child)
		goto out;

	switch (sk->state) {
	case TCP_LISTEN: {
		// On a listener the error concerns a single pending request, which is dropped if the
		// quoted seq is its SYN-ACK's. A task owning the listener may be using the queue, so then
		// nothing is touched.
		if (sk->owned)
			goto out;
		request_sock **prev;
		request_sock *req = inet_csk_search_req(sk, &prev, th->dest, iph->daddr, iph->saddr);
		if (!req)
			goto out;
		WARN_ON(req->child);
		if (seq != tcp_rsk(req)->snt_isn) {
			NET_INC_STATS(ns, ext_mib::OutOfWindowIcmps);
			goto out;
		}
		inet_csk_reqsk_queue_drop(sk, req, prev);
		NET_INC_STATS(ns, ext_mib::ListenDrops);
		goto out;
	}
	case TCP_SYN_SENT:
	case TCP_SYN_RECV:
		// During the handshake an error ends the attempt. If a task owns the socket, the error is
		// only noted and the retransmissions carry on.
		if (!sk->owned) {
			sk->err = err;
			sk->error_report(sk);
			tcp_done(sk);
		} else {
			sk->err_soft = err;
		}
		goto out;
	}
	// An established connection survives ICMP errors, which may pass. They are reported at once
	// only to a socket that asked for them; otherwise they stay soft.
	if (!sk->owned && inet->recverr) {
		sk->err = err;
		sk->error_report(sk);
	} else {
		sk->err_soft = err;
	}
out:
	sock_put(sk);
}

/* Socket set-up and teardown */

int tcp_v4_init_sock(sock *sk)
{
	tcp_init_sock(sk);
	inet_csk(sk)->icsk_af_ops = &ipv4_specific;
	return 0;
}

void tcp_v4_destroy_sock(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	// The timers go first, so that none is left to run on a socket being taken apart.
	inet_csk_clear_xmit_timers(sk);
	tcp_cleanup_congestion_control(sk);
	tcp_write_queue_purge(sk);
	// These hints point into the write queue that was just purged.
	tp->lost_hint = tp->timeout_hint = tp->rexmit_hint = nullptr;
	tp->lost_hint_count = 0;
	__skb_queue_purge(&tp->ooo_queue);
	__skb_queue_purge(&tp->reader.prequeue);
	if (inet_csk(sk)->icsk_bind_hash)
		inet_put_port(sk);
	if (tp->cookie_values) {
		tcp_cookie_values_release(tp->cookie_values);
		tp->cookie_values = nullptr;
	}
	if (tp->fastopen_req) {
		kfree(tp->fastopen_req);
		tp->fastopen_req = nullptr;
	}
	sk_sockets_allocated_add(sk->prot, -1);
}

/* Records */

const inet_connection_sock_af_ops ipv4_specific = {
	.queue_xmit = ip_queue_xmit,
	.send_check = tcp_v4_send_check,
	.rebuild_header = inet_sk_rebuild_header,
	.sk_rx_dst_set = inet_sk_rx_dst_set,
	.conn_request = tcp_v4_conn_request,
	.syn_recv_sock = tcp_v4_syn_recv_sock,
	.net_header_len = sizeof(iphdr),
	.net_frag_header_len = 0,
	.sockaddr_len = sizeof(sockaddr_in),
	.setsockopt = ip_setsockopt,
	.getsockopt = ip_getsockopt,
	.addr2sockaddr = inet_csk_addr2sockaddr,
	.bind_conflict = inet_csk_bind_conflict,
};

// SLAB_DESTROY_BY_RCU lets lookups walk the tables without a lock, but a freed socket's memory may
// at once become another socket, so a lookup must compare the addresses again after taking its
// reference.
proto tcp_prot = {
	.close = tcp_close,
	.connect = tcp_v4_connect,
	.disconnect = tcp_disconnect,
	.accept = inet_csk_accept,
	.ioctl = tcp_ioctl,
	.init = tcp_v4_init_sock,
	.destroy = tcp_v4_destroy_sock,
	.shutdown = tcp_shutdown,
	.setsockopt = tcp_setsockopt,
	.getsockopt = tcp_getsockopt,
	.sendmsg = tcp_sendmsg,
	.recvmsg = tcp_recvmsg,
	.sendpage = tcp_sendpage,
	.backlog_rcv = tcp_v4_do_rcv,
	.release_cb = tcp_release_cb,
	.mtu_reduced = tcp_v4_mtu_reduced,
	.hash = inet_hash,
	.unhash = inet_unhash,
	.get_port = inet_csk_get_port,
	.enter_memory_pressure = tcp_enter_memory_pressure,
	.memory_allocated = &tcp_memory_allocated,
	.sockets_allocated = &tcp_sockets_allocated,
	.memory_pressure = &tcp_memory_pressure,
	.sysctl_wmem = sysctl_tcp_wmem,
	.sysctl_rmem = sysctl_tcp_rmem,
	.max_header = MAX_TCP_HEADER,
	.no_autobind = true,
	.obj_size = sizeof(tcp_sock),
	.slab_flags = SLAB_DESTROY_BY_RCU,
	.orphan_count = &tcp_orphan_count,
	.rsk_prot = &tcp_request_sock_ops,
	.twsk_prot = &tcp_timewait_sock_ops,
	.h = &tcp_hashinfo,
	.name = "TCP",
};

constinit const net_offload tcp_offload = {
	.gso_segment = tcp_tso_segment,
	.gso_send_check = tcp_v4_gso_send_check,
	.gro_receive = tcp4_gro_receive,
	.gro_complete = tcp4_gro_complete,
};

// no_policy leaves the IPsec check to the handler, which makes it per socket once the socket is
// known.
const net_protocol tcp_protocol = {
	.early_demux = tcp_v4_early_demux,
	.handler = tcp_v4_rcv,
	.err_handler = tcp_v4_err,
	.no_policy = 1,
	.netns_ok = 1,
};

/* Start-up */

static int tcp_sk_init(net *ns)
{
	ns->ipv4.sysctl_tcp_ecn = 2;
	return 0;
}

static void tcp_sk_exit(net *) {}

// TIME-WAIT entries outlive their sockets, so they are purged before the dying namespaces go; one
// pass over the table serves the batch.
static void tcp_sk_exit_batch(list_head *) { inet_twsk_purge(&tcp_hashinfo, &tcp_death_row, AF_INET); }

static pernet_operations tcp_sk_ops = {
	.init = tcp_sk_init,
	.exit = tcp_sk_exit,
	.exit_batch = tcp_sk_exit_batch,
};

void tcp_v4_init()
{
	// The table is set up before the namespace hooks, whose exit side walks it. Without those
	// hooks TCP cannot run, so failure stops the boot.
	inet_hashinfo_init(&tcp_hashinfo);
	if (register_pernet_subsys(&tcp_sk_ops))
		panic("Failed to create the TCP control socket.\n");
}
