// The byte streams that archives are written to and read from, and their
// failures: the bottom of the library, which every layer uses.
#pragma once

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zabalko {

// Stream failures. EReadError and EWriteError come from the buffer calls of
// TStream; every failure of a zlib stream is an EZlibError.
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    EStreamError(const std::string& message, std::string detail, int error = 0)
        : std::runtime_error(message), FDetail(std::move(detail)), FError(error) {}
    // What the system said, with the file's name, when a file failed;
    // otherwise empty.
    const std::string& Detail() const { return FDetail; }
    // The system's error number (errno) behind a file's failure; 0 when none.
    int Error() const { return FError; }
    // The return code of the compression library (zlib or ISA-L) that a
    // zlib stream's failure came from; 0 when there was none.
    int Code() const { return FCode; }

protected:
    int FCode = 0;

private:
    std::string FDetail;
    int FError = 0;
};
class EReadError : public EStreamError {
public:
    EReadError();  // "Stream read error"
    // `error` is the errno at the point of the throw.
    explicit EReadError(std::string detail, int error = errno);
};
class EWriteError : public EStreamError {
public:
    EWriteError();  // "Stream write error"
    explicit EWriteError(std::string detail, int error = errno);
};
class EZlibError : public EStreamError {
public:
    using EStreamError::EStreamError;
    EZlibError(const std::string& message, int code) : EStreamError(message) { FCode = code; }
};
class ECompressionError : public EZlibError {
public:
    using EZlibError::EZlibError;
};
class EDecompressionError : public EZlibError {
public:
    using EZlibError::EZlibError;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// An abstract byte stream. Read and Write may transfer fewer bytes than asked;
// the Buffer calls and CopyFrom insist on all of them.
class TStream {
public:
    virtual ~TStream() = default;
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    // Default: seeks to the end and back.
    virtual std::int64_t Size();
    std::int64_t Position() { return Seek(0, soCurrent); }

    // Reads exactly `count` bytes or throws EReadError.
    void ReadBuffer(void* buffer, std::int64_t count);
    // Writes exactly `count` bytes or throws EWriteError.
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies exactly `count` bytes from `source` into this stream, in pieces
    // of at most kCopyPiece bytes; a count of 0 (or less) copies nothing.
    // Throws EReadError or EWriteError when a piece does not go through whole.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);

    static constexpr std::int64_t kCopyPiece = 61440;
};

}  // namespace zabalko
