// The batch subcommand's options parsed in-process: what each option sets and the usage
// problems, from one table.
#include "app/batch_options.h"

#include <gtest/gtest.h>

namespace korvo::cli {
namespace {

// Each case parses its Args into a fresh TBatchCommand. An empty Problem means the parse must
// succeed. A non-empty one means it must fail with a message that starts with that text, so short
// entries such as "--format needs" pin only the opening words.
TEST(BatchOptionsTest, OptionsParseOrNameTheirProblem) {
    struct TCase {
        std::vector<std::string> Args;
        std::string Problem; // empty: the arguments are good
        // The check runs only for cases expected to succeed and stays null in failure cases. Its
        // lambdas capture nothing, which is what lets them convert to this plain function pointer.
        void (*Check)(const TBatchCommand&) = nullptr;
    } Cases[] = {
        {{"--text", "a", "--text", "b", "in.jpg"},
         "",
         [](const TBatchCommand& c) {
             // A repeated --text appends another line in order; it does not replace the earlier
             // one.
             EXPECT_EQ(c.Lines, (std::vector<std::string>{"a", "b"}));
             EXPECT_EQ(c.Inputs, std::vector<std::string>{"in.jpg"});
         }},
        {{"--logo", "l.png", "--anchor", "bottom-right", "--margin", "3%", "--scale", "25%",
          "--angle", "-30", "--tile", "12", "--place", "fixed", "x"},
         "",
         [](const TBatchCommand& c) {
             EXPECT_EQ(c.Logo, "l.png");
             EXPECT_EQ(c.Anchor, anBottomRight);
             // The trailing percent sign sets the second field, as in 3% here against the plain 12
             // given to --tile below.
             EXPECT_EQ(c.Margin, (TLength{3, true}));
             EXPECT_EQ(c.Scale, 25);
             // A leading minus on a value is not read as an option, so -30 is taken as the angle.
             // It lies inside the -90 to 90 range that the "91" case below rejects.
             EXPECT_EQ(c.Angle, -30);
             EXPECT_EQ(c.Tile, (TLength{12, false}));
             EXPECT_EQ(c.Place, pmFixed);
         }},
        {{"--text", "x", "--color", "#ff8000", "--outer-glow", "2,-1,3,255", "--bold", "--",
          "--odd-name.jpg"},
         "",
         [](const TBatchCommand& c) {
             // "#ff8000" is read as hex pairs, and 0x80 gives the 128 in the middle.
             EXPECT_EQ(c.Color, RGBToColor(255, 128, 0));
             // ASSERT_TRUE ends this check before Outer is dereferenced if the glow was not set.
             ASSERT_TRUE(c.Outer);
             EXPECT_EQ(c.Outer->Left, -1);
             EXPECT_EQ(c.Outer->Color, RGBToColor(255, 0, 0));
             EXPECT_TRUE(c.Bold);
             // After "--", a name that begins with dashes is an input, not an option.
             EXPECT_EQ(c.Inputs, std::vector<std::string>{"--odd-name.jpg"});
         }},
        {{"--text", "x", "--jobs", "3", "--from", "-", "--null", "--recursive", "--shard", "2/5",
          "--skip-existing", "--report", "r.jsonl"},
         "",
         [](const TBatchCommand& c) {
             EXPECT_EQ(c.Jobs, 3);
             // The "-" after --from is kept as a list name; it is not taken for an option.
             EXPECT_EQ(c.FromFiles, std::vector<std::string>{"-"});
             EXPECT_TRUE(c.NullSeparated && c.Recursive && c.SkipExisting);
             // "2/5" splits into index 2 of count 5. The cases below show that K must run from 1
             // to N: 0/3 and 4/3 fail, and so does a bare 3.
             EXPECT_EQ(c.ShardIndex, 2);
             EXPECT_EQ(c.ShardCount, 5);
             EXPECT_EQ(c.Report, "r.jsonl");
         }},
        {{"--text", "x", "--resize", "1600x1200", "--metadata", "no-gps", "in"},
         "",
         [](const TBatchCommand& c) {
             EXPECT_EQ(c.Resize, (TResize{1600, 1200}));
             EXPECT_EQ(c.Metadata, mcNoGps);
         }},
        {{"--text", "x", "--resize", "1024", "in"},
         "",
         [](const TBatchCommand& c) {
             // A single number sets both bounds: 1024 gives 1024 x 1024. The failures that follow
             // show that 0, a missing height, 65536 and a negative width are all refused.
             EXPECT_EQ(c.Resize, (TResize{1024, 1024}));
         }},
        {{"--text", "x", "--resize", "0", "in"}, "--resize needs N (the longer edge)"},
        {{"--text", "x", "--resize", "800x", "in"}, "--resize needs N (the longer edge)"},
        {{"--text", "x", "--resize", "65536", "in"}, "--resize needs N (the longer edge)"},
        {{"--text", "x", "--resize", "-5x10", "in"}, "--resize needs N (the longer edge)"},
        {{"--text", "x", "--metadata", "gps", "in"}, "--metadata needs keep, no-gps or none"},
        {{"--text", "x", "--template", "t", "--save-template", "我的", "in"},
         "",
         [](const TBatchCommand& c) {
             EXPECT_EQ(c.Template, "t");
             // Non-ASCII template names are accepted. The two cases after this refuse a name with
             // a slash and a name with a leading dot.
             EXPECT_EQ(c.SaveTemplate, "我的");
         }},
        {{"--text", "x", "--save-template", "a/b", "in"}, "--save-template needs a template name"},
        {{"--text", "x", "--template", ".x", "in"}, "--template needs a template name"},
        {{"--text", "x", "--jobs", "0", "in"}, "--jobs needs a number of workers"},
        {{"--text", "x", "--shard", "0/3", "in"}, "--shard needs K/N"},
        {{"--text", "x", "--shard", "4/3", "in"}, "--shard needs K/N"},
        {{"--text", "x", "--shard", "3", "in"}, "--shard needs K/N"},
        {{"in.jpg"}, "batch needs --text TEXT, --logo FILE, --layers FILE or --invisible ID"},
        // The invisible mark alone is a mark; its ID is a whole number of 32 bits but 0.
        {{"--invisible", "4294967295", "--invisible-key", "秘密", "in"},
         "",
         [](const TBatchCommand& c) {
             // 4294967295 is 2^32 - 1, the largest value that fits, and it is accepted. One more,
             // 4294967296, is refused, and so are 0, a negative number and trailing letters.
             EXPECT_EQ(c.Invisible, 4294967295u);
             EXPECT_EQ(c.InvisibleKey, "秘密");
             // Only the invisible mark is set here, so no text lines are added, yet the command
             // still counts as having a mark.
             EXPECT_TRUE(c.Lines.empty());
         }},
        {{"--invisible", "0", "in"}, "--invisible needs an ID"},
        {{"--invisible", "4294967296", "in"}, "--invisible needs an ID"},
        {{"--invisible", "-7", "in"}, "--invisible needs an ID"},
        {{"--invisible", "12a", "in"}, "--invisible needs an ID"},
        {{"--text", "x", "--invisible-key", "k", "in"}, "--invisible-key needs --invisible ID"},
        {{"--text", "x"}, "batch needs pictures or folders to work on"},
        {{"--text", "x", "--layers", "l.lyr", "in"}, "--layers takes the watermark from the file"},
        {{"--text"}, "--text needs a value"},
        {{"--text", "x", "--anchor", "middle", "in"}, "--anchor needs top-left"},
        {{"--text", "x", "--opacity", "256", "in"}, "--opacity needs a whole number"},
        {{"--text", "x", "--scale", "0%", "in"}, "--scale needs a percentage"},
        {{"--text", "x", "--angle", "91", "in"}, "--angle needs degrees from -90 to 90"},
        {{"--text", "x", "--margin", "-3", "in"}, "--margin needs pixels"},
        {{"--text", "x", "--place", "here", "in"}, "--place needs relative or fixed"},
        {{"--text", "x", "--format", ".jpeg", "in"}, "--format needs"},
        {{"--text", "x", "--frobnicate", "in"}, "unknown option '--frobnicate'"},
        // A value left out is never taken from the next option; "--name=value" takes any
        // text as it is. Blank text lines may sit between others, but text of blanks alone is
        // no text, and other options need a value that is not empty.
        {{"--text", "--out", "o", "in"}, "--text needs a value, not the option '--out'"},
        {{"--text", "x", "--out", "--", "in"}, "--out needs a value, not the option '--'"},
        {{"--text", "", "in"}, "batch needs --text TEXT"},
        {{"--text", " ", "--text", "", "in"}, "batch needs --text TEXT"},
        {{"--text", "x", "--font", "", "in"}, "--font needs a value, not an empty one"},
        {{"--text", "x", "--bold=yes", "in"}, "--bold takes no value"},
        {{"--text=--draft--", "--text", "", "--text", "b", "--home=h", "--size=12", "in"},
         "",
         [](const TBatchCommand& c) {
             // The "=" form takes "--draft--" as the value, dashes and all. The empty line keeps
             // its place between the two real lines because the text as a whole is not blank.
             EXPECT_EQ(c.Lines, (std::vector<std::string>{"--draft--", "", "b"}));
             EXPECT_EQ(c.Home, "h");
             EXPECT_EQ(c.Size, 12);
         }},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        TBatchCommand Command;
        std::string Problem;
        const bool Ok = ParseBatch(c.Args, Command, Problem);
        // The parser's message is streamed out so that a failed expectation shows what it said.
        EXPECT_EQ(Ok, c.Problem.empty()) << Problem;
        if (!c.Problem.empty()) {
            // rfind with start position 0 looks for c.Problem only at the very beginning, so the
            // test is "starts with".
            EXPECT_EQ(Problem.rfind(c.Problem, 0), 0u) << Problem;
        }
        // Checks are skipped after a failed parse, when Command may be only partly filled.
        if (Ok && c.Check) c.Check(Command);
    }
}

} // namespace
} // namespace korvo::cli
