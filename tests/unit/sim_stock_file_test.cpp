/*
 * Checks the text format from which the simulator takes its starting stock. Each line names a
 * place followed by its counts, and the parser joins main, spare and overflow, in that order, into
 * one table of 26. It returns either a stock or an error text, so Ok() has to be checked before
 * the stock is used.
 */
#include <gtest/gtest.h>

#include "domain/money.h"
#include "sim/stock_file.h"

namespace {

TEST(SimStockFile, ReadsEveryPlaceAndTheCapacity) {
    const auto load = sim::ParseStock(
        "# a comment\n"
        "main     1 2 3 4 5 6 7 8 9 10   # trailing comment\n"
        "spare    11 12 13 14 15 16\r\n"
        "\n"
        "overflow 0 0 0 1 0 0 0 0 0 2\n"
        "capacity 5 5 5 5 5 5 5 5 5 5\n");
    ASSERT_TRUE(load.Ok()) << load.Error;
    const CountTbl26 expected = {1,  2,  3,  4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                 14, 15, 16, 0, 0, 0, 1, 0, 0, 0,  0,  0,  2};
    EXPECT_EQ(load.Stock.Counts, expected);
    EXPECT_EQ(load.Stock.MainCapacity[9], 5);
    // Missing lines: empty places and the default capacity.
    const auto sparse = sim::ParseStock("main 0 0 0 1 0 0 0 0 0 0\n");
    ASSERT_TRUE(sparse.Ok());
    EXPECT_EQ(domain::Amount(sparse.Stock.Counts), 1000);
    EXPECT_EQ(sparse.Stock.MainCapacity, sim::DefaultStock().MainCapacity);
}

TEST(SimStockFile, RefusesBadLinesNamingTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"main 1 2 3\n", "line 1: \"main\" needs 10 counts, found 3"},
        {"\nspare 1 2 3 4 5 -6\n", "line 2: \"-6\" is not a count"},
        {"main 1 2 3 4 5 6 7 8 9 x\n", "\"x\" is not a count"},
        {"till 1\n", "line 1: unknown place \"till\""},
        {"main 0 0 0 0 0 0 0 0 0 0\nmain 0 0 0 0 0 0 0 0 0 0\n", "line 2: \"main\" given twice"},
        {"main 99999999999 0 0 0 0 0 0 0 0 0\n", "is not a count from 0 to"},
    };
    for (const auto& c : cases) {
        const auto load = sim::ParseStock(c.text);
        // Only a part of the message is compared, so some cases leave out the line number.
        EXPECT_NE(load.Error.find(c.error), std::string::npos) << c.text << " -> " << load.Error;
    }
    EXPECT_NE(sim::LoadStockFile("/nonexistent/stock.txt").Error.find("cannot read"),
              std::string::npos);
}

TEST(SimStockFile, TheShippedExampleIsTheDefaultStock) {
    // The file and the built-in default must be changed together, or this test fails.
    const auto load = sim::LoadStockFile(KORMY_SIM_DIR "/stock.txt");
    ASSERT_TRUE(load.Ok()) << load.Error;
    EXPECT_EQ(load.Stock.Counts, sim::DefaultStock().Counts);
    EXPECT_EQ(load.Stock.MainCapacity, sim::DefaultStock().MainCapacity);
}

}  // namespace
