// CRC-24, the convolutional encoder and its Viterbi decoder.
#include "image/invisible/payload_code.h"

#include <array>
#include <cassert>
#include <limits>

namespace korvo::invisible {

namespace {

// The generator polynomials 133, 171 and 165 (octal) of the rate 1/3 code of constraint length
// 7: the best free distance for these sizes (15).
constexpr std::array<unsigned, CodeRate> Generators = {0133, 0171, 0165};
constexpr int States = 1 << (ConstraintLength - 1);

int Parity(unsigned v) {
    return __builtin_parity(v);
}

// The payload's bits, most significant first: the ID, then its check.
std::array<uint8_t, PayloadBits> PayloadBitsOf(uint32_t Id, uint32_t Check) {
    std::array<uint8_t, PayloadBits> Bits{};
    for (int i = 0; i < IdBits; ++i) Bits[size_t(i)] = uint8_t(Id >> (IdBits - 1 - i) & 1);
    for (int i = 0; i < CheckBits; ++i)
        Bits[size_t(IdBits + i)] = uint8_t(Check >> (CheckBits - 1 - i) & 1);
    return Bits;
}

// The three output bits for the register holding the newest bit in bit 6.
unsigned Output(unsigned Register) {
    unsigned Out = 0;
    for (int g = 0; g < CodeRate; ++g)
        Out = Out << 1 | unsigned(Parity(Register & Generators[size_t(g)]));
    return Out;
}

} // namespace

uint32_t PayloadCheck(uint32_t Id, uint64_t KeySeed) {
    uint32_t Crc = uint32_t(KeySeed ^ (KeySeed >> 24) ^ (KeySeed >> 48)) & 0xFFFFFF;
    for (int Byte = 3; Byte >= 0; --Byte) {
        Crc ^= ((Id >> (8 * Byte)) & 0xFF) << 16;
        for (int i = 0; i < 8; ++i) {
            Crc <<= 1;
            if (Crc & 0x1000000) Crc ^= 0x864CFB;
        }
    }
    return Crc & 0xFFFFFF;
}

std::vector<uint8_t> EncodePayload(uint32_t Id, uint64_t KeySeed) {
    const auto Bits = PayloadBitsOf(Id, PayloadCheck(Id, KeySeed));
    std::vector<uint8_t> Coded;
    Coded.reserve(CodedBits);
    unsigned Register = 0;
    for (int i = 0; i < PayloadBits + ConstraintLength - 1; ++i) {
        const unsigned Bit = i < PayloadBits ? Bits[size_t(i)] : 0;
        Register = (Register >> 1) | (Bit << (ConstraintLength - 1));
        const unsigned Out = Output(Register);
        for (int g = CodeRate - 1; g >= 0; --g) Coded.push_back(uint8_t(Out >> g & 1));
    }
    assert(Coded.size() == CodedBits);
    return Coded;
}

TDecodedPayload DecodePayload(std::span<const float> Soft, uint64_t KeySeed) {
    assert(Soft.size() == CodedBits);
    constexpr int Steps = PayloadBits + ConstraintLength - 1;
    // The outputs of every transition: from state s (the six older bits) with input b.
    std::array<unsigned, States * 2> Outputs{};
    for (int s = 0; s < States; ++s)
        for (unsigned b = 0; b < 2; ++b)
            Outputs[size_t(s * 2) + b] = Output(unsigned(s) | b << (ConstraintLength - 1));
    constexpr float Lost = -std::numeric_limits<float>::infinity();
    std::array<float, States> Metric, Next;
    Metric.fill(Lost);
    Metric[0] = 0;
    // For every step and state the previous state's low bit: the survivor's path.
    std::vector<std::array<uint8_t, States>> Came(Steps);
    for (int t = 0; t < Steps; ++t) {
        Next.fill(Lost);
        const float* s3 = &Soft[size_t(t * CodeRate)];
        const bool Tail = t >= PayloadBits;
        for (int s = 0; s < States; ++s) {
            if (Metric[size_t(s)] == Lost) continue;
            for (unsigned b = 0; b < (Tail ? 1u : 2u); ++b) {
                const unsigned Out = Outputs[size_t(s * 2) + b];
                float m = Metric[size_t(s)];
                for (int g = 0; g < CodeRate; ++g)
                    m += (Out >> (CodeRate - 1 - g) & 1) ? s3[g] : -s3[g];
                const int n = int((unsigned(s) | b << (ConstraintLength - 1)) >> 1);
                if (m > Next[size_t(n)]) {
                    Next[size_t(n)] = m;
                    Came[size_t(t)][size_t(n)] = uint8_t(s & 1);
                }
            }
        }
        Metric = Next;
    }
    // Back from state 0: each state's newest bit is the input of its step.
    std::array<uint8_t, Steps> Inputs{};
    int State = 0;
    for (int t = Steps - 1; t >= 0; --t) {
        Inputs[size_t(t)] = uint8_t(State >> (ConstraintLength - 2) & 1);
        State = ((State << 1) & (States - 1)) | Came[size_t(t)][size_t(State)];
    }
    TDecodedPayload Result;
    uint32_t Check = 0;
    for (int i = 0; i < IdBits; ++i) Result.Id = Result.Id << 1 | Inputs[size_t(i)];
    for (int i = 0; i < CheckBits; ++i) Check = Check << 1 | Inputs[size_t(IdBits + i)];
    Result.CheckPassed = Result.Id != 0 && Check == PayloadCheck(Result.Id, KeySeed);
    const std::vector<uint8_t> Coded = EncodePayload(Result.Id, KeySeed);
    // The agreement is measured against the decoded ID with its own check re-encoded.
    int Agree = 0;
    for (size_t i = 0; i < Coded.size(); ++i) Agree += (Soft[i] > 0) == (Coded[i] != 0);
    Result.Agreement = double(Agree) / CodedBits;
    return Result;
}

} // namespace korvo::invisible
