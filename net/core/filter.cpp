/*
 * The socket filter interpreter: the classic packet-filter machine (an
 * accumulator A, an index X and 16 scratch words) run over a buffer.
 *
 * A program is checked once, when it is attached: every jump lands
 * inside it, it ends in a return, no scratch word is read before every
 * path to the read has stored it, and each instruction's code becomes a
 * dense one the interpreter dispatches on; reading the program back turns
 * them into the user's codes again. Division by a constant divides
 * exactly and keeps the constant, so a program read back is the program
 * given.
 */
#include <net/netlink.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/netdevice.h>
#include <qarno/ratelimit.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

/* The interpreter's codes. */
enum : u16 {
	// Numbering starts at 1 so that 0 can mark the gaps in to_internal. Order matters too:
	// is_cond_jump tests the range from S_JMP_JEQ_K to S_JMP_JSET_X, so other codes must stay out
	// of it.
	S_RET_K = 1, S_RET_A, S_ALU_ADD_K, S_ALU_ADD_X, S_ALU_SUB_K, S_ALU_SUB_X, S_ALU_MUL_K, S_ALU_MUL_X,
	S_ALU_DIV_X, S_ALU_MOD_K, S_ALU_MOD_X, S_ALU_AND_K, S_ALU_AND_X, S_ALU_OR_K, S_ALU_OR_X, S_ALU_XOR_K,
	S_ALU_XOR_X, S_ALU_LSH_K, S_ALU_LSH_X, S_ALU_RSH_K, S_ALU_RSH_X, S_ALU_NEG, S_LD_W_ABS, S_LD_H_ABS,
	S_LD_B_ABS, S_LD_W_LEN, S_LD_W_IND, S_LD_H_IND, S_LD_B_IND, S_LD_IMM, S_LDX_W_LEN, S_LDX_B_MSH,
	S_LDX_IMM, S_MISC_TAX, S_MISC_TXA, S_ALU_DIV_K, S_LD_MEM, S_LDX_MEM, S_ST, S_STX, S_JMP_JA,
	S_JMP_JEQ_K, S_JMP_JEQ_X, S_JMP_JGE_K, S_JMP_JGE_X, S_JMP_JGT_K, S_JMP_JGT_X, S_JMP_JSET_K,
	S_JMP_JSET_X,
	/* Ancillary loads. */
	S_ANC_PROTOCOL, S_ANC_PKTTYPE, S_ANC_IFINDEX, S_ANC_NLATTR, S_ANC_NLATTR_NEST, S_ANC_MARK,
	// Ancillary codes have to stay together at the end, because make_tables treats everything from
	// S_ANC_PROTOCOL up to S_CODE_END as one.
	S_ANC_QUEUE, S_ANC_HATYPE, S_ANC_RXHASH, S_ANC_CPU, S_ANC_ALU_XOR_X, S_ANC_VLAN_TAG,
	S_ANC_VLAN_TAG_PRESENT,
	S_CODE_END,
};
static_assert(S_CODE_END - 1 <= 63);

