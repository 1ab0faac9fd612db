/*
 * What local sockets report: poll masks of both kinds, the datagram
 * writer's wait on a full receiver (and that it never outlives the
 * receiver), the queue-size ioctls, the /proc/net/unix lines and the
 * datagram queue limit of net.unix.max_dgram_qlen.
 */
#include <qarno/errno.h>
#include <qarno/eventpoll.h>
#include <qarno/ktest.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include "net/unix/internal.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/net/unix/unix_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace unixt;

namespace {

constexpr unsigned RDHUP = POLLRDHUP, WRITABLE = POLLOUT | POLLWRNORM | POLLWRBAND;

/* The socket's own poll, asking for ask. */
unsigned poll_of(int fd, unsigned long ask = ~0ul)
{
	socket *s = sock_of(fd);
	poll_table pt = { nullptr, ask };
	return s->ops->poll(s->file, s, &pt);
}

/* Fills sk's receive queue to its limit and one more: the point where it counts as full. */
void fill(sock *sk)
{
	while (!unix_recvq_full(sk))
		queue_bytes(sk, 1);
}

/* One queued buffer read by the receiver, with the wake-up a receive gives its senders. */
void consume_one(sock *sk)
{
	kfree_skb(skb_dequeue(&sk->receive_queue));
	wake_up_interruptible_all(&unix_sk(sk)->peer_wait.wait);
}

int waiters(wait_queue_head *q)
{
	int n = 0;
	for (list_head *p = q->task_list.next; p != &q->task_list; p = p->next)
		n++;
	return n;
}

/* Whether the one entry on the receiver's peer_wait is the sender's relay (no poller of the sender's sits there). */
bool only_relay_of(sock *sender, sock *receiver)
{
	wait_queue_head *q = &unix_sk(receiver)->peer_wait.wait;
	return waiters(q) == 1 && q->task_list.next == &unix_sk(sender)->peer_wake.task_list;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, unix_poll, stream_masks)
{
	kt_irqs_on irqs;
	int fresh = make(SOCK_STREAM);
	KT_EXPECT_EQ(poll_of(fresh), POLLHUP | WRITABLE);
	int sv[2];
	KT_ASSERT_EQ(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0l);
	KT_EXPECT_EQ(poll_of(sv[0]), WRITABLE);
	queue_bytes(sk_of(sv[0]), 4);
	KT_EXPECT_EQ(poll_of(sv[0]), POLLIN | POLLRDNORM | WRITABLE);
	/* The peer's shut send side is an end of file here, and we may still write back. */
	KT_ASSERT_EQ(sys_shutdown(sv[1], SHUT_WR), 0l);
	KT_EXPECT_EQ(poll_of(sv[0]), RDHUP | POLLIN | POLLRDNORM | WRITABLE);
	KT_ASSERT_EQ(sys_shutdown(sv[0], SHUT_WR), 0l);
	KT_EXPECT_EQ(poll_of(sv[0]), POLLHUP | RDHUP | POLLIN | POLLRDNORM | WRITABLE);
	sk_of(sv[1])->err = EPIPE;
	KT_EXPECT_EQ(poll_of(sv[1]) & POLLERR, POLLERR);
	/* Past a quarter of the send buffer charged, not writable. */
	sock *sk = sk_of(sv[1]);
	int charge = sk->sndbuf / 4 + 1;
	__atomic_add_fetch(&sk->wmem_alloc, charge, __ATOMIC_RELAXED);
	KT_EXPECT_EQ(poll_of(sv[1]) & WRITABLE, 0u);
	__atomic_sub_fetch(&sk->wmem_alloc, charge, __ATOMIC_RELAXED);
	close_all(fresh, sv[0], sv[1]);
}

KTEST_AT(KT_STAGE_MOUNTS, unix_poll, datagram_writer_waits_on_a_full_receiver)
{
	kt_irqs_on irqs;
	int r = make(SOCK_DGRAM), s = make(SOCK_DGRAM), sp = make(SOCK_SEQPACKET);
	KT_ASSERT_EQ(bind(r, name("@full")), 0l);
	KT_ASSERT_EQ(connect(s, name("@full")), 0l);
	/* A datagram socket is never hung up by its state; a sequenced-packet one is. */
	KT_EXPECT_EQ(poll_of(r), WRITABLE);
	KT_EXPECT_EQ(poll_of(sp), POLLHUP | WRITABLE);
	KT_EXPECT_EQ(poll_of(s), WRITABLE);
	fill(sk_of(r));
	KT_EXPECT_EQ(skb_queue_len(&sk_of(r)->receive_queue), 11u);
	/* Asking for input alone never looks at the receiver. */
	int s2 = make(SOCK_DGRAM);
	KT_ASSERT_EQ(connect(s2, name("@full")), 0l);
	KT_EXPECT_EQ(poll_of(s2, POLLIN), 0u);
	KT_EXPECT_EQ(unix_sk(sk_of(s2))->peer_wake_target, (sock *)nullptr);
	KT_EXPECT_EQ(poll_of(s2), 0u);
	KT_EXPECT_EQ(unix_sk(sk_of(s2))->peer_wake_target, sk_of(r));
	close(s2);
	KT_EXPECT_FALSE(test_bit(SOCKETF_ASYNC_NOSPACE, &sock_of(s)->flags));
	KT_EXPECT_EQ(poll_of(s), 0u);
	KT_EXPECT_TRUE(test_bit(SOCKETF_ASYNC_NOSPACE, &sock_of(s)->flags));

	/* An epoll watch sleeps on the sender's own queue and hears of room at the receiver. */
	long ep = sys_epoll_create1(0);
	epoll_event ev = { POLLOUT, 0, 7 };
	KT_ASSERT_EQ(sys_epoll_ctl((int)ep, EPOLL_CTL_ADD, s, &ev), 0l);
	epoll_event got[2] = {};
	KT_EXPECT_EQ(sys_epoll_wait((int)ep, got, 2, 0), 0l);
	KT_EXPECT_TRUE(only_relay_of(sk_of(s), sk_of(r)));
	consume_one(sk_of(r));
	KT_ASSERT_EQ(sys_epoll_wait((int)ep, got, 2, 0), 1l);
	KT_EXPECT_EQ(got[0].events, POLLOUT);
	KT_EXPECT_EQ(got[0].data, 7ull);

	/* A receiver connected back to us never blocks our writes. */
	fill(sk_of(r));
	KT_EXPECT_EQ(poll_of(s), 0u);
	KT_ASSERT_EQ(bind(s, name("@sender")), 0l);
	KT_ASSERT_EQ(connect(r, name("@sender")), 0l);
	KT_EXPECT_EQ(poll_of(s), WRITABLE);
	sys_close((unsigned)ep);
	close_all(r, s, sp);
}

/*
 * The watch must not sit on the receiver's queue: the receiver closes, the
 * sender drops it by reconnecting, and the receiver's memory goes while
 * the watch lives on.
 */
KTEST_AT(KT_STAGE_MOUNTS, unix_poll, an_epoll_watch_outlives_the_datagram_peer)
{
	kt_irqs_on irqs;
	int r = make(SOCK_DGRAM), s = make(SOCK_DGRAM), r2 = make(SOCK_DGRAM);
	KT_ASSERT_EQ(bind(r, name("@going")), 0l);
	KT_ASSERT_EQ(bind(r2, name("@staying")), 0l);
	KT_ASSERT_EQ(connect(s, name("@going")), 0l);
	fill(sk_of(r));
	long ep = sys_epoll_create1(0);
	epoll_event ev = { POLLOUT, 0, 1 };
	KT_ASSERT_EQ(sys_epoll_ctl((int)ep, EPOLL_CTL_ADD, s, &ev), 0l);
	sock *gone = sk_of(r);
	KT_EXPECT_TRUE(only_relay_of(sk_of(s), gone));
	wait_queue_head *own = &sk_of(s)->wait->wait;
	int own_waiters = waiters(own);

	int socks = unix_nr_socks;
	close(r);
	/* Still s's peer, so still there; its close emptied its queue and woke the watch through the relay. */
	KT_EXPECT_EQ(unix_nr_socks, socks);
	epoll_event got[2] = {};
	KT_EXPECT_EQ(sys_epoll_wait((int)ep, got, 2, 0), 1l);
	KT_ASSERT_EQ(connect(s, name("@staying")), 0l);
	KT_EXPECT_EQ(unix_nr_socks, socks - 1);
	KT_EXPECT_NE(unix_sk(sk_of(s))->peer_wake_target, gone);
	KT_EXPECT_EQ(waiters(own), own_waiters);
	/* Wake-ups now come from the new receiver; nothing touches the old one. */
	KT_ASSERT_EQ(sys_epoll_wait((int)ep, got, 2, 0), 1l);
	fill(sk_of(r2));
	KT_EXPECT_EQ(sys_epoll_wait((int)ep, got, 2, 0), 0l);
	consume_one(sk_of(r2));
	KT_EXPECT_EQ(sys_epoll_wait((int)ep, got, 2, 0), 1l);
	/* Closing the sender takes its relay off the receiver. */
	close(s);
	KT_EXPECT_EQ(waiters(&unix_sk(sk_of(r2))->peer_wait.wait), 0);
	sys_close((unsigned)ep);
	close(r2);
}

KTEST_AT(KT_STAGE_MOUNTS, unix_ioctl, queue_sizes)
{
	kt_irqs_on irqs;
	int sv[2], dv[2];
	KT_ASSERT_EQ(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0l);
	KT_ASSERT_EQ(sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, dv), 0l);
	int n = -1;
	KT_EXPECT_EQ(sys_ioctl((unsigned)sv[0], 0x467F, (unsigned long)&n), 0l);
	KT_EXPECT_EQ(n, 0);
	for (int fd : (int[]){ sv[0], dv[0] }) {
		queue_bytes(sk_of(fd), 10);
		queue_bytes(sk_of(fd), 20);
	}
	KT_EXPECT_EQ(sys_ioctl((unsigned)sv[0], 0x467F, (unsigned long)&n), 0l);
	KT_EXPECT_EQ(n, 30);
	KT_EXPECT_EQ(sys_ioctl((unsigned)dv[0], 0x467F, (unsigned long)&n), 0l);
	KT_EXPECT_EQ(n, 10);
	/* SIOCOUTQ: what our sent buffers still charge. */
	skbuff *skb = sock_wmalloc(sk_of(sv[1]), 100, 0, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(skb);
	KT_EXPECT_EQ(sys_ioctl((unsigned)sv[1], 0x7472, (unsigned long)&n), 0l);
	KT_EXPECT_EQ(n, (int)skb->mem_charge);
	kfree_skb(skb);
	KT_EXPECT_EQ(sys_ioctl((unsigned)sv[1], 0x7472, (unsigned long)&n), 0l);
	KT_EXPECT_EQ(n, 0);
	/* A listener has no input size; a bad address faults; others pass on. */
	int l = make(SOCK_STREAM);
	KT_ASSERT_EQ(bind(l, name("@ioctl.listener")), 0l);
	KT_ASSERT_EQ(sys_listen(l, 1), 0l);
	KT_EXPECT_EQ(sys_ioctl((unsigned)l, 0x467F, (unsigned long)&n), -EINVAL);
	set_addr_limit(USER_ADDR_LIMIT);
	long fault = sys_ioctl((unsigned)sv[0], 0x467F, 0xC0000000ul);
	set_addr_limit(KERNEL_ADDR_LIMIT);
	KT_EXPECT_EQ(fault, -EFAULT);
	KT_EXPECT_EQ(unix_ioctl(sock_of(sv[0]), 0x5401, 0), -ENOIOCTLCMD);
	close_all(sv[0], sv[1], dv[0], dv[1], l);
}

/* Our lines of the listing, with the addresses (a "%pK" of each socket) cut off. */
static long listing(char *buf, size_t size)
{
	static char raw[8192];
	long n = proct::read_file("/proc/net/unix", raw, sizeof(raw));
	if (n < 0)
		return n;
	size_t out = 0;
	for (long i = 0; i < n;) {
		long end = i;
		while (end < n && raw[end] != '\n')
			end++;
		long colon = i;
		while (colon < end && raw[colon] != ':')
			colon++;
		/* The heading, and our sockets: those named "@ls." (NULs inside are raw bytes). */
		bool keep = i == 0;
		for (long k = i; k + 4 <= end && !keep; k++)
			keep = !memcmp(raw + k, "@ls.", 4);
		if (keep) {
			long from = i == 0 ? i : colon;
			memcpy(buf + out, raw + from, end + 1 - from);
			out += end + 1 - from;
		}
		i = end + 1;
	}
	buf[out < size ? out : size - 1] = 0;
	return (long)out;
}

KTEST_AT(KT_STAGE_MOUNTS, unix_proc, the_listing)
{
	kt_irqs_on irqs;
	proct::mounted m;
	int l = make(SOCK_STREAM), c = make(SOCK_STREAM), pending = make(SOCK_STREAM), d = make(SOCK_DGRAM);
	KT_ASSERT_EQ(bind(l, name("@ls.listener")), 0l);
	KT_ASSERT_EQ(sys_listen(l, 5), 0l);
	KT_ASSERT_EQ(connect(c, name("@ls.listener")), 0l);
	KT_ASSERT_EQ(connect(pending, name("@ls.listener")), 0l);
	int a = (int)sys_accept4(l, nullptr, nullptr, 0);
	KT_ASSERT_GE(a, 0);
	KT_ASSERT_EQ(bind(d, name("@ls.n\0ul", 7)), 0l);

	static char text[2048];
	long n = listing(text, sizeof(text));
	KT_ASSERT_GT(n, 0l);
	const char heading[] = "Num       RefCount Protocol Flags    Type St Inode Path\n";
	KT_EXPECT_MEMEQ(text, heading, sizeof(heading) - 1);
	/*
	 * The listener (00010000, 01), the accepted socket (03) and the one not
	 * yet accepted (02, no inode) carry the listener's name; the datagram
	 * socket its own, whose NUL is printed raw.
	 */
	struct {
		sock *s;
		const char *flags_type_state;
		unsigned long ino;
		const char *name;
		int name_len;
	} want[] = {
		{ sk_of(l), "00010000 0002 01", sock_i_ino(sk_of(l)), "@ls.listener\n", 13 },
		{ sk_of(a), "00000000 0002 03", sock_i_ino(sk_of(a)), "@ls.listener\n", 13 },
		{ unix_peer(sk_of(pending)), "00000000 0002 02", 0, "@ls.listener\n", 13 },
		{ sk_of(d), "00000000 0001 01", sock_i_ino(sk_of(d)), "@ls.n\0ul\n", 9 },
	};
	const char *end = text + n;
	for (auto &w : want) {
		char line[128];
		int ll = snprintf(line, sizeof(line), ": %08X 00000000 %s %5lu ", (unsigned)w.s->refcount,
				  w.flags_type_state, w.ino);
		memcpy(line + ll, w.name, w.name_len);
		ll += w.name_len;
		bool found = false;
		for (const char *q = text + sizeof(heading) - 1; q < end && !found;) {
			found = end - q >= ll && !memcmp(q, line, ll);
			const char *nl = static_cast<const char *>(memchr(q, '\n', end - q));
			q = nl ? nl + 1 : end;
		}
		KT_EXPECT_TRUE(found);
		if (!found)
			printk("no line \"%s\" in:\n%s\n", line, text);
	}
	/* Read a few bytes at a time, the walk resumes at each line's position and gives the same text. */
	static char whole[8192], bytewise[8192];
	long w = proct::read_file("/proc/net/unix", whole, sizeof(whole));
	KT_EXPECT_EQ(proct::read_file("/proc/net/unix", bytewise, sizeof(bytewise), 7), w);
	KT_EXPECT_MEMEQ(bytewise, whole, (size_t)w);
	/* The heading and our four: the clients are unnamed. */
	int lines = 0;
	for (const char *q = text; q < end; q++)
		lines += *q == '\n';
	KT_EXPECT_EQ(lines, 1 + 4);
	close_all(l, c, pending, d, a);
}

KTEST_AT(KT_STAGE_MOUNTS, unix_proc, the_datagram_limit_is_taken_at_creation)
{
	kt_irqs_on irqs;
	proct::mounted m;
	int before = make(SOCK_DGRAM);
	KT_EXPECT_EQ(sk_of(before)->max_ack_backlog, 10);
	KT_EXPECT_EQ(unix_net_of(&init_net)->sysctl_max_dgram_qlen, 10);
	static char buf[16];
	KT_ASSERT_EQ(proct::read_file("/proc/sys/net/unix/max_dgram_qlen", buf, sizeof(buf)), 3l);
	KT_EXPECT_STREQ(buf, "10\n");
	file *f = filp_open("/proc/sys/net/unix/max_dgram_qlen", O_WRONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_write(f, "3\n", 2, &pos), 2l);
	fput(f);
	int after = make(SOCK_DGRAM);
	KT_EXPECT_EQ(sk_of(before)->max_ack_backlog, 10);
	KT_EXPECT_EQ(sk_of(after)->max_ack_backlog, 3);
	fill(sk_of(after));
	KT_EXPECT_EQ(skb_queue_len(&sk_of(after)->receive_queue), 4u);
	close(before);
	close(after);
}
