/*
 * NFS version 4 replies as the decoders read them, from bytes packed from
 * the protocol's XDR (tests/vectors/nfs4-xdr-vectors): the COMPOUND framing and
 * status mapping, SEQUENCE, the sequence ids that OPEN and LOCK advance,
 * and every count or length a server could send too large or cut short.
 */
#include "tests/fs/nfs/nfs4_xdr_fixture.h"
#include <asm/page.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>
#include <qarno/mm.h>

namespace {

// Runs packed server replies through the version 4 reply decoders and compares both the returned
// number and the fields written into the result record. Most of the state sits in w, which holds
// the server, client, session, slot and the sequence counters of the open and lock owners. A test
// calls w.setup with a minor version first, and again where it needs fresh counters. Result
// records carry pointers to w, fattr or other static records, and these must be set before the
// reply is decoded. The last test walks a table of procedures and damages their replies one word
// at a time.
constinit nfs4xt::world w;
constinit nfs_fh fh = nfs4xt::FH;
constexpr const u32 *all_bits = nfs4xt::ALL_BITS;
constinit hashed_name name = nfs4xt::NAME;
nfs_fattr fattr;
nfs_fh got_fh;

// Decodes vec as a GETATTR reply, of which cut limits the bytes handed over; the default ~0u
// stands for the whole vector. fattr is cleared first so that attributes from an earlier reply
// cannot pass for new ones.
int getattr_reply(nfsxt::call &c, const char *vec, unsigned cut = ~0u)
{
	nfs4_getattr_res res = {};
	res.server = &w.server;
	res.fattr = &fattr;
	memset(&fattr, 0, sizeof(fattr));
	return nfs4xt::reply(c, NFSPROC4_CLNT_GETATTR, vec, &res, cut);
}

} // namespace

KTEST(nfs4_xdr_dec, the_compound_status_and_each_operations_status_map_to_errors)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	struct {
		const char *vec;
		int result;
	} rows[] = {
		{ "r_stale_noops", -ESTALE },       /* no operations: the COMPOUND status */
		{ "r_ok_noops", -EIO },             /* status 0 and no operations: PUTFH is missing */
		{ "r_putfh_10099", -10099 },        /* outside the table, within 10001-10100 */
		{ "r_putfh_20000", -EREMOTEIO },
		{ "r_putfh_9999", -EREMOTEIO },
		{ "r_putfh_namelong", -ENAMETOOLONG },
		{ "r_wrong_op", -EIO },             /* GETFH where PUTFH belongs */
		{ "r_huge_tag", -EIO },             /* a tag length of 2^32 - 1 */
		{ "r_getattr", 0 },
	};
	for (const auto &row : rows)
		KT_EXPECT_EQ(getattr_reply(c, row.vec), row.result);
	// Some errors become local errno values, while NFS4ERR_DENIED keeps its protocol number,
	// negated. The lock tests below rely on that when they expect -10010.
	KT_EXPECT_EQ(nfs4_stat_to_errno(NFS4ERR_DQUOT), -EDQUOT);
	KT_EXPECT_EQ(nfs4_stat_to_errno(NFS4ERR_LOCKED), -EAGAIN);
	KT_EXPECT_EQ(nfs4_stat_to_errno(NFS4ERR_DENIED), -10010);
	KT_EXPECT_EQ(nfs4_stat_to_errno(NFS4ERR_OP_ILLEGAL), -EOPNOTSUPP);

	/* a reply cut anywhere short of its end fails, never reads past it */
	const nfs_xdr_vector *v = nfs4_xdr_vector_find("r_getattr");
	KT_ASSERT_NOT_NULL(v);
	// Stays ~0u while every cut is refused. Otherwise it holds the first length that was not, and
	// the loop stops there, so a failure names one offset.
	unsigned first_misread = ~0u;
	// XDR items are multiples of four bytes, so the cuts go word by word. The full length is left
	// out because the last row above shows it decodes to 0.
	for (unsigned cut = 4; cut < v->len && first_misread == ~0u; cut += 4)
		if (getattr_reply(c, "r_getattr", cut) != -EIO)
			first_misread = cut;
	KT_EXPECT_EQ(first_misread, ~0u);
}

