/*
 * Server transports over kernel sockets: "udp" (one socket for every
 * client's datagrams), "tcp" (a listener and one temporary transport per
 * connection, records marked as in RFC 5531 section 11) and "tcp-bc"
 * (the backchannel of a client connection, with no socket of its own).
 *
 * The socket callbacks run in the receive path: they only set flags and
 * enqueue. A TCP record may take many receives; its pages wait in the
 * svc_sock between them. Every record marker comes from the peer: a
 * fragment that would take the record past the service's message size
 * closes the connection before a byte of it is read.
 */
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcsock.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/xprt.h>
#include <net/sunrpc/stats.h>
#include <net/scm.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <net/udp.h>
#include <asm/page.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/sched/core.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/gfp.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/interrupt.h>
#include <qarno/ip_sockopt.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tcp_sockopt.h>

// Moves RPC messages between sockets and the pages of a server's requests. A socket callback sets
// a flag such as SVCX_DATA and enqueues the transport; the receive and accept operations clear
// their flag before they touch the socket and set it again while more work may wait, so that no
// arrival is missed. Received bytes land in rq_pages and are shaped into rq_arg; replies leave
// through svc_send_xdr. svc_setup_socket ties a socket to its transport, and detaching undoes this
// before the transport is freed.
static constexpr int IPV6_V6ONLY_OPT = 26, IPV6_RECVPKTINFO_OPT = 49, IPV6_PKTINFO_TYPE = 50;
static constexpr int SOL_IPV6_LEVEL = 41;
static constexpr int SIOCINQ_CMD = 0x467F;

extern svc_transport_class svc_udp_class, svc_tcp_class, svc_tcp_bc_class;

static svc_sock *svc_sock_of(svc_xprt *xprt) { return container_of(xprt, svc_sock, sk_xprt); }

/* An IPv6 packet-info record: the local address and the interface. */
struct in6_pktinfo_rec {
	u8 ipi6_addr[16];
	int ipi6_ifindex;
};
static_assert(sizeof(in6_pktinfo_rec) == 20);

static void svc_release_skb(svc_rqst *rqstp)
{
	/* datagrams are copied into the request's pages: nothing is held */
	rqstp->rq_xprt_ctxt = nullptr;
}

/* Sends head, pages and tail of xdr in one message: the bytes sent. */
static int svc_send_xdr(socket *sock, msghdr *msg, xdr_buf *xdr)
{
	static constexpr unsigned NVEC = RPCSVC_MAXPAGES + 2;
	/* one thread sends on a transport at a time (the send mutex), but threads of other transports may */
	kvec *vec = static_cast<kvec *>(kmalloc(NVEC * sizeof(kvec), GFP_KERNEL));
	if (!vec)
		return -ENOMEM;
	size_t n = 0, total = 0;
	if (xdr->head.iov_len) {
		vec[n++] = {xdr->head.iov_base, xdr->head.iov_len};
		total += xdr->head.iov_len;
	}
	// page_base may lie past the first page. With 4096-byte pages, a base of 5000 and 6000 bytes
	// start at pages[1], offset 904: the chunks are 4096 - 904 = 3192 bytes and then 2808 from
	// offset 0.
	unsigned base = xdr->page_base, left = xdr->page_len;
	page **pp = xdr->pages + (base >> PAGE_SHIFT);
	base &= ~PAGE_MASK;
	// The last slot is kept for the tail. Page data that finds no slot is not counted in total, so
	// the result is then smaller than the length of xdr.
	while (left && n < NVEC - 1) {
		unsigned chunk = PAGE_SIZE - base < left ? PAGE_SIZE - base : left;
		vec[n++] = {static_cast<char *>(page_address(*pp)) + base, chunk};
		total += chunk;
		left -= chunk;
		base = 0;
		pp++;
	}
	if (xdr->tail.iov_len) {
		vec[n++] = {xdr->tail.iov_base, xdr->tail.iov_len};
		total += xdr->tail.iov_len;
	}
	// A full socket must not block a server thread, and a closed one must not raise SIGPIPE. What
	// does not fit shows up as a short count or an error.
	msg->msg_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
	int len = kernel_sendmsg(sock, msg, vec, n, total);
	kfree(vec);
	return len;
}

/*
 * Sends the reply in one message: for UDP to the request's peer, from the
 * address the request came to. The result is the bytes sent.
 */
static int svc_sendto(svc_rqst *rqstp, xdr_buf *xdr)
{
	svc_sock *svsk = svc_sock_of(rqstp->rq_xprt);
	socket *sock = svsk->sk_sock;
	msghdr msg = {};
	union {
		cmsghdr hdr;
		u8 buf[CMSG_SPACE(sizeof(in6_pktinfo_rec))];
	} cmsg = {};
	// Only a datagram needs a destination. The control message sets the source to the local
	// address that svc_udp_get_dest_address stored, because a client may ignore a reply from
	// another address than the one it called.
	if (sock->type == SOCK_DGRAM) {
		msg.msg_name = &rqstp->rq_addr;
		msg.msg_namelen = rqstp->rq_addrlen;
		const sockaddr *local = reinterpret_cast<const sockaddr *>(&rqstp->rq_daddr);
		if (local->sa_family == AF_INET) {
			in_pktinfo pki = {};
			pki.ipi_spec_dst = reinterpret_cast<const sockaddr_in *>(local)->sin_addr.s_addr;
			cmsg.hdr.cmsg_level = SOL_IP;
			cmsg.hdr.cmsg_type = IP_PKTINFO;
			cmsg.hdr.cmsg_len = CMSG_LEN(sizeof(pki));
			memcpy(cmsg.buf + sizeof(cmsghdr), &pki, sizeof(pki));
			msg.msg_control = cmsg.buf;
			msg.msg_controllen = CMSG_SPACE(sizeof(pki));
		} else if (local->sa_family == AF_INET6) {
			in6_pktinfo_rec pki = {};
			memcpy(pki.ipi6_addr, &reinterpret_cast<const sockaddr_in6 *>(local)->sin6_addr, 16);
			cmsg.hdr.cmsg_level = SOL_IPV6_LEVEL;
			cmsg.hdr.cmsg_type = IPV6_PKTINFO_TYPE;
			cmsg.hdr.cmsg_len = CMSG_LEN(sizeof(pki));
			memcpy(cmsg.buf + sizeof(cmsghdr), &pki, sizeof(pki));
			msg.msg_control = cmsg.buf;
			msg.msg_controllen = CMSG_SPACE(sizeof(pki));
		}
	}
	return svc_send_xdr(sock, &msg, xdr);
}

