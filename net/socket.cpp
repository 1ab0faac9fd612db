/*
 * Socket objects: sockfs, the family table, creation and release, socket
 * files with their operations, descriptor lookups and the kernel-side
 * calls. The system calls are in socket_calls.cpp.
 */
#include <qarno/aio.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/libfs.h>
#include <qarno/module.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/netfilter.h>
#include <qarno/nsproxy.h>
#include <qarno/net_utils.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/signal.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/splice.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include "socket_internal.h"

// Indexed by family number; null means not registered. Readers load a slot under the RCU read lock
// and must take the owner's module reference before they leave it.
constinit const net_family_ops *net_families[NPROTO];
// Counts sockets from sock_alloc to sock_release. Both change it with interrupts masked, since the
// update is a read followed by a write.
constinit int sockets_in_use;

static constinit kmem_cache *sock_inode_cachep;
static constinit vfsmount *sock_mnt;

/* sockfs */

static inode *sock_alloc_inode(super_block *)
{
	socket_alloc *ei = static_cast<socket_alloc *>(kmem_cache_alloc(sock_inode_cachep, GFP_KERNEL));
	if (!ei)
		return nullptr;
	// The wait record is a separate allocation so that it can outlive the inode:
	// sock_destroy_inode frees the inode at once and the record after a grace period.
	socket_wait *wq = static_cast<socket_wait *>(kmalloc(sizeof(*wq), GFP_KERNEL));
	if (!wq) {
		kmem_cache_free(sock_inode_cachep, ei);
		return nullptr;
	}
	init_waitqueue_head(&wq->wait);
	wq->fasync_list = nullptr;
	ei->socket.wait = wq;
	// init_once prepares just the inode part and runs when the cache makes an object, not at each
	// allocation. A reused object still holds its last socket's values, so these fields are set
	// every time.
	ei->socket.state = SS_UNCONNECTED;
	ei->socket.flags = 0;
	ei->socket.ops = nullptr;
	ei->socket.sk = nullptr;
	ei->socket.file = nullptr;
	return &ei->vfs_inode;
}

static void wq_free_rcu(rcu_callback *head) { kfree(container_of(head, socket_wait, rcu)); }

static void sock_destroy_inode(inode *i)
{
	socket_alloc *ei = container_of(i, socket_alloc, vfs_inode);
	/* Wake-ups from interrupt context may still read the wait record. */
	call_rcu_sched(&ei->socket.wait->rcu, wq_free_rcu);
	kmem_cache_free(sock_inode_cachep, ei);
}

static void init_once(void *foo) { inode_init_once(&static_cast<socket_alloc *>(foo)->vfs_inode); }

static constinit const super_operations sockfs_ops = {
	.alloc_inode = sock_alloc_inode,
	.destroy_inode = sock_destroy_inode,
	.statfs = simple_statfs,
};

// Builds the name shown for a socket file when it is asked for. Inode number 1234 gives
// "socket:[1234]".
static char *sockfs_dname(dentry *d, char *buf, int buflen)
{
	return dynamic_dname(d, buf, buflen, "socket:[%lu]", d->d_inode->i_ino);
}

static constinit const dentry_operations sockfs_dentry_operations = {
	.d_dname = sockfs_dname,
};

static dentry *sockfs_mount(fs_type *type, int, const char *, void *)
{
	return mount_pseudo(type, "socket:", &sockfs_ops, &sockfs_dentry_operations, 0x534F434B);
}

static constinit fs_type sock_fs_type = {
	.name = "sockfs",
	.mount = sockfs_mount,
	.kill_sb = kill_anon_super,
};

static const char XATTR_SOCKPROTONAME[] = "system.sockprotoname";
constexpr size_t XATTR_SOCKPROTONAME_LEN = sizeof(XATTR_SOCKPROTONAME) - 1;

