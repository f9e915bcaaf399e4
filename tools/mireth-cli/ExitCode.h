// Exit status of mireth-cli, for scripts.
#pragma once

namespace ExitCode {
constexpr int kCompleted = 0;
constexpr int kRunFailed = 1;
constexpr int kRejected = 2;   // settings rejected or unreadable, or a usage error
constexpr int kStopped = 130;  // stopped by Ctrl-C, SIGTERM or the end of input
}  // namespace ExitCode
