/*
 * The USB HID transport: the driver "usbhid" makes a HID device of every
 * USB interface of class 3 and moves its reports: an interrupt-IN URB
 * kept submitted while the device is open, a queue of Get_Report and
 * Set_Report control requests and a queue of interrupt-OUT reports, with
 * timed retries and a device reset on errors.
 *
 * Locks: usbhid->lock (interrupts off) guards the queues and iofl, as the
 * completions run in interrupt context; hid_open_mut orders opens and
 * closes.
 */
#include <asm/atomic.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/hid.h>
#include <qarno/hiddev.h>
#include <qarno/init.h>
#include <qarno/input.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/usb.h>
#include <qarno/usb/hcd.h>
#include <qarno/usb/usbhid.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include "../hid-internal.h"

namespace {

// The out queue's size must be a power of two, as its indexes wrap with a mask. The control
// queue's 256 entries match the range of its one-byte indexes, which wrap by themselves.
constexpr unsigned HID_CONTROL_FIFO_SIZE = 256, HID_OUTPUT_FIFO_SIZE = 64, HID_MIN_BUFFER_SIZE = 64;
constexpr unsigned HID_DT_HID = USB_TYPE_CLASS | 0x01, HID_DT_REPORT = USB_TYPE_CLASS | 0x02;
constexpr u8 HID_REQ_GET_REPORT = 0x01, HID_REQ_SET_IDLE = 0x0a, HID_REQ_SET_REPORT = 0x09;

/* Bits of iofl. */
enum : unsigned {
	// These are bit numbers, handed to the iofl helpers, and not masks. A RUNNING bit claims its
	// URB: it is set before the submission and cleared when the URB will not go out again.
	HID_CTRL_RUNNING = 1,
	HID_OUT_RUNNING = 2,
	HID_IN_RUNNING = 3,
	HID_RESET_PENDING = 4,
	HID_SUSPENDED = 5,
	HID_CLEAR_HALT = 6,
	HID_DISCONNECTED = 7,
	HID_STARTED = 8,
	HID_KEYS_PRESSED = 10,
	HID_NO_BANDWIDTH = 11,
};

// A slot of the control queue. raw_report belongs to the slot: a kmalloc'ed copy of the data for
// USB_DIR_OUT, null for USB_DIR_IN, freed at the submission or in usbhid_stop.
struct hid_control_fifo {
	unsigned char dir;
	hid_report *report;
	char *raw_report;
};

struct hid_output_fifo {
	hid_report *report;
	char *raw_report;
};

// The state of one interface, allocated zeroed in usbhid_probe and freed in usbhid_disconnect. The
// URBs and buffers inside come and go with usbhid_start and usbhid_stop, so they are null in
// between.
struct usbhid_device {
	hid_device *hid;
	usb_interface *intf;
	int ifnum;
	// The size of each of inbuf, ctrlbuf and outbuf, from HID_MIN_BUFFER_SIZE to
	// HID_MAX_BUFFER_SIZE. It must not change while they exist, since hid_free_buffers passes it
	// back.
	unsigned bufsize;

	urb *urbin;
	char *inbuf;
	dma_addr_t inbuf_dma;

	urb *urbctrl;
	usb_ctrlrequest *cr;
	hid_control_fifo ctrl[HID_CONTROL_FIFO_SIZE];
	// The head is the next slot to fill, the tail the request in flight or next to go. Equal
	// indexes mean an empty queue, so at most 255 requests can wait.
	unsigned char ctrlhead, ctrltail;
	char *ctrlbuf;
	dma_addr_t ctrlbuf_dma;
	// When a control request was last submitted successfully, in jiffies; usbhid_give_up_stale
	// measures its 5 s from here.
	unsigned long last_ctrl;

	urb *urbout;
	hid_output_fifo out[HID_OUTPUT_FIFO_SIZE];
	// As for the control queue, but wrapped by hand to 0..63, so at most 63 reports can wait.
	unsigned char outhead, outtail;
	char *outbuf;
	dma_addr_t outbuf_dma;
	unsigned long last_out;

