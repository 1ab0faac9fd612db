/*
 * File handles and events: rings that drop their oldest event (replaced
 * or merged when the subscription can), sequences and pending counts,
 * subscriptions made twice or removed with waiting events, the
 * non-blocking dequeue, and the handle list.
 */
#include "tests/drivers/media/vidq2-core/node_fixture.h"
#include "tests/kernel/sleep_fixture.h"

using namespace vidqt;

namespace {

// A node and one handle on its list, for tests that call the event functions directly. The node is
// never registered, so nothing beyond its handle list is set up, and queueing through it reaches
// just the handles added here.
struct handle_on_node {
	video_device vdev = {};
	vidq2_fh fh = {};
	handle_on_node()
	{
		// The zeroed list head holds null pointers, and vidq2_fh_add links the handle into it, so
		// it must be initialised first.
		INIT_LIST_HEAD(&vdev.fh_list);
		vidq2_fh_init(&fh, &vdev);
		vidq2_fh_add(&fh);
	}
	~handle_on_node()
	{
		// Unlinking comes before the exit, because vidq2_fh_exit clears the handle's node pointer.
		vidq2_fh_del(&fh);
		vidq2_fh_exit(&fh);
	}
};

vidq2_event_subscription sub_of(u32 type, u32 id) { return { type, id, 0, {} }; }

vidq2_event event_of(u32 type, u32 id, u8 payload)
{
	vidq2_event ev = {};
	ev.type = type;
	ev.id = id;
	ev.u.data[0] = payload;
	return ev;
}

// Replace callback. Adding one lets a test tell a payload that went through the callback from one
// that was simply copied: a new event with 30 leaves 31.
void keep_newest_payload_plus_one(vidq2_event *old, const vidq2_event *new_ev)
{
	old->u.data[0] = (u8)(new_ev->u.data[0] + 1);
}

// Merge callback. The dropped event's byte goes into byte 1 of its successor, so the successor's
// own byte 0 stays checkable beside it.
void fold_into_next(const vidq2_event *old, vidq2_event *next) { next->u.data[1] |= old->u.data[0]; }

} // namespace

KTEST(vidq2_event, a_full_ring_drops_its_oldest_event_and_sequences_show_the_gap)
{
	handle_on_node h;
	vidq2_event_subscription s = sub_of(VIDQ2_EVENT_EOS, 0);
	KT_ASSERT_EQ(vidq2_event_subscribe(&h.fh, &s, 2, nullptr), 0);
	for (u8 i = 1; i <= 3; i++) {
		vidq2_event ev = event_of(VIDQ2_EVENT_EOS, 0, i);
		// This queues through the node, which must find the handle on its list; the other loops
		// name the handle directly.
		vidq2_event_queue(&h.vdev, &ev);
	}
	KT_EXPECT_EQ(vidq2_event_pending(&h.fh), 2u);
	vidq2_event got;
	KT_ASSERT_EQ(vidq2_event_dequeue(&h.fh, &got, true), 0);
	// Payload 1 was dropped for payload 3 in the two-slot ring. Numbering starts at 0 and the
	// dropped event had used it, so the first event read carries 1. The pending field counts what
	// is left after this dequeue, not before it.
	KT_EXPECT_EQ(got.u.data[0], 2);
	KT_EXPECT_EQ(got.sequence, 1u);
	KT_EXPECT_EQ(got.pending, 1u);
	KT_ASSERT_EQ(vidq2_event_dequeue(&h.fh, &got, true), 0);
	KT_EXPECT_EQ(got.u.data[0], 3);
	KT_EXPECT_EQ(got.sequence, 2u);
	KT_EXPECT_EQ(got.pending, 0u);
	KT_EXPECT_EQ(vidq2_event_dequeue(&h.fh, &got, true), -ENOENT);
	/* Events nobody subscribed to are not recorded, and do not count in the sequence. */
	vidq2_event other = event_of(VIDQ2_EVENT_VSYNC, 0, 9);
	vidq2_event_queue_fh(&h.fh, &other);
	vidq2_event again = event_of(VIDQ2_EVENT_EOS, 0, 4);
	vidq2_event_queue_fh(&h.fh, &again);
	KT_ASSERT_EQ(vidq2_event_dequeue(&h.fh, &got, true), 0);
	KT_EXPECT_EQ(got.sequence, 3u);
}

