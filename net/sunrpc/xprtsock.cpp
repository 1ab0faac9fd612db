/*
 * RPC transports over kernel sockets: UDP, TCP with record marking, and
 * stream sockets of the local family. Sockets are made and connected by
 * a worker on rpciod; replies arrive in the socket's data-ready callback
 * (software interrupt), are matched to their request by XID and copied
 * into the request's private receive buffer.
 *
 * Everything read from the socket is the peer's: a record marker's
 * length is judged before it is used (below 8 or a record beyond the
 * largest payload closes the connection), and copies never exceed the
 * private buffer's capacity.
 */
#include "xprtsock_internal.h"

#include <net/ip.h>
#include <net/sock.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcsock.h>
#include <net/sunrpc/xprt.h>
#include <net/tcp.h>
#include <net/udp.h>
#include <net/af_unix.h>
#include <net/net_namespace.h>
#include <qarno/bug.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/kernel.h>
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include <qarno/netif.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uio.h>

using xprt_lock = guard<bh_disabled>;

// Delays in jiffies. XS_TCP_LINGER_TO is how long a closing connection may take before the connect
// worker aborts it; the two XS_TCP reconnect delays bound the back-off in xs_connect.
constexpr unsigned long XS_TCP_LINGER_TO = 15 * HZ;
constexpr unsigned long XS_BIND_TO = 60 * HZ;
constexpr unsigned long XS_UDP_REEST_TO = 2 * HZ;
constexpr unsigned long XS_TCP_INIT_REEST_TO = 3 * HZ;
constexpr unsigned long XS_TCP_MAX_REEST_TO = 300 * HZ;
constexpr unsigned long XS_IDLE_DISC_TO = 300 * HZ;
constexpr size_t RPC_MAX_UDP_PAYLOAD = 64384;
// The largest length that the 31 bits of a record marker can hold. One fragment cannot exceed it,
// but the sum over a record's fragments can.
constexpr size_t RPC_MAX_STREAM_PAYLOAD = 2147483647;
// An XID and a direction word. As both lie within one fragment, xs_tcp_read_calldir can count from
// the fragment's start.
constexpr unsigned int RPC_MIN_FRAGMENT = 8;

// Waits grow by 5 s each time, and 5 + 5 * 5 = 30 s is also the maximum, so a whole series lasts
// 30 s.
static const rpc_timeout xs_udp_default_timeout = {
	.to_initval = 5 * HZ, .to_maxval = 30 * HZ, .to_increment = 5 * HZ, .to_retries = 5, .to_exponential = 0,
};
// With no increment the retries do not lengthen the deadline: 60 + 0 * 2 = 60 s.
static const rpc_timeout xs_tcp_default_timeout = {
	.to_initval = 60 * HZ, .to_maxval = 60 * HZ, .to_increment = 0, .to_retries = 2, .to_exponential = 0,
};
static const rpc_timeout xs_local_default_timeout = {
	.to_initval = 10 * HZ, .to_maxval = 10 * HZ, .to_increment = 0, .to_retries = 2, .to_exponential = 0,
};

// Valid just for transports allocated at the size of xs_transport, as xs_setup_xprt does.
xs_transport *xs_of(rpc_xprt *xprt) { return container_of(xprt, xs_transport, xprt); }

static void xs_set_bit(rpc_xprt *xprt, unsigned bit) { __atomic_fetch_or(&xprt->state, 1ul << bit, __ATOMIC_SEQ_CST); }
static void xs_clear_bit(rpc_xprt *xprt, unsigned bit) { __atomic_fetch_and(&xprt->state, ~(1ul << bit), __ATOMIC_SEQ_CST); }
static bool xs_test_bit(rpc_xprt *xprt, unsigned bit) { return __atomic_load_n(&xprt->state, __ATOMIC_SEQ_CST) & (1ul << bit); }
static bool xs_test_and_clear_bit(rpc_xprt *xprt, unsigned bit)
{
	return __atomic_fetch_and(&xprt->state, ~(1ul << bit), __ATOMIC_SEQ_CST) & (1ul << bit);
}
// Tells whether the flag was set, so that one shortage is reported once.
static bool xs_sock_flag_test_and_clear(socket *sock, int bit)
{
	return __atomic_fetch_and(&sock->flags, ~(1ul << bit), __ATOMIC_SEQ_CST) & (1ul << bit);
}

/* Address strings. */

static void xs_free_peer_addresses(rpc_xprt *xprt)
{
	// The protocol and netid entries point to string literals and must not be freed. The others
	// are set to null, so a second call does no harm.
	for (int i = 0; i < RPC_DISPLAY_MAX; i++)
		if (i != RPC_DISPLAY_PROTO && i != RPC_DISPLAY_NETID) {
			kfree(xprt->address_strings[i]);
			xprt->address_strings[i] = nullptr;
		}
}

// Runs at set-up and again when the port becomes known, so the old strings are freed first. Port
// 2049 gives "2049" and, padded to four places, " 801".
static void xs_format_common_peer_ports(rpc_xprt *xprt)
{
	sockaddr *sap = reinterpret_cast<sockaddr *>(&xprt->addr);
	char buf[128];
	kfree(xprt->address_strings[RPC_DISPLAY_PORT]);
	snprintf(buf, sizeof(buf), "%u", rpc_get_port(sap));
	xprt->address_strings[RPC_DISPLAY_PORT] = kstrdup(buf, GFP_KERNEL);
	kfree(xprt->address_strings[RPC_DISPLAY_HEX_PORT]);
	snprintf(buf, sizeof(buf), "%4hx", rpc_get_port(sap));
	xprt->address_strings[RPC_DISPLAY_HEX_PORT] = kstrdup(buf, GFP_KERNEL);
}

// Fills the display strings from xprt->addr, which must be set before. Protocol and netid are
// stored as pointers, not copied, so the caller has to pass strings that outlive the transport.
static void xs_format_peer_addresses(rpc_xprt *xprt, const char *protocol, const char *netid)
{
	sockaddr *sap = reinterpret_cast<sockaddr *>(&xprt->addr);
	char buf[128];
	switch (sap->sa_family) {
	case AF_LOCAL: {
		const char *path = reinterpret_cast<sockaddr_un *>(sap)->sun_path;
		xprt->address_strings[RPC_DISPLAY_ADDR] = kstrdup(path, GFP_KERNEL);
		xprt->address_strings[RPC_DISPLAY_HEX_ADDR] = kstrdup(path, GFP_KERNEL);
		break;
	}
	case AF_INET:
		rpc_ntop(sap, buf, sizeof(buf));
		xprt->address_strings[RPC_DISPLAY_ADDR] = kstrdup(buf, GFP_KERNEL);
		snprintf(buf, sizeof(buf), "%08x", ntohl(reinterpret_cast<sockaddr_in *>(sap)->sin_addr.s_addr));
		xprt->address_strings[RPC_DISPLAY_HEX_ADDR] = kstrdup(buf, GFP_KERNEL);
		break;
	case AF_INET6:
		rpc_ntop(sap, buf, sizeof(buf));
		xprt->address_strings[RPC_DISPLAY_ADDR] = kstrdup(buf, GFP_KERNEL);
		snprintf(buf, sizeof(buf), "%pi6", &reinterpret_cast<sockaddr_in6 *>(sap)->sin6_addr);
		xprt->address_strings[RPC_DISPLAY_HEX_ADDR] = kstrdup(buf, GFP_KERNEL);
		break;
	}
	xprt->address_strings[RPC_DISPLAY_PROTO] = protocol;
	xprt->address_strings[RPC_DISPLAY_NETID] = netid;
	if (sap->sa_family == AF_LOCAL) {
		xprt->address_strings[RPC_DISPLAY_PORT] = kstrdup("0", GFP_KERNEL);
		xprt->address_strings[RPC_DISPLAY_HEX_PORT] = kstrdup("   0", GFP_KERNEL);
	} else {
		xs_format_common_peer_ports(xprt);
	}
}

// Called once the server's port has been found; the display strings have to follow the address.
static void xs_set_port(rpc_xprt *xprt, unsigned short port)
{
	rpc_set_port(reinterpret_cast<sockaddr *>(&xprt->addr), port);
	xs_format_common_peer_ports(xprt);
}

static void xs_local_set_port(rpc_xprt *, unsigned short) {}

// A path needs no port lookup, so marking the transport bound is all there is to do. The
// backchannel class uses it as well.
static void xs_local_rpcbind(rpc_task *task)
{
	xs_set_bit(task->tk_client->cl_xprt, XPRT_BOUND);
}

/* Sending. */

static int xs_send_kvec(socket *sock, sockaddr *addr, int addrlen, void *base, size_t len, bool more)
{
	// Sends without blocking, because a full socket buffer is waited for by sleeping on an RPC
	// queue instead. MSG_MORE says that more of the same message follows; on UDP it joins head,
	// pages and tail into one datagram.
	msghdr msg = {};
	msg.msg_name = addr;
	msg.msg_namelen = addrlen;
	msg.msg_flags = MSG_DONTWAIT | MSG_NOSIGNAL | (more ? MSG_MORE : 0);
	kvec iov = { base, len };
	if (!len)
		return 0;
	return kernel_sendmsg(sock, &msg, &iov, 1, len);
}