	unsigned long iofl;
	timer_list io_retry;
	// The end of the current burst of input errors in jiffies, with the next delay in milliseconds
	// beside it. A retry_delay of 0 means that no error has come since the last good report.
	unsigned long stop_retry;
	unsigned retry_delay;
	work_item reset_work;
	wait_queue_head wait;
	int ledcount;
	work_item led_work;
};

/* One per USB interface of the driver: the flags are touched only with interrupts off. */
inline bool iofl_test(const usbhid_device *u, unsigned bit) { return test_bit(bit, &u->iofl); }
// The setters are not atomic: with interrupts on, a completion changing another bit between the
// read and the write would have its change lost.
inline void iofl_set(usbhid_device *u, unsigned bit) { __set_bit(bit, &u->iofl); }
inline void iofl_clear(usbhid_device *u, unsigned bit) { __clear_bit(bit, &u->iofl); }
inline bool iofl_test_and_set(usbhid_device *u, unsigned bit) { return __test_and_set_bit(bit, &u->iofl); }
inline bool iofl_test_and_clear(usbhid_device *u, unsigned bit) { return __test_and_clear_bit(bit, &u->iofl); }

// An interval for mice that replaces the endpoint's own; 0 keeps the endpoint's. It is read in
// usbhid_start, so a new value takes effect at the next start of a device.
unsigned hid_mousepoll_interval;
kernel_param_named("usbhid.mousepoll", hid_mousepoll_interval, param_ops_uint, 0644);
unsigned ignoreled;
kernel_param_named("usbhid.ignoreled", ignoreled, param_ops_uint, 0644);
char *quirks_param[4];
// Up to four strings, which hid_init hands to usbhid_quirks_init.
constinit param_array_arg quirks_arg = { 4, sizeof(char *), nullptr, &param_ops_charp, quirks_param };
kernel_param_named("usbhid.quirks", quirks_arg, param_array_ops, 0444);

DEFINE_MUTEX(hid_open_mut);

usbhid_device *to_usbhid(hid_device *hid) { return static_cast<usbhid_device *>(hid->driver_data); }

/* The HID device's parent is its interface. */
usb_device *hid_to_usb_dev(hid_device *hid) { return interface_to_usbdev(to_usb_interface(hid->dev.parent)); }
const char *hid_to_usb_dev_busname(hid_device *hid) { return hid_to_usb_dev(hid)->bus->bus_name; }

bool usb_endpoint_is_int_in(const usb_endpoint_descriptor *d)
{
	return usb_endpoint_xfer_int(d) && usb_endpoint_dir_in(d);
}

/* The first descriptor of the type among those after a setting's or an endpoint's own, or 0. */
u8 *hid_extra_descriptor(unsigned char *extra, int extralen, unsigned char type)
{
	void *p = nullptr;
	if (!extra || __usb_get_extra_descriptor(reinterpret_cast<char *>(extra), unsigned(extralen), type, &p))
		return nullptr;
	return static_cast<u8 *>(p);
}

// The counterpart of usb_block_urb: it takes back one count of reject, and the URB can be
// submitted again once the count is 0.
void usb_unblock_urb(urb *u) { atomic_add_return(-1, &u->reject); }

extern usb_driver hid_usb_driver;
void hid_io_error(hid_device *hid);
int hid_submit_out(hid_device *hid);
int hid_submit_ctrl(hid_device *hid);
void hid_cancel_delayed_stuff(usbhid_device *usbhid);

/* Starts input if the device is open and nothing stops it; usbhid->lock held. */
int hid_start_in(hid_device *hid)
{
	usbhid_device *usbhid = to_usbhid(hid);
	int rc = 0;
	// The running bit is tested and set last, so it is taken only when the other conditions hold.
	// A URB that is already running is left alone, and the result is 0 then, just as when input
	// may not start.
	if (hid->open > 0 && !iofl_test(usbhid, HID_DISCONNECTED) && !iofl_test(usbhid, HID_SUSPENDED) &&
	    !iofl_test_and_set(usbhid, HID_IN_RUNNING)) {
		// GFP_ATOMIC, as the caller has interrupts off and the allocation must not sleep.
		rc = usb_submit_urb(usbhid->urbin, GFP_ATOMIC);
		if (rc != 0) {
			// The claim is given back, or no later call would try again. Lack of bandwidth is
			// remembered apart, because hid_io_error resets the device for that reason alone.
			iofl_clear(usbhid, HID_IN_RUNNING);
			if (rc == -ENOSPC)
				iofl_set(usbhid, HID_NO_BANDWIDTH);
		} else {
			iofl_clear(usbhid, HID_NO_BANDWIDTH);
		}
	}
	return rc;
}

void hid_retry_timeout(unsigned long data)
{
	auto *hid = reinterpret_cast<hid_device *>(data);
	guard<irqsave> g;
	// A failed start goes back to hid_io_error, which arms this timer again with a longer delay.
	// If the device was closed meanwhile, hid_start_in returns 0 and the retries end.
	if (hid_start_in(hid))
		hid_io_error(hid);
}

void hid_reset(work_item *work)
{
	usbhid_device *usbhid = container_of(work, usbhid_device, reset_work);
	hid_device *hid = usbhid->hid;
	int rc = 0;

	// This runs as work because both clearing a halt and resetting a device sleep, while the
	// errors that ask for them are noticed with interrupts off. A halt is looked at first.
	if (iofl_test(usbhid, HID_CLEAR_HALT)) {
		rc = usb_clear_halt(interface_to_usbdev(usbhid->intf), usbhid->urbin->pipe);
		/* Input restarts even when the clear failed; the failure is reported below. */
		guard<irqsave> g;
		iofl_clear(usbhid, HID_CLEAR_HALT);
		hid_start_in(hid);
	} else if (iofl_test(usbhid, HID_RESET_PENDING)) {
		usb_device *udev = interface_to_usbdev(usbhid->intf);
		// usb_reset_device must be called with the device locked. It calls hid_pre_reset and
		// hid_post_reset around the reset, so the URBs are stopped and restarted there and not
		// here.
		rc = usb_lock_device_for_reset(udev, usbhid->intf);
		if (rc == 0) {
			rc = usb_reset_device(udev);
			usb_unlock_device(udev);
		}
		guard<irqsave> g;
		// hid_post_reset clears the bit itself when it succeeds. This covers the other ends, such
		// as a lock that was not obtained, after which the queues would stay blocked.
		iofl_clear(usbhid, HID_RESET_PENDING);
	}

	switch (rc) {
	case 0:
		// The recovery went through but input does not run, for instance because the submission
		// failed again: the timed retries take over. For a closed device the first of them finds
		// nothing to do.
		if (!iofl_test(usbhid, HID_IN_RUNNING)) {
			guard<irqsave> g;
			hid_io_error(hid);
		}
		break;
	default:
		hid_err(hid, "can't reset device, %s-%s/input%d, status %d\n", hid_to_usb_dev_busname(hid),
			interface_to_usbdev(usbhid->intf)->devpath, usbhid->ifnum, rc);
		[[fallthrough]];
	// The device is gone or suspended, or its interface is being unbound: no message, as there is
	// nothing left to recover here.
	case -EHOSTUNREACH:
	case -ENODEV:
	case -EINTR:
		break;
	}
}

/* Schedules a retry or a reset after an input error; usbhid->lock held. */
void hid_io_error(hid_device *hid)
{
	usbhid_device *usbhid = to_usbhid(hid);
	if (iofl_test(usbhid, HID_DISCONNECTED))
		return;

	/* A first error, or one long after the last burst, starts a new burst. */
	if (time_after(jiffies, usbhid->stop_retry + HZ / 2) || usbhid->retry_delay == 0) {
		// A burst may last a second. The delay starts at 13 ms and doubles while it is below 100:
		// 13, 26, 52, 104, and then it stays at 104. Errors that go on for more than 1.5 s start a
		// new burst at 13 ms.
		usbhid->stop_retry = jiffies + msecs_to_jiffies(1000);
		usbhid->retry_delay = 13;
	} else if (usbhid->retry_delay < 100) {
		usbhid->retry_delay *= 2;
	}

	// Past the second, other errors simply keep the timer going. With no bandwidth the reset takes
	// the timer's place, and the test-and-set keeps a second one from being scheduled while one is
	// pending.
	if (time_after(jiffies, usbhid->stop_retry)) {
		/* Only a lack of bandwidth is worth a reset. */
		if (iofl_test(usbhid, HID_NO_BANDWIDTH) && !iofl_test_and_set(usbhid, HID_RESET_PENDING)) {
			schedule_work(&usbhid->reset_work);
			return;
		}
	}
	mod_timer(&usbhid->io_retry, jiffies + msecs_to_jiffies(usbhid->retry_delay));
}

/* Whether the interface still has a HID device, warning when not; the queues' restarts need one. */
bool usbhid_has_hid(usbhid_device *usbhid)
{
	if (!usb_get_intfdata(usbhid->intf)) {
		WARN_ON(1);
		return false;
	}
	return true;
}

/* Restarts a queue (its running bit, head, tail and submission); usbhid->lock held. 1 when a report went out. */
int usbhid_restart_queue(usbhid_device *usbhid, unsigned running, unsigned head, unsigned tail,
			 int (*submit)(hid_device *))
{
	// While a reset is pending or the device is suspended the reports just stay queued;
	// hid_post_reset restarts both queues after a reset.
	if (!usbhid_has_hid(usbhid) || iofl_test(usbhid, HID_RESET_PENDING) || iofl_test(usbhid, HID_SUSPENDED))
		return 0;
	int kicked = 0;
	// Head and tail come by value and only tell whether something waits; submit reads the tail
	// slot itself. The running bit is set before the submission because the completion expects to
	// own it.
	if (head != tail && !iofl_test_and_set(usbhid, running)) {
		kicked = 1;
		if (submit(usbhid->hid)) {
			iofl_clear(usbhid, running);
			kicked = 0;
		}
		// Waiters in usbhid_wait_io look at the running bits again, which matters when the
		// submission failed and the queue stands still.
		wake_up(&usbhid->wait);
	}
	return kicked;
}

int usbhid_restart_out_queue(usbhid_device *usbhid)
{
	return usbhid_restart_queue(usbhid, HID_OUT_RUNNING, usbhid->outhead, usbhid->outtail, hid_submit_out);
}

int usbhid_restart_ctrl_queue(usbhid_device *usbhid)
{
	return usbhid_restart_queue(usbhid, HID_CTRL_RUNNING, usbhid->ctrlhead, usbhid->ctrltail, hid_submit_ctrl);
}

// The completion of the interrupt-IN URB, which normally submits the same URB again.
// HID_IN_RUNNING stays set across that, so each path that leaves without resubmitting has to clear
// it, or hid_start_in would never start input again.
void hid_irq_in(urb *u)
{
	auto *hid = static_cast<hid_device *>(u->context);
	usbhid_device *usbhid = to_usbhid(hid);
	int status;

	switch (u->status) {
	case 0:
		// A good transfer ends a burst of errors, so the next error starts again at 13 ms.
		usbhid->retry_delay = 0;
		hid_input_report(hid, HID_INPUT_REPORT, reinterpret_cast<u8 *>(u->transfer_buffer),
				 int(u->actual_length), 1);
		{
			guard<irqsave> g;
			if (hid_check_keys_pressed(hid))
				iofl_set(usbhid, HID_KEYS_PRESSED);
			else
				iofl_clear(usbhid, HID_KEYS_PRESSED);
		}
		break;
	case -EPIPE: {
		// The endpoint is halted and would refuse further transfers. Clearing the halt sleeps, so
		// hid_reset does it and then restarts input.
		guard<irqsave> g;
		iofl_clear(usbhid, HID_IN_RUNNING);
		iofl_set(usbhid, HID_CLEAR_HALT);
		schedule_work(&usbhid->reset_work);
		return;
	}
	case -ECONNRESET:
	case -ENOENT:
	case -ESHUTDOWN: {
		// The URB was unlinked or killed, or its host controller is going away. Whoever stopped it
		// decides about a restart, so no retry is armed.
		guard<irqsave> g;
		iofl_clear(usbhid, HID_IN_RUNNING);
		return;
	}
	case -EILSEQ:
	case -EPROTO:
	case -ETIME:
	case -ETIMEDOUT: {
		// Transfer errors such as these also appear while a device is being unplugged. The growing
		// delay of hid_io_error avoids an endless run of immediate resubmissions until the
		// disconnect arrives.
		guard<irqsave> g;
		iofl_clear(usbhid, HID_IN_RUNNING);
		hid_io_error(hid);
		return;
	}
	default:
		hid_warn(u->dev, "input irq status %d received\n", u->status);
	}

	status = usb_submit_urb(u, GFP_ATOMIC);
	if (status) {
		guard<irqsave> g;
		iofl_clear(usbhid, HID_IN_RUNNING);
		// -EPERM means that the URB is being killed, as in usbhid_close or usbhid_stop; a retry
		// would work against that.
		if (status != -EPERM) {
			hid_err(hid, "can't resubmit intr, %s-%s/input%d, status %d\n", hid_to_usb_dev_busname(hid),
				u->dev->devpath, usbhid->ifnum, status);
			hid_io_error(hid);
		}
	}
}

// Sends the report at the tail of the out queue, with interrupts off and HID_OUT_RUNNING set by
// the caller. The tail does not move here: hid_irq_out advances it once the transfer has ended.
int hid_submit_out(hid_device *hid)
{
	usbhid_device *usbhid = to_usbhid(hid);
	hid_output_fifo *o = &usbhid->out[usbhid->outtail];
	hid_report *report = o->report;
	char *raw_report = o->raw_report;

	/* A descriptor may declare a report longer than the buffer: only what fits goes out. */
	usbhid->urbout->transfer_buffer_length =
		min(hid_report_len_bytes(report->size) + (report->id > 0), usbhid->bufsize);
	usbhid->urbout->dev = interface_to_usbdev(usbhid->intf);
	if (raw_report) {
		memcpy(usbhid->outbuf, raw_report, usbhid->urbout->transfer_buffer_length);
		// The data is in outbuf now, which the URB points at, so the copy can go. The slot is
		// cleared so that usbhid_stop does not free it a second time.
		kfree(raw_report);
		o->raw_report = nullptr;
	}
	dbg_hid("submitting out urb\n");
	int r = usb_submit_urb(usbhid->urbout, GFP_ATOMIC);
	if (r < 0) {
		hid_err(hid, "usb_submit_urb(out) failed: %d\n", r);
		return r;
	}
	usbhid->last_out = jiffies;
	return 0;
}

// Sends the request at the tail of the control queue, with interrupts off and HID_CTRL_RUNNING set
// by the caller. One URB and one setup packet serve both directions, so pipe, length and setup
// fields are written anew each time.
int hid_submit_ctrl(hid_device *hid)
{
	usbhid_device *usbhid = to_usbhid(hid);
	hid_control_fifo *c = &usbhid->ctrl[usbhid->ctrltail];
	hid_report *report = c->report;
	char *raw_report = c->raw_report;
	unsigned dir = c->dir;

	// The id byte travels only with numbered reports; an id of 0 means that the report has none.
	unsigned len = hid_report_len_bytes(report->size) + (report->id > 0);
	if (dir == USB_DIR_OUT) {
		/* As for the OUT endpoint: no more than the buffer holds. */
		len = min(len, usbhid->bufsize);
		usbhid->urbctrl->pipe = usb_sndctrlpipe(hid_to_usb_dev(hid), 0);
		usbhid->urbctrl->transfer_buffer_length = len;
		if (raw_report) {
			memcpy(usbhid->ctrlbuf, raw_report, len);
			kfree(raw_report);
			c->raw_report = nullptr;
		}
	} else {
		usbhid->urbctrl->pipe = usb_rcvctrlpipe(hid_to_usb_dev(hid), 0);
		unsigned maxpacket = usb_maxpacket(hid_to_usb_dev(hid), usbhid->urbctrl->pipe);
		unsigned padlen = 0;
		if (maxpacket > 0) {
			// The buffer length is rounded up to whole packets, so that a full last packet still
			// fits: 9 bytes with packets of 8 give (9 + 7) / 8 * 8 = 16. The limit is the buffer
			// itself, and wLength keeps the unrounded length.
			padlen = (len + maxpacket - 1) / maxpacket * maxpacket;
			if (padlen > usbhid->bufsize)
				padlen = usbhid->bufsize;
		}
		usbhid->urbctrl->transfer_buffer_length = padlen;
	}
	usbhid->urbctrl->dev = hid_to_usb_dev(hid);

	usbhid->cr->bRequestType = USB_TYPE_CLASS | USB_RECIP_INTERFACE | dir;
	usbhid->cr->bRequest = dir == USB_DIR_OUT ? HID_REQ_SET_REPORT : HID_REQ_GET_REPORT;
	// The high byte is the report type and the low byte the id. On the wire the types count from
	// 1, hence the + 1: type 2 with id 5 gives 0x0305.
	usbhid->cr->wValue.set(u16((report->type + 1) << 8 | report->id));
	usbhid->cr->wIndex.set(u16(usbhid->ifnum));
	usbhid->cr->wLength.set(u16(len));

	dbg_hid("submitting ctrl urb: %s wValue=0x%04x wIndex=0x%04x wLength=%u\n",
		usbhid->cr->bRequest == HID_REQ_SET_REPORT ? "Set_Report" : "Get_Report", usbhid->cr->wValue.get(),
		usbhid->cr->wIndex.get(), usbhid->cr->wLength.get());

	int r = usb_submit_urb(usbhid->urbctrl, GFP_ATOMIC);
	if (r < 0) {
		hid_err(hid, "usb_submit_urb(ctrl) failed: %d\n", r);
		return r;
	}
	usbhid->last_ctrl = jiffies;
	return 0;
}

void hid_irq_out(urb *u)
{
	auto *hid = static_cast<hid_device *>(u->context);
	usbhid_device *usbhid = to_usbhid(hid);
	int unplug = 0;

	// Whatever the status, the report at the tail is finished: a failed one is not sent again. The
	// listed errors pass without a message, others are logged.
	switch (u->status) {
	case 0:
	case -ESHUTDOWN:
		unplug = u->status == -ESHUTDOWN;
		break;
	case -ECONNRESET:
	case -EILSEQ:
	case -EPROTO:
	case -ENOENT:
		break;
	default:
		hid_warn(u->dev, "output irq status %d received\n", u->status);
	}

	guard<irqsave> g;
	// After a shutdown nothing more can be sent, so the whole queue is dropped; usbhid_stop frees
	// the copies still in its slots. Otherwise the tail moves on by one and wraps, from 63 to 0.
	if (unplug)
		usbhid->outtail = usbhid->outhead;
	else
		usbhid->outtail = (usbhid->outtail + 1) & (HID_OUTPUT_FIFO_SIZE - 1);
	// While reports follow one another the running bit stays set. It is cleared only when the
	// queue is empty or the next submission failed, and the waiters are woken then.
	if (usbhid->outhead != usbhid->outtail && hid_submit_out(hid) == 0)
		return;
	iofl_clear(usbhid, HID_OUT_RUNNING);
	wake_up(&usbhid->wait);
}

void hid_ctrl(urb *u)
{
	auto *hid = static_cast<hid_device *>(u->context);
	usbhid_device *usbhid = to_usbhid(hid);
	int unplug = 0, status = u->status;

	switch (status) {
	case 0:
		// The answer belongs to the tail slot, which gives its direction and report type. This
		// must come before the tail moves below; nothing but this completion moves it.
		if (usbhid->ctrl[usbhid->ctrltail].dir == USB_DIR_IN)
			hid_input_report(hid, int(usbhid->ctrl[usbhid->ctrltail].report->type),
					 reinterpret_cast<u8 *>(u->transfer_buffer), int(u->actual_length), 0);
		break;
	case -ESHUTDOWN:
		unplug = 1;
		break;
	case -ENOENT:
	case -EPIPE:
	case -EPROTO:
	case -EILSEQ:
	case -ECONNRESET:
		break;
	default:
		hid_warn(u->dev, "ctrl urb status %d received\n", status);
	}

	guard<irqsave> g;
	// As in hid_irq_out, a shutdown drops all that waits. The cast makes the index wrap from 255
	// to 0.
	if (unplug)
		usbhid->ctrltail = usbhid->ctrlhead;
	else
		usbhid->ctrltail = u8(usbhid->ctrltail + 1);
	if (usbhid->ctrlhead != usbhid->ctrltail && hid_submit_ctrl(hid) == 0)
		return;
	iofl_clear(usbhid, HID_CTRL_RUNNING);
	wake_up(&usbhid->wait);
}

/*
 * A request of a running queue that the device has not answered in 5 s
 * is given up, and the queue moves on; usbhid->lock held.
 */
void usbhid_give_up_stale(usbhid_device *usbhid, urb *u, unsigned running, unsigned long last,
			  int (*restart)(usbhid_device *))
{
	// Only a queue with a request in flight can be stale. One that stands still is started by the
	// callers themselves.
	if (!iofl_test(usbhid, running) || !time_after(jiffies, last + HZ * 5))
		return;
	// While the URB is blocked, a completion caused by the unlink cannot submit the next report.
	// Its submission fails, it clears the running bit, and the restart below is left to this
	// function.
	usb_block_urb(u);
	// Interrupts are on during the unlink, so completions may run and change the queue. Values the
	// caller read earlier, such as head or tail, are out of date after this call.
	local_irq_enable();
	usb_unlink_urb(u);
	local_irq_disable();
	usb_unblock_urb(u);
	// If the completion has already run, the queue stands still and is restarted here. If it is
	// still to come, the URB is unblocked again and the completion moves the queue on itself.
	if (!iofl_test(usbhid, running))
		restart(usbhid);
}

/* usbhid->lock held. */
void __usbhid_submit_report(hid_device *hid, hid_report *report, unsigned char dir)
{
	// Queues a report and starts its queue if that stands still. There is no result: a report that
	// finds no room or no memory is dropped with a warning.
	usbhid_device *usbhid = to_usbhid(hid);

	// Devices with this quirk are not asked for reports; the request is dropped without a message.
	if ((hid->quirks & HID_QUIRK_NOGET) && dir == USB_DIR_IN)
		return;

	unsigned len = hid_report_len_bytes(report->size) + (report->id > 0);
	// Output reports take the interrupt-OUT endpoint if there is one. Feature reports, requests
	// for input and all reports of a device without that endpoint go through the control queue.
	if (usbhid->urbout && dir == USB_DIR_OUT && report->type == HID_OUTPUT_REPORT) {
		// One slot stays free, since equal indexes mean empty. With the tail at 0 and the head at
		// 63, the next head would be (63 + 1) & 63 = 0, so the queue is full and this report is
		// not taken.
		unsigned head = (usbhid->outhead + 1) & (HID_OUTPUT_FIFO_SIZE - 1);
		if (head == usbhid->outtail) {
			hid_warn(hid, "output queue full\n");
			/* A device that stopped answering would hold a full queue for ever. */
			usbhid_give_up_stale(usbhid, usbhid->urbout, HID_OUT_RUNNING, usbhid->last_out,
					     usbhid_restart_out_queue);
			return;
		}
		// A report without data still gets one byte, so a null result means a lack of memory and
		// nothing else.
		auto *raw = static_cast<char *>(kmalloc(len ? len : 1, GFP_ATOMIC));
		if (!raw) {
			hid_warn(hid, "output queueing failed\n");
			return;
		}
		// The values are copied out now. Fields that change while the report waits do not alter
		// it, and several queued reports keep their own contents.
		hid_output_report(report, reinterpret_cast<u8 *>(raw));
		usbhid->out[usbhid->outhead].raw_report = raw;
		usbhid->out[usbhid->outhead].report = report;
		usbhid->outhead = u8(head);

		// A running queue picks up the new slot by itself when its current transfer ends, so all
		// that is left to check is whether that transfer hangs.
		if (!iofl_test(usbhid, HID_OUT_RUNNING))
			usbhid_restart_out_queue(usbhid);
		else
			usbhid_give_up_stale(usbhid, usbhid->urbout, HID_OUT_RUNNING, usbhid->last_out,
					     usbhid_restart_out_queue);
		return;
	}

	// The one-byte index wraps from 255 to 0, the last slot being 255. As above, a next head equal
	// to the tail means full.
	unsigned char head = u8(usbhid->ctrlhead + 1);
	if (head == usbhid->ctrltail) {
		hid_warn(hid, "control queue full\n");
		usbhid_give_up_stale(usbhid, usbhid->urbctrl, HID_CTRL_RUNNING, usbhid->last_ctrl,
				     usbhid_restart_ctrl_queue);
		return;
	}
	if (dir == USB_DIR_OUT) {
		auto *raw = static_cast<char *>(kmalloc(len ? len : 1, GFP_ATOMIC));
		if (!raw) {
			hid_warn(hid, "control queueing failed\n");
			return;
		}
		hid_output_report(report, reinterpret_cast<u8 *>(raw));
		usbhid->ctrl[usbhid->ctrlhead].raw_report = raw;
	} else {
		// A request for a report carries no data. The null keeps hid_submit_ctrl and usbhid_stop
		// from touching a pointer that is not this request's.
		usbhid->ctrl[usbhid->ctrlhead].raw_report = nullptr;
	}
	usbhid->ctrl[usbhid->ctrlhead].report = report;
	usbhid->ctrl[usbhid->ctrlhead].dir = dir;
	usbhid->ctrlhead = head;

	if (!iofl_test(usbhid, HID_CTRL_RUNNING))
		usbhid_restart_ctrl_queue(usbhid);
	else
		usbhid_give_up_stale(usbhid, usbhid->urbctrl, HID_CTRL_RUNNING, usbhid->last_ctrl,
				     usbhid_restart_ctrl_queue);
}

// Sends the LED state that usb_hidinput_input_event stored in the report's fields. It takes the
// values as they are when it runs, so changes made before then are included.
void hid_led(work_item *work)
{
	usbhid_device *usbhid = container_of(work, usbhid_device, led_work);
	hid_device *hid = usbhid->hid;
	hid_field *field = hidinput_get_led_field(hid);
	if (!field) {
		hid_warn(hid, "LED event field not found\n");
		return;
	}
	guard<irqsave> g;
	// Once usbhid_stop has set the bit, no further report may enter a queue that is about to be
	// freed.
	if (!iofl_test(usbhid, HID_DISCONNECTED)) {
		usbhid->ledcount = int(hidinput_count_leds(hid));
		__usbhid_submit_report(hid, field->report, USB_DIR_OUT);
	}
}

// Takes events going towards the device. Force feedback is passed on, LEDs are stored in their
// field, and other types are refused with -1. The sending is left to hid_led.
int usb_hidinput_input_event(input_dev *dev, unsigned type, unsigned code, int value)
{
	auto *hid = static_cast<hid_device *>(input_get_drvdata(dev));
	usbhid_device *usbhid = to_usbhid(hid);

	if (type == EV_FF)
		return input_ff_event(dev, type, code, value);
	if (type != EV_LED)
		return -1;

	hid_field *field;
	int offset = hidinput_find_field(hid, type, code, &field);
	if (offset == -1) {
		hid_warn(dev, "event field not found\n");
		return -1;
	}
	{
		guard<irqsave> g;
		hid_set_field(field, unsigned(offset), value);
	}
	/* Several changes go out as one report. */
	schedule_work(&usbhid->led_work);
	return 0;
}

/* Whether both queues have stopped running. */
bool usbhid_queues_idle(usbhid_device *usbhid)
{
	guard<irqsave> g;
	return !iofl_test(usbhid, HID_CTRL_RUNNING) && !iofl_test(usbhid, HID_OUT_RUNNING);
}

int hid_set_idle(usb_device *dev, int ifnum, int report, int idle)
{
	// The high byte of wValue is the idle time, the low byte the report id. With 0 for both, the
	// device reports on a change instead of repeating itself, for all its reports.
	return usb_control_msg(dev, usb_sndctrlpipe(dev, 0), HID_REQ_SET_IDLE, USB_TYPE_CLASS | USB_RECIP_INTERFACE,
			       u16(idle << 8 | report), u16(ifnum), nullptr, 0, USB_CTRL_SET_TIMEOUT);
}

// Asks up to four times until the full size has arrived. The last result is returned, so a short
// read comes back as a count and not as an error; the bytes that never came are zero unless an
// earlier try filled them.
int hid_get_class_descriptor(usb_device *dev, int ifnum, unsigned char type, void *buf, int size)
{
	int result, retries = 4;
	memset(buf, 0, size_t(size));
	do {
		result = usb_control_msg(dev, usb_rcvctrlpipe(dev, 0), USB_REQ_GET_DESCRIPTOR,
					 USB_RECIP_INTERFACE | USB_DIR_IN, u16(type << 8), u16(ifnum), buf, u16(size),
					 USB_CTRL_GET_TIMEOUT);
		retries--;
	} while (result < size && retries);
	return result;
}

} // namespace

