/* Unix socket files in flight, and the collector that frees what only queued buffers hold. */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include "tests/net/unix/transfer_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace unixdt;

namespace {

/* Sockets live and files in flight, once the closes the collector made have run. */
struct census {
	int socks;
	unsigned inflight;
	static census now()
	{
		flush_delayed_fput();
		return { __atomic_load_n(&unix_nr_socks, __ATOMIC_RELAXED), unix_tot_inflight };
	}
};

/* The release of any Unix socket runs a collection while files are in flight. */
void collect()
{
	int sv[2];
	pair(SOCK_DGRAM, sv);
	close_fd(sv[0]);
	close_fd(sv[1]);
}

} // namespace

KTEST(unix_gc, cycles_closed_by_the_process_are_freed)
{
	up u;
	census before = census::now();
	KT_ASSERT_EQ(before.inflight, 0u);

	/* Each end of a pair in the other's queue. */
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	KT_EXPECT_EQ(send_str(sv[0], "a", 0, fds_of(&sv[0], 1)), 1);
	KT_EXPECT_EQ(send_str(sv[1], "b", 0, fds_of(&sv[1], 1)), 1);
	KT_EXPECT_EQ(unix_tot_inflight, 2u);
	close_fd(sv[0]);
	close_fd(sv[1]);
	/* Neither close released a socket: both files are still in flight. */
	KT_EXPECT_EQ(census::now().socks, before.socks + 2);
	collect();
	census after = census::now();
	KT_EXPECT_EQ(after.socks, before.socks);
	KT_EXPECT_EQ(after.inflight, 0u);

	/* A socket in its own queue, passed twice. */
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	int twice[2] = { sv[0], sv[0] };
	KT_EXPECT_EQ(send_str(sv[1], "s", 0, fds_of(twice, 2)), 1);
	KT_EXPECT_EQ(unix_sk(sk_of(sv[0]))->inflight, 2);
	close_fd(sv[1]);
	close_fd(sv[0]);
	collect();
	after = census::now();
	KT_EXPECT_EQ(after.socks, before.socks);
	KT_EXPECT_EQ(after.inflight, 0u);
}

KTEST(unix_gc, a_socket_still_open_somewhere_keeps_its_queue_and_exact_counts)
{
	up u;
	census before = census::now();
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	KT_EXPECT_EQ(send_str(sv[1], "s", 0, fds_of(&sv[0], 1)), 1);
	long keep = call(NR_DUP, sv[0]);
	KT_ASSERT_GE(keep, 0);
	close_fd(sv[0]);
	/* This close runs a collection: sv[0] is in flight but still named by keep. */
	close_fd(sv[1]);
	census mid = census::now();
	KT_EXPECT_EQ(mid.inflight, 1u);
	KT_EXPECT_EQ(unix_sk(sk_of(keep))->inflight, 1);
	/* Peeking duplicates the descriptors and changes no count; reading takes the socket out of flight. */
	got g = recv(keep, 8, MSG_PEEK);
	KT_EXPECT_EQ(g.nfds, 1);
	KT_EXPECT_EQ(unix_tot_inflight, 1u);
	KT_EXPECT_EQ(unix_sk(sk_of(keep))->inflight, 1);
	close_fd(g.fds[0]);
	g = recv(keep, 8);
	KT_ASSERT_EQ(g.nfds, 1);
	KT_EXPECT_EQ(unix_tot_inflight, 0u);
	KT_EXPECT_EQ(unix_sk(sk_of(keep))->inflight, 0);
	KT_EXPECT_EQ(sk_of(g.fds[0]), sk_of(keep));
	close_fd(g.fds[0]);
	close_fd(keep);
	KT_EXPECT_EQ(census::now().socks, before.socks);
}

KTEST(unix_gc, a_cycle_through_a_listeners_pending_connection_is_found)
{
	up u;
	census before = census::now();
	int l = socket_of(SOCK_STREAM), c = socket_of(SOCK_STREAM);
	KT_ASSERT_EQ(bind_to(l, name("gcl")), 0);
	KT_ASSERT_EQ(call(NR_LISTEN, l, 1), 0);
	KT_ASSERT_EQ(connect_to(c, name("gcl")), 0);
	/* The listener goes into the queue of its own pending connection. */
	KT_EXPECT_EQ(send_str(c, "l", 0, fds_of(&l, 1)), 1);
	KT_EXPECT_EQ(unix_tot_inflight, 1u);
	close_fd(l);
	/* The client's release runs the collection. */
	close_fd(c);
	census after = census::now();
	KT_EXPECT_EQ(after.inflight, 0u);
	KT_EXPECT_EQ(after.socks, before.socks);
}

