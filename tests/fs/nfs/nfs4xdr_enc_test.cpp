/*
 * The NFS version 4 procedure table and the COMPOUND calls the encoders
 * write, against bytes packed from the protocol's XDR (and read back by
 * tshark) in tests/vectors/nfs4-xdr-vectors: owners, share and create modes,
 * lock types and lengths, attributes to set, sessions, client ids.
 */
#include "tests/fs/nfs/nfs4_xdr_fixture.h"
#include <qarno/attr.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>
#include <qarno/namei.h>

namespace {

// Fills the argument record of a procedure, encodes it with nfs4xt::encode and lets nfs4xt::sent
// compare the bytes with a named vector. w supplies the server, client, session and owners;
// w.setup selects the minor version, and w.seq gives a call the slot that makes it carry SEQUENCE.
// Argument records mostly hold pointers, so changing the object behind one changes the next call
// encoded from it. Some tests also look at the receive buffer, which the encoder lays out for the
// reply, and the first checks the procedure table without encoding.
constinit nfs4xt::world w;
constinit nfs_fh fh = nfs4xt::FH;
constexpr const u32 *all_bits = nfs4xt::ALL_BITS;
constinit hashed_name name = nfs4xt::NAME;

} // namespace

KTEST(nfs4_xdr, the_table_lists_52_compound_procedures_with_their_sizes)
{
	// The index is the procedure number, so the order matters as much as the numbers; entry 0 is
	// the empty one. The sizes count 32-bit XDR words and bound the buffers for call and reply, so
	// an operation added to a COMPOUND or a larger maximum changes them.
	struct {
		const char *name;
		unsigned arg, rep;
	} rows[] = {
		{ nullptr, 0, 0 },
		{ "READ", 54, 20 }, { "WRITE", 60, 136 }, { "COMMIT", 50, 20 }, { "OPEN", 220, 227 },
		{ "OPEN_CONFIRM", 43, 11 }, { "OPEN_NOATTR", 219, 192 }, { "OPEN_DOWNGRADE", 59, 136 },
		{ "CLOSE", 57, 136 }, { "SETATTR", 138, 136 }, { "FSINFO", 51, 39 }, { "RENEW", 7, 5 },
		{ "SETCLIENTID", 56, 1031 }, { "SETCLIENTID_CONFIRM", 15, 30 }, { "LOCK", 67, 59 },
		{ "LOCKT", 59, 59 }, { "LOCKU", 58, 22 }, { "ACCESS", 53, 134 }, { "GETATTR", 51, 130 },
		{ "LOOKUP", 118, 167 }, { "LOOKUP_ROOT", 19, 165 }, { "REMOVE", 112, 23 }, { "RENAME", 212, 32 },
		{ "LINK", 153, 143 }, { "SYMLINK", 232, 175 }, { "CREATE", 203, 176 }, { "PATHCONF", 51, 130 },
		{ "STATFS", 51, 130 }, { "READLINK", 47, 19 }, { "READDIR", 56, 20 }, { "SERVER_CAPS", 51, 130 },
		{ "DELEGRETURN", 56, 130 }, { "GETACL", 51, 23 }, { "SETACL", 54, 22 }, { "FS_LOCATIONS", 117, 18 },
		{ "RELEASE_LOCKOWNER", 10, 36 }, { "SECINFO", 112, 163 }, { "EXCHANGE_ID", 350, 1044 },
		{ "CREATE_SESSION", 46, 27 }, { "DESTROY_SESSION", 8, 5 }, { "SEQUENCE", 12, 14 },
		{ "GET_LEASE_TIME", 18, 39 }, { "RECLAIM_COMPLETE", 17, 20 }, { "LAYOUTGET", 61, 1054 },
		{ "GETDEVICEINFO", 21, 20 }, { "LAYOUTCOMMIT", 67, 135 }, { "LAYOUTRETURN", 60, 23 },
		{ "SECINFO_NO_NAME", 15, 163 }, { "TEST_STATEID", 19, 19 }, { "FREE_STATEID", 18, 17 },
		{ "GETDEVICELIST", 53, 88 }, { "BIND_CONN_TO_SESSION", 10, 11 }, { "DESTROY_CLIENTID", 6, 5 },
	};
	// The loop below indexes rows up to 52, so a missing row has to stop the build.
	static_assert(sizeof(rows) / sizeof(rows[0]) == 53);
	KT_EXPECT_EQ(nfs_version4.number, 4u);
	KT_EXPECT_EQ(nfs_version4.nrprocs, 53u);
	KT_EXPECT_NULL(nfs4_procedures[0].p_encode);
	KT_EXPECT_NULL(nfs4_procedures[0].p_name);
	for (unsigned i = 1; i < 53; i++) {
		const rpc_procedure *p = &nfs4_procedures[i];
		// On the wire they are all procedure 1, COMPOUND; what tells them apart is the operations
		// inside. Statistics therefore go by p_statidx, the table index.
		KT_EXPECT_EQ(p->p_proc, 1u);
		KT_EXPECT_EQ(p->p_statidx, i);
		KT_EXPECT_STREQ(p->p_name, rows[i].name);
		KT_EXPECT_EQ(p->p_arglen, rows[i].arg);
		KT_EXPECT_EQ(p->p_replen, rows[i].rep);
		KT_EXPECT_EQ(p->p_timer, 0u);
		KT_EXPECT_NOT_NULL(p->p_encode);
		KT_EXPECT_NOT_NULL(p->p_decode);
	}
	// These are the bytes a READ reply or WRITE call needs around its data. The session test below
	// adds the same 904 and 1044 to 8192.
	KT_EXPECT_EQ(nfs41_maxread_overhead, 904u);
	KT_EXPECT_EQ(nfs41_maxwrite_overhead, 1044u);
	KT_EXPECT_EQ(nfs4_fattr_bitmap[0], 0x10011Au);
	KT_EXPECT_EQ(nfs4_fattr_bitmap[1], 0x30A23Au);
	// Bit b of word n stands for attribute 32n + b, so 0x2 in word 2 is attribute 65 and 0x10 is
	// attribute 68.
	KT_EXPECT_EQ(nfs4_fsinfo_bitmap[2], 0x2u);
	KT_EXPECT_EQ(nfs4_pnfs_open_bitmap[2], 0x10u);
	// The first word of nfs4_fattr_bitmap without the bits 0x110: 0x10011A - 0x110 = 0x10000A.
	KT_EXPECT_EQ(nfs4_open_noattr_bitmap[0], 0x10000Au);
}

