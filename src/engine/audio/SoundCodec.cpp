// Sound files by name: the extension rules and the WAV, Opus and Ogg Vorbis decoders. Every decoder works
// on the whole file in memory and never reads outside it.
#include <cerrno>
#include <cstring>
#include <limits>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <opus/opusfile.h>
#include <vorbis/vorbisfile.h>

#include "audio/AudioPrivate.h"
#include "filesystem/FileSystem.h"

namespace Audio {

namespace {

using Loader = AudioData (*)(const std::string& path);

// Turns a sound name into raw samples. LoadSoundCodec picks an entry of the table by extension and
// calls its loader, which reads the whole file and hands the bytes to the matching decoder. The
// Opus and Vorbis libraries pull those bytes through read callbacks over a MemoryFile. A file that
// cannot be read or whose header is refused gives a default AudioData and a warning.
struct Codec {
    const char* extension;
    Loader loader;
};

// Extensions carry their dot because they are appended directly to names. The order breaks ties in
// FindSoundFileExtension: within one pak, .wav wins over .opus and .opus over .ogg.
const Codec codecs[] = {
    {".wav", LoadWavCodec},
    {".opus", LoadOpusCodec},
    {".ogg", LoadOggCodec},
};

// Limit on the sample bytes of one sound, since MakeData stores the size as an int.
constexpr int64_t MAX_SIZE = std::numeric_limits<int32_t>::max();
// Samples per channel of the longest Opus packet (120 ms at 48 kHz).
constexpr int OPUS_BUFFER_SAMPLES = 5760;
constexpr int OGG_BUFFER_BYTES = 4096;
// Gaps tolerated in one file; past that the file is taken as broken.
constexpr int MAX_HOLES = 64;

// An empty file is not a failure here: it gives an empty string, which the decoder then refuses.
// Only a read error gives nullopt.
std::optional<std::string> ReadSoundFile(const std::string& path) {
    std::error_code err;
    std::string bytes = FS::PakPath::ReadFile(path, err);
    if (err) {
        audioLogger.Warn("Failed to open %s: %s", path, err.message());
        return std::nullopt;
    }
    return bytes;
}

// Starts at the highest byte and shifts down to the lowest: 44 AC 00 00 (hex) gives 0xAC44, or
// 44100. The cast to uint8_t stops a byte such as AC from being sign-extended. The caller must
// have checked that offset + size lies inside the bytes.
uint32_t ReadLE(const std::string& bytes, size_t offset, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

AudioData MakeData(int rate, int byteDepth, int channels, std::vector<uint8_t> samples) {
    AudioData data;
    data.sampleRate = rate;
    data.byteDepth = byteDepth;
    data.numberOfChannels = channels;
    // Taken before the move below, which leaves the vector without its contents.
    data.size = static_cast<int>(samples.size());
    data.rawSamples = std::move(samples);
    return data;
}

// The file in memory and the read position of a decoder's read callback.
struct MemoryFile {
    // Borrowed, so the string must outlive the decoder handle that reads through it.
    const std::string* bytes;
    size_t position;
};

} // namespace

// Returns the number of bytes copied. Zero is the end of the data to opusfile; the refused cases
// also return zero, with errno set.
int OpusReadFromMemory(void* state, unsigned char* destination, int count) {
    if (!destination) {
        errno = EFAULT;
        return 0;
    }
    if (count == 0) {
        errno = 0;
        return 0;
    }
    auto* file = static_cast<MemoryFile*>(state);
    if (!file || count < 0 || file->position > file->bytes->size()) {
        errno = EBADF;
        return 0;
    }
    // The count is known to be positive here, so the conversion to size_t cannot wrap. With the
    // position at the end of the file this copies nothing and returns 0.
    size_t copied = std::min<size_t>(count, file->bytes->size() - file->position);
    std::memcpy(destination, file->bytes->data() + file->position, copied);
    file->position += copied;
    return static_cast<int>(copied);
}

// Follows the fread form that vorbisfile expects. On a zero result vorbisfile looks at errno to
// tell a read error from the end of the file, hence the errno values in the early returns.
size_t OggReadFromMemory(void* destination, size_t itemSize, size_t itemCount, void* state) {
    if (!destination) {
        errno = EFAULT;
        return 0;
    }
    if (itemSize == 0 || itemCount == 0) {
        errno = 0;
        return 0;
    }
    auto* file = static_cast<MemoryFile*>(state);
    if (!file || file->position > file->bytes->size()) {
        errno = EBADF;
        return 0;
    }
    size_t left = file->bytes->size() - file->position;
    size_t wanted = 0;
    // If the product overflows, the request is surely larger than the file, so everything left is
    // wanted.
    if (__builtin_mul_overflow(itemSize, itemCount, &wanted)) wanted = left;
    size_t copied = std::min(wanted, left);
    std::memcpy(destination, file->bytes->data() + file->position, copied);
    file->position += copied;
    // Rounds up, so a partial item counts: with an itemSize of 4 and 10 bytes left, 10 are copied
    // and 3 is returned. With an itemSize of 1 the result is the byte count.
    return (copied + itemSize - 1) / itemSize;
}

AudioData DecodeWav(const std::string& path, const std::string& bytes) {
    // The last fixed field read below, the bits per sample, occupies bytes 34 and 35, so this one
    // length check covers all the fixed offsets.
    constexpr size_t FIELDS_END = 36;
    if (bytes.size() < FIELDS_END) {
        audioLogger.Warn("Error in reading %s.", path);
        return {};
    }
    if (bytes.compare(8, 4, "WAVE") != 0) {
        audioLogger.Warn("The format label in %s is not \"WAVE\".", path);
        return {};
    }
    if (bytes.compare(12, 4, "fmt ") != 0) {
        audioLogger.Warn("The Chunk1ID in %s is not \"fmt\".", path);
        return {};
    }
    uint32_t channels = ReadLE(bytes, 22, 2);
    if (channels != 1 && channels != 2) {
        audioLogger.Warn("%s has an unsupported number of channels.", path);
        return {};
    }
    uint32_t rate = ReadLE(bytes, 24, 4);
    // Bits to bytes: 8 gives 1 and 16 gives 2, while 24 gives 3 and is refused.
    uint32_t byteDepth = ReadLE(bytes, 34, 2) / 8;
    if (byteDepth != 1 && byteDepth != 2) {
        audioLogger.Warn("%s has an unsupported bytedepth.", path);
        return {};
    }
    // Searched for rather than expected at offset 36, so a longer fmt chunk or other chunks before
    // the data are skipped.
    size_t dataTag = bytes.find("data", FIELDS_END);
    if (dataTag == std::string::npos) {
        audioLogger.Warn("Could not find the data chunk in %s", path);
        return {};
    }
    size_t samplesStart = dataTag + 8;
    // Guards both the read of the four size bytes and the subtraction in the next check, which
    // would wrap if samplesStart lay past the end.
    if (samplesStart > bytes.size()) {
        audioLogger.Warn("Error in reading %s.", path);
        return {};
    }
    uint32_t size = ReadLE(bytes, dataTag + 4, 4);
    // A size larger than the rest of the file is refused, not shortened. With the tag at 36 the
    // samples start at 44, so a file of 1044 bytes allows a size of at most 1000.
    if (rate == 0 || rate > MAX_SIZE || size == 0 || size > MAX_SIZE || size > bytes.size() - samplesStart) {
        audioLogger.Warn("Error in reading %s.", path);
        return {};
    }
    std::vector<uint8_t> samples(bytes.begin() + samplesStart, bytes.begin() + samplesStart + size);
    return MakeData(static_cast<int>(rate), static_cast<int>(byteDepth), static_cast<int>(channels), std::move(samples));
}

AudioData DecodeOpus(const std::string& path, const std::string& bytes) {
    MemoryFile file{&bytes, 0};
    // Only reading is provided: without a seek callback opusfile treats the data as a forward
    // stream, and there is nothing to close.
    OpusFileCallbacks callbacks{OpusReadFromMemory, nullptr, nullptr, nullptr};
    int error = 0;
    OggOpusFile* opus = op_open_callbacks(&file, &callbacks, nullptr, 0, &error);
    if (!opus) {
        audioLogger.Warn("Error while reading %s", path);
        return {};
    }
    // Frees the decoder on every return below.
    std::unique_ptr<OggOpusFile, void (*)(OggOpusFile*)> owner(opus, op_free);
    const OpusHead* head = op_head(opus, -1);
    if (!head) {
        audioLogger.Warn("Could not read OpusHead in %s", path);
        return {};
    }
    if (head->stream_count != 1) {
        audioLogger.Warn("Only one stream is supported in Opus files: %s", path);
        return {};
    }
    int channels = head->channel_count;
    if (channels != 1 && channels != 2) {
        audioLogger.Warn("Only mono and stereo Opus files are supported: %s", path);
        return {};
    }
    std::vector<uint8_t> samples;
    std::vector<opus_int16> buffer(OPUS_BUFFER_SAMPLES * channels);
    int holes = 0;
    while (true) {
        int read = op_read(opus, buffer.data(), static_cast<int>(buffer.size()), nullptr);
        // A gap in the pages is reported once and decoding goes on after it.
        if (read == OP_HOLE && ++holes <= MAX_HOLES) continue;
        // Zero is the end of the file. An error, or the hole after the 64 tolerated ones, also
        // ends the loop, and the samples decoded so far are kept.
        if (read <= 0) break;
        // op_read counts samples per channel: 960 from a stereo file are 960 * 2 * 2 = 3840 bytes.
        size_t bytesRead = static_cast<size_t>(read) * channels * sizeof(opus_int16);
        if (samples.size() + bytesRead > MAX_SIZE) {
            audioLogger.Warn("Error in reading %s.", path);
            return {};
        }
        const auto* begin = reinterpret_cast<const uint8_t*>(buffer.data());
        samples.insert(samples.end(), begin, begin + bytesRead);
    }
    // opusfile decodes at 48 kHz whatever the input rate was, and op_read gives 16-bit samples,
    // hence the depth of 2.
    return MakeData(48000, 2, channels, std::move(samples));
}

AudioData DecodeOgg(const std::string& path, const std::string& bytes) {
    MemoryFile file{&bytes, 0};
    ov_callbacks callbacks{OggReadFromMemory, nullptr, nullptr, nullptr};
    OggVorbis_File vorbis;
    if (ov_open_callbacks(&file, &vorbis, nullptr, 0, callbacks) != 0) {
        audioLogger.Warn("Error while reading %s", path);
        return {};
    }
    // Set up only after a successful open, since a failed ov_open_callbacks leaves nothing to
    // clear.
    std::unique_ptr<OggVorbis_File, int (*)(OggVorbis_File*)> owner(&vorbis, ov_clear);
    if (ov_streams(&vorbis) != 1) {
        audioLogger.Warn("Unsupported number of streams in %s.", path);
        return {};
    }
    const vorbis_info* info = ov_info(&vorbis, 0);
    if (!info) {
        audioLogger.Warn("Could not read vorbis_info in %s.", path);
        return {};
    }
    // The upload knows mono and stereo only: more channels would be played as garbled mono.
    if (info->channels != 1 && info->channels != 2) {
        audioLogger.Warn("Only mono and stereo Ogg Vorbis files are supported: %s", path);
        return {};
    }
    std::vector<uint8_t> samples;
    char buffer[OGG_BUFFER_BYTES];
    int bitstream = 0;
    int holes = 0;
    while (true) {
        // The arguments ask for little-endian, 2-byte, signed samples. Unlike op_read, the result
        // is already a byte count.
        long read = ov_read(&vorbis, buffer, sizeof(buffer), 0, 2, 1, &bitstream);
        // A gap in the pages is reported once and decoding goes on after it.
        if (read == OV_HOLE && ++holes <= MAX_HOLES) continue;
        if (read <= 0) break;
        if (samples.size() + static_cast<size_t>(read) > MAX_SIZE) {
            audioLogger.Warn("Error in reading %s.", path);
            return {};
        }
        samples.insert(samples.end(), buffer, buffer + read);
    }
    // info belongs to the decoder, so it is read here, before owner clears it on return.
    return MakeData(static_cast<int>(info->rate), 2, info->channels, std::move(samples));
}

AudioData LoadWavCodec(const std::string& path) {
    std::optional<std::string> bytes = ReadSoundFile(path);
    return bytes ? DecodeWav(path, *bytes) : AudioData{};
}

AudioData LoadOpusCodec(const std::string& path) {
    std::optional<std::string> bytes = ReadSoundFile(path);
    return bytes ? DecodeOpus(path, *bytes) : AudioData{};
}

AudioData LoadOggCodec(const std::string& path) {
    std::optional<std::string> bytes = ReadSoundFile(path);
    return bytes ? DecodeOgg(path, *bytes) : AudioData{};
}

// Returns the index in codecs of the variant in the earliest loaded pak, or -1 when there is none.
// If name.wav is in pak 3 and name.ogg in pak 1, the result is 2, the .ogg entry. The pointer
// subtraction relies on LocateFile returning an element of loadedPaks.
int FindSoundFileExtension(const std::string& name) {
    int best = -1;
    std::ptrdiff_t bestPak = 0;
    for (int i = 0; i < static_cast<int>(std::size(codecs)); i++) {
        const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(name + codecs[i].extension);
        if (!pak) continue;
        std::ptrdiff_t order = pak - FS::loadedPaks.data();
        if (best < 0 || order < bestPak) {
            best = i;
            bestPak = order;
        }
    }
    return best;
}

// Tries the exact name first, then the name with each extension appended, then the name with its
// own extension replaced. A request for "a.wav" with only "a.ogg" present fails the first two
// steps and loads "a.ogg" in the third.
AudioData LoadSoundCodec(const std::string& name) {
    std::string extension = FS::Path::Extension(name);
    if (!extension.empty()) {
        for (const Codec& codec : codecs) {
            if (extension == codec.extension && FS::PakPath::FileExists(name)) return codec.loader(name);
        }
    }
    std::string base = name;
    int found = FindSoundFileExtension(base);
    if (found < 0 && !extension.empty()) {
        base = FS::Path::StripExtension(name);
        found = FindSoundFileExtension(base);
    }
    if (found >= 0) return codecs[found].loader(base + codecs[found].extension);
    // By now base may have lost its extension, so both messages give the last name tried.
    if (FS::PakPath::FileExists(base)) {
        audioLogger.Warn("No codec available for opening %s.", base);
    } else {
        Log::Notice("Sound file '%s' not found.", base);
    }
    return {};
}

} // namespace Audio