usb_interface *hid_to_usb_intf(hid_device *hid) { return to_usb_interface(hid->dev.parent); }

void usbhid_submit_report(hid_device *hid, hid_report *report, unsigned char dir)
{
	guard<irqsave> g;
	__usbhid_submit_report(hid, report, dir);
}

// Waits until neither queue runs and returns 0, or -1 after 10 s in all or on a signal. It sleeps,
// so it must not be called with interrupts off.
int usbhid_wait_io(hid_device *hid)
{
	usbhid_device *usbhid = to_usbhid(hid);
	long timeout = 10 * HZ;
	while (!usbhid_queues_idle(usbhid) && timeout > 0) {
		DEFINE_WAIT(wait);
		// The task joins the wait queue before the second check. A queue that stops between the
		// two is then either seen by the check or wakes the task, and no wake-up is missed.
		prepare_to_wait(&usbhid->wait, &wait, TASK_INTERRUPTIBLE);
		if (!usbhid_queues_idle(usbhid)) {
			// The time left comes back and is used for the next round, so wake-ups in between do
			// not extend the 10 s.
			timeout = schedule_timeout(timeout);
			if (signal_pending(get_current()))
				timeout = 0;
		}
		finish_wait(&usbhid->wait, &wait);
	}
	if (!usbhid_queues_idle(usbhid)) {
		dbg_hid("timeout waiting for ctrl or out queue to clear\n");
		return -1;
	}
	return 0;
}

