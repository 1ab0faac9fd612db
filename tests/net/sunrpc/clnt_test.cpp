/*
 * The call state machine against scripted replies: how each reply status
 * is judged, the bounded retries, the not-responding and OK notices, the
 * call header with AUTH_NULL and AUTH_UNIX credentials byte for byte, and
 * what statuses from below a call ends with.
 */
#include "tests/ktest/log_text.h"
#include "tests/net/ipv4/udp_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/net/sunrpc/call_fixture.h"
#include <net/sock.h>
#include <net/sunrpc/msg_prot.h>
#include <qarno/cred.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/net.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/ktest/irqs_on.h"

using namespace callt;

namespace {

constexpr u32 XID = 0x1234abcd;
// REPLY and DENIED are both 1 but stand in different words: the second word of a reply is the
// message type, the third the reply status. In the table below, a 0 as second word therefore makes
// the message a call.
constexpr u32 REPLY = 1, ACCEPTED = 0, DENIED = 1;

// Rebuilds the fixture before it decodes, so a row starts with zeroed statistics and unspent
// retries, and the counters can be compared as absolute numbers.
void judge_null(const u32 *words, unsigned nwords, unsigned nbytes = ~0u, unsigned short flags = 0)
{
	setup(&null_auth, &null_cred, flags);
	set_reply(words, nwords, nbytes);
	call_decode(&f.task);
}

} // namespace

KTEST(sunrpc_clnt, reply_statuses_are_judged_by_the_table)
{
	kt_irqs_on irqs;
	static const struct {
		const char *what;
		// Shorter rows are filled up with zeros, but nwords decides what arrives: "no accept
		// status" and "SUCCESS" hold the same eight words and differ in that 5 or 6 of them are
		// delivered.
		u32 words[8];
		unsigned nwords, nbytes; /* nbytes ~0: all words arrived */
		unsigned short flags;
		// 24 is the length of the six-word SUCCESS reply, 6 * 4 bytes. Errors are negative, so
		// they cannot collide with the two positive markers.
		int exit;          /* 1: the call goes on; 24: it decodes */
		// Two of the credential refusals, 2 and 14, go back to call_reserve, while 1 and 3 go to
		// call_bind. None of the four counts as garbage, unlike a malformed reply, which also goes
		// to call_bind.
		rpc_action next;   /* when it goes on */
		unsigned garbage;  /* garbage replies counted */
		// The 8-byte reply to a hard call is the one row that counts a retransmission. The same
		// reply to a soft call is handed to call_timeout, which has not run yet when the row is
		// checked.
		unsigned retrans;
	} cases[] = {
		{ "8-byte reply, hard", { XID, REPLY }, 2, ~0u, 0, 1, call_bind, 0, 1 },
		{ "8-byte reply, soft", { XID, REPLY }, 2, ~0u, RPC_TASK_SOFT, 1, call_timeout, 0, 0 },
		{ "length not a multiple of 4", { XID, REPLY, ACCEPTED, 0, 0, 0 }, 6, 22, 0, -EIO, nullptr, 0, 0 },
		{ "a call, not a reply", { XID, 0, ACCEPTED, 0, 0, 0 }, 6, ~0u, 0, 1, call_bind, 1, 0 },
		{ "denied, RPC_MISMATCH", { XID, REPLY, DENIED, 0, 2, 2 }, 6, ~0u, 0, -EPROTONOSUPPORT, nullptr, 0, 0 },
		{ "denied, reject status 7", { XID, REPLY, DENIED, 7 }, 4, ~0u, 0, -EIO, nullptr, 0, 0 },
		{ "denied, nothing after", { XID, REPLY, DENIED }, 3, ~0u, 0, 1, call_bind, 1, 0 },
		{ "AUTH_ERROR rejected credential", { XID, REPLY, DENIED, 1, 2 }, 5, ~0u, 0, 1, call_reserve, 0, 0 },
		{ "AUTH_ERROR GSS context problem", { XID, REPLY, DENIED, 1, 14 }, 5, ~0u, 0, 1, call_reserve, 0, 0 },
		{ "AUTH_ERROR bad credential", { XID, REPLY, DENIED, 1, 1 }, 5, ~0u, 0, 1, call_bind, 0, 0 },
		{ "AUTH_ERROR bad verifier", { XID, REPLY, DENIED, 1, 3 }, 5, ~0u, 0, 1, call_bind, 0, 0 },
		{ "AUTH_ERROR too weak", { XID, REPLY, DENIED, 1, 5 }, 5, ~0u, 0, -EACCES, nullptr, 0, 0 },
		{ "AUTH_ERROR status 99", { XID, REPLY, DENIED, 1, 99 }, 5, ~0u, 0, -EIO, nullptr, 0, 0 },
		{ "verifier AUTH_UNIX to AUTH_NULL", { XID, REPLY, ACCEPTED, 1, 0, 0 }, 6, ~0u, 0, 1, call_bind, 1, 0 },
		{ "verifier with a body", { XID, REPLY, ACCEPTED, 0, 4, 0, 0 }, 7, ~0u, 0, 1, call_bind, 1, 0 },
		{ "PROG_UNAVAIL", { XID, REPLY, ACCEPTED, 0, 0, 1 }, 6, ~0u, 0, -EPFNOSUPPORT, nullptr, 0, 0 },
		{ "PROG_MISMATCH", { XID, REPLY, ACCEPTED, 0, 0, 2, 1, 1 }, 8, ~0u, 0, -EPROTONOSUPPORT, nullptr, 0, 0 },
		{ "PROC_UNAVAIL", { XID, REPLY, ACCEPTED, 0, 0, 3 }, 6, ~0u, 0, -EOPNOTSUPP, nullptr, 0, 0 },
		{ "GARBAGE_ARGS", { XID, REPLY, ACCEPTED, 0, 0, 4 }, 6, ~0u, 0, 1, call_bind, 1, 0 },
		{ "SYSTEM_ERR", { XID, REPLY, ACCEPTED, 0, 0, 5 }, 6, ~0u, 0, 1, call_bind, 1, 0 },
		{ "accept status 9", { XID, REPLY, ACCEPTED, 0, 0, 9 }, 6, ~0u, 0, 1, call_bind, 1, 0 },
		{ "no accept status", { XID, REPLY, ACCEPTED, 0, 0 }, 5, ~0u, 0, 1, call_bind, 1, 0 },
		{ "SUCCESS", { XID, REPLY, ACCEPTED, 0, 0, 0 }, 6, ~0u, 0, 24, nullptr, 0, 0 },
	};
	for (const auto &c : cases) {
		judge_null(c.words, c.nwords, c.nbytes, c.flags);
		if (c.exit == 1) {
			KT_EXPECT_TRUE(f.task.tk_action == c.next);
			KT_EXPECT_EQ(0, f.task.tk_status);
			/* the slot is ready for the next reply */
			KT_EXPECT_EQ(0u, (unsigned)f.req.rq_reply_bytes_recvd);
		} else if (c.exit == 24) {
			// A decoded reply also leads to rpc_exit_task, so this branch checks the action alone,
			// where the error branch below checks the exit status too.
			KT_EXPECT_TRUE(f.task.tk_action == rpc_exit_task);
		} else {
			KT_EXPECT_TRUE(exited(c.exit));
		}
		KT_EXPECT_EQ(c.garbage, f.stats.rpcgarbage);
		KT_EXPECT_EQ(c.retrans, f.stats.rpcretrans);
	}
}

