// The settings file: defaults, load and recovery, write-back, GBK text, program folder.
#include "app/settings/gbk_text.h"
#include "app/settings/ini_file.h"
#include "app/settings/program_folder.h"
#include "app/settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo {
namespace {

namespace fs = std::filesystem;

// The defaults file as the tool writes it, with "savePath" left for the test to fill in.
std::string DefaultsFile(const std::string& SavePath) {
    return "[system]\r\nruntimes=1\r\nshowInfo=1\r\nsavePath=" + SavePath +
           "\r\noutType=.jpg\r\nTypeFlag=0\r\nbkcolor=16777215\r\nquality=100\r\nsmooth=0\r\n"
           "\r\n[font]\r\nfSize=9\r\nfname=arial\r\nfcolor=0\r\n"
           "\r\n[effect]\r\ntranparent=0\r\ntranparentValue=255\r\nposX=0\r\nposy=0\r\n"
           "\r\nshadow=0\r\nsrange=1\r\nsleft=2\r\nstop=2\r\nscolor=4227327\r\n"
           "\r\ninner=0\r\niRange=1\r\nileft=2\r\nitop=2\r\nicolor=16777215\r\n";
}

std::string ReadAll(const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    std::stringstream s;
    s << In.rdbuf();
    return s.str();
}

void WriteAll(const std::string& Name, const std::string& Bytes) {
    std::ofstream(Name, std::ios::binary) << Bytes;
}

std::string Replaced(std::string Text, const std::string& From, const std::string& To) {
    const size_t At = Text.find(From);
    if (At != std::string::npos) Text.replace(At, From.size(), To);
    return Text;
}

// A temporary folder as HOME with its own XDG configuration folder, and the program folder
// inside it; the environment is restored afterwards.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* Name : {"HOME", "XDG_CONFIG_HOME", HomeVariable, ProgramFolderVariable}) {
            const char* v = std::getenv(Name);
            FSaved.emplace_back(Name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        char Template[] = "/tmp/korvo-settings-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Home = Template;
        setenv("HOME", Home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv(HomeVariable);
        unsetenv(ProgramFolderVariable);
        Program = Home + "/program/";
        fs::create_directories(Program);
    }
    void TearDown() override {
        for (const auto& [Name, Value] : FSaved)
            Value ? setenv(Name.c_str(), Value->c_str(), 1) : unsetenv(Name.c_str());
        std::error_code Error;
        fs::permissions(Program, fs::perms::owner_all, Error);
        fs::remove_all(Home, Error);
    }
    std::string Config() const { return Program + "config.ini"; }
    // The defaults file in GBK with savePath = ~/Pictures/水印输出.
    std::string Defaults() const { return *Utf8ToGbk(DefaultsFile(Home + "/Pictures/水印输出")); }

    std::string Home, Program;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST_F(SettingsTest, FirstStartWritesDefaultsAndShowsAboutOnce) {
    TSettingsFile File(Program);
    TSettings Settings;
    TSettingsLoad First = LoadSettings(File, Settings);
    EXPECT_EQ(First.Outcome, soFirstStart);
    EXPECT_TRUE(First.ShowAbout);
    EXPECT_TRUE(First.Reason.empty()) << First.Reason;
    TSettings Expected = DefaultSettings();
    Expected.Runtimes = -1; // written back once the about box is due
    EXPECT_EQ(Settings, Expected);
    EXPECT_EQ(Settings.OutputFolder, Home + "/Pictures/水印输出");
    // The defaults, byte for byte, except that the about box has now been shown.
    EXPECT_EQ(ReadAll(Config()), Replaced(Defaults(), "runtimes=1", "runtimes=-1"));

    TSettingsLoad Second = LoadSettings(File, Settings);
    EXPECT_EQ(Second.Outcome, soLoaded);
    EXPECT_FALSE(Second.ShowAbout);

    ASSERT_TRUE(WriteDefaultSettings(File));
    EXPECT_EQ(ReadAll(Config()), Defaults());
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(Program), fs::directory_iterator()), 1);
}