// Sends xdr as it stands. Unlike svc_tcp_sendto it writes no record marker and does not close the
// transport after a short send, so both are up to the caller.
int svc_stream_sendto(svc_xprt *xprt, xdr_buf *xdr)
{
	msghdr msg = {};
	return svc_send_xdr(svc_sock_of(xprt)->sk_sock, &msg, xdr);
}

// Writes family, protocol, address and port as one line of text. For IPv6 the address comes from
// xpt_local, which must be filled in before the call, as svc_addsock does.
static int svc_one_sock_name(svc_sock *svsk, char *buf, int remaining)
{
	const sock *sk = svsk->sk_sk;
	const char *proto_name = sk->protocol == IPPROTO_UDP ? "udp" : "tcp";
	int len;
	switch (sk->family) {
	case PF_INET: {
		u32 addr = sk->local_addr;
		len = snprintf(buf, remaining, "ipv4 %s %pI4 %d\n", proto_name, &addr, sk->local_port);
		break;
	}
	case PF_INET6: {
		const sockaddr_in6 *sin6 = reinterpret_cast<const sockaddr_in6 *>(&svsk->sk_xprt.xpt_local);
		len = snprintf(buf, remaining, "ipv6 %s %pI6 %d\n", proto_name, &sin6->sin6_addr, sk->local_port);
		break;
	}
	default:
		len = snprintf(buf, remaining, "*unknown-%d*\n", sk->family);
	}
	// snprintf returns the length the whole text needs, so remaining or more means it was cut.
	if (len >= remaining) {
		*buf = '\0';
		return -ENAMETOOLONG;
	}
	return len;
}

/* Socket callbacks: mark the work, queue the transport, wake whoever sleeps on the sock. */
static void svc_wake_sk(sock *sk)
{
	wait_queue_head *wq = sk_sleep(sk);
	if (wq && waitqueue_active(wq))
		wake_up_interruptible(wq);
}

// user_data is null once svc_sock_detach has run, and a late call then only wakes sleepers. The
// flag is set before the enqueue, because it tells the thread that picks up the transport what to
// do.
static void svc_data_ready(sock *sk, int)
{
	svc_sock *svsk = static_cast<svc_sock *>(sk->user_data);
	if (svsk) {
		set_bit(SVCX_DATA, &svsk->sk_xprt.xpt_flags);
		svc_xprt_enqueue(&svsk->sk_xprt);
	}
	svc_wake_sk(sk);
}

// Sets no flag: the transport is queued so that its has_wspace operation can be asked again.
static void svc_write_space(sock *sk)
{
	svc_sock *svsk = static_cast<svc_sock *>(sk->user_data);
	if (svsk)
		svc_xprt_enqueue(&svsk->sk_xprt);
	svc_wake_sk(sk);
}

static void svc_tcp_write_space(sock *sk)
{
	socket *sock = sk->socket;
	// Passes once the free space is at least half of what is queued. With sndbuf 90000, 60000
	// queued leaves 30000 >= 30000 and passes; 66000 queued leaves 24000 < 33000 and does not. The
	// transport is enqueued either way.
	if (sock && sk->sndbuf - sk->wmem_queued >= sk->wmem_queued / 2)
		clear_bit(SOCKETF_NOSPACE, &sock->flags);
	svc_write_space(sk);
}

static void svc_tcp_listen_data_ready(sock *sk, int)
{
	svc_sock *svsk = static_cast<svc_sock *>(sk->user_data);
	if (sk->state == TCP_LISTEN) {
		if (svsk) {
			set_bit(SVCX_CONN, &svsk->sk_xprt.xpt_flags);
			svc_xprt_enqueue(&svsk->sk_xprt);
		} else {
			printk("svc: socket %p: no user data\n", sk);
		}
	}
	svc_wake_sk(sk);
}

// Installed on connections and not on listeners, so a change of state means that the connection is
// going away, and the transport is queued to be closed.
static void svc_tcp_state_change(sock *sk)
{
	svc_sock *svsk = static_cast<svc_sock *>(sk->user_data);
	if (!svsk) {
		printk("svc: socket %p: no user data\n", sk);
	} else {
		set_bit(SVCX_CLOSE, &svsk->sk_xprt.xpt_flags);
		svc_xprt_enqueue(&svsk->sk_xprt);
	}
	svc_wake_sk(sk);
}

// The sizes are doubled because the socket counts its bookkeeping against them as well as the
// data. write_space is called since a larger buffer may let a waiting transport go on; in
// svc_udp_init that is already svc_write_space, so the transport must be initialised by then.
static void svc_sock_setbufsize(socket *sock, unsigned snd, unsigned rcv)
{
	::sock *sk = sock->sk;
	lock_sock(sk);
	sk->sndbuf = snd * 2;
	sk->rcvbuf = rcv * 2;
	sk->write_space(sk);
	release_sock(sk);
}

/* The local address of a datagram from its packet-info control message: false for any other. */
static bool svc_udp_get_dest_address(svc_rqst *rqstp, const cmsghdr *cmh)
{
	if (cmh->cmsg_level == SOL_IP && cmh->cmsg_type == IP_PKTINFO &&
	    cmh->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
		in_pktinfo pki;
		memcpy(&pki, cmh + 1, sizeof(pki));
		sockaddr_in *daddr = reinterpret_cast<sockaddr_in *>(&rqstp->rq_daddr);
		memset(daddr, 0, sizeof(*daddr));
		daddr->sin_family = AF_INET;
		// svc_sendto uses this as the source address of the reply.
		daddr->sin_addr.s_addr = pki.ipi_spec_dst;
		rqstp->rq_daddrlen = sizeof(sockaddr_in);
		return true;
	}
	if (cmh->cmsg_level == SOL_IPV6_LEVEL && cmh->cmsg_type == IPV6_PKTINFO_TYPE &&
	    cmh->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo_rec))) {
		in6_pktinfo_rec pki;
		memcpy(&pki, cmh + 1, sizeof(pki));
		sockaddr_in6 *daddr = reinterpret_cast<sockaddr_in6 *>(&rqstp->rq_daddr);
		memset(daddr, 0, sizeof(*daddr));
		daddr->sin6_family = AF_INET6;
		memcpy(&daddr->sin6_addr, pki.ipi6_addr, 16);
		rqstp->rq_daddrlen = sizeof(sockaddr_in6);
		return true;
	}
	return false;
}

