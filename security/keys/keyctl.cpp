/* The key calls: add_key, request_key and keyctl with its commands. */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/task_work.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/vmalloc.h>
#include <asm/page.h>
#include "internal.h"

namespace {

/* A type name from user space into buf: 0, or -EFAULT, -EINVAL (empty or too long), -EPERM (internal). */
int key_get_type_from_user(char *buf, const char *utype)
{
	// The length returned tells an empty name (0) from one that does not fit the buffer together
	// with its terminator (KEY_TYPE_NAME_MAX or more).
	long ret = user_string_copy(buf, utype, KEY_TYPE_NAME_MAX);
	if (ret < 0)
		return ret;
	if (ret == 0 || ret >= KEY_TYPE_NAME_MAX)
		return -EINVAL;
	// A leading dot marks an internal type. It gives -EPERM whether or not such a type exists,
	// since nothing has been looked up yet.
	if (buf[0] == '.')
		return -EPERM;
	buf[KEY_TYPE_NAME_MAX - 1] = '\0';
	return 0;
}

/* Payload buffers may be large: the slab first, then virtual memory. */
void *payload_alloc(size_t len)
{
	// The slab attempt fails quietly because vmalloc may still follow. With 4096-byte pages, a
	// request for 4096 bytes gets the slab attempt alone, while one for 4097 may fall back.
	void *p = kmalloc(len, GFP_KERNEL | __GFP_NOWARN);
	if (!p && len > PAGE_SIZE)
		p = vmalloc(len);
	return p;
}

// len must be the length the buffer was allocated with, as that many bytes are wiped. The address
// tells which allocator the buffer came from, so callers need not remember it.
void payload_free(void *p, size_t len)
{
	if (!p)
		return;
	/* Payloads are secrets: nothing stays behind in freed memory. */
	memset(p, 0, len);
	if (is_vmalloc_or_module_addr(p))
		vfree(p);
	else
		kfree(p);
}

/* A user payload copied in: the buffer (null for none), or an error pointer. */
void *copy_payload(const void *upayload, size_t plen)
{
	if (!upayload || !plen)
		return nullptr;
	void *p = payload_alloc(plen);
	if (!p)
		return ERR_PTR<void>(-ENOMEM);
	if (user_read_block(p, upayload, plen)) {
		// The buffer may already be partly filled, so it goes through payload_free, which wipes
		// it.
		payload_free(p, plen);
		return ERR_PTR<void>(-EFAULT);
	}
	return p;
}

long result_of(key_ref_t ref) { return IS_ERR(ref) ? PTR_ERR(ref) : 0; }

/* Drops what a lookup gave. */
void ref_put(key_ref_t ref)
{
	// Null and error pointers are ignored, so exit paths can call this whether or not a lookup
	// took place or succeeded.
	if (!IS_ERR_OR_NULL(ref))
		key_put(key_ref_to_ptr(ref));
}

/* Gives up an assumed authority after instantiation. */
void drop_authority()
{
	// Credentials are changed by editing a private copy and committing it. If no copy can be made,
	// the authority stays in place.
	cred *n = prepare_creds();
	if (!n)
		return;
	key_put(n->request_key_auth);
	n->request_key_auth = nullptr;
	commit_creds(n);
}

/* The authorisation the caller holds for target id, or null. */
key *authority_for(s32 id)
{
	// An authority counts for one target: if it was assumed for key 100, asking for 101 gives
	// null. No reference is taken for the caller; the current credentials hold the key.
	key *authkey = current_cred()->request_key_auth;
	if (!authkey || IS_ERR(authkey))
		return nullptr;
	request_key_auth *rka = auth_record(authkey);
	return rka && rka->target_key->serial == id ? authkey : nullptr;
}

// Turns ringid into a keyring in *dest, with a reference the caller must put. Zero means no
// keyring and leaves null, and a positive serial is looked up with write permission. The special
// ids from -1 down to KEY_ID_REQUESTOR_KEYRING, apart from the one refused below, all give the
// destination recorded in rka.
long get_instantiation_keyring(s32 ringid, request_key_auth *rka, key **dest)
{
	*dest = nullptr;
	if (ringid == 0)
		return 0;
	if (ringid > 0) {
		key_ref_t ref = lookup_user_key(ringid, KEY_LOOKUP_CREATE, KEY_WRITE);
		if (IS_ERR(ref))
			return PTR_ERR(ref);
		*dest = key_ref_to_ptr(ref);
		return 0;
	}
	if (ringid == KEY_ID_REQKEY_AUTH_KEY)
		return -EINVAL;
	if (ringid >= KEY_ID_REQUESTOR_KEYRING) {
		*dest = key_get(rka->dest_keyring);
		return 0;
	}
	return -ENOKEY;
}

// Gathers ioc user segments into one kernel buffer and instantiates the target of the caller's
// assumed authority. plen must be the sum of the segment lengths, because it sizes the buffer and
// the copy loop does not check again. Success gives up the authority; after a failure it is kept,
// so the caller can try again.
long instantiate_common(s32 id, const iovec *iov, unsigned ioc, size_t plen, s32 ringid)
{
	if (plen > (size_t)KEY_PAYLOAD_MAX)
		return -EINVAL;
	key *authkey = authority_for(id);
	if (!authkey)
		return -EPERM;
	request_key_auth *rka = auth_record(authkey);
	void *payload = nullptr;
	if (iov && plen) {
		payload = payload_alloc(plen);
		if (!payload)
			return -ENOMEM;
		char *p = static_cast<char *>(payload);
		// Segments of 3 and 5 bytes land at offsets 0 and 3 of an 8-byte buffer. A fault in one of
		// them discards the whole payload.
		for (unsigned i = 0; i < ioc; i++) {
			if (user_read_block(p, iov[i].iov_base, iov[i].iov_len)) {
				payload_free(payload, plen);
				return -EFAULT;
			}
			p += iov[i].iov_len;
		}
	}
	key *dest;
	long ret = get_instantiation_keyring(ringid, rka, &dest);
	if (ret == 0) {
		ret = key_instantiate_and_link(rka->target_key, payload, plen, dest, authkey);
		key_put(dest);
		if (ret == 0)
			drop_authority();
	}
	payload_free(payload, plen);
	return ret;
}

/* Lookups for describe, timeout and security: the constructing program may see a key it cannot view. */
key_ref_t lookup_or_authorised(s32 id, unsigned long lflags, u32 perm, bool auth_error_returned)
{
	key_ref_t ref = lookup_user_key(id, lflags, perm);
	// Only a refusal of permission leads to the second attempt; other errors are returned as they
	// are.
	if (!IS_ERR(ref) || PTR_ERR(ref) != -EACCES)
		return ref;
	key *authkey = key_get_instantiation_authkey(id);
	// keyctl_get_security asks for the reason why no authority was found; describe and timeout
	// keep the -EACCES of the first lookup.
	if (IS_ERR(authkey))
		return ERR_PTR<key_ref_s>(auth_error_returned ? PTR_ERR(authkey) : -EACCES);
	// Finding the authorisation key is proof enough. Nothing is read from it, so its reference
	// goes at once.
	key_put(authkey);
	// Permission 0 asks for no rights, as the authority stands in for them, and KEY_LOOKUP_PARTIAL
	// admits a key that is still being constructed.
	return lookup_user_key(id, KEY_LOOKUP_PARTIAL, 0);
}

} // namespace

