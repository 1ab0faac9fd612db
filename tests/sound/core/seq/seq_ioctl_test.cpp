/*
 * Sequencer requests: the entry's rules, the records' contents and the
 * requests' errors, and a port creation that is refused without touching
 * the caller's other ports.
 */
#include <qarno/ktest.h>
#include "sound/core/seq/seq_ports.h"
#include "sound/core/seq/seq_queue.h"
#include "tests/sound/core/seq/seq_fixture.h"

using namespace seqt;

namespace {

// The casts are needed because braces refuse to narrow an int; they also turn a port of -1 into
// 255.
snd_seq_addr addr(int c, int p) { return { (unsigned char)c, (unsigned char)p }; }

} // namespace

// Goes through the device's unlocked_ioctl itself, unlike the tests below, which use ctl with a
// kernel copy. Records therefore cross the user window, and address faults can be seen.
KTEST(snd_seq_ioctl, entry_rules)
{
	// Maps ubuf at UBASE until the test ends. The handler reaches the record through UBASE, while
	// the checks read the same bytes directly in ubuf.
	window w;
	user u;
	memset(ubuf, 0xee, 8);
	KT_EXPECT_EQ(snd_seq_f_ops.unlocked_ioctl(&u.f, SND_SEQ_IOCTL_PVERSION, UBASE), 0);
	// The fifth byte still holds the 0xee fill, so the answer is exactly four bytes long.
	KT_EXPECT_MEMEQ(ubuf, "\x01\x00\x01\x00\xee", 5);
	KT_EXPECT_EQ(snd_seq_f_ops.unlocked_ioctl(&u.f, SND_SEQ_IOCTL_CLIENT_ID, UBASE), 0);
	KT_EXPECT_EQ(*reinterpret_cast<int *>(ubuf), u.number());
	// The window ends at 0x10000000 + 16384 = 0x10004000, so this address is not mapped and the
	// copy out fails.
	KT_EXPECT_EQ(snd_seq_f_ops.unlocked_ioctl(&u.f, SND_SEQ_IOCTL_PVERSION, 0x20000000), -EFAULT);

	unsigned unknown = snd_seq_ioc(6, 0x7f, 16);
	KT_EXPECT_EQ(snd_seq_f_ops.unlocked_ioctl(&u.f, unknown, UBASE), -ENOTTY);
	// A null argument is refused before the command is looked up: the same unknown request gives
	// -ENOTTY with a good address and -EFAULT here.
	KT_EXPECT_EQ(snd_seq_f_ops.unlocked_ioctl(&u.f, unknown, 0), -EFAULT);
	KT_EXPECT_EQ(snd_seq_f_ops.unlocked_ioctl(&u.f, SND_SEQ_IOCTL_SYSTEM_INFO, 0), -EFAULT);
	/* A record that cannot be read in. */
	KT_EXPECT_EQ(snd_seq_f_ops.unlocked_ioctl(&u.f, SND_SEQ_IOCTL_GET_CLIENT_INFO, UBASE + ULEN - 100), -EFAULT);

	// Filled with 0xee so that the zero expected in the last reserved word must have been written
	// by the request, not left over in the buffer.
	memset(ubuf, 0xee, sizeof(snd_seq_system_info));
	KT_ASSERT_EQ(snd_seq_f_ops.unlocked_ioctl(&u.f, SND_SEQ_IOCTL_SYSTEM_INFO, UBASE), 0);
	auto *si = reinterpret_cast<snd_seq_system_info *>(ubuf);
	KT_EXPECT_EQ(si->queues, 8);
	KT_EXPECT_EQ(si->clients, 192);
	KT_EXPECT_EQ(si->ports, 256);
	KT_EXPECT_EQ(si->channels, 256);
	// Compared with the live count, because other clients, such as System, exist beside this one.
	KT_EXPECT_EQ(si->cur_clients, snd_seq_client_count());
	KT_EXPECT_EQ(si->reserved[23], 0);
}

