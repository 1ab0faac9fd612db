/*
 * Ping sockets: ICMP echo for programs without raw-socket rights, for the
 * groups of ping_group_range. The socket's local port is its echo
 * identifier: each request carries it and replies are found by it.
 *
 * Sockets hang on 64 chains by identifier; ICMP reaches them in the
 * receive software interrupt and only reads the chains, so writers
 * change them with bottom halves disabled.
 */
#include <net/ping.h>
#include <net/icmp.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/ip_sockglue.h>
#include <net/neighbour.h>
#include <net/route.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/udp.h>
#include <qarno/checksum.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/seq_file.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

inline bool is_multicast(__be32 a) { return (a & htonl(0xf0000000)) == htonl(0xe0000000); }

constexpr u8 PROTO_ICMP = 1;

/* A chain ends in a marker naming its slot: (slot << 1) | 1. */
struct ping_table_rec {
	hlist_node *hash[PING_HTABLE_SIZE];
} ping_table;
// The identifier last picked automatically; the next search starts one above it.
u16 ping_port_rover;

// Nodes are aligned, so a real pointer has bit 0 clear and a set bit can only be a marker. Slot 5
// ends in the value 11.
inline bool is_marker(const hlist_node *n) { return (reinterpret_cast<unsigned long>(n) & 1) != 0; }
inline hlist_node *marker(unsigned slot) { return reinterpret_cast<hlist_node *>((unsigned long)(slot << 1) | 1); }
inline sock *sk_of(hlist_node *n) { return is_marker(n) ? nullptr : container_of(n, sock, hash_link); }
// Masking works as a remainder only while the table size is a power of two: identifier 4660 falls
// in slot 52 of 64.
inline unsigned slot_of(unsigned num) { return num & (PING_HTABLE_SIZE - 1); }

/* What the send copies: the user's data behind the echo header, and their running sum. */
struct pingfakehdr {
	icmphdr icmph;
	iovec *iov;
	u32 wcheck;
};

// Inserts at the head, so the newest socket is found first. The caller must have bottom halves
// disabled. pprev holds the address of whichever pointer leads to this node, which lets chain_del
// unlink without walking the chain.
void chain_add(sock *sk, unsigned slot)
{
	sk->hash_link.next = ping_table.hash[slot];
	if (!is_marker(ping_table.hash[slot]))
		ping_table.hash[slot]->pprev = &sk->hash_link.next;
	sk->hash_link.pprev = &ping_table.hash[slot];
	ping_table.hash[slot] = &sk->hash_link;
}

void chain_del(sock *sk)
{
	*sk->hash_link.pprev = sk->hash_link.next;
	// A marker is no node, so writing a pprev through it would hit a wild address.
	if (!is_marker(sk->hash_link.next))
		sk->hash_link.next->pprev = sk->hash_link.pprev;
	// A null pprev is the sign of an unhashed socket, tested by ping_v4_get_port and
	// ping_v4_unhash.
	sk->hash_link.pprev = nullptr;
}

// Tells whether another socket blocks this identifier. Two sockets may share one only if both have
// reuse set.
bool in_chain_with(unsigned num, const sock *self)
{
	for (sock *sk2 = sk_of(ping_table.hash[slot_of(num)]); sk2; sk2 = sk_of(sk2->hash_link.next))
		if (sk2 != self && sk2->local_port == num && (!sk2->reuse || !self->reuse))
			return true;
	return false;
}

// Stricter than in_chain_with: an automatic pick avoids every identifier in use, even a shareable
// one.
bool id_in_use(unsigned num)
{
	for (sock *sk2 = sk_of(ping_table.hash[slot_of(num)]); sk2; sk2 = sk_of(sk2->hash_link.next))
		if (sk2->local_port == num)
			return true;
	return false;
}

// Gives the socket an identifier and puts it on its chain; ident 0 means pick a free one. Returns
// 0, or 1 if none can be had, which callers must turn into an error code themselves.
int ping_v4_get_port(sock *sk, unsigned short ident)
{
	guard<bh_disabled> bh;
	if (ident == 0) {
		u16 result = ping_port_rover + 1;
		unsigned i;
		for (i = 0; i < (1u << 16); i++, result++) {
			// Zero stands for "no identifier" and is skipped when the 16-bit counter wraps: after
			// 65535 comes 1.
			if (!result)
				result++;
			if (!id_in_use(result))
				break;
		}
		if (i >= (1u << 16))
			return 1;
		ping_port_rover = ident = result;
	} else if (in_chain_with(ident, sk))
		return 1;
	sk->local_port = ident;
	if (!sk->hash_link.pprev) {
		// The chain owns a reference of its own, dropped in ping_v4_unhash.
		sock_hold(sk);
		chain_add(sk, slot_of(ident));
		sock_prot_inuse_add(sock_net(sk), sk->prot, 1);
	}
	return 0;
}

