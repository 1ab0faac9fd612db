/*
 * The EHCI asynchronous schedule: URBs become chains of qTDs on one QH
 * per endpoint; QHs sit on a ring the controller walks, enter it by one
 * link write and leave it through two async-advance cycles; finished
 * qTDs are retired into URB results. Interrupt QHs share the qTD side.
 */
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/dmapool.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/usb/ehci.h>

namespace {

device *ehci_dev(ehci_hcd *ehci) { return ehci_to_hcd(ehci)->self.controller; }
bool running(const ehci_hcd *ehci) { return ehci->rh_state == EHCI_RH_RUNNING; }

// A fresh qTD is halted and links to nothing, so a controller that reaches it stops there. This is
// what lets it serve as the dummy at the end of a queue.
void ehci_qtd_init(ehci_qtd *qtd, dma_addr_t dma)
{
	memset(qtd, 0, sizeof(*qtd));
	qtd->qtd_dma = dma;
	qtd->hw.hw_token = QTD_STS_HALT;
	qtd->hw.hw_next = EHCI_LIST_END;
	qtd->hw.hw_alt_next = EHCI_LIST_END;
	INIT_LIST_HEAD(&qtd->qtd_list);
}

/* Fills one qTD with up to five pages of the buffer; the bytes it takes. */
size_t qtd_fill(ehci_qtd *qtd, dma_addr_t buf, size_t len, u32 token, unsigned maxpacket)
{
	qtd->hw.hw_buf[0] = u32(buf);
	qtd->hw.hw_buf_hi[0] = 0;
	// The first pointer may start inside a page, the others start on page boundaries. With buf
	// ending in 0xe00 and len 0x3000, count goes 0x200, 0x1200, 0x2200, 0x3000 and four pointers
	// are used.
	size_t count = 0x1000 - (buf & 0x0fff);
	if (len < count) {
		count = len;
	} else {
		buf += 0x1000;
		buf &= ~dma_addr_t(0x0fff);
		for (int i = 1; count < len && i < 5; i++) {
			qtd->hw.hw_buf[i] = u32(buf);
			qtd->hw.hw_buf_hi[i] = 0;
			buf += 0x1000;
			count += count + 0x1000 < len ? 0x1000 : len - count;
		}
		/*
		 * Short packets may only end a transfer. A descriptor's size
		 * field of 0 passes submission (only the whole word is checked):
		 * it cuts nothing.
		 */
		if (count != len && maxpacket)
			count -= count % maxpacket;
	}
	qtd->hw.hw_token = u32(count) << 16 | token;
	// The controller counts the length in the token down as it transfers, so the full size is kept
	// here for qtd_copy_status to subtract from.
	qtd->length = count;
	return count;
}


// Rounds to the nearest microsecond: 1499 ns gives 1 and 1500 ns gives 2.
constexpr unsigned NS_TO_US(long ns) { return unsigned((ns + 500) / 1000); }

/* A new QH for the endpoint of this URB, or none. */
ehci_qh *qh_make(ehci_hcd *ehci, urb *u, gfp_t flags)
{
	ehci_qh *qh = ehci_qh_alloc(ehci, flags);
	if (!qh)
		return nullptr;
	u32 info1 = 0, info2 = 0;
	bool is_input = usb_pipein(u->pipe);
	unsigned type = usb_pipetype(u->pipe);
	unsigned maxp = usb_endpoint_maxp(&u->ep->desc);
	unsigned max_packet = maxp & 0x07ff;
	// The low 11 bits hold the packet size and the next two the extra transactions per
	// micro-frame: 0x1400 means 1024 bytes and 1 + 2 = 3 transactions.
	unsigned mult = 1 + ((maxp >> 11) & 0x3);
	if (max_packet > 1024)
		goto done;

	if (type == PIPE_INTERRUPT) {
		qh->usecs = u8(NS_TO_US(usb_calc_bus_time(USB_SPEED_HIGH, is_input, 0, int(mult * max_packet))));
		qh->start = 0xffff;
		if (u->dev->speed == USB_SPEED_HIGH) {
			qh->c_usecs = 0;
			qh->gap_uf = 0;
			// A high-speed interval counts micro-frames, eight to a frame, so 32 becomes a period
			// of 4 frames. A period beyond periodic_size is cut to it, and u->interval is
			// rewritten to tell the caller the rate really served.
			qh->period = u16(u->interval >> 3);
			if (qh->period == 0 && u->interval != 1) {
				/* An interval of a few micro-frames is served every one. */
				u->interval = 1;
			} else if (qh->period > ehci->periodic_size) {
				qh->period = u16(ehci->periodic_size);
				u->interval = int(qh->period << 3);
			}
		} else {
			qh->gap_uf = u8(1 + usb_calc_bus_time(u->dev->speed, is_input, 0, int(max_packet)) / (125 * 1000));
			// A split transaction carries its data in one half only: IN data arrives with the
			// complete-split, OUT data leaves with the start-split. The other half is charged 1
			// microsecond.
			if (is_input) {
				qh->c_usecs = u8(qh->usecs + 1);
				qh->usecs = 1;
			} else {
				qh->usecs = u8(qh->usecs + 1);
				qh->c_usecs = 1;
			}
			long think_time = u->dev->tt ? long(u->dev->tt->think_time) : 0;
			qh->tt_usecs = u16(NS_TO_US(think_time + usb_calc_bus_time(u->dev->speed, is_input, 0, int(maxp))));
			qh->period = u16(u->interval);
			if (qh->period > ehci->periodic_size) {
				qh->period = u16(ehci->periodic_size);
				u->interval = qh->period;
			}
		}
	}

	qh->dev = u->dev;
	info1 |= usb_pipeendpoint(u->pipe) << 8 | usb_pipedevice(u->pipe);
	switch (u->dev->speed) {
	case USB_SPEED_LOW:
		info1 |= QH_LOW_SPEED;
		[[fallthrough]];
	case USB_SPEED_FULL:
		// EHCI requires the NAK reload count to be 0 for interrupt endpoints, so only the others
		// get one.
		if (type != PIPE_INTERRUPT)
			info1 |= EHCI_TUNE_RL_TT << 28;
		if (type == PIPE_CONTROL) {
			info1 |= QH_CONTROL_EP;
			info1 |= QH_TOGGLE_CTL;
		}
		info1 |= maxp << 16;
		info2 |= EHCI_TUNE_MULT_TT << 30;
		// Split transactions are addressed to the hub holding the translator. A translator in the
		// root hub has no such address, tt_hub returns null for it and the field stays 0.
		if (usb_device *hub = tt_hub(u->dev))
			info2 |= u32(hub->devnum) << 16;
		info2 |= unsigned(u->dev->ttport) << 23;
		break;
	case USB_SPEED_HIGH:
		info1 |= QH_HIGH_SPEED;
		if (type == PIPE_CONTROL) {
			info1 |= EHCI_TUNE_RL_HS << 28;
			info1 |= 64 << 16;
			// Control transfers take the toggle from each qTD, as SETUP and the status stage have
			// fixed toggles; the other types let the QH carry it from one qTD to the next.
			info1 |= QH_TOGGLE_CTL;
			info2 |= EHCI_TUNE_MULT_HS << 30;
		} else if (type == PIPE_BULK) {
			info1 |= EHCI_TUNE_RL_HS << 28;
			info1 |= max_packet << 16;
			info2 |= EHCI_TUNE_MULT_HS << 30;
		} else {
			info1 |= max_packet << 16;
			info2 |= mult << 30;
		}
		break;
	default:
		goto done;
	}

	qh->qh_state = QH_STATE_IDLE;
	qh->hw->hw_info1 = info1;
	qh->hw->hw_info2 = info2;
	qh->is_out = !is_input;
	// A recorded 1 means that the QH's own toggle is valid. The overlay was zeroed at allocation,
	// so the endpoint starts at DATA0 and qh_refresh leaves it alone.
	usb_settoggle(u->dev, usb_pipeendpoint(u->pipe), !is_input, 1);
	qh_refresh(ehci, qh);
	return qh;
done:
	qh_destroy(ehci, qh);
	return nullptr;
}

// Queues the QH for unlinking and takes it off the ring. Its own links stay as they are, since the
// controller may still be on it and must find its way back to the ring. It has to be on the ring,
// or the search for its predecessor runs off the end.
void single_unlink_async(ehci_hcd *ehci, ehci_qh *qh)
{
	qh->qh_state = QH_STATE_UNLINK_WAIT;
	if (ehci->async_unlink)
		ehci->async_unlink_last->unlink_next = qh;
	else
		ehci->async_unlink = qh;
	ehci->async_unlink_last = qh;
	qh->unlink_next = nullptr;

	/* Out of the ring: its predecessor skips it. */
	ehci_qh *prev = ehci->async_head;
	while (prev->qh_next != qh)
		prev = prev->qh_next;
	prev->hw->hw_next = qh->hw->hw_next;
	prev->qh_next = qh->qh_next;
	// scan_async may be about to visit this QH; its cursor moves on so that the scan stays on the
	// ring.
	if (ehci->qh_scan_next == qh)
		ehci->qh_scan_next = qh->qh_next;
}

void start_iaa_cycle(ehci_hcd *ehci)
{
	// A QH already in async_iaa is waiting for its cycle, and end_unlink_async starts the next one
	// itself when it has finished.
	if (ehci->async_iaa || ehci->async_unlinking)
		return;
	if (!running(ehci)) {
		/* Nothing can see the QHs any more. */
		while (ehci->async_unlink) {
			ehci_qh *qh = ehci->async_unlink;
			ehci->async_unlink = qh->unlink_next;
			qh->unlink_next = ehci->async_iaa;
			ehci->async_iaa = qh;
		}
		end_unlink_async(ehci);
		return;
	}
	ehci_qh *qh = ehci->async_unlink;
	if (!qh)
		return;
	if (qh->qh_state == QH_STATE_UNLINK_WAIT) {
		/* Every QH waits two cycles: the first only makes it unlinking. */
		qh->qh_state = QH_STATE_UNLINK;
	} else {
		// Second pass for this QH. After the first cycle end_unlink_async found async_iaa empty
		// and came back here; now the QH moves to async_iaa, and the end of this cycle makes it
		// idle.
		ehci->async_unlink = qh->unlink_next;
		qh->unlink_next = nullptr;
		ehci->async_iaa = qh;
	}
	ehci_wmb();
	ehci_op_write(ehci, EHCI_USBCMD, ehci->command | CMD_IAAD);
	ehci_op_read(ehci, EHCI_USBCMD);
	// The watchdog ends the cycle if the async-advance interrupt gets lost.
	ehci_enable_event(ehci, EHCI_HRTIMER_IAA_WATCHDOG, true);
}

void qh_link_async(ehci_hcd *ehci, ehci_qh *qh)
{
	// The QH stays idle with its qTDs queued; ehci_clear_tt_buffer_complete links it once the hub
	// has cleared its buffer.
	if (qh->clearing_tt)
		return;
	qh_refresh(ehci, qh);
	ehci_qh *head = ehci->async_head;
	// The QH must point into the ring before the head points to it, hence the barrier; otherwise
	// the controller could follow a stale link.
	qh->qh_next = head->qh_next;
	qh->hw->hw_next = head->hw->hw_next;
	ehci_wmb();
	head->qh_next = qh;
	head->hw->hw_next = QH_NEXT(qh->qh_dma);
	qh->xacterrs = 0;
	qh->qh_state = QH_STATE_LINKED;
	// The first QH on the ring cancels a pending switch-off of the schedule and gets it running.
	if (++ehci->async_count == 1) {
		ehci->enabled_events &= ~(1u << EHCI_HRTIMER_DISABLE_ASYNC);
		ehci_poll_ASS(ehci);
		turn_on_io_watchdog(ehci);
	}
}

// Takes over qtd_list: on success its qTDs belong to the QH, on failure they are freed here and
// the caller must not touch them again.
int submit_async(ehci_hcd *ehci, urb *u, list_head *qtd_list)
{
	usb_hcd *hcd = ehci_to_hcd(ehci);
	int epnum = u->ep->desc.bEndpointAddress;
	unsigned long flags = local_irq_save();
	int rc;
	if (!HCD_HW_ACCESSIBLE(hcd)) {
		rc = -ESHUTDOWN;
		goto done;
	}
	rc = usb_hcd_link_urb_to_ep(hcd, u);
	if (rc)
		goto done;
	{
		ehci_qh *qh = qh_append_tds(ehci, u, qtd_list, epnum, &u->ep->hcpriv);
		if (!qh) {
			usb_hcd_unlink_urb_from_ep(hcd, u);
			rc = -ENOMEM;
			goto done;
		}
		// Only an idle QH needs linking. A linked one reaches the new qTDs through its former
		// dummy, and one being unlinked is linked again by end_unlink_async if it still has work.
		if (qh->qh_state == QH_STATE_IDLE)
			qh_link_async(ehci, qh);
	}
done:
	local_irq_restore(flags);
	if (rc)
		qtd_list_free(ehci, qtd_list);
	return rc;
}

/* Turns a finished (or stopped) qTD's token into the URB's status. */
int qtd_copy_status(ehci_hcd *ehci, urb *u, size_t length, u32 token)
{
	int status = -EINPROGRESS;
	// The token holds the bytes left over: a 512 byte qTD with 100 remaining adds 412. SETUP bytes
	// are not part of the URB's data.
	if (QTD_PID(token) != PID_CODE_SETUP)
		u->actual_length += u32(length - QTD_LENGTH(token));
	// An unlinked URB still has its bytes counted, but no error is derived for it.
	if (u->unlinked)
		return status;
	if (token & QTD_STS_HALT) {
		if (token & QTD_STS_BABBLE)
			status = -EOVERFLOW;
		else if (QTD_CERR(token))
			status = -EPIPE;
		else if (token & QTD_STS_MMF)
			status = -EPROTO;
		else if (token & QTD_STS_DBE)
			status = QTD_PID(token) == PID_CODE_IN ? -ENOSR : -ECOMM;
		else
			status = -EPROTO;
	}
	(void)ehci;
	return status;
}

void ehci_clear_tt_buffer(ehci_hcd *, ehci_qh *qh, urb *u, u32)
{
	/* Only devices behind a high-speed hub's TT, and never for interrupt pipes. */
	if (usb_pipeint(u->pipe) || !tt_hub(u->dev) || qh->clearing_tt)
		return;
	// The flag is set only if the hub took the request. It keeps the QH off the ring until
	// ehci_clear_tt_buffer_complete resets it.
	if (usb_hub_clear_tt_buffer(u) == 0)
		qh->clearing_tt = 1;
}

} // namespace

