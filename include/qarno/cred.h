/*
 * Task credentials, the per-user accounting records, supplementary groups
 * and the capability tests.
 *
 * Installed credentials are never changed in place: the task prepares a
 * private copy (prepare_creds), edits it and commits it (commit_creds) or
 * aborts it. Records are freed a grace period after their last reference.
 * The boot task's init_cred, and the test task's own copy, are the
 * exceptions tests may edit in place.
 */
#pragma once

#include <qarno/capability.h>
#include <qarno/pid.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>
#include <asm/thread_info.h>

struct task_struct;
struct key;
struct inode;
struct file;

/* Capability c is bit c % 32 of word c / 32. */
struct kernel_cap_t {
	u32 cap[2];
};
constexpr int CAP_LAST_CAP = 36;
inline bool cap_raised(const kernel_cap_t &c, int cap) { return c.cap[cap / 32] & (1u << (cap % 32)); }

/* The accounting record of one user id ("uid_cache"), hashed by uid. */
struct user_record {
	int __count;       /* [a] */
	int processes;     /* [a] tasks whose real credentials name this user */
	int files;         /* [a] */
	int sigpending;    /* [a] queued signals charged to the user */
	int inotify_watches, inotify_devs, epoll_watches;
	unsigned long locked_shm;
	key *uid_keyring, *session_keyring;
	hlist_node uidhash_node;
	u32 uid;
};

/* Supplementary groups: sorted gids in blocks of NGROUPS_PER_BLOCK, the first 32 inline. */
constexpr int NGROUPS_SMALL = 32;
constexpr int NGROUPS_PER_BLOCK = 1024;
constexpr int NGROUPS_MAX = 65536;
struct supplementary_groups {
	int usage; /* [a] */
	int ngroups;
	int nblocks;
	u32 small_block[NGROUPS_SMALL];
	u32 *blocks[]; /* nblocks */
};
inline u32 &group_at(supplementary_groups *g, int i) { return g->blocks[i / NGROUPS_PER_BLOCK][i % NGROUPS_PER_BLOCK]; }

/* The only user namespace: identity maps. */
struct uid_gid_extent {
	u32 first, lower_first, count;
};
struct uid_gid_map {
	u32 nr_extents;
	uid_gid_extent extent[5];
};
struct user_ns {
	uid_gid_map uid_map, gid_map, projid_map;
	int kref;
	user_ns *parent;
	u32 owner, group;
	unsigned int proc_inum;
	/* A mount of each is already visible to it (update_mnt_policy). */
	bool may_mount_sysfs, may_mount_proc;
};
extern user_ns init_user_ns;

struct cred {
	int usage; /* [a] */
	u32 uid, gid;     /* real */
	u32 suid, sgid;   /* saved */
	u32 euid, egid;   /* effective */
	u32 fsuid, fsgid; /* filesystem access */
	u32 securebits;
	kernel_cap_t cap_inheritable, cap_permitted, cap_effective, cap_bset;
	u8 jit_keyring;
	key *session_keyring, *process_keyring, *thread_keyring, *request_key_auth;
	user_record *user;
	::user_ns *user_ns;
	supplementary_groups *group_info;
	rcu_callback rcu;
};

extern cred init_cred;
extern user_record root_user;
extern supplementary_groups init_groups;

/* The ids reported for an unmapped id (-1). */
extern int overflowuid, overflowgid;
/* What a filesystem that stores 16-bit ids writes for a larger one. */
extern int fs_overflowuid, fs_overflowgid;
inline u32 uid_out(u32 id) { return id == 0xffffffffu ? (u32)overflowuid : id; }
inline u32 gid_out(u32 id) { return id == 0xffffffffu ? (u32)overflowgid : id; }

/* Start-up: the "cred_jar" and "uid_cache" caches; root_user is hashed. */
void cred_init();
int uid_cache_init();

/* The current task's subjective credentials. */
const cred *current_cred();
inline const cred *get_cred(const cred *c)
{
	__atomic_add_fetch(&const_cast<cred *>(c)->usage, 1, __ATOMIC_RELAXED);
	return c;
}
void __put_cred(cred *c);
inline void put_cred(const cred *c)
{
	cred *m = const_cast<cred *>(c);
	if (__atomic_sub_fetch(&m->usage, 1, __ATOMIC_RELAXED) == 0)
		__put_cred(m);
}

