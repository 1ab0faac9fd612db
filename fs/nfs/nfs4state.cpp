/*
 * The client's records of NFSv4 state: open owners per mount and
 * credential (kept for a lease after their last use, so that a re-open
 * keeps its owner id and sequence counter), open states per file and
 * owner with their local open counts, lock states per open state and lock
 * owner, and the choice of stateid for I/O.
 *
 * One processor without preemption: the client, owner, inode and state
 * locks are empty; nothing between a search and the link that follows it
 * sleeps.
 */
#include "delegation.h"
#include "nfs4_fs.h"
#include <net/sunrpc/auth.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/ktime.h>
#include <qarno/locks.h>
#include <qarno/rbtree.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Finds or makes owners, open states and lock states by key and counts the references to them. An
// open takes an owner for its credential, then a state for that owner and inode, which holds its
// own reference on the owner. Lock records hang off the state, and nfs4_select_rw_stateid picks
// from both for I/O. A close lowers the open counts and either drops the state or goes on to
// nfs4_do_close. As an allocation may sleep, makers search again after it, before they link
// anything.
const nfs4_stateid zero_stateid = {};

namespace {

lock_class_key nfs4_delegreturn_key;

// Both ends count as inside. The comparisons go by signed difference, so a window across a jiffies
// wrap works: with b = ULONG_MAX - 4 and c = 5, a = 2 is in range.
bool time_in_range(unsigned long a, unsigned long b, unsigned long c)
{
	return !time_before(a, b) && !time_after(a, c);
}

/* ---- state owners ---- */

nfs4_state_owner *nfs4_find_state_owner_locked(nfs_server *server, rpc_cred *cred)
{
	// The tree is ordered by the address of the credential, so a hit means the same rpc_cred
	// object, not an equal one.
	rb_node *p = server->state_owners.node;
	while (p) {
		nfs4_state_owner *sp = rb_entry(p, nfs4_state_owner, so_server_node);
		if (cred < sp->so_cred)
			p = p->left;
		else if (cred > sp->so_cred)
			p = p->right;
		else {
			// An owner without users waits on the LRU list. It must leave the list as its count
			// rises, or nfs4_free_unused_state_owners would free it while in use.
			if (!list_empty(&sp->so_lru))
				list_del_init(&sp->so_lru);
			sp->so_count++;
			return sp;
		}
	}
	return nullptr;
}

// Links new_sp, or returns with a new reference an owner that has appeared for the credential
// since the search. Null means no id could be had. Unless new_sp itself comes back, the caller
// still has to free it.
nfs4_state_owner *nfs4_insert_state_owner_locked(nfs4_state_owner *new_sp, gfp_t gfp)
{
	nfs_server *server = new_sp->so_server;
	for (;;) {
		// May sleep, so it comes before the descent: parent and p must still be right when the
		// node is linked.
		if (!ida_pre_get(&server->openowner_id, gfp))
			return nullptr;
		rb_node **p = &server->state_owners.node, *parent = nullptr;
		while (*p) {
			parent = *p;
			nfs4_state_owner *sp = rb_entry(parent, nfs4_state_owner, so_server_node);
			if (new_sp->so_cred < sp->so_cred)
				p = &parent->left;
			else if (new_sp->so_cred > sp->so_cred)
				p = &parent->right;
			else {
				if (!list_empty(&sp->so_lru))
					list_del_init(&sp->so_lru);
				sp->so_count++;
				return sp;
			}
		}
		// Taken once the credential is known to be absent, so a lost race uses up no id. On
		// -EAGAIN the descent is repeated too, since ida_pre_get may sleep again.
		int err = ida_get_new(&server->openowner_id, &new_sp->so_seqid.owner_id);
		if (err == -EAGAIN)
			continue;
		if (err)
			return nullptr;
		rb_link_node(&new_sp->so_server_node, parent, p);
		rb_insert_color(&new_sp->so_server_node, &server->state_owners);
		return new_sp;
	}
}

// The node may already be out of the tree through nfs4_drop_state_owner, and a second erase would
// corrupt the tree. The id is still held in that case and is given back here.
void nfs4_remove_state_owner_locked(nfs4_state_owner *sp)
{
	nfs_server *server = sp->so_server;
	if (!RB_EMPTY_NODE(&sp->so_server_node)) {
		rb_erase(&sp->so_server_node, &server->state_owners);
		RB_CLEAR_NODE(&sp->so_server_node);
	}
	ida_remove(&server->openowner_id, sp->so_seqid.owner_id);
}

void nfs4_init_seqid_counter(nfs_seqid_counter *sc)
{
	sc->create_time = ktime_get();
	sc->flags = 0;
	sc->counter = 0;
	INIT_LIST_HEAD(&sc->list);
	rpc_init_wait_queue(&sc->wait, "Seqid_waitqueue");
}

void nfs4_destroy_seqid_counter(nfs_seqid_counter *sc)
{
	rpc_destroy_wait_queue(&sc->wait);
}

// The new owner has one reference, the caller's, and no id yet. RB_CLEAR_NODE is needed because a
// zeroed rb_node does not read as unlinked.
nfs4_state_owner *nfs4_alloc_state_owner(nfs_server *server, rpc_cred *cred, gfp_t gfp)
{
	auto *sp = static_cast<nfs4_state_owner *>(kmalloc(sizeof(nfs4_state_owner), gfp | __GFP_ZERO));
	if (!sp)
		return nullptr;
	sp->so_server = server;
	sp->so_cred = get_rpccred(cred);
	INIT_LIST_HEAD(&sp->so_states);
	nfs4_init_seqid_counter(&sp->so_seqid);
	sp->so_count = 1;
	INIT_LIST_HEAD(&sp->so_lru);
	RB_CLEAR_NODE(&sp->so_server_node);
	__mutex_init(&sp->so_delegreturn_mutex, "&sp->so_delegreturn_mutex", &nfs4_delegreturn_key);
	return sp;
}

// Gives back no id, so an owner that got one must pass through nfs4_remove_state_owner_locked
// first.
void nfs4_free_state_owner(nfs4_state_owner *sp)
{
	nfs4_destroy_seqid_counter(&sp->so_seqid);
	put_rpccred(sp->so_cred);
	kfree(sp);
}

/* Frees the unused owners, oldest first: all of them, or those unused for longer than a lease. */
void nfs4_free_unused_state_owners(nfs_server *server, bool all)
{
	// With a lease of 90 jiffies and the clock at 1000, the window kept is 910 to 1000: an owner
	// released at 900 is freed, one released at 950 stays.
	unsigned long time_max = jiffies, time_min = time_max - server->nfs_client->cl_lease_time;
	list_head doomed;
	INIT_LIST_HEAD(&doomed);
	nfs4_state_owner *sp, *tmp;
	list_for_each_entry_safe (sp, tmp, &server->state_owners_lru, so_lru) {
		// nfs4_put_state_owner appends at the tail, so the first owner inside the window ends the
		// scan.
		if (!all && time_in_range(sp->so_expires, time_min, time_max))
			break;
		list_move(&sp->so_lru, &doomed);
		nfs4_remove_state_owner_locked(sp);
	}
	list_for_each_entry_safe (sp, tmp, &doomed, so_lru) {
		list_del(&sp->so_lru);
		nfs4_free_state_owner(sp);
	}
}

} // namespace

