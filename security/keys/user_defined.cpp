/*
 * The "user" and "logon" key types: an opaque blob of up to 32767 bytes,
 * replaced whole by an update and freed after a grace period. A logon
 * key's payload never goes back to user space: its type has no read.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "internal.h"

namespace {

// Keeps a key's data in a block of its own behind k->payload; both types share these hooks, apart
// from description vetting and reading. Instantiation checks the length, reserves quota and then
// publishes a filled block. Update and revoke change the pointer first and leave the old block to
// an RCU-sched callback, so a reader still using it can finish. Destroying a key frees its block
// at once.
constexpr size_t USER_PAYLOAD_MAX = 32767;

user_key_payload *payload_of(const key *k) { return static_cast<user_key_payload *>(k->payload); }

/* Secrets do not linger in freed memory. */
void payload_free_rcu(rcu_callback *rcu) { kzfree(container_of(rcu, user_key_payload, rcu)); }

user_key_payload *payload_new(const key_prep *prep)
{
	user_key_payload *upayload = static_cast<user_key_payload *>(kmalloc(12 + prep->datalen, GFP_KERNEL));
	if (upayload) {
		upayload->datalen = prep->datalen;
		memcpy(upayload->data, prep->data, prep->datalen);
	}
	return upayload;
}

// Lengths 1 to 32767 pass; empty data is refused.
bool payload_ok(const key_prep *prep) { return prep->datalen > 0 && prep->datalen <= USER_PAYLOAD_MAX && prep->data; }

int logon_vet_description(const char *desc)
{
	// Some prefix must stand before the first colon: "a:b" passes, "ab" and ":b" do not.
	const char *p = strchr(desc, ':');
	return !p || p == desc ? -EINVAL : 0;
}

} // namespace

int user_instantiate(key *k, key_prep *prep)
{
	if (!payload_ok(prep))
		return -EINVAL;
	int ret = key_payload_reserve(k, prep->datalen);
	if (ret < 0)
		return ret;
	user_key_payload *upayload = payload_new(prep);
	if (!upayload)
		return -ENOMEM;
	// Published last, when the length and bytes are in place, so a concurrent reader never meets a
	// half-filled block.
	rcu_assign_pointer(k->payload, static_cast<void *>(upayload));
	return 0;
}

int user_update(key *k, key_prep *prep)
{
	if (!payload_ok(prep))
		return -EINVAL;
	// Allocated before the quota is touched, so running out of memory leaves the old payload and
	// its reservation as they were.
	user_key_payload *upayload = payload_new(prep);
	if (!upayload)
		return -ENOMEM;
	// zap is the block to free: the new one if the reservation fails, otherwise the one just
	// replaced, which is null if there was none.
	user_key_payload *zap = upayload;
	int ret = key_payload_reserve(k, prep->datalen);
	if (ret == 0) {
		zap = payload_of(k);
		rcu_assign_pointer(k->payload, static_cast<void *>(upayload));
		// An expiry time set for the old data does not carry over to the new.
		k->expiry = 0;
	}
	if (zap)
		call_rcu_sched(&zap->rcu, payload_free_rcu);
	return ret;
}

int user_match(const key *k, const void *description)
{
	return strcmp(k->description, static_cast<const char *>(description)) == 0;
}

void user_revoke(key *k)
{
	user_key_payload *upayload = payload_of(k);
	key_payload_reserve(k, 0);
	if (upayload) {
		rcu_assign_pointer(k->payload, static_cast<void *>(nullptr));
		call_rcu_sched(&upayload->rcu, payload_free_rcu);
	}
}

// After user_revoke() the pointer is null, so the block left to the callback is not freed a second
// time.
void user_destroy(key *k) { kzfree(payload_of(k)); }

void user_describe(const key *k, seq_file *m)
{
	seq_puts(m, k->description);
	if (key_flag(k, KEY_FLAG_INSTANTIATED) && !key_flag(k, KEY_FLAG_NEGATIVE))
		seq_printf(m, ": %u", k->datalen);
}

long user_read(const key *k, char *buffer, size_t buflen)
{
	const user_key_payload *upayload = payload_of(k);
	// A null payload is the mark user_revoke() leaves.
	if (!upayload)
		return -EKEYREVOKED;
	long ret = upayload->datalen;
	if (buffer && buflen > 0) {
		size_t n = buflen < upayload->datalen ? buflen : upayload->datalen;
		if (user_write_block(buffer, upayload->data, n))
			ret = -EFAULT;
	}
	return ret;
}

constinit key_type key_type_user = {
	.name = "user",
	.def_datalen = 0,
	.vet_description = nullptr,
	.preparse = nullptr,
	.free_preparse = nullptr,
	.instantiate = user_instantiate,
	.update = user_update,
	.match = user_match,
	.revoke = user_revoke,
	.destroy = user_destroy,
	.describe = user_describe,
	.read = user_read,
	.request_key = nullptr,
	.link = {},
};

constinit key_type key_type_logon = {
	.name = "logon",
	.def_datalen = 0,
	.vet_description = logon_vet_description,
	.preparse = nullptr,
	.free_preparse = nullptr,
	.instantiate = user_instantiate,
	.update = user_update,
	.match = user_match,
	.revoke = user_revoke,
	.destroy = user_destroy,
	.describe = user_describe,
	.read = nullptr,
	.request_key = nullptr,
	.link = {},
};
