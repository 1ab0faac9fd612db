/*
 * Local socket names and connections through the system calls: the
 * address rules, automatic and abstract names, the bind errors, stream
 * connect with the listener's backlog, accept, datagram association,
 * socket pairs, shutdown and what closing tells the peer.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include "tests/fs/walk_fixture.h"
#include "tests/ktest/test_cred.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/net/unix/unix_fixture.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/exported.h"

using namespace unixt;

/* First in its suite: the boot made no automatic name, so the counter is at 1. */
KTEST_AT(KT_STAGE_MOUNTS, unix_names, automatic_names_count_up_in_five_hex_digits)
{
	kt_irqs_on irqs;
	int a = make(SOCK_STREAM), b = make(SOCK_DGRAM);
	addr only_family = {};
	only_family.sun.sun_family = AF_UNIX;
	only_family.len = 2;
	KT_ASSERT_EQ(bind(a, only_family), 0l);
	got_name g;
	KT_ASSERT_EQ(getname(a, g), 8l);
	KT_EXPECT_MEMEQ(g.sun.sun_path, "\0" "00001", 6);
	/* Asking again for an automatic name keeps the one it has; any other bind is refused. */
	KT_EXPECT_EQ(bind(a, only_family), 0l);
	KT_EXPECT_EQ(getname(a, g), 8l);
	KT_EXPECT_MEMEQ(g.sun.sun_path, "\0" "00001", 6);
	KT_EXPECT_EQ(bind(a, name("@x")), -EINVAL);
	/* A socket connecting with credentials wanted gets a name first (its target's lack aborts nothing). */
	set_bit(SOCKETF_PASSCRED, &sock_of(b)->flags);
	KT_EXPECT_EQ(connect(b, name("@nobody.here")), -ECONNREFUSED);
	KT_ASSERT_EQ(getname(b, g), 8l);
	KT_EXPECT_MEMEQ(g.sun.sun_path, "\0" "00002", 6);
	/* An unnamed socket reports the family alone. */
	int c = make(SOCK_STREAM);
	KT_EXPECT_EQ(getname(c, g), 2l);
	KT_EXPECT_EQ(g.sun.sun_family, (u16)AF_UNIX);
	KT_EXPECT_EQ(getname(c, g, true), -ENOTCONN);
	close(a);
	close(b);
	close(c);
}

