#pragma once

// What the stand-in WinMTR does, chosen by the target address that it is given as its last
// argument, as the agent gives it. Shared by the stand-in and the tests that run it.
namespace winMTRStandIn {

// Prints a report in WinMTR's text form and ends with status 0.
inline constexpr const char* kReport = "192.0.2.10";
// Prints nothing and ends with status 0.
inline constexpr const char* kSilent = "192.0.2.11";
// Writes kFailureText on standard error and ends with status 3.
inline constexpr const char* kFailure = "192.0.2.12";
inline constexpr const char* kFailureText = "stand-in: no route to the target";
// Prints "measuring" and waits until it is killed.
inline constexpr const char* kHang = "192.0.2.13";
// Starts a grandchild that holds the output pipes, prints its process id and hangs.
inline constexpr const char* kGrandchildThenHang = "192.0.2.14";
// Starts a grandchild that holds the output pipes, prints its process id and ends.
inline constexpr const char* kGrandchildThenExit = "192.0.2.15";

// Every run records what it received in this file of its working directory's parent (the
// WinMTR directory itself is removed after the run): "archive: x64", one "argument: " line
// per argument including the program, "directory: " and the working directory,
// "console: none|hidden|visible", then one "environment: " line per entry.
inline constexpr const char* kRecordName = "stand-in-record.txt";
// Once its grandchild runs, a stand-in that starts one writes its process id into this file
// beside the record.
inline constexpr const char* kGrandchildRecordName = "stand-in-grandchild.txt";

}  // namespace winMTRStandIn
