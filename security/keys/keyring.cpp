/*
 * Keyrings: keys whose payload is a list of links to other keys. Lists
 * are read without locks under RCU and replaced by copy (or changed one
 * slot at a time) under the keyring's sem; each link holds a reference.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "internal.h"

namespace {

// Must be a power of two, because name_hash picks the bucket with a mask.
constexpr unsigned NAME_HASH_SIZE = 32;
// The heads start out zeroed. A null next marks a bucket never used, which keyring_instantiate
// sets up and find_keyring takes as empty.
constinit list_head keyring_name_hash[NAME_HASH_SIZE];
// Held while a keyring is linked into another one, and taken after the sem of the receiving
// keyring. Without it, linking A into B and B into A at the same time could pass both cycle checks
// and form a loop.
DECLARE_RWSEM(keyring_serialise_link_sem);

// The payload word is the list pointer, null if there is no list. Callers need the RCU read lock
// or the keyring's sem, or must know otherwise that the list cannot be freed meanwhile.
keyring_links *links_of(const key *keyring) { return rcu_dereference(*(keyring_links *const *)&keyring->payload); }

// Adds up the bytes: "ab" is 97 + 98 = 195, and 195 & 31 gives bucket 3. Different names can share
// a bucket, so a lookup still compares the whole name.
unsigned name_hash(const char *desc)
{
	unsigned bucket = 0;
	for (; *desc; desc++)
		bucket += (unsigned char)*desc;
	return bucket & (NAME_HASH_SIZE - 1);
}

keyring_links *links_alloc(unsigned nr_alloc)
{
	keyring_links *l = static_cast<keyring_links *>(kmalloc(sizeof(*l) + nr_alloc * sizeof(key *), GFP_KERNEL));
	if (l) {
		l->nr_alloc = nr_alloc;
		l->nr_links = 0;
		l->delkey = KEYRING_NO_SLOT;
	}
	return l;
}

void drop_all_links(keyring_links *l)
{
	for (int i = l->nr_links - 1; i >= 0; i--)
		key_put(l->keys[i]);
}

// Puts the references of all links along with the list. This suits a list without a successor, or
// one whose successor took references of its own, as in keyring_gc.
void clear_rcu_disposal(rcu_callback *rcu)
{
	keyring_links *l = container_of(rcu, keyring_links, rcu);
	drop_all_links(l);
	kfree(l);
}

// For a list whose references moved to its replacement: just the link in delkey is put, if there
// is one. After growth there is none; after key_unlink it is the removed key.
void unlink_rcu_disposal(rcu_callback *rcu)
{
	keyring_links *l = container_of(rcu, keyring_links, rcu);
	if (l->delkey != KEYRING_NO_SLOT)
		key_put(l->keys[l->delkey]);
	kfree(l);
}

int keyring_instantiate(key *keyring, key_prep *prep)
{
	if (prep->datalen != 0)
		return -EINVAL;
	// Keyrings without a description are not hashed and so cannot be found by name.
	if (keyring->description) {
		list_head *bucket = &keyring_name_hash[name_hash(keyring->description)];
		if (!bucket->next)
			INIT_LIST_HEAD(bucket);
		list_add_tail(&keyring->type_data.link, bucket);
	}
	return 0;
}

int keyring_match(const key *keyring, const void *description)
{
	return keyring->description && strcmp(keyring->description, static_cast<const char *>(description)) == 0;
}

void keyring_revoke(key *keyring)
{
	// The list is detached first and freed after a grace period, since a search under RCU may
	// still be walking it.
	keyring_links *l = links_of(keyring);
	key_payload_reserve(keyring, 0);
	rcu_assign_pointer(keyring->payload, static_cast<void *>(nullptr));
	if (l)
		call_rcu_sched(&l->rcu, clear_rcu_disposal);
}

void keyring_destroy(key *keyring)
{
	/* Only a positive keyring is in the name hash; a negative one keeps its error in the same words. */
	if (keyring->description && !key_flag(keyring, KEY_FLAG_NEGATIVE) && keyring->type_data.link.next) {
		list_del(&keyring->type_data.link);
		keyring->type_data.link.next = nullptr;
	}
	// The list is freed without a grace period, so this must not run while a reader can still
	// reach the keyring.
	keyring_links *l = links_of(keyring);
	if (l) {
		drop_all_links(l);
		kfree(l);
	}
}

