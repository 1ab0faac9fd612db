/*
 * Interrupt domains. A mapped line's irq_data holds its domain and
 * hardware number; the domain's reverse map goes the other way (nothing
 * to keep for legacy and no-map domains, whose map is arithmetic or the
 * line itself). Associating checks every line before it changes any.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

// Ties a controller's own input numbers (hwirq) to system line numbers and finds one from the
// other. A constructor fills a zeroed domain and links it into irq_domain_list; irq_create_mapping
// then returns the existing line or allocates one and associates it, which runs the domain's map
// callback and records the reverse entry. Disassociating undoes this and must come before the line
// is freed. Lookups return 0 for "no line", so allocation for a mapping starts at 1.
constinit LIST_HEAD(irq_domain_list);
// Guards the domain list, and the check-then-claim of lines in irq_domain_add_legacy.
static constinit DEFINE_MUTEX(irq_domain_mutex);
// Shared by the trees of all domains for insertion and deletion. Insertion may sleep, because the
// trees allocate nodes with GFP_KERNEL, so a spinlock would not do here.
static constinit DEFINE_MUTEX(revmap_trees_mutex);
constinit irq_domain *irq_default_domain;

// There is no map callback, so associating leaves the line's chip as it was. The user of these ops
// must set one: __setup_irq refuses a line still on no_irq_chip.
constinit const irq_domain_ops irq_domain_simple_ops = {
	.xlate = irq_domain_xlate_onetwocell,
};

static irq_domain *irq_domain_alloc(device_node *of_node, u32 revmap_type, const irq_domain_ops *ops,
				    void *host_data)
{
	irq_domain *domain = static_cast<irq_domain *>(kmalloc(sizeof(*domain), GFP_KERNEL | __GFP_ZERO));
	if (WARN_ON(!domain))
		return nullptr;
	domain->revmap_type = revmap_type;
	domain->ops = ops;
	domain->host_data = host_data;
	domain->of_node = of_node;
	return domain;
}

static void irq_domain_add(irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	// Adds at the head, so irq_find_host meets the newest domain first.
	list_add(&domain->link, &irq_domain_list);
	mutex_unlock(&irq_domain_mutex);
}

irq_domain *irq_domain_add_linear(device_node *of_node, unsigned size, const irq_domain_ops *ops, void *host_data)
{
	// Zeroed, so each hwirq starts out as "no line".
	u32 *revmap = static_cast<u32 *>(kmalloc(sizeof(u32) * size, GFP_KERNEL | __GFP_ZERO));
	if (WARN_ON(!revmap))
		return nullptr;
	irq_domain *domain = irq_domain_alloc(of_node, IRQ_DOMAIN_MAP_LINEAR, ops, host_data);
	if (!domain) {
		kfree(revmap);
		return nullptr;
	}
	domain->revmap_data.linear.size = size;
	domain->revmap_data.linear.revmap = revmap;
	// Linked last: from here on irq_find_host can return the domain, so its reverse map must be
	// complete.
	irq_domain_add(domain);
	return domain;
}

// The lines must already have descriptors and belong to no domain; size consecutive lines are tied
// to size consecutive hwirqs at once.
irq_domain *irq_domain_add_legacy(device_node *of_node, unsigned size, unsigned first_irq, unsigned long first_hwirq,
				  const irq_domain_ops *ops, void *host_data)
{
	irq_domain *domain = irq_domain_alloc(of_node, IRQ_DOMAIN_MAP_LEGACY, ops, host_data);
	if (!domain)
		return nullptr;
	domain->revmap_data.legacy.first_irq = first_irq;
	domain->revmap_data.legacy.first_hwirq = (u32)first_hwirq;
	domain->revmap_data.legacy.size = size;

	mutex_lock(&irq_domain_mutex);
	// Checks the whole range before claiming any of it, so a refusal has only the domain itself to
	// free.
	for (unsigned i = 0; i < size; i++) {
		irq_data *d = irq_get_irq_data(first_irq + i);
		if (WARN_ON(!d || d->domain)) {
			mutex_unlock(&irq_domain_mutex);
			kfree(domain);
			return nullptr;
		}
	}
	for (unsigned i = 0; i < size; i++) {
		irq_data *d = irq_get_irq_data(first_irq + i);
		d->hwirq = (u32)(first_hwirq + i);
		d->domain = domain;
	}
	mutex_unlock(&irq_domain_mutex);

	// Runs outside the mutex, so a map callback may call irq_find_host, which takes it. The
	// callback's result is ignored.
	for (unsigned i = 0; i < size; i++) {
		unsigned irq = first_irq + i;
		/* Line 0 means "no line": it is never configured. */
		if (!irq)
			continue;
		if (ops->map)
			(void)ops->map(domain, irq, first_hwirq + i);
		// request_threaded_irq refuses a line while IRQ_NOREQUEST is set; clearing it opens the
		// line to drivers.
		irq_modify_status(irq, IRQ_NOREQUEST, 0);
	}
	irq_domain_add(domain);
	return domain;
}

