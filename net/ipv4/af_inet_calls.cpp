/*
 * The socket calls every IPv4 transport shares: bind and automatic
 * binding, connect for datagrams and streams, accept, listen, shutdown,
 * names, release, the ioctl dispatch, and the send and receive entry
 * points that hand over to the transport chosen at creation; and the
 * three operation tables that reach them.
 */
#include <net/arp.h>
#include <net/igmp.h>
#include <net/inet_sock.h>
#include <net/inetdevice.h>
#include <net/ip_fib.h>
#include <net/route.h>
#include <net/inet_connection_sock.h>
#include <net/tcp.h>
#include <net/udp.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/in.h>
#include <qarno/interrupt.h>
#include <qarno/net.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/if.h>
#include <qarno/string.h>
#include <qarno/wait.h>

constexpr unsigned SIOCGSTAMP = 0x8906, SIOCGSTAMPNS = 0x8907, SIOCRTMSG = 0x890D;

int inet_release(socket *sock)
{
	::sock *sk = sock->sk;
	if (!sk)
		return 0;
	ip_mc_drop_socket(sk);
	long timeout = 0;
	if (sock_flag(sk, SKF_LINGER) && !(current->flags & PF_EXITING))
		timeout = (long)sk->linger_time;
	sock->sk = nullptr;
	sk->prot->close(sk, timeout);
	return 0;
}

int inet_bind(socket *sock, sockaddr *uaddr, int addr_len)
{
	::sock *sk = sock->sk;
	inet_sock *inet = inet_sk(sk);
	if (sk->prot->bind)
		return sk->prot->bind(sk, uaddr, addr_len);
	if (addr_len < (int)sizeof(sockaddr_in))
		return -EINVAL;
	auto *addr = reinterpret_cast<sockaddr_in *>(uaddr);
	if (addr->sin_family != AF_INET) {
		if (addr->sin_family != AF_UNSPEC || addr->sin_addr.s_addr != htonl(INADDR_ANY))
			return -EAFNOSUPPORT;
	}
	unsigned chk_addr_ret = inet_addr_type(sock_net(sk), addr->sin_addr.s_addr);
	if (!sysctl_ip_nonlocal_bind && !(inet->freebind || inet->transparent) &&
	    addr->sin_addr.s_addr != htonl(INADDR_ANY) && chk_addr_ret != RTN_LOCAL &&
	    chk_addr_ret != RTN_MULTICAST && chk_addr_ret != RTN_BROADCAST)
		return -EADDRNOTAVAIL;
	unsigned short snum = ntohs(addr->sin_port);
	if (snum && snum < 1024 && !ns_capable(sock_net(sk)->user_ns, CAP_NET_BIND_SERVICE))
		return -EACCES;

	lock_sock(sk);
	int err = -EINVAL;
	if (sk->state != TCP_CLOSE || sk->local_port)
		goto out;
	sk->local_addr = inet->inet_saddr = addr->sin_addr.s_addr;
	if (chk_addr_ret == RTN_MULTICAST || chk_addr_ret == RTN_BROADCAST)
		inet->inet_saddr = 0;
	if (sk->prot->get_port(sk, snum)) {
		inet->inet_saddr = sk->local_addr = 0;
		err = -EADDRINUSE;
		goto out;
	}
	if (sk->local_addr)
		sk->userlocks |= SOCK_BINDADDR_LOCK;
	if (snum)
		sk->userlocks |= SOCK_BINDPORT_LOCK;
	inet->inet_sport = htons(sk->local_port);
	sk->peer_addr = 0;
	sk->peer_port = 0;
	sk_dst_reset(sk);
	err = 0;
out:
	release_sock(sk);
	return err;
}

int inet_autobind(sock *sk)
{
	lock_sock(sk);
	if (!sk->local_port) {
		if (sk->prot->get_port(sk, 0)) {
			release_sock(sk);
			return -EAGAIN;
		}
		inet_sk(sk)->inet_sport = htons(sk->local_port);
	}
	release_sock(sk);
	return 0;
}

int inet_dgram_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags)
{
	::sock *sk = sock->sk;
	if (addr_len < (int)sizeof(uaddr->sa_family))
		return -EINVAL;
	if (uaddr->sa_family == AF_UNSPEC)
		return sk->prot->disconnect(sk, flags);
	if (!sk->local_port && inet_autobind(sk))
		return -EAGAIN;
	return sk->prot->connect(sk, uaddr, addr_len);
}

