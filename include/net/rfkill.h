/*
 * RF-kill switches, as drivers register them: one per transmitter that can
 * be blocked in software (by users, keys or the system) or in hardware (a
 * physical switch the driver reports). The core keeps a global soft state
 * per radio type, a class "rfkill" device per switch and /dev/rfkill.
 *
 * Locks: rfkill_global_mutex (registration, block changes, the open files)
 * before a switch's own lock, which is interrupt masking, so drivers may
 * report states from any context.
 */
#pragma once

#include <qarno/rfkill.h>
#include <qarno/types.h>

struct device;
struct rfkill;

/*
 * Driver operations. poll may be null (no polling); query may be null (the
 * hardware state is only what the driver reports); set_block is required,
 * called without the switch's lock and with the global mutex held.
 */
struct rfkill_ops {
	void (*poll)(rfkill *rfkill, void *data);   /* every 5 s */
	void (*query)(rfkill *rfkill, void *data);  /* before each software change */
	int (*set_block)(void *data, bool blocked); /* 0 or an error that keeps the old state */
};

/* A new, unregistered switch; null (with a warning for bad arguments) on failure. */
rfkill *rfkill_alloc(const char *name, device *parent, rfkill_type type, const rfkill_ops *ops, void *ops_data);
/* 0, -EALREADY, or the error of adding the device or its LED trigger. */
int rfkill_register(rfkill *rfkill);
void rfkill_unregister(rfkill *rfkill);
/* Drops the caller's reference; the last frees the switch. */
void rfkill_destroy(rfkill *rfkill);
void rfkill_pause_polling(rfkill *rfkill);
void rfkill_resume_polling(rfkill *rfkill);
/* Any context. The result: blocked in any way now. */
bool rfkill_set_hw_state(rfkill *rfkill, bool blocked);
/* Any context. The result: blocked (soft as asked, or hard). */
bool rfkill_set_sw_state(rfkill *rfkill, bool blocked);
/* Before registration only: the initial soft state, kept across (persistent). */
void rfkill_init_sw_state(rfkill *rfkill, bool blocked);
void rfkill_set_states(rfkill *rfkill, bool sw, bool hw);
bool rfkill_blocked(rfkill *rfkill);
/* The name "name" and RFKILL_NAME show from now on; -ENOMEM keeps the old one. */
int rfkill_set_name(rfkill *rfkill, const char *name);
void rfkill_set_led_trigger_name(rfkill *rfkill, const char *name);
const char *rfkill_get_led_trigger_name(rfkill *rfkill);
