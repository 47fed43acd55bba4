/*
 * Checks that the processor's saved state comes back as it was written and that unusable chunks
 * leave a processor as it was. Chunks come from a processor's own writer, from hand-written XML or
 * from a stored fixture. They then go into a processor whose parameter values, and often its two
 * switches, are read back and compared. The hand-written chunks hold 0.1 for nearly everything,
 * while a fresh processor starts elsewhere, for example at 0.5 for index 0, so a wrongly accepted
 * chunk shows up as changed values. Byte-level tests rely on the chunk layout: eight header bytes,
 * then the XML text.
 */
#include "processor/TessaryAudioProcessor.h"
#include "testing/SmallStack.h"
#include "testing/StateChunks.h"
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace
{
// Reads through getParameter, as a host does, in index order. Comparing two of these vectors with
// == uses float equality, so a NaN would differ from itself; tests that store NaN pass the result
// through bitsOf first.
std::vector<float> valuesOf(TessaryAudioProcessor& processor)
{
    std::vector<float> values;
    for (int index = 0; index < processor.getNumParameters(); ++index)
        values.push_back(processor.getParameter(index));
    return values;
}

juce::MemoryBlock stateOf(TessaryAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// Wraps XML text in the framework's binary header, so a test can reach the checks behind the
// header. The text must be well formed: parseXML gives a null pointer for anything else, and it is
// dereferenced here.
juce::MemoryBlock xmlChunk(const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), block);
    return block;
}

TEST(State, RoundTripCarriesValuesAndSwitches)
{
    TessaryAudioProcessor source;
    // Two values lie outside 0 to 1 on purpose, 1.5 at index 4 and -0.5 at index 10, so a clamp on
    // saving or loading would fail the comparison. 0.123456789f comes back equal only if the text
    // keeps enough digits.
    const float values[] = {0.25f, 0.9f, 0.6f, 0.3f, 1.5f, 0.0f, 0.123456789f, 0.7f, 1.0f, 0.05f, -0.5f};
    for (int index = 0; index < 11; ++index)
        source.setParameter(index, values[index]);
    // A new processor has both switches off, so turning them on shows whether they were restored
    // or merely left alone.
    source.setLinked(true);
    source.setBypassed(true);

    TessaryAudioProcessor restored;
    const auto state = stateOf(source);
    restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(valuesOf(restored), valuesOf(source));
    EXPECT_TRUE(restored.isLinked());
    EXPECT_TRUE(restored.isBypassed());
}

