/*
 * What the client-id procedures put on the wire through the COMPOUND
 * encoders, against bytes packed from the RFC 5661 layout: the owner of
 * EXCHANGE_ID carries the whole 63-character unique id.
 */
#include "tests/fs/nfs/nfs4proc_vectors.h"
#include "tests/fs/nfs/nfs4_session_fixture.h"
#include "tests/fs/nfs/xdr_fixture.h"
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include <qarno/attr.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <net/net_namespace.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

namespace {

/* Whether needle appears in the first len bytes of hay. */
bool contains(const u8 *hay, unsigned len, const u8 *needle, unsigned n)
{
	// Adding to i rather than subtracting n from len keeps the unsigned test right when the needle
	// is longer than the buffer: the loop never runs and the answer is false. With len and n both
	// 12, only i = 0 is tried.
	for (unsigned i = 0; i + n <= len; i++)
		if (!memcmp(hay + i, needle, n))
			return true;
	return false;
}

/* The calls of a version-4.0 mount encoded by the COMPOUND encoders as they are made, each answered -ENOENT. */
nfsxt::call *wire;
// Counts the encoder's runs; the test zeroes it before its first call and compares the total at
// its end.
unsigned encoded;
// Stands in for the synchronous call path, so wire must point at a live call before a procedure
// runs.
int encode_call_sync(rpc_clnt *, nfs_server *, rpc_message *msg, nfs4_sequence_args *, nfs4_sequence_res *)
{
	wire->reset();
	wire->encode(msg->rpc_proc, msg->rpc_argp);
	encoded++;
	// No reply is decoded, so a procedure's output arguments hold nothing a test may read.
	return -ENOENT;
}

const nfs4_minor_ops encoding_ops = {
	.minor_version = 0,
	.call_sync = encode_call_sync,
	.match_stateid = nfs4_match_stateid,
	.find_root_sec = nfs4_find_root_sec,
	.reboot_recovery_ops = nullptr,
	.nograce_recovery_ops = nullptr,
	.state_renewal_ops = nullptr,
};

bool sent_contains(const void *needle, unsigned n)
{
	// Only the head of the send buffer is searched; bytes placed in its pages or tail would not be
	// found.
	xdr_buf *b = &wire->req.rq_snd_buf;
	return contains(static_cast<const u8 *>(b->head.iov_base), b->head.iov_len, static_cast<const u8 *>(needle), n);
}

/* A name as XDR carries it: its length, its bytes, zero fill to four. */
bool sent_name(const char *name)
{
	// Room for the length word and 60 bytes of padded name; a longer name would overrun it. The
	// zeroed array supplies both the high length bytes and the fill.
	u8 x[64] = {};
	unsigned len = strlen(name);
	x[3] = static_cast<u8>(len);
	memcpy(x + 4, name, len);
	// For "entry" this is 4 + 8 = 12 bytes: 0 0 0 5, the five letters, three zeros. Matching
	// length and fill too means a longer name that merely starts the same is not accepted.
	return sent_contains(x, 4 + ((len + 3) & ~3u));
}

} // namespace