// Returns the owner with a reference for the caller, or null when memory or an id ran out. new_sp
// is freed here both on failure and when another task's owner won.
nfs4_state_owner *nfs4_get_state_owner(nfs_server *server, rpc_cred *cred, gfp_t gfp_flags)
{
	nfs4_state_owner *sp = nfs4_find_state_owner_locked(server, cred);
	if (!sp) {
		nfs4_state_owner *new_sp = nfs4_alloc_state_owner(server, cred, gfp_flags);
		if (new_sp) {
			sp = nfs4_insert_state_owner_locked(new_sp, gfp_flags);
			if (sp != new_sp)
				nfs4_free_state_owner(new_sp);
		}
	}
	// The sweep cannot reach sp, which is off the LRU list while it has a user.
	nfs4_free_unused_state_owners(server, false);
	return sp;
}

void nfs4_put_state_owner(nfs4_state_owner *sp)
{
	if (--sp->so_count != 0)
		return;
	// Holds the time of the last use, not a deadline; the lease is applied when the list is swept.
	// Tree node and id stay, so a later search can revive the owner.
	sp->so_expires = jiffies;
	list_add_tail(&sp->so_lru, &sp->so_server->state_owners_lru);
}

void nfs4_purge_state_owners(nfs_server *server)
{
	nfs4_free_unused_state_owners(server, true);
}