ehci_qtd *ehci_qtd_alloc(ehci_hcd *ehci, gfp_t flags)
{
	dma_addr_t dma;
	auto *qtd = static_cast<ehci_qtd *>(dma_pool_alloc(ehci->qtd_pool, flags, &dma));
	if (qtd)
		ehci_qtd_init(qtd, dma);
	return qtd;
}

void ehci_qtd_free(ehci_hcd *ehci, ehci_qtd *qtd) { dma_pool_free(ehci->qtd_pool, qtd, qtd->qtd_dma); }

ehci_qh *ehci_qh_alloc(ehci_hcd *ehci, gfp_t flags)
{
	auto *qh = static_cast<ehci_qh *>(kmalloc(sizeof(ehci_qh), flags | __GFP_ZERO));
	if (!qh)
		return nullptr;
	// The part read by the controller comes from DMA memory, apart from the software part. A
	// non-null hw also tells a QH from an isochronous stream in ehci_endpoint_disable.
	qh->hw = static_cast<ehci_qh_hw *>(dma_pool_alloc(ehci->qh_pool, flags, &qh->qh_dma));
	if (!qh->hw)
		goto fail;
	memset(qh->hw, 0, sizeof(*qh->hw));
	INIT_LIST_HEAD(&qh->qtd_list);
	INIT_LIST_HEAD(&qh->intr_node);
	// The dummy must exist from the start, because qh_refresh points an empty queue at it.
	qh->dummy = ehci_qtd_alloc(ehci, flags);
	if (!qh->dummy)
		goto fail1;
	return qh;
fail1:
	dma_pool_free(ehci->qh_pool, qh->hw, qh->qh_dma);
fail:
	kfree(qh);
	return nullptr;
}

