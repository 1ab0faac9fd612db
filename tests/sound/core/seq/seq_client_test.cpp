/*
 * Sequencer clients: open modes, the client limit, the write stream's
 * records, direct and queued delivery with note expansion, the hop limit,
 * error bounces, reads of variable events, and the announcements of
 * clients coming and going.
 */
#include <qarno/ktest.h>
#include <qarno/poll.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/exported.h"
#include "sound/core/seq/seq_memory.h"
#include "tests/sound/core/seq/seq_fixture.h"

using namespace seqt;

namespace {

// Signed, so that byte counts compare directly with the negative error codes that reads and writes
// return.
constexpr long EV = sizeof(snd_seq_event);

// The casts are needed: list initialization refuses to narrow an int to unsigned char.
snd_seq_addr addr(int c, int p) { return { (unsigned char)c, (unsigned char)p }; }

/* A queue of the user client, started through the system timer port. */
int start_queue(user &u)
{
	// CREATE_QUEUE writes the number of the new queue back into qi.queue; that number is the
	// result, and -1 stands for either failure.
	snd_seq_queue_info qi{};
	if (u.ctl(SND_SEQ_IOCTL_CREATE_QUEUE, &qi) < 0)
		return -1;
	snd_seq_event ev = event(SND_SEQ_EVENT_START, addr(u.number(), 0), addr(0, 0), SND_SEQ_QUEUE_DIRECT);
	// Two different queue fields: the event itself goes SND_SEQ_QUEUE_DIRECT, so that it acts at
	// once, while its data names the queue to start.
	ev.data.queue.queue = qi.queue;
	if (u.write_bytes(&ev, EV) != EV)
		return -1;
	return qi.queue;
}

} // namespace

KTEST(snd_seq_client, open_modes)
{
	window w;
	// The addresses do not matter: the write is refused because of the open mode, before any
	// delivery.
	snd_seq_event ev = event(SND_SEQ_EVENT_NOTEON, addr(0, 0), addr(0, 0), SND_SEQ_QUEUE_DIRECT);
	{
		user ro(FMODE_READ);
		KT_ASSERT_EQ(ro.err, 0);
		KT_EXPECT_EQ(ro.write_bytes(&ev, EV), -ENXIO);
		KT_EXPECT_NOT_NULL(ro.client()->data.user.fifo);
		// Nothing to read yet, and the missing write mode keeps POLLOUT out, so the mask is empty.
		KT_EXPECT_EQ(snd_seq_f_ops.poll(&ro.f, nullptr), 0u);
	}
	{
		user wo(FMODE_WRITE);
		KT_ASSERT_EQ(wo.err, 0);
		KT_EXPECT_EQ(wo.read_bytes(EV), -ENXIO);
		// The FIFO belongs to the read side: a client opened for writing alone has none.
		KT_EXPECT_NULL(wo.client()->data.user.fifo);
		KT_EXPECT_EQ(snd_seq_f_ops.poll(&wo.f, nullptr), POLLOUT | POLLWRNORM);
		snd_seq_client_info ci{};
		ci.client = wo.number();
		KT_EXPECT_EQ(wo.ctl(SND_SEQ_IOCTL_GET_CLIENT_INFO, &ci), 0);
		KT_EXPECT_EQ(ci.type, SND_SEQ_USER_CLIENT);
		char name[16];
		// A client that never set a name carries one made from its number, "Client-128" for number
		// 128.
		snprintf(name, sizeof(name), "Client-%d", wo.number());
		KT_EXPECT_STREQ(ci.name, name);
	}
}

KTEST(snd_seq_client, the_65th_user_client_is_refused)
{
	static user *users[64];
	for (auto &u : users) {
		// Built by placement new in kmalloc memory, so each object later needs its destructor
		// called by hand before kfree.
		u = new (kmalloc(sizeof(user), GFP_KERNEL)) user(FMODE_WRITE);
		KT_EXPECT_EQ(u->err, 0);
	}
	// User clients are numbered upwards from 128: 64 of them take 128 to 191.
	KT_EXPECT_EQ(users[0]->number(), 128);
	KT_EXPECT_EQ(users[63]->number(), 191);
	{
		user one_more(FMODE_WRITE);
		KT_EXPECT_EQ(one_more.err, -ENOMEM);
	}
	// The destructor closes the client and frees its number; kfree alone would leave the slot
	// taken.
	users[5]->~user();
	kfree(users[5]);
	// The final loop skips null entries, so this one is not destroyed a second time.
	users[5] = nullptr;
	{
		user reuse(FMODE_WRITE);
		KT_EXPECT_EQ(reuse.err, 0);
		// The only free slot is the sixth, index 5: 128 + 5 = 133.
		KT_EXPECT_EQ(reuse.number(), 133);
	}
	for (auto &u : users) {
		if (u) {
			u->~user();
			kfree(u);
		}
	}
}

