/*
 * usbfs: a character device per USB device (major 189) through which
 * programs read its descriptors, claim its interfaces, send synchronous
 * control and bulk transfers and queue asynchronous URBs of every type,
 * reaping them as they complete.
 *
 * Locks: open, release, read and the requests run under the device's
 * lock, dropped while a transfer or a reap sleeps; a file's async lists
 * and its disabled-bulk mask are changed with interrupts off, as
 * completions come from the controller's interrupt; usbfs_mutex orders
 * opens against a device's removal.
 */
#include <asm/atomic.h>
#include <qarno/cdev.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/hexdump.h>
#include <qarno/irqflags.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/notifier.h>
#include <qarno/pid.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/usbdevice_fs.h>
#include "hub.h"
#include "usb.h"

// An open file gets a usb_dev_state linked to its device; ioctls pass through usbdev_do_ioctl,
// which locks the device, checks connected and calls one proc_ function. An asynchronous request
// is checked and copied by proc_do_submiturb and waits on the pending list as a struct async;
// async_completed moves it to the completed list and wakes sleepers, and a reap copies the results
// out and frees it. Synchronous transfers use a kernel buffer that lives for one call. Both kinds
// are charged to one global byte count until freed. Release and device removal kill whatever is
// still pending.
DEFINE_MUTEX(usbfs_mutex);

