// Screenshots (the four screenshot commands and their back-end command), video frames for the
// client's AVI capture, and the JPEG and PNG writers they use.
#include "renderer/frame/screenshot/tr_screenshot.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <GL/glew.h>
#include <png.h>

#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/SystemServices.h"
#include "renderer/frame/Frame.h"
#include "renderer/assets/image/JpegErrors.h"

namespace {

constexpr const char NOT_INITIALIZED[] = "ScreenshotCmd: renderer not initialized";
constexpr const char NO_FREE_NAME[] = "ScreenshotCmd: Couldn't create a file";
constexpr const char BAD_NAME[] = "ScreenshotCmd: invalid file name: %s";
constexpr const char WROTE[] = "Wrote %s";
constexpr const char NAMED_FILE[] = "screenshots/ashgrove-%s.%s";
// The last number is the one NumberedName counts up, padded to three digits: 7 gives "_007".
constexpr const char NUMBERED_FILE[] = "screenshots/ashgrove_%04d-%02d-%02d_%02d%02d%02d_%03d.%s";
// The figure printed is the room the caller offered, not the size the picture needed.
constexpr const char JPEG_TOO_LARGE[] = "Output buffer for encoded JPEG image has insufficient size of %d bytes";
constexpr int JPEG_QUALITY = 90;
// Bytes left free ahead of the pixels, so that header and picture go out in a single write.
constexpr std::size_t TGA_HEADER = 18;

// ---- JPEG ----

// Rows fed per call; also the height of a read-back strip, small enough to stay in cache until encoded.
constexpr JDIMENSION STRIP_ROWS = 16;

// Where the rows come from: bottom-up pixels in memory, or (pixels null) the frame buffer, read back
// strip by strip from the top of the area into strip.
struct JpegRows {
    // Tightly packed RGB rows of width * 3 bytes, borrowed from the caller and only read.
    const uint8_t* pixels;
    // Lower-left corner of the area in the frame buffer; unused when pixels is set.
    int x, y;
    // Must start at an address aligned to GL_PACK_ALIGNMENT and hold STRIP_ROWS rows of stride
    // bytes.
    uint8_t* strip;
    std::size_t stride;
};

// The encoded bytes go straight into a buffer kept for the next picture, growing as needed.
struct JpegSink {
    // Must stay the first member: libjpeg hands the callbacks a pointer to it, which they cast
    // back to JpegSink.
    jpeg_destination_mgr pub;
    // Borrowed. Its size() is the room offered to the encoder, not the number of bytes written so
    // far.
    std::vector<uint8_t>* bytes;
};

// Runs inside jpeg_start_compress and offers the whole kept buffer, overwriting the previous
// picture.
void StartSink(j_compress_ptr cinfo) {
    auto* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
    sink->pub.next_output_byte = sink->bytes->data();
    sink->pub.free_in_buffer = sink->bytes->size();
}

// libjpeg calls this once the buffer is completely full, so all of it counts as used. A buffer of
// 10000 bytes becomes 20000, and writing goes on at offset 10000 with 10000 free. The pointer is
// taken afresh because resize may move the data. Doubling needs a size above zero, which
// EncodeRows ensures.
boolean GrowSink(j_compress_ptr cinfo) {
    auto* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
    const std::size_t used = sink->bytes->size();
    sink->bytes->resize(used * 2);
    sink->pub.next_output_byte = sink->bytes->data() + used;
    sink->pub.free_in_buffer = sink->bytes->size() - used;
    return TRUE;
}

// Nothing to flush, as the bytes are already in the vector; EncodeRows works out the length from
// free_in_buffer.
void EndSink(j_compress_ptr) {}

// Free of objects with destructors, since libjpeg's errors jump out of it.
bool Compress(jpeg_compress_struct* cinfo, JpegErrorManager* errors, int width, int height, const JpegRows* source,
              JpegSink* sink) {
    // Set before the first libjpeg call, since creating the compressor can already fail. An error
    // jumps back here with a nonzero value and ends as false; the caller does the cleanup.
    if (setjmp(errors->jump)) return false;
    jpeg_create_compress(cinfo);
    // Has to follow jpeg_create_compress, which clears the struct apart from its error manager.
    cinfo->dest = &sink->pub;
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, JPEG_QUALITY, TRUE);
    // The defaults halve the colour resolution by giving the first component factors of 2. Setting
    // them to 1 keeps colour at full resolution, and must come after jpeg_set_defaults or it would
    // be overwritten.
    cinfo->comp_info[0].h_samp_factor = 1;
    cinfo->comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(cinfo, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    while (cinfo->next_scanline < cinfo->image_height) {
        // GL's rows run bottom-up; the file's top-down.
        const JDIMENSION next = cinfo->next_scanline;
        // The last strip may be shorter: 1080 rows make 67 strips of 16 and one of 8.
        const JDIMENSION count = std::min(STRIP_ROWS, cinfo->image_height - next);
        JSAMPROW rows[STRIP_ROWS];
        if (source->pixels) {
            // Points at the caller's rows in reverse without copying. With height 1080 and next
            // 16, the first pointer is to row 1063. The cast is needed because libjpeg's row type
            // is not const.
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = const_cast<uint8_t*>(source->pixels + (static_cast<std::size_t>(height) - 1 - next - i) * rowBytes);
        } else {
            // Reads the strip that lies next rows below the top. With height 1080, the first call
            // reads from y + 1064 and covers the 16 topmost rows.
            glReadPixels(source->x, source->y + height - static_cast<int>(next + count), width, static_cast<int>(count), GL_RGB,
                         GL_UNSIGNED_BYTE, source->strip);
            // Within the strip the rows are still bottom-up, so the last one read is fed first.
            for (JDIMENSION i = 0; i < count; ++i) rows[i] = source->strip + (count - 1 - i) * source->stride;
        }
        if (jpeg_write_scanlines(cinfo, rows, count) != count) return false;
    }
    // Writes out what the encoder still holds; free_in_buffer gives the final length only after
    // this.
    jpeg_finish_compress(cinfo);
    return true;
}

// The picture's bytes in the kept buffer; 0 after an encoder error, which is fatal.
std::size_t EncodeRows(int width, int height, const JpegRows& source, const uint8_t** data) {
    // Kept per thread, so the pointer handed out through data holds only until the next encode on
    // the same thread. Callers must copy or write the bytes before that.
    static thread_local std::vector<uint8_t> bytes;
    // Room for a typical frame at the first go; the buffer only grows from there.
    bytes.resize(std::max(bytes.size(), static_cast<std::size_t>(width) * height / 2 + 4096));
    JpegSink sink{};
    sink.pub.init_destination = StartSink;
    sink.pub.empty_output_buffer = GrowSink;
    sink.pub.term_destination = EndSink;
    sink.bytes = &bytes;
    jpeg_compress_struct cinfo{};
    JpegErrorManager errors{};
    cinfo.err = JPEG_InitErrors(errors);
    const bool ok = Compress(&cinfo, &errors, width, height, &source, &sink);
    // The room offered less the unused tail: 1040896 bytes with 640896 free make a picture of
    // 400000.
    const std::size_t size = ok ? bytes.size() - sink.pub.free_in_buffer : 0;
    // Done on success and failure alike, as Compress leaves the compressor's memory to its caller.
    jpeg_destroy_compress(&cinfo);
    if (!ok) Sys::Error("JPEG encoding failed: %s", errors.message);
    *data = bytes.data();
    return size;
}

// ---- PNG ----

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    // The pointer is the vector EncodePNG registered; libpng delivers the file in consecutive
    // pieces.
    auto* sink = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    sink->insert(sink->end(), data, data + length);
}

