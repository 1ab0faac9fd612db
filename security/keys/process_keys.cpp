/*
 * The keyrings a task reaches through its credentials (thread, process,
 * session, and its user's two), the search of them, and the lookup of a
 * key by serial or special identifier that every call starts with.
 * Credentials change only by prepare and commit; a lookup that installs
 * a keyring starts over on the committed record.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include "internal.h"

// Builds and installs the keyrings that hang off a task's credentials, searches them, and turns an
// identifier into a referenced key. lookup_user_key drives most of it: special identifiers go
// through lookup_special, which may install a keyring and ask for a restart, while serials are
// looked up and then searched for to learn whether the caller possesses them. One mutex guards
// making the user record's two keyrings, the other finding or making a named session keyring. The
// installers work on uncommitted credentials, which their callers commit or abort.
static DEFINE_MUTEX(key_user_keyring_mutex);
static DEFINE_MUTEX(key_session_mutex);

/*
 * The user's keyring of that name, made by install_user_keyrings for that
 * uid: a keyring another user made first under the name is passed over,
 * and a fresh one is made beside it.
 */
static key *find_or_make_user_keyring(const char *name, u32 uid, key *link_into_new, bool *made)
{
	key *keyring = find_user_keyring(name, uid);
	*made = false;
	if (!IS_ERR(keyring))
		return keyring;
	u32 perm = (KEY_POSSESSOR_ALL & ~KEY_POSSESSOR_SETATTR) | KEY_OWNER_ALL;
	keyring = keyring_alloc(name, uid, (u32)-1, current_cred(), perm, KEY_ALLOC_IN_QUOTA, nullptr);
	if (IS_ERR(keyring))
		return keyring;
	key_set_flag(keyring, KEY_FLAG_UID_KEYRING);
	*made = true;
	if (link_into_new) {
		int ret = key_link(keyring, link_into_new);
		if (ret < 0) {
			key_put(keyring);
			return ERR_PTR<key>(ret);
		}
	}
	return keyring;
}

int install_user_keyrings()
{
	user_record *user = current_cred()->user;
	if (user->uid_keyring && user->session_keyring)
		return 0;
	mutex_lock(&key_user_keyring_mutex);
	int ret = 0;
	// Testing one pointer is enough under the mutex, because both are stored together and only
	// once both keyrings exist. The test made without the mutex has to see both.
	if (!user->uid_keyring) {
		char buf[20];
		snprintf(buf, sizeof(buf), "_uid.%u", user->uid);
		bool made;
		key *uid_keyring = find_or_make_user_keyring(buf, user->uid, nullptr, &made);
		if (IS_ERR(uid_keyring)) {
			ret = PTR_ERR(uid_keyring);
			goto out;
		}
		// The longest name just fits: nine characters, ten digits for 4294967295 and the
		// terminator make 20 bytes.
		snprintf(buf, sizeof(buf), "_uid_ses.%u", user->uid);
		key *session_keyring = find_or_make_user_keyring(buf, user->uid, uid_keyring, &made);
		if (IS_ERR(session_keyring)) {
			key_put(uid_keyring);
			ret = PTR_ERR(session_keyring);
			goto out;
		}
		user->uid_keyring = uid_keyring;
		user->session_keyring = session_keyring;
	}
out:
	mutex_unlock(&key_user_keyring_mutex);
	return ret;
}

int install_thread_keyring_to_cred(cred *n)
{
	if (n->thread_keyring)
		return 0;
	key *keyring = keyring_alloc("_tid", n->uid, n->gid, n, KEY_POSSESSOR_ALL | KEY_OWNER_VIEW, KEY_ALLOC_QUOTA_OVERRUN,
				     nullptr);
	if (IS_ERR(keyring))
		return PTR_ERR(keyring);
	n->thread_keyring = keyring;
	return 0;
}

int install_process_keyring_to_cred(cred *n)
{
	if (n->process_keyring)
		return -EEXIST;
	key *keyring = keyring_alloc("_pid", n->uid, n->gid, n, KEY_POSSESSOR_ALL | KEY_OWNER_VIEW, KEY_ALLOC_QUOTA_OVERRUN,
				     nullptr);
	if (IS_ERR(keyring))
		return PTR_ERR(keyring);
	n->process_keyring = keyring;
	return 0;
}

