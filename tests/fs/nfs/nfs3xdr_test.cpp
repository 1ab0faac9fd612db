/*
 * The NFS version 3 codec against bytes packed from RFC 1813's layouts
 * (tests/vectors/nfs-xdr-vectors): calls byte for byte, replies field by field
 * with their attributes applied before the status, and replies whose
 * handles, counts or levels a client must refuse.
 */
#include "tests/fs/nfs/xdr_fixture.h"
#include <net/sunrpc/sched.h>
#include <qarno/attr.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>

namespace {

// The index is the procedure number of RFC 1813, so proc(6) is READ and proc(17) is READDIRPLUS.
// There is no bounds check: n must stay below 22, the number of procedures the first test expects.
rpc_procedure *proc(unsigned n) { return &nfs3_procedures[n]; }

// The four bits that a reply's pre-operation part adds to an attribute record's valid mask. They
// are kept apart from NFS_ATTR_FATTR_V3, which marks the post-operation attributes, because a
// reply may carry either part without the other.
constexpr u32 WCC_BITS = NFS_ATTR_FATTR_PRESIZE | NFS_ATTR_FATTR_PREMTIME | NFS_ATTR_FATTR_PRECTIME |
			 NFS_ATTR_FATTR_PRECHANGE;

/* The directory of the vectors' wcc data: pre 4096 bytes at 1600000000.10 / 1600000001.20, post a 0755 directory. */
void expect_wcc(const nfs_fattr *f)
{
	// Compared for equality, so a missing part and a stray extra bit both fail. The record must
	// therefore start zeroed in each caller.
	KT_EXPECT_EQ(f->valid, NFS_ATTR_FATTR_V3 | WCC_BITS);
	KT_EXPECT_EQ(f->pre_size, 4096u);
	KT_EXPECT_EQ(f->pre_mtime.tv_sec, 1600000000);
	KT_EXPECT_EQ(f->pre_ctime.tv_nsec, 20);
	// A version 3 change attribute is made from the ctime: the seconds shifted left by 30 bits
	// plus the nanoseconds. Since 2^30 is 1073741824, a nanosecond count of at most 999999999
	// never reaches the seconds, and a later time gives a larger value.
	KT_EXPECT_EQ(f->pre_change_attr, ((u64)1600000001 << 30) + 20);
	KT_EXPECT_EQ(f->mode, 040755u);
}

} // namespace

// The sizes are counted in 32-bit words, not bytes. GETATTR sends 17, one length word and 16 words
// for a 64-byte handle, and gets back 22, one status word and the 21 words (84 bytes) of the
// attributes. A change to the handle or attribute sizes moves many rows at once.
KTEST(nfs3_xdr, the_table_lists_the_procedures_with_their_sizes_and_timers)
{
	struct {
		const char *name;
		unsigned arg, rep, timer;
	} rows[] = {
		{ nullptr, 0, 0, 0 },        { "GETATTR", 17, 22, 1 },  { "SETATTR", 35, 30, 0 },
		{ "LOOKUP", 81, 62, 2 },     { "ACCESS", 18, 24, 1 },   { "READLINK", 17, 24, 3 },
		{ "READ", 20, 26, 3 },       { "WRITE", 22, 34, 4 },    { "CREATE", 96, 69, 0 },
		{ "MKDIR", 96, 69, 0 },      { "SYMLINK", 97, 69, 0 },  { "MKNOD", 98, 69, 0 },
		{ "REMOVE", 81, 30, 0 },     { "RMDIR", 81, 30, 0 },    { "RENAME", 162, 59, 0 },
		{ "LINK", 98, 52, 0 },       { "READDIR", 22, 25, 3 },  { "READDIRPLUS", 23, 25, 3 },
		{ "FSSTAT", 17, 36, 0 },     { "FSINFO", 17, 35, 0 },   { "PATHCONF", 17, 29, 0 },
		{ "COMMIT", 20, 32, 5 },
	};
	KT_EXPECT_EQ(nfs_version3.number, 3u);
	KT_EXPECT_EQ(nfs_version3.nrprocs, 22u);
	// The row's position is the procedure number, so a row added or dropped in the middle shifts
	// the ones after it.
	for (unsigned i = 0; i < 22; i++) {
		rpc_procedure *p = proc(i);
		// Procedure 0 takes no arguments and has no encoder here. Its other members are not looked
		// at.
		if (!rows[i].name) {
			KT_EXPECT_NULL(p->p_encode);
			continue;
		}
		KT_EXPECT_EQ(p->p_proc, i);
		KT_EXPECT_EQ(p->p_statidx, i);
		KT_EXPECT_STREQ(p->p_name, rows[i].name);
		KT_EXPECT_EQ(p->p_arglen, rows[i].arg);
		KT_EXPECT_EQ(p->p_replen, rows[i].rep);
		KT_EXPECT_EQ(p->p_timer, rows[i].timer);
	}
}

