/*
 * The RF-kill core's records and the global operations its input handler
 * drives (net/rfkill/input.cpp).
 *
 * Locks: [G] rfkill_global_mutex; [S] the switch's lock: interrupt masking
 * (the lock takes no storage); [I] immutable after rfkill_alloc.
 */
#pragma once

#include <net/rfkill.h>
#include <qarno/device.h>
#include <qarno/leds.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/workqueue.h>

constexpr unsigned long RFKILL_BLOCK_HW = 1ul << 0;
constexpr unsigned long RFKILL_BLOCK_SW = 1ul << 1;
constexpr unsigned long RFKILL_BLOCK_SW_PREV = 1ul << 2;
constexpr unsigned long RFKILL_BLOCK_ANY = RFKILL_BLOCK_HW | RFKILL_BLOCK_SW | RFKILL_BLOCK_SW_PREV;
constexpr unsigned long RFKILL_BLOCK_SW_SETCALL = 1ul << 31;

/* The user state number of "state" and RFKILL_STATE. */
enum { RFKILL_USER_STATE_SOFT_BLOCKED = 0, RFKILL_USER_STATE_UNBLOCKED = 1, RFKILL_USER_STATE_HARD_BLOCKED = 2 };

struct rfkill {
	char *name;		   /* [S] a copy of the caller's text: its owner may rename it */
	rfkill_type type;	   /* [I] 1..7 */
	unsigned long state;	   /* [S] RFKILL_BLOCK_* */
	u32 idx;		   /* [G] from registration */
	bool registered;	   /* [G] */
	bool persistent;	   /* the driver gave a soft state that survives */
	bool suspended;		   /* the class suspended its device */
	const rfkill_ops *ops;	   /* [I] */
	void *data;		   /* [I] */
	led_trigger led_trig;
	const char *ledtrigname;   /* the driver's, or null: the device's name */
	device dev;		   /* class "rfkill", "rfkill%u" */
	list_head node;		   /* [G] on rfkill_list while registered */
	delayed_work poll_work;
	work_item uevent_work;
	work_item sync_work;
};

inline rfkill *to_rfkill(device *d) { return container_of(d, rfkill, dev); }

extern mutex rfkill_global_mutex;

/* No-ops while a /dev/rfkill user keeps the input handler off. */
void rfkill_switch_all(rfkill_type type, bool blocked);
void rfkill_epo();
void rfkill_restore_states();
void rfkill_remove_epo_lock();
bool rfkill_is_epo_lock_active();
bool rfkill_get_global_sw_state(rfkill_type type);

/* The input handler's start and stop, called by the core's. */
int rfkill_handler_init();
void rfkill_handler_exit();

/* The parameters, for tests that set them before a restart of the core. */
extern unsigned rfkill_default_state;
extern unsigned rfkill_master_switch_mode;
int rfkill_init();
void rfkill_exit();
