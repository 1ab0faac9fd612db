/*
 * Interrupt domains: a controller's own numbers for its inputs (hardware
 * numbers) translated to line numbers (kernel/irq/irqdomain.cpp). Four
 * kinds of reverse map: legacy (a fixed block of existing lines), linear
 * (an array by hardware number), tree (a radix tree for sparse numbers)
 * and no-map (the hardware number is the line number). There is no
 * description tree: a controller node is an opaque pointer.
 *
 * Locks: [M] irq_domain_mutex (the list, registration, the legacy claim);
 * [T] revmap_trees_mutex (tree insertions and deletions; lookups take
 * none); [I] set at registration. Registration and mapping may sleep;
 * irq_find_mapping on linear, legacy and no-map domains takes no lock.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/radix-tree.h>
#include <qarno/types.h>

struct device_node;
struct irq_domain;

/* Kinds of reverse map (irq_domain.revmap_type). */
constexpr u32 IRQ_DOMAIN_MAP_LEGACY = 0;
constexpr u32 IRQ_DOMAIN_MAP_NOMAP = 1;
constexpr u32 IRQ_DOMAIN_MAP_LINEAR = 2;
constexpr u32 IRQ_DOMAIN_MAP_TREE = 3;

/* A controller driver's operations; any slot may be null. Process context. */
struct irq_domain_ops {
	/* Nonzero when d serves node; null: d matches when its of_node is node (not null). */
	int (*match)(irq_domain *d, device_node *node);
	/* Configures line irq for hardware number hw (chip, handler, settings); 0 or an error. */
	int (*map)(irq_domain *d, unsigned irq, unsigned long hw);
	/* Undoes map. */
	void (*unmap)(irq_domain *d, unsigned irq);
	/* Translates a specifier of intsize cells; 0 or an error. */
	int (*xlate)(irq_domain *d, device_node *node, const u32 *intspec, unsigned intsize,
		     unsigned long *out_hwirq, unsigned *out_type);
};

struct irq_domain {
	list_head link;  /* [M] in irq_domain_list, newest first */
	u32 revmap_type; /* [I] IRQ_DOMAIN_MAP_* */
	union {
		struct {
			u32 size;
			u32 first_irq;
			u32 first_hwirq;
		} legacy;
		struct {
			u32 size;
			u32 *revmap; /* line of each hardware number; 0 unmapped */
		} linear;
		struct {
			u32 max_irq; /* lines at or above cannot be used */
		} nomap;
		radix_tree_root tree; /* [T] hardware number -> the line's irq_data */
	} revmap_data;
	const irq_domain_ops *ops; /* [I] */
	void *host_data;           /* [I] the controller driver's */
	device_node *of_node;      /* [I] or null */
};
static_assert(sizeof(irq_domain) == 36 && __builtin_offsetof(irq_domain, ops) == 24);

/* Translations (0, or -EINVAL with a warning for too few cells). */
/* Hardware number = cell 0, no trigger type. */
int irq_domain_xlate_onecell(irq_domain *d, device_node *node, const u32 *intspec, unsigned intsize,
			     unsigned long *out_hwirq, unsigned *out_type);
/* Hardware number = cell 0, trigger type = cell 1 & 0xf. */
int irq_domain_xlate_twocell(irq_domain *d, device_node *node, const u32 *intspec, unsigned intsize,
			     unsigned long *out_hwirq, unsigned *out_type);
/* Hardware number = cell 0, trigger type = cell 1 as given when there is one. */
int irq_domain_xlate_onetwocell(irq_domain *d, device_node *node, const u32 *intspec, unsigned intsize,
				unsigned long *out_hwirq, unsigned *out_type);
/* Only xlate = irq_domain_xlate_onetwocell. */
extern const irq_domain_ops irq_domain_simple_ops;

extern list_head irq_domain_list;
extern irq_domain *irq_default_domain;

/* Registration: the new domain, linked at the head of the list; null on failure. */
irq_domain *irq_domain_add_linear(device_node *node, unsigned size, const irq_domain_ops *ops, void *host_data);
/* Claims lines first_irq.. (existing, in no domain) for hardware numbers first_hwirq.. and maps them. */
irq_domain *irq_domain_add_legacy(device_node *node, unsigned size, unsigned first_irq, unsigned long first_hwirq,
				  const irq_domain_ops *ops, void *host_data);
irq_domain *irq_domain_add_tree(device_node *node, const irq_domain_ops *ops, void *host_data);
/* max_irq 0: no limit. */
irq_domain *irq_domain_add_nomap(device_node *node, unsigned max_irq, const irq_domain_ops *ops, void *host_data);
/* Legacy at first_irq (> 0) from hardware number 0, else linear of size. */
irq_domain *irq_domain_add_simple(device_node *node, unsigned size, unsigned first_irq, const irq_domain_ops *ops,
				  void *host_data);
/* Unlinks and frees the domain; its lines are left as they are. */
void irq_domain_remove(irq_domain *domain);
void irq_set_default_host(irq_domain *domain);
/* The newest domain serving node, or null. */
irq_domain *irq_find_host(device_node *node);

/* The line of hwirq (null domain: the default one), or 0. */
unsigned irq_find_mapping(irq_domain *domain, unsigned long hwirq);
/* A linear domain's entry; fatal on any other kind. */
unsigned irq_linear_revmap(irq_domain *domain, unsigned long hwirq);
/* The existing or a new line for hwirq; 0 on failure. */
unsigned irq_create_mapping(irq_domain *domain, unsigned long hwirq);
/* A new line mapped onto itself in a no-map domain; 0 on failure. */
unsigned irq_create_direct_mapping(irq_domain *domain);
/* Allocates exactly irq_base.. and maps them onto hwirq_base..; 0 or an error. */
int irq_create_strict_mappings(irq_domain *domain, unsigned irq_base, unsigned long hwirq_base, int count);
/* Gives lines irq_base.. the hardware numbers hwirq_base.. and maps them; 0 or -EINVAL (nothing kept). */
int irq_domain_associate_many(irq_domain *domain, unsigned irq_base, unsigned long hwirq_base, int count);
inline int irq_domain_associate(irq_domain *domain, unsigned irq, unsigned long hwirq)
{
	return irq_domain_associate_many(domain, irq, hwirq, 1);
}
/* Unmaps lines irq_base.. (highest first), leaving them without chip or handler. */
void irq_domain_disassociate_many(irq_domain *domain, unsigned irq_base, int count);
/* Unmaps a line and frees its number; legacy lines stay. */
void irq_dispose_mapping(unsigned irq);
/* The line of a controller specifier of count cells; 0 on failure. */
unsigned irq_create_of_mapping(device_node *node, const u32 *intspec, unsigned count);
