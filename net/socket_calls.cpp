/*
 * The socket system calls and their multiplexer socketcall: addresses,
 * message headers, vectors and control data copied between user and
 * kernel memory around the family's operations.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/kernel.h>
#include <qarno/namei.h>
#include <qarno/net.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include "socket_internal.h"

int move_addr_to_kernel(void *uaddr, int ulen, sockaddr_storage *kaddr)
{
	if (ulen < 0 || ulen > (int)sizeof(sockaddr_storage))
		return -EINVAL;
	if (ulen == 0)
		return 0;
	if (user_read_block(kaddr, uaddr, ulen))
		return -EFAULT;
	return 0;
}

int move_addr_to_user(sockaddr_storage *kaddr, int klen, void *uaddr, int *ulen)
{
	int len;
	if (user_read_value(len, ulen))
		return -EFAULT;
	if (len > klen)
		len = klen;
	if (len < 0 || len > (int)sizeof(sockaddr_storage))
		return -EINVAL;
	if (len && user_write_block(uaddr, kaddr, len))
		return -EFAULT;
	/* The whole length, so that the caller learns how much was cut. */
	return user_write_value(klen, ulen);
}

static bool bad_type_flags(int type) { return type & ~SOCK_TYPE_MASK & ~(SOCK_CLOEXEC | SOCK_NONBLOCK); }

/* A descriptor for a fresh file of sock; on failure the socket is released. */
static int sock_map_fd(socket *sock, int flags)
{
	int fd = get_unused_fd_flags(flags & O_CLOEXEC);
	if (fd < 0) {
		sock_release(sock);
		return fd;
	}
	file *f = sock_alloc_file(sock, flags, nullptr);
	if (IS_ERR(f)) {
		put_unused_fd(fd);
		sock_release(sock);
		return PTR_ERR(f);
	}
	fd_install(fd, f);
	return fd;
}

long sys_socket(int family, int type, int protocol)
{
	static_assert(SOCK_CLOEXEC == O_CLOEXEC && SOCK_NONBLOCK == O_NONBLOCK);
	if (bad_type_flags(type))
		return -EINVAL;
	int flags = type & ~SOCK_TYPE_MASK;
	socket *sock;
	int err = sock_create(family, type & SOCK_TYPE_MASK, protocol, &sock);
	if (err < 0)
		return err;
	return sock_map_fd(sock, flags & (O_CLOEXEC | O_NONBLOCK));
}

long sys_socketpair(int family, int type, int protocol, int *usockvec)
{
	if (bad_type_flags(type))
		return -EINVAL;
	int flags = type & ~SOCK_TYPE_MASK & (O_CLOEXEC | O_NONBLOCK);
	type &= SOCK_TYPE_MASK;
	socket *sock1, *sock2;
	int err = sock_create(family, type, protocol, &sock1);
	if (err < 0)
		return err;
	err = sock_create(family, type, protocol, &sock2);
	if (err < 0)
		goto out_release_1;
	err = sock1->ops->socketpair(sock1, sock2);
	if (err < 0)
		goto out_release_both;
	int fd1, fd2;
	fd1 = get_unused_fd_flags(flags & O_CLOEXEC);
	if (fd1 < 0) {
		err = fd1;
		goto out_release_both;
	}
	fd2 = get_unused_fd_flags(flags & O_CLOEXEC);
	if (fd2 < 0) {
		err = fd2;
		put_unused_fd(fd1);
		goto out_release_both;
	}
	file *newfile1, *newfile2;
	newfile1 = sock_alloc_file(sock1, flags, nullptr);
	if (IS_ERR(newfile1)) {
		err = PTR_ERR(newfile1);
		put_unused_fd(fd1);
		put_unused_fd(fd2);
		goto out_release_both;
	}
	newfile2 = sock_alloc_file(sock2, flags, nullptr);
	if (IS_ERR(newfile2)) {
		err = PTR_ERR(newfile2);
		fput(newfile1);
		put_unused_fd(fd1);
		put_unused_fd(fd2);
		sock_release(sock2);
		return err;
	}
	/*
	 * The numbers go out before the descriptors exist: once installed,
	 * another thread may close and reuse them, and closing them here
	 * would close its files.
	 */
	int fds[2];
	fds[0] = fd1;
	fds[1] = fd2;
	if (user_write_block(usockvec, fds, sizeof(fds))) {
		fput(newfile1);
		fput(newfile2);
		put_unused_fd(fd1);
		put_unused_fd(fd2);
		return -EFAULT;
	}
	fd_install(fd1, newfile1);
	fd_install(fd2, newfile2);
	return 0;

out_release_both:
	sock_release(sock2);
out_release_1:
	sock_release(sock1);
	return err;
}

