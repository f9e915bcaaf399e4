// The operating system's serial port, opened and driven directly: blocking
// calls with explicit bounds, usable from any thread (QSerialPort is tied to
// the thread that made it). Internal to the package.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vantrel {

class NativeSerial
{
public:
    // Opens `port` at `baud` 8N1 without flow control; throws SerialError.
    NativeSerial(const QString &port, int baud);
    ~NativeSerial();
    NativeSerial(const NativeSerial &) = delete;
    NativeSerial &operator=(const NativeSerial &) = delete;

    bool isOpen() const;
    int bytesWaiting();                       // in the receive buffer now
    bool waitForInput(double seconds);        // false when nothing arrived in time
    QByteArray readAvailable(int maxBytes);   // what is there, without waiting
    // Writes all bytes and waits until they left the output buffer; false
    // when `seconds` pass first (what is left is discarded).
    bool writeAll(const QByteArray &bytes, double seconds);
    void close();

private:
    [[noreturn]] void fail(const QString &what) const;

    QString port_;
    std::intptr_t handle_;
};

}  // namespace vantrel