// The QH must be off the ring and no longer in use by the controller, since both its parts and its
// dummy are freed at once.
void qh_destroy(ehci_hcd *ehci, ehci_qh *qh)
{
	if (!list_empty(&qh->qtd_list) || qh->qh_next)
		dev_err(ehci_dev(ehci), "unused qh not empty!\n");
	if (qh->dummy)
		ehci_qtd_free(ehci, qh->dummy);
	dma_pool_free(ehci->qh_pool, qh->hw, qh->qh_dma);
	kfree(qh);
}

void qtd_list_free(ehci_hcd *ehci, list_head *head)
{
	while (!list_empty(head)) {
		ehci_qtd *qtd = list_first_entry(head, ehci_qtd, qtd_list);
		list_del(&qtd->qtd_list);
		ehci_qtd_free(ehci, qtd);
	}
}

// Builds the URB's qTDs in head, chained both by list and by hardware link. Nothing is visible to
// the controller until qh_append_tds hooks the chain to a QH. On failure head is emptied and false
// returned.
bool qh_urb_transaction(ehci_hcd *ehci, urb *u, list_head *head, gfp_t flags)
{
	ehci_qtd *qtd = ehci_qtd_alloc(ehci, flags);
	if (!qtd)
		return false;
	list_add_tail(&qtd->qtd_list, head);
	qtd->u = u;

	u32 token = QTD_STS_ACTIVE | EHCI_TUNE_CERR << 10;
	size_t len = u->transfer_buffer_length;
	bool is_input = usb_pipein(u->pipe);
	usb_host_endpoint *ep = usb_pipe_endpoint(u->dev, u->pipe);
	unsigned maxpacket = ep ? usb_endpoint_maxp(&ep->desc) & 0x07ff : 0;
	ehci_qtd *qtd_prev;

	if (usb_pipecontrol(u->pipe)) {
		qtd_fill(qtd, u->setup_dma, sizeof(usb_ctrlrequest), token | PID_CODE_SETUP << 8, 8);
		// SETUP goes out as DATA0, and the stage after it begins with DATA1.
		token ^= QTD_TOGGLE;
		qtd_prev = qtd;
		qtd = ehci_qtd_alloc(ehci, flags);
		if (!qtd)
			goto cleanup;
		qtd->u = u;
		qtd_prev->hw.hw_next = u32(qtd->qtd_dma);
		list_add_tail(&qtd->qtd_list, head);
		/* Without a data stage the status stage is IN. */
		if (len == 0)
			token |= PID_CODE_IN << 8;
	}

	{
		scatterlist *sg = nullptr;
		int i = 0;
		dma_addr_t buf;
		size_t this_sg_len;
		if (u->num_mapped_sgs > 0 && len > 0) {
			sg = u->sg;
			buf = sg->dma_address;
			// The last scatter entry may be longer than what is left of the transfer, so the
			// smaller of the two counts.
			this_sg_len = min(size_t(sg->length), len);
			i = u->num_mapped_sgs;
		} else {
			buf = u->transfer_dma;
			this_sg_len = len;
		}
		if (is_input)
			token |= PID_CODE_IN << 8;
		/* The data stage; at least one qTD even without data. */
		for (;;) {
			size_t this_qtd_len = qtd_fill(qtd, buf, this_sg_len, token, maxpacket);
			this_sg_len -= this_qtd_len;
			len -= this_qtd_len;
			buf += this_qtd_len;
			/* A short read stops the queue at the head's dummy. */
			if (is_input)
				qtd->hw.hw_alt_next = ehci->async_head->hw->hw_alt_next;
			if ((maxpacket & (this_qtd_len + (maxpacket - 1))) == 0)
				token ^= QTD_TOGGLE;
			// When one scatter entry is used up the next is taken. The loop ends when the entries
			// or the bytes run out; with a plain buffer i starts at 0 and it ends at once.
			if (this_sg_len <= 0) {
				if (--i <= 0 || len <= 0)
					break;
				sg = sg_next(sg);
				buf = sg->dma_address;
				this_sg_len = min(size_t(sg->length), len);
			}
			qtd_prev = qtd;
			qtd = ehci_qtd_alloc(ehci, flags);
			if (!qtd)
				goto cleanup;
			qtd->u = u;
			qtd_prev->hw.hw_next = u32(qtd->qtd_dma);
			list_add_tail(&qtd->qtd_list, head);
		}
	}

	/* A short read simply ends the URB unless the caller made it an error. */
	if (!(u->transfer_flags & URB_SHORT_NOT_OK) || usb_pipecontrol(u->pipe))
		qtd->hw.hw_alt_next = EHCI_LIST_END;

	if (u->transfer_buffer_length != 0) {
		bool one_more = false;
		if (usb_pipecontrol(u->pipe)) {
			one_more = true;
			token ^= 0x0100; /* the other direction */
			token |= QTD_TOGGLE;
		} else if (usb_pipeout(u->pipe) && (u->transfer_flags & URB_ZERO_PACKET) && maxpacket &&
			   !(u->transfer_buffer_length % maxpacket)) {
			// A bulk OUT of 1024 bytes with 512 byte packets ends on a full packet, so
			// URB_ZERO_PACKET adds an empty qTD to mark the end. With 1000 bytes the short last
			// packet does that already.
			one_more = true;
		}
		if (one_more) {
			qtd_prev = qtd;
			qtd = ehci_qtd_alloc(ehci, flags);
			if (!qtd)
				goto cleanup;
			qtd->u = u;
			qtd_prev->hw.hw_next = u32(qtd->qtd_dma);
			list_add_tail(&qtd->qtd_list, head);
			qtd_fill(qtd, 0, 0, token, 0);
		}
	}
	// Only the last qTD asks for an interrupt, giving one for a whole URB that runs to its end.
	if (!(u->transfer_flags & URB_NO_INTERRUPT))
		qtd->hw.hw_token |= QTD_IOC;
	return true;
cleanup:
	qtd_list_free(ehci, head);
	return false;
}

