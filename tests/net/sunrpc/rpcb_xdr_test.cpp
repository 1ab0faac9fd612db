/* rpcbind's replies as a server may send them, through the program's decoders. */
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xdr.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

namespace {

/* The rpcbind arguments and results as the decoders see them: program, version, protocol, port first. */
struct rpcb_result {
	// The members keep the order the decoders expect, because decode hands this struct over as an
	// untyped pointer. The tests read back only port.
	void *xprt;
	u32 prog, vers, prot;
	unsigned short port;
	const char *netid, *addr, *owner;
	int status;
};

// Looks the decoder up in rpcb_program's own tables, so the table entries are tested along with
// the decoding. vers must be 2 to 4, since slots 0 and 1 are null. What res must point to depends
// on proc: an unsigned for 1, an rpcb_result for 3.
int decode(u32 vers, u32 proc, const u8 *bytes, unsigned len, void *res)
{
	// Not cleared between calls, so bytes past len may be left from an earlier case. A decoder has
	// to stop at the length in head, whatever the buffer holds.
	static u8 buf[256];
	memcpy(buf, bytes, len);
	xdr_buf xb = {};
	kvec head = { buf, len };
	xdr_buf_from_iov(&head, &xb);
	xdr_stream xdr;
	xdr_init_decode(&xdr, &xb, reinterpret_cast<__be32 *>(buf));
	const rpc_procedure *p = &rpcb_program.version[vers]->procs[proc];
	return p->p_decode(nullptr, &xdr, res);
}

} // namespace

KTEST(sunrpc_rpcb, the_program_lists_versions_2_to_4_with_four_procedures)
{
	KT_EXPECT_STREQ(rpcb_program.name, "rpcbind");
	KT_EXPECT_EQ(rpcb_program.number, 100000u);
	// The table is indexed by version number, so a highest version of 4 needs five slots.
	KT_EXPECT_EQ(rpcb_program.nrvers, 5u);
	KT_EXPECT_NULL(rpcb_program.version[0]);
	KT_EXPECT_NULL(rpcb_program.version[1]);
	const char *names[] = { "SET", "UNSET", nullptr };
	for (u32 v = 2; v <= 4; v++) {
		const rpc_version_record *vr = rpcb_program.version[v];
		KT_ASSERT_NOT_NULL(vr);
		KT_EXPECT_EQ(vr->number, v);
		KT_EXPECT_EQ(vr->nrprocs, 4u);
		for (u32 i = 1; i <= 3; i++) {
			KT_EXPECT_EQ(vr->procs[i].p_proc, i);
			KT_EXPECT_EQ(vr->procs[i].p_statidx, i);
			KT_EXPECT_EQ(vr->procs[i].p_timer, 0u);
			KT_EXPECT_STREQ(vr->procs[i].p_name, names[i - 1] ? names[i - 1] : v == 2 ? "GETPORT" : "GETADDR");
			KT_EXPECT_EQ(vr->procs[i].p_arglen, v == 2 ? 4u : 22u);
			// Lengths count 32-bit words. 16 words hold a length word and a string of 57 bytes
			// padded to 60: 1 + 15.
			KT_EXPECT_EQ(vr->procs[i].p_replen, i == 3 && v != 2 ? 16u : 1u);
		}
	}
}

KTEST(sunrpc_rpcb, replies_are_judged_before_they_are_used)
{
	struct {
		u32 vers, proc;
		u8 bytes[80];
		unsigned len;
		int err;
		// Compared only when err is 0. In a version 3 or 4 address the last two numbers are the
		// port's high and low bytes: "192.0.2.1.8.1" gives 8 * 256 + 1 = 2049.
		unsigned short port;
	} cases[] = {
		{ 2, 3, { 0, 0, 8, 1 }, 4, 0, 2049 },
		{ 2, 3, { 0, 0, 0xff, 0xff }, 4, 0, 65535 },
		{ 2, 3, { 0, 1, 0, 0 }, 4, -EIO, 0 }, /* above 65535 */
		{ 2, 3, { 0, 0 }, 2, -EIO, 0 },       /* no whole word */
		{ 4, 3, { 0, 0, 0, 0 }, 4, 0, 0 },    /* not registered */
		{ 4, 3, { 0, 0, 0, 13, '1', '9', '2', '.', '0', '.', '2', '.', '1', '.', '8', '.', '1', 0, 0, 0 }, 20, 0,
		  2049 },
		{ 3, 3, { 0, 0, 0, 9, ':', ':', '1', '.', '0', '.', '1', '1', '1', 0, 0, 0 }, 16, 0, 111 },
		{ 4, 3, { 0, 0, 0, 15, '1', '9', '2', '.', '0', '.', '2', '.', '1', '.', '2', '5', '6', '.', '1', 0 }, 20,
		  -EIO, 0 },
		{ 4, 3, { 0, 0, 0, 8, '1', '9', '2', '.', '0', '.', '2', '1' }, 12, -EIO, 0 }, /* no port bytes */
		{ 4, 3, { 0, 0, 0, 58 }, 4, -EIO, 0 },                                       /* above 57 */
		{ 4, 3, { 0, 0, 0, 13, '1', '9', '2' }, 7, -EIO, 0 },                          /* cut short */
		{ 4, 3, { 0, 0 }, 2, -EIO, 0 },
	};
	for (auto &c : cases) {
		rpcb_result res = {};
		// A preset that no case expects, so the unregistered case proves that the decoder stored 0
		// itself.
		res.port = 7;
		KT_EXPECT_EQ(decode(c.vers, c.proc, c.bytes, c.len, &res), c.err);
		if (!c.err)
			KT_EXPECT_EQ(res.port, c.port);
	}
	/* SET and UNSET: any non-zero word is true */
	struct {
		u8 bytes[4];
		unsigned len;
		int err;
		unsigned value;
	} sets[] = {
		{ { 0, 0, 0, 1 }, 4, 0, 1 },
		{ { 0x80, 0, 0, 0 }, 4, 0, 1 },
		{ { 0, 0, 0, 0 }, 4, 0, 0 },
		{ { 0, 0, 0 }, 3, -EIO, 9 },
	};
	for (u32 v = 2; v <= 4; v++)
		for (auto &c : sets) {
			// 9 is neither truth value: it must become 0 or 1 on success and stay 9 when the word
			// is cut short.
			unsigned value = 9;
			KT_EXPECT_EQ(decode(v, 1, c.bytes, c.len, &value), c.err);
			KT_EXPECT_EQ(value, c.value);
		}
}
