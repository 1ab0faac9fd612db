/* /proc/iomem and /proc/ioports: the two trees' text, as files. */
#include <qarno/ioport.h>
#include <qarno/ktest.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/seq_text.h"

using namespace proct;

KTEST_AT(KT_STAGE_MOUNTS, kernel_resource_proc, iomem_and_ioports_read_as_their_trees)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const struct {
		const char *path;
		resource *root;
	} files[] = { { "/proc/iomem", &iomem_resource }, { "/proc/ioports", &ioport_resource } };
	/* Memory has at least its RAM; the sim's port tree may be empty. */
	KT_EXPECT_NOT_NULL(iomem_resource.child);
	for (const auto &f : files) {
		static char want[2048], got[2048];
		seq_text(resource_op, want, f.root);
		KT_EXPECT_EQ(read_file(f.path, got, sizeof(got), 40), long(strlen(want)));
		KT_EXPECT_STREQ(got, want);
	}
}
