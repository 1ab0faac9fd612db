/*
 * The random-number pools and /dev/random, /dev/urandom. Sources mix into
 * the input pool (interrupts into the non-blocking pool until it has been
 * credited enough); the output pools refill from it. Output is SHA-1 over
 * a pool, fed back and folded, so the pool state is never shown.
 */
#include <qarno/random.h>
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/cryptohash.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>
#include <qarno/utsname.h>
#include <qarno/wait.h>
#include <asm/irq_regs.h>
#include <asm/page.h>
#include "random_pool.h"

namespace {

// Gathers timing and device data in an input pool and serves random bytes from two smaller pools.
// Beside its words each pool keeps a credit, entropy_bits: credit_entropy_bits adjusts it and
// account debits it, while mixing alone leaves it unchanged. An extraction first lets
// xfer_secondary_pool top up the output pool from its source, then account settles how many bytes
// may go out, then extract_buf makes them 10 at a time. Blocking readers sleep until the input
// pool's credit reaches the read threshold.
constexpr int INPUT_POOL_WORDS = 128, OUTPUT_POOL_WORDS = 32;
constexpr int SEC_XFER_SIZE = 512;

constexpr pool_shape input_shape = { INPUT_POOL_WORDS, { 103, 76, 51, 25, 1 } };
constexpr pool_shape output_shape = { OUTPUT_POOL_WORDS, { 26, 20, 14, 7, 1 } };

/* Entry i: P for bit 2, P >> 1 for bit 1, P >> 2 for bit 0 (P the reflected CRC-32 polynomial). */
constexpr u32 twist_table[8] = { 0x00000000, 0x3b6e20c8, 0x76dc4190, 0x4db26158,
				 0xedb88320, 0xd6d6a3e8, 0x9b64c2b0, 0xa00ae278 };

constinit u32 input_words[INPUT_POOL_WORDS];
constinit u32 blocking_words[OUTPUT_POOL_WORDS];
constinit u32 nonblocking_words[OUTPUT_POOL_WORDS];

// In bits: above 128 * 28 = 3584 of the input pool's 4096, add_timer_randomness takes just an
// occasional sample.
constinit int trickle_thresh = INPUT_POOL_WORDS * 28;
constinit unsigned trickle_count;
constinit int sysctl_poolsize = INPUT_POOL_WORDS * 32;


// Readers sleep here until credit_entropy_bits brings the input pool up to the read threshold.
DECLARE_WAIT_QUEUE_HEAD(random_read_wait);
// Woken by account when a debit leaves a pool below the write threshold.
DECLARE_WAIT_QUEUE_HEAD(random_write_wait);
constinit fasync_struct *fasync;

// A 16-byte buffer that absorbs interrupts cheaply; add_interrupt_randomness passes it on to a
// large pool once in a while. count is the number of bytes mixed so far; it may wrap at 65536,
// because just its low bits are used.
struct fast_pool {
	u32 pool[4];
	unsigned long last;
	u16 count;
	u8 rotate;
	u8 last_timer_intr;
};
constinit fast_pool irq_randomness;

constinit timer_rand_state input_timer_state;

constinit u32 get_random_int_hash[4];

// Shifting a 32-bit word by 32 is undefined, so s = 0 returns w unchanged. s must stay below 32.
inline u32 rol32(u32 w, unsigned s) { return s ? (w << s) | (w >> (32 - s)) : w; }

#define DEBUG_ENT(fmt, ...)                                                                       \
	do {                                                                                      \
		if (random_debug)                                                                 \
			printk(KERN_DEBUG "random %04d %04d %04d: " fmt, input_pool.entropy_bits,  \
			       blocking_pool.entropy_bits, nonblocking_pool.entropy_bits, ##__VA_ARGS__); \
	} while (0)

void mix_pool_bytes(entropy_pool *r, const void *in, int nbytes)
{
	unsigned long flags = local_irq_save();
	_mix_pool_bytes(r, in, nbytes, nullptr);
	local_irq_restore(flags);
}

void fast_mix(fast_pool *f, const void *in, int nbytes)
{
	const signed char *bytes = static_cast<const signed char *>(in);
	unsigned i = f->count;
	unsigned rotate = f->rotate;
	while (nbytes--) {
		u32 w = rol32((u32)(s32)*bytes++, rotate & 31) ^ f->pool[i & 3] ^ f->pool[(i + 1) & 3];
		f->pool[i & 3] = (w >> 3) ^ twist_table[w & 7];
		rotate += (i++ & 3) ? 7 : 14;
	}
	f->count = (u16)i;
	// Cutting rotate to 8 bits loses nothing: 256 is a multiple of 32, and fast_mix uses rotate &
	// 31.
	f->rotate = (u8)rotate;
}

/* How many bytes may be taken from r: n, less for a limited pool short of credit, 0 below min + reserve. */
size_t account(entropy_pool *r, size_t nbytes, int min, int reserve)
{
	unsigned long flags = local_irq_save();
	int cap = r->shape->words * 32;
	BUG_ON(r->entropy_bits > cap);
	DEBUG_ENT("trying to extract %zu bits from %s\n", nbytes * 8, r->name);
	int have = r->entropy_bits / 8;
	// Too little credit yields nothing and debits nothing. Past this test have is at least
	// reserve, so have - reserve cannot go negative.
	if (have < min + reserve) {
		nbytes = 0;
	} else {
		// A limited pool gives no more than its credit less the reserve: have = 20, reserve = 16
		// and nbytes = 10 give 4 bytes and a debit of 32 bits. An unlimited pool gives the full
		// nbytes, and its credit stops at 0.
		if (r->limited && nbytes + reserve >= (size_t)have)
			nbytes = have - reserve;
		if ((size_t)have >= nbytes + reserve)
			r->entropy_bits -= (int)nbytes * 8;
		else
			r->entropy_bits = 0;
		if (r->entropy_bits < random_write_wakeup_thresh) {
			wake_up_interruptible(&random_write_wait);
			kill_fasync(&fasync, SIGIO, POLL_OUT);
		}
	}
	DEBUG_ENT("debiting %zu entropy credits from %s%s\n", nbytes * 8, r->name, r->limited ? "" : " (unlimited)");
	local_irq_restore(flags);
	return nbytes;
}

// Refills r from its source when its credit does not cover nbytes. With the read threshold at 64,
// at least 8 bytes are asked for and at most the 128 that tmp holds. An unlimited pool leaves 16
// bytes in the source, so the source needs 24 bytes of credit before it gives any; the limited
// blocking pool is served from 8 bytes on.
void xfer_secondary_pool(entropy_pool *r, size_t nbytes)
{
	if (!r->source || (size_t)r->entropy_bits >= nbytes * 8 || r->entropy_bits >= r->shape->words * 32)
		return;
	u32 tmp[OUTPUT_POOL_WORDS];
	int reserve = r->limited ? 0 : random_read_wakeup_thresh / 4;
	int bytes = max((int)nbytes, random_read_wakeup_thresh / 8);
	bytes = min(bytes, (int)sizeof(tmp));
	DEBUG_ENT("going to reseed %s with %d bits (%zu of %d requested)\n", r->name, bytes * 8, nbytes * 8,
		  r->entropy_bits);
	// The source may give fewer bytes or none, so mixing and credit go by the returned count. The
	// input pool has no source of its own, which ends the recursion through extract_entropy.
	bytes = (int)extract_entropy(r->source, tmp, bytes, random_read_wakeup_thresh / 8, reserve);
	mix_pool_bytes(r, tmp, bytes);
	credit_entropy_bits(r, bytes * 8);
	memset(tmp, 0, sizeof(tmp));
}

bool resched_pending() { return test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags); }

ssize_t extract_entropy_user(entropy_pool *r, char *buf, size_t nbytes)
{
	u8 tmp[EXTRACT_SIZE];
	ssize_t ret = 0;
	xfer_secondary_pool(r, nbytes);
	// The full amount is debited before the loop, so a signal or a fault part way does not give
	// the rest of the credit back.
	nbytes = account(r, nbytes, 0, 0);
	while (nbytes) {
		if (resched_pending()) {
			// Signals are looked at when a reschedule is due. Bytes already copied are returned as
			// a short read; -ERESTARTSYS is for a read that has copied nothing.
			if (signal_pending(current)) {
				if (!ret)
					ret = -ERESTARTSYS;
				break;
			}
			schedule();
		}
		extract_buf(r, tmp);
		size_t i = min(nbytes, (size_t)EXTRACT_SIZE);
		if (user_write_block(buf, tmp, i)) {
			ret = -EFAULT;
			break;
		}
		nbytes -= i;
		buf += i;
		ret += (ssize_t)i;
	}
	memset(tmp, 0, sizeof(tmp));
	return ret;
}

// The words are not cleared: the time and the system's names are mixed into whatever the pool
// holds, and earn no credit.
void init_std_data(entropy_pool *r)
{
	r->entropy_bits = 0;
	r->credited_bits = 0;
	r->last_data_init = 0;
	ktime_t now = ktime_get_real();
	mix_pool_bytes(r, &now, sizeof(now));
	mix_pool_bytes(r, utsname(), sizeof(new_utsname));
}

// Mixes user data in blocks of up to 64 bytes and credits nothing; random_ioctl credits
// separately. On a fault the blocks before it stay mixed in.
int write_pool(entropy_pool *r, const char *buffer, size_t count)
{
	u32 buf[16];
	while (count > 0) {
		size_t bytes = min(count, sizeof(buf));
		if (user_read_block(buf, buffer, bytes))
			return -EFAULT;
		count -= bytes;
		buffer += bytes;
		mix_pool_bytes(r, buf, (int)bytes);
		_cond_resched();
	}
	return 0;
}

// Returns as soon as there are some bytes instead of filling the request. The blocking pool's
// credit tops out at 1024 bits, so one call gives at most 128 bytes. The loop goes round again
// only after a sleep.
ssize_t random_read(file *f, char *buf, size_t nbytes, loff_t *)
{
	ssize_t count = 0, retval = 0;
	while (nbytes > 0) {
		size_t n = min(nbytes, (size_t)SEC_XFER_SIZE);
		DEBUG_ENT("reading %zu bits\n", n * 8);
		ssize_t got = extract_entropy_user(&blocking_pool, buf, n);
		if (got < 0) {
			retval = got;
			break;
		}
		DEBUG_ENT("read got %zd bits (%zd still needed)\n", got * 8, (ssize_t)(nbytes - got) * 8);
		if (got > 0) {
			count = got;
			break;
		}
		if (f->f_flags & O_NONBLOCK) {
			retval = -EAGAIN;
			break;
		}
		DEBUG_ENT("sleeping?\n");
		DEFINE_WAIT(wait);
		for (;;) {
			// Queueing comes before the credit test, so a wake-up arriving between the test and
			// schedule() is not lost.
			prepare_to_wait(&random_read_wait, &wait, TASK_INTERRUPTIBLE);
			// The threshold divided by 8 is also the least xfer_secondary_pool asks for in bytes,
			// so 64 bits are just enough for a transfer. Another reader may still take them first,
			// in which case the outer loop sleeps again.
			if (input_pool.entropy_bits >= random_read_wakeup_thresh || signal_pending(current))
				break;
			schedule();
		}
		finish_wait(&random_read_wait, &wait);
		DEBUG_ENT("awake\n");
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
	}
	return count ? count : retval;
}

ssize_t urandom_read(file *, char *buf, size_t nbytes, loff_t *)
{
	return extract_entropy_user(&nonblocking_pool, buf, nbytes);
}

unsigned random_poll(file *f, poll_table *wait)
{
	poll_wait(f, &random_read_wait, wait);
	poll_wait(f, &random_write_wait, wait);
	unsigned mask = 0;
	if (input_pool.entropy_bits >= random_read_wakeup_thresh)
		mask |= POLLIN | POLLRDNORM;
	if (input_pool.entropy_bits < random_write_wakeup_thresh)
		mask |= POLLOUT | POLLWRNORM;
	return mask;
}

// Both output pools get the data, so it is read from the caller twice. It earns no credit, so
// writing does not wake blocked readers.
ssize_t random_write(file *, const char *buffer, size_t count, loff_t *)
{
	int ret = write_pool(&blocking_pool, buffer, count);
	if (!ret)
		ret = write_pool(&nonblocking_pool, buffer, count);
	return ret ? ret : (ssize_t)count;
}

long random_ioctl(file *, unsigned cmd, unsigned long arg)
{
	int *p = reinterpret_cast<int *>(arg);
	int ent_count, size;
	switch (cmd) {
	case RNDGETENTCNT:
		ent_count = input_pool.entropy_bits;
		return user_write_block(p, &ent_count, sizeof(ent_count)) ? -EFAULT : 0;
	case RNDADDTOENTCNT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (user_read_block(&ent_count, p, sizeof(ent_count)))
			return -EFAULT;
		// A negative count is accepted and lowers the credit; credit_entropy_bits stops it at 0.
		credit_entropy_bits(&input_pool, ent_count);
		return 0;
	// The argument is two ints, the credit in bits and the data size in bytes, followed by the
	// data. The credit comes after all data is mixed in, so a fault leaves the count as it was.
	case RNDADDENTROPY: {
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (user_read_block(&ent_count, p, sizeof(ent_count)))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		if (user_read_block(&size, p + 1, sizeof(size)))
			return -EFAULT;
		/* A negative size would walk the caller's memory until it faults. */
		if (size < 0)
			return -EINVAL;
		int ret = write_pool(&input_pool, reinterpret_cast<const char *>(p + 2), (size_t)size);
		if (ret < 0)
			return ret;
		credit_entropy_bits(&input_pool, ent_count);
		return 0;
	}
	case RNDZAPENTCNT:
	case RNDCLEARPOOL:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		rand_initialize_pools();
		return 0;
	default:
		return -EINVAL;
	}
}

int random_fasync(int fd, file *f, int on) { return fasync_helper(fd, f, on, &fasync); }

/* boot_id (data: the kept UUID) and uuid (no data: a fresh one every read), in text form. */
int proc_do_uuid(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	u8 tmp_uuid[16], *uuid = static_cast<u8 *>(table->data);
	char buf[64];
	if (!uuid) {
		uuid = tmp_uuid;
		generate_random_uuid(uuid);
	} else {
		unsigned long flags = local_irq_save();
		// Byte 8 doubles as the mark that the UUID exists: generate_random_uuid sets its top bit,
		// so it is zero only before the first read. With interrupts off, nothing else on this
		// processor can run between the test and the fill.
		if (!uuid[8])
			generate_random_uuid(uuid);
		local_irq_restore(flags);
	}
	snprintf(buf, sizeof(buf), "%pU", uuid);
	return _proc_do_string(buf, sizeof(buf), write, buffer, lenp, ppos);
}

constinit u8 sysctl_bootid[16];
// A read threshold below 8 bits would make the division by 8 in xfer_secondary_pool give a minimum
// of 0 bytes. The upper bounds are the input pool's 4096 bits, since a higher threshold could not
// be reached.
constinit int min_read_thresh = 8, min_write_thresh = 0;
constinit int max_read_thresh = INPUT_POOL_WORDS * 32, max_write_thresh = INPUT_POOL_WORDS * 32;

// The empty entry ends the table. entropy_avail shows the input pool's live credit, not that of
// the output pools.
constinit ctl_table random_table[] = {
	{ "poolsize", &sysctl_poolsize, sizeof(int), 0444, nullptr, proc_dointvec, nullptr, nullptr, nullptr },
	{ "entropy_avail", &input_pool.entropy_bits, sizeof(int), 0444, nullptr, proc_dointvec, nullptr, nullptr,
	  nullptr },
	{ "read_wakeup_threshold", &random_read_wakeup_thresh, sizeof(int), 0644, nullptr, proc_dointvec_minmax,
	  nullptr, &min_read_thresh, &max_read_thresh },
	{ "write_wakeup_threshold", &random_write_wakeup_thresh, sizeof(int), 0644, nullptr, proc_dointvec_minmax,
	  nullptr, &min_write_thresh, &max_write_thresh },
	{ "boot_id", sysctl_bootid, 16, 0444, nullptr, proc_do_uuid, nullptr, nullptr, nullptr },
	{ "uuid", nullptr, 16, 0444, nullptr, proc_do_uuid, nullptr, nullptr, nullptr },
	{},
};

int rand_initialize()
{
	rand_initialize_pools();
	register_sysctl("kernel/random", random_table);
	return 0;
}
device_initcall(rand_initialize, 455);

// The late level comes after the device level, so rand_initialize has already mixed the start data
// into the pools.
int random_int_secret_init()
{
	get_random_bytes(random_int_secret, sizeof(random_int_secret));
	return 0;
}
late_initcall(random_int_secret_init, 009);

} // namespace

