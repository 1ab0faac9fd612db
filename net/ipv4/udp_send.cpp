/*
 * UDP and UDP-Lite sending: whole datagrams built at once without the
 * owner lock, or corked datagrams built over several sends under it; the
 * UDP header and checksum; the UDP socket options, disconnect and
 * destruction; and the UDP transport record.
 */
#include <net/inet6_hashtables.h>
#include <net/inet_sock.h>
#include <net/route.h>
#include <net/udp.h>
#include <net/xfrm.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/mm.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

long udp_memory_allocated;
long sysctl_udp_mem[3];
int sysctl_udp_rmem_min, sysctl_udp_wmem_min;
int udp_encap_needed;

void udp_encap_enable()
{
	if (!udp_encap_needed)
		udp_encap_needed = 1;
}

/* The device completes a single buffer's sum from the pseudo-header; pieces on a fragment list are summed here. */
static void udp4_hwcsum(skbuff *skb, __be32 src, __be32 dst)
{
	udphdr *uh = udp_hdr(skb);
	int offset = skb_transport_offset(skb);
	int len = (int)skb->len - offset;
	if (!skb_has_frag_list(skb)) {
		skb->csum_start = (u16)(skb->transport_header - skb->head);
		skb->csum_offset = __builtin_offsetof(udphdr, check);
		uh->check = (u16)~csum_tcpudp_magic(src, dst, (u16)len, IPPROTO_UDP, 0);
		return;
	}
	u32 csum = skb_checksum(skb, offset, len, 0);
	skb->ip_summed = CHECKSUM_NONE;
	uh->check = csum_tcpudp_magic(src, dst, (u16)len, IPPROTO_UDP, csum);
	if (!uh->check)
		uh->check = 0xFFFF;
}

/* UDP-Lite's sum over its coverage: the bytes covered, the rest of the buffer left out. */
static u32 udplite_csum(skbuff *skb)
{
	udp_sock *up = udp_sk(skb->sk);
	int off = skb_transport_offset(skb);
	int len = (int)skb->len - off;
	if (up->pcflag & UDPLITE_SEND_CC) {
		if (up->pcslen < len) {
			if (up->pcslen > 0)
				len = up->pcslen;
			udp_hdr(skb)->len = htons(up->pcslen);
		}
	}
	skb->ip_summed = CHECKSUM_NONE;
	return skb_checksum(skb, off, len, 0);
}

static int udp_send_skb(skbuff *skb, ipv4_flow_key *fl4)
{
	sock *sk = skb->sk;
	inet_sock *inet = inet_sk(sk);
	bool is_udplite = udp_is_lite(sk);
	int offset = skb_transport_offset(skb);
	int len = (int)skb->len - offset;
	u32 csum = 0;

	udphdr *uh = udp_hdr(skb);
	uh->source = inet->inet_sport;
	uh->dest = fl4->uli.ports.dport;
	uh->len = htons((u16)len);
	uh->check = 0;

	if (is_udplite) {
		csum = udplite_csum(skb);
	} else if (sk->no_check == 1) {
		skb->ip_summed = CHECKSUM_NONE;
		goto send;
	} else if (skb->ip_summed == CHECKSUM_PARTIAL) {
		udp4_hwcsum(skb, fl4->saddr, fl4->daddr);
		goto send;
	} else {
		csum = skb_checksum(skb, offset, len, 0);
	}
	uh->check = csum_tcpudp_magic(fl4->saddr, fl4->daddr, (u16)len, sk->protocol, csum);
	if (uh->check == 0)
		uh->check = 0xFFFF;
send: {
	int err = ip_send_skb(sock_net(sk), skb);
	if (err) {
		if (err == -ENOBUFS && !inet->recverr) {
			UDP_INC_STATS(sock_net(sk), udp_mib::SndbufErrors, is_udplite);
			err = 0;
		}
	} else {
		UDP_INC_STATS(sock_net(sk), udp_mib::OutDatagrams, is_udplite);
	}
	return err;
}
}

int udp_push_pending_frames(sock *sk)
{
	udp_sock *up = udp_sk(sk);
	ipv4_flow_key *fl4 = &up->inet.cork.fl;
	int err = 0;
	skbuff *skb = ip_finish_skb(sk, fl4);
	if (skb)
		err = udp_send_skb(skb, fl4);
	up->len = 0;
	up->pending = 0;
	return err;
}

void udp_flush_pending_frames(sock *sk)
{
	udp_sock *up = udp_sk(sk);
	if (up->pending) {
		up->len = 0;
		up->pending = 0;
		ip_flush_pending_frames(sk);
	}
}