// Empty but needed: without a flush function libpng falls back to its own, which takes the
// registered pointer for a FILE.
void FlushPng(png_structp) {}

// Free of objects with destructors, since libpng's errors jump out of it.
bool WritePng(png_structp png, png_infop info, int width, int height, png_bytep* rows) {
    // Errors in any of the calls below return here as false; EncodePNG then destroys the structs.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// GL_PACK_ALIGNMENT (1 when GL answers nonsense) and the stride it gives rows of width RGB pixels.
std::size_t PackAlignment(int width, std::size_t& stride) {
    GLint alignment = 1;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    const std::size_t a = alignment > 0 ? static_cast<std::size_t>(alignment) : 1;
    // Rounds the row up to a multiple of the alignment: 5 pixels are 15 bytes, and with alignment
    // 4 the stride is 16.
    stride = (static_cast<std::size_t>(width) * 3 + a - 1) / a * a;
    return a;
}

// How far past p the first address aligned to a lies: GL packs rows relative to it.
std::size_t AlignedOffset(const uint8_t* p, std::size_t a) {
    // The outer remainder turns a full step into 0 for an address already aligned. With a = 8, an
    // address 6 past a multiple gives 2. The result is at most a - 1, the slack the buffers here
    // are allocated with.
    return (a - reinterpret_cast<std::uintptr_t>(p) % a) % a;
}

// Keeps the RGB byte count within an int, because the file writers take int lengths; the 64 spare
// bytes also cover the TGA header. The sign tests come first, so the casts never see a negative
// value, and the 64-bit product cannot wrap.
bool ValidSize(int width, int height) {
    return width > 0 && height > 0 && static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 <
                                          static_cast<uint64_t>(std::numeric_limits<int>::max()) - 64;
}

// ---- Commands ----

class ScreenshotCommand final : public RenderCommand {
public:
    int x, y, width, height;
    // Held inside the command itself, so the name is still there when the back end runs it after
    // Run has returned.
    char fileName[256];
    int format;
    const RenderCommand* ExecuteSelf() const override;
};

const RenderCommand* ScreenshotCommand::ExecuteSelf() const {
    // Commands lie back to back, so the next one starts right after this object. It is returned
    // even when the screenshot fails, so that the queue goes on.
    const auto* next = reinterpret_cast<const RenderCommand*>(this + 1);
    bool written = false;
    switch (static_cast<ScreenshotFormat>(format)) {
    case ScreenshotFormat::TGA: {
        std::vector<uint8_t> block = RB_ReadPixels(x, y, width, height, TGA_HEADER);
        if (block.empty()) break;
        uint8_t* header = block.data();
        // Type 2 is uncompressed true colour. Header bytes not set here stay zero from the block's
        // allocation, which also declares a bottom-left origin, so GL's bottom-up rows need no
        // flipping.
        header[2] = 2;
        // Sizes are stored low byte first: 1920 becomes 128, then 7.
        header[12] = uint8_t(width & 255);
        header[13] = uint8_t((width >> 8) & 255);
        header[14] = uint8_t(height & 255);
        header[15] = uint8_t((height >> 8) & 255);
        header[16] = 24;
        // TGA stores blue first, so red and blue change places in every pixel.
        for (std::size_t i = TGA_HEADER; i + 2 < block.size(); i += 3) std::swap(block[i], block[i + 2]);
        written = FS_WriteFile(fileName, block.data(), static_cast<int>(block.size()));
        break;
    }
    case ScreenshotFormat::JPEG: {
        const uint8_t* encoded = nullptr;
        // encoded points into the kept encoder buffer: it is not freed here and is written out at
        // once.
        const std::size_t size = RB_ReadJPG(x, y, width, height, &encoded);
        written = size > 0 && FS_WriteFile(fileName, encoded, static_cast<int>(size));
        break;
    }
    case ScreenshotFormat::PNG: {
        std::vector<uint8_t> pixels = RB_ReadPixels(x, y, width, height, 0);
        written = !pixels.empty() && SavePNG(fileName, pixels.data(), width, height);
        break;
    }
    }
    // Only a file that reached its name is reported.
    if (written) Log::Notice(WROTE, fileName);
    return next;
}

// Run only checks the arguments, picks a name and queues a ScreenshotCommand; reading and writing
// happen later, in its ExecuteSelf.
class ScreenshotCmd final : public Cmd::StaticCmd {
public:
    ScreenshotCmd(const char* name, ScreenshotFormat format_, const char* extension_)
        : Cmd::StaticCmd(name, Cmd::RENDERER, Str::Sprintf("take a screenshot in %s format", extension_)),
          format(format_), extension(extension_) {}

    void Run(const Cmd::Args& args) const override {
        if (!tr.registered) {
            Print(NOT_INITIALIZED);
            return;
        }
        if (args.Argc() > 2) {
            PrintUsage(args, "[name]");
            return;
        }
        std::string fileName;
        if (args.Argc() == 2) {
            fileName = ScreenshotFileName(args.Argv(1), extension);
            if (fileName.empty()) {
                Print(BAD_NAME, args.Argv(1));
                return;
            }
        } else {
            fileName = NumberedName();
            if (fileName.empty()) {
                Print(NO_FREE_NAME);
                return;
            }
        }
        auto* cmd = R_GetRenderCommand<ScreenshotCommand>();
        // Without a command the screenshot is dropped silently.
        if (!cmd) return;
        cmd->x = 0;
        cmd->y = 0;
        cmd->width = glConfig.vidWidth;
        cmd->height = glConfig.vidHeight;
        // Never cut short, since ScreenshotFileName refuses names over 255 characters and the
        // numbered ones are far shorter.
        std::snprintf(cmd->fileName, sizeof(cmd->fileName), "%s", fileName.c_str());
        cmd->format = static_cast<int>(format);
    }

private:
    // The first free number of this second; a name queued but not yet written counts as taken.
    std::string NumberedName() const {
        static std::string lastQueued;
        localTime_t t{};
        Com_LocalTime(&t);
        for (int n = 0; n < 1000; ++n) {
            // The year counts from 1900 and the month from 0, hence the additions. The extension
            // is part of the name, so each format has its own numbers.
            std::string name = Str::Sprintf(NUMBERED_FILE, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                                            t.tm_sec, n, extension);
            if (name == lastQueued || FS::HomePath::FileExists(name)) continue;
            lastQueued = name;
            return name;
        }
        // All 1000 numbers of this second are taken; Run reports it.
        return "";
    }

    ScreenshotFormat format;
    const char* extension;
};

ScreenshotCmd screenshotCmd("screenshot", ScreenshotFormat::JPEG, "jpg");
ScreenshotCmd screenshotTGACmd("screenshotTGA", ScreenshotFormat::TGA, "tga");
ScreenshotCmd screenshotJPEGCmd("screenshotJPEG", ScreenshotFormat::JPEG, "jpg");
ScreenshotCmd screenshotPNGCmd("screenshotPNG", ScreenshotFormat::PNG, "png");

} // namespace

