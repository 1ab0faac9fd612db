/*
 * The destination cache, until routing exists: no family makes an entry,
 * so holding one only counts references and the last release frees
 * nothing (the family that allocated it would).
 */
#include <net/dst.h>
#include <qarno/bug.h>

dst_cache_entry *dst_clone(dst_cache_entry *dst)
{
	if (dst)
		__atomic_add_fetch(&dst->__refcnt, 1, __ATOMIC_RELAXED);
	return dst;
}

void dst_release(dst_cache_entry *dst)
{
	if (dst)
		WARN_ON(__atomic_sub_fetch(&dst->__refcnt, 1, __ATOMIC_ACQ_REL) < 0);
}

/* No destination to drop when a device goes. */
void dst_init() {}