// Points the QH's overlay at the first queued qTD, or at the dummy. The controller must not be
// working on the QH, so this is done before linking and while it is idle.
void qh_refresh(ehci_hcd *ehci, ehci_qh *qh)
{
	(void)ehci;
	ehci_qh_hw *hw = qh->hw;
	ehci_qtd *qtd;
	if (list_empty(&qh->qtd_list)) {
		qtd = qh->dummy;
	} else {
		qtd = list_first_entry(&qh->qtd_list, ehci_qtd, qtd_list);
		/* The controller is still on it: only the chain behind may have changed. */
		if (hw->hw_token & QTD_STS_ACTIVE) {
			hw->hw_qtd_next = qtd->hw.hw_next;
			return;
		}
	}
	hw->hw_qtd_next = u32(qtd->qtd_dma);
	hw->hw_alt_next = EHCI_LIST_END;
	if (!(hw->hw_info1 & QH_TOGGLE_CTL)) {
		unsigned epnum = (hw->hw_info1 >> 8) & 0x0f;
		// A recorded 0, as left by ehci_endpoint_reset, asks for DATA0: the overlay's toggle is
		// cleared once and the record set back to 1.
		if (!usb_gettoggle(qh->dev, epnum, !!qh->is_out)) {
			hw->hw_token &= ~QTD_TOGGLE;
			usb_settoggle(qh->dev, epnum, !!qh->is_out, 1);
		}
	}
	ehci_wmb();
	// Dropping the active, halt and error bits makes the controller fetch the qTD in hw_qtd_next;
	// toggle and ping state belong to the endpoint and survive. The barrier has the pointers in
	// place first.
	hw->hw_token &= QTD_TOGGLE | QTD_STS_PING;
}

