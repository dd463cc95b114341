// Resolving an image name to a file of the loaded paks by trying every supported extension.
#include "renderer/assets/image/tr_image_local.h"

#include <cstring>
#include <strings.h>

#include "framework/Log.h"
#include "framework/Parse.h"

// Finds the file behind an image name and hands it to the decoder for its extension. R_LoadImage
// tries the name as written first, then lets R_FindImageLoader search all extensions, for the full
// name and then without its own extension. The order of this table breaks ties between files in
// the same pak. Success shows in a non-null pic[0]; R_FreeImagePixels releases the pixels.
const ImageLoader imageLoaders[8] = {
    {"webp", LoadWEBP}, {"png", LoadPNG}, {"tga", LoadTGA}, {"jpg", LoadJPG},
    {"jpeg", LoadJPG},  {"dds", LoadDDS}, {"crn", LoadCRN}, {"ktx", LoadKTX},
};

const ImageLoader cubeImageLoaders[2] = {{"crn", LoadCRN}, {"ktx", LoadKTX}};

void R_FreeImagePixels(byte** pic) {
    // The other entries point into the block at pic[0], as LoadKTX sets them up, so one free
    // releases all; clearing them leaves none dangling.
    std::free(pic[0]);
    for (int i = 0; i < MAX_TEXTURE_MIPS * MAX_TEXTURE_LAYERS; i++) pic[i] = nullptr;
}

int R_FindImageLoader(std::string_view baseName, std::string& prefix) {
    prefix.clear();
    int chosen = -1;
    const FS::LoadedPakInfo* chosenPak = nullptr;
    for (int i = 0; i < static_cast<int>(std::size(imageLoaders)); i++) {
        std::string candidate = Str::Sprintf("%s.%s", baseName, imageLoaders[i].ext);
        const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(candidate);
        if (pak) {
            // The pak list is in load order, so an earlier pak has a lower address.
            if (!chosenPak || pak < chosenPak) {
                chosen = i;
                chosenPak = pak;
                // Drops a "dds/" prefix picked earlier in the loop, since a file found under its
                // plain name replaces that choice.
                prefix.clear();
            }
            continue;
        }
        // The dds/ folder is a fallback, tried while no plain-named file has turned up.
        if (!chosenPak && std::strcmp(imageLoaders[i].ext, "dds") == 0 &&
            FS::PakPath::FileExists(Str::Sprintf("dds/%s.dds", baseName))) {
            chosen = i;
            prefix = "dds/";
        }
    }
    return chosen;
}

void R_LoadImage(const char** name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params) {
    pic[0] = nullptr;
    *width = 0;
    *height = 0;

    const char* token = COM_ParseExt(name, false);
    if (!token || !*token) {
        Log::Warn("NULL parameter for R_LoadImage");
        return;
    }
    char buffer[MAX_IMAGE_NAME];
    std::strncpy(buffer, token, sizeof(buffer) - 1);
    buffer[sizeof(buffer) - 1] = '\0';
    const std::string_view fullName = buffer;

    // A dot counts as an extension only after the last slash and not in the first position.
    size_t dot = std::string_view::npos;
    for (size_t i = fullName.size(); i-- > 1;) {
        if (fullName[i] == '/') break;
        if (fullName[i] == '.') {
            dot = i;
            break;
        }
    }

    std::string prefix;
    int loader = -1;
    std::string base(fullName);
    if (dot != std::string_view::npos && dot + 1 < fullName.size()) {
        const char* ext = buffer + dot + 1;
        for (const ImageLoader& entry : imageLoaders) {
            if (strcasecmp(ext, entry.ext) == 0 && FS::PakPath::FileExists(fullName)) {
                entry.loader(buffer, pic, width, height, numLayers, numMips, params, 255);
                if (pic[0]) return;
                // A file that gave no pixels isn't the end: the search below may find the image in
                // another format.
                break;
            }
        }
        // base still holds the full name here, so "a.b" can resolve to "a.b.png" before "a.png" is
        // considered.
        loader = R_FindImageLoader(fullName, prefix);
        if (loader < 0) {
            base = fullName.substr(0, dot);
            loader = R_FindImageLoader(base, prefix);
        }
    } else {
        loader = R_FindImageLoader(fullName, prefix);
    }
    // pic[0] is still null, which tells the caller that nothing was loaded.
    if (loader < 0) return;
    std::string path = Str::Sprintf("%s%s.%s", prefix, base, imageLoaders[loader].ext);
    imageLoaders[loader].loader(path.c_str(), pic, width, height, numLayers, numMips, params, 255);
}