/* After BAD_SEQID: the next open of this credential makes a new owner; holders keep this one. */
void nfs4_drop_state_owner(nfs4_state_owner *sp)
{
	// The id stays taken until the owner is freed, so the replacement gets a different one. A
	// second drop finds the node cleared and does nothing.
	if (!RB_EMPTY_NODE(&sp->so_server_node)) {
		rb_erase(&sp->so_server_node, &sp->so_server->state_owners);
		RB_CLEAR_NODE(&sp->so_server_node);
	}
}

/* ---- open states ---- */

namespace {

nfs4_state *nfs4_alloc_open_state()
{
	auto *state = static_cast<nfs4_state *>(kmalloc(sizeof(nfs4_state), GFP_NOFS | __GFP_ZERO));
	if (!state)
		return nullptr;
	state->count = 1;
	INIT_LIST_HEAD(&state->lock_states);
	return state;
}

nfs4_state *__nfs4_find_state_byowner(inode *inode, nfs4_state_owner *owner)
{
	nfs4_state *state;
	list_for_each_entry (state, &NFS_I(inode)->open_states, inode_states) {
		if (state->owner != owner)
			continue;
		/* a state whose count reached 0 is on its way out */
		if (state->count != 0) {
			state->count++;
			return state;
		}
	}
	return nullptr;
}

void nfs4_free_open_state(nfs4_state *state)
{
	kfree(state);
}

} // namespace

// Moves the state within its owner's list when the write bit changes: read to read-write goes to
// the head, read-write to read goes to the tail, none to read stays put.
void nfs4_state_set_mode_locked(nfs4_state *state, unsigned fmode)
{
	if (state->state == fmode)
		return;
	/* reclaim walks the list from its head: writers first */
	if ((fmode & FMODE_NFS_WRITE) != (state->state & FMODE_NFS_WRITE)) {
		if (fmode & FMODE_NFS_WRITE)
			list_move(&state->open_states, &state->owner->so_states);
		else
			list_move_tail(&state->open_states, &state->owner->so_states);
	}
	state->state = fmode;
}

nfs4_state *nfs4_get_open_state(inode *inode, nfs4_state_owner *owner)
{
	nfs4_state *state = __nfs4_find_state_byowner(inode, owner);
	if (state)
		return state;
	nfs4_state *new_state = nfs4_alloc_open_state();
	// Another open may have linked its state while the allocation slept. Without this search one
	// owner could have two states on the inode, with the open counts split between them.
	state = __nfs4_find_state_byowner(inode, owner);
	if (state) {
		if (new_state)
			nfs4_free_open_state(new_state);
		return state;
	}
	if (!new_state)
		return nullptr;
	state = new_state;
	state->owner = owner;
	// The state keeps its owner and, through igrab, its inode; nfs4_put_open_state returns both.
	owner->so_count++;
	list_add(&state->inode_states, &NFS_I(inode)->open_states);
	state->inode = igrab(inode);
	list_add_tail(&state->open_states, &owner->so_states);
	return state;
}