// The value is the dentry's name, which sock_alloc_file set from the protocol's name. The result
// counts the closing zero, so a dentry named "TCP" gives 4; a null buf asks for the size alone.
static ssize_t sockfs_getxattr(dentry *d, const char *name, void *buf, size_t size)
{
	if (strncmp(name, XATTR_SOCKPROTONAME, XATTR_SOCKPROTONAME_LEN))
		return -ENODATA;
	const char *proto = reinterpret_cast<const char *>(d->d_name.name);
	size_t len = d->d_name.len + 1;
	if (buf) {
		if (len > size)
			return -ERANGE;
		// The name is copied without its end and the zero is written separately, so the result is
		// terminated whatever follows the name in the dentry.
		memcpy(buf, proto, len - 1);
		static_cast<char *>(buf)[len - 1] = 0;
	}
	return len;
}

// The list holds the one name with its closing zero, 21 bytes. As above, a null buf returns the
// size and a short one gives -ERANGE.
static ssize_t sockfs_listxattr(dentry *, char *buf, size_t size)
{
	size_t len = XATTR_SOCKPROTONAME_LEN + 1;
	if (buf) {
		if (size < len)
			return -ERANGE;
		memcpy(buf, XATTR_SOCKPROTONAME, len);
	}
	return len;
}

static constinit const inode_operations sockfs_inode_ops = {
	.getxattr = sockfs_getxattr,
	.listxattr = sockfs_listxattr,
};

/* Socket objects */

static socket *sock_alloc()
{
	// Socket and inode are one object, so creating the inode creates the socket, and dropping the
	// inode's last reference frees both. It belongs to the creating task's filesystem user and
	// group.
	inode *i = new_inode_pseudo(sock_mnt->mnt_sb);
	if (!i)
		return nullptr;
	socket *sock = SOCKET_I(i);
	i->i_ino = get_next_ino();
	i->i_mode = S_IFSOCK | 0777;
	const cred *c = current_cred();
	i->i_uid = c->fsuid;
	i->i_gid = c->fsgid;
	i->i_op = &sockfs_inode_ops;
	guard<irqsave> g;
	sockets_in_use++;
	return sock;
}

// Ends a socket in either of two situations: through sock_close when it has a file, or directly
// from a creator whose socket has none. The family's release runs first, if operations were ever
// set.
void sock_release(socket *sock)
{
	if (sock->ops) {
		// The owner is saved because ops is cleared before the module is given back. The module
		// must stay until release, which is its code, has returned.
		module *owner = sock->ops->owner;
		sock->ops->release(sock);
		sock->ops = nullptr;
		module_put(owner);
	}
	if (sock->wait->fasync_list)
		printk(KERN_ERR "sock_release: fasync list not empty!\n");
	// A socket with this flag was not made by sock_alloc: it is not in the count and has no inode
	// reference to drop here.
	if (test_bit(SOCKETF_EXTERNAL, &sock->flags))
		return;
	{
		guard<irqsave> g;
		sockets_in_use--;
	}
	// Without a file the socket's own inode reference is the last, and iput frees the socket. With
	// a file, the file's path holds that reference and drops it after this call.
	if (!sock->file) {
		iput(SOCK_INODE(sock));
		return;
	}
	sock->file = nullptr;
}

// Makes a socket with a type but no operations; the family and protocol arguments are ignored. The
// caller must set ops and take the module reference that sock_release will give back. On failure
// *res is null.
int sock_create_lite(int, int type, int, socket **res)
{
	socket *sock = sock_alloc();
	*res = sock;
	if (!sock)
		return -ENOMEM;
	sock->type = type;
	return 0;
}

