/*
 * Ranges of the I/O-memory and I/O-port trees. Only the fields the
 * formatter's resource printers read exist so far; the tree itself (parent,
 * sibling and child links, request and release) is later work.
 */
#pragma once

#include <qarno/types.h>

typedef u32 resource_size_t;

struct resource {
	resource_size_t start; /* first address, inclusive */
	resource_size_t end; /* last address, inclusive */
	const char *name;
	unsigned long flags; /* IORESOURCE_* */
};

/* Type bits: exactly one is set in a typed resource. */
#define IORESOURCE_IO 0x00000100ul
#define IORESOURCE_MEM 0x00000200ul
#define IORESOURCE_IRQ 0x00000400ul
#define IORESOURCE_DMA 0x00000800ul
#define IORESOURCE_BUS 0x00001000ul

#define IORESOURCE_PREFETCH 0x00002000ul
#define IORESOURCE_MEM_64 0x00100000ul
#define IORESOURCE_WINDOW 0x00200000ul /* forwarded by a bridge */
#define IORESOURCE_DISABLED 0x10000000ul
#define IORESOURCE_BUSY 0x80000000ul /* claimed: a driver's, or RAM */

/* The root of the I/O-memory tree. */
extern resource iomem_resource;
/* Inserts res under parent when it fits without overlap: 0, or -16 (busy). */
int request_resource(resource *parent, resource *res);
/* Inserts res under parent, adopting the existing children it covers: 0 or a negative error. */
int insert_resource(resource *parent, resource *res);