// Each argument record is built once, encoded, and compared with a named vector. Values are chosen
// so that a dropped high word, a swapped field or a leaked file type would change the bytes.
KTEST(nfs3_xdr, calls_are_the_bytes_of_the_rfc_layouts)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fh fh = nfsxt::handle(0xa0, 21), fh2 = nfsxt::handle(0x40, 64);
	hashed_name name = nfsxt::name_of("hello.txt"), name2 = nfsxt::name_of("renamed-file");

	/* type bits dropped from the mode; a size above 32 bits; atime given, mtime "now" */
	attr_change set = {};
	// ATTR_ATIME_SET makes the client send its own atime, while ATTR_MTIME without a matching SET
	// bit asks for the server's clock. The uid bit is left out, so the encoder must also mark a
	// field as not set.
	set.valid = ATTR_MODE | ATTR_GID | ATTR_SIZE | ATTR_ATIME | ATTR_ATIME_SET | ATTR_MTIME;
	set.mode = 0100644;
	set.gid = 50;
	// 4294967301: the high word is 1 and the low word 5, so both halves of the 64-bit size show in
	// the bytes.
	set.size = (1ll << 32) + 5;
	set.atime = { 1700000000, 123456789 };
	attr_change nothing = {};
	attr_change m600 = {}, m755 = {}, m777 = {};
	m600.valid = m755.valid = m777.valid = ATTR_MODE;
	m600.mode = 0100600;
	m755.mode = 040755;
	m777.mode = 0120777;

	// The third member turns the guard on. The plain call sends no time; the guarded one sends the
	// ctime 1600000001.20 that the server must still find, together with a change that sets
	// nothing.
	nfs3_sattrargs sattr = { &fh, &set, 0, {} }, guarded = { &fh, &nothing, 1, { 1600000001, 20 } };
	nfs3_diropargs dirop = { &fh, "hello.txt", 9 };
	nfs3_accessargs acc = { &fh, 0x1c };
	nfs3_createargs cg = { &fh, "hello.txt", 9, &m600, NFS3_CREATE_GUARDED, {} };
	// An exclusive create sends the eight verifier bytes in the place where a guarded one sends
	// attributes, so m600 must not show up in this call.
	nfs3_createargs cx = { &fh, "hello.txt", 9, &m600, NFS3_CREATE_EXCLUSIVE, {} };
	const u8 verf[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	memcpy(cx.verifier, verf, 8);
	nfs3_mkdirargs mk = { &fh, "hello.txt", 9, &m755 };
	// The largest major (12 bits) and minor (20 bits) that a device number holds. They go out as
	// two separate words.
	nfs3_mknodargs chr = { &fh, "hello.txt", 9, NF3CHR, &m600, MKDEV(4095, 0xfffff) };
	// A FIFO sends attributes but no device numbers, so this call is shorter than the character
	// device's.
	nfs3_mknodargs fifo = { &fh, "hello.txt", 9, NF3FIFO, &m600, 0 };
	nfs_removeargs rm = {};
	rm.fh = &fh;
	rm.name = name;
	nfs_renameargs ren = {};
	ren.old_dir = &fh;
	ren.old_name = &name;
	ren.new_dir = &fh2;
	ren.new_name = &name2;
	nfs3_linkargs lnk = { &fh, &fh2, "renamed-file", 12 };
	// The cookie is above 32 bits, and the verifier copied in below must follow it in the call.
	// The fourth member is 0 for READDIR and 1 for READDIRPLUS, which share this record.
	nfs3_readdirargs rd = { &fh, 0x100000003ull, {}, 0, 4096, c.pg };
	const u8 cookieverf[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	memcpy(rd.verf, cookieverf, 8);
	nfs3_readdirargs rdp = { &fh, 0, {}, 1, 32768, c.pg };
	nfs_commitargs com = {};
	com.fh = &fh;
	com.offset = 1ull << 33;
	com.count = 65536;
	nfs_readargs rdargs = {};
	rdargs.fh = &fh;
	rdargs.offset = (1ll << 32) + 8192;
	rdargs.count = 4096;
	rdargs.pages = c.pg;
	// Procedures with the same wire layout share a vector: GETATTR, FSSTAT, FSINFO and PATHCONF
	// send a bare handle, and LOOKUP, RMDIR and REMOVE a handle and a name, although REMOVE comes
	// from a record of a different type.
	struct {
		unsigned proc;
		void *args;
		const char *vector;
	} cases[] = {
		{ 1, &fh, "v3_fh" },          { 18, &fh, "v3_fh" },           { 19, &fh, "v3_fh" },
		{ 20, &fh, "v3_fh" },         { 2, &sattr, "v3_setattr" },    { 2, &guarded, "v3_setattr_guard" },
		{ 3, &dirop, "v3_diropargs" }, { 13, &dirop, "v3_diropargs" }, { 12, &rm, "v3_diropargs" },
		{ 4, &acc, "v3_access" },     { 8, &cg, "v3_create_guarded" }, { 8, &cx, "v3_create_exclusive" },
		{ 9, &mk, "v3_mkdir" },       { 11, &chr, "v3_mknod_chr" },   { 11, &fifo, "v3_mknod_fifo" },
		{ 14, &ren, "v3_rename" },    { 15, &lnk, "v3_link" },        { 16, &rd, "v3_readdir" },
		{ 17, &rdp, "v3_readdirplus" }, { 21, &com, "v3_commit" },    { 6, &rdargs, "v3_read" },
	};
	for (auto &k : cases) {
		// Without the reset a call would be encoded on top of what the previous one left in the
		// buffers.
		c.reset();
		c.encode(proc(k.proc), k.args);
		// The procedure name and the vector name are never equal ("GETATTR" against "v3_fh"), so
		// this comparison is sure to fail and puts both names in the report, telling which row was
		// wrong.
		if (!c.sent(k.vector))
			KT_EXPECT_STREQ(proc(k.proc)->p_name, k.vector);
	}
	c.reset();
	c.encode(proc(6), &rdargs);
	// The head must end exactly where the data begins, so that the data lands in the pages: 4
	// words of RPC reply header, 2 of verifier and the 26 of READ's reply size make 32 words, or
	// 128 bytes. A wrong p_replen would shift the file data.
	KT_EXPECT_EQ(c.req.rq_rcv_buf.head.iov_len, (4u + 2 + 26) * 4);
	KT_EXPECT_EQ(c.req.rq_rcv_buf.page_len, 4096u);
	KT_EXPECT_EQ(c.req.rq_rcv_buf.flags & XDRBUF_READ, XDRBUF_READ);
	c.reset();
	c.encode(proc(17), &rdp);
	// The same sum with READDIRPLUS's 25 words: 31 words, or 124 bytes, and then the entries go to
	// the pages.
	KT_EXPECT_EQ(c.req.rq_rcv_buf.head.iov_len, (4u + 2 + 25) * 4);
	KT_EXPECT_EQ(c.req.rq_rcv_buf.page_len, 32768u);

	// WRITE takes its data from the pages, not from the argument record. Five bytes are no
	// multiple of four, so the call also needs three bytes of XDR fill.
	memcpy(c.page_bytes(0), "abcde", 5);
	nfs_writeargs wr = {};
	wr.fh = &fh;
	wr.offset = 8192;
	wr.count = 5;
	wr.stable = NFS_DATA_SYNC;
	wr.pages = c.pg;
	c.reset();
	c.encode(proc(7), &wr);
	KT_EXPECT_TRUE(c.sent("v3_write"));
	KT_EXPECT_EQ(c.req.rq_snd_buf.flags & XDRBUF_WRITE, XDRBUF_WRITE);

	// The link target replaces the WRITE data in the same page, so the WRITE call has to be
	// compared before this. The 14 bytes are copied without a closing zero; the length in the
	// record bounds them.
	memcpy(c.page_bytes(0), "../target/link", 14);
	nfs3_symlinkargs sl = { &fh, "hello.txt", 9, c.pg, 14, &m777 };
	c.reset();
	c.encode(proc(10), &sl);
	KT_EXPECT_TRUE(c.sent("v3_symlink"));
}

KTEST(nfs3_xdr, attributes_decode_field_by_field)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fattr f = {};
	KT_ASSERT_EQ(c.reply(proc(1), "v3_getattr", &f), 0);
	// GETATTR has no pre-operation part, so the V3 bit must stand alone.
	KT_EXPECT_EQ(f.valid, NFS_ATTR_FATTR_V3);
	KT_EXPECT_EQ(f.mode, 0100644u);
	KT_EXPECT_EQ(f.nlink, 1u);
	KT_EXPECT_EQ(f.uid, 1000u);
	KT_EXPECT_EQ(f.gid, 100u);
	KT_EXPECT_EQ(f.size, 0x100000005ull);
	KT_EXPECT_EQ(f.du.nfs3.used, 8192u);
	KT_EXPECT_EQ(f.fsid.major, 0x1122334455667788ull);
	KT_EXPECT_EQ(f.fileid, 0x200000002ull);
	KT_EXPECT_EQ(f.atime.tv_nsec, 1);
	KT_EXPECT_EQ(f.ctime.tv_sec, 1700000002);
	KT_EXPECT_EQ(f.ctime.tv_nsec, 999999999);
	KT_EXPECT_EQ(f.change_attr, ((u64)1700000002 << 30) + 999999999);

	// Odd but usable replies are told apart from refused ones. A major of 4096 needs 13 bits and
	// does not fit, so the device number becomes 0 while the other attributes still count; a group
	// that cannot be mapped fails the whole reply.
	struct {
		const char *vector;
		int error;
		u32 mode, rdev;
	} cases[] = {
		{ "v3_getattr_chr_max", 0, 020600, MKDEV(4095, 0xfffff) },
		{ "v3_getattr_chr_major_4096", 0, 020600, 0 },
		{ "v3_getattr_badtype", 0, 04755, 0 }, /* no file-type bits */
		{ "v3_getattr_gid_nobody", -EINVAL, 0, 0 },
		{ "v3_getattr_stale", -ESTALE, 0, 0 },
	};
	for (auto &k : cases) {
		nfs_fattr g = {};
		KT_EXPECT_EQ(c.reply(proc(1), k.vector, &g), k.error);
		// A refused reply must leave valid at 0, as callers look at that mask to learn whether the
		// attributes may be used.
		KT_EXPECT_EQ(g.valid, k.error ? 0u : NFS_ATTR_FATTR_V3);
		if (!k.error) {
			KT_EXPECT_EQ(g.mode, k.mode);
			KT_EXPECT_EQ(g.rdev, k.rdev);
		}
	}
	/* nanoseconds past a second carry into the seconds */
	nfs_fattr over = {};
	KT_ASSERT_EQ(c.reply(proc(1), "v3_getattr_nsec_over", &over), 0);
	KT_EXPECT_EQ(over.atime.tv_sec, 1700000003);
	KT_EXPECT_EQ(over.atime.tv_nsec, 7);
	const nfs_xdr_vector *v = nfs_xdr_vector_find("v3_getattr");
	// The last argument of reply limits how many bytes arrive. Every shorter length at a word
	// boundary is tried: the vector has 88 bytes (status and 84 of attributes), so the cuts run
	// from 0 to 84. Each must give -EIO and apply nothing, not even the fields that did arrive.
	for (unsigned cut = 0; cut < v->len; cut += 4) {
		nfs_fattr g = {};
		KT_EXPECT_EQ(c.reply(proc(1), "v3_getattr", &g, cut), -EIO);
		KT_EXPECT_EQ(g.valid, 0u);
	}
}