// Asks for the current values of the input and feature reports, which hid_ctrl hands to the HID
// core as they arrive. It needs the control URB in place and sleeps until the queues have stopped.
void usbhid_init_reports(hid_device *hid)
{
	usbhid_device *usbhid = to_usbhid(hid);
	hid_report *report;
	list_for_each_entry(report, &hid->report_enum[HID_INPUT_REPORT].report_list, list)
		usbhid_submit_report(hid, report, USB_DIR_IN);
	list_for_each_entry(report, &hid->report_enum[HID_FEATURE_REPORT].report_list, list)
		usbhid_submit_report(hid, report, USB_DIR_IN);

	int err = 0;
	int ret = usbhid_wait_io(hid);
	// A device that does not answer must not hold up the start for good: the URB of a queue still
	// running is killed and the wait repeated. The start goes on afterwards, with a warning.
	while (ret) {
		err |= ret;
		if (iofl_test(usbhid, HID_CTRL_RUNNING))
			usb_kill_urb(usbhid->urbctrl);
		if (iofl_test(usbhid, HID_OUT_RUNNING))
			usb_kill_urb(usbhid->urbout);
		ret = usbhid_wait_io(hid);
	}
	if (err)
		hid_warn(hid, "timeout initializing reports\n");
}

void usbhid_set_leds(hid_device *hid)
{
	/* By usage: the input devices, and with them the LEDs' mapping, come only after the start. */
	hid_report *report;
	list_for_each_entry(report, &hid->report_enum[HID_OUTPUT_REPORT].report_list, list) {
		for (unsigned i = 0; i < report->maxfield; i++) {
			hid_field *field = report->field[i];
			for (unsigned j = 0; j < field->maxusage; j++) {
				// Usage 1 of the LED page is Num Lock. The first output report that has it is sent
				// with that LED off and its other fields as they stand, and the search ends there.
				if (field->usage[j].hid == (HID_UP_LED | 0x0001)) {
					hid_set_field(field, j, 0);
					usbhid_submit_report(hid, report, USB_DIR_OUT);
					return;
				}
			}
		}
	}
}

