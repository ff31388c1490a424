// The client's command line. The program takes one parameter, "channel=", which must start
// the command line; its value is the rest of the line, lower-cased, spaces included.
// Nothing here can fail: a command line without the parameter gives an empty channel.
#pragma once

#include <string>

// The process arguments after the program name joined by single spaces, as one line.
std::u16string JoinArguments(int argc, const char* const* argv);

// The launch channel of a command line: empty unless the lower-cased line starts with
// "channel=", else everything after those 8 characters. A null line gives an empty channel.
std::u16string ChannelFromCommandLine(const char16_t* commandLine);