void nfs4_put_open_state(nfs4_state *state)
{
	if (--state->count != 0)
		return;
	// Saved because the owner is released after the state that names it has been freed.
	inode *inode = state->inode;
	nfs4_state_owner *owner = state->owner;
	list_del(&state->inode_states);
	list_del(&state->open_states);
	iput(inode);
	nfs4_free_open_state(state);
	nfs4_put_state_owner(owner);
}

namespace {

// Takes one opener off the state, works out which modes are still needed, and calls nfs4_do_close
// if the flags show a mode that the remaining openers do without.
void __nfs4_close(nfs4_state *state, unsigned fmode, gfp_t gfp_mask, int wait)
{
	nfs4_state_owner *owner = state->owner;
	int call_close = 0;
	// Putting the state below may drop its own hold on the owner; this reference keeps the pointer
	// valid until the last line that uses it.
	owner->so_count++;
	switch (fmode & (FMODE_NFS_READ | FMODE_NFS_WRITE)) {
	case FMODE_NFS_READ:
		state->n_rdonly--;
		break;
	case FMODE_NFS_WRITE:
		state->n_wronly--;
		break;
	case FMODE_NFS_READ | FMODE_NFS_WRITE:
		state->n_rdwr--;
		break;
	}
	unsigned newstate = FMODE_NFS_READ | FMODE_NFS_WRITE;
	// A read-write opener needs both modes, so nothing is given up while one remains. Example:
	// n_rdonly = 1 and n_rdwr = 1, and the read-write opener closes. n_rdwr becomes 0 and n_wronly
	// is 0, so newstate falls to read, and call_close is set if the WRONLY or RDWR bit is on.
	if (state->n_rdwr == 0) {
		if (state->n_rdonly == 0) {
			newstate &= ~FMODE_NFS_READ;
			call_close |= test_bit(NFS_O_RDONLY_STATE, &state->flags);
			call_close |= test_bit(NFS_O_RDWR_STATE, &state->flags);
		}
		if (state->n_wronly == 0) {
			newstate &= ~FMODE_NFS_WRITE;
			call_close |= test_bit(NFS_O_WRONLY_STATE, &state->flags);
			call_close |= test_bit(NFS_O_RDWR_STATE, &state->flags);
		}
		if (newstate == 0)
			clear_bit(NFS_DELEGATED_STATE, &state->flags);
	}
	nfs4_state_set_mode_locked(state, newstate);
	// With nothing to tell the server, the opener's reference and the extra one end here. On the
	// other path neither is dropped in this function.
	if (!call_close) {
		nfs4_put_open_state(state);
		nfs4_put_state_owner(owner);
	} else
		nfs4_do_close(state, gfp_mask, wait);
}

} // namespace

// GFP_NOFS keeps memory reclaim from re-entering the filesystem; nfs4_close_sync allocates with
// GFP_KERNEL, so its callers must be able to bear that.
void nfs4_close_state(nfs4_state *state, unsigned fmode)
{
	__nfs4_close(state, fmode, GFP_NOFS, 0);
}

void nfs4_close_sync(nfs4_state *state, unsigned fmode)
{
	__nfs4_close(state, fmode, GFP_KERNEL, 1);
}

/* ---- lock states ---- */

