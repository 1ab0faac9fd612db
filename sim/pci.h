/*
 * The board's PCI 2.3 bridge and the functions behind it.
 *
 * Bridge registers (physical 0x10000200-0x1000026f): words that keep what
 * is written, except the memory-side window register 0x14, whose sizing
 * write reads back the window of BRIDGE_WINDOW_MB. Configuration index and
 * data at physical 0xf0600004/8: the index selects function (bits 8-10),
 * slot (11-15) and dword (2-7) of bus 0; the data register reads the
 * function's dword, all ones where no function answers.
 *
 * Functions are models of their configuration space: registers that
 * read only, that keep what is written, BARs that keep only the address
 * bits of their size, and type-1 bridges that forward configuration
 * cycles to the buses from their secondary to their subordinate number,
 * as the hardware does. pci_config_read/write make such cycles directly,
 * for tests that put a root bus of their own over the model.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

constexpr unsigned long BRIDGE_WINDOW_MB = 256;

/* Power-on: the board's functions (pci_board_functions), bridge registers 0. */
void pci_reset();
/* A type-0 header of 64 bytes: IDs, class code (24 bits), interrupt pin; the rest 0. */
void pci_make_header(u8 h[64], u16 vendor, u16 device, u32 class_code, u8 pin);
/* Drops every function: for a test that builds its own tree. */
void pci_clear();

/*
 * A function's BAR: its size (a power of two), its type bits
 * (PCI_BASE_ADDRESS_*), or a register that does not size. The upper half
 * of a 64-bit BAR has size 0 and, in flags, the bits it keeps (0: all, a
 * size below 4 GB); its initial value comes from the header.
 */
struct pci_bar_model {
	u32 size; /* 0: not implemented (reads 0) */
	u32 flags; /* the low bits that read back: space, memory type, prefetchable */
	bool plain; /* reads flags whatever is written: does not size */
};

/*
 * Adds a function below parent (a bridge's handle, or -1 for bus 0's
 * segment) at devfn, with its first 64 bytes of header (vendor, class,
 * header type, pin, ...) as given. BARs: six for type 0 (a 64-bit one
 * takes two entries, the second of size 0), two for type 1; rom_size 0:
 * no expansion ROM. The handle, or -1 when the table is full.
 */
int pci_add_function(int parent, unsigned devfn, const u8 header[64], const pci_bar_model bars[6], u32 rom_size);
/* The function answers the vendor dword with the retry value for ms of virtual time. */
void pci_set_retry(int handle, unsigned ms);
u8 *pci_function_config(int handle); /* its 256 bytes, to look at */

/* Configuration cycles from the root: 0, or -1 where nothing answers (reads give all ones). */
u32 pci_config_read(unsigned bus, unsigned devfn, unsigned where, unsigned size);
void pci_config_write(unsigned bus, unsigned devfn, unsigned where, unsigned size, u32 value);
/* Every index and data access of the board bridge since reset. */
unsigned pci_index_writes();

/*
 * Registers behind a function's BARs, as a test models them: a model
 * claims a range of physical memory in the PCI memory windows (0x40000000-
 * 0x4fffffff, 0xd0000000-0xefffffff) or of ports in the board's port
 * window (0x400-0x83ff). Elsewhere in the windows reads give all ones and
 * writes are dropped, as on a bus where nothing answers.
 */
struct pci_regs_model {
	bool io;
	unsigned long base, size; /* a port number, or a physical address */
	u32 (*read)(pci_regs_model *m, unsigned long offset, unsigned size);
	void (*write)(pci_regs_model *m, unsigned long offset, unsigned size, u32 value);
};
void pci_regs_attach(pci_regs_model *m);
/* Drops every model: the windows answer nothing again. */
void pci_regs_clear();

} // namespace sim