KTEST(nfs4_xdr_dec, sequence_must_answer_the_session_and_slot_it_was_sent_on)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(1);
	/* 36 bytes end a reply after SEQUENCE's session ID */
	struct {
		const char *vec;
		int result;
		// The 36 bytes are the COMPOUND status, tag length and operation count (12), the operation
		// number and its status (8) and the session ID (16). Cut there, the wrong session still
		// gives -EREMOTEIO, so the ID is compared before the rest is read, while the right session
		// runs out of bytes and gives -EIO.
		unsigned cut;
	} rows[] = { { "r_getattr41", 0, ~0u },
		     { "r_getattr41_badslot", -EREMOTEIO, ~0u },
		     { "r_getattr41_badsession", -EREMOTEIO, ~0u },
		     { "r_getattr41_badsession", -EREMOTEIO, 36 },
		     { "r_getattr41", -EIO, 36 },
		     { "r_getattr41_badseq", -EREMOTEIO, ~0u } };
	for (const auto &row : rows) {
		nfs4_getattr_res res = {};
		res.server = &w.server;
		res.fattr = &fattr;
		// The slot ties the reply to w's session; SEQUENCE is checked against it.
		res.seq_res.sr_slot = &w.slot;
		// No row expects 1, so the comparison of sr_status below fails if the decoder leaves the
		// field untouched, also in the row whose result is 0.
		res.seq_res.sr_status = 1;
		KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_GETATTR, row.vec, &res, row.cut), row.result);
		KT_EXPECT_EQ(res.seq_res.sr_status, row.result);
		if (row.result == 0) {
			KT_EXPECT_EQ(res.seq_res.sr_highest_slotid, 5u);
			KT_EXPECT_EQ(res.seq_res.sr_target_highest_slotid, 4u);
			KT_EXPECT_EQ(res.seq_res.sr_status_flags, 0x40u);
		}
	}
}

