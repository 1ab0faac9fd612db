/*
 * Directory reading against the server model's listing: continuation by
 * cookie across small getdents buffers and cache pages, a server whose
 * cookies loop, READDIRPLUS refused, and the server's internal error
 * numbers kept from getdents.
 */
#include <qarno/dirent.h>
#include <qarno/file.h>
#include <qarno/locks.h>
#include <qarno/ktest.h>
#include "tests/fs/nfs/nfs_model.h"
#include "tests/ktest/log_text.h"

using namespace nfsmt;

namespace {

/* What getdents handed out: names in order, at most per_call a call. */
struct collected {
	char names[600][24];
	unsigned n = 0;
	unsigned per_call = 1000, this_call = 0;
};

int fill(void *buf, const char *name, int len, loff_t, u64, unsigned)
{
	auto *c = static_cast<collected *>(buf);
	if (c->this_call == c->per_call || c->n == 600 || len >= 24)
		return -EINVAL;
	memcpy(c->names[c->n], name, len);
	c->names[c->n][len] = 0;
	c->n++;
	c->this_call++;
	return 0;
}

struct dir_open {
	::file *d = nullptr;
	explicit dir_open(mounted &t)
	{
		path p = { t.mnt, t.mnt->mnt_root };
		d = dentry_open(&p, O_RDONLY | O_DIRECTORY, current_cred());
		if (IS_ERR(d))
			d = nullptr;
	}
	/* One getdents: its result; c.this_call says how many entries it gave. */
	int getdents(collected &c)
	{
		c.this_call = 0;
		return vfs_readdir(d, fill, &c);
	}
	~dir_open()
	{
		if (d)
			fput(d);
		flush_delayed_fput();
	}
};

void add_entries(unsigned n)
{
	for (unsigned k = 0; k < n; k++) {
		m->dir[m->ndir].cookie = 1000 + k;
		snprintf(m->dir[m->ndir].name, sizeof(m->dir[0].name), "e%u", k);
		m->ndir++;
	}
}

} // namespace

/* 300 entries (three cache pages), handed out 7 at a time: each exactly once, in order. */
KTEST(nfs_readdir, small_buffers_continue_by_cookie_across_pages)
{
	mounted t;
	KT_ASSERT_TRUE(t.ok());
	add_entries(300);
	m->dir_per_reply = 50;
	dir_open dir(t);
	KT_ASSERT_NOT_NULL(dir.d);
	static collected c;
	c = {};
	c.per_call = 7;
	int calls = 0;
	do {
		KT_ASSERT_EQ(dir.getdents(c), 0);
	} while (c.this_call && ++calls < 100);
	KT_ASSERT_EQ(c.n, 300u);
	bool in_order = true;
	for (unsigned k = 0; k < 300; k++) {
		char want[24];
		snprintf(want, sizeof(want), "e%u", k);
		in_order &= strcmp(c.names[k], want) == 0;
	}
	KT_EXPECT_TRUE(in_order);
	KT_EXPECT_EQ(dir.d->f_pos, 300);
	/* replies of 50 into pages of 127 entries (the rest of a reply is asked again): 3 + 3 + 1 */
	KT_EXPECT_EQ(count_of(P_READDIR), 7u);
	/* a seek to 0 starts again at the first entry, from the cache */
	KT_EXPECT_EQ(vfs_llseek(dir.d, 0, SEEK_SET), 0);
	c = {};
	c.per_call = 2;
	KT_EXPECT_EQ(dir.getdents(c), 0);
	KT_ASSERT_EQ(c.n, 2u);
	KT_EXPECT_STREQ(c.names[0], "e0");
	KT_EXPECT_EQ(count_of(P_READDIR), 7u);
}

/* A reply length past the receive pages (outside input) is cut to them: the listing is still right. */
KTEST(nfs_readdir, reply_length_past_the_pages_is_cut)
{
	mounted t;
	KT_ASSERT_TRUE(t.ok());
	add_entries(5);
	m->readdir_extra = 1 << 20;
	dir_open dir(t);
	static collected c;
	c = {};
	KT_EXPECT_EQ(dir.getdents(c), 0);
	KT_EXPECT_EQ(c.n, 5u);
}

/* An empty directory: nothing handed out, the call ends with 0. */
KTEST(nfs_readdir, empty_directory)
{
	mounted t;
	KT_ASSERT_TRUE(t.ok());
	dir_open dir(t);
	static collected c;
	c = {};
	KT_EXPECT_EQ(dir.getdents(c), 0);
	KT_EXPECT_EQ(c.n, 0u);
	KT_EXPECT_EQ(dir.getdents(c), 0);
	KT_EXPECT_EQ(c.n, 0u);
}

