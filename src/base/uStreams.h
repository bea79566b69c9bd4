#pragma once
// Byte streams in the shape the transfer code expects: a position, a size that
// can be set, whole-buffer reads and writes that raise on a short transfer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/uExceptions.h"

namespace brevant {

BREVANT_EXCEPTION(EStreamError, EInOutError);
BREVANT_EXCEPTION(EReadError, EStreamError);
BREVANT_EXCEPTION(EWriteError, EStreamError);
BREVANT_EXCEPTION(EFOpenError, EStreamError);
BREVANT_EXCEPTION(EFCreateError, EStreamError);
// Another program holds the file.
BREVANT_EXCEPTION(EFileInUseError, EFOpenError);

enum class TSeekOrigin {
    soBeginning,
    soCurrent,
    soEnd
};

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes at the position; returns how many were read.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes count bytes at the position; raises EWriteError when it cannot.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t GetSize() = 0;
    virtual void SetSize(std::int64_t size) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* buffer, std::size_t count);
    // Copies count bytes from source's position; count 0 copies the whole of
    // source from its start. Returns the bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);

protected:
    // A hint that the stream is about to grow to size bytes.
    virtual void Reserve(std::int64_t /*size*/) {}
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> data) : FData(std::move(data)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t size) override;

    std::uint8_t* Memory() { return FData.data(); }
    const std::uint8_t* Memory() const { return FData.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return FData; }
    std::vector<std::uint8_t>& Bytes() { return FData; }
    std::string AsString() const { return std::string(FData.begin(), FData.end()); }
    void Clear() {
        FData.clear();
        FPosition = 0;
    }

protected:
    void Reserve(std::int64_t size) override;

private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

enum class TFileMode {
    fmOpenRead,   // an existing file, for reading
    fmCreate,     // a new or truncated file, for reading and writing
    fmOpenWrite,  // an existing file, for reading and writing, not truncated
    fmCreateNew,  // a new file that must not exist yet, for reading and writing
};

// A file opened without sharing: while one TFileStream holds it, another
// exclusive open of the same file (from this or another Brevant process) fails.
// The creating and writing modes never follow a symbolic link at the name.
class TFileStream : public TStream {
public:
    // permissions: of a file the creating modes make (before the umask).
    TFileStream(const std::string& fileName, TFileMode mode, unsigned permissions = 0644);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override;
    void SetSize(std::int64_t size) override;

    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }
    // Puts the written bytes on the disk (fsync); raises EWriteError.
    void Flush();
    // Closes now and raises EWriteError when the system reports a failure
    // that a write did not (a full disk on a network file system).
    void Close();

private:
    std::string FFileName;
    int FHandle = -1;
};

}  // namespace brevant
