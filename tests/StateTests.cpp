// Project state and the per-user settings file: a saved project comes back
// exactly, damaged or foreign data changes nothing, and settings read from an
// edited file never put wrong bytes on the wire.

#include <gtest/gtest.h>

#include "HostHarness.h"
#include "TestSupport.h"
#include "ProcessorTestAccess.h"

using namespace tarnwick::test;

namespace
{
// Shorthand so the cases below can name controls by their id instead of by position.
int idx (const char* id) { return voy::indexOf (id); }

// Returns the bytes getStateInformation produces for the processor, the same block a host would
// store with a project.
juce::MemoryBlock stateOf (VoyagerProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

// Hands a block to setStateInformation the way a host does, with the size narrowed to int.
void restore (VoyagerProcessor& p, const juce::MemoryBlock& m)
{
    p.setStateInformation (m.getData(), (int) m.getSize());
}

// Parses the text and wraps the element with copyXmlToBinary; text that does not parse leaves the
// block empty, so a restore of it must change nothing.
juce::MemoryBlock binaryOf (const juce::String& xmlText)
{
    juce::MemoryBlock m;
    if (auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, m);
    return m;
}

// Text wrapped as project data without parsing it first (the framework's
// parser would not survive the texts these tests feed the processor).
juce::MemoryBlock wrappedAsState (const std::string& text)
{
    juce::MemoryOutputStream out;
    // Writes the same layout TheDocumentIsTheProjectFormat checks a saved state for: this leading
    // int, then the text length (not counting the terminator), the raw text bytes and a single
    // zero byte at the end.
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The per-user settings file as named by the test support's properties object.
juce::File settingsFile() { return openProps()->getFile(); }

// The checkout's fuzz folder: the build folder lies inside the checkout.
juce::File fuzzFolder()
{
    // Walks up from the test executable's folder until getParentDirectory returns the folder
    // itself (the root); the first ancestor holding fuzz/regressions wins, otherwise a default
    // File comes back and the fuzz tests find no files, so their file-count checks fail.
    for (auto f = juce::File::getSpecialLocation (juce::File::currentExecutableFile); f != f.getParentDirectory();
         f = f.getParentDirectory())
        if (f.getChildFile ("fuzz/regressions").isDirectory())
            return f.getChildFile ("fuzz");
    return {};
}

void writeSettingsFile (const juce::String& text)
{
    // Creates the parent folder first so the write does not depend on the folder already existing.
    settingsFile().getParentDirectory().createDirectory();
    settingsFile().replaceWithText (text);
}

// Everything a restore may change, for "nothing changed" comparisons.
struct Snapshot
{
    std::vector<int> values;
    PanelDump dump {};
    int bank = 0, program = 0, channel = 0, deviceId = 0;
    juce::String outPort, inPort;
    bool soundChosen = false, restoredBeforeStart = false;
    std::vector<juce::String> rows;

    // Copies every field named below, then turns each sequencer row into one string of
    // target/rate/on/smooth followed by its steps, so rows compare as plain strings with exact
    // step values, unlike the tolerance the round-trip test allows.
    explicit Snapshot (VoyagerProcessor& p)
        : dump (p.getDump()), bank (p.bank), program (p.program), channel (p.getSettings().channel),
          deviceId (p.getSettings().deviceId), outPort (p.getSettings().outPort), inPort (p.getSettings().inPort),
          soundChosen (p.soundIsChosen()), restoredBeforeStart (p.restoredBeforeStart)
    {
        for (int i = 0; i < VoyagerProcessor::numControls; ++i)
            values.push_back (p.quantized (i));
        for (const auto& r : p.getSeqRows())
        {
            juce::String s;
            s << r.target.load() << "/" << r.rate.load() << "/" << (int) r.on.load() << "/" << (int) r.smooth.load();
            for (const auto& step : r.steps)
                s << "," << step.load();
            rows.push_back (s);
        }
    }

    // Every field must match; the tests check this with EXPECT_TRUE, so a failure reports only the
    // case name, not which field differed.
    bool operator== (const Snapshot& o) const
    {
        return values == o.values && dump == o.dump && bank == o.bank && program == o.program
            && channel == o.channel && deviceId == o.deviceId && outPort == o.outPort && inPort == o.inPort
            && soundChosen == o.soundChosen && restoredBeforeStart == o.restoredBeforeStart && rows == o.rows;
    }
};

class State : public ::testing::Test
{
protected:
    // Runs before and after every test so each one starts from, and leaves behind, the same test
    // home.
    void SetUp() override { clearTestHome(); }
    void TearDown() override { clearTestHome(); }
};

// A sound, a library position and rows that differ from every default.
void makeProjectState (VoyagerProcessor& p)
{
    // Each value differs from its default, so a restore that skipped any of these controls would
    // show up in the comparisons.
    p.setParamQ (idx ("cutoff"), 12345, false);
    p.setParamQ (idx ("lfoSync"), 3, false);
    p.setParamQ (idx ("mwSource"), 5, false);
    p.setParamQ (idx ("osc3Range"), 1, false);
    p.setParamQ (idx ("eBendUp"), 7, false);
    p.setParamQ (idx ("eClockDiv"), 2, false);
    // The dump is synced from the controls before the raw bytes are poked, so the two bytes below
    // survive and test that restore keeps bytes no control covers; 142 is the last of the dump's
    // 143 bytes.
    p.syncDumpFromParams();
    ProcessorTestAccess::dump (p)[0] = 0x5A;   // bits the plug-in does not model
    ProcessorTestAccess::dump (p)[142] = 0x33;
    p.bank = 4;
    p.program = 99;

    // Row 1 gets steps k/15, which the format test sees as "0.0000,0.0667,0.1333,…" at four
    // decimals; row 2 gets one odd step that shows as "0.1235"; row 0 stays untouched, so its
    // target saves as empty.
    auto& row = ProcessorTestAccess::seqRows (p)[1];
    row.target = idx ("resonance");
    row.rate = 1;
    row.on = false;
    row.smooth = true;
    for (int k = 0; k < VoyagerProcessor::numSeqSteps; ++k)
        row.steps[(size_t) k] = (float) k / 15.0f;
    ProcessorTestAccess::seqRows (p)[2].steps[3] = 0.12345f;
}
}

TEST_F (State, ARestoredProjectHasTheSameSoundPositionAndRows)
{
    HostHarness a, b;
    makeProjectState (a.proc());
    const auto saved = stateOf (a.proc());

    restore (b.proc(), saved);
    auto& p = b.proc();
    for (int i = 0; i < VoyagerProcessor::numControls; ++i)
        EXPECT_EQ (p.quantized (i), a.proc().quantized (i)) << voy::controls()[(size_t) i].id;
    EXPECT_EQ (p.getDump(), a.proc().getDump());   // unmodelled bits included
    EXPECT_EQ (p.bank, 4);
    EXPECT_EQ (p.program, 99);
    EXPECT_TRUE (p.soundIsChosen());

    for (size_t r = 0; r < p.getSeqRows().size(); ++r)
    {
        const auto& got = p.getSeqRows()[r];
        const auto& want = a.proc().getSeqRows()[r];
        EXPECT_EQ (got.target.load(), want.target.load());
        EXPECT_EQ (got.rate.load(), want.rate.load());
        EXPECT_EQ (got.on.load(), want.on.load());
        EXPECT_EQ (got.smooth.load(), want.smooth.load());
        // Steps are compared with a tolerance because the document stores them rounded to four
        // decimals.
        for (size_t k = 0; k < got.steps.size(); ++k)
            EXPECT_NEAR (got.steps[k].load(), want.steps[k].load(), 5e-5) << "row " << r << " step " << k;
    }
}

TEST_F (State, TheDocumentIsTheProjectFormat)
{
    HostHarness h;
    makeProjectState (h.proc());
    const auto saved = stateOf (h.proc());

    // More than the 8-byte header plus the closing zero byte, so there is a document inside.
    ASSERT_GT (saved.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (saved.getData()), 0x21324356u);
    EXPECT_EQ (static_cast<const char*> (saved.getData())[saved.getSize() - 1], 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VoyagerRME");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1");
    const auto dumpText = xml->getStringAttribute ("dump");
    EXPECT_TRUE (dumpText.startsWith ("143."));
    // The dump text is the byte count "143." (4 characters) and 143 bytes at six bits per
    // character: 143 × 8 = 1144 bits, rounded up to 191 characters.
    EXPECT_EQ (dumpText.length(), 4 + 191);
    EXPECT_EQ (xml->getIntAttribute ("program"), 99);

    const auto* params = xml->getChildElement (0);
    ASSERT_NE (params, nullptr);
    EXPECT_EQ (params->getTagName(), "Params");
    // One attribute per control, no more and no fewer.
    EXPECT_EQ (params->getNumAttributes(), VoyagerProcessor::numControls);
    EXPECT_EQ (params->getIntAttribute ("cutoff"), 12345);
    EXPECT_EQ (params->getIntAttribute ("eClockDiv"), 2);

    const auto* seq = xml->getChildElement (1);
    ASSERT_NE (seq, nullptr);
    EXPECT_EQ (seq->getTagName(), "Sequencer");
    ASSERT_EQ (seq->getNumChildElements(), 3);
    const auto* row1 = seq->getChildElement (1);
    EXPECT_EQ (row1->getStringAttribute ("target"), "resonance");
    EXPECT_EQ (row1->getStringAttribute ("on"), "0");
    EXPECT_EQ (row1->getStringAttribute ("smooth"), "1");
    EXPECT_TRUE (row1->getStringAttribute ("steps").startsWith ("0.0000,0.0667,0.1333,"));
    EXPECT_EQ (seq->getChildElement (2)->getStringAttribute ("steps"),
               "0.0000,0.0000,0.0000,0.1235,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000");
    // Row 0 was never given a target, so it is saved as an empty string rather than a control id.
    EXPECT_EQ (seq->getChildElement (0)->getStringAttribute ("target"), "");
}

TEST_F (State, ForeignOrDamagedDataChangesNothing)
{
    // Snapshot includes restoredBeforeStart, so running before the start-up step also checks that
    // a rejected input does not set that flag.
    HostHarness::Options o;
    o.skipStartup = false;   // before the start-up step
    HostHarness h (o);
    auto& p = h.proc();
    makeProjectState (p);
    const Snapshot before (p);

    auto good = stateOf (p);
    // Only the 8-byte header: the length promises text that is not there.
    juce::MemoryBlock truncated (good.getData(), 8);
    juce::MemoryBlock zeroLength (good);
    // The second 32-bit word is the length field; zeroing it leaves a header that claims an empty
    // document.
    static_cast<uint32_t*> (zeroLength.getData())[1] = 0;
    // Half the bytes: the header is intact but the XML stops midway.
    juce::MemoryBlock brokenXml (good.getData(), good.getSize() / 2);
    // 300 random bytes; the fixed seed 7 gives the same bytes on every run.
    juce::MemoryBlock garbage (300);
    juce::Random rng (7);
    for (size_t k = 0; k < garbage.getSize(); ++k)
        garbage[k] = (char) rng.nextInt (256);
    // Valid XML but without the binary header, so the header check has to reject it.
    const char* plainText = "<VoyagerRME program=\"3\"/>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
    };
    const Case cases[] = {
        { "empty", {} },
        { "header only", truncated },
        { "garbage", garbage },
        { "cut in half", brokenXml },
        { "length field zero", zeroLength },
        { "other root", binaryOf ("<Voyager program=\"3\"/>") },
        { "plain XML text", juce::MemoryBlock (plainText, strlen (plainText)) },
        // the framework's XML parser reads past a cut-off UTF-8 sequence, a
        // hex reference the text ends inside and an unknown entity it parses
        // as markup, never finishes on an instruction inside an element
        // followed by text, and recurses without end on an entity that names
        // itself
        { "cut-off UTF-8", wrappedAsState ("<VoyagerRME program=\"3\"><Params cutoff=\"5\xE2") },
        { "cut-off hex reference", wrappedAsState ("<VoyagerRME program=\"3\">&#x4") },
        { "entity read as markup", wrappedAsState ("<VoyagerRME program=\"3\">&<a>&#x3;</VoyagerRME>") },
        { "self-naming entity", wrappedAsState ("<!DOCTYPE VoyagerRME [<!ENTITY e \"&xe;\">]><VoyagerRME program=\"3\">&e;</VoyagerRME>") },
        { "instruction inside", wrappedAsState ("<VoyagerRME program=\"3\">x<?x?>b</VoyagerRME>") },
    };
    for (const auto& c : cases)
    {
        // Every case is applied to the same processor in turn, so a case that changed anything
        // would also show up in every later comparison.
        p.setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_TRUE (Snapshot (p) == before) << c.what;
    }
    // A null pointer with a nonzero size must be refused before anything is read.
    p.setStateInformation (nullptr, 100);
    EXPECT_TRUE (Snapshot (p) == before) << "no data";
}

TEST_F (State, TheRootTagIsComparedWithoutCase)
{
    HostHarness h;
    // The lowercase root is still accepted: program moves from its starting value to 5.
    restore (h.proc(), binaryOf ("<voyagerrme program=\"5\"/>"));
    EXPECT_EQ (h.proc().program, 5);
}

TEST_F (State, DamagedValuesAreBroughtIntoRange)
{
    HostHarness h;
    auto& p = h.proc();
    // Kept so the check on fAttack can read what the dump held before the unusable dump text
    // arrived.
    const PanelDump dumpBefore = p.getDump();
    // Row 2 gets no child in the document below; this non-default target shows it keeps its
    // settings.
    ProcessorTestAccess::seqRows (p)[2].target = idx ("cutoff");

    struct Case
    {
        const char* id;
        const char* text;
        int expected;
    };
    // clang-format off
    const Case params[] = {
        { "lfoRate", "99999999999999", 16383 },
        { "glideRate", "-5", 0 },
        { "cutoff", "8191", 8191 },
        { "lfoSync", "-4", 0 },          // four positions
        { "mwSource", "12", 5 },         // six positions
        { "osc3Range", "7", 1 },
        { "eBendUp", "500", 10 },        // eleven labels
        { "resonance", "abc", 0 },
    };
    // clang-format on
    juce::String attrs;
    // All eight controls go into one Params element as attributes.
    for (const auto& c : params)
        attrs << c.id << "=\"" << c.text << "\" ";

    // clang-format off
    const auto xml = "<VoyagerRME dump=\"12.abcdef\" bank=\"99\" program=\"100000\" channel=\"40\" deviceId=\"-3\">"
                     "<params " + attrs + "/>"
                     "<SEQUENCER>"
                     "<Row target=\"nonsense\" rate=\"9\" on=\"0\" steps=\"0.2,1.7,-0.2,nan,inf,abc\"/>"
                     "<Anything/>"
                     "</SEQUENCER></VoyagerRME>";
    // clang-format on
    restore (p, binaryOf (xml));

    for (const auto& c : params)
    {
        EXPECT_EQ (p.quantized (idx (c.id)), c.expected) << c.id;
        // sentValue must hold the same clamped number as the control itself, not the raw text.
        EXPECT_EQ (p.sentValue[(size_t) idx (c.id)].load(), c.expected) << c.id;
    }
    // the dump was unusable: the rest of the sound stays
    EXPECT_EQ (p.quantized (idx ("fAttack")), voy::readValue (dumpBefore, voy::controls()[(size_t) idx ("fAttack")]));
    // Out-of-range positions clamp to the top: bank 99 becomes 6 and program 100000 becomes 127;
    // channel 40 becomes 15 and deviceId -3 becomes 0.
    EXPECT_EQ (p.bank, 6);
    EXPECT_EQ (p.program, 127);
    EXPECT_EQ (p.getSettings().channel, 15);
    EXPECT_EQ (p.getSettings().deviceId, 0);
    // The link's channel is one above the stored one: stored 15 shows as 16, as stored 0 shows as
    // 1 in MissingSettingsKeysTakeTheirDefaults.
    EXPECT_EQ (p.getLink().channel.load(), 16);

    const auto& r0 = p.getSeqRows()[0];
    EXPECT_EQ (r0.target.load(), -1);
    // An unknown target becomes -1 and rate 9 clamps to 3.
    EXPECT_EQ (r0.rate.load(), 3);
    EXPECT_FALSE (r0.on.load());
    // Steps clamp into 0..1 (1.7 becomes 1, -0.2 becomes 0); nan, inf and text become 0, and the
    // ten steps missing from the list become 0 too.
    const float steps[] = { 0.2f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    for (size_t k = 0; k < 16; ++k)
        EXPECT_FLOAT_EQ (r0.steps[k].load(), k < 6 ? steps[k] : 0.0f) << k;

    // a child without attributes takes the defaults; a row without a child keeps its settings
    EXPECT_EQ (p.getSeqRows()[1].target.load(), -1);
    // The attribute-less child gives rate 2, on true and smooth false, the values a row takes when
    // nothing is given.
    EXPECT_EQ (p.getSeqRows()[1].rate.load(), 2);
    EXPECT_TRUE (p.getSeqRows()[1].on.load());
    EXPECT_FALSE (p.getSeqRows()[1].smooth.load());
    EXPECT_EQ (p.getSeqRows()[2].target.load(), idx ("cutoff"));
}

TEST_F (State, AProjectWithoutSequencerOrParamsStillRestoresTheSound)
{
    HostHarness a, b;
    makeProjectState (a.proc());
    // Syncing again puts cutoff 12345 into the dump bytes, so b can only get that value by
    // decoding the dump.
    a.proc().syncDumpFromParams();
    const auto dumpText = juce::MemoryBlock (a.proc().getDump().data(), a.proc().getDump().size()).toBase64Encoding();
    // A non-default target on b's row 0 shows that a document without a Sequencer leaves rows
    // alone.
    ProcessorTestAccess::seqRows (b.proc())[0].target = idx ("cutoff");

    restore (b.proc(), binaryOf ("<VoyagerRME dump=\"" + dumpText + "\"/>"));
    EXPECT_EQ (b.proc().getDump(), a.proc().getDump());
    EXPECT_EQ (b.proc().quantized (idx ("cutoff")), 12345);
    EXPECT_EQ (b.proc().getSeqRows()[0].target.load(), idx ("cutoff"));
    // With no bank or program in the document, b shows 0 and -1 for them.
    EXPECT_EQ (b.proc().bank, 0);
    EXPECT_EQ (b.proc().program, -1);
}

TEST_F (State, DumpBytesAreKeptAsDataBytes)
{
    HostHarness h;
    // Every byte has its top bit set; after restore each must read 0x7F, the top bit cleared so
    // every byte is a valid MIDI data byte.
    std::vector<uint8_t> raw (143, 0xFF);
    const auto text = juce::MemoryBlock (raw.data(), raw.size()).toBase64Encoding();
    restore (h.proc(), binaryOf ("<VoyagerRME dump=\"" + text + "\"/>"));
    for (auto b : h.proc().getDump())
        ASSERT_EQ (b, 0x7F);
}

TEST_F (State, RestoringAfterTheStartUpStepSendsTheSound300msLater)
{
    struct Case
    {
        bool autoSend;
        bool sends;
    };
    // With autoSend on, exactly one panel dump goes out; with it off, nothing goes out even well
    // after the 300 ms mark.
    for (const auto c : { Case { true, true }, Case { false, false } })
    {
        HostHarness a, h;
        makeProjectState (a.proc());
        const auto saved = stateOf (a.proc());
        ProcessorTestAccess::settings (h.proc()).autoSend = c.autoSend;

        restore (h.proc(), saved);
        EXPECT_FALSE (h.proc().restoredBeforeStart);
        // At 290 ms nothing has been sent; the next 20 ms take the clock past 300 ms.
        h.advance (290);
        h.settle (80);
        EXPECT_TRUE (sysExOf (h.wireEntries()).empty());

        h.advance (20);
        h.settle (150);
        const auto sysex = sysExOf (h.wireEntries());
        if (! c.sends)
        {
            h.advance (1000);
            h.settle (80);
            EXPECT_TRUE (sysExOf (h.wireEntries()).empty());
            continue;
        }
        ASSERT_EQ (sysex.size(), 1u);
        // The message must be built from the saved dump and deviceId, so the restored sound is
        // what reaches the synth.
        EXPECT_EQ (sysex[0], voy::makePanelDump (a.proc().getDump(), a.proc().getSettings().deviceId));
    }
}

TEST_F (State, ProjectPortsOpenWithoutBecomingTheUsersDefault)
{
    HostHarness h;
    auto& p = h.proc();
    h.midi.addOutput ("virt-out-2", "Virtual Out 2");

    // Empty port attributes count as absent: the harness's ports stay open.
    restore (p, binaryOf ("<VoyagerRME outPort=\"\" outName=\"\" inPort=\"\" inName=\"\"/>"));
    EXPECT_EQ (p.getLink().outId, HostHarness::outId);
    EXPECT_EQ (p.getLink().inId, HostHarness::inId);

    // Only an output is named, so the input stays as it was; the settings file keeps the user's
    // own outPort.
    restore (p, binaryOf ("<VoyagerRME outPort=\"virt-out-2\" outName=\"Virtual Out 2\"/>"));
    EXPECT_EQ (p.getLink().outId, "virt-out-2");
    EXPECT_EQ (p.getSettings().outPort, "virt-out-2");
    EXPECT_EQ (p.getLink().inId, HostHarness::inId);
    EXPECT_EQ (openProps()->getValue ("outPort"), HostHarness::outId);

    // the same port again is not reopened
    const int opened = h.midi.openOutputCount ("virt-out-2");
    restore (p, binaryOf ("<VoyagerRME outPort=\"virt-out-2\" outName=\"Virtual Out 2\"/>"));
    EXPECT_EQ (h.midi.openOutputCount ("virt-out-2"), opened);
}

TEST_F (State, ADamagedDumpIsRecognisedBeforeDecodingAndChangesNothing)
{
    HostHarness h;
    auto& p = h.proc();
    makeProjectState (p);
    const PanelDump before = p.getDump();
    const auto whole = juce::MemoryBlock (before.data(), before.size()).toBase64Encoding();
    // The whole text is "143." plus 191 characters, which the cases below cut, lengthen or
    // corrupt.
    ASSERT_EQ (whole.length(), 4 + 191);

    const std::string body (whole.substring (4).toRawUTF8());
    // clang-format off
    const std::string cases[] = {
        "-1.AAAA",                  // the decoder would ask for all memory
        "3000000000.AAAA",
        "143.",                     // the decoder would fill 143 zero bytes
        "143.!!!!",
        "143." + body.substr (1),   // one character short
        "143." + body + "A",
        "143." + body.substr (0, 190) + "!",
        "144." + body,
        " 143." + body,
        "12.abcdef",
    };
    // clang-format on
    for (const auto& dumpText : cases)
    {
        // Status is cleared before each case so the damage message must come from that case's
        // restore.
        p.setStatus ({}, 0);
        restore (p, wrappedAsState ("<VoyagerRME program=\"7\" dump=\"" + dumpText + "\"/>"));
        EXPECT_EQ (p.getDump(), before) << dumpText;
        EXPECT_EQ (p.program, 7) << dumpText << ": the rest of the project restores";
        EXPECT_TRUE (p.status.contains ("stored sound was damaged")) << dumpText << ": " << p.status;
    }

    // the whole text still restores
    ProcessorTestAccess::dump (p).fill (0);
    restore (p, wrappedAsState ("<VoyagerRME dump=\"" + whole.toStdString() + "\"/>"));
    EXPECT_EQ (p.getDump(), before);
}

// Every input that once broke the restore, and the fuzzer's seeds: none may
// throw, and each leaves a state that saves and restores to itself.
TEST_F (State, FuzzRegressionsAndSeedsRestoreSafely)
{
    HostHarness h;
    auto& p = h.proc();
    const auto fuzz = fuzzFolder();
    int files = 0;
    for (const auto* folder : { "regressions/StateFuzz", "corpus/StateFuzz" })
    {
        for (const auto& file : fuzz.getChildFile (folder).findChildFiles (juce::File::findFiles, false))
        {
            juce::MemoryBlock data;
            ASSERT_TRUE (file.loadFileAsData (data));
            EXPECT_NO_THROW (restore (p, data)) << file.getFileName();
            // Restoring the saved state must save to the same bytes again: whatever state a file
            // leaves is a fixed point of save and restore.
            const auto first = stateOf (p);
            restore (p, first);
            EXPECT_EQ (stateOf (p), first) << file.getFileName();
            ++files;
        }
    }
    // Demands more than five files, so a fuzz folder that cannot be found fails the test rather
    // than passing with nothing checked.
    EXPECT_GT (files, 5);
}

TEST_F (State, AProjectsChoicesNeverReachTheSettingsFile)
{
    HostHarness h;
    auto& p = h.proc();
    h.midi.addOutput ("studio-out", "Studio Out");
    h.midi.addInput ("studio-in", "Studio In");
    restore (p, binaryOf ("<VoyagerRME outPort=\"studio-out\" outName=\"Studio Out\" inPort=\"studio-in\" "
                          "inName=\"Studio In\" channel=\"5\" deviceId=\"9\"/>"));
    ASSERT_EQ (p.getLink().outId, "studio-out");
    ASSERT_EQ (p.getSettings().channel, 5);

    // the user then changes one thing on MASTER
    ProcessorTestAccess::settings (p).autoSend = false;
    // Saving after a project restore must write the user's own values: the harness's ports, and no
    // channel or deviceId keys, which the user never set.
    p.saveGlobalSettings();

    auto props = openProps();
    EXPECT_FALSE (props->getBoolValue ("autoSend", true));
    EXPECT_EQ (props->getValue ("outPort"), HostHarness::outId);
    EXPECT_EQ (props->getValue ("inPort"), HostHarness::inId);
    EXPECT_FALSE (props->containsKey ("channel"));
    EXPECT_FALSE (props->containsKey ("deviceId"));

    // the user's own change of a key the project had set is saved
    ProcessorTestAccess::settings (p).channel = 3;
    p.saveGlobalSettings();
    EXPECT_EQ (openProps()->getIntValue ("channel", -1), 3);
    EXPECT_FALSE (openProps()->containsKey ("deviceId"));

    // and a new instance starts from the user's setup
    HostHarness next;
    // A fresh instance reads the file: channel 3 from the user, deviceId 0 and the harness port as
    // never changed by the user.
    EXPECT_EQ (next.proc().getSettings().channel, 3);
    EXPECT_EQ (next.proc().getSettings().deviceId, 0);
    EXPECT_EQ (next.proc().getSettings().outPort, HostHarness::outId);
}

TEST_F (State, ProjectPortsThatAreNotHereKeepTheUsersWorkingPorts)
{
    HostHarness h;
    auto& p = h.proc();
    restore (p, binaryOf ("<VoyagerRME outPort=\"far-out\" outName=\"Other Studio Out\" "
                          "inPort=\"far-in\" inName=\"Other Studio In\" program=\"4\"/>"));

    // Neither named port exists here, so the ports that were open stay open and the settings keep
    // naming them.
    EXPECT_TRUE (p.hasOutput());
    EXPECT_TRUE (p.hasInput());
    EXPECT_EQ (p.getLink().outId, HostHarness::outId);
    EXPECT_EQ (p.getLink().inId, HostHarness::inId);
    EXPECT_EQ (p.getSettings().outPort, HostHarness::outId);
    EXPECT_EQ (p.getSettings().inName, HostHarness::inName);
    EXPECT_EQ (p.program, 4);
    EXPECT_TRUE (p.status.contains ("ports were not found")) << p.status;
    EXPECT_TRUE (p.status.contains ("Other Studio Out")) << p.status;
    EXPECT_TRUE (p.status.contains ("Other Studio In")) << p.status;

    // the sound goes to the synth on the kept ports
    h.advance (310);
    ASSERT_TRUE (h.waitForWire (1));
    EXPECT_EQ (sysExOf (h.wireEntries()).size(), 1u);
}

//==============================================================================
TEST_F (State, MissingSettingsKeysTakeTheirDefaults)
{
    // Only deviceId is present, so every other setting must take its default.
    writeSettingsFile ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"deviceId\" val=\"9\"/></PROPERTIES>");
    ManualClock clock;
    VirtualMidi midi;
    VoyagerProcessor p (clock, midi);
    // Stops the processor's timer so nothing it schedules runs behind these checks.
    p.stopTimer();

    const auto& s = p.getSettings();
    EXPECT_EQ (s.deviceId, 9);
    EXPECT_TRUE (s.outPort.isEmpty() && s.inPort.isEmpty() && s.outName.isEmpty() && s.inName.isEmpty());
    EXPECT_TRUE (s.autoSend);
    EXPECT_TRUE (s.linkCheck);
    EXPECT_TRUE (s.recordHardware);
    EXPECT_TRUE (s.followPC);
    EXPECT_TRUE (s.autoSendEdits);
    EXPECT_EQ (s.channel, 0);
    EXPECT_EQ (s.noteDelayMs, 0.0f);
    EXPECT_EQ (p.getLink().channel.load(), 1);
}

TEST_F (State, ADamagedSettingsFileGivesDefaultsAndIsRepairedOnSave)
{
    // Text that is not XML at all: the processor must start with defaults, and the first save
    // writes a readable file over it.
    writeSettingsFile ("this is no settings file <<<");
    ManualClock clock;
    VirtualMidi midi;
    {
        VoyagerProcessor p (clock, midi);
        p.stopTimer();
        EXPECT_EQ (p.getSettings().channel, 0);
        EXPECT_TRUE (p.getSettings().linkCheck);
        ProcessorTestAccess::settings (p).channel = 4;
        p.saveGlobalSettings();
    }
    // A second instance created after the first is gone must read the channel that was saved.
    VoyagerProcessor again (clock, midi);
    again.stopTimer();
    EXPECT_EQ (again.getSettings().channel, 4);
}

TEST_F (State, ASettingsFileTheParserCannotReadSafelyIsKeptAsideWithAMessage)
{
    // a cut-off UTF-8 sequence, an instruction inside an element followed by
    // text, a hex character reference the text ends inside, an entity that
    // names itself and an unknown entity read as markup: the framework's XML
    // parser would read past the end of the first, third and last, never
    // finish the second and overflow the stack on the fourth
    for (const char* text : { "<PROPERTIES><VALUE name=\"channel\" val=\"3\"/></PROPERTIES\xE2",
                              "<PROPERTIES>x<?x?>b</PROPERTIES>",
                              "<PROPERTIES>\n &#X",
                              "<PROPERTIES><VALUE name=\"channel\" val=\"&#x3",
                              "<!DOCTYPE PROPERTIES [<!ENTITY e \"&xe;\">]><PROPERTIES>&e;</PROPERTIES>",
                              "<PROPERTIES>&<a>&#x3;</PROPERTIES>" })
    {
        // Clears the file's contents, with the folder created, before writing the raw bytes of the
        // case over it.
        writeSettingsFile ({});
        const auto file = settingsFileOptions().getDefaultFile();
        ASSERT_TRUE (file.replaceWithData (text, strlen (text)));   // the bytes as they are
        // The damaged file is kept under the same name with the extension damaged.xml; it is
        // deleted first so its existence proves this run created it.
        const auto kept = file.withFileExtension ("damaged.xml");
        kept.deleteFile();

        ManualClock clock;
        VirtualMidi midi;
        VoyagerProcessor p (clock, midi);
        p.stopTimer();
        // Channel 3 in the first text must not be read: nothing from an unreadable file is used.
        EXPECT_EQ (p.getSettings().channel, 0) << text;
        EXPECT_TRUE (p.status.contains ("settings file was damaged")) << p.status;
        ASSERT_TRUE (kept.existsAsFile());
        juce::MemoryBlock keptBytes;
        ASSERT_TRUE (kept.loadFileAsData (keptBytes));
        EXPECT_TRUE (keptBytes == juce::MemoryBlock (text, strlen (text))) << text;   // byte for byte
    }
}

// A user's note in the file ("in & out") is no damage: the parser skips
// comments, CDATA sections and instructions whole. An '&' it would read as an
// entity is refused wherever it stands, and so is every input that once broke it.
TEST_F (State, AnAmpersandTheParserSkipsKeepsTheSettingsFile)
{
    // Two values that are not defaults, so a file that was read shows channel 3 and deviceId 5.
    const juce::String values = "<VALUE name=\"channel\" val=\"3\"/><VALUE name=\"deviceId\" val=\"5\"/>";
    struct Case
    {
        juce::String text;
        bool readable;
    };
    // clang-format off
    const Case cases[] = {
        { "<?xml version=\"1.0\"?>\n<!-- ports: in & out -->\n<PROPERTIES>" + values + "</PROPERTIES>", true },
        { "<PROPERTIES><!-- R&D &#x -->" + values + "</PROPERTIES>", true },
        { "<PROPERTIES>" + values + "<![CDATA[a & b &#x]]></PROPERTIES>", true },
        { "<?note Tom & Jerry?><PROPERTIES>" + values + "</PROPERTIES>", true },
        { "<PROPERTIES>" + values + "</PROPERTIES><!-- <!DOCTYPE x> -->", true },
        { "<PROPERTIES><VALUE name=\"x\" val=\"<!--&<a>-->\"/>" + values + "</PROPERTIES>", false },
        { "<PROPERTIES a='-->' b=\"&<a>\">" + values + "</PROPERTIES>", false },
        { "<![CDATA[&<a>]]><PROPERTIES>" + values + "</PROPERTIES>", false },   // no CDATA before the root
        { "<PROPERTIES><!-- x -->&<a>" + values + "</PROPERTIES>", false },
        { "<PROPERTIES>" + values + "<!-- x --><?x & y?>b</PROPERTIES>", false },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        const auto bytes = c.text.toStdString();
        EXPECT_EQ (isReadableXml (bytes.data(), bytes.size()), c.readable) << bytes;
        // For cases marked unreadable only the classifier is checked; the processor side of
        // refusal is covered by the test above.
        if (! c.readable)
            continue;
        writeSettingsFile (c.text);
        const auto kept = settingsFileOptions().getDefaultFile().withFileExtension ("damaged.xml");
        kept.deleteFile();
        ManualClock clock;
        VirtualMidi midi;
        VoyagerProcessor p (clock, midi);
        p.stopTimer();
        EXPECT_EQ (p.getSettings().channel, 3) << bytes;
        EXPECT_EQ (p.getSettings().deviceId, 5) << bytes;
        // A readable file must not be moved aside, and the status must not report damage.
        EXPECT_FALSE (kept.exists()) << bytes;
        EXPECT_FALSE (p.status.contains ("damaged")) << p.status;
    }

    int files = 0;
    // Every settings-file input that once broke the parser must be classed as unreadable, and at
    // least five such files must be found.
    for (const auto& file : fuzzFolder().getChildFile ("regressions/SettingsFuzz").findChildFiles (juce::File::findFiles, false))
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));
        EXPECT_FALSE (isReadableXml (data.getData(), data.getSize())) << file.getFileName();
        ++files;
    }
    EXPECT_GE (files, 5);
}

