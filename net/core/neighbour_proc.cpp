/*
 * The neighbour tables in /proc: the walk a protocol's listing runs over
 * a table (hashed entries bucket by bucket, then proxy entries), and the
 * statistics file /proc/net/stat/<id> of each table.
 */
#include <net/neighbour.h>

#include "neighbour_internal.h"

#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/seq_file.h>

namespace {

neigh_seq_state *seq_state(seq_file *seq) { return (neigh_seq_state *)seq->private_data; }

bool neigh_shown(const neigh_seq_state *state, const neighbour *n)
{
	return !((state->flags & NEIGH_SEQ_SKIP_NOARP) && n->nud_state == NUD_NOARP);
}

/* The first shown entry at or after n in the walk, moving across buckets. */
neighbour *neigh_from(neigh_seq_state *state, neighbour *n)
{
	neigh_hash_table *nht = state->nht;
	for (;;) {
		for (; n; n = n->next)
			if (neigh_shown(state, n))
				return n;
		if (++state->bucket >= (1u << nht->hash_shift))
			return nullptr;
		n = nht->hash_buckets[state->bucket];
	}
}

neighbour *neigh_get_first(seq_file *seq)
{
	neigh_seq_state *state = seq_state(seq);
	state->flags &= ~NEIGH_SEQ_IS_PNEIGH;
	state->bucket = 0;
	return neigh_from(state, state->nht->hash_buckets[0]);
}

pneigh_entry *pneigh_from(neigh_seq_state *state, pneigh_entry *pn)
{
	while (!pn && ++state->bucket <= PNEIGH_HASHMASK)
		pn = state->tbl->phash_buckets[state->bucket];
	return pn;
}

pneigh_entry *pneigh_get_first(seq_file *seq)
{
	neigh_seq_state *state = seq_state(seq);
	state->flags |= NEIGH_SEQ_IS_PNEIGH;
	state->bucket = 0;
	return pneigh_from(state, state->tbl->phash_buckets[0]);
}

void *neigh_get_idx_any(seq_file *seq, loff_t *pos)
{
	neigh_seq_state *state = seq_state(seq);
	loff_t idx = *pos;
	for (neighbour *n = neigh_get_first(seq); n; n = neigh_from(state, n->next))
		if (!idx--)
			return n;
	if (state->flags & NEIGH_SEQ_NEIGH_ONLY)
		return nullptr;
	for (pneigh_entry *pn = pneigh_get_first(seq); pn; pn = pneigh_from(state, pn->next))
		if (!idx--)
			return pn;
	return nullptr;
}

int neigh_stat_seq_show(seq_file *seq, void *)
{
	const neigh_table *tbl = (const neigh_table *)seq->private_data;
	const neigh_statistics &st = tbl->stats;
	seq_puts(seq, "entries  allocs destroys hash_grows  lookups hits  res_failed  rcv_probes_mcast rcv_probes_ucast  "
		      "periodic_gc_runs forced_gc_runs unresolved_discards\n");
	seq_printf(seq, "%08x  %08lx %08lx %08lx  %08lx %08lx  %08lx  %08lx %08lx  %08lx %08lx %08lx\n",
		   (unsigned)__atomic_load_n(&tbl->entries, __ATOMIC_RELAXED), st.allocs, st.destroys, st.hash_grows,
		   st.lookups, st.hits, st.res_failed, st.rcv_probes_mcast, st.rcv_probes_ucast, st.periodic_gc_runs,
		   st.forced_gc_runs, st.unres_discards);
	return 0;
}

int neigh_stat_seq_open(inode *i, file *f) { return single_open(f, neigh_stat_seq_show, PDE(i)->data); }

constexpr file_operations neigh_stat_seq_fops = single_file_operations(neigh_stat_seq_open);

} // namespace

void *neigh_seq_start(seq_file *seq, loff_t *pos, neigh_table *tbl, unsigned int flags)
{
	neigh_seq_state *state = seq_state(seq);
	state->tbl = tbl;
	state->bucket = 0;
	state->flags = flags & ~NEIGH_SEQ_IS_PNEIGH;
	local_bh_disable();
	state->nht = tbl->nht;
	if (!*pos)
		return SEQ_START_TOKEN;
	loff_t idx = *pos - 1;
	return neigh_get_idx_any(seq, &idx);
}

void *neigh_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	neigh_seq_state *state = seq_state(seq);
	void *rc;
	++*pos;
	if (v == SEQ_START_TOKEN) {
		loff_t idx = 0;
		return neigh_get_idx_any(seq, &idx);
	}
	if (!(state->flags & NEIGH_SEQ_IS_PNEIGH)) {
		rc = neigh_from(state, ((neighbour *)v)->next);
		if (rc || (state->flags & NEIGH_SEQ_NEIGH_ONLY))
			return rc;
		return pneigh_get_first(seq);
	}
	return pneigh_from(state, ((pneigh_entry *)v)->next);
}

void neigh_seq_stop(seq_file *, void *) { local_bh_enable(); }

int neigh_stat_proc_create(neigh_table *tbl)
{
	tbl->pde = proc_create_data(tbl->id, 0444, init_net.proc_net_stat, &neigh_stat_seq_fops, tbl);
	return tbl->pde ? 0 : -ENOMEM;
}

void neigh_stat_proc_remove(neigh_table *tbl)
{
	remove_proc_entry(tbl->id, init_net.proc_net_stat);
	tbl->pde = nullptr;
}