void keyring_describe(const key *keyring, seq_file *m)
{
	seq_puts(m, keyring->description ? keyring->description : "[anon]");
	// Used and allocated slots are shown as ": 3/4"; a negative or unfinished keyring shows its
	// name alone.
	if (key_flag(keyring, KEY_FLAG_INSTANTIATED) && !key_flag(keyring, KEY_FLAG_NEGATIVE)) {
		keyring_links *l = links_of(keyring);
		if (l)
			seq_printf(m, ": %u/%u", l->nr_links, l->nr_alloc);
		else
			seq_puts(m, ": empty");
	}
}

// Copies out the serials of the links and returns the size of all of them, even if the buffer is
// null or short. With 3 links and a buffer of 10 bytes, the chunks are 4, 4 and 2 bytes and the
// result is 12.
long keyring_read(const key *keyring, char *buffer, size_t buflen)
{
	keyring_links *l = links_of(keyring);
	if (!l)
		return 0;
	size_t qty = l->nr_links * sizeof(s32);
	if (buffer && buflen > 0) {
		size_t n = buflen < qty ? buflen : qty;
		for (size_t i = 0, off = 0; off < n; i++, off += sizeof(s32)) {
			s32 serial = l->keys[i]->serial;
			size_t chunk = n - off < sizeof(s32) ? n - off : sizeof(s32);
			if (user_write_block(buffer + off, &serial, chunk))
				return -EFAULT;
		}
	}
	return qty;
}

} // namespace

// The 16 in def_datalen is also what keyring_clear and keyring_gc reserve for an empty keyring, so
// these values must change together.
constinit key_type key_type_keyring = {
	.name = "keyring",
	.def_datalen = 16,
	.vet_description = nullptr,
	.preparse = nullptr,
	.free_preparse = nullptr,
	.instantiate = keyring_instantiate,
	.update = nullptr,
	.match = keyring_match,
	.revoke = keyring_revoke,
	.destroy = keyring_destroy,
	.describe = keyring_describe,
	.read = keyring_read,
	.request_key = nullptr,
	.link = {},
};

// Allocates and instantiates in one step. If instantiation fails, the new key is put and the error
// returned; otherwise the caller owns the reference.
key *keyring_alloc(const char *description, u32 uid, u32 gid, const cred *c, u32 perm, unsigned long flags,
		   key *dest)
{
	key *keyring = key_alloc(&key_type_keyring, description, uid, gid, c, perm, flags);
	if (IS_ERR(keyring))
		return keyring;
	int ret = key_instantiate_and_link(keyring, nullptr, 0, dest, nullptr);
	if (ret < 0) {
		key_put(keyring);
		return ERR_PTR<key>(ret);
	}
	return keyring;
}

static bool key_is_dead_for_search(const key *k, s32 now)
{
	// An expiry of 0 means none; with an expiry of 100 a key is alive at 99 and dead at 100.
	return key_flag(k, KEY_FLAG_INVALIDATED) || key_flag(k, KEY_FLAG_REVOKED) || (k->expiry && now >= k->expiry);
}

