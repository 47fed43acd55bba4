// The editor class on its own: built on a real processor and run on JUCE's message loop, under a private X
// server. The tests through the module, in a host's window, are in EditorWindowTest.cpp.

#include "editor/TessaryAudioProcessorEditor.h"
#include "processor/Identity.h"
#include "resources/Artwork.h"
#include "testing/XvfbEnvironment.h"
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

// The function JUCE's own plug-in clients turn the message loop with when the host drives it.
namespace juce
{
// JUCE's public headers don't declare this, so the signature has to match JUCE's definition or the
// test won't link. With true it returns false as soon as nothing is pending; with false it would
// wait for a message.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
using tessary::layout::ChildId;

class EditorEnvironment final : public tessary::test::XvfbEnvironment
{
public:
    // The base set-up runs first so that JUCE starts under the private X server. The optional
    // postpones JUCE's start to this point; a plain member would be initialised when the
    // environment object is made, during static initialisation.
    void SetUp() override
    {
        XvfbEnvironment::SetUp();
        juceInitialiser.emplace();
    }

    // Undoes SetUp in reverse: JUCE shuts down while the X server it is connected to is still
    // there.
    void TearDown() override
    {
        juceInitialiser.reset();
        XvfbEnvironment::TearDown();
    }

private:
    std::optional<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new EditorEnvironment);

// Delivers everything queued: asynchronous slider notifications, clicks, timer ticks.
void runMessageLoop()
{
    // Ends at the first call that finds the queue empty. Handlers may post further messages while
    // it runs, and those are delivered in the same call, so a chain of follow-up notifications is
    // complete when this returns.
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

// One parameter write as the listener saw it. Tests compare whole lists of these with exact float
// equality, so order and repeats count as much as the values.
struct Change
{
    int index;
    float value;

    bool operator==(const Change& other) const { return index == other.index && value == other.value; }
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages instead of
// dumping the raw bytes.
void PrintTo(const Change& change, std::ostream* out)
{
    *out << "{" << change.index << ", " << change.value << "}";
}

// What the VST2 binding hears of an editor change, and so what reaches the host as automation.
class ChangeRecorder final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        // Appended in order of arrival and never merged, so a parameter written twice shows up as
        // two entries.
        changes.push_back({index, value});
    }
    // Pure virtual in JUCE's listener, so it must be defined even though these tests have no use
    // for it.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<Change> changes;
};

class EditorTest : public testing::Test
{
protected:
    EditorTest() { processor.addListener(&recorder); }
    // The editor goes first, while the recorder still listens and the processor it works on still
    // exists. The listener is then taken off because the recorder, declared after the processor,
    // is destroyed before it and would otherwise leave a dangling pointer in the processor's list.
    ~EditorTest() override
    {
        editor.reset();
        processor.removeListener(&recorder);
    }

    // Also serves to reopen: a second call closes the current editor and builds a new one on the
    // same processor. The assertion ends only this function, not the test that called it.
    void openEditor()
    {
        // Closes the old editor before createEditor runs. Resetting with the new pointer alone
        // would build the second editor while the first was still alive.
        editor.reset();
        editor.reset(dynamic_cast<TessaryAudioProcessorEditor*>(processor.createEditor()));
        ASSERT_NE(editor, nullptr);
    }

    // A ChildId is used directly as an index into the editor's child list, so the enumerators must
    // stay in the order in which the editor adds its children. The cast also checks that the child
    // is of the type the test expects.
    template <typename ComponentType = juce::Component> ComponentType& child(ChildId id) const
    {
        auto* component = dynamic_cast<ComponentType*>(editor->getChildComponent(static_cast<int>(id)));
        EXPECT_NE(component, nullptr);
        return *component;
    }

    juce::Slider& slider(ChildId id) const { return child<juce::Slider>(id); }
    juce::ImageButton& button(ChildId id) const { return child<juce::ImageButton>(id); }

    // A user's move: reported to the listener before the move's handling returns.
    void move(ChildId id, double value) const { slider(id).setValue(value, juce::sendNotificationSync); }

    // triggerClick only posts a message; the click handler has not run until the loop has turned.
    // A test that needs the click to stay pending calls triggerClick itself.
    void click(ChildId id) const
    {
        button(id).triggerClick();
        runMessageLoop();
    }

    float value(int index) { return processor.getParameter(index); }

    // Goes through setParameter, which the recorder does not hear: the tests below store values
    // this way and still expect an empty change list.
    void resetParameters()
    {
        for (int index = 0; index < tessary::numParameters; ++index)
            processor.setParameter(index, tessary::parameterTable[static_cast<size_t>(index)].defaultValue);
    }

