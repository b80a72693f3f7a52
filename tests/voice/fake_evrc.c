/* A stand-in for a site's EVRC library: records what it was asked to do so the
 * loader can be tested without a real codec. Built with or without its encoder. */
#include <string.h>

int fake_decoder_resets = 0;
int fake_encoder_resets = 0;

void InitDecoder(void) {
    ++fake_decoder_resets;
}

/* Writes the slot's first payload byte into every sample. */
int evrc_decode(unsigned char* src, short* dst) {
    for (int i = 0; i < 160; ++i) {
        dst[i] = (short)src[1];
    }
    return 0;
}

#ifndef FAKE_NO_ENCODER
void InitEncoder(void) {
    ++fake_encoder_resets;
}

/* Writes the first sample's low byte into every payload byte. */
int evrc_encode(unsigned char* dst, short* src) {
    memset(dst, src[0] & 0xFF, 10);
    return 0;
}
#endif

#ifdef FAKE_HALF_ENCODER
void InitEncoder(void) {}
#endif
