// Queries of part of the trace: the latest records, or those made after a
// mark from an earlier query, counted exactly while the rings wrap and while
// writers append.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "simulated_pc.h"

namespace tovel::test {
namespace {

using sim::Cycle;
using sim::Machine;
using sim::TracePosition;
using sim::TraceSlice;

constexpr std::uint64_t capacity = Machine::trace_capacity;
constexpr std::uint16_t numbered_ports = 0x1000;

// The n-th numbered record: its number spread over the port and the word
// written, so that numbers far beyond a ring's length stay apart.
bool is_numbered(const Cycle& c)
{
    return c.kind == sim::CycleKind::outw && c.where >= numbered_ports && c.where < numbered_ports + 0x100;
}

std::uint64_t number_of(const Cycle& c)
{
    return static_cast<std::uint64_t>(c.where - numbered_ports) << 16 | c.value;
}

class TraceQuery : public SimulatedPc {
protected:
    // Writes the next `count` numbered records.
    void write(std::uint64_t count)
    {
        const auto outw = TOVEL_EXPORT(lib, Outw);
        for (const std::uint64_t end = written_ + count; written_ < end; ++written_)
            outw(static_cast<int>(numbered_ports + (written_ >> 16)), static_cast<int>(written_ & 0xFFFF));
    }

    // A mark taken now, by a query that asks for nothing.
    TracePosition mark_now() const { return machine.latest_trace(0).end; }