TEST_F (State, EditedSettingsValuesAreBroughtIntoRange)
{
    struct Case
    {
        const char* key;
        const char* text;
        int channel;
        int deviceId;
        float delay;
    };
    // Channel clamps to 0..15, deviceId to at most 127, and the note delay to -50..100 ms, with
    // nan becoming 0.
    const Case cases[] = {
        { "channel", "17", 15, 0, 0.0f },
        { "channel", "-2", 0, 0, 0.0f },
        { "deviceId", "300", 0, 127, 0.0f },
        { "noteDelayMs", "nan", 0, 0, 0.0f },
        { "noteDelayMs", "1e12", 0, 0, 100.0f },
        { "noteDelayMs", "-400", 0, 0, -50.0f },
    };
    ManualClock clock;
    VirtualMidi midi;
    for (const auto& c : cases)
    {
        // Each case writes a file with a single key, so the other two fields must show their
        // defaults.
        writeSettingsFile (juce::String ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"") + c.key
                           + "\" val=\"" + c.text + "\"/></PROPERTIES>");
        VoyagerProcessor p (clock, midi);
        p.stopTimer();
        EXPECT_EQ (p.getSettings().channel, c.channel) << c.key << "=" << c.text;
        EXPECT_EQ (p.getSettings().deviceId, c.deviceId) << c.key << "=" << c.text;
        EXPECT_EQ (p.getSettings().noteDelayMs, c.delay) << c.key << "=" << c.text;
    }
}

