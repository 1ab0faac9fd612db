/*
 * usbt::: the tests' host controller. A software controller driver
 * ("usbt_hcd") registered through usb_add_hcd under a platform device of
 * its own, whose URBs a device model in the test answers: each enqueued
 * URB is logged and, unless the controller holds them, completed a jiffy
 * later from a timer with what the model's answer gave. Its root hub
 * reports the change bitmap and hub answers the test sets (a BOS set of
 * no capabilities to GET_DESCRIPTOR). Devices on it
 * are records of usb_alloc_dev with endpoints the test adds; they are not
 * registered in the device model. Interrupts are on while a rig lives.
 */
#pragma once

#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/platform_device.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/usb.h>
#include <qarno/usb/hcd.h>

namespace usbt {

struct controller;

/*
 * What the device answers a URB: the status, with data written to the
 * buffer and actual_length set; or PENDING to keep it held (an interrupt
 * endpoint with nothing to say) until the model gives it back.
 */
using answer_fn = int (*)(controller *c, urb *u);
constexpr int PENDING = 1;

struct logged {
	unsigned pipe;
	usb_ctrlrequest setup; /* control URBs */
	u32 length;
	void *buffer;       /* what the driver was handed (differs from the caller's with local memory) */
	dma_addr_t dma;
	unsigned flags;
	int interval;
	int num_sgs;
};

constexpr int MAX_LOG = 64, MAX_HELD = 16;

struct controller {
	platform_device *pdev;
	u64 dma_mask;
	usb_hcd *hcd;
	answer_fn answer;
	void *ctx;
	bool hold;        /* keep every URB until release() */
	urb *held[MAX_HELD];
	int nheld;
	urb *ready[MAX_HELD]; /* to complete at the next tick */
	int nready;
	timer_list done_timer;
	logged log[MAX_LOG];
	int nlog;
	/* the root hub */
	u8 change[4];
	int change_len; /* consumed by the next hub_status_data */
	int hub_answer; /* hub_control's result */
	u16 last_typeReq, last_wValue, last_wIndex, last_wLength;
	int starts, stops, resets;
	/* A model of the root hub's ports, when set, answers its requests and status in place of the above. */
	int (*rh_control)(controller *c, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength);
	int (*rh_status)(controller *c, char *buf);
};

inline controller *of(usb_hcd *hcd) { return *reinterpret_cast<controller **>(hcd->hcd_priv); }

inline void give_back(controller *c, urb *u, int status)
{
	unsigned long flags = local_irq_save();
	usb_hcd_unlink_urb_from_ep(c->hcd, u);
	usb_hcd_giveback_urb(c->hcd, u, status);
	local_irq_restore(flags);
}

inline int answer_one(controller *c, urb *u) { return c->answer ? c->answer(c, u) : (u->actual_length = u->transfer_buffer_length, 0); }

inline void done_timer_fn(unsigned long data)
{
	auto *c = reinterpret_cast<controller *>(data);
	/* What a completion resubmits waits for the next tick. */
	for (int n = c->nready; n > 0 && c->nready; n--) {
		urb *u = c->ready[0];
		memmove(c->ready, c->ready + 1, --c->nready * sizeof(c->ready[0]));
		int status = answer_one(c, u);
		if (status == PENDING && c->nheld < MAX_HELD)
			c->held[c->nheld++] = u;
		else
			give_back(c, u, status);
	}
}

inline bool take(urb **list, int *n, urb *u)
{
	for (int i = 0; i < *n; i++) {
		if (list[i] == u) {
			memmove(list + i, list + i + 1, (--*n - i) * sizeof(list[0]));
			return true;
		}
	}
	return false;
}

inline int hc_enqueue(usb_hcd *hcd, urb *u, gfp_t)
{
	controller *c = of(hcd);
	guard<irqsave> g;
	int r = usb_hcd_link_urb_to_ep(hcd, u);
	if (r)
		return r;
	u->hcpriv = hcd;
	if (c->nlog < MAX_LOG) {
		logged &l = c->log[c->nlog++];
		l.pipe = u->pipe;
		if (u->setup_packet)
			memcpy(&l.setup, u->setup_packet, sizeof(l.setup));
		l.length = u->transfer_buffer_length;
		l.buffer = u->transfer_buffer;
		l.dma = u->transfer_dma;
		l.flags = u->transfer_flags;
		l.interval = u->interval;
		l.num_sgs = u->num_sgs;
	}
	if (c->hold) {
		c->held[c->nheld++] = u;
	} else {
		c->ready[c->nready++] = u;
		mod_timer(&c->done_timer, jiffies + 1);
	}
	return 0;
}

inline int hc_dequeue(usb_hcd *hcd, urb *u, int status)
{
	controller *c = of(hcd);
	unsigned long flags = local_irq_save();
	int r = usb_hcd_check_unlink_urb(hcd, u, status);
	if (!r && (take(c->held, &c->nheld, u) || take(c->ready, &c->nready, u))) {
		usb_hcd_unlink_urb_from_ep(hcd, u);
		usb_hcd_giveback_urb(hcd, u, status);
	}
	local_irq_restore(flags);
	return r;
}

inline int hc_reset(usb_hcd *hcd) { return of(hcd)->resets++, 0; }
inline int hc_start(usb_hcd *hcd) { return of(hcd)->starts++, 0; }
inline void hc_stop(usb_hcd *hcd) { of(hcd)->stops++; }
inline int hc_frame(usb_hcd *) { return 42; }

inline int hc_status_data(usb_hcd *hcd, char *buf)
{
	controller *c = of(hcd);
	if (c->rh_status)
		return c->rh_status(c, buf);
	int n = c->change_len;
	memcpy(buf, c->change, unsigned(n));
	c->change_len = 0;
	return n;
}

inline int hc_hub_control(usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength)
{
	controller *c = of(hcd);
	c->last_typeReq = typeReq;
	c->last_wValue = wValue;
	c->last_wIndex = wIndex;
	c->last_wLength = wLength;
	if (c->rh_control)
		return c->rh_control(c, typeReq, wValue, wIndex, buf, wLength);
	if (typeReq == 0x8006 && wValue >> 8 == USB_DT_BOS) {
		/* A BOS set of no capabilities. */
		const char bos[5] = { 5, USB_DT_BOS, 5, 0, 0 };
		memcpy(buf, bos, 5);
		return wLength < 5 ? wLength : 5;
	}
	for (int i = 0; i < 15; i++)
		buf[i] = char(0xa0 + i);
	return c->hub_answer;
}

inline irqreturn_t hc_irq(usb_hcd *) { return IRQ_HANDLED; }

/* The driver table for a speed (HCD_USB11, HCD_USB2 or another value to try) and extra flags. */
inline hc_driver make_driver(int flags, const char *description = "usbt_hcd")
{
	hc_driver d = {};
	d.description = description;
	d.product_desc = "Test USB Host Controller";
	d.hcd_priv_size = sizeof(controller *);
	d.irq = hc_irq;
	d.flags = flags;
	d.reset = hc_reset;
	d.start = hc_start;
	d.stop = hc_stop;
	d.get_frame_number = hc_frame;
	d.urb_enqueue = hc_enqueue;
	d.urb_dequeue = hc_dequeue;
	d.hub_status_data = hc_status_data;
	d.hub_control = hc_hub_control;
	return d;
}

/*
 * The board's own controllers take bus numbers at start-up; a rig's tests
 * count buses from 1, so the board's are unbound while any rig lives.
 */
inline void board_controllers(bool on)
{
	static int off;
	if (on ? --off != 0 : off++ != 0)
		return;
	static const char *const names[] = { "ehci-brcm.0", "ehci-brcm.1", "ohci-brcm.0", "ohci-brcm.1" };
	for (const char *name : names) {
		::device *d = bus_find_device_by_name(&platform_bus_type, nullptr, name);
		if (!d)
			continue;
		if (on)
			device_attach(d);
		else
			device_release_driver(d);
		put_device(d);
	}
}

/* A controller with its bus and root hub; add() registers it. */
struct rig {
	hc_driver drv;
	controller &c; /* on the heap: the emulated board's tests run on an 8 KB stack */
	int add_result;

