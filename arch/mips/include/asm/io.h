/*
 * Register access of the board: 32-bit (and byte) words through the uncached
 * direct map. Board code reads a register back after a write that must take
 * effect before it goes on.
 */
#pragma once

#include <qarno/types.h>
#include <asm/board.h>
#include <asm/sim.h>

/* The kernel segments: cached and uncached direct maps of the low 512 MB, then the mapped one. */
constexpr unsigned long KSEG0 = 0x80000000ul;
constexpr unsigned long KSEG1 = 0xa0000000ul;
constexpr unsigned long KSEG2 = 0xc0000000ul;
/* Physical addresses below this (512 MB) are reached through KSEG0 and KSEG1. */
constexpr unsigned long HIGHMEM_START = 0x20000000ul;

/* The uncached alias of a physical address below 512 MB. */
constexpr unsigned long KSEG1ADDR(unsigned long phys) { return (phys & (HIGHMEM_START - 1)) | KSEG1; }

#define IO_ACCESSORS(rd, wr, type, size)                                            \
	__attribute__((always_inline)) inline type rd(unsigned long addr)                 \
	{                                                                            \
		IO_READ_BODY(type, size)                                             \
	}                                                                            \
	__attribute__((always_inline)) inline void wr(type v, unsigned long addr)         \
	{                                                                            \
		IO_WRITE_BODY(type, size)                                            \
	}

#ifdef __mips__
#define IO_READ_BODY(type, size) return *(volatile type *)addr;
#define IO_WRITE_BODY(type, size) *(volatile type *)addr = v;
#else
#define IO_READ_BODY(type, size) return (type)sim_mmio_read(addr, size);
#define IO_WRITE_BODY(type, size) sim_mmio_write(addr, size, v);
#endif

IO_ACCESSORS(__raw_readb, __raw_writeb, u8, 1)
IO_ACCESSORS(__raw_readw, __raw_writew, u16, 2)
IO_ACCESSORS(__raw_readl, __raw_writel, u32, 4)

#undef IO_ACCESSORS
#undef IO_READ_BODY
#undef IO_WRITE_BODY

/* ISA-style ports: port p is the uncached byte at mips_io_port_base + p. */
__attribute__((always_inline)) inline void outb(u8 v, unsigned long port) { __raw_writeb(v, mips_io_port_base + port); }
__attribute__((always_inline)) inline void outw(u16 v, unsigned long port) { __raw_writew(v, mips_io_port_base + port); }
__attribute__((always_inline)) inline void outl(u32 v, unsigned long port) { __raw_writel(v, mips_io_port_base + port); }
__attribute__((always_inline)) inline u8 inb(unsigned long port) { return __raw_readb(mips_io_port_base + port); }
__attribute__((always_inline)) inline u16 inw(unsigned long port) { return __raw_readw(mips_io_port_base + port); }
__attribute__((always_inline)) inline u32 inl(unsigned long port) { return __raw_readl(mips_io_port_base + port); }
