// The window texts in every language: none missing, and templates that take
// the same arguments in every language (a mismatch would misformat or crash).
#include "controls/UiTexts.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vantrel;

TEST(UiTexts, EveryTextInEveryLanguageWithTheSameConversions) {
    const QRegularExpression conversion(QStringLiteral("%[-+ #0-9.]*[a-zA-Z%]"));
    auto conversions = [&](const QString& t) {
        QStringList out;
        for (auto it = conversion.globalMatch(t); it.hasNext();) {
            out << it.next().captured();
        }
        return out;
    };
    for (int i = 0; i < kUiTextCount; ++i) {
        const auto id = static_cast<UiText>(i);
        const QString english = uiText(id, Language::English);
        ASSERT_FALSE(english.isEmpty()) << i;
        for (Language l :
             {Language::SimplifiedChinese, Language::Turkish, Language::TraditionalChinese}) {
            const QString t = uiText(id, l);
            EXPECT_FALSE(t.isEmpty()) << i;
            EXPECT_EQ(conversions(t), conversions(english)) << i << " " << t.toStdString();
        }
    }
}
