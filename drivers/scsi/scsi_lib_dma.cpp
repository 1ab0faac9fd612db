/*
 * Helpers of adapter drivers: mapping a command's data table for DMA, and
 * reaching one byte of it through a temporary kernel mapping.
 */
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/uaccess.h>
#include <asm/page.h>
#include <qarno/bug.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>

// Maps a command's scatter list for DMA, undoes that, and gives code running with interrupts off a
// pointer to one byte of such a list. A command without data maps to 0 segments, and a failed
// mapping becomes -ENOMEM, so callers test for a negative result.
int scsi_dma_map(scsi_cmnd *cmd)
{
	int nseg = scsi_sg_count(cmd);
	if (!nseg)
		return 0;
	BUG_ON(cmd->sc_data_direction == DMA_NONE);
	device *dev = cmd->device->host->dma_dev;
	nseg = dma_map_sg(dev, scsi_sglist(cmd), nseg, cmd->sc_data_direction);
	return nseg ? nseg : -ENOMEM;
}
EXPORT_SYMBOL(scsi_dma_map);

void scsi_dma_unmap(scsi_cmnd *cmd)
{
	if (!scsi_sg_count(cmd))
		return;
	// The DMA API wants the entry count that was given to dma_map_sg, not the possibly smaller one
	// it returned.
	dma_unmap_sg(cmd->device->host->dma_dev, scsi_sglist(cmd), scsi_sg_count(cmd), cmd->sc_data_direction);
}
EXPORT_SYMBOL(scsi_dma_unmap);

void *scsi_kmap_atomic_sg(scatterlist *sgl, int sg_count, size_t *offset, size_t *len)
{
	WARN_ON(!irqs_disabled());
	size_t sg_len = 0, len_complete = 0;
	scatterlist *sg = sgl;
	int i;
	for (i = 0; i < sg_count; i++, sg = sg_next(sg)) {
		len_complete = sg_len;
		sg_len += sg->length;
		if (sg_len > *offset)
			break;
	}
	if (i >= sg_count) {
		printk(KERN_ERR "%s: Bytes in sg: %zu, requested offset %zu, elements %d\n", "scsi_kmap_atomic_sg",
		       sg_len, *offset, sg_count);
		WARN_ON(1);
		return nullptr;
	}
	/* The offset inside the entry, then inside the page that holds it. */
	*offset = *offset - len_complete + sg->offset;
	// With 4 KiB pages, two 4096-byte entries, the second at offset 512, and *offset 5000: 5000 -
	// 4096 + 512 = 1416, and *len is cut to at most 2680.
	page *pg = pfn_to_page(page_to_pfn(sg_page(sg)) + (*offset >> PAGE_SHIFT));
	*offset &= ~PAGE_MASK;
	if (*len > PAGE_SIZE - *offset)
		*len = PAGE_SIZE - *offset;
	// Balanced by scsi_kunmap_atomic_sg; the null return above leaves page faults enabled and must
	// not be unmapped.
	pagefault_disable();
	return static_cast<char *>(page_address(pg)) + *offset;
}
EXPORT_SYMBOL(scsi_kmap_atomic_sg);

void scsi_kunmap_atomic_sg(void *) { pagefault_enable(); }
EXPORT_SYMBOL(scsi_kunmap_atomic_sg);
