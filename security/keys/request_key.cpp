/*
 * Keys made on demand: a requested key that no keyring holds is made
 * empty and under construction, linked where the requester wants it, and
 * /sbin/request-key (or the type's own routine) is asked to instantiate
 * it; requesters wait on the construction mark. A failed construction
 * leaves a negative key for a minute.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include "internal.h"

namespace {

// A zero return lets the bit wait test again and sleep on; the interruptible variant ends it with
// -ERESTARTSYS once a signal is pending.
int key_wait_bit(void *)
{
	schedule();
	return 0;
}

int key_wait_bit_intr(void *)
{
	schedule();
	return signal_pending(get_current()) ? -ERESTARTSYS : 0;
}

// Runs on the helper's credentials before it starts, so that the helper possesses the
// authorisation key linked into this session keyring. The installer takes a reference of its own,
// and umh_keys_cleanup drops the one carried in info.
int umh_keys_init(subprocess_info *info, cred *n)
{
	return install_session_keyring_to_cred(n, static_cast<key *>(info->data));
}

void umh_keys_cleanup(subprocess_info *info) { key_put(static_cast<key *>(info->data)); }

// Runs the helper and waits for it to exit. Every way out passes through complete_request_key,
// which frees cons, so cons must not be used afterwards.
int call_sbin_request_key(key_construction *cons, const char *op, void *)
{
	const cred *c = current_cred();
	key *k = cons->target;
	key *keyring = nullptr;
	int ret = install_user_keyrings();
	if (ret < 0)
		goto error;
	{
		char desc[20];
		snprintf(desc, sizeof(desc), "_req.%u", (unsigned)k->serial);
		keyring = keyring_alloc(desc, c->fsuid, c->fsgid, c, KEY_POSSESSOR_ALL | KEY_OWNER_VIEW | KEY_OWNER_READ,
					KEY_ALLOC_QUOTA_OVERRUN, nullptr);
	}
	if (IS_ERR(keyring)) {
		ret = PTR_ERR(keyring);
		goto error;
	}
	ret = key_link(keyring, cons->authkey);
	if (ret < 0)
		goto error_link;
	{
		// Twelve bytes hold the widest 32-bit decimal, -2147483648, with its terminator.
		char uid_str[12], gid_str[12], key_str[12], keyring_str[3][12];
		snprintf(key_str, sizeof(key_str), "%d", k->serial);
		snprintf(uid_str, sizeof(uid_str), "%d", c->fsuid);
		snprintf(gid_str, sizeof(gid_str), "%d", c->fsgid);
		snprintf(keyring_str[0], 12, "%d", key_serial(c->thread_keyring));
		snprintf(keyring_str[1], 12, "%d", key_serial(c->process_keyring));
		snprintf(keyring_str[2], 12, "%d",
			 key_serial(c->session_keyring ? c->session_keyring : c->user->session_keyring));
		static const char path[] = "/sbin/request-key";
		char *argv[] = { const_cast<char *>(path), const_cast<char *>(op), key_str, uid_str, gid_str,
				 keyring_str[0], keyring_str[1], keyring_str[2], nullptr };
		char *envp[] = { const_cast<char *>("HOME=/"), const_cast<char *>("PATH=/sbin:/bin:/usr/sbin:/usr/bin"),
				 nullptr };
		ret = call_usermodehelper_fns(path, argv, envp, UMH_WAIT_PROC, umh_keys_init, umh_keys_cleanup,
					      key_get(keyring));
		// The helper's exit status is not taken as proof: a key still under construction or no
		// longer valid gives -ENOKEY, and a positive status with a usable key becomes 0.
		if (ret >= 0)
			ret = key_flag(k, KEY_FLAG_USER_CONSTRUCT) || key_validate(k) < 0 ? -ENOKEY : 0;
	}
error_link:
	key_put(keyring);
error:
	complete_request_key(cons, ret);
	return ret;
}

/* The destination keyring, with a reference: the given one, else the requester's default. */
void construct_get_dest_keyring(key **dest)
{
	if (*dest) {
		// The extra reference lets callers drop the result the same way whether it was given or
		// picked.
		key_get(*dest);
		return;
	}
	const cred *c = current_cred();
	key *keyring = nullptr;
	// Starts at the task's chosen default and falls through to the next keyring that exists. With
	// the thread keyring chosen but absent and a process keyring present, the process keyring is
	// used. The result may still be null, so construct_alloc_key tests for it.
	switch (c->jit_keyring) {
	case KEY_DEST_DEFAULT:
	case KEY_DEST_REQUESTOR_KEYRING:
		if (c->request_key_auth) {
			key *authkey = c->request_key_auth;
			down_read(&authkey->sem);
			if (!key_flag(authkey, KEY_FLAG_REVOKED))
				keyring = key_get(auth_record(authkey)->dest_keyring);
			up_read(&authkey->sem);
			if (keyring)
				break;
		}
		[[fallthrough]];
	case KEY_DEST_THREAD_KEYRING:
		keyring = key_get(c->thread_keyring);
		if (keyring)
			break;
		[[fallthrough]];
	case KEY_DEST_PROCESS_KEYRING:
		keyring = key_get(c->process_keyring);
		if (keyring)
			break;
		[[fallthrough]];
	case KEY_DEST_SESSION_KEYRING:
		keyring = key_get(c->session_keyring);
		if (keyring)
			break;
		[[fallthrough]];
	case KEY_DEST_USER_SESSION_KEYRING:
		keyring = key_get(c->user->session_keyring);
		break;
	case KEY_DEST_USER_KEYRING:
		keyring = key_get(c->user->uid_keyring);
		break;
	default:
		BUG();
	}
	*dest = keyring;
}