usb_interface *usbhid_find_interface(int minor) { return usb_find_interface(&hid_usb_driver, minor); }

int usbhid_get_power(hid_device *) { return 0; }
void usbhid_put_power(hid_device *) {}

// The first open starts input, later ones only count. Apart from a lack of bandwidth, a failed
// start does not fail the open: the retries go on behind it.
int usbhid_open(hid_device *hid)
{
	usbhid_device *usbhid = to_usbhid(hid);
	guard<mutex_held> g(&hid_open_mut);
	// The count goes up before hid_start_in, which submits nothing for a count of 0.
	if (!hid->open++) {
		usbhid->intf->needs_remote_wakeup = 1;
		int res;
		{
			guard<irqsave> gi;
			res = hid_start_in(hid);
			if (res && res != -ENOSPC)
				hid_io_error(hid);
		}
		// No bandwidth for the endpoint is reported at once, and the count is taken back so that
		// the next open tries afresh.
		if (res == -ENOSPC) {
			hid->open--;
			usbhid->intf->needs_remote_wakeup = 0;
			return -EBUSY;
		}
	}
	return 0;
}

void usbhid_close(hid_device *hid)
{
	usbhid_device *usbhid = to_usbhid(hid);
	guard<mutex_held> g(&hid_open_mut);
	if (!--hid->open) {
		// The count is already 0, so even a timer armed by a late completion finds nothing to
		// start.
		hid_cancel_delayed_stuff(usbhid);
		usb_kill_urb(usbhid->urbin);
		usbhid->intf->needs_remote_wakeup = 0;
	}
}