/* The argument buffer's shape for len bytes read from the first request page on. */
static void svc_shape_arg(svc_rqst *rqstp, unsigned len)
{
	xdr_buf *arg = &rqstp->rq_arg;
	arg->len = len;
	arg->page_base = 0;
	arg->head.iov_base = page_address(rqstp->rq_pages[0]);
	// With 4096-byte pages, 4096 bytes fill just the head and the reply starts at rq_pages[1].
	// 10000 bytes give a head of 4096 and a page_len of 5904 on two more pages, so the reply
	// starts at rq_pages[3], clear of the argument.
	if (len <= PAGE_SIZE) {
		arg->head.iov_len = len;
		arg->page_len = 0;
		rqstp->rq_respages = rqstp->rq_pages + 1;
	} else {
		arg->head.iov_len = PAGE_SIZE;
		arg->page_len = len - PAGE_SIZE;
		rqstp->rq_respages = rqstp->rq_pages + 1 + ((arg->page_len + PAGE_SIZE - 1) >> PAGE_SHIFT);
	}
	arg->tail.iov_len = 0;
	rqstp->rq_next_page = rqstp->rq_respages + 1;
}

/* A receive vector over whole request pages for bytes [0, total), starting at byte from. */
static unsigned svc_fill_vec(svc_rqst *rqstp, unsigned from, unsigned total)
{
	// With 4096-byte pages, from = 5000 and total = 9000 skip page 0, take 3192 bytes at offset
	// 904 of page 1 and 808 bytes of page 2: two vectors for the 4000 missing bytes. A total of 0
	// gives none.
	unsigned npages = (total + PAGE_SIZE - 1) >> PAGE_SHIFT, n = 0;
	for (unsigned i = 0; i < npages; i++) {
		unsigned start = i << PAGE_SHIFT, end = start + PAGE_SIZE < total ? start + PAGE_SIZE : total;
		if (end <= from)
			continue;
		unsigned s = start < from ? from : start;
		rqstp->rq_vec[n].iov_base = static_cast<char *>(page_address(rqstp->rq_pages[i])) + (s - start);
		rqstp->rq_vec[n].iov_len = end - s;
		n++;
	}
	return n;
}

static int svc_udp_recvfrom(svc_rqst *rqstp)
{
	svc_sock *svsk = svc_sock_of(rqstp->rq_xprt);
	svc_server *serv = svsk->sk_xprt.xpt_server;
	// The flag is set by svc_sock_update_bufs, but the resize waits for a server thread, as it
	// takes the socket lock. The buffers get a full message for each thread and three more.
	if (test_and_clear_bit(SVCX_CHNGBUF, &svsk->sk_xprt.xpt_flags))
		svc_sock_setbufsize(svsk->sk_sock, (serv->sv_nrthreads + 3) * serv->sv_max_mesg,
				    (serv->sv_nrthreads + 3) * serv->sv_max_mesg);

	// Cleared before the read, so that a datagram arriving later sets it again through
	// svc_data_ready. Clearing it after the read could wipe out that signal.
	clear_bit(SVCX_DATA, &svsk->sk_xprt.xpt_flags);
	union {
		cmsghdr hdr;
		u8 buf[32];
	} cmsg;
	/* a datagram is read into the pages past the one the reply needs: at most the message size */
	unsigned maxlen = serv->sv_max_mesg;
	unsigned nvec = svc_fill_vec(rqstp, 0, maxlen);
	msghdr msg = {};
	msg.msg_name = &rqstp->rq_addr;
	msg.msg_namelen = sizeof(rqstp->rq_addr);
	msg.msg_control = cmsg.buf;
	msg.msg_controllen = sizeof(cmsg.buf);
	int len = kernel_recvmsg(svsk->sk_sock, &msg, rqstp->rq_vec, nvec, maxlen, MSG_DONTWAIT);
	if (len < 0) {
		// After a real error other datagrams may still be queued, so a thread reads again; after
		// -EAGAIN the next arrival sets the flag.
		if (len != -EAGAIN)
			set_bit(SVCX_DATA, &svsk->sk_xprt.xpt_flags);
		return 0;
	}
	rqstp->rq_addrlen = msg.msg_namelen;
	// More datagrams may be waiting, and only another read can tell. Set this early, the flag also
	// covers the drops below.
	set_bit(SVCX_DATA, &svsk->sk_xprt.xpt_flags);
	if (msg.msg_flags & MSG_TRUNC) {
		/* longer than a request may be */
		return 0;
	}
	rqstp->rq_prot = IPPROTO_UDP;
	/* the control buffer is consumed as it is filled: what is left is what was not written */
	const cmsghdr *cmh = sizeof(cmsg.buf) - msg.msg_controllen >= sizeof(cmsghdr) ? &cmsg.hdr : nullptr;
	// Without the local address the reply could leave from the wrong one, so the request is
	// dropped.
	if (!cmh || !svc_udp_get_dest_address(rqstp, cmh)) {
		if (net_ratelimit())
			printk(KERN_WARNING "svc: received unknown control message %d/%d; dropping RPC reply datagram\n",
			       cmh ? cmh->cmsg_level : -1, cmh ? cmh->cmsg_type : -1);
		return 0;
	}
	rqstp->rq_xprt_hlen = 0;
	svc_shape_arg(rqstp, len);
	if (serv->sv_stats)
		serv->sv_stats->netudpcnt++;
	return len;
}

static int svc_udp_sendto(svc_rqst *rqstp)
{
	int error = svc_sendto(rqstp, &rqstp->rq_res);
	if (error == -ECONNREFUSED)
		/* an ICMP error on an earlier datagram: try once more */
		error = svc_sendto(rqstp, &rqstp->rq_res);
	return error;
}

static void svc_udp_prep_reply_hdr(svc_rqst *) {}

