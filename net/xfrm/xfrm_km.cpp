/*
 * Key managers: the modules that install states and policies and are
 * asked for new states. The fan-outs walk the list without a lock, as
 * read-side sections that may run in software-interrupt context; an
 * unregistered manager keeps its forward link and the caller waits for
 * a quiescent period, so a walker standing on it finds its way on.
 */
#include <net/net_namespace.h>
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/rcupdate.h>

LIST_HEAD(xfrm_km_list);

int xfrm_register_km(xfrm_key_manager *km)
{
	guard<bh_disabled> g;
	list_add_tail(&km->list, &xfrm_km_list);
	return 0;
}

int xfrm_unregister_km(xfrm_key_manager *km)
{
	{
		guard<bh_disabled> g;
		__list_del(km->list.prev, km->list.next);
		km->list.prev = LIST_POISON2;
	}
	synchronize_sched();
	return 0;
}

#define for_each_km(km) list_for_each_entry (km, &xfrm_km_list, list)

void km_policy_notify(xfrm_policy *xp, int dir, const xfrm_km_event *c)
{
	xfrm_key_manager *km;
	rcu_read_lock();
	for_each_km(km)
		if (km->notify_policy)
			km->notify_policy(xp, dir, c);
	rcu_read_unlock();
}

void km_state_notify(xfrm_state *x, const xfrm_km_event *c)
{
	xfrm_key_manager *km;
	rcu_read_lock();
	for_each_km(km)
		if (km->notify)
			km->notify(x, c);
	rcu_read_unlock();
}

void km_state_expired(xfrm_state *x, int hard, u32 portid)
{
	xfrm_km_event c = {};
	c.data = hard;
	c.portid = portid;
	c.event = XFRM_EVENT_STATE_EXPIRE;
	km_state_notify(x, &c);
	if (hard)
		wake_up(&xfrm_pernet(x->xs_net)->km_waitq);
}

void km_policy_expired(xfrm_policy *pol, int dir, int hard, u32 portid)
{
	xfrm_km_event c = {};
	c.data = hard;
	c.portid = portid;
	c.event = XFRM_EVENT_POLICY_EXPIRE;
	km_policy_notify(pol, dir, &c);
	if (hard)
		wake_up(&xfrm_pernet(pol->xp_net)->km_waitq);
}

int km_query(xfrm_state *x, xfrm_policy_template *t, xfrm_policy *pol)
{
	int err = -EINVAL;
	xfrm_key_manager *km;
	rcu_read_lock();
	for_each_km(km)
		if (km->acquire(x, t, pol) == 0)
			err = 0; /* every manager still hears the request */
	rcu_read_unlock();
	return err;
}

int km_new_mapping(xfrm_state *x, xfrm_address_t *ipaddr, __be16 sport)
{
	int err = -EINVAL;
	xfrm_key_manager *km;
	rcu_read_lock();
	for_each_km(km) {
		if (!km->new_mapping)
			continue;
		err = km->new_mapping(x, ipaddr, sport);
		if (!err)
			break;
	}
	rcu_read_unlock();
	return err;
}

int km_report(net *net, u8 proto, xfrm_flow_selector *sel, xfrm_address_t *addr)
{
	int err = -EINVAL;
	xfrm_key_manager *km;
	rcu_read_lock();
	for_each_km(km)
		if (km->report && km->report(net, proto, sel, addr) == 0)
			err = 0;
	rcu_read_unlock();
	return err;
}