KTEST(nfs4_xdr, a_call_has_an_empty_tag_its_minor_version_and_sequence_only_with_a_slot)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	nfs4_getattr_arg args = {};
	args.fh = &fh;
	args.bitmask = all_bits;
	w.setup(0);
	nfs4xt::encode(c, NFSPROC4_CLNT_GETATTR, &args);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_getattr40"));

	w.setup(1);
	// Puts w's slot into the arguments. Without this the call would go out without SEQUENCE even
	// though w is set up for minor version 1.
	w.seq(&args.seq_args, nullptr);
	nfs4xt::encode(c, NFSPROC4_CLNT_GETATTR, &args);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_getattr41"));

	/* a 4.1 call without a slot is a 4.0 call */
	args.seq_args.sa_slot = nullptr;
	nfs4xt::encode(c, NFSPROC4_CLNT_GETATTR, &args);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_getattr40"));

	nfs4_sequence_args seq = {};
	w.seq(&seq, nullptr);
	// SEQUENCE sent alone takes the sequence arguments themselves as its record, not a record that
	// contains them.
	nfs4xt::encode(c, NFSPROC4_CLNT_SEQUENCE, &seq);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_sequence"));

	nfs4_server_caps_arg caps = {};
	caps.fhandle = &fh;
	// caps has no slot either, so this too is a 4.0 call despite the 4.1 setup.
	nfs4xt::encode(c, NFSPROC4_CLNT_SERVER_CAPS, &caps);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_server_caps"));
}

