/*
 * Waiting for console events: each waiter queues a record with the mask
 * it wants, a post fills every matching record and wakes the queue, and
 * the waiter takes its record off again whatever woke it.
 *
 * Locks: vt_events is changed with interrupts off (posts come from the
 * blanking timer too); waiters sleep on vt_event_waitqueue.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/list.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/vt_kern.h>
#include <qarno/wait.h>
#include "vt_event.h"

namespace {

constinit LIST_HEAD(vt_events);
constinit DECLARE_WAIT_QUEUE_HEAD(vt_event_waitqueue);

void vt_event_queue(vt_event_wait *vw)
{
	INIT_LIST_HEAD(&vw->list);
	vw->done = 0;
	guard<irqsave> g;
	list_add(&vw->list, &vt_events);
}

void vt_event_dequeue(vt_event_wait *vw)
{
	guard<irqsave> g;
	list_del(&vw->list);
}

/* Until the record was filled or a signal came. */
void vt_event_sleep(vt_event_wait *vw)
{
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&vt_event_waitqueue, &wait, TASK_INTERRUPTIBLE);
		if (vw->done || signal_pending(get_current()))
			break;
		schedule();
	}
	finish_wait(&vt_event_waitqueue, &wait);
}

} // namespace

void vt_event_post(unsigned event, unsigned old, unsigned new_vt)
{
	bool wake = false;
	{
		guard<irqsave> g;
		vt_event_wait *vw;
		list_for_each_entry(vw, &vt_events, list) {
			if (!(vw->event.event & event))
				continue;
			vw->event = { .event = event, .oldev = old + 1, .newev = new_vt + 1, .pad = {} };
			vw->done = 1;
			wake = true;
		}
	}
	if (wake)
		wake_up_interruptible(&vt_event_waitqueue);
}

int vt_event_wait_for(vt_event_wait *vw)
{
	vt_event_queue(vw);
	vt_event_sleep(vw);
	vt_event_dequeue(vw);
	return vw->done ? 0 : -EINTR;
}

int vt_waitactive(int n)
{
	vt_event_wait vw;
	do {
		vw.event.event = VT_EVENT_SWITCH;
		vt_event_queue(&vw);
		/* Queued before the test, so a switch in between is not missed. */
		if (n == fg_console + 1) {
			vt_event_dequeue(&vw);
			return 0;
		}
		vt_event_sleep(&vw);
		vt_event_dequeue(&vw);
		if (!vw.done)
			return -EINTR;
	} while ((int)vw.event.newev != n);
	return 0;
}
