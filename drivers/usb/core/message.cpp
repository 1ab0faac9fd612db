/*
 * Synchronous messages: control, bulk and interrupt transfers that block
 * until the transfer ends or times out, scatter-gather requests, and the
 * standard requests built on them (descriptors, status, strings, halts).
 * Everything here sleeps.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/nls.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/usb/quirks.h>
#include "usb.h"

namespace {

// Lives on the submitter's stack and is reached through the URB's context pointer, so it must stay
// in scope until the URB has completed or been killed.
struct api_context {
	completion done;
	int status;
};

void usb_api_blocking_completion(urb *u)
{
	auto *ctx = static_cast<api_context *>(u->context);
	// The status goes in before complete(), because the woken waiter may return at once and take
	// this stack-held context with it.
	ctx->status = u->status;
	complete(&ctx->done);
}

/* Submits, waits at most timeout ms (0: no limit), and drops the URB. */
int usb_start_wait_urb(urb *u, int timeout, int *actual_length)
{
	api_context ctx;
	init_completion(&ctx.done);
	u->context = &ctx;
	u->actual_length = 0;
	int retval = usb_submit_urb(u, GFP_NOIO);
	if (retval == 0) {
		unsigned long expire = timeout ? msecs_to_jiffies(unsigned(timeout)) : MAX_SCHEDULE_TIMEOUT;
		if (!wait_for_completion_timeout(&ctx.done, expire)) {
			// usb_kill_urb returns only after the completion handler has run, so ctx may go out of
			// scope and ctx.status is set. A killed URB ends with -ENOENT, which is reported as
			// -ETIMEDOUT. Any other status means the transfer ended by itself just as the time ran
			// out, and that result stands, success included.
			usb_kill_urb(u);
			retval = ctx.status == -ENOENT ? -ETIMEDOUT : ctx.status;
		} else {
			retval = ctx.status;
		}
	}
	if (actual_length)
		*actual_length = int(u->actual_length);
	usb_free_urb(u);
	return retval;
}

} // namespace

// Returns the number of bytes moved in the data stage or a negative errno. The setup packet is on
// the heap because the controller may read it by DMA, and it is freed only after
// usb_start_wait_urb has returned, when the URB is no longer in flight.
int usb_control_msg(usb_device *dev, unsigned pipe, u8 request, u8 requesttype, u16 value, u16 index, void *data,
		    u16 size, int timeout)
{
	auto *dr = static_cast<usb_ctrlrequest *>(kmalloc(sizeof(usb_ctrlrequest), GFP_NOIO));
	if (!dr)
		return -ENOMEM;
	dr->bRequestType = requesttype;
	dr->bRequest = request;
	dr->wValue.set(value);
	dr->wIndex.set(index);
	dr->wLength.set(size);

	int ret;
	urb *u = usb_alloc_urb(0, GFP_NOIO);
	if (!u) {
		ret = -ENOMEM;
	} else {
		usb_fill_control_urb(u, dev, pipe, reinterpret_cast<unsigned char *>(dr), data, size,
				     usb_api_blocking_completion, nullptr);
		int length;
		ret = usb_start_wait_urb(u, timeout, &length);
		if (ret >= 0)
			ret = length;
	}
	kfree(dr);
	return ret;
}

int usb_bulk_msg(usb_device *dev, unsigned pipe, void *data, int len, int *actual_length, int timeout)
{
	usb_host_endpoint *ep = usb_pipe_endpoint(dev, pipe);
	if (!ep || len < 0)
		return -EINVAL;
	urb *u = usb_alloc_urb(0, GFP_KERNEL);
	if (!u)
		return -ENOMEM;
	// The endpoint's own descriptor decides the transfer type, not the pipe the caller built. For
	// an interrupt endpoint the type in bits 30 and 31 of the pipe is replaced and bInterval is
	// applied, which is why usb_interrupt_msg can simply forward to this function.
	if (usb_endpoint_xfer_int(&ep->desc)) {
		pipe = (pipe & ~(3u << 30)) | (PIPE_INTERRUPT << 30);
		usb_fill_int_urb(u, dev, pipe, data, len, usb_api_blocking_completion, nullptr, ep->desc.bInterval);
	} else {
		usb_fill_bulk_urb(u, dev, pipe, data, len, usb_api_blocking_completion, nullptr);
	}
	return usb_start_wait_urb(u, timeout, actual_length);
}

