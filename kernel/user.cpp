/*
 * Per-user accounting records, one per user id that has credentials or
 * queued signals, found through a 128-bucket hash. root_user is static
 * and never freed.
 */
#include <qarno/cred.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/key.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/atomic.h>

// Hands out shared, reference-counted records by user id. A lookup takes a reference for its
// caller, alloc_uid makes a record on a miss, and free_uid tears one down with its last reference.
// Table changes run with interrupts masked, which keeps one record per id.
constexpr unsigned int UIDHASH_SZ = 128;
static constinit hlist_head uidhash_table[UIDHASH_SZ];
static constinit kmem_cache *uid_cachep = nullptr;

constinit user_record root_user = {
	.__count = 1,
	.processes = 1,
	.files = 0,
	.sigpending = 0,
	.inotify_watches = 0, .inotify_devs = 0, .epoll_watches = 0,
	.locked_shm = 0,
	.uid_keyring = nullptr, .session_keyring = nullptr,
	.uidhash_node = {},
	.uid = 0,
};

// Adding the higher bits separates ids with equal low bits: uid 128 gives 1 + 128 = 129, bucket 1,
// not 0; uid 1000 gives 1007, bucket 111.
static hlist_head *uidhashentry(u32 uid) { return &uidhash_table[((uid >> 7) + uid) & (UIDHASH_SZ - 1)]; }

/* Interrupts masked (the uid-hash lock). */
static user_record *uid_hash_find(u32 uid)
{
	for (hlist_node *n = uidhashentry(uid)->first; n; n = n->next) {
		user_record *u = container_of(n, user_record, uidhash_node);
		if (u->uid == uid)
			return get_uid(u);
	}
	return nullptr;
}

int __init uid_cache_init()
{
	uid_cachep = kmem_cache_create("uid_cache", sizeof(user_record), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	guard<irqsave> g;
	if (hlist_unhashed(&root_user.uidhash_node))
		hlist_add_head(&root_user.uidhash_node, uidhashentry(0));
	return 0;
}

device_initcall(uid_cache_init, 015);

user_record *find_user(u32 uid)
{
	guard<irqsave> g;
	return uid_hash_find(uid);
}

void free_uid(user_record *up)
{
	if (!up)
		return;
	unsigned long flags = local_irq_save();
	// The count reaches zero and the node leaves the table under one mask; otherwise a lookup
	// could return a record about to be freed.
	if (atomic_sub_return(1, &up->__count) != 0) {
		local_irq_restore(flags);
		return;
	}
	hlist_del(&up->uidhash_node);
	local_irq_restore(flags);
	key_put(up->uid_keyring);
	key_put(up->session_keyring);
	kmem_cache_free(uid_cachep, up);
}

user_record *alloc_uid(u32 uid)
{
	user_record *up = find_user(uid);
	if (up)
		return up;
	user_record *n = static_cast<user_record *>(kmem_cache_alloc(uid_cachep, GFP_KERNEL));
	if (!n)
		return nullptr;
	memset(n, 0, sizeof(*n));
	n->uid = uid;
	n->__count = 1;
	guard<irqsave> g;
	// The allocation may sleep, so another task can have added this uid since the first lookup;
	// searching again avoids a duplicate.
	up = uid_hash_find(uid);
	if (up) {
		kmem_cache_free(uid_cachep, n);
		return up;
	}
	hlist_add_head(&n->uidhash_node, uidhashentry(uid));
	return n;
}
