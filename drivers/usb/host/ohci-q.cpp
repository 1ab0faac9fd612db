/*
 * OHCI schedule: URBs become TDs queued on their endpoint's ED, EDs go on
 * the control, bulk and periodic lists and come off again, and the done
 * list the controller writes is turned back into URB results.
 *
 * The driver lock is local interrupts off, dropped around each give-back:
 * completions may submit and unlink, which is why the removal walk and the
 * done-list walk start again after each completion.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/delay.h>
#include <qarno/slab.h>
#include <qarno/usb/ohci.h>

namespace {

// A TD can span two 4 KiB pages, so 4096 bytes fit whatever the offset of the first byte.
constexpr u32 TD_BYTES = 4096;
constexpr int PERIODIC_MAX_LOAD = 900; /* µs of a frame */

bool rh_running(const ohci_hcd *ohci) { return ohci->rh_state == OHCI_RH_RUNNING; }

// Frees the URB's TDs and gives it back with the lock dropped. Callers must not touch the URB or
// its TDs afterwards, nor rely on a list position they held before.
void finish_urb(ohci_hcd *ohci, urb *u, int status)
{
	usb_hcd *hcd = ohci_to_hcd(ohci);
	urb_free_priv(ohci, static_cast<urb_priv *>(u->hcpriv));
	u->hcpriv = nullptr;
	if (status == -EINPROGRESS)
		status = 0;
	switch (usb_pipetype(u->pipe)) {
	case PIPE_ISOCHRONOUS:
		hcd->self.bandwidth_isoc_reqs--;
		break;
	case PIPE_INTERRUPT:
		hcd->self.bandwidth_int_reqs--;
		break;
	}
	/* The counts come from pointers the controller wrote: never past the buffer. */
	if (u->actual_length > u->transfer_buffer_length)
		u->actual_length = u->transfer_buffer_length;
	usb_hcd_unlink_urb_from_ep(hcd, u);
	// lock_flags is the interrupt state from before the lock was taken, so restoring it opens the
	// lock for the completion. The completion may dequeue another URB and overwrite lock_flags,
	// hence the local copy that is put back afterwards.
	unsigned long taken = ohci->lock_flags, held = local_irq_save();
	local_irq_restore(taken);
	usb_hcd_giveback_urb(hcd, u, status);
	local_irq_restore(held);
	ohci->lock_flags = taken;
	// Tested after the give-back, because a completion that resubmits raises the counts again and
	// keeps the periodic lists running.
	if (hcd->self.bandwidth_isoc_reqs == 0 && hcd->self.bandwidth_int_reqs == 0 &&
	    (ohci->hc_control & (OHCI_CTRL_PLE | OHCI_CTRL_IE))) {
		ohci->hc_control &= ~(OHCI_CTRL_PLE | OHCI_CTRL_IE);
		ohci_writel(ohci, ohci->hc_control, OHCI_CONTROL);
	}
}

/* The first of the periodic slots this ED can take, or -ENOSPC. */
int balance(ohci_hcd *ohci, unsigned interval, unsigned load)
{
	int branch = -ENOSPC;
	if (interval > NUM_INTS)
		interval = NUM_INTS;
	for (unsigned i = 0; i < interval; i++) {
		// Ends with the least loaded branch that fits, the earlier one on a tie. With 32 slots,
		// interval 8 and load 100, branch 3 fits if slots 3, 11, 19 and 27 each carry 800 or less.
		if (branch >= 0 && ohci->load[branch] <= ohci->load[i])
			continue;
		unsigned j = i;
		for (; j < NUM_INTS; j += interval)
			if (ohci->load[j] + int(load) > PERIODIC_MAX_LOAD)
				break;
		if (j < NUM_INTS)
			continue;
		branch = int(i);
	}
	return branch;
}

void periodic_link(ohci_hcd *ohci, ohci_ed *e)
{
	// Every slot's list is sorted by falling interval, so slow EDs come first and the faster tail
	// is shared between slots. Through a shared tail the walk may meet e itself; it is then linked
	// already and the slot gains just the load.
	for (unsigned i = e->branch; i < NUM_INTS; i += e->interval) {
		ohci_ed **prev = &ohci->periodic[i];
		u32 *prev_p = &ohci->hcca->int_table[i];
		ohci_ed *here = *prev;
		while (here && e != here) {
			if (e->interval > here->interval)
				break;
			prev = &here->ed_next;
			prev_p = &here->hw.hwNextED;
			here = *prev;
		}
		if (e != here) {
			// The new ED's own links are set before the barrier and the links leading to it after,
			// since the controller may follow them at once.
			e->ed_next = here;
			if (here)
				e->hw.hwNextED = *prev_p;
			ohci_wmb();
			*prev = e;
			*prev_p = u32(e->dma);
			ohci_wmb();
		}
		ohci->load[i] += e->load;
	}
	ohci_to_hcd(ohci)->self.bandwidth_allocated += e->load / e->interval;
}

