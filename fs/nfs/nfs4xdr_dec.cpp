/*
 * NFS version 4 operation decoders: each checks its operation header
 * and, when the operation succeeded, reads its results. Decoders of
 * operations that use an owner's sequence id advance it from the status
 * before looking at anything else, unless the header was missing, named
 * another operation or carried NFS4ERR_IO.
 *
 * Counts and lengths from the server are checked against the reply and
 * against the records that receive them before anything is stored.
 */
#include "nfs4xdr_shared.h"
#include <asm/page.h>
#include <net/sunrpc/clnt.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/locks.h>
#include <qarno/fs.h>
#include <qarno/printk.h>
#include <qarno/string.h>

int decode_stateid(xdr_stream *xdr, nfs4_stateid *stateid)
{
	__be32 *p = xdr_inline_decode(xdr, NFS4_STATEID_SIZE);
	if (!p)
		return -EIO;
	memcpy(stateid->data, p, NFS4_STATEID_SIZE);
	return 0;
}

namespace {

int decode_verifier(xdr_stream *xdr, void *verf)
{
	__be32 *p = xdr_inline_decode(xdr, NFS4_VERIFIER_SIZE);
	if (!p)
		return -EIO;
	memcpy(verf, p, NFS4_VERIFIER_SIZE);
	return 0;
}

int decode_change_info(xdr_stream *xdr, nfs4_change_info *cinfo)
{
	__be32 *p = xdr_inline_decode(xdr, 20);
	if (!p)
		return -EIO;
	cinfo->atomic = be32_to_cpu(*p++);
	p = xdr_decode_hyper(p, &cinfo->before);
	xdr_decode_hyper(p, &cinfo->after);
	return 0;
}

/* A bitmap whose words the client has no use for. */
int skip_bitmap(xdr_stream *xdr)
{
	u32 bitmap[3];
	return decode_attr_bitmap(xdr, bitmap);
}

/* An opaque that is read past. */
int skip_opaque(xdr_stream *xdr)
{
	u32 len;
	const u8 *data;
	return decode_opaque_inline(xdr, 0xFFFFFFFFu, &len, &data);
}

/* A copied opaque of at most max bytes. */
int decode_opaque_copy(xdr_stream *xdr, u32 max, void *dest, u32 *len)
{
	const u8 *data;
	u32 n;
	if (decode_opaque_inline(xdr, max, &n, &data))
		return -EIO;
	memcpy(dest, data, n);
	if (len)
		*len = n;
	return 0;
}

/*
 * The holder of a conflicting lock. A length of 0, or one that runs past
 * the largest offset, reaches the end of the file: a range that ended
 * below its start would mislead whoever asked for it.
 */
int decode_lock_denied(xdr_stream *xdr, file_lock *fl)
{
	// Thirty-two bytes: offset, length, lock type, client ID and the length of the owner name that
	// follows.
	__be32 *p = xdr_inline_decode(xdr, 32);
	if (!p)
		return -EIO;
	u64 offset, length, clientid;
	p = xdr_decode_hyper(p, &offset);
	p = xdr_decode_hyper(p, &length);
	u32 type = be32_to_cpu(*p++);
	p = xdr_decode_hyper(p, &clientid);
	u32 namelen = be32_to_cpu(*p);
	if (fl) {
		u64 end;
		// The tests run left to right: length - 1 is formed only when length is not 0, and end is
		// used only when every test is false. Offset 100 with length 50 ends at 149; offset 100
		// with length 2^64 - 2 overflows and so reaches the end of the file.
		bool to_eof = length == ~(u64)0 || length == 0 || __builtin_add_overflow(offset, length - 1, &end) ||
			      end > (u64)OFFSET_MAX || offset > (u64)OFFSET_MAX;
		// The start is held to OFFSET_MAX too, which keeps it from lying above the end and the
		// cast from turning negative.
		fl->fl_start = (loff_t)(offset > (u64)OFFSET_MAX ? (u64)OFFSET_MAX : offset);
		fl->fl_end = to_eof ? OFFSET_MAX : (loff_t)end;
		// On the wire the read types are odd, 1 and 3 for the waiting kind, and the write types
		// even.
		fl->fl_type = (type & 1) ? F_RDLCK : F_WRLCK;
		fl->fl_pid = 0;
	}
	if (!xdr_inline_decode(xdr, namelen))
		return -EIO;
	// A complete decode still returns an error: the denial is the outcome of the operation, and a
	// 0 would read as no conflict.
	return -NFS4ERR_DENIED;
}

} // namespace