// The first run writes into a folder of its own inside the pictures folder, never into the
// folder the file list opens in.
TEST_F(SettingsTest, OutputFolderDefaultsToAFolderInTheXdgPicturesFolder) {
    struct Case {
        const char* Name;
        const char* UserDirs; // null: no user-dirs.dirs
        std::string Expected; // below HOME when relative
    } Cases[] = {
        {"no user-dirs.dirs", nullptr, "/Pictures/水印输出"},
        {"$HOME form",
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
         "/Bilder/水印输出"},
        {"absolute and Chinese", "XDG_PICTURES_DIR=\"/srv/图片/\"\n", "/srv/图片/水印输出"},
        {"$HOME alone switches it off", "XDG_PICTURES_DIR=\"$HOME/\"\n", "/Pictures/水印输出"},
        {"unquoted is no value", "XDG_PICTURES_DIR=$HOME/Bilder\n", "/Pictures/水印输出"},
        {"not in GBK: in the home folder", "XDG_PICTURES_DIR=\"/srv/\xF0\x9F\x93\xB7\"\n",
         "/水印输出"},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Home + "/.config");
        if (c.UserDirs) {
            fs::create_directories(Home + "/.config");
            WriteAll(Home + "/.config/user-dirs.dirs", c.UserDirs);
        }
        const std::string Expected =
            c.Expected.rfind("/srv", 0) == 0 ? c.Expected : Home + c.Expected;
        EXPECT_EQ(DefaultOutputFolder(), Expected);
        // The file holds the folder in GBK.
        ASSERT_TRUE(WriteDefaultSettings(TSettingsFile(Program)));
        EXPECT_EQ(ReadAll(Config()), *Utf8ToGbk(DefaultsFile(Expected)));
    }
    // XDG_CONFIG_HOME names the folder of user-dirs.dirs.
    fs::create_directories(Home + "/xdg");
    WriteAll(Home + "/xdg/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
    setenv("XDG_CONFIG_HOME", (Home + "/xdg").c_str(), 1);
    EXPECT_EQ(DefaultOutputFolder(), Home + "/Fotos/水印输出");
}

TEST_F(SettingsTest, DamagedFileIsRecoveredKeepingValuesReadBeforeTheFault) {
    // Settings start with marks; a damaged load keeps what it took over before the bad key.
    constexpr int Mark = -77;
    struct Case {
        const char* Name;
        std::string From, To; // the change to a file whose fSize is 20 and outType .png
        bool FontTaken, ExtensionTaken, QualityTaken, GlowsTaken;
    } Cases[] = {
        {"fSize empty", "fSize=20", "fSize=", false, false, false, false},
        {"fcolor not a number", "fcolor=0", "fcolor=black", false, false, false, false},
        {"quality holds abc", "quality=100", "quality=abc", true, true, false, false},
        {"bkcolor beyond int32", "bkcolor=16777215", "bkcolor=4294967296", true, false, false,
         false},
        {"itop missing", "itop=2\r\n", "", true, true, true, false},
        {"icolor with trailing text", "icolor=16777215", "icolor=1x", true, true, true, false},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        std::string Text =
            Replaced(Replaced(Defaults(), "fSize=9", "fSize=20"), "outType=.jpg", "outType=.png");
        WriteAll(Config(), Replaced(Text, c.From, c.To));
        TSettings Settings;
        Settings.FontSize = Settings.JpegQuality = Settings.OuterRange = Mark;
        Settings.OutputExtension = "mark";
        const TSettingsLoad Load = LoadSettings(TSettingsFile(Program), Settings);
        EXPECT_EQ(Load.Outcome, soDamaged);
        EXPECT_STREQ(Load.Message.c_str(), SettingsDamagedMessage);
        EXPECT_FALSE(Load.Reason.empty());
        EXPECT_EQ(ReadAll(Config()), Defaults());
        EXPECT_EQ(Settings.FontSize, c.FontTaken ? 20 : Mark);
        EXPECT_EQ(Settings.OutputExtension, c.ExtensionTaken ? ".png" : "mark");
        EXPECT_EQ(Settings.JpegQuality, c.QualityTaken ? 100 : Mark);
        EXPECT_EQ(Settings.OuterRange, c.GlowsTaken ? 1 : Mark);
    }
    // A settings file that cannot be read at all.
    fs::remove(Config());
    fs::create_directory(Config());
    TSettings Settings;
    const TSettingsLoad Load = LoadSettings(TSettingsFile(Program), Settings);
    EXPECT_EQ(Load.Outcome, soDamaged);
    EXPECT_STREQ(Load.Message.c_str(), SettingsUnreadableMessage);
}

