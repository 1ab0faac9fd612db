/*
 * Writes and commits against the server model: how dirty pages become
 * WRITE calls at write-size edges, the stability each one asks, short and
 * empty replies (outside input), COMMIT verifier changes that force the
 * data out again, and the errors fsync reports.
 */
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/writeback.h>
#include "fs/nfs/pnfs.h"
#include "tests/fs/nfs/nfs_model.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using namespace nfsmt;

namespace {

alignas(4096) u8 buf[80 * 1024];

bool server_has_pattern(u64 from, size_t len) { return matches_pattern(m->data + from, from, len); }

} // namespace

/* A lone dirty page goes out file-sync and needs no COMMIT. */
KTEST(nfs_write, lone_page_is_written_file_sync)
{
	mounted t(32768, 32768, 0);
	KT_ASSERT_TRUE(t.ok());
	fill_pattern(buf, 0, 3000);
	KT_EXPECT_EQ(t.write(0, buf, 3000), 3000);
	KT_EXPECT_EQ(t.fsync(), 0);
	call c[4];
	KT_ASSERT_EQ(calls_of(P_WRITE, c, 4), 1u);
	KT_EXPECT_EQ(c[0].count, 3000u);
	KT_EXPECT_EQ(c[0].stable, (int)NFS_FILE_SYNC);
	KT_EXPECT_EQ(count_of(P_COMMIT), 0u);
	KT_EXPECT_TRUE(server_has_pattern(0, 3000));
}

/*
 * 16 dirty pages, wsize 32,768: the first WRITE goes out unstable (the
 * ninth page did not fit), the second file-sync unless the first's
 * requests already wait for COMMIT; one COMMIT covers what is unstable.
 */
KTEST(nfs_write, stability_follows_the_batch)
{
	mounted t(32768, 32768, 0);
	KT_ASSERT_TRUE(t.ok());
	fill_pattern(buf, 0, 65536);
	KT_EXPECT_EQ(t.write(0, buf, 65536), 65536);
	KT_EXPECT_EQ(count_of(P_WRITE), 0u);
	KT_EXPECT_EQ(t.fsync(), 0);
	call c[8];
	KT_ASSERT_EQ(calls_of(P_WRITE, c, 8), 2u);
	KT_EXPECT_EQ(c[0].offset, 0ull);
	KT_EXPECT_EQ(c[0].count, 32768u);
	KT_EXPECT_EQ(c[0].stable, (int)NFS_UNSTABLE);
	KT_EXPECT_EQ(c[1].offset, 32768ull);
	KT_EXPECT_EQ(c[1].count, 32768u);
	KT_EXPECT_EQ(count_of(P_COMMIT), 1u);
	KT_EXPECT_TRUE(server_has_pattern(0, 65536));
	KT_EXPECT_EQ(m->size, 65536ull);
	KT_EXPECT_EQ(NFS_I(t.fi)->npages, 0ul);
	KT_EXPECT_EQ(NFS_I(t.fi)->commit_info.ncommit, 0ul);
}

/* wsize 1,024: one page in four unstable WRITEs, last piece first, then a COMMIT. */
KTEST(nfs_write, small_wsize_writes_one_page_in_pieces)
{
	mounted t(32768, 1024, 0);
	KT_ASSERT_TRUE(t.ok());
	fill_pattern(buf, 0, 4096);
	KT_EXPECT_EQ(t.write(0, buf, 4096), 4096);
	KT_EXPECT_EQ(t.fsync(), 0);
	call c[8];
	KT_ASSERT_EQ(calls_of(P_WRITE, c, 8), 4u);
	const u64 want[] = { 3072, 2048, 1024, 0 };
	for (int k = 0; k < 4; k++) {
		KT_EXPECT_EQ(c[k].offset, want[k]);
		KT_EXPECT_EQ(c[k].count, 1024u);
		KT_EXPECT_EQ(c[k].stable, (int)NFS_UNSTABLE);
	}
	KT_EXPECT_EQ(count_of(P_COMMIT), 1u);
	KT_EXPECT_TRUE(server_has_pattern(0, 4096));
}

