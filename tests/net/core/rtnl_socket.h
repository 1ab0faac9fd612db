/*
 * A routing-netlink socket for the tests (rtnlt::socket): a netlink
 * socket of protocol 0 (or another) bound to the given groups, sending requests to the
 * kernel and reading what arrives (replies, acknowledgements,
 * notifications) message by message, with counts by type of everything
 * read; rtnlt::request builds a request in place. Hosted and on the
 * emulated board.
 */
#pragma once

#include <net/netlink.h>
#include <net/rtnetlink.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/net.h>
#include <qarno/netlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace rtnlt {

constexpr u32 group_bit(int group) { return 1u << (group - 1); }

/* A request of type with a fixed part and attributes. Its bytes are on
 * the heap: tests hold many requests, and the board's stack is 8 KB. */
struct request {
	static constexpr int BUF = 512;
	u8 *buf = (u8 *)kmalloc(BUF, GFP_KERNEL | __GFP_ZERO);
	int len = 16;
	request(int type, u16 flags, const void *body, int body_len, u32 seq = 7)
	{
		BUG_ON(!buf);
		memcpy(buf + 16, body, (size_t)body_len);
		len = 16 + NLMSG_ALIGN(body_len);
		auto *nlh = hdr();
		nlh->nlmsg_type = (u16)type;
		nlh->nlmsg_flags = (u16)(NLM_F_REQUEST | flags);
		nlh->nlmsg_seq = seq;
		nlh->nlmsg_len = (u32)len;
	}
	~request() { kfree(buf); }
	request(request &&o) : buf(o.buf), len(o.len) { o.buf = nullptr; }
	request(const request &) = delete;
	request &operator=(const request &) = delete;
	nlmsg_header *hdr() { return (nlmsg_header *)buf; }
	request &attr(int type, const void *data, int n)
	{
		nlattr a = { (u16)(4 + n), (u16)type };
		memcpy(buf + len, &a, 4);
		memcpy(buf + len + 4, data, (size_t)n);
		len += NLA_ALIGN(4 + n);
		hdr()->nlmsg_len = (u32)len;
		return *this;
	}
	request &u32_attr(int type, u32 v) { return attr(type, &v, 4); }
	request &str(int type, const char *s) { return attr(type, s, (int)strlen(s) + 1); }
	/* Opens a nest: the attributes up to end_nest() are its payload. */
	int nest(int type)
	{
		int at = len;
		attr(type | NLA_F_NESTED, nullptr, 0);
		return at;
	}
	void end_nest(int at) { ((nlattr *)(buf + at))->nla_len = (u16)(len - at); }
};

struct socket {
	static constexpr int BUF = 16384;
	::socket *sock = nullptr;
	u8 *buf = (u8 *)kmalloc(BUF, GFP_KERNEL);
	int got = 0, at = 0; /* bytes in buf, position of the next message */
	int counts[96] = {};
	u32 last_change = 0; /* of the last link message read */
	/* A copy of the last message read of each type 16 to 95 (its first 256 bytes). */
	static constexpr int KEPT_FIRST = 16, KEPT = 80, KEPT_LEN = 256;
	u8 *kept = (u8 *)kmalloc(KEPT * KEPT_LEN, GFP_KERNEL | __GFP_ZERO);