    // The declaration order matters: members are destroyed in reverse, so the editor can never
    // outlive the processor it refers to.
    TessaryAudioProcessor processor;
    ChangeRecorder recorder;
    std::unique_ptr<TessaryAudioProcessorEditor> editor;
};

// ---------------------------------------------------------------------------------------------------------
// The panel

enum class Kind
{
    label,
    group,
    slider,
    button
};

// One row of the expected panel. Rows are filled by position, so the field order is part of the
// contract with the helpers below. The font, justification and text colour fields are read for
// labels only, maximum and style for sliders only; the defaults stand in for fields a kind doesn't
// use.
struct ExpectedChild
{
    // Used only to say which row failed; it is not compared with anything in the editor.
    const char* member;
    Kind kind;
    const char* text;
    juce::Rectangle<int> bounds;
    float fontHeight = 0.0f;
    bool bold = false;
    int justification = 0;
    juce::uint32 textColour = 0xffffffff;
    double maximum = 0.0;
    juce::Slider::SliderStyle style = juce::Slider::LinearHorizontal;
};

constexpr auto atLeft = juce::Justification::centredLeft;
constexpr auto atRight = juce::Justification::centredRight;
constexpr auto atCentre = juce::Justification::centred;

// Fixes the height at 15 and leaves the colour at the default white. The title differs in both,
// which is why its row is written out in full.
ExpectedChild label(const char* member, const char* text, juce::Rectangle<int> bounds, bool bold,
                    int justification)
{
    return {member, Kind::label, text, bounds, 15.0f, bold, justification};
}

ExpectedChild group(const char* member, const char* text, juce::Rectangle<int> bounds)
{
    return {member, Kind::group, text, bounds};
}

// The label-only fields must be spelled out at their neutral values, since positional
// initialisation can't skip them on the way to maximum and style.
ExpectedChild slider(const char* member, juce::Rectangle<int> bounds, double maximum, bool rotary)
{
    return {member,  Kind::slider,
            "",      bounds,
            0.0f,    false,
            0,       0xffffffff,
            maximum, rotary ? juce::Slider::RotaryVerticalDrag : juce::Slider::LinearHorizontal};
}

ExpectedChild button(const char* member, juce::Rectangle<int> bounds)
{
    return {member, Kind::button, "", bounds};
}

// Names for the bare flags, so that a table row reads "bold" or "rotary" instead of true.
constexpr bool bold = true;
constexpr bool plain = false;
constexpr bool rotary = true;
constexpr bool linear = false;

// The rows stand in child order, so a row's index is both the child's index and its ChildId value;
// a new child needs its row at the same place. Each right-channel row is its left-channel twin
// moved 328 pixels right, for example the delay slider from x = 32 to x = 360. The two meter bars
// come right before left.
const std::vector<ExpectedChild>& expectedChildren()
{
    static const std::vector<ExpectedChild> rows{
        {"titleLabel", Kind::label, "Tessary", {12, 8, 167, 40}, 26.3f, bold, atLeft, 0xff0090ff},
        group("leftChannelGroup", "Left Channel", {16, 48, 320, 192}),
        slider("leftDelaySlider", {32, 96, 288, 24}, 1.0, linear),
        label("leftDelayLabel", "Delay:", {28, 72, 55, 24}, bold, atLeft),
        label("leftDelayTimeLabel", "1000", {80, 72, 47, 24}, plain, atRight),
        label("leftDelayUnitLabel", "ms", {128, 72, 31, 24}, plain, atLeft),
        slider("leftFeedbackSlider", {41, 160, 63, 56}, 1.0, rotary),
        label("leftFeedbackMinLabel", "min", {29, 204, 39, 24}, plain, atLeft),
        label("leftFeedbackMaxLabel", "max", {83, 204, 39, 24}, plain, atLeft),
        label("leftFeedbackLabel", "Feedback", {32, 129, 81, 24}, bold, atCentre),
        slider("leftFilterSlider", {141, 160, 63, 56}, 0.6, rotary),
        label("leftFilterMinLabel", "min", {129, 204, 39, 24}, plain, atLeft),
        label("leftFilterMaxLabel", "max", {183, 204, 39, 24}, plain, atLeft),
        label("leftFilterLabel", "LPF", {139, 129, 69, 24}, bold, atCentre),
        slider("leftPanSlider", {245, 160, 63, 56}, 1.0, rotary),
        label("leftPanLeftLabel", "L", {245, 204, 16, 24}, plain, atRight),
        label("leftPanRightLabel", "R", {290, 204, 25, 24}, plain, atLeft),
        label("leftPanLabel", "Pan", {235, 124, 85, 34}, bold, atCentre),
        group("rightChannelGroup", "Right Channel", {344, 48, 320, 192}),
        slider("rightDelaySlider", {360, 96, 288, 24}, 1.0, linear),
        label("rightDelayLabel", "Delay:", {356, 72, 55, 24}, bold, atLeft),
        label("rightDelayTimeLabel", "1000", {408, 72, 47, 24}, plain, atRight),
        label("rightDelayUnitLabel", "ms", {456, 72, 31, 24}, plain, atLeft),
        slider("rightFeedbackSlider", {369, 160, 63, 56}, 1.0, rotary),
        label("rightFeedbackMinLabel", "min", {357, 204, 39, 24}, plain, atLeft),
        label("rightFeedbackMaxLabel", "max", {411, 204, 39, 24}, plain, atLeft),
        label("rightFeedbackLabel", "Feedback", {360, 129, 81, 24}, bold, atCentre),
        slider("rightFilterSlider", {469, 160, 63, 56}, 0.6, rotary),
        label("rightFilterMinLabel", "min", {457, 204, 39, 24}, plain, atLeft),
        label("rightFilterMaxLabel", "max", {511, 204, 39, 24}, plain, atLeft),
        label("rightFilterLabel", "LPF", {467, 129, 69, 24}, bold, atCentre),
        slider("rightPanSlider", {573, 160, 63, 56}, 1.0, rotary),
        label("rightPanLeftLabel", "L", {573, 204, 16, 24}, plain, atRight),
        label("rightPanRightLabel", "R", {618, 204, 25, 24}, plain, atLeft),
        label("rightPanLabel", "Pan", {563, 124, 85, 34}, bold, atCentre),
        button("linkButton", {309, 258, 60, 24}),
        group("mainGroup", "Main", {16, 288, 648, 150}),
        slider("mixSlider", {41, 346, 63, 56}, 1.0, rotary),
        label("mixDryLabel", "DRY", {26, 390, 39, 24}, plain, atLeft),
        label("mixWetLabel", "WET", {85, 390, 39, 24}, plain, atLeft),
        label("mixLabel", "MIX", {32, 310, 81, 24}, bold, atCentre),
        slider("outputSlider", {155, 346, 63, 56}, 1.0, rotary),
        label("outputMinLabel", "-inf dB", {123, 390, 55, 24}, plain, atLeft),
        label("outputMaxLabel", "+6 dB", {197, 390, 49, 24}, plain, atLeft),
        label("outputLabel", "Output", {139, 310, 96, 24}, bold, atCentre),
        slider("widthSlider", {270, 346, 63, 56}, 1.0, rotary),
        label("widthMonoLabel", "mono", {244, 390, 48, 24}, plain, atRight),
        label("widthStereoLabel", "stereo", {312, 390, 52, 24}, plain, atLeft),
        label("widthLabel", "Width", {256, 310, 96, 34}, bold, atCentre),
        label("mixCentreLabel", "50/50", {49, 326, 48, 24}, plain, atLeft),
        label("outputUnityLabel", "0 dB", {179, 326, 49, 24}, plain, atLeft),
        button("bypassButton", {632, 409, 16, 16}),
        label("bypassLabel", "BYPASS", {564, 404, 72, 24}, bold, atLeft),
        button("rightMeterBar", {401, 382, 210, 8}),
        button("leftMeterBar", {401, 348, 210, 8}),
    };
    return rows;
}

// The names expected on children of each kind. They are shared by all children of a kind, so a
// name can't identify a child; position does.
const char* defaultName(Kind kind)
{
    switch (kind)
    {
        case Kind::label: return "new label";
        case Kind::group: return "new group";
        case Kind::slider: return "new slider";
        case Kind::button: return "new button";
    }
    // Reached only by a value outside the enumeration; the switch covers every enumerator.
    return "";
}

// The assertion on the type leaves this function only, so a child of the wrong class is reported
// once and the caller goes on with the next row.
void expectLabel(juce::Component& component, const ExpectedChild& expected)
{
    auto* label = dynamic_cast<juce::Label*>(&component);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), expected.text);
    const auto font = label->getFont();
    EXPECT_FLOAT_EQ(font.getHeight(), expected.fontHeight);
    EXPECT_EQ(font.isBold(), expected.bold);
    EXPECT_FALSE(font.isItalic());
    // Compares with JUCE's placeholder name for the default sans-serif face, not with the font the
    // machine resolves it to, so the result doesn't depend on the fonts installed.
    EXPECT_EQ(font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ(label->getJustificationType().getFlags(), expected.justification);
    EXPECT_EQ(label->findColour(juce::Label::textColourId).getARGB(), expected.textColour);
    EXPECT_EQ(label->findColour(juce::TextEditor::textColourId).getARGB(), 0xff000000u);
    EXPECT_EQ(label->findColour(juce::TextEditor::backgroundColourId).getARGB(), 0x00000000u);
    EXPECT_FALSE(label->isEditableOnSingleClick());
    EXPECT_FALSE(label->isEditableOnDoubleClick());
    EXPECT_FALSE(label->doesLossOfFocusDiscardChanges());
    EXPECT_TRUE(label->getTooltip().isEmpty());
}