KTEST(nfs3_xdr, failing_replies_still_carry_their_attributes)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	/* RMDIR refused: the directory's wcc data is applied, then the error */
	nfs_fattr dir = {};
	KT_EXPECT_EQ(c.reply(proc(13), "v3_wccstat_notempty", &dir), -ENOTEMPTY);
	expect_wcc(&dir);
	// The same layout with a good status, here through SETATTR's decoder, must fill the record in
	// the same way.
	nfs_fattr ok = {};
	KT_EXPECT_EQ(c.reply(proc(2), "v3_wccstat_ok", &ok), 0);
	expect_wcc(&ok);

	nfs_fh fh = {};
	nfs_fattr obj = {}, d2 = {};
	nfs3_diropres lres = { &d2, &fh, &obj };
	// A failed LOOKUP carries the directory's attributes but neither handle nor object attributes,
	// so only d2 may be filled.
	KT_EXPECT_EQ(c.reply(proc(3), "v3_lookup_noent", &lres), -ENOENT);
	KT_EXPECT_EQ(d2.valid, NFS_ATTR_FATTR_V3);
	KT_EXPECT_EQ(obj.valid, 0u);

	/* CREATE of an existing name: the directory's wcc, then -EEXIST */
	nfs_fattr d3 = {}, o3 = {};
	nfs3_diropres cres = { &d3, &fh, &o3 };
	KT_EXPECT_EQ(c.reply(proc(8), "v3_create_exist", &cres), -EEXIST);
	expect_wcc(&d3);

	/* JUKEBOX comes back as its internal number, for the operations to wait on */
	nfs_fattr a = {};
	nfs3_accessres ares = { &a, 0 };
	KT_EXPECT_EQ(c.reply(proc(4), "v3_jukebox", &ares), -EJUKEBOX);
}

