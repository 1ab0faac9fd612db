/*
 * Socket options of level SOL_IP, shared by every IPv4 socket; the
 * IPv4 control messages of sendmsg and recvmsg; the Router Alert list
 * of raw sockets; and the error queue of IP_RECVERR.
 *
 * Option values are read from user memory before the socket lock is
 * taken; replaced IP options are freed after a grace period, as the
 * transmit path reads them without the lock.
 */
#include <net/dst.h>
#include <net/igmp.h>
#include <net/inet_connection_sock.h>
#include <net/inet_sock.h>
#include <net/inetdevice.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/ip_sockglue.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <net/scm.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/errqueue.h>
#include <qarno/guard.h>
#include <qarno/in_mcast.h>
#include <qarno/interrupt.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/netfilter.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

/* The connection code's marker destination: its options stay as they are. */
constexpr __be32 LOOPBACK_MARKER = htonl(0x7f000006);

/* The packet-information record IPv4 keeps in a received buffer's control area. */
in_pktinfo *PKTINFO_SKB_CB(skbuff *skb) { return reinterpret_cast<in_pktinfo *>(skb->cb); }

bool is_stream(const sock *sk) { return sk->type == SOCK_STREAM; }

// Runs after the grace period set_options asks for, when no transmitter that fetched the record
// under rcu_read_lock can still hold it.
void ip_options_free_rcu(rcu_callback *head) { kfree(container_of(head, ip_options_rec, rcu)); }

/* Options in the form an application gave them, with room for 40 option bytes. */
struct options_buf {
	// Plain bytes let the option data follow the record on the stack, and alignas makes the cast
	// in rec() valid. The content starts out undefined: ip_options_echo clears the record itself,
	// get_options the whole buffer.
	alignas(ip_options_rec) u8 raw[sizeof(ip_options_rec) + MAX_IPOPTLEN];
	ip_options_rec &rec() { return *reinterpret_cast<ip_options_rec *>(raw); }
};

void ip_cmsg_recv_pktinfo(msghdr *msg, skbuff *skb)
{
	// ipv4_pktinfo_prepare left the interface and the local address in the control area. The
	// header's destination is added here; it can differ from the local address, as for multicast.
	in_pktinfo info = *PKTINFO_SKB_CB(skb);
	info.ipi_addr = ip_hdr(skb)->daddr;
	put_cmsg(msg, SOL_IP, IP_PKTINFO, sizeof(info), &info);
}

void ip_cmsg_recv_ttl(msghdr *msg, skbuff *skb)
{
	int ttl = ip_hdr(skb)->ttl;
	put_cmsg(msg, SOL_IP, IP_TTL, sizeof(int), &ttl);
}

// One byte, where the TTL goes out as an int: receivers rely on these sizes.
void ip_cmsg_recv_tos(msghdr *msg, skbuff *skb) { put_cmsg(msg, SOL_IP, IP_TOS, 1, &ip_hdr(skb)->tos); }

void ip_cmsg_recv_opts(msghdr *msg, skbuff *skb)
{
	if (IPCB(skb)->opt.optlen == 0)
		return;
	put_cmsg(msg, SOL_IP, IP_RECVOPTS, IPCB(skb)->opt.optlen, ip_hdr(skb) + 1);
}

void ip_cmsg_recv_retopts(msghdr *msg, skbuff *skb)
{
	if (IPCB(skb)->opt.optlen == 0)
		return;
	// The route must still be attached, since ip_options_echo may look at it; ipv4_pktinfo_prepare
	// keeps it for datagrams with options.
	options_buf opt;
	// Options that cannot be reversed do not fail the read; the flag tells the reader that control
	// data is missing.
	if (ip_options_echo(&opt.rec().opt, skb)) {
		msg->msg_flags |= MSG_CTRUNC;
		return;
	}
	// The application may hand these bytes back through IP_OPTIONS or IP_RETOPTS, where they are
	// compiled again, so the moved pointers and the extracted first hop have to be restored first.
	ip_options_undo(&opt.rec().opt);
	put_cmsg(msg, SOL_IP, IP_RETOPTS, opt.rec().opt.optlen, opt.rec().data);
}

void ip_cmsg_recv_dstaddr(msghdr *msg, skbuff *skb)
{
	// The two ports are the first 4 bytes of a TCP or UDP header. A packet too short for them
	// yields no message.
	if (skb_transport_offset(skb) + 4 > (int)skb->len)
		return;
	__be16 ports[2];
	memcpy(ports, skb->transport_header, sizeof(ports));
	sockaddr_storage ss;
	ss_set_in(ss, ip_hdr(skb)->daddr, ports[1]);
	put_cmsg(msg, SOL_IP, IP_ORIGDSTADDR, 16, &ss);
}

} // namespace

// Takes the wanted messages from the flags of skb->sk, so the buffer must belong to a socket. The
// flags are shifted one bit per message, in the order of the IP_CMSG bits, and the function
// returns once none are left. With only the third bit set, 4 becomes 2, then 1, the TOS is
// delivered, and the next shift ends it. A new message has to keep its place in this order.
void ip_cmsg_recv(msghdr *msg, skbuff *skb)
{
	unsigned flags = inet_sk(skb->sk)->cmsg_flags;
	if (flags & IP_CMSG_PKTINFO)
		ip_cmsg_recv_pktinfo(msg, skb);
	if (!(flags >>= 1))
		return;
	if (flags & 1)
		ip_cmsg_recv_ttl(msg, skb);
	if (!(flags >>= 1))
		return;
	if (flags & 1)
		ip_cmsg_recv_tos(msg, skb);
	if (!(flags >>= 1))
		return;
	if (flags & 1)
		ip_cmsg_recv_opts(msg, skb);
	if (!(flags >>= 1))
		return;
	if (flags & 1)
		ip_cmsg_recv_retopts(msg, skb);
	if (!(flags >>= 1))
		return;
	/* PASSSEC: no security labels exist to deliver. */
	if (!(flags >>= 1))
		return;
	if (flags & 1)
		ip_cmsg_recv_dstaddr(msg, skb);
}

