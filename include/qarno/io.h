/*
 * Device register access through I/O cookies. Port and memory I/O are both
 * plain memory accesses here: a port becomes a kernel virtual address when
 * it is mapped, so a cookie is always a kernel address and the accessors
 * never tell the two apart. No accessor adds a barrier.
 */
#pragma once

#include <qarno/ioport.h>
#include <qarno/types.h>

struct device;
struct resource;

unsigned int ioread8(const void *addr);
unsigned int ioread16(const void *addr);
unsigned int ioread16be(const void *addr);
unsigned int ioread32(const void *addr);
unsigned int ioread32be(const void *addr);
void iowrite8(u8 value, void *addr);
void iowrite16(u16 value, void *addr);
void iowrite16be(u16 value, void *addr);
void iowrite32(u32 value, void *addr);
void iowrite32be(u32 value, void *addr);

/* count transfers between one register and consecutive elements, unswapped; count <= 0 moves nothing. */
void ioread8_rep(const void *addr, void *dst, long count);
void ioread16_rep(const void *addr, void *dst, long count);
void ioread32_rep(const void *addr, void *dst, long count);
void iowrite8_rep(void *addr, const void *src, long count);
void iowrite16_rep(void *addr, const void *src, long count);
void iowrite32_rep(void *addr, const void *src, long count);

/* count words stored one at a time to ascending addresses (a 64-bit word as two 32-bit stores). */
void __iowrite32_copy(void *to, const void *from, size_t count);
void __iowrite64_copy(void *to, const void *from, size_t count);

/* The cookie of a port below 0x10000, else null. */
void *ioport_map(unsigned long port, unsigned int nr);
void ioport_unmap(void *addr);

/* Managed mappings, undone when the device's managed resources are released. */
void *devm_ioremap(device *dev, resource_size_t offset, unsigned long size);
void *devm_ioremap_nocache(device *dev, resource_size_t offset, unsigned long size);
void devm_iounmap(device *dev, void *addr);
/* A cookie, or an error pointer: -EINVAL not memory, -EBUSY region taken, -ENOMEM no mapping. */
void *devm_ioremap_resource(device *dev, resource *res);
/* As devm_ioremap_resource with null for every error. */
void *devm_request_and_ioremap(device *dev, resource *res);
void *devm_ioport_map(device *dev, unsigned long port, unsigned int nr);
void devm_ioport_unmap(device *dev, void *addr);
