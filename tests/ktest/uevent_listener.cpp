/* The tests' uevent listener: see uevent_listener.h. */
#include "uevent_listener.h"
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/net.h>
#include <qarno/netlink.h>
#include <qarno/string.h>

namespace uevents {

namespace {
constinit socket *sock_;
constinit int count_;
constinit message last_;
} // namespace

int received()
{
	while (sock_) {
		char buf[sizeof(last_.data)];
		sockaddr_nl from = {};
		msghdr msg = {};
		msg.msg_name = &from;
		msg.msg_namelen = sizeof(from);
		kvec vec = { buf, sizeof(buf) };
		int n = kernel_recvmsg(sock_, &msg, &vec, 1, sizeof(buf), MSG_DONTWAIT);
		if (n < 0)
			break;
		count_++;
		// Clears the tail, so a short message shows no bytes of a longer one before it.
		memset(&last_, 0, sizeof(last_));
		memcpy(last_.data, buf, (size_t)n);
		last_.len = (unsigned)n;
		last_.portid = from.nl_pid;
		// nl_groups is a mask and group a number counted from 1: mask 1 gives group 1, mask 4
		// group 3, mask 0 gives 0.
		last_.group = __builtin_ffs((int)from.nl_groups);
	}
	return count_;
}

const message &last()
{
	// Drains first, so the result is current. The reference is to the one shared record, which the
	// next message overwrites.
	received();
	return last_;
}

void listen(bool on)
{
	if (on && !sock_) {
		BUG_ON(sock_create_kern(PF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT, &sock_));
		sockaddr_nl addr = { .nl_family = AF_NETLINK, .nl_pad = 0, .nl_pid = 0, .nl_groups = 1 };
		BUG_ON(kernel_bind(sock_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
		/* Room for every message a test makes between two looks. */
		sock_->sk->rcvbuf = 1 << 20;
	} else if (!on && sock_) {
		// Messages still queued would go with the socket, so they are counted before it is
		// released.
		received();
		sock_release(sock_);
		sock_ = nullptr;
	}
}

sock *listener() { return sock_ ? sock_->sk : nullptr; }

} // namespace uevents