TEST_F(SettingsTest, ValueRules) {
    struct Case {
        const char* Name;
        std::string From, To;
        void (*Check)(const TSettings&);
    } Cases[] = {
        {"showInfo 2 is kept for the window", "showInfo=1", "showInfo=2",
         [](const TSettings& s) { EXPECT_EQ(s.ShowInfo, 2); }},
        {"missing outType reads empty", "outType=.jpg\r\n", "",
         [](const TSettings& s) { EXPECT_EQ(s.OutputExtension, ""); }},
        {"a box is ticked by 1 only", "tranparent=0", "tranparent=2",
         [](const TSettings& s) { EXPECT_FALSE(s.TransparentBackground); }},
        {"ticked", "shadow=0", "shadow=1", [](const TSettings& s) { EXPECT_TRUE(s.OuterGlow); }},
        {"spins are limited", "srange=1\r\nsleft=2", "srange=9\r\nsleft=-9",
         [](const TSettings& s) {
             EXPECT_EQ(s.OuterRange, 5);
             EXPECT_EQ(s.OuterLeft, -5);
         }},
        {"system colours are negative", "scolor=4227327", "scolor=-16777201",
         [](const TSettings& s) { EXPECT_EQ(s.OuterColor, -16777201); }},
        {"spaces and case around keys", "quality=100", "  QUALITY =  80 ",
         [](const TSettings& s) { EXPECT_EQ(s.JpegQuality, 80); }},
        {"LF line ends (empty From)", "", "", [](const TSettings& s) { EXPECT_EQ(s.FontSize, 9); }},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        std::string Text = Defaults();
        if (c.From.empty()) {
            for (size_t At; (At = Text.find("\r\n")) != std::string::npos;)
                Text.replace(At, 2, "\n");
        } else {
            Text = Replaced(Text, c.From, c.To);
        }
        WriteAll(Config(), Text);
        TSettings Settings;
        const TSettingsLoad Load = LoadSettings(TSettingsFile(Program), Settings);
        EXPECT_EQ(Load.Outcome, soLoaded) << Load.Reason;
        c.Check(Settings);
    }
}

TEST(ResolveColorTest, SystemColoursResolveToFixedColours) {
    struct Case {
        int32_t Value;
        TColor Expected;
    } Cases[] = {
        {0, 0},
        {4227327, 4227327},
        {16777215, RGBToColor(255, 255, 255)},
        {0x7F00FF00, RGBToColor(0, 255, 0)},    // bits above the colour are no colour
        {-16777211, RGBToColor(255, 255, 255)}, // the window
        {-16777201, RGBToColor(240, 240, 240)}, // the button face
        {-16777208, 0},                         // the window text
        {INT32_MIN, 0},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(ResolveColor(c.Value), c.Expected);
    }
}

