/*
 * An input device with its event device opened through the VFS (kernel
 * buffers pass as user addresses): reads, writes and ioctls as a program
 * makes them.
 */
#pragma once

#include <qarno/fcntl.h>
#include <qarno/input.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/input/input_fixture.h"

namespace evdevt {

/*
 * The minor of the node prefix<n> a handler made for dev: base + n for the
 * count legacy minors, else n itself; -1 when there is none.
 */
inline int handler_minor(input_dev *dev, const char *prefix, int base, int count)
{
	size_t len = strlen(prefix);
	input_handle *h;
	list_for_each_entry(h, &dev->h_list, d_node) {
		if (strncmp(h->name, prefix, len))
			continue;
		int n = 0;
		for (const char *p = h->name + len; *p; p++)
			n = n * 10 + (*p - '0');
		return n < count ? base + n : n;
	}
	return -1;
}

/* The event device's minor, or -1. */
inline int evdev_minor(input_dev *dev) { return handler_minor(dev, "event", 64, 32); }
/* The mouse device's minor, or -1. */
inline int mouse_minor(input_dev *dev) { return handler_minor(dev, "mouse", 32, 31); }

struct client {
	file *f;
	client(chardevt::nodes &t, input_dev *dev, unsigned flags = O_RDWR | O_NONBLOCK)
		: f(t.open(INPUT_MAJOR, (unsigned)evdev_minor(dev), flags))
	{
	}
	explicit client(file *opened) : f(opened) {}
	~client()
	{
		if (!IS_ERR(f))
			chardevt::close(f);
	}
	client(const client &) = delete;
	bool ok() const { return !IS_ERR(f); }
	long read(void *buf, size_t n)
	{
		loff_t pos = 0;
		return vfs_read(f, static_cast<char *>(buf), n, &pos);
	}
	long write(const void *buf, size_t n)
	{
		loff_t pos = 0;
		return vfs_write(f, static_cast<const char *>(buf), n, &pos);
	}
	long ioctl(unsigned cmd, unsigned long arg) { return f->f_op->unlocked_ioctl(f, cmd, arg); }
	long ioctl(unsigned cmd, const void *arg) { return ioctl(cmd, (unsigned long)arg); }
	/* Every readable record into evs (at most max): their count. */
	int drain(struct input_event *evs, int max)
	{
		long n = read(evs, (size_t)max * sizeof(*evs));
		return n < 0 ? 0 : (int)(n / (long)sizeof(*evs));
	}
};

} // namespace evdevt
