/*
 * Socket options at level SOL_SOCKET, until they exist: address reuse,
 * credential passing and the two buffer sizes can be set; the type, the
 * pending error, the buffer sizes, address reuse, credential passing and
 * the peer's credentials can be read. Every other option is refused with
 * -ENOPROTOOPT.
 */
#include <net/scm.h>
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/net.h>
#include <qarno/pid.h>
#include <qarno/uaccess.h>

int sock_setsockopt(socket *sock, int, int optname, char *optval, unsigned int optlen)
{
	::sock *sk = sock->sk;
	int val;
	if (optlen < sizeof(int))
		return -EINVAL;
	if (user_read_value(val, reinterpret_cast<int *>(optval)))
		return -EFAULT;
	int ret = 0;
	guard<sock_lock> g(sk);
	switch (optname) {
	case SO_REUSEADDR:
		sk->reuse = val ? 1 : 0;
		break;
	case SO_PASSCRED:
		if (val)
			set_bit(SOCKETF_PASSCRED, &sock->flags);
		else
			clear_bit(SOCKETF_PASSCRED, &sock->flags);
		break;
	case SO_SNDBUF:
		if ((u32)val > (u32)sysctl_wmem_max)
			val = sysctl_wmem_max;
		sk->userlocks |= SOCK_SNDBUF_LOCK;
		sk->sndbuf = (u32)(val * 2) < (u32)SOCK_MIN_SNDBUF ? SOCK_MIN_SNDBUF : val * 2;
		sk->write_space(sk);
		break;
	case SO_RCVBUF:
		if ((u32)val > (u32)sysctl_rmem_max)
			val = sysctl_rmem_max;
		sk->userlocks |= SOCK_RCVBUF_LOCK;
		sk->rcvbuf = (u32)(val * 2) < (u32)SOCK_MIN_RCVBUF ? SOCK_MIN_RCVBUF : val * 2;
		break;
	default:
		ret = -ENOPROTOOPT;
	}
	return ret;
}

int sock_getsockopt(socket *sock, int, int optname, char *optval, int *optlen)
{
	::sock *sk = sock->sk;
	int len;
	if (user_read_value(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	union {
		int val;
		ucred cred;
	} v = {};
	int lv = sizeof(int);
	switch (optname) {
	case SO_TYPE:
		v.val = sk->type;
		break;
	case SO_ERROR:
		v.val = -sock_error(sk);
		if (!v.val)
			v.val = __atomic_exchange_n(&sk->err_soft, 0, __ATOMIC_RELAXED);
		break;
	case SO_SNDBUF:
		v.val = sk->sndbuf;
		break;
	case SO_RCVBUF:
		v.val = sk->rcvbuf;
		break;
	case SO_REUSEADDR:
		v.val = sk->reuse;
		break;
	case SO_PASSCRED:
		v.val = test_bit(SOCKETF_PASSCRED, &sock->flags);
		break;
	case SO_PEERCRED:
		lv = sizeof(ucred);
		v.cred.pid = sk->peer_pid ? pid_vnr(sk->peer_pid) : 0;
		v.cred.uid = sk->peer_cred ? uid_out(sk->peer_cred->euid) : ~0u;
		v.cred.gid = sk->peer_cred ? gid_out(sk->peer_cred->egid) : ~0u;
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (len > lv)
		len = lv;
	if (user_write_block(optval, &v, len))
		return -EFAULT;
	if (user_write_value(len, optlen))
		return -EFAULT;
	return 0;
}