TEST_F(SettingsTest, EveryKeyRoundTrips) {
    TSettingsFile File(Program);
    ASSERT_TRUE(WriteDefaultSettings(File));
    TSettings Saved = DefaultSettings();
    Saved.Runtimes = -1;
    Saved.ShowInfo = 0;
    Saved.OutputFolder = "/home/用户/水印输出";
    Saved.OutputExtension = ".PNG";
    Saved.FormatIndex = 3;
    Saved.BackgroundColor = 255;
    Saved.JpegQuality = 80;
    Saved.JpegSmoothing = 10;
    Saved.FontSize = 20;
    Saved.FontName = "宋体";
    Saved.TransparentBackground = Saved.OuterGlow = Saved.InnerGlow = true;
    Saved.OuterRange = 3, Saved.OuterLeft = -4, Saved.OuterTop = 5, Saved.OuterColor = 65280;
    Saved.InnerRange = 5, Saved.InnerLeft = -5, Saved.InnerTop = -1, Saved.InnerColor = -16777201;
    Saved.LayoutPlace = "fixed", Saved.LayoutAnchor = "bottom-right";
    Saved.LayoutMarginX = "3%", Saved.LayoutMarginY = "12", Saved.LayoutScale = "25%";
    Saved.LayoutAngle = "-30", Saved.LayoutTile = "5%", Saved.LayoutLogo = "/pics/标志.png";
    Saved.WebpQuality = 60, Saved.AvifQuality = 45;
    Saved.FontColor = 12345, Saved.FontBold = true, Saved.FontItalic = true;
    // Free text: line breaks, backslashes, blanks at the ends and characters GBK lacks.
    Saved.MarkText = " 第一行\n第二行 ☃😀\\ ";
    Saved.MarkOpacity = 77;
    Saved.WindowGeometry = "AdnQywADAAAAAAAA", Saved.WindowState = "AAAA/wAAAAD9";
    Saved.WindowSplitter = "AAAA/wAAAAEAAAAD";
    Saved.LastFolder = "/home/用户/图片 😀", Saved.RecentFolders = "/a\n/b/c";
    Saved.InvisibleMark = true, Saved.InvisibleId = "4294967295", Saved.InvisibleKey = "店 key";
    std::string Reason;
    ASSERT_TRUE(SaveSettingsOnClose(File, Saved, &Reason)) << Reason;
    // The keys the dialogs and the tips panel write one by one.
    ASSERT_TRUE(File.WriteSetting("system", "runtimes", "-1"));
    ASSERT_TRUE(File.WriteSetting("system", "showInfo", "0"));
    ASSERT_TRUE(File.WriteSetting("system", "outType", ".PNG"));
    ASSERT_TRUE(File.WriteIntSetting("system", "TypeFlag", 3));
    ASSERT_TRUE(File.WriteIntSetting("system", "quality", 80));
    ASSERT_TRUE(File.WriteIntSetting("system", "smooth", 10));
    ASSERT_TRUE(File.WriteIntSetting("system", "webpQuality", 60));
    ASSERT_TRUE(File.WriteIntSetting("system", "avifQuality", 45));
    ASSERT_TRUE(File.WriteIntSetting("font", "fSize", 20));
    ASSERT_TRUE(File.WriteSetting("font", "fname", "宋体"));
    ASSERT_TRUE(File.WriteIntSetting("font", "fcolor", 12345));

    TSettings Loaded;
    EXPECT_EQ(LoadSettings(File, Loaded).Outcome, soLoaded);
    EXPECT_EQ(Loaded, Saved);
    // Only values changed: the lines keep their order and the keys never read stay; the
    // newer keys are added: two qualities, two font styles, the [layout] section with its
    // eleven keys, [mark] with two and [window] with five.
    const std::string Bytes = ReadAll(Config());
    EXPECT_EQ(std::count(Bytes.begin(), Bytes.end(), '\n'), 32 + 2 + 2 + 13 + 4 + 7);
    EXPECT_NE(
        Bytes.find(*Utf8ToGbk("text=\\u{20}第一行\\n第二行 \\u{2603}\\u{1F600}\\\\\\u{20}\r\n")),
        std::string::npos);
    EXPECT_NE(Bytes.find("tranparentValue=255\r\nposX=0\r\nposy=0\r\n\r\nshadow=1\r\n"),
              std::string::npos);
    EXPECT_NE(Bytes.find("fname=\xCB\xCE\xCC\xE5\r\n"), std::string::npos); // 宋体 in GBK
}

