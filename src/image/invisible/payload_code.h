// The invisible mark's payload: a 32-bit ID and a 24-bit check, protected by a convolutional
// code (constraint length 7, rate 1/3) that a soft-decision Viterbi decoder reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvo::invisible {

/// Bits of the ID, of the check, and of the whole payload.
constexpr int IdBits = 32;
constexpr int CheckBits = 24;
constexpr int PayloadBits = IdBits + CheckBits;
/// The encoder's memory: six zero bits end the payload and bring it back to state 0.
constexpr int ConstraintLength = 7;
constexpr int CodeRate = 3;
constexpr int CodedBits = (PayloadBits + ConstraintLength - 1) * CodeRate;

/// The 24-bit check of an ID under a key: a CRC-24 (polynomial 0x864CFB) whose start value
/// comes from the key, so that an ID read with another key fails its check.
uint32_t PayloadCheck(uint32_t Id, uint64_t KeySeed);

/// The coded bits (0 or 1) of an ID: ID (most significant bit first), its check, six zeros,
/// each input bit giving three output bits.
std::vector<uint8_t> EncodePayload(uint32_t Id, uint64_t KeySeed);

/// What the decoder read.
struct TDecodedPayload {
    uint32_t Id = 0;
    bool CheckPassed = false; ///< the check bits match the ID under the key, and the ID is not 0
    /// The coded bits of the decoded payload whose soft value agrees in sign, as a share of
    /// all coded bits: 1 when every one agrees, about 0.5 for noise.
    double Agreement = 0;
};

/// Decodes CodedBits soft values (positive: a 1 is more likely; the magnitude is the
/// confidence) with the Viterbi algorithm.
TDecodedPayload DecodePayload(std::span<const float> Soft, uint64_t KeySeed);

} // namespace korvo::invisible
