/*
 * Request blocks: allocation and references, the checks of a submission,
 * cancellation (unlink, kill, poison, block) and anchors.
 *
 * Kill relies on an order: the reject count rises before the unlink, and
 * the give-back drops the use count after the completion returned, then
 * wakes usb_kill_urb_queue while the reject count is up.
 */
#include <asm/atomic.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include "usb.h"

// Carries a transfer request from allocation through submission to cancellation. usb_submit_urb
// resolves the endpoint, resets the per-submission fields, normalises the interval and passes the
// URB to the host controller layer. Cancelling goes through usb_hcd_unlink_urb: unlink returns at
// once, while kill and poison sleep on the queue below until the use count is zero. An anchor is a
// list of URBs that holds one reference to each member. Its list and the back pointers change with
// interrupts off, and its wait queue is woken when the list empties.
DECLARE_WAIT_QUEUE_HEAD(usb_kill_urb_queue);

void usb_init_urb(urb *u)
{
	if (!u)
		return;
	memset(u, 0, sizeof(*u));
	u->kref = 1;
	INIT_LIST_HEAD(&u->anchor_list);
}

// The iso descriptors lie directly behind the URB in one allocation. Only the fixed part is zeroed
// by usb_init_urb, so the caller has to fill in each descriptor it asked for.
urb *usb_alloc_urb(int iso_packets, gfp_t mem_flags)
{
	urb *u = static_cast<urb *>(kmalloc(sizeof(urb) + iso_packets * sizeof(usb_iso_packet_descriptor), mem_flags));
	if (!u) {
		printk(KERN_ERR "alloc_urb: kmalloc failed\n");
		return nullptr;
	}
	usb_init_urb(u);
	return u;
}

void usb_free_urb(urb *u)
{
	// atomic_sub_return gives the new count: anything but 0 means another holder remains, and the
	// URB must stay.
	if (!u || atomic_sub_return(1, &u->kref))
		return;
	if (u->transfer_flags & URB_FREE_BUFFER)
		kfree(u->transfer_buffer);
	kfree(u);
}

urb *usb_get_urb(urb *u)
{
	if (u)
		atomic_add_return(1, &u->kref);
	return u;
}

void usb_anchor_urb(urb *u, usb_anchor *anchor)
{
	guard<irqsave> g;
	usb_get_urb(u);
	list_add_tail(&u->anchor_list, &anchor->urb_list);
	u->anchor = anchor;
	// A URB joining a poisoned anchor starts with its reject count raised.
	// usb_unpoison_anchored_urbs takes one off each URB still on the list.
	if (anchor->poisoned)
		atomic_add_return(1, &u->reject);
}

namespace {

/* Under the anchor's lock (interrupts off); drops the anchor's reference. */
void __usb_unanchor_urb(urb *u, usb_anchor *anchor)
{
	u->anchor = nullptr;
	list_del(&u->anchor_list);
	// This may free the URB, so the list unlinking comes before it and only the anchor is touched
	// after it.
	usb_free_urb(u);
	if (list_empty(&anchor->urb_list))
		wake_up(&anchor->wait);
}

} // namespace

void usb_unanchor_urb(urb *u)
{
	if (!u)
		return;
	usb_anchor *anchor = u->anchor;
	if (!anchor)
		return;
	guard<irqsave> g;
	/* A cancellation on another path may have taken it off first. */
	if (u->anchor == anchor)
		__usb_unanchor_urb(u, anchor);
}