KTEST(snd_seq_client, write_stream_records)
{
	window w;
	user u;
	kclient k(1);
	int kp = k.attach(CAP_IN);
	int up = u.create_port(CAP_OUT);
	// The source client is left 0: the write fills in the writer's own number, as the check of
	// seen[0] shows.
	snd_seq_event ev[2] = {
		event(SND_SEQ_EVENT_NOTEON, addr(0, up), addr(k.number, kp), SND_SEQ_QUEUE_DIRECT),
		event(SND_SEQ_EVENT_SYSEX, addr(0, up), addr(k.number, kp), SND_SEQ_QUEUE_DIRECT),
	};
	// One byte less than the shortest record, so there is no whole event to take.
	KT_EXPECT_EQ(u.write_bytes(ev, 27), -EINVAL);
	/* The second is a variable type with fixed length: the first alone is taken. */
	KT_EXPECT_EQ(u.write_bytes(ev, 2 * EV), EV);
	// An error after a taken record does not undo it: the write returns the bytes consumed so far,
	// and the error code appears only when the first record fails.
	KT_EXPECT_EQ(k.nseen, 1);
	KT_EXPECT_EQ(k.seen[0].source.client, u.number());

	/* A variable event whose data runs past the write: refused, nothing delivered. */
	ev[1].flags = SND_SEQ_EVENT_LENGTH_VARIABLE;
	ev[1].data.ext.len = 20;
	// In the write stream the data of a variable event follows its header directly, so this record
	// is EV + 20 bytes long. The ext pointer is not used here.
	u8 bytes[EV + 20];
	memcpy(bytes, &ev[1], EV);
	memset(bytes + EV, 0x42, 20);
	// One byte short of the announced 20.
	KT_EXPECT_EQ(u.write_bytes(bytes, EV + 19), -EINVAL);
	KT_EXPECT_EQ(k.nseen, 1);
	KT_EXPECT_EQ(u.write_bytes(bytes, EV + 20), EV + 20);
	KT_ASSERT_EQ(k.nseen, 2);
	// The upper bits of len hold flags about how the data is stored; the mask leaves the length
	// alone.
	KT_EXPECT_EQ(k.seen[1].data.ext.len & SND_SEQ_EXT_MASK, 20u);

	/* Reserved types, and the none type that is consumed without effect. */
	ev[0].type = SND_SEQ_EVENT_KERNEL_ERROR;
	KT_EXPECT_EQ(u.write_bytes(ev, EV), -EINVAL);
	ev[0].type = SND_SEQ_EVENT_NONE;
	KT_EXPECT_EQ(u.write_bytes(ev, EV), EV);
	KT_EXPECT_EQ(k.nseen, 2);
}

KTEST(snd_seq_client, note_expanded_on_a_queue)
{
	window w;
	user u;
	kclient k(1);
	int kp = k.attach(CAP_IN);
	int up = u.create_port(CAP_OUT);
	snd_seq_event note = event(SND_SEQ_EVENT_NOTE, addr(0, up), addr(k.number, kp), SND_SEQ_QUEUE_DIRECT);
	// Channel 3, note 60, velocity 100, release velocity 33, duration 4 ticks.
	note.data.note = { 3, 60, 100, 33, 4 };
	// A NOTE becomes a note-on now and a note-off later, and only a queue can hold the second, so
	// direct delivery is refused.
	KT_EXPECT_EQ(u.write_bytes(&note, EV), -EINVAL);

	int q = start_queue(u);
	KT_ASSERT_GE(q, 0);
	note.queue = q;
	// Relative time counts from the queue's position at the write, so the time that has passed
	// since start_queue() does not matter.
	note.flags = SND_SEQ_TIME_MODE_REL;
	note.time.tick = 2;
	KT_ASSERT_EQ(u.write_bytes(&note, EV), EV);
	KT_EXPECT_EQ(k.nseen, 0);
	// The note-on falls due 2 ticks after the write and the note-off 4 ticks later, so 6 ticks,
	// some 31 ms, must pass; 60 ms leaves a margin.
	let_pass(60); /* 6 ticks of 5.2 ms and more */
	KT_ASSERT_EQ(k.nseen, 2);
	KT_EXPECT_EQ(k.seen[0].type, SND_SEQ_EVENT_NOTEON);
	KT_EXPECT_EQ(k.seen[0].data.note.velocity, 100);
	KT_EXPECT_EQ(k.seen[1].type, SND_SEQ_EVENT_NOTEOFF);
	KT_EXPECT_EQ(k.seen[1].data.note.velocity, 33);
	KT_EXPECT_TRUE(k.seen[1].flags & SND_SEQ_PRIORITY_HIGH);
	// Only the distance is fixed, by the duration; the absolute ticks depend on when the write
	// happened.
	KT_EXPECT_EQ(k.seen[1].time.tick - k.seen[0].time.tick, 4u);
}