// Without a source this pool is filled by the add_*_randomness functions and by random_ioctl. The
// 1 after the null source is limited, which holds account to the credit.
constinit entropy_pool input_pool = { &input_shape, input_words, "input", nullptr, 1, 0, 0, 0, 0, 0, 0, {} };
constinit entropy_pool blocking_pool = { &output_shape, blocking_words, "blocking", &input_pool, 1, 0, 0, 0, 0, 0, 0, {} };
// limited is 0, so requests with no minimum and no reserve get their full length even when the
// credit is 0.
constinit entropy_pool nonblocking_pool = { &output_shape, nonblocking_words, "nonblocking", &input_pool, 0, 0, 0, 0, 0, 0, 0, {} };
constinit int random_read_wakeup_thresh = 64;
constinit int random_write_wakeup_thresh = 128;
constinit u32 random_int_secret[16];
constinit bool random_debug;
kernel_param_named("random.debug", random_debug, param_ops_bool, 0644);

// Each input byte rewrites one word: sign-extended and rotated, it is combined with the word at
// the new position and five tap words. The index steps down and wraps through mask, so the word
// count must be a power of two. This function does not turn interrupts off itself; mix_pool_bytes
// is the variant that does.
void _mix_pool_bytes(entropy_pool *r, const void *in, int nbytes, u32 out[16])
{
	const signed char *bytes = static_cast<const signed char *>(in);
	/* The taps in registers and the tap loop unrolled: each exec's random bytes mix twice. */
	const int *shape_taps = r->shape->taps;
	const u32 taps[5] = { (u32)shape_taps[0], (u32)shape_taps[1], (u32)shape_taps[2], (u32)shape_taps[3],
			      (u32)shape_taps[4] };
	u32 mask = (u32)r->shape->words - 1;
	u32 *words = r->words;
	u32 i = r->add_index, rotate = r->rotate;
	while (nbytes--) {
		u32 w = rol32((u32)(s32)*bytes++, rotate & 31);
		i = (i - 1) & mask;
		w ^= words[i];
#pragma GCC unroll 5
		for (int t = 0; t < 5; t++)
			w ^= words[(i + taps[t]) & mask];
		// The three bits shifted out pick the table entry, so they still influence the new word.
		words[i] = (w >> 3) ^ twist_table[w & 7];
		// The extra 7 at index 0 keeps successive passes from lining up. 128 steps of 7 make 896,
		// a multiple of 32, so without it a word would meet the same rotation on every pass; with
		// it the rotation moves on by 7. The same holds for 32 words, where 32 * 7 = 224.
		rotate += i ? 7 : 14;
	}
	r->add_index = i;
	r->rotate = rotate;
	if (out)
		for (u32 j = 0; j < 16; j++)
			out[j] = r->words[(i - j) & mask];
}