KTEST(nfs4_xdr, open_sends_the_owner_share_access_and_the_create_mode_of_its_minor_version)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	static nfs_openargs a;
	// Rebuilds the world and the arguments for an exclusive create. Whatever a case changes must
	// be set after this call, which would overwrite it.
	auto fill = [&](u32 minor) {
		w.setup(minor);
		memset(&a, 0, sizeof(a));
		a.fh = &fh;
		a.seqid = &w.open_seqid;
		a.open_flags = O_CREAT | O_EXCL;
		a.fmode = FMODE_NFS_READ;
		a.clientid = nfs4xt::CLIENTID;
		a.s_dev = nfs4xt::S_DEV;
		a.owner_id = nfs4xt::OWNER_ID;
		a.create_time = nfs4xt::CREATE_TIME;
		memcpy(a.u.verifier.data, "verfverf", 8);
		a.name = &name;
		a.server = &w.server;
		a.bitmask = all_bits;
		a.open_bitmap = nfs4_fattr_bitmap;
		a.claim = NFS4_OPEN_CLAIM_NULL;
	};
	fill(0);
	nfs4xt::encode(c, NFSPROC4_CLNT_OPEN, &a);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_open40_excl"));

	/* 4.1, no persistent session: EXCLUSIVE4_1 with an empty attribute set; ACCESS; three bitmap words */
	fill(1);
	w.seq(&a.seq_args, nullptr);
	// In 4.1 the session slot orders the calls, not the owner's sequence ID, so the ID is sent as
	// 0 and has to be cleared after fill.
	w.owner.so_seqid.counter = 0;
	a.fmode = FMODE_NFS_READ | FMODE_NFS_WRITE;
	a.access = 0x3f;
	// This bitmap has a bit in its third word, which is why three words are sent rather than two.
	a.open_bitmap = nfs4_pnfs_open_bitmap;
	nfs4xt::encode(c, NFSPROC4_CLNT_OPEN, &a);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_open41_excl"));

	/* a persistent session replays the create itself: GUARDED4 with the attributes */
	fill(1);
	w.seq(&a.seq_args, nullptr);
	w.owner.so_seqid.counter = 0;
	// The session flag alone moves the same O_EXCL open from the verifier to the guarded form.
	w.session.flags = SESSION4_PERSIST;
	attr_change mode = {};
	mode.valid = ATTR_MODE;
	// Holds the file type as inode modes do. The protocol's mode attribute has only the low twelve
	// bits, here 0600.
	mode.mode = 0100600;
	// Comes after fill, which stores the verifier in the same u.
	a.u.attrs = &mode;
	a.fmode = FMODE_NFS_WRITE;
	nfs4xt::encode(c, NFSPROC4_CLNT_OPEN, &a);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_open41_guarded"));

	nfs_closeargs cl = {};
	nfs4_stateid sid = nfs4xt::stateid_from(0x60);
	fill(0);
	cl.fh = &fh;
	cl.stateid = &sid;
	cl.seqid = &w.open_seqid;
	cl.fmode = FMODE_NFS_READ;
	cl.bitmask = all_bits;
	nfs4xt::encode(c, NFSPROC4_CLNT_CLOSE, &cl);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_close"));
	// CLOSE and OPEN_DOWNGRADE share one argument record. The owner's sequence advances when a
	// reply is decoded, not when a call is encoded, so both carry the same number.
	nfs4xt::encode(c, NFSPROC4_CLNT_OPEN_DOWNGRADE, &cl);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_open_downgrade"));

	fill(0);
	// fill asked for an exclusive create; clearing the flags leaves a plain open, and clearing the
	// mode one that names neither reading nor writing.
	a.open_flags = 0;
	a.fmode = 0;
	nfs4xt::encode(c, NFSPROC4_CLNT_OPEN, &a);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_open40_noaccess"));
}