namespace {

// 64 buses of 128 devices give 8192 minors, the size of the number range that usb_devio_init
// registers and usb_devio_cleanup gives back.
constexpr unsigned USB_MAXBUS = 64, USB_DEVICE_MAX = USB_MAXBUS * 128;
// One scatter piece is an order-2 page block, four pages of 4096 bytes, so this size must agree
// with the order passed to alloc_pages and __free_pages.
constexpr unsigned USB_SG_SIZE = 16384;
constexpr u8 USB_CLASS_PRINTER = 7;
/* Transfers this long are refused outright; also the limit when none is set. */
constexpr u32 USBFS_XFER_MAX = 2146483647;
constexpr unsigned MAX_USBFS_BUFFER_SIZE = 16384;

unsigned usbfs_memory_mb = 16;
kernel_param_named("usbcore.usbfs_memory_mb", usbfs_memory_mb, param_ops_uint, 0644);
bool usbfs_snoop;
kernel_param_named("usbcore.usbfs_snoop", usbfs_snoop, param_ops_bool, 0644);

/* Bytes charged by every usbfs transfer; kept unsigned so that a wrap cannot pass the test. */
int usbfs_memory_usage;

// State of one open file, from usbdev_open to usbdev_release. It can outlive the device's presence
// on the bus: after removal it stays allocated, but connected reports false.
struct usb_dev_state {
	// Linked on the device's filelist while the device is present. usbdev_remove leaves it
	// self-linked, which is one of the two things connected tests.
	list_head list;
	// Open keeps a reference that release drops, so the pointer stays valid after an unplug.
	usb_device *dev;
	::file *file;
	// Kept in submission order, because cancel_bulk_urbs relies on finding the later pieces of a
	// transfer after the earlier ones.
	list_head async_pending;
	// Kept in completion order; reaps take from the head.
	list_head async_completed;
	wait_queue_head wait;
	// Signal to send when the device is removed; 0 means none was asked for.
	unsigned discsignr;
	::pid *disc_pid;
	// Credentials of the opener, used for the removal signal. A completion signal uses those of
	// the submitter, held in struct async.
	const ::cred *cred;
	u32 disccontext;
	// One bit per claimed interface number. A number must be checked against the bit width before
	// it is used here. A bit is set after the driver core accepts the claim and cleared by
	// releaseintf or driver_disconnect.
	unsigned long ifclaimed;
	u32 secid;
	// Indexed by async::bulk_addr. A set bit makes continuation URBs for that endpoint fail until
	// a URB without the continuation flag clears it.
	u32 disabled_bulk_eps;
};

// AS_CONTINUATION marks a URB that carries on an earlier bulk transfer; AS_UNLINK is a short-lived
// mark set and consumed inside cancel_bulk_urbs.
enum : u8 { AS_NORMAL = 0, AS_CONTINUATION = 1, AS_UNLINK = 2 };

// One submitted URB with what is needed to report it. It owns the urb, its buffers, the pid and
// credential references and its memory charge, all given up in free_async.
struct async {
	list_head asynclist;
	usb_dev_state *ps;
	::pid *pid;
	const ::cred *cred;
	unsigned signr;
	// Interface the URB belongs to, so that releasing the interface can kill it. A control URB on
	// endpoint 0 stores -1 here, which as unsigned 4294967295 matches no real interface.
	unsigned ifnum;
	// Where received data goes on reaping; 0 for OUT or empty transfers, which tells processcompl
	// to copy no data.
	u32 userbuffer;
	// User address of the request structure. It is the key for discarding a URB, the place where
	// results are written and the value a reap returns.
	u32 userurb;
	::urb *urb;
	// Bytes to refund in free_async; stays 0 until the charge has succeeded.
	unsigned mem_usage;
	int status;
	u32 secid;
	// Endpoint number plus 16 for IN, so IN endpoint 1 is 17 and OUT endpoint 2 is 2. Zero means
	// the URB is not bulk, or that it has been marked for cancelling.
	u8 bulk_addr;
	u8 bulk_status;
};

// Indexed by usb_pipetype, so the order must follow the pipe type numbers.
const char *types[] = { "isoc", "int", "ctrl", "bulk" };
const char *dirs[] = { "out", "in" };

/* The limit of the charges: the parameter in MiB, or the refusal bound. */
u64 usbfs_memory_limit()
{
	// Read once, as the parameter can be written at run time and the test and the shift must see
	// the same value. The default 16 gives 16777216 bytes. Zero or anything above 2047 selects the
	// fixed bound; 2047 itself gives 2146435072, which still fits an int.
	unsigned mb = usbfs_memory_mb;
	return mb >= 1 && mb <= 2047 ? u64(mb) << 20 : USBFS_XFER_MAX;
}

// Charges the whole amount or nothing, returning -ENOMEM past the limit. The sum is formed in 64
// bits and tested with interrupts off, because completions and other callers share the count. A
// successful charge must be matched by one decrease of the same amount.
int usbfs_increase_memory_usage(unsigned amount)
{
	unsigned long flags = local_irq_save();
	u64 usage = u64(unsigned(usbfs_memory_usage)) + amount;
	int ret = 0;
	if (usage > usbfs_memory_limit())
		ret = -ENOMEM;
	else
		usbfs_memory_usage = int(unsigned(usage));
	local_irq_restore(flags);
	return ret;
}

void usbfs_decrease_memory_usage(unsigned amount)
{
	unsigned long flags = local_irq_save();
	usbfs_memory_usage = int(unsigned(usbfs_memory_usage) - amount);
	local_irq_restore(flags);
}

// False once usbdev_remove has unlinked the file or the device's state says it is gone, whichever
// comes first.
bool connected(const usb_dev_state *ps) { return !list_empty(&ps->list) && ps->dev->state != USB_STATE_NOTATTACHED; }

// User pointers are kept as 32-bit numbers in the request structures and in struct async; this
// pair of helpers relies on user addresses fitting in 32 bits.
u32 user_addr(const void *p) { return u32(reinterpret_cast<unsigned long>(p)); }
void *user_ptr(u32 a) { return reinterpret_cast<void *>(static_cast<unsigned long>(a)); }

// Supports absolute (0) and relative (1) seeks; seeking from the end is refused. A negative
// position is stored as given, and usbdev_read is what rejects it.
loff_t usbdev_lseek(file *f, loff_t offset, int orig)
{
	inode *i = file_inode(f);
	guard<mutex_held> g(&i->i_mutex);
	switch (orig) {
	case 0:
		f->f_pos = offset;
		return f->f_pos;
	case 1:
		f->f_pos += offset;
		return f->f_pos;
	default:
		return -EINVAL;
	}
}

// Presents the device descriptor followed by the raw bytes of each configuration as one continuous
// image. With an 18-byte device descriptor and configurations of 32 and 40 bytes, they occupy 18
// to 49 and 50 to 89, so a read at 60 starts 10 bytes into the second configuration.
ssize_t usbdev_read(file *f, char *buf, size_t nbytes, loff_t *ppos)
{
	auto *ps = static_cast<usb_dev_state *>(f->private_data);
	usb_device *dev = ps->dev;
	ssize_t ret = 0;
	loff_t pos = *ppos;

	usb_lock_device(dev);
	if (!connected(ps)) {
		ret = -ENODEV;
		goto err;
	}
	if (pos < 0) {
		ret = -EINVAL;
		goto err;
	}

	if (pos < loff_t(sizeof(usb_device_descriptor))) {
		/* Copied on the stack so that a reset changing it is not seen half-way. */
		usb_device_descriptor temp_desc = dev->descriptor;
		size_t len = sizeof(temp_desc) - size_t(pos);
		if (len > nbytes)
			len = nbytes;
		if (user_write_block(buf, reinterpret_cast<char *>(&temp_desc) + pos, len)) {
			ret = -EFAULT;
			goto err;
		}
		*ppos += loff_t(len);
		buf += len;
		nbytes -= len;
		ret += ssize_t(len);
	}

	{
		/* Where each configuration's raw bytes begin in the image. */
		loff_t start = sizeof(usb_device_descriptor);
		// Each pass advances start by the configuration's full length, even when the position is
		// already past it; that keeps the offset calculation right for the next one. The loop ends
		// early once nbytes has run down to 0.
		for (unsigned i = 0; nbytes && i < dev->descriptor.bNumConfigurations && dev->rawdescriptors; i++) {
			auto *config = reinterpret_cast<usb_config_descriptor *>(dev->rawdescriptors[i]);
			if (!config)
				continue;
			unsigned length = config->wTotalLength.get();
			if (*ppos < start + loff_t(length)) {
				/* The bytes the parser walked are shown; those past them are counted only. */
				unsigned walked = dev->config[i].desc.wTotalLength.get();
				size_t off = size_t(*ppos - start);
				size_t len = length - off;
				if (len > nbytes)
					len = nbytes;
				if (off < walked) {
					size_t alloclen = walked - off;
					if (alloclen > len)
						alloclen = len;
					if (user_write_block(buf, dev->rawdescriptors[i] + off, alloclen)) {
						ret = -EFAULT;
						goto err;
					}
				}
				*ppos += loff_t(len);
				buf += len;
				nbytes -= len;
				ret += ssize_t(len);
			}
			start += length;
		}
	}
err:
	usb_unlock_device(dev);
	return ret;
}

// The structure is zeroed so that free_async can be called on one that is only partly built: null
// pointers, no scatter pieces and no charge are then harmless. The urb pointer itself must be set,
// hence the separate cleanup when its allocation fails.
async *alloc_async(unsigned numisoframes)
{
	auto *as = static_cast<async *>(kmalloc(sizeof(async), GFP_KERNEL | __GFP_ZERO));
	if (!as)
		return nullptr;
	as->urb = usb_alloc_urb(int(numisoframes), GFP_KERNEL);
	if (!as->urb) {
		kfree(as);
		return nullptr;
	}
	return as;
}

// The async must be off both lists and its URB no longer in use by the controller. The buffers go
// before usb_free_urb, since they are reached through the urb.
void free_async(async *as)
{
	put_pid(as->pid);
	if (as->cred)
		put_cred(as->cred);
	for (int i = 0; i < as->urb->num_sgs; i++) {
		if (sg_page(&as->urb->sg[i]))
			__free_pages(sg_page(&as->urb->sg[i]), 2);
	}
	kfree(as->urb->sg);
	kfree(as->urb->transfer_buffer);
	kfree(as->urb->setup_packet);
	usb_free_urb(as->urb);
	usbfs_decrease_memory_usage(as->mem_usage);
	kfree(as);
}

void async_newpending(async *as)
{
	guard<irqsave> g;
	list_add_tail(&as->asynclist, &as->ps->async_pending);
}

// Takes back a URB whose submission failed, before it is freed.
void async_removepending(async *as)
{
	guard<irqsave> g;
	list_del_init(&as->asynclist);
}

/* The head of the completed list, taken off it, or null; interrupts off inside. */
async *async_getcompleted(usb_dev_state *ps)
{
	guard<irqsave> g;
	if (list_empty(&ps->async_completed))
		return nullptr;
	async *as = list_entry(ps->async_completed.next, async, asynclist);
	// Unlinking with interrupts off means two reapers cannot get the same async.
	list_del_init(&as->asynclist);
	return as;
}

// The caller must have interrupts off and keep them off until it holds its own reference to the
// urb. The match is taken off the list but left self-linked, so async_completed can still move it
// to the completed list.
async *async_getpending(usb_dev_state *ps, u32 userurb)
{
	async *as;
	list_for_each_entry(as, &ps->async_pending, asynclist) {
		if (as->userurb == userurb) {
			list_del_init(&as->asynclist);
			return as;
		}
	}
	return nullptr;
}

// Does nothing unless snooping is on. The timeout_or_status argument is a timeout on submission
// and a status on completion; a userurb of 0 marks a synchronous transfer.
void snoop_urb(usb_device *udev, u32 userurb, unsigned pipe, unsigned length, int timeout_or_status,
	       bool submit, const u8 *data, unsigned datalen)
{
	if (!usbfs_snoop)
		return;
	int ep = int(usb_pipeendpoint(pipe));
	const char *t = types[usb_pipetype(pipe)];
	const char *d = dirs[!!usb_pipein(pipe)];
	if (userurb) {
		if (submit)
			dev_info(&udev->dev, "userurb %p, ep%d %s-%s, length %u\n", user_ptr(userurb), ep, t, d, length);
		else
			dev_info(&udev->dev, "userurb %p, ep%d %s-%s, actual_length %u status %d\n", user_ptr(userurb), ep,
				 t, d, length, timeout_or_status);
	} else {
		if (submit)
			dev_info(&udev->dev, "ep%d %s-%s, length %u, timeout %d\n", ep, t, d, length, timeout_or_status);
		else
			dev_info(&udev->dev, "ep%d %s-%s, actual_length %u, status %d\n", ep, t, d, length,
				 timeout_or_status);
	}
	if (data && datalen > 0)
		print_hex_dump(KERN_DEBUG, "data: ", DUMP_PREFIX_NONE, 32, 1, data, datalen, true);
}

// Dumps at most len bytes, from the flat buffer or piece by piece from the scatter list.
void snoop_urb_data(::urb *u, unsigned len)
{
	if (!usbfs_snoop || len == 0)
		return;
	if (u->num_sgs == 0) {
		print_hex_dump(KERN_DEBUG, "data: ", DUMP_PREFIX_NONE, 32, 1, u->transfer_buffer, len, true);
		return;
	}
	for (int i = 0; i < u->num_sgs && len; i++) {
		unsigned size = len > USB_SG_SIZE ? USB_SG_SIZE : len;
		print_hex_dump(KERN_DEBUG, "data: ", DUMP_PREFIX_NONE, 32, 1, page_address(sg_page(&u->sg[i])), size,
			       true);
		len -= size;
	}
}

int copy_urb_data_to_user(u8 *userbuffer, ::urb *u)
{
	// Isochronous packets sit at their own offsets with gaps after short ones, so the whole buffer
	// is copied; for other types the received bytes are contiguous and actual_length is enough.
	unsigned len = u->number_of_packets > 0 ? u->transfer_buffer_length : u->actual_length;
	if (u->num_sgs == 0)
		return user_write_block(userbuffer, u->transfer_buffer, len) ? -EFAULT : 0;
	for (int i = 0; i < u->num_sgs && len; i++) {
		unsigned size = len > USB_SG_SIZE ? USB_SG_SIZE : len;
		if (user_write_block(userbuffer, page_address(sg_page(&u->sg[i])), size))
			return -EFAULT;
		userbuffer += size;
		len -= size;
	}
	return 0;
}

/* Marks the queued rest of a failed bulk transfer for unlinking and unlinks it; interrupts off. */
void cancel_bulk_urbs(usb_dev_state *ps, unsigned bulk_addr, unsigned long *flags)
{
	async *as;
	list_for_each_entry(as, &ps->async_pending, asynclist) {
		if (as->bulk_addr == bulk_addr) {
			// A URB on the same endpoint that is not a continuation starts a new transfer, so
			// marking stops there and the endpoint is not disabled. With B and C as continuations
			// and D as a new transfer queued behind a failed A, B and C are cancelled and D goes
			// on.
			if (as->bulk_status != AS_CONTINUATION)
				goto rescan;
			as->bulk_status = AS_UNLINK;
			// Cleared so that the completion of this URB does not start another round of
			// cancelling.
			as->bulk_addr = 0;
		}
	}
	// Reached when no new transfer is queued yet: continuations the program submits later must be
	// refused too, until it starts a fresh transfer.
	ps->disabled_bulk_eps |= 1u << bulk_addr;

rescan:
	list_for_each_entry(as, &ps->async_pending, asynclist) {
		if (as->bulk_status == AS_UNLINK) {
			as->bulk_status = 0;
			::urb *u = as->urb;
			// The extra reference keeps the urb alive while interrupts are on, when its async may
			// be completed, reaped and freed.
			usb_get_urb(u);
			local_irq_restore(*flags);
			usb_unlink_urb(u);
			usb_free_urb(u);
			*flags = local_irq_save();
			// The list may have changed while interrupts were on, so the walk restarts from the
			// head. The mark was cleared first, so each pass handles a different URB and the loop
			// ends.
			goto rescan;
		}
	}
}

// Completion handler set on each URB submitted here; it may run in interrupt context, so it must
// not sleep. It records the status, moves the async to the completed list, cancels the rest of a
// failed bulk transfer, sends the requested signal and wakes reapers and pollers.
void async_completed(::urb *u)
{
	auto *as = static_cast<async *>(u->context);
	usb_dev_state *ps = as->ps;
	siginfo sinfo = {};
	::pid *pid = nullptr;
	const cred *c = nullptr;
	unsigned signr;

	unsigned long flags = local_irq_save();
	// Works both for an async still on the pending list and for one that was unlinked and left
	// self-linked before being killed.
	list_move_tail(&as->asynclist, &ps->async_completed);
	as->status = u->status;
	signr = as->signr;
	if (signr) {
		sinfo.si_signo = int(as->signr);
		sinfo.si_errno = as->status;
		sinfo.si_code = SI_ASYNCIO;
		sinfo.si_addr = user_ptr(as->userurb);
		pid = get_pid(as->pid);
		c = get_cred(as->cred);
	}
	if (usbfs_snoop)
		dev_info(&u->dev->dev, "urb complete\n");
	snoop_urb(u->dev, as->userurb, u->pipe, u->actual_length, as->status, false, nullptr, 0);
	// -ECONNRESET and -ENOENT are the results of unlinking or killing a URB, not transfer errors,
	// so they do not cancel the queue behind it.
	if (as->status < 0 && as->bulk_addr && as->status != -ECONNRESET && as->status != -ENOENT)
		cancel_bulk_urbs(ps, as->bulk_addr, &flags);
	local_irq_restore(flags);

	if (signr) {
		kill_pid_info_as_cred(sinfo.si_signo, &sinfo, pid, c, as->secid);
		put_pid(pid);
		put_cred(c);
	}
	wake_up(&ps->wait);
}

/* Kills the URBs of a list one by one; their completions move them to the completed list. */
void destroy_async(usb_dev_state *ps, list_head *list)
{
	unsigned long flags = local_irq_save();
	while (!list_empty(list)) {
		async *as = list_entry(list->next, async, asynclist);
		list_del_init(&as->asynclist);
		::urb *u = as->urb;
		// Once interrupts are back on, the completed async can be reaped and freed; the reference
		// keeps the urb valid for usb_kill_urb, which sleeps until the completion handler has
		// finished.
		usb_get_urb(u);
		local_irq_restore(flags);
		usb_kill_urb(u);
		usb_free_urb(u);
		// The list is tested afresh with interrupts off on each round, as completions may have
		// removed entries in the meantime.
		flags = local_irq_save();
	}
	local_irq_restore(flags);
	(void)ps;
}

void destroy_async_on_interface(usb_dev_state *ps, unsigned ifnum)
{
	// Matching URBs are first gathered on a private list, because killing has to drop the
	// interrupt protection and would upset a walk of the pending list.
	LIST_HEAD(hitlist);
	{
		guard<irqsave> g;
		list_head *p, *q;
		list_for_each_safe(p, q, &ps->async_pending) {
			if (ifnum == list_entry(p, async, asynclist)->ifnum)
				list_move_tail(p, &hitlist);
		}
	}
	destroy_async(ps, &hitlist);
}

void destroy_all_async(usb_dev_state *ps) { destroy_async(ps, &ps->async_pending); }

// Refuses each probe, so usbfs never binds to an interface by itself; binding happens through
// claimintf.
int driver_probe(usb_interface *, const usb_device_id *) { return -ENODEV; }

// Called when usbfs loses an interface. The interface data is the ps handed over in claimintf; if
// it is null there is nothing to undo. Otherwise the claim bit is dropped and the interface's
// pending URBs are killed.
void driver_disconnect(usb_interface *intf)
{
	auto *ps = static_cast<usb_dev_state *>(usb_get_intfdata(intf));
	unsigned ifnum = intf->altsetting->desc.bInterfaceNumber;
	if (!ps)
		return;
	if (ifnum < 8 * sizeof(ps->ifclaimed))
		__clear_bit(ifnum, &ps->ifclaimed);
	else
		dev_warn(&intf->dev, "interface number %u out of range\n", ifnum);
	usb_set_intfdata(intf, nullptr);
	destroy_async_on_interface(ps, ifnum);
}

int driver_suspend(usb_interface *, pm_message_t) { return 0; }
int driver_resume(usb_interface *) { return 0; }

// Claiming an interface this file already holds succeeds without doing anything. The bit is set
// after the driver core has accepted the claim, so a refused claim leaves no trace.
int claimintf(usb_dev_state *ps, unsigned ifnum)
{
	usb_device *dev = ps->dev;
	if (ifnum >= 8 * sizeof(ps->ifclaimed))
		return -EINVAL;
	if (test_bit(ifnum, &ps->ifclaimed))
		return 0;
	usb_interface *intf = usb_ifnum_to_if(dev, ifnum);
	if (!intf)
		return -ENOENT;
	int err = usb_driver_claim_interface(&usbfs_driver, intf, ps);
	if (err == 0)
		__set_bit(ifnum, &ps->ifclaimed);
	return err;
}

int releaseintf(usb_dev_state *ps, unsigned ifnum)
{
	if (ifnum >= 8 * sizeof(ps->ifclaimed))
		return -EINVAL;
	usb_interface *intf = usb_ifnum_to_if(ps->dev, ifnum);
	if (!intf)
		return -ENOENT;
	// Fails for an interface this file has not claimed, so one file cannot release what another
	// file or a kernel driver holds.
	if (!__test_and_clear_bit(ifnum, &ps->ifclaimed))
		return -EINVAL;
	usb_driver_release_interface(&usbfs_driver, intf);
	return 0;
}

// Gate for operations on an interface: returns 0 if this file holds it, and otherwise tries to
// claim it on the spot. An interface bound to another driver therefore yields the error from the
// claim.
int checkintf(usb_dev_state *ps, unsigned ifnum)
{
	if (ps->dev->state != USB_STATE_CONFIGURED)
		return -EHOSTUNREACH;
	if (ifnum >= 8 * sizeof(ps->ifclaimed))
		return -EINVAL;
	if (test_bit(ifnum, &ps->ifclaimed))
		return 0;
	/* Old programs use interfaces without claiming them. */
	dev_warn(&ps->dev->dev, "usbfs: process %d (%s) did not claim interface %u before use\n",
		 task_pid_nr(get_current()), get_current()->comm, ifnum);
	return claimintf(ps, ifnum);
}

// Returns the number of the interface that has endpoint address ep, or a negative error. It looks
// through all alternate settings and not just the current one, so a match does not prove that the
// endpoint is active now.
int findintfep(usb_device *dev, unsigned ep)
{
	// Just the direction bit 0x80 and the endpoint number in the low four bits may be set; 0x81
	// passes and 0x91 does not.
	if (ep & ~(USB_DIR_IN | 0xf))
		return -EINVAL;
	if (!dev->actconfig)
		return -ESRCH;
	for (unsigned i = 0; i < dev->actconfig->desc.bNumInterfaces; i++) {
		usb_interface *intf = dev->actconfig->interface[i];
		for (unsigned j = 0; j < intf->num_altsetting; j++) {
			usb_altsetting *alts = &intf->altsetting[j];
			for (unsigned e = 0; e < alts->desc.bNumEndpoints; e++)
				if (alts->endpoint[e].desc.bEndpointAddress == ep)
					return alts->desc.bInterfaceNumber;
		}
	}
	return -ENOENT;
}

// Decides whether a control request may go out, claiming the interface it addresses when needed.
// Vendor requests and those aimed at the device or another recipient pass without a claim;
// endpoint and interface requests are checked through wIndex.
int check_ctrlrecip(usb_dev_state *ps, unsigned requesttype, unsigned request, unsigned index)
{
	if (ps->dev->state != USB_STATE_UNAUTHENTICATED && ps->dev->state != USB_STATE_ADDRESS &&
	    ps->dev->state != USB_STATE_CONFIGURED)
		return -EHOSTUNREACH;
	if ((requesttype & USB_TYPE_MASK) == USB_TYPE_VENDOR)
		return 0;

	/* Printers ask their class's status with the interface in the high byte. */
	if (requesttype == 0xa1 && request == 0 && ps->dev->actconfig) {
		// A printer puts the interface in the high byte and the alternate setting in the low one:
		// index 0x0200 means interface 2, setting 0, and is reduced to 2 for the check below.
		usb_altsetting *alt = usb_find_alt_setting(ps->dev->actconfig, index >> 8, index & 0xff);
		if (alt && alt->desc.bInterfaceClass == USB_CLASS_PRINTER)
			index >>= 8;
	}

	index &= 0xff;
	int ret = 0;
	switch (requesttype & USB_RECIP_MASK) {
	case USB_RECIP_ENDPOINT:
		// Endpoint 0, written as 0x00 or 0x80, belongs to no interface.
		if ((index & ~USB_DIR_IN) == 0)
			return 0;
		ret = findintfep(ps->dev, index);
		if (ret >= 0)
			ret = checkintf(ps, unsigned(ret));
		break;
	case USB_RECIP_INTERFACE:
		ret = checkintf(ps, index);
		break;
	}
	return ret;
}

// Gives null when the device has no such endpoint at present.
usb_host_endpoint *ep_to_host_endpoint(usb_device *dev, unsigned char ep)
{
	unsigned epnum = ep & USB_ENDPOINT_NUMBER_MASK;
	return ep & USB_DIR_IN ? dev->ep_in[epnum] : dev->ep_out[epnum];
}

int match_devt(device *dev, void *data)
{
	return is_usb_device(dev) && dev->devt == *static_cast<dev_t *>(data);
}

usb_device *usbdev_lookup_by_devt(dev_t devt)
{
	device *dev = bus_find_device(&usb_bus_type, nullptr, &devt, match_devt);
	return dev ? to_usb_device(dev) : nullptr;
}

// The lookup leaves a reference on the device, which the failure path drops and a successful open
// keeps for usbdev_release.
int usbdev_open(inode *inode, file *f)
{
	auto *ps = static_cast<usb_dev_state *>(kmalloc(sizeof(usb_dev_state), GFP_KERNEL | __GFP_ZERO));
	if (!ps)
		return -ENOMEM;

	usb_device *dev = nullptr;
	mutex_lock(&usbfs_mutex);
	if (MAJOR(inode->i_rdev) == USB_DEVICE_MAJOR)
		dev = usbdev_lookup_by_devt(inode->i_rdev);
	mutex_unlock(&usbfs_mutex);
	if (!dev) {
		kfree(ps);
		return -ENODEV;
	}

	usb_lock_device(dev);
	// The device may have been unplugged between the lookup and taking its lock.
	if (dev->state == USB_STATE_NOTATTACHED) {
		usb_unlock_device(dev);
		usb_put_dev(dev);
		kfree(ps);
		return -ENODEV;
	}

	ps->dev = dev;
	ps->file = f;
	INIT_LIST_HEAD(&ps->list);
	INIT_LIST_HEAD(&ps->async_pending);
	INIT_LIST_HEAD(&ps->async_completed);
	init_waitqueue_head(&ps->wait);
	ps->disc_pid = get_task_pid(get_current(), PIDTYPE_PID);
	ps->cred = get_cred(current_cred());
	list_add_tail(&ps->list, &dev->filelist);
	f->private_data = ps;
	usb_unlock_device(dev);
	if (usbfs_snoop)
		dev_info(&dev->dev, "opened by process %d: %s\n", task_pid_nr(get_current()), get_current()->comm);
	return 0;
}

// Order matters here: ports and interfaces are given up first, then the remaining URBs are killed,
// which puts them on the completed list, and that list is drained last. By then no completion can
// still refer to ps, so it can be freed.
int usbdev_release(inode *, file *f)
{
	auto *ps = static_cast<usb_dev_state *>(f->private_data);
	usb_device *dev = ps->dev;

	usb_lock_device(dev);
	usb_hub_release_all_ports(dev, ps);
	list_del_init(&ps->list);
	// The loop stops as soon as no claim bit is left.
	for (unsigned ifnum = 0; ps->ifclaimed && ifnum < 8 * sizeof(ps->ifclaimed); ifnum++)
		if (test_bit(ifnum, &ps->ifclaimed))
			releaseintf(ps, ifnum);
	destroy_all_async(ps);
	usb_unlock_device(dev);
	usb_put_dev(dev);
	put_pid(ps->disc_pid);
	put_cred(ps->cred);

	for (async *as = async_getcompleted(ps); as; as = async_getcompleted(ps))
		free_async(as);
	kfree(ps);
	return 0;
}

// Reports writable, not readable, when a URB waits to be reaped, and only for files open for
// writing, since reaping is an ioctl that needs write mode.
unsigned usbdev_poll(file *f, poll_table *wait)
{
	auto *ps = static_cast<usb_dev_state *>(f->private_data);
	unsigned mask = 0;
	poll_wait(f, &ps->wait, wait);
	if ((f->f_mode & FMODE_WRITE) && !list_empty(&ps->async_completed))
		mask |= POLLOUT | POLLWRNORM;
	if (!connected(ps))
		mask |= POLLERR | POLLHUP;
	return mask;
}

/*
 * The requests.
 */

int proc_control(usb_dev_state *ps, void *arg)
{
	usb_device *dev = ps->dev;
	usbdevfs_ctrl_request ctrl;
	if (user_read_block(&ctrl, arg, sizeof(ctrl)))
		return -EFAULT;
	int ret = check_ctrlrecip(ps, ctrl.bRequestType, ctrl.bRequest, ctrl.wIndex);
	if (ret)
		return ret;
	unsigned wLength = ctrl.wLength;
	// The data stage must fit the single page allocated below.
	if (wLength > PAGE_SIZE)
		return -EINVAL;
	ret = usbfs_increase_memory_usage(PAGE_SIZE + sizeof(::urb) + sizeof(usb_ctrlrequest));
	if (ret)
		return ret;
	auto *tbuf = reinterpret_cast<u8 *>(__get_free_page(GFP_KERNEL));
	if (!tbuf) {
		ret = -ENOMEM;
		goto done;
	}
	if (usbfs_snoop)
		dev_info(&dev->dev,
			 "control urb: bRequestType=%02x bRequest=%02x wValue=%04x wIndex=%04x wLength=%04x\n",
			 ctrl.bRequestType, ctrl.bRequest, ctrl.wValue, ctrl.wIndex, ctrl.wLength);
	{
		bool in = ctrl.bRequestType & 0x80;
		// For IN transfers the user range is checked before anything is sent, so that a bad
		// address fails without the device having acted on the request.
		if (ctrl.wLength && (in ? !user_range_ok(user_ptr(ctrl.data), ctrl.wLength)
					: user_read_block(tbuf, user_ptr(ctrl.data), ctrl.wLength))) {
			ret = in ? -EINVAL : -EFAULT;
			goto done;
		}
		unsigned pipe = in ? usb_rcvctrlpipe(dev, 0) : usb_sndctrlpipe(dev, 0);
		snoop_urb(dev, 0, pipe, ctrl.wLength, int(ctrl.timeout), true, in ? nullptr : tbuf, in ? 0 : ctrl.wLength);
		// The lock is dropped for the transfer, which may sleep for the whole timeout, so that
		// other users of the device are not held up.
		usb_unlock_device(dev);
		int i = usb_control_msg(dev, pipe, ctrl.bRequest, ctrl.bRequestType, ctrl.wValue, ctrl.wIndex, tbuf,
					ctrl.wLength, int(ctrl.timeout));
		usb_lock_device(dev);
		unsigned got = unsigned(max(i, 0));
		snoop_urb(dev, 0, pipe, got, min(i, 0), false, in ? tbuf : nullptr, in ? got : 0);
		if (in && i > 0 && ctrl.wLength && user_write_block(user_ptr(ctrl.data), tbuf, got)) {
			ret = -EFAULT;
			goto done;
		}
		ret = i;
	}
	// A stall (-EPIPE) is a device's normal way to refuse a request, so it is not logged.
	if (ret < 0 && ret != -EPIPE)
		dev_printk(KERN_DEBUG, &dev->dev,
			   "usbfs: USBDEVFS_CONTROL failed cmd %s rqt %u rq %u len %u ret %d\n", get_current()->comm,
			   ctrl.bRequestType, ctrl.bRequest, ctrl.wLength, ret);
done:
	if (tbuf)
		free_page(reinterpret_cast<unsigned long>(tbuf));
	usbfs_decrease_memory_usage(PAGE_SIZE + sizeof(::urb) + sizeof(usb_ctrlrequest));
	return ret;
}

// Finds and if need be claims the endpoint's interface, then runs the transfer through one kernel
// buffer. Returns the number of bytes moved, or a negative error.
int proc_bulk(usb_dev_state *ps, void *arg)
{
	usb_device *dev = ps->dev;
	usbdevfs_bulk_request bulk;
	if (user_read_block(&bulk, arg, sizeof(bulk)))
		return -EFAULT;
	int ret = findintfep(ps->dev, bulk.ep);
	if (ret < 0)
		return ret;
	ret = checkintf(ps, unsigned(ret));
	if (ret)
		return ret;
	unsigned pipe = bulk.ep & USB_DIR_IN ? usb_rcvbulkpipe(dev, bulk.ep & 0x7f) : usb_sndbulkpipe(dev, bulk.ep & 0x7f);
	if (!usb_maxpacket(dev, pipe))
		return -EINVAL;
	u32 len1 = bulk.len;
	// This bound also lets the length be passed on as an int and keeps the sum with sizeof(urb)
	// from wrapping.
	if (len1 >= USBFS_XFER_MAX)
		return -EINVAL;
	ret = usbfs_increase_memory_usage(len1 + sizeof(::urb));
	if (ret)
		return ret;
	// A zero-length transfer is valid, so at least one byte is allocated.
	auto *tbuf = static_cast<u8 *>(kmalloc(len1 ? len1 : 1, GFP_KERNEL));
	if (!tbuf) {
		ret = -ENOMEM;
		goto done;
	}
	{
		/* A transfer that could not start leaves the count unset. */
		int len2 = 0, i;
		if (bulk.ep & 0x80) {
			if (len1 && !user_range_ok(user_ptr(bulk.data), len1)) {
				ret = -EINVAL;
				goto done;
			}
			snoop_urb(dev, 0, pipe, len1, int(bulk.timeout), true, nullptr, 0);
			usb_unlock_device(dev);
			i = usb_bulk_msg(dev, pipe, tbuf, int(len1), &len2, int(bulk.timeout));
			usb_lock_device(dev);
			snoop_urb(dev, 0, pipe, unsigned(len2), i, false, tbuf, unsigned(len2));
			// Data is copied out only when the transfer succeeded; on an error the caller gets the
			// error code and no bytes.
			if (!i && len2) {
				if (user_write_block(user_ptr(bulk.data), tbuf, unsigned(len2))) {
					ret = -EFAULT;
					goto done;
				}
			}
		} else {
			if (len1 && user_read_block(tbuf, user_ptr(bulk.data), len1)) {
				ret = -EFAULT;
				goto done;
			}
			snoop_urb(dev, 0, pipe, len1, int(bulk.timeout), true, tbuf, len1);
			usb_unlock_device(dev);
			i = usb_bulk_msg(dev, pipe, tbuf, int(len1), &len2, int(bulk.timeout));
			usb_lock_device(dev);
			snoop_urb(dev, 0, pipe, unsigned(len2), i, false, nullptr, 0);
		}
		ret = i < 0 ? i : len2;
	}
done:
	kfree(tbuf);
	usbfs_decrease_memory_usage(len1 + sizeof(::urb));
	return ret;
}

int proc_resetep(usb_dev_state *ps, void *arg)
{
	unsigned ep;
	if (user_read_value(ep, static_cast<unsigned *>(arg)))
		return -EFAULT;
	int ret = findintfep(ps->dev, ep);
	if (ret < 0)
		return ret;
	ret = checkintf(ps, unsigned(ret));
	if (ret)
		return ret;
	usb_reset_endpoint(ps->dev, ep);
	return 0;
}

// The interface must be held or claimable, as for a transfer, because clearing a halt affects
// whoever is using the endpoint.
int proc_clearhalt(usb_dev_state *ps, void *arg)
{
	unsigned ep;
	if (user_read_value(ep, static_cast<unsigned *>(arg)))
		return -EFAULT;
	int ret = findintfep(ps->dev, ep);
	if (ret < 0)
		return ret;
	ret = checkintf(ps, unsigned(ret));
	if (ret)
		return ret;
	unsigned pipe = ep & USB_DIR_IN ? usb_rcvbulkpipe(ps->dev, ep & 0x7f) : usb_sndbulkpipe(ps->dev, ep & 0x7f);
	return usb_clear_halt(ps->dev, pipe);
}

int proc_getdriver(usb_dev_state *ps, void *arg)
{
	usbdevfs_driver_query gd;
	if (user_read_block(&gd, arg, sizeof(gd)))
		return -EFAULT;
	usb_interface *intf = usb_ifnum_to_if(ps->dev, gd.interface);
	// A missing interface and one without a driver give the same -ENODATA.
	if (!intf || !intf->dev.driver)
		return -ENODATA;
	strlcpy(gd.driver, intf->dev.driver->name, sizeof(gd.driver));
	return user_write_block(arg, &gd, sizeof(gd)) ? -EFAULT : 0;
}

int proc_connectinfo(usb_dev_state *ps, void *arg)
{
	usbdevfs_conn_info ci = {};
	ci.devnum = u32(ps->dev->devnum);
	ci.slow = ps->dev->speed == USB_SPEED_LOW;
	return user_write_block(arg, &ci, sizeof(ci)) ? -EFAULT : 0;
}

int proc_resetdevice(usb_dev_state *ps) { return usb_reset_device(ps->dev); }

int proc_setintf(usb_dev_state *ps, void *arg)
{
	usbdevfs_intf_setting setintf;
	if (user_read_block(&setintf, arg, sizeof(setintf)))
		return -EFAULT;
	int ret = checkintf(ps, setintf.interface);
	if (ret)
		return ret;
	return usb_set_interface(ps->dev, int(setintf.interface), int(setintf.altsetting));
}

int proc_setconfig(usb_dev_state *ps, void *arg)
{
	int u;
	if (user_read_value(u, static_cast<int *>(arg)))
		return -EFAULT;

	usb_configuration *actconfig = ps->dev->actconfig;
	/* No configuration change while an interface has a driver (usbfs claims count). */
	if (actconfig) {
		for (unsigned i = 0; i < actconfig->desc.bNumInterfaces; i++) {
			usb_interface *intf = actconfig->interface[i];
			if (intf && intf->dev.driver) {
				dev_warn(&ps->dev->dev, "usbfs: interface %d claimed by %s while '%s' sets config #%d\n",
					 intf->cur_altsetting->desc.bInterfaceNumber, intf->dev.driver->name,
					 get_current()->comm, u);
				return -EBUSY;
			}
		}
	}
	// Asking for the configuration already in use resets it instead of selecting it again.
	if (actconfig && actconfig->desc.bConfigurationValue == u)
		return usb_reset_configuration(ps->dev);
	return usb_set_configuration(ps->dev, u);
}

/* The pieces of a bulk buffer too long for one, each 16384 bytes, the last shorter. */
int build_sg(::urb *u, unsigned length)
{
	// Rounded up: 40000 bytes need 3 pieces, of 16384, 16384 and 7232 bytes.
	unsigned n = (length + USB_SG_SIZE - 1) / USB_SG_SIZE;
	u->sg = static_cast<scatterlist *>(kmalloc(n * sizeof(scatterlist), GFP_KERNEL));
	if (!u->sg)
		return -ENOMEM;
	sg_init_table(u->sg, n);
	u->num_sgs = int(n);
	for (unsigned i = 0; i < n; i++) {
		unsigned size = length > USB_SG_SIZE ? USB_SG_SIZE : length;
		page *pg = alloc_pages(GFP_KERNEL, 2);
		if (!pg) {
			// Cut back to the pieces that exist, so that free_async, called by the submitter on
			// failure, frees just those.
			u->num_sgs = int(i);
			return -ENOMEM;
		}
		sg_set_page(&u->sg[i], pg, size, 0);
		length -= size;
	}
	return 0;
}

// Checks the request by type, builds an async with its buffers and flags, and submits it. It
// modifies uurb as it goes, and arg is the user address by which the URB is later discarded or
// reaped. From the control case on, failures go through the error label, as dr or as may be
// allocated.
int proc_do_submiturb(usb_dev_state *ps, usbdevfs_user_urb *uurb, usbdevfs_iso_desc *iso_frame_desc, u32 arg)
{
	usb_device *dev = ps->dev;
	usb_host_endpoint *ep;
	async *as = nullptr;
	usb_ctrlrequest *dr = nullptr;
	unsigned u, totlen, isofrmlen;
	int i, ret, is_in, num_sgs = 0, ifnum = -1;

	if (uurb->flags & ~(USBDEVFS_URB_ISO_ASAP | USBDEVFS_URB_SHORT_NOT_OK | USBDEVFS_URB_BULK_CONTINUATION |
			    USBDEVFS_URB_NO_FSBR | USBDEVFS_URB_ZERO_PACKET | USBDEVFS_URB_NO_INTERRUPT))
		return -EINVAL;
	/* A negative length fails below with those too long; an isochronous one becomes the packets' sum. */
	if (uurb->buffer_length > 0 && !uurb->buffer)
		return -EINVAL;
	// Control transfers on endpoint 0 belong to no interface and leave ifnum at -1;
	// check_ctrlrecip examines their recipient instead.
	if (!(uurb->type == USBDEVFS_URB_TYPE_CONTROL && (uurb->endpoint & ~USB_ENDPOINT_DIR_MASK) == 0)) {
		ifnum = findintfep(dev, uurb->endpoint);
		if (ifnum < 0)
			return ifnum;
		ret = checkintf(ps, unsigned(ifnum));
		if (ret)
			return ret;
	}
	ep = ep_to_host_endpoint(dev, uurb->endpoint);
	if (!ep)
		return -ENOENT;
	is_in = (uurb->endpoint & USB_ENDPOINT_DIR_MASK) != 0;

	u = 0;
	switch (uurb->type) {
	case USBDEVFS_URB_TYPE_CONTROL:
		if (!usb_endpoint_xfer_control(&ep->desc))
			return -EINVAL;
		// The user buffer starts with the 8-byte setup packet, and the data follows. With wLength
		// 64 at least 72 bytes are needed; afterwards the length is 64 and the buffer address has
		// moved on by 8.
		if (uurb->buffer_length < 8)
			return -EINVAL;
		dr = static_cast<usb_ctrlrequest *>(kmalloc(sizeof(usb_ctrlrequest), GFP_KERNEL));
		if (!dr)
			return -ENOMEM;
		if (user_read_block(dr, user_ptr(uurb->buffer), 8)) {
			ret = -EFAULT;
			goto error;
		}
		if (unsigned(uurb->buffer_length) < unsigned(dr->wLength.get()) + 8) {
			ret = -EINVAL;
			goto error;
		}
		ret = check_ctrlrecip(ps, dr->bRequestType, dr->bRequest, dr->wIndex.get());
		if (ret)
			goto error;
		uurb->number_of_packets = 0;
		uurb->buffer_length = dr->wLength.get();
		uurb->buffer += 8;
		// The direction comes from the setup packet, not from the endpoint the caller gave. A
		// request without data counts as OUT.
		if ((dr->bRequestType & USB_DIR_IN) && uurb->buffer_length) {
			is_in = 1;
			uurb->endpoint |= USB_DIR_IN;
		} else {
			is_in = 0;
			uurb->endpoint &= ~USB_DIR_IN;
		}
		if (usbfs_snoop)
			dev_info(&dev->dev,
				 "control urb: bRequestType=%02x bRequest=%02x wValue=%04x wIndex=%04x wLength=%04x\n",
				 dr->bRequestType, dr->bRequest, dr->wValue.get(), dr->wIndex.get(), dr->wLength.get());
		u = sizeof(usb_ctrlrequest);
		break;

	case USBDEVFS_URB_TYPE_BULK:
		switch (usb_endpoint_type(&ep->desc)) {
		case USB_ENDPOINT_XFER_CONTROL:
		case USB_ENDPOINT_XFER_ISOC:
			return -EINVAL;
		case USB_ENDPOINT_XFER_INT:
			/* Bulk on an interrupt endpoint is carried as interrupt. */
			uurb->type = USBDEVFS_URB_TYPE_INTERRUPT;
			goto interrupt_urb;
		}
		uurb->number_of_packets = 0;
		// 40000 bytes make 3 pieces. A single piece, or more than the controller's table takes,
		// falls back to one flat buffer.
		num_sgs = int((unsigned(uurb->buffer_length) + USB_SG_SIZE - 1) / USB_SG_SIZE);
		/* Compared unsigned: a controller that takes any size of list says ~0. */
		if (num_sgs == 1 || unsigned(num_sgs) > dev->bus->sg_tablesize)
			num_sgs = 0;
		break;

	case USBDEVFS_URB_TYPE_INTERRUPT:
		if (!usb_endpoint_xfer_int(&ep->desc))
			return -EINVAL;
	interrupt_urb:
		uurb->number_of_packets = 0;
		break;

	case USBDEVFS_URB_TYPE_ISO:
		if (uurb->number_of_packets < 1 || uurb->number_of_packets > 128)
			return -EINVAL;
		if (!usb_endpoint_xfer_isoc(&ep->desc))
			return -EINVAL;
		isofrmlen = sizeof(usbdevfs_iso_desc) * unsigned(uurb->number_of_packets);
		if (user_read_block(iso_frame_desc, &reinterpret_cast<usbdevfs_user_urb *>(user_ptr(arg))->iso_frame_desc,
				    isofrmlen))
			return -EFAULT;
		totlen = 0;
		for (int k = 0; k < uurb->number_of_packets; k++) {
			// With at most 128 packets of 8192 bytes the sum cannot exceed 1048576, so it does not
			// wrap.
			if (iso_frame_desc[k].length > 8192)
				return -EINVAL;
			totlen += iso_frame_desc[k].length;
		}
		uurb->buffer_length = int(totlen);
		u = isofrmlen;
		break;

	default:
		return -EINVAL;
	}

	if (unsigned(uurb->buffer_length) >= USBFS_XFER_MAX) {
		ret = -EINVAL;
		goto error;
	}
	if (uurb->buffer_length > 0 && !user_range_ok(user_ptr(uurb->buffer), unsigned(uurb->buffer_length))) {
		ret = -EFAULT;
		goto error;
	}
	as = alloc_async(unsigned(uurb->number_of_packets));
	if (!as) {
		ret = -ENOMEM;
		goto error;
	}

	// Starts from the setup packet or packet descriptor size set in the switch, and adds the
	// structures, the data and the scatter table.
	u += sizeof(async) + sizeof(::urb) + unsigned(uurb->buffer_length) + unsigned(num_sgs) * sizeof(scatterlist);
	ret = usbfs_increase_memory_usage(u);
	if (ret)
		goto error;
	// Set only after the charge succeeded; had it been set before, free_async would refund bytes
	// that were never counted.
	as->mem_usage = u;

	if (num_sgs) {
		ret = build_sg(as->urb, unsigned(uurb->buffer_length));
		if (ret)
			goto error;
		if (!is_in) {
			u8 *ubuf = static_cast<u8 *>(user_ptr(uurb->buffer));
			unsigned totlen2 = unsigned(uurb->buffer_length);
			for (i = 0; i < as->urb->num_sgs; i++) {
				unsigned size = totlen2 > USB_SG_SIZE ? USB_SG_SIZE : totlen2;
				if (user_read_block(page_address(sg_page(&as->urb->sg[i])), ubuf, size)) {
					ret = -EFAULT;
					goto error;
				}
				ubuf += size;
				totlen2 -= size;
			}
		}
	} else if (uurb->buffer_length > 0) {
		as->urb->transfer_buffer = kmalloc(unsigned(uurb->buffer_length), GFP_KERNEL);
		if (!as->urb->transfer_buffer) {
			ret = -ENOMEM;
			goto error;
		}
		if (!is_in) {
			if (user_read_block(as->urb->transfer_buffer, user_ptr(uurb->buffer), unsigned(uurb->buffer_length))) {
				ret = -EFAULT;
				goto error;
			}
		} else if (uurb->type == USBDEVFS_URB_TYPE_ISO) {
			/* Short packets leave gaps, which must not carry stale data. */
			memset(as->urb->transfer_buffer, 0, unsigned(uurb->buffer_length));
		}
	}
	as->urb->dev = dev;
	// Type in bits 30 and 31, direction in bit 7, endpoint from bit 15 and device number from bit
	// 8. Bulk (3) on endpoint 0x81 of device 5 gives 0xC0008580.
	as->urb->pipe = unsigned(uurb->type) << 30 | (uurb->endpoint & 0x80) | unsigned(uurb->endpoint & 0xf) << 15 |
			unsigned(dev->devnum) << 8;

	u = is_in ? URB_DIR_IN : URB_DIR_OUT;
	if (uurb->flags & USBDEVFS_URB_ISO_ASAP)
		u |= URB_ISO_ASAP;
	if (uurb->flags & USBDEVFS_URB_SHORT_NOT_OK)
		u |= URB_SHORT_NOT_OK;
	if (uurb->flags & USBDEVFS_URB_NO_FSBR)
		u |= URB_NO_FSBR;
	if (uurb->flags & USBDEVFS_URB_ZERO_PACKET)
		u |= URB_ZERO_PACKET;
	if (uurb->flags & USBDEVFS_URB_NO_INTERRUPT)
		u |= URB_NO_INTERRUPT;
	as->urb->transfer_flags = u;

	as->urb->transfer_buffer_length = unsigned(uurb->buffer_length);
	as->urb->setup_packet = reinterpret_cast<unsigned char *>(dr);
	// The urb now owns the setup packet and free_async frees it; clearing dr prevents a second
	// free at the error label.
	dr = nullptr;
	as->urb->start_frame = uurb->start_frame;
	as->urb->number_of_packets = uurb->number_of_packets;
	/* bInterval 0 (bulk and control) gives no exponent. */
	if ((uurb->type == USBDEVFS_URB_TYPE_ISO || dev->speed == USB_SPEED_HIGH) && ep->desc.bInterval > 0)
		as->urb->interval = 1 << min(15, ep->desc.bInterval - 1);
	else
		as->urb->interval = ep->desc.bInterval;
	as->urb->context = as;
	as->urb->complete = async_completed;
	totlen = 0;
	// Packets are laid end to end by their requested lengths: 100, 200 and 50 bytes get offsets 0,
	// 100 and 300.
	for (int k = 0; k < uurb->number_of_packets; k++) {
		as->urb->iso_frame_desc[k].offset = totlen;
		as->urb->iso_frame_desc[k].length = iso_frame_desc[k].length;
		totlen += iso_frame_desc[k].length;
	}
	as->ps = ps;
	as->userurb = arg;
	as->userbuffer = is_in && uurb->buffer_length > 0 ? uurb->buffer : 0;
	as->signr = uurb->signr;
	as->ifnum = unsigned(ifnum);
	as->pid = get_task_pid(get_current(), PIDTYPE_PID);
	as->cred = get_cred(current_cred());
	as->secid = 0;
	snoop_urb(dev, as->userurb, as->urb->pipe, as->urb->transfer_buffer_length, 0, true, nullptr, 0);
	if (!is_in)
		snoop_urb_data(as->urb, as->urb->transfer_buffer_length);

	// Must come before the submission, since the URB may complete before usb_submit_urb returns
	// and the handler moves it off this list.
	async_newpending(as);

	if (usb_endpoint_xfer_bulk(&ep->desc)) {
		// Interrupts stay off from the test of the disabled mask to the submission, so that a
		// failing earlier piece cannot complete in between and let this one slip through. This is
		// why the submission uses GFP_ATOMIC.
		unsigned long flags = local_irq_save();
		// The direction bit 0x80 shifted right by 3 is 0x10, so values run up to 31 and fit a bit
		// of the 32-bit mask.
		as->bulk_addr = u8(usb_endpoint_num(&ep->desc) | ((ep->desc.bEndpointAddress & USB_ENDPOINT_DIR_MASK) >> 3));
		if (uurb->flags & USBDEVFS_URB_BULK_CONTINUATION)
			as->bulk_status = AS_CONTINUATION;
		else
			ps->disabled_bulk_eps &= ~(1u << as->bulk_addr);
		/* A transfer cut short by an error stays stopped until a new one starts. */
		if (ps->disabled_bulk_eps & (1u << as->bulk_addr))
			ret = -EREMOTEIO;
		else
			ret = usb_submit_urb(as->urb, GFP_ATOMIC);
		local_irq_restore(flags);
	} else {
		ret = usb_submit_urb(as->urb, GFP_KERNEL);
	}

	if (ret) {
		dev_printk(KERN_DEBUG, &ps->dev->dev, "usbfs: usb_submit_urb returned %d\n", ret);
		snoop_urb(dev, as->userurb, as->urb->pipe, 0, ret, false, nullptr, 0);
		async_removepending(as);
		goto error;
	}
	return 0;

error:
	kfree(dr);
	if (as)
		free_async(as);
	return ret;
}

int proc_submiturb(usb_dev_state *ps, void *arg)
{
	usbdevfs_user_urb uurb;
	if (user_read_block(&uurb, arg, sizeof(uurb)))
		return -EFAULT;
	usbdevfs_iso_desc *iso = nullptr;
	// The packet array is allocated only for a count that proc_do_submiturb accepts; with any
	// other it rejects the request before touching the null array.
	if (uurb.type == USBDEVFS_URB_TYPE_ISO && uurb.number_of_packets >= 1 && uurb.number_of_packets <= 128) {
		iso = static_cast<usbdevfs_iso_desc *>(
			kmalloc(sizeof(usbdevfs_iso_desc) * unsigned(uurb.number_of_packets), GFP_KERNEL));
		if (!iso)
			return -ENOMEM;
	}
	int ret = proc_do_submiturb(ps, &uurb, iso, user_addr(arg));
	kfree(iso);
	return ret;
}

// Cancels a pending URB found by its user address. It still completes and has to be reaped. One
// that has already completed is no longer pending and gives -EINVAL.
int proc_unlinkurb(usb_dev_state *ps, void *arg)
{
	::urb *u;
	{
		guard<irqsave> g;
		async *as = async_getpending(ps, user_addr(arg));
		if (!as)
			return -EINVAL;
		u = as->urb;
		// Taken while interrupts are off, so the urb cannot be freed by a reaper before
		// usb_kill_urb is done with it.
		usb_get_urb(u);
	}
	usb_kill_urb(u);
	usb_free_urb(u);
	return 0;
}

// Writes the data first, then the status and counts into the user's request structure, and last
// the address of that structure to arg. A fault at any point gives -EFAULT; the callers free the
// async in either case.
int processcompl(async *as, void *arg)
{
	::urb *u = as->urb;
	auto *userurb = static_cast<usbdevfs_user_urb *>(user_ptr(as->userurb));
	if (as->userbuffer && u->actual_length) {
		if (copy_urb_data_to_user(static_cast<u8 *>(user_ptr(as->userbuffer)), u))
			return -EFAULT;
	}
	if (user_write_value(as->status, &userurb->status) ||
	    user_write_value(int(u->actual_length), &userurb->actual_length) ||
	    user_write_value(u->error_count, &userurb->error_count))
		return -EFAULT;
	if (usb_endpoint_xfer_isoc(&u->ep->desc)) {
		for (int i = 0; i < u->number_of_packets; i++) {
			if (user_write_value(u->iso_frame_desc[i].actual_length, &userurb->iso_frame_desc[i].actual_length) ||
			    user_write_value(u32(u->iso_frame_desc[i].status), &userurb->iso_frame_desc[i].status))
				return -EFAULT;
		}
	}
	if (user_write_value(as->userurb, static_cast<u32 *>(arg)))
		return -EFAULT;
	return 0;
}

// Sleeps until a URB has completed, the device is gone or a signal arrives. A completed URB is
// taken first, so null means one of the other two. Called and left with the device lock held.
async *reap_as(usb_dev_state *ps)
{
	DEFINE_WAIT(wait);
	usb_device *dev = ps->dev;
	async *as = nullptr;
	for (;;) {
		// The task is queued and marked sleeping before the conditions are tested, so a completion
		// arriving between the test and schedule makes it runnable again instead of being missed.
		prepare_to_wait(&ps->wait, &wait, TASK_INTERRUPTIBLE);
		as = async_getcompleted(ps);
		if (as || !connected(ps) || signal_pending(get_current()))
			break;
		// Without dropping the lock, other requests on the device would be blocked for as long as
		// the reaper sleeps.
		usb_unlock_device(dev);
		schedule();
		usb_lock_device(dev);
	}
	finish_wait(&ps->wait, &wait);
	return as;
}

int proc_reapurb(usb_dev_state *ps, void *arg)
{
	async *as = reap_as(ps);
	if (as) {
		int retval = processcompl(as, arg);
		free_async(as);
		return retval;
	}
	if (signal_pending(get_current()))
		return -EINTR;
	return -ENODEV;
}

int proc_reapurbnonblock(usb_dev_state *ps, void *arg)
{
	async *as = async_getcompleted(ps);
	// An empty list means try again later while the device is present, and -ENODEV once it is
	// gone.
	if (!as)
		return connected(ps) ? -EAGAIN : -ENODEV;
	int retval = processcompl(as, arg);
	free_async(as);
	return retval;
}

int proc_disconnectsignal(usb_dev_state *ps, void *arg)
{
	usbdevfs_disc_signal ds;
	if (user_read_block(&ds, arg, sizeof(ds)))
		return -EFAULT;
	ps->discsignr = ds.signr;
	ps->disccontext = ds.context;
	return 0;
}

int proc_claiminterface(usb_dev_state *ps, void *arg)
{
	unsigned ifnum;
	if (user_read_value(ifnum, static_cast<unsigned *>(arg)))
		return -EFAULT;
	return claimintf(ps, ifnum);
}

int proc_releaseinterface(usb_dev_state *ps, void *arg)
{
	unsigned ifnum;
	if (user_read_value(ifnum, static_cast<unsigned *>(arg)))
		return -EFAULT;
	int ret = releaseintf(ps, ifnum);
	if (ret < 0)
		return ret;
	// Kills URBs still pending on the interface, as this file no longer has a claim to it.
	destroy_async_on_interface(ps, ifnum);
	return 0;
}

// Detaches or attaches an interface's kernel driver, or passes any other code to that driver's own
// ioctl. The data goes through a kernel buffer whose size and direction are read from the code
// itself.
int proc_ioctl(usb_dev_state *ps, usbdevfs_intf_ioctl *ctl)
{
	unsigned code = unsigned(ctl->ioctl_code);
	// Bits 16 to 28 hold the size and the top three bits the direction, where 4 means data comes
	// from the user and 2 that it goes back. Code 0x40085500 has size 8 and direction 2.
	unsigned size = code >> 16 & 0x1fff, dir = code >> 29;
	void *buf = nullptr;
	int retval = 0;

	if (size > 0) {
		buf = kmalloc(size, GFP_KERNEL);
		if (!buf)
			return -ENOMEM;
		if (dir & 4) {
			if (user_read_block(buf, user_ptr(ctl->data), size)) {
				kfree(buf);
				return -EFAULT;
			}
		} else {
			// Cleared so that parts the driver does not fill do not carry old kernel memory to the
			// user.
			memset(buf, 0, size);
		}
	}

	usb_interface *intf;
	if (!connected(ps)) {
		retval = -ENODEV;
	} else if (ps->dev->state != USB_STATE_CONFIGURED) {
		retval = -EHOSTUNREACH;
	} else if (!(intf = usb_ifnum_to_if(ps->dev, unsigned(ctl->ifno)))) {
		retval = -EINVAL;
	} else {
		switch (code) {
		case USBDEVFS_DETACH:
			if (intf->dev.driver) {
				usb_driver *driver = to_usb_driver(intf->dev.driver);
				usb_driver_release_interface(driver, intf);
			} else {
				retval = -ENODATA;
			}
			break;
		case USBDEVFS_ATTACH:
			retval = intf->dev.driver ? -EBUSY : device_attach(&intf->dev);
			break;
		default: {
			usb_driver *driver = intf->dev.driver ? to_usb_driver(intf->dev.driver) : nullptr;
			if (!driver || !driver->unlocked_ioctl) {
				retval = -ENOTTY;
			} else {
				retval = driver->unlocked_ioctl(intf, code, buf);
				// The internal code for an unknown request must not reach user space.
				if (retval == -ENOIOCTLCMD)
					retval = -ENOTTY;
			}
		}
		}
	}

	// Nothing is copied back after a failure.
	if (retval >= 0 && (dir & 2) && size > 0 && user_write_block(user_ptr(ctl->data), buf, size))
		retval = -EFAULT;
	kfree(buf);
	return retval;
}

int proc_ioctl_default(usb_dev_state *ps, void *arg)
{
	usbdevfs_intf_ioctl ctrl;
	if (user_read_block(&ctrl, arg, sizeof(ctrl)))
		return -EFAULT;
	return proc_ioctl(ps, &ctrl);
}

/* The port number a claim or release names, of the hub this file is open on. */
int hub_port_of(void *arg, unsigned *portnum)
{
	if (user_read_value(*portnum, static_cast<unsigned *>(arg)))
		return -EFAULT;
	return 0;
}

int proc_claim_port(usb_dev_state *ps, void *arg)
{
	unsigned portnum;
	int rc = hub_port_of(arg, &portnum);
	if (rc)
		return rc;
	// ps is recorded as the port's owner, which lets usbdev_release give back this file's ports
	// when it closes.
	rc = usb_hub_claim_port(ps->dev, portnum, ps);
	if (rc == 0 && usbfs_snoop)
		dev_info(&ps->dev->dev, "port %d claimed by process %d: %s\n", portnum, task_pid_nr(get_current()),
			 get_current()->comm);
	return rc;
}

int proc_release_port(usb_dev_state *ps, void *arg)
{
	unsigned portnum;
	int rc = hub_port_of(arg, &portnum);
	if (rc)
		return rc;
	return usb_hub_release_port(ps->dev, portnum, ps);
}

int proc_get_capabilities(usb_dev_state *ps, void *arg)
{
	u32 caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
	// Continuation relies on the controller stopping the queue at a short transfer, so it is not
	// offered where the bus cannot do that.
	if (!ps->dev->bus->no_stop_on_short)
		caps |= USBDEVFS_CAP_BULK_CONTINUATION;
	if (ps->dev->bus->sg_tablesize)
		caps |= USBDEVFS_CAP_BULK_SCATTER_GATHER;
	return user_write_value(caps, static_cast<u32 *>(arg)) ? -EFAULT : 0;
}

// Detaches the current driver and claims the interface within one hold of the device lock, leaving
// no gap between two requests. The flags can demand that the current driver has the given name, or
// that it has not; a mismatch gives -EBUSY and changes nothing.
int proc_disconnect_claim(usb_dev_state *ps, void *arg)
{
	usbdevfs_detach_claim dc;
	if (user_read_block(&dc, arg, sizeof(dc)))
		return -EFAULT;
	usb_interface *intf = usb_ifnum_to_if(ps->dev, dc.interface);
	if (!intf)
		return -EINVAL;
	if (intf->dev.driver) {
		usb_driver *driver = to_usb_driver(intf->dev.driver);
		if ((dc.flags & USBDEVFS_DETACH_CLAIM_IF_DRIVER) && strncmp(dc.driver, intf->dev.driver->name, sizeof(dc.driver)) != 0)
			return -EBUSY;
		if ((dc.flags & USBDEVFS_DETACH_CLAIM_EXCEPT_DRIVER) &&
		    strncmp(dc.driver, intf->dev.driver->name, sizeof(dc.driver)) == 0)
			return -EBUSY;
		usb_driver_release_interface(driver, intf);
	}
	return claimintf(ps, dc.interface);
}

void snoop_request(usb_dev_state *ps, const char *what)
{
	if (usbfs_snoop)
		dev_info(&ps->dev->dev, "%s: %s\n", "usbdev_do_ioctl", what);
}

// Common entry for the requests. An unknown command keeps the initial -ENOTTY. The proc_ functions
// run with the device locked; those that sleep on a transfer or a reap drop the lock and take it
// again before returning.
long usbdev_do_ioctl(file *f, unsigned cmd, void *p)
{
	auto *ps = static_cast<usb_dev_state *>(f->private_data);
	inode *inode = file_inode(f);
	usb_device *dev = ps->dev;
	int ret = -ENOTTY;

	// Write mode is required even for requests that merely report something.
	if (!(f->f_mode & FMODE_WRITE))
		return -EPERM;

	usb_lock_device(dev);
	if (!connected(ps)) {
		usb_unlock_device(dev);
		return -ENODEV;
	}

	// Set by successful requests that exchange data with the device or act on an endpoint; these
	// also update the modification time, while the others update just the access time.
	bool touched = false;
	switch (cmd) {
	case USBDEVFS_CONTROL:
		snoop_request(ps, "CONTROL");
		ret = proc_control(ps, p);
		touched = ret >= 0;
		break;
	case USBDEVFS_BULK:
		snoop_request(ps, "BULK");
		ret = proc_bulk(ps, p);
		touched = ret >= 0;
		break;
	case USBDEVFS_RESETEP:
		snoop_request(ps, "RESETEP");
		ret = proc_resetep(ps, p);
		touched = ret >= 0;
		break;
	case USBDEVFS_RESET:
		snoop_request(ps, "RESET");
		ret = proc_resetdevice(ps);
		break;
	case USBDEVFS_CLEAR_HALT:
		snoop_request(ps, "CLEAR_HALT");
		ret = proc_clearhalt(ps, p);
		touched = ret >= 0;
		break;
	case USBDEVFS_GETDRIVER:
		snoop_request(ps, "GETDRIVER");
		ret = proc_getdriver(ps, p);
		break;
	case USBDEVFS_CONNECTINFO:
		snoop_request(ps, "CONNECTINFO");
		ret = proc_connectinfo(ps, p);
		break;
	case USBDEVFS_SETINTERFACE:
		snoop_request(ps, "SETINTERFACE");
		ret = proc_setintf(ps, p);
		break;
	case USBDEVFS_SETCONFIGURATION:
		snoop_request(ps, "SETCONFIGURATION");
		ret = proc_setconfig(ps, p);
		break;
	case USBDEVFS_SUBMITURB:
		snoop_request(ps, "SUBMITURB");
		ret = proc_submiturb(ps, p);
		touched = ret >= 0;
		break;
	case USBDEVFS_DISCARDURB:
		snoop_request(ps, "DISCARDURB");
		ret = proc_unlinkurb(ps, p);
		break;
	case USBDEVFS_REAPURB:
		snoop_request(ps, "REAPURB");
		ret = proc_reapurb(ps, p);
		break;
	case USBDEVFS_REAPURBNDELAY:
		snoop_request(ps, "REAPURBNDELAY");
		ret = proc_reapurbnonblock(ps, p);
		break;
	case USBDEVFS_DISCSIGNAL:
		snoop_request(ps, "DISCSIGNAL");
		ret = proc_disconnectsignal(ps, p);
		break;
	case USBDEVFS_CLAIMINTERFACE:
		snoop_request(ps, "CLAIMINTERFACE");
		ret = proc_claiminterface(ps, p);
		break;
	case USBDEVFS_RELEASEINTERFACE:
		snoop_request(ps, "RELEASEINTERFACE");
		ret = proc_releaseinterface(ps, p);
		break;
	case USBDEVFS_IOCTL:
		snoop_request(ps, "IOCTL");
		ret = proc_ioctl_default(ps, p);
		break;
	case USBDEVFS_CLAIM_PORT:
		snoop_request(ps, "CLAIM_PORT");
		ret = proc_claim_port(ps, p);
		break;
	case USBDEVFS_RELEASE_PORT:
		snoop_request(ps, "RELEASE_PORT");
		ret = proc_release_port(ps, p);
		break;
	case USBDEVFS_GETCAPS:
		ret = proc_get_capabilities(ps, p);
		break;
	case USBDEVFS_DETACH_CLAIM:
		ret = proc_disconnect_claim(ps, p);
		break;
	}
	if (ret >= 0) {
		timespec now = current_fs_time(inode->i_sb);
		inode->i_atime = now;
		if (touched)
			inode->i_mtime = now;
	}
	usb_unlock_device(dev);
	return ret;
}

long usbdev_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	return usbdev_do_ioctl(f, cmd, reinterpret_cast<void *>(arg));
}

