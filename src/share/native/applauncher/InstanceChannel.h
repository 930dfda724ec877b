#pragma once

#include "tstrings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The kernel objects that make one instance of an application id for the user, each defined by
// the platform's half: a hold that only one process has at a time and that the system lets go
// when the process ends, however it ends, and the endpoint where later starts reach the holder.
// Only the user's own processes can take part.
namespace instancechannel {

// A moment of Thread::nowMilliseconds().
typedef std::uint64_t Deadline;

// One connection between a later start and the instance.
class Link {
public:
    struct Impl;
    explicit Link(std::unique_ptr<Impl> impl);
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link();

    // False when the peer has gone.
    bool write(const std::string& bytes);
    // Exactly `size` bytes; false when the peer closed or the deadline passed first.
    bool read(char* buffer, std::size_t size, Deadline deadline);
    // Whether the peer has closed its end: a start that gave up waiting.
    bool peerClosed();
    // Lets the peer's process take the foreground (where the system restricts it).
    void allowPeerForeground();

private:
    std::unique_ptr<Impl> impl;
};

class Hold {
public:
    struct Impl;
    // Null while another process holds the id.
    static std::unique_ptr<Hold> tryTake(const tstring& id);
    // The hold a parent took for this process, its restarted child, to serve; null for any other
    // start.
    static std::unique_ptr<Hold> takeFromParent(const tstring& id);

    explicit Hold(std::unique_ptr<Impl> impl);
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

    // Opens the endpoint, so that later starts can connect before the first accept.
    void listen();
    // Sets up the child this process is about to restart to serve in its place (it listens); the
    // hold stays with this process.
    void handToChild();
    // The next start that connected; null once stop() has been called.
    std::unique_ptr<Link> accept();
    // Makes a waiting and every later accept() return null; callable from any thread.
    void stop();

private:
    std::unique_ptr<Impl> impl;
};

// Null when no instance listens yet (or any more).
std::unique_ptr<Link> connect(const tstring& id);

// Brings the process's visible top-level window forward, where there is one.
void bringWindowForward();

} // namespace instancechannel