KTEST(snd_seq_client, ten_hops_end_the_chain)
{
	// The lambda captures nothing, so that it converts to a plain function pointer; its counter is
	// therefore static and must be reset for each run, and the client comes in through priv.
	static int calls;
	calls = 0;
	kclient k(1);
	// Each delivery sends the event back to the port it came to, handing on the hop count it was
	// given. Passing a constant instead would make the recursion endless.
	k.cb.event_input = [](snd_seq_event *ev, int, void *priv, int atomic, int hop) {
		calls++;
		return snd_seq_kernel_client_dispatch(static_cast<kclient *>(priv)->number, ev, atomic, hop);
	};
	int kp = k.attach(CAP_IN);
	snd_seq_event ev = event(SND_SEQ_EVENT_CONTROLLER, addr(0, kp), addr(k.number, kp), SND_SEQ_QUEUE_DIRECT);
	// The error of the innermost dispatch comes back out through every callback's return value.
	KT_EXPECT_EQ(snd_seq_kernel_client_dispatch(k.number, &ev, 0, 0), -EMLINK);
	// The test's own dispatch and one from each of the nine callbacks make ten; the tenth is
	// refused before it reaches the callback.
	KT_EXPECT_EQ(calls, 9);
}

KTEST(snd_seq_client, failed_queued_delivery_bounces)
{
	window w;
	kclient k(1);
	// A delivery to this port fails with EPERM, which is the error the bounce must carry.
	int ro = k.attach(CAP_OUT); /* no write capability */
	static constexpr bool bounces[] = { true, false };
	for (bool bounce : bounces) {
		user u;
		int up = u.create_port(CAP_IN | CAP_OUT);
		snd_seq_client_info ci{};
		ci.client = u.number();
		// The current info is read first so that setting it back changes the filter and nothing
		// else.
		KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_GET_CLIENT_INFO, &ci), 0);
		ci.filter = bounce ? SND_SEQ_FILTER_BOUNCE : 0;
		KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_INFO, &ci), 0);
		snd_seq_queue_info qi{};
		KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_CREATE_QUEUE, &qi), 0);
		/* Due at once: tick 0 on a fresh queue. */
		snd_seq_event ev = event(SND_SEQ_EVENT_NOTEON, addr(0, up), addr(k.number, ro), qi.queue);
		// The write succeeds although the delivery fails: once an event is queued, its writer can
		// learn of the failure only from a bounce.
		KT_ASSERT_EQ(u.write_bytes(&ev, EV), EV);
		// Cleared so that the written event, if still in the buffer, cannot pass for a bounce.
		memset(ubuf, 0, EV);
		long got = u.read_bytes(EV);
		if (!bounce) {
			KT_EXPECT_EQ(got, -EAGAIN);
			continue;
		}
		KT_ASSERT_EQ(got, EV);
		auto *b = reinterpret_cast<snd_seq_event *>(ubuf);
		KT_EXPECT_EQ(b->type, SND_SEQ_EVENT_KERNEL_ERROR);
		KT_EXPECT_EQ(b->queue, SND_SEQ_QUEUE_DIRECT);
		KT_EXPECT_EQ(b->source.client, 0);
		KT_EXPECT_EQ(b->source.port, 1);
		KT_EXPECT_EQ(b->dest.client, u.number());
		KT_EXPECT_EQ(b->dest.port, up);
		// The bounce comes from the system client's port 1 and goes to the sender; the quoted
		// origin is the address that could not be reached, not the sender's.
		KT_EXPECT_EQ(b->data.quote.origin.client, k.number);
		KT_EXPECT_EQ(b->data.quote.origin.port, ro);
		// The error is quoted as a positive number.
		KT_EXPECT_EQ(b->data.quote.value, EPERM);
		KT_EXPECT_NULL(b->data.quote.event); /* no kernel address reaches the reader */
	}
	KT_EXPECT_EQ(k.nseen, 0);
}