// Creates a socket in three stages: a bare object, the family's create, then a module reference
// for the operations that create installed. *res is written on success alone, and each failure
// releases the bare object.
int __sock_create(net *net, int family, int type, int protocol, socket **res, int kern)
{
	if (family < 0 || family >= NPROTO)
		return -EAFNOSUPPORT;
	if (type < 0 || type >= SOCK_MAX)
		return -EINVAL;
	// This old combination is served by the packet family. The warning names the first program
	// that used it and is not repeated.
	if (family == PF_INET && type == SOCK_PACKET) {
		static constinit bool warned;
		if (!warned) {
			warned = true;
			printk(KERN_INFO "%s uses obsolete (PF_INET,SOCK_PACKET)\n", current->comm);
		}
		family = PF_PACKET;
	}
	socket *sock = sock_alloc();
	if (!sock) {
		if (net_ratelimit())
			printk(KERN_WARNING "socket: no more sockets\n");
		return -ENFILE;
	}
	sock->type = type;
	// Loading a module can sleep, so it happens before the read lock is taken. The slot is then
	// read again, because the load may have filled it or failed.
	if (!rcu_dereference(net_families[family]))
		request_module("net-pf-%d", family);
	rcu_read_lock();
	const net_family_ops *pf = rcu_dereference(net_families[family]);
	// The module reference is taken inside the read section. It keeps the family's code in place
	// after the lock is dropped, so create may sleep.
	if (!pf || !try_module_get(pf->owner)) {
		rcu_read_unlock();
		sock_release(sock);
		return -EAFNOSUPPORT;
	}
	rcu_read_unlock();
	int err = pf->create(net, sock, protocol, kern);
	if (err < 0) {
		// No reference to the operations' module has been taken yet. Clearing ops makes
		// sock_release skip both the family's release and the module_put.
		sock->ops = nullptr;
		module_put(pf->owner);
		sock_release(sock);
		return err;
	}
	// This reference lasts as long as the socket, and sock_release drops it. The family's own
	// reference was needed just for create, and the operations may belong to another module.
	if (!try_module_get(sock->ops->owner)) {
		sock->ops = nullptr;
		module_put(pf->owner);
		sock_release(sock);
		return -EAFNOSUPPORT;
	}
	module_put(pf->owner);
	*res = sock;
	return 0;
}

int sock_create(int family, int type, int protocol, socket **res)
{
	return __sock_create(current->nsproxy->net_ns, family, type, protocol, res, 0);
}

// Kernel sockets go into the initial network namespace, whichever task is running, and the last
// argument tells the family that the kernel asked.
int sock_create_kern(int family, int type, int protocol, socket **res)
{
	return __sock_create(&init_net, family, type, protocol, res, 1);
}

/* Socket files */

file *sock_alloc_file(socket *sock, int flags, const char *dname)
{
	// A caller may name the file itself; otherwise it takes the protocol's name, or an empty one
	// when there is no sock yet. The name is what sockfs_getxattr later returns.
	if (!dname)
		dname = sock->sk ? sock->sk->prot_creator->name : "";
	hashed_name name = { 0, (u32)strlen(dname), reinterpret_cast<const unsigned char *>(dname) };
	path p;
	p.dentry = d_alloc_pseudo(sock_mnt->mnt_sb, &name);
	if (!p.dentry)
		return ERR_PTR<file>(-ENOMEM);
	p.mnt = mntget(sock_mnt);
	// The dentry takes over the socket's inode reference instead of adding one. From here on,
	// dropping the path would free the socket, which the failure branch below has to prevent.
	d_instantiate(p.dentry, SOCK_INODE(sock));
	SOCK_INODE(sock)->i_fop = &socket_file_ops;
	file *f = alloc_file(&p, FMODE_READ | FMODE_WRITE, &socket_file_ops);
	if (IS_ERR(f)) {
		/* The path's inode reference was the socket's own: keep it for the caller's release. */
		ihold(p.dentry->d_inode);
		path_put(&p);
		return f;
	}
	sock->file = f;
	// Of the caller's flags O_NONBLOCK alone is taken over; the rest, such as close-on-exec, does
	// not reach the file.
	f->f_flags = O_RDWR | (flags & O_NONBLOCK);
	f->private_data = sock;
	return f;
}

// The operations table identifies a socket file, so private_data is trusted to be a socket after
// this comparison alone. *err is written just on failure.
socket *sock_from_file(file *f, int *err)
{
	if (f->f_op == &socket_file_ops)
		return static_cast<socket *>(f->private_data);
	*err = -ENOTSOCK;
	return nullptr;
}

