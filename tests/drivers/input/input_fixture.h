/*
 * A recording input handler and test devices: the handler attaches only
 * to devices named "itest..." and keeps every value delivered to it, with
 * the batch boundaries; a filter form swallows the values a test chooses.
 */
#pragma once

#include <qarno/input.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace inputt {

struct recorder {
	static constexpr unsigned MAX_VALS = 512;
	/* On the heap: 4 KB of values is half a kernel stack, and a test may hold two. */
	input_value *vals = static_cast<input_value *>(kmalloc(MAX_VALS * sizeof(input_value), GFP_KERNEL));
	unsigned n = 0;
	unsigned batches = 0;
	unsigned connects = 0, disconnects = 0, starts = 0;
	/* Swallows these (type, code) pairs when the handler is a filter. */
	unsigned swallow_type = ~0u, swallow_code = ~0u;
	input_handle handles[4] = {};
	unsigned nhandles = 0;
	recorder() = default;
	recorder(const recorder &) = delete;
	~recorder() { kfree(vals); }
};

inline recorder *rec;

inline void rec_events(input_handle *, const input_value *vals, unsigned count)
{
	for (unsigned i = 0; i < count; i++)
		if (rec->n < recorder::MAX_VALS)
			rec->vals[rec->n++] = vals[i];
	rec->batches++;
}

inline bool rec_filter(input_handle *, unsigned type, unsigned code, int)
{
	return type == rec->swallow_type && code == rec->swallow_code;
}

inline bool rec_match(input_handler *, input_dev *dev) { return dev->name && !strncmp(dev->name, "itest", 5); }

inline int rec_connect(input_handler *handler, input_dev *dev, const input_device_id *)
{
	if (rec->nhandles == 4)
		return -ENOSPC;
	input_handle *h = &rec->handles[rec->nhandles++];
	*h = {};
	h->dev = dev;
	h->handler = handler;
	h->name = handler->name;
	if (int error = input_register_handle(h))
		return error;
	rec->connects++;
	return input_open_device(h);
}

inline void rec_disconnect(input_handle *h)
{
	input_close_device(h);
	input_unregister_handle(h);
	rec->disconnects++;
}

inline void rec_start(input_handle *) { rec->starts++; }

inline const input_device_id rec_ids[] = { { .flags = 0, .bustype = 0, .vendor = 0, .product = 0, .version = 0,
					     .evbit = {}, .keybit = {}, .relbit = {}, .absbit = {}, .mscbit = {},
					     .ledbit = {}, .sndbit = {}, .ffbit = {}, .swbit = {}, .driver_info = 1 },
					   {} };

/* The recording handler, registered for one scope; filter: it swallows rec->swallow_* too. */
struct recording : recorder {
	input_handler handler = {};
	explicit recording(bool filter = false, const char *name = "rec")
	{
		rec = this;
		handler.events = rec_events;
		handler.filter = filter ? rec_filter : nullptr;
		handler.match = rec_match;
		handler.connect = rec_connect;
		handler.disconnect = rec_disconnect;
		handler.start = rec_start;
		handler.name = name;
		handler.id_table = rec_ids;
		input_register_handler(&handler);
	}
	~recording() { input_unregister_handler(&handler); }
	recording(const recording &) = delete;
	void clear()
	{
		n = 0;
		batches = 0;
	}
	bool has(unsigned i, unsigned type, unsigned code, int value) const
	{
		return i < n && vals[i].type == type && vals[i].code == code && vals[i].value == value;
	}
};

/* A fresh device named "itest" with the event types of ev set; registered by reg(). */
struct test_device {
	input_dev *dev;
	bool registered = false;
	explicit test_device(unsigned long ev = 0, const char *name = "itest")
	{
		dev = input_allocate_device();
		dev->name = name;
		dev->evbit[0] = ev;
	}
	~test_device()
	{
		if (registered)
			input_unregister_device(dev);
		else
			input_free_device(dev);
	}
	test_device(const test_device &) = delete;
	int reg()
	{
		int error = input_register_device(dev);
		registered = !error;
		return error;
	}
	void event(unsigned type, unsigned code, int value) { input_event(dev, type, code, value); }
	void sync() { input_sync(dev); }
};

} // namespace inputt

/* Expects the recorded values from index from to be exactly the listed triples. */
#define INPUT_EXPECT_VALUES(r, from, ...)                                                    \
	do {                                                                                 \
		static const input_value want_[] = { __VA_ARGS__ };                          \
		constexpr unsigned nwant_ = sizeof(want_) / sizeof(want_[0]);               \
		KT_EXPECT_EQ((r).n - (from), nwant_);                                        \
		for (unsigned i_ = 0; i_ < nwant_ && (from) + i_ < (r).n; i_++) {            \
			KT_EXPECT_EQ((r).vals[(from) + i_].type, want_[i_].type);            \
			KT_EXPECT_EQ((r).vals[(from) + i_].code, want_[i_].code);            \
			KT_EXPECT_EQ((r).vals[(from) + i_].value, want_[i_].value);          \
		}                                                                            \
	} while (0)
