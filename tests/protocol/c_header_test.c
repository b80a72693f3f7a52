/* The public header used from plain C11: builds one frame through the shared
 * library and checks it byte for byte. */
#include <tesslar/tesslar.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    static const unsigned char expected[] = {0x00, 0x00, 0x00, 0x07, 0x02, 0x08,
                                             0x01, 0x19, 0x3C, 0x07, 0xED};
    unsigned char out[TESSLAR_MAX_FIXED_FRAME];
    int32_t n = proto_make_query_group_packet(out);
    if (n != (int32_t)sizeof expected || memcmp(out, expected, sizeof expected) != 0) {
        fprintf(stderr, "group query frame differs (size %d)\n", (int)n);
        return 1;
    }
    if (VRN_CRC(out, (uint32_t)(n - TESSLAR_CHECKSUM_SIZE)) != 0x193C07EDu) {
        fprintf(stderr, "checksum differs\n");
        return 1;
    }
    return 0;
}