long sys_bind(int fd, sockaddr *umyaddr, int addrlen)
{
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	sockaddr_storage address;
	err = move_addr_to_kernel(umyaddr, addrlen, &address);
	if (err >= 0)
		err = sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&address), addrlen);
	fput_light(sock->file, fput_needed);
	return err;
}

long sys_listen(int fd, int backlog)
{
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	unsigned somaxconn = sock_net(sock->sk)->core.sysctl_somaxconn;
	if ((unsigned)backlog > somaxconn)
		backlog = somaxconn;
	err = sock->ops->listen(sock, backlog);
	fput_light(sock->file, fput_needed);
	return err;
}

long sys_accept4(int fd, sockaddr *upeer_sockaddr, int *upeer_addrlen, int flags)
{
	if (flags & ~(SOCK_CLOEXEC | SOCK_NONBLOCK))
		return -EINVAL;
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	err = -ENFILE;
	socket *newsock = nullptr;
	if (sock_create_lite(sock->ops->family, sock->type, 0, &newsock) < 0)
		goto out_put;
	newsock->ops = sock->ops;
	__module_get(newsock->ops->owner);
	int newfd;
	newfd = get_unused_fd_flags(flags & O_CLOEXEC);
	if (newfd < 0) {
		err = newfd;
		sock_release(newsock);
		goto out_put;
	}
	file *newfile;
	newfile = sock_alloc_file(newsock, flags, sock->sk->prot_creator->name);
	if (IS_ERR(newfile)) {
		err = PTR_ERR(newfile);
		put_unused_fd(newfd);
		sock_release(newsock);
		goto out_put;
	}
	err = sock->ops->accept(sock, newsock, sock->file->f_flags);
	if (err < 0)
		goto out_fd;
	if (upeer_sockaddr) {
		sockaddr_storage address;
		int len;
		if (newsock->ops->getname(newsock, reinterpret_cast<sockaddr *>(&address), &len, 2) < 0) {
			err = -ECONNABORTED;
			goto out_fd;
		}
		err = move_addr_to_user(&address, len, upeer_sockaddr, upeer_addrlen);
		if (err < 0)
			goto out_fd;
	}
	fd_install(newfd, newfile);
	err = newfd;
out_put:
	fput_light(sock->file, fput_needed);
	return err;
out_fd:
	fput(newfile);
	put_unused_fd(newfd);
	goto out_put;
}

long sys_accept(int fd, sockaddr *upeer_sockaddr, int *upeer_addrlen)
{
	return sys_accept4(fd, upeer_sockaddr, upeer_addrlen, 0);
}

long sys_connect(int fd, sockaddr *uservaddr, int addrlen)
{
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	sockaddr_storage address;
	err = move_addr_to_kernel(uservaddr, addrlen, &address);
	if (err >= 0)
		err = sock->ops->connect(sock, reinterpret_cast<sockaddr *>(&address), addrlen, sock->file->f_flags);
	fput_light(sock->file, fput_needed);
	return err;
}

static long do_getname(int fd, sockaddr *usockaddr, int *usockaddr_len, int peer)
{
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	sockaddr_storage address;
	int len;
	err = sock->ops->getname(sock, reinterpret_cast<sockaddr *>(&address), &len, peer);
	if (!err)
		err = move_addr_to_user(&address, len, usockaddr, usockaddr_len);
	fput_light(sock->file, fput_needed);
	return err;
}