const file_operations usbdev_file_operations = {
	.owner = nullptr,
	.llseek = usbdev_lseek,
	.read = usbdev_read,
	.poll = usbdev_poll,
	.unlocked_ioctl = usbdev_ioctl,
	.open = usbdev_open,
	.release = usbdev_release,
};

// Runs when a device is removed and handles its open files one at a time. Unlinking each state
// makes connected false for it and also moves the loop on; the state itself is freed later by
// usbdev_release.
void usbdev_remove(usb_device *udev)
{
	while (!list_empty(&udev->filelist)) {
		usb_dev_state *ps = list_entry(udev->filelist.next, usb_dev_state, list);
		// Killed URBs land on the completed list, where usbdev_release frees them.
		destroy_all_async(ps);
		// Sleeping reapers and pollers wake and find the device gone.
		wake_up_all(&ps->wait);
		list_del_init(&ps->list);
		if (ps->discsignr) {
			siginfo sinfo = {};
			sinfo.si_signo = int(ps->discsignr);
			sinfo.si_errno = EPIPE;
			sinfo.si_code = SI_ASYNCIO;
			sinfo.si_addr = user_ptr(ps->disccontext);
			kill_pid_info_as_cred(int(ps->discsignr), &sinfo, ps->disc_pid, ps->cred, ps->secid);
		}
	}
}