int usb_interrupt_msg(usb_device *dev, unsigned pipe, void *data, int len, int *actual_length, int timeout)
{
	return usb_bulk_msg(dev, pipe, data, len, actual_length, timeout);
}

// Makes up to three tries. An empty answer or an error is tried again, and so is an answer whose
// second byte names another descriptor type, which counts as -ENODATA. A timeout ends the loop, so
// a silent device costs one timeout and not three. The count returned may be below size; the rest
// of buf is then zero.
int usb_get_descriptor(usb_device *dev, unsigned char type, unsigned char index, void *buf, int size)
{
	memset(buf, 0, unsigned(size));
	int result = 0;
	for (int i = 0; i < 3; ++i) {
		result = usb_control_msg(dev, usb_rcvctrlpipe(dev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN,
					 u16(type << 8 | index), 0, buf, u16(size), USB_CTRL_GET_TIMEOUT);
		if (result <= 0 && result != -ETIMEDOUT)
			continue;
		if (result > 1 && static_cast<u8 *>(buf)[1] != type) {
			result = -ENODATA;
			continue;
		}
		break;
	}
	return result;
}

int usb_get_device_descriptor(usb_device *dev, unsigned size)
{
	if (size > sizeof(dev->descriptor))
		return -EINVAL;
	auto *desc = static_cast<usb_device_descriptor *>(kmalloc(sizeof(usb_device_descriptor), GFP_NOIO));
	if (!desc)
		return -ENOMEM;
	int ret = usb_get_descriptor(dev, USB_DT_DEVICE, 0, desc, int(size));
	/*
	 * Only a whole answer replaces the record: a short one would zero the
	 * tail of a live device's descriptor (bNumConfigurations included)
	 * under readers of its configurations. Callers see the short count.
	 */
	if (ret >= int(size))
		memcpy(&dev->descriptor, desc, size);
	kfree(desc);
	return ret;
}

int usb_get_status(usb_device *dev, int type, int target, void *data)
{
	auto *status = static_cast<u8 *>(kmalloc(2, GFP_KERNEL));
	if (!status)
		return -ENOMEM;
	int ret = usb_control_msg(dev, usb_rcvctrlpipe(dev, 0), USB_REQ_GET_STATUS, u8(USB_DIR_IN | type), 0,
				  u16(target), status, 2, USB_CTRL_GET_TIMEOUT);
	memcpy(data, status, 2);
	kfree(status);
	return ret;
}

int usb_clear_halt(usb_device *dev, unsigned pipe)
{
	unsigned endp = usb_pipeendpoint(pipe);
	if (usb_pipein(pipe))
		endp |= USB_DIR_IN;
	int result = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), USB_REQ_CLEAR_FEATURE, USB_RECIP_ENDPOINT,
				     USB_ENDPOINT_HALT, u16(endp), nullptr, 0, USB_CTRL_SET_TIMEOUT);
	if (result < 0)
		return result;
	// The host side is reset only after the device has accepted the request. Both ends then
	// restart their data toggle together; resetting one alone would put them out of step.
	usb_reset_endpoint(dev, endp);
	return 0;
}

void usb_reset_endpoint(usb_device *dev, unsigned epaddr)
{
	unsigned epnum = epaddr & USB_ENDPOINT_NUMBER_MASK;
	usb_host_endpoint *ep = (epaddr & USB_DIR_IN) ? dev->ep_in[epnum] : dev->ep_out[epnum];
	if (ep)
		usb_hcd_reset_endpoint(dev, ep);
}