// Puts an idle ED on the list for its type and marks it ED_OPER. A periodic ED that fits no branch
// returns -ENOSPC and stays off the schedule.
int ed_schedule(ohci_hcd *ohci, ohci_ed *e)
{
	e->ed_prev = nullptr;
	e->ed_next = nullptr;
	e->hw.hwNextED = 0;
	ohci_wmb();
	switch (e->type) {
	case PIPE_CONTROL:
	case PIPE_BULK: {
		bool control = e->type == PIPE_CONTROL;
		ohci_ed *&tail = control ? ohci->ed_controltail : ohci->ed_bulktail;
		u32 enable = control ? OHCI_CTRL_CLE : OHCI_CTRL_BLE;
		if (!tail) {
			WARN_ON(ohci->hc_control & enable);
			ohci_writel(ohci, u32(e->dma), control ? OHCI_ED_CONTROLHEAD : OHCI_ED_BULKHEAD);
		} else {
			tail->ed_next = e;
			tail->hw.hwNextED = u32(e->dma);
		}
		e->ed_prev = tail;
		// While removals are pending, an empty list is not switched on, as the controller may
		// still be busy with an ED just taken off. finish_removals enables it once the removal
		// list is empty.
		if (!tail && !ohci->ed_rm_list) {
			ohci_wmb();
			ohci->hc_control |= enable;
			ohci_writel(ohci, 0, control ? OHCI_ED_CONTROLCURRENT : OHCI_ED_BULKCURRENT);
			ohci_writel(ohci, ohci->hc_control, OHCI_CONTROL);
		}
		tail = e;
		break;
	}
	default: {
		int branch = balance(ohci, e->interval, e->load);
		if (branch < 0)
			return branch;
		e->branch = u8(branch);
		periodic_link(ohci, e);
		break;
	}
	}
	e->state = ED_OPER;
	return 0;
}

void periodic_unlink(ohci_hcd *ohci, ohci_ed *e)
{
	for (unsigned i = e->branch; i < NUM_INTS; i += e->interval) {
		ohci_ed **prev = &ohci->periodic[i];
		u32 *prev_p = &ohci->hcca->int_table[i];
		ohci_ed *temp;
		while ((temp = *prev) && temp != e) {
			prev_p = &temp->hw.hwNextED;
			prev = &temp->ed_next;
		}
		if (temp) {
			*prev_p = e->hw.hwNextED;
			*prev = e->ed_next;
		}
		ohci->load[i] -= e->load;
	}
	ohci_to_hcd(ohci)->self.bandwidth_allocated -= e->load / e->interval;
}

void ed_deschedule(ohci_hcd *ohci, ohci_ed *e)
{
	// Skip goes in first, so the controller passes over the ED while its neighbours are relinked.
	// The ED's own hwNextED is left intact, so a controller standing on it can still move on.
	e->hw.hwINFO |= ED_SKIP;
	ohci_wmb();
	e->state = ED_UNLINK;
	switch (e->type) {
	case PIPE_CONTROL:
	case PIPE_BULK: {
		bool control = e->type == PIPE_CONTROL;
		ohci_ed *&tail = control ? ohci->ed_controltail : ohci->ed_bulktail;
		if (!e->ed_prev) {
			// The sole ED of its list: the list is switched off instead of being given a head of
			// 0.
			if (!e->hw.hwNextED) {
				ohci->hc_control &= ~(control ? OHCI_CTRL_CLE : OHCI_CTRL_BLE);
				ohci_writel(ohci, ohci->hc_control, OHCI_CONTROL);
			} else {
				ohci_writel(ohci, e->hw.hwNextED, control ? OHCI_ED_CONTROLHEAD : OHCI_ED_BULKHEAD);
			}
		} else {
			e->ed_prev->ed_next = e->ed_next;
			e->ed_prev->hw.hwNextED = e->hw.hwNextED;
		}
		if (tail == e) {
			tail = e->ed_prev;
			if (tail)
				tail->ed_next = nullptr;
		} else if (e->ed_next) {
			e->ed_next->ed_prev = e->ed_prev;
		}
		break;
	}
	default:
		periodic_unlink(ohci, e);
		break;
	}
}