int usbdev_notify(notifier_block *, unsigned long action, void *dev)
{
	if (action == USB_DEVICE_REMOVE)
		usbdev_remove(static_cast<usb_device *>(dev));
	return NOTIFY_OK;
}

constinit notifier_block usbdev_nb = { .notifier_call = usbdev_notify };

cdev usb_device_cdev;

} // namespace

// Exists so that interfaces can be bound to usbfs on request: claimintf and releaseintf pass it to
// the driver core, and being bound keeps other drivers off.
usb_driver usbfs_driver = {
	.name = "usbfs",
	.probe = driver_probe,
	.disconnect = driver_disconnect,
	.suspend = driver_suspend,
	.resume = driver_resume,
};

// Reserves the numbers, then adds the character device and registers for removal notices. If
// adding the device fails, the number range is given back, so a failed call leaves nothing
// registered.
int usb_devio_init()
{
	int retval = register_chrdev_region(MKDEV(USB_DEVICE_MAJOR, 0), USB_DEVICE_MAX, "usb_device");
	if (retval) {
		printk(KERN_ERR "Unable to register minors for usb_device\n");
		return retval;
	}
	cdev_init(&usb_device_cdev, &usbdev_file_operations);
	retval = cdev_add(&usb_device_cdev, MKDEV(USB_DEVICE_MAJOR, 0), USB_DEVICE_MAX);
	if (retval) {
		printk(KERN_ERR "Unable to get usb_device major %d\n", USB_DEVICE_MAJOR);
		unregister_chrdev_region(MKDEV(USB_DEVICE_MAJOR, 0), USB_DEVICE_MAX);
		return retval;
	}
	usb_register_notify(&usbdev_nb);
	return 0;
}

// Undoes usb_devio_init in reverse order.
void usb_devio_cleanup()
{
	usb_unregister_notify(&usbdev_nb);
	cdev_del(&usb_device_cdev);
	unregister_chrdev_region(MKDEV(USB_DEVICE_MAJOR, 0), USB_DEVICE_MAX);
}
