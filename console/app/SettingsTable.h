// The keys of Corvane.ini, one row each: the section a key lives in, what it
// holds when missing or out of range, the limits of a number, and the typed
// field of SettingsValues it fills. The loader, the writers and the dialogs
// take every key from here; nothing else spells a key.
#pragma once

#include "app/Messages.h"
#include "app/SettingTypes.h"
#include "engine/ConfigLimits.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>
#include <variant>

namespace vantrel {

// The values that the loader, the storage set-up and the dialogs keep in memory.
struct SettingsValues {
    QString title;
    bool onlyLocateOnline{};
    bool onlyLocateCurDay{};
    bool saveVideo{};
    bool openRecord{};
    bool exportRecordOne{};
    bool writeLog{};
    bool noRecRebootPro{};
    bool oneAlarmOutsideFence{};
    RecordFormat recordFormat{};
    Language language{};
    MapFamily mapType{};
    int noRecInterval_min{};
    int refreshGroupInterval_s{};
    int autoDelRecInterval_days{};
    int paraIsolatedPoint{};
    int timeZone_h{};
    QString videoDevice;
    QString videoSpeaker;
    QString videoMicrophone;
    QString recordPath;
    QString videoPath;
    // The desk's look: the font size in points (0: the system's), the dark
    // theme for night shifts, and where the main window was left (Qt's saved
    // geometry in Base64; empty: never closed yet, so it opens maximised).
    int fontSize_pt{};
    bool darkTheme{};
    QString windowGeometry;

    // Incidents: read as they are, never written back; a missing or
    // non-positive number means the default.
    int incidentEscalation_s{};
    int evidenceBefore_s{};
    int evidenceAfter_s{};
    QString incidentJournal; // empty: the SQLite file in the account's data folder

    int incidentEscalationPeriod_s() const {
        return incidentEscalation_s > 0 ? incidentEscalation_s : 60;
    }
    int evidenceBeforeAlarm_s() const { return evidenceBefore_s > 0 ? evidenceBefore_s : 300; }
    int evidenceAfterAlarm_s() const { return evidenceAfter_s > 0 ? evidenceAfter_s : 300; }

    QString mapTiles; // a folder of z/x/y tiles or an MBTiles file; empty: online

    // Timer periods: at least the shortest that the settings dialog accepts
    // (the file may hold any number), at most what a timer takes.
    int noRecPeriod_ms() const;
    int refreshGroupPeriod_ms() const;
    // The group refresh period in whole seconds, as the engine takes it.
    int refreshGroupPeriod_s() const { return refreshGroupPeriod_ms() / 1000; }
};

// The device names that the video library reports (the first five of each kind
// count).
struct VideoDeviceLists {
    QStringList cameras;
    QStringList recorders;
    QStringList players;
};

// The field of SettingsValues a key fills, by type; none for the keys that
// only the login dialog reads.
using SettingField = std::variant<std::monostate, bool SettingsValues::*, int SettingsValues::*,
                                  QString SettingsValues::*, Language SettingsValues::*,
                                  RecordFormat SettingsValues::*, MapFamily SettingsValues::*>;

// A number typed into a dialog: the range it must lie in and the message for
// each way it can fail. A bound without a message is not refused: the value
// outside it is replaced by the fallback.
struct NumberEntry {
    NumberLimits limits;
    MessageId notNumeric;
    std::optional<MessageId> tooSmall;
    std::optional<MessageId> tooBig;
};

struct SettingKey {
    enum class Rule {
        Plain,    // read as it is; never written back
        Fallback, // missing (or a number outside its limits): the fallback is written back
        Title,    // missing: the Simplified Chinese title; then it follows the language
        MapType,  // missing or "0": chosen by the language, and written back
        Device,   // missing: the last of the first five reported devices, written back
    };

    QStringView section;
    QStringView name;
    Rule rule = Rule::Plain;
    QStringView fallbackText = {};           // Fallback rule, a key that is not a number
    std::optional<NumberLimits> number = {}; // a number: the range kept and its fallback
    SettingField field = {};
    QStringList VideoDeviceLists::*devices = nullptr; // Device rule: the names on offer
    std::optional<NumberEntry> entry = {};            // typed into a dialog