KTEST(nfs4_xdr_dec, open_advances_its_owner_unless_the_reply_is_unreadable_and_keeps_what_it_got)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	static nfs_openres res;
	// Decodes one reply into a cleared record with the owner's counter put back to 5. Afterwards 6
	// means the sequence advanced exactly once and 5 that it was left alone, whatever ran before.
	auto run = [&](const char *vec, unsigned proc = NFSPROC4_CLNT_OPEN) {
		memset(&res, 0, sizeof(res));
		memset(&fattr, 0, sizeof(fattr));
		res.f_attr = &fattr;
		res.seqid = &w.open_seqid;
		res.server = &w.server;
		w.owner.so_seqid.counter = 5;
		return nfs4xt::reply(c, proc, vec, &res);
	};
	KT_EXPECT_EQ(run("r_open"), 0);
	KT_EXPECT_EQ(w.owner.so_seqid.counter, 6u);
	nfs4_stateid want = nfs4xt::stateid_from(0x60);
	KT_EXPECT_MEMEQ(res.stateid.data, want.data, 16);
	KT_EXPECT_EQ(res.cinfo.before, 10u);
	KT_EXPECT_EQ(res.cinfo.after, 11u);
	KT_EXPECT_EQ(res.rflags, 0x4u);
	KT_EXPECT_EQ(res.attrset[0], 0x10u); /* of three words, the first two */
	KT_EXPECT_EQ(res.attrset[1], 0x2u);
	KT_EXPECT_EQ(res.delegation_type, 0u);
	KT_EXPECT_EQ(res.fh.size, 21u);
	KT_EXPECT_MEMEQ(res.fh.data, fh.data, 21);
	KT_EXPECT_EQ(fattr.size, 5000u);

	KT_EXPECT_EQ(run("r_open_attrset11"), -EIO);
	// The attribute set is refused only after the operation's status has advanced the owner.
	// r_open_io below returns the same -EIO with the counter still at 5, so the result alone does
	// not tell whether the sequence moved.
	KT_EXPECT_EQ(w.owner.so_seqid.counter, 6u);
	KT_EXPECT_EQ(run("r_open_read_deleg"), 0);
	KT_EXPECT_EQ(res.delegation_type, FMODE_NFS_READ);
	want = nfs4xt::stateid_from(0x70);
	KT_EXPECT_MEMEQ(res.delegation.data, want.data, 16);
	KT_EXPECT_EQ(run("r_open_write_deleg"), 0);
	// The delegation type is kept as file mode bits, and a write delegation covers reading too, so
	// both bits are set.
	KT_EXPECT_EQ(res.delegation_type, FMODE_NFS_READ | FMODE_NFS_WRITE);
	KT_EXPECT_EQ(res.maxsize, 512000u);
	KT_EXPECT_EQ(res.do_recall, 1u);

	/* NFS4ERR_IO leaves the sequence alone; another error advances it and is the result */
	KT_EXPECT_EQ(run("r_open_io"), -EIO);
	KT_EXPECT_EQ(w.owner.so_seqid.counter, 5u);
	KT_EXPECT_EQ(run("r_open_access"), -EACCES);
	KT_EXPECT_EQ(w.owner.so_seqid.counter, 6u);

	/* CLOSE takes the new stateid, its GETATTR may fail; a status the server never saw the seqid under keeps it */
	w.setup(0);
	nfs_closeres cres = {};
	// CLOSE advances the same open owner as OPEN, through the same seqid. w.setup has put its
	// counter back to 5.
	cres.seqid = &w.open_seqid;
	cres.fattr = &fattr;
	cres.server = &w.server;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_CLOSE, "r_close", &cres), 0);
	want = nfs4xt::stateid_from(0x70);
	KT_EXPECT_MEMEQ(cres.stateid.data, want.data, 16);
	KT_EXPECT_EQ(w.owner.so_seqid.counter, 6u);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_CLOSE, "r_close_stale", &cres), -NFS4ERR_STALE_STATEID);
	// The counter was not reset between the two CLOSE replies: 6 is what the first one left, and
	// an advance for the stale stateid would make it 7.
	KT_EXPECT_EQ(w.owner.so_seqid.counter, 6u);

	/* the GETATTR after OPEN may fail; the one after LOOKUP may not */
	KT_EXPECT_EQ(run("r_open_badattr"), 0);
	nfs4_lookup_res lres = {};
	lres.server = &w.server;
	lres.fattr = &fattr;
	lres.fh = &got_fh;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_LOOKUP, "r_lookup_badattr", &lres), -EACCES);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_LOOKUP, "r_lookup_longfh", &lres), -EIO);
	// A handle too long for the record leaves size 0, not the length the server sent, so the
	// record never describes more bytes than it can hold.
	KT_EXPECT_EQ(got_fh.size, 0u);
}

KTEST(nfs4_xdr_dec, read_and_readlink_take_only_the_bytes_that_arrived)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	nfs_readargs r = {};
	r.fh = &fh;
	static nfs_open_context ctx;
	r.context = &ctx;
	r.count = 4096;
	r.pages = c.pg;
	// Encoding the call also attaches the data pages to the receive buffer, so a READ or READLINK
	// must be encoded before its reply can be decoded, and is encoded anew for each further reply.
	nfs4xt::encode(c, NFSPROC4_CLNT_READ, &r);
	nfs_readres res = {};
	// On success the result is the byte count itself, here 1000 of the 4096 asked for. Callers
	// must treat positive numbers as data, not as an error.
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_READ, "r_read_short", &res), 1000);
	KT_EXPECT_EQ(res.count, 1000u);
	KT_EXPECT_EQ(res.eof, 0);
	// Byte 999 is the last of the 1000, so the data reached the page in full and from its start.
	KT_EXPECT_EQ(c.page_bytes(0)[999], 0x33);

	nfs4xt::encode(c, NFSPROC4_CLNT_READ, &r);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_READ, "r_read", &res), 100);
	KT_EXPECT_EQ(res.eof, 1);

	nfs4_readlink rl = {};
	rl.fh = &fh;
	rl.pglen = PAGE_SIZE;
	rl.pages = c.pg;
	nfs4_readlink_res rlres = {};
	nfs4xt::encode(c, NFSPROC4_CLNT_READLINK, &rl);
	// A link without text is refused with the same error as one that is too long, since neither
	// gives a usable path.
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_READLINK, "r_readlink_empty", &rlres), -ENAMETOOLONG);
	nfs4xt::encode(c, NFSPROC4_CLNT_READLINK, &rl);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_READLINK, "r_readlink", &rlres), 0);
	// The string comparison needs a NUL after the 14 bytes of link text, at byte 14 of the page.
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(c.page_bytes(0)), "../target/link");
}

