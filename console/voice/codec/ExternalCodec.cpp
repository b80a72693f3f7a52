/*
 * Loads a site-supplied EVRC library with dlopen and resolves its four entry points into function
 * pointers. Decoders and encoders made here keep a reference to the ExternalCodec, so they must
 * not outlive it. Every call into the library, from any of them, takes the one shared mutex.
 */
#include "voice/codec/ExternalCodec.h"

#include <dlfcn.h>

#include <algorithm>

namespace vantrel {

class ExternalDecoder final : public SpeechDecoder {
public:
    explicit ExternalDecoder(const ExternalCodec& lib) : lib_(lib) {}
    void reset() override {
        std::lock_guard guard(*lib_.lock_);
        lib_.initDecoder_();
    }
    bool decode(const FrameSlot& slot, std::int16_t* pcm160) override {
        // The output is zeroed first, so every refused slot yields silence.
        std::fill_n(pcm160, kPcmSamplesPerFrame, std::int16_t{0});
        // Only rate bytes for half and full rate reach the library.
        if (slot[0] != kEvrcRateHalf && slot[0] != kEvrcRateFull) {
            return false;
        }
        // The library takes non-const pointers; give it copies it may scribble on.
        FrameSlot in = slot;
        short out[kPcmSamplesPerFrame] = {};
        {
            // One mutex for all decoders and encoders of this library, since the library keeps a
            // single state.
            std::lock_guard guard(*lib_.lock_);
            lib_.decode_(in.data(), out);
        }
        std::copy_n(out, kPcmSamplesPerFrame, pcm160);
        return true;
    }

private:
    const ExternalCodec& lib_;
};

class ExternalEncoder final : public SpeechEncoder {
public:
    explicit ExternalEncoder(const ExternalCodec& lib) : lib_(lib) {}
    void reset() override {
        std::lock_guard guard(*lib_.lock_);
        lib_.initEncoder_();
    }
    bool encode(const std::int16_t* pcm160, std::uint8_t* payload10) override {
        short in[kPcmSamplesPerFrame];
        std::copy_n(pcm160, kPcmSamplesPerFrame, in);
        // Room for a full-rate frame, in case the library writes more than it should.
        unsigned char out[kFrameSlotSize] = {};
        {
            std::lock_guard guard(*lib_.lock_);
            lib_.encode_(out, in);
        }
        // Only the 10-byte half-rate payload is passed on, whatever the library wrote beyond it.
        std::copy_n(out, kEvrcHalfPayload, payload10);
        return true;
    }

private:
    const ExternalCodec& lib_;
};

std::unique_ptr<ExternalCodec> ExternalCodec::load(const std::string& path, std::string& error) {
    // RTLD_NOW makes unresolved symbols fail here rather than at first call; RTLD_LOCAL keeps the
    // library's symbols out of the global namespace.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load codec library " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    // The constructor is private, hence new instead of make_unique.
    std::unique_ptr<ExternalCodec> lib(new ExternalCodec);
    lib->handle_ = handle;
    lib->path_ = path;
    auto find = [&](const char* symbol) { return dlsym(handle, symbol); };
    lib->initDecoder_ = reinterpret_cast<InitFn>(find("InitDecoder"));
    lib->decode_ = reinterpret_cast<DecodeFn>(find("evrc_decode"));
    lib->initEncoder_ = reinterpret_cast<InitFn>(find("InitEncoder"));
    lib->encode_ = reinterpret_cast<EncodeFn>(find("evrc_encode"));

    const char* missing = nullptr;
    if (!lib->initDecoder_) {
        missing = "InitDecoder";
    } else if (!lib->decode_) {
        missing = "evrc_decode";
    } else if (!lib->initEncoder_ != !lib->encode_) {
        missing = lib->initEncoder_ ? "evrc_encode" : "InitEncoder";
    }
    if (missing) {
        error = "codec library " + path + " lacks the symbol " + missing;
        // handle_ is already set, so the destructor closes it.
        return nullptr; // the destructor closes the handle
    }
    return lib;
}

ExternalCodec::~ExternalCodec() {
    if (handle_) {
        dlclose(handle_);
    }
}

std::unique_ptr<SpeechDecoder> ExternalCodec::makeDecoder() {
    return std::make_unique<ExternalDecoder>(*this);
}

std::unique_ptr<SpeechEncoder> ExternalCodec::makeEncoder() {
    // Null when the library has no encoder pair, which refuses talking.
    if (!encode_) {
        return nullptr;
    }
    return std::make_unique<ExternalEncoder>(*this);
}

} // namespace vantrel
