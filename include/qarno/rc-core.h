/*
 * Remote-control receivers: a receiver reports scancodes (decoded by its
 * hardware, or by the raw decoders from the pulse and space timings it
 * measured), which its own copy of a keymap turns into key presses on its
 * input device. Each receiver is a device "rc<n>" of class "rc".
 *
 * Locks: [K] the keymap copy's lock, [Y] the key lock (both interrupts
 * masked); [M] the receiver's mutex (registration, "protocols").
 */
#pragma once

#include <qarno/device.h>
#include <qarno/input.h>
#include <qarno/mutex.h>
#include <qarno/rc-map.h>
#include <qarno/timer.h>
#include <qarno/types.h>

enum rc_driver_type { RC_DRIVER_SCANCODE = 0, RC_DRIVER_IR_RAW = 1 };

struct ir_raw_event_ctrl;

struct rc_dev {
	::device dev;
	const char *input_name;
	const char *input_phys;
	::input_id input_id;
	const char *driver_name;
	const char *map_name;		/* required */
	::rc_map rc_map;			/* [K] the working copy */
	::mutex lock;
	unsigned long devno;
	ir_raw_event_ctrl *raw;
	::input_dev *input_dev;
	rc_driver_type driver_type;
	bool idle;
	u64 allowed_protos;
	u32 scanmask;
	void *priv;
	unsigned long keyup_jiffies;	/* [Y] */
	timer_list timer_keyup;
	bool keypressed;		/* [Y] */
	u32 last_keycode;		/* [Y] */
	u32 last_scancode;		/* [Y] */
	u8 last_toggle;			/* [Y] */
	u32 timeout, min_timeout, max_timeout;
	u32 rx_resolution, tx_resolution;
	int (*change_protocol)(rc_dev *dev, u64 *rc_type);
	int (*open)(rc_dev *dev);
	void (*close)(rc_dev *dev);
	int (*s_tx_mask)(rc_dev *dev, u32 mask);
	int (*s_tx_carrier)(rc_dev *dev, u32 carrier);
	int (*s_tx_duty_cycle)(rc_dev *dev, u32 duty_cycle);
	int (*s_rx_carrier_range)(rc_dev *dev, u32 min, u32 max);
	int (*tx_ir)(rc_dev *dev, unsigned *txbuf, unsigned n);
	void (*s_idle)(rc_dev *dev, bool enable);
	int (*s_learning_mode)(rc_dev *dev, int enable);
	int (*s_carrier_report)(rc_dev *dev, int enable);
	u64 enabled_protocols;		/* [K] scancode receivers */
};

/* The key of a pressed button is released this long after its last sign. */
constexpr unsigned IR_KEYPRESS_TIMEOUT_MS = 250;

extern int rc_core_debug;

rc_dev *rc_allocate_device();
void rc_free_device(rc_dev *dev);
int rc_register_device(rc_dev *dev);
void rc_unregister_device(rc_dev *dev);

void rc_keydown(rc_dev *dev, u32 scancode, u8 toggle);
void rc_keydown_notimeout(rc_dev *dev, u32 scancode, u8 toggle);
void rc_keyup(rc_dev *dev);
void rc_repeat(rc_dev *dev);
u32 rc_g_keycode_from_table(rc_dev *dev, u32 scancode);

/* Raw pulse and space timings (ir-raw.cpp). */

enum : u32 {
	IR_RAW_PULSE = 0x1,
	IR_RAW_RESET = 0x2,
	IR_RAW_TIMEOUT = 0x4,
	IR_RAW_CARRIER = 0x8,
};

struct ir_raw_event {
	u32 duration;		/* ns, or the carrier frequency of a carrier report */
	u8 duty_cycle;
	u32 flags;
	bool pulse() const { return flags & IR_RAW_PULSE; }
};

constexpr ir_raw_event ir_pulse(u32 ns) { return { ns, 0, IR_RAW_PULSE }; }
constexpr ir_raw_event ir_space(u32 ns) { return { ns, 0, 0 }; }

enum raw_event_type : unsigned {
	IR_SPACE = 1 << 0,
	IR_PULSE = 1 << 1,
	IR_START_EVENT = 1 << 2,
	IR_STOP_EVENT = 1 << 3,
};

struct ir_raw_handler {
	list_head list;
	u64 protocols;
	int (*decode)(rc_dev *dev, ir_raw_event event);
	int (*raw_register)(rc_dev *dev);
	int (*raw_unregister)(rc_dev *dev);
};

int ir_raw_event_store(rc_dev *dev, const ir_raw_event *ev);
int ir_raw_event_store_edge(rc_dev *dev, raw_event_type type);
int ir_raw_event_store_with_filter(rc_dev *dev, const ir_raw_event *ev);
void ir_raw_event_set_idle(rc_dev *dev, bool idle);
void ir_raw_event_handle(rc_dev *dev);
int ir_raw_handler_register(ir_raw_handler *handler);
void ir_raw_handler_unregister(ir_raw_handler *handler);