int udp_sendmsg(kiocb *, sock *sk, msghdr *msg, size_t len)
{
	inet_sock *inet = inet_sk(sk);
	udp_sock *up = udp_sk(sk);
	net *ns = sock_net(sk);
	int ulen = (int)len;
	int corkreq = up->corkflag || (msg->msg_flags & MSG_MORE);
	bool is_udplite = udp_is_lite(sk);
	bool connected = false;
	int err;
	ip_tx_params ipc = {};
	rtable *rt = nullptr;
	bool free_opt = false;
	union {
		ip_options_rec rec;
		u8 room[sizeof(ip_options_rec) + 40];
	} opt_copy;
	__be32 daddr, faddr, saddr;
	__be16 dport;
	u8 tos;

	if (len > 0xFFFF)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	ip_getfrag_t getfrag = is_udplite ? udplite_getfrag : ip_generic_getfrag;

	if (up->pending) {
		lock_sock(sk);
		if (up->pending) {
			if (up->pending != AF_INET) {
				release_sock(sk);
				return -EINVAL;
			}
			goto do_append_data;
		}
		release_sock(sk);
	}
	ulen += sizeof(udphdr);

	if (msg->msg_name) {
		auto *usin = static_cast<sockaddr_in *>(msg->msg_name);
		if (msg->msg_namelen < (int)sizeof(*usin))
			return -EINVAL;
		if (usin->sin_family != AF_INET) {
			if (usin->sin_family != AF_UNSPEC)
				return -EAFNOSUPPORT;
		}
		daddr = usin->sin_addr.s_addr;
		dport = usin->sin_port;
		if (dport == 0)
			return -EINVAL;
	} else {
		if (sk->state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = sk->peer_addr;
		dport = sk->peer_port;
		connected = true;
	}
	ipc.addr = inet->inet_saddr;
	ipc.oif = sk->bound_ifindex;
	err = sock_tx_timestamp(sk, &ipc.tx_flags);
	if (err)
		return err;
	if (msg->msg_controllen) {
		err = ip_cmsg_send(ns, msg, &ipc);
		if (err)
			return err;
		if (ipc.opt)
			free_opt = true;
		connected = false;
	}
	if (!ipc.opt) {
		rcu_read_lock();
		ip_options_rec *inet_opt = rcu_dereference(inet->inet_opt);
		if (inet_opt) {
			memcpy(&opt_copy.rec.opt, &inet_opt->opt, sizeof(inet_opt->opt));
			memcpy(opt_copy.rec.data, inet_opt->data, inet_opt->opt.optlen);
			ipc.opt = &opt_copy.rec;
		}
		rcu_read_unlock();
	}
	saddr = ipc.addr;
	ipc.addr = faddr = daddr;
	if (ipc.opt && ipc.opt->opt.srr) {
		if (!daddr) {
			err = -EINVAL;
			goto out;
		}
		faddr = ipc.opt->opt.faddr;
		connected = false;
	}
	tos = (u8)(inet->tos & 0x1E);
	if (sock_flag(sk, SKF_LOCALROUTE) || (msg->msg_flags & MSG_DONTROUTE) ||
	    (ipc.opt && ipc.opt->opt.is_strictroute)) {
		tos |= 1;
		connected = false;
	}
	if (ipv4_is_multicast(daddr)) {
		if (!ipc.oif)
			ipc.oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
		connected = false;
	} else if (!ipc.oif) {
		ipc.oif = inet->uc_index;
	}

	if (connected)
		rt = dst_rtable(sk_dst_check(sk, 0));
	if (!rt) {
		ipv4_flow_key fl4;
		/* The sender may wait for IPsec states its policy still lacks. */
		u8 flags = (u8)((inet->transparent || inet->hdrincl ? FLOWI_FLAG_ANYSRC : 0) | FLOWI_FLAG_CAN_SLEEP);
		flowi4_init_output(&fl4, ipc.oif, sk->mark, tos, RT_SCOPE_UNIVERSE, sk->protocol, flags, faddr, saddr,
				   dport, inet->inet_sport);
		rt = ip_route_output_flow(ns, &fl4, sk);
		if (IS_ERR(rt)) {
			err = (int)PTR_ERR(rt);
			rt = nullptr;
			if (err == -ENETUNREACH)
				IP_INC_STATS(ns, ip_mib::OutNoRoutes);
			goto out;
		}
		err = -EACCES;
		if ((rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SKF_BROADCAST))
			goto out;
		if (connected)
			sk_setup_caps(sk, dst_clone(&rt->dst));
		saddr = fl4.saddr;
	} else {
		saddr = inet->cork.fl.saddr ? inet->cork.fl.saddr : inet->inet_saddr;
	}
	if (msg->msg_flags & MSG_CONFIRM)
		rt->dst.pending_confirm = 1;
	if ((msg->msg_flags & MSG_PROBE) && !len) {
		err = 0;
		goto out;
	}
	{
		ipv4_flow_key key;
		flowi4_init_output(&key, ipc.oif, sk->mark, tos, RT_SCOPE_UNIVERSE, sk->protocol, 0, daddr, saddr,
				   dport, inet->inet_sport);
		if (!corkreq) {
			skbuff *skb = ip_make_skb(sk, &key, getfrag, msg->msg_iov, ulen, sizeof(udphdr), &ipc, &rt,
						  msg->msg_flags);
			err = (int)PTR_ERR(skb);
			if (!IS_ERR_OR_NULL(skb))
				err = udp_send_skb(skb, &key);
			goto out;
		}
		lock_sock(sk);
		if (up->pending) {
			release_sock(sk);
			if (net_msg_warn && net_ratelimit())
				printk(KERN_DEBUG "UDP: cork app bug 2\n");
			err = -EINVAL;
			goto out;
		}
		ipv4_flow_key *fl4 = &inet->cork.fl;
		*fl4 = key;
		up->pending = AF_INET;
	}
do_append_data:
	up->len = (u16)(up->len + ulen);
	err = ip_append_data(sk, &inet->cork.fl, getfrag, msg->msg_iov, ulen,
			     sizeof(udphdr), &ipc, &rt, corkreq ? msg->msg_flags | MSG_MORE : msg->msg_flags);
	if (err)
		udp_flush_pending_frames(sk);
	else if (!corkreq)
		err = udp_push_pending_frames(sk);
	else if (skb_queue_empty(&sk->write_queue))
		up->pending = 0;
	release_sock(sk);
out:
	if (rt)
		ip_rt_put(rt);
	if (free_opt)
		kfree(ipc.opt);
	if (!err)
		return (int)len;
	if (err == -ENOBUFS || (sk->socket && test_bit(SOCKETF_NOSPACE, &sk->socket->flags)))
		UDP_INC_STATS(ns, udp_mib::SndbufErrors, is_udplite);
	return err;
}

int udp_sendpage(sock *sk, page *pg, int offset, size_t size, int flags)
{
	inet_sock *inet = inet_sk(sk);
	udp_sock *up = udp_sk(sk);
	if (!up->pending) {
		msghdr msg = {};
		msg.msg_flags = (unsigned)(flags | MSG_MORE);
		int ret = udp_sendmsg(nullptr, sk, &msg, 0);
		if (ret < 0)
			return ret;
	}
	lock_sock(sk);
	int ret;
	if (!up->pending) {
		release_sock(sk);
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "UDP: udp cork app bug 3\n");
		return -EINVAL;
	}
	ret = (int)ip_append_page(sk, &inet->cork.fl, pg, offset, size, flags);
	if (ret == -EOPNOTSUPP) {
		release_sock(sk);
		return (int)sock_no_sendpage(sk->socket, pg, offset, size, flags);
	}
	if (ret < 0) {
		udp_flush_pending_frames(sk);
		goto out;
	}
	up->len = (u16)(up->len + size);
	if (!(up->corkflag || (flags & MSG_MORE)))
		ret = udp_push_pending_frames(sk);
	if (!ret)
		ret = (int)size;
out:
	release_sock(sk);
	return ret;
}

