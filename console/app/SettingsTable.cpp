/*
 * Converts between the text of Corvane.ini and the typed fields of SettingsValues. Each key's
 * SettingField holds a member pointer whose type picks the conversion, so settingText and
 * assignSetting serve every key without naming one. defaultSettingsValues fills the Fallback rows
 * of kStartUpKeys. The period methods raise the stored numbers to the dialog's entry minimum
 * before turning them into milliseconds.
 */
#include "app/SettingsTable.h"

#include "app/Settings.h"

#include <algorithm>
#include <climits>

namespace vantrel {
namespace {

// Multiplies in 64 bits so a large count cannot overflow, then holds the product to 1..INT_MAX for
// a timer; e.g. 40000 min × 60000 = 2 400 000 000 ms, clamped to 2 147 483 647.
int periodMs(qint64 amount, qint64 unit_ms) {
    return static_cast<int>(std::clamp<qint64>(amount * unit_ms, 1, INT_MAX));
}

// Merges the lambdas below into one visitor, so std::visit picks the overload by the
// member-pointer type held in the key's field.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace

bool isFlagOn(QStringView flag) {
    return flag == u"1";
}
QString flagText(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Only the exact texts "1" to "4" pick a map; " 1", "01", "" and "0" all give Baidu.
MapFamily mapFamilyFromText(QStringView text) {
    if (text == u"1") {
        return MapFamily::GoogleChina;
    }
    if (text == u"2") {
        return MapFamily::Google;
    }
    if (text == u"3") {
        return MapFamily::AutoNavi;
    }
    if (text == u"4") {
        return MapFamily::Bing;
    }
    return MapFamily::Baidu;
}

QString mapTypeText(MapFamily family) {
    switch (family) {
    case MapFamily::GoogleChina:
    case MapFamily::Google:
    case MapFamily::AutoNavi:
    case MapFamily::Bing:
        // Writes the enumerator's underlying number; mapFamilyFromText gets the same family back
        // only when that number is 1 to 4.
        return QString::number(static_cast<int>(family));
    case MapFamily::Baidu:
        break;
    }
    return QStringLiteral("0"); // any other value is the Baidu map too
}

QString settingText(const SettingsValues& values, const SettingKey& key) {
    // A monostate field has nothing to write and gives an empty text.
    return std::visit(Overloaded{
                          [](std::monostate) { return QString(); },
                          [&](bool SettingsValues::*f) { return flagText(values.*f); },
                          [&](int SettingsValues::*f) { return QString::number(values.*f); },
                          [&](QString SettingsValues::*f) { return values.*f; },
                          [&](Language SettingsValues::*f) { return languageCode(values.*f); },
                          [&](RecordFormat SettingsValues::*f) {
                              // RecordType is stored as a flag: "1" for Evr and "0" for Wav, the
                              // pair that assignSetting reads back.
                              return flagText(values.*f == RecordFormat::Evr);
                          },
                          [&](MapFamily SettingsValues::*f) { return mapTypeText(values.*f); },
                      },
                      key.field);
}

void assignSetting(SettingsValues& values, const SettingKey& key, const QString& text) {
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [&](bool SettingsValues::*f) { values.*f = isFlagOn(text); },
                   [&](int SettingsValues::*f) { values.*f = leadingInt(text); },
                   [&](QString SettingsValues::*f) { values.*f = text; },
                   [&](Language SettingsValues::*f) { values.*f = languageFromCode(text); },
                   [&](RecordFormat SettingsValues::*f) {
                       values.*f = isFlagOn(text) ? RecordFormat::Evr : RecordFormat::Wav;
                   },
                   [&](MapFamily SettingsValues::*f) { values.*f = mapFamilyFromText(text); },
               },
               key.field);
}

SettingsValues defaultSettingsValues() {
    SettingsValues values;
    // Only Fallback rows are assigned; the Title, MapType, Device and Plain keys keep the
    // value-initialised members of SettingsValues.
    for (const SettingKey* key : kStartUpKeys) {
        if (key->rule == SettingKey::Rule::Fallback) {
            assignSetting(values, *key, key->fallback());
        }
    }
    return values;
}

int SettingsValues::noRecPeriod_ms() const {
    // A stored number below the entry minimum is raised to it first, so a file holding 0 still
    // gives a timer of the shortest period the dialog accepts.
    return periodMs(std::max(noRecInterval_min, limits::NoRecIntervalEntry_min.min), 60 * 1000);
}

int SettingsValues::refreshGroupPeriod_ms() const {
    return periodMs(std::max(refreshGroupInterval_s, limits::RefreshGroupIntervalEntry_s.min),
                    1000);
}

} // namespace vantrel