// Changes the credit and leaves the words alone. The result is kept between 0 and the pool's size
// in bits, which the BUG_ON in account relies on: 1000 plus 100 in an output pool gives 1024.
void credit_entropy_bits(entropy_pool *r, int nbits)
{
	if (!nbits)
		return;
	DEBUG_ENT("added %d entropy credits to %s\n", nbits, r->name);
	unsigned long flags = local_irq_save();
	int cap = r->shape->words * 32;
	/* Wide, so that a credit near the top of int still fills the pool. */
	s64 bits = (s64)r->entropy_bits + nbits;
	if (bits < 0) {
		DEBUG_ENT("negative entropy/overflow\n");
		bits = 0;
	} else if (bits > cap) {
		bits = cap;
	}
	r->entropy_bits = (s32)bits;
	// credited_bits sums the positive credits and is not lowered by extraction. A sum above 128
	// sets initialized; for the non-blocking pool this turns later interrupt data over to the
	// input pool.
	if (!r->initialized && nbits > 0) {
		r->credited_bits = (s32)min((s64)r->credited_bits + nbits, (s64)0x7fffffff);
		if (r->credited_bits > 128)
			r->initialized = 1;
	}
	local_irq_restore(flags);
	// Just the input pool wakes readers, because its credit is what random_read and random_poll
	// test.
	if (r == &input_pool && bits >= random_read_wakeup_thresh) {
		wake_up_interruptible(&random_read_wait);
		kill_fasync(&fasync, SIGIO, POLL_IN);
	}
}