KTEST(snd_seq_ioctl, client_requests)
{
	user u;
	snd_seq_running_info ri{};
	ri.client = u.number();
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_RUNNING_MODE, &ri), 0);
	ri.cpu_mode = 8;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_RUNNING_MODE, &ri), -EINVAL);
	// Moves off the refused 8 first, so that the next refusal is not simply the previous one
	// repeated.
	ri.cpu_mode = 4;
	ri.big_endian = 1;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_RUNNING_MODE, &ri), -EINVAL);
	// The record still carries the big_endian value just refused, yet the answer is -ENOENT: the
	// client is looked up before its mode is judged.
	ri.client = 100;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_RUNNING_MODE, &ri), -ENOENT);

	snd_seq_client_info ci{};
	// The search begins one past the given number, so -1 finds client 0.
	ci.client = -1;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_QUERY_NEXT_CLIENT, &ci), 0);
	KT_EXPECT_EQ(ci.client, 0);
	KT_EXPECT_EQ(ci.type, SND_SEQ_KERNEL_CLIENT);
	KT_EXPECT_STREQ(ci.name, "System");
	KT_EXPECT_EQ(ci.num_ports, 2);
	/* Numbers at and past the last client find none, the largest one too. */
	static const int past_last[] = { 191, 1000, 0x7fffffff };
	// With 192 clients, 191 is the highest number. 0x7fffffff has no successor in an int, so it
	// must be turned away without wrapping round to a low number.
	for (int last : past_last) {
		ci.client = last;
		KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_QUERY_NEXT_CLIENT, &ci), -ENOENT);
	}

	/* Only the caller's own information, of its own type, can be set. */
	ci.client = 0;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_INFO, &ci), -EPERM);
	// Now the number is right, but type is still SND_SEQ_KERNEL_CLIENT from the System record read
	// above, which gives -EINVAL instead of -EPERM.
	ci.client = u.number();
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_INFO, &ci), -EINVAL);
	ci.type = SND_SEQ_USER_CLIENT;
	strlcpy(ci.name, "renamed", sizeof(ci.name));
	ci.event_lost = 7;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_INFO, &ci), 0);
	// Wiped so that the name and lost count checked below can only come from the client itself.
	memset(&ci, 0, sizeof(ci));
	ci.client = u.number();
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_CLIENT_INFO, &ci), 0);
	KT_EXPECT_STREQ(ci.name, "renamed");
	KT_EXPECT_EQ(ci.event_lost, 7);
}

KTEST(snd_seq_ioctl, pools)
{
	user u;
	snd_seq_client_pool p{};
	p.client = 0;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_GET_CLIENT_POOL, &p), 0);
	KT_EXPECT_EQ(p.client, 0);
	KT_EXPECT_EQ(p.input_pool, 0u);

	p.client = u.number();
	// Sizes out of range are no error: the request succeeds and answers with the sizes in force,
	// so asking for 3000 and 0 yields 500 and 200.
	p.output_pool = 3000;
	p.input_pool = 0;
	p.output_room = 0;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_POOL, &p), 0);
	KT_EXPECT_EQ(p.client, u.number());
	KT_EXPECT_EQ(p.output_pool, 500u);
	KT_EXPECT_EQ(p.output_free, 0u); /* not allocated before the first write */
	KT_EXPECT_EQ(p.input_pool, 200u);
	KT_EXPECT_EQ(p.input_free, 200u);

	p.output_pool = 20;
	p.input_pool = 30;
	p.output_room = 5;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_POOL, &p), 0);
	KT_EXPECT_EQ(p.output_pool, 20u);
	// Nothing has been written yet, but all 20 cells are free: an accepted new size sets the
	// output pool up at once.
	KT_EXPECT_EQ(p.output_free, 20u);
	KT_EXPECT_EQ(p.output_room, 5u);
	KT_EXPECT_EQ(p.input_pool, 30u);
	KT_EXPECT_EQ(p.input_free, 30u);
	// Another client's pool is refused with -EINVAL, where SET_CLIENT_INFO for another client
	// answers -EPERM.
	p.client = 0;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_POOL, &p), -EINVAL);
}

