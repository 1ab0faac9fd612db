/*
 * Socket objects and files through a test family: the family table and
 * its messages, creation's argument checks and clean-up, the socket
 * file's operations, its name and extended attributes, ioctls with their
 * hooks, SIGIO notification, and the kernel-side calls on kernel buffers.
 */
#include <qarno/dcache.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/net.h>
#include <qarno/nsproxy.h>
#include <qarno/seq_file.h>
#include <qarno/signal.h>
#include <net/net_namespace.h>
#include "tests/fs/module_ask.h"
#include "tests/fs/pipe_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_module.h"
#include "tests/net/socket_fixture.h"

using namespace sockt;

KTEST_AT(KT_STAGE_MOUNTS, net_socket, families_register_once_within_the_table)
{
	static const net_family_ops too_big = { .family = NPROTO, .create = t_create, .owner = nullptr };
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sock_register(&too_big), -ENOBUFS);
	KT_EXPECT_TRUE(ring_logged_since(mark, "protocol 41 >= NPROTO(41)\n"));

	mark = ring_mark();
	KT_ASSERT_EQ(sock_register(&test_family), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NET: Registered protocol family 40\n"));
	/* A second registration is refused, keeps the first, and still says the family is registered. */
	static const net_family_ops second = { .family = PF_TEST, .create = t_create, .owner = nullptr };
	mark = ring_mark();
	KT_EXPECT_EQ(sock_register(&second), -EEXIST);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NET: Registered protocol family 40\n"));
	KT_EXPECT_TRUE(net_families[PF_TEST] == &test_family);

	mark = ring_mark();
	sock_unregister(PF_TEST);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NET: Unregistered protocol family 40\n"));
	KT_EXPECT_NULL(net_families[PF_TEST]);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket, creation_checks_family_and_type_and_cleans_up)
{
	family_up f;
	int in_use = sockets_in_use;
	static const struct {
		int family, type, protocol, err;
	} cases[] = {
		{ NPROTO, SOCK_DGRAM, 0, -EAFNOSUPPORT },
		{ -1, SOCK_DGRAM, 0, -EAFNOSUPPORT },
		{ PF_TEST, SOCK_MAX, 0, -EINVAL },
		{ PF_TEST, -1, 0, -EINVAL },
		{ PF_TEST, SOCK_DGRAM, PROTO_REFUSED, -EPROTONOSUPPORT },
	};
	for (const auto &c : cases) {
		socket *s = nullptr;
		KT_EXPECT_EQ(sock_create(c.family, c.type, c.protocol, &s), c.err);
		KT_EXPECT_NULL(s);
	}
	/* The refused create ran, and its socket went again. */
	KT_EXPECT_EQ(rec.creates, 1);
	KT_EXPECT_EQ(sockets_in_use, in_use);

	socket *s;
	KT_ASSERT_EQ(sock_create_kern(PF_TEST, SOCK_STREAM, 0, &s), 0);
	KT_EXPECT_EQ(s->type, (short)SOCK_STREAM);
	KT_EXPECT_EQ((int)s->state, (int)SS_UNCONNECTED);
	KT_EXPECT_TRUE(s->ops == &test_ops);
	KT_EXPECT_NULL(s->file);
	KT_EXPECT_EQ(sockets_in_use, in_use + 1);
	inode *i = SOCK_INODE(s);
	KT_EXPECT_EQ(i->i_mode, (u16)(S_IFSOCK | 0777));
	KT_EXPECT_TRUE(SOCKET_I(i) == s);
	/* A socket without a file goes with its inode. */
	sock_release(s);
	KT_EXPECT_EQ(rec.releases, 1);
	KT_EXPECT_EQ(sockets_in_use, in_use);
}

