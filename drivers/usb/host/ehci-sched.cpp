/*
 * The EHCI periodic schedule: interrupt QHs placed in the frame lists
 * with their start and complete masks, a tree sorted by period; the
 * per-micro-frame time budget and transaction-translator collisions;
 * isochronous streams, whose URBs become iTDs (high speed) or siTDs
 * (full speed through a TT) at the head of the frames' lists.
 *
 * An isochronous descriptor is in its pool, on a URB's plan, in the
 * schedule (its stream's td_list), on its stream's free list, or cached
 * on the controller; cached ones go back to the pool no sooner than 2 ms
 * later, when the controller can no longer be caching them.
 */
#include <qarno/dmapool.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/usb/ehci.h>

namespace {

bool running(const ehci_hcd *ehci) { return ehci->rh_state == EHCI_RH_RUNNING; }

// shadow_next() hands out the address of a QH's qh_next as if it were an ehci_shadow, and
// skip_iso() callers use sprev->qh the other way round. Both work only while the union is exactly
// one pointer wide.
static_assert(sizeof(ehci_shadow) == sizeof(void *));

/* The software and hardware links that follow a periodic element of this kind (no FSTN is ever made). */
ehci_shadow *shadow_next(ehci_shadow here, u32 type)
{
	switch (type) {
	case Q_TYPE_QH: return reinterpret_cast<ehci_shadow *>(&here.qh->qh_next);
	case Q_TYPE_ITD: return &here.itd->itd_next;
	default: return &here.sitd->sitd_next;
	}
}

u32 *shadow_next_hw(ehci_shadow here, u32 type)
{
	switch (type) {
	case Q_TYPE_QH: return &here.qh->hw->hw_next;
	case Q_TYPE_ITD: return &here.itd->hw_next;
	default: return &here.sitd->hw_next;
	}
}

/* Moves prev and hw_p past the isochronous descriptors a frame's list begins with. */
void skip_iso(ehci_hcd *ehci, unsigned frame, ehci_shadow *&prev, u32 *&hw_p)
{
	prev = &ehci->frame_shadow[frame];
	hw_p = &ehci->periodic_table[frame];
	// An element does not say what kind it is; the type bits of the hardware link that leads to it
	// do. So prev and hw_p must advance as a pair: a step on one alone would make the next pass
	// read the wrong union member. On return both point at the links where a new isochronous
	// descriptor or the first QH belongs, which may be the empty end of the list.
	while (prev->ptr && Q_NEXT_TYPE(*hw_p) != Q_TYPE_QH) {
		u32 type = Q_NEXT_TYPE(*hw_p);
		ehci_shadow here = *prev;
		prev = shadow_next(here, type);
		hw_p = shadow_next_hw(here, type);
	}
}

// Counts the users of the periodic schedule, one for each linked interrupt QH and one for each
// isochronous URB. Only the first user does any work: it withdraws a pending delayed disable, so
// that an old timer cannot stop the schedule that is wanted again. Each call needs its matching
// disable_periodic().
void enable_periodic(ehci_hcd *ehci)
{
	if (ehci->periodic_count++)
		return;
	ehci->enabled_events &= ~(1u << EHCI_HRTIMER_DISABLE_PERIODIC);
	ehci_poll_PSS(ehci);
	turn_on_io_watchdog(ehci);
}

void disable_periodic(ehci_hcd *ehci)
{
	if (--ehci->periodic_count)
		return;
	ehci_poll_PSS(ehci);
}

/* Whether two full- or low-speed devices share a TT: one hub's, and the same port's when it has one per port. */
bool same_tt(usb_device *a, usb_device *b)
{
	if (!a->tt || a->tt != b->tt)
		return false;
	return !a->tt->multi || a->ttport == b->ttport;
}

// Walks the frames the new endpoint would use, frame, frame + period and so on, and fails if a
// full- or low-speed device on the same TT has splits in a micro-frame of uf_mask. The caller must
// pass a frame below period, or the earlier frames go unchecked. Period 0 is refused outright, as
// the loop could not advance.
bool tt_no_collision(ehci_hcd *ehci, unsigned period, usb_device *dev, unsigned frame, u32 uf_mask)
{
	if (period == 0)
		return false;
	for (; frame < ehci->periodic_size; frame += period) {
		ehci_shadow here = ehci->frame_shadow[frame];
		u32 type = Q_NEXT_TYPE(ehci->periodic_table[frame]);
		while (here.ptr) {
			u32 mask;
			usb_device *other;
			switch (type) {
			case Q_TYPE_ITD:
				type = Q_NEXT_TYPE(here.itd->hw_next);
				here = here.itd->itd_next;
				continue;
			case Q_TYPE_QH:
				other = here.qh->dev;
				/* The hub address and port share the word: only the split masks count. */
				mask = here.qh->hw->hw_info2 & (QH_SMASK | QH_CMASK);
				// Folds the complete-splits onto the start-splits, so the low byte shows each
				// micro-frame in which the QH occupies the TT. A QH with start mask 0x01 and
				// complete mask 0x0c has 0x0c01 here, whose low byte becomes 0x0d.
				mask |= mask >> 8;
				break;
			case Q_TYPE_SITD:
				other = here.sitd->stream->udev;
				mask = here.sitd->hw_uframe & 0xffff;
				mask |= mask >> 8;
				break;
			default:
				// An element of unknown kind has no link that can be followed, so the rest of the
				// frame cannot be judged and the slot counts as taken.
				return false;
			}
			if (other->speed != USB_SPEED_HIGH && same_tt(other, dev) && (mask & uf_mask))
				return false;
			u32 *hw = shadow_next_hw(here, type);
			here = *shadow_next(here, type);
			type = Q_NEXT_TYPE(*hw);
		}
	}
	return true;
}

int check_period(ehci_hcd *ehci, unsigned frame, unsigned uframe, unsigned period, unsigned usecs)
{
	if (uframe >= 8)
		return 0;
	// From here on usecs is the most a micro-frame may already carry. With a budget of 100 and a
	// request for 30, a micro-frame holding 70 still passes and one holding 71 does not.
	usecs = ehci->uframe_periodic_max - usecs;
	if (period == 0) {
		do {
			for (uframe = 0; uframe < 7; uframe++)
				if (periodic_usecs(ehci, frame, uframe) > usecs)
					return 0;
		} while ((frame += 1) < ehci->periodic_size);
	} else {
		do {
			if (periodic_usecs(ehci, frame, uframe) > usecs)
				return 0;
		} while ((frame += period) < ehci->periodic_size);
	}
	return 1;
}

// Tests one candidate slot and returns 0 if it fits. Budget is checked for the start-split, then
// the TT, then both complete-splits. c_maskp may have been written even when the result is
// -ENOSPC, so callers use it only after success.
int check_intr_schedule(ehci_hcd *ehci, unsigned frame, unsigned uframe, ehci_qh *qh, u32 *c_maskp)
{
	if (qh->c_usecs && uframe >= 6)
		return -ENOSPC;
	if (!check_period(ehci, frame, uframe, qh->period, qh->usecs))
		return -ENOSPC;
	if (!qh->c_usecs) {
		*c_maskp = 0;
		return 0;
	}
	// Two adjacent complete-splits begin gap_uf micro-frames after the start-split. For uframe 1
	// and gap_uf 2 the mask is 0x03 << 3 = 0x18, stored as 0x1800 for the QH; adding the start bit
	// gives 0x1a for the TT test.
	u32 mask = 0x03u << (uframe + qh->gap_uf);
	*c_maskp = (mask & 0xff) << 8;
	mask |= 1u << uframe;
	if (tt_no_collision(ehci, qh->period, qh->dev, frame, mask)) {
		// The later complete-split is tried first. check_period() refuses a micro-frame of 8 or
		// more, so this is also what keeps the pair from running out of the frame.
		if (!check_period(ehci, frame, uframe + qh->gap_uf + 1, qh->period, qh->c_usecs))
			return -ENOSPC;
		if (!check_period(ehci, frame, uframe + qh->gap_uf, qh->period, qh->c_usecs))
			return -ENOSPC;
		return 0;
	}
	return -ENOSPC;
}

// Puts the QH into each frame its period selects. A QH has a single qh_next, so its successor must
// be the same in all its frames; sorting by descending period ensures this, because whatever
// follows it recurs at least as often. In some frames the QH is already reachable through a shared
// element, and then nothing is written. Period 0 is linked into every frame, like period 1, but
// sorts last.
void qh_link_periodic(ehci_hcd *ehci, ehci_qh *qh)
{
	unsigned period = qh->period;
	usb_hcd *hcd = ehci_to_hcd(ehci);
	for (unsigned i = qh->start; i < ehci->periodic_size; i += period ? period : 1) {
		ehci_shadow *sprev;
		u32 *hw_p;
		skip_iso(ehci, i, sprev, hw_p);
		ehci_qh **prev = &sprev->qh;
		ehci_qh *here = *prev;
		/* Longer periods first: shorter ones are shared tails. */
		while (here) {
			if (qh == here || qh->period > here->period)
				break;
			prev = &here->qh_next;
			hw_p = &here->hw->hw_next;
			here = *prev;
		}
		if (qh != here) {
			qh->qh_next = here;
			if (here)
				qh->hw->hw_next = *hw_p;
			// The QH's own links must reach memory before the frame's list points at it, since the
			// controller may be walking that list and would otherwise follow a stale next pointer.
			ehci_wmb();
			*prev = qh;
			*hw_p = QH_NEXT(qh->qh_dma);
		}
	}
	qh->qh_state = QH_STATE_LINKED;
	qh->xacterrs = 0;
	// The account is in microseconds per frame: a periodic QH is averaged over its period, one of
	// period 0 is charged in all eight micro-frames. qh_unlink_periodic() must subtract by the
	// same formula.
	hcd->self.bandwidth_allocated += period ? (qh->usecs + qh->c_usecs) / period : qh->usecs * 8;
	list_add(&qh->intr_node, &ehci->intr_qh_list);
	++ehci->intr_count;
	enable_periodic(ehci);
}

// Takes the QH out of the lists but leaves its hw_next intact, so a controller that is standing on
// it can still walk on to the elements behind. end_unlink_intr() resets that link later, and also
// drops the counts taken by qh_link_periodic().
void qh_unlink_periodic(ehci_hcd *ehci, ehci_qh *qh)
{
	unsigned period = qh->period ? qh->period : 1;
	for (unsigned i = qh->start; i < ehci->periodic_size; i += period) {
		ehci_shadow *sprev;
		u32 *hw_p;
		skip_iso(ehci, i, sprev, hw_p);
		ehci_qh **prev = &sprev->qh;
		ehci_qh *here = *prev;
		while (here && here != qh) {
			prev = &here->qh_next;
			hw_p = &here->hw->hw_next;
			here = *prev;
		}
		// Not found is normal: removing the QH behind an element shared with an earlier frame has
		// already removed it from this one.
		if (!here)
			continue;
		*prev = qh->qh_next;
		*hw_p = qh->hw->hw_next;
	}
	ehci_to_hcd(ehci)->self.bandwidth_allocated -=
		qh->period ? (qh->usecs + qh->c_usecs) / qh->period : qh->usecs * 8;
	qh->qh_state = QH_STATE_UNLINK;
	qh->qh_next = nullptr;
	// scan_intr() may be in the middle of its walk with this QH as its next stop. Moving the
	// cursor on before list_del() keeps the walk on the list.
	if (ehci->qh_scan_next == qh)
		ehci->qh_scan_next = list_entry(qh->intr_node.next, ehci_qh, intr_node);
	list_del(&qh->intr_node);
}

// Chooses a slot and links the QH. An earlier slot, recognised by start being below period, is
// tried first with its old masks; only if it no longer fits is a new one searched. On failure the
// QH stays unlinked and the error is returned.
int qh_schedule(ehci_hcd *ehci, ehci_qh *qh)
{
	qh_refresh(ehci, qh);
	qh->hw->hw_next = EHCI_LIST_END;
	unsigned frame = qh->start;
	u32 c_mask = 0;
	int status;
	unsigned uframe = 0;
	if (frame < qh->period) {
		uframe = unsigned(__builtin_ffs(int(qh->hw->hw_info2 & QH_SMASK)) - 1);
		status = check_intr_schedule(ehci, frame, uframe, qh, &c_mask);
	} else {
		status = -ENOSPC;
	}
	if (status) {
		if (qh->period) {
			// Makes at most period attempts, each on the next frame of a counter shared by all
			// QHs, which spreads them over the frames. With period 8 and random_frame at 20, the
			// first try is 21 % 8 = frame 5. All eight micro-frames of that frame are tried before
			// moving on, and frame and uframe keep the values that succeeded.
			for (int i = qh->period; status && i > 0; --i) {
				frame = ++ehci->random_frame % qh->period;
				for (uframe = 0; uframe < 8; uframe++) {
					status = check_intr_schedule(ehci, frame, uframe, qh, &c_mask);
					if (status == 0)
						break;
				}
			}
		} else {
			frame = 0;
			uframe = 0;
			status = check_intr_schedule(ehci, 0, 0, qh, &c_mask);
		}
		if (status)
			return status;
		qh->start = u16(frame);
		qh->hw->hw_info2 &= ~(QH_CMASK | QH_SMASK);
		// Period 0 means a transaction in each micro-frame, hence the full start mask; otherwise a
		// single bit marks the chosen one.
		qh->hw->hw_info2 |= qh->period ? 1u << uframe : QH_SMASK;
		qh->hw->hw_info2 |= c_mask;
	}
	qh_link_periodic(ehci, qh);
	return 0;
}

// Finishes an unlink once the controller has let go of the QH: completions are collected, and if
// transfers are still queued the QH is put back into the schedule.
void end_unlink_intr(ehci_hcd *ehci, ehci_qh *qh)
{
	qh->qh_state = QH_STATE_IDLE;
	qh->hw->hw_next = EHCI_LIST_END;
	qh_completions(ehci, qh);
	if (!list_empty(&qh->qtd_list) && running(ehci)) {
		int rc = qh_schedule(ehci, qh);
		if (rc != 0)
			pr_err("can't reschedule qh %p, err %d\n", static_cast<void *>(qh), rc);
	}
	// The counts of the old link are dropped only now. A successful reschedule has already added
	// its own, so periodic_count does not touch zero in between and the schedule is not switched
	// off and on again.
	--ehci->intr_count;
	disable_periodic(ehci);
}

} // namespace

