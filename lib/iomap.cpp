/*
 * I/O accessors on cookies. A cookie is a kernel virtual address, for ports
 * too, so every accessor is one load or store of the given width.
 */
#include <qarno/io.h>
#include <asm/board.h>
#include <asm/io.h>

namespace {

unsigned long addr_of(const void *p) { return (unsigned long)p; }

} // namespace

unsigned int ioread8(const void *addr) { return __raw_readb(addr_of(addr)); }
unsigned int ioread16(const void *addr) { return __raw_readw(addr_of(addr)); }
unsigned int ioread16be(const void *addr) { return __builtin_bswap16(__raw_readw(addr_of(addr))); }
unsigned int ioread32(const void *addr) { return __raw_readl(addr_of(addr)); }
unsigned int ioread32be(const void *addr) { return __builtin_bswap32(__raw_readl(addr_of(addr))); }
void iowrite8(u8 value, void *addr) { __raw_writeb(value, addr_of(addr)); }
void iowrite16(u16 value, void *addr) { __raw_writew(value, addr_of(addr)); }
void iowrite16be(u16 value, void *addr) { __raw_writew(__builtin_bswap16(value), addr_of(addr)); }
void iowrite32(u32 value, void *addr) { __raw_writel(value, addr_of(addr)); }
void iowrite32be(u32 value, void *addr) { __raw_writel(__builtin_bswap32(value), addr_of(addr)); }

void ioread8_rep(const void *addr, void *dst, long count)
{
	for (u8 *d = static_cast<u8 *>(dst); count > 0; count--)
		*d++ = __raw_readb(addr_of(addr));
}
void ioread16_rep(const void *addr, void *dst, long count)
{
	for (u16 *d = static_cast<u16 *>(dst); count > 0; count--)
		*d++ = __raw_readw(addr_of(addr));
}
void ioread32_rep(const void *addr, void *dst, long count)
{
	for (u32 *d = static_cast<u32 *>(dst); count > 0; count--)
		*d++ = __raw_readl(addr_of(addr));
}
void iowrite8_rep(void *addr, const void *src, long count)
{
	for (const u8 *s = static_cast<const u8 *>(src); count > 0; count--)
		__raw_writeb(*s++, addr_of(addr));
}
void iowrite16_rep(void *addr, const void *src, long count)
{
	for (const u16 *s = static_cast<const u16 *>(src); count > 0; count--)
		__raw_writew(*s++, addr_of(addr));
}
void iowrite32_rep(void *addr, const void *src, long count)
{
	for (const u32 *s = static_cast<const u32 *>(src); count > 0; count--)
		__raw_writel(*s++, addr_of(addr));
}

void __iowrite32_copy(void *to, const void *from, size_t count)
{
	const u32 *s = static_cast<const u32 *>(from);
	for (size_t i = 0; i < count; i++)
		__raw_writel(s[i], addr_of(to) + 4 * i);
}

void __iowrite64_copy(void *to, const void *from, size_t count) { __iowrite32_copy(to, from, 2 * count); }

void *ioport_map(unsigned long port, unsigned int)
{
	if (port > 0xffff)
		return nullptr;
	return (void *)(mips_io_port_base + port);
}

void ioport_unmap(void *) {}
