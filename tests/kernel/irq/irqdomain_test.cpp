/*
 * Interrupt domains: the four reverse maps, creating and disposing of
 * mappings, the all-or-nothing association of a block, and the
 * translation of controller specifiers.
 */
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include "tests/ktest/exported.h"
#include <qarno/string.h>
#include <qarno/tick.h>
#include <qarno/clockchips.h>
#include "tests/ktest/console_text.h"

namespace {

/* map and unmap calls in order, "m<line>/<hw>" and "u<line>", space-separated. */
char calls[256];
unsigned fail_map_line; /* map refuses this line with -16 */

void note(const char *fmt, unsigned a, unsigned long b = 0)
{
	char text[24];
	snprintf(text, sizeof(text), fmt, a, b);
	if (calls[0])
		strlcat(calls, " ", sizeof(calls));
	strlcat(calls, text, sizeof(calls));
}

irq_chip test_chip = {
	.name = "test",
	.mask = [](irq_data *) {},
	.unmask = [](irq_data *) {},
	.set_type = [](irq_data *d, unsigned type) {
		note("t%u/%lu", d->irq, type);
		return 0;
	},
};

int test_map(irq_domain *, unsigned irq, unsigned long hw)
{
	note("m%u/%lu", irq, hw);
	if (irq == fail_map_line)
		return -16;
	irq_set_chip_and_handler_name(irq, &test_chip, handle_level_irq, nullptr);
	return 0;
}

void test_unmap(irq_domain *, unsigned irq) { note("u%u", irq); }

const irq_domain_ops test_ops = { .map = test_map, .unmap = test_unmap, .xlate = irq_domain_xlate_twocell };
const irq_domain_ops bare_ops = {};

/*
 * Every line free and unmapped, lines 0..taken-1 taken; no default domain,
 * nothing recorded. The tick's line is reset with the rest: it is masked
 * first, for the suite, so that no tick reaches a descriptor without its
 * handler when an allocation lets interrupts in.
 */
void fresh(unsigned taken)
{
	static bool tick_masked;
	if (!tick_masked) {
		irq_data *tick = irq_get_irq_data((unsigned)tick_cpu_device.evtdev->irq);
		tick->chip->mask(tick);
		tick_masked = true;
	}
	for (unsigned irq = 0; irq < NR_IRQS; irq++) {
		irq_data *d = irq_get_irq_data(irq);
		d->domain = nullptr;
		d->hwirq = 0;
	}
	irq_free_descs(0, NR_IRQS);
	if (taken)
		KT_EXPECT_EQ(irq_reserve_irqs(0, taken), 0);
	irq_set_default_host(nullptr);
	calls[0] = 0;
	fail_map_line = 0;
}

} // namespace

KTEST(kernel_irq_domain, legacy_block_maps_hardware_numbers_by_offset)
{
	kt_expect_warning("kernel/irq/irqdomain.cpp");
	kt_expect_warning("irq_domain_add_legacy");
	fresh(0);
	for (unsigned irq = 97; irq <= 104; irq++)
		irq_modify_status(irq, 0, IRQ_NOREQUEST);
	irq_domain *d = irq_domain_add_legacy(nullptr, 8, 97, 0, &test_ops, nullptr);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_STREQ(calls, "m97/0 m98/1 m99/2 m100/3 m101/4 m102/5 m103/6 m104/7");
	KT_EXPECT_EQ(irq_find_mapping(d, 3), 100u);
	KT_EXPECT_EQ(irq_create_mapping(d, 7), 104u);
	KT_EXPECT_EQ(irq_to_desc(100)->irq_data.hwirq, 3u);
	KT_EXPECT_EQ(irq_to_desc(100)->status & IRQ_NOREQUEST, 0u);
	size_t mark = log_mark();
	KT_EXPECT_EQ(irq_find_mapping(d, 8), 0u);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at "));

	/* Legacy lines are never unmapped. */
	irq_dispose_mapping(100);
	KT_EXPECT_EQ(irq_to_desc(100)->irq_data.domain, d);
	KT_EXPECT_EQ(irq_to_desc(100)->irq_data.chip, &test_chip);

	/* A block overlapping it is refused whole: no line changes, no map runs. */
	calls[0] = 0;
	mark = log_mark();
	KT_EXPECT_NULL(irq_domain_add_legacy(nullptr, 4, 95, 10, &test_ops, nullptr));
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at "));
	KT_EXPECT_STREQ(calls, "");
	KT_EXPECT_NULL(irq_to_desc(95)->irq_data.domain);
	KT_EXPECT_EQ(irq_to_desc(97)->irq_data.hwirq, 0u);

	/* Line 0 is claimed but never configured; the first hardware number shifts the map. */
	irq_domain *low = irq_domain_add_legacy(nullptr, 3, 0, 16, &test_ops, nullptr);
	KT_ASSERT_NOT_NULL(low);
	KT_EXPECT_STREQ(calls, "m1/17 m2/18");
	KT_EXPECT_EQ(irq_find_mapping(low, 18), 2u);
	KT_EXPECT_EQ(irq_to_desc(0)->irq_data.domain, low);
}