namespace {

void hid_cancel_delayed_stuff(usbhid_device *usbhid)
{
	// These calls wait for a handler that is running. The caller must therefore be able to sleep
	// and must not itself be the timer or one of the two work items.
	del_timer_sync(&usbhid->io_retry);
	cancel_work_sync(&usbhid->reset_work);
	cancel_work_sync(&usbhid->led_work);
}

int usbhid_parse(hid_device *hid)
{
	usb_interface *intf = hid_to_usb_intf(hid);
	usb_altsetting *interface = intf->cur_altsetting;
	usb_device *dev = interface_to_usbdev(intf);

	// Looked up before the device is asked for anything: one on the ignore list is turned away
	// without any transfer.
	u32 quirks = usbhid_lookup_quirk(u16(hid->vendor), u16(hid->product));
	if (quirks & HID_QUIRK_IGNORE)
		return -ENODEV;

	/* Boot keyboards and mice answer their reports without being asked. */
	if (interface->desc.bInterfaceSubClass == 1 &&
	    (interface->desc.bInterfaceProtocol == 1 || interface->desc.bInterfaceProtocol == 2))
		quirks |= HID_QUIRK_NOGET;

	// The class descriptor usually follows the interface descriptor, but some devices place it
	// after the first endpoint's.
	u8 *hdesc = hid_extra_descriptor(interface->extra, interface->extralen, HID_DT_HID);
	if (!hdesc && interface->desc.bNumEndpoints)
		hdesc = hid_extra_descriptor(interface->endpoint[0].extra, interface->endpoint[0].extralen, HID_DT_HID);
	if (!hdesc) {
		dbg_hid("class descriptor not present\n");
		return -ENODEV;
	}
	/* bLength, bDescriptorType, bcdHID, bCountryCode, bNumDescriptors, then type and length each. */
	unsigned hlen = hdesc[0];
	unsigned rsize = 0;
	/* Shorter than its fixed fields, the device's descriptor may end the buffer: none of it is read. */
	if (hlen >= 6) {
		hid->version = unsigned(hdesc[2] | hdesc[3] << 8);
		hid->country = hdesc[4];
		// Entry n takes three bytes from offset 6 + 3n, and its last byte must lie inside the
		// descriptor. With a length of 9, entry 0 ends at byte 8 and is read, while entry 1 would
		// end at 11 and is not, whatever count the device claims.
		for (unsigned n = 0; n < hdesc[5] && 6 + 3 * n + 2 < hlen; n++)
			if (hdesc[6 + 3 * n] == HID_DT_REPORT)
				rsize = unsigned(hdesc[7 + 3 * n] | hdesc[8 + 3 * n] << 8);
	}

	// A size of 0 also stands for a descriptor that was too short or named no report descriptor.
	if (!rsize || rsize > HID_MAX_DESCRIPTOR_SIZE) {
		dbg_hid("weird size of report descriptor (%u)\n", rsize);
		return -EINVAL;
	}
	auto *rdesc = static_cast<u8 *>(kmalloc(rsize, GFP_KERNEL | __GFP_ZERO));
	if (!rdesc) {
		dbg_hid("couldn't allocate rdesc memory\n");
		return -ENOMEM;
	}
	// The result is not looked at: a device may refuse the request, and the parsing does not
	// depend on it.
	hid_set_idle(dev, interface->desc.bInterfaceNumber, 0, 0);
	int ret = hid_get_class_descriptor(dev, interface->desc.bInterfaceNumber, HID_DT_REPORT, rdesc, int(rsize));
	if (ret < 0) {
		dbg_hid("reading report descriptor failed\n");
		kfree(rdesc);
		return ret;
	}
	ret = hid_parse_report(hid, rdesc, rsize);
	kfree(rdesc);
	if (ret) {
		dbg_hid("parsing report descriptor failed\n");
		return ret;
	}
	// Added only after a successful parse, on top of what is already there. usbhid_start and the
	// queueing of reports depend on these bits.
	hid->quirks |= quirks;
	return 0;
}

/* The largest report of the given types: its bytes with the id byte. */
unsigned hid_find_max_report(hid_device *hid, unsigned type, unsigned max)
{
	hid_report *report;
	list_for_each_entry(report, &hid->report_enum[type].report_list, list) {
		// The id byte is counted for the whole type here, not by report. max is also the lower
		// limit: it comes back unchanged when no report is larger.
		unsigned size = hid_report_len_bytes(report->size) + hid->report_enum[type].numbered;
		if (size > max)
			max = size;
	}
	return max;
}

// The three data buffers are coherent memory, so their URBs can carry DMA addresses that are set
// once. On -1 some of them may exist; the caller releases those through hid_free_buffers.
int hid_alloc_buffers(usb_device *dev, hid_device *hid)
{
	usbhid_device *usbhid = to_usbhid(hid);
	usbhid->inbuf = static_cast<char *>(usb_alloc_coherent(dev, usbhid->bufsize, GFP_KERNEL, &usbhid->inbuf_dma));
	usbhid->outbuf = static_cast<char *>(usb_alloc_coherent(dev, usbhid->bufsize, GFP_KERNEL, &usbhid->outbuf_dma));
	usbhid->cr = static_cast<usb_ctrlrequest *>(kmalloc(sizeof(*usbhid->cr), GFP_KERNEL));
	usbhid->ctrlbuf =
		static_cast<char *>(usb_alloc_coherent(dev, usbhid->bufsize, GFP_KERNEL, &usbhid->ctrlbuf_dma));
	if (!usbhid->inbuf || !usbhid->outbuf || !usbhid->cr || !usbhid->ctrlbuf)
		return -1;
	return 0;
}

void hid_free_buffers(usb_device *dev, hid_device *hid)
{
	usbhid_device *usbhid = to_usbhid(hid);
	usb_free_coherent(dev, usbhid->bufsize, usbhid->inbuf, usbhid->inbuf_dma);
	usb_free_coherent(dev, usbhid->bufsize, usbhid->outbuf, usbhid->outbuf_dma);
	kfree(usbhid->cr);
	usb_free_coherent(dev, usbhid->bufsize, usbhid->ctrlbuf, usbhid->ctrlbuf_dma);
	usbhid->inbuf = usbhid->outbuf = usbhid->ctrlbuf = nullptr;
	usbhid->cr = nullptr;
}

void usbhid_free_urbs(usbhid_device *usbhid)
{
	usb_free_urb(usbhid->urbin);
	usb_free_urb(usbhid->urbout);
	usb_free_urb(usbhid->urbctrl);
	// The nulls carry meaning: usbhid_start takes an endpoint only while its URB is null, and a
	// null urbout sends output reports through the control queue.
	usbhid->urbin = usbhid->urbout = usbhid->urbctrl = nullptr;
}

// Needs the reports that usbhid_parse has read, as sizes and URBs are derived from them. Input
// itself does not start here but with the first usbhid_open.
int usbhid_start(hid_device *hid)
{
	usb_interface *intf = hid_to_usb_intf(hid);
	usb_altsetting *interface = intf->cur_altsetting;
	usb_device *dev = interface_to_usbdev(intf);
	usbhid_device *usbhid = to_usbhid(hid);
	int ret;

	iofl_clear(usbhid, HID_DISCONNECTED);

	usbhid->bufsize = HID_MIN_BUFFER_SIZE;
	// Each call passes the result so far as the lower limit. Largest reports of 9, 2 and 200 bytes
	// give 64, 64 and then 200.
	usbhid->bufsize = hid_find_max_report(hid, HID_INPUT_REPORT, usbhid->bufsize);
	usbhid->bufsize = hid_find_max_report(hid, HID_OUTPUT_REPORT, usbhid->bufsize);
	usbhid->bufsize = hid_find_max_report(hid, HID_FEATURE_REPORT, usbhid->bufsize);
	if (usbhid->bufsize > HID_MAX_BUFFER_SIZE)
		usbhid->bufsize = HID_MAX_BUFFER_SIZE;
	// The IN transfer is as long as the longest input report, not as the buffer. With 64 bytes, a
	// device sending 8-byte reports in full 8-byte packets would complete the URB only after eight
	// of them.
	unsigned insize = hid_find_max_report(hid, HID_INPUT_REPORT, 0);
	if (insize > HID_MAX_BUFFER_SIZE)
		insize = HID_MAX_BUFFER_SIZE;

	if (hid_alloc_buffers(dev, hid)) {
		ret = -ENOMEM;
		goto fail;
	}

	// The first interrupt endpoint of each direction is used, and further ones are passed over.
	for (unsigned n = 0; n < interface->desc.bNumEndpoints; n++) {
		usb_endpoint_descriptor *endpoint = &interface->endpoint[n].desc;
		if (!usb_endpoint_xfer_int(endpoint))
			continue;
		int interval = endpoint->bInterval;
		if ((hid->quirks & HID_QUIRK_FULLSPEED_INTERVAL) && dev->speed == USB_SPEED_HIGH) {
			// At high speed the interval is an exponent: n stands for 2^(n-1) microframes of 125
			// us. A device that gives 10 ms as plain 10 gets fls(80) = 7, that is 64 microframes
			// or 8 ms.
			int fixed = fls(endpoint->bInterval * 8);
			hid_info(hid, "%s: Fixing fullspeed to highspeed interval: %d -> %d\n", hid->name,
				 endpoint->bInterval, fixed);
			interval = fixed;
		}
		// The module parameter wins over both the endpoint's value and the corrected one.
		if (hid->collection && hid->collection->usage == HID_GD_MOUSE && hid_mousepoll_interval > 0)
			interval = int(hid_mousepoll_interval);

		ret = -ENOMEM;
		if (usb_endpoint_dir_in(endpoint)) {
			if (usbhid->urbin)
				continue;
			if (!(usbhid->urbin = usb_alloc_urb(0, GFP_KERNEL)))
				goto fail;
			unsigned pipe = usb_rcvintpipe(dev, endpoint->bEndpointAddress);
			usb_fill_int_urb(usbhid->urbin, dev, pipe, usbhid->inbuf, int(insize), hid_irq_in, hid, interval);
			usbhid->urbin->transfer_dma = usbhid->inbuf_dma;
			usbhid->urbin->transfer_flags |= URB_NO_TRANSFER_DMA_MAP;
		} else {
			if (usbhid->urbout)
				continue;
			if (!(usbhid->urbout = usb_alloc_urb(0, GFP_KERNEL)))
				goto fail;
			unsigned pipe = usb_sndintpipe(dev, endpoint->bEndpointAddress);
			// The length starts at 0, as hid_submit_out sets it for each report.
			usb_fill_int_urb(usbhid->urbout, dev, pipe, usbhid->outbuf, 0, hid_irq_out, hid, interval);
			usbhid->urbout->transfer_dma = usbhid->outbuf_dma;
			usbhid->urbout->transfer_flags |= URB_NO_TRANSFER_DMA_MAP;
		}
	}

	usbhid->urbctrl = usb_alloc_urb(0, GFP_KERNEL);
	if (!usbhid->urbctrl) {
		ret = -ENOMEM;
		goto fail;
	}
	// The pipe and the length given here do not last: hid_submit_ctrl sets both for each request.
	// The setup packet and the buffer stay the same.
	usb_fill_control_urb(usbhid->urbctrl, dev, 0, reinterpret_cast<unsigned char *>(usbhid->cr),
			     usbhid->ctrlbuf, 1, hid_ctrl, hid);
	usbhid->urbctrl->transfer_dma = usbhid->ctrlbuf_dma;
	usbhid->urbctrl->transfer_flags |= URB_NO_TRANSFER_DMA_MAP;

	// This has to come after the URBs are filled, as the requests go out at once.
	if (!(hid->quirks & HID_QUIRK_NO_INIT_REPORTS))
		usbhid_init_reports(hid);

	{
		guard<irqsave> g;
		iofl_set(usbhid, HID_STARTED);
	}

	/* A boot keyboard starts with its LEDs off and may wake the system. */
	if (interface->desc.bInterfaceSubClass == 1 && interface->desc.bInterfaceProtocol == 1) {
		usbhid_set_leds(hid);
		dev->dev.should_wakeup = 1;
	}
	return 0;

fail:
	// No URB has been submitted on the ways that lead here, so they can be freed at once, before
	// the buffers they point at.
	usbhid_free_urbs(usbhid);
	hid_free_buffers(dev, hid);
	return ret;
}

void usbhid_stop(hid_device *hid)
{
	usbhid_device *usbhid = to_usbhid(hid);
	if (WARN_ON(!usbhid))
		return;
	{
		// The bit comes first: from here hid_start_in, hid_io_error and hid_led do nothing, so
		// what is killed and cancelled below is not started again. Only after that are the URBs
		// and buffers freed.
		guard<irqsave> g;
		iofl_clear(usbhid, HID_STARTED);
		iofl_set(usbhid, HID_DISCONNECTED);
	}
	usb_kill_urb(usbhid->urbin);
	usb_kill_urb(usbhid->urbout);
	usb_kill_urb(usbhid->urbctrl);
	hid_cancel_delayed_stuff(usbhid);
	hid->claimed = 0;
	usbhid_free_urbs(usbhid);
	/* Reports queued but never sent. */
	for (hid_output_fifo &o : usbhid->out) {
		kfree(o.raw_report);
		o.raw_report = nullptr;
	}
	for (hid_control_fifo &c : usbhid->ctrl) {
		kfree(c.raw_report);
		c.raw_report = nullptr;
	}
	hid_free_buffers(hid_to_usb_dev(hid), hid);
}

int usbhid_power(hid_device *, int) { return 0; }

// The operations the HID core calls on a device of this driver. parse has to succeed before start,
// which takes its buffer sizes from the parsed reports.
const hid_ll_driver usb_hid_driver = {
	.start = usbhid_start,
	.stop = usbhid_stop,
	.open = usbhid_open,
	.close = usbhid_close,
	.power = usbhid_power,
	.hidinput_input_event = usb_hidinput_input_event,
	.parse = usbhid_parse,
};

// Fetches a report directly, past the control queue, and sleeps until it is there. buf must hold
// at least one byte, for the report number.
int usbhid_get_raw_report(hid_device *hid, unsigned char report_number, u8 *buf, size_t count,
			  unsigned char report_type)
{
	usbhid_device *usbhid = to_usbhid(hid);
	usb_device *dev = hid_to_usb_dev(hid);
	int skipped_report_id = 0;

	buf[0] = report_number;
	// A device without report ids sends no id byte, so the data goes behind the 0 in buf and the
	// byte is added to the result: with a count of 9, 8 bytes are asked for, and 8 received give
	// 9.
	if (report_number == 0) {
		buf++;
		count--;
		skipped_report_id = 1;
	}
	int ret = usb_control_msg(dev, usb_rcvctrlpipe(dev, 0), HID_REQ_GET_REPORT,
				  USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE,
				  u16((report_type + 1) << 8 | report_number), u16(usbhid->ifnum), buf, u16(count),
				  USB_CTRL_SET_TIMEOUT);
	if (ret > 0 && skipped_report_id)
		ret++;
	return ret;
}

// Sends a caller's buffer directly and waits for the end. The first byte is the report id; a 0
// there is not sent but still counts in the result, so a complete transfer returns the caller's
// own count.
int usbhid_output_raw_report(hid_device *hid, u8 *buf, size_t count, unsigned char report_type)
{
	usbhid_device *usbhid = to_usbhid(hid);
	usb_device *dev = hid_to_usb_dev(hid);
	int ret, skipped_report_id = 0;

	if (usbhid->urbout && report_type != HID_FEATURE_REPORT) {
		int actual_length;
		if (buf[0] == 0) {
			buf++;
			count--;
			skipped_report_id = 1;
		}
		ret = usb_interrupt_msg(dev, usbhid->urbout->pipe, buf, int(count), &actual_length,
					USB_CTRL_SET_TIMEOUT);
		// usb_interrupt_msg returns 0 for success and gives the length apart, while
		// usb_control_msg below returns the length itself.
		if (ret == 0) {
			ret = actual_length;
			if (skipped_report_id)
				ret++;
		}
	} else {
		// Kept before buf moves on, since wValue needs the id even when it is 0.
		u8 report_id = buf[0];
		if (buf[0] == 0) {
			buf++;
			count--;
			skipped_report_id = 1;
		}
		ret = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), HID_REQ_SET_REPORT,
				      USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE,
				      u16((report_type + 1) << 8 | report_id), u16(usbhid->ifnum), buf, u16(count),
				      USB_CTRL_SET_TIMEOUT);
		if (ret > 0 && skipped_report_id)
			ret++;
	}
	return ret;
}

