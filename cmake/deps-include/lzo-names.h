/* The kernel keeps the names lzo1x_1_compress and lzo1x_decompress_safe for
 * its own entry points (with the kernel's types, lib/lzo.cpp); the library's
 * functions of those names are renamed apart, here, for the library's sources
 * and for the glue that calls them. */
#define lzo1x_1_compress lzo_lib_1x_1_compress
#define lzo1x_decompress_safe lzo_lib_1x_decompress_safe