static int svc_udp_has_wspace(svc_xprt *xprt)
{
	svc_sock *svsk = svc_sock_of(xprt);
	svc_server *serv = xprt->xpt_server;
	unsigned long required;
	// Set before the space is measured, so that space freed in the meantime is noticed by the
	// write-space side.
	set_bit(SOCKETF_NOSPACE, &svsk->sk_sock->flags);
	// Counts the replies already promised and one more of full size, and the test below asks for
	// twice that: with nothing reserved and sv_max_mesg 32768, 65536 bytes must be free. After a
	// shutdown of sending the space counts as 0 and the answer is no.
	required = __atomic_load_n(&xprt->xpt_reserved, __ATOMIC_RELAXED) + serv->sv_max_mesg;
	::sock *sk = svsk->sk_sk;
	long wspace = (sk->shutdown & SEND_SHUTDOWN) ? 0 : sk->sndbuf - sk_wmem_alloc_get(sk);
	if (wspace < 0 || (unsigned long)wspace < 2 * required)
		return 0;
	clear_bit(SOCKETF_NOSPACE, &svsk->sk_sock->flags);
	return 1;
}

static svc_xprt *svc_udp_accept(svc_xprt *)
{
	BUG();
	return nullptr;
}

static void svc_udp_init(svc_sock *svsk, svc_server *serv)
{
	svc_xprt_init(sock_net(svsk->sk_sk), &svc_udp_class, &svsk->sk_xprt, serv);
	// One socket serves many clients, so it must not keep the address mapping of a single peer.
	clear_bit(SVCX_CACHE_AUTH, &svsk->sk_xprt.xpt_flags);
	svsk->sk_sk->data_ready = svc_data_ready;
	svsk->sk_sk->write_space = svc_write_space;
	svc_sock_setbufsize(svsk->sk_sock, 3 * serv->sv_max_mesg, 3 * serv->sv_max_mesg);
	// Datagrams may have come in before the callbacks were installed, so a first read is forced;
	// SVCX_CHNGBUF makes that read size the buffers by the number of threads.
	set_bit(SVCX_DATA, &svsk->sk_xprt.xpt_flags);
	set_bit(SVCX_CHNGBUF, &svsk->sk_xprt.xpt_flags);
	// Asks for the packet-info record, without which svc_udp_recvfrom drops the datagram.
	int one = 1;
	switch (svsk->sk_sk->family) {
	case AF_INET:
		kernel_setsockopt(svsk->sk_sock, SOL_IP, IP_PKTINFO, reinterpret_cast<char *>(&one), sizeof(one));
		break;
	case AF_INET6:
		kernel_setsockopt(svsk->sk_sock, SOL_IPV6_LEVEL, IPV6_RECVPKTINFO_OPT, reinterpret_cast<char *>(&one),
				  sizeof(one));
		break;
	default:
		BUG();
	}
}

static svc_xprt *svc_tcp_accept(svc_xprt *xprt)
{
	svc_sock *svsk = svc_sock_of(xprt);
	svc_server *serv = svsk->sk_xprt.xpt_server;
	socket *sock = svsk->sk_sock;
	if (!sock)
		return nullptr;
	// Cleared before the accept and set again after a success, as more connections may be waiting;
	// when there was none, the next arrival sets it.
	clear_bit(SVCX_CONN, &svsk->sk_xprt.xpt_flags);
	socket *newsock = nullptr;
	int err = kernel_accept(sock, &newsock, O_NONBLOCK);
	if (err < 0) {
		if (err == -ENOMEM)
			printk(KERN_WARNING "%s: no more sockets!\n", serv->sv_name);
		else if (err != -EAGAIN && net_ratelimit())
			printk(KERN_WARNING "%s: accept failed (err %d)!\n", serv->sv_name, -err);
		return nullptr;
	}
	set_bit(SVCX_CONN, &svsk->sk_xprt.xpt_flags);

	sockaddr_storage addr;
	int slen = sizeof(addr);
	err = kernel_getpeername(newsock, reinterpret_cast<sockaddr *>(&addr), &slen);
	if (err < 0) {
		if (net_ratelimit())
			printk(KERN_WARNING "%s: peername failed (err %d)!\n", serv->sv_name, -err);
		sock_release(newsock);
		return nullptr;
	}
	newsock->sk->sndtimeo = HZ * 30;
	// Anonymous keeps svc_setup_socket from registering the port a second time for the connection.
	// If it fails, the new socket still belongs to this function, which releases it.
	svc_sock *newsvsk = svc_setup_socket(serv, newsock, SVC_SOCK_ANONYMOUS | SVC_SOCK_TEMPORARY);
	if (IS_ERR(newsvsk)) {
		sock_release(newsock);
		return nullptr;
	}
	memcpy(&newsvsk->sk_xprt.xpt_remote, &addr, slen);
	newsvsk->sk_xprt.xpt_remotelen = slen;
	sockaddr_storage local;
	int llen = sizeof(local);
	if (kernel_getsockname(newsock, reinterpret_cast<sockaddr *>(&local), &llen) < 0)
		llen = 2;
	memcpy(&newsvsk->sk_xprt.xpt_local, &local, llen);
	newsvsk->sk_xprt.xpt_locallen = llen;
	if (serv->sv_stats)
		serv->sv_stats->nettcpconn++;
	return &newsvsk->sk_xprt;
}

/* Pages of a partly received record, held in the svc_sock between receives. */
static unsigned svc_sock_held_pages(const svc_sock *svsk)
{
	return (svsk->sk_datalen + PAGE_SIZE - 1) >> PAGE_SHIFT;
}

// Moves the pages of an unfinished record back into the request and frees the pages they replace,
// so that new bytes follow the old ones directly. The page count comes from sk_datalen, which must
// not change between save and restore.
static void svc_tcp_restore_pages(svc_sock *svsk, svc_rqst *rqstp)
{
	unsigned npages = svc_sock_held_pages(svsk);
	for (unsigned i = 0; i < npages; i++) {
		if (rqstp->rq_pages[i])
			put_page(rqstp->rq_pages[i]);
		BUG_ON(svsk->sk_pages[i] == nullptr);
		rqstp->rq_pages[i] = svsk->sk_pages[i];
		svsk->sk_pages[i] = nullptr;
	}
	rqstp->rq_arg.head.iov_base = page_address(rqstp->rq_pages[0]);
}

// The request's slots are emptied, or both owners would put the same page. sk_datalen must already
// count the bytes just received, or the last of their pages would stay behind.
static void svc_tcp_save_pages(svc_sock *svsk, svc_rqst *rqstp)
{
	unsigned npages = svc_sock_held_pages(svsk);
	for (unsigned i = 0; i < npages; i++) {
		svsk->sk_pages[i] = rqstp->rq_pages[i];
		rqstp->rq_pages[i] = nullptr;
	}
}

