/*
 * Netlink requests while each allocation of their handling fails in turn:
 * an acknowledgement that cannot be made becomes the requester's pending
 * ENOBUFS; a dump whose record cannot be made is answered with -ENOBUFS;
 * one whose first reply buffer cannot be made is answered so too but
 * stays, and the next receive goes on with it. Nothing is left behind.
 * A broadcast copy that cannot be made overruns every subscriber after
 * it, and each of them hears the group again once it has read its error.
 * Hosted only (a chosen allocation fails).
 */
#include <qarno/ktest.h>
#include "netlink_fixture.h"
#include "tests/kernel/alloc_fault.h"

using namespace nlt;

namespace {

alignas(4) unsigned char req[64];
alignas(4) unsigned char reply[4096];

const nlmsg_header *hdr() { return reinterpret_cast<const nlmsg_header *>(reply); }
int err_of() { return *reinterpret_cast<const int *>(reply + NLMSG_HDRLEN); }

/* Sends the request with allocation n failing; the send's result. */
long send_failing(int fd, size_t len, int n)
{
	allocfault::allocations = 0;
	allocfault::fail_at = n;
	long r = nl_send(fd, req, len);
	allocfault::fail_at = 0;
	return r;
}

} // namespace

KTEST(net_netlink_fault, an_acknowledgement_that_cannot_be_made_is_a_pending_enobufs)
{
	test_protocol p;
	int lost_acks = 0;
	for (int n = 1; n < 20; n++) {
		int objects = allocfault::settled_objects();
		int fd = (int)nl_socket(NETLINK_TEST);
		KT_ASSERT_EQ(nl_bind(fd, 0), 0l);
		size_t len = request(req, T_FAIL, NLM_F_REQUEST, (u32)n, "abcd", 4);
		long sent = send_failing(fd, len, n);
		bool reached = allocfault::allocations >= n;
		long got = nl_recv(fd, reply, sizeof(reply));
		if (sent < 0) {
			/* The request's own buffer. */
			KT_EXPECT_EQ(sent, (long)-ENOBUFS);
			KT_EXPECT_EQ(got, (long)-EAGAIN);
		} else if (got == -ENOBUFS) {
			lost_acks++;
			KT_EXPECT_EQ(nl_recv(fd, reply, sizeof(reply)), (long)-EAGAIN);
		} else {
			KT_EXPECT_EQ(got, 40l);
			KT_EXPECT_EQ(hdr()->nlmsg_type, NLMSG_ERROR);
			KT_EXPECT_EQ(err_of(), -EINVAL);
		}
		nl_close(fd);
		KT_EXPECT_EQ(allocfault::settled_objects(), objects);
		if (!reached)
			break;
	}
	KT_EXPECT_GT(lost_acks, 0);
}

KTEST(net_netlink_fault, a_dump_without_memory_is_refused_or_resumed_by_the_next_receive)
{
	test_protocol p;
	/* How often the dump was refused outright, and how often it was answered and went on. */
	int refused = 0, resumed = 0;
	for (int n = 1; n < 30; n++) {
		int objects = allocfault::settled_objects();
		int fd = (int)nl_socket(NETLINK_TEST);
		KT_ASSERT_EQ(nl_bind(fd, 0), 0l);
		dump_done_calls = 0;
		size_t len = request(req, T_DUMP, NLM_F_REQUEST | NLM_F_DUMP, (u32)n);
		long sent = send_failing(fd, len, n);
		bool reached = allocfault::allocations >= n;
		bool answered = false;
		int dumped = 0, dones = 0;
		long got;
		while ((got = nl_recv(fd, reply, sizeof(reply))) > 0) {
			if (hdr()->nlmsg_type == NLMSG_ERROR) {
				/* Only before anything was dumped, and with the request behind it. */
				KT_EXPECT_EQ(got, 36l);
				KT_EXPECT_EQ(err_of(), -ENOBUFS);
				KT_EXPECT_EQ(dumped + dones, 0);
				answered = true;
			} else if (hdr()->nlmsg_type == NLMSG_DONE) {
				KT_EXPECT_EQ(dumped, 3);
				dones++;
			} else {
				KT_EXPECT_EQ(got, 100l);
				dumped++;
			}
		}
		KT_EXPECT_EQ(got, (long)-EAGAIN);
		if (sent < 0) {
			KT_EXPECT_EQ(sent, (long)-ENOBUFS);
			KT_EXPECT_FALSE(answered || dumped || dones);
		} else if (answered && !dones) {
			refused++;
			KT_EXPECT_EQ(dumped, 0);
		} else {
			KT_EXPECT_EQ(dones, 1);
			resumed += answered;
		}
		KT_EXPECT_EQ(dump_done_calls, dones);
		nl_close(fd);
		KT_EXPECT_EQ(dump_done_calls, dones);
		KT_EXPECT_EQ(allocfault::settled_objects(), objects);
		if (!reached)
			break;
	}
	KT_EXPECT_GT(refused, 0);
	KT_EXPECT_GT(resumed, 0);
}

KTEST(net_netlink_fault, a_broadcast_copy_that_cannot_be_made_overruns_the_rest_and_their_readers_recover)
{
	test_protocol p;
	int fd[3];
	for (int &f : fd) {
		f = (int)nl_socket(NETLINK_TEST);
		KT_ASSERT_EQ(nl_bind(f, 0, 1), 0l);
	}
	/* The first subscribed is walked last, and asks for broadcast errors. */
	KT_ASSERT_EQ(nl_setopt(fd[0], NETLINK_BROADCAST_ERROR, 1), 0l);
	/*
	 * By where the copy failed (3: nowhere): nothing delivered; delivered
	 * before it; failed at the one asking for errors; all delivered.
	 */
	static const int result_by_first_missed[4] = { -ESRCH, 0, -ENOBUFS, 0 };
	int first_missed_at[5];
	int n = 1;
	for (; n < 5; n++) {
		skbuff *skb = nlmsg_new(1000, GFP_KERNEL);
		nlmsg_put(skb, 0, (u32)n, T_OK, 1000, 0);
		/* Held here too: every subscriber needs a clone. */
		skb_get(skb);
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int r = netlink_broadcast(test_ksk, skb, 0, 1, GFP_KERNEL);
		allocfault::fail_at = 0;
		bool reached = allocfault::allocations >= n;
		kfree_skb(skb);
		int first_missed = 3;
		for (int walked = 0; walked < 3; walked++) {
			int f = fd[2 - walked];
			long got = nl_recv(f, reply, sizeof(reply));
			if (got == -ENOBUFS) {
				if (first_missed == 3)
					first_missed = walked;
			} else {
				/* Once a copy failed, everyone after it missed the message. */
				KT_EXPECT_EQ(got, 1016l);
				KT_EXPECT_EQ(first_missed, 3);
			}
			KT_EXPECT_EQ(nl_recv(f, reply, sizeof(reply)), (long)-EAGAIN);
		}
		first_missed_at[n] = first_missed;
		KT_EXPECT_EQ(r, result_by_first_missed[first_missed]);
		if (!reached)
			break;
	}
	/* One clone per subscriber: the n-th allocation is the n-th subscriber's copy. */
	KT_EXPECT_EQ(n, 4);
	for (int k = 1; k <= 4 && k <= n; k++)
		KT_EXPECT_EQ(first_missed_at[k], k - 1);
	for (int f : fd)
		nl_close(f);
}