/* Sends xdr from base on: bytes sent, or the first error when nothing was sent. */
int xs_sendpages(socket *sock, sockaddr *addr, int addrlen, xdr_buf *xdr, unsigned int base)
{
	if (!sock)
		return -ENOTSOCK;
	// Cleared before the send, so that a flag found set afterwards in xs_nospace comes from this
	// attempt.
	__atomic_fetch_and(&sock->flags, ~(1ul << SOCKETF_ASYNC_NOSPACE), __ATOMIC_SEQ_CST);
	// Counts what follows the current piece and so decides MSG_MORE. With head 100, pages 5000 and
	// tail 4 it is 5004 after the head and 4 after the pages, and the tail is sent without the
	// flag.
	unsigned int remainder = xdr->len - base;
	int sent = 0, err = 0;
	// A send that resumes within a message carries no destination.
	if (base != 0) {
		addr = nullptr;
		addrlen = 0;
	}
	if (base < xdr->head.iov_len || addr) {
		unsigned int len = (unsigned int)xdr->head.iov_len - base;
		remainder -= len;
		err = xs_send_kvec(sock, addr, addrlen, static_cast<char *>(xdr->head.iov_base) + base, len,
				   remainder != 0);
		// Goes on to the pages just when the head went out whole; a short send means that the
		// socket is full.
		if (remainder == 0 || err != (int)len)
			goto out;
		sent += err;
		base = 0;
	} else {
		// Makes base relative to the next part: base 150 with a head of 100 becomes 50 within the
		// pages.
		base -= (unsigned int)xdr->head.iov_len;
	}
	if (base < xdr->page_len) {
		unsigned int len = xdr->page_len - base;
		remainder -= len;
		// With pages of 4096 bytes, page_base 1000 and base 4000 give 5000: the second page at
		// offset 904, so the first piece is at most 3192 bytes. Later pages start at 0.
		unsigned int pgbase = xdr->page_base + base;
		page **ppage = xdr->pages + (pgbase >> PAGE_SHIFT);
		pgbase &= PAGE_SIZE - 1;
		for (;;) {
			unsigned int n = PAGE_SIZE - pgbase < len ? PAGE_SIZE - pgbase : len;
			err = xs_send_kvec(sock, nullptr, 0, static_cast<char *>(page_address(*ppage)) + pgbase, n,
					   remainder != 0 || n < len);
			if (err > 0)
				sent += err;
			// A short piece or an error ends the send. Bytes already accepted are reported in
			// place of the error, which shows up again on the next call if it lasts.
			if (err != (int)n)
				goto out_pages;
			len -= n;
			if (!len)
				break;
			ppage++;
			pgbase = 0;
		}
		if (remainder == 0)
			return sent;
		base = 0;
	} else {
		base -= xdr->page_len;
	}
	// An empty or already sent tail needs no further call.
	if (base >= xdr->tail.iov_len)
		return sent;
	err = xs_send_kvec(sock, nullptr, 0, static_cast<char *>(xdr->tail.iov_base) + base,
			   xdr->tail.iov_len - base, false);
out:
	if (sent == 0)
		return err;
	if (err > 0)
		sent += err;
	return sent;
out_pages:
	return sent ? sent : err;
}

// Runs when the sleep begun in xs_nospace ends and takes back its write_pending count. Both
// pointers are tested because xs_reset_transport may have dropped the socket meanwhile.
static void xs_nospace_callback(rpc_task *task)
{
	xs_transport *transport = xs_of(task->tk_rqstp->rq_xprt);
	if (transport->inet)
		transport->inet->write_pending--;
	if (transport->sock)
		__atomic_fetch_and(&transport->sock->flags, ~(1ul << SOCKETF_ASYNC_NOSPACE), __ATOMIC_SEQ_CST);
}

// Called after a refused or short send. Returns -EAGAIN while connected, with the task asleep if
// the shortage still stands, and -ENOTCONN otherwise.
static int xs_nospace(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_xprt *xprt = req->rq_xprt;
	xs_transport *transport = xs_of(xprt);
	int ret = -EAGAIN;
	// The flag test and the sleep are one step under the transport lock. xs_write_space clears the
	// flag before it takes this lock, so either the flag is seen gone here and the task sends
	// again, or the task is already on pending when the wake-up looks for it.
	xprt_lock g;
	if (xprt_connected(xprt)) {
		if (transport->sock &&
		    (__atomic_load_n(&transport->sock->flags, __ATOMIC_SEQ_CST) & (1ul << SOCKETF_ASYNC_NOSPACE))) {
			__atomic_fetch_or(&transport->sock->flags, 1ul << SOCKETF_NOSPACE, __ATOMIC_SEQ_CST);
			transport->inet->write_pending++;
			xprt_wait_for_buffer_space(task, xs_nospace_callback);
		}
	} else {
		if (transport->sock)
			__atomic_fetch_and(&transport->sock->flags, ~(1ul << SOCKETF_ASYNC_NOSPACE), __ATOMIC_SEQ_CST);
		ret = -ENOTCONN;
	}
	return ret;
}

// The first four bytes of the buffer are kept for the marker, which does not count itself: a
// buffer of 104 bytes is announced as 100. The record goes out as a single, last fragment. A
// resumed send writes the same value again.
static void xs_encode_stream_record_marker(xdr_buf *buf)
{
	u32 reclen = buf->len - 4;
	*static_cast<__be32 *>(buf->head.iov_base) = htonl(RPC_LAST_STREAM_FRAGMENT | reclen);
}

static int xs_udp_send_request(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_xprt *xprt = req->rq_xprt;
	xs_transport *transport = xs_of(xprt);
	if (!xprt_bound(xprt))
		return -ENOTCONN;
	// A datagram goes out whole or not at all: rq_bytes_sent is not advanced here, so a retry
	// starts from byte 0 with the address.
	int status = xs_sendpages(transport->sock, reinterpret_cast<sockaddr *>(&xprt->addr), (int)xprt->addrlen,
				  &req->rq_snd_buf, req->rq_bytes_sent);
	if (status >= 0) {
		req->rq_xmit_bytes_sent += (size_t)status;
		if ((unsigned)status >= req->rq_snd_buf.len)
			return 0;
		status = -EAGAIN;
	}
	switch (status) {
	// There is no socket yet or no longer, which the caller sees as not connected.
	case -ENOTSOCK:
		return -ENOTCONN;
	case -EAGAIN:
		return xs_nospace(task);
	default:
		if (transport->sock)
			__atomic_fetch_and(&transport->sock->flags, ~(1ul << SOCKETF_ASYNC_NOSPACE), __ATOMIC_SEQ_CST);
		return status;
	}
}

// Ends the sending side but keeps the socket, so replies can still arrive. xs_tcp_state_change
// follows the rest of the close.
static void xs_tcp_shutdown(rpc_xprt *xprt)
{
	xs_transport *transport = xs_of(xprt);
	if (transport->sock)
		kernel_sock_shutdown(transport->sock, SHUT_WR);
}

// Sends as much as the socket takes and keeps the position in rq_bytes_sent. If 6000 of 10000
// bytes go out before the socket is full, the task sleeps with the send lock held and the next
// call starts at byte 6000.
static int xs_tcp_send_request(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_xprt *xprt = req->rq_xprt;
	xs_transport *transport = xs_of(xprt);
	xdr_buf *xdr = &req->rq_snd_buf;
	xs_encode_stream_record_marker(xdr);
	int status;
	for (;;) {
		status = xs_sendpages(transport->sock, nullptr, 0, xdr, req->rq_bytes_sent);
		if (status < 0)
			break;
		req->rq_bytes_sent += (u32)status;
		req->rq_xmit_bytes_sent += (size_t)status;
		if (req->rq_bytes_sent >= xdr->len) {
			// Zero also tells xprt_prepare_transmit and xs_tcp_release_xprt that no record is half
			// sent.
			req->rq_bytes_sent = 0;
			return 0;
		}
		// Without progress the loop would spin, so this is treated as a full socket.
		if (status == 0) {
			status = -EAGAIN;
			break;
		}
	}
	switch (status) {
	case -ENOTSOCK:
		return -ENOTCONN;
	case -EAGAIN:
		return xs_nospace(task);
	case -ECONNREFUSED:
	case -ENOTCONN:
	case -EPIPE:
		if (transport->sock)
			__atomic_fetch_and(&transport->sock->flags, ~(1ul << SOCKETF_ASYNC_NOSPACE), __ATOMIC_SEQ_CST);
		return status;
	// After an unexpected error the stream is not used for further records, so its sending side is
	// shut.
	default:
		xs_tcp_shutdown(xprt);
		return status;
	}
}

static void xs_close(rpc_xprt *xprt);

// Like the TCP form but with one attempt per call. A full socket is waited for; other errors close
// the socket at once and are reported as -ENOTCONN, so that the caller connects anew.
static int xs_local_send_request(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	xs_transport *transport = xs_of(req->rq_xprt);
	xdr_buf *xdr = &req->rq_snd_buf;
	xs_encode_stream_record_marker(xdr);
	int status = xs_sendpages(transport->sock, nullptr, 0, xdr, req->rq_bytes_sent);
	if (status >= 0) {
		req->rq_bytes_sent += (u32)status;
		req->rq_xmit_bytes_sent += (size_t)status;
		if (req->rq_bytes_sent >= xdr->len) {
			req->rq_bytes_sent = 0;
			return 0;
		}
		status = -EAGAIN;
	}
	if (status == -EAGAIN)
		return xs_nospace(task);
	xs_close(req->rq_xprt);
	return -ENOTCONN;
}

/* A half-sent record must not go on over the same connection. */
static void xs_tcp_release_xprt(rpc_xprt *xprt, rpc_task *task)
{
	// Has to mark the connection before it releases the lock: xprt_clear_locked then sees
	// XPRT_CLOSE_WAIT and queues the close instead of letting another sender in, whose bytes would
	// land inside the unfinished record. A record that stopped at 6000 of 10000 bytes is such a
	// case; 0 means finished or not begun.
	if (task != xprt->snd_task)
		return;
	if (rpc_rqst *req = task ? task->tk_rqstp : nullptr)
		if (req->rq_bytes_sent != 0 && req->rq_bytes_sent != req->rq_snd_buf.len)
			xs_set_bit(xprt, XPRT_CLOSE_WAIT);
	xprt_release_xprt(xprt, task);
}

/* Write space. */

