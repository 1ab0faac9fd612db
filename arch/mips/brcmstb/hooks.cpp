/*
 * Board hooks with nothing to do on this chip: the bus-error set-up, the
 * memory-to-memory DMA engine it lacks, and the module loader's section
 * hook, which only passes on what a module asked for.
 */
#include <qarno/init.h>
#include <asm/brcmstb.h>

void bus_error_init() {}

int brcm_mem_dma_prepare_transfer(void *) { return -1; }
void brcm_mem_dma_start_transfer(void *) {}
int brcm_mem_dma_complete_transfer(void *) { return -1; }
int brcm_mem_dma_simple_transfer(unsigned long, unsigned long, unsigned long) { return -1; }
int brcm_mem_dma_transfer(void *) { return -1; }

namespace {

constinit const brcm_mem_dma_ops mem_dma_ops = {
	.prepare = brcm_mem_dma_prepare_transfer,
	.start = brcm_mem_dma_start_transfer,
	.complete = brcm_mem_dma_complete_transfer,
};

} // namespace

static int __init brcm_mem_dma_init()
{
	brcm_pm_set_dram_encoder(&mem_dma_ops);
	return 0;
}
late_initcall(brcm_mem_dma_init, 001);

int (*module_frob_sections)(elf32_hdr *hdr, elf32_shdr *sechdrs, char *secstrings, module *mod);

int module_frob_arch_sections(elf32_hdr *hdr, elf32_shdr *sechdrs, char *secstrings, module *mod)
{
	if (!module_frob_sections)
		return 0;
	int r = module_frob_sections(hdr, sechdrs, secstrings, mod);
	return r <= 0 ? r : 0;
}