KTEST(snd_seq_client, variable_event_read_needs_room_for_its_data)
{
	window w;
	user u(FMODE_READ);
	int up = u.create_port(CAP_IN);
	kclient k(1);
	int kp = k.attach(CAP_OUT);
	// Nine letters and the terminating null make the 10 bytes.
	static char data[10] = "abcdefghi";
	snd_seq_event ev = event(SND_SEQ_EVENT_SYSEX, addr(k.number, kp), addr(u.number(), up), 0);
	ev.flags = SND_SEQ_EVENT_LENGTH_VARIABLE;
	ev.data.ext.len = 10;
	ev.data.ext.ptr = data;
	KT_ASSERT_EQ(snd_seq_kernel_client_dispatch(k.number, &ev, 0, 0), 0);

	// There is room for the header but not for the data, so nothing is copied and the event stays
	// in the FIFO for the next read.
	KT_EXPECT_EQ(u.read_bytes(EV), -EAGAIN);
	// A filler other than zero, so that the null pointer checked below must have been written by
	// the read.
	memset(ubuf, 0x77, 2 * EV);
	// The data is padded to a whole number of records: 10 bytes take one more EV after the header,
	// and 2 * EV is returned although there was room for 3.
	KT_ASSERT_EQ(u.read_bytes(3 * EV), 2 * EV);
	auto *h = reinterpret_cast<snd_seq_event *>(ubuf);
	KT_EXPECT_EQ(h->type, SND_SEQ_EVENT_SYSEX);
	KT_EXPECT_EQ(h->data.ext.len, 10u);
	KT_EXPECT_NULL(h->data.ext.ptr);
	KT_EXPECT_MEMEQ(ubuf + EV, data, 10);
	KT_EXPECT_EQ(u.read_bytes(EV), -EAGAIN);

	/* An event larger than the whole FIFO is lost: the next read says so once, with the FIFO emptied. */
	snd_seq_client_pool p{};
	p.client = u.number();
	// A FIFO of one cell: the small event fills it, and the variable one, needing a cell for its
	// header and more for its data, could not fit even when it is empty.
	p.input_pool = 1;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_POOL, &p), 0);
	snd_seq_event small = event(SND_SEQ_EVENT_NOTEON, addr(k.number, kp), addr(u.number(), up), 0);
	KT_ASSERT_EQ(snd_seq_kernel_client_dispatch(k.number, &small, 0, 0), 0);
	KT_EXPECT_LT(snd_seq_kernel_client_dispatch(k.number, &ev, 0, 0), 0);
	KT_EXPECT_EQ(u.read_bytes(EV), -ENOSPC);
	// The small event is gone too: reporting the loss emptied the FIFO.
	KT_EXPECT_EQ(u.read_bytes(EV), -EAGAIN);
}

KTEST(snd_seq_client, announcements_of_clients)
{
	window w;
	user watcher(FMODE_READ | FMODE_WRITE);
	int wp = watcher.create_port(CAP_IN);
	snd_seq_port_subscribe s{};
	// Port 1 of client 0 is the system's announcement port; subscribing to it is what brings the
	// events in.
	s.sender = addr(0, 1);
	s.dest = addr(watcher.number(), wp);
	KT_ASSERT_EQ(watcher.ctl(SND_SEQ_IOCTL_SUBSCRIBE_PORT, &s), 0);
	// Kept outside the block, since the client must be gone again before its number is checked.
	int other_number;
	{
		user other(FMODE_WRITE);
		other_number = other.number();
	}
	/* Its own subscription is announced too. */
	KT_ASSERT_EQ(watcher.read_bytes(4 * EV), 3 * EV);
	auto *ev = reinterpret_cast<snd_seq_event *>(ubuf);
	KT_EXPECT_EQ(ev[0].type, SND_SEQ_EVENT_PORT_SUBSCRIBED);
	KT_EXPECT_EQ(ev[0].data.connect.dest.client, watcher.number());
	KT_EXPECT_EQ(ev[1].type, SND_SEQ_EVENT_CLIENT_START);
	KT_EXPECT_EQ(ev[1].data.addr.client, other_number);
	KT_EXPECT_EQ(ev[2].type, SND_SEQ_EVENT_CLIENT_EXIT);
	KT_EXPECT_EQ(ev[2].data.addr.client, other_number);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(ev[i].source.client, 0);
		KT_EXPECT_EQ(ev[i].source.port, 1);
	}
}