void expectGroup(juce::Component& component, const ExpectedChild& expected)
{
    auto* group = dynamic_cast<juce::GroupComponent*>(&component);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getText(), expected.text);
    // White at alpha 0x66, which is 102 of 255 or 40 % opacity.
    EXPECT_EQ(group->findColour(juce::GroupComponent::outlineColourId).getARGB(), 0x66ffffffu);
    EXPECT_EQ(group->findColour(juce::GroupComponent::textColourId).getARGB(), 0xffffffffu);
}

// The minimum and the step are the same for every slider; only the maximum and the style vary by
// row.
void expectSlider(juce::Component& component, const ExpectedChild& expected)
{
    auto* slider = dynamic_cast<juce::Slider*>(&component);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->getMinimum(), 0.0);
    EXPECT_EQ(slider->getMaximum(), expected.maximum);
    // The step to which stored and moved values are rounded; the expectation that 0.12345 shows as
    // 0.123 rests on it.
    EXPECT_EQ(slider->getInterval(), 0.001);
    EXPECT_EQ(slider->getSliderStyle(), expected.style);
    EXPECT_EQ(slider->getTextBoxPosition(), juce::Slider::NoTextBox);
    const bool isRotary = expected.style == juce::Slider::RotaryVerticalDrag;
    // The linear sliders keep the framework's colours.
    EXPECT_EQ(slider->isColourSpecified(juce::Slider::rotarySliderFillColourId), isRotary);
    // findColour falls back to the look-and-feel's colour when the slider has none of its own, so
    // the value means something only where isColourSpecified has shown that one was set.
    if (isRotary)
    {
        EXPECT_EQ(slider->findColour(juce::Slider::rotarySliderFillColourId).getARGB(), 0xff0090ffu);
    }
    EXPECT_TRUE(slider->getTooltip().isEmpty());
}

// Takes the row only to match the other checks. Which pictures a button shows is tested
// separately, through the image cache.
void expectButton(juce::Component& component, const ExpectedChild&)
{
    auto* button = dynamic_cast<juce::ImageButton*>(&component);
    ASSERT_NE(button, nullptr);
    // The click handler toggles the switches, not the buttons themselves.
    EXPECT_FALSE(button->getClickingTogglesState());
    EXPECT_TRUE(button->getTooltip().isEmpty());
}

TEST_F(EditorTest, ChildrenFollowTheComponentTableInCreationOrder)
{
    openEditor();
    EXPECT_EQ(editor->getWidth(), tessary::identity::editorWidth);
    EXPECT_EQ(editor->getHeight(), tessary::identity::editorHeight);
    EXPECT_FALSE(editor->isResizable());

    const auto& rows = expectedChildren();
    // Fatal, because the loop below uses a row's index to fetch a child and dereferences the
    // result; past the last child JUCE returns a null pointer.
    ASSERT_EQ(editor->getNumChildComponents(), static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& expected = rows[i];
        SCOPED_TRACE(expected.member);
        // The child list is the stacking order, bottom first.
        auto& component = *editor->getChildComponent(static_cast<int>(i));
        EXPECT_EQ(component.getName(), defaultName(expected.kind));
        EXPECT_TRUE(component.getComponentID().isEmpty());
        EXPECT_EQ(component.getBounds(), expected.bounds);
        EXPECT_TRUE(component.isVisible());
        switch (expected.kind)
        {
            case Kind::label: expectLabel(component, expected); break;
            case Kind::group: expectGroup(component, expected); break;
            case Kind::slider: expectSlider(component, expected); break;
            case Kind::button: expectButton(component, expected); break;
        }
    }
}

TEST_F(EditorTest, EveryChildKeepsItsRectangleWhateverTheEditorSize)
{
    openEditor();
    // Narrower and taller than the panel, so a layout that scaled or re-anchored in either
    // direction would show. Children beyond x = 300, such as the BYPASS button at 632, must stay
    // there although they are now out of view.
    editor->setSize(300, 900);
    const auto& rows = expectedChildren();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(rows[i].member);
        EXPECT_EQ(editor->getChildComponent(static_cast<int>(i))->getBounds(), rows[i].bounds);
    }
}

// Uses the cache instead of decoding directly because JUCE compares images by the pixel data they
// share: two separate decodes of one array would be unequal even with identical pixels.
juce::Image decoded(const unsigned char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

TEST_F(EditorTest, ImageButtonsShowTheirEmbeddedPictures)
{
    struct Pictures
    {
        ChildId button;
        juce::Image normal, down;
    };
    // These images are held until the test ends, so the cache entries stay in use while the editor
    // is built and it is handed the same pixel data.
    const auto meterBar = decoded(artwork::meterBarJpeg, artwork::meterBarJpegSize);
    const Pictures cases[] = {
        {ChildId::linkButton, decoded(artwork::linkOffJpeg, artwork::linkOffJpegSize),
         decoded(artwork::linkOnJpeg, artwork::linkOnJpegSize)},
        {ChildId::bypassButton, decoded(artwork::bypassOffJpeg, artwork::bypassOffJpegSize),
         decoded(artwork::bypassOnJpeg, artwork::bypassOnJpegSize)},
        {ChildId::rightMeterBar, meterBar, meterBar},
        {ChildId::leftMeterBar, meterBar, meterBar},
    };
    openEditor();
    for (const auto& expected : cases)
    {
        SCOPED_TRACE(static_cast<int>(expected.button));
        auto& imageButton = button(expected.button);
        // Two failed decodes would both be null images and compare equal, so the comparisons below
        // need a valid picture to mean anything.
        ASSERT_TRUE(expected.normal.isValid());
        // The cache hands out one decoded picture per array, so equal images are the same pixels.
        EXPECT_EQ(imageButton.getNormalImage(), expected.normal);
        EXPECT_EQ(imageButton.getDownImage(), expected.down);
        // No over picture: the normal one shows under the pointer.
        EXPECT_EQ(imageButton.getOverImage(), expected.normal);
    }
}

// Renders the component by itself at scale 1, so x and y are its own pixels. The editor behind it
// is not drawn: alpha shows what the component itself paints, and 0 means that it left the pixel
// untouched.
juce::Colour pixelOf(juce::Component& component, int x, int y)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f).getPixelAt(x, y);
}