/* User codes, each with the interpreter's. */
struct code_pair {
	u16 user, internal;
};
// The only source for both directions of translation: a user code missing here keeps 0 in
// to_internal and is refused by sk_chk_filter.
constexpr code_pair code_pairs[] = {
	{ 0x04, S_ALU_ADD_K },  { 0x0c, S_ALU_ADD_X },  { 0x14, S_ALU_SUB_K },   { 0x1c, S_ALU_SUB_X },
	{ 0x24, S_ALU_MUL_K },  { 0x2c, S_ALU_MUL_X },  { 0x34, S_ALU_DIV_K },   { 0x3c, S_ALU_DIV_X },
	{ 0x94, S_ALU_MOD_K },  { 0x9c, S_ALU_MOD_X },  { 0x54, S_ALU_AND_K },   { 0x5c, S_ALU_AND_X },
	{ 0x44, S_ALU_OR_K },   { 0x4c, S_ALU_OR_X },   { 0xa4, S_ALU_XOR_K },   { 0xac, S_ALU_XOR_X },
	{ 0x64, S_ALU_LSH_K },  { 0x6c, S_ALU_LSH_X },  { 0x74, S_ALU_RSH_K },   { 0x7c, S_ALU_RSH_X },
	{ 0x84, S_ALU_NEG },    { 0x20, S_LD_W_ABS },   { 0x28, S_LD_H_ABS },    { 0x30, S_LD_B_ABS },
	{ 0x80, S_LD_W_LEN },   { 0x40, S_LD_W_IND },   { 0x48, S_LD_H_IND },    { 0x50, S_LD_B_IND },
	{ 0x00, S_LD_IMM },     { 0x81, S_LDX_W_LEN },  { 0xb1, S_LDX_B_MSH },   { 0x01, S_LDX_IMM },
	{ 0x07, S_MISC_TAX },   { 0x87, S_MISC_TXA },   { 0x16, S_RET_A },       { 0x06, S_RET_K },
	{ 0x60, S_LD_MEM },     { 0x61, S_LDX_MEM },    { 0x02, S_ST },          { 0x03, S_STX },
	{ 0x05, S_JMP_JA },     { 0x15, S_JMP_JEQ_K },  { 0x1d, S_JMP_JEQ_X },   { 0x35, S_JMP_JGE_K },
	{ 0x3d, S_JMP_JGE_X },  { 0x25, S_JMP_JGT_K },  { 0x2d, S_JMP_JGT_X },   { 0x45, S_JMP_JSET_K },
	{ 0x4d, S_JMP_JSET_X },
};

// One more than the largest user code, 0xb1 or 177; a larger code added to the pairs needs a
// larger bound.
constexpr int USER_CODES = 178;

struct code_tables {
	u16 to_internal[USER_CODES]; /* 0: not an instruction */
	u16 to_user[S_CODE_END];
};

constexpr code_tables make_tables()
{
	code_tables t = {};
	for (const code_pair &p : code_pairs) {
		t.to_internal[p.user] = p.internal;
		t.to_user[p.internal] = p.user;
	}
	/* An ancillary load reads back as the absolute load it came from. */
	for (u16 c = S_ANC_PROTOCOL; c < S_CODE_END; c++)
		t.to_user[c] = 0x20;
	return t;
}
constexpr code_tables tables = make_tables();
static_assert(tables.to_internal[0xb1] == S_LDX_B_MSH && tables.to_user[S_LD_IMM] == 0x00);

/* Ancillary offsets (from SKF_AD_OFF, in steps of 4) and their codes. */
constexpr u16 ancillary_codes[SKF_AD_MAX / 4] = {
	S_ANC_PROTOCOL, S_ANC_PKTTYPE, S_ANC_IFINDEX, S_ANC_NLATTR, S_ANC_NLATTR_NEST, S_ANC_MARK, S_ANC_QUEUE,
	S_ANC_HATYPE,   S_ANC_RXHASH,  S_ANC_CPU,     S_ANC_ALU_XOR_X, S_ANC_VLAN_TAG, S_ANC_VLAN_TAG_PRESENT,
};

constexpr u16 VLAN_TAG_PRESENT = 0x1000;

constexpr bool is_cond_jump(u16 code) { return code >= S_JMP_JEQ_K && code <= S_JMP_JSET_X; }