namespace {

// What a writer thread needs: the client and the number of bytes to write from ubuf. The tests
// keep it static, as the thread holds a pointer to it while they go on.
struct blocked_writer {
	user *u;
	long n;
};

// Calls the file operation itself, on events the test has already laid out in ubuf. The byte count
// or error becomes the thread's result.
long write_all(void *arg)
{
	auto *w = static_cast<blocked_writer *>(arg);
	return snd_seq_f_ops.write(&w->u->f, uaddr(), w->n, nullptr);
}

} // namespace

KTEST(snd_seq_client, pool_resized_under_a_blocked_writer)
{
	/* A writer waiting for cells holds nothing the resize needs, and finishes into the new pool. */
	window w;
	// Static storage with placement new: the destructor has to be called by hand at the end. The
	// false makes the file a blocking one, so that a full pool puts the writer to sleep instead of
	// failing the write.
	alignas(user) static u8 store[sizeof(user)];
	user &u = *new (store) user(FMODE_WRITE, false);
	KT_ASSERT_EQ(u.err, 0);
	kclient k(1);
	int kp = k.attach(CAP_IN);
	int up = u.create_port(CAP_OUT);
	snd_seq_client_pool p{};
	p.client = u.number();
	p.output_pool = 4;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_POOL, &p), 0);
	snd_seq_queue_info qi{};
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_CREATE_QUEUE, &qi), 0);

	auto *ev = reinterpret_cast<snd_seq_event *>(ubuf);
	for (int i = 0; i < 6; i++) {
		ev[i] = event(SND_SEQ_EVENT_NOTEON, addr(0, up), addr(k.number, kp), qi.queue);
		ev[i].time.tick = 1000 + i; /* the queue is not started: they wait */
	}
	static blocked_writer bw;
	bw = { &u, 6 * EV };
	sleept::thread *t = sleept::spawn(write_all, &bw);
	// Four events fill the pool and the fifth waits for a cell.
	KT_ASSERT_FALSE(t->done);
	snd_seq_queue_status st{};
	st.queue = qi.queue;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_STATUS, &st), 0);
	KT_EXPECT_EQ(st.events, 4);

	p.output_pool = 8;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_POOL, &p), 0);
	KT_EXPECT_EQ(p.output_pool, 8u);
	sleept::settle();
	KT_ASSERT_TRUE(t->done);
	// The full count, including the four events that were dropped: they had been accepted before
	// the resize.
	KT_EXPECT_EQ(t->result, 6 * EV);
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_STATUS, &st), 0);
	// Of the six events, 0 to 3 went with the old pool; 4 and 5 were written into the new one.
	KT_EXPECT_EQ(st.events, 2); /* the queued ones went with the old pool */
	KT_EXPECT_EQ(k.nseen, 0);
	u.~user();
}

// A fixed event takes one cell, one with 28 bytes of data two. First case: 4 of 5 events fill the
// pool, the fifth waits, the removal frees all 4, and one more is taken: 5 allocated, 1 in use,
// peak 4. Second case: two events take 4 of 5 cells and the third needs 2; after the removal it
// takes both: 6 allocated, 2 in use. Its peak of 4 shows that the free fifth cell was not held
// while waiting.
KTEST(snd_seq_client, blocked_writer_counts_each_cell_once)
{
	/* A writer that waits for room once: no failed allocation, and no cell of the waiting event counted twice. */
	static const struct {
		unsigned datalen; /* 0: fixed events */
		int pool, events;
		int success, in_use, peak;
	} cases[] = {
		{ 0, 4, 5, 5, 1, 4 },
		{ 28, 5, 3, 6, 2, 4 }, /* the third waits with one cell free: none taken meanwhile */
	};
	window w;
	for (const auto &c : cases) {
		// The same storage serves each round, so the client must be destroyed at the end of the
		// loop body before the next one is built in it.
		alignas(user) static u8 store[sizeof(user)];
		user &u = *new (store) user(FMODE_WRITE, false);
		KT_ASSERT_EQ(u.err, 0);
		kclient k(1);
		int kp = k.attach(CAP_IN);
		int up = u.create_port(CAP_OUT);
		snd_seq_client_pool p{};
		p.client = u.number();
		p.output_pool = c.pool;
		KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_POOL, &p), 0);
		snd_seq_queue_info qi{};
		KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_CREATE_QUEUE, &qi), 0);

		// Records lie end to end in the stream, header then data, so each starts a multiple of
		// this length into ubuf.
		long rec = EV + c.datalen;
		for (int i = 0; i < c.events; i++) {
			snd_seq_event ev = event(c.datalen ? SND_SEQ_EVENT_SYSEX : SND_SEQ_EVENT_NOTEON, addr(0, up),
						 addr(k.number, kp), qi.queue);
			ev.time.tick = 1000; /* the queue is not started: they wait */
			if (c.datalen) {
				ev.flags = SND_SEQ_EVENT_LENGTH_VARIABLE;
				ev.data.ext.len = c.datalen;
			}
			memcpy(ubuf + i * rec, &ev, EV);
			memset(ubuf + i * rec + EV, 0x5a, c.datalen);
		}
		static blocked_writer bw;
		bw = { &u, c.events * rec };
		sleept::thread *t = sleept::spawn(write_all, &bw);
		KT_ASSERT_FALSE(t->done);
		snd_seq_remove_events re{};
		re.remove_mode = SND_SEQ_REMOVE_OUTPUT; /* a request of the client while its writer waits */
		// Removing the queued events returns their cells to the pool, which is what lets the
		// writer go on.
		KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_REMOVE_EVENTS, &re), 0);
		sleept::settle();
		KT_ASSERT_TRUE(t->done);
		KT_EXPECT_EQ(t->result, c.events * rec);
		snd_seq_pool *pool = u.client()->pool;
		KT_EXPECT_EQ(pool->event_alloc_success, c.success);
		// Waiting for room does not count as a failed allocation.
		KT_EXPECT_EQ(pool->event_alloc_failures, 0);
		KT_EXPECT_EQ(pool->counter, c.in_use);
		KT_EXPECT_EQ(pool->max_used, c.peak);
		u.~user();
	}
}