KTEST(sunrpc_clnt, retries_are_bounded_to_two)
{
	kt_irqs_on irqs;
	// The first row spends tk_garb_retry, the other two tk_cred_retry. With two retries to start
	// with, rounds 0 and 1 go on and round 2 ends the call: garbage as EIO, a refused credential
	// as EACCES.
	static const struct {
		u32 words[6];
		unsigned nwords;
		int final;
	} cases[] = {
		{ { XID, REPLY, ACCEPTED, 0, 0, 4 }, 6, -EIO },      /* GARBAGE_ARGS */
		{ { XID, REPLY, DENIED, 1, 2 }, 5, -EACCES },        /* rejected credential */
		{ { XID, REPLY, DENIED, 1, 1 }, 5, -EACCES },        /* bad credential */
	};
	for (const auto &c : cases) {
		setup(&null_auth, &null_cred);
		for (int round = 0; round < 3; round++) {
			// A round may leave the task without its slot or the slot without its credential, as
			// the rejected credential does on its way to call_reserve. The next scripted reply
			// needs both, so they are attached again here.
			if (f.task.tk_rqstp != &f.req || !f.req.rq_cred) {
				// The two retry counters are carried over by hand. With fresh ones the third round
				// would not find them exhausted, and the bound would go untested.
				rpc_task keep = f.task;
				attach_slot();
				f.task.tk_garb_retry = keep.tk_garb_retry;
				f.task.tk_cred_retry = keep.tk_cred_retry;
			}
			set_reply(c.words, c.nwords);
			// Nothing runs the state machine between the rounds, so the action is put back to the
			// decoding step, as if the call had been sent again.
			f.task.tk_action = call_decode;
			call_decode(&f.task);
			if (round < 2)
				KT_EXPECT_TRUE(f.task.tk_action != rpc_exit_task);
		}
		KT_EXPECT_TRUE(exited(c.final));
	}
}