// Copies the type, description and payload in, then creates or updates a key in the keyring ringid
// and returns its serial. The user copies come before the keyring lookup, so a bad pointer fails
// before a key is touched. The labels at the end release things in reverse order of acquisition.
long sys_add_key(const char *_type, const char *_description, const void *_payload, size_t plen, s32 ringid)
{
	if (plen > (size_t)KEY_PAYLOAD_MAX)
		return -EINVAL;
	char type[KEY_TYPE_NAME_MAX];
	long ret = key_get_type_from_user(type, _type);
	if (ret < 0)
		return ret;
	char *description = nullptr;
	if (_description) {
		description = strndup_user(_description, KEY_DESC_MAX);
		if (IS_ERR(description))
			return PTR_ERR(description);
		// An empty description is treated like a missing one: both are passed on as null.
		if (!*description) {
			kfree(description);
			description = nullptr;
		}
	}
	void *payload = copy_payload(_payload, plen);
	if (IS_ERR(payload)) {
		ret = PTR_ERR(payload);
		goto error_desc;
	}
	{
		// The references live in an inner block because C++ does not let the goto above jump past
		// an initialised variable that is still in scope at the label.
		key_ref_t keyring_ref = lookup_user_key(ringid, KEY_LOOKUP_CREATE, KEY_WRITE);
		if (IS_ERR(keyring_ref)) {
			ret = PTR_ERR(keyring_ref);
			goto error_payload;
		}
		key_ref_t key_ref = key_create_or_update(keyring_ref, type, description, payload, plen, (u32)-1,
							 KEY_ALLOC_IN_QUOTA);
		if (IS_ERR(key_ref)) {
			ret = PTR_ERR(key_ref);
		} else {
			// The serial is read while the reference is held; after key_put the key may be gone.
			ret = key_ref_to_ptr(key_ref)->serial;
			key_put(key_ref_to_ptr(key_ref));
		}
		key_put(key_ref_to_ptr(keyring_ref));
	}
error_payload:
	payload_free(payload, payload ? plen : 0);
error_desc:
	kfree(description);
	return ret;
}