void start_ed_unlink(ohci_hcd *ohci, ohci_ed *e)
{
	e->hw.hwINFO |= ED_DEQUEUE;
	ed_deschedule(ohci, e);
	// ed_next is free for the removal list now that the ED is off its schedule. The old
	// start-of-frame status is cleared before the interrupt is enabled, so that the interrupt
	// stands for a new frame.
	e->ed_next = ohci->ed_rm_list;
	e->ed_prev = nullptr;
	ohci->ed_rm_list = e;
	ohci_writel(ohci, OHCI_INTR_SF, OHCI_INTRSTATUS);
	ohci_writel(ohci, OHCI_INTR_SF, OHCI_INTRENABLE);
	(void)ohci_readl(ohci, OHCI_CONTROL);
	/* From the next frame on the controller no longer looks at it. */
	e->tick = u16(ohci_frame_no(ohci) + 1);
}

ohci_ed *ed_get(ohci_hcd *ohci, usb_host_endpoint *ep, usb_device *udev, unsigned pipe, int interval)
{
	// The ED outlives its URBs, so type, packet size, interval and load stay as the first URB set
	// them.
	auto *e = static_cast<ohci_ed *>(ep->hcpriv);
	if (e)
		return e;
	e = ed_alloc(ohci, GFP_ATOMIC);
	if (!e)
		return nullptr;
	ohci_td *t = td_alloc(ohci, GFP_ATOMIC);
	if (!t) {
		ed_free(ohci, e);
		return nullptr;
	}
	// Head equal to tail is an empty queue. The tail is a real but unfilled TD, which the next
	// td_fill turns into work.
	e->dummy = t;
	e->hw.hwTailP = u32(t->td_dma);
	e->hw.hwHeadP = e->hw.hwTailP;
	e->state = ED_IDLE;
	e->type = u8(usb_pipetype(pipe));
	bool is_out = !(ep->desc.bEndpointAddress & USB_DIR_IN);
	unsigned maxp = unsigned(usb_endpoint_maxp(&ep->desc));
	u32 info = usb_pipedevice(pipe) | usb_pipeendpoint(pipe) << 7 | (maxp & 0x7ff) << 16;
	if (udev->speed == USB_SPEED_LOW)
		info |= ED_LOWSPEED;
	// Control TDs carry their own direction, as one transfer mixes setup, in and out stages. The
	// others take it from the ED.
	if (e->type != PIPE_CONTROL) {
		info |= is_out ? ED_OUT : ED_IN;
		if (e->type != PIPE_BULK) {
			if (e->type == PIPE_ISOCHRONOUS)
				info |= ED_ISO;
			else if (interval > 32)
				interval = 32;
			e->interval = u16(interval > 0 ? interval : 1);
			e->load = u16(usb_calc_bus_time(udev->speed, !is_out, e->type == PIPE_ISOCHRONOUS, int(maxp)) / 1000);
		}
	}
	e->hw.hwINFO = info;
	ep->hcpriv = e;
	return e;
}

void td_fill(ohci_hcd *ohci, u32 info, dma_addr_t data, unsigned len, urb *u, int index)
{
	auto *priv = static_cast<urb_priv *>(u->hcpriv);
	bool is_iso = info & TD_ISO;
	// Just the URB's last TD asks for an immediate interrupt, and not even that one with
	// URB_NO_INTERRUPT; the rest let the done list wait a few frames.
	if (index != priv->length - 1 || (u->transfer_flags & URB_NO_INTERRUPT))
		info |= TD_DI_SET(6);
	// The old dummy becomes this TD, and the one allocated for index becomes the new dummy. The
	// controller stops at hwTailP, so it does not see the TD being filled. Moving the tail, after
	// the barrier at the end, hands it over.
	ohci_td *t = priv->ed->dummy;
	ohci_td *dummy = priv->tds[index];
	priv->ed->dummy = dummy;
	priv->tds[index] = t;
	t->ed = priv->ed;
	t->next_dl_td = nullptr;
	t->index = u8(index);
	t->u = u;
	t->data_dma = data;
	if (!len)
		data = 0;
	t->hw.hwINFO = info;
	if (is_iso) {
		// The page goes into hwCBP and the offset into the packet word: address 0x12345f00 gives
		// 0x12345000 and 0xef00.
		t->hw.hwCBP = u32(data) & ~0xfffu;
		t->hw.hwPSW[0] = u16((data & 0x0fff) | 0xe000);
		priv->ed->last_iso = u16(info & 0xffff);
	} else {
		t->hw.hwCBP = u32(data);
	}
	t->hw.hwBE = data ? u32(data + len - 1) : 0;
	t->hw.hwNextTD = u32(dummy->td_dma);
	list_add_tail(&t->td_list, &t->ed->td_list);
	unsigned hash = TD_HASH_FUNC(t->td_dma);
	t->td_hash = ohci->td_hash[hash];
	ohci->td_hash[hash] = t;
	ohci_wmb();
	t->ed->hw.hwTailP = t->hw.hwNextTD;
}