// Walks the control messages of a send and fills ipc. Other levels are skipped, but an unknown
// type at SOL_IP fails the send. Options collected before an error stay in ipc->opt, for
// ip_cmsg_send to free.
static int ip_cmsg_parse(net *ns, msghdr *msg, ip_tx_params *ipc)
{
	const u8 *buf = static_cast<const u8 *>(msg->msg_control);
	size_t total = buf ? msg->msg_controllen : 0;
	for (size_t at = 0; total - at >= sizeof(cmsghdr);) {
		const cmsghdr *cmsg = reinterpret_cast<const cmsghdr *>(buf + at);
		// The length must cover its own header, or the walk might never move on, and it must end
		// inside the buffer.
		if (cmsg->cmsg_len < sizeof(cmsghdr) || cmsg->cmsg_len > total - at)
			return -EINVAL;
		if (cmsg->cmsg_level == SOL_IP) {
			switch (cmsg->cmsg_type) {
			case IP_RETOPTS: {
				// Data beyond MAX_IPOPTLEN is cut off, not refused. A second message of this type
				// replaces the first, whose record ip_options_get frees.
				int len = (int)(cmsg->cmsg_len - CMSG_ALIGN(sizeof(cmsghdr)));
				int err = ip_options_get(ns, &ipc->opt, (unsigned char *)(cmsg + 1),
							 len < (int)MAX_IPOPTLEN ? len : (int)MAX_IPOPTLEN);
				if (err)
					return err;
				break;
			}
			case IP_PKTINFO: {
				if (cmsg->cmsg_len != CMSG_LEN(sizeof(in_pktinfo)))
					return -EINVAL;
				in_pktinfo info;
				memcpy(&info, cmsg + 1, sizeof(info));
				// Only the interface and the source address count on sending; ipi_addr is ignored.
				ipc->oif = info.ipi_ifindex;
				ipc->addr = info.ipi_spec_dst;
				break;
			}
			default:
				return -EINVAL;
			}
		}
		at += CMSG_ALIGN(cmsg->cmsg_len);
		// The last message may lack its padding: with 8-byte alignment, a length of 20 in a
		// 20-byte buffer moves at to 24. Without this check, total - at would wrap to a huge
		// value.
		if (at > total)
			break;
	}
	return 0;
}

// ipc->opt must be null or a heap record on entry, as a failure frees it, and a second IP_RETOPTS
// does so too.
int ip_cmsg_send(net *ns, msghdr *msg, ip_tx_params *ipc)
{
	int err = ip_cmsg_parse(ns, msg, ipc);
	if (err) {
		/* The callers free the options only when the send goes on. */
		kfree(ipc->opt);
		ipc->opt = nullptr;
	}
	return err;
}

// Called while the route is still attached, and stores what IP_PKTINFO reports so that the later
// read can do without it. Without a route both values are 0.
void ipv4_pktinfo_prepare(skbuff *skb)
{
	in_pktinfo *pktinfo = PKTINFO_SKB_CB(skb);
	if (dst_cache_entry *dst = skb_dst(skb)) {
		rtable *rt = dst_rtable(dst);
		// The route's input interface comes first, then the buffer's device, then 0 for unknown.
		pktinfo->ipi_ifindex = rt->rt_iif ? rt->rt_iif : (skb->dev ? skb->dev->ifindex : 0);
		pktinfo->ipi_spec_dst = fib_compute_spec_dst(skb);
	} else {
		pktinfo->ipi_ifindex = 0;
		pktinfo->ipi_spec_dst = 0;
	}
	/* The reply options IP_RETOPTS builds at the read look at the datagram's route. */
	if (!IPCB(skb)->opt.optlen)
		skb_dst_drop(skb);
}

/* Router Alert */

namespace {

// Drops the reference that ip_ra_control took when the entry was added. It goes through saved_sk,
// because sk was cleared on removal.
void ip_ra_destroy_rcu(rcu_callback *head)
{
	ip_ra_chain *ra = container_of(head, ip_ra_chain, rcu);
	sock_put(ra->saved_sk);
	kfree(ra);
}

} // namespace

// Adds sk to the Router Alert list or takes it off. An entry holds a reference on its socket until
// a grace period after removal, so a receiver walking the list never meets a freed entry or
// socket. Only raw sockets with a protocol other than IPPROTO_RAW qualify.
int ip_ra_control(sock *sk, unsigned char on, void (*destructor)(sock *))
{
	if (sk->type != SOCK_RAW || sk->protocol == IPPROTO_RAW)
		return -EINVAL;
	// Allocated before bottom halves are disabled, as GFP_KERNEL may sleep. A failure is noticed
	// only after the walk, so a duplicate still gets -EADDRINUSE.
	ip_ra_chain *new_ra = on ? static_cast<ip_ra_chain *>(kmalloc(sizeof(ip_ra_chain), GFP_KERNEL)) : nullptr;
	local_bh_disable();
	ip_ra_chain *ra, **rap;
	for (rap = &ip_ra_chain_head; (ra = *rap) != nullptr; rap = &ra->next) {
		if (ra->sk != sk)
			continue;
		if (on) {
			local_bh_enable();
			kfree(new_ra);
			return -EADDRINUSE;
		}
		/* Receive must not find the sock on its way out. */
		ra->sk = nullptr;
		// Only the link to the entry changes; its own next pointer stays, so a reader standing on
		// it can go on.
		rcu_assign_pointer(*rap, ra->next);
		local_bh_enable();
		if (ra->destructor)
			ra->destructor(sk);
		ra->saved_sk = sk;
		call_rcu_sched(&ra->rcu, ip_ra_destroy_rcu);
		return 0;
	}
	// Reached when the allocation failed, and also when a socket that is not on the list is
	// switched off.
	if (!new_ra) {
		local_bh_enable();
		return -ENOBUFS;
	}
	new_ra->sk = sk;
	new_ra->destructor = destructor;
	new_ra->next = nullptr;
	// rap is at the end of the list, so the entry is appended. Its fields are set before this line
	// because readers can see it from here on.
	rcu_assign_pointer(*rap, new_ra);
	sock_hold(sk);
	local_bh_enable();
	return 0;
}

