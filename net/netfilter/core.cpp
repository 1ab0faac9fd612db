/*
 * The packet-filter hook core: the hook lists per family and hook
 * number, the walk that runs them and carries out the verdict, the
 * per-family operations, and start-up of the core with its logger files.
 */
#include "nf_internal.h"
#include <net/dst.h>
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/netdevice.h>
#include <qarno/netfilter.h>
#include <qarno/netif.h>
#include <qarno/nf_conntrack.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/rcupdate.h>
#include <qarno/skbuff.h>

// Keeps the records of each family and hook number in a list of rising priority, changed under a
// mutex and walked by packets without it. nf_hook_slow drives nf_iterate and turns its verdict
// into 1 when the caller may go on with the packet, else 0 or a negative error. Links are
// published with release stores and read with consuming loads. netfilter_init must run before the
// first registration or walk.
list_head nf_hooks[NFPROTO_NUMPROTO][NF_MAX_HOOKS];
const nf_afinfo *nf_afinfo_table[NFPROTO_NUMPROTO];
static DEFINE_MUTEX(nf_hook_mutex);
static DEFINE_MUTEX(afinfo_mutex);

void (*ip_ct_attach)(skbuff *to, const skbuff *from);
void (*nf_ct_destroy)(nf_conntrack *ct);
void (*nf_nat_decode_session_hook)(skbuff *skb, void *fl);

int nf_register_afinfo(const nf_afinfo *afinfo)
{
	int err = mutex_lock_interruptible(&afinfo_mutex);
	if (err < 0)
		return err;
	__atomic_store_n(&nf_afinfo_table[afinfo->family], afinfo, __ATOMIC_RELEASE);
	mutex_unlock(&afinfo_mutex);
	return 0;
}

void nf_unregister_afinfo(const nf_afinfo *afinfo)
{
	mutex_lock(&afinfo_mutex);
	__atomic_store_n(&nf_afinfo_table[afinfo->family], nullptr, __ATOMIC_RELEASE);
	mutex_unlock(&afinfo_mutex);
	// Readers that fetched the record before the slot was cleared are waited for here.
	synchronize_net();
}

int nf_register_hook(nf_hook_ops *reg)
{
	int err = mutex_lock_interruptible(&nf_hook_mutex);
	if (err < 0)
		return err;
	list_head *head = &nf_hooks[reg->pf][reg->hooknum];
	list_head *pos = head->next;
	// Equal priorities are passed over, so a new record goes behind its equals: with -100, 0, 50
	// listed, a new 0 lands just before 50.
	while (pos != head && list_entry(pos, nf_hook_ops, list)->priority <= reg->priority)
		pos = pos->next;
	/* The record is complete before it is linked in: a walk may meet it at once. */
	reg->list.next = pos;
	reg->list.prev = pos->prev;
	__atomic_store_n(&pos->prev->next, &reg->list, __ATOMIC_RELEASE);
	pos->prev = &reg->list;
	mutex_unlock(&nf_hook_mutex);
	return 0;
}

void nf_unregister_hook(nf_hook_ops *reg)
{
	mutex_lock(&nf_hook_mutex);
	/* Its own link stays, so that a walk standing on it goes on. */
	__list_del(reg->list.prev, reg->list.next);
	mutex_unlock(&nf_hook_mutex);
	// A walk may still stand on the record, so its memory must stay valid until this wait ends.
	synchronize_net();
}

int nf_register_hooks(nf_hook_ops *reg, unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		int err = nf_register_hook(&reg[i]);
		if (err) {
			// If record 2 fails, i steps back through 1 and 0, so no part of the set stays linked.
			while (i-- > 0)
				nf_unregister_hook(&reg[i]);
			return err;
		}
	}
	return 0;
}

void nf_unregister_hooks(nf_hook_ops *reg, unsigned n)
{
	while (n-- > 0)
		nf_unregister_hook(&reg[n]);
}

