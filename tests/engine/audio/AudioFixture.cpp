/*
 * Makes sounds for the audio tests and measures what was played. Samples go from Tone through
 * MakeWav into the bytes of a wave file, which can be put in a pak or sent through an external
 * encoder by Convert. On the way back ReadRecording splits a recorded file into float samples per
 * channel, and Rms, Power and DominantFrequency judge loudness and pitch from these. The
 * configuration that WaveConfig writes fixes the output format that ReadRecording can read, so the
 * two must change together.
 */
#include "AudioFixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ProcessRunner.h"

namespace AudioTest {

namespace {

// Writes the low byte first, as RIFF files need whatever the host's byte order: 22050 is 0x5622
// and becomes 22 56 in two bytes.
void Put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The reverse of Put, starting at the highest byte. The cast to an unsigned byte stops values from
// 0x80 up from spreading their sign over the result. The caller must make sure that the bytes
// exist.
uint32_t Get(const std::string& bytes, size_t offset, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

} // namespace

std::vector<int16_t> Tone(double frequency, double seconds, int rate, int channels, double amplitude) {
    std::vector<int16_t> samples;
    // Truncated to whole frames: 0.05 s at 22050 Hz is 1102.5 and gives 1102. The amplitude must
    // stay within 1, or the samples leave the 16-bit range.
    int frames = static_cast<int>(seconds * rate);
    for (int i = 0; i < frames; i++) {
        auto value = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * i / rate)));
        for (int c = 0; c < channels; c++) samples.push_back(value);
    }
    return samples;
}

std::string MakeWav(int rate, int bitsPerSample, int channels, const std::string& samples) {
    std::string wav = "RIFF";
    // The 36 bytes between the size field and the samples: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's head.
    Put(wav, 36 + samples.size(), 4);
    wav += "WAVEfmt ";
    Put(wav, 16, 4);
    Put(wav, 1, 2);
    Put(wav, channels, 2);
    Put(wav, rate, 4);
    Put(wav, rate * channels * bitsPerSample / 8, 4);
    Put(wav, channels * bitsPerSample / 8, 2);
    Put(wav, bitsPerSample, 2);
    wav += "data";
    Put(wav, samples.size(), 4);
    return wav + samples;
}

std::string MakeWav(int rate, int channels, const std::vector<int16_t>& samples) {
    return MakeWav(rate, 16, channels, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
}

std::string Convert(const std::string& wav, const std::string& extension) {
    TestSupport::TempDir dir;
    dir.WriteFile("in.wav", wav);
    std::string out = dir / ("out" + extension);
    TestSupport::ProcessOptions options;
    if (extension == ".ogg") {
        options.program = "/usr/bin/oggenc";
        options.args = {"-Q", "-o", out, dir / "in.wav"};
    } else if (extension == ".opus") {
        options.program = "/usr/bin/opusenc";
        options.args = {"--quiet", dir / "in.wav", out};
    } else {
        options.program = "/usr/bin/sox";
        options.args = {dir / "in.wav", out};
    }
    TestSupport::ProcessResult result = TestSupport::RunProcess(options);
    // An EXPECT, since the fatal assertions cannot be used in a function that returns a value;
    // after a failure the code goes on to read the output.
    EXPECT_EQ(result.exitStatus, 0) << options.program << ": " << result.err;
    return dir.ReadFile("out" + extension);
}

Recording ReadRecording(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream stream;
    stream << file.rdbuf();
    std::string bytes = stream.str();
    Recording recording;
    // A file that does not exist reads as empty and ends here too, so callers see zero channels
    // instead of an error.
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return recording;
    recording.channels = static_cast<int>(Get(bytes, 22, 2));
    recording.rate = static_cast<int>(Get(bytes, 24, 4));
    int bits = static_cast<int>(Get(bytes, 34, 2));
    size_t data = bytes.find("data", 36);
    if (data == std::string::npos || bits != 16 || recording.channels < 1) return recording;
    recording.samples.resize(recording.channels);
    size_t frameBytes = 2 * recording.channels;
    // Starts behind the chunk's name and size and ignores that size. A last frame that is cut
    // short is dropped.
    for (size_t at = data + 8; at + frameBytes <= bytes.size(); at += frameBytes) {
        for (int c = 0; c < recording.channels; c++) {
            auto value = static_cast<int16_t>(Get(bytes, at + 2 * c, 2));
            recording.samples[c].push_back(value / 32768.0f);
        }
    }
    return recording;
}

double Rms(const std::vector<float>& samples, size_t begin, size_t end) {
    end = std::min(end, samples.size());
    if (begin >= end) return 0.0;
    double sum = 0.0;
    for (size_t i = begin; i < end; i++) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(end - begin));
}

// The result still grows with the length of a steady tone, so compare only powers taken over the
// same samples.
double Power(const std::vector<float>& samples, int rate, double frequency) {
    double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double s1 = 0.0, s2 = 0.0;
    for (float sample : samples) {
        double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return samples.empty() ? 0.0 : power / double(samples.size());
}

double DominantFrequency(const std::vector<float>& samples, int rate, double low, double high) {
    // Starting below zero lets silence return the low limit, so a pitch check means little without
    // a loudness check beside it.
    double best = low, bestPower = -1.0;
    for (double f = low; f <= high; f += 1.0) {
        double power = Power(samples, rate, f);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

std::string WaveConfig(const std::string& output) {
    return "[general]\ndrivers=wave\nchannels=stereo\nsample-type=int16\nhrtf=false\n[wave]\nfile=" + output + "\n";
}

WaveOutput::WaveOutput() {
    char pattern[] = "/tmp/vessar-audio-XXXXXX";
    dir = mkdtemp(pattern);
    std::ofstream(dir + "/alsoft.conf") << WaveConfig(dir + "/out.wav");
    setenv("ALSOFT_CONF", (dir + "/alsoft.conf").c_str(), 1);
    // The variable would override the driver named in the configuration file.
    unsetenv("ALSOFT_DRIVERS");
}

WaveOutput::~WaveOutput() { std::filesystem::remove_all(dir); }

void AudioPakTest::LoadPaks(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::pair<std::string, std::string>> all = {
        {"sound/null.wav", MakeWav(22050, 1, std::vector<int16_t>(2205, 0))}};
    all.insert(all.end(), files.begin(), files.end());
    AddDirPak("test_1.vskdir", all);
    // The pak must be on disk before the rescan, and the rescan done before the pak is looked up.
    Rescan();
    FS::PakPath::LoadPak(Available("test"), std::nullopt, "", true, FS::throws);
}

} // namespace AudioTest
