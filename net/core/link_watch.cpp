/*
 * Link watch: carrier and dormancy changes reported from any context are
 * queued and applied later in process context under rtnl_lock (the
 * operational state, the queueing disciplines, the state-change notice).
 * Ordinary events run at most once a second; urgent ones at once.
 */
#include <qarno/bitops.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/workqueue.h>
#include <net/sch_generic.h>

namespace {

enum { LW_URGENT = 0 };

// Holds the LW_URGENT bit, set when an urgent run is asked for and cleared as a run starts.
constinit unsigned long linkwatch_flags;
constinit unsigned long linkwatch_nextevent;
constinit LIST_HEAD(lweventlist); /* [I] */
constinit delayed_work linkwatch_work;
constinit bool linkwatch_work_ready;

void linkwatch_event(work_item *);

// Set up on first use, so an event can be fired before anything else here has run; the section
// keeps an interrupt from finding the work half initialised.
delayed_work *lw_work()
{
	guard<irqsave> g;
	if (!linkwatch_work_ready) {
		INIT_DELAYED_WORK(&linkwatch_work, linkwatch_event);
		linkwatch_work_ready = true;
	}
	return &linkwatch_work;
}

unsigned char default_operstate(const net_device *dev)
{
	// An ifindex that differs from iflink marks a device stacked on another, so the lost carrier
	// is put down to the layer below.
	if (!netif_carrier_ok(dev))
		return dev->ifindex != dev->iflink ? IF_OPER_LOWERLAYERDOWN : IF_OPER_DOWN;
	if (netif_dormant(dev))
		return IF_OPER_DORMANT;
	return IF_OPER_UP;
}

void rfc2863_policy(net_device *dev)
{
	unsigned char operstate = default_operstate(dev);
	if (operstate == dev->operstate)
		return;
	local_bh_disable();
	// A link in dormant mode goes no further than DORMANT by itself, even with carrier.
	if (dev->link_mode == IF_LINK_MODE_DORMANT && operstate == IF_OPER_UP)
		operstate = IF_OPER_DORMANT;
	dev->operstate = operstate;
	local_bh_enable();
}

bool linkwatch_urgent_event(net_device *dev)
{
	if (!netif_running(dev))
		return false;
	if (dev->ifindex != dev->iflink)
		return true;
	if (!netif_carrier_ok(dev))
		return false;
	// With carrier up, a queue whose active discipline is not yet the configured one is waiting
	// for dev_activate, so the event should not wait out the second.
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		const netdev_queue *q = netdev_get_tx_queue(dev, i);
		if (q->qdisc != q->qdisc_sleeping)
			return true;
	}
	return false;
}

// Being listed costs one device reference, which linkwatch_do_dev drops; a device already on a
// list is neither added nor held again.
void linkwatch_add_event(net_device *dev)
{
	guard<irqsave> g;
	if (list_empty(&dev->link_watch_list)) {
		list_add_tail(&dev->link_watch_list, &lweventlist);
		dev_hold(dev);
	}
}

void linkwatch_schedule_work(bool urgent)
{
	unsigned long delay = linkwatch_nextevent - jiffies;
	if (test_bit(LW_URGENT, &linkwatch_flags))
		return;
	if (urgent) {
		if (test_and_set_bit(LW_URGENT, &linkwatch_flags))
			return;
		delay = 0;
	}
	/* A time already past shows as a huge delay. */
	if (delay > HZ)
		delay = 0;
	// mod_delayed_work pulls forward a run that is already waiting, which schedule_delayed_work
	// would leave at its old time.
	if (test_bit(LW_URGENT, &linkwatch_flags))
		mod_delayed_work(system_wq, lw_work(), 0);
	else
		schedule_delayed_work(lw_work(), delay);
}

void linkwatch_do_dev(net_device *dev)
{
	// Cleared before the state is read, so that a later change queues the device again instead of
	// being lost.
	clear_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state);
	rfc2863_policy(dev);
	if (dev->flags & IFF_UP) {
		if (netif_carrier_ok(dev))
			dev_activate(dev);
		else
			dev_deactivate(dev);
		netdev_state_change(dev);
	}
	dev_put(dev);
}

void __linkwatch_run_queue(bool urgent_only)
{
	LIST_HEAD(wrk);
	/* Ordinary runs are at most one a second; an urgent-only run must not push the next one out. */
	if (!urgent_only)
		linkwatch_nextevent = jiffies + HZ;
	else if (time_after(linkwatch_nextevent, jiffies + HZ))
		linkwatch_nextevent = jiffies;

	clear_bit(LW_URGENT, &linkwatch_flags);

	unsigned long flags = local_irq_save();
	// Working from a private list lets devices be put back on lweventlist without this loop
	// meeting them again.
	list_splice_init(&lweventlist, &wrk);
	while (!list_empty(&wrk)) {
		net_device *dev = list_first_entry(&wrk, net_device, link_watch_list);
		list_del_init(&dev->link_watch_list);
		if (urgent_only && !linkwatch_urgent_event(dev)) {
			list_add_tail(&dev->link_watch_list, &lweventlist);
			continue;
		}
		local_irq_restore(flags);
		linkwatch_do_dev(dev);
		flags = local_irq_save();
	}
	if (!list_empty(&lweventlist))
		linkwatch_schedule_work(false);
	local_irq_restore(flags);
}

void linkwatch_event(work_item *)
{
	rtnl_lock();
	// Before the second is over only urgent devices are handled; the rest go back on the list and
	// are scheduled again.
	__linkwatch_run_queue(time_before(jiffies, linkwatch_nextevent));
	rtnl_unlock();
}

} // namespace

void linkwatch_init_dev(net_device *dev)
{
	if (!netif_carrier_ok(dev) || netif_dormant(dev))
		rfc2863_policy(dev);
}

// Applies a waiting event at once, which also gives back the list's reference. Unlinking works the
// same whether the device sits on lweventlist or on a run's private list.
void linkwatch_forget_dev(net_device *dev)
{
	bool clean = false;
	{
		guard<irqsave> g;
		if (!list_empty(&dev->link_watch_list)) {
			list_del_init(&dev->link_watch_list);
			clean = true;
		}
	}
	if (clean)
		linkwatch_do_dev(dev);
}

// Takes no lock itself, whereas linkwatch_event holds rtnl_lock around the same work.
void linkwatch_run_queue() { __linkwatch_run_queue(false); }

void linkwatch_fire_event(net_device *dev)
{
	// A device already pending is not queued twice, but an urgent change still brings the run
	// forward.
	bool urgent = linkwatch_urgent_event(dev);
	if (!test_and_set_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state))
		linkwatch_add_event(dev);
	else if (!urgent)
		return;
	linkwatch_schedule_work(urgent);
}

void netif_dormant_on(net_device *dev)
{
	if (!test_and_set_bit(__LINK_STATE_DORMANT, &dev->state))
		linkwatch_fire_event(dev);
}

void netif_dormant_off(net_device *dev)
{
	if (test_and_clear_bit(__LINK_STATE_DORMANT, &dev->state))
		linkwatch_fire_event(dev);
}