void td_submit_urb(ohci_hcd *ohci, urb *u)
{
	usb_hcd *hcd = ohci_to_hcd(ohci);
	auto *priv = static_cast<urb_priv *>(u->hcpriv);
	unsigned pipe = u->pipe;
	bool is_out = usb_pipeout(pipe);
	unsigned epnum = usb_pipeendpoint(pipe);
	u32 data_len = u->transfer_buffer_length;
	int cnt = 0;
	bool periodic = false;

	/* A reset endpoint starts with DATA0; the controller keeps the toggle afterwards. */
	if (!usb_gettoggle(u->dev, epnum, is_out)) {
		usb_settoggle(u->dev, epnum, is_out, 1);
		priv->ed->hw.hwHeadP &= ~ED_C;
	}
	list_add(&priv->pending, &ohci->pending);
	dma_addr_t data = data_len ? u->transfer_dma : 0;

	switch (priv->ed->type) {
	case PIPE_INTERRUPT:
		periodic = hcd->self.bandwidth_int_reqs++ == 0 && hcd->self.bandwidth_isoc_reqs == 0;
		[[fallthrough]];
	case PIPE_BULK: {
		u32 info = TD_CC | (is_out ? TD_DP_OUT : TD_DP_IN);
		// 10000 bytes become TDs of 4096, 4096 and 1808. The last piece, which may be empty, is
		// left for the call after the loop.
		while (data_len > TD_BYTES) {
			td_fill(ohci, info, data, TD_BYTES, u, cnt);
			data += TD_BYTES;
			data_len -= TD_BYTES;
			cnt++;
		}
		// TD_R lets a short packet pass without a halt. The earlier TDs lack it, so a short read
		// there stops the ED before the rest of the URB runs.
		if (!(u->transfer_flags & URB_SHORT_NOT_OK))
			info |= TD_R;
		td_fill(ohci, info, data, data_len, u, cnt);
		cnt++;
		if ((u->transfer_flags & URB_ZERO_PACKET) && cnt < priv->length) {
			td_fill(ohci, info, 0, 0, u, cnt);
			cnt++;
		}
		if (priv->ed->type == PIPE_BULK) {
			ohci_wmb();
			// The controller drops this flag when it finds the bulk list empty, so new work has to
			// raise it again.
			ohci_writel(ohci, OHCI_BLF, OHCI_CMDSTATUS);
		}
		break;
	}
	case PIPE_CONTROL: {
		td_fill(ohci, TD_CC | TD_DP_SETUP | TD_T_DATA0, u->setup_dma, 8, u, cnt++);
		if (data_len > 0)
			td_fill(ohci, TD_CC | TD_R | TD_T_DATA1 | (is_out ? TD_DP_OUT : TD_DP_IN), data, data_len, u, cnt++);
		// The status stage runs against the data stage, and is IN when there was no data.
		u32 info = (is_out || data_len == 0) ? TD_CC | TD_DP_IN | TD_T_DATA1 : TD_CC | TD_DP_OUT | TD_T_DATA1;
		td_fill(ohci, info, data, 0, u, cnt++);
		ohci_wmb();
		ohci_writel(ohci, OHCI_CLF, OHCI_CMDSTATUS);
		break;
	}
	case PIPE_ISOCHRONOUS:
		// Starts at td_cnt because ohci_urb_enqueue has already counted the packets whose frame
		// has passed. Their TDs are freed unused with the URB's record.
		for (cnt = priv->td_cnt; cnt < u->number_of_packets; cnt++) {
			u32 frame = u32(u->start_frame + cnt * u->interval) & 0xffff;
			td_fill(ohci, TD_CC | TD_ISO | frame, data + u->iso_frame_desc[cnt].offset,
				u->iso_frame_desc[cnt].length, u, cnt);
		}
		periodic = hcd->self.bandwidth_isoc_reqs++ == 0 && hcd->self.bandwidth_int_reqs == 0;
		break;
	}
	// The first periodic URB switches both lists on; finish_urb switches them off when both counts
	// are back at 0.
	if (periodic) {
		ohci_wmb();
		ohci->hc_control |= OHCI_CTRL_PLE | OHCI_CTRL_IE;
		ohci_writel(ohci, ohci->hc_control, OHCI_CONTROL);
	}
}

