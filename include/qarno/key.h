/*
 * The key service: named secrets and tokens held for users and the
 * kernel, counted against their owners' quotas, gathered in keyrings,
 * reached from the task's credentials and, when missing, made on demand
 * by a user-space program (security/keys/).
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/rbtree.h>
#include <qarno/rcupdate.h>
#include <qarno/rwsem.h>
#include <qarno/types.h>

struct cred;
struct seq_file;
struct task_struct;
struct ctl_table;

/* Key flags: bit numbers of key::flags. */
constexpr int KEY_FLAG_INSTANTIATED = 0;
constexpr int KEY_FLAG_DEAD = 1;
constexpr int KEY_FLAG_REVOKED = 2;
constexpr int KEY_FLAG_IN_QUOTA = 3;
constexpr int KEY_FLAG_USER_CONSTRUCT = 4;
constexpr int KEY_FLAG_NEGATIVE = 5;
constexpr int KEY_FLAG_ROOT_CAN_CLEAR = 6;
constexpr int KEY_FLAG_INVALIDATED = 7;
/* Made by the kernel as a user's own keyring (_uid.N, _uid_ses.N) for its uid. */
constexpr int KEY_FLAG_UID_KEYRING = 8;

/* Allocation flags of key_alloc and key_create_or_update. */
constexpr unsigned long KEY_ALLOC_IN_QUOTA = 0;
constexpr unsigned long KEY_ALLOC_QUOTA_OVERRUN = 1;
constexpr unsigned long KEY_ALLOC_NOT_IN_QUOTA = 2;

/* Permission classes and bits. */
constexpr u32 KEY_POSSESSOR_VIEW = 0x01000000, KEY_POSSESSOR_READ = 0x02000000, KEY_POSSESSOR_WRITE = 0x04000000;
constexpr u32 KEY_POSSESSOR_SEARCH = 0x08000000, KEY_POSSESSOR_LINK = 0x10000000, KEY_POSSESSOR_SETATTR = 0x20000000;
constexpr u32 KEY_POSSESSOR_ALL = 0x3f000000;
constexpr u32 KEY_OWNER_VIEW = 0x00010000, KEY_OWNER_READ = 0x00020000, KEY_OWNER_WRITE = 0x00040000;
constexpr u32 KEY_OWNER_SEARCH = 0x00080000, KEY_OWNER_LINK = 0x00100000, KEY_OWNER_SETATTR = 0x00200000;
constexpr u32 KEY_OWNER_ALL = 0x003f0000;
constexpr u32 KEY_VIEW = 0x01, KEY_READ = 0x02, KEY_WRITE = 0x04, KEY_SEARCH = 0x08, KEY_LINK = 0x10,
	      KEY_SETATTR = 0x20, KEY_ALL = 0x3f;

/* Special key identifiers. */
constexpr s32 KEY_ID_THREAD_KEYRING = -1;
constexpr s32 KEY_ID_PROCESS_KEYRING = -2;
constexpr s32 KEY_ID_SESSION_KEYRING = -3;
constexpr s32 KEY_ID_USER_KEYRING = -4;
constexpr s32 KEY_ID_USER_SESSION_KEYRING = -5;
constexpr s32 KEY_ID_GROUP_KEYRING = -6;
constexpr s32 KEY_ID_REQKEY_AUTH_KEY = -7;
constexpr s32 KEY_ID_REQUESTOR_KEYRING = -8;

/* Default request-key destinations (cred::jit_keyring). */
constexpr int KEY_DEST_NO_CHANGE = -1;
constexpr int KEY_DEST_DEFAULT = 0;
constexpr int KEY_DEST_THREAD_KEYRING = 1;
constexpr int KEY_DEST_PROCESS_KEYRING = 2;
constexpr int KEY_DEST_SESSION_KEYRING = 3;
constexpr int KEY_DEST_USER_KEYRING = 4;
constexpr int KEY_DEST_USER_SESSION_KEYRING = 5;
constexpr int KEY_DEST_GROUP_KEYRING = 6;
constexpr int KEY_DEST_REQUESTOR_KEYRING = 7;

/* Per-user counts and quota charges. */
struct key_user {
	rb_node node;
	mutex cons_lock; /* serialises this user's constructions */
	int usage;       /* [a] */
	int nkeys;       /* [a] keys owned */
	int nikeys;      /* [a] instantiated keys owned */
	u32 uid;
	int qnkeys;  /* keys charged */
	int qnbytes; /* bytes charged */
};

struct key_type;

struct key {
	int usage; /* [a] */
	s32 serial;
	union {
		rb_node serial_node;
		list_head graveyard_link; /* once the collector took the key out of the tree */
	};
	key_type *type;
	rwsem sem;
	key_user *user;
	s32 expiry; /* seconds; 0 never; the revocation time once revoked */
	s32 last_used_at;
	u32 uid, gid, perm;
	u16 quotalen, datalen;
	unsigned long flags;
	char *description;
	union {
		list_head link; /* a keyring's place in the name hash */
		unsigned long x[2];
		void *p[2];
		int reject_error; /* a negative key's error */
	} type_data;
	void *payload;
};

/* The parsed payload of one operation, on the caller's stack. */
struct key_prep {
	char *description;
	unsigned long type_data[2];
	void *payload;
	const void *data;
	size_t datalen;
	size_t quotalen;
};

/* What a type's request_key hook builds: complete_request_key ends it and frees it. */
struct key_construction {
	key *target;                   /* the key under construction */
	key *authkey;                  /* authorises instantiating it */
};