int decode_getfh(xdr_stream *xdr, nfs_fh *fh)
{
	// Cleared before the header is checked, so a failed operation leaves an empty handle and not
	// an old one.
	memset(fh, 0, sizeof(*fh));
	int status = decode_op_hdr(xdr, OP_GETFH);
	if (status)
		return status;
	u32 len;
	const u8 *data;
	if (decode_opaque_inline(xdr, NFS4_FHSIZE, &len, &data))
		return -EIO;
	fh->size = (u16)len;
	memcpy(fh->data, data, len);
	return 0;
}

int decode_sequence(xdr_stream *xdr, nfs4_sequence_res *res, rpc_rqst *)
{
	nfs4_slot *slot = res->sr_slot;
	// Without a slot there is no SEQUENCE result to read; the stream stays where it is and
	// sr_status is not touched.
	if (!slot)
		return 0;
	const nfs4_session *session = slot->table->session;
	int status = decode_op_hdr(xdr, OP_SEQUENCE);
	if (!status) {
		/* another session's reply is refused even when it is cut short after the ID */
		__be32 *p = xdr_inline_decode(xdr, NFS4_MAX_SESSIONID_LEN);
		if (!p)
			status = -EIO;
		else if (memcmp(p, session->sess_id.data, NFS4_MAX_SESSIONID_LEN))
			status = -EREMOTEIO;
		else if (!(p = xdr_inline_decode(xdr, 20)))
			status = -EIO;
		else {
			// Initialisers in one declaration run in order, so seqid takes the first word and
			// slotid the second. Both must match the slot, or the reply answers another request;
			// the slot limits and flags are stored only after that.
			u32 seqid = be32_to_cpu(*p++), slotid = be32_to_cpu(*p++);
			if (seqid != slot->seq_nr || slotid != slot->slot_nr) {
				status = -EREMOTEIO;
			} else {
				res->sr_highest_slotid = be32_to_cpu(*p++);
				res->sr_target_highest_slotid = be32_to_cpu(*p++);
				res->sr_status_flags = be32_to_cpu(*p);
			}
		}
	}
	res->sr_status = status;
	return status;
}

