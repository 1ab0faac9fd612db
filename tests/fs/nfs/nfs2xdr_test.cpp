/*
 * The NFS version 2 codec against bytes packed from RFC 1094's layouts
 * (tests/vectors/nfs-xdr-vectors): calls byte for byte, replies field by field,
 * and replies cut short or claiming more than arrived.
 */
#include "tests/fs/nfs/xdr_fixture.h"
#include <qarno/attr.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>

using nfsxt::call;

namespace {

// The table is indexed by procedure number without a check, so n must stay below its 18 entries.
rpc_procedure *proc(unsigned n) { return &nfs_procedures[n]; }

} // namespace

KTEST(nfs2_xdr, the_table_lists_the_procedures_with_their_sizes_and_timers)
{
	// The sizes count words of four bytes. GETATTR's 8 are the handle of 32 bytes, LOOKUP's 72 are
	// the handle and the longest name, CREATE's 80 add 8 words of attributes, and RENAME's 144 are
	// twice handle and name.
	struct {
		unsigned no;
		const char *name;
		unsigned arg, rep, timer;
	} rows[] = {
		{ 1, "GETATTR", 8, 18, 1 },   { 2, "SETATTR", 16, 18, 0 },  { 4, "LOOKUP", 72, 26, 2 },
		{ 5, "READLINK", 8, 2, 3 },   { 6, "READ", 11, 19, 3 },     { 8, "WRITE", 12, 18, 4 },
		{ 9, "CREATE", 80, 26, 0 },   { 10, "REMOVE", 72, 1, 0 },   { 11, "RENAME", 144, 1, 0 },
		{ 12, "LINK", 80, 1, 0 },     { 13, "SYMLINK", 81, 1, 0 },  { 14, "MKDIR", 80, 26, 0 },
		{ 15, "RMDIR", 72, 1, 0 },    { 16, "READDIR", 10, 1, 3 },  { 17, "STATFS", 8, 6, 0 },
	};
	KT_EXPECT_EQ(nfs_version2.number, 2u);
	KT_EXPECT_EQ(nfs_version2.nrprocs, 18u);
	KT_EXPECT_TRUE(nfs_version2.procs == nfs_procedures);
	// These numbers are the null procedure and two that version 2 leaves obsolete. Their entries
	// stay empty but keep their places, since the index is the procedure number.
	const unsigned unused_procs[] = { 0, 3, 7 };
	for (unsigned unused : unused_procs) {
		KT_EXPECT_NULL(proc(unused)->p_encode);
		KT_EXPECT_NULL(proc(unused)->p_name);
	}
	for (auto &r : rows) {
		rpc_procedure *p = proc(r.no);
		KT_EXPECT_EQ(p->p_proc, r.no);
		KT_EXPECT_EQ(p->p_statidx, r.no);
		KT_EXPECT_STREQ(p->p_name, r.name);
		KT_EXPECT_EQ(p->p_arglen, r.arg);
		KT_EXPECT_EQ(p->p_replen, r.rep);
		KT_EXPECT_EQ(p->p_timer, r.timer);
		KT_EXPECT_NOT_NULL(p->p_encode);
		KT_EXPECT_NOT_NULL(p->p_decode);
	}
}