long sys_getsockname(int fd, sockaddr *usockaddr, int *usockaddr_len) { return do_getname(fd, usockaddr, usockaddr_len, 0); }

long sys_getpeername(int fd, sockaddr *usockaddr, int *usockaddr_len) { return do_getname(fd, usockaddr, usockaddr_len, 1); }

constexpr size_t MAX_RW = 0x7fffffff;

long sys_sendto(int fd, void *buff, size_t len, unsigned flags, sockaddr *addr, int addr_len)
{
	if (len > MAX_RW)
		len = MAX_RW;
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	iovec iov = { buff, len };
	sockaddr_storage address;
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	if (addr) {
		err = move_addr_to_kernel(addr, addr_len, &address);
		if (err < 0)
			goto out_put;
		msg.msg_name = &address;
		msg.msg_namelen = addr_len;
	}
	if (sock->file->f_flags & O_NONBLOCK)
		flags |= MSG_DONTWAIT;
	msg.msg_flags = flags;
	err = sock_sendmsg(sock, &msg, len);
out_put:
	fput_light(sock->file, fput_needed);
	return err;
}

long sys_send(int fd, void *buff, size_t len, unsigned flags) { return sys_sendto(fd, buff, len, flags, nullptr, 0); }

long sys_recvfrom(int fd, void *ubuf, size_t size, unsigned flags, sockaddr *addr, int *addr_len)
{
	if (size > MAX_RW)
		size = MAX_RW;
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	iovec iov = { ubuf, size };
	sockaddr_storage address;
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_name = &address;
	msg.msg_namelen = sizeof(address);
	if (sock->file->f_flags & O_NONBLOCK)
		flags |= MSG_DONTWAIT;
	err = sock_recvmsg(sock, &msg, size, flags);
	if (err >= 0 && addr) {
		int err2 = move_addr_to_user(&address, msg.msg_namelen, addr, addr_len);
		if (err2 < 0)
			err = err2;
	}
	fput_light(sock->file, fput_needed);
	return err;
}

long sys_recv(int fd, void *ubuf, size_t size, unsigned flags) { return sys_recvfrom(fd, ubuf, size, flags, nullptr, nullptr); }

long sys_setsockopt(int fd, int level, int optname, char *optval, int optlen)
{
	if (optlen < 0)
		return -EINVAL;
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	if (level == SOL_SOCKET)
		err = sock_setsockopt(sock, level, optname, optval, optlen);
	else
		err = sock->ops->setsockopt(sock, level, optname, optval, optlen);
	fput_light(sock->file, fput_needed);
	return err;
}

long sys_getsockopt(int fd, int level, int optname, char *optval, int *optlen)
{
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	if (level == SOL_SOCKET)
		err = sock_getsockopt(sock, level, optname, optval, optlen);
	else
		err = sock->ops->getsockopt(sock, level, optname, optval, optlen);
	fput_light(sock->file, fput_needed);
	return err;
}

long sys_shutdown(int fd, int how)
{
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	err = sock->ops->shutdown(sock, how);
	fput_light(sock->file, fput_needed);
	return err;
}

/* The destination of the last message of a batch, so that a repeat skips the checks. */
struct used_address {
	sockaddr_storage name;
	unsigned name_len;
};

/* The user's vectors in the stack array, or in an allocated one past UIO_FASTIOV: the array, or an error pointer. */
static iovec *vectors_for(const msghdr *msg_sys, iovec *iovstack)
{
	if (msg_sys->msg_iovlen > UIO_MAXIOV)
		return ERR_PTR<iovec>(-EMSGSIZE);
	if (msg_sys->msg_iovlen <= UIO_FASTIOV)
		return iovstack;
	iovec *iov = static_cast<iovec *>(kmalloc(msg_sys->msg_iovlen * sizeof(iovec), GFP_KERNEL));
	return iov ? iov : ERR_PTR<iovec>(-ENOMEM);
}

