// Any datagram: the parser must stay inside it, and what it takes must rebuild to
// the same payload bytes.
#include "voice/transport/VoicePacket.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantrel::VoicePacketHeader header;
    std::vector<vantrel::FrameSlot> slots;
    const auto status = vantrel::parseVoicePacket({data, size}, header, slots);
    if (slots.size() > vantrel::kVoiceMaxFrames) {
        std::abort();
    }
    if (status == vantrel::VoiceParseStatus::Complete || !slots.empty()) {
        const auto rebuilt = vantrel::buildVoicePacket(header.sequence, header.senderId, slots);
        std::vector<vantrel::FrameSlot> again;
        vantrel::VoicePacketHeader h2;
        if (vantrel::parseVoicePacket(rebuilt, h2, again) != vantrel::VoiceParseStatus::Complete ||
            again != slots) {
            std::abort();
        }
    }
    return 0;
}