/* Every scratch load reads a word every path to it has stored. */
int check_loads_and_stores(const filter_insn *insns, unsigned int len)
{
	// One mask per instruction: bit n stays set while every jump seen so far that leads there has
	// stored word n.
	u16 *masks = static_cast<u16 *>(kmalloc(len * sizeof(*masks), GFP_KERNEL));
	if (!masks)
		return -ENOMEM;
	// All ones is the neutral value for the AND merges below, so an instruction that no jump
	// targets is governed by fall-through alone.
	memset(masks, 0xff, len * sizeof(*masks));
	u16 memvalid = 0;
	int ret = 0;
	for (unsigned int pc = 0; pc < len; pc++) {
		// Merges fall-through with the jumps that land here. One pass is enough because jumps only
		// go forward, so every source is visited before its target. If a branch skips the store to
		// word 0, the paths meet as 1 & 0, and a following load of word 0 is refused.
		memvalid &= masks[pc];
		const filter_insn &f = insns[pc];
		switch (f.code) {
		case S_ST:
		case S_STX:
			memvalid |= 1 << f.k;
			break;
		case S_LD_MEM:
		case S_LDX_MEM:
			if (!(memvalid & (1 << f.k))) {
				ret = -EINVAL;
				goto out;
			}
			break;
		case S_JMP_JA:
			masks[pc + 1 + f.k] &= memvalid;
			// The next instruction is not reached from here by falling through, so only the masks
			// left by jumps may restrict it.
			memvalid = 0xffff;
			break;
		default:
			if (is_cond_jump(f.code)) {
				masks[pc + 1 + f.jt] &= memvalid;
				masks[pc + 1 + f.jf] &= memvalid;
				memvalid = 0xffff;
			}
		}
	}
out:
	kfree(masks);
	return ret;
}

DEFINE_RATELIMIT_STATE(unknown_code_rs, 5 * HZ, 10);

void free_filter_rcu(rcu_callback *head) { kfree(container_of(head, socket_filter, rcu)); }

// sk_filter may be running the program under the RCU read lock, so the last release defers the
// free past a grace period.
void sk_filter_release(socket_filter *fp)
{
	if (__atomic_sub_fetch(&fp->refcount, 1, __ATOMIC_RELAXED) == 0)
		call_rcu_sched(&fp->rcu, free_filter_rcu);
}

} // namespace

// Checks and translates in place. It must run exactly once on an array, since a second run would
// take internal codes for user codes. A failure can leave the array partly translated, so the
// callers discard it.
int sk_chk_filter(filter_insn *insns, unsigned int flen)
{
	if (flen == 0 || flen > BPF_MAXINSNS)
		return -EINVAL;
	for (unsigned int pc = 0; pc < flen; pc++) {
		filter_insn *ftest = &insns[pc];
		if (ftest->code >= USER_CODES)
			return -EINVAL;
		u16 code = tables.to_internal[ftest->code];
		if (!code)
			return -EINVAL;
		switch (code) {
		case S_ALU_DIV_K:
		case S_ALU_MOD_K:
			// Refusing a zero constant here lets the interpreter divide by K without a test.
			if (ftest->k == 0)
				return -EINVAL;
			break;
		case S_LD_MEM:
		case S_LDX_MEM:
		case S_ST:
		case S_STX:
			if (ftest->k >= BPF_MEMWORDS)
				return -EINVAL;
			break;
		case S_JMP_JA:
			// The distance is compared with what remains, because pc + 1 + k could wrap for a huge
			// k. With 5 instructions and pc 2, k may be at most 1, which lands on instruction 4.
			if (ftest->k >= flen - pc - 1)
				return -EINVAL;
			break;
		case S_LD_W_ABS:
		case S_LD_H_ABS:
		case S_LD_B_ABS:
			// Offsets from SKF_AD_OFF up to -1 name packet metadata instead of bytes. SKF_AD_OFF +
			// 8 gives off 8 and index 2, the interface index. Lower negative offsets remain
			// ordinary loads for the negative-offset helper.
			if ((int)ftest->k >= SKF_AD_OFF && (int)ftest->k < 0) {
				u32 off = ftest->k - (u32)SKF_AD_OFF;
				if (off % 4 || off >= (u32)SKF_AD_MAX)
					return -EINVAL;
				code = ancillary_codes[off / 4];
			}
			break;
		default:
			if (is_cond_jump(code) && (pc + 1 + ftest->jt >= flen || pc + 1 + ftest->jf >= flen))
				return -EINVAL;
			break;
		}
		ftest->code = code;
	}
	// With a return at the end and only forward jumps inside the program, each run must terminate,
	// so the interpreter needs neither a length nor a step limit.
	switch (insns[flen - 1].code) {
	case S_RET_K:
	case S_RET_A:
		// Runs last because it indexes by jump targets and shifts by scratch numbers that the loop
		// above has bounded.
		return check_loads_and_stores(insns, flen);
	}
	return -EINVAL;
}

