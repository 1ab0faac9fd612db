/*
 * Driver instances and sub-devices: names, the reference the nodes hold,
 * sub-device registration and its failures, sub-device nodes (also the
 * clean-up when one of them cannot be made) and their dispatcher.
 */
#include <qarno/module.h>
#include <qarno/poll.h>
#include "tests/drivers/media/vidq2-core/node_fixture.h"
#include "tests/drivers/i2c/eeprom_model.h"
#include "tests/ktest/log_text.h"

using namespace vidqt;

namespace {

int releases;
void count_release(vidq2_device *) { releases++; }

// An instance without a parent device, registered for as long as the object lives. The name is
// copied in before registration because there is no parent to derive one from.
struct instance {
	vidq2_device v = {};
	instance(const char *name)
	{
		strlcpy(v.name, name, sizeof(v.name));
		v.release = count_release;
		vidq2_device_register(nullptr, &v);
	}
	~instance() { vidq2_device_unregister(&v); }
};

const vidq2_subdev_ops no_ops = {};

// A sub-device that is set up but not registered. Name and flags are written after
// vidq2_subdev_init so that nothing the init call stores there can replace them.
struct chip {
	vidq2_subdev sd = {};
	chip(const char *name, u32 flags = 0, const vidq2_subdev_ops *ops = &no_ops)
	{
		vidq2_subdev_init(&sd, ops);
		strlcpy(sd.name, name, sizeof(sd.name));
		sd.flags = flags;
	}
};

} // namespace

KTEST(vidq2_device, names_from_a_base_and_an_instance_counter)
{
	vidq2_device v = {};
	int counter = 0;
	// The call returns the instance number it used and moves the counter on: 0 is returned and the
	// counter becomes 1.
	KT_EXPECT_EQ(vidq2_device_set_name(&v, "cap", &counter), 0);
	KT_EXPECT_STREQ(v.name, "cap0");
	KT_EXPECT_EQ(counter, 1);
	// A base that ends in a digit gets a dash before the number, so that instance 1 of saa7134
	// does not read as saa71341.
	KT_EXPECT_EQ(vidq2_device_set_name(&v, "saa7134", &counter), 1);
	KT_EXPECT_STREQ(v.name, "saa7134-1");
}

KTEST(vidq2_device, a_parent_names_an_unnamed_instance_and_gets_it_as_driver_data)
{
	static device_driver drv = {};
	drv.name = "a-bridge-driver-with-a-long-name";
	static device parent;
	device_initialize(&parent);
	dev_set_name(&parent, "usb-1.2");
	parent.driver = &drv;
	vidq2_device v = {};
	KT_ASSERT_EQ(vidq2_device_register(&parent, &v), 0);
	// The name is the driver's name, a space and the device's name. The driver's 32 characters and
	// the space leave room for only the first two of "usb-1.2".
	KT_EXPECT_STREQ(v.name, "a-bridge-driver-with-a-long-name us"); /* 35 characters */
	KT_EXPECT_EQ(dev_get_drvdata(&parent), &v);
	// Disconnecting clears the link in both directions: the parent's driver data and the
	// instance's pointer to the parent.
	vidq2_device_disconnect(&v);
	KT_EXPECT_NULL(dev_get_drvdata(&parent));
	KT_EXPECT_NULL(v.dev);
	KT_EXPECT_EQ(vidq2_device_register(nullptr, nullptr), -EINVAL);
}

KTEST(vidq2_device, nodes_hold_the_instance_until_their_release)
{
	releases = 0;
	{
		instance i("holder");
		bare_node n;
		n.vdev.vidq2_dev = &i.v;
		KT_ASSERT_EQ(n.register_node(), 0);
		// One reference belongs to the instance itself and one to the registered node.
		KT_EXPECT_EQ(i.v.ref, 2);
		// The node was given no priority state of its own, so it shares the instance's.
		KT_EXPECT_EQ(n.vdev.prio, &i.v.prio);
		video_unregister_device(&n.vdev);
		n.registered = false;
		KT_EXPECT_EQ(i.v.ref, 1);
		// This drops the last reference, so the release runs here and the call returns 1.
		KT_EXPECT_EQ(vidq2_device_put(&i.v), 1);
	}
	// Checked after the block so that the destructor's unregistration is covered as well: it must
	// not bring about a second release.
	KT_EXPECT_EQ(releases, 1);
}

namespace {
int registered_result, unregistered_calls;
// The test picks the answer through registered_result, so one table serves both the failing and
// the successful registration.
int registered_op(vidq2_subdev *) { return registered_result; }
void unregistered_op(vidq2_subdev *) { unregistered_calls++; }
const vidq2_subdev_internal_ops internal = { registered_op, unregistered_op, nullptr, nullptr };
} // namespace