struct key_type {
	const char *name;
	size_t def_datalen;
	int (*vet_description)(const char *description);
	int (*preparse)(key_prep *prep);
	void (*free_preparse)(key_prep *prep);
	int (*instantiate)(key *k, key_prep *prep);
	int (*update)(key *k, key_prep *prep);
	int (*match)(const key *k, const void *description);
	void (*revoke)(key *k);
	void (*destroy)(key *k);
	void (*describe)(const key *k, seq_file *m);
	long (*read)(const key *k, char *buffer, size_t buflen);
	int (*request_key)(key_construction *cons, const char *op, void *aux);
	list_head link;
};

/* A key reference: the key's address with bit 0 set when the caller possesses it. */
struct key_ref_s;
using key_ref_t = key_ref_s *;
inline key_ref_t make_key_ref(const key *k, bool possessed)
{
	return reinterpret_cast<key_ref_t>(reinterpret_cast<unsigned long>(k) | (possessed ? 1ul : 0ul));
}
inline key *key_ref_to_ptr(key_ref_t r) { return reinterpret_cast<key *>(reinterpret_cast<unsigned long>(r) & ~1ul); }
inline bool is_key_possessed(key_ref_t r) { return reinterpret_cast<unsigned long>(r) & 1ul; }

inline bool key_flag(const key *k, int bit) { return __atomic_load_n(&k->flags, __ATOMIC_RELAXED) & (1ul << bit); }
inline bool key_set_flag(key *k, int bit)
{
	return __atomic_fetch_or(&k->flags, 1ul << bit, __ATOMIC_SEQ_CST) & (1ul << bit);
}
inline bool key_clear_flag(key *k, int bit)
{
	return __atomic_fetch_and(&k->flags, ~(1ul << bit), __ATOMIC_SEQ_CST) & (1ul << bit);
}
inline key *key_get(key *k)
{
	if (k)
		__atomic_add_fetch(&k->usage, 1, __ATOMIC_RELAXED);
	return k;
}
inline s32 key_serial(const key *k) { return k ? k->serial : 0; }

extern key_type key_type_keyring, key_type_dead, key_type_user, key_type_logon, key_type_request_key_auth;

/* Quotas and the collector's grace period (/proc/sys/kernel/keys). */
extern unsigned key_quota_maxkeys, key_quota_maxbytes, key_quota_root_maxkeys, key_quota_root_maxbytes;
extern unsigned key_gc_delay;
extern ctl_table key_sysctls[];

/* Keys (key.cpp). */
key *key_alloc(key_type *type, const char *desc, u32 uid, u32 gid, const cred *c, u32 perm, unsigned long flags);
int key_payload_reserve(key *k, size_t datalen);
int key_instantiate_and_link(key *k, const void *data, size_t datalen, key *keyring, key *authkey);
int key_reject_and_link(key *k, unsigned timeout, unsigned error, key *keyring, key *authkey);
inline int key_negate_and_link(key *k, unsigned timeout, key *keyring, key *authkey)
{
	return key_reject_and_link(k, timeout, 161 /* ENOKEY */, keyring, authkey);
}
int key_update(key_ref_t key_ref, const void *payload, size_t plen);
key_ref_t key_create_or_update(key_ref_t keyring_ref, const char *type, const char *description, const void *payload,
			       size_t plen, u32 perm, unsigned long flags);
void key_revoke(key *k);
void key_invalidate(key *k);
void key_set_timeout(key *k, unsigned timeout);
void key_put(key *k);
key *key_lookup(s32 id);
key_type *key_type_lookup(const char *name);
void key_type_put(key_type *t);
int register_key_type(key_type *t);
void unregister_key_type(key_type *t);
key_user *key_user_lookup(u32 uid);
void key_user_put(key_user *u);
void key_init();

/* Keyrings (keyring.cpp). */
key *keyring_alloc(const char *description, u32 uid, u32 gid, const cred *c, u32 perm, unsigned long flags,
		   key *dest);
int key_link(key *keyring, key *k);
int key_unlink(key *keyring, key *k);
int keyring_clear(key *keyring);
key_ref_t keyring_search(key_ref_t keyring, key_type *type, const char *description);

/* Process keyrings and permissions (process_keys.cpp, permission.cpp). */
int key_task_permission(key_ref_t key_ref, const cred *c, u32 perm);
int key_validate(const key *k);
int install_thread_keyring_to_cred(cred *n);
void key_fsuid_changed(task_struct *tsk);
void key_fsgid_changed(task_struct *tsk);

/* Construction (request_key.cpp). */
key *request_key(key_type *type, const char *description, const char *callout_info);
key *request_key_with_auxdata(key_type *type, const char *description, const void *callout_info,
			      size_t callout_len, void *aux);
key *request_key_async(key_type *type, const char *description, const void *callout_info, size_t callout_len);
key *request_key_async_with_auxdata(key_type *type, const char *description, const void *callout_info,
				    size_t callout_len, void *aux);
int wait_for_key_construction(key *k, bool intr);
void complete_request_key(key_construction *cons, int error);

/* The user and logon types' operations, for other types to reuse (user_defined.cpp). */
struct user_key_payload {
	rcu_callback rcu;
	u16 datalen;
	char data[];
};
int user_instantiate(key *k, key_prep *prep);
int user_update(key *k, key_prep *prep);
int user_match(const key *k, const void *description);
void user_revoke(key *k);
void user_destroy(key *k);
void user_describe(const key *k, seq_file *m);
long user_read(const key *k, char *buffer, size_t buflen);

/* The calls. */
long sys_add_key(const char *type, const char *description, const void *payload, size_t plen, s32 ringid);
long sys_request_key(const char *type, const char *description, const char *callout_info, s32 destringid);
long sys_keyctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);
