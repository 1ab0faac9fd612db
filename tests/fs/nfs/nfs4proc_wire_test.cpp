/*
 * What the client-id procedures put on the wire through the COMPOUND
 * encoders, against bytes packed from the RFC 5661 layout: the owner of
 * EXCHANGE_ID carries the whole 63-character unique id.
 */
#include "tests/fs/nfs/nfs4proc_vectors.h"
#include "tests/fs/nfs/nfs4_session_fixture.h"
#include "tests/fs/nfs/xdr_fixture.h"
#include <net/net_namespace.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

namespace {

/* Whether needle appears in the first len bytes of hay. */
bool contains(const u8 *hay, unsigned len, const u8 *needle, unsigned n)
{
	for (unsigned i = 0; i + n <= len; i++)
		if (!memcmp(hay + i, needle, n))
			return true;
	return false;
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
	memcpy(saved, nfs4_client_id_uniquifier, sizeof(saved));
	strcpy(nfs4_client_id_uniquifier, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_");

	nfs4_verifier verifier;
	nfs4_init_boot_verifier(&c.clp, &verifier);
	static nfs41_exchange_id_args args;
	args = {};
	args.client = &c.clp;
	args.verifier = &verifier;
	args.flags = EXCHGID4_FLAG_SUPP_MOVED_REFER;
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