// Nothing to do: a socket joins its chain in ping_v4_get_port, once its identifier is known.
void ping_v4_hash(sock *) {}

void ping_v4_unhash(sock *sk)
{
	inet_sock *isk = inet_sk(sk);
	if (!sk->hash_link.pprev)
		return;
	guard<bh_disabled> bh;
	chain_del(sk);
	sk->local_port = 0;
	isk->inet_sport = 0;
	sock_prot_inuse_add(sock_net(sk), sk->prot, -1);
	// This drops the chain's reference without a check for the last one, so the caller must still
	// hold its own.
	__sock_put(sk);
}

/* The socket of an echo identifier for a packet to daddr arriving on dif, with a reference; or null. */
sock *ping_v4_lookup(net *, __be32 daddr, u16 ident, int dif)
{
	guard<bh_disabled> bh;
	for (sock *sk = sk_of(ping_table.hash[slot_of(ident)]); sk; sk = sk_of(sk->hash_link.next)) {
		if (sk->local_port != ident)
			continue;
		// A socket without a local address accepts any destination; likewise, one not bound to a
		// device accepts any interface.
		if (sk->local_addr && sk->local_addr != daddr)
			continue;
		if (sk->bound_ifindex && sk->bound_ifindex != dif)
			continue;
		// Taken before bottom halves are enabled again, so the socket can't be freed before the
		// caller uses it. The caller must drop it with sock_put.
		sock_hold(sk);
		return sk;
	}
	return nullptr;
}

/* Whether the task's effective or one of its supplementary groups lies in the range. */
int ping_init_sock(sock *sk)
{
	u32 low, high;
	inet_get_ping_group_range_net(sock_net(sk), &low, &high);
	const cred *c = current_cred();
	// Both ends of the range belong to it; with low 1 and high 0 no group fits and every caller
	// gets -EACCES.
	if (low <= c->egid && c->egid <= high)
		return 0;
	supplementary_groups *groups = c->group_info;
	// Holds the group list for the length of the walk; each way out of the loop reaches the
	// matching put.
	get_group_info(groups);
	int err = -EACCES;
	for (int i = 0; i < groups->ngroups; i++) {
		u32 gid = group_at(groups, i);
		if (low <= gid && gid <= high) {
			err = 0;
			break;
		}
	}
	put_group_info(groups);
	return err;
}

void ping_close(sock *sk, long) { sk_common_release(sk); }

int ping_bind(sock *sk, sockaddr *uaddr, int addr_len)
{
	inet_sock *isk = inet_sk(sk);
	// 16 is the size of an IPv4 socket address; in sa_data the port takes bytes 0 and 1 and the
	// address bytes 2 to 5.
	if (addr_len < 16)
		return -EINVAL;
	__be32 addr;
	__be16 port;
	memcpy(&port, uaddr->sa_data, 2);
	memcpy(&addr, uaddr->sa_data + 2, 4);
	unsigned short snum = ntohs(port);
	// Address 0 means any local address and needs no lookup. Multicast and broadcast are refused
	// whatever the options; other non-local addresses need one of the three permissions below.
	unsigned chk = addr ? inet_addr_type(sock_net(sk), addr) : (unsigned)RTN_LOCAL;
	if (chk == RTN_MULTICAST || chk == RTN_BROADCAST ||
	    (chk != RTN_LOCAL && !sysctl_ip_nonlocal_bind && !isk->freebind && !isk->transparent))
		return -EADDRNOTAVAIL;

	lock_sock(sk);
	int err = -EINVAL;
	// An identifier can't be changed by a second bind.
	if (isk->sk.local_port != 0)
		goto out;
	// Set before the socket joins a chain; otherwise an arriving reply could find it there with
	// address 0 and match it for any destination.
	sk->local_addr = isk->inet_saddr = addr;
	err = -EADDRINUSE;
	if (ping_v4_get_port(sk, snum) != 0) {
		sk->local_addr = isk->inet_saddr = 0;
		goto out;
	}
	// Only an address or port the user named is locked; an identifier picked automatically is not.
	if (addr)
		sk->userlocks |= SOCK_BINDADDR_LOCK;
	if (snum)
		sk->userlocks |= SOCK_BINDPORT_LOCK;
	// The network-order copy is what ping_sendmsg writes into each request.
	isk->inet_sport = htons(sk->local_port);
	sk->peer_addr = 0;
	sk->peer_port = 0;
	// A cached route may rest on the old source address.
	sk_dst_reset(sk);
	err = 0;
out:
	release_sock(sk);
	return err;
}