KTEST(nfs4_xdr, locks_send_their_type_and_a_length_that_reaches_the_end_as_all_ones)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	static file_lock fl;
	memset(&fl, 0, sizeof(fl));
	fl.fl_type = F_WRLCK;
	fl.fl_start = 100;
	// A lock that ends at OFFSET_MAX has no fixed end, and its length is sent with all 64 bits
	// set.
	fl.fl_end = OFFSET_MAX;
	nfs4_stateid open_sid = nfs4xt::stateid_from(0x60), lock_sid = nfs4xt::stateid_from(0x70);
	nfs_lowner owner = { nfs4xt::CLIENTID, nfs4xt::LOCK_ID, nfs4xt::S_DEV };

	nfs_lock_args lock = {};
	lock.fh = &fh;
	lock.fl = &fl;
	lock.lock_seqid = &w.lock_seqid;
	lock.lock_stateid = &lock_sid;
	lock.open_seqid = &w.open_seqid;
	lock.open_stateid = &open_sid;
	lock.lock_owner = owner;
	// A blocking request has its own lock type in the protocol, so block changes the type word and
	// not just how the caller waits.
	lock.block = 1;
	// A new lock owner is introduced with the open owner's sequence ID and stateid plus its own
	// name; a known one sends the lock stateid instead. Both sets are filled in, so the flag alone
	// decides which goes out.
	lock.new_lock_owner = 1;
	nfs4xt::encode(c, NFSPROC4_CLNT_LOCK, &lock);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_lock_new"));

	fl.fl_type = F_RDLCK;
	// The end is inclusive, so the length sent is 199 - 100 + 1 = 100.
	fl.fl_end = 199;
	lock.block = 0;
	lock.reclaim = 1;
	lock.new_lock_owner = 0;
	nfs4xt::encode(c, NFSPROC4_CLNT_LOCK, &lock);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_lock_old"));

	/* LOCKT and LOCKU of a blocking write lock carry the plain write type */
	fl.fl_type = F_WRLCK;
	// There is no block field to set here: LOCKT only asks and never waits.
	nfs_lockt_args lockt = {};
	lockt.fh = &fh;
	lockt.fl = &fl;
	lockt.lock_owner = owner;
	nfs4xt::encode(c, NFSPROC4_CLNT_LOCKT, &lockt);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_lockt"));
	nfs_locku_args locku = {};
	locku.fh = &fh;
	locku.fl = &fl;
	locku.seqid = &w.lock_seqid;
	locku.stateid = &lock_sid;
	nfs4xt::encode(c, NFSPROC4_CLNT_LOCKU, &locku);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_locku"));
}

KTEST(nfs4_xdr, setattr_sends_only_the_valid_attributes_and_nobody_for_an_unmapped_owner)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	attr_change set = {};
	set.valid = ATTR_MODE;
	set.mode = 0100644;
	nfs_setattrargs args = {};
	args.fh = &fh;
	args.stateid = nfs4xt::stateid_from(0x60);
	args.iap = &set;
	args.server = &w.server;
	args.bitmask = all_bits;
	nfs4xt::encode(c, NFSPROC4_CLNT_SETATTR, &args);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_setattr_mode"));

	/* the access time "now" is one word, a given modification time four */
	set.valid = ATTR_SIZE | ATTR_UID | ATTR_ATIME | ATTR_MTIME | ATTR_MTIME_SET;
	// 2^33 does not fit in 32 bits, so a size cut to its low word would go out as 0.
	set.size = 1ll << 33;
	set.uid = 4242;
	set.mtime = { 1700000000, 123456789 };
	/* the owner as the identity mapping names 4242: "nobody" when it cannot, its own name when it can */
	char mapped[IDMAP_NAMESZ];
	// Whether 4242 has a name depends on the running system, so the mapping is asked first and its
	// answer selects the vector.
	int n = nfs_map_uid_to_name(&w.server, 4242, mapped, sizeof(mapped));
	nfs4xt::encode(c, NFSPROC4_CLNT_SETATTR, &args);
	if (n < 0) {
		KT_EXPECT_TRUE(nfs4xt::sent(c, "c_setattr_many"));
	} else {
		KT_EXPECT_EQ(n, 4);
		KT_EXPECT_MEMEQ(mapped, "4242", 4);
		KT_EXPECT_TRUE(nfs4xt::sent(c, "c_setattr_many_4242"));
	}
}

