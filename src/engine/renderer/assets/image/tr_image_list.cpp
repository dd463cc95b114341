// "listImages": every image with its size, format and wrap modes, and an estimate of their memory.
#include "renderer/assets/Assets.h"

#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"

namespace {

// Prints the image table and sums the memory it stands for. R_ListImages_f goes through the global
// images list once, skips names that don't match an optional wildcard, looks up format and wrap
// names, and adds each remaining image to the texel and byte totals before printing its row. The
// format lookup also supplies the bytes used in the estimate, so a wrong entry skews the totals
// and not just the label. Values missing from the tables are printed as numbers with a debug
// message, and the listing goes on.
struct FormatName {
    GLenum format;
    const char* name;
    int bytes;        // per texel, or per 4×4 block when compressed
    bool compressed;
};
const FormatName formatNames[] = {
    {GL_RGBA, "RGBA", 4, false},
    {GL_RGB8, "RGB8", 3, false},
    {GL_RGBA8, "RGBA8", 4, false},
    {GL_RGB16, "RGB16", 6, false},
    {GL_RGBA16, "RGBA16", 8, false},
    {GL_RGB16F, "RGB16F", 6, false},
    {GL_RGB32F, "RGB32F", 12, false},
    {GL_RGBA16F, "RGBA16F", 8, false},
    {GL_RGBA32F, "RGBA32F", 16, false},
    {GL_RGBA32UI, "RGBA32UI", 16, false},
    {GL_ALPHA16F_ARB, "A16F", 2, false},
    {GL_ALPHA32F_ARB, "A32F", 4, false},
    {GL_R16F, "R16F", 2, false},
    {GL_R32F, "R32F", 4, false},
    {GL_LUMINANCE_ALPHA16F_ARB, "LA16F", 4, false},
    {GL_LUMINANCE_ALPHA32F_ARB, "LA32F", 8, false},
    {GL_RG16F, "RG16F", 4, false},
    {GL_RG32F, "RG32F", 8, false},
    // Blocks of 16 bytes for the formats that carry a separate alpha or second channel.
    {GL_COMPRESSED_RGBA, "RGBAC", 8, true},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, "DXT1", 8, true},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, "DXT1a", 8, true},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, "DXT3", 16, true},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, "DXT5", 16, true},
    {GL_COMPRESSED_RED_RGTC1, "RGTC1r", 8, true},
    {GL_COMPRESSED_SIGNED_RED_RGTC1, "RGTC1Sr", 8, true},
    {GL_COMPRESSED_RG_RGTC2, "RGTC2rg", 16, true},
    {GL_COMPRESSED_SIGNED_RG_RGTC2, "RGTC2Srg", 16, true},
    {GL_DEPTH_COMPONENT16, "D16", 2, false},
    {GL_DEPTH_COMPONENT24, "D24", 3, false},
    {GL_DEPTH_COMPONENT32, "D32", 4, false},
    {GL_DEPTH24_STENCIL8, "D24S8", 4, false},
};

// Indexed by the wrap value, so the order must follow the wrap constants. The longest, "t.a0clmp"
// with its axis, just fills the 8-character column.
const char* const wrapNames[] = {"rept", "clmp", "eclmp", "1clmp", "0clmp", "a0clmp"};

std::string WrapName(const char* axis, int wrap, const Image* image) {
    if (wrap >= 0 && wrap < static_cast<int>(std::size(wrapNames))) return std::string(axis) + "." + wrapNames[wrap];
    Log::Debug("Undocumented wrapType.%s %i for image %s", axis, wrap, image->name);
    // An unknown value is padded to four places: 12 on axis t gives "t.  12".
    return Str::Sprintf("%s.%4i", axis, wrap);
}

} // namespace