/* Sleeps while the handshake is under way; the time left. */
static long inet_wait_for_connect(sock *sk, long timeo, int writebias)
{
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
	sk->write_pending += writebias;
	while ((1 << sk->state) & ((1 << TCP_SYN_SENT) | (1 << TCP_SYN_RECV))) {
		release_sock(sk);
		timeo = schedule_timeout(timeo);
		lock_sock(sk);
		if (signal_pending(current) || !timeo)
			break;
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
	}
	finish_wait(sk_sleep(sk), &wait);
	sk->write_pending -= writebias;
	return timeo;
}

int __inet_stream_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags)
{
	::sock *sk = sock->sk;
	int err;
	long timeo;
	if (addr_len < (int)sizeof(uaddr->sa_family))
		return -EINVAL;
	if (uaddr->sa_family == AF_UNSPEC) {
		err = sk->prot->disconnect(sk, flags);
		sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
		return err;
	}
	switch (sock->state) {
	default:
		return -EINVAL;
	case SS_CONNECTED:
		return -EISCONN;
	case SS_CONNECTING:
		err = -EALREADY;
		break;
	case SS_UNCONNECTED:
		if (sk->state != TCP_CLOSE)
			return -EISCONN;
		err = sk->prot->connect(sk, uaddr, addr_len);
		if (err < 0)
			return err;
		sock->state = SS_CONNECTING;
		err = -EINPROGRESS;
		break;
	}
	timeo = sock_sndtimeo(sk, flags & O_NONBLOCK);
	if ((1 << sk->state) & ((1 << TCP_SYN_SENT) | (1 << TCP_SYN_RECV))) {
		if (!timeo)
			return err;
		/* A Fast Open connect with data is a writer waiting for the handshake. */
		int writebias = sk->protocol == IPPROTO_TCP && tcp_sk(sk)->fastopen_req && tcp_sk(sk)->fastopen_req->data;
		long left = inet_wait_for_connect(sk, timeo, writebias);
		if ((1 << sk->state) & ((1 << TCP_SYN_SENT) | (1 << TCP_SYN_RECV))) {
			if (signal_pending(current))
				return timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
			if (!left)
				return err;
		}
	}
	if (sk->state == TCP_CLOSE) {
		err = sock_error(sk) ?: -ECONNABORTED;
		sock->state = SS_UNCONNECTED;
		if (sk->prot->disconnect(sk, flags))
			sock->state = SS_DISCONNECTING;
		return err;
	}
	sock->state = SS_CONNECTED;
	return 0;
}

int inet_stream_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags)
{
	lock_sock(sock->sk);
	int err = __inet_stream_connect(sock, uaddr, addr_len, flags);
	release_sock(sock->sk);
	return err;
}

int inet_accept(socket *sock, socket *newsock, int flags)
{
	::sock *sk1 = sock->sk;
	int err = -EINVAL;
	::sock *sk2 = sk1->prot->accept(sk1, flags, &err);
	if (!sk2)
		return err;
	lock_sock(sk2);
	WARN_ON(!((1 << sk2->state) & ((1 << TCP_ESTABLISHED) | (1 << TCP_SYN_RECV) | (1 << TCP_CLOSE_WAIT) |
				       (1 << TCP_CLOSE))));
	local_bh_disable();
	sock_graft(sk2, newsock);
	sk_reset_txq(sk2);
	local_bh_enable();
	newsock->state = SS_CONNECTED;
	release_sock(sk2);
	return 0;
}

int inet_listen(socket *sock, int backlog)
{
	::sock *sk = sock->sk;
	lock_sock(sk);
	int err = -EINVAL;
	if (sock->state != SS_UNCONNECTED || sock->type != SOCK_STREAM)
		goto out;
	if (!((1 << sk->state) & ((1 << TCP_CLOSE) | (1 << TCP_LISTEN))))
		goto out;
	if (sk->state != TCP_LISTEN) {
		/* Fast Open for listeners whose programs do not ask for it. */
		if ((sysctl_tcp_fastopen & TFO_SERVER_ENABLE) && !inet_csk(sk)->icsk_accept_queue.fastopenq) {
			if (sysctl_tcp_fastopen & TFO_SERVER_WO_SOCKOPT1)
				err = fastopen_init_queue(sk, backlog);
			else if (sysctl_tcp_fastopen & TFO_SERVER_WO_SOCKOPT2)
				err = fastopen_init_queue(sk, (int)((unsigned)sysctl_tcp_fastopen >> 16));
			else
				err = 0;
			if (err)
				goto out;
		}
		err = inet_csk_listen_start(sk, backlog);
		if (err)
			goto out;
	}
	sk->max_ack_backlog = (u16)backlog;
	err = 0;
out:
	release_sock(sk);
	return err;
}