// Sums what the frame's list already charges to one micro-frame. QHs and siTDs hold start-splits
// in mask bits 0-7 and complete-splits in bits 8-15, so micro-frame 2 looks at bits 2 and 10. An
// iTD is charged its stream's full cost whenever the slot is in use, however short the packet;
// itd_complete() clears the slot and thereby ends the charge.
unsigned short periodic_usecs(ehci_hcd *ehci, unsigned frame, unsigned uframe)
{
	unsigned usecs = 0;
	ehci_shadow here = ehci->frame_shadow[frame];
	u32 type = Q_NEXT_TYPE(ehci->periodic_table[frame]);
	while (here.ptr) {
		switch (type) {
		case Q_TYPE_QH: {
			u32 info2 = here.qh->hw->hw_info2;
			if (info2 & (1u << uframe))
				usecs += here.qh->usecs;
			if (info2 & (1u << (8 + uframe)))
				usecs += here.qh->c_usecs;
			break;
		}
		case Q_TYPE_ITD:
			if (here.itd->hw_transaction[uframe])
				usecs += here.itd->stream->usecs;
			break;
		case Q_TYPE_SITD: {
			ehci_iso_stream *stream = here.sitd->stream;
			u32 masks = here.sitd->hw_uframe;
			/* An OUT start-split carries up to 188 bytes. */
			if (masks & (1u << uframe))
				usecs += (stream->bEndpointAddress & USB_DIR_IN) ? stream->usecs : 4;
			if (masks & (1u << (8 + uframe)))
				usecs += stream->c_usecs;
			break;
		}
		default:
			return u16(usecs);
		}
		u32 *hw = shadow_next_hw(here, type);
		here = *shadow_next(here, type);
		type = Q_NEXT_TYPE(*hw);
	}
	return u16(usecs);
}