static void xs_write_space(sock *sk)
{
	// user_data is null once xs_reset_transport has detached the socket.
	socket *sock = sk->socket;
	rpc_xprt *xprt = static_cast<rpc_xprt *>(sk->user_data);
	if (!sock)
		return;
	__atomic_fetch_and(&sock->flags, ~(1ul << SOCKETF_NOSPACE), __ATOMIC_SEQ_CST);
	/* The shortage is consumed here, so that a sender refused just before,
	 * and not yet asleep, sees it gone and sends again instead of waiting
	 * for a report that already came. */
	if (!xprt || !xs_sock_flag_test_and_clear(sock, SOCKETF_ASYNC_NOSPACE))
		return;
	xprt_write_space(xprt);
}

// Reports space when less than half of the send buffer is in use, so the sender is not woken for
// each freed packet just to be refused again. The local class uses it too.
static void xs_udp_write_space(sock *sk)
{
	if (sk_wmem_alloc_get(sk) < sk->sndbuf / 2)
		xs_write_space(sk);
}

// The stream form: waits until the free space reaches the socket's minimum, which avoids waking
// the sender for a few bytes.
static void xs_tcp_write_space(sock *sk)
{
	if (sk_stream_wspace(sk) >= sk_stream_min_wspace(sk))
		xs_write_space(sk);
}

/* Receiving: copying a socket buffer into an xdr_buf. */

size_t xdr_skb_read_bits(xdr_skb_reader *desc, void *to, size_t len)
{
	// Takes at most what the reader has left and moves it on by the same amount. A failed copy
	// returns 0 and leaves the reader where it was.
	if (len > desc->count)
		len = desc->count;
	if (skb_copy_bits(desc->skb, (int)desc->offset, to, (int)len) != 0)
		return 0;
	desc->count -= len;
	desc->offset += (unsigned)len;
	return len;
}

size_t xdr_skb_read_and_csum_bits(xdr_skb_reader *desc, void *to, size_t len)
{
	if (len > desc->count)
		len = desc->count;
	unsigned int pos = desc->offset;
	u32 csum2 = skb_copy_and_csum_bits(desc->skb, (int)pos, static_cast<u8 *>(to), (int)len, 0);
	// The position matters because a block that starts at an odd offset adds to the Internet
	// checksum with its bytes swapped.
	desc->csum = csum_block_add(desc->csum, csum2, (int)pos);
	desc->count -= len;
	desc->offset += (unsigned)len;
	return len;
}

ssize_t xdr_partial_copy_from_skb(xdr_buf *xdr, unsigned int base, xdr_skb_reader *desc,
				  xdr_skb_read_actor copy_actor)
{
	// Fills head, pages and tail in turn, starting base bytes into the buffer, until the reader is
	// empty or the buffer full. With a head of 100, base 150 starts at byte 50 of the pages. This
	// lets a record be copied in pieces, with base as the number of bytes already there.
	ssize_t copied = 0;
	size_t len = xdr->head.iov_len;
	if (base < len) {
		len -= base;
		size_t ret = copy_actor(desc, static_cast<char *>(xdr->head.iov_base) + base, len);
		copied += (ssize_t)ret;
		// A short copy or an exhausted reader ends the work; the caller learns how far it got.
		if (ret != len || !desc->count)
			return copied;
		base = 0;
	} else {
		base -= (unsigned)len;
	}
	if (base < xdr->page_len) {
		len = xdr->page_len - base;
		base += xdr->page_base;
		page **ppage = xdr->pages + (base >> PAGE_SHIFT);
		base &= PAGE_SIZE - 1;
		do {
			// Receive pages may be left out by the caller and are made when data reaches them. The
			// allocation must not sleep in this context. Without memory, bytes already copied are
			// reported first, and -ENOMEM just when there are none.
			if (!*ppage) {
				*ppage = alloc_page(GFP_ATOMIC);
				if (!*ppage)
					return copied ? copied : -ENOMEM;
			}
			size_t n = PAGE_SIZE - base < len ? PAGE_SIZE - base : len;
			size_t ret = copy_actor(desc, static_cast<char *>(page_address(*ppage)) + base, n);
			copied += (ssize_t)ret;
			if (ret != n || !desc->count)
				return copied;
			len -= n;
			ppage++;
			base = 0;
		} while (len);
		base = 0;
	} else {
		base -= xdr->page_len;
	}
	if (base < xdr->tail.iov_len)
		copied += (ssize_t)copy_actor(desc, static_cast<char *>(xdr->tail.iov_base) + base,
					      xdr->tail.iov_len - base);
	return copied;
}

// Copies a datagram's payload behind the UDP header into xdr. Returns 0 if all of it fitted and
// the checksum holds, -1 otherwise.
int csum_partial_copy_to_xdr(xdr_buf *xdr, skbuff *skb)
{
	xdr_skb_reader desc;
	desc.skb = skb;
	desc.offset = sizeof(udphdr);
	desc.count = skb->len - desc.offset;
	if (skb_csum_unnecessary(skb)) {
		// Bytes left in the reader mean a reply longer than the buffer, which is refused instead
		// of cut short.
		if (xdr_partial_copy_from_skb(xdr, 0, &desc, xdr_skb_read_bits) < 0 || desc.count)
			return -1;
		return 0;
	}
	// The sum starts with the header on top of skb->csum; the copy then adds the payload as it
	// goes, so the data is read once.
	desc.csum = csum_partial(skb->data, (int)desc.offset, skb->csum);
	if (xdr_partial_copy_from_skb(xdr, 0, &desc, xdr_skb_read_and_csum_bits) < 0)
		return -1;
	// Payload that did not fit still belongs to the sum.
	if (desc.offset != skb->len) {
		u32 csum2 = skb_checksum(skb, (int)desc.offset, (int)(skb->len - desc.offset), 0);
		desc.csum = csum_block_add(desc.csum, csum2, (int)desc.offset);
	}
	if (desc.count)
		return -1;
	// A correct datagram folds to zero.
	if (csum_fold(desc.csum))
		return -1;
	/* the stack found the device's sum wrong, and the payload proves it so */
	if (unlikely(skb->ip_summed == CHECKSUM_COMPLETE))
		netdev_rx_csum_fault(skb->dev);
	return 0;
}

static void xs_udp_data_ready(sock *sk, int)
{
	rpc_xprt *xprt = static_cast<rpc_xprt *>(sk->user_data);
	if (!xprt)
		return;
	int err;
	skbuff *skb = skb_recv_datagram(sk, 0, 1, &err);
	if (!skb)
		return;
	unsigned int repsize = skb->len - (unsigned)sizeof(udphdr);
	// The shortest usable datagram holds a UDP header and an XID.
	if (skb->len < sizeof(udphdr) + 4)
		goto dropit;
	{
		__be32 xid;
		if (skb_copy_bits(skb, sizeof(udphdr), &xid, 4) != 0)
			goto dropit;
		// Held from the lookup to the completion, so that the request and its buffer cannot be
		// released while the data is copied.
		xprt_lock g;
		rpc_rqst *rovr = xprt_lookup_rqst(xprt, xid);
		if (!rovr)
			goto dropit;
		rpc_task *task = rovr->rq_task;
		unsigned int copied = rovr->rq_private_buf.buflen;
		if (copied > repsize)
			copied = repsize;
		// The request stays on the receive list after a bad copy, so a later reply can still match
		// it, or its time-out sends it again.
		if (csum_partial_copy_to_xdr(&rovr->rq_private_buf, skb)) {
			UDP_INC_STATS(sock_net(sk), udp_mib::InErrors, false);
			goto dropit;
		}
		UDP_INC_STATS(sock_net(sk), udp_mib::InDatagrams, false);
		// A reply returns the request's window share, may widen the window and may wake the next
		// sender.
		xprt_adjust_cwnd(xprt, task, (int)copied);
		xprt_complete_rqst(task, (int)copied);
	}
dropit:
	// The socket buffer belongs to this function from skb_recv_datagram on and goes back here,
	// whatever became of the reply.
	skb_free_datagram(sk, skb);
}

/* TCP record reassembly. */

static void xs_tcp_reset_receive(xs_transport *transport)
{
	/* a call cut off by the old connection gives its slot back */
	if (rpc_rqst *req = transport->tcp_bc_req) {
		transport->tcp_bc_req = nullptr;
		xprt_free_bc_request(req);
	}
	// A new connection starts with a marker and then an XID, whatever state the old one broke off
	// in. xs_tcp_state_change calls this before it sets XPRT_CONNECTED.
	transport->tcp_offset = 0;
	transport->tcp_reclen = 0;
	transport->tcp_copied = 0;
	transport->tcp_record = 0;
	transport->tcp_flags = TCP_RCV_COPY_FRAGHDR | TCP_RCV_COPY_XID;
}

/* Corrupt framing from the peer: the connection goes. */
static void xs_tcp_drop_connection(rpc_xprt *xprt, xs_transport *transport)
{
	// With no flag left the loops in xs_tcp_data_recv and xs_tcp_data_ready stop.
	// XPRT_CONNECTION_CLOSE has to be set before the disconnect is queued, so that xs_tcp_close
	// releases the socket instead of just shutting its sending side.
	transport->tcp_flags = 0;
	xs_set_bit(xprt, XPRT_CONNECTION_CLOSE);
	xprt_force_disconnect(xprt);
}

static void xs_tcp_check_fraghdr(xs_transport *transport)
{
	// At the end of a fragment the next four bytes are a marker. Just after a last fragment does a
	// new record begin; otherwise tcp_copied and the data flags stay, and the next fragment is
	// appended to the same buffer.
	if (transport->tcp_offset == transport->tcp_reclen) {
		transport->tcp_flags |= TCP_RCV_COPY_FRAGHDR;
		transport->tcp_offset = 0;
		if (transport->tcp_flags & TCP_RCV_LAST_FRAG) {
			transport->tcp_flags &= ~TCP_RCV_COPY_DATA;
			transport->tcp_flags |= TCP_RCV_COPY_XID;
			transport->tcp_copied = 0;
			transport->tcp_record = 0;
		}
	}
}