int install_session_keyring_to_cred(cred *n, key *keyring)
{
	if (!keyring) {
		// A replacement must fit the quota, but a task with no session keyring yet may overrun it
		// to get its first.
		unsigned long flags = n->session_keyring ? KEY_ALLOC_IN_QUOTA : KEY_ALLOC_QUOTA_OVERRUN;
		keyring = keyring_alloc("_ses", n->uid, n->gid, n, KEY_POSSESSOR_ALL | KEY_OWNER_VIEW | KEY_OWNER_READ, flags,
					nullptr);
		if (IS_ERR(keyring))
			return PTR_ERR(keyring);
	} else {
		key_get(keyring);
	}
	key *old = n->session_keyring;
	n->session_keyring = keyring;
	key_put(old);
	return 0;
}

// Uses up the prepared credentials on both paths, aborted on failure and committed otherwise, so
// callers must not touch them afterwards.
static long install_and_commit(cred *n, key *keyring)
{
	int ret = install_session_keyring_to_cred(n, keyring);
	if (ret < 0) {
		abort_creds(n);
		return ret;
	}
	return commit_creds(n);
}

long join_session_keyring(const char *name)
{
	cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	if (!name) {
		long ret = install_and_commit(n, nullptr);
		return ret < 0 ? ret : current_cred()->session_keyring->serial;
	}
	// Held from the search through the commit, so that two tasks joining one new name cannot both
	// miss it and each make a keyring.
	mutex_lock(&key_session_mutex);
	long ret;
	key *keyring = find_keyring_by_name(name, false);
	if (PTR_ERR(keyring) == -ENOKEY) {
		const cred *c = current_cred();
		keyring = keyring_alloc(name, c->uid, c->gid, c, KEY_POSSESSOR_ALL | KEY_OWNER_VIEW | KEY_OWNER_READ | KEY_OWNER_LINK,
					KEY_ALLOC_IN_QUOTA, nullptr);
	}
	if (IS_ERR(keyring)) {
		ret = PTR_ERR(keyring);
		abort_creds(n);
	} else if (keyring == n->session_keyring) {
		// Nothing is installed here, so both the reference from the search and the prepared
		// credentials have to be given back.
		key_put(keyring);
		abort_creds(n);
		ret = 0;
	} else {
		ret = install_and_commit(n, keyring);
		if (ret == 0)
			ret = keyring->serial;
		key_put(keyring);
	}
	mutex_unlock(&key_session_mutex);
	return ret;
}

key_ref_t search_my_process_keyrings(key_type *type, const void *description, key_match_func_t match,
				     const cred *c)
{
	key *rings[3] = { c->thread_keyring, c->process_keyring,
			  c->session_keyring ? c->session_keyring : c->user->session_keyring };
	key_ref_t key_ref = nullptr, ret = nullptr, err = ERR_PTR<key_ref_s>(-EAGAIN);
	for (key *ring : rings) {
		if (!ring)
			continue;
		key_ref = keyring_search_aux(make_key_ref(ring, true), c, type, description, match);
		if (!IS_ERR(key_ref))
			return key_ref;
		// An -ENOKEY replaces an earlier -EAGAIN and is not replaced by a later one; other errors
		// count only when no ring gave either. For example, -EACCES from the thread ring and
		// -EAGAIN from the session ring return -EAGAIN.
		switch (PTR_ERR(key_ref)) {
		case -EAGAIN:
			if (!ret)
				ret = key_ref;
			break;
		case -ENOKEY:
			ret = key_ref;
			break;
		default:
			err = key_ref;
			break;
		}
	}
	return ret ? ret : err;
}

key_ref_t search_process_keyrings(key_type *type, const void *description, key_match_func_t match, const cred *c)
{
	key_ref_t key_ref = search_my_process_keyrings(type, description, match, c);
	if (!IS_ERR(key_ref))
		return key_ref;
	long err = PTR_ERR(key_ref), ret = -EACCES;
	// A task holding an authorisation key also searches with the credentials recorded in it. The
	// test for the current credentials keeps a nested call on other credentials from following a
	// further authorisation key.
	if (c->request_key_auth && c == current_cred() && type != &key_type_request_key_auth) {
		key *authkey = c->request_key_auth;
		// Held through the nested search, because the record and its credentials are in use until
		// that returns.
		down_read(&authkey->sem);
		if (key_validate(authkey) == 0) {
			request_key_auth *rka = auth_record(authkey);
			key_ref = search_process_keyrings(type, description, match, rka->cred);
			up_read(&authkey->sem);
			if (!IS_ERR(key_ref))
				return key_ref;
			ret = PTR_ERR(key_ref);
		} else {
			up_read(&authkey->sem);
		}
	}
	// An -ENOKEY from either search wins. Otherwise the first search's error stands, unless it was
	// -EACCES, when the second's is used: -EAGAIN then -EACCES gives -EAGAIN.
	if (err == -ENOKEY || ret == -ENOKEY)
		return ERR_PTR<key_ref_s>(-ENOKEY);
	return ERR_PTR<key_ref_s>(err == -EACCES ? ret : err);
}

