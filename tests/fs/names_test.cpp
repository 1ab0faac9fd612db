/*
 * Copied path names through user memory: where the text lands for each
 * length, the empty-name rules, faults; and the name hash.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/string.h>
#include "tests/ktest/user_window.h"

namespace {

constexpr unsigned long USER_BASE = 0x10000000;
constexpr size_t USER_LEN = 8192;

/* Two pages of user memory, taken at run time so that the test image does not grow. */
struct names_fixture {
	char *user_mem = reinterpret_cast<char *>(__get_free_pages(GFP_KERNEL, 1));
	names_fixture()
	{
		ktest_unmap_user();
		ktest_map_user(USER_BASE, user_mem, USER_LEN);
	}
	~names_fixture()
	{
		ktest_unmap_user();
		free_pages((unsigned long)user_mem, 1);
	}
	/* A user string of len 'x' bytes and its NUL. */
	const char *string_of(unsigned len)
	{
		memset(user_mem, 'x', len);
		user_mem[len] = '\0';
		return reinterpret_cast<const char *>(USER_BASE);
	}
};

} // namespace

KTEST(fs_names, length_decides_where_the_text_lives)
{
	names_fixture f;
	const struct {
		unsigned len;
		long err;
		bool separate;
	} cases[] = {
		{ 1, 0, false },    { 4079, 0, false }, { 4080, 0, true },
		{ 4095, 0, true },  { 4096, -ENAMETOOLONG, false }, { 5000, -ENAMETOOLONG, false },
	};
	for (const auto &c : cases) {
		const char *u = f.string_of(c.len);
		filename *n = getname(u);
		if (c.err) {
			KT_EXPECT_EQ(PTR_ERR(n), c.err);
			continue;
		}
		KT_ASSERT_FALSE(IS_ERR(n));
		KT_EXPECT_EQ(strlen(n->name), (size_t)c.len);
		KT_EXPECT_EQ(n->separate, c.separate);
		KT_EXPECT_EQ(n->uptr, u);
		/* Embedded text follows the record at offset 16 of its buffer. */
		if (!c.separate)
			KT_EXPECT_EQ(n->name, reinterpret_cast<const char *>(n) + 16);
		final_putname(n);
	}
}

KTEST(fs_names, empty_name_is_refused_unless_asked_for)
{
	names_fixture f;
	const char *u = f.string_of(0);
	int empty = 0;
	KT_EXPECT_EQ(PTR_ERR(getname_flags(u, 0, &empty)), -ENOENT);
	KT_EXPECT_EQ(empty, 1);
	empty = 0;
	filename *n = getname_flags(u, WALK_EMPTY, &empty);
	KT_ASSERT_FALSE(IS_ERR(n));
	KT_EXPECT_EQ(empty, 1);
	KT_EXPECT_STREQ(n->name, "");
	final_putname(n);
}

KTEST(fs_names, unreadable_names_fault)
{
	names_fixture f;
	char *user_mem = f.user_mem;
	KT_EXPECT_EQ(PTR_ERR(getname(reinterpret_cast<const char *>(USER_BASE + USER_LEN))), -EFAULT);
	/* A name running off the end of readable memory faults too, in either copy. */
	memset(user_mem, 'y', USER_LEN);
	KT_EXPECT_EQ(PTR_ERR(getname(reinterpret_cast<const char *>(USER_BASE + USER_LEN - 100))), -EFAULT);
	KT_EXPECT_EQ(PTR_ERR(getname(reinterpret_cast<const char *>(USER_BASE + USER_LEN - 4085))), -EFAULT);
	KT_EXPECT_EQ(PTR_ERR(getname(reinterpret_cast<const char *>(0xe0000000))), -EFAULT);
}

KTEST(fs_names, name_hash_values)
{
	const struct {
		const char *s;
		u32 hash;
	} cases[] = {
		{ "", 0 }, { "a", 17138 }, { "abc", 2281642 }, { "..", 97416 },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(full_name_hash(reinterpret_cast<const unsigned char *>(c.s), strlen(c.s)), c.hash);
	/* Bytes count unsigned. */
	const unsigned char high[] = { 0xff };
	KT_EXPECT_EQ(full_name_hash(high, 1), (u32)((0xff0 + 0xf) * 11));
}
