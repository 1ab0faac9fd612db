/*
 * Keys: allocation with quota charges and random serial numbers,
 * instantiation, rejection, update, revocation, timeouts, the registry of
 * key types and start-up. Records are freed only by the collector.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/wait.h>
#include "internal.h"

// Carries a key from allocation to release. key_create_or_update finds or makes a key and links
// it: key_alloc charges the owner's quota and puts a blank key into key_serial_tree, then
// __key_instantiate_and_link fills it under key_construction_mutex. key_put only drops a count and
// queues the collector, which comes back through key_free_record. Quota figures change with
// interrupts off, updates and revocation take the key's sem, and the registry of types has
// key_types_sem.
static constinit kmem_cache *key_jar = nullptr;
constinit rb_root key_serial_tree = RB_ROOT;
constinit rb_root key_user_tree = RB_ROOT;
DEFINE_MUTEX(key_construction_mutex);
constinit list_head key_types_list = LIST_HEAD_INIT(key_types_list);
DECLARE_RWSEM(key_types_sem);

constinit unsigned key_quota_maxkeys = 200, key_quota_maxbytes = 20000;
constinit unsigned key_quota_root_maxkeys = 200, key_quota_root_maxbytes = 20000;

// This is static storage and must not reach the kfree in key_user_put; its starting count keeps
// balanced gets and puts from bringing it to zero.
constinit key_user root_key_user = {
	.node = {},
	.cons_lock = __MUTEX_INITIALIZER(root_key_user.cons_lock),
	.usage = 3,
	.nkeys = 2,
	.nikeys = 2,
	.uid = 0,
	.qnkeys = 0,
	.qnbytes = 0,
};

constinit key_type key_type_dead = { .name = "dead", .def_datalen = 0, .vet_description = nullptr, .preparse = nullptr,
				     .free_preparse = nullptr, .instantiate = nullptr, .update = nullptr, .match = nullptr,
				     .revoke = nullptr, .destroy = nullptr, .describe = nullptr, .read = nullptr,
				     .request_key = nullptr, .link = {} };

s32 key_now() { return (s32)current_kernel_time().tv_sec; }

static int atomic_add(int *v, int d) { return __atomic_add_fetch(v, d, __ATOMIC_SEQ_CST); }

/* The trees are guarded by interrupts off (one processor). */
key_user *key_user_lookup(u32 uid)
{
	// The allocation may sleep, so it is done with interrupts on and the tree is searched again
	// afterwards. If another caller added the uid meanwhile, that record is used and the candidate
	// freed; otherwise the candidate goes in at the place just found.
	key_user *candidate = nullptr;
	for (;;) {
		{
			guard<irqsave> g;
			rb_node **p = &key_user_tree.node, *parent = nullptr;
			while (*p) {
				parent = *p;
				key_user *u = rb_entry(parent, key_user, node);
				if (uid < u->uid) {
					p = &(*p)->left;
				} else if (uid > u->uid) {
					p = &(*p)->right;
				} else {
					atomic_add(&u->usage, 1);
					if (candidate)
						kfree(candidate);
					return u;
				}
			}
			if (candidate) {
				rb_link_node(&candidate->node, parent, p);
				rb_insert_color(&candidate->node, &key_user_tree);
				return candidate;
			}
		}
		candidate = static_cast<key_user *>(kmalloc(sizeof(*candidate), GFP_KERNEL | __GFP_ZERO));
		if (!candidate)
			return nullptr;
		candidate->usage = 1;
		candidate->uid = uid;
		mutex_init(&candidate->cons_lock);
	}
}

void key_user_put(key_user *u)
{
	if (atomic_add(&u->usage, -1) != 0)
		return;
	{
		guard<irqsave> g;
		rb_erase(&u->node, &key_user_tree);
	}
	kfree(u);
}