/* Steps 5 to 8: a new key under construction, or one another task made meanwhile (*found). */
key *construct_alloc_key(key_type *type, const char *description, key *dest_keyring, unsigned long flags,
			 key_user *user, bool *found)
{
	const cred *c = current_cred();
	*found = false;
	// Held to the end, so that one user's new keys are set up one at a time.
	mutex_lock(&user->cons_lock);
	key *k = key_alloc(type, description, c->fsuid, c->fsgid, c, key_default_perm(type), flags);
	if (IS_ERR(k)) {
		mutex_unlock(&user->cons_lock);
		return k;
	}
	// Set before the key can be found through a keyring, so that whoever finds it waits instead of
	// using an empty key.
	key_set_flag(k, KEY_FLAG_USER_CONSTRUCT);
	unsigned long prealloc = 0;
	if (dest_keyring) {
		// The link is prepared here, where a failure can still be undone by dropping the key;
		// __key_link below reports no error.
		int ret = __key_link_begin(dest_keyring, type, description, &prealloc);
		if (ret < 0) {
			key_put(k);
			mutex_unlock(&user->cons_lock);
			return ERR_PTR<key>(ret);
		}
	}
	mutex_lock(&key_construction_mutex);
	// Searched again because another task may have made the key since the first search. Search and
	// link share one hold of the mutex, so a racing task that can reach the destination keyring
	// finds this key instead of adding a second.
	key_ref_t key_ref = search_process_keyrings(type, description, type->match, c);
	if (!IS_ERR(key_ref)) {
		mutex_unlock(&key_construction_mutex);
		key_put(k);
		k = key_ref_to_ptr(key_ref);
		*found = true;
		if (dest_keyring) {
			int ret = __key_link_check_live_key(dest_keyring, k);
			if (ret == 0)
				__key_link(dest_keyring, k, &prealloc);
			__key_link_end(dest_keyring, type, prealloc);
			if (ret < 0) {
				key_put(k);
				k = ERR_PTR<key>(ret);
			}
		}
		mutex_unlock(&user->cons_lock);
		return k;
	}
	if (dest_keyring)
		__key_link(dest_keyring, k, &prealloc);
	mutex_unlock(&key_construction_mutex);
	if (dest_keyring)
		__key_link_end(dest_keyring, type, prealloc);
	mutex_unlock(&user->cons_lock);
	return k;
}

int construct_key(key *k, const void *callout_info, size_t callout_len, void *aux, key *dest_keyring)
{
	key_construction *cons = static_cast<key_construction *>(kmalloc(sizeof(*cons), GFP_KERNEL));
	if (!cons)
		return -ENOMEM;
	key *authkey = request_key_auth_new(k, callout_info, callout_len, dest_keyring);
	if (IS_ERR(authkey)) {
		kfree(cons);
		return PTR_ERR(authkey);
	}
	cons->target = key_get(k);
	cons->authkey = key_get(authkey);
	int (*actor)(key_construction *, const char *, void *) =
		k->type->request_key ? k->type->request_key : call_sbin_request_key;
	// The actor takes over cons and has to finish with complete_request_key, which drops the
	// references in it. The separate authkey reference kept here is what lets the warning below
	// still read its flags.
	int ret = actor(cons, "create", aux);
	WARN_ON(ret < 0 && !key_flag(authkey, KEY_FLAG_REVOKED));
	key_put(authkey);
	return ret;
}

} // namespace