/* Collects up to want bytes of a word at offset have into dst: bytes taken. */
static size_t xs_tcp_take(xdr_skb_reader *desc, void *dst, size_t have, size_t want)
{
	// A word may be split over socket buffers: with 1 of 4 bytes there and 2 available, 2 are
	// taken, the caller's offset becomes 3, and the last byte comes with the next buffer.
	size_t len = want - have;
	if (len > desc->count)
		len = desc->count;
	return xdr_skb_read_bits(desc, static_cast<char *>(dst) + have, len);
}

static void xs_tcp_read_fraghdr(rpc_xprt *xprt, xdr_skb_reader *desc)
{
	xs_transport *transport = xs_of(xprt);
	size_t used = xs_tcp_take(desc, &transport->tcp_fraghdr, transport->tcp_offset, 4);
	// While a marker is read tcp_offset counts its bytes; from then on it counts those of the
	// fragment, hence the reset to 0 below. A marker of 0x80000064 means a last fragment of 100
	// bytes.
	transport->tcp_offset += (u32)used;
	if (transport->tcp_offset < 4)
		return;
	u32 marker = ntohl(transport->tcp_fraghdr);
	transport->tcp_reclen = marker & RPC_FRAGMENT_SIZE_MASK;
	if (marker & RPC_LAST_STREAM_FRAGMENT)
		transport->tcp_flags |= TCP_RCV_LAST_FRAG;
	else
		transport->tcp_flags &= ~TCP_RCV_LAST_FRAG;
	transport->tcp_flags &= ~TCP_RCV_COPY_FRAGHDR;
	transport->tcp_offset = 0;
	/* a fragment shorter than an XID and a direction, or a record beyond what the class carries */
	if (transport->tcp_reclen < RPC_MIN_FRAGMENT ||
	    transport->tcp_reclen > xprt->max_payload - transport->tcp_record) {
		xs_tcp_drop_connection(xprt, transport);
		return;
	}
	// The check above keeps this sum within max_payload, so its subtraction cannot wrap at the
	// record's next fragment.
	transport->tcp_record += transport->tcp_reclen;
}

// Collects the XID, possibly over several calls, and then asks for the direction word.
static void xs_tcp_read_xid(xs_transport *transport, xdr_skb_reader *desc)
{
	size_t used = xs_tcp_take(desc, &transport->tcp_xid, transport->tcp_offset, 4);
	transport->tcp_offset += (u32)used;
	if (transport->tcp_offset < 4)
		return;
	transport->tcp_flags &= ~TCP_RCV_COPY_XID;
	transport->tcp_flags |= TCP_RCV_READ_CALLDIR;
	// The first four bytes of the receive buffer stand for the XID: they are counted as copied but
	// not written, as the XID is kept in tcp_xid.
	transport->tcp_copied = 4;
	xs_tcp_check_fraghdr(transport);
}

static void xs_tcp_read_calldir(rpc_xprt *xprt, xs_transport *transport, xdr_skb_reader *desc)
{
	// tcp_offset includes the four bytes of the XID, so an offset of 6 means that two bytes of
	// this word are there.
	size_t have = transport->tcp_offset - 4;
	size_t used = xs_tcp_take(desc, &transport->tcp_calldir, have, 4);
	transport->tcp_offset += (u32)used;
	if (transport->tcp_offset < 8)
		return;
	transport->tcp_flags &= ~TCP_RCV_READ_CALLDIR;
	// The direction decides where the data goes: a reply to the request with this XID, a call to a
	// backchannel slot. With another value the framing can no longer be relied on.
	switch (ntohl(transport->tcp_calldir)) {
	case RPC_REPLY:
		transport->tcp_flags |= TCP_RCV_COPY_CALLDIR | TCP_RCV_COPY_DATA | TCP_RPC_REPLY;
		break;
	case RPC_CALL:
		transport->tcp_flags |= TCP_RCV_COPY_CALLDIR | TCP_RCV_COPY_DATA;
		transport->tcp_flags &= ~TCP_RPC_REPLY;
		break;
	default:
		xs_tcp_drop_connection(xprt, transport);
		return;
	}
	xs_tcp_check_fraghdr(transport);
}

// Copies what this socket buffer holds of the current fragment into the request's private buffer.
// The outcome is left in TCP_RCV_COPY_DATA: still set, more of the record is expected; cleared,
// the caller finishes the request.
static void xs_tcp_read_common(rpc_xprt *xprt, xdr_skb_reader *desc, rpc_rqst *req)
{
	xs_transport *transport = xs_of(xprt);
	xdr_buf *rcvbuf = &req->rq_private_buf;
	if (transport->tcp_flags & TCP_RCV_COPY_CALLDIR) {
		/* the direction word follows the XID in the buffer */
		if (rcvbuf->head.iov_len >= transport->tcp_copied + 4)
			memcpy(static_cast<char *>(rcvbuf->head.iov_base) + transport->tcp_copied,
			       &transport->tcp_calldir, 4);
		// Counted even if the head had no room, so that the data behind it keeps its place.
		transport->tcp_copied += 4;
		transport->tcp_flags &= ~TCP_RCV_COPY_CALLDIR;
	}
	size_t len = desc->count;
	size_t left = transport->tcp_reclen - transport->tcp_offset;
	xdr_skb_reader my_desc;
	xdr_skb_reader *d = desc;
	// The socket buffer may already hold the next fragment or record. With 300 bytes there and 100
	// left in the fragment, a second reader limited to 100 does the copy and desc is then moved
	// on, leaving 200.
	if (len > left) {
		my_desc = *desc;
		my_desc.count = left;
		d = &my_desc;
	}
	ssize_t r = transport->tcp_copied < rcvbuf->buflen
			    ? xdr_partial_copy_from_skb(rcvbuf, (unsigned)transport->tcp_copied, d, xdr_skb_read_bits)
			    : 0;
	if (d == &my_desc) {
		desc->offset = my_desc.offset;
		desc->count -= left - my_desc.count;
	}
	if (r < 0) {
		transport->tcp_flags &= ~TCP_RCV_COPY_DATA;
		return;
	}
	// tcp_copied runs through the whole record and is the next position in the buffer, while
	// tcp_offset runs through the fragment.
	transport->tcp_copied += (size_t)r;
	transport->tcp_offset += (u32)r;
	size_t expected = len > left ? left : len;
	if ((size_t)r != expected || transport->tcp_copied >= rcvbuf->buflen) {
		/* short copy or a full buffer: what is left of the record is dropped */
		transport->tcp_flags &= ~TCP_RCV_COPY_DATA;
		return;
	}
	// The record is complete just when its last fragment is used up; the end of an earlier
	// fragment leaves the flag set.
	if (transport->tcp_offset == transport->tcp_reclen && (transport->tcp_flags & TCP_RCV_LAST_FRAG))
		transport->tcp_flags &= ~TCP_RCV_COPY_DATA;
}

static void xs_tcp_read_reply(rpc_xprt *xprt, xdr_skb_reader *desc)
{
	xs_transport *transport = xs_of(xprt);
	xprt_lock g;
	// Looked up anew for each piece, since the request may have been released between two of them.
	// Without a match the rest of the record is skipped by xs_tcp_read_discard. The lock covers
	// the copy, as in the UDP path.
	rpc_rqst *req = xprt_lookup_rqst(xprt, transport->tcp_xid);
	if (!req) {
		transport->tcp_flags &= ~TCP_RCV_COPY_DATA;
		return;
	}
	xs_tcp_read_common(xprt, desc, req);
	if (!(transport->tcp_flags & TCP_RCV_COPY_DATA))
		xprt_complete_rqst(req->rq_task, (int)transport->tcp_copied);
}

static void xs_tcp_read_callback(rpc_xprt *xprt, xdr_skb_reader *desc)
{
	xs_transport *transport = xs_of(xprt);
	/* a call that arrives in pieces keeps the slot its first piece took */
	rpc_rqst *req = transport->tcp_bc_req;
	if (!req)
		req = transport->tcp_bc_req = xprt_alloc_bc_request(xprt);
	// Without a free slot the call cannot be taken: the connection is dropped and the rest of the
	// record skipped.
	if (!req) {
		printk(KERN_WARNING "Callback slot table overflowed\n");
		xprt_force_disconnect(xprt);
		transport->tcp_flags &= ~TCP_RCV_COPY_DATA;
		return;
	}
	req->rq_xid = transport->tcp_xid;
	xs_tcp_read_common(xprt, desc, req);
	if (!(transport->tcp_flags & TCP_RCV_COPY_DATA)) {
		// Cleared before the hand-over, or xs_tcp_reset_receive would give back a slot that is no
		// longer the transport's.
		transport->tcp_bc_req = nullptr;
		xprt_bc_request_received(xprt, req, transport->tcp_copied);
	}
}

// Skips to the end of the fragment without copying. Used for records with no matching request and
// for what remains once a buffer is full. The marker check keeps the stream in step for the next
// record.
static void xs_tcp_read_discard(xs_transport *transport, xdr_skb_reader *desc)
{
	size_t len = transport->tcp_reclen - transport->tcp_offset;
	if (len > desc->count)
		len = desc->count;
	desc->count -= len;
	desc->offset += (unsigned)len;
	transport->tcp_offset += (u32)len;
	xs_tcp_check_fraghdr(transport);
}

// Called by tcp_read_sock for each piece of stream data. The flags name the next item: marker,
// XID, direction or data, tested in that order, and without any of them the rest is skipped. Each
// step takes what is there and may stop in the middle of a word; the state lives in the transport,
// so the next call goes on from there. Returns the bytes used.
static int xs_tcp_data_recv(read_descriptor *rd_desc, skbuff *skb, unsigned int offset, size_t len)
{
	rpc_xprt *xprt = static_cast<rpc_xprt *>(rd_desc->arg.data);
	xs_transport *transport = xs_of(xprt);
	xdr_skb_reader desc = { skb, offset, len, 0 };
	while (desc.count) {
		if (transport->tcp_flags & TCP_RCV_COPY_FRAGHDR) {
			xs_tcp_read_fraghdr(xprt, &desc);
			if (!transport->tcp_flags)
				break;
			continue;
		}
		if (transport->tcp_flags & TCP_RCV_COPY_XID) {
			xs_tcp_read_xid(transport, &desc);
			continue;
		}
		if (transport->tcp_flags & TCP_RCV_READ_CALLDIR) {
			xs_tcp_read_calldir(xprt, transport, &desc);
			if (!transport->tcp_flags)
				break;
			continue;
		}
		if (transport->tcp_flags & TCP_RCV_COPY_DATA) {
			if (transport->tcp_flags & TCP_RPC_REPLY)
				xs_tcp_read_reply(xprt, &desc);
			else
				xs_tcp_read_callback(xprt, &desc);
			xs_tcp_check_fraghdr(transport);
			continue;
		}
		xs_tcp_read_discard(transport, &desc);
	}
	return (int)(len - desc.count);
}