static void key_alloc_serial(key *k)
{
	do {
		get_random_bytes(&k->serial, sizeof(k->serial));
		k->serial >>= 1;
	} while (k->serial < 3);
	guard<irqsave> g;
attempt_insertion:
	rb_node *parent = nullptr, **p = &key_serial_tree.node;
	while (*p) {
		parent = *p;
		key *x = rb_entry(parent, key, serial_node);
		if (k->serial < x->serial) {
			p = &(*p)->left;
		} else if (k->serial > x->serial) {
			p = &(*p)->right;
		} else {
			/* Taken: step on in tree order to the first gap. */
			for (;;) {
				// With 7, 8 and 10 taken, a draw of 7 moves to 8 and then to 9, which is below 10;
				// the search then starts over to find where 9 belongs in the tree.
				k->serial++;
				if (k->serial < 3) {
					k->serial = 3;
					goto attempt_insertion;
				}
				parent = rb_next(parent);
				if (!parent)
					goto attempt_insertion;
				x = rb_entry(parent, key, serial_node);
				if (k->serial < x->serial)
					goto attempt_insertion;
			}
		}
	}
	rb_link_node(&k->serial_node, parent, p);
	rb_insert_color(&k->serial_node, &key_serial_tree);
}

bool key_quota_refuses(const key_user *u, unsigned add)
{
	unsigned maxkeys = u->uid == 0 ? key_quota_root_maxkeys : key_quota_maxkeys;
	unsigned maxbytes = u->uid == 0 ? key_quota_root_maxbytes : key_quota_maxbytes;
	unsigned sum;
	// Both limits are exclusive: with maxkeys at 200, a user with 198 keys gets one more and a
	// user with 199 is refused. The byte sum is checked for wrapping, since a wrapped total would
	// look small and pass.
	return (unsigned)u->qnkeys + 1 >= maxkeys || __builtin_add_overflow((unsigned)u->qnbytes, add, &sum) ||
	       sum >= maxbytes;
}

key *key_alloc(key_type *type, const char *desc, u32 uid, u32 gid, const cred *, u32 perm, unsigned long flags)
{
	if (!desc || !*desc)
		return ERR_PTR<key>(-EINVAL);
	if (type->vet_description) {
		int ret = type->vet_description(desc);
		if (ret < 0)
			return ERR_PTR<key>(ret);
	}
	size_t desclen = strlen(desc) + 1;
	// The description counts with its terminator: for "abc" and a def_datalen of 16 the charge is
	// 20.
	unsigned quotalen = desclen + type->def_datalen;
	key_user *user = key_user_lookup(uid);
	if (!user)
		return ERR_PTR<key>(-ENOMEM);
	if (!(flags & KEY_ALLOC_NOT_IN_QUOTA)) {
		guard<irqsave> g;
		// Test and charge share one guard, so two callers cannot both take the last room.
		// KEY_ALLOC_QUOTA_OVERRUN skips the test but is still charged.
		if (!(flags & KEY_ALLOC_QUOTA_OVERRUN) && key_quota_refuses(user, quotalen)) {
			key_user_put(user);
			return ERR_PTR<key>(-EDQUOT);
		}
		user->qnkeys++;
		user->qnbytes += quotalen;
	}
	key *k = static_cast<key *>(kmem_cache_alloc(key_jar, GFP_KERNEL));
	char *d = k ? static_cast<char *>(kmemdup(desc, desclen, GFP_KERNEL)) : nullptr;
	if (!d) {
		if (k)
			kmem_cache_free(key_jar, k);
		if (!(flags & KEY_ALLOC_NOT_IN_QUOTA)) {
			guard<irqsave> g;
			user->qnkeys--;
			user->qnbytes -= quotalen;
		}
		key_user_put(user);
		return ERR_PTR<key>(-ENOMEM);
	}
	memset(k, 0, sizeof(*k));
	k->usage = 1;
	init_rwsem(&k->sem);
	k->type = type;
	k->user = user;
	k->quotalen = quotalen;
	k->datalen = type->def_datalen;
	k->uid = uid;
	k->gid = gid;
	k->perm = perm;
	k->description = d;
	if (!(flags & KEY_ALLOC_NOT_IN_QUOTA))
		k->flags |= 1ul << KEY_FLAG_IN_QUOTA;
	atomic_add(&user->nkeys, 1);
	// This comes last because key_lookup can find the key by its serial from here on, so the
	// fields above must be complete.
	key_alloc_serial(k);
	return k;
}

