// The codec that ships with the console: FFmpeg's EVRC decoder and, when one is
// linked in, our own half-rate encoder.
#pragma once

#include "voice/codec/SpeechCodec.h"

#include <functional>
#include <string>

namespace vantrel {

class BuiltinCodec final : public SpeechCodec {
public:
    using EncoderFactory = std::function<std::unique_ptr<SpeechEncoder>()>;

    explicit BuiltinCodec(EncoderFactory encoders = {}) : encoders_(std::move(encoders)) {}
    std::string name() const override { return "built-in"; }
    std::unique_ptr<SpeechDecoder> makeDecoder() override;
    std::unique_ptr<SpeechEncoder> makeEncoder() override;

private:
    EncoderFactory encoders_;
};

// The built-in codec with our own encoder.
std::unique_ptr<SpeechCodec> makeBuiltinCodec();

// The external library named by the configuration when there is one, else the
// built-in codec. Null with a reason in error when the named library is unusable.
std::unique_ptr<SpeechCodec> openSpeechCodec(const std::string& externalLibrary,
                                             std::string& error);

// The same for a console that must keep running: when the named library is
// unusable the built-in codec is used and fallbackReason says why.
std::unique_ptr<SpeechCodec> openSpeechCodecOrBuiltin(const std::string& externalLibrary,
                                                      std::string& fallbackReason);

} // namespace vantrel
