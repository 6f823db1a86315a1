// Template files: which names are refused, values that survive the file, listing and removal.
#include "app/tool/template_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvo {
namespace {

// Each name is checked by ValidTemplateName alone, then once more through WriteTemplate to show
// that a refused name writes nothing.
TEST(TemplateFileTest, NamesWithSlashesOrControlCharactersAreRefused) {
    for (const char* Good : {"t", "我的 模板", "a.b", "Logo-2026 (big)"})
        EXPECT_TRUE(ValidTemplateName(Good)) << Good;
    for (const char* Bad :
         {"", "a/b", "/abs", "..", ".", ".hidden", "a\\b", "tab\there", "line\nbreak", "del\x7f"})
        EXPECT_FALSE(ValidTemplateName(Bad)) << Bad;
    // A name of 101 characters is refused even though every character in it is allowed.
    EXPECT_FALSE(ValidTemplateName(std::string(101, 'a')));

    test::TTempFolder Home;
    const std::string Folder = TemplateFolder(Home.Path());
    std::string Problem;
    // WriteTemplate checks the name itself and explains the refusal in Problem; the missing
    // escape.ini in the home folder shows no file was written.
    EXPECT_FALSE(WriteTemplate(Folder, "../escape", {{"text", "x"}}, Problem));
    EXPECT_NE(Problem.find("cannot name a template"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Home / "escape.ini"));
}

TEST(TemplateFileTest, ValuesSurviveTheFileAndTemplatesAreListedAndRemoved) {
    test::TTempFolder Home;
    const std::string Folder = TemplateFolder(Home.Path());
    // The repeated "text" key, the backslash, the newline, the carriage return and the empty value
    // must all come back equal and in this order.
    const TTemplateEntries Entries = {{"text", "第一行 {序号:3}"},
                                      {"text", "back\\slash = two\nlines\r"},
                                      {"text", ""},
                                      {"font", "Noto Sans CJK SC"}};
    std::string Problem;
    ASSERT_TRUE(WriteTemplate(Folder, "b", Entries, Problem)) << Problem;
    ASSERT_TRUE(WriteTemplate(Folder, "a", {{"anchor", "top"}}, Problem)) << Problem;
    // This side file shares the "b." prefix: it must stay out of the listing and go when "b" is
    // deleted.
    test::WriteBytes(Folder + "/b.logo.png", "x");
    TTemplateEntries Back;
    ASSERT_TRUE(ReadTemplate(Folder, "b", Back, Problem)) << Problem;
    EXPECT_EQ(Back, Entries);
    // Listed as "a", "b" although "b" was written first.
    EXPECT_EQ(TemplateNames(Folder), (std::vector<std::string>{"a", "b"}));

    // Hand-written files: comments, sections and CRLF are fine; a line without "=" is not.
    test::WriteBytes(Folder + "/c.ini", "# mine\r\n[watermark]\r\n\r\nsize=12\r\n");
    ASSERT_TRUE(ReadTemplate(Folder, "c", Back, Problem)) << Problem;
    EXPECT_EQ(Back, (TTemplateEntries{{"size", "12"}}));
    test::WriteBytes(Folder + "/d.ini", "size 12\n");
    EXPECT_FALSE(ReadTemplate(Folder, "d", Back, Problem));
    EXPECT_FALSE(ReadTemplate(Folder, "missing", Back, Problem));
    EXPECT_NE(Problem.find("no template 'missing'"), std::string::npos);

    EXPECT_TRUE(DeleteTemplate(Folder, "b"));
    EXPECT_FALSE(std::filesystem::exists(Folder + "/b.logo.png"));
    // "d" still counts as a template even though it cannot be read.
    EXPECT_EQ(TemplateNames(Folder), (std::vector<std::string>{"a", "c", "d"}));
}

} // namespace
} // namespace korvo
