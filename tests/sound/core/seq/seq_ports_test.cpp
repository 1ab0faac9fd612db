/*
 * Sequencer ports and subscriptions: numbering, the port limit, the
 * subscription rules and permissions, the kernel ports' callbacks, and
 * what a port's deletion does to the other ends.
 */
#include <qarno/ktest.h>
#include "sound/core/seq/seq_ports.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_module.h"
#include "tests/sound/core/seq/seq_fixture.h"

using namespace seqt;

namespace {

// The casts are needed because a braced initializer refuses to narrow an int to unsigned char.
snd_seq_addr addr(int c, int p) { return { (unsigned char)c, (unsigned char)p }; }

int port_count(snd_seq_client *c) { return c->num_ports; }

} // namespace

// Ports 0, 1 and 3 are requested by number, so the first automatic port takes the gap at 2 and the
// second goes after the end, at 4.
KTEST(snd_seq_ports, automatic_numbers_fill_the_first_gap)
{
	kclient k(1);
	KT_ASSERT_GE(k.number, 0);
	snd_seq_port_info pi{};
	static constexpr int wanted[] = { 0, 1, 3 };
	for (int want : wanted) {
		// The ioctl writes its answer into pi, so the structure is cleared before it carries the
		// next request.
		memset(&pi, 0, sizeof(pi));
		pi.addr = addr(k.number, want);
		pi.flags = SND_SEQ_PORT_FLG_GIVEN_PORT;
		KT_ASSERT_EQ(k.ctl(SND_SEQ_IOCTL_CREATE_PORT, &pi), 0);
		KT_EXPECT_EQ(pi.addr.port, want);
	}
	KT_EXPECT_EQ(k.attach(CAP_IN), 2);
	KT_EXPECT_EQ(k.attach(CAP_IN), 4);

	// Port 2 came from attach() and port 1 from the ioctl, and the two ways of creating a port
	// give different default names.
	memset(&pi, 0, sizeof(pi));
	pi.addr = addr(k.number, 2);
	KT_EXPECT_EQ(k.ctl(SND_SEQ_IOCTL_GET_PORT_INFO, &pi), 0);
	KT_EXPECT_STREQ(pi.name, "Unamed port");
	memset(&pi, 0, sizeof(pi));
	pi.addr = addr(k.number, 1);
	KT_EXPECT_EQ(k.ctl(SND_SEQ_IOCTL_GET_PORT_INFO, &pi), 0);
	KT_EXPECT_STREQ(pi.name, "port-1");

	/* A detached number is the next automatic one again. */
	KT_EXPECT_EQ(snd_seq_event_port_detach(k.number, 2), 0);
	// The second detach finds nothing under the number and reports it, so a caller can tell a
	// stale number from a successful detach.
	KT_EXPECT_EQ(snd_seq_event_port_detach(k.number, 2), -ENOENT);
	KT_EXPECT_EQ(k.attach(CAP_IN), 2);

	static const offered_symbol calls[] = { OFFERED(snd_seq_event_port_attach), OFFERED(snd_seq_event_port_detach) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

// Ports 0 to 252 make 253, and the next request fails although an unsigned char could still hold
// its number.
KTEST(snd_seq_ports, the_254th_port_is_refused)
{
	kclient k(1);
	for (int i = 0; i < 253; i++)
		KT_ASSERT_EQ(k.attach(CAP_IN), i);
	// The mark is taken after the 253 good calls, so only a message from the refused one can
	// satisfy the check below.
	u64 mark = ring_mark();
	KT_EXPECT_EQ(k.attach(CAP_IN), -ENOMEM);
	char want[40];
	snprintf(want, sizeof(want), "too many ports for client %d\n", k.number);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
}

KTEST(snd_seq_ports, subscription_rules)
{
	// The sending port belongs to a, which is also the caller throughout. Two receivers are needed
	// to tell a repeated connection from a second one on the same sender.
	kclient a(1), b(2), c(3);
	int ap = a.attach(CAP_OUT), bp = b.attach(CAP_IN), cp = c.attach(CAP_IN);
	snd_seq_addr src = addr(a.number, ap), d1 = addr(b.number, bp), d2 = addr(c.number, cp);

	KT_EXPECT_EQ(subscribe(a.number, src, d1), 0);
	KT_EXPECT_EQ(subscribe(a.number, src, d1), -EBUSY);                       /* the same again */
	KT_EXPECT_EQ(subscribe(a.number, src, d2, SND_SEQ_PORT_SUBS_EXCLUSIVE), -EBUSY); /* a has a subscriber */
	// The unsubscribe empties the sender's side, which the exclusive subscription further down
	// depends on: it is refused while another subscriber exists.
	KT_EXPECT_EQ(subscribe(a.number, src, d1, 0, true), 0);
	KT_EXPECT_EQ(subscribe(a.number, src, d1, 0, true), -ENOENT);

	KT_EXPECT_EQ(subscribe(a.number, src, d1, SND_SEQ_PORT_SUBS_EXCLUSIVE), 0);
	KT_EXPECT_EQ(subscribe(a.number, src, d2), -EBUSY);                        /* the side is exclusive */
	KT_EXPECT_EQ(subscribe(a.number, src, d1, SND_SEQ_PORT_SUBS_EXCLUSIVE, true), 0);

	/* A flagged request matches only its own flags and queue. */
	KT_EXPECT_EQ(subscribe(a.number, src, d1, SND_SEQ_PORT_SUBS_TIMESTAMP), 0);
	// A subscription without flags still counts as the same connection as the stamped one, so it
	// is refused as a duplicate.
	KT_EXPECT_EQ(subscribe(a.number, src, d1), -EBUSY);
	KT_EXPECT_EQ(subscribe(a.number, src, d1, SND_SEQ_PORT_SUBS_TIME_REAL, true), -ENOENT);
	// Zero flags act as a wildcard here: this request removes the TIMESTAMP entry that the
	// TIME_REAL request just above could not match.
	KT_EXPECT_EQ(subscribe(a.number, src, d1, 0, true), 0);

	/* Missing ends: -EINVAL to subscribe, -ENXIO to unsubscribe. */
	KT_EXPECT_EQ(subscribe(a.number, src, addr(b.number, 9)), -EINVAL);
	KT_EXPECT_EQ(subscribe(a.number, src, addr(b.number, 9), 0, true), -ENXIO);
}

// A caller that owns neither end needs subscription rights on both, and no NO_EXPORT mark. Owning
// an end waives the check for that end: a may connect its own noexp, and b its own plain_in.
KTEST(snd_seq_ports, permission_of_a_third_client)
{
	kclient a(1), b(2), third(3);
	int out = a.attach(CAP_OUT), in = b.attach(CAP_IN);
	int noexp = a.attach(CAP_OUT | SND_SEQ_PORT_CAP_NO_EXPORT);
	int plain_in = b.attach(SND_SEQ_PORT_CAP_WRITE); /* no subscription-write */
	struct {
		int caller;
		snd_seq_addr s, d;
		int result;
	} cases[] = {
		{ third.number, addr(a.number, out), addr(b.number, in), 0 },
		{ third.number, addr(a.number, noexp), addr(b.number, in), -EPERM },
		{ a.number, addr(a.number, noexp), addr(b.number, in), 0 },          /* its own port */
		{ third.number, addr(a.number, out), addr(b.number, plain_in), -EPERM },
		{ b.number, addr(a.number, out), addr(b.number, plain_in), 0 },       /* the destination's own */
	};
	for (auto &t : cases) {
		KT_EXPECT_EQ(subscribe(t.caller, t.s, t.d), t.result);
		// A connection that was made is removed again, so the next case does not run into an
		// earlier one.
		if (!t.result)
			KT_EXPECT_EQ(subscribe(t.caller, t.s, t.d, 0, true), 0);
	}
	/* The owning client of both no-export ports may connect them. */
	int noexp_in = a.attach(CAP_IN | SND_SEQ_PORT_CAP_NO_EXPORT);
	// Owning both ports is what counts, not the connection itself: the same pair is refused to the
	// third client and granted to a.
	KT_EXPECT_EQ(subscribe(third.number, addr(a.number, noexp), addr(a.number, noexp_in)), -EPERM);
	KT_EXPECT_EQ(subscribe(a.number, addr(a.number, noexp), addr(a.number, noexp_in)), 0);
}

// Without callback_all, a port's open callback runs for its first subscriber and its close
// callback for its last. The two receivers in b and c overlap, so the middle steps must leave the
// counts alone.
KTEST(snd_seq_ports, open_and_close_callbacks_on_first_and_last)
{
	kclient a(1), b(2), c(3);
	int src = a.attach(CAP_OUT);
	int d1 = b.attach(CAP_IN), d2 = c.attach(CAP_IN);
	KT_ASSERT_EQ(subscribe(b.number, addr(a.number, src), addr(b.number, d1)), 0);
	KT_ASSERT_EQ(subscribe(c.number, addr(a.number, src), addr(c.number, d2)), 0);
	KT_EXPECT_EQ(a.opens, 1);
	KT_EXPECT_EQ(subscribe(b.number, addr(a.number, src), addr(b.number, d1), 0, true), 0);
	// c is still connected to src, so the departure of b must not close it.
	KT_EXPECT_EQ(a.closes, 0);
	KT_EXPECT_EQ(subscribe(c.number, addr(a.number, src), addr(c.number, d2), 0, true), 0);
	KT_EXPECT_EQ(a.closes, 1);

	/* With callback_all every subscription calls. */
	int all = a.attach(CAP_OUT, "all", true);
	KT_ASSERT_EQ(subscribe(b.number, addr(a.number, all), addr(b.number, d1)), 0);
	KT_ASSERT_EQ(subscribe(c.number, addr(a.number, all), addr(c.number, d2)), 0);
	// The counter belongs to the client, not to the port: one open from src plus two from the
	// callback_all port make 3.
	KT_EXPECT_EQ(a.opens, 3);
}

// A subscription takes a reference on the module that owns the port's callbacks and gives it back
// at the end. An attempt that fails halfway must undo what it did on the sender's side, so the
// test watches references, use counts, callbacks and lists after each failure.
KTEST(snd_seq_ports, owner_pinned_by_subscriptions_and_failures_leave_no_trace)
{
	ktmod::counted m, mb; /* outlive the ports that name them */
	kclient a(1), b(2), c(3);
	a.cb.owner = m.live();
	int src = a.attach(CAP_OUT);
	b.cb.owner = mb.live();
	b.cb.use = [](void *, snd_seq_port_subscribe *) { return -EIO; };
	int bad = b.attach(CAP_IN);
	int good = c.attach(CAP_IN);
	KT_ASSERT_GE(src, 0);
	// Asks through the ioctl how many subscribers src has, so it sees what a client program would
	// see.
	auto read_use = [&] {
		snd_seq_port_info pi{};
		pi.addr = addr(a.number, src);
		a.ctl(SND_SEQ_IOCTL_GET_PORT_INFO, &pi);
		return pi.read_use;
	};

	KT_ASSERT_EQ(subscribe(a.number, addr(a.number, src), addr(c.number, good)), 0);
	KT_EXPECT_EQ(m.refs(), 1);
	KT_EXPECT_EQ(read_use(), 1);
	KT_ASSERT_EQ(subscribe(a.number, addr(a.number, src), addr(c.number, good), 0, true), 0);
	KT_EXPECT_EQ(m.refs(), 0);

	/* The destination's open callback fails: the sender side is released again. */
	KT_EXPECT_EQ(subscribe(a.number, addr(a.number, src), addr(b.number, bad)), -EIO);
	KT_EXPECT_EQ(m.refs(), 0);
	KT_EXPECT_EQ(mb.refs(), 0);
	KT_EXPECT_EQ(read_use(), 0);
	// The earlier subscription was opened and closed in balance, so equal counts here mean that
	// any open made by the failed attempt was matched by a close.
	KT_EXPECT_EQ(a.opens, a.closes);
	KT_EXPECT_EQ(subscribe(a.number, addr(a.number, src), addr(b.number, bad), 0, true), -ENOENT);

	/* A module going away cannot be pinned. */
	m.going(true);
	KT_EXPECT_EQ(subscribe(a.number, addr(a.number, src), addr(c.number, good)), -EFAULT);
	KT_EXPECT_EQ(read_use(), 0);
	m.going(false);
	// An exclusive subscription is refused if the sender has any other, so its success proves that
	// the two failed attempts left no entry behind.
	KT_EXPECT_EQ(subscribe(a.number, addr(a.number, src), addr(c.number, good), SND_SEQ_PORT_SUBS_EXCLUSIVE), 0);
	KT_EXPECT_EQ(subscribe(a.number, addr(a.number, src), addr(c.number, good), 0, true), 0);
	KT_EXPECT_EQ(m.refs(), 0);
}

KTEST(snd_seq_ports, deleting_a_port_tells_the_other_ends)
{
	window w;
	user u;
	KT_ASSERT_EQ(u.err, 0);
	kclient k(1);
	// One port will receive from the kernel port and the other will send to it, so the deletion
	// has to clear both of the kernel port's subscription lists.
	int up_in = u.create_port(CAP_IN | CAP_OUT), up_out = u.create_port(CAP_IN | CAP_OUT);
	int kp = k.attach(CAP_IN | CAP_OUT);
	snd_seq_addr kaddr = addr(k.number, kp);
	KT_ASSERT_EQ(subscribe(k.number, kaddr, addr(u.number(), up_in)), 0);
	KT_ASSERT_EQ(subscribe(k.number, addr(u.number(), up_out), kaddr), 0);
	/* The two subscribed events the user client got. */
	KT_EXPECT_EQ(u.read_bytes(2 * sizeof(snd_seq_event)), 2 * (long)sizeof(snd_seq_event));

	snd_seq_port_info pi{};
	pi.addr = kaddr;
	KT_ASSERT_EQ(k.ctl(SND_SEQ_IOCTL_DELETE_PORT, &pi), 0);

	// The read has room for four events but gets two, which shows that each lost connection is
	// reported once.
	KT_EXPECT_EQ(u.read_bytes(4 * sizeof(snd_seq_event)), 2 * (long)sizeof(snd_seq_event));
	auto *ev = reinterpret_cast<snd_seq_event *>(ubuf);
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(ev[i].type, SND_SEQ_EVENT_PORT_UNSUBSCRIBED);
		KT_EXPECT_EQ(ev[i].source.client, 0);
		KT_EXPECT_EQ(ev[i].source.port, 1);
	}
	// The connection in which the deleted port was the sender is reported first, the one in which
	// it was the destination second.
	KT_EXPECT_EQ(ev[0].data.connect.sender.client, k.number);
	KT_EXPECT_EQ(ev[1].data.connect.dest.client, k.number);
	// Taking the port by pointer also takes a use reference, which snd_seq_port_unlock() gives
	// back at the end.
	snd_seq_client_port *p = snd_seq_port_use_ptr(u.client(), up_in);
	KT_ASSERT_NOT_NULL(p);
	// The surviving port's own list must be empty too; an entry left there would still refer to
	// the deleted port.
	KT_EXPECT_EQ(p->c_dest.count, 0u);
	KT_EXPECT_TRUE(list_empty(&p->c_dest.list_head));
	snd_seq_port_unlock(p);
}

KTEST(snd_seq_ports, both_ends_deleted_together)
{
	/* A client leaving with two ports subscribed to each other both ways. */
	{
		// The inner block makes a's destructor remove the client while both connections stand.
		// Deleting either port must therefore also unlink it from the other, which is itself about
		// to go.
		kclient a(1);
		int s = a.attach(CAP_OUT | CAP_IN), d = a.attach(CAP_IN | CAP_OUT);
		KT_ASSERT_EQ(subscribe(a.number, addr(a.number, s), addr(a.number, d)), 0);
		KT_ASSERT_EQ(subscribe(a.number, addr(a.number, d), addr(a.number, s)), 0);
		snd_seq_client *c = snd_seq_client_use_ptr(a.number);
		KT_ASSERT_NOT_NULL(c);
		KT_EXPECT_EQ(port_count(c), 2);
		// The reference is dropped before the block ends and the client is removed.
		snd_seq_client_unlock(c);
	}
	KT_EXPECT_NULL(snd_seq_client_use_ptr(1));
	kclient again(1);
	KT_EXPECT_EQ(again.number, 1);
}

KTEST(snd_seq_ports, port_information_set_and_read_back)
{
	kclient k(1);
	int port = k.attach(CAP_IN, "first");
	KT_ASSERT_GE(port, 0);
	// The rows run in order on one port, so the third expects the name that the second stored. In
	// want_flags, 6 is TIMESTAMP and TIME_REAL together and 2 is TIMESTAMP alone.
	struct {
		const char *name;
		unsigned flags;
		const char *want_name;
		unsigned want_flags;
		int want_queue; /* 99: left as the reader gave it */
	} cases[] = {
		{ "", SND_SEQ_PORT_FLG_TIMESTAMP | SND_SEQ_PORT_FLG_TIME_REAL, "first", 6, 5 },
		{ "second", SND_SEQ_PORT_FLG_TIMESTAMP, "second", 2, 5 },
		{ "", SND_SEQ_PORT_FLG_TIME_REAL, "second", 0, 99 }, /* real time without stamping */
	};
	for (auto &c : cases) {
		snd_seq_port_info pi{};
		pi.addr = addr(k.number, port);
		strcpy(pi.name, c.name);
		pi.capability = CAP_OUT;
		pi.type = 0x10;
		pi.midi_channels = 16;
		pi.midi_voices = 2;
		pi.synth_voices = 3;
		pi.flags = c.flags;
		pi.time_queue = 5;
		KT_ASSERT_EQ(k.ctl(SND_SEQ_IOCTL_SET_PORT_INFO, &pi), 0);
		snd_seq_port_info got{};
		got.addr = pi.addr;
		// The answer is filled with odd values beforehand to show what the ioctl writes: flags
		// must change from 0xff even to 0, while the queue keeps its 99 when stamping is off.
		got.flags = 0xff;
		got.time_queue = 99;
		KT_ASSERT_EQ(k.ctl(SND_SEQ_IOCTL_GET_PORT_INFO, &got), 0);
		KT_EXPECT_STREQ(got.name, c.want_name);
		KT_EXPECT_EQ(got.capability, CAP_OUT);
		KT_EXPECT_EQ(got.type, 0x10u);
		KT_EXPECT_EQ(got.midi_channels, 16);
		KT_EXPECT_EQ(got.midi_voices, 2);
		KT_EXPECT_EQ(got.synth_voices, 3);
		KT_EXPECT_EQ(got.flags, c.want_flags);
		KT_EXPECT_EQ(got.time_queue, c.want_queue);
	}
}
