/*
 * Protocol registration when its sock cache cannot be made: the failure
 * is logged, reported as no buffer space, and nothing is registered.
 * Hosted only (a chosen allocation fails).
 */
#include <qarno/ktest.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/string.h>
#include "sock_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"

KTEST(net_proto_fault, a_cache_that_cannot_be_made_registers_nothing)
{
	static proto prot;
	static char text[256];
	bool failed_once = false;
	for (int n = 1; n < 20; n++) {
		prot = {};
		strlcpy(prot.name, "qfail", sizeof(prot.name));
		prot.obj_size = sizeof(sockt::qsock);
		u64 mark = ring_mark();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int err = proto_register(&prot, 1);
		allocfault::fail_at = 0;
		bool reached = allocfault::allocations >= n;
		if (!reached) {
			KT_EXPECT_EQ(err, 0);
			proto_unregister(&prot);
			break;
		}
		KT_EXPECT_EQ(err, -ENOBUFS);
		KT_EXPECT_NULL(prot.slab);
		KT_EXPECT_NULL(prot.node.next);
		size_t len;
		strlcpy(text, ring_text_since(mark, &len), sizeof(text));
		KT_EXPECT_NOT_NULL(strstr(text, "sock: qfail: Can't create sock SLAB cache!\n"));
		failed_once = true;
	}
	KT_EXPECT_TRUE(failed_once);
}