namespace {

ktmod::counted family_owner, ops_owner;
socket_ops owned_ops;
/* Installs operations of a module of their own, and no sock; a refused protocol fails. */
int owned_create(net *, socket *s, int protocol, int)
{
	rec.creates++;
	if (protocol == PROTO_REFUSED)
		return -EPROTONOSUPPORT;
	s->ops = &owned_ops;
	return 0;
}
net_family_ops owned_family = { .family = PF_TEST, .create = owned_create, .owner = nullptr };

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, net_socket, owners_are_pinned_while_their_operations_are_installed)
{
	rec = {};
	owned_ops = test_ops;
	owned_ops.owner = ops_owner.live();
	owned_family.owner = family_owner.live();
	KT_ASSERT_EQ(sock_register(&owned_family), 0);
	int in_use = sockets_in_use;
	/* A family or operations module on its way out, or a refusing create: no socket, no pin left. */
	static const struct {
		bool family_going, ops_going;
		int protocol, creates;
	} refused[] = {
		{ true, false, 0, 0 },
		{ false, true, 0, 1 },
		{ false, false, PROTO_REFUSED, 1 },
	};
	for (const auto &c : refused) {
		rec.creates = 0;
		family_owner.going(c.family_going);
		ops_owner.going(c.ops_going);
		socket *s = nullptr;
		KT_EXPECT_EQ(sock_create_kern(PF_TEST, SOCK_DGRAM, c.protocol, &s),
			     c.protocol ? -EPROTONOSUPPORT : -EAFNOSUPPORT);
		KT_EXPECT_NULL(s);
		KT_EXPECT_EQ(rec.creates, c.creates);
		KT_EXPECT_EQ(rec.releases, 0);
		KT_EXPECT_EQ(family_owner.refs(), 0);
		KT_EXPECT_EQ(ops_owner.refs(), 0);
		KT_EXPECT_EQ(sockets_in_use, in_use);
	}
	family_owner.going(false);
	ops_owner.going(false);

	/* A made socket pins its operations' module only, and an accepted one pins it again. */
	socket *s, *n;
	KT_ASSERT_EQ(sock_create_kern(PF_TEST, SOCK_DGRAM, 0, &s), 0);
	KT_EXPECT_EQ(family_owner.refs(), 0);
	KT_EXPECT_EQ(ops_owner.refs(), 1);
	s->sk = test_sk(SOCK_DGRAM);
	KT_ASSERT_EQ(kernel_accept(s, &n, 0), 0);
	KT_EXPECT_EQ(ops_owner.refs(), 2);
	sock_release(n);
	KT_EXPECT_EQ(ops_owner.refs(), 1);
	sock_release(s);
	KT_EXPECT_EQ(ops_owner.refs(), 0);
	KT_EXPECT_EQ(rec.releases, 2);
	KT_EXPECT_EQ(sockets_in_use, in_use);
	sock_unregister(PF_TEST);
}

namespace {

/* The module requests wait for modprobe, so these run in a thread of the sleep fixture, made without namespaces. */
long create_unregistered(void *)
{
	get_current()->nsproxy = &init_nsproxy;
	socket *s = nullptr;
	return sock_create(PF_TEST - 1, SOCK_DGRAM, 0, &s);
}

long create_inet_packet(void *)
{
	get_current()->nsproxy = &init_nsproxy;
	socket *s = nullptr;
	long err = sock_create(PF_INET, SOCK_PACKET, 0, &s);
	if (!err)
		sock_release(s);
	return err;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, net_socket, a_missing_family_asks_for_its_module)
{
	exec_recorder_install();
	sleept::settle();
	exec_result = -ENOENT;
	modask::asked a = modask::run_with_modprobe_exiting(create_unregistered, 1, 1);
	KT_EXPECT_EQ(a.result, (long)-EAFNOSUPPORT);
	KT_EXPECT_EQ(a.runs, 1);
	KT_EXPECT_STREQ(a.last, "net-pf-39");

	/* The old packet sockets of IPv4 are packet sockets (a family of the image), and say so once. */
	u64 mark = ring_mark();
	a = modask::run_with_modprobe_exiting(create_inet_packet, 1, 1);
	KT_EXPECT_EQ(a.result, 0l);
	KT_EXPECT_EQ(a.runs, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "uses obsolete (PF_INET,SOCK_PACKET)\n"));
	mark = ring_mark();
	modask::run_with_modprobe_exiting(create_inet_packet, 1, 1);
	KT_EXPECT_FALSE(ring_logged_since(mark, "uses obsolete (PF_INET,SOCK_PACKET)\n"));
}

namespace {

int inet_type, inet_protocol;

long create_inet(void *)
{
	get_current()->nsproxy = &init_nsproxy;
	socket *s = nullptr;
	long err = sock_create(PF_INET, inet_type, inet_protocol, &s);
	if (!err)
		sock_release(s);
	return err;
}

} // namespace