KTEST(snd_seq_client, blocked_writer_interrupted_by_a_signal)
{
	window w;
	alignas(user) static u8 store[sizeof(user)];
	user &u = *new (store) user(FMODE_WRITE, false);
	KT_ASSERT_EQ(u.err, 0);
	kclient k(1);
	int kp = k.attach(CAP_IN);
	int up = u.create_port(CAP_OUT);
	snd_seq_client_pool p{};
	p.client = u.number();
	p.output_pool = 1;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_POOL, &p), 0);
	snd_seq_queue_info qi{};
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_CREATE_QUEUE, &qi), 0);
	snd_seq_event ev = event(SND_SEQ_EVENT_NOTEON, addr(0, up), addr(k.number, kp), qi.queue);
	ev.time.tick = 1000;
	KT_ASSERT_EQ(u.write_bytes(&ev, EV), EV); /* the pool's one cell */

	static blocked_writer bw;
	bw = { &u, EV };
	sleept::thread *t = sleept::spawn(write_all, &bw);
	KT_ASSERT_FALSE(t->done);
	sleept::signal(t);
	sleept::settle();
	KT_ASSERT_TRUE(t->done);
	// The only event of this write was not taken, so there is no partial count to return and the
	// signal's error comes through.
	KT_EXPECT_EQ(t->result, -ERESTARTSYS);
	snd_seq_pool *pool = u.client()->pool;
	// Only the first write's event is counted, and its cell is still in use: the interrupted wait
	// left no trace in the pool.
	KT_EXPECT_EQ(pool->event_alloc_success, 1);
	KT_EXPECT_EQ(pool->event_alloc_failures, 0);
	KT_EXPECT_EQ(pool->counter, 1);
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_GET_CLIENT_POOL, &p), 0); /* the mutex came back with the writer */
	u.~user();
}

namespace {

long read_one(void *arg)
{
	return snd_seq_f_ops.read(&static_cast<user *>(arg)->f, uaddr(), EV, nullptr);
}

} // namespace

