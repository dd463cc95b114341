// Mount 10 zip paks of 20,000 entries in all and read every file, against PhysicsFS on the same
// archives; the same for the Nexuiz pak set when it is installed, all files and those up to 16 KiB;
// read one large deflated entry against plain zlib inflate of the same bytes (one stream, reset).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <physfs.h>
#include <zlib.h>

#include "Compare.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Log.h"

namespace {

constexpr int PAK_COUNT = 10;
constexpr int ENTRIES_PER_PAK = 2000;
// 32 MiB, or 33,554,432 bytes unpacked.
constexpr size_t LARGE_ENTRY_SIZE = 32 << 20;

// Takes log events and drops them, so that console and log file output does not enter the timings.
class NullTarget : public Log::Target {
public:
    bool Process(const std::vector<Log::Event>&) override { return true; }
};

// The same size and seed always give the same bytes, so the archives have equal contents on every
// run. Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
std::string Content(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        // Text-like: compressible but not trivially so.
        out[i] = static_cast<char>('a' + (x >> 16) % 20);
    }
    return out;
}

// Writes every entry deflated at zlib's default level. An archive that cannot be created ends the
// program, since nothing could be measured without it.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    zipFile zip = zipOpen64(path.c_str(), 0);
    if (!zip) std::abort();
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zip, data.data(), data.size());
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

// Builds the archives and starts both file systems; the destructor undoes this. The log targets
// are given the address of quiet, which is why it is a member and not a local of the constructor.
struct Data {
    std::string dir;
    std::vector<std::string> zipPaths;   // the same archives under a .zip name for PhysicsFS
    std::vector<std::string> files;
    std::string largeRaw;                // the large entry's deflate stream
    NullTarget quiet;

