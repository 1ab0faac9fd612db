/*
 * Local sockets: names, the socket table, and the life of a connection
 * from creation through bind, listen, connect and accept to release.
 */
#include "internal.h"
#include <net/net_namespace.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/checksum.h>
#include <qarno/fcntl.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/kernel.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/namespace_ops.h>
#include <qarno/net.h>
#include <qarno/pid.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>

constinit hlist_head unix_socket_table[2 * UNIX_HASH_SIZE];
constinit int unix_nr_socks;
/* The next automatic name. */
static constinit unsigned ordernum = 1;

static unsigned unix_hash_fold(u32 hash)
{
	hash ^= hash >> 16;
	hash ^= hash >> 8;
	return hash & (UNIX_HASH_SIZE - 1);
}

static hlist_head *unix_unbound_head(::sock *sk)
{
	return &unix_socket_table[UNIX_HASH_SIZE + unix_hash_fold((u32)(unsigned long)sk)];
}

static void __unix_insert_socket(hlist_head *head, ::sock *sk)
{
	WARN_ON(!hlist_unhashed(&sk->hash_link));
	hlist_add_head(&sk->hash_link, head);
}

static void __unix_remove_socket(::sock *sk) { hlist_del_init(&sk->hash_link); }

static void unix_insert_socket(hlist_head *head, ::sock *sk)
{
	__unix_insert_socket(head, sk);
	sock_hold(sk);
}

static void unix_remove_socket(::sock *sk)
{
	if (hlist_unhashed(&sk->hash_link))
		return;
	__unix_remove_socket(sk);
	__sock_put(sk);
}

static void unix_release_addr(unix_address *addr)
{
	if (__atomic_sub_fetch(&addr->refcnt, 1, __ATOMIC_ACQ_REL) == 0)
		kfree(addr);
}

int unix_mkname(sockaddr_un *sunaddr, int len, unsigned *hashp)
{
	if (len <= (int)sizeof(short) || len > (int)sizeof(*sunaddr))
		return -EINVAL;
	if (!sunaddr || sunaddr->sun_family != AF_UNIX)
		return -EINVAL;
	if (sunaddr->sun_path[0]) {
		/* The caller's copy has a byte of room past len for this. */
		reinterpret_cast<char *>(sunaddr)[len] = 0;
		return (int)strlen(sunaddr->sun_path) + 1 + (int)sizeof(short);
	}
	*hashp = unix_hash_fold(csum_partial(sunaddr, len, 0));
	return len;
}

static ::sock *__unix_find_socket_byname(net *net, const sockaddr_un *sunname, int len, int type, unsigned hash)
{
	for (hlist_node *p = unix_socket_table[hash ^ type].first; p; p = p->next) {
		::sock *s = hlist_entry(p, sock, hash_link);
		unix_sock *u = unix_sk(s);
		if (sock_net(s) != net)
			continue;
		if (u->addr->len == len && !memcmp(u->addr->name, sunname, len))
			return s;
	}
	return nullptr;
}

static ::sock *unix_find_socket_byname(net *net, const sockaddr_un *sunname, int len, int type, unsigned hash)
{
	::sock *s = __unix_find_socket_byname(net, sunname, len, type, hash);
	if (s)
		sock_hold(s);
	return s;
}

static ::sock *unix_find_socket_byinode(const inode *i)
{
	for (hlist_node *p = unix_socket_table[i->i_ino & (UNIX_HASH_SIZE - 1)].first; p; p = p->next) {
		::sock *s = hlist_entry(p, sock, hash_link);
		dentry *d = unix_sk(s)->path.dentry;
		if (d && d->d_inode == i) {
			sock_hold(s);
			return s;
		}
	}
	return nullptr;
}