cred *prepare_creds();
int commit_creds(cred *n);
void abort_creds(cred *n);
const cred *override_creds(const cred *n);
void revert_creds(const cred *old);
void exit_creds(task_struct *tsk);
const cred *get_task_cred(task_struct *task);
int copy_creds(task_struct *p, unsigned long clone_flags);
cred *prepare_kernel_cred(task_struct *daemon);
cred *prepare_exec_creds();
cred *cred_alloc_blank();
int set_security_override(cred *c, u32 secid);
int set_security_override_from_ctx(cred *c, const char *ctx);
/* Files c creates are owned by inode's owner and group. 0. */
int set_create_files_as(cred *c, ::inode *i);

/* User records. */
user_record *alloc_uid(u32 uid);
user_record *find_user(u32 uid);
void free_uid(user_record *up);
inline user_record *get_uid(user_record *u)
{
	__atomic_add_fetch(&u->__count, 1, __ATOMIC_RELAXED);
	return u;
}

/* Supplementary groups. */
supplementary_groups *groups_alloc(int n);
void groups_free(supplementary_groups *g);
inline void get_group_info(supplementary_groups *g) { __atomic_add_fetch(&g->usage, 1, __ATOMIC_RELAXED); }
inline void put_group_info(supplementary_groups *g)
{
	if (__atomic_sub_fetch(&g->usage, 1, __ATOMIC_RELAXED) == 0)
		groups_free(g);
}
bool groups_search(const supplementary_groups *g, u32 gid);
int set_groups(cred *c, supplementary_groups *g);
int set_current_groups(supplementary_groups *g);
bool in_group_p(u32 gid);
bool in_egroup_p(u32 gid);

/* Capability tests: cap in 0..CAP_LAST_CAP, anything else is a kernel bug. */
bool capable(int cap);
bool ns_capable(::user_ns *ns, int cap);
bool nsown_capable(int cap);
/* cap in the namespace where inode's owner is mapped (the one namespace), for the current task. */
bool inode_capable(const ::inode *i, int cap);
/* cap for the credentials f was opened with, not the caller's: no used-privilege flag; an invalid cap warns once and is false. */
bool file_ns_capable(const ::file *f, ::user_ns *ns, int cap);
bool has_capability(task_struct *t, int cap);
bool has_ns_capability(task_struct *t, ::user_ns *ns, int cap);
bool has_capability_noaudit(task_struct *t, int cap);
bool has_ns_capability_noaudit(task_struct *t, ::user_ns *ns, int cap);

/* The capget/capset records. */
constexpr u32 CAPABILITY_VERSION_1 = 0x19980330;
constexpr u32 CAPABILITY_VERSION_2 = 0x20071026;
constexpr u32 CAPABILITY_VERSION_3 = 0x20080522;
struct cap_user_header {
	u32 version;
	int pid;
};
struct cap_user_data {
	u32 effective, permitted, inheritable;
};
static_assert(sizeof(cap_user_header) == 8 && sizeof(cap_user_data) == 12);

long sys_capget(cap_user_header *header, cap_user_data *data);
long sys_capset(cap_user_header *header, const cap_user_data *data);
long sys_getgroups(int size, u32 *list);
long sys_setgroups(int size, const u32 *list);

/* Identity calls. */
long sys_getuid();
long sys_geteuid();
long sys_getgid();
long sys_getegid();
long sys_setuid(u32 uid);
long sys_setgid(u32 gid);
long sys_setreuid(u32 ruid, u32 euid);
long sys_setregid(u32 rgid, u32 egid);
long sys_setresuid(u32 ruid, u32 euid, u32 suid);
long sys_setresgid(u32 rgid, u32 egid, u32 sgid);
long sys_getresuid(u32 *ruid, u32 *euid, u32 *suid);
long sys_getresgid(u32 *rgid, u32 *egid, u32 *sgid);
long sys_setfsuid(u32 uid);
long sys_setfsgid(u32 gid);
