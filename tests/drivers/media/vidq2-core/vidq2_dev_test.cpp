/*
 * Video device nodes: node numbers per type and minors from the node
 * table, the index among siblings, the file operations' defaults and
 * their answers after unregistration, the ioctl locking choices, the
 * sysfs attributes, and the priority counters.
 */
#include <qarno/poll.h>
#include "tests/drivers/media/vidq2-core/node_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using namespace vidqt;

namespace {

// A node whose record and file operations live inside the test's own storage. The release is the
// empty one, so unregistering frees nothing and a test may still read the number and minor
// afterwards.
struct plain_node {
	video_device vdev = {};
	vidq2_file_operations fops = {};
	// Returns the registration's own result. The release and the file operations are filled in on
	// each call, so a test that wants one of them missing has to call __video_register_device
	// itself.
	int reg(int type, int nr, device *parent = nullptr)
	{
		vdev.file_ops = &fops;
		vdev.release = video_device_release_empty;
		vdev.parent = parent;
		return __video_register_device(&vdev, type, nr, 1, nullptr);
	}
};

} // namespace

KTEST(vidq2_dev, node_numbers_are_per_type_and_minors_come_from_the_table)
{
	static plain_node v[4];
	// A wanted number of -1 takes the first free one, here 0. v[1] gets the 3 it asks for, v[2]
	// finds 3 taken and moves up to 4, and the radio node starts again at 0 because it counts
	// apart from the video nodes.
	KT_ASSERT_EQ(v[0].reg(VIDQ_NODE_VIDEO, -1), 0);
	KT_ASSERT_EQ(v[1].reg(VIDQ_NODE_VIDEO, 3), 0);
	KT_ASSERT_EQ(v[2].reg(VIDQ_NODE_VIDEO, 3), 0);
	KT_ASSERT_EQ(v[3].reg(VIDQ_NODE_RADIO, -1), 0);
	KT_EXPECT_EQ(v[0].vdev.number, 0);
	KT_EXPECT_EQ(v[1].vdev.number, 3);
	KT_EXPECT_EQ(v[2].vdev.number, 4); /* the next free one above the one asked for */
	KT_EXPECT_EQ(v[3].vdev.number, 0);
	KT_EXPECT_STREQ(dev_name(&v[3].vdev.dev), "radio0");
	KT_EXPECT_STREQ(dev_name(&v[2].vdev.dev), "video4");
	/* The minor is the first free table slot, whatever the number. */
	KT_EXPECT_EQ(v[3].vdev.minor, v[0].vdev.minor + 3);
	KT_EXPECT_EQ(v[3].vdev.dev.devt, MKDEV(81, (unsigned)v[3].vdev.minor));
	for (plain_node &p : v)
		video_unregister_device(&p.vdev);
	/* Numbers and minors come back once released. */
	static plain_node again;
	KT_ASSERT_EQ(again.reg(VIDQ_NODE_VIDEO, -1), 0);
	KT_EXPECT_EQ(again.vdev.number, 0);
	// The first node's minor is still readable here because its record keeps the value after
	// unregistration.
	KT_EXPECT_EQ(again.vdev.minor, v[0].vdev.minor);
	video_unregister_device(&again.vdev);
}

KTEST(vidq2_dev, a_wanted_number_falls_back_to_the_lowest_free_one_with_a_warning)
{
	static plain_node v[256];
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(v[i].reg(VIDQ_NODE_VBI, -1), 0);
	/* Take 3..255 so that nothing is free from 250 up. */
	for (int i = 3; i < 252; i++)
		KT_ASSERT_EQ(v[i].reg(VIDQ_NODE_VBI, i + 4), 0);
	// Number 1 becomes the lowest free one. The request for 250 finds nothing from 250 to 255,
	// starts over from the bottom and ends at 1, ahead of the free 3 to 6.
	video_unregister_device(&v[1].vdev);
	u64 mark = ring_mark();
	static plain_node late;
	KT_ASSERT_EQ(late.reg(VIDQ_NODE_VBI, 250), 0);
	KT_EXPECT_EQ(late.vdev.number, 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "__video_register_device: requested vbi250, got vbi1\n"));
	video_unregister_device(&late.vdev);
	for (int i = 0; i < 252; i++)
		video_unregister_device(&v[i].vdev);
}

KTEST(vidq2_dev, bad_registrations_fail_and_leave_minor_minus_one)
{
	kt_expect_warning("__video_register_device");
	plain_node p;
	// Filled in by hand, since reg() would supply the release whose absence is tested.
	p.vdev.file_ops = &p.fops;
	KT_EXPECT_EQ(__video_register_device(&p.vdev, VIDQ_NODE_VIDEO, -1, 1, nullptr), -EINVAL); /* no release */
	KT_EXPECT_EQ(p.vdev.minor, -1);
	u64 mark = ring_mark();
	// reg() has now set a release, so the unknown type is the only thing left to refuse. The same
	// record can be tried again after a failed registration.
	KT_EXPECT_EQ(p.reg(4, -1), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "__video_register_device called with unknown type: 4\n"));
	KT_EXPECT_EQ(p.vdev.minor, -1);
}