KTEST(snd_seq_client, fifo_resized_under_a_waiting_reader)
{
	window w;
	alignas(user) static u8 store[sizeof(user)];
	user &u = *new (store) user(FMODE_READ | FMODE_WRITE, false);
	KT_ASSERT_EQ(u.err, 0);
	int up = u.create_port(CAP_IN);
	kclient k(1);
	int kp = k.attach(CAP_OUT);
	// The FIFO is empty and the file blocking, so the reader sleeps at once.
	sleept::thread *t = sleept::spawn(read_one, &u);
	KT_ASSERT_FALSE(t->done);

	snd_seq_client_pool p{};
	p.client = u.number();
	p.input_pool = 50;
	KT_EXPECT_EQ(u.ctl(SND_SEQ_IOCTL_SET_CLIENT_POOL, &p), 0);
	KT_EXPECT_EQ(p.input_pool, 50u);
	sleept::settle();
	// Replacing the FIFO does not end the read: the reader goes on waiting without an error or an
	// empty result.
	KT_EXPECT_FALSE(t->done);

	snd_seq_event ev = event(SND_SEQ_EVENT_CONTROLLER, addr(k.number, kp), addr(u.number(), up),
				 SND_SEQ_QUEUE_DIRECT);
	// A recognizable value, to show that the event read is the one sent after the resize.
	ev.data.control.value = 1234;
	KT_ASSERT_EQ(snd_seq_kernel_client_dispatch(k.number, &ev, 0, 0), 0);
	sleept::settle();
	// The event went into the new FIFO, so the reader must be waiting on that one and not on the
	// one it started with.
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, EV);
	KT_EXPECT_EQ(reinterpret_cast<snd_seq_event *>(ubuf)->data.control.value, 1234);
	u.~user();
}