int key_payload_reserve(key *k, size_t datalen)
{
	// Growing from 10 to 30 bytes charges 20 and can be refused; shrinking refunds without a test.
	// quotalen moves by the same amount, so key_free_record gives back exactly what was charged.
	int delta = (int)datalen - k->datalen;
	if (delta != 0 && key_flag(k, KEY_FLAG_IN_QUOTA)) {
		unsigned maxbytes = k->user->uid == 0 ? key_quota_root_maxbytes : key_quota_maxbytes;
		guard<irqsave> g;
		unsigned sum;
		if (delta > 0 && (__builtin_add_overflow((unsigned)k->user->qnbytes, (unsigned)delta, &sum) ||
				  sum >= maxbytes))
			return -EDQUOT;
		k->user->qnbytes += delta;
		k->quotalen += delta;
	}
	k->datalen = datalen;
	return 0;
}

/* Clears the under-construction mark: whether it was set, for the wake-up after the mutex. */
static bool key_mark_constructed(key *k) { return key_clear_flag(k, KEY_FLAG_USER_CONSTRUCT); }

int __key_instantiate_and_link(key *k, key_prep *prep, key *keyring, key *authkey, unsigned long *prealloc)
{
	int ret = -EBUSY;
	bool awaken = false;
	mutex_lock(&key_construction_mutex);
	if (!key_flag(k, KEY_FLAG_INSTANTIATED)) {
		// If this fails, the key stays uninstantiated and authkey is not revoked here, so another
		// attempt remains possible.
		ret = k->type->instantiate(k, prep);
		if (ret == 0) {
			atomic_add(&k->user->nikeys, 1);
			key_set_flag(k, KEY_FLAG_INSTANTIATED);
			awaken = key_mark_constructed(k);
			if (keyring)
				__key_link(keyring, k, prealloc);
			if (authkey)
				key_revoke(authkey);
		}
	}
	mutex_unlock(&key_construction_mutex);
	if (awaken)
		wake_up_bit(&k->flags, KEY_FLAG_USER_CONSTRUCT);
	return ret;
}

static void prep_init(key_prep *prep, const key_type *type, const void *data, size_t datalen)
{
	memset(prep, 0, sizeof(*prep));
	prep->data = data;
	prep->datalen = datalen;
	prep->quotalen = type->def_datalen;
}

int key_instantiate_and_link(key *k, const void *data, size_t datalen, key *keyring, key *authkey)
{
	key_prep prep;
	prep_init(&prep, k->type, data, datalen);
	int ret;
	// A type that offers preparse must offer free_preparse as well, since that is called without a
	// test, and only after a preparse that succeeded.
	if (k->type->preparse) {
		ret = k->type->preparse(&prep);
		if (ret < 0)
			return ret;
	}
	unsigned long prealloc = 0;
	ret = keyring ? __key_link_begin(keyring, k->type, k->description, &prealloc) : 0;
	if (ret == 0) {
		ret = __key_instantiate_and_link(k, &prep, keyring, authkey, &prealloc);
		if (keyring)
			__key_link_end(keyring, k->type, prealloc);
	}
	if (k->type->preparse)
		k->type->free_preparse(&prep);
	return ret;
}