::sock *unix_find_other(net *net, sockaddr_un *sunname, int len, int type, unsigned hash, int *error)
{
	::sock *u;
	int err;
	if (sunname->sun_path[0]) {
		::path p;
		err = kern_path(sunname->sun_path, WALK_FOLLOW, &p);
		if (err)
			goto fail;
		inode *i = p.dentry->d_inode;
		err = inode_permission(i, PERM_WRITE);
		if (err)
			goto put_fail;
		err = -ECONNREFUSED;
		if (!S_ISSOCK(i->i_mode))
			goto put_fail;
		u = unix_find_socket_byinode(i);
		if (!u)
			goto put_fail;
		if (u->type == type)
			touch_atime(&p);
		path_put(&p);
		err = -EPROTOTYPE;
		if (u->type != type) {
			sock_put(u);
			goto fail;
		}
		return u;
	put_fail:
		path_put(&p);
		goto fail;
	}
	err = -ECONNREFUSED;
	u = unix_find_socket_byname(net, sunname, len, type, hash);
	if (!u)
		goto fail;
	return u;
fail:
	*error = err;
	return nullptr;
}

::sock *unix_peer_get(::sock *s)
{
	::sock *peer = unix_peer(s);
	if (peer)
		sock_hold(peer);
	return peer;
}

bool unix_recvq_full(const ::sock *sk)
{
	return skb_queue_len(&sk->receive_queue) > sk->max_ack_backlog;
}

static int unix_peer_wake_relay(wait_queue_entry *q, unsigned mode, int, void *key)
{
	unix_sock *u = container_of(q, unix_sock, peer_wake);
	if (u->sk.wait)
		__wake_up(&u->sk.wait->wait, mode, 1, key);
	return 0;
}

/* Puts sk's relay on other's peer_wait; other is sk's peer, so it outlives the link. */
static void unix_dgram_peer_wake_connect(::sock *sk, ::sock *other)
{
	unix_sock *u = unix_sk(sk);
	if (u->peer_wake_target == other)
		return;
	if (u->peer_wake_target)
		unix_dgram_peer_wake_disconnect(sk, u->peer_wake_target);
	add_wait_queue(&unix_sk(other)->peer_wait.wait, &u->peer_wake);
	u->peer_wake_target = other;
}

void unix_dgram_peer_wake_disconnect(::sock *sk, ::sock *other)
{
	unix_sock *u = unix_sk(sk);
	if (!u->peer_wake_target || u->peer_wake_target != other)
		return;
	remove_wait_queue(&unix_sk(other)->peer_wait.wait, &u->peer_wake);
	INIT_LIST_HEAD(&u->peer_wake.task_list);
	u->peer_wake_target = nullptr;
}

/* For the datagram poll: registers the relay on other and says whether other is full. */
bool unix_dgram_peer_wake_me(::sock *sk, ::sock *other)
{
	unix_dgram_peer_wake_connect(sk, other);
	return unix_recvq_full(other);
}

void unix_dgram_disconnected(::sock *sk, ::sock *other)
{
	if (skb_queue_empty(&sk->receive_queue))
		return;
	skb_queue_purge(&sk->receive_queue);
	wake_up_interruptible_all(&unix_sk(sk)->peer_wait.wait);
	/* A peer connected back to us learns its datagrams were lost. */
	if (!sock_flag(other, SKF_DEAD) && unix_peer(other) == sk) {
		other->err = ECONNRESET;
		other->error_report(other);
	}
}

void unix_sock_destructor(::sock *sk)
{
	unix_sock *u = unix_sk(sk);
	skb_queue_purge(&sk->receive_queue);
	WARN_ON(__atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED));
	WARN_ON(!hlist_unhashed(&sk->hash_link));
	WARN_ON(sk->socket);
	if (!sock_flag(sk, SKF_DEAD)) {
		printk(KERN_INFO "Attempt to release alive unix socket: %p\n", sk);
		return;
	}
	if (u->addr)
		unix_release_addr(u->addr);
	__atomic_sub_fetch(&unix_nr_socks, 1, __ATOMIC_RELAXED);
	sock_prot_inuse_add(sock_net(sk), sk->prot, -1);
}