KTEST(nfs2_xdr, calls_are_the_bytes_of_the_rfc_layouts)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fh fh = nfsxt::handle(0, 32), fh2 = nfsxt::handle(32, 32);
	hashed_name name = nfsxt::name_of("hello.txt"), name2 = nfsxt::name_of("renamed-file");

	/* mode, uid, size; atime given (microseconds go out); mtime "now": seconds and 1,000,000 */
	attr_change set = {};
	// ATTR_ATIME_SET comes with the access time and no such flag with the modification time, which
	// is how a given time is told from "now". ATTR_GID is left out, so the call also covers a
	// field that is not to be changed.
	set.valid = ATTR_MODE | ATTR_UID | ATTR_SIZE | ATTR_ATIME | ATTR_ATIME_SET | ATTR_MTIME;
	set.mode = 0100644;
	set.uid = 1000;
	set.size = 12345;
	// Version 2 times have microseconds, so the 123,456,789 nanoseconds go out as 123,456.
	set.atime = { 1700000000, 123456789 };
	set.mtime = { 1700000001, 999 };
	attr_change nothing = {};
	attr_change create = {};
	create.valid = ATTR_MODE;
	create.mode = 0100600;
	attr_change link = {};
	link.valid = ATTR_MODE;
	link.mode = 0120777;

	nfs_sattrargs sattr = { &fh, &set }, sattr_none = { &fh, &nothing };
	nfs_diropargs dirop = { &fh, "hello.txt", 9 };
	nfs_createargs cre = { &fh, "hello.txt", 9, &create };
	nfs_removeargs rm = {};
	rm.fh = &fh;
	rm.name = name;
	nfs_renameargs ren = {};
	ren.old_dir = &fh;
	ren.old_name = &name;
	ren.new_dir = &fh2;
	ren.new_name = &name2;
	nfs_linkargs lnk = { &fh, &fh2, "renamed-file", 12 };
	nfs_readdirargs rd = { &fh, 7, 4096, c.pg };
	// Procedures whose arguments have the same layout share a vector: GETATTR and STATFS send a
	// bare handle, while LOOKUP, RMDIR and REMOVE send handle and name although REMOVE takes a
	// different structure.
	struct {
		unsigned proc;
		void *args;
		const char *vector;
	} cases[] = {
		{ 1, &fh, "v2_fhandle" },       { 17, &fh, "v2_fhandle" },          { 2, &sattr, "v2_setattr" },
		{ 2, &sattr_none, "v2_setattr_nothing" }, { 4, &dirop, "v2_diropargs" }, { 15, &dirop, "v2_diropargs" },
		{ 9, &cre, "v2_create" },       { 14, &cre, "v2_create" },           { 10, &rm, "v2_diropargs" },
		{ 11, &ren, "v2_rename" },      { 12, &lnk, "v2_link" },             { 16, &rd, "v2_readdir" },
	};
	for (auto &k : cases) {
		c.reset();
		c.encode(proc(k.proc), k.args);
		// The comparison below can never hold, as a procedure name is not a vector name. It is
		// reached after a mismatch and puts both names into the report.
		if (!c.sent(k.vector))
			KT_EXPECT_STREQ(proc(k.proc)->p_name, k.vector);
	}
	/* READDIR's reply pages start after header, verifier slack and its one fixed word */
	c.reset();
	c.encode(proc(16), &rd);
	KT_EXPECT_EQ(c.req.rq_rcv_buf.head.iov_len, (4u + 2 + 1) * 4);
	KT_EXPECT_EQ(c.req.rq_rcv_buf.page_len, 4096u);

	/* the page data of WRITE and SYMLINK follows the fixed words, zero-filled */
	memcpy(c.page_bytes(0), "abcde", 5);
	nfs_writeargs wr = {};
	wr.fh = &fh;
	wr.offset = 8192;
	wr.count = 5;
	wr.stable = NFS_UNSTABLE; /* version 2 has no such thing: not sent */
	wr.pages = c.pg;
	c.reset();
	c.encode(proc(8), &wr);
	KT_EXPECT_TRUE(c.sent("v2_write"));
	KT_EXPECT_EQ(c.req.rq_snd_buf.flags & XDRBUF_WRITE, XDRBUF_WRITE);

	// The length travels in the arguments, so no terminator is copied. The 14 bytes need 2 of
	// padding to fill a word, where the 5 bytes of the WRITE needed 3.
	memcpy(c.page_bytes(0), "../target/link", 14);
	nfs_symlinkargs sl = { &fh, "hello.txt", 9, c.pg, 14, &link };
	c.reset();
	c.encode(proc(13), &sl);
	KT_EXPECT_TRUE(c.sent("v2_symlink"));

	nfs_readargs rdargs = {};
	rdargs.fh = &fh;
	rdargs.offset = 8192;
	rdargs.count = 4096;
	rdargs.pages = c.pg;
	c.reset();
	c.encode(proc(6), &rdargs);
	KT_EXPECT_TRUE(c.sent("v2_read"));
	// The 19 words are the status, 17 words of attributes and the byte count. With 4 of header and
	// 2 of slack that makes 25 words, so the data pages start after 100 bytes.
	KT_EXPECT_EQ(c.req.rq_rcv_buf.head.iov_len, (4u + 2 + 19) * 4);
	KT_EXPECT_EQ(c.req.rq_rcv_buf.page_len, 4096u);
	KT_EXPECT_EQ(c.req.rq_rcv_buf.flags & XDRBUF_READ, XDRBUF_READ);
}

