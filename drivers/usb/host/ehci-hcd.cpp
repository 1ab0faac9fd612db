/*
 * EHCI controller core: the record and its schedules' memory, start,
 * halt, reset, stop and shutdown, the interrupt handler, the one timer
 * that serves every delayed step as an event, the scan that collects
 * finished transfers, a dead controller, and the two sysfs files.
 */
#include <qarno/delay.h>
#include <qarno/dma-mapping.h>
#include <qarno/dmapool.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/usb/ehci.h>

// Runs an EHCI controller through one cached command word, one status interrupt and one
// high-resolution timer. ehci_init prepares the memory and the command word, and ehci_run loads
// the schedule addresses and starts the controller. From then on ehci_irq and the timer events
// call ehci_work, which scans the schedules, and finished URBs leave through ehci_urb_done. State
// shared with the interrupt is changed with interrupts off. Teardown must silence the controller
// before its memory is freed, because it reads the schedules by DMA.
bool ehci_ignore_oc;
unsigned ehci_park;
int ehci_log2_irq_thresh;
kernel_param_named("ehci_brcm.ignore_oc", ehci_ignore_oc, param_ops_bool, 0444);
kernel_param_named("ehci_brcm.park", ehci_park, param_ops_uint, 0444);
kernel_param_named("ehci_brcm.log2_irq_thresh", ehci_log2_irq_thresh, param_ops_int, 0444);


