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

    // Timer periods, held to what a timer accepts.
    int noRecPeriod_ms() const;
    int refreshGroupPeriod_ms() const;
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
        Title,    // the product title: the fallback follows the language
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

using R = SettingKey::Rule;
using V = SettingsValues;

inline constexpr SettingKey TitleName{
    .section = ProductInfo, .name = u"TitleName", .rule = R::Title, .field = &V::title};
inline constexpr SettingKey OnlyLocateOnline{.section = UserInfo,
                                             .name = u"OnlyLocateOnline",
                                             .rule = R::Fallback,
                                             .fallbackText = u"0",
                                             .field = &V::onlyLocateOnline};
inline constexpr SettingKey OnlyLocateCurDay{.section = UserInfo,
                                             .name = u"OnlyLocateCurDay",
                                             .rule = R::Fallback,
                                             .fallbackText = u"0",
                                             .field = &V::onlyLocateCurDay};
inline constexpr SettingKey SaveVideo{.section = ProductInfo,
                                      .name = u"SaveVideo",
                                      .rule = R::Fallback,
                                      .fallbackText = u"0",
                                      .field = &V::saveVideo};
inline constexpr SettingKey OpenRecord{.section = ProductInfo,
                                       .name = u"OpenRecord",
                                       .rule = R::Fallback,
                                       .fallbackText = u"0",
                                       .field = &V::openRecord};
inline constexpr SettingKey ExportRecordOne{.section = ProductInfo,
                                            .name = u"ExportRecordOne",
                                            .rule = R::Fallback,
                                            .fallbackText = u"1",
                                            .field = &V::exportRecordOne};
inline constexpr SettingKey RecordType{.section = ProductInfo,
                                       .name = u"RecordType",
                                       .rule = R::Fallback,
                                       .fallbackText = u"1",
                                       .field = &V::recordFormat};
inline constexpr SettingKey LanguageType{.section = ProductInfo,
                                         .name = u"LanguageType",
                                         .rule = R::Fallback,
                                         .fallbackText = u"1",
                                         .field = &V::language};
inline constexpr SettingKey MapType{
    .section = ProductInfo, .name = u"MapType", .rule = R::MapType, .field = &V::mapType};
inline constexpr SettingKey WriteLog{.section = ProductInfo,
                                     .name = u"WriteLog",
                                     .rule = R::Fallback,
                                     .fallbackText = u"0",
                                     .field = &V::writeLog};
inline constexpr SettingKey NoRecRebootPro{.section = ProductInfo,
                                           .name = u"NoRecRebootPro",
                                           .rule = R::Fallback,
                                           .fallbackText = u"0",
                                           .field = &V::noRecRebootPro};
inline constexpr SettingKey NoRecInterval{
    .section = ProductInfo,
    .name = u"NoRecInterval",
    .rule = R::Fallback,
    .number = limits::NoRecInterval_min,
    .field = &V::noRecInterval_min,
    .entry = NumberEntry{limits::NoRecInterval_min, MessageId::NoRecIntervalNotNumeric,
                         MessageId::NoRecIntervalTooSmall, std::nullopt}};
inline constexpr SettingKey RefreshGroupInterval{
    .section = ProductInfo,
    .name = u"RefreshGroupInterval",
    .rule = R::Fallback,
    .number = limits::RefreshGroupInterval_s,
    .field = &V::refreshGroupInterval_s,
    .entry = NumberEntry{limits::RefreshGroupInterval_s, MessageId::RefreshIntervalNotNumeric,
                         MessageId::RefreshIntervalTooSmall, std::nullopt}};
inline constexpr SettingKey AutoDelRecInterval{
    .section = ProductInfo,
    .name = u"AutoDelRecInterval",
    .rule = R::Fallback,
    .number = limits::AutoDelRecInterval_days,
    .field = &V::autoDelRecInterval_days,
    .entry = NumberEntry{limits::AutoDelRecIntervalEntry_days, MessageId::AutoDelIntervalNotNumeric,
                         MessageId::AutoDelIntervalTooSmall, MessageId::AutoDelIntervalTooBig}};