namespace {

// Adds a reference to the record it finds. With NFS4_ANY_LOCK_TYPE either type may match, compared
// by its own field. A continue inside the switch moves on to the next list entry.
nfs4_lock_state *__nfs4_find_lock_state(nfs4_state *state, void * fl_owner, int fl_pid, unsigned type)
{
	nfs4_lock_state *pos;
	list_for_each_entry (pos, &state->lock_states, ls_locks) {
		if (type != NFS4_ANY_LOCK_TYPE && pos->ls_owner.lo_type != type)
			continue;
		switch (pos->ls_owner.lo_type) {
		case NFS4_POSIX_LOCK_TYPE:
			if (pos->ls_owner.lo_u.posix_owner != fl_owner)
				continue;
			break;
		case NFS4_FLOCK_LOCK_TYPE:
			if (pos->ls_owner.lo_u.flock_owner != fl_pid)
				continue;
		}
		pos->ls_count++;
		return pos;
	}
	return nullptr;
}

nfs4_lock_state *nfs4_alloc_lock_state(nfs4_state *state, void * fl_owner, int fl_pid, unsigned type)
{
	nfs_server *server = NFS_SERVER(state->inode);
	auto *lsp = static_cast<nfs4_lock_state *>(kmalloc(sizeof(nfs4_lock_state), GFP_NOFS | __GFP_ZERO));
	if (!lsp)
		return nullptr;
	nfs4_init_seqid_counter(&lsp->ls_seqid);
	lsp->ls_count = 1;
	lsp->ls_state = state;
	lsp->ls_owner.lo_type = type;
	if (type == NFS4_POSIX_LOCK_TYPE)
		lsp->ls_owner.lo_u.posix_owner = fl_owner;
	else
		lsp->ls_owner.lo_u.flock_owner = fl_pid;
	int id = -1;
	int err;
	do {
		// Both calls are repeated on -EAGAIN, since another task may use up the preloaded memory
		// in between. A failed ida_pre_get ends the loop with -ENOMEM.
		err = ida_pre_get(&server->lockowner_id, GFP_NOFS) ? ida_get_new(&server->lockowner_id, &id)
								    : -ENOMEM;
	} while (err == -EAGAIN);
	if (err) {
		nfs4_destroy_seqid_counter(&lsp->ls_seqid);
		kfree(lsp);
		return nullptr;
	}
	lsp->ls_seqid.owner_id = id;
	INIT_LIST_HEAD(&lsp->ls_locks);
	return lsp;
}

nfs4_lock_state *nfs4_get_lock_state(nfs4_state *state, void * owner, int pid, unsigned type)
{
	nfs4_lock_state *lsp, *new_lsp = nullptr;
	// Takes two passes at most: the first miss allocates, and the second search, needed because
	// the allocation may sleep, finds another task's record or links the new one. After a lost
	// race new_lsp is still set and is freed below.
	for (;;) {
		lsp = __nfs4_find_lock_state(state, owner, pid, type);
		if (lsp)
			break;
		if (new_lsp) {
			list_add(&new_lsp->ls_locks, &state->lock_states);
			// Mirrors a non-empty lock_states list: nfs4_put_lock_state clears it with the last
			// record, and nfs4_copy_lock_stateid skips the scan without it.
			set_bit(LK_STATE_IN_USE, &state->flags);
			lsp = new_lsp;
			new_lsp = nullptr;
			break;
		}
		new_lsp = nfs4_alloc_lock_state(state, owner, pid, type);
		if (!new_lsp)
			break;
	}
	if (new_lsp)
		nfs4_free_lock_state(NFS_SERVER(state->inode), new_lsp);
	return lsp;
}

} // namespace

void nfs4_free_lock_state(nfs_server *server, nfs4_lock_state *lsp)
{
	ida_remove(&server->lockowner_id, lsp->ls_seqid.owner_id);
	nfs4_destroy_seqid_counter(&lsp->ls_seqid);
	kfree(lsp);
}

void nfs4_put_lock_state(nfs4_lock_state *lsp)
{
	if (!lsp)
		return;
	if (--lsp->ls_count != 0)
		return;
	nfs4_state *state = lsp->ls_state;
	list_del(&lsp->ls_locks);
	if (list_empty(&state->lock_states))
		clear_bit(LK_STATE_IN_USE, &state->flags);
	nfs_server *server = NFS_SERVER(state->inode);
	/* an owner the server knows is released there first, which frees the record after */
	if (test_bit(NFS_LOCK_INITIALIZED, &lsp->ls_flags) && nfs4_release_lockowner(server, lsp) == 0)
		return;
	// Reached when NFS_LOCK_INITIALIZED is clear or nfs4_release_lockowner returned an error; the
	// record is already off the list.
	nfs4_free_lock_state(server, lsp);
}

