/*
 * Sleepers on a sock under the real scheduler: waiting for the owner
 * lock, waiting for data with the lock given up, and a datagram reader
 * that a writer's wake-up does not rouse.
 */
#include <qarno/ktest.h>
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/net.h>
#include "sock_fixture.h"
#include "tests/kernel/sleep_fixture.h"

using namespace sockt;

namespace {

sock *shared_sk;

long take_and_drop_lock(void *)
{
	lock_sock(shared_sk);
	long owned = shared_sk->owned;
	release_sock(shared_sk);
	return owned;
}

long wait_for_data(void *)
{
	lock_sock(shared_sk);
	long timeo = MAX_SCHEDULE_TIMEOUT;
	long got = sk_wait_data(shared_sk, &timeo);
	long owned = shared_sk->owned;
	release_sock(shared_sk);
	return got && owned;
}

long read_one(void *)
{
	int err = 0;
	skbuff *skb = skb_recv_datagram(shared_sk, 0, 0, &err);
	if (!skb)
		return err;
	long len = skb->len;
	skb_free_datagram(shared_sk, skb);
	return len;
}

} // namespace

KTEST(net_sock_wait, the_owner_lock_is_handed_to_its_waiters)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	shared_sk = s.sk;
	lock_sock(s.sk);
	sleept::thread *t = sleept::spawn(take_and_drop_lock);
	sleept::thread *u = sleept::spawn(take_and_drop_lock);
	KT_ASSERT_NOT_NULL(t);
	KT_ASSERT_NOT_NULL(u);
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_FALSE(u->done);
	/* One release wakes every waiter; the first to run takes the lock, the other waits again. */
	release_sock(s.sk);
	KT_EXPECT_EQ(t->task->state, TASK_RUNNING);
	KT_EXPECT_EQ(u->task->state, TASK_RUNNING);
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_TRUE(u->done);
	KT_EXPECT_EQ(t->result, 1l);
	KT_EXPECT_EQ(u->result, 1l);
	KT_EXPECT_EQ(s.sk->owned, 0);
}

KTEST(net_sock_wait, waiting_for_data_gives_the_lock_up)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	shared_sk = s.sk;
	sleept::thread *t = sleept::spawn(wait_for_data);
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_EQ(s.sk->owned, 0);
	KT_EXPECT_TRUE(test_bit(SOCKETF_ASYNC_WAITDATA, &s.so.flags));
	KT_ASSERT_EQ(sock_queue_rcv_skb(s.sk, filled(10)), 0);
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 1l);
	KT_EXPECT_FALSE(test_bit(SOCKETF_ASYNC_WAITDATA, &s.so.flags));
}

KTEST(net_sock_wait, a_writers_wake_up_leaves_a_datagram_reader_asleep)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	shared_sk = s.sk;
	sleept::thread *t = sleept::spawn(read_one);
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_FALSE(t->done);
	s.sk->write_space(s.sk);
	KT_EXPECT_FALSE(sleept::any_woken());
	sleept::settle();
	KT_EXPECT_FALSE(t->done);
	KT_ASSERT_EQ(sock_queue_rcv_skb(s.sk, filled(33)), 0);
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 33l);
	KT_EXPECT_EQ(s.sk->rmem_alloc, 0);
}