// Obtains a key through request_key_and_link, waits until its construction has ended and returns
// its serial. The variables used by the shared exit are declared before the first goto and start
// as null, so the exit works from wherever it is reached.
long sys_request_key(const char *_type, const char *_description, const char *_callout_info, s32 destringid)
{
	char type[KEY_TYPE_NAME_MAX];
	long ret = key_get_type_from_user(type, _type);
	if (ret < 0)
		return ret;
	char *description = strndup_user(_description, KEY_DESC_MAX);
	if (IS_ERR(description))
		return PTR_ERR(description);
	char *callout_info = nullptr;
	size_t callout_len = 0;
	key *dest = nullptr;
	key_type *ktype;
	key *k;
	if (_callout_info) {
		callout_info = strndup_user(_callout_info, KEY_DESC_MAX);
		if (IS_ERR(callout_info)) {
			ret = PTR_ERR(callout_info);
			// The exit frees callout_info, so an error pointer must not be left in it.
			callout_info = nullptr;
			goto out;
		}
		callout_len = strlen(callout_info);
	}
	if (destringid) {
		key_ref_t ref = lookup_user_key(destringid, KEY_LOOKUP_CREATE, KEY_WRITE);
		if (IS_ERR(ref)) {
			ret = PTR_ERR(ref);
			goto out;
		}
		dest = key_ref_to_ptr(ref);
	}
	ktype = key_type_lookup(type);
	if (IS_ERR(ktype)) {
		ret = PTR_ERR(ktype);
		goto out;
	}
	k = request_key_and_link(ktype, description, callout_info, callout_len, nullptr, dest, KEY_ALLOC_IN_QUOTA);
	// The type is released before the result is examined, so success and failure share this one
	// release.
	key_type_put(ktype);
	if (IS_ERR(k)) {
		ret = PTR_ERR(k);
		goto out;
	}
	// The key may still be under construction. The serial replaces the result only if the wait
	// ends well, otherwise its error is returned.
	ret = wait_for_key_construction(k, true);
	if (ret == 0)
		ret = k->serial;
	key_put(k);
out:
	key_put(dest);
	kfree(callout_info);
	kfree(description);
	return ret;
}

long keyctl_get_keyring_ID(s32 id, int create)
{
	key_ref_t ref = lookup_user_key(id, create ? KEY_LOOKUP_CREATE : 0, KEY_SEARCH);
	if (IS_ERR(ref))
		return PTR_ERR(ref);
	long ret = key_ref_to_ptr(ref)->serial;
	key_put(key_ref_to_ptr(ref));
	return ret;
}

long keyctl_join_session_keyring(const char *_name)
{
	char *name = nullptr;
	// A null name is a valid request and is handed on as null; kfree accepts null as well.
	if (_name) {
		name = strndup_user(_name, KEY_DESC_MAX);
		if (IS_ERR(name))
			return PTR_ERR(name);
	}
	long ret = join_session_keyring(name);
	kfree(name);
	return ret;
}

long keyctl_update_key(s32 id, const void *_payload, size_t plen)
{
	if (plen > (size_t)KEY_UPDATE_MAX)
		return -EINVAL;
	void *payload = copy_payload(_payload, plen);
	if (IS_ERR(payload))
		return PTR_ERR(payload);
	key_ref_t ref = lookup_user_key(id, 0, KEY_WRITE);
	long ret = result_of(ref);
	if (ret == 0) {
		ret = key_update(ref, payload, plen);
		ref_put(ref);
	}
	payload_free(payload, payload ? plen : 0);
	return ret;
}

long keyctl_revoke_key(s32 id)
{
	// Write permission is tried first and attribute permission second, so either is enough to
	// revoke. A valid reference never equals an error value, so PTR_ERR may be compared before
	// IS_ERR is asked.
	key_ref_t ref = lookup_user_key(id, 0, KEY_WRITE);
	if (PTR_ERR(ref) == -EACCES)
		ref = lookup_user_key(id, 0, KEY_SETATTR);
	if (IS_ERR(ref))
		return PTR_ERR(ref);
	key_revoke(key_ref_to_ptr(ref));
	ref_put(ref);
	return 0;
}