KTEST(vidq2_dev, siblings_get_the_lowest_free_index_and_orphans_index_zero)
{
	static device parent;
	device_initialize(&parent);
	dev_set_name(&parent, "capture-parent");
	// The parent is static, so its release has nothing to free.
	parent.release = [](device *) {};
	KT_ASSERT_EQ(device_add(&parent), 0);
	static plain_node a, b, c;
	KT_ASSERT_EQ(a.reg(VIDQ_NODE_VIDEO, -1, &parent), 0);
	KT_ASSERT_EQ(b.reg(VIDQ_NODE_VBI, -1, &parent), 0);
	KT_ASSERT_EQ(c.reg(VIDQ_NODE_VIDEO, -1), 0);
	// The index counts the nodes under one parent across types: the VBI node gets 1 although it is
	// the first of its type. c has the same type as a but no parent, so it does not count as a
	// sibling and gets 0.
	KT_EXPECT_EQ(a.vdev.index, 0);
	KT_EXPECT_EQ(b.vdev.index, 1);
	KT_EXPECT_EQ(c.vdev.index, 0);
	video_unregister_device(&a.vdev);
	video_unregister_device(&b.vdev);
	video_unregister_device(&c.vdev);
	device_unregister(&parent);
}

/* A registration that starts while another sleeps in its device registration must get its own minor. */
namespace {
plain_node racing_outer, racing_inner;
bool inner_done;
int inner_result;
// Runs as the class's uevent hook, in the middle of the outer node's device registration, and
// registers the second node from there. This gives the overlap of two registrations without a
// second thread.
int register_inside(device *, kobj_uevent_env *)
{
	if (!inner_done) {
		// Set before the nested registration, which raises a uevent of its own and comes back into
		// this hook. Set afterwards, the hook would call itself without end.
		inner_done = true;
		inner_result = racing_inner.reg(VIDQ_NODE_VIDEO, -1);
	}
	return 0;
}
} // namespace

KTEST(vidq2_dev, a_registration_during_another_gets_a_different_minor)
{
	video_class.dev_uevent = register_inside;
	int outer = racing_outer.reg(VIDQ_NODE_VIDEO, -1);
	// The class is shared by all video nodes, so the hook is taken out as soon as the call
	// returns, before any check.
	video_class.dev_uevent = nullptr;
	KT_ASSERT_EQ(outer, 0);
	KT_ASSERT_TRUE(inner_done);
	KT_ASSERT_EQ(inner_result, 0);
	KT_EXPECT_NE(racing_outer.vdev.minor, racing_inner.vdev.minor);
	// Looking both minors up shows that neither registration overwrote the other's table entry.
	KT_EXPECT_EQ(video_device_at((unsigned)racing_outer.vdev.minor), &racing_outer.vdev);
	KT_EXPECT_EQ(video_device_at((unsigned)racing_inner.vdev.minor), &racing_inner.vdev);
	video_unregister_device(&racing_inner.vdev);
	video_unregister_device(&racing_outer.vdev);
}

KTEST(vidq2_dev, file_operations_without_driver_slots_and_after_unregistration)
{
	bare_node n;
	// With the open and release slots empty, opening and closing the node still succeed.
	n.fops.unlocked_ioctl = nullptr;
	n.fops.open = nullptr;
	n.fops.release = nullptr;
	KT_ASSERT_EQ(n.register_node(), 0);
	file *f = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(f));
	char buf[4];
	KT_EXPECT_EQ(f->f_op->read(f, buf, sizeof(buf), &f->f_pos), -EINVAL);
	KT_EXPECT_EQ(f->f_op->mmap(f, nullptr), -ENODEV);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x45u);
	KT_EXPECT_EQ(ioctl(f, VIDIOC_QUERYCAP, buf), -ENOTTY); /* neither ioctl slot */

	// The slots are filled while the file is already open, and the next read reaches the new
	// function: the slots are looked up at each call, not copied at open.
	n.fops.poll = [](file *, poll_table *) -> unsigned { return POLLIN; };
	n.fops.read = [](file *, char *, size_t, loff_t *) -> ssize_t { return 1; };
	KT_EXPECT_EQ(f->f_op->read(f, buf, 1, &f->f_pos), 1);
	video_unregister_device(&n.vdev);
	// The node was unregistered directly, so the fixture's flag is brought into line by hand.
	n.registered = false;
	KT_EXPECT_EQ(f->f_op->read(f, buf, 1, &f->f_pos), -ENODEV);
	// The driver's poll slot is still set and would answer POLLIN, but once the node is
	// unregistered the slot is passed over and 0x18 is returned.
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x18u);
	/* The record is still in the table while this file holds the device, yet opening it fails. */
	KT_EXPECT_EQ(video_device_at((unsigned)n.vdev.minor), &n.vdev);
	KT_EXPECT_EQ(chardevt::open_error(open_minor(n, n.vdev.minor)), -ENODEV);
	// Closing the last file drops the last hold on the device, and only then does its table slot
	// become empty.
	chardevt::close(f);
	KT_EXPECT_NULL(video_device_at((unsigned)n.vdev.minor));
}