TEST(State, UnusableChunksChangeNothing)
{
    TessaryAudioProcessor changed;
    changed.setParameter(0, 0.9f);
    const auto good = stateOf(changed);
    // Points into the storage of good, which must stay alive and unchanged until the last use of
    // bytes at the end of the test.
    const auto bytes = static_cast<const char*>(good.getData());

    // Ten of the eleven parameters; delaystereo is left out. A case adds it to make the set
    // complete, so that its one other defect is the reason for refusal, or replaces its value with
    // a bad one. Used as it stands, the text is the missing-parameter case.
    const juce::String completeParameters =
        "<Parameter id='ldelay' value='0.1'/><Parameter id='lfeedback' value='0.1'/>"
        "<Parameter id='lfilter' value='0.1'/><Parameter id='lpanorama' value='0.1'/>"
        "<Parameter id='rdelay' value='0.1'/><Parameter id='rfeedback' value='0.1'/>"
        "<Parameter id='rfilter' value='0.1'/><Parameter id='rpanorama' value='0.1'/>"
        "<Parameter id='output' value='0.1'/><Parameter id='mix' value='0.1'/>";
    // The number cases fail at different stages: 1e999 is too large even for a double, while
    // 3.5e38 fits a double but exceeds the largest float, about 3.4e38. The spellings NaN, +inf
    // and infinity are refused although non-finite values themselves can be saved, as the hostile
    // values test shows.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        {"truncated", juce::MemoryBlock(bytes, good.getSize() / 2)},
        {"one byte", juce::MemoryBlock(bytes, 1)},
        {"foreign bytes", juce::MemoryBlock("RIFF....WAVEfmt ", 16)},
        {"foreign element", xmlChunk("<SomethingElse version='1'/>")},
        {"newer version", xmlChunk("<TessaryState version='2' linked='0' bypassed='0'>" + completeParameters +
                                   "<Parameter id='delaystereo' value='0.1'/></TessaryState>")},
        {"version before the first",
         xmlChunk("<TessaryState version='0' linked='0' bypassed='0'>" + completeParameters +
                  "<Parameter id='delaystereo' value='0.1'/></TessaryState>")},
        {"no version", xmlChunk("<TessaryState linked='0' bypassed='0'>" + completeParameters +
                                "<Parameter id='delaystereo' value='0.1'/></TessaryState>")},
        {"missing parameter", xmlChunk("<TessaryState version='1' linked='0' bypassed='0'>" +
                                       completeParameters + "</TessaryState>")},
        {"value not a number",
         xmlChunk("<TessaryState version='1' linked='0' bypassed='0'>" + completeParameters +
                  "<Parameter id='delaystereo' value='loud'/></TessaryState>")},
        {"value not finite",
         xmlChunk("<TessaryState version='1' linked='0' bypassed='0'>" + completeParameters +
                  "<Parameter id='delaystereo' value='1e999'/></TessaryState>")},
        {"value beyond the float range",
         xmlChunk("<TessaryState version='1' linked='0' bypassed='0'>" + completeParameters +
                  "<Parameter id='delaystereo' value='3.5e38'/></TessaryState>")},
        {"non-finite spelt otherwise",
         xmlChunk("<TessaryState version='1' linked='0' bypassed='0'>" + completeParameters +
                  "<Parameter id='delaystereo' value='NaN'/></TessaryState>")},
        {"non-finite with a sign the writer never gives",
         xmlChunk("<TessaryState version='1' linked='0' bypassed='0'>" + completeParameters +
                  "<Parameter id='delaystereo' value='+inf'/></TessaryState>")},
        {"non-finite with more after it",
         xmlChunk("<TessaryState version='1' linked='0' bypassed='0'>" + completeParameters +
                  "<Parameter id='delaystereo' value='infinity'/></TessaryState>")},
        {"parameter twice",
         xmlChunk("<TessaryState version='1' linked='0' bypassed='0'>" + completeParameters +
                  "<Parameter id='mix' value='0.2'/><Parameter id='delaystereo' value='0.1'/>"
                  "</TessaryState>")},
        {"switch garbled",
         xmlChunk("<TessaryState version='1' linked='yes' bypassed='0'>" + completeParameters +
                  "<Parameter id='delaystereo' value='0.1'/></TessaryState>")},
    };
    for (const auto& [what, chunk] : cases)
    {
        // A new processor for each case keeps a chunk that was wrongly accepted from affecting the
        // cases after it.
        TessaryAudioProcessor processor;
        const auto before = valuesOf(processor);
        processor.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
        EXPECT_EQ(valuesOf(processor), before) << what;
        EXPECT_FALSE(processor.isLinked()) << what;
        EXPECT_FALSE(processor.isBypassed()) << what;
    }

    // Null data with a positive size, then real data with sizes 0 and -4. The chunk behind bytes
    // holds 0.9 for index 0, so the default of 0.5 shows that none of it was taken.
    TessaryAudioProcessor processor;
    processor.setStateInformation(nullptr, 100);
    processor.setStateInformation(bytes, 0);
    processor.setStateInformation(bytes, -4);
    EXPECT_EQ(processor.getParameter(0), 0.5f);
}

// A chunk cut short inside its XML text and ending in a broken multi-byte character once made the parser
// read past the end of the chunk (visible under AddressSanitizer). Every position of a truncated chunk gets
// an invalid UTF-8 lead byte, with the header's length made to match; each chunk is its own heap block of
// exactly its size, so a read beyond it is caught.
TEST(State, BrokenCharactersInATruncatedChunkChangeNothing)
{
    TessaryAudioProcessor source;
    source.setParameter(0, 0.9f);
    const auto good = stateOf(source);
    const auto* bytes = static_cast<const unsigned char*>(good.getData());
    const std::string text(reinterpret_cast<const char*>(bytes) + 8, good.getSize() - 8);
    const auto cut = text.find("/>");
    ASSERT_NE(cut, std::string::npos);
    // The cut falls just after the first "/>" in the text, so the root element is never closed.
    // The 8 puts back the header that text leaves out, and the 2 covers the "/>" itself.
    const size_t truncatedSize = 8 + cut + 2;

    // In UTF-8, 0xe1, 0xc3 and 0xf0 announce sequences of three, two and four bytes, 0xff never
    // occurs, and 0x80 is a continuation byte with no lead before it.
    for (const unsigned char broken : std::initializer_list<unsigned char>{0xe1, 0xc3, 0xf0, 0xff, 0x80})
        for (size_t position = 8; position <= truncatedSize; ++position)
        {
            // Positions inside the chunk keep its size; the last one, equal to truncatedSize,
            // lengthens it by one byte. With a truncatedSize of 100, position 99 overwrites the
            // final byte and position 100 appends a 101st.
            const size_t size = std::max(truncatedSize, position + 1);
            std::vector<unsigned char> damaged(bytes, bytes + truncatedSize);
            damaged.resize(size);
            damaged[position] = broken;
            const auto textLength = static_cast<std::uint32_t>(size - 8);
            // Writes the text length into bytes 4 to 7, lowest byte first: a size of 300 gives
            // 292, stored as 0x24, 0x01, 0, 0. Without this the length would not match the
            // shortened text, and the chunk could be refused before its characters are parsed.
            for (size_t i = 0; i < 4; ++i)
                damaged[4 + i] = static_cast<unsigned char>(textLength >> (8 * i));

            // The vector may own spare capacity after the resize, where a read past the end could
            // go unnoticed, so the bytes move to an array without any.
            const auto chunk = std::make_unique<unsigned char[]>(size);
            std::copy(damaged.begin(), damaged.end(), chunk.get());
            TessaryAudioProcessor processor;
            processor.setStateInformation(chunk.get(), static_cast<int>(size));
            EXPECT_EQ(processor.getParameter(0), 0.5f) << "byte " << int{broken} << " at " << position;
        }
}

