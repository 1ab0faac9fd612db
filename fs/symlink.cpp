/*
 * Links whose text is the first bytes of page 0 of their page cache (the
 * inode's size long), and copying link text to user space for readlink.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mm_types.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

/* The text, NUL-terminated at min(size, PATH_MAX - 1), in *pagep; or an error pointer. */
static char *page_getlink(dentry *d, page **pagep)
{
	address_space *mapping = d->d_inode->i_mapping;
	page *pg = read_cache_page(mapping, 0, reinterpret_cast<filler_t *>(mapping->a_ops->readpage), nullptr);
	// A null *pagep tells the caller there is no page to release; the error itself travels in the
	// returned pointer.
	if (IS_ERR(pg)) {
		*pagep = nullptr;
		return reinterpret_cast<char *>(pg);
	}
	*pagep = pg;
	char *text = static_cast<char *>(page_address(pg));
	loff_t size = i_size_read(d->d_inode);
	// A size of 5 puts the NUL at text[5]; a size of PATH_MAX or more puts it at PATH_MAX - 1.
	text[size < (loff_t)PATH_MAX - 1 ? size : PATH_MAX - 1] = '\0';
	return text;
}

// The page stays referenced as the cookie until page_put_link, because the link text lies inside
// it. After a failed read the cookie is null and the error pointer is stored as the link text,
// where vfs_readlink picks it up.
void *page_follow_link_light(dentry *d, walk_state *nd)
{
	page *pg;
	nd_set_link(nd, page_getlink(d, &pg));
	return pg;
}

void page_put_link(dentry *, walk_state *, void *cookie)
{
	if (cookie)
		page_cache_release(static_cast<page *>(cookie));
}

int vfs_readlink(dentry *, char *ubuf, int buflen, const char *text)
{
	if (IS_ERR(text))
		return (int)PTR_ERR(text);
	size_t len = strlen(text);
	// The copy is cut silently and never NUL-terminated: a 10-byte text with a buflen of 4 copies
	// and returns 4.
	if (len > (unsigned)buflen)
		len = (unsigned)buflen;
	if (user_write_block(ubuf, text, len))
		return -EFAULT;
	return (int)len;
}

int page_readlink(dentry *d, char *ubuf, int buflen)
{
	page *pg;
	int res = vfs_readlink(d, ubuf, buflen, page_getlink(d, &pg));
	// Released only after the copy, which reads from this page.
	if (pg)
		page_cache_release(pg);
	return res;
}

int generic_readlink(dentry *d, char *ubuf, int buflen)
{
	walk_state nd = {};
	const inode_operations *iop = d->d_inode->i_op;
	void *cookie = iop->follow_link == page_follow_link_light ? page_follow_link_light(d, &nd)
								    : iop->follow_link(d, &nd);
	if (IS_ERR(cookie))
		return (int)PTR_ERR(cookie);
	/* A link that places a walk itself has no text to give. */
	const char *text = nd_get_link(&nd);
	int res = text ? vfs_readlink(d, ubuf, buflen, text) : -EINVAL;
	// Must follow the copy, since the text may live in what the cookie holds.
	if (iop->put_link)
		iop->put_link(d, &nd, cookie);
	return res;
}

// len counts the terminating NUL, which is not stored: "abc" comes with len 4 and writes 3 bytes.
int __page_symlink(inode *i, const char *text, int len, int nofs)
{
	address_space *mapping = i->i_mapping;
	unsigned flags = AOP_FLAG_UNINTERRUPTIBLE | (nofs ? AOP_FLAG_NOFS : 0);
	for (;;) {
		page *pg;
		void *fsdata;
		int err = pagecache_write_begin(nullptr, mapping, 0, (unsigned)len - 1, flags, &pg, &fsdata);
		if (err)
			return err;
		memcpy(page_address(pg), text, (size_t)len - 1);
		err = pagecache_write_end(nullptr, mapping, 0, (unsigned)len - 1, (unsigned)len - 1, pg, fsdata);
		if (err < 0)
			return err;
		// A short copy goes round again and rewrites the whole text from offset 0.
		if (err >= len - 1)
			break;
	}
	mark_inode_dirty(i);
	return 0;
}

int page_symlink(inode *i, const char *text, int len)
{
	// A mapping whose mask lacks __GFP_FS must not re-enter the filesystem when allocating its
	// page, so that limit is passed on as nofs.
	return __page_symlink(i, text, len, !(mapping_gfp_mask(i->i_mapping) & __GFP_FS));
}

const inode_operations page_symlink_inode_operations = {
	.follow_link = page_follow_link_light,
	.readlink = generic_readlink,
	.put_link = page_put_link,
};