static void xs_tcp_data_ready(sock *sk, int)
{
	rpc_xprt *xprt = static_cast<rpc_xprt *>(sk->user_data);
	if (!xprt)
		return;
	/* data from the server: any reconnect may be immediate */
	xprt->reestablish_timeout = 0;
	read_descriptor rd_desc = {};
	rd_desc.arg.data = xprt;
	int read;
	do {
		// Refilled for each round; the loop ends when the socket gives nothing more or the receive
		// flags have been cleared.
		rd_desc.count = 65536;
		read = tcp_read_sock(sk, &rd_desc, xs_tcp_data_recv);
	} while (read > 0 && xs_of(xprt)->tcp_flags);
}

static void xs_local_data_ready(sock *sk, int)
{
	rpc_xprt *xprt = static_cast<rpc_xprt *>(sk->user_data);
	if (!xprt)
		return;
	int err;
	skbuff *skb = skb_recv_datagram(sk, 0, 1, &err);
	if (!skb)
		return;
	// Each socket buffer is taken as one whole record: the marker in bytes 0 to 3 is skipped and
	// the XID read from bytes 4 to 7. A shorter one is dropped.
	if (skb->len >= 8) {
		size_t repsize = skb->len - 4;
		__be32 xid;
		if (skb_copy_bits(skb, 4, &xid, 4) == 0) {
			xprt_lock g;
			if (rpc_rqst *rovr = xprt_lookup_rqst(xprt, xid)) {
				size_t copied = rovr->rq_private_buf.buflen < repsize ? rovr->rq_private_buf.buflen : repsize;
				xdr_skb_reader desc = { skb, 4, repsize, 0 };
				// Just a reply that fitted completely finishes the request; otherwise it stays on
				// the list and runs into its time-out.
				if (xdr_partial_copy_from_skb(&rovr->rq_private_buf, 0, &desc, xdr_skb_read_bits) >= 0 &&
				    desc.count == 0)
					xprt_complete_rqst(rovr->rq_task, (int)copied);
			}
		}
	}
	skb_free_datagram(sk, skb);
}

/* Connection state. */

static void xs_sock_reset_connection_flags(rpc_xprt *xprt)
{
	// These bits describe the connection that has just ended; left set, they would close or abort
	// the next one.
	xs_clear_bit(xprt, XPRT_CONNECTION_ABORT);
	xs_clear_bit(xprt, XPRT_CONNECTION_CLOSE);
	xs_clear_bit(xprt, XPRT_CLOSE_WAIT);
	xs_clear_bit(xprt, XPRT_CLOSING);
}

// Detaches the transport from its socket and releases it. Without a socket it does nothing, so it
// can be called before each new attempt.
static void xs_reset_transport(xs_transport *transport)
{
	socket *sock = transport->sock;
	::sock *sk = transport->inet;
	if (!sk)
		return;
	{
		// The callbacks run in software interrupts and find the transport through user_data.
		// Pointer and callbacks are changed together under the lock, and the socket gets its own
		// callbacks back before it is released.
		xprt_lock g;
		transport->inet = nullptr;
		transport->sock = nullptr;
		sk->user_data = nullptr;
		sk->data_ready = transport->old_data_ready;
		sk->state_change = transport->old_state_change;
		sk->write_space = transport->old_write_space;
		xs_clear_bit(&transport->xprt, XPRT_CONNECTED);
	}
	sk->no_check = 0;
	// Outside the lock, because releasing a socket may sleep.
	sock_release(sock);
}

// Drops the socket and resets the back-off, so the next connect starts without delay.
// xprt_disconnect_done comes last: the tasks it wakes should find the old state gone.
static void xs_close(rpc_xprt *xprt)
{
	xs_transport *transport = xs_of(xprt);
	xs_reset_transport(transport);
	xprt->reestablish_timeout = 0;
	xs_clear_bit(xprt, XPRT_CONNECTION_ABORT);
	xs_clear_bit(xprt, XPRT_CLOSE_WAIT);
	xs_clear_bit(xprt, XPRT_CLOSING);
	xprt_disconnect_done(xprt);
}

// Two ways to close: with XPRT_CONNECTION_CLOSE, set for idle, corrupt or peer-closed connections,
// the socket is released; otherwise just the sending side is shut and the state callback sees the
// close through.
static void xs_tcp_close(rpc_xprt *xprt)
{
	if (xs_test_and_clear_bit(xprt, XPRT_CONNECTION_CLOSE))
		xs_close(xprt);
	else
		xs_tcp_shutdown(xprt);
}

static void xs_destroy(rpc_xprt *xprt)
{
	xs_transport *transport = xs_of(xprt);
	// The worker is stopped first, or it could set up a new socket after xs_close.
	cancel_delayed_work_sync(&transport->connect_worker);
	xs_close(xprt);
	xs_free_peer_addresses(xprt);
	xprt_free(xprt);
}

// Uses the connect worker as a timer. With XPRT_CONNECTION_ABORT set, xs_tcp_setup_socket aborts
// the connection and connects nothing. XPRT_CONNECTING keeps xprt_connect from starting a connect
// meanwhile, and a second call changes nothing.
static void xs_tcp_schedule_linger_timeout(rpc_xprt *xprt, unsigned long timeout)
{
	xs_transport *transport = xs_of(xprt);
	if (xs_test_bit(xprt, XPRT_CONNECTING))
		return;
	xs_set_bit(xprt, XPRT_CONNECTING);
	xs_set_bit(xprt, XPRT_CONNECTION_ABORT);
	queue_delayed_work(rpciod_workqueue, &transport->connect_worker, timeout);
}

static void xs_tcp_cancel_linger_timeout(rpc_xprt *xprt)
{
	xs_transport *transport = xs_of(xprt);
	if (!xs_test_bit(xprt, XPRT_CONNECTION_ABORT))
		return;
	// Just if the work was still waiting. Once it runs, it clears both flags itself.
	if (cancel_delayed_work(&transport->connect_worker)) {
		xs_clear_bit(xprt, XPRT_CONNECTION_ABORT);
		xs_clear_bit(xprt, XPRT_CONNECTING);
	}
}

// Sets a lower limit of 3 s and leaves a longer delay as it is.
static void xs_raise_reestablish(rpc_xprt *xprt)
{
	if (xprt->reestablish_timeout < XS_TCP_INIT_REEST_TO)
		xprt->reestablish_timeout = XS_TCP_INIT_REEST_TO;
}

// Translates TCP states into transport state; runs as the socket's callback. A connection ends by
// the peer's close, by our own or by an abort, and the first two go through several of these cases
// before TCP_CLOSE.
static void xs_tcp_state_change(sock *sk)
{
	rpc_xprt *xprt = static_cast<rpc_xprt *>(sk->user_data);
	if (!xprt)
		return;
	xs_transport *transport = xs_of(xprt);
	switch (sk->state) {
	case TCP_ESTABLISHED: {
		xprt_lock g;
		// The receive state is reset before tasks are woken, so the first reply meets a clean
		// parser. A repeated report must not reset it in the middle of a record.
		if (!xprt_connected(xprt)) {
			xs_tcp_reset_receive(transport);
			xs_set_bit(xprt, XPRT_CONNECTED);
			xprt_wake_pending_tasks(xprt, -EAGAIN);
		}
		break;
	}
	// Our side has closed. The new cookie makes later calls of xprt_conditional_disconnect for
	// requests of this connection do nothing, and the linger timer limits the wait for the peer.
	case TCP_FIN_WAIT1:
		xprt->connect_cookie++;
		xprt->reestablish_timeout = 0;
		xs_set_bit(xprt, XPRT_CLOSING);
		xs_clear_bit(xprt, XPRT_CONNECTED);
		xs_clear_bit(xprt, XPRT_CLOSE_WAIT);
		xs_tcp_schedule_linger_timeout(xprt, XS_TCP_LINGER_TO);
		break;
	// The peer has closed. The socket is released in full, and the back-off gets its lower limit
	// so that a server that has just hung up is not called again at once.
	case TCP_CLOSE_WAIT:
		xprt->connect_cookie++;
		xs_clear_bit(xprt, XPRT_CONNECTED);
		xs_set_bit(xprt, XPRT_CONNECTION_CLOSE);
		xprt_force_disconnect(xprt);
		xs_raise_reestablish(xprt);
		break;
	case TCP_CLOSING:
		xs_raise_reestablish(xprt);
		break;
	// Both sides have closed and the last acknowledgement is awaited, for a limited time.
	case TCP_LAST_ACK:
		xs_set_bit(xprt, XPRT_CLOSING);
		xs_tcp_schedule_linger_timeout(xprt, XS_TCP_LINGER_TO);
		xs_clear_bit(xprt, XPRT_CONNECTED);
		break;
	// Nothing is left to abort, so the linger timer is stopped and sleepers are told to try again.
	case TCP_CLOSE:
		xs_tcp_cancel_linger_timeout(xprt);
		xs_sock_reset_connection_flags(xprt);
		xprt_disconnect_done(xprt);
		break;
	}
}

/* Socket set-up. */

static int xs_bind(xs_transport *transport, socket *sock)
{
	sockaddr_storage myaddr = transport->srcaddr;
	return xs_bind_port(sock, reinterpret_cast<sockaddr *>(&myaddr),
			    myaddr.ss_family == AF_INET6 ? (int)sizeof(sockaddr_in6) : (int)sizeof(sockaddr_in),
			    transport->xprt.resvport, &transport->srcport);
}

