// The peer simulator alone on a real broker: a test client sends the requests the money
// service would send and checks the documented answers and notice sequences.

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "domain/cashctl_messages.h"
#include "domain/json_mapping.h"
#include "domain/kordt_messages.h"
#include "domain/payment_messages.h"
#include "domain/print_messages.h"
#include "domain/status_tx_messages.h"
#include "domain/topics.h"
#include "sim/peer_simulator.h"
#include "support/broker.h"
#include "support/test_mqtt_client.h"

using namespace std::chrono_literals;
using testing_support::Broker;
using testing_support::TestMqttClient;

namespace {

namespace cc = domain::cashctl;

// Handed to the simulator as its Step and reused by sequenceOf, whose closing pause is five of
// these, 100 ms; raising it lengthens both together.
constexpr auto kStep = 20ms;
// Upper limit for waits that are expected to succeed, so it costs time only on failure. Checks
// that something does not arrive pass a shorter timeout, because they sit it out in full.
constexpr auto kWait = 5s;

// Only the step differs from the defaults, so the stock is still the one kDefaultTotal is computed
// from.
sim::SimOptions fastOptions() {
    sim::SimOptions options;
    options.Step = kStep;
    return options;
}

// One line per result or notice: the topic name, and for notices the unit codes and amount.
std::string describe(const TestMqttClient::Message& m) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole topic is kept.
    const std::string name = m.topic.substr(m.topic.rfind('/') + 1);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (name.rfind("notice_", 0) != 0) return name;
    // With exceptions switched off, bad JSON comes back as a discarded value. That value is not an
    // object, so the check below catches it before value(), which throws on anything but an
    // object.
    const auto body = nlohmann::json::parse(m.body, nullptr, false);
    if (!body.is_object()) return name + " <garbled>";
    // A missing field shows as -1, which keeps it apart from a real 0: a notice with both codes 0
    // and no amount reads "0/0 -1".
    return name + " " + std::to_string(body.value("coinStatusCode", -1)) + "/" +
           std::to_string(body.value("billStatusCode", -1)) + " " +
           std::to_string(body.value("amount", -1));
}

// The fixture runs a broker, the simulator and a client that plays the money service. Tests send
// requests with send(), pick out single answers with await() and compare whole message orders with
// sequenceOf(). GoogleTest builds a new fixture for each test, so stock, scripts, received
// messages and the header counter do not carry over.
class SimTest : public ::testing::Test {
  protected:
    // The subscriptions must be in place before a test sends its first request, or an early answer
    // would be missed. Only the cash control and data service topics are covered here; a test that
    // uses another peer subscribes to its prefix itself.
    void SetUp() override {
        ASSERT_TRUE(broker.Started());
        ASSERT_TRUE(simulator.Start(broker.Host(), broker.Port()));
        ASSERT_TRUE(service.Subscribe(std::string(topics::kCashctl) + "/#"));
        ASSERT_TRUE(service.Subscribe(std::string(topics::kDbdata) + "/#"));
    }

    // Sends a request as the money service would, with a fresh header.
    template <class Request>
    RequestInfo send(Request request, const char* prefix = topics::kCashctl) {
        // The request is a by-value copy, so the caller's struct stays as it was and can be sent
        // again. The counter makes each header differ (KorMoney_1, KorMoney_2 and so on), which
        // lets await() tell the answers to repeated requests apart.
        request.RequestInfo =
            RequestInfo{"0000abcd", "127.0.0.1", "KorMoney_" + std::to_string(++sent)};
        service.Publish(std::string(prefix) + "/" + Request::kTopicName, json::Encode(request));
        return request.RequestInfo;
    }

    // The first message on the topic name (under the prefix) whose header is `header`, or
    // any message there when `header` is empty.
    template <class Record>
    std::optional<Record> await(const std::string& topicName, const RequestInfo& header = {},
                                std::chrono::milliseconds timeout = kWait,
                                const char* prefix = topics::kCashctl) {
        // Returns nullopt both when no message matches in time and when the matching one does not
        // decode. An empty header can also match a message received earlier in the test, so clear
        // the client first if only new ones should count.
        TestMqttClient::Message found;
        const std::string topic = std::string(prefix) + "/" + topicName;
        const bool ok = service.WaitFor(
            [&](const TestMqttClient::Message& m) {
                // The full topic is compared, so the same name under another peer's prefix does
                // not match.
                if (m.topic != topic) return false;
                Record record;
                // The decode outcome is ignored here on purpose of matching only; the chosen
                // message is decoded again below, where a failure does count.
                json::Decode(m.body, record);
                // Decided at compile time: record types without a RequestInfo member, such as
                // notices, skip the header check and match on topic alone.
                if constexpr (requires { record.RequestInfo; }) {
                    return header.IsEmpty() || record.RequestInfo == header;
                }
                return true;
            },
            timeout, &found);
        if (!ok) return std::nullopt;
        Record record;
        if (!json::Decode(found.body, record).Ok()) return std::nullopt;
        return record;
    }

