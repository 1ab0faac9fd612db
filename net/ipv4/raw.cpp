/*
 * Raw IPv4 sockets: every packet of a protocol arriving here is copied to
 * each raw socket of that protocol that matches it, ICMP errors about
 * what they sent are reported to them, and they send either payloads the
 * system puts an IP header on or, in header-included mode, whole packets.
 *
 * Sockets hang on one chain per protocol number; receive and ICMP errors
 * walk the chain in the receive software interrupt, so writers change it
 * with bottom halves disabled.
 */
#include <net/raw.h>
#include <net/icmp.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/neighbour.h>
#include <net/ip_sockglue.h>
#include <net/route.h>
#include <net/sock.h>
#include <net/udp.h>
#include <net/xfrm.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/netfilter.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/termios.h>
#include <qarno/uaccess.h>

raw_hashinfo raw_v4_hashinfo;

namespace {

inline bool is_multicast(__be32 a) { return (a & htonl(0xf0000000)) == htonl(0xe0000000); }

constexpr u8 PROTO_ICMP = 1, PROTO_RAW = 255;

sock *sk_of(hlist_node *n) { return n ? container_of(n, sock, hash_link) : nullptr; }

/* The first socket from sk on whose protocol, peer, bound address and device fit the packet. */
sock *__raw_v4_lookup(sock *sk, unsigned short num, __be32 raddr, __be32 laddr, int dif)
{
	for (; sk; sk = sk_of(sk->hash_link.next))
		if (sk->local_port == num && !(sk->peer_addr && sk->peer_addr != raddr) &&
		    !(sk->local_addr && sk->local_addr != laddr) && !(sk->bound_ifindex && sk->bound_ifindex != dif))
			return sk;
	return nullptr;
}

/* Whether an ICMP socket's filter keeps this packet from it; an unreadable header is filtered too. */
bool icmp_filter(sock *sk, const skbuff *skb)
{
	u8 buf[sizeof(icmphdr)];
	const u8 *hdr = static_cast<const u8 *>(skb_header_pointer(skb, 0, sizeof(buf), buf));
	if (!hdr)
		return true;
	unsigned type = hdr[0];
	if (type < 32)
		return (raw_sk(sk)->icmp_filter >> type) & 1;
	return false;
}

int raw_rcv_skb(sock *sk, skbuff *skb)
{
	ipv4_pktinfo_prepare(skb);
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		kfree_skb(skb);
		return 1;
	}
	return 0;
}

void raw_err(sock *sk, skbuff *skb, u32 info)
{
	inet_sock *inet = inet_sk(sk);
	const int type = icmp_hdr(skb)->type, code = icmp_hdr(skb)->code;
	int err = 0, harderr = 0;

	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		ipv4_sk_update_pmtu(skb, sk, info);
	else if (type == ICMP_REDIRECT)
		ipv4_sk_redirect(skb, sk);
	if (!inet->recverr && sk->state != TCP_ESTABLISHED)
		return;

	switch (type) {
	default:
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	case ICMP_SOURCE_QUENCH:
		return;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = 1;
		break;
	case ICMP_DEST_UNREACH:
		err = EHOSTUNREACH;
		if (code > NR_ICMP_UNREACH)
			break;
		err = icmp_err_convert[code].errno_;
		harderr = icmp_err_convert[code].fatal;
		if (code == ICMP_FRAG_NEEDED) {
			harderr = inet->pmtudisc != IP_PMTUDISC_DONT;
			err = EMSGSIZE;
		}
		break;
	}

	if (inet->recverr) {
		const iphdr *iph = reinterpret_cast<const iphdr *>(skb->data);
		u8 *payload = skb->data + iph->ihl * 4;
		if (inet->hdrincl)
			payload = skb->data;
		ip_icmp_error(sk, skb, err, 0, info, payload);
	}
	if (inet->recverr || harderr) {
		sk->err = err;
		sk->error_report(sk);
	}
}

} // namespace