// Compares pointers, not descriptions: lookup_user_key passes the key itself as the thing to
// match.
int lookup_user_key_possessed(const key *k, const void *target) { return k == target; }

/* A special keyring made into new credentials and committed: 0 to start over, or the error. */
static int commit_new_keyring(int (*install)(cred *n))
{
	cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	int ret = install(n);
	if (ret < 0) {
		abort_creds(n);
		return ret == -EEXIST ? 0 : ret;
	}
	return commit_creds(n);
}

static int install_user_session_as_session(cred *n)
{
	return install_session_keyring_to_cred(n, n->user->session_keyring);
}

/* The key a special identifier names, with a reference, or an error; 0 in *restart to look again. */
static key_ref_t lookup_special(s32 id, unsigned long lflags, const cred *c, bool *restart)
{
	*restart = false;
	key *k = nullptr;
	int ret;
	switch (id) {
	case KEY_ID_THREAD_KEYRING:
		if (!c->thread_keyring) {
			if (!(lflags & KEY_LOOKUP_CREATE))
				return ERR_PTR<key_ref_s>(-ENOKEY);
			ret = commit_new_keyring(install_thread_keyring_to_cred);
			*restart = ret >= 0;
			// A ret of 0 makes this a null reference and not an error, so the caller has to test
			// *restart first.
			return ERR_PTR<key_ref_s>(ret);
		}
		k = c->thread_keyring;
		break;
	case KEY_ID_PROCESS_KEYRING:
		if (!c->process_keyring) {
			if (!(lflags & KEY_LOOKUP_CREATE))
				return ERR_PTR<key_ref_s>(-ENOKEY);
			ret = commit_new_keyring(install_process_keyring_to_cred);
			*restart = ret >= 0;
			return ERR_PTR<key_ref_s>(ret);
		}
		k = c->process_keyring;
		break;
	case KEY_ID_SESSION_KEYRING:
		if (!c->session_keyring) {
			// The user's keyrings must exist first: given a null pointer, the installer would make
			// a new keyring instead of adopting the user's session keyring.
			ret = install_user_keyrings();
			if (ret == 0) {
				if (lflags & KEY_LOOKUP_CREATE)
					ret = join_session_keyring(nullptr);
				else
					ret = commit_new_keyring(install_user_session_as_session);
			}
			if (ret < 0)
				return ERR_PTR<key_ref_s>(-ENOKEY);
			*restart = true;
			return nullptr;
		}
		// Sharing the user's default session keyring does not satisfy a create request, so a
		// separate one is installed. After the restart this test is false and the lookup goes on.
		if (c->session_keyring == c->user->session_keyring && (lflags & KEY_LOOKUP_CREATE)) {
			if (join_session_keyring(nullptr) < 0)
				return ERR_PTR<key_ref_s>(-ENOKEY);
			*restart = true;
			return nullptr;
		}
		k = c->session_keyring;
		break;
	case KEY_ID_USER_KEYRING:
	case KEY_ID_USER_SESSION_KEYRING:
		if ((!c->user->uid_keyring || !c->user->session_keyring) && install_user_keyrings() < 0)
			return ERR_PTR<key_ref_s>(-ENOKEY);
		// No restart is needed, since the user record these credentials already point to was
		// filled in place.
		k = id == KEY_ID_USER_KEYRING ? c->user->uid_keyring : c->user->session_keyring;
		break;
	case KEY_ID_GROUP_KEYRING:
		return ERR_PTR<key_ref_s>(-EINVAL);
	case KEY_ID_REQKEY_AUTH_KEY:
		k = c->request_key_auth;
		if (!k)
			return ERR_PTR<key_ref_s>(-ENOKEY);
		break;
	case KEY_ID_REQUESTOR_KEYRING: {
		key *authkey = c->request_key_auth;
		if (!authkey)
			return ERR_PTR<key_ref_s>(-ENOKEY);
		down_read(&authkey->sem);
		if (key_flag(authkey, KEY_FLAG_REVOKED)) {
			up_read(&authkey->sem);
			return ERR_PTR<key_ref_s>(-EKEYREVOKED);
		}
		k = auth_record(authkey)->dest_keyring;
		key_get(k);
		up_read(&authkey->sem);
		if (!k)
			return ERR_PTR<key_ref_s>(-ENOKEY);
		return make_key_ref(k, true);
	}
	default:
		return ERR_PTR<key_ref_s>(-EINVAL);
	}
	return make_key_ref(key_get(k), true);
}

