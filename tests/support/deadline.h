// A call that might wait for ever (an open or a read of a FIFO, of a device) run against a
// deadline: in a child process, so that a call that hangs costs the test a few seconds and a
// failed assertion instead of the test run's whole time-out. The child answers with a text,
// so the assertions stay in the test's own process.
#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// How long a call that must never wait is given: far more than it needs, far less than the
// test's time-out.
constexpr std::chrono::milliseconds kNoWaitDeadline{5000};

// Runs `call` in a forked child and answers the text it returned. A child that has not
// answered within `limit` is killed, and the answer is "<no answer within N ms>"; one that
// raised answers "<raised: what>", one that ended otherwise "<ended without an answer>".
// `call` must not use GoogleTest's assertions: they would count in the child only.
std::string AnswerWithin(const std::function<std::string()>& call, std::chrono::milliseconds limit = kNoWaitDeadline);

// Waits for another process to reach a state: checks every 10 ms, for a minute at most (of the
// machine's real time: the other process runs in it). Whether it was reached.
bool WaitFor(const std::function<bool()>& reached);

} // namespace testsupport
