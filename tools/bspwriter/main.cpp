// bspwriter SCENE OUTPUT [--version 46|47] [--assets DIR]: writes the BSP file of a scene description,
// and with --assets the shader script and textures the map's surfaces name.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "BspWriter.h"

int main(int argc, char** argv) {
    const char* usage = "usage: bspwriter SCENE OUTPUT.bsp [--version 46|47] [--assets DIR]\n";
    // Options come in name and value pairs after the program name and two paths, so a valid argc
    // is odd; an even one means an option lacks its value.
    if (argc < 3 || argc % 2 == 0) {
        std::cerr << usage;
        return 2;
    }
    int version = BSP_VERSION_BRUME3;
    std::string assets;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--version")) {
            version = std::atoi(argv[i + 1]);
            // Text that is not a number becomes 0 in atoi and is turned away here too.
            if (version != BSP_VERSION_BRUME3 && version != BSP_VERSION_TARNWICK) {
                std::cerr << "bspwriter: version must be 46 or 47\n";
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--assets")) {
            assets = argv[i + 1];
        } else {
            std::cerr << usage;
            return 2;
        }
    }

    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::cerr << "bspwriter: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream text;
    text << input.rdbuf();

    std::string bytes;
    try {
        // The whole map is built in memory before the output is opened, so a SceneError leaves an
        // existing output file as it was. Assets are written only once the scene has been laid
        // out.
        bytes = BspWriter::Serialize(BspWriter::Build(BspWriter::ParseScene(text.str())), version);
        if (!assets.empty()) BspWriter::WriteAssets(assets);
    } catch (const BspWriter::SceneError& e) {
        std::cerr << "bspwriter: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }

    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the check below also catches a write that fails only
    // at that point.
    output.close();
    if (!output) {
        std::cerr << "bspwriter: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
