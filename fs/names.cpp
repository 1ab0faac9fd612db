/*
 * Path names copied in from user space: each in one 4096-byte
 * "names_cache" buffer, its record at the start and the text after it,
 * unless the text needs the whole buffer.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/namei.h>
#include <qarno/slab.h>
#include <qarno/uaccess.h>

/* The text of a copied name starts here in its buffer, after the record. */
constexpr unsigned NAME_OFFSET = 16;

void final_putname(filename *name)
{
	if (name->separate) {
		kmem_cache_free(names_cachep, const_cast<char *>(name->name));
		kfree(name);
	} else {
		kmem_cache_free(names_cachep, name);
	}
}

filename *getname_flags(const char *uname, unsigned flags, int *empty)
{
	char *buf = static_cast<char *>(kmem_cache_alloc(names_cachep, GFP_KERNEL));
	if (!buf)
		return ERR_PTR<filename>(-ENOMEM);
	auto *res = reinterpret_cast<filename *>(buf);
	res->name = buf + NAME_OFFSET;
	res->uptr = nullptr;
	res->separate = false;

	long err;
	constexpr long room = PATH_MAX - NAME_OFFSET;
	long len = user_string_copy(buf + NAME_OFFSET, uname, room);
	if (len < 0) {
		err = len;
		goto error;
	}
	if (len == room) {
		/* Too long for the room after the record: the record moves out. */
		auto *sep = static_cast<filename *>(kmalloc(sizeof(filename), GFP_KERNEL | __GFP_ZERO));
		if (!sep) {
			err = -ENOMEM;
			goto error;
		}
		sep->name = buf;
		sep->separate = true;
		res = sep;
		len = user_string_copy(buf, uname, PATH_MAX);
		if (len < 0) {
			err = len;
			goto error;
		}
	}
	if (!len) {
		if (empty)
			*empty = 1;
		if (!(flags & WALK_EMPTY)) {
			err = -ENOENT;
			goto error;
		}
	}
	if (len >= (long)PATH_MAX) {
		err = -ENAMETOOLONG;
		goto error;
	}
	res->uptr = uname;
	return res;

error:
	final_putname(res);
	return ERR_PTR<filename>(err);
}

filename *getname(const char *uname) { return getname_flags(uname, 0, nullptr); }