irq_domain *irq_domain_add_tree(device_node *of_node, const irq_domain_ops *ops, void *host_data)
{
	irq_domain *domain = irq_domain_alloc(of_node, IRQ_DOMAIN_MAP_TREE, ops, host_data);
	if (!domain)
		return nullptr;
	INIT_RADIX_TREE(&domain->revmap_data.tree, GFP_KERNEL);
	irq_domain_add(domain);
	return domain;
}

irq_domain *irq_domain_add_nomap(device_node *of_node, unsigned max_irq, const irq_domain_ops *ops, void *host_data)
{
	irq_domain *domain = irq_domain_alloc(of_node, IRQ_DOMAIN_MAP_NOMAP, ops, host_data);
	if (!domain)
		return nullptr;
	// A max_irq of 0 stands for no limit. The limit is exclusive: irq_create_direct_mapping
	// accepts only lines below it.
	domain->revmap_data.nomap.max_irq = max_irq ? max_irq : ~0u;
	irq_domain_add(domain);
	return domain;
}

// A non-zero first_irq fixes the lines in advance, with hwirq 0 on first_irq; with 0, lines are
// allocated as mappings are created.
irq_domain *irq_domain_add_simple(device_node *of_node, unsigned size, unsigned first_irq, const irq_domain_ops *ops,
				  void *host_data)
{
	if (first_irq > 0)
		return irq_domain_add_legacy(of_node, size, first_irq, 0, ops, host_data);
	return irq_domain_add_linear(of_node, size, ops, host_data);
}

// The domain's lines must be disassociated first, since their irq_data would otherwise keep
// pointing at freed memory. For a tree, a non-zero height shows that entries remain.
void irq_domain_remove(irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	switch (domain->revmap_type) {
	case IRQ_DOMAIN_MAP_TREE:
		WARN_ON(domain->revmap_data.tree.height);
		break;
	case IRQ_DOMAIN_MAP_LINEAR:
		kfree(domain->revmap_data.linear.revmap);
		domain->revmap_data.linear.size = 0;
		break;
	default:
		break;
	}
	list_del(&domain->link);
	if (irq_default_domain == domain)
		irq_default_domain = nullptr;
	mutex_unlock(&irq_domain_mutex);
	kfree(domain);
}

void irq_set_default_host(irq_domain *domain) { irq_default_domain = domain; }

irq_domain *irq_find_host(device_node *node)
{
	irq_domain *found = nullptr;
	mutex_lock(&irq_domain_mutex);
	list_head *pos;
	list_for_each(pos, &irq_domain_list) {
		irq_domain *h = list_entry(pos, irq_domain, link);
		// A match callback replaces the node comparison entirely. Without one, a domain that has
		// no node matches nothing, not even a null node.
		bool match = h->ops->match ? h->ops->match(h, node) : h->of_node && h->of_node == node;
		if (match) {
			found = h;
			break;
		}
	}
	mutex_unlock(&irq_domain_mutex);
	return found;
}

static unsigned irq_domain_legacy_revmap(irq_domain *domain, unsigned long hwirq)
{
	unsigned long first = domain->revmap_data.legacy.first_hwirq;
	if (WARN_ON(hwirq < first || hwirq - first >= domain->revmap_data.legacy.size))
		return 0;
	return (unsigned)(hwirq - first + domain->revmap_data.legacy.first_irq);
}

unsigned irq_linear_revmap(irq_domain *domain, unsigned long hwirq)
{
	BUG_ON(domain->revmap_type != IRQ_DOMAIN_MAP_LINEAR);
	if (WARN_ON(hwirq >= domain->revmap_data.linear.size))
		return 0;
	return domain->revmap_data.linear.revmap[hwirq];
}

unsigned irq_find_mapping(irq_domain *domain, unsigned long hwirq)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return 0;
	switch (domain->revmap_type) {
	case IRQ_DOMAIN_MAP_LEGACY:
		return irq_domain_legacy_revmap(domain, hwirq);
	case IRQ_DOMAIN_MAP_LINEAR:
		return irq_linear_revmap(domain, hwirq);
	case IRQ_DOMAIN_MAP_TREE: {
		irq_data *d = static_cast<irq_data *>(radix_tree_lookup(&domain->revmap_data.tree, hwirq));
		return d ? d->irq : 0;
	}
	case IRQ_DOMAIN_MAP_NOMAP: {
		// hwirq and line number are equal here, so the line itself is asked whether it belongs to
		// this domain. The range test precedes the cast, which could cut a wide hwirq down to a
		// valid line number.
		irq_data *d = hwirq < NR_IRQS ? irq_get_irq_data((unsigned)hwirq) : nullptr;
		return d && d->domain == domain && d->hwirq == hwirq ? (unsigned)hwirq : 0;
	}
	}
	return 0;
}

