/* What the files of the key service share among themselves. */
#pragma once

#include <qarno/key.h>
#include <qarno/cred.h>
#include <qarno/rcupdate.h>

/* Declares the state, records and calls that tie the key service together: the trees and their
   locks, the keyring link steps, the collector's entry points and the keyctl operations. Linking
   runs in a fixed order, __key_link_begin, __key_link, __key_link_end, with prealloc carried from
   one to the next. A search such as __keyring_search_one can return an error pointer, so its
   result needs an IS_ERR test before use. */
struct work_item;

constexpr long KEY_PAYLOAD_MAX = 1048575; /* add_key and instantiation */
constexpr long KEY_UPDATE_MAX = 4096;
constexpr long KEY_DESC_MAX = 4096;
constexpr int KEY_TYPE_NAME_MAX = 32;
constexpr unsigned KEY_NEGATIVE_TIMEOUT = 60;

/* key.cpp */
extern rb_root key_serial_tree;
extern rb_root key_user_tree;
/* Held while a key is instantiated or rejected, so that it gets a single outcome; whoever comes
   second sees -EBUSY. */
extern mutex key_construction_mutex;
extern list_head key_types_list;
/* A successful key_type_lookup returns with this held for reading, and key_type_put releases it. */
extern rwsem key_types_sem;
extern key_user root_key_user;
s32 key_now();
/* Whether charging one more key of add bytes to u passes its limits (interrupts off). */
bool key_quota_refuses(const key_user *u, unsigned add);
/* For the collector: the key must have no references left and be out of key_serial_tree already. */
void key_free_record(key *k);
int __key_instantiate_and_link(key *k, key_prep *prep, key *keyring, key *authkey, unsigned long *prealloc);
u32 key_default_perm(const key_type *type);

/* keyring.cpp */
constexpr int KEYRING_SEARCH_MAX_DEPTH = 6;
constexpr u16 KEYRING_MAX_LINKS = 1020;
/* Out of reach of real indices, which run from 0 to 1019 under KEYRING_MAX_LINKS. */
constexpr u16 KEYRING_NO_SLOT = 65535;
struct keyring_links {
	rcu_callback rcu;
	u16 nr_alloc, nr_links, delkey;
	/* The pointers follow the header in the same block, so its size has to be worked out from the
	   number of slots. */
	key *keys[];
};
using key_match_func_t = int (*)(const key *k, const void *description);
int __key_link_begin(key *keyring, const key_type *type, const char *description, unsigned long *prealloc);
int __key_link_check_live_key(key *keyring, key *k);
void __key_link(key *keyring, key *k, unsigned long *prealloc);
/* Needed after a __key_link_begin that succeeded, even if no link was made, and not after one that
   failed. */
void __key_link_end(key *keyring, const key_type *type, unsigned long prealloc);
key_ref_t keyring_search_aux(key_ref_t keyring_ref, const cred *c, key_type *type, const void *description,
			     key_match_func_t match);
/* The key found comes with a reference, which the caller must drop or pass on. */
key_ref_t __keyring_search_one(key_ref_t keyring_ref, const key_type *type, const char *description, u32 perm);
key *find_keyring_by_name(const char *name, bool skip_perm_check);
key *find_user_keyring(const char *name, u32 uid);
void keyring_gc(key *keyring, s32 limit);
/* The collector asks this first and calls keyring_gc only on a yes. The limit is a time in
   seconds, like key_now. */
bool keyring_has_dead_links(const key *keyring, s32 limit);

/* permission.cpp, process_keys.cpp */
constexpr unsigned long KEY_LOOKUP_CREATE = 1, KEY_LOOKUP_PARTIAL = 2, KEY_LOOKUP_FOR_UNLINK = 4;
key_ref_t lookup_user_key(s32 id, unsigned long flags, u32 perm);
int lookup_user_key_possessed(const key *k, const void *target);
int install_user_keyrings();
int install_process_keyring_to_cred(cred *n);
int install_session_keyring_to_cred(cred *n, key *keyring);
long join_session_keyring(const char *name);
key_ref_t search_my_process_keyrings(key_type *type, const void *description, key_match_func_t match,
				     const cred *c);
key_ref_t search_process_keyrings(key_type *type, const void *description, key_match_func_t match, const cred *c);
void key_change_session_keyring(rcu_callback *work);

/* gc.cpp */
void key_schedule_gc(s32 at);
void key_schedule_gc_links();
/* Sleeps until the collector has finished with the type, so it cannot be called with interrupts
   off. */
void key_gc_keytype(key_type *t);
void key_gc_queue();

/* request_key.cpp, request_key_auth.cpp */
struct request_key_auth {
	key *target_key;
	key *dest_keyring;
	/* The leading colons name the global type, which the member of the same name would otherwise
	   hide. */
	const ::cred *cred;
	void *callout_info;
	size_t callout_len;
	int pid;
};
key *request_key_and_link(key_type *type, const char *description, const void *callout_info, size_t callout_len,
			  void *aux, key *dest_keyring, unsigned long flags);
key *request_key_auth_new(key *target, const void *callout_info, size_t callout_len, key *dest_keyring);
key *key_get_instantiation_authkey(s32 target_id);
/* Does not check the type: the key must be one whose payload is a request_key_auth. A null payload
   gives a null record. */
inline request_key_auth *auth_record(const key *authkey) { return static_cast<request_key_auth *>(authkey->payload); }

/* keyctl.cpp */
long keyctl_get_keyring_ID(s32 id, int create);
long keyctl_join_session_keyring(const char *name);
long keyctl_update_key(s32 id, const void *payload, size_t plen);
long keyctl_revoke_key(s32 id);
long keyctl_keyring_clear(s32 ringid);
long keyctl_keyring_link(s32 id, s32 ringid);
long keyctl_keyring_unlink(s32 id, s32 ringid);
long keyctl_describe_key(s32 keyid, char *buffer, size_t buflen);
long keyctl_keyring_search(s32 ringid, const char *type, const char *description, s32 destringid);
long keyctl_read_key(s32 keyid, char *buffer, size_t buflen);
long keyctl_chown_key(s32 id, u32 uid, u32 gid);
long keyctl_setperm_key(s32 id, u32 perm);
long keyctl_instantiate_key(s32 id, const void *payload, size_t plen, s32 ringid);
long keyctl_negate_key(s32 id, unsigned timeout, s32 ringid);
long keyctl_reject_key(s32 id, unsigned timeout, unsigned error, s32 ringid);
long keyctl_set_reqkey_keyring(int reqkey_defl);
long keyctl_set_timeout(s32 id, unsigned timeout);
long keyctl_assume_authority(s32 id);
long keyctl_get_security(s32 keyid, char *buffer, size_t buflen);
long keyctl_session_to_parent();
long keyctl_invalidate_key(s32 id);

struct iovec;
long keyctl_instantiate_key_iov(s32 id, const iovec *iov, unsigned ioc, s32 ringid);