/* The error queue */

void ip_icmp_error(sock *sk, skbuff *skb, int err, __be16 port, u32 info, u8 *payload)
{
	// The clone has a control area of its own for the error record, while the caller keeps its
	// buffer. If no memory is left, the error is not queued.
	skb = skb_clone(skb, GFP_ATOMIC);
	if (!skb)
		return;
	sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	const u8 *icmph = skb->transport_header;
	serr->ee.ee_errno = (u32)err;
	serr->ee.ee_origin = SO_EE_ORIGIN_ICMP;
	serr->ee.ee_type = icmph[0];
	serr->ee.ee_code = icmph[1];
	serr->ee.ee_pad = 0;
	serr->ee.ee_info = info;
	serr->ee.ee_data = 0;
	/* The quoted header follows the 8-byte ICMP header. */
	const iphdr *quoted = reinterpret_cast<const iphdr *>(icmph + 8);
	// Kept as an offset because ip_recv_error looks the address up later, when data has moved on.
	// With a 20-byte outer header it is 20 + 8 + 16 = 44.
	serr->addr_offset = (u16)(reinterpret_cast<const u8 *>(&quoted->daddr) - skb->network_header);
	serr->port = port;
	// Moves data to the quoted payload, which is what the reader receives; the headers before it
	// stay in the buffer for the addresses.
	if (skb_pull(skb, (unsigned)(payload - skb->data))) {
		skb_reset_transport_header(skb);
		if (sock_queue_err_skb(sk, skb) == 0)
			return;
	}
	kfree_skb(skb);
}

// Queues an error that arose on this host, if the socket asked for errors. With no packet to
// quote, a bare header is made just to hold daddr at offset 16, where addr_offset points.
void ip_local_error(sock *sk, int err, __be32 daddr, __be16 port, u32 info)
{
	if (!inet_sk(sk)->recverr)
		return;
	skbuff *skb = alloc_skb(sizeof(iphdr), GFP_ATOMIC);
	if (!skb)
		return;
	skb_put(skb, sizeof(iphdr));
	skb_reset_network_header(skb);
	iphdr *iph = ip_hdr(skb);
	iph->daddr = daddr;
	sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	serr->ee.ee_errno = (u32)err;
	serr->ee.ee_origin = SO_EE_ORIGIN_LOCAL;
	serr->ee.ee_type = 0;
	serr->ee.ee_code = 0;
	serr->ee.ee_pad = 0;
	serr->ee.ee_info = info;
	serr->ee.ee_data = 0;
	serr->addr_offset = (u16)(reinterpret_cast<u8 *>(&iph->daddr) - skb->network_header);
	serr->port = port;
	// No payload is left, so reading this entry copies 0 bytes and delivers only the control data.
	skb_pull(skb, skb->len);
	skb_reset_transport_header(skb);
	if (sock_queue_err_skb(sk, skb))
		kfree_skb(skb);
}

// Delivers one queued error: the payload in the data buffer, the destination of the failed packet
// as the sender address, and the details as an IP_RECVERR message. Returns the bytes copied, or
// -EAGAIN when the queue is empty.
int ip_recv_error(sock *sk, msghdr *msg, int len)
{
	skbuff *skb = skb_dequeue(&sk->error_queue);
	if (!skb)
		return -EAGAIN;
	int copied = (int)skb->len;
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	int err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, copied);
	// The entry has already left the queue, so a failed copy loses this error.
	if (err)
		goto out_free;
	__sock_recv_timestamp(msg, sk, skb);
	{
		sock_exterr_skb *serr = SKB_EXT_ERR(skb);
		if (msg->msg_name) {
			__be32 addr;
			memcpy(&addr, skb->network_header + serr->addr_offset, 4);
			sockaddr_storage ss;
			ss_set_in(ss, addr, serr->port);
			memcpy(msg->msg_name, &ss, 16);
			msg->msg_namelen = 16;
		}
		struct {
			sock_extended_err ee;
			u8 offender[16];
		} errhdr;
		// Applications read this layout: 16 bytes of error details, then 16 for the offender's
		// address.
		static_assert(sizeof(errhdr) == 32);
		errhdr.ee = serr->ee;
		sockaddr_storage ss;
		memset(&ss, 0, sizeof(ss));
		// The offender is the host that sent the ICMP message. A local error has none, and its
		// address stays zero.
		if (serr->ee.ee_origin == SO_EE_ORIGIN_ICMP) {
			ss_set_in(ss, ip_hdr(skb)->saddr);
			if (inet_sk(sk)->cmsg_flags)
				ip_cmsg_recv(msg, skb);
		}
		memcpy(errhdr.offender, &ss, sizeof(errhdr.offender));
		put_cmsg(msg, SOL_IP, IP_RECVERR, sizeof(errhdr), &errhdr);
	}
	msg->msg_flags |= MSG_ERRQUEUE;
	err = copied;
	sock_errqueue_advance(sk);
out_free:
	kfree_skb(skb);
	return err;
}

/* Setting options */