// Returns the socket with a reference on its file, which the caller must drop with fput when done.
socket *sockfd_lookup(int fd, int *err)
{
	file *f = fget(fd);
	if (!f) {
		*err = -EBADF;
		return nullptr;
	}
	/* A socket file whose socket is gone is no open socket; a found one leaves *err alone. */
	int e = -EBADF;
	socket *sock = sock_from_file(f, &e);
	if (!sock) {
		*err = e;
		fput(f);
	}
	return sock;
}

// Like sockfd_lookup, but the file reference may be left out; the caller passes fput_needed on to
// fput_light. *err is set before the lookup and keeps -EBADF on success, so callers must judge by
// the returned pointer.
socket *sockfd_lookup_light(int fd, int *err, int *fput_needed)
{
	*err = -EBADF;
	file *f = fget_light(fd, fput_needed);
	if (!f)
		return nullptr;
	socket *sock = sock_from_file(f, err);
	if (sock)
		return sock;
	fput_light(f, *fput_needed);
	return nullptr;
}

/* Sending and receiving through the family */

int __sock_sendmsg_nosec(kiocb *iocb, socket *sock, msghdr *msg, size_t size)
{
	// The request's private_data must already lead to a sock_iocb. sock_sendmsg and do_sock_io set
	// it up before they call here.
	sock_iocb *si = kiocb_to_siocb(iocb);
	si->sock = sock;
	si->msg = msg;
	si->size = size;
	return sock->ops->sendmsg(iocb, sock, msg, size);
}

int __sock_recvmsg_nosec(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags)
{
	sock_iocb *si = kiocb_to_siocb(iocb);
	si->sock = sock;
	si->msg = msg;
	si->size = size;
	return sock->ops->recvmsg(iocb, sock, msg, size, flags);
}

// Sends one message and waits for its end. The request and its record are on this stack, so a
// family that answers -EIOCBQUEUED must finish before the function may return.
int sock_sendmsg(socket *sock, msghdr *msg, size_t size)
{
	kiocb iocb;
	sock_iocb siocb;
	init_sync_kiocb(&iocb, nullptr);
	iocb.private_data = &siocb;
	int ret = __sock_sendmsg_nosec(&iocb, sock, msg, size);
	if (ret == -EIOCBQUEUED)
		ret = wait_on_sync_kiocb(&iocb);
	return ret;
}

int sock_sendmsg_nosec(socket *sock, msghdr *msg, size_t size) { return sock_sendmsg(sock, msg, size); }

int sock_recvmsg(socket *sock, msghdr *msg, size_t size, int flags)
{
	kiocb iocb;
	sock_iocb siocb;
	init_sync_kiocb(&iocb, nullptr);
	iocb.private_data = &siocb;
	int ret = __sock_recvmsg_nosec(&iocb, sock, msg, size, flags);
	if (ret == -EIOCBQUEUED)
		ret = wait_on_sync_kiocb(&iocb);
	return ret;
}

int sock_recvmsg_nosec(socket *sock, msghdr *msg, size_t size, int flags)
{
	return sock_recvmsg(sock, msg, size, flags);
}

// Sends from kernel memory. The guard object lifts the user address limit until return, so the
// family's user-copy routines accept kernel pointers; the cast relies on kvec and iovec having the
// same layout.
int kernel_sendmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t size)
{
	kernel_addr_limit ds;
	msg->msg_iov = reinterpret_cast<iovec *>(vec);
	msg->msg_iovlen = num;
	return sock_sendmsg(sock, msg, size);
}

int kernel_recvmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t size, int flags)
{
	kernel_addr_limit ds;
	msg->msg_iov = reinterpret_cast<iovec *>(vec);
	msg->msg_iovlen = num;
	return sock_recvmsg(sock, msg, size, flags);
}

int kernel_bind(socket *sock, sockaddr *addr, int addrlen) { return sock->ops->bind(sock, addr, addrlen); }

int kernel_listen(socket *sock, int backlog) { return sock->ops->listen(sock, backlog); }

