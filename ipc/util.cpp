/*
 * The layer every kind of System V IPC object stands on: identifier
 * tables, creation and lookup by key, permissions, the user permission
 * records, reference-counted object memory and the /proc/sysvipc files.
 */
#include <qarno/compiler.h>
#include <qarno/cred.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/proc_fs.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/workqueue.h>
#include "util.h"

// Keeps each kind of IPC object in an idr table indexed by slot, with a count of live objects and
// a running sequence number that joins the slot to form the identifier programs see. ipcget
// creates at once for a private key or searches by key first, reaching the kind's own code through
// ipc_ops. Later calls turn an identifier back into a slot with ipc_lock or ipc_lock_check. ipcget
// and ipcctl_pre_down take the table's rw_mutex for writing; the /proc iterator holds it for
// reading from start to stop. Objects sit in counted blocks whose last put delays the free past an
// RCU grace period.
void ipc_init_ids(ipc_ids *ids)
{
	init_rwsem(&ids->rw_mutex);
	ids->in_use = 0;
	ids->seq = 0;
	ids->seq_max = 65535;
	idr_init(&ids->ipcs_idr);
}

/* The object in use with this key, in slot order, or NULL. */
static ipc_object_perm *ipc_findkey(ipc_ids *ids, s32 key)
{
	int total = 0;
	// The search ends by count, not by slot: once in_use objects have been seen, no later slot can
	// be occupied. Empty slots are skipped without counting, so gaps left by removals do not end
	// it early.
	for (int next_id = 0; total < ids->in_use; next_id++) {
		auto *perm = static_cast<ipc_object_perm *>(idr_find(&ids->ipcs_idr, next_id));
		if (!perm)
			continue;
		if (perm->key == key)
			return perm;
		total++;
	}
	return nullptr;
}

// Returns the highest occupied slot, or -1 for an empty table. A full table needs no scan, and
// otherwise the scan stops at the last live object: with slots 0 and 7 in use it returns 7.
int ipc_get_maxid(ipc_ids *ids)
{
	if (ids->in_use == 0)
		return -1;
	if (ids->in_use == IPCMNI)
		return IPCMNI - 1;
	int max_id = -1, total = 0;
	for (int id = 0; id < IPCMNI && total < ids->in_use; id++) {
		if (idr_find(&ids->ipcs_idr, id)) {
			max_id = id;
			total++;
		}
	}
	return max_id;
}

int ipc_addid(ipc_ids *ids, ipc_object_perm *perm, int limit)
{
	if (limit > IPCMNI)
		limit = IPCMNI;
	// The idr call below has no upper bound of its own. It hands out the lowest free slot, so
	// refusing at the limit is what keeps slots below IPCMNI.
	if (ids->in_use >= limit)
		return -ENOSPC;
	idr_preload(GFP_KERNEL);
	perm->deleted = false;
	int id = idr_alloc(&ids->ipcs_idr, perm, 0, 0, GFP_KERNEL);
	idr_preload_end();
	if (id < 0)
		return id;
	ids->in_use++;
	const cred *c = get_current()->cred;
	perm->cuid = perm->uid = c->euid;
	perm->gid = perm->cgid = c->egid;
	perm->seq = ids->seq++;
	if (ids->seq > ids->seq_max)
		ids->seq = 0;
	// The largest sequence and slot still fit an int: 65535 * 32768 + 32767 is 2147483647. Callers
	// get the slot back, while perm->id holds the full identifier.
	perm->id = ipc_buildid(id, perm->seq);
	return id;
}

void ipc_rmid(ipc_ids *ids, ipc_object_perm *perm)
{
	idr_remove(&ids->ipcs_idr, ipcid_to_idx(perm->id));
	ids->in_use--;
	// A holder of a counted reference can still reach the object after it leaves the table; this
	// mark tells it that the object is gone.
	perm->deleted = true;
}

// Looks up by slot alone and takes no lock itself, so an old identifier whose slot was reused
// finds the new object. ipc_lock_check is the variant that compares the sequence too.
ipc_object_perm *ipc_lock(ipc_ids *ids, int id)
{
	auto *out = static_cast<ipc_object_perm *>(idr_find(&ids->ipcs_idr, ipcid_to_idx(id)));
	if (!out || out->deleted)
		return ERR_PTR<ipc_object_perm>(-EINVAL);
	return out;
}