KTEST(nfs4_xdr_dec, counted_lists_stop_at_what_their_records_hold)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	// The flavor list lives in a single page, which bounds how many records can be kept.
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(pg);
	nfs4_secinfo_res sres = {};
	sres.flavors = static_cast<nfs4_secinfo_flavors *>(page_address(pg));
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_SECINFO, "r_secinfo_100", &sres), 0);
	// A list longer than the page is trimmed to the 85 records that fit and the reply still
	// succeeds. The device list below behaves differently: one entry too many fails the whole
	// reply.
	KT_EXPECT_EQ(sres.flavors->num_flavors, 85u);
	KT_EXPECT_EQ(sres.flavors->flavors[0].flavor, 1u);
	KT_EXPECT_EQ(sres.flavors->flavors[1].flavor, 6u);
	KT_EXPECT_EQ(sres.flavors->flavors[1].flavor_info.sec_oid4.len, 9u);
	KT_EXPECT_EQ(sres.flavors->flavors[1].flavor_info.service, 2u);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_SECINFO, "r_secinfo_longoid", &sres), -EINVAL);
	// sres.flavors points into this page, so sres must not be used for another reply from here on.
	__free_page(pg);

	w.setup(1);
	static pnfs_devicelist list;
	nfs4_getdevicelist_res dres = {};
	dres.devlist = &list;
	dres.seq_res.sr_slot = &w.slot;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_GETDEVICELIST, "r_devlist_16", &dres), 0);
	KT_EXPECT_EQ(list.num_devs, 16u);
	// Index 15 is the last of the 16 places, so the list is filled to its end.
	KT_EXPECT_EQ(list.dev_id[15].data[0], 15u);
	KT_EXPECT_EQ(list.eof, 1u);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_GETDEVICELIST, "r_devlist_17", &dres), -EIO);

	nfs41_test_stateid_res tres = {};
	tres.seq_res.sr_slot = &w.slot;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_TEST_STATEID, "r_test_stateid", &tres), 0);
	// The call itself succeeds with 0, and the verdict on the tested stateid comes back
	// separately, as a positive protocol number.
	KT_EXPECT_EQ(tres.status, 10025u);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_TEST_STATEID, "r_test_stateid_2", &tres), -EIO);
	nfs41_free_stateid_res fres = {};
	// A value the reply does not hold, so that 0 afterwards shows the decoder stored the status.
	fres.status = 99;
	fres.seq_res.sr_slot = &w.slot;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_FREE_STATEID, "r_free_stateid", &fres), 0);
	KT_EXPECT_EQ(fres.status, 0u);
}

KTEST(nfs4_xdr_dec, a_denied_lock_reports_a_range_that_never_ends_before_it_starts)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	static file_lock fl;
	struct {
		const char *vec;
		int result;
		// The end is inclusive, as file_lock has it, while the protocol sends a length: start 100
		// with length 100 ends at 100 + 100 - 1 = 199. A sum past OFFSET_MAX is held at
		// OFFSET_MAX, never wrapped below the start.
		loff_t start, end;
		u8 type;
	} rows[] = {
		{ "r_lockt_eof", -10010, 100, OFFSET_MAX, F_RDLCK },   /* READW_LT, all 64 bits of length */
		{ "r_lockt_range", -10010, 100, 199, F_WRLCK },
		{ "r_lockt_zero", -10010, 100, OFFSET_MAX, F_RDLCK },  /* length 0: to the end */
		{ "r_lockt_wrap", -10010, 1ll << 62, OFFSET_MAX, F_WRLCK }, /* past the largest offset */
		{ "r_lockt_cut", -EIO, 0, 0, 0 },
	};
	for (const auto &row : rows) {
		memset(&fl, 0, sizeof(fl));
		// A made-up owner that the decoder must replace: a process ID on another machine means
		// nothing here, so a reported conflict carries 0.
		fl.fl_pid = 77;
		nfs_lockt_res res = {};
		res.denied = &fl;
		KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_LOCKT, row.vec, &res), row.result);
		// The cut reply yields no range; the zeros in its row are fillers and are not compared.
		if (row.result != -10010)
			continue;
		KT_EXPECT_EQ(fl.fl_start, row.start);
		KT_EXPECT_EQ(fl.fl_end, row.end);
		KT_EXPECT_EQ(fl.fl_type, row.type);
		KT_EXPECT_EQ(fl.fl_pid, 0u);
	}

	/* LOCK advances the lock owner always and the open owner when it names one, but not after NFS4ERR_IO */
	struct {
		const char *vec;
		int result;
		u32 lock_counter, open_counter;
	} locks[] = { { "r_lock_ok", 0, 10, 6 }, { "r_lock_denied", -10010, 10, 6 }, { "r_lock_io", -EIO, 9, 5 } };
	for (const auto &row : locks) {
		// Restores the lock counter to 9 and the open counter to 5 before each row, so 10 and 6
		// mean one advance each.
		w.setup(0);
		nfs_lock_res res = {};
		res.lock_seqid = &w.lock_seqid;
		res.open_seqid = &w.open_seqid;
		KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_LOCK, row.vec, &res), row.result);
		KT_EXPECT_EQ(w.lock_state.ls_seqid.counter, row.lock_counter);
		KT_EXPECT_EQ(w.owner.so_seqid.counter, row.open_counter);
	}
}

