// Our own EVRC half-rate encoder behind the codec layer's encoder interface.
#pragma once

#include "voice/codec/SpeechCodec.h"

namespace vantrel {

std::unique_ptr<SpeechEncoder> makeBuiltinEncoder();

} // namespace vantrel
