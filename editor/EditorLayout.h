/*
 * Holds the editor's panel as constants that the editor walks row by row. Its constructor visits
 * childTable, where the type held in settings picks the addChild overload that builds the child
 * and stores it at indexOf(id). resized() then places the children, and the slider and button
 * callbacks find their row again to learn which parameter or switch to drive. All of this relies
 * on each row sitting at its id's index, which is checked at compile time.
 */
#pragma once

#include "processor/Parameters.h"
#include "resources/Artwork.h"
#include <array>
#include <cstddef>
#include <juce_graphics/juce_graphics.h>
#include <optional>
#include <variant>

// The panel as data: every child with its kind, text, rectangle and settings, in creation order. The editor
// builds, places and binds its children from this table alone.
namespace tessary::layout
{
// Creation order is stacking order: each child lies above all earlier ones.
enum class ChildId : std::size_t
{
    titleLabel,
    leftChannelGroup,
    leftDelaySlider,
    leftDelayLabel,
    leftDelayTimeLabel,
    leftDelayUnitLabel,
    leftFeedbackSlider,
    leftFeedbackMinLabel,
    leftFeedbackMaxLabel,
    leftFeedbackLabel,
    leftFilterSlider,
    leftFilterMinLabel,
    leftFilterMaxLabel,
    leftFilterLabel,
    leftPanSlider,
    leftPanLeftLabel,
    leftPanRightLabel,
    leftPanLabel,
    rightChannelGroup,
    rightDelaySlider,
    rightDelayLabel,
    rightDelayTimeLabel,
    rightDelayUnitLabel,
    rightFeedbackSlider,
    rightFeedbackMinLabel,
    rightFeedbackMaxLabel,
    rightFeedbackLabel,
    rightFilterSlider,
    rightFilterMinLabel,
    rightFilterMaxLabel,
    rightFilterLabel,
    rightPanSlider,
    rightPanLeftLabel,
    rightPanRightLabel,
    rightPanLabel,
    linkButton,
    mainGroup,
    mixSlider,
    mixDryLabel,
    mixWetLabel,
    mixLabel,
    outputSlider,
    outputMinLabel,
    outputMaxLabel,
    outputLabel,
    widthSlider,
    widthMonoLabel,
    widthStereoLabel,
    widthLabel,
    mixCentreLabel,
    outputUnityLabel,
    bypassButton,
    bypassLabel,
    rightMeterBar,
    leftMeterBar,
};

// Derived from the last enumerator: 54 + 1 = 55. A child appended after leftMeterBar must take its
// place here, or its index falls past the end of the editor's child array.
inline constexpr std::size_t numChildren = static_cast<std::size_t>(ChildId::leftMeterBar) + 1;

constexpr std::size_t indexOf(ChildId id) noexcept
{
    return static_cast<std::size_t>(id);
}

namespace colours
{
inline constexpr juce::uint32 panel = 0xff454545;
inline constexpr juce::uint32 accentBlue = 0xff0090ff;
inline constexpr juce::uint32 white = 0xffffffff;
inline constexpr juce::uint32 black = 0xff000000;
inline constexpr juce::uint32 transparent = 0x00000000;
// White at 40 %: the frames recede behind the controls they hold.
inline constexpr juce::uint32 groupOutline = 0x66ffffff;
} // namespace colours

// Pixels from the editor's top left corner, even inside a group, since groups are siblings of
// their controls and not parents: the left delay slider at x = 32 sits 16 pixels inside the frame
// at x = 16.
struct Bounds
{
    int x, y, width, height;
};

struct LabelSettings
{
    float fontHeight;
    bool bold;
    juce::Justification::Flags justification;
    juce::uint32 textColour = colours::white;
};

// Holds nothing: the type alone selects the group overload of addChild, and the frame's title
// comes from the row's text.
struct GroupSettings
{
};

enum class SliderStyle
{
    linear,
    rotary
};

// With LINK on, moving a channel slider drags its counterpart along; the panoramas mirror each other so the
// two channels' echoes keep crossing over by the same amount.
struct SliderSettings
{
    // The slider runs from 0 to this in steps of 0.001 and passes its value on unscaled, so this
    // is also the highest value it can send.
    double maximum;
    SliderStyle style;
    ParameterIndex parameter;
    // Both rows of a pair name each other, so either slider can lead.
    std::optional<ChildId> counterpart = std::nullopt;
    // The counterpart gets 1 - value, 0.25 becoming 0.75, which only fits a range of 0 to 1.
    bool mirrored = false;
};

// Points at embedded picture data without owning it. The size is held by address and read at
// decoding, so the table can be constant without knowing its value.
struct Jpeg
{
    const unsigned char* data;
    const int* size;
};

// The processor switch a button stands for; the button is on exactly while that switch is.
enum class SwitchFlag
{
    // For buttons that serve as pictures: the meter bars carry it, and a click on them changes
    // nothing.
    none,
    linked,
    bypassed
};

struct ButtonSettings
{
    Jpeg normal;
    // Applies while the pointer is over a button that is off. No hover picture is supplied, so the
    // normal one is drawn at this opacity.
    float overOpacity;
    // Shown during a press and for as long as the toggle state is on, so it doubles as the
    // switch's "on" picture.
    Jpeg down;
    // Sizes the button to its picture at creation, but not for good: the constructor's setSize
    // then runs resized(), which applies the row's rectangle.
    bool resizeToImageNow;
    bool keepProportions;
    SwitchFlag flag;
};

struct ChildRow
{
    ChildId id;
    const char* text;
    Bounds bounds;
    // A new kind of child needs its own addChild overload, or the editor's std::visit does not
    // compile.
    std::variant<LabelSettings, GroupSettings, SliderSettings, ButtonSettings> settings;
};

inline constexpr float textHeight = 15.0f;
inline constexpr LabelSettings title{26.3f, true, juce::Justification::centredLeft, colours::accentBlue};
inline constexpr LabelSettings caption{textHeight, true, juce::Justification::centred};
inline constexpr LabelSettings boldText{textHeight, true, juce::Justification::centredLeft};
inline constexpr LabelSettings plainText{textHeight, false, juce::Justification::centredLeft};
inline constexpr LabelSettings plainRight{textHeight, false, juce::Justification::centredRight};

// Both filter sliders share this end, so a linked value fits the other one too. A stored parameter
// of 0.8 shows as 0.6 but stays 0.8 until a slider writes it.
inline constexpr double filterMaximum = 0.6;

constexpr SliderSettings linear(ParameterIndex parameter, ChildId counterpart)
{
    return {1.0, SliderStyle::linear, parameter, counterpart};
}

// Without a counterpart the control stands alone, as mix, output and width do. mirrored comes
// last, so the pan rows must spell out the 1.0 before it.
constexpr SliderSettings rotary(ParameterIndex parameter, std::optional<ChildId> counterpart = std::nullopt,
                                double maximum = 1.0, bool mirrored = false)
{
    return {maximum, SliderStyle::rotary, parameter, counterpart, mirrored};
}

inline constexpr Jpeg linkOff{artwork::linkOffJpeg, &artwork::linkOffJpegSize};
inline constexpr Jpeg linkOn{artwork::linkOnJpeg, &artwork::linkOnJpegSize};
inline constexpr Jpeg bypassOff{artwork::bypassOffJpeg, &artwork::bypassOffJpegSize};
inline constexpr Jpeg bypassOn{artwork::bypassOnJpeg, &artwork::bypassOnJpegSize};
inline constexpr Jpeg meterBar{artwork::meterBarJpeg, &artwork::meterBarJpegSize};
inline constexpr Jpeg linkBracket{artwork::linkBracketJpeg, &artwork::linkBracketJpegSize};
inline constexpr Jpeg meterScale{artwork::meterScaleJpeg, &artwork::meterScaleJpegSize};

// The BYPASS square dims under the pointer; the other pictures stay as they are.
inline constexpr float bypassHoverOpacity = 0.8945f;

using Id = ChildId;
// The right channel's rows repeat the left's 328 pixels further right (32 becomes 360), so moving
// a control on one side means moving its partner as well. The "1000" in the delay readouts stands
// only until the first timer tick.
inline constexpr std::array<ChildRow, numChildren> childTable{{
    {Id::titleLabel, "Tessary", {12, 8, 167, 40}, title},
    {Id::leftChannelGroup, "Left Channel", {16, 48, 320, 192}, GroupSettings{}},
    {Id::leftDelaySlider, "", {32, 96, 288, 24}, linear(ldelayIndex, Id::rightDelaySlider)},
    {Id::leftDelayLabel, "Delay:", {28, 72, 55, 24}, boldText},
    {Id::leftDelayTimeLabel, "1000", {80, 72, 47, 24}, plainRight},
    {Id::leftDelayUnitLabel, "ms", {128, 72, 31, 24}, plainText},
    {Id::leftFeedbackSlider, "", {41, 160, 63, 56}, rotary(lfeedbackIndex, Id::rightFeedbackSlider)},
    {Id::leftFeedbackMinLabel, "min", {29, 204, 39, 24}, plainText},
    {Id::leftFeedbackMaxLabel, "max", {83, 204, 39, 24}, plainText},
    {Id::leftFeedbackLabel, "Feedback", {32, 129, 81, 24}, caption},
    {Id::leftFilterSlider,
     "",
     {141, 160, 63, 56},
     rotary(lfilterIndex, Id::rightFilterSlider, filterMaximum)},
    {Id::leftFilterMinLabel, "min", {129, 204, 39, 24}, plainText},
    {Id::leftFilterMaxLabel, "max", {183, 204, 39, 24}, plainText},
    {Id::leftFilterLabel, "LPF", {139, 129, 69, 24}, caption},
    {Id::leftPanSlider, "", {245, 160, 63, 56}, rotary(lpanoramaIndex, Id::rightPanSlider, 1.0, true)},
    {Id::leftPanLeftLabel, "L", {245, 204, 16, 24}, plainRight},
    {Id::leftPanRightLabel, "R", {290, 204, 25, 24}, plainText},
    {Id::leftPanLabel, "Pan", {235, 124, 85, 34}, caption},
    {Id::rightChannelGroup, "Right Channel", {344, 48, 320, 192}, GroupSettings{}},
    {Id::rightDelaySlider, "", {360, 96, 288, 24}, linear(rdelayIndex, Id::leftDelaySlider)},
    {Id::rightDelayLabel, "Delay:", {356, 72, 55, 24}, boldText},
    {Id::rightDelayTimeLabel, "1000", {408, 72, 47, 24}, plainRight},
    {Id::rightDelayUnitLabel, "ms", {456, 72, 31, 24}, plainText},
    {Id::rightFeedbackSlider, "", {369, 160, 63, 56}, rotary(rfeedbackIndex, Id::leftFeedbackSlider)},
    {Id::rightFeedbackMinLabel, "min", {357, 204, 39, 24}, plainText},
    {Id::rightFeedbackMaxLabel, "max", {411, 204, 39, 24}, plainText},
    {Id::rightFeedbackLabel, "Feedback", {360, 129, 81, 24}, caption},
    {Id::rightFilterSlider,
     "",
     {469, 160, 63, 56},
     rotary(rfilterIndex, Id::leftFilterSlider, filterMaximum)},
    {Id::rightFilterMinLabel, "min", {457, 204, 39, 24}, plainText},
    {Id::rightFilterMaxLabel, "max", {511, 204, 39, 24}, plainText},
    {Id::rightFilterLabel, "LPF", {467, 129, 69, 24}, caption},
    {Id::rightPanSlider, "", {573, 160, 63, 56}, rotary(rpanoramaIndex, Id::leftPanSlider, 1.0, true)},
    {Id::rightPanLeftLabel, "L", {573, 204, 16, 24}, plainRight},
    {Id::rightPanRightLabel, "R", {618, 204, 25, 24}, plainText},
    {Id::rightPanLabel, "Pan", {563, 124, 85, 34}, caption},
    {Id::linkButton,
     "",
     {309, 258, 60, 24},
     ButtonSettings{linkOff, 1.0f, linkOn, false, true, SwitchFlag::linked}},
    {Id::mainGroup, "Main", {16, 288, 648, 150}, GroupSettings{}},
    {Id::mixSlider, "", {41, 346, 63, 56}, rotary(mixIndex)},
    {Id::mixDryLabel, "DRY", {26, 390, 39, 24}, plainText},
    {Id::mixWetLabel, "WET", {85, 390, 39, 24}, plainText},
    {Id::mixLabel, "MIX", {32, 310, 81, 24}, caption},
    {Id::outputSlider, "", {155, 346, 63, 56}, rotary(outputIndex)},
    {Id::outputMinLabel, "-inf dB", {123, 390, 55, 24}, plainText},
    {Id::outputMaxLabel, "+6 dB", {197, 390, 49, 24}, plainText},
    {Id::outputLabel, "Output", {139, 310, 96, 24}, caption},
    {Id::widthSlider, "", {270, 346, 63, 56}, rotary(delaystereoIndex)},
    {Id::widthMonoLabel, "mono", {244, 390, 48, 24}, plainRight},
    {Id::widthStereoLabel, "stereo", {312, 390, 52, 24}, plainText},
    {Id::widthLabel, "Width", {256, 310, 96, 34}, caption},
    {Id::mixCentreLabel, "50/50", {49, 326, 48, 24}, plainText},
    {Id::outputUnityLabel, "0 dB", {179, 326, 49, 24}, plainText},
    {Id::bypassButton,
     "",
     {632, 409, 16, 16},
     ButtonSettings{bypassOff, bypassHoverOpacity, bypassOn, false, true, SwitchFlag::bypassed}},
    {Id::bypassLabel, "BYPASS", {564, 404, 72, 24}, boldText},
    // The bars stretch their one-column picture over their whole size; the timer sets their widths.
    {Id::rightMeterBar,
     "",
     {401, 382, 210, 8},
     ButtonSettings{meterBar, 1.0f, meterBar, true, false, SwitchFlag::none}},
    {Id::leftMeterBar,
     "",
     {401, 348, 210, 8},
     ButtonSettings{meterBar, 1.0f, meterBar, false, false, SwitchFlag::none}},
}};

// Catches swapped, missing and duplicate rows. A missing row shifts those after it and leaves a
// last entry with id 0; a duplicate would replace an earlier child and leave another slot null,
// which resized() would dereference.
constexpr bool rowsFollowChildOrder()
{
    for (std::size_t i = 0; i < childTable.size(); ++i)
        if (indexOf(childTable[i].id) != i)
            return false;
    return true;
}
static_assert(rowsFollowChildOrder(), "each row sits at its child's index");

// Drawn by paint() and therefore behind the children, with the picture scaled to this rectangle.
inline constexpr Bounds linkBracketBounds{210, 238, 260, 21};
// Encloses both meter bars, which span x 401 to 611 at y 348 and 382, so scale and bars have to
// move together.
inline constexpr Bounds meterScaleBounds{380, 308, 242, 94};
} // namespace tessary::layout