/* A server repeating a cookie further down: the first jump back is tolerated, the second gives -ELOOP. */
KTEST(nfs_readdir, repeated_cookie_is_a_loop)
{
	mounted t;
	KT_ASSERT_TRUE(t.ok());
	const struct {
		u64 cookie;
		const char *name;
	} listing[] = { { 1, "a" }, { 2, "b" }, { 3, "c" }, { 2, "d" }, { 5, "e" } };
	for (auto &e : listing) {
		m->dir[m->ndir].cookie = e.cookie;
		strcpy(m->dir[m->ndir].name, e.name);
		m->ndir++;
	}
	dir_open dir(t);
	static collected c;
	c = {};
	c.per_call = 2;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(dir.getdents(c), 0);
	KT_EXPECT_EQ(dir.getdents(c), 0);
	KT_EXPECT_EQ(dir.getdents(c), 0);
	KT_EXPECT_EQ(dir.getdents(c), -ELOOP);
	KT_ASSERT_EQ(c.n, 6u);
	const char *want[] = { "a", "b", "c", "d", "c", "d" };
	for (int k = 0; k < 6; k++)
		KT_EXPECT_STREQ(c.names[k], want[k]);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "contains a readdir loop.Please contact your server vendor."
									   "  The file: c has duplicate cookie 2\n"));
}

/*
 * READDIRPLUS refused: the same call goes on with READDIR, and so does
 * the whole mount from then on. A plus reply too small for the entries
 * goes on with READDIR from the start of the directory, and the mount
 * keeps READDIRPLUS for later reads.
 */
KTEST(nfs_readdir, readdirplus_refused_falls_back_for_the_mount)
{
	const struct {
		int server;
		unsigned caps_after;
	} cases[] = {
		{ -ENOTSUPP, 0u },
		{ -ETOOSMALL, NFS_CAP_READDIRPLUS },
	};
	for (auto &cs : cases) {
		mounted t;
		KT_ASSERT_TRUE(t.ok());
		add_entries(3);
		m->readdirplus_error = cs.server;
		static collected c;
		{
			dir_open dir(t);
			c = {};
			KT_EXPECT_EQ(dir.getdents(c), 0);
			KT_EXPECT_EQ(c.n, 3u);
			KT_EXPECT_STREQ(c.names[0], "e0");
		}
		call calls[4];
		KT_ASSERT_EQ(calls_of(P_READDIR, calls, 4), 2u);
		KT_EXPECT_EQ(calls[0].stable, 1);
		KT_EXPECT_EQ(calls[1].stable, 0);
		KT_EXPECT_EQ(calls[1].offset, 0ull);
		KT_EXPECT_EQ(server.caps & NFS_CAP_READDIRPLUS, cs.caps_after);
	}
}

/*
 * A seek back to 0 drops the cookie: the next getdents starts again at
 * the first entry. A seek to a negative or past the largest position is
 * refused.
 */
KTEST(nfs_readdir, seek_to_zero_restarts_by_position)
{
	mounted t;
	KT_ASSERT_TRUE(t.ok());
	add_entries(5);
	dir_open dir(t);
	static collected c;
	c = {};
	c.per_call = 3;
	KT_EXPECT_EQ(dir.getdents(c), 0);
	KT_EXPECT_EQ(dir.d->f_pos, 3);
	KT_EXPECT_EQ(vfs_llseek(dir.d, 0, SEEK_SET), 0);
	KT_EXPECT_EQ(dir.getdents(c), 0);
	KT_ASSERT_EQ(c.n, 6u);
	KT_EXPECT_STREQ(c.names[3], "e0");
	KT_EXPECT_STREQ(c.names[5], "e2");
	KT_EXPECT_EQ(vfs_llseek(dir.d, -1, SEEK_SET), (loff_t)-EINVAL);
	KT_EXPECT_EQ(vfs_llseek(dir.d, 0, SEEK_END), (loff_t)-EINVAL);
	KT_EXPECT_EQ(vfs_llseek(dir.d, 2, SEEK_SET), 2);
	KT_EXPECT_EQ(vfs_llseek(dir.d, OFFSET_MAX, SEEK_CUR), (loff_t)-EINVAL);
	KT_EXPECT_EQ(vfs_llseek(dir.d, -1, SEEK_CUR), 1);
}

/*
 * Internal error numbers of the wire never reach getdents: READDIR
 * answered "not supported" or "too small" outside plus mode, or a bad
 * handle, give standard numbers.
 */
KTEST(nfs_readdir, internal_errors_are_mapped)
{
	const struct {
		int server;
		int want;
	} cases[] = {
		{ -ENOTSUPP, -EOPNOTSUPP },
		{ -ETOOSMALL, -EIO },
		{ -EBADHANDLE, -ESTALE },
		{ -EACCES, -EACCES },
	};
	for (auto &cs : cases) {
		mounted t;
		KT_ASSERT_TRUE(t.ok());
		add_entries(3);
		server.caps = 0;
		m->readdir_error = cs.server;
		dir_open dir(t);
		static collected c;
		c = {};
		KT_EXPECT_EQ(dir.getdents(c), cs.want);
	}
}