long keyctl_invalidate_key(s32 id)
{
	key_ref_t ref = lookup_user_key(id, 0, KEY_SEARCH);
	if (IS_ERR(ref))
		return PTR_ERR(ref);
	key_invalidate(key_ref_to_ptr(ref));
	ref_put(ref);
	return 0;
}

long keyctl_keyring_clear(s32 ringid)
{
	key_ref_t ref = lookup_user_key(ringid, KEY_LOOKUP_CREATE, KEY_WRITE);
	// An administrator without write permission may still clear a keyring that carries
	// KEY_FLAG_ROOT_CAN_CLEAR. The second lookup asks for no permission, so the flag has to be
	// checked before its reference is used. Failures here return the error of the first lookup,
	// which tells why ordinary access was refused.
	if (IS_ERR(ref)) {
		if (!capable(CAP_SYS_ADMIN))
			return PTR_ERR(ref);
		key_ref_t again = lookup_user_key(ringid, 0, 0);
		if (IS_ERR(again))
			return PTR_ERR(ref);
		if (!key_flag(key_ref_to_ptr(again), KEY_FLAG_ROOT_CAN_CLEAR)) {
			ref_put(again);
			return PTR_ERR(ref);
		}
		ref = again;
	}
	long ret = keyring_clear(key_ref_to_ptr(ref));
	ref_put(ref);
	return ret;
}

// The keyring must grant write permission and the key link permission. key_link takes a reference
// of its own for the new link, so both lookup references are put here whatever the outcome.
long keyctl_keyring_link(s32 id, s32 ringid)
{
	key_ref_t keyring = lookup_user_key(ringid, KEY_LOOKUP_CREATE, KEY_WRITE);
	if (IS_ERR(keyring))
		return PTR_ERR(keyring);
	key_ref_t k = lookup_user_key(id, KEY_LOOKUP_CREATE, KEY_LINK);
	long ret = result_of(k);
	if (ret == 0) {
		ret = key_link(key_ref_to_ptr(keyring), key_ref_to_ptr(k));
		ref_put(k);
	}
	ref_put(keyring);
	return ret;
}

long keyctl_keyring_unlink(s32 id, s32 ringid)
{
	key_ref_t keyring = lookup_user_key(ringid, 0, KEY_WRITE);
	if (IS_ERR(keyring))
		return PTR_ERR(keyring);
	// No permission on the key itself is asked for: write access to the keyring is what allows a
	// link to be removed.
	key_ref_t k = lookup_user_key(id, KEY_LOOKUP_FOR_UNLINK, 0);
	long ret = result_of(k);
	if (ret == 0) {
		ret = key_unlink(key_ref_to_ptr(keyring), key_ref_to_ptr(k));
		ref_put(k);
	}
	ref_put(keyring);
	return ret;
}

// Gives type, uid, gid, permissions and description separated by semicolons, and returns the full
// length with the terminator even if the buffer is null or short, so a caller can ask for the size
// first. For example, "user;0;0;3f010000;abc" has 21 characters and returns 22.
long keyctl_describe_key(s32 keyid, char *buffer, size_t buflen)
{
	key_ref_t ref = lookup_or_authorised(keyid, KEY_LOOKUP_PARTIAL, KEY_VIEW, false);
	if (IS_ERR(ref))
		return PTR_ERR(ref);
	const key *k = key_ref_to_ptr(ref);
	char *tmpbuf = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	long ret = -ENOMEM;
	if (tmpbuf) {
		ret = snprintf(tmpbuf, PAGE_SIZE - 1, "%s;%d;%d;%08x;%s", k->type->name, uid_out(k->uid), gid_out(k->gid),
			       k->perm, k->description ? k->description : "");
		// snprintf returns the length it wanted, not what it stored. With 4096-byte pages it is
		// given 4095 bytes and stores at most 4094 characters, so a longer result is cut to 4094,
		// and the increment for the terminator makes 4095.
		if (ret > (long)PAGE_SIZE - 2)
			ret = PAGE_SIZE - 2;
		ret++;
		// A buffer that is too short gets the first buflen bytes, without a terminator.
		if (buffer && buflen > 0 && user_write_block(buffer, tmpbuf, buflen < (size_t)ret ? buflen : ret))
			ret = -EFAULT;
		kfree(tmpbuf);
	}
	ref_put(ref);
	return ret;
}