void extract_buf(entropy_pool *r, u8 out[EXTRACT_SIZE])
{
	u32 hash[SHA_DIGEST_WORDS], workspace[SHA_WORKSPACE_WORDS], extract[16];
	sha_init(hash);
	unsigned long flags = local_irq_save();
	// The whole pool is hashed in blocks of 16 words: 8 blocks for the input pool, 2 for an output
	// pool. The word count must therefore be a multiple of 16.
	for (int i = 0; i < r->shape->words; i += 16)
		sha_transform(hash, r->words + i, workspace);
	// The hash is fed back before any output is made, so the next call starts from a different
	// state. Interrupts stay off from the hashing up to this point; otherwise an interrupt could
	// extract from the same state.
	_mix_pool_bytes(r, hash, sizeof(hash), extract);
	local_irq_restore(flags);
	// Hashing the 16 words read back from the pool makes the output differ from the hash that was
	// just mixed in.
	sha_transform(hash, extract, workspace);
	memset(extract, 0, sizeof(extract));
	memset(workspace, 0, sizeof(workspace));
	/* Fold, so that no output word shows a whole hash word. */
	hash[0] ^= hash[3];
	hash[1] ^= hash[4];
	// Combining the word with its half rotation makes both halves equal: 0x12345678 gives
	// 0x444c444c. Two bytes thus carry the whole fold, and 4 + 4 + 2 bytes make up EXTRACT_SIZE.
	hash[2] ^= rol32(hash[2], 16);
	memcpy(out, hash, EXTRACT_SIZE);
	memset(hash, 0, sizeof(hash));
}

