/*
 * Socket options at level SOL_SOCKET, common to every family: setting
 * them under the owner lock (binding to a device looks the name up
 * before the lock), reading them without it, each field read once.
 *
 * Time-outs are kept in jiffies, MAX_SCHEDULE_TIMEOUT meaning forever;
 * buffer sizes are stored doubled, as the accounting counts the buffers'
 * descriptors too.
 */
#include <net/net_namespace.h>
#include <net/scm.h>
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/jiffies.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/seqlock.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>

/* SO_LINGER's value. */
struct linger {
	// Any nonzero value turns lingering on; with zero, l_linger is ignored.
	int l_onoff;
	int l_linger; /* seconds */
};
// The struct is copied whole to and from user space, so its size is part of the interface.
static_assert(sizeof(linger) == 8);

void cred_to_ucred(pid *p, const cred *c, ucred *uc)
{
	uc->pid = pid_vnr(p);
	// Without credentials both ids stay at all ones.
	uc->uid = uc->gid = ~0u;
	if (c) {
		uc->uid = uid_out(c->euid);
		uc->gid = gid_out(c->egid);
	}
}

static int sock_bindtodevice(sock *sk, char *optval, int optlen)
{
	if (!ns_capable(sock_net(sk)->user_ns, CAP_NET_RAW))
		return -EPERM;
	if (optlen < 0)
		return -EINVAL;
	// The array starts zeroed and its last byte is never written, so the name is terminated even
	// when the caller passes no NUL. Longer names are cut.
	char devname[IFNAMSIZ] = {};
	if (optlen > IFNAMSIZ - 1)
		optlen = IFNAMSIZ - 1;
	if (user_read_block(devname, optval, optlen))
		return -EFAULT;
	// Index 0 stands for no binding, so an empty name unbinds the sock.
	int index = 0;
	if (devname[0]) {
		rcu_read_lock();
		net_device *dev = dev_get_by_name_rcu(sock_net(sk), devname);
		if (dev)
			index = dev->ifindex;
		rcu_read_unlock();
		// After the unlock dev is only compared with null, not followed; just the index is kept,
		// so no device reference is needed.
		if (!dev)
			return -ENODEV;
	}
	guard<sock_lock> g(sk);
	sk->bound_ifindex = index;
	// The cached route may lead through another device and has to be looked up again.
	sk_dst_reset(sk);
	return 0;
}

static void sock_warn_obsolete_bsdism(const char *name)
{
	static constinit int warned;
	static constinit char warncomm[TASK_COMM_LEN];
	// Silent when the last process warned about has the same name, and for good after five
	// messages in all.
	if (strcmp(warncomm, current->comm) && warned < 5) {
		strcpy(warncomm, current->comm);
		printk(KERN_WARNING "sock: process `%s' is using obsolete %s SO_BSDCOMPAT\n", warncomm, name);
		warned++;
	}
}

static int sock_set_timeout(long *timeo_p, char *optval, int optlen)
{
	timeval tv;
	if (optlen < (int)sizeof(tv))
		return -EINVAL;
	if (user_read_block(&tv, optval, sizeof(tv)))
		return -EFAULT;
	// Microseconds must lie within one second; anything else is refused before the stored value
	// changes.
	if (tv.tv_usec < 0 || tv.tv_usec >= (long)USEC_PER_SEC)
		return -EDOM;
	// A negative time is accepted and means not waiting at all, whereas zero, further down, means
	// waiting forever.
	if (tv.tv_sec < 0) {
		static constinit int warned;
		*timeo_p = 0;
		if (warned < 10 && net_ratelimit()) {
			warned++;
			printk(KERN_INFO "sock: %s: `%s' (pid %d) tries to set negative timeout\n", "sock_set_timeout",
			       current->comm, task_pid_nr(current));
		}
		return 0;
	}
	*timeo_p = MAX_SCHEDULE_TIMEOUT;
	if (tv.tv_sec == 0 && tv.tv_usec == 0)
		return 0;
	// Microseconds round up, so a short wait never becomes zero: with HZ at 100, one second and
	// one microsecond give 101 ticks. Seconds too many for a long keep the forever stored above.
	if (tv.tv_sec < MAX_SCHEDULE_TIMEOUT / (long)HZ - 1)
		*timeo_p = tv.tv_sec * HZ + (tv.tv_usec + (USEC_PER_SEC / HZ - 1)) / (USEC_PER_SEC / HZ);
	return 0;
}