int usbhid_probe(usb_interface *intf, const usb_device_id *)
{
	usb_altsetting *interface = intf->cur_altsetting;
	usb_device *dev = interface_to_usbdev(intf);

	dbg_hid("HID probe called for ifnum %d\n", intf->altsetting->desc.bInterfaceNumber);

	// Checked before anything is allocated: input arrives through this endpoint, and usbhid_open
	// submits its URB without looking for one.
	bool has_in = false;
	for (unsigned n = 0; n < interface->desc.bNumEndpoints; n++)
		if (usb_endpoint_is_int_in(&interface->endpoint[n].desc))
			has_in = true;
	if (!has_in) {
		hid_err(intf, "couldn't find an input interrupt endpoint\n");
		return -ENODEV;
	}

	hid_device *hid = hid_allocate_device();
	if (IS_ERR(hid))
		return PTR_ERR(hid);

	// Must be in place before the device is added: usbhid_has_hid refuses to restart a queue
	// without it.
	usb_set_intfdata(intf, hid);
	hid->ll_driver = &usb_hid_driver;
	hid->hid_get_raw_report = usbhid_get_raw_report;
	hid->hid_output_raw_report = usbhid_output_raw_report;
	hid->ff_init = nullptr;
	hid->hiddev_connect = hiddev_connect;
	hid->hiddev_disconnect = hiddev_disconnect;
	hid->hiddev_hid_event = hiddev_hid_event;
	hid->hiddev_report_event = hiddev_report_event;
	// hid_to_usb_dev and hid_to_usb_intf find the USB side through this parent.
	hid->dev.parent = &intf->dev;
	hid->bus = BUS_USB;
	hid->vendor = dev->descriptor.idVendor.get();
	hid->product = dev->descriptor.idProduct.get();
	hid->quirks = usbhid_lookup_quirk(u16(hid->vendor), u16(hid->product));

	if (intf->cur_altsetting->desc.bInterfaceProtocol == 2)
		hid->type = HID_TYPE_USBMOUSE;
	else if (intf->cur_altsetting->desc.bInterfaceProtocol == 0)
		hid->type = HID_TYPE_USBNONE;

	if (dev->manufacturer)
		strlcpy(hid->name, dev->manufacturer, sizeof(hid->name));
	if (dev->product) {
		if (dev->manufacturer)
			strlcat(hid->name, " ", sizeof(hid->name));
		strlcat(hid->name, dev->product, sizeof(hid->name));
	}
	// With neither string the name is made of the ids: vendor 0x12ab and product 0x0034 give "HID
	// 12ab:0034".
	if (!strlen(hid->name))
		snprintf(hid->name, sizeof(hid->name), "HID %04x:%04x", dev->descriptor.idVendor.get(),
			 dev->descriptor.idProduct.get());

	// Bus name, port path and interface number: a bus "b1", path "2" and interface 0 give
	// "usb-b1-2/input0". The number is left out if the text already fills the buffer.
	snprintf(hid->phys, sizeof(hid->phys), "usb-%s-%s", dev->bus->bus_name, dev->devpath);
	strlcat(hid->phys, "/input", sizeof(hid->phys));
	size_t len = strlen(hid->phys);
	if (len < sizeof(hid->phys) - 1)
		snprintf(hid->phys + len, sizeof(hid->phys) - len, "%d", intf->altsetting[0].desc.bInterfaceNumber);

	if (usb_string(dev, dev->descriptor.iSerialNumber, hid->uniq, 64) <= 0)
		hid->uniq[0] = 0;

	// The zeroes are a valid start: empty queues, no flags, no URBs, and a retry_delay of 0, which
	// makes the first error start a burst.
	auto *usbhid = static_cast<usbhid_device *>(kmalloc(sizeof(usbhid_device), GFP_KERNEL | __GFP_ZERO));
	int ret;
	if (!usbhid) {
		ret = -ENOMEM;
		goto err;
	}
	hid->driver_data = usbhid;
	usbhid->hid = hid;
	usbhid->intf = intf;
	usbhid->ifnum = interface->desc.bInterfaceNumber;
	init_waitqueue_head(&usbhid->wait);
	INIT_WORK(&usbhid->reset_work, hid_reset);
	setup_timer(&usbhid->io_retry, hid_retry_timeout, reinterpret_cast<unsigned long>(hid));
	INIT_WORK(&usbhid->led_work, hid_led);

	// The core may call parse and start from here, so the timer, the work items and the back
	// pointers are set up before.
	ret = hid_add_device(hid);
	if (ret) {
		// -ENODEV means that the device is not wanted, which is no error worth a message.
		if (ret != -ENODEV)
			hid_err(intf, "can't add hid device: %d\n", ret);
		goto err_free;
	}
	return 0;
err_free:
	kfree(usbhid);
err:
	// The state is already freed, so the pointer must be gone before hid_destroy_device;
	// usbhid_stop returns early when it is null.
	hid->driver_data = nullptr;
	usb_set_intfdata(intf, nullptr);
	hid_destroy_device(hid);
	return ret;
}

