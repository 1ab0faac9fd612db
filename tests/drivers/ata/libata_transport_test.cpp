/*
 * The transport objects of a registered port as user space reads them
 * under /sys/class/ata_port, ata_link and ata_device, byte for byte.
 */
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include "tests/drivers/ata/sim_ata.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

namespace {

// obj is a printf format that takes id, so "link%d" with id 3 names link3. The returned text lives
// in a static buffer that the next call overwrites, so a caller must finish with one result before
// it asks for another. A failed read gives "(error)", which stays distinct from an attribute that
// reads as empty.
const char *read_attr(const char *cls, const char *obj, int id, const char *name)
{
	static char path[128], text[2048];
	char o[32];
	snprintf(o, sizeof(o), obj, id);
	snprintf(path, sizeof(path), "/sys/class/%s/%s/%s", cls, o, name);
	long n = sysfst::read_file(path, text, sizeof(text) - 1);
	text[n < 0 ? 0 : n] = '\0';
	return n < 0 ? "(error)" : text;
}

} // namespace

KTEST(libata_transport, attribute_texts)
{
	sysfst::mounted sys;
	KT_ASSERT_EQ(sys.err, 0);
	sim::ata_model_config c = {};
	c.lba48 = true;
	simata::rig r(c);
	KT_ASSERT_EQ(r.bring_up(), 0);
	ata_device *dev = r.dev0();
	// The read gets a copy, so whatever it stores through the pointer leaves dev->class_ alone.
	unsigned cls = dev->class_;
	KT_ASSERT_EQ(ata_dev_read_id(dev, &cls, 0, dev->id), 0);
	int id = r.ap->print_id;

	KT_EXPECT_STREQ(read_attr("ata_port", "ata%d", id, "nr_pmp_links"), "0\n");
	KT_EXPECT_STREQ(read_attr("ata_port", "ata%d", id, "idle_irq"), "0\n");

	// The limit is a mask whose highest set bit names the speed: 3 has bit 1 on top and reads as
	// 3.0 Gbps, whereas sata_spd below holds a plain number, where 3 means 6.0 Gbps.
	struct {
		unsigned mask;
		const char *text;
	} spds[] = {{~0u, "<unknown>\n"}, {0, "<unknown>\n"}, {1, "1.5 Gbps\n"}, {3, "3.0 Gbps\n"}, {7, "6.0 Gbps\n"}};
	for (auto &s : spds) {
		r.link()->sata_spd_limit = s.mask;
		KT_EXPECT_STREQ(read_attr("ata_link", "link%d", id, "sata_spd_limit"), s.text);
	}
	/* the current speed is the generation SStatus reports */
	struct {
		unsigned gen;
		const char *text;
	} gens[] = {{0, "<unknown>\n"}, {1, "1.5 Gbps\n"}, {2, "3.0 Gbps\n"}, {3, "6.0 Gbps\n"}};
	for (auto &g : gens) {
		r.link()->sata_spd = g.gen;
		KT_EXPECT_STREQ(read_attr("ata_link", "link%d", id, "sata_spd"), g.text);
	}

	// 12 has no name in the table, so just the newline comes out.
	struct {
		unsigned cls;
		const char *text;
	} classes[] = {{ATA_DEV_ATA, "ata\n"}, {ATA_DEV_ATAPI_UNSUP, "atapi\n"}, {ATA_DEV_NONE, "none\n"}, {12, "\n"}};
	for (auto &k : classes) {
		dev->class_ = k.cls;
		KT_EXPECT_STREQ(read_attr("ata_device", "dev%d.0", id, "class"), k.text);
	}
	dev->class_ = ATA_DEV_ATA;

	dev->pio_mode = XFER_PIO_4;
	dev->dma_mode = XFER_NONE;
	dev->xfer_mode = XFER_PIO_SLOW;
	KT_EXPECT_STREQ(read_attr("ata_device", "dev%d.0", id, "pio_mode"), "XFER_PIO_4\n");
	KT_EXPECT_STREQ(read_attr("ata_device", "dev%d.0", id, "dma_mode"), "\n");
	KT_EXPECT_STREQ(read_attr("ata_device", "dev%d.0", id, "xfer_mode"), "XFER_PIO_SLOW\n");
	dev->spdn_cnt = 2;
	KT_EXPECT_STREQ(read_attr("ata_device", "dev%d.0", id, "spdn_cnt"), "2\n");

	/* the IDENTIFY words, eight to a line; no registers for a disk */
	const char *ids = read_attr("ata_device", "dev%d.0", id, "id");
	// 256 words of four hex digits, each followed by a space or newline: 1280 characters.
	KT_EXPECT_EQ(strlen(ids), 256u * 5);
	char first[41];
	snprintf(first, sizeof(first), "0040 %04x 0000 0010 0000 0000 003f 0000\n", dev->id[1]);
	KT_EXPECT_EQ(strncmp(ids, first, 40), 0);
	KT_EXPECT_STREQ(read_attr("ata_device", "dev%d.0", id, "gscr"), "");
	dev->class_ = ATA_DEV_PMP;
	memset(dev->gscr, 0, sizeof(dev->gscr));
	// A gscr entry is 32 bits wide, so a line holds four: 4 * 9 = 36 characters compared.
	dev->gscr[0] = 0x37261095;
	KT_EXPECT_STREQ(read_attr("ata_device", "dev%d.0", id, "id"), "");
	KT_EXPECT_EQ(strncmp(read_attr("ata_device", "dev%d.0", id, "gscr"), "37261095 00000000 00000000 00000000\n", 36), 0);
	// Put back before r's destructor detaches the host.
	dev->class_ = ATA_DEV_ATA;
}