    Data() {
        for (Log::TargetId id : {Log::TargetId::GRAPHICAL_CONSOLE, Log::TargetId::TTY_CONSOLE, Log::TargetId::LOGFILE}) {
            Log::SetTarget(id, &quiet);
        }
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/vessar-pakbench-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::create_directories(dir + "/paks");
        for (int p = 0; p < PAK_COUNT; p++) {
            std::vector<std::pair<std::string, std::string>> entries;
            for (int i = 0; i < ENTRIES_PER_PAK; i++) {
                // Pak 3, entry 123 becomes data3/dir23/file123.txt. The pak number in the path
                // keeps names unique across paks, so the mount benchmark can expect exactly 20,000
                // mapped files.
                std::string name = "data" + std::to_string(p) + "/dir" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".txt";
                // Sizes run from 200 to 4,199 bytes: entry 123 gets 200 + 4551 % 4000 = 751. The
                // seed is distinct for each file, 3 * 2000 + 123 = 6123 here.
                entries.emplace_back(name, Content(200 + (i * 37) % 4000, p * ENTRIES_PER_PAK + i));
                files.push_back(name);
            }
            std::string pak = dir + "/paks/pak" + std::to_string(p) + "_1.0.vsk";
            WriteZip(pak, entries);
            std::string zip = dir + "/pak" + std::to_string(p) + ".zip";
            // A hard link makes both readers open the same file, with the same cached pages and no
            // second copy on disk. The .zip names sit outside the paks directory.
            std::filesystem::create_hard_link(pak, zip);
            zipPaths.push_back(zip);
        }
        // In a pak of its own and not added to files, so the mount and read-all benchmarks leave
        // it out.
        WriteZip(dir + "/paks/large_1.0.vsk", {{"large.bin", Content(LARGE_ENTRY_SIZE, 7)}});

        unzFile unz = unzOpen64((dir + "/paks/large_1.0.vsk").c_str());
        unz_file_info64 info;
        unzGoToFirstFile(unz);
        unzGetCurrentFileInfo64(unz, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        int method, level;
        // The final 1 opens the entry raw: the read below returns the deflate stream as stored,
        // which is why the buffer takes the compressed size.
        unzOpenCurrentFile2(unz, &method, &level, 1);
        largeRaw.resize(info.compressed_size);
        unzReadCurrentFile(unz, largeRaw.data(), largeRaw.size());
        unzCloseCurrentFile(unz);
        unzClose(unz);

        // Runs after the archives are written, so they are on disk when the pak path is set up.
        FS::Initialize(dir + "/home", dir, {dir + "/paks"});
        if (!PHYSFS_init("pakbench")) {
            fprintf(stderr, "PHYSFS_init: %s\n", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
            std::abort();
        }
    }
    ~Data() {
        // Both readers let go of the archives before the directory is removed.
        FS::PakPath::ClearPaks();
        PHYSFS_deinit();
        std::filesystem::remove_all(dir);
    }
};

// Built by the first benchmark that asks, before its timed loop, and then shared by all of them.
Data& GetData() {
    static Data data;
    return data;
}

void MountVessar() {
    // Paks are asked for by name alone; the _1.0 version in the file name is not given.
    for (int p = 0; p < PAK_COUNT; p++) FS_LoadPak("pak" + std::to_string(p));
}

void MountPhysFS(const Data& data) {
    for (const std::string& zip : data.zipPaths) {
        // The null mount point puts each archive at the root, so the same file names work for both
        // readers. The 1 appends to the search path, and a zero result means failure.
        if (!PHYSFS_mount(zip.c_str(), nullptr, 1)) {
            fprintf(stderr, "PHYSFS_mount %s: %s\n", zip.c_str(), PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
            std::abort();
        }
    }
}

void UnmountPhysFS(const Data& data) {
    for (const std::string& zip : data.zipPaths) PHYSFS_unmount(zip.c_str());
}

void BM_Mount_Vessar(benchmark::State& state) {
    GetData();
    for (auto _ : state) {
        MountVessar();
        // Checking and unmounting are not timed. Clearing after each pass makes every iteration
        // mount into an empty map.
        state.PauseTiming();
        if (FS::fileMap.size() != PAK_COUNT * ENTRIES_PER_PAK) state.SkipWithError("not all entries mapped");
        FS::PakPath::ClearPaks();
        state.ResumeTiming();
    }
}

void BM_Mount_PhysFS(benchmark::State& state) {
    Data& data = GetData();
    for (auto _ : state) {
        MountPhysFS(data);
        // Unmounted outside the timing, as in the benchmark above, so only mounting is compared.
        state.PauseTiming();
        UnmountPhysFS(data);
        state.ResumeTiming();
    }
}

void BM_ReadAll_Vessar(benchmark::State& state) {
    Data& data = GetData();
    // Mounted before the loop, so only lookup, reading and decompression are timed.
    MountVessar();
    size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& file : data.files) bytes += FS::PakPath::ReadFile(file).size();
    }
    // bytes has grown over all iterations already, so it is not multiplied by their number.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    FS::PakPath::ClearPaks();
}

void BM_ReadAll_PhysFS(benchmark::State& state) {
    Data& data = GetData();
    MountPhysFS(data);
    size_t bytes = 0;
    // Reused for every file, so it allocates only when a file is larger than its capacity so far.
    std::string buffer;
    for (auto _ : state) {
        for (const std::string& file : data.files) {
            PHYSFS_File* f = PHYSFS_openRead(file.c_str());
            if (!f) {
                fprintf(stderr, "%s: %s\n", file.c_str(), PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
                state.SkipWithError("PHYSFS_openRead failed");
                return;
            }
            buffer.resize(static_cast<size_t>(PHYSFS_fileLength(f)));
            bytes += static_cast<size_t>(PHYSFS_readBytes(f, buffer.data(), buffer.size()));
            PHYSFS_close(f);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Mounts are global state, so they are removed for the benchmarks that follow.
    UnmountPhysFS(data);
}

void BM_LargeEntry_Vessar(benchmark::State& state) {
    GetData();
    // Only the pak with the large entry is loaded, so the file map stays small here.
    FS_LoadPak("large");
    for (auto _ : state) {
        std::string content = FS::PakPath::ReadFile("large.bin");
        benchmark::DoNotOptimize(content.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LARGE_ENTRY_SIZE));
    FS::PakPath::ClearPaks();
}

void BM_LargeEntry_Zlib(benchmark::State& state) {
    Data& data = GetData();
    z_stream stream{};
    // Negative window bits select raw deflate: a zip entry stores its stream without the zlib
    // header and checksum.
    inflateInit2(&stream, -MAX_WBITS);
    for (auto _ : state) {
        // Allocated and zero-filled inside the loop, so that each iteration yields a fresh string,
        // as ReadFile does in the benchmark it is compared with.
        std::string out(LARGE_ENTRY_SIZE, '\0');
        // Starts a new stream with the state already allocated, so the set-up cost of inflateInit2
        // is paid once.
        inflateReset(&stream);
        // inflate advances these pointers and lowers the counts, so all four are set again for
        // each pass.
        stream.next_in = reinterpret_cast<Bytef*>(data.largeRaw.data());
        stream.avail_in = static_cast<uInt>(data.largeRaw.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        // A single call with Z_FINISH is enough because the input is complete and the output
        // buffer has room for the whole entry.
        inflate(&stream, Z_FINISH);
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LARGE_ENTRY_SIZE));
}

// The Nexuiz data paks, linked under pak names; their files listed with their sizes.
constexpr const char* NEXUIZ_DATA = "/usr/share/games/nexuiz/data";
// 16,384 bytes. It also appears as the argument in the benchmark names compared at the end of the
// file.
constexpr uint64_t SMALL_FILE = 16 << 10;

// Finds the installed archives once and works out a list of files that both readers can open, so
// the two benchmarks read the same names. When present is false the benchmarks skip themselves.
struct Nexuiz {
    std::vector<std::string> paks;      // pak names for the project
    std::vector<std::string> archives;  // the archives for PhysicsFS
    std::vector<std::pair<std::string, uint64_t>> files;
    bool present = false;

    Nexuiz() {
        // Comes first because it creates the directory for the links and initialises both file
        // systems used below.
        Data& data = GetData();
        if (!std::filesystem::is_directory(NEXUIZ_DATA)) return;
        int n = 0;
        for (const auto& item : std::filesystem::directory_iterator(NEXUIZ_DATA)) {
            if (item.path().extension() != ".pk3") continue;
            // The directory's order is unspecified, so which archive gets which number can vary.
            // Both lists are filled together, so equal indexes mean the same archive.
            std::string name = "nexuiz" + std::to_string(n++);
            // A symbolic link also works when the installed data is on another file system than
            // /tmp, where a hard link would fail.
            std::filesystem::create_symlink(item.path(), data.dir + "/paks/" + name + "_1.0.vsk");
            paks.push_back(name);
            archives.push_back(item.path().string());
        }
        // The links were made after FS::Initialize, so the list of paks has to be read again
        // before they can be loaded by name.
        FS::RefreshPaks();
        // The files both readers know (the project refuses some names), with their sizes.
        for (const std::string& pak : paks) FS_LoadPak(pak);
        for (const std::string& archive : archives) PHYSFS_mount(archive.c_str(), nullptr, 1);
        for (const auto& [name, entry] : FS::fileMap) {
            PHYSFS_Stat st;
            // Keeps a name only if PhysicsFS also finds it as a regular file, which leaves out
            // directories. The size stored is the one PhysicsFS reports.
            if (PHYSFS_stat(name.c_str(), &st) && st.filetype == PHYSFS_FILETYPE_REGULAR) files.emplace_back(name, static_cast<uint64_t>(st.filesize));
        }
        // Everything is unmounted again: the list holds its own copies of the names, and each
        // benchmark mounts what it needs.
        FS::PakPath::ClearPaks();
        for (const std::string& archive : archives) PHYSFS_unmount(archive.c_str());
        present = !files.empty();
    }
};

Nexuiz& GetNexuiz() {
    static Nexuiz nexuiz;
    return nexuiz;
}

// Argument: the largest file size read (0: every file).
void BM_Nexuiz_Vessar(benchmark::State& state) {
    Nexuiz& nexuiz = GetNexuiz();
    if (!nexuiz.present) {
        state.SkipWithError("nexuiz-data is not installed");
        return;
    }
    for (const std::string& pak : nexuiz.paks) FS_LoadPak(pak);
    // Zero becomes the largest 64-bit value, so the comparison below accepts every file. A limit
    // of 16384 includes files of exactly that size.
    const uint64_t limit = state.range(0) ? static_cast<uint64_t>(state.range(0)) : UINT64_MAX;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& [file, size] : nexuiz.files) {
            if (size <= limit) bytes += FS::PakPath::ReadFile(file).size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    FS::PakPath::ClearPaks();
}

void BM_Nexuiz_PhysFS(benchmark::State& state) {
    Nexuiz& nexuiz = GetNexuiz();
    if (!nexuiz.present) {
        state.SkipWithError("nexuiz-data is not installed");
        return;
    }
    for (const std::string& archive : nexuiz.archives) PHYSFS_mount(archive.c_str(), nullptr, 1);
    const uint64_t limit = state.range(0) ? static_cast<uint64_t>(state.range(0)) : UINT64_MAX;
    size_t bytes = 0;
    std::string buffer;
    for (auto _ : state) {
        for (const auto& [file, size] : nexuiz.files) {
            // The same limit on the same list as in BM_Nexuiz_Vessar, so both read the same set of
            // files.
            if (size > limit) continue;
            PHYSFS_File* f = PHYSFS_openRead(file.c_str());
            if (!f) {
                state.SkipWithError("PHYSFS_openRead failed");
                // Leaves only the loop over files, so the function still reaches the unmounting
                // below.
                break;
            }
            buffer.resize(static_cast<size_t>(PHYSFS_fileLength(f)));
            bytes += static_cast<size_t>(PHYSFS_readBytes(f, buffer.data(), buffer.size()));
            PHYSFS_close(f);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    for (const std::string& archive : nexuiz.archives) PHYSFS_unmount(archive.c_str());
}

} // namespace

// Benchmarks run in the order they are registered and share the mounted state, so each one has to
// leave nothing mounted behind it.
BENCHMARK(BM_Mount_Vessar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mount_PhysFS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAll_Vessar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAll_PhysFS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeEntry_Vessar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeEntry_Zlib)->Unit(benchmark::kMillisecond);
// Each Arg adds a run with the value in its name: /0 reads every file and /16384 only the small
// ones.
BENCHMARK(BM_Nexuiz_Vessar)->Arg(0)->Arg(SMALL_FILE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nexuiz_PhysFS)->Arg(0)->Arg(SMALL_FILE)->Unit(benchmark::kMillisecond);

BENCH_COMPARE("BM_Mount_Vessar", "BM_Mount_PhysFS");
BENCH_COMPARE("BM_ReadAll_Vessar", "BM_ReadAll_PhysFS");
BENCH_COMPARE("BM_LargeEntry_Vessar", "BM_LargeEntry_Zlib");
BENCH_COMPARE("BM_Nexuiz_Vessar/0", "BM_Nexuiz_PhysFS/0");
// The name spells out SMALL_FILE as a number, so changing that constant means changing this line
// too.
BENCH_COMPARE("BM_Nexuiz_Vessar/16384", "BM_Nexuiz_PhysFS/16384");
