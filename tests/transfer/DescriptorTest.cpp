// The descriptor "qzo.info": its exact rendering and a parser that takes any
// valid JSON with the members, and never raises.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "transfer/uJSONInfoFileStorage.h"

namespace brevant::test {
namespace {

// Pins down TJSONInfoFileStorage and JSONQuote. Save must produce one exact text: members sorted
// by name, one space of indent per level, CRLF line ends, chunk objects joined as "},{", and every
// non-ASCII or control character escaped. TryParse must take that text back, and also any other
// JSON object whose Format is "JSON 1". For anything else it returns false, never throws and
// leaves the target as it was. Report() builds the shared sample: 12000000 bytes in chunks of
// 5242880 gives three chunks, at offsets 0, 5242880 and 10485760.
TQzoInfoFile Report() {
    TQzoInfoFile info;
    info.FileName = "report.pdf";
    info.FileSize = 12000000;
    info.ChunkSize = 5242880;
    info.Processor = "LZip_AES256";
    for (int i = 0; i < 3; ++i) {
        auto& chunk = info.AddChunk();
        chunk.Name = "CHUNK" + std::to_string(i);
        chunk.Offset = 5242880LL * i;
    }
    return info;
}

// Content is not set in Report, and no Content member appears in the output: an unset Content is
// left out, not rendered as an empty string.
TEST(DescriptorSave, RendersTheReportExampleByteForByte) {
    // Only offsets are stored, never a chunk's own length, and the closing brace has no line break
    // after it.
    const std::string expected =
        "{\r\n"
        " \"ChunkSize\": 5242880,\r\n"
        " \"Chunks\": [\r\n"
        "  {\r\n"
        "   \"Name\": \"CHUNK0\",\r\n"
        "   \"Offset\": 0\r\n"
        "  },{\r\n"
        "   \"Name\": \"CHUNK1\",\r\n"
        "   \"Offset\": 5242880\r\n"
        "  },{\r\n"
        "   \"Name\": \"CHUNK2\",\r\n"
        "   \"Offset\": 10485760\r\n"
        "  }],\r\n"
        " \"FileName\": \"report.pdf\",\r\n"
        " \"FileSize\": 12000000,\r\n"
        " \"Format\": \"JSON 1\",\r\n"
        " \"Processor\": \"LZip_AES256\"\r\n"
        "}";
    TJSONInfoFileStorage storage;
    EXPECT_EQ(storage.Save(Report()), expected);
}

// FileSize is never set here, yet it is still written as 0, and a file with no chunks renders
// Chunks as [] on the same line.
TEST(DescriptorSave, EmptyFileHasAnEmptyChunkList) {
    TQzoInfoFile info;
    info.FileName = "empty.txt";
    info.ChunkSize = 5242880;
    info.Processor = "LZip (default)";
    TJSONInfoFileStorage storage;
    EXPECT_EQ(storage.Save(info),
              "{\r\n \"ChunkSize\": 5242880,\r\n \"Chunks\": [],\r\n \"FileName\": \"empty.txt\",\r\n"
              " \"FileSize\": 0,\r\n \"Format\": \"JSON 1\",\r\n \"Processor\": \"LZip (default)\"\r\n}");
    // The empty array must parse back as zero chunks, not as a missing or rejected member.
    TQzoInfoFile back;
    ASSERT_TRUE(storage.TryParse(storage.Save(info), back));
    EXPECT_EQ(back.ChunksCount(), 0);
    EXPECT_EQ(back.FileSize, 0);
}

// Content appears only when set, and it sorts between Chunks and FileName like any other member.
TEST(DescriptorSave, ATarSaysSoInOneMemberAndParsesBack) {
    TQzoInfoFile info;
    info.FileName = "Holiday.tar";
    info.FileSize = 10240;
    info.ChunkSize = 5242880;
    info.Processor = "LZip (default)";
    info.Content = ContentTar;
    info.AddChunk().Name = "CHUNK0";
    TJSONInfoFileStorage storage;
    const std::string text = storage.Save(info);
    EXPECT_EQ(
        text,
        "{\r\n \"ChunkSize\": 5242880,\r\n \"Chunks\": [\r\n  {\r\n   \"Name\": \"CHUNK0\",\r\n   \"Offset\": 0\r\n"
        "  }],\r\n \"Content\": \"tar\",\r\n \"FileName\": \"Holiday.tar\",\r\n \"FileSize\": 10240,\r\n"
        " \"Format\": \"JSON 1\",\r\n \"Processor\": \"LZip (default)\"\r\n}");
    TQzoInfoFile back;
    ASSERT_TRUE(storage.TryParse(text, back));
    EXPECT_TRUE(back.IsTar());
    EXPECT_EQ(back.FileName, "Holiday.tar");
    // A reader that knows only the members of a single file takes it as one.
    auto root = nlohmann::json::parse(text);
    root.erase("Content");
    TQzoInfoFile single;
    ASSERT_TRUE(storage.TryParse(root.dump(), single));
    // The name still ends in .tar, but IsTar is false: only the Content member, never the file
    // name, makes a descriptor a tar.
    EXPECT_FALSE(single.IsTar());
    EXPECT_EQ(single.FileName, "Holiday.tar");
    EXPECT_EQ(single.ChunksCount(), 1);
}

// One escaping case. what names the test instance and singles out InvalidUTF8, text is the raw
// input, and quoted is the exact JSON literal expected, quotes included.
struct QuoteCase {
    const char* what;
    std::string text;
    std::string quoted;
};

class DescriptorQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(DescriptorQuote, EscapesToASCII) {
    EXPECT_EQ(JSONQuote(GetParam().text), GetParam().quoted);
    // Whatever it escapes, a JSON reader gets the text back.
    if (GetParam().what != std::string("InvalidUTF8")) {
        EXPECT_EQ(nlohmann::json::parse(GetParam().quoted).get<std::string>(), GetParam().text);
    }
}

// The slash is escaped as \/. DEL (0x7f) passes through unchanged. Controls without a short form
// get four hex digits, and a code point beyond the BMP becomes a surrogate pair. OtherControls is
// built with an explicit length of 3 so the trailing NUL stays in the string. In InvalidUTF8, a
// stray \xFF and a lead byte cut off at the end are each replaced the same way.
INSTANTIATE_TEST_SUITE_P(Strings, DescriptorQuote,
                         ::testing::Values(QuoteCase{"Plain", "report.pdf", "\"report.pdf\""},
                                           QuoteCase{"QuoteBackslashSlash", "a\"b\\c/d", "\"a\\\"b\\\\c\\/d\""},
                                           QuoteCase{"NamedControls", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
                                           QuoteCase{"OtherControls", std::string("\x01\x1f\0", 3),
                                                     "\"\\u0001\\u001f\\u0000\""},
                                           QuoteCase{"DeleteStaysAsItIs", "x\x7fy", "\"x\x7fy\""},
                                           QuoteCase{"Latin",
                                                     "Gr\xC3\xBC\xC3\x9F"
                                                     "e.txt",
                                                     "\"Gr\\u00fc\\u00dfe.txt\""},
                                           QuoteCase{"BMP", "\xE6\x97\xA5\xE2\x82\xAC", "\"\\u65e5\\u20ac\""},
                                           QuoteCase{"BeyondBMP", "\xF0\x9F\x98\x80.png", "\"\\ud83d\\ude00.png\""},
                                           QuoteCase{"InvalidUTF8",
                                                     "a\xFF"
                                                     "b\xC3",
                                                     "\"a\\ufffdb\\ufffd\""}),
                         [](const auto& info) { return std::string(info.param.what); });

// The name mixes UTF-8 sequences of two, three and four bytes with a quote, backslash, slash and
// tab, so every escaping path is taken through Save.
TEST(DescriptorRoundTrip, SaveThenParseGivesTheSameDescriptor) {
    TJSONInfoFileStorage storage;
    TQzoInfoFile info = Report();
    info.FileName = "\xC3\x98rsted \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \"q\" \\ / \t.bin";
    // INT64_MAX and a negative offset show that Save writes signed 64-bit values in full and that
    // TryParse neither loses precision nor rejects the sign.
    info.FileSize = 9223372036854775807LL;
    info.Chunk(1).Offset = -1;
    std::string text = storage.Save(info);
    for (char c : text) EXPECT_TRUE(static_cast<unsigned char>(c) < 128) << "non-ASCII in the descriptor";
    TQzoInfoFile back;
    ASSERT_TRUE(storage.TryParse(text, back));
    EXPECT_EQ(back.FileName, info.FileName);
    EXPECT_EQ(back.FileSize, info.FileSize);
    EXPECT_EQ(back.ChunkSize, info.ChunkSize);
    EXPECT_EQ(back.Processor, info.Processor);
    ASSERT_EQ(back.ChunksCount(), info.ChunksCount());
    for (std::int64_t i = 0; i < info.ChunksCount(); ++i) {
        EXPECT_EQ(back.Chunk(i).Name, info.Chunk(i).Name);
        EXPECT_EQ(back.Chunk(i).Offset, info.Chunk(i).Offset);
    }
}

// Only what, content and ok matter for cases that must be rejected. The expected fields below are
// compared only when ok is true.
struct ParseCase {
    const char* what;
    std::string content;
    bool ok;
    // Expected when ok: file name, sizes, codec, chunk names and offsets.
    std::string fileName = "";
    std::int64_t fileSize = 0;
    std::int64_t chunkSize = 0;
    std::string processor = "";
    std::vector<std::pair<std::string, std::int64_t>> chunks = {};
    // The raw Content string TryParse keeps, whatever its value; it stays empty when Content is
    // absent or not a string.
    std::string contentMember = "";
};

class DescriptorParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DescriptorParse, AcceptsDescriptorsAndRejectsTheRest) {
    const auto& c = GetParam();
    TJSONInfoFileStorage storage;
    TQzoInfoFile info;
    // A sentinel name proves that a rejected parse did not partly fill the target.
    info.FileName = "untouched";
    bool ok = false;
    // Failure must be reported through the return value alone, even for malformed JSON or numbers
    // out of range.
    ASSERT_NO_THROW(ok = storage.TryParse(c.content, info));
    ASSERT_EQ(ok, c.ok);
    if (!ok) {
        EXPECT_EQ(info.FileName, "untouched");
        return;
    }
    EXPECT_EQ(info.FileName, c.fileName);
    EXPECT_EQ(info.FileSize, c.fileSize);
    EXPECT_EQ(info.ChunkSize, c.chunkSize);
    EXPECT_EQ(info.Processor, c.processor);
    EXPECT_EQ(info.Content, c.contentMember);
    // IsTar holds only for the exact, case-sensitive string written for ContentTar. "TAR" and
    // "zip" are kept in Content but do not count.
    EXPECT_EQ(info.IsTar(), c.contentMember == ContentTar);
    ASSERT_EQ(info.ChunksCount(), static_cast<std::int64_t>(c.chunks.size()));
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
        EXPECT_EQ(info.Chunk(static_cast<std::int64_t>(i)).Name, c.chunks[i].first);
        EXPECT_EQ(info.Chunk(static_cast<std::int64_t>(i)).Offset, c.chunks[i].second);
    }
}

// Lenient where nothing is lost: member order, extra members, whitespace, and scalars of the wrong
// type, which take defaults. A missing, non-string, "LZip" or "" Processor becomes "LZip
// (default)", while "lzip" is kept. Strict where data would be wrong: Format must be exactly "JSON
// 1", the root an object, and the text complete valid UTF-8 JSON without lone surrogates. Chunks,
// when present, must be an array of objects, and sizes and offsets must fit int64, with floats
// accepted only when whole, as 5.0e6 is.
INSTANTIATE_TEST_SUITE_P(
    Contents, DescriptorParse,
    ::testing::Values(
        ParseCase{"Reordered",
                  R"({"Processor":"AES256","Chunks":[{"Offset":7,"Name":"CHUNK0"}],
                   "Format":"JSON 1","FileSize":7,"FileName":"a","ChunkSize":1024})",
                  true,
                  "a",
                  7,
                  1024,
                  "AES256",
                  {{"CHUNK0", 7}}},
        ParseCase{
            "ExtraMembersAndWhitespace",
            "\n\t{ \"Format\" :\"JSON 1\", \"Extra\": {\"x\": [1, 2e10, null]}, \"FileName\": \"b\",\n"
            "\"Chunks\": [ {\"Name\": \"CHUNK0\", \"Offset\": 0, \"Crc\": 123} ], \"Processor\": \"LZip_AES256\" }  ",
            true,
            "b",
            0,
            0,
            "LZip_AES256",
            {{"CHUNK0", 0}}},
        ParseCase{"ContentTar",
                  R"({"Format":"JSON 1","FileName":"3 files.tar","Content":"tar","Chunks":[]})",
                  true,
                  "3 files.tar",
                  0,
                  0,
                  "LZip (default)",
                  {},
                  "tar"},
        ParseCase{"ContentUnknownIsKeptButNoTar",
                  R"({"Format":"JSON 1","Content":"zip","Chunks":[]})",
                  true,
                  "",
                  0,
                  0,
                  "LZip (default)",
                  {},
                  "zip"},
        ParseCase{"ContentNotAString",
                  R"({"Format":"JSON 1","Content":{"Kind":"tar"},"Chunks":[]})",
                  true,
                  "",
                  0,
                  0,
                  "LZip (default)",
                  {},
                  ""},
        ParseCase{"ContentOtherCase",
                  R"({"Format":"JSON 1","Content":"TAR","Chunks":[]})",
                  true,
                  "",
                  0,
                  0,
                  "LZip (default)",
                  {},
                  "TAR"},
        ParseCase{"MissingProcessor", R"({"Format":"JSON 1","Chunks":[]})", true, "", 0, 0, "LZip (default)"},
        ParseCase{"ShortCodecName", R"({"Format":"JSON 1","Processor":"LZip","Chunks":[]})", true, "", 0, 0,
                  "LZip (default)"},
        ParseCase{"EmptyCodecName", R"({"Format":"JSON 1","Processor":"","Chunks":[]})", true, "", 0, 0,
                  "LZip (default)"},
        ParseCase{"CodecNamesKept", R"({"Format":"JSON 1","Processor":"lzip"})", true, "", 0, 0, "lzip"},
        ParseCase{"WrongTypesTakeDefaults",
                  R"({"Format":"JSON 1","FileName":12,"FileSize":"12","ChunkSize":null,"Processor":true,
                     "Chunks":[{"Name":5,"Offset":"9"},{}]})",
                  true,
                  "",
                  0,
                  0,
                  "LZip (default)",
                  {{"", 0}, {"", 0}}},
        ParseCase{"MissingChunks", R"({"Format":"JSON 1","FileName":"c"})", true, "c", 0, 0, "LZip (default)"},
        ParseCase{"WholeFloatsAndExtremes",
                  R"({"Format":"JSON 1","FileSize":9223372036854775807,"ChunkSize":5.0e6,
                     "Chunks":[{"Name":"N","Offset":-9223372036854775808}]})",
                  true,
                  "",
                  9223372036854775807LL,
                  5000000,
                  "LZip (default)",
                  {{"N", std::numeric_limits<std::int64_t>::min()}}},
        ParseCase{"EscapedName", R"({"Format":"JSON 1","FileName":"\u00d8\ud83d\ude00\/x"})", true,
                  "\xC3\x98\xF0\x9F\x98\x80/x", 0, 0, "LZip (default)"},
        ParseCase{"FormatLowerCase", R"({"Format":"json 1"})", false},
        ParseCase{"FormatTwo", R"({"Format":"JSON 2"})", false},
        ParseCase{"FormatMissing", R"({"FileName":"a","Chunks":[]})", false},
        ParseCase{"FormatNotString", R"({"Format":1})", false},
        ParseCase{"RootArray", R"([{"Format":"JSON 1"}])", false}, ParseCase{"RootString", R"("JSON 1")", false},
        ParseCase{"Empty", "", false}, ParseCase{"NotJSON", "Format: JSON 1", false},
        ParseCase{"Truncated", R"({"Format":"JSON 1","Chunks":[{"Name":"CHUNK0")", false},
        ParseCase{"TrailingGarbage", R"({"Format":"JSON 1"} x)", false},
        ParseCase{"InvalidUTF8", "{\"Format\":\"JSON 1\",\"FileName\":\"\xFF\"}", false},
        ParseCase{"LoneSurrogate", R"({"Format":"JSON 1","FileName":"\ud800"})", false},
        ParseCase{"ChunksNotArray", R"({"Format":"JSON 1","Chunks":{"Name":"CHUNK0"}})", false},
        ParseCase{"ChunksNull", R"({"Format":"JSON 1","Chunks":null})", false},
        ParseCase{"ChunkNotObject", R"({"Format":"JSON 1","Chunks":[{"Name":"CHUNK0"},"CHUNK1"]})", false},
        ParseCase{"SizeTooLarge", R"({"Format":"JSON 1","FileSize":9223372036854775808})", false},
        ParseCase{"SizeFarTooLarge", R"({"Format":"JSON 1","FileSize":1e30})", false},
        ParseCase{"SizeFraction", R"({"Format":"JSON 1","ChunkSize":1.5})", false},
        ParseCase{"OffsetTooSmall", R"({"Format":"JSON 1","Chunks":[{"Name":"a","Offset":-9223372036854775809}]})",
                  false}),
    [](const auto& info) { return std::string(info.param.what); });

// Balanced nesting 200000 levels deep inside an ignored member is accepted. The same depth left
// open is rejected. The test passes only if neither input makes the parser crash.
TEST(DescriptorParse, DeepNestingIsRejectedWithoutCrashing) {
    TJSONInfoFileStorage storage;
    TQzoInfoFile info;
    std::string deep = "{\"Format\":\"JSON 1\",\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_TRUE(storage.TryParse(deep, info));
    std::string open = std::string(200000, '[');
    EXPECT_FALSE(storage.TryParse(open, info));
}

}  // namespace
}  // namespace brevant::test
