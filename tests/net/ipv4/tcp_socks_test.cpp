/*
 * A protocol's count of its socks, changed by a task's socket teardown
 * while the receive path clones socks of the same protocol
 * (tests/ktest/tasklet_race.h: on the hosted machine the test cannot
 * fail). The count is one of the test's own, shared by a TCP socket and
 * a socket-layer test protocol: TCP's stays as it was.
 */
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include "tests/ktest/tasklet_race.h"
#include "tests/net/core/sock_fixture.h"
#include "tests/net/ipv4/sock_fixture.h"

namespace {

sock *parent, *tcp;
unsigned long failed_clones;

/* A connection request's clone, then its release by both holders. */
void clone_one()
{
	sock *c = sk_clone_lock(parent, GFP_ATOMIC);
	if (!c) {
		failed_clones++;
		return;
	}
	sock_put(c);
	sock_put(c);
}

void destroy_one() { tcp_v4_destroy_sock(tcp); }

} // namespace

KTEST(tcp_socks, a_teardown_racing_the_receive_paths_clones_loses_no_count)
{
	/* The socket layer's calls run with interrupts on; so do the fixtures' ends. */
	inett::irqs_on on;
	sockt::proto_up p("qtestsocks");
	KT_ASSERT_EQ(p.err, 0);
	p.prot.sockets_allocated = &p.socks;
	sockt::sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	socket *so = nullptr;
	KT_ASSERT_EQ(sock_create_kern(PF_INET, SOCK_STREAM, 0, &so), 0);
	/* TCP's record with the test's count: a closed socket's teardown can run again and again. */
	proto *tcp_record = so->sk->prot;
	proto counted = *tcp_record;
	counted.sockets_allocated = &p.socks;
	so->sk->prot = &counted;
	parent = s.sk;
	tcp = so->sk;
	failed_clones = 0;

	constexpr unsigned long RUNS = 4000;
	unsigned long rounds = racet::race(destroy_one, clone_one, RUNS);
	so->sk->prot = tcp_record;
	sock_release(so);
	KT_EXPECT_GE(racet::storm_runs, RUNS);
	KT_EXPECT_GE(rounds, RUNS);
	KT_EXPECT_EQ(failed_clones, 0ul);
	KT_EXPECT_EQ(p.socks, s64(racet::storm_runs) - s64(rounds));
}