// ptr is the endpoint's hcpriv, so the first URB creates the QH and later ones reuse it. Null is
// returned only if no QH could be made, and qtd_list is then untouched.
ehci_qh *qh_append_tds(ehci_hcd *ehci, urb *u, list_head *qtd_list, int epnum, void **ptr)
{
	ehci_qh *qh = static_cast<ehci_qh *>(*ptr);
	if (!qh) {
		qh = qh_make(ehci, u, GFP_ATOMIC);
		*ptr = qh;
	}
	if (!qh)
		return nullptr;
	/* Endpoint 0 of a device still at address 0 (its address may have been set since). */
	if ((epnum & 0x0f) == 0 && usb_pipedevice(u->pipe) == 0)
		qh->hw->hw_info1 &= ~0x7fu;

	if (!list_empty(qtd_list)) {
		ehci_qtd *qtd = list_first_entry(qtd_list, ehci_qtd, qtd_list);
		u32 token = qtd->hw.hw_token;
		// The token is saved and replaced by a halt before the copy, so the dummy, which the
		// controller may be looking at, stays halted while the chain is being put together.
		qtd->hw.hw_token = QTD_STS_HALT;
		ehci_qtd *dummy = qh->dummy;
		dma_addr_t dma = dummy->qtd_dma;
		/* The old dummy becomes the first qTD, the first qTD the new dummy. */
		list_head saved_link = dummy->qtd_list;
		*dummy = *qtd;
		// The copy overwrote the dummy's own bus address; the controller already holds links to
		// that address, so it is restored.
		dummy->qtd_dma = dma;
		dummy->qtd_list = saved_link;
		list_del(&qtd->qtd_list);
		list_add(&dummy->qtd_list, qtd_list);
		list_splice_tail_init(qtd_list, &qh->qtd_list);

		// The former first qTD starts afresh as the dummy, and the last qTD of the queue links to
		// it, so the controller halts there when the work is done.
		ehci_qtd_init(qtd, qtd->qtd_dma);
		qh->dummy = qtd;
		dma = qtd->qtd_dma;
		qtd = list_last_entry(&qh->qtd_list, ehci_qtd, qtd_list);
		qtd->hw.hw_next = u32(dma);
		/* One write activates the whole chain. */
		ehci_wmb();
		dummy->hw.hw_token = token;
		u->hcpriv = qh;
	}
	return qh;
}

