// libFuzzer entry: a repeater reply broadcast (first byte the type, the rest
// the message text as UTF-8) through the reply parser.
#include "repeater/RepeaterCommands.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    vantrel::BroadcastInfo b;
    b.type = 20u + data[0] % 10u;
    b.message = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                  static_cast<qsizetype>(size - 1));
    for (auto pending :
         {vantrel::RepeaterCommand::QueryChannel, vantrel::RepeaterCommand::SetChannel}) {
        (void)vantrel::readRepeaterReply(b, pending);
    }
    (void)vantrel::checkChannelToSet(b.message.section(QLatin1Char('|'), 0, 0),
                                     b.message.section(QLatin1Char('|'), 1, 1));
    return 0;
}