void unix_release_sock(::sock *sk, int embrion)
{
	unix_sock *u = unix_sk(sk);
	unix_remove_socket(sk);

	sock_orphan(sk);
	sk->shutdown = SHUTDOWN_MASK;
	::path p = u->path;
	u->path = { nullptr, nullptr };
	int state = sk->state;
	sk->state = TCP_CLOSE;

	wake_up_interruptible_all(&u->peer_wait.wait);

	::sock *skpair = unix_peer(sk);
	if (skpair) {
		if (sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET) {
			skpair->shutdown = SHUTDOWN_MASK;
			if (!skb_queue_empty(&sk->receive_queue) || embrion)
				skpair->err = ECONNRESET;
			skpair->state_change(skpair);
			unix_wake_async(skpair, SOCK_WAKE_WAITD, POLL_HUP);
		}
		unix_dgram_peer_wake_disconnect(sk, skpair);
		sock_put(skpair);
		u->peer = nullptr;
	}

	while (skbuff *skb = skb_dequeue(&sk->receive_queue)) {
		if (state == TCP_LISTEN)
			unix_release_sock(skb->sk, 1);
		kfree_skb(skb);
	}

	if (p.dentry)
		path_put(&p);

	sock_put(sk);

	/* Closing may have left sockets that only queued buffers hold. */
	if (unix_tot_inflight)
		unix_gc();
}

void unix_wake_async(::sock *sk, int how, int band)
{
	if (sock_flag(sk, SKF_FASYNC))
		sock_wake_async(sk->socket, how, band);
}

static void init_peercred(::sock *sk)
{
	put_pid(sk->peer_pid);
	if (sk->peer_cred)
		put_cred(sk->peer_cred);
	sk->peer_pid = get_pid(get_current()->group_leader->pids[PIDTYPE_PID].pid);
	sk->peer_cred = get_cred(current_cred());
}

static void copy_peercred(::sock *sk, ::sock *peersk)
{
	put_pid(sk->peer_pid);
	if (sk->peer_cred)
		put_cred(sk->peer_cred);
	sk->peer_pid = get_pid(peersk->peer_pid);
	sk->peer_cred = peersk->peer_cred ? get_cred(peersk->peer_cred) : nullptr;
}

::sock *unix_create1(net *net, socket *sock)
{
	if ((unsigned long)__atomic_add_fetch(&unix_nr_socks, 1, __ATOMIC_RELAXED) > 2 * get_max_files()) {
		__atomic_sub_fetch(&unix_nr_socks, 1, __ATOMIC_RELAXED);
		return nullptr;
	}
	::sock *sk = sk_alloc(net, PF_UNIX, GFP_KERNEL, &unix_proto);
	if (!sk) {
		__atomic_sub_fetch(&unix_nr_socks, 1, __ATOMIC_RELAXED);
		return nullptr;
	}
	sock_init_data(sock, sk);
	INIT_HLIST_NODE(&sk->hash_link);

	sk->write_space = unix_write_space;
	sk->max_ack_backlog = unix_net_of(net)->sysctl_max_dgram_qlen;
	sk->destruct = unix_sock_destructor;
	unix_sock *u = unix_sk(sk);
	u->path = { nullptr, nullptr };
	u->inflight = 0;
	INIT_LIST_HEAD(&u->link);
	mutex_init(&u->readlock);
	init_waitqueue_head(&u->peer_wait.wait);
	u->peer_wait.fasync_list = nullptr;
	init_waitqueue_func_entry(&u->peer_wake, unix_peer_wake_relay);
	u->peer_wake_target = nullptr;
	unix_insert_socket(unix_unbound_head(sk), sk);
	sock_prot_inuse_add(net, &unix_proto, 1);
	return sk;
}

int unix_create(net *net, socket *sock, int protocol, int)
{
	if (protocol && protocol != PF_UNIX)
		return -EPROTONOSUPPORT;
	sock->state = SS_UNCONNECTED;
	switch (sock->type) {
	case SOCK_STREAM:
		sock->ops = &unix_stream_ops;
		break;
	case SOCK_RAW:
		sock->type = SOCK_DGRAM;
		[[fallthrough]];
	case SOCK_DGRAM:
		sock->ops = &unix_dgram_ops;
		break;
	case SOCK_SEQPACKET:
		sock->ops = &unix_seqpacket_ops;
		break;
	default:
		return -ESOCKTNOSUPPORT;
	}
	return unix_create1(net, sock) ? 0 : -ENOMEM;
}