int key_reject_and_link(key *k, unsigned timeout, unsigned error, key *keyring, key *authkey)
{
	unsigned long prealloc = 0;
	int link_ret = 0;
	if (keyring)
		link_ret = __key_link_begin(keyring, k->type, k->description, &prealloc);
	mutex_lock(&key_construction_mutex);
	if (key_flag(k, KEY_FLAG_INSTANTIATED)) {
		mutex_unlock(&key_construction_mutex);
		if (keyring && link_ret == 0)
			__key_link_end(keyring, k->type, prealloc);
		return -EBUSY;
	}
	atomic_add(&k->user->nikeys, 1);
	// The error is stored before the flags that announce it, so whoever sees the key as negative
	// and instantiated finds the reason in place.
	k->type_data.reject_error = -(int)error;
	key_set_flag(k, KEY_FLAG_NEGATIVE);
	key_set_flag(k, KEY_FLAG_INSTANTIATED);
	// With a timeout of 60 and key_gc_delay at 300, the key expires after 60 seconds and the
	// collector is due after 360.
	k->expiry = key_now() + (s32)timeout;
	key_schedule_gc(k->expiry + (s32)key_gc_delay);
	bool awaken = key_mark_constructed(k);
	if (keyring && link_ret == 0)
		__key_link(keyring, k, &prealloc);
	if (authkey)
		key_revoke(authkey);
	mutex_unlock(&key_construction_mutex);
	if (keyring && link_ret == 0)
		__key_link_end(keyring, k->type, prealloc);
	if (awaken)
		wake_up_bit(&k->flags, KEY_FLAG_USER_CONSTRUCT);
	// A failed link does not undo the rejection: the key is negative by now, and the value
	// returned speaks of the link alone.
	return link_ret;
}

/* Updates under the key's sem; a negative key becomes positive. */
static int key_do_update(key *k, key_prep *prep)
{
	down_write(&k->sem);
	int ret = k->type->update(k, prep);
	if (ret == 0)
		key_clear_flag(k, KEY_FLAG_NEGATIVE);
	up_write(&k->sem);
	return ret;
}

int key_update(key_ref_t key_ref, const void *payload, size_t plen)
{
	key *k = key_ref_to_ptr(key_ref);
	int ret = key_task_permission(key_ref, current_cred(), KEY_WRITE);
	if (ret < 0)
		return ret;
	if (!k->type->update)
		return -EOPNOTSUPP;
	key_prep prep;
	prep_init(&prep, k->type, payload, plen);
	if (k->type->preparse) {
		ret = k->type->preparse(&prep);
		if (ret < 0)
			return ret;
	}
	ret = key_do_update(k, &prep);
	if (k->type->preparse)
		k->type->free_preparse(&prep);
	return ret;
}

u32 key_default_perm(const key_type *type)
{
	u32 perm = KEY_POSSESSOR_VIEW | KEY_POSSESSOR_SEARCH | KEY_POSSESSOR_LINK | KEY_POSSESSOR_SETATTR | KEY_OWNER_VIEW;
	if (type->read)
		perm |= KEY_POSSESSOR_READ;
	if (type == &key_type_keyring || type->update)
		perm |= KEY_POSSESSOR_WRITE;
	return perm;
}

/*
 * An existing key of the same description found by add_key: updated in
 * place. One still under construction is waited for first, so that its
 * constructor's instantiate never meets a payload put there by add_key.
 */
static key_ref_t update_found_key(key_ref_t key_ref, key_prep *prep)
{
	key *k = key_ref_to_ptr(key_ref);
	int ret = key_task_permission(key_ref, current_cred(), KEY_WRITE);
	if (ret == 0 && !k->type->update)
		ret = -EEXIST;
	if (ret == 0 && key_flag(k, KEY_FLAG_USER_CONSTRUCT)) {
		ret = wait_for_key_construction(k, true);
		if (ret == -ERESTARTSYS)
			goto error;
		// A key rejected during the wait also counts as instantiated, so it passes here and
		// key_do_update turns it positive.
		ret = key_flag(k, KEY_FLAG_INSTANTIATED) ? 0 : -EBUSY;
	}
	if (ret == 0)
		ret = key_do_update(k, prep);
	if (ret == 0)
		return key_ref;
error:
	// The reference came with the search result, so a failure has to drop it; on success it passes
	// to the caller.
	key_put(k);
	return ERR_PTR<key_ref_s>(ret);
}