static void svc_tcp_clear_pages(svc_sock *svsk)
{
	unsigned npages = svc_sock_held_pages(svsk);
	for (unsigned i = 0; i < npages; i++) {
		if (svsk->sk_pages[i]) {
			put_page(svsk->sk_pages[i]);
			svsk->sk_pages[i] = nullptr;
		}
	}
	// Reset only after the loop, because the page count is worked out from sk_datalen.
	svsk->sk_tcplen = 0;
	svsk->sk_datalen = 0;
}

// The marker is kept in network order. 0x80000064, for example, is a last fragment of 100 bytes:
// the top bit marks the last one and the other 31 bits are the length.
static u32 svc_sock_reclen(const svc_sock *svsk) { return ntohl(svsk->sk_reclen) & RPC_FRAGMENT_SIZE_MASK; }
static bool svc_sock_final_rec(const svc_sock *svsk) { return ntohl(svsk->sk_reclen) & RPC_LAST_STREAM_FRAGMENT; }

// Makes the next receive start with a new marker. sk_datalen stays as it is, since the record may
// go on in another fragment. With four bytes or fewer queued there is at most a marker to read,
// and the arrival of the rest sets SVCX_DATA.
static void svc_tcp_fragment_received(svc_sock *svsk)
{
	int inq = 0;
	if (kernel_sock_ioctl(svsk->sk_sock, SIOCINQ_CMD, (unsigned long)&inq) < 0 || inq > 4)
		set_bit(SVCX_DATA, &svsk->sk_xprt.xpt_flags);
	svsk->sk_tcplen = 0;
	svsk->sk_reclen = 0;
}

static int svc_recvfrom(svc_rqst *rqstp, kvec *iov, int nr, int buflen)
{
	svc_sock *svsk = svc_sock_of(rqstp->rq_xprt);
	msghdr msg = {};
	msg.msg_flags = MSG_DONTWAIT;
	return kernel_recvmsg(svsk->sk_sock, &msg, iov, nr, buflen, msg.msg_flags);
}

/* Reads what is missing of the marker; then the fragment's length, or -EAGAIN for "not yet", or an error. */
static int svc_tcp_recv_record(svc_sock *svsk, svc_rqst *rqstp)
{
	svc_server *serv = svsk->sk_xprt.xpt_server;
	// sk_tcplen counts the marker's bytes too. If 2 of them came last time, 2 more are read in
	// behind them; from 4 on the marker is complete and this step is skipped.
	if (svsk->sk_tcplen < sizeof(u32)) {
		unsigned want = sizeof(u32) - svsk->sk_tcplen;
		kvec iov = {reinterpret_cast<char *>(&svsk->sk_reclen) + svsk->sk_tcplen, want};
		int len = svc_recvfrom(rqstp, &iov, 1, want);
		if (len < 0)
			return len;
		svsk->sk_tcplen += len;
		if ((unsigned)len < want)
			return -EAGAIN;
		/* the fragment and what the record already holds, in 64 bits: neither may wrap */
		u64 total = (u64)svc_sock_reclen(svsk) + svsk->sk_datalen;
		// At this point sk_datalen holds earlier fragments only, so the test bounds the whole
		// record and with it the pages that svc_tcp_recvfrom fills.
		if (total > serv->sv_max_mesg) {
			if (net_ratelimit())
				printk(KERN_NOTICE "RPC: fragment too large: %d\n", svc_sock_reclen(svsk));
			set_bit(SVCX_CLOSE, &svsk->sk_xprt.xpt_flags);
			return -EAGAIN;
		}
	}
	return svc_sock_reclen(svsk);
}

/* A record whose direction word says REPLY: a backchannel reply for the client's transport. */
static int receive_cb_reply(svc_sock *svsk, svc_rqst *rqstp)
{
	rpc_xprt *bc_xprt = svsk->sk_xprt.xpt_bc_xprt;
	__be32 *p = static_cast<__be32 *>(rqstp->rq_arg.head.iov_base);
	__be32 xid = p[0], calldir = p[1];
	/* the client transport's lock: its receive list changes under the client's own callbacks */
	guard<bh_disabled> g;
	rpc_rqst *req = bc_xprt ? xprt_lookup_rqst(bc_xprt, xid) : nullptr;
	if (!req) {
		printk(KERN_NOTICE "%s: Got unrecognized reply: calldir 0x%x xpt_bc_xprt %p xid %08x\n",
		       "receive_cb_reply", ntohl(calldir), bc_xprt, ntohl(xid));
		return -EAGAIN;
	}
	memcpy(&req->rq_private_buf, &req->rq_rcv_buf, sizeof(xdr_buf));
	xdr_buf *dst = &req->rq_private_buf;
	kvec *src = &rqstp->rq_arg.head;
	// A reply whose head is larger than the client's is not copied, and the waiting request is not
	// completed.
	if (dst->head.iov_len < src->iov_len)
		return -EAGAIN;
	memcpy(dst->head.iov_base, src->iov_base, src->iov_len);
	xprt_complete_rqst(req->rq_task, rqstp->rq_arg.len);
	// Makes svc_tcp_recvfrom return 0, so that no call is served for this record.
	rqstp->rq_arg.len = 0;
	return 0;
}

