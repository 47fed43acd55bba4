#pragma once

// What one chunk of the echo flow works with: the settings as read, and the factors of its echo step.
namespace echo
{
// One chunk's settings, read once at the chunk's start.
struct Settings
{
    bool enabled;
    double wet, gain, width;
    double leftFeedback, rightFeedback, leftPan, rightPan;
    int leftLength, rightLength;

    // Every field equal; a NaN setting is never equal, so a chunk holding one always stands alone.
    bool operator==(const Settings& other) const noexcept
    {
        return enabled == other.enabled && wet == other.wet && gain == other.gain && width == other.width &&
               leftFeedback == other.leftFeedback && rightFeedback == other.rightFeedback &&
               leftPan == other.leftPan && rightPan == other.rightPan && leftLength == other.leftLength &&
               rightLength == other.rightLength;
    }
};

// The factors of one chunk's echo step, the complements worked out once.
struct Mix
{
    Mix() noexcept = default;

    explicit Mix(const Settings& settings) noexcept
        : wet(settings.wet), dry(1.0 - settings.wet), gain(settings.gain),
          leftFeedback(settings.leftFeedback), rightFeedback(settings.rightFeedback),
          leftPan(settings.leftPan), rightPan(settings.rightPan), leftKeep(1.0 - settings.leftPan),
          rightKeep(1.0 - settings.rightPan)
    {
    }

    double wet = 0.0, dry = 1.0, gain = 1.0;
    double leftFeedback = 0.0, rightFeedback = 0.0;
    // Each path's share for the other line, and what it keeps for its own.
    double leftPan = 0.0, rightPan = 0.0, leftKeep = 1.0, rightKeep = 1.0;
};
} // namespace echo