void irq_domain_disassociate_many(irq_domain *domain, unsigned irq_base, int count)
{
	for (int i = count - 1; i >= 0; i--) {
		unsigned irq = irq_base + (unsigned)i;
		irq_data *d = irq_get_irq_data(irq);
		if (WARN_ON(!d || d->domain != domain))
			continue;
		// Saved because the field is cleared before the reverse map entry is removed.
		u32 hwirq = d->hwirq;
		// New requests are shut out first, then the handler is taken off.
		irq_modify_status(irq, 0, IRQ_NOREQUEST);
		irq_set_chip_and_handler_name(irq, nullptr, nullptr, nullptr);
		// Waits for running handlers and threads, so unmap does not pull the line from under them.
		synchronize_irq(irq);
		if (domain->ops->unmap)
			domain->ops->unmap(domain, irq);
		d->domain = nullptr;
		d->hwirq = 0;
		switch (domain->revmap_type) {
		case IRQ_DOMAIN_MAP_LINEAR:
			if (hwirq < domain->revmap_data.linear.size)
				domain->revmap_data.linear.revmap[hwirq] = 0;
			break;
		case IRQ_DOMAIN_MAP_TREE:
			mutex_lock(&revmap_trees_mutex);
			radix_tree_delete(&domain->revmap_data.tree, hwirq);
			mutex_unlock(&revmap_trees_mutex);
			break;
		default:
			break;
		}
	}
}

int irq_domain_associate_many(irq_domain *domain, unsigned irq_base, unsigned long hwirq_base, int count)
{
	if (count <= 0)
		return 0;
	for (int i = 0; i < count; i++) {
		unsigned irq = irq_base + (unsigned)i;
		irq_data *d = irq_get_irq_data(irq);
		if (WARN(!d, "error: irq_desc not allocated; irq=%i hwirq=0x%x\n", (int)irq, (unsigned)(hwirq_base + i)))
			return -EINVAL;
		if (WARN(d->domain, "error: irq_desc already associated; irq=%i hwirq=0x%x\n", (int)irq,
			 (unsigned)(hwirq_base + i)))
			return -EINVAL;
	}
	for (int i = 0; i < count; i++) {
		unsigned irq = irq_base + (unsigned)i;
		unsigned long hwirq = hwirq_base + (unsigned)i;
		irq_data *d = irq_get_irq_data(irq);
		// Set before the map callback, so that it can already read both from the line's irq_data.
		d->hwirq = (u32)hwirq;
		d->domain = domain;
		if (domain->ops->map) {
			int ret = domain->ops->map(domain, irq, hwirq);
			if (ret) {
				pr_err("irq: irq-%i==>hwirq-0x%lx mapping failed: %d\n", (int)irq, hwirq, ret);
				WARN_ON(1);
				// The failed line is reset by hand because its map did not succeed and unmap must
				// not run for it. The call below undoes the i lines before it: a failure at i = 2
				// undoes irq_base + 1, then irq_base.
				d->domain = nullptr;
				d->hwirq = 0;
				irq_domain_disassociate_many(domain, irq_base, i);
				return -EINVAL;
			}
		}
		switch (domain->revmap_type) {
		case IRQ_DOMAIN_MAP_LINEAR:
			if (hwirq < domain->revmap_data.linear.size)
				domain->revmap_data.linear.revmap[hwirq] = irq;
			break;
		case IRQ_DOMAIN_MAP_TREE:
			mutex_lock(&revmap_trees_mutex);
			radix_tree_insert(&domain->revmap_data.tree, hwirq, d);
			mutex_unlock(&revmap_trees_mutex);
			break;
		default:
			break;
		}
		// Opened to requests last, when map has run and the reverse entry is in place.
		irq_modify_status(irq, IRQ_NOREQUEST, 0);
	}
	return 0;
}

unsigned irq_create_direct_mapping(irq_domain *domain)
{
	if (!domain)
		domain = irq_default_domain;
	if (WARN_ON(!domain || domain->revmap_type != IRQ_DOMAIN_MAP_NOMAP))
		return 0;
	int virq = irq_alloc_descs(-1, 1, 1, 0);
	if (virq <= 0)
		return 0;
	unsigned irq = (unsigned)virq;
	// The search returns the lowest free line, so one at or above the limit means that none below
	// it is free.
	if (irq >= domain->revmap_data.nomap.max_irq) {
		pr_err("irq: ERROR: no free irqs available below %i maximum\n", (int)domain->revmap_data.nomap.max_irq);
		irq_free_desc(irq);
		return 0;
	}
	if (irq_domain_associate(domain, irq, irq)) {
		irq_free_desc(irq);
		return 0;
	}
	return irq;
}