long keyctl_keyring_search(s32 ringid, const char *_type, const char *_description, s32 destringid)
{
	char type[KEY_TYPE_NAME_MAX];
	long ret = key_get_type_from_user(type, _type);
	if (ret < 0)
		return ret;
	char *description = strndup_user(_description, KEY_DESC_MAX);
	if (IS_ERR(description))
		return PTR_ERR(description);
	key_ref_t keyring = lookup_user_key(ringid, 0, KEY_SEARCH);
	key_ref_t dest = nullptr;
	key_type *ktype;
	key_ref_t found;
	if (IS_ERR(keyring)) {
		ret = PTR_ERR(keyring);
		goto out;
	}
	if (destringid) {
		dest = lookup_user_key(destringid, KEY_LOOKUP_CREATE, KEY_WRITE);
		if (IS_ERR(dest)) {
			ret = PTR_ERR(dest);
			goto out;
		}
	}
	ktype = key_type_lookup(type);
	if (IS_ERR(ktype)) {
		ret = PTR_ERR(ktype);
		goto out;
	}
	found = keyring_search(keyring, ktype, description);
	key_type_put(ktype);
	if (IS_ERR(found)) {
		// -EAGAIN is how the search says that nothing matched; user space gets -ENOKEY. Other
		// errors, such as the one stored in a negative key, pass unchanged.
		ret = PTR_ERR(found) == -EAGAIN ? -ENOKEY : PTR_ERR(found);
		goto out;
	}
	ret = 0;
	if (dest) {
		// The search asked for search permission alone; a new link to the key needs link
		// permission too.
		ret = key_task_permission(found, current_cred(), KEY_LINK);
		if (ret == 0)
			ret = key_link(key_ref_to_ptr(dest), key_ref_to_ptr(found));
	}
	if (ret == 0)
		ret = key_ref_to_ptr(found)->serial;
	ref_put(found);
out:
	ref_put(dest);
	ref_put(keyring);
	kfree(description);
	return ret;
}

long keyctl_read_key(s32 keyid, char *buffer, size_t buflen)
{
	key_ref_t ref = lookup_user_key(keyid, 0, 0);
	if (IS_ERR(ref))
		return -ENOKEY;
	key *k = key_ref_to_ptr(ref);
	// Read permission is tried first, but a key the caller possesses may be read without it.
	long ret = key_task_permission(ref, current_cred(), KEY_READ);
	if (ret == -EACCES && is_key_possessed(ref))
		ret = 0;
	if (ret == 0 && !k->type->read)
		ret = -EOPNOTSUPP;
	if (ret == 0) {
		// The lock is held from the validity check through the type's read, so a writer that takes
		// sem, such as key_link or keyring_clear, cannot replace the payload halfway.
		down_read(&k->sem);
		ret = key_validate(k);
		/* A negative key has no payload to read. */
		if (ret == 0 && key_flag(k, KEY_FLAG_NEGATIVE))
			ret = k->type_data.reject_error;
		if (ret == 0)
			ret = k->type->read(k, buffer, buflen);
		up_read(&k->sem);
	}
	key_put(k);
	return ret;
}

