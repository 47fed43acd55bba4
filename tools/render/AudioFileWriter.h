#pragma once

#include <cstddef>
#include <cstdint>
#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>
#include <string>
#include <vector>

namespace tessary::render
{
// A file written through its descriptor. The first failure is kept with the system's reason, and reported
// as "cannot write 'NAME': reason" under the name the user gave, which may differ from the file's own.
class OutputFile
{
public:
    OutputFile(const std::string& path, const std::string& nameToReport);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool write(const void* bytes, size_t count);
    bool writeAt(long long offset, const void* bytes, size_t count);
    bool seek(long long offset);
    long long position() const { return at; }
    // A RenderError with the reason, once anything failed.
    void check() const;
    // Closes the file, which may itself fail on a full disk, then checks.
    void close();

private:
    bool failed(int error);

    const std::string name;
    int descriptor;
    long long at = 0;
    int error = 0;
};

// The framework's view of an OutputFile, for the writers and images it writes through streams.
class OutputFileStream : public juce::OutputStream
{
public:
    explicit OutputFileStream(OutputFile& fileToUse) : file(fileToUse) {}
    void flush() override {}
    bool setPosition(juce::int64 position) override { return file.seek(position); }
    juce::int64 getPosition() override { return file.position(); }
    bool write(const void* bytes, size_t count) override { return file.write(bytes, count); }

private:
    OutputFile& file;
};

enum class OutputFormat
{
    wav,
    flac
};

// Writes float frames as a WAV file (16- or 24-bit integers or 32-bit float, in the plain header every
// reader knows) or a FLAC file (16 or 24 bits). Integers are the nearest step to the sample, the exact
// inverse of the reader; with dither, TPDF noise of one step either side goes in before the rounding.
// Samples beyond full scale are clipped and counted.
class AudioFileWriter
{
public:
    AudioFileWriter(OutputFile& file, OutputFormat format, int channels, double sampleRate, int bits,
                    bool dither);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    void write(const float* const* channels, size_t frames);
    // Completes the header; nothing may be written after.
    void finish();

    long long clippedSamples() const { return clipped; }
    float clippedPeak() const { return peak; }

private:
    std::int32_t quantize(float sample);
    void writeWavHeader(std::uint32_t dataBytes);

    OutputFile& file;
    const OutputFormat format;
    const int numChannels;
    const double rate;
    const int bits;
    const bool dither;
    const double steps;
    std::uint32_t noiseState = 0x9E3779B9u;
    long long dataBytes = 0;
    long long clipped = 0;
    float peak = 0.0f;
    std::vector<unsigned char> bytes;
    std::vector<std::vector<int>> integers;
    std::unique_ptr<juce::AudioFormatWriter> flacWriter;
};
} // namespace tessary::render