KTEST(sunrpc_clnt, hard_call_says_not_responding_once_and_ok_once)
{
	kt_irqs_on irqs;
	static const u32 ok[] = { XID, REPLY, ACCEPTED, 0, 0, 0 };
	// Log searches count from this mark, so the same notices logged by earlier tests do not
	// disturb the count.
	u64 mark = ring_mark();
	setup(&null_auth, &null_cred);
	for (int i = 0; i < 3; i++) {
		// A deadline one tick in the past makes every one of the three passes a major timeout. It
		// is set again in the loop because a pass may move it.
		f.req.rq_majortimeo = jiffies - 1;
		call_timeout(&f.task);
		KT_EXPECT_TRUE(f.task.tk_action == call_bind);
	}
	// Three major timeouts but one notice: the first sets RPC_CALL_MAJORSEEN, which keeps the next
	// two silent. The retransmission counter still goes up at each pass, to 3.
	KT_EXPECT_EQ(1, logged_times(mark, "qtest: server peer not responding, still trying\n"));
	KT_EXPECT_TRUE(f.task.tk_flags & RPC_CALL_MAJORSEEN);
	KT_EXPECT_EQ(3u, f.stats.rpcretrans);
	set_reply(ok, 6);
	call_decode(&f.task);
	KT_EXPECT_TRUE(f.task.tk_action == rpc_exit_task);
	KT_EXPECT_FALSE(f.task.tk_flags & RPC_CALL_MAJORSEEN);
	// The first good reply cleared the flag, so this second one must not log another OK; the count
	// below covers both.
	set_reply(ok, 6);
	call_decode(&f.task);
	KT_EXPECT_EQ(1, logged_times(mark, "qtest: server peer OK\n"));

	/* a quiet client says nothing */
	mark = ring_mark();
	setup(&null_auth, &null_cred);
	// Must follow setup, which prepares the client anew.
	f.clnt.cl_chatty = 0;
	call_timeout(&f.task);
	set_reply(ok, 6);
	call_decode(&f.task);
	KT_EXPECT_FALSE(ring_logged_since(mark, "not responding"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "OK"));
}

KTEST(sunrpc_clnt, soft_calls_end_at_a_major_timeout)
{
	kt_irqs_on irqs;
	// RPC_TASK_TIMEOUT turns the EIO of a soft call into ETIMEDOUT and also ends a call that is
	// not marked soft. RPC_TASK_SOFTCONN ends it with the same error but logs nothing.
	static const struct {
		unsigned short flags;
		int status;
		bool says;
	} cases[] = {
		{ RPC_TASK_SOFT, -EIO, true },
		{ RPC_TASK_SOFT | RPC_TASK_TIMEOUT, -ETIMEDOUT, true },
		{ RPC_TASK_TIMEOUT, -ETIMEDOUT, true },
		{ RPC_TASK_SOFTCONN, -ETIMEDOUT, false },
	};
	for (const auto &c : cases) {
		u64 mark = ring_mark();
		setup(&null_auth, &null_cred, c.flags);
		call_timeout(&f.task);
		KT_EXPECT_TRUE(exited(c.status));
		// The call ended at its first expiry, not after several.
		KT_EXPECT_EQ(1, (int)f.task.tk_timeouts);
		KT_EXPECT_EQ(c.says ? 1 : 0, logged_times(mark, "qtest: server peer not responding, timed out\n"));
	}
}