inline constexpr SettingKey VideoDevice{.section = ProductInfo,
                                        .name = u"VideoDevice",
                                        .rule = R::Device,
                                        .field = &V::videoDevice,
                                        .devices = &VideoDeviceLists::cameras};
inline constexpr SettingKey VideoSpeaker{.section = ProductInfo,
                                         .name = u"VideoSpeaker",
                                         .rule = R::Device,
                                         .field = &V::videoSpeaker,
                                         .devices = &VideoDeviceLists::players};
inline constexpr SettingKey VideoMicrophone{.section = ProductInfo,
                                            .name = u"VideoMicrophone",
                                            .rule = R::Device,
                                            .field = &V::videoMicrophone,
                                            .devices = &VideoDeviceLists::recorders};
inline constexpr SettingKey ParaIsolatedPoint{.section = ProductInfo,
                                              .name = u"ParaIsolatedPoint",
                                              .rule = R::Fallback,
                                              .number = limits::ParaIsolatedPoint,
                                              .field = &V::paraIsolatedPoint};
inline constexpr SettingKey OneAlarmOutsideFence{.section = ProductInfo,
                                                 .name = u"OneAlarmOutsideFence",
                                                 .rule = R::Fallback,
                                                 .fallbackText = u"0",
                                                 .field = &V::oneAlarmOutsideFence};
inline constexpr SettingKey TimeZone{.section = ProductInfo,
                                     .name = u"TimeZone",
                                     .rule = R::Fallback,
                                     .number = limits::TimeZone_h,
                                     .field = &V::timeZone_h};

// Written by the storage set-up after login, and by the general settings dialog.
inline constexpr SettingKey RecordPath{
    .section = ProductInfo, .name = u"RecordPath", .field = &V::recordPath};
inline constexpr SettingKey VideoPath{
    .section = ProductInfo, .name = u"VideoPath", .field = &V::videoPath};

// Read by the login dialog and the server settings dialog.
inline constexpr SettingKey UserID{.section = UserInfo, .name = u"UserID"};
inline constexpr SettingKey UserPass{.section = UserInfo, .name = u"UserPass"};
inline constexpr SettingKey SavePass{.section = UserInfo, .name = u"SavePass"};
inline constexpr SettingKey AutoLogin{.section = UserInfo, .name = u"AutoLogin"};
inline constexpr SettingKey IPaddr{.section = NetworkSetup, .name = u"IPaddr"};
inline constexpr SettingKey VideoIPaddr{.section = NetworkSetup, .name = u"VideoIPaddr"};
inline constexpr SettingKey LoginTimeOut{.section = NetworkSetup,
                                         .name = u"LoginTimeOut",
                                         .rule = R::Fallback,
                                         .number = limits::LoginTimeOut_s};
inline constexpr SettingKey LoginInterval{.section = NetworkSetup,
                                          .name = u"LoginInterval",
                                          .rule = R::Fallback,
                                          .number = limits::LoginInterval_ms,
                                          .entry = NumberEntry{limits::LoginInterval_ms,
                                                               MessageId::LoginIntervalNotNumeric,
                                                               std::nullopt, std::nullopt}};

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
};

// The numbers typed into the general settings dialog, in the order they are
// checked (and shown).
inline constexpr std::array kGeneralDialogNumbers{
    &keys::NoRecInterval,
    &keys::AutoDelRecInterval,
    &keys::RefreshGroupInterval,
};

// The file's text of a key's typed value, and the value a text stands for.
QString settingText(const SettingsValues& values, const SettingKey& key);
void assignSetting(SettingsValues& values, const SettingKey& key, const QString& text);

// The values before anything is read: every key's fallback.
SettingsValues defaultSettingsValues();

} // namespace vantrel
