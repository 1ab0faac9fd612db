/*
 * Raw IR: receivers that only measure the signal queue its pulse and
 * space durations here; a thread per receiver hands them in order to
 * every protocol decoder, which reports the scancodes it recognises.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kthread.h>
#include <qarno/mutex.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "rc-core-priv.h"

namespace {

DEFINE_MUTEX(ir_raw_handler_lock);
list_head ir_raw_handler_list = LIST_HEAD_INIT(ir_raw_handler_list);
list_head ir_raw_client_list = LIST_HEAD_INIT(ir_raw_client_list);
u64 available_protocols;

bool fifo_get(ir_raw_event_ctrl *raw, ir_raw_event *ev)
{
	guard<irqsave> g;
	if (raw->head == raw->tail)
		return false;
	*ev = raw->fifo[raw->tail++ % IR_RAW_FIFO_EVENTS];
	return true;
}

int ir_raw_event_thread(void *data)
{
	auto *raw = static_cast<ir_raw_event_ctrl *>(data);
	task_struct *me = get_current();
	/* A stop ends the decoding even with events queued: the receiver is going. */
	while (!kthread_should_stop()) {
		ir_raw_event ev;
		{
			guard<irqsave> g;
			if (raw->head == raw->tail) {
				me->state = TASK_INTERRUPTIBLE;
				if (kthread_should_stop())
					me->state = TASK_RUNNING;
			}
		}
		if (!fifo_get(raw, &ev)) {
			schedule();
			continue;
		}
		me->state = TASK_RUNNING;
		mutex_lock(&ir_raw_handler_lock);
		ir_raw_handler *handler;
		list_for_each_entry(handler, &ir_raw_handler_list, list)
			handler->decode(raw->dev, ev);
		raw->prev_ev = ev;
		mutex_unlock(&ir_raw_handler_lock);
	}
	return 0;
}

} // namespace

int ir_raw_event_store(rc_dev *dev, const ir_raw_event *ev)
{
	ir_raw_event_ctrl *raw = dev->raw;
	if (!raw)
		return -EINVAL;
	guard<irqsave> g;
	if (raw->head - raw->tail == IR_RAW_FIFO_EVENTS)
		return -ENOMEM;
	raw->fifo[raw->head++ % IR_RAW_FIFO_EVENTS] = *ev;
	return 0;
}

int ir_raw_event_store_edge(rc_dev *dev, raw_event_type type)
{
	ir_raw_event_ctrl *raw = dev->raw;
	if (!raw)
		return -EINVAL;
	ktime_t now = ktime_get();
	s64 delta = ktime_to_ns(ktime_sub(now, raw->last_event));
	/* 64 bits: the repeat delay may be set to seconds. */
	s64 delay = (s64)dev->input_dev->rep[REP_DELAY] * 1000000;
	int rc = 0;
	if (delta > delay || !raw->last_type) {
		type = (raw_event_type)(type | IR_START_EVENT);
		ir_raw_event reset = { 0, 0, IR_RAW_RESET };
		rc = ir_raw_event_store(dev, &reset);
		ir_raw_event_handle(dev);
	} else if (raw->last_type & IR_SPACE) {
		ir_raw_event ev = ir_space((u32)delta);
		rc = ir_raw_event_store(dev, &ev);
	} else if (raw->last_type & IR_PULSE) {
		ir_raw_event ev = ir_pulse((u32)delta);
		rc = ir_raw_event_store(dev, &ev);
	} else {
		return 0;
	}
	raw->last_event = now;
	raw->last_type = type;
	return rc;
}

int ir_raw_event_store_with_filter(rc_dev *dev, const ir_raw_event *ev)
{
	ir_raw_event_ctrl *raw = dev->raw;
	if (!raw)
		return -EINVAL;
	if (dev->idle) {
		if (!ev->pulse())
			return 0;
		if (dev->s_idle)
			dev->s_idle(dev, false);
		dev->idle = false;
	}
	if (!raw->this_ev.duration) {
		raw->this_ev = *ev;
	} else if (ev->pulse() == raw->this_ev.pulse()) {
		raw->this_ev.duration += ev->duration;
	} else {
		ir_raw_event_store(dev, &raw->this_ev);
		raw->this_ev = *ev;
	}
	if (!ev->pulse() && dev->timeout && raw->this_ev.duration >= dev->timeout)
		ir_raw_event_set_idle(dev, true);
	return 1;
}