int raw_rcv(sock *sk, skbuff *skb)
{
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb)) {
		__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
		kfree_skb(skb);
		return 1;
	}
	nf_reset(skb);
	skb_push(skb, (unsigned)(skb->data - skb->network_header));
	raw_rcv_skb(sk, skb);
	return 0;
}

int raw_local_deliver(skbuff *skb, int protocol)
{
	hlist_head *head = &raw_v4_hashinfo.ht[protocol & (RAW_HTABLE_SIZE - 1)];
	if (!head->first)
		return 0;
	const iphdr *iph = ip_hdr(skb);
	int delivered = 0;
	sock *sk = __raw_v4_lookup(sk_of(head->first), (unsigned short)protocol, iph->saddr, iph->daddr,
				   skb->dev->ifindex);
	while (sk) {
		delivered = 1;
		if (iph->protocol != PROTO_ICMP || !icmp_filter(sk, skb)) {
			if (skbuff *clone = skb_clone(skb, GFP_ATOMIC))
				raw_rcv(sk, clone);
		}
		sk = __raw_v4_lookup(sk_of(sk->hash_link.next), (unsigned short)protocol, iph->saddr, iph->daddr,
				     skb->dev->ifindex);
	}
	return delivered;
}

void raw_icmp_error(skbuff *skb, int protocol, u32 info)
{
	hlist_head *head = &raw_v4_hashinfo.ht[protocol & (RAW_HTABLE_SIZE - 1)];
	if (!head->first)
		return;
	/* skb->data is at the quoted header. */
	const iphdr *iph = reinterpret_cast<const iphdr *>(skb->data);
	int dif = skb->dev->ifindex;
	for (sock *sk = __raw_v4_lookup(sk_of(head->first), (unsigned short)protocol, iph->daddr, iph->saddr, dif); sk;
	     sk = __raw_v4_lookup(sk_of(sk->hash_link.next), (unsigned short)protocol, iph->daddr, iph->saddr, dif)) {
		raw_err(sk, skb, info);
		iph = reinterpret_cast<const iphdr *>(skb->data);
	}
}