/* A verifier's body is opaque: its padding is skipped with it, and it must lie within what arrived. */
KTEST(sunrpc_clnt, fault_unix_verifier_padding_and_length_are_checked)
{
	static const struct {
		// Words 3 and 4 are the verifier's flavor and its length in bytes, then come the body and
		// the accept status. A length of 5 is rounded up to 8, so two body words are skipped and
		// SUCCESS is read from word 7. Without the rounding, the fill bytes would be taken for
		// part of the status.
		u32 words[12];
		unsigned nwords;
		// A length of 400 is still allowed, but just 8 bytes follow it, so the reply is refused
		// for its size. A length of 401 is over the limit itself and is logged as giant.
		bool accepted;
		// The verifier's size in words, flavor and length included: 5 bytes give 2 + 2 = 4, 12
		// bytes give 2 + 3 = 5, and an empty body gives 2.
		unsigned rslack;
		const char *says;
	} cases[] = {
		/* AUTH_SHORT of 5 bytes: "ABCDE" and three fill bytes, then SUCCESS */
		{ { XID, REPLY, ACCEPTED, 2, 5, 0x41424344, 0x45000000, 0 }, 8, true, 4, nullptr },
		{ { XID, REPLY, ACCEPTED, 2, 12, 1, 2, 3, 0 }, 9, true, 5, nullptr },
		{ { XID, REPLY, ACCEPTED, 1, 0, 0 }, 6, true, 2, nullptr },
		/* a body longer than the reply */
		{ { XID, REPLY, ACCEPTED, 1, 400, 7, 7 }, 7, false, 0, nullptr },
		{ { XID, REPLY, ACCEPTED, 2, 7, 0x41424344 }, 6, false, 0, nullptr },
		{ { XID, REPLY, ACCEPTED, 1, 401, 0 }, 6, false, 0, "RPC: giant verf size: 401\n" },
		{ { XID, REPLY, ACCEPTED, 3, 0, 0 }, 6, false, 0, "RPC: bad verf flavor: 3\n" },
	};
	// The credential cache is shared by the tests and set up once; whichever test comes first does
	// it.
	if (!unix_auth.au_credcache)
		rpc_init_authunix();
	auth_cred a = {};
	a.uid = 10;
	// This reference is held until the end of the test. The request's own one is put after every
	// row, so the credential outlives the loop.
	rpc_cred *cred = unix_auth.au_ops->lookup_cred(&unix_auth, &a, 0);
	for (const auto &c : cases) {
		u64 mark = ring_mark();
		setup(&unix_auth, cred);
		set_reply(c.words, c.nwords);
		call_decode(&f.task);
		if (c.accepted) {
			KT_EXPECT_TRUE(f.task.tk_action == rpc_exit_task);
			KT_EXPECT_EQ(0u, f.stats.rpcgarbage);
			// The slack follows the latest reply and may shrink, as the third row shows by going
			// from 5 back to 2.
			KT_EXPECT_EQ(c.rslack, unix_auth.au_rslack);
		} else {
			// A bad verifier is handled like a garbled reply: it is counted and the call is tried
			// again, not ended.
			KT_EXPECT_TRUE(f.task.tk_action == call_bind);
			KT_EXPECT_EQ(1u, f.stats.rpcgarbage);
		}
		if (c.says)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.says));
		put_rpccred(f.req.rq_cred);
	}
	put_rpccred(cred);
}