int usb_submit_urb(urb *u, gfp_t mem_flags)
{
	if (!u || !u->complete)
		return -EINVAL;
	if (u->hcpriv) {
		WARN_ONCE(1, "URB %p submitted while active\n", u);
		return -EBUSY;
	}
	usb_device *dev = u->dev;
	if (!dev || dev->state < USB_STATE_UNAUTHENTICATED)
		return -ENODEV;

	usb_host_endpoint *ep = usb_pipe_endpoint(dev, u->pipe);
	if (!ep)
		return -ENOENT;

	u->ep = ep;
	// The status, the length and the direction and mapping flags are reset on each submission,
	// since a URB may be submitted again with the last run's values in it.
	u->status = -EINPROGRESS;
	u->actual_length = 0;

	int xfertype = usb_endpoint_type(&ep->desc);
	bool is_out;
	if (xfertype == USB_ENDPOINT_XFER_CONTROL) {
		auto *setup = reinterpret_cast<usb_ctrlrequest *>(u->setup_packet);
		if (!setup)
			return -ENOEXEC;
		// A control transfer without a data stage counts as OUT, even when its request type says
		// IN.
		is_out = !(setup->bRequestType & USB_DIR_IN) || !setup->wLength.get();
	} else {
		is_out = usb_endpoint_dir_out(&ep->desc);
	}

	u->transfer_flags &= ~(URB_DIR_MASK | URB_DMA_MAP_SINGLE | URB_DMA_MAP_PAGE | URB_DMA_MAP_SG | URB_MAP_LOCAL |
			       URB_SETUP_MAP_SINGLE | URB_SETUP_MAP_LOCAL | URB_DMA_SG_COMBINED);
	u->transfer_flags |= is_out ? URB_DIR_OUT : URB_DIR_IN;

	// Control transfers may run before a configuration is chosen; the other types need a
	// configured device.
	if (xfertype != USB_ENDPOINT_XFER_CONTROL && dev->state < USB_STATE_CONFIGURED)
		return -ENODEV;

	int max = usb_endpoint_maxp(&ep->desc);
	if (max <= 0)
		return -EMSGSIZE;

	if (xfertype == USB_ENDPOINT_XFER_ISOC) {
		if (dev->speed == USB_SPEED_SUPER) {
			max *= ep->ss_ep_comp.bMaxBurst + 1;
			max *= (ep->ss_ep_comp.bmAttributes & 0x3) + 1;
		} else if (dev->speed == USB_SPEED_HIGH) {
			// High speed packs the extra transactions per micro-frame into bits 11 and 12: 0x1400
			// gives mult 3 and a size of 1024, so a packet may hold 3072 bytes.
			int mult = 1 + ((max >> 11) & 0x03);
			max &= 0x07ff;
			max *= mult;
		}
		if (u->number_of_packets <= 0)
			return -EINVAL;
		for (int n = 0; n < u->number_of_packets; n++) {
			unsigned len = u->iso_frame_desc[n].length;
			// The cast catches lengths of 2 GiB and more, which would be negative as an int.
			if (int(len) < 0 || len > unsigned(max))
				return -EMSGSIZE;
			// Preset, so a packet that is not updated later reads as missed, not as done.
			u->iso_frame_desc[n].status = -EXDEV;
			u->iso_frame_desc[n].actual_length = 0;
		}
	}

	if (u->transfer_buffer_length > 0x7fffffff)
		return -EMSGSIZE;

	switch (xfertype) {
	case USB_ENDPOINT_XFER_ISOC:
	case USB_ENDPOINT_XFER_INT:
		switch (dev->speed) {
		case USB_SPEED_WIRELESS:
			if (u->interval < 6 || u->interval > 16)
				return -EINVAL;
			break;
		default:
			if (u->interval <= 0)
				return -EINVAL;
			break;
		}
		switch (dev->speed) {
		case USB_SPEED_SUPER:
			if (u->interval > (1 << 15))
				return -EINVAL;
			max = 1 << 15;
			break;
		case USB_SPEED_WIRELESS:
			if (u->interval > 16)
				return -EINVAL;
			break;
		case USB_SPEED_HIGH:
			// Too long an interval is shortened here, as for full-speed isochronous, while the
			// interrupt types of slower devices and super speed refuse it.
			if (u->interval > (1024 * 8))
				u->interval = 1024 * 8;
			max = 1024 * 8;
			break;
		case USB_SPEED_FULL:
		case USB_SPEED_LOW:
			if (xfertype == USB_ENDPOINT_XFER_INT) {
				if (u->interval > 255)
					return -EINVAL;
				max = 128;
			} else {
				if (u->interval > 1024)
					u->interval = 1024;
				max = 1024;
			}
			break;
		default:
			return -EINVAL;
		}
		if (dev->speed != USB_SPEED_WIRELESS) {
			/* the largest power of two not above it, and not above the speed's maximum */
			int p = 1;
			while (p <= u->interval / 2)
				p <<= 1;
			// An interval of 10 becomes 8. A full-speed interrupt interval of 255 becomes 128.
			u->interval = p < max ? p : max;
		}
		break;
	}

	return usb_hcd_submit_urb(u, mem_flags);
}

int usb_unlink_urb(urb *u)
{
	if (!u)
		return -EINVAL;
	if (!u->dev)
		return -ENODEV;
	// The endpoint is set by submission, so a URB without one has not got that far and there is
	// nothing to unlink.
	if (!u->ep)
		return -EIDRM;
	return usb_hcd_unlink_urb(u, -ECONNRESET);
}

namespace {

void wait_for_use_count(urb *u)
{
	DEFINE_WAIT(wait);
	for (;;) {
		// Queued before the count is read, so a wake-up falling between the check and schedule()
		// is not lost.
		prepare_to_wait(&usb_kill_urb_queue, &wait, TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&u->use_count, __ATOMIC_RELAXED))
			break;
		schedule();
	}
	finish_wait(&usb_kill_urb_queue, &wait);
}

} // namespace