// Returns a bound socket that the caller owns, or an ERR_PTR; a socket that could not be bound is
// released here.
static socket *xs_create_sock(rpc_xprt *xprt, xs_transport *transport, int family, int type, int protocol)
{
	socket *sock;
	int err = __sock_create(xprt->xprt_net, family, type, protocol, &sock, 1);
	if (err < 0)
		return static_cast<socket *>(ERR_PTR(err));
	err = xs_bind(transport, sock);
	if (err) {
		sock_release(sock);
		return static_cast<socket *>(ERR_PTR(err));
	}
	return sock;
}

static void xs_save_old_callbacks(xs_transport *transport, sock *sk)
{
	// Must run before our own callbacks are installed, or xs_reset_transport would later restore
	// ours.
	transport->old_data_ready = sk->data_ready;
	transport->old_state_change = sk->state_change;
	transport->old_write_space = sk->write_space;
}

// Room for the whole slot table: with a size of 32768 and 16 requests, (32768 + 1024) * 16 * 2 =
// 1081344 bytes. The lock bits mark the sizes as set on purpose. A size of 0 leaves the socket's
// default.
static void xs_udp_do_set_buffer_size(rpc_xprt *xprt)
{
	xs_transport *transport = xs_of(xprt);
	sock *sk = transport->inet;
	if (transport->rcvsize) {
		sk->userlocks |= SOCK_RCVBUF_LOCK;
		sk->rcvbuf = (int)((transport->rcvsize + 1024) * xprt->max_reqs * 2);
	}
	if (transport->sndsize) {
		sk->userlocks |= SOCK_SNDBUF_LOCK;
		sk->sndbuf = (int)((transport->sndsize + 1024) * xprt->max_reqs * 2);
		// A larger buffer may have made room, which a waiting sender would not hear of otherwise.
		sk->write_space(sk);
	}
}

// The sizes are kept in the transport because a reconnect makes a new socket, and
// xs_udp_setup_socket applies them again.
static void xs_udp_set_buffer_size(rpc_xprt *xprt, size_t sndsize, size_t rcvsize)
{
	xs_transport *transport = xs_of(xprt);
	/* the margin per request is added once, where the buffers are sized */
	transport->sndsize = sndsize;
	transport->rcvsize = rcvsize;
	if (transport->inet)
		xs_udp_do_set_buffer_size(xprt);
}

static void xs_udp_timer(rpc_xprt *xprt, rpc_task *task) { xprt_adjust_cwnd(xprt, task, -ETIMEDOUT); }

// Marks the thread while it sets up a socket, so that memory reclaim does not enter a file system
// which may itself wait for this transport. The former flag is restored, which lets marks nest.
struct fstrans_mark {
	unsigned int had;
	fstrans_mark() : had(current->flags & PF_FSTRANS) { current->flags |= PF_FSTRANS; }
	~fstrans_mark() { current->flags = (current->flags & ~PF_FSTRANS) | had; }
};

// The UDP connect worker. There is no handshake: a new socket replaces the old one and counts as
// connected as soon as its callbacks are in place. A source port of 0 lets a fresh one be chosen.
static void xs_udp_setup_socket(work_item *work)
{
	xs_transport *transport = container_of(to_delayed_work(work), xs_transport, connect_worker);
	rpc_xprt *xprt = &transport->xprt;
	fstrans_mark mark;
	int status = -EIO;
	xs_reset_transport(transport);
	transport->srcport = 0;
	socket *sock = xs_create_sock(xprt, transport, xprt->addr.ss_family, SOCK_DGRAM, IPPROTO_UDP);
	if (!IS_ERR(sock)) {
		::sock *sk = sock->sk;
		{
			// Callbacks, pointers and XPRT_CONNECTED change together, so an interrupt does not
			// meet a half-attached socket.
			xprt_lock g;
			xs_save_old_callbacks(transport, sk);
			sk->user_data = xprt;
			sk->data_ready = xs_udp_data_ready;
			sk->write_space = xs_udp_write_space;
			sk->no_check = 1; /* checksums: verified as the reply is copied */
			sk->alloc_flags = GFP_ATOMIC;
			xs_set_bit(xprt, XPRT_CONNECTED);
			transport->sock = sock;
			transport->inet = sk;
		}
		if (xprt->swapper)
			sk_set_memalloc(sk);
		xs_udp_do_set_buffer_size(xprt);
		status = 0;
	}
	// Cleared before the wake-up, so that a woken task can start the next attempt.
	xs_clear_bit(xprt, XPRT_CONNECTING);
	xprt_wake_pending_tasks(xprt, status);
}

// Connecting to AF_UNSPEC dissolves the connection but keeps the socket and its local port for the
// next one. The flags are cleared just if that worked.
static void xs_abort_connection(xs_transport *transport)
{
	sockaddr any = {};
	any.sa_family = AF_UNSPEC;
	if (kernel_connect(transport->sock, &any, sizeof(any), 0) == 0)
		xs_sock_reset_connection_flags(&transport->xprt);
}

static void xs_tcp_reuse_connection(xs_transport *transport)
{
	sock *sk = transport->inet;
	unsigned int state = sk->state;
	// A closed socket that has no connection needs no abort, nor does one that is connected or
	// connecting with neither side shut. Any other state is brought back to unconnected.
	if (state == TCP_CLOSE && transport->sock->state == SS_UNCONNECTED)
		return;
	if ((1u << state) & ((1u << TCP_ESTABLISHED) | (1u << TCP_SYN_SENT)))
		if (sk->shutdown == 0)
			return;
	xs_abort_connection(transport);
}

static int xs_tcp_finish_connecting(rpc_xprt *xprt, socket *sock)
{
	xs_transport *transport = xs_of(xprt);
	// Done once per socket: a reused one still has our callbacks, and saving them again would lose
	// the original ones.
	if (!transport->inet) {
		::sock *sk = sock->sk;
		xprt_lock g;
		xs_save_old_callbacks(transport, sk);
		sk->user_data = xprt;
		sk->data_ready = xs_tcp_data_ready;
		sk->state_change = xs_tcp_state_change;
		sk->write_space = xs_tcp_write_space;
		sk->alloc_flags = GFP_ATOMIC;
		sk->userlocks |= SOCK_BINDPORT_LOCK;
		__atomic_fetch_and(&sk->flags, ~(1ul << SKF_LINGER), __ATOMIC_RELAXED);
		tcp_sk(sk)->linger2 = 0;
		// Records should leave at once instead of waiting for more data to fill a segment.
		tcp_sk(sk)->nonagle |= TCP_NAGLE_OFF;
		xs_clear_bit(xprt, XPRT_CONNECTED);
		transport->sock = sock;
		transport->inet = sk;
	}
	if (!xprt_bound(xprt))
		return -ENOTCONN;
	if (xprt->swapper)
		sk_set_memalloc(transport->inet);
	xprt->stat.connect_count++;
	xprt->stat.connect_start = jiffies;
	// Does not wait: -EINPROGRESS is the normal result, and xs_tcp_state_change reports the end of
	// the handshake.
	return kernel_connect(sock, reinterpret_cast<sockaddr *>(&xprt->addr), (int)xprt->addrlen, O_NONBLOCK);
}

// The TCP connect worker, which is also the linger timer. It makes a socket or reuses the old one,
// then starts the connect. Paths that end in a definite result clear XPRT_CONNECTING and wake the
// waiting tasks.
static void xs_tcp_setup_socket(work_item *work)
{
	xs_transport *transport = container_of(to_delayed_work(work), xs_transport, connect_worker);
	rpc_xprt *xprt = &transport->xprt;
	socket *sock = transport->sock;
	fstrans_mark mark;
	int status = -EIO;
	if (!sock) {
		xs_clear_bit(xprt, XPRT_CONNECTION_ABORT);
		sock = xs_create_sock(xprt, transport, xprt->addr.ss_family, SOCK_STREAM, IPPROTO_TCP);
		if (IS_ERR(sock)) {
			status = (int)PTR_ERR(sock);
			goto out;
		}
	} else {
		// Set by the linger timer: the connection that would not close is aborted, and the tasks
		// are told to try again instead of a connect starting here.
		bool abort_and_exit = xs_test_and_clear_bit(xprt, XPRT_CONNECTION_ABORT);
		xs_tcp_reuse_connection(transport);
		if (abort_and_exit) {
			status = -EAGAIN;
			goto out_eagain;
		}
	}
	status = xs_tcp_finish_connecting(xprt, sock);
	switch (status) {
	case 0:
	case -EINPROGRESS:
		// A new connection attempt gets a new cookie, so requests sent before can be told from
		// later ones.
		xprt->connect_cookie++;
		xs_raise_reestablish(xprt);
		[[fallthrough]];
	case -EALREADY:
	case -ECONNREFUSED:
	case -ECONNRESET:
	case -ENETUNREACH:
		// The waiting tasks are not woken here; the state callback or their own time-out ends the
		// wait. After a refusal the socket is kept for the next try.
		xs_clear_bit(xprt, XPRT_CONNECTING);
		return;
	case -EINVAL:
		goto out;
	case -EADDRNOTAVAIL:
		break;
	default:
		printk("%s: connect returned unhandled error %d\n", "xs_tcp_setup_socket", status);
		break;
	}
	/* the port is in use, or unhandled: start from a fresh connection */
	xs_set_bit(xprt, XPRT_CONNECTION_CLOSE);
	xprt_force_disconnect(xprt);
	status = -EAGAIN;
out_eagain:
out:
	xs_clear_bit(xprt, XPRT_CONNECTING);
	xprt_wake_pending_tasks(xprt, status);
}