KTEST(vidq2_device, sub_device_registration_and_its_refusals)
{
	instance i("bridge");
	chip unnamed("");
	KT_EXPECT_EQ(vidq2_device_register_subdev(&i.v, &unnamed.sd), -EINVAL);
	KT_EXPECT_EQ(vidq2_device_register_subdev(nullptr, &unnamed.sd), -EINVAL);
	chip c("tuner");
	c.sd.internal_ops = &internal;
	registered_result = -EIO;
	// When the sub-device's own registered call fails, its error is passed on and the sub-device
	// is left unattached: no instance pointer and no list entry.
	KT_EXPECT_EQ(vidq2_device_register_subdev(&i.v, &c.sd), -EIO);
	KT_EXPECT_NULL(c.sd.vidq2_dev);
	KT_EXPECT_TRUE(list_empty(&i.v.subdevs));
	registered_result = 0;
	KT_ASSERT_EQ(vidq2_device_register_subdev(&i.v, &c.sd), 0);
	KT_EXPECT_EQ(c.sd.vidq2_dev, &i.v);
	unregistered_calls = 0;
	vidq2_device_unregister_subdev(&c.sd);
	KT_EXPECT_NULL(c.sd.vidq2_dev);
	KT_EXPECT_TRUE(list_empty(&i.v.subdevs));
	KT_EXPECT_EQ(unregistered_calls, 1);

	/* Controls that cannot join the instance's handler undo the registered call. */
	static vidq2_ctrl_handler mine, theirs;
	vidq2_ctrl_handler_init(&mine, 1);
	vidq2_ctrl_handler_init(&theirs, 1);
	vidq2_ctrl_new_std(&theirs, nullptr, VIDQ2_CID_VOLUME, 0, 10, 1, 4);
	// The instance's handler is put into an error state beforehand, so adding the sub-device's
	// volume control to it fails with that error. By then registered_op has already succeeded,
	// which is why unregistered_op must run once.
	mine.error = -ENOMEM;
	i.v.ctrl_handler = &mine;
	c.sd.ctrl_handler = &theirs;
	unregistered_calls = 0;
	KT_EXPECT_EQ(vidq2_device_register_subdev(&i.v, &c.sd), -ENOMEM);
	KT_EXPECT_EQ(unregistered_calls, 1);
	KT_EXPECT_NULL(c.sd.vidq2_dev);
	KT_EXPECT_TRUE(list_empty(&i.v.subdevs));
	// The instance outlives this part of the test, so it must let go of the handler before that is
	// freed.
	i.v.ctrl_handler = nullptr;
	vidq2_ctrl_handler_free(&theirs);
	mine.error = 0;
	vidq2_ctrl_handler_free(&mine);
}

namespace {
struct plain {
	video_device vdev = {};
	vidq2_file_operations fops = {};
};
} // namespace

KTEST(vidq2_device, a_failing_sub_device_node_takes_the_nodes_made_before_it_along)
{
	/* Leave exactly one free minor. */
	static plain fillers[256];
	unsigned filled = 0;
	// Registers until the table is full. filled then counts the nodes that succeeded, since the
	// failing one leaves the loop before the increment.
	for (;; filled++) {
		plain &p = fillers[filled];
		p.vdev.file_ops = &p.fops;
		p.vdev.release = video_device_release_empty;
		if (__video_register_device(&p.vdev, VIDQ_NODE_VIDEO, -1, 1, nullptr))
			break;
	}
	// Gives back the last node that succeeded. After the decrement filled is the number still
	// registered, which the clean-up loop further down relies on.
	video_unregister_device(&fillers[--filled].vdev);
	instance i("bridge");
	chip without("no-node"), first("first", VIDQ2_SUBDEV_FL_WANTS_NODE), second("second", VIDQ2_SUBDEV_FL_WANTS_NODE);
	KT_ASSERT_EQ(vidq2_device_register_subdev(&i.v, &without.sd), 0);
	KT_ASSERT_EQ(vidq2_device_register_subdev(&i.v, &first.sd), 0);
	KT_ASSERT_EQ(vidq2_device_register_subdev(&i.v, &second.sd), 0);
	// The first sub-device takes the single free minor and the second finds none. The error must
	// also undo the first node, although that one was made without trouble.
	KT_EXPECT_EQ(vidq2_device_register_subdev_nodes(&i.v), -ENFILE);
	KT_EXPECT_NULL(first.sd.node); /* unregistered and released */
	KT_EXPECT_NULL(second.sd.node);
	for (unsigned k = 0; k < filled; k++)
		video_unregister_device(&fillers[k].vdev);
	/* With room, nodes come for those that ask. */
	KT_ASSERT_EQ(vidq2_device_register_subdev_nodes(&i.v), 0);
	// The sub-devices stayed registered through the failure, so the nodes could simply be asked
	// for again. The one without the flag gets no node and uses up no number, so the other two are
	// 0 and 1.
	KT_EXPECT_NULL(without.sd.node);
	KT_ASSERT_NOT_NULL(first.sd.node);
	KT_EXPECT_STREQ(dev_name(&first.sd.node->dev), "vidq-subdev0");
	KT_EXPECT_STREQ(dev_name(&second.sd.node->dev), "vidq-subdev1");
	KT_EXPECT_STREQ(first.sd.node->name, "first");
	// The chips are declared after the instance and so are destroyed before it. Unregistering here
	// takes them off the instance's list while they still exist; the destructor alone would come
	// too late.
	vidq2_device_unregister(&i.v);
}

