/* Recognising the compression of a start-up archive by its magic bytes. */
#include <qarno/decompress.h>
#include <qarno/init.h>

namespace {

// Matches the first two input bytes against a table of formats. A null decompressor marks a format
// that is recognised by name but not unpacked; the null name ends the search.
struct compress_format {
	u8 magic[2];
	const char *name;
	decompress_fn *decompressor;
};

const compress_format compressed_formats[] __initconst = {
	{ { 0x1f, 0x8b }, "gzip", gunzip },
	{ { 0x1f, 0x9e }, "gzip", gunzip },
	{ { 0x42, 0x5a }, "bzip2", nullptr },
	{ { 0x5d, 0x00 }, "lzma", nullptr },
	{ { 0xfd, 0x37 }, "xz", unxz },
	{ { 0x89, 0x4c }, "lzo", nullptr },
	{ { 0, 0 }, nullptr, nullptr },
};

} // namespace

decompress_fn *__init decompress_method(const u8 *in, long len, const char **name)
{
	if (len < 2)
		return nullptr;
	const compress_format *cf = compressed_formats;
	for (; cf->name; cf++)
		if (cf->magic[0] == in[0] && cf->magic[1] == in[1])
			break;
	// With no match cf rests on the last entry, so both name and result are null; input under two
	// bytes leaves *name untouched.
	if (name)
		*name = cf->name;
	return cf->decompressor;
}

// Takes the place of an absent fill callback and makes exhausted input a read error.
long __init nofill(void *, unsigned long)
{
	return -1;
}