    // Results and notices received so far, in arrival order.
    std::vector<std::string> sequence() {
        // The wildcard subscriptions also bring back the requests this client publishes itself, so
        // they are left out and only what the peers sent remains.
        std::vector<std::string> out;
        for (const auto& m : service.Messages()) {
            if (m.topic.find("/request_") == std::string::npos) out.push_back(describe(m));
        }
        return out;
    }
    // Waits until `count` results and notices have arrived, and a few steps more.
    std::vector<std::string> sequenceOf(size_t count) {
        // Running out of time is not reported here. The shorter list is returned, and the caller's
        // comparison then shows which messages are absent.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (sequence().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(5 * kStep);  // room for an unexpected extra message
        return sequence();
    }

    // Returns an empty id when no answer arrives, so callers that depend on the intake check for
    // that first.
    std::string openIntake() {
        const auto result = await<ResultInStart>("result_in_start", send(RequestInStart{}));
        return result ? result->CashControlId : "";
    }

    // Declaration order matters: the client is constructed from the broker's host and port, so the
    // broker must come first. Destruction runs in reverse, and the broker therefore outlives both
    // the simulator and the client.
    Broker broker;
    sim::PeerSimulator simulator{fastOptions()};
    TestMqttClient service{broker.Host(), broker.Port()};
    int sent = 0;
};

// The table starts at zero, so only the given kind is present: pieces(5, 3) is three 100-yen coins
// and nothing else.
CountTbl10 pieces(int index, int64_t count) {
    CountTbl10 table{};
    table[index] = count;
    return table;
}

// Derived from the default stock rather than written as a number, so the expected balances follow
// if that stock changes. It counts the overflow box too, which is why a payout of this whole sum
// cannot succeed.
const int64_t kDefaultTotal = domain::Amount(sim::DefaultStock().Counts);

// The in-status amount is a running total: two 1000-yen notes give 2000, then three 100-yen coins
// make 2300. The confirm repeats 2300 with 103/103, and the balance notice then shows the stock
// grown by that sum.
TEST_F(SimTest, DepositSendsProgressThenFinishedThenTheCountedBalance) {
    const std::string id = openIntake();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(simulator.InsertMoney(pieces(domain::kIndex1000, 2)));
    ASSERT_TRUE(simulator.InsertMoney(pieces(5, 3)));  // 100 yen x 3
    RequestInEnd confirm;
    confirm.CashControlId = id;
    confirm.StatusMode = sim::kInEndConfirm;
    const auto header = send(confirm);

    // Six messages are expected: the start answer, one notice per insertion, the end answer, the
    // finishing notice and the balance.
    EXPECT_EQ(sequenceOf(6),
              (std::vector<std::string>{
                  "result_in_start", "notice_in_status 101/101 2000",
                  "notice_in_status 101/101 2300", "result_in_end", "notice_in_status 103/103 2300",
                  "notice_amount_status 502/502 " + std::to_string(kDefaultTotal + 2300)}));
    const auto result = await<ResultInEnd>("result_in_end", header);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->Result);
    EXPECT_EQ(result->CashControlId, id);
    // Notices carry no request header to match, so the intake id is what ties them to this
    // deposit.
    const auto finished = await<InStatus>("notice_in_status", {});
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->CashControlId, id);
    const auto balance = await<AmountStatus>("notice_amount_status");
    ASSERT_TRUE(balance);
    // The balance gives the stock in two forms: position by position, and folded into the ten
    // kinds. The deposit table holds the room left, which is the main capacity minus the pieces
    // now in the main position.
    EXPECT_EQ(balance->ExCountTbl, simulator.Stock());
    EXPECT_EQ(balance->CountTbl, domain::ToCountTbl10(simulator.Stock()));
    EXPECT_EQ(balance->DepositTbl[domain::kIndex1000],
              sim::DefaultStock().MainCapacity[domain::kIndex1000] -
                  simulator.Stock()[domain::kIndex1000]);

    // The end closes the intake; a confirm after it names no open intake.
    confirm.StatusMode = sim::kInEndEnd;
    // The confirm above left the intake open, so the same id is still accepted here. The next send
    // repeats this very request and differs only in its header, so its refusal comes from the
    // intake being closed.
    const auto ended = await<ResultInEnd>("result_in_end", send(confirm));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->Result);
    EXPECT_TRUE(simulator.OpenIntake().empty());
    // With no intake open the simulator takes no money, and the insertion reports false.
    EXPECT_FALSE(simulator.InsertMoney(pieces(0, 1)));
    const auto late = await<ResultInEnd>("result_in_end", send(confirm));
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->Result);
    EXPECT_EQ(late->ErrorCode, sim::kErrorUnknownId);
}

