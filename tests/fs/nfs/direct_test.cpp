/*
 * Direct I/O against the server model, from a process's own pages: how
 * user buffers at odd offsets become READ and WRITE calls, the end of the
 * file, and a write's COMMIT cycle (file-sync when it fits one call, a
 * stable rewrite when the verifier changed).
 */
#include <qarno/aio.h>
#include <qarno/ktest.h>
#include "tests/fs/nfs/nfs_model.h"
#include "tests/mm/user_process.h"

using namespace nfsmt;

namespace {

constexpr unsigned long U = upt::UBASE;

ssize_t dread(mounted &t, unsigned long uaddr, size_t len, loff_t pos)
{
	kiocb k;
	init_sync_kiocb(&k, t.f);
	iovec iov = { reinterpret_cast<void *>(uaddr), len };
	return nfs_file_direct_read(&k, &iov, 1, pos);
}

ssize_t dwrite(mounted &t, unsigned long uaddr, size_t len, loff_t pos)
{
	kiocb k;
	init_sync_kiocb(&k, t.f);
	iovec iov = { reinterpret_cast<void *>(uaddr), len };
	return nfs_file_direct_write(&k, &iov, 1, pos);
}

bool user_has_pattern(unsigned long uaddr, u64 from, size_t len)
{
	static u8 got[16384];
	if (len > sizeof(got) || user_read_block(got, reinterpret_cast<const void *>(uaddr), len))
		return false;
	for (size_t k = 0; k < len; k++)
		if (got[k] != pattern(from + k))
			return false;
	return true;
}

void user_fill_pattern(unsigned long uaddr, u64 from, size_t len)
{
	static u8 src[16384];
	for (size_t k = 0; k < len; k++)
		src[k] = pattern(from + k);
	user_write_block(reinterpret_cast<void *>(uaddr), src, len);
}

} // namespace

/*
 * 1,000 bytes at file offset 5,000 into a buffer 3,500 bytes into a user
 * page: two requests over two pages that merge into one READ.
 */
KTEST(nfs_direct, read_into_an_odd_buffer_is_one_call)
{
	mounted t(32768, 32768, 20000);
	KT_ASSERT_TRUE(t.ok());
	upt::proc p;
	KT_EXPECT_EQ(dread(t, U + 3500, 1000, 5000), 1000);
	KT_EXPECT_TRUE(user_has_pattern(U + 3500, 5000, 1000));
	call c[4];
	KT_ASSERT_EQ(calls_of(P_READ, c, 4), 1u);
	KT_EXPECT_EQ(c[0].offset, 5000ull);
	KT_EXPECT_EQ(c[0].count, 1000u);
	/* nothing went through the page cache */
	KT_EXPECT_EQ(t.fi->i_mapping->nrpages, 0ul);
}

/* Reads at the end of the file: the bytes up to it, or nothing from it on. */
KTEST(nfs_direct, read_at_the_end_of_file)
{
	mounted t(32768, 32768, 6000);
	KT_ASSERT_TRUE(t.ok());
	upt::proc p;
	KT_EXPECT_EQ(dread(t, U, 4096, 4096), 1904);
	KT_EXPECT_TRUE(user_has_pattern(U, 4096, 1904));
	KT_EXPECT_EQ(dread(t, U, 4096, 6000), 0);
}

/*
 * An empty first segment starts nothing, so the call fails with -EFAULT
 * and nothing reaches the server, wherever in its page the segment lies.
 */
KTEST(nfs_direct, empty_first_segment_sends_nothing)
{
	const unsigned long bases[] = { 0, 100 };
	for (unsigned long base : bases) {
		mounted t(32768, 32768, 8192);
		KT_ASSERT_TRUE(t.ok());
		upt::proc p;
		kiocb k;
		init_sync_kiocb(&k, t.f);
		iovec iov[2] = { { reinterpret_cast<void *>(U + base), 0 }, { reinterpret_cast<void *>(U), 1000 } };
		KT_EXPECT_EQ(nfs_file_direct_read(&k, iov, 2, 0), (ssize_t)-EFAULT);
		mounted::settle();
		KT_EXPECT_EQ(count_of(P_READ), 0u);
	}
}

/* rsize 1,024: the pinned chunk is still a page, sent as four READs. */
KTEST(nfs_direct, small_rsize_splits_each_page)
{
	mounted t(1024, 32768, 8192);
	KT_ASSERT_TRUE(t.ok());
	upt::proc p;
	KT_EXPECT_EQ(dread(t, U, 4096, 0), 4096);
	KT_EXPECT_TRUE(user_has_pattern(U, 0, 4096));
	KT_EXPECT_EQ(count_of(P_READ), 4u);
}

