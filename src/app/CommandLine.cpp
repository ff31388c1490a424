/*
 * Builds one UTF-16 line from the process arguments and reads the launch channel from a command
 * line.
 */
#include "app/CommandLine.h"

#include "util/Text.h"

std::u16string JoinArguments(int argc, const char* const* argv)
{
    std::u16string line;
    // Starting at 1 skips the program name, so a run without arguments gives an empty line.
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += u' ';
        line += Utf8ToWide(argv[i]);
    }
    return line;
}

std::u16string ChannelFromCommandLine(const char16_t* commandLine)
{
    if (commandLine == nullptr || *commandLine == u'\0')
        return {};
    // Lowering A-Z only, as the C library does in the "C" locale.
    const std::u16string lowered = AsciiLower(commandLine);
    constexpr std::u16string_view prefix = u"channel=";
    if (!lowered.starts_with(prefix))
        return {};
    return lowered.substr(prefix.size());
}