// Resolves negative offsets, which count from the network or link-layer header: SKF_NET_OFF + 9 is
// the tenth byte of the network header. The result is null when the base is unavailable or the
// bytes are not wholly within the linear area.
void *bpf_internal_load_pointer_neg_helper(const skbuff *skb, int k, unsigned int size)
{
	unsigned long ptr;
	if (k >= SKF_NET_OFF)
		ptr = (unsigned long)skb->network_header + (k - SKF_NET_OFF);
	else if (k >= SKF_LL_OFF && skb->mac_header)
		ptr = (unsigned long)skb->mac_header + (k - SKF_LL_OFF);
	else
		return nullptr;
	// Both ends are tested, since a header-relative offset can point before the buffer as well as
	// beyond its linear data.
	if (ptr >= (unsigned long)skb->head && ptr + size <= (unsigned long)skb->tail)
		return reinterpret_cast<void *>(ptr);
	return nullptr;
}

static inline const u8 *load_pointer(const skbuff *skb, int k, unsigned int size, void *buffer)
{
	// Offsets from 0 count from skb->data and may reach into fragments; skb_header_pointer then
	// copies the bytes to buffer, which must hold size bytes.
	if (k >= 0)
		return static_cast<const u8 *>(skb_header_pointer(skb, k, size, buffer));
	return static_cast<const u8 *>(bpf_internal_load_pointer_neg_helper(skb, k, size));
}