// Goes on with the current record and returns its length once the last fragment is complete,
// otherwise 0. Between calls sk_reclen holds the marker, sk_tcplen the bytes read of this fragment
// with its marker, and sk_datalen the bytes of the whole record so far.
static int svc_tcp_recvfrom(svc_rqst *rqstp)
{
	svc_sock *svsk = svc_sock_of(rqstp->rq_xprt);
	svc_server *serv = svsk->sk_xprt.xpt_server;
	clear_bit(SVCX_DATA, &svsk->sk_xprt.xpt_flags);

	int len = svc_tcp_recv_record(svsk, rqstp);
	if (len < 0) {
		if (len == -EAGAIN)
			return 0;
		goto err_other;
	}
	{
		if (svsk->sk_datalen)
			svc_tcp_restore_pages(svsk, rqstp);
		else
			rqstp->rq_arg.head.iov_base = page_address(rqstp->rq_pages[0]);

		unsigned base = svsk->sk_datalen;
		// A fragment of 1000 bytes with sk_tcplen 304 has 300 bytes in, so 1000 - (304 - 4) = 700
		// are still wanted. An empty fragment wants 0 and skips the read.
		unsigned want = svc_sock_reclen(svsk) - (svsk->sk_tcplen - sizeof(u32));
		unsigned nvec = svc_fill_vec(rqstp, base, base + want);
		rqstp->rq_respages = &rqstp->rq_pages[(base + want + PAGE_SIZE - 1) >> PAGE_SHIFT];
		rqstp->rq_next_page = rqstp->rq_respages + 1;

		len = want ? svc_recvfrom(rqstp, rqstp->rq_vec, nvec, want) : 0;
		if (len >= 0) {
			svsk->sk_tcplen += len;
			svsk->sk_datalen += len;
		}
		// The record is unfinished: bytes of this fragment are missing, or another fragment
		// follows. An error lands here too, since a negative len taken as unsigned does not equal
		// want; the pages thus go back to the svc_sock before the error is handled, and
		// svc_tcp_clear_pages can free them.
		if ((unsigned)len != want || !svc_sock_final_rec(svsk)) {
			svc_tcp_save_pages(svsk, rqstp);
			if (len < 0 && len != -EAGAIN)
				goto err_delete;
			if ((unsigned)len == want)
				svc_tcp_fragment_received(svsk);
			return 0;
		}
		// Too short for the transaction id and the direction word read below. The pages belong to
		// the request at this point, so sk_datalen is zeroed to keep svc_tcp_clear_pages from
		// looking for them.
		if (svsk->sk_datalen < 8) {
			svsk->sk_datalen = 0;
			goto err_delete;
		}

		svc_shape_arg(rqstp, svsk->sk_datalen);
		rqstp->rq_respages = &rqstp->rq_pages[(svsk->sk_datalen + PAGE_SIZE - 1) >> PAGE_SHIFT];
		rqstp->rq_next_page = rqstp->rq_respages + 1;
		rqstp->rq_xprt_ctxt = nullptr;
		rqstp->rq_prot = IPPROTO_TCP;
		rqstp->rq_xprt_hlen = 0;

		__be32 *p = static_cast<__be32 *>(rqstp->rq_arg.head.iov_base);
		// The second word is the direction: 0 is a call, and any other value is handled as a
		// backchannel reply.
		if (p[1] != 0) {
			len = receive_cb_reply(svsk, rqstp);
			/* a backchannel reply is never a call of ours: the thread waits again */
			if (len < 0)
				rqstp->rq_arg.len = 0;
		}
		// The pages stay with the request, so the svc_sock holds nothing when the next record
		// starts.
		svsk->sk_datalen = 0;
		svc_tcp_fragment_received(svsk);
		svc_xprt_copy_addrs(rqstp, &svsk->sk_xprt);
		if (serv->sv_stats)
			serv->sv_stats->nettcpcnt++;
		return rqstp->rq_arg.len;
	}

err_delete:
err_other:
	printk(KERN_NOTICE "%s: recvfrom returned errno %d\n", svsk->sk_xprt.xpt_server->sv_name, -len);
	set_bit(SVCX_CLOSE, &svsk->sk_xprt.xpt_flags);
	return 0;
}

static int svc_tcp_sendto(svc_rqst *rqstp)
{
	xdr_buf *xbufp = &rqstp->rq_res;
	// The length leaves out the marker itself, whose 4 bytes svc_tcp_prep_reply_hdr reserved: a
	// reply of 124 bytes in all gets 0x80000078.
	u32 reclen = htonl(RPC_LAST_STREAM_FRAGMENT | (u32)(xbufp->len - 4));
	memcpy(xbufp->head.iov_base, &reclen, 4);
	int sent = svc_sendto(rqstp, &rqstp->rq_res);
	// After a partial reply the peer would take the next marker for data of this record, so the
	// stream cannot be used again and is closed.
	if (sent != (int)xbufp->len) {
		printk(KERN_NOTICE "rpc-srv/tcp: %s: %s %d when sending %d bytes - shutting down socket\n",
		       rqstp->rq_xprt->xpt_server->sv_name, sent < 0 ? "got error" : "sent only", sent, xbufp->len);
		set_bit(SVCX_CLOSE, &rqstp->rq_xprt->xpt_flags);
		svc_xprt_enqueue(rqstp->rq_xprt);
		sent = -EAGAIN;
	}
	return sent;
}

/* A zero word at the start of the reply, where sendto writes the record marker. */
static void svc_tcp_prep_reply_hdr(svc_rqst *rqstp)
{
	kvec *resv = &rqstp->rq_res.head;
	memset(static_cast<char *>(resv->iov_base) + resv->iov_len, 0, 4);
	resv->iov_len += 4;
}

static int svc_tcp_has_wspace(svc_xprt *xprt)
{
	svc_sock *svsk = svc_sock_of(xprt);
	// A listener sends no replies, so it needs no room.
	if (test_bit(SVCX_LISTENER, &xprt->xpt_flags))
		return 1;
	svc_server *serv = xprt->xpt_server;
	long required = __atomic_load_n(&xprt->xpt_reserved, __ATOMIC_RELAXED) + serv->sv_max_mesg;
	::sock *sk = svsk->sk_sk;
	if (sk->sndbuf - sk->wmem_queued >= required)
		return 1;
	set_bit(SOCKETF_NOSPACE, &svsk->sk_sock->flags);
	return 0;
}

static void svc_tcp_init(svc_sock *svsk, svc_server *serv)
{
	::sock *sk = svsk->sk_sk;
	svc_xprt_init(sock_net(sk), &svc_tcp_class, &svsk->sk_xprt, serv);
	// A connection has one peer, so the transport can keep that peer's address mapping.
	set_bit(SVCX_CACHE_AUTH, &svsk->sk_xprt.xpt_flags);
	// The state decides the role, which is why svc_create_socket listens before it calls
	// svc_setup_socket.
	if (sk->state == TCP_LISTEN) {
		set_bit(SVCX_LISTENER, &svsk->sk_xprt.xpt_flags);
		sk->data_ready = svc_tcp_listen_data_ready;
		set_bit(SVCX_CONN, &svsk->sk_xprt.xpt_flags);
	} else {
		sk->state_change = svc_tcp_state_change;
		sk->data_ready = svc_data_ready;
		sk->write_space = svc_tcp_write_space;
		svsk->sk_reclen = 0;
		svsk->sk_tcplen = 0;
		svsk->sk_datalen = 0;
		memset(&svsk->sk_pages[0], 0, sizeof(svsk->sk_pages));
		int one = 1;
		kernel_setsockopt(svsk->sk_sock, SOL_TCP, TCP_NODELAY, reinterpret_cast<char *>(&one), sizeof(one));
		// Data may have arrived before the callbacks were installed, so a first read is forced. A
		// close may have been missed in the same way; the state is therefore checked after
		// state_change is in place.
		set_bit(SVCX_DATA, &svsk->sk_xprt.xpt_flags);
		if (sk->state != TCP_ESTABLISHED)
			set_bit(SVCX_CLOSE, &svsk->sk_xprt.xpt_flags);
	}
}