namespace {

/* Options whose value is read as an integer before the lock. */
bool int_option(int optname)
{
	// An option missing from this list reaches its case in do_ip_setsockopt with val still 0, so a
	// new integer option has to be added here too.
	switch (optname) {
	case IP_TOS: case IP_TTL: case IP_HDRINCL: case IP_ROUTER_ALERT: case IP_RECVOPTS: case IP_RETOPTS:
	case IP_PKTINFO: case IP_MTU_DISCOVER: case IP_RECVERR: case IP_RECVTTL: case IP_RECVTOS:
	case IP_FREEBIND: case IP_PASSSEC: case IP_TRANSPARENT: case IP_ORIGDSTADDR: case IP_MINTTL:
	case IP_NODEFRAG: case IP_MULTICAST_TTL: case IP_MULTICAST_LOOP: case IP_MULTICAST_ALL:
	case IP_UNICAST_IF:
		return true;
	}
	return false;
}

void set_cmsg_flag(inet_sock *inet, u16 flag, int val)
{
	if (val)
		inet->cmsg_flags |= flag;
	else
		inet->cmsg_flags &= (u16)~flag;
}

int read_source_req(const group_source_req &greqs, ip_mreq_source &mreqs)
{
	if (ss_family_of(greqs.gsr_group) != 2 || ss_family_of(greqs.gsr_source) != 2)
		return -EADDRNOTAVAIL;
	mreqs.imr_multiaddr = ss_in_addr(greqs.gsr_group);
	// These requests name the interface by index, which the caller hands to ip_mc_source
	// separately.
	mreqs.imr_interface = 0;
	mreqs.imr_sourceaddr = ss_in_addr(greqs.gsr_source);
	return 0;
}

/* add-source and join-source: join the group first (already joined is fine). */
int join_for_source(sock *sk, __be32 group, __be32 ifaddr, int ifindex)
{
	ip_mreqn mreq = {group, ifaddr, ifindex};
	int err = ip_mc_join_group(sk, &mreq);
	return err == -EADDRINUSE ? 0 : err;
}

// Replaces the socket's whole source list for a group. The copy from the user is bounded by
// sysctl_optmem_max before anything is allocated, and the count inside it is not used until it has
// been checked.
int set_msfilter(sock *sk, char *optval, unsigned int optlen)
{
	if (optlen < IP_MSFILTER_SIZE(0))
		return -EINVAL;
	if (optlen > (unsigned)sysctl_optmem_max)
		return -ENOBUFS;
	auto *msf = static_cast<ip_msfilter *>(kmalloc(optlen, GFP_KERNEL));
	if (!msf)
		return -ENOBUFS;
	int err = 0;
	// The count is capped before it goes into IP_MSFILTER_SIZE, so that the size cannot wrap, and
	// then the list it promises must fit in the bytes actually passed.
	if (user_read_block(msf, optval, optlen))
		err = -EFAULT;
	else if (msf->imsf_numsrc >= 0x3ffffffcu || msf->imsf_numsrc > (unsigned)sysctl_igmp_max_msf)
		err = -ENOBUFS;
	else if (IP_MSFILTER_SIZE(msf->imsf_numsrc) > optlen)
		err = -EINVAL;
	else
		err = ip_mc_msfilter(sk, msf, 0);
	kfree(msf);
	return err;
}

// The same request as set_msfilter, but with full-size socket addresses and an interface index. It
// is rewritten into an ip_msfilter of plain IPv4 addresses, and one entry of another family
// refuses the whole list.
int set_group_filter(sock *sk, char *optval, unsigned int optlen)
{
	if (optlen < GROUP_FILTER_SIZE(0))
		return -EINVAL;
	if (optlen > (unsigned)sysctl_optmem_max)
		return -ENOBUFS;
	auto *gsf = static_cast<group_filter *>(kmalloc(optlen, GFP_KERNEL));
	if (!gsf)
		return -ENOBUFS;
	int err = 0;
	// Null until allocated, so the common exit can free it from the earlier errors as well.
	ip_msfilter *msf = nullptr;
	if (user_read_block(gsf, optval, optlen)) {
		err = -EFAULT;
		goto out;
	}
	if (gsf->gf_numsrc >= 0x1ffffffu || gsf->gf_numsrc > (unsigned)sysctl_igmp_max_msf) {
		err = -ENOBUFS;
		goto out;
	}
	if (GROUP_FILTER_SIZE(gsf->gf_numsrc) > optlen) {
		err = -EINVAL;
		goto out;
	}
	// Sized by the count alone, which is why both checks on gf_numsrc have to come before.
	msf = static_cast<ip_msfilter *>(kmalloc(IP_MSFILTER_SIZE(gsf->gf_numsrc), GFP_KERNEL));
	if (!msf) {
		err = -ENOBUFS;
		goto out;
	}
	if (ss_family_of(gsf->gf_group) != 2) {
		err = -EADDRNOTAVAIL;
		goto out;
	}
	msf->imsf_multiaddr = ss_in_addr(gsf->gf_group);
	msf->imsf_interface = 0;
	msf->imsf_fmode = gsf->gf_fmode;
	msf->imsf_numsrc = gsf->gf_numsrc;
	for (unsigned i = 0; i < gsf->gf_numsrc; i++) {
		if (ss_family_of(gsf->gf_slist[i]) != 2) {
			err = -EADDRNOTAVAIL;
			goto out;
		}
		msf->imsf_slist[i] = ss_in_addr(gsf->gf_slist[i]);
	}
	err = ip_mc_msfilter(sk, msf, (int)gsf->gf_interface);
out:
	kfree(msf);
	kfree(gsf);
	return err;
}

// Sets the interface and source address for outgoing multicast. The caller holds the socket lock,
// and nothing is stored until every check has passed.
int set_multicast_if(sock *sk, char *optval, unsigned int optlen)
{
	inet_sock *inet = inet_sk(sk);
	if (is_stream(sk) || optlen < 4)
		return -EINVAL;
	ip_mreqn mreq = {};
	// The length selects the layout: a full ip_mreqn, group plus interface address in 8 bytes, or
	// the interface address alone in 4. A 10-byte value is read as 8, which leaves the index 0.
	size_t want = optlen >= sizeof(ip_mreqn) ? sizeof(ip_mreqn) : optlen >= 8 ? 8 : 4;
	if (want == 4) {
		if (user_read_block(&mreq.imr_address, optval, 4))
			return -EFAULT;
	} else if (user_read_block(&mreq, optval, want)) {
		return -EFAULT;
	}
	net *ns = sock_net(sk);
	if (!mreq.imr_ifindex) {
		// Neither an index nor an address: the choice is cleared, and no device is looked up.
		if (mreq.imr_address == 0) {
			inet->mc_index = 0;
			inet->mc_addr = 0;
			return 0;
		}
		/* Held: only the socket's lock is taken, and the device may be going. */
		net_device *dev = __ip_dev_find(ns, mreq.imr_address, true);
		if (!dev)
			return -EADDRNOTAVAIL;
		mreq.imr_ifindex = dev->ifindex;
		dev_put(dev);
	} else {
		// The lookup only proves that the device exists. The index is kept, not the device, so the
		// reference goes back at once.
		net_device *dev = dev_get_by_index(ns, mreq.imr_ifindex);
		if (!dev)
			return -EADDRNOTAVAIL;
		dev_put(dev);
	}
	// A socket bound to one device cannot send its multicast through another.
	if (sk->bound_ifindex && mreq.imr_ifindex != sk->bound_ifindex)
		return -EINVAL;
	inet->mc_index = mreq.imr_ifindex;
	inet->mc_addr = mreq.imr_address;
	return 0;
}

int set_membership(sock *sk, int optname, char *optval, unsigned int optlen)
{
	// Connection sockets cannot be members of a group.
	if (inet_sk(sk)->is_icsk)
		return -EPROTO;
	if (optlen < 8)
		return -EINVAL;
	ip_mreqn mreq = {};
	// The 8-byte form leaves the interface index 0. Lengths between the two forms are read as the
	// short one.
	if (user_read_block(&mreq, optval, optlen >= sizeof(ip_mreqn) ? sizeof(ip_mreqn) : 8))
		return -EFAULT;
	return optname == IP_ADD_MEMBERSHIP ? ip_mc_join_group(sk, &mreq) : ip_mc_leave_group(sk, &mreq);
}

// Maps four options to one call: the blocking pair edits a list of excluded senders, the
// membership pair a list of included ones, and add tells adding from removing.
int set_source(sock *sk, int optname, char *optval, unsigned int optlen)
{
	if (optlen != sizeof(ip_mreq_source))
		return -EINVAL;
	ip_mreq_source mreqs;
	if (user_read_block(&mreqs, optval, sizeof(mreqs)))
		return -EFAULT;
	int add, omode;
	switch (optname) {
	case IP_BLOCK_SOURCE:
		omode = MCAST_EXCLUDE;
		add = 1;
		break;
	case IP_UNBLOCK_SOURCE:
		omode = MCAST_EXCLUDE;
		add = 0;
		break;
	case IP_ADD_SOURCE_MEMBERSHIP: {
		// The interface is given by address here, so the index passed on is 0.
		int err = join_for_source(sk, mreqs.imr_multiaddr, mreqs.imr_interface, 0);
		if (err)
			return err;
		omode = MCAST_INCLUDE;
		add = 1;
		break;
	}
	default: /* IP_DROP_SOURCE_MEMBERSHIP */
		omode = MCAST_INCLUDE;
		add = 0;
		break;
	}
	return ip_mc_source(add, omode, sk, &mreqs, 0);
}

int set_group(sock *sk, int optname, char *optval, unsigned int optlen)
{
	if (optlen < sizeof(group_req))
		return -EINVAL;
	group_req greq;
	if (user_read_block(&greq, optval, sizeof(greq)))
		return -EFAULT;
	if (ss_family_of(greq.gr_group) != 2)
		return -EINVAL;
	ip_mreqn mreq = {ss_in_addr(greq.gr_group), 0, (int)greq.gr_interface};
	return optname == MCAST_JOIN_GROUP ? ip_mc_join_group(sk, &mreq) : ip_mc_leave_group(sk, &mreq);
}

// The counterpart of set_source for requests that carry socket addresses and an interface index.
// The length must match exactly.
int set_group_source(sock *sk, int optname, char *optval, unsigned int optlen)
{
	if (optlen != sizeof(group_source_req))
		return -EINVAL;
	auto *greqs = static_cast<group_source_req *>(kmalloc(sizeof(group_source_req), GFP_KERNEL));
	if (!greqs)
		return -ENOBUFS;
	int err = user_read_block(greqs, optval, sizeof(*greqs)) ? -EFAULT : 0;
	ip_mreq_source mreqs;
	if (!err)
		err = read_source_req(*greqs, mreqs);
	int ifindex = (int)greqs->gsr_interface;
	kfree(greqs);
	if (err)
		return err;
	int add, omode;
	switch (optname) {
	case MCAST_BLOCK_SOURCE:
		omode = MCAST_EXCLUDE;
		add = 1;
		break;
	case MCAST_UNBLOCK_SOURCE:
		omode = MCAST_EXCLUDE;
		add = 0;
		break;
	case MCAST_JOIN_SOURCE_GROUP:
		// Here the interface is known by index only, so the address is 0.
		err = join_for_source(sk, mreqs.imr_multiaddr, 0, ifindex);
		if (err)
			return err;
		omode = MCAST_INCLUDE;
		add = 1;
		break;
	default: /* MCAST_LEAVE_SOURCE_GROUP */
		omode = MCAST_INCLUDE;
		add = 0;
		break;
	}
	return ip_mc_source(add, omode, sk, &mreqs, ifindex);
}

// Runs under the socket lock. An empty value does not store a null pointer but a record with
// optlen 0, which transmit treats like no options.
int set_options(sock *sk, char *optval, unsigned int optlen)
{
	if (optlen > MAX_IPOPTLEN)
		return -EINVAL;
	ip_options_rec *opt = nullptr;
	int err = ip_options_get_from_user(sock_net(sk), &opt, reinterpret_cast<unsigned char *>(optval), (int)optlen);
	if (err)
		return err;
	inet_sock *inet = inet_sk(sk);
	ip_options_rec *old = inet->inet_opt;
	/* A connection's segments make room for its options, so its MSS follows them; on a
	 * socket of another family, only once it has an IPv4 peer. */
	if (inet->is_icsk && (sk->family == AF_INET || (sk->state != TCP_LISTEN && sk->state != TCP_CLOSE &&
							   sk->peer_addr != LOOPBACK_MARKER))) {
		inet_connection_sock *icsk = inet_csk(sk);
		// Only the difference counts: going from 8 option bytes to 12 takes 8 off the header
		// length and adds 12, and then the MSS is worked out again.
		if (old)
			icsk->icsk_ext_hdr_len -= old->opt.optlen;
		if (opt)
			icsk->icsk_ext_hdr_len += opt->opt.optlen;
		icsk->icsk_sync_mss(sk, icsk->icsk_pmtu_cookie);
	}
	// The new record is complete before it is published. ip_queue_xmit may still be using the old
	// one, so its memory has to wait.
	rcu_assign_pointer(inet->inet_opt, opt);
	if (old)
		call_rcu_sched(&old->rcu, ip_options_free_rcu);
	return 0;
}

// Three stages: the integer value is read, the group and policy options are handled and return,
// and the rest run under the socket lock.
int do_ip_setsockopt(sock *sk, int optname, char *optval, unsigned int optlen)
{
	inet_sock *inet = inet_sk(sk);
	int val = 0;
	if (int_option(optname)) {
		// A buffer of 1 to 3 bytes counts as a single unsigned byte, so -1 needs a full int. With
		// length 0, val stays 0, and options for which that would be wrong test optlen themselves.
		if (optlen >= sizeof(int)) {
			if (user_read_value(val, reinterpret_cast<int *>(optval)))
				return -EFAULT;
		} else if (optlen >= 1) {
			u8 ucval;
			if (user_read_value(ucval, reinterpret_cast<u8 *>(optval)))
				return -EFAULT;
			val = ucval;
		}
	}
	/* The membership options take rtnl_mutex themselves, outside the socket lock. */
	switch (optname) {
	case IP_ADD_MEMBERSHIP:
	case IP_DROP_MEMBERSHIP:
		return set_membership(sk, optname, optval, optlen);
	case IP_UNBLOCK_SOURCE:
	case IP_BLOCK_SOURCE:
	case IP_ADD_SOURCE_MEMBERSHIP:
	case IP_DROP_SOURCE_MEMBERSHIP:
		return set_source(sk, optname, optval, optlen);
	case IP_MSFILTER:
		return set_msfilter(sk, optval, optlen);
	case MCAST_JOIN_GROUP:
	case MCAST_LEAVE_GROUP:
		return set_group(sk, optname, optval, optlen);
	case MCAST_BLOCK_SOURCE:
	case MCAST_UNBLOCK_SOURCE:
	case MCAST_JOIN_SOURCE_GROUP:
	case MCAST_LEAVE_SOURCE_GROUP:
		return set_group_source(sk, optname, optval, optlen);
	case MCAST_MSFILTER:
		return set_group_filter(sk, optval, optlen);
	case IP_IPSEC_POLICY:
	case IP_XFRM_POLICY:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		return xfrm_user_policy(sk, optname, reinterpret_cast<unsigned char *>(optval), (int)optlen);
	}

	// Held until the function returns, on the error paths too.
	guard<sock_lock> g(sk);
	switch (optname) {
	case IP_OPTIONS:
		return set_options(sk, optval, optlen);
	case IP_PKTINFO:
		set_cmsg_flag(inet, IP_CMSG_PKTINFO, val);
		return 0;
	case IP_RECVTTL:
		set_cmsg_flag(inet, IP_CMSG_TTL, val);
		return 0;
	case IP_RECVTOS:
		set_cmsg_flag(inet, IP_CMSG_TOS, val);
		return 0;
	case IP_RECVOPTS:
		set_cmsg_flag(inet, IP_CMSG_RECVOPTS, val);
		return 0;
	case IP_RETOPTS:
		set_cmsg_flag(inet, IP_CMSG_RETOPTS, val);
		return 0;
	case IP_PASSSEC:
		set_cmsg_flag(inet, IP_CMSG_PASSSEC, val);
		return 0;
	case IP_ORIGDSTADDR:
		set_cmsg_flag(inet, IP_CMSG_ORIGDSTADDR, val);
		return 0;
	case IP_TOS:
		if (is_stream(sk)) {
			// The low two bits of a stream's TOS carry congestion notification and belong to the
			// transport. Setting 0x13 while tos is 0x02 gives 0x10 | 0x02 = 0x12.
			val &= ~3;
			val |= inet->tos & 3;
		}
		if (inet->tos != (u8)val) {
			inet->tos = (u8)val;
			// The priority follows the TOS bits: 0x12 selects entry 9. The cached route is dropped
			// because the TOS is part of its lookup key.
			sk->priority = ip_tos2prio[(val & 0x1e) >> 1];
			sk_dst_reset(sk);
		}
		return 0;
	case IP_TTL:
		if (optlen < 1)
			return -EINVAL;
		// -1 returns the choice to ip_select_ttl, which takes the route's hop limit or the
		// default. 0 is refused.
		if (val != -1 && (val < 1 || val > 255))
			return -EINVAL;
		inet->uc_ttl = (s16)val;
		return 0;
	case IP_HDRINCL:
		if (sk->type != SOCK_RAW)
			return -ENOPROTOOPT;
		inet->hdrincl = val ? 1 : 0;
		return 0;
	case IP_NODEFRAG:
		if (sk->type != SOCK_RAW)
			return -ENOPROTOOPT;
		inet->nodefrag = val ? 1 : 0;
		return 0;
	case IP_MTU_DISCOVER:
		// The cast turns negative values into large ones, so one comparison covers both ends.
		if ((unsigned)val > IP_PMTUDISC_PROBE)
			return -EINVAL;
		inet->pmtudisc = (u8)val;
		return 0;
	case IP_RECVERR:
		inet->recverr = val ? 1 : 0;
		// Errors queued before the switch-off are discarded.
		if (!val)
			skb_queue_purge(&sk->error_queue);
		return 0;
	case IP_MULTICAST_TTL:
		if (is_stream(sk) || optlen < 1)
			return -EINVAL;
		// -1 asks for the default of 1, which keeps multicast on the local network.
		if (val == -1)
			val = 1;
		if ((unsigned)val > 255)
			return -EINVAL;
		inet->mc_ttl = (u8)val;
		return 0;
	case IP_MULTICAST_LOOP:
		if (optlen < 1)
			return -EINVAL;
		inet->mc_loop = val ? 1 : 0;
		return 0;
	case IP_UNICAST_IF: {
		if (optlen != sizeof(int))
			return -EINVAL;
		// The index travels in network byte order: on a little-endian machine, interface 3 arrives
		// as 0x03000000.
		int ifindex = (int)ntohl((u32)val);
		if (ifindex == 0) {
			inet->uc_index = 0;
			return 0;
		}
		net_device *dev = dev_get_by_index(sock_net(sk), ifindex);
		if (!dev)
			return -EADDRNOTAVAIL;
		dev_put(dev);
		// A socket bound to a device already has its interface, so only clearing the choice is
		// allowed.
		if (sk->bound_ifindex)
			return -EINVAL;
		inet->uc_index = ifindex;
		return 0;
	}
	case IP_MULTICAST_IF:
		return set_multicast_if(sk, optval, optlen);
	case IP_ROUTER_ALERT:
		return ip_ra_control(sk, val ? 1 : 0, nullptr);
	case IP_FREEBIND:
		if (optlen < 1)
			return -EINVAL;
		inet->freebind = val ? 1 : 0;
		return 0;
	case IP_TRANSPARENT:
		// Only switching it on needs a capability; any process may switch it off.
		if (val && !capable(CAP_NET_RAW) && !capable(CAP_NET_ADMIN))
			return -EPERM;
		if (optlen < 1)
			return -EINVAL;
		inet->transparent = val ? 1 : 0;
		return 0;
	case IP_MINTTL:
		if (optlen < 1)
			return -EINVAL;
		if ((unsigned)val > 255)
			return -EINVAL;
		inet->min_ttl = (u8)val;
		return 0;
	case IP_MULTICAST_ALL:
		if (optlen < 1)
			return -EINVAL;
		if (val != 0 && val != 1)
			return -EINVAL;
		inet->mc_all = val ? 1 : 0;
		return 0;
	}
	return -ENOPROTOOPT;
}

} // namespace

