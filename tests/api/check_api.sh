#!/usr/bin/env bash
# Runs a set of end-to-end tests that together send and receive on every topic the tests
# reach, with the fixture recording every message, then checks the recorded bodies against
# docs/asyncapi.yaml and docs/api.md against the topics the service subscribed.
# Usage: check_api.sh <kormy_e2e_tests binary> <source folder>
set -euo pipefail

e2e=$1
source_dir=$2
record_dir=$(mktemp -d "${TMPDIR:-/tmp}/kormy-api.XXXXXX")
trap 'rm -rf "$record_dir"' EXIT

tests=(
    TradeCashTest.OneFullPayment
    TradeCashTest.ACancelThatPaysNothingBackPublishesTheOutDataAndAmountNotices
    TradeCashTest.APayableAmountIsPaidWithThePlannedCountsAndReported
    TradeCashTest.AnAmountBeyondTheStockIsNotSentAndFailsItsOutDataNotice
    TradeCashTest.AStopIsAnsweredWhicheverResultTopicTheDeviceUses
    TradeCashRefund.ARefundBalanceIsReportedAsChangeSupplyPaidShortAndInFull
    MoneyExchangeTest.PatternTwoPaysOneFiveThousandAndFiveThousandsAndBooksASale
    IntakeOperationsTest.AConfirmedReplenishmentReportsItsSupplyAndPublishesTheNotices
    IntakeOperationsTest.AnInitialisationConfirmIsAnsweredTwiceAndBooksTheInitialReserve
    MoneyCollectTest.AMiddleCollectionIsReportedToldAndPublished
    OverflowNotesTest.AFullCollectionEmptiesTheUnitStepByStep
    SetAmountTest.ChangedCountsAreSentAndReportedAsDepositAndPayout
    SetAmountTest.AMainCoinUnitCollectionAnswersAtOnceAndAppliesTheAfterCounts
    SetAmountTest.AnUnansweredRequestIsAnsweredWithTheTimeOut
    ScrutinyTest.AnAcknowledgedScrutinyIsAnsweredReportedAndClosedByTheBalance
    PrintReportTest.AReportGoesToThePrintServiceAndTheClientGetsItsPrintId
    PrintReportTest.TheDailySummaryFillsItsSlotsFromTheSales
    QueriesTest.AmountQueryReportsTheFirstSafeRecordOrTheDataServicesRefusal
    QueriesTest.ClearStartsANewPeriodFromTheCashOnHand
    ReverseExchangeTest.BillsToTheReserveGiveTheDifferenceAndItsBreakdown
    ReverseExchangeTest.CashSalesComeFromThePaymentService
    MoneySettingE2eTest.SafeInfoHoldsFourteenEntriesAndTheReplenishmentNet
    MoneySettingE2eTest.SettingsAreStampedRegisteredPersistedAndJudged
    MaintenanceModeE2eTest.ReplenishmentStartsAndEndsAndAnUnknownOperationChangesNothing
    ControlServiceTest.AStoppedServiceAnswersOnlyTheControlRequestsUntilStartedAgain
    ControlServiceTest.TheVerificationModeMovesTheLogAndBack
)
filter=$(IFS=:; echo "${tests[*]}")

# Three shards side by side: each test has its own broker and service.
shards=3
pids=()
for ((i = 0; i < shards; i++)); do
    KORMY_RECORD_DIR=$record_dir GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
        "$e2e" --gtest_filter="$filter" --gtest_brief=1 > "$record_dir/shard$i.txt" 2>&1 &
    pids+=($!)
done
failed=0
for ((i = 0; i < shards; i++)); do
    if ! wait "${pids[$i]}"; then
        echo "--- end-to-end shard $i failed:"
        cat "$record_dir/shard$i.txt"
        failed=1
    fi
done
[ "$failed" -eq 0 ] || exit 1

python3 "$source_dir/tests/api/check_messages.py" --schema "$source_dir/docs/asyncapi.yaml" \
    --api-doc "$source_dir/docs/api.md" --recorded "$record_dir"