ipc_object_perm *ipc_lock_check(ipc_ids *ids, int id)
{
	ipc_object_perm *out = ipc_lock(ids, id);
	// For example, 65541 is sequence 2, slot 5; if slot 5 now holds an object of sequence 3, the
	// caller gets -EIDRM.
	if (!IS_ERR(out) && ipc_checkid(out, id))
		return ERR_PTR<ipc_object_perm>(-EIDRM);
	return out;
}

int ipcperms(ipc_namespace *ns, ipc_object_perm *perm, short flag)
{
	const cred *c = get_current()->cred;
	// Folds the owner, group and other bits into one triple, so 0600 and 0006 both ask for 6. The
	// mode is then shifted to the one class that applies: with mode 0640 a group member is granted
	// 4, and a write request (2) needs CAP_IPC_OWNER. An owner is judged by the owner bits even
	// where the other classes allow more.
	int requested = (flag | flag >> 3 | flag >> 6) & 7;
	int granted = perm->mode;
	if (c->euid == perm->cuid || c->euid == perm->uid)
		granted >>= 6;
	else if (in_group_p(perm->cgid) || in_group_p(perm->gid))
		granted >>= 3;
	if ((requested & ~granted & 7) && !ns_capable(ns->user_ns, CAP_IPC_OWNER))
		return -1;
	return 0;
}

static int ipcget_new(ipc_ids *ids, const ipc_ops *ops, ipc_namespace *ns, ipc_params *params)
{
	down_write(&ids->rw_mutex);
	int err = ops->getnew(ns, params);
	up_write(&ids->rw_mutex);
	return err;
}

/* An existing object's checks, in order: the kind's own, the permission, the association. */
static int ipc_check_perms(ipc_namespace *ns, ipc_object_perm *perm, const ipc_ops *ops, ipc_params *params)
{
	if (ops->more_checks) {
		int err = ops->more_checks(perm, params);
		if (err)
			return err;
	}
	if (ipcperms(ns, perm, (short)params->flg))
		return -EACCES;
	if (ops->associate) {
		int err = ops->associate(perm, params->flg);
		if (err)
			return err;
	}
	// Success yields the identifier rather than 0, which ipcget passes on as its own result.
	return perm->id;
}

static int ipcget_public(ipc_namespace *ns, ipc_ids *ids, const ipc_ops *ops, ipc_params *params)
{
	int flg = params->flg, err;
	// Search and creation share one hold of the semaphore; otherwise two callers with the same new
	// key could both miss and both create an object.
	down_write(&ids->rw_mutex);
	ipc_object_perm *perm = ipc_findkey(ids, params->key);
	if (!perm)
		err = (flg & IPC_CREAT) ? ops->getnew(ns, params) : -ENOENT;
	else if ((flg & IPC_CREAT) && (flg & IPC_EXCL))
		err = -EEXIST;
	else
		err = ipc_check_perms(ns, perm, ops, params);
	up_write(&ids->rw_mutex);
	return err;
}

int ipcget(ipc_namespace *ns, ipc_ids *ids, const ipc_ops *ops, ipc_params *params)
{
	if (params->key == IPC_PRIVATE)
		return ipcget_new(ids, ops, ns, params);
	return ipcget_public(ns, ids, ops, params);
}

// Admits the object's creator, its owner or a holder of CAP_SYS_ADMIN; the mode bits play no part.
// On success the caller must release the semaphore. The unnamed parameters are ignored.
ipc_object_perm *ipcctl_pre_down(ipc_namespace *ns, ipc_ids *ids, int id, int, ipc64_perm *, int)
{
	down_write(&ids->rw_mutex);
	ipc_object_perm *perm = ipc_lock_check(ids, id);
	if (IS_ERR(perm)) {
		up_write(&ids->rw_mutex);
		return perm;
	}
	u32 euid = get_current()->cred->euid;
	if (euid == perm->cuid || euid == perm->uid || ns_capable(ns->user_ns, CAP_SYS_ADMIN))
		return perm;
	up_write(&ids->rw_mutex);
	return ERR_PTR<ipc_object_perm>(-EPERM);
}