	explicit rig(int flags = HCD_MEMORY | HCD_USB2, bool dma = true, const char *description = "usbt_hcd",
		     bool do_add = true)
		: drv(make_driver(flags, description)),
		  c(*static_cast<controller *>(kmalloc(sizeof(controller), GFP_KERNEL | __GFP_ZERO)))
	{
		static int next_id;
		local_irq_enable();
		board_controllers(false);
		c.pdev = platform_device_register_simple("usbt-hc", next_id++, nullptr, 0);
		c.dma_mask = 0xffffffffu;
		c.pdev->dev.dma_mask = dma ? &c.dma_mask : nullptr;
		c.pdev->dev.coherent_dma_mask = 0xffffffffu;
		setup_timer(&c.done_timer, done_timer_fn, reinterpret_cast<unsigned long>(&c));
		c.hcd = usb_create_hcd(&drv, &c.pdev->dev, dev_name(&c.pdev->dev));
		*reinterpret_cast<controller **>(c.hcd->hcd_priv) = &c;
		add_result = do_add ? usb_add_hcd(c.hcd, 0, 0) : -1;
	}
	~rig()
	{
		release();
		if (add_result == 0)
			usb_remove_hcd(c.hcd);
		del_timer_sync(&c.done_timer);
		usb_put_hcd(c.hcd);
		platform_device_unregister(c.pdev);
		kfree(&c);
		board_controllers(true);
		local_irq_disable();
	}
	rig(const rig &) = delete;

	usb_hcd *hcd() { return c.hcd; }
	usb_bus *bus() { return &c.hcd->self; }
	usb_device *root() { return c.hcd->self.root_hub; }