KTEST(snd_seq_ioctl, queue_requests)
{
	user u, other;
	snd_seq_queue_info qi{};
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_CREATE_QUEUE, &qi), 0);
	int q = qi.queue;
	char name[16];
	// The default name carries the queue's number, which depends on the queues already in use, so
	// it is built here rather than fixed.
	snprintf(name, sizeof(name), "Queue-%d", q);
	KT_EXPECT_STREQ(qi.name, name);
	KT_EXPECT_EQ(qi.owner, u.number());

	/* A full 64-byte name comes back as 63 characters and a terminator. */
	memset(qi.name, 'n', sizeof(qi.name));
	qi.owner = u.number();
	qi.locked = 1;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_INFO, &qi), 0);
	// The 0x55 fill makes sure that the terminator and the zero flags are written by the request.
	// The reader is not the owner: a lock stops changes, not reads.
	memset(&qi, 0x55, sizeof(qi));
	qi.queue = q;
	KT_ASSERT_EQ(other.ctl(SND_SEQ_IOCTL_GET_QUEUE_INFO, &qi), 0);
	KT_EXPECT_EQ(strlen(qi.name), 63u);
	KT_EXPECT_EQ(qi.locked, 1u);
	KT_EXPECT_EQ(qi.flags, 0u);

	snd_seq_queue_tempo t{};
	t.queue = q;
	KT_ASSERT_EQ(other.ctl(SND_SEQ_IOCTL_GET_QUEUE_TEMPO, &t), 0);
	KT_EXPECT_EQ(t.tempo, 500000u);
	KT_EXPECT_EQ(t.ppq, 96);
	KT_EXPECT_EQ(t.skew_base, 0x10000u);
	// Both clients send the record just read with only the tempo changed, so the caller alone
	// decides between -EPERM and success.
	t.tempo = 250000;
	KT_EXPECT_EQ(other.ctl(SND_SEQ_IOCTL_SET_QUEUE_TEMPO, &t), -EPERM); /* locked by its owner */
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_TEMPO, &t), 0);
	t.tempo = 0;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_TEMPO, &t), 0);
	KT_EXPECT_EQ(t.tempo, 250000u);

	snd_seq_queue_client qc{};
	qc.queue = q;
	// A used of -1 changes nothing and only reports. The creator already counts as a user of its
	// queue; the other client, which has only read from it, does not.
	qc.used = -1;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_CLIENT, &qc), 0);
	KT_EXPECT_EQ(qc.used, 1);
	KT_EXPECT_EQ(qc.client, u.number());
	qc.used = -1;
	KT_ASSERT_EQ(other.ctl(SND_SEQ_IOCTL_SET_QUEUE_CLIENT, &qc), 0);
	KT_EXPECT_EQ(qc.used, 0);

	snd_seq_queue_timer tm{};
	tm.queue = q;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_TIMER, &tm), 0);
	KT_EXPECT_EQ(tm.type, 0);
	KT_EXPECT_EQ(tm.u.timer.dev_class, 1);
	KT_EXPECT_EQ(tm.u.timer.card, -1);
	KT_EXPECT_EQ(tm.u.timer.device, 0);
	// Everything else is as the queue reported it, so the type alone causes the refusal.
	tm.type = 1;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_TIMER, &tm), -EINVAL);

	snd_seq_queue_status st{};
	st.queue = q;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_STATUS, &st), 0);
	KT_EXPECT_EQ(st.running, 0);
	KT_EXPECT_EQ(st.events, 0);

	// Looks the queue up by its shortened name of 63 characters. The number found stays in qi and
	// serves the deletions below.
	memset(&qi, 0, sizeof(qi));
	memset(qi.name, 'n', 63);
	KT_ASSERT_EQ(other.ctl(SND_SEQ_IOCTL_GET_NAMED_QUEUE, &qi), 0);
	KT_EXPECT_EQ(qi.queue, q);
	// A client that is not the owner gets -EINVAL here, not -EPERM, and the queue survives for its
	// owner to delete.
	KT_EXPECT_EQ(other.ctl(SND_SEQ_IOCTL_DELETE_QUEUE, &qi), -EINVAL);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_DELETE_QUEUE, &qi), 0);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_INFO, &qi), -EINVAL);
}