// Retires finished qTDs from the front of the queue, gives back each URB whose qTDs are all gone,
// and returns how many that were.
unsigned qh_completions(ehci_hcd *ehci, ehci_qh *qh)
{
	if (list_empty(&qh->qtd_list))
		return 0;
	ehci_qh_hw *hw = qh->hw;
	ehci_qtd *last = nullptr;
	int last_status = -EINPROGRESS;
	unsigned count = 0;
	u8 state = qh->qh_state;
	// Completion handlers may submit or unlink on this same endpoint. In this state submit_async
	// only appends, and an unlink only sets needs_rescan, so the ring stays unchanged during the
	// walk.
	qh->qh_state = QH_STATE_COMPLETING;
	bool stopped = state == QH_STATE_IDLE;

rescan:
	last = nullptr;
	last_status = -EINPROGRESS;
	qh->needs_rescan = 0;

	for (list_head *entry = qh->qtd_list.next, *tmp; entry != &qh->qtd_list; entry = tmp) {
		tmp = entry->next;
		ehci_qtd *qtd = list_entry(entry, ehci_qtd, qtd_list);
		urb *u = qtd->u;
		u32 token;

		/* The previous qTD's URB is done when the walk reaches another one. */
		if (last) {
			if (last->u != u) {
				if (last->u->status == -EINPROGRESS)
					last->u->status = last_status;
				ehci_urb_done(ehci, last->u, last->u->status);
				count++;
				last_status = -EINPROGRESS;
			}
			ehci_qtd_free(ehci, last);
			last = nullptr;
		}
		if (qtd == qh->dummy)
			break;

	retry_xacterr:
		token = qtd->hw.hw_token;
		if (!(token & QTD_STS_ACTIVE)) {
			if ((token & QTD_STS_HALT) != 0) {
				// The qTD is retried up to 31 times in a row; the 32nd error lets the halt stand.
				// The count starts again with each retired qTD. The qTD's token is rewritten
				// before the overlay's, which restarts the queue.
				if ((token & QTD_STS_XACT) && QTD_CERR(token) == 0 && ++qh->xacterrs < 32 &&
				    !u->unlinked) {
					/* A transaction error: try the qTD again in place. */
					token &= ~QTD_STS_HALT;
					token |= QTD_STS_ACTIVE | EHCI_TUNE_CERR << 10;
					qtd->hw.hw_token = token;
					ehci_wmb();
					hw->hw_token = token;
					goto retry_xacterr;
				}
				stopped = true;
			} else if ((QTD_LENGTH(token) != 0) && QTD_PID(token) == PID_CODE_IN &&
				   qtd->hw.hw_alt_next != EHCI_LIST_END) {
				// On this short read the controller followed the alternate link to a halted qTD,
				// so the queue stands still and the URB's remaining qTDs have to be removed by
				// hand.
				stopped = true;
			}
		} else if (!stopped && running(ehci)) {
			// The controller still owns this qTD and everything behind it.
			break;
		} else {
			if (!running(ehci)) {
				last_status = -ESHUTDOWN;
				if (u->status == -EINPROGRESS)
					u->status = -ESHUTDOWN;
			} else if (last_status == -EINPROGRESS && !u->unlinked) {
				// Stopped for another reason: this URB was neither unlinked nor failed, so its qTD
				// stays queued for a later run.
				continue;
			}
			/* The controller may have stopped in the middle of this qTD. */
			if (state == QH_STATE_IDLE && qh->qtd_list.next == &qtd->qtd_list &&
			    (hw->hw_token & QTD_STS_ACTIVE)) {
				// The overlay has the progress of a qTD cut off midway, which was not yet written
				// back to the qTD, so the byte count must come from there.
				token = hw->hw_token;
				hw->hw_token &= ~QTD_STS_ACTIVE;
				ehci_clear_tt_buffer(ehci, qh, u, token);
			}
		}

		// Once an URB has a status its later qTDs are just removed. If the first of two IN qTDs
		// comes up short, it sets -EREMOTEIO, and the second, still active, is retired without
		// having run.
		if (last_status == -EINPROGRESS) {
			last_status = qtd_copy_status(ehci, u, qtd->length, token);
			if (last_status == -EINPROGRESS && QTD_PID(token) == PID_CODE_IN && QTD_LENGTH(token) &&
			    !u->unlinked)
				last_status = -EREMOTEIO;
			if (last_status == -EREMOTEIO && qtd->hw.hw_alt_next == EHCI_LIST_END)
				last_status = -EINPROGRESS;
			if (last_status != -EINPROGRESS && last_status != -EREMOTEIO && last_status != -EPIPE)
				ehci_clear_tt_buffer(ehci, qh, u, token);
		}

		/* In a stopped queue the qTDs behind are still chained to this one. */
		if (stopped && qtd->qtd_list.prev != &qh->qtd_list) {
			ehci_qtd *prev = list_entry(qtd->qtd_list.prev, ehci_qtd, qtd_list);
			prev->hw.hw_next = qtd->hw.hw_next;
		}
		list_del(&qtd->qtd_list);
		last = qtd;
		qh->xacterrs = 0;
	}

	// last is still set only if its qTD was the final one in the queue, so its URB is complete as
	// well.
	if (last) {
		if (last->u->status == -EINPROGRESS)
			last->u->status = last_status;
		ehci_urb_done(ehci, last->u, last->u->status);
		count++;
		ehci_qtd_free(ehci, last);
	}

	// An idle QH can be walked again at once. For a linked one the flag is kept, so that
	// scan_async unlinks it; in the other states the unlinking is already under way.
	if (qh->needs_rescan) {
		if (state == QH_STATE_IDLE)
			goto rescan;
		if (state != QH_STATE_LINKED)
			qh->needs_rescan = 0;
	}
	qh->qh_state = state;

	// A halted queue needs a new overlay, but a linked QH must not be written to, so it is flagged
	// for unlinking first and refreshed once idle.
	if (stopped || hw->hw_qtd_next == EHCI_LIST_END) {
		if (state == QH_STATE_IDLE)
			qh_refresh(ehci, qh);
		else if (state == QH_STATE_LINKED)
			qh->needs_rescan = 1;
	}
	return count;
}

void start_unlink_async(ehci_hcd *ehci, ehci_qh *qh)
{
	// A QH being completed is only marked, and the unlink follows from the flag. One that is idle
	// or already leaving needs nothing more.
	if (qh->qh_state != QH_STATE_LINKED) {
		if (qh->qh_state == QH_STATE_COMPLETING)
			qh->needs_rescan = 1;
		return;
	}
	single_unlink_async(ehci, qh);
	start_iaa_cycle(ehci);
}