// Runs only programs that passed sk_chk_filter, as it has no bounds checks of its own on jumps or
// scratch words. The result is the number of bytes to keep, and 0 rejects the packet; a load
// outside the packet also returns 0.
unsigned int sk_run_filter(const skbuff *skb, const filter_insn *fentry)
{
	u32 A = 0, X = 0;
	// Left uninitialised on purpose of speed is not needed to know: check_loads_and_stores has
	// proved that no word is read before it is stored.
	u32 mem[BPF_MEMWORDS];
	u8 tmp[4];
	const u8 *ptr;
	int k;
	// The increment also runs after a jump, so distances count from the following instruction: a
	// jump of 2 at instruction 3 continues at 6.
	for (;; fentry++) {
		const u32 K = fentry->k;
		switch (fentry->code) {
		case S_ALU_ADD_X: A += X; continue;
		case S_ALU_ADD_K: A += K; continue;
		case S_ALU_SUB_X: A -= X; continue;
		case S_ALU_SUB_K: A -= K; continue;
		case S_ALU_MUL_X: A *= X; continue;
		case S_ALU_MUL_K: A *= K; continue;
		case S_ALU_DIV_X:
			// X is known only at run time, so unlike a constant divisor it has to be tested on
			// each execution.
			if (X == 0)
				return 0;
			A /= X;
			continue;
		case S_ALU_DIV_K: A /= K; continue;
		case S_ALU_MOD_X:
			if (X == 0)
				return 0;
			A %= X;
			continue;
		case S_ALU_MOD_K: A %= K; continue;
		case S_ALU_AND_X: A &= X; continue;
		case S_ALU_AND_K: A &= K; continue;
		case S_ALU_OR_X: A |= X; continue;
		case S_ALU_OR_K: A |= K; continue;
		case S_ANC_ALU_XOR_X:
		case S_ALU_XOR_X: A ^= X; continue;
		case S_ALU_XOR_K: A ^= K; continue;
		/* Shifts by 32 or more are the machine's: only the low five bits count. */
		case S_ALU_LSH_X: A <<= (X & 31); continue;
		case S_ALU_LSH_K: A <<= (K & 31); continue;
		case S_ALU_RSH_X: A >>= (X & 31); continue;
		case S_ALU_RSH_K: A >>= (K & 31); continue;
		case S_ALU_NEG: A = -A; continue;
		case S_JMP_JA: fentry += K; continue;
		case S_JMP_JGT_K: fentry += (A > K) ? fentry->jt : fentry->jf; continue;
		case S_JMP_JGE_K: fentry += (A >= K) ? fentry->jt : fentry->jf; continue;
		case S_JMP_JEQ_K: fentry += (A == K) ? fentry->jt : fentry->jf; continue;
		case S_JMP_JSET_K: fentry += (A & K) ? fentry->jt : fentry->jf; continue;
		case S_JMP_JGT_X: fentry += (A > X) ? fentry->jt : fentry->jf; continue;
		case S_JMP_JGE_X: fentry += (A >= X) ? fentry->jt : fentry->jf; continue;
		case S_JMP_JEQ_X: fentry += (A == X) ? fentry->jt : fentry->jf; continue;
		case S_JMP_JSET_X: fentry += (A & X) ? fentry->jt : fentry->jf; continue;
		case S_LD_W_ABS:
			k = K;
		// The absolute and indexed forms share this tail; k is signed, so offsets with the top bit
		// set take the negative-offset path.
		load_w:
			ptr = load_pointer(skb, k, 4, tmp);
			if (!ptr)
				return 0;
			A = (u32)ptr[0] << 24 | (u32)ptr[1] << 16 | (u32)ptr[2] << 8 | ptr[3];
			continue;
		case S_LD_H_ABS:
			k = K;
		load_h:
			ptr = load_pointer(skb, k, 2, tmp);
			if (!ptr)
				return 0;
			// Assembling bytes gives network order on any host and needs no alignment: bytes 0x12
			// 0x34 load as 0x1234.
			A = (u32)ptr[0] << 8 | ptr[1];
			continue;
		case S_LD_B_ABS:
			k = K;
		load_b:
			ptr = load_pointer(skb, k, 1, tmp);
			if (!ptr)
				return 0;
			A = *ptr;
			continue;
		case S_LD_W_LEN: A = skb->len; continue;
		case S_LDX_W_LEN: X = skb->len; continue;
		// The sum wraps as unsigned before it becomes signed, so K can act as a negative
		// displacement: X = 10 with K = 0xfffffffc reads at offset 6.
		case S_LD_W_IND: k = X + K; goto load_w;
		case S_LD_H_IND: k = X + K; goto load_h;
		case S_LD_B_IND: k = X + K; goto load_b;
		case S_LDX_B_MSH:
			ptr = load_pointer(skb, K, 1, tmp);
			if (!ptr)
				return 0;
			// Turns the low nibble, a count of 32-bit words, into bytes: an IPv4 first byte of
			// 0x45 gives 5 << 2 = 20.
			X = (*ptr & 0xf) << 2;
			continue;
		case S_LD_IMM: A = K; continue;
		case S_LDX_IMM: X = K; continue;
		case S_LD_MEM: A = mem[K]; continue;
		case S_LDX_MEM: X = mem[K]; continue;
		case S_MISC_TAX: X = A; continue;
		case S_MISC_TXA: A = X; continue;
		case S_RET_K: return K;
		case S_RET_A: return A;
		case S_ST: mem[K] = A; continue;
		case S_STX: mem[K] = X; continue;
		case S_ANC_PROTOCOL: A = ntohs(skb->protocol); continue;
		case S_ANC_PKTTYPE: A = skb->pkt_type; continue;
		case S_ANC_IFINDEX:
			if (!skb->dev)
				return 0;
			A = skb->dev->ifindex;
			continue;
		case S_ANC_MARK: A = skb->mark; continue;
		case S_ANC_QUEUE: A = skb->queue_mapping; continue;
		case S_ANC_HATYPE:
			if (!skb->dev)
				return 0;
			A = skb->dev->type;
			continue;
		case S_ANC_RXHASH: A = skb->rxhash; continue;
		case S_ANC_CPU: A = 0; continue;
		case S_ANC_NLATTR: {
			// A is the offset where the search starts and X the attribute type. Only linear
			// packets qualify, because the attributes are read directly from skb->data. The length
			// is tested before 4 is subtracted, which would otherwise wrap.
			if (skb->data_len || skb->len < 4 || A > skb->len - 4)
				return 0;
			const nlattr *nla = nla_find(reinterpret_cast<const nlattr *>(skb->data + A), skb->len - A, X);
			// A becomes the attribute's offset from skb->data, or 0 if there is none, so a program
			// can test for a miss.
			A = nla ? (u32)(reinterpret_cast<const u8 *>(nla) - skb->data) : 0;
			continue;
		}
		case S_ANC_NLATTR_NEST: {
			if (skb->data_len || skb->len < 4 || A > skb->len - 4)
				return 0;
			const nlattr *nla = reinterpret_cast<const nlattr *>(skb->data + A);
			// Here A locates an enclosing attribute, and its claimed length must fit the remaining
			// packet before the search enters its payload, just past the header.
			if (nla->nla_len > skb->len - A)
				return 0;
			nla = nla_find(nla + 1, nla->nla_len - sizeof(nlattr), X);
			A = nla ? (u32)(reinterpret_cast<const u8 *>(nla) - skb->data) : 0;
			continue;
		}
		// The presence flag shares the field with the tag: 0x1005 reads as tag 5 here and as 1 in
		// the next case.
		case S_ANC_VLAN_TAG: A = skb->vlan_tci & ~VLAN_TAG_PRESENT; continue;
		case S_ANC_VLAN_TAG_PRESENT: A = !!(skb->vlan_tci & VLAN_TAG_PRESENT); continue;
		default:
			// A checked program holds only codes handled above, so this catches one that was never
			// checked. The message is rate limited because it could otherwise appear for every
			// packet.
			if (__ratelimit(&unknown_code_rs))
				WARN_AT(1, "net/core/filter", 392, "Unknown code:%u jt:%u tf:%u k:%u\n", fentry->code,
					fentry->jt, fentry->jf, fentry->k);
			return 0;
		}
	}
}