KTEST_AT(KT_STAGE_MOUNTS, unix_names, bind_rules_and_errors)
{
	kt_irqs_on irqs;
	walkt::tree t;
	KT_ASSERT_EQ(t.mkdir("d"), 0);
	KT_ASSERT_EQ(t.create("file"), 0);
	static char longest[UNIX_PATH_MAX + 1];
	memset(longest, 'p', UNIX_PATH_MAX);
	memcpy(longest, "d/", 2);
	struct {
		const char *what;
		addr a;
		long want;
		long want_len; /* getsockname afterwards, when bound */
	} cases[] = {
		{ "a path", name("d/s"), 0, 2 + 3 + 1 },
		{ "bytes after the first NUL of a path are ignored", name("d/t\0junk"), 0, 2 + 3 + 1 },
		{ "an existing file", name("file"), -EADDRINUSE, 0 },
		{ "a bound path", name("d/s"), -EADDRINUSE, 0 },
		{ "a missing directory", name("nodir/s"), -ENOENT, 0 },
		{ "an abstract name", name("@abs"), 0, 2 + 4 },
		{ "an abstract name with NULs", name("@a\0b\0", 4), 0, 2 + 5 },
		{ "a taken abstract name", name("@abs"), -EADDRINUSE, 0 },
	};
	cases[1].a.len = 2 + 8;
	int fds[8];
	int k = 0;
	for (auto &c : cases) {
		printk("case: %s\n", c.what);
		int fd = fds[k++] = make(SOCK_STREAM);
		KT_EXPECT_EQ(bind(fd, c.a), c.want);
		got_name g;
		long len = getname(fd, g);
		if (c.want == 0) {
			KT_EXPECT_EQ(len, c.want_len);
			KT_EXPECT_MEMEQ(&g.sun, &c.a.sun, (size_t)c.want_len - (c.a.sun.sun_path[0] ? 1 : 0));
		} else {
			KT_EXPECT_EQ(len, 2l); /* left unbound */
		}
	}
	for (int i = 0; i < k; i++)
		close(fds[i]);

	/* A 108-byte path with no NUL in the 110 bytes: stored with its NUL, 111. */
	int fd = make(SOCK_DGRAM);
	addr full = name(longest);
	full.len = 110;
	KT_EXPECT_EQ(bind(fd, full), 0l);
	got_name g;
	KT_EXPECT_EQ(getname(fd, g), 111l);
	KT_EXPECT_EQ(g.more[0], 0);
	close(fd);

	/* The length and family rules. */
	fd = make(SOCK_STREAM);
	addr a = name("d/u");
	a.len = 1;
	KT_EXPECT_EQ(bind(fd, a), -EINVAL);
	a.len = 111;
	KT_EXPECT_EQ(bind(fd, a), -EINVAL);
	a = name("d/u");
	a.sun.sun_family = AF_INET;
	KT_EXPECT_EQ(bind(fd, a), -EINVAL);
	/* The inode's mode is the socket's, less the umask. */
	KT_ASSERT_EQ(bind(fd, name("d/u")), 0l);
	::path p;
	KT_ASSERT_EQ(kern_path("d/u", 0, &p), 0);
	KT_EXPECT_EQ(p.dentry->d_inode->i_mode & S_IFMT, (unsigned)S_IFSOCK);
	KT_EXPECT_EQ(p.dentry->d_inode->i_mode & 0777u, 0777u & ~(unsigned)current_umask());
	path_put(&p);
	close(fd);
	/* The name stays in the tree after the socket is gone. */
	fd = make(SOCK_STREAM);
	KT_EXPECT_EQ(bind(fd, name("d/u")), -EADDRINUSE);
	close(fd);
}

/* Each type has its own abstract names; a path finds its socket whatever the type asked. */
KTEST_AT(KT_STAGE_MOUNTS, unix_names, types_and_the_names_they_reach)
{
	kt_irqs_on irqs;
	walkt::tree t;
	int st = make(SOCK_STREAM), dg = make(SOCK_DGRAM), dgp = make(SOCK_DGRAM);
	KT_ASSERT_EQ(bind(st, name("@shared")), 0l);
	KT_ASSERT_EQ(bind(dg, name("@shared")), 0l);
	KT_ASSERT_EQ(bind(dgp, name("dgram.sock")), 0l);
	int c = make(SOCK_DGRAM);
	KT_ASSERT_EQ(connect(c, name("@shared")), 0l);
	KT_EXPECT_EQ(unix_peer(sk_of(c)), sk_of(dg));
	int s1 = make(SOCK_STREAM), s2 = make(SOCK_STREAM);
	KT_EXPECT_EQ(connect(s1, name("dgram.sock")), -EPROTOTYPE);
	KT_EXPECT_EQ(connect(s2, name("@dgram.only")), -ECONNREFUSED);
	int dgo = make(SOCK_DGRAM);
	KT_ASSERT_EQ(bind(dgo, name("@dgram.only")), 0l);
	KT_EXPECT_EQ(connect(s2, name("@dgram.only")), -ECONNREFUSED);
	/* Not a socket, not listening, nothing bound to the inode. */
	KT_ASSERT_EQ(t.create("plain"), 0);
	KT_EXPECT_EQ(connect(s2, name("plain")), -ECONNREFUSED);
	KT_EXPECT_EQ(connect(s2, name("@shared")), -ECONNREFUSED);
	KT_EXPECT_EQ(connect(s2, name("missing")), -ENOENT);
	/* Reaching a path socket takes write permission on its inode. */
	int guarded = make(SOCK_STREAM);
	KT_ASSERT_EQ(bind(guarded, name("guarded.sock")), 0l);
	KT_ASSERT_EQ(sys_listen(guarded, 1), 0l);
	unix_sk(sk_of(guarded))->path.dentry->d_inode->i_mode = S_IFSOCK | 0755;
	cred saved = test_cred();
	test_cred().fsuid = 1000;
	test_cred().cap_effective = {};
	long refused = connect(s2, name("guarded.sock"));
	test_cred().fsuid = saved.fsuid;
	test_cred().cap_effective = saved.cap_effective;
	KT_EXPECT_EQ(refused, -EACCES);
	KT_EXPECT_EQ(connect(s2, name("guarded.sock")), 0l);
	/* No more sockets than twice the files the system may open. */
	unsigned long max_files = files_stat.max_files;
	int socks = unix_nr_socks;
	files_stat.max_files = (unsigned long)socks / 2;
	long over = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	files_stat.max_files = max_files;
	KT_EXPECT_EQ(over, (long)-ENOMEM);
	KT_EXPECT_EQ(unix_nr_socks, socks);
	/* A raw request becomes datagram; unknown types and protocols are refused. */
	int raw = make(SOCK_RAW);
	KT_EXPECT_EQ(sock_of(raw)->type, (short)SOCK_DGRAM);
	KT_EXPECT_EQ(sys_socket(AF_UNIX, SOCK_RDM, 0), -ESOCKTNOSUPPORT);
	KT_EXPECT_EQ(sys_socket(AF_UNIX, SOCK_STREAM, 2), -EPROTONOSUPPORT);
	close_all(st, dg, dgp, dgo, c, s1, s2, raw, guarded);
}