namespace {

/* Delay of each timer event from its enabling, ns. */
constexpr u64 event_delays_ns[EHCI_HRTIMER_NUM_EVENTS] = {
	1000000, 1000000, 1000000, 1125000, 2000000, 6000000, 10000000, 10000000, 15000000, 100000000,
};

device *ehci_dev(ehci_hcd *ehci) { return ehci_to_hcd(ehci)->self.controller; }

bool running(const ehci_hcd *ehci) { return ehci->rh_state == EHCI_RH_RUNNING; }

// Also serves a half-finished ehci_mem_init, so each member is tested and then cleared. The queue
// head goes back first, as its memory comes from the pools destroyed after it.
void ehci_mem_cleanup(ehci_hcd *ehci)
{
	if (ehci->async_head)
		qh_destroy(ehci, ehci->async_head);
	ehci->async_head = nullptr;
	if (ehci->qtd_pool)
		dma_pool_destroy(ehci->qtd_pool);
	if (ehci->qh_pool)
		dma_pool_destroy(ehci->qh_pool);
	if (ehci->itd_pool)
		dma_pool_destroy(ehci->itd_pool);
	if (ehci->sitd_pool)
		dma_pool_destroy(ehci->sitd_pool);
	ehci->qtd_pool = ehci->qh_pool = ehci->itd_pool = ehci->sitd_pool = nullptr;
	if (ehci->periodic_table)
		dma_free_coherent(ehci_dev(ehci), ehci->periodic_size * 4, ehci->periodic_table, ehci->periodic_dma);
	ehci->periodic_table = nullptr;
	kfree(ehci->frame_shadow);
	ehci->frame_shadow = nullptr;
}

int ehci_mem_init(ehci_hcd *ehci)
{
	device *dev = ehci_dev(ehci);
	ehci->qtd_pool = dma_pool_create("ehci_qtd", dev, 96, 32, 4096);
	if (!ehci->qtd_pool)
		goto fail;
	ehci->qh_pool = dma_pool_create("ehci_qh", dev, 96, 32, 4096);
	if (!ehci->qh_pool)
		goto fail;
	// Needs both pools above: the head comes with a dummy qTD of its own, used by ehci_init.
	ehci->async_head = ehci_qh_alloc(ehci, GFP_KERNEL);
	if (!ehci->async_head)
		goto fail;
	ehci->itd_pool = dma_pool_create("ehci_itd", dev, 160, 32, 4096);
	if (!ehci->itd_pool)
		goto fail;
	ehci->sitd_pool = dma_pool_create("ehci_sitd", dev, 96, 32, 4096);
	if (!ehci->sitd_pool)
		goto fail;
	ehci->periodic_table = static_cast<u32 *>(
		dma_alloc_coherent(dev, ehci->periodic_size * 4, &ehci->periodic_dma, GFP_KERNEL));
	if (!ehci->periodic_table)
		goto fail;
	// Each frame starts out as an empty list, so the controller finds nothing to follow.
	for (unsigned i = 0; i < ehci->periodic_size; i++)
		ehci->periodic_table[i] = EHCI_LIST_END;
	// The driver's own view of the table, one entry a frame, zeroed to match the empty lists.
	ehci->frame_shadow = static_cast<ehci_shadow *>(kmalloc(ehci->periodic_size * sizeof(ehci_shadow), GFP_KERNEL | __GFP_ZERO));
	if (!ehci->frame_shadow)
		goto fail;
	return 0;
fail:
	ehci_mem_cleanup(ehci);
	return -ENOMEM;
}

hrtimer_restart ehci_hrtimer_func(hrtimer *t);

/* The read back flushes the write before the status is next polled. */
void ehci_clear_command_bit(ehci_hcd *ehci, u32 bit)
{
	ehci->command &= ~bit;
	ehci_op_write(ehci, EHCI_USBCMD, ehci->command);
	ehci_op_read(ehci, EHCI_USBCMD);
}

void ehci_disable_ASE(ehci_hcd *ehci) { ehci_clear_command_bit(ehci, CMD_ASE); }

void ehci_disable_PSE(ehci_hcd *ehci) { ehci_clear_command_bit(ehci, CMD_PSE); }

void ehci_handle_controller_death(ehci_hcd *ehci);

// Indexed by event number and so in the same order as event_delays_ns: entry 0 polls the async
// schedule after 1 ms, entry 9 is the 100 ms I/O watchdog. An event added to one table needs its
// place in the other.
void (*const event_handlers[EHCI_HRTIMER_NUM_EVENTS])(ehci_hcd *) = {
	ehci_poll_ASS, ehci_poll_PSS, ehci_handle_controller_death, ehci_handle_intr_unlinks, end_free_itds,
	unlink_empty_async, ehci_iaa_watchdog, ehci_disable_PSE, ehci_disable_ASE, ehci_work,
};

// Runs the events that are due and arms the timer again for the rest. When ehci_stop has cleared
// the mask, a late expiry finds nothing to do.
hrtimer_restart ehci_hrtimer_func(hrtimer *t)
{
	ehci_hcd *ehci = container_of(t, ehci_hcd, timer);
	unsigned long flags = local_irq_save();
	unsigned events = ehci->enabled_events;
	// Cleared before the handlers run, so that a handler can enable its own event again and have
	// it kept.
	ehci->enabled_events = 0;
	ehci->next_event = EHCI_HRTIMER_NO_EVENT;
	s64 now = ktime_to_ns(ktime_get());
	for (unsigned e = 0; e < EHCI_HRTIMER_NUM_EVENTS; e++) {
		if (!(events & (1u << e)))
			continue;
		// An event not yet due goes back with its old deadline, so being looked at early does not
		// postpone it.
		if (now >= ktime_to_ns(ehci->event_deadlines[e]))
			event_handlers[e](ehci);
		else
			ehci_enable_event(ehci, e, false);
	}
	local_irq_restore(flags);
	return HRTIMER_NORESTART;
}

// Waits for a dying controller to halt, looking again every millisecond through its own timer
// event, and then finishes the job: ports released, interrupts off, outstanding work collected.
void ehci_handle_controller_death(ehci_hcd *ehci)
{
	if (!(ehci_op_read(ehci, EHCI_USBSTS) & STS_HALT)) {
		/* The interrupt's own look counts as the first of the five. */
		if (++ehci->death_polls < 5) {
			ehci_enable_event(ehci, EHCI_HRTIMER_POLL_DEAD, true);
			return;
		}
		dev_warn(ehci_dev(ehci), "Waited too long for the controller to stop, giving up\n");
	}
	// Set before the work below, so that polling and the watchdog, which need a running
	// controller, are not started again.
	ehci->rh_state = EHCI_RH_HALTED;
	ehci_op_write(ehci, EHCI_CONFIGFLAG, 0);
	ehci_op_write(ehci, EHCI_USBINTR, 0);
	ehci_work(ehci);
	end_unlink_async(ehci);
}

/* Writes to the two sysfs files. */
ssize_t show_companion(device *dev, device_attribute *, char *buf)
{
	ehci_hcd *ehci = hcd_to_ehci(static_cast<usb_hcd *>(dev_get_drvdata(dev)));
	int n = 0;
	// Bit 0 stands for port 1: with bits 0 and 2 set the file reads 1 and 3 on separate lines.
	for (unsigned i = 0; i < HCS_N_PORTS(ehci->hcs_params); i++)
		if (ehci->companion_ports & (1ul << i))
			n += snprintf(buf + n, size_t(4096 - n), "%d\n", i + 1);
	return n;
}

// A positive number gives that port to the companion controller, a negative one takes it back:
// "-2" clears bit 1 and sets port 2's owner to this controller.
ssize_t store_companion(device *dev, device_attribute *, const char *buf, size_t count)
{
	ehci_hcd *ehci = hcd_to_ehci(static_cast<usb_hcd *>(dev_get_drvdata(dev)));
	int portnum;
	if (sscanf(buf, "%d", &portnum) != 1)
		return -EINVAL;
	/* Bounded before the sign is dropped: the most negative number has no positive. */
	int nports = int(HCS_N_PORTS(ehci->hcs_params));
	if (portnum == 0 || portnum > nports || portnum < -nports)
		return -ENOENT;
	u32 new_owner = PORT_OWNER;
	if (portnum < 0) {
		portnum = -portnum;
		new_owner = 0;
	}
	portnum--;
	if (new_owner)
		set_bit(unsigned(portnum), &ehci->companion_ports);
	else
		clear_bit(unsigned(portnum), &ehci->companion_ports);
	set_owner(ehci, portnum, new_owner);
	return ssize_t(count);
}

ssize_t show_uframe_periodic_max(device *dev, device_attribute *, char *buf)
{
	ehci_hcd *ehci = hcd_to_ehci(static_cast<usb_hcd *>(dev_get_drvdata(dev)));
	return snprintf(buf, 4096, "%d\n", ehci->uframe_periodic_max);
}

ssize_t store_uframe_periodic_max(device *dev, device_attribute *, const char *buf, size_t count)
{
	ehci_hcd *ehci = hcd_to_ehci(static_cast<usb_hcd *>(dev_get_drvdata(dev)));
	char *end;
	unsigned long long val = simple_strtoull(buf, &end, 0);
	// No digits at all; without this test an empty write would count as 0.
	if (end == buf)
		return -EINVAL;
	/* A number too long for any width is above the bound too, never its wrapped remainder. */
	unsigned long long whole;
	if (kstrtoull(buf, 0, &whole) == -ERANGE)
		val = ~0ull;
	// A micro-frame lasts 125 microseconds. The limit may be 100 to 124 of them, so it cannot drop
	// below the default.
	if (val < 100 || val >= 125) {
		dev_info(ehci_dev(ehci), "rejecting invalid request for uframe_periodic_max=%llu\n", val);
		return -EINVAL;
	}
	unsigned long flags = local_irq_save();
	// A lower limit is refused if bandwidth already granted exceeds it. The check and the store
	// share one interrupts-off section, so no reservation can slip in between.
	if (val < ehci->uframe_periodic_max) {
		unsigned allocated_max = 0;
		for (unsigned frame = 0; frame < ehci->periodic_size; ++frame)
			for (unsigned uframe = 0; uframe < 7; ++uframe)
				allocated_max = max(allocated_max, unsigned(periodic_usecs(ehci, frame, uframe)));
		if (allocated_max > val) {
			local_irq_restore(flags);
			dev_info(ehci_dev(ehci),
				 "cannot decrease uframe_periodic_max becase periodic bandwidth is already allocated (%u > %u)\n",
				 allocated_max, unsigned(val));
			return -EINVAL;
		}
	}
	// A limit of 110 is reported as 88%.
	dev_info(ehci_dev(ehci), "setting max periodic bandwidth to %u%% (== %u usec/uframe)\n",
		 unsigned(100 * val / 125), unsigned(val));
	if (val != 100)
		dev_warn(ehci_dev(ehci), "max periodic bandwidth set is non-standard\n");
	ehci->uframe_periodic_max = unsigned(val);
	local_irq_restore(flags);
	return ssize_t(count);
}

const device_attribute dev_attr_companion = __ATTR(companion, 0644, show_companion, store_companion);
const device_attribute dev_attr_uframe_periodic_max =
	__ATTR(uframe_periodic_max, 0644, show_uframe_periodic_max, store_uframe_periodic_max);

void remove_sysfs_files(ehci_hcd *ehci)
{
	/* Removal goes by name: a file this controller did not make is another's. */
	if (ehci->sysfs_files & 1)
		device_remove_file(ehci_dev(ehci), &dev_attr_companion);
	if (ehci->sysfs_files & 2)
		device_remove_file(ehci_dev(ehci), &dev_attr_uframe_periodic_max);
	ehci->sysfs_files = 0;
}

} // namespace