namespace {

void raw_hash_sk(sock *sk)
{
	hlist_head *head = &raw_v4_hashinfo.ht[sk->local_port & (RAW_HTABLE_SIZE - 1)];
	guard<bh_disabled> bh;
	sock_hold(sk);
	hlist_add_head(&sk->hash_link, head);
	sock_prot_inuse_add(sock_net(sk), sk->prot, 1);
}

void raw_unhash_sk(sock *sk)
{
	guard<bh_disabled> bh;
	if (!hlist_unhashed(&sk->hash_link)) {
		hlist_del_init(&sk->hash_link);
		__sock_put(sk);
		sock_prot_inuse_add(sock_net(sk), sk->prot, -1);
	}
}

/* A packet whose header the sender wrote: checked, completed where the header leaves it to us, and sent. */
int raw_send_hdrinc(sock *sk, ipv4_flow_key *fl4, void *from, size_t length, rtable **rtp, unsigned flags)
{
	inet_sock *inet = inet_sk(sk);
	net *ns = sock_net(sk);
	rtable *rt = *rtp;
	if (length > rt->dst.dev->mtu) {
		ip_local_error(sk, EMSGSIZE, fl4->daddr, inet->sk.peer_port, rt->dst.dev->mtu);
		return -EMSGSIZE;
	}
	if (flags & MSG_PROBE)
		return 0;
	int hlen = ((rt->dst.dev->hard_header_len + rt->dst.dev->needed_headroom) & ~15) + 16;
	int tlen = rt->dst.dev->needed_tailroom;
	int err;
	skbuff *skb = sock_alloc_send_skb(sk, length + hlen + tlen + 15, flags & MSG_DONTWAIT, &err);
	if (!skb)
		goto error;
	skb_reserve(skb, hlen);
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	skb_dst_set(skb, &rt->dst);
	*rtp = nullptr;
	skb_reset_network_header(skb);
	{
		iphdr *iph = ip_hdr(skb);
		skb_put(skb, (unsigned)length);
		skb->ip_summed = CHECKSUM_NONE;
		sock_tx_timestamp(sk, &skb_shinfo(skb)->tx_flags);
		skb->transport_header = skb->network_header;
		err = -EFAULT;
		if (memcpy_fromiovecend(reinterpret_cast<unsigned char *>(iph), static_cast<msghdr *>(from)->msg_iov,
					0, (int)length))
			goto error_free;

		/* The header may not claim more than the packet holds; an empty one has no header to read. */
		err = -EINVAL;
		if (!length)
			goto error_free;
		unsigned iphlen = iph->ihl * 4u;
		if (iphlen > length)
			goto error_free;
		if (iphlen >= sizeof(*iph)) {
			if (!iph->saddr)
				iph->saddr = fl4->saddr;
			iph->check = 0;
			iph->tot_len = htons((u16)length);
			if (!iph->id && !(iph->frag_off & htons(IP_DF)))
				__ip_select_ident(iph, &rt->dst, 0);
			iph->check = csum_fold(csum_partial(iph, (int)iphlen, 0));
		}
		if (length > __builtin_offsetof(iphdr, protocol) && iph->protocol == PROTO_ICMP && length >= iphlen + 1)
			icmp_out_count(ns, reinterpret_cast<const u8 *>(iph)[iphlen]);
	}
	err = NF_HOOK(NFPROTO_IPV4, NF_INET_LOCAL_OUT, skb, nullptr, rt->dst.dev, dst_output);
	if (err > 0)
		err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
	if (err)
		goto error;
	return 0;

error_free:
	kfree_skb(skb);
error:
	IP_INC_STATS(ns, ip_mib::OutDiscards);
	if (err == -ENOBUFS && !inet->recverr)
		err = 0;
	return err;
}

/* The ICMP type and code of an ICMP socket's payload, for the route's flow key. */
int raw_probe_proto_opt(ipv4_flow_key *fl4, msghdr *msg)
{
	if (fl4->proto != PROTO_ICMP)
		return 0;
	u8 first[2];
	int n = 0;
	for (size_t i = 0; i < msg->msg_iovlen && n < 2; i++) {
		const iovec &iov = msg->msg_iov[i];
		for (size_t j = 0; j < iov.iov_len && n < 2; j++)
			if (user_read_block(&first[n++], static_cast<const u8 *>(iov.iov_base) + j, 1))
				return -EFAULT;
	}
	if (n > 0)
		fl4->uli.icmpt.type = first[0];
	if (n > 1)
		fl4->uli.icmpt.code = first[1];
	return 0;
}

int raw_sendmsg(kiocb *, sock *sk, msghdr *msg, size_t len)
{
	inet_sock *inet = inet_sk(sk);
	net *ns = sock_net(sk);
	ip_tx_params ipc = {};
	rtable *rt = nullptr;
	ipv4_flow_key fl4;
	ip_options_rec opt_copy;
	bool free = false;
	__be32 daddr, saddr;
	u8 tos;
	int err;

	err = -EMSGSIZE;
	if (len > 0xFFFF)
		goto out;
	err = -EOPNOTSUPP;
	if (msg->msg_flags & MSG_OOB)
		goto out;

	if (msg->msg_namelen) {
		const sockaddr &usin = *static_cast<const sockaddr *>(msg->msg_name);
		err = -EINVAL;
		if (msg->msg_namelen < 16)
			goto out;
		if (usin.sa_family != AF_INET) {
			static bool warned;
			if (!warned) {
				warned = true;
				pr_info("%s: %s forgot to set AF_INET. Fix it!\n", __func__, current->comm);
			}
			err = -EAFNOSUPPORT;
			if (usin.sa_family)
				goto out;
		}
		memcpy(&daddr, usin.sa_data + 2, 4);
	} else {
		err = -EDESTADDRREQ;
		if (sk->state != TCP_ESTABLISHED)
			goto out;
		daddr = sk->peer_addr;
	}

	ipc.addr = inet->inet_saddr;
	ipc.opt = nullptr;
	ipc.tx_flags = 0;
	ipc.oif = sk->bound_ifindex;
	if (msg->msg_controllen) {
		err = ip_cmsg_send(ns, msg, &ipc);
		if (err)
			goto out;
		if (ipc.opt)
			free = true;
	}
	saddr = ipc.addr;
	ipc.addr = daddr;
	if (!ipc.opt) {
		rcu_read_lock();
		ip_options_rec *inet_opt = rcu_dereference(inet->inet_opt);
		if (inet_opt) {
			memcpy(&opt_copy, inet_opt, sizeof(*inet_opt) + inet_opt->opt.optlen);
			ipc.opt = &opt_copy;
		}
		rcu_read_unlock();
	}
	if (ipc.opt) {
		err = -EINVAL;
		/* Options of ours would not fit the sender's own header. */
		if (inet->hdrincl)
			goto done;
		if (ipc.opt->opt.srr) {
			if (!daddr)
				goto done;
			daddr = ipc.opt->opt.faddr;
		}
	}
	tos = (u8)((inet->tos & 0x1E) | sock_flag(sk, SKF_LOCALROUTE));
	if (msg->msg_flags & MSG_DONTROUTE)
		tos |= 1;
	if (is_multicast(daddr)) {
		if (!ipc.oif)
			ipc.oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
	} else if (!ipc.oif)
		ipc.oif = inet->uc_index;

	flowi4_init_output(&fl4, ipc.oif, sk->mark, tos, RT_SCOPE_UNIVERSE,
			   inet->hdrincl ? PROTO_RAW : (u8)sk->protocol,
			   (u8)((inet->hdrincl || inet->transparent ? FLOWI_FLAG_ANYSRC : 0) | FLOWI_FLAG_CAN_SLEEP),
			   daddr, saddr, 0, 0);
	if (!inet->hdrincl) {
		err = raw_probe_proto_opt(&fl4, msg);
		if (err)
			goto done;
	}
	rt = ip_route_output_flow(ns, &fl4, sk);
	if (IS_ERR(rt)) {
		err = (int)PTR_ERR(rt);
		rt = nullptr;
		goto done;
	}
	err = -EACCES;
	if ((rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SKF_BROADCAST))
		goto done;
	if (msg->msg_flags & MSG_CONFIRM)
		dst_confirm_neigh(&rt->dst, &fl4.daddr);
	err = 0;
	if ((msg->msg_flags & MSG_PROBE) && !len)
		goto done;
	if (inet->hdrincl)
		err = raw_send_hdrinc(sk, &fl4, msg, len, &rt, msg->msg_flags);
	else {
		if (!ipc.addr)
			ipc.addr = fl4.daddr;
		lock_sock(sk);
		err = ip_append_data(sk, &fl4, ip_generic_getfrag, msg->msg_iov, (int)len, 0, &ipc, &rt,
				     msg->msg_flags);
		if (err)
			ip_flush_pending_frames(sk);
		else if (!(msg->msg_flags & MSG_MORE)) {
			err = ip_push_pending_frames(sk, &fl4);
			if (err == -ENOBUFS && !inet->recverr)
				err = 0;
		}
		release_sock(sk);
	}
done:
	if (free)
		kfree(ipc.opt);
	if (rt)
		ip_rt_put(rt);
out:
	if (err < 0)
		return err;
	return (int)len;
}

void raw_close(sock *sk, long timeout)
{
	(void)timeout;
	ip_ra_control(sk, 0, nullptr);
	sk_common_release(sk);
}

void raw_destroy(sock *sk)
{
	lock_sock(sk);
	ip_flush_pending_frames(sk);
	release_sock(sk);
}

int raw_bind(sock *sk, sockaddr *uaddr, int addr_len)
{
	inet_sock *inet = inet_sk(sk);
	if (sk->state != TCP_CLOSE || addr_len < 16)
		return -EINVAL;
	__be32 addr;
	memcpy(&addr, uaddr->sa_data + 2, 4);
	unsigned chk = inet_addr_type(sock_net(sk), addr);
	if (addr && chk != RTN_LOCAL && chk != RTN_MULTICAST && chk != RTN_BROADCAST)
		return -EADDRNOTAVAIL;
	sk->local_addr = inet->inet_saddr = addr;
	if (chk == RTN_MULTICAST || chk == RTN_BROADCAST)
		inet->inet_saddr = 0;
	sk_dst_reset(sk);
	return 0;
}

int raw_recvmsg(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags, int *addr_len)
{
	inet_sock *inet = inet_sk(sk);
	size_t copied = 0;
	int err = -EOPNOTSUPP;
	skbuff *skb;

	if (flags & MSG_OOB)
		goto out;
	if (addr_len)
		*addr_len = 16;
	if (flags & MSG_ERRQUEUE)
		return ip_recv_error(sk, msg, (int)len);

	skb = skb_recv_datagram(sk, (unsigned)flags, noblock, &err);
	if (!skb)
		goto out;
	copied = skb->len;
	if (len < copied) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, (int)copied);
	if (err)
		goto done;
	__sock_recv_ts_and_drops(msg, sk, skb);
	if (msg->msg_name) {
		sockaddr sin = {};
		sin.sa_family = AF_INET;
		memcpy(sin.sa_data + 2, &ip_hdr(skb)->saddr, 4);
		memcpy(msg->msg_name, &sin, sizeof(sin));
	}
	if (inet->cmsg_flags)
		ip_cmsg_recv(msg, skb);
	if (flags & MSG_TRUNC)
		copied = skb->len;
done:
	skb_free_datagram(sk, skb);
out:
	if (err)
		return err;
	return (int)copied;
}