key_ref_t key_create_or_update(key_ref_t keyring_ref, const char *type_name, const char *description,
			       const void *payload, size_t plen, u32 perm, unsigned long flags)
{
	// Success leaves key_types_sem held for reading until key_type_put at the end, so the type
	// cannot be unregistered in between.
	key_type *type = key_type_lookup(type_name);
	if (IS_ERR(type))
		return ERR_PTR<key_ref_s>(-ENODEV);
	key_ref_t result = ERR_PTR<key_ref_s>(-EINVAL);
	key *keyring = key_ref_to_ptr(keyring_ref);
	key_prep prep;
	unsigned long prealloc = 0;
	int ret;
	if (!type->match || !type->instantiate || (!description && !type->preparse))
		goto error_type;
	result = ERR_PTR<key_ref_s>(-ENOTDIR);
	if (keyring->type != &key_type_keyring)
		goto error_type;
	prep_init(&prep, type, payload, plen);
	if (type->preparse) {
		ret = type->preparse(&prep);
		if (ret < 0) {
			result = ERR_PTR<key_ref_s>(ret);
			goto error_type;
		}
		if (!description)
			description = prep.description;
		result = ERR_PTR<key_ref_s>(-EINVAL);
		if (!description)
			goto error_free_prep;
	}
	ret = __key_link_begin(keyring, type, description, &prealloc);
	if (ret) {
		result = ERR_PTR<key_ref_s>(ret);
		goto error_free_prep;
	}
	ret = key_task_permission(keyring_ref, current_cred(), KEY_WRITE);
	if (ret < 0) {
		result = ERR_PTR<key_ref_s>(ret);
		goto error_link_end;
	}
	if (type->update) {
		key_ref_t found = __keyring_search_one(keyring_ref, type, description, 0);
		if (!IS_ERR(found)) {
			// Closed before the update, which may sleep waiting for the key's constructor; the
			// jump then goes past the other __key_link_end.
			__key_link_end(keyring, type, prealloc);
			result = update_found_key(found, &prep);
			goto error_free_prep;
		}
	}
	if (perm == (u32)-1)
		perm = key_default_perm(type);
	{
		const cred *c = current_cred();
		key *k = key_alloc(type, description, c->fsuid, c->fsgid, c, perm, flags);
		if (IS_ERR(k)) {
			result = ERR_PTR<key_ref_s>(PTR_ERR(k));
			goto error_link_end;
		}
		ret = __key_instantiate_and_link(k, &prep, keyring, nullptr, &prealloc);
		if (ret < 0) {
			key_put(k);
			result = ERR_PTR<key_ref_s>(ret);
			goto error_link_end;
		}
		// The caller receives the key's first reference, and possession is inherited from the
		// keyring.
		result = make_key_ref(k, is_key_possessed(keyring_ref));
	}
error_link_end:
	__key_link_end(keyring, type, prealloc);
error_free_prep:
	if (type->preparse)
		type->free_preparse(&prep);
error_type:
	key_type_put(type);
	return result;
}

void key_revoke(key *k)
{
	__down_write_nested(&k->sem, 1);
	// key_set_flag gives the old value, so the type's revoke runs once however often this is
	// called.
	if (!key_set_flag(k, KEY_FLAG_REVOKED) && k->type->revoke)
		k->type->revoke(k);
	s32 now = key_now();
	// An expiry already in the past is kept, since moving it up to now would put off the
	// collector.
	if (k->expiry == 0 || k->expiry > now) {
		k->expiry = now;
		key_schedule_gc(now + (s32)key_gc_delay);
	}
	up_write(&k->sem);
}

void key_invalidate(key *k)
{
	if (key_flag(k, KEY_FLAG_INVALIDATED))
		return;
	__down_write_nested(&k->sem, 1);
	// Tested again under the sem, since another caller may have set the flag after the first look.
	if (!key_set_flag(k, KEY_FLAG_INVALIDATED))
		key_schedule_gc_links();
	up_write(&k->sem);
}