KTEST(sunrpc_clnt, call_header_carries_the_unix_credential)
{
	if (!unix_auth.au_credcache)
		rpc_init_authunix();
	// Four groups more than AUTH_UNIX can carry. Of the gids 200 to 219, the header must hold the
	// first sixteen, 200 to 215, and a count of 16.
	supplementary_groups *g = groups_alloc(20);
	for (int i = 0; i < 20; i++)
		group_at(g, i) = 200 + i;
	g->ngroups = 20;
	auth_cred a = {};
	a.uid = 1000;
	a.gid = 100;
	a.group_info = g;
	rpc_cred *cred = unix_auth.au_ops->lookup_cred(&unix_auth, &a, 0);
	KT_ASSERT_FALSE(IS_ERR(cred));

	// The name is padded to whole words: 5 bytes take 2, 32 bytes take exactly 8 with no fill, and
	// an empty name leaves just its length word.
	static const struct {
		const char *node;
		unsigned namewords;
	} names[] = { { "box-1", 2 }, { "a-node-name-of-exactly-32-bytes!", 8 }, { "", 0 } };
	for (const auto &n : names) {
		setup(&unix_auth, cred);
		f.clnt.cl_nodelen = strlen(n.node);
		memcpy(f.clnt.cl_nodename, n.node, f.clnt.cl_nodelen);
		// A non-zero fill shows padding that was not written: the three bytes after "box-1" must
		// come out as zero, not 0xee.
		memset(f.call, 0xee, sizeof(f.call));
		u32 stamp = (u32)jiffies / 1000;
		__be32 *end = rpcauth_marshcred(&f.task, reinterpret_cast<__be32 *>(f.call));
		KT_ASSERT_NOT_NULL(end);

		static u32 want[64];
		unsigned w = 0;
		want[w++] = 1;
		// The body's length in bytes: stamp, name length, name, then uid, gid and group count,
		// then 16 gids. For "box-1" that is 4 * (1 + 1 + 2 + 3 + 16) = 92. The flavor and this
		// word itself are not counted.
		want[w++] = 4 * (1 + 1 + n.namewords + 3 + 16);
		want[w++] = stamp;
		want[w++] = strlen(n.node);
		// Zeroed first, so the words read from it below already contain the padding the header
		// must have.
		u8 name[32] = {};
		memcpy(name, n.node, strlen(n.node));
		for (unsigned i = 0; i < n.namewords; i++)
			want[w++] = be32_to_cpu(reinterpret_cast<__be32 *>(name)[i]);
		want[w++] = 1000;
		want[w++] = 100;
		want[w++] = 16;
		for (u32 i = 0; i < 16; i++)
			want[w++] = 200 + i;
		// The verifier that follows the credential: flavor AUTH_NULL and length 0.
		want[w++] = 0;
		want[w++] = 0;
		// Compares the returned end as well as the contents. For "box-1" it is 2 + 23 + 2 = 27
		// words.
		KT_EXPECT_EQ((long)w, (long)(end - reinterpret_cast<__be32 *>(f.call)));
		for (unsigned i = 0; i < w; i++)
			KT_EXPECT_EQ(want[i], be32_to_cpu(reinterpret_cast<__be32 *>(f.call)[i]));
		put_rpccred(f.req.rq_cred);
	}

	/* no room: nothing is written past the buffer */
	setup(&unix_auth, cred);
	f.req.rq_snd_buf.head.iov_len = 24 * 4; /* one word short of 16 gids */
	KT_EXPECT_NULL(rpcauth_marshcred(&f.task, reinterpret_cast<__be32 *>(f.call)));
	put_rpccred(f.req.rq_cred);

	setup(&null_auth, &null_cred);
	__be32 *end = rpcauth_marshcred(&f.task, reinterpret_cast<__be32 *>(f.call));
	// AUTH_NULL takes four zero words: flavor and length of the credential, then the same for the
	// verifier.
	KT_EXPECT_EQ(16, (int)(reinterpret_cast<u8 *>(end) - f.call));
	static const u8 empty[16] = {};
	KT_EXPECT_MEMEQ(empty, f.call, 16);
	put_rpccred(f.req.rq_cred);
	put_rpccred(cred);
	put_group_info(g);
}

/* Internal numbers from below the client end a call as errors a program knows. */
KTEST(sunrpc_clnt, fault_internal_statuses_from_below_end_calls_as_standard_errors)
{
	// Of the raw numbers, -521 ends as ESTALE, -524 as EOPNOTSUPP and the others as EIO. The last
	// three rows are named errors and must pass through unchanged, ERESTARTSYS among them.
	static const struct {
		rpc_action step;
		int status, exit;
	} cases[] = {
		{ call_status, -528, -EIO },
		{ call_status, -524, -EOPNOTSUPP },
		{ call_status, -529, -EIO },
		{ call_refreshresult, -521, -ESTALE },
		{ call_refreshresult, -525, -EIO },
		{ call_reserveresult, -522, -EIO },
		{ call_status, -ERESTARTSYS, -ERESTARTSYS },
		{ call_refreshresult, -EDQUOT, -EDQUOT },
		{ call_status, -ENOBUFS, -ENOBUFS },
	};
	for (const auto &c : cases) {
		setup(&null_auth, &null_cred);
		f.clnt.cl_chatty = 0;
		// A failed reservation leaves no slot, so this step is judged without one. The credential
		// is put first, because the task no longer leads to the request afterwards.
		if (c.step == call_reserveresult) {
			put_rpccred(f.req.rq_cred);
			f.task.tk_rqstp = nullptr;
		}
		f.task.tk_status = c.status;
		c.step(&f.task);
		KT_EXPECT_TRUE(exited(c.exit));
	}
}

namespace {
int lock_releases;
void count_release(rpc_xprt *, rpc_task *) { lock_releases++; }
} // namespace