static void xs_connect(rpc_xprt *xprt, rpc_task *task)
{
	xs_transport *transport = xs_of(xprt);
	// A transport that still has its socket has tried before, so it waits and doubles the delay:
	// 3, 6, 12 s and so on up to 300 s. From 0, after data has arrived or a full close, the first
	// try is immediate and the next waits 3 s. Without a socket, or for a soft-connect task, there
	// is no delay.
	if (transport->sock != nullptr && !RPC_IS_SOFTCONN(task)) {
		queue_delayed_work(rpciod_workqueue, &transport->connect_worker, xprt->reestablish_timeout);
		xprt->reestablish_timeout <<= 1;
		if (xprt->reestablish_timeout < XS_TCP_INIT_REEST_TO)
			xprt->reestablish_timeout = XS_TCP_INIT_REEST_TO;
		if (xprt->reestablish_timeout > XS_TCP_MAX_REEST_TO)
			xprt->reestablish_timeout = XS_TCP_MAX_REEST_TO;
	} else {
		queue_delayed_work(rpciod_workqueue, &transport->connect_worker, 0);
	}
}

// Connects within the call and returns the result, also waking the tasks on pending with it. On
// failure the socket stays attached until the next attempt or a close drops it.
static int xs_local_setup_socket(xs_transport *transport)
{
	rpc_xprt *xprt = &transport->xprt;
	fstrans_mark mark;
	xs_clear_bit(xprt, XPRT_CONNECTION_ABORT);
	/* a refused try left its socket: each try connects a new one */
	xs_reset_transport(transport);
	socket *sock;
	int status = __sock_create(xprt->xprt_net, AF_LOCAL, SOCK_STREAM, 0, &sock, 1);
	if (status < 0)
		goto out;
	{
		::sock *sk = sock->sk;
		xprt_lock g;
		xs_save_old_callbacks(transport, sk);
		sk->user_data = xprt;
		sk->data_ready = xs_local_data_ready;
		sk->write_space = xs_udp_write_space;
		sk->alloc_flags = GFP_ATOMIC;
		xs_clear_bit(xprt, XPRT_CONNECTED);
		transport->sock = sock;
		transport->inet = sk;
	}
	xprt->stat.connect_count++;
	// Without O_NONBLOCK the result is final on return, so XPRT_CONNECTED is set right below and
	// no state callback is needed.
	status = kernel_connect(sock, reinterpret_cast<sockaddr *>(&xprt->addr), (int)xprt->addrlen, 0);
	switch (status) {
	case 0:
		xs_set_bit(xprt, XPRT_CONNECTED);
		break;
	case -ENOENT:
	case -ECONNREFUSED:
		break;
	default:
		printk(KERN_ERR "%s: unhandled error (%d) connecting to %s\n", "xs_local_setup_socket", -status,
		       xprt->address_strings[RPC_DISPLAY_ADDR]);
	}
out:
	xs_clear_bit(xprt, XPRT_CONNECTING);
	xprt_wake_pending_tasks(xprt, status);
	return status;
}

static void xs_local_connect(rpc_xprt *xprt, rpc_task *task)
{
	xs_transport *transport = xs_of(xprt);
	/* the connection is made in the caller's context only */
	if (RPC_IS_ASYNC(task)) {
		rpc_exit(task, -ENOTCONN);
		return;
	}
	int ret = xs_local_setup_socket(transport);
	// Spaces out retries by 15 s while the server's socket is missing or refuses; a soft-connect
	// task gets its error without the pause.
	if (ret && !RPC_IS_SOFTCONN(task))
		msleep_interruptible(15000);
}

int xs_swapper(rpc_xprt *xprt, int enable)
{
	xs_transport *transport = xs_of(xprt);
	if (enable) {
		// The set-up functions look at this count, so a socket made after the call is allowed to
		// use the memory reserves as well.
		xprt->swapper++;
		if (transport->inet)
			sk_set_memalloc(transport->inet);
	} else if (xprt->swapper) {
		xprt->swapper--;
		if (transport->inet)
			sk_clear_memalloc(transport->inet);
	}
	return 0;
}

/* Statistics lines of the mount statistics. */

static long xs_idle_time(rpc_xprt *xprt)
{
	// Whole seconds since a request was last released, and 0 while not connected.
	return xprt_connected(xprt) ? (long)(jiffies - xprt->last_used) / HZ : 0;
}

static void xs_udp_print_stats(rpc_xprt *xprt, seq_file *seq)
{
	xs_transport *transport = xs_of(xprt);
	// The fields are told apart by position alone. This line has no connect counts and no idle
	// time, unlike the stream classes.
	seq_printf(seq, "\txprt:\tudp %u %lu %lu %lu %lu %llu %llu %lu %llu %llu\n", transport->srcport,
		   xprt->stat.bind_count, xprt->stat.sends, xprt->stat.recvs, xprt->stat.bad_xids,
		   xprt->stat.req_u, xprt->stat.bklog_u, xprt->stat.max_slots, xprt->stat.sending_u,
		   xprt->stat.pending_u);
}

static void xs_tcp_print_stats(rpc_xprt *xprt, seq_file *seq)
{
	xs_transport *transport = xs_of(xprt);
	seq_printf(seq, "\txprt:\ttcp %u %lu %lu %lu %ld %lu %lu %lu %llu %llu %lu %llu %llu\n", transport->srcport,
		   xprt->stat.bind_count, xprt->stat.connect_count, xprt->stat.connect_time, xs_idle_time(xprt),
		   xprt->stat.sends, xprt->stat.recvs, xprt->stat.bad_xids, xprt->stat.req_u, xprt->stat.bklog_u,
		   xprt->stat.max_slots, xprt->stat.sending_u, xprt->stat.pending_u);
}

static void xs_local_print_stats(rpc_xprt *xprt, seq_file *seq)
{
	// The same fields as the TCP line without the source port.
	seq_printf(seq, "\txprt:\tlocal %lu %lu %lu %ld %lu %lu %lu %llu %llu %lu %llu %llu\n",
		   xprt->stat.bind_count, xprt->stat.connect_count, xprt->stat.connect_time, xs_idle_time(xprt),
		   xprt->stat.sends, xprt->stat.recvs, xprt->stat.bad_xids, xprt->stat.req_u, xprt->stat.bklog_u,
		   xprt->stat.max_slots, xprt->stat.sending_u, xprt->stat.pending_u);
}

/* Class tables: a null slot is an operation the class does not have. */

static const rpc_xprt_ops xs_local_ops = {
	.set_buffer_size = nullptr,
	.reserve_xprt = xprt_reserve_xprt,
	.release_xprt = xs_tcp_release_xprt,
	.alloc_slot = xprt_alloc_slot,
	.rpcbind = xs_local_rpcbind,
	.set_port = xs_local_set_port,
	.connect = xs_local_connect,
	.buf_alloc = rpc_malloc,
	.buf_free = rpc_free,
	.send_request = xs_local_send_request,
	.set_retrans_timeout = xprt_set_retrans_timeout_def,
	.timer = nullptr,
	.release_request = nullptr,
	.close = xs_close,
	.destroy = xs_destroy,
	.print_stats = xs_local_print_stats,
};

// The congestion window needs its four hooks together: reserve_xprt takes a share, timer and
// release_request give it back, and release_xprt looks at the window before it wakes a sender. A
// non-null timer also turns on the RTT samples in xprt_complete_rqst.
static const rpc_xprt_ops xs_udp_ops = {
	.set_buffer_size = xs_udp_set_buffer_size,
	.reserve_xprt = xprt_reserve_xprt_cong,
	.release_xprt = xprt_release_xprt_cong,
	.alloc_slot = xprt_alloc_slot,
	.rpcbind = rpcb_getport_async,
	.set_port = xs_set_port,
	.connect = xs_connect,
	.buf_alloc = rpc_malloc,
	.buf_free = rpc_free,
	.send_request = xs_udp_send_request,
	.set_retrans_timeout = xprt_set_retrans_timeout_rtt,
	.timer = xs_udp_timer,
	.release_request = xprt_release_rqst_cong,
	.close = xs_close,
	.destroy = xs_destroy,
	.print_stats = xs_udp_print_stats,
};

// TCP leaves loss to the protocol, so it has no window and fixed time-outs. Its release hook
// closes the connection when a record was left half sent, and slots are handed out under the send
// lock.
static const rpc_xprt_ops xs_tcp_ops = {
	.set_buffer_size = nullptr,
	.reserve_xprt = xprt_reserve_xprt,
	.release_xprt = xs_tcp_release_xprt,
	.alloc_slot = xprt_lock_and_alloc_slot,
	.rpcbind = rpcb_getport_async,
	.set_port = xs_set_port,
	.connect = xs_connect,
	.buf_alloc = rpc_malloc,
	.buf_free = rpc_free,
	.send_request = xs_tcp_send_request,
	.set_retrans_timeout = xprt_set_retrans_timeout_def,
	.timer = nullptr,
	.release_request = nullptr,
	.close = xs_tcp_close,
	.destroy = xs_destroy,
	.print_stats = xs_tcp_print_stats,
};

/* The backchannel class rides on a server connection: its socket is that connection's, never closed here. */
static void bc_close(rpc_xprt *) {}

// Frees the transport and its strings but does not touch sock and inet, which belong to the
// server's connection.
static void bc_destroy(rpc_xprt *xprt)
{
	xs_free_peer_addresses(xprt);
	xprt_free(xprt);
}

// There is no connect hook because this class is created connected.
static const rpc_xprt_ops bc_tcp_ops = {
	.set_buffer_size = nullptr,
	.reserve_xprt = xprt_reserve_xprt,
	.release_xprt = xprt_release_xprt,
	.alloc_slot = xprt_alloc_slot,
	.rpcbind = xs_local_rpcbind,
	.set_port = nullptr,
	.connect = nullptr,
	.buf_alloc = bc_malloc,
	.buf_free = bc_free,
	.send_request = bc_send_request,
	.set_retrans_timeout = xprt_set_retrans_timeout_def,
	.timer = nullptr,
	.release_request = nullptr,
	.close = bc_close,
	.destroy = bc_destroy,
	.print_stats = xs_tcp_print_stats,
};