// Queues an interrupt URB, placing its QH in the schedule if it is idle. qtd_list belongs to this
// function once called: on any error the qTDs are freed here, so the caller must not touch them
// again.
int intr_submit(ehci_hcd *ehci, urb *u, list_head *qtd_list, gfp_t)
{
	usb_hcd *hcd = ehci_to_hcd(ehci);
	int epnum = u->ep->desc.bEndpointAddress;
	int status;
	unsigned long flags = local_irq_save();
	if (!HCD_HW_ACCESSIBLE(hcd)) {
		status = -ESHUTDOWN;
		goto done_not_linked;
	}
	status = usb_hcd_link_urb_to_ep(hcd, u);
	if (status)
		goto done_not_linked;
	{
		LIST_HEAD(empty);
		// The first call passes an empty list just to obtain the endpoint's QH. The real qTDs are
		// appended after scheduling has succeeded, so a full schedule leaves nothing to take off
		// the QH again.
		ehci_qh *qh = qh_append_tds(ehci, u, &empty, epnum, &u->ep->hcpriv);
		if (!qh) {
			status = -ENOMEM;
			goto done;
		}
		if (qh->qh_state == QH_STATE_IDLE) {
			status = qh_schedule(ehci, qh);
			if (status)
				goto done;
		}
		qh_append_tds(ehci, u, qtd_list, epnum, &u->ep->hcpriv);
		hcd->self.bandwidth_int_reqs++;
	}
done:
	if (status)
		usb_hcd_unlink_urb_from_ep(hcd, u);
done_not_linked:
	local_irq_restore(flags);
	if (status)
		qtd_list_free(ehci, qtd_list);
	return status;
}

void start_unlink_intr(ehci_hcd *ehci, ehci_qh *qh)
{
	// A QH that is being completed cannot be unlinked underneath qh_completions(); needs_rescan
	// asks scan_intr() to do it afterwards. In any other state there is nothing linked to remove.
	if (qh->qh_state != QH_STATE_LINKED) {
		if (qh->qh_state == QH_STATE_COMPLETING)
			qh->needs_rescan = 1;
		return;
	}
	qh_unlink_periodic(ehci, qh);
	ehci_wmb();
	// The stamp tells ehci_handle_intr_unlinks() whether a QH has waited a full timer round. Say A
	// is stamped 5 and starts the timer, which moves the cycle to 6; B then arrives and is stamped
	// 6. When the timer fires A is finished, B equals the current cycle and waits, and the cycle
	// becomes 7 for the next round.
	qh->unlink_cycle = ehci->intr_unlink_cycle;
	if (ehci->intr_unlink)
		ehci->intr_unlink_last->unlink_next = qh;
	else
		ehci->intr_unlink = qh;
	ehci->intr_unlink_last = qh;
	qh->unlink_next = nullptr;
	// The handler is already looping over this list, perhaps calling here through a completion. It
	// will see the new entry itself, so neither recursion nor a second timer is needed.
	if (ehci->intr_unlinking)
		return;
	if (!running(ehci)) {
		ehci_handle_intr_unlinks(ehci);
	} else if (ehci->intr_unlink == qh) {
		ehci_enable_event(ehci, EHCI_HRTIMER_UNLINK_INTR, true);
		++ehci->intr_unlink_cycle;
	}
}

// Finishes waiting QHs from the oldest on. The list is in unlink order, so the first one that is
// too young ends the loop. When the controller is not running nobody can be caching them, and all
// are finished at once.
void ehci_handle_intr_unlinks(ehci_hcd *ehci)
{
	bool stopped = !running(ehci);
	ehci->intr_unlinking = 1;
	while (ehci->intr_unlink) {
		ehci_qh *qh = ehci->intr_unlink;
		/* Nine micro-frames after its unlink the controller no longer caches it. */
		if (!stopped && qh->unlink_cycle == ehci->intr_unlink_cycle)
			break;
		// The entry leaves the list before end_unlink_intr(), whose completions may append further
		// QHs to it.
		ehci->intr_unlink = qh->unlink_next;
		qh->unlink_next = nullptr;
		end_unlink_intr(ehci, qh);
	}
	if (ehci->intr_unlink) {
		ehci_enable_event(ehci, EHCI_HRTIMER_UNLINK_INTR, true);
		++ehci->intr_unlink_cycle;
	}
	ehci->intr_unlinking = 0;
}

// Visits each linked interrupt QH. The next stop is kept in qh_scan_next rather than in a local
// because completions may unlink that very QH, and qh_unlink_periodic() then corrects it. At the
// end it is computed from the list head itself and is no real QH; only its intr_node address is
// used.
void scan_intr(ehci_hcd *ehci)
{
	list_head *head = &ehci->intr_qh_list;
	for (list_head *p = head->next; p != head; p = &ehci->qh_scan_next->intr_node) {
		ehci_qh *qh = list_entry(p, ehci_qh, intr_node);
		ehci->qh_scan_next = list_entry(p->next, ehci_qh, intr_node);
		if (list_empty(&qh->qtd_list))
			continue;
	rescan:
		unsigned temp = qh_completions(ehci, qh);
		/* An emptied QH gives its frames and bandwidth back; the next URB links it again. */
		if (qh->needs_rescan || (list_empty(&qh->qtd_list) && qh->qh_state == QH_STATE_LINKED))
			start_unlink_intr(ehci, qh);
		else if (temp != 0)
			goto rescan;
	}
}

/*
 * Isochronous streams.
 */