/* After a send: whether the send lock is given back, and whether the call is encoded again. */
KTEST(sunrpc_clnt, transmit_outcome_keeps_the_send_lock_only_to_send_again)
{
	kt_irqs_on irqs;
	static rpc_xprt_ops ops;
	// A copy, so that replacing one operation does not change the table other tests use. It is
	// static because f.xprt still points to it after this test returns.
	ops = fake_ops;
	ops.release_xprt = count_release;
	// After -EAGAIN the message is only partly sent, so lock and buffer both stay for the rest of
	// it. A refused or unreachable peer ends a SOFTCONN call, giving the lock back and leaving the
	// buffer alone. A reset connection does not end it, even with that flag.
	static const struct {
		int status;
		unsigned short flags;
		int released;   /* send lock given back */
		bool reencode;  /* send buffer emptied */
		int exit;       /* 1: the call goes on to call_status */
	} cases[] = {
		{ 0, 0, 1, true, 1 },
		{ -EAGAIN, 0, 0, false, 1 },
		{ -ENOBUFS, 0, 1, true, 1 },
		{ -ECONNREFUSED, RPC_TASK_SOFTCONN, 1, false, -ECONNREFUSED },
		{ -ENETUNREACH, RPC_TASK_SOFTCONN, 1, false, -ENETUNREACH },
		{ -ECONNREFUSED, 0, 0, true, 1 },
		{ -EHOSTDOWN, 0, 0, true, 1 },
		{ -ECONNRESET, RPC_TASK_SOFTCONN, 0, true, 1 },
		{ -EPIPE, 0, 0, true, 1 },
	};
	for (const auto &c : cases) {
		setup(&null_auth, &null_cred, c.flags);
		f.xprt.ops = &ops;
		// Any non-zero length will do: it tells an emptied buffer, 0, from an untouched one, 40.
		f.req.rq_snd_buf.len = 40;
		f.req.rq_bytes_sent = 40;
		lock_releases = 0;
		f.task.tk_status = c.status;
		call_transmit_status(&f.task);
		KT_EXPECT_EQ(c.released, lock_releases);
		KT_EXPECT_EQ(c.reencode ? 0u : 40u, (unsigned)f.req.rq_snd_buf.len);
		KT_EXPECT_EQ(c.reencode ? 0u : 40u, (unsigned)f.req.rq_bytes_sent);
		if (c.exit == 1) {
			KT_EXPECT_TRUE(f.task.tk_action == call_status);
			// The status is handed on unchanged, since call_status is the step that judges it.
			KT_EXPECT_EQ(c.status, f.task.tk_status);
		} else {
			KT_EXPECT_TRUE(exited(c.exit));
		}
	}
}

KTEST(sunrpc_clnt, call_sync_refuses_the_asynchronous_flag)
{
	// Announced before the call, because the refusal itself raises this warning.
	kt_expect_warning("rpc_call_sync");
	setup(&null_auth, &null_cred);
	rpc_message msg = {};
	msg.rpc_proc = &test_proc;
	KT_EXPECT_EQ(-EINVAL, rpc_call_sync(&f.clnt, &msg, RPC_TASK_ASYNC));
	// Neither the procedure's count nor the client's task list has changed, so the call was
	// refused before a task was bound to the client.
	KT_EXPECT_EQ(0u, test_proc.p_count);
	KT_EXPECT_TRUE(list_empty(&f.clnt.cl_tasks));
}

KTEST(sunrpc_clnt, local_address_towards_the_peer_or_the_wildcard)
{
	udpt::lo_up lo;
	setup(&null_auth, &null_cred);
	sockaddr_in *peer = reinterpret_cast<sockaddr_in *>(&f.xprt.addr);
	peer->sin_family = AF_INET;
	peer->sin_port = __builtin_bswap16(2049);
	peer->sin_addr.s_addr = cpu_to_be32(0x7f000001);
	f.xprt.addrlen = sizeof(*peer);
	sockaddr_storage out;
	// The non-zero fill shows which bytes of the result were really written.
	memset(&out, 0xa5, sizeof(out));
	KT_EXPECT_EQ(0, rpc_localaddr(&f.clnt, reinterpret_cast<sockaddr *>(&out), sizeof(out)));
	const sockaddr_in *local = reinterpret_cast<const sockaddr_in *>(&out);
	KT_EXPECT_EQ(AF_INET, (int)local->sin_family);
	KT_EXPECT_EQ(0x7f000001u, be32_to_cpu(local->sin_addr.s_addr));
	// One byte less than the 16 of a sockaddr_in: a short buffer gives an error, not a truncated
	// address.
	KT_EXPECT_EQ(-EINVAL, rpc_localaddr(&f.clnt, reinterpret_cast<sockaddr *>(&out), 15));

	/* an IPv6 peer no socket can reach: the IPv6 wildcard */
	memset(&f.xprt.addr, 0, sizeof(f.xprt.addr));
	sockaddr_in6 *peer6 = reinterpret_cast<sockaddr_in6 *>(&f.xprt.addr);
	peer6->sin6_family = AF_INET6;
	// Together with the zeroed bytes before it, this makes the address ::1.
	peer6->sin6_addr.s6_addr[15] = 1;
	f.xprt.addrlen = sizeof(*peer6);
	memset(&out, 0xa5, sizeof(out));
	KT_EXPECT_EQ(0, rpc_localaddr(&f.clnt, reinterpret_cast<sockaddr *>(&out), sizeof(out)));
	// The family sits in the first byte on a little-endian machine; port, flow, address and scope
	// must be zero. 28 is the full size of a sockaddr_in6, and the 27 below is one byte short of
	// it.
	static const u8 zero[28] = { AF_INET6 };
	KT_EXPECT_MEMEQ(zero, &out, sizeof(zero));
	KT_EXPECT_EQ(-EINVAL, rpc_localaddr(&f.clnt, reinterpret_cast<sockaddr *>(&out), 27));

	f.xprt.addr.ss_family = AF_LOCAL;
	KT_EXPECT_EQ(-EAFNOSUPPORT, rpc_localaddr(&f.clnt, reinterpret_cast<sockaddr *>(&out), sizeof(out)));
}