// Makes a new socket of the listener's type and lets the family connect it to a waiting peer. On
// failure the new socket is released and *newsock is null.
int kernel_accept(socket *sock, socket **newsock, int flags)
{
	int err = sock_create_lite(sock->sk->family, sock->sk->type, sock->sk->protocol, newsock);
	if (err < 0)
		return err;
	err = sock->ops->accept(sock, *newsock, flags);
	if (err < 0) {
		sock_release(*newsock);
		*newsock = nullptr;
		return err;
	}
	(*newsock)->ops = sock->ops;
	// The listener already holds a reference to this module, so taking another cannot fail. It
	// balances the module_put when the new socket is released.
	__module_get((*newsock)->ops->owner);
	return err;
}

int kernel_connect(socket *sock, sockaddr *addr, int addrlen, int flags)
{
	return sock->ops->connect(sock, addr, addrlen, flags);
}

int kernel_getsockname(socket *sock, sockaddr *addr, int *addrlen) { return sock->ops->getname(sock, addr, addrlen, 0); }

int kernel_getpeername(socket *sock, sockaddr *addr, int *addrlen) { return sock->ops->getname(sock, addr, addrlen, 1); }

// Options of the socket level are common to all families and handled by the generic code; other
// levels go to the family. The guard lets optval be a kernel pointer.
int kernel_setsockopt(socket *sock, int level, int optname, char *optval, unsigned optlen)
{
	kernel_addr_limit ds;
	if (level == SOL_SOCKET)
		return sock_setsockopt(sock, level, optname, optval, optlen);
	return sock->ops->setsockopt(sock, level, optname, optval, optlen);
}

int kernel_getsockopt(socket *sock, int level, int optname, char *optval, int *optlen)
{
	kernel_addr_limit ds;
	if (level == SOL_SOCKET)
		return sock_getsockopt(sock, level, optname, optval, optlen);
	return sock->ops->getsockopt(sock, level, optname, optval, optlen);
}

int kernel_sendpage(socket *sock, page *pg, int offset, size_t size, int flags)
{
	// A family may leave sendpage out, and sock_no_sendpage then does the work.
	if (sock->ops->sendpage)
		return sock->ops->sendpage(sock, pg, offset, size, flags);
	return sock_no_sendpage(sock, pg, offset, size, flags);
}

int kernel_sock_ioctl(socket *sock, int cmd, unsigned long arg)
{
	kernel_addr_limit ds;
	return sock->ops->ioctl(sock, cmd, arg);
}

int kernel_sock_shutdown(socket *sock, int how) { return sock->ops->shutdown(sock, how); }

/* File operations */

static int sock_no_open(inode *, file *) { return -ENXIO; }

constinit const file_operations bad_sock_fops = { .open = sock_no_open };

/* Socket files' reads and writes: one message over the caller's vectors. */
static ssize_t do_sock_io(kiocb *iocb, const iovec *iov, unsigned long nr_segs, bool write)
{
	// Sockets have no position, so a request with an offset is refused.
	if (iocb->ki_pos != 0)
		return -ESPIPE;
	size_t size = iov_length(iov, nr_segs);
	// An empty read ends here, but an empty write goes on to the family, because a datagram
	// without data is still a message.
	if (!write && size == 0)
		return 0;
	file *f = iocb->ki_filp;
	socket *sock = static_cast<socket *>(f->private_data);
	sock_iocb local, *si = &local;
	// An asynchronous request can outlive this call, so its record comes from the heap and the
	// request's destructor frees it. A synchronous one uses the record on the stack.
	if (!is_sync_kiocb(iocb)) {
		si = static_cast<sock_iocb *>(kmalloc(sizeof(*si), GFP_KERNEL));
		if (!si)
			return -ENOMEM;
		iocb->ki_dtor = [](kiocb *k) { kfree(k->private_data); };
	}
	iocb->private_data = si;
	msghdr *msg = &si->async_msg;
	msg->msg_name = nullptr;
	msg->msg_namelen = 0;
	msg->msg_control = nullptr;
	msg->msg_controllen = 0;
	msg->msg_iov = const_cast<iovec *>(iov);
	msg->msg_iovlen = nr_segs;
	msg->msg_flags = (f->f_flags & O_NONBLOCK) ? MSG_DONTWAIT : 0;
	if (write) {
		// Each write to such a socket is one whole record, so the end is marked for the receiver.
		if (sock->type == SOCK_SEQPACKET)
			msg->msg_flags |= MSG_EOR;
		return __sock_sendmsg_nosec(iocb, sock, msg, size);
	}
	return __sock_recvmsg_nosec(iocb, sock, msg, size, msg->msg_flags);
}