void usbhid_disconnect(usb_interface *intf)
{
	auto *hid = static_cast<hid_device *>(usb_get_intfdata(intf));
	if (WARN_ON(!hid))
		return;
	// Fetched first, because hid may no longer exist after hid_destroy_device. The state itself is
	// freed last, as stopping the device still uses it.
	usbhid_device *usbhid = to_usbhid(hid);
	hid_destroy_device(hid);
	usb_set_intfdata(intf, nullptr);
	kfree(usbhid);
}

int hid_pre_reset(usb_interface *intf)
{
	auto *hid = static_cast<hid_device *>(usb_get_intfdata(intf));
	usbhid_device *usbhid = to_usbhid(hid);
	{
		guard<irqsave> g;
		// From here usbhid_restart_queue starts nothing. Reports may still be queued;
		// hid_post_reset sends them.
		iofl_set(usbhid, HID_RESET_PENDING);
	}
	// Only the timer is stopped. Waiting for reset_work here would deadlock, as the reset may have
	// been started by hid_reset running as that very work.
	del_timer_sync(&usbhid->io_retry);
	usb_kill_urb(usbhid->urbin);
	usb_kill_urb(usbhid->urbout);
	usb_kill_urb(usbhid->urbctrl);
	return 0;
}

// A result of 1 tells the USB core that the driver cannot simply go on with the device, so that
// the interface is bound again; 0 means that it works as before.
int hid_post_reset(usb_interface *intf)
{
	usb_device *dev = interface_to_usbdev(intf);
	auto *hid = static_cast<hid_device *>(usb_get_intfdata(intf));
	usbhid_device *usbhid = to_usbhid(hid);
	usb_altsetting *interface = intf->cur_altsetting;

	/* A device whose report descriptor changed is bound anew. */
	auto *rdesc = static_cast<u8 *>(kmalloc(hid->dev_rsize ? hid->dev_rsize : 1, GFP_KERNEL));
	if (!rdesc) {
		dbg_hid("couldn't allocate rdesc memory (post_reset)\n");
		return 1;
	}
	int status = hid_get_class_descriptor(dev, interface->desc.bInterfaceNumber, HID_DT_REPORT, rdesc,
					      int(hid->dev_rsize));
	if (status < 0) {
		dbg_hid("reading report descriptor failed (post_reset)\n");
		kfree(rdesc);
		return 1;
	}
	status = memcmp(rdesc, hid->dev_rdesc, hid->dev_rsize);
	kfree(rdesc);
	if (status != 0) {
		dbg_hid("report descriptor changed\n");
		return 1;
	}

	{
		guard<irqsave> g;
		// Must come before the restarts below, which do nothing while the bit is set.
		iofl_clear(usbhid, HID_RESET_PENDING);
	}
	// A reset puts the device back to its default idle rate. The request sleeps, so it is made
	// between the two guarded sections.
	hid_set_idle(dev, intf->cur_altsetting->desc.bInterfaceNumber, 0, 0);
	guard<irqsave> g;
	// Starts input only if the device is open. The two queues then go on with whatever was left in
	// them or added during the reset.
	if (hid_start_in(hid))
		hid_io_error(hid);
	if (usbhid->urbout && !iofl_test(usbhid, HID_OUT_RUNNING))
		usbhid_restart_out_queue(usbhid);
	if (!iofl_test(usbhid, HID_CTRL_RUNNING))
		usbhid_restart_ctrl_queue(usbhid);
	return 0;
}

// Matches by the class of the interface, so each HID interface of a device with several functions
// is probed on its own. The empty entry ends the table.
const usb_device_id hid_usb_ids[] = {
	{ .match_flags = USB_DEVICE_ID_MATCH_INT_CLASS, .bInterfaceClass = USB_CLASS_HID },
	{},
};

} // namespace

namespace {

usb_driver hid_usb_driver = {
	.name = "usbhid",
	.probe = usbhid_probe,
	.disconnect = usbhid_disconnect,
	.pre_reset = hid_pre_reset,
	.post_reset = hid_post_reset,
	.id_table = hid_usb_ids,
};

int hid_init()
{
	// The quirks come before the registration, as devices already present may be probed during it
	// and usbhid_probe looks them up.
	int retval = usbhid_quirks_init(quirks_param);
	if (retval)
		return retval;
	retval = usb_register_driver(&hid_usb_driver, nullptr, "usbhid");
	if (retval) {
		usbhid_quirks_exit();
		return retval;
	}
	printk(KERN_INFO "usbhid: USB HID core driver\n");
	return 0;
}

} // namespace

/* Nothing calls it in the image; the tests take the driver down and up again with it. */
void usbhid_exit()
{
	// The reverse order of hid_init: the devices are let go first, and only then the quirk list
	// their probing reads.
	usb_deregister(&hid_usb_driver);
	usbhid_quirks_exit();
}

int usbhid_reinit() { return hid_init(); }

device_initcall(hid_init, 625);
