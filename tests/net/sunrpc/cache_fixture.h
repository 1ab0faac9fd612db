/*
 * Upcall cache tests' fixture: a cache "qtest" of a word mapped to a
 * number, registered under /proc/net/rpc for a scope (with /proc mounted),
 * its channel, content and flush files opened through the VFS, and a
 * server request's handle that waits or defers as the test says.
 *
 * Upcall line: "KEY\n" (KEY as a word, then the pad text when set).
 * Downcall line: "KEY VALUE EXPIRY\n", VALUE "-" for a negative answer.
 */
#pragma once

#include <net/net_namespace.h>
#include <net/sunrpc/cache.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/ioctl.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include "tests/fs/proc/proc_fixture.h"

namespace cachet {

struct tentry {
	cache_entry_head h;
	char key[40];
	int value;
};

inline tentry *te(cache_entry_head *h) { return container_of(h, tentry, h); }

/* What the cache's callbacks saw. */
struct record {
	int puts = 0;
	int warnings = 0, last_has_died = -1;
	int parsed_len = -1;
	const char *pad = nullptr; /* appended to every upcall line */
};
inline record rec;

inline int hash_of(const char *key) { return (unsigned char)key[0] % 16; }

inline cache_entry_head *t_alloc()
{
	tentry *e = static_cast<tentry *>(kmalloc(sizeof(tentry), GFP_KERNEL));
	return e ? &e->h : nullptr;
}
inline void t_put(cache_detail *, cache_entry_head *h)
{
	rec.puts++;
	kfree(te(h));
}
inline int t_match(cache_entry_head *a, cache_entry_head *b) { return strcmp(te(a)->key, te(b)->key) == 0; }
inline void t_init(cache_entry_head *n, cache_entry_head *key) { strlcpy(te(n)->key, te(key)->key, 40); }
inline void t_update(cache_entry_head *n, cache_entry_head *ans) { te(n)->value = te(ans)->value; }
inline void t_request(cache_detail *, cache_entry_head *h, char **bpp, int *blen)
{
	qword_add(bpp, blen, te(h)->key);
	if (rec.pad)
		qword_add(bpp, blen, rec.pad);
	(*bpp)[-1] = '\n';
}
inline void t_warn(cache_detail *, int has_died)
{
	rec.warnings++;
	rec.last_has_died = has_died;
}

/* Answers key with value (or negative) until expiry (seconds since boot). */
inline int answer(cache_detail *cd, const char *key, int value, bool negative, long expiry)
{
	tentry k;
	strlcpy(k.key, key, sizeof(k.key));
	cache_entry_head *old = sunrpc_cache_lookup(cd, &k.h, hash_of(key));
	if (!old)
		return -ENOMEM;
	tentry ans;
	ans.h.flags = 0;
	ans.h.expiry_time = expiry;
	ans.value = value;
	if (negative)
		set_bit(CACHE_ENTRY_NEGATIVE, &ans.h.flags);
	cache_entry_head *h = sunrpc_cache_update(cd, &ans.h, old, hash_of(key));
	if (!h)
		return -ENOMEM;
	cache_put(h, cd);
	return 0;
}

inline int t_parse(cache_detail *cd, char *buf, int len)
{
	rec.parsed_len = len;
	if (buf[len - 1] != '\n')
		return -EINVAL;
	buf[len - 1] = 0;
	char key[40], value[16];
	if (qword_get(&buf, key, sizeof(key)) <= 0 || qword_get(&buf, value, sizeof(value)) <= 0)
		return -EINVAL;
	long expiry = get_expiry(&buf);
	if (!expiry)
		return -EINVAL;
	bool negative = strcmp(value, "-") == 0;
	return answer(cd, key, negative ? 0 : (int)simple_strtol(value, nullptr, 10), negative, expiry);
}

inline int t_show(seq_file *m, cache_detail *, cache_entry_head *h)
{
	if (!h) {
		seq_puts(m, "#key value\n");
		return 0;
	}
	if (test_bit(CACHE_ENTRY_VALID, &h->flags) && !test_bit(CACHE_ENTRY_NEGATIVE, &h->flags))
		seq_printf(m, "%s %d\n", te(h)->key, te(h)->value);
	else
		seq_printf(m, "%s -\n", te(h)->key);
	return 0;
}

inline const cache_detail qtest_template = {
	.owner = nullptr,
	.hash_size = 16,
	.hash_table = nullptr,
	.inuse = 0,
	.name = "qtest",
	.cache_put = t_put,
	.cache_upcall = nullptr,
	.cache_request = t_request,
	.cache_parse = t_parse,
	.cache_show = t_show,
	.warn_no_listener = t_warn,
	.alloc = t_alloc,
	.match = t_match,
	.init = t_init,
	.update = t_update,
	.flush_time = 0,
	.others = {},
	.nextcheck = 0,
	.entries = 0,
	.queue = {},
	.readers = 0,
	.last_close = 0,
	.last_warn = 0,
	.u = {},
	.flush_ent = nullptr,
	.channel_ent = nullptr,
	.content_ent = nullptr,
	.net = nullptr,
};

/* Seconds since boot now, and the wall-clock second of one of them. */
inline long now() { return seconds_since_boot(); }
inline long wall(long sinceboot) { return convert_to_wallclock(sinceboot); }

/* A server request's handle: it may wait thread_wait jiffies, and defers when told. */
struct request {
	cache_request_handle handle = { defer_it, 0 };
	cache_deferred_handle dreq = {};
	bool may_defer = false;
	int revisits = 0, too_many = -1;
	static cache_deferred_handle *defer_it(cache_request_handle *h)
	{
		request *r = container_of(h, request, handle);
		if (!r->may_defer)
			return nullptr;
		r->dreq.owner = r;
		r->dreq.revisit = revisit;
		return &r->dreq;
	}
	static void revisit(cache_deferred_handle *d, int too_many)
	{
		request *r = container_of(d, request, dreq);
		r->revisits++;
		r->too_many = too_many;
	}
};

/* The cache registered for a scope, with /proc mounted. */
struct cache {
	proct::mounted proc;
	cache_detail *cd = nullptr;
	cache()
	{
		rec = record();
		cd = cache_create_net(&qtest_template, &init_net);
		if (IS_ERR(cd) || cache_register_net(cd, &init_net)) {
			cd = nullptr;
			return;
		}
	}
	~cache()
	{
		if (cd) {
			cache_unregister_net(cd, &init_net);
			cache_destroy_net(cd, &init_net);
		}
	}
	cache(const cache &) = delete;

