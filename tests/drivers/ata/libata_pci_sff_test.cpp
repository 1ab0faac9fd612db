/*
 * PCI IDE host set-up on the model bus: the channels' register blocks
 * from BARs 0-3, the bus-master blocks from BAR 4 with the simplex check,
 * the fall-back to PIO when BAR 4 is absent, and the interrupt lines of
 * compatibility and native mode.
 */
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/irqdesc.h>
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include <qarno/pci_ids.h>
#include <asm/io.h>
#include <asm/pci.h>
#include "tests/drivers/pci/cfg_model.h"
#include "tests/drivers/pci/regs_model.h"
#include "tests/ktest/log_text.h"

namespace {

/* An IDE function at slot 1 in native mode: BARs 0-3 of 8/4/8/4 ports from io, 0x100 apart, BAR 4 of 16 when bmdma. */
pci_dev *ide_card(bool bmdma, u32 io)
{
	cfgm::reset();
	sim::pci_regs_clear();
	/* port cookies of the root bus are the board's port window */
	static pci_controller hose;
	hose.io_map_base = mips_io_port_base;
	cfgm::root()->sysdata = &hose;
	cfgm::fn &f = cfgm::make(PCI_DEVFN(1, 0), 0x8086, 0x7111, 0x01018f);
	const u32 sizes[5] = {8, 4, 8, 4, bmdma ? 16u : 0u};
	for (int i = 0; i < 5; i++) {
		if (!sizes[i])
			continue;
		cfgm::bar(f, i, sizes[i], true);
		cfgm::put(f, PCI_BASE_ADDRESS_0 + 4 * i, 4, io | 1);
		io += 0x100;
	}
	return cfgm::scan(PCI_DEVFN(1, 0));
}

ata_port_operations ops = {.inherits = &ata_bmdma_port_ops};
const ata_port_info info = {
	.flags = ATA_FLAG_SLAVE_POSS,
	.pio_mask = 0x1f,
	.mwdma_mask = 0x07,
	.udma_mask = 0x3f,
	.port_ops = &ops,
};

void keep_simplex(regs::model *m, unsigned long, u32, u32) { m->at(0) |= 0x80u << 16; }

} // namespace

KTEST(libata_pci_sff, channels_from_bars_and_pio_without_bar4)
{
	pci_dev *pdev = ide_card(false, 0x1000);
	KT_ASSERT_NOT_NULL(pdev);
	const ata_port_info *ppi[] = {&info, nullptr};
	ata_host *host = nullptr;
	u64 mark = ring_mark();
	KT_ASSERT_EQ(ata_pci_bmdma_prepare_host(pdev, ppi, &host), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "BMDMA: BAR4 is zero, falling back to PIO"));
	for (unsigned i = 0; i < 2; i++) {
		ata_port *ap = host->ports[i];
		KT_EXPECT_EQ(ap->mwdma_mask, 0ul);
		KT_EXPECT_EQ(ap->udma_mask, 0ul);
		KT_EXPECT_EQ(ap->pio_mask, 0x1ful);
		KT_EXPECT_NULL(ap->ioaddr.bmdma_addr);
		KT_EXPECT_TRUE(ap->ioaddr.status_addr == static_cast<char *>(ap->ioaddr.cmd_addr) + 7);
		KT_EXPECT_TRUE(ap->ioaddr.ctl_addr == static_cast<char *>(host->iomap[2 * i + 1]) + 2);
		KT_EXPECT_TRUE(ap->ioaddr.altstatus_addr == ap->ioaddr.ctl_addr);
	}
	KT_EXPECT_STREQ(host->ports[0]->link.eh_info.desc, "cmd 0x1000 ctl 0x1100");
	KT_EXPECT_STREQ(host->ports[1]->link.eh_info.desc, "cmd 0x1200 ctl 0x1300");
	devres_release_all(&pdev->dev);
}

