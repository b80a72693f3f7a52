/*
 * Applies the settings' font size and dark theme to the whole application. On its first call
 * applyDeskAppearance stores the system's font, palette and style in a function-local static, and
 * every call starts again from that stored look. The font takes the settings' size only when it
 * lies in the offered range. The dark theme switches to Fusion with the night palette, and the
 * light path brings back the stored style and palette.
 */
#include "views/DeskAppearance.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <optional>

namespace vantrel {
namespace {

// The system's look as first seen, the base that every later call rebuilds from.
struct SystemLook {
    QFont font;
    QPalette palette;
    QString style;
};

// Dark greys with light text; the highlight stays blue so a selection reads
// at night as it does by day.
QPalette nightPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xe0, 0xe0, 0xe0);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x64, 0xb5, 0xf6));
    p.setColor(QPalette::Highlight, QColor(0x1e, 0x63, 0xb4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    const QColor disabled(0x80, 0x80, 0x80);
    // Disabled text in these three roles is a mid grey, so greyed-out controls stand apart from
    // the light enabled text.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

} // namespace

void applyDeskAppearance(const SettingsValues& values) {
    // Filled on the first call only, before this function has changed anything, so later calls
    // restore the real system look and not one applied here.
    static std::optional<SystemLook> system;
    if (!system) {
        system = SystemLook{QApplication::font(), QApplication::palette(),
                            QApplication::style()->name()};
    }
    // Each call starts from the system font, so a size of 0, or one outside 8 to 32 such as 40,
    // gives the system's size and not the last applied one.
    QFont font = system->font;
    if (values.fontSize_pt >= kMinFontSize_pt && values.fontSize_pt <= kMaxFontSize_pt) {
        font.setPointSize(values.fontSize_pt);
    }
    QApplication::setFont(font);
    if (values.darkTheme) {
        // The platform styles may ignore a palette; Fusion draws with it.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(nightPalette());
    } else {
        // The style is replaced only when it differs, for example after the dark theme switched to
        // Fusion.
        if (QApplication::style()->name() != system->style) {
            QApplication::setStyle(QStyleFactory::create(system->style));
        }
        QApplication::setPalette(system->palette);
    }
}

} // namespace vantrel
