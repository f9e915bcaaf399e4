/*
 * Watches one socket from a thread of its own and shuts it when its deadline passes. The thread
 * sleeps without limit while m_socket is -1 and until m_deadline otherwise; arm() and hurry()
 * change these under the mutex and wake it to look again. After firing it forgets the socket, so
 * one deadline shuts it once.
 */
#include "history/LabWatchdog.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/socket.h>
#endif

namespace {

using PQsocketFunction = int (*)(const void *);

// libpq is loaded with Qt's PostgreSQL driver; this program does not link it.
PQsocketFunction pqSocket()
{
#ifdef Q_OS_WIN
    // Finds the library only if the process has it loaded, and takes no reference that would have
    // to be given back.
    HMODULE library = GetModuleHandleW(L"libpq.dll");
    // Through the one function type that casts to any other without a warning.
    return library ? reinterpret_cast<PQsocketFunction>(reinterpret_cast<void (*)()>(GetProcAddress(library, "PQsocket")))
                   : nullptr;
#else
    // RTLD_NOLOAD gives a handle only when the library is loaded already, otherwise null.
    void *library = dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    auto function = reinterpret_cast<PQsocketFunction>(dlsym(library, "PQsocket"));
    dlclose(library);  // still loaded by the driver
    return function;
#endif
}

void shut(qintptr socket)
{
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(socket), SD_BOTH);
#else
    ::shutdown(int(socket), SHUT_RDWR);
#endif
}

}  // namespace

LabWatchdog::LabWatchdog()
{
    m_thread = std::thread([this] { loop(); });
}

LabWatchdog::~LabWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

qintptr LabWatchdog::socketOf(void *pg_connection)
{
    // Looked up once, at the first call, and kept for the life of the process, a null result
    // included; the driver has to be loaded by then.
    static const PQsocketFunction function = pqSocket();
    if (!pg_connection || !function)
        return -1;
    return function(pg_connection);
}

void LabWatchdog::arm(qintptr socket)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Progress on the same socket keeps the flag. After firing, m_socket is -1, so the next
        // arm() clears it.
        if (m_socket != socket)
            m_fired = false;
        m_socket = socket;
        m_deadline = std::chrono::steady_clock::now()
                     + std::chrono::milliseconds(m_hurried ? kHurriedBoundMs : kClientBoundMs);
    }
    m_wake.notify_all();
}

void LabWatchdog::disarm()
{
    // No wake is needed: the thread wakes at the old deadline at the latest, finds -1 and goes
    // back to waiting.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_socket = -1;
}

void LabWatchdog::hurry()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hurried = true;
        // Taking the earlier time never lengthens a wait: with 7000 ms left it becomes 2000, with
        // 500 ms left it stays 500.
        m_deadline = std::min(m_deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kHurriedBoundMs));
    }
    m_wake.notify_all();
}

bool LabWatchdog::fired() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fired;
}

void LabWatchdog::loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_closing) {
        if (m_socket < 0) {
            m_wake.wait(lock);
            continue;
        }
        // The socket is shut with the mutex held, so once disarm() has returned this thread no
        // longer touches it.
        if (std::chrono::steady_clock::now() >= m_deadline) {
            // The waiting call returns at once: the peer's end is gone for it.
            shut(m_socket);
            m_fired = true;
            m_socket = -1;
            continue;
        }
        m_wake.wait_until(lock, m_deadline);
    }
}