// Returns an empty string for a name that is too long or not a valid path. The limit of 255 leaves
// room for the terminator in ScreenshotCommand::fileName.
std::string ScreenshotFileName(const std::string& name, const char* extension) {
    std::string fileName = Str::Sprintf(NAMED_FILE, name, extension);
    if (fileName.size() > 255 || !FS::Path::IsValid(fileName, false)) return "";
    return fileName;
}

// Returns gap zero bytes followed by tightly packed, bottom-up RGB rows, or an empty vector for a
// refused size. GL writes its padded rows at an aligned address in the same block, and they are
// then closed up in place.
std::vector<uint8_t> RB_ReadPixels(int x, int y, int width, int height, std::size_t gap) {
    if (!ValidSize(width, height)) return {};
    std::size_t stride = 0;
    const std::size_t a = PackAlignment(width, stride);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const std::size_t rows = static_cast<std::size_t>(height);
    std::vector<uint8_t> block(gap + rows * stride + a - 1);
    const std::size_t start = gap + AlignedOffset(block.data() + gap, a);
    glReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, block.data() + start);
    // Ascending order matters: no row moves forward, so none overwrites one still to be moved.
    // With 5-pixel rows and alignment 4, row 1 goes from start + 16 to gap + 15. Source and target
    // can overlap, hence memmove.
    for (std::size_t row = 0; row < rows; ++row) std::memmove(block.data() + gap + row * rowBytes, block.data() + start + row * stride, rowBytes);
    // Cuts off the row padding and alignment slack, so the size is exactly what belongs in the
    // file.
    block.resize(gap + rows * rowBytes);
    return block;
}