KTEST(nfs4_xdr, read_and_write_choose_their_stateid_and_place_their_data_in_pages)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	static nfs4_state state;
	static nfs_open_context ctx;
	static nfs_inode file; /* holds no delegation */
	memset(&state, 0, sizeof(state));
	memset(&ctx, 0, sizeof(ctx));
	memset(static_cast<void *>(&file), 0, sizeof(file));
	// The encoder looks for a delegation on the inode before it falls back to the open's stateid,
	// so the state needs an inode even though this one has none to offer.
	state.inode = &file.vfs_inode;
	state.stateid = nfs4xt::stateid_from(0x60);
	state.open_stateid = state.stateid;
	ctx.state = &state;

	w.setup(1);
	nfs_readargs r = {};
	w.seq(&r.seq_args, nullptr, false);
	r.fh = &fh;
	r.context = &ctx;
	r.offset = 8192;
	r.count = 4096;
	r.pages = c.pg;
	nfs4xt::encode(c, NFSPROC4_CLNT_READ, &r);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_read41"));
	/* the reply's data goes to the pages after the READ's fixed words: header 9 + 11 + 2 + 4 */
	KT_EXPECT_EQ(c.req.rq_rcv_buf.head.iov_len, 26u * 4 + nfsxt::REPLY_HEADER_WORDS * 0);
	// Matches r.count: the pages take just the data, and the fixed words stay in the head.
	KT_EXPECT_EQ(c.req.rq_rcv_buf.page_len, 4096u);
	KT_EXPECT_TRUE(c.req.rq_rcv_buf.flags & XDRBUF_READ);

	w.setup(0);
	nfs_readargs r0 = r;
	// Drops the slot copied from r, which turns the call into a 4.0 one.
	r0.seq_args = {};
	// r0 still points to ctx, so this removes the open state its stateid came from.
	ctx.state = nullptr;
	nfs4xt::encode(c, NFSPROC4_CLNT_READ, &r0);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_read40_nostate"));

	ctx.state = &state;
	// Five bytes need three of padding to reach a word boundary in the call, and the count sent
	// stays 5.
	memcpy(c.page_bytes(0), "abcde", 5);
	nfs_writeargs wr = {};
	wr.fh = &fh;
	wr.context = &ctx;
	wr.offset = 4096;
	wr.count = 5;
	wr.stable = NFS_FILE_SYNC;
	wr.pages = c.pg;
	wr.bitmask = all_bits;
	nfs4xt::encode(c, NFSPROC4_CLNT_WRITE, &wr);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_write40"));
	KT_EXPECT_TRUE(c.req.rq_snd_buf.flags & XDRBUF_WRITE);
}

KTEST(nfs4_xdr, readdir_asks_for_a_quarter_of_its_bytes_and_every_attribute_in_plus_mode)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	// Every attribute bit except bit 23 of the second word, which is attribute 32 + 23 = 55.
	const u32 no_mounted_on[3] = { ~0u, ~0x800000u, ~0u };
	nfs4_readdir_arg a = {};
	a.fh = &fh;
	a.cookie = 0x300000003ull;
	for (unsigned i = 0; i < 8; i++)
		a.verifier.data[i] = (u8)(0x11 + i);
	// In plus mode a quarter of this is 2048 bytes.
	a.count = 8192;
	a.pages = c.pg;
	a.bitmask = no_mounted_on;
	a.plus = 1;
	nfs4xt::encode(c, NFSPROC4_CLNT_READDIR, &a);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_readdir_plus"));

	// Cookie 0 reads the directory from its beginning, where the protocol wants a verifier of
	// zeros.
	a.cookie = 0;
	memset(a.verifier.data, 0, 8);
	a.count = 4096;
	a.bitmask = all_bits;
	a.plus = 0;
	nfs4xt::encode(c, NFSPROC4_CLNT_READDIR, &a);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_readdir"));
}