KTEST(libata_pci_sff, bmdma_blocks_and_simplex)
{
	pci_dev *pdev = ide_card(true, 0x2000);
	KT_ASSERT_NOT_NULL(pdev);
	regs::model bm;
	regs::attach(bm, 0x2400, 16, true);
	bm.at(0) = 0x80u << 16; /* channel 0 status: simplex */
	const ata_port_info *ppi[] = {&info, nullptr};
	ata_host *host = nullptr;
	KT_ASSERT_EQ(ata_pci_bmdma_prepare_host(pdev, ppi, &host), 0);
	KT_EXPECT_TRUE(host->flags & ATA_HOST_SIMPLEX);
	KT_EXPECT_EQ(host->ports[0]->udma_mask, 0x3ful);
	KT_EXPECT_TRUE(host->ports[1]->ioaddr.bmdma_addr == static_cast<char *>(host->ports[0]->ioaddr.bmdma_addr) + 8);
	KT_EXPECT_STREQ(host->ports[1]->link.eh_info.desc, "cmd 0x2200 ctl 0x2300 bmdma 0x2408");
	/* the status goes back masked with 0x60; a controller that keeps bit 7 cannot leave simplex mode */
	bm.nlog = 0;
	bm.at(0) = (0x80u | 0x20u) << 16;
	bm.react = keep_simplex;
	KT_EXPECT_EQ(ata_pci_bmdma_clear_simplex(pdev), -EOPNOTSUPP);
	KT_ASSERT_EQ(bm.nlog, 1u);
	KT_EXPECT_EQ(bm.log[0].off, 2u);
	KT_EXPECT_EQ(bm.log[0].value, 0x20u);
	bm.react = nullptr;
	KT_EXPECT_EQ(ata_pci_bmdma_clear_simplex(pdev), 0);
	devres_release_all(&pdev->dev);
	sim::pci_regs_clear();
}

namespace {
irqreturn_t not_ours(int, void *) { return IRQ_NONE; }
int holder;
} // namespace

/*
 * Each line a test driver already holds alone: activation fails on it,
 * which shows the line it asked for, and what it took before is given back.
 */
KTEST(libata_pci_sff, interrupt_lines_by_channel_mode)
{
	constexpr unsigned FN_IRQ = 20;
	struct row {
		u32 class_code;
		unsigned taken;
		const char *desc0, *desc1;
	} rows[] = {
		/* compatibility mode, both channels or one of them: 14 and 15 */
		{0x01018a, 15, "cmd 0x4000 ctl 0x4100 irq 14", "cmd 0x4200 ctl 0x4300"},
		{0x010181, 15, "cmd 0x5000 ctl 0x5100 irq 14", "cmd 0x5200 ctl 0x5300"},
		{0x01018a, 14, "cmd 0x6000 ctl 0x6100", "cmd 0x6200 ctl 0x6300"},
		/* native mode, or not an IDE function at all: the function's own line */
		{0x01018f, FN_IRQ, "cmd 0x7000 ctl 0x7100", "cmd 0x7200 ctl 0x7300"},
		{0x010400, FN_IRQ, "cmd 0x8000 ctl 0x8100", "cmd 0x8200 ctl 0x8300"},
	};
	const unsigned lines[] = {14, 15, FN_IRQ};
	u32 io = 0x4000;
	for (const row &r : rows) {
		pci_dev *pdev = ide_card(false, io);
		io += 0x1000;
		KT_ASSERT_NOT_NULL(pdev);
		const ata_port_info *ppi[] = {&info, nullptr};
		ata_host *host = nullptr;
		KT_ASSERT_EQ(ata_pci_sff_prepare_host(pdev, ppi, &host), 0);
		pdev->class_code = r.class_code;
		pdev->irq = FN_IRQ;
		for (unsigned line : lines)
			KT_ASSERT_NULL(irq_to_desc(line)->action);
		KT_ASSERT_EQ(request_irq(r.taken, not_ours, 0, "holder", &holder), 0);
		KT_EXPECT_EQ(ata_pci_sff_activate_host(host, ata_sff_interrupt, nullptr), -EBUSY);
		KT_EXPECT_STREQ(host->ports[0]->link.eh_info.desc, r.desc0);
		KT_EXPECT_STREQ(host->ports[1]->link.eh_info.desc, r.desc1);
		free_irq(r.taken, &holder);
		for (unsigned line : lines)
			KT_EXPECT_NULL(irq_to_desc(line)->action);
		devres_release_all(&pdev->dev);
	}
}