void key_set_timeout(key *k, unsigned timeout)
{
	down_write(&k->sem);
	// Zero means no expiry. At time 1000 a timeout of 60 gives 1060, and with the default delay
	// the collector is due at 1360.
	s32 expiry = timeout ? key_now() + (s32)timeout : 0;
	k->expiry = expiry;
	key_schedule_gc(expiry + (s32)key_gc_delay);
	up_write(&k->sem);
}

void key_put(key *k)
{
	if (k && atomic_add(&k->usage, -1) == 0)
		key_gc_queue();
}

key *key_lookup(s32 id)
{
	guard<irqsave> g;
	rb_node *n = key_serial_tree.node;
	while (n) {
		key *k = rb_entry(n, key, serial_node);
		if (id < k->serial) {
			n = n->left;
		} else if (id > k->serial) {
			n = n->right;
		} else {
			// A key whose count is zero is waiting for the collector and must not be revived, so
			// it counts as not found.
			if (__atomic_load_n(&k->usage, __ATOMIC_RELAXED) == 0)
				break;
			atomic_add(&k->usage, 1);
			return k;
		}
	}
	return ERR_PTR<key>(-ENOKEY);
}

key_type *key_type_lookup(const char *name)
{
	down_read(&key_types_sem);
	key_type *t;
	list_for_each_entry(t, &key_types_list, link) {
		if (strcmp(t->name, name) == 0)
			return t;
	}
	up_read(&key_types_sem);
	return ERR_PTR<key_type>(-ENOKEY);
}

void key_type_put(key_type *) { up_read(&key_types_sem); }

int register_key_type(key_type *t)
{
	down_write(&key_types_sem);
	key_type *p;
	list_for_each_entry(p, &key_types_list, link) {
		if (strcmp(p->name, t->name) == 0) {
			up_write(&key_types_sem);
			return -EEXIST;
		}
	}
	// The caller's own structure goes on the list, not a copy, so it has to stay in place until
	// unregister_key_type returns.
	list_add(&t->link, &key_types_list);
	pr_notice("Key type %s registered\n", t->name);
	up_write(&key_types_sem);
	return 0;
}

void unregister_key_type(key_type *t)
{
	down_write(&key_types_sem);
	list_del_init(&t->link);
	// Reading is enough from here: lookups go on while the collector works, but a second
	// unregistration has to wait, which keeps key_gc_keytype to one type at a time.
	downgrade_write(&key_types_sem);
	key_gc_keytype(t);
	pr_notice("Key type %s unregistered\n", t->name);
	up_read(&key_types_sem);
}

/* The collector's last step for an unreferenced key. */
void key_free_record(key *k)
{
	key_user *u = k->user;
	// Only a key that was charged gives anything back; one allocated with KEY_ALLOC_NOT_IN_QUOTA
	// lacks the flag.
	if (key_flag(k, KEY_FLAG_IN_QUOTA)) {
		guard<irqsave> g;
		u->qnkeys--;
		u->qnbytes -= k->quotalen;
	}
	atomic_add(&u->nkeys, -1);
	if (key_flag(k, KEY_FLAG_INSTANTIATED))
		atomic_add(&u->nikeys, -1);
	key_user_put(u);
	if (k->type->destroy)
		k->type->destroy(k);
	kfree(k->description);
	kmem_cache_free(key_jar, k);
}

void __init key_init()
{
	key_jar = kmem_cache_create("key_jar", sizeof(key), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	// The built-in types are listed directly, without the lock or the test for a duplicate name
	// that register_key_type applies.
	list_add_tail(&key_type_keyring.link, &key_types_list);
	list_add_tail(&key_type_dead.link, &key_types_list);
	list_add_tail(&key_type_user.link, &key_types_list);
	list_add_tail(&key_type_logon.link, &key_types_list);
	// Linked as the root without a search, so the user tree must still be empty: this has to run
	// before the first key_user_lookup.
	rb_link_node(&root_key_user.node, nullptr, &key_user_tree.node);
	rb_insert_color(&root_key_user.node, &key_user_tree);
}