static ssize_t sock_aio_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t)
{
	return do_sock_io(iocb, iov, nr_segs, false);
}

static ssize_t sock_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t)
{
	return do_sock_io(iocb, iov, nr_segs, true);
}

static unsigned sock_poll(file *f, poll_table *wait)
{
	socket *sock = static_cast<socket *>(f->private_data);
	return sock->ops->poll(f, sock, wait);
}

static int sock_mmap(file *f, vm_area_struct *vma)
{
	socket *sock = static_cast<socket *>(f->private_data);
	return sock->ops->mmap(f, sock, vma);
}

// Runs when the last reference to the file goes. The socket is found from the inode, and the inode
// itself is dropped with the file's path.
static int sock_close(inode *i, file *)
{
	if (!i) {
		printk(KERN_DEBUG "sock_close: NULL inode\n");
		return 0;
	}
	sock_release(SOCKET_I(i));
	return 0;
}

static int sock_fasync(int fd, file *f, int on)
{
	socket *sock = static_cast<socket *>(f->private_data);
	::sock *sk = sock->sk;
	if (!sk)
		return -EINVAL;
	// The socket lock keeps the list and the flag in step. The flag says whether the list has
	// entries, so it is worked out anew after each change.
	lock_sock(sk);
	fasync_helper(fd, f, on, &sock->wait->fasync_list);
	if (!sock->wait->fasync_list)
		sock_reset_flag(sk, SKF_FASYNC);
	else
		sock_set_flag(sk, SKF_FASYNC);
	release_sock(sk);
	return 0;
}

static ssize_t sock_sendpage(file *f, page *pg, int offset, size_t size, loff_t *, int more)
{
	socket *sock = static_cast<socket *>(f->private_data);
	int flags = (f->f_flags & O_NONBLOCK) ? MSG_DONTWAIT : 0;
	/* more carries the caller's MSG_MORE and MSG_SENDPAGE_NOTLAST bits */
	flags |= more;
	return kernel_sendpage(sock, pg, offset, size, flags);
}

static ssize_t sock_splice_read(file *f, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags)
{
	socket *sock = static_cast<socket *>(f->private_data);
	if (unlikely(!sock->ops->splice_read))
		return -EINVAL;
	return sock->ops->splice_read(sock, ppos, pipe, len, flags);
}

/* The ioctl hooks of modules outside the image, each called only under its mutex. */
using br_hook_t = int (*)(net *, unsigned, void *);
using vlan_hook_t = int (*)(net *, void *);
using dlci_hook_t = int (*)(unsigned, void *);
static constinit DEFINE_MUTEX(br_ioctl_mutex);
static constinit br_hook_t br_ioctl_hook;
static constinit DEFINE_MUTEX(vlan_ioctl_mutex);
static constinit vlan_hook_t vlan_ioctl_hook;
static constinit DEFINE_MUTEX(dlci_ioctl_mutex);
static constinit dlci_hook_t dlci_ioctl_hook;

// Installs the hook, or removes it when given null. sock_ioctl calls it under the same mutex, so
// once a removal returns no call is still inside the module. The two setters below work alike.
void brioctl_set(int (*hook)(net *, unsigned, void *))
{
	mutex_lock(&br_ioctl_mutex);
	br_ioctl_hook = hook;
	mutex_unlock(&br_ioctl_mutex);
}