KTEST(nfs3_xdr, lookup_create_and_link_fill_handles_and_both_attributes)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	// A 64-byte handle is the largest that version 3 allows, so this also covers the upper limit
	// that the 65-byte one below goes past.
	nfs_fh fh = {}, want = nfsxt::handle(0x40, 64);
	nfs_fattr obj = {}, dir = {};
	nfs3_diropres res = { &dir, &fh, &obj };
	KT_ASSERT_EQ(c.reply(proc(3), "v3_lookup", &res), 0);
	KT_EXPECT_EQ(nfs_compare_fh(&fh, &want), 0);
	KT_EXPECT_EQ(obj.fileid, 0x200000002ull);
	KT_EXPECT_EQ(dir.mode, 040755u);

	/* a 65-byte handle is refused */
	nfs_fh big = {};
	nfs_fattr o2 = {}, d2 = {};
	nfs3_diropres res2 = { &d2, &big, &o2 };
	KT_EXPECT_EQ(c.reply(proc(3), "v3_lookup_longfh", &res2), -E2BIG);
	// The size is still 0, so the refusal comes before the handle is changed.
	KT_EXPECT_EQ(big.size, 0u);

	// The handle starts with other contents, so a decoder that leaves it alone is noticed.
	nfs_fh cfh = nfsxt::handle(0x11, 5);
	nfs_fattr co = {}, cd = {};
	nfs3_diropres cres = { &cd, &cfh, &co };
	KT_ASSERT_EQ(c.reply(proc(9), "v3_create", &cres), 0);
	KT_EXPECT_EQ(nfs_compare_fh(&cfh, &want), 0);
	KT_EXPECT_EQ(co.valid, NFS_ATTR_FATTR_V3);
	expect_wcc(&cd);
	/* no handle: a zeroed handle, and the attributes count for nothing */
	cfh = nfsxt::handle(0x11, 5);
	co = {};
	cd = {};
	KT_ASSERT_EQ(c.reply(proc(10), "v3_create_nofh", &cres), 0);
	nfs_fh zero = {};
	// The whole structure is compared, not only the size, so old handle bytes must be gone as
	// well.
	KT_EXPECT_MEMEQ(&cfh, &zero, sizeof(zero));
	KT_EXPECT_EQ(co.valid, 0u);
	expect_wcc(&cd);

	nfs_fattr lf = {}, ld = {};
	nfs3_linkres lres = { &ld, &lf };
	KT_ASSERT_EQ(c.reply(proc(15), "v3_link_res", &lres), 0);
	KT_EXPECT_EQ(lf.nlink, 2u);
	expect_wcc(&ld);

	nfs_fattr of = {}, nf = {};
	nfs_renameres rres = {};
	rres.old_fattr = &of;
	rres.new_fattr = &nf;
	KT_ASSERT_EQ(c.reply(proc(14), "v3_rename_res", &rres), 0);
	expect_wcc(&of);
	KT_EXPECT_EQ(nf.valid, NFS_ATTR_FATTR_V3); /* no pre-operation part */

	nfs_fattr af = {};
	nfs3_accessres ares = { &af, 0 };
	KT_ASSERT_EQ(c.reply(proc(4), "v3_access_res", &ares), 0);
	KT_EXPECT_EQ(ares.access, 0x2du);
	KT_EXPECT_EQ(af.valid, NFS_ATTR_FATTR_V3);
}