// WebP and AVIF shared "quality" with JPEG before they had keys of their own: a file without
// them keeps the quality they had, in the window and on the command line alike.
TEST_F(SettingsTest, WebpAndAvifQualityFallBackToTheSharedKey) {
    TSettingsFile File(Program);
    ASSERT_TRUE(WriteDefaultSettings(File));
    ASSERT_TRUE(File.WriteIntSetting("system", "quality", 60));
    for (const bool Lenient : {false, true}) {
        SCOPED_TRACE(Lenient);
        TSettings s;
        Lenient ? ReadSettingsLeniently(File, s) : void(LoadSettings(File, s));
        EXPECT_EQ(s.WebpQuality, 60);
        EXPECT_EQ(s.AvifQuality, 60);
    }
    ASSERT_TRUE(File.WriteIntSetting("system", "avifQuality", 35));
    TSettings s;
    LoadSettings(File, s);
    EXPECT_EQ(s.WebpQuality, 60);
    EXPECT_EQ(s.AvifQuality, 35);
    const struct {
        const char* Extension;
        int Quality;
    } Formats[] = {{".JPG", 60}, {".webp", 60}, {".AVIF", 35}, {".PNG", 60}};
    for (const auto& f : Formats) EXPECT_EQ(QualityFor(s, f.Extension), f.Quality) << f.Extension;
}

TEST(SettingTextTest, EscapesReadBackAndUnknownOnesStay) {
    const struct {
        const char* Text;
        const char* Escaped;
    } RoundTrips[] = {
        {"", ""},
        {"a\\b", "a\\\\b"},
        {"一\r\n二", "一\\r\\n二"},
        {" x y\t", "\\u{20}x y\\u{9}"},
        {"😀é", "\\u{1F600}é"}, // é is in GBK
    };
    for (const auto& c : RoundTrips) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(EscapeSettingText(c.Text), c.Escaped);
        EXPECT_EQ(UnescapeSettingText(c.Escaped), c.Text);
    }
    for (const char* Kept : {"\\q", "\\u{110000}", "\\u{D800}", "\\u{41", "\\u{}", "end\\"})
        EXPECT_EQ(UnescapeSettingText(Kept), Kept);
}

TEST_F(SettingsTest, SingleKeyAccess) {
    TSettingsFile File(Program);
    EXPECT_EQ(File.ReadSetting("system", "quality"), ""); // no file yet
    WriteAll(Config(), "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n");
    struct Case {
        const char *Section, *Key, *Text;
        std::string Expected; // the whole file afterwards
    } Cases[] = {
        {"a", "X", "5", "[a]\r\nx=5\r\n\r\n[b]\r\ny=2\r\n"},
        {"a", "z", "", "[a]\r\nx=5\r\nz=\r\n\r\n[b]\r\ny=2\r\n"},
        {"c", "w", "汉字",
         "[a]\r\nx=5\r\nz=\r\n\r\n[b]\r\ny=2\r\n\r\n[c]\r\nw=\xBA\xBA\xD7\xD6\r\n"},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Key);
        ASSERT_TRUE(File.WriteSetting(c.Section, c.Key, c.Text));
        EXPECT_EQ(ReadAll(Config()), c.Expected);
        EXPECT_EQ(File.ReadSetting(c.Section, c.Key), c.Text);
    }
    EXPECT_EQ(File.ReadSetting("b", "x"), ""); // keys belong to their section
    EXPECT_EQ(File.ReadSetting("nowhere", "y"), "");

    // Text the file cannot hold is refused and changes nothing.
    const std::string Before = ReadAll(Config());
    std::string Reason;
    for (const char* Bad : {"smile \xF0\x9F\x98\x80", "two\nlines", "\xFF bad UTF-8"}) {
        EXPECT_FALSE(File.WriteSetting("a", "x", Bad, &Reason)) << Bad;
        EXPECT_FALSE(Reason.empty());
    }
    EXPECT_EQ(ReadAll(Config()), Before);
    // Bytes that are no GBK character read as U+FFFD; a ']' second byte does not end a name.
    WriteAll(Config(), "[\x81]x]\r\nk=a\xFF\r\n");
    EXPECT_EQ(File.ReadSetting(GbkToUtf8("\x81]x"), "k"), "a\xEF\xBF\xBD");

    // A failed replace leaves no temporary file: here config.ini is a folder with content.
    fs::remove(Config());
    fs::create_directories(Config() + "/inside");
    EXPECT_FALSE(File.ReplaceBytes("x", &Reason));
    EXPECT_EQ(std::distance(fs::directory_iterator(Program), fs::directory_iterator()), 1);
    fs::remove_all(Config());
    // A folder that cannot be written keeps the old file (root may write anyway).
    if (geteuid() != 0) {
        WriteAll(Config(), Before);
        fs::permissions(Program, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(File.WriteSetting("a", "x", "9", &Reason));
        EXPECT_NE(Reason.find("config.ini"), std::string::npos);
        fs::permissions(Program, fs::perms::owner_all);
        EXPECT_EQ(ReadAll(Config()), Before);
        EXPECT_EQ(std::distance(fs::directory_iterator(Program), fs::directory_iterator()), 1);
    }
}