// A chunk saved by version 1 of the plug-in, kept as it was written: every project saved with it must
// open with exactly these settings, whatever later versions add.
TEST(State, FrozenVersionOneChunkRestoresExactly)
{
    juce::MemoryBlock chunk;
    ASSERT_TRUE(juce::File(TESSARY_FIXTURE_FOLDER "/state-version1.chunk").loadFileAsData(chunk));
    TessaryAudioProcessor processor;
    processor.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    // The same eleven values as in the round trip and byte-for-byte tests. This test pins the
    // reader to the stored file and the byte-for-byte one pins the writer, so the list must agree
    // with the fixture in both.
    EXPECT_EQ(valuesOf(processor), (std::vector<float>{0.25f, 0.9f, 0.6f, 0.3f, 1.5f, 0.0f, 0.123456789f,
                                                       0.7f, 1.0f, 0.05f, -0.5f}));
    EXPECT_TRUE(processor.isLinked());
    EXPECT_TRUE(processor.isBypassed());
}

TEST(State, CompleteHandWrittenChunkIsAccepted)
{
    // Guards the rejection cases above: the same element with every parameter is taken.
    const auto chunk = xmlChunk("<TessaryState version='1' linked='1' bypassed='0'>"
                                "<Parameter id='ldelay' value='0.1'/><Parameter id='lfeedback' value='0.1'/>"
                                "<Parameter id='lfilter' value='0.1'/><Parameter id='lpanorama' value='0.1'/>"
                                "<Parameter id='rdelay' value='0.1'/><Parameter id='rfeedback' value='0.1'/>"
                                "<Parameter id='rfilter' value='0.1'/><Parameter id='rpanorama' value='0.1'/>"
                                "<Parameter id='output' value='0.1'/><Parameter id='mix' value='0.1'/>"
                                "<Parameter id='delaystereo' value='0.1'/></TessaryState>");
    TessaryAudioProcessor processor;
    processor.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    EXPECT_EQ(valuesOf(processor), std::vector<float>(11, 0.1f));
    EXPECT_TRUE(processor.isLinked());
}

// Values as the host reads them back, bit for bit, so that a NaN compares with itself.
std::vector<std::uint32_t> bitsOf(const std::vector<float>& values)
{
    // Also stricter than float comparison in another way: -0.0f equals 0.0f as a float, but their
    // bits differ, so a lost sign is caught.
    std::vector<std::uint32_t> bits(values.size());
    std::memcpy(bits.data(), values.data(), sizeof(float) * values.size());
    return bits;
}

