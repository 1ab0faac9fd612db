/* /proc/irq: a directory per configured line with its spurious counters, one per handler name. */
#include <qarno/ktest.h>
#include <qarno/interrupt.h>
#include <qarno/irqdesc.h>
#include <qarno/stat.h>
#include "tests/fs/proc/proc_fixture.h"
#include "irq_chip_fixture.h"

using namespace proct;
using namespace irqchipt;

namespace {

constexpr unsigned LINE = 120; /* no source on this board */

irqreturn_t handled(int, void *) { return IRQ_HANDLED; }

bool exists(const char *path)
{
	kstat st;
	return vfs_stat(path, &st) == 0;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_irq_proc, line_and_handler_directories)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	/* An unconfigured line has no directory until it is configured and requested. */
	KT_EXPECT_FALSE(exists("/proc/irq/120"));
	irq_set_chip_and_handler_name(LINE, &test_chip, handle_level_irq, nullptr);
	static char long_name[201];
	memset(long_name, 'n', 200);
	int a, b, c;
	KT_ASSERT_EQ(request_irq(LINE, handled, IRQF_SHARED, "dev", &a), 0);
	KT_ASSERT_EQ(request_irq(LINE, handled, IRQF_SHARED, "dev", &b), 0);
	KT_ASSERT_EQ(request_irq(LINE, handled, IRQF_SHARED, long_name, &c), 0);
	char text[128];
	KT_EXPECT_GT(read_file("/proc/irq/120/spurious", text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(text, "count 0\nunhandled 0\nlast_unhandled 0 ms\n");
	listing l;
	char want[256];
	snprintf(want, sizeof(want), "%.127s", long_name);
	KT_EXPECT_TRUE(strstr(list("/proc/irq/120", l), " dev@"));
	KT_EXPECT_TRUE(strstr(l.text, want));
	KT_EXPECT_FALSE(strstr(l.text, long_name));
	/* One directory for the name, gone with the first handler of that name. */
	free_irq(LINE, &a);
	KT_EXPECT_FALSE(exists("/proc/irq/120/dev"));
	free_irq(LINE, &b);
	free_irq(LINE, &c);
	KT_EXPECT_TRUE(exists("/proc/irq/120/spurious"));
}
