/*
 * Page requests in a descriptor without a server: which neighbours join
 * one run (credential, lock owner, whole-page continuity, the size limit),
 * the earliest failing position of a batch winning, a descriptor flushed
 * only when the next page does not follow, and page vectors beyond the
 * inline slots.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/nfs_page.h>
#include <qarno/slab.h>

namespace {

/* An issue operation that takes the whole run and remembers its size. */
struct issued_runs {
	// Counts every run, even past the four whose sizes are kept, so a test sees surplus runs
	// without the array overflowing.
	int n;
	size_t bytes[4];
};
issued_runs runs;

// Stands in for real I/O. It reads pg_count but leaves it alone; the tests expect the descriptor
// itself to bring it back to 0 after the run.
int record_run(nfs_pageio_descriptor *desc)
{
	if (runs.n < 4)
		runs.bytes[runs.n] = desc->pg_count;
	runs.n++;
	// Unlinks the requests without freeing them, since they live on the test's stack. The list has
	// to end up empty, or the next run would start with old requests.
	while (!list_empty(&desc->pg_list))
		list_del_init(desc->pg_list.next);
	return 0;
}

const nfs_pageio_ops record_ops = { .pg_init = nullptr, .pg_test = nfs_generic_pg_test, .pg_doio = record_run };

void no_cleanup(list_head *) {}
void no_completion(nfs_pgio_header *) {}
const nfs_pgio_completion_ops no_completion_ops = { .error_cleanup = no_cleanup, .init_hdr = nullptr,
						    .completion = no_completion };

struct piece {
	u32 index;
	unsigned offset, pgbase, bytes;
};

void make_request(nfs_page *req, nfs_open_context *ctx, const piece &p)
{
	*req = {};
	// Has to follow the zeroing above, which leaves null links; an empty list head points to
	// itself.
	INIT_LIST_HEAD(&req->wb_list);
	req->wb_context = ctx;
	// The lock context embedded in the open context, so changing ctx's owner or pid changes what
	// this request is compared by.
	req->wb_lock_context = &ctx->lock_context;
	req->wb_index = p.index;
	req->wb_offset = p.offset;
	req->wb_pgbase = p.pgbase;
	req->wb_bytes = p.bytes;
}

} // namespace

KTEST(nfs_pagelist, neighbours_join_one_run_only_when_they_continue_it_exactly)
{
	// Made-up addresses that serve as identities: they may be compared but not followed.
	rpc_cred *const me = reinterpret_cast<rpc_cred *>(0x1000), *other = reinterpret_cast<rpc_cred *>(0x2000);
	files_struct *const table = reinterpret_cast<files_struct *>(0x3000);
	enum { same_context, same_owner_other_context, other_cred, other_pid };
	static const struct {
		const char *what;
		piece prev, req;
		// Size limit of one run. In the case with limit 1024, 512 + 512 would just fit, so the
		// expected split does not come from the sum. In the last case 1024 + 3072 = 4096 ends the
		// page, and the run of 7168 stays under 8192.
		size_t bsize;
		int contexts;
		int runs;
	} cases[] = {
		{ "two whole pages", { 0, 0, 0, 4096 }, { 1, 0, 0, 4096 }, 8192, same_context, 1 },
		{ "another open context of the same owner", { 0, 0, 0, 4096 }, { 1, 0, 0, 4096 }, 8192,
		  same_owner_other_context, 1 },
		{ "another credential", { 0, 0, 0, 4096 }, { 1, 0, 0, 4096 }, 8192, other_cred, 2 },
		{ "another thread group", { 0, 0, 0, 4096 }, { 1, 0, 0, 4096 }, 8192, other_pid, 2 },
		{ "page base not 0", { 0, 0, 0, 4096 }, { 1, 0, 100, 100 }, 8192, same_context, 2 },
		{ "previous ends inside its page", { 0, 0, 0, 2048 }, { 0, 2048, 0, 2048 }, 8192, same_context, 2 },
		{ "a gap in the file", { 0, 0, 0, 4096 }, { 2, 0, 0, 4096 }, 8192, same_context, 2 },
		{ "run would pass the limit", { 0, 0, 0, 4096 }, { 1, 0, 0, 4096 }, 4096, same_context, 2 },
		{ "limit below a page", { 0, 0, 0, 512 }, { 0, 512, 0, 512 }, 1024, same_context, 2 },
		{ "a part page ending at the page end then a whole page", { 0, 1024, 1024, 3072 }, { 1, 0, 0, 4096 },
		  8192, same_context, 1 },
	};
	for (const auto &c : cases) {
		nfs_open_context a = {}, b = {};
		a.cred = me;
		a.lock_context.lockowner = table;
		a.lock_context.pid = 10;
		// Copied once a is filled in, so b differs from it by address alone until one of the lines
		// below changes a single field.
		b = a;
		if (c.contexts == other_cred)
			b.cred = other;
		if (c.contexts == other_pid)
			b.lock_context.pid = 11;
		nfs_page prev, req;
		make_request(&prev, &a, c.prev);
		make_request(&req, c.contexts == same_context ? &a : &b, c.req);
		nfs_pageio_descriptor desc;
		nfs_pageio_init(&desc, nullptr, &record_ops, &no_completion_ops, c.bsize, 0);
		runs = {};
		KT_EXPECT_EQ(nfs_pageio_add_request(&desc, &prev), 1);
		// Returns 1 whether or not the request joins: if it does not, the first run is issued
		// during this call and the second by the completion below.
		KT_EXPECT_EQ(nfs_pageio_add_request(&desc, &req), 1);
		nfs_pageio_complete(&desc);
		/* the case's name shows where the runs differ */
		KT_EXPECT_STREQ(runs.n == c.runs ? "" : c.what, "");
		// The total spans all runs, so it is the same for one run or two.
		KT_EXPECT_EQ(desc.pg_bytes_written, (unsigned long)(c.prev.bytes + c.req.bytes));
		KT_EXPECT_EQ(desc.pg_count, 0u);
	}
}