TEST_F(SimTest, CancelReturnsWhatTheIntakeHoldsAndNothingStaysOrMoves) {
    // Nothing inserted: out-status 204/204 with amount 0 and no balance notice.
    RequestInEnd cancel;
    // The id is kept in the request because the second cancel below uses it again.
    cancel.CashControlId = openIntake();
    cancel.StatusMode = sim::kInEndCancel;
    send(cancel);
    EXPECT_EQ(sequenceOf(3), (std::vector<std::string>{"result_in_start", "result_in_end",
                                                       "notice_out_status 204/204 0"}));
    service.Clear();

    // Money inserted: it comes back, the stock stays as it was.
    ASSERT_TRUE(simulator.InsertMoney(pieces(domain::kIndex5000, 1)));
    // The first cancel did not close the intake: the insertion was accepted, and the same id can
    // be cancelled once more.
    send(cancel);
    // This time money moves, so a 201/201 notice with amount 0 comes before the 204/204 with the
    // 5000 yen returned, and a balance follows. That balance equals the starting total because the
    // note went in and came out again.
    EXPECT_EQ(sequenceOf(5), (std::vector<std::string>{
                                 "notice_in_status 101/101 5000", "result_in_end",
                                 "notice_out_status 201/201 0", "notice_out_status 204/204 5000",
                                 "notice_amount_status 502/502 " + std::to_string(kDefaultTotal)}));
    // Compared count by count, since an equal total could hide an exchange of one kind for
    // another.
    EXPECT_EQ(simulator.Stock(), sim::DefaultStock().Counts);
}

// The three payouts share one simulator, so each expected balance builds on the one before: 1660
// yen leaves first, then 1000, and the refused payout leaves the stock where it was.
TEST_F(SimTest, PayoutPaysFromTheStockShortWhenScriptedAndRefusesWhatItCannotPay) {
    RequestOutStart payout;
    payout.OutMode = cc::kOutModeAmount;
    payout.OutStatusCashInfoTbl.Amount = 1660;
    const auto header = send(payout);
    // The 201/201 notice opens the payout with nothing paid yet, 204/204 carries the sum paid, and
    // the balance comes last.
    EXPECT_EQ(
        sequenceOf(4),
        (std::vector<std::string>{
            "result_out_start", "notice_out_status 201/201 0", "notice_out_status 204/204 1660",
            "notice_amount_status 502/502 " + std::to_string(kDefaultTotal - 1660)}));
    const auto result = await<ResultOutStart>("result_out_start", header);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->Result);
    EXPECT_FALSE(result->CashControlId.empty());
    EXPECT_EQ(domain::Amount(simulator.Stock()), kDefaultTotal - 1660);

    service.Clear();
    simulator.PayShort(500);
    // The amount of 1660 is still set in the request, but in this mode the counts decide: two
    // notes make 2000, less 500 is 1500, and whole notes reach only 1000.
    payout.OutMode = cc::kOutModeCounts;
    payout.OutStatusCashInfoTbl.CountTbl = {};
    payout.OutStatusCashInfoTbl.CountTbl[domain::kIndex1000] = 2;
    send(payout);
    // Two 1000-yen notes cannot fall 500 short exactly: one stays in the unit.
    EXPECT_EQ(sequenceOf(4)[2], "notice_out_status 204/204 1000");
    EXPECT_EQ(domain::Amount(simulator.Stock()), kDefaultTotal - 1660 - 1000);

    // More than the payable stock (the overflow box never pays): refused, nothing moves.
    service.Clear();
    payout.OutMode = cc::kOutModeAmount;
    // The stock is already 2660 yen below this sum, so it could not be paid even if the overflow
    // box were included.
    payout.OutStatusCashInfoTbl.Amount = kDefaultTotal;
    const auto refused = await<ResultOutStart>("result_out_start", send(payout));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->Result);
    EXPECT_EQ(refused->ErrorCode, sim::kErrorCannotPay);
    // sequenceOf waits a little after the first message, so this also shows that no payout or
    // balance notice follows a refusal.
    EXPECT_EQ(sequenceOf(1), std::vector<std::string>{"result_out_start"});
    EXPECT_EQ(domain::Amount(simulator.Stock()), kDefaultTotal - 1660 - 1000);
}