KTEST(kernel_irq_domain, linear_mapping_takes_the_first_free_line_at_the_hint_once)
{
	kt_expect_warning("kernel/irq/irqdomain.cpp");
	fresh(7);
	irq_domain *d = irq_domain_add_linear(nullptr, 16, &test_ops, nullptr);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(d->revmap_type, IRQ_DOMAIN_MAP_LINEAR);
	KT_EXPECT_EQ(irq_create_mapping(d, 5), 7u);
	KT_EXPECT_STREQ(calls, "m7/5");
	KT_EXPECT_EQ(irq_create_mapping(d, 5), 7u);
	KT_EXPECT_STREQ(calls, "m7/5");
	KT_EXPECT_EQ(irq_get_next_irq(8), 128u);
	KT_EXPECT_EQ(irq_find_mapping(d, 5), 7u);
	KT_EXPECT_EQ(d->revmap_data.linear.revmap[5], 7u);
	irq_desc *desc = irq_to_desc(7);
	KT_EXPECT_EQ(desc->irq_data.domain, d);
	KT_EXPECT_EQ(desc->irq_data.hwirq, 5u);
	KT_EXPECT_EQ(desc->irq_data.chip, &test_chip);

	/* A hint at or past the table wraps; a hint on taken lines searches on. */
	KT_EXPECT_EQ(irq_create_mapping(d, 12), 12u);
	size_t mark = log_mark();
	KT_EXPECT_EQ(irq_find_mapping(d, 16), 0u); /* past the array */
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at "));

	/* Disposing unmaps, leaves the line without chip or handler, and frees its number. */
	calls[0] = 0;
	irq_dispose_mapping(7);
	KT_EXPECT_STREQ(calls, "u7");
	KT_EXPECT_NULL(desc->irq_data.domain);
	KT_EXPECT_EQ(desc->irq_data.chip, &no_irq_chip);
	KT_EXPECT_EQ(desc->handle_irq, handle_bad_irq);
	KT_EXPECT_EQ(d->revmap_data.linear.revmap[5], 0u);
	KT_EXPECT_EQ(irq_find_mapping(d, 5), 0u);
	KT_EXPECT_EQ(irq_get_next_irq(7), 12u);

	irq_set_default_host(d);
	irq_domain_remove(d);
	KT_EXPECT_NULL(irq_default_domain);
}

KTEST(kernel_irq_domain, failing_map_undoes_the_lines_already_associated)
{
	kt_expect_warning("irq_domain_associate_many");
	fresh(0);
	irq_domain *d = irq_domain_add_linear(nullptr, 8, &test_ops, nullptr);
	KT_ASSERT_NOT_NULL(d);
	fail_map_line = 42;
	size_t mark = log_mark();
	KT_EXPECT_EQ(irq_domain_associate_many(d, 40, 1, 4), -22);
	KT_EXPECT_TRUE(logged_since(mark, "irq: irq-42==>hwirq-0x3 mapping failed: -16\n"));
	/* The two done are unmapped again, the last first; the fourth is never tried. */
	KT_EXPECT_STREQ(calls, "m40/1 m41/2 m42/3 u41 u40");
	for (unsigned irq = 40; irq < 44; irq++) {
		irq_desc *desc = irq_to_desc(irq);
		KT_EXPECT_NULL(desc->irq_data.domain);
		KT_EXPECT_EQ(desc->irq_data.hwirq, 0u);
		KT_EXPECT_EQ(desc->irq_data.chip, &no_irq_chip);
	}
	for (unsigned hw = 0; hw < 8; hw++)
		KT_EXPECT_EQ(d->revmap_data.linear.revmap[hw], 0u);

	/* Checks come first: a line already in a domain refuses the block before any map. */
	fail_map_line = 0;
	KT_EXPECT_EQ(irq_domain_associate(d, 43, 0), 0);
	calls[0] = 0;
	mark = log_mark();
	KT_EXPECT_EQ(irq_domain_associate_many(d, 42, 4, 2), -22);
	KT_EXPECT_TRUE(logged_since(mark, "error: irq_desc already associated; irq=43 hwirq=0x5\n"));
	KT_EXPECT_STREQ(calls, "");
	KT_EXPECT_NULL(irq_to_desc(42)->irq_data.domain);
	mark = log_mark();
	KT_EXPECT_EQ(irq_domain_associate_many(d, 127, 6, 2), -22);
	KT_EXPECT_TRUE(logged_since(mark, "error: irq_desc not allocated; irq=128 hwirq=0x7\n"));
	KT_EXPECT_NULL(irq_to_desc(127)->irq_data.domain);
	KT_EXPECT_EQ(irq_domain_associate_many(d, 10, 0, 0), 0);

	/* Strict mappings need exactly their lines free. */
	KT_EXPECT_EQ(irq_reserve_irqs(60, 1), 0);
	KT_EXPECT_EQ(irq_create_strict_mappings(d, 58, 6, 3), -17);
	KT_EXPECT_EQ(irq_create_strict_mappings(d, 50, 6, 2), 0);
	KT_EXPECT_EQ(irq_find_mapping(d, 7), 51u);
	fail_map_line = 71;
	KT_EXPECT_EQ(irq_create_strict_mappings(d, 70, 2, 2), -22);
	KT_EXPECT_EQ(irq_get_next_irq(61), 128u);
}