int unix_release(socket *sock)
{
	::sock *sk = sock->sk;
	if (!sk)
		return 0;
	unix_release_sock(sk, 0);
	sock->sk = nullptr;
	return 0;
}

int unix_autobind(socket *sock)
{
	::sock *sk = sock->sk;
	net *net = sock_net(sk);
	unix_sock *u = unix_sk(sk);
	int err = 0;

	mutex_lock(&u->readlock);
	if (u->addr)
		goto out;
	{
		err = -ENOMEM;
		auto *addr = static_cast<unix_address *>(kmalloc(sizeof(unix_address) + sizeof(short) + 16, GFP_KERNEL | __GFP_ZERO));
		if (!addr)
			goto out;
		addr->name->sun_family = AF_UNIX;
		addr->refcnt = 1;
		unsigned retries = 0;
		for (;;) {
			addr->len = snprintf(addr->name->sun_path + 1, 6, "%05x", ordernum) + 1 + (int)sizeof(short);
			addr->hash = unix_hash_fold(csum_partial(addr->name, addr->len, 0));
			ordernum = (ordernum + 1) & UNIX_ORDERNUM_MASK;
			if (!__unix_find_socket_byname(net, addr->name, addr->len, sock->type, addr->hash))
				break;
			_cond_resched();
			if (++retries > UNIX_ORDERNUM_MASK) {
				err = -ENOSPC;
				kfree(addr);
				goto out;
			}
		}
		addr->hash ^= sk->type;
		__unix_remove_socket(sk);
		u->addr = addr;
		__unix_insert_socket(&unix_socket_table[addr->hash], sk);
		err = 0;
	}
out:
	mutex_unlock(&u->readlock);
	return err;
}

/* Makes the socket inode of a path name; its path in *res. */
static int unix_mknod(const char *sun_path, unsigned mode, ::path *res)
{
	::path p;
	dentry *d = kern_path_create(AT_FDCWD, sun_path, &p, 0);
	if (IS_ERR(d))
		return (int)PTR_ERR(d);
	int err = vfs_mknod(p.dentry->d_inode, d, (u16)mode, 0);
	if (!err) {
		res->mnt = mntget(p.mnt);
		res->dentry = dget(d);
	}
	done_path_create(&p, d);
	return err;
}

int unix_bind(socket *sock, sockaddr *uaddr, int addr_len)
{
	::sock *sk = sock->sk;
	net *net = sock_net(sk);
	unix_sock *u = unix_sk(sk);
	auto *sunaddr = reinterpret_cast<sockaddr_un *>(uaddr);
	unsigned hash = 0;
	hlist_head *list;
	unix_address *addr;
	::path p = { nullptr, nullptr };
	int err;

	if (sunaddr->sun_family != AF_UNIX)
		return -EINVAL;
	if (addr_len == sizeof(short))
		return unix_autobind(sock);
	err = unix_mkname(sunaddr, addr_len, &hash);
	if (err < 0)
		return err;
	addr_len = err;

	mutex_lock(&u->readlock);
	err = -EINVAL;
	if (u->addr)
		goto out;
	err = -ENOMEM;
	addr = static_cast<unix_address *>(kmalloc(sizeof(unix_address) + addr_len, GFP_KERNEL));
	if (!addr)
		goto out;
	memcpy(addr->name, sunaddr, addr_len);
	addr->len = addr_len;
	addr->hash = hash ^ sk->type;
	addr->refcnt = 1;

	if (sunaddr->sun_path[0]) {
		unsigned mode = S_IFSOCK | (SOCK_INODE(sock)->i_mode & ~current_umask() & 0777);
		err = unix_mknod(sunaddr->sun_path, mode, &p);
		if (err) {
			if (err == -EEXIST)
				err = -EADDRINUSE;
			unix_release_addr(addr);
			goto out;
		}
		addr->hash = UNIX_HASH_SIZE;
		list = &unix_socket_table[p.dentry->d_inode->i_ino & (UNIX_HASH_SIZE - 1)];
		u->path = p;
	} else {
		err = -EADDRINUSE;
		if (__unix_find_socket_byname(net, sunaddr, addr_len, sk->type, hash)) {
			unix_release_addr(addr);
			goto out;
		}
		list = &unix_socket_table[addr->hash];
	}
	err = 0;
	__unix_remove_socket(sk);
	u->addr = addr;
	__unix_insert_socket(list, sk);
out:
	mutex_unlock(&u->readlock);
	return err;
}