// The variant for kernel buffers; unlike extract_entropy_user its loop does not reschedule or look
// at signals. The result may be below nbytes for a limited pool and is 0 when the credit is under
// min + reserve, so callers must use the returned count.
ssize_t extract_entropy(entropy_pool *r, void *buf, size_t nbytes, int min, int reserve)
{
	u8 tmp[EXTRACT_SIZE], *p = static_cast<u8 *>(buf);
	ssize_t ret = 0;
	xfer_secondary_pool(r, nbytes);
	nbytes = account(r, nbytes, min, reserve);
	while (nbytes) {
		extract_buf(r, tmp);
		size_t i = min(nbytes, (size_t)EXTRACT_SIZE);
		memcpy(p, tmp, i);
		nbytes -= i;
		p += i;
		ret += (ssize_t)i;
	}
	memset(tmp, 0, sizeof(tmp));
	return ret;
}

void rand_initialize_pools()
{
	init_std_data(&input_pool);
	init_std_data(&blocking_pool);
	init_std_data(&nonblocking_pool);
}

void get_random_bytes(void *buf, int nbytes)
{
	if (nbytes > 0)
		extract_entropy(&nonblocking_pool, buf, (size_t)nbytes, 0, 0);
}

void get_random_bytes_arch(void *buf, int nbytes) { get_random_bytes(buf, nbytes); }

