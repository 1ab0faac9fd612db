/*
 * The listener's table of half-open connection requests: sized from the
 * listen backlog, published and withdrawn with bottom halves off (SYN
 * processing runs there), and emptied through each request's own ops.
 * Tables above a page come from vmalloc and go back there.
 */
#include <net/request_sock.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <asm/page.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/random.h>
#include <qarno/slab.h>
#include <qarno/vmalloc.h>

int sysctl_max_syn_backlog = 256;

namespace {

constexpr size_t table_size(u32 chains) { return sizeof(syn_table) + chains * sizeof(request_sock *); }

void free_table(syn_table *lopt)
{
	if (table_size(lopt->nr_table_entries) > PAGE_SIZE)
		vfree(lopt);
	else
		kfree(lopt);
}

} // namespace

int reqsk_queue_alloc(listen_queue *queue, unsigned int nr_table_entries)
{
	nr_table_entries = min(nr_table_entries, (unsigned int)sysctl_max_syn_backlog);
	nr_table_entries = max(nr_table_entries, 8u);
	/* The table's size must fit the address space: a larger backlog is memory there is not. */
	constexpr u32 MAX_CHAINS = (~(size_t)0 - sizeof(syn_table)) / sizeof(request_sock *);
	u32 chains = 1;
	while (chains <= nr_table_entries) {
		if (chains > MAX_CHAINS / 2)
			return -ENOMEM;
		chains <<= 1;
	}

	size_t size = table_size(chains);
	syn_table *lopt = static_cast<syn_table *>(size <= PAGE_SIZE ? kmalloc(size, GFP_KERNEL | __GFP_ZERO) : vzalloc(size));
	if (!lopt)
		return -ENOMEM;

	for (lopt->max_qlen_log = 3; (1u << lopt->max_qlen_log) < chains; lopt->max_qlen_log++)
		;
	get_random_bytes(&lopt->hash_rnd, sizeof(lopt->hash_rnd));
	queue->rskq_accept_head = nullptr;
	lopt->nr_table_entries = chains;

	local_bh_disable();
	queue->listen_opt = lopt;
	local_bh_enable();
	return 0;
}

void __reqsk_queue_destroy(listen_queue *queue) { free_table(queue->listen_opt); }

void reqsk_queue_destroy(listen_queue *queue)
{
	local_bh_disable();
	syn_table *lopt = queue->listen_opt;
	queue->listen_opt = nullptr;
	local_bh_enable();

	if (lopt->qlen != 0) {
		for (u32 i = 0; i < lopt->nr_table_entries; i++) {
			request_sock *req;
			while ((req = lopt->syn_table[i]) != nullptr) {
				lopt->syn_table[i] = req->dl_next;
				lopt->qlen--;
				reqsk_free(req);
			}
		}
	}
	WARN_ON_AT(lopt->qlen != 0, "net/core/request_sock", 127);
	free_table(lopt);
}

void reqsk_fastopen_remove(sock *sk, request_sock *req, bool reset)
{
	sock *lsk = req->listener;
	sk->fastopen_rsk = nullptr;

	local_bh_disable();
	fastopen_queue *fastopenq = lsk->accept_queue->fastopenq;
	fastopenq->qlen--;
	req->listener = nullptr;
	if (req->child)
		goto out;

	if (reset && lsk->state == TCP_LISTEN) {
		/* A reset keeps its place for a minute, so spoofed resets use up the allowance. */
		req->expires = jiffies + 60 * HZ;
		if (!fastopenq->rskq_rst_head)
			fastopenq->rskq_rst_head = req;
		else
			fastopenq->rskq_rst_tail->dl_next = req;
		req->dl_next = nullptr;
		fastopenq->rskq_rst_tail = req;
		fastopenq->qlen++;
	} else {
		reqsk_free(req);
	}
out:
	local_bh_enable();
	sock_put(lsk);
}