KTEST(nfs3_xdr, read_counts_must_agree_and_are_cut_to_what_arrived)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fh fh = nfsxt::handle(0xa0, 21);
	// The record is used twice: encoding it sets up the pages that receive the data, and its count
	// of 100 is what the replies are measured against.
	nfs_readargs args = {};
	args.fh = &fh;
	args.count = 100;
	args.pages = c.pg;
	nfs_fattr f = {};
	nfs_readres res = {};
	res.fattr = &f;

	c.encode(proc(6), &args);
	// The decoder returns the number of bytes read, not 0, on success.
	KT_EXPECT_EQ(c.reply(proc(6), "v3_read_res", &res), 100);
	KT_EXPECT_EQ(res.count, 100u);
	KT_EXPECT_EQ(res.eof, 1);
	KT_EXPECT_EQ(c.page_bytes(0)[99], 0x33u);

	/* 60 of the 100 bytes arrived: count 60 and no end of file */
	const unsigned fixed = 4 + 4 + 84 + 12;
	c.reset();
	c.encode(proc(6), &args);
	res = {};
	res.fattr = &f;
	KT_EXPECT_EQ(c.reply(proc(6), "v3_read_res", &res, fixed + 60), 60);
	KT_EXPECT_EQ(res.count, 60u);
	// The server's end-of-file flag speaks of all 100 bytes. Keeping it after a cut to 60 would
	// make the reader lose the last 40.
	KT_EXPECT_EQ(res.eof, 0);

	c.reset();
	c.encode(proc(6), &args);
	// The count and the length of the data differ in this reply, so neither can be relied on.
	KT_EXPECT_EQ(c.reply(proc(6), "v3_read_mismatch", &res), -EIO);
}