// Copies the picture out of the kept buffer, so the result outlives later encodes.
std::vector<uint8_t> EncodeJPG(int width, int height, const uint8_t* pixels) {
    if (!ValidSize(width, height)) return {};
    const JpegRows source{pixels, 0, 0, nullptr, 0};
    const uint8_t* data = nullptr;
    const std::size_t size = EncodeRows(width, height, source, &data);
    return std::vector<uint8_t>(data, data + size);
}

// Needs memory for one strip of raw pixels rather than the whole picture, as Compress reads back
// while it encodes. On success data points into the kept buffer; for a refused size it is null and
// the result 0.
std::size_t RB_ReadJPG(int x, int y, int width, int height, const uint8_t** data) {
    *data = nullptr;
    if (!ValidSize(width, height)) return 0;
    std::size_t stride = 0;
    const std::size_t a = PackAlignment(width, stride);
    static thread_local std::vector<uint8_t> strip;
    // Room to start the strip at an aligned address, as GL packs rows relative to it.
    strip.resize(stride * STRIP_ROWS + a - 1);
    const std::size_t start = AlignedOffset(strip.data(), a);
    const JpegRows source{nullptr, x, y, strip.data() + start, stride};
    return EncodeRows(width, height, source, data);
}

// The picture is encoded in full before its length is compared with size, so dest is either filled
// completely or left untouched.
std::size_t SaveJPGToBuffer(uint8_t* dest, std::size_t size, int width, int height, const uint8_t* pixels) {
    if (!ValidSize(width, height)) return 0;
    const JpegRows source{pixels, 0, 0, nullptr, 0};
    const uint8_t* encoded = nullptr;
    const std::size_t length = EncodeRows(width, height, source, &encoded);
    if (length > size) {
        Log::Warn(JPEG_TOO_LARGE, static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max())));
        return 0;
    }
    std::memcpy(dest, encoded, length);
    return length;
}

