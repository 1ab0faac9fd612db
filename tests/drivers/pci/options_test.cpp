/*
 * Feeds command-line text to pci_setup and checks the globals, log lines and alignment lookups
 * that follow. Those globals outlive a test, and a stored alignment setting stays in force until
 * another replaces it. Lookups through pci_alignment_for work on bare numbers; the realignment
 * test puts functions on the root bus 0x40 of cfg_model.h, where scanning one applies the setting
 * to its BARs.
 */
#include <qarno/ktest.h>
#include <qarno/string.h>

#include "drivers/pci/options.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/ktest/log_text.h"

#include <asm/pci.h>
#include <qarno/pci.h>



namespace {

/* Runs pci_setup on a writable copy of text. */
void setup(const char *text)
{
	// The copy is cut at 255 characters and overwritten by the next call.
	static char buf[256];
	strlcpy(buf, text, sizeof(buf));
	pci_setup(buf);
}

// Stands in for a board's option hook: null tells the parser that the word is used up, any other
// word is handed back to be parsed on.
char *consume_qboard(char *str) { return strcmp(str, "qboard") ? str : nullptr; }

} // namespace

KTEST(drivers_pci_options, words_set_their_settings)
{
	setup("pcie_bus_perf,noari");
	KT_EXPECT_EQ(pcie_bus_config, (int)PCIE_BUS_PERFORMANCE);
	KT_EXPECT_TRUE(pcie_ari_disabled);

	// The leading comma makes an empty first word, which must not stop the rest. Suffixes scale by
	// powers of 1024: 8M is 8 << 20 = 0x800000.
	setup(",hpmemsize=8M,hpiosize=4K,cbiosize=512,cbmemsize=1G,nodomains");
	KT_EXPECT_EQ(pci_hotplug_mem_size, 0x800000ul);
	KT_EXPECT_EQ(pci_hotplug_io_size, 4096ul);
	KT_EXPECT_EQ(pci_cardbus_io_size, 512ul);
	KT_EXPECT_EQ(pci_cardbus_mem_size, 0x40000000ul);
	KT_EXPECT_EQ(pci_domains_supported, 0);

	/* Prefix words: a longer word still matches its prefix. */
	setup("pcie_bus_safe_and_more");
	KT_EXPECT_EQ(pcie_bus_config, (int)PCIE_BUS_SAFE);
	setup("pcie_bus_peer2peer");
	KT_EXPECT_EQ(pcie_bus_config, (int)PCIE_BUS_PEER2PEER);
	setup("pcie_bus_tune_off");
	KT_EXPECT_EQ(pcie_bus_config, (int)PCIE_BUS_TUNE_OFF);

	// The word adds one bit to whatever flags were set; they are put back so that later scans are
	// not changed.
	unsigned int flags = pci_flags;
	setup("pcie_scan_all");
	KT_EXPECT_EQ(pci_flags, flags | 0x40);
	pci_flags = flags;

	// This begins with the bare word "realloc" too, so 0 shows that the longer form is told apart
	// from it.
	setup("realloc=off");
	KT_EXPECT_EQ(pci_realloc_enable, 0);
	setup("realloc");
	KT_EXPECT_EQ(pci_realloc_enable, 2);
}

KTEST(drivers_pci_options, unknown_and_board_words)
{
	u64 mark = ring_mark();
	// The whole log text is compared, so nomsi, noaer and ecrc=on must pass without a message.
	setup("foo,nomsi,noaer,ecrc=on");
	size_t n;
	const char *log = ring_text_since(mark, &n);
	KT_EXPECT_STREQ(log, "PCI: Unknown option `foo'\n");

	char *(*saved)(char *) = pcibios_plat_setup;
	pcibios_plat_setup = consume_qboard;
	mark = ring_mark();
	setup("qboard,bar");
	pcibios_plat_setup = saved;
	log = ring_text_since(mark, &n);
	KT_EXPECT_STREQ(log, "PCI: Unknown option `bar'\n");
}

KTEST(drivers_pci_options, alignment_entries)
{
	// An entry is [order@][domain:]bus:slot.function in hex but for the order; the result is 1 <<
	// order, 4096 without an order, 0 for a function not named. 02:03.1 is devfn 3 << 3 | 1 =
	// 0x19, so 16@ gives it 0x10000. A semicolon or comma parts entries, a space does not: the
	// entry after it is not found.
	struct {
		const char *setting;
		int domain;
		unsigned int bus, devfn;
		resource_size_t align;
	} cases[] = {
		{ "20@0000:01:00.0", 0, 1, 0, 0x100000 },
		{ "0000:01:00.0", 0, 1, 0, 4096 },
		{ "01:00.0", 0, 1, 0, 4096 },
		{ "01:00.0", 1, 1, 0, 0 },
		{ "12@1:2:1f.7", 1, 2, 0xff, 0x1000 * 1 },
		{ "01:00.0;16@02:03.1", 0, 2, 0x19, 0x10000 },
		{ "01:00.0,16@02:03.1", 0, 2, 0x19, 0x10000 },
		{ "31@00:01.0", 0, 0, 8, 0x80000000u },
		{ "-1@00:01.0", 0, 0, 8, 4096 },
		{ "01:00.0 02:03.1", 0, 2, 0x19, 0 },
		{ "", 0, 0, 0, 0 },
	};
	for (auto &c : cases) {
		pci_set_resource_alignment_param(c.setting, strlen(c.setting));
		KT_EXPECT_EQ(pci_alignment_for(c.domain, c.bus, c.devfn), c.align);
	}

	setup("resource_alignment=20@00:05.0");
	KT_EXPECT_EQ(pci_alignment_for(0, 0, 0x28), 0x100000u);
}