nfs4_lock_state *nfs4_fl_lock_state(const file_lock *fl)
{
	nfs4_lock_state *lsp;
	memcpy(&lsp, fl->fl_private, sizeof(lsp));
	return lsp;
}

void nfs4_fl_set_lock_state(file_lock *fl, nfs4_lock_state *lsp)
{
	memcpy(fl->fl_private, &lsp, sizeof(lsp));
}

void nfs4_fl_copy_lock(file_lock *dst, file_lock *src)
{
	// The copy names the same record and needs its own reference, which nfs4_fl_release_lock drops
	// with the copied lock.
	nfs4_lock_state *lsp = nfs4_fl_lock_state(src);
	nfs4_fl_set_lock_state(dst, lsp);
	if (lsp)
		lsp->ls_count++;
}

void nfs4_fl_release_lock(file_lock *fl)
{
	nfs4_put_lock_state(nfs4_fl_lock_state(fl));
}

const file_lock_operations nfs4_fl_lock_ops = {
	.copy = nfs4_fl_copy_lock,
	.release_private = nfs4_fl_release_lock,
};

int nfs4_set_lock_state(nfs4_state *state, file_lock *fl)
{
	// The lock already carries its record; another lookup would take a reference that is never
	// dropped.
	if (fl->fl_ops)
		return 0;
	nfs4_lock_state *lsp;
	if (fl->fl_flags & FLK_POSIX)
		lsp = nfs4_get_lock_state(state, fl->fl_owner, 0, NFS4_POSIX_LOCK_TYPE);
	else if (fl->fl_flags & FLK_FLOCK)
		lsp = nfs4_get_lock_state(state, nullptr, fl->fl_pid, NFS4_FLOCK_LOCK_TYPE);
	else
		return -EINVAL;
	if (!lsp)
		return -ENOMEM;
	nfs4_fl_set_lock_state(fl, lsp);
	fl->fl_ops = &nfs4_fl_lock_ops;
	return 0;
}

/* ---- the stateid of READ, WRITE and SETATTR ---- */

namespace {

bool nfs4_copy_lock_stateid(nfs4_stateid *dst, nfs4_state *state, const nfs_lock_context *l_ctx)
{
	if (!l_ctx || !test_bit(LK_STATE_IN_USE, &state->flags))
		return false;
	nfs4_lock_state *pos;
	list_for_each_entry (pos, &state->lock_states, ls_locks) {
		bool mine = pos->ls_owner.lo_type == NFS4_POSIX_LOCK_TYPE
				    ? pos->ls_owner.lo_u.posix_owner == l_ctx->lockowner
				    : pos->ls_owner.lo_u.flock_owner == l_ctx->pid;
		// A matching record without NFS_LOCK_INITIALIZED is passed over, so the caller falls back
		// on the open stateid.
		if (mine && test_bit(NFS_LOCK_INITIALIZED, &pos->ls_flags)) {
			nfs4_stateid_copy(dst, &pos->ls_stateid);
			return true;
		}
	}
	return false;
}

} // namespace

void nfs4_copy_open_stateid(nfs4_stateid *dst, nfs4_state *state)
{
	/* a copy made while the count was odd or moved is taken again */
	for (;;) {
		unsigned seq = __atomic_load_n(&state->seqlock, __ATOMIC_ACQUIRE);
		if (seq & 1)
			continue;
		nfs4_stateid_copy(dst, &state->stateid);
		if (__atomic_load_n(&state->seqlock, __ATOMIC_ACQUIRE) == seq)
			return;
	}
}

void nfs4_select_rw_stateid(nfs4_stateid *dst, nfs4_state *state, unsigned fmode, const nfs_lock_context *l_ctx)
{
	// The order sets the precedence: a delegation that fits fmode, then the stateid of the
	// caller's own lock, and last the open stateid, which is copied without a test.
	if (nfs4_copy_delegation_stateid(dst, state->inode, fmode))
		return;
	if (nfs4_copy_lock_stateid(dst, state, l_ctx))
		return;
	nfs4_copy_open_stateid(dst, state);
}