KTEST(vidq2_dev, opens_releases_and_reads_are_traced_at_any_debug_level)
{
	bare_node n;
	// A refused open is traced too, with the driver's error in brackets: -EIO prints as -5.
	n.fops.open = [](file *) { return -EIO; };
	KT_ASSERT_EQ(n.register_node(), 0);
	n.vdev.debug = 1;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(chardevt::open_error(n.open_node()), -EIO);
	char want[48];
	snprintf(want, sizeof(want), "video%u: open (-5)\n", n.vdev.number);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));

	/* The requested size is printed signed, as "%zd". */
	n.fops.open = nullptr;
	n.fops.read = [](file *, char *, size_t, loff_t *) -> ssize_t { return 1; };
	file *f = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(f));
	mark = ring_mark();
	// The stub never touches the buffer, so a null pointer will do. The size wraps to the largest
	// size_t, which "%zd" shows as -1, and the 1 in brackets is the stub's return value.
	KT_EXPECT_EQ(f->f_op->read(f, nullptr, (size_t)-1, &f->f_pos), 1);
	snprintf(want, sizeof(want), "video%u: read: -1 (1)\n", n.vdev.number);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	chardevt::close(f);
}

namespace {
mutex *seen_lock;
// Runs as the driver's ioctl handler, so it sees the locks as the caller holds them during the
// command. It leaves the result in seen_lock: null if neither is held, and the queue's lock if
// both are.
long record_lock(file *f, unsigned, unsigned long)
{
	seen_lock = nullptr;
	video_device *vdev = video_devdata(f);
	if (vdev->lock && mutex_is_locked(vdev->lock))
		seen_lock = vdev->lock;
	if (vdev->queue && mutex_is_locked(vdev->queue->lock))
		seen_lock = vdev->queue->lock;
	return 0;
}
} // namespace

KTEST(vidq2_dev, the_lock_of_a_command_is_chosen_by_its_number)
{
	static DEFINE_MUTEX(node_lock);
	static DEFINE_MUTEX(queue_lock);
	static vidq2_queue q = { &queue_lock };
	bare_node n;
	n.vdev.lock = &node_lock;
	n.vdev.queue = &q;
	n.fops.unlocked_ioctl = record_lock;
	KT_ASSERT_EQ(n.register_node(), 0);
	// The plain, non-atomic bit operation is enough because no file is open on the node yet.
	__set_bit(vidq_ioc_nr(VIDIOC_G_FMT), n.vdev.lockless_ioctls);
	file *f = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(f));
	struct {
		unsigned cmd;
		mutex *lock;
	} cases[] = {
		{ VIDIOC_QUERYCAP, &node_lock },
		{ VIDIOC_QBUF, &queue_lock },
		{ 0xc0005611, &queue_lock }, /* another size, same number as DQBUF */
		{ VIDIOC_G_FMT, nullptr },
		{ 0x8004567f, &node_lock }, /* number 127: past the table */
	};
	// The low byte of a command is its number. 0xc0005611 has 0x11, the same as DQBUF, so it takes
	// the queue's lock whatever its size field says, while 0x8004567f has 0x7f, or 127, and falls
	// back to the node's lock.
	for (auto &c : cases) {
		ioctl(f, c.cmd, nullptr);
		KT_EXPECT_EQ(seen_lock, c.lock);
	}
	chardevt::close(f);
}

namespace {
bool held_during_call;
long locked_slot(file *, unsigned, unsigned long)
{
	// This tells only that somebody holds the mutex, not who, so the answer means something only
	// while no other thread uses it.
	held_during_call = mutex_is_locked(&vidq2_ioctl_mutex);
	return 0;
}
} // namespace

