// An EVRC library supplied by the site, loaded at run time by file name. It
// exports InitDecoder, InitEncoder, evrc_encode(dst, src) and evrc_decode(src, dst)
// with one encoder and one decoder state for the whole process: every decoder
// and encoder made here shares that state, serialised by one lock.
#pragma once

#include "voice/codec/SpeechCodec.h"

#include <memory>
#include <mutex>
#include <string>

namespace vantrel {

class ExternalCodec final : public SpeechCodec {
public:
    // Loads the library. The decoder pair (InitDecoder, evrc_decode) is
    // required; the encoder pair is optional but must be complete. On failure
    // returns null and says why in error.
    static std::unique_ptr<ExternalCodec> load(const std::string& path, std::string& error);
    ~ExternalCodec() override;

    std::string name() const override { return path_; }
    std::unique_ptr<SpeechDecoder> makeDecoder() override;
    std::unique_ptr<SpeechEncoder> makeEncoder() override;
    bool canEncode() const { return encode_ != nullptr; }

private:
    ExternalCodec() = default;

    using InitFn = void (*)();
    using EncodeFn = int (*)(unsigned char* dst, short* src);
    using DecodeFn = int (*)(unsigned char* src, short* dst);

    void* handle_ = nullptr;
    std::string path_;
    InitFn initDecoder_ = nullptr;
    InitFn initEncoder_ = nullptr;
    EncodeFn encode_ = nullptr;
    DecodeFn decode_ = nullptr;
    std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();

    friend class ExternalDecoder;
    friend class ExternalEncoder;
};

} // namespace vantrel