namespace {

constexpr unsigned SCHEDULING_DELAY = 40; /* micro-frames between a new stream's submission and its start */

/* Microseconds a high-speed isochronous transaction of n bytes takes. */
unsigned hs_usecs_iso(unsigned n) { return unsigned((usb_calc_bus_time(USB_SPEED_HIGH, 0, 1, int(n)) + 500) / 1000); }

struct ehci_iso_packet {
	u64 bufp;
	u32 transaction; /* iTD transaction word, or siTD results word */
	u8 cross;        /* the packet's end (its buffer address + length) lies in the next page */
	u32 buf1;        /* siTD buffer pointer 1 */
};

// Carries a URB's prepared packets and descriptors from iso_submit() to the link functions through
// the URB's hcpriv. It lives no longer than the submission.
struct ehci_iso_sched {
	list_head td_list; /* descriptors prepared for the URB */
	unsigned span;     /* packets x interval, in the URB's units */
	ehci_iso_packet packet[];
};

void iso_stream_init(ehci_iso_stream *stream, urb *u)
{
	static const u8 smask_out[] = { 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f };
	usb_device *dev = u->dev;
	unsigned epnum = usb_pipeendpoint(u->pipe);
	bool is_input = usb_pipein(u->pipe);
	unsigned maxp = usb_endpoint_maxp(&u->ep->desc);
	if (dev->speed == USB_SPEED_HIGH) {
		// Bits 11-12 of the packet size give the extra transactions per micro-frame. A value of
		// 0x1400 yields multi 3 and a packet of 0x400 bytes. buf1 needs the size of a single
		// transaction, so maxp is multiplied only after that, and the time budget is taken for all
		// 3072 bytes.
		unsigned multi = 1 + ((maxp >> 11) & 3);
		stream->highspeed = 1;
		maxp &= 0x07ff;
		stream->buf0 = epnum << 8 | unsigned(dev->devnum);
		stream->buf1 = maxp | (is_input ? 1u << 11 : 0);
		stream->buf2 = multi;
		maxp *= multi;
		stream->usecs = u8(hs_usecs_iso(maxp));
		stream->bandwidth = stream->usecs * 8u / unsigned(u->interval);
	} else {
		maxp &= 0x07ff;
		u32 addr = unsigned(dev->ttport) << 24;
		if (usb_device *hub = tt_hub(dev))
			addr |= unsigned(hub->devnum) << 16;
		addr |= epnum << 8 | unsigned(dev->devnum);
		stream->usecs = u8(hs_usecs_iso(maxp));
		long think_time = dev->tt ? long(dev->tt->think_time) : 0;
		stream->tt_usecs =
			u16((think_time + usb_calc_bus_time(dev->speed, is_input, 1, int(maxp)) + 500) / 1000);
		// One high-speed split carries up to 188 bytes of full-speed data. For 192 bytes this is
		// (192 + 187) / 188 = 2: an OUT stream gets start mask 0x03, an IN stream 0x3c01, that is
		// one start-split and four complete-splits in micro-frames 2 to 5.
		unsigned hs_transfers = max(1u, (maxp + 187) / 188);
		if (is_input) {
			addr |= 1u << 31;
			stream->c_usecs = stream->usecs;
			stream->usecs = u8(hs_usecs_iso(1));
			/* One start-split, complete-splits from two micro-frames on. */
			stream->raw_mask = 1 | ((1u << (hs_transfers + 2)) - 1) << 10;
		} else {
			stream->raw_mask = smask_out[min(hs_transfers, 6u) - 1];
		}
		stream->bandwidth = (stream->usecs + stream->c_usecs) / (unsigned(u->interval) * 8);
		stream->address = addr;
	}
	stream->bEndpointAddress = u8(epnum | (is_input ? USB_DIR_IN : 0));
	stream->udev = dev;
	stream->ep = u->ep;
	stream->interval = u16(u->interval);
	stream->maxp = u16(maxp);
	stream->next_uframe = -1;
}

/* The endpoint's stream, made on its first isochronous URB; none when the endpoint has a QH or memory ran out. */
ehci_iso_stream *iso_stream_find(ehci_hcd *, urb *u)
{
	unsigned epnum = usb_pipeendpoint(u->pipe);
	usb_host_endpoint *ep = usb_pipein(u->pipe) ? u->dev->ep_in[epnum] : u->dev->ep_out[epnum];
	unsigned long flags = local_irq_save();
	auto *stream = static_cast<ehci_iso_stream *>(ep->hcpriv);
	// hcpriv holds either a QH or a stream, and hw tells them apart: a stream comes zeroed and
	// leaves it null, so a set hw means the endpoint already has a QH.
	if (stream && stream->hw) {
		stream = nullptr;
	} else if (!stream) {
		stream = static_cast<ehci_iso_stream *>(kmalloc(sizeof(*stream), GFP_ATOMIC | __GFP_ZERO));
		if (stream) {
			INIT_LIST_HEAD(&stream->td_list);
			INIT_LIST_HEAD(&stream->free_list);
			iso_stream_init(stream, u);
			ep->hcpriv = stream;
		}
	}
	local_irq_restore(flags);
	return stream;
}

/* A URB's plan, its packets checked; none when a packet lies outside the buffer, is longer than a siTD carries, or memory ran out. */
ehci_iso_sched *iso_sched_alloc(urb *u, gfp_t mem_flags, int *status)
{
	unsigned n = unsigned(u->number_of_packets);
	/* A siTD's length field is ten bits: a longer packet would go out as its low bits and be reported whole. */
	unsigned longest = u->dev->speed == USB_SPEED_HIGH ? ~0u : 0x3ffu;
	for (unsigned i = 0; i < n; i++) {
		const usb_iso_packet_descriptor &d = u->iso_frame_desc[i];
		*status = -EINVAL;
		// The offset is tested first so that the subtraction cannot wrap. In a 1000-byte buffer,
		// offset 900 with length 200 fails because only 100 bytes remain.
		if (d.offset > u->transfer_buffer_length || d.length > u->transfer_buffer_length - d.offset)
			return nullptr;
		*status = -EMSGSIZE;
		if (d.length > longest)
			return nullptr;
	}
	*status = -ENOMEM;
	auto *sched = static_cast<ehci_iso_sched *>(
		kmalloc(sizeof(ehci_iso_sched) + n * sizeof(ehci_iso_packet), mem_flags | __GFP_ZERO));
	if (sched)
		INIT_LIST_HEAD(&sched->td_list);
	return sched;
}

// Hands unused descriptors back to the stream before freeing the plan. The caller keeps interrupts
// off, since the stream's free list is shared. A null plan is accepted.
void iso_sched_free(ehci_iso_stream *stream, ehci_iso_sched *sched)
{
	if (!sched)
		return;
	list_splice_tail_init(&sched->td_list, &stream->free_list);
	kfree(sched);
}

void itd_sched_init(ehci_iso_sched *sched, ehci_iso_stream *stream, urb *u)
{
	dma_addr_t dma = u->transfer_dma;
	sched->span = unsigned(u->number_of_packets) * stream->interval;
	for (int i = 0; i < u->number_of_packets; i++) {
		ehci_iso_packet *p = &sched->packet[i];
		unsigned length = u->iso_frame_desc[i].length;
		dma_addr_t buf = dma + u->iso_frame_desc[i].offset;
		// The transaction word keeps only the offset within the page; the page itself goes into a
		// buffer pointer chosen in itd_patch(). Only the last packet asks for an interrupt, and
		// not even that one if the URB declines it.
		p->transaction = EHCI_ISOC_ACTIVE | (u32(buf) & 0x0fff) | length << 16;
		if (i + 1 == u->number_of_packets && !(u->transfer_flags & URB_NO_INTERRUPT))
			p->transaction |= EHCI_ITD_IOC;
		p->bufp = buf;
		/* Ending exactly at a page end counts: the next packet starts in the next page, whose pointer it needs. */
		p->cross = (buf & ~dma_addr_t(0x0fff)) != ((buf + length) & ~dma_addr_t(0x0fff));
	}
}

void sitd_sched_init(ehci_iso_sched *sched, ehci_iso_stream *stream, urb *u)
{
	dma_addr_t dma = u->transfer_dma;
	sched->span = unsigned(u->number_of_packets) * stream->interval;
	for (int i = 0; i < u->number_of_packets; i++) {
		ehci_iso_packet *p = &sched->packet[i];
		unsigned length = u->iso_frame_desc[i].length & 0x03ff;
		dma_addr_t buf = dma + u->iso_frame_desc[i].offset;
		p->transaction = SITD_STS_ACTIVE | length << 16;
		if (i + 1 == u->number_of_packets && !(u->transfer_flags & URB_NO_INTERRUPT))
			p->transaction |= SITD_IOC;
		p->bufp = buf;
		// The second pointer names the page in which the packet ends. At most 1023 bytes are
		// carried, so a packet touches no more than two pages. Its low bits are free for the split
		// count: 400 OUT bytes need (400 + 187) / 188 = 3 start-splits.
		p->buf1 = u32(buf + length) & ~0x0fffu;
		if (!(stream->bEndpointAddress & USB_DIR_IN)) {
			/* OUT: how many start-splits carry it, the first one marked. */
			unsigned count = (length + 187) / 188;
			if (count > 1)
				count |= SITD_ATTR_BEGIN;
			p->buf1 |= count;
		}
	}
}

/*
 * One descriptor for a plan: the head of the stream's free list, or one
 * from the pool with the lock dropped; one reused in the frame being
 * scanned may still be cached by the controller, so it is left there.
 */
list_head *td_node(ehci_itd *td) { return &td->itd_list; }
list_head *td_node(ehci_sitd *td) { return &td->sitd_list; }
dma_addr_t &td_dma(ehci_itd *td) { return td->itd_dma; }
dma_addr_t &td_dma(ehci_sitd *td) { return td->sitd_dma; }
void td_of(list_head *node, ehci_itd **td) { *td = list_entry(node, ehci_itd, itd_list); }
void td_of(list_head *node, ehci_sitd **td) { *td = list_entry(node, ehci_sitd, sitd_list); }

template <typename TD>
list_head *iso_td_take(ehci_hcd *ehci, ehci_iso_stream *stream, dma_pool *pool, gfp_t mem_flags, unsigned long *flags)
{
	TD *td = nullptr;
	dma_addr_t dma;
	if (!list_empty(&stream->free_list)) {
		td_of(stream->free_list.next, &td);
		if (td->frame == ehci->now_frame)
			td = nullptr;
		else
			list_del(td_node(td));
	}
	if (td) {
		dma = td_dma(td);
	} else {
		// The allocation may sleep, depending on mem_flags, so interrupts must be back on. Callers
		// have to assume that the stream's lists changed meanwhile; the saved flags are replaced
		// through the pointer.
		local_irq_restore(*flags);
		td = static_cast<TD *>(dma_pool_alloc(pool, mem_flags, &dma));
		*flags = local_irq_save();
		if (!td)
			return nullptr;
	}
	// A reused descriptor still holds old hardware words, hence the wipe. Its bus address would be
	// lost with them, so it was saved in dma above. The frame is set to a value meaning none, so
	// that it does not pass for one linked in the frame being scanned.
	memset(td, 0, sizeof(*td));
	td_dma(td) = dma;
	td->frame = EHCI_ISO_NO_FRAME;
	return td_node(td);
}

// Collects count descriptors for the plan. On failure those already taken go to the stream's free
// list and the plan is left empty, so the caller need only free the plan itself.
int iso_sched_fill(ehci_hcd *ehci, ehci_iso_stream *stream, ehci_iso_sched *sched, unsigned count, gfp_t mem_flags)
{
	unsigned long flags = local_irq_save();
	for (unsigned i = 0; i < count; i++) {
		list_head *node = stream->highspeed
			? iso_td_take<ehci_itd>(ehci, stream, ehci->itd_pool, mem_flags, &flags)
			: iso_td_take<ehci_sitd>(ehci, stream, ehci->sitd_pool, mem_flags, &flags);
		if (!node) {
			list_splice_tail_init(&sched->td_list, &stream->free_list);
			local_irq_restore(flags);
			return -ENOMEM;
		}
		list_add_tail(node, &sched->td_list);
	}
	local_irq_restore(flags);
	return 0;
}

/* Whether a high-speed stream fits at this micro-frame and every period after it. */
bool itd_slot_ok(ehci_hcd *ehci, ehci_iso_stream *stream, unsigned uframe, unsigned period)
{
	unsigned mod = ehci->periodic_size << 3;
	unsigned limit = ehci->uframe_periodic_max - stream->usecs;
	// Reducing to the first occurrence within a period makes the loop cover the whole ring:
	// micro-frame 43 with period 8 is checked at 3, 11, 19 and so on.
	for (uframe %= period; uframe < mod; uframe += period)
		if (periodic_usecs(ehci, uframe >> 3, uframe & 7) > limit)
			return false;
	return true;
}

/* Whether a full-speed stream's splits fit from this micro-frame on, its TT free; the masks placed there. */
bool sitd_slot_ok(ehci_hcd *ehci, ehci_iso_stream *stream, unsigned uframe, unsigned period, u32 *masks)
{
	unsigned uf = uframe & 7;
	// The 16-bit mask moves as a whole. 0x3c01 shifted by 2 is 0xf004 and still fits, shifted by 3
	// it is 0x1e008, whose last complete-split would fall outside the frame.
	u32 mask = u32(stream->raw_mask) << uf;
	/* The start-splits stay in their byte, and nothing passes micro-frame 7. */
	if (mask & ~0xffffu || ((stream->raw_mask & 0xffu) << uf) & ~0xffu)
		return false;
	unsigned frame = (uframe % period) >> 3;
	unsigned fperiod = period >> 3;
	if (!tt_no_collision(ehci, fperiod, stream->udev, frame, mask))
		return false;
	unsigned s_limit = ehci->uframe_periodic_max - stream->usecs;
	unsigned c_limit = ehci->uframe_periodic_max - stream->c_usecs;
	bool is_in = stream->bEndpointAddress & USB_DIR_IN;
	for (; frame < ehci->periodic_size; frame += fperiod) {
		for (unsigned b = 0; b < 8; b++) {
			if ((mask & (1u << b)) && periodic_usecs(ehci, frame, b) > s_limit)
				return false;
			if (is_in && (mask & (0x100u << b)) && periodic_usecs(ehci, frame, b) > c_limit)
				return false;
		}
	}
	*masks = mask;
	return true;
}

// Picks the first micro-frame of a URB. Positions are kept as distances from base, so that
// comparisons stay valid when the ring wraps; base is added back only at the end. On success
// next_uframe holds the start for the link functions, while errors leave it as it was.
int iso_stream_schedule(ehci_hcd *ehci, urb *u, ehci_iso_stream *stream)
{
	auto *sched = static_cast<ehci_iso_sched *>(u->hcpriv);
	unsigned mod = ehci->periodic_size << 3;
	unsigned period = unsigned(u->interval);
	unsigned span = sched->span;
	if (!stream->highspeed) {
		period <<= 3;
		span <<= 3;
	}
	unsigned now = ehci_op_read(ehci, EHCI_FRINDEX) % mod;
	unsigned start, base;
	if (!list_empty(&stream->td_list)) {
		/* It continues where it is, unless that is behind what the controller may have cached. */
		unsigned next = ehci->iso_threshold ? now + ehci->iso_threshold : (now + 9) & ~7u;
		base = ehci->last_iso_frame << 3;
		next = (next - base) % mod;
		start = (unsigned(stream->next_uframe) + mod - base) % mod;
		// The stream still has descriptors at or after base, so its next slot normally lies at
		// least one period beyond. A smaller distance means that it has gone round the whole ring
		// and caught up with them.
		if (start < period)
			return -ENOSPC; /* the schedule is full */
		if (start < next) {
			// With URB_ISO_ASAP whole periods are skipped, which keeps the phase of the stream.
			// For start 10, next 25 and period 8 the step is 22 / 8 * 8 = 16, giving 26. Without
			// the flag a URB is refused only if even its last packet would be late.
			if (u->transfer_flags & URB_ISO_ASAP)
				start += (next - start + period - 1) / period * period;
			else if (start + span - period < next)
				return -EXDEV;
		}
	} else {
		base = now & ~7u;
		unsigned first = base + SCHEDULING_DELAY;
		bool found = false;
		// One period's worth of positions covers each possible phase. They are tried from the
		// latest down: with base 800 and period 8 that is 847 to 840.
		for (unsigned i = first + period; i-- > first;) {
			if (stream->highspeed) {
				found = itd_slot_ok(ehci, stream, i % mod, period);
			} else {
				u32 masks;
				if ((i & 7) < 6 && sitd_slot_ok(ehci, stream, i % mod, period, &masks)) {
					stream->splits = masks;
					found = true;
				}
			}
			if (found) {
				start = i - base;
				break;
			}
		}
		if (!found)
			return -ENOSPC;
	}
	// The last packet must lie less than one turn of the ring after base, or the URB would overlap
	// itself. With 8192 micro-frames, period 8, 1024 packets and start 47, the last would be at
	// 8231, which is too far.
	if (start + span - period >= mod)
		return -EFBIG;
	start += base;
	stream->next_uframe = int(start % mod);
	u->start_frame = stream->highspeed ? stream->next_uframe : stream->next_uframe >> 3;
	// With no isochronous URB active, last_iso_frame is stale. Starting it at the present frame
	// saves scan_isoc() from walking frames that hold nothing of this URB.
	if (!ehci->isoc_count)
		ehci->last_iso_frame = now >> 3;
	return 0;
}

void iso_link_accounting(ehci_hcd *ehci, ehci_iso_stream *stream)
{
	usb_hcd *hcd = ehci_to_hcd(ehci);
	// An empty td_list marks a stream that is just starting, so its bandwidth is charged once, not
	// per URB. This must run before the first descriptor is moved onto that list.
	if (list_empty(&stream->td_list))
		hcd->self.bandwidth_allocated += int(stream->bandwidth);
	hcd->self.bandwidth_isoc_reqs++;
}

void itd_patch(ehci_itd *itd, ehci_iso_sched *sched, unsigned index, unsigned uframe)
{
	ehci_iso_packet *p = &sched->packet[index];
	unsigned pg = itd->pg;
	itd->index[uframe] = int(index);
	itd->hw_transaction[uframe] = p->transaction | pg << 12;
	// The pointers are combined with OR because the first three already carry the endpoint
	// address, packet size and multiplier in their low bits. A 0x200-byte packet at 0x12e00 sets
	// pointer 0 to page 0x12000; it ends at 0x13000, so pointer 1 gets that page and the next
	// packet starts with pg 1.
	itd->hw_bufp[pg] |= u32(p->bufp) & ~0x0fffu;
	itd->hw_bufp_hi[pg] = 0;
	if (p->cross && pg < 6) {
		itd->pg = ++pg;
		itd->hw_bufp[pg] |= u32(p->bufp + 0x1000) & ~0x0fffu;
		itd->hw_bufp_hi[pg] = 0;
	}
}

/* After the isochronous descriptors already there, before the first QH. */
void itd_link(ehci_hcd *ehci, unsigned frame, ehci_itd *itd)
{
	ehci_shadow *prev;
	u32 *hw_p;
	skip_iso(ehci, frame, prev, hw_p);
	itd->itd_next = *prev;
	itd->hw_next = *hw_p;
	itd->frame = frame;
	// The descriptor must be complete in memory, its next link included, before the frame's list
	// leads the controller to it.
	ehci_wmb();
	prev->itd = itd;
	*hw_p = (u32(itd->itd_dma) & ~0x1fu) | Q_TYPE_ITD;
}

// Fills one iTD per frame, with as many packets as the interval puts there. At interval 2 and
// start micro-frame 4, packets 0 and 1 take slots 4 and 6; the next position is 8, in another
// frame, so the iTD is linked and a new one begun. The plan must hold enough descriptors, since
// the list is not checked here.
void itd_link_urb(ehci_hcd *ehci, urb *u, unsigned mod, ehci_iso_stream *stream)
{
	auto *sched = static_cast<ehci_iso_sched *>(u->hcpriv);
	unsigned next_uframe = unsigned(stream->next_uframe);
	iso_link_accounting(ehci, stream);
	ehci_itd *itd = nullptr;
	unsigned frame = 0;
	for (unsigned packet = 0; packet < unsigned(u->number_of_packets);) {
		if (!itd) {
			itd = list_first_entry(&sched->td_list, ehci_itd, itd_list);
			list_move_tail(&itd->itd_list, &stream->td_list);
			itd->stream = stream;
			itd->u = u;
			itd->hw_next = EHCI_LIST_END;
			itd->hw_bufp[0] = stream->buf0;
			itd->hw_bufp[1] = stream->buf1;
			itd->hw_bufp[2] = stream->buf2;
			// -1 marks a slot without a packet; itd_complete() skips these.
			for (int &i : itd->index)
				i = -1;
			frame = next_uframe >> 3;
		}
		itd_patch(itd, sched, packet, next_uframe & 7);
		next_uframe = (next_uframe + stream->interval) % mod;
		packet++;
		if ((next_uframe >> 3) != frame || packet == unsigned(u->number_of_packets)) {
			itd_link(ehci, frame % ehci->periodic_size, itd);
			itd = nullptr;
		}
	}
	stream->next_uframe = int(next_uframe);
}

// Uses one siTD for each packet, interval frames apart. next_uframe still counts micro-frames,
// hence the factor of 8, and its final value is where the stream's next URB will continue.
void sitd_link_urb(ehci_hcd *ehci, urb *u, unsigned mod, ehci_iso_stream *stream)
{
	auto *sched = static_cast<ehci_iso_sched *>(u->hcpriv);
	unsigned next_uframe = unsigned(stream->next_uframe);
	iso_link_accounting(ehci, stream);
	for (unsigned packet = 0; packet < unsigned(u->number_of_packets); packet++) {
		ehci_sitd *sitd = list_first_entry(&sched->td_list, ehci_sitd, sitd_list);
		list_move_tail(&sitd->sitd_list, &stream->td_list);
		sitd->stream = stream;
		sitd->u = u;
		ehci_iso_packet *p = &sched->packet[packet];
		sitd->hw_next = EHCI_LIST_END;
		sitd->hw_fullspeed_ep = stream->address;
		sitd->hw_uframe = stream->splits;
		sitd->hw_results = p->transaction;
		sitd->hw_backpointer = EHCI_LIST_END;
		sitd->hw_buf[0] = u32(p->bufp);
		sitd->hw_buf[1] = p->buf1;
		sitd->index = packet;
		/* Newest first, at the very head of the frame's list. */
		unsigned frame = (next_uframe >> 3) % ehci->periodic_size;
		sitd->sitd_next = ehci->frame_shadow[frame];
		sitd->hw_next = ehci->periodic_table[frame];
		sitd->frame = frame;
		ehci_wmb();
		ehci->frame_shadow[frame].sitd = sitd;
		ehci->periodic_table[frame] = (u32(sitd->sitd_dma) & ~0x1fu) | Q_TYPE_SITD;
		next_uframe = (next_uframe + stream->interval * 8u) % mod;
	}
	stream->next_uframe = int(next_uframe);
}

} // namespace