void vlan_ioctl_set(int (*hook)(net *, void *))
{
	mutex_lock(&vlan_ioctl_mutex);
	vlan_ioctl_hook = hook;
	mutex_unlock(&vlan_ioctl_mutex);
}

void dlci_ioctl_set(int (*hook)(unsigned, void *))
{
	mutex_lock(&dlci_ioctl_mutex);
	dlci_ioctl_hook = hook;
	mutex_unlock(&dlci_ioctl_mutex);
}

enum : unsigned {
	FIOSETOWN = 0x8004667C, SIOCSPGRP = 0x80047308, FIOGETOWN = 0x4004667B, SIOCGPGRP = 0x40047309,
	SIOCGIFBR = 0x8940, SIOCSIFBR = 0x8941, SIOCBRADDBR = 0x89A0, SIOCBRDELBR = 0x89A1,
	SIOCGIFVLAN = 0x8982, SIOCSIFVLAN = 0x8983, SIOCADDDLCI = 0x8980, SIOCDELDLCI = 0x8981,
	SIOCDEVPRIVATE = 0x89F0, SIOCIWFIRST = 0x8B00, SIOCIWLAST = 0x8BFF,
};

// Tries the command in order: device-private and wireless ranges, owner commands, the module
// hooks, the family, and last the generic device code.
static long sock_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	socket *sock = static_cast<socket *>(f->private_data);
	void *argp = reinterpret_cast<void *>(arg);
	net *ns = sock_net(sock->sk);
	// Both ranges include their ends; the private one covers 16 commands, 0x89F0 to 0x89FF.
	if ((cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15) || (cmd >= SIOCIWFIRST && cmd <= SIOCIWLAST))
		return dev_ioctl(ns, cmd, argp);
	long err;
	int pid;
	switch (cmd) {
	case FIOSETOWN:
	case SIOCSPGRP:
		if (user_read_value(pid, static_cast<int *>(argp)))
			return -EFAULT;
		return f_setown(f, pid, 1);
	case FIOGETOWN:
	case SIOCGPGRP:
		return user_write_value(f_getown(f), static_cast<int *>(argp));
	case SIOCGIFBR:
	case SIOCSIFBR:
	case SIOCBRADDBR:
	case SIOCBRDELBR:
		err = -ENOPKG;
		// This test without the mutex just decides whether to try loading the module. The one
		// under the mutex counts, and if the hook is still missing the result is -ENOPKG. The
		// other two hooks follow the same pattern.
		if (!br_ioctl_hook)
			request_module("bridge");
		mutex_lock(&br_ioctl_mutex);
		if (br_ioctl_hook)
			err = br_ioctl_hook(ns, cmd, argp);
		mutex_unlock(&br_ioctl_mutex);
		return err;
	case SIOCGIFVLAN:
	case SIOCSIFVLAN:
		err = -ENOPKG;
		if (!vlan_ioctl_hook)
			request_module("8021q");
		mutex_lock(&vlan_ioctl_mutex);
		if (vlan_ioctl_hook)
			err = vlan_ioctl_hook(ns, argp);
		mutex_unlock(&vlan_ioctl_mutex);
		return err;
	case SIOCADDDLCI:
	case SIOCDELDLCI:
		err = -ENOPKG;
		if (!dlci_ioctl_hook)
			request_module("dlci");
		mutex_lock(&dlci_ioctl_mutex);
		if (dlci_ioctl_hook)
			err = dlci_ioctl_hook(cmd, argp);
		mutex_unlock(&dlci_ioctl_mutex);
		return err;
	}
	err = sock->ops->ioctl(sock, cmd, arg);
	// The family answers -ENOIOCTLCMD for a command it does not know, which passes it on to the
	// devices. Any other error is final.
	if (err == -ENOIOCTLCMD)
		err = dev_ioctl(ns, cmd, argp);
	return err;
}