long keyctl_chown_key(s32 id, u32 uid, u32 gid)
{
	// An id of (u32)-1 means leave this one as it is, so two of them leave nothing to do.
	if (uid == (u32)-1 && gid == (u32)-1)
		return 0;
	key_ref_t ref = lookup_user_key(id, KEY_LOOKUP_CREATE | KEY_LOOKUP_PARTIAL, KEY_SETATTR);
	if (IS_ERR(ref))
		return PTR_ERR(ref);
	key *k = key_ref_to_ptr(ref);
	// The owner record to release once sem is dropped: the new owner if the quota refuses, the old
	// one after a change, null otherwise.
	key_user *zapowner = nullptr;
	long ret = -EACCES;
	down_write(&k->sem);
	// Without CAP_SYS_ADMIN the uid cannot change, though naming the present one is accepted, and
	// the gid must be the key's present group or one the caller belongs to.
	if (!capable(CAP_SYS_ADMIN)) {
		if (uid != (u32)-1 && k->uid != uid)
			goto out;
		if (gid != (u32)-1 && gid != k->gid && !in_group_p(gid))
			goto out;
	}
	if (uid != (u32)-1 && uid != k->uid) {
		key_user *newowner = key_user_lookup(uid);
		ret = -ENOMEM;
		if (!newowner)
			goto out;
		// The charge moves with the key: for a quotalen of 40, the new owner gains one key and 40
		// bytes and the old one loses the same. Check and updates run with interrupts off; leaving
		// the block ends that, also through goto.
		if (key_flag(k, KEY_FLAG_IN_QUOTA)) {
			guard<irqsave> g;
			if (key_quota_refuses(newowner, k->quotalen)) {
				ret = -EDQUOT;
				zapowner = newowner;
				goto out;
			}
			newowner->qnkeys++;
			newowner->qnbytes += k->quotalen;
			k->user->qnkeys--;
			k->user->qnbytes -= k->quotalen;
		}
		__atomic_sub_fetch(&k->user->nkeys, 1, __ATOMIC_SEQ_CST);
		__atomic_add_fetch(&newowner->nkeys, 1, __ATOMIC_SEQ_CST);
		// nikeys counts instantiated keys, so a key still under construction has nothing to move
		// here.
		if (key_flag(k, KEY_FLAG_INSTANTIATED)) {
			__atomic_sub_fetch(&k->user->nikeys, 1, __ATOMIC_SEQ_CST);
			__atomic_add_fetch(&newowner->nikeys, 1, __ATOMIC_SEQ_CST);
		}
		zapowner = k->user;
		k->user = newowner;
		k->uid = uid;
	}
	if (gid != (u32)-1)
		k->gid = gid;
	ret = 0;
out:
	up_write(&k->sem);
	if (zapowner)
		key_user_put(zapowner);
	key_put(k);
	return ret;
}

long keyctl_setperm_key(s32 id, u32 perm)
{
	// Only the low six bits of each byte may be set: 0x3f3f0000 passes, 0x40000000 does not.
	if (perm & 0xc0c0c0c0u)
		return -EINVAL;
	key_ref_t ref = lookup_user_key(id, KEY_LOOKUP_CREATE | KEY_LOOKUP_PARTIAL, KEY_SETATTR);
	if (IS_ERR(ref))
		return PTR_ERR(ref);
	key *k = key_ref_to_ptr(ref);
	long ret = -EACCES;
	down_write(&k->sem);
	// Passing the lookup is not enough: the caller must also own the key, judged by fsuid, or be
	// an administrator.
	if (capable(CAP_SYS_ADMIN) || k->uid == current_cred()->fsuid) {
		k->perm = perm;
		ret = 0;
	}
	up_write(&k->sem);
	key_put(k);
	return ret;
}

// Presents a flat payload as a single segment so that it shares the path of the vectored call. The
// cast is needed because iovec has a non-const base; the data is only read.
long keyctl_instantiate_key(s32 id, const void *payload, size_t plen, s32 ringid)
{
	if (payload && plen) {
		iovec iov = { const_cast<void *>(payload), plen };
		return instantiate_common(id, &iov, 1, plen, ringid);
	}
	return instantiate_common(id, nullptr, 0, 0, ringid);
}

long keyctl_instantiate_key_iov(s32 id, const iovec *_payload_iov, unsigned ioc, s32 ringid)
{
	if (!_payload_iov || !ioc)
		return instantiate_common(id, nullptr, 0, 0, ringid);
	iovec iovstack[UIO_FASTIOV], *iov = iovstack;
	// On success ret is the total length of the segments and becomes plen. With more than
	// UIO_FASTIOV segments iov points to a heap array, which is freed below even if the check
	// fails.
	ssize_t ret = rw_copy_check_uvector(WRITE, _payload_iov, ioc, UIO_FASTIOV, iovstack, &iov);
	if (ret >= 0)
		ret = ret == 0 ? instantiate_common(id, nullptr, 0, 0, ringid) : instantiate_common(id, iov, ioc, ret, ringid);
	if (iov != iovstack)
		kfree(iov);
	return ret;
}

long keyctl_reject_key(s32 id, unsigned timeout, unsigned error, s32 ringid)
{
	// The error travels as a negative errno in pointers and return values, so 1 to 4094 are
	// accepted and 4095 is not. The restart codes belong to the kernel's own signal handling and
	// must not reach user space through a key.
	if (error <= 0 || error >= 4095 || error == ERESTARTSYS || error == ERESTARTNOINTR ||
	    error == ERESTARTNOHAND || error == ERESTART_RESTARTBLOCK)
		return -EINVAL;
	key *authkey = authority_for(id);
	if (!authkey)
		return -EPERM;
	request_key_auth *rka = auth_record(authkey);
	key *dest;
	long ret = get_instantiation_keyring(ringid, rka, &dest);
	if (ret < 0)
		return ret;
	ret = key_reject_and_link(rka->target_key, timeout, error, dest, authkey);
	key_put(dest);
	// A settled key ends the authority, as after instantiation; a failed attempt leaves it in
	// place.
	if (ret == 0)
		drop_authority();
	return ret;
}