// Prepares everything that may fail or sleep first, then takes a place in the schedule with
// interrupts off. The stream's interval is fixed by its first URB, so a URB with another one is
// refused.
int iso_submit(ehci_hcd *ehci, urb *u, gfp_t mem_flags)
{
	usb_hcd *hcd = ehci_to_hcd(ehci);
	ehci_iso_stream *stream = iso_stream_find(ehci, u);
	if (!stream)
		return -ENOMEM;
	if (u->interval != stream->interval)
		return -EINVAL;
	int status;
	ehci_iso_sched *sched = iso_sched_alloc(u, mem_flags, &status);
	if (!sched)
		return status;
	unsigned count;
	if (stream->highspeed) {
		itd_sched_init(sched, stream, u);
		// Below interval 8 several packets share a frame, and the start may fall in mid-frame, so
		// one extra iTD is reserved. Eight packets at interval 1 get 1 + 15 / 8 = 2, which
		// suffices even when they begin at micro-frame 3.
		count = u->interval < 8 ? 1 + (sched->span + 7) / 8 : unsigned(u->number_of_packets);
	} else {
		sitd_sched_init(sched, stream, u);
		count = unsigned(u->number_of_packets);
	}
	status = iso_sched_fill(ehci, stream, sched, count, mem_flags);
	if (status) {
		kfree(sched);
		return status;
	}
	u->error_count = 0;

	unsigned long flags = local_irq_save();
	if (!HCD_HW_ACCESSIBLE(hcd)) {
		status = -ESHUTDOWN;
		goto done_not_linked;
	}
	status = usb_hcd_link_urb_to_ep(hcd, u);
	if (status)
		goto done_not_linked;
	u->hcpriv = sched;
	status = iso_stream_schedule(ehci, u, stream);
	if (status) {
		u->hcpriv = nullptr;
		usb_hcd_unlink_urb_from_ep(hcd, u);
		goto done_not_linked;
	}
	/* Committed: nothing below fails. */
	if (stream->highspeed)
		itd_link_urb(ehci, u, ehci->periodic_size << 3, stream);
	else
		sitd_link_urb(ehci, u, ehci->periodic_size << 3, stream);
	// The plan is about to be freed, so the URB must stop referring to it. From now on hcpriv
	// names the stream.
	u->hcpriv = stream;
	++ehci->isoc_count;
	enable_periodic(ehci);
done_not_linked:
	/* What the URB did not use goes back to the stream. */
	iso_sched_free(stream, sched);
	local_irq_restore(flags);
	return status;
}