KTEST(snd_seq_ioctl, subscription_queries)
{
	user u;
	kclient k(1);
	int up = u.create_port(CAP_OUT | CAP_IN);
	int kp = k.attach(CAP_IN);
	snd_seq_port_subscribe s{};
	s.sender = addr(u.number(), up);
	s.dest = addr(k.number, kp);
	s.flags = SND_SEQ_PORT_SUBS_TIMESTAMP;
	// No queue 3 is created here: the subscription stores the number as given.
	s.queue = 3;
	s.voices = 9;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SUBSCRIBE_PORT, &s), 0);

	// Only the two addresses are filled in, so voices and queue must come from the stored
	// subscription.
	snd_seq_port_subscribe g{};
	g.sender = s.sender;
	g.dest = s.dest;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_GET_SUBSCRIPTION, &g), 0);
	KT_EXPECT_EQ(g.voices, 9u);
	KT_EXPECT_EQ(g.queue, 3);

	// A query starts from one end and answers with the other: READ on the sender lists its
	// receivers, WRITE on the receiver lists its senders. With one subscription, index 0 is the
	// only valid one, and a type that is neither is refused.
	snd_seq_query_subs qs{};
	qs.root = s.sender;
	qs.type = SND_SEQ_QUERY_SUBS_READ;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_QUERY_SUBS, &qs), 0);
	KT_EXPECT_EQ(qs.num_subs, 1);
	KT_EXPECT_EQ(qs.addr.client, k.number);
	KT_EXPECT_EQ(qs.flags, SND_SEQ_PORT_SUBS_TIMESTAMP);
	qs.index = 1;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_QUERY_SUBS, &qs), -ENOENT);
	qs.index = 0;
	qs.root = s.dest;
	qs.type = SND_SEQ_QUERY_SUBS_WRITE;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_QUERY_SUBS, &qs), 0);
	KT_EXPECT_EQ(qs.addr.client, u.number());
	qs.type = 2;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_QUERY_SUBS, &qs), -ENXIO);

	snd_seq_port_info pi{};
	pi.addr = addr(u.number(), up);
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_GET_PORT_INFO, &pi), 0);
	// The sending end counts under read_use and the receiving end under write_use, so this port
	// shows 1 and 0.
	KT_EXPECT_EQ(pi.read_use, 1);
	KT_EXPECT_EQ(pi.write_use, 0);
	pi.addr = addr(u.number(), up);
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_QUERY_NEXT_PORT, &pi), -ENOENT);
	pi.addr = addr(k.number, 255);
	// In the port's unsigned char -1 is 255, which starts the search at the first port instead of
	// after the last.
	pi.addr.port = -1;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_QUERY_NEXT_PORT, &pi), 0);
	KT_EXPECT_EQ(pi.addr.port, kp);
	KT_EXPECT_EQ(pi.write_use, 1);
}

KTEST(snd_seq_ioctl, create_port_refused_keeps_the_port_of_that_number)
{
	/* A user client asks for a number it already has, with a callback pointer: refused, and the old port stays. */
	user u;
	kclient k(1);
	int kp = k.attach(CAP_IN);
	KT_ASSERT_EQ(u.create_port(CAP_OUT, 5), 5);
	snd_seq_port_subscribe s{};
	s.sender = addr(u.number(), 5);
	s.dest = addr(k.number, kp);
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SUBSCRIBE_PORT, &s), 0);

	snd_seq_port_info pi{};
	pi.addr = addr(u.number(), 5);
	pi.flags = SND_SEQ_PORT_FLG_GIVEN_PORT;
	pi.kernel = reinterpret_cast<snd_seq_port_callback *>(0x1000);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_CREATE_PORT, &pi), -EINVAL);
	// These checks would catch a creation that replaced port 5, or removed it while undoing
	// itself: the count, the subscription and the capability must all be the old ones.
	KT_EXPECT_EQ(u.client()->num_ports, 1);
	snd_seq_client_port *p = snd_seq_port_use_ptr(u.client(), 5);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(p->c_src.count, 1u);
	KT_EXPECT_EQ(p->capability, CAP_OUT);
	// Gives back the use taken by snd_seq_port_use_ptr, which has to happen before the client and
	// its ports are taken down.
	snd_seq_port_unlock(p);
	// One open and no close: the subscription was never dropped and made again.
	KT_EXPECT_EQ(k.opens, 1);
	KT_EXPECT_EQ(k.closes, 0);

	pi.addr = addr(k.number, kp);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_CREATE_PORT, &pi), -EPERM);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_DELETE_PORT, &pi), -EPERM);
	// Port 6 was never created. Deleting it is an error, but setting its information is answered
	// with success.
	pi.addr = addr(u.number(), 6);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_DELETE_PORT, &pi), -ENOENT);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_PORT_INFO, &pi), 0);
}

