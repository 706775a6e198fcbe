// What kormy-cli prints for a body: the readable views people asked for, and the plain
// listing everywhere else.

#include "cli/cli_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each text is looked for as a plain substring, so a case fixes just the lines it quotes. Leading
// blanks and the trailing newline in a text also pin the indent and the end of that line.
struct CliOutputCase {
    const char* name;
    std::string body;
    std::vector<std::string> shows;      // each somewhere in the output
    std::vector<std::string> hidesAway;  // none of these
};

// The view is picked by the field's name and shape. statusError reads inverted: true prints "no
// error", false prints "error", and a nested object is indented two blanks more.
TEST(CliOutput, ReadableViewsOfTheServicesValues) {
    // Each count is its index plus one, so a value in the wrong column or row shows at once: index
    // 10 (11) opens the spare row under 500, index 16 (17) opens the overflow row.
    const std::string twentySix =
        "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26]";
    // Length alone does not make a money table: warningInfoTbl has ten entries like countTbl yet
    // stays a list, and the absent "10000" proves that no denomination header was printed.
    const CliOutputCase cases[] = {
        {"status error and cover",
         R"({"result":true,"statusError":true,"statusCover":false,"coinStatusTbl":{"statusError":false}})",
         {"  statusError: no error\n", "  statusCover: open\n", "    statusError: error\n"},
         {"true", "false"}},
        {"named sort types, an unknown one as a number",
         R"({"result":true,"sortInfotbl":[{"sortType":0},{"sortType":1},{"sortType":92},{"sortType":55}]})",
         {"sortType: 0 (cash on hand)\n", "sortType: 1 (change available)\n",
          "sortType: 92 (device minus logical cash)\n", "sortType: 55\n"},
         {}},
        {"26 counts by place and denomination",
         R"({"result":true,"exCountTbl":)" + twentySix + "}",
         {"  exCountTbl:\n"
          "              10000  5000  2000  1000   500   100    50    10     5     1\n"
          "    main          1     2     3     4     5     6     7     8     9    10\n"
          "    spare                                11    12    13    14    15    16\n"
          "    overflow     17    18    19    20    21    22    23    24    25    26\n"},
         {"[1 2"}},
        {"10 counts in one row",
         R"({"result":true,"countTbl":[0,1,0,3,0,0,0,0,0,-2]})",
         {"    all           0     1     0     3     0     0     0     0     0    -2\n"},
         {}},
        {"16 counts: main and spare",
         R"({"result":true,"cashTbl":[0,1,0,0,0,0,0,0,0,0,5,0,0,0,0,7]})",
         {"    main          0     1",
          "    spare                                 5     0     0     0     0     7\n"},
         {"overflow"}},
        {"lists that count no money stay lists",
         R"({"result":true,"warningInfoTbl":[0,0,0,0,0,0,0,0,0,1],"other":[1,2,3],"big":[1.5,2,3,4,5,6,7,8,9,10]})",
         {"  warningInfoTbl: [0 0 0 0 0 0 0 0 0 1]\n", "  other: [1 2 3]\n", "  big: [(a fraction) 2"},
         {"10000"}},
    };
    for (const CliOutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cli::ShownResult shown = cli::ShowResult("query", c.body);
        EXPECT_TRUE(shown.done);
        for (const auto& text : c.shows)
            EXPECT_NE(shown.text.find(text), std::string::npos) << shown.text;
        for (const auto& text : c.hidesAway)
            EXPECT_EQ(shown.text.find(text), std::string::npos) << shown.text;
    }
}

// Watch shows notices the same way.
TEST(CliOutput, NoticesUseTheSameViews) {
    // The whole text is compared here: the notice's name, then its fields indented by two blanks,
    // with strings kept in quotes.
    const std::string text =
        cli::ShowNotice("notice_status_cash", R"({"statusError":false,"errorCode":"E1"})");
    EXPECT_EQ(text, "notice_status_cash\n  statusError: error\n  errorCode: \"E1\"\n");
}

}  // namespace
