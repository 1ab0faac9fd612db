/*
 * Copies into kmalloc memory, resizing, and the mapping of a page. User
 * strings and buffers come from the hosted model's user window.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/uaccess.h>
#include "tests/ktest/usermem_window.h"

namespace {

constexpr unsigned long USER_BASE = 0x00400000;
alignas(8) char user_mem[64];

struct user_window : usermem_window {
	user_window() : usermem_window(USER_BASE, user_mem, sizeof(user_mem)) {}
};

const char *ustr(const char *text)
{
	strlcpy(user_mem, text, sizeof(user_mem));
	return reinterpret_cast<const char *>(USER_BASE);
}

} // namespace

KTEST(mm_util, string_copies_end_in_a_nul)
{
	char *e = kstrdup("", GFP_KERNEL);
	KT_ASSERT_TRUE(e != nullptr);
	KT_EXPECT_EQ(e[0], '\0');
	KT_EXPECT_NULL(kstrdup(nullptr, GFP_KERNEL));
	char *s = kstrndup("abcdef", 3, GFP_KERNEL);
	KT_EXPECT_STREQ(s, "abc");
	KT_EXPECT_EQ(ksize(s) >= 4, true);
	char *d = static_cast<char *>(kmemdup("xyz", 3, GFP_KERNEL));
	KT_EXPECT_MEMEQ(d, "xyz", 3);
	kfree(e);
	kfree(s);
	kfree(d);
}

KTEST(mm_util, strndup_user_measures_the_nul_against_the_limit)
{
	user_window w;
	static const struct {
		const char *text;
		long n;
		const char *copy; /* NULL: the error */
		long error;
	} cases[] = {
		{ "abcd", 4, nullptr, -EINVAL }, /* five bytes with its NUL */
		{ "abc", 4, "abc", 0 },
		{ "abcd", 5, "abcd", 0 },
		{ "", 1, "", 0 },
	};
	for (const auto &c : cases) {
		char *p = strndup_user(ustr(c.text), c.n);
		if (c.copy) {
			KT_ASSERT_FALSE(IS_ERR(p));
			KT_EXPECT_STREQ(p, c.copy);
			kfree(p);
		} else {
			KT_EXPECT_EQ(PTR_ERR(p), c.error);
		}
	}
	KT_EXPECT_EQ(PTR_ERR(strndup_user(reinterpret_cast<const char *>(0x90000000), 8)), -EFAULT);
}

KTEST(mm_util, memdup_user_of_a_kernel_address_is_refused_and_frees_its_block)
{
	user_window w;
	static const char secret[24] = "kernel data";
	void *probe = kmalloc(sizeof(secret), GFP_KERNEL);
	kfree(probe);
	KT_EXPECT_EQ(PTR_ERR(memdup_user(secret, sizeof(secret))), -EFAULT);
	/* The block taken and given back is the next one handed out. */
	void *again = kmalloc(sizeof(secret), GFP_KERNEL);
	KT_EXPECT_EQ(again, probe);
	kfree(again);

	memcpy(user_mem, "user", 5);
	char *u = static_cast<char *>(memdup_user(reinterpret_cast<void *>(USER_BASE), 5));
	KT_ASSERT_FALSE(IS_ERR(u));
	KT_EXPECT_STREQ(u, "user");
	kfree(u);
}

KTEST(mm_util, krealloc_keeps_a_large_enough_block_and_frees_on_size_zero)
{
	char *p = static_cast<char *>(kmalloc(20, GFP_KERNEL));
	KT_ASSERT_TRUE(p != nullptr);
	memcpy(p, "0123456789", 11);
	KT_EXPECT_EQ(krealloc(p, ksize(p), GFP_KERNEL), p);
	char *q = static_cast<char *>(krealloc(p, ksize(p) + 1, GFP_KERNEL));
	KT_ASSERT_TRUE(q != nullptr && q != p);
	KT_EXPECT_STREQ(q, "0123456789");
	/* __krealloc leaves the old block alone. */
	char *r = static_cast<char *>(__krealloc(q, 4 * ksize(q), GFP_KERNEL));
	KT_EXPECT_STREQ(q, "0123456789");
	KT_EXPECT_EQ(krealloc(r, 0, GFP_KERNEL), ZERO_SIZE_PTR);
	/* r went back to its free list: the next block of its size is r again. */
	KT_EXPECT_EQ(kmalloc(ksize(q) * 4, GFP_KERNEL), (void *)r);
	kfree(r);
	kzfree(nullptr);
	kzfree(ZERO_SIZE_PTR);
	kzfree(q);
}

KTEST(mm_util, page_mapping_by_kind_of_page)
{
	static address_space file_space;
	page pg = {};
	pg.mapping = &file_space;
	KT_EXPECT_EQ(page_mapping(&pg), &file_space);
	pg.mapping = reinterpret_cast<address_space *>(reinterpret_cast<unsigned long>(&file_space) | 1);
	KT_EXPECT_NULL(page_mapping(&pg));
	/* A swap-cache page: the space of the entry's area (bits 25 and up). */
	pg.flags = 1ul << PG_swapcache;
	pg.private_ = 3ul << 25 | 0x1234;
	KT_EXPECT_EQ(page_mapping(&pg), &swapper_spaces[3]);
}