int decode_open(xdr_stream *xdr, nfs_openres *res)
{
	int status = decode_op_hdr(xdr, OP_OPEN);
	if (status == -EIO)
		return status;
	// Runs before the status is tested because a server error can still use up the sequence id;
	// skipping it then would leave the client out of step for the owner's next request.
	nfs_increment_open_seqid(status, res->seqid);
	if (status)
		return status;
	if (decode_stateid(xdr, &res->stateid))
		return -EIO;
	decode_change_info(xdr, &res->cinfo);
	u32 n;
	// The limit of 10 words comes before the shift and bounds the attrset bitmap. All n words are
	// consumed, but just the first two are kept, with 0 for one not sent.
	if (decode_uint32(xdr, &res->rflags) || decode_uint32(xdr, &n) || n > 10)
		return -EIO;
	__be32 *p = xdr_inline_decode(xdr, n << 2);
	if (!p)
		return -EIO;
	for (u32 i = 0; i < 2; i++)
		res->attrset[i] = i < n ? be32_to_cpu(p[i]) : 0;
	/* the delegation */
	u32 type;
	if (decode_uint32(xdr, &type))
		return -EIO;
	res->delegation_type = 0;
	if (type == NFS4_OPEN_DELEGATE_NONE)
		return 0;
	if (decode_stateid(xdr, &res->delegation) || decode_uint32(xdr, &res->do_recall))
		return -EIO;
	switch (type) {
	case NFS4_OPEN_DELEGATE_READ:
		res->delegation_type = FMODE_NFS_READ;
		break;
	case NFS4_OPEN_DELEGATE_WRITE: {
		res->delegation_type = FMODE_NFS_WRITE | FMODE_NFS_READ;
		p = xdr_inline_decode(xdr, 12);
		if (!p)
			return -EIO;
		// The space limit is a type word and 8 bytes in either form: one 64-bit size, or a block
		// count and a block size. Any other type leaves maxsize alone.
		u32 limit_type = be32_to_cpu(*p++);
		if (limit_type == NFS4_LIMIT_SIZE) {
			xdr_decode_hyper(p, &res->maxsize);
		} else if (limit_type == NFS4_LIMIT_BLOCKS) {
			u32 nblocks = be32_to_cpu(p[0]), blocksize = be32_to_cpu(p[1]);
			// Widened before multiplying: 0x10000 blocks of 0x10000 bytes are 2^32, which would be
			// 0 in 32 bits.
			res->maxsize = (u64)nblocks * blocksize;
		}
		break;
	}
	default:
		break;
	}
	/* the permission entry: type, flags, mask and the principal */
	if (!xdr_inline_decode(xdr, 12) || skip_opaque(xdr))
		return -EIO;
	return 0;
}

namespace {

/* OPEN_CONFIRM, CLOSE, OPEN_DOWNGRADE: the open owner advances, then the new open stateid. */
int decode_open_stateid_op(xdr_stream *xdr, u32 op, nfs_seqid *seqid, nfs4_stateid *stateid)
{
	int status = decode_op_hdr(xdr, op);
	if (status == -EIO)
		return status;
	// Gets failures as well as success, so it has to come before the return below; the stateid
	// follows only on success.
	nfs_increment_open_seqid(status, seqid);
	if (status)
		return status;
	return decode_stateid(xdr, stateid);
}

} // namespace

int decode_open_confirm(xdr_stream *xdr, nfs_open_confirmres *res)
{
	return decode_open_stateid_op(xdr, OP_OPEN_CONFIRM, res->seqid, &res->stateid);
}

int decode_close(xdr_stream *xdr, nfs_closeres *res)
{
	return decode_open_stateid_op(xdr, OP_CLOSE, res->seqid, &res->stateid);
}

int decode_open_downgrade(xdr_stream *xdr, nfs_closeres *res)
{
	return decode_open_stateid_op(xdr, OP_OPEN_DOWNGRADE, res->seqid, &res->stateid);
}

int decode_lock(xdr_stream *xdr, nfs_lock_res *res)
{
	int status = decode_op_hdr(xdr, OP_LOCK);
	if (status == -EIO)
		return status;
	if (status == 0) {
		status = decode_stateid(xdr, &res->stateid);
	} else if (status == -NFS4ERR_DENIED) {
		status = decode_lock_denied(xdr, nullptr);
	}
	// May be null: a lock request carries the open owner's sequence id only when the lock owner is
	// new to the server.
	if (res->open_seqid)
		nfs_increment_open_seqid(status, res->open_seqid);
	nfs_increment_lock_seqid(status, res->lock_seqid);
	return status;
}

int decode_lockt(xdr_stream *xdr, nfs_lockt_res *res)
{
	int status = decode_op_hdr(xdr, OP_LOCKT);
	// A denial is an answer LOCKT can be asked for, so its body goes into res->denied; the result
	// is still -NFS4ERR_DENIED, or -EIO if the body is cut short.
	if (status == -NFS4ERR_DENIED)
		return decode_lock_denied(xdr, res->denied);
	return status;
}

int decode_locku(xdr_stream *xdr, nfs_locku_res *res)
{
	int status = decode_op_hdr(xdr, OP_LOCKU);
	if (status == -EIO)
		return status;
	nfs_increment_lock_seqid(status, res->seqid);
	if (status)
		return status;
	return decode_stateid(xdr, &res->stateid);
}

