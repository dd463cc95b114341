// Writes a mono 16-bit WAV file of a sine tone, or of silence at 0 Hz: wavgen OUT.wav FREQUENCY_HZ SECONDS
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t SAMPLE_RATE = 22050;
constexpr uint16_t BITS = 16;
constexpr double AMPLITUDE = 0.5;
constexpr double FADE_SECONDS = 0.01;  // ramps at both ends, so the tone starts and stops without a click
constexpr double PI = 3.14159265358979323846;

void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Accepts only text that strtod consumes whole, so "440Hz" and an empty argument fail, and NaN
// fails the range comparisons. The value is overwritten even when the result is false.
bool ParseNumber(const char* text, double min, double max, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= min && value <= max;
}

} // namespace

int main(int argc, char** argv) {
    double frequency = 0, seconds = 0;
    // The frequency limit is half the sample rate, 11025 Hz, above which a tone would alias.
    if (argc != 4 || !ParseNumber(argv[2], 0, SAMPLE_RATE / 2.0, frequency) || !ParseNumber(argv[3], 0.001, 60, seconds)) {
        std::fprintf(stderr, "usage: wavgen OUT.wav FREQUENCY_HZ SECONDS (0 Hz for silence, up to %u Hz; up to 60 s)\n", SAMPLE_RATE / 2);
        return 2;
    }
    // The fraction is dropped: the minimum 0.001 s gives 22.05, so 22 samples. The 60 s limit
    // gives 1323000, which keeps the size arithmetic well inside 32 bits.
    const uint32_t samples = static_cast<uint32_t>(seconds * SAMPLE_RATE);
    const uint32_t dataSize = samples * BITS / 8;
    std::string wav = "RIFF";
    PutLittleEndian(wav, 36 + dataSize, 4);
    wav += "WAVEfmt ";
    PutLittleEndian(wav, 16, 4);  // fmt chunk size
    PutLittleEndian(wav, 1, 2);   // PCM
    PutLittleEndian(wav, 1, 2);   // mono
    PutLittleEndian(wav, SAMPLE_RATE, 4);
    PutLittleEndian(wav, SAMPLE_RATE * BITS / 8, 4);
    PutLittleEndian(wav, BITS / 8, 2);
    PutLittleEndian(wav, BITS, 2);
    wav += "data";
    PutLittleEndian(wav, dataSize, 4);
    const double fade = FADE_SECONDS * SAMPLE_RATE;
    for (uint32_t i = 0; i < samples; i++) {
        // The lowest of full level, rise and fall wins. A ramp spans 220.5 samples, so sample 0
        // and the last one are both zero, and tones under about 0.02 s never reach full level. The
        // unsigned subtraction can't wrap because i stays below samples.
        double envelope = std::min({1.0, i / fade, (samples - 1 - i) / fade});
        double value = AMPLITUDE * envelope * std::sin(2 * PI * frequency * i / SAMPLE_RATE);
        // Going through int16_t and then uint16_t keeps the two's complement bits, so -1 is stored
        // as FF FF. Peaks stay within 16384 either way.
        PutLittleEndian(wav, static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 32767))), 2);
    }

    // The file is opened only once the whole image is in memory, so rejected arguments leave an
    // existing file untouched.
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    bool written = std::fwrite(wav.data(), 1, wav.size(), file) == wav.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
