/*
 * Tests the translated message table: text(id, language) for each MessageId below kMessageCount in
 * each of the four languages, the mapping between languages and code strings, the messages that
 * fall back to English, and the product title per language. conversions lists the printf-style
 * conversions of a template, so every translation can be checked against the English text.
 */
#include "app/Messages.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// The four languages in the order of their codes 0 to 3, as LanguageCodes checks.
constexpr Language kLanguages[] = {Language::SimplifiedChinese, Language::English,
                                   Language::Turkish, Language::TraditionalChinese};

// The printf conversions of a template, in order.
QStringList conversions(const QString& s) {
    // Flags, width and precision are part of one match, and "%%" counts as its own: "%-5.2f%%"
    // yields two entries. Order counts, so swapped %s and %d do not match.
    static const QRegularExpression re(QStringLiteral("%[-+ #0]*[0-9]*(\\.[0-9]+)?[a-zA-Z%]"));
    QStringList out;
    for (auto it = re.globalMatch(s); it.hasNext();) {
        out << it.next().captured();
    }
    return out;
}

// A wrong or missing conversion in one language would misformat or crash only
// in that language.
TEST(Messages, EveryLanguageHasATextWithTheSameConversions) {
    // Walks every id by casting 0 to kMessageCount - 1, which assumes MessageId values are
    // contiguous from 0.
    for (int i = 0; i < kMessageCount; ++i) {
        const auto id = static_cast<MessageId>(i);
        const QString english = text(id, Language::English);
        ASSERT_FALSE(english.isEmpty()) << messageName(id);
        for (Language l : kLanguages) {
            const QString t = text(id, l);
            EXPECT_FALSE(t.isEmpty()) << messageName(id);
            EXPECT_EQ(conversions(t), conversions(english))
                << messageName(id) << " in language " << static_cast<int>(l);
        }
    }
    // The connection status line is read at a glance: it speaks every language
    // of its own, Turkish too.
    for (MessageId id : {MessageId::StatusServerDisconnected, MessageId::StatusReconnected}) {
        for (Language l : kLanguages) {
            if (l != Language::English) {
                EXPECT_NE(text(id, l), text(id, Language::English))
                    << messageName(id) << " in language " << static_cast<int>(l);
            }
        }
    }
}

// Only the exact strings "0" to "3" pick a language; "4", an empty string and " 1" with a blank
// all give SimplifiedChinese. languageCode and languageFromCode must round-trip for all four.
TEST(Messages, LanguageCodes) {
    struct Case {
        const char* code;
        Language expected;
    };
    const Case cases[] = {
        {"0", Language::SimplifiedChinese},
        {"1", Language::English},
        {"2", Language::Turkish},
        {"3", Language::TraditionalChinese},
        {"4", Language::SimplifiedChinese},
        {"", Language::SimplifiedChinese},
        {" 1", Language::SimplifiedChinese},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(languageFromCode(QString::fromLatin1(c.code)), c.expected) << c.code;
    }
    for (Language l : kLanguages) {
        EXPECT_EQ(languageFromCode(languageCode(l)), l);
    }
}

TEST(Messages, FallbacksToEnglish) {
    struct Case {
        MessageId id;
        Language language;
    };
    // The "numeric" messages show English under Turkish; a few start-up
    // messages exist only in English; the alarm captions are English under
    // Turkish.
    const Case english[] = {
        {MessageId::NoRecIntervalNotNumeric, Language::Turkish},
        {MessageId::LoginIntervalNotNumeric, Language::Turkish},
        {MessageId::CreateMutexError, Language::SimplifiedChinese},
        {MessageId::RegistryWriteFailed, Language::TraditionalChinese},
        {MessageId::SosAlarmCaption, Language::Turkish},
        {MessageId::ManDownAlarmCaption, Language::Turkish},
    };
    for (const Case& c : english) {
        EXPECT_EQ(text(c.id, c.language), text(c.id, Language::English)) << messageName(c.id);
    }

    EXPECT_NE(text(MessageId::StatusServerDisconnected, Language::SimplifiedChinese),
              text(MessageId::StatusServerDisconnected, Language::English));
    EXPECT_NE(text(MessageId::NoRecIntervalNotNumeric, Language::TraditionalChinese),
              text(MessageId::NoRecIntervalNotNumeric, Language::SimplifiedChinese));
    // text also takes a code string; the unknown code "9" is expected to give the
    // SimplifiedChinese label.
    EXPECT_EQ(text(MessageId::SpeakerLabel, QStringLiteral("9")), QStringLiteral("讲话用户："));
}

TEST(Messages, ProductTitlesDifferPerLanguage) {
    QStringList titles;
    for (Language l : kLanguages) {
        titles << text(MessageId::ProductTitle, l);
    }
    // Four titles remain only if no two languages share one.
    titles.removeDuplicates();
    EXPECT_EQ(titles.size(), 4);
}

} // namespace
