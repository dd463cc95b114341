// Shared by the audio tests: sound files made in the test, the output of OpenAL's wave back end read back
// and measured, and a fixture with a pak holding the default sound and the test's own files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FsFixture.h"

namespace AudioTest {

// Interleaved 16-bit samples of a sine tone.
std::vector<int16_t> Tone(double frequency, double seconds, int rate, int channels, double amplitude = 0.5);
// A RIFF WAVE file; the samples are written as given (8-bit data as unsigned bytes).
std::string MakeWav(int rate, int bitsPerSample, int channels, const std::string& samples);
std::string MakeWav(int rate, int channels, const std::vector<int16_t>& samples);
// Runs sox, oggenc or opusenc on a WAV file and returns the output file's bytes (fails the test on error).
std::string Convert(const std::string& wav, const std::string& extension);

// A WAV written by OpenAL's wave back end; the header sizes may be unfinished, so the data runs to the end.
struct Recording {
    int rate = 0;
    int channels = 0;
    std::vector<std::vector<float>> samples;  // per channel, -1..1
};
Recording ReadRecording(const std::string& path);
double Rms(const std::vector<float>& samples, size_t begin = 0, size_t end = SIZE_MAX);
// Power of one frequency (Goertzel), normalised by the sample count.
double Power(const std::vector<float>& samples, int rate, double frequency);
// The frequency between low and high (1 Hz steps) with the most power.
double DominantFrequency(const std::vector<float>& samples, int rate, double low, double high);

// An OpenAL configuration selecting the wave back end writing to the given file.
std::string WaveConfig(const std::string& output);

// For tests that play in their own process: OpenAL reads its configuration once, so one object per
// program makes every device write "out.wav" in a temporary folder, removed with the object.
struct WaveOutput {
    WaveOutput();
    ~WaveOutput();
    std::string dir;
};

// The file system on a test pak "test_1.vskdir" with sound/null.wav and the given files, loaded.
class AudioPakTest : public FsTest::FileSystemTest {
protected:
    void LoadPaks(const std::vector<std::pair<std::string, std::string>>& files);
};

} // namespace AudioTest