int decode_access(xdr_stream *xdr, u32 *supported, u32 *access)
{
	int status = decode_op_hdr(xdr, OP_ACCESS);
	if (status)
		return status;
	// Decoded into locals so that a reply cut short changes neither output.
	u32 s, a;
	if (decode_uint32(xdr, &s) || decode_uint32(xdr, &a))
		return -EIO;
	*supported = s;
	*access = a;
	return 0;
}

int decode_create(xdr_stream *xdr, nfs4_change_info *cinfo)
{
	int status = decode_op_hdr(xdr, OP_CREATE);
	if (status)
		return status;
	// The bitmap of attributes that were set has to be consumed, or the next operation would be
	// decoded from the wrong word.
	if (decode_change_info(xdr, cinfo) || skip_bitmap(xdr))
		return -EIO;
	return 0;
}

int decode_remove(xdr_stream *xdr, nfs4_change_info *cinfo)
{
	int status = decode_op_hdr(xdr, OP_REMOVE);
	if (status)
		return status;
	return decode_change_info(xdr, cinfo);
}

int decode_rename(xdr_stream *xdr, nfs4_change_info *old_cinfo, nfs4_change_info *new_cinfo)
{
	int status = decode_op_hdr(xdr, OP_RENAME);
	if (status)
		return status;
	if (decode_change_info(xdr, old_cinfo) || decode_change_info(xdr, new_cinfo))
		return -EIO;
	return 0;
}

int decode_link(xdr_stream *xdr, nfs4_change_info *cinfo)
{
	int status = decode_op_hdr(xdr, OP_LINK);
	if (status)
		return status;
	return decode_change_info(xdr, cinfo);
}

int decode_setattr(xdr_stream *xdr)
{
	int status = decode_op_hdr(xdr, OP_SETATTR);
	if (status)
		return status;
	return skip_bitmap(xdr);
}

int decode_read(xdr_stream *xdr, rpc_rqst *req, nfs_readres *res)
{
	int status = decode_op_hdr(xdr, OP_READ);
	if (status)
		return status;
	u32 eof, count;
	if (decode_uint32(xdr, &eof) || decode_uint32(xdr, &count))
		return -EIO;
	u32 recvd = xdr_read_pages(xdr, count);
	// When fewer bytes arrived than the server announced, the count shrinks to what is there and
	// eof is dropped, as the tail is still to be read: 4096 announced and 1000 received give 1000
	// without eof.
	if (count > recvd) {
		count = recvd;
		eof = 0;
	}
	(void)req;
	res->eof = (int)eof;
	res->count = count;
	return 0;
}

int decode_write(xdr_stream *xdr, nfs_writeres *res)
{
	int status = decode_op_hdr(xdr, OP_WRITE);
	if (status)
		return status;
	u32 count, committed;
	if (decode_uint32(xdr, &count) || decode_uint32(xdr, &committed))
		return -EIO;
	res->count = count;
	res->verf->committed = (int)committed;
	return decode_verifier(xdr, res->verf->verifier);
}

int decode_commit(xdr_stream *xdr, nfs_commitres *res)
{
	int status = decode_op_hdr(xdr, OP_COMMIT);
	if (status)
		return status;
	return decode_verifier(xdr, res->verf->verifier);
}

int decode_readlink(xdr_stream *xdr, rpc_rqst *req)
{
	int status = decode_op_hdr(xdr, OP_READLINK);
	if (status)
		return status;
	u32 len;
	if (decode_uint32(xdr, &len))
		return -EIO;
	xdr_buf *rcvbuf = &req->rq_rcv_buf;
	// page_len itself is refused because the terminator needs one byte: with 4096 bytes of pages
	// the longest target is 4095. An empty target gets the same error.
	if (len == 0 || len >= rcvbuf->page_len)
		return -ENAMETOOLONG;
	if (xdr_read_pages(xdr, len) < len)
		return -EIO;
	xdr_terminate_string(rcvbuf, len);
	return 0;
}