/*
 * The user's bytes at the packet's own offsets: the first piece leaves
 * the echo header's 8 bytes to the push, the rest are copied as they are.
 */
int ping_getfrag(void *from, char *to, int offset, int fraglen, int, skbuff *)
{
	pingfakehdr *pfh = static_cast<pingfakehdr *>(from);
	unsigned char *dst = reinterpret_cast<unsigned char *>(to);
	// The user's buffer includes its own echo header, so packet and buffer offsets agree. For
	// offset 0 and length 100, 92 bytes are copied from buffer offset 8 to byte 8 of the packet; a
	// piece at 1480 is read from 1480.
	if (offset == 0) {
		if (fraglen < (int)sizeof(icmphdr))
			return -EINVAL;
		dst += sizeof(icmphdr);
		offset = sizeof(icmphdr);
		fraglen -= (int)sizeof(icmphdr);
	} else if (offset < (int)sizeof(icmphdr))
		return -EINVAL;
	if (csum_partial_copy_fromiovecend(dst, pfh->iov, offset, fraglen, &pfh->wcheck))
		return -EFAULT;
	return 0;
}

// Finishes the message once all data is queued: the header is summed last, on top of what
// ping_getfrag gathered in wcheck, and written into the gap left in the first packet. The queue
// must not be empty.
int ping_push_pending_frames(sock *sk, pingfakehdr *pfh, ipv4_flow_key *fl4)
{
	skbuff *skb = skb_peek(&sk->write_queue);
	pfh->wcheck = csum_partial(&pfh->icmph, sizeof(icmphdr), pfh->wcheck);
	pfh->icmph.checksum = csum_fold(pfh->wcheck);
	memcpy(skb->transport_header, &pfh->icmph, sizeof(icmphdr));
	// The checksum is already complete, so the device has none to fill in.
	skb->ip_summed = CHECKSUM_NONE;
	return ip_push_pending_frames(sk, fl4);
}