// Polls about once a microsecond until the masked bits equal done. It busy-waits, so long limits
// cost CPU time; the register is read at least once, even for a limit of 0.
int ehci_handshake(ehci_hcd *ehci, unsigned off, u32 mask, u32 done, unsigned usec)
{
	do {
		u32 result = ehci_op_read(ehci, off);
		// All ones is what a controller that has gone from the bus reads as; waiting longer would
		// not help.
		if (result == ~0u)
			return -ENODEV;
		if ((result & mask) == done)
			return 0;
		udelay(1);
	} while (usec-- > 1);
	return -ETIMEDOUT;
}

// With resched the deadline counts from now; without it the stored one is kept, as the timer
// function needs.
void ehci_enable_event(ehci_hcd *ehci, unsigned event, bool resched)
{
	if (resched)
		ehci->event_deadlines[event] = ktime_add_ns(ktime_get(), event_delays_ns[event]);
	ehci->enabled_events |= 1u << event;
	// Lower events have delays no longer than higher ones, so only a lower number moves the timer.
	// A higher event with an earlier deadline may then be served a little late, at the lower one's
	// expiry.
	if (event < ehci->next_event) {
		ehci->next_event = event;
		hrtimer_start_range_ns(&ehci->timer, ehci->event_deadlines[event], 1000000, HRTIMER_MODE_ABS);
	}
}