KTEST(nfs3_xdr, write_replies_are_judged_before_they_are_used)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fh fh = nfsxt::handle(0xa0, 21);
	nfs_writeargs args = {};
	args.fh = &fh;
	args.count = 5;
	rpc_task task = {};
	// The reply's decoder finds the number of bytes sent through the request's task and its
	// message, so both links must be set before a WRITE reply is decoded.
	task.tk_msg.rpc_argp = &args;
	c.req.rq_task = &task;

	nfs_fattr f = {};
	nfs_writeverf verf = {};
	nfs_writeres res = {};
	res.fattr = &f;
	res.verf = &verf;
	KT_ASSERT_EQ(c.reply(proc(7), "v3_write_res", &res), 5);
	KT_EXPECT_EQ(res.count, 5u);
	KT_EXPECT_EQ(verf.committed, (int)NFS_FILE_SYNC);
	const u8 want[8] = { 0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7 };
	KT_EXPECT_MEMEQ(verf.verifier, want, 8);
	expect_wcc(&f);

	KT_EXPECT_EQ(c.reply(proc(7), "v3_write_badlevel", &res), -EIO);
	/* a server that claims more bytes than were sent */
	args.count = 4;
	res.count = 0;
	KT_EXPECT_EQ(c.reply(proc(7), "v3_write_res", &res), -EIO);
	KT_EXPECT_EQ(res.count, 0u);
	// The task lives on this stack and the request belongs to c, which is destroyed after it, so
	// the pointer is dropped here. COMMIT's decoding does not need it.
	c.req.rq_task = nullptr;

	nfs_fattr cf = {};
	nfs_writeverf cv = {};
	nfs_commitres cres = {};
	cres.fattr = &cf;
	cres.verf = &cv;
	KT_ASSERT_EQ(c.reply(proc(21), "v3_commit_res", &cres), 0);
	const u8 cwant[8] = { 0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7 };
	KT_EXPECT_MEMEQ(cv.verifier, cwant, 8);
	expect_wcc(&cf);
}

KTEST(nfs3_xdr, file_system_replies_fill_their_records)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fattr f = {};
	nfs_fsstat st = {};
	st.fattr = &f;
	KT_ASSERT_EQ(c.reply(proc(18), "v3_fsstat", &st), 0);
	KT_EXPECT_EQ(st.tbytes, 1ull << 40);
	KT_EXPECT_EQ(st.fbytes, 1ull << 39);
	KT_EXPECT_EQ(st.abytes, 1ull << 38);
	KT_EXPECT_EQ(st.tfiles, 1000u);
	KT_EXPECT_EQ(st.ffiles, 900u);
	KT_EXPECT_EQ(st.afiles, 800u);
	const nfs_xdr_vector *v = nfs_xdr_vector_find("v3_fsstat");
	// Without its last word the reply is refused, although the six counters before it are
	// complete.
	KT_EXPECT_EQ(c.reply(proc(18), "v3_fsstat", &st, v->len - 4), -EIO);

	nfs_fsinfo fi = {};
	fi.fattr = &f;
	// Version 3 has no leases. The 9 shows that the decoder writes a 0 itself and does not just
	// leave the field alone.
	fi.lease_time = 9;
	KT_ASSERT_EQ(c.reply(proc(19), "v3_fsinfo", &fi), 0);
	KT_EXPECT_EQ(fi.rtmax, 65536u);
	KT_EXPECT_EQ(fi.rtpref, 32768u);
	KT_EXPECT_EQ(fi.rtmult, 4096u);
	KT_EXPECT_EQ(fi.wtmax, 65536u);
	KT_EXPECT_EQ(fi.wtpref, 32768u);
	KT_EXPECT_EQ(fi.wtmult, 4096u);
	KT_EXPECT_EQ(fi.dtpref, 8192u);
	KT_EXPECT_EQ(fi.maxfilesize, 0x7fffffffffffffffull);
	KT_EXPECT_EQ(fi.time_delta.tv_nsec, 1);
	KT_EXPECT_EQ(fi.lease_time, 0u);
	KT_EXPECT_EQ(f.mode, 040755u);

	nfs_pathconf pc = {};
	pc.fattr = &f;
	KT_ASSERT_EQ(c.reply(proc(20), "v3_pathconf", &pc), 0);
	KT_EXPECT_EQ(pc.max_link, 32000u);
	KT_EXPECT_EQ(pc.max_namelen, 255u);
}