KTEST(kernel_irq_domain, tree_and_nomap_domains)
{
	kt_expect_warning("irq_create_direct_mapping");
	fresh(1);
	irq_domain *tree = irq_domain_add_tree(nullptr, &test_ops, nullptr);
	KT_ASSERT_NOT_NULL(tree);
	unsigned irq = irq_create_mapping(tree, 100000);
	KT_EXPECT_EQ(irq, 100000u % 128);
	KT_EXPECT_EQ(irq_find_mapping(tree, 100000), irq);
	KT_EXPECT_EQ(irq_find_mapping(tree, 100001), 0u);
	irq_dispose_mapping(irq);
	KT_EXPECT_EQ(irq_find_mapping(tree, 100000), 0u);
	size_t mark = log_mark();
	irq_domain_remove(tree);
	KT_EXPECT_FALSE(logged_since(mark, "WARNING"));

	irq_domain *nomap = irq_domain_add_nomap(nullptr, 0, &bare_ops, nullptr);
	KT_ASSERT_NOT_NULL(nomap);
	KT_EXPECT_EQ(nomap->revmap_data.nomap.max_irq, 0xffffffffu);
	irq = irq_create_direct_mapping(nomap);
	KT_EXPECT_EQ(irq, 1u);
	KT_EXPECT_EQ(irq_find_mapping(nomap, 1), 1u);
	KT_EXPECT_EQ(irq_find_mapping(nomap, 2), 0u);
	KT_EXPECT_EQ(irq_find_mapping(nomap, 500), 0u);

	/* Below a limit the free lines do not reach. */
	irq_domain *small = irq_domain_add_nomap(nullptr, 2, &bare_ops, nullptr);
	mark = log_mark();
	KT_EXPECT_EQ(irq_create_direct_mapping(small), 0u);
	KT_EXPECT_TRUE(logged_since(mark, "irq: ERROR: no free irqs available below 2 maximum\n"));
	KT_EXPECT_EQ(irq_get_next_irq(2), 128u);
	/* Another kind of domain cannot map directly. */
	irq_domain *linear = irq_domain_add_linear(nullptr, 4, &bare_ops, nullptr);
	mark = log_mark();
	KT_EXPECT_EQ(irq_create_direct_mapping(linear), 0u);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at "));
}

KTEST(kernel_irq_domain, specifiers_translate_by_cell_count)
{
	kt_expect_warning("irq_domain_xlate_onecell");
	kt_expect_warning("irq_domain_xlate_twocell");
	kt_expect_warning("irq_domain_xlate_onetwocell");
	static const u32 cells[] = { 7, 0x18 };
	static const struct {
		int (*xlate)(irq_domain *, device_node *, const u32 *, unsigned, unsigned long *, unsigned *);
		unsigned count;
		int result;
		unsigned long hw;
		unsigned type;
	} cases[] = {
		{ irq_domain_xlate_onecell, 1, 0, 7, 0 },
		{ irq_domain_xlate_onecell, 0, -22, 0, 0 },
		{ irq_domain_xlate_twocell, 2, 0, 7, 8 },
		{ irq_domain_xlate_twocell, 1, -22, 0, 0 },
		{ irq_domain_xlate_onetwocell, 2, 0, 7, 0x18 },
		{ irq_domain_xlate_onetwocell, 1, 0, 7, 0 },
		{ irq_domain_xlate_onetwocell, 0, -22, 0, 0 },
	};
	for (const auto &c : cases) {
		unsigned long hw = 0;
		unsigned type = 0;
		size_t mark = log_mark();
		KT_EXPECT_EQ(c.xlate(nullptr, nullptr, cells, c.count, &hw, &type), c.result);
		KT_EXPECT_EQ(hw, c.hw);
		KT_EXPECT_EQ(type, c.type);
		KT_EXPECT_EQ(logged_since(mark, "WARNING: at "), c.result != 0);
	}
	KT_EXPECT_EQ(irq_domain_simple_ops.xlate, irq_domain_xlate_onetwocell);
}