/* A schedule is switched on once its status settled, off after it stayed idle. */
static void poll_schedule(ehci_hcd *ehci, u32 cmd_bit, u32 sts_bit, int *polls, unsigned poll_event,
			  unsigned count, unsigned off_event)
{
	// On a controller that is stopping or halted the status may not settle any more, so the
	// polling ends.
	if (!running(ehci))
		return;
	// Compares the state last asked for with the one the controller reports. The enable bit must
	// not be changed again until the two agree.
	u32 want = ehci->command & cmd_bit;
	u32 actual = ehci_op_read(ehci, EHCI_USBSTS) & sts_bit;
	if ((want != 0) != (actual != 0)) {
		// Looks again up to 20 times, 1 ms apart, then goes on as if the status had settled.
		if ((*polls)++ < 20) {
			ehci_enable_event(ehci, poll_event, true);
			return;
		}
	}
	*polls = 0;
	if (!want && count > 0) {
		ehci->command |= cmd_bit;
		ehci_op_write(ehci, EHCI_USBCMD, ehci->command);
		ehci_op_read(ehci, EHCI_USBCMD);
	} else if (want && count == 0) {
		// Switching off is left to a later event, 15 ms for the async schedule and 10 ms for the
		// periodic one, which avoids turning it off and on between closely spaced transfers.
		ehci_enable_event(ehci, off_event, true);
	}
}

void ehci_poll_ASS(ehci_hcd *ehci)
{
	poll_schedule(ehci, CMD_ASE, STS_ASS, &ehci->ass_polls, EHCI_HRTIMER_POLL_ASS, ehci->async_count,
		      EHCI_HRTIMER_DISABLE_ASYNC);
}

void ehci_poll_PSS(ehci_hcd *ehci)
{
	poll_schedule(ehci, CMD_PSE, STS_PSS, &ehci->pss_polls, EHCI_HRTIMER_POLL_PSS, ehci->periodic_count,
		      EHCI_HRTIMER_DISABLE_PERIODIC);
}

// Stops the controller and waits up to 2 ms for it to say so. It also waits for a running
// interrupt handler, so it must not be called from there.
int ehci_halt(ehci_hcd *ehci)
{
	unsigned long flags = local_irq_save();
	ehci_op_write(ehci, EHCI_USBINTR, 0);
	// Cleared in the cached word too, or the next write of it would start the controller again.
	ehci->command &= ~CMD_RUN;
	u32 temp = ehci_op_read(ehci, EHCI_USBCMD);
	temp &= ~(CMD_RUN | CMD_IAAD);
	ehci_op_write(ehci, EHCI_USBCMD, temp);
	local_irq_restore(flags);
	synchronize_irq(ehci_to_hcd(ehci)->irq);
	return ehci_handshake(ehci, EHCI_USBSTS, STS_HALT, STS_HALT, 2000);
}