// The part of set-up common to the classes: allocates the transport with its slots and copies the
// addresses. Returns an ERR_PTR on failure and leaves nothing allocated.
static rpc_xprt *xs_setup_xprt(xprt_create_record *args, unsigned int slot_table_size, unsigned int max_slot_table_size)
{
	// Limits the copy into xprt->addr below.
	if (args->addrlen > sizeof(sockaddr_storage))
		return static_cast<rpc_xprt *>(ERR_PTR(-EBADF));
	rpc_xprt *xprt = xprt_alloc(args->net, sizeof(xs_transport), slot_table_size, max_slot_table_size);
	if (!xprt)
		return static_cast<rpc_xprt *>(ERR_PTR(-ENOMEM));
	xs_transport *new_ = xs_of(xprt);
	memcpy(&xprt->addr, args->dstaddr, args->addrlen);
	xprt->addrlen = args->addrlen;
	if (args->srcaddr) {
		memcpy(&new_->srcaddr, args->srcaddr, args->dstaddr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
											   : sizeof(sockaddr_in));
	} else {
		// Without a source address just the family is set; the rest stays zero from the
		// allocation, which for IP means any address and any port.
		switch (args->dstaddr->sa_family) {
		case AF_LOCAL:
			break;
		case AF_INET:
			new_->srcaddr.ss_family = AF_INET;
			break;
		case AF_INET6:
			new_->srcaddr.ss_family = AF_INET6;
			break;
		default:
			xprt_free(xprt);
			return static_cast<rpc_xprt *>(ERR_PTR(-EAFNOSUPPORT));
		}
	}
	return xprt;
}

static rpc_xprt *xs_setup_local(xprt_create_record *args)
{
	sockaddr_un *sun = reinterpret_cast<sockaddr_un *>(args->dstaddr);
	rpc_xprt *xprt = xs_setup_xprt(args, xprt_tcp_slot_table_entries, xprt_max_tcp_slot_table_entries);
	if (IS_ERR(xprt))
		return xprt;
	xs_transport *transport = xs_of(xprt);
	xprt->prot = 0;
	xprt->tsh_size = 1;
	xprt->max_payload = RPC_MAX_STREAM_PAYLOAD;
	xprt->bind_timeout = XS_BIND_TO;
	xprt->reestablish_timeout = XS_TCP_INIT_REEST_TO;
	xprt->idle_timeout = XS_IDLE_DISC_TO;
	xprt->ops = &xs_local_ops;
	xprt->timeout = &xs_local_default_timeout;
	// The connect runs in the caller's context, so the work has no function; it is initialised
	// because xs_destroy cancels it.
	INIT_DELAYED_WORK(&transport->connect_worker, nullptr);
	if (sun->sun_family != AF_LOCAL) {
		xprt_free(xprt);
		return static_cast<rpc_xprt *>(ERR_PTR(-EAFNOSUPPORT));
	}
	// Just absolute paths are accepted.
	if (sun->sun_path[0] != '/') {
		xprt_free(xprt);
		return static_cast<rpc_xprt *>(ERR_PTR(-EINVAL));
	}
	xs_set_bit(xprt, XPRT_BOUND);
	// Made after the checks, because xprt_free on the error paths does not free these strings.
	xs_format_peer_addresses(xprt, "local", "local");
	return xprt;
}

static rpc_xprt *xs_setup_ip(xprt_create_record *args, int proto)
{
	bool udp = proto == IPPROTO_UDP;
	if (args->dstaddr->sa_family != AF_INET && args->dstaddr->sa_family != AF_INET6)
		return static_cast<rpc_xprt *>(ERR_PTR(-EAFNOSUPPORT));
	// UDP gets a pool of fixed size, with both limits equal, while a TCP pool may grow up to its
	// own maximum.
	rpc_xprt *xprt = udp ? xs_setup_xprt(args, xprt_udp_slot_table_entries, xprt_udp_slot_table_entries)
			     : xs_setup_xprt(args, xprt_tcp_slot_table_entries, xprt_max_tcp_slot_table_entries);
	if (IS_ERR(xprt))
		return xprt;
	xs_transport *transport = xs_of(xprt);
	xprt->prot = proto;
	xprt->tsh_size = udp ? 0 : 1;
	xprt->max_payload = udp ? RPC_MAX_UDP_PAYLOAD : RPC_MAX_STREAM_PAYLOAD;
	xprt->bind_timeout = XS_BIND_TO;
	xprt->reestablish_timeout = udp ? XS_UDP_REEST_TO : XS_TCP_INIT_REEST_TO;
	xprt->idle_timeout = XS_IDLE_DISC_TO;
	xprt->ops = udp ? &xs_udp_ops : &xs_tcp_ops;
	xprt->timeout = udp ? &xs_udp_default_timeout : &xs_tcp_default_timeout;
	INIT_DELAYED_WORK(&transport->connect_worker, udp ? xs_udp_setup_socket : xs_tcp_setup_socket);
	sockaddr *addr = args->dstaddr;
	// A port of 0 leaves the transport unbound, and xprt_connect answers -EAGAIN until the port
	// has been looked up and set.
	if (rpc_get_port(addr))
		xs_set_bit(xprt, XPRT_BOUND);
	bool v6 = addr->sa_family == AF_INET6;
	xs_format_peer_addresses(xprt, udp ? "udp" : "tcp", udp ? (v6 ? "udp6" : "udp") : (v6 ? "tcp6" : "tcp"));
	return xprt;
}

// Makes a transport that sends over the socket of an existing server connection. It is bound and
// connected from the start. No idle time-out is set, so the idle timer is not armed for it.
static rpc_xprt *xs_setup_bc_tcp(xprt_create_record *args)
{
	svc_xprt *serv_xprt = args->bc_xprt;
	if (!serv_xprt)
		return static_cast<rpc_xprt *>(ERR_PTR(-EINVAL));
	if (args->dstaddr->sa_family != AF_INET && args->dstaddr->sa_family != AF_INET6)
		return static_cast<rpc_xprt *>(ERR_PTR(-EAFNOSUPPORT));
	/* one backchannel a connection: a second user shares it */
	if (serv_xprt->xpt_bc_xprt) {
		// The second user gets a reference of its own, to be dropped with xprt_put.
		xprt_get(serv_xprt->xpt_bc_xprt);
		return serv_xprt->xpt_bc_xprt;
	}
	rpc_xprt *xprt = xs_setup_xprt(args, xprt_tcp_slot_table_entries, xprt_tcp_slot_table_entries);
	if (IS_ERR(xprt))
		return xprt;
	xs_transport *transport = xs_of(xprt);
	xprt->prot = IPPROTO_TCP;
	xprt->tsh_size = 1;
	xprt->max_payload = RPC_MAX_STREAM_PAYLOAD;
	xprt->timeout = &xs_tcp_default_timeout;
	xprt->ops = &bc_tcp_ops;
	INIT_DELAYED_WORK(&transport->connect_worker, nullptr);
	xs_format_peer_addresses(xprt, "tcp", args->dstaddr->sa_family == AF_INET6 ? "tcp6" : "tcp");
	/* the server connection's reference, dropped when that connection goes */
	xprt_get(xprt);
	// The two structures now point at each other. The count is 2: one reference from xprt_alloc
	// for the caller and the one just taken for xpt_bc_xprt.
	xprt->bc_xprt = serv_xprt;
	serv_xprt->xpt_bc_xprt = xprt;
	svc_sock *bc_sock = container_of(serv_xprt, svc_sock, sk_xprt);
	// Borrowed pointers: the server connection owns the socket and has to outlive their use here.
	transport->sock = bc_sock->sk_sock;
	transport->inet = bc_sock->sk_sk;
	xs_set_bit(xprt, XPRT_BOUND);
	xs_set_bit(xprt, XPRT_CONNECTED);
	return xprt;
}

static rpc_xprt *xs_setup_udp(xprt_create_record *args) { return xs_setup_ip(args, IPPROTO_UDP); }
static rpc_xprt *xs_setup_tcp(xprt_create_record *args) { return xs_setup_ip(args, IPPROTO_TCP); }

static rpc_xprt_class xs_local_transport = {
	.list = LIST_HEAD_INIT(xs_local_transport.list),
	.owner = nullptr,
	.ident = XPRT_TRANSPORT_LOCAL,
	.setup = xs_setup_local,
	.name = "named UNIX socket",
};
static rpc_xprt_class xs_udp_transport = {
	.list = LIST_HEAD_INIT(xs_udp_transport.list),
	.owner = nullptr,
	.ident = XPRT_TRANSPORT_UDP,
	.setup = xs_setup_udp,
	.name = "udp",
};
static rpc_xprt_class xs_tcp_transport = {
	.list = LIST_HEAD_INIT(xs_tcp_transport.list),
	.owner = nullptr,
	.ident = XPRT_TRANSPORT_TCP,
	.setup = xs_setup_tcp,
	.name = "tcp",
};

static rpc_xprt_class xs_bc_tcp_transport = {
	.list = LIST_HEAD_INIT(xs_bc_tcp_transport.list),
	.owner = nullptr,
	.ident = XPRT_TRANSPORT_BC_TCP,
	.setup = xs_setup_bc_tcp,
	.name = "tcp NFSv4.1 backchannel",
};

// From here on xprt_create_transport finds the four classes by their idents, which therefore have
// to differ.
int init_socket_xprt()
{
	xprt_register_transport(&xs_local_transport);
	xprt_register_transport(&xs_udp_transport);
	xprt_register_transport(&xs_tcp_transport);
	xprt_register_transport(&xs_bc_tcp_transport);
	return 0;
}

// Stops new transports of these classes from being made; those that exist keep running, as they
// use their ops table and not the list.
void cleanup_socket_xprt()
{
	xprt_unregister_transport(&xs_local_transport);
	xprt_unregister_transport(&xs_udp_transport);
	xprt_unregister_transport(&xs_tcp_transport);
	xprt_unregister_transport(&xs_bc_tcp_transport);
}
