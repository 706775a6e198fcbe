/*
 * Applies registrations and missing stamps to the three parts of a money setting and encodes them
 * for the settings file. Parts stamped by one call share the caller's single `now`.
 */
#include "usecases/money_setting_changes.h"

namespace {

// The copy comes before the stamps, as it would otherwise overwrite them with the dates carried in
// the request.
template <class Part>
void replaceStamped(Part& part, const std::optional<Part>& given, const lib::DateTimeText& now) {
    if (!given) return;
    part = *given;
    part.LastRegistDate = now.Date;
    part.LastRegistTime = now.Time;
}

template <class Part>
void stampWhenEmpty(Part& part, const lib::DateTimeText& now) {
    // One filled field is enough to count as registered: a part with a date but an empty time is
    // left untouched.
    if (!part.LastRegistDate.empty() || !part.LastRegistTime.empty()) return;
    part.LastRegistDate = now.Date;
    part.LastRegistTime = now.Time;
}

}  // namespace

void MergeMoneySetting(MoneySetting& setting, const MoneySettingParts& parts,
                       const lib::DateTimeText& now) {
    replaceStamped(setting.ChangeReserveCount, parts.ChangeReserveCount, now);
    replaceStamped(setting.ChangeShortageCount, parts.ChangeShortageCount, now);
    replaceStamped(setting.ExcessChangeCount, parts.ExcessChangeCount, now);
}

void StampMissingDates(MoneySetting& setting, const lib::DateTimeText& now) {
    stampWhenEmpty(setting.ChangeReserveCount, now);
    stampWhenEmpty(setting.ChangeShortageCount, now);
    stampWhenEmpty(setting.ExcessChangeCount, now);
}

SettingsWriter::SectionKeyValue MoneySettingIniValues(const MoneySetting& setting) {
    return {{"MoneySetting",
             {{"ChangeReserveCount", json::Encode(setting.ChangeReserveCount)},
              {"ChangeShortageCount", json::Encode(setting.ChangeShortageCount)},
              {"ExcessChangeCount", json::Encode(setting.ExcessChangeCount)}}}};
}