// The controller should be halted first, as its callers here see to. The wait is up to 250 ms, and
// on a timeout the port bookkeeping is left as it was.
int ehci_reset(ehci_hcd *ehci)
{
	u32 command = ehci_op_read(ehci, EHCI_USBCMD);
	command |= CMD_RESET;
	ehci_op_write(ehci, EHCI_USBCMD, command);
	// From here ehci_irq disowns interrupts until ehci_run marks the controller running.
	ehci->rh_state = EHCI_RH_HALTED;
	int retval = ehci_handshake(ehci, EHCI_USBCMD, CMD_RESET, 0, 250000);
	if (retval)
		return retval;
	// The reset wiped the ports' state, so the suspend and resume notes on them no longer hold.
	ehci->port_c_suspend = ehci->suspended_ports = ehci->resuming_ports = 0;
	return 0;
}

// Switches both schedules off and waits for it to take effect; only a running controller needs it.
void ehci_quiesce(ehci_hcd *ehci)
{
	if (!running(ehci))
		return;
	// The two status bits sit ten places above their enable bits, so the shift gives the status to
	// expect. A change still under way must settle before the bits are changed again.
	u32 temp = (ehci->command << 10) & (STS_ASS | STS_PSS);
	ehci_handshake(ehci, EHCI_USBSTS, STS_ASS | STS_PSS, temp, 2000);
	unsigned long flags = local_irq_save();
	ehci->command &= ~(CMD_ASE | CMD_PSE);
	ehci_op_write(ehci, EHCI_USBCMD, ehci->command);
	local_irq_restore(flags);
	ehci_handshake(ehci, EHCI_USBSTS, STS_ASS | STS_PSS, 0, 2000);
}

void ehci_silence_controller(ehci_hcd *ehci)
{
	ehci_halt(ehci);
	unsigned long flags = local_irq_save();
	ehci->rh_state = EHCI_RH_HALTED;
	// Writing just the change bits acknowledges them and writes the other port bits as 0.
	for (unsigned port = HCS_N_PORTS(ehci->hcs_params); port-- > 0;)
		ehci_op_write(ehci, portsc_off(port), PORT_RWC_BITS);
	ehci_op_write(ehci, EHCI_CONFIGFLAG, 0);
	// The read back pushes the write out to the controller before interrupts return.
	ehci_op_read(ehci, EHCI_CONFIGFLAG);
	local_irq_restore(flags);
}

// Prepares the record, the memory and the command word but does not start anything; ehci_run
// writes the word later. The capability pointer must be set already.
int ehci_init(usb_hcd *hcd)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	ehci->need_io_watchdog = 1;
	hrtimer_init(&ehci->timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	ehci->timer.function = ehci_hrtimer_func;
	ehci->next_event = EHCI_HRTIMER_NO_EVENT;
	u32 hcc_params = ehci_readl(ehci, ehci->caps, EHCI_HCCPARAMS);
	ehci->hcc_params = hcc_params;
	INIT_LIST_HEAD(&ehci->intr_qh_list);
	INIT_LIST_HEAD(&ehci->cached_itd_list);
	INIT_LIST_HEAD(&ehci->cached_sitd_list);
	ehci->uframe_periodic_max = 100;
	// A controller with a programmable list length gets 512 frames, others the fixed 1024. The
	// size bits added to the command word below must agree with this.
	ehci->periodic_size = HCC_PGM_FRAMELISTLEN(hcc_params) ? 512 : 1024;
	if (ehci_mem_init(ehci) < 0)
		return -ENOMEM;
	// A controller that caches no whole frame gets its threshold plus 2: a reported 1 becomes 3.
	ehci->iso_threshold = HCC_ISOC_CACHE(hcc_params) ? 0 : HCC_ISOC_THRES(hcc_params) + 2;

	/* The ring's head: it points to itself until endpoints join. */
	ehci_qh_hw *hw = ehci->async_head->hw;
	ehci->async_head->qh_next = nullptr;
	hw->hw_next = QH_NEXT(ehci->async_head->qh_dma);
	hw->hw_info1 = QH_HEAD;
	// Halted, so the controller passes over the head and never runs a transfer from it.
	hw->hw_token = QTD_STS_HALT;
	hw->hw_qtd_next = EHCI_LIST_END;
	ehci->async_head->qh_state = QH_STATE_LINKED;
	hw->hw_alt_next = u32(ehci->async_head->dummy->qtd_dma);

	// A setting outside 0 to 6 falls back to 0. The setting is a power of two in micro-frames: 3
	// sets the field at bit 16 to 8, at most one interrupt a millisecond.
	if (ehci_log2_irq_thresh < 0 || ehci_log2_irq_thresh > 6)
		ehci_log2_irq_thresh = 0;
	u32 temp = 1u << (16 + ehci_log2_irq_thresh);
	if (HCC_PER_PORT_CHANGE_EVENT(hcc_params)) {
		ehci->has_ppcd = 1;
		temp |= CMD_PPCEE;
	}
	if (HCC_CANPARK(hcc_params) && ehci_park) {
		// The park count field has two bits, so larger settings are cut to 3 before the shift.
		unsigned park = ehci_park > 3 ? 3 : ehci_park;
		temp |= CMD_PARK | park << 8;
	}
	if (HCC_PGM_FRAMELISTLEN(hcc_params))
		temp |= 1 << 2;
	ehci->command = temp;
	if (!(hcd->driver->flags & HCD_LOCAL_MEM))
		hcd->self.sg_tablesize = ~0u;
	return 0;
}