int raw_init(sock *sk)
{
	if (sk->protocol == PROTO_ICMP)
		raw_sk(sk)->icmp_filter = 0;
	return 0;
}

int raw_seticmpfilter(sock *sk, char *optval, unsigned int optlen)
{
	if (optlen > sizeof(u32))
		optlen = sizeof(u32);
	if (user_read_block(&raw_sk(sk)->icmp_filter, optval, optlen))
		return -EFAULT;
	return 0;
}

int raw_geticmpfilter(sock *sk, char *optval, int *optlen)
{
	int len;
	if (user_read_block(&len, optlen, sizeof(len)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > (int)sizeof(u32))
		len = sizeof(u32);
	if (user_write_block(optlen, &len, sizeof(len)) ||
	    user_write_block(optval, &raw_sk(sk)->icmp_filter, (size_t)len))
		return -EFAULT;
	return 0;
}

int raw_setsockopt(sock *sk, int level, int optname, char *optval, unsigned int optlen)
{
	if (level != SOL_RAW)
		return ip_setsockopt(sk, level, optname, optval, optlen);
	if (optname != ICMP_FILTER)
		return -ENOPROTOOPT;
	if (inet_sk(sk)->sk.local_port != PROTO_ICMP)
		return -EOPNOTSUPP;
	return raw_seticmpfilter(sk, optval, optlen);
}

int raw_getsockopt(sock *sk, int level, int optname, char *optval, int *optlen)
{
	if (level != SOL_RAW)
		return ip_getsockopt(sk, level, optname, optval, optlen);
	if (optname != ICMP_FILTER)
		return -ENOPROTOOPT;
	if (inet_sk(sk)->sk.local_port != PROTO_ICMP)
		return -EOPNOTSUPP;
	return raw_geticmpfilter(sk, optval, optlen);
}

int raw_ioctl(sock *sk, int cmd, unsigned long arg)
{
	int amount;
	switch (cmd) {
	case TIOCOUTQ:
		amount = sk_wmem_alloc_get(sk);
		break;
	case TIOCINQ: {
		local_bh_disable();
		skbuff *skb = skb_peek(&sk->receive_queue);
		amount = skb ? (int)skb->len : 0;
		local_bh_enable();
		break;
	}
	default:
		return -ENOIOCTLCMD;
	}
	return user_write_block(reinterpret_cast<void *>(arg), &amount, sizeof(amount)) ? -EFAULT : 0;
}

/* /proc/net/raw: every raw socket in chain order. */
struct raw_iter_state {
	seq_net_private p;
	int bucket;
};

sock *raw_get_first(seq_file *seq)
{
	raw_iter_state *state = static_cast<raw_iter_state *>(seq->private_data);
	for (state->bucket = 0; state->bucket < (int)RAW_HTABLE_SIZE; ++state->bucket)
		if (hlist_node *n = raw_v4_hashinfo.ht[state->bucket].first)
			return sk_of(n);
	return nullptr;
}

sock *raw_get_next(seq_file *seq, sock *sk)
{
	raw_iter_state *state = static_cast<raw_iter_state *>(seq->private_data);
	sk = sk_of(sk->hash_link.next);
	while (!sk && ++state->bucket < (int)RAW_HTABLE_SIZE)
		sk = sk_of(raw_v4_hashinfo.ht[state->bucket].first);
	return sk;
}

void *raw_seq_start(seq_file *seq, loff_t *pos)
{
	local_bh_disable();
	if (!*pos)
		return SEQ_START_TOKEN;
	sock *sk = raw_get_first(seq);
	for (loff_t n = *pos - 1; sk && n; n--)
		sk = raw_get_next(seq, sk);
	return sk;
}

void *raw_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return v == SEQ_START_TOKEN ? raw_get_first(seq) : raw_get_next(seq, static_cast<sock *>(v));
}

