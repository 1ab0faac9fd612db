/*
 * An input handler that attaches to every device registered while it is
 * and keeps, with the time of delivery, every value the core hands it
 * for the device under test.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

namespace inrec {

struct value {
	u16 type, code;
	s32 value;
	unsigned long at; /* jiffies */
};

struct recorder {
	value v[512];
	unsigned n;
	input_dev *target; /* null: the first device that attaches */
};
inline recorder rec;

inline void events(input_handle *handle, const input_value *vals, unsigned count)
{
	if (handle->dev != rec.target)
		return;
	for (unsigned i = 0; i < count && rec.n < 512; i++)
		rec.v[rec.n++] = { vals[i].type, vals[i].code, vals[i].value, jiffies };
}

inline int connect(input_handler *handler, input_dev *dev, const input_device_id *)
{
	auto *handle = static_cast<input_handle *>(kmalloc(sizeof(input_handle), GFP_KERNEL | __GFP_ZERO));
	if (!handle)
		return -ENOMEM;
	handle->dev = dev;
	handle->handler = handler;
	handle->name = "recorder";
	input_register_handle(handle);
	input_open_device(handle);
	if (!rec.target)
		rec.target = dev;
	return 0;
}

inline void disconnect(input_handle *handle)
{
	input_close_device(handle);
	input_unregister_handle(handle);
	kfree(handle);
}

inline const input_device_id any[] = { { .driver_info = 1 }, {} };

inline input_handler handler = {
	.events = events,
	.connect = connect,
	.disconnect = disconnect,
	.name = "recorder",
	.id_table = any,
};

/* Registered for one scope. */
struct attached {
	attached()
	{
		rec = {};
		input_register_handler(&handler);
	}
	~attached() { input_unregister_handler(&handler); }
};

/* The values recorded equal want[0..n) (times not compared). */
inline bool values_are(const value *want, unsigned n, unsigned from = 0)
{
	if (rec.n - from != n)
		return false;
	for (unsigned i = 0; i < n; i++) {
		const value &g = rec.v[from + i];
		if (g.type != want[i].type || g.code != want[i].code || g.value != want[i].value)
			return false;
	}
	return true;
}

inline void dump()
{
	for (unsigned i = 0; i < rec.n; i++)
		printk("  %u: %u %u %d at %lu\n", i, rec.v[i].type, rec.v[i].code, rec.v[i].value, rec.v[i].at);
}

} // namespace inrec