TEST_F(EditorTest, OnlyTheBypassPictureDimsUnderThePointer)
{
    openEditor();
    // Each probe point lies well inside the drawn picture, away from antialiased edges. For BYPASS
    // the expected alpha is 0.8945 x 255 = 228; LINK stays at 255.
    struct Case
    {
        ChildId button;
        juce::Point<int> inside;
        juce::uint8 alphaUnderPointer;
    };
    // 0.8945 of full opacity; the 24 x 23 BYPASS picture is shrunk into 16 x 15 at the button's top.
    const Case cases[] = {{ChildId::linkButton, {30, 12}, 255}, {ChildId::bypassButton, {8, 7}, 228}};
    for (const auto& expected : cases)
    {
        SCOPED_TRACE(static_cast<int>(expected.button));
        auto& imageButton = button(expected.button);
        EXPECT_EQ(pixelOf(imageButton, expected.inside.x, expected.inside.y).getAlpha(), 255);
        // Sets the hover state directly, so the test needs no mouse pointer on the X display.
        imageButton.setState(juce::Button::buttonOver);
        EXPECT_NEAR(pixelOf(imageButton, expected.inside.x, expected.inside.y).getAlpha(),
                    expected.alphaUnderPointer, 1);
        imageButton.setState(juce::Button::buttonNormal);
    }
    // Kept in proportion, the BYPASS picture leaves the button's last row empty.
    EXPECT_EQ(pixelOf(button(ChildId::bypassButton), 8, 15).getAlpha(), 0);
}

TEST_F(EditorTest, MeterBarsStretchTheirPictureOverTheWholeBar)
{
    openEditor();
    for (const auto id : {ChildId::leftMeterBar, ChildId::rightMeterBar})
    {
        auto& bar = button(id);
        const auto snapshot = bar.createComponentSnapshot(bar.getLocalBounds(), true, 1.0f);
        // Checked before the pixels because getPixelAt returns transparent black outside an image;
        // a wrong size would otherwise look like a colour failure.
        ASSERT_EQ(snapshot.getBounds(), juce::Rectangle<int>(0, 0, 210, 8));
        // A solid blue bar, edges included (the stretch leaves them a touch short of opaque).
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 210; ++x)
            {
                const auto pixel = snapshot.getPixelAt(x, y);
                // Fatal checks, so that a wrong picture stops at its first bad pixel instead of
                // reporting up to 210 x 8 = 1680 of them.
                ASSERT_GE(pixel.getAlpha(), 250) << x << ", " << y;
                ASSERT_GT(pixel.getBlue(), 150) << x << ", " << y;
                ASSERT_LT(pixel.getRed(), 60) << x << ", " << y;
            }
    }
}

TEST_F(EditorTest, PaintFillsThePanelAndDrawsTheBracketAndTheScaleAtTheirOwnSize)
{
    openEditor();
    // Starts out cleared to transparent, so an alpha of 255 below can only come from paint.
    juce::Image canvas(juce::Image::ARGB, tessary::identity::editorWidth, tessary::identity::editorHeight,
                       true);
    {
        juce::Graphics g(canvas);
        // Calling paint directly draws the editor without its children, so meter bars and buttons
        // can't cover the artwork being probed.
        editor->paint(g);
    }
    struct Probe
    {
        const char* what;
        int x, y;
        bool grey; // the pictures' mid grey; otherwise the panel's dark grey
    };
    // The corner probe at (679, 449) also pins the size: outside the canvas getPixelAt gives alpha
    // 0, so the canvas must be at least 680 x 450.
    const Probe probes[] = {
        {"panel", 0, 0, false},
        {"panel corner", 679, 449, false},
        {"bracket, left upright", 218, 240, true},
        {"bracket, right upright", 460, 240, true},
        {"bracket, horizontal", 300, 249, true},
        {"bracket, stub", 339, 256, true},
        {"inside the bracket", 300, 242, false},
        {"upper scale line", 500, 341, true},
        {"-60 dB tick", 401, 346, true},
        {"0 dB tick", 610, 346, true},
        {"lower scale line", 500, 375, true},
        {"between the scales", 500, 360, false},
    };
    for (const auto& probe : probes)
    {
        SCOPED_TRACE(probe.what);
        const auto pixel = canvas.getPixelAt(probe.x, probe.y);
        EXPECT_EQ(pixel.getAlpha(), 255);
        // Green alone tells the two greys apart: 132 to 156 for the pictures and 66 to 72 for the
        // panel (0x45 is 69), so the tolerances can't overlap.
        if (probe.grey)
            EXPECT_NEAR(pixel.getGreen(), 144, 12);
        else
            EXPECT_NEAR(pixel.getGreen(), 0x45, 3);
    }
    EXPECT_EQ(canvas.getPixelAt(0, 0).getARGB(), 0xff454545u);
}

TEST_F(EditorTest, ChildrenAreDeletedInCreationOrder)
{
    // Notes each child from within its destructor. The pointers are only compared afterwards,
    // never followed, because the children are gone by then.
    struct DeletionRecorder final : juce::ComponentListener
    {
        void componentBeingDeleted(juce::Component& component) override { order.push_back(&component); }
        std::vector<juce::Component*> order;
    } recorderOfDeletions;

    openEditor();
    // A copy of the child order taken while all children are alive; the editor's own list shrinks
    // as they are deleted. Creation order is worth a test because C++ destroys members in the
    // reverse of their declaration order.
    std::vector<juce::Component*> created;
    for (auto* component : editor->getChildren())
    {
        created.push_back(component);
        component->addComponentListener(&recorderOfDeletions);
    }
    // Must happen inside the test, while the local recorder still exists to receive the callbacks.
    editor.reset();
    EXPECT_EQ(recorderOfDeletions.order, created);
}

// ---------------------------------------------------------------------------------------------------------
// Opening

TEST_F(EditorTest, OpeningWritesNoParameterAndLoadsStoredValuesIntoTheSliders)
{
    struct Stored
    {
        int index;
        float value;
        ChildId slider;
        double shown;
    };
    // A slider shows what its range and step allow: 0.8 is shown as 0.6 at the end of the filter
    // range, and 0.12345 as 0.123. The processor has to keep the stored value all the same, so no
    // row may be written back in its rounded form.
    const Stored stored[] = {
        {tessary::lfilterIndex, 0.8f, ChildId::leftFilterSlider, 0.6},        // above the range: its end
        {tessary::ldelayIndex, 0.12345f, ChildId::leftDelaySlider, 0.123},    // between steps: the nearest
        {tessary::mixIndex, -0.25f, ChildId::mixSlider, 0.0},                 // below the range
        {tessary::rpanoramaIndex, 1.5f, ChildId::rightPanSlider, 1.0},        //
        {tessary::rfeedbackIndex, 0.75f, ChildId::rightFeedbackSlider, 0.75}, //
    };
    for (const auto& entry : stored)
        processor.setParameter(entry.index, entry.value);

    // Opens, closes and opens again, turning the loop each time, so that a write from opening,
    // from closing or from a delayed notification would land in the recorder.
    openEditor();
    runMessageLoop();
    editor.reset();
    openEditor();
    runMessageLoop();

    EXPECT_TRUE(recorder.changes.empty());
    for (const auto& entry : stored)
    {
        SCOPED_TRACE(entry.index);
        // Exact equality: even a value outside the slider's range must come back as it was stored.
        EXPECT_EQ(value(entry.index), entry.value);
        EXPECT_NEAR(slider(entry.slider).getValue(), entry.shown, 1e-12);
    }
    // Two sliders whose parameters were not touched, to show that they open at their defaults.
    EXPECT_NEAR(slider(ChildId::outputSlider).getValue(), 0.5, 1e-12);
    EXPECT_NEAR(slider(ChildId::leftPanSlider).getValue(), 0.0, 1e-12);
}