	/* Completes every held URB through the model's answer. */
	void release()
	{
		unsigned long flags = local_irq_save();
		while (c.nheld) {
			urb *u = c.held[0];
			memmove(c.held, c.held + 1, --c.nheld * sizeof(c.held[0]));
			local_irq_restore(flags);
			int status = answer_one(&c, u);
			give_back(&c, u, status == PENDING ? -ESHUTDOWN : status);
			flags = local_irq_save();
		}
		local_irq_restore(flags);
	}
};

/* A device below the root hub, addressed, with endpoint 0 of max packet 64; configured unless told. */
struct dev {
	usb_device *udev;
	usb_host_endpoint eps[8] = {};
	int neps = 0;

	dev(rig &r, unsigned port, usb_device_speed speed, usb_device_state state = USB_STATE_CONFIGURED,
	    int devnum = 2)
	{
		udev = usb_alloc_dev(r.root(), r.bus(), port);
		udev->speed = speed;
		udev->devnum = devnum;
		udev->level = 1;
		udev->ep0.desc.wMaxPacketSize.set(64);
		usb_set_device_state(udev, state);
	}
	~dev()
	{
		for (int i = 0; i < neps; i++)
			usb_hcd_flush_endpoint(udev, &eps[i]);
		usb_hcd_flush_endpoint(udev, &udev->ep0);
		usb_put_dev(udev);
	}
	dev(const dev &) = delete;

	/* An enabled endpoint of this address, type and packet size (interval as the descriptor gives it). */
	usb_host_endpoint *ep(u8 address, u8 type, u16 maxp, u8 interval = 0)
	{
		usb_host_endpoint *e = &eps[neps++];
		e->desc.bLength = USB_DT_ENDPOINT_SIZE;
		e->desc.bDescriptorType = USB_DT_ENDPOINT;
		e->desc.bEndpointAddress = address;
		e->desc.bmAttributes = type;
		e->desc.wMaxPacketSize.set(maxp);
		e->desc.bInterval = interval;
		INIT_LIST_HEAD(&e->urb_list);
		usb_enable_endpoint(udev, e, false);
		return e;
	}
};

/*
 * A device that answers from a list of steps, one a URB (the last one
 * repeated): a status and the bytes for an IN data stage.
 */
struct step {
	int status;
	const void *data;
	unsigned len;
};

struct script {
	const step *steps;
	int nsteps;
	int taken;
};

inline int scripted(controller *c, urb *u)
{
	auto *s = static_cast<script *>(c->ctx);
	const step &st = s->steps[s->taken < s->nsteps ? s->taken : s->nsteps - 1];
	s->taken++;
	unsigned n = st.len < u->transfer_buffer_length ? st.len : u->transfer_buffer_length;
	if (st.data && u->transfer_buffer && usb_urb_dir_in(u))
		memcpy(u->transfer_buffer, st.data, n);
	u->actual_length = st.data ? n : 0;
	return st.status;
}

/* Plays steps to every URB of the rig from now on. */
template <int N> inline void play(rig &r, script &s, const step (&steps)[N])
{
	s = { steps, N, 0 };
	r.c.ctx = &s;
	r.c.answer = scripted;
	r.c.nlog = 0;
}

/* A URB's completion record. */
struct done {
	int calls;
	int status;
	u32 actual;
	unsigned long at; /* jiffies */
	int resubmit;     /* the result of a resubmission from the completion, when asked */
	bool do_resubmit;
};

inline void record_done(urb *u)
{
	auto *d = static_cast<done *>(u->context);
	d->calls++;
	d->status = u->status;
	d->actual = u->actual_length;
	d->at = jiffies;
	if (d->do_resubmit)
		d->resubmit = usb_submit_urb(u, GFP_ATOMIC);
}

/* A URB on a pipe of d with its own buffer; control URBs get a setup packet (IN when dir_in). */
struct test_urb {
	urb *u;
	done d = {};
	u8 *buf; /* 512 bytes */
	usb_ctrlrequest setup = {};

	test_urb(usb_device *udev, unsigned pipe, u32 length, int iso_packets = 0)
		: buf(static_cast<u8 *>(kmalloc(512, GFP_KERNEL | __GFP_ZERO)))
	{
		u = usb_alloc_urb(iso_packets, GFP_KERNEL);
		u->dev = udev;
		u->pipe = pipe;
		u->transfer_buffer = buf;
		u->transfer_buffer_length = length;
		u->complete = record_done;
		u->context = &d;
		u->number_of_packets = iso_packets;
		if (usb_pipecontrol(pipe)) {
			setup.bRequestType = usb_pipein(pipe) ? USB_DIR_IN : USB_DIR_OUT;
			setup.bRequest = USB_REQ_GET_STATUS;
			setup.wLength.set(u16(length));
			u->setup_packet = reinterpret_cast<unsigned char *>(&setup);
		}
	}
	~test_urb()
	{
		usb_kill_urb(u);
		usb_free_urb(u);
		kfree(buf);
	}
	test_urb(const test_urb &) = delete;

	int submit() { return usb_submit_urb(u, GFP_KERNEL); }
	/* Waits (at most 100 ms) for the completion. */
	bool wait()
	{
		for (int i = 0; i < 100 && !d.calls; i++)
			msleep(1);
		return d.calls > 0;
	}
};

} // namespace usbt