/* Takes a TD off its ED and adds what it moved to its URB; the status it ended with. */
int td_done(urb *u, ohci_td *t)
{
	u32 info = t->hw.hwINFO;
	int status = -EINPROGRESS;
	// Leaves the TD linked to itself, so that list_empty on it later tells that it has been taken
	// off.
	list_del_init(&t->td_list);
	if (info & TD_ISO) {
		u16 psw = t->hw.hwPSW[0];
		/* A condition code still set: the controller never reached it. */
		if (info & TD_CC)
			return status;
		unsigned cc = PSW_CC(psw);
		u32 dlen;
		if (usb_pipeout(u->pipe)) {
			dlen = u->iso_frame_desc[t->index].length;
		} else {
			if (cc == TD_DATAUNDERRUN)
				cc = TD_CC_NOERROR;
			dlen = psw & 0x3ff;
		}
		u->actual_length += dlen;
		u->iso_frame_desc[t->index].actual_length = dlen;
		u->iso_frame_desc[t->index].status = cc_to_error(cc);
		return status;
	}
	unsigned cc = TD_CC_GET(info);
	if (cc == TD_DATAUNDERRUN && !(u->transfer_flags & URB_SHORT_NOT_OK))
		cc = TD_CC_NOERROR;
	// Codes 0xe and 0xf are not errors but a TD the controller did not finish. The status stays
	// -EINPROGRESS, which finish_urb reports as 0.
	if (cc != TD_CC_NOERROR && cc < 0xe)
		status = cc_to_error(cc);
	u32 be = t->hw.hwBE;
	// Setup bytes and empty TDs do not count. A hwCBP of 0 means the whole buffer moved; otherwise
	// it is the next address, so a TD that began at 0x1000 and stopped at 0x1240 moved 576 bytes.
	if ((usb_pipetype(u->pipe) != PIPE_CONTROL || t->index != 0) && be != 0) {
		if (t->hw.hwCBP == 0)
			u->actual_length += be - u32(t->data_dma) + 1;
		else
			u->actual_length += t->hw.hwCBP - u32(t->data_dma);
	}
	return status;
}

ohci_td *first_td(ohci_ed *e) { return list_empty(&e->td_list) ? nullptr : list_first_entry(&e->td_list, ohci_td, td_list); }

/* After a fault the controller halted the ED: the URB's other TDs go too. */
void ed_halted(ohci_hcd *ohci, ohci_td *t, unsigned cc)
{
	(void)ohci;
	(void)cc;
	urb *u = t->u;
	auto *priv = static_cast<urb_priv *>(u->hcpriv);
	ohci_ed *e = t->ed;
	// The toggle shares a word with the head pointer and would be lost when the loop below
	// rewrites it.
	u32 toggle = e->hw.hwHeadP & ED_C;
	// Skip is set before the halt is cleared, or the controller would run the next TD before the
	// fault is reported. takeback_td lifts it.
	e->hw.hwINFO |= ED_SKIP;
	ohci_wmb();
	e->hw.hwHeadP &= ~ED_H;
	list_head *pos = t->td_list.next;
	while (pos != &e->td_list) {
		ohci_td *next = list_entry(pos, ohci_td, td_list);
		if (next->u != u)
			break;
		pos = pos->next;
		list_del_init(&next->td_list);
		priv->td_cnt++;
		e->hw.hwHeadP = next->hw.hwNextTD | toggle;
	}
}

void takeback_td(ohci_hcd *ohci, ohci_td *t)
{
	urb *u = t->u;
	auto *priv = static_cast<urb_priv *>(u->hcpriv);
	ohci_ed *e = t->ed;
	int status = td_done(u, t);
	// The status handed on is that of the TD completing the count. When a control URB's data stage
	// stalls, ed_halted has counted the status TD (1), the setup TD makes 2 and the stalled one 3,
	// so the URB ends with -EPIPE.
	priv->td_cnt++;
	if (priv->td_cnt >= priv->length)
		finish_urb(ohci, u, status);
	// An ED with nothing queued leaves the schedule. If a URB arrives before the removal is
	// through, finish_removals schedules it again.
	if (list_empty(&e->td_list)) {
		if (e->state == ED_OPER)
			start_ed_unlink(ohci, e);
	} else if ((e->hw.hwINFO & (ED_SKIP | ED_DEQUEUE)) == ED_SKIP) {
		// Skip without dequeue marks an ED stopped by a fault. If its next TD is on the done list
		// too, the restart waits until that one has been taken back.
		ohci_td *first = first_td(e);
		if (!(first->hw.hwINFO & TD_DONE)) {
			e->hw.hwINFO &= ~ED_SKIP;
			ohci_wmb();
			if (e->type == PIPE_CONTROL)
				ohci_writel(ohci, OHCI_CLF, OHCI_CMDSTATUS);
			else if (e->type == PIPE_BULK)
				ohci_writel(ohci, OHCI_BLF, OHCI_CMDSTATUS);
		}
	}
}

