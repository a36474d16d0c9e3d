#pragma once

// What every worker program and its engine say to each other. The worker writes one line per
// report on standard output and its error text on standard error; the engine writes commands
// on the worker's standard input.
namespace WorkerLinesProtocol {

// "PROGRESS <bytes done> <total bytes> <rate B/s> <peers>"; total 0 while unknown.
inline constexpr char progress[] = "PROGRESS";
// "STATE <NAME>": the worker's stage, one of its own list, printed when it changes.
inline constexpr char state[] = "STATE";
// "NOTICE <text>": something worth knowing that changes nothing for the engine.
inline constexpr char notice[] = "NOTICE";
// Every file is downloaded and on disk.
inline constexpr char complete[] = "COMPLETE";

// The engine's command on standard input: stop with the state saved.
inline constexpr char pauseCommand[] = "PAUSE";

// Exit codes: done (completed or stopped by PAUSE), failed (the reason on standard error),
// and arguments the worker cannot use.
inline constexpr int exitDone = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;

} // namespace WorkerLinesProtocol