    std::uint64_t written_ = 0;
};

std::vector<std::uint64_t> numbers(const TraceSlice& slice)
{
    std::vector<std::uint64_t> out;
    for (const Cycle& c : slice.cycles)
        out.push_back(number_of(c));
    return out;
}

std::vector<std::uint64_t> run_of(std::uint64_t first, std::uint64_t count)
{
    std::vector<std::uint64_t> out;
    for (std::uint64_t n = first; n < first + count; ++n)
        out.push_back(n);
    return out;
}

struct Query {
    const char* name;
    std::uint64_t before_mark;  // numbered records written first
    bool with_mark;             // then a mark taken (else the query takes none)
    std::uint64_t after_mark;   // then more records
    std::size_t count;          // the latest asked for
    std::uint64_t first;        // what comes back: numbers first, first + 1, ...
    std::uint64_t returned;
    std::uint64_t lost;
};

void PrintTo(const Query& q, std::ostream* os)
{
    *os << q.name;
}

constexpr std::size_t all = SIZE_MAX;

class QueryTable : public TraceQuery, public ::testing::WithParamInterface<Query> {};

TEST_P(QueryTable, ReturnsWhatIsAskedAndCountsWhatTheRingLost)
{
    const Query& q = GetParam();
    const std::uint64_t origin = mark_now().main;
    write(q.before_mark);
    const TracePosition mark = q.with_mark ? mark_now() : TracePosition{};
    write(q.after_mark);
    const TraceSlice slice = machine.trace_since(mark, q.count);
    EXPECT_EQ(numbers(slice), run_of(q.first, q.returned));
    EXPECT_EQ(slice.lost, q.lost);
    EXPECT_EQ(slice.end.main - origin, q.before_mark + q.after_mark);
}

// A wrap that lost records since the mark returns all that the ring still
// holds and counts the rest in `lost`.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryTable,
    ::testing::Values(Query{"EmptyTrace", 0, false, 0, 64, 0, 0, 0},
                      Query{"FewerRecordsThanAsked", 0, false, 10, 64, 0, 10, 0},
                      Query{"MoreRecordsThanAsked", 0, false, 100, 64, 36, 64, 0},
                      Query{"WrappedRing", 0, false, capacity + 1000, 64, capacity + 1000 - 64, 64, 1000},
                      Query{"AllOfAWrappedRing", 0, false, capacity + 1000, all, 1000, capacity, 1000},
                      Query{"NothingSinceTheMark", 10, true, 0, all, 0, 0, 0},
                      Query{"SinceTheMark", 10, true, 5, all, 10, 5, 0},
                      Query{"LatestSinceTheMark", 10, true, 100, 8, 102, 8, 0},
                      Query{"FewerSinceTheMarkThanAsked", 100, true, 3, 64, 100, 3, 0},
                      Query{"SinceTheMarkAfterAWrapThatLostRecords", 10, true, capacity + 1000, all, 1010, capacity,
                            1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceQuery, LeavesOutWhatWasCleared)
{
    write(10);
    const TracePosition mark = mark_now();
    write(5);
    machine.clear_trace();
    write(3);
    EXPECT_EQ(numbers(machine.trace_since(mark)), run_of(15, 3));
    EXPECT_EQ(numbers(machine.latest_trace(64)), run_of(15, 3));
    EXPECT_EQ(machine.latest_trace(64).lost, 0u);
}

// Of both rings, merged by time: the same cycles as the tail of the whole
// trace, a polling loop's records among them.
TEST_F(TraceQuery, LatestRecordsAreTheTailOfTheWholeTrace)
{
    const auto out = TOVEL_EXPORT(lib, Out);
    // Delay's polling makes the records between the writes; a process held
    // up for the whole wait polls too little for them, and tries again.
    std::vector<Cycle> whole;
    for (int attempt = 0; attempt < 20 && whole.size() <= 20; ++attempt) {
        machine.clear_trace();
        for (int i = 0; i < 5; ++i)
            out(0x378, i);
        TOVEL_EXPORT(lib, Delay)(200);
        out(0x378, 0x42);
        TOVEL_EXPORT(lib, Inp)(0x379);
        whole = machine.trace();
    }
    ASSERT_GT(whole.size(), 20u);
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{12}, whole.size(), all}) {
        const TraceSlice slice = machine.latest_trace(count);
        const std::size_t expected = std::min(count, whole.size());
        std::vector<std::string> tail, got;
        for (std::size_t i = whole.size() - expected; i < whole.size(); ++i)
            tail.push_back(sim::to_string(whole[i]));
        for (const Cycle& c : slice.cycles)
            got.push_back(sim::to_string(c));
        EXPECT_EQ(got, tail) << "latest " << count;
        EXPECT_EQ(slice.lost, 0u);
    }
}

enum class Beside { nothing, timer_polling };

class ConcurrentWriter : public TraceQuery, public ::testing::WithParamInterface<Beside> {};

// A writer appends (beside another thread polling the timer, or alone)
// while a reader follows with queries from mark to mark: every record comes
// back once, in order, or is counted lost, however often the ring wraps
// meanwhile.
TEST_P(ConcurrentWriter, IsFollowedFromMarkToMark)
{
    constexpr std::uint64_t records = 4 * capacity;
    std::atomic<bool> done{false};
    TracePosition mark = mark_now();
    std::thread writer([&] {
        write(records);
        done.store(true);
    });
    std::thread poller([&] {
        const auto delay = TOVEL_EXPORT(lib, Delay);
        while (GetParam() == Beside::timer_polling && !done.load())
            delay(50);
    });

    std::uint64_t returned = 0, lost = 0, missing = 0, queries = 0;
    std::uint64_t next = 0;  // the number the next record should have
    bool in_order = true, times_forward = true, latest_in_order = true;
    for (bool last = false; !last; ++queries) {
        last = done.load();  // one more query after the writer ends
        const TraceSlice slice = machine.trace_since(mark);
        mark = slice.end;
        lost += slice.lost;
        for (std::size_t i = 0; i < slice.cycles.size(); ++i) {
            const Cycle& c = slice.cycles[i];
            times_forward = times_forward && (i == 0 || c.time_ns >= slice.cycles[i - 1].time_ns);
            if (!is_numbered(c))
                continue;
            in_order = in_order && number_of(c) >= next;
            missing += number_of(c) - next;
            next = number_of(c) + 1;
            ++returned;
        }
        // Meanwhile the latest few, which must be in order too.
        std::int64_t previous = -1;
        for (const Cycle& c : machine.latest_trace(64).cycles) {
            if (!is_numbered(c))
                continue;
            latest_in_order = latest_in_order && static_cast<std::int64_t>(number_of(c)) > previous;
            previous = static_cast<std::int64_t>(number_of(c));
        }
    }
    writer.join();
    poller.join();

    EXPECT_TRUE(in_order);
    EXPECT_TRUE(times_forward);
    EXPECT_TRUE(latest_in_order);
    EXPECT_EQ(next, records);
    EXPECT_EQ(returned + missing, records);
    if (GetParam() == Beside::nothing)
        EXPECT_EQ(lost, missing);
    else
        EXPECT_GE(lost, missing);  // the timer's ring may have lost records too
    EXPECT_GT(queries, 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, ConcurrentWriter, ::testing::Values(Beside::nothing, Beside::timer_polling),
                         [](const auto& info) { return info.param == Beside::nothing ? "Alone" : "BesideTimerPolling"; });

}  // namespace
}  // namespace tovel::test