/* Writes into a page that is not up to date: touching ranges merge; a gap writes the first one back first. */
KTEST(nfs_write, touching_ranges_merge_and_a_gap_flushes)
{
	mounted t(32768, 32768, 8192);
	KT_ASSERT_TRUE(t.ok());
	page *pg = grab_cache_page_write_begin(t.fi->i_mapping, 0, 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_FALSE(PageUptodate(pg));
	KT_EXPECT_EQ(nfs_updatepage(t.f, pg, 100, 100), 0);
	KT_EXPECT_EQ(nfs_updatepage(t.f, pg, 150, 150), 0);
	nfs_page *req = reinterpret_cast<nfs_page *>(pg->private_);
	KT_ASSERT_NOT_NULL(req);
	KT_EXPECT_EQ(req->wb_offset, 100u);
	KT_EXPECT_EQ(req->wb_bytes, 200u);
	KT_EXPECT_EQ(count_of(P_WRITE), 0u);
	KT_EXPECT_EQ(nfs_updatepage(t.f, pg, 400, 100), 0);
	call c[4];
	KT_ASSERT_EQ(calls_of(P_WRITE, c, 4), 1u);
	KT_EXPECT_EQ(c[0].offset, 100ull);
	KT_EXPECT_EQ(c[0].count, 200u);
	req = reinterpret_cast<nfs_page *>(pg->private_);
	KT_ASSERT_NOT_NULL(req);
	KT_EXPECT_EQ(req->wb_offset, 400u);
	KT_EXPECT_EQ(req->wb_bytes, 100u);
	unlock_page(pg);
	page_cache_release(pg);
}

/* A write that covers whole pages never reads them first; one inside a cached-size page does. */
KTEST(nfs_write, partial_page_write_reads_the_rest_first)
{
	mounted t(32768, 32768, 8192);
	KT_ASSERT_TRUE(t.ok());
	fill_pattern(buf, 0, 4096);
	KT_EXPECT_EQ(t.write(0, buf, 4096), 4096);
	KT_EXPECT_EQ(count_of(P_READ), 0u);
	u8 x[10];
	memset(x, 0xab, sizeof(x));
	KT_EXPECT_EQ(t.write(5000, x, 10), 10);
	call c[2];
	KT_ASSERT_EQ(calls_of(P_READ, c, 2), 1u);
	KT_EXPECT_EQ(c[0].offset, 4096ull);
	KT_EXPECT_EQ(t.fsync(), 0);
	u8 want[4096];
	fill_pattern(want, 4096, 4096);
	memset(want + 5000 - 4096, 0xab, 10);
	KT_EXPECT_MEMEQ(m->data + 4096, want, 4096);
}

/*
 * The server's write count is outside input: a short file-sync reply
 * goes on after the bytes written, a short unstable one is sent again
 * whole as file-sync, and nothing is lost either way.
 */
KTEST(nfs_write, short_replies_are_completed)
{
	struct {
		int level;      /* what the server says it did */
		u32 cap;
		u64 second_offset;
		u32 second_count;
		int second_stable;
	} cases[] = {
		{ NFS_FILE_SYNC, 1000, 1000, 3096, NFS_FILE_SYNC },
		{ NFS_UNSTABLE, 1000, 0, 4096, NFS_FILE_SYNC },
	};
	for (auto &cs : cases) {
		mounted t(32768, 32768, 0);
		KT_ASSERT_TRUE(t.ok());
		m->write_level = cs.level;
		m->write_cap = cs.cap;
		fill_pattern(buf, 0, 4096);
		KT_EXPECT_EQ(t.write(0, buf, 4096), 4096);
		KT_EXPECT_EQ(t.fsync(), 0);
		call c[8];
		KT_ASSERT_TRUE(calls_of(P_WRITE, c, 8) >= 2);
		KT_EXPECT_EQ(c[0].count, 4096u);
		KT_EXPECT_EQ(c[1].offset, cs.second_offset);
		KT_EXPECT_EQ(c[1].count, cs.second_count);
		KT_EXPECT_EQ(c[1].stable, cs.second_stable);
		KT_EXPECT_TRUE(server_has_pattern(0, 4096));
		KT_EXPECT_EQ(stats.events[NFSIOS_SHORTWRITE], 1u);
	}
}

/* A reply counting more than was sent is taken as the request: nothing is skipped or sent twice. */
KTEST(nfs_write, reply_counting_more_than_sent_is_cut_to_the_request)
{
	mounted t(32768, 4096, 0);
	KT_ASSERT_TRUE(t.ok());
	m->write_extra = 5000;
	fill_pattern(buf, 0, 12288);
	KT_EXPECT_EQ(t.write(0, buf, 12288), 12288);
	KT_EXPECT_EQ(t.fsync(), 0);
	KT_EXPECT_EQ(count_of(P_WRITE), 3u);
	KT_EXPECT_TRUE(server_has_pattern(0, 12288));
	KT_EXPECT_EQ(stats.bytes[NFSIOS_SERVERWRITTENBYTES], 12288ull);
}

/* A server that writes nothing: -EIO to fsync, the warning once however many such replies come. */
KTEST(nfs_write, zero_byte_replies_fail_and_warn_once)
{
	u64 mark = ring_mark();
	for (int round = 0; round < 2; round++) {
		mounted t(32768, 32768, 0);
		KT_ASSERT_TRUE(t.ok());
		m->zero_writes = 1;
		fill_pattern(buf, 0, 4096);
		KT_EXPECT_EQ(t.write(0, buf, 4096), 4096);
		KT_EXPECT_EQ(t.fsync(), -EIO);
		/* reported once: the next fsync has nothing to report */
		KT_EXPECT_EQ(t.fsync(), 0);
	}
	size_t len;
	const char *text = ring_text_since(mark, &len);
	const char *first = strstr(text, "NFS: Server wrote zero bytes, expected 4096.\n");
	KT_EXPECT_NOT_NULL(first);
	if (first)
		KT_EXPECT_NULL(strstr(first + 1, "NFS: Server wrote zero bytes"));
}

/* A COMMIT that finds a new verifier (the server restarted): the data goes out again and fsync waits for it. */
KTEST(nfs_write, changed_commit_verifier_rewrites)
{
	mounted t(32768, 32768, 0);
	KT_ASSERT_TRUE(t.ok());
	fill_pattern(buf, 0, 65536);
	KT_EXPECT_EQ(t.write(0, buf, 65536), 65536);
	m->write_level = NFS_UNSTABLE;
	m->bump_verf_at_commit = 1;
	memset(m->data, 0, 65536); /* what the restart lost */
	KT_EXPECT_EQ(t.fsync(), 0);
	KT_EXPECT_EQ(count_of(P_WRITE), 4u);
	KT_EXPECT_EQ(count_of(P_COMMIT), 2u);
	KT_EXPECT_EQ(m->calls[m->ncalls - 1].proc, (int)P_COMMIT);
	KT_EXPECT_TRUE(server_has_pattern(0, 65536));
	KT_EXPECT_EQ(NFS_I(t.fi)->npages, 0ul);
}

/* Two WRITEs of one batch with different verifiers: the batch's pages are dirty again and written again. */
KTEST(nfs_write, verifiers_differing_within_a_batch_redirty)
{
	mounted t(32768, 1024, 0);
	KT_ASSERT_TRUE(t.ok());
	m->bump_verf_at_write = 2;
	fill_pattern(buf, 0, 4096);
	KT_EXPECT_EQ(t.write(0, buf, 4096), 4096);
	KT_EXPECT_EQ(filemap_write_and_wait(t.fi->i_mapping), 0);
	page *pg = find_get_page(t.fi->i_mapping, 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_TRUE(PageDirty(pg));
	put_page(pg);
	KT_EXPECT_EQ(count_of(P_COMMIT), 0u);
	KT_EXPECT_EQ(t.fsync(), 0);
	KT_EXPECT_EQ(count_of(P_WRITE), 8u);
	KT_EXPECT_TRUE(server_has_pattern(0, 4096));
}

/* A WRITE error reaches fsync once and the data stays what the server has not got. */
KTEST(nfs_write, write_error_is_reported_once)
{
	mounted t(32768, 32768, 0);
	KT_ASSERT_TRUE(t.ok());
	m->write_error = -ENOSPC;
	fill_pattern(buf, 0, 4096);
	KT_EXPECT_EQ(t.write(0, buf, 4096), 4096);
	KT_EXPECT_EQ(t.fsync(), -ENOSPC);
	KT_EXPECT_EQ(t.fsync(), 0);
	KT_EXPECT_EQ(count_of(P_COMMIT), 0u);
}

/* A failed COMMIT is the open file's error; its requests are finished, not kept. */
KTEST(nfs_write, commit_error_is_reported)
{
	mounted t(32768, 32768, 0);
	KT_ASSERT_TRUE(t.ok());
	m->write_level = NFS_UNSTABLE;
	m->commit_error = -EIO;
	fill_pattern(buf, 0, 8192);
	KT_EXPECT_EQ(t.write(0, buf, 8192), 8192);
	KT_EXPECT_EQ(t.fsync(), -EIO);
	KT_EXPECT_EQ(NFS_I(t.fi)->npages, 0ul);
	KT_EXPECT_EQ(t.fsync(), 0);
}

/* Appends and holes: the size grows with each write; the hole reads back as zeros from the server. */
KTEST(nfs_write, hole_and_append)
{
	mounted t(32768, 32768, 0);
	KT_ASSERT_TRUE(t.ok());
	fill_pattern(buf, 0, 100);
	KT_EXPECT_EQ(t.write(20000, buf, 100), 100);
	KT_EXPECT_EQ(i_size_read(t.fi), 20100);
	KT_EXPECT_EQ(t.write(20100, buf, 100), 100);
	KT_EXPECT_EQ(i_size_read(t.fi), 20200);
	KT_EXPECT_EQ(t.fsync(), 0);
	KT_EXPECT_EQ(m->size, 20200ull);
	bool zero = true;
	for (int k = 0; k < 20000; k++)
		zero &= m->data[k] == 0;
	KT_EXPECT_TRUE(zero);
	KT_EXPECT_EQ(stats.events[NFSIOS_EXTENDWRITE], 2u);
}

/*
 * Inode write-back without waiting defers the COMMIT while at least
 * twice as many requests are attached as wait for it; otherwise it sends
 * one without waiting and takes the requests off the page budget.
 */
KTEST(nfs_write, write_inode_defers_commit_while_much_is_being_written)
{
	mounted t(32768, 4096, 0);
	KT_ASSERT_TRUE(t.ok());
	m->write_level = NFS_UNSTABLE;
	fill_pattern(buf, 0, 32768);
	KT_EXPECT_EQ(t.write(0, buf, 16384), 16384);
	KT_EXPECT_EQ(filemap_write_and_wait(t.fi->i_mapping), 0);
	nfs_inode *nfsi = NFS_I(t.fi);
	KT_EXPECT_EQ(nfsi->commit_info.ncommit, 4ul);
	KT_EXPECT_EQ(t.write(16384, buf + 16384, 16384), 16384);
	KT_EXPECT_EQ(nfsi->npages, 8ul);
	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.pages_to_write = 10;
	KT_EXPECT_EQ(nfs_write_inode(t.fi, &wbc), 0);
	mounted::settle();
	KT_EXPECT_EQ(count_of(P_COMMIT), 0u);
	KT_EXPECT_EQ(wbc.pages_to_write, 10);
	KT_EXPECT_EQ(filemap_write_and_wait(t.fi->i_mapping), 0);
	KT_EXPECT_EQ(nfsi->commit_info.ncommit, 8ul);
	KT_EXPECT_EQ(nfs_write_inode(t.fi, &wbc), 0);
	mounted::settle();
	KT_EXPECT_EQ(count_of(P_COMMIT), 1u);
	KT_EXPECT_EQ(wbc.pages_to_write, 2);
	KT_EXPECT_EQ(t.fsync(), 0);
	KT_EXPECT_TRUE(server_has_pattern(0, 32768));
}

/*
 * One commit of an inode at a time: a caller that may not wait finds the
 * commit lock held and sends nothing; a request someone else holds locked
 * is left on the list for the next commit.
 */
KTEST(nfs_write, a_running_commit_or_a_locked_request_holds_the_commit_back)
{
	mounted t(32768, 4096, 0);
	KT_ASSERT_TRUE(t.ok());
	m->write_level = NFS_UNSTABLE;
	fill_pattern(buf, 0, 8192);
	KT_EXPECT_EQ(t.write(0, buf, 8192), 8192);
	KT_EXPECT_EQ(filemap_write_and_wait(t.fi->i_mapping), 0);
	nfs_inode *nfsi = NFS_I(t.fi);
	KT_ASSERT_EQ(nfsi->commit_info.ncommit, 2ul);

	set_bit(NFS_INO_COMMIT, &nfsi->flags);
	KT_EXPECT_EQ(nfs_commit_inode(t.fi, 0), 0);
	mounted::settle();
	KT_EXPECT_EQ(count_of(P_COMMIT), 0u);
	KT_EXPECT_EQ(nfsi->commit_info.ncommit, 2ul);
	clear_bit(NFS_INO_COMMIT, &nfsi->flags);

	nfs_page *held = nfs_list_entry(nfsi->commit_info.list.next);
	KT_ASSERT_TRUE(nfs_lock_request(held));
	KT_EXPECT_EQ(nfs_commit_inode(t.fi, FLUSH_SYNC), 1);
	mounted::settle();
	KT_EXPECT_EQ(count_of(P_COMMIT), 1u);
	KT_EXPECT_EQ(nfsi->commit_info.ncommit, 1ul);
	KT_EXPECT_EQ(nfsi->commit_info.list.next, &held->wb_list);
	nfs_unlock_request(held);
	KT_EXPECT_EQ(t.fsync(), 0);
	KT_EXPECT_EQ(count_of(P_COMMIT), 2u);
	KT_EXPECT_EQ(nfsi->npages, 0ul);
	KT_EXPECT_TRUE(server_has_pattern(0, 8192));
}

/*
 * Reclaim releasing a page of a file with unstable data commits it first,
 * but not from inside a file-system transaction (rpciod's own thread
 * waiting for a COMMIT only rpciod can carry would never wake).
 */
KTEST(nfs_write, release_page_commits_unless_inside_a_file_system_transaction)
{
	mounted t(32768, 4096, 0);
	KT_ASSERT_TRUE(t.ok());
	m->write_level = NFS_UNSTABLE;
	fill_pattern(buf, 0, 8192);
	KT_EXPECT_EQ(t.write(0, buf, 8192), 8192);
	KT_EXPECT_EQ(filemap_write_and_wait(t.fi->i_mapping), 0);
	KT_ASSERT_EQ(NFS_I(t.fi)->commit_info.ncommit, 2ul);
	page *pg = find_get_page(t.fi->i_mapping, 0);
	KT_ASSERT_NOT_NULL(pg);
	const address_space_operations *aops = t.fi->i_mapping->a_ops;

	unsigned int had = current->flags & PF_FSTRANS;
	current->flags |= PF_FSTRANS;
	int kept = aops->releasepage(pg, GFP_KERNEL);
	current->flags = (current->flags & ~PF_FSTRANS) | had;
	mounted::settle();
	KT_EXPECT_EQ(kept, 0); /* its request still waits for COMMIT */
	KT_EXPECT_EQ(count_of(P_COMMIT), 0u);

	KT_EXPECT_EQ(aops->releasepage(pg, GFP_KERNEL), 1);
	KT_EXPECT_EQ(count_of(P_COMMIT), 1u);
	KT_EXPECT_EQ(NFS_I(t.fi)->commit_info.ncommit, 0ul);
	put_page(pg);
	KT_EXPECT_EQ(t.fsync(), 0);
	KT_EXPECT_TRUE(server_has_pattern(0, 8192));
}

/*
 * Cancelling a page's pending data drops its request unsent: from a dirty
 * page, and from the commit list; nothing is written or committed later.
 */
KTEST(nfs_write, page_cancel_drops_the_request_unsent)
{
	for (int later = 0; later < 2; later++) {
		bool committed_later = later != 0;
		mounted t(32768, 32768, 0);
		KT_ASSERT_TRUE(t.ok());
		m->write_level = NFS_UNSTABLE;
		fill_pattern(buf, 0, 4096);
		KT_EXPECT_EQ(t.write(0, buf, 4096), 4096);
		if (committed_later) {
			KT_EXPECT_EQ(filemap_write_and_wait(t.fi->i_mapping), 0);
			KT_EXPECT_EQ(NFS_I(t.fi)->commit_info.ncommit, 1ul);
		}
		unsigned writes = count_of(P_WRITE);
		page *pg = find_lock_page(t.fi->i_mapping, 0);
		KT_ASSERT_NOT_NULL(pg);
		KT_EXPECT_EQ(nfs_wb_page_cancel(t.fi, pg), 0);
		KT_EXPECT_FALSE(PageDirty(pg));
		KT_EXPECT_FALSE(test_page_bit(pg, PG_private));
		KT_EXPECT_EQ(NFS_I(t.fi)->npages, 0ul);
		KT_EXPECT_EQ(NFS_I(t.fi)->commit_info.ncommit, 0ul);
		unlock_page(pg);
		page_cache_release(pg);
		KT_EXPECT_EQ(t.fsync(), 0);
		KT_EXPECT_EQ(count_of(P_WRITE), writes);
		KT_EXPECT_EQ(count_of(P_COMMIT), 0u);
	}
}

/*
 * Before bytes are copied into a page, a request of another open context
 * is written back; one of the writer's own context stays.
 */
KTEST(nfs_write, flush_incompatible_writes_back_another_contexts_request)
{
	mounted t(32768, 32768, 0);
	KT_ASSERT_TRUE(t.ok());
	fill_pattern(buf, 0, 4096);
	KT_EXPECT_EQ(t.write(0, buf, 100), 100);
	path p = { t.mnt, t.fd };
	::file *other = dentry_open(&p, O_RDWR, current_cred());
	KT_ASSERT_FALSE(IS_ERR(other));
	page *pg = find_lock_page(t.fi->i_mapping, 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_EQ(nfs_flush_incompatible(t.f, pg), 0);
	KT_EXPECT_EQ(count_of(P_WRITE), 0u);
	KT_EXPECT_TRUE(test_page_bit(pg, PG_private));
	KT_EXPECT_EQ(nfs_flush_incompatible(other, pg), 0);
	call c[2];
	unsigned n = calls_of(P_WRITE, c, 2);
	KT_EXPECT_EQ(n, 1u);
	if (n == 1)
		KT_EXPECT_EQ(c[0].count, 100u);
	KT_EXPECT_FALSE(test_page_bit(pg, PG_private));
	KT_EXPECT_TRUE(server_has_pattern(0, 100));
	unlock_page(pg);
	page_cache_release(pg);
	filp_close(other, nullptr);
}

/*
 * The mount is congested while more than a quarter of nfs_congestion_kb
 * is under write-back and stays so until that falls below the quarter
 * less a sixteenth: with 32 KB, above 8 pages on, below 6 off. A bias on
 * the mount's count stands for pages of other files still under
 * write-back; the file's own pages stay so until the calls run.
 */
KTEST(nfs_write, congestion_sets_above_the_on_threshold_and_clears_below_the_off)
{
	const int saved = nfs_congestion_kb;
	nfs_congestion_kb = 32;
	{
		mounted t(32768, 32768, 0);
		KT_ASSERT_TRUE(t.ok());
		const struct {
			int others;
			unsigned pages;
			bool during, after;
		} cases[] = {
			{ 7, 1, false, false }, /* 8 is not above 8 */
			{ 7, 2, true, true },   /* 9 is; back at 7, not below 6 */
			{ 6, 1, true, true },   /* back at 6 */
			{ 5, 1, true, false },  /* back at 5 */
		};
		backing_dev_info *bdi = &server.backing_dev_info;
		u64 at = 0;
		for (auto &cs : cases) {
			fill_pattern(buf, at, cs.pages * 4096);
			KT_EXPECT_EQ(t.write(at, buf, cs.pages * 4096), (ssize_t)(cs.pages * 4096));
			at += cs.pages * 4096;
			server.writeback = cs.others;
			writeback_control wbc = {};
			wbc.sync_mode = WB_SYNC_NONE;
			wbc.pages_to_write = 1024;
			wbc.range_end = LLONG_MAX_RANGE;
			KT_EXPECT_EQ(nfs_writepages(t.fi->i_mapping, &wbc), 0);
			KT_EXPECT_EQ(server.writeback, cs.others + (int)cs.pages);
			KT_EXPECT_EQ(bdi_congested(bdi, 1 << BDI_async_congested) != 0, cs.during);
			mounted::settle();
			KT_EXPECT_EQ(server.writeback, cs.others);
			KT_EXPECT_EQ(bdi_congested(bdi, 1 << BDI_async_congested) != 0, cs.after);
		}
		server.writeback = 0;
		KT_EXPECT_EQ(t.fsync(), 0);
		KT_EXPECT_TRUE(server_has_pattern(0, at));
	}
	nfs_congestion_kb = saved;
}

/* Layout drivers' data-server commits and the version-4 client build on these. */
KTEST(nfs_write, commit_calls_offered_to_modules_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(nfs_init_commit), OFFERED(nfs_initiate_commit), OFFERED(nfs_commitdata_alloc),
		OFFERED(nfs_commit_free), OFFERED(nfs_commitdata_release), OFFERED(nfs_retry_commit),
		OFFERED(nfs_request_add_commit_list), OFFERED(nfs_request_remove_commit_list),
		OFFERED(nfs_init_cinfo), OFFERED(nfs_write_inode),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

namespace {

/* A layout driver's commit hooks, recording what the commit paths ask of them. */
struct ds_hooks {
	int ds_record;         /* what get_ds_info hands out */
	int scans, scan_max, clears, commits, marks;
	int commit_status;     /* commit_pagelist's answer */
} ds;

pnfs_ds_commit_info *ds_get_info(inode *) { return reinterpret_cast<pnfs_ds_commit_info *>(&ds.ds_record); }

int ds_scan(nfs_commit_info *cinfo, int max)
{
	ds.scans += cinfo->ds == ds_get_info(nullptr);
	ds.scan_max = max;
	return 0;
}

void ds_clear(nfs_page *req, nfs_commit_info *cinfo)
{
	ds.clears++;
	nfs_request_remove_commit_list(req, cinfo);
}

void ds_mark(nfs_page *req, pnfs_layout_segment *, nfs_commit_info *cinfo)
{
	ds.marks++;
	nfs_request_add_commit_list(req, &cinfo->mds->list, cinfo);
}

/* Not attempted, or a failure after the driver put the requests back itself. */
int ds_commit(inode *i, list_head *pages, int, nfs_commit_info *cinfo)
{
	ds.commits++;
	if (ds.commit_status != PNFS_NOT_ATTEMPTED) {
		nfs_retry_commit(pages, nullptr, cinfo);
		cinfo->completion_ops->error_cleanup(NFS_I(i));
	}
	return ds.commit_status;
}

pnfs_layoutdriver_type ds_driver;

} // namespace

/*
 * With a layout driver the commit paths ask it first: its scan after the
 * inode's own list (with what is left of the maximum), its commit before
 * the COMMIT to the server (which goes out only when it did not try), and
 * its clearing when a listed page is written again, and its listing of
 * a request written through a layout segment.
 */
KTEST(nfs_write, commits_go_through_the_layout_drivers_hooks)
{
	static const struct {
		int status;
		int result;            /* of nfs_commit_inode */
		unsigned commits_sent;
	} cases[] = {
		{ PNFS_NOT_ATTEMPTED, 2, 1 },
		{ -EIO, -EIO, 0 },
	};
	for (const auto &c : cases) {
		mounted t(32768, 4096, 0);
		KT_ASSERT_TRUE(t.ok());
		memset(&ds, 0, sizeof(ds));
		ds.commit_status = c.status;
		memset(&ds_driver, 0, sizeof(ds_driver));
		ds_driver.get_ds_info = ds_get_info;
		ds_driver.scan_commit_lists = ds_scan;
		ds_driver.clear_request_commit = ds_clear;
		ds_driver.mark_request_commit = ds_mark;
		ds_driver.commit_pagelist = ds_commit;
		server.pnfs_curr_ld = &ds_driver;
		m->write_level = NFS_UNSTABLE;
		fill_pattern(buf, 0, 8192);
		KT_EXPECT_EQ(t.write(0, buf, 8192), 8192);
		KT_EXPECT_EQ(filemap_write_and_wait(t.fi->i_mapping), 0);
		nfs_inode *nfsi = NFS_I(t.fi);
		KT_ASSERT_EQ(nfsi->commit_info.ncommit, 2ul);

		KT_EXPECT_EQ(nfs_commit_inode(t.fi, FLUSH_SYNC), c.result);
		mounted::settle();
		KT_EXPECT_EQ(ds.scans, 1);
		KT_EXPECT_EQ(ds.scan_max, 0x7fffffff - 2);
		KT_EXPECT_EQ(ds.commits, 1);
		KT_EXPECT_EQ(count_of(P_COMMIT), c.commits_sent);
		KT_EXPECT_FALSE(test_bit(NFS_INO_COMMIT, &nfsi->flags));
		if (c.commits_sent == 0) {
			KT_EXPECT_EQ(nfsi->commit_info.ncommit, 2ul);
			KT_EXPECT_EQ(t.write(0, buf, 4096), 4096);
			KT_EXPECT_EQ(ds.clears, 1);
			KT_EXPECT_EQ(nfsi->commit_info.ncommit, 1ul);

			static char lseg;
			nfs_page *req = nfs_list_entry(nfsi->commit_info.list.next);
			KT_ASSERT_TRUE(nfs_lock_request(req));
			nfs_commit_info cinfo;
			nfs_init_cinfo(&cinfo, t.fi, nullptr);
			nfs_clear_request_commit(req);
			nfs_mark_request_commit(req, nullptr, &cinfo);
			KT_EXPECT_EQ(ds.marks, 0);
			nfs_clear_request_commit(req);
			nfs_mark_request_commit(req, &lseg, &cinfo);
			KT_EXPECT_EQ(ds.marks, 1);
			KT_EXPECT_EQ(ds.clears, 3);
			KT_EXPECT_EQ(nfsi->commit_info.ncommit, 1ul);
			nfs_unlock_request(req);
		}
		server.pnfs_curr_ld = nullptr;
		m->write_level = NFS_FILE_SYNC;
		ds.commit_status = PNFS_NOT_ATTEMPTED;
		KT_EXPECT_EQ(t.fsync(), 0);
		KT_EXPECT_EQ(nfsi->npages, 0ul);
		KT_EXPECT_TRUE(server_has_pattern(0, 8192));
	}
}
