/*
 * Checks the memory and file streams through their public calls. Each test builds a stream, moves
 * its position and size, and compares the results, including the errors raised on a read past the
 * end and on opens that fail. The memory tests also check how much room the byte vector keeps
 * after growing, copying and shrinking.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/uStreams.h"

using namespace brevant;

TEST(MemoryStream, WriteReadSeekAndResize) {
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.GetSize(), 6);
    EXPECT_EQ(s.Position(), 6);
    s.SetPosition(2);
    char buf[3] = {};
    s.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "cde");
    // After reading 3 bytes from position 2 the position is 5. Cutting the size to 3 pulls the
    // position back to the new end, so a one-byte read there must fail.
    s.SetSize(3);
    EXPECT_EQ(s.Position(), 3);
    EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
    // Writing past the end grows the stream.
    s.SetPosition(5);
    s.WriteBuffer("z", 1);
    EXPECT_EQ(s.GetSize(), 6);
}

TEST(MemoryStream, CopyFromZeroTakesWholeSource) {
    TMemoryStream src(std::vector<std::uint8_t>{1, 2, 3, 4});
    src.SetPosition(3);
    TMemoryStream dst;
    // A count of 0 copies the whole source from its start, whatever its position (3 here), so all
    // 4 bytes arrive and 4 is returned.
    EXPECT_EQ(dst.CopyFrom(src, 0), 4);
    EXPECT_EQ(dst.Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(FileStream, SecondOpenOfAHeldFileFails) {
    test::TTempDir dir;
    auto path = dir.File("held.bin");
    TFileStream first(path, TFileMode::fmCreate);
    first.WriteBuffer("xyz", 3);
    // The file is still open in first, so a second open for reading must fail. A create in a
    // folder that does not exist fails with the create error instead.
    EXPECT_THROW(TFileStream(path, TFileMode::fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir.File("missing/none.bin"), TFileMode::fmCreate), EFCreateError);
}

TEST(FileStream, CreateTruncatesAndSetSizeExtends) {
    test::TTempDir dir;
    auto path = dir.File("f.bin");
    test::WriteWholeFile(path, "old content");
    {
        TFileStream f(path, TFileMode::fmCreate);
        EXPECT_EQ(f.GetSize(), 0);
        f.SetSize(10);
        EXPECT_EQ(f.GetSize(), 10);
    }
    TFileStream r(path, TFileMode::fmOpenRead);
    EXPECT_EQ(r.GetSize(), 10);
}

TEST(MemoryStream, CopyFromAllocatesTheSizeNotADoubling) {
    // A chunk copied piecewise from a file must not hold twice its size.
    const std::int64_t size = 5 * 1048576 + 3;
    TMemoryStream src;
    src.SetSize(size);
    TMemoryStream dst;
    dst.CopyFrom(src, 0);
    EXPECT_EQ(dst.GetSize(), size);
    // The copied size is 5 MiB plus 3 bytes, and the capacity must equal it exactly.
    EXPECT_EQ(dst.Bytes().capacity(), static_cast<std::size_t>(size));
}

TEST(MemoryStream, CuttingDownReleasesTheWorstCaseRoom) {
    TMemoryStream s;
    s.SetSize(1 << 20);
    s.SetSize(1000);
    // After growing to 1 MiB, cutting to 1000 bytes must leave less than half a MiB reserved.
    EXPECT_LT(s.Bytes().capacity(), static_cast<std::size_t>(1 << 19));
}