/*
 * The target address of a connect: its length that counts (or an error),
 * after naming a socket that asks for credentials, as they are sent from
 * its name.
 */
static int unix_connect_addr(socket *sock, sockaddr_un *sunaddr, int len, unsigned *hash)
{
	len = unix_mkname(sunaddr, len, hash);
	if (len < 0)
		return len;
	if (((sock->flags >> SOCKETF_PASSCRED) & 1) && !unix_sk(sock->sk)->addr) {
		int err = unix_autobind(sock);
		if (err)
			return err;
	}
	return len;
}

/* unix_find_other, passing over a socket that is closing. */
static ::sock *unix_find_live(net *net, sockaddr_un *sunname, int len, int type, unsigned hash, int *error)
{
	for (;;) {
		::sock *other = unix_find_other(net, sunname, len, type, hash, error);
		if (!other || !sock_flag(other, SKF_DEAD))
			return other;
		sock_put(other);
	}
}

int unix_dgram_connect(socket *sock, sockaddr *addr, int alen, int)
{
	::sock *sk = sock->sk;
	net *net = sock_net(sk);
	auto *sunaddr = reinterpret_cast<sockaddr_un *>(addr);
	::sock *other;
	unsigned hash = 0;
	int err;

	/* Shorter than the family field: the caller's copy holds none of it. */
	if (alen < (int)sizeof(addr->sa_family))
		return -EINVAL;
	if (addr->sa_family != AF_UNSPEC) {
		alen = unix_connect_addr(sock, sunaddr, alen, &hash);
		if (alen < 0)
			return alen;
		other = unix_find_live(net, sunaddr, alen, sock->type, hash, &err);
		if (!other)
			return err;
		::sock *otherpeer = unix_peer(other);
		if (otherpeer && otherpeer != sk) {
			sock_put(other);
			return -EPERM;
		}
	} else {
		other = nullptr;
	}

	::sock *old_peer = unix_peer(sk);
	unix_sk(sk)->peer = other;
	if (old_peer) {
		unix_dgram_peer_wake_disconnect(sk, old_peer);
		if (old_peer != other)
			unix_dgram_disconnected(sk, old_peer);
		sock_put(old_peer);
	}
	return 0;
}

long unix_wait_for_peer(::sock *other, long timeo)
{
	unix_sock *u = unix_sk(other);
	DEFINE_WAIT(wait);
	prepare_to_wait_exclusive(&u->peer_wait.wait, &wait, TASK_INTERRUPTIBLE);
	bool sched = !sock_flag(other, SKF_DEAD) && !(other->shutdown & RCV_SHUTDOWN) && unix_recvq_full(other);
	if (sched)
		timeo = schedule_timeout(timeo);
	finish_wait(&u->peer_wait.wait, &wait);
	return timeo;
}