static long __sys_sendmsg(socket *sock, msghdr *msg, msghdr *msg_sys, unsigned flags, used_address *used)
{
	if (user_read_block(msg_sys, msg, sizeof(*msg)))
		return -EFAULT;
	sockaddr_storage address;
	iovec iovstack[UIO_FASTIOV];
	iovec *iov = vectors_for(msg_sys, iovstack);
	if (IS_ERR(iov))
		return PTR_ERR(iov);
	/* Small control blocks stay on the stack; aligned for the headers inside. */
	alignas(8) unsigned char ctl[32];
	unsigned char *ctl_buf = ctl;
	int ctl_len = 0;
	long err = verify_iovec(msg_sys, iov, &address, VERIFY_READ);
	if (err < 0)
		goto out_freeiov;
	size_t total_len;
	total_len = err;
	err = -ENOBUFS;
	if ((int)msg_sys->msg_controllen < 0)
		goto out_freeiov;
	ctl_len = msg_sys->msg_controllen;
	if (ctl_len) {
		if (ctl_len > (int)sizeof(ctl)) {
			ctl_buf = static_cast<unsigned char *>(sock_kmalloc(sock->sk, ctl_len, GFP_KERNEL));
			if (!ctl_buf)
				goto out_freeiov;
		}
		err = -EFAULT;
		if (user_read_block(ctl_buf, msg_sys->msg_control, ctl_len))
			goto out_freectl;
		msg_sys->msg_control = ctl_buf;
	}
	msg_sys->msg_flags = flags;
	if (sock->file->f_flags & O_NONBLOCK)
		msg_sys->msg_flags |= MSG_DONTWAIT;
	if (used && msg_sys->msg_name && used->name_len == (unsigned)msg_sys->msg_namelen &&
	    !memcmp(&used->name, msg_sys->msg_name, used->name_len)) {
		err = sock_sendmsg_nosec(sock, msg_sys, total_len);
		goto out_freectl;
	}
	err = sock_sendmsg(sock, msg_sys, total_len);
	if (used && err >= 0) {
		used->name_len = msg_sys->msg_namelen;
		if (msg_sys->msg_name)
			memcpy(&used->name, msg_sys->msg_name, used->name_len);
	}
out_freectl:
	if (ctl_buf != ctl)
		sock_kfree_s(sock->sk, ctl_buf, ctl_len);
out_freeiov:
	if (iov != iovstack)
		kfree(iov);
	return err;
}

long sys_sendmsg(int fd, msghdr *msg, unsigned flags)
{
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	msghdr msg_sys;
	long ret = __sys_sendmsg(sock, msg, &msg_sys, flags, nullptr);
	fput_light(sock->file, fput_needed);
	return ret;
}

long sys_sendmmsg(int fd, mmsghdr *mmsg, unsigned vlen, unsigned flags)
{
	if (!vlen)
		return 0;
	if (vlen > UIO_MAXIOV)
		vlen = UIO_MAXIOV;
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	used_address used;
	used.name_len = ~0u;
	msghdr msg_sys;
	unsigned datagrams = 0;
	long ret = 0;
	for (; datagrams < vlen; datagrams++) {
		ret = __sys_sendmsg(sock, &mmsg[datagrams].msg_hdr, &msg_sys, flags, &used);
		if (ret < 0)
			break;
		ret = user_write_value(ret, &mmsg[datagrams].msg_len);
		if (ret)
			break;
	}
	fput_light(sock->file, fput_needed);
	/* What went out counts; the error is lost then, as the next call would meet it again. */
	if (datagrams)
		return datagrams;
	return ret;
}