namespace {

void start_free_itds(ehci_hcd *ehci)
{
	if (ehci->enabled_events & (1u << EHCI_HRTIMER_FREE_ITDS))
		return;
	// Remembers the last cached descriptor of each kind at the time the timer is set. Those cached
	// later lie behind the marker and wait for another round; this is why a pending timer returns
	// early and must not have its markers moved.
	ehci->last_itd_to_free = list_empty(&ehci->cached_itd_list)
		? nullptr : list_last_entry(&ehci->cached_itd_list, ehci_itd, itd_list);
	ehci->last_sitd_to_free = list_empty(&ehci->cached_sitd_list)
		? nullptr : list_last_entry(&ehci->cached_sitd_list, ehci_sitd, sitd_list);
	ehci_enable_event(ehci, EHCI_HRTIMER_FREE_ITDS, true);
}

/* The descriptor's URB is done with it; once the stream has none in the schedule, its free ones go to the cache. */
void iso_retire(ehci_hcd *ehci, ehci_iso_stream *stream, list_head *node, bool urb_done)
{
	list_move_tail(node, &stream->free_list);
	if (!list_empty(&stream->td_list))
		return;
	if (urb_done)
		ehci_to_hcd(ehci)->self.bandwidth_allocated -= int(stream->bandwidth);
	list_splice_tail_init(&stream->free_list, stream->highspeed ? &ehci->cached_itd_list : &ehci->cached_sitd_list);
	start_free_itds(ehci);
}

/* The URB of a descriptor that carried its last packet goes back. */
void iso_urb_done(ehci_hcd *ehci, urb *u)
{
	// The completion may submit the next URB at once. Since the count and the periodic schedule
	// are released only afterwards, a stream kept going this way neither resets last_iso_frame nor
	// stops the schedule.
	ehci_urb_done(ehci, u, 0);
	--ehci->isoc_count;
	disable_periodic(ehci);
	ehci_to_hcd(ehci)->self.bandwidth_isoc_reqs--;
}

int iso_error_status(urb *u, bool buf_err, bool babble)
{
	if (buf_err)
		return usb_pipein(u->pipe) ? -ENOSR : -ECOMM;
	return babble ? -EOVERFLOW : -EPROTO;
}

bool itd_complete(ehci_hcd *ehci, ehci_itd *itd)
{
	urb *u = itd->u;
	ehci_iso_stream *stream = itd->stream;
	bool last = false;
	for (unsigned uframe = 0; uframe < 8; uframe++) {
		int index = itd->index[uframe];
		if (index < 0 || index >= u->number_of_packets)
			continue;
		usb_iso_packet_descriptor *desc = &u->iso_frame_desc[index];
		u32 t = itd->hw_transaction[uframe];
		itd->hw_transaction[uframe] = 0;
		/* No more than the packet asked for is believed. */
		unsigned length = min(EHCI_ITD_LENGTH(t), desc->length);
		if (t & (EHCI_ISOC_BUF_ERR | EHCI_ISOC_BABBLE | EHCI_ISOC_XACTERR)) {
			u->error_count++;
			desc->status = iso_error_status(u, t & EHCI_ISOC_BUF_ERR, t & EHCI_ISOC_BABBLE);
			// After a babble the reported length is not used, so actual_length remains as it was.
			// For the other errors the bytes that did arrive are counted.
			if (!(t & EHCI_ISOC_BABBLE)) {
				desc->actual_length = length;
				u->actual_length += length;
			}
		} else if (!(t & EHCI_ISOC_ACTIVE)) {
			desc->status = 0;
			desc->actual_length = length;
			u->actual_length += length;
		} else {
			/* Its micro-frame passed: the status set at submission stays. */
			u->error_count++;
		}
		if (index + 1 == u->number_of_packets)
			last = true;
	}
	itd->u = nullptr;
	// The URB is given back while this iTD is still on td_list. A completion that submits again
	// therefore finds the stream active and continues from next_uframe, instead of choosing a new
	// slot. The URB must not be touched after this call.
	if (last)
		iso_urb_done(ehci, u);
	iso_retire(ehci, stream, &itd->itd_list, last);
	return last;
}

bool sitd_complete(ehci_hcd *ehci, ehci_sitd *sitd)
{
	urb *u = sitd->u;
	ehci_iso_stream *stream = sitd->stream;
	bool last = false;
	if (int(sitd->index) < u->number_of_packets) {
		usb_iso_packet_descriptor *desc = &u->iso_frame_desc[sitd->index];
		u32 t = sitd->hw_results;
		if (t & (SITD_STS_ERR | SITD_STS_DBE | SITD_STS_BABBLE | SITD_STS_XACT | SITD_STS_MMF)) {
			u->error_count++;
			desc->status = iso_error_status(u, t & SITD_STS_DBE, t & SITD_STS_BABBLE);
		} else if (t & SITD_STS_ACTIVE) {
			u->error_count++;
		} else {
			desc->status = 0;
			// An siTD reports the bytes left over, not those moved: 192 asked for with 60
			// remaining gives 132. The min() keeps the subtraction from going below zero.
			desc->actual_length = desc->length - min(SITD_LENGTH(t), desc->length);
			u->actual_length += desc->actual_length;
		}
		last = int(sitd->index) + 1 == u->number_of_packets;
	}
	sitd->u = nullptr;
	if (last)
		iso_urb_done(ehci, u);
	iso_retire(ehci, stream, &sitd->sitd_list, last);
	return last;
}

} // namespace