KTEST(nfs4_xdr, client_id_and_session_calls_carry_the_clients_values)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(1);
	nfs4_verifier verf;
	memcpy(verf.data, "verfverf", 8);

	static nfs41_exchange_id_args ex;
	memset(&ex, 0, sizeof(ex));
	ex.client = &w.clp;
	ex.verifier = &verf;
	const char id[] = "Qarno NFSv4.1 box";
	// The length leaves out the terminating NUL, which gives 17 bytes; XDR pads them to 20.
	ex.id_len = sizeof(id) - 1;
	memcpy(ex.id, id, ex.id_len);
	ex.flags = EXCHGID4_FLAG_SUPP_MOVED_REFER;
	// The setting is global, so it is put back right after the call. The second encode below
	// depends on the restored value.
	unsigned short saved = send_implementation_id;
	send_implementation_id = 0;
	nfs4xt::encode(c, NFSPROC4_CLNT_EXCHANGE_ID, &ex);
	send_implementation_id = saved;
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_exchange_id_noimpl"));

	/* with the implementation id: one entry, the domain and "sysname release version machine" */
	nfs4xt::encode(c, NFSPROC4_CLNT_EXCHANGE_ID, &ex);
	const u8 *b = static_cast<const u8 *>(c.req.rq_snd_buf.head.iov_base);
	// The implementation text depends on the running machine, so words are read by offset. Ahead
	// of them come the COMPOUND header (12), operation number (4), verifier (8), ID length (4),
	// padded ID (20), flags (4) and state protection (4), 56 bytes in all. The entry count is at
	// 56 and the domain's length, 10, at 60.
	unsigned at = 12 + 4 + 8 + 4 + 20 + 4 + 4;
	KT_EXPECT_EQ(be32_to_cpu(*reinterpret_cast<const __be32 *>(b + at)), 1u);
	KT_EXPECT_EQ(be32_to_cpu(*reinterpret_cast<const __be32 *>(b + at + 4)), 10u);

	nfs41_create_session_args cs = {};
	w.clp.cl_seqid = 1;
	strcpy(w.clp.cl_ipaddr, "192.0.2.7");
	cs.client = &w.clp;
	cs.flags = SESSION4_PERSIST | SESSION4_BACK_CHAN;
	cs.cb_program = NFS4_CALLBACK;
	// Filled by position, request size before response size. A request carries WRITE data, so it
	// gets 8192 + 1044 = 9236; a response carries READ data and gets 8192 + 904 = 9096.
	cs.fc_attrs = { 8192 + 1044, 8192 + 904, 0, 8, 16 };
	cs.bc_attrs = { 4096, 4096, 0, 2, 1 };
	nfs4xt::encode(c, NFSPROC4_CLNT_CREATE_SESSION, &cs);
	// The machine name stamp is taken from the boot time and differs on each boot. sent is told
	// its offset, and the word is compared on its own below.
	constexpr unsigned STAMP_AT = 100;
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_create_session", STAMP_AT));
	b = static_cast<const u8 *>(c.req.rq_snd_buf.head.iov_base);
	KT_EXPECT_EQ(be32_to_cpu(*reinterpret_cast<const __be32 *>(b + STAMP_AT)),
		     (u32)nfs_net_of(&init_net)->boot_time.tv_nsec);

	static nfs4_setclientid sc;
	memset(&sc, 0, sizeof(sc));
	sc.sc_verifier = &verf;
	const char scname[] = "0.0.0.0/192.0.2.9 tcp UNIX 0";
	sc.sc_name_len = sizeof(scname) - 1;
	memcpy(sc.sc_name, scname, sc.sc_name_len);
	sc.sc_prog = NFS4_CALLBACK;
	sc.sc_netid_len = 3;
	memcpy(sc.sc_netid, "tcp", 3);
	sc.sc_uaddr_len = 15;
	// A universal address ends with the port as two decimal bytes: 3 * 256 + 232 = 1000.
	memcpy(sc.sc_uaddr, "192.0.2.7.3.232", 15);
	sc.sc_cb_ident = 1;
	w.setup(0);
	nfs4xt::encode(c, NFSPROC4_CLNT_SETCLIENTID, &sc);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_setclientid"));
	// RENEW takes the client itself as its argument.
	nfs4xt::encode(c, NFSPROC4_CLNT_RENEW, &w.clp);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_renew"));
}