int ping_sendmsg(kiocb *, sock *sk, msghdr *msg, size_t len)
{
	net *ns = sock_net(sk);
	inet_sock *inet = inet_sk(sk);
	ip_tx_params ipc = {};
	ip_options_rec opt_copy;
	ipv4_flow_key fl4;
	rtable *rt = nullptr;
	bool free = false;
	__be32 daddr, saddr, faddr;
	icmphdr user_icmph;
	pingfakehdr pfh;
	u8 tos;
	int err;

	if (len > 0xFFFF)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	/* The user's header: only an echo request may be sent. */
	if (memcpy_fromiovecend(reinterpret_cast<unsigned char *>(&user_icmph), msg->msg_iov, 0, sizeof(user_icmph)))
		return -EFAULT;
	if (user_icmph.type != ICMP_ECHO || user_icmph.code != 0)
		return -EINVAL;

	if (msg->msg_name) {
		const sockaddr *usin = static_cast<const sockaddr *>(msg->msg_name);
		if (msg->msg_namelen < 16 || usin->sa_family != AF_INET)
			return -EINVAL;
		memcpy(&daddr, usin->sa_data + 2, 4);
	} else {
		// Without a destination in the call, the socket must be connected.
		if (sk->state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = sk->peer_addr;
	}

	// Until the swap below, ipc.addr holds the source address, which a control message may
	// replace.
	ipc.addr = inet->inet_saddr;
	ipc.opt = nullptr;
	ipc.oif = sk->bound_ifindex;
	ipc.tx_flags = 0;
	err = sock_tx_timestamp(sk, &ipc.tx_flags);
	if (err)
		return err;
	if (msg->msg_controllen) {
		err = ip_cmsg_send(ns, msg, &ipc);
		if (err)
			return err;
		// Options from a control message belong to this call and are freed at the end; those taken
		// from the socket are a copy on the stack and must not be.
		if (ipc.opt)
			free = true;
	}
	if (!ipc.opt) {
		// The socket isn't locked yet, so its options could be replaced meanwhile; they are copied
		// under RCU and the copy is used afterwards.
		rcu_read_lock();
		ip_options_rec *inet_opt = rcu_dereference(inet->inet_opt);
		if (inet_opt) {
			memcpy(&opt_copy, inet_opt, sizeof(*inet_opt) + inet_opt->opt.optlen);
			ipc.opt = &opt_copy;
		}
		rcu_read_unlock();
	}
	// From here on ipc.addr is the final destination and saddr the source.
	saddr = ipc.addr;
	ipc.addr = faddr = daddr;
	if (ipc.opt && ipc.opt->opt.srr) {
		if (!daddr) {
			err = -EINVAL;
			goto out;
		}
		// With a source route the lookup goes to the first hop, while ipc.addr keeps the final
		// destination.
		faddr = ipc.opt->opt.faddr;
	}
	// The mask leaves bit 0 free; when set, it restricts the route to directly connected
	// destinations.
	tos = (u8)((inet->tos & 0x1E) | sock_flag(sk, SKF_LOCALROUTE));
	if ((msg->msg_flags & MSG_DONTROUTE) || (ipc.opt && ipc.opt->opt.is_strictroute))
		tos |= 1;
	// The socket's multicast or unicast interface is only a default: a bound device or one named
	// in a control message goes first.
	if (is_multicast(daddr)) {
		if (!ipc.oif)
			ipc.oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
	} else if (!ipc.oif)
		ipc.oif = inet->uc_index;

	flowi4_init_output(&fl4, ipc.oif, sk->mark, tos, RT_SCOPE_UNIVERSE, PROTO_ICMP,
			   inet->transparent || inet->hdrincl ? FLOWI_FLAG_ANYSRC : 0, faddr, saddr, 0, 0);
	rt = ip_route_output_flow(ns, &fl4, sk);
	if (IS_ERR(rt)) {
		err = (int)PTR_ERR(rt);
		// The exit path releases any non-null rt, so an error pointer must not reach it.
		rt = nullptr;
		if (err == -ENETUNREACH)
			IP_INC_STATS(ns, ip_mib::OutNoRoutes);
		goto out;
	}
	err = -EACCES;
	if ((rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SKF_BROADCAST))
		goto out;
	if (msg->msg_flags & MSG_CONFIRM)
		dst_confirm_neigh(&rt->dst, &fl4.daddr);
	err = 0;
	if ((msg->msg_flags & MSG_PROBE) && !len)
		goto out;

	pfh.icmph.type = user_icmph.type;
	pfh.icmph.code = user_icmph.code;
	// Zero while the header is summed, as the checksum rule demands.
	pfh.icmph.checksum = 0;
	// The user's identifier is replaced by the socket's own, since ping_v4_lookup finds the reply
	// by it. The sequence number stays the user's.
	pfh.icmph.un.echo.id = inet->inet_sport;
	pfh.icmph.un.echo.sequence = user_icmph.un.echo.sequence;
	pfh.iov = msg->msg_iov;
	pfh.wcheck = 0;

	// The lock covers append and push together, so two senders can't mix their pieces in the write
	// queue.
	lock_sock(sk);
	err = ip_append_data(sk, &fl4, ping_getfrag, &pfh, (int)len, 0, &ipc, &rt, msg->msg_flags);
	// A failed append may leave some pieces queued, and they must not go out with the next
	// request.
	if (err)
		ip_flush_pending_frames(sk);
	else
		err = ping_push_pending_frames(sk, &pfh, &fl4);
	release_sock(sk);

out:
	if (rt)
		ip_rt_put(rt);
	if (free)
		kfree(ipc.opt);
	/* Pushing the datagram counted the request among ICMP's output already. */
	return err ? err : (int)len;
}

int ping_recvmsg(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags, int *addr_len)
{
	inet_sock *isk = inet_sk(sk);
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (addr_len)
		*addr_len = 16;
	if (flags & MSG_ERRQUEUE)
		return ip_recv_error(sk, msg, (int)len);

	int err;
	skbuff *skb = skb_recv_datagram(sk, (unsigned)flags, noblock, &err);
	if (!skb)
		return err;
	// The length counts the ICMP header, which ping_rcv puts back in front. A 64-byte reply read
	// into 40 bytes returns 40 and sets MSG_TRUNC.
	size_t copied = skb->len;
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, (int)copied);
	if (!err) {
		sock_recv_timestamp(msg, sk, skb);
		if (msg->msg_name) {
			sockaddr sin = {};
			// The port stays zero, as ICMP has none.
			sin.sa_family = AF_INET;
			memcpy(sin.sa_data + 2, &ip_hdr(skb)->saddr, 4);
			memcpy(msg->msg_name, &sin, sizeof(sin));
		}
		if (isk->cmsg_flags)
			ip_cmsg_recv(msg, skb);
		err = (int)copied;
	}
	skb_free_datagram(sk, skb);
	return err;
}