key_ref_t lookup_user_key(s32 id, unsigned long lflags, u32 perm)
{
	const cred *c;
	key_ref_t key_ref;
	key *k;
	int ret;
try_again:
	// Fetched afresh each time round, because a restart may follow a commit that replaced the
	// credentials.
	c = get_cred(current_cred());
	if (id < 1) {
		bool restart;
		key_ref = lookup_special(id, lflags, c, &restart);
		if (restart) {
			put_cred(c);
			goto try_again;
		}
		if (IS_ERR(key_ref))
			goto out;
		k = key_ref_to_ptr(key_ref);
	} else {
		k = key_lookup(id);
		if (IS_ERR(k)) {
			key_ref = ERR_PTR<key_ref_s>(PTR_ERR(k));
			goto out;
		}
		key_ref = make_key_ref(k, false);
		// A hit means the caller possesses the key. It carries its own reference to the same key,
		// so the one from key_lookup is dropped and k remains usable.
		key_ref_t skey_ref = search_process_keyrings(k->type, k, lookup_user_key_possessed, c);
		if (!IS_ERR(skey_ref)) {
			key_put(k);
			key_ref = skey_ref;
		}
	}
	if (lflags & KEY_LOOKUP_FOR_UNLINK)
		goto out;
	if (!(lflags & KEY_LOOKUP_PARTIAL)) {
		ret = wait_for_key_construction(k, true);
		// With perm zero, a revoked, expired or negative key gets past this test; only an
		// interrupted wait still fails.
		if (ret == -ERESTARTSYS || (ret < 0 && perm))
			goto invalid_key;
		ret = -EIO;
		if (!key_flag(k, KEY_FLAG_INSTANTIATED))
			goto invalid_key;
	} else if (perm) {
		ret = key_validate(k);
		if (ret < 0)
			goto invalid_key;
	}
	// A perm of zero passes here, because no requested bit can be missing.
	ret = key_task_permission(key_ref, c, perm);
	if (ret < 0)
		goto invalid_key;
	k->last_used_at = key_now();
out:
	put_cred(c);
	return key_ref;
invalid_key:
	key_put(k);
	key_ref = ERR_PTR<key_ref_s>(ret);
	goto out;
}

// Keeps the thread keyring's owner in step with the task's fsuid, which key_task_permission
// compares with the key's uid; the other keyrings are left alone.
void key_fsuid_changed(task_struct *tsk)
{
	const cred *c = tsk->cred;
	if (c->thread_keyring) {
		down_write(&c->thread_keyring->sem);
		c->thread_keyring->uid = c->fsuid;
		up_write(&c->thread_keyring->sem);
	}
}

void key_fsgid_changed(task_struct *tsk)
{
	const cred *c = tsk->cred;
	if (c->thread_keyring) {
		down_write(&c->thread_keyring->sem);
		c->thread_keyring->gid = c->fsgid;
		up_write(&c->thread_keyring->sem);
	}
}

// Swaps in credentials prepared with another session keyring. Identity, capabilities and the
// thread and process keyrings are copied from the task's record only now, so changes made since
// the preparation are kept; the session keyring stays as n brought it.
void key_change_session_keyring(rcu_callback *work)
{
	cred *n = container_of(work, cred, rcu);
	task_struct *me = get_current();
	if (me->flags & PF_EXITING) {
		put_cred(n);
		return;
	}
	const cred *old = me->cred;
	n->uid = old->uid;
	n->euid = old->euid;
	n->suid = old->suid;
	n->fsuid = old->fsuid;
	n->gid = old->gid;
	n->egid = old->egid;
	n->sgid = old->sgid;
	n->fsgid = old->fsgid;
	n->user = get_uid(old->user);
	n->user_ns = old->user_ns;
	n->group_info = old->group_info;
	get_group_info(n->group_info);
	n->securebits = old->securebits;
	n->cap_inheritable = old->cap_inheritable;
	n->cap_permitted = old->cap_permitted;
	n->cap_effective = old->cap_effective;
	n->cap_bset = old->cap_bset;
	n->jit_keyring = old->jit_keyring;
	n->thread_keyring = key_get(old->thread_keyring);
	n->process_keyring = key_get(old->process_keyring);
	commit_creds(n);
}
