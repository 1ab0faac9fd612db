/*
 * The EHCI periodic schedule: interrupt QHs placed in the frame lists
 * with their start and complete masks, a tree sorted by period; the
 * per-micro-frame time budget and transaction-translator collisions.
 */
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/usb/ehci.h>

namespace {

bool running(const ehci_hcd *ehci) { return ehci->rh_state == EHCI_RH_RUNNING; }

/* Only interrupt QHs are linked, so every periodic link is a QH's. */
u32 *shadow_next_hw(ehci_qh *qh) { return &qh->hw->hw_next; }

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

bool tt_no_collision(ehci_hcd *ehci, unsigned period, usb_device *dev, unsigned frame, u32 uf_mask)
{
	if (period == 0)
		return false;
	for (; frame < ehci->periodic_size; frame += period) {
		for (ehci_qh *here = ehci->pshadow[frame]; here; here = here->qh_next) {
			if (here->dev->speed == USB_SPEED_HIGH || !same_tt(here->dev, dev))
				continue;
			u32 mask = here->hw->hw_info2;
			mask |= mask >> 8;
			if (mask & uf_mask)
				return false;
		}
	}
	return true;
}

int check_period(ehci_hcd *ehci, unsigned frame, unsigned uframe, unsigned period, unsigned usecs)
{
	if (uframe >= 8)
		return 0;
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
	u32 mask = 0x03u << (uframe + qh->gap_uf);
	*c_maskp = (mask & 0xff) << 8;
	mask |= 1u << uframe;
	if (tt_no_collision(ehci, qh->period, qh->dev, frame, mask)) {
		if (!check_period(ehci, frame, uframe + qh->gap_uf + 1, qh->period, qh->c_usecs))
			return -ENOSPC;
		if (!check_period(ehci, frame, uframe + qh->gap_uf, qh->period, qh->c_usecs))
			return -ENOSPC;
		return 0;
	}
	return -ENOSPC;
}

void qh_link_periodic(ehci_hcd *ehci, ehci_qh *qh)
{
	unsigned period = qh->period;
	usb_hcd *hcd = ehci_to_hcd(ehci);
	for (unsigned i = qh->start; i < ehci->periodic_size; i += period ? period : 1) {
		ehci_qh **prev = &ehci->pshadow[i];
		u32 *hw_p = &ehci->periodic[i];
		ehci_qh *here = *prev;
		/* Longer periods first: shorter ones are shared tails. */
		while (here) {
			if (qh == here || qh->period > here->period)
				break;
			prev = &here->qh_next;
			hw_p = shadow_next_hw(here);
			here = *prev;
		}
		if (qh != here) {
			qh->qh_next = here;
			if (here)
				qh->hw->hw_next = *hw_p;
			ehci_wmb();
			*prev = qh;
			*hw_p = QH_NEXT(qh->qh_dma);
		}
	}
	qh->qh_state = QH_STATE_LINKED;
	qh->xacterrs = 0;
	hcd->self.bandwidth_allocated += period ? (qh->usecs + qh->c_usecs) / period : qh->usecs * 8;
	list_add(&qh->intr_node, &ehci->intr_qh_list);
	++ehci->intr_count;
	enable_periodic(ehci);
}

void qh_unlink_periodic(ehci_hcd *ehci, ehci_qh *qh)
{
	unsigned period = qh->period ? qh->period : 1;
	for (unsigned i = qh->start; i < ehci->periodic_size; i += period) {
		ehci_qh **prev = &ehci->pshadow[i];
		u32 *hw_p = &ehci->periodic[i];
		ehci_qh *here = *prev;
		while (here && here != qh) {
			prev = &here->qh_next;
			hw_p = shadow_next_hw(here);
			here = *prev;
		}
		if (!here)
			continue;
		*prev = qh->qh_next;
		*hw_p = qh->hw->hw_next;
	}
	ehci_to_hcd(ehci)->self.bandwidth_allocated -=
		qh->period ? (qh->usecs + qh->c_usecs) / qh->period : qh->usecs * 8;
	qh->qh_state = QH_STATE_UNLINK;
	qh->qh_next = nullptr;
	if (ehci->qh_scan_next == qh)
		ehci->qh_scan_next = list_entry(qh->intr_node.next, ehci_qh, intr_node);
	list_del(&qh->intr_node);
}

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
		qh->hw->hw_info2 |= qh->period ? 1u << uframe : QH_SMASK;
		qh->hw->hw_info2 |= c_mask;
	}
	qh_link_periodic(ehci, qh);
	return 0;
}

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
	--ehci->intr_count;
	disable_periodic(ehci);
}

} // namespace

unsigned short periodic_usecs(ehci_hcd *ehci, unsigned frame, unsigned uframe)
{
	unsigned usecs = 0;
	for (ehci_qh *q = ehci->pshadow[frame]; q; q = q->qh_next) {
		u32 info2 = q->hw->hw_info2;
		if (info2 & (1u << uframe))
			usecs += q->usecs;
		if (info2 & (1u << (8 + uframe)))
			usecs += q->c_usecs;
	}
	return u16(usecs);
}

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
	if (qh->qh_state != QH_STATE_LINKED) {
		if (qh->qh_state == QH_STATE_COMPLETING)
			qh->needs_rescan = 1;
		return;
	}
	qh_unlink_periodic(ehci, qh);
	ehci_wmb();
	qh->unlink_cycle = ehci->intr_unlink_cycle;
	if (ehci->intr_unlink)
		ehci->intr_unlink_last->unlink_next = qh;
	else
		ehci->intr_unlink = qh;
	ehci->intr_unlink_last = qh;
	qh->unlink_next = nullptr;
	if (ehci->intr_unlinking)
		return;
	if (!running(ehci)) {
		ehci_handle_intr_unlinks(ehci);
	} else if (ehci->intr_unlink == qh) {
		ehci_enable_event(ehci, EHCI_HRTIMER_UNLINK_INTR, true);
		++ehci->intr_unlink_cycle;
	}
}

void ehci_handle_intr_unlinks(ehci_hcd *ehci)
{
	bool stopped = !running(ehci);
	ehci->intr_unlinking = 1;
	while (ehci->intr_unlink) {
		ehci_qh *qh = ehci->intr_unlink;
		/* Nine micro-frames after its unlink the controller no longer caches it. */
		if (!stopped && qh->unlink_cycle == ehci->intr_unlink_cycle)
			break;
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
		if (qh->needs_rescan)
			start_unlink_intr(ehci, qh);
		else if (temp != 0)
			goto rescan;
	}
}

/* No isochronous descriptors are made yet, so there are none to collect or free. */
void scan_isoc(ehci_hcd *) {}
void end_free_itds(ehci_hcd *) {}
