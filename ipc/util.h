/*
 * What the three kinds of System V IPC object share: the namespace with
 * its per-kind identifier tables, the object head and its reference-
 * counted memory, creation and lookup, and the permission checks.
 */
#pragma once

#include <qarno/idr.h>
#include <qarno/ipc.h>
#include <qarno/notifier.h>
#include <qarno/rwsem.h>
#include <qarno/types.h>
#include <asm/page.h>

struct seq_file;
struct user_ns;

/* The access the calls ask for: read, write. */
constexpr short S_IRUGO = 0444, S_IWUGO = 0222;

/* Slots per table; an identifier is sequence * IPCMNI + slot. */
constexpr int IPCMNI = 32768;

constexpr int SEMMSL = 250, SEMMNS = 32000, SEMOPM = 32, SEMMNI = 128;
constexpr int MSGMAX = 8192, MSGMNB = 16384, MSGMNI = 16;
constexpr unsigned long SHMMAX = 0x2000000, SHMALL = 0x200000;
constexpr int SHMMNI = 4096;

struct ipc_ids {
	int in_use;
	u16 seq;
	u16 seq_max;
	rwsem rw_mutex;
	idr ipcs_idr;
};

struct ipc_namespace {
	int count;
	ipc_ids ids[3];
	int sem_ctls[4]; /* SEMMSL, SEMMNS, SEMOPM, SEMMNI */
	int used_sems;
	int msg_ctlmax, msg_ctlmnb, msg_ctlmni;
	int msg_bytes, msg_hdrs;
	int auto_msgmni;
	unsigned long shm_ctlmax, shm_ctlall, shm_tot;
	int shm_ctlmni, shm_rmid_forced;
	notifier_block ipcns_nb;
	::user_ns *user_ns;
};

inline ipc_namespace *current_ipc_ns() { return &init_ipc_ns; }

constexpr int IPC_SEM_IDS = 0, IPC_MSG_IDS = 1, IPC_SHM_IDS = 2;
inline ipc_ids *sem_ids(ipc_namespace *ns) { return &ns->ids[IPC_SEM_IDS]; }
inline ipc_ids *msg_ids(ipc_namespace *ns) { return &ns->ids[IPC_MSG_IDS]; }

/* The head of every object. */
struct ipc_object_perm {
	bool deleted;
	int id;
	s32 key;
	u32 uid, gid, cuid, cgid;
	u16 mode;
	unsigned long seq;
};

struct ipc_params {
	s32 key;
	int flg;
	int size; /* the segment size, or the number of semaphores */
};

/* A kind's part in ipcget: associate and more_checks may be NULL. */
struct ipc_ops {
	int (*getnew)(ipc_namespace *ns, ipc_params *params);
	int (*associate)(ipc_object_perm *perm, int flg);
	int (*more_checks)(ipc_object_perm *perm, ipc_params *params);
};

void ipc_init_ids(ipc_ids *ids);
int ipcget(ipc_namespace *ns, ipc_ids *ids, const ipc_ops *ops, ipc_params *params);
/* The slot index, or -ENOSPC / -ENOMEM. */
int ipc_addid(ipc_ids *ids, ipc_object_perm *perm, int limit);
void ipc_rmid(ipc_ids *ids, ipc_object_perm *perm);
/* The object, or ERR_PTR(-EINVAL); _check also -EIDRM for a stale sequence. */
ipc_object_perm *ipc_lock(ipc_ids *ids, int id);
ipc_object_perm *ipc_lock_check(ipc_ids *ids, int id);
/* 0 when allowed, -1 when not. */
int ipcperms(ipc_namespace *ns, ipc_object_perm *perm, short flag);
/* The object with ids->rw_mutex held for writing, or an error with it released. */
ipc_object_perm *ipcctl_pre_down(ipc_namespace *ns, ipc_ids *ids, int id, int cmd, ipc64_perm *perm, int extra_perm);
int ipc_update_perm(ipc64_perm *in, ipc_object_perm *out);
void kernel_to_ipc64_perm(ipc_object_perm *in, ipc64_perm *out);
void ipc64_perm_to_ipc_perm(ipc64_perm *in, ipc_perm *out);
int ipc_parse_version(int *cmd);
int ipc_get_maxid(ipc_ids *ids);

inline int ipcid_to_idx(int id) { return id % IPCMNI; }
inline int ipc_buildid(int id, unsigned long seq) { return (int)(IPCMNI * seq + id); }
inline bool ipc_checkid(ipc_object_perm *perm, int uid) { return (unsigned long)(uid / IPCMNI) != perm->seq; }

/* Objects with a reference count in front; the last put frees after a grace period. */
void *ipc_rcu_alloc(int size);
void ipc_rcu_getref(void *ptr);
void ipc_rcu_putref(void *ptr);
/* Plain buffers, page-mapped above one page. */
void *ipc_alloc(int size);
void ipc_free(void *ptr, int size);

/* The read-only /proc/sysvipc file of a kind: one row per object in slot order. */
void ipc_init_proc_interface(const char *path, const char *header, int ids, int (*show)(seq_file *, void *));

/* The kinds' start-up and the msgmni rule. */
void sem_init();
void msg_init();
void shm_init();
void recompute_msgmni(ipc_namespace *ns);
int register_ipcns_notifier(ipc_namespace *ns);
int cond_register_ipcns_notifier(ipc_namespace *ns);
void unregister_ipcns_notifier(ipc_namespace *ns);
int ipcns_notify(unsigned long val);
constexpr unsigned long IPCNS_MEMCHANGED = 1, IPCNS_CREATED = 2, IPCNS_REMOVED = 3;
extern int nr_ipc_ns;

struct ctl_table;
ctl_table *ipc_sysctl_table();