KTEST(snd_seq_client, kernel_client_numbers_and_rules)
{
	snd_card *card;
	KT_ASSERT_EQ(snd_card_create(-1, "SeqNum", nullptr, 0, &card), 0);
	// Without a card the index is the client number itself, up to 15; with a card it is 0 to 3,
	// added to 16 + 4 * card number, so index 3 of card 0 gives 19. The order of the rows matters:
	// the last finds 15 taken by the third.
	struct {
		snd_card *card;
		int index, result;
	} cases[] = {
		{ nullptr, 16, -EINVAL }, { card, 4, -EINVAL }, { nullptr, 15, 15 },
		{ card, 3, 16 + 4 * card->number + 3 }, { nullptr, 15, -EBUSY },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(snd_seq_create_kernel_client(c.card, c.index, "n%d", c.index), c.result);
	snd_seq_client_info ci{};
	ci.client = 16 + 4 * card->number + 3;
	KT_EXPECT_EQ(snd_seq_kernel_client_ctl(15, SND_SEQ_IOCTL_GET_CLIENT_INFO, &ci), 0);
	KT_EXPECT_STREQ(ci.name, "n3");
	KT_EXPECT_EQ(snd_seq_delete_kernel_client(16 + 4 * card->number + 3), 0);
	KT_EXPECT_EQ(snd_seq_delete_kernel_client(16 + 4 * card->number + 3), -EINVAL);
	// One past the last user client number, 191, and so outside the table.
	KT_EXPECT_EQ(snd_seq_delete_kernel_client(192), -EINVAL);
	KT_EXPECT_EQ(snd_seq_kernel_client_ctl(14, SND_SEQ_IOCTL_GET_CLIENT_INFO, &ci), -ENXIO);

	snd_seq_event ev = event(SND_SEQ_EVENT_NONE, addr(0, 0), addr(15, 0), 0);
	KT_EXPECT_EQ(snd_seq_kernel_client_enqueue(15, &ev, 0, 0), 0);
	ev.type = SND_SEQ_EVENT_KERNEL_ERROR;
	KT_EXPECT_EQ(snd_seq_kernel_client_enqueue(15, &ev, 0, 0), -EINVAL);
	ev.type = SND_SEQ_EVENT_SYSEX; /* variable type, fixed length */
	KT_EXPECT_EQ(snd_seq_kernel_client_dispatch(15, &ev, 0, 0), -EINVAL);
	// A valid type again, so that the refusals below come from the client and the queue and not
	// from the event.
	ev.type = SND_SEQ_EVENT_NOTEON;
	ev.queue = 0; /* the dispatch made it direct */
	KT_EXPECT_EQ(snd_seq_kernel_client_enqueue(14, &ev, 0, 0), -EINVAL); /* no such client */
	KT_EXPECT_EQ(snd_seq_kernel_client_enqueue(15, &ev, 0, 0), -EINVAL); /* not a user of queue 0 */
	// Nonzero means ready to write: without a pool there is nothing to wait for.
	KT_EXPECT_EQ(snd_seq_kernel_client_write_poll(15, nullptr, nullptr), 1); /* no pool yet */
	KT_EXPECT_EQ(snd_seq_kernel_client_write_poll(14, nullptr, nullptr), -ENXIO);
	KT_EXPECT_EQ(snd_seq_delete_kernel_client(15), 0);
	KT_EXPECT_EQ(snd_card_free(card), 0);
}

KTEST(snd_seq_client, kernel_client_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(snd_seq_create_kernel_client),	  OFFERED(snd_seq_delete_kernel_client),
		OFFERED(snd_seq_kernel_client_enqueue),	  OFFERED(snd_seq_kernel_client_enqueue_blocking),
		OFFERED(snd_seq_kernel_client_dispatch),  OFFERED(snd_seq_kernel_client_ctl),
		OFFERED(snd_seq_kernel_client_write_poll), OFFERED(snd_seq_set_queue_tempo),
	};
	// The result names the symbols that are not exported; an empty string means that all are.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(snd_seq_client, time_stamps_of_ports_and_subscriptions)
{
	window w;
	user u;
	kclient k(1);
	int up = u.create_port(CAP_OUT | CAP_IN);
	int q = start_queue(u);
	KT_ASSERT_GE(q, 0);
	let_pass(30);
	/* A port stamping with the queue's ticks, and a subscription stamping in real time. */
	snd_seq_port_info pi{};
	// The port is created by request here because its stamping flag and queue have to be set along
	// with its capability.
	pi.addr = addr(k.number, 0);
	pi.capability = CAP_IN;
	pi.kernel = &k.cb;
	pi.flags = SND_SEQ_PORT_FLG_TIMESTAMP;
	pi.time_queue = q;
	KT_ASSERT_EQ(k.ctl(SND_SEQ_IOCTL_CREATE_PORT, &pi), 0);
	// The port number was chosen by the request and written back.
	int stamped = pi.addr.port;
	// This port does not stamp by itself, so a time stamp on what it receives can only come from
	// the subscription.
	int plain = k.attach(CAP_IN);
	snd_seq_port_subscribe s{};
	s.sender = addr(u.number(), up);
	s.dest = addr(k.number, plain);
	s.flags = SND_SEQ_PORT_SUBS_TIMESTAMP | SND_SEQ_PORT_SUBS_TIME_REAL;
	s.queue = q;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SUBSCRIBE_PORT, &s), 0);

	snd_seq_event ev[2] = {
		event(SND_SEQ_EVENT_NOTEON, addr(0, up), addr(k.number, stamped), SND_SEQ_QUEUE_DIRECT),
		event(SND_SEQ_EVENT_NOTEON, addr(0, up), addr(SND_SEQ_ADDRESS_SUBSCRIBERS, 0), SND_SEQ_QUEUE_DIRECT),
	};
	KT_ASSERT_EQ(u.write_bytes(ev, 2 * EV), 2 * EV);
	KT_ASSERT_EQ(k.nseen, 2);
	// The event was sent direct; the stamping put its queue in, so that the receiver knows whose
	// time it carries.
	KT_EXPECT_EQ(k.seen[0].queue, q);
	KT_EXPECT_EQ(k.seen[0].flags & SND_SEQ_TIME_STAMP_MASK, SND_SEQ_TIME_STAMP_TICK);
	// 30 / 5.2 gives 5 whole ticks; the bounds leave one tick below and two above for the sleep's
	// inaccuracy.
	KT_EXPECT_GE(k.seen[0].time.tick, 4u);   /* 30 ms at 5.2 ms a tick */
	KT_EXPECT_LE(k.seen[0].time.tick, 7u);
	KT_EXPECT_EQ(k.seen[1].flags & SND_SEQ_TIME_STAMP_MASK, SND_SEQ_TIME_STAMP_REAL);
	KT_EXPECT_EQ(k.seen[1].time.time.tv_sec, 0u);
	// The same 30 ms in nanoseconds, again with a margin for an early wakeup.
	KT_EXPECT_GE(k.seen[1].time.time.tv_nsec, 25000000u);
	KT_EXPECT_EQ(k.seen[1].dest.port, plain);

	/* Events removed by request before they fall due. */
	snd_seq_event later = event(SND_SEQ_EVENT_NOTEON, addr(0, up), addr(k.number, plain), q);
	later.flags = SND_SEQ_TIME_MODE_REL;
	// Over five seconds ahead, so the event cannot fall due on the running queue before it is
	// counted and removed.
	later.time.tick = 1000;
	KT_ASSERT_EQ(u.write_bytes(&later, EV), EV);
	snd_seq_queue_status st{};
	st.queue = q;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_STATUS, &st), 0);
	KT_EXPECT_EQ(st.events, 1);
	KT_EXPECT_EQ(st.running, 1);
	snd_seq_remove_events re{};
	re.remove_mode = SND_SEQ_REMOVE_OUTPUT;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_REMOVE_EVENTS, &re), 0);
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_GET_QUEUE_STATUS, &st), 0);
	KT_EXPECT_EQ(st.events, 0);
}