/* Only the initial user namespace exists: every identity maps to itself but the invalid one. */
static bool id_mappable(u32 id) { return id != (u32)-1; }
static u32 id_seen(u32 id) { return id_mappable(id) ? id : IPC_OVERFLOW_ID; }

int ipc_update_perm(ipc64_perm *in, ipc_object_perm *out)
{
	// Both identities are checked before anything is written, so a refused update leaves the
	// object unchanged.
	if (!id_mappable(in->uid) || !id_mappable(in->gid))
		return -EINVAL;
	out->uid = in->uid;
	out->gid = in->gid;
	// Only the nine permission bits come from the caller; higher mode bits survive, so 01600
	// updated with 0644 becomes 01644.
	out->mode = (u16)((out->mode & ~0777) | (in->mode & 0777));
	return 0;
}

void kernel_to_ipc64_perm(ipc_object_perm *in, ipc64_perm *out)
{
	out->key = in->key;
	out->uid = id_seen(in->uid);
	out->gid = id_seen(in->gid);
	out->cuid = id_seen(in->cuid);
	out->cgid = id_seen(in->cgid);
	out->mode = in->mode;
	out->seq = (u16)in->seq;
}

void ipc64_perm_to_ipc_perm(ipc64_perm *in, ipc_perm *out)
{
	out->key = in->key;
	out->uid = in->uid;
	out->gid = in->gid;
	out->cuid = in->cuid;
	out->cgid = in->cgid;
	out->mode = in->mode;
	out->seq = in->seq;
}

// Strips the version flag from *cmd, so the caller can compare the remaining value with the plain
// command numbers.
int ipc_parse_version(int *cmd)
{
	if (*cmd & IPC_64) {
		*cmd ^= IPC_64;
		return IPC_64;
	}
	return IPC_OLD;
}

/*
 * Object memory. The header sits in front of the object; a page-mapped
 * block is freed from a work item, since vfree may sleep and the grace
 * period ends in a software interrupt.
 */
struct ipc_rcu_hdr {
	int refcount;
	bool is_vmalloc;
	// The two can share storage because the work item is set up only once the RCU callback is
	// already running.
	union {
		rcu_callback rcu;
		work_item work;
	};
};
static_assert(sizeof(ipc_rcu_hdr) <= 24 && alignof(ipc_rcu_hdr) <= 8);
// The distance from block to object. Allocation and container_of_hdr must use the same value, and
// the assertion above keeps the header within it.
constexpr int IPC_RCU_HDR = 24;

static ipc_rcu_hdr *container_of_hdr(void *ptr)
{
	return reinterpret_cast<ipc_rcu_hdr *>(static_cast<char *>(ptr) - IPC_RCU_HDR);
}

static bool rcu_use_vmalloc(int size) { return size + 8 > (int)PAGE_SIZE; }

// The caller receives the first reference, and the object's bytes are not cleared. Pointers from
// here must go back through ipc_rcu_putref, as kfree or vfree would need the address of the
// header.
void *ipc_rcu_alloc(int size)
{
	bool big = rcu_use_vmalloc(size);
	void *block = big ? vmalloc(IPC_RCU_HDR + size) : kmalloc(IPC_RCU_HDR + size, GFP_KERNEL);
	if (!block)
		return nullptr;
	auto *hdr = static_cast<ipc_rcu_hdr *>(block);
	hdr->refcount = 1;
	hdr->is_vmalloc = big;
	return static_cast<char *>(block) + IPC_RCU_HDR;
}

// The count is a plain int, so callers must keep gets and puts of one object from overlapping.
void ipc_rcu_getref(void *ptr) { container_of_hdr(ptr)->refcount++; }

static void ipc_do_vfree(work_item *work)
{
	vfree(container_of(work, ipc_rcu_hdr, work));
}

static void ipc_schedule_free(rcu_callback *head)
{
	ipc_rcu_hdr *hdr = container_of(head, ipc_rcu_hdr, rcu);
	INIT_WORK(&hdr->work, ipc_do_vfree);
	schedule_work(&hdr->work);
}

static void ipc_immediate_free(rcu_callback *head) { kfree(container_of(head, ipc_rcu_hdr, rcu)); }