	explicit socket(u32 groups = 0, int protocol = NETLINK_ROUTE)
	{
		BUG_ON(sock_create_kern(PF_NETLINK, SOCK_RAW, protocol, &sock));
		sockaddr_nl addr = { .nl_family = AF_NETLINK, .nl_pad = 0, .nl_pid = 0, .nl_groups = groups };
		BUG_ON(kernel_bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
		sock->sk->rcvbuf = 1 << 20;
	}
	~socket()
	{
		sock_release(sock);
		kfree(buf);
		kfree(kept);
	}
	socket(const socket &) = delete;
	socket &operator=(const socket &) = delete;

	/* The bytes sent, or the send's error. */
	int send(request &r)
	{
		sockaddr_nl to = { .nl_family = AF_NETLINK, .nl_pad = 0, .nl_pid = 0, .nl_groups = 0 };
		msghdr msg = {};
		msg.msg_name = &to;
		msg.msg_namelen = sizeof(to);
		kvec vec = { r.buf, (size_t)r.len };
		return kernel_sendmsg(sock, &msg, &vec, 1, (size_t)r.len);
	}

	/* The next message read, or null when none is waiting. */
	const nlmsg_header *next()
	{
		if (at >= got) {
			msghdr msg = {};
			kvec vec = { buf, BUF };
			int n = kernel_recvmsg(sock, &msg, &vec, 1, BUF, MSG_DONTWAIT);
			if (n <= 0)
				return nullptr;
			got = n;
			at = 0;
		}
		auto *nlh = (const nlmsg_header *)(buf + at);
		int rem = got - at;
		if (!nlmsg_ok(nlh, rem)) {
			at = got;
			return nullptr;
		}
		at += NLMSG_ALIGN((int)nlh->nlmsg_len);
		if (nlh->nlmsg_type < 96)
			counts[nlh->nlmsg_type]++;
		if (nlh->nlmsg_type >= KEPT_FIRST && nlh->nlmsg_type < KEPT_FIRST + KEPT)
			memcpy(kept + (nlh->nlmsg_type - KEPT_FIRST) * KEPT_LEN, nlh,
			       nlh->nlmsg_len < (u32)KEPT_LEN ? nlh->nlmsg_len : (u32)KEPT_LEN);
		if ((nlh->nlmsg_type == RTM_NEWLINK || nlh->nlmsg_type == RTM_DELLINK) &&
		    nlh->nlmsg_len >= (u32)nlmsg_msg_size(sizeof(ifinfomsg)))
			last_change = ((const ifinfomsg *)nlmsg_data(nlh))->ifi_change;
		return nlh;
	}

	/* Reads everything waiting; the count of messages of type read so far. */
	int count(int type)
	{
		while (next())
			;
		return counts[type];
	}

	/* The last message of type (16 to 95) read, everything waiting read first; null when none came. */
	const nlmsg_header *last(int type)
	{
		while (next())
			;
		auto *nlh = (const nlmsg_header *)(kept + (type - KEPT_FIRST) * KEPT_LEN);
		return counts[type] ? nlh : nullptr;
	}

	/* The change mask of the last link message, everything waiting read first. */
	u32 link_change()
	{
		while (next())
			;
		return last_change;
	}

	/* The error of the acknowledgement that ends a request's answers (after its replies), or 1 when none came. */
	int ack()
	{
		while (const nlmsg_header *nlh = next())
			if (nlh->nlmsg_type == NLMSG_ERROR)
				return ((const nlmsg_error *)nlmsg_data(nlh))->error;
		return 1;
	}

	/* Sends the dump request r and hands each message before NLMSG_DONE to each: 0 at its end, the
	 * error of an acknowledgement that ends it instead, -ETIMEDOUT when it stops short. */
	template <typename F> int dump(request &r, F each)
	{
		int n = send(r);
		if (n < 0)
			return n;
		for (int idle = 0; idle < 100;) {
			const nlmsg_header *h = next();
			if (!h) {
				idle++;
				continue;
			}
			if (h->nlmsg_type == NLMSG_DONE)
				return 0;
			if (h->nlmsg_type == NLMSG_ERROR)
				return ((const nlmsg_error *)nlmsg_data(h))->error;
			each(h);
		}
		return -ETIMEDOUT;
	}

	/* Sends r and returns its acknowledgement's error (r asks for one). */
	int call(request &r)
	{
		r.hdr()->nlmsg_flags |= NLM_F_ACK;
		int n = send(r);
		if (n < 0)
			return n;
		return ack();
	}
};

/* The attributes behind a message's fixed part of hdrlen bytes, by type (the last of each). */
template <int MAX> struct attrs {
	const nlattr *tb[MAX + 1] = {};
	int order[48];
	int n = 0;
	attrs(const nlmsg_header *nlh, int hdrlen)
	{
		const nlattr *a;
		int rem;
		nla_for_each_attr(a, nlmsg_attrdata(nlh, hdrlen), nlmsg_attrlen(nlh, hdrlen), rem) {
			if (n < 48)
				order[n++] = nla_type(a);
			if (nla_type(a) <= MAX)
				tb[nla_type(a)] = a;
		}
	}
	const nlattr *operator[](int type) const { return tb[type]; }
};

} // namespace rtnlt