int sk_filter(sock *sk, skbuff *skb)
{
	// Buffers taken from the emergency memory reserves are only for sockets marked as helping to
	// free memory; others must not hold on to them.
	if (skb->pfmemalloc && !sock_flag(sk, SKF_MEMALLOC))
		return -ENOMEM;
	int err = 0;
	rcu_read_lock();
	if (socket_filter *filter = rcu_dereference(sk->filter)) {
		unsigned int pkt_len = filter->run(skb, filter->insns);
		// A result of 0 drops the packet with -EPERM. Otherwise it is the length to keep, and one
		// beyond the packet's end cuts nothing. A socket without a filter accepts everything
		// unchanged.
		err = pkt_len ? pskb_trim(skb, pkt_len) : -EPERM;
	}
	rcu_read_unlock();
	return err;
}

// Takes a reference and books the filter's size against the socket's option memory;
// sk_filter_uncharge reverses both and derives the same amount from fp->len.
void sk_filter_charge(sock *sk, socket_filter *fp)
{
	__atomic_add_fetch(&fp->refcount, 1, __ATOMIC_RELAXED);
	__atomic_add_fetch(&sk->omem_alloc, sk_filter_size(fp->len), __ATOMIC_RELAXED);
}

void sk_filter_uncharge(sock *sk, socket_filter *fp)
{
	// The size is read before the release, which may give up the last reference.
	__atomic_sub_fetch(&sk->omem_alloc, sk_filter_size(fp->len), __ATOMIC_RELAXED);
	sk_filter_release(fp);
}