KTEST(nfs3_xdr, readlink_needs_room_for_the_zero_and_all_its_bytes)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fh fh = nfsxt::handle(0xa0, 21);
	struct {
		unsigned pglen, cut;
		int error;
	} cases[] = { { 4096, ~0u, 0 }, { 14, ~0u, -ENAMETOOLONG }, { 4096, 4 + 4 + 4 + 10, -EIO } };
	for (auto &k : cases) {
		c.reset();
		nfs3_readlinkargs args = { &fh, 0, k.pglen, c.pg };
		c.encode(proc(5), &args);
		nfs_fattr f = {};
		KT_EXPECT_EQ(c.reply(proc(5), "v3_readlink", &f, k.cut), k.error);
		if (!k.error)
			KT_EXPECT_STREQ(reinterpret_cast<char *>(c.page_bytes(0)), "../target/link");
	}
}

KTEST(nfs3_xdr, readdir_entries_decode_with_and_without_attributes)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs_fh dfh = nfsxt::handle(0xa0, 21);
	nfs3_readdirargs args = { &dfh, 0, {}, 0, 4096, c.pg };
	c.encode(proc(16), &args);
	nfs_fattr dir = {};
	u32 verf[2] = {};
	nfs3_readdirres res = { &dir, verf, 0 };
	const nfs_xdr_vector *v = nfs_xdr_vector_find("v3_readdir_res");
	// What comes before the entries: status 4, flag 4, attributes 84 and cookie verifier 8,
	// together 100 bytes. The decoder returns the bytes left for the page, and the entries are
	// then decoded from the same offset of the vector.
	const unsigned head = 4 + 4 + 84 + 8;
	KT_ASSERT_EQ(c.reply(proc(16), "v3_readdir_res", &res), (int)(v->len - head));
	const u8 want_verf[8] = { 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18 };
	KT_EXPECT_MEMEQ(verf, want_verf, 8);
	KT_EXPECT_EQ(dir.mode, 040755u);

	nfsxt::entries e(v->bytes + head, v->len - head);
	KT_ASSERT_NOT_NULL(e.pg);
	nfs_entry entry = {};
	// Decoding an entry moves the old cookie to prev_cookie before storing the new one, so the 5
	// must turn up there.
	entry.cookie = 5;
	KT_ASSERT_EQ(nfs3_decode_dirent(&e.xdr, &entry, 0), 0);
	KT_EXPECT_EQ(entry.ino, 0x300000003ull);
	KT_EXPECT_EQ(entry.len, 9u);
	KT_EXPECT_MEMEQ(entry.name, "hello.txt", 9);
	KT_EXPECT_EQ(entry.cookie, 0x500000001ull);
	KT_EXPECT_EQ(entry.prev_cookie, 5u);
	// The list's end is reported as an error: -EBADCOOKIE together with eof set means that the
	// directory has no more entries.
	KT_EXPECT_EQ(nfs3_decode_dirent(&e.xdr, &entry, 0), -EBADCOOKIE);
	KT_EXPECT_EQ(entry.eof, 1);

	/* READDIRPLUS: a directory with its handle, a name with neither, then a 65-byte handle */
	const nfs_xdr_vector *p = nfs_xdr_vector_find("v3_readdirplus_res");
	// This reply has no directory attributes, so its head is only status 4, flag 4 and verifier 8.
	const unsigned phead = 4 + 4 + 8;
	nfsxt::entries pe(p->bytes + phead, p->len - phead);
	nfs_fh fh = {};
	nfs_fattr fattr = {};
	nfs_entry pent = {};
	pent.fh = &fh;
	pent.fattr = &fattr;
	KT_ASSERT_EQ(nfs3_decode_dirent(&pe.xdr, &pent, 1), 0);
	KT_EXPECT_EQ(pent.ino, 77u);
	KT_EXPECT_EQ(pent.d_type, 4u); /* DT_DIR */
	KT_EXPECT_EQ(nfs_compare_fh(&fh, &dfh), 0);
	KT_ASSERT_EQ(nfs3_decode_dirent(&pe.xdr, &pent, 1), 0);
	KT_EXPECT_EQ(pent.ino, 78u);
	KT_EXPECT_EQ(pent.d_type, 0u);
	// This entry brings neither attributes nor handle. Those of the first entry must be cleared,
	// or this name would be taken for the directory before it.
	KT_EXPECT_EQ(fattr.valid, 0u);
	KT_EXPECT_EQ(fh.size, 0u);
	KT_EXPECT_EQ(nfs3_decode_dirent(&pe.xdr, &pent, 1), -EAGAIN);
	KT_EXPECT_EQ(pent.ino, 78u); /* the entry as it was before the call */
	KT_EXPECT_EQ(pent.cookie, 10u);
	KT_EXPECT_EQ(pent.len, 12u);
}

