// Reading and parsing of command lines. The input is read in blocks and each line parsed as its bytes
// come: a line of tens of megabytes (a saved state) is read at the parser's pace and never held whole.
// Strict JSON, with a nesting limit: copying and writing a value recurse once per level, so a line of a
// few hundred kilobytes of brackets would otherwise exhaust the stack.
// A raw NUL byte makes a line unreadable: the parser takes it for the end of input and would never look
// at what follows it, so a command could run from a line that isn't one.
#include "host/reader.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

using nlohmann::json;

namespace {

constexpr int MAX_DEPTH = 512;

bool refuseDeepNesting(int depth, json::parse_event_t, json&)
{
    if (depth >= MAX_DEPTH)
        throw std::length_error("nested too deeply");
    return true;
}

// The text from `first` to `last` as one JSON value of any type; empty when it isn't JSON (white space only,
// two values, trailing commas...) or nests deeper than any command does.
template <typename Iterator>
std::optional<json> parseValue(Iterator first, Iterator last)
{
    try {
        return json::parse(first, last, refuseDeepNesting);
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

}  // namespace

// An input iterator over the rest of the line; the one made without a reader stands for its end.
class CommandReader::Bytes {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = char const*;
    using reference = char;

    explicit Bytes(CommandReader* reader = nullptr) : reader(reader) {}

    char operator*() const { return reader->block[reader->start]; }
    Bytes& operator++()
    {
        ++reader->start;
        return *this;
    }
    Bytes operator++(int)
    {
        Bytes const before = *this;
        ++reader->start;
        return before;
    }
    bool operator==(Bytes const& other) const { return over() == other.over(); }

private:
    bool over() const { return !reader || !reader->inLine(); }

    CommandReader* reader;
};

bool CommandReader::next(std::optional<json>& command)
{
    for (;;) {
        beginLine();
        if (inLine())
            break;
        if (stop == end)
            return false;
        start = stop + 1;  // an empty line is no command
    }
    command = parseValue(Bytes(this), Bytes());
    while (inLine())  // what the parser left of the line
        start = stop;
    if (stop < end)
        start = stop + 1;
    if (nul)
        command.reset();
    return true;
}

void CommandReader::beginLine()
{
    nul = false;
    stop = start;
    markLine();
}

// Finds where the line ends in the bytes at hand.
void CommandReader::markLine()
{
    char const* const from = block.data() + start;
    auto const* const lineEnd = static_cast<char const*>(std::memchr(from, '\n', end - start));
    stop = lineEnd ? static_cast<std::size_t>(lineEnd - block.data()) : end;
    nul = nul || std::memchr(from, '\0', stop - start) != nullptr;
}

// Whether the line has a byte left; reads the next block when the one at hand is used up.
bool CommandReader::inLine()
{
    if (start < stop)
        return true;
    if (stop < end || !readBlock())
        return false;
    markLine();
    return start < stop;
}

bool CommandReader::readBlock()
{
    start = stop = end = 0;
    while (!ended) {
        ssize_t const n = ::read(descriptor, block.data(), block.size());
        if (n > 0) {
            end = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0 || errno != EINTR)
            ended = true;
    }
    return false;
}