TEST_F (State, AnEditedChannelNeverPutsAnotherStatusByteOnTheWire)
{
    // the harness writes only its port keys: the edited channel stays in the file
    writeSettingsFile ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"channel\" val=\"17\"/></PROPERTIES>");
    HostHarness h;
    // The 17 in the file clamps to 15 before any message is built.
    ASSERT_EQ (h.proc().getSettings().channel, 15);

    h.proc().setFromUi (idx ("cutoff"), 8192);
    ASSERT_TRUE (h.waitForWire (2));
    // Every controller message must start with 0xBF, control change on the clamped channel 15
    // (0xB0 + 15), never a status byte for some other kind of message.
    for (const auto& cc : controllersOf (h.wireEntries()))
        EXPECT_EQ (cc[0], 0xBF);
}

TEST_F (State, SavedSettingsHoldAllTwelveKeysAndComeBack)
{
    ManualClock clock;
    VirtualMidi midi;
    // A copy of the settings taken just before saving, so the fresh instance's values are compared
    // with what was written.
    VoyagerProcessor::Settings written;
    {
        VoyagerProcessor p (clock, midi);
        p.stopTimer();
        auto& s = ProcessorTestAccess::settings (p);
        // clang-format off
        s.outPort = "o-id"; s.outName = "Out"; s.inPort = "i-id"; s.inName = "In";
        s.autoSend = false; s.linkCheck = false; s.channel = 9; s.deviceId = 17;
        s.recordHardware = false; s.followPC = false; s.autoSendEdits = false; s.noteDelayMs = -20.0f;
        // clang-format on
        written = s;
        {
            auto props = openProps();
            // A key that is not one of the settings is written first; the check after saving shows
            // the save keeps it.
            props->setValue ("uiWidth", 1500);   // the editor's key shares the file
            props->saveIfNeeded();
        }
        p.saveGlobalSettings();
    }

    auto props = openProps();
    // All twelve settings keys must be in the file after one save.
    for (const auto* key : { "outPort", "inPort", "outName", "inName", "autoSend", "linkCheck", "channel",
                             "deviceId", "recordHardware", "followPC", "autoSendEdits", "noteDelayMs" })
        EXPECT_TRUE (props->containsKey (key)) << key;
    EXPECT_EQ (props->getIntValue ("uiWidth"), 1500);

    VoyagerProcessor p (clock, midi);
    p.stopTimer();
    const auto& s = p.getSettings();
    EXPECT_EQ (s.outPort, written.outPort);
    EXPECT_EQ (s.outName, written.outName);
    EXPECT_EQ (s.inPort, written.inPort);
    EXPECT_EQ (s.inName, written.inName);
    EXPECT_EQ (s.autoSend, false);
    EXPECT_EQ (s.linkCheck, false);
    EXPECT_EQ (s.channel, 9);
    EXPECT_EQ (s.deviceId, 17);
    EXPECT_EQ (s.recordHardware, false);
    EXPECT_EQ (s.followPC, false);
    EXPECT_EQ (s.autoSendEdits, false);
    // The negative delay comes back as written, inside the -50..100 range.
    EXPECT_EQ (s.noteDelayMs, -20.0f);
}

