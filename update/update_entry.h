// The program's update entry flags, handled first thing in main():
//   --self-check             prints the program's version and ends (a staged update is asked this
//                            before it is offered for installing);
//   --relaunched-from=<pid>  started by an update: waits (at most 10 s) until the old process has
//                            ended, so that this one takes over its single-instance socket.
#pragma once

#include <chrono>
#include <optional>

namespace kelvane {

inline constexpr char kSelfCheckFlag[] = "--self-check";
inline constexpr char kRelaunchedFromFlag[] = "--relaunched-from=";

// The exit status when the program should end now; none to go on. Removes --relaunched-from
// from the command line.
std::optional<int> handleUpdateEntryFlags(int& argc, char** argv,
                                          std::chrono::milliseconds waitLimit = std::chrono::seconds(10));

}  // namespace kelvane
