/*
 * Managed resources: records on a device's list, released newest first
 * when the driver detaches, with groups marked by open and close nodes on
 * the same list. The list is guarded by masking interrupts.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "base.h"

namespace {

constexpr const char *DEVRES_FILE = WARN_SITE("drivers/base/devres");

struct devres_node {
	list_head entry;
	dr_release_t release;
};

struct devres {
	devres_node node;
	/* The caller's data, aligned for 64-bit values. */
	alignas(8) unsigned long long data[];
};

struct devres_group {
	devres_node node[2];
	void *id;
	int color;
};

devres *to_devres(void *res) { return container_of(static_cast<unsigned long long *>(res), devres, data[0]); }

void group_open_release(device *, void *) {}
void group_close_release(device *, void *) {}

devres_group *node_to_group(devres_node *node)
{
	if (node->release == &group_open_release)
		return container_of(node, devres_group, node[0]);
	if (node->release == &group_close_release)
		return container_of(node, devres_group, node[1]);
	return nullptr;
}

void add_dr(device *dev, devres_node *node)
{
	BUG_ON(!list_empty(&node->entry));
	list_add_tail(&node->entry, &dev->devres_head);
}

devres *find_dr(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	devres_node *node;
	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		devres *dr = container_of(node, devres, node);
		if (node->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		return dr;
	}
	return nullptr;
}

int remove_nodes(list_head *first, list_head *end, list_head *todo)
{
	int cnt = 0, nr_groups = 0;
	/* Pass 1: every record moves to todo; markers stay and reset their group's colour. */
	for (list_head *cur = first; cur != end;) {
		devres_node *node = list_entry(cur, devres_node, entry);
		cur = cur->next;
		devres_group *grp = node_to_group(node);
		if (grp) {
			grp->color = 0;
			nr_groups++;
		} else {
			if (&node->entry == first)
				first = first->next;
			list_move_tail(&node->entry, todo);
			cnt++;
		}
	}
	if (!nr_groups)
		return cnt;

	/* Pass 2: a group with both markers in range, or open and begun in it, dissolves. */
	for (list_head *cur = first; cur != end;) {
		devres_node *node = list_entry(cur, devres_node, entry);
		cur = cur->next;
		devres_group *grp = node_to_group(node);
		BUG_ON(!grp || list_empty(&grp->node[0].entry));
		grp->color++;
		if (list_empty(&grp->node[1].entry))
			grp->color++;
		BUG_ON(grp->color <= 0 || grp->color > 2);
		if (grp->color == 2) {
			list_move_tail(&grp->node[0].entry, todo);
			list_del_init(&grp->node[1].entry);
		}
	}
	return cnt;
}

int release_nodes(device *dev, list_head *first, list_head *end, unsigned long flags)
{
	LIST_HEAD(todo);
	int cnt = remove_nodes(first, end, &todo);
	local_irq_restore(flags);
	while (!list_empty(&todo)) {
		devres *dr = list_last_entry(&todo, devres, node.entry);
		list_del(&dr->node.entry);
		dr->node.release(dev, dr->data);
		kfree(dr);
	}
	return cnt;
}

devres_group *find_group(device *dev, void *id)
{
	devres_node *node;
	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		if (node->release != &group_open_release)
			continue;
		devres_group *grp = container_of(node, devres_group, node[0]);
		if (id) {
			if (grp->id == id)
				return grp;
		} else if (list_empty(&grp->node[1].entry)) {
			return grp;
		}
	}
	return nullptr;
}

void devm_kzalloc_release(device *, void *) {}
int devm_kzalloc_match(device *, void *res, void *data) { return res == data; }

} // namespace

void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp)
{
	/* A size near the top would wrap the sum into a block smaller than the node. */
	if (size > ~(size_t)0 - sizeof(devres))
		return nullptr;
	devres *dr = static_cast<devres *>(kmalloc(sizeof(devres) + size, gfp | __GFP_ZERO));
	if (!dr)
		return nullptr;
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = release;
	return dr->data;
}

void devres_free(void *res)
{
	if (!res)
		return;
	devres *dr = to_devres(res);
	BUG_ON(!list_empty(&dr->node.entry));
	kfree(dr);
}

void devres_add(device *dev, void *res)
{
	unsigned long flags = local_irq_save();
	add_dr(dev, &to_devres(res)->node);
	local_irq_restore(flags);
}

