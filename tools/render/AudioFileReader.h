#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tessary::render
{
// What a file's header says about its audio, once checked against what the file can hold.
struct AudioLayout
{
    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0; // the depth of the samples the file holds: 32 for float
    bool floatingPoint = false;
};

// Reads an audio file (WAV, AIFF or FLAC, told by its first bytes) block by block, to the real end of its
// data whatever its header says the length is, in memory that does not grow with the file. Integers are
// read as value / 2^(bits - 1), the exact inverse of the writer's rounding. Headers that cannot be right
// (a rate outside 1000-768000 Hz, a chunk larger than the file, a frame count the file cannot hold, no
// frames at all) are RenderErrors of one line.
class AudioFileReader
{
public:
    virtual ~AudioFileReader() = default;

    const AudioLayout& layout() const { return format; }
    // The frames the header promises, where it gives a length; otherwise what the file holds.
    long long promisedFrames() const { return promised; }
    // Reads up to `frames` frames into one buffer per channel; answers the frames read, 0 at the end.
    virtual size_t read(float* const* channels, size_t frames) = 0;
    // Once the end is reached: the frames the header promised and the file does not hold.
    long long missingFrames() const { return framesMissing; }

protected:
    AudioLayout format;
    long long promised = 0;
    long long framesMissing = 0;
};

std::unique_ptr<AudioFileReader> openAudioFile(const std::string& path);

inline constexpr double lowestFileRate = 1000.0;
inline constexpr double highestFileRate = 768000.0;
} // namespace tessary::render