TEST_F(EditorTest, SwitchesOpenShowingTheProcessorFlags)
{
    struct Flags
    {
        bool linked, bypassed;
    };
    // All four combinations, so that a switch wired to the other flag would show up in the two
    // mixed cases.
    for (const auto flags : {Flags{false, false}, Flags{true, false}, Flags{false, true}, Flags{true, true}})
    {
        SCOPED_TRACE(testing::Message() << "linked " << flags.linked << " bypassed " << flags.bypassed);
        processor.setLinked(flags.linked);
        processor.setBypassed(flags.bypassed);
        openEditor();
        EXPECT_EQ(button(ChildId::linkButton).getToggleState(), flags.linked);
        EXPECT_EQ(button(ChildId::bypassButton).getToggleState(), flags.bypassed);
        // Showing them writes nothing back.
        EXPECT_EQ(processor.isLinked(), flags.linked);
        EXPECT_EQ(processor.isBypassed(), flags.bypassed);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Sliders and LINK

struct Binding
{
    // The slider that is moved and the parameter it writes, then the slider LINK drags along and
    // that one's parameter.
    ChildId slider;
    int parameter;
    // Empty for the three sliders LINK leaves alone; their counterpartParameter of -1 is then
    // never read.
    std::optional<ChildId> counterpart;
    int counterpartParameter;
    // True for the pans, where the counterpart takes 1 - x instead of x.
    bool mirrored;
};

// The indices are literal numbers, so that a change in the parameter numbering, which hosts store
// their automation by, fails here. Each linked pair is listed twice, once for each direction.
const Binding bindings[] = {
    {ChildId::leftDelaySlider, 0, ChildId::rightDelaySlider, 4, false},
    {ChildId::leftFeedbackSlider, 1, ChildId::rightFeedbackSlider, 5, false},
    {ChildId::leftFilterSlider, 2, ChildId::rightFilterSlider, 6, false},
    {ChildId::leftPanSlider, 3, ChildId::rightPanSlider, 7, true},
    {ChildId::rightDelaySlider, 4, ChildId::leftDelaySlider, 0, false},
    {ChildId::rightFeedbackSlider, 5, ChildId::leftFeedbackSlider, 1, false},
    {ChildId::rightFilterSlider, 6, ChildId::leftFilterSlider, 2, false},
    {ChildId::rightPanSlider, 7, ChildId::leftPanSlider, 3, true},
    {ChildId::outputSlider, 8, std::nullopt, -1, false},
    {ChildId::mixSlider, 9, std::nullopt, -1, false},
    {ChildId::widthSlider, 10, std::nullopt, -1, false},
};

// Values in child order with the other children skipped. The parameterised test below counts
// sliders the same way to find its index into this list.
std::vector<double> sliderValues(const TessaryAudioProcessorEditor& editor)
{
    std::vector<double> values;
    for (auto* component : editor.getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*>(component))
            values.push_back(slider->getValue());
    return values;
}

class SliderBindingTest : public EditorTest, public testing::WithParamInterface<bool>
{
};

TEST_P(SliderBindingTest, EachSliderWritesItsParameterAndDragsItsCounterpartOnlyWhileLinked)
{
    const bool linked = GetParam();
    processor.setLinked(linked);
    // 0.25 is a value no slider starts with and lies within every range.
    constexpr double moved = 0.25;
    for (const auto& binding : bindings)
    {
        SCOPED_TRACE(binding.parameter);
        // Every binding starts from default parameters and a new editor, so a move can't hide
        // behind the result of the one before it.
        resetParameters();
        openEditor();
        // Drops what the previous binding recorded. The resets and the opening add nothing
        // themselves.
        recorder.changes.clear();
        auto expectedSliders = sliderValues(*editor);

        move(binding.slider, moved);
        // The own parameter at once; the counterpart's knob at once, its parameter one loop pass later.
        EXPECT_EQ(recorder.changes, (std::vector<Change>{{binding.parameter, 0.25f}}));
        runMessageLoop();

        // The order is part of the expectation: own parameter first, counterpart second. 0.25 and
        // 1 - 0.25 = 0.75 are exact in float and double, which is what allows plain equality here
        // and below.
        std::vector<Change> expected{{binding.parameter, 0.25f}};
        if (linked && binding.counterpart.has_value())
            expected.push_back({binding.counterpartParameter, binding.mirrored ? 0.75f : 0.25f});
        EXPECT_EQ(recorder.changes, expected);
        for (const auto& change : expected)
            EXPECT_EQ(value(change.index), change.value);

        // Patches the values taken before the move, changing only the slider moved and, while
        // linked, its counterpart. The final comparison therefore also proves that the remaining
        // sliders stood still.
        size_t i = 0;
        for (auto* component : editor->getChildren())
            if (auto* other = dynamic_cast<juce::Slider*>(component))
            {
                if (other == &slider(binding.slider))
                    expectedSliders[i] = moved;
                else if (linked && binding.counterpart.has_value() && other == &slider(*binding.counterpart))
                    expectedSliders[i] = binding.mirrored ? 1.0 - moved : moved;
                ++i;
            }
        EXPECT_EQ(sliderValues(*editor), expectedSliders);
    }
}

// The generator turns the flag into a readable suffix, Linked or Unlinked, in place of an index.
INSTANTIATE_TEST_SUITE_P(LinkOnAndOff, SliderBindingTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& testInfo)
                         { return testInfo.param ? "Linked" : "Unlinked"; });

TEST_F(EditorTest, LinkedDelayFollowsOneLoopPassLater)
{
    processor.setLinked(true);
    openEditor();
    move(ChildId::leftDelaySlider, 0.25);
    EXPECT_EQ(value(0), 0.25f);
    // The counterpart's knob and its parameter are briefly out of step: the slider already shows
    // 0.25 while the parameter still holds its default of 0.5. The write happens in the slider's
    // queued notification.
    EXPECT_EQ(slider(ChildId::rightDelaySlider).getValue(), 0.25);
    EXPECT_EQ(value(4), 0.5f);
    runMessageLoop();
    EXPECT_EQ(value(4), 0.25f);
    EXPECT_EQ(recorder.changes, (std::vector<Change>{{0, 0.25f}, {4, 0.25f}}));
}

TEST_F(EditorTest, LinkedPanoramasStayMirrorImagesBothWays)
{
    processor.setLinked(true);
    openEditor();
    // Left 0.3 puts the right slider at 0.7, whose own notification then asks the left one for 1 -
    // 0.7 = 0.3. It is already there, and JUCE notifies only on a change of value, so the exchange
    // stops. The second move runs the same course from the other side.
    move(ChildId::leftPanSlider, 0.3);
    runMessageLoop();
    EXPECT_NEAR(slider(ChildId::rightPanSlider).getValue(), 0.7, 1e-12);
    EXPECT_EQ(value(7), 0.7f);

    move(ChildId::rightPanSlider, 0.9);
    runMessageLoop();
    EXPECT_NEAR(slider(ChildId::leftPanSlider).getValue(), 0.1, 1e-12);
    EXPECT_EQ(value(3), 0.1f);
    // Each move reached the host once per parameter: the exchange ended after one round.
    EXPECT_EQ(recorder.changes, (std::vector<Change>{{3, 0.3f}, {7, 0.7f}, {7, 0.9f}, {3, 0.1f}}));
}

TEST_F(EditorTest, LinkedFiltersStayWithinTheirRange)
{
    processor.setLinked(true);
    openEditor();
    // Beyond the filter range: the moved slider is held at 0.6 and passes that on, so neither
    // parameter ever receives 0.9.
    move(ChildId::rightFilterSlider, 0.9);
    runMessageLoop();
    EXPECT_EQ(value(6), 0.6f);
    EXPECT_EQ(value(2), 0.6f);
    EXPECT_NEAR(slider(ChildId::leftFilterSlider).getValue(), 0.6, 1e-12);
}

TEST_F(EditorTest, MovesBeforeTheNotificationArrivesReachTheCounterpartOnceWithTheLatestValue)
{
    processor.setLinked(true);
    openEditor();
    // Each of these writes parameter 0 at once, but the counterpart has a single pending
    // notification that reads its value when delivered. The intermediate 0.2 therefore never
    // reaches parameter 4.
    move(ChildId::leftDelaySlider, 0.2);
    move(ChildId::leftDelaySlider, 0.3);
    runMessageLoop();
    EXPECT_EQ(recorder.changes, (std::vector<Change>{{0, 0.2f}, {0, 0.3f}, {4, 0.3f}}));
}

TEST_F(EditorTest, UnlinkingBeforeTheNotificationStillWritesTheCounterpartButSendsNothingBack)
{
    processor.setLinked(true);
    openEditor();
    move(ChildId::leftPanSlider, 0.3);
    // triggerClick is used directly because click would turn the loop. This way the pan's
    // notification and the click are both pending when the loop runs.
    button(ChildId::linkButton).triggerClick();
    runMessageLoop();
    EXPECT_FALSE(processor.isLinked());
    // The right pan's knob had already moved, so its parameter must follow or the two would
    // disagree. A third entry for parameter 3 would mean the mirrored value was sent back.
    EXPECT_EQ(recorder.changes, (std::vector<Change>{{3, 0.3f}, {7, 0.7f}}));
    EXPECT_NEAR(slider(ChildId::leftPanSlider).getValue(), 0.3, 1e-12);
}

TEST_F(EditorTest, SwitchingLinkOnCopiesNothing)
{
    // Unequal delays, so that any copying from either side would be visible after the click.
    processor.setParameter(0, 0.2f);
    processor.setParameter(4, 0.7f);
    openEditor();
    click(ChildId::linkButton);
    EXPECT_TRUE(processor.isLinked());
    EXPECT_TRUE(button(ChildId::linkButton).getToggleState());
    EXPECT_TRUE(recorder.changes.empty());
    EXPECT_EQ(value(0), 0.2f);
    EXPECT_EQ(value(4), 0.7f);
    EXPECT_NEAR(slider(ChildId::rightDelaySlider).getValue(), 0.7, 1e-12);

    // Only the pair that is moved is aligned.
    move(ChildId::leftFeedbackSlider, 0.1);
    runMessageLoop();
    EXPECT_EQ(value(5), 0.1f);
    EXPECT_EQ(value(4), 0.7f);
}

TEST_F(EditorTest, LinkClickedTwiceChangesNothing)
{
    openEditor();
    // Taken after opening, so the comparison at the end covers the clicks alone.
    const auto before = sliderValues(*editor);
    click(ChildId::linkButton);
    click(ChildId::linkButton);
    EXPECT_FALSE(processor.isLinked());
    EXPECT_FALSE(button(ChildId::linkButton).getToggleState());
    EXPECT_TRUE(recorder.changes.empty());
    EXPECT_EQ(sliderValues(*editor), before);
}

TEST_F(EditorTest, HostAutomationMovesNoSliderAndTheNextMoveWritesTheSlidersValue)
{
    openEditor();
    processor.setParameter(9, 0.9f);
    runMessageLoop();
    // The slider stays at its default of 0.5 although the parameter is at 0.9; the editor doesn't
    // follow the host while it is open. The next move thus replaces the host's value, and only a
    // newly opened editor picks up the stored 0.8.
    EXPECT_EQ(slider(ChildId::mixSlider).getValue(), 0.5);
    move(ChildId::mixSlider, 0.4);
    EXPECT_EQ(value(9), 0.4f);

    processor.setParameter(9, 0.8f);
    openEditor();
    EXPECT_NEAR(slider(ChildId::mixSlider).getValue(), 0.8, 1e-12);
}

// ---------------------------------------------------------------------------------------------------------
// BYPASS, meter bars, reopening

std::vector<float> processedRamp(TessaryAudioProcessor& processor)
{
    // Has to match the length in ramp. The second channel is the ramp negated, so an output that
    // swapped or summed the channels would not match in the first channel, the one returned.
    constexpr int numSamples = 64;
    juce::AudioBuffer<float> buffer(2, numSamples);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(channel, i, 0.01f * static_cast<float>(i + 1) * (channel == 0 ? 1.0f : -1.0f));
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    // The block is processed in place, so this copies the output. Two pointers in the braces
    // select the vector's range constructor.
    return {buffer.getReadPointer(0), buffer.getReadPointer(0) + numSamples};
}

// Computes each sample with the same float arithmetic as processedRamp, because the bypass test
// compares for exact equality, not within a tolerance.
std::vector<float> ramp()
{
    std::vector<float> samples;
    for (int i = 0; i < 64; ++i)
        samples.push_back(0.01f * static_cast<float>(i + 1));
    return samples;
}

TEST_F(EditorTest, BypassPassesTheInputThroughUntilClickedAgain)
{
    // Gets the processor ready for blocks of 64 samples, the length that processedRamp sends.
    processor.prepareToPlay(44100.0, 64);
    openEditor();
    click(ChildId::bypassButton);
    EXPECT_TRUE(processor.isBypassed());
    EXPECT_TRUE(button(ChildId::bypassButton).getToggleState());
    EXPECT_EQ(processedRamp(processor), ramp());

    click(ChildId::bypassButton);
    EXPECT_FALSE(processor.isBypassed());
    EXPECT_FALSE(button(ChildId::bypassButton).getToggleState());
    EXPECT_NE(processedRamp(processor), ramp());
    // Bypassing is a flag on the processor and not an automatable parameter, so the listener must
    // hear nothing.
    EXPECT_TRUE(recorder.changes.empty());
}

TEST_F(EditorTest, ClickingAMeterBarChangesNothing)
{
    openEditor();
    const auto before = sliderValues(*editor);
    // The bars are image buttons like LINK and BYPASS, so a click on them does produce an event;
    // the test makes sure that no switch or slider responds.
    for (const auto id : {ChildId::leftMeterBar, ChildId::rightMeterBar})
        click(id);
    EXPECT_FALSE(processor.isLinked());
    EXPECT_FALSE(processor.isBypassed());
    EXPECT_FALSE(button(ChildId::linkButton).getToggleState());
    EXPECT_FALSE(button(ChildId::bypassButton).getToggleState());
    EXPECT_TRUE(recorder.changes.empty());
    EXPECT_EQ(sliderValues(*editor), before);
}

TEST_F(EditorTest, SwitchesOutlastTheEditor)
{
    openEditor();
    click(ChildId::linkButton);
    click(ChildId::bypassButton);
    // The flags live in the processor, so a new editor must find them after the old one is gone.
    editor.reset();
    openEditor();
    EXPECT_TRUE(button(ChildId::linkButton).getToggleState());
    EXPECT_TRUE(button(ChildId::bypassButton).getToggleState());
    // Still linked: the reopened editor drags the counterpart along.
    move(ChildId::leftDelaySlider, 0.3);
    runMessageLoop();
    EXPECT_EQ(value(4), 0.3f);
}

// ---------------------------------------------------------------------------------------------------------
// Readouts and meter

class MeterTest : public EditorTest
{
protected:
    // Prepares the processor before the editor opens. Calling it again replaces the editor, which
    // gives each case in a table a meter that starts from silence.
    void openAt(int sampleRate)
    {
        // Kept for peak, which has to prepare the processor again with the same rate before each
        // block.
        preparedRate = sampleRate;
        processor.prepareToPlay(sampleRate, 512);
        openEditor();
        // Ticks are driven by hand here, one timer callback at a time.
        editor->stopTimer();
    }

    // Each tick's meters hold exactly one sample per channel: preparing starts a fresh window (keeping the
    // rate a test may have set since), and a bypassed block passes its input to the meters as it came in.
    void peak(float left, float right)
    {
        // Preparing sets the rate again, so the current one is saved and put back. Without this, a
        // test that had set a rate of its own would lose it at the first tick.
        const auto rate = processor.getCurrentSampleRate();
        processor.prepareToPlay(preparedRate, 512);
        processor.setCurrentSampleRate(rate);
        // Keeps the delay lines and gains out of the measurement: the peak the meter sees is the
        // number the test passed in.
        processor.setBypassed(true);
        // One sample per channel, so the peak of the window is simply that sample's magnitude.
        juce::AudioBuffer<float> block(2, 1);
        block.setSample(0, 0, left);
        block.setSample(1, 0, right);
        juce::MidiBuffer midi;
        processor.processBlock(block, midi);
    }

    // One metering step: feed a peak, run the timer callback, and return the left bar's width. The
    // peak has to go in first, because the callback reads what the processor has collected.
    int tick(float leftPeak, float rightPeak = 0.0f)
    {
        peak(leftPeak, rightPeak);
        editor->timerCallback();
        // Overriding the width leaves position and height to be compared: whatever the level, the
        // bar may grow or shrink only at its right end.
        EXPECT_EQ(child(ChildId::leftMeterBar).getBounds().withWidth(210),
                  juce::Rectangle<int>(401, 348, 210, 8));
        return child(ChildId::leftMeterBar).getWidth();
    }

    int rightWidth() const { return child(ChildId::rightMeterBar).getWidth(); }
    juce::String leftReadout() const { return child<juce::Label>(ChildId::leftDelayTimeLabel).getText(); }
    juce::String rightReadout() const { return child<juce::Label>(ChildId::rightDelayTimeLabel).getText(); }

    int preparedRate = 44100;
};

TEST_F(MeterTest, TimerTicksEvery40MillisecondsAndTheFirstTickReplacesTheLayoutState)
{
    openEditor();
    EXPECT_TRUE(editor->isTimerRunning());
    EXPECT_EQ(editor->getTimerInterval(), 40);
    // Before the first tick the panel still shows its layout values, "1000" and full-width bars,
    // whatever the processor holds.
    EXPECT_EQ(leftReadout(), "1000");
    EXPECT_EQ(rightReadout(), "1000");
    EXPECT_EQ(child(ChildId::leftMeterBar).getWidth(), 210);
    EXPECT_EQ(child(ChildId::rightMeterBar).getWidth(), 210);

    // The real timer, on the message loop; a busy machine may delay its first tick.
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    // Waits for the readout to change, for five seconds at most. The one-millisecond sleep when
    // the queue is empty keeps the wait from spinning at full load.
    while (leftReadout() == "1000" && juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    EXPECT_EQ(leftReadout(), "500");
    EXPECT_EQ(child(ChildId::leftMeterBar).getWidth(), 0);
    EXPECT_EQ(child(ChildId::rightMeterBar).getWidth(), 0);
}

TEST_F(MeterTest, ReadoutsShowWholeMillisecondsAtTheHostRate)
{
    struct Case
    {
        int sampleRate;
        float delay;
        const char* shown;
    };
    // The shown number is delay x 1000 x 44100 / rate, cut to a whole number: 0.5 at 48000 Hz is
    // 459.375, shown as 459. The float 0.01 lies just under one hundredth, hence "9". Results too
    // large for an int stop at 2147483647, and a delay that is not a number shows as 0.
    const Case cases[] = {
        {44100, 0.5f, "500"},        {48000, 0.5f, "459"},   {44100, 0.01f, "9"},
        {44100, 1.0f, "1000"},       {96000, 1.0f, "459"},   {44100, 0.0f, "0"},
        {22050, 0.5f, "1000"},       {44100, -0.5f, "-500"}, {44100, 1e30f, "2147483647"},
        {44100, std::nanf(""), "0"},
    };
    for (const auto& expected : cases)
    {
        SCOPED_TRACE(testing::Message() << expected.sampleRate << " Hz, " << expected.delay);
        openAt(expected.sampleRate);
        // Set after the editor has opened, and outside the slider's range in some cases, so the
        // readout must come from the parameter and not from the slider.
        processor.setParameter(0, expected.delay);
        processor.setParameter(4, 0.25f);
        editor->timerCallback();
        EXPECT_EQ(leftReadout(), expected.shown);
        // The right side uses a fixed 0.25 to show that the readouts are independent: at 48000 Hz
        // it gives 229.6875, shown as 229.
        EXPECT_EQ(rightReadout(), juce::String(static_cast<int>(250.0 * 44100.0 / expected.sampleRate)));
    }
}

TEST_F(MeterTest, FullScalePeakThenSilenceReleasesAt44100)
{
    openAt(44100);
    // Index 0 is the full-scale tick, so widths[i] is the bar after i silent ticks. The bar loses
    // about 6 pixels per tick, and none are left from the 35th silent tick on.
    std::vector<int> widths{tick(1.0f, 1.0f)};
    EXPECT_EQ(rightWidth(), 210);
    for (int i = 1; i <= 40; ++i)
        widths.push_back(tick(0.0f, 0.0f));

    EXPECT_EQ(std::vector<int>(widths.begin(), widths.begin() + 6),
              (std::vector<int>{210, 204, 198, 192, 186, 180}));
    EXPECT_GT(widths[34], 0);
    for (size_t i = 35; i < widths.size(); ++i)
        EXPECT_EQ(widths[i], 0) << "tick " << i;
    EXPECT_EQ(rightWidth(), 0);
}

TEST_F(MeterTest, ReleaseSlowsAsTheSampleRateRises)
{
    struct Case
    {
        int sampleRate;
        int widthAfterTenTicks; // 210 less 3.5 pixels for every dB of release per tick
        int ticksUntilFloor;
    };
    // At 44100 Hz ten ticks take 60 pixels, about 17 dB or 1.7 dB per tick. At 88200 Hz they take
    // 30, so doubling the rate halves the release and roughly doubles the ticks to the floor.
    const Case cases[] = {{44100, 150, 36}, {48000, 155, 39}, {88200, 180, 71}, {96000, 182, 77}};
    for (const auto& expected : cases)
    {
        SCOPED_TRACE(expected.sampleRate);
        openAt(expected.sampleRate);
        std::vector<int> widths{tick(1.0f)};
        for (int i = 1; i <= expected.ticksUntilFloor + 5; ++i)
            widths.push_back(tick(0.0f));
        EXPECT_EQ(widths[10], expected.widthAfterTenTicks);
        // Looks two ticks ahead of the floor and leaves the tick between unchecked, where the last
        // fraction of a pixel may round either way.
        EXPECT_GT(widths[static_cast<size_t>(expected.ticksUntilFloor - 2)], 0);
        for (size_t i = static_cast<size_t>(expected.ticksUntilFloor); i < widths.size(); ++i)
            EXPECT_EQ(widths[i], 0) << "tick " << i;
    }
}

TEST_F(MeterTest, AttackIsInstantAndCeilingIsFullScale)
{
    openAt(44100);
    // A peak of 4 is about 12 dB over full scale. The level itself must be limited, not just the
    // width: if the excess were kept, the next silent tick would still show 210 and not 204.
    EXPECT_EQ(tick(4.0f), 210);
    EXPECT_EQ(tick(0.0f), 204);
    // A peak below the displayed level only lets the bar fall by one step; one at or above it shows at once.
    EXPECT_EQ(tick(0.5f), 198);
    // 0.9 is -0.92 dB, which gives 206.8 pixels, shown as 206. That is above the level left after
    // the release, so the bar jumps up.
    EXPECT_EQ(tick(0.9f), 206);
    EXPECT_EQ(tick(1.0f), 210);
}

TEST_F(MeterTest, LevelToWidth)
{
    struct Case
    {
        float peak;
        int width;
    };
    // The scale spans 60 dB over 210 pixels, 3.5 for each dB, with fractions dropped: 0.5 is -6.02
    // dB, so 53.98 x 3.5 = 188.9 gives 188. Peaks at or below 0.001, which is -60 dB, leave the
    // bar empty.
    const Case cases[] = {{1.0f, 210}, {0.5f, 188}, {0.1f, 140}, {0.01f, 70}, {0.001f, 0}, {0.0005f, 0}};
    for (const auto& expected : cases)
    {
        SCOPED_TRACE(expected.peak);
        // Reopened for each case because the cases get quieter; on a meter already in use the slow
        // release would show instead of the new level.
        openAt(44100);
        EXPECT_EQ(tick(expected.peak), expected.width);
    }
}

TEST_F(MeterTest, EachBarFollowsItsOwnChannel)
{
    openAt(44100);
    EXPECT_EQ(tick(1.0f, 0.1f), 210);
    EXPECT_EQ(rightWidth(), 140);
    // The channels now move in opposite directions: the left one falls by a single release step to
    // 204 instead of dropping to 70, while the right one rises at once from 140 to 210.
    EXPECT_EQ(tick(0.01f, 1.0f), 204);
    EXPECT_EQ(rightWidth(), 210);
}

TEST_F(MeterTest, SilenceFromTheStartLeavesBothBarsEmpty)
{
    openAt(44100);
    for (int i = 0; i < 3; ++i)
    {
        // A peak of zero has no finite decibel value, so this also checks that it ends up at the
        // floor of the scale.
        EXPECT_EQ(tick(0.0f, 0.0f), 0);
        EXPECT_EQ(rightWidth(), 0);
    }
}

TEST_F(MeterTest, BelowTwentyFiveHertzTheLevelDropsStraightToTheFloor)
{
    openAt(44100);
    // A tick then spans no whole sample.
    processor.setCurrentSampleRate(20.0);
    // At 20 Hz a 40 ms tick is 0.8 of a sample, which counts as none; one whole sample needs 25
    // Hz. The attack still works, and the following silent tick goes to 0 without a gradual
    // release.
    EXPECT_EQ(tick(1.0f), 210);
    EXPECT_EQ(tick(0.0f), 0);
}

TEST_F(MeterTest, AReopenedEditorStartsFromSilence)
{
    openAt(44100);
    tick(1.0f);
    openAt(44100);
    // A level carried over from the closed editor would give one release step, 204, instead of 0.
    EXPECT_EQ(tick(0.0f), 0);
}

TEST_F(MeterTest, RestingMeterChangesNoChild)
{
    openAt(44100);
    // Takes the bars from their layout width of 210 down to 0 before anyone listens; that first
    // resize is expected and must not be counted.
    tick(0.0f);
    struct MoveRecorder final : juce::ComponentListener
    {
        // JUCE calls this only when a component's bounds really change, so setting the same width
        // again would not count either.
        void componentMovedOrResized(juce::Component&, bool, bool) override { ++count; }
        int count = 0;
    } moves;
    for (auto id : {ChildId::leftMeterBar, ChildId::rightMeterBar})
        child(id).addComponentListener(&moves);
    for (int i = 0; i < 5; ++i)
        tick(0.0f);
    // The bars live until the fixture closes the editor, after this local listener is gone, so it
    // has to be taken off here.
    for (auto id : {ChildId::leftMeterBar, ChildId::rightMeterBar})
        child(id).removeComponentListener(&moves);
    EXPECT_EQ(moves.count, 0);
    EXPECT_EQ(leftReadout(), "500");
}
} // namespace
