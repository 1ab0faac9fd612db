/* Fix-ups of PCI chips that need them, run by phase at fixed points of a function's life. */
#pragma once

#include <qarno/pci.h>

enum pci_fixup_pass {
	pci_fixup_early_pass,
	pci_fixup_header_pass,
	pci_fixup_final_pass,
	pci_fixup_enable_pass,
	pci_fixup_resume_pass,
	pci_fixup_suspend_pass,
	pci_fixup_resume_early_pass,
};

/* One entry: vendor, device (0xffff any), class after the shift (0xffffffff any), the hook. */
struct pci_fixup {
	u16 vendor, device;
	u32 class_code;
	unsigned int class_shift;
	void (*hook)(pci_dev *dev);
};
constexpr u16 FIXUP_ANY = 0xffff;
constexpr u32 FIXUP_ANY_CLASS = 0xffffffff;

void pci_fixup_device(pci_fixup_pass pass, pci_dev *dev);
/* The number of entries of a phase's table (for its tests). */
size_t pci_fixup_count(pci_fixup_pass pass);
/* Whether the final phase runs yet (set by the start-up step that also settles the cache line size). */
extern bool pci_apply_fixup_final_quirks;
/* That step: the final phase for every function, then the common cache line size (once, if still 0). */
void pci_final_fixups_all();
/* Chipset transfer problems that peer-to-peer drivers consult. */
extern unsigned int pci_pci_problems;
#define PCIPCI_FAIL 0x01     /* direct PCI-to-PCI transfers fail */
#define PCIPCI_TRITON 0x02
#define PCIPCI_NATOMA 0x04
#define PCIPCI_VIAETBF 0x08
#define PCIPCI_VSFX 0x10
#define PCIPCI_ALIMAGIK 0x20
#define PCIAGP_FAIL 0x40     /* PCI-to-AGP transfers fail */
extern int isa_dma_bridge_buggy;

/* The reset of the function's own kind: the first matching entry's result, else -ENOTTY. */
int pci_dev_specific_reset(pci_dev *dev, int probe);
/* The function whose DMA this one's stands for, with a reference. */
pci_dev *pci_get_dma_source(pci_dev *dev);
int pci_dev_specific_acs_enabled(pci_dev *dev, u16 acs_flags);
/* Claims [base, base + size - 1] (base aligned down) as I/O resource pos of the function. */
void quirk_io_region(pci_dev *dev, int port, unsigned int size, int pos, const char *name);
