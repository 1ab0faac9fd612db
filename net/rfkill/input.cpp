/*
 * The input handler "rfkill": radio keys toggle every switch of their
 * type, the all-radios switch powers everything off (off) or runs the
 * master operation (on). Events only note what is asked, under the pending
 * lock; one delayed work item does it, at most once per 200 ms but for an
 * emergency power-off, which never waits. Toggles are kept as a parity per
 * type, so key bounce within the limit cancels out.
 */
#include "rfkill.h"

#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/input.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/workqueue.h>

enum rfkill_input_master_mode {
	RFKILL_INPUT_MASTER_UNLOCK = 0,
	RFKILL_INPUT_MASTER_RESTORE = 1,
	RFKILL_INPUT_MASTER_UNBLOCKALL = 2,
	NUM_RFKILL_INPUT_MASTER_MODES
};

enum rfkill_sched_op {
	RFKILL_GLOBAL_OP_EPO = 0,
	RFKILL_GLOBAL_OP_RESTORE,
	RFKILL_GLOBAL_OP_UNLOCK,
	RFKILL_GLOBAL_OP_UNBLOCK,
};

unsigned rfkill_master_switch_mode = RFKILL_INPUT_MASTER_UNBLOCKALL;
kernel_param_named("rfkill.master_switch_mode", rfkill_master_switch_mode, param_ops_uint, 0);

