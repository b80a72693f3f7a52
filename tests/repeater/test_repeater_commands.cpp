// Repeater replies as they come off the network, including hostile ones.
#include "repeater/RepeaterCommands.h"

#include <gtest/gtest.h>

#include <climits>

using namespace vantrel;

namespace {
// Wraps a broadcast type and text into the record that `readRepeaterReply` reads.
BroadcastInfo reply(quint32 type, const QString& text) {
    BroadcastInfo b;
    b.type = type;
    b.message = text;
    return b;
}
} // namespace

// As the cases show, the part after the second '|' is read: a "+csch:" head up to the colon is
// dropped, then "channel,total" follows. A part that is missing or not a number gives 0, and an
// oversized number gives INT_MAX.
TEST(RepeaterReply, ChannelRepliesTable) {
    struct Case {
        QString text;
        std::optional<int> channel, total;
    } cases[] = {
        {"2012|1001|+csch:3,16", 3, 16},
        {"2012|1001|+csch:3", 3, 0},                     // no total
        {"2012|1001|3,16", 3, 16},                       // no colon: the whole rest
        {"2012|1001|", 0, 0},                            // empty rest
        {"2012|1001|+csch:x,y", 0, 0},                   // not numbers
        {"2012|1001|+csch:99999999999,-4", INT_MAX, -4}, // saturates, no overflow
        {"||+csch:1,2", 1, 2},                           // empty ids still have both separators
    };
    for (const Case& c : cases) {
        const auto r = readRepeaterReply(reply(21, c.text), RepeaterCommand::QueryChannel);
        ASSERT_TRUE(r.has_value()) << c.text.toStdString();
        EXPECT_EQ(r->channel, c.channel) << c.text.toStdString();
        EXPECT_EQ(r->total, c.total) << c.text.toStdString();
        EXPECT_EQ(r->status, MessageId::RepeaterQueryOk);
    }
}

// Each reply is rejected, either because it has fewer than two '|' separators or because its type
// is not 21, the type the table test accepts.
TEST(RepeaterReply, IgnoredReplies) {
    const std::pair<quint32, const char*> ignored[] = {
        {21, ""},
        {21, "2012"},
        {21, "2012|+csch:1,2"},
        {23, "2012|1001|+csch:1,2"},
        {16, "2012|1001|x"},
        {0, "||"},
    };
    for (const auto& [type, text] : ignored) {
        EXPECT_FALSE(readRepeaterReply(reply(type, text), RepeaterCommand::QueryChannel))
            << type << " " << text;
    }
}

// The accepted range is 1 to total inclusive, so 16 of 16 passes and 17 is refused. An empty
// current value is checked before an empty total. Every refusal leaves `channel` at 0.
TEST(RepeaterChannel, CheckBeforeSetTable) {
    struct Case {
        QString current, total;
        std::optional<MessageId> refusal;
        int channel;
    } cases[] = {
        {"", "16", MessageId::RepeaterChannelEmpty, 0},
        {"3", "", MessageId::RepeaterTotalEmpty, 0},
        {"0", "16", MessageId::RepeaterChannelZero, 0},
        {"-2", "16", MessageId::RepeaterChannelZero, 0},
        {"17", "16", MessageId::RepeaterChannelTooBig, 0},
        {"16", "16", std::nullopt, 16},
        {"1", "16", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        const ChannelCheck check = checkChannelToSet(c.current, c.total);
        EXPECT_EQ(check.refusal, c.refusal) << c.current.toStdString();
        EXPECT_EQ(check.channel, c.channel) << c.current.toStdString();
    }
}