int ip_setsockopt(sock *sk, int level, int optname, char *optval, unsigned int optlen)
{
	if (level != SOL_IP)
		return -ENOPROTOOPT;
	int err = do_ip_setsockopt(sk, optname, optval, optlen);
	// An option unknown here is offered to netfilter, after the first lock has been released. The
	// three exceptions keep their own -ENOPROTOOPT.
	if (err == -ENOPROTOOPT && optname != IP_HDRINCL && optname != IP_IPSEC_POLICY && optname != IP_XFRM_POLICY) {
		guard<sock_lock> g(sk);
		err = nf_setsockopt(sk, 2, optname, optval, optlen);
	}
	return err;
}

/* Reading options */

namespace {

/* An integer value: one byte for a short buffer when it fits, else up to 4. */
int put_int_option(int val, int len, char *optval, int *optlen)
{
	// A buffer of 1 to 3 bytes gets one byte if the value fits: TTL 64 into 2 bytes writes 1 byte
	// and reports length 1. A value of -1 or 300 takes the path below and is cut to the buffer's
	// length.
	if (len < (int)sizeof(int) && len > 0 && val >= 0 && val <= 255) {
		u8 ucval = (u8)val;
		if (user_write_value(1, optlen) || user_write_value(ucval, reinterpret_cast<u8 *>(optval)))
			return -EFAULT;
		return 0;
	}
	len = len < (int)sizeof(int) ? len : (int)sizeof(int);
	if (user_write_value(len, optlen) || user_write_block(optval, &val, (size_t)len))
		return -EFAULT;
	return 0;
}

// Works on a stack copy, so that ip_options_undo does not disturb the record the socket sends
// with, and the user's memory is written after the lock is gone.
int get_options(sock *sk, char *optval, int *optlen, int len)
{
	options_buf opt;
	memset(&opt, 0, sizeof(opt));
	{
		guard<sock_lock> g(sk);
		if (ip_options_rec *inet_opt = inet_sk(sk)->inet_opt)
			memcpy(&opt.rec(), inet_opt, sizeof(ip_options_rec) + inet_opt->opt.optlen);
	}
	if (opt.rec().opt.optlen == 0)
		return user_write_value(0, optlen);
	ip_options_undo(&opt.rec().opt);
	// A short buffer gets the first bytes only, and the length reported is what was written.
	len = len < opt.rec().opt.optlen ? len : opt.rec().opt.optlen;
	if (user_write_value(len, optlen) || user_write_block(optval, opt.rec().data, (size_t)len))
		return -EFAULT;
	return 0;
}

// Reports the wanted control data of a stream, which has no per-packet messages to carry it. The
// values come from fields of the socket, and optval serves as the control buffer.
int get_pktoptions(sock *sk, char *optval, int *optlen, int len)
{
	if (!is_stream(sk))
		return -ENOPROTOOPT;
	inet_sock *inet = inet_sk(sk);
	msghdr msg = {};
	msg.msg_control = optval;
	msg.msg_controllen = (size_t)len;
	if (inet->cmsg_flags & IP_CMSG_PKTINFO) {
		in_pktinfo info = {inet->mc_index, sk->local_addr, sk->local_addr};
		put_cmsg(&msg, SOL_IP, IP_PKTINFO, sizeof(info), &info);
	}
	if (inet->cmsg_flags & IP_CMSG_TTL) {
		int hlim = inet->mc_ttl;
		put_cmsg(&msg, SOL_IP, IP_TTL, sizeof(hlim), &hlim);
	}
	if (inet->cmsg_flags & IP_CMSG_TOS) {
		int tos = inet->rcv_tos;
		put_cmsg(&msg, SOL_IP, IP_TOS, sizeof(tos), &tos);
	}
	// put_cmsg lowers msg_controllen by what it uses, so the difference is the space filled: 100
	// given and 60 left reports 40.
	len -= (int)msg.msg_controllen;
	return user_write_value(len, optlen);
}

// The fixed part is read first, as it names the group asked for; ip_mc_msfget then writes the
// answer to the same user buffer.
int get_msfilter(sock *sk, char *optval, int *optlen, int len)
{
	if (len < (int)IP_MSFILTER_SIZE(0))
		return -EINVAL;
	ip_msfilter msf;
	if (user_read_block(&msf, optval, IP_MSFILTER_SIZE(0)))
		return -EFAULT;
	return ip_mc_msfget(sk, &msf, reinterpret_cast<ip_msfilter *>(optval), optlen);
}

int get_group_filter(sock *sk, char *optval, int *optlen, int len)
{
	if (len < (int)GROUP_FILTER_SIZE(0))
		return -EINVAL;
	auto *gsf = static_cast<group_filter *>(kmalloc(GROUP_FILTER_SIZE(0), GFP_KERNEL));
	if (!gsf)
		return -ENOMEM;
	int err = user_read_block(gsf, optval, GROUP_FILTER_SIZE(0))
			  ? -EFAULT
			  : ip_mc_gsfget(sk, gsf, reinterpret_cast<group_filter *>(optval), optlen);
	kfree(gsf);
	return err;
}

// Lists and option blocks have helpers of their own and return first. The others set val under the
// lock, and put_int_option writes it out afterwards.
int do_ip_getsockopt(sock *sk, int optname, char *optval, int *optlen)
{
	inet_sock *inet = inet_sk(sk);
	int len;
	if (user_read_value(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	switch (optname) {
	case IP_OPTIONS:
		return get_options(sk, optval, optlen, len);
	case IP_PKTOPTIONS:
		return get_pktoptions(sk, optval, optlen, len);
	case IP_MSFILTER:
		return get_msfilter(sk, optval, optlen, len);
	case MCAST_MSFILTER:
		return get_group_filter(sk, optval, optlen, len);
	}
	int val;
	{
		guard<sock_lock> g(sk);
		switch (optname) {
		case IP_PKTINFO:
			val = (inet->cmsg_flags & IP_CMSG_PKTINFO) != 0;
			break;
		case IP_RECVTTL:
			val = (inet->cmsg_flags & IP_CMSG_TTL) != 0;
			break;
		case IP_RECVTOS:
			val = (inet->cmsg_flags & IP_CMSG_TOS) != 0;
			break;
		case IP_RECVOPTS:
			val = (inet->cmsg_flags & IP_CMSG_RECVOPTS) != 0;
			break;
		case IP_RETOPTS:
			val = (inet->cmsg_flags & IP_CMSG_RETOPTS) != 0;
			break;
		case IP_PASSSEC:
			val = (inet->cmsg_flags & IP_CMSG_PASSSEC) != 0;
			break;
		case IP_ORIGDSTADDR:
			val = (inet->cmsg_flags & IP_CMSG_ORIGDSTADDR) != 0;
			break;
		case IP_TOS:
			val = inet->tos;
			break;
		case IP_TTL:
			// Reports the default in place of -1, without looking at a hop limit the route may
			// have.
			val = inet->uc_ttl == -1 ? sysctl_ip_default_ttl : inet->uc_ttl;
			break;
		case IP_HDRINCL:
			val = inet->hdrincl;
			break;
		case IP_NODEFRAG:
			val = inet->nodefrag;
			break;
		case IP_MTU_DISCOVER:
			val = inet->pmtudisc;
			break;
		case IP_MTU: {
			dst_cache_entry *dst = sk->dst_cache;
			// Without a cached route there is no path to measure, hence -ENOTCONN and not 0.
			val = dst ? (int)dst_mtu(dst) : 0;
			if (!val)
				return -ENOTCONN;
			break;
		}
		case IP_RECVERR:
			val = inet->recverr;
			break;
		case IP_MULTICAST_TTL:
			val = inet->mc_ttl;
			break;
		case IP_MULTICAST_LOOP:
			val = inet->mc_loop;
			break;
		case IP_UNICAST_IF:
			// The same byte order as on setting, so a value read can be written back as it is.
			val = (int)htonl((u32)inet->uc_index);
			break;
		case IP_MULTICAST_IF: {
			__be32 addr = inet->mc_addr;
			// This one is an address and not a number, so it bypasses put_int_option, which could
			// shorten it to a single byte.
			len = len < 4 ? len : 4;
			if (user_write_value(len, optlen) || user_write_block(optval, &addr, (size_t)len))
				return -EFAULT;
			return 0;
		}
		case IP_FREEBIND:
			val = inet->freebind;
			break;
		case IP_TRANSPARENT:
			val = inet->transparent;
			break;
		case IP_MINTTL:
			val = inet->min_ttl;
			break;
		case IP_MULTICAST_ALL:
			val = inet->mc_all;
			break;
		default:
			return -ENOPROTOOPT;
		}
	}
	return put_int_option(val, len, optval, optlen);
}

} // namespace

int ip_getsockopt(sock *sk, int level, int optname, char *optval, int *optlen)
{
	if (level != SOL_IP)
		return -EOPNOTSUPP;
	int err = do_ip_getsockopt(sk, optname, optval, optlen);
	// IP_PKTOPTIONS stays out, as its -ENOPROTOOPT means that the socket is not a stream.
	if (err == -ENOPROTOOPT && optname != IP_PKTOPTIONS) {
		// Read again because do_ip_getsockopt keeps its copy to itself. The length netfilter
		// leaves here goes back to the user only on success.
		int len;
		if (user_read_value(len, optlen))
			return -EFAULT;
		{
			guard<sock_lock> g(sk);
			err = nf_getsockopt(sk, 2, optname, optval, &len);
		}
		if (err >= 0 && user_write_value(len, optlen))
			err = -EFAULT;
	}
	return err;
}