// Walks the tree depth first with its own stack instead of recursion, under one RCU read lock, so
// lists may be replaced but not freed meanwhile. The links of a keyring are tried as matches
// before its nested keyrings are entered. The result carries a reference and the possession of
// keyring_ref; without a match it is -EAGAIN.
key_ref_t keyring_search_aux(key_ref_t keyring_ref, const cred *c, key_type *type, const void *description,
			     key_match_func_t match)
{
	struct frame {
		keyring_links *links;
		int slot;
	} stack[KEYRING_SEARCH_MAX_DEPTH];
	bool possessed = is_key_possessed(keyring_ref);
	key *keyring = key_ref_to_ptr(keyring_ref);
	int err = key_task_permission(keyring_ref, c, KEY_SEARCH);
	if (err < 0)
		return ERR_PTR<key_ref_s>(err);
	if (keyring->type != &key_type_keyring)
		return ERR_PTR<key_ref_s>(-ENOTDIR);
	rcu_read_lock();
	s32 now = key_now();
	key_ref_t result = ERR_PTR<key_ref_s>(-EAGAIN);
	int sp = 0;
	key *k;
	keyring_links *l;
	int kix;
	// The starting keyring may itself be the key sought; it is then judged here and its links are
	// not searched.
	if (keyring->type == type && match(keyring, description)) {
		k = keyring;
		if (key_flag(k, KEY_FLAG_REVOKED) || (k->expiry && now >= k->expiry))
			goto error;
		if (key_flag(k, KEY_FLAG_NEGATIVE)) {
			result = ERR_PTR<key_ref_s>(k->type_data.reject_error);
			goto error;
		}
		goto found;
	}
	if (key_flag(keyring, KEY_FLAG_INVALIDATED) || key_flag(keyring, KEY_FLAG_REVOKED) ||
	    key_flag(keyring, KEY_FLAG_NEGATIVE) || (keyring->expiry && now >= keyring->expiry))
		goto error;
descend:
	l = nullptr;
	if (!key_flag(keyring, KEY_FLAG_INVALIDATED) && !key_flag(keyring, KEY_FLAG_REVOKED))
		l = links_of(keyring);
	if (!l)
		goto not_this_keyring;
	for (kix = 0; kix < l->nr_links; kix++) {
		k = l->keys[kix];
		if (k->type != type || key_is_dead_for_search(k, now) || !match(k, description))
			continue;
		if (key_task_permission(make_key_ref(k, possessed), c, KEY_SEARCH) < 0)
			continue;
		if (key_flag(k, KEY_FLAG_NEGATIVE)) {
			// A negative match is remembered but does not end the search: a usable key found later
			// wins, otherwise this error replaces -EAGAIN.
			result = ERR_PTR<key_ref_s>(k->type_data.reject_error);
			continue;
		}
		goto found;
	}
	kix = 0;
ascend:
	for (; kix < l->nr_links; kix++) {
		key *sub = l->keys[kix];
		if (sub->type != &key_type_keyring)
			continue;
		// Keyrings nested too deep for the stack are skipped silently, whereas
		// keyring_detect_cycle reports them.
		if (sp >= KEYRING_SEARCH_MAX_DEPTH)
			continue;
		if (key_task_permission(make_key_ref(sub, possessed), c, KEY_SEARCH) < 0)
			continue;
		stack[sp].links = l;
		stack[sp].slot = kix;
		sp++;
		keyring = sub;
		goto descend;
	}
not_this_keyring:
	// The parent's direct matches were tried before the descent, so the walk resumes with its next
	// nested keyring.
	if (sp > 0) {
		sp--;
		l = stack[sp].links;
		kix = stack[sp].slot + 1;
		goto ascend;
	}
	goto error;
found:
	// The reference is taken before the RCU lock is dropped. The times along the path are
	// refreshed because __key_link_begin picks the least recently used link of a full keyring for
	// replacement.
	key_get(k);
	k->last_used_at = now;
	keyring->last_used_at = now;
	for (int i = 0; i < sp; i++)
		stack[i].links->keys[stack[i].slot]->last_used_at = now;
	key_ref_to_ptr(keyring_ref)->last_used_at = now;
	result = make_key_ref(k, possessed);
error:
	rcu_read_unlock();
	return result;
}

key_ref_t keyring_search(key_ref_t keyring, key_type *type, const char *description)
{
	if (!type->match)
		return ERR_PTR<key_ref_s>(-ENOKEY);
	return keyring_search_aux(keyring, current_cred(), type, description, type->match);
}

// Looks at the direct links of one keyring and does not descend. Unlike the tree search, it also
// returns expired and negative keys. For a type without a match function, the description is
// ignored.
key_ref_t __keyring_search_one(key_ref_t keyring_ref, const key_type *type, const char *description, u32 perm)
{
	key *keyring = key_ref_to_ptr(keyring_ref);
	bool possessed = is_key_possessed(keyring_ref);
	rcu_read_lock();
	keyring_links *l = links_of(keyring);
	if (l) {
		for (int i = 0; i < l->nr_links; i++) {
			key *k = l->keys[i];
			if (k->type != type || (type->match && !type->match(k, description)))
				continue;
			if (key_task_permission(make_key_ref(k, possessed), current_cred(), perm) < 0)
				continue;
			if (key_flag(k, KEY_FLAG_INVALIDATED) || key_flag(k, KEY_FLAG_REVOKED))
				continue;
			key_get(k);
			s32 now = key_now();
			k->last_used_at = now;
			keyring->last_used_at = now;
			rcu_read_unlock();
			return make_key_ref(k, possessed);
		}
	}
	rcu_read_unlock();
	return ERR_PTR<key_ref_s>(-ENOKEY);
}