/* Clears flags; the global switch goes down when the sock is left with neither receive-stamp flag. */
static void sock_disable_timestamp(sock *sk, unsigned long flags)
{
	// Does nothing when none of the flags is set, so that the global switch is not lowered twice
	// for one sock.
	if (sk->flags & flags) {
		sk->flags &= ~flags;
		if (!(sk->flags & (1ul << SKF_TIMESTAMP | 1ul << SKF_TS_RX_SOFTWARE)))
			net_disable_timestamp();
	}
}

/* SO_TIMESTAMPING's request bits, in order, and the flags they stand for. */
static constexpr sock_flags timestamping_flags[] = {
	SKF_TS_TX_HARDWARE, SKF_TS_TX_SOFTWARE, SKF_TS_RX_HARDWARE, SKF_TS_RX_SOFTWARE,
	SKF_TS_SOFTWARE,    SKF_TS_SYS_HARDWARE, SKF_TS_RAW_HARDWARE,
};
// The receive-software bit, 0x8, is entry 3 of the table, and the mask covers its seven entries.
// Table, mask and the loops' bound of 7 must change together.
constexpr int SOF_TIMESTAMPING_RX_SOFTWARE = 0x8, SOF_TIMESTAMPING_MASK = 0x7f;
static_assert(sizeof(timestamping_flags) / sizeof(timestamping_flags[0]) == 7);

static constexpr int timestamping_bit(int i) { return 1 << i; }
constexpr int IPPROTO_TCP = 6;

