// The state blob: "QRSB", then the component's state and the edit controller's state, each as an
// unsigned 32-bit little-endian byte count followed by that many bytes.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace Steinberg {
class MemoryStream;
}

// The blob holding what the two streams hold.
std::vector<unsigned char> pack(Steinberg::MemoryStream const& componentStream,
                                Steinberg::MemoryStream const& controllerStream);

// Views into the blob, which a state of tens of megabytes then needn't be copied out of.
struct StateChunks {
    std::span<unsigned char const> component;
    std::span<unsigned char const> controller;
};

// The two states in a blob, valid while the blob is; empty when the blob is too short, has another magic
// or a count runs past its end. Bytes after the controller state are ignored.
std::optional<StateChunks> unpack(std::vector<unsigned char> const& blob);
