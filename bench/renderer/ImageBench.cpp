// Decoding a 2048 × 2048 picture as PNG, JPEG and WebP through our readers against libpng's
// simplified API, libjpeg's plain scanline loop and WebPDecodeRGBA on the same bytes; and the TGA
// run-length reader against a plain reference decoder loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "Compare.h"
#include "filesystem/FileSystem.h"
#include "framework/Log.h"
#include "renderer/assets/image/tr_image.h"

namespace {

// The first Get() generates one picture, has the convert tool encode it as PNG, JPEG and WebP,
// writes the TGA itself, and mounts the folder as a pak. ReadOurs runs a loader given as a
// function pointer on a file name in that pak, while the baselines work on the same bytes held as
// strings in Data. Each benchmark calls Get() before its loop, so making the inputs isn't timed.
// The pairs are matched by benchmark name at the end.
constexpr int SIZE = 2048;

// Drops log events and reports them as handled, so console output doesn't mix with the results.
class NullTarget : public Log::Target {
public:
    bool Process(const std::vector<Log::Event>&) override { return true; }
};

// A file that can't be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Smooth gradients with some noise: compresses like a texture, not like a flat colour.
std::vector<byte> Picture() {
    std::vector<byte> texels(static_cast<size_t>(SIZE) * SIZE * 4);
    // A fixed seed and unsigned wrap-around make the same picture on every run. The noise comes
    // from the high bits, because the low bits of such a generator repeat after short periods.
    uint32_t x = 12345;
    for (size_t i = 0; i < texels.size(); i += 4) {
        x = x * 1103515245u + 12345u;
        size_t p = i / 4;
        // The gradient reaches 255 at the right edge and the noise adds up to 15, so the sum can
        // wrap: 255 + 15 = 270 is stored as 14.
        texels[i] = static_cast<byte>((p % SIZE) / 8 + (x >> 28));
        texels[i + 1] = static_cast<byte>((p / SIZE) / 8 + (x >> 29));
        texels[i + 2] = static_cast<byte>((p % 97) + (x >> 30));
        texels[i + 3] = 255;
    }
    return texels;
}

// A run-length TGA: runs of 1 to 16 equal pixels, 32-bit, bottom row first.
std::string MakeRleTga(const std::vector<byte>& texels) {
    // The 18-byte header leaves unused fields zero. Width and height are little-endian, so 2048
    // (0x0800) is stored as 0 then 8.
    std::string file(18, '\0');
    file[2] = 10;
    file[12] = static_cast<char>(SIZE & 0xFF), file[13] = static_cast<char>(SIZE >> 8);
    file[14] = static_cast<char>(SIZE & 0xFF), file[15] = static_cast<char>(SIZE >> 8);
    file[16] = 32;
    const size_t count = static_cast<size_t>(SIZE) * SIZE;
    for (size_t n = 0; n < count;) {
        // The length depends on the position: pixel 0 gives 1, pixel 7 gives 2, pixel 105 gives 16
        // and pixel 112 starts again at 1. It is at least 1, so the loop advances, and the clamp
        // below stops the last run at the end of the picture.
        size_t run = 1 + (n / 7) % 16;
        run = std::min(run, count - n);
        const byte* t = &texels[n * 4];
        // The top bit marks a run and the low seven bits hold its length less one, so a run of 16
        // is 0x8F. Only the first pixel is stored, and the other source pixels under the run are
        // skipped.
        file += static_cast<char>(0x80 | (run - 1));
        // TGA stores blue, green, red, alpha, so red and blue trade places.
        file += static_cast<char>(t[2]), file += static_cast<char>(t[1]), file += static_cast<char>(t[0]), file += static_cast<char>(t[3]);
        n += run;
    }
    return file;
}

struct Data {
    std::string dir;
    std::string png, jpg, webp, tga;
    Data() {
        // Static because the log keeps using the target through its pointer after this constructor
        // returns.
        static NullTarget quiet;
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &quiet);
        // A writable array, as mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/vessar-imagebench-XXXXXX";
        dir = mkdtemp(pattern);
        std::vector<byte> texels = Picture();
        std::string raw = dir + "/picture.rgba";
        // The temporary stream closes at the end of the statement, so the data is on disk before
        // convert reads it.
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(texels.data()), texels.size());
        for (const char* spec : {"png:", "jpg:-quality 90", "webp:-quality 90"}) {
            // The part before the colon is the extension and the part after it the options:
            // "jpg:-quality 90" gives "jpg" and "-quality 90", while "png:" has no options.
            std::string ext(spec, std::strchr(spec, ':'));
            std::string command = "convert -size 2048x2048 -depth 8 rgba:" + raw + " " + (std::strchr(spec, ':') + 1) + " " +
                                  dir + "/picture." + ext;
            if (std::system(command.c_str()) != 0) std::abort();
        }
        png = ReadAll(dir + "/picture.png");
        jpg = ReadAll(dir + "/picture.jpg");
        webp = ReadAll(dir + "/picture.webp");
        tga = MakeRleTga(texels);
        std::ofstream(dir + "/picture.tga", std::ios::binary).write(tga.data(), tga.size());
        FS::PakInfo pak;
        pak.name = "bench";
        pak.type = FS::PakType::DIR;
        pak.path = dir + "/";
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
    }
    ~Data() { std::filesystem::remove_all(dir); }
};