/* The done list, newest first as the controller wrote it, reversed. */
ohci_td *dl_reverse_done_list(ohci_hcd *ohci)
{
	u32 td_dma = ohci->hcca->done_head;
	// Zeroed once read, so that the same list is not taken a second time.
	ohci->hcca->done_head = 0;
	ohci_wmb();
	ohci_td *rev = nullptr;
	while (td_dma) {
		ohci_td *t = dma_to_td(ohci, td_dma);
		/* One retired already: the chain runs back on itself, and would never end. */
		if (!t || (t->hw.hwINFO & TD_DONE)) {
			pr_err("ohci_hcd: bad entry %8x\n", td_dma);
			break;
		}
		t->hw.hwINFO |= TD_DONE;
		unsigned cc = TD_CC_GET(t->hw.hwINFO);
		if (cc != TD_CC_NOERROR && (t->ed->hw.hwHeadP & ED_H))
			ed_halted(ohci, t, cc);
		t->next_dl_td = rev;
		rev = t;
		td_dma = t->hw.hwNextTD;
	}
	return rev;
}

} // namespace

// Memory is gathered before the lock, since mem_flags may allow sleeping; the controller's state
// is then checked under the lock. A failure from there on frees the URB's record and TDs, while
// the ED stays with its endpoint.
int ohci_urb_enqueue(usb_hcd *hcd, urb *u, gfp_t mem_flags)
{
	ohci_hcd *ohci = hcd_to_ohci(hcd);
	unsigned pipe = u->pipe;
	unsigned long flags = local_irq_save();
	ohci_ed *e = ed_get(ohci, u->ep, u->dev, pipe, u->interval);
	local_irq_restore(flags);
	if (!e)
		return -ENOMEM;

	unsigned size = 0;
	switch (e->type) {
	case PIPE_CONTROL:
		if (u->transfer_buffer_length > TD_BYTES)
			return -EMSGSIZE;
		size = 2 + (u->transfer_buffer_length ? 1 : 0);
		break;
	case PIPE_ISOCHRONOUS:
		size = unsigned(u->number_of_packets);
		break;
	default:
		// 8192 bytes need 2 TDs, and a third for the closing empty packet when URB_ZERO_PACKET is
		// set and packets are 64 bytes. An empty transfer still needs one.
		size = u->transfer_buffer_length / TD_BYTES + (u->transfer_buffer_length % TD_BYTES ? 1 : 0);
		if (size == 0)
			size = 1;
		else if ((u->transfer_flags & URB_ZERO_PACKET) && usb_maxpacket(u->dev, pipe) &&
			 u->transfer_buffer_length % usb_maxpacket(u->dev, pipe) == 0)
			size++;
		break;
	}

	auto *priv = static_cast<urb_priv *>(kmalloc(sizeof(urb_priv) + size * sizeof(ohci_td *), mem_flags | __GFP_ZERO));
	if (!priv)
		return -ENOMEM;
	INIT_LIST_HEAD(&priv->pending);
	priv->length = u16(size);
	priv->ed = e;
	for (unsigned i = 0; i < size; i++) {
		priv->tds[i] = td_alloc(ohci, mem_flags);
		if (!priv->tds[i]) {
			urb_free_priv(ohci, priv);
			return -ENOMEM;
		}
	}

	flags = local_irq_save();
	int retval;
	if (!HCD_HW_ACCESSIBLE(hcd) || !rh_running(ohci)) {
		retval = -ENODEV;
		goto fail;
	}
	retval = usb_hcd_link_urb_to_ep(hcd, u);
	if (retval)
		goto fail;

	if (e->state == ED_IDLE) {
		retval = ed_schedule(ohci, e);
		if (retval < 0) {
			usb_hcd_unlink_urb_from_ep(hcd, u);
			goto fail;
		}
		if (e->type == PIPE_ISOCHRONOUS) {
			u16 frame = ohci_frame_no(ohci);
			unsigned ahead = e->interval > 8 ? e->interval : 8;
			// Starts at least 8 frames or one interval ahead, rounded down to the interval, then
			// moved onto the branch. Frame 100, interval 8 and branch 3 give 108, 104 and 107.
			// This needs an interval that is a power of two.
			frame = u16((frame + ahead) & ~(e->interval - 1u));
			frame |= e->branch;
			u->start_frame = frame;
			e->last_iso = u16(frame - e->interval);
		}
	} else if (e->type == PIPE_ISOCHRONOUS) {
		// The stream goes on one interval after its last packet, unless that frame is already
		// behind the next one. The signed 16-bit difference keeps the test right across a wrap.
		u16 next = u16(ohci_frame_no(ohci) + 1);
		u16 frame = u16(e->last_iso + e->interval);
		if (s16(u16(frame - next)) < 0) {
			if (u->transfer_flags & URB_ISO_ASAP) {
				// Rounds the delay up to whole intervals, so the branch is kept: from frame 100
				// with interval 8 and next 117, 17 becomes 24 and the start is 124.
				frame = u16(frame + ((next - frame + e->interval - 1) & -int(e->interval)));
			} else {
				u16 last = u16(frame + e->interval * (u->number_of_packets - 1));
				if (s16(u16(last - next)) < 0) {
					usb_hcd_unlink_urb_from_ep(hcd, u);
					retval = -EXDEV;
					goto fail;
				}
				/* Only the packets still in time are queued. */
				u16 late = u16(next - frame);
				// Counts late packets as done. With frame 100, interval 8 and next 117, those due
				// at 100, 108 and 116 are dropped: (17 + 7) / 8 = 3.
				priv->td_cnt = u16((late + e->interval - 1) / e->interval);
			}
		}
		u->start_frame = frame;
	}

	u->hcpriv = priv;
	td_submit_urb(ohci, u);
	local_irq_restore(flags);
	return 0;

fail:
	urb_free_priv(ohci, priv);
	local_irq_restore(flags);
	return retval;
}