constinit const file_operations socket_file_ops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.aio_read = sock_aio_read,
	.aio_write = sock_aio_write,
	.poll = sock_poll,
	.unlocked_ioctl = sock_ioctl,
	.mmap = sock_mmap,
	.open = sock_no_open,
	.release = sock_close,
	.fasync = sock_fasync,
	.sendpage = sock_sendpage,
	.splice_write = generic_splice_sendpage,
	.splice_read = sock_splice_read,
};

// Signals the tasks that asked for asynchronous notice through sock_fasync. Returns -1 when there
// is no socket or nobody to tell, and 0 otherwise, even if a flag held the signal back.
int sock_wake_async(socket *sock, int how, int band)
{
	if (!sock)
		return -1;
	rcu_read_lock();
	// The read lock keeps the wait record in memory while the list is walked, matching the delayed
	// free in sock_destroy_inode.
	socket_wait *wq = rcu_dereference(sock->wait);
	if (!wq || !wq->fasync_list) {
		rcu_read_unlock();
		return -1;
	}
	switch (how) {
	case SOCK_WAKE_WAITD:
		// A set bit means a task is already waiting for the data, so no signal is sent.
		if (test_bit(SOCKETF_ASYNC_WAITDATA, &sock->flags))
			break;
		kill_fasync(&wq->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_SPACE:
		// The signal goes out if a sender had run short of space. Clearing the bit in the same
		// step gives one signal per shortage.
		if (!test_and_clear_bit(SOCKETF_ASYNC_NOSPACE, &sock->flags))
			break;
		kill_fasync(&wq->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_IO:
		kill_fasync(&wq->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_URG:
		kill_fasync(&wq->fasync_list, SIGURG, band);
		break;
	}
	rcu_read_unlock();
	return 0;
}

/* The family table */

int sock_register(const net_family_ops *ops)
{
	if (ops->family < 0 || ops->family >= NPROTO) {
		printk(KERN_CRIT "protocol %d >= NPROTO(%d)\n", ops->family, NPROTO);
		return -ENOBUFS;
	}
	/* The family is registered either way: by this call or by an earlier one. */
	int err = -EEXIST;
	if (!net_families[ops->family]) {
		// Publishes the pointer so that a reader who sees it also sees a finished ops record. A
		// slot that is taken keeps its first owner.
		rcu_assign_pointer(net_families[ops->family], ops);
		err = 0;
	}
	printk(KERN_INFO "NET: Registered protocol family %d\n", ops->family);
	return err;
}

void sock_unregister(int family)
{
	BUG_ON(family < 0 || family >= NPROTO);
	rcu_assign_pointer(net_families[family], nullptr);
	// Wait for readers in __sock_create that may have loaded the old pointer. After this they have
	// either taken a module reference or given up, so the caller may drop ops.
	synchronize_sched();
	printk(KERN_INFO "NET: Unregistered protocol family %d\n", family);
}

void socket_seq_show(seq_file *seq)
{
	int counter = __atomic_load_n(&sockets_in_use, __ATOMIC_RELAXED);
	/* Releases of sockets made elsewhere may run ahead of their allocations' count. */
	if (counter < 0)
		counter = 0;
	seq_printf(seq, "sockets: used %d\n", counter);
}

int sock_init()
{
	int err = net_sysctl_init();
	if (err)
		return err;
	skb_init();
	// The cache must exist before the mount below, since mounting sockfs already allocates an
	// inode through sock_alloc_inode.
	sock_inode_cachep = kmem_cache_create("sock_inode_cache", sizeof(socket_alloc), 0,
					      SLAB_HWCACHE_ALIGN | SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, init_once);
	if (!sock_inode_cachep)
		return -ENOMEM;
	err = register_filesystem(&sock_fs_type);
	if (err)
		return err;
	// sock_alloc and sock_alloc_file both use this mount, so no socket can be created before it is
	// in place. If it fails, the filesystem type is taken back out.
	sock_mnt = kern_mount(&sock_fs_type);
	if (IS_ERR(sock_mnt)) {
		err = PTR_ERR(sock_mnt);
		unregister_filesystem(&sock_fs_type);
		return err;
	}
	netfilter_init();
	return 0;
}
core_initcall(sock_init, 009);
