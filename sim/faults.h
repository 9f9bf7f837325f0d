// Fault injection: rules that make commands fail, flash operations fail, reads fail or return
// silently corrupted bytes, or the device stop answering or go away. Every decision that is
// not fixed by the rule comes from a generator seeded with the spec's seed, so the same seed
// and the same command sequence give the same faults and the same bytes.
//
// The rule grammar is FaultRuleHelp's text (`mastrel-sim faults --help` prints it).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct FaultRule {
    enum class Type { FailAttempts, FailFrom, Random, ProgramFail, EraseFail, ReadFail, Corrupt, Hang, Unplug, Short };
    Type What = Type::FailAttempts;
    std::string Kind = "any";
    uint64_t Count = 0;     // attempts; k of "from"/"hang"/"unplug"; permille
    uint64_t After = 0;     // "after k"
    int Channel = 0;
    uint32_t Block = 0;
    int64_t Page = -1;      // page within the chip enable, -1 = every page of the block
    uint32_t Bits = 1;

    std::string Text() const;
};

struct FaultSpec {
    uint64_t Seed = 0;
    std::vector<FaultRule> Rules;
};

// The grammar of a rule, with the command kinds and what a failed transport reports; lines
// ending in a newline.
const char* FaultRuleHelp();

// Parses one rule; raises std::invalid_argument with the reason when the text is not one.
FaultRule ParseFaultRule(const std::string& text);

// The running counts that the rules look at; kept with the device's state.
struct FaultState {
    uint64_t Commands = 0;                       // commands seen since the faults were set
    std::map<std::string, uint64_t> Calls;       // per command kind
    uint64_t Random = 0;                         // generator state
};

// Outcome of the command-level rules for the next command of `kind` (counts it).
enum class CommandFault { None, Fail, Hang, Unplug, Short };
CommandFault NextCommandFault(const FaultSpec& spec, FaultState& state, const std::string& kind);

// The bits that a corrupt rule flips in a page: positions within the data bytes.
std::vector<uint32_t> CorruptBits(const FaultSpec& spec, int channel, uint32_t page,
                                  uint32_t bits, uint32_t dataBytes);

uint64_t SplitMix64(uint64_t& state);

} // namespace sim