// Frees the endpoint's stream, or returns false while descriptors are still scheduled, in which
// case the caller has to try again later. Free descriptors must leave first, as the head of their
// list is inside the stream; they go through the cache because the controller may still hold them.
bool iso_stream_release(ehci_hcd *ehci, usb_host_endpoint *ep)
{
	auto *stream = static_cast<ehci_iso_stream *>(ep->hcpriv);
	if (!list_empty(&stream->td_list))
		return false;
	if (!list_empty(&stream->free_list)) {
		list_splice_tail_init(&stream->free_list,
				      stream->highspeed ? &ehci->cached_itd_list : &ehci->cached_sitd_list);
		start_free_itds(ehci);
	}
	ep->hcpriv = nullptr;
	kfree(stream);
	return true;
}

// Completes isochronous descriptors from last_iso_frame up to the frame the controller is in.
// Masking with fmask relies on periodic_size being a power of two.
void scan_isoc(ehci_hcd *ehci)
{
	unsigned fmask = ehci->periodic_size - 1;
	bool live = running(ehci);
	// With the controller stopped, the end is set one frame behind the start, so the loop goes
	// once round the ring and collects everything, active or not.
	unsigned now_frame = live ? (ehci_op_read(ehci, EHCI_FRINDEX) >> 3) & fmask : (ehci->last_iso_frame - 1) & fmask;
	ehci->now_frame = now_frame;
	unsigned frame = ehci->last_iso_frame;
	for (;;) {
	restart:
		ehci_shadow *q_p = &ehci->frame_shadow[frame];
		u32 *hw_p = &ehci->periodic_table[frame];
		ehci_shadow q = *q_p;
		u32 type = Q_NEXT_TYPE(*hw_p);
		while (q.ptr) {
			bool given_back;
			if (type == Q_TYPE_ITD) {
				if (frame == now_frame && live) {
					bool active = false;
					for (u32 t : q.itd->hw_transaction)
						active |= (t & EHCI_ISOC_ACTIVE) != 0;
					// In the current frame the controller may still be working on this iTD, so it
					// stays linked. Later frames' scans do not need this test, because a slot
					// still active in a passed frame has been missed.
					if (active) {
						q_p = &q.itd->itd_next;
						hw_p = &q.itd->hw_next;
						type = Q_NEXT_TYPE(q.itd->hw_next);
						q = *q_p;
						continue;
					}
				}
				*q_p = q.itd->itd_next;
				*hw_p = q.itd->hw_next;
				type = Q_NEXT_TYPE(q.itd->hw_next);
				ehci_wmb();
				given_back = itd_complete(ehci, q.itd);
			} else if (type == Q_TYPE_SITD) {
				/* Its complete-splits may run into the next frame. */
				if ((frame == now_frame || ((frame + 1) & fmask) == now_frame) && live &&
				    (q.sitd->hw_results & SITD_STS_ACTIVE)) {
					q_p = &q.sitd->sitd_next;
					hw_p = &q.sitd->hw_next;
					type = Q_NEXT_TYPE(q.sitd->hw_next);
					q = *q_p;
					continue;
				}
				*q_p = q.sitd->sitd_next;
				*hw_p = q.sitd->hw_next;
				type = Q_NEXT_TYPE(q.sitd->hw_next);
				ehci_wmb();
				given_back = sitd_complete(ehci, q.sitd);
			} else {
				break; /* the interrupt QHs */
			}
			/* A completion may have submitted or unlinked here. */
			if (given_back && ehci->isoc_count > 0)
				goto restart;
			q = *q_p;
		}
		if (frame == now_frame)
			break;
		// The current frame is not recorded, so the next scan begins again at the last one before
		// it. That gives an siTD left active there, waiting for its late complete-splits, another
		// look.
		ehci->last_iso_frame = frame;
		frame = (frame + 1) & fmask;
	}
}