int decode_readdir(xdr_stream *xdr, rpc_rqst *req, nfs4_readdir_res *readdir)
{
	int status = decode_op_hdr(xdr, OP_READDIR);
	if (status)
		return status;
	if (decode_verifier(xdr, readdir->verifier.data))
		return -EIO;
	// Success is the number of bytes in the pages, not 0, so a caller has to test for a negative
	// value. The entries are not looked at here; nfs4_decode_dirent takes them one at a time.
	return (int)xdr_read_pages(xdr, req->rq_rcv_buf.page_len);
}

int decode_setclientid(xdr_stream *xdr, nfs4_setclientid_res *res)
{
	__be32 *p = xdr_inline_decode(xdr, 8);
	if (!p || be32_to_cpu(p[0]) != OP_SETCLIENTID)
		return -EIO;
	u32 nfserr = be32_to_cpu(p[1]);
	if (nfserr == NFS4_OK) {
		if (decode_uint64(xdr, &res->clientid) || decode_verifier(xdr, res->confirm.data))
			return -EIO;
		return 0;
	}
	if (nfserr == NFS4ERR_CLID_INUSE) {
		// This error has a body, the network ID and address of the client already using the name;
		// both are read past.
		if (skip_opaque(xdr) || skip_opaque(xdr))
			return -EIO;
		return -NFS4ERR_CLID_INUSE;
	}
	return nfs4_stat_to_errno((int)nfserr);
}

int decode_exchange_id(xdr_stream *xdr, nfs41_exchange_id_res *res)
{
	int status = decode_op_hdr(xdr, OP_EXCHANGE_ID);
	if (status)
		return status;
	u32 sp;
	if (decode_uint64(xdr, &res->clientid) || decode_uint32(xdr, &res->seqid) || decode_uint32(xdr, &res->flags) ||
	    decode_uint32(xdr, &sp))
		return -EIO;
	// Any other state protection is followed by fields that are not decoded here, and the server
	// owner would then be read from the wrong place.
	if (sp != SP4_NONE)
		return -EIO;
	if (decode_uint64(xdr, &res->server_owner->minor_id) ||
	    decode_opaque_copy(xdr, NFS4_OPAQUE_LIMIT, res->server_owner->major_id, &res->server_owner->major_id_sz) ||
	    decode_opaque_copy(xdr, NFS4_OPAQUE_LIMIT, res->server_scope->server_scope,
			       &res->server_scope->server_scope_sz))
		return -EIO;
	u32 impl_id_count;
	if (decode_uint32(xdr, &impl_id_count))
		return -EIO;
	if (impl_id_count) {
		u32 dlen, nlen;
		if (decode_opaque_copy(xdr, NFS4_OPAQUE_LIMIT, res->impl_id->domain, &dlen) ||
		    decode_opaque_copy(xdr, NFS4_OPAQUE_LIMIT, res->impl_id->name, &nlen))
			return -EIO;
		// The terminators go one past the text, so domain and name need room for NFS4_OPAQUE_LIMIT
		// + 1 bytes.
		res->impl_id->domain[dlen] = '\0';
		res->impl_id->name[nlen] = '\0';
		u64 seconds;
		u32 nseconds;
		if (decode_uint64(xdr, &seconds) || decode_uint32(xdr, &nseconds))
			return -EIO;
		res->impl_id->date.seconds = seconds;
		res->impl_id->date.nseconds = nseconds;
	}
	return 0;
}

