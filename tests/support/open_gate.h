#pragma once
// Holds every opening of chosen files (by any thread or process) until the
// test lets it through, with fanotify permission events: a deterministic way
// to stop a copy worker at a known file. Needs CAP_SYS_ADMIN; available() is
// false where the machine does not allow it. The thread that owns the gate
// must not open a gated file itself while it holds.
#include <sys/fanotify.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class OpenGate {
public:
    explicit OpenGate(const std::vector<std::filesystem::path>& files) {
        m_fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) return;
        for (const std::filesystem::path& file : files) {
            if (fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0) {
                close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~OpenGate() { Open(); }
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    bool available() const { return m_fd >= 0; }

    // Waits until `count` openings are held (false after `limit`).
    bool WaitForHeld(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_fd >= 0 && m_held.size() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd >= 0) m_held.push_back(event->fd);
            }
        }
        return m_fd >= 0;
    }
    size_t held() const { return m_held.size(); }

    // Lets the held openings and every later one through, and stops holding.
    void Open() {
        if (m_fd < 0) return;
        fanotify_mark(m_fd, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
        WaitForHeld(m_held.size() + 64, std::chrono::milliseconds(20)); // openings already on their way
        for (const int event : m_held) {
            fanotify_response response{event, FAN_ALLOW};
            (void)!write(m_fd, &response, sizeof response);
            close(event);
        }
        m_held.clear();
        close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    std::vector<int> m_held;
};

} // namespace testsupport