void ipc_rcu_putref(void *ptr)
{
	ipc_rcu_hdr *hdr = container_of_hdr(ptr);
	if (--hdr->refcount > 0)
		return;
	call_rcu_sched(&hdr->rcu, hdr->is_vmalloc ? ipc_schedule_free : ipc_immediate_free);
}

// The allocator is chosen by size alone and nothing records the choice, so ipc_free must be given
// the same size. Exactly PAGE_SIZE still comes from kmalloc.
void *ipc_alloc(int size)
{
	return size > (int)PAGE_SIZE ? vmalloc(size) : kmalloc(size, GFP_KERNEL);
}

void ipc_free(void *ptr, int size)
{
	if (size > (int)PAGE_SIZE)
		vfree(ptr);
	else
		kfree(ptr);
}

/* /proc/sysvipc: the header, then a row per object, under the table's semaphore for reading. */
struct ipc_proc_iface {
	const char *path;
	const char *header;
	int ids;
	int (*show)(seq_file *, void *);
};

// Stores the found slot plus one as the new position, leaving position 0 for the header row.
static ipc_object_perm *sysvipc_find_ipc(ipc_ids *ids, loff_t pos, loff_t *new_pos)
{
	for (loff_t slot = pos; slot < IPCMNI && ids->in_use; slot++) {
		auto *perm = static_cast<ipc_object_perm *>(idr_find(&ids->ipcs_idr, (int)slot));
		if (perm) {
			*new_pos = slot + 1;
			return perm;
		}
	}
	return nullptr;
}

static ipc_ids *iface_ids(seq_file *s)
{
	return &current_ipc_ns()->ids[static_cast<ipc_proc_iface *>(s->private_data)->ids];
}

static void *sysvipc_proc_start(seq_file *s, loff_t *pos)
{
	ipc_ids *ids = iface_ids(s);
	down_read(&ids->rw_mutex);
	if (*pos == 0)
		return SEQ_START_TOKEN;
	// Resuming looks at the current object again: one in slot 4 has position 5, so a restart
	// searches from slot 4, while next searches from slot 5.
	return sysvipc_find_ipc(ids, *pos - 1, pos);
}

static void *sysvipc_proc_next(seq_file *s, void *it, loff_t *pos)
{
	if (it == SEQ_START_TOKEN)
		return sysvipc_find_ipc(iface_ids(s), 0, pos);
	return sysvipc_find_ipc(iface_ids(s), *pos, pos);
}

static void sysvipc_proc_stop(seq_file *s, void *) { up_read(&iface_ids(s)->rw_mutex); }

static int sysvipc_proc_show(seq_file *s, void *it)
{
	auto *iface = static_cast<ipc_proc_iface *>(s->private_data);
	if (it == SEQ_START_TOKEN)
		return seq_puts(s, iface->header);
	return iface->show(s, it);
}

static constinit const seq_operations sysvipc_proc_seqops = {
	.start = sysvipc_proc_start,
	.stop = sysvipc_proc_stop,
	.next = sysvipc_proc_next,
	.show = sysvipc_proc_show,
};

static int sysvipc_proc_open(inode *i, file *f)
{
	int err = seq_open(f, &sysvipc_proc_seqops);
	// seq_open has just put its seq_file in f->private_data; the interface record is attached
	// there for the iterator's callbacks to find.
	if (!err)
		static_cast<seq_file *>(f->private_data)->private_data = PDE(i)->data;
	return err;
}

static constexpr file_operations sysvipc_proc_fops = seq_file_operations(sysvipc_proc_open);

// The path and header pointers are stored as given, so the strings must outlive the entry. On
// success the record stays allocated as the entry's data; failure is silent and leaves the kind
// without its file.
void ipc_init_proc_interface(const char *path, const char *header, int ids, int (*show)(seq_file *, void *))
{
	auto *iface = static_cast<ipc_proc_iface *>(kmalloc(sizeof(ipc_proc_iface), GFP_KERNEL));
	if (!iface)
		return;
	*iface = { path, header, ids, show };
	if (!proc_create_data(path, 0444, nullptr, &sysvipc_proc_fops, iface))
		kfree(iface);
}