KTEST(nfs4_xdr_dec, client_id_and_session_replies_fill_the_client_and_refuse_what_does_not_fit)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(1);
	nfs4_setclientid_res sc = {};
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_SETCLIENTID, "r_setclientid_inuse", &sc), -10017);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_SETCLIENTID, "r_setclientid", &sc), 0);
	KT_EXPECT_EQ(sc.clientid, nfs4xt::CLIENTID);
	KT_EXPECT_MEMEQ(sc.confirm.data, "verfverf", 8);

	// The result record holds just the client. The decoder reaches the session through it, which
	// is why the checks below read w and not cs.
	nfs41_create_session_res cs = { &w.clp };
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_CREATE_SESSION, "r_create_session", &cs), 0);
	KT_EXPECT_EQ(w.session.sess_id.data[0], 0x10u);
	KT_EXPECT_EQ(w.clp.cl_seqid, 1u);
	KT_EXPECT_EQ(w.session.flags, 2u);
	KT_EXPECT_EQ(w.session.fc_attrs.max_rqst_sz, 9000u);
	KT_EXPECT_EQ(w.session.fc_attrs.max_reqs, 20u);
	KT_EXPECT_EQ(w.session.bc_attrs.max_ops, 2u);
	// These two channel descriptions are turned down with -EINVAL, unlike the unreadable replies
	// elsewhere, which give -EIO.
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_CREATE_SESSION, "r_create_session_rdma2", &cs), -EINVAL);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_CREATE_SESSION, "r_create_session_padding", &cs), -EINVAL);

	static nfs41_server_owner owner;
	static nfs41_server_scope scope;
	static nfs41_impl_id impl;
	memset(&impl, 0, sizeof(impl));
	// The caller provides the owner, scope and implementation records; the decoder copies names of
	// bounded length into them.
	nfs41_exchange_id_res ex = {};
	ex.server_owner = &owner;
	ex.server_scope = &scope;
	ex.impl_id = &impl;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_EXCHANGE_ID, "r_exchange_id", &ex), 0);
	KT_EXPECT_EQ(ex.clientid, nfs4xt::CLIENTID);
	KT_EXPECT_EQ(ex.seqid, 3u);
	KT_EXPECT_EQ(ex.flags, 0x20001u);
	KT_EXPECT_EQ(owner.minor_id, 77u);
	KT_EXPECT_EQ(owner.major_id_sz, 5u);
	KT_EXPECT_MEMEQ(owner.major_id, "major", 5);
	KT_EXPECT_EQ(scope.server_scope_sz, 5u);
	KT_EXPECT_STREQ(impl.domain, "example.org");
	KT_EXPECT_STREQ(impl.name, "server 1.0");
	KT_EXPECT_EQ(impl.date.seconds, 5u);
	KT_EXPECT_EQ(impl.date.nseconds, 6u);
	// The major ID is one byte longer than the 1024 the protocol allows for such an opaque value.
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_EXCHANGE_ID, "r_exchange_id_major1025", &ex), -EIO);
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_EXCHANGE_ID, "r_exchange_id_sp", &ex), -EIO);
}