// The unit does one thing at a time: a request sent while a payout is still being reported
// is answered after the payout's last notice.
TEST_F(SimTest, ARequestDuringAReportedPayoutIsAnsweredAfterIt) {
    RequestOutStart payout;
    payout.OutMode = cc::kOutModeAmount;
    payout.OutStatusCashInfoTbl.Amount = 100;
    send(payout);
    // Waiting for the result first puts the next request after the payout has been accepted, while
    // its notices are still to come.
    ASSERT_TRUE(await<ResultOutStart>("result_out_start"));
    send(RequestInStart{});
    // The start answer must stand last. If the unit handled the two requests side by side, it
    // could appear between the payout's notices.
    EXPECT_EQ(sequenceOf(5), (std::vector<std::string>{
                                 "result_out_start", "notice_out_status 201/201 0",
                                 "notice_out_status 204/204 100",
                                 "notice_amount_status 502/502 " +
                                     std::to_string(kDefaultTotal - 100),
                                 "result_in_start"}));
}

// A payout scripted to fail part-way: what left the unit is reported with 209/209, and the
// balance that follows holds the rest.
TEST_F(SimTest, APayoutScriptedToFailEndsWithTheFailureCodesAndWhatItPaid) {
    // Set before the request because it applies to the next payout: 1500 asked less 500 leaves
    // 1000 paid, and the stock falls by that 1000 only.
    simulator.PayShortAndFail(500);
    RequestOutStart payout;
    payout.OutMode = cc::kOutModeAmount;
    payout.OutStatusCashInfoTbl.Amount = 1500;
    send(payout);
    EXPECT_EQ(sequenceOf(4),
              (std::vector<std::string>{
                  "result_out_start", "notice_out_status 201/201 0",
                  "notice_out_status 209/209 1000",
                  "notice_amount_status 502/502 " + std::to_string(kDefaultTotal - 1000)}));
    EXPECT_EQ(domain::Amount(simulator.Stock()), kDefaultTotal - 1000);

    // Only the next payout fails.
    service.Clear();
    // 100 yen paid in full with 204/204 shows that both the shortfall and the failure were used up
    // by the previous payout.
    payout.OutStatusCashInfoTbl.Amount = 100;
    send(payout);
    EXPECT_EQ(sequenceOf(4)[2], "notice_out_status 204/204 100");
}

TEST_F(SimTest, CollectionAnswersEachStepOnItsOwnTopicAndEmptiesTheOverflowBox) {
    // The stock is part of the options given at construction, so this test builds its own
    // simulator instead of changing the fixture's.
    sim::SimOptions options = fastOptions();
    // Overflow counts start at position 16 and follow the same order of kinds as the main ones.
    options.Stock.Counts[16 + domain::kIndex1000] = 3;  // 3000 yen in the overflow box
    sim::PeerSimulator withOverflow(options);
    // Both simulators would use the same broker and topics, so the fixture's must stop first or
    // each request could be answered twice.
    simulator.Stop();
    ASSERT_TRUE(withOverflow.Start(broker.Host(), broker.Port()));

    const auto stopped = await<ResultEnvelope>("result_out_stop", send(RequestOutStop{}));
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->Result);
    const auto started =
        await<CashctlIdResult>("result_collect_start", send(RequestCollectStart{}));
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->Result);
    EXPECT_FALSE(started->CashControlId.empty());
    const auto collected = await<CollectStatus>("notice_collect_status");
    ASSERT_TRUE(collected);
    // The notice has no request header; its id must be the one handed out by the collect start.
    EXPECT_EQ(collected->CashControlId, started->CashControlId);
    EXPECT_EQ(collected->ExCountTbl[16 + domain::kIndex1000], 3);
    const auto ended = await<ResultCollectStop>("result_collect_stop", send(RequestCollectStop{}));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->Result);
    // The amount is the overflow content alone, 3 x 1000 yen, and not the whole stock.
    EXPECT_EQ(sequenceOf(4), (std::vector<std::string>{"result_out_stop", "result_collect_start",
                                                       "notice_collect_status 302/302 3000",
                                                       "result_collect_stop"}));
    // The rest of the stock stays in place: the total falls by exactly the collected 3000.
    EXPECT_EQ(domain::Amount(withOverflow.Stock()), domain::Amount(options.Stock.Counts) - 3000);
}

