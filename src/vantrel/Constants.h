// Fixed numbers of the instrument protocol and the bounds on every wait.
#pragma once

namespace vantrel {

constexpr int kInstrumentPort = 8888;           // TCP command port
constexpr int kDiscoveryPort = 8889;            // UDP port the instrument listens on
constexpr char kDiscoveryProbe[] = "qorv";      // 4 bytes, no terminator
constexpr int kLocalDiscoveryPortMin = 6000;
constexpr int kLocalDiscoveryPortMax = 49999;
constexpr double kDiscoveryTimeout = 0.1;       // s after the probe or the last reply
// The whole search ends this long after the probe however many replies come,
// and each sender counts once: a flood of replies cannot keep it going.
constexpr double kDiscoveryDeadline = 2.0;
constexpr int kMaxDiscoveredInstruments = 64;   // further senders are ignored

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

// An awaited reply must end this long after its first byte, and no reply may
// grow past kMaxReplyBytes. The largest legitimate reply is a few hundred
// bytes; an instrument that trickles bytes or sends without pause fails the
// exchange instead of holding it (and memory) for ever.
constexpr double kReplyEndTimeout = 2.0;
constexpr int kMaxReplyBytes = 64 * 1024;
// The read after a command without reply only clears stray bytes and notices
// a closed connection: it stops after this long or kMaxReplyBytes even when
// the instrument does not fall silent, and what it read is dropped.
constexpr double kNoReplyReadTimeout = 0.25;
// Bound on a TCP connection attempt: an instrument that is off, or a firewall
// that drops, is given up after this instead of the system's two minutes.
constexpr double kConnectTimeout = 3.0;
// Waits that a stop request may end look at it this often.
constexpr double kCancelSlice = 0.05;

constexpr double kPortWaitTimeout = 10.0;       // default give-up time of USB() without a port and first()
constexpr double kPortWaitInterval = 0.2;       // pause between two port listings while waiting

}  // namespace vantrel