Data& Get() {
    // The destructor of this static removes the folder at normal program exit, so the files stay
    // in place while benchmarks run.
    static Data data;
    return data;
}

void ReadOurs(benchmark::State& state, const char* name, ImageLoaderFunc loader) {
    Get();
    for (auto _ : state) {
        ImagePixels pic{};
        int w = 0, h = 0, layers = 0, mips = 0;
        ImageParams params;
        // The loader returns nothing, so success is judged by the width: w starts at 0 and stays
        // different from SIZE if nothing was loaded.
        loader(name, pic, &w, &h, &layers, &mips, params, 255);
        if (w != SIZE) std::abort();
        benchmark::DoNotOptimize(pic[0]);
        // Freed in each pass, so the time covers releasing the pixels as well as decoding.
        R_FreeImagePixels(pic);
    }
}

void BM_OurPNG(benchmark::State& state) { ReadOurs(state, "picture.png", LoadPNG); }
void BM_OurJPG(benchmark::State& state) { ReadOurs(state, "picture.jpg", LoadJPG); }
void BM_OurWebP(benchmark::State& state) { ReadOurs(state, "picture.webp", LoadWEBP); }
void BM_OurTGA(benchmark::State& state) { ReadOurs(state, "picture.tga", LoadTGA); }

// The baselines decode bytes already in memory; ours also read the file from the pak, as the engine does.
void BM_LibpngSimplified(benchmark::State& state) {
    const std::string& file = Get().png;
    std::vector<byte> out(static_cast<size_t>(SIZE) * SIZE * 4);
    for (auto _ : state) {
        png_image image{};
        // The version must be set in a zeroed struct before the read begins. The format is set
        // between begin and finish, because begin fills it from the file and finish converts to
        // what it then holds.
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        image.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_LibjpegScanlines(benchmark::State& state) {
    const std::string& file = Get().jpg;
    std::vector<byte> out(static_cast<size_t>(SIZE) * SIZE * 3);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr errors;
        // The error handler goes in before jpeg_create_decompress, which may already report
        // through it.
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
        jpeg_read_header(&cinfo, TRUE);
        // Reading the header picks default output settings, so the colour space is set after it
        // and before decompression starts.
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            // jpeg_read_scanlines advances output_scanline, which drives both the loop and the row
            // address: row 5 starts at byte 5 * 2048 * 3 = 30720.
            JSAMPROW row = out.data() + cinfo.output_scanline * SIZE * 3;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_WebPDecodeRGBA(benchmark::State& state) {
    const std::string& file = Get().webp;
    for (auto _ : state) {
        int w = 0, h = 0;
        uint8_t* out = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &w, &h);
        benchmark::DoNotOptimize(out);
        // WebPDecodeRGBA allocates a new buffer for each call, and WebPFree is its matching
        // release.
        WebPFree(out);
    }
}

// The plainest run-length loop: no checks, rows in file order.
void BM_ReferenceTGA(benchmark::State& state) {
    const std::string& file = Get().tga;
    for (auto _ : state) {
        // Allocated inside the loop, so every pass pays for its output buffer.
        std::vector<byte> out(static_cast<size_t>(SIZE) * SIZE * 4);
        const byte* in = reinterpret_cast<const byte*>(file.data()) + 18;
        byte* dest = out.data();
        byte* end = dest + out.size();
        // The run lengths written by MakeRleTga add up to exactly the pixel count, so dest lands
        // on end.
        while (dest < end) {
            int packet = *in++;
            int count = (packet & 0x7F) + 1;
            if (packet & 0x80) {
                byte pixel[4] = {in[2], in[1], in[0], in[3]};
                in += 4;
                for (int i = 0; i < count; i++, dest += 4) std::memcpy(dest, pixel, 4);
            } else {
                // Without the top bit, the packet holds count separate pixels, so the input
                // advances along with the output.
                for (int i = 0; i < count; i++, dest += 4, in += 4) dest[0] = in[2], dest[1] = in[1], dest[2] = in[0], dest[3] = in[3];
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(BM_OurPNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngSimplified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurJPG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegScanlines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurWebP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebPDecodeRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurTGA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceTGA)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_OurPNG", "BM_LibpngSimplified");
BENCH_COMPARE("BM_OurJPG", "BM_LibjpegScanlines");
BENCH_COMPARE("BM_OurWebP", "BM_WebPDecodeRGBA");
BENCH_COMPARE("BM_OurTGA", "BM_ReferenceTGA");
