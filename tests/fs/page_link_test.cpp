/*
 * Links kept in page 0 of their page cache: the text is cut at the size
 * or at 4095 bytes, read errors reach the walk and readlink, and readlink
 * copies at most the buffer's length with no NUL, and only when there
 * is text.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/string.h>
#include "tests/mm/page_cache_fixture.h"

namespace {

const inode_operations page_link_iops = {
	.follow_link = page_follow_link_light,
	.readlink = generic_readlink,
	.put_link = page_put_link,
};

/* A link that places the walk itself, as /proc's links do. */
void *jumps(dentry *, walk_state *) { return nullptr; }
const inode_operations jumping_iops = { .follow_link = jumps };

/* A link of size bytes whose page holds text, then 'x' to the page's end. */
struct page_link : pct::test_file {
	dentry d = {};
	page *pg;
	int count; /* the page's references before the test takes any */
	page_link(const char *text, loff_t size)
	{
		ino.i_mode = S_IFLNK | 0777;
		ino.i_op = &page_link_iops;
		ino.i_size = size;
		d.d_inode = &ino;
		pg = add(0);
		memset(page_address(pg), 'x', PAGE_SIZE);
		memcpy(page_address(pg), text, strlen(text));
		count = pg->_count;
	}
};

/* What the follow operation hands the walk, and whether a page was held. */
size_t followed_length(page_link &l, const char **text)
{
	walk_state nd = {};
	void *cookie = page_follow_link_light(&l.d, &nd);
	*text = nd_get_link(&nd);
	size_t len = IS_ERR(*text) ? 0 : strlen(*text);
	page_put_link(&l.d, &nd, cookie);
	return len;
}

} // namespace

KTEST(fs_page_link, the_text_ends_at_the_size_or_at_4095_bytes)
{
	static const struct {
		loff_t size;
		size_t len;
	} cases[] = { { 5, 5 }, { 4095, 4095 }, { 5000, 4095 }, { 0, 0 } };
	for (const auto &k : cases) {
		page_link l("hello", k.size);
		const char *text;
		KT_EXPECT_EQ(followed_length(l, &text), k.len);
		KT_EXPECT_EQ(l.pg->_count, l.count); /* the put gave the page back */
	}
}

KTEST(fs_page_link, readlink_copies_no_more_than_the_buffer_and_no_nul)
{
	pct::user_window w;
	page_link l("/a/b", 4);
	char *out = reinterpret_cast<char *>(pct::user_mem);
	memset(out, '-', 16);
	KT_EXPECT_EQ(generic_readlink(&l.d, (char *)pct::ubuf(), 2), 2);
	KT_EXPECT_MEMEQ(out, "/a--", 4);
	KT_EXPECT_EQ(page_readlink(&l.d, (char *)pct::ubuf(), 16), 4);
	KT_EXPECT_MEMEQ(out, "/a/b-", 5);
	KT_EXPECT_EQ(generic_readlink(&l.d, (char *)0x100, 16), -EFAULT);
	KT_EXPECT_EQ(l.pg->_count, l.count); /* every page reference taken was given back */
}

KTEST(fs_page_link, a_page_that_cannot_be_read_is_the_links_error)
{
	pct::user_window w;
	pct::test_file f;
	f.ino.i_mode = S_IFLNK | 0777;
	f.ino.i_op = &page_link_iops;
	f.ino.i_size = 4;
	f.read_result = -EIO;
	dentry d = {};
	d.d_inode = &f.ino;
	walk_state nd = {};
	KT_EXPECT_NULL(page_follow_link_light(&d, &nd));
	KT_EXPECT_EQ(nd_get_link(&nd), ERR_PTR<char>(-EIO));
	KT_EXPECT_EQ(generic_readlink(&d, (char *)pct::ubuf(), 16), -EIO);
	KT_EXPECT_EQ(page_readlink(&d, (char *)pct::ubuf(), 16), -EIO);
}

KTEST(fs_page_link, readlink_of_a_link_without_text_is_refused)
{
	pct::user_window w;
	inode i = {};
	i.i_mode = S_IFLNK | 0777;
	i.i_op = &jumping_iops;
	dentry d = {};
	d.d_inode = &i;
	KT_EXPECT_EQ(generic_readlink(&d, (char *)pct::ubuf(), 16), -EINVAL);
}