KTEST_AT(KT_STAGE_MOUNTS, unix_conn, listen_connect_and_accept)
{
	kt_irqs_on irqs;
	walkt::tree t;
	int l = make(SOCK_STREAM), d = make(SOCK_DGRAM);
	KT_EXPECT_EQ(sys_listen(l, 0), -EINVAL); /* unbound */
	KT_EXPECT_EQ(sys_listen(d, 0), -EOPNOTSUPP);
	KT_EXPECT_EQ(sys_accept4(d, nullptr, nullptr, 0), -EOPNOTSUPP);
	KT_EXPECT_EQ(sys_accept4(l, nullptr, nullptr, 0), -EINVAL);
	KT_ASSERT_EQ(bind(l, name("srv")), 0l);
	KT_ASSERT_EQ(sys_listen(l, 0), 0l);

	/* Backlog 0 still takes one pending connection; the next one would block. */
	int c1 = make(SOCK_STREAM), c2 = make(SOCK_STREAM | SOCK_NONBLOCK), c3 = make(SOCK_STREAM);
	KT_ASSERT_EQ(connect(c1, name("srv")), 0l);
	KT_EXPECT_EQ(sk_of(c1)->state, (u8)TCP_ESTABLISHED);
	KT_EXPECT_EQ(sock_of(c1)->state, SS_CONNECTED);
	KT_EXPECT_EQ(connect(c2, name("srv")), -EAGAIN);
	KT_EXPECT_EQ(sk_of(c2)->state, (u8)TCP_CLOSE);
	/* A larger backlog makes room at once; with room, a connected or listening socket is refused. */
	KT_ASSERT_EQ(sys_listen(l, 1), 0l);
	KT_EXPECT_EQ(connect(c1, name("srv")), -EISCONN);
	KT_EXPECT_EQ(connect(l, name("srv")), -EINVAL);
	KT_EXPECT_EQ(connect(c2, name("srv")), 0l);
	KT_EXPECT_EQ(skb_queue_len(&sk_of(l)->receive_queue), 2u);

	/* Accept in arrival order; the accepted socket carries the listener's name. */
	got_name g;
	int a1 = (int)sys_accept4(l, nullptr, nullptr, 0);
	KT_ASSERT_GE(a1, 0);
	KT_EXPECT_EQ(unix_peer(sk_of(a1)), sk_of(c1));
	KT_EXPECT_EQ(unix_peer(sk_of(c1)), sk_of(a1));
	KT_EXPECT_EQ(getname(a1, g), 2l + 3 + 1);
	KT_EXPECT_STREQ(g.sun.sun_path, "srv");
	KT_EXPECT_EQ(getname(c1, g, true), 2l + 3 + 1);
	KT_EXPECT_STREQ(g.sun.sun_path, "srv");
	KT_EXPECT_EQ(getname(a1, g, true), 2l);
	/* Peer credentials: the client has the listener's, the server side the client's. */
	KT_EXPECT_EQ(sk_of(c1)->peer_pid, sk_of(l)->peer_pid);
	KT_EXPECT_NOT_NULL(sk_of(a1)->peer_cred);
	int a2 = (int)sys_accept4(l, nullptr, nullptr, 0);
	KT_EXPECT_EQ(unix_peer(sk_of(a2)), sk_of(c2));
	/* Whether accept waits is the listener's file's say. */
	sock_of(l)->file->f_flags |= O_NONBLOCK;
	KT_EXPECT_EQ(sys_accept4(l, nullptr, nullptr, 0), -EAGAIN);

	/* A shut receive side refuses connections. */
	KT_ASSERT_EQ(sys_shutdown(l, SHUT_RD), 0l);
	KT_EXPECT_EQ(connect(c3, name("srv")), -ECONNREFUSED);
	close_all(l, d, c1, c2, c3, a1, a2);
}