KTEST(nfs2_xdr, attributes_decode_field_by_field)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fattr f = {};
	KT_ASSERT_EQ(c.reply(proc(1), "v2_attrstat", &f), 0);
	KT_EXPECT_EQ(f.valid, NFS_ATTR_FATTR_V2);
	KT_EXPECT_EQ(f.mode, 0100644u);
	KT_EXPECT_EQ(f.nlink, 2u);
	KT_EXPECT_EQ(f.uid, 1000u);
	KT_EXPECT_EQ(f.gid, 100u);
	KT_EXPECT_EQ(f.size, 5000u);
	KT_EXPECT_EQ(f.du.nfs2.blocksize, 4096u);
	KT_EXPECT_EQ(f.du.nfs2.blocks, 10u);
	KT_EXPECT_EQ(f.rdev, 0u);
	KT_EXPECT_EQ(f.fsid.major, 0x1234u);
	// Version 2 sends a file system id of one word, which goes into major, so minor has to be
	// zero.
	KT_EXPECT_EQ(f.fsid.minor, 0u);
	KT_EXPECT_EQ(f.fileid, 0x55667788u);
	KT_EXPECT_EQ(f.atime.tv_sec, 1700000000);
	KT_EXPECT_EQ(f.atime.tv_nsec, 500000000);
	KT_EXPECT_EQ(f.mtime.tv_nsec, 1000);
	KT_EXPECT_EQ(f.ctime.tv_sec, 1700000002);
	KT_EXPECT_EQ(f.ctime.tv_nsec, 999999000);
	// Version 2 has no change attribute, so one is built from the change time. Nanoseconds stay
	// below 2^30, so they fit under the shifted seconds and a later time gives a larger number.
	KT_EXPECT_EQ(f.change_attr, ((u64)1700000002 << 30) + 999999000);

	/* a character device whose rdev is all ones is a FIFO; another rdev unpacks */
	nfs_fattr fifo = {}, chr = {}, bad = {};
	KT_ASSERT_EQ(c.reply(proc(1), "v2_attrstat_fifo", &fifo), 0);
	KT_EXPECT_EQ(fifo.mode, 0010644u);
	KT_EXPECT_EQ(fifo.rdev, 0u);
	KT_ASSERT_EQ(c.reply(proc(1), "v2_attrstat_chr", &chr), 0);
	KT_EXPECT_EQ(chr.mode, 0020644u);
	// The minor 0x123 needs more than 8 bits, so a decoder for the old 16-bit device numbers would
	// lose part of it.
	KT_EXPECT_EQ(chr.rdev, MKDEV(4, 0x123));
	KT_ASSERT_EQ(c.reply(proc(2), "v2_attrstat_badtype", &bad), 0);
	KT_EXPECT_EQ(bad.mode, 0100644u);
	/* microseconds past a second carry into the seconds: the time stays a valid one */
	nfs_fattr over = {};
	KT_ASSERT_EQ(c.reply(proc(1), "v2_attrstat_usec_over", &over), 0);
	KT_EXPECT_EQ(over.atime.tv_sec, 1700000002);
	KT_EXPECT_EQ(over.atime.tv_nsec, 500000000);
}

KTEST(nfs2_xdr, refused_and_short_attributes_leave_the_record_invalid)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	struct {
		const char *vector;
		int error;
	} cases[] = {
		{ "v2_attrstat_stale", -ESTALE },
		{ "v2_attrstat_uid_nobody", -EINVAL },
		{ "v2_attrstat_gid_nobody", -EINVAL },
	};
	for (auto &k : cases) {
		nfs_fattr f = {};
		KT_EXPECT_EQ(c.reply(proc(1), k.vector, &f), k.error);
		KT_EXPECT_EQ(f.valid, 0u);
	}
	const nfs_xdr_vector *v = nfs_xdr_vector_find("v2_attrstat");
	KT_ASSERT_NOT_NULL(v);
	// Each shorter beginning of the reply is tried, from no bytes to all but the last, including
	// cuts inside a word. The record is new each time, so a valid mask set too early would be
	// seen.
	for (unsigned cut = 0; cut < v->len; cut++) {
		nfs_fattr f = {};
		KT_EXPECT_EQ(c.reply(proc(1), "v2_attrstat", &f, cut), -EIO);
		KT_EXPECT_EQ(f.valid, 0u);
	}
}