// Returns cached descriptors to their pools, up to and including the markers set by
// start_free_itds(). A null marker means that the list was empty at that time, so whatever it
// holds now is too young and is kept. Unless the controller is running nothing can be cached, and
// both lists are emptied.
void end_free_itds(ehci_hcd *ehci)
{
	if (ehci->rh_state < EHCI_RH_RUNNING) {
		ehci->last_itd_to_free = nullptr;
		ehci->last_sitd_to_free = nullptr;
	}
	bool all = ehci->rh_state < EHCI_RH_RUNNING;
	if (all || ehci->last_itd_to_free)
		while (!list_empty(&ehci->cached_itd_list)) {
			ehci_itd *itd = list_first_entry(&ehci->cached_itd_list, ehci_itd, itd_list);
			list_del(&itd->itd_list);
			dma_pool_free(ehci->itd_pool, itd, itd->itd_dma);
			if (itd == ehci->last_itd_to_free)
				break;
		}
	if (all || ehci->last_sitd_to_free)
		while (!list_empty(&ehci->cached_sitd_list)) {
			ehci_sitd *sitd = list_first_entry(&ehci->cached_sitd_list, ehci_sitd, sitd_list);
			list_del(&sitd->sitd_list);
			dma_pool_free(ehci->sitd_pool, sitd, sitd->sitd_dma);
			if (sitd == ehci->last_sitd_to_free)
				break;
		}
	ehci->last_itd_to_free = nullptr;
	ehci->last_sitd_to_free = nullptr;
	// Descriptors cached behind the markers need a wait of their own, with new markers.
	if (!list_empty(&ehci->cached_itd_list) || !list_empty(&ehci->cached_sitd_list))
		start_free_itds(ehci);
}