namespace {
// Knows one private command and answers 7. Any other gets -ENOIOCTLCMD, which the node turns into
// -ENOTTY for the caller.
long chip_ioctl(vidq2_subdev *, unsigned cmd, void *) { return cmd == 0xc0045690 ? 7 : -ENOIOCTLCMD; }
int chip_log(vidq2_subdev *sd) { return vidq2_ctrl_subdev_log_status(sd); }
// Only the four calls set here are present; the other slots stay null.
const vidq2_subdev_core_ops with_ioctl_core = [] {
	vidq2_subdev_core_ops o = {};
	o.ioctl = chip_ioctl;
	o.log_status = chip_log;
	o.subscribe_event = vidq2_ctrl_subdev_subscribe_event;
	o.unsubscribe_event = vidq2_event_subdev_unsubscribe;
	return o;
}();
const vidq2_subdev_ops with_ioctl = { &with_ioctl_core, {} };
} // namespace

KTEST(vidq2_device, sub_device_nodes_answer_controls_events_and_private_commands)
{
	chardevt::nodes tree; /* before the nodes: sysfs entries come and go within its counts */
	instance i("bridge");
	static vidq2_ctrl_handler h;
	vidq2_ctrl_handler_init(&h, 2);
	vidq2_ctrl_new_std(&h, nullptr, VIDQ2_CID_VOLUME, 0, 10, 1, 4);
	chip quiet("quiet", VIDQ2_SUBDEV_FL_WANTS_NODE), loud("loud", VIDQ2_SUBDEV_FL_WANTS_NODE | VIDQ2_SUBDEV_FL_EVENTS,
								  &with_ioctl);
	loud.sd.ctrl_handler = &h;
	KT_ASSERT_EQ(vidq2_device_register_subdev(&i.v, &quiet.sd), 0);
	KT_ASSERT_EQ(vidq2_device_register_subdev(&i.v, &loud.sd), 0);
	KT_ASSERT_EQ(vidq2_device_register_subdev_nodes(&i.v), 0);
	// Opened non-blocking, so that asking for an event on an empty queue returns -ENOENT at once
	// instead of waiting.
	file *q = open_minor(tree, quiet.sd.node->minor, O_RDWR | O_NONBLOCK);
	file *l = open_minor(tree, loud.sd.node->minor, O_RDWR | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(q));
	KT_ASSERT_FALSE(IS_ERR(l));
	static vidq2_event ev;
	static u32 word;
	// The quiet node lacks the events flag and has no core calls, so event requests and private
	// commands are refused and poll reports an error.
	KT_EXPECT_EQ(ioctl(q, VIDIOC_DQEVENT, &ev), -ENOTTY);
	KT_EXPECT_EQ(q->f_op->poll(q, nullptr), (unsigned)POLLERR);
	KT_EXPECT_EQ(ioctl(q, 0xc0045690, &word), -ENOTTY);
	KT_EXPECT_EQ(ioctl(l, 0xc0045690, &word), 7);
	KT_EXPECT_EQ(ioctl(l, 0xc0045691, &word), -ENOTTY);
	static vidq2_control c = { VIDQ2_CID_VOLUME, 9 };
	static vidq2_event_subscription s = { VIDQ2_EVENT_CTRL, VIDQ2_CID_VOLUME, 0, {} };
	KT_EXPECT_EQ(ioctl(q, VIDIOC_SUBSCRIBE_EVENT, &s), -ENOTTY);
	KT_ASSERT_EQ(ioctl(l, VIDIOC_SUBSCRIBE_EVENT, &s), 0);
	KT_EXPECT_EQ(ioctl(l, VIDIOC_S_CTRL, &c), 0);
	/* The node's own handle made the change: no event for it. */
	KT_EXPECT_EQ(ioctl(l, VIDIOC_DQEVENT, &ev), -ENOENT);
	// This change comes from inside the kernel and not through the open file, so the subscription
	// does deliver it: poll reports POLLPRI and the event carries the new value 2, not the 9 set
	// before.
	vidq2_ctrl_s_ctrl(vidq2_ctrl_find(&h, VIDQ2_CID_VOLUME), 2);
	KT_EXPECT_EQ(l->f_op->poll(l, nullptr), (unsigned)POLLPRI);
	KT_ASSERT_EQ(ioctl(l, VIDIOC_DQEVENT, &ev), 0);
	KT_EXPECT_EQ(ev.u.ctrl.value, 2);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ioctl(l, VIDIOC_LOG_STATUS, nullptr), 0);
	// Each line starts with the sub-device's name, and the volume is the last value set.
	KT_EXPECT_TRUE(ring_logged_since(mark, "loud: =================  START STATUS  =================\n"
					       "loud: Volume: 2\n"
					       "loud: ==================  END STATUS  ==================\n"));
	chardevt::close(q);
	chardevt::close(l);
	vidq2_device_unregister(&i.v);
	// The handler is freed last, because the loud sub-device refers to it until the instance has
	// been unregistered.
	vidq2_ctrl_handler_free(&h);
}

