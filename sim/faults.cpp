/*
 * Turns fault rule text into FaultRule values and back, and decides which fault each command
 * meets. ParseFaultRule splits a rule into words and checks them against the verb's grammar, and
 * FaultRule::Text writes a form that ParseFaultRule accepts again. NextCommandFault must be called
 * once per command, in command order, because it advances the shared FaultState counters and the
 * random generator before it looks at the rules. CorruptBits keeps no state, so a given seed,
 * channel and page always yield the same bit positions.
 */
#include "sim/faults.h"

#include <sstream>
#include <stdexcept>

namespace sim {

// Adds a fixed increment to the caller's state on each call and returns a mixed value of the new
// state, so one state variable yields a repeatable sequence.
uint64_t SplitMix64(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

// Accepts decimal or 0x/0X hexadecimal with no trailing characters: "0x10" gives 16, while "12a"
// stops after two of its three characters and is refused.
uint64_t Number(const std::string& word, const std::string& rule)
{
    if (word.empty())
        throw std::invalid_argument("missing number in fault rule \"" + rule + "\"");
    size_t used = 0;
    unsigned long long v = 0;
    try {
        // Hexadecimal needs more than two characters, so "0x" is read as decimal, stops after the
        // "0" and is refused.
        bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
        v = std::stoull(word, &used, hex ? 16 : 10);
    } catch (const std::exception&) {
        // Out-of-range or non-numeric words make stoull throw; setting used to 0 turns that into
        // the error below.
        used = 0;
    }
    // A leading minus is refused because stoull would accept "-1" and wrap it to the largest
    // value.
    if (used != word.size() || word[0] == '-')
        throw std::invalid_argument("\"" + word + "\" is not a number in fault rule \"" + rule + "\"");
    return v;
}

} // namespace

const char* FaultRuleHelp()
{
    return "A rule is one argument (quote it); KIND is a command kind as dump's counters name it, or any:\n"
           "  fail KIND attempts N [after K]    calls K+1 .. K+N of that kind fail (K = 0)\n"
           "  fail KIND from K                  the K-th call (from 1) and every later one fail\n"
           "  short KIND attempts N [after K]   calls K+1 .. K+N of that kind that carry data in complete\n"
           "                                    (GOOD status) having moved only the first half of their data\n"
           "  random KIND PERMILLE              each call fails with that probability (the seed decides)\n"
           "  program-fail CHANNEL BLOCK        programs in that block report failure\n"
           "  erase-fail CHANNEL BLOCK          erases of that block report failure and erase nothing\n"
           "  read-fail CHANNEL BLOCK [page P]  reads report a failed status (the data as stored)\n"
           "  corrupt CHANNEL BLOCK [page P] [bits N]\n"
           "                                    reads pass, but N bits (1) of the page's data are flipped,\n"
           "                                    the same bits on every read\n"
           "  hang from K                       the K-th command and every later one time out\n"
           "  unplug at K                       the K-th command finds the device unplugged\n"
           "Command kinds: test-unit-ready, request-sense, inquiry, read-capacity, read10, read-flash-id,\n"
           "read-page, erase, write-page, select-channel, chip-info, last-result, jump, read-ram,\n"
           "write-ram, controller-mode, restart (other commands: vendor-XX, op-XX). PERMILLE is 0..1000,\n"
           "CHANNEL 0..7, BITS 1..64, K of from, hang and unplug counts from 1; page P lies in its block.\n"
           "Blocks are 128-page blocks of the chip enable; a channel that aliases another names the same\n"
           "chip. Failed transports carry the last-error numbers 31 (fail, random), 121 (hang) and 1167\n"
           "(unplug). Setting rules starts their counts at 0; faults with no rule clears them.\n";
}

// Raises std::invalid_argument for any text that is not exactly one rule. Unset fields keep the
// FaultRule defaults, such as Kind "any", After 0, Page -1 and Bits 1.
FaultRule ParseFaultRule(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> w;
    // Splitting on whitespace makes runs of spaces and tabs between words irrelevant.
    for (std::string s; in >> s;)
        w.push_back(s);
    auto bad = [&](const std::string& why) -> std::invalid_argument {
        return std::invalid_argument(why + " in fault rule \"" + text + "\"");
    };
    if (w.empty())
        throw bad("empty rule");
    FaultRule r;
    const std::string& verb = w[0];
    // "<verb> <kind> attempts <n> [after <k>]"
    auto attempts = [&](FaultRule::Type what) {
        r.What = what;
        r.Kind = w[1];
        r.Count = Number(w[3], text);
        if (w.size() == 6 && w[4] == "after")
            r.After = Number(w[5], text);
        else if (w.size() != 4)
            throw bad("unexpected words");
    };
    if (verb == "short") {
        if (w.size() < 4 || w[2] != "attempts")
            throw bad("expected \"short <kind> attempts <n> [after <k>]\"");
        attempts(FaultRule::Type::Short);
    } else if (verb == "fail") {
        if (w.size() >= 4 && w[2] == "attempts") {
            attempts(FaultRule::Type::FailAttempts);
        } else if (w.size() == 4 && w[2] == "from") {
            r.What = FaultRule::Type::FailFrom;
            r.Kind = w[1];
            r.Count = Number(w[3], text);
            if (r.Count == 0)
                throw bad("calls count from 1");
        } else {
            throw bad("expected \"fail <kind> attempts <n>\" or \"fail <kind> from <k>\"");
        }
    } else if (verb == "random") {
        if (w.size() != 3)
            throw bad("expected \"random <kind> <permille>\"");
        r.What = FaultRule::Type::Random;
        r.Kind = w[1];
        // A permille of 1000 fails every matching call, since draws run 0..999; 0 never fails.
        r.Count = Number(w[2], text);
        if (r.Count > 1000)
            throw bad("permille above 1000");
    } else if (verb == "program-fail" || verb == "erase-fail" || verb == "read-fail" || verb == "corrupt") {
        if (w.size() < 3)
            throw bad("expected a channel and a block");
        r.What = verb == "program-fail" ? FaultRule::Type::ProgramFail
                 : verb == "erase-fail" ? FaultRule::Type::EraseFail
                 : verb == "read-fail"  ? FaultRule::Type::ReadFail
                                        : FaultRule::Type::Corrupt;
        r.Channel = static_cast<int>(Number(w[1], text));
        if (r.Channel > 7)
            throw bad("channel above 7");
        r.Block = static_cast<uint32_t>(Number(w[2], text));
        // Options come as word/value pairs in any order, and a repeated option keeps its last
        // value; "page" is valid only for read-fail and corrupt, "bits" only for corrupt.
        for (size_t i = 3; i < w.size(); i += 2) {
            if (i + 1 >= w.size())
                throw bad("missing value after \"" + w[i] + "\"");
            bool pageOk = r.What == FaultRule::Type::ReadFail || r.What == FaultRule::Type::Corrupt;
            if (w[i] == "page" && pageOk) {
                r.Page = static_cast<int64_t>(Number(w[i + 1], text));
                // Blocks hold 128 pages: block 3 covers pages 384..511, so page 400 passes (400 /
                // 128 = 3) and page 600 is refused.
                if (static_cast<uint64_t>(r.Page) / 128 != r.Block)
                    throw bad("the page does not lie in the block");
            } else if (w[i] == "bits" && r.What == FaultRule::Type::Corrupt) {
                r.Bits = static_cast<uint32_t>(Number(w[i + 1], text));
                if (r.Bits == 0 || r.Bits > 64)
                    throw bad("bits must be 1..64");
            } else {
                throw bad("unexpected \"" + w[i] + "\"");
            }
        }
    } else if (verb == "hang" || verb == "unplug") {
        // hang takes "from" and unplug takes "at", each followed by a count that starts at 1.
        const char* word = verb == "hang" ? "from" : "at";
        if (w.size() != 3 || w[1] != word)
            throw bad(std::string("expected \"") + verb + " " + word + " <k>\"");
        r.What = verb == "hang" ? FaultRule::Type::Hang : FaultRule::Type::Unplug;
        r.Count = Number(w[2], text);
        if (r.Count == 0)
            throw bad("commands count from 1");
    } else {
        throw bad("unknown rule \"" + verb + "\"");
    }
    return r;
}

// Leaves out values that equal the parser's defaults (after 0, page -1, bits 1), so parsing the
// text again gives the same rule.
std::string FaultRule::Text() const
{
    std::ostringstream s;
    switch (What) {
    case Type::FailAttempts:
        s << "fail " << Kind << " attempts " << Count;
        if (After)
            s << " after " << After;
        break;
    case Type::FailFrom: s << "fail " << Kind << " from " << Count; break;
    case Type::Short:
        s << "short " << Kind << " attempts " << Count;
        if (After)
            s << " after " << After;
        break;
    case Type::Random: s << "random " << Kind << " " << Count; break;
    case Type::ProgramFail: s << "program-fail " << Channel << " " << Block; break;
    case Type::EraseFail: s << "erase-fail " << Channel << " " << Block; break;
    case Type::ReadFail:
        s << "read-fail " << Channel << " " << Block;
        if (Page >= 0)
            s << " page " << Page;
        break;
    case Type::Corrupt:
        s << "corrupt " << Channel << " " << Block;
        if (Page >= 0)
            s << " page " << Page;
        if (Bits != 1)
            s << " bits " << Bits;
        break;
    case Type::Hang: s << "hang from " << Count; break;
    case Type::Unplug: s << "unplug at " << Count; break;
    }
    return s.str();
}

namespace {

// A failure takes the place of no fault or of a short transfer.
bool Weaker(CommandFault f) { return f == CommandFault::None || f == CommandFault::Short; }

} // namespace

// Priority does not depend on rule order: Unplug returns at once, Hang replaces any earlier
// result, Fail replaces only None or Short, and Short only None.
CommandFault NextCommandFault(const FaultSpec& spec, FaultState& st, const std::string& kind)
{
    // Both counters are incremented before the rules are checked, so the first command has index
    // 1. Hang and Unplug compare against this overall index and ignore Kind.
    const uint64_t index = ++st.Commands;
    const uint64_t call = ++st.Calls[kind];
    const uint64_t anyCall = index;
    CommandFault result = CommandFault::None;
    for (const FaultRule& r : spec.Rules) {
        bool matches = r.Kind == "any" || r.Kind == kind;
        // Rules for "any" count every command, and other rules count calls of their own kind:
        // "fail read10 attempts 2 after 1" fails the 2nd and 3rd read10 calls.
        uint64_t n = r.Kind == "any" ? anyCall : call;
        switch (r.What) {
        case FaultRule::Type::Unplug:
            if (index == r.Count)
                return CommandFault::Unplug;
            break;
        case FaultRule::Type::Hang:
            if (index >= r.Count && result != CommandFault::Unplug)
                result = CommandFault::Hang;
            break;
        case FaultRule::Type::FailAttempts:
            if (matches && n > r.After && n <= r.After + r.Count && Weaker(result))
                result = CommandFault::Fail;
            break;
        case FaultRule::Type::Short:
            if (matches && n > r.After && n <= r.After + r.Count && result == CommandFault::None)
                result = CommandFault::Short;
            break;
        case FaultRule::Type::FailFrom:
            if (matches && n >= r.Count && Weaker(result))
                result = CommandFault::Fail;
            break;
        case FaultRule::Type::Random:
            if (matches) {
                // Seeded on first use, so that the sequence depends only on the seed.
                if (st.Random == 0)
                    st.Random = spec.Seed ^ 0x5DEECE66Dull;
                // A number is drawn for every matching random rule even when the result is already
                // decided, so the sequence advances the same way whatever the other rules do.
                uint64_t draw = SplitMix64(st.Random) % 1000;
                if (draw < r.Count && Weaker(result))
                    result = CommandFault::Fail;
            }
            break;
        default: break;
        }
    }
    return result;
}

// Builds a private generator from the seed, channel and page, and draws until it has `bits`
// distinct bit positions in 0..dataBytes*8-1.
std::vector<uint32_t> CorruptBits(const FaultSpec& spec, int channel, uint32_t page, uint32_t bits,
                                  uint32_t dataBytes)
{
    uint64_t st = spec.Seed ^ (static_cast<uint64_t>(channel) << 56) ^ (static_cast<uint64_t>(page) << 8) ^ 0xC0FFEEull;
    std::vector<uint32_t> out;
    while (out.size() < bits) {
        uint32_t pos = static_cast<uint32_t>(SplitMix64(st) % (static_cast<uint64_t>(dataBytes) * 8));
        // Repeated positions are skipped, so the count of flipped bits equals `bits`; the linear
        // search is short because the parser allows at most 64.
        bool dup = false;
        for (uint32_t p : out)
            dup = dup || p == pos;
        if (!dup)
            out.push_back(pos);
    }
    return out;
}

} // namespace sim