void R_ListImages_f() {
    const char* pattern = Cmd_ArgCount() > 1 ? Cmd_Argument(1) : nullptr;
    const std::string filter = pattern ? pattern : "";
    // These widths must stay in step with the row format below, or the columns drift. The dashes
    // take their length from the result.
    const std::string header = Str::Sprintf("%-5s %5s %6s %6s %-3s %-4s %-8s %-8s %-8s %s", "num", "width", "height",
                                            "layers", "mm", "type", "format", "wrap.t", "wrap.s", "name");
    const std::string dashes(header.size(), '-');
    Log::PrintCommandOutput(dashes);
    Log::PrintCommandOutput(header);
    Log::PrintCommandOutput(dashes);

    uint64_t texels = 0, bytes = 0;
    for (size_t i = 0; i < images.size(); i++) {
        const Image* image = images[i];
        // A skipped image adds nothing to the totals either, and the rows keep the image's index
        // in the whole list, so numbers can have gaps.
        if (pattern && !Com_WildcardMatch(filter.c_str(), image->name, true)) continue;

        std::string type;
        switch (image->type) {
        case GL_TEXTURE_2D: type = "2D"; break;
        case GL_TEXTURE_3D: type = "3D"; break;
        case GL_TEXTURE_CUBE_MAP: type = "CUBE"; break;
        default:
            Log::Debug("Undocumented image type %i (%X) for image %s", image->type, image->type, image->name);
            type = Str::Sprintf("0x%4X", image->type);
        }

        const FormatName* format = nullptr;
        for (const FormatName& candidate : formatNames) {
            if (candidate.format == image->internalFormat) format = &candidate;
        }
        std::string formatName;
        // An unknown format is estimated at 4 bytes per texel, uncompressed.
        int formatBytes = 4;
        bool compressed = false;
        if (format) {
            formatName = format->name;
            formatBytes = format->bytes;
            compressed = format->compressed;
        } else {
            Log::Debug("Undocumented image format %i (%X) for image %s", image->internalFormat, image->internalFormat, image->name);
            formatName = Str::Sprintf("0x%04X", image->internalFormat);
        }

        // The cast comes first so that the whole product is worked out in 64 bits.
        const uint64_t imageTexels = static_cast<uint64_t>(image->uploadWidth) * image->uploadHeight * image->numLayers;
        texels += imageTexels;
        if (compressed) {
            // Sides round up to whole 4x4 blocks: a 5x5 DXT1 image with one layer counts 2 * 2 * 8
            // = 32 bytes, though it adds 25 texels above.
            bytes += static_cast<uint64_t>(formatBytes) * image->numLayers * ((image->uploadWidth + 3) / 4) * ((image->uploadHeight + 3) / 4);
        } else {
            bytes += imageTexels * formatBytes;
        }

        Log::PrintCommandOutput(Str::Sprintf("%-5d %5d %6d %6d %-3s %-4s %-8s %-8s %-8s %s", static_cast<int>(i),
                                             image->uploadWidth, image->uploadHeight, image->numLayers,
                                             image->filterType == FT_DEFAULT ? "yes" : "no", type, formatName,
                                             WrapName("t", image->wrapType.t, image), WrapName("s", image->wrapType.s, image),
                                             image->name));
    }
    Log::PrintCommandOutput(dashes);
    Log::PrintCommandOutput(Str::Sprintf("%i total texels (not including mipmaps)", static_cast<long long>(texels)));
    // Whole megabytes, then hundredths cut off rather than rounded: 1572864 bytes leave a
    // remainder of 524288, which gives 1.50. The two-digit padding keeps 1.05 from reading as 1.5.
    Log::PrintCommandOutput(Str::Sprintf("%d.%02d MB total image memory (estimated)", static_cast<long long>(bytes / 1048576),
                                         static_cast<long long>((bytes % 1048576) * 100 / 1048576)));
    // Counts the whole list, including images the filter left out.
    Log::PrintCommandOutput(Str::Sprintf("%i total images", static_cast<int>(images.size())));
    Log::PrintCommandOutput(dashes);
}