static long __sys_recvmsg(socket *sock, msghdr *msg, msghdr *msg_sys, unsigned flags, int nosec)
{
	if (user_read_block(msg_sys, msg, sizeof(*msg)))
		return -EFAULT;
	iovec iovstack[UIO_FASTIOV];
	iovec *iov = vectors_for(msg_sys, iovstack);
	if (IS_ERR(iov))
		return PTR_ERR(iov);
	sockaddr_storage addr;
	void *uaddr = msg_sys->msg_name;
	long err = verify_iovec(msg_sys, iov, &addr, VERIFY_WRITE);
	if (err < 0)
		goto out_freeiov;
	size_t total_len;
	total_len = err;
	unsigned long cmsg_ptr;
	cmsg_ptr = reinterpret_cast<unsigned long>(msg_sys->msg_control);
	msg_sys->msg_flags = flags & MSG_CMSG_CLOEXEC;
	if (sock->file->f_flags & O_NONBLOCK)
		flags |= MSG_DONTWAIT;
	err = (nosec ? sock_recvmsg_nosec : sock_recvmsg)(sock, msg_sys, total_len, flags);
	if (err < 0)
		goto out_freeiov;
	long len;
	len = err;
	if (uaddr) {
		err = move_addr_to_user(&addr, msg_sys->msg_namelen, uaddr, &msg->msg_namelen);
		if (err < 0)
			goto out_freeiov;
	}
	err = user_write_value(msg_sys->msg_flags, &msg->msg_flags);
	if (err)
		goto out_freeiov;
	err = user_write_value(reinterpret_cast<unsigned long>(msg_sys->msg_control) - cmsg_ptr, &msg->msg_controllen);
	if (err)
		goto out_freeiov;
	err = len;
out_freeiov:
	if (iov != iovstack)
		kfree(iov);
	return err;
}

long sys_recvmsg(int fd, msghdr *msg, unsigned flags)
{
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	msghdr msg_sys;
	long ret = __sys_recvmsg(sock, msg, &msg_sys, flags, 0);
	fput_light(sock->file, fput_needed);
	return ret;
}

static long __sys_recvmmsg(int fd, mmsghdr *mmsg, unsigned vlen, unsigned flags, timespec *timeout)
{
	timespec end_time;
	if (timeout && poll_select_set_timeout(&end_time, timeout->tv_sec, timeout->tv_nsec))
		return -EINVAL;
	int err, fput_needed;
	socket *sock = sockfd_lookup_light(fd, &err, &fput_needed);
	if (!sock)
		return err;
	err = sock_error(sock->sk);
	if (err)
		goto out_put;
	unsigned datagrams;
	datagrams = 0;
	msghdr msg_sys;
	while (datagrams < vlen) {
		long r = __sys_recvmsg(sock, &mmsg[datagrams].msg_hdr, &msg_sys, flags & ~MSG_WAITFORONE, datagrams);
		if (r < 0) {
			err = r;
			break;
		}
		err = user_write_value(r, &mmsg[datagrams].msg_len);
		if (err)
			break;
		datagrams++;
		if (flags & MSG_WAITFORONE)
			flags |= MSG_DONTWAIT;
		if (timeout) {
			ktime_get_ts(timeout);
			*timeout = timespec_sub(end_time, *timeout);
			if (timeout->tv_sec < 0) {
				timeout->tv_sec = timeout->tv_nsec = 0;
				break;
			}
			if (timeout->tv_nsec == 0 && timeout->tv_sec == 0)
				break;
		}
		if (msg_sys.msg_flags & MSG_OOB)
			break;
	}
	if (err == 0 || datagrams == 0) {
		if (err == 0)
			err = datagrams;
		goto out_put;
	}
	/* Some arrived: report them now and keep the error for the next call (-EAGAIN is no error here). */
	if (err != -EAGAIN)
		sock->sk->err = -err;
	err = datagrams;
out_put:
	fput_light(sock->file, fput_needed);
	return err;
}

long sys_recvmmsg(int fd, mmsghdr *mmsg, unsigned vlen, unsigned flags, timespec *timeout)
{
	if (!timeout)
		return __sys_recvmmsg(fd, mmsg, vlen, flags, nullptr);
	timespec timeout_sys;
	if (user_read_block(&timeout_sys, timeout, sizeof(timeout_sys)))
		return -EFAULT;
	long datagrams = __sys_recvmmsg(fd, mmsg, vlen, flags, &timeout_sys);
	if (datagrams > 0 && user_write_block(timeout, &timeout_sys, sizeof(timeout_sys)))
		datagrams = -EFAULT;
	return datagrams;
}