void complete_request_key(key_construction *cons, int error)
{
	// On failure the key turns negative for KEY_NEGATIVE_TIMEOUT; on success only the
	// authorisation is ended.
	if (error < 0)
		key_negate_and_link(cons->target, KEY_NEGATIVE_TIMEOUT, nullptr, cons->authkey);
	else
		key_revoke(cons->authkey);
	key_put(cons->target);
	key_put(cons->authkey);
	kfree(cons);
}

key *request_key_and_link(key_type *type, const char *description, const void *callout_info, size_t callout_len,
			  void *aux, key *dest_keyring, unsigned long flags)
{
	key_ref_t key_ref = search_process_keyrings(type, description, type->match, current_cred());
	if (!IS_ERR(key_ref)) {
		key *k = key_ref_to_ptr(key_ref);
		// A key that was already there is linked only into a keyring the caller named, not into
		// the default one.
		if (dest_keyring) {
			construct_get_dest_keyring(&dest_keyring);
			int ret = key_link(dest_keyring, k);
			key_put(dest_keyring);
			if (ret < 0) {
				key_put(k);
				return ERR_PTR<key>(ret);
			}
		}
		return k;
	}
	// Only -EAGAIN leads on to construction; -ENOKEY, -EACCES or another error goes straight back.
	if (PTR_ERR(key_ref) != -EAGAIN)
		return ERR_PTR<key>(PTR_ERR(key_ref));
	if (!callout_info)
		return ERR_PTR<key>(-ENOKEY);
	key_user *user = key_user_lookup(current_cred()->fsuid);
	if (!user)
		return ERR_PTR<key>(-ENOMEM);
	construct_get_dest_keyring(&dest_keyring);
	bool found;
	key *k = construct_alloc_key(type, description, dest_keyring, flags, user, &found);
	key_user_put(user);
	if (!IS_ERR(k) && !found) {
		int ret = construct_key(k, callout_info, callout_len, aux, dest_keyring);
		if (ret < 0) {
			// Also covers failures before the actor ran, when nothing has completed the key and
			// its waiters would otherwise sleep on.
			key_negate_and_link(k, KEY_NEGATIVE_TIMEOUT, nullptr, nullptr);
			key_put(k);
			k = ERR_PTR<key>(ret);
		}
	}
	key_put(dest_keyring);
	return k;
}

int wait_for_key_construction(key *k, bool intr)
{
	int ret = out_of_line_wait_on_bit(&k->flags, KEY_FLAG_USER_CONSTRUCT, intr ? key_wait_bit_intr : key_wait_bit,
					  intr ? TASK_INTERRUPTIBLE : TASK_UNINTERRUPTIBLE);
	if (ret < 0)
		return ret;
	// Tested before validity, so an expired negative key still reports its stored error.
	if (key_flag(k, KEY_FLAG_NEGATIVE))
		return k->type_data.reject_error;
	return key_validate(k);
}

key *request_key_with_auxdata(key_type *type, const char *description, const void *callout_info,
			      size_t callout_len, void *aux)
{
	key *k = request_key_and_link(type, description, callout_info, callout_len, aux, nullptr, KEY_ALLOC_IN_QUOTA);
	if (!IS_ERR(k)) {
		int ret = wait_for_key_construction(k, false);
		if (ret < 0) {
			key_put(k);
			return ERR_PTR<key>(ret);
		}
	}
	return k;
}

key *request_key(key_type *type, const char *description, const char *callout_info)
{
	// The length leaves out the terminator; null info means length 0 and no construction.
	return request_key_with_auxdata(type, description, callout_info, callout_info ? strlen(callout_info) : 0,
					nullptr);
}

// Leaves wait_for_key_construction to the caller, as the key may be one that another task is still
// building.
key *request_key_async(key_type *type, const char *description, const void *callout_info, size_t callout_len)
{
	return request_key_and_link(type, description, callout_info, callout_len, nullptr, nullptr,
				    KEY_ALLOC_IN_QUOTA);
}

key *request_key_async_with_auxdata(key_type *type, const char *description, const void *callout_info,
				    size_t callout_len, void *aux)
{
	return request_key_and_link(type, description, callout_info, callout_len, aux, nullptr, KEY_ALLOC_IN_QUOTA);
}
