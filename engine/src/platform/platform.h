// The engine's only door to the operating system (POSIX). Run bodies call
// these functions; nothing else in the engine makes a system call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "zabalko/zlib_stream.h"

namespace zabalko::platform {

// A file descriptor as a TStream. Owns the descriptor.
class TFileStream final : public TStream {
public:
    explicit TFileStream(int fd) : FFd(fd) {}
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    // Closes now; throws EWriteError when the close reports a failure.
    void Close();

private:
    int FFd;
};

// Opens an existing file for reading; nothing when it cannot be opened.
std::unique_ptr<TFileStream> OpenRead(const std::string& path);

// A new file beside `finalPath` (same directory, hidden unique name) that
// becomes `finalPath` only by Commit. Destroying it uncommitted deletes it.
class TTempFile {
public:
    TTempFile() = default;
    ~TTempFile() { Discard(); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // False when no file can be created there.
    bool Create(const std::string& finalPath);
    TFileStream& Stream() { return *FStream; }
    // Closes the file and renames it over finalPath; throws on failure (the
    // temporary file is then deleted).
    void Commit();
    // Closes and deletes the temporary file, if one is open.
    void Discard() noexcept;

private:
    std::unique_ptr<TFileStream> FStream;
    std::string FTempPath;
    std::string FFinalPath;
};

// A regular file, after following symbolic links.
bool IsRegularFile(const std::string& path);
bool DirectoryExists(const std::string& path);
// A run may put a new file at `path`: nothing is there, or a regular file
// whose owner may write it.
bool MayReplace(const std::string& path);
// Creates the directory and every missing parent; true when it exists after.
bool ForceDirectories(const std::string& path);

// Attributes as stored: 0x20 for a regular file, plus 0x01 when the owner
// may not write it, plus 0x02 when its name starts with "."; -1 on failure.
std::int32_t FileGetAttr(const std::string& path);
// 0x01 set: remove every write permission; clear: give the owner write
// permission; -1: no change. Failures are ignored.
void FileSetAttr(const std::string& path, std::int32_t attr);

// The file's modification time as an OLE date in local time, cut to the
// 2-second step; 0.0 when it cannot be written as a DOS date (1980-2107).
// Nothing when the file's status cannot be read.
std::optional<double> FileAge(const std::string& path);
// Sets the modification time from an OLE date taken as local time (2-second
// steps, years 1980-2099 only; anything else changes nothing).
void SetFileDateTime(const std::string& path, double ole);

// Bytes available to the user on the file system holding `path`; -1 when it
// cannot be queried.
std::int64_t DriveFreeSpace(const std::string& path);
// Tests may replace the query (an empty function restores the real one).
void SetDriveFreeSpaceForTesting(std::function<std::int64_t(const std::string&)> query);

// Gives the owner write permission, then deletes the file; failures ignored.
void DeleteFileForced(const std::string& path);
// True when a new file can be created in the directory of `path`. Never
// touches an existing file: when `path` exists, another free name beside
// it is used.
bool ProbeFileCreate(const std::string& path);

// Applies a TThreadPriority level to the calling thread.
void SetCurrentThreadPriority(int level);

}  // namespace zabalko::platform