TEST_F(SettingsTest, ProgramFolderResolutionOrder) {
    const std::string Exe = Home + "/bin/";
    fs::create_directories(Exe);
    struct Case {
        const char* Name;
        const char* Option;
        const char* Variable;  // KORVO_WM_HOME, null: unset
        bool Portable;         // config.ini beside the executable
        const char* XdgConfig; // XDG_CONFIG_HOME below Home, "" unset, "rel" relative
        std::string Expected;  // below Home
    } Cases[] = {
        {"--home wins", "/opt/a", "/opt/b", true, "/xdg", "/opt/a/"},
        {"variable next", "", "/opt/b/", true, "/xdg", "/opt/b/"},
        {"empty variable is unset", "", "", true, "/xdg", "/bin/"},
        {"portable install", "", nullptr, true, "/xdg", "/bin/"},
        {"XDG_CONFIG_HOME", "", nullptr, false, "/xdg", "/xdg/korvo-watermark/"},
        {"~/.config", "", nullptr, false, "", "/.config/korvo-watermark/"},
        {"relative XDG_CONFIG_HOME is ignored", "", nullptr, false, "rel",
         "/.config/korvo-watermark/"},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        c.Variable ? setenv(HomeVariable, c.Variable, 1) : unsetenv(HomeVariable);
        if (c.Portable)
            WriteAll(Exe + "config.ini", "");
        else
            fs::remove(Exe + "config.ini");
        const std::string Xdg = c.XdgConfig;
        if (Xdg.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", Xdg == "rel" ? "rel/dir" : (Home + Xdg).c_str(), 1);
        const std::string Expected =
            c.Expected.rfind("/opt", 0) == 0 ? c.Expected : Home + c.Expected;
        EXPECT_EQ(ResolveProgramFolder(c.Option, Exe), Expected);
    }
    // A relative --home is taken from the working folder.
    EXPECT_EQ(ResolveProgramFolder("rel", Exe), fs::current_path().string() + "/rel/");

    const char* Args1[] = {"prog", "--home", "/x/y", "file"};
    const char* Args2[] = {"prog", "--home=/z"};
    const char* Args3[] = {"prog", "--home"};
    EXPECT_EQ(HomeOption(4, Args1), "/x/y");
    EXPECT_EQ(HomeOption(2, Args2), "/z");
    EXPECT_EQ(HomeOption(2, Args3), "");
    EXPECT_FALSE(ExecutableFolder().empty());
    // The program with Qt, started by the command-line program, is told the folder the user
    // started; a relative value is not taken.
    setenv(ProgramFolderVariable, "/opt/korvo/bin", 1);
    EXPECT_EQ(ExecutableFolder(), "/opt/korvo/bin/");
    setenv(ProgramFolderVariable, "bin", 1);
    EXPECT_NE(ExecutableFolder(), "bin/");
    EXPECT_TRUE(EnsureFolder(Home + "/new/deep/"));
    EXPECT_TRUE(fs::is_directory(Home + "/new/deep"));
}

} // namespace
} // namespace korvo