TEST_F(SimTest, SetAmountScrutinyAndTheBalanceQueries) {
    // The table describes the complete stock. Positions left at zero become empty, so the default
    // stock is replaced and not added to: 7 x 1000 plus 5 x 100 gives the 7500 expected below.
    RequestCashctlSetAmount set;
    set.ExCountTbl[domain::kIndex1000] = 7;
    set.ExCountTbl[11] = 5;  // spare 100-yen coins
    const auto setResult = await<ResultCashctlSetAmount>("result_set_amount", send(set));
    ASSERT_TRUE(setResult);
    EXPECT_TRUE(setResult->Result);
    EXPECT_EQ(simulator.Stock(), set.ExCountTbl);
    // Waits for the balance that belongs to the set-amount, so the scrutiny's own balance is
    // clearly the second one in the sequence.
    ASSERT_TRUE(await<AmountStatus>("notice_amount_status"));
    send(RequestScrutinyStart{});
    EXPECT_EQ(sequenceOf(4), (std::vector<std::string>{
                                 "result_set_amount", "notice_amount_status 504/509 7500",
                                 "result_scrutiny_start", "notice_amount_status 504/509 7500"}));

    const auto amount =
        await<ResultAmountStatus>("result_amount_status", send(RequestAmountStatus{}));
    ASSERT_TRUE(amount);
    EXPECT_TRUE(amount->Result);
    // The query answers 504 for both units, although the notices above carry 509 for the notes.
    EXPECT_EQ(amount->CoinStatusCode, 504);
    EXPECT_EQ(amount->BillStatusCode, 504);
    EXPECT_EQ(amount->Amount, 7500);
    EXPECT_EQ(amount->ExCountTbl, set.ExCountTbl);
    // Changes the codes that the balance query answers with, so a test can choose what the service
    // gets to read.
    simulator.SetAmountResultCodes(502, 502);
    const auto counted =
        await<ResultAmountStatus>("result_amount_status", send(RequestAmountStatus{}));
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->CoinStatusCode, 502);
    EXPECT_EQ(counted->BillStatusCode, 502);

    const auto status = await<ResultStatus>("result_status", send(RequestStatus{}));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->Result);
    EXPECT_TRUE(status->BillStatusTbl.StatusUnitSet);
    // Covers closed, as in normal work: the service's cash status shows no open door.
    EXPECT_TRUE(status->BillStatusTbl.StatusCover);
    EXPECT_TRUE(status->CoinStatusTbl.StatusCover);

    // A negative count is refused and changes nothing.
    set.ExCountTbl[0] = -1;
    // The other counts in the table are still valid, so one negative entry is enough to have the
    // whole table refused.
    const auto refused = await<ResultCashctlSetAmount>("result_set_amount", send(set));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->Result);
    EXPECT_EQ(refused->ErrorCode, sim::kErrorInvalidCounts);
    EXPECT_EQ(domain::Amount(simulator.Stock()), 7500);
}

TEST_F(SimTest, ScriptedSilenceLatenessRefusalAndCrossedTopics) {
    // Silent for one request: received, not answered, not performed; the next is answered.
    simulator.StaySilent("request_in_start", 1);
    // The header is kept so that the checks below look for the answer to this request and not to
    // the later one.
    const auto lost = send(RequestInStart{});
    // Proves that the request reached the simulator; otherwise a missing answer could just as well
    // mean a lost request.
    EXPECT_TRUE(simulator.WaitForRequests("request_in_start", 1, kWait));
    EXPECT_FALSE(await<ResultInStart>("result_in_start", lost, 300ms));
    EXPECT_TRUE(simulator.OpenIntake().empty());
    EXPECT_TRUE(await<ResultInStart>("result_in_start", send(RequestInStart{})));

    // Late: nothing before the delay, the answer after it.
    simulator.AnswerLate("request_amount_status", 800ms);
    // Taken before the request goes out, so the measured time cannot come out shorter than the
    // delay itself.
    const auto start = std::chrono::steady_clock::now();
    const auto lateHeader = send(RequestAmountStatus{});
    // 500 ms is well inside the 800 ms delay. The second await continues with the same header and
    // picks up the answer once it is sent.
    EXPECT_FALSE(await<ResultAmountStatus>("result_amount_status", lateHeader, 500ms));
    EXPECT_TRUE(await<ResultAmountStatus>("result_amount_status", lateHeader));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms);

    // Idle only once the late answer is out.
    simulator.AnswerLate("request_amount_status", 800ms, 1);
    const auto lateAgain = std::chrono::steady_clock::now();
    send(RequestAmountStatus{});
    // The count runs from the start of the test, so the earlier late request is the first and this
    // one the second.
    ASSERT_TRUE(simulator.WaitForRequests("request_amount_status", 2, kWait));
    // The request has been received but its answer is still held back, and that counts as work in
    // progress.
    EXPECT_FALSE(simulator.WaitIdle(300ms));
    EXPECT_TRUE(simulator.WaitIdle(kWait));
    EXPECT_GE(std::chrono::steady_clock::now() - lateAgain, 800ms);

    // Refused: result false with the scripted error, the payout not performed.
    simulator.AnswerFalse("request_out_start", "E123", "jammed");
    RequestOutStart payout;
    // The payout mode keeps its default, which goes by the amount, as the payouts that do succeed
    // further down show.
    payout.OutStatusCashInfoTbl.Amount = 1000;
    const auto refused = await<ResultOutStart>("result_out_start", send(payout));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->Result);
    EXPECT_EQ(refused->ErrorCode, "E123");
    EXPECT_EQ(refused->ErrorDetail, "jammed");
    EXPECT_EQ(simulator.Stock(), sim::DefaultStock().Counts);

    // Crossed: the out-stop answered on the collect-start topic, once.
    simulator.AnswerOn("request_out_stop", "result_collect_start", 1);
    const auto crossed = send(RequestOutStop{});
    // The header is still that of the out-stop; only the topic is wrong. The plain envelope type
    // suits both topics because no other result field is needed.
    EXPECT_TRUE(await<ResultEnvelope>("result_collect_start", crossed));
    EXPECT_FALSE(await<ResultEnvelope>("result_out_stop", crossed, 300ms));
    EXPECT_TRUE(await<ResultEnvelope>("result_out_stop", send(RequestOutStop{})));

    // Twice: the same result (same header) comes two times; the work is done once.
    simulator.AnswerTwice("request_out_start", 1);
    // Drops the earlier payout results, which would otherwise be counted as copies.
    service.Clear();
    payout.OutStatusCashInfoTbl.Amount = 100;
    const auto repeated = send(payout);
    // Five messages: the result twice, then one set of payout notices with 201/201, 204/204 and
    // the balance.
    const auto results = sequenceOf(5);
    EXPECT_EQ(std::count(results.begin(), results.end(), "result_out_start"), 2) << results.size();
    // The sequence holds topic names only, so the headers are checked here to show that both
    // results answer the same request.
    int copies = 0;
    for (const auto& m : service.Messages()) {
        ResultOutStart result;
        if (m.topic == cc::Topic("result_out_start") && json::Decode(m.body, result).Ok() &&
            result.RequestInfo == repeated)
            ++copies;
    }
    EXPECT_EQ(copies, 2);
    // A payout performed twice would have taken 200 yen.
    EXPECT_EQ(domain::Amount(simulator.Stock()), kDefaultTotal - 100);

    // Back to normal answers everywhere.
    simulator.AnswerAllNormally();
    payout.OutStatusCashInfoTbl.Amount = 1000;
    const auto paid = await<ResultOutStart>("result_out_start", send(payout));
    ASSERT_TRUE(paid);
    EXPECT_TRUE(paid->Result);
}