namespace {

struct connect_call {
	socket *sock;
	addr a;
};

long connect_thread(void *arg)
{
	auto *c = static_cast<connect_call *>(arg);
	return kernel_connect(c->sock, reinterpret_cast<sockaddr *>(&c->a.sun), c->a.len, 0);
}

/* A thread connecting for the test, asleep once it must wait; it is its own group (connect records its group's pid). */
sleept::thread *connecter(connect_call *c)
{
	sleept::thread *t = sleept::spawn(connect_thread, c, false);
	t->task->group_leader = t->task;
	sleept::settle();
	return t;
}

} // namespace

/* A connecter waits for room in a full backlog: a larger backlog lets it in, a signal ends the wait. */
KTEST_AT(KT_STAGE_MOUNTS, unix_conn, connecters_wait_for_backlog_room)
{
	int l = make(SOCK_STREAM), c1 = make(SOCK_STREAM), c2 = make(SOCK_STREAM), c3 = make(SOCK_STREAM),
	    c4 = make(SOCK_STREAM);
	KT_ASSERT_EQ(bind(l, name("@waiters")), 0l);
	KT_ASSERT_EQ(sys_listen(l, 0), 0l);
	KT_ASSERT_EQ(connect(c1, name("@waiters")), 0l);
	connect_call call2 = { sock_of(c2), name("@waiters") };
	sleept::thread *t2 = connecter(&call2);
	KT_EXPECT_FALSE(t2->done);
	KT_ASSERT_EQ(sys_listen(l, 1), 0l);
	sleept::settle();
	KT_EXPECT_TRUE(t2->done);
	KT_EXPECT_EQ(t2->result, 0l);
	KT_EXPECT_EQ(skb_queue_len(&sk_of(l)->receive_queue), 2u);

	/* Full again: interrupted, the wait without a time limit restarts, the limited one does not. */
	connect_call call3 = { sock_of(c3), name("@waiters") }, call4 = { sock_of(c4), name("@waiters") };
	sk_of(c4)->sndtimeo = 1000;
	sleept::thread *t3 = connecter(&call3), *t4 = connecter(&call4);
	KT_EXPECT_FALSE(t3->done);
	KT_EXPECT_FALSE(t4->done);
	sleept::signal(t3);
	sleept::signal(t4);
	sleept::settle();
	KT_EXPECT_EQ(t3->result, (long)-ERESTARTSYS);
	KT_EXPECT_EQ(t4->result, (long)-EINTR);
	KT_EXPECT_EQ(sk_of(c3)->state, (u8)TCP_CLOSE);
	KT_EXPECT_EQ(skb_queue_len(&sk_of(l)->receive_queue), 2u);
	close_all(l, c1, c2, c3, c4);
}