KTEST(nfs4_xdr_dec, write_commit_lease_and_device_replies_yield_their_results)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	nfs_writeverf verf = {};
	nfs_writeres wres = {};
	wres.verf = &verf;
	wres.fattr = &fattr;
	wres.server = &w.server;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_WRITE, "r_write", &wres), 5); /* the GETATTR's failure is dropped */
	KT_EXPECT_EQ(verf.committed, NFS_FILE_SYNC);
	KT_EXPECT_EQ(verf.verifier[7], 0xf7u);
	nfs_commitres cres = {};
	cres.verf = &verf;
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_COMMIT, "r_commit", &cres), 0);
	// COMMIT writes its verifier over the one WRITE left in verf. A client compares the two to
	// learn whether the server lost uncommitted data.
	KT_EXPECT_EQ(verf.verifier[0], 0xe0u);
	nfs_fsinfo info = {};
	KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_SETCLIENTID_CONFIRM, "r_setclientid_confirm", &info), 0);
	KT_EXPECT_EQ(info.lease_time, 45u);

	w.setup(1);
	static pnfs_device dev;
	memset(&dev, 0, sizeof(dev));
	dev.layout_type = LAYOUT_NFSV4_1_FILES;
	dev.pages = c.pg;
	nfs4_getdeviceinfo_args ga = {};
	ga.pdev = &dev;
	w.seq(&ga.seq_args, nullptr);
	nfs4_getdeviceinfo_res gres = {};
	// Call and result share dev: the encoder takes the pages from it and the decoder checks the
	// layout type against it and stores mincount.
	gres.pdev = &dev;
	gres.seq_res.sr_slot = &w.slot;
	struct {
		const char *vec;
		int result;
		u32 mincount;
	} rows[] = {
		{ "r_getdeviceinfo", 0, 24 },
		{ "r_getdeviceinfo_toosmall", -ETOOSMALL, 8192 }, /* the size the server wants */
		{ "r_getdeviceinfo_type3", -EINVAL, 24 },
		{ "r_getdeviceinfo_notify", -EIO, 24 },           /* notifications the client never asked for */
	};
	/* pages the body's size, or the whole page a layout driver offers: what follows the body moves to the tail */
	const u32 pglens[] = { 24, 4096 };
	for (u32 pglen : pglens) {
		// Must be set before the encode below, which lays out the receive pages from dev.
		dev.pglen = pglen;
		for (const auto &row : rows) {
			// The row that is too small overwrites this with 8192, so it is restored for each row;
			// the other rows expect 24 to survive.
			dev.mincount = 24;
			nfs4xt::encode(c, NFSPROC4_CLNT_GETDEVICEINFO, &ga);
			KT_EXPECT_EQ(nfs4xt::reply(c, NFSPROC4_CLNT_GETDEVICEINFO, row.vec, &gres), row.result);
			KT_EXPECT_EQ(dev.mincount, row.mincount);
		}
	}
	// The body is 24 bytes long, so index 23 is its last byte.
	KT_EXPECT_EQ(c.page_bytes(0)[23], 0x55u);
}

