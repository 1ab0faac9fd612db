/*
 * Copies of strings and buffers into kmalloc memory, resizing and secure
 * freeing of kmalloc blocks, and the mapping of a page.
 */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/uaccess.h>

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *buf = static_cast<char *>(__kmalloc(len, gfp));
	if (buf)
		memcpy(buf, s, len);
	return buf;
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	char *buf = static_cast<char *>(__kmalloc(len + 1, gfp));
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc(len, gfp);
	if (p)
		memcpy(p, src, len);
	return p;
}

void *memdup_user(const void *src, size_t len)
{
	void *p = __kmalloc(len, GFP_KERNEL);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (user_read_block(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

char *strndup_user(const char *s, long n)
{
	/* One byte more than n is scanned, so that a string without its NUL in n bytes measures above n. */
	long length = user_string_length(s, n < 0x7fffffff ? n + 1 : n);
	if (!length)
		return ERR_PTR<char>(-EFAULT);
	if (length > n)
		return ERR_PTR<char>(-EINVAL);
	char *p = static_cast<char *>(memdup_user(s, length));
	if (IS_ERR(p))
		return p;
	/* The string may have changed since it was measured. */
	p[length - 1] = '\0';
	return p;
}

void *__krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size)
		return ZERO_SIZE_PTR;
	size_t ks = 0;
	if (p)
		ks = ksize(p);
	if (ks >= new_size)
		return const_cast<void *>(p);
	void *ret = __kmalloc(new_size, flags);
	if (ret && p)
		memcpy(ret, p, ks);
	return ret;
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	void *ret = __krealloc(p, new_size, flags);
	if (ret && p != ret)
		kfree(p);
	return ret;
}

void kzfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	memset(const_cast<void *>(p), 0, ksize(p));
	kfree(p);
}

address_space *page_mapping(page *p)
{
	if (PageSwapCache(p))
		return swap_address_space(p->private_);
	if (page_anon(p))
		return nullptr;
	return p->mapping;
}