// Sleeps until the URB is idle, and so must not be called from the URB's own completion: the use
// count drops only after that returns. Afterwards the URB may be submitted again.
void usb_kill_urb(urb *u)
{
	if (!(u && u->dev && u->ep))
		return;
	atomic_add_return(1, &u->reject);
	usb_hcd_unlink_urb(u, -ENOENT);
	wait_for_use_count(u);
	atomic_sub_return(1, &u->reject);
}

// As usb_kill_urb, but the reject count stays raised until a matching usb_unpoison_urb.
void usb_poison_urb(urb *u)
{
	if (!(u && u->dev && u->ep))
		return;
	atomic_add_return(1, &u->reject);
	usb_hcd_unlink_urb(u, -ENOENT);
	wait_for_use_count(u);
}

void usb_unpoison_urb(urb *u)
{
	if (u)
		atomic_sub_return(1, &u->reject);
}

void usb_block_urb(urb *u)
{
	if (u)
		atomic_add_return(1, &u->reject);
}

namespace {

/* Cancels the newest URB of the anchor until none is left, with kill or poison. */
void cancel_anchored_newest_first(usb_anchor *anchor, void (*cancel)(urb *))
{
	unsigned long flags = local_irq_save();
	while (!list_empty(&anchor->urb_list)) {
		// The extra reference keeps the URB alive while interrupts are on, when its give-back may
		// drop the anchor's.
		urb *victim = usb_get_urb(list_last_entry(&anchor->urb_list, urb, anchor_list));
		local_irq_restore(flags);
		cancel(victim);
		flags = local_irq_save();
		/*
		 * One never submitted, or whose resubmission failed, has no
		 * give-back to take it off: left there it would be picked
		 * again for ever.
		 */
		if (victim->anchor == anchor && !__atomic_load_n(&victim->use_count, __ATOMIC_RELAXED))
			__usb_unanchor_urb(victim, anchor);
		usb_free_urb(victim);
	}
	local_irq_restore(flags);
}

} // namespace

void usb_kill_anchored_urbs(usb_anchor *anchor) { cancel_anchored_newest_first(anchor, usb_kill_urb); }

void usb_poison_anchored_urbs(usb_anchor *anchor)
{
	{
		guard<irqsave> g;
		// Set before the cancelling starts, so that a URB anchored meanwhile is rejected too.
		anchor->poisoned = 1;
	}
	cancel_anchored_newest_first(anchor, usb_poison_urb);
}

void usb_unpoison_anchored_urbs(usb_anchor *anchor)
{
	guard<irqsave> g;
	urb *lazarus;
	list_for_each_entry(lazarus, &anchor->urb_list, anchor_list)
		usb_unpoison_urb(lazarus);
	anchor->poisoned = 0;
}

urb *usb_get_from_anchor(usb_anchor *anchor)
{
	guard<irqsave> g;
	if (list_empty(&anchor->urb_list))
		return nullptr;
	urb *victim = list_first_entry(&anchor->urb_list, urb, anchor_list);
	/* The caller's reference replaces the anchor's. */
	usb_get_urb(victim);
	__usb_unanchor_urb(victim, anchor);
	return victim;
}

// Oldest first and without waiting: each URB leaves the anchor before its unlink, so the anchor is
// empty although completions may still be due.
void usb_unlink_anchored_urbs(usb_anchor *anchor)
{
	while (urb *victim = usb_get_from_anchor(anchor)) {
		if (victim->dev && victim->ep)
			usb_hcd_unlink_urb(victim, -ECONNRESET);
		usb_free_urb(victim);
	}
}

// Forgets the URBs without cancelling them; those in flight go on and complete unanchored.
void usb_scuttle_anchored_urbs(usb_anchor *anchor)
{
	guard<irqsave> g;
	while (!list_empty(&anchor->urb_list)) {
		urb *victim = list_last_entry(&anchor->urb_list, urb, anchor_list);
		victim->anchor = nullptr;
		list_del(&victim->anchor_list);
		usb_free_urb(victim);
	}
	wake_up(&anchor->wait);
}

int usb_anchor_empty(usb_anchor *anchor) { return list_empty(&anchor->urb_list); }

// Returns 0 only if URBs are still anchored when the time is up. A list that empties just at the
// deadline gives 1, so success is not mistaken for a timeout.
int usb_wait_anchor_empty_timeout(usb_anchor *anchor, unsigned timeout_ms)
{
	long left = long(msecs_to_jiffies(timeout_ms));
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&anchor->wait, &wait, TASK_UNINTERRUPTIBLE);
		if (usb_anchor_empty(anchor)) {
			if (!left)
				left = 1;
			break;
		}
		if (!left)
			break;
		left = schedule_timeout(left);
	}
	finish_wait(&anchor->wait, &wait);
	return int(left);
}