/* An order beyond the width of an alignment is refused as unparsable, not shifted. */
KTEST(drivers_pci_options, alignment_order_out_of_range)
{
	// The first three name devfn 8, the function asked for below, so the 0 comes from the refused
	// order and not from a mismatch.
	const char *bad[] = { "32@00:01.0", "40@00:01.0", "-2@00:01.0", "zz" };
	for (const char *b : bad) {
		pci_set_resource_alignment_param(b, strlen(b));
		// Marked after the setting is stored: the text is parsed, and complained of, at the
		// lookup.
		u64 mark = ring_mark();
		KT_EXPECT_EQ(pci_alignment_for(0, 0, 8), 0u);
		size_t n;
		const char *log = ring_text_since(mark, &n);
		KT_EXPECT_TRUE(!strncmp(log, "PCI: Can't parse resource_alignment parameter: ", 47));
	}
}

KTEST(drivers_pci_options, alignment_setting_is_bounded)
{
	// big has no terminating NUL, so the length passed in is what bounds the copy.
	static char big[5000], back[RESOURCE_ALIGNMENT_PARAM_SIZE + 16];
	for (size_t i = 0; i < sizeof(big); i++)
		big[i] = (char)('a' + i % 26);
	KT_EXPECT_EQ(pci_set_resource_alignment_param(big, sizeof(big)), 4095);
	KT_EXPECT_EQ(pci_get_resource_alignment_param(back, sizeof(back)), 4095);
	KT_EXPECT_EQ(strlen(back), 4095u);
	KT_EXPECT_MEMEQ(back, big, 4095);
	pci_set_resource_alignment_param("", 0);
}

KTEST(drivers_pci_options, named_function_is_realigned_when_added)
{
	cfgm::reset();
	const char *setting = "20@0000:40:03.0;40:04.0";
	pci_set_resource_alignment_param(setting, strlen(setting));
	// Slot 3 has its 4 KB BAR grown to 1 MB; slot 4 is named without an order, so its BAR keeps
	// its size but is still released; slot 6 is not named.
	struct {
		unsigned int devfn;
		resource_size_t end;
		const char *logged;
	} cases[] = {
		{ PCI_DEVFN(3, 0), 0xfffff, "Rounding up size of resource #0 to 0x100000.\n" },
		{ PCI_DEVFN(4, 0), 0xfff, "Disabling memory decoding and releasing memory resources.\n" },
		{ PCI_DEVFN(6, 0), 0xfff, nullptr },
	};
	for (auto &c : cases) {
		cfgm::fn &f = cfgm::make(c.devfn, 0x1234, 0x2000, 0x020000);
		cfgm::bar(f, 0, 0x1000);
		u64 mark = ring_mark();
		pci_dev *dev = cfgm::scan(c.devfn);
		KT_ASSERT_NOT_NULL(dev);
		/* Adding it applied the setting: the BAR is unplaced, at least as large as the alignment. */
		if (c.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
		KT_EXPECT_EQ(dev->res[0].start, 0u);
		KT_EXPECT_EQ(dev->res[0].end, c.end);

		/* Memory decoding goes off, other decoding stays. */
		f.cfg[PCI_COMMAND] = PCI_COMMAND_MEMORY | PCI_COMMAND_IO;
		// Places the BAR by hand and applies the setting once more: a named function loses the
		// address again, slot 6 keeps it.
		dev->res[0].start = 0x40100000;
		dev->res[0].end = 0x40100fff;
		pci_reassigndev_resource_alignment(dev);
		KT_EXPECT_EQ(f.cfg[PCI_COMMAND], c.logged ? (u8)PCI_COMMAND_IO : (u8)(PCI_COMMAND_MEMORY | PCI_COMMAND_IO));
		KT_EXPECT_EQ(dev->res[0].start, c.logged ? 0u : 0x40100000u);
	}
	/* A host bridge is left alone. */
	cfgm::make(PCI_DEVFN(5, 0), 0x1234, 0x2001, 0x060000);
	setting = "40:05.0";
	pci_set_resource_alignment_param(setting, strlen(setting));
	u64 mark = ring_mark();
	pci_dev *host = cfgm::scan(PCI_DEVFN(5, 0));
	KT_ASSERT_NOT_NULL(host);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Can't reassign resources to host bridge.\n"));
	cfgm::fns[PCI_DEVFN(5, 0)].cfg[PCI_COMMAND] = PCI_COMMAND_MEMORY;
	pci_reassigndev_resource_alignment(host);
	KT_EXPECT_EQ(cfgm::fns[PCI_DEVFN(5, 0)].cfg[PCI_COMMAND], (u8)PCI_COMMAND_MEMORY);
	// Emptied so that functions added by later tests are not matched against this setting.
	pci_set_resource_alignment_param("", 0);
}