std::string repeated(const std::string& text, int times)
{
    std::string result;
    // Reserving up front avoids repeated regrowth for the longest texts, close to 100,000 copies.
    // The count must not be negative, since the cast would turn it into a huge size.
    result.reserve(text.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// Every parameter at 0.1, inside a state element whose switches are both on.
std::string stateWith(const std::string& extraChildren)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
                       "<TessaryState version=\"1\" linked=\"1\" bypassed=\"1\">";
    for (const auto& info : tessary::parameterTable)
        text += std::string("<Parameter id=\"") + info.name + "\" value=\"0.1\"/>";
    return text + extraChildren + "</TessaryState>";
}

// The enclosing state element adds one level: nested(2) inside stateWith makes 3 levels, and
// nested(1999) makes 2,000.
std::string nested(int depth)
{
    return repeated("<Extra>", depth) + repeated("</Extra>", depth);
}

// Hosts load projects on worker threads with small stacks. A chunk nested thousands of levels deep, or one
// whose depth hides from a simple count behind comments, sections, processing instructions, quoted or
// entity text, must leave every value as it was there, not end the host's process.
TEST(State, DeeplyNestedChunksChangeNothingOnAWorkersStack)
{
    // In the cases with hidden closings, 2,000 false "</Extra>" come before 2,000 real openings,
    // so a count that took them as markup would end near zero while the true depth is over 2,000.
    // In the attribute case the quoted "/>" makes each opening look self-closed, though none of
    // them is.
    const std::pair<const char*, std::string> cases[] = {
        {"3 levels", stateWith(nested(2))},
        {"2,000 levels", stateWith(nested(1999))},
        {"100,000 levels", stateWith(nested(99999))},
        {"closings in a comment", stateWith("<!--" + repeated("</Extra>", 2000) + "-->" + nested(2000))},
        {"closings in a section", stateWith("<![CDATA[" + repeated("</Extra>", 2000) + "]]>" + nested(2000))},
        {"closings in an instruction", stateWith("<?x " + repeated("</Extra>", 2000) + "?>" + nested(2000))},
        {"closings in attribute values", stateWith(repeated("<Extra note=\"/>\">", 2000))},
        {"closings in an entity's name", stateWith("&" + repeated("</Extra>", 2000) + ";" + nested(2000))},
        {"openings with a gap", stateWith(repeated("< Extra>", 2000))},
        {"the state itself nested", repeated("<TessaryState>", 2000) + stateWith("")},
    };
    for (const auto& [what, text] : cases)
    {
        const auto chunk = tessary::test::chunkAround(text);
        TessaryAudioProcessor processor;
        const auto before = valuesOf(processor);
        // Only the load runs on the small stack; the processor is built, and its values compared,
        // on the test's own thread.
        ASSERT_TRUE(tessary::test::runWithStack(
            tessary::test::workerStackBytes,
            [&] { processor.setStateInformation(chunk.data(), static_cast<int>(chunk.size())); }))
            << what;
        EXPECT_EQ(valuesOf(processor), before) << what;
        EXPECT_FALSE(processor.isLinked()) << what;
        EXPECT_FALSE(processor.isBypassed()) << what;
    }

    // As deep as the plug-in writes, with the escapes its writer uses: taken.
    const auto shallow = tessary::test::chunkAround(stateWith("<Extra note='&lt;&amp;&gt;&quot;&apos;'/>"));
    TessaryAudioProcessor processor;
    processor.setStateInformation(shallow.data(), static_cast<int>(shallow.size()));
    // The additional Extra element does not get the chunk refused, so the nested cases above test
    // depth and not an unknown element's name.
    EXPECT_EQ(valuesOf(processor), std::vector<float>(11, 0.1f));
    EXPECT_TRUE(processor.isLinked());
}

// Hosts send any float: NaN from a broken automation curve, infinities, values far outside 0..1. Whatever a
// parameter held when the project was saved, reopening it gives every value back exactly.
TEST(State, HostileValuesAreSavedAndRestoredExactly)
{
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::lowest(),
                             std::numeric_limits<float>::denorm_min(),
                             -0.0f,
                             1.0e30f,
                             -7.5f};
    // All eleven settings differ from one another, so a value restored to the wrong parameter is
    // noticed, as is a hostile value that disturbs its neighbours.
    const float settings[] = {0.11f, 0.62f, 0.27f, 0.35f, 0.23f, 0.55f, 0.6f, 0.8f, 0.45f, 0.7f, 0.4f};
    for (const float value : hostile)
        for (int index = 0; index < 11; ++index)
        {
            TessaryAudioProcessor source;
            for (int other = 0; other < 11; ++other)
                source.setParameter(other, settings[other]);
            source.setParameter(index, value);
            const auto state = stateOf(source);

            TessaryAudioProcessor restored;
            restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            // The expected values are what the source reports after being set, not the literals,
            // so the test demands a faithful save of whatever the processor holds. The XML in the
            // message is decoded only when the comparison fails.
            EXPECT_EQ(bitsOf(valuesOf(restored)), bitsOf(valuesOf(source)))
                << value << " in " << index << ": "
                << juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()))
                       ->toString(juce::XmlElement::TextFormat().singleLine());
        }
}

// Stored projects and tests hold states as they were written: the same settings still give the same bytes.
TEST(State, WritesTheVersionOneChunkByteForByte)
{
    juce::MemoryBlock frozen;
    ASSERT_TRUE(juce::File(TESSARY_FIXTURE_FOLDER "/state-version1.chunk").loadFileAsData(frozen));
    TessaryAudioProcessor processor;
    const float values[] = {0.25f, 0.9f, 0.6f, 0.3f, 1.5f, 0.0f, 0.123456789f, 0.7f, 1.0f, 0.05f, -0.5f};
    for (int index = 0; index < 11; ++index)
        processor.setParameter(index, values[index]);
    processor.setLinked(true);
    processor.setBypassed(true);
    // Compares size and content, so even a change that loads the same, such as another attribute
    // order or number format, fails here.
    EXPECT_EQ(stateOf(processor), frozen);
}
} // namespace