/* Closing a listener resets the connections it never accepted. */
KTEST_AT(KT_STAGE_MOUNTS, unix_conn, closing_a_listener_resets_pending_clients)
{
	kt_irqs_on irqs;
	int l = make(SOCK_SEQPACKET);
	KT_ASSERT_EQ(bind(l, name("@pending")), 0l);
	KT_ASSERT_EQ(sys_listen(l, 5), 0l);
	int c = make(SOCK_SEQPACKET);
	KT_ASSERT_EQ(connect(c, name("@pending")), 0l);
	int socks = unix_nr_socks;
	close(l);
	sock *sk = sk_of(c);
	KT_EXPECT_EQ(sk->err, ECONNRESET);
	KT_EXPECT_EQ(sk->shutdown, (unsigned)SHUTDOWN_MASK);
	KT_EXPECT_TRUE(sock_of(c)->ops->poll(sock_of(c)->file, sock_of(c), nullptr) & POLLHUP);
	/* The pending server side is gone only with the client's reference to it. */
	KT_EXPECT_EQ(unix_nr_socks, socks - 1);
	close(c);
	KT_EXPECT_EQ(unix_nr_socks, socks - 3);
}

KTEST_AT(KT_STAGE_MOUNTS, unix_conn, shutdown_and_close_reach_the_stream_peer)
{
	kt_irqs_on irqs;
	int sv[2];
	KT_ASSERT_EQ(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0l);
	sock *a = sk_of(sv[0]), *b = sk_of(sv[1]);
	KT_EXPECT_EQ(a->state, (u8)TCP_ESTABLISHED);
	KT_EXPECT_EQ(sock_of(sv[1])->state, SS_CONNECTED);
	KT_EXPECT_EQ(sys_shutdown(sv[0], 3), -EINVAL);
	KT_EXPECT_EQ(sys_shutdown(sv[0], -1), -EINVAL);
	KT_ASSERT_EQ(sys_shutdown(sv[0], SHUT_WR), 0l);
	KT_EXPECT_EQ(a->shutdown, (unsigned)SEND_SHUTDOWN);
	KT_EXPECT_EQ(b->shutdown, (unsigned)RCV_SHUTDOWN);
	/* Each side's shut read is the other's shut write, and the reverse. */
	KT_ASSERT_EQ(sys_shutdown(sv[1], SHUT_RD), 0l);
	KT_EXPECT_EQ(a->shutdown, (unsigned)SEND_SHUTDOWN);
	KT_ASSERT_EQ(sys_shutdown(sv[1], SHUT_WR), 0l);
	KT_EXPECT_EQ(a->shutdown, (unsigned)SHUTDOWN_MASK);
	/* Closed with unread data, the peer is reset; with none, it only sees the end. */
	queue_bytes(a, 5);
	close(sv[0]);
	KT_EXPECT_EQ(b->err, ECONNRESET);
	close(sv[1]);

	KT_ASSERT_EQ(sys_socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0l);
	b = sk_of(sv[1]);
	close(sv[0]);
	KT_EXPECT_EQ(b->err, 0);
	KT_EXPECT_EQ(b->shutdown, (unsigned)SHUTDOWN_MASK);
	close(sv[1]);

	/* Datagram pairs stay closed and their peers are not told of a shutdown. */
	KT_ASSERT_EQ(sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0l);
	KT_EXPECT_EQ(sk_of(sv[0])->state, (u8)TCP_CLOSE);
	KT_EXPECT_EQ(sock_of(sv[0])->state, SS_UNCONNECTED);
	KT_ASSERT_EQ(sys_shutdown(sv[0], SHUT_RDWR), 0l);
	KT_EXPECT_EQ(sk_of(sv[1])->shutdown, 0u);
	close(sv[0]);
	close(sv[1]);
}