KTEST(nfs2_xdr, statuses_map_to_errors_through_the_table)
{
	// The errors from 63 on are written as numbers to pin the values themselves: 66 gives -93,
	// which the REMOVE reply below expects as -ENOTEMPTY. Statuses the table does not know, such
	// as 3, 9999 and all ones, become -EIO.
	struct {
		u32 status;
		int error;
	} rows[] = {
		{ 1, -EPERM },       { 2, -ENOENT },        { 5, -EIO },           { 6, -ENXIO },        { 13, -EACCES },
		{ 17, -EEXIST },     { 18, -EXDEV },        { 19, -ENODEV },       { 20, -ENOTDIR },     { 21, -EISDIR },
		{ 22, -EINVAL },     { 27, -EFBIG },        { 28, -ENOSPC },       { 30, -EROFS },       { 31, -EMLINK },
		{ 63, -78 },         { 66, -93 },           { 69, -1133 },         { 70, -151 },         { 71, -66 },
		{ 10001, -521 },     { 10002, -522 },       { 10003, -523 },       { 10004, -524 },      { 10005, -525 },
		{ 10006, -140 },     { 10007, -527 },       { 10008, -528 },       { 9999, -EIO },       { 3, -EIO },
		{ 0xffffffff, -EIO },
	};
	for (auto &r : rows)
		KT_EXPECT_EQ(nfs_stat_to_errno(r.status), r.error);
	/* a bare status reply: 66 through REMOVE */
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	const u8 notempty[] = { 0, 0, 0, 66 }, ok[] = { 0, 0, 0, 0 };
	KT_EXPECT_EQ(c.reply_bytes(proc(10), notempty, 4, nullptr), -ENOTEMPTY);
	KT_EXPECT_EQ(c.reply_bytes(proc(10), ok, 4, nullptr), 0);
	// Half a status word is an error, even though the bytes that came are zero and would read as
	// success.
	KT_EXPECT_EQ(c.reply_bytes(proc(10), ok, 2, nullptr), -EIO);
}

KTEST(nfs2_xdr, lookup_statfs_and_write_replies_fill_their_records)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fh fh = {};
	nfs_fattr f = {};
	nfs_diropok dir = { &fh, &f };
	KT_ASSERT_EQ(c.reply(proc(4), "v2_diropres", &dir), 0);
	KT_EXPECT_EQ(fh.size, 32u);
	nfs_fh want = nfsxt::handle(32, 32);
	KT_EXPECT_EQ(nfs_compare_fh(&fh, &want), 0);
	KT_EXPECT_EQ(f.fileid, 0x55667788u);

	nfs2_fsstat st = {};
	KT_ASSERT_EQ(c.reply(proc(17), "v2_statfsres", &st), 0);
	KT_EXPECT_EQ(st.tsize, 8192u);
	KT_EXPECT_EQ(st.bsize, 512u);
	KT_EXPECT_EQ(st.blocks, 1000u);
	KT_EXPECT_EQ(st.bfree, 200u);
	KT_EXPECT_EQ(st.bavail, 150u);

	/* every version-2 write is stable, whatever else the reply says */
	nfs_fattr wf = {};
	nfs_writeverf verf = {};
	// The level starts as unstable so that the decoder has to raise it. The count starts at 77 and
	// must survive, as a version 2 reply carries no count of bytes written.
	verf.committed = NFS_UNSTABLE;
	nfs_writeres wres = {};
	wres.fattr = &wf;
	wres.verf = &verf;
	wres.count = 77;
	KT_EXPECT_EQ(c.reply(proc(8), "v2_attrstat", &wres), 0);
	KT_EXPECT_EQ(verf.committed, (int)NFS_FILE_SYNC);
	KT_EXPECT_EQ(wres.count, 77u);
	KT_EXPECT_EQ(wf.valid, NFS_ATTR_FATTR_V2);
}