/* The first live keyring of that name that accept() takes, with a reference. */
static key *find_keyring(const char *name, bool (*accept)(const key *keyring, u32 arg), u32 arg)
{
	if (!name)
		return ERR_PTR<key>(-EINVAL);
	list_head *bucket = &keyring_name_hash[name_hash(name)];
	if (!bucket->next)
		return ERR_PTR<key>(-ENOKEY);
	for (list_head *p = bucket->next; p != bucket; p = p->next) {
		key *keyring = container_of(p, key, type_data.link);
		// Only keyrings with a description are hashed, so strcmp has a string to read. Revoked
		// ones may still be in the hash and are passed over.
		if (key_flag(keyring, KEY_FLAG_REVOKED) || strcmp(keyring->description, name) != 0)
			continue;
		if (accept && !accept(keyring, arg))
			continue;
		if (__atomic_load_n(&keyring->usage, __ATOMIC_RELAXED) == 0)
			continue;
		key_get(keyring);
		keyring->last_used_at = key_now();
		return keyring;
	}
	return ERR_PTR<key>(-ENOKEY);
}

static bool searchable(const key *keyring, u32)
{
	// Possession is passed as false, since finding a keyring by name does not show that the caller
	// holds it.
	return key_task_permission(make_key_ref(keyring, false), current_cred(), KEY_SEARCH) == 0;
}

key *find_keyring_by_name(const char *name, bool skip_perm_check)
{
	return find_keyring(name, skip_perm_check ? nullptr : searchable, 0);
}

static bool users_own(const key *keyring, u32 uid)
{
	// The name alone is not enough, as other keyrings may bear the same one; the flag and the uid
	// must fit too.
	return key_flag(keyring, KEY_FLAG_UID_KEYRING) && keyring->uid == uid;
}

key *find_user_keyring(const char *name, u32 uid) { return find_keyring(name, users_own, uid); }

// Tells whether linking b into a would close a loop, by looking for a below b. If b holds c and c
// holds a, the result is -EDEADLK. A tree too deep for the stack gives -ELOOP, as a loop cannot be
// ruled out. key_link calls this with keyring_serialise_link_sem held, so the nesting cannot grow
// meanwhile.
static int keyring_detect_cycle(key *a, key *b)
{
	struct frame {
		keyring_links *links;
		int slot;
	} stack[KEYRING_SEARCH_MAX_DEPTH];
	if (a == b)
		return -EDEADLK;
	int sp = 0;
	rcu_read_lock();
	key *subtree = b;
	keyring_links *l;
	int kix;
	int ret = 0;
descend:
	l = key_flag(subtree, KEY_FLAG_REVOKED) ? nullptr : links_of(subtree);
	if (!l)
		goto not_this_keyring;
	kix = 0;
ascend:
	for (; kix < l->nr_links; kix++) {
		key *k = l->keys[kix];
		if (k == a) {
			ret = -EDEADLK;
			goto out;
		}
		if (k->type == &key_type_keyring) {
			if (sp >= KEYRING_SEARCH_MAX_DEPTH) {
				ret = -ELOOP;
				goto out;
			}
			stack[sp].links = l;
			stack[sp].slot = kix;
			sp++;
			subtree = k;
			goto descend;
		}
	}
not_this_keyring:
	if (sp > 0) {
		sp--;
		l = stack[sp].links;
		kix = stack[sp].slot + 1;
		goto ascend;
	}
out:
	rcu_read_unlock();
	return ret;
}