// Only marks the permanent sockets; svc_udp_recvfrom does the resizing on its next run.
void svc_sock_update_bufs(svc_server *serv)
{
	guard<bh_disabled> g;
	svc_sock *svsk;
	list_for_each_entry(svsk, &serv->sv_permsocks, sk_xprt.xpt_list)
		set_bit(SVCX_CHNGBUF, &svsk->sk_xprt.xpt_flags);
}

// Ties sock to a new transport. On an error, returned as ERR_PTR, sock still belongs to the
// caller: registering the port is the last step that can fail and comes before sock is changed. On
// success svc_sock_free releases it.
svc_sock *svc_setup_socket(svc_server *serv, socket *sock, int flags)
{
	svc_sock *svsk = static_cast<svc_sock *>(kmalloc(sizeof(*svsk), GFP_KERNEL | __GFP_ZERO));
	if (!svsk)
		return static_cast<svc_sock *>(ERR_PTR(-ENOMEM));
	::sock *inet = sock->sk;
	if (!(flags & SVC_SOCK_ANONYMOUS)) {
		int err = svc_register(serv, sock_net(inet), inet->family, inet->protocol, inet->local_port);
		if (err < 0) {
			kfree(svsk);
			return static_cast<svc_sock *>(ERR_PTR(err));
		}
	}
	inet->user_data = svsk;
	svsk->sk_sock = sock;
	svsk->sk_sk = inet;
	// Saved before the init functions replace them, for svc_sock_detach to put back.
	svsk->sk_ostate = inet->state_change;
	svsk->sk_odata = inet->data_ready;
	svsk->sk_owspace = inet->write_space;
	if (sock->type == SOCK_DGRAM) {
		svc_udp_init(svsk, serv);
	} else {
		/* room for a full request and reply in both directions */
		svc_sock_setbufsize(svsk->sk_sock, 4 * serv->sv_max_mesg, 4 * serv->sv_max_mesg);
		// Runs after the buffers are sized: until then write_space is the socket's own and cannot
		// enqueue a transport that is not initialised yet.
		svc_tcp_init(svsk, serv);
	}
	return svsk;
}

// Adopts a socket that user space opened. The file reference from sockfd_lookup is dropped here on
// failure and by svc_sock_free after a success. The module reference is taken after the other
// checks, so only a failed svc_setup_socket has to give it back.
int svc_addsock(svc_server *serv, const int fd, char *name_return, const size_t len)
{
	int err = 0;
	socket *so = sockfd_lookup(fd, &err);
	if (!so)
		return err;
	if (so->sk->family != PF_INET && so->sk->family != PF_INET6)
		err = -EAFNOSUPPORT;
	else if (so->sk->protocol != IPPROTO_TCP && so->sk->protocol != IPPROTO_UDP)
		err = -EPROTONOSUPPORT;
	else if (so->state > SS_UNCONNECTED)
		err = -EISCONN;
	else if (!try_module_get(THIS_MODULE))
		err = -ENOENT;
	svc_sock *svsk = nullptr;
	if (!err) {
		svsk = svc_setup_socket(serv, so, 0);
		if (IS_ERR(svsk)) {
			module_put(THIS_MODULE);
			err = PTR_ERR(svsk);
			svsk = nullptr;
		}
	}
	if (err) {
		fput(so->file);
		return err;
	}
	sockaddr_storage addr;
	int salen = sizeof(addr);
	if (kernel_getsockname(svsk->sk_sock, reinterpret_cast<sockaddr *>(&addr), &salen) == 0) {
		memcpy(&svsk->sk_xprt.xpt_local, &addr, salen);
		svsk->sk_xprt.xpt_locallen = salen;
	}
	clear_bit(SVCX_TEMP, &svsk->sk_xprt.xpt_flags);
	svc_add_new_perm_xprt(serv, &svsk->sk_xprt);
	return svc_one_sock_name(svsk, name_return, len);
}

static svc_xprt *svc_create_socket(svc_server *serv, int protocol, net *ns, sockaddr *sin, int len, int flags)
{
	int type = protocol == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
	int family = sin->sa_family;
	if (family != AF_INET && family != AF_INET6)
		return static_cast<svc_xprt *>(ERR_PTR(-EINVAL));
	(void)ns;
	socket *sock = nullptr;
	int error = sock_create_kern(family, type, protocol, &sock);
	if (error < 0)
		return static_cast<svc_xprt *>(ERR_PTR(error));
	if (family == PF_INET6) {
		int one = 1;
		/* IPv4 clients are served by IPv4 sockets only */
		kernel_setsockopt(sock, SOL_IPV6_LEVEL, IPV6_V6ONLY_OPT, reinterpret_cast<char *>(&one), sizeof(one));
	}
	// Lets a restarted server bind its port while old connections are still in TIME_WAIT.
	if (type == SOCK_STREAM)
		sock->sk->reuse = 1;
	error = kernel_bind(sock, sin, len);
	if (error < 0)
		goto bummer;
	{
		sockaddr_storage addr;
		int newlen = sizeof(addr);
		// Asked after the bind, so that a port the kernel chose is the one recorded.
		error = kernel_getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &newlen);
		if (error < 0)
			goto bummer;
		if (protocol == IPPROTO_TCP) {
			error = kernel_listen(sock, 64);
			if (error < 0)
				goto bummer;
		}
		svc_sock *svsk = svc_setup_socket(serv, sock, flags);
		if (IS_ERR(svsk)) {
			error = PTR_ERR(svsk);
			goto bummer;
		}
		memcpy(&svsk->sk_xprt.xpt_local, &addr, newlen);
		svsk->sk_xprt.xpt_locallen = newlen;
		return &svsk->sk_xprt;
	}
