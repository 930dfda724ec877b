// An instance on Linux: flock on {folder}/{id}.lock, held by an open file that goes with the
// process; a Unix socket {folder}/{id}.socket in the folder only the user can enter, each peer's
// user checked with SO_PEERCRED on both sides.
#include "InstanceChannel.h"

#include "ErrorHandling.h"
#include "InstanceFolder.h"
#include "Log.h"
#include "Thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace instancechannel {

namespace {

// Owns one file descriptor and closes it at the end of its life; -1 means none. Move assignment
// swaps, so the descriptor held before is closed when the moved-from object dies.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }

private:
    int fd;
};

[[noreturn]] void raise(const char* call, const tstring& path, const void* api) {
    // Saved first, since building the message may overwrite errno.
    const int error = errno;
    throw makeError(SysError(tstrings::TextBuilder() << call << "(" << path << ") failed", api,
                             static_cast<std::uint32_t>(error)),
                    QV_SOURCE_POS);
}

tstring lockPath(const tstring& folder, const tstring& id) {
    return folder + "/" + id + ".lock";
}

sockaddr_un socketAddress(const tstring& folder, const tstring& id) {
    const tstring path = folder + "/" + id + ".socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is 108 bytes on Linux and must also hold the final NUL: a path of 107 bytes passes,
    // one of 108 is refused rather than cut short to another name.
    if (path.size() >= sizeof address.sun_path) {
        throw makeError(tstrings::TextBuilder() << "The socket path \"" << path << "\" is longer than "
                                                << sizeof address.sun_path - 1 << " bytes",
                        QV_SOURCE_POS);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A failed query counts as another user, so both callers refuse a peer they cannot identify.
bool peerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// Clamped at 0 because poll takes a negative timeout as "wait for ever". With 200 ms left it gives
// 200; once the deadline has passed, poll only looks at what is already there.
int millisecondsUntil(Deadline deadline) {
    const Deadline now = Thread::nowMilliseconds();
    return deadline <= now ? 0 : static_cast<int>(deadline - now);
}

} // namespace

struct Link::Impl {
    Descriptor socket;
};

// Members are destroyed in reverse order, so the lock, declared before the descriptors, is
// released after the listener is closed. The next holder cannot take it while this one still
// listens.
struct Hold::Impl {
    tstring folder;
    tstring id;
    Descriptor lock;
    Descriptor listener;
    // stop() writes to the one end; accept() watches the other.
    Descriptor stopRead;
    Descriptor stopWrite;
};

Link::Link(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}

// Defaulted here, where Impl is complete, because unique_ptr needs the whole type to delete it.
Link::~Link() = default;

// send may accept only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL turns a
// closed peer into a false result instead of a SIGPIPE that would end the process.
bool Link::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent =
            send(impl->socket.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// True only when exactly size bytes have arrived. The deadline is absolute and the wait is worked
// out anew on each pass, so a peer that sends byte by byte cannot stretch it. After false the
// buffer may be partly filled.
bool Link::read(char* buffer, std::size_t size, Deadline deadline) {
    std::size_t done = 0;
    while (done < size) {
        pollfd ready = {impl->socket.get(), POLLIN, 0};
        const int polled = poll(&ready, 1, millisecondsUntil(deadline));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return false;
        }
        const ssize_t got = recv(impl->socket.get(), buffer + done, size - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the peer closed before sending all of it.
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Looks without waiting and consumes nothing. POLLRDHUP shows the peer's close even while its
// bytes are still unread.
bool Link::peerClosed() {
    pollfd state = {impl->socket.get(), POLLRDHUP, 0};
    return poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// Linux has no foreground rights to hand over.
void Link::allowPeerForeground() {}

// Returns null when the lock is already held, and throws on any other failure. The lock file is
// never deleted: a newcomer would then lock a fresh file while the old one was still held.
std::unique_ptr<Hold> Hold::tryTake(const tstring& id) {
    auto impl = std::make_unique<Impl>();
    impl->folder = instanceFolder();
    impl->id = id;
    const tstring path = lockPath(impl->folder, id);
    impl->lock = Descriptor(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!impl->lock) {
        raise("open", path, apiAddress(open));
    }
    if (flock(impl->lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return nullptr;
        }
        raise("flock", path, apiAddress(flock));
    }
    return std::make_unique<Hold>(std::move(impl));
}

// A runtime that executes the launcher again closes the hold with the old image: nothing to take.
std::unique_ptr<Hold> Hold::takeFromParent(const tstring&) {
    return nullptr;
}

Hold::Hold(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}

Hold::~Hold() = default;

// The socket of an instance that died stays behind: the holder of the lock removes it.
void Hold::listen() {
    const sockaddr_un address = socketAddress(impl->folder, impl->id);
    // Allowed only because this object holds the lock. bind fails on an existing path, and a
    // missing file is the usual case, so the result is ignored.
    unlink(address.sun_path);
    impl->listener = Descriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl->listener) {
        raise("socket", address.sun_path, apiAddress(socket));
    }
    if (bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        raise("bind", address.sun_path, apiAddress(bind));
    }
    if (::listen(impl->listener.get(), 64) != 0) {
        raise("listen", address.sun_path, apiAddress(::listen));
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        raise("pipe2", address.sun_path, apiAddress(pipe2));
    }
    impl->stopRead = Descriptor(ends[0]);
    impl->stopWrite = Descriptor(ends[1]);
}

void Hold::handToChild() {
    throw makeError("No restart on this platform", QV_SOURCE_POS);
}

// Waits for the next peer of this user; null means stop() was called. listen() must come first, as
// it opens both descriptors polled here.
std::unique_ptr<Link> Hold::accept() {
    for (;;) {
        pollfd ready[2] = {{impl->listener.get(), POLLIN, 0}, {impl->stopRead.get(), POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            raise("poll", impl->id, apiAddress(poll));
        }
        // Looked at before the listener, so waiting connections cannot delay a stop. The byte is
        // never read, so later calls return null too.
        if (ready[1].revents != 0) {
            return nullptr;
        }
        Descriptor peer(accept4(impl->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer) {
            // The peer may have given up between the poll and the accept.
            QV_TRACE("accept4 failed (errno " << errno << ")");
            continue;
        }
        if (!peerIsThisUser(peer.get())) {
            QV_TRACE("Activation dropped: the peer is another user's process");
            continue;
        }
        auto link = std::make_unique<Link::Impl>();
        link->socket = std::move(peer);
        return std::make_unique<Link>(std::move(link));
    }
}

// The byte stays in the pipe, so a stop that comes before accept() starts to poll is not lost.
void Hold::stop() {
    const char byte = 0;
    if (::write(impl->stopWrite.get(), &byte, 1) != 1) {
        QV_TRACE("Cannot wake the activation thread (errno " << errno << ")");
    }
}

std::unique_ptr<Link> connect(const tstring& id) {
    const tstring folder = instanceFolder();
    const sockaddr_un address = socketAddress(folder, id);
    Descriptor peer(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer) {
        raise("socket", address.sun_path, apiAddress(socket));
    }
    if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // No instance is listening: either there is no socket file, or one was left behind by a
        // process that died. The caller gets null; other errors are thrown.
        if (errno == ENOENT || errno == ECONNREFUSED) {
            return nullptr;
        }
        raise("connect", address.sun_path, apiAddress(::connect));
    }
    // Checked before the link is handed out, so nothing is sent to another user's process.
    // accept() drops such a peer and goes on, but here there is no other to wait for.
    if (!peerIsThisUser(peer.get())) {
        throw makeError(tstrings::TextBuilder()
                            << "\"" << address.sun_path << "\" is another user's socket",
                        QV_SOURCE_POS);
    }
    auto link = std::make_unique<Link::Impl>();
    link->socket = std::move(peer);
    return std::make_unique<Link>(std::move(link));
}

void bringWindowForward() {}

} // namespace instancechannel