	/* The entry of key (a reference), made by the lookup when missing. */
	cache_entry_head *lookup(const char *key)
	{
		tentry k;
		strlcpy(k.key, key, sizeof(k.key));
		return sunrpc_cache_lookup(cd, &k.h, hash_of(key));
	}
	/* cache_check of a fresh lookup of key; value set when it is 0. */
	int check(const char *key, request *r, int *value = nullptr)
	{
		cache_entry_head *h = lookup(key);
		if (!h)
			return -ENOMEM;
		int ret = cache_check(cd, h, r ? &r->handle : nullptr);
		if (ret == 0) {
			if (value)
				*value = te(h)->value;
			cache_put(h, cd);
		}
		return ret;
	}
	int answer(const char *key, int value, long expiry) { return cachet::answer(cd, key, value, false, expiry); }
};

/* One of the cache's files opened through the VFS. */
struct open_file {
	file *f;
	explicit open_file(const char *name, int flags = O_RDWR)
	{
		char path[64];
		snprintf(path, sizeof(path), "/proc/net/rpc/qtest/%s", name);
		f = filp_open(path, flags, 0);
	}
	~open_file()
	{
		if (!IS_ERR(f))
			proct::close(f);
	}
	open_file(const open_file &) = delete;
	bool ok() const { return !IS_ERR(f); }
	long read(char *buf, size_t n, loff_t *pos = nullptr)
	{
		loff_t p = 0;
		return vfs_read(f, buf, n, pos ? pos : &p);
	}
	long write(const char *buf, size_t n, loff_t *pos = nullptr)
	{
		loff_t p = 0;
		return vfs_write(f, buf, n, pos ? pos : &p);
	}
	long write(const char *text) { return write(text, strlen(text)); }
	long nread()
	{
		int n = -1;
		long r = f->f_op->unlocked_ioctl(f, FIONREAD, reinterpret_cast<unsigned long>(&n));
		return r ? r : n;
	}
	unsigned poll() { return f->f_op->poll(f, nullptr); }
};

/* A downcall line for key, value and an expiry that many seconds from now. */
inline const char *downcall(char *buf, size_t size, const char *key, const char *value, long in)
{
	snprintf(buf, size, "%s %s %ld\n", key, value, wall(now() + in));
	return buf;
}

/* One of a registered cache's files under /proc/net/rpc, through the VFS. */
struct cache_file {
	file *f;
	cache_file(const char *cache, const char *name, int flags = O_RDWR)
	{
		char path[80];
		snprintf(path, sizeof(path), "/proc/net/rpc/%s/%s", cache, name);
		f = filp_open(path, flags, 0);
	}
	~cache_file()
	{
		if (!IS_ERR(f))
			proct::close(f);
	}
	cache_file(const cache_file &) = delete;
	long read(char *buf, size_t n)
	{
		loff_t p = 0;
		long r = vfs_read(f, buf, n, &p);
		if (r >= 0 && (size_t)r < n)
			buf[r] = 0;
		return r;
	}
	long write(const char *text)
	{
		loff_t p = 0;
		return vfs_write(f, text, strlen(text), &p);
	}
	/* Bytes left of the request the reader is at (FIONREAD). */
	long nread()
	{
		int n = -1;
		long r = f->f_op->unlocked_ioctl(f, FIONREAD, reinterpret_cast<unsigned long>(&n));
		return r ? r : n;
	}
};

} // namespace cachet