void end_unlink_async(ehci_hcd *ehci)
{
	bool again;
	do {
		again = false;
		// Completions below can call start_unlink_async; this flag keeps it from starting a new
		// cycle while async_iaa is being emptied.
		ehci->async_unlinking = 1;
		while (ehci->async_iaa) {
			ehci_qh *qh = ehci->async_iaa;
			ehci->async_iaa = qh->unlink_next;
			qh->unlink_next = nullptr;
			qh->qh_state = QH_STATE_IDLE;
			qh->qh_next = nullptr;
			qh_completions(ehci, qh);
			// Linking again comes before the decrement, so a lone QH takes the count from 1 to 2
			// and back to 1 and the schedule is not switched off in between.
			if (!list_empty(&qh->qtd_list) && running(ehci))
				qh_link_async(ehci, qh);
			if (--ehci->async_count == 0) {
				WARN_ON(ehci->async_head->qh_next || ehci->async_unlink);
				ehci_poll_ASS(ehci);
			}
		}
		ehci->async_unlinking = 0;
		if (ehci->async_unlink) {
			start_iaa_cycle(ehci);
			again = !running(ehci) && ehci->async_iaa;
		}
	} while (again);
}

void ehci_iaa_watchdog(ehci_hcd *ehci)
{
	if (!running(ehci))
		return;
	u32 cmd = ehci_op_read(ehci, EHCI_USBCMD);
	u32 status = ehci_op_read(ehci, EHCI_USBSTS);
	// Either sign shows that the cycle did finish without its interrupt being handled, so the
	// status bit is acknowledged.
	if ((status & STS_IAA) || !(cmd & CMD_IAAD))
		ehci_op_write(ehci, EHCI_USBSTS, STS_IAA);
	end_unlink_async(ehci);
}

// scan_async stamps a QH with the current cycle when it runs empty and then advances the cycle.
// One stamped 7 is thus left alone during 7 and may go at the next event, when the cycle is 8,
// unless it got new work.
void unlink_empty_async(ehci_hcd *ehci)
{
	ehci_qh *qh_to_unlink = nullptr;
	int count = 0;
	for (ehci_qh *qh = ehci->async_head->qh_next; qh; qh = qh->qh_next) {
		if (list_empty(&qh->qtd_list) && qh->qh_state == QH_STATE_LINKED) {
			++count;
			if (qh->unlink_cycle != ehci->async_unlink_cycle)
				qh_to_unlink = qh;
		}
	}
	/* One per cycle, after a whole period of idleness. */
	if (qh_to_unlink && !ehci->async_iaa && !ehci->async_unlink) {
		start_unlink_async(ehci, qh_to_unlink);
		--count;
	}
	if (count > 0) {
		ehci_enable_event(ehci, EHCI_HRTIMER_ASYNC_UNLINKS, true);
		++ehci->async_unlink_cycle;
	}
}

void scan_async(ehci_hcd *ehci)
{
	bool check_unlinks_later = false;
	// The cursor lives in ehci and not in a local, because completions can unlink the very QH it
	// points to; single_unlink_async then moves it.
	ehci->qh_scan_next = ehci->async_head->qh_next;
	while (ehci->qh_scan_next) {
		ehci_qh *qh = ehci->qh_scan_next;
		ehci->qh_scan_next = qh->qh_next;
		if (list_empty(&qh->qtd_list))
			continue;
	rescan:
		unsigned temp = qh_completions(ehci, qh);
		if (qh->needs_rescan) {
			start_unlink_async(ehci, qh);
		} else if (list_empty(&qh->qtd_list) && qh->qh_state == QH_STATE_LINKED) {
			qh->unlink_cycle = ehci->async_unlink_cycle;
			check_unlinks_later = true;
		} else if (temp != 0) {
			// Something was given back and qTDs remain, so more may have finished meanwhile; the
			// loop ends with a pass that retires no URB.
			goto rescan;
		}
	}
	if (check_unlinks_later && running(ehci) &&
	    !(ehci->enabled_events & (1u << EHCI_HRTIMER_ASYNC_UNLINKS))) {
		ehci_enable_event(ehci, EHCI_HRTIMER_ASYNC_UNLINKS, true);
		++ehci->async_unlink_cycle;
	}
}

// Only the root hub has no parent, so its translator counts as none and callers get a hub that can
// be addressed on the bus.
usb_device *tt_hub(usb_device *udev)
{
	usb_tt *tt = udev->tt;
	if (!tt || !tt->hub || !tt->hub->parent)
		return nullptr;
	return tt->hub;
}

int ehci_urb_enqueue(usb_hcd *hcd, urb *u, gfp_t mem_flags)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	LIST_HEAD(qtd_list);
	switch (usb_pipetype(u->pipe)) {
	case PIPE_CONTROL:
		// One qTD holds 16384 bytes at any buffer offset: in the worst case, one byte in the first
		// page, it still takes 1 + 4 * 4096 = 16385. A control data stage therefore fits in one
		// qTD.
		if (u->transfer_buffer_length > 16384)
			return -EMSGSIZE;
		[[fallthrough]];
	default:
		if (!qh_urb_transaction(ehci, u, &qtd_list, mem_flags))
			return -ENOMEM;
		return submit_async(ehci, u, &qtd_list);
	case PIPE_INTERRUPT:
		if (!qh_urb_transaction(ehci, u, &qtd_list, mem_flags))
			return -ENOMEM;
		return intr_submit(ehci, u, &qtd_list, mem_flags);
	case PIPE_ISOCHRONOUS:
		return iso_submit(ehci, u, mem_flags);
	}
}