bummer:
	sock_release(sock);
	return static_cast<svc_xprt *>(ERR_PTR(error));
}

static svc_xprt *svc_udp_create(svc_server *serv, net *ns, sockaddr *sa, int salen, int flags)
{
	return svc_create_socket(serv, IPPROTO_UDP, ns, sa, salen, flags);
}

static svc_xprt *svc_tcp_create(svc_server *serv, net *ns, sockaddr *sa, int salen, int flags)
{
	return svc_create_socket(serv, IPPROTO_TCP, ns, sa, salen, flags);
}

// Puts the original callbacks back before user_data is cleared; a callback of this file that runs
// after that finds null and leaves the transport alone.
static void svc_sock_detach(svc_xprt *xprt)
{
	svc_sock *svsk = svc_sock_of(xprt);
	::sock *sk = svsk->sk_sk;
	sk->state_change = svsk->sk_ostate;
	sk->data_ready = svsk->sk_odata;
	sk->write_space = svsk->sk_owspace;
	sk->user_data = nullptr;
	svc_wake_sk(sk);
}

static void svc_tcp_sock_detach(svc_xprt *xprt)
{
	svc_sock *svsk = svc_sock_of(xprt);
	svc_sock_detach(xprt);
	// Only a connection can hold pages of an unfinished record or have a peer to disconnect.
	if (!test_bit(SVCX_LISTENER, &xprt->xpt_flags)) {
		svc_tcp_clear_pages(svsk);
		kernel_sock_shutdown(svsk->sk_sock, SHUT_RDWR);
	}
}

static void svc_sock_free(svc_xprt *xprt)
{
	svc_sock *svsk = svc_sock_of(xprt);
	// A socket from svc_addsock belongs to its file, and dropping the file releases it; one
	// without a file is released directly.
	if (svsk->sk_sock->file)
		fput(svsk->sk_sock->file);
	else
		sock_release(svsk->sk_sock);
	kfree(svsk);
}

// Makes a transport with no socket: sk_sock and sk_sk stay null from the zeroed allocation, so
// operations that use them must not be called on it. sv_bc_xprt lets the server find it.
static svc_xprt *svc_bc_create_socket(svc_server *serv, int, net *ns, sockaddr *, int, int)
{
	svc_sock *svsk = static_cast<svc_sock *>(kmalloc(sizeof(*svsk), GFP_KERNEL | __GFP_ZERO));
	if (!svsk)
		return static_cast<svc_xprt *>(ERR_PTR(-ENOMEM));
	svc_xprt *xprt = &svsk->sk_xprt;
	svc_xprt_init(ns, &svc_tcp_bc_class, xprt, serv);
	serv->sv_bc_xprt = xprt;
	return xprt;
}

static svc_xprt *svc_bc_tcp_create(svc_server *serv, net *ns, sockaddr *sa, int salen, int flags)
{
	return svc_bc_create_socket(serv, IPPROTO_TCP, ns, sa, salen, flags);
}

static void svc_bc_tcp_sock_detach(svc_xprt *) {}

static void svc_bc_sock_free(svc_xprt *xprt)
{
	if (xprt)
		kfree(svc_sock_of(xprt));
}

static const svc_xprt_operations svc_udp_ops = {
	.xpo_create = svc_udp_create,
	.xpo_accept = svc_udp_accept,
	.xpo_has_wspace = svc_udp_has_wspace,
	.xpo_recvfrom = svc_udp_recvfrom,
	.xpo_prep_reply_hdr = svc_udp_prep_reply_hdr,
	.xpo_sendto = svc_udp_sendto,
	.xpo_release_rqst = svc_release_skb,
	.xpo_detach = svc_sock_detach,
	.xpo_free = svc_sock_free,
};

static const svc_xprt_operations svc_tcp_ops = {
	.xpo_create = svc_tcp_create,
	.xpo_accept = svc_tcp_accept,
	.xpo_has_wspace = svc_tcp_has_wspace,
	.xpo_recvfrom = svc_tcp_recvfrom,
	.xpo_prep_reply_hdr = svc_tcp_prep_reply_hdr,
	.xpo_sendto = svc_tcp_sendto,
	.xpo_release_rqst = svc_release_skb,
	.xpo_detach = svc_tcp_sock_detach,
	.xpo_free = svc_sock_free,
};

// The null slots mean that generic code must not accept, receive or send through this transport.
// Replies still get room for the TCP record marker, as they travel over a TCP connection.
static const svc_xprt_operations svc_tcp_bc_ops = {
	.xpo_create = svc_bc_tcp_create,
	.xpo_accept = nullptr,
	.xpo_has_wspace = nullptr,
	.xpo_recvfrom = nullptr,
	.xpo_prep_reply_hdr = svc_tcp_prep_reply_hdr,
	.xpo_sendto = nullptr,
	.xpo_release_rqst = nullptr,
	.xpo_detach = svc_bc_tcp_sock_detach,
	.xpo_free = svc_bc_sock_free,
};

// The limit is low because a UDP message must fit in one datagram of less than 64 KiB, while a TCP
// record may span many segments.
svc_transport_class svc_udp_class = {
	.xcl_name = "udp", .xcl_owner = THIS_MODULE, .xcl_ops = &svc_udp_ops, .xcl_list = {}, .xcl_max_payload = 32768,
};
svc_transport_class svc_tcp_class = {
	.xcl_name = "tcp", .xcl_owner = THIS_MODULE, .xcl_ops = &svc_tcp_ops, .xcl_list = {}, .xcl_max_payload = 1048576,
};
svc_transport_class svc_tcp_bc_class = {
	.xcl_name = "tcp-bc", .xcl_owner = THIS_MODULE, .xcl_ops = &svc_tcp_bc_ops, .xcl_list = {},
	.xcl_max_payload = 1048576,
};

void svc_init_xprt_sock()
{
	svc_reg_xprt_class(&svc_tcp_class);
	svc_reg_xprt_class(&svc_udp_class);
	svc_reg_xprt_class(&svc_tcp_bc_class);
}

void svc_cleanup_xprt_sock()
{
	svc_unreg_xprt_class(&svc_tcp_class);
	svc_unreg_xprt_class(&svc_udp_class);
	svc_unreg_xprt_class(&svc_tcp_bc_class);
}