int udp_lib_setsockopt(sock *sk, int, int optname, char *optval, unsigned int optlen,
		       int (*push_pending_frames)(sock *))
{
	udp_sock *up = udp_sk(sk);
	bool is_udplite = udp_is_lite(sk);
	int val;
	if (optlen < sizeof(int))
		return -EINVAL;
	if (user_read_value(val, reinterpret_cast<int *>(optval)))
		return -EFAULT;
	switch (optname) {
	case UDP_CORK:
		if (val) {
			up->corkflag = 1;
		} else {
			up->corkflag = 0;
			lock_sock(sk);
			push_pending_frames(sk);
			release_sock(sk);
		}
		return 0;
	case UDP_ENCAP:
		switch (val) {
		case 0:
		case UDP_ENCAP_ESPINUDP:
		case UDP_ENCAP_ESPINUDP_NON_IKE:
			up->encap_rcv = xfrm4_udp_encap_rcv;
			[[fallthrough]];
		case UDP_ENCAP_L2TPINUDP:
			up->encap_type = (u16)val;
			udp_encap_enable();
			return 0;
		default:
			return -ENOPROTOOPT;
		}
	case UDPLITE_SEND_CSCOV:
	case UDPLITE_RECV_CSCOV: {
		if (!is_udplite)
			return -ENOPROTOOPT;
		/* Coverage below the header means the header; 0 is the whole datagram. */
		u16 cov = (u16)(val != 0 && val < 8 ? 8 : val > 0xFFFF ? 0xFFFF : val);
		if (optname == UDPLITE_SEND_CSCOV) {
			up->pcslen = cov;
			up->pcflag |= UDPLITE_SEND_CC;
		} else {
			up->pcrlen = cov;
			up->pcflag |= UDPLITE_RECV_CC;
		}
		return 0;
	}
	default:
		return -ENOPROTOOPT;
	}
}