namespace {

constexpr unsigned RFKILL_OPS_DELAY_MS = 200;

rfkill_sched_op rfkill_master_switch_op;

/* [Q] the pending lock */
rfkill_sched_op rfkill_op;
bool rfkill_op_pending;
unsigned long rfkill_sw_pending;
unsigned long rfkill_sw_state;
unsigned long rfkill_last_scheduled;

void rfkill_op_handler(work_item *work);
delayed_work rfkill_op_work;

void __rfkill_handle_global_op(rfkill_sched_op op)
{
	switch (op) {
	case RFKILL_GLOBAL_OP_EPO:
		rfkill_epo();
		break;
	case RFKILL_GLOBAL_OP_RESTORE:
		rfkill_restore_states();
		break;
	case RFKILL_GLOBAL_OP_UNLOCK:
		rfkill_remove_epo_lock();
		break;
	case RFKILL_GLOBAL_OP_UNBLOCK:
		rfkill_remove_epo_lock();
		for (unsigned i = 0; i < NUM_RFKILL_TYPES; i++)
			rfkill_switch_all((rfkill_type)i, false);
		break;
	default:
		/* Power off is the safe answer to a request nobody knows. */
		WARN(1, "Unknown requested operation %d! rfkill Emergency Power Off activated\n", (int)op);
		rfkill_epo();
		break;
	}
}

void __rfkill_handle_normal_op(rfkill_type type, bool complement)
{
	bool blocked = rfkill_get_global_sw_state(type);
	if (complement)
		blocked = !blocked;
	rfkill_switch_all(type, blocked);
}

void rfkill_op_handler(work_item *)
{
	unsigned long fl = local_irq_save();
	do {
		if (rfkill_op_pending) {
			rfkill_sched_op op = rfkill_op;
			rfkill_op_pending = false;
			rfkill_sw_pending = 0;
			local_irq_restore(fl);
			__rfkill_handle_global_op(op);
			fl = local_irq_save();
			/* An operation that came while this one ran goes first. */
			if (rfkill_op_pending)
				continue;
		}
		if (rfkill_is_epo_lock_active())
			continue;
		for (unsigned i = 0; i < NUM_RFKILL_TYPES; i++) {
			if (!__test_and_clear_bit(i, &rfkill_sw_pending))
				continue;
			bool c = __test_and_clear_bit(i, &rfkill_sw_state);
			local_irq_restore(fl);
			__rfkill_handle_normal_op((rfkill_type)i, c);
			fl = local_irq_save();
		}
	} while (rfkill_op_pending);
	local_irq_restore(fl);
}

/* [Q] */
void rfkill_schedule_ratelimited()
{
	unsigned long delay = msecs_to_jiffies(RFKILL_OPS_DELAY_MS);
	if (time_after(jiffies, rfkill_last_scheduled + delay))
		delay = 0;
	if (schedule_delayed_work(&rfkill_op_work, delay))
		rfkill_last_scheduled = jiffies;
}

void rfkill_schedule_global_op(rfkill_sched_op op)
{
	guard<irqsave> g;
	rfkill_op = op;
	rfkill_op_pending = true;
	if (op == RFKILL_GLOBAL_OP_EPO && !rfkill_is_epo_lock_active()) {
		mod_delayed_work(system_wq, &rfkill_op_work, 0);
		rfkill_last_scheduled = jiffies;
	} else {
		rfkill_schedule_ratelimited();
	}
}

void rfkill_schedule_toggle(rfkill_type type)
{
	if (rfkill_is_epo_lock_active())
		return;
	guard<irqsave> g;
	if (rfkill_op_pending)
		return;
	__set_bit(type, &rfkill_sw_pending);
	__change_bit(type, &rfkill_sw_state);
	rfkill_schedule_ratelimited();
}

void rfkill_schedule_evsw_rfkillall(int state)
{
	rfkill_schedule_global_op(state ? rfkill_master_switch_op : RFKILL_GLOBAL_OP_EPO);
}

void rfkill_event(input_handle *, unsigned type, unsigned code, int data)
{
	if (type == EV_KEY && data == 1) {
		switch (code) {
		case KEY_WLAN:
			rfkill_schedule_toggle(RFKILL_TYPE_WLAN);
			break;
		case KEY_BLUETOOTH:
			rfkill_schedule_toggle(RFKILL_TYPE_BLUETOOTH);
			break;
		case KEY_UWB:
			rfkill_schedule_toggle(RFKILL_TYPE_UWB);
			break;
		case KEY_WIMAX:
			rfkill_schedule_toggle(RFKILL_TYPE_WIMAX);
			break;
		case KEY_RFKILL:
			rfkill_schedule_toggle(RFKILL_TYPE_ALL);
			break;
		}
	} else if (type == EV_SW && code == SW_RFKILL_ALL) {
		rfkill_schedule_evsw_rfkillall(data);
	}
}

int rfkill_connect(input_handler *handler, input_dev *dev, const input_device_id *)
{
	auto *handle = static_cast<input_handle *>(kmalloc(sizeof(input_handle), GFP_KERNEL | __GFP_ZERO));
	if (!handle)
		return -ENOMEM;
	handle->dev = dev;
	handle->handler = handler;
	handle->name = "rfkill";
	int error = input_register_handle(handle);
	if (error) {
		kfree(handle);
		return error;
	}
	error = input_open_device(handle);
	if (error) {
		input_unregister_handle(handle);
		kfree(handle);
		return error;
	}
	return 0;
}

void rfkill_start(input_handle *handle)
{
	/* The switch's position at connection counts as its first event. */
	input_dev *dev = handle->dev;
	guard<irqsave> g;
	if (test_bit(EV_SW, dev->evbit) && test_bit(SW_RFKILL_ALL, dev->swbit))
		rfkill_schedule_evsw_rfkillall(test_bit(SW_RFKILL_ALL, dev->sw));
}

void rfkill_disconnect(input_handle *handle)
{
	input_close_device(handle);
	input_unregister_handle(handle);
	kfree(handle);
}

constexpr input_device_id key_id(unsigned code)
{
	input_device_id id = {};
	id.flags = INPUT_DEVICE_ID_MATCH_EVBIT | INPUT_DEVICE_ID_MATCH_KEYBIT;
	id.evbit[0] = 1ul << EV_KEY;
	id.keybit[code / BITS_PER_LONG] = 1ul << (code % BITS_PER_LONG);
	return id;
}

constexpr input_device_id sw_id(unsigned code)
{
	input_device_id id = {};
	id.flags = INPUT_DEVICE_ID_MATCH_EVBIT;
	id.evbit[0] = 1ul << EV_SW;
	id.swbit[0] = 1ul << code;
	return id;
}

constexpr input_device_id rfkill_ids[] = {
	key_id(KEY_WLAN), key_id(KEY_BLUETOOTH), key_id(KEY_UWB), key_id(KEY_WIMAX), key_id(KEY_RFKILL),
	sw_id(SW_RFKILL_ALL), {},
};

input_handler rfkill_handler = {
	.priv = nullptr,
	.event = rfkill_event,
	.events = nullptr,
	.filter = nullptr,
	.match = nullptr,
	.connect = rfkill_connect,
	.disconnect = rfkill_disconnect,
	.start = rfkill_start,
	.legacy_minors = false,
	.minor = 0,
	.name = "rfkill",
	.id_table = rfkill_ids,
	.h_list = LIST_HEAD_INIT(rfkill_handler.h_list),
	.node = LIST_HEAD_INIT(rfkill_handler.node),
};

} // namespace

int rfkill_handler_init()
{
	switch (rfkill_master_switch_mode) {
	case RFKILL_INPUT_MASTER_UNBLOCKALL:
		rfkill_master_switch_op = RFKILL_GLOBAL_OP_UNBLOCK;
		break;
	case RFKILL_INPUT_MASTER_RESTORE:
		rfkill_master_switch_op = RFKILL_GLOBAL_OP_RESTORE;
		break;
	case RFKILL_INPUT_MASTER_UNLOCK:
		rfkill_master_switch_op = RFKILL_GLOBAL_OP_UNLOCK;
		break;
	default:
		return -EINVAL;
	}
	INIT_DELAYED_WORK(&rfkill_op_work, rfkill_op_handler);
	/* The first request runs at once. */
	rfkill_last_scheduled = jiffies - msecs_to_jiffies(RFKILL_OPS_DELAY_MS) - 1;
	return input_register_handler(&rfkill_handler);
}

void rfkill_handler_exit()
{
	input_unregister_handler(&rfkill_handler);
	cancel_delayed_work_sync(&rfkill_op_work);
}