// pos holds the walk's place: the search starts behind it, and on a verdict other than accept it
// names the record that gave it. Records below thresh are skipped: a thresh of 0 skips -100 but
// runs 0.
unsigned nf_iterate(list_head *head, skbuff *skb, unsigned hook, const net_device *indev,
		    const net_device *outdev, list_head **pos, nf_okfn okfn, int thresh)
{
	for (list_head *p = __atomic_load_n(&(*pos)->next, __ATOMIC_CONSUME); p != head;
	     p = __atomic_load_n(&p->next, __ATOMIC_CONSUME)) {
		*pos = p;
		nf_hook_ops *elem = list_entry(p, nf_hook_ops, list);
		if (thresh > elem->priority)
			continue;
		unsigned verdict;
		do
			verdict = elem->hook(hook, skb, indev, outdev, okfn);
		while (verdict == NF_REPEAT);
		if (verdict != NF_ACCEPT)
			return verdict;
	}
	return NF_ACCEPT;
}

/* A queued verdict's error: whether the walk goes on past the record. */
bool nf_queue_error_continues(int err, unsigned verdict)
{
	return err == -ECANCELED || (err == -ESRCH && (verdict & NF_VERDICT_FLAG_QUEUE_BYPASS));
}

int nf_hook_slow(u8 pf, unsigned hook, skbuff *skb, net_device *indev, net_device *outdev, nf_okfn okfn,
		 int thresh)
{
	list_head *head = &nf_hooks[pf][hook];
	list_head *pos = head;
	int ret = 0;
	rcu_read_lock();
	for (;;) {
		unsigned verdict = nf_iterate(head, skb, hook, indev, outdev, &pos, okfn, thresh);
		switch (verdict & NF_VERDICT_MASK) {
		case NF_ACCEPT:
		case NF_STOP:
			ret = 1;
			break;
		case NF_DROP:
			kfree_skb(skb);
			// The bits above the verdict carry a positive error number: 13 there returns -13, and
			// none becomes -EPERM, so that a drop differs from the 0 of a queued packet.
			ret = -(int)(verdict >> NF_VERDICT_QBITS);
			if (ret == 0)
				ret = -EPERM;
			break;
		case NF_QUEUE: {
			int err = nf_queue(skb, list_entry(pos, nf_hook_ops, list), pf, hook, indev, outdev, okfn,
					   verdict >> NF_VERDICT_QBITS);
			if (err < 0) {
				// This continue restarts the outer loop with pos still on the queueing record, so
				// the walk resumes behind it.
				if (nf_queue_error_continues(err, verdict))
					continue;
				kfree_skb(skb);
			}
			break;
		}
		default: /* NF_STOLEN */
			break;
		}
		break;
	}
	rcu_read_unlock();
	return ret;
}

// Gives 1 once the first writable_len bytes are linear and the head is unshared, else 0. With 40
// bytes linear and 60 wanted, 20 are pulled in. The head may move, so callers must reload their
// header pointers.
int skb_make_writable(skbuff *skb, unsigned writable_len)
{
	if (writable_len > skb->len)
		return 0;
	if (!skb_cloned(skb)) {
		if (writable_len <= skb_headlen(skb))
			return 1;
	} else if (pskb_expand_head(skb, 0, 0, GFP_ATOMIC)) {
		return 0;
	}
	if (writable_len <= skb_headlen(skb))
		return 1;
	return __pskb_pull_tail(skb, (int)(writable_len - skb_headlen(skb))) ? 1 : 0;
}

void nf_ct_attach(skbuff *to, const skbuff *from)
{
	if (from->conntrack) {
		// One load serves both the test and the call, so the pointer cannot turn null in between.
		if (auto attach = __atomic_load_n(&ip_ct_attach, __ATOMIC_CONSUME))
			attach(to, from);
	}
}

void nf_conntrack_destroy(nf_conntrack *nfct)
{
	if (auto destroy = __atomic_load_n(&nf_ct_destroy, __ATOMIC_CONSUME))
		destroy(nfct);
}

void nf_nat_decode_session(skbuff *skb, void *fl)
{
	if (auto decode = __atomic_load_n(&nf_nat_decode_session_hook, __ATOMIC_CONSUME))
		decode(skb, fl);
}

proc_dir_entry *proc_net_netfilter;

void netfilter_init()
{
	// A walk ends on meeting its head again, so an empty list must point at itself rather than
	// hold null.
	for (auto &family : nf_hooks)
		for (auto &h : family)
			INIT_LIST_HEAD(&h);
	proc_net_netfilter = proc_net_mkdir(&init_net, "netfilter", init_net.proc_net);
	if (!proc_net_netfilter)
		panic("cannot create netfilter proc entry");
	if (netfilter_log_init() < 0)
		panic("cannot initialize nf_log");
}
