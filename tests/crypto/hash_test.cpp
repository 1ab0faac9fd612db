/* The generic hashes against the published digests, through the hash transforms. */
#include <qarno/crypto.h>
#include <qarno/hash.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>

#include "tests/ktest/log_text.h"
#include "vectors.h"

using namespace crypto_test;

namespace {

// published_digests walks these rows. When repeat is 0, msg is hashed up to its terminating NUL.
// Otherwise only its first character counts, and repeat must not exceed the 1024 bytes of msgbuf.
// digest is lower-case hex because it is compared as text.
struct digest_case {
	const char *alg;
	const char *msg;
	unsigned repeat; /* msg is one character repeated this often when non-zero */
	const char *digest;
};

// Eighty characters run past one 64-byte block, so a correct digest needs state carried from one
// block to the next.
const char D80[] = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// 56 characters: the padding byte and the 8-byte length no longer fit in the same block, since 56
// + 1 + 8 = 65, so a second block has to be hashed.
const char ABC448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

const digest_case digests[] = {
	/* RFC 1320 */
	{ "md4", "", 0, "31d6cfe0d16ae931b73c59d7e0c089c0" },
	{ "md4", "abc", 0, "a448017aaf21d8525fc10ae87aa6729d" },
	{ "md4", "message digest", 0, "d9130a8164549fe818874806e1c7014b" },
	{ "md4", "abcdefghijklmnopqrstuvwxyz", 0, "d79e1c308aa5bbcdeea8ed63df412da9" },
	{ "md4", D80, 0, "e33b4ddc9c38f2199c3e7b164fcc0536" },
	/* RFC 1321; 55 and 56 bytes either side of the second padding block */
	{ "md5", "", 0, "d41d8cd98f00b204e9800998ecf8427e" },
	{ "md5", "abc", 0, "900150983cd24fb0d6963f7d28e17f72" },
	{ "md5", D80, 0, "57edf4a22be3c955ac49da2e2107b67a" },
	{ "md5", "a", 55, "ef1772b6dff9a122358552954ad0df65" },
	{ "md5", "a", 56, "3b0c8ac703f828b04c6c197006d17218" },
	/* FIPS 180-2 */
	{ "sha256", "", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
	{ "sha256", "abc", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
	{ "sha256", ABC448, 0, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
	{ "sha256", "a", 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318" },
	{ "sha256", "a", 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a" },
	{ "sha256", "a", 1000, "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3" },
	{ "sha224", "", 0, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f" },
	{ "sha224", "abc", 0, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7" },
	{ "sha224", ABC448, 0, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525" },
	{ "sha224", "a", 56, "d40854fc9caf172067136f2e29e1380b14626bf6f0dd06779f820dcd" },
	/* CRC-32C check value, little-endian; the empty input gives 0 */
	{ "crc32c", "123456789", 0, "839206e3" },
	{ "crc32c", "", 0, "00000000" },
};

// Shared by the rows with a repeat count. A later such row overwrites it, so a pointer from
// message() is good only until the next call. The largest row uses 1000 bytes.
u8 msgbuf[1024];

// Returns the bytes to hash and stores their number in *len. Callers must use that length, because
// a repeated message has no terminator: { "a", 55 } gives 55 bytes of 'a' followed by whatever an
// earlier row left behind.
const u8 *message(const digest_case &c, unsigned *len)
{
	// An empty message also comes this way: it is written as "" with repeat 0 and yields length 0.
	if (!c.repeat) {
		*len = strlen(c.msg);
		return reinterpret_cast<const u8 *>(c.msg);
	}
	memset(msgbuf, c.msg[0], c.repeat);
	*len = c.repeat;
	return msgbuf;
}

} // namespace

KTEST(crypto_hash, published_digests)
{
	for (const digest_case &c : digests) {
		unsigned len;
		const u8 *m = message(c, &len);
		KT_EXPECT_STREQ(hash_hex(c.alg, nullptr, 0, m, len), c.digest);
	}
}

/* Every split point of one message, from an odd address, through update and final. */
KTEST(crypto_hash, split_and_unaligned_updates_agree)
{
	static const char *const algs[] = { "md4", "md5", "sha224", "sha256", "crc32c" };
	// The spare byte leaves room for a 200-byte message that starts at data + 1.
	static u8 data[200 + 1];
	// 31 is odd, so the values repeat only after 256 steps and no two of these 201 bytes are equal
	// (7, 38, 69 and so on). A byte lost, doubled or moved at a split therefore changes the input
	// of the hash.
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = u8(i * 31 + 7);
	for (const char *name : algs) {
		char want[2 * HASH_MAX_DIGESTSIZE + 1];
		// The one-shot digest is copied into want before the loop calls tohex, so the reference
		// text does not depend on where the helpers keep their results.
		strlcpy(want, hash_hex(name, nullptr, 0, data + 1, 200), sizeof(want));
		crypto_shash *tfm = crypto_alloc_shash(name, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(tfm));
		// The cuts are 0, 7, 14 and so on to 196. Cut 0 makes the first update empty, and 63 and
		// 70 lie on either side of the 64-byte block boundary.
		for (unsigned cut = 0; cut <= 200; cut += 7) {
			SHASH_DESC_ON_STACK(desc, tfm);
			desc->tfm = tfm;
			desc->flags = 0;
			// One byte longer than the largest digest, because final writes to out + 1 to cover a
			// misaligned output as well.
			u8 out[HASH_MAX_DIGESTSIZE + 1];
			crypto_shash_init(desc);
			crypto_shash_update(desc, data + 1, cut);
			crypto_shash_update(desc, data + 1 + cut, 200 - cut);
			crypto_shash_final(desc, out + 1);
			KT_EXPECT_STREQ(tohex(out + 1, crypto_shash_digestsize(tfm)), want);
		}
		crypto_free_shash(tfm);
	}
}

/* An exported state continues in a fresh descriptor to the same digest. */
KTEST(crypto_hash, export_then_import_continues)
{
	// crc32c is left out because the last check wants an all-zero state after final, while crc32c
	// keeps its CRC in the descriptor, as crc32c_key_and_digest_rules relies on.
	static const char *const algs[] = { "md5", "sha256", "md4", "sha224" };
	for (const char *name : algs) {
		crypto_shash *tfm = crypto_alloc_shash(name, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(tfm));
		SHASH_DESC_ON_STACK(a, tfm);
		SHASH_DESC_ON_STACK(b, tfm);
		a->tfm = b->tfm = tfm;
		a->flags = b->flags = 0;
		u8 state[512], out[HASH_MAX_DIGESTSIZE];
		crypto_shash_init(a);
		// 70 bytes are one full 64-byte block and 6 bytes still waiting, so the exported state has
		// to carry both the running hash and the unfinished block.
		crypto_shash_update(a, reinterpret_cast<const u8 *>(D80), 70);
		KT_EXPECT_EQ(crypto_shash_export(a, state), 0);
		// b never sees an init: everything it continues from comes out of state.
		KT_EXPECT_EQ(crypto_shash_import(b, state), 0);
		crypto_shash_finup(b, reinterpret_cast<const u8 *>(D80) + 70, 10, out);
		char want[2 * HASH_MAX_DIGESTSIZE + 1];
		strlcpy(want, hash_hex(name, nullptr, 0, D80, 80), sizeof(want));
		KT_EXPECT_STREQ(tohex(out, crypto_shash_digestsize(tfm)), want);
		/* final leaves no trace of the message in the descriptor */
		static const u8 zeros[512] = {};
		KT_EXPECT_EQ(crypto_shash_export(b, state), 0);
		// Only statesize bytes are compared, since export defines no more of the buffer than that.
		KT_EXPECT_MEMEQ(state, zeros, crypto_shash_statesize(tfm));
		crypto_free_shash(tfm);
	}
}

/* The records as registered; the state sizes are those of the exported state. */
KTEST(crypto_hash, generic_hash_records)
{
	// sha224 matches sha256 in all but its names and digest size. crc32c is the odd one out: it
	// has a transform context of 4 bytes, the length of its key, and a non-zero priority and
	// alignment mask.
	static const struct {
		const char *name, *driver;
		int priority;
		unsigned digestsize, blocksize, descsize, statesize, ctxsize, alignmask;
	} records[] = {
		{ "md4", "md4-generic", 0, 16, 64, 88, 88, 0, 0 },
		{ "md5", "md5-generic", 0, 16, 64, 88, 88, 0, 0 },
		{ "sha256", "sha256-generic", 0, 32, 64, 104, 104, 0, 0 },
		{ "sha224", "sha224-generic", 0, 28, 64, 104, 104, 0, 0 },
		{ "crc32c", "crc32c-generic", 100, 4, 1, 4, 4, 4, 3 },
	};
	for (auto &r : records) {
		crypto_shash *tfm = crypto_alloc_shash(r.name, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(tfm));
		// The record is reached through the transform and is read only while the transform is
		// still held.
		crypto_alg *alg = tfm->base.__crt_alg;
		KT_EXPECT_STREQ(alg->cra_driver_name, r.driver);
		KT_EXPECT_EQ(alg->cra_priority, r.priority);
		KT_EXPECT_EQ(crypto_shash_digestsize(tfm), r.digestsize);
		KT_EXPECT_EQ(alg->cra_blocksize, r.blocksize);
		KT_EXPECT_EQ(crypto_shash_alg(tfm)->descsize, r.descsize);
		KT_EXPECT_EQ(crypto_shash_statesize(tfm), r.statesize);
		KT_EXPECT_EQ(alg->cra_ctxsize, r.ctxsize);
		KT_EXPECT_EQ(alg->cra_alignmask, r.alignmask);
		crypto_free_shash(tfm);
	}
}

// The key of crc32c is the 4-byte value the CRC starts from. The refused 3-byte key must leave the
// default start value in place, because the check values further down are those of the standard
// CRC-32C.
KTEST(crypto_hash, crc32c_key_and_digest_rules)
{
	static const u8 key3[3] = {}, zero_key[4] = {};
	crypto_shash *tfm = crypto_alloc_shash("crc32c", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_EQ(crypto_shash_setkey(tfm, key3, 3), -EINVAL);
	KT_EXPECT_TRUE(crypto_shash_get_flags(tfm) & CRYPTO_TFM_RES_BAD_KEY_LEN);
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	desc->flags = 0;
	/* out and the inputs aligned to the mask 3, so digest and finup are crc32c's own */
	alignas(4) u8 out[4];
	/* digest starts from the key whatever the descriptor holds; finup continues it */
	crypto_shash_init(desc);
	// These four bytes are there to be ignored: had digest continued from them, the result would
	// be the CRC of "1234123456789" and not the check value.
	crypto_shash_update(desc, reinterpret_cast<const u8 *>("1234"), 4);
	alignas(4) static const char all[] = "123456789";
	crypto_shash_digest(desc, reinterpret_cast<const u8 *>(all), 9, out);
	// The CRC-32C check value 0xe3069283 with its lowest byte first.
	static const u8 check[4] = { 0x83, 0x92, 0x06, 0xe3 };
	KT_EXPECT_MEMEQ(out, check, 4);
	crypto_shash_init(desc);
	crypto_shash_update(desc, reinterpret_cast<const u8 *>("1234"), 4);
	alignas(4) static const char tail[] = "56789";
	crypto_shash_finup(desc, reinterpret_cast<const u8 *>(tail), 5, out);
	KT_EXPECT_MEMEQ(out, check, 4);
	/* finup is update then final, so the descriptor holds the whole input's CRC */
	memset(out, 0, sizeof(out));
	// out was cleared just before, so a match can only come from the descriptor and not from what
	// finup wrote.
	crypto_shash_final(desc, out);
	KT_EXPECT_MEMEQ(out, check, 4);
	/* key 0: the raw CRC from zero */
	KT_EXPECT_EQ(crypto_shash_setkey(tfm, zero_key, 4), 0);
	// No init is needed after the new key, since digest loads the start value itself.
	crypto_shash_digest(desc, reinterpret_cast<const u8 *>(""), 0, out);
	// The empty input leaves the CRC at 0 and final inverts it, giving ffffffff. With the default
	// start value of all ones the same input gives 00000000, as in the digest table.
	static const u8 ones[4] = { 0xff, 0xff, 0xff, 0xff };
	KT_EXPECT_MEMEQ(out, ones, 4);
	crypto_free_shash(tfm);
	/* an unkeyed hash has no setkey */
	crypto_shash *md5 = crypto_alloc_shash("md5", 0, 0);
	KT_EXPECT_EQ(crypto_shash_setkey(md5, zero_key, 4), -ENOSYS);
	crypto_free_shash(md5);
}

namespace {

/* A 4-byte sum of the bytes with only init, update and final. */
int sum_init(shash_desc *desc)
{
	*static_cast<u32 *>(shash_desc_ctx(desc)) = 0;
	return 0;
}

// The sum lives in the descriptor's context, so it comes out the same however the input is split,
// and an empty update leaves it unchanged.
int sum_update(shash_desc *desc, const u8 *data, unsigned len)
{
	while (len--)
		*static_cast<u32 *>(shash_desc_ctx(desc)) += *data++;
	return 0;
}

// Copies the sum in the machine's own byte order. The expected strings are little-endian: 256
// reads "00010000".
int sum_final(shash_desc *desc, u8 *out)
{
	memcpy(out, shash_desc_ctx(desc), 4);
	return 0;
}

// Reused by several tests. make_sum wipes the whole record, so an entry has to be unregistered
// before it is set up again.
shash_alg sums[2];

// Sets only what a hash must bring itself. digest, finup, export, import, setkey and statesize
// stay zero for the registration to supply, and so does the driver name, which becomes the name
// with "-generic" added.
void make_sum(shash_alg *a, const char *name)
{
	*a = {};
	a->init = sum_init;
	a->update = sum_update;
	a->final = sum_final;
	a->descsize = 4;
	a->digestsize = 4;
	a->base.cra_blocksize = 1;
	strlcpy(a->base.cra_name, name, CRYPTO_MAX_ALG_NAME);
}

} // namespace

/* What a hash leaves out is filled in at registration; a set goes away newest first. */
KTEST(crypto_hash, registration_fills_the_missing_operations)
{
	make_sum(&sums[0], "kt-sum-a");
	make_sum(&sums[1], "kt-sum-b");
	KT_ASSERT_EQ(crypto_register_shashes(sums, 2), 0);
	// statesize was left 0 and is taken from descsize.
	KT_EXPECT_EQ(sums[0].statesize, 4u);
	KT_EXPECT_STREQ(strstr(show(&sums[0].base), "type"), "type         : shash\n"
							      "blocksize    : 1\n"
							      "digestsize   : 4\n\n");
	crypto_shash *tfm = crypto_alloc_shash("kt-sum-a", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	desc->flags = 0;
	u8 out[4], state[4];
	static const u8 data[] = { 1, 2, 3, 250 };
	// The record has no digest of its own, so this runs init, update and final: 1 + 2 + 3 + 250 =
	// 256, or 0x100.
	KT_EXPECT_EQ(crypto_shash_digest(desc, data, 4, out), 0);
	KT_EXPECT_STREQ(tohex(out, 4), "00010000");
	KT_EXPECT_EQ(crypto_shash_init(desc), 0);
	KT_EXPECT_EQ(crypto_shash_update(desc, data, 2), 0);
	KT_EXPECT_EQ(crypto_shash_export(desc, state), 0);
	// Clears the 3 left by the first update, so the final 256 can only be reached from the
	// imported state: 3 + (3 + 250).
	KT_EXPECT_EQ(crypto_shash_init(desc), 0);
	KT_EXPECT_EQ(crypto_shash_import(desc, state), 0);
	KT_EXPECT_EQ(crypto_shash_finup(desc, data + 2, 2, out), 0);
	KT_EXPECT_STREQ(tohex(out, 4), "00010000");
	KT_EXPECT_EQ(crypto_shash_setkey(tfm, data, 4), -ENOSYS);
	crypto_free_shash(tfm);
	KT_EXPECT_EQ(crypto_unregister_shashes(sums, 2), 0);
	/* nothing left to unregister: both failures reported, the last record first */
	u64 mark = ring_mark();
	// The call still returns 0; the failures show only in the log, where -2 is -ENOENT.
	KT_EXPECT_EQ(crypto_unregister_shashes(sums, 2), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Failed to unregister kt-sum-b-generic kt-sum-b: -2\n"
					       "Failed to unregister kt-sum-a-generic kt-sum-a: -2\n"));
}

/* An update copies up to alignmask + 1 bytes into a 128-byte stack buffer: larger masks overran it. */
KTEST(crypto_hash, alignment_past_the_update_buffer_is_refused)
{
	make_sum(&sums[0], "kt-sum-wide");
	// A mask of 255 could need 256 bytes of that buffer, while 127 needs exactly the 128 there
	// are.
	sums[0].base.cra_alignmask = 255;
	KT_EXPECT_EQ(crypto_register_shash(&sums[0]), -EINVAL);
	sums[0].base.cra_alignmask = 127;
	KT_ASSERT_EQ(crypto_register_shash(&sums[0]), 0);
	crypto_shash *tfm = crypto_alloc_shash("kt-sum-wide", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	desc->flags = 0;
	alignas(128) static u8 data[256];
	for (int i = 0; i < 256; i++)
		data[i] = 1;
	u8 out[4];
	KT_EXPECT_EQ(crypto_shash_init(desc), 0);
	// data is aligned to 128, so data + 1 lies 127 bytes before the next boundary and the other 73
	// bytes start on it. Each byte is 1, which makes the sum a count of the bytes seen: 200 is
	// 0xc8.
	KT_EXPECT_EQ(crypto_shash_update(desc, data + 1, 200), 0);
	KT_EXPECT_EQ(crypto_shash_final(desc, out), 0);
	KT_EXPECT_STREQ(tohex(out, 4), "c8000000");
	crypto_free_shash(tfm);
	KT_EXPECT_EQ(crypto_unregister_shash(&sums[0]), 0);
}

/* Any size up to 512 is taken, one more is refused, and a 512-byte digest comes out whole when misaligned. */
KTEST(crypto_hash, sizes_up_to_512_are_registered)
{
	// Each size in turn is taken to 512 and 513 while the others stay small. A statesize of 0 is
	// replaced by descsize at registration.
	static const struct {
		unsigned descsize, digestsize, statesize;
		int want;
	} cases[] = {
		{ 512, 4, 0, 0 },       { 513, 4, 0, -EINVAL }, { 4, 512, 0, 0 },
		{ 4, 513, 0, -EINVAL }, { 4, 4, 512, 0 },       { 4, 4, 513, -EINVAL },
	};
	for (const auto &c : cases) {
		make_sum(&sums[0], "kt-sum-big");
		sums[0].descsize = c.descsize;
		sums[0].digestsize = c.digestsize;
		sums[0].statesize = c.statesize;
		// With this mask the output at out + 1 is misaligned, so the digest cannot simply be
		// written in place.
		sums[0].base.cra_alignmask = 3;
		KT_EXPECT_EQ(crypto_register_shash(&sums[0]), c.want);
		if (c.want)
			continue;
		crypto_shash *tfm = crypto_alloc_shash("kt-sum-big", 0, 0);
		KT_ASSERT_FALSE(IS_ERR(tfm));
		SHASH_DESC_ON_STACK(desc, tfm);
		desc->tfm = tfm;
		desc->flags = 0;
		// One byte to misalign the digest, up to 512 for the digest and one guard byte behind it.
		alignas(4) static u8 out[514];
		memset(out, 0xee, sizeof(out));
		KT_EXPECT_EQ(crypto_shash_digest(desc, reinterpret_cast<const u8 *>("\1\2"), 2, out + 1), 0);
		KT_EXPECT_STREQ(tohex(out + 1, 4), "03000000");
		// The byte right after the digest must keep its filler. For a digest of 512 that is
		// out[513], the last of the array.
		KT_EXPECT_EQ(out[c.digestsize + 1], 0xee);
		crypto_free_shash(tfm);
		KT_EXPECT_EQ(crypto_unregister_shash(&sums[0]), 0);
	}
}