// A hold begins with the named request, before its answer, and keeps back everything the
// peers send (other peers included) until released; the work itself is done at once.
TEST_F(SimTest, HeldOutputWaitsForTheReleaseAndThenGoesOutInOrder) {
    simulator.HoldOutputFrom("request_out_start");
    // Arming the hold does not hold anything yet: other requests are answered as usual until the
    // named one arrives.
    EXPECT_TRUE(await<ResultAmountStatus>("result_amount_status", send(RequestAmountStatus{})));
    EXPECT_FALSE(simulator.OutputHeld());

    RequestOutStart payout;
    payout.OutStatusCashInfoTbl.Amount = 1000;
    const auto held = send(payout);
    // The hold starts when the request is received, so its state may be checked only after that.
    ASSERT_TRUE(simulator.WaitForRequests("request_out_start", 1, kWait));
    EXPECT_TRUE(simulator.OutputHeld());
    // Goes to the data service, another peer, to show that the hold covers more than the cash
    // unit.
    const auto alsoHeld = send(RequestGetTermInfoNow{}, topics::kDbdata);
    ASSERT_TRUE(simulator.WaitForRequests("request_get_terminfo_now", 1, kWait));
    EXPECT_FALSE(await<ResultOutStart>("result_out_start", held, 300ms));
    // Held messages count as unfinished work, so the simulator is not idle before the release.
    EXPECT_FALSE(simulator.WaitIdle(100ms));
    // The payout has already left the stock although none of its messages has gone out.
    EXPECT_EQ(domain::Amount(simulator.Stock()), kDefaultTotal - 1000);

    // Removes the answer to the balance query, so the first message seen after the release is the
    // first one that was held.
    service.Clear();
    simulator.ReleaseOutput();
    EXPECT_TRUE(await<ResultOutStart>("result_out_start", held));
    EXPECT_TRUE(await<ResultGetTermInfoNow>("result_get_terminfo_now", alsoHeld, kWait,
                                           topics::kDbdata));
    const auto order = sequence();
    ASSERT_FALSE(order.empty());
    // The payout was requested first, so its result must lead even though both peers were waiting
    // on the same release.
    EXPECT_EQ(order.front(), "result_out_start");
    EXPECT_TRUE(simulator.WaitIdle(kWait));

    // Released before its request came, a hold is disarmed.
    simulator.HoldOutputFrom("request_out_start");
    simulator.ReleaseOutput();
    payout.OutStatusCashInfoTbl.Amount = 100;
    // Were the hold still armed, this payout would trigger it and the await would time out.
    EXPECT_TRUE(await<ResultOutStart>("result_out_start", send(payout)));
    EXPECT_FALSE(simulator.OutputHeld());
}