void generate_random_uuid(unsigned char uuid_out[16])
{
	get_random_bytes(uuid_out, 16);
	// Sets version 4 in the high half of byte 6 and the variant in the top two bits of byte 8:
	// 0xff becomes 0x4f and 0xbf. The other 122 bits stay random.
	uuid_out[6] = (uuid_out[6] & 0x0F) | 0x40;
	uuid_out[8] = (uuid_out[8] & 0x3F) | 0x80;
}

unsigned int get_random_int()
{
	get_random_int_hash[0] += (u32)current->pid + (u32)jiffies;
	// The hash words are updated in place and carry over, so two calls by one task in the same
	// tick still start from different states.
	md5_transform(get_random_int_hash, random_int_secret);
	return get_random_int_hash[0];
}

// Picks a page-aligned start for len bytes between start and end, or 0 when there is no room. With
// 4096-byte pages, start 0x1000, end 0x10000 and len 0x2000, range is 0xd000; the largest
// remainder, 0xcfff, rounds to 0xe000, and the area ends exactly at 0x10000. This fit relies on
// page-aligned arguments.
unsigned long randomize_range(unsigned long start, unsigned long end, unsigned long len)
{
	if (end <= start + len)
		return 0;
	unsigned long range = end - len - start;
	return (get_random_int() % range + start + PAGE_SIZE - 1) & PAGE_MASK;
}

