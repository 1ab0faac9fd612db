/*
 * Video nodes opened as files: the capture model's node, or a bare node
 * with the test's own ioctl operations (registered on the spot, every
 * call of its slots recorded), both on a fresh tree whose root the test
 * uses; ioctls go through the node's file operation with kernel buffers
 * as user memory.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/string.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-device.h>
#include <qarno/vidq2-fh.h>
#include <qarno/vidq2-ioctl.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/media/capture_model.h"

namespace vidqt {

inline long ioctl(file *f, unsigned cmd, void *arg)
{
	return f->f_op->unlocked_ioctl(f, cmd, reinterpret_cast<unsigned long>(arg));
}

inline file *open_minor(chardevt::nodes &n, int minor, unsigned flags = O_RDWR)
{
	return n.open(VIDQ_MAJOR, (unsigned)minor, flags);
}

/* The capture model's node on a fresh tree. */
struct model_node : chardevt::nodes {
	capture_model *m = nullptr;
	int err;
	model_node() { err = capture_model_register(&m); }
	~model_node()
	{
		if (!err)
			capture_model_unregister(m);
	}
	file *open_node(unsigned flags = O_RDWR) { return open_minor(*this, m->vdev.minor, flags); }
};

/* What the bare node's slots were last called with. */
struct calls {
	int count;
	void *arg;
	u8 seen[256]; /* the argument as the slot saw it */
	int result;
};
inline calls slot_calls;

inline int record_slot(file *, void *, void *arg)
{
	slot_calls.count++;
	slot_calls.arg = arg;
	memcpy(slot_calls.seen, arg, sizeof(slot_calls.seen) < 204 ? sizeof(slot_calls.seen) : 204);
	return slot_calls.result;
}

/* A registered node whose operations the test fills before register_node(). */
struct bare_node : chardevt::nodes {
	video_device vdev = {};
	vidq2_ioctl_ops ops = {};
	vidq2_file_operations fops = {};
	bool registered = false;
	bare_node()
	{
		memset(&slot_calls, 0, sizeof(slot_calls));
		fops.unlocked_ioctl = video_ioctl2;
		fops.open = vidq2_fh_open;
		fops.release = vidq2_fh_release;
		vdev.file_ops = &fops;
		vdev.ioctl_ops = &ops;
		vdev.release = video_device_release_empty;
		strlcpy(vdev.name, "bare", sizeof(vdev.name));
	}
	int register_node(int type = VIDQ_NODE_VIDEO, int dir = VIDQ_DIR_RX)
	{
		vdev.direction = dir;
		int err = __video_register_device(&vdev, type, -1, 1, nullptr);
		registered = !err;
		return err;
	}
	~bare_node()
	{
		if (registered)
			video_unregister_device(&vdev);
	}
	file *open_node(unsigned flags = O_RDWR) { return open_minor(*this, vdev.minor, flags); }
	bool valid(unsigned cmd) { return test_bit(vidq_ioc_nr(cmd), vdev.valid_ioctls); }
};

} // namespace vidqt