KTEST(vidq2_dev, the_locked_slot_runs_under_the_shared_lock_except_for_dqbuf)
{
	bare_node n;
	// With unlocked_ioctl empty the call goes to the ioctl slot, which is the one wrapped in the
	// shared lock.
	n.fops.unlocked_ioctl = nullptr;
	n.fops.ioctl = locked_slot;
	KT_ASSERT_EQ(n.register_node(), 0);
	file *f = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(ioctl(f, VIDIOC_QUERYCAP, nullptr), 0);
	KT_EXPECT_TRUE(held_during_call);
	KT_EXPECT_EQ(ioctl(f, VIDIOC_DQBUF, nullptr), 0);
	KT_EXPECT_FALSE(held_during_call);
	/* Only the exact command: DQBUF's number with another size is serialised. */
	KT_EXPECT_EQ(ioctl(f, 0xc0485611, nullptr), 0);
	KT_EXPECT_TRUE(held_during_call);
	chardevt::close(f);
}

KTEST(vidq2_dev, sysfs_attributes_show_and_parse)
{
	bare_node n;
	KT_ASSERT_EQ(n.register_node(), 0);
	device_attribute *attrs = video_class.dev_attrs;
	char buf[64];
	// A show call returns the length without the terminator: four letters and the newline make 5.
	KT_EXPECT_EQ(attrs[0].show(&n.vdev.dev, &attrs[0], buf), 5);
	KT_EXPECT_STREQ(buf, "bare\n");
	// A store call returns the count it was given when the text parses. 300 shows that the level
	// is wider than a byte, and "0x10" is read as hexadecimal and gives 16.
	KT_EXPECT_EQ(attrs[1].store(&n.vdev.dev, &attrs[1], "300", 3), 3);
	KT_EXPECT_EQ(n.vdev.debug, 300);
	KT_EXPECT_EQ(attrs[1].store(&n.vdev.dev, &attrs[1], "0x10", 4), 4);
	KT_EXPECT_EQ(n.vdev.debug, 16);
	// 70000 does not fit in 16 bits. The store reports that and leaves the earlier 16 in place.
	KT_EXPECT_EQ(attrs[1].store(&n.vdev.dev, &attrs[1], "70000", 5), -ERANGE);
	KT_EXPECT_EQ(n.vdev.debug, 16);
	attrs[1].show(&n.vdev.dev, &attrs[1], buf);
	KT_EXPECT_STREQ(buf, "16\n");
	attrs[2].show(&n.vdev.dev, &attrs[2], buf);
	KT_EXPECT_STREQ(buf, "0\n");
	KT_EXPECT_STREQ(attrs[0].attr.name, "name");
	KT_EXPECT_EQ(attrs[1].attr.mode, 0644);
}

KTEST(vidq2_dev, priorities_count_handles_per_level)
{
	vidq2_prio_state s;
	vidq2_prio_init(&s);
	u32 a = 0, b = 0;
	KT_EXPECT_EQ(vidq2_prio_check(&s, 0), 0); /* nobody holds a level */
	// Only levels 1 to 3 can be asked for, so 0 and 4 mark the two ends of the refused range.
	KT_EXPECT_EQ(vidq2_prio_change(&s, &a, 0), -EINVAL);
	KT_EXPECT_EQ(vidq2_prio_change(&s, &a, 4), -EINVAL);
	// Opening moves a handle from 0 to the default level 2, so two opens give a count of 2 there.
	vidq2_prio_open(&s, &a);
	vidq2_prio_open(&s, &b);
	KT_EXPECT_EQ(s.prios[2], 2);
	// Changing to the level already held must leave the count alone, or later closes would no
	// longer balance it.
	KT_EXPECT_EQ(vidq2_prio_change(&s, &a, 2), 0);
	KT_EXPECT_EQ(s.prios[2], 2);
	// a moves from 2 to 3, which leaves one handle on each level. The highest level in use is now
	// 3, so b at 2 is refused while a at 3 passes.
	KT_EXPECT_EQ(vidq2_prio_change(&s, &a, 3), 0);
	KT_EXPECT_EQ(vidq2_prio_max(&s), 3u);
	KT_EXPECT_EQ(vidq2_prio_check(&s, b), -EBUSY);
	KT_EXPECT_EQ(vidq2_prio_check(&s, a), 0);
	// The close takes the level by value and lowers that level's count. With level 3 empty the
	// maximum falls back to 2 and b passes again.
	vidq2_prio_close(&s, a);
	KT_EXPECT_EQ(vidq2_prio_check(&s, b), 0);
	KT_EXPECT_EQ(vidq2_prio_max(&s), 2u);
}

// A driver built as a module can link only against exported symbols, so a call missing from this
// list could lose its export without this test failing.
KTEST(vidq2_dev, the_node_calls_are_exported_for_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(__video_register_device), OFFERED(video_unregister_device), OFFERED(video_device_alloc),
		OFFERED(video_device_release),	  OFFERED(video_device_release_empty), OFFERED(video_devdata),
		OFFERED(vidq2_prio_init),	  OFFERED(vidq2_prio_change),	       OFFERED(vidq2_prio_open),
		OFFERED(vidq2_prio_close),	  OFFERED(vidq2_prio_max),	       OFFERED(vidq2_prio_check),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