TEST_F (State, ChoosingPortsOpensThemAndSavesTheChoice)
{
    HostHarness::Options o;
    o.openPorts = false;
    HostHarness h (o);
    auto& p = h.proc();
    // Marks a read as unanswered so the check after opening the input can show that choosing an
    // input clears the mark.
    ProcessorTestAccess::setReadUnanswered (p, true);

    p.setOutputPort (HostHarness::outId, HostHarness::outName);
    EXPECT_TRUE (p.hasOutput());
    // Choosing a port saves the choice at once, without a separate save call.
    EXPECT_EQ (openProps()->getValue ("outPort"), HostHarness::outId);

    p.setInputPort (HostHarness::inId, HostHarness::inName);
    EXPECT_TRUE (p.hasInput());
    EXPECT_FALSE (p.readIsUnanswered());
    EXPECT_EQ (openProps()->getValue ("inName"), HostHarness::inName);

    // nothing chosen yet: the synth's sound is read 300 ms later
    h.advance (290);
    h.settle (60);
    EXPECT_TRUE (sysExOf (h.wireEntries()).empty());
    h.advance (20);
    ASSERT_TRUE (h.waitForWire (1));
    // No sound was chosen, so 300 ms after the ports open a dump request for device 0 goes out
    // instead of a panel dump.
    EXPECT_EQ (sysExOf (h.wireEntries()).at (0), voy::makeDumpRequest (0));

    // A port that does not exist leaves no output open, yet its name is still saved as the user's
    // choice.
    p.setOutputPort ("missing", "Missing Port");
    EXPECT_FALSE (p.hasOutput());
    EXPECT_EQ (openProps()->getValue ("outName"), "Missing Port");
}