unsigned irq_create_mapping(irq_domain *domain, unsigned long hwirq)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain) {
		pr_warn("irq: irq_create_mapping called for NULL domain, hwirq=%lx\n", hwirq);
		WARN_ON(1);
		return 0;
	}
	unsigned irq = irq_find_mapping(domain, hwirq);
	if (irq)
		return irq;
	// A legacy domain's lines are fixed, so nothing is allocated for it and even a 0 is final.
	if (domain->revmap_type == IRQ_DOMAIN_MAP_LEGACY)
		return irq_domain_legacy_revmap(domain, hwirq);

	// Tries to give the line the same number as its input: with 128 lines, hwirq 130 starts the
	// search at 2, and hwirq 256 at 1 instead of 0.
	unsigned hint = (unsigned)(hwirq % nr_irqs);
	if (!hint)
		hint = 1;
	int virq = irq_alloc_descs(-1, hint, 1, 0);
	// The search does not wrap round, so a second one from 1 covers the lines below the hint.
	if (virq <= 0)
		virq = irq_alloc_descs(-1, 1, 1, 0);
	if (virq <= 0)
		return 0;
	if (irq_domain_associate(domain, (unsigned)virq, hwirq)) {
		irq_free_desc((unsigned)virq);
		return 0;
	}
	return (unsigned)virq;
}

int irq_create_strict_mappings(irq_domain *domain, unsigned irq_base, unsigned long hwirq_base, int count)
{
	// Passing irq_base as both the line and the lower bound demands exactly this range; if one
	// line is taken, the call fails.
	int ret = irq_alloc_descs((int)irq_base, irq_base, (unsigned)count, 0);
	if (ret < 0)
		return ret;
	if (irq_domain_associate_many(domain, irq_base, hwirq_base, count)) {
		irq_free_descs(irq_base, (unsigned)count);
		return -EINVAL;
	}
	return 0;
}

void irq_dispose_mapping(unsigned irq)
{
	irq_data *d = irq_get_irq_data(irq);
	if (!irq || !d)
		return;
	irq_domain *domain = d->domain;
	if (WARN_ON(!domain))
		return;
	/* Legacy lines existed before the domain and stay. */
	if (domain->revmap_type == IRQ_DOMAIN_MAP_LEGACY)
		return;
	// Must precede the free: resetting a descriptor does not clear its domain, and a later
	// association would refuse the line as already associated.
	irq_domain_disassociate_many(domain, irq, 1);
	irq_free_desc(irq);
}

unsigned irq_create_of_mapping(device_node *controller, const u32 *intspec, unsigned intsize)
{
	// The default domain serves only a null controller; a controller that has no domain does not
	// fall back to it.
	irq_domain *domain = controller ? irq_find_host(controller) : irq_default_domain;
	if (!domain) {
		/* Controllers without a domain number their lines as the system does. */
		if (intsize > 0)
			return intspec[0];
		pr_warn("irq: no irq domain found for %s !\n", "<no-node>");
		return 0;
	}
	unsigned long hwirq;
	unsigned type = IRQ_TYPE_NONE;
	if (!domain->ops->xlate) {
		/* A specifier without cells names no input. */
		if (!intsize)
			return 0;
		hwirq = intspec[0];
	} else if (domain->ops->xlate(domain, controller, intspec, intsize, &hwirq, &type)) {
		return 0;
	}
	unsigned irq = irq_create_mapping(domain, hwirq);
	if (!irq)
		return 0;
	// Skips the chip when the specifier names no trigger or the line already has it, as when the
	// same input is mapped again.
	if (type != IRQ_TYPE_NONE && type != irqd_get_trigger_type(irq_get_irq_data(irq)))
		irq_set_irq_type(irq, type);
	return irq;
}

// Cells after the first are ignored, so a trigger type given there is lost.
int irq_domain_xlate_onecell(irq_domain *, device_node *, const u32 *intspec, unsigned intsize,
			     unsigned long *out_hwirq, unsigned *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

// Both cells are required: {5, 4} gives hwirq 5 and trigger type 4, while {5} is refused.
int irq_domain_xlate_twocell(irq_domain *, device_node *, const u32 *intspec, unsigned intsize,
			     unsigned long *out_hwirq, unsigned *out_type)
{
	if (WARN_ON(intsize < 2))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intspec[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

// The second cell is optional: {5} gives hwirq 5 with no trigger type, {5, 4} adds type 4.
int irq_domain_xlate_onetwocell(irq_domain *, device_node *, const u32 *intspec, unsigned intsize,
				unsigned long *out_hwirq, unsigned *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? intspec[1] : IRQ_TYPE_NONE;
	return 0;
}