int sk_attach_filter(filter_prog *fprog, sock *sk)
{
	if (sock_flag(sk, SKF_FILTER_LOCKED))
		return -EPERM;
	if (!fprog->filter)
		return -EINVAL;
	unsigned int fsize = sizeof(filter_insn) * fprog->len;
	// sock_kmalloc already books the size on the socket, so a new filter must not go through
	// sk_filter_charge as well.
	socket_filter *fp = static_cast<socket_filter *>(sock_kmalloc(sk, sk_filter_size(fprog->len), GFP_KERNEL));
	if (!fp)
		return -ENOMEM;
	if (user_read_block(fp->insns, fprog->filter, fsize)) {
		// The count and length are not set yet, so sk_filter_uncharge cannot be used; this frees
		// the block and returns the booked amount directly.
		sock_kfree_s(sk, fp, sk_filter_size(fprog->len));
		return -EFAULT;
	}
	// The count and length have to be set before the check, because its failure path goes through
	// sk_filter_uncharge, which needs both.
	fp->refcount = 1;
	fp->len = fprog->len;
	fp->run = sk_run_filter;
	if (int err = sk_chk_filter(fp->insns, fp->len)) {
		sk_filter_uncharge(sk, fp);
		return err;
	}
	socket_filter *old = sk->filter;
	// Published only after the check has translated the codes. The old filter is released after
	// the swap, so new packets no longer find it while running ones finish within the grace
	// period.
	rcu_assign_pointer(sk->filter, fp);
	if (old)
		sk_filter_uncharge(sk, old);
	return 0;
}

int sk_detach_filter(sock *sk)
{
	if (sock_flag(sk, SKF_FILTER_LOCKED))
		return -EPERM;
	socket_filter *filter = sk->filter;
	if (!filter)
		return -ENOENT;
	rcu_assign_pointer(sk->filter, nullptr);
	sk_filter_uncharge(sk, filter);
	return 0;
}

int sk_get_filter(sock *sk, filter_insn *ubuf, unsigned int len)
{
	lock_sock_nested(sk, 0);
	int ret = 0;
	socket_filter *filter = sk->filter;
	if (filter) {
		ret = filter->len;
		// Lengths count instructions, not bytes. For a filter of 4, len 0 only asks for the size
		// and returns 4, len 3 gives -EINVAL, and len 8 copies 4 and returns 4.
		if (len) {
			if (len < filter->len) {
				ret = -EINVAL;
			} else {
				for (u32 i = 0; i < filter->len && ret > 0; i++) {
					// The code is translated back in a copy, since the stored program may be
					// running at this moment. A failed write makes ret negative, which also ends
					// the loop.
					filter_insn insn = filter->insns[i];
					insn.code = tables.to_user[insn.code];
					if (user_write_block(&ubuf[i], &insn, sizeof(insn)))
						ret = -EFAULT;
				}
			}
		}
	}
	release_sock(sk);
	return ret;
}

// For programs already in kernel memory and tied to no socket: nothing is booked, so a failed
// check needs only kfree. On success the caller owns the single reference and gives it back
// through sk_unattached_filter_destroy.
int sk_unattached_filter_create(socket_filter **pfp, filter_prog *fprog)
{
	if (!fprog->filter)
		return -EINVAL;
	socket_filter *fp = static_cast<socket_filter *>(kmalloc(sk_filter_size(fprog->len), GFP_KERNEL));
	if (!fp)
		return -ENOMEM;
	memcpy(fp->insns, fprog->filter, sizeof(filter_insn) * fprog->len);
	fp->refcount = 1;
	fp->len = fprog->len;
	fp->run = sk_run_filter;
	if (int err = sk_chk_filter(fp->insns, fp->len)) {
		kfree(fp);
		return err;
	}
	*pfp = fp;
	return 0;
}

void sk_unattached_filter_destroy(socket_filter *fp) { sk_filter_release(fp); }