/* IPv4 asks by protocol and type, then by protocol alone, and gives the walk's error after the third miss. */
KTEST_AT(KT_STAGE_MOUNTS, net_socket, an_ipv4_socket_without_a_transport_asks_for_two_modules)
{
	exec_recorder_install();
	sleept::settle();
	exec_result = -ENOENT;
	static const struct {
		int type, protocol;
		long err;
		const char *last;
	} cases[] = {
		{SOCK_RAW, 0, -EPROTONOSUPPORT, "net-pf-2-proto-0"},
		{5, 0, -ESOCKTNOSUPPORT, "net-pf-2-proto-0"},
		{SOCK_DGRAM, 50, -EPROTONOSUPPORT, "net-pf-2-proto-50"},
	};
	for (const auto &c : cases) {
		inet_type = c.type;
		inet_protocol = c.protocol;
		modask::asked a = modask::run_with_modprobe_exiting(create_inet, 1, 1);
		KT_EXPECT_EQ(a.result, c.err);
		KT_EXPECT_EQ(a.runs, 2);
		KT_EXPECT_STREQ(a.last, c.last);
	}
	/* A transport found at once asks for nothing. */
	inet_type = SOCK_DGRAM;
	inet_protocol = 0;
	modask::asked a = modask::run_with_modprobe_exiting(create_inet, 1, 1);
	KT_EXPECT_EQ(a.result, 0l);
	KT_EXPECT_EQ(a.runs, 0);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket, socket_files_carry_the_flags_and_refuse_seeking)
{
	family_up f;
	static const struct {
		int flags;
		long getfl, getfd;
	} cases[] = {
		{ 0, O_RDWR, 0 },
		{ SOCK_NONBLOCK, O_RDWR | O_NONBLOCK, 0 },
		{ SOCK_CLOEXEC, O_RDWR, FD_CLOEXEC },
		{ SOCK_NONBLOCK | SOCK_CLOEXEC, O_RDWR | O_NONBLOCK, FD_CLOEXEC },
	};
	for (const auto &c : cases) {
		long fd = open_socket(SOCK_DGRAM | c.flags);
		KT_ASSERT_GE(fd, 0l);
		KT_EXPECT_EQ(call(NR_FCNTL, fd, F_GETFL), c.getfl);
		KT_EXPECT_EQ(call(NR_FCNTL, fd, F_GETFD), c.getfd);
		KT_EXPECT_EQ(call(NR_LSEEK, fd, 0, 0), (long)-ESPIPE);
		KT_EXPECT_EQ(call(NR_CLOSE, fd), 0l);
	}
	/* A flag bit that means nothing refuses the call before any socket exists. */
	KT_EXPECT_EQ(open_socket(SOCK_DGRAM | 0x10), (long)-EINVAL);
	KT_EXPECT_EQ(open_socket(SOCK_DGRAM | 0x40000), (long)-EINVAL);
	KT_EXPECT_EQ(rec.creates, 4);
	KT_EXPECT_EQ(rec.releases, 4);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket, reads_and_writes_are_one_message_each)
{
	family_up f;
	long fd = open_socket(SOCK_SEQPACKET | SOCK_NONBLOCK);
	KT_ASSERT_GE(fd, 0l);
	memcpy(umem + 256, "payload", 7);
	KT_EXPECT_EQ(call(NR_WRITE, fd, ua(256), 7), 7l);
	KT_EXPECT_EQ(rec.iovlen, (size_t)1);
	KT_EXPECT_EQ(rec.namelen, 0);
	KT_EXPECT_EQ(rec.controllen, (size_t)0);
	KT_EXPECT_EQ(rec.msg_flags, (unsigned)(MSG_DONTWAIT | MSG_EOR));
	KT_EXPECT_MEMEQ(rec.data, "payload", 7);

	KT_EXPECT_EQ(call(NR_READ, fd, ua(512), 64), 5l);
	KT_EXPECT_MEMEQ(umem + 512, "hello", 5);
	KT_EXPECT_EQ(rec.msg_flags, (unsigned)MSG_DONTWAIT);
	/* A read of nothing asks the family nothing. */
	KT_EXPECT_EQ(call(NR_READ, fd, ua(512), 0), 0l);
	KT_EXPECT_EQ(rec.recvs, 1);

	/* A stream socket's write carries no record boundary; a blocking one no MSG_DONTWAIT. */
	long fd2 = open_socket(SOCK_STREAM);
	KT_ASSERT_GE(fd2, 0l);
	KT_EXPECT_EQ(call(NR_WRITE, fd2, ua(256), 7), 7l);
	KT_EXPECT_EQ(rec.msg_flags, 0u);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket, the_file_is_named_by_inode_and_protocol)
{
	family_up f;
	long fd = open_socket();
	KT_ASSERT_GE(fd, 0l);
	socket *s = sock_of(fd);
	KT_ASSERT_NOT_NULL(s);
	char buf[64];
	char *p = d_path(&s->file->f_path, buf, sizeof(buf));
	KT_ASSERT_FALSE(IS_ERR(p));
	char want[64];
	snprintf(want, sizeof(want), "socket:[%lu]", SOCK_INODE(s)->i_ino);
	KT_EXPECT_STREQ(p, want);
	{
		/* Its /proc link shows that name, and cannot open the socket a second time. */
		proct::mounted m;
		KT_ASSERT_EQ(m.err, 0l);
		char path[32], link[32] = {};
		snprintf(path, sizeof(path), "/proc/self/fd/%ld", fd);
		KT_EXPECT_EQ(sys_readlink(path, link, sizeof(link)), (long)strlen(want));
		KT_EXPECT_STREQ(link, want);
		file *again = filp_open(path, O_RDWR, 0);
		KT_EXPECT_EQ(PTR_ERR(again), (long)-ENXIO);
		if (!IS_ERR(again))
			proct::close(again);
	}

	/* "system.sockprotoname" is the protocol's name with its NUL; a size query needs no buffer. */
	u32 name = ustr("system.sockprotoname");
	u32 other = ustr("system.other");
	KT_EXPECT_EQ(call(NR_FGETXATTR, fd, name, 0, 0), 10l);
	KT_EXPECT_EQ(call(NR_FGETXATTR, fd, name, ua(1024), 64), 10l);
	KT_EXPECT_MEMEQ(umem + 1024, "TESTPROTO", 10);
	KT_EXPECT_EQ(call(NR_FGETXATTR, fd, name, ua(1024), 9), (long)-ERANGE);
	KT_EXPECT_EQ(call(NR_FGETXATTR, fd, other, ua(1024), 64), (long)-ENODATA);
	KT_EXPECT_EQ(call(NR_FLISTXATTR, fd, 0, 0), 21l);
	KT_EXPECT_EQ(call(NR_FLISTXATTR, fd, ua(1024), 64), 21l);
	KT_EXPECT_MEMEQ(umem + 1024, "system.sockprotoname", 21);
	KT_EXPECT_EQ(call(NR_FLISTXATTR, fd, ua(1024), 20), (long)-ERANGE);

	/* The socket count as /proc/net/sockstat shows it. */
	char text[64];
	seq_file m = {};
	m.buf = text;
	m.size = sizeof(text);
	socket_seq_show(&m);
	text[m.count] = 0;
	snprintf(want, sizeof(want), "sockets: used %d\n", sockets_in_use);
	KT_EXPECT_STREQ(text, want);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket, lookups_name_a_descriptor_that_is_no_socket)
{
	family_up f;
	long fd = open_socket();
	KT_ASSERT_GE(fd, 0l);
	file *sf = sock_of(fd)->file;
	/* A found socket leaves the error word as the caller set it. */
	int err = 1;
	KT_EXPECT_TRUE(sockfd_lookup(fd, &err) == sf->private_data);
	fput(sf);
	KT_EXPECT_EQ(err, 1);
	int mem = open_mem(FMODE_READ);
	/* A socket file without its socket counts as a descriptor not open. */
	const struct {
		int fd;
		bool orphaned;
		int err;
	} cases[] = {
		{ 200, false, -EBADF },
		{ mem, false, -ENOTSOCK },
		{ (int)fd, true, -EBADF },
	};
	for (const auto &c : cases) {
		void *saved = sf->private_data;
		if (c.orphaned)
			sf->private_data = nullptr;
		int count = sf->f_count;
		err = 1;
		KT_EXPECT_NULL(sockfd_lookup(c.fd, &err));
		KT_EXPECT_EQ(err, c.err);
		KT_EXPECT_EQ(call(NR_LISTEN, c.fd, 1), (long)c.err);
		KT_EXPECT_EQ(sf->f_count, count);
		sf->private_data = saved;
	}
}