KTEST(kernel_irq_domain, controller_specifiers_find_their_domain_by_node)
{
	kt_expect_warning("irq_create_mapping");
	kt_expect_warning("irq_domain_xlate_twocell");
	fresh(0);
	static const u32 one[] = { 42 };
	KT_EXPECT_EQ(irq_create_of_mapping(nullptr, one, 1), 42u);
	size_t mark = log_mark();
	KT_EXPECT_EQ(irq_create_of_mapping(nullptr, one, 0), 0u);
	KT_EXPECT_TRUE(logged_since(mark, "irq: no irq domain found for <no-node> !\n"));
	mark = log_mark();
	KT_EXPECT_EQ(irq_create_mapping(nullptr, 42), 0u);
	KT_EXPECT_TRUE(logged_since(mark, "irq: irq_create_mapping called for NULL domain, hwirq=2a\n"));

	/* Newest first; a domain without a node never matches. */
	static int node_a, node_b;
	device_node *a = reinterpret_cast<device_node *>(&node_a), *b = reinterpret_cast<device_node *>(&node_b);
	irq_domain *older = irq_domain_add_linear(a, 32, &test_ops, nullptr);
	irq_domain *newer = irq_domain_add_linear(a, 32, &test_ops, nullptr);
	irq_domain *nodeless = irq_domain_add_linear(nullptr, 64, &bare_ops, nullptr);
	KT_EXPECT_EQ(irq_find_host(a), newer);
	KT_EXPECT_NULL(irq_find_host(b));
	KT_EXPECT_NULL(irq_find_host(nullptr));
	irq_domain_remove(newer);
	KT_EXPECT_EQ(irq_find_host(a), older);

	/* Two cells: the hardware number and a trigger type, programmed on the new line. */
	static const u32 spec[] = { 20, IRQ_TYPE_EDGE_RISING };
	calls[0] = 0;
	unsigned irq = irq_create_of_mapping(a, spec, 2);
	KT_EXPECT_EQ(irq, 20u);
	KT_EXPECT_EQ(irq_find_mapping(older, 20), 20u);
	KT_EXPECT_STREQ(calls, "m20/20 t20/1");
	KT_EXPECT_EQ(irq_to_desc(20)->status & IRQ_TYPE_SENSE_MASK, IRQ_TYPE_EDGE_RISING);
	/* The same type again is not programmed again; a specifier too short for the domain maps nothing. */
	calls[0] = 0;
	KT_EXPECT_EQ(irq_create_of_mapping(a, spec, 2), 20u);
	KT_EXPECT_STREQ(calls, "");
	KT_EXPECT_EQ(irq_create_of_mapping(a, spec, 1), 0u);

	/* The default domain serves a null node. */
	irq_set_default_host(nodeless);
	KT_EXPECT_EQ(irq_create_of_mapping(nullptr, one, 1), 42u);
	KT_EXPECT_EQ(irq_find_mapping(nullptr, 42), 42u);
}

/* Interrupt-controller drivers in modules register domains and map their inputs. */
KTEST(kernel_irq_domain, the_domain_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(irq_domain_add_linear),	       OFFERED(irq_domain_add_legacy),
		OFFERED(irq_domain_add_tree),	       OFFERED(irq_domain_add_nomap),
		OFFERED(irq_domain_add_simple),	       OFFERED(irq_domain_remove),
		OFFERED(irq_set_default_host),	       OFFERED(irq_find_host),
		OFFERED(irq_find_mapping),	       OFFERED(irq_linear_revmap),
		OFFERED(irq_create_mapping),	       OFFERED(irq_create_direct_mapping),
		OFFERED(irq_create_strict_mappings),   OFFERED(irq_domain_associate_many),
		OFFERED(irq_domain_disassociate_many), OFFERED(irq_dispose_mapping),
		OFFERED(irq_create_of_mapping),	       OFFERED(irq_domain_xlate_onecell),
		OFFERED(irq_domain_xlate_twocell),     OFFERED(irq_domain_xlate_onetwocell),
		OFFERED(irq_domain_simple_ops),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