// Sets aside what a link needs, so that __key_link cannot fail. On success the locks stay held
// until __key_link_end, and delkey names the slot to fill. *prealloc is 0 to replace a link in
// place, 1 for a free slot with its quota charged, or the address of a new list with bit 0 set,
// which alignment leaves free.
int __key_link_begin(key *keyring, const key_type *type, const char *description, unsigned long *prealloc)
{
	*prealloc = 0;
	if (keyring->type != &key_type_keyring)
		return -ENOTDIR;
	down_write(&keyring->sem);
	if (key_flag(keyring, KEY_FLAG_REVOKED)) {
		up_write(&keyring->sem);
		return -EKEYREVOKED;
	}
	if (type == &key_type_keyring)
		down_write(&keyring_serialise_link_sem);
	keyring_links *klist = links_of(keyring);
	int ret;
	if (klist && klist->nr_links > 0) {
		int lru = -1;
		s32 lru_time = 0x7fffffff;
		for (int i = klist->nr_links - 1; i >= 0; i--) {
			key *k = klist->keys[i];
			// The same type and description means replacement, which needs neither room nor quota.
			if (k->type == type && strcmp(k->description, description) == 0) {
				klist->delkey = i;
				return 0;
			}
			if (lru < 0 || k->last_used_at < lru_time) {
				lru = i;
				lru_time = k->last_used_at;
			}
		}
		// A keyring at its limit gives up its least recently used link instead of refusing the new
		// one.
		if (klist->nr_links == klist->nr_alloc && klist->nr_alloc >= KEYRING_MAX_LINKS) {
			klist->delkey = lru;
			return 0;
		}
	}
	ret = key_payload_reserve(keyring, keyring->datalen + sizeof(key *));
	if (ret < 0)
		goto error_sem;
	if (klist && klist->nr_links < klist->nr_alloc) {
		klist->delkey = klist->nr_links;
		*prealloc = 1;
		return 0;
	}
	{
		// Lists grow by four slots, so 4 becomes 8, up to KEYRING_MAX_LINKS.
		unsigned max = klist ? klist->nr_alloc + 4 : 4;
		if (max > KEYRING_MAX_LINKS)
			max = KEYRING_MAX_LINKS;
		keyring_links *nl = links_alloc(max);
		if (!nl) {
			key_payload_reserve(keyring, keyring->datalen - sizeof(key *));
			ret = -ENOMEM;
			goto error_sem;
		}
		if (klist) {
			// The pointers are copied without new references: these move along if the new list is
			// published and stay with the old one if it is discarded. The old list therefore gets
			// no slot to put.
			memcpy(nl->keys, klist->keys, klist->nr_links * sizeof(key *));
			nl->nr_links = klist->nr_links;
			klist->delkey = KEYRING_NO_SLOT;
		}
		nl->delkey = nl->nr_links;
		// The new slot is already counted but still null. __key_link fills it before it publishes
		// the list, so readers do not meet the null.
		nl->keys[nl->delkey] = nullptr;
		nl->nr_links++;
		*prealloc = reinterpret_cast<unsigned long>(nl) | 1ul;
	}
	return 0;
error_sem:
	if (type == &key_type_keyring)
		up_write(&keyring_serialise_link_sem);
	up_write(&keyring->sem);
	return ret;
}

int __key_link_check_live_key(key *keyring, key *k)
{
	if (k->type == &key_type_keyring)
		return keyring_detect_cycle(keyring, k);
	return 0;
}

void __key_link(key *keyring, key *k, unsigned long *prealloc)
{
	keyring_links *nl = reinterpret_cast<keyring_links *>(*prealloc & ~1ul);
	key_get(k);
	s32 now = key_now();
	k->last_used_at = now;
	keyring->last_used_at = now;
	// If nl is null, klist exists, because __key_link_begin leaves 0 or 1 in prealloc only when
	// the present list has a slot to use.
	keyring_links *klist = links_of(keyring);
	if (nl) {
		nl->keys[nl->delkey] = k;
		rcu_assign_pointer(keyring->payload, static_cast<void *>(nl));
		if (klist)
			call_rcu_sched(&klist->rcu, unlink_rcu_disposal);
	} else if (klist->delkey < klist->nr_links) {
		key *displaced = klist->keys[klist->delkey];
		rcu_assign_pointer(klist->keys[klist->delkey], k);
		key_put(displaced);
	} else {
		// The key is stored beyond the visible links, and the fence orders that write before the
		// new count, since readers walk the list without sem.
		klist->keys[klist->delkey] = k;
		__atomic_thread_fence(__ATOMIC_RELEASE);
		klist->nr_links++;
	}
	*prealloc = 0;
}

void __key_link_end(key *keyring, const key_type *type, unsigned long prealloc)
{
	if (type == &key_type_keyring)
		up_write(&keyring_serialise_link_sem);
	// Non-zero here means that __key_link did not run, for example because a cycle was found. The
	// charge is returned and the unused list freed; a value of 1 masks to null, which kfree
	// accepts.
	if (prealloc) {
		if (prealloc & 1)
			key_payload_reserve(keyring, keyring->datalen - sizeof(key *));
		kfree(reinterpret_cast<void *>(prealloc & ~1ul));
	}
	up_write(&keyring->sem);
}

int key_link(key *keyring, key *k)
{
	unsigned long prealloc;
	int ret = __key_link_begin(keyring, k->type, k->description, &prealloc);
	if (ret == 0) {
		// The check has to run between begin and end, under their locks, or the nesting could
		// change before the link is made.
		ret = __key_link_check_live_key(keyring, k);
		if (ret == 0)
			__key_link(keyring, k, &prealloc);
		__key_link_end(keyring, k->type, prealloc);
	}
	return ret;
}