void ir_raw_event_set_idle(rc_dev *dev, bool idle)
{
	ir_raw_event_ctrl *raw = dev->raw;
	if (!raw)
		return;
	if (idle) {
		raw->this_ev.flags |= IR_RAW_TIMEOUT;
		ir_raw_event_store(dev, &raw->this_ev);
		raw->this_ev = {};
	}
	if (dev->s_idle)
		dev->s_idle(dev, idle);
	dev->idle = idle;
}

void ir_raw_event_handle(rc_dev *dev)
{
	if (dev->raw)
		wake_up_process(dev->raw->thread);
}

u64 ir_raw_get_allowed_protocols()
{
	mutex_lock(&ir_raw_handler_lock);
	u64 protocols = available_protocols;
	mutex_unlock(&ir_raw_handler_lock);
	return protocols;
}

int ir_raw_event_register(rc_dev *dev)
{
	if (!dev)
		return -EINVAL;
	auto *raw = static_cast<ir_raw_event_ctrl *>(kmalloc(sizeof(ir_raw_event_ctrl), GFP_KERNEL | __GFP_ZERO));
	if (!raw)
		return -ENOMEM;
	raw->dev = dev;
	raw->enabled_protocols = ~0ull;
	task_struct *thread = kthread_create(ir_raw_event_thread, raw, "rc%ld", (long)dev->devno);
	if (IS_ERR(thread)) {
		kfree(raw);
		return PTR_ERR(thread);
	}
	raw->thread = thread;
	wake_up_process(thread);
	dev->raw = raw;
	mutex_lock(&ir_raw_handler_lock);
	list_add_tail(&raw->list, &ir_raw_client_list);
	ir_raw_handler *handler;
	list_for_each_entry(handler, &ir_raw_handler_list, list)
		if (handler->raw_register)
			handler->raw_register(dev);
	mutex_unlock(&ir_raw_handler_lock);
	return 0;
}

void ir_raw_event_unregister(rc_dev *dev)
{
	ir_raw_event_ctrl *raw = dev->raw;
	if (!raw)
		return;
	kthread_stop(raw->thread);
	mutex_lock(&ir_raw_handler_lock);
	list_del(&raw->list);
	ir_raw_handler *handler;
	list_for_each_entry(handler, &ir_raw_handler_list, list)
		if (handler->raw_unregister)
			handler->raw_unregister(dev);
	mutex_unlock(&ir_raw_handler_lock);
	dev->raw = nullptr;
	kfree(raw);
}

int ir_raw_handler_register(ir_raw_handler *handler)
{
	mutex_lock(&ir_raw_handler_lock);
	list_add_tail(&handler->list, &ir_raw_handler_list);
	if (handler->raw_register) {
		ir_raw_event_ctrl *raw;
		list_for_each_entry(raw, &ir_raw_client_list, list)
			handler->raw_register(raw->dev);
	}
	available_protocols |= handler->protocols;
	mutex_unlock(&ir_raw_handler_lock);
	return 0;
}

void ir_raw_handler_unregister(ir_raw_handler *handler)
{
	mutex_lock(&ir_raw_handler_lock);
	list_del(&handler->list);
	if (handler->raw_unregister) {
		ir_raw_event_ctrl *raw;
		list_for_each_entry(raw, &ir_raw_client_list, list)
			handler->raw_unregister(raw->dev);
	}
	available_protocols &= ~handler->protocols;
	mutex_unlock(&ir_raw_handler_lock);
}

/* The decoders are modules: the image registers none. */
void ir_raw_init() {}

void ir_frame_reset(ir_frame *f)
{
	f->n = 0;
	f->overflow = false;
	f->ended = false;
}

int ir_frame_add(ir_frame *f, ir_raw_event ev, u32 gap)
{
	if (f->ended)
		ir_frame_reset(f);
	if (ev.flags & IR_RAW_RESET) {
		ir_frame_reset(f);
		return 0;
	}
	if (ev.flags & IR_RAW_CARRIER)
		return 0;
	bool pulse = ev.pulse();
	if (!f->n) {
		/* A burst starts with a pulse; the silence before it is no part of it. */
		if (!pulse)
			return 0;
	} else if (!pulse && (ev.duration >= gap || (ev.flags & IR_RAW_TIMEOUT))) {
		f->ended = true;
		return 1;
	}
	bool same_level = f->n && ((f->n - 1) % 2 == 0) == pulse;
	if (same_level) {
		f->dur[f->n - 1] += ev.duration;
	} else if (f->n < ir_frame::MAX) {
		f->dur[f->n++] = ev.duration;
	} else {
		f->overflow = true;
	}
	/* A pulse cut by the receiver's timeout still ends the burst. */
	if (ev.flags & IR_RAW_TIMEOUT) {
		f->ended = true;
		return 1;
	}
	return 0;
}