// The reset step for drivers built by ehci_init_driver that bring none of their own. It ends with
// a halted, freshly reset controller, ready for ehci_run.
int ehci_setup(usb_hcd *hcd)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	ehci->caps = static_cast<u8 *>(hcd->regs);
	ehci->regs = ehci->caps + (ehci_readl(ehci, ehci->caps, EHCI_CAPLENGTH) & 0xff);
	ehci->hcs_params = ehci_readl(ehci, ehci->caps, EHCI_HCSPARAMS);
	ehci->sbrn = 0x20;
	if (ehci_init(hcd))
		return -ENOMEM;
	int retval = ehci_halt(ehci);
	if (retval)
		return retval;
	ehci_reset(ehci);
	return 0;
}

int ehci_run(usb_hcd *hcd)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	hcd->uses_new_polling = 1;
	// A reset clears the list addresses, so they are loaded again on each start and before the run
	// bit is set.
	ehci_op_write(ehci, EHCI_PERIODICLISTBASE, u32(ehci->periodic_dma));
	ehci_op_write(ehci, EHCI_ASYNCLISTADDR, u32(ehci->async_head->qh_dma));
	// The addresses above are written as 32 bits, so the upper half must be 0 on a controller that
	// knows 64.
	if (HCC_64BIT_ADDR(ehci->hcc_params))
		ehci_op_write(ehci, EHCI_CTRLDSSEGMENT, 0);
	// Both schedules start switched off; poll_schedule turns one on once it has entries.
	ehci->command &= ~(CMD_LRESET | CMD_IAAD | CMD_PSE | CMD_ASE | CMD_RESET);
	ehci->command |= CMD_RUN;
	ehci_op_write(ehci, EHCI_USBCMD, ehci->command);

	/* The companions' port resets must not meet the ports switching owner. */
	down_write(&ehci_cf_port_reset_rwsem);
	ehci->rh_state = EHCI_RH_RUNNING;
	// Routes the ports to this controller and away from the companions. The read flushes the
	// write, and the 5 ms let the switch finish before the semaphore is released.
	ehci_op_write(ehci, EHCI_CONFIGFLAG, FLAG_CF);
	ehci_op_read(ehci, EHCI_USBCMD);
	msleep(5);
	up_write(&ehci_cf_port_reset_rwsem);

	u32 hcc = ehci_readl(ehci, ehci->caps, EHCI_CAPLENGTH) >> 16;
	dev_info(ehci_dev(ehci), "USB %x.%x started, EHCI %x.%02x%s\n", ehci->sbrn >> 4, ehci->sbrn & 0xf,
		 hcc >> 8, hcc & 0xff, ehci_ignore_oc ? ", overcurrent ignored" : "");
	// Enabled only after the state is running, since ehci_irq turns away interrupts while it is
	// halted.
	ehci_op_write(ehci, EHCI_USBINTR, INTR_MASK);
	if (device_create_file(ehci_dev(ehci), &dev_attr_companion) == 0) {
		// Remembers which files were made: 1 for companion, 2 for the bandwidth limit. Failing to
		// make one does not stop the controller.
		ehci->sysfs_files = 1;
		if (device_create_file(ehci_dev(ehci), &dev_attr_uframe_periodic_max) == 0)
			ehci->sysfs_files |= 2;
	}
	return 0;
}