namespace {
int open_result, closes;
// open_result decides whether the sub-device accepts the open, so the test can refuse one file and
// admit the next on the same node.
int open_op(vidq2_subdev *, vidq2_fh *) { return open_result; }
int close_op(vidq2_subdev *, vidq2_fh *) { closes++; return 0; }
const vidq2_subdev_internal_ops gated = { nullptr, nullptr, open_op, close_op };
} // namespace

KTEST(vidq2_device, a_sub_device_refusing_an_open_leaves_no_handle_on_its_node)
{
	chardevt::nodes tree;
	instance i("bridge");
	chip c("gate", VIDQ2_SUBDEV_FL_WANTS_NODE);
	c.sd.internal_ops = &gated;
	KT_ASSERT_EQ(vidq2_device_register_subdev(&i.v, &c.sd), 0);
	KT_ASSERT_EQ(vidq2_device_register_subdev_nodes(&i.v), 0);
	open_result = -EACCES;
	file *f = open_minor(tree, c.sd.node->minor);
	KT_EXPECT_EQ(PTR_ERR(f), -EACCES);
	// A refused open has no file whose close could remove the handle later, so the failing open
	// has to clear it from the list itself.
	KT_EXPECT_TRUE(list_empty(&c.sd.node->fh_list));
	open_result = 0;
	// Reset after the refused open, so the count covers only the file that did open.
	closes = 0;
	f = open_minor(tree, c.sd.node->minor);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_FALSE(list_empty(&c.sd.node->fh_list));
	chardevt::close(f);
	KT_EXPECT_EQ(closes, 1);
	KT_EXPECT_TRUE(list_empty(&c.sd.node->fh_list));
	vidq2_device_unregister(&i.v);
}

KTEST(vidq2_device, unregistering_the_instance_unregisters_its_sub_devices_i2c_clients)
{
	i2ct::adapter_scope bus;
	KT_ASSERT_TRUE(bus.ok());
	i2c_board_info info = {};
	strlcpy(info.type, "qtest-tuner", sizeof(info.type));
	info.addr = i2ct::EEPROM_ADDR;
	i2c_client *client = i2c_new_device(bus.adap(), &info);
	KT_ASSERT_NOT_NULL(client);
	// The same board info is used again with another address, which puts two clients side by side
	// on the bus.
	info.addr = 0x51;
	i2c_client *kept = i2c_new_device(bus.adap(), &info);
	KT_ASSERT_NOT_NULL(kept);
	{
		/* Only a sub-device flagged as I2C gives its client back. */
		chip tuner("tuner", VIDQ2_SUBDEV_FL_I2C), plain("demod");
		// Declared after the chips, so its destructor runs first and unregisters them while they
		// still exist.
		instance i("bridge");
		// For a sub-device flagged as I2C, driver_priv holds the client that unregistration gives
		// back. The plain one holds a client as well but has no flag, so its client must stay.
		tuner.sd.driver_priv = client;
		plain.sd.driver_priv = kept;
		KT_ASSERT_EQ(vidq2_device_register_subdev(&i.v, &tuner.sd), 0);
		KT_ASSERT_EQ(vidq2_device_register_subdev(&i.v, &plain.sd), 0);
		KT_EXPECT_EQ(i2c_check_addr_busy(bus.adap(), i2ct::EEPROM_ADDR), -EBUSY);
	}
	KT_EXPECT_EQ(i2c_check_addr_busy(bus.adap(), i2ct::EEPROM_ADDR), 0);
	KT_EXPECT_EQ(i2c_check_addr_busy(bus.adap(), 0x51), -EBUSY);
	// Nothing else gives this client back, so it is removed here, before the adapter goes at the
	// end of the test.
	i2c_unregister_device(kept);
}