void raw_seq_stop(seq_file *, void *) { local_bh_enable(); }

int raw_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt"
				"   uid  timeout inode ref pointer drops\n");
		return 0;
	}
	sock *sk = static_cast<sock *>(v);
	int i = static_cast<raw_iter_state *>(seq->private_data)->bucket;
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %pK %d\n", i,
		   sk->local_addr, sk->local_port, sk->peer_addr, 0, sk->state, sk_wmem_alloc_get(sk),
		   sk_rmem_alloc_get(sk), 0, 0ul, 0, uid_out(sock_i_uid(sk)), 0, sock_i_ino(sk), sk->refcount,
		   sk, __atomic_load_n(&sk->drops, __ATOMIC_RELAXED));
	return 0;
}

constexpr seq_operations raw_seq_ops = {
	.start = raw_seq_start,
	.stop = raw_seq_stop,
	.next = raw_seq_next,
	.show = raw_seq_show,
};

int raw_seq_open(inode *i, file *f) { return seq_open_net(i, f, &raw_seq_ops, sizeof(raw_iter_state)); }

constexpr file_operations raw_seq_fops = seq_net_file_operations(raw_seq_open);

int raw_init_net(net *ns) { return proc_create("raw", 0444, ns->proc_net, &raw_seq_fops) ? 0 : -ENOMEM; }

void raw_exit_net(net *ns) { remove_proc_entry("raw", ns->proc_net); }

pernet_operations raw_net_ops = {
	.init = raw_init_net,
	.exit = raw_exit_net,
};

} // namespace

proto raw_prot = {
	.close = raw_close,
	.connect = ip4_datagram_connect,
	.disconnect = udp_disconnect,
	.ioctl = raw_ioctl,
	.init = raw_init,
	.destroy = raw_destroy,
	.setsockopt = raw_setsockopt,
	.getsockopt = raw_getsockopt,
	.sendmsg = raw_sendmsg,
	.recvmsg = raw_recvmsg,
	.bind = raw_bind,
	.backlog_rcv = raw_rcv_skb,
	.release_cb = ip4_datagram_release_cb,
	.hash = raw_hash_sk,
	.unhash = raw_unhash_sk,
	.obj_size = sizeof(raw_sock),
	.h = &raw_v4_hashinfo,
	.name = "RAW",
};

int raw_proc_init() { return register_pernet_subsys(&raw_net_ops); }

void raw_proc_exit() { unregister_pernet_subsys(&raw_net_ops); }