void *devres_find(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	unsigned long flags = local_irq_save();
	devres *dr = find_dr(dev, release, match, match_data);
	local_irq_restore(flags);
	return dr ? dr->data : nullptr;
}

void *devres_get(device *dev, void *new_res, dr_match_t match, void *match_data)
{
	devres *new_dr = to_devres(new_res);
	unsigned long flags = local_irq_save();
	devres *dr = find_dr(dev, new_dr->node.release, match, match_data);
	if (!dr) {
		add_dr(dev, &new_dr->node);
		dr = new_dr;
		new_dr = nullptr;
	}
	local_irq_restore(flags);
	if (new_dr)
		devres_free(new_dr->data);
	return dr->data;
}

void *devres_remove(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	unsigned long flags = local_irq_save();
	devres *dr = find_dr(dev, release, match, match_data);
	if (dr)
		list_del_init(&dr->node.entry);
	local_irq_restore(flags);
	return dr ? dr->data : nullptr;
}

int devres_destroy(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	devres_free(res);
	return 0;
}

int devres_release(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	release(dev, res);
	devres_free(res);
	return 0;
}

void devres_for_each_res(device *dev, dr_release_t release, dr_match_t match, void *match_data,
			 void (*fn)(device *, void *, void *), void *data)
{
	if (!fn)
		return;
	unsigned long flags = local_irq_save();
	devres_node *node;
	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		devres *dr = container_of(node, devres, node);
		if (node->release != release || (match && !match(dev, dr->data, match_data)))
			continue;
		fn(dev, dr->data, data);
	}
	local_irq_restore(flags);
}

int devres_release_all(device *dev)
{
	if (!dev->devres_head.next) {
		warn_slowpath_fmt(DEVRES_FILE, __LINE__, "devres_release_all: %s has no managed-resource list\n",
				  dev_name(dev));
		return -ENODEV;
	}
	unsigned long flags = local_irq_save();
	return release_nodes(dev, dev->devres_head.next, &dev->devres_head, flags);
}

void *devres_open_group(device *dev, void *id, gfp_t gfp)
{
	devres_group *grp = static_cast<devres_group *>(kmalloc(sizeof(*grp), gfp));
	if (!grp)
		return nullptr;
	grp->node[0].release = &group_open_release;
	grp->node[1].release = &group_close_release;
	INIT_LIST_HEAD(&grp->node[0].entry);
	INIT_LIST_HEAD(&grp->node[1].entry);
	grp->id = id ? id : grp;
	grp->color = 0;
	unsigned long flags = local_irq_save();
	add_dr(dev, &grp->node[0]);
	local_irq_restore(flags);
	return grp->id;
}

void devres_close_group(device *dev, void *id)
{
	unsigned long flags = local_irq_save();
	devres_group *grp = find_group(dev, id);
	if (grp)
		add_dr(dev, &grp->node[1]);
	else
		warn_slowpath_null(DEVRES_FILE, __LINE__);
	local_irq_restore(flags);
}

void devres_remove_group(device *dev, void *id)
{
	unsigned long flags = local_irq_save();
	devres_group *grp = find_group(dev, id);
	if (grp) {
		list_del_init(&grp->node[0].entry);
		list_del_init(&grp->node[1].entry);
	} else {
		warn_slowpath_null(DEVRES_FILE, __LINE__);
	}
	local_irq_restore(flags);
	kfree(grp);
}

int devres_release_group(device *dev, void *id)
{
	unsigned long flags = local_irq_save();
	devres_group *grp = find_group(dev, id);
	if (!grp) {
		local_irq_restore(flags);
		warn_slowpath_null(DEVRES_FILE, __LINE__);
		return 0;
	}
	list_head *first = &grp->node[0].entry;
	list_head *end = &dev->devres_head;
	if (!list_empty(&grp->node[1].entry))
		end = grp->node[1].entry.next;
	return release_nodes(dev, first, end, flags);
}

void *devm_kzalloc(device *dev, size_t size, gfp_t gfp)
{
	void *res = devres_alloc(devm_kzalloc_release, size, gfp);
	if (res)
		devres_add(dev, res);
	return res;
}

void devm_kfree(device *dev, void *p)
{
	int rc = devres_destroy(dev, devm_kzalloc_release, devm_kzalloc_match, p);
	if (rc)
		warn_slowpath_null(DEVRES_FILE, __LINE__);
}