// The order matters: pending events are dropped, the schedules stopped, the controller halted and
// reset, the timer cancelled, and only then is the memory freed that both hardware and handlers
// used.
void ehci_stop(usb_hcd *hcd)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned long flags = local_irq_save();
	ehci->enabled_events = 0;
	local_irq_restore(flags);
	ehci_quiesce(ehci);
	ehci_silence_controller(ehci);
	ehci_reset(ehci);
	hrtimer_cancel(&ehci->timer);
	remove_sysfs_files(ehci);
	flags = local_irq_save();
	end_free_itds(ehci);
	local_irq_restore(flags);
	ehci_mem_cleanup(ehci);
}

// For power-off or reboot: the controller is silenced and the timer cancelled, but no memory is
// freed and the files stay. The state leaves running first, so that no schedule is switched on
// again meanwhile.
void ehci_shutdown(usb_hcd *hcd)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned long flags = local_irq_save();
	ehci->shutdown = 1;
	ehci->rh_state = EHCI_RH_STOPPING;
	ehci->enabled_events = 0;
	local_irq_restore(flags);
	ehci_silence_controller(ehci);
	hrtimer_cancel(&ehci->timer);
}

int ehci_get_frame(usb_hcd *hcd)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	// The register counts micro-frames, eight to a frame: 8200 is frame 1025, which is 1 in a list
	// of 1024.
	return int((ehci_op_read(ehci, EHCI_FRINDEX) >> 3) % ehci->periodic_size);
}

// Acknowledges the status, ends async unlinks, notes remote wakeups and collects transfers. A
// fatal error, or a register reading all ones, takes the path at the end that declares the
// controller dead.
irqreturn_t ehci_irq(usb_hcd *hcd)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned long flags = local_irq_save();
	u32 status = ehci_op_read(ehci, EHCI_USBSTS);
	bool bh = false, pcd = false;
	if (status != ~0u) {
		/* Rollover is not enabled, but it is this controller's status and is acknowledged with the rest. */
		u32 masked = status & (INTR_MASK | STS_FLR);
		if (!masked || ehci->rh_state == EHCI_RH_HALTED) {
			local_irq_restore(flags);
			return IRQ_NONE;
		}
		// Acknowledged before the work is done, so that something finishing during the scan raises
		// a new interrupt and is not lost.
		ehci_op_write(ehci, EHCI_USBSTS, masked);
		status = masked;
		if (status & (STS_INT | STS_ERR))
			bh = true;
		if (status & STS_IAA) {
			// The awaited async advance has come, so its watchdog is called off. The timer keeps
			// running; raising next_event lets the watchdog arm it afresh when next enabled.
			ehci->enabled_events &= ~(1u << EHCI_HRTIMER_IAA_WATCHDOG);
			if (ehci->next_event == EHCI_HRTIMER_IAA_WATCHDOG)
				++ehci->next_event;
			end_unlink_async(ehci);
		}
		if (status & STS_PCD) {
			pcd = true;
			u32 ppcd = ~0u;
			if (ehci->has_ppcd)
				ppcd = ehci_op_read(ehci, EHCI_USBSTS) >> 16 | status >> 16;
			for (int i = int(HCS_N_PORTS(ehci->hcs_params)); i-- > 0;) {
				if (!(ppcd & (1u << i)))
					continue;
				u32 pstatus = ehci_op_read(ehci, portsc_off(unsigned(i)));
				// A port owned by the companion is that controller's to handle.
				if (pstatus & PORT_OWNER)
					continue;
				// True for a suspended, enabled port that signals resume or has already left
				// suspend, and for which no resume is being timed yet. The last part keeps a
				// repeated interrupt from pushing the deadline back.
				if (!(test_bit(unsigned(i), &ehci->suspended_ports) &&
				      ((pstatus & PORT_RESUME) || !(pstatus & PORT_SUSPEND)) && (pstatus & PORT_PE) &&
				      ehci->reset_done[i] == 0))
					continue;
				/* A remote wakeup: 25 ms of resume signalling. */
				ehci->reset_done[i] = jiffies + msecs_to_jiffies(25);
				set_bit(unsigned(i), &ehci->resuming_ports);
				usb_hcd_start_port_resume(&hcd->self, i);
				// The root hub is polled again when the 25 ms are over, which lets the resume be
				// finished.
				mod_timer(&hcd->rh_timer, ehci->reset_done[i]);
			}
		}
		if (!(status & STS_FATAL)) {
			if (bh)
				ehci_work(ehci);
			// Interrupts are restored before the root hub is polled, so that call runs outside
			// this section.
			local_irq_restore(flags);
			if (pcd)
				usb_hcd_poll_rh_status(hcd);
			return IRQ_HANDLED;
		}
		dev_err(ehci_dev(ehci), "fatal error\n");
	}
	usb_hc_died(hcd);
	ehci->shutdown = 1;
	// Leaving the running state stops the watchdog and the schedule polling from arming again
	// while the controller winds down.
	ehci->rh_state = EHCI_RH_STOPPING;
	ehci->command &= ~(CMD_RUN | CMD_ASE | CMD_PSE);
	ehci_op_write(ehci, EHCI_USBCMD, ehci->command);
	ehci_op_write(ehci, EHCI_USBINTR, 0);
	ehci_handle_controller_death(ehci);
	local_irq_restore(flags);
	if (pcd)
		usb_hcd_poll_rh_status(hcd);
	return IRQ_HANDLED;
}