KTEST(nfs2_xdr, read_data_is_cut_to_what_arrived)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fh fh = nfsxt::handle(0, 32);
	nfs_readargs args = {};
	args.fh = &fh;
	args.count = 4096;
	args.pages = c.pg;
	nfs_fattr f = {};
	nfs_readres res = {};
	res.fattr = &f;
	// The mark starts as set because the version 2 reply has no end-of-file word: the decoder has
	// to clear it, not leave it alone.
	res.eof = 1;

	// The call is encoded first because that sets up the receive buffer with the pages, into which
	// the reply's data is then laid.
	c.encode(proc(6), &args);
	KT_EXPECT_EQ(c.reply(proc(6), "v2_readres", &res), 5);
	KT_EXPECT_EQ(res.count, 5u);
	KT_EXPECT_EQ(res.eof, 0);
	KT_EXPECT_MEMEQ(c.page_bytes(0), "abcde", 5);

	/* the count word says 8,192 and 4,096 bytes came */
	c.reset();
	c.encode(proc(6), &args);
	res = {};
	// Clearing the result also cleared its pointer to the attributes, so it is set again before
	// the decoder writes through it.
	res.fattr = &f;
	KT_EXPECT_EQ(c.reply(proc(6), "v2_readres_overcount", &res), 4096);
	KT_EXPECT_EQ(res.count, 4096u);
	KT_EXPECT_EQ(res.eof, 0);

	/* ... and into a call that asked for 100: never past the pages it gave */
	c.reset();
	args.count = 100;
	c.encode(proc(6), &args);
	KT_EXPECT_EQ(c.reply(proc(6), "v2_readres_overcount", &res), 100);
	KT_EXPECT_EQ(res.count, 100u);
}

KTEST(nfs2_xdr, readlink_needs_room_for_the_zero_and_all_its_bytes)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fh fh = nfsxt::handle(0, 32);
	const unsigned target = 14; /* "../target/link" */
	// The zero needs a byte too: 15 bytes of room take the 14 of the target, and 14 are refused. A
	// cut of ~0u leaves the reply whole.
	struct {
		unsigned pglen, cut;
		int error;
	} cases[] = {
		{ 4096, ~0u, 0 },
		{ target + 1, ~0u, 0 },
		{ target, ~0u, -ENAMETOOLONG },
		{ 4096, 4 + 4 + 8, -EIO }, /* status, length, 8 of the 14 bytes */
	};
	for (auto &k : cases) {
		c.reset();
		// The page is filled with nonzero bytes, so the string comparison below holds only if the
		// decoder wrote the terminator.
		memset(c.page_bytes(0), 0x77, 32);
		nfs_readlinkargs args = { &fh, 0, k.pglen, c.pg };
		c.encode(proc(5), &args);
		KT_EXPECT_EQ(c.req.rq_rcv_buf.head.iov_len, (4u + 2 + 2) * 4);
		KT_EXPECT_EQ(c.reply(proc(5), "v2_readlinkres", nullptr, k.cut), k.error);
		if (!k.error)
			KT_EXPECT_STREQ(reinterpret_cast<char *>(c.page_bytes(0)), "../target/link");
	}
	/* a length above 1,024 is refused before the pages are looked at */
	c.reset();
	nfs_readlinkargs args = { &fh, 0, 4096, c.pg };
	c.encode(proc(5), &args);
	// The last word is 0x401, or 1,025, one above the limit. No path bytes follow, so a decoder
	// that looked for them first would give another error.
	const u8 long_path[] = { 0, 0, 0, 0, 0, 0, 4, 1 };
	KT_EXPECT_EQ(c.reply_bytes(proc(5), long_path, sizeof(long_path), nullptr), -ENAMETOOLONG);
}