long keyctl_negate_key(s32 id, unsigned timeout, s32 ringid) { return keyctl_reject_key(id, timeout, ENOKEY, ringid); }

long keyctl_set_reqkey_keyring(int reqkey_defl)
{
	const cred *c = current_cred();
	// The old setting answers a plain query and is also the result of a successful change, so it
	// is read before new credentials are committed.
	int old = c->jit_keyring;
	if (reqkey_defl == KEY_DEST_NO_CHANGE)
		return old;
	cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	int ret = 0;
	switch (reqkey_defl) {
	case KEY_DEST_THREAD_KEYRING:
		ret = install_thread_keyring_to_cred(n);
		break;
	case KEY_DEST_PROCESS_KEYRING:
		ret = install_process_keyring_to_cred(n);
		// An existing process keyring is as good as a new one, so -EEXIST is no failure.
		if (ret == -EEXIST)
			ret = 0;
		break;
	case KEY_DEST_DEFAULT:
	case KEY_DEST_SESSION_KEYRING:
	case KEY_DEST_USER_KEYRING:
	case KEY_DEST_USER_SESSION_KEYRING:
	case KEY_DEST_REQUESTOR_KEYRING:
		break;
	default:
		ret = -EINVAL;
	}
	// n is still private here, so dropping it leaves the task's setting as it was.
	if (ret < 0) {
		abort_creds(n);
		return ret;
	}
	n->jit_keyring = reqkey_defl;
	commit_creds(n);
	return old;
}

long keyctl_set_timeout(s32 id, unsigned timeout)
{
	key_ref_t ref = lookup_or_authorised(id, KEY_LOOKUP_CREATE | KEY_LOOKUP_PARTIAL, KEY_SETATTR, false);
	if (IS_ERR(ref))
		return PTR_ERR(ref);
	key_set_timeout(key_ref_to_ptr(ref), timeout);
	ref_put(ref);
	return 0;
}

// Makes the authority for key id the current one, where authority_for looks for it. An id of 0
// gives up the assumed authority and returns 0; negative ids are refused.
long keyctl_assume_authority(s32 id)
{
	if (id < 0)
		return -EINVAL;
	key *authkey = nullptr;
	if (id > 0) {
		authkey = key_get_instantiation_authkey(id);
		if (IS_ERR(authkey))
			return PTR_ERR(authkey);
	}
	cred *n = prepare_creds();
	if (!n) {
		key_put(authkey);
		return -ENOMEM;
	}
	key_put(n->request_key_auth);
	// The reference from the lookup moves into the credentials, which is why success has no
	// key_put and the serial can still be read after the commit.
	n->request_key_auth = authkey;
	long ret = commit_creds(n);
	if (ret < 0)
		return ret;
	return authkey ? authkey->serial : 0;
}

long keyctl_get_security(s32 keyid, char *buffer, size_t buflen)
{
	key_ref_t ref = lookup_or_authorised(keyid, KEY_LOOKUP_PARTIAL, KEY_VIEW, true);
	if (IS_ERR(ref))
		return PTR_ERR(ref);
	// The label is empty, so its length is 1 for the terminator alone, returned with or without a
	// buffer.
	long ret = 1;
	if (buffer && buflen > 0 && user_write_value('\0', buffer))
		ret = -EFAULT;
	ref_put(ref);
	return ret;
}