int ohci_urb_dequeue(usb_hcd *hcd, urb *u, int status)
{
	ohci_hcd *ohci = hcd_to_ohci(hcd);
	unsigned long flags = local_irq_save();
	// finish_urb restores this state around the give-back, so it has to be current before that can
	// be called.
	ohci->lock_flags = flags;
	int rc = usb_hcd_check_unlink_urb(hcd, u, status);
	if (rc == 0) {
		auto *priv = static_cast<urb_priv *>(u->hcpriv);
		if (rh_running(ohci)) {
			/* Given back once the controller no longer sees the ED. */
			if (priv && priv->ed->state == ED_OPER)
				start_ed_unlink(ohci, priv->ed);
		} else if (priv) {
			finish_urb(ohci, u, status);
		}
	}
	local_irq_restore(flags);
	return rc;
}

namespace {

/* forced: an ED whose removal timed out, taken off whatever the controller last showed of it. */
void finish_removals(ohci_hcd *ohci, u16 tick, const ohci_ed *forced)
{
	bool running = rh_running(ohci);
rescan_all:
	for (ohci_ed **last = &ohci->ed_rm_list; *last;) {
		ohci_ed *e = *last;
		if (running && e != forced) {
			// Too early: the controller may still hold the ED. The difference survives a wrap:
			// tick 2 against e->tick 65535 gives 3, so that ED is due.
			if (s16(u16(tick - e->tick)) < 0) {
				last = &e->ed_next;
				continue;
			}
			ohci_td *head = first_td(e);
			if (head && head->td_dma != (e->hw.hwHeadP & ~0xfu)) {
				/* The done list still has TDs of it. */
				last = &e->ed_next;
				continue;
			}
		}
		*last = e->ed_next;
		e->ed_next = nullptr;
		bool completed = false;

	rescan_this:
		{
			// Points at the word through which the controller would reach the current TD: the ED's
			// head, or the hwNextTD of the last TD kept. The low four bits are preserved because
			// the head word holds the halt and toggle flags there.
			u32 *prev = &e->hw.hwHeadP;
			list_head *pos = e->td_list.next;
			while (pos != &e->td_list) {
				ohci_td *t = list_entry(pos, ohci_td, td_list);
				pos = pos->next;
				urb *u = t->u;
				auto *priv = static_cast<urb_priv *>(u->hcpriv);
				if (!u->unlinked) {
					prev = &t->hw.hwNextTD;
					continue;
				}
				*prev = t->hw.hwNextTD | (*prev & 0xfu);
				u32 toggle = t->hw.hwINFO & TD_T;
				if (toggle == TD_T_DATA0)
					e->hw.hwHeadP &= ~ED_C;
				else if (toggle == TD_T_DATA1)
					e->hw.hwHeadP |= ED_C;
				td_done(u, t);
				priv->td_cnt++;
				if (priv->td_cnt >= priv->length) {
					finish_urb(ohci, u, 0);
					completed = true;
					// The completion ran with the lock dropped and may have changed this list, so
					// pos and prev cannot be used again.
					if (!list_empty(&e->td_list))
						goto rescan_this;
					break;
				}
			}
		}

		// The state stays ED_UNLINK while completions run, so a URB they submit is queued but does
		// not schedule the ED. With the ED clean, ed_schedule below picks such work up.
		e->state = ED_IDLE;
		e->hw.hwHeadP &= ~ED_H;
		e->hw.hwNextED = 0;
		ohci_wmb();
		e->hw.hwINFO &= ~(ED_SKIP | ED_DEQUEUE);
		if (!list_empty(&e->td_list) && running)
			ed_schedule(ohci, e);
		if (completed)
			goto rescan_all;
		last = &ohci->ed_rm_list;
	}

	// Restarts the lists that ed_schedule left off during removals. The current pointer is zeroed
	// so that the controller begins at the head.
	if (running && !ohci->ed_rm_list) {
		u32 command = 0, control = 0;
		if (ohci->ed_controltail) {
			command |= OHCI_CLF;
			if (!(ohci->hc_control & OHCI_CTRL_CLE)) {
				control |= OHCI_CTRL_CLE;
				ohci_writel(ohci, 0, OHCI_ED_CONTROLCURRENT);
			}
		}
		if (ohci->ed_bulktail) {
			command |= OHCI_BLF;
			if (!(ohci->hc_control & OHCI_CTRL_BLE)) {
				control |= OHCI_CTRL_BLE;
				ohci_writel(ohci, 0, OHCI_ED_BULKCURRENT);
			}
		}
		if (control) {
			ohci->hc_control |= control;
			ohci_writel(ohci, ohci->hc_control, OHCI_CONTROL);
		}
		if (command)
			ohci_writel(ohci, command, OHCI_CMDSTATUS);
	}
}

} // namespace

