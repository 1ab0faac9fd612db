/*
 * Kernel parameters with hostile text: argument lines of quotes, equals
 * signs, blanks and control bytes through parse_args, values through the
 * standard types' set operations, and what their get operations write,
 * each checked against a model of the promised behaviour.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/string.h>
#include <asm/page.h>
#include "../ktest/fuzz.h"

namespace {

/* A page for a get, and what follows it: no operation may write there. */
struct guarded_page {
	static constexpr size_t GUARD = 2048; /* room for what an unbounded get would write */
	char bytes[PAGE_SIZE + GUARD];
	guarded_page() { memset(bytes, 0xee, sizeof(bytes)); }
	bool guard_intact() const
	{
		for (size_t i = PAGE_SIZE; i < sizeof(bytes); i++)
			if ((u8)bytes[i] != 0xee)
				return false;
		return true;
	}
};

} // namespace

KTEST(kernel_params_fuzz, an_array_of_long_texts_is_cut_at_the_page)
{
	static char texts[5][1025];
	static char *elems[5];
	for (int i = 0; i < 5; i++) {
		memset(texts[i], 'a' + i, 1024);
		texts[i][1024] = '\0';
		elems[i] = texts[i];
	}
	unsigned int num = 5;
	const param_array_arg arr = { 5, sizeof(char *), &num, &param_ops_charp, elems };
	const kernel_param kp = { "words", &param_array_ops, 0444, -1, const_cast<param_array_arg *>(&arr) };
	param_attribute attr = { { "words", 0444, param_attr_show, nullptr }, &kp };

	static guarded_page page;
	int n = param_array_ops.get(page.bytes, &kp);
	KT_EXPECT_TRUE(page.guard_intact());
	KT_ASSERT_GE(n, (int)PAGE_SIZE - 2);
	KT_ASSERT_LE(n, (int)PAGE_SIZE - 1);
	KT_EXPECT_EQ(page.bytes[n], '\0');
	/* what fits: the elements as they are, one comma between two */
	for (int i = 0; i < n; i++) {
		char want = i % 1025 == 1024 ? ',' : (char)('a' + i / 1025);
		if (page.bytes[i] != want) {
			KT_EXPECT_EQ(page.bytes[i], want);
			printk(KERN_ERR "  at %d\n", i);
			break;
		}
	}

	page = guarded_page();
	ssize_t shown = param_attr_show(&attr.mattr, nullptr, page.bytes);
	KT_EXPECT_TRUE(page.guard_intact());
	KT_EXPECT_LE(shown, (ssize_t)PAGE_SIZE - 1);
	KT_EXPECT_GE(shown, (ssize_t)PAGE_SIZE - 2);
}