namespace {

int hook_calls;
unsigned hook_cmd;
int br_hook(net *, unsigned cmd, void *)
{
	hook_calls++;
	hook_cmd = cmd;
	return 5;
}

file *file_for_ioctl;
long bridge_ioctl(void *) { return file_for_ioctl->f_op->unlocked_ioctl(file_for_ioctl, 0x8940, 0); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, net_socket, ioctls_reach_owner_family_hooks_and_devices)
{
	family_up f;
	long fd = open_socket();
	KT_ASSERT_GE(fd, 0l);
	/* The owner: a process, then a process group as a negative number. */
	set_uword(64, get_current()->pid);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, 0x8004667C, ua(64)), 0l);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, 0x4004667B, ua(68)), 0l);
	KT_EXPECT_EQ(uword(68), get_current()->pid);
	set_uword(64, -get_current()->pid);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, 0x80047308, ua(64)), 0l);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, 0x40047309, ua(68)), 0l);
	KT_EXPECT_EQ(uword(68), -get_current()->pid);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, 0x8004667C, 0x7ffff000), (long)-EFAULT);

	/* The family's own command, then ones it passes on to the interfaces, which read the request first. */
	KT_EXPECT_EQ(call(NR_IOCTL, fd, TEST_IOCTL, 0), 77l);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, 0x8913, 0), (long)-EFAULT);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, 0x8915, ua(64)), (long)-ENOTTY);

	/* With no bridge module the request is answered -ENOPKG after asking for it; with the hook, the hook answers. */
	exec_recorder_install();
	sleept::settle();
	file_for_ioctl = sock_of(fd)->file;
	modask::asked a = modask::run_with_modprobe_exiting(bridge_ioctl, 1, 1);
	KT_EXPECT_EQ(a.result, (long)-ENOPKG);
	KT_EXPECT_STREQ(a.last, "bridge");
	brioctl_set(br_hook);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, 0x89A1, 0), 5l);
	KT_EXPECT_EQ(hook_calls, 1);
	KT_EXPECT_EQ(hook_cmd, 0x89A1u);
	brioctl_set(nullptr);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket, async_notification_follows_the_wake_reason)
{
	family_up f;
	long fd = open_socket();
	KT_ASSERT_GE(fd, 0l);
	socket *s = sock_of(fd);
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(sock_wake_async(s, SOCK_WAKE_IO, POLL_IN), -1);
	KT_EXPECT_EQ(sock_wake_async(nullptr, SOCK_WAKE_IO, POLL_IN), -1);

	task_struct *me = get_current();
	sigset_t saved = me->blocked;
	sigaddset(&me->blocked, SIGIO);
	sigaddset(&me->blocked, SIGURG);
	KT_ASSERT_EQ(call(NR_FCNTL, fd, F_SETOWN, me->pid), 0l);
	KT_ASSERT_EQ(call(NR_FCNTL, fd, F_SETFL, FASYNC), 0l);
	KT_EXPECT_TRUE(s->sk->flags & (1ul << SKF_FASYNC));

	static const struct {
		int how;
		unsigned long flags_before, flags_after;
		int sig; /* 0: none */
	} cases[] = {
		{ SOCK_WAKE_IO, 0, 0, SIGIO },
		{ SOCK_WAKE_WAITD, 1ul << SOCKETF_ASYNC_WAITDATA, 1ul << SOCKETF_ASYNC_WAITDATA, 0 },
		{ SOCK_WAKE_WAITD, 0, 0, SIGIO },
		{ SOCK_WAKE_SPACE, 0, 0, 0 },
		{ SOCK_WAKE_SPACE, 1ul << SOCKETF_ASYNC_NOSPACE, 0, SIGIO },
		/* Urgent data: SIGURG goes only to owners that chose a signal of their own. */
		{ SOCK_WAKE_URG, 0, 0, 0 },
	};
	for (const auto &c : cases) {
		flush_signals(me);
		s->flags = c.flags_before;
		KT_EXPECT_EQ(sock_wake_async(s, c.how, POLL_IN), 0);
		KT_EXPECT_EQ(s->flags, c.flags_after);
		KT_EXPECT_EQ(sigismember(&me->signal->shared_pending.signal, SIGIO) != 0, c.sig == SIGIO);
		KT_EXPECT_EQ(sigismember(&me->signal->shared_pending.signal, SIGURG) != 0, c.sig == SIGURG);
	}
	KT_ASSERT_EQ(call(NR_FCNTL, fd, F_SETFL, 0), 0l);
	KT_EXPECT_FALSE(s->sk->flags & (1ul << SKF_FASYNC));
	KT_EXPECT_EQ(sock_wake_async(s, SOCK_WAKE_IO, POLL_IN), -1);
	flush_signals(me);
	me->blocked = saved;
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket, kernel_calls_take_kernel_buffers)
{
	family_up f;
	socket *s;
	KT_ASSERT_EQ(sock_create_kern(PF_TEST, SOCK_DGRAM, 0, &s), 0);
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	static char data[] = "kernel bytes";
	kvec v = { data, sizeof(data) };
	msghdr m = {};
	KT_EXPECT_EQ(kernel_sendmsg(s, &m, &v, 1, sizeof(data)), (int)sizeof(data));
	KT_EXPECT_MEMEQ(rec.data, data, sizeof(data));
	KT_EXPECT_EQ(get_addr_limit(), USER_ADDR_LIMIT);
	static char in[16];
	kvec r = { in, sizeof(in) };
	KT_EXPECT_EQ(kernel_recvmsg(s, &m, &r, 1, sizeof(in), 0), 5);
	KT_EXPECT_MEMEQ(in, "hello", 5);

	sockaddr a;
	int len = 0;
	KT_EXPECT_EQ(kernel_getpeername(s, &a, &len), 0);
	KT_EXPECT_EQ(rec.peer, 1);
	KT_EXPECT_EQ(len, (int)sizeof(sockaddr));
	KT_EXPECT_EQ(kernel_listen(s, 3), 0);
	KT_EXPECT_EQ(rec.backlog, 3);

	/* An accepted socket takes the listener's type and operations; a refused accept leaves nothing. */
	socket *n;
	KT_ASSERT_EQ(kernel_accept(s, &n, O_NONBLOCK), 0);
	KT_EXPECT_TRUE(n->ops == &test_ops);
	KT_EXPECT_EQ(n->type, (short)SOCK_DGRAM);
	KT_EXPECT_EQ(rec.flags, (int)O_NONBLOCK);
	int in_use = sockets_in_use;
	rec.accept_err = -EAGAIN;
	socket *n2 = s;
	KT_EXPECT_EQ(kernel_accept(s, &n2, 0), -EAGAIN);
	KT_EXPECT_NULL(n2);
	KT_EXPECT_EQ(sockets_in_use, in_use);
	sock_release(n);
	sock_release(s);
	set_addr_limit(old_limit);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket, poll_and_splice_reach_the_family)
{
	family_up f;
	long fd = open_socket(SOCK_STREAM | SOCK_NONBLOCK);
	KT_ASSERT_GE(fd, 0l);
	struct {
		int fd;
		short events, revents;
	} p = { (int)fd, (short)(POLLIN | POLLOUT), 0 };
	memcpy(umem + 768, &p, sizeof(p));
	KT_EXPECT_EQ(call(pipet::NR_POLL, ua(768), 1, 0), 1l);
	memcpy(&p, umem + 768, sizeof(p));
	KT_EXPECT_EQ(p.revents, (short)(POLLIN | POLLOUT));

	/* A pipe's bytes go out as pages; a family without splice_read refuses the other way. */
	KT_ASSERT_EQ(pipet::pipe2_at(3000, 0), 0l);
	int r = pipet::ufd(3000, 0), w = pipet::ufd(3000, 1);
	memcpy(umem + 256, "spliced", 7);
	KT_ASSERT_EQ(call(NR_WRITE, w, ua(256), 7), 7l);
	KT_EXPECT_EQ(call(NR_SPLICE, r, 0, fd, 0, 7, 0), 7l);
	KT_EXPECT_MEMEQ(rec.data, "spliced", 7);
	KT_EXPECT_TRUE(rec.msg_flags & MSG_DONTWAIT);
	KT_EXPECT_EQ(call(NR_SPLICE, fd, 0, w, 0, 7, 0), (long)-EINVAL);
}

KTEST(net_socket, the_kernel_side_calls_are_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(sock_create), OFFERED(sock_create_kern), OFFERED(__sock_create), OFFERED(sock_create_lite),
		OFFERED(sock_release), OFFERED(sock_alloc_file), OFFERED(sockfd_lookup), OFFERED(sock_from_file),
		OFFERED(sock_sendmsg), OFFERED(sock_recvmsg), OFFERED(kernel_sendmsg), OFFERED(kernel_recvmsg),
		OFFERED(kernel_bind), OFFERED(kernel_listen), OFFERED(kernel_connect), OFFERED(kernel_getsockname),
		OFFERED(kernel_getpeername), OFFERED(kernel_accept), OFFERED(kernel_setsockopt), OFFERED(kernel_getsockopt),
		OFFERED(kernel_sendpage), OFFERED(kernel_sock_ioctl), OFFERED(kernel_sock_shutdown), OFFERED(sock_register),
		OFFERED(sock_unregister), OFFERED(sock_wake_async), OFFERED(brioctl_set), OFFERED(vlan_ioctl_set),
		OFFERED(dlci_ioctl_set),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