namespace {

int decode_chan_attrs(xdr_stream *xdr, nfs4_channel_attrs *attrs)
{
	__be32 *p = xdr_inline_decode(xdr, 28);
	if (!p)
		return -EIO;
	if (be32_to_cpu(*p++) != 0) /* header padding */
		return -EINVAL;
	attrs->max_rqst_sz = be32_to_cpu(*p++);
	attrs->max_resp_sz = be32_to_cpu(*p++);
	attrs->max_resp_sz_cached = be32_to_cpu(*p++);
	attrs->max_ops = be32_to_cpu(*p++);
	attrs->max_reqs = be32_to_cpu(*p++);
	u32 nr_attrs = be32_to_cpu(*p);
	if (nr_attrs > 1) {
		printk(KERN_WARNING "NFS: %s: Invalid rdma channel attrs count %u\n", "decode_chan_attrs", nr_attrs);
		return -EINVAL;
	}
	// The one RDMA value is read past, because the back channel's attributes may follow directly.
	if (nr_attrs == 1 && !xdr_inline_decode(xdr, 4))
		return -EIO;
	return 0;
}

} // namespace

int decode_create_session(xdr_stream *xdr, nfs41_create_session_res *res)
{
	int status = decode_op_hdr(xdr, OP_CREATE_SESSION);
	if (status)
		return status;
	nfs_client *clp = res->client;
	nfs4_session *session = clp->cl_session;
	__be32 *p = xdr_inline_decode(xdr, NFS4_MAX_SESSIONID_LEN + 8);
	if (!p)
		return -EIO;
	memcpy(session->sess_id.data, p, NFS4_MAX_SESSIONID_LEN);
	// p counts in 32-bit words, so the 16-byte ID is a step of 4, not 16.
	p += XDR_QUADLEN(NFS4_MAX_SESSIONID_LEN);
	clp->cl_seqid = be32_to_cpu(*p++);
	session->flags = be32_to_cpu(*p);
	// The fore channel comes first on the wire. By now the ID, sequence and flags are already in
	// the client and session, and a failure here does not take them back.
	status = decode_chan_attrs(xdr, &session->fc_attrs);
	if (!status)
		status = decode_chan_attrs(xdr, &session->bc_attrs);
	return status;
}

int decode_bind_conn_to_session(xdr_stream *xdr, nfs41_bind_conn_to_session_res *res)
{
	int status = decode_op_hdr(xdr, OP_BIND_CONN_TO_SESSION);
	if (status)
		return status;
	__be32 *p = xdr_inline_decode(xdr, NFS4_MAX_SESSIONID_LEN + 8);
	if (!p)
		return -EIO;
	memcpy(res->session->sess_id.data, p, NFS4_MAX_SESSIONID_LEN);
	p += XDR_QUADLEN(NFS4_MAX_SESSIONID_LEN);
	res->dir = be32_to_cpu(*p++);
	if (res->dir == 0 || res->dir > NFS4_CDFS4_BOTH)
		return -EIO;
	res->use_conn_in_rdma_mode = be32_to_cpu(*p) != 0;
	return 0;
}

int decode_secinfo_common(xdr_stream *xdr, nfs4_secinfo_res *res)
{
	nfs4_secinfo_flavors *flavors = res->flavors;
	u32 num_flavors;
	if (decode_uint32(xdr, &num_flavors))
		return -EIO;
	flavors->num_flavors = 0;
	for (u32 i = 0; i < num_flavors; i++) {
		nfs4_secinfo_flavor *sec_flavor = &flavors->flavors[i];
		// The flavors have to fit in a single page. The test looks at the end of the entry about
		// to be written, so the list is cut after the last one that fits whole, without an error.
		if ((char *)&sec_flavor[1] - (char *)flavors > (long)PAGE_SIZE)
			break;
		if (decode_uint32(xdr, &sec_flavor->flavor))
			return -EIO;
		// Only this flavor has a body: mechanism OID, quality of protection and service. For
		// others the number is the whole entry.
		if (sec_flavor->flavor == RPC_AUTH_GSS) {
			u32 len;
			if (decode_uint32(xdr, &len))
				return -EIO;
			if (len > GSS_OID_MAX_LEN)
				return -EINVAL;
			__be32 *p = xdr_inline_decode(xdr, len);
			if (!p)
				return -EIO;
			sec_flavor->flavor_info.sec_oid4.len = len;
			memcpy(sec_flavor->flavor_info.sec_oid4.data, p, len);
			if (decode_uint32(xdr, &sec_flavor->flavor_info.qop4) ||
			    decode_uint32(xdr, &sec_flavor->flavor_info.service))
				return -EIO;
		}
		// Raised only after the whole entry is in, so an error midway leaves a count of complete
		// entries.
		flavors->num_flavors++;
	}
	return 0;
}