/* What each judging step does with the status the step before left (no case here waits). */
KTEST(sunrpc_clnt, steps_retry_or_end_by_the_status_they_judge)
{
	kt_irqs_on irqs;
	static rpc_procedure null_proc = {};
	// The same status means different things to different steps: -EAGAIN repeats call_reserve
	// after a reservation, goes on to call_transmit after a connect, and ends a refresh with
	// EACCES once its retries are spent.
	static const struct {
		rpc_action step;
		int status;
		// A null call refused with -EACCES at binding ends as EOPNOTSUPP although retries are
		// left. Another call ends as EIO, shown here with none left.
		bool null_call;
		unsigned short flags;
		int retries;       /* -1: leave the fixture's 2 */
		rpc_action next;   /* null: the call ends with exit */
		int exit;
	} cases[] = {
		{ call_bind_status, 0, false, 0, -1, call_connect, 0 },
		{ call_bind_status, -EACCES, true, 0, -1, nullptr, -EOPNOTSUPP },
		{ call_bind_status, -EACCES, false, 0, 0, nullptr, -EIO },
		{ call_bind_status, -ETIMEDOUT, false, 0, -1, call_timeout, 0 },
		{ call_bind_status, -EPROTONOSUPPORT, false, 0, -1, call_bind, 0 },
		{ call_bind_status, -ECONNREFUSED, false, RPC_TASK_SOFTCONN, -1, nullptr, -ECONNREFUSED },
		{ call_bind_status, -EHOSTUNREACH, false, RPC_TASK_SOFTCONN, -1, nullptr, -EHOSTUNREACH },
		{ call_bind_status, -EPFNOSUPPORT, false, 0, -1, nullptr, -EIO },
		{ call_connect_status, 0, false, 0, -1, call_transmit, 0 },
		{ call_connect_status, -EAGAIN, false, 0, -1, call_transmit, 0 },
		{ call_connect_status, -ETIMEDOUT, false, 0, -1, call_timeout, 0 },
		{ call_connect_status, -ECONNREFUSED, false, 0, -1, nullptr, -EIO },
		{ call_reserveresult, 0, false, 0, -1, call_refresh, 0 },
		{ call_reserveresult, -EAGAIN, false, 0, -1, call_reserve, 0 },
		{ call_reserveresult, -EIO, false, 0, -1, nullptr, -EIO },
		{ call_refreshresult, 0, false, 0, -1, call_allocate, 0 },
		{ call_refreshresult, -EKEYEXPIRED, false, 0, -1, call_refresh, 0 },
		{ call_refreshresult, -EAGAIN, false, 0, 0, nullptr, -EACCES },
		{ call_refreshresult, -EPERM, false, 0, -1, nullptr, -EPERM },
		{ call_status, -EAGAIN, false, 0, -1, call_transmit, 0 },
		{ call_status, -EPIPE, false, 0, -1, call_bind, 0 },
		{ call_status, -ENOTCONN, false, 0, -1, call_bind, 0 },
		{ call_status, -ETIMEDOUT, false, 0, -1, call_timeout, 0 },
		{ call_status, -EIO, false, 0, -1, nullptr, -EIO },
	};
	for (const auto &c : cases) {
		setup(&null_auth, &null_cred, c.flags);
		f.clnt.cl_chatty = 0;
		if (c.null_call)
			f.task.tk_msg.rpc_proc = &null_proc;
		// One number serves both counters: call_bind_status goes by the rebind retries,
		// call_refreshresult by the credential retries.
		if (c.retries >= 0)
			f.task.tk_rebind_retry = f.task.tk_cred_retry = c.retries;
		unsigned reconnects = f.stats.netreconn;
		f.task.tk_status = c.status;
		c.step(&f.task);
		if (c.next) {
			KT_EXPECT_TRUE(f.task.tk_action == c.next);
			// Going on to call_transmit counts as one reconnect, after -EAGAIN as well as after
			// success. A timeout adds none.
			if (c.step == call_connect_status)
				KT_EXPECT_EQ(reconnects + (c.next == call_transmit), f.stats.netreconn);
		} else {
			KT_EXPECT_TRUE(exited(c.exit));
		}
	}

	/* a reply that arrived while nothing was being sent is decoded, its length the status */
	setup(&null_auth, &null_cred);
	static const u32 ok[] = { XID, REPLY, ACCEPTED, 0, 0, 0 };
	set_reply(ok, 6);
	// By the table above, -EAGAIN alone would lead to call_transmit. The bytes already received
	// take precedence, and the status becomes their number, 6 * 4 = 24.
	f.task.tk_status = -EAGAIN;
	call_status(&f.task);
	KT_EXPECT_TRUE(f.task.tk_action == call_decode);
	KT_EXPECT_EQ(24, f.task.tk_status);
	/* a credential retry is spent at each expiry of the key */
	setup(&null_auth, &null_cred);
	f.task.tk_status = -EKEYEXPIRED;
	call_refreshresult(&f.task);
	// One less than the fixture's 2.
	KT_EXPECT_EQ(1, (int)f.task.tk_cred_retry);
}

