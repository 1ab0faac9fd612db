/*
 * Attaching a socket filter with each of its allocations failing in turn:
 * the refusal is -ENOMEM, the socket keeps the filter it had, and neither
 * option memory nor objects are left behind. Hosted only.
 */
#include <qarno/ktest.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/net/core/caller_scope.h"
#include "tests/net/core/sock_fixture.h"
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/filter.h>

KTEST(net_filter_fault, each_failed_allocation_of_an_attach_leaves_the_old_filter)
{
	sockt::proto_up p;
	sockt::sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	callert::kernel_ds ds;
	static filter_insn first[] = { { 0x06, 0, 0, 1 } };
	filter_prog fprog = { 1, first };
	KT_ASSERT_EQ(sk_attach_filter(&fprog, s.sk), 0);
	socket_filter *old = s.sk->filter;
	/* A scratch word makes the check allocate its work area. */
	static filter_insn next[] = { { 0x02, 0, 0, 3 }, { 0x60, 0, 0, 3 }, { 0x16, 0, 0, 0 } };
	filter_prog nprog = { 3, next };
	int n = 1;
	for (; n < 20; n++) {
		int omem = s.sk->omem_alloc;
		int held = allocfault::live_objects;
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int ret = sk_attach_filter(&nprog, s.sk);
		allocfault::fail_at = 0;
		if (allocfault::allocations < n) {
			KT_EXPECT_EQ(ret, 0);
			break;
		}
		KT_EXPECT_EQ(ret, -ENOMEM);
		KT_EXPECT_EQ(s.sk->filter, old);
		KT_EXPECT_EQ(s.sk->omem_alloc, omem);
		KT_EXPECT_EQ(allocfault::live_objects, held);
	}
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_EQ(s.sk->filter->len, 3u);
	KT_EXPECT_EQ(sk_detach_filter(s.sk), 0);
}