TEST_F(SimTest, InjectedNoticesAndUndecodableRequests) {
    NoticeStatus notice;
    notice.BillStatusTbl.StatusError = false;
    notice.BillStatusTbl.ErrorCode = "B001";
    simulator.Inject(notice);
    const auto received = await<NoticeStatus>("notice_status");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->BillStatusTbl.ErrorCode, "B001");
    simulator.InjectRaw("notice_amount_status", "{garbled");
    // Looks at the raw body because await() would return nothing for a message that does not
    // decode.
    EXPECT_TRUE(service.WaitFor([](auto& m) { return m.body == "{garbled"; }, kWait));

    // An undecodable request gets no answer; the simulator goes on answering.
    service.Publish(cc::Topic("request_in_start"), "[1,2");
    // Makes sure the bad request has been received before the good one is sent, so the missing
    // answer is not a matter of timing.
    EXPECT_TRUE(simulator.WaitForRequests("request_in_start", 1, kWait));
    EXPECT_TRUE(await<ResultInStart>("result_in_start", send(RequestInStart{})));
    // A single start answer for two start requests shows that the undecodable one got none. The
    // first entry ends in -1 because that notice has no amount, and the garbled body is marked as
    // such.
    EXPECT_EQ(sequence(),
              (std::vector<std::string>{"notice_status 0/0 -1", "notice_amount_status <garbled>",
                                        "result_in_start"}));
}

TEST_F(SimTest, DataServiceKeepsTheSafeItWasLastToldAndReturnsIt) {
    // At first it knows the simulator's own stock as cash on hand.
    auto info = await<ResultGetTermInfoNow>("result_get_terminfo_now",
                                            send(RequestGetTermInfoNow{}, topics::kDbdata), kWait,
                                            topics::kDbdata);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->Result);
    // Asserted rather than expected because the first entry is read right after it.
    ASSERT_EQ(info->InfoSafe.SortInfotbl.size(), 11u);
    EXPECT_EQ(info->InfoSafe.SortInfotbl[0].ExCountTbl, sim::DefaultStock().Counts);
    EXPECT_EQ(info->InfoSafe.SortInfotbl[0].Amount, kDefaultTotal);

    RequestReportSafeInfo report;
    report.HistorySortCode = 3;
    SortInfoTbl cash;
    cash.SortType = 0;
    cash.Amount = 1000;
    cash.CountTbl[domain::kIndex1000] = 1;
    cash.ExCountTbl[domain::kIndex1000] = 1;
    // One entry replaces the eleven known at first; comparing complete lists below shows whether
    // the report is kept as sent or merged with the old entries.
    report.InfoSafe.SortInfotbl = {cash};
    report.InfoSafe.CurrentStatusTbl[0] = 2;
    const auto reported = await<ResultReportSafeInfo>(
        "result_report_safeinfo", send(report, topics::kDbdata), kWait, topics::kDbdata);
    ASSERT_TRUE(reported);
    EXPECT_TRUE(reported->Result);
    ASSERT_TRUE(simulator.WaitForReports(1, kWait));
    // Checks what the simulator received, while the query that follows checks what it gives back.
    EXPECT_EQ(simulator.LastReportedSortInfo(), std::vector<SortInfoTbl>{cash});
    EXPECT_EQ(simulator.LastReport()->HistorySortCode, 3);

    info = await<ResultGetTermInfoNow>("result_get_terminfo_now",
                                       send(RequestGetTermInfoNow{}, topics::kDbdata), kWait,
                                       topics::kDbdata);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->InfoSafe.SortInfotbl, std::vector<SortInfoTbl>{cash});
    EXPECT_EQ(info->InfoSafe.CurrentStatusTbl[0], 2);

    // What a test sets is what the next start-up gets; silence holds it back.
    ResultGetTermInfoNow scripted = sim::TermInfoWithStock({});
    // A recognisable value, so the later answer can be told from one built out of the reported
    // safe.
    scripted.ReportDate = 20261216;
    simulator.SetTermInfo(scripted);
    // One request goes unanswered, and the next must still get the scripted information: silence
    // uses up nothing but itself.
    simulator.StaySilent("request_get_terminfo_now", 1);
    const auto silent = send(RequestGetTermInfoNow{}, topics::kDbdata);
    EXPECT_FALSE(
        await<ResultGetTermInfoNow>("result_get_terminfo_now", silent, 300ms, topics::kDbdata));
    info = await<ResultGetTermInfoNow>("result_get_terminfo_now",
                                       send(RequestGetTermInfoNow{}, topics::kDbdata), kWait,
                                       topics::kDbdata);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ReportDate, 20261216);
    // The scripted safe was built from an empty stock, so its first entry exists with amount 0 in
    // place of the 1000 reported before.
    EXPECT_EQ(info->InfoSafe.SortInfotbl[0].Amount, 0);
}

