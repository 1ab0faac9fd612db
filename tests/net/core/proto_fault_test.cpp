/*
 * Protocol registration when one of its caches (the sock cache, the
 * request cache, the TIME-WAIT cache, or their names) cannot be made: the
 * failure is logged as the cache's kind says, reported as no buffer space,
 * and nothing is registered or left made. Hosted only (a chosen
 * allocation fails).
 */
#include <qarno/ktest.h>
#include <net/request_sock.h>
#include <net/sock.h>
#include <net/timewait_sock.h>
#include <qarno/errno.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "mm/slab.h"
#include "sock_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"

KTEST(net_proto_fault, a_cache_that_cannot_be_made_registers_nothing)
{
	static proto prot;
	static request_sock_ops rsk;
	static timewait_sock_ops tw;
	static char text[256];
	int sock_msgs = 0, request_msgs = 0, silent = 0;
	for (int n = 1; n < 40; n++) {
		prot = {};
		rsk = {};
		tw = {};
		strlcpy(prot.name, "qfail", sizeof(prot.name));
		prot.obj_size = sizeof(sockt::qsock);
		rsk.obj_size = 40;
		tw.twsk_obj_size = 72;
		prot.rsk_prot = &rsk;
		prot.twsk_prot = &tw;
		u64 mark = ring_mark();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int err = proto_register(&prot, 1);
		allocfault::fail_at = 0;
		bool reached = allocfault::allocations >= n;
		if (!reached) {
			KT_ASSERT_EQ(err, 0);
			KT_EXPECT_STREQ(rsk.slab_name, "request_sock_qfail");
			KT_EXPECT_STREQ(tw.twsk_slab_name, "tw_sock_qfail");
			KT_EXPECT_STREQ(rsk.slab->name, "request_sock_qfail");
			KT_EXPECT_EQ(rsk.slab->object_size, 40);
			KT_EXPECT_STREQ(tw.twsk_slab->name, "tw_sock_qfail");
			KT_EXPECT_EQ(tw.twsk_slab->object_size, 72);
			proto_unregister(&prot);
			KT_EXPECT_NULL(rsk.slab);
			KT_EXPECT_NULL(rsk.slab_name);
			KT_EXPECT_NULL(tw.twsk_slab_name);
			break;
		}
		KT_EXPECT_EQ(err, -ENOBUFS);
		KT_EXPECT_NULL(prot.slab);
		KT_EXPECT_NULL(rsk.slab);
		KT_EXPECT_NULL(rsk.slab_name);
		KT_EXPECT_NULL(tw.twsk_slab);
		KT_EXPECT_NULL(tw.twsk_slab_name);
		KT_EXPECT_NULL(prot.node.next);
		size_t len;
		strlcpy(text, ring_text_since(mark, &len), sizeof(text));
		bool sock_msg = strstr(text, "sock: qfail: Can't create sock SLAB cache!\n");
		bool request_msg = strstr(text, "sock: qfail: Can't create request sock SLAB cache!\n");
		KT_EXPECT_FALSE(sock_msg && request_msg);
		sock_msgs += sock_msg;
		request_msgs += request_msg;
		silent += !sock_msg && !request_msg;
	}
	/* Each kind failed at least once; the TIME-WAIT cache's failure says nothing. */
	KT_EXPECT_GT(sock_msgs, 0);
	KT_EXPECT_GT(request_msgs, 0);
	KT_EXPECT_GT(silent, 0);
}
