/* The netfs registry: each netfs gets a primary index below the top index. */
#include <qarno/slab.h>
#include <qarno/string.h>

#include "internal.h"

LIST_HEAD(fscache_netfs_list);

int __fscache_register_netfs(fscache_netfs *netfs)
{
	fscache_cookie *cookie = static_cast<fscache_cookie *>(kmem_cache_alloc(fscache_cookie_jar, GFP_KERNEL));
	if (!cookie)
		return -ENOMEM;
	memset(cookie, 0, sizeof(*cookie));
	cookie->usage = 1;
	cookie->def = &fscache_fsdef_netfs_def;
	cookie->parent = &fscache_fsdef_index;
	cookie->netfs_data = netfs;
	INIT_RADIX_TREE(&cookie->stores, __GFP_IO);
	__atomic_add_fetch(&fscache_fsdef_index.usage, 1, __ATOMIC_RELAXED);
	__atomic_add_fetch(&fscache_fsdef_index.n_children, 1, __ATOMIC_RELAXED);

	int ret = 0;
	down_write(&fscache_addremove_sem);
	fscache_netfs *ptr;
	list_for_each_entry(ptr, &fscache_netfs_list, link) {
		if (strcmp(ptr->name, netfs->name) == 0) {
			ret = -EEXIST;
			break;
		}
	}
	if (ret == 0) {
		/* filled only on success: a record registered twice keeps its live primary index */
		netfs->primary_index = cookie;
		list_add(&netfs->link, &fscache_netfs_list);
		pr_notice("FS-Cache: Netfs '%s' registered for caching\n", netfs->name);
	}
	up_write(&fscache_addremove_sem);

	if (ret < 0) {
		/* the top index gives back what the refused cookie took */
		__atomic_sub_fetch(&fscache_fsdef_index.n_children, 1, __ATOMIC_RELAXED);
		fscache_cookie_put(cookie);
	}
	return ret;
}

void __fscache_unregister_netfs(fscache_netfs *netfs)
{
	down_write(&fscache_addremove_sem);
	list_del(&netfs->link);
	__fscache_relinquish_cookie(netfs->primary_index, false);
	up_write(&fscache_addremove_sem);
	pr_notice("FS-Cache: Netfs '%s' unregistered from caching\n", netfs->name);
}