void add_timer_randomness(timer_rand_state *state, unsigned num)
{
	// Above the threshold one sample in 4096 gets through. The counter does not advance below it,
	// because && skips the right-hand side.
	if (input_pool.entropy_bits > trickle_thresh && (trickle_count++ & 0xfff))
		return;
	struct {
		long jiffies;
		unsigned cycles;
		unsigned num;
	} sample = { (long)jiffies, 0, num };
	mix_pool_bytes(&input_pool, &sample, sizeof(sample));
	if (state->dont_count)
		return;
	// The credit rests on the smallest of the first, second and third differences, so a steady
	// source earns nothing: ticks 100, 200, 300 give a second difference of 0. The signed values
	// are stored for the next call before the absolute values are taken.
	long delta = sample.jiffies - state->last_time;
	state->last_time = sample.jiffies;
	long delta2 = delta - state->last_delta;
	state->last_delta = delta;
	long delta3 = delta2 - state->last_delta2;
	state->last_delta2 = delta2;
	if (delta < 0)
		delta = -delta;
	if (delta2 < 0)
		delta2 = -delta2;
	if (delta3 < 0)
		delta3 = -delta3;
	if (delta > delta2)
		delta = delta2;
	if (delta > delta3)
		delta = delta3;
	// Differences of 12, 20 and 30 ticks give 12 >> 1 = 6 and fls(6) = 3, so 3 bits. However long
	// the gap, one event earns at most 11.
	credit_entropy_bits(&input_pool, min(fls((unsigned)(delta >> 1)), 11));
}

// Mixes the data and the current tick into two pools without any credit, so it suits data that may
// be the same at every boot.
void add_device_randomness(const void *buf, unsigned int size)
{
	unsigned long time = jiffies;
	unsigned long flags = local_irq_save();
	_mix_pool_bytes(&input_pool, buf, (int)size, nullptr);
	_mix_pool_bytes(&input_pool, &time, sizeof(time), nullptr);
	_mix_pool_bytes(&nonblocking_pool, buf, (int)size, nullptr);
	_mix_pool_bytes(&nonblocking_pool, &time, sizeof(time), nullptr);
	local_irq_restore(flags);
}

void add_input_randomness(unsigned int type, unsigned int code, unsigned int value)
{
	static constinit unsigned char last_value;
	// An event that repeats the last kept value is dropped: the values 1, 1, 0 give two samples,
	// not three.
	if (value == last_value)
		return;
	DEBUG_ENT("input event\n");
	last_value = (unsigned char)value;
	add_timer_randomness(&input_timer_state, (type << 4) ^ code ^ (code >> 4) ^ value);
}

void add_disk_randomness(gendisk *disk)
{
	// random is null when rand_initialize_disk could not allocate the state.
	if (!disk || !disk->random)
		return;
	DEBUG_ENT("disk event %d:%d\n", MAJOR(disk_devt(disk)), MINOR(disk_devt(disk)));
	add_timer_randomness(disk->random, 0x100 + disk_devt(disk));
}

void rand_initialize_disk(gendisk *disk)
{
	/* Without the state the disk's timings are simply not counted. */
	disk->random = static_cast<timer_rand_state *>(kmalloc(sizeof(timer_rand_state), GFP_KERNEL | __GFP_ZERO));
}

void add_interrupt_randomness(int irq, int irq_flags)
{
	fast_pool *f = &irq_randomness;
	const ptregs *regs = get_irq_regs();
	unsigned long now = jiffies;
	u32 input[4] = { (u32)now, (u32)irq, regs ? regs->cp0_epc : 0, 0 };
	fast_mix(f, input, sizeof(input));
	// One interrupt adds 16 bytes, so the low ten bits of count are zero once in 64 interrupts.
	// Between those points the fast pool is passed on only when more than HZ ticks, one second,
	// have gone by since the last time.
	if ((f->count & 1023) && !time_after(now, f->last + HZ))
		return;
	f->last = now;
	entropy_pool *r = nonblocking_pool.initialized ? &input_pool : &nonblocking_pool;
	_mix_pool_bytes(r, f->pool, sizeof(f->pool), nullptr);
	/* Timer ticks following one another are too regular to count more than once. */
	if (irq_flags & IRQF_TIMER) {
		// Just the credit is skipped; the fast pool's words are already mixed in.
		if (f->last_timer_intr)
			return;
		f->last_timer_intr = 1;
	} else {
		f->last_timer_intr = 0;
	}
	credit_entropy_bits(r, 1);
}

const file_operations random_fops = {
	.llseek = noop_llseek,
	.read = random_read,
	.write = random_write,
	.poll = random_poll,
	.unlocked_ioctl = random_ioctl,
	.fasync = random_fasync,
};

// There is no poll handler, as urandom_read does not wait for credit. Writes, ioctls and fasync
// are shared with random_fops and act on the same pools and signal list.
const file_operations urandom_fops = {
	.llseek = noop_llseek,
	.read = urandom_read,
	.write = random_write,
	.unlocked_ioctl = random_ioctl,
	.fasync = random_fasync,
};