/* A bound task takes the soft flag from its client, and the swapper flag while some socket draws on reserves. */
KTEST(sunrpc_clnt, bound_task_takes_soft_and_swapper_from_the_client)
{
	kt_irqs_on irqs;
	// The swapper flag needs both conditions: a transport used for swap and a non-zero
	// memalloc_socks. Either one alone leaves the flags at 0.
	static const struct {
		unsigned soft;
		int swapper, memalloc;
		unsigned short flags;
	} cases[] = {
		{ 0, 0, 0, 0 },
		{ 1, 0, 0, RPC_TASK_SOFT },
		{ 0, 1, 1, RPC_TASK_SWAPPER },
		{ 0, 1, 0, 0 },
		{ 0, 0, 1, 0 },
	};
	// memalloc_socks is global, so it is put back right after the one call that reads it, before
	// any expectation is checked.
	int saved = memalloc_socks;
	for (const auto &c : cases) {
		setup(&null_auth, &null_cred);
		f.clnt.cl_softrtry = c.soft;
		f.xprt.swapper = c.swapper;
		memalloc_socks = c.memalloc;
		// The task starts unbound and off any list, so binding it adds exactly one reference, from
		// 1 to 2, and one entry to cl_tasks. Releasing must undo both.
		f.task.tk_client = nullptr;
		INIT_LIST_HEAD(&f.task.tk_task);
		rpc_task_reset_client(&f.task, &f.clnt);
		memalloc_socks = saved;
		KT_EXPECT_EQ((int)c.flags, (int)f.task.tk_flags);
		KT_EXPECT_EQ(2, f.clnt.cl_count);
		KT_EXPECT_TRUE(f.clnt.cl_tasks.next == &f.task.tk_task);
		rpc_task_release_client(&f.task);
		KT_EXPECT_EQ(1, f.clnt.cl_count);
		KT_EXPECT_TRUE(list_empty(&f.clnt.cl_tasks));
	}
}

/* What the lock manager and NFS, built as modules, call of a client. */
KTEST(sunrpc_clnt, client_calls_are_in_the_module_kit)
{
	// A further client call that a module comes to need has to be added here to be checked.
	static const offered_symbol calls[] = {
		OFFERED(rpc_create), OFFERED(rpc_clone_client), OFFERED(rpc_clone_client_set_auth),
		OFFERED(rpc_bind_new_program), OFFERED(rpc_shutdown_client), OFFERED(rpc_release_client),
		OFFERED(rpc_killall_tasks), OFFERED(rpc_run_task), OFFERED(rpc_call_sync),
		OFFERED(rpc_call_async), OFFERED(rpc_call_null), OFFERED(rpc_call_start),
		OFFERED(rpc_restart_call), OFFERED(rpc_restart_call_prepare), OFFERED(rpc_task_reset_client),
		OFFERED(rpc_peeraddr), OFFERED(rpc_peeraddr2str), OFFERED(rpc_setbufsize),
		OFFERED(rpc_protocol), OFFERED(rpc_net_ns), OFFERED(rpc_max_payload),
		OFFERED(rpc_get_timeout), OFFERED(rpc_force_rebind), OFFERED(rpc_localaddr),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
