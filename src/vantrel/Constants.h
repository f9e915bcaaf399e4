// Fixed numbers of the instrument protocol and the bounds on every wait.
#pragma once

namespace vantrel {

constexpr int kInstrumentPort = 8888;           // TCP command port
constexpr int kDiscoveryPort = 8889;            // UDP port the instrument listens on
constexpr char kDiscoveryProbe[] = "qorv";      // 4 bytes, no terminator
constexpr int kLocalDiscoveryPortMin = 6000;
constexpr int kLocalDiscoveryPortMax = 49999;
constexpr double kDiscoveryTimeout = 0.1;       // s after the probe or the last reply

constexpr double kDefaultSleep = 0.001;         // pause before every exchange
constexpr double kNoReplyPause = 0.05;          // callers pause this long after a command without reply

constexpr int kSerialBaud = 9600;
constexpr double kSerialTimeout = 0.1;          // s, handle default read timeout
constexpr double kWriteTimeout = 0.1;           // s, handle default write timeout
constexpr double kTcpTimeout = 0.07;            // s, receive timeout: a reply ends after this much silence
constexpr int kTcpBlock = 576;                  // bytes per receive

// Bound on the wait for the first byte of an awaited reply. The slowest
// legitimate reply is a reading at the highest oversampling (2^15 samples per
// point); the bound leaves a wide margin over it while a dead instrument
// still cannot hang the caller.
constexpr double kReplyTimeout = 5.0;

constexpr double kPortWaitTimeout = 10.0;       // default give-up time of USB() without a port and first()
constexpr double kPortWaitInterval = 0.2;       // pause between two port listings while waiting

}  // namespace vantrel
