/*
 * The generic token framing of GSS mechanisms: tag 0x60, a DER length of
 * the rest, the mechanism's OID as a DER object identifier, then the
 * mechanism's body. The checker reads tokens from the peer: every length
 * is checked against the bytes that remain before it is used.
 */
#include <net/sunrpc/gss_api.h>
#include <qarno/string.h>

/* Bytes of the DER length of length. */
static int der_length_size(unsigned int length)
{
	if (length < (1u << 7))
		return 1;
	if (length < (1u << 8))
		return 2;
	if (length < (1u << 16))
		return 3;
	if (length < (1u << 24))
		return 4;
	return 5;
}

static void der_write_length(unsigned char **buf, unsigned int length)
{
	int size = der_length_size(length);
	if (size == 1) {
		*(*buf)++ = (unsigned char)length;
		return;
	}
	*(*buf)++ = (unsigned char)(0x80 | (size - 1));
	while (--size)
		*(*buf)++ = (unsigned char)(length >> (size - 1) * 8);
}

/* The length at *buf, or -1 when it is malformed or its bytes are not all there; *left counts down. */
static int der_read_length(unsigned char **buf, int *left)
{
	if (*left < 1)
		return -1;
	unsigned char first = *(*buf)++;
	(*left)--;
	if (!(first & 0x80))
		return first;
	int nbytes = first & 0x7f;
	if (nbytes < 1 || nbytes > 4 || nbytes > *left)
		return -1;
	u32 value = 0;
	while (nbytes--) {
		value = value << 8 | *(*buf)++;
		(*left)--;
	}
	return value > 0x7fffffffu ? -1 : (int)value;
}

int g_token_size(const xdr_netobj *mech, unsigned int body_size)
{
	body_size += 2 + mech->len;
	return 1 + der_length_size(body_size) + body_size;
}

void g_make_token_header(const xdr_netobj *mech, int body_size, unsigned char **buf)
{
	*(*buf)++ = 0x60;
	der_write_length(buf, 2 + mech->len + body_size);
	*(*buf)++ = 0x06;
	*(*buf)++ = (unsigned char)mech->len;
	memcpy(*buf, mech->data, mech->len);
	*buf += mech->len;
}

u32 g_verify_token_header(const xdr_netobj *mech, int *body_size, unsigned char **buf_in, int toksize)
{
	unsigned char *buf = *buf_in;
	if (toksize < 1 || *buf++ != 0x60)
		return G_BAD_TOK_HEADER;
	toksize--;
	int seqsize = der_read_length(&buf, &toksize);
	if (seqsize < 0 || seqsize != toksize)
		return G_BAD_TOK_HEADER;
	if (toksize < 2 || *buf++ != 0x06)
		return G_BAD_TOK_HEADER;
	unsigned int oid_len = *buf++;
	toksize -= 2;
	if ((int)oid_len > toksize)
		return G_BAD_TOK_HEADER;
	bool same = oid_len == mech->len && memcmp(buf, mech->data, oid_len) == 0;
	buf += oid_len;
	toksize -= oid_len;
	/* A bad header outranks a wrong mechanism: the two-byte token identifier must be there. */
	if (toksize < 2)
		return G_BAD_TOK_HEADER;
	if (!same)
		return G_WRONG_MECH;
	*buf_in = buf;
	*body_size = toksize - 2;
	return 0;
}