KTEST(snd_seq_ioctl, queue_request_errors_and_partial_settings)
{
	user u, other;
	snd_seq_queue_info qi{};
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_CREATE_QUEUE, &qi), 0);
	int q = qi.queue;
	// Wraps at the end of the range: with 8 queues, q = 7 gives 0. The lookup must find nothing,
	// so there is no use of a queue to give back.
	int none = (q + 1) % SND_SEQ_MAX_QUEUES;
	KT_ASSERT_NULL(queueptr(none));

	/* Settings: a wrong owner is invalid, a missing queue is refused like one the caller may not touch. */
	qi.owner = other.number();
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_INFO, &qi), -EINVAL);
	qi.queue = none;
	qi.owner = u.number();
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_INFO, &qi), -EPERM);
	snd_seq_queue_timer tm{};
	tm.queue = none;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_TIMER, &tm), -EPERM);
	snd_seq_queue_tempo t{};
	t.queue = none;
	// Tempo and ppq are acceptable values, so only the missing queue can cause the refusal.
	t.tempo = 300000;
	t.ppq = 96;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_TEMPO, &t), -EPERM);
	/* Reads of a missing queue. */
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_TEMPO, &t), -EINVAL);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_TIMER, &tm), -EINVAL);
	snd_seq_queue_status st{};
	st.queue = none;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_STATUS, &st), -EINVAL);
	snd_seq_queue_client qc{};
	qc.queue = none;
	qc.used = 1;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_CLIENT, &qc), -EINVAL);
	qc.used = -1;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_CLIENT, &qc), -EINVAL);

	/* Use set and cleared by another client. */
	qc.queue = q;
	qc.used = 1;
	KT_ASSERT_EQ(other.ctl(SND_SEQ_IOCTL_SET_QUEUE_CLIENT, &qc), 0);
	KT_EXPECT_EQ(qc.used, 1);
	qc.used = 0;
	KT_ASSERT_EQ(other.ctl(SND_SEQ_IOCTL_SET_QUEUE_CLIENT, &qc), 0);
	KT_EXPECT_EQ(qc.used, 0);

	/* A tempo taken before a refused ppq stays; a skew base of 0 leaves the skew, another than 0x10000 is refused. */
	t.queue = q;
	t.ppq = 0;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_TEMPO, &t), -EINVAL);
	t.ppq = 192;
	t.skew_value = 0x8000;
	t.skew_base = 0x8000;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_TEMPO, &t), -EINVAL);
	// skew_value is still 0x8000 in the record, but with a base of 0 it is ignored, and 0x10000 is
	// read back below.
	t.skew_base = 0;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_TEMPO, &t), 0);
	memset(&t, 0, sizeof(t));
	t.queue = q;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_TEMPO, &t), 0);
	KT_EXPECT_EQ(t.tempo, 300000u);
	KT_EXPECT_EQ(t.ppq, 192);
	KT_EXPECT_EQ(t.skew_value, 0x10000u);
	t.tempo = 0;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_QUEUE_TEMPO, &t), -EINVAL);
}

KTEST(snd_seq_ioctl, subscription_request_errors)
{
	user u;
	kclient k(1);
	int up = u.create_port(CAP_OUT | CAP_IN);
	int kp = k.attach(CAP_IN);
	snd_seq_port_subscribe s{};
	s.sender = addr(u.number(), up);
	s.dest = addr(k.number, kp);
	/* Not subscribed yet: nothing to take back or to show. */
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_UNSUBSCRIBE_PORT, &s), -ENOENT);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_SUBSCRIPTION, &s), -ENOENT);
	// A refused removal must not reach the port's unsubscribe callback.
	KT_EXPECT_EQ(k.closes, 0);

	/* A missing end: invalid for a subscription, no such device for its removal. */
	s.dest.port = kp + 1;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SUBSCRIBE_PORT, &s), -EINVAL);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_UNSUBSCRIBE_PORT, &s), -ENXIO);
	// The receiver is made good again first, so that only the sender is missing.
	s.dest.port = kp;
	s.sender.client = 100;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SUBSCRIBE_PORT, &s), -EINVAL);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_UNSUBSCRIBE_PORT, &s), -ENXIO);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_SUBSCRIPTION, &s), -EINVAL);
	KT_EXPECT_EQ(k.opens, 0);

	snd_seq_query_subs qs{};
	qs.root = addr(100, 0);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_QUERY_SUBS, &qs), -ENXIO);
	qs.root = addr(u.number(), up + 1);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_QUERY_SUBS, &qs), -ENXIO);
	snd_seq_port_info pi{};
	pi.addr = addr(100, 0);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_PORT_INFO, &pi), -ENXIO);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_QUERY_NEXT_PORT, &pi), -ENXIO);
	// Here the two cases differ: a missing client is -ENXIO, a missing port of an existing client
	// -ENOENT. QUERY_SUBS above answers -ENXIO to both.
	pi.addr = addr(u.number(), up + 1);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_PORT_INFO, &pi), -ENOENT);
}
