/*
 * Extended attributes kept in memory, for filesystems with no backing
 * store: a list of entries, each with its full name and its value. On this
 * one-processor system nothing runs between a lookup and the link change
 * that follows it, so the list needs no lock; allocation happens before
 * the list is touched and freeing after.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/xattr.h>

simple_xattr *simple_xattr_alloc(const void *value, size_t size)
{
	size_t len = sizeof(simple_xattr) + size;
	if (len < sizeof(simple_xattr))
		return nullptr;
	simple_xattr *x = static_cast<simple_xattr *>(kmalloc(len, GFP_KERNEL));
	if (!x)
		return nullptr;
	x->name = nullptr;
	x->size = size;
	memcpy(x->value, value, size);
	return x;
}

static void free_entry(simple_xattr *x)
{
	if (x) {
		kfree(x->name);
		kfree(x);
	}
}

static simple_xattr *find(simple_xattrs *xattrs, const char *name)
{
	simple_xattr *x;
	list_for_each_entry(x, &xattrs->head, list)
		if (!strcmp(name, x->name))
			return x;
	return nullptr;
}

int simple_xattr_get(simple_xattrs *xattrs, const char *name, void *buffer, size_t size)
{
	simple_xattr *x = find(xattrs, name);
	if (!x)
		return -ENODATA;
	if (buffer) {
		if (size < x->size)
			return -ERANGE;
		memcpy(buffer, x->value, x->size);
	}
	return (int)x->size;
}

/* A null value removes. */
static int __simple_xattr_set(simple_xattrs *xattrs, const char *name, const void *value, size_t size, int flags)
{
	simple_xattr *new_xattr = nullptr;
	if (value) {
		new_xattr = simple_xattr_alloc(value, size);
		if (!new_xattr)
			return -ENOMEM;
		new_xattr->name = kstrdup(name, GFP_KERNEL);
		if (!new_xattr->name) {
			kfree(new_xattr);
			return -ENOMEM;
		}
	}

	int err = 0;
	simple_xattr *old = find(xattrs, name), *gone;
	if (old && (flags & XATTR_CREATE)) {
		err = -EEXIST;
		gone = new_xattr;
	} else if (old) {
		/* The new entry takes the old one's place. */
		if (new_xattr)
			list_add(&new_xattr->list, &old->list);
		list_del(&old->list);
		gone = old;
	} else if (flags & XATTR_REPLACE) {
		err = -ENODATA;
		gone = new_xattr;
	} else {
		list_add(&new_xattr->list, &xattrs->head);
		gone = nullptr;
	}
	free_entry(gone);
	return err;
}

int simple_xattr_set(simple_xattrs *xattrs, const char *name, const void *value, size_t size, int flags)
{
	/* Size 0 is an empty value, not a removal. */
	if (size == 0)
		value = "";
	return __simple_xattr_set(xattrs, name, value, size, flags);
}

int simple_xattr_remove(simple_xattrs *xattrs, const char *name)
{
	return __simple_xattr_set(xattrs, name, nullptr, 0, XATTR_REPLACE);
}

ssize_t simple_xattr_list(simple_xattrs *xattrs, char *buffer, size_t size)
{
	bool trusted = capable(CAP_SYS_ADMIN);
	size_t used = 0;
	simple_xattr *x;
	list_for_each_entry(x, &xattrs->head, list) {
		if (!trusted && !strncmp(x->name, "trusted.", 8))
			continue;
		size_t len = strlen(x->name) + 1;
		used += len;
		if (buffer) {
			if (used > size)
				return -ERANGE;
			memcpy(buffer, x->name, len);
			buffer += len;
		}
	}
	return (ssize_t)used;
}

void simple_xattr_list_add(simple_xattrs *xattrs, simple_xattr *new_xattr) { list_add(&new_xattr->list, &xattrs->head); }

void simple_xattrs_free(simple_xattrs *xattrs)
{
	simple_xattr *x, *next;
	list_for_each_entry_safe(x, next, &xattrs->head, list)
		free_entry(x);
	INIT_LIST_HEAD(&xattrs->head);
}