KTEST(nfs3_xdr, directory_entry_names_longer_than_255_bytes_are_refused)
{
	/* entry3 (RFC 1813): follows, fileid, filename3 (length, bytes, fill), cookie */
	static u8 bytes[4 + 8 + 4 + 260 + 8];
	const unsigned lens[2] = { 255, 256 };
	for (unsigned len : lens) {
		memset(bytes, 0, sizeof(bytes));
		u8 *p = bytes;
		auto put = [&p](u32 v) {
			__be32 b = cpu_to_be32(v);
			memcpy(p, &b, 4);
			p += 4;
		};
		put(1);
		put(0);
		put(42);
		put(len);
		memset(p, 'n', len);
		// XDR fills names up to a multiple of four: (255 + 3) & ~3 and (256 + 3) & ~3 are both
		// 256. The two entries have the same size, so only the length word can make the second one
		// fail.
		p += (len + 3) & ~3u;
		put(0);
		put(7);
		nfsxt::entries e(bytes, (unsigned)(p - bytes));
		KT_ASSERT_NOT_NULL(e.pg);
		nfs_entry entry = {};
		KT_EXPECT_EQ(nfs3_decode_dirent(&e.xdr, &entry, 0), len == 255 ? 0 : -ENAMETOOLONG);
		if (len == 255) {
			KT_EXPECT_EQ(entry.len, 255u);
			KT_EXPECT_EQ(entry.cookie, 7u);
		}
	}
}

KTEST(nfs3_xdr, directory_entries_cut_short_are_refused)
{
	const nfs_xdr_vector *v = nfs_xdr_vector_find("v3_readdir_res");
	const unsigned head = 4 + 4 + 84 + 8;
	/* entry: follows, fileid (8), name length, 9 name bytes + fill, cookie (8) */
	struct {
		unsigned len;
		int error;
	} cuts[] = { { 0, -EAGAIN }, { 4, -EIO }, { 8, -EIO }, { 12, -EIO }, { 16, -EIO }, { 28, -EIO }, { 32, -EIO } };
	for (auto &k : cuts) {
		nfsxt::entries e(v->bytes + head, k.len);
		nfs_entry entry = {};
		KT_EXPECT_EQ(nfs3_decode_dirent(&e.xdr, &entry, 0), k.error);
	}
	// 4 + 8 + 4 + 12 + 8 = 36 bytes is the first length that holds the entry whole.
	nfsxt::entries whole(v->bytes + head, 36);
	nfs_entry entry = {};
	KT_EXPECT_EQ(nfs3_decode_dirent(&whole.xdr, &entry, 0), 0);
	/* READDIRPLUS cut before the handle's boolean: the page ends there */
	const nfs_xdr_vector *p = nfs_xdr_vector_find("v3_readdirplus_res");
	// Skips the 16-byte head and keeps 124 bytes, up to the end of the attributes. Unlike the cuts
	// in a plain entry, this one asks for more data and gives no -EIO.
	nfsxt::entries pe(p->bytes + 16, 4 + 8 + 4 + 12 + 8 + 4 + 84);
	nfs_fh fh = {};
	nfs_fattr fattr = {};
	nfs_entry pent = {};
	pent.fh = &fh;
	pent.fattr = &fattr;
	KT_EXPECT_EQ(nfs3_decode_dirent(&pe.xdr, &pent, 1), -EAGAIN);
}