// Both rings overflow, each with its own callback set. The handle numbers events across its
// subscriptions, so the order of the dequeues shows where a replaced event ends up among the
// others.
KTEST(vidq2_event, one_slot_rings_replace_and_longer_rings_merge)
{
	handle_on_node h;
	static const vidq2_subscribed_event_ops replace_ops = { nullptr, nullptr, keep_newest_payload_plus_one, nullptr };
	static const vidq2_subscribed_event_ops merge_ops = { nullptr, nullptr, nullptr, fold_into_next };
	vidq2_event_subscription one = sub_of(VIDQ2_EVENT_CTRL, 7), two = sub_of(VIDQ2_EVENT_CTRL, 8);
	KT_ASSERT_EQ(vidq2_event_subscribe(&h.fh, &one, 1, &replace_ops), 0);
	KT_ASSERT_EQ(vidq2_event_subscribe(&h.fh, &two, 2, &merge_ops), 0);
	for (u8 i = 1; i <= 3; i++) {
		// Sequences alternate between the ids: id 7 gets 0, 2, 4 with payloads 10, 20, 30, and id
		// 8 gets 1, 3, 5 with payloads 1, 2, 3. One slot and two slots leave three events pending.
		vidq2_event a = event_of(VIDQ2_EVENT_CTRL, 7, (u8)(10 * i)), b = event_of(VIDQ2_EVENT_CTRL, 8, i);
		vidq2_event_queue_fh(&h.fh, &a);
		vidq2_event_queue_fh(&h.fh, &b);
	}
	KT_EXPECT_EQ(vidq2_event_pending(&h.fh), 3u);
	vidq2_event got;
	KT_ASSERT_EQ(vidq2_event_dequeue(&h.fh, &got, true), 0);
	// Sequences 3, 4 and 5 survive. Id 7 has an older event than id 8 at first, but each
	// replacement moves it to the back of the queue, so id 8 comes out first.
	KT_EXPECT_EQ(got.id, 8u);
	KT_EXPECT_EQ(got.u.data[0], 2);
	KT_EXPECT_EQ(got.u.data[1], 1); /* the dropped first event folded in */
	KT_ASSERT_EQ(vidq2_event_dequeue(&h.fh, &got, true), 0);
	KT_EXPECT_EQ(got.id, 7u);
	KT_EXPECT_EQ(got.u.data[0], 31); /* derived by replace, not copied */
	KT_EXPECT_EQ(got.sequence, 4u);
	KT_ASSERT_EQ(vidq2_event_dequeue(&h.fh, &got, true), 0);
	KT_EXPECT_EQ(got.id, 8u);
	KT_EXPECT_EQ(got.u.data[0], 3);
}

KTEST(vidq2_event, subscriptions_twice_removed_or_of_type_zero)
{
	handle_on_node h;
	vidq2_event_subscription s = sub_of(VIDQ2_EVENT_EOS, 0), all = sub_of(VIDQ2_EVENT_ALL, 0);
	// The catch-all type works for unsubscribing only; a subscription has to name a real type.
	KT_EXPECT_EQ(vidq2_event_subscribe(&h.fh, &all, 1, nullptr), -EINVAL);
	KT_ASSERT_EQ(vidq2_event_subscribe(&h.fh, &s, 1, nullptr), 0);
	KT_EXPECT_EQ(vidq2_event_subscribe(&h.fh, &s, 4, nullptr), 0); /* keeps the first ring */
	for (u8 i = 0; i < 3; i++) {
		vidq2_event ev = event_of(VIDQ2_EVENT_EOS, 0, i);
		vidq2_event_queue_fh(&h.fh, &ev);
	}
	// Three events leave one pending because the ring still has one slot; had the second call
	// resized it to four, all three would wait.
	KT_EXPECT_EQ(vidq2_event_pending(&h.fh), 1u);
	KT_EXPECT_EQ(vidq2_event_unsubscribe(&h.fh, &s), 0);
	// Unsubscribing also takes the waiting events out of the count, so a later dequeue finds
	// nothing.
	KT_EXPECT_EQ(vidq2_event_pending(&h.fh), 0u);
	vidq2_event got;
	KT_EXPECT_EQ(vidq2_event_dequeue(&h.fh, &got, true), -ENOENT);
	KT_EXPECT_EQ(vidq2_event_unsubscribe(&h.fh, &s), 0); /* not subscribed: still 0 */
	KT_ASSERT_EQ(vidq2_event_subscribe(&h.fh, &s, 1, nullptr), 0);
	// Unsubscribing with the catch-all type empties the list without naming the EOS subscription.
	KT_EXPECT_EQ(vidq2_event_unsubscribe(&h.fh, &all), 0);
	KT_EXPECT_TRUE(list_empty(&h.fh.subscribed));
}

