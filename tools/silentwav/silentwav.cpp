// Writes a short silent WAV file (the engine's default sound): silentwav OUT.wav
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr uint32_t SAMPLE_RATE = 22050;
constexpr uint32_t SAMPLES = SAMPLE_RATE / 10;  // 0.1 s
constexpr uint16_t BITS = 16;

// Emits the low byte first, as RIFF requires; 22050 in 4 bytes becomes 22 56 00 00 in hex. A count
// above 4 would shift past the width of value.
void Put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: silentwav OUT.wav\n");
        return 2;
    }
    const uint32_t dataSize = SAMPLES * BITS / 8;
    std::string wav = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data header make 36, plus 4410 sample bytes gives 4446.
    Put(wav, 36 + dataSize, 4);
    wav += "WAVEfmt ";
    Put(wav, 16, 4);                          // fmt chunk size
    Put(wav, 1, 2);                           // PCM
    Put(wav, 1, 2);                           // mono
    Put(wav, SAMPLE_RATE, 4);
    Put(wav, SAMPLE_RATE * BITS / 8, 4);      // bytes per second
    Put(wav, BITS / 8, 2);                    // block align
    Put(wav, BITS, 2);
    wav += "data";
    Put(wav, dataSize, 4);
    // Signed 16-bit samples rest at zero, so zero bytes are silence.
    wav.append(dataSize, '\0');

    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    bool written = std::fwrite(wav.data(), 1, wav.size(), file) == wav.size();
    // Closing comes first in the test so that it happens even after a short write, and buffered
    // data that fails to flush still counts as an error.
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
