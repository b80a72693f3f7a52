/*
 * Chooses the speech codec. An empty library path gives the built-in codec, whose decoder comes
 * from libavcodec and whose encoder comes from the supplied factory. A named library is loaded
 * through ExternalCodec, with an optional fallback to the built-in codec.
 */
#include "voice/codec/BuiltinCodec.h"

#include "voice/codec/BuiltinEncoder.h"
#include "voice/codec/ExternalCodec.h"
#include "voice/codec/FfmpegEvrcDecoder.h"

namespace vantrel {

std::unique_ptr<SpeechDecoder> BuiltinCodec::makeDecoder() {
    auto decoder = std::make_unique<FfmpegEvrcDecoder>();
    // Null when libavcodec has no EVRC decoder or could not open one.
    if (!decoder->valid()) {
        return nullptr;
    }
    return decoder;
}

std::unique_ptr<SpeechEncoder> BuiltinCodec::makeEncoder() {
    // Null when no factory was given.
    return encoders_ ? encoders_() : nullptr;
}

std::unique_ptr<SpeechCodec> makeBuiltinCodec() {
    return std::make_unique<BuiltinCodec>(&makeBuiltinEncoder);
}

std::unique_ptr<SpeechCodec> openSpeechCodec(const std::string& externalLibrary,
                                             std::string& error) {
    if (!externalLibrary.empty()) {
        return ExternalCodec::load(externalLibrary, error);
    }
    return makeBuiltinCodec();
}

std::unique_ptr<SpeechCodec> openSpeechCodecOrBuiltin(const std::string& externalLibrary,
                                                      std::string& fallbackReason) {
    std::string error;
    if (auto codec = openSpeechCodec(externalLibrary, error)) {
        return codec;
    }
    // An empty path never fails, so this is reached only for a named library that could not be
    // used.
    fallbackReason = externalLibrary + ": " + error + "; the built-in codec is used";
    return makeBuiltinCodec();
}

} // namespace vantrel
