// Fuzz target: the settings file "config.ini" (GBK text, sections and keys). A value written
// into the file reads back as written, the start-up load ends in one of its outcomes, and text
// that converts to GBK converts back unchanged.
#include "app/settings/gbk_text.h"
#include "app/settings/ini_file.h"
#include "app/settings/settings.h"
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

void WriteInput(const std::string& FileName, const uint8_t* Data, size_t Size) {
    std::FILE* File = std::fopen(FileName.c_str(), "wb");
    if (!File || std::fwrite(Data, 1, Size, File) != Size || std::fclose(File) != 0)
        korvo::fuzz::Violation("cannot write the scratch file");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    fuzz::Setup();
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    const std::string Utf8 = GbkToUtf8(Text);
    if (const auto Gbk = Utf8ToGbk(Utf8); Gbk && GbkToUtf8(*Gbk) != Utf8)
        fuzz::Violation("GBK text does not convert back");
    if (const auto Gbk = Utf8ToGbk(Text); Gbk && GbkToUtf8(*Gbk) != Text)
        fuzz::Violation("UTF-8 text does not convert back");

    const TSettingsFile File(fuzz::ScratchFolder());
    // A key of every kind the program writes: in its section, added to the section, and in a
    // section added at the end.
    struct TKey {
        const char* Section;
        const char* Key;
        const char* Value;
        const char* ReadBack; // spaces around a value are not part of it
    };
    const TKey Keys[] = {{"system", "savePath", "/home/用户/图片", "/home/用户/图片"},
                         {"effect", "iRange", "3", "3"},
                         {"新的", "键", " 值 ", "值"}};
    const TKey& Key = Keys[fuzz::InputHash(Data, Size) % std::size(Keys)];
    WriteInput(File.FileName(), Data, Size);
    if (File.WriteSetting(Key.Section, Key.Key, Key.Value) &&
        File.ReadSetting(Key.Section, Key.Key) != Key.ReadBack)
        fuzz::Violation(std::string("a value written does not read back: ") + Key.Key);

    WriteInput(File.FileName(), Data, Size);
    TSettings Settings;
    const TSettingsLoad Load = LoadSettings(File, Settings);
    if (Load.Outcome == soDamaged && Load.Message.empty())
        fuzz::Violation("damaged settings without a message");
    return 0;
}
