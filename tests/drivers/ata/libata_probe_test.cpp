/*
 * The synchronous bus probe of drivers without an error handler, command
 * deferral and the ATAPI DMA rule, and the rate limiter of messages.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include "tests/drivers/ata/ata_fixture.h"
#include "tests/drivers/ata/sim_ata.h"
#include "tests/ktest/log_text.h"

namespace {

const char *since(u64 mark)
{
	size_t n;
	return ring_text_since(mark, &n);
}

unsigned count_of(const char *text, const char *what)
{
	unsigned n = 0;
	for (const char *p = strstr(text, what); p; p = strstr(p + 1, what))
		n++;
	return n;
}

} // namespace

KTEST(libata_probe, probe_without_error_handler_thaws_port)
{
	sim::ata_model_config c = {};
	c.lba48 = true;
	/* the rig's registration ran the probe once already; probing again gives the same */
	simata::rig r(c, ATA_FLAG_SATA, &simata::old_ops);
	KT_EXPECT_EQ(r.dev0()->xfer_mode, XFER_UDMA_6);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ata_port_probe(r.ap), 0);
	KT_EXPECT_EQ(r.dev0()->class_, (unsigned)ATA_DEV_ATA);
	KT_EXPECT_EQ(r.dev0()->xfer_mode, XFER_UDMA_6);
	KT_EXPECT_EQ(r.ap->cbl, (unsigned)ATA_CBL_SATA);
	KT_EXPECT_TRUE(strstr(since(mark), "configured for UDMA/133\n") != nullptr);
	/* without an error handler, internal commands take tag 0 */
	KT_EXPECT_EQ(r.ap->qc_allocated, 0ul);
}

KTEST(libata_probe, identify_failing_three_times_disables)
{
	sim::ata_model_config c = {};
	c.lba48 = true;
	simata::rig r(c, ATA_FLAG_SATA, &simata::old_ops);
	simata::heartbeat hb; /* the third IDENTIFY gets 30 s */
	r.m->hold_opcode = ATA_CMD_ID_ATA;
	r.m->n_cmds = 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ata_port_probe(r.ap), -ENODEV);
	const char *log = since(mark);
	KT_EXPECT_EQ(ata_model_count(r.m, ATA_CMD_ID_ATA), 3u);
	KT_EXPECT_EQ(count_of(log, "failed to IDENTIFY (I/O error, err_mask=0x4)\n"), 3u);
	/* one speed-down of link and PIO, before the last try */
	KT_EXPECT_EQ(count_of(log, "limiting SATA link speed to 1.5 Gbps\n"), 1u);
	KT_EXPECT_EQ(count_of(log, "limiting speed to"), 1u);
	KT_EXPECT_FALSE(ata_dev_enabled(r.dev0()));
}

KTEST(libata_probe, defer_and_atapi_dma)
{
	ata_fixture f;
	ata_queued_cmd *qc = &f.ap->qcmd[3];
	qc->ap = f.ap;
	qc->dev = f.dev;
	qc->tag = 3;
	struct {
		unsigned active_tag;
		u32 sactive;
		u8 prot;
		int defer;
	} cases[] = {
		{ATA_TAG_POISON, 0, ATA_PROT_NCQ, 0},
		{ATA_TAG_POISON, 0x10, ATA_PROT_NCQ, 0},
		{5, 0, ATA_PROT_NCQ, ATA_DEFER_LINK},
		{ATA_TAG_POISON, 0x10, ATA_PROT_DMA, ATA_DEFER_LINK},
		{5, 0, ATA_PROT_DMA, ATA_DEFER_LINK},
		{ATA_TAG_POISON, 0, ATA_PROT_PIO, 0},
	};
	for (auto &c : cases) {
		f.link->active_tag = c.active_tag;
		f.link->sactive = c.sactive;
		qc->tf.protocol = c.prot;
		KT_EXPECT_EQ(ata_std_qc_defer(qc), c.defer);
	}

	/* ATAPI DMA only for multiples of 16 bytes, unless the device is known to cope */
	qc->nbytes = 18;
	KT_EXPECT_EQ(atapi_check_dma(qc), 1);
	f.dev->horkage = ATA_HORKAGE_ATAPI_MOD16_DMA;
	KT_EXPECT_EQ(atapi_check_dma(qc), 0);
	f.dev->horkage = 0;
	qc->nbytes = 32;
	KT_EXPECT_EQ(atapi_check_dma(qc), 0);
}

KTEST(libata_probe, ratelimit)
{
	msleep(250);
	KT_EXPECT_TRUE(ata_ratelimit());
	KT_EXPECT_FALSE(ata_ratelimit());
	msleep(250);
	KT_EXPECT_TRUE(ata_ratelimit());
}
