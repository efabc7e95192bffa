// Turning lines of standard input into commands for the host.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <vector>

// The lines of a file descriptor, read in blocks and parsed as they come, so no line is ever held whole
// beside its value. One thread at a time.
class CommandReader {
public:
    explicit CommandReader(int descriptor) : descriptor(descriptor) {}

    // The next line that isn't empty, as one JSON value of any type: `command` is left empty when the line
    // isn't JSON (white space only, two values, trailing commas...), holds a raw NUL byte or nests deeper
    // than any command does. A line ends at "\n"; a "\r" before it is part of the line, and a last line
    // without a "\n" counts. False at the end of input and on a read error, once every line before it was
    // read.
    bool next(std::optional<nlohmann::json>& command);

private:
    class Bytes;  // the parser's view of the line being read

    void beginLine();
    void markLine();
    bool inLine();
    bool readBlock();

    int descriptor;
    std::vector<char> block = std::vector<char>(1 << 16);
    std::size_t start = 0;  // the next byte to take
    std::size_t stop = 0;   // where the line ends in the block: at its "\n", or at `end`
    std::size_t end = 0;    // the bytes read so far into the block
    bool ended = false;
    bool nul = false;  // whether the line holds a NUL byte
};