int sock_setsockopt(socket *sock, int, int optname, char *optval, unsigned int optlen)
{
	::sock *sk = sock->sk;
	// Handled ahead of the rest because its value is a name, possibly shorter than an int, and
	// because it takes the owner lock itself.
	if (optname == SO_BINDTODEVICE)
		return sock_bindtodevice(sk, optval, (int)optlen);
	if (optlen < sizeof(int))
		return -EINVAL;
	int val;
	// Options with larger values, such as SO_LINGER and the time-outs, read them anew in their own
	// case; val is then just the first word.
	if (user_read_value(val, reinterpret_cast<int *>(optval)))
		return -EFAULT;
	bool on = val != 0;
	int ret = 0;
	// Held until return, so each case below leaves by break with its result in ret.
	guard<sock_lock> g(sk);
	switch (optname) {
	case SO_DEBUG:
		// Only switching on needs the privilege.
		if (val && !capable(CAP_NET_ADMIN))
			ret = -EACCES;
		else
			sock_valbool_flag(sk, SKF_DBG, on);
		break;
	case SO_REUSEADDR:
		sk->reuse = on;
		break;
	case SO_REUSEPORT:
		sk->reuse_port = on;
		break;
	// These can be read but not set.
	case SO_TYPE:
	case SO_PROTOCOL:
	case SO_DOMAIN:
	case SO_ERROR:
		ret = -ENOPROTOOPT;
		break;
	case SO_DONTROUTE:
		sock_valbool_flag(sk, SKF_LOCALROUTE, on);
		break;
	case SO_BROADCAST:
		sock_valbool_flag(sk, SKF_BROADCAST, on);
		break;
	case SO_SNDBUFFORCE:
		if (!capable(CAP_NET_ADMIN)) {
			ret = -EPERM;
			break;
		}
		/* Unbounded, but never negative. */
		val = max(val, 0);
		// Skips the sysctl ceiling, which is the whole difference from SO_SNDBUF.
		goto set_sndbuf;
	case SO_SNDBUF:
		// Compared unsigned, a negative value counts as huge and gets the ceiling.
		if ((u32)val > (u32)sysctl_wmem_max)
			val = sysctl_wmem_max;
	set_sndbuf:
		/* Doubled below: short of the sign bit. */
		val = min(val, 0x7fffffff / 2);
		// Keeps sk_stream_moderate_sndbuf from shrinking the size chosen here.
		sk->userlocks |= SOCK_SNDBUF_LOCK;
		// A request of 50000 is stored as 100000; one whose double is under the minimum gets the
		// minimum.
		sk->sndbuf = (u32)(val * 2) < (u32)SOCK_MIN_SNDBUF ? SOCK_MIN_SNDBUF : val * 2;
		// A larger buffer may have made room for senders already asleep.
		sk->write_space(sk);
		break;
	case SO_RCVBUFFORCE:
		if (!capable(CAP_NET_ADMIN)) {
			ret = -EPERM;
			break;
		}
		val = max(val, 0);
		goto set_rcvbuf;
	case SO_RCVBUF:
		// Same steps as for sending, except that no one is woken.
		if ((u32)val > (u32)sysctl_rmem_max)
			val = sysctl_rmem_max;
	set_rcvbuf:
		val = min(val, 0x7fffffff / 2);
		sk->userlocks |= SOCK_RCVBUF_LOCK;
		sk->rcvbuf = (u32)(val * 2) < (u32)SOCK_MIN_RCVBUF ? SOCK_MIN_RCVBUF : val * 2;
		break;
	case SO_KEEPALIVE:
		// TCP is called while SKF_KEEPOPEN still has its old value.
		if (sk->protocol == IPPROTO_TCP && sk->type == SOCK_STREAM)
			tcp_set_keepalive(sk, on);
		sock_valbool_flag(sk, SKF_KEEPOPEN, on);
		break;
	case SO_OOBINLINE:
		sock_valbool_flag(sk, SKF_URGINLINE, on);
		break;
	case SO_NO_CHECK:
		sk->no_check = on;
		break;
	case SO_PRIORITY:
		// Priorities 0 to 6 are open to everyone; others, negative ones included, need the
		// capability.
		if ((val >= 0 && val <= 6) || ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN))
			sk->priority = val;
		else
			ret = -EPERM;
		break;
	case SO_LINGER: {
		linger ling;
		// The check at the top only ensured an int, and this value is two.
		if (optlen < sizeof(ling)) {
			ret = -EINVAL;
			break;
		}
		if (user_read_block(&ling, optval, sizeof(ling))) {
			ret = -EFAULT;
			break;
		}
		if (!ling.l_onoff) {
			sock_reset_flag(sk, SKF_LINGER);
		} else {
			// Compared before multiplying, so that the product in ticks stays below
			// MAX_SCHEDULE_TIMEOUT.
			if ((unsigned)ling.l_linger >= MAX_SCHEDULE_TIMEOUT / HZ)
				sk->linger_time = MAX_SCHEDULE_TIMEOUT;
			else
				sk->linger_time = (unsigned)ling.l_linger * HZ;
			sock_set_flag(sk, SKF_LINGER);
		}
		break;
	}
	case SO_BSDCOMPAT:
		sock_warn_obsolete_bsdism("setsockopt");
		break;
	case SO_PASSCRED:
		if (on)
			set_bit(SOCKETF_PASSCRED, &sock->flags);
		else
			clear_bit(SOCKETF_PASSCRED, &sock->flags);
		break;
	case SO_TIMESTAMP:
	case SO_TIMESTAMPNS:
		if (on) {
			// Both options share SKF_RCVTSTAMP, and SKF_RCVTSTAMPNS tells which form was asked for
			// last. Switching off either one clears both flags.
			if (optname == SO_TIMESTAMP)
				sock_reset_flag(sk, SKF_RCVTSTAMPNS);
			else
				sock_set_flag(sk, SKF_RCVTSTAMPNS);
			sock_set_flag(sk, SKF_RCVTSTAMP);
			sock_enable_timestamp(sk, SKF_TIMESTAMP);
		} else {
			sock_reset_flag(sk, SKF_RCVTSTAMP);
			sock_reset_flag(sk, SKF_RCVTSTAMPNS);
		}
		break;
	case SO_TIMESTAMPING:
		// Unknown bits are refused before any flag changes.
		if (val & ~SOF_TIMESTAMPING_MASK) {
			ret = -EINVAL;
			break;
		}
		// The value replaces the whole set: 0x9 turns on entries 0 and 3 and turns off the other
		// five. Entry 3 takes its own path because it also counts towards the global time stamp
		// switch.
		for (int i = 0; i < 7; i++) {
			sock_flags f = timestamping_flags[i];
			bool want = val & timestamping_bit(i);
			if (timestamping_bit(i) != SOF_TIMESTAMPING_RX_SOFTWARE)
				sock_valbool_flag(sk, f, want);
			else if (want)
				sock_enable_timestamp(sk, f);
			else
				sock_disable_timestamp(sk, 1ul << f);
		}
		break;
	case SO_RCVLOWAT:
		// Negative means as much as possible and zero becomes 1, so the mark is at least one byte.
		if (val < 0)
			val = 0x7fffffff;
		sk->rcvlowat = val ? val : 1;
		break;
	case SO_RCVTIMEO:
		ret = sock_set_timeout(&sk->rcvtimeo, optval, optlen);
		break;
	case SO_SNDTIMEO:
		ret = sock_set_timeout(&sk->sndtimeo, optval, optlen);
		break;
	case SO_ATTACH_FILTER: {
		ret = -EINVAL;
		// The size must match exactly; a longer value is refused too.
		if (optlen == sizeof(filter_prog)) {
			filter_prog fprog;
			ret = -EFAULT;
			if (user_read_block(&fprog, optval, sizeof(fprog)))
				break;
			ret = sk_attach_filter(&fprog, sk);
		}
		break;
	}
	case SO_DETACH_FILTER:
		ret = sk_detach_filter(sk);
		break;
	case SO_LOCK_FILTER:
		// The lock goes one way: once set it cannot be cleared, though setting it again succeeds.
		if (sock_flag(sk, SKF_FILTER_LOCKED) && !on)
			ret = -EPERM;
		else
			sock_valbool_flag(sk, SKF_FILTER_LOCKED, on);
		break;
	case SO_PASSSEC:
		if (on)
			set_bit(SOCKETF_PASSSEC, &sock->flags);
		else
			clear_bit(SOCKETF_PASSSEC, &sock->flags);
		break;
	case SO_MARK:
		if (!ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN))
			ret = -EPERM;
		else
			sk->mark = val;
		break;
	case SO_RXQ_OVFL:
		sock_valbool_flag(sk, SKF_RXQ_OVFL, on);
		break;
	case SO_WIFI_STATUS:
		sock_valbool_flag(sk, SKF_WIFI_STATUS, on);
		break;
	case SO_PEEK_OFF:
		// Only some families provide this operation; sock_getsockopt makes the same test.
		if (sock->ops->set_peek_off)
			sock->ops->set_peek_off(sk, val);
		else
			ret = -EOPNOTSUPP;
		break;
	case SO_NOFCS:
		sock_valbool_flag(sk, SKF_NOFCS, on);
		break;
	default:
		ret = -ENOPROTOOPT;
	}
	return ret;
}