KTEST(nfs4_wire, exchange_id_sends_the_owner_with_the_whole_unique_id)
{
	nfsxt::call k;
	KT_ASSERT_TRUE(k.ok());
	nfs4pt::client c;
	rpc_clnt clnt = {};
	c.clp.rpc_ops = &nfs_v4_clientops;
	c.clp.cl_rpcclient = &clnt;
	c.clp.cl_net = &init_net;
	char saved[sizeof(nfs4_client_id_uniquifier)];
	// The unique id is a global, so it is put back once the request is encoded, ahead of the
	// assertion on the vector, which could leave the test early.
	memcpy(saved, nfs4_client_id_uniquifier, sizeof(saved));
	strcpy(nfs4_client_id_uniquifier, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_");

	nfs4_verifier verifier;
	nfs4_init_boot_verifier(&c.clp, &verifier);
	static nfs41_exchange_id_args args;
	args = {};
	args.client = &c.clp;
	args.verifier = &verifier;
	args.flags = EXCHGID4_FLAG_SUPP_MOVED_REFER;
	// Must follow the change of the unique id, which this string is meant to carry.
	args.id_len = nfs4_init_uniform_client_string(&c.clp, args.id, sizeof(args.id));
	k.encode(&nfs4_procedures[NFSPROC4_CLNT_EXCHANGE_ID], &args);
	memcpy(nfs4_client_id_uniquifier, saved, sizeof(saved));

	const nfs_xdr_vector *owner = nfs4_proc_vector("exchange_id_ownerid");
	KT_ASSERT_NOT_NULL(owner);
	xdr_buf *b = &k.req.rq_snd_buf;
	unsigned len = b->head.iov_len;
	KT_EXPECT_TRUE(contains(static_cast<const u8 *>(b->head.iov_base), len, owner->bytes, owner->len));
	/* and the boot verifier */
	KT_EXPECT_TRUE(contains(static_cast<const u8 *>(b->head.iov_base), len, verifier.data, 8));
}

KTEST(nfs4_wire, the_namespace_calls_encode_what_their_procedures_fill_in)
{
	nfsxt::call k;
	KT_ASSERT_TRUE(k.ok());
	wire = &k;
	encoded = 0;
	nfsit::server s{ nfs_v4_clientops };
	// From here the procedures' synchronous calls reach encode_call_sync.
	s.clnt.cl_mvops = &encoding_ops;
	s.srv.attr_bitmask[0] = FATTR4_WORD0_FILEID | FATTR4_WORD0_SIZE;
	s.srv.attr_bitmask[1] = FATTR4_WORD1_MODE;
	nfsit::nfs_ino dir(s, S_IFDIR | 0755), file(s, S_IFREG | 0644);
	dir.n->fh.size = 8;
	memcpy(dir.n->fh.data, "DIRHANDL", 8);
	file.n->fh.size = 8;
	memcpy(file.n->fh.data, "FILEHNDL", 8);
	dentry pd = {}, dd = {};
	pd.d_inode = dir.i();
	// Its own parent, as a root is, so a walk up from dd ends here.
	pd.d_parent = &pd;
	dd.d_inode = dir.i();
	dd.d_parent = &pd;
	hashed_name name = { 0, 5, reinterpret_cast<const unsigned char *>("entry") };
	hashed_name other = { 0, 6, reinterpret_cast<const unsigned char *>("second") };
	nfs_fh fh;
	nfs_fattr fattr;
	// An opaque handle on the wire: a big-endian length of 8, then the bytes, with no fill since 8
	// is a multiple of four. The two handles differ so that a check can tell which object was
	// sent.
	const u8 dirfh[] = { 0, 0, 0, 8, 'D', 'I', 'R', 'H', 'A', 'N', 'D', 'L' };
	const u8 filefh[] = { 0, 0, 0, 8, 'F', 'I', 'L', 'E', 'H', 'N', 'D', 'L' };

	KT_EXPECT_EQ(nfs4_proc_lookup(dir.i(), &name, &fh, &fattr), -ENOENT);
	KT_EXPECT_TRUE(sent_contains(dirfh, sizeof(dirfh)) && sent_name("entry"));
	KT_EXPECT_EQ(nfs4_proc_remove(dir.i(), &name), -ENOENT);
	KT_EXPECT_TRUE(sent_contains(dirfh, sizeof(dirfh)) && sent_name("entry"));
	KT_EXPECT_EQ(nfs4_proc_rename(dir.i(), &name, dir.i(), &other), -ENOENT);
	KT_EXPECT_TRUE(sent_name("entry") && sent_name("second"));
	// The handle looked for is the file's, not the directory's; the name is the new link's.
	KT_EXPECT_EQ(nfs4_proc_link(file.i(), dir.i(), &other), -ENOENT);
	KT_EXPECT_TRUE(sent_contains(filefh, sizeof(filefh)) && sent_name("second"));
	dentry d = {};
	d.d_name = other;
	d.d_parent = &dd;
	attr_change sattr = {};
	sattr.valid = ATTR_MODE;
	sattr.mode = S_IFIFO | 0600;
	KT_EXPECT_EQ(nfs4_proc_mknod(dir.i(), &d, &sattr, 0), -ENOENT);
	KT_EXPECT_TRUE(sent_name("second"));
	sattr.mode = S_IFDIR | 0700;
	KT_EXPECT_EQ(nfs4_proc_mkdir(dir.i(), &d, &sattr), -ENOENT);
	nfs_access_entry entry = {};
	entry.mask = PERM_READ;
	KT_EXPECT_EQ(nfs4_proc_access(file.i(), &entry), -ENOENT);
	KT_EXPECT_TRUE(sent_contains(filefh, sizeof(filefh)));
	page *pg = alloc_page(GFP_KERNEL | __GFP_ZERO);
	KT_ASSERT_NOT_NULL(pg);
	page *pages[1] = { pg };
	KT_EXPECT_EQ(nfs4_proc_readdir(&dd, nullptr, 0, pages, 4096, 0), -ENOENT);
	KT_EXPECT_EQ(nfs4_proc_readlink(file.i(), pg, 0, 4096), -ENOENT);
	attr_change size = {};
	size.valid = ATTR_SIZE;
	size.size = 12345;
	KT_EXPECT_EQ(nfs4_do_setattr(file.i(), nullptr, &fattr, &size, nullptr), -ENOENT);
	// No open state was passed with the size change, so the special stateid of sixteen zero bytes
	// is expected.
	const u8 zero_stateid_bytes[16] = {};
	KT_EXPECT_TRUE(sent_contains(zero_stateid_bytes, 16));
	nfs_fsstat st = {};
	st.fattr = &fattr;
	KT_EXPECT_EQ(nfs4_proc_statfs(&s.srv, &dir.n->fh, &st), -ENOENT);
	nfs_fsinfo info = {};
	info.fattr = &fattr;
	KT_EXPECT_EQ(nfs4_proc_fsinfo(&s.srv, &dir.n->fh, &info), -ENOENT);
	KT_EXPECT_EQ(nfs4_server_capabilities(&s.srv, &dir.n->fh), -ENOENT);
	KT_EXPECT_EQ(nfs4_proc_getattr(&s.srv, &dir.n->fh, &fattr), -ENOENT);
	KT_EXPECT_EQ(nfs4_lookup_root(&s.srv, &fh, &info), -ENOENT);
	// One encoding for each of the fifteen procedure calls above: a call that failed before the
	// encoder, or was sent twice, would change the count even if it still returned -ENOENT.
	KT_EXPECT_EQ(encoded, 15u);
	__free_page(pg);
	// k ends with this test, and the global must not keep pointing at it.
	wire = nullptr;
}