void finish_unlinks(ohci_hcd *ohci, u16 tick) { finish_removals(ohci, tick, nullptr); }

void ohci_work_done(ohci_hcd *ohci)
{
	ohci_td *t = dl_reverse_done_list(ohci);
	while (t) {
		// Read first, because taking t back can free it along with its URB.
		ohci_td *next = t->next_dl_td;
		ohci_ed *e = t->ed;
		/* The controller retires an ED's TDs in order: those ahead of it are done too. */
		for (ohci_td *first; (first = first_td(e)) && first != t;)
			takeback_td(ohci, first);
		/* Unless its URB's halt already took it back. */
		if (!list_empty(&t->td_list))
			takeback_td(ohci, t);
		t = next;
	}
}

void ohci_endpoint_disable(usb_hcd *hcd, usb_host_endpoint *ep)
{
	ohci_hcd *ohci = hcd_to_ohci(hcd);
	auto *e = static_cast<ohci_ed *>(ep->hcpriv);
	if (!e)
		return;
	unsigned limit = 1000;
	unsigned long flags;
rescan:
	flags = local_irq_save();
	ohci->lock_flags = flags;
	// A stopped controller has no frames to wait for, and finish_removals then skips the tick and
	// head checks.
	if (!rh_running(ohci)) {
		e->state = ED_IDLE;
		finish_unlinks(ohci, 0);
	}
look:
	switch (e->state) {
	case ED_UNLINK:
		// A thousand sleeps of at least 1 ms pass before the wait is given up.
		if (limit-- == 0) {
			pr_warn("ohci_hcd: ED unlink timeout\n");
			/*
			 * Off the schedule for a thousand frames, the controller no longer
			 * sees it: left on the removal list, it would be freed while listed.
			 */
			e->state = ED_IDLE;
			finish_removals(ohci, 0, e);
			goto look;
		}
		local_irq_restore(flags);
		msleep(1);
		goto rescan;
	case ED_IDLE:
		// TDs still queued point back at this ED, so it is freed only when the list is empty;
		// otherwise it is reported and left allocated.
		if (list_empty(&e->td_list)) {
			td_free(ohci, e->dummy);
			ed_free(ohci, e);
			break;
		}
		[[fallthrough]];
	default:
		pr_err("ohci_hcd: leak ed %p (#%02x) state %d%s\n", static_cast<void *>(e),
		       ep->desc.bEndpointAddress, e->state, list_empty(&e->td_list) ? "" : " (has tds)");
		td_free(ohci, e->dummy);
		break;
	}
	ep->hcpriv = nullptr;
	local_irq_restore(flags);
}