int inet_shutdown(socket *sock, int how)
{
	::sock *sk = sock->sk;
	int err = 0;
	if (how < 0 || how > 2)
		return -EINVAL;
	how++;
	lock_sock(sk);
	if (sock->state == SS_CONNECTING) {
		if ((1 << sk->state) & ((1 << TCP_SYN_SENT) | (1 << TCP_SYN_RECV) | (1 << TCP_CLOSE)))
			sock->state = SS_DISCONNECTING;
		else
			sock->state = SS_CONNECTED;
	}
	switch (sk->state) {
	case TCP_CLOSE:
		err = -ENOTCONN;
		[[fallthrough]];
	default:
		sk->shutdown |= how;
		if (sk->prot->shutdown)
			sk->prot->shutdown(sk, how);
		break;
	case TCP_LISTEN:
		if (!(how & RCV_SHUTDOWN))
			break;
		[[fallthrough]];
	case TCP_SYN_SENT:
		err = sk->prot->disconnect(sk, O_NONBLOCK);
		sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
		break;
	}
	sk->state_change(sk);
	release_sock(sk);
	return err;
}

int inet_getname(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer)
{
	::sock *sk = sock->sk;
	inet_sock *inet = inet_sk(sk);
	auto *sin = reinterpret_cast<sockaddr_in *>(uaddr);
	sin->sin_family = AF_INET;
	if (peer) {
		if (!sk->peer_port || (((1 << sk->state) & ((1 << TCP_CLOSE) | (1 << TCP_SYN_SENT))) && peer == 1))
			return -ENOTCONN;
		sin->sin_port = sk->peer_port;
		sin->sin_addr.s_addr = sk->peer_addr;
	} else {
		__be32 addr = sk->local_addr;
		if (!addr)
			addr = inet->inet_saddr;
		sin->sin_port = inet->inet_sport;
		sin->sin_addr.s_addr = addr;
	}
	memset(sin->sin_zero, 0, sizeof(sin->sin_zero));
	*uaddr_len = sizeof(*sin);
	return 0;
}

int inet_ioctl(socket *sock, unsigned int cmd, unsigned long arg)
{
	::sock *sk = sock->sk;
	net *ns = sock_net(sk);
	void *uarg = reinterpret_cast<void *>(arg);
	switch (cmd) {
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, static_cast<timeval *>(uarg));
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, static_cast<timespec *>(uarg));
	case SIOCADDRT:
	case SIOCDELRT:
	case SIOCRTMSG:
		return ip_rt_ioctl(ns, cmd, uarg);
	case SIOCDARP:
	case SIOCGARP:
	case SIOCSARP:
		return arp_ioctl(ns, cmd, uarg);
	case SIOCGIFADDR:
	case SIOCSIFADDR:
	case SIOCGIFBRDADDR:
	case SIOCSIFBRDADDR:
	case SIOCGIFNETMASK:
	case SIOCSIFNETMASK:
	case SIOCGIFDSTADDR:
	case SIOCSIFDSTADDR:
	case SIOCSIFPFLAGS:
	case SIOCGIFPFLAGS:
	case SIOCSIFFLAGS:
		return devinet_ioctl(ns, cmd, uarg);
	default:
		return sk->prot->ioctl ? sk->prot->ioctl(sk, (int)cmd, arg) : -ENOIOCTLCMD;
	}
}

int inet_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size)
{
	::sock *sk = sock->sk;
	if (!sk->local_port && !sk->prot->no_autobind && inet_autobind(sk))
		return -EAGAIN;
	return sk->prot->sendmsg(iocb, sk, msg, size);
}