/* The bound device's name, read again while a rename runs; its length with the NUL, or -ENODEV. */
static int sock_bound_name(sock *sk, char *name)
{
	int len = -ENODEV;
	read_seqcount(&devnet_rename_seq, [&] {
		rcu_read_lock();
		net_device *dev = dev_get_by_index_rcu(sock_net(sk), sk->bound_ifindex);
		// Reset on each pass, as the device found by an earlier pass may be gone in a repeated
		// one.
		len = -ENODEV;
		if (dev) {
			strlcpy(name, dev->name, IFNAMSIZ);
			// "eth0" gives 5.
			len = strlen(name) + 1;
		}
		rcu_read_unlock();
	});
	return len;
}

int sock_getsockopt(socket *sock, int, int optname, char *optval, int *optlen)
{
	::sock *sk = sock->sk;
	int len;
	// On entry this is the room the caller has; on success the same word receives the length of
	// the result.
	if (user_read_value(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	union {
		int val;
		linger ling;
		timeval tm;
	} v;
	// Cleared whole, so that no stack bytes reach the caller and values left unset read as zero.
	memset(&v, 0, sizeof(v));
	int lv = sizeof(int);
	auto timeout = [&](long t) {
		lv = sizeof(timeval);
		// Forever stays at zero seconds and microseconds, the form in which sock_set_timeout
		// accepts it. Otherwise, with HZ at 100, 150 ticks give 1 second and 500000 microseconds.
		if (t != MAX_SCHEDULE_TIMEOUT) {
			v.tm.tv_sec = t / HZ;
			v.tm.tv_usec = (t % HZ) * USEC_PER_SEC / HZ;
		}
	};
	switch (optname) {
	case SO_DEBUG:
		v.val = sock_flag(sk, SKF_DBG);
		break;
	case SO_DONTROUTE:
		v.val = sock_flag(sk, SKF_LOCALROUTE);
		break;
	case SO_BROADCAST:
		v.val = sock_flag(sk, SKF_BROADCAST);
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
	case SO_REUSEPORT:
		v.val = sk->reuse_port;
		break;
	case SO_KEEPALIVE:
		v.val = sock_flag(sk, SKF_KEEPOPEN);
		break;
	case SO_TYPE:
		v.val = sk->type;
		break;
	case SO_PROTOCOL:
		v.val = sk->protocol;
		break;
	case SO_DOMAIN:
		v.val = sk->family;
		break;
	case SO_ERROR:
		// sock_error gives a negative code, while the caller expects a positive one. The soft
		// error is consulted only when there is no hard one, and reading it clears it.
		v.val = -sock_error(sk);
		if (!v.val)
			v.val = __atomic_exchange_n(&sk->err_soft, 0, __ATOMIC_RELAXED);
		break;
	case SO_OOBINLINE:
		v.val = sock_flag(sk, SKF_URGINLINE);
		break;
	case SO_NO_CHECK:
		v.val = sk->no_check;
		break;
	case SO_PRIORITY:
		v.val = sk->priority;
		break;
	case SO_LINGER:
		lv = sizeof(v.ling);
		v.ling.l_onoff = sock_flag(sk, SKF_LINGER);
		v.ling.l_linger = sk->linger_time / HZ;
		break;
	case SO_BSDCOMPAT:
		sock_warn_obsolete_bsdism("getsockopt");
		break;
	case SO_TIMESTAMP:
		// Reads as off when the nanosecond form was chosen, so at most one of the two options
		// reports on.
		v.val = sock_flag(sk, SKF_RCVTSTAMP) && !sock_flag(sk, SKF_RCVTSTAMPNS);
		break;
	case SO_TIMESTAMPNS:
		v.val = sock_flag(sk, SKF_RCVTSTAMPNS);
		break;
	case SO_TIMESTAMPING:
		// Rebuilds the request bits from the flags, the reverse of the loop in sock_setsockopt.
		for (int i = 0; i < 7; i++)
			if (sock_flag(sk, timestamping_flags[i]))
				v.val |= timestamping_bit(i);
		break;
	case SO_RCVTIMEO:
		timeout(sk->rcvtimeo);
		break;
	case SO_SNDTIMEO:
		timeout(sk->sndtimeo);
		break;
	case SO_RCVLOWAT:
		v.val = sk->rcvlowat;
		break;
	// A fixed answer; sock_setsockopt has no case for this option and refuses it.
	case SO_SNDLOWAT:
		v.val = 1;
		break;
	case SO_PASSCRED:
		v.val = test_bit(SOCKETF_PASSCRED, &sock->flags);
		break;
	case SO_PEERCRED: {
		ucred peercred;
		// A shorter buffer gets the first part of the struct. This case writes its own result and
		// so skips the common copy.
		if (len > (int)sizeof(peercred))
			len = sizeof(peercred);
		cred_to_ucred(sk->peer_pid, sk->peer_cred, &peercred);
		if (user_write_block(optval, &peercred, len))
			return -EFAULT;
		goto lenout;
	}
	case SO_PEERNAME: {
		char address[128];
		if (sock->ops->getname(sock, reinterpret_cast<sockaddr *>(address), &lv, 2))
			return -ENOTCONN;
		// Asking for more bytes than the name has is an error here, not cut down as in the common
		// path.
		if (lv < len)
			return -EINVAL;
		if (user_write_block(optval, address, len))
			return -EFAULT;
		goto lenout;
	}
	case SO_ACCEPTCONN:
		v.val = sk->state == TCP_LISTEN;
		break;
	case SO_PASSSEC:
		v.val = test_bit(SOCKETF_PASSSEC, &sock->flags);
		break;
	case SO_MARK:
		v.val = sk->mark;
		break;
	case SO_RXQ_OVFL:
		v.val = sock_flag(sk, SKF_RXQ_OVFL);
		break;
	case SO_WIFI_STATUS:
		v.val = sock_flag(sk, SKF_WIFI_STATUS);
		break;
	case SO_PEEK_OFF:
		if (!sock->ops->set_peek_off)
			return -EOPNOTSUPP;
		v.val = sk->peek_off;
		break;
	case SO_NOFCS:
		v.val = sock_flag(sk, SKF_NOFCS);
		break;
	case SO_LOCK_FILTER:
		v.val = sock_flag(sk, SKF_FILTER_LOCKED);
		break;
	case SO_BINDTODEVICE: {
		// Unbound: the length becomes 0 and optval is not written.
		if (!sk->bound_ifindex) {
			len = 0;
			goto lenout;
		}
		// Room for the longest name is demanded up front, whatever the actual length.
		if (len < IFNAMSIZ)
			return -EINVAL;
		char devname[IFNAMSIZ];
		int n = sock_bound_name(sk, devname);
		if (n < 0)
			return n;
		len = n;
		if (user_write_block(optval, devname, len))
			return -EFAULT;
		goto lenout;
	}
	case SO_GET_FILTER: {
		// A result that is not negative goes to the caller's length word as it stands.
		int n = sk_get_filter(sk, reinterpret_cast<filter_insn *>(optval), len);
		if (n < 0)
			return n;
		len = n;
		goto lenout;
	}
	default:
		return -ENOPROTOOPT;
	}
	// An int option asked for with room for 100 bytes returns 4; with room for 2, only the first
	// two bytes are copied, without an error.
	if (len > lv)
		len = lv;
	if (user_write_block(optval, &v, len))
		return -EFAULT;
lenout:
	// Written last, so a failed copy of the value leaves the caller's length untouched.
	if (user_write_value(len, optlen))
		return -EFAULT;
	return 0;
}