namespace {

// Unlike usb_get_descriptor this retries only an empty answer, a stall (-EPIPE) or a wrong type,
// and it does not clear buf, so bytes beyond the returned count mean nothing.
int usb_get_string(usb_device *dev, unsigned short langid, unsigned char index, void *buf, int size)
{
	int result = 0;
	for (int i = 0; i < 3; ++i) {
		result = usb_control_msg(dev, usb_rcvctrlpipe(dev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN,
					 u16(USB_DT_STRING << 8 | index), langid, buf, u16(size),
					 USB_CTRL_GET_TIMEOUT);
		if (result == 0 || result == -EPIPE)
			continue;
		if (result > 1 && static_cast<u8 *>(buf)[1] != USB_DT_STRING) {
			result = -ENODATA;
			continue;
		}
		break;
	}
	return result;
}

int usb_string_sub(usb_device *dev, unsigned langid, unsigned index, unsigned char *buf)
{
	int rc;
	// The quirk skips the 255-byte request: the preset -EIO leads into the two-step read below,
	// which fetches the 2-byte header and then asks for exactly the length it gives.
	if (dev->quirks & USB_QUIRK_STRING_FETCH_255)
		rc = -EIO;
	else
		rc = usb_get_string(dev, u16(langid), u8(index), buf, 255);

	if (rc < 2) {
		rc = usb_get_string(dev, u16(langid), u8(index), buf, 2);
		if (rc == 2)
			rc = usb_get_string(dev, u16(langid), u8(index), buf, buf[0]);
	}
	if (rc >= 2) {
		// The smaller of the descriptor's own length and the received count wins, and an odd last
		// byte is cut because the text is in 16-bit units: 9 bytes received with a length byte of
		// 7 give 6.
		if (buf[0] < rc)
			rc = buf[0];
		rc = rc - (rc & 1);
	}
	if (rc < 2)
		rc = rc < 0 ? rc : -EINVAL;
	return rc;
}

// The outcome is remembered in the device, have_langid for a usable language and a string_langid
// of -1 for a failed read, so later calls send no request for descriptor 0.
int usb_get_langid(usb_device *dev, unsigned char *tbuf)
{
	if (dev->have_langid)
		return 0;
	if (dev->string_langid < 0)
		return -EPIPE;

	int err = usb_string_sub(dev, 0, 0, tbuf);
	// A header without a language (2 bytes) or an answer of the wrong type is not fatal: the
	// strings are then read with the default language.
	if (err == -ENODATA || (err > 0 && err < 4)) {
		dev->string_langid = 0x0409;
		dev->have_langid = 1;
		dev_err(&dev->dev, "string descriptor 0 malformed (err = %d), defaulting to 0x%04x\n", err,
			dev->string_langid);
		return 0;
	}
	if (err < 0) {
		dev_err(&dev->dev, "string descriptor 0 read error: %d\n", err);
		dev->string_langid = -1;
		return -EPIPE;
	}
	dev->string_langid = tbuf[2] | (tbuf[3] << 8);
	dev->have_langid = 1;
	return 0;
}

} // namespace

int usb_string(usb_device *dev, int index, char *buf, size_t size)
{
	if (dev->state == USB_STATE_SUSPENDED)
		return -EHOSTUNREACH;
	if (size <= 0 || !buf || !index)
		return -EINVAL;
	buf[0] = 0;
	auto *tbuf = static_cast<unsigned char *>(kmalloc(256, GFP_NOIO));
	if (!tbuf)
		return -ENOMEM;

	int err = usb_get_langid(dev, tbuf);
	if (err < 0)
		goto errout;
	err = usb_string_sub(dev, unsigned(dev->string_langid), unsigned(index), tbuf);
	if (err < 0)
		goto errout;

	{
		/* The units sit at odd offsets of the buffer: move them to aligned storage first. */
		int units = (err - 2) / 2;
		// usb_string_sub returns an even number from 2 to 254, so units runs from 0, an empty
		// string, to 126 and fits the array.
		u16 wide[127];
		for (int i = 0; i < units; i++)
			wide[i] = u16(tbuf[2 + 2 * i] | tbuf[3 + 2 * i] << 8);
		--size; /* the terminator */
		err = utf16s_to_utf8s(wide, units, UTF16_LITTLE_ENDIAN, reinterpret_cast<u8 *>(buf), int(size));
		buf[err] = 0;
	}
errout:
	kfree(tbuf);
	return err;
}

char *usb_cache_string(usb_device *udev, int index)
{
	/* 127 characters of at most 3 bytes each, and the terminator. */
	constexpr int MAX_USB_STRING_SIZE = 127 * 3 + 1;
	if (index <= 0)
		return nullptr;
	auto *buf = static_cast<char *>(kmalloc(MAX_USB_STRING_SIZE, GFP_NOIO));
	if (!buf)
		return nullptr;
	char *smallbuf = nullptr;
	int len = usb_string(udev, index, buf, MAX_USB_STRING_SIZE);
	/* An empty string is kept too: only a failed read gives none. */
	if (len >= 0) {
		// usb_string's count leaves out the terminator, so len is raised by one to copy it too.
		// The caller owns the trimmed copy and frees it with kfree.
		smallbuf = static_cast<char *>(kmalloc(unsigned(++len), GFP_NOIO));
		if (smallbuf)
			memcpy(smallbuf, buf, unsigned(len));
	}
	kfree(buf);
	return smallbuf;
}

/*
 * Scatter-gather requests.
 */
namespace {

// Frees as many URBs as io->entries says, so that field must match the slots really filled.
// io->status and io->bytes are left alone for the caller to read after usb_sg_wait.
void sg_clean(usb_sg_request *io)
{
	if (io->urbs) {
		while (io->entries--)
			usb_free_urb(io->urbs[io->entries]);
		kfree(io->urbs);
		io->urbs = nullptr;
	}
	io->dev = nullptr;
}

bool unlink_result_expected(int retval)
{
	return retval == -EINPROGRESS || retval == -ENODEV || retval == -EBUSY || retval == -EIDRM;
}

void sg_complete(urb *u)
{
	auto *io = static_cast<usb_sg_request *>(u->context);
	int status = u->status;
	unsigned long flags = local_irq_save();

	if (io->status && (io->status != -ECONNRESET || status != -ECONNRESET) && u->actual_length) {
		dev_err(io->dev->bus->controller, "dev %s ep%d%s scatterlist error %d/%d\n", io->dev->devpath,
			usb_endpoint_num(&u->ep->desc), usb_urb_dir_in(u) ? "in" : "out", status, io->status);
	}

	// Setting io->status before interrupts come back on lets just the first real failure start the
	// unlinking. The URBs unlinked here complete with -ECONNRESET, which does not pass this test.
	if (io->status == 0 && status && status != -ECONNRESET) {
		io->status = status;
		/* The rest of the request goes too: unlink whatever follows this URB. */
		local_irq_restore(flags);
		int i;
		for (i = 0; i < io->entries && io->urbs[i] != u; i++)
			;
		for (i++; i < io->entries; i++) {
			if (!io->urbs[i] || !io->urbs[i]->dev)
				continue;
			int retval = usb_unlink_urb(io->urbs[i]);
			if (!unlink_result_expected(retval))
				dev_err(&io->dev->dev, "%s, unlink --> %d\n", "sg_complete", retval);
		}
		flags = local_irq_save();
	}

	io->bytes += u->actual_length;
	io->count--;
	if (!io->count)
		complete(&io->complete);
	local_irq_restore(flags);
}

} // namespace

// A controller that takes scatter lists gets one URB for the whole list, others one URB per entry.
// After success usb_sg_wait must follow, as it frees the URBs; on -ENOMEM they are already freed.
int usb_sg_init(usb_sg_request *io, usb_device *dev, unsigned pipe, unsigned period, scatterlist *sg, int nents,
		size_t length, gfp_t mem_flags)
{
	if (!io || !dev || !sg || usb_pipecontrol(pipe) || usb_pipeisoc(pipe) || nents <= 0)
		return -EINVAL;

	io->dev = dev;
	io->pipe = pipe;

	bool use_sg = dev->bus->sg_tablesize > 0;
	io->entries = use_sg ? 1 : nents;
	io->urbs = static_cast<urb **>(kmalloc(unsigned(io->entries) * sizeof(*io->urbs), mem_flags));
	if (!io->urbs)
		goto nomem;

	{
		// With URB_SHORT_NOT_OK a short read counts as an error, so the request stops instead of
		// filling later entries with data that belongs elsewhere. Interrupts are suppressed here
		// and allowed again on the last URB below.
		unsigned urb_flags = URB_NO_INTERRUPT;
		if (usb_pipein(pipe))
			urb_flags |= URB_SHORT_NOT_OK;

		int i;
		for (i = 0; i < io->entries; ++i, sg = sg_next(sg)) {
			urb *u = usb_alloc_urb(0, mem_flags);
			if (!u) {
				io->entries = i;
				goto nomem;
			}
			io->urbs[i] = u;
			u->dev = nullptr;
			u->pipe = pipe;
			u->interval = int(period);
			u->transfer_flags = urb_flags;
			u->complete = sg_complete;
			u->context = io;
			u->sg = sg;

			if (use_sg) {
				u->transfer_buffer = nullptr;
				u->num_sgs = nents;
				unsigned len = unsigned(length);
				if (len == 0) {
					scatterlist *s = sg;
					for (int j = 0; j < nents && s; j++, s = sg_next(s))
						len += s->length;
				}
				u->transfer_buffer_length = len;
			} else {
				u->transfer_buffer = static_cast<char *>(page_address(sg_page(sg))) + sg->offset;
				unsigned len = sg->length;
				// A nonzero length caps the request and may end it before the list does: 5000
				// bytes over three entries of 4096 become 4096 and 904, and io->entries drops to
				// 2. A zero length takes each entry whole.
				if (length) {
					if (len > length)
						len = unsigned(length);
					length -= len;
					if (length == 0)
						io->entries = i + 1;
				}
				u->transfer_buffer_length = len;
			}
		}
		io->urbs[--i]->transfer_flags &= ~URB_NO_INTERRUPT;
	}

	io->count = io->entries;
	io->status = 0;
	io->bytes = 0;
	init_completion(&io->complete);
	return 0;

nomem:
	sg_clean(io);
	return -ENOMEM;
}

void usb_sg_wait(usb_sg_request *io)
{
	int entries = io->entries;
	unsigned long flags = local_irq_save();
	int i = 0;
	while (i < entries && !io->status) {
		io->urbs[i]->dev = io->dev;
		int retval = usb_submit_urb(io->urbs[i], GFP_ATOMIC);
		local_irq_restore(flags);
		switch (retval) {
		// These are treated as passing shortages: i stays put and retval is cleared, so the same
		// URB is submitted again after yielding.
		case -ENXIO:
		case -EAGAIN:
		case -ENOMEM:
			retval = 0;
			sys_sched_yield();
			break;
		case 0:
			++i;
			_cond_resched();
			break;
		default:
			io->urbs[i]->status = retval;
			usb_sg_cancel(io);
		}
		flags = local_irq_save();
		// usb_sg_cancel has just stored -ECONNRESET, so the true submission error replaces it
		// here. An error already recorded by sg_complete is kept.
		if (retval && (io->status == 0 || io->status == -ECONNRESET))
			io->status = retval;
	}
	// URBs that were not submitted will not complete, so they are taken off the count here. If the
	// third of four is refused, i is 2 and count loses 2, leaving the two in flight. If those have
	// already finished, count reaches 0 here and no handler is left to signal, so this code does.
	io->count -= entries - i;
	if (io->count == 0)
		complete(&io->complete);
	local_irq_restore(flags);

	wait_for_completion(&io->complete);
	sg_clean(io);
}

void usb_sg_cancel(usb_sg_request *io)
{
	unsigned long flags = local_irq_save();
	if (!io->status) {
		// Storing the status first stops the submission loop in usb_sg_wait and keeps sg_complete
		// from starting an unlink round of its own for the URBs cancelled below.
		io->status = -ECONNRESET;
		local_irq_restore(flags);
		for (int i = 0; i < io->entries; i++) {
			// A null dev marks an URB that usb_sg_wait has not yet tried to submit.
			if (!io->urbs[i]->dev)
				continue;
			int retval = usb_unlink_urb(io->urbs[i]);
			if (!unlink_result_expected(retval))
				dev_warn(&io->dev->dev, "%s, unlink --> %d\n", "usb_sg_cancel", retval);
		}
		flags = local_irq_save();
	}
	local_irq_restore(flags);
}