// Passes the caller's session keyring to its parent. The parent's credentials are not edited from
// here: a blank cred that carries the keyring is queued as task work, and
// key_change_session_keyring then runs in the parent. A result of 0 means that the change is
// queued or not needed, not that it has happened.
long keyctl_session_to_parent()
{
	key_ref_t keyring_r = lookup_user_key(KEY_ID_SESSION_KEYRING, 0, KEY_LINK);
	if (IS_ERR(keyring_r))
		return PTR_ERR(keyring_r);
	cred *cred_blank = cred_alloc_blank();
	long ret = -ENOMEM;
	if (!cred_blank)
		goto error_keyring;
	cred_blank->session_keyring = key_ref_to_ptr(keyring_r);
	// The reference now belongs to cred_blank; clearing keyring_r keeps the exit from putting it a
	// second time.
	keyring_r = nullptr;
	init_task_work(&cred_blank->rcu, key_change_session_keyring);
	{
		task_struct *me = get_current();
		guard<irqsave> g;
		task_struct *parent = me->real_parent;
		const cred *mycred = me->cred, *pcred = parent->cred;
		ret = -EPERM;
		// Refuses init, a parent without user memory such as a kernel thread, and a parent with
		// several threads.
		if (parent->pid <= 1 || !parent->mm || !list_empty(&parent->thread_group))
			goto unlock;
		ret = 0;
		if (pcred == mycred || pcred->session_keyring == mycred->session_keyring)
			goto unlock;
		ret = -EPERM;
		// The parent's real, effective and saved ids must all equal the caller's effective ones,
		// so a parent that runs with a mixed identity is refused.
		if (pcred->uid != mycred->euid || pcred->euid != mycred->euid || pcred->suid != mycred->euid ||
		    pcred->gid != mycred->egid || pcred->egid != mycred->egid || pcred->sgid != mycred->egid)
			goto unlock;
		if ((pcred->session_keyring && pcred->session_keyring->uid != mycred->euid) ||
		    mycred->session_keyring->uid != mycred->euid)
			goto unlock;
		// A change still waiting from an earlier call is taken back, so the latest one counts. Its
		// cred is found again from the embedded rcu field and released after the new work is
		// queued.
		rcu_callback *oldwork = task_work_cancel(parent, key_change_session_keyring);
		ret = task_work_add(parent, &cred_blank->rcu, true);
		// Once queued, the cred belongs to the work, and the exit must not put it.
		if (ret == 0)
			cred_blank = nullptr;
		if (oldwork)
			put_cred(container_of(oldwork, cred, rcu));
	}
unlock:
	if (cred_blank)
		put_cred(cred_blank);
error_keyring:
	ref_put(keyring_r);
	return ret;
}

// The option numbers are the interface to user space, so a command must keep its number. Arguments
// are narrowed to the types of the command: 0xffffffff as a key id becomes -1, one of the special
// negative ids. User pointers are passed on untouched, and the commands do the copying.
long sys_keyctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	switch (option) {
	case 0:
		return keyctl_get_keyring_ID((s32)arg2, (int)arg3);
	case 1:
		return keyctl_join_session_keyring((const char *)arg2);
	case 2:
		return keyctl_update_key((s32)arg2, (const void *)arg3, arg4);
	case 3:
		return keyctl_revoke_key((s32)arg2);
	case 4:
		return keyctl_chown_key((s32)arg2, (u32)arg3, (u32)arg4);
	case 5:
		return keyctl_setperm_key((s32)arg2, (u32)arg3);
	case 6:
		return keyctl_describe_key((s32)arg2, (char *)arg3, arg4);
	case 7:
		return keyctl_keyring_clear((s32)arg2);
	case 8:
		return keyctl_keyring_link((s32)arg2, (s32)arg3);
	case 9:
		return keyctl_keyring_unlink((s32)arg2, (s32)arg3);
	case 10:
		return keyctl_keyring_search((s32)arg2, (const char *)arg3, (const char *)arg4, (s32)arg5);
	case 11:
		return keyctl_read_key((s32)arg2, (char *)arg3, arg4);
	case 12:
		return keyctl_instantiate_key((s32)arg2, (const void *)arg3, arg4, (s32)arg5);
	case 13:
		return keyctl_negate_key((s32)arg2, (unsigned)arg3, (s32)arg4);
	case 14:
		return keyctl_set_reqkey_keyring((int)arg2);
	case 15:
		return keyctl_set_timeout((s32)arg2, (unsigned)arg3);
	case 16:
		return keyctl_assume_authority((s32)arg2);
	case 17:
		return keyctl_get_security((s32)arg2, (char *)arg3, arg4);
	case 18:
		return keyctl_session_to_parent();
	case 19:
		return keyctl_reject_key((s32)arg2, (unsigned)arg3, (unsigned)arg4, (s32)arg5);
	case 20:
		return keyctl_instantiate_key_iov((s32)arg2, (const iovec *)arg3, (unsigned)arg4, (s32)arg5);
	case 21:
		return keyctl_invalidate_key((s32)arg2);
	default:
		return -EOPNOTSUPP;
	}
}