KTEST(nfs_pagelist, a_run_is_issued_early_only_when_the_next_page_does_not_follow)
{
	nfs_open_context ctx = {};
	nfs_page req;
	make_request(&req, &ctx, { 6, 0, 0, 4096 });
	nfs_pageio_descriptor desc;
	nfs_pageio_init(&desc, nullptr, &record_ops, &no_completion_ops, 32768, 0);
	runs = {};
	KT_ASSERT_EQ(nfs_pageio_add_request(&desc, &req), 1);
	// Page 7 follows the queued page 6, so the run stays open; page 9 below leaves a gap and
	// forces it out.
	nfs_pageio_cond_complete(&desc, 7);
	KT_EXPECT_EQ(runs.n, 0);
	KT_EXPECT_EQ(desc.pg_count, 4096u);
	nfs_pageio_cond_complete(&desc, 9);
	KT_EXPECT_EQ(runs.n, 1);
	KT_EXPECT_EQ(runs.bytes[0], 4096u);
	KT_EXPECT_TRUE(list_empty(&desc.pg_list));
	/* an empty descriptor has nothing to issue */
	nfs_pageio_cond_complete(&desc, 20);
	KT_EXPECT_EQ(runs.n, 1);
}

KTEST(nfs_pagelist, the_earliest_failing_position_of_a_batch_wins)
{
	// The batch covers bytes 8192 up to 24576.
	nfs_pgio_header hdr = {};
	hdr.io_start = 8192;
	hdr.good_bytes = 16384;
	hdr.flags = 1ul << NFS_IOHDR_EOF;
	// Good bytes are counted from io_start: 12288 - 8192 = 4096. The error flag also replaces the
	// end-of-file flag, as the exact comparison of flags checks.
	nfs_set_pgio_error(&hdr, -EIO, 12288);
	KT_EXPECT_EQ(hdr.good_bytes, 4096ul);
	KT_EXPECT_EQ(hdr.error, -EIO);
	KT_EXPECT_EQ(hdr.flags, 1ul << NFS_IOHDR_ERROR);
	/* later, and exactly at the good end: nothing changes */
	nfs_set_pgio_error(&hdr, -EROFS, 16384);
	// 8192 + 4096 = 12288 is where the good bytes already end, so only a strictly smaller position
	// may replace the error.
	nfs_set_pgio_error(&hdr, -EFBIG, 12288);
	KT_EXPECT_EQ(hdr.good_bytes, 4096ul);
	KT_EXPECT_EQ(hdr.error, -EIO);
	/* earlier still: that one wins */
	nfs_set_pgio_error(&hdr, -ENOSPC, 8192);
	KT_EXPECT_EQ(hdr.good_bytes, 0ul);
	KT_EXPECT_EQ(hdr.error, -ENOSPC);
}

KTEST(nfs_pagelist, eight_pages_use_the_inline_slots_and_nine_a_zeroed_vector)
{
	nfs_page_array a = {};
	KT_EXPECT_TRUE(nfs_pgarray_set(&a, 8));
	KT_EXPECT_EQ(a.npages, 8u);
	KT_EXPECT_TRUE(a.pagevec == a.page_array);
	// The same array can be set again because the inline slots own no memory.
	KT_ASSERT_TRUE(nfs_pgarray_set(&a, 9));
	KT_EXPECT_EQ(a.npages, 9u);
	KT_ASSERT_TRUE(a.pagevec != a.page_array && a.pagevec != nullptr);
	bool zero = true;
	for (unsigned i = 0; i < 9; i++)
		zero = zero && a.pagevec[i] == nullptr;
	KT_EXPECT_TRUE(zero);
	// Only the nine-entry vector came from the heap; the inline slots must never be passed to
	// kfree.
	kfree(a.pagevec);
}
