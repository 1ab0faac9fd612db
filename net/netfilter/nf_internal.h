/* What the parts of the hook core share. */
#pragma once

#include <qarno/netfilter.h>

struct proc_dir_entry;

/* The first verdict other than NF_ACCEPT from the record after *pos on; *pos is left at the record that gave it. */
unsigned nf_iterate(list_head *head, skbuff *skb, unsigned hook, const net_device *indev,
		    const net_device *outdev, list_head **pos, nf_okfn okfn, int thresh);
/* Hands a packet to the queue handler: 0 or -errno (the buffer then stays with the caller). */
int nf_queue(skbuff *skb, nf_hook_ops *elem, u8 pf, unsigned hook, net_device *indev, net_device *outdev,
	     nf_okfn okfn, unsigned queuenum);
bool nf_queue_error_continues(int err, unsigned verdict);
int netfilter_log_init();

/* /proc/net/netfilter. */
extern proc_dir_entry *proc_net_netfilter;