KTEST(unix_gc, files_that_are_not_unix_sockets_are_never_in_flight)
{
	kt_irqs_on irqs;
	up u;
	KT_ASSERT_EQ(call(NR_PIPE2, ua(FDS_AT), 0), 0);
	int pipefd = reinterpret_cast<int *>(umem + FDS_AT)[0];
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	int both[2] = { pipefd, sv[0] };
	KT_EXPECT_EQ(send_str(sv[0], "p", 0, fds_of(&pipefd, 1)), 1);
	KT_EXPECT_EQ(unix_tot_inflight, 0u);
	KT_EXPECT_EQ(send_str(sv[0], "p", 0, fds_of(both, 2)), 1);
	KT_EXPECT_EQ(unix_tot_inflight, 1u);
	/* The buffers' destruction gives back exactly what they counted. */
	close_fd(sv[1]);
	KT_EXPECT_EQ(census::now().inflight, 0u);
}

KTEST(unix_gc, a_failed_send_leaves_nothing_in_flight)
{
	kt_irqs_on irqs;
	up u;
	int sv[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	KT_EXPECT_EQ(call(NR_SHUTDOWN, sv[1], SHUT_RD), 0);
	KT_EXPECT_EQ(send_str(sv[0], "x", 0, fds_of(&sv[0], 1)), -EPIPE);
	KT_EXPECT_EQ(unix_tot_inflight, 0u);
	KT_EXPECT_EQ(unix_sk(sk_of(sv[0]))->inflight, 0);
	KT_EXPECT_TRUE(list_empty(&unix_sk(sk_of(sv[0]))->link));
}

/*
 * a is in flight only inside b's queue, and b only inside the queue of x,
 * which the process keeps: a comes before b on the collector's lists, so
 * it is only found reachable after the walk has passed it.
 */
KTEST(unix_gc, a_socket_reachable_only_through_a_later_candidate_survives)
{
	kt_irqs_on irqs;
	up u;
	int a[2], b[2], x[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, a), 0);
	KT_ASSERT_EQ(pair(SOCK_STREAM, b), 0);
	KT_ASSERT_EQ(pair(SOCK_STREAM, x), 0);
	KT_EXPECT_EQ(send_str(b[1], "a", 0, fds_of(&a[0], 1)), 1);
	KT_EXPECT_EQ(send_str(x[1], "b", 0, fds_of(&b[0], 1)), 1);
	close_fd(a[0]);
	close_fd(b[0]);
	close_fd(b[1]);
	collect();
	KT_EXPECT_EQ(census::now().inflight, 2u);

	got g = recv(x[0], 8);
	KT_ASSERT_EQ(g.nfds, 1);
	int nb = g.fds[0];
	g = recv(nb, 8);
	KT_ASSERT_EQ(g.nfds, 1);
	int na = g.fds[0];
	KT_EXPECT_EQ(send_str(a[1], "alive"), 5);
	KT_EXPECT_TRUE(recv(na, 8).data_is("alive"));
	KT_EXPECT_EQ(unix_tot_inflight, 0u);
}

KTEST(unix_gc, above_16000_files_in_flight_a_sender_collects_first)
{
	kt_irqs_on irqs;
	up u;
	census before = census::now();
	int sv[2], other[2];
	KT_ASSERT_EQ(pair(SOCK_STREAM, sv), 0);
	KT_ASSERT_EQ(pair(SOCK_DGRAM, other), 0);
	send_str(sv[0], "a", 0, fds_of(&sv[0], 1));
	send_str(sv[1], "b", 0, fds_of(&sv[1], 1));
	/* Closing what is in flight releases nothing, so nothing collects. */
	close_fd(sv[0]);
	close_fd(sv[1]);
	KT_EXPECT_EQ(census::now().socks, before.socks + 4);
	/* The cycle's two and these make exactly 16,000: not above. */
	unix_tot_inflight += 15998;
	send_str(other[0], "x");
	KT_EXPECT_EQ(census::now().socks, before.socks + 4);
	unix_tot_inflight += 1;
	send_str(other[0], "x");
	census after = census::now();
	unix_tot_inflight -= 15999;
	KT_EXPECT_EQ(after.socks, before.socks + 2);
	KT_EXPECT_EQ(unix_tot_inflight, 0u);
}