// Takes over skb in either case: a packet the queue refuses is freed here, so the caller must not
// touch it again.
int ping_queue_rcv_skb(sock *sk, skbuff *skb)
{
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		kfree_skb(skb);
		return -1;
	}
	return 0;
}

/* /proc/net/icmp: every ping socket, chains 0..63. */
struct ping_iter_state {
	// Must stay the first member, because the seq_file network helpers treat the private data as
	// this type.
	seq_net_private p;
	int bucket;
};

// Finds the first non-empty chain from start on and leaves its number in state->bucket, where
// ping_get_next continues and ping_seq_show reads it.
sock *ping_get_first(seq_file *seq, int start)
{
	ping_iter_state *state = static_cast<ping_iter_state *>(seq->private_data);
	for (state->bucket = start; state->bucket < (int)PING_HTABLE_SIZE; ++state->bucket)
		if (sock *sk = sk_of(ping_table.hash[state->bucket]))
			return sk;
	return nullptr;
}

sock *ping_get_next(seq_file *seq, sock *sk)
{
	ping_iter_state *state = static_cast<ping_iter_state *>(seq->private_data);
	sk = sk_of(sk->hash_link.next);
	if (!sk)
		sk = ping_get_first(seq, state->bucket + 1);
	return sk;
}

void *ping_seq_start(seq_file *seq, loff_t *pos)
{
	// Stays disabled until ping_seq_stop, which keeps the chains still during the walk; stop is
	// called even if nothing is found.
	local_bh_disable();
	if (!*pos)
		return SEQ_START_TOKEN;
	sock *sk = ping_get_first(seq, 0);
	// Position 0 is the heading, so position 3 is the third socket, two steps after the first. The
	// walk restarts from chain 0 for each read.
	for (loff_t n = *pos - 1; sk && n; n--)
		sk = ping_get_next(seq, sk);
	return sk;
}

void *ping_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return v == SEQ_START_TOKEN ? ping_get_first(seq, 0) : ping_get_next(seq, static_cast<sock *>(v));
}

void ping_seq_stop(seq_file *, void *) { local_bh_enable(); }

int ping_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		// Each line is padded to 127 characters plus the newline.
		seq_printf(seq, "%-127s\n",
			   "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt"
			   "   uid  timeout inode ref pointer drops");
		return 0;
	}
	sock *sp = static_cast<sock *>(v);
	int bucket = static_cast<ping_iter_state *>(seq->private_data)->bucket;
	int len;
	// local_port is kept in host order and printed as it is, unlike peer_port. The closing %n
	// stores the characters written, from which the padding is worked out: after 100 come 27
	// spaces.
	seq_printf(seq, "%5d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %pK %d%n", bucket,
		   sp->local_addr, sp->local_port, sp->peer_addr, ntohs(sp->peer_port), sp->state,
		   sk_wmem_alloc_get(sp), sk_rmem_alloc_get(sp), 0, 0ul, 0, uid_out(sock_i_uid(sp)), 0,
		   sock_i_ino(sp), sp->refcount, sp, __atomic_load_n(&sp->drops, __ATOMIC_RELAXED), &len);
	seq_printf(seq, "%*s\n", 127 - len, "");
	return 0;
}

constexpr seq_operations ping_seq_ops = {
	.start = ping_seq_start,
	.stop = ping_seq_stop,
	.next = ping_seq_next,
	.show = ping_seq_show,
};

int ping_seq_open(inode *i, file *f) { return seq_open_net(i, f, &ping_seq_ops, sizeof(ping_iter_state)); }

constexpr file_operations ping_seq_fops = seq_net_file_operations(ping_seq_open);

int ping_proc_init_net(net *ns) { return proc_create("icmp", 0444, ns->proc_net, &ping_seq_fops) ? 0 : -ENOMEM; }

void ping_proc_exit_net(net *ns) { remove_proc_entry("icmp", ns->proc_net); }

pernet_operations ping_net_ops = {
	.init = ping_proc_init_net,
	.exit = ping_proc_exit_net,
};

} // namespace