void ehci_work(ehci_hcd *ehci)
{
	// A completion called from a scan may lead back here. The inner call only asks for another
	// round, which the outer loop then makes, so the scans do not nest.
	if (ehci->scanning) {
		ehci->need_rescan = 1;
		return;
	}
	ehci->scanning = 1;
	do {
		ehci->need_rescan = 0;
		if (ehci->async_count)
			scan_async(ehci);
		if (ehci->intr_count > 0)
			scan_intr(ehci);
		if (ehci->isoc_count > 0)
			scan_isoc(ehci);
	} while (ehci->need_rescan);
	ehci->scanning = 0;
	// The watchdog's own handler is this function, so it comes round every 100 ms for as long as
	// there is work.
	turn_on_io_watchdog(ehci);
}

void turn_on_io_watchdog(ehci_hcd *ehci)
{
	if (!running(ehci) || (ehci->enabled_events & (1u << EHCI_HRTIMER_IO_WATCHDOG)))
		return;
	// Isochronous work gets the watchdog in any case, the other kinds only while need_io_watchdog
	// is set.
	if (ehci->isoc_count > 0 || (ehci->need_io_watchdog && ehci->async_count + ehci->intr_count > 0))
		ehci_enable_event(ehci, EHCI_HRTIMER_IO_WATCHDOG, true);
}

void ehci_urb_done(ehci_hcd *ehci, urb *u, int status)
{
	usb_hcd *hcd = ehci_to_hcd(ehci);
	if (usb_pipetype(u->pipe) == PIPE_INTERRUPT)
		hcd->self.bandwidth_int_reqs--;
	// A short read is a success to the driver, and so is a transfer still marked in progress when
	// it ended normally. An unlinked URB keeps its status.
	if (!u->unlinked && (status == -EINPROGRESS || status == -EREMOTEIO))
		status = 0;
	/* What the controller reports never reaches past the buffer. */
	if (u->actual_length > u->transfer_buffer_length)
		u->actual_length = u->transfer_buffer_length;
	// Off the endpoint's list before the give-back, because the completion may submit the same URB
	// again.
	usb_hcd_unlink_urb_from_ep(hcd, u);
	usb_hcd_giveback_urb(hcd, u, status);
}

// Builds a driver table for another EHCI glue from the one in ehci-brcm.cpp, replacing that chip's
// reset, shutdown and hub control with the plain versions.
void ehci_init_driver(hc_driver *drv, const ehci_driver_overrides *over)
{
	*drv = ehci_brcm_hc_driver;
	drv->product_desc = "EHCI Host Controller";
	drv->reset = ehci_setup;
	drv->shutdown = ehci_shutdown;
	drv->hub_control = ehci_hub_control;
	if (over) {
		// The glue's own data is placed behind the EHCI record in the same allocation.
		drv->hcd_priv_size += over->extra_priv_size;
		if (over->reset)
			drv->reset = over->reset;
	}
}
