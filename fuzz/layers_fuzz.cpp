// Fuzz target: the layers file ("PICTURELAYERS": layer records and compressed raw picture
// streams). A file that loads is drawn onto a small canvas, as the preview does.
#include "fuzz/fuzz_support.h"
#include "layers/layer_view.h"

#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace korvo;
    fuzz::Setup();
    // The reader takes a file name.
    const std::string Name = fuzz::ScratchFolder() + "input.layers";
    std::FILE* File = std::fopen(Name.c_str(), "wb");
    if (!File || std::fwrite(Data, 1, Size, File) != Size || std::fclose(File) != 0)
        fuzz::Violation("cannot write the scratch file");

    TLayerView View;
    View.Picture().Define(3, 2, pk24RGB);
    std::string Reason;
    if (!View.LoadLayersFile(Name, &Reason)) {
        if (Reason.empty()) fuzz::Violation("a refused layers file gives no reason");
        if (View.LayerCount() != 1 || View.Picture().Width() != 3)
            fuzz::Violation("a refused layers file changed the view");
        return 0;
    }
    TPicture Canvas;
    Canvas.Define(64, 48, pk24RGB);
    View.SetCurrentLayer(0);
    View.RenderLayers(Canvas);
    return 0;
}