void ping_rcv(skbuff *skb)
{
	net *ns = dev_net(skb->dev);
	icmphdr *icmph = icmp_hdr(skb);
	/* ICMP pulled the header; the reply is queued from it on. */
	skb_push(skb, (unsigned)(skb->data - skb->transport_header));
	// In a reply the destination is this host's address and the identifier is the sender's local
	// port.
	sock *sk = ping_v4_lookup(ns, ip_hdr(skb)->daddr, ntohs(icmph->un.echo.id), skb->dev->ifindex);
	if (!sk)
		return;
	// Only a clone is queued, so skb remains the caller's. If cloning fails, the reply is dropped
	// silently.
	if (skbuff *skb2 = skb_clone(skb, GFP_ATOMIC))
		ping_queue_rcv_skb(sk, skb2);
	sock_put(sk);
}

void ping_err(skbuff *skb, u32 info)
{
	/* skb->data is at the quoted IP header; the error's own header is the transport header. */
	const iphdr *iph = reinterpret_cast<const iphdr *>(skb->data);
	// The header length counts 4-byte words: 5 means the ICMP header starts 20 bytes in.
	const icmphdr *icmph = reinterpret_cast<const icmphdr *>(skb->data + iph->ihl * 4);
	int type = icmp_hdr(skb)->type, code = icmp_hdr(skb)->code;
	net *ns = dev_net(skb->dev);

	// The quoted packet is one sent from here, so only an echo request can belong to a ping
	// socket.
	if (icmph->type != ICMP_ECHO || icmph->code != 0)
		return;
	// The quoted packet was outgoing, so its source is the local address to match.
	sock *sk = ping_v4_lookup(ns, iph->saddr, ntohs(icmph->un.echo.id), skb->dev->ifindex);
	if (!sk)
		return;
	inet_sock *inet = inet_sk(sk);
	int err = 0, harderr = 0;
	switch (type) {
	default:
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	case ICMP_SOURCE_QUENCH:
		err = EREMOTEIO;
		break;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = 1;
		break;
	case ICMP_DEST_UNREACH:
		if (code == ICMP_FRAG_NEEDED) {
			// The path MTU is updated in any case; the error is reported only if the socket hasn't
			// turned path MTU discovery off.
			ipv4_sk_update_pmtu(skb, sk, info);
			if (inet->pmtudisc != IP_PMTUDISC_DONT) {
				err = EMSGSIZE;
				harderr = 1;
			} else
				goto out;
		} else {
			err = EHOSTUNREACH;
			// The table is indexed by code, so codes beyond it keep the general EHOSTUNREACH as a
			// soft error.
			if (code <= NR_ICMP_UNREACH) {
				harderr = icmp_err_convert[code].fatal;
				err = icmp_err_convert[code].errno_;
			}
		}
		break;
	case ICMP_REDIRECT:
		ipv4_sk_redirect(skb, sk);
		err = EREMOTEIO;
		break;
	}

	// Without recverr only a hard error on a connected socket is reported. With it, soft ones are
	// too, and details go to the error queue that ping_recvmsg reads with MSG_ERRQUEUE.
	if (!inet->recverr) {
		if (!harderr || sk->state != TCP_ESTABLISHED)
			goto out;
	} else
		ip_icmp_error(sk, skb, err, 0, info, reinterpret_cast<u8 *>(const_cast<icmphdr *>(icmph)));
	sk->err = err;
	sk->error_report(sk);
out:
	sock_put(sk);
}

void ping_init()
{
	// Must run before any socket is bound or looked up: a zeroed slot has bit 0 clear, so the
	// walks would take it for a node.
	for (unsigned i = 0; i < PING_HTABLE_SIZE; i++)
		ping_table.hash[i] = marker(i);
}

// Ties the handlers to the socket layer. obj_size must cover a whole inet_sock, since the methods
// reach its fields through inet_sk.
proto ping_prot = {
	.close = ping_close,
	.connect = ip4_datagram_connect,
	.disconnect = udp_disconnect,
	.init = ping_init_sock,
	.setsockopt = ip_setsockopt,
	.getsockopt = ip_getsockopt,
	.sendmsg = ping_sendmsg,
	.recvmsg = ping_recvmsg,
	.bind = ping_bind,
	.backlog_rcv = ping_queue_rcv_skb,
	.release_cb = ip4_datagram_release_cb,
	.hash = ping_v4_hash,
	.unhash = ping_v4_unhash,
	.get_port = ping_v4_get_port,
	.obj_size = sizeof(inet_sock),
	.name = "PING",
};

int ping_proc_init() { return register_pernet_subsys(&ping_net_ops); }

void ping_proc_exit() { unregister_pernet_subsys(&ping_net_ops); }