KTEST(nfs4_xdr, getacl_places_the_acl_after_the_getattr_header_and_bitmap_length)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	nfs_getaclargs a = {};
	a.fh = &fh;
	a.acl_len = 4096;
	a.acl_pages = c.pg;
	nfs4xt::encode(c, NFSPROC4_CLNT_GETACL, &a);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_getacl"));
	/* 9 words of framing, PUTFH's 2, then GETATTR's header and bitmap length */
	KT_EXPECT_EQ(c.req.rq_rcv_buf.head.iov_len, (9u + 2 + 3) * 4);
}

KTEST(nfs4_xdr, namespace_procedures_carry_their_operations_in_order)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	w.setup(0);
	static nfs_fh fh2;
	// 128 bytes is the largest file handle the protocol allows, so the calls that use fh2 carry
	// one of full length.
	fh2 = nfsxt::handle(0x40, 128);
	hashed_name name2 = nfsxt::name_of("renamed-file");

	nfs_renameargs rn = {};
	// RENAME works on two directories, the saved handle as source and the current one as target,
	// so the old directory has to be sent first.
	rn.old_dir = &fh;
	rn.new_dir = &fh2;
	rn.old_name = &name;
	rn.new_name = &name2;
	nfs4xt::encode(c, NFSPROC4_CLNT_RENAME, &rn);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_rename"));

	nfs4_link_arg ln = {};
	// For LINK the file is the saved handle and the directory the current one; exchanging these
	// two would link the wrong object.
	ln.fh = &fh2;
	ln.dir_fh = &fh;
	ln.name = &name;
	ln.bitmask = all_bits;
	nfs4xt::encode(c, NFSPROC4_CLNT_LINK, &ln);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_link"));

	nfs4_lookup_arg lk = {};
	lk.dir_fh = &fh;
	lk.name = &name;
	lk.bitmask = all_bits;
	nfs4xt::encode(c, NFSPROC4_CLNT_LOOKUP, &lk);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_lookup"));

	nfs_removeargs rm = {};
	rm.fh = &fh;
	rm.name = name;
	nfs4xt::encode(c, NFSPROC4_CLNT_REMOVE, &rm);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_remove"));

	attr_change mode = {};
	mode.valid = ATTR_MODE;
	mode.mode = 0777;
	memcpy(c.page_bytes(1), "../target/link", 14);
	nfs4_create_arg cr = {};
	cr.ftype = NF4LNK;
	// The link text goes out from the page itself, here the second one, without being copied into
	// the head.
	cr.u.symlink.pages = &c.pg[1];
	cr.u.symlink.len = 14;
	cr.name = &name;
	cr.server = &w.server;
	cr.attrs = &mode;
	cr.dir_fh = &fh;
	cr.bitmask = all_bits;
	nfs4xt::encode(c, NFSPROC4_CLNT_SYMLINK, &cr);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_symlink"));
	// Counts the text alone; the two padding bytes after 14 are not part of the page data.
	KT_EXPECT_EQ(c.req.rq_snd_buf.page_len, 14u);

	// No valid bits, so the device is created with an empty attribute set.
	attr_change none = {};
	cr.ftype = NF4CHR;
	// The protocol sends a device number as two words, major then minor.
	cr.u.device.specdata1 = 4;
	cr.u.device.specdata2 = 64;
	cr.attrs = &none;
	nfs4xt::encode(c, NFSPROC4_CLNT_CREATE, &cr);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_mknod_chr"));

	nfs4_stateid deleg = nfs4xt::stateid_from(0x70);
	nfs4_delegreturnargs dr = {};
	dr.fhandle = &fh;
	dr.stateid = &deleg;
	dr.bitmask = all_bits;
	nfs4xt::encode(c, NFSPROC4_CLNT_DELEGRETURN, &dr);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_delegreturn"));
}