int decode_secinfo(xdr_stream *xdr, nfs4_secinfo_res *res)
{
	int status = decode_op_hdr(xdr, OP_SECINFO);
	if (status)
		return status;
	return decode_secinfo_common(xdr, res);
}

int decode_secinfo_no_name(xdr_stream *xdr, nfs4_secinfo_res *res)
{
	int status = decode_op_hdr(xdr, OP_SECINFO_NO_NAME);
	if (status)
		return status;
	return decode_secinfo_common(xdr, res);
}

int decode_test_stateid(xdr_stream *xdr, nfs41_test_stateid_res *res)
{
	int status = decode_op_hdr(xdr, OP_TEST_STATEID);
	if (status)
		return status;
	u32 num_res;
	if (decode_uint32(xdr, &num_res) || num_res != 1)
		return -EIO;
	return decode_uint32(xdr, &res->status);
}

int decode_free_stateid(xdr_stream *xdr, nfs41_free_stateid_res *res)
{
	// The negative errno survives the trip through u32 and back, so the caller gets the same value
	// that is stored.
	res->status = (u32)decode_op_hdr(xdr, OP_FREE_STATEID);
	return (int)res->status;
}

int decode_reclaim_complete(xdr_stream *xdr) { return decode_op_hdr(xdr, OP_RECLAIM_COMPLETE); }

int decode_layoutget(xdr_stream *xdr, rpc_rqst *req, nfs4_layoutget_res *res)
{
	int status = decode_op_hdr(xdr, OP_LAYOUTGET);
	if (status)
		return status;
	u32 roc, layout_count;
	if (decode_uint32(xdr, &roc) || decode_stateid(xdr, &res->stateid) || decode_uint32(xdr, &layout_count))
		return -EIO;
	res->return_on_close = roc;
	if (!layout_count)
		return -EINVAL;
	__be32 *p = xdr_inline_decode(xdr, 28);
	if (!p)
		return -EIO;
	p = xdr_decode_hyper(p, &res->range.offset);
	p = xdr_decode_hyper(p, &res->range.length);
	res->range.iomode = be32_to_cpu(*p++);
	res->type = be32_to_cpu(*p++);
	res->layoutp->len = be32_to_cpu(*p);
	(void)req;
	// The layout body stays in the pages undecoded; a length beyond what arrived is refused here,
	// before anything relies on layoutp->len.
	if (xdr_read_pages(xdr, res->layoutp->len) < res->layoutp->len)
		return -EINVAL;
	return 0;
}

int decode_layoutreturn(xdr_stream *xdr, nfs4_layoutreturn_res *res)
{
	int status = decode_op_hdr(xdr, OP_LAYOUTRETURN);
	if (status)
		return status;
	if (decode_uint32(xdr, &res->lrs_present))
		return -EIO;
	// The reply carries a stateid only when the flag is set; otherwise res->stateid keeps what it
	// had.
	if (res->lrs_present)
		return decode_stateid(xdr, &res->stateid);
	return 0;
}

int decode_layoutcommit(xdr_stream *xdr, nfs4_layoutcommit_res *res)
{
	int status = decode_op_hdr(xdr, OP_LAYOUTCOMMIT);
	res->status = status;
	if (status)
		return status;
	u32 sizechanged;
	if (decode_uint32(xdr, &sizechanged))
		return -EIO;
	if (sizechanged && !xdr_inline_decode(xdr, 8))
		return -EIO;
	return 0;
}