// The status, print and payment services: answers, the print job's notices, the sales kept,
// and scripting like the other peers.
TEST_F(SimTest, StatusPrintAndPaymentServicesAnswerAsScripted) {
    // The fixture covers only cash control and the data service, so without these subscriptions
    // the answers below would not reach the client.
    for (const char* prefix : {topics::kStatus, topics::kPrint, topics::kPayment})
        ASSERT_TRUE(service.Subscribe(std::string(prefix) + "/#"));

    const RequestInfo supply = send(RequestChangeSupply{}, topics::kStatus);
    const auto supplied =
        await<ResultStatusStatusTx>("result_change_supply", supply, kWait, topics::kStatus);
    ASSERT_TRUE(supplied);
    EXPECT_TRUE(supplied->Result);
    EXPECT_TRUE(await<ResultChangePayment>("result_change_payment",
                                           send(RequestChangePayment{}, topics::kStatus), kWait,
                                           topics::kStatus));

    const RequestInfo job = send(RequestSupply{}, topics::kPrint);
    const auto accepted = await<ResultSupply>("result_supply", job, kWait, topics::kPrint);
    ASSERT_TRUE(accepted);
    // The first print job of this simulator gets number 1, and LastPrintId gives a test the same
    // id without reading the messages.
    EXPECT_EQ(accepted->PrintId, "PRINT-1");
    EXPECT_EQ(simulator.LastPrintId(), "PRINT-1");
    // Topic, state, result and print id are tested together, so another notice of the job does not
    // end the wait early.
    ASSERT_TRUE(service.WaitFor(
        [](const TestMqttClient::Message& m) {
            PrintStatus status;
            return m.topic == std::string(topics::kPrint) + "/notice_status" &&
                   json::Decode(m.body, status).Ok() && status.StatusPrint == 5 &&
                   status.StatusResult && status.PrintId == "PRINT-1";
        },
        kWait));

    InfoSales sales;
    sales.SalesAmount = 12345;
    simulator.SetSalesInfo(sales);
    const auto salesResult = await<ResultGetSalesinfo>(
        "result_get_salesinfo", send(RequestGetSalesinfo{}, topics::kPayment), kWait,
        topics::kPayment);
    ASSERT_TRUE(salesResult);
    EXPECT_EQ(salesResult->InfoSales.SalesAmount, 12345);

    // Two scripts on different peers are active at once: the payment request is left unanswered
    // while the print request that follows it is refused straight away.
    simulator.StaySilent("request_get_salesinfo", 1);
    simulator.AnswerFalse("request_supply", "SIMP001", "paper out", 1);
    const RequestInfo silent = send(RequestGetSalesinfo{}, topics::kPayment);
    const auto refused = await<ResultSupply>("result_supply", send(RequestSupply{}, topics::kPrint),
                                             kWait, topics::kPrint);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->Result);
    EXPECT_EQ(refused->ErrorCode, "SIMP001");
    // A refused job gets no print id, so there is nothing that later notices could refer to.
    EXPECT_TRUE(refused->PrintId.empty());
    EXPECT_FALSE(
        await<ResultGetSalesinfo>("result_get_salesinfo", silent, 300ms, topics::kPayment));
    // Requests met with silence are counted as well: one answered and one not.
    EXPECT_EQ(simulator.ReceivedCount("request_get_salesinfo"), 2u);
}

}  // namespace

// What a benchmark subtracts as the peers' own time: from a request until its last answer
// or notice went out, and nothing while idle.
TEST_F(SimTest, BusyTimeRunsFromARequestToItsLastMessageAndNotWhileIdle) {
    // The busy time adds up over the simulator's life, so this reading is the baseline taken off
    // below.
    const auto idleFrom = simulator.BusyTime();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(simulator.BusyTime(), idleFrom);

    // The delay gives the busy time a known lower limit that ordinary processing could not reach
    // by chance.
    simulator.AnswerLate(RequestInStart::kTopicName, 400ms, 1);
    // Started before the request and read only after the simulator is idle, so the wall time
    // encloses the whole busy period and can serve as its upper limit.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(openIntake().empty());
    ASSERT_TRUE(simulator.WaitIdle(kWait));
    const auto wall = std::chrono::steady_clock::now() - started;
    std::this_thread::sleep_for(50ms);  // the worker closes its busy time once idle
    const auto busy = simulator.BusyTime() - idleFrom;
    EXPECT_GE(busy, 400ms);  // the answer was held back 400 ms: the peer's time
    EXPECT_LE(busy, wall);
    // A further idle spell must add nothing. The comparison is exact because a finished busy
    // period no longer grows.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(simulator.BusyTime() - idleFrom, busy);
}
