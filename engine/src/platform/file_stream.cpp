// A file as a stream: reads and writes that go through whole, and the
// system's words for a failure.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zabalko::platform {

// --- TFileStream ---------------------------------------------------------------

TFileStream::~TFileStream()
{
    if (FFd >= 0)
        ::close(FFd);
}

namespace {

// Repeats a read or write until `count` bytes have gone, the end of the file,
// or an error; returns the bytes that went.
template <class Buffer, class Op>
std::int64_t Transfer(Buffer* buffer, std::int64_t count, Op op)
{
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = op(buffer + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

}  // namespace

std::string SystemError(const std::string& name)
{
    // errno survives: the error thrown with this text takes it too.
    const int error = errno;
    const std::string text = std::strerror(error);
    std::string result = name.empty() ? text : name + ": " + text;
    errno = error;
    return result;
}

// A short count is the end of the file; an error is thrown with its cause.
std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    errno = 0;
    const std::int64_t done =
        Transfer(static_cast<char*>(buffer), count, [this](char* p, size_t n) { return ::read(FFd, p, n); });
    if (done < count && errno != 0)
        throw EReadError(SystemError(FName));
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    errno = 0;
    const std::int64_t done = Transfer(static_cast<const char*>(buffer), count,
                                       [this](const char* p, size_t n) { return ::write(FFd, p, n); });
    if (done < count)
        throw EWriteError(SystemError(FName));
    return done;
}

void CopyRange(TFileStream& from, std::int64_t at, TFileStream& to, std::int64_t length, const std::string& name)
{
    loff_t in = at;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(from.Fd(), &in, to.Fd(), nullptr,
                                            static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 30)), 0);
        if (n > 0) {
            length -= n;
            continue;
        }
        if (n == 0)
            throw EReadError(name + ": the file ended before its copy");
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            throw EWriteError(SystemError(name));
        // No copy in the kernel between these two: through a buffer.
        std::vector<char> buffer(1 << 20);
        from.Seek(in, soBeginning);
        while (length > 0) {
            const auto piece = std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size()));
            from.ReadBuffer(buffer.data(), piece);
            to.WriteBuffer(buffer.data(), piece);
            length -= piece;
        }
    }
}

void WriteAt(TFileStream& file, std::int64_t at, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(file.Fd(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(at) + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWriteError(SystemError("the archive"));
        done += static_cast<std::size_t>(n);
    }
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FFd, static_cast<off_t>(offset), whence);
    if (r < 0)
        throw EStreamError("Stream seek error");
    return r;
}

std::int64_t TFileStream::Size()
{
    struct stat st {};
    if (::fstat(FFd, &st) != 0)
        throw EStreamError("Stream size error");
    return st.st_size;
}

void TFileStream::Close()
{
    if (FFd < 0)
        return;
    int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw EWriteError(SystemError(FName));
}

std::unique_ptr<TFileStream> OpenRead(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    // O_NONBLOCK only guards the open against FIFOs; reads block as usual.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<TFileStream>(fd, path);
}

}  // namespace zabalko::platform