int decode_getdeviceinfo(xdr_stream *xdr, pnfs_device *pdev)
{
	int status = decode_op_hdr(xdr, OP_GETDEVICEINFO);
	if (status) {
		// A buffer that is too small is an error with a body, the size the server needs, which is
		// left in mincount for the caller; the error itself is still returned.
		if (status == -ETOOSMALL && decode_uint32(xdr, &pdev->mincount))
			return -EIO;
		return status;
	}
	u32 type;
	if (decode_uint32(xdr, &type))
		return -EIO;
	if (type != pdev->layout_type)
		return -EINVAL;
	// On success the same field holds the length of the address body in the pages, which must be
	// there in full.
	if (decode_uint32(xdr, &pdev->mincount))
		return -EIO;
	if (xdr_read_pages(xdr, pdev->mincount) != pdev->mincount)
		return -EIO;
	u32 len;
	// The notification bitmap: the bound guards the shift below, and all its words must be 0, as
	// no notification type is accepted.
	if (decode_uint32(xdr, &len) || len > xdr->nwords)
		return -EIO;
	__be32 *p = xdr_inline_decode(xdr, len << 2);
	if (!p)
		return -EIO;
	for (u32 i = 0; i < len; i++)
		if (p[i])
			return -EIO;
	return 0;
}

int decode_getdevicelist(xdr_stream *xdr, pnfs_devicelist *res)
{
	int status = decode_op_hdr(xdr, OP_GETDEVICELIST);
	if (status)
		return status;
	// Eight bytes of cookie, eight of verifier and then the count, which is therefore word 4.
	__be32 *p = xdr_inline_decode(xdr, 20);
	if (!p)
		return -EIO;
	res->num_devs = be32_to_cpu(p[4]);
	// The limit comes before the multiplication and the loop, keeping the product small and the
	// writes inside dev_id. Three devices take 3 * 16 + 4 = 52 bytes, the last 4 being eof.
	if (res->num_devs > NFS4_PNFS_GETDEVLIST_MAXNUM) {
		printk(KERN_ERR "NFS: %s too many result dev_num %u\n", "decode_getdevicelist", res->num_devs);
		return -EIO;
	}
	p = xdr_inline_decode(xdr, res->num_devs * NFS4_DEVICEID4_SIZE + 4);
	if (!p)
		return -EIO;
	for (u32 i = 0; i < res->num_devs; i++) {
		memcpy(res->dev_id[i].data, p, NFS4_DEVICEID4_SIZE);
		p += XDR_QUADLEN(NFS4_DEVICEID4_SIZE);
	}
	res->eof = be32_to_cpu(*p);
	return 0;
}

int decode_getacl(xdr_stream *xdr, rpc_rqst *req, nfs_getaclres *res)
{
	res->acl_len = 0;
	int status = decode_op_hdr(xdr, OP_GETATTR);
	if (status)
		return status;
	xdr_enter_page(xdr, req->rq_rcv_buf.page_len);
	unsigned pg_offset = req->rq_rcv_buf.head.iov_len;
	u32 bitmap[3], attrlen;
	unsigned savep;
	if (decode_attr_bitmap(xdr, bitmap) || decode_attr_length(xdr, &attrlen, &savep))
		return -EIO;
	// A lower attribute would put its value in front of the ACL, and the data offset below would
	// point at that instead.
	if (bitmap[0] & (FATTR4_WORD0_ACL - 1))
		return -EIO;
	if (!(bitmap[0] & FATTR4_WORD0_ACL))
		return -EOPNOTSUPP;
	// The position counts from the start of the head, so taking off the head's length gives an
	// offset into the pages.
	res->acl_data_offset = xdr_stream_pos(xdr) - pg_offset;
	res->acl_len = attrlen;
	// An ACL that does not fit is flagged, not failed, and acl_len keeps the full size so that the
	// caller can learn how much room it needs. The sum is done in 64 bits because attrlen can be
	// near 2^32.
	if (attrlen > (xdr->nwords << 2) || (u64)res->acl_data_offset + attrlen > req->rq_rcv_buf.page_len)
		res->acl_flags |= NFS4_ACL_TRUNC;
	return 0;
}
