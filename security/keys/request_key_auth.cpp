/*
 * Authorisation keys: what lets the program constructing a key (and only
 * it) instantiate or reject that key, and search the requester's
 * keyrings. Never registered by name.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "internal.h"

namespace {

// Makes, finds and tears down authorisation keys, each carrying a record of the target key, the
// destination keyring, the callout data and the requester's credentials. request_key_auth_new()
// fills the record and hands it over as the payload, which the instantiate hook stores as it is,
// without a copy. Revoking drops the credentials early; destroying the key frees the whole record.
// key_get_instantiation_authkey() finds such a key again by its target's serial, searching with
// the current credentials.
int request_key_auth_instantiate(key *k, key_prep *prep)
{
	k->payload = const_cast<void *>(prep->data);
	return 0;
}

void request_key_auth_describe(const key *k, seq_file *m)
{
	seq_puts(m, "key:");
	seq_puts(m, k->description);
	// A negative or not yet instantiated key shows its name alone, since its payload is not taken
	// to be a record.
	if (key_flag(k, KEY_FLAG_INSTANTIATED) && !key_flag(k, KEY_FLAG_NEGATIVE)) {
		request_key_auth *rka = auth_record(k);
		seq_printf(m, " pid:%d ci:%zu", rka->pid, rka->callout_len);
	}
}

long request_key_auth_read(const key *k, char *buffer, size_t buflen)
{
	request_key_auth *rka = auth_record(k);
	// The full length is returned even if buflen is smaller, so a null buffer serves to ask for
	// the size.
	long ret = rka->callout_len;
	if (buffer && buflen > 0) {
		size_t n = buflen < rka->callout_len ? buflen : rka->callout_len;
		if (user_write_block(buffer, rka->callout_info, n))
			ret = -EFAULT;
	}
	return ret;
}

void request_key_auth_revoke(key *k)
{
	request_key_auth *rka = auth_record(k);
	if (rka->cred) {
		put_cred(rka->cred);
		// Cleared so that free_record() does not put the same credentials again when the key is
		// destroyed.
		rka->cred = nullptr;
	}
}

void free_record(request_key_auth *rka)
{
	if (rka->cred)
		put_cred(rka->cred);
	key_put(rka->target_key);
	key_put(rka->dest_keyring);
	kfree(rka->callout_info);
	kfree(rka);
}

void request_key_auth_destroy(key *k)
{
	request_key_auth *rka = auth_record(k);
	if (rka)
		free_record(rka);
}

} // namespace

constinit key_type key_type_request_key_auth = {
	.name = ".request_key_auth",
	.def_datalen = sizeof(request_key_auth),
	.vet_description = nullptr,
	.preparse = nullptr,
	.free_preparse = nullptr,
	.instantiate = request_key_auth_instantiate,
	.update = nullptr,
	.match = nullptr,
	.revoke = request_key_auth_revoke,
	.destroy = request_key_auth_destroy,
	.describe = request_key_auth_describe,
	.read = request_key_auth_read,
	.request_key = nullptr,
	.link = {},
};

key *request_key_auth_new(key *target, const void *callout_info, size_t callout_len, key *dest_keyring)
{
	request_key_auth *rka = static_cast<request_key_auth *>(kmalloc(sizeof(*rka), GFP_KERNEL | __GFP_ZERO));
	if (!rka)
		return ERR_PTR<key>(-ENOMEM);
	// At least one byte is asked for, so empty callout data still gets a buffer of its own.
	rka->callout_info = kmalloc(callout_len ? callout_len : 1, GFP_KERNEL);
	if (!rka->callout_info) {
		kfree(rka);
		return ERR_PTR<key>(-ENOMEM);
	}
	const cred *c = current_cred();
	if (c->request_key_auth) {
		/* A nested request runs on behalf of the first requester. */
		key *authkey = c->request_key_auth;
		// The flag test and the copying of cred share one hold of the semaphore, because
		// request_key_auth_revoke() clears that field.
		down_read(&authkey->sem);
		if (key_flag(authkey, KEY_FLAG_REVOKED)) {
			up_read(&authkey->sem);
			kfree(rka->callout_info);
			kfree(rka);
			return ERR_PTR<key>(-EKEYREVOKED);
		}
		rka->cred = get_cred(auth_record(authkey)->cred);
		rka->pid = auth_record(authkey)->pid;
		up_read(&authkey->sem);
	} else {
		rka->cred = get_cred(c);
		rka->pid = get_current()->pid;
	}
	// The record takes its own references on both keys; free_record() gives them back.
	rka->target_key = key_get(target);
	rka->dest_keyring = key_get(dest_keyring);
	memcpy(rka->callout_info, callout_info, callout_len);
	rka->callout_len = callout_len;
	char desc[20];
	// The serial in hex is the key's name: at most 8 digits and the terminator, which desc holds.
	snprintf(desc, sizeof(desc), "%x", target->serial);
	key *authkey = key_alloc(&key_type_request_key_auth, desc, c->fsuid, c->fsgid, c,
				 KEY_POSSESSOR_VIEW | KEY_POSSESSOR_READ | KEY_POSSESSOR_SEARCH | KEY_OWNER_VIEW, KEY_ALLOC_NOT_IN_QUOTA);
	if (IS_ERR(authkey)) {
		free_record(rka);
		return authkey;
	}
	int ret = key_instantiate_and_link(authkey, rka, 0, nullptr, nullptr);
	if (ret < 0) {
		key_revoke(authkey);
		key_put(authkey);
		free_record(rka);
		return ERR_PTR<key>(ret);
	}
	return authkey;
}

// The target pointer is no address: it is the serial, cast to fit the search's argument. A key
// without a record matches nothing.
static int key_is_authorisation_for(const key *authkey, const void *target)
{
	return auth_record(authkey) && auth_record(authkey)->target_key->serial == (s32)(unsigned long)target;
}

key *key_get_instantiation_authkey(s32 target_id)
{
	key_ref_t ref = search_process_keyrings(&key_type_request_key_auth, (const void *)(unsigned long)target_id,
						key_is_authorisation_for, current_cred());
	if (IS_ERR(ref))
		return ERR_PTR<key>(PTR_ERR(ref) == -EAGAIN ? -ENOKEY : PTR_ERR(ref));
	key *authkey = key_ref_to_ptr(ref);
	// On success the reference from the search passes to the caller; for a revoked key it is given
	// back here.
	if (key_flag(authkey, KEY_FLAG_REVOKED)) {
		key_put(authkey);
		return ERR_PTR<key>(-EKEYREVOKED);
	}
	return authkey;
}