int unix_stream_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags)
{
	auto *sunaddr = reinterpret_cast<sockaddr_un *>(uaddr);
	::sock *sk = sock->sk;
	net *net = sock_net(sk);
	unix_sock *u = unix_sk(sk), *newu, *otheru;
	::sock *newsk, *other = nullptr;
	skbuff *skb = nullptr;
	unsigned hash = 0;
	long timeo;
	int err;

	addr_len = unix_connect_addr(sock, sunaddr, addr_len, &hash);
	if (addr_len < 0)
		return addr_len;

	timeo = (flags & O_NONBLOCK) ? 0 : sk->sndtimeo;

	err = -ENOMEM;
	newsk = unix_create1(sock_net(sk), nullptr);
	if (!newsk)
		goto out;
	skb = sock_wmalloc(newsk, 1, 0, GFP_KERNEL);
	if (!skb)
		goto out;

restart:
	other = unix_find_live(net, sunaddr, addr_len, sk->type, hash, &err);
	if (!other)
		goto out;
	err = -ECONNREFUSED;
	if (other->state != TCP_LISTEN || (other->shutdown & RCV_SHUTDOWN))
		goto out;

	if (unix_recvq_full(other)) {
		err = -EAGAIN;
		if (!timeo)
			goto out;
		timeo = unix_wait_for_peer(other, timeo);
		err = timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
		if (signal_pending(get_current()))
			goto out;
		sock_put(other);
		goto restart;
	}

	switch (sk->state) {
	case TCP_CLOSE:
		break;
	case TCP_ESTABLISHED:
		err = -EISCONN;
		goto out;
	default:
		err = -EINVAL;
		goto out;
	}

	newsk->state = TCP_ESTABLISHED;
	newsk->type = sk->type;
	init_peercred(newsk);
	newu = unix_sk(newsk);
	newsk->wait = &newu->peer_wait;
	otheru = unix_sk(other);
	if (otheru->addr) {
		__atomic_add_fetch(&otheru->addr->refcnt, 1, __ATOMIC_RELAXED);
		newu->addr = otheru->addr;
	}
	if (otheru->path.dentry) {
		path_get(&otheru->path);
		newu->path = otheru->path;
	}
	sock_hold(sk);
	newu->peer = sk;

	copy_peercred(sk, other);
	sock->state = SS_CONNECTED;
	sk->state = TCP_ESTABLISHED;
	sock_hold(newsk);
	u->peer = newsk;

	skb_queue_tail(&other->receive_queue, skb);
	other->data_ready(other, 0);
	sock_put(other);
	return 0;

out:
	if (skb)
		kfree_skb(skb);
	if (newsk)
		unix_release_sock(newsk, 0);
	if (other)
		sock_put(other);
	return err;
}

int unix_socketpair(socket *socka, socket *sockb)
{
	::sock *ska = socka->sk, *skb = sockb->sk;
	sock_hold(ska);
	sock_hold(skb);
	unix_sk(ska)->peer = skb;
	unix_sk(skb)->peer = ska;
	init_peercred(ska);
	init_peercred(skb);
	if (ska->type != SOCK_DGRAM) {
		ska->state = TCP_ESTABLISHED;
		skb->state = TCP_ESTABLISHED;
		socka->state = SS_CONNECTED;
		sockb->state = SS_CONNECTED;
	}
	return 0;
}

int unix_listen(socket *sock, int backlog)
{
	::sock *sk = sock->sk;
	unix_sock *u = unix_sk(sk);
	if (sock->type != SOCK_STREAM && sock->type != SOCK_SEQPACKET)
		return -EOPNOTSUPP;
	if (!u->addr)
		return -EINVAL;
	if (sk->state != TCP_CLOSE && sk->state != TCP_LISTEN)
		return -EINVAL;
	if (backlog > sk->max_ack_backlog)
		wake_up_interruptible_all(&u->peer_wait.wait);
	sk->max_ack_backlog = (u16)backlog;
	sk->state = TCP_LISTEN;
	init_peercred(sk);
	return 0;
}

int unix_accept(socket *sock, socket *newsock, int flags)
{
	::sock *sk = sock->sk;
	int err;
	if (sock->type != SOCK_STREAM && sock->type != SOCK_SEQPACKET)
		return -EOPNOTSUPP;
	if (sk->state != TCP_LISTEN)
		return -EINVAL;
	err = 0;
	skbuff *skb = skb_recv_datagram(sk, 0, flags & O_NONBLOCK, &err);
	if (!skb)
		return err ? err : -EINVAL;
	::sock *tsk = skb->sk;
	skb_free_datagram(sk, skb);
	wake_up_interruptible(&unix_sk(sk)->peer_wait.wait);
	newsock->state = SS_CONNECTED;
	sock_graft(tsk, newsock);
	return 0;
}