/* One page written directly: one file-sync WRITE, no COMMIT, the size grows. */
KTEST(nfs_direct, one_page_write_needs_no_commit)
{
	mounted t(32768, 32768, 0);
	KT_ASSERT_TRUE(t.ok());
	upt::proc p;
	user_fill_pattern(U, 0, 4096);
	KT_EXPECT_EQ(dwrite(t, U, 4096, 0), 4096);
	call c[4];
	KT_ASSERT_EQ(calls_of(P_WRITE, c, 4), 1u);
	KT_EXPECT_EQ(c[0].stable, (int)NFS_FILE_SYNC);
	KT_EXPECT_EQ(count_of(P_COMMIT), 0u);
	KT_EXPECT_EQ(i_size_read(t.fi), 4096);
	bool same = true;
	for (int k = 0; k < 4096; k++)
		same &= m->data[k] == pattern(k);
	KT_EXPECT_TRUE(same);
}

/*
 * Three pages with wsize 4,096: unstable WRITEs and one COMMIT. When the
 * COMMIT finds a new verifier the unstable part is rewritten file-sync,
 * and the result still counts every byte, also the page the server had
 * answered file-sync (and so was not rewritten).
 */
KTEST(nfs_direct, changed_verifier_rewrites_and_counts_every_byte)
{
	for (int bump = 0; bump < 2; bump++) {
		mounted t(32768, 4096, 0);
		KT_ASSERT_TRUE(t.ok());
		upt::proc p;
		m->bump_verf_at_commit = bump;
		m->sync_from = 8192;
		user_fill_pattern(U, 0, 12288);
		KT_EXPECT_EQ(dwrite(t, U, 12288, 0), 12288);
		call c[16];
		unsigned n = calls_of(P_WRITE, c, 16);
		KT_EXPECT_EQ(count_of(P_COMMIT), 1u);
		KT_ASSERT_EQ(n, bump ? 5u : 3u);
		KT_EXPECT_EQ(c[0].stable, (int)NFS_UNSTABLE);
		KT_EXPECT_EQ(c[1].stable, (int)NFS_UNSTABLE);
		if (bump) {
			KT_EXPECT_EQ(c[3].offset, 0ull);
			KT_EXPECT_EQ(c[3].stable, (int)NFS_FILE_SYNC);
			KT_EXPECT_EQ(c[4].offset, 4096ull);
			KT_EXPECT_EQ(c[4].stable, (int)NFS_FILE_SYNC);
		}
		bool same = true;
		for (int k = 0; k < 12288; k++)
			same &= m->data[k] == pattern(k);
		KT_EXPECT_TRUE(same);
	}
}

/*
 * The write checks cut a two-segment write at the file system's largest
 * size: the bytes past it reach neither the server nor the result, and
 * the cut may end within either segment.
 */
KTEST(nfs_direct, write_cut_by_the_checks_stops_within_its_segments)
{
	const struct {
		loff_t maxbytes;
		ssize_t written;
	} cases[] = { { 6000, 6000 }, { 3000, 3000 } };
	for (auto &k : cases) {
		mounted t(32768, 32768, 0);
		KT_ASSERT_TRUE(t.ok());
		upt::proc p;
		user_fill_pattern(U, 0, 8192);
		loff_t saved = t.fi->i_sb->s_maxbytes;
		t.fi->i_sb->s_maxbytes = k.maxbytes;
		kiocb kio;
		init_sync_kiocb(&kio, t.f);
		iovec iov[2] = { { reinterpret_cast<void *>(U), 4096 }, { reinterpret_cast<void *>(U + 4096), 4096 } };
		ssize_t got = nfs_file_direct_write(&kio, iov, 2, 0);
		t.fi->i_sb->s_maxbytes = saved;
		KT_EXPECT_EQ(got, k.written);
		KT_EXPECT_EQ(i_size_read(t.fi), (loff_t)k.written);
		call c[4];
		unsigned n = calls_of(P_WRITE, c, 4);
		u64 sent = 0;
		for (unsigned j = 0; j < n; j++)
			sent = c[j].offset + c[j].count > sent ? c[j].offset + c[j].count : sent;
		KT_EXPECT_EQ(sent, (u64)k.written);
		bool same = true;
		for (int b = 0; b < 8192; b++)
			same &= m->data[b] == (b < k.written ? pattern(b) : 0);
		KT_EXPECT_TRUE(same);
	}
}

/*
 * An unstable reply and then a failed WRITE: the call fails with the
 * WRITE's error, and the request the first reply put on the commit list
 * is let go with the rest (its open-context reference comes back).
 */
KTEST(nfs_direct, failed_write_after_an_unstable_reply_fails_and_keeps_nothing)
{
	mounted t(32768, 4096, 0);
	KT_ASSERT_TRUE(t.ok());
	upt::proc p;
	nfs_open_context *ctx = nfs_file_open_context(t.f);
	int refs = ctx->lock_context.count;
	m->write_error = -EIO;
	m->write_error_skip = 1;
	user_fill_pattern(U, 0, 12288);
	KT_EXPECT_EQ(dwrite(t, U, 12288, 0), (ssize_t)-EIO);
	mounted::settle();
	KT_EXPECT_EQ(count_of(P_WRITE), 3u);
	KT_EXPECT_EQ(count_of(P_COMMIT), 0u);
	KT_EXPECT_EQ(ctx->lock_context.count, refs);
}