int ehci_urb_dequeue(usb_hcd *hcd, urb *u, int status)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned long flags = local_irq_save();
	int rc = usb_hcd_check_unlink_urb(hcd, u, status);
	// Isochronous URBs are not hurried along; they finish as their frames pass.
	if (rc || usb_pipetype(u->pipe) == PIPE_ISOCHRONOUS) {
		local_irq_restore(flags);
		return rc;
	}
	auto *qh = static_cast<ehci_qh *>(u->hcpriv);
	if (qh) {
		switch (qh->qh_state) {
		case QH_STATE_LINKED:
			if (usb_pipetype(u->pipe) == PIPE_INTERRUPT)
				start_unlink_intr(ehci, qh);
			else
				start_unlink_async(ehci, qh);
			break;
		case QH_STATE_COMPLETING:
			qh->needs_rescan = 1;
			break;
		case QH_STATE_IDLE:
			// No scan will visit a QH that is off the ring, so the unlinked URB is given back
			// right here.
			qh_completions(ehci, qh);
			break;
		// A QH already being unlinked gets its completions run when the unlink ends.
		default:
			break;
		}
	}
	local_irq_restore(flags);
	return 0;
}

// Frees the endpoint's QH or stream, and may sleep. Each round looks the pointer up again with
// interrupts off, starts what is needed to get the QH idle, and sleeps one tick with interrupts on
// until it is.
void ehci_endpoint_disable(usb_hcd *hcd, usb_host_endpoint *ep)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	for (;;) {
		unsigned long flags = local_irq_save();
		auto *qh = static_cast<ehci_qh *>(ep->hcpriv);
		if (!qh) {
			local_irq_restore(flags);
			return;
		}
		if (!qh->hw) {
			/* An isochronous stream: its URBs finish as their frames pass. */
			bool freed = iso_stream_release(ehci, ep);
			local_irq_restore(flags);
			if (freed)
				return;
			schedule_timeout_uninterruptible(1);
			continue;
		}
		/*
		 * A stopped controller sees no schedule, but a QH still linked
		 * is still on the software lists: it leaves them (at once, as
		 * nothing runs) before it may be freed.
		 */
		if (!running(ehci) && qh->qh_state == QH_STATE_LINKED) {
			if (usb_endpoint_type(&ep->desc) != USB_ENDPOINT_XFER_INT)
				start_unlink_async(ehci, qh);
			else
				start_unlink_intr(ehci, qh);
		}
		u8 state = qh->qh_state;
		// Without a running controller there is no cycle to wait for, so the QH is treated as
		// idle.
		if (!running(ehci))
			state = QH_STATE_IDLE;
		bool wait = false;
		switch (state) {
		case QH_STATE_LINKED:
		case QH_STATE_COMPLETING:
			if (usb_endpoint_type(&ep->desc) != USB_ENDPOINT_XFER_INT)
				start_unlink_async(ehci, qh);
			else
				start_unlink_intr(ehci, qh);
			wait = true;
			break;
		case QH_STATE_UNLINK:
		case QH_STATE_UNLINK_WAIT:
			wait = true;
			break;
		case QH_STATE_IDLE:
			// The hub's answer to the clear request is still due, so the QH is kept until the flag
			// falls.
			if (qh->clearing_tt) {
				wait = true;
				break;
			}
			if (list_empty(&qh->qtd_list)) {
				qh_destroy(ehci, qh);
				break;
			}
			[[fallthrough]];
		default:
			dev_err(ehci_dev(ehci), "qh %p (#%02x) state %d%s\n", static_cast<void *>(qh),
				ep->desc.bEndpointAddress, qh->qh_state,
				list_empty(&qh->qtd_list) ? "" : "(has tds)");
			break;
		}
		if (wait) {
			local_irq_restore(flags);
			schedule_timeout_uninterruptible(1);
			continue;
		}
		ep->hcpriv = nullptr;
		local_irq_restore(flags);
		return;
	}
}

void ehci_endpoint_reset(usb_hcd *hcd, usb_host_endpoint *ep)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	int epnum = usb_endpoint_num(&ep->desc);
	int is_out = usb_endpoint_dir_out(&ep->desc);
	int eptype = usb_endpoint_type(&ep->desc);
	if (eptype != USB_ENDPOINT_XFER_BULK && eptype != USB_ENDPOINT_XFER_INT)
		return;
	unsigned long flags = local_irq_save();
	auto *qh = static_cast<ehci_qh *>(ep->hcpriv);
	if (qh) {
		// Only the record is reset here; the overlay of a linked QH belongs to the controller, and
		// qh_refresh carries the 0 over later.
		usb_settoggle(qh->dev, unsigned(epnum), unsigned(is_out), 0);
		if (!list_empty(&qh->qtd_list)) {
			WARN_ONCE(1, "clear_halt for a busy endpoint\n");
		} else if (qh->qh_state == QH_STATE_LINKED || qh->qh_state == QH_STATE_COMPLETING) {
			/* It is refreshed, and starts at DATA0, when linked again. */
			if (eptype == USB_ENDPOINT_XFER_BULK)
				start_unlink_async(ehci, qh);
			else
				start_unlink_intr(ehci, qh);
		}
	}
	local_irq_restore(flags);
}

void ehci_clear_tt_buffer_complete(usb_hcd *hcd, usb_host_endpoint *ep)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned long flags = local_irq_save();
	auto *qh = static_cast<ehci_qh *>(ep->hcpriv);
	if (qh) {
		qh->clearing_tt = 0;
		// URBs queued during the clearing were held back by qh_link_async, so a QH with work is
		// linked now.
		if (qh->qh_state == QH_STATE_IDLE && !list_empty(&qh->qtd_list) && running(ehci))
			qh_link_async(ehci, qh);
	}
	local_irq_restore(flags);
}