KTEST(nfs2_xdr, directory_entries_decode_until_the_end_mark)
{
	const nfs_xdr_vector *v = nfs_xdr_vector_find("v2_readdirres");
	KT_ASSERT_NOT_NULL(v);
	/* the readdir reply announces its page data as one run */
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fh fh = nfsxt::handle(0, 32);
	nfs_readdirargs rd = { &fh, 0, 4096, c.pg };
	c.encode(proc(16), &rd);
	KT_EXPECT_EQ(c.reply(proc(16), "v2_readdirres", nullptr), (int)v->len - 4);

	// The entries start after the status word, hence the 4 bytes skipped here and in the count
	// above.
	nfsxt::entries e(v->bytes + 4, v->len - 4);
	KT_ASSERT_NOT_NULL(e.pg);
	nfs_entry entry = {};
	const struct {
		u64 ino;
		const char *name;
		u64 cookie;
	} want[] = { { 11, ".", 1 }, { 12, "..", 2 }, { 0x1234, "hello.txt", 3 } };
	// The decoder moves the old cookie to prev_cookie before it reads the next one, so the same
	// entry has to be passed to each call. It starts cleared, which makes the first value 0.
	u64 prev = 0;
	for (auto &w : want) {
		KT_ASSERT_EQ(nfs2_decode_dirent(&e.xdr, &entry, 1), 0);
		KT_EXPECT_EQ(entry.ino, w.ino);
		KT_EXPECT_EQ(entry.len, strlen(w.name));
		KT_EXPECT_MEMEQ(entry.name, w.name, entry.len);
		KT_EXPECT_EQ(entry.cookie, w.cookie);
		KT_EXPECT_EQ(entry.prev_cookie, prev);
		KT_EXPECT_EQ(entry.d_type, 0u);
		prev = w.cookie;
	}
	// Two results end a page: -EBADCOOKIE with eof set when the directory is finished, and -EAGAIN
	// with eof clear when more has to be fetched.
	KT_EXPECT_EQ(nfs2_decode_dirent(&e.xdr, &entry, 1), -EBADCOOKIE);
	KT_EXPECT_EQ(entry.eof, 1);

	/* no end of file after the last entry: the page just ends */
	const nfs_xdr_vector *more = nfs_xdr_vector_find("v2_readdirres_more");
	KT_ASSERT_NOT_NULL(more);
	nfsxt::entries m(more->bytes + 4, more->len - 4);
	nfs_entry e2 = {};
	KT_ASSERT_EQ(nfs2_decode_dirent(&m.xdr, &e2, 0), 0);
	// The cookie has its top bit set and must reach the 64-bit field without sign extension.
	KT_EXPECT_EQ(e2.cookie, 0xfffffffeu);
	KT_EXPECT_EQ(nfs2_decode_dirent(&m.xdr, &e2, 0), -EAGAIN);
	KT_EXPECT_EQ(e2.eof, 0);
}

KTEST(nfs2_xdr, directory_entries_cut_short_or_overlong_are_refused)
{
	const nfs_xdr_vector *v = nfs_xdr_vector_find("v2_readdirres_more");
	KT_ASSERT_NOT_NULL(v);
	/* entry: follows, fileid, name length, 12 name bytes, cookie */
	struct {
		// A page that stops between items, after 0, 4 or 24 bytes, counts as used up and gives
		// -EAGAIN. Stopping before the name length (8), before the name (12) or within it (20)
		// gives -EIO.
		unsigned len;
		int error;
	} cuts[] = { { 0, -EAGAIN }, { 4, -EAGAIN }, { 8, -EIO }, { 12, -EIO }, { 20, -EIO }, { 24, -EAGAIN } };
	for (auto &k : cuts) {
		nfsxt::entries e(v->bytes + 4, k.len);
		nfs_entry entry = {};
		KT_EXPECT_EQ(nfs2_decode_dirent(&e.xdr, &entry, 0), k.error);
	}
	const u8 overlong[] = { 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 1, 0 }; /* a 256-byte name */
	nfsxt::entries e(overlong, sizeof(overlong));
	nfs_entry entry = {};
	// The bytes end right after the length, so the length has to be judged before the name is
	// looked for, or the result would be -EIO.
	KT_EXPECT_EQ(nfs2_decode_dirent(&e.xdr, &entry, 0), -ENAMETOOLONG);
	// The list ends, but the word that tells whether the directory does is absent, so this must
	// not pass for the end of the directory.
	const u8 ended_no_eof[] = { 0, 0, 0, 0 };
	nfsxt::entries f(ended_no_eof, sizeof(ended_no_eof));
	KT_EXPECT_EQ(nfs2_decode_dirent(&f.xdr, &entry, 0), -EAGAIN);
}