    // What the Fallback rule writes.
    QString fallback() const {
        return number ? QString::number(number->fallback) : fallbackText.toString();
    }
};

namespace keys {

inline constexpr QStringView ProductInfo = u"ProductInfo";
inline constexpr QStringView UserInfo = u"UserInfo";
inline constexpr QStringView NetworkSetup = u"NetworkSetup";
inline constexpr QStringView Desk = u"Desk";
inline constexpr QStringView Incidents = u"Incidents";

// Row builders, one per kind of key.
using R = SettingKey::Rule;
using V = SettingsValues;
constexpr SettingKey flag(QStringView section, QStringView name, bool on, bool V::*field) {
    return {section, name, R::Fallback, on ? u"1" : u"0", std::nullopt, field};
}
constexpr SettingKey choice(QStringView section, QStringView name, QStringView fallback,
                            SettingField field) {
    return {section, name, R::Fallback, fallback, std::nullopt, field};
}
constexpr SettingKey number(QStringView section, QStringView name, NumberLimits limits,
                            SettingField field = {}, std::optional<NumberEntry> entry = {}) {
    return {section, name, R::Fallback, {}, limits, field, nullptr, entry};
}
constexpr SettingKey device(QStringView name, QString V::*field,
                            QStringList VideoDeviceLists::*devices) {
    return {ProductInfo, name, R::Device, {}, std::nullopt, field, devices};
}
constexpr SettingKey plain(QStringView section, QStringView name, SettingField field = {}) {
    return {section, name, R::Plain, {}, std::nullopt, field};
}

inline constexpr SettingKey TitleName{ProductInfo, u"TitleName", R::Title, {}, {}, &V::title};
inline constexpr SettingKey OnlyLocateOnline =
    flag(UserInfo, u"OnlyLocateOnline", false, &V::onlyLocateOnline);
inline constexpr SettingKey OnlyLocateCurDay =
    flag(UserInfo, u"OnlyLocateCurDay", false, &V::onlyLocateCurDay);
inline constexpr SettingKey SaveVideo = flag(ProductInfo, u"SaveVideo", false, &V::saveVideo);
inline constexpr SettingKey OpenRecord = flag(ProductInfo, u"OpenRecord", false, &V::openRecord);
inline constexpr SettingKey ExportRecordOne =
    flag(ProductInfo, u"ExportRecordOne", true, &V::exportRecordOne);
inline constexpr SettingKey RecordType = choice(ProductInfo, u"RecordType", u"1", &V::recordFormat);
inline constexpr SettingKey LanguageType = choice(ProductInfo, u"LanguageType", u"1", &V::language);
inline constexpr SettingKey MapType{ProductInfo, u"MapType", R::MapType, {}, {}, &V::mapType};
inline constexpr SettingKey WriteLog = flag(ProductInfo, u"WriteLog", false, &V::writeLog);
inline constexpr SettingKey NoRecRebootPro =
    flag(ProductInfo, u"NoRecRebootPro", false, &V::noRecRebootPro);
inline constexpr SettingKey NoRecInterval =
    number(ProductInfo, u"NoRecInterval", limits::NoRecInterval_min, &V::noRecInterval_min,
           NumberEntry{limits::NoRecIntervalEntry_min, MessageId::NoRecIntervalNotNumeric,
                       MessageId::NoRecIntervalTooSmall, std::nullopt});
inline constexpr SettingKey RefreshGroupInterval =
    number(ProductInfo, u"RefreshGroupInterval", limits::RefreshGroupInterval_s,
           &V::refreshGroupInterval_s,
           NumberEntry{limits::RefreshGroupIntervalEntry_s, MessageId::RefreshIntervalNotNumeric,
                       MessageId::RefreshIntervalTooSmall, std::nullopt});
inline constexpr SettingKey AutoDelRecInterval =
    number(ProductInfo, u"AutoDelRecInterval", limits::AutoDelRecInterval_days,
           &V::autoDelRecInterval_days,
           NumberEntry{limits::AutoDelRecIntervalEntry_days, MessageId::AutoDelIntervalNotNumeric,
                       MessageId::AutoDelIntervalTooSmall, MessageId::AutoDelIntervalTooBig});
inline constexpr SettingKey VideoDevice =
    device(u"VideoDevice", &V::videoDevice, &VideoDeviceLists::cameras);
inline constexpr SettingKey VideoSpeaker =
    device(u"VideoSpeaker", &V::videoSpeaker, &VideoDeviceLists::players);
inline constexpr SettingKey VideoMicrophone =
    device(u"VideoMicrophone", &V::videoMicrophone, &VideoDeviceLists::recorders);
inline constexpr SettingKey ParaIsolatedPoint =
    number(ProductInfo, u"ParaIsolatedPoint", limits::ParaIsolatedPoint, &V::paraIsolatedPoint);
inline constexpr SettingKey OneAlarmOutsideFence =
    flag(ProductInfo, u"OneAlarmOutsideFence", false, &V::oneAlarmOutsideFence);
inline constexpr SettingKey TimeZone =
    number(ProductInfo, u"TimeZone", limits::TimeZone_h, &V::timeZone_h);

// Written by the storage set-up after login, and by the general settings dialog.
inline constexpr SettingKey RecordPath = plain(ProductInfo, u"RecordPath", &V::recordPath);
inline constexpr SettingKey VideoPath = plain(ProductInfo, u"VideoPath", &V::videoPath);
// Map tiles kept on the machine, for a desk without internet; never written.
inline constexpr SettingKey MapTiles = plain(ProductInfo, u"MapTiles", &V::mapTiles);

// The desk's look, read as they are (missing: the system's font, the light
// theme, a maximised first window); the settings dialog writes the first two,
// the main window the third when it closes.
inline constexpr SettingKey FontSize = plain(Desk, u"FontSize", &V::fontSize_pt);
inline constexpr SettingKey DarkTheme = plain(Desk, u"DarkTheme", &V::darkTheme);
inline constexpr SettingKey WindowGeometry = plain(Desk, u"WindowGeometry", &V::windowGeometry);
// The incident journal: seconds before an unacknowledged alarm escalates, the
// span of the evidence around an alarm, and where the journal lives (a
// "postgresql://" URI shares it between the desks of a centre).
inline constexpr SettingKey EscalationPeriod =
    plain(Incidents, u"EscalationPeriod", &V::incidentEscalation_s);
inline constexpr SettingKey EvidenceBefore =
    plain(Incidents, u"EvidenceBefore", &V::evidenceBefore_s);
inline constexpr SettingKey EvidenceAfter = plain(Incidents, u"EvidenceAfter", &V::evidenceAfter_s);
inline constexpr SettingKey Journal = plain(Incidents, u"Journal", &V::incidentJournal);

// Read by the login dialog and the server settings dialog.
inline constexpr SettingKey UserID = plain(UserInfo, u"UserID");
inline constexpr SettingKey UserPass = plain(UserInfo, u"UserPass");
inline constexpr SettingKey SavePass = plain(UserInfo, u"SavePass");
inline constexpr SettingKey AutoLogin = plain(UserInfo, u"AutoLogin");
inline constexpr SettingKey IPaddr = plain(NetworkSetup, u"IPaddr");
inline constexpr SettingKey VideoIPaddr = plain(NetworkSetup, u"VideoIPaddr");
inline constexpr SettingKey LoginTimeOut =
    number(NetworkSetup, u"LoginTimeOut", limits::LoginTimeOut_s);
inline constexpr SettingKey LoginInterval =
    number(NetworkSetup, u"LoginInterval", limits::LoginInterval_ms, {},
           NumberEntry{limits::LoginInterval_ms, MessageId::LoginIntervalNotNumeric, std::nullopt,
                       std::nullopt});

} // namespace keys

// The keys the start-up loader reads, in the order it reads them: on a first
// start it writes them in this order, so the new file's lines follow it.
inline constexpr std::array kStartUpKeys{
    &keys::TitleName,
    &keys::OnlyLocateOnline,
    &keys::OnlyLocateCurDay,
    &keys::SaveVideo,
    &keys::OpenRecord,
    &keys::ExportRecordOne,
    &keys::RecordType,
    &keys::LanguageType,
    &keys::MapType,
    &keys::WriteLog,
    &keys::NoRecRebootPro,
    &keys::NoRecInterval,
    &keys::RefreshGroupInterval,
    &keys::AutoDelRecInterval,
    &keys::VideoDevice,
    &keys::VideoSpeaker,
    &keys::VideoMicrophone,
    &keys::ParaIsolatedPoint,
    &keys::OneAlarmOutsideFence,
    &keys::TimeZone,
    &keys::FontSize,
    &keys::DarkTheme,
    &keys::WindowGeometry,
    &keys::EscalationPeriod,
    &keys::EvidenceBefore,
    &keys::EvidenceAfter,
    &keys::Journal,
    &keys::MapTiles,
};

// The keys the general settings dialog writes, in the order it writes them.
// UserPass is written (empty) only when the password is no longer kept.
inline constexpr std::array kGeneralDialogKeys{
    &keys::RecordPath,
    &keys::VideoPath,
    &keys::SavePass,
    &keys::AutoLogin,
    &keys::UserPass,
    &keys::OnlyLocateOnline,
    &keys::OnlyLocateCurDay,
    &keys::SaveVideo,
    &keys::OpenRecord,
    &keys::ExportRecordOne,
    &keys::NoRecRebootPro,
    &keys::RecordType,
    &keys::AutoDelRecInterval,
    &keys::NoRecInterval,
    &keys::VideoDevice,
    &keys::VideoSpeaker,
    &keys::VideoMicrophone,
    &keys::RefreshGroupInterval,
    &keys::OneAlarmOutsideFence,
    &keys::TimeZone,
    &keys::FontSize,
    &keys::DarkTheme,
};

// The numbers typed into the general settings dialog, in the order they are
// checked (and shown).
inline constexpr std::array kGeneralDialogNumbers{
    &keys::NoRecInterval,
    &keys::AutoDelRecInterval,
    &keys::RefreshGroupInterval,
};

// The texts of the file's flags ("1" on, anything else off) and maps ("1".."4",
// anything else the Baidu map "0").
bool isFlagOn(QStringView text);
QString flagText(bool on);
MapFamily mapFamilyFromText(QStringView text);
QString mapTypeText(MapFamily family);

// The file's text of a key's typed value, and the value a text stands for.
QString settingText(const SettingsValues& values, const SettingKey& key);
void assignSetting(SettingsValues& values, const SettingKey& key, const QString& text);

// The values before anything is read: every key's fallback.
SettingsValues defaultSettingsValues();

} // namespace vantrel