/* Argument bytes of each socketcall, by call number. */
static constexpr unsigned char nargs[21] = {
	0, 12, 12, 12, 8, 12, 12, 12, 16, 16, 16, 24, 24, 8, 20, 20, 12, 12, 16, 20, 16,
};

enum {
	SYS_SOCKET = 1, SYS_BIND, SYS_CONNECT, SYS_LISTEN, SYS_ACCEPT, SYS_GETSOCKNAME, SYS_GETPEERNAME,
	SYS_SOCKETPAIR, SYS_SEND, SYS_RECV, SYS_SENDTO, SYS_RECVFROM, SYS_SHUTDOWN, SYS_SETSOCKOPT,
	SYS_GETSOCKOPT, SYS_SENDMSG, SYS_RECVMSG, SYS_ACCEPT4, SYS_RECVMMSG, SYS_SENDMMSG,
};

long sys_socketcall(int call, unsigned long *args)
{
	if (call < 1 || call > SYS_SENDMMSG)
		return -EINVAL;
	unsigned long a[6];
	unsigned len = nargs[call];
	if (len > sizeof(a))
		return -EINVAL;
	if (user_read_block(a, args, len))
		return -EFAULT;
	auto p = [&](int i) { return reinterpret_cast<void *>(a[i]); };
	auto ip = [&](int i) { return reinterpret_cast<int *>(a[i]); };
	auto sa = [&](int i) { return reinterpret_cast<sockaddr *>(a[i]); };
	int a0 = a[0];
	switch (call) {
	case SYS_SOCKET:
		return sys_socket(a0, a[1], a[2]);
	case SYS_BIND:
		return sys_bind(a0, sa(1), a[2]);
	case SYS_CONNECT:
		return sys_connect(a0, sa(1), a[2]);
	case SYS_LISTEN:
		return sys_listen(a0, a[1]);
	case SYS_ACCEPT:
		return sys_accept4(a0, sa(1), ip(2), 0);
	case SYS_GETSOCKNAME:
		return sys_getsockname(a0, sa(1), ip(2));
	case SYS_GETPEERNAME:
		return sys_getpeername(a0, sa(1), ip(2));
	case SYS_SOCKETPAIR:
		return sys_socketpair(a0, a[1], a[2], ip(3));
	case SYS_SEND:
		return sys_sendto(a0, p(1), a[2], a[3], nullptr, 0);
	case SYS_RECV:
		return sys_recvfrom(a0, p(1), a[2], a[3], nullptr, nullptr);
	case SYS_SENDTO:
		return sys_sendto(a0, p(1), a[2], a[3], sa(4), a[5]);
	case SYS_RECVFROM:
		return sys_recvfrom(a0, p(1), a[2], a[3], sa(4), ip(5));
	case SYS_SHUTDOWN:
		return sys_shutdown(a0, a[1]);
	case SYS_SETSOCKOPT:
		return sys_setsockopt(a0, a[1], a[2], static_cast<char *>(p(3)), a[4]);
	case SYS_GETSOCKOPT:
		return sys_getsockopt(a0, a[1], a[2], static_cast<char *>(p(3)), ip(4));
	case SYS_SENDMSG:
		return sys_sendmsg(a0, static_cast<msghdr *>(p(1)), a[2]);
	case SYS_SENDMMSG:
		return sys_sendmmsg(a0, static_cast<mmsghdr *>(p(1)), a[2], a[3]);
	case SYS_RECVMSG:
		return sys_recvmsg(a0, static_cast<msghdr *>(p(1)), a[2]);
	case SYS_RECVMMSG:
		return sys_recvmmsg(a0, static_cast<mmsghdr *>(p(1)), a[2], a[3], static_cast<timespec *>(p(4)));
	case SYS_ACCEPT4:
		return sys_accept4(a0, sa(1), ip(2), a[3]);
	}
	return -EINVAL;
}