namespace {
// Nothing resets these counts, so the exact values expected below depend on a single test using
// them, once.
int add_calls, del_calls;
int failing_add(vidq2_subscribed_event *, unsigned)
{
	add_calls++;
	return -ENOSPC;
}
void counting_del(vidq2_subscribed_event *) { del_calls++; }
} // namespace

KTEST(vidq2_event, a_failing_add_removes_the_subscription_without_del)
{
	handle_on_node h;
	static const vidq2_subscribed_event_ops ops = { failing_add, counting_del, nullptr, nullptr };
	vidq2_event_subscription s = sub_of(VIDQ2_EVENT_CTRL, 1);
	// The add callback's own error code reaches the subscriber unchanged. Since add never
	// succeeded, there is nothing for del to undo, yet the entry must still leave the list.
	KT_EXPECT_EQ(vidq2_event_subscribe(&h.fh, &s, 1, &ops), -ENOSPC);
	KT_EXPECT_EQ(add_calls, 1);
	KT_EXPECT_EQ(del_calls, 0);
	KT_EXPECT_TRUE(list_empty(&h.fh.subscribed));
}

KTEST(vidq2_event, handles_on_the_node_list)
{
	handle_on_node h;
	KT_EXPECT_TRUE(vidq2_fh_is_singular(&h.fh));
	vidq2_fh second = {};
	vidq2_fh_init(&second, &h.vdev);
	vidq2_fh_add(&second);
	KT_EXPECT_FALSE(vidq2_fh_is_singular(&h.fh));
	vidq2_fh_del(&second);
	KT_EXPECT_TRUE(vidq2_fh_is_singular(&h.fh));
	// Initialised for the node but no longer linked, the second handle does not count as the
	// single one, although the list does hold exactly one.
	KT_EXPECT_FALSE(vidq2_fh_is_singular(&second));
	vidq2_fh_exit(&second);
	vidq2_fh_exit(&second); /* twice is harmless */
	KT_EXPECT_NULL(second.node);
	KT_EXPECT_FALSE(vidq2_fh_is_singular(nullptr));
}

KTEST(vidq2_event, dqevent_on_a_non_blocking_file_with_nothing_waiting)
{
	model_node n;
	KT_ASSERT_EQ(n.err, 0);
	// Without O_NONBLOCK the dequeue would sleep until an event came, and this test has no one to
	// send it.
	file *f = n.open_node(O_RDWR | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(f));
	static vidq2_event ev;
	KT_EXPECT_EQ(ioctl(f, VIDIOC_DQEVENT, &ev), -ENOENT);
	chardevt::close(f);
}

namespace {
// Shared between the test and its thread: the test sets the file before spawning, and reads the
// event only once the thread is done.
file *waiting_file;
vidq2_event waited;
long dqevent_thread(void *)
{
	// The event is copied to a kernel address, so the thread raises its own address limit before
	// the ioctl.
	set_addr_limit(KERNEL_ADDR_LIMIT);
	return ioctl(waiting_file, VIDIOC_DQEVENT, &waited);
}
} // namespace

KTEST(vidq2_event, a_blocking_dqevent_lets_other_ioctls_of_the_node_run)
{
	model_node n;
	KT_ASSERT_EQ(n.err, 0);
	file *waiter = n.open_node(), *setter = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(waiter));
	KT_ASSERT_FALSE(IS_ERR(setter));
	static vidq2_event_subscription s = { VIDQ2_EVENT_CTRL, VIDQ2_CID_BRIGHTNESS, 0, {} };
	KT_ASSERT_EQ(ioctl(waiter, VIDIOC_SUBSCRIBE_EVENT, &s), 0);
	waiting_file = waiter;
	sleept::thread *t = sleept::spawn(dqevent_thread);
	KT_ASSERT_NOT_NULL(t);
	// The thread must still be inside the ioctl here, otherwise the check of the lock proves
	// nothing about a sleeping waiter.
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_FALSE(mutex_is_locked(&n.m->lock)); /* the sleeper let the node's lock go */
	static vidq2_control c = { VIDQ2_CID_BRIGHTNESS, 10 };
	// Brightness starts at 128, so setting 10 is a real change. It is made through the other
	// handle, and the event goes to the waiter, which subscribed.
	KT_ASSERT_EQ(ioctl(setter, VIDIOC_S_CTRL, &c), 0);
	// Gives the woken thread the chance to finish before its result is looked at.
	sleept::settle();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0);
	KT_EXPECT_EQ(waited.id, VIDQ2_CID_BRIGHTNESS);
	KT_EXPECT_EQ(waited.u.ctrl.value, 10);
	chardevt::close(setter);
	chardevt::close(waiter);
}