KTEST_AT(KT_STAGE_MOUNTS, unix_conn, datagram_association)
{
	kt_irqs_on irqs;
	int r1 = make(SOCK_DGRAM), r2 = make(SOCK_DGRAM), s = make(SOCK_DGRAM), other = make(SOCK_DGRAM);
	KT_ASSERT_EQ(bind(r1, name("@r1")), 0l);
	KT_ASSERT_EQ(bind(r2, name("@r2")), 0l);
	KT_ASSERT_EQ(bind(s, name("@s")), 0l);
	/* A receiver connected elsewhere takes no association from us. */
	KT_ASSERT_EQ(connect(other, name("@r2")), 0l);
	KT_ASSERT_EQ(connect(r2, name("@s")), 0l);
	KT_EXPECT_EQ(connect(other, name("@r2")), -EPERM);
	KT_EXPECT_EQ(unix_peer(sk_of(other)), sk_of(r2)); /* unchanged by the refusal */

	/* r1 and s connected both ways; s reconnecting with an empty queue tells nobody. */
	KT_ASSERT_EQ(connect(r1, name("@s")), 0l);
	KT_ASSERT_EQ(connect(s, name("@r1")), 0l);
	KT_ASSERT_EQ(connect(s, name("@r2")), 0l);
	KT_EXPECT_EQ(sk_of(r1)->err, 0);
	/* With datagrams queued, reconnecting drops them and resets an old peer connected back. */
	KT_ASSERT_EQ(connect(s, name("@r1")), 0l);
	queue_bytes(sk_of(s), 3);
	KT_ASSERT_EQ(connect(s, name("@r2")), 0l);
	KT_EXPECT_TRUE(skb_queue_empty(&sk_of(s)->receive_queue));
	KT_EXPECT_EQ(sk_of(r1)->err, ECONNRESET);
	/* AF_UNSPEC dissolves it. */
	addr none = {};
	none.len = sizeof(sockaddr);
	KT_ASSERT_EQ(connect(s, none), 0l);
	KT_EXPECT_NULL(unix_peer(sk_of(s)));
	close_all(r1, r2, s, other);
}

KTEST_AT(KT_STAGE_MOUNTS, unix_conn, a_datagram_connect_of_length_zero_reads_no_family)
{
	kt_irqs_on irqs;
	int r = make(SOCK_DGRAM), s = make(SOCK_DGRAM);
	KT_ASSERT_EQ(bind(r, name("@r")), 0l);
	KT_ASSERT_EQ(connect(s, name("@r")), 0l);
	/* The family field holds what the caller's buffer held before: none of it was copied in. */
	static const sa_family_t stale_families[] = {AF_UNSPEC, AF_UNIX};
	for (sa_family_t stale : stale_families) {
		addr a = name("@r");
		a.sun.sun_family = stale;
		socket *so = sock_of(s);
		KT_EXPECT_EQ(so->ops->connect(so, reinterpret_cast<sockaddr *>(&a.sun), 0, 0), -EINVAL);
		KT_EXPECT_EQ(so->ops->connect(so, reinterpret_cast<sockaddr *>(&a.sun), 1, 0), -EINVAL);
		KT_EXPECT_EQ(unix_peer(sk_of(s)), sk_of(r));
	}
	close_all(r, s);
}

/* What a module may reach of the family: the table, a socket's peer and its queue sizes. */
KTEST(unix_names, offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(unix_socket_table), OFFERED(unix_peer_get), OFFERED(unix_inq_len), OFFERED(unix_outq_len),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