int unix_getname(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer)
{
	::sock *sk = sock->sk;
	auto *sunaddr = reinterpret_cast<sockaddr_un *>(uaddr);
	if (peer) {
		sk = unix_peer_get(sk);
		if (!sk)
			return -ENOTCONN;
	} else {
		sock_hold(sk);
	}
	unix_address *addr = unix_sk(sk)->addr;
	if (!addr) {
		sunaddr->sun_family = AF_UNIX;
		sunaddr->sun_path[0] = 0;
		*uaddr_len = sizeof(short);
	} else {
		*uaddr_len = addr->len;
		memcpy(sunaddr, addr->name, addr->len);
	}
	sock_put(sk);
	return 0;
}

int unix_shutdown(socket *sock, int how)
{
	::sock *sk = sock->sk;
	if ((unsigned)how > 2)
		return -EINVAL;
	int mode = how + 1;
	sk->shutdown |= mode;
	sk->state_change(sk);
	::sock *other = unix_peer(sk);
	if (other && (sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET)) {
		int peer_mode = 0;
		if (mode & RCV_SHUTDOWN)
			peer_mode |= SEND_SHUTDOWN;
		if (mode & SEND_SHUTDOWN)
			peer_mode |= RCV_SHUTDOWN;
		other->shutdown |= peer_mode;
		other->state_change(other);
		if (other->shutdown == SHUTDOWN_MASK)
			unix_wake_async(other, SOCK_WAKE_WAITD, POLL_HUP);
		else if (peer_mode == RCV_SHUTDOWN)
			unix_wake_async(other, SOCK_WAKE_WAITD, POLL_IN);
	}
	return 0;
}

constinit proto unix_proto = {
	.obj_size = sizeof(unix_sock),
	.name = "UNIX",
};

constinit net_family_ops unix_family_ops = {
	.family = PF_UNIX,
	.create = unix_create,
};

/* The three types differ only in how they connect, accept, poll and move data. */
static constexpr socket_ops unix_ops(int (*connect)(socket *, sockaddr *, int, int),
				     int (*accept)(socket *, socket *, int),
				     unsigned (*poll)(file *, socket *, poll_table *), int (*listen)(socket *, int),
				     int (*sendmsg)(kiocb *, socket *, msghdr *, size_t),
				     int (*recvmsg)(kiocb *, socket *, msghdr *, size_t, int))
{
	return {
		.family = PF_UNIX,
		.release = unix_release,
		.bind = unix_bind,
		.connect = connect,
		.socketpair = unix_socketpair,
		.accept = accept,
		.getname = unix_getname,
		.poll = poll,
		.ioctl = unix_ioctl,
		.listen = listen,
		.shutdown = unix_shutdown,
		.setsockopt = sock_no_setsockopt,
		.getsockopt = sock_no_getsockopt,
		.sendmsg = sendmsg,
		.recvmsg = recvmsg,
		.mmap = sock_no_mmap,
		.sendpage = sock_no_sendpage,
		.set_peek_off = unix_set_peek_off,
	};
}

constinit const socket_ops unix_stream_ops = unix_ops(unix_stream_connect, unix_accept, unix_poll, unix_listen,
						      unix_stream_sendmsg, unix_stream_recvmsg);
constinit const socket_ops unix_dgram_ops = unix_ops(unix_dgram_connect, sock_no_accept, unix_dgram_poll, sock_no_listen,
						     unix_dgram_sendmsg, unix_dgram_recvmsg);
constinit const socket_ops unix_seqpacket_ops = unix_ops(unix_stream_connect, unix_accept, unix_dgram_poll, unix_listen,
							 unix_seqpacket_sendmsg, unix_seqpacket_recvmsg);