ssize_t inet_sendpage(socket *sock, page *page, int offset, size_t size, int flags)
{
	::sock *sk = sock->sk;
	if (!sk->local_port && !sk->prot->no_autobind && inet_autobind(sk))
		return -EAGAIN;
	if (sk->prot->sendpage)
		return sk->prot->sendpage(sk, page, offset, size, flags);
	return sock_no_sendpage(sock, page, offset, size, flags);
}

int inet_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags)
{
	::sock *sk = sock->sk;
	int addr_len = 0;
	int err = sk->prot->recvmsg(iocb, sk, msg, size, flags & MSG_DONTWAIT, flags & ~MSG_DONTWAIT, &addr_len);
	if (err >= 0)
		msg->msg_namelen = addr_len;
	return err;
}

/* A route for the connected socket's flow from source saddr, into fl4. */
static rtable *inet_sk_route(sock *sk, ipv4_flow_key *fl4, __be32 daddr, __be32 saddr)
{
	inet_sock *inet = inet_sk(sk);
	u8 tos = (u8)((inet->tos & 0x1E) | (sock_flag(sk, SKF_LOCALROUTE) ? 1 : 0));
	u8 flowflags = inet->transparent || inet->hdrincl ? FLOWI_FLAG_ANYSRC : 0;
	flowi4_init_output(fl4, sk->bound_ifindex, sk->mark, tos, RT_SCOPE_UNIVERSE, sk->protocol, flowflags, daddr,
			   saddr, sk->peer_port, inet->inet_sport);
	return ip_route_output_flow(sock_net(sk), fl4, sk);
}

int inet_sk_rebuild_header(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	if (__sk_dst_check(sk, 0))
		return 0;
	rcu_read_lock();
	ip_options_rec *inet_opt = rcu_dereference(inet->inet_opt);
	__be32 daddr = sk->peer_addr;
	if (inet_opt && inet_opt->opt.srr)
		daddr = inet_opt->opt.faddr;
	rcu_read_unlock();
	ipv4_flow_key *fl4 = &inet->cork.fl;
	rtable *rt = inet_sk_route(sk, fl4, daddr, inet->inet_saddr);
	if (!IS_ERR(rt)) {
		sk_setup_caps(sk, &rt->dst);
		return 0;
	}
	int err = (int)PTR_ERR(rt);
	sk->route_caps = 0;
	if (sysctl_ip_dynaddr && sk->state == TCP_SYN_SENT && !(sk->userlocks & SOCK_BINDADDR_LOCK)) {
		/* A dial-up link may have a new address: pick the source again. */
		__be32 old_saddr = inet->inet_saddr;
		rt = inet_sk_route(sk, fl4, daddr, 0);
		if (!IS_ERR(rt)) {
			__be32 new_saddr = fl4->saddr;
			ip_rt_put(rt);
			rt = inet_sk_route(sk, fl4, daddr, new_saddr);
			if (!IS_ERR(rt)) {
				sk_setup_caps(sk, &rt->dst);
				if (new_saddr != old_saddr) {
					if (sysctl_ip_dynaddr > 1)
						printk(KERN_INFO "IPv4: %s(): shifting inet->saddr from %pI4 to %pI4\n",
						       "inet_sk_reselect_saddr", &old_saddr, &new_saddr);
					inet->inet_saddr = sk->local_addr = new_saddr;
					sk->prot->unhash(sk);
					sk->prot->hash(sk);
				}
				return 0;
			}
		}
		err = (int)PTR_ERR(rt);
	}
	sk->err_soft = -err;
	return err;
}

const socket_ops inet_stream_ops = {
	.family = PF_INET,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_stream_connect,
	.socketpair = sock_no_socketpair,
	.accept = inet_accept,
	.getname = inet_getname,
	.poll = tcp_poll,
	.ioctl = inet_ioctl,
	.listen = inet_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = inet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = inet_sendpage,
	.splice_read = tcp_splice_read,
};

const socket_ops inet_dgram_ops = {
	.family = PF_INET,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_dgram_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = inet_getname,
	.poll = udp_poll,
	.ioctl = inet_ioctl,
	.listen = sock_no_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = inet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = inet_sendpage,
};

const socket_ops inet_sockraw_ops = {
	.family = PF_INET,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_dgram_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = inet_getname,
	.poll = datagram_poll,
	.ioctl = inet_ioctl,
	.listen = sock_no_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = inet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = inet_sendpage,
};
