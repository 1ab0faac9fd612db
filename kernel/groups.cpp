/*
 * Supplementary group lists: sorted gids in page-sized blocks (the first
 * 32 inline), their search, installation and the getgroups/setgroups
 * calls.
 */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/uaccess.h>
#include <asm/page.h>

// Builds, sorts, installs and searches supplementary gid lists for the credential code and the two
// system calls. sys_setgroups fills a new list in the caller's order, set_groups sorts it while
// installing it in a cred, and in_group_p and in_egroup_p then probe it by binary search.
// groups_alloc gives its caller one reference; the cred takes a second, so the caller still drops
// its own.
static_assert(NGROUPS_PER_BLOCK == PAGE_SIZE / sizeof(u32));

supplementary_groups *groups_alloc(int n)
{
	// Rounds up: with 1024 gids to a block, n = 1025 gives 2 blocks. An empty list still gets one,
	// since groups_free looks at blocks[0].
	int nblocks = (n + NGROUPS_PER_BLOCK - 1) / NGROUPS_PER_BLOCK;
	if (nblocks < 1)
		nblocks = 1;
	auto *g = static_cast<supplementary_groups *>(
		kmalloc(sizeof(supplementary_groups) + nblocks * sizeof(u32 *), GFP_KERNEL));
	if (!g)
		return nullptr;
	g->usage = 1;
	g->ngroups = n;
	g->nblocks = nblocks;
	if (n <= NGROUPS_SMALL) {
		g->blocks[0] = g->small_block;
		return g;
	}
	for (int i = 0; i < nblocks; i++) {
		g->blocks[i] = reinterpret_cast<u32 *>(__get_free_pages(GFP_KERNEL, 0));
		if (!g->blocks[i]) {
			// i is the index that failed, so the decrement comes first and only the pages already
			// obtained are freed.
			while (--i >= 0)
				free_pages(reinterpret_cast<unsigned long>(g->blocks[i]), 0);
			kfree(g);
			return nullptr;
		}
	}
	return g;
}

void groups_free(supplementary_groups *g)
{
	if (g->blocks[0] != g->small_block)
		for (int i = 0; i < g->nblocks; i++)
			free_pages(reinterpret_cast<unsigned long>(g->blocks[i]), 0);
	kfree(g);
}

/* Shell sort, strides 1, 4, 13, 40, ... */
static void groups_sort(supplementary_groups *g)
{
	// For n = 10 the stride climbs 1, 4, 13; the loop below divides first and so sorts with 4,
	// then 1.
	int n = g->ngroups, stride = 1;
	while (stride < n)
		stride = 3 * stride + 1;
	for (stride /= 3; stride > 0; stride /= 3) {
		for (int base = 0; base < n - stride; base++) {
			int right = base + stride;
			u32 tmp = group_at(g, right);
			int left = base;
			while (left >= 0 && group_at(g, left) > tmp) {
				group_at(g, right) = group_at(g, left);
				right = left;
				left -= stride;
			}
			group_at(g, right) = tmp;
		}
	}
}

bool groups_search(const supplementary_groups *cg, u32 gid)
{
	if (!cg)
		return false;
	auto *g = const_cast<supplementary_groups *>(cg);
	// The candidates are [left, right), which is empty at once when the list has no gids. The list
	// must already be ascending.
	int left = 0, right = g->ngroups;
	while (left < right) {
		int mid = (left + right) / 2;
		u32 v = group_at(g, mid);
		if (gid > v)
			left = mid + 1;
		else if (gid < v)
			right = mid;
		else
			return true;
	}
	return false;
}

int set_groups(cred *c, supplementary_groups *g)
{
	put_group_info(c->group_info);
	// Sorted before it is installed, because groups_search depends on the order.
	groups_sort(g);
	get_group_info(g);
	c->group_info = g;
	return 0;
}

int set_current_groups(supplementary_groups *g)
{
	cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	set_groups(n, g);
	return commit_creds(n);
}

bool in_group_p(u32 gid)
{
	const cred *c = current_cred();
	return gid == c->fsgid || groups_search(c->group_info, gid);
}

bool in_egroup_p(u32 gid)
{
	const cred *c = current_cred();
	return gid == c->egid || groups_search(c->group_info, gid);
}

long sys_getgroups(int size, u32 *list)
{
	if (size < 0)
		return -EINVAL;
	auto *g = current_cred()->group_info;
	int n = g->ngroups;
	// A size of 0 only asks for the count and leaves the list pointer untouched.
	if (size) {
		if (size < n)
			return -EINVAL;
		for (int i = 0; i < n; i++) {
			u32 v = group_at(g, i) == 0xffffffffu ? (u32)overflowgid : group_at(g, i);
			if (user_write_block(list + i, &v, sizeof(v)))
				return -EFAULT;
		}
	}
	return n;
}

long sys_setgroups(int size, const u32 *list)
{
	if (!nsown_capable(CAP_SETGID))
		return -EPERM;
	// The unsigned comparison also turns away negative sizes: -1 becomes 4294967295.
	if ((unsigned int)size > (unsigned int)NGROUPS_MAX)
		return -EINVAL;
	supplementary_groups *g = groups_alloc(size);
	if (!g)
		return -ENOMEM;
	long ret = 0;
	for (int i = 0; i < size && !ret; i++) {
		u32 v;
		if (user_read_block(&v, list + i, sizeof(v)))
			ret = -EFAULT;
		else if (v == 0xffffffffu)
			ret = -EINVAL;
		else
			group_at(g, i) = v;
	}
	if (!ret)
		ret = set_current_groups(g);
	// Drops the reference from groups_alloc. After a success the cred's own reference keeps the
	// list; after a bad copy this was the last one.
	put_group_info(g);
	return ret;
}
