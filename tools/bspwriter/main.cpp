// bspwriter SCENE OUTPUT [--version 46|47]: writes the BSP file of a scene description.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "BspWriter.h"

int main(int argc, char** argv) {
    const char* usage = "usage: bspwriter SCENE OUTPUT.bsp [--version 46|47]\n";
    if (argc != 3 && argc != 5) {
        std::cerr << usage;
        return 2;
    }
    int version = BSP_VERSION_BRUME3;
    if (argc == 5) {
        if (std::strcmp(argv[3], "--version") != 0) {
            std::cerr << usage;
            return 2;
        }
        version = std::atoi(argv[4]);
        if (version != BSP_VERSION_BRUME3 && version != BSP_VERSION_TARNWICK) {
            std::cerr << "bspwriter: version must be 46 or 47\n";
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
        bytes = BspWriter::Serialize(BspWriter::Build(BspWriter::ParseScene(text.str())), version);
    } catch (const BspWriter::SceneError& e) {
        std::cerr << "bspwriter: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }

    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    output.close();
    if (!output) {
        std::cerr << "bspwriter: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