namespace {

/* One procedure's decoder over a reply's bytes, with the records it writes into. */
struct damaged {
	const char *vec;
	unsigned proc;
	// Prepares the result record and returns it as the untyped pointer a decoder takes. It runs
	// before every decode, so pointers in the record are valid again whatever the last damaged
	// reply did.
	void *(*res)();
};

// The records stand at namespace scope because the lambdas in the table become plain function
// pointers, which cannot capture anything.
nfs4_getattr_res getattr_res;
nfs_openres open_res;
nfs41_server_owner owner;
nfs41_server_scope scope;
nfs41_impl_id impl;
nfs41_exchange_id_res exid_res;
nfs41_create_session_res cs_res;
nfs_lockt_res lockt_res;
file_lock denied;
nfs_fsinfo info;
nfs4_fsinfo_res fsinfo_res;
nfs4_server_caps_res caps_res;
nfs_setattrres setattr_res;

const damaged cases[] = {
	{ "r_getattr", NFSPROC4_CLNT_GETATTR, [] () -> void * {
		  getattr_res = {};
		  getattr_res.server = &w.server;
		  getattr_res.fattr = &fattr;
		  return &getattr_res;
	  } },
	{ "r_open_write_deleg", NFSPROC4_CLNT_OPEN, [] () -> void * {
		  open_res = {};
		  open_res.f_attr = &fattr;
		  open_res.seqid = &w.open_seqid;
		  open_res.server = &w.server;
		  return &open_res;
	  } },
	{ "r_exchange_id", NFSPROC4_CLNT_EXCHANGE_ID, [] () -> void * {
		  // Filled by position: three plain values, then the three record pointers. A field added
		  // before the pointers would shift them.
		  exid_res = { 0, 0, 0, &owner, &scope, &impl };
		  return &exid_res;
	  } },
	{ "r_create_session", NFSPROC4_CLNT_CREATE_SESSION, [] () -> void * {
		  cs_res = { &w.clp };
		  return &cs_res;
	  } },
	{ "r_lockt_eof", NFSPROC4_CLNT_LOCKT, [] () -> void * {
		  lockt_res = {};
		  lockt_res.denied = &denied;
		  return &lockt_res;
	  } },
	{ "r_fsinfo", NFSPROC4_CLNT_FSINFO, [] () -> void * {
		  fsinfo_res = {};
		  fsinfo_res.fsinfo = &info;
		  return &fsinfo_res;
	  } },
	{ "r_server_caps", NFSPROC4_CLNT_SERVER_CAPS, [] () -> void * {
		  caps_res = {};
		  return &caps_res;
	  } },
	{ "r_setclientid_inuse", NFSPROC4_CLNT_SETCLIENTID, [] () -> void * {
		  static nfs4_setclientid_res r;
		  return &r;
	  } },
	{ "r_getattr", NFSPROC4_CLNT_SETATTR, [] () -> void * {
		  // The vector is a GETATTR reply given to SETATTR's decoder, so this case also meets an
		  // operation other than the one expected.
		  setattr_res = {};
		  setattr_res.fattr = &fattr;
		  setattr_res.server = &w.server;
		  return &setattr_res;
	  } },
};

} // namespace

KTEST(nfs4_xdr_dec, any_word_of_a_reply_made_huge_or_negative_is_refused_within_the_reply)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(1);
	static u8 buf[1024];
	// Picked to upset length arithmetic. 0x40000000 words times 4 is 2^32, which is 0 in 32 bits;
	// 0xFFFFFFFF rounded up to a multiple of four also wraps to 0; 0xFFFFFFFC needs no rounding
	// but wraps once 4 is added; 0x7FFFFFFF is the largest signed value. 11 is small enough to
	// look plausible and needs a byte of padding.
	const u32 values[] = { 0xFFFFFFFFu, 0x7FFFFFFFu, 0x40000000u, 0xFFFFFFFCu, 11 };
	unsigned decoded = 0, refused = 0;
	for (const auto &dc : cases) {
		const nfs_xdr_vector *v = nfs4_xdr_vector_find(dc.vec);
		KT_ASSERT_NOT_NULL(v);
		KT_ASSERT_LE(v->len, sizeof(buf));
		// The bound at + 4 keeps the four-byte store inside the copied reply.
		for (unsigned at = 0; at + 4 <= v->len; at += 4)
			for (u32 value : values) {
				// A fresh copy each time, so exactly one word differs from the good reply.
				memcpy(buf, v->bytes, v->len);
				*reinterpret_cast<__be32 *>(buf + at) = cpu_to_be32(value);
				memset(&fattr, 0, sizeof(fattr));
				c.reset();
				// The true length is passed whatever the damaged word claims, so a decoder has to
				// measure counts against the bytes it was given.
				int r = c.reply_bytes(&nfs4_procedures[dc.proc], buf, v->len, dc.res());
				/* a result is an error or success, never a count beyond the reply */
				KT_EXPECT_LE(r, 0);
				(r < 0 ? refused : decoded)++;
			}
	}
	/* both outcomes occur: words that carry no count or length decode as values */
	KT_EXPECT_GT(decoded, 0u);
	KT_EXPECT_GT(refused, 0u);
}
