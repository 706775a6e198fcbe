#pragma once

// The changes the money-settings operations make to the live money settings: a
// registration replaces whole parts and stamps them with its date and time, a query stamps
// the parts that were never registered. Also the form the settings file keeps them in.
//
// Threading: plain functions on values; the callers run them under the settings' own lock
// (CashEngine::ChangeMoneySetting).

#include <optional>

#include "domain/money_setting.h"
#include "pkg/lib/date_time.h"
#include "usecases/ini_service.h"

// The parts a registration carries; an absent part stays as it is.
struct MoneySettingParts {
    std::optional<::ChangeReserveCount> ChangeReserveCount;
    std::optional<::ChangeShortageCount> ChangeShortageCount;
    std::optional<::ExcessChangeCount> ExcessChangeCount;
};

// Replaces every part present in `parts` as a whole and stamps it with `now` (a date the
// request carried is overwritten). Absent parts keep their values and dates.
void MergeMoneySetting(MoneySetting& setting, const MoneySettingParts& parts,
                       const lib::DateTimeText& now);

// Stamps every part whose date and time are both empty with `now`.
void StampMissingDates(MoneySetting& setting, const lib::DateTimeText& now);

// Section "MoneySetting" of the settings file: each part as its JSON text on one line.
SettingsWriter::SectionKeyValue MoneySettingIniValues(const MoneySetting& setting);