int key_unlink(key *keyring, key *k)
{
	if (keyring->type != &key_type_keyring)
		return -ENOTDIR;
	down_write(&keyring->sem);
	keyring_links *klist = links_of(keyring);
	int loop = -1;
	if (klist) {
		for (int i = 0; i < klist->nr_links; i++) {
			if (klist->keys[i] == k) {
				loop = i;
				break;
			}
		}
	}
	if (loop < 0) {
		up_write(&keyring->sem);
		return -ENOENT;
	}
	// Removal also works on a copy, because readers may be walking the old list, so it can fail
	// for lack of memory. The capacity is kept, which leaves a free slot for the next link.
	keyring_links *nl = links_alloc(klist->nr_alloc);
	if (!nl) {
		up_write(&keyring->sem);
		return -ENOMEM;
	}
	// Copies both sides of the gap: with 5 links and loop at 2, two pointers come from before it
	// and 5 - 2 - 1 = 2 from behind it.
	memcpy(nl->keys, klist->keys, loop * sizeof(key *));
	memcpy(nl->keys + loop, klist->keys + loop + 1, (klist->nr_links - loop - 1) * sizeof(key *));
	nl->nr_links = klist->nr_links - 1;
	key_payload_reserve(keyring, keyring->datalen - sizeof(key *));
	rcu_assign_pointer(keyring->payload, static_cast<void *>(nl));
	up_write(&keyring->sem);
	// The old list keeps the reference of the removed key until its readers are done. Writers no
	// longer find this list, so it can be marked without sem.
	klist->delkey = loop;
	call_rcu_sched(&klist->rcu, unlink_rcu_disposal);
	return 0;
}

int keyring_clear(key *keyring)
{
	if (keyring->type != &key_type_keyring)
		return -ENOTDIR;
	down_write(&keyring->sem);
	keyring_links *klist = links_of(keyring);
	if (klist) {
		key_payload_reserve(keyring, 16);
		rcu_assign_pointer(keyring->payload, static_cast<void *>(nullptr));
	}
	up_write(&keyring->sem);
	if (klist)
		call_rcu_sched(&klist->rcu, clear_rcu_disposal);
	return 0;
}

static bool key_is_dead(const key *k, s32 limit)
{
	// Revocation alone does not make a link dead here. Expiry is compared with the caller's limit,
	// not with the present time.
	return key_flag(k, KEY_FLAG_DEAD) || key_flag(k, KEY_FLAG_INVALIDATED) || (k->expiry > 0 && k->expiry <= limit);
}

void keyring_gc(key *keyring, s32 limit)
{
	down_write(&keyring->sem);
	keyring_links *klist = links_of(keyring);
	if (!klist)
		goto out;
	{
		int keep = 0;
		for (int i = 0; i < klist->nr_links; i++)
			if (!key_is_dead(klist->keys[i], limit))
				keep++;
		if (keep == klist->nr_links)
			goto out;
		// Rounds up to a multiple of four: 5 links get 8 slots.
		unsigned max = (keep + 3) & ~3;
		keyring_links *nl = links_alloc(max);
		// Without memory for a new list the dead links stay as they are.
		if (!nl)
			goto out;
		nl->nr_links = 0;
		for (int i = klist->nr_links - 1; i >= 0; i--) {
			key *k = klist->keys[i];
			if (!key_is_dead(k, limit))
				nl->keys[nl->nr_links++] = key_get(k);
		}
		// With 8-byte pointers, 5 kept links reserve 16 + 40 = 56 bytes.
		key_payload_reserve(keyring, 16 + sizeof(key *) * keep);
		if (keep == 0) {
			rcu_assign_pointer(keyring->payload, static_cast<void *>(nullptr));
			kfree(nl);
		} else {
			rcu_assign_pointer(keyring->payload, static_cast<void *>(nl));
		}
		up_write(&keyring->sem);
		// The kept keys got further references for the new list, so the old one can drop all of
		// its own.
		call_rcu_sched(&klist->rcu, clear_rcu_disposal);
		return;
	}
out:
	up_write(&keyring->sem);
}

/* Whether a keyring's list holds a link the collector should drop. */
bool keyring_has_dead_links(const key *keyring, s32 limit)
{
	// No lock is taken here, so the caller must keep the list from being freed. The answer may be
	// outdated at once; keyring_gc checks again under sem.
	keyring_links *l = links_of(keyring);
	if (!l)
		return false;
	for (int i = 0; i < l->nr_links; i++)
		if (key_is_dead(l->keys[i], limit))
			return true;
	return false;
}
