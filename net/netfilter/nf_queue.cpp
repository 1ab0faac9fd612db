/*
 * Packets handed to a queue handler (at most one, a module's) and their
 * re-injection with the verdict the queue's owner gives. A queued packet
 * holds its devices and the hook record's module until it comes back.
 */
#include "nf_internal.h"
#include <net/dst.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/interrupt.h>
#include <qarno/module.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/slab.h>
#include <qarno/skbuff.h>

// Passes packets to the one registered handler and takes them back with a verdict. __nf_queue
// wraps a packet in an entry that pins the devices and the hook's module, and nf_queue first
// splits a GSO packet so that each segment gets an entry of its own. nf_reinject drops those
// references, walks the remaining hooks and finishes the packet or queues it again. The handler
// pointer is read without a lock, so unregistering waits for its readers.
static const nf_queue_handler *queue_handler;

void nf_register_queue_handler(const nf_queue_handler *qh)
{
	WARN_ON(__atomic_load_n(&queue_handler, __ATOMIC_RELAXED));
	__atomic_store_n(&queue_handler, qh, __ATOMIC_RELEASE);
}

void nf_unregister_queue_handler()
{
	__atomic_store_n(&queue_handler, nullptr, __ATOMIC_RELEASE);
	synchronize_net();
}

static void nf_queue_entry_release_refs(nf_queue_entry *entry)
{
	if (entry->indev)
		dev_put(entry->indev);
	if (entry->outdev)
		dev_put(entry->outdev);
	module_put(entry->elem->owner);
}

static int __nf_queue(skbuff *skb, nf_hook_ops *elem, u8 pf, unsigned hook, net_device *indev,
		      net_device *outdev, nf_okfn okfn, unsigned queuenum)
{
	const nf_queue_handler *qh = __atomic_load_n(&queue_handler, __ATOMIC_CONSUME);
	if (!qh)
		return -ESRCH;
	const nf_afinfo *afinfo = nf_get_afinfo(pf);
	if (!afinfo)
		return -ENOENT;
	// The route key of the family is stored behind the entry, in the same block.
	size_t size = sizeof(nf_queue_entry) + afinfo->route_key_size;
	auto *entry = static_cast<nf_queue_entry *>(kmalloc(size, GFP_ATOMIC));
	if (!entry)
		return -ENOMEM;
	if (!try_module_get(elem->owner)) {
		kfree(entry);
		return -ECANCELED;
	}
	*entry = {
		.list = {},
		.skb = skb,
		.elem = elem,
		.pf = pf,
		.size = (u16)size,
		.hook = hook,
		.indev = indev,
		.outdev = outdev,
		.okfn = okfn,
	};
	if (indev)
		dev_hold(indev);
	if (outdev)
		dev_hold(outdev);
	// The packet outlives the caller's context in the queue, so its route must be kept from here
	// on.
	skb_dst_keep(skb);
	afinfo->saveroute(skb, entry);
	int status = qh->outfn(entry, queuenum);
	// A refused entry is undone here but the buffer is not freed; it is still the caller's.
	if (status < 0) {
		nf_queue_entry_release_refs(entry);
		kfree(entry);
		return status;
	}
	return 0;
}

int nf_queue(skbuff *skb, nf_hook_ops *elem, u8 pf, unsigned hook, net_device *indev, net_device *outdev,
	     nf_okfn okfn, unsigned queuenum)
{
	if (!skb_shinfo(skb)->gso_size)
		return __nf_queue(skb, elem, pf, hook, indev, outdev, okfn, queuenum);

	if (pf == NFPROTO_IPV4)
		skb->protocol = htons(ETH_P_IP);
	else if (pf == NFPROTO_IPV6)
		skb->protocol = htons(0x86DD);
	skbuff *segs = skb_gso_segment(skb, 0);
	if (IS_ERR_OR_NULL(segs))
		return -EINVAL;
	int queued = 0, err = 0;
	do {
		skbuff *nskb = segs->next;
		segs->next = nullptr;
		// After the first failure the remaining segments are freed untried. If the second of three
		// fails, one is queued, two are freed and the result is 0, with the original buffer freed.
		// If the first fails, the original stays with the caller and the error is returned.
		if (err == 0)
			err = __nf_queue(segs, elem, pf, hook, indev, outdev, okfn, queuenum);
		if (err == 0)
			queued++;
		else
			kfree_skb(segs);
		segs = nskb;
	} while (segs);
	if (queued) {
		kfree_skb(skb);
		return 0;
	}
	return err;
}

void nf_reinject(nf_queue_entry *entry, unsigned verdict)
{
	skbuff *skb = entry->skb;
	list_head *pos = &entry->elem->list;
	list_head *head = &nf_hooks[entry->pf][entry->hook];

	// The read lock must be taken before the references go, as the walk below still uses the
	// record and the devices.
	rcu_read_lock();
	nf_queue_entry_release_refs(entry);
	/* Run the same record again. */
	if (verdict == NF_REPEAT) {
		// nf_iterate starts after *pos, so one step back makes it begin with this same record.
		pos = pos->prev;
		verdict = NF_ACCEPT;
	}
	if (verdict == NF_ACCEPT) {
		const nf_afinfo *afinfo = nf_get_afinfo(entry->pf);
		// The packet may have been changed while queued, so its route is checked again before it
		// goes on.
		if (!afinfo || afinfo->reroute(skb, entry) < 0)
			verdict = NF_DROP;
	}
	for (;;) {
		if (verdict == NF_ACCEPT)
			verdict = nf_iterate(head, skb, entry->hook, entry->indev, entry->outdev, &pos, entry->okfn,
					     INT_MIN_THRESH);
		switch (verdict & NF_VERDICT_MASK) {
		case NF_ACCEPT:
		case NF_STOP:
			local_bh_disable();
			entry->okfn(skb);
			local_bh_enable();
			break;
		case NF_QUEUE: {
			int err = nf_queue(skb, list_entry(pos, nf_hook_ops, list), entry->pf, entry->hook,
					   entry->indev, entry->outdev, entry->okfn, verdict >> NF_VERDICT_QBITS);
			if (err < 0) {
				if (nf_queue_error_continues(err, verdict)) {
					// The packet is treated as accepted by this record, and the walk resumes with
					// the one after pos.
					verdict = NF_ACCEPT;
					continue;
				}
				kfree_skb(skb);
			}
			break;
		}
		case NF_STOLEN:
			break;
		default:
			kfree_skb(skb);
		}
		break;
	}
	rcu_read_unlock();
	kfree(entry);
}