int udp_lib_getsockopt(sock *sk, int, int optname, char *optval, int *optlen)
{
	udp_sock *up = udp_sk(sk);
	int len, val;
	if (user_read_value(len, optlen))
		return -EFAULT;
	len = (int)min((unsigned)len, (unsigned)sizeof(int));
	switch (optname) {
	case UDP_CORK:
		val = (int)up->corkflag;
		break;
	case UDP_ENCAP:
		val = up->encap_type;
		break;
	case UDPLITE_SEND_CSCOV:
		val = up->pcslen;
		break;
	case UDPLITE_RECV_CSCOV:
		val = up->pcrlen;
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (user_write_value(len, optlen))
		return -EFAULT;
	if (user_write_block(optval, &val, (unsigned)len))
		return -EFAULT;
	return 0;
}

int udp_setsockopt(sock *sk, int level, int optname, char *optval, unsigned int optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_setsockopt(sk, level, optname, optval, optlen, udp_push_pending_frames);
	return ip_setsockopt(sk, level, optname, optval, optlen);
}

int udp_getsockopt(sock *sk, int level, int optname, char *optval, int *optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_getsockopt(sk, level, optname, optval, optlen);
	return ip_getsockopt(sk, level, optname, optval, optlen);
}

int udp_disconnect(sock *sk, int)
{
	inet_sock *inet = inet_sk(sk);
	sk->state = TCP_CLOSE;
	sk->peer_addr = 0;
	sk->peer_port = 0;
	sk->bound_ifindex = 0;
	if (!(sk->userlocks & SOCK_BINDADDR_LOCK)) {
		inet->inet_saddr = sk->local_addr = 0;
		if (sk->family == PF_INET6 && inet->pinet6) {
			memset(&inet->pinet6->saddr, 0, sizeof(inet->pinet6->saddr));
			memset(&inet->pinet6->rcv_saddr, 0, sizeof(inet->pinet6->rcv_saddr));
		}
	}
	if (!(sk->userlocks & SOCK_BINDPORT_LOCK)) {
		sk->prot->unhash(sk);
		inet->inet_sport = 0;
	}
	sk_dst_reset(sk);
	return 0;
}

void udp_destroy_sock(sock *sk)
{
	udp_sock *up = udp_sk(sk);
	bool slow = lock_sock_fast(sk);
	udp_flush_pending_frames(sk);
	unlock_sock_fast(sk, slow);
	if (udp_encap_needed && up->encap_type && up->encap_destroy)
		up->encap_destroy(sk);
}

proto udp_prot = {
	.close = udp_lib_close,
	.connect = ip4_datagram_connect,
	.disconnect = udp_disconnect,
	.ioctl = udp_ioctl,
	.destroy = udp_destroy_sock,
	.setsockopt = udp_setsockopt,
	.getsockopt = udp_getsockopt,
	.sendmsg = udp_sendmsg,
	.recvmsg = udp_recvmsg,
	.sendpage = udp_sendpage,
	.backlog_rcv = __udp_queue_rcv_skb,
	.release_cb = ip4_datagram_release_cb,
	.hash = udp_lib_hash,
	.unhash = udp_lib_unhash,
	.rehash = udp_v4_rehash,
	.get_port = udp_v4_get_port,
	.clear_sk = sk_prot_clear_portaddr_nulls,
	.memory_allocated = &udp_memory_allocated,
	.sysctl_mem = sysctl_udp_mem,
	.sysctl_wmem = &sysctl_udp_wmem_min,
	.sysctl_rmem = &sysctl_udp_rmem_min,
	.obj_size = sizeof(udp_sock),
	.slab_flags = SLAB_DESTROY_BY_RCU,
	.h = &udp_table,
	.name = "UDP",
};

void udp_init()
{
	udp_table_init(&udp_table, "UDP");
	unsigned long limit = nr_free_buffer_pages() / 8;
	limit = max(limit, 128ul);
	sysctl_udp_mem[0] = (long)(limit / 4 * 3);
	sysctl_udp_mem[1] = (long)limit;
	sysctl_udp_mem[2] = sysctl_udp_mem[0] * 2;
	sysctl_udp_rmem_min = SK_MEM_QUANTUM;
	sysctl_udp_wmem_min = SK_MEM_QUANTUM;
}