std::vector<uint8_t> EncodePNG(int width, int height, const uint8_t* pixels) {
    if (!ValidSize(width, height)) return {};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    std::vector<uint8_t> sink;
    // Room for the raw pixels, so that appending seldom has to reallocate.
    sink.reserve(static_cast<std::size_t>(width) * height * 3);
    png_set_write_fn(png, &sink, AppendPng, FlushPng);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // PNG rows run top-down, so the first pointer goes to the last row in memory.
    for (std::size_t row = 0; row < rows.size(); ++row) rows[row] = const_cast<png_bytep>(pixels + (rows.size() - 1 - row) * rowBytes);
    bool ok = WritePng(png, info, width, height, rows.data());
    png_destroy_write_struct(&png, &info);
    // Drops a partly written file, so that an empty result means failure to the caller.
    if (!ok) sink.clear();
    return sink;
}

bool SavePNG(const char* fileName, const uint8_t* pixels, int width, int height) {
    std::vector<uint8_t> encoded = EncodePNG(width, height, pixels);
    if (encoded.empty()) return false;
    return FS_WriteFile(fileName, encoded.data(), static_cast<int>(encoded.size()));
}

// captureBuffer needs room for the padded rows plus up to a - 1 bytes of alignment; encodeBuffer
// needs the raw picture size for motion JPEG, otherwise VideoFrameRowBytes times the height.
void RB_TakeVideoFrameCmd(const VideoFrameCommand& cmd) {
    if (!ri.CL_VideoRecording || !ri.CL_VideoRecording()) return;
    if (!ValidSize(cmd.width, cmd.height) || !cmd.captureBuffer || !cmd.encodeBuffer) return;
    std::size_t stride = 0;
    const std::size_t a = PackAlignment(cmd.width, stride);
    const std::size_t rowBytes = static_cast<std::size_t>(cmd.width) * 3;
    const std::size_t rows = static_cast<std::size_t>(cmd.height);
    uint8_t* capture = cmd.captureBuffer + AlignedOffset(cmd.captureBuffer, a);
    glReadPixels(0, 0, cmd.width, cmd.height, GL_RGB, GL_UNSIGNED_BYTE, capture);
    if (cmd.motionJpeg) {
        // The encoder expects rows without padding, so they are closed up to the start of the
        // buffer first, in ascending order as in RB_ReadPixels.
        for (std::size_t row = 0; row < rows; ++row) std::memmove(cmd.captureBuffer + row * rowBytes, capture + row * stride, rowBytes);
        // The raw picture size is the limit. A JPEG larger than that returns 0 after a warning,
        // and the frame is left out of the video.
        std::size_t size = SaveJPGToBuffer(cmd.encodeBuffer, rowBytes * rows, cmd.width, cmd.height, cmd.captureBuffer);
        if (size > 0) ri.CL_WriteAVIVideoFrame(cmd.encodeBuffer, static_cast<int>(size));
        return;
    }
    const std::size_t padded = VideoFrameRowBytes(cmd.width);
    for (std::size_t row = 0; row < rows; ++row) {
        const uint8_t* from = capture + row * stride;
        uint8_t* to = cmd.encodeBuffer + row * padded;
        for (std::size_t i = 0; i < static_cast<std::size_t>(cmd.width); ++i) {
            // Uncompressed AVI frames store blue first. The rows stay bottom-up, as GL delivers
            // them.
            to[i * 3 + 0] = from[i * 3 + 2];
            to[i * 3 + 1] = from[i * 3 + 1];
            to[i * 3 + 2] = from[i * 3 + 0];
        }
        // Clears the row's padding so that no bytes of an earlier frame reach the file.
        std::memset(to + rowBytes, 0, padded - rowBytes);
    }
    ri.CL_WriteAVIVideoFrame(cmd.encodeBuffer, static_cast<int>(padded * rows));
}
